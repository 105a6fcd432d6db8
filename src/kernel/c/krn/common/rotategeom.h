// Geometry of turning points, rectangles and bitmaps by an angle in hundredths
// of a degree, in single precision: the turn of one point about a centre, the
// corners of a rectangle and their bounding box, float bounds to whole pixels,
// and for the rotation of a bitmap its canvas, destination centre and the Q14
// start and row step of its inverse-mapping walk.
//
// Sine and cosine are the Q14 values of sin_hundredths and cos_hundredths
// scaled by 1/16384 (exact in floats). Every angle taken here may be any
// 32-bit value: it is reduced into 0..35999 with a remainder first, so INT_MIN
// works like any other angle.
#pragma once
#include <windows.h>
#include <stdint.h>

struct PointF {
    float x, y;
};
// The four corners of a w x h rectangle in the order (0, 0), (w, 0), (w, h), (0, h).
struct CornerSet {
    PointF corner[4];
};
struct BoundsF {
    float xmin, ymin, xmax, ymax;
};

// angle reduced into 0..35999.
int32_t reduce_angle_hundredths(int32_t angle);

// Turns the point about (cx, cy): with s, c the sine and cosine of the angle and
// (dx, dy) = point - centre, y = (c dy - s dx) + cy, then x = (s dy + c dx) + cx.
// With the first row at the top this is a counter-clockwise turn as seen.
void rotate_point(PointF* point, int32_t angle, float cx, float cy);
void rect_corners(CornerSet* corners, int32_t w, int32_t h);
// rotate_point on the four corners in order.
void rotate_corners(CornerSet* corners, int32_t angle, float cx, float cy);
// The smallest and largest x and y of the corners (ordinary float comparisons in
// corner order: a NaN never wins).
void corner_bounds(const CornerSet* corners, BoundsF* bounds);
// The corners of w x h turned about (cx, cy), then their bounds; gives bounds.
BoundsF* rotated_rect_bounds(int32_t w, int32_t h, float cx, float cy, int32_t angle, BoundsF* bounds);
// left = (xmin + 0.1) and top = (ymin + 0.1), right = (xmax + 0.9) and
// bottom = (ymax + 0.9), each truncated toward zero; gives bottom (0 for a null
// argument).
int32_t bounds_to_pixels(const BoundsF* bounds, RECT* pixels);

// For rotate_bitmap: the internal angle (-(angle + offset)) mod 36000, in 0..35999.
int32_t rotation_internal_angle(int32_t angle, int32_t offset);

// The canvas of a bitmap of w x h turned by the internal angle about (cx, cy).
// grow 0: the canvas keeps w x h, its centre (w / 2, h / 2). grow non-zero: the
// four corners are turned with rotate_point; the canvas is the integer part of
// (xmax - xmin + 0.6) by that of (ymax - ymin + 0.6) and its centre
// (cx - xmin, cy - ymin). 1, or -13 for a null result, a size of 0 or less or a
// canvas beyond 32 bits.
struct RotationCanvas {
    int32_t width, height;
    float dcx, dcy;
};
int rotation_canvas(int32_t w, int32_t h, int32_t angle, int32_t grow, float cx, float cy, RotationCanvas* canvas);

// The inverse-mapping walk of the turned bitmap: a source position is a pixel
// index and a Q14 offset from that pixel's centre; per destination pixel it
// moves by (C, S), the Q14 cosine and sine of the working angle, and per
// destination row by (-S, C).
struct RotationWalk {
    int32_t ix, fx, iy, fy;
    int32_t C, S;
};
// The source point of the centre of destination pixel (0, 0):
// x0 = cx + (0.5 - dcx) c - (0.5 - dcy) s and y0 = cy + (0.5 - dcx) s + (0.5 - dcy) c;
// ix = floor(x0) (so a start just left of the image lies outside it) and
// fx = (x0 - (ix + 0.5)) x 16384 truncated toward zero; iy, fy likewise. 1, or
// -13 for a null walk.
int rotation_walk_start(float cx, float cy, float dcx, float dcy, int32_t workingAngle, RotationWalk* walk);
// The start of the next destination row: fx -= S and fy += C, each offset
// brought back into (-8192, 8192] by moving its index by one.
void rotation_walk_next_row(RotationWalk* walk);
