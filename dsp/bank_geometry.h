// The shape of a filter bank, from its tap counts and delays alone: how many samples its
// kernels span, the block length the block engine convolves in, and where each band's output
// lies behind its input. Every host and both engines take these figures from here, and a host
// can compute them without the engine (the target tessivane_bank_geometry).
//
// Each kernel is centred in a frame of the largest tap count and placed behind its band's
// delay, so a bank spans the largest tap count plus the largest delay, and input frame i
// appears in band b at frame i + common delay + delays[b].
//
// Plain values and functions; no state, any thread.
#ifndef TESSIVANE_DSP_BANK_GEOMETRY_H
#define TESSIVANE_DSP_BANK_GEOMETRY_H

#include <array>
#include <cstdint>

#include "dsp/bands.h"
#include "dsp/crossover_parameters.h"

namespace tessivane {

// The longest bank either engine takes: kernels spanning at most max_kernel_length samples.
// The bound is one of memory: at it the block engine's bank and stream take about 432 MiB
// (bench/memory_limits_bench.cpp), a third of what a 32-bit player can count on having, and
// the streaming engine's kernels 48 MiB. The rates the hosts take follow from it and from
// the largest settings (settings/sample_rates.h).
constexpr std::uint32_t max_kernel_length = std::uint32_t(1) << 21;
// The block engine convolves in blocks of the smallest power of two not below the span, so
// the longest kernel fills the longest block exactly: one bound, not two.
constexpr std::uint32_t max_block_length = max_kernel_length;
static_assert((max_kernel_length & (max_kernel_length - 1)) == 0, "the longest kernel is a whole block");

// The largest tap count, each read as 0 → 1: the frame every kernel is centred in.
std::uint32_t largest_taps(const std::array<std::uint32_t, band_count>& taps);
// Where the centre tap of a frame of `taps` taps (at least 1) lies: (taps − 1) / 2.
constexpr std::uint32_t centre_tap(std::uint32_t taps) { return (taps - 1) / 2; }

// The largest tap count plus the largest delay: the samples every kernel frame spans.
std::uint64_t kernel_span(const CrossoverParameters& parameters);
// The smallest power of two not below the kernel span; may exceed max_block_length, in which
// case the block engine refuses the parameters.
std::uint64_t block_length_for(const CrossoverParameters& parameters);
// centre_tap of the largest tap count: where every kernel is centred, the delay all bands share.
std::uint32_t common_delay_for(const CrossoverParameters& parameters);

// The figures above for one bank of `bands` bands (three for the component's parameters; a
// layout of two to four bands has its own, bank_geometry in dsp/band_design.h), in samples at
// its rate. A span or block length beyond 32 bits is held as 0xFFFFFFFF, which is still beyond
// max_block_length.
struct BankGeometry {
    int bands = band_count;
    std::array<std::uint32_t, most_bands> taps{};    // `bands` used
    std::array<std::uint32_t, most_bands> delays{};  // `bands` used
    std::uint32_t largest_delay = 0;
    std::uint32_t kernel_span = 0;
    std::uint32_t common_delay = 0;
    std::uint32_t block_length = 0;

    // Band channels of the output: two per band.
    int channels() const { return stereo_channels * bands; }
    // Samples between an input sample and its image in band `band`'s output.
    std::uint32_t band_latency(int band) const { return common_delay + delays[band]; }
    // Whether the block engine builds this bank: its block length is within max_block_length.
    bool buildable() const { return block_length <= max_block_length; }
};

BankGeometry bank_geometry(const CrossoverParameters& parameters);

// A span or block length as BankGeometry holds it.
std::uint32_t held_in_32_bits(std::uint64_t samples);

}  // namespace tessivane

#endif
