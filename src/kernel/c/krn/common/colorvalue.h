// Kernel colour values: the 32-bit form in which fills, pixels, conversions and
// combines pass a colour, and its resolution into what a bitmap stores.
//
// Bits 0-7 red, 8-15 green, 16-23 blue, 24-31 the kind: 0x00 an RGB colour
// (the Windows COLORREF 0x00BBGGRR), 0x01 a palette index in the low bits (a
// 12- or 16-bit grey target takes bits 0-15 as its raw sample), 0x02 a 16-bit
// grey level that a 12-bit grey fill places into the bitmap's bit window, 0x04
// a 16-bit grey level (its high byte as red, green and blue where the target is
// not grey or has an active 8-bit look-up table, else the raw sample). The fill
// treats other kinds as RGB colours. 0x80000000 reports a failed pixel read.
#pragma once
#include <windows.h>
#include <stdint.h>

struct BitmapHandle;

const uint32_t COLOR_KIND_RGB = 0x00;
const uint32_t COLOR_KIND_INDEX = 0x01;
const uint32_t COLOR_KIND_FILL_LEVEL = 0x02;
const uint32_t COLOR_KIND_GRAY = 0x04;
const uint32_t COLOR_READ_FAILED = 0x80000000u;

inline uint32_t color_kind(uint32_t value) { return value >> 24; }
inline uint32_t make_index_color(uint32_t index) { return (COLOR_KIND_INDEX << 24) | (index & 0xFFFFFF); }
inline uint32_t make_gray_color(uint32_t level16) { return (COLOR_KIND_GRAY << 24) | (level16 & 0xFFFF); }

// The colour value in the form the bitmap stores: grey kinds become the
// bitmap's sample, a LUT index or an RGB grey; colours of bitmaps of 1 to 8
// bits become the index kind of the nearest palette entry (the platform's own
// choice); an index into the reference bitmap's palette becomes the same index
// when the bitmap has the same colour there, else the index of the entry nearest
// to that colour (or that colour itself, for bitmaps above 8 bits). A null
// bitmap gives the value unchanged.
uint32_t resolve_color_for_bitmap(const BitmapHandle* bitmap, const BitmapHandle* reference, uint32_t value);
// The RGB colour a value shows on the bitmap: palette and look-up-table entries
// of the resolved value (16-bit tables through their high bytes), else the
// resolved value itself; 0 for a null bitmap or a wrong StructSize.
uint32_t color_to_rgb_for_bitmap(const BitmapHandle* bitmap, uint32_t value);

// Fills count pixels of a row in the bitmap's format with the colour value
// (pixels from the first bit of the buffer; within a byte, pixels of 1 to 7 bits
// from the most significant bit down). 1; -13 for a null bitmap or row, or a
// grey bitmap whose LowBit lies above its HighBit (or whose HighBit is above
// 31), with nothing written. A depth the kernel does not know writes nothing.
// Colours for palette depths take the nearest entry of the bitmap's palette
// (index 0 without one).
int fill_row_with_color(const BitmapHandle* bitmap, uint32_t value, void* row, int32_t count, uint8_t alpha);
// One pixel, alpha 255.
int color_to_pixel(const BitmapHandle* bitmap, uint32_t value, void* pixel);
