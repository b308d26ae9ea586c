// The host's tables: the component calls them; a host (such as hostside/) implements them.
//
// Every class here is a table of virtual operations in the host's fixed slot order: pure
// virtual functions only, no virtual destructor and no overloaded virtual, so that MSVC and
// GCC lay the table out the same on 32-bit Windows (one pointer per slot, in declaration
// order, called with __thiscall). A slot that the component never calls keeps its place under
// a name of the form unused_slot_N.
//
// Threading: the component calls these only from the thread that handed the object over, and
// keeps no chunk, list or writer beyond that call.
#ifndef TESSIVANE_ABI_HOST_TABLES_H
#define TESSIVANE_ABI_HOST_TABLES_H

#include <cstdint>
#include <cstring>

namespace tessivane {

// A GUID in the Windows layout: a 32-bit, a 16-bit and a 16-bit field (little-endian on every
// platform this runs on), then eight single bytes. Compared as 16 bytes.
struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16, "a GUID is 16 bytes");

inline bool same_guid(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof(Guid)) == 0; }

// One host block of audio: interleaved doubles; a sample is one frame of all channels.
class SampleChunk {
public:
    virtual void unused_slot_0() = 0;  // not called
    virtual double* value_pointer() = 0;
    virtual std::uint32_t value_capacity() = 0;
    // Room for at least `count` values; returns the (possibly moved) data, or null when the
    // room cannot be had, in which case the old values stay where they were.
    virtual double* reserve_values(std::uint32_t count) = 0;
    virtual std::uint32_t rate() = 0;
    virtual void set_rate(std::uint32_t hz) = 0;
    virtual std::uint32_t channel_count() = 0;
    virtual void set_channel_count(std::uint32_t channels) = 0;
    virtual std::uint32_t sample_total() = 0;
    virtual void set_sample_total(std::uint32_t samples) = 0;

protected:
    ~SampleChunk() = default;
};

// The host's ordered list of chunks for one pass of the DSP chain.
class ChunkList {
public:
    virtual std::uint32_t item_count() = 0;
    // A valid chunk for every index below item_count().
    virtual SampleChunk* item_at(std::uint32_t index) = 0;
    // Removes the item; later items move one place lower.
    virtual void remove_at(std::uint32_t index) = 0;
    virtual void unused_slot_3() = 0;  // not called
    // Inserts a new, empty chunk at `index` with room hinted for `value_hint` values.
    virtual SampleChunk* insert_new_at(std::uint32_t index, std::uint32_t value_hint) = 0;

protected:
    ~ChunkList() = default;
};

// A text sink of the host's.
class TextReceiver {
public:
    virtual void unused_slot_0() = 0;  // not called
    virtual void unused_slot_1() = 0;  // not called
    // Replaces the content with at most `limit` bytes of the 8-bit text.
    virtual void set_text(const char* text, std::uint32_t limit) = 0;

protected:
    ~TextReceiver() = default;
};

// The limit the component passes to TextReceiver::set_text: every bit set, no limit.
constexpr std::uint32_t unlimited_text = 0xFFFFFFFFu;

// A byte sink: the host supplies one when it saves the settings image.
class ByteWriter {
public:
    virtual void write(const void* bytes, std::uint32_t count) = 0;

protected:
    ~ByteWriter() = default;
};

// Copies `samples` × `channels` values from `source` (0.0 when it is null) into the chunk and
// sets its sample count, channels and rate, in that order. When the room cannot be had the
// chunk is emptied (sample count 0, rate 0, channels 0, in that order) and false is returned.
bool fill(SampleChunk& chunk, const double* source, std::uint32_t samples,
          std::uint32_t channels, std::uint32_t rate);

}  // namespace tessivane

#endif
