// `tessivane settings export --camilladsp FILE | --brutefir FILE | --pipewire-convolver FILE`:
// the settings at one rate as another convolver's configuration (tools/peer_exports.h), its
// kernels beside it: FILE's name without its extension, then ".low.wav" (".low.raw", raw
// floats, for BruteFIR) and so on, for the bands of the topology (".sub.wav" … for four ways).
// For three ways the kernels are measured as `tessivane kernels` measures them, through the
// component, with every band at unit gain and no band delay; for two and four ways they are the
// core's (CrossoverKernels from speaker_layout, without the band delays), each band's gain
// read as the core reads it (limited_gain). Mono bands are mixed in the peer.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "cli/common/paths.h"
#include "cli/audio/audio_writer.h"
#include "cli/commands/commands.h"
#include "cli/common/atomic_file.h"
#include "cli/common/tool_error.h"
#include "cli/config/crossover_values.h"
#include "cli/config/rate_option.h"
#include "cli/config/speaker_store.h"
#include "cli/config/store.h"
#include "cli/common/text_format.h"
#include "dsp/band_gains.h"
#include "dsp/crossover_kernels.h"
#include "cli/host/component_module.h"
#include "cli/host/impulse_response.h"
#include "cli/peers/peer_exports.h"

namespace tessivane {

namespace {

enum class Peer { camilladsp, brutefir, pipewire };

std::string absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) == nullptr)
        throw failure("settings export: cannot tell the current folder");
    return path_in(here, path);
}

// FILE without its extension: "room/xo.yml" -> "room/xo"; "room/xo" stays.
std::string stem_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1 || dot == 0)
        return path;
    return path.substr(0, dot);
}

void write_text(const std::string& path, const std::string& text, Existing existing)
{
    AtomicFile file(path, existing);
    file.write_all(text.data(), text.size());
    file.commit();
}

}  // namespace

