// The area resampler: a source bitmap resized into an allocated destination of
// another width and height, in fixed-point arithmetic.
//
// Each source row is converted to a working format chosen from the
// destination and resampled horizontally to the destination width
// (area_filter_row: linear interpolation when widening, area averaging when
// narrowing). Vertically, a shorter destination takes one area reduction pass
// (areapasses.h; whole ratios reducepass.h); a destination at least as tall is
// interpolated linearly between neighbouring rows here: the rows of an
// interval of n destination rows between source rows cur and next are
// cur + floor(k x (next - cur) / n), k = 0 .. n - 1, the interval lengths
// following the Bresenham distribution of the destination height over the
// source height; source row 0 is held for n / 2 extra rows first (centring),
// and the last source row repeats to the end. Every division truncates.
//
// Working formats (from the destination):
//   grey (Order 2), 32 bits      single 32-bit grey samples
//   grey, any other depth        single 16-bit grey samples (signed with a
//                                BITMAP_SIGNED source)
//   8 bits, black-to-white ramp  24-bit colour, put out as grey levels
//   8 bits, other palettes       24-bit colour, dithered
//   24 bits                      24-bit colour
//   16 or 32 bits, Order 7       24-bit colour
//   16 or 32 bits, other orders  32-bit colour with alpha (4 x 8 bits)
//   48 or 64 bits                16-bit samples, 3 or 4 channels
//   1 to 7 bits                  24-bit colour, dithered
// Working rows are converted into the destination's format by the row
// conversion engine; grey destinations take the source's bit window
// LowBit..HighBit. Rows are read and stored by their stored index; neither
// ViewPerspective nor the source's region restricts the work.
//
// Progress: the thread's status callback, with 0 first and then per stored row
// (integer stepping); a result other than 1 stops the resample and is returned.
// The destination's region, if it has one, is scaled from the source's size to
// the destination's when every row succeeded. A failure or stop leaves the
// source and both regions as they were; rows already stored stay.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// Flag bits of the resamplers.
enum AreaResampleFlag : uint32_t {
    AREA_RESAMPLE_ALPHA = 0x20,  // alpha-weighted averages of four-channel data
};

// structSize (216 or 176) describes the dither work handle (resize front ends
// pass the destination's StructSize). Status: 1; -2 a null or unallocated
// bitmap; -789 a StructSize of either, or structSize, other than 216 or 176;
// -13 a negative size, a source without pixels for a destination with pixels,
// or a palette nColors outside 0..256 where it is read; 1 at once for a
// destination without pixels; -1 without memory or when the source cannot be
// accessed; the destination's access status; the status of a failed row read,
// conversion or store; a callback's result; scale_bitmap_region's status.
// Dithered destinations (1 to 7 bits, 8 bits with a palette that is not the
// black-to-white ramp) need the kernel's dithering engine: until it is part of
// the build they give -16 before anything is written.
int area_resample_12(BitmapHandle* source, BitmapHandle* destination, uint32_t structSize, uint32_t flags);
// The same with 10 fraction bits (1024 = 1.0) in the row filters and passes.
int area_resample_10(BitmapHandle* source, BitmapHandle* destination, uint32_t structSize, uint32_t flags);
