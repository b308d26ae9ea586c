// The plug-in's state: the settings image the player and the command-line host use
// (settings/plugin_values.h), and how restored values meet the control ports.
//
// Saving writes what plays as the image the component writes. Restoring takes a whole image
// only (a damaged or foreign one changes nothing) and then plays its values exactly, also
// those the ports cannot carry (a gain that is no level step, an edge above the ports' range).
//
// Restored values and the ports. A host restores the port values too, and may do so before or
// after the state, so the ports are taken as the host left them at the first activate or run
// after the restore. From then on each setting keeps its restored value until a control that
// decides it moves away from the value it held then: the edges and the tie together (they are
// read together), each tap count, each delay, and each band's gain (its level, mute and
// polarity). A moved control's setting is read from the ports again, the others stay
// restored. A restore without the settings (a state from a host that kept none) hands every
// setting back to the ports.
//
// Threading: restore, clear and image on the host's instantiation thread, never during run
// (the state interface's rule); playing on the audio thread or at activation. Plain fields;
// nothing allocates.
#ifndef TESSIVANE_LV2_SETTINGS_STATE_H
#define TESSIVANE_LV2_SETTINGS_STATE_H

#include <array>
#include <cstddef>

#include "lv2/controls.h"
#include "settings/plugin_values.h"

namespace tessivane::lv2 {

class SettingsState {
public:
    // Takes a whole image; otherwise changes nothing and says why.
    ImageFault restore(const unsigned char* image, std::size_t size);
    // Every setting from the ports again.
    void clear();

    // What plays: `from_controls` (read_settings of `controls`), with the restored values of
    // the settings whose controls have not moved. A reference to `from_controls` or to a
    // member, valid until the next call.
    const LiveSettings& playing(const LiveSettings& from_controls, const float* const controls[control_count]);

    // The image of what plays with these controls.
    SettingsImageBytes image(const float* const controls[control_count]) const;

private:
    // The settings that hold a restored value or follow the ports together.
    enum Group : int {
        edges,
        taps_low,
        delay_low = taps_low + band_count,
        gain_low = delay_low + band_count,
        group_count = gain_low + band_count
    };
    // The group a control decides, or -1 for a control no setting is read from.
    static int group_of(std::uint32_t control);

    SettingValues restored_{};
    std::array<bool, group_count> held_{};  // the group plays restored_
    bool any_held_ = false;
    bool fresh_ = false;  // the ports have not been seen since the restore
    std::array<float, control_count> readings_{};
    LiveSettings playing_{};
};

}  // namespace tessivane::lv2

#endif
