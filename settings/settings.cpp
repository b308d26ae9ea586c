/*
 * Keeps the settings in a linked list that each one joins when constructed, and saves and loads
 * them as records of name length, name, data length and data, with little-endian numbers.
 * save_all_settings walks the list and lets each setting write its own bytes; load_all_settings
 * walks the bytes and hands a record's data to the setting of that name. A setting that accepts
 * the data stores the value first and then calls its observers, so they can read the new value.
 */
#include "settings/settings.h"

#include <cmath>
#include <cstring>

#include "engine/memory.h"

namespace tessivane {

namespace {

// Initialised with a constant, hence before any constructor runs, so the settings below can link
// themselves in during start-up.
Setting* setting_list_head = nullptr;

char* copy_key(const char* key)
{
    const std::size_t length = std::strlen(key) + 1;
    auto* copy = static_cast<char*>(allocate(length));
    if (copy != nullptr)
        std::memcpy(copy, key, length);
    return copy;
}

void put_u32(ByteWriter* writer, std::uint32_t value)
{
    // Shifting fixes the byte order whatever the machine's own: 901 is written as 85 03 00 00 in
    // hex.
    const unsigned char bytes[4] = {static_cast<unsigned char>(value),
                                    static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 24)};
    writer->write(bytes, 4);
}

std::uint32_t get_u32(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// Collects one setting's bytes; reused for every setting of one save.
class ScratchWriter final : public ByteWriter {
public:
    ScratchWriter() = default;
    ScratchWriter(const ScratchWriter&) = delete;
    ScratchWriter& operator=(const ScratchWriter&) = delete;
    ~ScratchWriter() { release_memory(bytes_); }

    void write(const void* bytes, std::uint32_t count) override
    {
        // A failure lasts until clear(), so later writes cannot make a value with a gap look
        // whole.
        if (failed_ || count == 0)
            return;
        const std::size_t wanted = std::size_t(used_) + count;
        if (wanted > capacity_) {
            // The first small write takes 16 bytes, enough for a 4-byte integer or an 8-byte real,
            // so later settings reuse the block; a total of 17 would grow it to 34.
            const std::size_t grown_capacity = wanted < 16 ? 16 : wanted * 2;
            auto* grown = static_cast<unsigned char*>(allocate(grown_capacity));
            if (grown == nullptr) {
                failed_ = true;
                return;
            }
            if (used_ != 0)
                std::memcpy(grown, bytes_, used_);
            release_memory(bytes_);
            bytes_ = grown;
            capacity_ = grown_capacity;
        }
        std::memcpy(bytes_ + used_, bytes, count);
        used_ = static_cast<std::uint32_t>(wanted);
    }

    void clear()
    {
        used_ = 0;
        failed_ = false;
    }
    bool failed() const { return failed_; }
    const unsigned char* bytes() const { return bytes_; }
    std::uint32_t size() const { return used_; }

private:
    unsigned char* bytes_ = nullptr;
    std::size_t capacity_ = 0;
    std::uint32_t used_ = 0;
    bool failed_ = false;
};

// Compares a setting's name with a record's name of `length` bytes (already cut at a NUL).
bool name_matches(const Setting& setting, const unsigned char* name, std::size_t length)
{
    const char* own = setting.name();
    return std::strlen(own) == length && std::memcmp(own, name, length) == 0;
}

}  // namespace

// next_ takes the old head before this setting replaces it, so the newest setting comes first in
// the list.
Setting::Setting(const char* key) : name_(copy_key(key)), next_(setting_list_head)
{
    setting_list_head = this;
}

// The setting is not unlinked here, so the list must not be walked after one is destroyed.
Setting::~Setting() { release_memory(name_); }

// Observers are linked in place at the tail and called in the order attached. One must stay alive
// while the setting can notify, and be attached only once, since its single next pointer carries
// the list; attaching it again would make it point to itself.
void Setting::attach_observer(SettingObserver* observer)
{
    observer->next = nullptr;
    SettingObserver** link = &observers_;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = observer;
}

void Setting::notify_changed()
{
    for (SettingObserver* observer = observers_; observer != nullptr; observer = observer->next)
        observer->setting_changed(name(), this);
}

IntSetting::IntSetting(const char* key, std::int32_t default_value) : Setting(key), value(default_value) {}

bool IntSetting::save_value(ByteWriter* writer)
{
    const auto bits = static_cast<std::uint32_t>(value.load());
    put_u32(writer, bits);
    return true;
}

void IntSetting::load_value(const void* bytes, std::uint32_t count)
{
    // Data of another length leaves the value as it was and calls no observer.
    if (count != 4)
        return;
    value.store(static_cast<std::int32_t>(get_u32(static_cast<const unsigned char*>(bytes))));
    notify_changed();
}

RealSetting::RealSetting(const char* key, double default_value) : Setting(key), value(default_value) {}

bool RealSetting::save_value(ByteWriter* writer)
{
    const double current = value.load();
    std::uint64_t bits;
    std::memcpy(&bits, &current, 8);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    writer->write(bytes, 8);
    return true;
}

void RealSetting::load_value(const void* bytes, std::uint32_t count)
{
    if (count != 8)
        return;
    const auto* raw = static_cast<const unsigned char*>(bytes);
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= std::uint64_t(raw[i]) << (8 * i);
    double taken;
    std::memcpy(&taken, &bits, 8);
    value.store(taken);
    notify_changed();
}

Setting* first_setting() { return setting_list_head; }

// Constructed in this order at load, so the list runs from AdjustC back to NtapLow.
IntSetting NtapLow("NtapLow", 901);
IntSetting NtapMid("NtapMid", 701);
IntSetting NtapHigh("NtapHigh", 301);
IntSetting CrossLow("CrossLow", 300);
IntSetting CrossMidL("CrossMidL", 300);
IntSetting CrossMidH("CrossMidH", 2000);
IntSetting CrossHigh("CrossHigh", 2000);
IntSetting LevelLow("LevelLow", 6);
IntSetting LevelMid("LevelMid", 6);
IntSetting LevelHigh("LevelHigh", 6);
IntSetting DelayLow("DelayLow", 0);
IntSetting DelayMid("DelayMid", 0);
IntSetting DelayHigh("DelayHigh", 0);
RealSetting vLevelLow("vLevelLow", default_gain);
RealSetting vLevelMid("vLevelMid", default_gain);
RealSetting vLevelHigh("vLevelHigh", default_gain);
IntSetting AdjustC("AdjustC", 1);

void save_all_settings(ByteWriter* writer)
{
    // A record states its data length before the data, so each value is gathered here first; one
    // that fails is left out whole, without a stray header.
    ScratchWriter scratch;
    for (Setting* setting = first_setting(); setting != nullptr; setting = setting->next()) {
        scratch.clear();
        if (!setting->save_value(&scratch) || scratch.failed())
            continue;
        const char* name = setting->name();
        const auto name_length = static_cast<std::uint32_t>(std::strlen(name));
        put_u32(writer, name_length);
        writer->write(name, name_length);
        put_u32(writer, scratch.size());
        if (scratch.size() != 0)
            writer->write(scratch.bytes(), scratch.size());
    }
}

void load_all_settings(const void* bytes, std::uint32_t size)
{
    if (bytes == nullptr || size <= 4)
        return;
    const auto* cursor = static_cast<const unsigned char*>(bytes);
    std::uint32_t remaining = size;
    // Each length is compared with the bytes that remain before the cursor passes them, so a huge
    // length ends the load instead of overflowing a sum. Records before the damage have already
    // been loaded and keep their new values.
    for (;;) {
        if (remaining < 4)
            return;
        const std::uint32_t name_length = get_u32(cursor);
        cursor += 4;
        remaining -= 4;
        if (name_length > remaining)
            return;
        // A NUL inside the name ends it for matching, but the cursor still passes all name_length
        // bytes.
        const unsigned char* name = cursor;
        const void* nul = std::memchr(name, 0, name_length);
        const std::size_t used_length =
            nul != nullptr ? std::size_t(static_cast<const unsigned char*>(nul) - name) : name_length;
        cursor += name_length;
        remaining -= name_length;

        if (remaining < 4)
            return;
        const std::uint32_t data_length = get_u32(cursor);
        cursor += 4;
        remaining -= 4;
        if (data_length > remaining)
            return;

        // An unknown name changes nothing and its data is skipped; when a name occurs twice, the
        // later record of the right length wins.
        for (Setting* setting = first_setting(); setting != nullptr; setting = setting->next()) {
            if (name_matches(*setting, name, used_length)) {
                setting->load_value(cursor, data_length);
                break;
            }
        }
        cursor += data_length;
        remaining -= data_length;
        // Even an empty name with empty data takes 8 bytes, so a tail of 4 or fewer is ignored.
        if (remaining <= 4)
            return;
    }
}

double level_to_gain(std::int32_t position)
{
    // The factor 0.05 divides the decibels by 20: position 40 is -20 dB, a gain of 0.1.
    return std::pow(10.0, static_cast<double>(position) * -0.5 * 0.05);
}

}  // namespace tessivane
