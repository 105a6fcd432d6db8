// Colour resolution palettes: the destination palette of a conversion to 1 to
// 8 bits and how pixels reach it, through dithering or, when every source
// colour is an entry of it, an exact colour match.
//
// The palette type is the low ten bits of the colour-resolution flags: 1 the
// fixed palette of the output depth (0x41 the colour cube at 8 bits), 0x40 the
// cube, 0x10 the caller's palette (0x30 with the thread's colour lookup table
// for dithering), and 0, 2, 8, 10, 0x22 and those with 0x200 an optimised one,
// which fills the free entries of a working palette around the entries the
// caller (or the display's reserved colours, flag 0x8) fixes. Modifiers: 0x20
// always dither an optimised palette; 0x100 the palette comes from a platform
// palette object; 0x200 do not ask for the optimised palette's lookup; 0x400
// let its popularity pre-pass start at 2 boxes.
//
// Working palettes are 256 RGBQUAD entries whose fourth byte marks a role: 0
// fixed, bit 0 clear with bit 1 set free (they start as all bytes 2).
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/list.h"

enum ColorResolutionFlag : uint32_t {
    COLORRES_TYPE_MASK = 0x3FF,
    COLORRES_FIXED = 0x1,
    COLORRES_KEEP_SYSTEM = 0x8,
    COLORRES_CALLER = 0x10,
    COLORRES_THREAD_LOOKUP = 0x20,  // with the caller's palette; with an optimised one: always dither
    COLORRES_CUBE = 0x40,
    COLORRES_PALETTE_OBJECT = 0x100,
    COLORRES_NO_LOOKUP = 0x200,
    COLORRES_POPULARITY = 0x400,
};

// Chooses the palette of a conversion to the destination's depth (its nColors
// holds the count) and gives it to the destination. *needDither: 0 when every
// source colour is an entry; *lookup: a 15-bit dithering lookup or null (the
// optimised palette's, to be freed with heap_free, or the thread's table). The
// merged colours of an optimised palette also go into the caller's palette.
// 1; -13 an unknown type, the cube below 8 bits, the caller's type without a
// palette, or a palette object without entries; the optimised palette's failure.
int choose_resolution_palette(BitmapHandle* source, BitmapHandle* destination, uint32_t flags, HPALETTE paletteObject,
                              RGBQUAD* callerPalette, int* needDither, uint32_t count, RGBQUAD* working,
                              RGBQUAD* result, uint32_t** lookup);
// The display's reserved colours into the first and last places of count
// entries (fourth byte 0): the number captured, 0 without a palette display.
uint32_t capture_system_palette(RGBQUAD* palette, uint32_t count);
// A palette object's entries (at most count, all when 0; *count then becomes
// the number read) in a 256-entry heap block the caller frees, with reserved
// and no-collapse entries fixed, explicit ones taken from the display's
// reserved colours where they can be, and the rest free; null with *status -13
// when nothing can be read.
RGBQUAD* read_palette_object(HPALETTE paletteObject, uint32_t* count, int* status);
// One palette for all bitmaps of a list: the caller's fixed entries (or the
// display's with keepSystem) and an optimised palette of the list in the free
// ones; *count shrinks when the colours are exactly fewer. *lookup always gets
// a lookup (the optimised one, or a zeroed one) to free with heap_free. 1; -1;
// -13; the list palette's failure.
int make_list_palette(BitmapList* list, RGBQUAD* callerPalette, RGBQUAD* result, uint32_t** lookup, uint32_t* count,
                      int keepSystem, HPALETTE paletteObject);
// The nearest entry of each 5-5-5 cell's corner: 32768 entries of index + 1, in
// a heap block; null for a null palette or without memory.
uint32_t* build_rgb555_index_lookup(const RGBQUAD* palette, uint32_t count);
