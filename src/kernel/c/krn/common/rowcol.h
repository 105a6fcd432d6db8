// Row and column access: bytes between a caller's buffer and the stored rows of
// a bitmap, whatever memory kind holds them.
//
// Rows are addressed in storage order (ViewPerspective is not applied). Row r
// begins at byte r x BytesPerLine of the data; the byte of pixel x in it is
// pixels_to_bytes(BitsPerPixel, x). Depths 1 to 7 pack pixels from the most
// significant bit, 12 bits put two samples in three bytes, 16 to 64 bits take
// 2 to 8 bytes a pixel. A byte count may run on into the following rows.
//
// Every entry point checks what it is given: a row outside [0, Height), a
// column outside [0, Width), a count above 2^31 - 1 or one that runs past the
// bitmap's rows gives -13. Callers lock the bitmap first (access.h); these
// functions take no lock.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// Each gives the bytes moved or a negative status.
int V_GetBitmapRow(BitmapHandle* bitmap, void* buffer, int32_t row, uint32_t count);
int V_GetBitmapRowCol(BitmapHandle* bitmap, void* buffer, uint32_t row, uint32_t column, uint32_t count);
int V_PutBitmapRow(BitmapHandle* bitmap, const void* buffer, int32_t row, uint32_t count);
int V_PutBitmapRowCol(BitmapHandle* bitmap, const void* buffer, uint32_t row, uint32_t column, uint32_t count);

// The byte offset of pixel n in a row (the bytes n whole pixels fill), rounded down.
uint32_t pixels_to_bytes(int32_t bitsPerPixel, uint32_t count);
// row x BytesPerLine + pixels_to_bytes(BitsPerPixel, column), in 64 bits.
uint64_t pixel_byte_offset(const BitmapHandle* bitmap, uint32_t row, uint32_t column);

// The memory and disk paths at a byte offset of the data (no range checks).
int read_bitmap_bytes(BitmapHandle* bitmap, void* buffer, uint64_t offset, uint32_t count);
int write_bitmap_bytes(BitmapHandle* bitmap, const void* buffer, uint64_t offset, uint32_t count);

// Positioned transfers on a data file (a disk bitmap's or a tile's): the count,
// -4 when the position reached differs, -7 a failed or short read, -5 a failed
// write. A count of 0 moves nothing (and does not cut the file).
int seek_file_position(HANDLE file, uint64_t offset);  // 1 or -4
int read_file_at(HANDLE file, uint64_t offset, void* buffer, uint32_t count);
int write_file_at(HANDLE file, uint64_t offset, const void* buffer, uint32_t count);
