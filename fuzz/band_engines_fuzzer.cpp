// The core's two engines for any topology, side by side: a bank of two, three or four bands
// drawn whole (tie on or off, tap counts and delays mostly small, edges anything: negative,
// beyond half the rate, NaN, the infinities; rates from 1 Hz to beyond 768 kHz), then the same
// arbitrary input (any double: NaN, the infinities, subnormals, values beyond the input limit)
// through the block engine in arbitrary chunks and through the streaming engine in arbitrary
// calls, with resets between streams.
//
// Checked: a bank either designs and both engines prepare, or neither is asked to play; every
// output value is finite; the streaming engine writes exactly the frames it is given and the
// block engine whole blocks; and the two engines' outputs, frame for frame over what the block
// engine has written (its drain included, fed as silence to the streaming engine), agree to
// rounding: within 1e-9 of the input's peak (after the input limits) times the band's kernel
// absolute sum (for a complement band, one plus the others'). The two share the design and the kernels but not the convolution, so the
// check catches a band formed from the wrong kernels, a lost partition, a shifted delay or a
// complement taken of the wrong band.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "dsp/band_design.h"
#include "dsp/crossover.h"
#include "dsp/crossover_kernels.h"
#include "dsp/sample_limits.h"
#include "dsp/streaming_convolver.h"
#include "fuzz/fuzz_check.h"

using namespace tessivane;

const char tessivane::fuzzer_name[] = "band engines fuzzer";

namespace {

constexpr std::uint32_t most_taps = 2001;
constexpr std::uint32_t most_delay = 300;
constexpr std::uint32_t largest_chunk = 5000;
constexpr int most_streams = 3;
constexpr int most_chunks = 12;

double draw_edge(FuzzedDataProvider& data, std::uint32_t rate)
{
    static const double specials[] = {0.0,
                                      -1.0,
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::max(),
                                      1e-300};
    switch (data.ConsumeIntegralInRange(0, 9)) {
    case 0:
        return data.PickValueInArray(specials);
    case 1:
        return data.ConsumeFloatingPoint<double>();
    default:
        return data.ConsumeFloatingPointInRange(0.0, 0.55 * rate);
    }
}

double draw_sample(FuzzedDataProvider& data)
{
    static const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::denorm_min(),
                                      max_input_magnitude,
                                      -max_input_magnitude,
                                      2.0 * max_input_magnitude,
                                      min_input_magnitude};
    switch (data.ConsumeIntegralInRange(0, 31)) {
    case 0:
        return data.PickValueInArray(specials);
    case 1:
        return data.ConsumeFloatingPoint<double>();
    default:
        return data.ConsumeFloatingPointInRange(-1.0, 1.0);
    }
}

// The value each engine plays for an input sample.
double played(double x)
{
    const double m = std::fabs(x);
    return m >= min_input_magnitude && m <= max_input_magnitude ? x : 0.0;
}

