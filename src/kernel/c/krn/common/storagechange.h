// Storage changes of an allocated bitmap in place: another memory kind or tile
// layout, and a new height whatever memory kind holds the data.
//
// The caller keeps its handle: its lock count, palette, tables, region and
// attached block stay the same objects (callbacks stay unless the kind change
// gets a new record from their Clone slot). A kind change builds the new
// storage in a work record of its own (all 216 bytes zeroed), copies every row
// and moves the whole record over the caller's only on success; a failure
// leaves the bitmap as it was and frees everything the change made. Pixels of
// the rows kept keep their values; rows added read as 0.
// The memory accounting follows the change exactly: mapped memory and memory
// tiles are charged for what they grow (a refusal leaves the bitmap as it was)
// and give back what they shrink; views of file tiles that a change drops are
// given back too. Afterwards the data size is the rows' bytes (BytesPerLine x
// Height) for plain, disk and tiled data, the heaps' total for compressed rows.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// Mask bit 0: move to the memory request (1, 0x80, 4, 0x200, ... as
// V_AllocateBitmap takes them; 4 with the tile figures). Bits 0x2 tile bytes,
// 0x4 tile count, 0x8 memory tiles, 0x10 view slots, 0x20 mapped views: the
// figures given (the others are the bitmap's own, tile bytes 0 meaning the
// thread's tile size). Nothing to move: 1, except that a tiled bitmap whose
// rows per tile stay changes its residency. 1 or a status: -2 no data; -789;
// -13 negative tile figures; -1 the hook refused tiles; allocation, copy and
// residency results.
int V_ChangeBitmapMemory(BitmapHandle* bitmap, uint32_t request, uint32_t tileBytes, uint32_t tileCount,
                         int32_t memoryTiles, int32_t viewSlots, int32_t mappedViews, uint32_t mask);
// 1 or a status: -2 no data; -789; -13 caller memory, a locked global block or
// a negative height; -11 a height of 0; -3 a size the older layout cannot
// hold; -1 memory, a section, a global block or a file could not be resized;
// -1905 the accounting refused the growth; -16 super-compressed data.
int change_bitmap_height(BitmapHandle* bitmap, int32_t height);
// The tile and compressed forms (called by change_bitmap_height after its checks).
int change_tiled_height(BitmapHandle* bitmap, int32_t height);
int truncate_compressed_rows(BitmapHandle* bitmap, int32_t height);
