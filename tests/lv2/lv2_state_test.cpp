// The settings as the plug-in's presets and state carry them: the port values of a preset
// read back through the plug-in's own control reading as the settings they came from; the one
// image reader takes whole images only; the installed plug-in saves what plays, a fresh
// instance restored from it plays the same, a damaged or foreign state changes nothing, and a
// restored setting holds until the host moves one of its controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include "lilv_host.h"
#include "lv2/controls.h"
#include "settings/plugin_values.h"

namespace tessivane::lv2_test {
namespace {

using Bytes = std::vector<unsigned char>;

// The schema is flat, so a setting is found by its role plus a number within that role: the band
// for taps, delay, level and gain, the position from low to high for an edge.
std::size_t index_of(SettingRole role, int index = 0) { return static_cast<std::size_t>(schema_index(role, index)); }

// Starts from the defaults and changes only the named settings, in the order given. The index is
// the key's distance from the start of the schema and is used unchecked, so each key must be
// spelled as the schema has it.
SettingValues with(std::initializer_list<std::pair<const char*, double>> changes)
{
    SettingValues values = default_setting_values();
    for (const auto& [key, value] : changes)
        values[static_cast<std::size_t>(find_setting_key(key) - settings_schema.data())] = value;
    return values;
}

// The control values a preset's ports give, in the plug-in's port order from first_control;
// controls the preset does not set keep their defaults.
std::array<float, lv2::control_count> controls_of(const PluginPorts& ports)
{
    // Filled with the defaults first, so that a symbol absent from the preset still gives the
    // reading code a valid value.
    std::array<float, lv2::control_count> controls{};
    for (std::uint32_t i = 0; i < lv2::control_count; ++i)
        controls[i] = lv2::control_ranges[i].default_value;
    for (const PortValue& port : ports.ports) {
        std::uint32_t i = 0;
        while (i < lv2::control_count && std::strcmp(lv2::control_ranges[i].symbol, port.symbol) != 0)
            ++i;
        // EXPECT_LT records the failure but does not stop the function, so the test below it is
        // needed to keep an unknown symbol from writing past the end of the array.
        EXPECT_LT(i, lv2::control_count) << "the plug-in has no control " << port.symbol;
        if (i == lv2::control_count)
            continue;
        // A value the control takes as it is: in range, on its steps.
        EXPECT_EQ(lv2::read_control(lv2::control_ranges[i], port.value), port.value) << port.symbol;
        controls[i] = port.value;
    }
    return controls;
}

// Goes through read_settings with one pointer per control, so the test exercises the conversion
// from ports to settings instead of repeating it. The pointers refer to the local array, which
// lives until the reading is done.
lv2::LiveSettings read_ports(const PluginPorts& ports)
{
    const std::array<float, lv2::control_count> controls = controls_of(ports);
    const float* pointers[lv2::control_count];
    for (std::uint32_t i = 0; i < lv2::control_count; ++i)
        pointers[i] = &controls[i];
    return lv2::read_settings(pointers);
}

// The bank settings an image's values ask for, edges as the component takes them.
BankSettings bank_of(const SettingValues& v)
{
    // Taps, delays, edges and the tie are copied as they are; levels and gains have no place in
    // the bank and are compared separately by the tests.
    BankSettings bank;
    for (int band = 0; band < band_count; ++band) {
        bank.taps[band] = static_cast<std::int32_t>(v[index_of(SettingRole::taps, band)]);
        bank.delays[band] = static_cast<std::int32_t>(v[index_of(SettingRole::delay, band)]);
    }
    bank.cross_low = v[index_of(SettingRole::edge, 0)];
    bank.cross_mid_low = v[index_of(SettingRole::edge, 1)];
    bank.cross_mid_high = v[index_of(SettingRole::edge, 2)];
    bank.cross_high = v[index_of(SettingRole::edge, 3)];
    bank.adjust = static_cast<std::int32_t>(v[index_of(SettingRole::tie)]);
    return bank;
}

// Sends each set of values through plugin_ports and back through read_settings. The bank must
// always survive unchanged; the gains must do so only where the ports claim to be exact.
TEST(PresetPorts, ThePortsReadBackAsTheSettingsTheyCameFrom)
{
    // exact is the claim expected from plugin_ports: true when port values alone can carry the
    // settings, false when a gain lies off the level steps and is only approximated.
    struct Case {
        const char* name;
        SettingValues values;
        bool exact;
    };
    // The default level is position 6, whose stored default gain differs from level_to_gain(6).
    // That is why the slider's own gain at 6 counts as inexact, while plugin_level_gain(6) in the
    // loop below counts as exact.
    std::vector<Case> cases = {
        {"defaults", default_setting_values(), true},
        {"untied edges, long filters, delays",
         with({{"AdjustC", 0}, {"CrossLow", 250}, {"CrossMidL", 400}, {"CrossMidH", 2500}, {"CrossHigh", 3000},
               {"NtapLow", 65535}, {"NtapMid", 1}, {"NtapHigh", 2}, {"DelayLow", 44100}, {"DelayHigh", 17}}),
         true},
        {"a muted band shows its level", with({{"LevelMid", 10}, {"vLevelMid", 0.0}}), true},
        {"muted and inverted", with({{"vLevelHigh", -0.0}}), true},
        {"an inverted slider gain", with({{"LevelLow", 12}, {"vLevelLow", -level_to_gain(12)}}), true},
        {"the slider's gain at the default level", with({{"vLevelLow", level_to_gain(6)}}), false},
        {"a typed gain", with({{"vLevelMid", 0.5}}), false},
        {"an inverted typed gain", with({{"vLevelMid", -0.5}}), false},
        {"above 0 dB", with({{"vLevelHigh", 2.0}}), false},
    };
    // Every slider position with the gain the page stores for it (the default's own at 6).
    for (std::int32_t position = 0; position <= highest_level_position; ++position)
        cases.push_back({"a slider position", with({{"LevelLow", position}, {"vLevelLow", plugin_level_gain(position)},
                                                   {"LevelHigh", position}, {"vLevelHigh", plugin_level_gain(position)}}),
                         true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PluginPorts ports = plugin_ports(c.values);
        EXPECT_EQ(ports.exact, c.exact);
        const lv2::LiveSettings read = read_ports(ports);
        EXPECT_TRUE(read.bank == bank_of(c.values));
        // Level steps are 0.5 dB, so the nearest one is at most 0.25 dB away: a gain of 0.5 is
        // -6.02 dB and lands on position 12, which is -6 dB. A gain above 1 may fall back as far
        // as 0 dB, so 2.0 is allowed 6.02 dB of difference. gains holds one value per output
        // channel, two to a band, and the first of each pair is examined.
        for (int band = 0; band < band_count; ++band) {
            const double gain = c.values[index_of(SettingRole::gain, band)];
            if (c.exact)
                EXPECT_EQ(read.gains[2 * band], gain) << "band " << band;
            else  // the nearest level step, of the same sign
                EXPECT_NEAR(20 * std::log10(std::fabs(read.gains[2 * band]) / std::fabs(gain)), 0.0,
                            gain > 1.0 ? 20 * std::log10(gain) : 0.25);
            // The sign is checked apart from the value because 0.0 == -0.0: without this a muted
            // band that lost its inversion would pass.
            EXPECT_EQ(std::signbit(read.gains[2 * band]), std::signbit(gain));
        }
    }
}

// An image with one record's bytes replaced, appended or cut, for the damage cases.
struct Record {
    // The key and its bare data; write_record adds the framing again when an image is built, so a
    // test can alter the data without keeping lengths in step by hand.
    std::string name;
    Bytes data;
};
std::vector<Record> records_of(const SettingValues& values)
{
    const SettingsImageBytes image = settings_image(values);
    std::vector<Record> records;
    std::size_t at = 0;
    RecordView view;
    // read_record moves the offset on past each record, and the loop ends at the first result that
    // is not a whole one, here the end of the image. The view points into the local image, so name
    // and data are copied out.
    while (read_record(image.data(), image.size(), at, view) == RecordRead::whole)
        records.push_back({std::string(view.key()), Bytes(view.data, view.data + view.data_length)});
    return records;
}
// Writes the records in the order given, without checking names, duplicates, lengths or ranges,
// which is what lets the tests build images the reader must refuse.
Bytes image_of(const std::vector<Record>& records)
{
    Bytes image;
    for (const Record& r : records)
        write_record([&](const void* b, std::uint32_t n) { image.insert(image.end(), (const unsigned char*)b, (const unsigned char*)b + n); },
                     r.name, r.data.data(), static_cast<std::uint32_t>(r.data.size()));
    return image;
}
// Encodes with put_integer, so the test's numbers have the same byte layout as the image's own.
Bytes integer_data(std::int32_t v)
{
    Bytes data(integer_data_size);
    put_integer(data.data(), v);
    return data;
}
Bytes real_data(double v)
{
    Bytes data(real_data_size);
    put_real(data.data(), v);
    return data;
}
// Takes the list by value, leaving the caller's records intact for the next case. A name that
// matches no record returns the list unchanged.
std::vector<Record> replaced(std::vector<Record> records, const std::string& name, Bytes data)
{
    for (Record& r : records)
        if (r.name == name)
            r.data = data;
    return records;
}

// One unacceptable image with the fault the reader is expected to name for it. The plug-in tests
// reuse the images but look only at whether the restore fails.
struct Damage {
    const char* name;
    Bytes image;
    ImageFault fault;
};
std::vector<Damage> damages()
{
    const std::vector<Record> whole = records_of(default_setting_values());
    const Bytes image = image_of(whole);
    std::vector<Record> missing = whole;
    // The last record of an image is the one for NtapLow, so dropping it leaves a well-formed
    // image that lacks one setting.
    missing.pop_back();
    Bytes overrun = image;
    // An image begins with the length of its first name. Setting that to 1000 points far beyond
    // the 358 bytes there are.
    put_u32(overrun.data(), 1000);
    // The values sit just past their limits: a gain of -16 is about 24.08 dB in size, showing that
    // the limit applies to the magnitude, and level 41 would be -20.5 dB. An empty image has no
    // broken record and so counts as missing, not damaged. In the last case a valid NtapHigh
    // follows the bad one, yet the image is refused: every record is checked, even one that a
    // later record replaces.
    return {
        {"empty", {}, ImageFault::missing},
        {"one byte short", Bytes(image.begin(), image.end() - 1), ImageFault::damaged},
        {"one byte more", [&] { Bytes b = image; b.push_back(0); return b; }(), ImageFault::damaged},
        {"a name running past the end", overrun, ImageFault::damaged},
        {"NtapLow missing", image_of(missing), ImageFault::missing},
        {"NtapLow as a double", image_of(replaced(whole, "NtapLow", real_data(901))), ImageFault::wrong_length},
        {"no taps", image_of(replaced(whole, "NtapLow", integer_data(0))), ImageFault::out_of_range},
        {"AdjustC 2", image_of(replaced(whole, "AdjustC", integer_data(2))), ImageFault::out_of_range},
        {"an edge beyond 768 kHz", image_of(replaced(whole, "CrossHigh", integer_data(768001))), ImageFault::out_of_range},
        {"a gain NaN", image_of(replaced(whole, "vLevelMid", real_data(std::nan("")))), ImageFault::out_of_range},
        {"a gain beyond +24 dB", image_of(replaced(whole, "vLevelLow", real_data(-16.0))), ImageFault::out_of_range},
        {"a level below -20 dB", image_of(replaced(whole, "LevelHigh", integer_data(41))), ImageFault::out_of_range},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, ImageFault::damaged},
        {"an earlier record of a key out of range",
         [&] { std::vector<Record> r = whole; r.insert(r.begin(), {"NtapHigh", integer_data(70000)}); return image_of(r); }(),
         ImageFault::out_of_range},
    };
}

TEST(SettingsImageReading, TakesWholeImagesOnly)
{
    const SettingValues values = with({{"vLevelMid", 0.25}, {"NtapHigh", 33}, {"CrossMidH", 5000}});
    const SettingsImageBytes image = settings_image(values);
    // The size does not depend on the values, since integers and reals each have a fixed length. A
    // change here means that the image format or the set of keys has changed.
    EXPECT_EQ(image.size(), 358u);
    SettingValues read{};
    ASSERT_EQ(read_settings_image(image.data(), image.size(), read), ImageFault::none);
    EXPECT_TRUE(read == values);

    // A record of a name no setting has is passed over; of two with one key the last counts.
    std::vector<Record> records = records_of(values);
    records.insert(records.begin(), {"Unknown", {1, 2, 3}});
    // Comes after the record holding 33, so the reader must return 65.
    records.push_back({"NtapHigh", integer_data(65)});
    const Bytes extended = image_of(records);
    ASSERT_EQ(read_settings_image(extended.data(), extended.size(), read), ImageFault::none);
    EXPECT_EQ(read[index_of(SettingRole::taps, 2)], 65);

    for (const Damage& d : damages()) {
        SCOPED_TRACE(d.name);
        // The reader must leave its output alone on any fault, even when the bad record comes
        // after good ones. Filling it with the defaults first makes a partial write visible.
        SettingValues untouched = default_setting_values();
        EXPECT_EQ(read_settings_image(d.image.data(), d.image.size(), untouched), d.fault);
        EXPECT_TRUE(untouched == default_setting_values());
    }
    // No cut of a whole image reads as one.
    for (std::size_t size = 0; size < image.size(); ++size)
        EXPECT_NE(read_settings_image(image.data(), size, read), ImageFault::none) << size << " bytes";
}

// The installed plug-in through lilv.

const PluginWorld& world()
{
    // Built on first use and then shared by the tests, so the bundle is loaded once and only when
    // a test needs the plug-in.
    static const PluginWorld instance;
    return instance;
}

// Fetches the plug-in's own state functions, so the tests can call save and restore directly and
// see the raw bytes, types and status codes that LilvState would hide. Callers use the result
// without a null check, so the plug-in must offer the interface.
const LV2_State_Interface* state_of(Host& host)
{
    return static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(host.instance(), LV2_STATE__interface));
}

// A URID has meaning only within the map that issued it, so each one is looked up through the host
// it will be used with.
LV2_URID urid(Host& host, const char* uri) { return host.urid_map()->map(host.urid_map()->handle, uri); }

// What the plug-in saves: its one property's value and type.
struct Saved {
    Bytes image;
    LV2_URID type = 0;
    std::uint32_t flags = 0;
};
Saved saved(Host& host)
{
    Saved out;
    // A lambda without captures converts to the C function pointer that LV2 expects, so the result
    // is reached through the handle. The bytes are copied because the plug-in's buffer need not
    // outlast the call. The key is ignored, and a second stored property would overwrite the
    // first.
    const auto store = [](LV2_State_Handle handle, std::uint32_t, const void* value, std::size_t size,
                          std::uint32_t type, std::uint32_t flags) {
        auto* s = static_cast<Saved*>(handle);
        s->image.assign(static_cast<const unsigned char*>(value), static_cast<const unsigned char*>(value) + size);
        s->type = type;
        s->flags = flags;
        return LV2_STATE_SUCCESS;
    };
    EXPECT_EQ(state_of(host)->save(lilv_instance_get_handle(host.instance()), store, &out, 0, nullptr),
              LV2_STATE_SUCCESS);
    return out;
}

// Restores a state whose one property is `image` of type `type`, or that has none.
struct Offered {
    LV2_URID key = 0;
    // Borrowed, so the bytes must outlive the restore call. Null stands for a state without the
    // property, which is different from an image of no bytes.
    const Bytes* image = nullptr;
    LV2_URID type = 0;
};
// Plays the host's side of a restore and returns the plug-in's status unchecked, since some tests
// expect success and others failure.
LV2_State_Status restore(Host& host, const Bytes* image, const char* type = LV2_ATOM__Chunk)
{
    Offered offered{urid(host, lv2::settings_state_key), image, urid(host, type)};
    const auto retrieve = [](LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                             std::uint32_t* flags) -> const void* {
        const auto* o = static_cast<const Offered*>(handle);
        if (key != o->key || o->image == nullptr)
            return nullptr;
        *size = o->image->size();
        *type = o->type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        static const unsigned char nothing = 0;  // an empty value is still a value
        return o->image->empty() ? &nothing : o->image->data();
    };
    return state_of(host)->restore(lilv_instance_get_handle(host.instance()), retrieve, &offered, 0, nullptr);
}

Bytes bytes_of(const SettingValues& values)
{
    const SettingsImageBytes image = settings_image(values);
    return Bytes(image.begin(), image.end());
}

// Sets only what ports can carry: a gain between steps arrives as its nearest level step, so
// callers that need the exact value must also restore the state.
void set_ports(Host& host, const SettingValues& values)
{
    for (const PortValue& port : plugin_ports(values).ports)
        host.set(port.symbol, port.value);
}

// Each call seeds its generator anew, so equal frame counts give identical noise and the outputs
// of two hosts can be compared sample by sample. The output is interleaved across all output
// channels.
std::vector<float> run(Host& host, std::size_t frames, unsigned seed = 3)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> left(frames), right(frames), output;
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = uniform(random);
        right[i] = uniform(random);
    }
    host.process(left.data(), right.data(), frames, {512}, output);
    return output;
}

