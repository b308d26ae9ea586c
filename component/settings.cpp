#include "component/settings.h"

#include <cstring>

#include "dsp/memory.h"
#include "settings/settings_format.h"

namespace tessivane {

namespace {

Setting* setting_list_head = nullptr;

char* copy_key(const char* key)
{
    const std::size_t length = std::strlen(key) + 1;
    auto* copy = static_cast<char*>(allocate(length));
    if (copy != nullptr)
        std::memcpy(copy, key, length);
    return copy;
}

void write_u32(ByteWriter* writer, std::uint32_t value)
{
    unsigned char bytes[length_field_size];
    put_u32(bytes, value);
    writer->write(bytes, length_field_size);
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
        if (failed_ || count == 0)
            return;
        const std::size_t wanted = std::size_t(used_) + count;
        if (wanted > capacity_) {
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

Setting::Setting(const char* key) : name_(copy_key(key)), next_(setting_list_head)
{
    setting_list_head = this;
}

Setting::~Setting() { release_memory(name_); }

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
    unsigned char bytes[integer_data_size];
    put_integer(bytes, value.load());
    writer->write(bytes, integer_data_size);
    return true;
}

void IntSetting::load_value(const void* bytes, std::uint32_t count)
{
    if (count != integer_data_size)
        return;
    value.store(get_integer(static_cast<const unsigned char*>(bytes)));
    notify_changed();
}

RealSetting::RealSetting(const char* key, double default_value) : Setting(key), value(default_value) {}

bool RealSetting::save_value(ByteWriter* writer)
{
    unsigned char bytes[real_data_size];
    put_real(bytes, value.load());
    writer->write(bytes, real_data_size);
    return true;
}

void RealSetting::load_value(const void* bytes, std::uint32_t count)
{
    if (count != real_data_size)
        return;
    value.store(get_real(static_cast<const unsigned char*>(bytes)));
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
    ScratchWriter scratch;
    for (Setting* setting = first_setting(); setting != nullptr; setting = setting->next()) {
        scratch.clear();
        if (!setting->save_value(&scratch) || scratch.failed())
            continue;
        const char* name = setting->name();
        const auto name_length = static_cast<std::uint32_t>(std::strlen(name));
        write_u32(writer, name_length);
        writer->write(name, name_length);
        write_u32(writer, scratch.size());
        if (scratch.size() != 0)
            writer->write(scratch.bytes(), scratch.size());
    }
}

void load_all_settings(const void* bytes, std::uint32_t size)
{
    if (bytes == nullptr || size <= length_field_size)
        return;
    const auto* image = static_cast<const unsigned char*>(bytes);
    std::size_t at = 0;
    RecordView record;
    // Stops at the first record that does not fit, and once no more than a length field is
    // left after a record.
    while (read_record(image, size, at, record) == RecordRead::whole) {
        const void* nul = std::memchr(record.name, 0, record.name_length);
        const std::size_t used_length =
            nul != nullptr ? std::size_t(static_cast<const unsigned char*>(nul) - record.name) : record.name_length;
        for (Setting* setting = first_setting(); setting != nullptr; setting = setting->next()) {
            if (name_matches(*setting, record.name, used_length)) {
                setting->load_value(record.data, record.data_length);
                break;
            }
        }
        if (size - at <= length_field_size)
            return;
    }
}

}  // namespace tessivane
