/*
 * Installs, removes, shows and changes the crossover that PipeWire runs as a filter-chain node.
 * Setup and remove work on the drop-in file, while show and set work on the running node, read
 * through pw-dump and changed through pw-cli. Settings become port values on the way out, and
 * running controls become settings again on the way in. Three ways goes through SettingValues and
 * the settings image, the other topologies through SpeakerSettings, so most commands branch on
 * band_count. Unsuitable settings are refused before anything is written or sent.
 */
#include "cli/commands/live_command.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cli/common/atomic_file.h"
#include "cli/common/child_process.h"
#include "cli/common/paths.h"
#include "cli/common/text_format.h"
#include "cli/common/tool_error.h"
#include "cli/config/assignments.h"
#include "cli/config/crossover_values.h"
#include "cli/config/speaker_store.h"
#include "cli/host/component_module.h"
#include "cli/peers/pipewire_setup.h"
#include "dsp/band_design.h"
#include "ports/topology_ports.h"
#include "settings/speaker_image.h"
#include "settings/speaker_keys.h"

namespace tessivane {

namespace {

// The plug-ins' controls beyond the settings, and their outputs, by port symbol (the same in
// each of the three; the meters are the topology's, meter_<band>).
constexpr const char* trim_symbols[stereo_channels] = {"trim_left", "trim_right"};
constexpr char enabled_symbol[] = "enabled";
constexpr char status_symbol[] = "status";

// A way count without a table of its own falls back to the three-way ports, so callers get a
// reference and need no null check.
const lv2::TopologyPorts& plugin_of(int ways)
{
    const lv2::TopologyPorts* plugin = lv2::topology_ports(ways);
    return plugin != nullptr ? *plugin : lv2::three_way_ports;
}

// Copies the three-way ports into a vector, so that both kinds of speaker reach live_config_text
// and send_controls as the same type.
std::vector<PortValue> port_list(const PluginPorts& ports)
{
    return std::vector<PortValue>(ports.ports.begin(), ports.ports.end());
}

// The controls that play a speaker: the component's settings through the three-way plug-in's
// table, the two- and four-way speakers through their own.
std::vector<PortValue> speaker_controls(const SpeakerSettings& speaker)
{
    if (speaker.ways == band_count)
        return port_list(plugin_ports(three_way_values(speaker)));
    return speaker_ports(speaker).ports;
}

// Runs pw-dump and parses its JSON; each call is a fresh snapshot, so callers that wait for a
// change must call it again. `command` only prefixes the error messages.
JsonValue pipewire_dump(const char* command)
{
    // Colour codes in the output would break the JSON parse.
    const ProgramResult result = run_program({"pw-dump", "--no-colors"});
    if (!result.started)
        throw failure(std::string(command) + ": pw-dump is not installed (Debian: apt-get install pipewire-bin)");
    if (result.status != 0 || result.timed_out) {
        std::string said = result.errors;
        // Trailing newlines and blanks are cut so that pw-dump's words close the message cleanly;
        // if nothing is left, the "said" part is dropped.
        while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
            said.pop_back();
        throw failure(std::string(command) + ": cannot read PipeWire's objects (is PipeWire running for this user?)" +
                      (said.empty() ? std::string() : ": pw-dump said: " + said));
    }
    return parse_json(result.output, std::string(command) + ": pw-dump's output");
}

// Finds the crossover in the dump or throws with advice. The drop-in file decides which advice: if
// tessivane's own file is there, the cause is a missing restart or a plug-in PipeWire did not
// find; if it is absent, unreadable or foreign, setup has to come first.
RunningChain require_chain(const char* command, const JsonValue& dump)
{
    const std::optional<RunningChain> chain = running_chain(dump);
    if (chain)
        return *chain;
    const std::string path = path_in(live_config_folder(), live_file_name);
    const std::optional<std::string> ours = file_text(path);
    if (ours && is_live_config(*ours))
        throw failure(std::string(command) + ": PipeWire runs no crossover (no node " + live_sink_name + "), though " +
                      path + " is there: restart PipeWire; if it still does not come, PipeWire did not find the "
                      "plug-in (its log says so: journalctl --user -u pipewire), so start it with LV2_PATH naming "
                      "the folder of tessivane.lv2");
    throw failure(std::string(command) + ": PipeWire runs no crossover (no node " + live_sink_name +
                  "): install it with 'tessivane live setup --card NAME' and restart PipeWire");
}

// Unpacks an image into plain values by way of its bytes. A fault throws, so callers don't go on
// with half-read values.
SettingValues values_of(const SettingsImage& image, const char* command)
{
    const Bytes bytes = image.bytes();
    SettingValues values{};
    const ImageFault fault = read_settings_image(bytes.data(), bytes.size(), values);
    if (fault != ImageFault::none)
        throw failure(std::string(command) + ": the settings image is not whole: " + image_fault_text(fault));
    return values;
}

// The way back from values_of: the values are written as image bytes and parsed again, so controls
// read from a running node pass the same parse check as any other image.
SettingsImage image_of(const SettingValues& values)
{
    const SettingsImageBytes bytes = settings_image(values);
    std::string damage;
    const std::optional<SettingsImage> image = SettingsImage::parse(Bytes(bytes.begin(), bytes.end()), damage);
    if (!image)
        throw failure("live: the running controls make no settings image: " + damage);
    return *image;
}

// Gives one indented line per sink, for example "  card (My card): 2 channels [FL FR]"; the
// bracketed positions are names --channels accepts.
std::string sink_line(const AudioSink& sink)
{
    std::string positions;
    for (const std::string& position : sink.positions)
        positions += (positions.empty() ? "" : " ") + position;
    return "  " + sink.name + (sink.description.empty() ? "" : " (" + sink.description + ")") + ": " +
           std::to_string(sink.positions.size()) + " channels [" + positions + "]";
}

// Whether the plug-in's bundle lies where a PipeWire started without LV2_PATH looks.
bool bundle_in_standard_place()
{
    std::vector<std::string> folders = {"/usr/lib/lv2", "/usr/local/lib/lv2"};
    // An unset or empty HOME leaves only the two system folders to search.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        folders.push_back(path_in(home, ".lv2"));
    // The manifest is looked for rather than the folder, so an empty tessivane.lv2 folder does not
    // count as installed.
    for (const std::string& folder : folders)
        if (path_exists(path_in(path_in(folder, "tessivane.lv2"), "manifest.ttl")))
            return true;
    return false;
}

// Nine significant digits are enough to bring any float back exactly, which send_controls relies
// on when it compares the value it reads back with the one it sent.
std::string number_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Sets the controls of `ports` that differ from the running ones, in one pw-cli call;
// returns the changes as "symbol old -> new" lines.
std::vector<std::string> send_controls(const char* command, const RunningChain& chain,
                                       const std::vector<PortValue>& ports)
{
    std::string params;
    std::vector<std::string> changes;
    for (const PortValue& port : ports) {
        const std::optional<double> now = chain_control(chain, port.symbol);
        // The running value is narrowed to float first. 0.1f goes out as 0.100000001, which as a
        // double is not the float's exact value, so without the cast the control would look
        // changed each time. A control the chain does not list counts as different and shows "?"
        // as its old value.
        if (now && static_cast<float>(*now) == port.value)
            continue;
        // Builds name and value pairs for the Props params list. The name carries the graph node's
        // name and a colon before the port symbol, and spa_string makes it fit for the text handed
        // to pw-cli.
        params += " " + spa_string(std::string(live_graph_node) + ":" + port.symbol, "a control") + " " +
                  number_text(port.value);
        changes.push_back(std::string(port.symbol) + " " + (now ? number_text(*now) : "?") + " -> " +
                          number_text(port.value));
    }
    // With no difference pw-cli is not called, and the empty list tells callers that the crossover
    // already plays this.
    if (changes.empty())
        return changes;
    const ProgramResult result =
        run_program({"pw-cli", "set-param", std::to_string(chain.id), "Props", "{ params = [" + params + " ] }"});
    if (!result.started)
        throw failure(std::string(command) + ": pw-cli is not installed (Debian: apt-get install pipewire-bin)");
    // pw-cli exits 0 even when PipeWire refuses, so the running controls are read back.
    std::string missing;
    // Up to 20 reads with 100 ms between them give PipeWire about two seconds, plus the time
    // pw-dump takes, to show the new values.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::optional<RunningChain> now = running_chain(pipewire_dump(command));
        // The list starts afresh on each attempt, so the final error names only the controls that
        // still differ at the last read.
        missing.clear();
        // All ports are checked, not just the ones sent, so success means that the whole wanted
        // set is playing. If the node has vanished meanwhile, every control counts as missing.
        for (const PortValue& port : ports) {
            const std::optional<double> value = now ? chain_control(*now, port.symbol) : std::nullopt;
            if (!value || static_cast<float>(*value) != port.value)
                missing += std::string(missing.empty() ? "" : ", ") + port.symbol;
        }
        if (missing.empty())
            return changes;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw failure(std::string(command) + ": PipeWire did not take the controls (" + missing + ")" +
                  (result.output.empty() && result.errors.empty() ? std::string() : ": " + result.output + result.errors));
}

void print_uncarried(const std::vector<std::string>& bands)
{
    for (const std::string& band : bands)
        std::fprintf(stderr, "  %s\n", band.c_str());
}

// The bands whose gain the controls cannot carry, named with the nearest level.
std::vector<std::string> uncarried_of(const SpeakerSettings& speaker)
{
    // The three-way gains are judged through the plug-in's SettingValues, the others from the
    // speaker itself, the same split as in speaker_controls.
    return speaker.ways == band_count ? uncarried_gains(three_way_values(speaker)) : uncarried_speaker_gains(speaker);
}

// The bands whose gain changed from `before` to `after` and cannot be carried.
std::vector<std::string> changed_uncarried(const SpeakerSettings& before, const SpeakerSettings& after)
{
    // Lets a change to one band pass although another band, which the change leaves alone, has a
    // gain the controls cannot carry.
    std::vector<std::string> out;
    const std::vector<std::string> all = uncarried_of(after);
    for (const std::string& line : all)
        for (int band = 0; band < after.ways; ++band) {
            // Each line is matched to its band by the name it starts with. The colon belongs to
            // the comparison, so a band name that begins another one cannot match the longer name.
            const std::string name = std::string(band_name(after.ways, band)) + ":";
            if (line.compare(0, name.size(), name) == 0 && before.band(band).gain != after.band(band).gain)
                out.push_back(line);
        }
    return out;
}

// The three-way plug-in has no mono switch: a speaker that sums a band to mono is refused.
void refuse_three_way_mono(const char* command, const SpeakerSettings& speaker)
{
    if (speaker.ways != band_count)
        return;
    // The first band with mono on ends the search, and the message names its key as it is typed on
    // the command line.
    for (int band = 0; band < band_count; ++band)
        if (speaker.band(band).mono)
            throw failure(std::string(command) + ": " + band_key(band_count, band, BandKey::mono,
                                                                 SettingNames::command_line) +
                          " is on, but the three-way plug-in tessivaneF3 has no mono switch (its ports are the "
                          "player's settings); set it off, or use ways=4 with sub.mono=on for one subwoofer");
}

std::string meter_bar(double db)
{
    // −60 … 0 dBFS over 30 characters, '!' past 0 dBFS.
    const int width = 30;
    // Maps the level to 0 … 30 marks and clamps both ends: −30 dB gives 15, −15 dB gives 22.5,
    // rounded to 23, and +6 dB gives 30 with the '!' after it. A NaN level gives an empty bar,
    // because fmax returns its other operand. The result is 31 characters wide in each case, which
    // keeps the watch line from jumping.
    const int filled = static_cast<int>(std::lround(std::fmin(std::fmax((db + 60.0) / 60.0, 0.0), 1.0) * width));
    return std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(width - filled), '.') +
           (db > 0.0 ? "!" : " ");
}

}  // namespace

