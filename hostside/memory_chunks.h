// A plain in-memory host side: chunks, chunk lists and byte writers that honour every
// operation's stated effect, for the tests and the command-line host.
//
// Threading: one object per thread; nothing here is shared.
#ifndef TESSIVANE_HOSTSIDE_MEMORY_CHUNKS_H
#define TESSIVANE_HOSTSIDE_MEMORY_CHUNKS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "abi/host_tables.h"

namespace tessivane {

class MemoryChunk final : public SampleChunk {
public:
    MemoryChunk() = default;
    // A chunk holding `values` (interleaved, samples × channels of them).
    MemoryChunk(std::vector<double> values, std::uint32_t channels, std::uint32_t rate);

    void unused_slot_0() override {}
    double* value_pointer() override { return values_.empty() ? nullptr : values_.data(); }
    std::uint32_t value_capacity() override { return static_cast<std::uint32_t>(values_.size()); }
    double* reserve_values(std::uint32_t count) override;
    std::uint32_t rate() override { return rate_; }
    void set_rate(std::uint32_t hz) override { rate_ = hz; }
    std::uint32_t channel_count() override { return channels_; }
    void set_channel_count(std::uint32_t channels) override { channels_ = channels; }
    std::uint32_t sample_total() override { return samples_; }
    void set_sample_total(std::uint32_t samples) override { samples_ = samples; }

    // reserve_values answers null for more than this many values (the test hook).
    void set_reserve_limit(std::uint32_t values) { reserve_limit_ = values; }

    // The chunk's samples × channels values.
    std::vector<double> values() const;
    // Hands the chunk's storage (all of it, capacity included) to the caller; the chunk is
    // left empty.
    std::vector<double> take_values();

private:
    std::vector<double> values_;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t samples_ = 0;
    std::uint32_t reserve_limit_ = 0xFFFFFFFFu;
};

class MemoryChunkList final : public ChunkList {
public:
    std::uint32_t item_count() override { return static_cast<std::uint32_t>(items_.size()); }
    SampleChunk* item_at(std::uint32_t index) override;
    void remove_at(std::uint32_t index) override;
    void unused_slot_3() override {}
    SampleChunk* insert_new_at(std::uint32_t index, std::uint32_t value_hint) override;

    // Appends a chunk holding a copy of `values`.
    MemoryChunk& add(std::vector<double> values, std::uint32_t channels, std::uint32_t rate);
    MemoryChunk& chunk(std::uint32_t index) { return *items_.at(index); }
    void clear() { items_.clear(); }

    // Chunks that insert_new_at makes get this reserve limit (the test hook).
    void set_new_chunk_reserve_limit(std::uint32_t values) { new_chunk_reserve_limit_ = values; }

private:
    std::vector<std::unique_ptr<MemoryChunk>> items_;
    std::uint32_t new_chunk_reserve_limit_ = 0xFFFFFFFFu;
};

class MemoryByteWriter final : public ByteWriter {
public:
    void write(const void* bytes, std::uint32_t count) override;
    std::vector<unsigned char> bytes;
    std::uint32_t calls = 0;
};

}  // namespace tessivane

#endif
