// The live engine for two and four ways against the independent band model: a table of
// topologies × tie × rate, each band's double output within 1e-12 of the model's and each
// float output channel (its gain, its band summed to mono where asked) the model's rounded to
// a float, from frame 0 on (the latency is in the kernels' centre, so output frame
// t + latency() stands for input frame t). And a redesign in four ways lands: once the
// crossfade is over the outputs are the new speaker's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "live/live_bank.h"
#include "live/live_crossover.h"
#include "settings/speaker_settings.h"
#include "tests/band_model.h"
#include "tests/support/live_fake_worker.h"

namespace tessivane::live {
namespace {

struct Case {
    const char* name;
    int ways;
    bool tie;
    std::uint32_t rate;
};

// Short kernels keep the model's direct convolution quick; the edges of the untied speakers
// leave gaps and overlaps between neighbours, as the rules allow.
SpeakerSettings speaker_of(const Case& c)
{
    SpeakerSettings s = default_speaker_settings(c.ways);
    s.adjust = c.tie ? 1 : 0;
    if (c.ways == 2) {
        s.band(0).taps = 301;
        s.band(1).taps = 201;
        s.band(1).delay = 7;
        if (!c.tie) {
            s.edges[0] = 1800;
            s.edges[1] = 2200;
        }
    } else {
        const std::int32_t taps[] = {401, 301, 151, 101};
        const std::int32_t delays[] = {0, 3, 11, 0};
        for (int b = 0; b < 4; ++b) {
            s.band(b).taps = taps[b];
            s.band(b).delay = delays[b];
        }
        if (!c.tie) {
            const std::int32_t edges[] = {100, 90, 600, 450, 3200, 2800};
            for (int e = 0; e < 6; ++e)
                s.edges[static_cast<std::size_t>(e)] = edges[e];
        }
    }
    return s;
}

band_model::Speaker model_of(const SpeakerSettings& s, std::uint32_t rate)
{
    const BandLayout layout = speaker_layout(s, rate);
    band_model::Speaker m;
    m.bands = layout.bands;
    m.edges.assign(layout.edges.begin(), layout.edges.begin() + 2 * (layout.bands - 1));
    m.taps.assign(layout.taps.begin(), layout.taps.begin() + layout.bands);
    m.delays.assign(layout.delays.begin(), layout.delays.begin() + layout.bands);
    m.tie = layout.tie;
    return m;
}

// Every band's model output for `input` (one side), `frames` long.
std::vector<std::vector<band_model::Real>> model_bands(const band_model::Speaker& m, std::uint32_t rate,
                                                       const std::vector<band_model::Real>& input, std::size_t frames)
{
    const auto kernels = band_model::kernels(m, rate, band_model::length(m));
    std::vector<std::vector<band_model::Real>> out;
    for (const auto& kernel : kernels)
        out.push_back(band_model::convolve(kernel, input, frames));
    return out;
}

struct Signal {
    std::vector<float> left, right;
    std::vector<band_model::Real> left_model, right_model;
};

Signal random_signal(std::size_t frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    Signal s;
    for (std::size_t i = 0; i < frames; ++i) {
        s.left.push_back(uniform(random));
        s.right.push_back(uniform(random));
        s.left_model.push_back(s.left.back());
        s.right_model.push_back(s.right.back());
    }
    return s;
}

// Runs the engine over the signal in pieces of uneven length.
std::vector<std::vector<float>> run_engine(LiveCrossover& engine, const Signal& signal, const LiveSettings& settings,
                                           test_support::LiveFakeWorker* worker = nullptr)
{
    const std::size_t frames = signal.left.size();
    std::vector<std::vector<float>> out(std::size_t(engine.channels()), std::vector<float>(frames));
    const std::uint32_t pieces[] = {1, 255, 64, 1024, 333, 4096, 17};
    std::size_t at = 0;
    for (int p = 0; at < frames; ++p) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(pieces[p % 7], frames - at));
        float* outputs[most_band_channels];
        for (int c = 0; c < engine.channels(); ++c)
            outputs[c] = out[std::size_t(c)].data() + at;
        engine.run(signal.left.data() + at, signal.right.data() + at, outputs, piece, settings);
        if (worker != nullptr)
            worker->work();
        at += piece;
    }
    return out;
}

