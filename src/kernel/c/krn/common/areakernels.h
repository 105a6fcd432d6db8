// Area-averaging row kernels: the reduction work of the fixed-point filter
// stages. Each destination pixel is the average of the source pixels it
// covers, each weighted by the part of it under the destination pixel.
//
// Numeric contract:
// - Fixed point with F fraction bits (F = 12: 4096 = 1.0, or F = 10): ONE = 2^F
//   is a fully covered pixel. The width of a destination pixel is the rounded
//   step ((srcLen x ONE) + dstLen / 2) / dstLen; the first destination pixel
//   uses the exact ratio (intStep, acc0, remStep) handed in, the others advance
//   by the rounded step. Steps and edge weights are computed in 64 bits, so any
//   32-bit length works.
// - Results are the weighted sum divided by the total weight, truncated (signed
//   samples toward zero), then saturated to the sample range; nothing is added
//   for rounding.
// - The accumulated rounding of the step can move the right edge to srcLen
//   before the last destination pixel; the pixels after that repeat the last
//   source sample: no read goes past sample srcLen - 1 from the source address.
// - Alpha weighting (u8 and u16, 4 channels, alpha non-zero): the first three
//   samples of a pixel with alpha a and coverage w are weighted by
//   ((a + 1) x w) >> 8 (u8) or (a + 1) x w (u16); the alpha by coverage alone.
//   A u8 colour whose weights sum to 0 is 0.
// - channels 3 and 4 are worked per channel; any other value as one channel.
// - The F = 10 build ignores acc0 (taken as 0).
//
// Each area kernel exists with 32-bit sums (the default) and with 64-bit sums;
// both give the same results. The 32-bit form falls back to the 64-bit one
// when the worst case of a call does not fit (area_sums_fit_32), so the choice
// is only one of speed. A whole-number ratio goes to the box kernel, which
// widens its sums by itself.
//
// Preconditions kept by the kernels (a call outside them writes nothing):
// non-null rows, 1 <= dstLen <= srcLen, count >= 0, 0 <= acc0 < dstLen,
// 0 <= remStep < dstLen, intStep >= 1. The source holds srcLen samples per
// channel from its address; the destination holds count pixels.
#pragma once
#include <emmintrin.h>
#include <stdint.h>

// floor((a + b) / 2) in every byte, the shifted sum of two 8-bit samples:
// (a & b) + ((a ^ b) >> 1).
inline __m128i floor_average_u8(__m128i a, __m128i b) {
    const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(a, b), 1), _mm_set1_epi8(0x7F));
    return _mm_add_epi8(_mm_and_si128(a, b), half);
}

// floor((s x 2^shift + a) / t) for a < 2^62 and 0 < t < 2^61, also where
// s x 2^shift does not fit in 64 bits: the rest of s / t is divided on bit by bit.
inline uint64_t scaled_quotient(uint64_t s, int shift, uint64_t a, uint64_t t) {
    if ((s >> (62 - shift)) == 0) return ((s << shift) + a) / t;
    uint64_t q = s / t, r = s % t, low = 0;
    for (int i = 0; i < shift; ++i) {
        r <<= 1;
        low <<= 1;
        if (r >= t) {
            r -= t;
            low |= 1;
        }
    }
    return (q << shift) + low + (r + a) / t;
}

enum AreaSums { AREA_SUMS_32 = 32, AREA_SUMS_64 = 64 };

// Whether the 32-bit sums of an area kernel hold the worst case of a reduction
// with whole ratio part quotient, for samples of type T (uint8_t, uint16_t,
// int16_t) and F fraction bits: (q + 2) x 2^F <= 16777215 (u8), <= 65535 (u16),
// (q + 1) x 2^F <= 65535 (i16).
template <class T>
bool area_sums_fit_32(int fractionBits, int64_t quotient);

template <int F, int Sums = AREA_SUMS_32>
void area_row_u8(int32_t intStep, int32_t acc0, int32_t remStep, const uint8_t* source, uint8_t* destination,
                 int32_t count, int32_t srcLen, int32_t dstLen, int32_t channels, int32_t alpha);
template <int F, int Sums = AREA_SUMS_32>
void area_row_u16(int32_t intStep, int32_t acc0, int32_t remStep, const uint16_t* source, uint16_t* destination,
                  int32_t count, int32_t srcLen, int32_t dstLen, int32_t channels, int32_t alpha);
template <int F, int Sums = AREA_SUMS_32>
void area_row_i16(int32_t intStep, int32_t acc0, int32_t remStep, const int16_t* source, int16_t* destination,
                  int32_t count, int32_t srcLen, int32_t dstLen, int32_t channels);

// Single 32-bit samples, 64-bit sums: the first destination pixel starts at the
// source address with full weight and its right edge at the rounded step
// (intStep, acc0 and remStep are not used); quotients above 4294967295 saturate.
template <int F>
void area_row_u32(const uint32_t* source, uint32_t* destination, int32_t count, int32_t srcLen, int32_t dstLen);

// Whole-number ratio n = srcLen / dstLen: each destination pixel averages the
// next n source pixels (u8 with alpha: colour = sum of sample x (a + 1) over the
// sum of (a + 1), alpha = sum of a / n). Independent of F. Destination pixels
// beyond srcLen / n repeat the last source pixel.
void box_row_u8(const uint8_t* source, uint8_t* destination, int32_t count, int32_t srcLen, int32_t dstLen,
                int32_t channels, int32_t alpha);
void box_row_u16(const uint16_t* source, uint16_t* destination, int32_t count, int32_t srcLen, int32_t dstLen,
                 int32_t channels, int32_t alpha);
void box_row_i16(const int16_t* source, int16_t* destination, int32_t count, int32_t srcLen, int32_t dstLen,
                 int32_t channels);
void box_row_u32(const uint32_t* source, uint32_t* destination, int32_t count, int32_t srcLen, int32_t dstLen);

// Step k of a linear ramp of `span` steps between two rows of 8-bit samples:
// out[i] = a[i] + floor(k x (b[i] - a[i]) / span) for n samples, 0 <= k < span,
// the value the enlargements reach by adding the whole and fractional
// increments k times. Formed as ((span - k) x a + k x b) / span; 16 samples at
// a time where lerp_u8_vector_exact(span), the rest one by one. out may be a
// itself.
void lerp_u8(const uint8_t* a, const uint8_t* b, uint8_t* out, uint32_t n, uint32_t k, uint32_t span);
// Whether lerp_u8 divides by span 16 samples at a time: a span of 1 or 2, or
// one of 3 .. 257 whose 16-bit reciprocal m = ceil(2^L / span) (L the largest
// with m < 2^16) is exact for every numerator up to 255 x span, which holds when
// 255 x span x (m x span - 2^L) < 2^L (every span up to 185 passes).
bool lerp_u8_vector_exact(uint32_t span);
