// The preferences page's logic under arbitrary sequences of its three messages (WM_INITDIALOG,
// WM_COMMAND with any control id and any sender, WM_VSCROLL), mixed with what a user does to
// the controls in between (typing any number, dragging a slider anywhere, clicking the check
// box) and with settings changed behind the page's back (a loaded image can hold anything).
//
// The fake dialog behaves like Win32 where the page relies on it: writing an edit box makes
// the box report the change at once, sliders clamp their position to their range, a check
// state is read through the sender's window (0 from any other window). It refuses any
// operation on a control that the operation does not belong to.
//
// After each message the settings and the controls are checked against what the message
// must do, and nothing else may have changed.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/setting_values.h"
#include "component/settings.h"
#include "component/page/page_logic.h"
#include "component/page/resource_ids.h"

using namespace tessivane;

// Plays a random sequence of dialog messages, user edits and outside setting changes against the
// page's handlers, and aborts at the first result that differs from a small model. The fuzzer's
// entry point resets the process-wide settings and lets a Session draw steps; each step either
// sends one message or silently alters a control or setting. FakeDialog stands in for the window
// and calls the command handler again from inside a box write. Around each message the settings
// and DialogState are copied beforehand, the permitted changes are applied to the copies, and the
// copies are compared with what is there afterwards.
const char tessivane::fuzzer_name[] = "page logic fuzzer";

namespace {

struct BoxSetting {
    int id;
    IntSetting* setting;
};

// This pairing is the expectation itself: a command from a box has to change the setting beside it
// here and no other, so a new edit box needs a row or the fake refuses access to it.
const BoxSetting boxes[] = {
    {NTAP_LOW_BOX, &NtapLow},     {NTAP_MID_BOX, &NtapMid},       {NTAP_HIGH_BOX, &NtapHigh},
    {CROSS_LOW_BOX, &CrossLow},   {CROSS_MID_L_BOX, &CrossMidL},  {CROSS_MID_H_BOX, &CrossMidH},
    {CROSS_HIGH_BOX, &CrossHigh}, {DELAY_LOW_BOX, &DelayLow},     {DELAY_MID_BOX, &DelayMid},
    {DELAY_HIGH_BOX, &DelayHigh},
};

struct SliderSetting {
    int id;
    IntSetting* position;
    RealSetting* gain;
};

const SliderSetting sliders[] = {
    {LEVEL_LOW_SLIDER, &LevelLow, &vLevelLow},
    {LEVEL_MID_SLIDER, &LevelMid, &vLevelMid},
    {LEVEL_HIGH_SLIDER, &LevelHigh, &vLevelHigh},
};

// The label text is predicted as setting times factor, then unit with no space between: level 3
// gives "-1.5dB".
struct LabelSetting {
    int id;
    IntSetting* setting;
    double factor;
    const char* unit;
};

// 343.5 m/s over 44100 samples per second, in millimetres; -0.5 dB per slider step.
const LabelSetting labels[] = {
    {LEVEL_LOW_LABEL, &LevelLow, -0.5, "dB"},
    {LEVEL_MID_LABEL, &LevelMid, -0.5, "dB"},
    {LEVEL_HIGH_LABEL, &LevelHigh, -0.5, "dB"},
    {DELAY_LOW_LABEL, &DelayLow, 343500.0 / 44100.0, "mm"},
    {DELAY_MID_LABEL, &DelayMid, 343500.0 / 44100.0, "mm"},
    {DELAY_HIGH_LABEL, &DelayHigh, 343500.0 / 44100.0, "mm"},
};

// Every id the dialog holds, for drawing senders and command ids.
const int dialog_ids[] = {NTAP_LOW_BOX,     CROSS_LOW_BOX,     LEVEL_LOW_SLIDER, LEVEL_HIGH_SLIDER,
                          LEVEL_LOW_LABEL,  LEVEL_HIGH_LABEL,  DELAY_LOW_BOX,    DELAY_HIGH_BOX,
                          DELAY_HIGH_LABEL, DELAY_LOW_LABEL,   LEVEL_MID_SLIDER, LEVEL_MID_LABEL,
                          DELAY_MID_LABEL,  DELAY_MID_BOX,     NTAP_MID_BOX,     NTAP_HIGH_BOX,
                          CROSS_MID_L_BOX,  CROSS_MID_H_BOX,   CROSS_HIGH_BOX,   ADJUST_C_CHECK,
                          UNADDRESSED_CONTROL};

// Works for all three tables because each row type has an `id` member.
template <typename Table>
bool in_table(const Table& table, int id)
{
    return std::any_of(std::begin(table), std::end(table), [id](const auto& entry) { return entry.id == id; });
}

// Gives each control a distinct, non-null handle that is only compared, never dereferenced.
// Command senders are built with the same function, which is how check_state recognises the check
// box.
ControlWindow window_of(int id) { return reinterpret_cast<ControlWindow>(static_cast<std::uintptr_t>(0x10000 + id)); }

struct Slider {
    std::int32_t low = 0;  // a trackbar's own range until told otherwise
    std::int32_t high = 100;
    std::int32_t position = 0;
};

// Everything the page can alter in the dialog, held by value so that a plain copy serves as the
// snapshot from before a message.
struct DialogState {
    std::map<int, std::uint32_t> numbers;
    std::map<int, std::string> texts;
    std::map<int, bool> enabled;
    std::map<int, Slider> sliders;
    std::int32_t check = 0;

