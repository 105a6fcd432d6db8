// SSE2 kernels of the hot 24-bit conversions. Four source pixels are gathered
// into the four 32-bit lanes of a register (channel 0 in bits 0-7, channel 1 in
// 8-15, channel 2 in 16-23, a stray byte in 24-31) and worked there; the rest of
// a row that does not fill a block goes through the same per-pixel formulas.
#include "src/kernel/c/krn/common/rowconvert_simd.h"
#include <emmintrin.h>
#include "src/kernel/c/krn/common/rowconvert_internal.h"

namespace rowsimd {

namespace {

// Pixels 0-3 of three bytes each from p; reads 16 bytes.
inline __m128i gather4(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128((const __m128i*)p);
    const __m128i a = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
    const __m128i b = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
    return _mm_unpacklo_epi64(a, b);
}

// Sixteen pixels of three bytes (48 bytes at p) split into one register per
// channel. Interleaving the first and second halves of the 48 bytes sends byte
// i to position 2i mod 47; four such rounds send 3k + c to 16c + k (16 x 3 = 48,
// one more than 47), that is channel c of pixel k to byte k of register c.
inline void split16(const uint8_t* p, __m128i* c0, __m128i* c1, __m128i* c2) {
    __m128i a = _mm_loadu_si128((const __m128i*)p);
    __m128i b = _mm_loadu_si128((const __m128i*)(p + 16));
    __m128i c = _mm_loadu_si128((const __m128i*)(p + 32));
    for (int round = 0; round < 4; ++round) {
        const __m128i x = _mm_unpacklo_epi8(a, _mm_srli_si128(b, 8));
        const __m128i y = _mm_unpackhi_epi8(a, _mm_slli_si128(c, 8));
        const __m128i z = _mm_unpacklo_epi8(b, _mm_srli_si128(c, 8));
        a = x, b = y, c = z;
    }
    *c0 = a, *c1 = b, *c2 = c;
}

template <bool c0High, bool six>
void pack_row(uint8_t* row, uint32_t n, bool redFirst, int32_t order) {
    uint32_t j = 0;
    const __m128i m1F = _mm_set1_epi8(0x1F), mE0 = _mm_set1_epi8((char)0xE0);
    for (; j + 16 <= n; j += 16) {
        __m128i c0, c1, c2;
        split16(row + 3 * (size_t)j, &c0, &c1, &c2);
        const __m128i high = c0High ? c0 : c2, low = c0High ? c2 : c0;
        // The two bytes of each result: low byte green's low bits and the low
        // field, high byte the high field and green's top bits.
        __m128i lo, hi;
        if (six) {
            lo = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(c1, 3), mE0), _mm_and_si128(_mm_srli_epi16(low, 3), m1F));
            hi = _mm_or_si128(_mm_and_si128(high, _mm_set1_epi8((char)0xF8)),
                              _mm_and_si128(_mm_srli_epi16(c1, 5), _mm_set1_epi8(0x07)));
        } else {
            lo = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(c1, 2), mE0), _mm_and_si128(_mm_srli_epi16(low, 3), m1F));
            hi = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(high, 1), _mm_set1_epi8(0x7C)),
                              _mm_and_si128(_mm_srli_epi16(c1, 6), _mm_set1_epi8(0x03)));
        }
        _mm_storeu_si128((__m128i*)(row + 2 * (size_t)j), _mm_unpacklo_epi8(lo, hi));
        _mm_storeu_si128((__m128i*)(row + 2 * (size_t)j + 16), _mm_unpackhi_epi8(lo, hi));
    }
    for (; j < n; ++j) {
        const uint8_t* p = row + 3 * (size_t)j;
        const uint32_t red = redFirst ? p[0] : p[2], green = p[1], blue = redFirst ? p[2] : p[0];
        rowpix::store16(row + 2 * (size_t)j, rowconv::pack16(red, green, blue, order));
    }
}

}  // namespace

void rgb24_to_gray8(uint8_t* row, uint32_t n, bool redFirst) {
    const __m128i zero = _mm_setzero_si128(), four = _mm_set1_epi16(4);
    // blue + 5 green + 2 red + 4 on eight 16-bit lanes.
    auto gray8 = [&](__m128i blue, __m128i green, __m128i red) {
        const __m128i g5 = _mm_add_epi16(_mm_slli_epi16(green, 2), green);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(blue, g5), _mm_add_epi16(_mm_add_epi16(red, red), four)), 3);
    };
    uint32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        __m128i c0, c1, c2;
        split16(row + 3 * (size_t)j, &c0, &c1, &c2);
        const __m128i blue = redFirst ? c2 : c0, red = redFirst ? c0 : c2;
        const __m128i lo = gray8(_mm_unpacklo_epi8(blue, zero), _mm_unpacklo_epi8(c1, zero), _mm_unpacklo_epi8(red, zero));
        const __m128i hi = gray8(_mm_unpackhi_epi8(blue, zero), _mm_unpackhi_epi8(c1, zero), _mm_unpackhi_epi8(red, zero));
        _mm_storeu_si128((__m128i*)(row + j), _mm_packus_epi16(lo, hi));
    }
    for (; j < n; ++j) {
        const uint8_t* p = row + 3 * (size_t)j;
        row[j] = (uint8_t)(redFirst ? rowpix::gray_level(p[0], p[1], p[2]) : rowpix::gray_level(p[2], p[1], p[0]));
    }
}

