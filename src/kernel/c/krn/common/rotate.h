// Rotation of a bitmap by any angle, in place: angles in hundredths of a
// degree, positive angles turning the image clockwise as seen (after the
// bitmap's ViewPerspective is applied).
//
// The bitmap's code is first brought to 1 or 4 with an angle offset (2 -> 4
// and 3 -> 1 with 180 degrees, 5 -> 4 and 6 -> 1 with 90, 7 -> 4 and 8 -> 1 with
// 270). Whole turns then take exact paths unless the caller gives the centre
// (flag 0x8): 0 reports progress only, 180 turns the rows in place, 90 and
// 270 turn them through the quarter turn when the canvas may follow the turn
// (flag 0x1) or the bitmap is square. Every other angle maps each destination
// pixel back into the source with the Q14 walk of rotategeom.h and samples it
// with the row kernels of rotaterows.h; pixels that fall outside take the fill
// colour (a kernel colour value, its top byte the alpha with flag 0x10). The
// canvas keeps the bitmap's size, or with flag 0x1 (or 0x8) is the bounding
// box of the turned bitmap. The result is built in a second handle that
// replaces the caller's on success (its region turned with it, compressed
// storage kept); a failure or stop leaves the caller's rows and its
// ViewPerspective as they were (the in-place half turn keeps the rows it has
// exchanged). After a rotation the code is 1 or 4.
//
// Interpolation (flags 0x2, 0x4) is used from 8 bits per pixel on, and not for
// grey data with look-up tables or 8-bit palettes other than a grey ramp from
// black. A bitmap without pixels is left as it is (1).
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/rotaterows.h"

// The API form: -789 for a bitmap whose StructSize is neither 216 nor 176,
// else rotate_bitmap about the bitmap's middle.
int V_RotateBitmapByAngle(BitmapHandle* bitmap, int32_t angle, uint32_t flags, uint32_t fill);
// 1; -2 null or unallocated; -789; -13 a ViewPerspective outside 1..8 or a
// canvas beyond 32 bits; -1; copy, row, lock, region and status-callback
// results.
int rotate_bitmap(BitmapHandle* bitmap, int32_t angle, uint32_t flags, uint32_t fill, float cx, float cy);
