/*
 * Defines the global settings, links them into a list as they are constructed, and converts that
 * list to the stored image and back. Saving collects each value's bytes in a scratch buffer and
 * then writes them as one record; loading finds the setting for each record by key and lets it
 * accept or ignore the data. A separate constant table reaches the same objects by schema
 * position. Only constructors change the setting list, so it must be complete before anyone walks
 * it.
 */
#include "component/settings.h"

#include <cstring>

#include "dsp/memory.h"
#include "settings/settings_format.h"

namespace tessivane {

namespace {

// Set to null before any constructor runs, so the first setting constructed finds a valid empty
// list.
Setting* setting_list_head = nullptr;

// The caller owns the copy, which is null when memory runs out; Setting::name() then gives "". The
// key itself must not be null.
char* copy_key(const char* key)
{
    const std::size_t length = std::strlen(key) + 1;
    auto* copy = static_cast<char*>(allocate(length));
    if (copy != nullptr)
        std::memcpy(copy, key, length);
    return copy;
}

// Collects one setting's bytes; reused for every setting of one save.
class ScratchWriter final : public ByteWriter {
public:
    ScratchWriter() = default;
    ScratchWriter(const ScratchWriter&) = delete;
    ScratchWriter& operator=(const ScratchWriter&) = delete;
    ~ScratchWriter() { release_memory(bytes_); }

    // Appends bytes and grows the buffer when needed. After one failed allocation everything
    // further is dropped until clear(), so a value is never kept with a gap in it.
    void write(const void* bytes, std::uint32_t count) override
    {
        if (failed_ || count == 0)
            return;
        const std::size_t wanted = std::size_t(used_) + count;
        if (wanted > capacity_) {
            // A first write of 4 or 8 bytes allocates 16, which then serves every setting of the
            // save; a total of 17 would grow the buffer to 34.
            const std::size_t grown_capacity = wanted < 16 ? 16 : wanted * 2;
            auto* grown = static_cast<unsigned char*>(allocate(grown_capacity));
            if (grown == nullptr) {
                failed_ = true;
                return;
            }
            // On the first write bytes_ is still null, and memcpy must not be given a null source.
            if (used_ != 0)
                std::memcpy(grown, bytes_, used_);
            release_memory(bytes_);
            bytes_ = grown;
            capacity_ = grown_capacity;
        }
        std::memcpy(bytes_ + used_, bytes, count);
        used_ = static_cast<std::uint32_t>(wanted);
    }