void rgb24_to_16(uint8_t* row, uint32_t n, bool redFirst, int32_t order) {
    const bool c0High = order == 0 ? !redFirst : redFirst;
    const bool six = order == 7;
    if (c0High)
        six ? pack_row<true, true>(row, n, redFirst, order) : pack_row<true, false>(row, n, redFirst, order);
    else
        six ? pack_row<false, true>(row, n, redFirst, order) : pack_row<false, false>(row, n, redFirst, order);
}

void rgb24_to_32(uint8_t* row, uint32_t n, bool swap) {
    // The pixels that do not fill a block of four come last in the row: convert
    // them first, from the end.
    uint32_t j = n;
    const uint32_t blocks = n & ~3u;
    while (j > blocks) {
        --j;
        const uint8_t* p = row + 3 * (size_t)j;
        uint8_t* q = row + 4 * (size_t)j;
        const uint8_t c0 = p[0], c1 = p[1], c2 = p[2];
        q[0] = swap ? c2 : c0;
        q[1] = c1;
        q[2] = swap ? c0 : c2;
        q[3] = 255;
    }
    const __m128i alpha = _mm_set1_epi32((int)0xFF000000);
    // Block j reads bytes 3j..3j+15 and writes 4j..4j+15, after every block above
    // it: what it overwrites has been read. Its last source bytes lie inside the
    // destination row when the row has at least four pixels.
    while (j >= 4) {
        j -= 4;
        __m128i x = gather4(row + 3 * (size_t)j);
        if (swap) {
            x = _mm_or_si128(_mm_or_si128(_mm_and_si128(x, _mm_set1_epi32(0x0000FF00)),
                                          _mm_and_si128(_mm_slli_epi32(x, 16), _mm_set1_epi32(0x00FF0000))),
                             _mm_and_si128(_mm_srli_epi32(x, 16), _mm_set1_epi32(0x000000FF)));
        }
        _mm_storeu_si128((__m128i*)(row + 4 * (size_t)j), _mm_or_si128(x, alpha));
    }
}

void swap24(uint8_t* row, uint32_t n) {
    // Byte p of a block takes byte p + 2 when p mod 3 is 0, byte p - 2 when it
    // is 2, and stays when it is 1; 16 pixels are three registers.
    alignas(16) static const uint8_t keep[3][16] = {
        {0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0},
        {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF},
        {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0},
    };
    alignas(16) static const uint8_t from_ahead[3][16] = {
        {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF},
        {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0},
        {0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0},
    };
    alignas(16) static const uint8_t from_behind[3][16] = {
        {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0},
        {0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0},
        {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF},
    };
    const __m128i k0 = _mm_load_si128((const __m128i*)keep[0]), k1 = _mm_load_si128((const __m128i*)keep[1]),
                  k2 = _mm_load_si128((const __m128i*)keep[2]);
    const __m128i a0 = _mm_load_si128((const __m128i*)from_ahead[0]),
                  a1 = _mm_load_si128((const __m128i*)from_ahead[1]),
                  a2 = _mm_load_si128((const __m128i*)from_ahead[2]);
    const __m128i b0 = _mm_load_si128((const __m128i*)from_behind[0]),
                  b1 = _mm_load_si128((const __m128i*)from_behind[1]),
                  b2 = _mm_load_si128((const __m128i*)from_behind[2]);
    uint32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        __m128i* p = (__m128i*)(row + 3 * (size_t)j);
        const __m128i x = _mm_loadu_si128(p), y = _mm_loadu_si128(p + 1), z = _mm_loadu_si128(p + 2);
        const __m128i xa = _mm_or_si128(_mm_srli_si128(x, 2), _mm_slli_si128(y, 14));
        const __m128i ya = _mm_or_si128(_mm_srli_si128(y, 2), _mm_slli_si128(z, 14));
        const __m128i za = _mm_srli_si128(z, 2);
        const __m128i xb = _mm_slli_si128(x, 2);
        const __m128i yb = _mm_or_si128(_mm_slli_si128(y, 2), _mm_srli_si128(x, 14));
        const __m128i zb = _mm_or_si128(_mm_slli_si128(z, 2), _mm_srli_si128(y, 14));
        _mm_storeu_si128(p, _mm_or_si128(_mm_or_si128(_mm_and_si128(x, k0), _mm_and_si128(xa, a0)),
                                         _mm_and_si128(xb, b0)));
        _mm_storeu_si128(p + 1, _mm_or_si128(_mm_or_si128(_mm_and_si128(y, k1), _mm_and_si128(ya, a1)),
                                             _mm_and_si128(yb, b1)));
        _mm_storeu_si128(p + 2, _mm_or_si128(_mm_or_si128(_mm_and_si128(z, k2), _mm_and_si128(za, a2)),
                                             _mm_and_si128(zb, b2)));
    }
    for (; j < n; ++j) {
        uint8_t* p = row + 3 * (size_t)j;
        const uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

}  // namespace rowsimd
