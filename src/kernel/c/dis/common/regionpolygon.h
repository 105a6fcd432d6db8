// Polygon regions: a closed polygon of integer points rasterised into a record
// with the winding or the alternate fill rule.
//
// Sample points: pixel (x, y) is tested at its integer coordinates, for rows
// from the smallest y of the points to the largest y - 1 and columns from the
// smallest x to the largest x - 1. An edge crosses row y when exactly one of
// its ends lies below the row (y' > y); it crosses at x_c = x1 + (x2 - x1)
// (y - y1) / (y2 - y1), and it counts for the pixel when x_c <= x. A pixel is
// inside when the count is odd; under the winding rule also when the winding
// number (the edges crossing right of the pixel, +1 going down, -1 going up)
// is not 0. Everything is integer arithmetic in 64 bits, exact for any points
// whose box spans at most 2^31 - 1 in each direction.
//
// The record keeps the polygon's box as its bounds (its edge rows may be
// empty); a polygon that covers no row gives the empty record. A polygon made
// only of axis-aligned rectangles chained through the first point takes a path
// over row spans instead, whose bounds are tight.
//
// Fill mode: 0 winding, any other value alternate.
//
// Status codes: 1; -1 no memory; -13 null points, a negative count, or a box
// wider or taller than 2^31 - 1.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/dis/common/region.h"

enum PolygonFillMode : int32_t {
    POLYGON_WINDING = 0,  // any other value: alternate
};

// The region of the polygon given by count points (closed by the first point).
// The third argument is not read. *out is null until success.
int region_from_polygon(BitmapRegion** out, const POINT* points, uint32_t reserved, int32_t count, int32_t fillMode);
// Appends a point to a list the caller sized: a point in line with the last two
// (equal y, or else equal x) moves the last point instead; a repeat of the last
// point is dropped.
void append_polygon_point(POINT* list, int32_t* count, const POINT* point);
// Rasterises a closed point list into an allocated, zeroed record: 1, -1, -13.
int fill_polygon_region(BitmapRegion* region, const POINT* points, int32_t count, int32_t fillMode);
// 1 when the closed list is axis-aligned rectangles chained through its first
// point (points 0..4 one rectangle, then groups of five more and the first
// point again, ending exactly at the list's end), else 0.
int polygon_is_rectangles(const POINT* points, int32_t count);