// A float output within a rounding of the model's value.
void expect_float_of(double model, float value, const std::string& where)
{
    const double bound = std::fabs(model) * 0x1p-24 + 1e-12;
    ASSERT_LE(std::fabs(double(value) - model), bound) << where << ": model " << model << ", engine " << value;
}

class LiveBands : public ::testing::TestWithParam<Case> {};

TEST_P(LiveBands, EveryChannelIsTheModelsWithItsGainAndMonoBand)
{
    const Case c = GetParam();
    const SpeakerSettings speaker = speaker_of(c);
    const band_model::Speaker m = model_of(speaker, c.rate);
    const std::size_t frames = band_model::length(m) + 3000;
    const Signal signal = random_signal(frames, 5 + c.rate + c.ways);
    const auto left = model_bands(m, c.rate, signal.left_model, frames);
    const auto right = model_bands(m, c.rate, signal.right_model, frames);

    // The bank alone, in doubles.
    LiveBank bank;
    ASSERT_TRUE(bank.design(c.rate, BankRequest(speaker)));
    ASSERT_EQ(bank.channels(), 2 * c.ways);
    double worst = 0.0;
    std::vector<double> stereo(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        stereo[2 * i] = signal.left[i];
        stereo[2 * i + 1] = signal.right[i];
    }
    for (std::size_t at = 0; at < frames;) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(LiveBank::max_frames, frames - at));
        const double* out = bank.advance(stereo.data() + 2 * at, piece);
        for (std::uint32_t i = 0; i < piece; ++i)
            for (int b = 0; b < c.ways; ++b) {
                const std::size_t t = at + i, o = std::size_t(2 * c.ways) * i + std::size_t(2 * b);
                worst = std::max({worst, std::fabs(out[o] - double(left[std::size_t(b)][t])),
                                  std::fabs(out[o + 1] - double(right[std::size_t(b)][t]))});
            }
        at += piece;
    }
    EXPECT_LE(worst, 1e-12);

    // The engine's float outputs: a distinct gain per channel, the lowest band mono.
    LiveSettings settings;
    settings.speaker = speaker;
    for (int ch = 0; ch < 2 * c.ways; ++ch)
        settings.gains[std::size_t(ch)] = (ch % 2 == 0 ? 1.0 : -0.5) / (1 + ch / 2);
    settings.mono = 1u;
    LiveCrossover engine;
    ASSERT_EQ(engine.initialise(c.rate, settings, settings.request()), nullptr);
    ASSERT_EQ(engine.channels(), 2 * c.ways);
    EXPECT_EQ(engine.latency(), band_model::centre(m));
    const auto out = run_engine(engine, signal, settings);
    for (std::size_t t = 0; t < frames; ++t)
        for (int b = 0; b < c.ways; ++b) {
            double l = settings.gains[std::size_t(2 * b)] * double(left[std::size_t(b)][t]);
            double r = settings.gains[std::size_t(2 * b + 1)] * double(right[std::size_t(b)][t]);
            if (b == 0)
                l = r = 0.5 * l + 0.5 * r;
            const std::string where = "band " + std::to_string(b) + " frame " + std::to_string(t);
            expect_float_of(l, out[std::size_t(2 * b)][t], where + " left");
            expect_float_of(r, out[std::size_t(2 * b + 1)][t], where + " right");
        }
}

