// A speaker of two or four ways as the plug-ins' state and presets carry it: records in the
// settings' record format (settings/settings_format.h: name length, name, data length, data,
// little-endian), one per setting, named as the command line names them
// (settings/speaker_keys.h): "ways", "adjust", each edge ("crossover.sub",
// "crossover.low-low", …) and per band BAND.taps, BAND.delay, BAND.level and BAND.mono as
// integers and BAND.gain as a double. An image is read only whole: every record of the
// topology once, no other, each value within what a host stores (settings/stored_ranges.h, by
// the three-way setting of the same kind; ways its own count; mono 0 or 1).
//
// And the port values of the two- and four-way plug-ins (ports/topology_ports.h) that say a
// speaker, for a preset: every control a setting decides, the levels as the nearest step where
// a gain is none.
//
// Plain functions; any thread but an audio thread (they allocate).
#ifndef TESSIVANE_SETTINGS_SPEAKER_IMAGE_H
#define TESSIVANE_SETTINGS_SPEAKER_IMAGE_H

#include <cstddef>
#include <string>
#include <vector>

#include "settings/plugin_values.h"
#include "settings/speaker_settings.h"

namespace tessivane {

// One record of a speaker: its name, whether it is a double, the range it is read through (the
// stored range of `entry`, the setting of the same kind; `entry` null for `ways`, which holds
// its own count, and for a mono switch, 0 or 1) and where its value lives.
struct SpeakerField {
    std::string name;
    bool real;
    double lowest, highest;
    const SettingEntry* entry;
    int band;  // -1 for the speaker's own: ways, adjust, an edge
    enum What { ways, adjust, edge, taps, delay, level, gain, mono } what;
    int edge_index;
};
// Every record of a `ways`-way speaker, in the image's order: ways, adjust, the edges lowest
// first, then per band taps, delay, level, gain and mono (none for a count outside 2 … 4).
std::vector<SpeakerField> speaker_fields(int ways);
double field_value(const SpeakerSettings& speaker, const SpeakerField& field);
void set_field_value(SpeakerSettings& speaker, const SpeakerField& field, double value);

// The speaker's image (its `ways` bands).
std::vector<unsigned char> speaker_image(const SpeakerSettings& speaker);
// Reads an image of a `ways`-way speaker; fills `speaker` only when the answer is none.
ImageFault read_speaker_image(const unsigned char* image, std::size_t size, int ways, SpeakerSettings& speaker);

struct SpeakerPorts {
    std::vector<PortValue> ports;  // in the plug-in's port order
    bool exact = true;             // false: some band's gain has no exact port value
};
// The ports of the two- or four-way plug-in for `speaker` (ways 2 or 4; none otherwise).
SpeakerPorts speaker_ports(const SpeakerSettings& speaker);

}  // namespace tessivane

#endif
