// lv2_compare CLI.wav LV2.wav [SYMBOL=VALUE ...]: checks that a recording of the plug-in's six
// outputs (LV2.wav, e.g. from lv2apply or PipeWire) is the command-line host's aligned output
// (CLI.wav) delayed by the latency the plug-in reports at LV2.wav's rate with those control
// values, to float precision. Prints the largest difference; exit status 0 when it holds.
//
//   --lead N     LV2.wav holds N frames before the plug-in's first output frame (a recording
//                that started before the playback); --find-lead searches for it instead
//   --tail N     the last N frames of LV2.wav need not match
//   --skip-last N  the last N frames of CLI.wav are not compared (a host that does not play
//                the end of the input)
//   --expect-latency N  the reported latency must be N frames (the filters' common delay)
//   --bands-from K  LV2.wav holds more channels (a card's), the six bands from its channel K
//                (counted from 1); the others must be silent
//   --plugin URI  the plug-in recorded (tessivaneF3 unless given): its latency and its outputs,
//                two per band, in both files
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include <sndfile.h>

#include "lilv_host.h"

namespace {

// The plug-in compared and its outputs: the three-way one unless --plugin says.
const char* plugin = tessivane::lv2_test::plugin_uri;
int band_channels = tessivane::lv2_test::output_channels;

struct Audio {
    std::vector<float> samples;
    long frames = 0;
    int channels = 0;
    int rate = 0;
};

bool read_audio(const char* path, Audio& audio)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "lv2_compare: %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    audio.frames = static_cast<long>(info.frames);
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    audio.samples.resize(std::size_t(info.frames) * info.channels);
    sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    return true;
}

// The latency the plug-in reports after one run at `rate` with the given control values, or
// -1 when it reports none.
long reported_latency(int rate, const std::vector<std::pair<std::string, float>>& values)
{
    const tessivane::lv2_test::PluginWorld world(plugin);
    tessivane::lv2_test::Host host(world, rate, tessivane::lv2_test::WorkerMode::none);
    if (host.instance() == nullptr)
        return -1;
    for (const auto& [symbol, value] : values) {
        if (world.has_port(symbol.c_str()))
            host.set(symbol.c_str(), value);
        else
            std::fprintf(stderr, "lv2_compare: no control %s\n", symbol.c_str());
    }
    host.activate();
    const float silence[1] = {};
    float output[tessivane::lv2_test::most_output_channels];
    host.run(silence, silence, 1, output);
    return host.latency() >= 0.0f ? std::lround(host.latency()) : -1;
}

