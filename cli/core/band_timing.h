// Where each band of a bank of two, three or four bands lies behind the input, and the blocks
// the block engine convolves it in: the figures of dsp/bank_geometry.h for any band count, so
// that the pipeline and the reports read one shape whichever engine plays the bank.
//
// Plain values and functions; any thread.
#ifndef TESSIVANE_CLI_CORE_BAND_TIMING_H
#define TESSIVANE_CLI_CORE_BAND_TIMING_H

#include <array>
#include <cstdint>

#include "dsp/band_design.h"
#include "dsp/bank_geometry.h"

namespace tessivane {

struct BandTiming {
    int bands = band_count;
    std::array<std::uint32_t, most_bands> taps{};    // at the rate, 0 read as 1
    std::array<std::uint32_t, most_bands> delays{};  // at the rate
    std::uint32_t largest_delay = 0;
    std::uint32_t kernel_span = 0;   // the largest tap count plus the largest delay
    std::uint32_t common_delay = 0;  // the centre of the largest tap count: every band's delay
    std::uint32_t block_length = 0;  // the smallest power of two not below the span
    int channels() const { return stereo_channels * bands; }
    // Samples between an input sample and its image in band `band`'s output.
    std::uint32_t band_latency(int band) const { return common_delay + delays[static_cast<std::size_t>(band)]; }
    // Whether the block engine builds this bank: its block length is within max_block_length.
    bool buildable() const { return block_length <= max_block_length; }
};

// The timing of a three-way bank as the component builds it.
BandTiming band_timing(const BankGeometry& bank);
// The timing of a layout (taps and delays at the rate), as the core builds it. A span or block
// beyond 32 bits is held as 0xFFFFFFFF, which is still beyond max_block_length.
BandTiming band_timing(const BandLayout& layout);

}  // namespace tessivane

#endif
