/*
 * Links the settings page's controls to the shared setting objects, reaching the controls only
 * through DialogOps. Opening the page copies settings into controls; later commands and scrolls
 * copy controls back into settings, notifying after each store. Labels and the enabled state of
 * boxes are then derived from the stored settings rather than from the controls, so a store has to
 * come before the refresh that depends on it.
 */
#include "component/page/page_logic.h"

#include <cstdio>

#include "component/settings.h"
#include "component/page/resource_ids.h"

namespace tessivane {

namespace {

struct BoxBinding {
    int id;
    IntSetting* setting;
};

// The edit boxes in the order the page writes them when it opens.
const BoxBinding edit_boxes[] = {
    {NTAP_LOW_BOX, &NtapLow},       {NTAP_MID_BOX, &NtapMid},         {NTAP_HIGH_BOX, &NtapHigh},
    {CROSS_LOW_BOX, &CrossLow},     {CROSS_MID_L_BOX, &CrossMidL},    {CROSS_MID_H_BOX, &CrossMidH},
    {CROSS_HIGH_BOX, &CrossHigh},   {DELAY_LOW_BOX, &DelayLow},       {DELAY_MID_BOX, &DelayMid},
    {DELAY_HIGH_BOX, &DelayHigh},
};

// One slider feeds two settings: the raw position, which the page restores and labels, and the
// gain derived from it, which the DSP reads for each stereo chunk.
struct SliderBinding {
    int id;
    IntSetting* position;
    RealSetting* gain;
};

// The sliders low, mid, high: the order of setting up and of storing.
const SliderBinding sliders[] = {
    {LEVEL_LOW_SLIDER, &LevelLow, &vLevelLow},
    {LEVEL_MID_SLIDER, &LevelMid, &vLevelMid},
    {LEVEL_HIGH_SLIDER, &LevelHigh, &vLevelHigh},
};

struct LabelBinding {
    int id;
    int schema_position;  // the setting, whose page label and factor the label shows
};

// The labels in the order they are written.
const LabelBinding labels[] = {
    {LEVEL_LOW_LABEL, schema_index(SettingRole::level, 0)},  {LEVEL_MID_LABEL, schema_index(SettingRole::level, 1)},
    {LEVEL_HIGH_LABEL, schema_index(SettingRole::level, 2)}, {DELAY_LOW_LABEL, schema_index(SettingRole::delay, 0)},
    {DELAY_MID_LABEL, schema_index(SettingRole::delay, 1)},  {DELAY_HIGH_LABEL, schema_index(SettingRole::delay, 2)},
};

bool is_delay_box(int id) { return id == DELAY_LOW_BOX || id == DELAY_MID_BOX || id == DELAY_HIGH_BOX; }

// The box's unsigned reading, kept bit for bit in the signed setting.
void store_box(DialogOps& dialog, const BoxBinding& box)
{
    // A stored -1 is shown as 4294967295 when the page opens, and reading that back gives -1
    // again.
    box.setting->value.store(static_cast<std::int32_t>(dialog.item_number(box.id)));
    box.setting->notify_changed();
}

}  // namespace

void initialise_page(DialogOps& dialog)
{
    for (const BoxBinding& box : edit_boxes)
        dialog.set_item_number(box.id, static_cast<std::uint32_t>(box.setting->value.load()));
    for (const SliderBinding& slider : sliders) {
        // All three sliders take their range from this one level entry.
        const SettingEntry& level = settings_schema[schema_index(SettingRole::level)];
        dialog.set_slider_range(slider.id, static_cast<std::int32_t>(level.lowest),
                                static_cast<std::int32_t>(level.highest));
        dialog.set_slider_position(slider.id, slider.position->value.load());
    }
    dialog.set_check(ADJUST_C_CHECK, AdjustC.value.load());
    update_crossover_box_state(dialog);
    refresh_labels(dialog);
}

void handle_command(DialogOps& dialog, int control_id, ControlWindow sender)
{
    if (control_id == ADJUST_C_CHECK) {
        AdjustC.value.store(dialog.check_state(sender));
        AdjustC.notify_changed();
        // Reads AdjustC, not the check box, so it must follow the store above.
        update_crossover_box_state(dialog);
        return;
    }
    for (const BoxBinding& box : edit_boxes) {
        if (box.id != control_id)
            continue;
        store_box(dialog, box);
        // Of the edit boxes, only the delays have a label computed from their value.
        if (is_delay_box(control_id))
            refresh_labels(dialog);
        return;
    }
}

void handle_vertical_scroll(DialogOps& dialog)
{
    // The call does not say which slider moved, so all three are read, stored and notified,
    // including those that stayed put.
    for (const SliderBinding& slider : sliders) {
        const std::int32_t position = dialog.slider_position(slider.id);
        slider.position->value.store(position);
        slider.position->notify_changed();
        slider.gain->value.store(level_to_gain(position));
        slider.gain->notify_changed();
    }
    refresh_labels(dialog);
}

void refresh_labels(DialogOps& dialog)
{
    // Wide enough for any 32-bit value times either factor.
    char text[48];
    for (const LabelBinding& label : labels) {
        const SettingEntry& entry = settings_schema[label.schema_position];
        const std::int32_t value = int_setting(label.schema_position)->value.load();
        const double shown = static_cast<double>(value) * entry.page_label_factor;
        // The schema's page_label serves as the printf format and must consume exactly one double.
        std::snprintf(text, sizeof text, entry.page_label, shown);
        dialog.set_item_text(label.id, text);
    }
}

void update_crossover_box_state(DialogOps& dialog)
{
    // Any nonzero AdjustC locks the two outer crossover boxes; the two mid boxes stay as they are.
    // Locking leaves the stored values untouched.
    const bool editable = AdjustC.value.load() == 0;
    dialog.enable_item(CROSS_LOW_BOX, editable);
    dialog.enable_item(CROSS_HIGH_BOX, editable);
}

}  // namespace tessivane
