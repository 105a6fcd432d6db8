// Dithering: rows of any depth a bitmap can hold turned into palette indexes of
// 1 to 8 bits, row after row, by error diffusion (six kernels), an ordered or a
// clustered-dot 8 x 8 threshold matrix, or nearest colour only.
//
// A caller attaches a DitherRecord to a bitmap (start_bitmap_dither), calls
// dither_row once for every row from the top down (the record carries the
// diffused error and the matrix row from one call to the next) and detaches it
// (end_bitmap_dither; V_FreeBitmap does it too). The method is the bitmap's
// DitherMethod at start.
//
// Numeric contract: integer arithmetic. Pixels are fetched as red, green and
// blue bytes; the grey level is (2 red + 5 green + blue + 4) >> 3. A pixel's
// carried error is the sum of the weighted errors its neighbours sent it,
// divided once by the kernel's divisor, truncated toward zero; the channel plus
// the error is clamped to 0..255 and its new error is measured against the
// target palette entry chosen. Rows are scanned left to right; errors sent off
// the row are dropped. Fixed palettes map by shifts and masks (the colour cube
// by divisions by 51), other palettes through a 15-bit colour lookup that caches
// one nearest-colour search per 5-5-5 cell, against the cell's corner.
//
// The record and its rows come from the kernel allocator's heap kind. A record
// belongs to one bitmap and its rows are dithered by one thread in order.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

enum DitherMethodCode : uint32_t {
    DITHER_NONE = 0,
    DITHER_FLOYD_STEINBERG = 1,
    DITHER_STUCKI = 2,
    DITHER_BURKES = 3,
    DITHER_SIERRA = 4,
    DITHER_STEVENSON_ARCE = 5,
    DITHER_JARVIS = 6,
    DITHER_ORDERED = 7,
    DITHER_CLUSTERED = 8,
};

// What the record maps colours onto: a palette of the caller's with its own
// lookup (0), any palette with the caller's lookup (1), the fixed palettes of 1
// to 8 bits (2 to 9) and the 216-colour cube (10).
enum DitherPaletteKind : uint32_t {
    DITHER_KIND_OWN_LOOKUP = 0,
    DITHER_KIND_CALLER_LOOKUP = 1,
    DITHER_KIND_FIXED_1 = 2,
    DITHER_KIND_FIXED_8 = 9,
    DITHER_KIND_CUBE = 10,
};

const uint32_t DITHER_LOOKUP_ENTRIES = 32768;

// The 15-bit cell of a colour: (red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3).
inline uint32_t rgb555_key(uint32_t red, uint32_t green, uint32_t blue) {
    return ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
}

struct DitherRecord {
    uint32_t RowCounter;          // rows dithered so far with methods 7 and 8
    uint32_t ColorCount;          // 1..256
    RGBQUAD SourcePalette[256];   // the bitmap's palette (fixed one when it has none), 1 to 8 bits
    RGBQUAD TargetPalette[256];   // the first ColorCount entries dithered to, the rest 0
    uint32_t* ColorLookup;        // 32768 slots: 0 unknown, else 1 + a MatchPalette position
    uint32_t SourceBitsPerPixel;
    uint32_t Method;
    uint32_t PaletteKind;
    uint32_t OutputBitsPerPixel;  // 1..8; other values write nothing
    uint32_t ErrorRows;           // 0 to 3
    uint32_t ErrorRowLength;      // width at start + 2 x margin, 0 without error rows
    // Rows +1, +2, +3 of signed error numerators, ErrorRowLength positions of
    // four (red, green, blue, unused) each; only the first ErrorRows exist.
    int32_t* ErrorBuffers[9];
    RGBQUAD MatchPalette[256];    // blue, green, red, palette index
    uint32_t MatchCount;
    uint32_t GreyBits;
    uint32_t GreyMask;
    uint32_t GreyShift;
    // Read at start as well: the width the error rows were made for (no row is
    // dithered wider) and the source's colour order; work rows of that width.
    uint32_t StartWidth;
    int32_t SourceOrder;
    uint8_t* RgbRow;              // 3 bytes a pixel
    int32_t TargetLanes[256][4];  // TargetPalette as red, green, blue, 0
    uint8_t* IndexRow;            // 1 byte a pixel
};

