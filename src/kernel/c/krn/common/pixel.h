// Pixel access: single pixels as kernel colour values (colorvalue.h) or as raw
// stored bits, through the row access of rowcol.h (every memory kind), each
// call holding the bitmap's access lock. Rows are storage rows.
//
// Colour values: a palette pixel reads as its entry's colour (i x 0x010101
// without a palette); a grey sample of 12 or 16 bits through the bitmap's
// look-up table, else 0x04000000 + its level in the bit window scaled to
// 0..65535; colour pixels as 0x00BBGGRR (16-bit fields widened as
// (c << 3) | (c >> 2) and (c << 2) | (c >> 4); 48- and 64-bit channels by
// their high bytes). Writes take the nearest palette entry (of the fixed
// palette of the depth when the bitmap has none), pack 16-bit formats, scale
// grey levels into the window as ceil(g (2^bits - 1) / 65535), and store 8-bit
// channels x 257 in 16-bit ones.
//
// Grey windows come from the caller's LowBit and HighBit: a low bit above the
// high bit is refused; a look-up-table index is clamped to the table.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// The pixel's colour value; *alpha (may be null) gets 255 first, then the
// pixel's alpha for 32 and 64 bits. 0x80000000 for a null bitmap, one without
// data, a wrong StructSize, a position outside the bitmap, 32-bit grey data, a
// grey window whose low bit lies above its high bit, or a failed lock or read.
uint32_t V_GetPixelColor(BitmapHandle* bitmap, int32_t row, int32_t column, uint8_t* alpha);
uint32_t V_GetPixelColorEx(BitmapHandle* bitmap, int32_t row, int32_t column, uint8_t* alpha);
uint32_t V_GetPixel(BitmapHandle* bitmap, int32_t row, int32_t column);
// Writes the colour value (and *alpha where the pixel has alpha, when given).
// 1; -2 null or without data; -789; -11 a position outside the region or the
// bitmap; -13 a grey window whose low bit lies above its high bit; the lock's
// and the row access's failures.
int V_PutPixelColor(BitmapHandle* bitmap, int32_t row, int32_t column, uint32_t color, const uint8_t* alpha);
int V_PutPixelColorEx(BitmapHandle* bitmap, int32_t row, int32_t column, uint32_t color, const uint8_t* alpha);
int V_PutPixel(BitmapHandle* bitmap, int32_t row, int32_t column, uint32_t color);

// The stored bytes of a pixel of at most 2 bytes, as they are. 1; -2 null or
// without data, or a null buffer; -789; -13 a pixel of more bytes (reads) or a
// buffer smaller than the pixel (writes); -1 fewer bytes moved than it spans.
int V_GetPixelData(BitmapHandle* bitmap, void* buffer, int32_t row, int32_t column, uint32_t size);
int V_PutPixelData(BitmapHandle* bitmap, const void* buffer, int32_t row, int32_t column, uint32_t size);
