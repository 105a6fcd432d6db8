// Palettes of 1- to 8-bit bitmaps: the fixed palette of each depth, grey ramps
// and their classification, the palette storage of a bitmap, its grey test and
// the bridge to GDI logical palettes. Entries are RGBQUAD (blue, green, red,
// reserved).
//
// A bitmap's palette (pPalette, nColors entries) is one moveable global block
// kept locked and found again from its pointer. Every block holds 256 entries,
// zeroed past the ones given: pixel reads and the converters index up to
// 2^depth whatever nColors says.
//
// The fixed palettes are process-wide constants: where red, green and blue are
// split into index bits, a channel of n bits takes as level k the integer
// nearest to 255 k / (2^n - 1). The 216-colour cube is entry i = (blue 51 (i mod
// 6), green 51 ((i / 6) mod 6), red 51 (i / 36)), entries 216 to 255 zero.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// The constant fixed palette of depth 1..8 (2^depth entries); null otherwise.
const RGBQUAD* get_fixed_palette_table(uint32_t depth);
// The constant 256-entry colour cube.
const RGBQUAD* get_color_cube_palette();
// Depth 0: the 256-entry identity grey ramp; 1..8 the depth's entries. 1, or -13
// for a null destination or a depth above 8.
int fill_fixed_palette(RGBQUAD* destination, uint32_t depth);
// count entries of an even grey ramp: 256 gives (i, i, i, 0), other counts
// i x 255 / (count - 1) truncated.
void fill_grey_palette(RGBQUAD* destination, uint32_t count);
// 0 not grey, 1 ascending ramp from black, 2 descending from white, 3 other grey.
int classify_grey_palette(const RGBQUAD* entries, uint32_t count);

// ---- palette storage (no lock: a bitmap's palette belongs to its thread) ----

const uint32_t PALETTE_BLOCK_ENTRIES = 256;

// A new palette block with count entries (at most 256) copied in, the rest
// zero; null for a count of 0 or above 256 or without memory.
RGBQUAD* duplicate_palette(const RGBQUAD* entries, uint32_t count);
// Frees the bitmap's palette block, if any, and clears the link.
void free_bitmap_palette(BitmapHandle* bitmap);
// Replaces the palette with a copy of count entries (nColors = count); null
// entries only remove it (1). -1 for a count of 0 or above 256 or without
// memory (the bitmap then has none); -13 for a null bitmap.
int set_bitmap_palette(BitmapHandle* bitmap, const RGBQUAD* entries, uint32_t count);
int copy_bitmap_palette(BitmapHandle* destination, const BitmapHandle* source);  // 1, -13, -789, -1
// A grey ramp of 2^BitsPerPixel entries: 1, -13, -27 outside 1..8, -1.
int set_bitmap_grey_palette(BitmapHandle* bitmap);
// The fixed palette of depth log2(nColors): 1; 0 for another nColors (no
// palette then); -13; -1.
int set_bitmap_fixed_palette(BitmapHandle* bitmap);
RGBQUAD* new_fixed_palette(uint32_t depth);  // depth 0 or 1: black and white; null above 8
RGBQUAD* new_grey_palette_256();
// Writes count entries at first: 1; -2 null or unallocated; -789; -13 for a
// negative first or count, a range past nColors, a depth above 8 or null
// entries; -1. A bitmap without palette first gets a zeroed one.
int V_PutBitmapPaletteEntries(BitmapHandle* bitmap, int32_t first, int32_t count, const RGBQUAD* entries);

// The number of entries copied from first on, up to nColors: 0 for a null
// destination or palette, a negative first or count, or first at or past nColors.
uint32_t copy_bitmap_palette_entries(const BitmapHandle* bitmap, int32_t first, int32_t count, RGBQUAD* destination);
// The first count entries (at most nColors and 256) of the bitmap's palette,
// or of the fixed palette of its depth when it has none: the colours its
// indexes are read as. The number copied (0 for a null bitmap or destination).
uint32_t copy_bitmap_palette_or_fixed(const BitmapHandle* bitmap, int32_t count, RGBQUAD* destination);
// 1 when exactly count entries were copied; -2 null; -789; -13 otherwise.
int V_GetBitmapPaletteEntries(const BitmapHandle* bitmap, int32_t first, int32_t count, RGBQUAD* destination);
// Red, green and blue of the first min(count, nColors) entries equal: 1 (also
// without palette); 0 on a difference or a null bitmap.
int bitmap_palette_equals(const BitmapHandle* bitmap, const RGBQUAD* entries, uint32_t count);

// The grey kind of a bitmap (codes of classify_grey_palette); -13 null, -789,
// -1486 when the look-up table of grey data does not cover its bit window.
int V_IsGrayscaleBitmap(const BitmapHandle* bitmap);
int V_IsGrayscaleBitmapEx(const BitmapHandle* bitmap);
// Ramp tests of look-up tables on their red channel (8-bit RGBQUAD entries with
// a tolerance of 1, 16-bit entries of four words with 255): 1 rising, 2
// falling, 3 not such a ramp.
int classify_lut_ramp(const RGBQUAD* entries, uint32_t count, int32_t low, int32_t high);
int classify_lut16_ramp(const uint16_t* entries, uint32_t count, int32_t low, int32_t high);

// ---- GDI bridge (each GDI call under an exception guard; failures give 0) ----

// A logical palette (version 0x300) of count entries, flags from the reserved bytes.
HPALETTE create_gdi_palette(const RGBQUAD* entries, uint32_t count);
HPALETTE create_gdi_palette_for_bitmap(const BitmapHandle* bitmap);
uint32_t get_gdi_palette_size(HPALETTE palette);
// Up to count (at most 256) entries from index 0, reserved byte = flags; the number read.
uint32_t get_gdi_palette_entries(HPALETTE palette, uint32_t count, RGBQUAD* destination);
uint32_t set_gdi_palette_entries(HPALETTE palette, uint32_t first, uint32_t count, const RGBQUAD* entries);
HPALETTE duplicate_gdi_palette(HPALETTE palette);
// 1; -2 null bitmap; -789; -13 null handle or a count outside 2..256; -1.
int set_bitmap_palette_from_gdi(BitmapHandle* bitmap, HPALETTE palette);
// The system palette of a palette display, else 0.
HPALETTE create_screen_palette();
// GetNearestPaletteIndex in a temporary palette of the bitmap's; 0 without one.
uint32_t nearest_gdi_palette_index(const BitmapHandle* bitmap, COLORREF colour);

// The display's palette queries, reached through one indirection so that a
// test can stand in a palette device (the headless display has none).
struct DisplayPaletteDevice {
    int (*getDeviceCaps)(HDC dc, int index);
    UINT (*getSystemPaletteEntries)(HDC dc, UINT first, UINT count, PALETTEENTRY* entries);
};
// Null restores GDI; gives the previous device (null for GDI).
const DisplayPaletteDevice* set_display_palette_device(const DisplayPaletteDevice* device);
int display_device_caps(HDC dc, int index);
UINT display_system_palette_entries(HDC dc, UINT first, UINT count, PALETTEENTRY* entries);
