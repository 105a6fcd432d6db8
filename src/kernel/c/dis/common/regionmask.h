// Region masks and region painting: a bitmap's region shown on a device context
// as a highlight (the colour XOR-ed in through a cached 1-bit mask bitmap) or as
// a frame of diagonal stripes along its edge that moves with a phase; a region
// written into a new 1-bit kernel bitmap; and a mask bitmap's white pixels taken
// back as a region.
//
// The mask cache: the record's hMask is a GDI monochrome bitmap as large as the
// region's bounds mapped through the transform, black outside the region and
// white inside, kept with the transform it was made for (MaskTransform) and the
// bitmap's ViewPerspective (MaskViewPerspective). It is reused while the
// perspectives and the scale terms match (the offsets are only stored: the mask
// is placed at the mapped bounds when painting) and deleted with the GDI region
// whenever the record changes.
//
// Frames: F holds the pixels of a region R whose two diagonal neighbours on one
// diagonal are not both in R, and the pixels outside R whose two such neighbours
// are both in R; even phases take the neighbours (x - 1, y + 1) and (x + 1, y - 1),
// odd phases (x - 1, y - 1) and (x + 1, y + 1). F is painted with an 8 x 8
// monochrome pattern whose row r (0..7) is kFramePattern[(phase - 1 - r) mod 8]
// (most significant bit leftmost), so each step of the phase moves the stripes by
// one pixel and phases eight apart paint the same frame.
//
// GDI objects are created and deleted through gdicount.h; none outlives a call
// except the cached mask. GDI failures inside painting skip the paint and are not
// reported, except the mask bitmap's own (-1). Status codes: 1; -1 no memory or a
// mask bitmap that cannot be made; -2 a null bitmap; -13 a null or invalid
// argument, no region, an invalid transform; -789 a StructSize other than 216 or
// 176; -1927 a floating-point mask; failures of the region operations as they
// come. Device contexts and GDI objects are used on the calling thread only.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/dis/common/region.h"

// The rows of the frame pattern (low 8 bits used).
extern const uint16_t kFramePattern[8];

// Builds the mask of the bitmap's region mapped through the transform (null: the
// bitmap's own coordinates) and stores it as the region's hMask (an older one is
// deleted). On failure everything made is deleted and the cache is left empty.
int region_mask_bitmap(const BitmapHandle* bitmap, const RegionTransform* transform);
// 1 when the region's hMask exists and fits the bitmap and transform (same
// perspectives and scale terms), the new offsets then stored; else 0.
int mask_cache_matches(BitmapRegion* region, const BitmapHandle* bitmap, const RegionTransform* transform);

// XORs the colour (COLORREF) into the device context inside the region mapped
// through the transform, through the cached mask (made when missing or unfit). A
// bitmap without a region paints nothing: 1. -13 for a null device context;
// region_mask_bitmap's failure when no mask can be made.
int V_PaintBitmapRegion(HDC dc, const BitmapHandle* bitmap, const RegionTransform* transform, COLORREF colour);

// Paints the frame of the GDI region with the brush. The rectangle (null: the
// region's box) cuts the frame when clip is set. odd chooses the diagonal. 1.
int paint_region_frame(HDC dc, HRGN region, HBRUSH brush, const RECT* rect, int32_t odd, int32_t clip);
// The same with the pattern brush of the phase. 1.
int paint_region_frame_pattern(HDC dc, HRGN region, const RECT* rect, int32_t phase, int32_t clip);
// The frame of a GDI region (which stays the caller's), cut to the rectangle when
// one is given. -13 for a null device context or region.
int V_FrameRegion(HDC dc, HRGN region, const RECT* rect, int32_t phase);
// The frame of the bitmap's region mapped through the transform (the bitmap
// rectangle's without one). -13 for a null device context; get_region_hrgn's
// failures.
int V_FrameBitmapRegion(HDC dc, const BitmapHandle* bitmap, const RegionTransform* transform, int32_t phase);

// Makes *mask a new 1-bit bitmap (conventional memory, StructSize size) of the
// bitmap's size and ViewPerspective with the default palette: index 1 inside the
// bitmap's region (everywhere without one), 0 outside; the mask has no region.
// -13 for null pointers, -789 for either size; a failure after creation frees the
// mask's data again.
int V_CreateMaskFromBitmapRegion(const BitmapHandle* bitmap, BitmapHandle* mask, uint32_t size);
// The white (0xFFFFFF) pixels of the mask, in the transform's coordinates, applied
// to the bitmap by mode (set_bitmap_region). A 1-bit mask with a grey ramp palette
// (either direction) is read as it is, another converted to 1 bit first. The
// caller's mask is never changed. -13 for a null bitmap or mask or a mask without
// data; -789; -1927 for a floating-point mask.
int V_SetBitmapRegionFromMask(BitmapHandle* bitmap, const RegionTransform* transform, BitmapHandle* mask,
                              int32_t mode);
