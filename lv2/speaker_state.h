// The state of the two- and four-way plug-ins: the speaker's image (settings/speaker_image.h),
// taken only whole.
//
// Restored values meet the ports as the three-way plug-in's do (lv2/settings_state.h): each
// group (the edges with the tie; each band's taps; delay; gain from its level, mute and
// polarity; mono) keeps its restored value until a control that decides it moves.
//
// Threading: restore, clear and image on the host's instantiation thread, never during run;
// playing on the audio thread or at activation, which allocates nothing.
#ifndef TESSIVANE_LV2_SPEAKER_STATE_H
#define TESSIVANE_LV2_SPEAKER_STATE_H

#include <array>
#include <cstddef>
#include <vector>

#include "lv2/controls.h"
#include "settings/plugin_values.h"
#include "settings/speaker_image.h"
#include "settings/speaker_settings.h"

namespace tessivane::lv2 {

class SpeakerState {
public:
    explicit SpeakerState(const TopologyPorts& ports) : ports_(&ports) {}

    ImageFault restore(const unsigned char* image, std::size_t size);
    void clear();
    // What plays: the controls' speaker with the restored values of the groups whose controls
    // have not moved. Valid until the next call.
    const LiveSettings& playing(const LiveSettings& from_controls, const float* const* controls);
    // The image of what plays with these controls.
    std::vector<unsigned char> image(const float* const* controls) const;

private:
    enum Group : int {
        edges,
        taps_first,
        delay_first = taps_first + most_bands,
        gain_first = delay_first + most_bands,
        mono_first = gain_first + most_bands,
        group_count = mono_first + most_bands
    };
    int group_of(std::uint32_t control) const;
    // The controls' speaker with the held groups' restored values.
    SpeakerSettings held_speaker(const SpeakerSettings& from_controls) const;

    const TopologyPorts* ports_;
    SpeakerSettings restored_{};
    std::array<bool, group_count> held_{};
    bool any_held_ = false;
    bool fresh_ = false;
    std::array<float, most_controls> readings_{};
    LiveSettings playing_{};
};

}  // namespace tessivane::lv2

#endif
