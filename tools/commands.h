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

// `name` in `folder`, with one slash between them however the folder was written ("out",
// "out/", "out//"; "/" is the root).
inline std::string path_in(const std::string& folder, const std::string& name)
{
    std::size_t end = folder.size();
    while (end > 1 && folder[end - 1] == '/')
        --end;
    const std::string base = folder.substr(0, end);
    return base == "/" ? base + name : base + "/" + name;
}

struct ProcessOptions {
    std::vector<std::string> inputs;  // "-": standard input
    std::string output;          // one input: the output file ("-": standard output)
    std::string out_dir;         // or: the folder for every input's output
    std::string extension;       // -d's output type; empty: each input's where it holds the output, else wav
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

// --chunk: samples per chunk handed to the component, 1 to 1048576 (2^20, the largest chunk
// the core is measured with). Throws a usage ToolError for anything else, a number too large
// for any type included.
constexpr std::uint32_t max_chunk = std::uint32_t(1) << 20;
std::uint32_t parse_chunk_option(const std::string& text);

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
    std::string out_dir;      // the folder the bundle is made in; empty: ~/.lv2
};
int run_settings_export(const CommonOptions& common, const ExportOptions& options);

struct GenerateOptions {
    std::string output;
    std::uint32_t rate = default_rate;
    double seconds = 6.0;
    std::string format;
};
int run_generate(const CommonOptions& common, const GenerateOptions& options);

// The module the options name, loaded.
std::string module_path(const CommonOptions& common);

// For --verbose: the module and the settings a run uses, in one line ending in a newline.
std::string run_sources(const CommonOptions& common);

}  // namespace tessivane

#endif