// Values no port can carry (a typed gain, a slider gain at the default level) beside others.
const SettingValues restored_values = with({{"vLevelMid", 0.5}, {"vLevelLow", level_to_gain(6)}, {"NtapLow", 2001},
                                            {"AdjustC", 0}, {"CrossHigh", 3000}, {"DelayHigh", 21}});

TEST(PluginState, SavesWhatPlaysAsTheComponentsImage)
{
    Host host(world(), 44100, WorkerMode::none);
    ASSERT_NE(host.instance(), nullptr);
    // Saved before the instance is activated or has run a block: the image must already follow
    // from the port values alone.
    const Saved defaults = saved(host);
    EXPECT_EQ(defaults.image, bytes_of(default_setting_values()));
    EXPECT_EQ(defaults.type, urid(host, LV2_ATOM__Chunk));
    EXPECT_EQ(defaults.flags, std::uint32_t(LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE));
    // Controls moved: the image holds what they play, levels as slider positions.
    const SettingValues moved = with({{"NtapMid", 1001}, {"CrossMidL", 500}, {"LevelMid", 12},
                                      {"vLevelMid", -level_to_gain(12)}, {"vLevelHigh", 0.0}});
    set_ports(host, moved);
    EXPECT_EQ(saved(host).image, bytes_of(moved));
}

