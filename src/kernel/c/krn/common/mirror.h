// Left-right reversal of packed pixel rows in place, for every depth from 1 to
// 64 bits; the inner loop of the bitmap mirror and of the half turns.
//
// Rows are packed as in packedpixels.h. Only the bytes that hold the row's
// pixels are touched. At 1, 2 and 4 bits the bytes are reversed with their
// fields and the row is shifted back to bit 0 of byte 0, which leaves the
// spare bits at the end of the last pixel byte zero; at 3, 5, 6, 7 and 12 bits
// the spare bits are kept.
#pragma once
#include <stdint.h>

// Reverses the first width pixels of the row. 1, or -13 for a null row; a depth
// without a packing, or a width below 2 at the depths that keep spare bits,
// leaves the row unchanged (1).
int mirror_row(void* row, int32_t width, int32_t bitsPerPixel);

// Shifts the first byteCount bytes left by shift (1..7) bits as one big-endian
// bit string: byte i takes its own bits moved up and the top bits of byte i + 1;
// the last byte is filled with zero bits. Other shifts and counts do nothing.
void shift_row_left_bits(uint8_t* row, int32_t byteCount, int32_t shift);

// An argument-less entry of the mirror module; does nothing and gives 1.
int mirror_noop();
