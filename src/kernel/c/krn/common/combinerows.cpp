// Combine row operations: raster operations on bytes, arithmetic operations on
// samples with inversions, sample unpacking and packing, grey window samples and
// the alpha blend.
#include "src/kernel/c/krn/common/combinerows.h"
#include <emmintrin.h>
#include <string.h>

namespace {

// Works on rows already in memory: sixteen bitwise operations on raw bytes, and arithmetic on
// samples. combine_rows drives the arithmetic path: it inverts the inputs, widens packed samples
// in place, runs arith_combine_row or the copy and blend, packs the result and inverts it last.
// Grey rows come in already unpacked by unpack_grey_window and are packed by the caller with
// pack_grey_window. Since widening happens in the caller's own buffers, source included, both must
// have the size combine_row_buffer_size gives.
inline uint32_t load16(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}
inline void store16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

// Raster operations, d = destination, s = source. The operations are written
// once as generic lambdas over 32-bit words and SSE2 vectors (the build targets
// SSE2), 16 bytes at a time with a byte loop for the tail.
template <typename F>
void rop_loop(uint8_t* d, const uint8_t* s, uint32_t n, F f) {
    // f takes the source first and the destination second. The lambdas apply operators directly to
    // __m128i, an extension of GCC and Clang. In the tail the bytes are widened to 32 bits, so ~
    // sets high bits that the cast drops again. Each block is loaded before it is stored, which
    // lets invert_bytes pass the same row twice.
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128((const __m128i*)(s + i));
        const __m128i b = _mm_loadu_si128((const __m128i*)(d + i));
        _mm_storeu_si128((__m128i*)(d + i), f(a, b));
    }
    for (; i < n; ++i) d[i] = (uint8_t)f((uint32_t)s[i], (uint32_t)d[i]);
}
void rop_black(uint8_t* d, const uint8_t*, uint32_t n) {
    memset(d, 0x00, n);
}
void rop_not_merge(uint8_t* d, const uint8_t* s, uint32_t n) {
    rop_loop(d, s, n, [](auto a, auto b) { return ~(a | b); });
}
void rop_mask_not_src(uint8_t* d, const uint8_t* s, uint32_t n) {
    rop_loop(d, s, n, [](auto a, auto b) { return b & ~a; });
}
void rop_not_src(uint8_t* d, const uint8_t* s, uint32_t n) {
    rop_loop(d, s, n, [](auto a, auto) { return ~a; });
}
void rop_mask_src_not(uint8_t* d, const uint8_t* s, uint32_t n) {
    rop_loop(d, s, n, [](auto a, auto b) { return a & ~b; });
}
void rop_not_dst(uint8_t* d, const uint8_t*, uint32_t n) {
    invert_bytes(d, n);
}
void rop_xor(uint8_t* d, const uint8_t* s, uint32_t n) {
    rop_loop(d, s, n, [](auto a, auto b) { return a ^ b; });
}
void rop_not_mask(uint8_t* d, const uint8_t* s, uint32_t n) {
    rop_loop(d, s, n, [](auto a, auto b) { return ~(a & b); });
}
void rop_mask(uint8_t* d, const uint8_t* s, uint32_t n) {
    rop_loop(d, s, n, [](auto a, auto b) { return a & b; });
}
void rop_not_xor(uint8_t* d, const uint8_t* s, uint32_t n) {
    rop_loop(d, s, n, [](auto a, auto b) { return ~(a ^ b); });
}
void rop_nop(uint8_t*, const uint8_t*, uint32_t) {}
void rop_merge_not_src(uint8_t* d, const uint8_t* s, uint32_t n) {
    rop_loop(d, s, n, [](auto a, auto b) { return b | ~a; });
}
void rop_copy(uint8_t* d, const uint8_t* s, uint32_t n) {
    memmove(d, s, n);
}
void rop_merge_src_not(uint8_t* d, const uint8_t* s, uint32_t n) {
    rop_loop(d, s, n, [](auto a, auto b) { return a | ~b; });
}
void rop_merge(uint8_t* d, const uint8_t* s, uint32_t n) {
    rop_loop(d, s, n, [](auto a, auto b) { return a | b; });
}
void rop_white(uint8_t* d, const uint8_t*, uint32_t n) {
    memset(d, 0xFF, n);
}

