// Channel normalisers: table, bit-window, value-window and float rescaling of
// grey samples, and the widening of 8-bit grey.
#include "src/kernel/c/krn/common/normalize.h"
#include <emmintrin.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/rowconvert_pixels.h"

namespace {


// Every conversion here is a loop over samples that cuts a value out, scales it and hands it to
// store, which writes it at the output width. The grey members share normalize_run and differ in
// their scaling functions; the value-window members share scale_window and the float members
// scale_float. Window does the bit cutting for all integer inputs, and get_gray_bit_window derives
// a mask and shift of the form it takes from a bitmap handle.
uint32_t gray_of_entry16(const uint16_t* lut16, uint32_t x) {
    const uint16_t* e = lut16 + 4 * (size_t)x;
    return ((uint32_t)e[0] + 5u * e[1] + 2u * e[2] + 4) >> 3;
}
// The weights 1, 5 and 2 add up to 8, so the shift by 3 divides by their sum and the 4 rounds to
// nearest. Blue 10, green 20, red 30 give (10 + 100 + 60 + 4) >> 3 = 21, and three components of
// 255 give 255 again.
uint32_t gray_of_entry(const RGBQUAD* lut, uint32_t x) {
    const RGBQUAD& e = lut[x];
    return ((uint32_t)e.rgbBlue + 5u * e.rgbGreen + 2u * e.rgbRed + 4) >> 3;
}

// A window shifted out of the sample (or by a negative amount) keeps no bits.
struct Window {
    uint32_t mask;
    uint32_t shift;
    // Casting to unsigned turns a negative shift into a large number, so one comparison catches
    // both bad cases. The shift is then stored as 0 because shifting a 32-bit value by 32 or more
    // is undefined in C++.
    Window(uint32_t m, int32_t s) : mask((uint32_t)s < 32 ? m : 0), shift((uint32_t)s < 32 ? (uint32_t)s : 0) {}
    // Shifts first, then masks: with mask 0xFF and shift 4, sample 0xABC gives 0xAB.
    uint32_t operator()(uint32_t s) const { return (s >> shift) & mask; }
};

// x scaled from 0..mask to 0..top, truncated; 0 for an empty window.
uint32_t rescale(uint32_t x, uint32_t top, uint32_t mask) { return mask ? x * top / mask : 0; }
// The product needs 64 bits here. With mask 255, x = 128 gives 0x80808080, the same as repeating
// the byte four times.
uint32_t rescale32(uint32_t x, uint32_t mask) { return mask ? (uint32_t)((uint64_t)x * 0xFFFFFFFFu / mask) : 0; }

enum Out { OUT_8, OUT_12, OUT_16, OUT_32 };

// j counts samples, not bytes. The 8- and 16-bit cases keep just the low bits of v, so 256 stored
// as OUT_8 becomes 0; scaling code must bring v into range itself where wrapping is not wanted.
void store(void* dst, int32_t j, uint32_t v, Out out) {
    switch (out) {
    case OUT_8: ((uint8_t*)dst)[j] = (uint8_t)v; break;
    case OUT_12: packed::put12((uint8_t*)dst, j, v); break;
    case OUT_16: ((uint16_t*)dst)[j] = (uint16_t)v; break;
    case OUT_32: ((uint32_t*)dst)[j] = v; break;
    }
}

// The table members: in12 selects packed 12-bit input, else u16. The path is
// chosen once per call; `plain` rescales the windowed value without a table.
template <bool in12, typename Plain>
void normalize_run(int32_t count, const RGBQUAD* lut, const uint16_t* lut16, const void* src, void* dst, Window w,
                   Out out, uint32_t (*from16)(uint32_t), uint32_t (*from8)(uint32_t), Plain plain) {
    // The windowed sample is used directly as the table index, so a table must have an entry for
    // each value the window can yield, up to mask + 1 of them.
    auto sample = [&](int32_t j) -> uint32_t {
        return in12 ? packed::get12((const uint8_t*)src, j) : ((const uint16_t*)src)[j];
    };
    if (lut16) {
        for (int32_t j = 0; j < count; ++j) store(dst, j, from16(gray_of_entry16(lut16, w(sample(j)))), out);
    } else if (lut) {
        for (int32_t j = 0; j < count; ++j) store(dst, j, from8(gray_of_entry(lut, w(sample(j)))), out);
    } else {
        for (int32_t j = 0; j < count; ++j) store(dst, j, plain(w(sample(j))), out);
    }
}

uint32_t g16_to_8(uint32_t g) { return g >> 8; }
uint32_t g16_to_12(uint32_t g) { return g >> 4; }
uint32_t g16_to_16(uint32_t g) { return g; }
// Multiplying by 65537 repeats the 16 bits in both halves: 0x1234 becomes 0x12341234, and 65535
// reaches the full 0xFFFFFFFF.
uint32_t g16_to_32(uint32_t g) { return g * 65537u; }
uint32_t g8_to_8(uint32_t g) { return g; }
// 255 maps to 4095 exactly; 128 gives 524160 / 255, truncated to 2055.
uint32_t g8_to_12(uint32_t g) { return g * 4095 / 255; }
uint32_t g8_to_16(uint32_t g) { return g * 257; }
uint32_t g8_to_32(uint32_t g) { return g * 0x01010101u; }

// The value window: MulDiv while the window is below 2^31 and its top has bit
// 31 clear, an unsigned 64-bit scaling otherwise (a signed range spanning 2^31
// or more would otherwise make MulDiv divide by a negative number).
void scale_window(int32_t count, const uint32_t* src, void* dst, Window w, int64_t low, int64_t high, uint32_t top,
                  Out out) {
    // Negative ends wrap to 32 bits and the subtractions below wrap back. For low = -100 and high
    // = 100 the range is 200, and sample 0 is 100 above low, giving 100 x 255 / 200 = 127.5,
    // rounded to 128 for 8-bit output.
    const uint32_t lo = (uint32_t)low, hi = (uint32_t)high;
    // Leaving here keeps the divisor below from being zero. The test sees the low 32 bits only, so
    // ends that differ by a multiple of 2^32 count as equal.
    if (lo == hi) {
        for (int32_t j = 0; j < count; ++j) store(dst, j, top, out);
        return;
    }
    const uint32_t range = hi - lo;
    if (!(hi & 0x80000000u) && range < 0x80000000u) {
        for (int32_t j = 0; j < count; ++j)
            store(dst, j, (uint32_t)kernel_mul_div((int32_t)(w(src[j]) - lo), (int32_t)top, (int32_t)range), out);
    } else {
        // This path truncates where the other rounds: over 0..0xFFFFFFFF, sample 0x80000000 gives
        // 127 in 8 bits, not 128.
        for (int32_t j = 0; j < count; ++j)
            store(dst, j, (uint32_t)((uint64_t)(w(src[j]) - lo) * top / range), out);
    }
}

// Truncation toward zero with the processor's answer (the integer-indefinite
// value) for what does not fit.
uint32_t truncate32(double v) { return (uint32_t)_mm_cvttsd_si32(_mm_set_sd(v)); }
uint64_t truncate64(double v) {
    // Written as a negated range test so that NaN fails it too; casting NaN or an out-of-range
    // double to an integer is undefined in C++. The upper bound is exclusive because 2^63 itself
    // does not fit.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0x8000000000000000ull;
    return (uint64_t)(int64_t)v;
}

void scale_float(int32_t count, const float* src, void* dst, float low, float high, float scale, uint32_t top,
                 uint32_t fill, bool wide, Out out) {
    const float range = high - low;
    if (range <= 0.0f) {
        for (int32_t j = 0; j < count; ++j) store(dst, j, fill, out);
        return;
    }
    for (int32_t j = 0; j < count; ++j) {
        const float d = src[j] - low;
        uint32_t v = top;
        // Negated so that a NaN difference goes through the arithmetic to the truncation instead
        // of taking the top value. Samples below low also go through, with a negative quotient.
        if (!(d >= range)) {
            const float q = d * scale / range;
            // The half is added in double because a float near 2^32 has steps of 256 and would
            // lose it. For 8-bit output over 0..1, sample 0.5 gives 127.5 + 0.5 = 128.
            const double t = (double)q + 0.5;
            v = wide ? (uint32_t)truncate64(t) : truncate32(t);
        }
        store(dst, j, v, out);
    }
}

}  // namespace