// Restores one instance from raw bytes, passes its state on through lilv to a second, and compares
// both with a third that has only the ports.
TEST(PluginState, AFreshInstanceRestoredFromASavedStatePlaysTheSame)
{
    const Bytes image = bytes_of(restored_values);
    Host first(world(), 48000, WorkerMode::none);
    // The ports are set along with the state, as a host does when it loads a preset; for the two
    // odd gains they hold only the nearest steps.
    set_ports(first, restored_values);
    ASSERT_EQ(restore(first, &image), LV2_STATE_SUCCESS);
    first.activate();
    const std::vector<float> played = run(first, 20000);
    EXPECT_EQ(saved(first).image, image);
    LilvState* state = first.save();
    ASSERT_NE(state, nullptr);

    Host second(world(), 48000, WorkerMode::none);
    second.restore(state);
    // Freed before the second instance runs, so its settings must not depend on the LilvState
    // staying alive.
    lilv_state_free(state);
    second.activate();
    // The comparison is exact, with no tolerance: the same settings on the same input must give
    // the same floats.
    EXPECT_TRUE(run(second, 20000) == played);
    EXPECT_EQ(saved(second).image, image);
    EXPECT_EQ(second.latency(), first.latency());

    // The ports alone play the nearest level steps: the bands differ by the gains' ratios.
    Host ports(world(), 48000, WorkerMode::none);
    set_ports(ports, restored_values);
    ports.activate();
    const std::vector<float> stepped = run(ports, 20000);
    // Exact gain over stepped gain for each band. Low plays the default gain in place of
    // level_to_gain(6), mid plays position 12 in place of 0.5, and high is the same in both.
    const double ratios[band_count] = {level_to_gain(6) / plugin_level_gain(6), 0.5 / level_to_gain(12), 1.0};
    double worst[band_count] = {};
    for (std::size_t i = 0; i < played.size(); ++i) {
        // Channels come in stereo pairs, low band first: with six channels, sample 9 is channel 3
        // and belongs to band 1, the mid band.
        const int band = static_cast<int>(i % output_channels) / 2;
        worst[band] = std::max(worst[band], std::fabs(played[i] - stepped[i] * ratios[band]));
    }
    for (int band = 0; band < band_count; ++band)
        EXPECT_LT(worst[band], 1e-6) << "band " << band;
    // Guards against an empty pass: if the state had no effect beyond the ports, both runs would
    // be equal.
    EXPECT_FALSE(stepped == played);
}

