// Placeholder: the direct transform, until the fast one lands.
#include "engine/real_dft.h"

#include <cmath>
#include <vector>

namespace tessivane {

std::uint32_t index_area_size(std::uint32_t n)
{
    // For n = 16, the root of 8 truncates to 2, giving 4 entries; the result is at least 2, enough
    // for the two that real_dft writes.
    return static_cast<std::uint32_t>(std::sqrt(static_cast<double>(n / 2))) + 2;
}

std::uint32_t trig_table_size(std::uint32_t n) { return n / 2 < 1 ? 1 : n / 2; }

void real_dft(int n, int direction, double* data, std::int32_t* index_area, double*)
{
    const double pi = 3.141592653589793;
    // The results overwrite data while every sum still needs all the inputs, hence the copy.
    std::vector<double> x(data, data + n);
    if (direction >= 0) {
        for (int k = 0; k <= n / 2; ++k) {
            double re = 0, im = 0;
            for (int j = 0; j < n; ++j) {
                // Reducing the 64-bit product modulo n keeps the angle below one turn without
                // overflow: n = 8, j = 5, k = 3 gives 15 % 8 = 7.
                const double a = 2 * pi * double((long long)j * k % n) / n;
                re += x[j] * std::cos(a);
                im += x[j] * std::sin(a);
            }
            if (k == 0) data[0] = re;
            else if (k == n / 2) data[1] = re;
            else { data[2 * k] = re; data[2 * k + 1] = im; }
        }
    } else {
        for (int j = 0; j < n; ++j) {
            // Halving the two end terms makes a round trip return n/2 times the input: 1, 0, 0, 0
            // comes back as 2, 0, 0, 0.
            double y = (x[0] + x[1] * ((j & 1) ? -1.0 : 1.0)) / 2;
            for (int k = 1; k < n / 2; ++k) {
                const double a = 2 * pi * double((long long)j * k % n) / n;
                y += x[2 * k] * std::cos(a) + x[2 * k + 1] * std::sin(a);
            }
            data[j] = y;
        }
    }
    if (n >= 8) { index_area[0] = n / 4; index_area[1] = n / 4; }
}

}  // namespace tessivane
