// Exact quarter and half turns of pixel data held outside a bitmap handle: a
// buffer of rows in the DIB layout (row 0 first in memory, each row padded to
// whole 32-bit words, pixels packed as in packedpixels.h). The turns work in
// memory order and do not look at how the rows are shown.
//
// Row bytes of w pixels at b bits: ((w x b + 31) >> 3) with the two low bits
// cleared. Depths 1..8, 12, 16, 24, 32, 48, 64.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct BitmapHandle;

// Quarter turn of a w x h source into a separate h x w destination (its rows of
// the row bytes of h pixels; the destination holds w of them). Direction 0:
// D(x, y) = S(w - 1 - y, x), counter-clockwise in memory order; non-zero:
// D(x, y) = S(y, h - 1 - x), clockwise. At 1 and 4 bits each destination row's
// pixel bytes are written whole (spare bits of the last one zero); at the other
// sub-byte depths and 12 bits only the pixels' own bits; row padding is not
// written. 1, or -13 for a null buffer, a width or height of 0 or less, a depth
// without a packing, or a buffer that cannot exist in the address space.
int rotate_raw_buffer(const void* source, void* destination, int32_t direction, int32_t width, int32_t height,
                      int32_t bitsPerPixel);

// The same turn of destination columns [firstColumn, firstColumn + count)
// only (source rows firstColumn.. for direction 0, from the last row up
// otherwise), between buffers of the given row strides, so that a large turn
// can go in bands. firstColumn a multiple of 8 at 1 bit and of 2 at 4 bits,
// the band's end too unless it is the height. 1, or -13 for a null buffer,
// sizes of 0 or less, a band outside the height or off those multiples, or a
// stride below the pixel bytes of a row.
int rotate_raw_columns(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
                       int32_t direction, int32_t width, int32_t height, int32_t bitsPerPixel, int32_t firstColumn,
                       int32_t count);

// Half turn into a separate destination of the same layout: source row i goes to
// destination row h - 1 - i (padding included) and is reversed as mirror_row
// reverses it. 1, or -13 as rotate_raw_buffer, and for buffers that overlap.
int turn_dib_180(const void* source, void* destination, int32_t width, int32_t height, int32_t bitsPerPixel);

// Frees rows[0 .. Height - 1] of the bitmap that are not null, then the array
// (all from the run-time heap). A null array or a null bitmap frees nothing.
// Always 0.
int free_row_array(void** rows, const BitmapHandle* bitmap);
