// Damaged samples at the component's entry: the runs that the Windows host (the DLL under
// Wine) and the Linux test (the module through dlopen) both make, and what their outputs must
// show. Each case streams noise with bad samples at chosen places through a fresh DSP
// instance, chunk list by chunk list, then a track end; its output must be finite and equal,
// value for value, to that of the same stream with those samples at 0.
// Plain standard C++ only: this header is compiled by the mingw host and by the Linux side.
#ifndef TESSIVANE_TESTS_WINDOWS_PROTECTION_PLAN_H
#define TESSIVANE_TESTS_WINDOWS_PROTECTION_PLAN_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/windows/dsp_run_plan.h"

namespace tessivane::test_host {

struct BadSample {
    const char* name;
    double value;
};

inline std::vector<BadSample> bad_samples()
{
    return {{"NaN", std::numeric_limits<double>::quiet_NaN()},
            {"+inf", std::numeric_limits<double>::infinity()},
            {"-inf", -std::numeric_limits<double>::infinity()},
            {"1e300", 1e300},
            {"subnormal", std::numeric_limits<double>::denorm_min() * 1024}};
}

struct ProtectionStream {
    const char* settings;  // "default" or "largest"
    std::uint32_t rate;
    std::uint32_t frames;
    std::uint32_t chunk_frames;
};

// Each stream is a little more than one block long at its settings, so that bad samples fall
// in the first block, across the block boundary and in what the drain completes. The default
// streams come first: the largest settings are loaded once, before the first that needs them.
inline std::vector<ProtectionStream> protection_streams()
{
    return {{"default", 44100, 2500, 1000},
            {"default", 192000, 9000, 4096},
            {"largest", 44100, 150000, 40000},
            {"largest", 192000, 560000, 65536}};
}

// The largest tap counts and delays the page's limits allow, at full level.
inline std::vector<unsigned char> largest_settings_image()
{
    SettingsImage image;
    for (const char* taps : {"NtapLow", "NtapMid", "NtapHigh"})
        image.put_int(taps, 65535);
    for (const char* delay : {"DelayLow", "DelayMid", "DelayHigh"})
        image.put_int(delay, 44100);
    for (const char* level : {"vLevelLow", "vLevelMid", "vLevelHigh"})
        image.put_real(level, 1.0);
    return image.bytes;
}

// The places (value indices into the interleaved stereo stream) that get the bad sample: the
// first value, one each side of the middle, a right-channel value near the end, the last.
inline std::vector<std::size_t> bad_places(std::uint32_t frames)
{
    const std::size_t values = 2 * std::size_t(frames);
    return {0, values / 2 - 1, values / 2, values - 3, values - 1};
}

// The stream of `stream`: noise, with `bad` at the bad places (0 for the clean stream).
inline std::vector<double> protection_input(const ProtectionStream& stream, double bad)
{
    TestSignal signal;
    std::vector<double> values;
    signal.append(values, 2, stream.frames);
    for (std::size_t place : bad_places(stream.frames))
        values[place] = bad;
    return values;
}

// The chunk sizes the stream is cut into, one chunk per list.
inline std::vector<std::uint32_t> protection_chunks(const ProtectionStream& stream)
{
    std::vector<std::uint32_t> chunks;
    for (std::uint32_t at = 0; at < stream.frames; at += stream.chunk_frames)
        chunks.push_back(stream.frames - at < stream.chunk_frames ? stream.frames - at : stream.chunk_frames);
    return chunks;
}

// Empty when `damaged` is finite and equal to `clean` value for value; else what differs.
inline std::string protection_difference(const std::vector<double>& clean, const std::vector<double>& damaged)
{
    if (clean.empty())
        return "the clean stream gave no output";
    if (damaged.size() != clean.size())
        return std::to_string(damaged.size()) + " values against the clean stream's " + std::to_string(clean.size());
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        if (!std::isfinite(damaged[i]))
            return "value " + std::to_string(i) + " is not finite";
        if (std::memcmp(&damaged[i], &clean[i], sizeof(double)) != 0)
            return "value " + std::to_string(i) + " differs from the clean stream's";
    }
    return {};
}

}  // namespace tessivane::test_host

#endif
