// The host's side of the tables, built by hand: each object begins with a pointer to an array
// of __thiscall functions in the host's slot order, exactly what the component calls through.
// A slot that the component must never call counts the call in unexpected_slot_calls().
//
// Threading: the test host's one thread only.
#ifndef TESSIVANE_TESTS_WINDOWS_HOST_OBJECTS_H
#define TESSIVANE_TESTS_WINDOWS_HOST_OBJECTS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessivane::test_host {

// How often a slot marked "not called" has been called.
int unexpected_slot_calls();

// SampleChunk: interleaved doubles; the capacity is the size of `values`.
struct HostChunk {
    HostChunk();
    HostChunk(std::vector<double> interleaved, std::uint32_t channels, std::uint32_t rate);

    // The first samples × channels values, or fewer if the chunk holds fewer.
    std::vector<double> held_values() const;

    void* const* table;
    std::vector<double> values;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t samples = 0;
};

// ChunkList: owns its chunks.
struct HostChunkList {
    HostChunkList();

    void add(std::vector<double> interleaved, std::uint32_t channels, std::uint32_t rate);

    void* const* table;
    std::vector<std::unique_ptr<HostChunk>> items;
    // Size hints that insert_new_at was given, in call order.
    std::vector<std::uint32_t> insert_hints;
};

// TextReceiver: keeps the last text and the limit it came with.
struct HostTextReceiver {
    HostTextReceiver();

    void* const* table;
    std::string text;
    std::uint32_t last_limit = 0;
    int calls = 0;
};

// ByteWriter: collects everything written.
struct HostByteWriter {
    HostByteWriter();

    void* const* table;
    std::vector<unsigned char> bytes;
};

}  // namespace tessivane::test_host

#endif
