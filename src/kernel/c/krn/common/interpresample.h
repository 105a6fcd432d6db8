// Interpolated resampling: a whole source bitmap into an allocated destination
// of another size, each axis on its own.
//
// - An axis that grows or keeps its length is interpolated with natural cubic
//   splines: horizontally by the spline stages (splinestages.h, global along
//   the row), vertically by a local spline through a window of four rows
//   (spline.h). The first source row (and column) is held for
//   1 + trunc(0.5 / step) destination rows (step = source / destination
//   length, float), after which destination row n + k lies k x step source
//   rows below row 0; the top row is doubled above and the bottom row held
//   below the window.
// - An axis that shrinks is area-averaged: horizontally by the fixed-point
//   stages (through the spline stages), vertically by a 12-bit box average:
//   with qy = S / D and fy = ((S x 4096 + D / 2) / D) mod 4096, destination
//   row d takes its first source row with weight 4096 - (the previous row's
//   last weight), the rows it covers whole with 4096 and its last row with the
//   running fraction; the weighted sum over the total weight, truncated.
//   Sums and the fraction are 64-bit wherever 32 bits could overflow.
//
// Rows are worked in a format chosen from the destination: grey destinations
// (Order 2) in single grey samples (32-bit ones for a 32-bit grey destination,
// else 16-bit), 8-bit destinations and depths below 8 in 24-bit colour, 24
// bits and 16 or 32 bits of order 7 in 24-bit colour, other 16- and 32-bit
// orders in 4 x 8 bits, 48 and 64 bits in 3 and 4 x 16 bits. Working rows are
// converted into the destination's format (grey destinations through the
// source's bit window LowBit..HighBit), except that palette destinations
// other than the black-to-white 8-bit ramp are dithered by error diffusion
// into the destination's palette. Stored row r of the destination comes from
// stored rows of the source in the same order; ViewPerspective is not read.
//
// Progress: the thread's status callback, 0 first, then per stored row by
// integer stepping; any answer other than 1 stops the call with that answer
// (rows stored so far stay). The destination's region, if any, is scaled from
// the source's size to its own when every row succeeded.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// Flag bits; others are ignored.
enum InterpolatedResampleFlag : uint32_t {
    INTERP_RESAMPLE_ALPHA = 0x20,  // alpha-weighted horizontal narrowing of 4-channel rows
};

// structSize describes the dither work handle (216 or 176). Status: 1; -2 a
// null or unallocated bitmap; -789 a StructSize other than 216 or 176 (of
// structSize too when the output is dithered); -13 a negative size, a source
// without pixels for a destination with pixels, a palette nColors above 256
// where it is read, or a dithered destination without palette entries; 1 at
// once for a destination without pixels; -1 without memory; access, row-read,
// conversion and store statuses; a callback's answer; the region scaling's.
int resample_interpolated(BitmapHandle* source, BitmapHandle* destination, uint32_t structSize, uint32_t flags);
