// The transform of real_dft for one instruction set, written once over a vector type `Pair` of
// two complex numbers (re0, im0, re1, im1).
//
// Included, without an include guard, by each path's source file inside that path's own
// unnamed namespace, after it has defined Pair and these operations on it:
//   load, store (two adjacent complex numbers), load_split, store_split (one complex number at
//   each of two addresses), all (a double in every element), dup2 (p[0],p[0],q[0],q[0]),
//   + - * (element-wise), times_i, times_minus_i, conj, reverse (swap the two numbers),
//   cmul, cmul_conj (times w, times conj w, w a Pair of factors stored as (cos, sin)),
//   cmul_dup, cmul_dup_conj (the same with the factors given as dup2-style cosines and sines),
//   mul_sub (a·b − c·d), mul_add (a·b + c·d).
// It includes nothing, so that every function it defines is compiled for the including path.
//
// The complex pass is a radix-4 decimation in frequency over the m = n/2 interleaved points,
// depth first: a stage of length L, then the four quarters one after the other, so that each
// piece is finished while it is in the cache; pieces of at most largest_leaf points are finished
// by fixed kernels, two pieces at once, one in each half of a Pair. Each butterfly writes its
// four outputs in the order that two radix-2 stages would, so the pass ends in bit-reversed
// order and one permutation restores the natural order. The inverse runs the same pass with
// conjugate factors.

// Multiplication by e^{±iπ/2}, the sign of the transform's direction.
template <bool Inverse>
inline Pair rotate_quarter(Pair a)
{
    return Inverse ? times_minus_i(a) : times_i(a);
}

template <bool Inverse>
inline Pair twiddle(Pair a, Pair w)
{
    return Inverse ? cmul_conj(a, w) : cmul(a, w);
}

template <bool Inverse>
inline Pair twiddle_dup(Pair a, Pair cosines, Pair sines)
{
    return Inverse ? cmul_dup_conj(a, cosines, sines) : cmul_dup(a, cosines, sines);
}

// Times the fixed factor cosine + i·sine (conjugated for the inverse).
template <bool Inverse>
inline Pair twiddle_fixed(Pair a, double cosine, double sine)
{
    return twiddle_dup<Inverse>(a, all(cosine), all(sine));
}

// The radix-4 butterfly of a decimation-in-frequency stage on a = x[j], b = x[j+L/4],
// c = x[j+L/2], d = x[j+3L/4]. On return a goes to x[j] as it is; b, c, d still need the
// factors w^{2j}, w^{j}, w^{3j} (w = e^{2πi/L}) before they go to the same places.
template <bool Inverse>
inline void butterfly4(Pair& a, Pair& b, Pair& c, Pair& d)
{
    const Pair sum_ac = a + c;
    const Pair diff_ac = a - c;
    const Pair sum_bd = b + d;
    const Pair diff_bd = rotate_quarter<Inverse>(b - d);
    a = sum_ac + sum_bd;
    b = sum_ac - sum_bd;
    c = diff_ac + diff_bd;
    d = diff_ac - diff_bd;
}

constexpr double sqrt_half = 0.70710678118654752440;   // cos(π/4)
constexpr double cos_eighth = 0.92387953251128675613;  // cos(π/8)
constexpr double sin_eighth = 0.38268343236508977173;  // sin(π/8)

