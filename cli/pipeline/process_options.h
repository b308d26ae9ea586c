// What `tessivane process` is asked to do: its inputs, outputs and formats.
#ifndef TESSIVANE_CLI_PIPELINE_PROCESS_OPTIONS_H
#define TESSIVANE_CLI_PIPELINE_PROCESS_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tessivane {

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
// --chunk: samples per chunk handed to the component, 1 to 1048576 (2^20, the largest chunk
// the core is measured with). Throws a usage ToolError for anything else, a number too large
// for any type included.
constexpr std::uint32_t max_chunk = std::uint32_t(1) << 20;
std::uint32_t parse_chunk_option(const std::string& text);

}  // namespace tessivane

#endif
