// The subcommands of `tessivane`, each with the options the command line gives it. Each run_
// function returns the exit code (0 done, 1 some failure already reported on standard error)
// or throws ToolError.
#ifndef TESSIVANE_CLI_COMMANDS_COMMANDS_H
#define TESSIVANE_CLI_COMMANDS_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/config/run_options.h"
#include "cli/pipeline/process_options.h"

namespace tessivane {

int run_process(const CommonOptions& common, const ProcessOptions& options);

struct ResponseOptions {
    std::uint32_t rate = default_rate;
    std::string csv;
    std::string plot;
};
int run_response(const CommonOptions& common, const ResponseOptions& options);

struct KernelOptions {
    std::uint32_t rate = default_rate;
    std::string out_dir;
    std::string format = "double";
};
int run_kernels(const CommonOptions& common, const KernelOptions& options);

int run_info(const CommonOptions& common);

struct SettingsShowOptions {
    std::uint32_t rate = default_rate;
};
int run_settings_show(const CommonOptions& common, const SettingsShowOptions& options);
int run_settings_set(const CommonOptions& common, const std::vector<std::string>& assignments);
int run_settings_reset(const CommonOptions& common);

struct ExportOptions {
    std::string preset_name;  // as hosts show it
    bool preset_given = false;  // --lv2-preset was given (perhaps empty)
    std::string out_dir;      // the folder the bundle is made in; empty: ~/.lv2
    // Or another convolver's configuration file at `rate`, its kernels beside it
    // (cli/commands/peer_export_command.cpp).
    std::uint32_t rate = default_rate;
    std::string camilladsp;
    std::string brutefir;
    std::vector<std::string> brutefir_io;  // BruteFIR's input and output files
    std::string pipewire_convolver;
};
int run_settings_export(const CommonOptions& common, const ExportOptions& options);
int run_peer_export(const CommonOptions& common, const ExportOptions& options);

struct GenerateOptions {
    static constexpr double max_seconds = 3600.0;  // an hour: a test signal, not a library
    std::string output;
    std::uint32_t rate = default_rate;
    double seconds = 6.0;
    std::string format;
};
int run_generate(const CommonOptions& common, const GenerateOptions& options);

}  // namespace tessivane

#endif
