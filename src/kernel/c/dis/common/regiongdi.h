// Conversion between region records and GDI regions, in both directions.
//
// Inward, a GDI region or an RGNDATA block (a 32-byte header {dwSize 32, iType
// RDH_RECTANGLES, nCount, nRgnSize, rcBound} and nCount rectangles) becomes a
// record. Outward, a bitmap's region becomes a GDI region in the coordinates of
// a RegionTransform; the last one made is cached in the record (hRgn with
// RgnTransform and RgnViewPerspective) and handed out again, moved when only
// the offsets differ, while the record stays unchanged (every operation that
// changes runs or bounds deletes it).
//
// Outward conversion: identical consecutive rows become one tall rectangle per
// run; the rectangles, sorted by top then left, go to ExtCreateRegion in chunks
// of at most 4000. A chunk above the limit is split in two (the first count -
// (count + 1) / 2 rectangles, then the rest); when GDI refuses a chunk the limit
// is halved (and made no larger than that chunk) and the chunk split the same
// way; the region of each first half is joined into that of its second half.
//
// Inward conversion accepts banded rectangles (sorted by top; one band shares
// its top and bottom, sorted by left, right <= next left; a band ends at or
// above the next band's top). Other input is cut at every top and bottom of
// the set and sorted, then tested again: overlapping rectangles are refused.
//
// Every RGNDATA the kernel is given is checked before use: size at least 32,
// dwSize 32, iType 1 and 32 + 16 nCount within the size; rectangles must be
// non-empty and inside the given bounds. GDI objects are created and deleted
// through gdicount.h; none outlives a failed call.
//
// Status codes: 1; -1 no memory or a GDI creation failed; -2 null bitmap;
// -13 a bad argument, transform or block, or a GDI query that failed; -789 a
// bitmap StructSize other than 216 or 176; -814 a corrupt record row.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/dis/common/region.h"

// True when the block's header is {32, RDH_RECTANGLES} and its rectangles lie
// within size bytes.
bool rgndata_block_valid(const RGNDATA* data, uint64_t size);

// The record of an RGNDATA block of size bytes whose rectangles lie inside
// bounds. *out is null until success.
int region_from_rgndata(BitmapRegion** out, const RGNDATA* data, uint32_t size, const RECT* bounds);
// The record of a GDI region (which stays the caller's). -13 when GDI cannot
// describe it. The second entry takes an argument it does not read.
int region_from_hrgn(HRGN rgn, BitmapRegion** out);
int region_from_hrgn_ex(HRGN rgn, BitmapRegion** out, uint32_t unused);

// The GDI region of a region given in the transform's coordinates (the
// bitmap's own for a null transform) applied by mode through set_bitmap_region.
// A null GDI region removes the bitmap's region. -13 for a null bitmap.
int V_SetBitmapRegionHandle(BitmapHandle* bitmap, const RegionTransform* transform, HRGN rgn, int32_t mode);
// The same for an RGNDATA block of size bytes, made into a GDI region first;
// size 0 removes the bitmap's region. -13 for a negative size or a bad block.
int V_SetBitmapRegionData(BitmapHandle* bitmap, const RegionTransform* transform, int32_t size,
                          const RGNDATA* data, int32_t mode);

// The GDI region of the bitmap's region (or of the bitmap rectangle without one)
// mapped into the transform. *owned 0: the record's cached region, which the
// caller must not delete; 1: a new region the caller deletes.
int get_region_hrgn(const BitmapHandle* bitmap, const RegionTransform* transform, HRGN* out, int32_t* owned);
// A region of the caller's own: 1; -789; -1 when it cannot be copied; 0 when
// get_region_hrgn fails.
int V_GetBitmapRegionHandle(const BitmapHandle* bitmap, const RegionTransform* transform, HRGN* out);
// GetRegionData of the bitmap's region in the transform into buffer (size
// bytes; size 0 asks for the size): the bytes GDI reports, -1 when it reports
// none (a buffer too small), 0 without a region or when the conversion fails,
// -13 for a negative size, -789.
int V_GetBitmapRegionData(const BitmapHandle* bitmap, const RegionTransform* transform, int32_t size,
                          RGNDATA* buffer);

// A new GDI region of the record mapped into the transform (bitmap may be null
// with a null transform). 1; -13; -1; -814.
int region_to_hrgn(const BitmapHandle* bitmap, const BitmapRegion* region, const RegionTransform* transform,
                   HRGN* out);
// The GDI region of a block of size bytes built by the caller, by the chunked
// creation; null when the block is bad or GDI fails. The rectangles are sorted
// and then overwritten (the block is scratch afterwards).
HRGN hrgn_from_rgndata(RGNDATA* block, uint32_t size);

// The bitmap's region scaled into the destination rectangle (as get_region_hrgn
// with a perspective-1 transform of the rectangle's size and place).
int hrgn_for_rect(const BitmapHandle* bitmap, const RECT* destination, HRGN* out, int32_t* owned);
// Only the part of the bitmap inside the source rectangle (null: all of it),
// scaled into the destination rectangle; a region made here is always owned.
int hrgn_for_rect_from_source(const BitmapHandle* bitmap, const RECT* source, const RECT* destination, HRGN* out,
                              int32_t* owned);

// Runs (half the boundaries) in the first rows of the record's row table.
uint32_t count_region_runs(const BitmapRegion* region, uint32_t rows);
