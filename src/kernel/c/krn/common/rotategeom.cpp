// Rotation geometry in single precision. The operations are evaluated in the
// order their comments give; with SSE2 floats the results are reproducible bit
// for bit.
#include "src/kernel/c/krn/common/rotategeom.h"
#include <math.h>
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/viewperspective.h"

namespace {

// Works out where a rotated bitmap lands and where its pixels come from. rotation_canvas turns the
// four corners and measures their box, and the destination centre it gives belongs with the dcx
// and dcy of rotation_walk_start, which maps the first destination pixel back into the source.
// rotation_walk_next_row then moves that start down row by row in integers, so float rounding does
// not build up. The walk must be started before it is stepped; its state lives in the caller's
// struct.
const float kQ14 = 6.1035156e-5f;  // 1 / 16384

// Q14 offset normalised into (-8192, 8192] by moving the index.
void normalise(int32_t* index, int32_t* offset) {
    // One correction is enough: an in-range offset moved by a Q14 sine or cosine changes by at
    // most 16384. An offset of 9000 becomes -7384 in the next pixel.
    if (*offset > 8192) {
        *index += 1;
        *offset -= 16384;
    } else if (*offset <= -8192) {
        *index -= 1;
        *offset += 16384;
    }
}

// Integer part of a float known to be finite and within 32 bits.
bool fits_int32(float v) { return v > -2147483648.0f && v < 2147483648.0f; }

}  // namespace

int32_t reduce_angle_hundredths(int32_t angle) {
    // The remainder keeps the dividend's sign, so -9000 stays -9000 here and becomes 27000 below.
    int32_t a = angle % 36000;
    return a < 0 ? a + 36000 : a;
}

void rotate_point(PointF* p, int32_t angle, float cx, float cy) {
    if (!p) return;
    const int32_t a = reduce_angle_hundredths(angle);
    const float s = (float)sin_hundredths(a) * kQ14, c = (float)cos_hundredths(a) * kQ14;
    // Both differences are taken before p is written, so the new y cannot leak into x.
    const float dx = p->x - cx, dy = p->y - cy;
    p->y = (c * dy - s * dx) + cy;
    p->x = (s * dy + c * dx) + cx;
}

void rect_corners(CornerSet* corners, int32_t w, int32_t h) {
    if (!corners) return;
    const float fw = (float)w, fh = (float)h;
    corners->corner[0] = {0, 0};
    corners->corner[1] = {fw, 0};
    corners->corner[2] = {fw, fh};
    corners->corner[3] = {0, fh};
}

void rotate_corners(CornerSet* corners, int32_t angle, float cx, float cy) {
    if (!corners) return;
    for (PointF& p : corners->corner) rotate_point(&p, angle, cx, cy);
}

void corner_bounds(const CornerSet* corners, BoundsF* b) {
    if (!corners || !b) return;
    const PointF* p = corners->corner;
    *b = {p[0].x, p[0].y, p[0].x, p[0].y};
    for (int i = 1; i < 4; ++i) {
        if (p[i].x < b->xmin) b->xmin = p[i].x;
        if (p[i].y < b->ymin) b->ymin = p[i].y;
        if (p[i].x > b->xmax) b->xmax = p[i].x;
        if (p[i].y > b->ymax) b->ymax = p[i].y;
    }
}

BoundsF* rotated_rect_bounds(int32_t w, int32_t h, float cx, float cy, int32_t angle, BoundsF* bounds) {
    if (!bounds) return nullptr;
    CornerSet corners;
    rect_corners(&corners, w, h);
    rotate_corners(&corners, angle, cx, cy);
    corner_bounds(&corners, bounds);
    return bounds;
}

int32_t bounds_to_pixels(const BoundsF* b, RECT* pixels) {
    if (!b || !pixels) return 0;
    // Converting an out-of-range float to an integer is undefined, so such values saturate; a NaN
    // gives INT32_MIN.
    auto whole = [](float v) { return fits_int32(v) ? (LONG)v : v > 0 ? (LONG)INT32_MAX : (LONG)INT32_MIN; };
    pixels->left = whole(b->xmin + 0.1f);
    pixels->top = whole(b->ymin + 0.1f);
    // An edge at 10.05 gives 10, one at 10.2 gives 11.
    pixels->right = whole(b->xmax + 0.9f);
    pixels->bottom = whole(b->ymax + 0.9f);
    return pixels->bottom;
}

int32_t rotation_internal_angle(int32_t angle, int32_t offset) {
    int32_t turned = (reduce_angle_hundredths(angle) + reduce_angle_hundredths(offset)) % 36000;
    // Negated because rotate_point turns counter-clockwise: 9000 with offset 0 gives 27000. A sum
    // of 0 must not become 36000.
    return turned == 0 ? 0 : 36000 - turned;
}

int rotation_canvas(int32_t w, int32_t h, int32_t angle, int32_t grow, float cx, float cy, RotationCanvas* canvas) {
    if (!canvas || w <= 0 || h <= 0) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!grow) {
        *canvas = {w, h, (float)w * 0.5f, (float)h * 0.5f};
        return KERNEL_SUCCESS;
    }
    BoundsF b;
    rotated_rect_bounds(w, h, cx, cy, angle, &b);
    // 100 x 50 turned by 9000 about (50, 25) spans x 25..75 and y -25..75, giving 50 x 100 with
    // centre (25, 50).
    const float width = (b.xmax - b.xmin) + 0.6f, height = (b.ymax - b.ymin) + 0.6f;
    if (!fits_int32(width) || !fits_int32(height)) return KERNEL_ERROR_INVALID_PARAMETER;
    *canvas = {(int32_t)width, (int32_t)height, cx - b.xmin, cy - b.ymin};
    return KERNEL_SUCCESS;
}

int rotation_walk_start(float cx, float cy, float dcx, float dcy, int32_t workingAngle, RotationWalk* walk) {
    if (!walk) return KERNEL_ERROR_INVALID_PARAMETER;
    const int32_t a = reduce_angle_hundredths(workingAngle);
    walk->C = cos_hundredths(a);
    walk->S = sin_hundredths(a);
    const float c = (float)walk->C * kQ14, s = (float)walk->S * kQ14;
    const float ex = 0.5f - dcx, ey = 0.5f - dcy;
    // The signs of s are opposite to those in rotate_point, which undoes its turn for the same
    // angle.
    const float x0 = cx + ex * c - ey * s;
    const float y0 = cy + ex * s + ey * c;
    if (!fits_int32(x0) || !fits_int32(y0)) return KERNEL_ERROR_INVALID_PARAMETER;
    // For v = -0.3 the index is -1 and the offset 3276; a plain cast would give index 0, inside
    // the image.
    auto start = [](float v, int32_t* index, int32_t* offset) {
        *index = (int32_t)floorf(v);
        *offset = (int32_t)((v - ((float)*index + 0.5f)) * 16384.0f);
    };
    start(x0, &walk->ix, &walk->fx);
    start(y0, &walk->iy, &walk->fy);
    return KERNEL_SUCCESS;
}

void rotation_walk_next_row(RotationWalk* walk) {
    if (!walk) return;
    // Expects the walk at a row's start, not one already advanced along the row.
    walk->fx -= walk->S;
    normalise(&walk->ix, &walk->fx);
    walk->fy += walk->C;
    normalise(&walk->iy, &walk->fy);
}
