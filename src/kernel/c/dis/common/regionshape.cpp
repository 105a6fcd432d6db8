// Shape regions: rounded rectangles, ellipses, polygons and curves.
#include "src/kernel/c/dis/common/regionshape.h"
#include <math.h>
#include <algorithm>
#include "src/kernel/c/dis/common/gdicount.h"
#include "src/kernel/c/dis/common/regiongdi.h"
#include "src/kernel/c/dis/common/regioninternal.h"
#include "src/kernel/c/dis/common/regionpolygon.h"

using namespace region_internal;

namespace {

const double kArcControl = 0.2761423749154;  // (4/3)(sqrt 2 - 1) / 2 for the diameter

// Corners may come in either order; afterwards left <= right and top <= bottom, so the widths and
// heights taken from the result are never negative.
RECT normalised(const RECT& r) {
    return RECT{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                std::max(r.top, r.bottom)};
}

// INT32_MIN has no positive counterpart in 32 bits, so it becomes INT32_MAX instead of overflowing
// on negation.
int32_t magnitude(int32_t v) { return v == INT32_MIN ? INT32_MAX : v < 0 ? -v : v; }

int32_t round_half_up(double v) { return (int32_t)(v + 0.5); }

// A GDI region of the caller's shape applied by mode, then deleted.
int apply_gdi_region(BitmapHandle* bitmap, const RegionTransform* transform, HRGN rgn, int32_t mode) {
    // A null handle stands for any failed GDI creation, so callers pass the creation result
    // straight in. hrgn_from_curve's failures arrive here as the no-memory status too.
    if (!rgn) return KERNEL_ERROR_NO_MEMORY;
    const int status = V_SetBitmapRegionHandle(bitmap, transform, rgn, mode);
    // The handle is deleted whether or not the region was applied, so a caller must not use it
    // after this call.
    counted_DeleteObject(rgn);
    return status;
}

}  // namespace

// Builds the record row by row without GDI: each row is one run, shortened equally at both ends by
// the corner ellipse's inset. *out stays null unless the whole record was built.
int round_rect_region(BitmapRegion** out, const RECT* rect, int32_t ellipseWidth, int32_t ellipseHeight) {
    if (!out || !rect) return KERNEL_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    const RECT r = normalised(*rect);
    const int32_t w = magnitude(ellipseWidth), h = magnitude(ellipseHeight);
    // A diameter below 2 would halve to a radius of 0, and rr would then be a zero divisor; such
    // corners are treated as square.
    if (w < 2 || h < 2) return rect_region(out, &r);
    const int32_t rx = w / 2, ry = h / 2;
    // The test uses the halved radii, not the diameters given: an ellipse width of 5 has rx = 2
    // and still fits a rectangle 4 wide.
    if ((int64_t)r.right - r.left < 2 * (int64_t)rx || (int64_t)r.bottom - r.top < 2 * (int64_t)ry)
        return KERNEL_ERROR_INVALID_PARAMETER;
    RegionBuilder builder;
    int status = region_builder_start(&builder, &r);
    if (status != KERNEL_SUCCESS) return status;
    const double rr = (double)ry * (double)ry;
    for (int64_t y = r.top; y < r.bottom; ++y) {
        // a is the row's distance from the corner ellipse's centre line, and -1 marks the straight
        // rows between the corners. With height 10 and rx = ry = 4, the top row has a = 4 and
        // inset 4, the next a = 3 and inset 1 (1.35 truncated). The bottom row has a = 3, so top
        // and bottom are not mirror images.
        int64_t a = -1;
        if (y <= (int64_t)r.top + ry)
            a = ry - (y - r.top);
        else if (y >= (int64_t)r.bottom - ry)
            a = y - r.bottom + ry;
        int32_t inset = 0;
        if (a >= 0) inset = (int32_t)((1.0 - sqrt(1.0 - (double)(a * a) / rr)) * rx);
        region_builder_add_run(&builder, r.left + inset, r.right - inset);
        if ((status = region_builder_end_row(&builder)) != KERNEL_SUCCESS) return status;
    }
    region_builder_finish(&builder);
    *out = builder.region;
    return KERNEL_SUCCESS;
}

