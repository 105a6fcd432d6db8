// The row conversion engine: one row of pixels turned, in place in the caller's
// buffer, from one pixel format into another. Every routine of the kernel that
// holds pixels in one format and needs them in another goes through
// convert_row_buffer.
//
// Depths: 0 (one grey byte per pixel, no palette), 1 to 8 (palette indexes
// packed from the most significant bit, an index of 3, 5, 6 or 7 bits may run
// on into the next byte), 12 (two grey samples in three bytes: sample j is the
// low 12 bits (even j) or the high 12 bits (odd j) of the little-endian u16 at
// byte j + j / 2), 16 (a u16 grey sample or a 5-5-5 / 5-6-5 colour), 24 and 48
// (three bytes or u16 in the order's channel order), 32 (four bytes, alpha
// last, or a u32 grey sample), 64 (four u16, alpha last).
//
// Numeric contract: integer arithmetic throughout, truncating divisions unless a
// routine says otherwise; the grey level of a colour is (blue + 5 green + 2 red
// + 4) >> 3 on 8- or 16-bit components; an 8-bit channel becomes 16 bits as
// c x 257 and a 5- or 6-bit field as c >> 3 or c >> 2. The value-window
// normalisers that the 32-bit converter uses round to nearest (normalize.h).
//
// Every converter walks forward when a destination pixel takes no more bits than
// a source pixel and backward otherwise, so a buffer of the longer of the two
// rows (row_buffer_size) converts in place. Bits of a packed destination byte
// that belong to no converted pixel keep their values. A refused request (-13)
// leaves the row untouched, except that a 24- or 48-bit order-5 source has then
// already been turned into order 1.
//
// Reentrant and lock-free: a call touches its row, its stack tables and the
// read-only palettes, tables and colour match tree it is given.
#pragma once
#include <windows.h>
#include <stdint.h>

class ColorMatchTree;

// Conversion flags (RowConversionRequest::Flags); other bits are ignored.
enum RowConversionFlag : uint32_t {
    ROWCONV_SRC_GRAY = 0x1,      // source pixels are grey samples (set exactly when SrcOrder is 2)
    ROWCONV_DST_GRAY = 0x2,      // destination pixels are grey samples (set exactly when DstOrder is 2)
    ROWCONV_SRC_WINDOW = 0x4,    // only source bits LowBit..HighBit are significant
    ROWCONV_DST_WINDOW = 0x8,    // grey destinations are scaled to LowBit..HighBit, other bits 0
    ROWCONV_TRANSPARENCY = 0x80, // pixels of TransparentColor get alpha 0 where the destination has alpha
    ROWCONV_SRC_SIGNED = 0x100,  // 16-bit grey source samples are signed
};

// The parameters of one row conversion, in the order of convert_row_buffer.
struct RowConversionRequest {
    uint8_t* pRow;             // nCount source pixels on entry, nCount destination pixels on return
    int32_t nCount;            // pixels, at least 1
    int32_t SrcBitsPerPixel;   // 0, 1 to 8, 12, 16, 24, 32, 48, 64
    int32_t DstBitsPerPixel;
    int32_t SrcOrder;          // BitmapOrder codes: 0 red first, 1 blue first, 2 grey, 5 order 5, 7 5-6-5
    int32_t DstOrder;
    const RGBQUAD* pSrcPalette;  // 1-8 bits: palette (null: fixed); 12/16/32-bit grey: the 8-bit LUT
    const RGBQUAD* pDstPalette;  // 1-8 bits: palette (null: fixed)
    const uint16_t* pSrcLUT16;   // 12/16/32-bit grey: entries of four u16 (blue, green, red, reserved)
    uint32_t Flags;            // RowConversionFlag bits
    int32_t LowBit;            // bit window; negative means 0
    int32_t HighBit;           // negative means the depth minus 1
    uint32_t TransparentColor; // kernel colour value: 0x01000000 + index, or 0x..BBGGRR
    const ColorMatchTree* pMatchTree;  // null: nearest-colour search for colour sources into palettes
};

// Converts the row in place. 1; -13 for a null row, a count below 1, a
// contradictory flag set, a window whose low bit lies above its high bit (or a
// high bit above 31), an unknown source depth, or a destination depth or order
// that the source's converter refuses; -16 when the destination asks for order 5
// at a depth other than 24 and 48 (the row then holds the order-1 pixels).
int convert_row_buffer(uint8_t* pRow, int32_t nCount, int32_t srcBitsPerPixel, int32_t dstBitsPerPixel,
                       int32_t srcOrder, int32_t dstOrder, const RGBQUAD* pSrcPalette, const RGBQUAD* pDstPalette,
                       const uint16_t* pSrcLUT16, uint32_t flags, int32_t lowBit, int32_t highBit,
                       uint32_t transparentColor, const ColorMatchTree* pMatchTree);
int convert_row_buffer(const RowConversionRequest& request);

