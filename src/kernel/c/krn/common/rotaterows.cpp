// Rotate-row kernels. Every kernel is one template over the sample format and
// the pixel access (rows in memory, or single pixels fetched from the bitmap);
// the walk is integer arithmetic only (stepwise, or linear along a row), and
// floating point is confined to the cubic mode (single precision, double for
// 32-bit grey). The evaluation order of the cubic formula is the one written
// in the header: with SSE2 the results are reproducible bit for bit. From rows
// in memory, the pixels of a row whose neighbours all lie inside the source
// run in SSE2 lanes (cubic for every float format, linear for 8-bit colour)
// with the same arithmetic, lane by lane, as the pixel path.
#include "src/kernel/c/krn/common/rotaterows.h"
#include <emmintrin.h>
#include <string.h>
#include <type_traits>
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/stores.h"

namespace {

const float kQ14 = 6.1035156e-5f;  // 1 / 16384, exact

// Without branches: at most angles the carries follow no pattern a branch
// predictor learns.
inline void advance(int32_t* index, int32_t* offset, int32_t step) {
    const int32_t moved = *offset + step;
    const int32_t carry = (int32_t)(moved > 8192) - (int32_t)(moved < -8191);
    *index += carry;
    *offset = moved - carry * 16384;
}

inline void advance(RotationWalk* p) {
    advance(&p->ix, &p->fx, p->C);
    advance(&p->iy, &p->fy, p->S);
}

inline bool inside(const RotateSource* s, int32_t x, int32_t y) {
    return (uint32_t)x < (uint32_t)s->width && (uint32_t)y < (uint32_t)s->height;
}

// ---- spans ----
// While the walk's offsets lie in [-8191, 8192] (always, but for a start at
// exactly -8192), its index at pixel k is floor((X + k C + 8191) / 16384) with
// X = 16384 ix + fx, and its offset the rest: the stepwise walk is a linear
// one. So the pixels of a row whose source lies in a rectangle form one range,
// computed at once, and within it the position is one number per axis.

// Positions within the range stay in 32 bits for sources up to this size.
const int32_t kSpanLimit = 65536;

inline int64_t floor_div(int64_t a, int64_t b) {  // b > 0
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

inline bool walk_linear(const RotationWalk& p) {
    return p.fx >= -8191 && p.fx <= 8192 && p.fy >= -8191 && p.fy <= 8192;
}

// Narrows [*k0, *k1) to the k with lo <= b + k step <= hi.
inline void narrow(int64_t b, int64_t step, int64_t lo, int64_t hi, int64_t* k0, int64_t* k1) {
    if (step == 0) {
        if (b < lo || b > hi) *k1 = *k0;
        return;
    }
    if (step < 0) {
        const int64_t t = lo;
        b = -b, step = -step, lo = -hi, hi = -t;
    }
    const int64_t first = -floor_div(b - lo, step), last = floor_div(hi - b, step);
    if (first > *k0) *k0 = first;
    if (last + 1 < *k1) *k1 = last + 1;
}

// The pixels k0 <= k < k1 of a row of `width` whose source index lies in
// x0..x1, y0..y1, and the positions X, Y at k0 (16384 ix + fx + 8191, so that
// ix = X >> 14 and fx = (X & 16383) - 8191). False (no range) where the walk is
// not linear or the source is too large.
struct Span {
    int32_t k0, k1, X, Y;
};
inline bool row_span(const RotationWalk& p, int32_t width, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                     Span* span) {
    if (!walk_linear(p) || x1 >= kSpanLimit || y1 >= kSpanLimit) return false;
    const int64_t bx = (int64_t)p.ix * 16384 + p.fx + 8191, by = (int64_t)p.iy * 16384 + p.fy + 8191;
    int64_t k0 = 0, k1 = width;
    narrow(bx, p.C, (int64_t)x0 * 16384, (int64_t)x1 * 16384 + 16383, &k0, &k1);
    narrow(by, p.S, (int64_t)y0 * 16384, (int64_t)y1 * 16384 + 16383, &k0, &k1);
    if (k1 <= k0) k0 = k1 = 0;  // none: the row is fill all along
    span->k0 = (int32_t)k0;
    span->k1 = (int32_t)k1;
    span->X = (int32_t)(bx + k0 * p.C);
    span->Y = (int32_t)(by + k0 * p.S);
    return true;
}

// The walk at pixel k of a linear walk.
inline RotationWalk walk_at(const RotationWalk& p, int32_t k) {
    RotationWalk q = p;
    const int64_t x = (int64_t)p.ix * 16384 + p.fx + (int64_t)k * p.C + 8191;
    const int64_t y = (int64_t)p.iy * 16384 + p.fy + (int64_t)k * p.S + 8191;
    q.ix = (int32_t)floor_div(x, 16384);
    q.fx = (int32_t)(x - (int64_t)q.ix * 16384) - 8191;
    q.iy = (int32_t)floor_div(y, 16384);
    q.fy = (int32_t)(y - (int64_t)q.iy * 16384) - 8191;
    return q;
}

// ---- pixel access ----

// Rows held in memory.
struct MemPixels {
    const uint8_t* const* rows;
    int bpp;
    const uint8_t* unit(int32_t y, int32_t x, int bytes) { return rows[y] + (size_t)(uint32_t)x * bytes; }
    uint32_t field(int32_t y, int32_t x) { return packed::get_field(rows[y], (uint32_t)x, bpp); }
    uint32_t twelve(int32_t y, int32_t x) { return packed::get12(rows[y], (uint32_t)x); }
};

// Pixels read one at a time from the bitmap (the bytes that hold the pixel),
// the last one kept so that a repeated position is not read again.
struct FetchPixels {
    RotateSource* source;
    int bpp;
    uint8_t bytes[8] = {};
    int32_t lastY = -1, lastX = -1;

    const uint8_t* fetch(int32_t y, int32_t x) {
        if (y == lastY && x == lastX) return bytes;
        int read = get_pixel_bits(source->bitmap, bytes, (uint32_t)y, (uint32_t)x);
        if (read != KERNEL_SUCCESS) {
            if (source->status == KERNEL_SUCCESS) source->status = read;
            memset(bytes, 0, sizeof bytes);
        }
        lastY = y;
        lastX = x;
        return bytes;
    }
    const uint8_t* unit(int32_t y, int32_t x, int) { return fetch(y, x); }
    uint32_t field(int32_t y, int32_t x) {
        const uint32_t bit = ((uint32_t)x * (uint32_t)bpp) & 7;
        const uint8_t* p = fetch(y, x);
        // The field starts `bit` bits into the fetched bytes: pixel index bit / bpp
        // would not do, so the window is read directly.
        const uint32_t end = bit + (uint32_t)bpp, mask = (1u << bpp) - 1;
        if (end <= 8) return ((uint32_t)p[0] >> (8 - end)) & mask;
        return ((((uint32_t)p[0] << 8) | p[1]) >> (16 - end)) & mask;
    }
    uint32_t twelve(int32_t y, int32_t x) {
        const uint8_t* p = fetch(y, x);
        const uint32_t w = (uint32_t)p[0] | ((uint32_t)p[1] << 8);
        return (x & 1) ? w >> 4 : w & 0x0FFF;
    }
};

// ---- sample formats ----
// Each gives its pixel size E, its blended channel count CH, the sample type
// T, the clamp range of cubic results, and decode/encode between pixel bytes
// and samples (slot CH carries extra bits that blending leaves alone).

enum CubicPrecision { CUBIC_FLOAT, CUBIC_DOUBLE };

template <int Channels>
struct Bytes8 {
    static constexpr int E = Channels, CH = Channels, CubicShift = 0;
    static constexpr CubicPrecision Precision = CUBIC_FLOAT;
    using T = int32_t;
    static constexpr T lo = 0, hi = 255;
    static void decode(const uint8_t* p, T* v) {
#pragma GCC unroll 4
        for (int c = 0; c < CH; ++c) v[c] = p[c];
    }
    static void encode(const T* v, uint8_t* p) {
#pragma GCC unroll 4
        for (int c = 0; c < CH; ++c) p[c] = (uint8_t)v[c];
    }
};

template <int Channels>
struct Words16 {
    static constexpr int E = 2 * Channels, CH = Channels, CubicShift = 0;
    static constexpr CubicPrecision Precision = CUBIC_FLOAT;
    using T = int32_t;
    static constexpr T lo = 0, hi = 65535;
    static void decode(const uint8_t* p, T* v) {
        for (int c = 0; c < CH; ++c) v[c] = packed::load16(p + 2 * c);
    }
    static void encode(const T* v, uint8_t* p) {
        for (int c = 0; c < CH; ++c) packed::store16(p + 2 * c, (uint16_t)v[c]);
    }
};

struct Signed16 {
    static constexpr int E = 2, CH = 1, CubicShift = 0;
    static constexpr CubicPrecision Precision = CUBIC_FLOAT;
    using T = int32_t;
    static constexpr T lo = -32768, hi = 32767;
    static void decode(const uint8_t* p, T* v) { v[0] = (int16_t)packed::load16(p); }
    static void encode(const T* v, uint8_t* p) { packed::store16(p, (uint16_t)(int16_t)v[0]); }
};

// 16-bit colour: three channels widened to 8 bits by repeating their top bits.
template <bool Is565>
struct Colour16 {
    static constexpr int E = 2, CH = 3, CubicShift = 0;
    static constexpr CubicPrecision Precision = CUBIC_FLOAT;
    using T = int32_t;
    static constexpr T lo = 0, hi = 255;
    static void decode(const uint8_t* p, T* v) {
        const uint32_t w = packed::load16(p);
        const uint32_t r = Is565 ? (w >> 11) & 31 : (w >> 10) & 31, b = w & 31;
        v[0] = (int32_t)((r << 3) | (r >> 2));
        if (Is565) {
            const uint32_t g = (w >> 5) & 63;
            v[1] = (int32_t)((g << 2) | (g >> 4));
        } else {
            const uint32_t g = (w >> 5) & 31;
            v[1] = (int32_t)((g << 3) | (g >> 2));
        }
        v[2] = (int32_t)((b << 3) | (b >> 2));
        v[3] = Is565 ? 0 : (int32_t)(w >> 15);
    }
    static void encode(const T* v, uint8_t* p) {
        const uint32_t r = (uint32_t)v[0] >> 3, b = (uint32_t)v[2] >> 3;
        const uint32_t w = Is565 ? (r << 11) | (((uint32_t)v[1] >> 2) << 5) | b
                                 : ((uint32_t)v[3] << 15) | (r << 10) | (((uint32_t)v[1] >> 3) << 5) | b;
        packed::store16(p, (uint16_t)w);
    }
};

// 32-bit grey: whole samples.
template <bool Signed>
struct Grey32 {
    static constexpr int E = 4, CH = 1, CubicShift = 0;
    static constexpr CubicPrecision Precision = CUBIC_DOUBLE;
    using T = int64_t;
    static constexpr T lo = Signed ? INT32_MIN : 0, hi = Signed ? (T)INT32_MAX : (T)UINT32_MAX;
    static void decode(const uint8_t* p, T* v) {
        const uint32_t w = packed::load32(p);
        v[0] = Signed ? (T)(int32_t)w : (T)w;
    }
    static void encode(const T* v, uint8_t* p) { packed::store32(p, (uint32_t)v[0]); }
};

// 12-bit grey: not byte-aligned, reached by value (E = 0 marks that).
struct Grey12 {
    static constexpr int E = 0, CH = 1, CubicShift = 4;
    static constexpr CubicPrecision Precision = CUBIC_FLOAT;
    using T = int32_t;
    static constexpr T lo = 0, hi = 65535;
};

// A pixel's samples.
template <class F, class Px>
inline void read_samples(Px& px, int32_t y, int32_t x, typename F::T* v) {
    if constexpr (F::E == 0) v[0] = (typename F::T)px.twelve(y, x);
    else F::decode(px.unit(y, x, F::E), v);
}

template <class F>
inline void write_samples(uint8_t* row, int32_t k, const typename F::T* v) {
    if constexpr (F::E == 0) packed::put12(row, (uint32_t)k, (uint32_t)v[0]);
    else F::encode(v, row + (size_t)k * F::E);
}

template <class F>
inline void decode_fill(const uint8_t* fill, typename F::T* v) {
    if constexpr (F::E == 0) v[0] = (typename F::T)(packed::load16(fill) & 0x0FFF);
    else F::decode(fill, v);
}

// ---- cubic ----

template <CubicPrecision P>
using CubicReal = std::conditional_t<P == CUBIC_FLOAT, float, double>;

// Second derivatives of the natural spline through p0..p3 (the d2 = 0 case kept as 1.5 d1, 0).
template <class R, class T>
inline void cubic_derivatives(T p0, T p1, T p2, T p3, R* m1, R* m2) {
    const T d1 = p0 - 2 * p1 + p2, d2 = p1 - 2 * p2 + p3;
    R a = (R)1.5 * (R)d1, b = 0;
    if (d2 != 0) {
        // 0.266667 stands for 4 / 15 in single precision; 32-bit samples need the exact ratio.
        const R ratio = std::is_same_v<R, float> ? (R)0.266667f : (R)4 / (R)15;
        b = ((R)6 * (R)d2 - a) * ratio;
        a = a - (R)0.25 * b;
    }
    *m1 = a;
    *m2 = b;
}

template <class R, class T>
inline T cubic_1d(T p0, T p1, T p2, T p3, int32_t t, T lo, T hi) {
    R m1, m2;
    cubic_derivatives<R, T>(p0, p1, p2, p3, &m1, &m2);
    const R u = (R)t * (R)kQ14, w = (R)1 - u;
    const R v = (R)p2 * u + (R)p1 * w + m1 * (w * w * w - w) / (R)6 + m2 * (u * u * u - u) / (R)6;
    const double rounded = (double)v + 0.5;
    if (!(rounded > (double)lo)) return lo;  // also NaN
    if (rounded >= (double)hi) return hi;
    return (T)(int64_t)rounded;  // truncated toward zero
}

template <class F, class Px>
inline void cubic_samples(Px& px, RotateSource* s, const typename F::T* fillv, typename F::T* out, int32_t x0,
                          int32_t y0, int32_t tx, int32_t ty) {
    using T = typename F::T;
    using R = CubicReal<F::Precision>;
    T q[4][4][F::CH + 1] = {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const int32_t y = y0 - 1 + r, x = x0 - 1 + c;
            if (inside(s, x, y)) read_samples<F>(px, y, x, q[r][c]);
            else memcpy(q[r][c], fillv, sizeof(T) * (F::CH + 1));
        }
    for (int ch = 0; ch < F::CH; ++ch) {
        T h[4];
        for (int r = 0; r < 4; ++r) {
            T p[4];
            for (int c = 0; c < 4; ++c) p[c] = q[r][c][ch] << F::CubicShift;
            h[r] = cubic_1d<R, T>(p[0], p[1], p[2], p[3], tx, F::lo, F::hi);
        }
        out[ch] = cubic_1d<R, T>(h[0], h[1], h[2], h[3], ty, F::lo, F::hi) >> F::CubicShift;
    }
    // The extra bit (5-5-5 bit 15) when any of the four central pixels has it.
    out[F::CH] = q[1][1][F::CH] | q[1][2][F::CH] | q[2][1][F::CH] | q[2][2][F::CH];
}

// ---- cubic in four lanes ----
// cubic_1d<float> on four sets of samples at once: the same operations in the
// same order and precision, lane by lane, so that each lane's result is the
// scalar one.

// The weights of offset t: u, w = 1 - u, w^3 - w and u^3 - u, broadcast.
struct CubicWeights {
    __m128 u, w, a, b;
};
inline CubicWeights cubic_weights(int32_t t) {
    const float u = (float)t * kQ14, w = 1.0f - u;
    return {_mm_set1_ps(u), _mm_set1_ps(w), _mm_set1_ps(w * w * w - w), _mm_set1_ps(u * u * u - u)};
}

// lo and hi are the clamp range; (double)v + 0.5 is clamped by max and min
// (max gives lo for a NaN, as the scalar test does) and truncated.
[[gnu::always_inline]] inline __m128i cubic_lanes(__m128i p0, __m128i p1, __m128i p2, __m128i p3,
                                                  const CubicWeights& k, __m128d lo, __m128d hi) {
    const __m128i d1 = _mm_add_epi32(_mm_sub_epi32(p0, _mm_add_epi32(p1, p1)), p2);
    const __m128i d2 = _mm_add_epi32(_mm_sub_epi32(p1, _mm_add_epi32(p2, p2)), p3);
    __m128 m1 = _mm_mul_ps(_mm_set1_ps(1.5f), _mm_cvtepi32_ps(d1));
    // M2 stays 0 where d2 is 0, and M1 - 0.25 M2 is then M1.
    const __m128 flat = _mm_castsi128_ps(_mm_cmpeq_epi32(d2, _mm_setzero_si128()));
    const __m128 m2 = _mm_andnot_ps(
        flat, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(6.0f), _mm_cvtepi32_ps(d2)), m1), _mm_set1_ps(0.266667f)));
    m1 = _mm_sub_ps(m1, _mm_mul_ps(_mm_set1_ps(0.25f), m2));
    __m128 v = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(p2), k.u), _mm_mul_ps(_mm_cvtepi32_ps(p1), k.w));
    v = _mm_add_ps(v, _mm_div_ps(_mm_mul_ps(m1, k.a), _mm_set1_ps(6.0f)));
    v = _mm_add_ps(v, _mm_div_ps(_mm_mul_ps(m2, k.b), _mm_set1_ps(6.0f)));
    const __m128d half = _mm_set1_pd(0.5);
    __m128d a = _mm_add_pd(_mm_cvtps_pd(v), half), b = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), half);
    a = _mm_min_pd(_mm_max_pd(a, lo), hi);
    b = _mm_min_pd(_mm_max_pd(b, lo), hi);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
}

