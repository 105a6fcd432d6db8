// YUV frames handed over as DIBs: which four-character codes and sizes the DIB
// reader accepts, how each layout is read, and how Y, U and V samples become
// blue-green-red pixels of a 24-bit bitmap (48-bit for 16-bit samples).
//
// Layouts (W x H pixels, s bytes a sample: 2 for bit count 48, else 1). Planar
// frames hold their planes one after another, each row of n samples n x s
// bytes with no padding; packed rows have no padding either:
//   I420, IYUV   Y, U, V planes; chroma (W + 1) / 2 x (H + 1) / 2
//   YV12         as I420 with the V plane first
//   I422         Y, U, V; chroma (W + 1) / 2 x H
//   I444         Y, U, V; all W x H
//   YVU9, IF09   Y, V, U; chroma W / 4 x H / 4
//   YUY2         per pixel pair Y0 U Y1 V
//   UYVY, cyuv, Y42T   per pair U Y0 V Y1
//   YVYU         per pair Y0 V Y1 U
//   Y211         per 4 pixels Y0 U Y1 V, each Y for two pixels
//   Y41P, Y41T   per 8 pixels U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7 (U0/V0 for
//                pixels 0-3, U4/V4 for 4-7)
//
// Numeric contract. Studio range (planar codes, UYVY, cyuv, Y42T, YVYU), Q10:
//   blue  = (1192 Y + 2066 U - 283009) >> 10
//   green = (1192 Y - 401 U - 832 V + 139263) >> 10
//   red   = (1192 Y + 1634 V - 227713) >> 10
// arithmetic shifts, clamped to 0..255; 16-bit samples use the same
// coefficients with the constants 72580609, 35521023 and 58424833 and clamp to
// 0..65535. Full range (YUY2, Y211, Y41P, Y41T; 8-bit), thousandths truncated
// toward zero: blue = Y + (1772 U - 226316) / 1000, green = Y + (-344 U - 714 V
// + 135924) / 1000, red = Y + (1402 V - 178956) / 1000, clamped to 0..255.
// Every format writes blue, green, red per pixel, left to right.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// A four-character code as the DIB compression field holds it.
constexpr uint32_t dib_fourcc(char a, char b, char c, char d) {
    return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8 | (uint32_t)(uint8_t)c << 16 | (uint32_t)(uint8_t)d << 24;
}

// 1 when the DIB compression field holds one of the fifteen YUV codes.
int is_yuv_dib_code(uint32_t compression);
// Whether the reader takes a frame of this code, bit count and size (height as
// a magnitude): 1; -16 when the code's bit counts or size rules refuse it; -13
// when the width is not whole pixel groups (4 for Y211, 8 for Y41P and Y41T);
// -13 also for a code that is not a YUV code.
int check_yuv_dib(uint32_t compression, uint32_t bitCount, int32_t width, int32_t height);
// The bitmap depth a frame decodes into: 48 for bit count 48, else 24.
int32_t yuv_dib_output_depth(uint32_t bitCount);
// Bytes an accepted frame occupies (0 for one check_yuv_dib refuses).
uint64_t yuv_dib_frame_bytes(uint32_t compression, uint32_t bitCount, int32_t width, int32_t height);
// Decodes an accepted frame into the described, allocated and locked bitmap
// (Width x Height at yuv_dib_output_depth): frame row i into bitmap row i with
// V_PutBitmapRow, through a row buffer of BytesPerLine bytes. 1, -13 for null
// arguments or a frame check_yuv_dib refuses, or a row write's failure.
int decode_yuv_dib(BitmapHandle* bitmap, uint32_t compression, uint32_t bitCount, const uint8_t* frame,
                   uint8_t* rowBuffer);

// The row routines (out: blue, green, red per pixel; widths in pixels).
void yuv_to_bgr_pixel(int32_t y, int32_t u, int32_t v, uint8_t* out);
// Pixel pairs sharing one chroma sample, an odd last pixel alone.
void planar422_row_8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t width);
void planar422_row_16(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint16_t* out, int32_t width);
void planar444_row_8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t width);
void planar444_row_16(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint16_t* out, int32_t width);
// Chroma sample x / 4.
void planar410_row_8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int32_t width);
// A studio-range 4:2:2 row of width / 2 four-byte groups with the byte offsets
// of Y0, Y1, U and V within a group.
void packed422_row(const uint8_t* row, uint8_t* out, int32_t width, int y0, int y1, int u, int v);
void yuy2_row(const uint8_t* row, uint8_t* out, int32_t width);
void y211_row(const uint8_t* row, uint8_t* out, int32_t width);  // width / 4 groups
void y41p_row(const uint8_t* row, uint8_t* out, int32_t width);  // width / 8 groups
