// `tessivane generate`: writes the project's own stereo test signal.
#include <cstdio>

#include "cli/audio/audio_writer.h"
#include "cli/commands/commands.h"
#include "cli/commands/test_signal.h"
#include "cli/common/tool_error.h"
#include "cli/config/rate_option.h"

namespace tessivane {

// The rate and length checks and the format parsing run before the writer is built, so a bad
// option throws before the output is involved.
int run_generate(const CommonOptions& common, const GenerateOptions& options)
{
    check_rate_option(options.rate);
    // The range is written as a negated condition so that NaN, which fails both comparisons, is
    // refused too.
    if (!(options.seconds > 0.0 && options.seconds <= GenerateOptions::max_seconds))
        throw usage_error("--seconds: a length above 0 and up to an hour");
    const SampleFormat format = options.format.empty() ? SampleFormat::automatic : parse_sample_format(options.format);
    const std::vector<double> signal = make_test_signal(options.rate, options.seconds);
    // The signal holds left and right samples interleaved, so half its size is the frame count:
    // 88200 values at 44100 Hz are 44100 frames, one second.
    AudioWriter writer(options.output, {"L", "R"}, options.rate,
                       OutputRequest{"", format, SampleFormat::automatic, signal.size() / 2},
                       common.force ? Existing::replace : Existing::refuse, false);
    writer.write(signal.data(), signal.size() / 2);
    writer.commit();
    if (!common.quiet)
        std::printf("%s: %.2f s of test signal (sweep, then pink noise), stereo, %u Hz, %s\n", options.output.c_str(),
                    static_cast<double>(signal.size() / 2) / options.rate, options.rate, writer.format_name().c_str());
    return 0;
}

}  // namespace tessivane