template <class F>
constexpr bool kCubicLanes = F::Precision == CUBIC_FLOAT;

// 8-bit samples loaded four bytes at a time (a 3-byte pixel's load takes one
// byte of the next pixel, which the spans below keep inside the row).
template <class F>
constexpr bool kWholeBytes = std::is_same_v<F, Bytes8<3>> || std::is_same_v<F, Bytes8<4>>;

inline __m128i byte_lanes32(const uint8_t* p) {
    uint32_t w;
    memcpy(&w, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128((int)w), zero), zero);
}

// Cubic pixels k .. end - 1 whose 4 x 4 neighbourhoods lie inside the source,
// (X, Y) being the span position of pixel k. Samples of three or four
// channels go one channel to a lane (four rows, then their column); single
// samples one row to a lane, the column then done as in the scalar code.
template <class F>
void cubic_span(uint8_t* row, int32_t k, int32_t end, const uint8_t* const* rows, int32_t X, int32_t Y, int32_t C,
                int32_t S) {
    using T = typename F::T;
    static_assert(std::is_same_v<T, int32_t>, "four int32 lanes");
    const __m128d lo = _mm_set1_pd((double)F::lo), hi = _mm_set1_pd((double)F::hi);
    MemPixels px{rows, 0};
    alignas(16) T q[4][4][8] = {};
    alignas(16) T out[8] = {};
    for (; k < end; ++k, X += C, Y += S) {
        // x0 = ix - 1 and tx = fx + 16384 where fx < 0, else ix and fx.
        const int32_t zx = X - 8191, zy = Y - 8191;
        const int32_t x0 = zx >> 14, tx = zx & 16383, y0 = zy >> 14, ty = zy & 16383;
        const CubicWeights kx = cubic_weights(tx);
        if constexpr (F::CH == 1) {
            __m128i p[4];
            for (int c = 0; c < 4; ++c) {
                T v[4][2];
                for (int r = 0; r < 4; ++r) read_samples<F>(px, y0 - 1 + r, x0 - 1 + c, v[r]);
                p[c] = _mm_slli_epi32(_mm_setr_epi32(v[0][0], v[1][0], v[2][0], v[3][0]), F::CubicShift);
            }
            _mm_store_si128((__m128i*)out, cubic_lanes(p[0], p[1], p[2], p[3], kx, lo, hi));
            out[0] = cubic_1d<float, T>(out[0], out[1], out[2], out[3], ty, F::lo, F::hi) >> F::CubicShift;
            write_samples<F>(row, k, out);
        } else {
            __m128i h[4];
            for (int r = 0; r < 4; ++r) {
                const uint8_t* line = rows[y0 - 1 + r] + (size_t)(uint32_t)(x0 - 1) * F::E;
                __m128i p[4];
                for (int c = 0; c < 4; ++c) {
                    if constexpr (kWholeBytes<F>) {
                        p[c] = byte_lanes32(line + c * F::E);
                    } else {
                        F::decode(line + c * F::E, q[r][c]);
                        p[c] = _mm_loadu_si128((const __m128i*)q[r][c]);
                    }
                }
                h[r] = cubic_lanes(p[0], p[1], p[2], p[3], kx, lo, hi);
            }
            _mm_store_si128((__m128i*)out, cubic_lanes(h[0], h[1], h[2], h[3], cubic_weights(ty), lo, hi));
            // The extra bit (5-5-5 bit 15) when any of the four central pixels has it.
            out[F::CH] = q[1][1][F::CH] | q[1][2][F::CH] | q[2][1][F::CH] | q[2][2][F::CH];
            write_samples<F>(row, k, out);
        }
    }
}

