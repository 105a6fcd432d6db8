// Fill and clear: whole-bitmap writes limited to the bitmap's region (the whole
// bitmap without one), and the alpha row operations.
//
// Each builds one row of pixels and writes only the region's x-ranges of every
// row within the region's bounds (V_PutBitmapRowSegments), so pixels outside
// the region never change. Progress goes to the calling thread's status
// callback (progress.h): 0 first; for disk bitmaps after every row, else 100
// once after the last; any answer but 1 stops with that answer (rows written
// before stay written).
//
// Alpha: 32-bit pixels are four bytes with alpha last, 64-bit pixels four
// little-endian u16 with alpha last; opaque is 255 or 65535. Premultiplying
// takes c x a / max and un-premultiplying c x max / a, both truncated; a pixel
// of alpha 0 becomes black both ways, an opaque one stays, and an
// un-premultiplied channel is clamped to its maximum (valid premultiplied data
// never exceeds its alpha). Only whole pixels within the byte count change.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// Every pixel inside the region set to the colour value (colorvalue.h). 1; -13
// null or without data; -789; -1 no buffers; the region bounds', the lock's,
// the row fill's and the segment store's failures; the callback's stop value.
int V_FillBitmap(BitmapHandle* bitmap, uint32_t color);
int V_FillBitmapEx(BitmapHandle* bitmap, uint32_t color);
// The same with every bit 0.
int V_ClearBitmap(BitmapHandle* bitmap);
// Alpha made opaque inside the region (32 and 64 bits; -27 for others), each
// row read whole and its region ranges written back; progress after every row.
int set_region_alpha_opaque(BitmapHandle* bitmap);

void set_row_alpha_opaque(int32_t bitsPerPixel, void* row, uint32_t count);
void premultiply_row_alpha(int32_t bitsPerPixel, void* row, uint32_t count);
void unpremultiply_row_alpha(int32_t bitsPerPixel, void* row, uint32_t count);
// direction 1 premultiplies, 0 un-premultiplies.
void premultiply_alpha(int32_t bitsPerPixel, void* row, uint32_t count, int direction);
