// The transform of real_dft for one instruction set, written once over a vector type `Pair` of
// two complex numbers (re0, im0, re1, im1).
//
// Included, without an include guard, by each path's source file inside that path's own
// unnamed namespace, after it has defined Pair and these operations on it:
//   load, store (two adjacent complex numbers), load_split, store_split (one complex number at
//   each of two addresses), all (a double in every element), dup2 (p[0],p[0],q[0],q[0]),
//   dup2_rising (p[0],p[0],p[1],p[1]), dup2_falling (p[0],p[0],p[−1],p[−1]),
//   swap_halves (the two numbers exchanged), second_times_i, second_times_minus_i (the second
//   number times ±i, the first unchanged),
//   + - * (element-wise), times_i, times_minus_i, conj,
//   cmul_dup, cmul_dup_conj (times w, times conj w, with w given as dup2-style cosines and
//   sines),
//   low_halves, high_halves ((a0, b0) and (a1, b1) of Pairs a, b), halves (p, p, q, q),
//   mul_sub (a·b − c·d), mul_add (a·b + c·d), mul_plus (a·b + c), mul_minus (a·b − c),
//   cmul_dup_minus_i (−i·a·w), cmul_dup_conj_i (i·a·conj w), w given as for cmul_dup.
// It includes nothing, so that every function it defines is compiled for the including path.
//
// The complex pass is a radix-4 decimation in frequency over the m = n/2 interleaved points
// (after one radix-2 stage when m is an odd power of two), depth first: a stage of length L, then the four quarters one after the other, so that each
// piece is finished while it is in the cache; pieces of at most largest_leaf points are finished
// by fixed kernels. Each butterfly writes its
// four outputs in the order that two radix-2 stages would, so the pass ends in bit-reversed
// order and one permutation restores the natural order. The inverse runs the same pass with
// conjugate factors.

// w² and w³ of a radix-4 butterfly's factors from w = (c1, s1), duplicated cosines and sines:
// formed here, which costs a few multiplications where a table of them would cost shuffles and
// twice the memory.
struct SquareAndCube {
    Pair c2, s2, c3, s3;
};
inline SquareAndCube square_and_cube(Pair c1, Pair s1)
{
    const Pair c2 = mul_sub(c1, c1, s1, s1);
    const Pair cs = c1 * s1;
    const Pair s2 = cs + cs;
    return {c2, s2, mul_sub(c2, c1, s2, s1), mul_add(c2, s1, s2, c1)};
}

// Multiplication by e^{±iπ/2}, the sign of the transform's direction.
template <bool Inverse>
inline Pair rotate_quarter(Pair a)
{
    return Inverse ? times_minus_i(a) : times_i(a);
}