// Builds a record for the bitmap and attaches it at pDitherData, ending an
// earlier one. The bitmap's depth, Width, Order, DitherMethod, palette and grey
// bit window are read now. A lookup given is borrowed (kind 1) and may be
// shared by records used on one thread. 1; -789; -13 for a depth not 1..8, 12,
// 16, 24, 32, 48, 64, a count of 0 or above 256, a method above 8, a null
// bitmap, or a grey bitmap whose LowBit lies above its HighBit (or a HighBit
// above 31); -1 without memory. A failure attaches nothing.
int start_bitmap_dither(BitmapHandle* bitmap, const RGBQUAD* palette, uint32_t count, uint32_t outputBitsPerPixel,
                        uint32_t* lookup);
// The output depth from the count: 1 bit for 1..2 colours, 2 for 3..4, ... 8
// for 129..256. -13 for a null bitmap, a count of 0 or above 256; -789.
int start_bitmap_dither_by_colors(BitmapHandle* bitmap, const RGBQUAD* palette, uint32_t count);
// Converts the bitmap's current Width pixels (at most the width at start) of
// the source row into indexes written most significant bit first from bit 7 of
// the destination's first byte; other bits of the bytes written stay. Source
// and destination may be one buffer. 1; -13 for a null bitmap, record or row;
// -789.
int dither_row(BitmapHandle* bitmap, const void* source, void* destination);
// Frees the record (its own lookup, error and work rows) and clears
// pDitherData. 1 (also without a record); -13 for a null bitmap.
int end_bitmap_dither(BitmapHandle* bitmap);
// Enters every MatchPalette entry at its 15-bit cell as position + 1 where the
// slot is still 0 (the lowest position wins). The record must have a lookup.
void fill_dither_color_lookup(DitherRecord* record);

// ---- Fetching rows as colour, shared with the optimised palette ----------

// How the grey samples of a 12-, 16- or 32-bit grey row become colour: v =
// (sample >> shift) & mask, then entry v of the 16-bit table (high bytes of its
// blue, green and red words) when given, else of the 8-bit table, else grey v
// (widened to v x 255 / mask when the mask is below 255; its low byte). An
// index past a table's length takes its last entry.
struct GreyFetch {
    uint32_t mask;
    uint32_t shift;
    const RGBQUAD* lut;
    uint32_t lutLength;
    const uint16_t* lut16;
    uint32_t lut16Length;
};
// The grey window of a bitmap: the top count bits (at most maxBits) of
// LowBit..HighBit (a negative LowBit is 0, a negative HighBit the top bit). 1,
// or -13 when the window holds no bit or HighBit is above 31.
int grey_window(const BitmapHandle* bitmap, int32_t maxBits, uint32_t* count, uint32_t* mask, uint32_t* shift);
// The look-up tables of a grey bitmap into the fetch: its 16-bit table (216
// layout) whatever its flags, else its 8-bit one. 1 when it has one, else 0.
int grey_tables(const BitmapHandle* bitmap, GreyFetch* grey);
// count pixels of a row of the depth and order as red, green, blue triples.
// palette: 256 entries for depths 1 to 8. Orders: 16 bits 1 red in bits 10-14,
// 0 red in bits 0-4, 2 grey, other 5-6-5; 24 and 48 bits 1 blue first, 0 red
// first, other order 5 (turned back first); 32 bits 2 grey, 1 blue first, other
// red first; 64 bits 1 blue first, other red first.
void fetch_row_rgb(const uint8_t* row, uint32_t count, int32_t bitsPerPixel, int32_t order, const RGBQUAD* palette,
                   const GreyFetch& grey, uint8_t* rgb);