// ---- row kernels ----

// One linear pixel at (ix, iy) with offsets (fx, fy); Checked false where all
// four neighbours are known to lie inside the source.
template <class F, bool Checked, class Px>
inline void linear_pixel(uint8_t* row, int32_t k, RotateSource* s, Px& px, int32_t ix, int32_t iy, int32_t fx,
                         int32_t fy, const typename F::T* fillv) {
    using T = typename F::T;
    T v[F::CH + 1], n[F::CH + 1];
    if (Checked && !inside(s, ix, iy)) {
        write_samples<F>(row, k, fillv);
        return;
    }
    read_samples<F>(px, iy, ix, v);
    // A zero offset blends nothing: inside the source the neighbour is read
    // regardless, which spares the branch.
    if (!Checked || fx != 0) {
        const int32_t x = fx > 0 ? ix + 1 : ix - 1;
        if (!Checked || inside(s, x, iy)) read_samples<F>(px, iy, x, n);
        else memcpy(n, fillv, sizeof n);
        const T f = fx > 0 ? fx : -fx;
#pragma GCC unroll 4
        for (int c = 0; c < F::CH; ++c) v[c] = v[c] + (n[c] - v[c]) * f / 16384;
    }
    if (!Checked || fy != 0) {
        const int32_t y = fy > 0 ? iy + 1 : iy - 1;
        if (!Checked || inside(s, ix, y)) read_samples<F>(px, y, ix, n);
        else memcpy(n, fillv, sizeof n);
        const T f = fy > 0 ? fy : -fy;
#pragma GCC unroll 4
        for (int c = 0; c < F::CH; ++c) v[c] = v[c] + (n[c] - v[c]) * f / 16384;
    }
    write_samples<F>(row, k, v);
}

