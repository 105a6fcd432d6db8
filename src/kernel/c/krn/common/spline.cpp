// Cubic-spline row kernels. The sample types differ only in how samples become
// floats, how second differences are formed and how results are clamped; one
// template per kernel carries the arithmetic.
#include "src/kernel/c/krn/common/spline.h"
#include <emmintrin.h>
#include <string.h>
#include <limits>
#include <type_traits>

namespace {

// The range results are clamped to.
template <class T>
constexpr int64_t lowest = std::numeric_limits<T>::min();
template <class T>
constexpr int64_t highest = std::numeric_limits<T>::max();

// A sample as a float: exact for 8 and 16 bits, through double for u32.
template <class T>
inline float to_float(T v) {
    if constexpr (std::is_same_v<T, uint32_t>) return (float)(double)v;
    return (float)v;
}

// 6 x the second difference around s[i] as a float.
template <class T>
inline float six_second_difference(T before, T at, T after) {
    if constexpr (std::is_same_v<T, uint32_t>) {
        int64_t d = ((int64_t)after + (int64_t)before) - 2 * (int64_t)at;
        return (float)(double)(6 * d);
    } else {
        int32_t d = (int32_t)after - 2 * (int32_t)at + (int32_t)before;
        return (float)(6 * d);
    }
}

template <class T>
void second_derivatives(const T* s, int32_t n, float* y2, float* u, int32_t channels) {
    if (!s || !y2 || !u || n < 1 || channels < 1) return;
    const int32_t ch = channels;
    for (int32_t k = 0; k < ch; ++k) y2[k] = u[k] = 0;
    if (n == 1) return;
    if (n == 2) {
        for (int32_t k = 0; k < ch; ++k) y2[ch + k] = 0;
        return;
    }
    for (int32_t i = 1; i <= n - 2; ++i) {
        const int32_t at = i * ch;
        for (int32_t k = 0; k < ch; ++k) {
            const int32_t j = at + k;
            float d6 = six_second_difference<T>(s[j - ch], s[j], s[j + ch]);
            if (d6 == 0) {
                y2[j] = 0;
                u[j] = 0;
            } else {
                float p = -1.0f / (y2[j - ch] + 4.0f);
                y2[j] = p;
                u[j] = (u[j - ch] - d6) * p;
            }
        }
    }
    for (int32_t k = 0; k < ch; ++k) {
        y2[(n - 1) * ch + k] = 0;
        y2[(n - 2) * ch + k] = u[(n - 2) * ch + k];
    }
    for (int32_t i = n - 3; i >= 1; --i)
        for (int32_t k = 0; k < ch; ++k) {
            const int32_t j = i * ch + k;
            y2[j] = y2[j] * y2[j + ch] + u[j];
        }
}

// Four 8- or 16-bit samples as 32-bit integers (no byte past them is read).
template <class T>
inline __m128i load4(const T* p) {
    const __m128i zero = _mm_setzero_si128();
    if constexpr (std::is_same_v<T, uint8_t>) {
        uint32_t w;
        memcpy(&w, p, 4);
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128((int)w), zero), zero);
    } else {
        __m128i v = _mm_loadl_epi64((const __m128i*)p);
        if constexpr (std::is_same_v<T, int16_t>) return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        return _mm_unpacklo_epi16(v, zero);
    }
}

// Four spline values rounded and clamped as round_sample does: in double,
// + 0.49999, clamped (a NaN to the low end: MAXPD gives its second operand),
// truncated.
template <class T>
inline void store4(T* p, __m128 v) {
    const __m128d half = _mm_set1_pd(0.49999), lo = _mm_set1_pd((double)lowest<T>),
                  hi = _mm_set1_pd((double)highest<T>);
    __m128d a = _mm_add_pd(_mm_cvtps_pd(v), half), b = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), half);
    a = _mm_min_pd(_mm_max_pd(a, lo), hi);
    b = _mm_min_pd(_mm_max_pd(b, lo), hi);
    __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
    if constexpr (std::is_same_v<T, uint8_t>) {
        __m128i w = _mm_packs_epi32(q, q);
        int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
        memcpy(p, &bytes, 4);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        // No unsigned 32-to-16 pack in SSE2: move to the signed range and back.
        __m128i w = _mm_packs_epi32(_mm_sub_epi32(q, _mm_set1_epi32(32768)), q);
        _mm_storel_epi64((__m128i*)p, _mm_xor_si128(w, _mm_set1_epi16((short)0x8000)));
    } else {
        _mm_storel_epi64((__m128i*)p, _mm_packs_epi32(q, q));
    }
}

