// Nearest-neighbour change of the width of one packed pixel row, by integer
// stepping: no palette, order or depth change (source and target have the same
// depth).
//
// Step pair: quotient q, remainder r and divisor d (0 <= r <= d, d >= 1). Per
// target pixel the source advances q pixels, plus one each time an accumulator
// that grows by r per target pixel reaches d. A row of W pixels stretched to w
// uses q = W / w, r = W % w, d = w, so that target pixel i takes source pixel
// floor(i x W / w). Every product of a position and a size is formed in 64 bits.
//
// Depths 1..8, 12, 16, 24, 32, 48 and 64 (packing as in packedpixels.h); any
// other depth, a null row or a step pair outside the ranges above leaves the
// destination untouched. Nothing is written past the last byte that holds bits
// of the last target pixel, except by the clearing step of stretch_row, and no
// source byte is read that holds no bits of a source pixel in use.
#pragma once
#include <stdint.h>

// Writes count target pixels into a separate destination, starting at source
// pixel startPixel with accumulator startAccumulator (0 <= it < divisor).
// For 8 bits and more the source addresses the first source pixel itself and
// startPixel is not read; for the other depths it addresses the first byte of
// the group that holds the first source pixel (8 pixels at 1, 3, 5, 7 bits, 4 at
// 2 and 6, 2 at 4 and 12), and startPixel gives that pixel's place in the group.
// At 1, 2, 3, 5, 6, 7 and 12 bits the first destinationBytes bytes are cleared
// first (also for a count of 0); target fields are then set into them. A
// non-zero enlarge goes with a quotient of 0; at 1 to 7 and 12 bits it makes the
// walk ignore the quotient.
void stretch_row(int32_t bitsPerPixel, int32_t destinationBytes, int32_t startPixel, int32_t quotient,
                 int32_t startAccumulator, int32_t remainder, const void* source, void* destination,
                 int32_t count, int32_t divisor, int32_t enlarge);

// Target pixel i takes pixel i x q + floor(i x r / d) of the row that source
// held on entry; source and destination may be one buffer, which then holds the
// wider of the two rows. Each write replaces only the target pixel's bits. The
// walk runs forward when the quotient is at least 1 (narrowing, at every depth)
// and backward when it is 0 (widening), so no source pixel is read after it was
// overwritten. The enlarge argument is kept for callers; the quotient decides.
void stretch_row_in_place(int32_t bitsPerPixel, int32_t quotient, int32_t remainder, const void* source,
                          void* destination, int32_t count, int32_t divisor, int32_t enlarge);

// As stretch_row_in_place, except that at 1 bit only target pixels
// first .. first + span - 1 of a target row of count pixels are produced (bits
// outside the span have no defined value afterwards). A span outside the row
// does nothing. Other depths ignore first and span.
void stretch_row_span_in_place(int32_t bitsPerPixel, int32_t quotient, int32_t remainder, int32_t first,
                               int32_t span, const void* source, void* destination, int32_t count,
                               int32_t divisor, int32_t enlarge);
