// The region record of a bitmap: a set of pixels stored as sorted [start, end)
// pairs per row, owned by the bitmap and freed with it.
#pragma once
#include "src/kernel/c/krn/common/bitmaphandle.h"

struct BitmapRegion;

// Frees a region record with everything it holds: 1, or -13 for a null region.
int free_region_record(BitmapRegion* region);
// A deep copy in *out (null for a null region): 1, or -1 when memory fails.
int clone_region(BitmapRegion** out, const BitmapRegion* region);
// Gives the destination a copy of the source's region moved by dx, dy (clipped
// to the destination unless it has BITMAP_NO_CLIP); the destination's link is
// set to null first without freeing what it held. -13 for a null source.
int copy_bitmap_region(BitmapHandle* destination, const BitmapHandle* source, int32_t dx, int32_t dy);
