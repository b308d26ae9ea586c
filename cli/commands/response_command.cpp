// `tessivane response` and `tessivane kernels`: the crossover seen through a unit impulse,
// three ways through the component, two and four ways on the core, as `process` plays them.
#include <cstdio>
#include <string>

#include "cli/audio/audio_writer.h"
#include "cli/common/text_format.h"
#include "cli/commands/commands.h"
#include "cli/commands/measured_warnings.h"
#include "cli/commands/response_plot.h"
#include "cli/common/paths.h"
#include "cli/common/tool_error.h"
#include "cli/config/crossover_values.h"
#include "cli/config/rate_option.h"
#include "cli/core/core_stream.h"
#include "cli/host/impulse_response.h"
#include "cli/pipeline/process_plan.h"
#include "dsp/band_design.h"

namespace tessivane {

namespace {

// The number of frequencies asked for the table; write_csv makes one row of each frequency it gets
// back. The plot asks for its own, finer set from the same analysis.
constexpr std::size_t csv_points = 1000;
constexpr std::size_t plot_points = 2000;

// The speaker a response or kernels run measures, said with --verbose, and its warnings at
// the rate.
ProcessSpeaker measured_speaker(const ComponentModule& module, const CommonOptions& common, std::uint32_t rate)
{
    // Loading comes first because, for three ways, run_warnings may measure through the module,
    // which must hold these settings by then. The same holds for measure_speaker, so both commands
    // call this function before it.
    ProcessSpeaker speaker = load_process_speaker(module, common.settings, rate);
    if (common.verbose)
        std::fputs(run_sources(common).c_str(), stdout);
    // Warnings go to standard error, which keeps them out of a summary redirected from standard
    // output.
    for (const std::string& warning : run_warnings(speaker, rate, module))
        std::fprintf(stderr, "tessivane: warning: %s\n", warning.c_str());
    return speaker;
}

// The bands' responses as the run plays them.
BandImpulses measure_speaker(const ComponentModule& module, const ProcessSpeaker& speaker, std::uint32_t rate)
{
    // The three-way measurement takes nothing from `speaker`: it plays whatever settings the
    // module holds, so the module must be the one the speaker was loaded with.
    if (!speaker.on_core())
        return measure_band_impulses(module, rate);
    // The core's responses go into the same structure, so the analysis and the kernel writer need
    // not know which way they were obtained.
    BandImpulses impulses;
    impulses.rate = rate;
    impulses.bands = core_band_impulses(speaker.speaker, rate);
    return impulses;
}

// The pattern may use up to four conversions, all for doubles; values it does not name are ignored
// by snprintf. An integer conversion here would be undefined behaviour, and text beyond 255
// characters is cut.
std::string format_line(const char* pattern, double a, double b = 0.0, double c = 0.0, double d = 0.0)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

// Builds the heading, one line a band and a closing line for the sum. The number of bands comes
// from `bank`, so `summary` must hold at least that many.
std::string summary_text(const ProcessSpeaker& speaker, const ResponseSummary& summary, const BankGeometry& bank,
                         std::uint32_t rate)
{
    const int bands = bank.bands;
    char head[300];
    std::snprintf(head, sizeof head, "Crossover response at %u Hz (%staps %s, kernel span %u, block %u):\n", rate,
                  speaker.on_core() ? (speaker.topology() + " on the core, ").c_str() : "",
                  per_band(bands, [&](int b) { return bank.taps[static_cast<std::size_t>(b)]; }).c_str(),
                  bank.kernel_span, bank.block_length);
    std::string out = head;
    for (int b = 0; b < bands; ++b) {
        const BandSummary& band = summary.bands[b];
        // A band with an edge on both sides lists two frequencies, as in "300.0 Hz and 3000.0 Hz";
        // one with no -6 dB point says "none".
        std::string points;
        for (double hz : band.minus_6db)
            points += (points.empty() ? "" : " and ") + format_line("%.1f Hz", hz);
        if (points.empty())
            points = "none";
        char line[400];
        // The delay is given twice: 441 samples at 44100 Hz are 1000 * 441 / 44100 = 10.000 ms.
        // The name is padded to five columns so that the lines align.
        std::snprintf(line, sizeof line, "  %-5s -6 dB at %s; level %.2f dB; delay %.1f samples = %.3f ms\n",
                      band_name(bands, b), points.c_str(), band.peak_db, band.delay_samples,
                      1000.0 * band.delay_samples / rate);
        out += line;
    }
    out += format_line("  sum   deviates from flat by at most %.3g dB (around %.2f dB), 10 Hz to %.0f Hz\n",
                       summary.sum_deviation_db, summary.sum_level_db, rate / 2.0);
    return out;
}

// Writes one row a frequency: the frequency, then the levels of the bands and their sum, then the
// delays in the same order. Three bands give 1 + 4 + 4 = 9 columns.
void write_csv(const FrequencyCurves& curves, const std::string& destination, Existing existing)
{
    AtomicFile file(destination, existing);
    const int bands = curves.bands();
    std::string text = "frequency_hz";
    // Index `bands`, one past the last band, stands for the sum in both curve arrays; band_name is
    // not asked for it. The rows below loop the same way, and the headings fit their columns only
    // while they do.
    for (int c = 0; c <= bands; ++c)
        text += std::string(",") + (c < bands ? band_name(bands, c) : "sum") + "_db";
    for (int c = 0; c <= bands; ++c)
        text += std::string(",") + (c < bands ? band_name(bands, c) : "sum") + "_delay_samples";
    text += "\n";
    for (std::size_t i = 0; i < curves.frequency.size(); ++i) {
        char value[64];
        std::snprintf(value, sizeof value, "%.4f", curves.frequency[i]);
        text += value;
        for (int c = 0; c <= bands; ++c) {
            std::snprintf(value, sizeof value, ",%.6f", curves.magnitude_db[c][i]);
            text += value;
        }
        for (int c = 0; c <= bands; ++c) {
            std::snprintf(value, sizeof value, ",%.4f", curves.group_delay[c][i]);
            text += value;
        }
        text += "\n";
    }
    // The table is complete in memory before it is written, and commit comes only after the write
    // has returned.
    file.write_all(text.data(), text.size());
    file.commit();
}

// The plot's title: the topology, its crossovers and the tie.
std::string plot_title(const ProcessSpeaker& speaker, std::uint32_t rate)
{
    std::string crossovers;
    if (speaker.on_core()) {
        // There is one crossover fewer than bands: four bands take k = 0, 1 and 2, joined with
        // slashes.
        for (int k = 0; k + 1 < speaker.bands(); ++k)
            crossovers += (k == 0 ? "" : " / ") + std::to_string(speaker.speaker.crossover(k));
    } else {
        crossovers = std::to_string(speaker.settings.cross_mid_low) + " / " + std::to_string(speaker.settings.cross_mid_high);
    }
    // Only the value 1 counts as tied; with any other the title ends after the frequencies.
    const bool tied = speaker.on_core() ? speaker.speaker.adjust == 1 : speaker.settings.adjust == 1;
    return std::string(speaker.on_core() ? "tessivane " + speaker.topology() : std::string("tessivaneF3")) +
           " crossover at " + std::to_string(rate) + " Hz: " + crossovers + " Hz" + (tied ? ", complementary" : "");
}

}  // namespace

// Rate and destinations are checked before the component is loaded, so a refused file name costs
// no measurement. One analysis then serves the summary, the table and the plot.
int run_response(const CommonOptions& common, const ResponseOptions& options)
{
    check_rate_option(options.rate);
    const Existing existing = common.force ? Existing::replace : Existing::refuse;
    if (!options.plot.empty())
        check_plot_destination(options.plot);
    // An empty name means that output was not asked for, so it is skipped.
    for (const std::string* output : {&options.csv, &options.plot})
        if (!output->empty() && !common.force && path_exists(*output))
            throw failure(*output + ": already exists (use --force to replace it)");

    ComponentModule module(module_path(common));
    const ProcessSpeaker speaker = measured_speaker(module, common, options.rate);
    const BandImpulses impulses = measure_speaker(module, speaker, options.rate);
    const ResponseAnalysis analysis(impulses);
    const std::string text = summary_text(speaker, analysis.summary(), speaker.bank(options.rate), options.rate);
    if (!options.csv.empty())
        write_csv(analysis.curves(csv_points), options.csv, existing);
    if (!options.plot.empty())
        plot_response(analysis.curves(plot_points), options.rate, plot_title(speaker, options.rate), options.plot,
                      existing);
    // Printed after the files are written: if writing one throws, no summary appears. --quiet
    // silences only the "wrote" lines, not the summary.
    std::fputs(text.c_str(), stdout);
    if (!options.csv.empty() && !common.quiet)
        std::printf("wrote %s\n", options.csv.c_str());
    if (!options.plot.empty() && !common.quiet)
        std::printf("wrote %s\n", options.plot.c_str());
    return 0;
}

// Every output is checked before the bands are measured, and the folder is made only after that,
// so a failed check or measurement leaves no new folder behind.
int run_kernels(const CommonOptions& common, const KernelOptions& options)
{
    check_rate_option(options.rate);
    if (options.out_dir.empty())
        throw usage_error("kernels: name the folder with --out DIR");
    const SampleFormat format = parse_sample_format(options.format);
    const Existing existing = common.force ? Existing::replace : Existing::refuse;

    ComponentModule module(module_path(common));
    const ProcessSpeaker speaker = measured_speaker(module, common, options.rate);
    const int bands = speaker.bands();
    std::vector<std::string> outputs;
    for (int b = 0; b < bands; ++b) {
        outputs.push_back(path_in(options.out_dir, std::string(band_name(bands, b)) + ".wav"));
        // The result is dropped: the call is here for the ToolError it throws when the file cannot
        // hold this format. The frame count is left open because the length is known only after
        // the measurement.
        choose_output(outputs.back(), 1, options.rate, OutputRequest{"", format, SampleFormat::automatic, std::nullopt});
        if (!common.force && path_exists(outputs.back()))
            throw failure(outputs.back() + ": already exists (use --force to replace it)");
    }
    const BandImpulses impulses = measure_speaker(module, speaker, options.rate);
    // The bank's kernel span sets how much of each response is kept. The limit by band 0's size
    // guards against reading past a shorter response, and relies on the other bands being as long
    // as band 0.
    const BankGeometry bank = speaker.bank(options.rate);
    make_folder(options.out_dir);
    // The responses end within the kernel span; what follows in the last block is silence.
    const std::size_t length = std::min<std::size_t>(bank.kernel_span, impulses.bands[0].size());
    // Each band is committed before the next is begun, so an error at a later band comes when the
    // earlier files are already in place.
    for (int b = 0; b < bands; ++b) {
        AudioWriter writer(outputs[b], {band_name(bands, b)}, options.rate,
                           OutputRequest{"", format, SampleFormat::automatic, length}, existing, false);
        writer.write(impulses.bands[b].data(), length);
        writer.commit();
        if (!common.quiet)
            std::printf("%s: %s band, %zu samples at %u Hz, %s, centred at sample %u (common centre %u + band delay %u)\n",
                        outputs[b].c_str(), band_name(bands, b), length, options.rate, writer.format_name().c_str(),
                        bank.band_latency(b), bank.common_delay, bank.delays[b]);
    }
    return 0;
}

}  // namespace tessivane
