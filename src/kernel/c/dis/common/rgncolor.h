// Regions from colours: a bitmap gets the region of all its pixels whose colour
// passes a test (every channel between two colours, hue, saturation and value
// between two HSV values, or one exact colour), combined with its current region
// by a region combine mode (set_bitmap_region, region.h).
//
// Colour words (u32): 0x00BBGGRR; bit 26 set (COLOR_KIND_GRAY) is the grey form,
// a 16-bit grey value in bits 0..15 whose high byte is the level of all three
// channels where a test works on 8-bit channels; a top byte of 1 is a palette
// index (region_from_color on bitmaps of 8 bits or less). HSV words: hue in bits
// 0..7 (256 steps a turn), saturation 8..15, value 16..23, the scales of
// rgb_to_hsv_8 (hsvhls.h).
//
// How pixels are tested:
// - 1 to 8 bits per pixel: once per palette entry (the first nColors, at most
//   256); a pixel passes when its index's entry did. Rows are not read at all
//   when no entry passes.
// - deeper bitmaps: each row converted in place to 24-bit blue, green, red
//   (convert_row_buffer) and tested on those bytes;
// - 12- and 16-bit grey bitmaps without an active 8-bit look-up table: grey-form
//   bounds and values are tested on the 16-bit samples themselves.
// Bounds are inclusive. A hue range whose lower hue lies above its upper one
// runs through 0; a hue of a full turn counts as 0.
//
// Every operation builds its region into a row buffer that starts cleared; a
// failed row read or conversion, access or release stops it with that status,
// and then the bitmap and its region are left as they were. Otherwise the result
// is that of set_bitmap_region, which takes over the region (an image in which
// nothing passes still applies the empty region with the mode). Status codes:
// -2 a null bitmap or one without data; -1 no memory; -13 a negative size or a
// bad mode; -789 a wrong StructSize (the V_ forms).
//
// No state of its own and no locks; the bitmap is accessed for the row loop only.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// Pixels whose red, green and blue each lie between those of the two words.
int region_from_color_range(BitmapHandle* bitmap, uint32_t lower, uint32_t upper, int32_t mode);
int V_SetBitmapRegionColorRange(BitmapHandle* bitmap, uint32_t lower, uint32_t upper, int32_t mode);
// Pixels whose hue, saturation and value lie between those of the two HSV words.
int build_hsv_range_region(BitmapHandle* bitmap, int32_t mode, uint32_t lowerHsv, uint32_t upperHsv);
// The same with the two HSV words read through pointers (-13 for a null one).
int V_SetBitmapRegionHSVRange(BitmapHandle* bitmap, const uint32_t* lowerHsv, const uint32_t* upperHsv, int32_t mode);
// Pixels of one colour: on 1 to 7 bits the pixels of the palette index (the
// index form, or the first entry of the colour); on 8 bits every entry of the
// colour (or the one index of the index form); deeper, the exact 24-bit colour.
int region_from_color(BitmapHandle* bitmap, uint32_t color, int32_t mode);
// The white pixels replace the region (a 1-bit mask's set pixels, with the
// default palette). The second argument is not read.
int V_SetBitmapRegionWhite(BitmapHandle* bitmap, uint32_t unused);

// The 16-bit grey paths that the operations above choose for grey 12- and
// 16-bit bitmaps: samples between two grey-form bounds (signed with
// BITMAP_SIGNED, the sign at HighBit), samples whose HSV (hue 0, saturation 0,
// value the sample's high byte) lies in the range, samples equal to a value.
int region_from_grey16_range(BitmapHandle* bitmap, uint32_t lower, uint32_t upper, int32_t mode);
int region_from_grey16_hsv_range(BitmapHandle* bitmap, int32_t mode, uint32_t lowerHsv, uint32_t upperHsv);
int region_from_grey16_value(BitmapHandle* bitmap, uint32_t value, int32_t mode);

// 1 for a grey 12- or 16-bit bitmap whose 8-bit look-up table is not in use
// (its samples are tested on the 16-bit scale), else 0.
int grey16_without_active_lut(const BitmapHandle* bitmap);

// The tests on single values: 1 when they pass, else 0.
int rgb_in_range(int32_t red, int32_t green, int32_t blue, uint32_t lower, uint32_t upper);
int hsv_in_range_8(int32_t red, int32_t green, int32_t blue, uint32_t lowerHsv, uint32_t upperHsv);
int grey16_hsv_in_range(uint32_t grey16, uint32_t lowerHsv, uint32_t upperHsv);
// Limit tests of the low 16 bits of a value, read unsigned or signed: 1 when at
// most the limit.
int grey16_at_most(uint32_t value, int32_t limit);
int grey16_signed_at_most(uint32_t value, int32_t limit);
// Does nothing: 1.
int region_color_nothing();
