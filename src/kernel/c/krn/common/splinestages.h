// Spline filter stages: one row (or a piece of one) resampled horizontally for
// the interpolating resamplers. A row that gets wider or keeps its width is
// interpolated with the natural cubic spline through its samples (second
// derivatives of spline.h over the whole source buffer); a row that gets
// narrower is handed to the fixed-point stage of the same sample type
// (filterstages.h, F = 12), which area-averages.
//
// Numeric contract of widening (single precision, in this order):
//   step = float(srcLen) / float(dstLen); a = frac(float(dstStart) x step);
//   per destination pixel: b = 1 - a, ca = (a a a - a) / 6, cb = (b b b - b) / 6;
//   v = a y1 + b y0; v += cb d0; v += ca d1 (y0, y1 the samples of the two
//   neighbouring source pixels, d0, d1 their second derivatives); the sample is
//   (double)v + 0.49999 truncated toward zero, clamped to the type's range;
//   then a += step, moving to the next source pixel when a reaches 1 (the last
//   source pixel is held to the end of the row).
// A call that starts the row (x0 = 0) holds the first source pixel for
// 1 + trunc(0.5 / step) destination pixels (the division in double), which
// centres the destination on the source grid.
//
// Arguments: x0 = the source pixel this call starts from; intStep, acc0,
// remStep = the step pair and accumulator of narrowing (filterstages.h);
// dstStart = the destination pixel this call writes first (widening); source
// = the call's source samples; srcCount = its pixels (widening: its first
// min(x0, 5) pixels are guard pixels that only enter the second derivatives;
// narrowing: source addresses pixel x0 itself); count = pixels to write;
// srcLen, dstLen = the whole row lengths; enlarge = widen (dstLen >= srcLen);
// the two float arrays hold srcCount x channels entries and are overwritten;
// channels 1, 3 or 4; alpha (u8, u16) weights colour by alpha in narrowing.
//
// Stateless and re-entrant; nothing is allocated. Calls outside these
// preconditions (null rows, srcCount < 1, dstLen < 1, count < 0, widening
// with dstLen < srcLen) write nothing.
#pragma once
#include <stdint.h>

void spline_stage_u8(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart,
                     const uint8_t* source, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen,
                     int32_t enlarge, uint8_t* destination, float* secondDerivatives, float* scratch,
                     int32_t channels, int32_t alpha);
void spline_stage_u16(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart,
                      const uint16_t* source, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen,
                      int32_t enlarge, uint16_t* destination, float* secondDerivatives, float* scratch,
                      int32_t channels, int32_t alpha);
void spline_stage_i16(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart,
                      const int16_t* source, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen,
                      int32_t enlarge, int16_t* destination, float* secondDerivatives, float* scratch,
                      int32_t channels);
void spline_stage_u32(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart,
                      const uint32_t* source, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen,
                      int32_t enlarge, uint32_t* destination, float* secondDerivatives, float* scratch,
                      int32_t channels);