// Works on magnitudes and puts the sign back last, which makes halves round away from zero: -5 x 1
// / 2 becomes (5 + 1) / 2 = 3, then -3. A result of -1 can be a real quotient as well as the
// failure answer. A quotient of -2^31 also gives -1, since the magnitude limit is 0x7FFFFFFF.
int32_t kernel_mul_div(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    const int64_t p = (int64_t)a * b;
    const bool negative = (p < 0) != (c < 0);
    const uint64_t up = p < 0 ? (uint64_t)-p : (uint64_t)p;
    const uint64_t uc = c < 0 ? (uint64_t)-(int64_t)c : (uint64_t)c;
    const uint64_t q = (up + uc / 2) / uc;
    if (q > 0x7FFFFFFFu) return -1;
    return negative ? -(int32_t)q : (int32_t)q;
}

// Without a table, windows narrower than 8 bits are stretched, so 7 under mask 15 gives 7 x 255 /
// 15 = 119. From mask 255 up, the low byte is stored as it is.
void normalize_gray12_to_8(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                           uint32_t mask, int32_t shift) {
    normalize_run<true>(count, pLUT, pLUT16, src, dst, Window(mask, shift), OUT_8, g16_to_8, g8_to_8,
                        [mask](uint32_t x) { return mask < 255 ? rescale(x, 255, mask) : x & 0xFF; });
}
// Always rescales without a table; mask 4095 leaves x unchanged, and mask 255 takes 128 to 2055.
void normalize_gray12_to_12(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                            uint32_t mask, int32_t shift) {
    normalize_run<true>(count, pLUT, pLUT16, src, dst, Window(mask, shift), OUT_12, g16_to_12, g8_to_12,
                        [mask](uint32_t x) { return rescale(x, 4095, mask); });
}
void normalize_gray12_to_16(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                            uint32_t mask, int32_t shift) {
    normalize_run<true>(count, pLUT, pLUT16, src, dst, Window(mask, shift), OUT_16, g16_to_16, g8_to_16,
                        [mask](uint32_t x) { return rescale(x, 65535, mask); });
}
void normalize_gray12_to_32(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                            uint32_t mask, int32_t shift) {
    normalize_run<true>(count, pLUT, pLUT16, src, dst, Window(mask, shift), OUT_32, g16_to_32, g8_to_32,
                        [mask](uint32_t x) { return rescale32(x, mask); });
}
void normalize_gray16_to_8(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                           uint32_t mask, int32_t shift) {
    normalize_run<false>(count, pLUT, pLUT16, src, dst, Window(mask, shift), OUT_8, g16_to_8, g8_to_8,
                         [mask](uint32_t x) { return mask < 255 ? rescale(x, 255, mask) : x & 0xFF; });
}
// Only masks below 4095 are stretched. With mask 0xFFF and shift 4, sample 0xABCD is stored as
// 0xABC.
void normalize_gray16_to_12(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                            uint32_t mask, int32_t shift) {
    normalize_run<false>(count, pLUT, pLUT16, src, dst, Window(mask, shift), OUT_12, g16_to_12, g8_to_12,
                         [mask](uint32_t x) { return mask < 4095 ? rescale(x, 4095, mask) : x & 0xFFF; });
}
// The 32-bit product in rescale is enough even here: 65535 x 65535 = 4294836225 still fits.
void normalize_gray16_to_16(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                            uint32_t mask, int32_t shift) {
    normalize_run<false>(count, pLUT, pLUT16, src, dst, Window(mask, shift), OUT_16, g16_to_16, g8_to_16,
                         [mask](uint32_t x) { return rescale(x, 65535, mask); });
}
void normalize_gray16_to_32(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                            uint32_t mask, int32_t shift) {
    normalize_run<false>(count, pLUT, pLUT16, src, dst, Window(mask, shift), OUT_32, g16_to_32, g8_to_32,
                         [mask](uint32_t x) { return rescale32(x, mask); });
}

