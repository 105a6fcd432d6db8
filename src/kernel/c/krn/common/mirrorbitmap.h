// Horizontal mirror of a bitmap in place: every stored row is reversed pixel by
// pixel (mirror_row) and the bitmap's region follows. Compressed 1-bit rows are
// reversed as run lists. Rows in plain memory are reversed where they lie;
// other kinds go through a row buffer, and a failed read or store stops the
// mirror with its status. A bitmap without pixels is left as it is (1). A
// stopped or failed mirror keeps the rows it has reversed and leaves the
// region alone.
#pragma once
#include "src/kernel/c/krn/common/bitmaphandle.h"

// 1; -2 null or unallocated; -789; -1 no row buffer; row, lock, region and
// status-callback results. Progress from 0 to 100 over Height steps.
int V_MirrorBitmap(BitmapHandle* bitmap);
