// Resize front ends: a bitmap made wider, narrower, taller or shorter by one of
// the kernel's methods.
//
// resize_bitmap_into fills an allocated destination from a source of another
// size by the flag word's method:
//   0x1  bi-level counting (1-bit sources only, else ignored): a destination
//        pixel takes the counted value (black: index 0, or index 1 when the
//        palette falls from white) when at least t of the counted pixels fall
//        in its span, t from the area a = max(qx, 1) x max(qy, 1) of a
//        destination pixel (a < 4: 1; else from s, the integer square root of
//        a by Heron's iteration: s when s >= 5, s - 1 for 3 and 4, else 1);
//   0x2  area resampling (arearesample.h);
//   0x4  interpolated resampling (interpresample.h) when the destination is
//        taller or wider, else area resampling;
//   none nearest-neighbour rows: destination pixel (i, j) takes source pixel
//        (floor(i H / h), floor(j W / w)).
// 0x20 (alpha weighting) and bits not listed go to the resamplers unchanged.
// The nearest and bi-level methods copy pixel values: the destination has
// the source's depth (else -13) and receives the same indexes. Rows are stored
// in reverse order when the two bitmaps' view perspectives differ (nearest)
// or by each bitmap's own bottom-up order (bi-level, perspective 4).
// Progress: the thread's status callback, 0 first, then per destination row
// by integer stepping; any other answer than 1 stops the resize with it (rows
// stored so far stay). A failed row read or store stops it with its status.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

enum ResizeFlag : uint32_t {
    RESIZE_BILEVEL = 0x1,
    RESIZE_AREA = 0x2,
    RESIZE_INTERPOLATED = 0x4,
    RESIZE_AREA_ON_DEPTH_CHANGE = 0x8,  // V_ResizeBitmapInPerspective: a depth change selects area resampling
    RESIZE_ALPHA = 0x20,
};

// 1; -2 a null or unallocated bitmap; -13 a negative size, a source without
// pixels for a destination with pixels, another depth for the nearest and
// bi-level methods; 1 at once for a destination without pixels; -1 without
// memory; access, row, callback and resampler statuses.
int resize_bitmap_into(BitmapHandle* source, BitmapHandle* destination, uint32_t flags);
// The bi-level counting resize of one 1-bit bitmap into another. Status as above.
int resize_bitmap_rows(BitmapHandle* source, BitmapHandle* destination);

// The source brought to the destination's view perspective (when they differ
// other than between 1 and 4) and depth first (flag 0x8: area resampling for
// a depth change into more than 1 bit), then resize_bitmap_into; the
// destination's region (or a copy of the source's) is scaled to its size.
// 1; -13 a null bitmap; -789; -1; the callees' statuses.
int V_ResizeBitmapInPerspective(BitmapHandle* source, BitmapHandle* destination, uint32_t flags);

// The bitmap resized to width x height in a new data block that takes the
// caller's handle (nearest rows; bi-level counting for 1-bit black-and-white
// bitmaps); its region follows. Equal sizes: 1 at once. 1; -13 a null or
// unallocated bitmap or a size of 0 or less; -789; -1; callee statuses. A
// failure or stop leaves the bitmap as it was. `reserved` is not read.
int V_ResizeBitmapInPlace(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t reserved);
