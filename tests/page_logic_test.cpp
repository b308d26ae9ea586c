// The preferences page's logic on a fake dialog that behaves like Win32 where it matters:
// writing an edit box makes the box report the change at once, sliders clamp their position to
// their range, and the check box is read through the window that sent the notification.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "component/settings.h"
#include "component/page/page_logic.h"
#include "component/page/resource_ids.h"
#include "tests/settings_fixture.h"

using namespace tessivane;

namespace {

// Everything the page did, in order: dialog writes and setting notifications alike.
std::vector<std::string> events;

// Records each notify_changed as "stored <key> <value>".
class StoreRecorder final : public SettingObserver {
public:
    // A setting that is not an IntSetting is cast to RealSetting without a check, so a further
    // kind of setting needs its own branch here.
    void setting_changed(const char* name, Setting* setting) override
    {
        // The longest "%.17g" output is 24 characters, such as a negative number with 17 digits
        // and a three-digit exponent. Seventeen significant digits tell any two different doubles
        // apart, so a changed gain always shows in the text.
        char value[40];
        if (auto* integer = dynamic_cast<IntSetting*>(setting))
            std::snprintf(value, sizeof value, "%d", static_cast<int>(integer->value.load()));
        else
            std::snprintf(value, sizeof value, "%.17g", static_cast<RealSetting*>(setting)->value.load());
        events.push_back(std::string("stored ") + name + " " + value);
    }
};

// Runs before every test, but only the first call attaches anything: the static list outlives the
// tests, and attaching again would record each store twice. A std::list keeps its elements in
// place as it grows, so the pointers already handed to settings stay valid.
void attach_recorder_once()
{
    // An observer sits in one setting's list only, so each setting gets its own.
    static std::list<StoreRecorder> recorders;
    if (!recorders.empty())
        return;
    for (Setting* setting = first_setting(); setting != nullptr; setting = setting->next())
        setting->attach_observer(&recorders.emplace_back());
}

// The starting range differs from the 0 to 40 the page sets, so a page that forgot to set it would
// fail the opening test.
struct FakeSlider {
    std::int32_t low = 0;  // a trackbar's own default range is 0 to 100
    std::int32_t high = 100;
    std::int32_t position = 0;
};

// Each map is keyed by control id, and operator[] creates a missing entry as empty, zero or false.
// Tests read enabled through at() instead, so a box the page never enabled or disabled throws
// rather than passing as disabled.
class FakeDialog final : public DialogOps {
public:
    std::map<int, std::string> texts;
    std::map<int, bool> enabled;
    std::map<int, FakeSlider> sliders;
    std::map<int, std::int32_t> checks;

    void set_item_number(int id, std::uint32_t value) override
    {
        // The text must be in place before report(), which re-enters the page while it is still
        // inside this call; the page then reads the number back through item_number(). Writing 901
        // to box 1001 thus gives "number 1001 901" followed by "stored NtapLow 901".
        texts[id] = std::to_string(value);
        events.push_back("number " + std::to_string(id) + " " + texts[id]);
        report(id);
    }
    std::uint32_t item_number(int id) override { return read_unsigned(texts[id]); }
    // Sends no report, unlike set_item_number(), so writing a label never re-enters the page.
    void set_item_text(int id, const char* text) override
    {
        texts[id] = text;
        events.push_back("text " + std::to_string(id) + " " + text);
    }
    void enable_item(int id, bool on) override
    {
        enabled[id] = on;
        events.push_back("enable " + std::to_string(id) + (on ? " on" : " off"));
    }
    void set_slider_range(int id, std::int32_t low, std::int32_t high) override
    {
        // The position is not clamped again here, so the page has to set the range before the
        // position. In the other order a level of 50 would pass the default limit of 100 and stay
        // at 50 instead of 40.
        sliders[id].low = low;
        sliders[id].high = high;
        events.push_back("range " + std::to_string(id) + " " + std::to_string(low) + " " + std::to_string(high));
    }
    void set_slider_position(int id, std::int32_t position) override
    {
        FakeSlider& slider = sliders[id];
        slider.position = position < slider.low ? slider.low : position > slider.high ? slider.high : position;
        // Logs the position asked for, not the clamped one: 50 on a range of 0 to 40 is kept as 40
        // but recorded as 50.
        events.push_back("position " + std::to_string(id) + " " + std::to_string(position));
    }
    std::int32_t slider_position(int id) override { return sliders[id].position; }
    // Setting the state from code reports nothing to the page; only click_check_box() does. The
    // page must therefore grey the boxes itself when it opens.
    void set_check(int id, std::int32_t state) override
    {
        checks[id] = state;
        events.push_back("check " + std::to_string(id) + " " + std::to_string(state));
    }
    std::int32_t check_state(ControlWindow control) override { return checks[id_of(control)]; }