// The same for the second number of the Pair only.
template <bool Inverse>
inline Pair rotate_second(Pair a)
{
    return Inverse ? second_times_minus_i(a) : second_times_i(a);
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

// Times the fixed factors (c0 + i·s0, c1 + i·s1), one per number of the Pair (conjugated for
// the inverse).
template <bool Inverse>
inline Pair twiddle_fixed2(Pair a, double c0, double s0, double c1, double s1)
{
    return twiddle_dup<Inverse>(a, halves(c0, c1), halves(s0, s1));
}

// The 4-point stage of one block of four points held as (x0, x1) in p and (x2, x3) in q,
// stored at x: the sums and differences of x0, x2 and of x1, x3 come out lane by lane, and only
// their final combination crosses between the halves of the Pair, once for each output Pair.
template <bool Inverse>
inline void block_of_four(double* x, Pair p, Pair q)
{
    const Pair signs = halves(1.0, -1.0);
    const Pair sums = p + q;
    const Pair differences = rotate_second<Inverse>(p - q);
    store(x, mul_plus(sums, signs, swap_halves(sums)));
    store(x + 4, mul_plus(differences, signs, swap_halves(differences)));
}

// A 16-point piece at x transformed in place into bit-reversed order. The stage of length 16
// runs on adjacent pairs (j, j+1), eight Pairs in all, so that everything stays in registers.
template <bool Inverse>
inline void leaf16(double* x)
{
    Pair a0 = load(x);
    Pair b0 = load(x + 8);
    Pair c0 = load(x + 16);
    Pair d0 = load(x + 24);
    Pair a1 = load(x + 4);
    Pair b1 = load(x + 12);
    Pair c1 = load(x + 20);
    Pair d1 = load(x + 28);

    // Factors w^{2j}, w^j, w^{3j}, w = e^{2πi/16}, for j = 0, 1 and j = 2, 3.
    butterfly4<Inverse>(a0, b0, c0, d0);
    b0 = twiddle_fixed2<Inverse>(b0, 1.0, 0.0, sqrt_half, sqrt_half);
    c0 = twiddle_fixed2<Inverse>(c0, 1.0, 0.0, cos_eighth, sin_eighth);
    d0 = twiddle_fixed2<Inverse>(d0, 1.0, 0.0, sin_eighth, cos_eighth);
    butterfly4<Inverse>(a1, b1, c1, d1);
    b1 = twiddle_fixed2<Inverse>(b1, 0.0, 1.0, -sqrt_half, sqrt_half);
    c1 = twiddle_fixed2<Inverse>(c1, sqrt_half, sqrt_half, sin_eighth, cos_eighth);
    d1 = twiddle_fixed2<Inverse>(d1, -sqrt_half, sqrt_half, -cos_eighth, -sin_eighth);

    block_of_four<Inverse>(x, a0, a1);
    block_of_four<Inverse>(x + 8, b0, b1);
    block_of_four<Inverse>(x + 16, c0, c1);
    block_of_four<Inverse>(x + 24, d0, d1);
}

inline void butterfly2(Pair& a, Pair& b)
{
    const Pair sum = a + b;
    b = a - b;
    a = sum;
}

// An 8-point piece at a and one at b, each transformed in place into bit-reversed order.
template <bool Inverse>
inline void leaf8(double* a, double* b)
{
    Pair r0 = load_split(a + 0, b + 0);
    Pair r1 = load_split(a + 2, b + 2);
    Pair r2 = load_split(a + 4, b + 4);
    Pair r3 = load_split(a + 6, b + 6);
    Pair r4 = load_split(a + 8, b + 8);
    Pair r5 = load_split(a + 10, b + 10);
    Pair r6 = load_split(a + 12, b + 12);
    Pair r7 = load_split(a + 14, b + 14);

    // Stage of length 8: w = e^{2πi/8}, j = 0, 1.
    butterfly4<Inverse>(r0, r2, r4, r6);
    butterfly4<Inverse>(r1, r3, r5, r7);
    r3 = rotate_quarter<Inverse>(r3);
    r5 = twiddle_fixed<Inverse>(r5, sqrt_half, sqrt_half);
    r7 = twiddle_fixed<Inverse>(r7, -sqrt_half, sqrt_half);

    // Four stages of length 2.
    butterfly2(r0, r1);
    butterfly2(r2, r3);
    butterfly2(r4, r5);
    butterfly2(r6, r7);

    store_split(a + 0, b + 0, r0);
    store_split(a + 2, b + 2, r1);
    store_split(a + 4, b + 4, r2);
    store_split(a + 6, b + 6, r3);
    store_split(a + 8, b + 8, r4);
    store_split(a + 10, b + 10, r5);
    store_split(a + 12, b + 12, r6);
    store_split(a + 14, b + 14, r7);
}

// A 4-point piece at a and one at b.
template <bool Inverse>
inline void leaf4(double* a, double* b)
{
    Pair r0 = load_split(a + 0, b + 0);
    Pair r1 = load_split(a + 2, b + 2);
    Pair r2 = load_split(a + 4, b + 4);
    Pair r3 = load_split(a + 6, b + 6);
    butterfly4<Inverse>(r0, r1, r2, r3);
    store_split(a + 0, b + 0, r0);
    store_split(a + 2, b + 2, r1);
    store_split(a + 4, b + 4, r2);
    store_split(a + 6, b + 6, r3);
}

// Finishes `length` points at x as pieces of `leaf` points, two pieces per kernel call.
template <bool Inverse>
inline void finish_leaves(double* x, int length, int leaf)
{
    const int stride = 2 * leaf;
    double* const end = x + 2 * length;
    if (leaf == 16) {
        for (; x < end; x += stride)
            leaf16<Inverse>(x);
    } else {
        for (; x < end; x += 2 * stride)
            leaf8<Inverse>(x, x + stride);
    }
}

// The radix-4 butterflies for j, j+1 of a stage of length L at x, with w^j, w^{j+1} given as
// duplicated cosines and sines (their squares and cubes from square_and_cube).
template <bool Inverse>
inline void stage_step(double* x, int quarter, int j, Pair c1, Pair s1)
{
    const auto [c2, s2, c3, s3] = square_and_cube(c1, s1);

    double* const x0 = x + 2 * j;
    double* const x1 = x0 + 2 * quarter;
    double* const x2 = x0 + 4 * quarter;
    double* const x3 = x0 + 6 * quarter;
    Pair a = load(x0);
    Pair b = load(x1);
    Pair c = load(x2);
    Pair d = load(x3);
    butterfly4<Inverse>(a, b, c, d);
    store(x0, a);
    store(x1, twiddle_dup<Inverse>(b, c2, s2));
    store(x2, twiddle_dup<Inverse>(c, c1, s1));
    store(x3, twiddle_dup<Inverse>(d, c3, s3));
}

// One stage of length L (L/4 >= 2) with its factors from the stage's part of the table.
template <bool Inverse>
inline void table_stage(double* x, int length, const double* factors)
{
    const int quarter = length / 4;
    for (int j = 0; j < quarter; j += 2, factors += 8)
        stage_step<Inverse>(x, quarter, j, load(factors), load(factors + 4));
}

// A stage of length L whose factors e^{2πij/L} are read from the sine part of the table,
// which holds e^{2πik/n} for k < n/4: entries stride·j and n/4 − stride·j, stride = n/L.
template <bool Inverse>
inline void sine_stage(double* x, int length, const double* sines, int stride)
{
    const int quarter = length / 4;
    const int table_quarter = length * stride / 4;  // n/4, where the sines end
    const double one = 1.0;
    for (int j = 0; j < quarter; j += 2) {
        const double* const first_cosine = j == 0 ? &one : sines + table_quarter - stride * j;
        stage_step<Inverse>(x, quarter, j, dup2(first_cosine, sines + table_quarter - stride * (j + 1)),
                            dup2(sines + stride * j, sines + stride * (j + 1)));
    }
}

// A radix-2 stage of length m (the whole transform), for m an odd power of two, so that the
// two halves are even powers and end in 16-point leaves. Butterflies j and j + m/4 share their
// factor up to a quarter turn: e^{2πi(j+m/4)/m} = i·e^{2πij/m}.
template <bool Inverse>
inline void half_stage(double* x, int m, const double* sines)
{
    const int quarter = m / 4;
    const int table_quarter = m / 2;  // n/4
    const double one = 1.0;
    double* const x1 = x + 2 * quarter;
    double* const x2 = x + 4 * quarter;
    double* const x3 = x + 6 * quarter;
    for (int j = 0; j < 2 * quarter; j += 4) {
        const double* const first_cosine = j == 0 ? &one : sines + table_quarter - j;
        const Pair cosines = dup2(first_cosine, sines + table_quarter - j - 2);
        const Pair sines_j = dup2(sines + j, sines + j + 2);
        const Pair a = load(x + j);
        const Pair b = load(x2 + j);
        const Pair c = load(x1 + j);
        const Pair d = load(x3 + j);
        store(x + j, a + b);
        store(x2 + j, twiddle_dup<Inverse>(a - b, cosines, sines_j));
        store(x1 + j, c + d);
        store(x3 + j, rotate_quarter<Inverse>(twiddle_dup<Inverse>(c - d, cosines, sines_j)));
    }
}

// A stage of length L at x followed by its four quarters, depth first.
template <bool Inverse>
void stage_and_below(double* x, int length, const double* factors)
{
    table_stage<Inverse>(x, length, factors);
    const int quarter = length / 4;
    if (quarter > largest_leaf) {
        const double* const next = factors + length;
        for (int i = 0; i < 4; ++i)
            stage_and_below<Inverse>(x + 2 * i * quarter, quarter, next);
    } else {
        finish_leaves<Inverse>(x, length, quarter);
    }
}

// Restores natural order after the complex pass. With m = 2^p and q = p/2 rounded down, an
// index is (a, t, b): a the top q bits, t the middle bit when p is odd, b the low q bits, and
// its bit reversal is (rev b, t, rev a), rev the q-bit reversal that `reversed` tabulates.
// Seen as a matrix of rows a and columns b (for each t), the permutation maps the 2×2 block of
// rows a, a + h and columns b, b + 1 (h = 2^q/2, a < h, b even) onto the block of rows rev b,
// rev b + h and columns rev a, rev a + 1, transposed; so it runs as swaps of transposed 2×2
// blocks, each row pair of a block one Pair.
inline void bit_reverse(double* x, int m, const std::int32_t* reversed)
{
    int bits = 0;
    while ((1 << bits) < m)
        ++bits;
    const int side = 1 << (bits / 2);
    const int half = side / 2;
    const int middle = (bits & 1) ? 2 : 1;
    const int row = 2 * side * middle;  // doubles from one row to the next
    for (int t = 0; t < middle; ++t) {
        double* const plane = x + 2 * t * side;
        for (int a = 0; a < half; ++a) {
            const int reversed_a = reversed[a];
            double* const upper = plane + a * row;
            double* const lower = upper + half * row;
            {
                // The block that maps onto itself: rev b = a.
                double* const p = upper + 2 * reversed_a;
                double* const q = lower + 2 * reversed_a;
                const Pair top = load(p);
                const Pair bottom = load(q);
                store(p, low_halves(top, bottom));
                store(q, high_halves(top, bottom));
            }
            for (int partner = a + 1; partner < half; ++partner) {
                const int b = reversed[partner];
                double* const p = upper + 2 * b;
                double* const q = lower + 2 * b;
                double* const r = plane + partner * row + 2 * reversed_a;
                double* const u = r + half * row;
                const Pair top = load(p);
                const Pair bottom = load(q);
                const Pair mirror_top = load(r);
                const Pair mirror_bottom = load(u);
                store(p, low_halves(mirror_top, mirror_bottom));
                store(q, high_halves(mirror_top, mirror_bottom));
                store(r, low_halves(top, bottom));
                store(u, high_halves(top, bottom));
            }
        }
    }
}

// A piece of `length` points at x that has had no stage yet: its first stage from the sine
// table, then the stages below from the stage tables, depth first.
template <bool Inverse>
void sine_stage_and_below(double* x, int length, const double* trig_table, int stride)
{
    sine_stage<Inverse>(x, length, trig_table, stride);
    const int quarter = length / 4;
    if (quarter > largest_leaf) {
        const double* const stages = trig_table + length * stride / 4;
        for (int i = 0; i < 4; ++i)
            stage_and_below<Inverse>(x + 2 * i * quarter, quarter, stages);
    } else {
        finish_leaves<Inverse>(x, length, quarter);
    }
}

inline bool is_odd_power(int m)
{
    int bits = 0;
    while ((1 << bits) < m)
        ++bits;
    return (bits & 1) != 0;
}

// The stages after the first of the complex pass of m >= 32 points, depth first.
template <bool Inverse>
void below_first_stage(double* x, int m, const double* trig_table)
{
    if (!is_odd_power(m)) {
        const int quarter = m / 4;
        if (quarter > largest_leaf) {
            for (int i = 0; i < 4; ++i)
                stage_and_below<Inverse>(x + 2 * i * quarter, quarter, trig_table + m / 2);
        } else {
            finish_leaves<Inverse>(x, m, quarter);
        }
    } else if (m / 2 > largest_leaf) {
        sine_stage_and_below<Inverse>(x, m / 2, trig_table, 4);
        sine_stage_and_below<Inverse>(x + m, m / 2, trig_table, 4);
    } else {
        finish_leaves<Inverse>(x, m, m / 2);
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
        leaf16<Inverse>(x);
    } else {
        if (is_odd_power(m))
            half_stage<Inverse>(x, m, trig_table);
        else
            sine_stage<Inverse>(x, m, trig_table, 2);
        below_first_stage<Inverse>(x, m, trig_table);
    }
    bit_reverse(x, m, reversed);
}

// Forward real step for bins k (in zk) and m−k (in zmk, lanes matching): from the complex
// spectrum Z of z[j] = x[2j] + i·x[2j+1] to the real spectrum X, with w = e^{2πik/n}:
//   E = (Z[k] + conj Z[m−k])/2,  H = (Z[k] − conj Z[m−k])/2,  V = −i·w·H,
//   X[k] = E + V,  X[m−k] = conj(E − V).
inline void forward_real_step(Pair& zk, Pair& zmk, Pair cosines, Pair sines)
{
    const Pair half = all(0.5);
    const Pair mirror = conj(zmk);
    const Pair sum = zk + mirror;
    const Pair turned = cmul_dup_minus_i((zk - mirror) * half, cosines, sines);
    zk = mul_plus(sum, half, turned);
    zmk = conj(mul_minus(sum, half, turned));
}

// Inverse real step, undoing forward_real_step:
//   E = (X[k] + conj X[m−k])/2,  V = i·conj(w)·(X[k] − conj X[m−k])/2,
//   Z[k] = E + V,  Z[m−k] = conj(E − V).
inline void inverse_real_step(Pair& xk, Pair& xmk, Pair cosines, Pair sines)
{
    const Pair half = all(0.5);
    const Pair mirror = conj(xmk);
    const Pair sum = xk + mirror;
    const Pair turned = cmul_dup_conj_i((xk - mirror) * half, cosines, sines);
    xk = mul_plus(sum, half, turned);
    xmk = conj(mul_minus(sum, half, turned));
}

template <bool Inverse>
inline void real_step(Pair& low, Pair& high, Pair cosines, Pair sines)
{
    if (Inverse)
        inverse_real_step(low, high, cosines, sines);
    else
        forward_real_step(low, high, cosines, sines);
}

// The real pass over bins 1 … n/4−1 and their mirrors; bin n/4 is its own mirror and is left
// as the complex pass gave it, bin 0 is folded by the caller. Bin 1 goes alone and bins 2, 3
// as a pair, so that the groups of four that follow start on a multiple of four: their loads
// are aligned where the data is, and the mirrors (m−k, m−k−1) are read and written as two
// halves, which also puts them in lane order.
template <bool Inverse>
void real_pass(double* x, int m, const double* sines)
{
    const int quarter = m / 2;  // n/4
    {
        double* const low = x + 2;
        double* const high = x + 2 * (m - 1);
        Pair zk = load_split(low, low);
        Pair zmk = load_split(high, high);
        real_step<Inverse>(zk, zmk, dup2(sines + quarter - 1, sines + quarter - 1), dup2(sines + 1, sines + 1));
        store_split(low, low, zk);
        store_split(high, high, zmk);
    }
    if (quarter > 2) {
        double* const low = x + 4;
        double* const high = x + 2 * (m - 2);
        Pair zk = load(low);
        Pair zmk = load_split(high, high - 2);
        real_step<Inverse>(zk, zmk, dup2(sines + quarter - 2, sines + quarter - 3), dup2(sines + 2, sines + 3));
        store(low, zk);
        store_split(high, high - 2, zmk);
    }
    for (int k = 4; k < quarter; k += 4) {
        double* const low = x + 2 * k;
        double* const high = x + 2 * (m - k);
        Pair zk = load(low);
        Pair zk2 = load(low + 4);
        Pair zmk = load_split(high, high - 2);
        Pair zmk2 = load_split(high - 4, high - 6);
        real_step<Inverse>(zk, zmk, dup2_falling(sines + quarter - k), dup2_rising(sines + k));
        real_step<Inverse>(zk2, zmk2, dup2_falling(sines + quarter - k - 2), dup2_rising(sines + k + 2));
        store(low, zk);
        store(low + 4, zk2);
        store_split(high, high - 2, zmk);
        store_split(high - 4, high - 6, zmk2);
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

// The first stage of the inverse complex pass on one group of four points i, i + Q, i + 2Q,
// i + 3Q (Q = m/4) in a, b, c, d, with c1 + i·s1 = e^{2πii/m}: radix 4 when m is an even power,
// else the two radix-2 butterflies (i, i + 2Q) and (i + Q, i + 3Q) of half_stage.
template <bool Radix4>
inline void inverse_first_stage(Pair& a, Pair& b, Pair& c, Pair& d, Pair c1, Pair s1)
{
    if (Radix4) {
        const auto [c2, s2, c3, s3] = square_and_cube(c1, s1);
        butterfly4<true>(a, b, c, d);
        b = twiddle_dup<true>(b, c2, s2);
        c = twiddle_dup<true>(c, c1, s1);
        d = twiddle_dup<true>(d, c3, s3);
    } else {
        const Pair sum_ac = a + c;
        const Pair sum_bd = b + d;
        c = twiddle_dup<true>(a - c, c1, s1);
        d = rotate_quarter<true>(twiddle_dup<true>(b - d, c1, s1));
        a = sum_ac;
        b = sum_bd;
    }
}

// The inverse real steps of the eight bins in the groups of points i (a … d) and Q − i
// (e … h, lanes matching), which are each other's mirrors: bin rQ + i pairs with bin
// (3 − r)Q + Q − i. Their factors are e^{2πik/n} for k = i, Q + i, Q − i, 2Q − i, whose sines
// and cosines are the four sines given. Then the first stage of both groups; that of Q − i has
// the factor e^{2πi(Q−i)/m} = i·conj(e^{2πii/m}), whose cosine and sine are s1 and c1.
template <bool Radix4>
inline void inverse_mirrored_groups(Pair& a, Pair& b, Pair& c, Pair& d, Pair& e, Pair& f, Pair& g, Pair& h,
                                    Pair sine_i, Pair sine_2q_minus_i, Pair sine_q_plus_i, Pair sine_q_minus_i,
                                    Pair c1, Pair s1)
{
    inverse_real_step(a, h, sine_2q_minus_i, sine_i);
    inverse_real_step(b, g, sine_q_minus_i, sine_q_plus_i);
    inverse_real_step(f, c, sine_i, sine_2q_minus_i);
    inverse_real_step(e, d, sine_q_plus_i, sine_q_minus_i);
    inverse_first_stage<Radix4>(a, b, c, d, c1, s1);
    inverse_first_stage<Radix4>(e, f, g, h, s1, c1);
}

// Groups i, i + 1 of inverse_real_and_first_stage with their mirrors Q − i, Q − i − 1, or, when
// Single, group i alone in both lanes with its mirror Q − i.
template <bool Radix4, bool Single>
inline void inverse_group_pair(double* x, int q, int i, const double* sines)
{
    const int stride = 2 * q;
    const int lane = Single ? 0 : 2;
    double* const low = x + 2 * i;
    double* const high = x + 2 * (q - i);
    Pair a;
    Pair b;
    Pair c;
    Pair d;
    if (Single) {
        a = load_split(low, low);
        b = load_split(low + stride, low + stride);
        c = load_split(low + 2 * stride, low + 2 * stride);
        d = load_split(low + 3 * stride, low + 3 * stride);
    } else {
        a = load(low);
        b = load(low + stride);
        c = load(low + 2 * stride);
        d = load(low + 3 * stride);
    }
    Pair e = load_split(high, high - lane);
    Pair f = load_split(high + stride, high + stride - lane);
    Pair g = load_split(high + 2 * stride, high + 2 * stride - lane);
    Pair h = load_split(high + 3 * stride, high + 3 * stride - lane);
    const int next = Single ? i : i + 1;
    inverse_mirrored_groups<Radix4>(a, b, c, d, e, f, g, h, Single ? dup2(sines + i, sines + i) : dup2_rising(sines + i),
                                    Single ? dup2(sines + 2 * q - i, sines + 2 * q - i) : dup2_falling(sines + 2 * q - i),
                                    Single ? dup2(sines + q + i, sines + q + i) : dup2_rising(sines + q + i),
                                    Single ? dup2(sines + q - i, sines + q - i) : dup2_falling(sines + q - i),
                                    dup2(sines + 2 * q - 2 * i, sines + 2 * q - 2 * next),
                                    dup2(sines + 2 * i, sines + 2 * next));
    store_split(high, high - lane, e);
    store_split(high + stride, high + stride - lane, f);
    store_split(high + 2 * stride, high + 2 * stride - lane, g);
    store_split(high + 3 * stride, high + 3 * stride - lane, h);
    if (Single) {
        store_split(low, low, a);
        store_split(low + stride, low + stride, b);
        store_split(low + 2 * stride, low + 2 * stride, c);
        store_split(low + 3 * stride, low + 3 * stride, d);
    } else {
        store(low, a);
        store(low + stride, b);
        store(low + 2 * stride, c);
        store(low + 3 * stride, d);
    }
}

// The inverse's real pre-pass fused with the first stage of its complex pass, for m >= 32:
// the groups of the first stage, taken with their mirror groups, hold whole pairs of mirrored
// bins, so one pass over the data does both. Groups i, i + 1 (i even, 2 <= i < Q/2) go as
// Pairs with their mirrors Q − i, Q − i − 1; group 0 (bins 0, Q, 2Q, 3Q, of which only Q and 3Q
// pair), group 1 with Q − 1, and the self-mirrored group Q/2 go with one point in both lanes.
template <bool Radix4>
void inverse_real_and_first_stage(double* x, int m, const double* sines)
{
    const int q = m / 4;
    const int stride = 2 * q;  // doubles from one member of a group to the next
    const double one = 1.0;
    const double zero = 0.0;
    {
        Pair a = load_split(x, x);
        Pair b = load_split(x + stride, x + stride);
        Pair c = load_split(x + 2 * stride, x + 2 * stride);
        Pair d = load_split(x + 3 * stride, x + 3 * stride);
        inverse_real_step(b, d, dup2(sines + q, sines + q), dup2(sines + q, sines + q));
        inverse_first_stage<Radix4>(a, b, c, d, dup2(&one, &one), dup2(&zero, &zero));
        store_split(x, x, a);
        store_split(x + stride, x + stride, b);
        store_split(x + 2 * stride, x + 2 * stride, c);
        store_split(x + 3 * stride, x + 3 * stride, d);
    }
    inverse_group_pair<Radix4, true>(x, q, 1, sines);
    for (int i = 2; i < q / 2; i += 2)
        inverse_group_pair<Radix4, false>(x, q, i, sines);
    inverse_group_pair<Radix4, true>(x, q, q / 2, sines);
}

void forward(int n, double* data, const std::int32_t* reversed, const double* trig_table)
{
    complex_pass<false>(data, n / 2, reversed, trig_table);
    real_pass<false>(data, n / 2, trig_table);
    fold_ends(data);
}

void inverse(int n, double* data, const std::int32_t* reversed, const double* trig_table)
{
    const int m = n / 2;
    unfold_ends(data);
    if (m < 32) {
        real_pass<true>(data, m, trig_table);
        complex_pass<true>(data, m, reversed, trig_table);
        return;
    }
    if (is_odd_power(m))
        inverse_real_and_first_stage<false>(data, m, trig_table);
    else
        inverse_real_and_first_stage<true>(data, m, trig_table);
    below_first_stage<true>(data, m, trig_table);
    bit_reverse(data, m, reversed);
}

// The engine's pair of transforms (real_dft_scrambled), whose spectrum stays in the order the
// complex pass leaves it: bin rev(r) of the complex spectrum at position r, rev the bit
// reversal of log2(m) bits. The forward runs the complex pass without its permutation; the
// inverse runs the transpose of the inverse complex pass (the stages in the opposite order,
// each butterfly transposed, the factors before it), which takes bit-reversed input to natural
// output, as the transform's matrix is symmetric. Both need m >= 32.

// The transpose of butterfly4: on return a … d are the four inputs the factors have already
// been applied to, combined as x[j] … x[j+3L/4] of a decimation-in-time stage.
template <bool Inverse>
inline void butterfly4_transposed(Pair& a, Pair& b, Pair& c, Pair& d)
{
    const Pair sum_ab = a + b;
    const Pair diff_ab = a - b;
    const Pair sum_cd = c + d;
    const Pair diff_cd = rotate_quarter<Inverse>(c - d);
    a = sum_ab + sum_cd;
    c = sum_ab - sum_cd;
    b = diff_ab + diff_cd;
    d = diff_ab - diff_cd;
}

// The transpose of block_of_four: the block at x into (x0, x1) in p and (x2, x3) in q.
template <bool Inverse>
inline void block_of_four_transposed(const double* x, Pair& p, Pair& q)
{
    const Pair signs = halves(1.0, -1.0);
    const Pair first = load(x);
    const Pair second = load(x + 4);
    const Pair u = mul_plus(first, signs, swap_halves(first));
    const Pair v = rotate_second<Inverse>(mul_plus(second, signs, swap_halves(second)));
    p = u + v;
    q = u - v;
}

template <bool Inverse>
inline void leaf16_transposed(double* x)
{
    Pair a0;
    Pair a1;
    Pair b0;
    Pair b1;
    Pair c0;
    Pair c1;
    Pair d0;
    Pair d1;
    block_of_four_transposed<Inverse>(x, a0, a1);
    block_of_four_transposed<Inverse>(x + 8, b0, b1);
    block_of_four_transposed<Inverse>(x + 16, c0, c1);
    block_of_four_transposed<Inverse>(x + 24, d0, d1);

    b0 = twiddle_fixed2<Inverse>(b0, 1.0, 0.0, sqrt_half, sqrt_half);
    c0 = twiddle_fixed2<Inverse>(c0, 1.0, 0.0, cos_eighth, sin_eighth);
    d0 = twiddle_fixed2<Inverse>(d0, 1.0, 0.0, sin_eighth, cos_eighth);
    butterfly4_transposed<Inverse>(a0, b0, c0, d0);
    b1 = twiddle_fixed2<Inverse>(b1, 0.0, 1.0, -sqrt_half, sqrt_half);
    c1 = twiddle_fixed2<Inverse>(c1, sqrt_half, sqrt_half, sin_eighth, cos_eighth);
    d1 = twiddle_fixed2<Inverse>(d1, -sqrt_half, sqrt_half, -cos_eighth, -sin_eighth);
    butterfly4_transposed<Inverse>(a1, b1, c1, d1);

    store(x, a0);
    store(x + 8, b0);
    store(x + 16, c0);
    store(x + 24, d0);
    store(x + 4, a1);
    store(x + 12, b1);
    store(x + 20, c1);
    store(x + 28, d1);
}

template <bool Inverse>
inline void leaf8_transposed(double* a, double* b)
{
    Pair r0 = load_split(a + 0, b + 0);
    Pair r1 = load_split(a + 2, b + 2);
    Pair r2 = load_split(a + 4, b + 4);
    Pair r3 = load_split(a + 6, b + 6);
    Pair r4 = load_split(a + 8, b + 8);
    Pair r5 = load_split(a + 10, b + 10);
    Pair r6 = load_split(a + 12, b + 12);
    Pair r7 = load_split(a + 14, b + 14);

    butterfly2(r0, r1);
    butterfly2(r2, r3);
    butterfly2(r4, r5);
    butterfly2(r6, r7);

    r3 = rotate_quarter<Inverse>(r3);
    r5 = twiddle_fixed<Inverse>(r5, sqrt_half, sqrt_half);
    r7 = twiddle_fixed<Inverse>(r7, -sqrt_half, sqrt_half);
    butterfly4_transposed<Inverse>(r0, r2, r4, r6);
    butterfly4_transposed<Inverse>(r1, r3, r5, r7);

    store_split(a + 0, b + 0, r0);
    store_split(a + 2, b + 2, r1);
    store_split(a + 4, b + 4, r2);
    store_split(a + 6, b + 6, r3);
    store_split(a + 8, b + 8, r4);
    store_split(a + 10, b + 10, r5);
    store_split(a + 12, b + 12, r6);
    store_split(a + 14, b + 14, r7);
}

template <bool Inverse>
inline void finish_leaves_transposed(double* x, int length, int leaf)
{
    const int stride = 2 * leaf;
    double* const end = x + 2 * length;
    if (leaf == 16) {
        for (; x < end; x += stride)
            leaf16_transposed<Inverse>(x);
    } else {
        for (; x < end; x += 2 * stride)
            leaf8_transposed<Inverse>(x, x + stride);
    }
}

template <bool Inverse>
inline void stage_step_transposed(double* x, int quarter, int j, Pair c1, Pair s1)
{
    const auto [c2, s2, c3, s3] = square_and_cube(c1, s1);

    double* const x0 = x + 2 * j;
    double* const x1 = x0 + 2 * quarter;
    double* const x2 = x0 + 4 * quarter;
    double* const x3 = x0 + 6 * quarter;
    Pair a = load(x0);
    Pair b = twiddle_dup<Inverse>(load(x1), c2, s2);
    Pair c = twiddle_dup<Inverse>(load(x2), c1, s1);
    Pair d = twiddle_dup<Inverse>(load(x3), c3, s3);
    butterfly4_transposed<Inverse>(a, b, c, d);
    store(x0, a);
    store(x1, b);
    store(x2, c);
    store(x3, d);
}

template <bool Inverse>
inline void table_stage_transposed(double* x, int length, const double* factors)
{
    const int quarter = length / 4;
    for (int j = 0; j < quarter; j += 2, factors += 8)
        stage_step_transposed<Inverse>(x, quarter, j, load(factors), load(factors + 4));
}

template <bool Inverse>
inline void sine_stage_transposed(double* x, int length, const double* sines, int stride)
{
    const int quarter = length / 4;
    const int table_quarter = length * stride / 4;
    const double one = 1.0;
    for (int j = 0; j < quarter; j += 2) {
        const double* const first_cosine = j == 0 ? &one : sines + table_quarter - stride * j;
        stage_step_transposed<Inverse>(x, quarter, j, dup2(first_cosine, sines + table_quarter - stride * (j + 1)),
                                       dup2(sines + stride * j, sines + stride * (j + 1)));
    }
}

template <bool Inverse>
inline void half_stage_transposed(double* x, int m, const double* sines)
{
    const int quarter = m / 4;
    const int table_quarter = m / 2;
    const double one = 1.0;
    double* const x1 = x + 2 * quarter;
    double* const x2 = x + 4 * quarter;
    double* const x3 = x + 6 * quarter;
    for (int j = 0; j < 2 * quarter; j += 4) {
        const double* const first_cosine = j == 0 ? &one : sines + table_quarter - j;
        const Pair cosines = dup2(first_cosine, sines + table_quarter - j - 2);
        const Pair sines_j = dup2(sines + j, sines + j + 2);
        const Pair a = load(x + j);
        const Pair b = twiddle_dup<Inverse>(load(x2 + j), cosines, sines_j);
        const Pair c = load(x1 + j);
        const Pair d = rotate_quarter<Inverse>(twiddle_dup<Inverse>(load(x3 + j), cosines, sines_j));
        store(x + j, a + b);
        store(x2 + j, a - b);
        store(x1 + j, c + d);
        store(x3 + j, c - d);
    }
}

template <bool Inverse>
void stage_and_below_transposed(double* x, int length, const double* factors)
{
    const int quarter = length / 4;
    if (quarter > largest_leaf) {
        const double* const next = factors + length;
        for (int i = 0; i < 4; ++i)
            stage_and_below_transposed<Inverse>(x + 2 * i * quarter, quarter, next);
    } else {
        finish_leaves_transposed<Inverse>(x, length, quarter);
    }
    table_stage_transposed<Inverse>(x, length, factors);
}

template <bool Inverse>
void sine_stage_and_below_transposed(double* x, int length, const double* trig_table, int stride)
{
    const int quarter = length / 4;
    if (quarter > largest_leaf) {
        const double* const stages = trig_table + length * stride / 4;
        for (int i = 0; i < 4; ++i)
            stage_and_below_transposed<Inverse>(x + 2 * i * quarter, quarter, stages);
    } else {
        finish_leaves_transposed<Inverse>(x, length, quarter);
    }
    sine_stage_transposed<Inverse>(x, length, trig_table, stride);
}

// The transpose of complex_pass without its permutation, m >= 32: bit-reversed input,
// natural output.
template <bool Inverse>
void complex_pass_transposed(double* x, int m, const double* trig_table)
{
    if (!is_odd_power(m)) {
        const int quarter = m / 4;
        if (quarter > largest_leaf) {
            for (int i = 0; i < 4; ++i)
                stage_and_below_transposed<Inverse>(x + 2 * i * quarter, quarter, trig_table + m / 2);
        } else {
            finish_leaves_transposed<Inverse>(x, m, quarter);
        }
        sine_stage_transposed<Inverse>(x, m, trig_table, 2);
    } else {
        if (m / 2 > largest_leaf) {
            sine_stage_and_below_transposed<Inverse>(x, m / 2, trig_table, 4);
            sine_stage_and_below_transposed<Inverse>(x + m, m / 2, trig_table, 4);
        } else {
            finish_leaves_transposed<Inverse>(x, m, m / 2);
        }
        half_stage_transposed<Inverse>(x, m, trig_table);
    }
}

// The real pass on the complex spectrum in bit-reversed order. Positions r and
// 3·2^j − 1 − r of one octave [2^j, 2^{j+1}) hold mirrored bins k and m − k; the real step
// gives the same result with either bin of the two taken as k, so each position of an
// octave's first half is taken as k with its own factor e^{2πi·rev(r)/n}, which `factors`
// holds as real_dft_scrambled lays it out. Position 1 (bin n/4) is its own mirror and stays.
template <bool Inverse>
void scrambled_real_pass(double* x, int m, const double* factors)
{
    {
        Pair low = load_split(x + 4, x + 4);
        Pair high = load_split(x + 6, x + 6);
        real_step<Inverse>(low, high, dup2_rising(factors), dup2_rising(factors + 2));
        store_split(x + 4, x + 4, low);
        store_split(x + 6, x + 6, high);
        factors += 4;
    }
    for (int octave = 4; octave < m; octave *= 2) {
        const int end = octave + octave / 2;
        const int mirror_sum = 3 * octave - 1;
        for (int r = octave; r < end; r += 2, factors += 4) {
            double* const low = x + 2 * r;
            double* const high = x + 2 * (mirror_sum - r);
            Pair zk = load(low);
            Pair zmk = load_split(high, high - 2);
            real_step<Inverse>(zk, zmk, dup2_rising(factors), dup2_rising(factors + 2));
            store(low, zk);
            store_split(high, high - 2, zmk);
        }
    }
}

// The first stage of the forward complex pass on points whose second half (the real input's
// values n/2 … n − 1) is zero: with c = d = 0 the radix-4 butterfly needs a and b only, and of
// the radix-2 stage's butterflies only the second outputs change. The results are those of the
// full stage (adding a zero changes no value).
void padded_first_stage(double* x, int m, const double* sines)
{
    const int quarter = m / 4;
    const double one = 1.0;
    if (is_odd_power(m)) {
        const int table_quarter = m / 2;
        double* const x1 = x + 2 * quarter;
        double* const x2 = x + 4 * quarter;
        double* const x3 = x + 6 * quarter;
        for (int j = 0; j < 2 * quarter; j += 4) {
            const double* const first_cosine = j == 0 ? &one : sines + table_quarter - j;
            const Pair cosines = dup2(first_cosine, sines + table_quarter - j - 2);
            const Pair sines_j = dup2(sines + j, sines + j + 2);
            store(x2 + j, twiddle_dup<false>(load(x + j), cosines, sines_j));
            store(x3 + j, rotate_quarter<false>(twiddle_dup<false>(load(x1 + j), cosines, sines_j)));
        }
        return;
    }
    const int table_quarter = m / 2;
    for (int j = 0; j < quarter; j += 2) {
        const double* const first_cosine = j == 0 ? &one : sines + table_quarter - 2 * j;
        const Pair c1 = dup2(first_cosine, sines + table_quarter - 2 * (j + 1));
        const Pair s1 = dup2(sines + 2 * j, sines + 2 * (j + 1));
        const auto [c2, s2, c3, s3] = square_and_cube(c1, s1);
        double* const x0 = x + 2 * j;
        double* const x1 = x0 + 2 * quarter;
        const Pair a = load(x0);
        const Pair b = load(x1);
        const Pair turned = rotate_quarter<false>(b);
        store(x0, a + b);
        store(x1, twiddle_dup<false>(a - b, c2, s2));
        store(x0 + 4 * quarter, twiddle_dup<false>(a + turned, c1, s1));
        store(x0 + 6 * quarter, twiddle_dup<false>(a - turned, c3, s3));
    }
}

void forward_scrambled(int n, double* data, const double* trig_table, const double* factors)
{
    const int m = n / 2;
    if (is_odd_power(m))
        half_stage<false>(data, m, trig_table);
    else
        sine_stage<false>(data, m, trig_table, 2);
    below_first_stage<false>(data, m, trig_table);
    scrambled_real_pass<false>(data, m, factors);
    fold_ends(data);
}

void forward_scrambled_padded(int n, double* data, const double* trig_table, const double* factors)
{
    const int m = n / 2;
    padded_first_stage(data, m, trig_table);
    below_first_stage<false>(data, m, trig_table);
    scrambled_real_pass<false>(data, m, factors);
    fold_ends(data);
}

void inverse_scrambled(int n, double* data, const double* trig_table, const double* factors)
{
    const int m = n / 2;
    unfold_ends(data);
    scrambled_real_pass<true>(data, m, factors);
    complex_pass_transposed<true>(data, m, trig_table);
}
