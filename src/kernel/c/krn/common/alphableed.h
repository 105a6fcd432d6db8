// Colour under alpha in RGBA bitmaps of 32 bits (8-bit samples) and 64 bits
// (16-bit samples) per pixel, alpha the fourth sample: bleeding the colour of
// opaque pixels into their mostly transparent neighbours (so that a later
// filter that mixes neighbours does not pull in the arbitrary colour of
// transparent pixels), and a scan for alpha below full.
//
// Numeric contract (M = 255 or 65535 full alpha, H = 128 or 32768, S = 8 or 16):
// - mostly transparent: alpha < H; mostly opaque: alpha >= H;
// - blend of a colour sample c toward an opaque neighbour's n with its alpha w:
//   ((M - w) c + w n) >> S in unsigned 32-bit arithmetic (an equal colour may
//   lose one step: 255 x 255 >> 8 = 254);
// - colour samples only are changed, never alpha.
//
// The bitmap is accessed for the duration of a call; rows are read, changed and
// stored one at a time. A failed read or store stops the call with its status
// (rows stored before it stay).
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// Horizontal pass (when horizontal is non-zero), over every row: a mostly
// transparent pixel p between L = max(p - 1, 0) and R = min(p + 1, N - 1) is
// blended toward R when R is mostly opaque (and then a mostly transparent L
// toward R too, with R's alpha), else toward L when L is mostly opaque (and
// then a mostly transparent R toward L); p then moves on by two.
// Vertical pass (when vertical is non-zero), on the result: a pixel of alpha 0
// takes the colour of the pixel below when that has alpha, else of the pixel
// above when that has alpha (and passes it on to the transparent pixel below);
// the first row is its own row above, the last its own row below.
// 1; -2 null or unallocated bitmap; -789; -13 a depth other than 32 and 64;
// -1 no buffers; the access status; a failed row read or store.
int bleed_colors_under_alpha(BitmapHandle* bitmap, int32_t horizontal, int32_t vertical);

// Sets *anyBelowFull when a pixel's alpha is below M, *anyTransparent (and
// *anyBelowFull) when one is below 2; the scan stops at that pixel.
// 1; -2 null or unallocated bitmap; -13 a null out argument or a depth other
// than 32 and 64; -789; -1; the access status; a failed row read. Both out
// arguments are 0 unless the scan says otherwise.
int has_partial_alpha(BitmapHandle* bitmap, int32_t* anyBelowFull, int32_t* anyTransparent);
