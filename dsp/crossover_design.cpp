#include "dsp/crossover_design.h"

#include <cstddef>
#include <cstdint>

#include "dsp/bank_geometry.h"
#include "dsp/kernel_formulas.h"
#include "dsp/memory.h"
#include "dsp/parameter_limits.h"
#include "dsp/real_dft.h"

namespace tessivane {

namespace {

// Frames are 2N long and real_dft takes its length as an int, so N stops at 2^29.
constexpr unsigned largest_block_length = 1u << 29;

constexpr int frame_count = band_count + 2;  // one per band, the sum and the unit impulse

bool add_size(std::size_t a, std::size_t b, std::size_t& sum)
{
    if (b > SIZE_MAX - a)
        return false;
    sum = a + b;
    return true;
}

bool multiply_size(std::size_t a, std::size_t b, std::size_t& product)
{
    if (a != 0 && b > SIZE_MAX / a)
        return false;
    product = a * b;
    return true;
}

// The temporary storage of one design, carved out of a single block.
struct Scratch {
    double* kernels[band_count];
    double* frames[band_count];
    double* sum;
    double* impulse;
    double* trig_table;
    std::int32_t* index_area;
};

// Bytes of the block for the given tap counts, span and transform length (0: no transform
// follows, so no work areas); false on overflow.
bool scratch_bytes(const unsigned (&taps)[band_count], unsigned span, std::uint32_t fft_length,
                   std::size_t& bytes)
{
    std::size_t doubles = 0;
    for (unsigned count : taps)
        if (!add_size(doubles, count, doubles))
            return false;
    std::size_t frame_doubles = 0;
    if (!multiply_size(frame_count, span, frame_doubles) ||
        !add_size(doubles, frame_doubles, doubles) ||
        !add_size(doubles, fft_length == 0 ? 0 : trig_table_size(fft_length), doubles))
        return false;
    std::size_t double_bytes = 0;
    std::size_t int_bytes = 0;
    return multiply_size(doubles, sizeof(double), double_bytes) &&
           multiply_size(fft_length == 0 ? 0 : index_area_size(fft_length), sizeof(std::int32_t), int_bytes) &&
           add_size(double_bytes, int_bytes, bytes);
}

Scratch carve_scratch(void* block, const unsigned (&taps)[band_count], unsigned span,
                      std::uint32_t fft_length)
{
    Scratch scratch{};
    double* next = static_cast<double*>(block);
    for (int b = 0; b < band_count; ++b) {
        scratch.kernels[b] = next;
        next += taps[b];
    }
    for (int b = 0; b < band_count; ++b) {
        scratch.frames[b] = next;
        next += span;
    }
    scratch.sum = next;
    next += span;
    scratch.impulse = next;
    next += span;
    scratch.trig_table = next;
    next += fft_length == 0 ? 0 : trig_table_size(fft_length);
    // The ints come after the doubles, so they stay aligned.
    scratch.index_area = reinterpret_cast<std::int32_t*>(next);
    return scratch;
}

bool is_power_of_two(unsigned n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

namespace {

// Designs the three kernels, centres them in frames of the span, makes the complementary mid
// where asked and writes each behind its delay into `length` values of out[b]; then, when
// transform_length is not 0 (it is `length` then), transforms each forward. One scratch block.
bool design_bank(const unsigned (&requested_taps)[band_count], double f_low, double f_mid_lower, double f_mid_upper,
                 double f_high, int adjust, unsigned sample_rate, const unsigned (&delays)[band_count],
                 std::uint32_t length, std::uint32_t transform_length, double* const (&out)[band_count])
{
    // No band has fewer than one tap; every kernel is centred in a frame of the largest.
    unsigned taps[band_count];
    for (int b = 0; b < band_count; ++b)
        taps[b] = counted_taps(requested_taps[b]);
    const unsigned span = largest_taps({taps[0], taps[1], taps[2]});

    if (sample_rate == 0)
        return false;
    for (unsigned delay : delays)
        if (static_cast<std::uint64_t>(delay) + span > length)
            return false;

    std::size_t bytes = 0;
    if (!scratch_bytes(taps, span, transform_length, bytes))
        return false;
    void* block = allocate(bytes);
    if (block == nullptr)
        return false;
    const Scratch scratch = carve_scratch(block, taps, span, transform_length);

    const double fs = static_cast<double>(sample_rate);
    const KaiserWindow window = crossover_window();
    design_low_pass(scratch.kernels[0], taps[0], f_low, fs, window);
    design_band_pass(scratch.kernels[1], taps[1], f_mid_lower, f_mid_upper, fs, window);
    design_high_pass(scratch.kernels[2], taps[2], f_high, fs, window);

    for (int b = 0; b < band_count; ++b)
        centre_in_frame(scratch.kernels[b], taps[b], scratch.frames[b], span);

    if (adjust == 1) {
        for (unsigned j = 0; j < span; ++j)
            scratch.impulse[j] = 0.0;
        scratch.impulse[centre_tap(span)] = 1.0;
        replace_by_complement(scratch.frames, band_count, 1, scratch.impulse, scratch.sum, span);
    }

    for (int b = 0; b < band_count; ++b) {
        place_behind_delay(scratch.frames[b], span, delays[b], out[b], length);
        if (transform_length != 0) {
            scratch.index_area[0] = 0;
            real_dft(static_cast<int>(transform_length), 1, out[b], scratch.index_area, scratch.trig_table);
        }
    }

    release_memory(block);
    return true;
}

}  // namespace

bool design_kernels(unsigned taps_low, unsigned taps_mid, unsigned taps_high, double f_low, double f_mid_lower,
                    double f_mid_upper, double f_high, int adjust, unsigned sample_rate, unsigned delay_low,
                    unsigned delay_mid, unsigned delay_high, std::uint32_t length, double* low_kernel,
                    double* mid_kernel, double* high_kernel)
{
    return design_bank({taps_low, taps_mid, taps_high}, f_low, f_mid_lower, f_mid_upper, f_high, adjust,
                       sample_rate, {delay_low, delay_mid, delay_high}, length, 0,
                       {low_kernel, mid_kernel, high_kernel});
}

bool design_crossover(unsigned taps_low, unsigned taps_mid, unsigned taps_high, double f_low,
                      double f_mid_lower, double f_mid_upper, double f_high, int adjust,
                      unsigned block_length, unsigned sample_rate, unsigned delay_low,
                      unsigned delay_mid, unsigned delay_high, double* low_spectrum,
                      double* mid_spectrum, double* high_spectrum)
{
    if (!is_power_of_two(block_length) || block_length > largest_block_length)
        return false;
    const std::uint32_t fft_length = 2 * block_length;
    return design_bank({taps_low, taps_mid, taps_high}, f_low, f_mid_lower, f_mid_upper, f_high, adjust,
                       sample_rate, {delay_low, delay_mid, delay_high}, fft_length, fft_length,
                       {low_spectrum, mid_spectrum, high_spectrum});
}

}  // namespace tessivane