int V_SetBitmapRegionRoundRect(BitmapHandle* bitmap, const RegionTransform* transform, const RECT* rect,
                               int32_t ellipseWidth, int32_t ellipseHeight, int32_t mode) {
    // The size is tested before the null arguments, so a bitmap of the wrong size reports the
    // structure status even when rect is null.
    if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!rect || !bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    return apply_gdi_region(bitmap, transform,
                            counted_CreateRoundRectRgn(rect->left, rect->top, rect->right, rect->bottom, ellipseWidth,
                                                       ellipseHeight),
                            mode);
}

// Approximates the ellipse by four cubic Bezier arcs, running from the leftmost point over the
// top, right and bottom back to the start. Each arc gives 12 points, which fills the array of 48
// exactly.
void ellipse_polygon_points(const RECT* rect, POINT points[48]) {
    const RECT r = normalised(*rect);
    // Halving drops an odd unit: a width of 5 gives rx = 2, and the ellipse then ends at left + 4.
    const int64_t rx = ((int64_t)r.right - r.left) / 2, ry = ((int64_t)r.bottom - r.top) / 2;
    const int64_t cx = r.left + rx, cy = r.top + ry, right = cx + rx, bottom = cy + ry;
    // Distance of the control points from the arc ends, about 0.5523 of the radius: rx = 100 gives
    // 55.
    const int64_t kx = (int64_t)(2.0 * (double)rx * kArcControl + 0.5);
    const int64_t ky = (int64_t)(2.0 * (double)ry * kArcControl + 0.5);
    const int64_t control[13][2] = {{r.left, cy},      {r.left, cy - ky}, {cx - kx, r.top},  {cx, r.top},
                                    {cx + kx, r.top},  {right, cy - ky},  {right, cy},       {right, cy + ky},
                                    {cx + kx, bottom}, {cx, bottom},      {cx - kx, bottom}, {r.left, cy + ky},
                                    {r.left, cy}};
    int n = 0;
    for (int arc = 0; arc < 4; ++arc) {
        // Neighbouring arcs share an end point, so each starts three entries after the last and
        // reads four.
        const int64_t(*p)[2] = control + 3 * arc;
        points[n++] = POINT{round_half_up((double)p[0][0]), round_half_up((double)p[0][1])};
        // Runs 11 times, not 10: ten additions of 0.1 in double give slightly less than 1.0. The
        // 48 points depend on this, so changing the step or counter changes the array size needed.
        // The pass at t = 0 repeats the arc's start, a duplicate that region_from_polygon drops.
        for (double t = 0.0; t < 1.0; t += 0.1) {
            // a is 2(1 - t) and b is 2t, so the cubic's terms come out 8 times too large, hence
            // the division by 8.
            const double u = 2.0 * t - 1.0, a = 1.0 - u, b = 1.0 + u;
            double v[2];
            for (int k = 0; k < 2; ++k)
                v[k] = (a * a * a * (double)p[0][k] + 3.0 * a * a * b * (double)p[1][k] +
                        3.0 * a * b * b * (double)p[2][k] + b * b * b * (double)p[3][k]) /
                       8.0;
            points[n++] = POINT{round_half_up(v[0]), round_half_up(v[1])};
        }
    }
}

int V_SetBitmapRegionEllipse(BitmapHandle* bitmap, const RegionTransform* transform, const RECT* rect,
                             int32_t modeWord) {
    if (!rect) return KERNEL_ERROR_INVALID_PARAMETER;
    if (modeWord & ELLIPSE_MODE_GDI) {
        if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
        if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
        return apply_gdi_region(bitmap, transform,
                                counted_CreateEllipticRgn(rect->left, rect->top, rect->right, rect->bottom),
                                modeWord & 7);
    }
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    POINT points[48];
    ellipse_polygon_points(rect, points);
    BitmapRegion* region;
    if ((status = region_from_polygon(&region, points, 0, 48, POLYGON_WINDING)) != KERNEL_SUCCESS) return status;
    return set_bitmap_region(bitmap, transform, region, modeWord);
}