// Wrappers: each refuses a null row with -13, then calls convert_row_buffer
// with the parameters it does not take set to 0 / null.
int convert_row_buffer_basic(uint8_t* pRow, int32_t nCount, int32_t srcBitsPerPixel, int32_t dstBitsPerPixel,
                             int32_t srcOrder, int32_t dstOrder, const RGBQUAD* pSrcPalette,
                             const RGBQUAD* pDstPalette, uint32_t flags, int32_t lowBit, int32_t highBit);
int convert_row_buffer_for_dib(uint8_t* pRow, int32_t nCount, int32_t srcBitsPerPixel, int32_t dstBitsPerPixel,
                               int32_t srcOrder, int32_t dstOrder, const RGBQUAD* pSrcPalette,
                               const RGBQUAD* pDstPalette, const uint16_t* pSrcLUT16, uint32_t ignored,
                               uint32_t flags, int32_t lowBit, int32_t highBit);
int convert_row_buffer_transparent(uint8_t* pRow, int32_t nCount, int32_t srcBitsPerPixel, int32_t dstBitsPerPixel,
                                   int32_t srcOrder, int32_t dstOrder, const RGBQUAD* pSrcPalette,
                                   const RGBQUAD* pDstPalette, const uint16_t* pSrcLUT16, uint32_t ignored,
                                   uint32_t flags, int32_t lowBit, int32_t highBit, uint32_t transparentColor);
// No palettes or tables, the grey flags from the orders, no window.
int convert_row_buffer_simple(uint8_t* pRow, int32_t nCount, int32_t srcBitsPerPixel, int32_t dstBitsPerPixel,
                              int32_t srcOrder, int32_t dstOrder, uint32_t ignored1, uint32_t ignored2);

// The converter of each source depth; each takes the request as
// convert_row_buffer has checked and normalised it and returns 1 or -13.
int convert_row_from_0(const RowConversionRequest& request);
int convert_row_from_1(const RowConversionRequest& request);
int convert_row_from_2(const RowConversionRequest& request);
int convert_row_from_3(const RowConversionRequest& request);
int convert_row_from_4(const RowConversionRequest& request);
int convert_row_from_5(const RowConversionRequest& request);
int convert_row_from_6(const RowConversionRequest& request);
int convert_row_from_7(const RowConversionRequest& request);
int convert_row_from_8(const RowConversionRequest& request);
int convert_row_from_12(const RowConversionRequest& request);
int convert_row_from_16(const RowConversionRequest& request);
int convert_row_from_24(const RowConversionRequest& request);
int convert_row_from_32(const RowConversionRequest& request);
int convert_row_from_48(const RowConversionRequest& request);
int convert_row_from_64(const RowConversionRequest& request);

// Bytes a buffer needs for width1 pixels at depth1 and width2 pixels at depth1
// and at depth2 (the largest of the three rows; depth 0 counts as 8). 0 when
// that does not fit 32 bits.
uint32_t row_buffer_size(uint32_t width1, uint32_t depth1, uint32_t width2, uint32_t depth2);

// Transparent-colour tests: 1 when the pixel is the transparent colour. A value
// whose top byte is exactly 0x01 names a palette index in bits 0-7; any other is
// a colour (red bits 0-7, green 8-15, blue 16-23).
int match_transparent_color(const RGBQUAD* entry, const RGBQUAD* base, uint32_t transparentColor);
int match_transparent_entry16(const uint16_t* entry, const uint16_t* base, uint32_t transparentColor);
int match_transparent_gray(uint8_t level, uint32_t transparentColor);
int match_transparent_rgb(uint8_t red, uint8_t green, uint8_t blue, uint32_t transparentColor);
int match_transparent_rgb16(uint16_t red, uint16_t green, uint16_t blue, uint32_t transparentColor);

// The order-5 matrix and its inverse, in place on nCount byte or u16 triples
// (channels in memory order). Forward: c' = (row . c + 4095) >> 13 with the rows
// (7151, 897, 145), (394, 7067, 731), (1067, 2841, 4284), clamped to the channel.
// Inverse: (row . c + 4095) / 8192 truncated toward zero with the rows
// (9467, -1151, -125), (-305, 10232, -1735), (-2156, -6498, 16846), clamped.
void apply_order5_matrix_8(uint8_t* pRow, int32_t nCount);
void apply_order5_matrix_16(uint16_t* pRow, int32_t nCount);
void apply_order5_inverse_8(uint8_t* pRow, int32_t nCount);
void apply_order5_inverse_16(uint16_t* pRow, int32_t nCount);

// Keeps 16-bit grey samples a margin away from the ends of the window
// LowBit..HighBit (HighBit negative: 15); bits outside the window do not change.
// 1; -13 for a null row, a depth other than 16, a high bit above 15 or a low
// bit above the high bit.
int clamp_gray_window(uint16_t* pRow, int32_t depth, int32_t nCount, int32_t highBit, int32_t lowBit, int32_t margin);
