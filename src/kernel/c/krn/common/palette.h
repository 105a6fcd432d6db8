// Palettes of 1- to 8-bit bitmaps: the fixed palette of each depth, grey ramps
// and their classification. Entries are RGBQUAD (blue, green, red, reserved).
//
// The fixed palettes are process-wide constants: where red, green and blue are
// split into index bits, a channel of n bits takes as level k the integer
// nearest to 255 k / (2^n - 1). The 216-colour cube is entry i = (blue 51 (i mod
// 6), green 51 ((i / 6) mod 6), red 51 (i / 36)), entries 216 to 255 zero.
#pragma once
#include <windows.h>
#include <stdint.h>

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
