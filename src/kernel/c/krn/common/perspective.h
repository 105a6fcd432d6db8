// Perspective changes of a bitmap's stored rows: storing a bitmap (or a copy of
// it) in another of the eight view perspectives, by the vertical flip and the
// clockwise turn that view_perspective_delta gives, and flipping or mirroring
// the image as seen whatever the bitmap's code.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// Stores the rows in code `code`. With a destination, the destination first
// becomes a copy of the source (V_CopyBitmapHandle with copyFlags, then
// V_CopyBitmapData) and the copy is changed; with none the source itself. The
// calling thread's status callback is suspended meanwhile (and put back on
// every return). 1; -13 a null source, or a code (new or the source's) outside
// 1..8; -2 an unallocated source; copy, flip and rotation results: a copy is
// then freed again, and a bitmap changed in place gets its rows and code back.
int change_view_perspective(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize, int32_t code,
                            uint32_t copyFlags);
// In place: -13 null or unallocated; -789; change_view_perspective's results.
int V_SetBitmapViewPerspective(BitmapHandle* bitmap, int32_t code);
// Flips the seen image top to bottom: the stored rows' mirror for the
// transposed codes (5..8), their flip for the others. -13 null or unallocated;
// -789; the flip's or mirror's result.
int flip_or_mirror_by_perspective(BitmapHandle* bitmap);
// Mirrors the seen image left to right: the stored rows' flip for the
// transposed codes, their mirror for the others. -13 null; -789; the flip's
// or mirror's result (-2 unallocated).
int mirror_or_flip_by_perspective(BitmapHandle* bitmap);
