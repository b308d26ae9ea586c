// `tessivane response` and `tessivane kernels`: the crossover seen through a unit impulse.
#include <cstdio>
#include <string>

#include "cli/audio/audio_writer.h"
#include "cli/commands/commands.h"
#include "cli/commands/measured_warnings.h"
#include "cli/commands/response_plot.h"
#include "cli/common/paths.h"
#include "cli/common/tool_error.h"
#include "cli/config/crossover_values.h"
#include "cli/config/rate_option.h"
#include "cli/host/impulse_response.h"

namespace tessivane {

namespace {

constexpr std::size_t csv_points = 1000;
constexpr std::size_t plot_points = 2000;

// The settings a response or kernels run measures, said with --verbose, and their warnings at
// the rate.
CrossoverSettings measured_settings(const ComponentModule& module, const CommonOptions& common, std::uint32_t rate)
{
    const CrossoverSettings settings =
        read_crossover_settings(load_run_settings(module, common.settings, false, "", rate));
    if (common.verbose)
        std::fputs(run_sources(common).c_str(), stdout);
    for (const std::string& warning : crossover_warnings(settings, rate, module))
        std::fprintf(stderr, "tessivane: warning: %s\n", warning.c_str());
    return settings;
}

std::string format_line(const char* pattern, double a, double b = 0.0, double c = 0.0, double d = 0.0)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

std::string summary_text(const ResponseSummary& summary, const BankGeometry& bank, std::uint32_t rate)
{
    char head[200];
    std::snprintf(head, sizeof head, "Crossover response at %u Hz (taps %u / %u / %u, kernel span %u, block %u):\n",
                  rate, bank.taps[0], bank.taps[1], bank.taps[2], bank.kernel_span, bank.block_length);
    std::string out = head;
    for (int b = 0; b < band_count; ++b) {
        const BandSummary& band = summary.bands[b];
        std::string points;
        for (double hz : band.minus_6db)
            points += (points.empty() ? "" : " and ") + format_line("%.1f Hz", hz);
        if (points.empty())
            points = "none";
        char line[400];
        std::snprintf(line, sizeof line, "  %-5s -6 dB at %s; level %.2f dB; delay %.1f samples = %.3f ms\n",
                      band_names[b], points.c_str(), band.peak_db, band.delay_samples,
                      1000.0 * band.delay_samples / rate);
        out += line;
    }
    out += format_line("  sum   deviates from flat by at most %.3g dB (around %.2f dB), 10 Hz to %.0f Hz\n",
                       summary.sum_deviation_db, summary.sum_level_db, rate / 2.0);
    return out;
}

void write_csv(const FrequencyCurves& curves, const std::string& destination, Existing existing)
{
    AtomicFile file(destination, existing);
    std::string text =
        "frequency_hz,low_db,mid_db,high_db,sum_db,low_delay_samples,mid_delay_samples,high_delay_samples,"
        "sum_delay_samples\n";
    for (std::size_t i = 0; i < curves.frequency.size(); ++i) {
        char row[400];
        std::snprintf(row, sizeof row, "%.4f,%.6f,%.6f,%.6f,%.6f,%.4f,%.4f,%.4f,%.4f\n", curves.frequency[i],
                      curves.magnitude_db[0][i], curves.magnitude_db[1][i], curves.magnitude_db[2][i],
                      curves.magnitude_db[3][i], curves.group_delay[0][i], curves.group_delay[1][i],
                      curves.group_delay[2][i], curves.group_delay[3][i]);
        text += row;
    }
    file.write_all(text.data(), text.size());
    file.commit();
}

}  // namespace

int run_response(const CommonOptions& common, const ResponseOptions& options)
{
    check_rate_option(options.rate);
    const Existing existing = common.force ? Existing::replace : Existing::refuse;
    if (!options.plot.empty())
        check_plot_destination(options.plot);
    for (const std::string* output : {&options.csv, &options.plot})
        if (!output->empty() && !common.force && path_exists(*output))
            throw failure(*output + ": already exists (use --force to replace it)");

    ComponentModule module(module_path(common));
    const CrossoverSettings settings = measured_settings(module, common, options.rate);
    const BandImpulses impulses = measure_band_impulses(module, options.rate);
    const ResponseAnalysis analysis(impulses);
    const std::string text = summary_text(analysis.summary(), settings.bank(options.rate), options.rate);
    if (!options.csv.empty())
        write_csv(analysis.curves(csv_points), options.csv, existing);
    if (!options.plot.empty()) {
        char title[160];
        std::snprintf(title, sizeof title, "tessivaneF3 crossover at %u Hz: %d / %d Hz%s", options.rate,
                      settings.cross_mid_low, settings.cross_mid_high, settings.adjust == 1 ? ", complementary" : "");
        plot_response(analysis.curves(plot_points), options.rate, title, options.plot, existing);
    }
    std::fputs(text.c_str(), stdout);
    if (!options.csv.empty() && !common.quiet)
        std::printf("wrote %s\n", options.csv.c_str());
    if (!options.plot.empty() && !common.quiet)
        std::printf("wrote %s\n", options.plot.c_str());
    return 0;
}

int run_kernels(const CommonOptions& common, const KernelOptions& options)
{
    check_rate_option(options.rate);
    if (options.out_dir.empty())
        throw usage_error("kernels: name the folder with --out DIR");
    const SampleFormat format = parse_sample_format(options.format);
    const Existing existing = common.force ? Existing::replace : Existing::refuse;
    std::vector<std::string> outputs;
    for (const char* band : band_names) {
        outputs.push_back(path_in(options.out_dir, std::string(band) + ".wav"));
        choose_output(outputs.back(), 1, options.rate, OutputRequest{"", format, SampleFormat::automatic, std::nullopt});
        if (!common.force && path_exists(outputs.back()))
            throw failure(outputs.back() + ": already exists (use --force to replace it)");
    }

    ComponentModule module(module_path(common));
    const CrossoverSettings settings = measured_settings(module, common, options.rate);
    const BandImpulses impulses = measure_band_impulses(module, options.rate);
    const BankGeometry bank = settings.bank(options.rate);
    make_folder(options.out_dir);
    // The responses end within the kernel span; what follows in the last block is silence.
    const std::size_t length = std::min<std::size_t>(bank.kernel_span, impulses.bands[0].size());
    for (int b = 0; b < band_count; ++b) {
        AudioWriter writer(outputs[b], {band_names[b]}, options.rate,
                           OutputRequest{"", format, SampleFormat::automatic, length}, existing, false);
        writer.write(impulses.bands[b].data(), length);
        writer.commit();
        if (!common.quiet)
            std::printf("%s: %s band, %zu samples at %u Hz, %s, centred at sample %u (common centre %u + band delay %u)\n",
                        outputs[b].c_str(), band_names[b], length, options.rate, writer.format_name().c_str(),
                        bank.band_latency(b), bank.common_delay, bank.delays[b]);
    }
    return 0;
}

}  // namespace tessivane
