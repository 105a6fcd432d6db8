// Storage changes of an allocated bitmap in place: a new height whatever
// memory kind holds the data.
//
// The caller keeps its handle: its lock count, callbacks, palette and region
// stay. Pixels of the rows kept keep their values; rows added read as 0.
// The memory accounting follows the change exactly: mapped memory and memory
// tiles are charged for what they grow (a refusal leaves the bitmap as it was)
// and give back what they shrink; views of file tiles that a change drops are
// given back too. Afterwards the data size is the rows' bytes (BytesPerLine x
// Height) for plain, disk and tiled data, the heaps' total for compressed rows.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// 1 or a status: -2 no data; -789; -13 caller memory, a locked global block or
// a negative height; -11 a height of 0; -3 a size the older layout cannot
// hold; -1 memory, a section, a global block or a file could not be resized;
// -1905 the accounting refused the growth; -16 super-compressed data.
int change_bitmap_height(BitmapHandle* bitmap, int32_t height);
// The tile and compressed forms (called by change_bitmap_height after its checks).
int change_tiled_height(BitmapHandle* bitmap, int32_t height);
int truncate_compressed_rows(BitmapHandle* bitmap, int32_t height);
