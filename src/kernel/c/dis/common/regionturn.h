// Region turns and perspective changes. A region turns by quarter turns, or
// with its bitmap by any angle, by being painted into a 1-bit mask bitmap that
// the bitmap rotation turns; the white pixels of the turned mask are the new
// region. The mask has no region of its own, so the rotation's own call back
// into rotate_bitmap_region ends there. On this rest the changes of a region's
// view perspective and the conversions between a bitmap's coordinates and
// those of a RegionTransform (region.h).
//
// A mask holds only the pixels of its frame: a region is cut to the source
// frame (0, 0, source width, source height) before it is painted, whatever the
// bitmap's BITMAP_NO_CLIP says, and the corners a turn uncovers stay outside it.
// Half turns take the exact run-list turn (half_turn_region), which gives the
// same region as a turned mask.
//
// Angles are in hundredths of a degree, positive clockwise as seen. Records
// change in place (a turned record's contents are exchanged into the caller's
// record, so pointers held elsewhere stay valid); every change of runs or
// bounds deletes the cached GDI objects. Status codes as in region.h (1, -1,
// -2, -13, -789) plus those of the mask's allocation, fill, rotation and
// perspective change; on failure the bitmap and the region keep what they held.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/dis/common/region.h"

// Turns a region of a sourceWidth x sourceHeight frame by a multiple of 9000
// (any sign, any number of turns) into a destinationWidth x destinationHeight
// frame. 1 (also for whole turns); -13 for a null region or another angle.
int rotate_region_quadrant(BitmapRegion* region, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                           int32_t destinationHeight, int32_t angle);
// The flip and quarter turn that turn perspective `from` into `to` for a
// width x height frame (the frame in `from`). -13 for codes outside 1..8.
int change_region_perspective(BitmapRegion* region, int32_t from, int32_t to, int32_t width, int32_t height);
// From bitmap coordinates into the transform's: perspective, then scale (x
// rounded up; y up for perspective 4, or 1 over a bitmap in 6), then offset.
// -2 null bitmap; -13 null region or invalid transform; a null transform is 1.
int region_to_transform_space(const BitmapHandle* bitmap, const RegionTransform* transform, BitmapRegion* region);
// From the transform's coordinates into the bitmap's: offset, scale (rounded to
// nearest), then the flip and turn into the bitmap's perspective (what
// set_bitmap_region does with a transform). Codes as above.
int region_from_transform_space(const BitmapHandle* bitmap, const RegionTransform* transform, BitmapRegion* region);
// Turns the bitmap's region with its pixels: the bitmap now holds a
// sourceWidth x sourceHeight bitmap's pixels turned by angle (the canvas grown
// when its size differs from the source's). 1 without a region; -2 null
// bitmap; -1 when the mask's handle cannot be had.
int rotate_bitmap_region(BitmapHandle* bitmap, int32_t sourceWidth, int32_t sourceHeight, int32_t angle);
// A copy of the bitmap's region in perspective 1 (null without a region), then
// moved by the transform's offsets and scaled by its ratios (its perspective
// is not used). 1; -2 null bitmap; -789; -13 null out; failures free the copy.
int get_bitmap_region_copy(const BitmapHandle* bitmap, BitmapRegion** out, const RegionTransform* transform);