TEST(PluginState, ADamagedOrForeignStateChangesNothing)
{
    const Bytes image = bytes_of(restored_values);
    Host reference(world(), 44100, WorkerMode::none);
    ASSERT_EQ(restore(reference, &image), LV2_STATE_SUCCESS);
    reference.activate();
    const std::vector<float> played = run(reference, 8000);

    std::vector<std::pair<Damage, const char*>> offers;
    for (const Damage& d : damages())
        offers.push_back({d, LV2_ATOM__Chunk});
    // The bytes are good and only the type is wrong, so the plug-in must check the type as well as
    // the content.
    offers.push_back({{"a whole image as a string", image, ImageFault::none}, LV2_ATOM__String});
    for (const auto& [damage, type] : offers) {
        SCOPED_TRACE(damage.name);
        Host host(world(), 44100, WorkerMode::none);
        // A good state goes in first, so that a refused one is seen to keep the settings in force
        // and not merely to leave the defaults in place.
        ASSERT_EQ(restore(host, &image), LV2_STATE_SUCCESS);
        EXPECT_NE(restore(host, &damage.image, type), LV2_STATE_SUCCESS);
        // The refusal must also reach the host's log, since a user would otherwise not learn why a
        // preset had no effect.
        EXPECT_NE(host.log().find("nothing restored"), std::string::npos) << host.log();
        EXPECT_EQ(saved(host).image, image);
        host.activate();
        EXPECT_TRUE(run(host, 8000) == played);
    }
}