    // Keeps the buffer for the next setting and also forgets a failure, so that one failed
    // allocation does not spoil the settings that follow.
    void clear()
    {
        used_ = 0;
        failed_ = false;
    }
    bool failed() const { return failed_; }
    // Valid until a later write has to grow the buffer; null while nothing has been stored.
    const unsigned char* bytes() const { return bytes_; }
    std::uint32_t size() const { return used_; }

private:
    unsigned char* bytes_ = nullptr;
    std::size_t capacity_ = 0;
    std::uint32_t used_ = 0;
    bool failed_ = false;
};

// Compares a setting's name with a record's key.
bool name_matches(const Setting& setting, std::string_view key) { return key == setting.name(); }

}  // namespace

// next_ takes the old head before the body replaces it. The setting joins the list before its
// derived class has initialised `value`, so the list must not be walked during construction.
Setting::Setting(const char* key) : name_(copy_key(key)), next_(setting_list_head)
{
    setting_list_head = this;
}

Setting::~Setting() { release_memory(name_); }

// Adds the observer at the end, so observers are told in the order they were attached. The
// observer is not owned and must outlive its use here; since its own `next` is the link, it can be
// in only one setting's list at a time.
void Setting::attach_observer(SettingObserver* observer)
{
    observer->next = nullptr;
    // Points at the link to fill rather than at an observer, so an empty list needs no special
    // case.
    SettingObserver** link = &observers_;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = observer;
}

void Setting::notify_changed()
{
    // `next` is read after the callback returns, so an observer must not destroy itself inside it.
    for (SettingObserver* observer = observers_; observer != nullptr; observer = observer->next)
        observer->setting_changed(name(), this);
}

// The schema's default field serves both kinds of setting; the cast drops any fraction.
IntSetting::IntSetting(const SettingEntry& entry)
    : Setting(entry.key), value(static_cast<std::int32_t>(entry.default_value))
{
}

bool IntSetting::save_value(ByteWriter* writer)
{
    unsigned char bytes[integer_data_size];
    // The value is loaded once, so the bytes belong to a single value even if the page stores
    // another meanwhile.
    put_integer(bytes, value.load());
    writer->write(bytes, integer_data_size);
    return true;
}

void IntSetting::load_value(const void* bytes, std::uint32_t count)
{
    if (count != integer_data_size)
        return;
    // Stored before the notification, so observers that read the setting see the new value. They
    // are told even when it equals the old one.
    value.store(get_integer(static_cast<const unsigned char*>(bytes)));
    notify_changed();
}

RealSetting::RealSetting(const SettingEntry& entry) : Setting(entry.key), value(entry.default_value) {}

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
IntSetting NtapLow(setting_entry(SettingRole::taps, 0));
IntSetting NtapMid(setting_entry(SettingRole::taps, 1));
IntSetting NtapHigh(setting_entry(SettingRole::taps, 2));
IntSetting CrossLow(setting_entry(SettingRole::edge, 0));
IntSetting CrossMidL(setting_entry(SettingRole::edge, 1));
IntSetting CrossMidH(setting_entry(SettingRole::edge, 2));
IntSetting CrossHigh(setting_entry(SettingRole::edge, 3));
IntSetting LevelLow(setting_entry(SettingRole::level, 0));
IntSetting LevelMid(setting_entry(SettingRole::level, 1));
IntSetting LevelHigh(setting_entry(SettingRole::level, 2));
IntSetting DelayLow(setting_entry(SettingRole::delay, 0));
IntSetting DelayMid(setting_entry(SettingRole::delay, 1));
IntSetting DelayHigh(setting_entry(SettingRole::delay, 2));
// The gains have records of their own; loading a level position does not recompute its gain.
RealSetting vLevelLow(setting_entry(SettingRole::gain, 0));
RealSetting vLevelMid(setting_entry(SettingRole::gain, 1));
RealSetting vLevelHigh(setting_entry(SettingRole::gain, 2));
IntSetting AdjustC(setting_entry(SettingRole::tie));

namespace {

// The objects in schema order, each as its own kind: constant data, so that it may be read
// before the objects are constructed.
struct SchemaObject {
    // Exactly one of the two pointers is set in each row; the null one tells callers which kind
    // the setting is.
    IntSetting* integer;
    RealSetting* real;
};
// Rows must stay in the order of settings_schema, because store_default_settings pairs the two by
// index: 7 is LevelLow, 13 is vLevelLow and 16 is AdjustC.
const SchemaObject schema_objects[setting_count] = {
    {&NtapLow, nullptr},   {&NtapMid, nullptr},   {&NtapHigh, nullptr},   {&CrossLow, nullptr},
    {&CrossMidL, nullptr}, {&CrossMidH, nullptr}, {&CrossHigh, nullptr},  {&LevelLow, nullptr},
    {&LevelMid, nullptr},  {&LevelHigh, nullptr}, {&DelayLow, nullptr},   {&DelayMid, nullptr},
    {&DelayHigh, nullptr}, {nullptr, &vLevelLow}, {nullptr, &vLevelMid},  {nullptr, &vLevelHigh},
    {&AdjustC, nullptr},
};

}  // namespace

// The position is not checked; it must lie from 0 to setting_count - 1.
IntSetting* int_setting(int schema_position) { return schema_objects[schema_position].integer; }

RealSetting* real_setting(int schema_position) { return schema_objects[schema_position].real; }

void store_default_settings()
{
    for (int i = 0; i < setting_count; ++i) {
        if (IntSetting* setting = int_setting(i))
            setting->value.store(static_cast<std::int32_t>(settings_schema[i].default_value));
        else
            real_setting(i)->value.store(settings_schema[i].default_value);
    }
}

void save_all_settings(ByteWriter* writer)
{
    ScratchWriter scratch;
    for (Setting* setting = first_setting(); setting != nullptr; setting = setting->next()) {
        scratch.clear();
        if (!setting->save_value(&scratch) || scratch.failed())
            continue;
        // The record is written only once all its data is collected, because its size is passed
        // along with the bytes.
        write_record([writer](const void* bytes, std::uint32_t count) { writer->write(bytes, count); },
                     setting->name(), scratch.bytes(), scratch.size());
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
        // Only the first setting with the key gets the data. If the image repeats a key, the
        // records are applied in turn and the last one of the right size wins.
        for (Setting* setting = first_setting(); setting != nullptr; setting = setting->next()) {
            if (name_matches(*setting, record.key())) {
                setting->load_value(record.data, record.data_length);
                break;
            }
        }
        if (size - at <= length_field_size)
            return;
    }
}

}  // namespace tessivane