int run_peer_export(const CommonOptions& common, const ExportOptions& options)
{
    check_rate_option(options.rate);
    int given = 0;
    Peer peer = Peer::camilladsp;
    std::string target;
    const auto take = [&](const std::string& file, Peer which) {
        if (file.empty())
            return;
        ++given;
        peer = which;
        target = file;
    };
    take(options.camilladsp, Peer::camilladsp);
    take(options.brutefir, Peer::brutefir);
    take(options.pipewire_convolver, Peer::pipewire);
    if (given != 1 || options.preset_given)
        throw usage_error("settings export: give one of --lv2-preset, --camilladsp, --brutefir and "
                          "--pipewire-convolver at a time");
    if (peer == Peer::brutefir && options.brutefir_io.size() != 2)
        throw usage_error("settings export: --brutefir needs --brutefir-io IN OUT, the raw float files BruteFIR "
                          "reads and writes");
    if (peer != Peer::brutefir && !options.brutefir_io.empty())
        throw usage_error("settings export: --brutefir-io goes with --brutefir");
    const Existing existing = common.force ? Existing::replace : Existing::refuse;

    ComponentModule module(module_path(common));
    const RunSpeaker run = load_run_speaker(module, common.settings, options.rate);
    const int ways = run.speaker.ways;

    const std::string stem = absolute(stem_of(target));
    const char* const extension = peer == Peer::brutefir ? "raw" : "wav";
    std::vector<std::string> names;
    std::vector<std::string> kernels;
    for (int b = 0; b < ways; ++b) {
        names.push_back(band_name(ways, b));
        kernels.push_back(stem + "." + names.back() + "." + extension);
    }
    for (const std::string& path : kernels)
        if (path == absolute(target))
            throw usage_error("settings export: " + target + " would be overwritten by a kernel; give it another name");
    if (!common.force)
        for (const std::string& path : kernels)
            if (path_exists(path))
                throw failure(path + ": already exists (use --force to replace it)");
    if (!common.force && path_exists(target))
        throw failure(target + ": already exists (use --force to replace it)");

    PeerCrossover crossover;
    crossover.rate = options.rate;
    std::vector<std::vector<double>> values(static_cast<std::size_t>(ways));
    if (ways == band_count) {
        const CrossoverSettings settings = read_crossover_settings(run.image);
        const BankGeometry bank = settings.bank(options.rate);
        // The kernels at unit gain without the band delays: the peers apply both themselves.
        SettingsImage unit = run.image;
        for (int b = 0; b < band_count; ++b) {
            unit.set_real(setting_entry(SettingRole::gain, b).key, 1.0);
            unit.set_integer(setting_entry(SettingRole::delay, b).key, 0);
        }
        const CrossoverSettings unit_settings = read_crossover_settings(round_trip(module, unit));
        const BankGeometry unit_bank = unit_settings.bank(options.rate);
        if (!unit_bank.buildable())
            throw failure(bank_memory_message(options.rate, unit_bank));
        const BandImpulses impulses = measure_band_impulses(module, options.rate);
        const std::size_t length = std::min<std::size_t>(unit_bank.kernel_span, impulses.bands[0].size());
        crossover.kernel_length = static_cast<std::uint32_t>(length);
        crossover.latency = bank.common_delay;
        for (int b = 0; b < band_count; ++b) {
            crossover.bands.push_back({names[b], kernels[b], bank.delays[b], settings.gains[b]});
            values[b].assign(impulses.bands[b].begin(), impulses.bands[b].begin() + static_cast<std::ptrdiff_t>(length));
        }
    } else {
        // Two and four ways: the core's kernels, designed without the band delays, and each
        // band's gain as the core reads it.
        const BandLayout layout = speaker_layout(run.speaker, options.rate);
        BandLayout unit = layout;
        unit.delays = {};
        CrossoverKernels designed;
        if (!designed.design(options.rate, unit))
            throw failure(format_text("cannot design the kernels of %d bands at %u Hz (kernels of %llu samples); "
                                      "reduce the tap counts",
                                      ways, options.rate, static_cast<unsigned long long>(layout_length(unit))));
        crossover.kernel_length = designed.length();
        crossover.latency = designed.common_delay();
        for (int b = 0; b < ways; ++b) {
            crossover.bands.push_back({names[b], kernels[b], layout.delays[static_cast<std::size_t>(b)],
                                       limited_gain(run.speaker.band(b).gain)});
            values[b].assign(designed.kernel(b), designed.kernel(b) + designed.length());
        }
    }
    for (int b = 0; b < ways; ++b)
        crossover.bands[b].mono = run.speaker.band(b).mono;
    const std::size_t length = crossover.kernel_length;

    std::string text;
    if (peer == Peer::camilladsp)
        text = camilladsp_config(crossover);
    else if (peer == Peer::pipewire)
        text = pipewire_convolver_config(crossover);
    else
        text = brutefir_config(crossover, absolute(options.brutefir_io[0]), absolute(options.brutefir_io[1]),
                               stem + ".fftw-wisdom", brutefir_partition(crossover.kernel_length));

    // CamillaDSP computes in doubles and reads them; the others in floats.
    const SampleFormat format = peer == Peer::camilladsp ? SampleFormat::float64 : SampleFormat::float32;
    const std::string folder = target.rfind('/') == std::string::npos ? "." : target.substr(0, target.rfind('/') + 1);
    make_folder(folder);
    for (int b = 0; b < ways; ++b) {
        AudioWriter writer(kernels[b], {names[b]}, options.rate,
                           OutputRequest{extension, format, SampleFormat::automatic, length}, existing, false);
        writer.write(values[b].data(), length);
        writer.commit();
    }
    // The configuration last: it names the kernels.
    write_text(target, text, existing);
    if (!common.quiet) {
        static const char* const peers[] = {"CamillaDSP", "BruteFIR", "PipeWire convolver"};
        std::string band_list;
        std::string delays;
        for (int b = 0; b < ways; ++b) {
            band_list += (b == 0 ? "" : ",") + names[b];
            delays += (b == 0 ? "" : " / ") + std::to_string(crossover.bands[b].delay);
        }
        std::string mono;
        for (int b = 0; b < ways; ++b)
            if (crossover.bands[b].mono)
                mono += (mono.empty() ? "; summed to mono: " : ", ") + names[b];
        std::printf("%s: %s configuration at %u Hz, kernels of %zu taps in %s.{%s}.%s; every band %u samples "
                    "(%.3f ms) behind the input, band delays %s samples%s\n",
                    target.c_str(), peers[static_cast<int>(peer)], options.rate, length, stem.c_str(),
                    band_list.c_str(), extension, crossover.latency, 1000.0 * crossover.latency / options.rate,
                    delays.c_str(), mono.c_str());
    }
    return 0;
}

}  // namespace tessivane