// Divides by w.mask, not the mask argument, so a shift outside 0..31 leaves an empty window and
// gives 0.
void scale_masked_samples_32(int32_t count, const uint32_t* src, uint32_t* dst, uint32_t mask, int32_t shift) {
    const Window w(mask, shift);
    for (int32_t j = 0; j < count; ++j) dst[j] = rescale32(w(src[j]), w.mask);
}

void scale_window_samples_8(int32_t count, const uint32_t* src, void* dst, uint32_t mask, int32_t shift, int64_t low,
                            int64_t high) {
    scale_window(count, src, dst, Window(mask, shift), low, high, 255, OUT_8);
}
void scale_window_samples_12(int32_t count, const uint32_t* src, void* dst, uint32_t mask, int32_t shift, int64_t low,
                             int64_t high) {
    scale_window(count, src, dst, Window(mask, shift), low, high, 4095, OUT_12);
}
void scale_window_samples_16(int32_t count, const uint32_t* src, void* dst, uint32_t mask, int32_t shift, int64_t low,
                             int64_t high) {
    scale_window(count, src, dst, Window(mask, shift), low, high, 65535, OUT_16);
}

void scale_float_samples_8(int32_t count, const float* src, void* dst, float low, float high) {
    scale_float(count, src, dst, low, high, 255.0f, 255, 0x80, false, OUT_8);
}
// The 64-bit truncation makes a difference only for samples so far below low that the scaled value
// leaves the signed 32-bit range; their low 12 bits are then still taken from the real quotient.
void scale_float_samples_12(int32_t count, const float* src, void* dst, float low, float high) {
    scale_float(count, src, dst, low, high, 4095.0f, 4095, 0x800, true, OUT_12);
}
void scale_float_samples_16(int32_t count, const float* src, void* dst, float low, float high) {
    scale_float(count, src, dst, low, high, 65535.0f, 65535, 0x8080, false, OUT_16);
}
// The scale is 2^32 because a float cannot hold 0xFFFFFFFF. Halfway through the window gives
// 0x80000000, which needs the 64-bit truncation as it exceeds a signed 32-bit integer.
void scale_float_samples_32(int32_t count, const float* src, void* dst, float low, float high) {
    scale_float(count, src, dst, low, high, 4294967296.0f, 0xFFFFFFFEu, 0x80808080u, true, OUT_32);
}

