// DIB headers and rectangles: what the kernel checks in a packed DIB's header, how
// it finds the colour table and the pixel bits, how it fills a new header, and
// the integer rectangle arithmetic that the DIB, combine and region code share.
//
// A packed DIB is its header, then the colour table (3-byte entries after a
// 12-byte core header, 4-byte RGBQUADs after any other), then the pixel bits. A
// 40-byte header with BI_BITFIELDS at 16 or 32 bits carries its three masks in
// place of the colour table; longer headers hold the masks inside themselves,
// so their bits start at header size + 4 x colours used.
//
// Header sizes read: 12 (core) and 40 to 2000 (the 40-byte form's fields lie
// inside); a size of 13 to 39 would put the bit count, compression or colour
// count past the header's end, and is invalid (-1491). YUV frames (yuvdib.h)
// carry no colour table at any bit count.
//
// Headers come from callers and files: every field is read unaligned, and a
// colour count the depth cannot have (more than 2^bits entries, or a core
// header at a depth the core format does not define) makes the header invalid
// (-1491) instead of moving the bits pointer through memory. DIB sizes are
// worked in 64 bits; a DIB whose size does not fit 32 bits cannot be made.
#pragma once
#include <windows.h>
#include <stdint.h>
#include <string.h>

// Little-endian fields of a DIB header, read at any alignment.
inline uint32_t read_u32(const void* p, uint32_t offset) {
    uint32_t v;
    memcpy(&v, (const uint8_t*)p + offset, 4);
    return v;
}
inline uint16_t read_u16(const void* p, uint32_t offset) {
    uint16_t v;
    memcpy(&v, (const uint8_t*)p + offset, 2);
    return v;
}

const int KERNEL_ERROR_INVALID_DIB = -1491;  // "The DIB is invalid"

const uint32_t DIB_CORE_HEADER_BYTES = 12;
const uint32_t DIB_INFO_HEADER_BYTES = 40;
const uint32_t DIB_MAX_HEADER_BYTES = 2000;
// The room init_dib_header writes: the 40-byte header, three masks and a fourth word.
const uint32_t DIB_HEADER_WITH_MASKS_BYTES = 56;
// Colour tables above 8 bits per pixel are bounded by 2^24 entries.
const uint32_t DIB_MAX_TABLE_BITS = 24;

// Header fields by offset.
uint32_t dib_header_size(const void* header);
uint32_t dib_bit_count(const void* header);    // offset 10 (core) or 14
uint32_t dib_compression(const void* header);  // BI_RGB for a core header

// Colour-table entries (BI_BITFIELDS masks of a 40-byte header count as 3; 0
// for a YUV code), or -1491 when the header's count is more than its depth can
// index, a core header's depth is not 1, 4, 8 or 24, or the header size is 13
// to 39.
int32_t dib_colors_used(const void* header);
// Bytes of the colour table: entries x 3 after a core header, x 4 otherwise; -1491 as above.
int32_t dib_palette_bytes(const void* header);
// The first byte of the pixel bits: header + header size + palette bytes; null
// when the header size is not read or the colour count is invalid.
uint8_t* dib_bits_pointer(const void* header);
// 1 when the header's size, width, height and colour count are acceptable, else 0.
int is_valid_dib_header(const void* header);

// Bytes of one DIB row (a multiple of 4) and of the whole image, in 64 bits.
uint64_t dib_row_bytes(uint32_t width, uint32_t bitsPerPixel);
uint64_t dib_image_size(uint32_t width, uint32_t height, uint32_t bitsPerPixel);
// Bytes of a packed DIB (header + table + image), or 0 when it cannot be made
// (negative size, or more than 32 bits).
uint32_t dib_block_size(uint32_t headerBytes, uint32_t tableBytes, int32_t width, int32_t height,
                        uint32_t bitsPerPixel);

// Fills a 40-byte header (with room for three masks and a fourth word after it,
// DIB_HEADER_WITH_MASKS_BYTES in all) for width x height at a depth rounded to a
// DIB depth (1, 4, 8; 16 and 32 as BI_BITFIELDS 5-5-5 and red-first masks; others
// unchanged); a negative height (top-down) sizes the image by its magnitude.
// Gives the bit count written, or 0 with nothing written when the DIB cannot be
// made (a null header, a negative width, an image of more than 32 bits).
uint32_t init_dib_header(BITMAPINFOHEADER* header, int32_t width, int32_t height, int32_t bitsPerPixel);

// Rectangles: right and bottom exclusive; empty when right <= left or bottom <= top.
int32_t set_rect(RECT* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);  // gives bottom
int is_rect_empty(const RECT* rect);                                                     // 1 empty (also null), else 0
// Destination = the overlap (written even when empty); 1 when not empty; 0 and
// the destination untouched when a or b is null.
int intersect_rect(RECT* destination, const RECT* a, const RECT* b);
// Destination = the bounding box of the non-empty ones (b when a is empty); 1
// when not empty; 0 and the destination untouched when a or b is null.
int union_rect(RECT* destination, const RECT* a, const RECT* b);
int offset_rect(RECT* rect, int32_t dx, int32_t dy);  // 1; 0 for a null rectangle
// Shrinks the rectangle to the aspect widthUnits : heightUnits, keeping its
// top-left corner (MulDiv rounding); gives the new right edge.
int32_t fit_rect_to_aspect(RECT* rect, int32_t widthUnits, int32_t heightUnits);