// A 16-point piece at a and one at b, each transformed in place into bit-reversed order.
template <bool Inverse>
inline void leaf16(double* a, double* b)
{
    Pair r[16];
    for (int i = 0; i < 16; ++i)
        r[i] = load_split(a + 2 * i, b + 2 * i);

    // Stage of length 16: factors w^j, w^{2j}, w^{3j} with w = e^{2πi/16}, j = 0 … 3.
    butterfly4<Inverse>(r[0], r[4], r[8], r[12]);
    butterfly4<Inverse>(r[1], r[5], r[9], r[13]);
    r[5] = twiddle_fixed<Inverse>(r[5], sqrt_half, sqrt_half);
    r[9] = twiddle_fixed<Inverse>(r[9], cos_eighth, sin_eighth);
    r[13] = twiddle_fixed<Inverse>(r[13], sin_eighth, cos_eighth);
    butterfly4<Inverse>(r[2], r[6], r[10], r[14]);
    r[6] = rotate_quarter<Inverse>(r[6]);
    r[10] = twiddle_fixed<Inverse>(r[10], sqrt_half, sqrt_half);
    r[14] = twiddle_fixed<Inverse>(r[14], -sqrt_half, sqrt_half);
    butterfly4<Inverse>(r[3], r[7], r[11], r[15]);
    r[7] = twiddle_fixed<Inverse>(r[7], -sqrt_half, sqrt_half);
    r[11] = twiddle_fixed<Inverse>(r[11], sin_eighth, cos_eighth);
    r[15] = twiddle_fixed<Inverse>(r[15], -cos_eighth, -sin_eighth);

    // Four stages of length 4, whose factors are all 1.
    for (int i = 0; i < 16; i += 4)
        butterfly4<Inverse>(r[i], r[i + 1], r[i + 2], r[i + 3]);

    for (int i = 0; i < 16; ++i)
        store_split(a + 2 * i, b + 2 * i, r[i]);
}

// An 8-point piece at a and one at b, each transformed in place into bit-reversed order.
template <bool Inverse>
inline void leaf8(double* a, double* b)
{
    Pair r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = load_split(a + 2 * i, b + 2 * i);

    // Stage of length 8: w = e^{2πi/8}, j = 0, 1.
    butterfly4<Inverse>(r[0], r[2], r[4], r[6]);
    butterfly4<Inverse>(r[1], r[3], r[5], r[7]);
    r[3] = rotate_quarter<Inverse>(r[3]);
    r[5] = twiddle_fixed<Inverse>(r[5], sqrt_half, sqrt_half);
    r[7] = twiddle_fixed<Inverse>(r[7], -sqrt_half, sqrt_half);

    // Four stages of length 2.
    for (int i = 0; i < 8; i += 2) {
        const Pair sum = r[i] + r[i + 1];
        r[i + 1] = r[i] - r[i + 1];
        r[i] = sum;
    }

    for (int i = 0; i < 8; ++i)
        store_split(a + 2 * i, b + 2 * i, r[i]);
}

// A 4-point piece at a and one at b.
template <bool Inverse>
inline void leaf4(double* a, double* b)
{
    Pair r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = load_split(a + 2 * i, b + 2 * i);
    butterfly4<Inverse>(r[0], r[1], r[2], r[3]);
    for (int i = 0; i < 4; ++i)
        store_split(a + 2 * i, b + 2 * i, r[i]);
}

// Finishes `length` points at x as pieces of `leaf` points, two pieces per kernel call.
template <bool Inverse>
inline void finish_leaves(double* x, int length, int leaf)
{
    const int stride = 2 * leaf;
    double* const end = x + 2 * length;
    if (leaf == 16) {
        for (; x < end; x += 2 * stride)
            leaf16<Inverse>(x, x + stride);
    } else {
        for (; x < end; x += 2 * stride)
            leaf8<Inverse>(x, x + stride);
    }
}

// One stage of length L (L/4 >= 2) with its factors from the stage's part of the table.
template <bool Inverse>
inline void table_stage(double* x, int length, const double* factors)
{
    const int quarter = length / 4;
    double* const x1 = x + 2 * quarter;
    double* const x2 = x + 4 * quarter;
    double* const x3 = x + 6 * quarter;
    for (int j = 0; j < 2 * quarter; j += 4, factors += 12) {
        Pair a = load(x + j);
        Pair b = load(x1 + j);
        Pair c = load(x2 + j);
        Pair d = load(x3 + j);
        butterfly4<Inverse>(a, b, c, d);
        store(x + j, a);
        store(x1 + j, twiddle<Inverse>(b, load(factors + 4)));
        store(x2 + j, twiddle<Inverse>(c, load(factors)));
        store(x3 + j, twiddle<Inverse>(d, load(factors + 8)));
    }
}