    bool operator==(const DialogState& other) const
    {
        // Slider has no equality of its own, so that map is compared field by field; passing both
        // end iterators makes maps of different sizes unequal instead of reading past the shorter
        // one.
        return numbers == other.numbers && texts == other.texts && enabled == other.enabled &&
               check == other.check &&
               std::equal(sliders.begin(), sliders.end(), other.sliders.begin(), other.sliders.end(),
                          [](const auto& a, const auto& b) {
                              return a.first == b.first && a.second.low == b.second.low &&
                                     a.second.high == b.second.high && a.second.position == b.second.position;
                          });
    }
};

class FakeDialog final : public DialogOps {
public:
    DialogState state;

    // Boxes, sliders and the two greyable boxes get entries up front, since the checks read them
    // with `at`, which throws on a missing key. Label texts start absent, so a label the page
    // failed to write is noticed.
    FakeDialog()
    {
        for (const BoxSetting& box : boxes)
            state.numbers[box.id] = 0;
        for (const SliderSetting& slider : sliders)
            state.sliders[slider.id] = Slider();
        state.enabled[CROSS_LOW_BOX] = state.enabled[CROSS_HIGH_BOX] = true;
    }

    void set_item_number(int id, std::uint32_t value) override
    {
        require(in_table(boxes, id), "a number was written to a control that is no edit box");
        // A nested report arrives with depth_ at 1, so a handler that answers a change by writing
        // a box stops here rather than recursing without end.
        require(depth_ == 0, "a box's change report wrote a box again");
        // Stored before the report goes out, because the nested handler reads the box back through
        // item_number and would otherwise store the old number.
        state.numbers[id] = value;
        // Win32 sends the box's change notification before SetDlgItemInt returns.
        ++depth_;
        handle_command(*this, id, window_of(id));
        --depth_;
        // Compared as unsigned, so a setting of -1 matches the written 0xFFFFFFFF.
        require(static_cast<std::uint32_t>(setting_of_box(id).value.load()) == value,
                "a box's change report did not store the number written");
    }
    std::uint32_t item_number(int id) override
    {
        require(in_table(boxes, id), "a number was read from a control that is no edit box");
        return state.numbers[id];
    }
    void set_item_text(int id, const char* text) override
    {
        require(in_table(labels, id), "a text was written to a control that is no value label");
        require(text != nullptr, "a label was given no text");
        state.texts[id] = text;
    }
    void enable_item(int id, bool enabled) override
    {
        require(id == CROSS_LOW_BOX || id == CROSS_HIGH_BOX, "a control other than 1002 and 1020 was greyed");
        state.enabled[id] = enabled;
    }
    void set_slider_range(int id, std::int32_t low, std::int32_t high) override
    {
        require(in_table(sliders, id), "a range was set on a control that is no slider");
        Slider& slider = state.sliders[id];
        slider.low = low;
        slider.high = high;
        // A narrower range pulls the position along: 100 becomes 40 when the range turns into 0 to
        // 40. The upper limit is at least `low` because std::clamp is undefined for reversed
        // limits.
        slider.position = std::clamp(slider.position, low, std::max(low, high));
    }
    void set_slider_position(int id, std::int32_t position) override
    {
        require(in_table(sliders, id), "a position was set on a control that is no slider");
        Slider& slider = state.sliders[id];
        slider.position = std::clamp(position, slider.low, std::max(slider.low, slider.high));
    }
    std::int32_t slider_position(int id) override
    {
        require(in_table(sliders, id), "a position was read from a control that is no slider");
        return state.sliders[id].position;
    }
    void set_check(int id, std::int32_t check) override
    {
        require(id == ADJUST_C_CHECK, "a check state was set on a control that is no check box");
        state.check = check;
    }
    std::int32_t check_state(ControlWindow control) override
    {
        // A command carrying the check box's id but another sender therefore reads 0, even while
        // the box is ticked.
        return control == window_of(ADJUST_C_CHECK) ? state.check : 0;
    }

