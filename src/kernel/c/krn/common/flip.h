// Vertical flip of a bitmap in place: stored row i and stored row Height - 1 - i
// change places and the bitmap's region follows. ViewPerspective is not
// changed (the perspective operations flip the seen image instead).
//
// Rows in plain memory are exchanged where they lie; other storage kinds go
// through row reads and stores, and a failed read or store stops the flip
// with its status. Compressed 1-bit bitmaps exchange their row entries (up to
// 32768 rows) or their run lists, never expanded rows. A bitmap without
// pixels is left as it is (1). A stopped or failed flip keeps the rows it has
// exchanged and leaves the region alone.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// 1; -2 null or unallocated; -789; -1 no row buffers; row, lock, region and
// status-callback results.
int V_FlipBitmap(BitmapHandle* bitmap);
// Compressed bitmaps only: progress from first to last percent over
// (Height + 1) / 2 steps; with reverse every row is also reversed left to right
// (a half turn). 1 or a failure.
int flip_bitmap_rows(BitmapHandle* bitmap, int32_t first, int32_t last, int reverse);
// Any other bitmap: progress from 0 to 100 over (Height + 1) / 2 steps.
int flip_uncompressed_rows(BitmapHandle* bitmap);
