// `tessivane settings export --camilladsp FILE | --brutefir FILE | --pipewire-convolver FILE`:
// the settings at one rate as another convolver's configuration (tools/peer_exports.h), its
// kernels beside it: FILE's name without its extension, then ".low.wav" (".low.raw", raw
// floats, for BruteFIR) and so on. The kernels are measured as `tessivane kernels` measures
// them, through the component, with every band at unit gain and no band delay.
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
#include "cli/config/store.h"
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

    const std::string stem = absolute(stem_of(target));
    const char* const extension = peer == Peer::brutefir ? "raw" : "wav";
    std::vector<std::string> kernels;
    for (const char* band : band_names)
        kernels.push_back(stem + "." + band + "." + extension);
    for (const std::string& path : kernels)
        if (path == absolute(target))
            throw usage_error("settings export: " + target + " would be overwritten by a kernel; give it another name");
    if (!common.force)
        for (const std::string& path : kernels)
            if (path_exists(path))
                throw failure(path + ": already exists (use --force to replace it)");
    if (!common.force && path_exists(target))
        throw failure(target + ": already exists (use --force to replace it)");

    ComponentModule module(module_path(common));
    const SettingsImage image = load_run_settings(module, common.settings, false, "", options.rate);
    const CrossoverSettings settings = read_crossover_settings(image);
    const BankGeometry bank = settings.bank(options.rate);
    // The kernels at unit gain without the band delays: the peers apply both themselves.
    SettingsImage unit = image;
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

    PeerCrossover crossover;
    crossover.rate = options.rate;
    crossover.kernel_length = static_cast<std::uint32_t>(length);
    crossover.latency = bank.common_delay;
    for (int b = 0; b < band_count; ++b)
        crossover.bands.push_back({band_names[b], kernels[b], bank.delays[b], settings.gains[b]});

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
    for (int b = 0; b < band_count; ++b) {
        AudioWriter writer(kernels[b], {band_names[b]}, options.rate,
                           OutputRequest{extension, format, SampleFormat::automatic, length}, existing, false);
        writer.write(impulses.bands[b].data(), length);
        writer.commit();
    }
    // The configuration last: it names the kernels.
    write_text(target, text, existing);
    if (!common.quiet) {
        static const char* const names[] = {"CamillaDSP", "BruteFIR", "PipeWire convolver"};
        std::printf("%s: %s configuration at %u Hz, kernels of %zu taps in %s.{%s,%s,%s}.%s; every band %u samples "
                    "(%.3f ms) behind the input, band delays %u / %u / %u samples\n",
                    target.c_str(), names[static_cast<int>(peer)], options.rate, length, stem.c_str(), band_names[0],
                    band_names[1], band_names[2], extension, bank.common_delay, 1000.0 * bank.common_delay / options.rate,
                    bank.delays[0], bank.delays[1], bank.delays[2]);
    }
    return 0;
}

}  // namespace tessivane