// Pixels begin..end - 1, p being the walk at begin.
template <class F, class Px>
void linear_pixels(uint8_t* row, int32_t begin, int32_t end, RotateSource* s, Px& px, RotationWalk p,
                   const typename F::T* fillv) {
    for (int32_t k = begin; k < end; ++k, advance(&p))
        linear_pixel<F, true>(row, k, s, px, p.ix, p.iy, p.fx, p.fy, fillv);
}

// Linear pixels k .. end - 1 of 8-bit samples, three or four to a pixel, from
// rows in memory with every neighbour inside the source, (X, Y) being the span
// position of pixel k. Two pixels go to 16-bit lanes at a time: for d = N - P
// and |f| <= 8192, |d| |f| / 16384 is the high half of |d| (4 |f|), and
// putting the sign back truncates toward zero as the scalar division does.
template <int E>
void linear_span_u8(uint8_t* row, int32_t width, int32_t k, int32_t end, const uint8_t* const* rows, int32_t X,
                    int32_t Y, int32_t C, int32_t S) {
    struct At {
        const uint8_t *p, *n, *m;
        uint32_t fx4, fy4;
    };
    auto at = [rows](int32_t x, int32_t y) {
        const int32_t ix = x >> 14, iy = y >> 14, fx = (x & 16383) - 8191, fy = (y & 16383) - 8191;
        At a;
        a.p = rows[iy] + (size_t)(uint32_t)ix * E;
        a.n = fx > 0 ? a.p + E : a.p - E;
        a.m = rows[fy > 0 ? iy + 1 : iy - 1] + (size_t)(uint32_t)ix * E;
        a.fx4 = (uint32_t)(fx < 0 ? -fx : fx) << 2;
        a.fy4 = (uint32_t)(fy < 0 ? -fy : fy) << 2;
        return a;
    };
    const __m128i zero = _mm_setzero_si128();
    auto word = [](const uint8_t* p) {
        uint32_t w;
        memcpy(&w, p, 4);
        return _mm_cvtsi32_si128((int)w);
    };
    auto lanes = [&](const uint8_t* a, const uint8_t* b) {
        return _mm_unpacklo_epi8(_mm_unpacklo_epi32(word(a), word(b)), zero);
    };
    auto weights = [](uint32_t a, uint32_t b) {
        __m128i w = _mm_cvtsi32_si128((int)(a | b << 16));
        w = _mm_unpacklo_epi16(w, w);
        return _mm_unpacklo_epi32(w, w);
    };
    auto blend = [](__m128i v, __m128i n, __m128i f4) {
        const __m128i d = _mm_sub_epi16(n, v), sign = _mm_srai_epi16(d, 15);
        const __m128i q = _mm_mulhi_epu16(_mm_sub_epi16(_mm_xor_si128(d, sign), sign), f4);
        return _mm_add_epi16(v, _mm_sub_epi16(_mm_xor_si128(q, sign), sign));
    };
    auto two = [&](const At& a, const At& b) {
        __m128i v = lanes(a.p, b.p);
        v = blend(v, lanes(a.n, b.n), weights(a.fx4, b.fx4));
        v = blend(v, lanes(a.m, b.m), weights(a.fy4, b.fy4));
        return _mm_packus_epi16(v, v);
    };
    // Four pixels at a time, their positions in 32-bit lanes: the offsets and
    // weights worked out in lanes, the rows and bytes fetched one by one.
    const __m128i frac = _mm_set1_epi32(16383), centre = _mm_set1_epi32(8191), bias = _mm_set1_epi32(32768);
    const __m128i pixel = _mm_set1_epi32(E), twoPixels = _mm_set1_epi32(2 * E), two32 = _mm_set1_epi32(2);
    const __m128i one32 = _mm_set1_epi32(1), flip = _mm_set1_epi16((short)0x8000);
    __m128i xs = _mm_add_epi32(_mm_set1_epi32(X), _mm_setr_epi32(0, C, 2 * C, 3 * C));
    __m128i ys = _mm_add_epi32(_mm_set1_epi32(Y), _mm_setr_epi32(0, S, 2 * S, 3 * S));
    const __m128i xStep = _mm_set1_epi32(4 * C), yStep = _mm_set1_epi32(4 * S);
    alignas(16) int32_t own[4], beside[4], rowOf[4], rowBeside[4];
    for (; k + 4 <= end; k += 4, X += 4 * C, Y += 4 * S, xs = _mm_add_epi32(xs, xStep), ys = _mm_add_epi32(ys, yStep)) {
        const __m128i ix = _mm_srai_epi32(xs, 14), iy = _mm_srai_epi32(ys, 14);
        const __m128i fx = _mm_sub_epi32(_mm_and_si128(xs, frac), centre);
        const __m128i fy = _mm_sub_epi32(_mm_and_si128(ys, frac), centre);
        const __m128i rightward = _mm_cmpgt_epi32(fx, zero), downward = _mm_cmpgt_epi32(fy, zero);
        const __m128i offset = E == 4 ? _mm_slli_epi32(ix, 2) : _mm_add_epi32(ix, _mm_add_epi32(ix, ix));
        _mm_store_si128((__m128i*)own, offset);
        _mm_store_si128((__m128i*)beside, _mm_add_epi32(offset, _mm_sub_epi32(_mm_and_si128(rightward, twoPixels), pixel)));
        _mm_store_si128((__m128i*)rowOf, iy);
        _mm_store_si128((__m128i*)rowBeside, _mm_add_epi32(iy, _mm_sub_epi32(_mm_and_si128(downward, two32), one32)));
        const __m128i sx = _mm_srai_epi32(fx, 31), sy = _mm_srai_epi32(fy, 31);
        const __m128i ax = _mm_slli_epi32(_mm_sub_epi32(_mm_xor_si128(fx, sx), sx), 2);
        const __m128i ay = _mm_slli_epi32(_mm_sub_epi32(_mm_xor_si128(fy, sy), sy), 2);
        // 4 |f| <= 32768: packed with a bias so that no lane saturates.
        const __m128i w = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(ax, bias), _mm_sub_epi32(ay, bias)), flip);
        const __m128i wx = _mm_unpacklo_epi16(w, w), wy = _mm_unpackhi_epi16(w, w);
        const uint8_t* r0 = rows[rowOf[0]];
        const uint8_t* r1 = rows[rowOf[1]];
        const uint8_t* r2 = rows[rowOf[2]];
        const uint8_t* r3 = rows[rowOf[3]];
        __m128i v01 = lanes(r0 + own[0], r1 + own[1]), v23 = lanes(r2 + own[2], r3 + own[3]);
        v01 = blend(v01, lanes(r0 + beside[0], r1 + beside[1]), _mm_unpacklo_epi32(wx, wx));
        v23 = blend(v23, lanes(r2 + beside[2], r3 + beside[3]), _mm_unpackhi_epi32(wx, wx));
        v01 = blend(v01, lanes(rows[rowBeside[0]] + own[0], rows[rowBeside[1]] + own[1]), _mm_unpacklo_epi32(wy, wy));
        v23 = blend(v23, lanes(rows[rowBeside[2]] + own[2], rows[rowBeside[3]] + own[3]), _mm_unpackhi_epi32(wy, wy));
        const __m128i bytes = _mm_packus_epi16(v01, v23);
        uint8_t* out = row + (size_t)k * E;
        if constexpr (E == 4) {
            _mm_storeu_si128((__m128i*)out, bytes);
        } else {
            const uint32_t a = (uint32_t)_mm_cvtsi128_si32(bytes), b = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
            const uint32_t c = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
            const uint32_t d = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(bytes, 12));
            memcpy(out, &a, 4);
            memcpy(out + 3, &b, 4);
            memcpy(out + 6, &c, 4);
            if (k + 4 < width) memcpy(out + 9, &d, 4);
            else memcpy(out + 9, &d, 3);
        }
    }
    for (; k + 2 <= end; k += 2, X += 2 * C, Y += 2 * S) {
        const __m128i bytes = two(at(X, Y), at(X + C, Y + S));
        uint8_t* out = row + (size_t)k * E;
        if constexpr (E == 4) {
            _mm_storel_epi64((__m128i*)out, bytes);
        } else {
            // Four bytes a pixel, the spare one rewritten by the next pixel's store.
            const uint32_t a = (uint32_t)_mm_cvtsi128_si32(bytes), b = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
            memcpy(out, &a, 4);
            if (k + 2 < width) memcpy(out + 3, &b, 4);
            else memcpy(out + 3, &b, 3);
        }
    }
    if (k < end) {
        const At a = at(X, Y);
        const uint32_t w = (uint32_t)_mm_cvtsi128_si32(two(a, a));
        memcpy(row + (size_t)k * E, &w, E);
    }
}