// Byte samples of the operations that SSE2 has: 16 at a time, the tail by the
// scalar form. Every byte sample is at most M <= 255, so a saturated add then
// a minimum with M is the clamped add.
template <typename V, typename F>
void byte_loop(uint8_t* d, const uint8_t* s, uint32_t n, V vec, F f) {
    // vec and f must compute the same function, or a result would depend on whether its sample
    // falls into the last n % 16 bytes.
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128((const __m128i*)(s + i));
        const __m128i b = _mm_loadu_si128((const __m128i*)(d + i));
        _mm_storeu_si128((__m128i*)(d + i), vec(a, b));
    }
    for (; i < n; ++i) d[i] = (uint8_t)f(s[i], d[i]);
}

// One arithmetic operation over n samples of type T.
template <typename T, typename F>
void arith_loop(uint8_t* d8, const uint8_t* s8, uint32_t n, F f) {
    // f gets source and destination samples as 32-bit values, and its result has to fit T because
    // the store cuts off higher bits.
    if (sizeof(T) == 1) {
        for (uint32_t i = 0; i < n; ++i) d8[i] = (uint8_t)f(s8[i], d8[i]);
    } else {
        for (uint32_t i = 0; i < n; ++i) store16(d8 + 2 * i, f(load16(s8 + 2 * i), load16(d8 + 2 * i)));
    }
}

// The byte forms of the operations SSE2 can do; false for the others.
bool arith_bytes_vector(uint32_t op, uint8_t* d, const uint8_t* s, uint32_t n, uint32_t M) {
    // low7 clears the top bit of each byte after the average's shift. SSE2 has no byte shift, and
    // the 16-bit one moves the lowest bit of the upper byte into the lower byte.
    const __m128i m = _mm_set1_epi8((char)M), low7 = _mm_set1_epi8(0x7F);
    switch (op) {
        case COMBINE_ADD:
            byte_loop(
                d, s, n, [m](__m128i a, __m128i b) { return _mm_min_epu8(_mm_adds_epu8(a, b), m); },
                [M](uint32_t a, uint32_t b) { return a + b < M ? a + b : M; });
            return true;
        case COMBINE_SUBTRACT_SOURCE:
            byte_loop(
                d, s, n, [](__m128i a, __m128i b) { return _mm_subs_epu8(b, a); },
                [](uint32_t a, uint32_t b) { return b > a ? b - a : 0u; });
            return true;
        case COMBINE_SUBTRACT_DESTINATION:
            byte_loop(
                d, s, n, [](__m128i a, __m128i b) { return _mm_subs_epu8(a, b); },
                [](uint32_t a, uint32_t b) { return a > b ? a - b : 0u; });
            return true;
        case COMBINE_AVERAGE:
            // (a + b) / 2 without the carry: (a & b) + ((a ^ b) >> 1).
            byte_loop(
                d, s, n,
                [low7](__m128i a, __m128i b) {
                    // For 7 and 4 this is 4 + (3 >> 1) = 5, the same as 11 / 2 in the scalar tail:
                    // both round down.
                    return _mm_add_epi8(_mm_and_si128(a, b),
                                        _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(a, b), 1), low7));
                },
                [](uint32_t a, uint32_t b) { return (a + b) / 2; });
            return true;
        case COMBINE_MINIMUM:
            byte_loop(
                d, s, n, [](__m128i a, __m128i b) { return _mm_min_epu8(a, b); },
                [](uint32_t a, uint32_t b) { return a < b ? a : b; });
            return true;
        case COMBINE_MAXIMUM:
            byte_loop(
                d, s, n, [](__m128i a, __m128i b) { return _mm_max_epu8(a, b); },
                [](uint32_t a, uint32_t b) { return a > b ? a : b; });
            return true;
        default:
            return false;
    }
}