    // What the user does.
    void type(int id, const std::string& keys)
    {
        // Keys are appended to what the box already holds, with one report per key. Empty the box
        // first, or typing "10" after "0" gives "010".
        for (char key : keys) {
            texts[id] += key;
            report(id);
        }
    }
    void replace_text(int id, const std::string& text)
    {
        // The whole text changes with a single report, as when pasting, so no intermediate numbers
        // are stored.
        texts[id] = text;
        report(id);
    }
    void click_check_box()
    {
        // The state flips before the command is sent because the page reads it during the command.
        // Any non-zero state turns to 0.
        checks[ADJUST_C_CHECK] = checks[ADJUST_C_CHECK] != 0 ? 0 : 1;
        handle_command(*this, ADJUST_C_CHECK, window_of(ADJUST_C_CHECK));
    }
    void move_slider(int id, std::int32_t position)
    {
        // Adds a "position" event of its own before the page reacts. The scroll handler is not
        // told which slider moved, so it has to read all three.
        set_slider_position(id, position);
        handle_vertical_scroll(*this);
    }

    // The id itself travels as the pointer value, which id_of() turns back; such a window must
    // never be dereferenced.
    static ControlWindow window_of(int id) { return reinterpret_cast<ControlWindow>(static_cast<std::intptr_t>(id)); }
    static int id_of(ControlWindow window) { return static_cast<int>(reinterpret_cast<std::intptr_t>(window)); }

private:
    // An edit box reports every change of its text.
    void report(int id) { handle_command(*this, id, window_of(id)); }

    // Leading blanks, then decimal digits to the end; anything else, or more than 32 bits,
    // reads as no number.
    static std::uint32_t read_unsigned(const std::string& text)
    {
        // An empty or all-blank text has no first character to find and reads as 0. Blanks are
        // skipped only at the front, so "70 " also reads as 0.
        std::size_t at = text.find_first_not_of(' ');
        if (at == std::string::npos)
            return 0;
        std::uint64_t value = 0;
        for (; at < text.size(); ++at) {
            if (text[at] < '0' || text[at] > '9')
                return 0;
            value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
            // Checked after each digit, so value is at most 4294967295 before the next
            // multiplication and the 64-bit sum cannot wrap, however long the text. "4294967295"
            // is accepted and "4294967296" gives 0.
            if (value > 0xFFFFFFFFu)
                return 0;
        }
        return static_cast<std::uint32_t>(value);
    }
};

// Appends one settings image record with the value's bytes in memory (little-endian) order.
template <typename Value>
void add_record(std::vector<unsigned char>& image, const char* key, Value value)
{
    // Emits the low byte first whatever the host's byte order: 8 becomes 08 00 00 00.
    auto put_u32 = [&image](std::size_t word) {
        for (int shift = 0; shift < 32; shift += 8)
            image.push_back(static_cast<unsigned char>(word >> shift));
    };
    // The length leaves out the terminating null, which is not written either. LevelLow with a
    // 32-bit value takes 4 + 8 + 4 + 4 = 20 bytes.
    put_u32(std::strlen(key));
    image.insert(image.end(), key, key + std::strlen(key));
    // The size comes from the deduced type, which is why callers write std::int32_t{10} for an
    // integer setting and 1.0 for a real one.
    put_u32(sizeof value);
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    image.insert(image.end(), bytes, bytes + sizeof value);
}

class Page : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        attach_recorder_once();
        // Cleared last, so stores made by the base class during set-up do not count as the page's.
        events.clear();
    }
    void TearDown() override
    {
        SettingsFixture::TearDown();
        events.clear();
    }

    // The page as it stands after opening, with the events of opening discarded.
    void open()
    {
        initialise_page(dialog);
        events.clear();
    }

    // The test framework builds a new fixture for each test, so every test starts with an
    // untouched dialog, while the settings and events are shared.
    FakeDialog dialog;
};

