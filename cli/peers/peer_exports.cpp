/*
 * Builds three configuration texts from one PeerCrossover: YAML for CamillaDSP, a BruteFIR
 * configuration and a PipeWire filter-chain drop-in. Each builder walks the bands in order and,
 * within a band, left before right, so output 2b + side means the same channel in all three. They
 * only append to strings and return them. A path that cannot be quoted throws, so a caller gets a
 * whole text or none. The quoting helpers differ because the formats do: YAML and PipeWire take
 * backslash escapes, BruteFIR takes none. brutefir_partition gives the partition length that
 * brutefir_config expects.
 */
#include "cli/peers/peer_exports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/common/tool_error.h"
#include "cli/peers/pipewire_setup.h"

namespace tessivane {

namespace {

// The order fixes the channel numbers: side 0 is left and side 1 is right wherever an index is
// computed as band times two plus side.
constexpr const char* sides[2] = {"left", "right"};
constexpr int side_count = 2;

// Round-trips a double: what the file says is the value planned.
std::string exact(double value)
{
    // 17 significant digits identify any IEEE double, so 0.1 is written 0.10000000000000001 and
    // reads back as the same value. The longest result, with sign and a three-digit exponent, is
    // 24 characters and fits the buffer.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void refuse_control_characters(const std::string& text, const std::string& what)
{
    // The cast matters where char is signed: the bytes of a UTF-8 letter such as é are then
    // negative and would compare below 0x20, so a path with accents would be refused.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw failure(what + " holds a control character; it cannot be written into the configuration");
}

// A YAML double-quoted scalar.
std::string yaml_string(const std::string& text, const std::string& what)
{
    refuse_control_characters(text, what);
    std::string out = "\"";
    for (const char c : text) {
        // Only these two characters are special inside YAML double quotes once control characters
        // are refused: a"b becomes a\"b, and a\b becomes a\\b.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A BruteFIR string: its parser ends a string at the next '"' and knows no escapes.
std::string brutefir_string(const std::string& text, const std::string& what)
{
    // A line break in a path would otherwise be written raw into the configuration. A backslash
    // passes unchanged, as this format gives it no meaning as an escape.
    refuse_control_characters(text, what);
    if (text.find('"') != std::string::npos)
        throw failure(what + " holds a '\"', which BruteFIR's configuration cannot hold");
    return "\"" + text + "\"";
}

// Band "low" with side 1 gives "low_right". BruteFIR's output list, its filters and their
// to_outputs all build the name here, which is what makes them refer to each other; side must be 0
// or 1.
std::string channel_name(const PeerBand& band, int side) { return band.name + "_" + sides[side]; }

}  // namespace

// The text follows the signal: devices, then the mixer that widens two channels to two per band,
// then the filter definitions, and last the pipeline that puts them in order. Mixer and filters
// are tied to the pipeline by name alone, so a name changed in one place must change in the other.
std::string camilladsp_config(const PeerCrossover& crossover)
{
    // Three bands give 6 outputs. The playback device and the mixer's out count both use this
    // number and must agree.
    const std::size_t outputs = crossover.bands.size() * side_count;
    std::string text;
    text += "# tessivaneF3 crossover for CamillaDSP, written by `tessivane settings export --camilladsp`.\n";
    text += "# At " + std::to_string(crossover.rate) + " Hz only. Stereo in, the bands out in the order";
    for (const PeerBand& band : crossover.bands)
        for (int side = 0; side < side_count; ++side)
            text += " " + channel_name(band, side);
    text += ";\n# every band " + std::to_string(crossover.latency) +
            " samples behind the input (the filters' common delay), plus its own delay.\n";
    text += "# Runs as it is on a pipe of raw 32-bit floats, e.g.\n";
    text += "#   sox in.flac -t f32 -c 2 -r " + std::to_string(crossover.rate) +
            " - | camilladsp THIS_FILE > bands.f32\n";
    text += "# or replace the devices with your capture and playback devices.\n";
    text += "title: \"tessivaneF3 crossover\"\n";
    text += "description: \"" + std::to_string(crossover.bands.size()) + " bands at " + std::to_string(crossover.rate) +
            " Hz, kernels of " + std::to_string(crossover.kernel_length) + " taps\"\n";
    text += "devices:\n";
    text += "  samplerate: " + std::to_string(crossover.rate) + "\n";
    text += "  chunksize: 1024\n";
    text += "  capture:\n";
    text += "    type: Stdin\n";
    text += "    channels: " + std::to_string(side_count) + "\n";
    text += "    format: F32_LE\n";
    // The samples still inside the filters when the input ends.
    std::uint32_t largest_delay = 0;
    for (const PeerBand& band : crossover.bands)
        largest_delay = std::max(largest_delay, band.delay);
    // Playback has to go on this long after the end of the input or the tail is cut: a kernel of
    // 4096 taps with band delays of 0, 12 and 30 samples needs 4126 more. The largest delay is
    // enough, since the bands run side by side.
    text += "    extra_samples: " + std::to_string(crossover.kernel_length + largest_delay) + "\n";
    text += "  playback:\n";
    text += "    type: Stdout\n";
    text += "    channels: " + std::to_string(outputs) + "\n";
    text += "    format: F32_LE\n";

    text += "mixers:\n";
    text += "  stereo_to_bands:\n";
    text += "    description: \"each band's pair gets the stereo input\"\n";
    text += "    channels:\n";
    text += "      in: " + std::to_string(side_count) + "\n";
    text += "      out: " + std::to_string(outputs) + "\n";
    text += "    mapping:\n";
    // Band b owns outputs 2b and 2b + 1, so the right side of band 1 is dest 3. The pipeline below
    // computes its channel pairs by the same rule.
    for (std::size_t b = 0; b < crossover.bands.size(); ++b)
        for (int side = 0; side < side_count; ++side) {
            text += "      - dest: " + std::to_string(b * side_count + side) + "\n";
            text += "        sources:\n";
            if (crossover.bands[b].mono) {
                // The mean of the two sides, to both of the band's channels.
                for (int source = 0; source < side_count; ++source) {
                    // Both sources are listed under each of the band's two dests, so left and
                    // right get the same signal: inputs of 1.0 and 0.0 give 0.5 on both.
                    text += "          - channel: " + std::to_string(source) + "\n";
                    text += "            gain: 0.5\n";
                    text += "            scale: linear\n";
                }
                // A mono band has its sources already; without this the side's own input would be
                // added to the mean at full level.
                continue;
            }
            // A stereo band passes its own side on at 0 dB, which is unit gain; the band's real
            // gain is applied later by its Gain filter.
            text += "          - channel: " + std::to_string(side) + "\n";
            text += "            gain: 0\n";
            text += "            scale: dB\n";
        }

    text += "filters:\n";
    // Each filter is defined once per band and used on both of its channels. The keys are made
    // from the band's name, so the names must differ between bands.
    for (const PeerBand& band : crossover.bands) {
        text += "  " + band.name + "_kernel:\n";
        text += "    type: Conv\n";
        text += "    parameters:\n";
        text += "      type: Wav\n";
        text += "      filename: " + yaml_string(band.kernel_path, "the kernel's path") + "\n";
        text += "      channel: 0\n";
        text += "  " + band.name + "_delay:\n";
        text += "    type: Delay\n";
        text += "    parameters:\n";
        text += "      delay: " + std::to_string(band.delay) + "\n";
        text += "      delay_unit: samples\n";
        text += "      subsample: false\n";
        text += "  " + band.name + "_gain:\n";
        text += "    type: Gain\n";
        text += "    parameters:\n";
        // A level in dB can hold neither a sign nor zero, so the gain is split over three fields.
        // A gain of -0.5 becomes about -6.02 dB with inverted true and mute false. A gain of 0
        // becomes 0 dB with mute true, which also keeps log10 from being asked for minus infinity.
        const double magnitude = std::fabs(band.gain);
        text += "      gain: " + (magnitude > 0.0 ? exact(20.0 * std::log10(magnitude)) : std::string("0")) + "\n";
        text += "      scale: dB\n";
        text += std::string("      inverted: ") + (band.gain < 0.0 ? "true" : "false") + "\n";
        text += std::string("      mute: ") + (band.gain == 0.0 ? "true" : "false") + "\n";
    }

    text += "pipeline:\n";
    // The mixer has to be the first step: the band filters below address channels that exist only
    // after it, such as 4 and 5 for the third band.
    text += "  - type: Mixer\n";
    text += "    name: stereo_to_bands\n";
    for (std::size_t b = 0; b < crossover.bands.size(); ++b) {
        const PeerBand& band = crossover.bands[b];
        text += "  - type: Filter\n";
        text += "    description: \"the " + band.name + " band\"\n";
        text += "    channels: [" + std::to_string(b * side_count) + ", " + std::to_string(b * side_count + 1) + "]\n";
        text += "    names:\n";
        text += "      - " + band.name + "_kernel\n";
        text += "      - " + band.name + "_delay\n";
        text += "      - " + band.name + "_gain\n";
    }
    return text;
}

// Doubles from 1 until the kernel fits or 1024 is reached: 300 taps give 512, 5000 give 1024, and
// 0 or 1 give 1. The result is thus a power of two from 1 to 1024, never zero, which the division
// in brutefir_config relies on.
std::uint32_t brutefir_partition(std::uint32_t kernel_length)
{
    std::uint32_t partition = 1;
    while (partition < kernel_length && partition < 1024)
        partition *= 2;
    return partition;
}

std::string brutefir_config(const PeerCrossover& crossover, const std::string& input, const std::string& output,
                            const std::string& wisdom, std::uint32_t partition)
{
    // Rounds up, so that the partitions cover the whole kernel: 5000 taps in partitions of 1024
    // give 6023 / 1024 = 5, where plain division would give 4 and drop the last 904 taps. The
    // partition must not be 0.
    const std::uint32_t partitions = (crossover.kernel_length + partition - 1) / partition;
    std::string text;
    text += "## tessivaneF3 crossover for BruteFIR, written by `tessivane settings export --brutefir`.\n";
    // The two paths stand here unquoted, in a comment line. A line break in one would end the
    // comment, but brutefir_string refuses such a path further down, before any text is returned.
    text += "## At " + std::to_string(crossover.rate) + " Hz only: reads " + input +
            " (stereo, raw 32-bit little-endian floats) and writes " + output + " (the bands in order";
    for (const PeerBand& band : crossover.bands)
        for (int side = 0; side < side_count; ++side)
            text += " " + channel_name(band, side);
    text += ");\n## every band " + std::to_string(crossover.latency) +
            " samples behind the input (the filters' common delay), plus its own delay.\n";
    text += "## Run: brutefir -nodefault THIS_FILE\n";
    text += "\n";
    text += "sampling_rate: " + std::to_string(crossover.rate) + ";\n";
    text += "filter_length: " + std::to_string(partition) + "," + std::to_string(partitions) + ";\n";
    text += "float_bits: 32;\n";
    text += "overflow_warnings: true;\n";
    text += "show_progress: false;\n";
    text += "max_dither_table_size: 0;\n";
    text += "allow_poll_mode: false;\n";
    text += "modules_path: \"/usr/lib/brutefir\";\n";
    text += "monitor_rate: false;\n";
    text += "powersave: false;\n";
    text += "lock_memory: false;\n";
    text += "sdf_length: -1;\n";
    text += "safety_limit: 0;\n";
    text += "convolver_config: " + brutefir_string(wisdom, "the wisdom file's path") + ";\n";
    text += "\n";
    for (const PeerBand& band : crossover.bands) {
        // One coefficient set per band, named after it; the filters of both sides refer to it by
        // that name.
        text += "coeff \"" + band.name + "\" {\n";
        text += "\tfilename: " + brutefir_string(band.kernel_path, "the kernel's path") + ";\n";
        text += "\tformat: \"FLOAT_LE\";\n";
        text += "\tattenuation: 0.0;\n";
        text += "\tblocks: -1;\n";
        text += "\tskip: 0;\n";
        text += "\tshared_mem: false;\n";
        text += "};\n";
    }
    text += "\n";
    // These two names are what the filters' from_inputs refer to, and channels 0 and 1 of the
    // interleaved file are assigned to them in that order.
    text += "input \"" + std::string(sides[0]) + "\", \"" + sides[1] + "\" {\n";
    text += "\tdevice: \"file\" { path: " + brutefir_string(input, "the input's path") + "; };\n";
    text += "\tsample: \"FLOAT_LE\";\n";
    text += "\tchannels: 2/0,1;\n";
    text += "\tdelay: 0,0;\n";
    text += "\tmaxdelay: -1;\n";
    text += "\tmute: false,false;\n";
    text += "};\n";
    text += "\n";
    // The four lists are filled in one loop so that entry n of each belongs to the same output.
    // Three bands with delays of 5, 0 and 7 samples give channels 0,1,2,3,4,5 and delays
    // 5,5,0,0,7,7.
    std::string names, channels, delays, mutes;
    int index = 0;
    for (const PeerBand& band : crossover.bands)
        for (int side = 0; side < side_count; ++side, ++index) {
            const char* comma = index == 0 ? "" : ",";
            names += std::string(index == 0 ? "" : ", ") + "\"" + channel_name(band, side) + "\"";
            channels += comma + std::to_string(index);
            delays += comma + std::to_string(band.delay);
            mutes += std::string(comma) + "false";
        }
    text += "output " + names + " {\n";
    text += "\tdevice: \"file\" { path: " + brutefir_string(output, "the output's path") + "; };\n";
    text += "\tsample: \"FLOAT_LE\";\n";
    // After the loop index is the number of outputs, so three bands write 6/0,1,2,3,4,5.
    text += "\tchannels: " + std::to_string(index) + "/" + channels + ";\n";
    text += "\tdelay: " + delays + ";\n";
    text += "\tmaxdelay: -1;\n";
    text += "\tmute: " + mutes + ";\n";
    text += "\tdither: false;\n";
    text += "};\n";
    for (const PeerBand& band : crossover.bands)
        for (int side = 0; side < side_count; ++side) {
            text += "\n";
            // One filter per band and side. For a stereo band with gain -0.5 the side's input is
            // taken at -0.5; for a mono band with that gain both inputs are taken at -0.25, which
            // is the mean times the gain.
            text += "filter \"" + channel_name(band, side) + "\" {\n";
            // The multiplier carries the gain as it is: its sign inverts, 0 silences. A mono
            // band's filter takes the mean of both sides.
            if (band.mono)
                text += "\tfrom_inputs: \"" + std::string(sides[0]) + "\"//" + exact(0.5 * band.gain) + ", \"" +
                        sides[1] + "\"//" + exact(0.5 * band.gain) + ";\n";
            else
                text += "\tfrom_inputs: \"" + std::string(sides[side]) + "\"//" + exact(band.gain) + ";\n";
            text += "\tto_outputs: \"" + channel_name(band, side) + "\";\n";
            text += "\tcoeff: \"" + band.name + "\";\n";
            text += "\tprocess: -1;\n";
            // The band's delay already stands in the output section; giving it here as well would
            // count it twice.
            text += "\tdelay: 0;\n";
            text += "\tcrossfade: false;\n";
            text += "};\n";
        }
    return text;
}

std::string pipewire_convolver_config(const PeerCrossover& crossover)
{
    // Nodes, links and outputs are separate sections of the graph but come from the same walk over
    // the bands, so each is gathered in a string of its own and put in place at the end.
    std::string nodes, links, outputs;
    // One graph input has to feed several convolvers. The copy node takes the input once, and its
    // Out port can then be linked to as many nodes as there are bands.
    for (int side = 0; side < side_count; ++side)
        nodes += std::string("          { type = builtin label = copy name = in_") + sides[side] + " }\n";
    for (const PeerBand& band : crossover.bands) {
        // A mono band's convolvers take the mean of both sides from a mixer of their own.
        const std::string mean = "mono_" + band.name;
        if (band.mono) {
            // The mixer's ports are numbered from 1, hence side + 1 in the links: in_left goes to
            // "In 1" and in_right to "In 2", each at 0.5.
            nodes += "          { type = builtin label = mixer name = " + mean +
                     " control = { \"Gain 1\" = 0.5 \"Gain 2\" = 0.5 } }\n";
            for (int side = 0; side < side_count; ++side)
                links += std::string("          { output = \"in_") + sides[side] + ":Out\" input = \"" + mean +
                         ":In " + std::to_string(side + 1) + "\" }\n";
        }
        for (int side = 0; side < side_count; ++side) {
            const std::string node = "conv_" + channel_name(band, side);
            nodes += "          { type = builtin label = convolver name = " + node + "\n";
            // The gain goes in with its sign, so a negative one inverts and 0 silences without
            // further nodes; the delay is in samples at the crossover's rate.
            nodes += "            config = { filename = " + spa_string(band.kernel_path, "the kernel's path") +
                     " gain = " + exact(band.gain) + " delay = " + std::to_string(band.delay) + " } }\n";
            // For a mono band both convolvers hang on the one mixer, so their outputs are equal;
            // otherwise each takes the copy node of its own side.
            const std::string source = band.mono ? mean + ":Out" : std::string("in_") + sides[side] + ":Out";
            links += "          { output = \"" + source + "\" input = \"" + node + ":In\" }\n";
            // The order of this list decides which playback channel a convolver gets: the first
            // entry plays on AUX0, the second on AUX1 and so on.
            outputs += " \"" + node + ":Out\"";
        }
    }
    std::string text;
    text += "# tessivaneF3 crossover as PipeWire's builtin convolver, written by `tessivane settings export "
            "--pipewire-convolver`.\n";
    text += "# At " + std::to_string(crossover.rate) + " Hz only (the kernels are at that rate); every band " +
            std::to_string(crossover.latency) + " samples behind the input (the filters' common delay),\n";
    text += "# plus its own delay. Put it in ~/.config/pipewire/pipewire.conf.d/ and restart PipeWire; send music to\n";
    text += "# the sink \"tessivaneF3 convolver\" and connect tessivane_convolver_out to the card.\n";
    text += "context.modules = [\n";
    text += "  { name = libpipewire-module-filter-chain\n";
    text += "    args = {\n";
    text += "      node.description = \"tessivaneF3 convolver\"\n";
    text += "      media.name = \"tessivaneF3 convolver\"\n";
    text += "      filter.graph = {\n";
    text += "        nodes = [\n" + nodes + "        ]\n";
    text += "        links = [\n" + links + "        ]\n";
    // These names are written out here but made from sides above; the two must stay the same.
    text += "        inputs = [ \"in_left:In\" \"in_right:In\" ]\n";
    text += "        outputs = [" + outputs + " ]\n";
    text += "      }\n";
    text += "      capture.props = {\n";
    text += "        node.name = tessivane_convolver\n";
    text += "        media.class = Audio/Sink\n";
    // The kernels hold samples at this one rate, so the sink and the stream below are both set to
    // it; at another rate the crossover frequencies would shift.
    text += "        audio.rate = " + std::to_string(crossover.rate) + "\n";
    text += "        audio.channels = 2\n";
    text += "        audio.position = [ FL FR ]\n";
    text += "      }\n";
    text += "      playback.props = {\n";
    text += "        node.name = tessivane_convolver_out\n";
    text += "        node.passive = true\n";
    text += "        audio.rate = " + std::to_string(crossover.rate) + "\n";
    text += "        audio.channels = " + std::to_string(crossover.bands.size() * side_count) + "\n";
    text += "        audio.position = [";
    // Plain numbered positions, AUX0 to AUX5 for three bands, since a band output is no speaker
    // place such as FL.
    for (std::size_t c = 0; c < crossover.bands.size() * side_count; ++c)
        text += " AUX" + std::to_string(c);
    text += " ]\n";
    // Keeps the channels as they are. Remixing to the card's layout would blend bands that are
    // meant for different drivers.
    text += "        stream.dont-remix = true\n";
    text += "      }\n";
    text += "    }\n";
    // A kernel PipeWire cannot read must not keep the daemon from starting.
    text += "    flags = [ nofail ]\n";
    text += "  }\n";
    text += "]\n";
    return text;
}

}  // namespace tessivane