// x M / y clamped at M; M when y is 0.
inline uint32_t divide_clamped(uint32_t x, uint32_t y, uint32_t M) {
    // M plays the part of 1.0. With M 255, 100 over 200 gives 127, and 200 over 100 gives 510, cut
    // to 255. The product fits 32 bits even for two samples of 65535.
    if (!y) return M;
    const uint32_t q = x * M / y;
    return q < M ? q : M;
}

template <typename T>
void arith_row(uint32_t op, uint8_t* d, const uint8_t* s, uint32_t n, uint32_t M) {
    // Byte samples take the vector form where there is one; multiply and the two divides fall
    // through to the scalar loops below.
    if (sizeof(T) == 1 && arith_bytes_vector(op, d, s, n, M)) return;
    switch (op) {
        case COMBINE_ADD:
            arith_loop<T>(d, s, n, [M](uint32_t a, uint32_t b) { return a + b < M ? a + b : M; });
            break;
        case COMBINE_SUBTRACT_SOURCE:
            arith_loop<T>(d, s, n, [](uint32_t a, uint32_t b) { return b > a ? b - a : 0u; });
            break;
        case COMBINE_SUBTRACT_DESTINATION:
            arith_loop<T>(d, s, n, [](uint32_t a, uint32_t b) { return a > b ? a - b : 0u; });
            break;
        case COMBINE_MULTIPLY:
            // M again stands for 1.0: with M 255, 128 times 255 stays 128, and 128 times 128 gives
            // 64. M must not be 0 here.
            arith_loop<T>(d, s, n, [M](uint32_t a, uint32_t b) { return a * b / M; });
            break;
        case COMBINE_DIVIDE_BY_SOURCE:
            arith_loop<T>(d, s, n, [M](uint32_t a, uint32_t b) { return divide_clamped(b, a, M); });
            break;
        case COMBINE_DIVIDE_BY_DESTINATION:
            arith_loop<T>(d, s, n, [M](uint32_t a, uint32_t b) { return divide_clamped(a, b, M); });
            break;
        case COMBINE_AVERAGE:
            arith_loop<T>(d, s, n, [](uint32_t a, uint32_t b) { return (a + b) / 2; });
            break;
        case COMBINE_MINIMUM:
            arith_loop<T>(d, s, n, [](uint32_t a, uint32_t b) { return a < b ? a : b; });
            break;
        case COMBINE_MAXIMUM:
            arith_loop<T>(d, s, n, [](uint32_t a, uint32_t b) { return a > b ? a : b; });
            break;
        default:
            break;
    }
}

// x -> M - x over n 16-bit samples.
void reflect_samples16(uint8_t* row, uint32_t n, uint32_t M) {
    // Samples must not exceed M, or the difference wraps around. Masked window samples and clamped
    // results meet this.
    for (uint32_t i = 0; i < n; ++i) store16(row + 2 * i, M - load16(row + 2 * i));
}

inline uint32_t window_sample(uint32_t value, uint32_t mask, int32_t shift) {
    // Negative shifts count as 0, and shifts of 32 or more give 0, because C++ leaves such shifts
    // of a 32-bit value undefined.
    if (shift < 0) shift = 0;
    return shift >= 32 ? 0 : (value >> shift) & mask;
}
inline uint32_t window_store(uint32_t sample, uint32_t mask, int32_t shift) {
    // The reverse of window_sample, with the bits outside the window left at zero. With mask 0xFF
    // and shift 4, the value 0xABC reads as sample 0xAB and is stored as 0xAB0.
    if (shift < 0) shift = 0;
    return shift >= 32 ? 0 : (sample & mask) << shift;
}

}  // namespace

// The index is a truth table: bit 2s + d of the operation number is the result for source bit s
// and destination bit d. Copy is 12, binary 1100, set exactly where s is 1; xor is 6, binary 0110.
// The order is that of the GDI binary raster operations, counted from 0, so entries must not be
// moved.
const RopRowFunction rop_row[16] = {
    rop_black, rop_not_merge,     rop_mask_not_src, rop_not_src, rop_mask_src_not, rop_not_dst,
    rop_xor,   rop_not_mask,      rop_mask,         rop_not_xor, rop_nop,          rop_merge_not_src,
    rop_copy,  rop_merge_src_not, rop_merge,        rop_white,
};