int V_SetBitmapRegionPolygon(BitmapHandle* bitmap, const RegionTransform* transform, const POINT* points,
                             int32_t count, int32_t fillMode, int32_t mode) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    // An empty polygon never reaches the rasteriser, so points may be null here; a negative count
    // does reach it and is refused there.
    if (count == 0) return set_bitmap_region(bitmap, transform, nullptr, mode);
    BitmapRegion* region;
    if ((status = region_from_polygon(&region, points, 0, count, fillMode)) != KERNEL_SUCCESS) return status;
    return set_bitmap_region(bitmap, transform, region, mode);
}

int check_curve_description(const CurveDescription* c) {
    if (!c || c->StructSize != CURVE_DESCRIPTION_SIZE || !c->Points || c->FillMode > 1)
        return KERNEL_ERROR_INVALID_PARAMETER;
    switch (c->Kind) {
    case CURVE_BEZIER:
        // Each segment adds three points to the first: 4, 7, 10 and so on.
        return c->Count >= 4 && c->Count % 3 == 1 ? KERNEL_SUCCESS : KERNEL_ERROR_INVALID_PARAMETER;
    case CURVE_CARDINAL: {
        const int32_t least = c->ClosingMode == CURVE_OPEN ? 4 : 3;
        // Written as positive range tests, so a NaN tension fails them and is refused.
        const bool ok = c->Tension >= 0.0 && c->Tension <= 1.0 && c->ClosingMode <= CURVE_OPEN_WRAPPED &&
                        c->Count >= least && c->Count <= CURVE_MAX_POINTS;
        return ok ? KERNEL_SUCCESS : KERNEL_ERROR_INVALID_PARAMETER;
    }
    default:
        return KERNEL_ERROR_INVALID_PARAMETER;
    }
}

HRGN hrgn_from_curve(const CurveDescription* c) {
    if (check_curve_description(c) != KERNEL_SUCCESS) return nullptr;
    const POINT* points = c->Points;
    int32_t count = c->Count;
    POINT* made = nullptr;
    if (c->Kind == CURVE_CARDINAL) {
        // Only a cardinal curve allocates; for a Bezier curve made stays null and the caller's
        // points are used directly.
        made = heap_array<POINT>(3 * ((uint64_t)c->Count + 1));
        if (!made || curve_to_points(made, &count, c->Points, c->Count, c->Tension, c->ClosingMode) != KERNEL_SUCCESS) {
            heap_release(made);
            return nullptr;
        }
        points = made;
    }
    HRGN rgn = nullptr;
    if (HDC dc = counted_CreateCompatibleDC(nullptr)) {
        // PathToRegion fills by the device context's current polygon mode, so this must be set
        // before the conversion.
        SetPolyFillMode(dc, c->FillMode == 0 ? WINDING : ALTERNATE);
        if (BeginPath(dc) && PolyBezier(dc, points, (DWORD)count) && EndPath(dc)) rgn = counted_PathToRegion(dc);
        counted_DeleteDC(dc);
    }
    // points may refer to this block, so it is released only after PolyBezier has read it.
    heap_release(made);
    return rgn;
}

int V_SetBitmapRegionCurve(BitmapHandle* bitmap, const RegionTransform* transform, const CurveDescription* curve,
                           int32_t mode) {
    if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // hrgn_from_curve repeats this check but can only return null, which would be reported as no
    // memory; checking here keeps the invalid-parameter status.
    int status = check_curve_description(curve);
    if (status != KERNEL_SUCCESS) return status;
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    return apply_gdi_region(bitmap, transform, hrgn_from_curve(curve), mode);
}
