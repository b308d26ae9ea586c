// Host-side objects that write down every operation called on them, in order, so that a test
// can tell which operation answered and in which order the component asked.
#ifndef TESSIVANE_TESTS_RECORDING_HOST_H
#define TESSIVANE_TESTS_RECORDING_HOST_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "abi/host_tables.h"
#include "component/registration.h"

namespace tessivane::testing {

using CallLog = std::vector<std::string>;

// Writes a logged operation as text, so item_at on index 2 becomes "item_at(2)". The argument
// widens to 64 bits, and a 32-bit count therefore prints in full.
inline std::string call(const char* name, std::uint64_t argument)
{
    return std::string(name) + "(" + std::to_string(argument) + ")";
}

// Two arguments are joined by a comma without a space: inserting at 1 with a hint of 64 reads
// "insert_new_at(1,64)". An expected log has to be spelled exactly this way.
inline std::string call(const char* name, std::uint64_t first, std::uint64_t second)
{
    return std::string(name) + "(" + std::to_string(first) + "," + std::to_string(second) + ")";
}

// A chunk whose capacity is the size of `storage`; reserve_values can be made to refuse.
class RecordingChunk final : public SampleChunk {
public:
    RecordingChunk() = default;
    // The product is formed in std::size_t so that large counts don't wrap at 32 bits. Two
    // channels of 100 samples give 200 zeros of storage.
    RecordingChunk(std::uint32_t channels, std::uint32_t rate, std::uint32_t samples)
        : storage(std::size_t(channels) * samples, 0.0), rate_(rate), channels_(channels), samples_(samples)
    {
    }

    void unused_slot_0() override { calls.push_back("unused_slot_0"); }
    double* value_pointer() override
    {
        calls.push_back("value_pointer");
        // data() of an empty vector may or may not be null, so the empty case is answered with a
        // definite null.
        return storage.empty() ? nullptr : storage.data();
    }
    std::uint32_t value_capacity() override
    {
        calls.push_back("value_capacity");
        return static_cast<std::uint32_t>(storage.size());
    }
    double* reserve_values(std::uint32_t count) override
    {
        // Logged before the refusal below, so a test sees the request even when it gets null.
        calls.push_back(call("reserve_values", count));
        if (refuse_reserve)
            return nullptr;
        // Storage only grows. A larger count keeps the old values and adds zeros, but may move the
        // block, which invalidates pointers handed out earlier.
        if (count > storage.size())
            storage.resize(count);
        return storage.empty() ? nullptr : storage.data();
    }
    std::uint32_t rate() override
    {
        calls.push_back("rate");
        return rate_;
    }
    void set_rate(std::uint32_t hz) override
    {
        calls.push_back(call("set_rate", hz));
        rate_ = hz;
    }
    std::uint32_t channel_count() override
    {
        calls.push_back("channel_count");
        return channels_;
    }
    void set_channel_count(std::uint32_t channels) override
    {
        calls.push_back(call("set_channel_count", channels));
        // Stored as given, without resizing storage, so the counts and the capacity can disagree;
        // the other setters work the same way.
        channels_ = channels;
    }
    std::uint32_t sample_total() override
    {
        calls.push_back("sample_total");
        return samples_;
    }
    void set_sample_total(std::uint32_t samples) override
    {
        calls.push_back(call("set_sample_total", samples));
        samples_ = samples;
    }

    // Public like the rest of the state, so a test can inspect the chunk without adding entries to
    // the log.
    CallLog calls;
    std::vector<double> storage;
    bool refuse_reserve = false;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t samples_ = 0;
};

// A list of chunks that the test owns; chunks inserted by the component are owned by the list.
class RecordingList final : public ChunkList {
public:
    std::uint32_t item_count() override
    {
        calls.push_back("item_count");
        return static_cast<std::uint32_t>(items.size());
    }
    SampleChunk* item_at(std::uint32_t index) override
    {
        calls.push_back(call("item_at", index));
        // An index past the end is logged too, then answered with null.
        return index < items.size() ? items[index] : nullptr;
    }
    void remove_at(std::uint32_t index) override
    {
        calls.push_back(call("remove_at", index));
        // Erases only the pointer. A chunk made by insert_new_at stays alive in `inserted`, so a
        // pointer to it remains valid after removal.
        if (index < items.size())
            items.erase(items.begin() + index);
    }
    void unused_slot_3() override { calls.push_back("unused_slot_3"); }
    SampleChunk* insert_new_at(std::uint32_t index, std::uint32_t value_hint) override
    {
        calls.push_back(call("insert_new_at", index, value_hint));
        inserted.emplace_back();
        // The hint sizes the storage alone; rate, channel count and sample total stay zero until
        // the caller sets them.
        inserted.back().storage.resize(value_hint);
        // A position past the end becomes an append, while the log keeps the index as asked: index
        // 9 on two items inserts at 2 and logs 9.
        if (index > items.size())
            index = static_cast<std::uint32_t>(items.size());
        items.insert(items.begin() + index, &inserted.back());
        return &inserted.back();
    }

    CallLog calls;
    std::vector<SampleChunk*> items;
    // A deque doesn't move its elements when one is added at the end. In a vector, growth would
    // leave the pointers in `items` dangling.
    std::deque<RecordingChunk> inserted;
};

class RecordingTextReceiver final : public TextReceiver {
public:
    void unused_slot_0() override { calls.push_back("unused_slot_0"); }
    void unused_slot_1() override { calls.push_back("unused_slot_1"); }
    void set_text(const char* text, std::uint32_t limit) override
    {
        calls.push_back(call("set_text", limit));
        // Copies up to the terminating NUL, so the text must be a non-null C string. The limit is
        // recorded but doesn't shorten the copy.
        texts.emplace_back(text);
        pointers.push_back(text);
        limits.push_back(limit);
    }

    CallLog calls;
    std::vector<std::string> texts;
    // Kept to compare addresses, which shows whether two senders share one text. The buffer behind
    // a pointer may have changed since.
    std::vector<const char*> pointers;
    std::vector<std::uint32_t> limits;
};

class RecordingByteWriter final : public ByteWriter {
public:
    void write(const void* bytes, std::uint32_t count) override
    {
        calls.push_back(call("write", count));
        const auto* begin = static_cast<const unsigned char*>(bytes);
        // Writes are joined into one run of bytes; where one ended and the next began can be seen
        // only in `calls`.
        written.insert(written.end(), begin, begin + count);
    }

    CallLog calls;
    std::vector<unsigned char> written;
};

// The entry of the service list that provides `kind`, or null.
inline ServiceEntry* find_service(const Guid& kind)
{
    // The first match in list order wins. An unknown kind reaches the end and gives null.
    for (ServiceEntry* entry = component_entry()->first_service(); entry != nullptr; entry = entry->next)
        if (same_guid(entry->kind, kind))
            return entry;
    return nullptr;
}

}  // namespace tessivane::testing

#endif
