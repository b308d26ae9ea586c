// The subcommands of `tessivane`, each with the options the command line gives it. Each run_
// function returns the exit code (0 done, 1 some failure already reported on standard error)
// or throws ToolError.
#ifndef TESSIVANE_TOOLS_COMMANDS_H
#define TESSIVANE_TOOLS_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/settings_store.h"

namespace tessivane {

// Options every subcommand takes.
struct CommonOptions {
    std::string module;  // empty: foo_tessivane.so beside the executable
    SettingsOptions settings;
    bool quiet = false;
    bool force = false;
};

struct ProcessOptions {
    std::vector<std::string> inputs;  // "-": standard input
    std::string output;          // one input: the output file ("-": standard output)
    std::string out_dir;         // or: the folder for every input's output
    std::string extension = "wav";
    std::string type;            // the output's type, whatever its name
    std::string format;          // empty: the input's, where the container holds it
    bool split = false;
    bool as_player = false;
    bool dither = true;          // TPDF dither for outputs of 16 bits or fewer
    bool keep_going = false;     // a failed file does not stop the batch
    std::uint32_t chunk = 4096;
    unsigned jobs = 1;
    // Raw PCM input: empty input_type, the input's header says its format.
    std::string input_type;
    std::uint32_t raw_rate = 0;
    std::uint32_t raw_channels = 0;
    std::string raw_encoding;
    unsigned raw_bits = 0;
    std::string raw_endian;
};
int run_process(const CommonOptions& common, const ProcessOptions& options);

struct ResponseOptions {
    std::uint32_t rate = 44100;
    std::string csv;
    std::string plot;
};
int run_response(const CommonOptions& common, const ResponseOptions& options);

struct KernelOptions {
    std::uint32_t rate = 44100;
    std::string out_dir;
    std::string format = "double";
};
int run_kernels(const CommonOptions& common, const KernelOptions& options);

int run_info(const CommonOptions& common);

struct SettingsShowOptions {
    std::uint32_t rate = 48000;
};
int run_settings_show(const CommonOptions& common, const SettingsShowOptions& options);
int run_settings_set(const CommonOptions& common, const std::vector<std::string>& assignments);
int run_settings_reset(const CommonOptions& common);

struct GenerateOptions {
    std::string output;
    std::uint32_t rate = 44100;
    double seconds = 6.0;
    std::string format;
};
int run_generate(const CommonOptions& common, const GenerateOptions& options);

// The module the options name, loaded.
std::string module_path(const CommonOptions& common);

}  // namespace tessivane

#endif