// The pixels whose neighbours all lie inside the source without bounds checks.
template <class F, class Px>
void linear_row(uint8_t* row, int32_t width, RotateSource* s, Px& px, RotationWalk p, const uint8_t* fill) {
    using T = typename F::T;
    T fillv[F::CH + 1] = {};
    decode_fill<F>(fill, fillv);
    // Lanes for 8-bit colour from rows in memory, where steps of at most one
    // pixel keep the stepwise walk the linear one (the span they take is one
    // pixel narrower at 3 bytes a pixel, its last loads staying in the row).
    const bool lanes = std::is_same_v<Px, MemPixels> && kWholeBytes<F> && p.C >= -16384 && p.C <= 16384 &&
                       p.S >= -16384 && p.S <= 16384;
    Span sp;
    if (!row_span(p, width, 1, s->width - (lanes && F::E == 3 ? 3 : 2), 1, s->height - 2, &sp) || sp.k0 == sp.k1) {
        linear_pixels<F>(row, 0, width, s, px, p, fillv);
        return;
    }
    linear_pixels<F>(row, 0, sp.k0, s, px, p, fillv);
    int32_t X = sp.X, Y = sp.Y;
    bool done = false;
    if constexpr (std::is_same_v<Px, MemPixels> && kWholeBytes<F>) {
        if (lanes) linear_span_u8<F::E>(row, width, sp.k0, sp.k1, px.rows, X, Y, p.C, p.S);
        done = lanes;
    }
    for (int32_t k = sp.k0; !done && k < sp.k1; ++k, X += p.C, Y += p.S)
        linear_pixel<F, false>(row, k, s, px, X >> 14, Y >> 14, (X & 16383) - 8191, (Y & 16383) - 8191, fillv);
    linear_pixels<F>(row, sp.k1, width, s, px, walk_at(p, sp.k1), fillv);
}

