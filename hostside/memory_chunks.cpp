/*
 * Holds sample values in vectors, with the channel and sample counts kept apart from them:
 * reserve_values makes room, and the caller then sets the counts. Nothing compares the two until
 * values() copies the samples out. The list owns its chunks and lends plain pointers, which die
 * when the chunk is removed.
 */
#include "hostside/memory_chunks.h"

#include <stdexcept>

namespace tessivane {

// A last partial frame is not counted: 7 values in 2 channels give 3 samples.
MemoryChunk::MemoryChunk(std::vector<double> values, std::uint32_t channels, std::uint32_t rate)
    : values_(std::move(values)), rate_(rate), channels_(channels),
      samples_(channels == 0 ? 0 : static_cast<std::uint32_t>(values_.size() / channels))
{
}

double* MemoryChunk::reserve_values(std::uint32_t count)
{
    if (count > reserve_limit_)
        return nullptr;
    // Storage only grows, and growing can move it, so earlier value pointers may dangle.
    if (count > values_.size())
        values_.resize(count);
    return value_pointer();
}

std::vector<double> MemoryChunk::values() const
{
    // Widened first, since the product of two 32-bit counts could wrap and pass the check.
    const std::size_t count = std::size_t(samples_) * channels_;
    if (count > values_.size())
        throw std::logic_error("chunk reports more values than it holds");
    return std::vector<double>(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(count));
}

std::vector<double> MemoryChunk::take_values()
{
    std::vector<double> taken;
    taken.swap(values_);
    samples_ = 0;
    return taken;
}

SampleChunk* MemoryChunkList::item_at(std::uint32_t index)
{
    return index < items_.size() ? items_[index].get() : nullptr;
}

void MemoryChunkList::remove_at(std::uint32_t index)
{
    if (index < items_.size())
        items_.erase(items_.begin() + index);
}

SampleChunk* MemoryChunkList::insert_new_at(std::uint32_t index, std::uint32_t value_hint)
{
    auto chunk = std::make_unique<MemoryChunk>();
    chunk->set_reserve_limit(new_chunk_reserve_limit_);
    if (value_hint <= new_chunk_reserve_limit_)
        chunk->reserve_values(value_hint);
    MemoryChunk* raw = chunk.get();
    // An index past the end appends.
    if (index > items_.size())
        index = static_cast<std::uint32_t>(items_.size());
    items_.insert(items_.begin() + index, std::move(chunk));
    return raw;
}

MemoryChunk& MemoryChunkList::add(std::vector<double> values, std::uint32_t channels, std::uint32_t rate)
{
    // The reference outlives later growth of the list, which moves only the owning pointers.
    items_.push_back(std::make_unique<MemoryChunk>(std::move(values), channels, rate));
    return *items_.back();
}

void MemoryByteWriter::write(const void* bytes_in, std::uint32_t count)
{
    const auto* begin = static_cast<const unsigned char*>(bytes_in);
    bytes.insert(bytes.end(), begin, begin + count);
    ++calls;
}

}  // namespace tessivane
