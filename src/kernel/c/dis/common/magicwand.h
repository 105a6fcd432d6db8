// The magic wand: a bitmap gets the region of the area around a seed pixel whose
// colours lie within a tolerance of the seed's: every pixel reached from the seed
// through horizontal and vertical neighbours (4-connected) that passes the colour
// test, combined with the bitmap's current region by a region combine mode.
//
// The colour test: each channel (blue, green, red) between seed - lower
// tolerance and seed + upper tolerance, inclusive, clamped to the channel's
// scale (0..255, or 0..65535 for grey 12- and 16-bit bitmaps without an active
// 8-bit look-up table; -32768..32767 for signed data without one); optionally a
// pixel fails when any of its channels equals the exclusion colour's. Grey
// bitmaps (Order 2) take the smallest channel of each tolerance. On grey 12- and
// 16-bit bitmaps, tolerances in the grey form (bit 26) test the raw samples.
// Tolerance and colour words are those of rgncolor.h.
//
// The area is found by a scanline seed fill with an explicit stack of spans over
// two bit maps of the source's size: the colour test's answers and the pixels
// of the area, whose runs become the region row by row.
//
// The seed's colour is read as the kernel's pixel access gives it
// (V_GetPixelColor; V_GetPixelData for raw samples); every other pixel is read
// by the fill itself, a group of pixels at a time (in place where the rows lie
// in plain memory).
//
// Status codes: -2 a null bitmap or one without data; -13 a seed outside the
// bitmap (refused before the bitmap is touched), a seed whose colour cannot be
// read, a depth the wand does not read (32-bit grey among them), an empty grey
// bit window, or a look-up table shorter than the window; -1 no memory; -789 a
// wrong StructSize (the V_ forms); failures of the row reads, the work bitmaps
// and set_bitmap_region as they come. A seed that fails its own test (the
// exclusion colour) gives the empty region. On every failure the bitmap keeps
// its region and all work storage is freed.
//
// No state of its own and no locks.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// One span of the fill's stack: pixels left..right of row y, beside a run of the
// area in the row above or below.
struct SeedSpan {
    int32_t y;
    int32_t left;
    int32_t right;
};

// How the wand reads a pixel's channels (set up once per call).
enum WandPixelFormat : int32_t {
    WAND_INDEX,      // 1 to 8 bits: the palette entry of the index
    WAND_GREY12,     // 12-bit grey sample through the window (and the look-up table)
    WAND_GREY16,     // 16-bit grey sample through the window (and the look-up table)
    WAND_555_BGR,    // 16 bits, order 1: blue in bits 0..4
    WAND_555_RGB,    // 16 bits, order 0: red in bits 0..4
    WAND_565,        // 16 bits, other orders
    WAND_BGR,        // 24 bits order 1, 32 bits order 1
    WAND_RGB,        // 24 bits order 0, 32 bits other orders
    WAND_BGR_WORDS,  // 48 and 64 bits order 1: the high bytes
    WAND_RGB_WORDS,  // 48 bits order 0, 64 bits other orders
    WAND_CONVERTED,  // 24 and 48 bits of other orders: converted as order 5 to 24-bit order 1
};

struct MagicWandContext {
    BitmapHandle* bitmap;
    int32_t count;     // spans on the stack
    int32_t blocks;    // stack blocks of 32768 spans
    int32_t top;       // the next free entry (equal to count)
    SeedSpan* stack;   // a locked moveable global block
    int32_t upper[3];  // channel bounds, blue, green, red
    int32_t lower[3];
    int32_t exclusion;  // not 0: a channel equal to the exclusion colour's fails
    int32_t exclusionColor[3];
    RGBQUAD palette[256];                   // the palette's first nColors entries, the rest zero
    int32_t greyBits;                       // significant bits of a grey sample
    int32_t greyShift;                      // the shift that brings them down
    uint32_t greyMask;                      // 2^greyBits - 1
    int16_t signedUpper, signedLower;       // raw path with BITMAP_SIGNED
    uint16_t unsignedUpper, unsignedLower;  // raw path otherwise
    int32_t raw;                            // not 0: tolerances in the grey form test the raw samples
    // How pixels are read and compared.
    WandPixelFormat format;
    int32_t signedChannels;  // channels compared as signed 16-bit values
    int32_t signShift;       // raw signed samples: the shift that brings the sign bit to bit 15
    const RGBQUAD* lut;      // the active 8-bit look-up table of grey data, or null
    // The fill's maps (one bit a pixel, 32 to a word, rowWords words a row):
    // the colour test's answers, worked out a group of 128 pixels at a time
    // when the fill first reaches the group, and the pixels of the area.
    const uint8_t* directRows;  // the bitmap's rows when they lie in plain memory, or null
    uint32_t* passBits;
    uint32_t* areaBits;
    int32_t* areaWords;         // per row the first and last word the area reaches
    uint8_t* groupsDone;        // per row `groups` flags
    int32_t rowWords;
    int32_t groups;             // (Width + 127) / 128
    int32_t readStatus;         // 1, or the first failed read
    uint8_t groupPasses[128];   // a group's answers, one byte a pixel
    uint8_t groupBytes[1032];   // a group's stored bytes (converted in place)
};

// Sets the magic-wand region of the area around (x, y) (storage rows and
// columns): see above. mode is the region combine mode of set_bitmap_region.
int magic_wand_region(BitmapHandle* bitmap, int32_t x, int32_t y, uint32_t exclusionColor, uint32_t lowerTolerance,
                      uint32_t upperTolerance, int32_t mode, int32_t exclusion);
int V_SetBitmapRegionMagicWand(BitmapHandle* bitmap, int32_t x, int32_t y, uint32_t lowerTolerance,
                               uint32_t upperTolerance, int32_t mode);
int V_SetBitmapRegionMagicWandEx(BitmapHandle* bitmap, int32_t x, int32_t y, uint32_t exclusionColor,
                                 uint32_t lowerTolerance, uint32_t upperTolerance, int32_t mode);

// Steps of the fill, on a context that magic_wand_region has set up.
// 1 when pixel (x, y) passes the colour test (read anew from the bitmap), else 0.
int wand_pixel_matches(MagicWandContext* context, int32_t y, int32_t x);