int run_live_setup(const CommonOptions& common, const LiveSetupOptions& options)
{
    // The settings first: a damaged store or a bad -s says so before PipeWire is asked.
    ComponentModule module(module_path(common));
    const RunSpeaker run = load_run_speaker(module, common.settings, reference_rate);
    const int ways = run.speaker.ways;
    // Refused here as well as in `live set`, because a mono switch has no port to go to and would
    // be lost from the drop-in.
    refuse_three_way_mono("live setup", run.speaker);

    const JsonValue dump = pipewire_dump("live setup");
    const std::vector<AudioSink> sinks = audio_sinks(dump);
    // Without a card this is a plain listing that ends with 0 and writes nothing. The settings are
    // loaded before it because the number of channels needed depends on the ways.
    if (options.card.empty()) {
        std::printf("The sinks PipeWire offers (name it with --card NAME; the crossover needs %zu channels):\n",
                    live_output_ports(ways).size());
        for (const AudioSink& sink : sinks)
            std::printf("%s\n", sink_line(sink).c_str());
        if (sinks.empty())
            std::printf("  none\n");
        return 0;
    }
    // Points into `sinks`, so that vector must stay unchanged until the last use of `card` in the
    // closing messages.
    const AudioSink* card = nullptr;
    for (const AudioSink& sink : sinks)
        if (sink.name == options.card)
            card = &sink;
    if (card == nullptr) {
        std::string names;
        for (const AudioSink& sink : sinks)
            names += "\n" + sink_line(sink);
        throw failure("live setup: PipeWire offers no sink named '" + options.card + "'; its sinks:" +
                      (names.empty() ? std::string(" none") : names));
    }
    // One index into card->positions for each output port, in port order; the summary further down
    // pairs the two lists by index.
    const std::vector<int> channels = choose_card_channels(*card, options.channels, ways);

    // Three ways: the component's seventeen values exactly as they were loaded.
    const std::vector<PortValue> ports = ways == band_count
                                             ? port_list(plugin_ports(values_of(run.image, "live setup")))
                                             : speaker_controls(run.speaker);
    const std::vector<std::string> uncarried =
        ways == band_count ? uncarried_gains(values_of(run.image, "live setup")) : uncarried_speaker_gains(run.speaker);
    // Writing such gains would silently play something else, so they stop the setup unless
    // --nearest accepts the nearest level. With it, the same bands are named in a note after the
    // write.
    if (!uncarried.empty() && !options.nearest) {
        std::fprintf(stderr, "tessivane: live setup: PipeWire's filter-chain sets the plug-in's controls only, not its "
                             "state, and these gains are no level the controls play:\n");
        print_uncarried(uncarried);
        throw failure("live setup: nothing written; set those levels, or give --nearest to play the nearest levels");
    }
    // The full text is built before the file system is touched, so an error in building it leaves
    // the old drop-in in place.
    const std::string text = live_config_text(ports, *card, channels, ways);

    const std::string folder = live_config_folder();
    const std::string path = path_in(folder, live_file_name);
    struct stat status {};
    // lstat looks at the path itself and does not follow a link. A folder, pipe or device is
    // refused, while a regular file or a symbolic link goes on to the content checks.
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
        throw failure(path + ": exists and is no file; nothing written");
    const std::optional<std::string> now = file_text(path);
    // file_text gives nothing both for an absent and for an unreadable file; path_exists tells
    // them apart, so a file whose owner cannot be determined is not overwritten, even with
    // --force.
    if (path_exists(path) && !now)
        throw failure(path + ": exists but cannot be read; nothing written");
    // A drop-in tessivane wrote is replaced without asking. Only a foreign file needs --force.
    if (now && !is_live_config(*now) && !common.force)
        throw failure(path + ": exists and was not written by tessivane; nothing written (give --force to replace it)");
    // An identical file is left untouched, and the later messages use this to say "unchanged" and
    // to leave out the restart hint.
    const bool same = now && *now == text;
    if (!same) {
        // The folder may be absent at a first setup, so it is made before the file is opened in
        // it. Existing::replace is allowed at this point because the checks above have already
        // turned away foreign files.
        make_folder(folder);
        AtomicFile file(path, Existing::replace);
        file.write_all(text.data(), text.size());
        file.commit();
    }
    if (!uncarried.empty() && !common.quiet) {
        std::fprintf(stderr, "tessivane: note: these gains play at their nearest level:\n");
        print_uncarried(uncarried);
    }
    if (!common.quiet) {
        std::printf("%s: the crossover as the sink \"%s\" (%s), its bands on %s:", path.c_str(),
                    live_description(ways).c_str(), live_sink_name, card->name.c_str());
        const std::vector<std::string> outputs = live_output_ports(ways);
        // Prints pairs such as LowL->AUX0, the plug-in's output and the card position that plays
        // it.
        for (std::size_t i = 0; i < outputs.size(); ++i)
            std::printf(" %s->%s", outputs[i].c_str(), card->positions[static_cast<std::size_t>(channels[i])].c_str());
        std::printf("%s\n", same ? " (already there, unchanged)" : "");
        // Only a note, not a failure, since the PipeWire service may have an LV2_PATH that this
        // process does not see.
        if (!bundle_in_standard_place())
            std::printf("note: the tessivane.lv2 bundle is in none of ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2: start "
                        "PipeWire with LV2_PATH naming its folder (systemctl --user set-environment LV2_PATH=...)\n");
    }
    // The restart is also done when the file was already the same, which loads a drop-in that an
    // earlier setup wrote without restarting. If it fails, the file stays written and the message
    // says so.
    if (options.restart) {
        const ProgramResult result = run_program({"systemctl", "--user", "restart", "pipewire.service"}, 30.0);
        if (!result.started || result.status != 0)
            throw failure("live setup: the drop-in is written, but PipeWire could not be restarted: " +
                          (result.started ? result.errors : std::string("systemctl is not installed")) +
                          "; restart it yourself");
        if (!common.quiet)
            std::printf("PipeWire restarted.\n");
    } else if (!common.quiet && !same) {
        std::printf("Restart PipeWire to load it: systemctl --user restart pipewire (or give --restart)\n");
    }
    return 0;
}