// The offset of `live` at which the first loud stretch of `cli` recurs sample for sample
// (to float precision), or -1. The aligned output reaches back before the input's first
// sound, so the first sound of the two files does not line them up.
long find_offset(const Audio& cli, const Audio& live)
{
    constexpr long stretch = 256;
    long loud = 0;
    while (loud < cli.frames && std::fabs(cli.samples[std::size_t(loud) * band_channels]) < 0.01f)
        ++loud;
    if (loud + stretch > cli.frames)
        return -1;
    for (long offset = 0; offset + loud + stretch <= live.frames; ++offset) {
        bool same = true;
        for (long i = loud; i < loud + stretch && same; ++i)
            for (int c = 0; c < band_channels && same; ++c) {
                const float want = cli.samples[std::size_t(i) * band_channels + c];
                const float got = live.samples[std::size_t(i + offset) * band_channels + c];
                same = std::fabs(got - want) <= 1e-6f * std::fabs(want) + 1e-9f;
            }
        if (same)
            return offset;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<const char*> files;
    std::vector<std::pair<std::string, float>> values;
    long lead = 0, tail = 0, skip_last = 0, expected_latency = -1, bands_from = 0;
    bool find_lead = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lead") == 0 && i + 1 < argc)
            lead = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--tail") == 0 && i + 1 < argc)
            tail = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--skip-last") == 0 && i + 1 < argc)
            skip_last = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--expect-latency") == 0 && i + 1 < argc)
            expected_latency = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--bands-from") == 0 && i + 1 < argc)
            bands_from = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc) {
            plugin = argv[++i];
            band_channels = tessivane::lv2_test::PluginWorld(plugin).output_count();
        } else if (std::strcmp(argv[i], "--find-lead") == 0)
            find_lead = true;
        else if (const char* equals = std::strchr(argv[i], '='))
            values.emplace_back(std::string(argv[i], std::size_t(equals - argv[i])), std::strtof(equals + 1, nullptr));
        else
            files.push_back(argv[i]);
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "usage: lv2_compare CLI.wav LV2.wav [--lead N | --find-lead] [--tail N] [--skip-last N] [--expect-latency N] [--bands-from K] [--plugin URI] [SYMBOL=VALUE ...]\n");
        return 2;
    }
    Audio cli, live;
    if (!read_audio(files[0], cli) || !read_audio(files[1], live))
        return 2;
    if (bands_from > 0) {
        // The card's channels: the bands' six taken out, every other one silent.
        if (bands_from - 1 + band_channels > live.channels) {
            std::fprintf(stderr, "lv2_compare: %s has %d channels, not six from channel %ld\n", files[1], live.channels,
                         bands_from);
            return 2;
        }
        std::vector<float> bands(std::size_t(live.frames) * band_channels);
        for (long i = 0; i < live.frames; ++i)
            for (int c = 0; c < live.channels; ++c) {
                const float value = live.samples[std::size_t(i) * live.channels + c];
                if (c >= bands_from - 1 && c < bands_from - 1 + band_channels)
                    bands[std::size_t(i) * band_channels + c - (bands_from - 1)] = value;
                else if (value != 0.0f) {
                    std::fprintf(stderr, "lv2_compare: the card's channel %d, no band's, is not silent\n", c + 1);
                    return 1;
                }
            }
        live.samples = std::move(bands);
        live.channels = band_channels;
    }
    if (cli.channels != band_channels || live.channels != band_channels || cli.rate != live.rate) {
        std::fprintf(stderr, "lv2_compare: want two six-channel files at one rate\n");
        return 2;
    }
    const long latency = reported_latency(live.rate, values);
    if (latency < 0) {
        std::fprintf(stderr, "lv2_compare: the plug-in reported no latency at %d Hz\n", live.rate);
        return 2;
    }
    if (expected_latency >= 0 && latency != expected_latency) {
        std::printf("the plug-in reports a latency of %ld at %d Hz, not %ld\n", latency, live.rate, expected_latency);
        return 1;
    }
    if (find_lead) {
        lead = find_offset(cli, live) - latency;
        if (lead < 0) {
            std::fprintf(stderr, "lv2_compare: the reference's first loud stretch is nowhere in the recording, "
                                 "or the recording starts too late\n");
            return 1;
        }
    }
    const long offset = lead + latency;
    const long frames = std::min(cli.frames - skip_last, live.frames - offset - tail);
    if (frames <= 0) {
        std::fprintf(stderr, "lv2_compare: nothing to compare\n");
        return 1;
    }
    // One float rounding of the value, plus what the transforms' double rounding can leave at
    // full scale (2^-40, far below a float's step).
    const double ulp = std::ldexp(1.0, -23), floor = std::ldexp(1.0, -40);
    double largest = 0.0, peak = 0.0;
    long failures = 0, first_failure = -1;
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < band_channels; ++c) {
            const double want = cli.samples[std::size_t(i) * band_channels + c];
            const double got = live.samples[std::size_t(i + offset) * band_channels + c];
            const double difference = std::fabs(got - want);
            largest = std::max(largest, difference);
            peak = std::max(peak, std::fabs(want));
            if (difference > ulp * std::fabs(want) + floor && failures++ == 0)
                first_failure = i;
        }
    std::printf("%d Hz, latency %ld, lead %ld: %ld frames compared, peak %.3g, largest difference %.3g (%.1f dB "
                "below the peak)%s\n",
                live.rate, latency, lead, frames, peak, largest,
                largest > 0 ? 20.0 * std::log10(peak / largest) : INFINITY, failures ? "" : ", equal to float precision");
    if (failures != 0) {
        std::printf("%ld samples differ by more than a float's rounding, the first at frame %ld\n", failures,
                    first_failure);
        return 1;
    }
    return 0;
}
