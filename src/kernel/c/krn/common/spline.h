// Cubic-spline row kernels of the interpolating resamplers, once per sample
// type (u8, u16, i16, u32).
//
// Numeric contract:
// - All spline arithmetic is single precision, in the order written below;
//   second differences are integers (32-bit, sign-extended i16; 64-bit without
//   loss in the u32 kernels) converted to float (u32 differences through
//   double).
// - Results: the float value converted to double plus 0.49999, truncated toward
//   zero, clamped to the sample type's range.
// - Rows hold pixels of `channels` interleaved samples; every channel is its
//   own spline. No kernel allocates, keeps state or reports errors; callers keep
//   n >= 1, count >= 0 and arrays of the sizes given.
#pragma once
#include <emmintrin.h>
#include <stdint.h>
#include <string.h>
#include <limits>
#include <type_traits>

// Second derivatives of the natural cubic spline through the n unit-spaced
// pixels of a row (zero at both ends), by the tridiagonal recurrence
// y2[i-1] + 4 y2[i] + y2[i+1] = 6 (s[i+1] - 2 s[i] + s[i-1]). Where a second
// difference is 0 the elimination restarts (y2 = 0 there), so a locally straight
// stretch decouples the spline on either side. secondDerivatives and scratch
// hold n x channels floats; scratch has no meaning afterwards.
void spline_second_derivatives_u8(const uint8_t* samples, int32_t n, float* secondDerivatives, float* scratch,
                                  int32_t channels);
void spline_second_derivatives_u16(const uint16_t* samples, int32_t n, float* secondDerivatives, float* scratch,
                                   int32_t channels);
void spline_second_derivatives_i16(const int16_t* samples, int32_t n, float* secondDerivatives, float* scratch,
                                   int32_t channels);
void spline_second_derivatives_u32(const uint32_t* samples, int32_t n, float* secondDerivatives, float* scratch,
                                   int32_t channels);

// For each of count sample positions of four consecutive rows A, B, C, D: the
// second derivatives at B and C of the natural spline through the four values,
// from d1 = A - 2B + C and d2 = B - 2C + D:
//   y2B = d1 x 1.5; y2C = (6 d2 - y2B) x 0.266667f; y2B = y2B - y2C x 0.25.
void spline_row_coefficients_u8(int32_t count, const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                const uint8_t* d, float* y2b, float* y2c);
void spline_row_coefficients_u16(int32_t count, const uint16_t* a, const uint16_t* b, const uint16_t* c,
                                 const uint16_t* d, float* y2b, float* y2c);
void spline_row_coefficients_i16(int32_t count, const int16_t* a, const int16_t* b, const int16_t* c,
                                 const int16_t* d, float* y2b, float* y2c);
void spline_row_coefficients_u32(int32_t count, const uint32_t* a, const uint32_t* b, const uint32_t* c,
                                 const uint32_t* d, float* y2b, float* y2c);

// The spline between rows B and C at fraction t: for t <= 0 (or not a number)
// row B is copied; otherwise with s = 1 - t, ca = (t t t - t) / 6 and
// cb = (s s s - s) / 6: v = C t + B s, v += y2B cb, v += y2C ca, rounded and
// clamped as above. t of 1 or more extrapolates (clamped).
void spline_interpolate_row_u8(int32_t count, uint8_t* out, float t, const uint8_t* b, const uint8_t* c,
                               const float* y2b, const float* y2c);
void spline_interpolate_row_u16(int32_t count, uint16_t* out, float t, const uint16_t* b, const uint16_t* c,
                                const float* y2b, const float* y2c);
void spline_interpolate_row_i16(int32_t count, int16_t* out, float t, const int16_t* b, const int16_t* c,
                                const float* y2b, const float* y2c);
void spline_interpolate_row_u32(int32_t count, uint32_t* out, float t, const uint32_t* b, const uint32_t* c,
                                const float* y2b, const float* y2c);

// A sample as a float: exact for 8 and 16 bits, through double for u32.
template <class T>
inline float spline_sample_float(T v) {
    if constexpr (std::is_same_v<T, uint32_t>) return (float)(double)v;
    return (float)v;
}

// The rounding of every spline result: (double)v + 0.49999 truncated toward
// zero, clamped to lo..hi (clamped to lo .. hi + 1, exclusive, before the
// truncation, which gives the same value and keeps the conversion in range; a
// NaN gives lo).
template <class I>
inline I spline_round_clamped(float v, int64_t lo, int64_t hi) {
    double r = (double)v + 0.49999;
    if (!(r < (double)hi + 1)) return (I)(r != r ? lo : hi);
    if (!(r > (double)lo - 1)) return (I)lo;
    return (I)r;
}
inline int64_t spline_round(float v, int64_t lo, int64_t hi) { return spline_round_clamped<int64_t>(v, lo, hi); }
// The same for a sample type (8- and 16-bit types convert through 32 bits,
// which are single instructions).
template <class T>
inline T spline_round_sample(float v) {
    using I = std::conditional_t<std::is_same_v<T, uint32_t>, int64_t, int32_t>;
    return (T)spline_round_clamped<I>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

// Four spline values rounded as spline_round_sample rounds (in double: +
// 0.49999, clamped, a NaN to the low end as MAXPD gives its second operand,
// truncated) and stored as four samples (8- and 16-bit types).
template <class T>
inline void spline_store4(T* p, __m128 v) {
    const __m128d half = _mm_set1_pd(0.49999), lo = _mm_set1_pd((double)std::numeric_limits<T>::min()),
                  hi = _mm_set1_pd((double)std::numeric_limits<T>::max());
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
