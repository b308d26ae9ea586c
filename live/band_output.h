// The last step of a steady run: frames from a bank (interleaved doubles, two channels per
// band: three ways LowL … HighR), each channel times its gain, written as floats to the host's
// output buffers, one per channel. The whole cost of a steady run beyond the core's is here
// and in the input's conversion, so it runs four frames at a time: on SSE2, or for three
// bands on AVX2 where the processor has it (chosen once, at load).
//
// Values beyond a float's range are written as its limit, so only finite floats leave.
// Any thread; no allocation.
#ifndef TESSIVANE_LIVE_BAND_OUTPUT_H
#define TESSIVANE_LIVE_BAND_OUTPUT_H

#include <cfloat>
#include <cstdint>

#include "dsp/bands.h"

namespace tessivane::live {

// One value as it leaves: a float, clamped to the float's range.
inline float to_output(double value)
{
    return static_cast<float>(value < -double(FLT_MAX) ? -double(FLT_MAX) : value > double(FLT_MAX) ? double(FLT_MAX) : value);
}

// Frames [0, count) of `frames`, channel c times gains[c], to outputs[c][at + i].
void write_bands(const double* frames, const double gains[band_channels], float* const outputs[band_channels],
                 std::uint32_t at, std::uint32_t count);

// The same for frames of `bands` pairs of channels (2 … 4; three takes the path above), with
// gains[c] and outputs[c] for each of the 2 × bands channels.
void write_bands(const double* frames, const double* gains, float* const* outputs, std::uint32_t at,
                 std::uint32_t count, int bands);
// The path any band count takes (two and four bands always), callable for three bands too,
// for the tests.
void write_band_channels_any(const double* frames, const double* gains, float* const* outputs, std::uint32_t at,
                             std::uint32_t count, int bands);

// Every path this processor can run, for the tests: the baseline first, then AVX2 if present.
using BandWriter = void (*)(const double* frames, const double* gains, float* const* outputs, std::uint32_t at,
                            std::uint32_t count);
struct BandWriters {
    BandWriter paths[2];
    int count;
};
BandWriters band_writers();

}  // namespace tessivane::live

#endif