    static IntSetting& setting_of_box(int id)
    {
        for (const BoxSetting& box : boxes)
            if (box.id == id)
                return *box.setting;
        // fail does not return, so no value is needed after it.
        fail("no such box");
    }

private:
    int depth_ = 0;
};

// Each label must read as printf's one-decimal rendering of its setting times its factor,
// followed by the unit.
void check_labels(const DialogState& state)
{
    // All the labels are checked against the current settings, whichever control prompted the
    // message. Since a setting may have changed elsewhere meanwhile, a handler that refreshes
    // labels has to rewrite the whole set.
    for (const LabelSetting& label : labels) {
        const auto found = state.texts.find(label.id);
        require(found != state.texts.end(), "a value label was not written");
        const char* text = found->second.c_str();
        char* end = nullptr;
        const double shown = std::strtod(text, &end);
        require(end != text && std::strcmp(end, label.unit) == 0, "a label is not a number and its unit");
        const double exact = static_cast<double>(label.setting->value.load()) * label.factor;
        // Half of the last decimal shown, plus a relative allowance for rounding in large
        // products. A delay of 100 gives 778.91..., shown as "778.9mm", which is about 0.012 off.
        require(std::fabs(shown - exact) <= 0.05 + 1e-12 * std::fabs(exact), "a label shows another value");
        const char* point = std::strchr(text, '.');
        // `end` is just past the digits, so a distance of 2 from the point means the point and one
        // digit.
        require(point != nullptr && end - point == 2, "a label does not show exactly one decimal");
    }
}

void check_crossover_greying(const DialogState& state)
{
    const bool editable = AdjustC.value.load() == 0;
    require(state.enabled.at(CROSS_LOW_BOX) == editable && state.enabled.at(CROSS_HIGH_BOX) == editable,
            "boxes 1002 and 1020 are not editable exactly while AdjustC is 0");
}

// Finds the setting by address; the index is also its place in SettingValues::ints.
int int_index(const IntSetting* setting)
{
    for (int i = 0; i < int_setting_count; ++i)
        if (int_settings[i] == setting)
            return i;
    fail("no such setting");
}

int real_index(const RealSetting* setting)
{
    for (int i = 0; i < real_setting_count; ++i)
        if (real_settings[i] == setting)
            return i;
    fail("no such setting");
}

// One dialog lives through the whole input, so messages can arrive before the page was ever
// initialised, or after it was initialised several times.
class Session {
public:
    explicit Session(FuzzedDataProvider& data) : data_(data) {}

