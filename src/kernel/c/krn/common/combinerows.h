// Combine row operations: the per-row arithmetic of the raster combine. Two row
// buffers hold the destination's and the source's row segment, starting at the
// same pixel and bit position; everything here works in place on them and
// allocates nothing.
//
// Numeric contract:
// - Raster operations 0..15 act bitwise on stored bytes (operation n is the
//   platform's binary raster operation R2_ n + 1).
// - Arithmetic operations 16..25 act on samples, after the optional inversion of
//   source and destination samples (x -> M - x) and before the optional inversion
//   of the result; M is the depth's largest sample. Divisions truncate; the
//   add and the divisions clamp at M, the subtractions at 0; every intermediate
//   value fits 32 unsigned bits.
// - Samples: 1-bit rows combine their bytes as numbers; 2 to 7 bits one value per
//   pixel, most significant bits first; 16-bit colour three 5-bit values (bits
//   14-10, 9-5, 4-0; written back with bit 15 clear); 8, 24 and 32 bits bytes;
//   48 and 64 bits little-endian words; grey bitmaps (Order 2) 16-bit window
//   samples, unpacked and packed by the caller around combine_rows.
// - Packed segments keep the bits behind their last whole value (they belong to
//   the next pixel) as they were after the input inversions.
// - Operation 25 copies the source; with the alpha flag (32-bit colour, 64-bit)
//   it blends the source over the destination, whose alpha stays as it was.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// The combine operation word.
enum CombineWordBits : uint32_t {
    COMBINE_OPERATION_MASK = 0xFF,       // operation number
    COMBINE_INVERT_SOURCE = 0x100,       // arithmetic path: source samples x -> M - x first
    COMBINE_INVERT_DESTINATION = 0x200,  // arithmetic path: destination samples x -> M - x first
    COMBINE_INVERT_RESULT = 0x400,       // arithmetic path: result samples x -> M - x
    COMBINE_WITH_SOURCE = 0x1000,        // a source bitmap takes part
    COMBINE_READ_DESTINATION = 0x2000,   // the destination's pixels are read first
    COMBINE_RASTER = 0x4000,             // raster path (apply_rop_row), else arithmetic (combine_rows)
};

// Arithmetic operation numbers (s source, d destination sample).
enum CombineArithmetic : uint32_t {
    COMBINE_ADD = 16,                    // min(s + d, M)
    COMBINE_SUBTRACT_SOURCE = 17,        // max(d - s, 0)
    COMBINE_SUBTRACT_DESTINATION = 18,   // max(s - d, 0)
    COMBINE_MULTIPLY = 19,               // s d / M
    COMBINE_DIVIDE_BY_SOURCE = 20,       // M when s = 0, else min(d M / s, M)
    COMBINE_DIVIDE_BY_DESTINATION = 21,  // M when d = 0, else min(s M / d, M)
    COMBINE_AVERAGE = 22,                // (s + d) / 2
    COMBINE_MINIMUM = 23,                // min(s, d)
    COMBINE_MAXIMUM = 24,                // max(s, d)
    COMBINE_COPY = 25,                   // s, or the alpha blend
};

// The word the perspective combine uses: raster copy of the source, destination not read.
const uint32_t COMBINE_PERSPECTIVE_COPY = COMBINE_RASTER | COMBINE_WITH_SOURCE | 12;
uint32_t perspective_combine_word();

// The arithmetic path over one segment, in place on the destination row (the
// source row is altered too: inversion, unpacking). count is the segment's bytes,
// or for grey rows (grey16 set) its number of 16-bit window samples, maximum then
// being the window maximum. alpha selects the blend of operation 25 (1 for 64-bit
// bitmaps and 32-bit bitmaps that are not grey). The buffers need room for the
// unpacked form (combine_row_buffer_size). 1; -13 for a null destination, a null
// source that the operation reads, a depth without samples, or grey rows whose
// maximum is not a 16-bit window maximum (1..65535: an inverted window has none,
// and operation 19 would divide by it).
int combine_rows(uint8_t* destination, uint8_t* source, uint32_t count, uint32_t word, int32_t bitsPerPixel, int grey16,
                 uint32_t maximum, int alpha);

// One raster operation (0..15; others do nothing) over count bytes.
typedef void (*RopRowFunction)(uint8_t* destination, const uint8_t* source, uint32_t count);
extern const RopRowFunction rop_row[16];
void apply_rop_row(uint8_t* destination, const uint8_t* source, uint32_t count, uint32_t operation);

// NOT over count bytes.
void invert_bytes(uint8_t* row, uint32_t count);

// k-bit pixels (k = 2..7) of a segment of bytes expanded in place into one byte
// per pixel, from the last backwards: floor(8 bytes / k) values, the count given back.
uint32_t unpack_packed_samples(uint8_t* row, uint32_t bytes, int32_t bits);
// The inverse, front to back: each value masked to k bits and stored into its bit
// position, the other bits of the bytes kept.
void pack_packed_samples(uint8_t* row, uint32_t values, int32_t bits);
// 16-bit 5-5-5 pixels expanded in place into three bytes each (bits 14-10, 9-5,
// 4-0), and packed back as (a << 10) | (b << 5) | c.
void unpack_rgb555_samples(uint8_t* row, uint32_t pixels);
void pack_rgb555_samples(uint8_t* row, uint32_t pixels);

// Grey window samples, (stored value >> shift) & mask, 16 bits each. 12-bit rows
// hold two pixels in three bytes (pixel 2i = byte0 + 256 (byte1 & 0x0F), pixel
// 2i + 1 = (byte1 >> 4) + 16 byte2); parity 1 means the row starts with an odd
// pixel (in the middle byte of its pair). 16-bit rows are windowed in place, not
// at all for shift 0 and mask 0xFFFF. Other depths: nothing.
void unpack_grey_window(uint8_t* row, uint32_t pixels, int parity, int32_t bitsPerPixel, uint32_t mask, int32_t shift);
// The inverse: (sample & mask) << shift, so bits outside the window become 0; 12-bit
// rows are repacked from an even pixel, the neighbouring pixel's nibble kept.
void pack_grey_window(uint8_t* row, uint32_t samples, int32_t bitsPerPixel, uint32_t mask, int32_t shift);
// The grey window of a destination bitmap with its depth as the largest bit
// count: 1, or -13 for a null bitmap or a window whose samples do not fit 1 to 16
// bits (HighBit below LowBit, or wider than 16 bits).
int combine_grey_window(const BitmapHandle* bitmap, uint32_t* mask, int32_t* shift);

// Operation 25 over count samples (bytes, or words when wide): a copy, or with
// alpha the blend of four-channel pixels (alpha last; a partial pixel is left).
void blend_or_copy_samples(uint8_t* destination, const uint8_t* source, uint32_t count, int wide, int alpha);
// Operations 16..24 over count samples (bytes, or words when wide) with the largest
// sample maximum; other numbers do nothing.
void arith_combine_row(uint32_t operation, uint8_t* destination, const uint8_t* source, uint32_t count, int wide,
                       uint32_t maximum);

// Bytes a row buffer needs for a segment of segmentBytes bytes and pixels pixels:
// the segment plus one spare byte for a source shift, and room for the unpacked
// form of the arithmetic path (2 bytes per pixel for grey rows); 0 when that
// would not fit 32 bits.
uint32_t combine_row_buffer_size(uint32_t segmentBytes, uint32_t pixels, int32_t bitsPerPixel, int grey);
