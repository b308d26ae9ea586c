// `tessivane settings export --lv2-preset NAME`: the settings a run would use, written as a
// preset bundle of the LV2 plug-in of their topology (cli/commands/lv2_preset.h): tessivaneF3
// for three ways, tessivaneF2 or tessivaneF4 for two or four.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "cli/commands/commands.h"
#include "cli/commands/lv2_preset.h"
#include "cli/common/atomic_file.h"
#include "cli/common/paths.h"
#include "cli/common/tool_error.h"
#include "cli/config/crossover_values.h"
#include "cli/config/speaker_store.h"
#include "ports/topology_ports.h"
#include "settings/speaker_image.h"
#include "cli/host/component_module.h"

namespace tessivane {

namespace {

// The folder LV2 hosts look in for a user's bundles.
std::string user_lv2_folder()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        throw usage_error("settings export: HOME is not set, so there is no ~/.lv2; name a folder with -o DIR");
    return path_in(home, ".lv2");
}

void write_file(const std::string& path, const std::string& text)
{
    AtomicFile file(path, Existing::replace);
    file.write_all(text.data(), text.size());
    file.commit();
}

// Writes the bundle into `parent` unless it is there already; whether it was.
bool write_bundle(const CommonOptions& common, const std::string& parent, const PresetBundle& bundle,
                  std::string& folder)
{
    folder = path_in(parent, bundle.folder);
    const std::string manifest_path = path_in(folder, "manifest.ttl");
    const std::string preset_path = path_in(folder, bundle.preset_file);
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
        throw failure(folder + ": exists and is not a folder; the preset is not written");
    const auto manifest_now = file_text(manifest_path);
    const auto preset_now = file_text(preset_path);
    const bool same = manifest_now == bundle.manifest && preset_now == bundle.preset;
    if (!same && (manifest_now || preset_now) && !common.force)
        throw failure(folder + ": holds another preset; give --force to replace it, or another name");
    if (!same) {
        make_folder(folder);
        // The manifest last: it is what hosts look for.
        write_file(preset_path, bundle.preset);
        write_file(manifest_path, bundle.manifest);
    }
    return same;
}

}  // namespace

int run_settings_export(const CommonOptions& common, const ExportOptions& options)
{
    if (!options.camilladsp.empty() || !options.brutefir.empty() || !options.pipewire_convolver.empty() ||
        !options.brutefir_io.empty())
        return run_peer_export(common, options);
    if (!options.preset_given)
        throw usage_error("settings export: name the preset with --lv2-preset NAME, or the file to write with "
                          "--camilladsp FILE, --brutefir FILE or --pipewire-convolver FILE");
    check_preset_name(options.preset_name);
    const std::string parent = options.out_dir.empty() ? user_lv2_folder() : options.out_dir;
    ComponentModule module(module_path(common));
    // The topology of the settings decides the plug-in; BAND.taps=auto is settled at the rate
    // the counts are entered for, and scales with the rate as a count does.
    const RunSpeaker run = load_run_speaker(module, common.settings, reference_rate);
    if (run.speaker.ways != band_count) {
        const lv2::TopologyPorts& plugin = *lv2::topology_ports(run.speaker.ways);
        std::string folder;
        const bool same = write_bundle(common, parent, speaker_preset_bundle(options.preset_name, run.speaker), folder);
        if (!speaker_ports(run.speaker).exact && !common.quiet)
            std::fprintf(stderr,
                         "tessivane: note: a band gain is no level step: the preset's level controls give the "
                         "nearest 0.5 dB step, its state the gain exactly (hosts that restore the plug-in's state: "
                         "jalv, Carla, Ardour)\n");
        if (!common.quiet)
            std::printf("%s: LV2 preset \"%s\" of %s%s\n", folder.c_str(), options.preset_name.c_str(), plugin.uri,
                        same ? " (already there, unchanged)" : "");
        return 0;
    }
    const SettingsImage& image = run.image;
    const Bytes bytes = image.bytes();
    SettingValues values{};
    const ImageFault fault = read_settings_image(bytes.data(), bytes.size(), values);
    if (fault != ImageFault::none)
        throw failure(std::string("settings export: the component's settings image is not whole: ") +
                      image_fault_text(fault));

    std::string folder;
    const bool same = write_bundle(common, parent, preset_bundle(options.preset_name, values), folder);

    // Only the bands whose gain no level control gives are named.
    const CrossoverSettings settings = read_crossover_settings(image);
    std::string gains;
    for (int band = 0; band < band_count; ++band) {
        if (is_level_step(settings.gains[band], band))
            continue;
        char text[64];
        std::snprintf(text, sizeof text, "%s%s %.9g", gains.empty() ? "" : ", ", band_names[band], settings.gains[band]);
        gains += text;
    }
    if (!gains.empty() && !common.quiet)
        std::fprintf(stderr,
                     "tessivane: note: a band gain (%s) is no level step: the preset's level controls give the "
                     "nearest 0.5 dB step, its state the gain exactly (hosts that restore the plug-in's state: "
                     "jalv, Carla, Ardour)\n",
                     gains.c_str());
    if (!common.quiet)
        std::printf("%s: LV2 preset \"%s\" of %s%s\n", folder.c_str(), options.preset_name.c_str(), lv2::plugin_uri,
                    same ? " (already there, unchanged)" : "");
    return 0;
}

}  // namespace tessivane