    void step()
    {
        switch (data_.ConsumeIntegralInRange(0, 11)) {
        case 0:
            initialise();
            break;
        case 1:
        case 2:
        case 3: {
            // Drawn in its own statement because C++ leaves the evaluation order of arguments
            // open; this way the id always takes its bytes before the sender.
            const int id = draw_command_id();
            command(id, draw_sender());
            break;
        }
        case 4:
            vertical_scroll();
            break;
        case 5:
        case 6:
            type_into_box();
            break;
        case 7:
            drag_slider();
            break;
        case 8:
            // Only the state flips; the matching command is a separate step that may come late or
            // not at all. Any non-zero state, such as 7 from a loaded setting, becomes 0.
            dialog_.state.check = dialog_.state.check == 0 ? 1 : 0;
            break;
        default:
            change_setting_elsewhere();
            break;
        }
    }

private:
    void initialise()
    {
        const SettingValues before = current_setting_values();
        initialise_page(dialog_);
        // Filling the boxes sends change reports that store settings, so this holds only if each
        // box gets exactly its own setting's bits.
        require(current_setting_values() == before, "opening the page changed a setting");
        const DialogState& state = dialog_.state;
        for (const BoxSetting& box : boxes)
            require(state.numbers.at(box.id) == static_cast<std::uint32_t>(box.setting->value.load()),
                    "a box does not show its setting");
        for (const SliderSetting& slider : sliders) {
            const Slider& shown = state.sliders.at(slider.id);
            require(shown.low == 0 && shown.high == 40, "a slider's range is not 0 to 40");
            // The slider shows the clamped level while the setting stays as it was: a level of 41
            // puts the slider at 40, yet its label must read "-20.5dB".
            require(shown.position == std::clamp(slider.position->value.load(), 0, 40),
                    "a slider does not show its level");
        }
        require(state.check == AdjustC.value.load(), "the check box does not show AdjustC");
        check_crossover_greying(state);
        check_labels(state);
    }

    void command(int id, ControlWindow sender)
    {
        const SettingValues before_settings = current_setting_values();
        const DialogState before_dialog = dialog_.state;
        handle_command(dialog_, id, sender);
        // Starts from "nothing changes"; an id that matches neither branch below must leave
        // settings and dialog alone.
        SettingValues expected = before_settings;
        DialogState expected_dialog = before_dialog;
        if (in_table(boxes, id)) {
            IntSetting& setting = FakeDialog::setting_of_box(id);
            expected.ints[int_index(&setting)] = dialog_.state.numbers.at(id);
            if (id == DELAY_LOW_BOX || id == DELAY_MID_BOX || id == DELAY_HIGH_BOX) {
                check_labels(dialog_.state);
                // The new texts have just been verified, so they are adopted and the final
                // comparison covers the remaining state. For the other boxes the old texts stay
                // expected, even if stale.
                expected_dialog.texts = dialog_.state.texts;
            }
        } else if (id == ADJUST_C_CHECK) {
            expected.ints[int_index(&AdjustC)] = static_cast<std::uint32_t>(dialog_.check_state(sender));
            check_crossover_greying(dialog_.state);
            expected_dialog.enabled = dialog_.state.enabled;
        }
        require(current_setting_values() == expected, "a command stored other settings than its control's");
        require(dialog_.state == expected_dialog, "a command changed controls it has no business with");
    }