const int level_labels[] = {LEVEL_LOW_LABEL, LEVEL_MID_LABEL, LEVEL_HIGH_LABEL};
const int delay_labels[] = {DELAY_LOW_LABEL, DELAY_MID_LABEL, DELAY_HIGH_LABEL};
const int level_sliders[] = {LEVEL_LOW_SLIDER, LEVEL_MID_SLIDER, LEVEL_HIGH_SLIDER};

TEST_F(Page, OpeningWithDefaultsShowsEveryDefault)
{
    open();

    const std::map<int, std::string> boxes = {
        {NTAP_LOW_BOX, "901"},     {NTAP_MID_BOX, "701"},      {NTAP_HIGH_BOX, "301"},  {CROSS_LOW_BOX, "300"},
        {CROSS_MID_L_BOX, "300"}, {CROSS_MID_H_BOX, "2000"}, {CROSS_HIGH_BOX, "2000"}, {DELAY_LOW_BOX, "0"},
        {DELAY_MID_BOX, "0"},     {DELAY_HIGH_BOX, "0"},
    };
    for (const auto& [id, text] : boxes)
        EXPECT_EQ(dialog.texts[id], text) << "box " << id;
    for (int id : level_sliders) {
        EXPECT_EQ(dialog.sliders[id].low, 0) << "slider " << id;
        EXPECT_EQ(dialog.sliders[id].high, 40) << "slider " << id;
        EXPECT_EQ(dialog.sliders[id].position, 6) << "slider " << id;
    }
    for (int id : level_labels)
        EXPECT_EQ(dialog.texts[id], "-3.0dB") << "label " << id;
    for (int id : delay_labels)
        EXPECT_EQ(dialog.texts[id], "0.0mm") << "label " << id;
    EXPECT_EQ(dialog.checks[ADJUST_C_CHECK], 1);
    EXPECT_FALSE(dialog.enabled.at(CROSS_LOW_BOX));
    EXPECT_FALSE(dialog.enabled.at(CROSS_HIGH_BOX));
}

TEST_F(Page, OpeningWritesBoxesThenSlidersThenCheckBoxThenLabels)
{
    // Called directly because open() would throw away the events under test.
    initialise_page(dialog);

    const std::vector<std::string> labels = {"text 1005 -3.0dB", "text 1013 -3.0dB", "text 1006 -3.0dB",
                                             "text 1011 0.0mm",  "text 1014 0.0mm",  "text 1010 0.0mm"};
    std::vector<std::string> expected;
    // Every number written comes back as a store of the same value, since the box reports the
    // change.
    auto box = [&expected](int id, const char* key, const char* value) {
        expected.push_back("number " + std::to_string(id) + " " + value);
        expected.push_back(std::string("stored ") + key + " " + value);
    };
    auto append_labels = [&expected, &labels] { expected.insert(expected.end(), labels.begin(), labels.end()); };
    box(1001, "NtapLow", "901");
    box(1016, "NtapMid", "701");
    box(1017, "NtapHigh", "301");
    box(1002, "CrossLow", "300");
    box(1018, "CrossMidL", "300");
    box(1019, "CrossMidH", "2000");
    box(1020, "CrossHigh", "2000");
    box(1008, "DelayLow", "0");
    // Each delay box refreshes all six labels, not just its own, so the labels are written four
    // times in one opening.
    append_labels();
    box(1015, "DelayMid", "0");
    append_labels();
    box(1009, "DelayHigh", "0");
    append_labels();
    for (const char* slider : {"1003", "1012", "1004"}) {
        expected.push_back(std::string("range ") + slider + " 0 40");
        expected.push_back(std::string("position ") + slider + " 6");
    }
    expected.push_back("check 1021 1");
    expected.push_back("enable 1002 off");
    expected.push_back("enable 1020 off");
    append_labels();

    EXPECT_EQ(events, expected);
}

