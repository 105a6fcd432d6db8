// Shape regions of a bitmap: rectangles with elliptic corners, ellipses,
// polygons and closed curves. The kernel rasterises the rounded rectangle itself and the ellipse
// as a polygon of 48 points (four cubic arcs sampled at t = 0, 0.1, ..., 0.9);
// on request GDI draws the rounded rectangle and the ellipse, converted through
// the GDI region conversion, and so do curves, drawn as a GDI path of Bezier
// segments (given as such, or made from a cardinal spline, bezier.h). Every setter ends in set_bitmap_region with a
// RegionTransform and a region combine mode; on failure the bitmap keeps its
// region and no GDI object is left behind.
//
// Rectangles are normalised first (left <= right, top <= bottom), and negative
// ellipse sizes count as positive, as GDI takes them.
//
// Numeric contract of the kernel's shapes (double precision throughout):
//   - rounded rectangle: rx = w / 2, ry = h / 2; row y of the top corners
//     (top .. top + ry) is inset by trunc((1 - sqrt(1 - a^2 / ry^2)) rx) with
//     a = ry - (y - top), of the bottom corners (bottom - ry .. bottom - 1) with
//     a = y - bottom + ry; sizes below 2 give the plain rectangle;
//   - ellipse: rx = width / 2, ry = height / 2, centre (left + rx, top + ry),
//     control offsets trunc(2 r 0.2761423749154 + 0.5); each arc point is
//     ((1 - u)^3 p0 + 3 (1 - u)^2 (1 + u) p1 + 3 (1 - u)(1 + u)^2 p2 +
//     (1 + u)^3 p3) / 8 with u = 2 t - 1, each coordinate trunc(v + 0.5); the
//     points are filled with the winding rule.
//
// Status codes: 1; -1 no memory or a GDI creation failed; -2 null bitmap (the
// kernel's shapes); -13 null or bad arguments; -789 a bitmap StructSize other
// than 216 or 176.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/dis/common/bezier.h"
#include "src/kernel/c/dis/common/region.h"

// Ellipse mode word: bits 0..2 the combine mode; this bit asks for GDI's ellipse.
const int32_t ELLIPSE_MODE_GDI = 8;

// The kernel's rounded rectangle: 1; -13 for a null argument or a rectangle
// smaller than the corner ellipse; the builder's -1.
int round_rect_region(BitmapRegion** out, const RECT* rect, int32_t ellipseWidth, int32_t ellipseHeight);
// GDI's rounded rectangle applied by mode.
int V_SetBitmapRegionRoundRect(BitmapHandle* bitmap, const RegionTransform* transform, const RECT* rect,
                               int32_t ellipseWidth, int32_t ellipseHeight, int32_t mode);
// The kernel's ellipse polygon, or GDI's ellipse when the mode word has
// ELLIPSE_MODE_GDI (then applied with mode word AND 7).
int V_SetBitmapRegionEllipse(BitmapHandle* bitmap, const RegionTransform* transform, const RECT* rect,
                             int32_t modeWord);
// The 48 points of the kernel's ellipse in the rectangle (normalised first).
void ellipse_polygon_points(const RECT* rect, POINT points[48]);
// The polygon's region (region_from_polygon) applied by mode; a count of 0
// removes the bitmap's region.
int V_SetBitmapRegionPolygon(BitmapHandle* bitmap, const RegionTransform* transform, const POINT* points,
                             int32_t count, int32_t fillMode, int32_t mode);

// 1 when a curve description can be drawn: StructSize 36; kind 0 (a Bezier list
// of 3 n + 1 points, n >= 1) or kind 1 (a cardinal spline with a tension in
// [0, 1], closing mode 0 with at least 4 points or 1, 2 with at least 3, and
// at most CURVE_MAX_POINTS); points given; fill mode 0 (winding) or 1
// (alternate). Otherwise -13.
int check_curve_description(const CurveDescription* curve);
// The GDI region of the curve's path, or null (a bad description, or GDI fails).
HRGN hrgn_from_curve(const CurveDescription* curve);
// The curve's region applied by mode.
int V_SetBitmapRegionCurve(BitmapHandle* bitmap, const RegionTransform* transform, const CurveDescription* curve,
                           int32_t mode);
