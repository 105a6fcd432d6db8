// The hue-based colour models: HSV (hue, saturation, value) and HLS (hue,
// lightness, saturation), with 8-bit and 16-bit channels.
//
// Scales:
// - 8-bit HSV: hue 256 steps per turn (red 0, yellow 43, green 85, blue 171; a
//   single pixel may give 256, a full turn, which is 0 once stored in 8 bits),
//   saturation and value 0..255.
// - 16-bit HSV: hue 65792 steps per turn (257 x the 8-bit scale); a hue at or
//   above 65536 keeps its low 16 bits when stored; saturation and value 0..65535.
// - 8-bit HLS: hue 255 steps per turn (green 85, blue 170); 16-bit HLS: hue 65535
//   steps (green 21845, blue 43690); lightness and saturation 0..255 / 0..65535.
// The HSV hue is measured from the smallest channel: the position inside the
// 120-degree sector between the two larger primaries is the share of the second
// primary in the two larger channels' excesses over the smallest.
//
// Numeric contract: integer divisions truncate toward zero (the HLS 8-bit
// saturation and hue-value divisions are unsigned); the 16-bit models take the
// steps marked "double" below in double precision, truncated; with SSE2 these are
// bit for bit the same on every machine.
//
// Rows: blue-green-red pixels of three bytes (or three u16), and HSV or HLS
// pixels of three bytes (or u16) in the order of the model's name; the row
// functions take (source, destination, pixel count), may work in place, do
// nothing for a count of 0 or less and return 1.
#pragma once
#include <stdint.h>

// Single pixels: channel inputs 0..255 or 0..65535, results through the pointers.
void rgb_to_hsv_8(int32_t red, int32_t green, int32_t blue, int32_t* hue, int32_t* saturation, int32_t* value);
void hsv_to_rgb_8(int32_t hue, int32_t saturation, int32_t value, int32_t* red, int32_t* green, int32_t* blue);
void rgb_to_hsv_16(int32_t red, int32_t green, int32_t blue, int32_t* hue, int32_t* saturation, int32_t* value);
void hsv_to_rgb_16(int32_t hue, int32_t saturation, int32_t value, int32_t* red, int32_t* green, int32_t* blue);
// One HLS channel from the two lightness bounds and a hue (the low 8 or 16 bits of
// the result are meaningful).
int32_t hls_hue_value_8(int32_t m1, int32_t m2, int32_t hue);
int32_t hls_hue_value_16(int32_t m1, int32_t m2, int32_t hue);

int bgr_to_hsv_row_8(const uint8_t* source, uint8_t* destination, int32_t count);
int hsv_to_bgr_row_8(const uint8_t* source, uint8_t* destination, int32_t count);
int bgr_to_hsv_row_16(const uint16_t* source, uint16_t* destination, int32_t count);
int hsv_to_bgr_row_16(const uint16_t* source, uint16_t* destination, int32_t count);
int bgr_to_hls_row_8(const uint8_t* source, uint8_t* destination, int32_t count);
int hls_to_bgr_row_8(const uint8_t* source, uint8_t* destination, int32_t count);
int bgr_to_hls_row_16(const uint16_t* source, uint16_t* destination, int32_t count);
int hls_to_bgr_row_16(const uint16_t* source, uint16_t* destination, int32_t count);

// Packed values: a colour is red | green << 8 | blue << 16 (the top byte ignored
// on input, 0 on output); a packed HSV value is hue | saturation << 8 | value << 16
// on the 8-bit scales (the top byte likewise).
uint32_t V_ColorToHSV(uint32_t color);
uint32_t V_ColorToHSVEx(uint32_t color, uint32_t* hsv);  // also stores the value when hsv is not null
uint32_t V_HSVToColor(uint32_t hsv);
uint32_t V_HSVToColorEx(const uint32_t* hsv);  // 0 for a null pointer
