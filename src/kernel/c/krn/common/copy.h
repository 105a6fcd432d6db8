// Bitmap copies: every row of one bitmap into another of the same geometry, a
// whole bitmap into a new handle or a chosen memory kind, and a rectangle into
// a new bitmap or into itself (trimming), the region carried along.
//
// Rows move through the row access of rowcol.h, so every memory kind copies
// the same way. Progress goes to the calling thread's copy status callback
// (progress.h), 0 first and 100 after the last row; any answer but 1 ends the
// copy with that answer. A destination the copy allocated is freed again when
// the copy fails or stops, and an in-place trim replaces the source only after
// every row was copied: a failure leaves the source as it was and nothing the
// call made allocated.
//
// Packed rows: a rectangle's first column x of a b-bit row starts at bit
// (b x) mod 8 from the top of its byte (12 bits: nibble x mod 2 from the
// bottom); rows are shifted between the source's and the destination's phase.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// 1; -2 either null or without data; -789; -13 unless both have the same
// width, height, depth and BytesPerLine; -1 no buffer or a row not stored
// whole; -7 a row not read whole; lock results; the callback's stop value.
int V_CopyBitmapData(BitmapHandle* destination, BitmapHandle* source);
// The destination becomes a full copy (data in the source's kind, its own
// palette, tables, region, callback clone). 1; -13 source null or without
// data; -789; handle-copy and data-copy results.
int V_CopyBitmap(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize);
// The same in the memory kind requested (alloc.h). 1; -13 either null or the
// source without data; -789; clone, allocation and copy results.
int V_CopyBitmapToMemoryKind(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize, uint32_t request);
// The rectangle (it may reach outside the source) into a new width x height
// bitmap; in place when the destination is null or the source. 1 or a status.
int V_CopyBitmapRect(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize, int32_t left, int32_t top,
                     int32_t width, int32_t height, uint32_t request);
// The bitmap replaced by the rectangle, width x height pixels (allocated like
// it; pixels no source pixel covers keep the fresh allocation's content).
int V_TrimBitmap(BitmapHandle* bitmap, uint32_t structSize, int32_t left, int32_t top, int32_t width, int32_t height);
// The same with the rectangle clipped to the bitmap: -11 when nothing is left.
int V_TrimBitmapClipped(BitmapHandle* bitmap, int32_t left, int32_t top, int32_t width, int32_t height);
// Copies the rectangle into an allocated width x height destination (its
// region replaced by the source's moved by -left, -top); in place, the source
// then takes the destination's record. On failure the destination is freed.
int copy_bitmap_rect(BitmapHandle* destination, BitmapHandle* source, int32_t left, int32_t top, int32_t width,
                     int32_t height, int inPlace);

// Bytes of the row buffer of a rectangle copy: the source bytes read, the
// destination bytes written, and the byte a shift toward the end adds.
uint64_t copy_rect_buffer_bytes(int32_t bitsPerPixel, int64_t sourceColumn, int64_t destinationColumn, int64_t width);
// Moves the bits of n bytes by s (-7..7): s > 0 toward the start, s < 0 toward
// the end, then writing n + 1 bytes.
void shift_row_bits(uint8_t* row, uint32_t n, int32_t s);
// Moves count packed 12-bit samples by one nibble: toward the start for a
// positive direction (the high nibble of the last byte touched keeps its
// value), toward the end for a negative one (count x 3 + 1 nibbles then, the
// first one 0).
void shift_row_nibbles12(uint8_t* row, uint32_t count, int32_t direction);
// Copies min(source StructSize, size) bytes of the record (the lock count and
// callback link as well, which both layouts keep) and sets StructSize to that
// count. 1 (also for a null destination); -789.
int copy_bitmap_handle_record(BitmapHandle* destination, const BitmapHandle* source, uint32_t structSize);