// Pixels begin..end - 1 with bounds checks, p being the walk at begin.
template <class F, class Px>
void cubic_pixels(uint8_t* row, int32_t begin, int32_t end, RotateSource* s, Px& px, RotationWalk p,
                  const typename F::T* fillv) {
    typename F::T v[F::CH + 1];
    for (int32_t k = begin; k < end; ++k, advance(&p)) {
        if (!inside(s, p.ix, p.iy)) {
            write_samples<F>(row, k, fillv);
            continue;
        }
        const int32_t x0 = p.fx < 0 ? p.ix - 1 : p.ix, tx = p.fx < 0 ? p.fx + 16384 : p.fx;
        const int32_t y0 = p.fy < 0 ? p.iy - 1 : p.iy, ty = p.fy < 0 ? p.fy + 16384 : p.fy;
        cubic_samples<F>(px, s, fillv, v, x0, y0, tx, ty);
        write_samples<F>(row, k, v);
    }
}

// From rows in memory, the pixels whose neighbourhoods lie inside the source
// in lanes, the rest with bounds checks.
template <class F, class Px>
void cubic_row(uint8_t* row, int32_t width, RotateSource* s, Px& px, RotationWalk p, const uint8_t* fill) {
    using T = typename F::T;
    T fillv[F::CH + 1] = {};
    decode_fill<F>(fill, fillv);
    if constexpr (std::is_same_v<Px, MemPixels> && kCubicLanes<F>) {
        // Steps of at most one pixel keep the stepwise walk the linear one all along.
        const bool unitSteps = p.C >= -16384 && p.C <= 16384 && p.S >= -16384 && p.S <= 16384;
        Span sp;
        const int32_t x1 = s->width - (kWholeBytes<F> && F::E == 3 ? 4 : 3);
        if (unitSteps && row_span(p, width, 2, x1, 2, s->height - 3, &sp) && sp.k0 < sp.k1) {
            cubic_pixels<F>(row, 0, sp.k0, s, px, p, fillv);
            cubic_span<F>(row, sp.k0, sp.k1, px.rows, sp.X, sp.Y, p.C, p.S);
            cubic_pixels<F>(row, sp.k1, width, s, px, walk_at(p, sp.k1), fillv);
            return;
        }
    }
    cubic_pixels<F>(row, 0, width, s, px, p, fillv);
}