TEST_F(Page, OpeningLeavesTheGainsAsLoaded)
{
    std::vector<unsigned char> image;
    // The level and gain disagree on purpose: level 10 means -5 dB, while a gain of 1.0 means 0
    // dB. The label follows the level, and opening must not recompute the gain.
    add_record(image, "LevelLow", std::int32_t{10});
    add_record(image, "vLevelLow", 1.0);
    load_all_settings(image.data(), static_cast<std::uint32_t>(image.size()));

    open();
    EXPECT_EQ(vLevelLow.value.load(), 1.0);
    EXPECT_EQ(dialog.texts[LEVEL_LOW_LABEL], "-5.0dB");

    // The high slider already stands at 6, yet the event still replaces the low gain, with
    // 10^(-5/20), about 0.562.
    dialog.move_slider(LEVEL_HIGH_SLIDER, 6);
    EXPECT_EQ(vLevelLow.value.load(), level_to_gain(10));
    EXPECT_NEAR(vLevelLow.value.load(), std::pow(10.0L, -0.25L), 1e-15);
}

TEST_F(Page, CheckBoxStoresAdjustCAndGreysTheOuterCrossoverBoxes)
{
    open();

    dialog.click_check_box();
    EXPECT_EQ(AdjustC.value.load(), 0);
    EXPECT_TRUE(dialog.enabled.at(CROSS_LOW_BOX));
    EXPECT_TRUE(dialog.enabled.at(CROSS_HIGH_BOX));
    EXPECT_EQ(events.front(), "stored AdjustC 0");

    dialog.click_check_box();
    EXPECT_EQ(AdjustC.value.load(), 1);
    EXPECT_FALSE(dialog.enabled.at(CROSS_LOW_BOX));
    EXPECT_FALSE(dialog.enabled.at(CROSS_HIGH_BOX));
}

TEST_F(Page, OuterCrossoverBoxesAreGreyedForAnyAdjustCButZero)
{
    for (std::int32_t adjust : {0, 1, 2, -1}) {
        AdjustC.value.store(adjust);
        // A new dialog each round keeps the enabled states of the previous round from hiding a
        // missing call.
        FakeDialog page;
        initialise_page(page);
        EXPECT_EQ(page.enabled.at(CROSS_LOW_BOX), adjust == 0) << "AdjustC " << adjust;
        EXPECT_EQ(page.enabled.at(CROSS_HIGH_BOX), adjust == 0) << "AdjustC " << adjust;
    }
}

struct BoxCase {
    int id;
    IntSetting* setting;
};

TEST_F(Page, EachBoxStoresIntoItsOwnSettingOnly)
{
    const BoxCase boxes[] = {
        {NTAP_LOW_BOX, &NtapLow},     {NTAP_MID_BOX, &NtapMid},       {NTAP_HIGH_BOX, &NtapHigh},
        {CROSS_LOW_BOX, &CrossLow},   {CROSS_MID_L_BOX, &CrossMidL},  {CROSS_MID_H_BOX, &CrossMidH},
        {CROSS_HIGH_BOX, &CrossHigh}, {DELAY_LOW_BOX, &DelayLow},     {DELAY_MID_BOX, &DelayMid},
        {DELAY_HIGH_BOX, &DelayHigh},
    };
    open();
    for (const BoxCase& box : boxes) {
        // Taken afresh for each box, because the boxes handled earlier have already left 12345 in
        // their settings.
        std::map<const IntSetting*, std::int32_t> before;
        for (const BoxCase& other : boxes)
            before[other.setting] = other.setting->value.load();

        events.clear();
        dialog.replace_text(box.id, "12345");

        EXPECT_EQ(box.setting->value.load(), 12345) << "box " << box.id;
        // Only the first event is compared, since the delay boxes go on to write labels.
        EXPECT_EQ(events.front(), std::string("stored ") + box.setting->name() + " 12345");
        for (const BoxCase& other : boxes) {
            if (other.setting != box.setting) {
                EXPECT_EQ(other.setting->value.load(), before[other.setting])
                    << "box " << box.id << " changed " << other.setting->name();
            }
        }
    }
}

