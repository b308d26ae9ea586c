// The audio run that the Windows host and the Linux reference both perform on the component,
// so that their outputs can be compared value for value: the same generated input, cut into the
// same chunks, handed over in the same lists with the same flags, with the same settings change
// between the two tracks.
//
// The input is exact on every platform (integers from a linear congruential generator scaled
// by a power of two), so any difference in the outputs comes from the component alone.
//
// The recorded output is a flat sequence of doubles, written to disk in little-endian order.
// For each list, after process_list has run:
//   item count, latency_seconds, then for each item: channel count, rate, sample count, and
//   the channel count × sample count interleaved values.
// Plain standard C++ only: this header is compiled by the mingw host and by the Linux side.
#ifndef TESSIVANE_TESTS_WINDOWS_DSP_RUN_PLAN_H
#define TESSIVANE_TESTS_WINDOWS_DSP_RUN_PLAN_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tessivane::test_host {

constexpr std::uint32_t track_ends_flag = 1;
constexpr std::uint32_t stream_ends_flag = 2;

struct PlannedChunk {
    std::uint32_t channels;
    std::uint32_t samples;
};

struct PlannedList {
    // Load settings_patch() through the component entry before this list.
    bool patch_settings_first;
    std::uint32_t rate;
    std::uint32_t flags;
    std::vector<PlannedChunk> chunks;
};

// Track one at 44100 Hz with the default settings: chunks that leave nothing, exactly one
// block, less than a block, a single sample, and a mono chunk that must pass unchanged; then a
// track end that drains. Track two at 48000 Hz with changed delays, crossovers and gains, so
// the bank is rebuilt for the new rate, the non-complementary mid band and the delays are
// exercised. Last a stop, which discards what is withheld.
inline std::vector<PlannedList> audio_plan()
{
    return {
        {false, 44100, 0, {{2, 1000}}},
        {false, 44100, 0, {{2, 4096}, {2, 333}}},
        {false, 44100, 0, {{2, 1}, {1, 100}, {2, 2500}}},
        {false, 44100, track_ends_flag, {{2, 777}}},
        {true, 48000, 0, {{2, 4096}, {2, 1000}}},
        {false, 48000, track_ends_flag, {{2, 1}, {2, 2}, {2, 3000}}},
        {false, 48000, stream_ends_flag, {{2, 500}}},
    };
}

// A settings image built record by record: each a length-prefixed name, a length-prefixed
// value, little-endian.
struct SettingsImage {
    std::vector<unsigned char> bytes;

    void put_u32(std::uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
    void put_name(const char* name)
    {
        const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(name));
        put_u32(length);
        bytes.insert(bytes.end(), name, name + length);
    }
    void put_int(const char* name, std::int32_t value)
    {
        put_name(name);
        put_u32(4);
        put_u32(static_cast<std::uint32_t>(value));
    }
    void put_real(const char* name, double value)
    {
        put_name(name);
        put_u32(8);
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        put_u32(static_cast<std::uint32_t>(bits));
        put_u32(static_cast<std::uint32_t>(bits >> 32));
    }
};

// A settings image of seven records changing what track two is filtered with.
inline std::vector<unsigned char> settings_patch()
{
    SettingsImage image;
    image.put_int("AdjustC", 0);
    image.put_int("CrossLow", 250);
    image.put_int("CrossHigh", 2500);
    image.put_int("DelayMid", 25);
    image.put_int("DelayHigh", 7);
    image.put_real("vLevelLow", 1.0);
    image.put_real("vLevelHigh", 0.5);
    return image.bytes;
}

// White noise in [-0.5, 0.5), each channel from its own generator, values exact multiples of
// 2^-32.
class TestSignal {
public:
    // Appends `samples` frames of `channels` interleaved values.
    void append(std::vector<double>& out, std::uint32_t channels, std::uint32_t samples)
    {
        for (std::uint32_t i = 0; i < samples; ++i)
            for (std::uint32_t c = 0; c < channels; ++c)
                out.push_back(next(c < 2 ? c : 1));
    }

private:
    double next(std::uint32_t generator)
    {
        std::uint32_t& state = states_[generator];
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state) / 4294967296.0 - 0.5;
    }

    std::uint32_t states_[2] = {0x2545F491u, 0x9E3779B9u};
};

// Reading and writing the recorded output as little-endian doubles.
inline std::string doubles_to_bytes(const std::vector<double>& values)
{
    std::string bytes;
    bytes.reserve(values.size() * 8);
    for (double value : values) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 64; shift += 8)
            bytes.push_back(static_cast<char>(bits >> shift));
    }
    return bytes;
}

inline std::vector<double> bytes_to_doubles(const std::string& bytes)
{
    std::vector<double> values(bytes.size() / 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint64_t bits = 0;
        for (int b = 7; b >= 0; --b)
            bits = (bits << 8) | static_cast<unsigned char>(bytes[8 * i + static_cast<std::size_t>(b)]);
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    return values;
}

}  // namespace tessivane::test_host

#endif
