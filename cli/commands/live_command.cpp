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
#include "cli/common/tool_error.h"
#include "cli/config/assignments.h"
#include "cli/config/crossover_values.h"
#include "cli/host/component_module.h"
#include "cli/peers/pipewire_setup.h"

namespace tessivane {

namespace {

// The plug-in's controls beyond the settings, and its outputs, by port symbol.
constexpr const char* trim_symbols[stereo_channels] = {"trim_left", "trim_right"};
constexpr char enabled_symbol[] = "enabled";
constexpr char status_symbol[] = "status";
constexpr const char* meter_symbols[band_count] = {"meter_low", "meter_mid", "meter_high"};

JsonValue pipewire_dump(const char* command)
{
    const ProgramResult result = run_program({"pw-dump", "--no-colors"});
    if (!result.started)
        throw failure(std::string(command) + ": pw-dump is not installed (Debian: apt-get install pipewire-bin)");
    if (result.status != 0 || result.timed_out) {
        std::string said = result.errors;
        while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
            said.pop_back();
        throw failure(std::string(command) + ": cannot read PipeWire's objects (is PipeWire running for this user?)" +
                      (said.empty() ? std::string() : ": pw-dump said: " + said));
    }
    return parse_json(result.output, std::string(command) + ": pw-dump's output");
}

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

SettingValues values_of(const SettingsImage& image, const char* command)
{
    const Bytes bytes = image.bytes();
    SettingValues values{};
    const ImageFault fault = read_settings_image(bytes.data(), bytes.size(), values);
    if (fault != ImageFault::none)
        throw failure(std::string(command) + ": the settings image is not whole: " + image_fault_text(fault));
    return values;
}

SettingsImage image_of(const SettingValues& values)
{
    const SettingsImageBytes bytes = settings_image(values);
    std::string damage;
    const std::optional<SettingsImage> image = SettingsImage::parse(Bytes(bytes.begin(), bytes.end()), damage);
    if (!image)
        throw failure("live: the running controls make no settings image: " + damage);
    return *image;
}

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
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        folders.push_back(path_in(home, ".lv2"));
    for (const std::string& folder : folders)
        if (path_exists(path_in(path_in(folder, "tessivane.lv2"), "manifest.ttl")))
            return true;
    return false;
}

std::string number_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Sets the controls of `ports` that differ from the running ones, in one pw-cli call;
// returns the changes as "symbol old -> new" lines.
std::vector<std::string> send_controls(const char* command, const RunningChain& chain, const PluginPorts& ports)
{
    std::string params;
    std::vector<std::string> changes;
    for (const PortValue& port : ports.ports) {
        const std::optional<double> now = chain_control(chain, port.symbol);
        if (now && static_cast<float>(*now) == port.value)
            continue;
        params += " " + spa_string(std::string(live_graph_node) + ":" + port.symbol, "a control") + " " +
                  number_text(port.value);
        changes.push_back(std::string(port.symbol) + " " + (now ? number_text(*now) : "?") + " -> " +
                          number_text(port.value));
    }
    if (changes.empty())
        return changes;
    const ProgramResult result =
        run_program({"pw-cli", "set-param", std::to_string(chain.id), "Props", "{ params = [" + params + " ] }"});
    if (!result.started)
        throw failure(std::string(command) + ": pw-cli is not installed (Debian: apt-get install pipewire-bin)");
    // pw-cli exits 0 even when PipeWire refuses, so the running controls are read back.
    std::string missing;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::optional<RunningChain> now = running_chain(pipewire_dump(command));
        missing.clear();
        for (const PortValue& port : ports.ports) {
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

// The bands whose gain changed from `before` to `after` and cannot be carried.
std::vector<std::string> changed_uncarried(const SettingValues& before, const SettingValues& after)
{
    std::vector<std::string> out;
    const std::vector<std::string> all = uncarried_gains(after);
    for (const std::string& line : all)
        for (int band = 0; band < band_count; ++band)
            if (line.compare(0, std::char_traits<char>::length(band_names[band]) + 1,
                             std::string(band_names[band]) + ":") == 0 &&
                setting_value(before, SettingRole::gain, band) != setting_value(after, SettingRole::gain, band))
                out.push_back(line);
    return out;
}

std::string meter_bar(double db)
{
    // −60 … 0 dBFS over 30 characters, '!' past 0 dBFS.
    const int width = 30;
    const int filled = static_cast<int>(std::lround(std::fmin(std::fmax((db + 60.0) / 60.0, 0.0), 1.0) * width));
    return std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(width - filled), '.') +
           (db > 0.0 ? "!" : " ");
}

}  // namespace

int run_live_setup(const CommonOptions& common, const LiveSetupOptions& options)
{
    // The settings first: a damaged store or a bad -s says so before PipeWire is asked.
    ComponentModule module(module_path(common));
    const SettingValues values = values_of(load_run_settings(module, common.settings), "live setup");

    const JsonValue dump = pipewire_dump("live setup");
    const std::vector<AudioSink> sinks = audio_sinks(dump);
    if (options.card.empty()) {
        std::printf("The sinks PipeWire offers (name it with --card NAME; the crossover needs %zu channels):\n",
                    live_output_ports().size());
        for (const AudioSink& sink : sinks)
            std::printf("%s\n", sink_line(sink).c_str());
        if (sinks.empty())
            std::printf("  none\n");
        return 0;
    }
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
    const std::vector<int> channels = choose_card_channels(*card, options.channels);

    const std::vector<std::string> uncarried = uncarried_gains(values);
    if (!uncarried.empty() && !options.nearest) {
        std::fprintf(stderr, "tessivane: live setup: PipeWire's filter-chain sets the plug-in's controls only, not its "
                             "state, and these gains are no level the controls play:\n");
        print_uncarried(uncarried);
        throw failure("live setup: nothing written; set those levels, or give --nearest to play the nearest levels");
    }
    const PluginPorts ports = plugin_ports(values);
    const std::string text = live_config_text(ports, *card, channels);

    const std::string folder = live_config_folder();
    const std::string path = path_in(folder, live_file_name);
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
        throw failure(path + ": exists and is no file; nothing written");
    const std::optional<std::string> now = file_text(path);
    if (path_exists(path) && !now)
        throw failure(path + ": exists but cannot be read; nothing written");
    if (now && !is_live_config(*now) && !common.force)
        throw failure(path + ": exists and was not written by tessivane; nothing written (give --force to replace it)");
    const bool same = now && *now == text;
    if (!same) {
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
        std::printf("%s: the crossover as the sink \"%s\" (%s), its bands on %s:", path.c_str(), live_sink_description,
                    live_sink_name, card->name.c_str());
        const std::vector<std::string> outputs = live_output_ports();
        for (std::size_t i = 0; i < outputs.size(); ++i)
            std::printf(" %s->%s", outputs[i].c_str(), card->positions[static_cast<std::size_t>(channels[i])].c_str());
        std::printf("%s\n", same ? " (already there, unchanged)" : "");
        if (!bundle_in_standard_place())
            std::printf("note: the tessivane.lv2 bundle is in none of ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2: start "
                        "PipeWire with LV2_PATH naming its folder (systemctl --user set-environment LV2_PATH=...)\n");
    }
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
    if (!now) {
        if (path_exists(path))
            throw failure(path + ": cannot be read; not removed");
        if (!common.quiet)
            std::printf("%s: not there; nothing to remove\n", path.c_str());
        return 0;
    }
    if (!is_live_config(*now))
        throw failure(path + ": was not written by tessivane; not removed");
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
    const SettingValues values = values_from_chain(chain);
    const CrossoverSettings settings = read_crossover_settings(image_of(values));
    const std::uint32_t rate = chain.rate.value_or(default_rate);
    std::string origin = "the running crossover, PipeWire node " + std::to_string(chain.id);
    if (!chain.rate)
        origin += "; PipeWire names no rate, so " + std::to_string(default_rate) + " Hz is assumed";
    std::fputs(describe_settings(settings, rate, origin).c_str(), stdout);
    const std::uint32_t latency = settings.bank(rate).common_delay;
    std::printf("Latency: %u samples = %.3f ms at %u Hz (the filters' common delay; filter-chain does not compensate "
                "it)\n",
                latency, 1000.0 * latency / rate, rate);
    for (int side = 0; side < stereo_channels; ++side)
        if (const std::optional<double> trim = chain_control(chain, trim_symbols[side]))
            std::printf("Trim %s: %+.1f dB\n", side == 0 ? "left" : "right", *trim);
    if (const std::optional<double> enabled = chain_control(chain, enabled_symbol))
        std::printf("Enabled: %s\n", *enabled > 0.5 ? "on" : "off (every band faded to silence)");

    const bool readable = chain_control(chain, status_symbol).has_value();
    if (!readable) {
        std::printf("Status and meters: not readable here: PipeWire's filter-chain lists the plug-in's input controls "
                    "only, not its outputs (status, meters); jalv, Carla and Ardour show them.\n");
        if (options.watch)
            throw failure("live show --watch: this PipeWire cannot read the plug-in's output controls, so there is "
                          "nothing to watch");
        return 0;
    }
    for (;;) {
        RunningChain now = chain;
        if (options.watch)
            now = require_chain("live show", pipewire_dump("live show"));
        std::string line = "Status " + number_text(chain_control(now, status_symbol).value_or(-1));
        for (int band = 0; band < band_count; ++band) {
            const double db = chain_control(now, meter_symbols[band]).value_or(-120.0);
            char text[96];
            std::snprintf(text, sizeof text, "  %s %6.1f dB %s", band_names[band], db, meter_bar(db).c_str());
            line += text;
        }
        if (!options.watch) {
            std::printf("%s\n", line.c_str());
            return 0;
        }
        std::printf("\r%s", line.c_str());
        std::fflush(stdout);
        for (int i = 0; i < 5 && !interrupted(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (interrupted()) {
            std::printf("\n");
            stop_if_interrupted();
        }
    }
}

int run_live_set(const CommonOptions& common, const std::vector<std::string>& assignments)
{
    if (!common.settings.sets.empty() || common.settings.defaults || !common.settings.file.empty())
        throw usage_error("live set: give the changes as KEY=VALUE after 'set'; it changes the running crossover, not "
                          "stored settings");
    SettingsImage scratch;
    apply_assignments(assignments, scratch);  // usage errors before PipeWire is asked

    const RunningChain chain = require_chain("live set", pipewire_dump("live set"));
    const SettingValues before = values_from_chain(chain);
    SettingsImage image = image_of(before);
    std::vector<std::string> notes;
    apply_assignments(assignments, image, &notes);
    settle_crossovers(image, assignments, "the running crossover");
    const SettingValues after = values_of(image, "live set");
    const std::vector<std::string> uncarried = changed_uncarried(before, after);
    if (!uncarried.empty()) {
        std::fprintf(stderr, "tessivane: live set: the plug-in's level controls cannot play these gains:\n");
        print_uncarried(uncarried);
        throw failure("live set: nothing changed; set the level instead");
    }
    for (const std::string& note : notes)
        std::fprintf(stderr, "tessivane: note: %s\n", note.c_str());
    const std::vector<std::string> changes = send_controls("live set", chain, plugin_ports(after));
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
    SettingsImage scratch;
    apply_assignments(assignments, scratch);
    const RunningChain chain = require_chain("settings set --live", pipewire_dump("settings set --live"));
    const int code = run_settings_set(common, assignments);
    if (code != 0)
        return code;
    ComponentModule module(module_path(common));
    SettingsOptions stored = common.settings;
    stored.sets.clear();
    const SettingValues values = values_of(load_run_settings(module, stored), "settings set --live");
    const std::vector<std::string> uncarried = uncarried_gains(values);
    if (!uncarried.empty()) {
        std::fprintf(stderr, "tessivane: note: stored exactly, but the running crossover plays these gains at their "
                             "nearest level (its controls carry no other):\n");
        print_uncarried(uncarried);
    }
    const std::vector<std::string> changes = send_controls("settings set --live", chain, plugin_ports(values));
    if (!common.quiet)
        std::printf("the running crossover: %s\n",
                    changes.empty() ? "already played these settings" : (std::to_string(changes.size()) + " controls changed").c_str());
    return 0;
}

}  // namespace tessivane