uint32_t perspective_combine_word() {
    return COMBINE_PERSPECTIVE_COPY;
}

void apply_rop_row(uint8_t* destination, const uint8_t* source, uint32_t count, uint32_t operation) {
    // Operation numbers from 16 up leave the row unchanged.
    if (operation < 16) rop_row[operation](destination, source, count);
}

void invert_bytes(uint8_t* row, uint32_t count) {
    rop_loop(row, row, count, [](auto a, auto) { return ~a; });
}

uint32_t unpack_packed_samples(uint8_t* row, uint32_t bytes, int32_t bits) {
    if (bits < 2 || bits > 7) return 0;
    const uint32_t k = (uint32_t)bits, mask = (1u << k) - 1;
    // Bits that do not fill a whole value are left out: 3 bytes at 5 bits hold 4 values, with 4
    // bits over. The row needs room for one byte per value.
    const uint32_t values = (uint32_t)((uint64_t)bytes * 8 / k);
    // Backwards: value i comes from bytes at or below i, so the expansion never
    // overwrites a value it has not read yet.
    for (uint32_t i = values; i-- > 0;) {
        const uint64_t bit = (uint64_t)i * k;
        const uint32_t at = (uint32_t)(bit >> 3), offset = (uint32_t)(bit & 7);
        uint32_t v;
        // A value either lies within one byte or straddles two. At 3 bits, value 2 starts at bit
        // 6, so it takes the last two bits of byte 0 and the first bit of byte 1, through a shift
        // of 16 - 6 - 3 = 7.
        if (offset + k <= 8)
            v = (uint32_t)row[at] >> (8 - offset - k);
        else
            v = ((uint32_t)row[at] << 8 | row[at + 1]) >> (16 - offset - k);
        row[i] = (uint8_t)(v & mask);
    }
    return values;
}

void pack_packed_samples(uint8_t* row, uint32_t values, int32_t bits) {
    if (bits < 2 || bits > 7) return;
    const uint32_t k = (uint32_t)bits, mask = (1u << k) - 1;
    // Goes forwards, the opposite of unpacking: value i lands in bytes no higher than i, so values
    // still to be packed are not overwritten. Bits behind the last value keep what the expansion
    // left there, which is why combine_rows restores them itself.
    for (uint32_t i = 0; i < values; ++i) {
        const uint32_t v = row[i] & mask;
        const uint64_t bit = (uint64_t)i * k;
        const uint32_t at = (uint32_t)(bit >> 3), offset = (uint32_t)(bit & 7);
        if (offset + k <= 8) {
            const uint32_t shift = 8 - offset - k;
            row[at] = (uint8_t)((row[at] & ~(mask << shift)) | v << shift);
        } else {
            const uint32_t shift = 16 - offset - k;
            uint32_t w = (uint32_t)row[at] << 8 | row[at + 1];
            w = (w & ~(mask << shift)) | v << shift;
            row[at] = (uint8_t)(w >> 8);
            row[at + 1] = (uint8_t)w;
        }
    }
}

void unpack_rgb555_samples(uint8_t* row, uint32_t pixels) {
    // Backwards, since two bytes grow to three and a forward pass would overwrite pixels not yet
    // read. 0x7C1F becomes 31, 0, 31. Bit 15 has no sample and is lost.
    for (uint32_t i = pixels; i-- > 0;) {
        const uint32_t w = load16(row + 2 * i);
        row[3 * i] = (uint8_t)((w >> 10) & 31);
        row[3 * i + 1] = (uint8_t)((w >> 5) & 31);
        row[3 * i + 2] = (uint8_t)(w & 31);
    }
}

