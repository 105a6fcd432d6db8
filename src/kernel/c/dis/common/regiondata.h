// Region records as flat bytes, and as rectangle outlines.
//
// RegionDataBlock (little-endian 32-bit fields, no padding):
//   0   left, top, right, bottom
//   16  R = rows (RowTableSize / 8)
//   20  R row entries {boundary count, byte offset into the boundaries}
//   20 + 8R  N = boundaries (BoundaryDataSize / 4)
//   24 + 8R  N boundaries
// RegionDataStream (byte-packed, fields unaligned):
//   0   u8 0
//   1   left, top, right, bottom
//   17  T = row table bytes, then the T bytes of the row table as stored
//   21 + T  D = boundary bytes, then the D bytes of the boundaries
//
// Both readers validate everything before they accept it and give a record
// that keeps every invariant of region.h (the bounds may be a box larger than
// the runs, as polygon records keep): bounds all 0 for an empty record, else
// extents of at most 2^31 - 1 and one row per row of the bounds; row offsets
// aligned and inside the boundaries, counts even and within the row size, the
// rows together holding every boundary without sharing one, and boundaries
// rising strictly inside [left, right]. Every record the writers produce reads
// back. On failure *out is null.
//
// Rectangle outlines: each run [s, e) of row y is a rectangle {s, y, e, y + 1};
// rectangles with the same left and right whose tops meet the bottom of the one
// above are joined; the result, sorted by top then left, is given as four
// corner points per rectangle ((left, top), (right, top), (right, bottom),
// (left, bottom)) with point types 0, 1, 1, 1.
//
// Status codes: 1; -1 no memory; -13 a bad argument or inconsistent data;
// -290 a buffer or block shorter than the data it must hold; -814 a null
// argument of the stream functions.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/dis/common/region.h"

// The block of a record. A null buffer asks for the size (*size receives it);
// with a buffer *size must be that size exactly (else -13, nothing written). A
// null region gives *size 0 (and a first byte of 0 in a buffer of at least one
// byte).
int region_to_data(const BitmapRegion* region, void* buffer, uint32_t* size);
// The record of a block of size bytes: 1, -13, -290, -1.
int region_from_data(BitmapRegion** out, const void* block, uint32_t size);

// The stream of a record into buffer: *size is its capacity on entry and the
// bytes used on return; a null buffer asks for the size. -290 when the capacity
// is too small, -814 for a null region or size pointer.
int region_to_data_stream(const BitmapRegion* region, uint32_t* size, void* buffer);
// The record of a stream of size bytes: 1; -814 null out, size 0 or null
// stream; -290 the stream ends before what it announces; -13; -1.
int region_from_data_stream(BitmapRegion** out, uint32_t size, const void* stream);

// The outlines of the record's runs (C-heap blocks freed with
// free_rect_outline): 1; -1 for a region without runs or without memory; -13
// for null arguments.
int region_to_rect_outline(const BitmapRegion* region, POINT** points, uint32_t** types, int32_t* count);
void free_rect_outline(POINT** points, uint32_t** types);

// The run [*start, *end) of row y that holds x: 1; else 0 with both -1.
int find_run_at(const BitmapRegion* region, int32_t y, int32_t x, int32_t* start, int32_t* end);
// The record's four bounds: 1, or -13 for a null argument.
int get_region_record_bounds(const BitmapRegion* region, RECT* bounds);
