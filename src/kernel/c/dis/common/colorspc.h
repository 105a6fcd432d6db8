// Colour-space conversion of plain pixel buffers: blue-green-red, YUV, YIQ, HSV,
// HLS, CMY and CMYK, with 8-bit or 16-bit channels. Every conversion passes
// through blue-green-red (a model converted into itself goes there and back).
//
// Codes (bits 4-7 zero: the 8-bit family; non-zero: the 16-bit family):
//   8-bit  16-bit  model  pixel (8-bit family / 16-bit family)
//   0      0x10    BGR    3 bytes / 3 u16: blue, green, red
//   1      0x20    YUV    3 i16 in both families
//   2      0x70    CMYK   4 bytes / 4 u16
//   3      0x40    HSV    3 bytes / 3 u16 (hsvhls.h)
//   4      0x50    HLS    3 bytes / 3 u16 (hsvhls.h)
//   5      0x30    YIQ    3 i16 in both families
//   6      0x60    CMY    3 bytes / 3 u16: cyan, magenta, yellow
// Values are little-endian; pixels follow each other without gaps.
//
// Numeric contract: F is 255 or 65535. YUV and YIQ are fixed point with 14
// fraction bits (16384 = F): a channel c enters as c x 16384 / F truncated and a
// result x leaves as x x F / 16384 truncated toward zero; the matrix divisions
// truncate toward zero. YUV and YIQ results into blue-green-red are clamped to
// 0..F (a round trip of 16-bit colours can land just outside it), as are the
// CMYK ones. CMY and CMYK hold complements of red, green and blue, cyan first.
#pragma once
#include <stdint.h>

enum ColorSpaceCode : uint32_t {
    COLORSPACE_BGR = 0,
    COLORSPACE_YUV = 1,
    COLORSPACE_CMYK = 2,
    COLORSPACE_HSV = 3,
    COLORSPACE_HLS = 4,
    COLORSPACE_YIQ = 5,
    COLORSPACE_CMY = 6,
    COLORSPACE_BGR_16 = 0x10,
    COLORSPACE_YUV_16 = 0x20,
    COLORSPACE_YIQ_16 = 0x30,
    COLORSPACE_HSV_16 = 0x40,
    COLORSPACE_HLS_16 = 0x50,
    COLORSPACE_CMY_16 = 0x60,
    COLORSPACE_CMYK_16 = 0x70,
    COLORSPACE_WIDE_BITS = 0xF0,  // non-zero: the 16-bit family
};

// Converts count pixels of the source layout into count pixels of the
// destination layout. 1; -13 for null buffers, a negative count, a pair of codes
// of different families or a code its family does not know (nothing written);
// -1 when the work buffer cannot be had. A count of 0 writes nothing.
int V_ConvertColorSpace(const void* source, void* destination, int32_t count, uint32_t sourceCode,
                        uint32_t destinationCode);
// The two families' converters (same contract, codes of their own family).
int convert_color_space_8(const void* source, void* destination, int32_t count, uint32_t sourceCode,
                          uint32_t destinationCode);
int convert_color_space_16(const void* source, void* destination, int32_t count, uint32_t sourceCode,
                           uint32_t destinationCode);

// Row converters of the linear models: (source, destination, pixel count), 1.
// A count of 0 or less converts nothing.
int bgr_to_yuv_row_8(const uint8_t* source, int16_t* destination, int32_t count);
int yuv_to_bgr_row_8(const int16_t* source, uint8_t* destination, int32_t count);
int bgr_to_yiq_row_8(const uint8_t* source, int16_t* destination, int32_t count);
int yiq_to_bgr_row_8(const int16_t* source, uint8_t* destination, int32_t count);
int bgr_to_cmy_row_8(const uint8_t* source, uint8_t* destination, int32_t count);
int cmy_to_bgr_row_8(const uint8_t* source, uint8_t* destination, int32_t count);
int bgr_to_cmyk_row_8(const uint8_t* source, uint8_t* destination, int32_t count);
int cmyk_to_bgr_row_8(const uint8_t* source, uint8_t* destination, int32_t count);
int bgr_to_yuv_row_16(const uint16_t* source, int16_t* destination, int32_t count);
int yuv_to_bgr_row_16(const int16_t* source, uint16_t* destination, int32_t count);
int bgr_to_yiq_row_16(const uint16_t* source, int16_t* destination, int32_t count);
int yiq_to_bgr_row_16(const int16_t* source, uint16_t* destination, int32_t count);
int bgr_to_cmy_row_16(const uint16_t* source, uint16_t* destination, int32_t count);
int cmy_to_bgr_row_16(const uint16_t* source, uint16_t* destination, int32_t count);
int bgr_to_cmyk_row_16(const uint16_t* source, uint16_t* destination, int32_t count);
int cmyk_to_bgr_row_16(const uint16_t* source, uint16_t* destination, int32_t count);