int run_live_remove(const CommonOptions& common)
{
    const std::string path = path_in(live_config_folder(), live_file_name);
    const std::optional<std::string> now = file_text(path);
    // A missing file is a success, so remove can be repeated. A file that exists but cannot be
    // read is an error, because its origin cannot be checked.
    if (!now) {
        if (path_exists(path))
            throw failure(path + ": cannot be read; not removed");
        if (!common.quiet)
            std::printf("%s: not there; nothing to remove\n", path.c_str());
        return 0;
    }
    // There is no --force here: a file without tessivane's mark is kept in any case.
    if (!is_live_config(*now))
        throw failure(path + ": was not written by tessivane; not removed");
    // Takes only the file away; the running node plays on until PipeWire restarts, as the message
    // tells the user.
    if (::unlink(path.c_str()) != 0)
        throw failure(path + ": cannot be removed: " + system_cause(errno));
    if (!common.quiet)
        std::printf("%s: removed; restart PipeWire to take the crossover out (systemctl --user restart pipewire)\n",
                    path.c_str());
    return 0;
}

int run_live_show(const CommonOptions&, const LiveShowOptions& options)
{
    const JsonValue dump = pipewire_dump("live show");
    const RunningChain chain = require_chain("live show", dump);
    const int ways = chain.ways;
    const lv2::TopologyPorts& plugin = plugin_of(ways);
    // The filters and the latency in milliseconds depend on the rate. If the dump names none,
    // default_rate stands in, and the origin line says that it is assumed.
    const std::uint32_t rate = chain.rate.value_or(default_rate);
    std::string origin = "the running crossover, PipeWire node " + std::to_string(chain.id);
    if (ways != band_count)
        origin += ", " + std::string(plugin.title);
    if (!chain.rate)
        origin += "; PipeWire names no rate, so " + std::to_string(default_rate) + " Hz is assumed";
    std::uint32_t latency = 0;
    // Both branches print the settings and leave the latency in samples, but the three-way one
    // takes it from the filter bank's common delay and the other works it out from the layout.
    if (ways == band_count) {
        const CrossoverSettings settings = read_crossover_settings(image_of(values_from_chain(chain)));
        std::fputs(describe_settings(settings, rate, origin).c_str(), stdout);
        latency = settings.bank(rate).common_delay;
    } else {
        RunSpeaker run;
        run.speaker = speaker_from_chain(chain);
        std::fputs(describe_speaker(run, rate, origin).c_str(), stdout);
        // Each band's filter is centred in the frame of the common span: that is the plug-in's latency.
        latency = (layout_span(speaker_layout(run.speaker, rate)) - 1) / 2;
    }
    std::printf("Latency: %u samples = %.3f ms at %u Hz (the filters' common delay; filter-chain does not compensate "
                "it)\n",
                latency, 1000.0 * latency / rate, rate);
    // Trims and the enabled switch are printed only if the chain lists them, so an absent control
    // gives no line rather than an invented value.
    for (int side = 0; side < stereo_channels; ++side)
        if (const std::optional<double> trim = chain_control(chain, trim_symbols[side]))
            std::printf("Trim %s: %+.1f dB\n", side == 0 ? "left" : "right", *trim);
    if (const std::optional<double> enabled = chain_control(chain, enabled_symbol))
        std::printf("Enabled: %s\n", *enabled > 0.5 ? "on" : "off (every band faded to silence)");

    // The status port stands for all outputs: if the dump has it, the meters are taken to be
    // readable too.
    const bool readable = chain_control(chain, status_symbol).has_value();
    if (!readable) {
        std::printf("Status and meters: not readable here: PipeWire's filter-chain lists the plug-in's input controls "
                    "only, not its outputs (status, meters); jalv, Carla and Ardour show them.\n");
        // The settings and latency are already printed by now. Asking for --watch turns the
        // missing outputs into a failure, while a plain show ends with 0.
        if (options.watch)
            throw failure("live show --watch: this PipeWire cannot read the plug-in's output controls, so there is "
                          "nothing to watch");
        return 0;
    }
    for (;;) {
        // A plain show uses the dump taken at the start. Watching takes a new one on each pass,
        // since a RunningChain is a snapshot, and require_chain ends the watch with an error if
        // the crossover goes away.
        RunningChain now = chain;
        if (options.watch)
            now = require_chain("live show", pipewire_dump("live show"));
        // A status that has dropped out of the dump shows as -1, and a missing meter as -120 dB
        // with an empty bar, so the line keeps its shape.
        std::string line = "Status " + number_text(chain_control(now, status_symbol).value_or(-1));
        for (int band = 0; band < ways; ++band) {
            // The meter ports follow one another from first_meter in band order, so the band
            // number is the offset.
            const char* meter = plugin.port(plugin.first_meter + static_cast<std::uint32_t>(band)).symbol;
            const double db = chain_control(now, meter).value_or(-120.0);
            char text[96];
            std::snprintf(text, sizeof text, "  %s %6.1f dB %s", band_name(ways, band), db, meter_bar(db).c_str());
            line += text;
        }
        if (!options.watch) {
            std::printf("%s\n", line.c_str());
            return 0;
        }
        // The carriage return draws each pass over the last one. With no newline in the text,
        // stdout would hold it back, hence the flush.
        std::printf("\r%s", line.c_str());
        std::fflush(stdout);
        // Half a second between passes is slept in steps of 100 ms, so an interrupt is noticed
        // quickly.
        for (int i = 0; i < 5 && !interrupted(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The newline goes out before stop_if_interrupted, so that whatever is printed next starts
        // below the meter line.
        if (interrupted()) {
            std::printf("\n");
            stop_if_interrupted();
        }
    }
}

namespace {

// A BAND.taps=auto: refused by `live set`, since the running plug-in takes a count.
void refuse_auto(const std::vector<std::string>& assignments)
{
    for (const std::string& assignment : assignments) {
        // An argument without '=' is passed over here; check_run_assignments gets the same list
        // right afterwards.
        const auto equals = assignment.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = lower(trim(assignment.substr(0, equals)));
        // The size test requires a band name before ".taps" and keeps size() - 5 from wrapping
        // below zero. For "low.taps", eight characters, the comparison starts at position 3. Case
        // and surrounding blanks do not matter.
        if (lower(trim(assignment.substr(equals + 1))) == "auto" && key.size() > 5 &&
            key.compare(key.size() - 5, 5, ".taps") == 0)
            throw usage_error("'" + assignment + "': auto chooses a tap count for a run at its rate; give the running "
                              "crossover a count");
    }
}

// The assignments but a ways=, which must be the running plug-in's topology.
std::vector<std::string> for_running(const std::vector<std::string>& assignments, int ways, const char* command)
{
    std::vector<std::string> out;
    for (const std::string& assignment : assignments) {
        const auto equals = assignment.find('=');
        if (equals == std::string::npos || lower(trim(assignment.substr(0, equals))) != "ways") {
            out.push_back(assignment);
            continue;
        }
        // A ways= equal to the running count asks for nothing and is dropped from the list. Any
        // other needs a different plug-in, which controls cannot switch, so it is refused.
        if (lower(trim(assignment.substr(equals + 1))) != std::to_string(ways))
            throw usage_error(std::string(command) + ": '" + assignment + "': the running crossover is " +
                              plugin_of(ways).title + ", " + std::to_string(ways) +
                              " ways; another topology needs 'tessivane live setup' with it and a restart of PipeWire");
    }
    return out;
}

}  // namespace

int run_live_set(const CommonOptions& common, const std::vector<std::string>& assignments)
{
    // The options that choose or override stored settings are refused rather than ignored, since
    // this command starts from the running controls.
    if (!common.settings.sets.empty() || common.settings.defaults || !common.settings.file.empty())
        throw usage_error("live set: give the changes as KEY=VALUE after 'set'; it changes the running crossover, not "
                          "stored settings");
    // Usage errors before PipeWire is asked: a key no topology has, a value out of range.
    refuse_auto(assignments);
    check_run_assignments(assignments);

    const RunningChain chain = require_chain("live set", pipewire_dump("live set"));
    std::vector<std::string> changes_asked = for_running(assignments, chain.ways, "live set");
    // The running topology's keys only, refused by the message `settings set` gives.
    check_speaker_assignments(changes_asked, chain.ways);
    std::vector<std::string> notes;
    SpeakerSettings before;
    SpeakerSettings after;
    if (chain.ways == band_count) {
        // The three-way plug-in has no mono switch: mono off is what it plays, mono on is refused.
        SpeakerSettings asked = default_speaker_settings(band_count);
        std::vector<std::string> component_keys;
        for (const std::string& assignment : changes_asked) {
            bool mono = false;
            for (int band = 0; band < band_count; ++band)
                if (lower(trim(assignment.substr(0, assignment.find('=')))) ==
                    band_key(band_count, band, BandKey::mono, SettingNames::command_line)) {
                    asked.band(band).mono = read_switch(assignment);
                    mono = true;
                }
            if (!mono)
                component_keys.push_back(assignment);
        }
        // Checked after the whole list is read, so the last of several switches for a band
        // decides: mono=on followed by mono=off passes.
        refuse_three_way_mono("live set", asked);
        // The mono keys are taken out because the image the rest is applied to is the component's,
        // which has no such setting.
        changes_asked = component_keys;
        const SettingValues values = values_from_chain(chain);
        // Starts from what is playing, not from the store, so a key that is not named keeps its
        // running value. The changes are applied to the image and then unpacked again for the
        // comparison and the sending.
        SettingsImage image = image_of(values);
        apply_assignments(changes_asked, image, &notes);
        settle_crossovers(image, changes_asked, "the running crossover");
        before = three_way_speaker(values);
        after = three_way_speaker(values_of(image, "live set"));
    } else {
        before = speaker_from_chain(chain);
        after = before;
        apply_speaker_assignments(changes_asked, after, &notes, "the running crossover");
    }
    // Unlike setup, there is no --nearest here: a new gain the controls cannot play stops the
    // command before anything is sent.
    const std::vector<std::string> uncarried = changed_uncarried(before, after);
    if (!uncarried.empty()) {
        std::fprintf(stderr, "tessivane: live set: the plug-in's level controls cannot play these gains:\n");
        print_uncarried(uncarried);
        throw failure("live set: nothing changed; set the level instead");
    }
    for (const std::string& note : notes)
        std::fprintf(stderr, "tessivane: note: %s\n", note.c_str());
    // The complete set of controls is handed over, and send_controls picks out the ones that
    // differ.
    const std::vector<std::string> changes = send_controls("live set", chain, speaker_controls(after));
    if (!common.quiet) {
        if (changes.empty())
            std::printf("the running crossover already plays that; nothing changed\n");
        for (const std::string& change : changes)
            std::printf("%s\n", change.c_str());
    }
    return 0;
}

int run_settings_set_live(const CommonOptions& common, const std::vector<std::string>& assignments)
{
    check_run_assignments(assignments);
    // A running crossover is required before anything is stored, so with none running the command
    // fails and the store keeps its settings.
    const RunningChain chain = require_chain("settings set --live", pipewire_dump("settings set --live"));
    ComponentModule module(module_path(common));
    // The topology the change leaves stored must be the running plug-in's: checked before anything is stored.
    SettingsOptions changed = common.settings;
    // A trial on a copy: the changes are added to the common -s settings and loaded only to learn
    // the resulting way count. Storing four-way settings while the three-way plug-in runs is
    // refused this way.
    changed.sets.insert(changed.sets.end(), assignments.begin(), assignments.end());
    const int changed_ways = load_run_speaker(module, changed, reference_rate, false, true).speaker.ways;
    if (changed_ways != chain.ways)
        throw failure("settings set --live: the settings would be " + std::to_string(changed_ways) +
                      " ways and the running crossover is " + plugin_of(chain.ways).title + ", " +
                      std::to_string(chain.ways) + " ways; nothing stored (store it without --live, then run "
                      "'tessivane live setup' and restart PipeWire)");
    // Storing comes first. If it returns an error code, that code is passed on and the running
    // controls are left alone.
    const int code = run_settings_set(common, assignments);
    if (code != 0)
        return code;
    SettingsOptions stored = common.settings;
    // The overrides for this run are cleared before the reload, so the crossover gets what was
    // stored and not a one-time -s value.
    stored.sets.clear();
    const RunSpeaker run = load_run_speaker(module, stored, reference_rate, false);
    const std::vector<std::string> uncarried = uncarried_of(run.speaker);
    // Only a note, not a refusal as in `live set`: the store holds the exact gain, and just the
    // running plug-in falls back to the nearest level.
    if (!uncarried.empty()) {
        std::fprintf(stderr, "tessivane: note: stored exactly, but the running crossover plays these gains at their "
                             "nearest level (its controls carry no other):\n");
        print_uncarried(uncarried);
    }
    const std::vector<PortValue> ports = run.speaker.ways == band_count
                                             ? port_list(plugin_ports(values_of(run.image, "settings set --live")))
                                             : speaker_controls(run.speaker);
    // If PipeWire does not take the controls, this throws after the settings are stored, and they
    // stay stored.
    const std::vector<std::string> changes = send_controls("settings set --live", chain, ports);
    if (!common.quiet)
        std::printf("the running crossover: %s\n",
                    changes.empty() ? "already played these settings" : (std::to_string(changes.size()) + " controls changed").c_str());
    return 0;
}

}  // namespace tessivane