TEST_F(Page, DelayBoxesRefreshTheirLengthLabels)
{
    const std::pair<int, int> delays[] = {
        {DELAY_LOW_BOX, DELAY_LOW_LABEL}, {DELAY_MID_BOX, DELAY_MID_LABEL}, {DELAY_HIGH_BOX, DELAY_HIGH_LABEL}};
    for (const auto& [box, label] : delays) {
        open();
        dialog.replace_text(box, "");
        dialog.type(box, "10");
        // 10 × 7.789… = 77.89, rounded to one decimal.
        EXPECT_EQ(dialog.texts[label], "77.9mm") << "box " << box;
    }
    EXPECT_EQ(DelayLow.value.load(), 10);
}

TEST_F(Page, OtherBoxesLeaveTheLabelsAlone)
{
    open();
    dialog.replace_text(NTAP_LOW_BOX, "7");
    dialog.replace_text(CROSS_MID_H_BOX, "7");
    for (const std::string& event : events)
        EXPECT_EQ(event.rfind("text ", 0), std::string::npos) << event;
}

TEST_F(Page, TypingStoresEveryIntermediateNumber)
{
    open();
    dialog.replace_text(NTAP_LOW_BOX, "");
    // Emptying the box has already stored a 0, which is dropped here.
    events.clear();

    dialog.type(NTAP_LOW_BOX, "901");

    const std::vector<std::string> expected = {"stored NtapLow 9", "stored NtapLow 90", "stored NtapLow 901"};
    EXPECT_EQ(events, expected);
}

TEST_F(Page, BoxWithoutANumberStoresZero)
{
    open();
    dialog.replace_text(NTAP_LOW_BOX, "");
    EXPECT_EQ(NtapLow.value.load(), 0);
    // The digits before the "x" are not kept: the result is 0, not 70.
    dialog.replace_text(NTAP_MID_BOX, "70x");
    EXPECT_EQ(NtapMid.value.load(), 0);
}

TEST_F(Page, UnsignedReadingIsStoredBitForBit)
{
    // From 2147483648 upwards the stored value is the reading minus 2^32: 3000000000 - 4294967296
    // = -1294967296.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"2147483647", 2147483647},
        {"2147483648", INT32_MIN},
        {"3000000000", -1294967296},
        {"4294967295", -1},
    };
    open();
    for (const auto& [text, stored] : cases) {
        dialog.replace_text(CROSS_MID_L_BOX, text);
        EXPECT_EQ(CrossMidL.value.load(), stored) << text;
    }
}

TEST_F(Page, NegativeSettingOpensAsItsUnsignedReading)
{
    NtapHigh.value.store(-1);
    DelayMid.value.store(INT32_MIN);
    open();
    EXPECT_EQ(dialog.texts[NTAP_HIGH_BOX], "4294967295");
    EXPECT_EQ(dialog.texts[DELAY_MID_BOX], "2147483648");
    // Opening stores the box's number back, and the conversion through unsigned and back must
    // return the same negative value.
    EXPECT_EQ(NtapHigh.value.load(), -1);
    EXPECT_EQ(DelayMid.value.load(), INT32_MIN);
}

TEST_F(Page, SliderEventRewritesAllSixLevelSettings)
{
    open();

    dialog.move_slider(LEVEL_MID_SLIDER, 40);

    EXPECT_EQ(LevelMid.value.load(), 40);
    EXPECT_EQ(vLevelMid.value.load(), level_to_gain(40));
    EXPECT_NEAR(vLevelMid.value.load(), 0.1, 1e-16);
    EXPECT_EQ(dialog.texts[LEVEL_MID_LABEL], "-20.0dB");
    for (RealSetting* other : {&vLevelLow, &vLevelHigh}) {
        EXPECT_EQ(other->value.load(), level_to_gain(6)) << other->name();
        // Differing from default_gain shows that the gains of the unmoved sliders were recomputed
        // too.
        EXPECT_NE(other->value.load(), default_gain) << other->name();
        EXPECT_NEAR(other->value.load(), std::pow(10.0L, -0.15L), 1e-15) << other->name();
    }
    EXPECT_EQ(LevelLow.value.load(), 6);
    EXPECT_EQ(LevelHigh.value.load(), 6);
}

