// The seventeen persistent settings, the setting list and the settings image.
//
// Each setting is a global object named after its key. Its value is an atomic read and
// written whole: the page writes on the user-interface thread while the engine reads on the
// playback thread, and a reader sees either the old or the new value, never a mix. Groups of
// settings are not updated together.
//
// Each object takes its key and default from settings/settings_schema.h.
//
// The settings image, the host's stored bytes for the component, is one record per setting in
// setting-list order; its format is in settings/settings_format.h.
#ifndef TESSIVANE_COMPONENT_SETTINGS_H
#define TESSIVANE_COMPONENT_SETTINGS_H

#include <atomic>
#include <cstdint>

#include "abi/host_tables.h"
#include "settings/page_units.h"
#include "settings/settings_schema.h"

namespace tessivane {

class Setting;

// Told after a value has been taken. Nothing in the component attaches one.
class SettingObserver {
public:
    virtual void setting_changed(const char* name, Setting* setting) = 0;

    SettingObserver* next = nullptr;

protected:
    ~SettingObserver() = default;
};

// What the two kinds of setting share: the name copy, the list link and the observers.
class Setting {
public:
    // Writes the value's bytes (little-endian) to the writer once; returns true.
    virtual bool save_value(ByteWriter* writer) = 0;
    // Takes the value when `count` is the kind's size (4 or 8), then notifies; else ignores.
    virtual void load_value(const void* bytes, std::uint32_t count) = 0;

    // The key, or "" when its copy could not be allocated.
    const char* name() const { return name_ != nullptr ? name_ : ""; }
    Setting* next() const { return next_; }

    void attach_observer(SettingObserver* observer);
    // Tells every observer, in list order, that the value changed.
    void notify_changed();

    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

protected:
    explicit Setting(const char* key);
    ~Setting();

private:
    char* name_;
    Setting* next_;
    SettingObserver* observers_ = nullptr;
};

class IntSetting final : public Setting {
public:
    explicit IntSetting(const SettingEntry& entry);
    bool save_value(ByteWriter* writer) override;
    void load_value(const void* bytes, std::uint32_t count) override;

    std::atomic<std::int32_t> value;
};

class RealSetting final : public Setting {
public:
    explicit RealSetting(const SettingEntry& entry);
    bool save_value(ByteWriter* writer) override;
    void load_value(const void* bytes, std::uint32_t count) override;

    std::atomic<double> value;
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free, "settings are stored whole");
static_assert(std::atomic<double>::is_always_lock_free, "gains are stored whole");

// The head of the setting list: the setting constructed last.
Setting* first_setting();

// Filter lengths in taps at 44100 Hz.
extern IntSetting NtapLow;
extern IntSetting NtapMid;
extern IntSetting NtapHigh;
// Crossover frequencies in Hz.
extern IntSetting CrossLow;
extern IntSetting CrossMidL;
extern IntSetting CrossMidH;
extern IntSetting CrossHigh;
// Level slider positions 0 to 40, 0.5 dB of attenuation per step.
extern IntSetting LevelLow;
extern IntSetting LevelMid;
extern IntSetting LevelHigh;
// Band delays in samples at 44100 Hz.
extern IntSetting DelayLow;
extern IntSetting DelayMid;
extern IntSetting DelayHigh;
// Linear band gains, the ones the engine multiplies by.
extern RealSetting vLevelLow;
extern RealSetting vLevelMid;
extern RealSetting vLevelHigh;
// 1: the low and high crossovers follow the mid edges and the mid band is the complement.
extern IntSetting AdjustC;

// The object of settings_schema[schema_position], or null when it is of the other kind.
IntSetting* int_setting(int schema_position);
RealSetting* real_setting(int schema_position);

// Stores every setting's default, the values they take at load; no observer is told.
void store_default_settings();

// Writes the settings image to `writer`, one record per setting in setting-list order. A
// setting whose bytes cannot be collected (no memory for the scratch writer) gets no record,
// so a later load leaves that setting as it is.
void save_all_settings(ByteWriter* writer);

// Reads a settings image; stops at the first record that does not fit. Values taken before a
// stop stay taken. Records of unknown keys or of the wrong data length are skipped.
void load_all_settings(const void* bytes, std::uint32_t size);

}  // namespace tessivane

#endif
