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

// The grey of four gathered pixels, in 32-bit lanes. w02 holds the weights of
// channels 0 and 2 in alternate 16-bit lanes.
inline __m128i gray4(__m128i x, __m128i w02) {
    const __m128i c02 = _mm_and_si128(x, _mm_set1_epi32(0x00FF00FF));
    const __m128i c1 = _mm_srli_epi16(x, 8);  // channel 1 in the low half, the stray byte in the high half
    const __m128i s = _mm_add_epi32(_mm_madd_epi16(c02, w02), _mm_madd_epi16(c1, _mm_set1_epi32(5)));
    return _mm_srli_epi32(_mm_add_epi32(s, _mm_set1_epi32(4)), 3);
}

// 16-bit colour of four gathered pixels in 32-bit lanes: the channel that goes
// to the high field (red for orders 1 and 7, blue for order 0) is channel 0
// when c0High; six-bit green for 5-6-5.
template <bool c0High, bool six>
inline __m128i pack4(__m128i x) {
    const __m128i green = six ? _mm_and_si128(_mm_srli_epi32(x, 5), _mm_set1_epi32(0x07E0))
                              : _mm_and_si128(_mm_srli_epi32(x, 6), _mm_set1_epi32(0x03E0));
    __m128i high, low;
    if (c0High) {
        high = six ? _mm_slli_epi32(_mm_and_si128(x, _mm_set1_epi32(0xF8)), 8)
                   : _mm_slli_epi32(_mm_and_si128(x, _mm_set1_epi32(0xF8)), 7);
        low = _mm_and_si128(_mm_srli_epi32(x, 19), _mm_set1_epi32(0x1F));
    } else {
        high = six ? _mm_and_si128(_mm_srli_epi32(x, 8), _mm_set1_epi32(0xF800))
                   : _mm_and_si128(_mm_srli_epi32(x, 9), _mm_set1_epi32(0x7C00));
        low = _mm_and_si128(_mm_srli_epi32(x, 3), _mm_set1_epi32(0x1F));
    }
    return _mm_or_si128(_mm_or_si128(high, low), green);
}

// Eight 16-bit values out of two registers of 32-bit lanes holding 0..65535.
inline __m128i pack_u16(__m128i a, __m128i b) {
    const __m128i bias = _mm_set1_epi32(0x8000);
    return _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)), _mm_set1_epi16(-0x8000));
}

template <bool c0High, bool six>
void pack_row(uint8_t* row, uint32_t n, bool redFirst, int32_t order) {
    uint32_t j = 0;
    // A block reads 52 bytes from 3j: stop while the source row still holds them.
    for (; j + 18 <= n; j += 16) {
        const uint8_t* p = row + 3 * (size_t)j;
        const __m128i a = pack4<c0High, six>(gather4(p));
        const __m128i b = pack4<c0High, six>(gather4(p + 12));
        const __m128i c = pack4<c0High, six>(gather4(p + 24));
        const __m128i d = pack4<c0High, six>(gather4(p + 36));
        _mm_storeu_si128((__m128i*)(row + 2 * (size_t)j), pack_u16(a, b));
        _mm_storeu_si128((__m128i*)(row + 2 * (size_t)j + 16), pack_u16(c, d));
    }
    for (; j < n; ++j) {
        const uint8_t* p = row + 3 * (size_t)j;
        const uint32_t red = redFirst ? p[0] : p[2], green = p[1], blue = redFirst ? p[2] : p[0];
        rowpix::store16(row + 2 * (size_t)j, rowconv::pack16(red, green, blue, order));
    }
}

}  // namespace

void rgb24_to_gray8(uint8_t* row, uint32_t n, bool redFirst) {
    const __m128i w02 = redFirst ? _mm_set1_epi32(0x00010002) : _mm_set1_epi32(0x00020001);
    uint32_t j = 0;
    for (; j + 18 <= n; j += 16) {
        const uint8_t* p = row + 3 * (size_t)j;
        const __m128i a = gray4(gather4(p), w02), b = gray4(gather4(p + 12), w02);
        const __m128i c = gray4(gather4(p + 24), w02), d = gray4(gather4(p + 36), w02);
        _mm_storeu_si128((__m128i*)(row + j), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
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
