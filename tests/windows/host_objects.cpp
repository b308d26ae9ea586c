/*
 * Builds the host's chunk, list, text and writer objects as plain structs whose first member
 * points at an array of function addresses, so a call through a slot lands in a free function that
 * gets the object as its first argument. Each constructor stores its table's address. The slot
 * functions then work directly on the struct's public fields, so a test can fill an object, hand
 * it to the component and inspect the same fields afterwards. Slots without behaviour here share
 * one process-wide counter.
 */
#include "tests/windows/host_objects.h"

#include <windows.h>

#include <algorithm>

namespace tessivane::test_host {

namespace {

int unexpected_calls = 0;

template <typename Fn>
void* as_slot(Fn function)
{
    return reinterpret_cast<void*>(function);
}

void __thiscall not_called(void*) { ++unexpected_calls; }

double* __thiscall chunk_value_pointer(HostChunk* self)
{
    return self->values.empty() ? nullptr : self->values.data();
}
uint32_t __thiscall chunk_value_capacity(HostChunk* self) { return static_cast<uint32_t>(self->values.size()); }
// Grows but never shrinks: with 2000 values held, asking for 500 leaves them alone and asking for
// 8192 appends 6192 zeros. Growth can move the storage, so a pointer fetched earlier must be
// fetched again.
double* __thiscall chunk_reserve_values(HostChunk* self, uint32_t count)
{
    if (count > self->values.size())
        self->values.resize(count);
    return chunk_value_pointer(self);
}
uint32_t __thiscall chunk_rate(HostChunk* self) { return self->rate; }
void __thiscall chunk_set_rate(HostChunk* self, uint32_t hz) { self->rate = hz; }
uint32_t __thiscall chunk_channel_count(HostChunk* self) { return self->channels; }
void __thiscall chunk_set_channel_count(HostChunk* self, uint32_t channels) { self->channels = channels; }
uint32_t __thiscall chunk_sample_total(HostChunk* self) { return self->samples; }
void __thiscall chunk_set_sample_total(HostChunk* self, uint32_t samples) { self->samples = samples; }

// A function's position here is its slot number, so moving a line sends calls to a function with
// another signature.
void* const chunk_table[] = {
    as_slot(&not_called),
    as_slot(&chunk_value_pointer),
    as_slot(&chunk_value_capacity),
    as_slot(&chunk_reserve_values),
    as_slot(&chunk_rate),
    as_slot(&chunk_set_rate),
    as_slot(&chunk_channel_count),
    as_slot(&chunk_set_channel_count),
    as_slot(&chunk_sample_total),
    as_slot(&chunk_set_sample_total),
};

uint32_t __thiscall list_item_count(HostChunkList* self) { return static_cast<uint32_t>(self->items.size()); }
HostChunk* __thiscall list_item_at(HostChunkList* self, uint32_t index)
{
    return index < self->items.size() ? self->items[index].get() : nullptr;
}
void __thiscall list_remove_at(HostChunkList* self, uint32_t index)
{
    if (index < self->items.size())
        self->items.erase(self->items.begin() + index);
}
// An index past the end appends: 9 in a list of two inserts at 2. The new chunk holds value_hint
// zeros, but its rate, channels and samples are 0, so held_values() is empty until the caller sets
// the counts.
HostChunk* __thiscall list_insert_new_at(HostChunkList* self, uint32_t index, uint32_t value_hint)
{
    self->insert_hints.push_back(value_hint);
    auto chunk = std::make_unique<HostChunk>();
    chunk->values.resize(value_hint);
    HostChunk* raw = chunk.get();
    const std::size_t at = std::min<std::size_t>(index, self->items.size());
    self->items.insert(self->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(chunk));
    return raw;
}

void* const list_table[] = {
    as_slot(&list_item_count),
    as_slot(&list_item_at),
    as_slot(&list_remove_at),
    as_slot(&not_called),
    as_slot(&list_insert_new_at),
};

void __thiscall receiver_set_text(HostTextReceiver* self, const char* text, uint32_t limit)
{
    ++self->calls;
    self->last_limit = limit;
    // The text is read up to its terminating zero before the limit cuts it, so even a short limit
    // needs a terminated text.
    self->text.assign(text != nullptr ? text : "");
    if (self->text.size() > limit)
        self->text.resize(limit);
}

void* const receiver_table[] = {
    as_slot(&not_called),
    as_slot(&not_called),
    as_slot(&receiver_set_text),
};

void __thiscall writer_write(HostByteWriter* self, const void* bytes, uint32_t count)
{
    const auto* first = static_cast<const unsigned char*>(bytes);
    self->bytes.insert(self->bytes.end(), first, first + count);
}

void* const writer_table[] = {
    as_slot(&writer_write),
};

}  // namespace

int unexpected_slot_calls() { return unexpected_calls; }

HostChunk::HostChunk() : table(chunk_table) {}

// samples is computed from the member values, which is declared earlier and so already filled. An
// incomplete last frame is not counted: 7 values in 2 channels give 3 samples.
HostChunk::HostChunk(std::vector<double> interleaved, std::uint32_t channel_count, std::uint32_t hz)
    : table(chunk_table), values(std::move(interleaved)), rate(hz), channels(channel_count),
      samples(channel_count == 0 ? 0 : static_cast<std::uint32_t>(values.size() / channel_count))
{
}

std::vector<double> HostChunk::held_values() const
{
    const std::size_t count = std::min<std::size_t>(std::size_t(samples) * channels, values.size());
    return std::vector<double>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
}

HostChunkList::HostChunkList() : table(list_table) {}

void HostChunkList::add(std::vector<double> interleaved, std::uint32_t channels, std::uint32_t rate)
{
    items.push_back(std::make_unique<HostChunk>(std::move(interleaved), channels, rate));
}

HostTextReceiver::HostTextReceiver() : table(receiver_table) {}

HostByteWriter::HostByteWriter() : table(writer_table) {}

}  // namespace tessivane::test_host
