// Channel normalisers: runs of grey samples of one width turned into grey
// samples of another. A sample's value is cut out with a bit window,
// x = (s >> shift) & mask, then looked up in a grey bitmap's colour table and
// weighted to grey, or rescaled from the window's width, or from a value window
// low..high, to the output range (255, 4095, 65535 or 0xFFFFFFFF).
//
// Numeric contract:
// - Integer members truncate; products marked 64-bit are formed in 64 bits.
// - Table entries weigh to grey as (blue + 5 green + 2 red + 4) >> 3; the 16-bit
//   table (four u16: blue, green, red, reserved) is used first when given, then
//   the RGBQUAD table, then the rescaling without a table.
// - Value windows use the low 32 bits of low and high. Equal ends give every
//   sample the output maximum. When the range high - low is below 2^31 and bit 31
//   of high is clear, MulDiv(x - low, max, range) rounds to nearest, halves away
//   from zero (and answers -1 where the quotient does not fit 32 bits); otherwise
//   (x - low) x max / range is taken unsigned with a 64-bit product, truncated.
//   Samples outside the window are not clamped: the quotient's low bits are stored.
// - Float windows compute in single precision (d = s - low, d x scale / range),
//   widen to double, add 0.5 and truncate toward zero (to 32 bits for 8- and
//   16-bit output, to 64 bits for 12- and 32-bit output; values that do not fit
//   take the processor's integer-indefinite value); the low bits are stored. A
//   range of 0 or below gives the fill value, d >= range the top value.
// - A mask of 0 (a window of no bits) gives samples of 0.
//
// Layouts: 8-bit samples are bytes, 16-bit little-endian u16, 32-bit u32, float
// IEEE single; packed 12-bit samples go two to three bytes (sample j is the low
// 12 bits (even j) or the high 12 bits (odd j) of the u16 at byte j + j / 2), and
// writing one changes only its own 12 bits. Samples go from the first forward, so
// source and destination may be the same buffer when the output is no wider; the
// widening members go from the last backward and may work in place too.
#pragma once
#include <windows.h>
#include <stdint.h>

struct BitmapHandle;

void normalize_gray12_to_8(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                           uint32_t mask, int32_t shift);
void normalize_gray12_to_12(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                            uint32_t mask, int32_t shift);
void normalize_gray12_to_16(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                            uint32_t mask, int32_t shift);
void normalize_gray12_to_32(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                            uint32_t mask, int32_t shift);
void normalize_gray16_to_8(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                           uint32_t mask, int32_t shift);
void normalize_gray16_to_12(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                            uint32_t mask, int32_t shift);
void normalize_gray16_to_16(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                            uint32_t mask, int32_t shift);
void normalize_gray16_to_32(int32_t count, const RGBQUAD* pLUT, const uint16_t* pLUT16, const void* src, void* dst,
                            uint32_t mask, int32_t shift);

// x x 0xFFFFFFFF / mask; a full mask leaves x unchanged.
void scale_masked_samples_32(int32_t count, const uint32_t* src, uint32_t* dst, uint32_t mask, int32_t shift);

void scale_window_samples_8(int32_t count, const uint32_t* src, void* dst, uint32_t mask, int32_t shift, int64_t low,
                            int64_t high);
void scale_window_samples_12(int32_t count, const uint32_t* src, void* dst, uint32_t mask, int32_t shift, int64_t low,
                             int64_t high);
void scale_window_samples_16(int32_t count, const uint32_t* src, void* dst, uint32_t mask, int32_t shift, int64_t low,
                             int64_t high);

// Fill values for an empty range: 0x80, 0x800, 0x8080, 0x80808080; top values at
// or above high: 255, 4095, 65535, 0xFFFFFFFE.
void scale_float_samples_8(int32_t count, const float* src, void* dst, float low, float high);
void scale_float_samples_12(int32_t count, const float* src, void* dst, float low, float high);
void scale_float_samples_16(int32_t count, const float* src, void* dst, float low, float high);
void scale_float_samples_32(int32_t count, const float* src, void* dst, float low, float high);

void widen_gray8_to_12(const uint8_t* src, void* dst, int32_t count);   // 16 v + v / 17 (= v x 4095 / 255)
void widen_gray8_to_16(const uint8_t* src, uint16_t* dst, int32_t count);  // v x 257
void widen_gray8_to_32(const uint8_t* src, uint32_t* dst, int32_t count);  // v x 0x01010101

// The window of the wanted number of bits at the top of the bitmap's LowBit..
// HighBit (a negative LowBit becomes 0 and a negative HighBit BitsPerPixel - 1,
// in the handle): mask 2^n - 1 and shift HighBit - n + 1, n = min(wanted,
// HighBit - LowBit + 1). 1; -13 for a null argument or a LowBit above the
// HighBit, with nothing written to mask and shift.
int get_gray_bit_window(BitmapHandle* bitmap, int32_t wanted, uint32_t* mask, int32_t* shift);

// The platform's multiply-divide for a divisor of 0 or more (the normalisers'
// ranges): a x b / c with a 64-bit product, rounded to nearest with halves away
// from zero; -1 for c = 0 or a quotient beyond 32 bits.
int32_t kernel_mul_div(int32_t a, int32_t b, int32_t c);
