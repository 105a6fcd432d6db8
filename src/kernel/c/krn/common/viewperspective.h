// The eight view perspectives of a bitmap and their algebra, and the Q14 sine
// and cosine of angles in hundredths of a degree.
//
// A bitmap's ViewPerspective says how its stored rows (row 0 first, pixel 0 at
// the left) relate to the image they show; the codes are numbered as the TIFF
// Orientation tag:
//   1 the same              2 mirrored left to right   3 turned 180 degrees
//   4 upside down (a DIB)   5 transposed               6 turned 270 clockwise
//   7 transposed across the other diagonal             8 turned 90 clockwise
// Codes 5..8 are transposed: Width is the seen image's height.
//
// A change of stored rows is a (flip, angle) pair applied in this order: when
// flip is set, a vertical flip (row i becomes row Height - 1 - i); then a
// clockwise turn by angle degrees (0, 90, 180 or 270). Positions are (column,
// row) of the stored image; rectangles are (left, top, right, bottom) with right
// and bottom exclusive. W and H are always the size of the frame mapped from.
//
// Nothing here touches pixel rows: the table operations change ViewPerspective
// alone (and the resolutions for quarter turns).
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// 1 when the code is one of the eight perspectives.
inline bool view_perspective_valid(int32_t code) { return code >= 1 && code <= 8; }
// 1 when the code is transposed (5..8).
inline bool view_perspective_transposed(int32_t code) { return code >= 5 && code <= 8; }

// The (flip, angle) pair that turns stored rows in code `from` into stored rows
// in code `to`; angle in degrees, 0..359. 1, or -13 (nothing written) for a code
// outside 1..8 or a null angle pointer. A null flip pointer is allowed.
int view_perspective_delta(int32_t from, int32_t to, int32_t* flip, int32_t* angle);

// Maps a position of a W x H frame in code `from` to the same image point in
// code `to`. Always 1; codes outside 1..8 leave the point as it was.
int map_point_between_perspectives(int32_t from, int32_t width, int32_t height, int32_t to, int32_t* x, int32_t* y);
// The same for a rectangle: 1, or -13 for a null rectangle; codes outside 1..8
// leave it as it was.
int map_rect_between_perspectives(int32_t from, int32_t width, int32_t height, int32_t to, RECT* rect);

// Bitmap forms: -13 for a null bitmap, point or rectangle, -789 for a StructSize
// other than 216 or 176; 1 unchanged when the codes are equal.
// From the bitmap's code to `to`, in the bitmap's Width x Height frame.
int V_MapBitmapPoint(const BitmapHandle* bitmap, int32_t to, int32_t* x, int32_t* y);
int V_MapBitmapRect(const BitmapHandle* bitmap, int32_t to, RECT* rect);
// From code `from` (in that code's frame of the seen image) into the bitmap's code.
int V_PointToBitmapPerspective(const BitmapHandle* bitmap, int32_t from, int32_t* x, int32_t* y);
// From code 1 (the seen image) into the bitmap's code.
int rect_to_bitmap_perspective(const BitmapHandle* bitmap, RECT* rect);

// Code tables: the code after a clockwise quarter turn, a vertical flip or a
// horizontal mirror of the seen image with the stored rows untouched.
// The quarter-turn code, or -13 for a code outside 1..8.
int rotate_view_perspective(int32_t code);
// The flip and mirror tables; a code outside 1..8 is given back unchanged.
int32_t flipped_view_perspective(int32_t code);
int32_t mirrored_view_perspective(int32_t code);

// Turns the bitmap's code by a multiple of 90 degrees (any sign, any number of
// turns); quarter turns exchange XResolution and YResolution. 1; -13 for a null
// bitmap, an angle that is not a multiple of 90 or a code outside 1..8 (the
// bitmap then stays as it was); -789.
int V_RotateBitmapViewPerspective(BitmapHandle* bitmap, int32_t angleDegrees);
// The flip and mirror of a bitmap's code: 1, -13 null bitmap, -789.
int V_FlipBitmapViewPerspective(BitmapHandle* bitmap);
int V_MirrorBitmapViewPerspective(BitmapHandle* bitmap);
// The kernel's forms of the same without the size check: 1, or -2 for a null bitmap.
int flip_view_perspective(BitmapHandle* bitmap);
int mirror_view_perspective(BitmapHandle* bitmap);

// The quarter-wave sine table: entry i is the integer nearest to
// 16384 sin(i / 100 degrees), i = 0..9000 (entry 9000 is 16384).
const int32_t QUARTER_WAVE_ENTRIES = 9001;
const int32_t* quarter_wave_sine_table();
// Q14 sine and cosine (16384 = 1.0) of an angle in hundredths of a degree,
// built from the table by quadrant. Angles outside 0..36000 are first brought
// into 0..35999 by whole turns.
int32_t sin_hundredths(int32_t angle);
int32_t cos_hundredths(int32_t angle);