template <class T>
void row_coefficients(int32_t count, const T* a, const T* b, const T* c, const T* d, float* y2b, float* y2c) {
    if (!a || !b || !c || !d || !y2b || !y2c) return;
    int32_t j = 0;
    if constexpr (sizeof(T) <= 2) {
        // Four positions at a time, the same integer and float steps.
        const __m128 threeHalves = _mm_set1_ps(1.5f), k = _mm_set1_ps(0.266667f), quarter = _mm_set1_ps(0.25f);
        for (; j + 4 <= count; j += 4) {
            __m128i va = load4(a + j), vb = load4(b + j), vc = load4(c + j), vd = load4(d + j);
            __m128i d1 = _mm_sub_epi32(_mm_add_epi32(va, vc), _mm_add_epi32(vb, vb));
            __m128i d2 = _mm_sub_epi32(_mm_add_epi32(vb, vd), _mm_add_epi32(vc, vc));
            __m128i six = _mm_add_epi32(_mm_slli_epi32(d2, 2), _mm_slli_epi32(d2, 1));
            __m128 yb = _mm_mul_ps(_mm_cvtepi32_ps(d1), threeHalves);
            __m128 yc = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(six), yb), k);
            _mm_storeu_ps(y2b + j, _mm_sub_ps(yb, _mm_mul_ps(yc, quarter)));
            _mm_storeu_ps(y2c + j, yc);
        }
    }
    for (; j < count; ++j) {
        float d1, six_d2;
        if constexpr (std::is_same_v<T, uint32_t>) {
            // Two's complement arithmetic in 32 bits, as the samples are stored.
            d1 = (float)(int32_t)(a[j] - 2u * b[j] + c[j]);
            six_d2 = (float)(int32_t)(6u * (b[j] - 2u * c[j] + d[j]));
        } else {
            d1 = (float)((int32_t)a[j] - 2 * (int32_t)b[j] + (int32_t)c[j]);
            six_d2 = (float)(6 * ((int32_t)b[j] - 2 * (int32_t)c[j] + (int32_t)d[j]));
        }
        float yb = d1 * 1.5f;
        float yc = (six_d2 - yb) * 0.266667f;
        y2b[j] = yb - yc * 0.25f;
        y2c[j] = yc;
    }
}

// (double)v + 0.49999, clamped to lo .. hi + 1 (exclusive) before the
// truncation toward zero, which gives the value that clamping afterwards would
// and keeps the conversion in range; a NaN gives lo.
template <class I>
inline I round_clamped(float v, int64_t lo, int64_t hi) {
    double r = (double)v + 0.49999;
    if (!(r < (double)hi + 1)) return (I)(r != r ? lo : hi);
    if (!(r > (double)lo - 1)) return (I)lo;
    return (I)r;
}

template <class T>
inline T round_sample(float v) {
    // 32-bit conversions where the range allows: they are single instructions.
    using I = std::conditional_t<std::is_same_v<T, uint32_t>, int64_t, int32_t>;
    return (T)round_clamped<I>(v, lowest<T>, highest<T>);
}

template <class T>
void interpolate_row(int32_t count, T* out, float t, const T* b, const T* c, const float* y2b, const float* y2c) {
    if (!out || !b || count <= 0) return;
    if (!(t > 0)) {
        memmove(out, b, (size_t)count * sizeof(T));
        return;
    }
    if (!c || !y2b || !y2c) return;
    const float s = 1.0f - t;
    const float ca = (t * t * t - t) / 6.0f;
    const float cb = (s * s * s - s) / 6.0f;
    int32_t j = 0;
    if constexpr (sizeof(T) <= 2) {
        const __m128 vt = _mm_set1_ps(t), vs = _mm_set1_ps(s), vca = _mm_set1_ps(ca), vcb = _mm_set1_ps(cb);
        for (; j + 4 <= count; j += 4) {
            __m128 v = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(load4(c + j)), vt), _mm_mul_ps(_mm_cvtepi32_ps(load4(b + j)), vs));
            v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(y2b + j), vcb));
            v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(y2c + j), vca));
            store4(out + j, v);
        }
    }
    for (; j < count; ++j) {
        float v = to_float(c[j]) * t + to_float(b[j]) * s;
        v += y2b[j] * cb;
        v += y2c[j] * ca;
        out[j] = round_sample<T>(v);
    }
}

}  // namespace

int64_t spline_round(float v, int64_t lo, int64_t hi) { return round_clamped<int64_t>(v, lo, hi); }

#define VORN_SPLINE_MEMBERS(SUFFIX, T)                                                                           \
    void spline_second_derivatives_##SUFFIX(const T* samples, int32_t n, float* y2, float* scratch,             \
                                            int32_t channels) {                                                 \
        second_derivatives<T>(samples, n, y2, scratch, channels);                                              \
    }                                                                                                          \
    void spline_row_coefficients_##SUFFIX(int32_t count, const T* a, const T* b, const T* c, const T* d,        \
                                          float* y2b, float* y2c) {                                             \
        row_coefficients<T>(count, a, b, c, d, y2b, y2c);                                                      \
    }                                                                                                          \
    void spline_interpolate_row_##SUFFIX(int32_t count, T* out, float t, const T* b, const T* c,                \
                                         const float* y2b, const float* y2c) {                                  \
        interpolate_row<T>(count, out, t, b, c, y2b, y2c);                                                     \
    }
VORN_SPLINE_MEMBERS(u8, uint8_t)
VORN_SPLINE_MEMBERS(u16, uint16_t)
VORN_SPLINE_MEMBERS(i16, int16_t)
VORN_SPLINE_MEMBERS(u32, uint32_t)
#undef VORN_SPLINE_MEMBERS