// 4095 / 255 is 16 + 1/17, so the sum equals the truncated scaling: 255 gives 4080 + 15 = 4095 and
// 128 gives 2048 + 7 = 2055, as g8_to_12 does.
void widen_gray8_to_12(const uint8_t* src, void* dst, int32_t count) {
    // Backward: the packed output is wider than the bytes it comes from.
    for (int32_t j = count - 1; j >= 0; --j) packed::put12((uint8_t*)dst, j, 16u * src[j] + src[j] / 17u);
}
// Going backward allows src and dst to start at the same address: sample j is written at bytes 2j
// and 2j + 1, and the samples still to be read lie below j.
void widen_gray8_to_16(const uint8_t* src, uint16_t* dst, int32_t count) {
    for (int32_t j = count - 1; j >= 0; --j) dst[j] = (uint16_t)(src[j] * 257u);
}
void widen_gray8_to_32(const uint8_t* src, uint32_t* dst, int32_t count) {
    for (int32_t j = count - 1; j >= 0; --j) dst[j] = src[j] * 0x01010101u;
}

// With LowBit 4, HighBit 15 and 8 bits wanted, n drops from 12 to 8, giving mask 255 and shift 8.
// Asking for 16 bits of a 0..11 window keeps n at 12, with mask 4095 and shift 0.
int get_gray_bit_window(BitmapHandle* bitmap, int32_t wanted, uint32_t* mask, int32_t* shift) {
    if (!bitmap || !mask || !shift) return KERNEL_ERROR_INVALID_PARAMETER;
    int32_t low = bitmap->LowBit < 0 ? 0 : bitmap->LowBit;
    int32_t high = bitmap->HighBit < 0 ? bitmap->BitsPerPixel - 1 : bitmap->HighBit;
    // A window of no bits would give a mask of 0, which the scalings divide by.
    if (low > high || high > 31 || wanted < 1) return KERNEL_ERROR_INVALID_PARAMETER;
    // The resolved bits go into the handle only after the checks, so a rejected call leaves it
    // unchanged.
    bitmap->LowBit = low;
    bitmap->HighBit = high;
    int32_t n = high - low + 1;
    // n can be 32 for a full window; the mask is then set directly because 1u << 32 is undefined.
    if (wanted < n) n = wanted;
    *mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    *shift = high - n + 1;
    return KERNEL_SUCCESS;
}