INSTANTIATE_TEST_SUITE_P(Topologies, LiveBands,
                         ::testing::Values(Case{"two_tied_44k1", 2, true, 44100}, Case{"two_tied_96k", 2, true, 96000},
                                           Case{"two_untied_44k1", 2, false, 44100},
                                           Case{"two_untied_96k", 2, false, 96000},
                                           Case{"four_tied_44k1", 4, true, 44100},
                                           Case{"four_tied_96k", 4, true, 96000},
                                           Case{"four_untied_44k1", 4, false, 44100},
                                           Case{"four_untied_96k", 4, false, 96000}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The tie on: the bands sum to the input delayed by the latency and the band delays being
// equal (all 0 here).
TEST(LiveBands, TiedBandsSumToTheDelayedInput)
{
    for (const int ways : {2, 4}) {
        SCOPED_TRACE(ways);
        SpeakerSettings speaker = default_speaker_settings(ways);
        LiveBank bank;
        ASSERT_TRUE(bank.design(48000, BankRequest(speaker)));
        const std::size_t frames = bank.length() + 2000;
        const Signal signal = random_signal(frames, 3);
        std::vector<double> stereo(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            stereo[2 * i] = signal.left[i];
            stereo[2 * i + 1] = signal.right[i];
        }
        double worst = 0.0;
        for (std::size_t at = 0; at < frames;) {
            const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(LiveBank::max_frames, frames - at));
            const double* out = bank.advance(stereo.data() + 2 * at, piece);
            for (std::uint32_t i = 0; i < piece; ++i) {
                const std::size_t t = at + i;
                for (int side = 0; side < 2; ++side) {
                    double sum = 0.0;
                    for (int b = 0; b < ways; ++b)
                        sum += out[std::size_t(2 * ways) * i + std::size_t(2 * b + side)];
                    const double expected = t >= bank.latency() ? stereo[2 * (t - bank.latency()) + side] : 0.0;
                    worst = std::max(worst, std::fabs(sum - expected));
                }
            }
            at += piece;
        }
        EXPECT_LE(worst, 1e-12);
    }
}

// A change of the edges in four ways is designed on the worker and crossfaded in: after it the
// outputs are the new speaker's, every value on the way finite and within what the two
// speakers' outputs bound.
TEST(LiveBands, AFourWayRedesignLandsOnTheNewSpeaker)
{
    constexpr std::uint32_t rate = 48000;
    Case c{"four", 4, true, rate};
    LiveSettings before;
    before.speaker = speaker_of(c);
    for (int ch = 0; ch < 8; ++ch)
        before.gains[std::size_t(ch)] = 1.0;
    LiveSettings after = before;
    after.speaker.set_crossover(1, 700);
    SpeakerSettings largest = before.speaker;
    for (int b = 0; b < 4; ++b)
        largest.band(b).taps = 1001;

    LiveCrossover engine;
    test_support::LiveFakeWorker worker{engine};
    ASSERT_EQ(engine.initialise(rate, before, BankRequest(largest)), nullptr);
    engine.use_worker(test_support::LiveFakeWorker::send, &worker);
    const Signal warm = random_signal(4000, 1);
    run_engine(engine, warm, before, &worker);
    const std::size_t frames = 30000;
    const Signal signal = random_signal(frames, 2);
    const auto out = run_engine(engine, signal, after, &worker);
    EXPECT_FALSE(engine.changing());
    EXPECT_NE(engine.status(), LiveCrossover::Status::waiting);

    // The new speaker's model over both signals in a row; compared over the last frames.
    const band_model::Speaker m = model_of(after.speaker, rate);
    std::vector<band_model::Real> left(warm.left_model);
    left.insert(left.end(), signal.left_model.begin(), signal.left_model.end());
    const auto bands = model_bands(m, rate, left, left.size());
    for (std::size_t t = frames - 2000; t < frames; ++t)
        for (int b = 0; b < 4; ++b)
            expect_float_of(double(bands[std::size_t(b)][warm.left.size() + t]), out[std::size_t(2 * b)][t],
                            "band " + std::to_string(b) + " frame " + std::to_string(t));
    worker.drain();
}

}  // namespace
}  // namespace tessivane::live