BandLayout draw_layout(FuzzedDataProvider& data, std::uint32_t rate)
{
    BandLayout layout;
    layout.bands = data.ConsumeIntegralInRange(fewest_bands, most_bands);
    layout.tie = data.ConsumeBool();
    for (int e = 0; e < 2 * (layout.bands - 1); ++e)
        layout.edges[std::size_t(e)] = draw_edge(data, rate);
    std::sort(layout.edges.begin(), layout.edges.begin() + 2 * (layout.bands - 1));  // NaN may leave them unsorted
    for (int b = 0; b < layout.bands; ++b) {
        layout.taps[std::size_t(b)] = data.ConsumeIntegralInRange<std::uint32_t>(0, most_taps);
        layout.delays[std::size_t(b)] = data.ConsumeBool() ? 0 : data.ConsumeIntegralInRange<std::uint32_t>(0, most_delay);
    }
    return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    static const std::uint32_t rates[] = {1, 8000, 44100, 48000, 96000, 192000, 768000, 900000};
    const std::uint32_t rate = data.PickValueInArray(rates);
    const BandLayout layout = draw_layout(data, rate);

    CrossoverKernels kernels;
    if (!kernels.design(rate, layout))
        return 0;  // a rate or length the core refuses
    require(kernels.bands() == layout.bands, "the kernels have the bands asked for");
    Crossover block;
    StreamingConvolver streaming;
    const std::uint32_t stated = data.ConsumeBool() ? 0 : data.ConsumeIntegralInRange<std::uint32_t>(1, 4096);
    require(block.prepare(kernels), "the block engine prepares a designed bank");
    require(streaming.prepare(kernels, stated), "the streaming engine prepares a designed bank");
    const int channels = kernels.channels();
    require(block.channels() == channels && streaming.channels() == channels, "both engines write every band");

    // What a band's rounding scales with: its kernel's absolute sum; for a complement band,
    // formed as the delayed input less the others, one plus theirs (it may itself be near zero,
    // as with the others passing everything, while their rounding is not).
    double sums[most_bands] = {};
    for (int b = 0; b < kernels.bands(); ++b)
        for (std::uint32_t i = 0; i < kernels.length(); ++i)
            sums[b] += std::fabs(kernels.kernel(b)[i]);
    if (kernels.complement() >= 0) {
        double others = 1.0;
        for (int b = 0; b < kernels.bands(); ++b)
            others += b == kernels.complement() ? 0.0 : sums[b];
        sums[kernels.complement()] = std::max(sums[kernels.complement()], others);
    }

    const int streams = data.ConsumeIntegralInRange(1, most_streams);
    for (int s = 0; s < streams && data.remaining_bytes() > 0; ++s) {
        std::vector<double> input;
        std::vector<double> from_block;
        std::vector<double> from_streaming;
        std::vector<double> out;
        double peak = 0.0;
        const int chunks = data.ConsumeIntegralInRange(1, most_chunks);
        for (int c = 0; c < chunks; ++c) {
            const std::uint32_t frames = data.ConsumeIntegralInRange<std::uint32_t>(0, largest_chunk);
            std::vector<double> stereo(2 * std::size_t(frames));
            for (double& x : stereo) {
                x = draw_sample(data);
                peak = std::max(peak, std::fabs(played(x)));
            }
            out.assign(std::size_t(block.output_frames(frames)) * std::size_t(channels), 0.0);
            const std::uint64_t written = block.process(stereo.data(), out.data(), frames);
            require(written * channels == out.size(), "the block engine writes the frames it says");
            require(written % block.block_length() == 0, "the block engine writes whole blocks");
            from_block.insert(from_block.end(), out.begin(), out.end());
            // The streaming engine in calls of its own, cut anywhere.
            std::uint32_t done = 0;
            while (done < frames) {
                const std::uint32_t call =
                    std::min(frames - done, data.ConsumeIntegralInRange<std::uint32_t>(1, stated == 0 ? 1024 : stated));
                out.assign(std::size_t(call) * std::size_t(channels), std::numeric_limits<double>::quiet_NaN());
                streaming.process(stereo.data() + 2 * std::size_t(done), out.data(), call);
                from_streaming.insert(from_streaming.end(), out.begin(), out.end());
                done += call;
            }
        }
        // The block engine's drain is the streaming engine's output for silence that follows.
        out.assign(std::size_t(block.drain_frames()) * std::size_t(channels), 0.0);
        const std::uint64_t drained = block.drain(out.data());
        require(drained * std::uint64_t(channels) == out.size(), "the drain writes the frames it says");
        from_block.insert(from_block.end(), out.begin(), out.end());
        const std::size_t block_frames = from_block.size() / std::size_t(channels);
        if (block_frames > from_streaming.size() / std::size_t(channels)) {
            const std::size_t more = block_frames - from_streaming.size() / std::size_t(channels);
            std::vector<double> silence(2 * more, 0.0);
            out.assign(more * std::size_t(channels), 0.0);
            streaming.process(silence.data(), out.data(), static_cast<std::uint32_t>(more));
            from_streaming.insert(from_streaming.end(), out.begin(), out.end());
        }
        for (double v : from_block)
            require(std::isfinite(v), "the block engine's output is finite");
        for (double v : from_streaming)
            require(std::isfinite(v), "the streaming engine's output is finite");
        for (std::size_t i = 0; i < block_frames * std::size_t(channels); ++i) {
            const int band = int(i % std::size_t(channels)) / stereo_channels;
            const double bound = 1e-9 * peak * sums[band] + 1e-300;
            if (std::fabs(from_block[i] - from_streaming[i]) > bound) {
                // What a failure needs to be reproduced by hand.
                std::fprintf(stderr,
                             "rate %u, %d bands, tie %d, stated call %u: frame %zu channel %zu, block %.17g, "
                             "streaming %.17g, bound %g, input peak %g, block length %u, kernel length %u\n",
                             rate, layout.bands, int(layout.tie), stated, i / std::size_t(channels),
                             i % std::size_t(channels), from_block[i], from_streaming[i], bound, peak,
                             block.block_length(), kernels.length());
                for (int b = 0; b < layout.bands; ++b)
                    std::fprintf(stderr, "  band %d: %u taps, delay %u\n", b, layout.taps[std::size_t(b)],
                                 layout.delays[std::size_t(b)]);
                for (int e = 0; e < 2 * (layout.bands - 1); ++e)
                    std::fprintf(stderr, "  edge %d: %.17g Hz\n", e, layout.edges[std::size_t(e)]);
                fail("the two engines agree to rounding");
            }
        }
        block.reset();
        streaming.reset();
    }
    return 0;
}
