// Cubic-spline row kernels. The sample types differ only in how samples become
// floats, how second differences are formed and how results are clamped; one
// template per kernel carries the arithmetic.
#include "src/kernel/c/krn/common/spline.h"
#include <emmintrin.h>
#include <string.h>
#include <limits>
#include <type_traits>

namespace {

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

// The pivots of the forward elimination: the pivot after k steps since the
// last restart (or the row's start) is -1 / (pivot k - 1 + 4) from 0, which
// reaches its float fixed point at step 7. The table holds the same values the
// division gives, so the elimination needs no division.
struct Pivots {
    float p[8];
    constexpr Pivots() : p() {
        float v = 0.0f;
        for (int k = 1; k < 8; ++k) p[k] = v = -1.0f / (v + 4.0f);
    }
};
constexpr Pivots kPivots;
static_assert(-1.0f / (kPivots.p[7] + 4.0f) == kPivots.p[7], "the pivots stay at their fixed point");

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
    // Steps since the last restart per channel; rows of more than 4 channels
    // (which no caller has) divide as the recurrence says.
    int32_t steps[4] = {0, 0, 0, 0};
    for (int32_t i = 1; i <= n - 2; ++i) {
        const int32_t at = i * ch;
        for (int32_t k = 0; k < ch; ++k) {
            const int32_t j = at + k;
            float d6 = six_second_difference<T>(s[j - ch], s[j], s[j + ch]);
            if (d6 == 0) {
                y2[j] = 0;
                u[j] = 0;
                if (k < 4) steps[k] = 0;
            } else {
                float p;
                if (k < 4 && ch <= 4) p = kPivots.p[steps[k] < 7 ? ++steps[k] : 7];
                else p = -1.0f / (y2[j - ch] + 4.0f);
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
            // Second differences of 32-bit samples need 64 bits (through double, as above).
            d1 = (float)(double)(((int64_t)a[j] + c[j]) - 2 * (int64_t)b[j]);
            six_d2 = (float)(double)(6 * (((int64_t)b[j] + d[j]) - 2 * (int64_t)c[j]));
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
            spline_store4(out + j, v);
        }
    }
    for (; j < count; ++j) {
        float v = spline_sample_float(c[j]) * t + spline_sample_float(b[j]) * s;
        v += y2b[j] * cb;
        v += y2c[j] * ca;
        out[j] = spline_round_sample<T>(v);
    }
}

}  // namespace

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
