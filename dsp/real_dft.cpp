// The entry point of real_dft: the two shortest lengths, the tables, and the choice between the
// instruction-set paths, made once when the library is loaded.
#include "dsp/real_dft.h"

#include <algorithm>
#include <cmath>

#include "dsp/real_dft_paths.h"

namespace tessivane {
namespace {

namespace paths = real_dft_paths;

const paths::Path* choose_path()
{
#if TESSIVANE_AVX2_PATHS
    if (paths::avx2::supported())
        return &paths::avx2::path;
#endif
    return &paths::baseline::path;
}

const paths::Path* const chosen_path = choose_path();

// e^{2πik/period} for a power-of-two period >= 8, accurate to the last bit or so: the angle is
// reduced to the first octant before the sine and cosine are taken.
void unit_root(long long k, long long period, double& cosine, double& sine)
{
    const long long pi_quarter = period / 8;
    k &= period - 1;
    const long long quadrant = k / (2 * pi_quarter);
    long long r = k % (2 * pi_quarter);
    const bool complement = r > pi_quarter;
    if (complement)
        r = 2 * pi_quarter - r;
    const long double two_pi = 6.283185307179586476925286766559L;
    const long double angle = two_pi * static_cast<long double>(r) / static_cast<long double>(period);
    double c = static_cast<double>(std::cos(angle));
    double s = static_cast<double>(std::sin(angle));
    if (complement) {
        const double t = c;
        c = s;
        s = t;
    }
    for (long long q = 0; q < quadrant; ++q) {
        const double t = c;
        c = -s;
        s = t;
    }
    cosine = c;
    sine = s;
}

// Fills trig_table and index_area from element 2 on for length n >= 8, as real_dft_paths.h
// lays them out.
void build_tables(int n, std::int32_t* index_area, double* trig_table)
{
    int bits = 0;
    while ((2 << bits) < n)
        ++bits;
    const int half_bits = bits / 2;
    for (int a = 0; a < (1 << half_bits); ++a) {
        int reversed = 0;
        for (int bit = 0; bit < half_bits; ++bit)
            reversed |= ((a >> bit) & 1) << (half_bits - 1 - bit);
        index_area[2 + a] = reversed;
    }

    const int quarter = n / 4;
    for (int k = 0; k < quarter; ++k) {
        double c;
        unit_root(k, n, c, trig_table[k]);
    }
    // The stage tables begin below the first radix-4 stage: m/4 after a first stage of length
    // m, m/8 after a radix-2 stage and a first radix-4 stage of length m/2 (m = n/2 an odd power).
    double* factors = trig_table + quarter;
    const int first_table_stage = (bits & 1) ? n / 16 : n / 8;
    for (int length = first_table_stage; length > paths::largest_leaf; length /= 4) {
        for (int j = 0; j < length / 4; j += 2) {
            double c[2];
            double s[2];
            unit_root(j, length, c[0], s[0]);
            unit_root(j + 1, length, c[1], s[1]);
            const double block[8] = {c[0], c[0], c[1], c[1], s[0], s[0], s[1], s[1]};
            for (const double v : block)
                *factors++ = v;
        }
    }
}

// The factors of real_dft_scrambled's real pass after the n/2 doubles of real_dft's table.
void build_scrambled_factors(int n, double* factors)
{
    const int m = n / 2;
    int bits = 0;
    while ((1 << bits) < m)
        ++bits;
    const auto bin = [bits](int position) {
        int reversed = 0;
        for (int bit = 0; bit < bits; ++bit)
            reversed |= ((position >> bit) & 1) << (bits - 1 - bit);
        return reversed;
    };
    double c;
    double s;
    unit_root(bin(2), n, c, s);
    *factors++ = c;
    *factors++ = c;
    *factors++ = s;
    *factors++ = s;
    for (int octave = 4; octave < m; octave *= 2)
        for (int r = octave; r < octave + octave / 2; r += 2) {
            double c1;
            double s1;
            unit_root(bin(r), n, c, s);
            unit_root(bin(r + 1), n, c1, s1);
            *factors++ = c;
            *factors++ = c1;
            *factors++ = s;
            *factors++ = s1;
        }
}

// The bins of a scrambled spectrum apart from 0 and 1 are those of the plain one, complex
// number for complex number, in bit-reversed order.
constexpr int shortest_scrambled = 64;

}  // namespace

std::uint32_t index_area_size(std::uint32_t n)
{
    return static_cast<std::uint32_t>(std::sqrt(static_cast<double>(n / 2))) + 2;
}

std::uint32_t trig_table_size(std::uint32_t n) { return n / 2 < 1 ? 1 : n / 2; }

void real_dft(int n, int direction, double* data, std::int32_t* index_area, double* trig_table)
{
    if (n <= 4) {
        if (direction < 0) {
            data[1] = (data[0] - data[1]) * 0.5;
            data[0] -= data[1];
        }
        if (n == 4) {
            // The complex pass of two points, the same in both directions.
            for (int part = 0; part < 2; ++part) {
                const double a = data[part];
                const double b = data[part + 2];
                data[part] = a + b;
                data[part + 2] = a - b;
            }
        }
        if (direction >= 0) {
            const double even = data[0];
            const double odd = data[1];
            data[0] = even + odd;
            data[1] = even - odd;
        }
        return;
    }
    const std::int32_t quarter = n / 4;
    // index_area[1] is −n/4 where real_dft_scrambled has built its part of the table too.
    if (index_area[0] != quarter || (index_area[1] != quarter && index_area[1] != -quarter)) {
        build_tables(n, index_area, trig_table);
        index_area[0] = quarter;
        index_area[1] = quarter;
    }
    if (direction >= 0)
        chosen_path->forward(n, data, index_area + 2, trig_table);
    else
        chosen_path->inverse(n, data, index_area + 2, trig_table);
}

std::uint32_t scrambled_trig_table_size(std::uint32_t n) { return n < 2 ? 1 : n; }

std::uint32_t scrambled_position(std::uint32_t n, std::uint32_t bin)
{
    if (n < shortest_scrambled || bin < 2)
        return bin;
    std::uint32_t bits = 0;
    while ((2u << bits) < n)
        ++bits;
    const std::uint32_t k = bin / 2;
    std::uint32_t reversed = 0;
    for (std::uint32_t bit = 0; bit < bits; ++bit)
        reversed |= ((k >> bit) & 1u) << (bits - 1 - bit);
    return 2 * reversed + bin % 2;
}

namespace {

// Builds real_dft_scrambled's tables where index_area does not record them for n (n >= 64).
void secure_scrambled_tables(int n, std::int32_t* index_area, double* trig_table)
{
    const std::int32_t quarter = n / 4;
    if (index_area[0] != quarter || index_area[1] != -quarter) {
        build_tables(n, index_area, trig_table);
        build_scrambled_factors(n, trig_table + n / 2);
        index_area[0] = quarter;
        index_area[1] = -quarter;
    }
}

}  // namespace

void real_dft_scrambled(int n, int direction, double* data, std::int32_t* index_area, double* trig_table)
{
    if (n < shortest_scrambled) {
        real_dft(n, direction, data, index_area, trig_table);
        return;
    }
    secure_scrambled_tables(n, index_area, trig_table);
    if (direction >= 0)
        chosen_path->forward_scrambled(n, data, trig_table, trig_table + n / 2);
    else
        chosen_path->inverse_scrambled(n, data, trig_table, trig_table + n / 2);
}

void real_dft_scrambled_padded(int n, double* data, std::int32_t* index_area, double* trig_table)
{
    if (n < shortest_scrambled) {
        std::fill(data + n / 2, data + n, 0.0);
        real_dft(n, 1, data, index_area, trig_table);
        return;
    }
    secure_scrambled_tables(n, index_area, trig_table);
    chosen_path->forward_scrambled_padded(n, data, trig_table, trig_table + n / 2);
}

}  // namespace tessivane