// The fill before and after the pixels inside the source, which are copied
// without bounds checks.
template <int E, class Px>
void nearest_units(uint8_t* row, int32_t width, RotateSource* s, Px& px, RotationWalk p, const uint8_t* fill) {
    Span sp;
    if (!row_span(p, width, 0, s->width - 1, 0, s->height - 1, &sp)) {
        uint8_t* out = row;
        for (int32_t k = 0; k < width; ++k, advance(&p), out += E)
            memcpy(out, inside(s, p.ix, p.iy) ? px.unit(p.iy, p.ix, E) : fill, E);
        return;
    }
    for (int32_t k = 0; k < sp.k0; ++k) memcpy(row + (size_t)k * E, fill, E);
    int32_t X = sp.X, Y = sp.Y;
    for (int32_t k = sp.k0; k < sp.k1; ++k, X += p.C, Y += p.S)
        memcpy(row + (size_t)k * E, px.unit(Y >> 14, X >> 14, E), E);
    for (int32_t k = sp.k1; k < width; ++k) memcpy(row + (size_t)k * E, fill, E);
}

template <class Px>
void nearest_twelve(uint8_t* row, int32_t width, RotateSource* s, Px& px, RotationWalk p, const uint8_t* fill) {
    const uint32_t fillValue = packed::load16(fill) & 0x0FFF;
    for (int32_t k = 0; k < width; ++k, advance(&p))
        packed::put12(row, (uint32_t)k, inside(s, p.ix, p.iy) ? px.twelve(p.iy, p.ix) : fillValue);
}

template <class Px>
void nearest_fields(uint8_t* row, int32_t width, RotateSource* s, Px& px, RotationWalk p, const uint8_t* fill) {
    const int bpp = s->bitsPerPixel;
    const uint32_t fillValue = (uint32_t)fill[0] >> (8 - bpp);
    memset(row, 0, (size_t)packed::pixel_bytes(width, bpp));
    if (bpp == 1) {
        for (int32_t k = 0; k < width; ++k, advance(&p)) {
            const uint32_t bit = inside(s, p.ix, p.iy) ? px.field(p.iy, p.ix) : fillValue;
            row[k >> 3] |= (uint8_t)(bit << (7 - (k & 7)));
        }
        return;
    }
    for (int32_t k = 0; k < width; ++k, advance(&p))
        packed::put_field(row, (uint32_t)k, bpp, inside(s, p.ix, p.iy) ? px.field(p.iy, p.ix) : fillValue);
}

enum Mode { NEAREST, LINEAR, CUBIC };

template <class F, class Px>
void run_format(uint8_t* row, int32_t width, RotateSource* s, Px& px, const RotationWalk& p, const uint8_t* fill,
                Mode mode) {
    if (mode == CUBIC) cubic_row<F>(row, width, s, px, p, fill);
    else if (mode == LINEAR) linear_row<F>(row, width, s, px, p, fill);
    else if constexpr (F::E == 0) nearest_twelve(row, width, s, px, p, fill);
    else nearest_units<F::E>(row, width, s, px, p, fill);
}

template <class Px>
void dispatch(uint8_t* row, int32_t width, RotateSource* s, Px& px, const RotationWalk& p, const uint8_t* fill,
              Mode mode) {
    switch (s->kind) {
    case SAMPLES_FIELDS: nearest_fields(row, width, s, px, p, fill); break;
    case SAMPLES_U8:
        if (s->channels == 1) run_format<Bytes8<1>>(row, width, s, px, p, fill, mode);
        else if (s->channels == 3) run_format<Bytes8<3>>(row, width, s, px, p, fill, mode);
        else run_format<Bytes8<4>>(row, width, s, px, p, fill, mode);
        break;
    case SAMPLES_U16:
        if (s->channels == 1) run_format<Words16<1>>(row, width, s, px, p, fill, mode);
        else if (s->channels == 3) run_format<Words16<3>>(row, width, s, px, p, fill, mode);
        else run_format<Words16<4>>(row, width, s, px, p, fill, mode);
        break;
    case SAMPLES_12: run_format<Grey12>(row, width, s, px, p, fill, mode); break;
    case SAMPLES_S16: run_format<Signed16>(row, width, s, px, p, fill, mode); break;
    case SAMPLES_555: run_format<Colour16<false>>(row, width, s, px, p, fill, mode); break;
    case SAMPLES_565: run_format<Colour16<true>>(row, width, s, px, p, fill, mode); break;
    case SAMPLES_U32: run_format<Grey32<false>>(row, width, s, px, p, fill, mode); break;
    case SAMPLES_S32: run_format<Grey32<true>>(row, width, s, px, p, fill, mode); break;
    default: break;
    }
}

// Runs f with the source's pixel access.
template <class Fn>
void with_pixels(RotateSource* s, Fn&& f) {
    if (s->rows) {
        MemPixels px{s->rows, s->bitsPerPixel};
        f(px);
    } else {
        FetchPixels px{s, s->bitsPerPixel};
        f(px);
    }
}

template <class F>
void cubic_pixel_of(RotateSource* s, const uint8_t* fill, uint8_t* out, int32_t x0, int32_t y0, int32_t tx,
                    int32_t ty) {
    using T = typename F::T;
    T fillv[F::CH + 1] = {}, v[F::CH + 1];
    decode_fill<F>(fill, fillv);
    with_pixels(s, [&](auto& px) { cubic_samples<F>(px, s, fillv, v, x0, y0, tx, ty); });
    if constexpr (F::E == 0) packed::store16(out, (uint16_t)v[0]);
    else F::encode(v, out);
}

