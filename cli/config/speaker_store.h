// The speaker a run plays: its topology and every band's settings, wherever they are kept.
//
// Three ways are the component's own settings (the image load_run_settings gives), played
// through the component; two and four ways are played on the core.
#ifndef TESSIVANE_CLI_CONFIG_SPEAKER_STORE_H
#define TESSIVANE_CLI_CONFIG_SPEAKER_STORE_H

#include <cstdint>

#include "cli/config/store.h"
#include "cli/config/stored_image.h"
#include "settings/speaker_settings.h"

namespace tessivane {

struct RunSpeaker {
    SpeakerSettings speaker;  // what the run plays
    SettingsImage image;      // the component's image, all seventeen values in force
};

// The settings for this run, as load_run_settings loads them (the stored ones unless
// `defaults`, then the one-run assignments, BAND.taps=auto resolved at `rate`).
RunSpeaker load_run_speaker(const ComponentModule& module, const SettingsOptions& options, std::uint32_t rate,
                            bool say_notes = true);

// The component's seventeen values of an image that holds them all (as load_run_settings gives).
SettingValues image_values(const SettingsImage& image);

}  // namespace tessivane

#endif