TEST_F(Page, SliderEventStoresLowMidHighEachPositionBeforeItsGain)
{
    open();
    // Positions are set directly, leaving no "position" events, and two sliders change before the
    // single scroll event.
    dialog.sliders[LEVEL_LOW_SLIDER].position = 0;
    dialog.sliders[LEVEL_HIGH_SLIDER].position = 20;

    handle_vertical_scroll(dialog);

    // Uses the recorder's own format so that the strings can match exactly.
    auto gain = [](std::int32_t position) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", level_to_gain(position));
        return std::string(text);
    };
    const std::vector<std::string> expected = {
        "stored LevelLow 0",  "stored vLevelLow " + gain(0),   "stored LevelMid 6", "stored vLevelMid " + gain(6),
        "stored LevelHigh 20", "stored vLevelHigh " + gain(20), "text 1005 -0.0dB",  "text 1013 -3.0dB",
        "text 1006 -10.0dB",  "text 1011 0.0mm",               "text 1014 0.0mm",   "text 1010 0.0mm",
    };
    EXPECT_EQ(events, expected);
}

TEST_F(Page, LevelOutsideTheSliderRangeShowsItsStoredValueUntilTheNextSliderEvent)
{
    std::vector<unsigned char> image;
    add_record(image, "LevelLow", std::int32_t{50});
    add_record(image, "LevelHigh", std::int32_t{-5});
    load_all_settings(image.data(), static_cast<std::uint32_t>(image.size()));

    open();
    EXPECT_EQ(dialog.sliders[LEVEL_LOW_SLIDER].position, 40);
    EXPECT_EQ(dialog.texts[LEVEL_LOW_LABEL], "-25.0dB");
    EXPECT_EQ(dialog.sliders[LEVEL_HIGH_SLIDER].position, 0);
    EXPECT_EQ(dialog.texts[LEVEL_HIGH_LABEL], "2.5dB");

    // The slider positions now replace the loaded levels, so 50 becomes 40 and -5 becomes 0,
    // although neither slider was moved.
    dialog.move_slider(LEVEL_MID_SLIDER, 6);
    EXPECT_EQ(LevelLow.value.load(), 40);
    EXPECT_EQ(LevelHigh.value.load(), 0);
    EXPECT_EQ(dialog.texts[LEVEL_LOW_LABEL], "-20.0dB");
}

TEST_F(Page, LabelsFormatLevelsAndDelays)
{
    // Position 0 gives 0 × -0.5 = -0.0, which printf shows with its sign.
    const std::pair<std::int32_t, const char*> levels[] = {
        {0, "-0.0dB"}, {1, "-0.5dB"}, {6, "-3.0dB"}, {40, "-20.0dB"}, {-5, "2.5dB"}, {INT32_MIN, "1073741824.0dB"}};
    // 44100 samples give exactly 343500 mm, so a slightly wrong factor would show here first.
    const std::pair<std::int32_t, const char*> delays[] = {
        {0, "0.0mm"}, {1, "7.8mm"}, {10, "77.9mm"}, {-10, "-77.9mm"}, {44100, "343500.0mm"}};
    for (const auto& [level, text] : levels) {
        LevelMid.value.store(level);
        refresh_labels(dialog);
        EXPECT_EQ(dialog.texts[LEVEL_MID_LABEL], text) << "level " << level;
    }
    for (const auto& [delay, text] : delays) {
        DelayHigh.value.store(delay);
        refresh_labels(dialog);
        EXPECT_EQ(dialog.texts[DELAY_HIGH_LABEL], text) << "delay " << delay;
    }
}

TEST_F(Page, MillimetreFactorIsSoundSpeedOverReferenceRate)
{
    EXPECT_EQ(millimetres_per_sample, 7.789115646258503);
}

TEST_F(Page, CommandsFromControlsWithoutASettingChangeNothing)
{
    open();
    // None of these ids is an edit box or the check box; 1007 is a gap among the ids the page
    // writes when it opens.
    for (int id : {LEVEL_LOW_SLIDER, LEVEL_MID_LABEL, DELAY_LOW_LABEL, 0, 0xFFFF, 1007})
        handle_command(dialog, id, FakeDialog::window_of(id));
    EXPECT_TRUE(events.empty());
}

}  // namespace