void interpolate_channels(int32_t channels, const int32_t* samples, int32_t* out, int32_t t, int32_t hi) {
    for (int32_t c = 0; c < channels; ++c, samples += 4)
        out[c] = cubic_1d<float, int32_t>(samples[0], samples[1], samples[2], samples[3], t, 0, hi);
}

void coefficients(int32_t channels, const int32_t* samples, float* m1, float* m2) {
    for (int32_t c = 0; c < channels; ++c, samples += 4)
        cubic_derivatives<float, int32_t>(samples[0], samples[1], samples[2], samples[3], m1 + c, m2 + c);
}

}  // namespace

int init_rotate_source(RotateSource* source, BitmapHandle* bitmap, const uint8_t* const* rows) {
    if (!source || !bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    RotateSource s{bitmap, rows, bitmap->Width, bitmap->Height, bitmap->BitsPerPixel, SAMPLES_FIELDS, 1,
                   KERNEL_SUCCESS};
    const bool grey = bitmap->Order == ORDER_GRAY, isSigned = (bitmap->Flags & BITMAP_SIGNED) != 0;
    switch (bitmap->BitsPerPixel) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: break;
    case 8: s.kind = SAMPLES_U8; break;
    case 12: s.kind = SAMPLES_12; break;
    case 16:
        if (grey) s.kind = isSigned ? SAMPLES_S16 : SAMPLES_U16;
        else s.kind = bitmap->Order == ORDER_565 ? SAMPLES_565 : SAMPLES_555;
        break;
    case 24: s.kind = SAMPLES_U8; s.channels = 3; break;
    case 32:
        if (grey) s.kind = isSigned ? SAMPLES_S32 : SAMPLES_U32;
        else s.kind = SAMPLES_U8, s.channels = 4;
        break;
    case 48: s.kind = SAMPLES_U16; s.channels = 3; break;
    case 64: s.kind = SAMPLES_U16; s.channels = 4; break;
    default: return KERNEL_ERROR_INVALID_PARAMETER;
    }
    *source = s;
    return KERNEL_SUCCESS;
}

int32_t rotate_pixel_bytes(int32_t bitsPerPixel) {
    if (bitsPerPixel < 8) return 1;
    return bitsPerPixel == 12 ? 2 : bitsPerPixel / 8;
}

void rotate_row(uint8_t* row, int32_t width, RotateSource* source, const RotationWalk* start, const uint8_t* fill,
                uint32_t flags) {
    if (!row || !source || !start || !fill || width <= 0) return;
    Mode mode = (flags & ROTATE_CUBIC) ? CUBIC : (flags & ROTATE_LINEAR) ? LINEAR : NEAREST;
    if (source->kind == SAMPLES_FIELDS) mode = NEAREST;
    with_pixels(source, [&](auto& px) { dispatch(row, width, source, px, *start, fill, mode); });
}

void get_pixel_or_fill(RotateSource* s, const uint8_t* fill, uint8_t* out, int32_t row, int32_t column) {
    const int32_t size = rotate_pixel_bytes(s->bitsPerPixel);
    if (!inside(s, column, row)) {
        memcpy(out, fill, (size_t)size);
        return;
    }
    with_pixels(s, [&](auto& px) {
        if (s->kind == SAMPLES_FIELDS) out[0] = (uint8_t)(px.field(row, column) << (8 - s->bitsPerPixel));
        else if (s->kind == SAMPLES_12) packed::store16(out, (uint16_t)px.twelve(row, column));
        else memcpy(out, px.unit(row, column, size), (size_t)size);
    });
}

void cubic_interpolate_u8(int32_t channels, const int32_t* samples, int32_t* out, int32_t t) {
    interpolate_channels(channels, samples, out, t, 255);
}
void cubic_interpolate_u16(int32_t channels, const int32_t* samples, int32_t* out, int32_t t) {
    interpolate_channels(channels, samples, out, t, 65535);
}
void cubic_coefficients_u8(int32_t channels, const int32_t* samples, float* m1, float* m2) {
    coefficients(channels, samples, m1, m2);
}
void cubic_coefficients_u16(int32_t channels, const int32_t* samples, float* m1, float* m2) {
    coefficients(channels, samples, m1, m2);
}

void cubic_pixel_8(RotateSource* s, const uint8_t* fill, uint8_t* out, int32_t x0, int32_t y0, int32_t tx,
                   int32_t ty, int32_t channels) {
    if (channels == 1) cubic_pixel_of<Bytes8<1>>(s, fill, out, x0, y0, tx, ty);
    else if (channels == 3) cubic_pixel_of<Bytes8<3>>(s, fill, out, x0, y0, tx, ty);
    else if (channels == 4) cubic_pixel_of<Bytes8<4>>(s, fill, out, x0, y0, tx, ty);
}

void cubic_pixel_16(RotateSource* s, const uint8_t* fill, uint8_t* out, int32_t x0, int32_t y0, int32_t tx,
                    int32_t ty, int32_t channels) {
    switch (s->kind) {
    case SAMPLES_555: cubic_pixel_of<Colour16<false>>(s, fill, out, x0, y0, tx, ty); break;
    case SAMPLES_565: cubic_pixel_of<Colour16<true>>(s, fill, out, x0, y0, tx, ty); break;
    case SAMPLES_S16: cubic_pixel_of<Signed16>(s, fill, out, x0, y0, tx, ty); break;
    default:
        if (channels == 1) cubic_pixel_of<Words16<1>>(s, fill, out, x0, y0, tx, ty);
        else if (channels == 3) cubic_pixel_of<Words16<3>>(s, fill, out, x0, y0, tx, ty);
        else if (channels == 4) cubic_pixel_of<Words16<4>>(s, fill, out, x0, y0, tx, ty);
        break;
    }
}

void cubic_pixel_12(RotateSource* s, const uint8_t* fill, uint8_t* out, int32_t x0, int32_t y0, int32_t tx,
                    int32_t ty) {
    cubic_pixel_of<Grey12>(s, fill, out, x0, y0, tx, ty);
}
