/*
 * Plays a planned series of chunk lists through one DSP object and judges each list as it comes
 * back. The lists must run in plan order, because the DSP may withhold samples from one list and
 * deliver them in a later one. A Track therefore gathers stereo input and six-channel output
 * across lists, which lets latency, coverage and the band sum be checked, and it starts afresh
 * after a track or stream end. Each list's results also go into one flat record of numbers,
 * returned to the caller whether or not the checks passed.
 */
#include "tests/windows/audio_run.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/windows/component_access.h"
#include "tests/windows/dsp_run_plan.h"
#include "tests/windows/host_objects.h"
#include "tests/windows/raw_tables.h"

namespace tessivane::test_host {

namespace {

constexpr std::uint32_t six_channels = 6;
// The band sum is divided by this value, so it has to equal the gain in force during track 1 far
// more closely than the tolerance below; rounding it further would fail that check.
constexpr double default_gain = 0.707945;
// The default kernels are 901 taps long at 44100 Hz; each band is delayed by their centre.
constexpr std::size_t default_filter_delay = (901 - 1) / 2;
// The complementary bands cancel to within the rounding of a few thousand products of
// transforms of length 2048 (about 2^-52 × 2048 × log2(2048) relative): far below this.
constexpr double complement_tolerance = 1e-9;

// The stereo input and six-channel output of one track, concatenated.
struct Track {
    // Interleaved, two values per frame here and six in the output. The two counters count frames,
    // so 1000 stereo samples add 2000 values.
    std::vector<double> input;
    std::vector<double> output;
    std::uint64_t input_samples = 0;
    std::uint64_t output_samples = 0;
};

std::string describe(std::size_t index, const PlannedList& planned)
{
    std::string text = "list " + std::to_string(index + 1) + " at " + std::to_string(planned.rate) + " Hz [";
    for (std::size_t i = 0; i < planned.chunks.size(); ++i)
        text += (i != 0 ? " " : "") + std::to_string(planned.chunks[i].channels) + "ch×" +
                std::to_string(planned.chunks[i].samples);
    text += "]";
    if (planned.flags == track_ends_flag)
        text += " TRACK_ENDS";
    if (planned.flags == stream_ends_flag)
        text += " STREAM_ENDS";
    return text;
}

// The largest deviation of LowL+MidL+HighL (and the right side) from the input `delay` samples
// earlier, in units of the gain.
double complement_error(const Track& track, std::size_t delay, double gain)
{
    double worst = 0.0;
    for (std::size_t n = 0; n < track.output_samples; ++n)
        for (std::size_t side = 0; side < 2; ++side) {
            // Left values sit at 0, 2 and 4 of a frame and right values at 1, 3 and 5, so side
            // picks one channel from each band.
            const double* frame = &track.output[six_channels * n];
            const double sum = (frame[side] + frame[2 + side] + frame[4 + side]) / gain;
            // Silence is expected before the delay and after the input runs out. With delay 450
            // and 1000 input samples, frame 449 expects 0, frame 450 expects input frame 0, and
            // frame 1450 expects 0 again. Testing n >= delay first keeps the unsigned subtraction
            // from wrapping.
            const double expected = n >= delay && n - delay < track.input_samples ? track.input[2 * (n - delay) + side] : 0.0;
            worst = std::max(worst, std::fabs(sum - expected));
        }
    return worst;
}

}  // namespace

std::vector<double> run_audio_plan(void* dsp, void* entry, CheckLog& log)
{
    TestSignal signal;
    std::vector<double> record;
    Track track;
    int track_number = 1;
    const std::vector<PlannedList> plan = audio_plan();
    for (std::size_t index = 0; index < plan.size(); ++index) {
        const PlannedList& planned = plan[index];
        if (planned.patch_settings_first)
            load_image(entry, settings_patch());

        HostChunkList list;
        std::vector<HostChunk> passing;  // copies of the chunks that must come back unchanged
        for (const PlannedChunk& chunk : planned.chunks) {
            std::vector<double> values;
            signal.append(values, chunk.channels, chunk.samples);
            if (chunk.channels == 2) {
                track.input.insert(track.input.end(), values.begin(), values.end());
                track.input_samples += chunk.samples;
            } else {
                // Copied now, because the values are moved into the list just below.
                passing.emplace_back(values, chunk.channels, planned.rate);
            }
            list.add(std::move(values), chunk.channels, planned.rate);
        }

        // The list is changed in place and read back below. Latency is asked before the next list
        // goes in, so it describes the state this one left.
        slot<ProcessListFn>(dsp, dsp_process_list)(dsp, &list, &list, planned.flags);
        const double latency = slot<LatencyFn>(dsp, dsp_latency_seconds)(dsp);

        // Each list adds its chunk count and latency, then for each chunk the channels, rate,
        // samples and values. A single six-channel chunk of 2 samples adds 2 + 3 + 12 = 17
        // numbers.
        record.push_back(static_cast<double>(list.items.size()));
        record.push_back(latency);
        bool six_channel_stereo = true;
        std::size_t passed = 0;
        for (const auto& item : list.items) {
            record.push_back(item->channels);
            record.push_back(item->rate);
            record.push_back(item->samples);
            const std::vector<double> values = item->held_values();
            record.insert(record.end(), values.begin(), values.end());
            // A chunk counts as output only if its values fill six channels exactly. Anything else
            // must equal the next unmatched copy bit for bit in value and in the same order, or
            // the list fails.
            if (item->channels == six_channels && item->rate == planned.rate &&
                values.size() == std::size_t(item->samples) * six_channels) {
                track.output.insert(track.output.end(), values.begin(), values.end());
                track.output_samples += item->samples;
            } else if (passed < passing.size() && item->channels == passing[passed].channels &&
                       item->rate == passing[passed].rate && values == passing[passed].held_values()) {
                ++passed;
            } else {
                six_channel_stereo = false;
            }
        }

        const std::string what = describe(index, planned);
        log.check(six_channel_stereo && passed == passing.size(),
                  what + ": stereo leaves as six channels at the same rate, other chunks pass unchanged");
        if (planned.flags == 0) {
            // If output ran ahead of input this would wrap to a huge number, but the first
            // condition below then fails the check. Equality is exact: 1100 samples withheld at
            // 44100 Hz must give the double 1100.0 / 44100.
            const double withheld = static_cast<double>(track.input_samples - track.output_samples);
            log.check(track.output_samples <= track.input_samples && latency == withheld / planned.rate,
                      what + ": latency " + number_text(latency) + " s is the withheld input");
        } else {
            log.check(latency == 0.0, what + ": latency 0 after the end");
        }
        if (planned.flags == stream_ends_flag)
            log.check(list.items.empty() && list.insert_hints.empty(), what + ": a stop drains nothing");
        if (planned.flags == track_ends_flag) {
            log.check(list.insert_hints.size() == 1 && !list.items.empty() && list.items.back()->channels == six_channels,
                      what + ": the track end appends one six-channel chunk at the end of the list");
            log.check(track.output_samples >= track.input_samples,
                      what + ": track " + std::to_string(track_number) + " output " +
                          std::to_string(track.output_samples) + " samples covers its input " +
                          std::to_string(track.input_samples));
            // The delay and gain constants describe the default settings at 44100 Hz, so only the
            // first track is compared with them. This has to happen before the track is cleared.
            if (track_number == 1) {
                const double error = complement_error(track, default_filter_delay, default_gain);
                log.check(error < complement_tolerance,
                          "track 1: LowL+MidL+HighL and LowR+MidR+HighR are the input delayed by 450 samples (error " +
                              number_text(error) + ")");
            }
            track = Track();
            ++track_number;
        }
        // A stop discards the unfinished track without advancing track_number, which moves on only
        // at a track end.
        if (planned.flags == stream_ends_flag)
            track = Track();
    }
    log.check(unexpected_slot_calls() == 0, "the DSP called no host slot that is not to be called");
    return record;
}

}  // namespace tessivane::test_host