void pack_rgb555_samples(uint8_t* row, uint32_t pixels) {
    for (uint32_t i = 0; i < pixels; ++i) {
        // Bit 15 of the packed word is 0. Each pixel shrinks from three bytes to two, so the
        // forward pass stays behind its reads.
        const uint32_t w =
            (uint32_t)(row[3 * i] & 31) << 10 | (uint32_t)(row[3 * i + 1] & 31) << 5 | (row[3 * i + 2] & 31);
        store16(row + 2 * i, w);
    }
}

void unpack_grey_window(uint8_t* row, uint32_t pixels, int parity, int32_t bitsPerPixel, uint32_t mask, int32_t shift) {
    if (bitsPerPixel == 12) {
        // With odd parity the row begins in the byte shared by two pixels, and the first pixel is
        // that byte's high nibble plus the next byte. For i = 0, v is 1 and at is 3 / 2 - 1 = 0;
        // for i = 1, v is 2 and at is 2, a pixel that starts on a byte boundary.
        const uint32_t odd = parity ? 1 : 0;
        // Backwards: sample i takes bytes 2i and 2i + 1, and every packed pixel at
        // or below i is read from bytes no higher than those.
        for (uint32_t i = pixels; i-- > 0;) {
            const uint32_t v = i + odd;
            const uint32_t at = 3 * v / 2 - odd;
            const uint32_t value = (v & 1) ? (uint32_t)(row[at] >> 4) | (uint32_t)row[at + 1] << 4
                                           : (uint32_t)row[at] | (uint32_t)(row[at + 1] & 0x0F) << 8;
            store16(row + 2 * i, window_sample(value, mask, shift));
        }
    } else if (bitsPerPixel == 16) {
        // A window of all 16 bits makes stored values and samples the same, so the pass is
        // skipped.
        if (shift == 0 && mask == 0xFFFF) return;
        for (uint32_t i = 0; i < pixels; ++i) store16(row + 2 * i, window_sample(load16(row + 2 * i), mask, shift));
    }
}

void pack_grey_window(uint8_t* row, uint32_t samples, int32_t bitsPerPixel, uint32_t mask, int32_t shift) {
    if (bitsPerPixel == 12) {
        // Always starts at an even pixel, unlike the unpacking. Samples 0xABC and 0x123 become the
        // bytes BC 3A 12. After an odd number of samples, the high nibble of the last byte is left
        // over from the unpacked data and is no pixel of this row.
        for (uint32_t i = 0; i < samples; ++i) {
            const uint32_t v = window_store(load16(row + 2 * i), mask, shift) & 0xFFF;
            const uint32_t at = 3 * i / 2;
            if (!(i & 1)) {
                row[at] = (uint8_t)v;
                row[at + 1] = (uint8_t)((row[at + 1] & 0xF0) | v >> 8);
            } else {
                row[at] = (uint8_t)((row[at] & 0x0F) | (v & 0x0F) << 4);
                row[at + 1] = (uint8_t)(v >> 4);
            }
        }
    } else if (bitsPerPixel == 16) {
        if (shift == 0 && mask == 0xFFFF) return;
        for (uint32_t i = 0; i < samples; ++i) store16(row + 2 * i, window_store(load16(row + 2 * i), mask, shift));
    }
}

int combine_grey_window(const BitmapHandle* bitmap, uint32_t* mask, int32_t* shift) {
    if (!bitmap || !mask || !shift) return KERNEL_ERROR_INVALID_PARAMETER;
    int32_t count = 0;
    get_bit_range_mask(bitmap->BitsPerPixel, bitmap->BitsPerPixel, bitmap->LowBit, bitmap->HighBit, &count, mask,
                       shift);
    // Samples are kept in 16 bits, so a wider window would not fit, and an empty one would give a
    // maximum of 0.
    if (count < 1 || count > 16) return KERNEL_ERROR_INVALID_PARAMETER;
    return KERNEL_SUCCESS;
}