// The first stage, of length m >= 32, with its factors e^{2πij/m} taken from the sine part
// of the table (entries 2j and n/4 − 2j) and their square and cube formed here.
template <bool Inverse>
inline void first_stage(double* x, int m, const double* sines)
{
    const int quarter = m / 4;
    const int table_quarter = m / 2;  // n/4, where the sines end
    const double one = 1.0;
    double* const x1 = x + 2 * quarter;
    double* const x2 = x + 4 * quarter;
    double* const x3 = x + 6 * quarter;
    for (int j = 0; j < quarter; j += 2) {
        const double* const first_cosine = j == 0 ? &one : sines + table_quarter - 2 * j;
        const Pair c1 = dup2(first_cosine, sines + table_quarter - 2 * j - 2);
        const Pair s1 = dup2(sines + 2 * j, sines + 2 * j + 2);
        const Pair c2 = mul_sub(c1, c1, s1, s1);
        const Pair cs = c1 * s1;
        const Pair s2 = cs + cs;
        const Pair c3 = mul_sub(c2, c1, s2, s1);
        const Pair s3 = mul_add(c2, s1, s2, c1);

        Pair a = load(x + 2 * j);
        Pair b = load(x1 + 2 * j);
        Pair c = load(x2 + 2 * j);
        Pair d = load(x3 + 2 * j);
        butterfly4<Inverse>(a, b, c, d);
        store(x + 2 * j, a);
        store(x1 + 2 * j, twiddle_dup<Inverse>(b, c2, s2));
        store(x2 + 2 * j, twiddle_dup<Inverse>(c, c1, s1));
        store(x3 + 2 * j, twiddle_dup<Inverse>(d, c3, s3));
    }
}

// A stage of length L at x followed by its four quarters, depth first.
template <bool Inverse>
void stage_and_below(double* x, int length, const double* factors)
{
    table_stage<Inverse>(x, length, factors);
    const int quarter = length / 4;
    if (quarter > largest_leaf) {
        const double* const next = factors + 3 * length / 2;
        for (int i = 0; i < 4; ++i)
            stage_and_below<Inverse>(x + 2 * i * quarter, quarter, next);
    } else {
        finish_leaves<Inverse>(x, length, quarter);
    }
}

// Restores natural order after the complex pass. With m = 2^p and q = p/2 rounded down, an
// index is (a, t, b): a the top q bits, t the middle bit when p is odd, b the low q bits; its
// bit reversal is (rev a', t, rev b') with a' = b, b' = a, rev the q-bit reversal that
// `reversed` tabulates. Each pair is swapped once, from the side whose a is smaller.
inline void bit_reverse(double* x, int m, const std::int32_t* reversed)
{
    int bits = 0;
    while ((1 << bits) < m)
        ++bits;
    const int side = 1 << (bits / 2);
    const int middle = (bits & 1) ? 2 : 1;
    const int row = side * middle;
    for (int a = 0; a < side; ++a) {
        const int reversed_a = reversed[a];
        for (int t = 0; t < middle; ++t) {
            double* const low = x + 2 * (a * row + t * side);
            double* const high = x + 2 * (t * side + reversed_a);
            for (int partner = a + 1; partner < side; ++partner) {
                double* const p = low + 2 * reversed[partner];
                double* const q = high + 2 * partner * row;
                const double re = p[0];
                const double im = p[1];
                p[0] = q[0];
                p[1] = q[1];
                q[0] = re;
                q[1] = im;
            }
        }
    }
}

// The complex transform of m >= 4 points at x, in natural order on return. Lengths of one
// piece run the piece's kernel with the same piece in both halves of the Pair.
template <bool Inverse>
void complex_pass(double* x, int m, const std::int32_t* reversed, const double* trig_table)
{
    if (m == 4) {
        leaf4<Inverse>(x, x);
    } else if (m == 8) {
        leaf8<Inverse>(x, x);
    } else if (m == 16) {
        leaf16<Inverse>(x, x);
    } else {
        first_stage<Inverse>(x, m, trig_table);
        const int quarter = m / 4;
        if (quarter > largest_leaf) {
            const double* const stages = trig_table + m / 2;
            for (int i = 0; i < 4; ++i)
                stage_and_below<Inverse>(x + 2 * i * quarter, quarter, stages);
        } else {
            finish_leaves<Inverse>(x, m, quarter);
        }
    }
    bit_reverse(x, m, reversed);
}