    void vertical_scroll()
    {
        const SettingValues before = current_setting_values();
        const DialogState before_dialog = dialog_.state;
        handle_vertical_scroll(dialog_);
        SettingValues expected = before;
        // A scroll message names no slider here, so all three levels and gains must be taken over,
        // including those that did not move.
        for (const SliderSetting& slider : sliders) {
            const std::int32_t position = dialog_.state.sliders.at(slider.id).position;
            require(slider.position->value.load() == position, "a level was not taken from its slider");
            const double gain = slider.gain->value.load();
            // Half a decibel per step is 10^(-position/40): position 0 gives 1, position 40 gives
            // 0.1, or -20 dB. The tolerance allows a few units in a double's last place.
            const long double exact = std::pow(10.0L, static_cast<long double>(position) / -40.0L);
            require(std::fabs(static_cast<long double>(gain) - exact) <= 1e-15L * exact,
                    "a gain does not match its slider's level");
            expected.ints[int_index(slider.position)] = static_cast<std::uint32_t>(position);
            // Having passed the tolerance check, the gain's own bits become the expected ones, so
            // the comparison below can be exact.
            expected.reals[real_index(slider.gain)] = double_bits(gain);
        }
        require(current_setting_values() == expected, "a slider event stored more than the six levels");
        check_labels(dialog_.state);
        DialogState expected_dialog = before_dialog;
        expected_dialog.texts = dialog_.state.texts;
        require(dialog_.state == expected_dialog, "a slider event changed controls other than the labels");
    }

    // Writes the state directly, bypassing set_item_number, so no change report is sent; box and
    // setting disagree until a command for that box or a new initialisation.
    void type_into_box()
    {
        const int id = data_.PickValueInArray(boxes).id;
        dialog_.state.numbers[id] = draw_number();
    }

    void drag_slider()
    {
        Slider& slider = dialog_.state.sliders[data_.PickValueInArray(sliders).id];
        slider.position = std::clamp(data_.ConsumeIntegral<std::int32_t>(), slider.low, std::max(slider.low, slider.high));
    }

    void change_setting_elsewhere()
    {
        // One draw spans both tables: indices from int_setting_count upwards select a real setting
        // after subtraction. Reals take any 64-bit pattern, NaN and infinities included.
        const int which = data_.ConsumeIntegralInRange(0, int_setting_count + real_setting_count - 1);
        if (which < int_setting_count)
            int_settings[which]->value.store(static_cast<std::int32_t>(draw_number()));
        else
            real_settings[which - int_setting_count]->value.store(bits_double(data_.ConsumeIntegral<std::uint64_t>()));
    }

    std::uint32_t draw_number()
    {
        // 40 and 41 straddle the sliders' upper end; 0x7FFFFFFF and 0x80000000 straddle the sign
        // change when stored as a 32-bit signed setting.
        static const std::uint32_t specials[] = {0, 1, 40, 41, 44100, 65535, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
        switch (data_.ConsumeIntegralInRange(0, 2)) {
        case 0:
            return data_.PickValueInArray(specials);
        case 1:
            return data_.ConsumeIntegralInRange<std::uint32_t>(0, 100);
        default:
            return data_.ConsumeIntegral<std::uint32_t>();
        }
    }

    // One draw in eight is an arbitrary integer, to reach ids the dialog does not hold; the rest
    // come from the table.
    int draw_command_id()
    {
        if (data_.ConsumeIntegralInRange(0, 7) == 0)
            return data_.ConsumeIntegral<int>();
        return data_.PickValueInArray(dialog_ids);
    }

    // Drawn independently of the command id, so sender and id often disagree.
    ControlWindow draw_sender()
    {
        switch (data_.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return nullptr;
        case 1:
            return reinterpret_cast<ControlWindow>(static_cast<std::uintptr_t>(data_.ConsumeIntegral<std::uint32_t>()));
        default:
            return window_of(data_.PickValueInArray(dialog_ids));
        }
    }

    FuzzedDataProvider& data_;
    FakeDialog dialog_;
};

}  // namespace

// libFuzzer calls this once before the first input, so default_setting_values is first called
// while no input has altered a setting.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    default_setting_values();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    // The settings are globals that outlive an input; without this reset a failure could depend on
    // the inputs run before it.
    store_setting_values(default_setting_values());
    FuzzedDataProvider data(bytes, size);
    Session session(data);
    // An exhausted provider returns the lowest value of a range, so without the byte check the
    // remaining steps would all be initialisations.
    for (int step = 0; step < 256 && data.remaining_bytes() > 0; ++step)
        session.step();
    store_setting_values(default_setting_values());
    return 0;
}
