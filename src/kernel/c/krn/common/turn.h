// Exact quarter and half turns of a bitmap, without interpolation or fill: the
// fast paths of the rotation by any angle.
//
// Direction 1 turns the seen image clockwise, 0 counter-clockwise. Bitmaps in
// ViewPerspective 2, 4, 5 or 7 (whose stored image is a mirror image of the
// seen one) have their stored rows turned the other way, so that the seen
// image turns as asked: with e the effective direction, e = 1 gives
// D(x, y) = S(y, S.Height - 1 - x) and e = 0 gives D(x, y) = S(S.Width - 1 - y, x).
//
// A quarter turn builds the turned bitmap in a second handle and installs it
// in the caller's handle only when everything succeeded (Width and Height,
// XResolution and YResolution exchanged, region turned); otherwise the
// caller's bitmap is as it was. A half turn works in place: a stop or failure
// keeps the rows already exchanged. Progress runs from `first` to `last`
// percent. A bitmap without pixels is left as it is (1).
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// 1; -789; -2 null or unallocated; -1; copy, row, lock, region and
// status-callback results.
int rotate_bitmap_quadrant(BitmapHandle* bitmap, int32_t direction, int32_t first, int32_t last);
// Fills the allocated compressed destination with the turned runs of the
// compressed source, never expanding a row. 1 or a failure.
int rotate_compressed_quadrant(BitmapHandle* source, BitmapHandle* destination, int32_t direction, int32_t first,
                               int32_t last);
// Half turn of a bitmap that is not compressed: 1, -1, row, lock and
// status-callback results (the region is not touched).
int turn_bitmap_180(BitmapHandle* bitmap, int32_t first, int32_t last);
// Half turn of any bitmap with its region: 1, -2, -789 or a failure.
int V_RotateBitmap180(BitmapHandle* bitmap, int32_t first, int32_t last);
