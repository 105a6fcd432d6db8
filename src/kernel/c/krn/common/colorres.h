// Colour resolution: a whole bitmap converted to another depth, into a
// destination bitmap, into itself (in place) or row by row only to a caller's
// callback; and every bitmap of a list in place with one shared palette.
//
// Outputs of 1 to 8 bits get a palette chosen by its type (respalette.h) and
// their pixels by dithering (method in flag bits 16 to 23) or, when every
// source colour is an entry of the palette, through a colour match tree.
// Outputs of 12 to 64 bits go through the row conversion engine in the order
// the flags ask for:
//
//   flags & 0x4884   order
//   0                0 red first
//   0x4              1 blue first
//   0x80             2 grey (12, 16 and 32 bits; 24, 48 and 64 bits refuse, -27)
//   0x84             2 grey below 24 bits, else 1
//   0x800            5 (24 and 48 bits; others refuse, -27)
//   0x4000           7 5-6-5 (16 bits; others refuse, -27)
//   other            refused, -13
//
// 12-bit outputs are always grey. Flag 0x1000000 passes 0x20 on to the row
// conversions. Rows are read, converted and written one at a time; the status
// callback hears 0, then the percentage after each row that raised it.
//
// A failed or stopped conversion leaves the source as it was (in place, the
// caller's handle is restored; its lock count then reads 0) and a separate
// destination without data.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/list.h"

const uint32_t COLORRES_BLUE_FIRST = 0x4;
const uint32_t COLORRES_GREY = 0x80;
const uint32_t COLORRES_ORDER5 = 0x800;
const uint32_t COLORRES_565 = 0x4000;
const uint32_t COLORRES_ORDER_MASK = 0x4884;
const uint32_t COLORRES_ROW_FLAG_20 = 0x1000000;
inline uint32_t colorres_dither_flags(uint32_t method) { return (method & 0xFF) << 16; }

// Called with each converted row in the destination's format; anything but 1
// stops the conversion with that value.
typedef int (*ColorResolutionRowCallback)(BitmapHandle* destination, uint8_t* row, int32_t rows, void* userData);

// destination: null (rows only reach the callback), the source itself (in
// place) or another handle, whose StructSize becomes destinationSize. palette:
// the caller's palette (written back with the colours an optimised palette
// fills in). count: palette entries (0: 2^bits). 1; -789; -1927 floating-point
// samples; -13; -27; -1; a step's failure; the row callback's or status
// callback's stop value.
int V_SetBitmapColorResolution(BitmapHandle* source, BitmapHandle* destination, uint32_t destinationSize,
                               int32_t bitsPerPixel, uint32_t flags, RGBQUAD* palette, uint32_t reserved,
                               uint32_t count, ColorResolutionRowCallback callback, void* userData);
int change_color_resolution(BitmapHandle* source, BitmapHandle* destination, uint32_t destinationSize,
                            int32_t bitsPerPixel, uint32_t flags, RGBQUAD* palette, uint32_t count,
                            HPALETTE paletteObject, ColorResolutionRowCallback callback, void* userData);
// Every bitmap of the list in place, the palette of 1- to 8-bit outputs shared
// (an optimised one made for the whole list, or the caller's, with one dithering
// lookup). 1; -13; -1; the first failure of a bitmap (which stops the loop).
int V_SetBitmapListColorResolution(BitmapList* list, int32_t bitsPerPixel, uint32_t flags, RGBQUAD* palette,
                                   HPALETTE paletteObject, uint32_t count);
int set_list_color_resolution(BitmapList* list, int32_t bitsPerPixel, uint32_t flags, RGBQUAD* palette,
                              HPALETTE paletteObject, uint32_t count, uint32_t unused1, uint32_t unused2);
// Entries count to 255 take the first of entries 0 .. count - 1 that is
// neither black nor white (grey 0x7F7F7F when there is none).
void fill_palette_tail(RGBQUAD* palette, uint32_t count);
