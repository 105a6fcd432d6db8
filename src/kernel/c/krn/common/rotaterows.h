// The row kernels of the rotation by any angle: one destination row of a turned
// bitmap is filled while a fixed-point position walks through the source.
//
// Walk: the position is a source pixel (ix, iy) and Q14 offsets (fx, fy) from
// that pixel's centre (16384 = one pixel). After each destination pixel fx += C
// and then fy += S; an offset above 8192 moves its index up by one (offset -
// 16384), one below -8191 moves it down (offset + 16384). Positions outside
// 0 <= ix < Width, 0 <= iy < Height give the fill pixel in every mode.
//
// Sampling, by the flags' ROTATE_CUBIC (wins) and ROTATE_LINEAR bits; depths
// below 8 bits are always sampled nearest:
//   nearest  the source pixel (ix, iy) as stored
//   linear   per sample v = P + (N - P)|fx| / 16384 with N the neighbour on
//            the side of fx (the fill pixel past the edge), then
//            v + (M - v)|fy| / 16384 with M the raw neighbour on the side of
//            fy; divisions truncate toward zero
//   cubic    the natural spline through four samples (second derivatives
//            M1 = 1.5 d1 and, for d2 != 0, M2 = (6 d2 - M1) 0.266667 and
//            M1 -= 0.25 M2, in single precision) along the four rows of the
//            4 x 4 neighbourhood, each stored as (value + 0.5) truncated and
//            clamped to the sample range, then along the column of the four
//            stored values
// Samples: 8-bit bytes at 8, 24 and 32 bits; 16-bit words at 16 (grey), 48
// and 64 bits; signed words for 16-bit grey with Flags.Signed; 12-bit grey
// (cubic on 16 x the value, the result shifted back); 5-5-5 and 5-6-5 colour
// (Order 7) as three channels widened to 8 bits, bit 15 of a 5-5-5 result
// taken from the nearest pixel (linear) or set when any of the central 2 x 2
// pixels has it (cubic); 32-bit grey (Order 2) as whole samples, unsigned or
// signed with Flags.Signed, blended in 64-bit integers (linear) and in double
// precision with the exact ratio 4 / 15 for 0.266667 (cubic), clamped to the
// sample range.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/rotategeom.h"

// Flags of the rotation by any angle.
enum RotationFlag : uint32_t {
    ROTATE_GROW_CANVAS = 0x1,    // the canvas holds the whole turned image
    ROTATE_LINEAR = 0x2,         // linear interpolation (8 bits per pixel and more)
    ROTATE_CUBIC = 0x4,          // cubic interpolation (8 bits per pixel and more); wins over linear
    ROTATE_CALLER_CENTRE = 0x8,  // turn about the caller's centre; no fast paths
    ROTATE_FILL_ALPHA = 0x10,    // the fill colour's top byte is its alpha
};

// Sample layouts of the kernels.
enum RotateSampleKind : int32_t {
    SAMPLES_FIELDS,   // 1 to 7 bits per pixel, nearest only
    SAMPLES_U8,       // 8, 24, 32 bits: 1, 3 or 4 bytes
    SAMPLES_12,       // 12-bit grey
    SAMPLES_U16,      // 16-bit grey, 48 and 64 bits: 1, 3 or 4 words
    SAMPLES_S16,      // signed 16-bit grey
    SAMPLES_555,      // 16-bit colour, 5-5-5 (bit 15 extra)
    SAMPLES_565,      // 16-bit colour, 5-6-5 (Order 7)
    SAMPLES_U32,      // 32-bit grey
    SAMPLES_S32,      // signed 32-bit grey
};

// The source of the kernels: the bitmap's rows in memory (rows[y] the first
// byte of stored row y), or, with rows null, pixels fetched one at a time from
// the bitmap (which is locked by the caller). A failed fetch gives zero bytes
// and is kept in status, which the caller checks after each row.
struct RotateSource {
    BitmapHandle* bitmap;
    const uint8_t* const* rows;
    int32_t width, height, bitsPerPixel;
    int32_t kind, channels;
    int status;
};
// 1, or -13 for a null source or bitmap or a depth without a kernel.
int init_rotate_source(RotateSource* source, BitmapHandle* bitmap, const uint8_t* const* rows);

// Bytes of one pixel as the kernels pass it (the fill pixel has this size):
// the pixel's bytes for 8 bits and more, the 12-bit value as a little-endian
// word at 12 bits, one byte holding the field in its top bits below 8 bits.
int32_t rotate_pixel_bytes(int32_t bitsPerPixel);

// Fills `width` pixels of row from the walk's start, stepping (C, S) per pixel.
// fill holds the fill pixel as converted for the bitmap (its first pixel is
// used; below 8 bits the field of pixel 0). Depths below 8 bits clear the
// pixels' bytes first and merge fields into them.
void rotate_row(uint8_t* row, int32_t width, RotateSource* source, const RotationWalk* start, const uint8_t* fill,
                uint32_t flags);

// The pixel (row, column) in the form of rotate_pixel_bytes, or the fill
// pixel's bytes when the position lies outside the source.
void get_pixel_or_fill(RotateSource* source, const uint8_t* fill, uint8_t* out, int32_t row, int32_t column);

// The cubic value between the second and third of four samples at t (Q14,
// 0..16384) for each channel: samples holds p0..p3 of channel 0, then of
// channel 1, ...; results clamped to 0..255 or 0..65535.
void cubic_interpolate_u8(int32_t channels, const int32_t* samples, int32_t* out, int32_t t);
void cubic_interpolate_u16(int32_t channels, const int32_t* samples, int32_t* out, int32_t t);
// The two second derivatives (M1, M2) of that interpolation for each channel.
void cubic_coefficients_u8(int32_t channels, const int32_t* samples, float* m1, float* m2);
void cubic_coefficients_u16(int32_t channels, const int32_t* samples, float* m1, float* m2);

// One cubic destination pixel from the 4 x 4 pixels of rows y0 - 1 .. y0 + 2
// and columns x0 - 1 .. x0 + 2 at (tx, ty): 8-bit samples, 16-bit samples and
// 16-bit colour, 12-bit grey. out receives rotate_pixel_bytes bytes.
void cubic_pixel_8(RotateSource* source, const uint8_t* fill, uint8_t* out, int32_t x0, int32_t y0, int32_t tx,
                   int32_t ty, int32_t channels);
void cubic_pixel_16(RotateSource* source, const uint8_t* fill, uint8_t* out, int32_t x0, int32_t y0, int32_t tx,
                    int32_t ty, int32_t channels);
void cubic_pixel_12(RotateSource* source, const uint8_t* fill, uint8_t* out, int32_t x0, int32_t y0, int32_t tx,
                    int32_t ty);
