// What the preferences page does, apart from any window system: which control feeds which
// setting, the gain formula, the label texts and the greying of the two outer crossover
// boxes. The page keeps no state of its own; it reads the settings when it opens and stores
// every change the moment a control reports it. Nothing is validated.
//
// Threading: the user-interface thread that owns the dialog. Settings are stored whole, one
// at a time, while the playback thread may read them.
#ifndef TESSIVANE_PAGE_PAGE_LOGIC_H
#define TESSIVANE_PAGE_PAGE_LOGIC_H

#include <cstdint>

#include "settings/page_units.h"

namespace tessivane {

// A control's window as the window system passes it with a notification; opaque here.
using ControlWindow = void*;

// The dialog operations the page uses, addressed by control id (ui/resource_ids.h).
class DialogOps {
public:
    // Writes an edit box as unsigned decimal text. On Win32 the box reports the change at
    // once, so the page's command handling runs again before this returns.
    virtual void set_item_number(int id, std::uint32_t value) = 0;
    // Reads an edit box as an unsigned decimal number; 0 when the text holds none.
    virtual std::uint32_t item_number(int id) = 0;
    // Replaces a label's text (UTF-8).
    virtual void set_item_text(int id, const char* text) = 0;
    // Enables a control, or greys it.
    virtual void enable_item(int id, bool enabled) = 0;
    // Sets a slider's range without redrawing it.
    virtual void set_slider_range(int id, std::int32_t low, std::int32_t high) = 0;
    // Moves a slider's thumb and redraws; the slider clamps the position to its range.
    virtual void set_slider_position(int id, std::int32_t position) = 0;
    virtual std::int32_t slider_position(int id) = 0;
    // Sets the check box's state: 1 ticked, 0 not.
    virtual void set_check(int id, std::int32_t state) = 0;
    // The check state of the control that sent a notification: 1 ticked, 0 not.
    virtual std::int32_t check_state(ControlWindow control) = 0;

protected:
    ~DialogOps() = default;
};

// The dialog opens: writes the ten edit boxes, sets up the three sliders, the check box and
// the greying, then the labels.
void initialise_page(DialogOps& dialog);

// A control reported something (any notification code): stores the control's current value
// into its setting. `sender` is the reporting control's window; ids without a setting are
// ignored.
void handle_command(DialogOps& dialog, int control_id, ControlWindow sender);

// Any of the sliders moved: rewrites all six level settings from the three sliders, then the
// labels.
void handle_vertical_scroll(DialogOps& dialog);

// Writes the three decibel labels ("%1.1fdB") and the three length labels ("%1.1fmm") from the
// settings, levels first.
void refresh_labels(DialogOps& dialog);

// Boxes 1002 and 1020 are editable only while AdjustC is 0; otherwise they follow the mid
// edges and are greyed.
void update_crossover_box_state(DialogOps& dialog);

}  // namespace tessivane

#endif
