// What every subcommand of `tessivane` is given beside its own options: the module to load,
// where its settings come from, and how much it says.
#ifndef TESSIVANE_CLI_CONFIG_RUN_OPTIONS_H
#define TESSIVANE_CLI_CONFIG_RUN_OPTIONS_H

#include <cstdint>
#include <string>

#include "cli/config/store.h"

namespace tessivane {

// The rate every command assumes when --rate names none: that of a CD.
constexpr std::uint32_t default_rate = 44100;

// Options every subcommand takes.
struct CommonOptions {
    std::string module;  // empty: foo_tessivane.so beside the executable
    SettingsOptions settings;
    bool quiet = false;
    bool verbose = false;  // per-file details beyond the summary line (never with quiet)
    bool force = false;
};

// The module the options name, loaded.
std::string module_path(const CommonOptions& common);

// Where a run's settings come from: the stored file, or the component's defaults (asked for,
// or because nothing is stored yet), as the command line names them.
std::string settings_source(const SettingsOptions& settings);

// For --verbose: the module and the settings a run uses, in one line ending in a newline.
std::string run_sources(const CommonOptions& common);

}  // namespace tessivane

#endif
