// Column, segment and pixel stores: the row access of rowcol.h for callers that
// do not move whole row spans.
//
//   V_PutBitmapCol          one column of units down the rows (rotations)
//   V_PutBitmapRowSegments  chosen x-ranges of a row, the rest untouched
//                           (every region-limited write: fill, clear, combine)
//   get_pixel_bits          the raw stored bytes of one pixel
//
// Each serves the memory kinds itself, tested in the order callback record,
// compressed rows, tiles, memory, disk. Rows are storage rows; ViewPerspective
// is not applied. Every entry point checks what it is given against the
// bitmap: a row, column, count or range outside it gives -13 (ranges are
// clipped to the row after the offset is applied). Callers hold the bitmap
// locked (access.h); nothing is undone after a failure: bytes written before
// it stay written.
//
// Units of the column store, by depth:
//   1, 4, 8 and any depth not below  the byte holding pixel x (8 pixels at 1 bit,
//                                    2 at 4 bits); one source byte per row
//   2, 3, 5, 6, 7                    the bpp-bit field of pixel x, merged; the
//                                    source a bit stream, most significant first
//   12                               the 12 bits of pixel x, merged; the source a
//                                    12-bit stream packed like a 12-bit row
//   16, 24, 32, 48, 64               the pixel's 2 to 8 bytes, consecutive
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// Stores count units into column x of rows 0..count-1 (row count-1 first with
// reverse). 1; -13 null bitmap or source, x outside the row or count above
// Height; -789; -1 neither memory nor disk, or a compressed row the heap could
// not hold; -4, -5 file failures; -16 super-compressed data; row-access results
// through a callback record.
int V_PutBitmapCol(BitmapHandle* bitmap, const void* source, uint32_t x, uint32_t count, int reverse);

// The column store into a bare raster of rows stride bytes apart: with reverse
// the first unit goes to the row count-1 below base. *source and *sourceBit
// (0..7, counted from the most significant bit; 0 or 4 for 12 bits) advance
// past the units taken. 1.
int put_column_into_buffer(int32_t bitsPerPixel, uint8_t* base, uint32_t stride, const uint8_t** source,
                           uint32_t* sourceBit, uint32_t x, uint32_t count, int reverse);
// The same from bit 0 of the source.
int put_column_into_buffer_at(int32_t bitsPerPixel, uint8_t* base, uint32_t stride, const uint8_t* source,
                              uint32_t x, uint32_t count, int reverse);
// The column store into a file whose row 0 begins at offset; units that share
// bytes with other pixels are read, merged and written back. 1; -4; -5 a failed
// write, or a failed or short read of the bytes to merge.
int put_column_into_file(HANDLE file, uint64_t offset, int32_t bitsPerPixel, uint32_t stride, const uint8_t** source,
                         uint32_t* sourceBit, uint32_t x, uint32_t count, int reverse);
// The column store cut into the tiles of a tiled bitmap: each piece into the
// tile's view, or through its file when it has none (no tile is mapped). 1 or
// a file failure.
int put_column_into_tiles(BitmapHandle* bitmap, const uint8_t** source, uint32_t* sourceBit, uint32_t x, uint32_t count,
                          int reverse);
// One unit per row through V_PutBitmapRowCol, merged with the row's bytes where
// the unit shares them (the store used through a callback record). 1 or the
// row access's failure.
int put_column_by_pixels(BitmapHandle* bitmap, const void* source, uint32_t x, uint32_t count, int reverse);

// Copies the x-ranges [a, b) of the boundary pairs (n x values, n / 2 pairs)
// from the source row to pixels a + xOffset .. b - 1 + xOffset of the bitmap's
// row; bits of partial bytes outside a range keep their values. Ranges are
// clipped to [0, Width) after the offset. 1; -13 null bitmap, source or
// boundaries, a row outside the bitmap, or for compressed rows ranges out of
// order; -789; -1 no row buffer, neither memory nor disk, or a compressed row
// the heap could not hold; -4, -5, -7 file failures; -16 super-compressed
// data; PixelStorage and row-access results.
int V_PutBitmapRowSegments(BitmapHandle* bitmap, const void* source, int32_t row, int32_t xOffset,
                           const uint32_t* boundaries, uint32_t n);
// The disk form on a file whose row begins at rowOffset; scratch holds at least
// one row of rowBytes bytes. 1, -4, -5, -7.
int put_row_segments_into_file(HANDLE file, uint64_t rowOffset, uint32_t rowBytes, int32_t bitsPerPixel,
                               int32_t width, const void* source, int32_t xOffset, const uint32_t* boundaries,
                               uint32_t n, uint8_t* scratch);
// Merges the ranges into a row held in memory (the memory and callback forms).
void put_row_segments_into_buffer(uint8_t* row, int32_t bitsPerPixel, int32_t width, const void* source,
                                  int32_t xOffset, const uint32_t* boundaries, uint32_t n);

// The bytes that hold pixel (row, column) as stored, neither shifted nor
// masked: 1 for 1, 2, 4, 8 bits and depths not below; 1 or 2 for 3, 5, 6, 7
// (2 when the pixel crosses a byte); 2 for 12 and 16 (for 12 the little-endian
// word at pixels_to_bytes(12, column)); 3, 4, 6, 8 for 24 to 64. out holds at
// least 8 bytes. 1; -13 null bitmap or out, or a position outside the bitmap;
// -789; -1 neither memory nor disk; -4, -7 file failures; -16 super-compressed
// data; PixelStorage and row-access results.
int get_pixel_bits(BitmapHandle* bitmap, void* out, uint32_t row, uint32_t column);
// The byte count get_pixel_bits gives for a pixel.
uint32_t pixel_bits_span(int32_t bitsPerPixel, uint32_t column);
// The disk form: count bytes at offset of the file. 1, -4, -7.
int read_pixel_from_file(HANDLE file, uint64_t offset, void* out, uint32_t count);