// Forward real step for bins k (in zk) and m−k (in zmk, lanes matching): from the complex
// spectrum Z of z[j] = x[2j] + i·x[2j+1] to the real spectrum X, with w = e^{2πik/n}:
//   E = (Z[k] + conj Z[m−k])/2,  H = (Z[k] − conj Z[m−k])/2,  U = w·H,
//   X[k] = E − i·U,  X[m−k] = conj(E + i·U).
inline void forward_real_step(Pair& zk, Pair& zmk, Pair cosines, Pair sines)
{
    const Pair half = all(0.5);
    const Pair mirror = conj(zmk);
    const Pair even = (zk + mirror) * half;
    const Pair odd = cmul_dup((zk - mirror) * half, cosines, sines);
    zk = even + times_minus_i(odd);
    zmk = conj(even + times_i(odd));
}

// Inverse real step, undoing forward_real_step:
//   E = (X[k] + conj X[m−k])/2,  O = conj(w)·(X[k] − conj X[m−k])/2,
//   Z[k] = E + i·O,  Z[m−k] = conj(E − i·O).
inline void inverse_real_step(Pair& xk, Pair& xmk, Pair cosines, Pair sines)
{
    const Pair half = all(0.5);
    const Pair mirror = conj(xmk);
    const Pair even = (xk + mirror) * half;
    const Pair odd = cmul_dup_conj((xk - mirror) * half, cosines, sines);
    xk = even + times_i(odd);
    xmk = conj(even + times_minus_i(odd));
}

// The real pass over bins 1 … n/4−1 and their mirrors; bin n/4 is its own mirror and is left
// as the complex pass gave it, bin 0 is folded by the caller.
template <bool Inverse>
void real_pass(double* x, int m, const double* sines)
{
    const int quarter = m / 2;  // n/4
    int k = 1;
    for (; k + 1 < quarter; k += 2) {
        double* const low = x + 2 * k;
        double* const high = x + 2 * (m - k - 1);
        Pair zk = load(low);
        Pair zmk = reverse(load(high));
        const Pair cosines = dup2(sines + quarter - k, sines + quarter - k - 1);
        const Pair sines_k = dup2(sines + k, sines + k + 1);
        if (Inverse)
            inverse_real_step(zk, zmk, cosines, sines_k);
        else
            forward_real_step(zk, zmk, cosines, sines_k);
        store(low, zk);
        store(high, reverse(zmk));
    }
    if (k < quarter) {
        double* const low = x + 2 * k;
        double* const high = x + 2 * (m - k);
        Pair zk = load_split(low, low);
        Pair zmk = load_split(high, high);
        const Pair cosines = dup2(sines + quarter - k, sines + quarter - k);
        const Pair sines_k = dup2(sines + k, sines + k);
        if (Inverse)
            inverse_real_step(zk, zmk, cosines, sines_k);
        else
            forward_real_step(zk, zmk, cosines, sines_k);
        store_split(low, low, zk);
        store_split(high, high, zmk);
    }
}

// R[0] and R[n/2] from the sums of the even and the odd samples, which the complex pass left
// as the real and imaginary part of its bin 0.
inline void fold_ends(double* x)
{
    const double even = x[0];
    const double odd = x[1];
    x[0] = even + odd;
    x[1] = even - odd;
}

inline void unfold_ends(double* x)
{
    x[1] = (x[0] - x[1]) * 0.5;
    x[0] -= x[1];
}

void forward(int n, double* data, const std::int32_t* reversed, const double* trig_table)
{
    complex_pass<false>(data, n / 2, reversed, trig_table);
    real_pass<false>(data, n / 2, trig_table);
    fold_ends(data);
}

void inverse(int n, double* data, const std::int32_t* reversed, const double* trig_table)
{
    unfold_ends(data);
    real_pass<true>(data, n / 2, trig_table);
    complex_pass<true>(data, n / 2, reversed, trig_table);
}
