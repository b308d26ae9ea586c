// An LV2 preset bundle of the tessivaneF3 plug-in (or, for a speaker of two or four ways, of
// tessivaneF2 or tessivaneF4), as text: the folder's name, manifest.ttl
// and the preset's own file, for settings the command-line host plays.
//
// The preset (a pset:Preset that lv2:appliesTo the plug-in) sets every control a setting
// decides (settings/plugin_values.h) and carries the settings image as the plug-in's state
// (state:state, the image as xsd:base64Binary, which lilv hands the plug-in as an atom:Chunk),
// so that a host that restores state plays the settings exactly, and one that sets only the
// ports plays them as nearly as the ports can say.
//
// The name is the user's text: it is written only inside a Turtle string, escaped, and the
// folder and file names are made from it by keeping ASCII letters, digits, '-' and '_' and
// turning every run of anything else into one '_', so no name reaches outside the folder it
// is made in or needs escaping in a URI.
//
// Plain values and functions; no state, any thread.
#ifndef TESSIVANE_TOOLS_LV2_PRESET_H
#define TESSIVANE_TOOLS_LV2_PRESET_H

#include <string>

#include "settings/plugin_values.h"
#include "settings/speaker_settings.h"

namespace tessivane {

// Throws a usage ToolError for a name no host can show: empty, longer than max_preset_name
// bytes, or not UTF-8.
constexpr std::size_t max_preset_name = 1000;
void check_preset_name(const std::string& name);

// The name's safe part: at most 64 characters of [A-Za-z0-9_-], "preset" when nothing is left.
std::string preset_slug(const std::string& name);

// "TITLE-SLUG.preset.lv2": tessivaneF3, tessivaneF2 or tessivaneF4.
std::string preset_bundle_name(const std::string& name, const char* title = "tessivaneF3");

// The name as a Turtle string literal, quotes included.
std::string turtle_string(const std::string& text);

std::string base64(const unsigned char* bytes, std::size_t size);

struct PresetBundle {
    std::string folder;         // preset_bundle_name
    std::string preset_file;    // "SLUG.ttl"
    std::string manifest;       // manifest.ttl's text
    std::string preset;         // the preset file's text
};
PresetBundle preset_bundle(const std::string& name, const SettingValues& values);
// The same for a speaker of two or four ways, of the tessivaneF2 or tessivaneF4 plug-in: its
// ports (settings/speaker_image.h's speaker_ports) and its records as the state.
PresetBundle speaker_preset_bundle(const std::string& name, const SpeakerSettings& speaker);

}  // namespace tessivane

#endif