void blend_or_copy_samples(uint8_t* d, const uint8_t* s, uint32_t count, int wide, int alpha) {
    // Without alpha this is a plain copy that allows overlap. With it, count is still in samples,
    // four to a pixel, and the destination's own alpha samples are not written.
    if (!alpha) {
        memmove(d, s, (size_t)count * (wide ? 2 : 1));
        return;
    }
    const uint32_t pixels = count / 4;
    if (!wide) {
        for (uint32_t p = 0; p < pixels; ++p, d += 4, s += 4) {
            const uint32_t sa = s[3], da = d[3];
            // Source over destination with colours not premultiplied. The weights are scaled by
            // 255 to avoid a division: source alpha 128 over destination alpha 255 gives ws 32640
            // and wd 32385, so 200 over 100 becomes 150. When both alphas are 0 there is no weight
            // to divide by, and the colour becomes 0.
            const uint32_t ws = 255 * sa, wd = (255 - sa) * da, w = ws + wd;
            for (int c = 0; c < 3; ++c) d[c] = w ? (uint8_t)((s[c] * ws + d[c] * wd) / w) : 0;
        }
    } else {
        for (uint32_t p = 0; p < pixels; ++p, d += 8, s += 8) {
            const uint32_t sa = load16(s + 6), da = load16(d + 6);
            // oa is the combined alpha and k the share of the destination that shows through.
            // Rounding down keeps sa + k at or below oa, so a result cannot exceed 65535 and the
            // sum of products fits 32 bits. With source alpha 65535, k is 0 and the source colour
            // passes unchanged.
            const uint32_t oa = da + sa - da * sa / 65535;
            const uint32_t k = (65535 - sa) * da / 65535;
            for (int c = 0; c < 3; ++c)
                store16(d + 2 * c, oa ? (load16(s + 2 * c) * sa + load16(d + 2 * c) * k) / oa : 0);
        }
    }
}

void arith_combine_row(uint32_t operation, uint8_t* destination, const uint8_t* source, uint32_t count, int wide,
                       uint32_t maximum) {
    // Samples must not exceed maximum, and maximum must be at least 1 because multiplication
    // divides by it.
    if (wide)
        arith_row<uint16_t>(operation, destination, source, count, maximum);
    else
        arith_row<uint8_t>(operation, destination, source, count, maximum);
}

