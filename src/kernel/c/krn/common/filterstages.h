// Fixed-point filter stages: one row of pixels resampled horizontally, a
// source row of srcLen pixels into count pixels of a destination row that is
// dstLen pixels long. Shared by every resampler of the geometry layer.
//
// Numeric contract:
// - Enlargement (enlarge non-zero): exact integer linear interpolation. The
//   row is cut into segments whose lengths follow the Bresenham distribution
//   of dstLen over srcLen (step pair intStep = dstLen / srcLen, remStep =
//   dstLen % srcLen, accumulator modulo srcLen); the k-th pixel of a segment
//   from prev to cur of length span is prev + floor(k x (cur - prev) / span),
//   so values never leave the range of their two neighbours. A call that
//   starts at the row's beginning (x0 = 0) holds the first source pixel for
//   span / 2 extra pixels, which centres the destination on the source grid;
//   the last source pixel fills the rest of the row.
// - Reduction (enlarge zero): area averaging with F fraction bits by the row
//   kernels of areakernels.h (truncating; step pair srcLen / dstLen and
//   srcLen % dstLen, accumulator modulo dstLen). The 32-bit-sum kernel is used
//   when its worst case fits, else the 64-bit one: the results are the same.
// - F = 12 (4096 = 1.0) or F = 10 (1024 = 1.0). The F = 10 build works whole
//   rows only: it ignores x0 and acc0 (taken as 0).
// - Pixels hold channels interleaved samples; 3 and 4 are worked per channel,
//   any other value as one. u32 rows are always single samples. alpha (u8 and
//   u16, 4 channels) weights the colour by the fourth sample in reduction.
//
// Nothing is allocated and no state is kept: re-entrant. A stage called outside
// its preconditions (null rows, srcLen < 1, count < 0, in reduction dstLen < 1
// or srcLen < dstLen, in enlargement intStep < 1, x0 outside the row, an
// accumulator outside 0 .. its modulus - 1) writes nothing.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// Arguments: x0 = index of the first source pixel of this call within the row;
// the step pair and start accumulator acc0; source = address of source pixel
// x0 (it holds srcLen - x0 pixels); destination holds count pixels.
template <int F>
void filter_stage_u8(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, const uint8_t* source,
                     uint8_t* destination, int32_t count, int32_t srcLen, int32_t dstLen, int32_t enlarge,
                     int32_t channels, int32_t alpha);
template <int F>
void filter_stage_u16(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, const uint16_t* source,
                      uint16_t* destination, int32_t count, int32_t srcLen, int32_t dstLen, int32_t enlarge,
                      int32_t channels, int32_t alpha);
template <int F>
void filter_stage_i16(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, const int16_t* source,
                      int16_t* destination, int32_t count, int32_t srcLen, int32_t dstLen, int32_t enlarge,
                      int32_t channels);
template <int F>
void filter_stage_u32(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, const uint32_t* source,
                      uint32_t* destination, int32_t count, int32_t srcLen, int32_t dstLen, int32_t enlarge,
                      int32_t channels);

// Copies stored row `row` of the bitmap into the work row and converts it in
// place over Width pixels from srcBitsPerPixel to workBitsPerPixel. Grey data
// (Order 2) is read through the bitmap's bit window LowBit..HighBit. The work
// row is colour (blue, green, red[, alpha]) unless greyWorking is set, when it
// holds grey samples (16 or 32 bits each) whatever the source. The palette is
// the source's palette table for depths 1 to 8. The work row holds the larger
// of the stored row and the converted row.
// 1; -13 for a null bitmap or work row; a failed read or conversion: its status
// (the work row then holds no defined pixels).
int fetch_converted_row(BitmapHandle* bitmap, uint8_t* workRow, int32_t row, int32_t srcBitsPerPixel,
                        int32_t workBitsPerPixel, const RGBQUAD* palette, int32_t greyWorking);

// Fetches and converts source row `row` (fetch_converted_row) and resamples it
// horizontally into destination: count pixels from the source's Width, with
// the F-bit build of the stage of the sample kind (8: u8; 32: u32; 16: i16 when
// the source has BITMAP_SIGNED, else u16). Rows of single 16- or 32-bit samples
// are grey working rows; all others colour. x0 and acc0 are 0. An accessed
// bitmap whose rows lie in memory and need no conversion (blue-first 24- or
// 48-bit colour into the same depth) is read in place, the work row unused.
// 1, or the fetch's status; -13 for a sample kind other than 8, 16 and 32 or a
// count or width below 1.
template <int F>
int area_filter_row(BitmapHandle* source, uint8_t* workRow, void* destination, int32_t row,
                    int32_t srcBitsPerPixel, int32_t workBitsPerPixel, const RGBQUAD* palette, int32_t sampleBits,
                    int32_t count, int32_t enlarge, int32_t channels, int32_t intStep, int32_t remStep,
                    int32_t alpha);