// The steps build on one another in a single host: each change to a port or state starts from what
// the previous one left behind, and expected is carried along with it.
TEST(PluginState, ARestoredSettingHoldsUntilOneOfItsControlsMoves)
{
    const Bytes image = bytes_of(restored_values);
    // A host that restores the state and leaves the ports as they were.
    Host host(world(), 44100, WorkerMode::thread);
    ASSERT_EQ(restore(host, &image), LV2_STATE_SUCCESS);
    host.activate();
    run(host, 1000);
    EXPECT_EQ(host.latency(), 1000.0f);  // (2001 - 1) / 2: the restored taps
    EXPECT_EQ(saved(host).image, image);

    // The mid level moves: the mid gain follows it, nothing else.
    host.set("level_mid", -10.0f);
    run(host, 1000);
    SettingValues expected = restored_values;
    expected[index_of(SettingRole::level, 1)] = 20;
    expected[index_of(SettingRole::gain, 1)] = level_to_gain(20);
    EXPECT_EQ(saved(host).image, bytes_of(expected));
    EXPECT_EQ(host.latency(), 1000.0f);

    // The low taps move away and back: the port rules from then on.
    host.set("taps_low", 3001.0f);
    run(host, 5000);
    // 901 is the value the port had when the state was restored. Returning to it must not bring
    // back the restored 2001, so a setting once released stays released.
    host.set("taps_low", 901.0f);
    // Several rounds of running and settling come before the check, because the new taps need not
    // be in use after the first. The latency expected then is (901 - 1) / 2 = 450.
    for (int i = 0; i < 4; ++i) {
        run(host, 5000);
        host.settle();
    }
    EXPECT_EQ(host.latency(), 450.0f);
    expected[index_of(SettingRole::taps, 0)] = 901;
    EXPECT_EQ(saved(host).image, bytes_of(expected));

    // A state without the settings hands every setting back to the ports.
    ASSERT_EQ(restore(host, nullptr), LV2_STATE_SUCCESS);
    run(host, 1000);
    // The ports stand at their defaults except level_mid, still at -10 dB, and taps_low is back at
    // its default of 901. The restored low gain, tie, edge and delay are therefore gone from the
    // image.
    SettingValues ports = default_setting_values();
    ports[index_of(SettingRole::level, 1)] = 20;
    ports[index_of(SettingRole::gain, 1)] = level_to_gain(20);
    EXPECT_EQ(saved(host).image, bytes_of(ports));
}

}  // namespace
}  // namespace tessivane::lv2_test