int combine_rows(uint8_t* destination, uint8_t* source, uint32_t count, uint32_t word, int32_t bitsPerPixel, int grey16,
                 uint32_t maximum, int alpha) {
    const uint32_t op = word & COMBINE_OPERATION_MASK;
    // An operation outside this range leaves just the inversions, and then a null source is
    // accepted unless it is to be inverted. count means samples for grey rows and bytes for the
    // others.
    const bool operates = op >= COMBINE_ADD && op <= COMBINE_COPY;
    if (!destination || (!source && (operates || (word & COMBINE_INVERT_SOURCE))))
        return KERNEL_ERROR_INVALID_PARAMETER;

    if (grey16) {
        // Window samples: 16 bits each, M the window maximum.
        if (maximum < 1 || maximum > 0xFFFF) return KERNEL_ERROR_INVALID_PARAMETER;
        // A grey window can be narrower than 16 bits, so inversion reflects within the maximum:
        // with 0xFF, sample 0x10 becomes 0xEF. Flipping all 16 bits would leave the window.
        if (word & COMBINE_INVERT_SOURCE) reflect_samples16(source, count, maximum);
        if (word & COMBINE_INVERT_DESTINATION) reflect_samples16(destination, count, maximum);
        if (op == COMBINE_COPY)
            blend_or_copy_samples(destination, source, count, 1, 0);
        else if (operates)
            arith_row<uint16_t>(op, destination, source, count, maximum);
        if (word & COMBINE_INVERT_RESULT) reflect_samples16(destination, count, maximum);
        return KERNEL_SUCCESS;
    }

    // Samples by depth: their number, size and largest value.
    uint32_t samples, M;
    bool wide = false, packed = false, rgb555 = false;
    switch (bitsPerPixel) {
        case 1:
        case 8:
        case 12:
        case 24:
        case 32:
            samples = count;
            M = 255;
            break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            packed = true;
            // count is in bytes, so this is the number of whole samples that start from bit 0: 4
            // bytes at 3 bits give 10.
            samples = (uint32_t)((uint64_t)count * 8 / (uint32_t)bitsPerPixel);
            M = (1u << bitsPerPixel) - 1;
            break;
        case 16:
            rgb555 = true;
            samples = count / 2 * 3;
            M = 31;
            break;
        case 48:
        case 64:
            wide = true;
            samples = count / 2;
            M = 65535;
            break;
        default:
            return KERNEL_ERROR_INVALID_PARAMETER;
    }
    const bool blend = alpha && (bitsPerPixel == 32 || bitsPerPixel == 64);

    // Flipping the packed bytes equals M - v for samples that use their full bit width, so it can
    // be done before unpacking.
    if (word & COMBINE_INVERT_SOURCE) invert_bytes(source, count);
    if (word & COMBINE_INVERT_DESTINATION) invert_bytes(destination, count);

    // The bits behind the last whole sample belong to the next pixel: the
    // expansion overwrites them, so the destination's last byte is kept aside.
    const uint64_t usedBits = packed   ? (uint64_t)samples * (uint32_t)bitsPerPixel
                              : rgb555 ? (uint64_t)(count / 2) * 16
                                       : 0;
    // Four bytes at 3 bits hold 10 samples in 30 bits, which leaves 2 tail bits. A 16-bit row with
    // an odd byte count leaves 8. The byte is saved after the destination's inversion and before
    // the expansion, so it holds the inverted bits when that inversion was asked for.
    const uint32_t tailBits = (packed || rgb555) && count ? (uint32_t)((uint64_t)count * 8 - usedBits) : 0;
    const uint8_t tailByte = tailBits ? destination[count - 1] : 0;

    if (operates && packed) {
        unpack_packed_samples(source, count, bitsPerPixel);
        unpack_packed_samples(destination, count, bitsPerPixel);
    } else if (operates && rgb555) {
        unpack_rgb555_samples(source, count / 2);
        unpack_rgb555_samples(destination, count / 2);
    }

    // Copy goes through the same unpacking as the arithmetic, and the blend applies to whole
    // pixels of 32 or 64 bits.
    if (op == COMBINE_COPY)
        blend_or_copy_samples(destination, source, samples, wide, blend);
    else if (operates)
        arith_combine_row(op, destination, source, samples, wide, M);

    if (operates && packed)
        pack_packed_samples(destination, samples, bitsPerPixel);
    else if (operates && rgb555)
        pack_rgb555_samples(destination, count / 2);
    if (tailBits && operates) {
        // Only the low tailBits of the last byte come from the saved copy: 2 tail bits give keep
        // 0x03, and 8 or more take the whole byte.
        const uint8_t keep = (uint8_t)(tailBits >= 8 ? 0xFF : (1u << tailBits) - 1);
        destination[count - 1] = (uint8_t)((destination[count - 1] & ~keep) | (tailByte & keep));
    }

    if (word & COMBINE_INVERT_RESULT) invert_bytes(destination, count);
    return KERNEL_SUCCESS;
}

uint32_t combine_row_buffer_size(uint32_t segmentBytes, uint32_t pixels, int32_t bitsPerPixel, int grey) {
    // The extra byte is for a source that lies across one more byte than the destination: eight
    // 1-bit pixels from column 4 span 2 bytes, while at destination column 0 they span 1.
    uint64_t need = (uint64_t)segmentBytes + 1;
    uint64_t unpacked = 0;
    if (grey)
        unpacked = (uint64_t)pixels * 2;
    else if (bitsPerPixel >= 2 && bitsPerPixel <= 7)
        unpacked = (uint64_t)segmentBytes * 8 / (uint32_t)bitsPerPixel;
    else if (bitsPerPixel == 16)
        unpacked = (uint64_t)(segmentBytes / 2) * 3;
    if (unpacked > need) need = unpacked;
    // Returns 0 when the size does not fit 32 bits; the caller must take that as a failure, not as
    // an empty row.
    return need <= 0xFFFFFFFFull ? (uint32_t)need : 0;
}
