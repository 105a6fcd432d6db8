// The region of a bitmap: a set of pixels stored as scanline runs, to which
// fills, copies, combines and colour operations are limited.
//
// A BitmapRegion holds, for each row from its top to its bottom - 1, an
// ascending list of x boundaries taken in pairs, each pair a run [start, end):
//
//   Bounds  (left, top, right, bottom), right and bottom exclusive
//   pRowTable      one RegionRow per row: {boundary count, byte offset of the
//                  row's first boundary in pBoundaryData}; an empty row is {0, 0}
//   pBoundaryData  the i32 boundaries of all rows
//
// Invariants of every finished record (region_check_invariants tests them):
//   - a row's count is even, its boundaries rise strictly, and two runs of a row
//     never touch (the end of one is below the start of the next);
//   - every run lies within [left, right) on a row within [top, bottom);
//   - bounds are tight: rows top and bottom - 1 are not empty, left is the
//     smallest start and right the largest end; RowTableSize is 8 x (bottom -
//     top) and BoundaryDataSize 4 x the boundary count; an empty region has zero
//     bounds, zero sizes and null tables;
//   - rows point into pBoundaryData without overlapping and together hold all
//     of it (the builder writes them in row order; a flip reorders only the row
//     table);
//   - right - left and bottom - top are at most 2^31 - 1, so a row holds at most
//     V_GetBitmapRegionRowSize boundaries.
// Bounds and rows are canonical: one set of pixels has exactly one of each.
//
// Records are made only by the RegionBuilder, fed one row at a time from the top
// down. The record and its two tables are separate moveable global blocks from
// the kernel allocator, locked for their whole life. A bitmap owns the region its
// pRegion points to (null: the whole bitmap). Every operation that changes runs
// or bounds deletes the two cached GDI objects (hRgn, hMask).
//
// Status codes: 1 success; -1 no memory (partly built records are freed); -2 a
// null bitmap; -13 a null or invalid argument, or coordinates that would leave
// 32 bits; -789 a bitmap StructSize other than 216 or 176; -814 a row entry
// pointing past the boundary data. On failure the bitmap keeps its previous
// region.
//
// No state of its own and no locks: a region belongs to one bitmap or one caller,
// and callers keep other threads away while they work on it.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// How region coordinates relate to a bitmap: a region given in this transform is
// moved by the offsets, then scaled by the ratios, then brought from the
// transform's perspective into the bitmap's. A null transform stands for the
// bitmap's own perspective, scale 1/1 and no offset. Valid when ViewPerspective
// is 1..8 and both denominators are not 0.
struct RegionTransform {
    int32_t ViewPerspective;
    int32_t XNumerator;
    int32_t XDenominator;
    int32_t YNumerator;
    int32_t YDenominator;
    int32_t XOffset;
    int32_t YOffset;
};
static_assert(sizeof(RegionTransform) == 28, "seven i32");

struct RegionRow {
    uint32_t count;   // boundaries of the row (even)
    uint32_t offset;  // bytes from pBoundaryData to the row's first boundary
};

struct BitmapRegion {
    HRGN hRgn;                       // cached GDI region, or null
    RegionTransform RgnTransform;    // the transform hRgn was made for
    int32_t RgnViewPerspective;      // the bitmap's perspective when hRgn was made
    HBITMAP hMask;                   // cached 1-bit mask bitmap, or null
    RegionTransform MaskTransform;   // the transform hMask was made for
    int32_t MaskViewPerspective;     // the bitmap's perspective when hMask was made
    RECT Bounds;
    uint32_t RowTableSize;           // bytes: 8 x (bottom - top)
    RegionRow* pRowTable;
    uint32_t BoundaryDataSize;       // bytes: 4 x the boundary count
    int32_t* pBoundaryData;
};
static_assert(sizeof(BitmapRegion) == 104, "the region record");

// Context of one record under construction, owned by the caller (usually on its
// stack). Started on a rectangle, it offers (bottom - top) rows from y = top, each
// no wider than the rectangle; callers append at most that many rows and only
// runs inside [left, right), which the builder does not check. The boundary
// buffer holds what the runs added so far need and at least doubles when a run
// finds it full, so a record costs time and memory in proportion to its runs,
// not to the rectangle's width. Runs go in through region_builder_add_run only.
struct RegionBuilder {
    BitmapRegion* region;   // the record being built; null after a failure
    int32_t* boundaries;    // the boundary buffer (the region's pBoundaryData)
    uint32_t rowCount;      // boundaries added to the current row so far
    RegionRow* rowTable;    // the region's pRowTable
    uint32_t rowTableBytes; // 8 x row slots used so far
    uint32_t failed;        // 1 once a run found no memory (end_row reports -1)
    uint32_t capacity;      // bytes allocated for the boundary buffer
    int32_t y;              // the row being filled
    uint32_t rowIndex;      // row slots used
    uint32_t rowStart;      // index in boundaries where the current row begins
    uint32_t rowSlots;      // rows offered (bottom - top of the rectangle)
};

// Region combine modes of set_bitmap_region ("current" is the bitmap's region,
// or the clip rectangle's region when it has none).
enum RegionCombineMode : int32_t {
    REGION_MODE_AND = 0,                  // new AND current
    REGION_MODE_SET = 1,                  // new replaces current
    REGION_MODE_NEW_MINUS_CURRENT = 2,
    REGION_MODE_CURRENT_MINUS_NEW = 3,
    REGION_MODE_OR = 4,
    REGION_MODE_XOR = 5,
    REGION_MODE_RECT_MINUS_NEW = 6,       // clip rectangle minus new
};
// Operation codes of combine_regions.
enum RegionCombineOperation : int32_t {
    REGION_OP_AND = 0,
    REGION_OP_COPY = 1,   // a copy of a
    REGION_OP_DIFF = 3,   // a minus b
    REGION_OP_OR = 4,
    REGION_OP_XOR = 5,
};

// ---- Builder ----------------------------------------------------------------

// Starts a record on a rectangle: 1; -13 when right - left or bottom - top
// exceeds 2^31 - 1; -1 when memory fails (the builder's region is then null).
int region_builder_start(RegionBuilder* builder, const RECT* rect);
// Appends [start, end) to the current row when start < end, growing the buffer
// when it is full (a failed growth is reported by region_builder_end_row).
void region_builder_add_run(RegionBuilder* builder, int32_t start, int32_t end);
// Closes row y and moves to the next: 1; -1 when the buffer could not grow, -13 for
// a row past the rectangle (the record is then freed and the builder's region
// null).
int region_builder_end_row(RegionBuilder* builder);
// Trims the blocks and normalises the bounds; the caller takes builder->region.
void region_builder_finish(RegionBuilder* builder);
// Gives up a record under construction: frees it and nulls the builder's region.
void region_builder_abandon(RegionBuilder* builder);

// ---- Records ----------------------------------------------------------------

// Row y of a record: its boundaries in *row (null for an empty row or a row
// outside the bounds) and their count. 1, or -814 when the row's entry points
// past the boundary data (then *row null, *count 0).
int get_region_row(const BitmapRegion* region, int32_t y, const int32_t** row, uint32_t* count);

// Frees the record with everything it holds: 1, or -13 for null.
int free_region_record(BitmapRegion* region);
// Empties the record in place (tables freed, caches deleted): 1, or -13.
int clear_region(BitmapRegion* region);
// free_region_record of *pointer, which is then set to null; -13 for a null pointer.
int free_region_ptr(BitmapRegion** pointer);
// Delete the cached mask, or the mask and the GDI region, and null them: 1, or -13.
int drop_region_mask_cache(BitmapRegion* region);
int drop_region_gdi_caches(BitmapRegion* region);
// Deletes the GDI object *handle when set and nulls it: 1, or -13 for a null pointer.
int delete_hrgn_var(HRGN* handle);
// A new GDI region with the same shape, or null (also for a null source).
HRGN copy_hrgn(HRGN source);
// A deep copy in *out (null for a null region): 1; -13 for a null out pointer;
// -1 when memory fails (*out untouched). The copy has the cached GDI region and
// its transform but not the mask, and RgnViewPerspective 0.
int clone_region(BitmapRegion** out, const BitmapRegion* region);
// clone_region's copy, its status through *status (may be null).
BitmapRegion* dup_region(const BitmapRegion* region, int* status);
// Exchanges every field of the two records: 1, or -13 when either is null.
int swap_region_contents(BitmapRegion* a, BitmapRegion* b);
// A region of one rectangle (empty when left >= right or top >= bottom): 1; -13
// for a null rectangle or out pointer, or extents above 2^31 - 1; -1.
int rect_region(BitmapRegion** out, const RECT* rect);

// ---- Bitmap queries (null bitmap -2, StructSize -789) -----------------------

// Boundaries a caller reserves for one row: (right - left + 1) rounded down to
// even (0 when negative) with a region, 2 without. -13 for a null out.
int V_GetBitmapRegionRowSize(const BitmapHandle* bitmap, uint32_t* count);
int V_GetBitmapRegionRowSizeEx(const BitmapHandle* bitmap, uint32_t* count);
// Copies the boundaries of row y (at most V_GetBitmapRegionRowSize of them) and
// their count: {0, Width} without a region; count 0 for a row outside the bounds;
// with BITMAP_NO_CLIP rows outside the bitmap give 0 and the runs are clipped to
// [0, Width]. -13 for a null buffer or count.
int V_GetBitmapRegionRow(const BitmapHandle* bitmap, int32_t y, int32_t* buffer, uint32_t* count);
int V_GetBitmapRegionRowEx(const BitmapHandle* bitmap, int32_t y, int32_t* buffer, uint32_t* count);
// Clips a row of boundaries to [0, width] in place, dropping runs outside.
void clip_row_to_width(uint32_t* count, int32_t* boundaries, int32_t width);
// The region's bounds, or (0, 0, Width, Height) without one, mapped through the
// transform (map_rect_through_transform; null: unchanged). -2 for a null bitmap
// or rectangle.
int get_region_bounds(const BitmapHandle* bitmap, const RegionTransform* transform, RECT* rect);
// get_region_bounds without a transform, intersected with (0, 0, Width, Height).
int get_region_bounds_clipped(const BitmapHandle* bitmap, RECT* rect);
// get_region_bounds, then intersected with (0, 0, Width, Height).
int get_region_bounds_in_bitmap(const BitmapHandle* bitmap, const RegionTransform* transform, RECT* rect);
// 1 when the handle is valid and has a region, else 0.
int bitmap_has_region(const BitmapHandle* bitmap);
// 1 when pixel (x, y) lies in the region, else 0 (also for a null region).
int point_in_region(const BitmapRegion* region, int32_t y, int32_t x);
// 0 for a null or invalid handle; the region's answer, or the bitmap rectangle's.
int point_in_bitmap_region(const BitmapHandle* bitmap, int32_t y, int32_t x);
// Pixels in the region, or Width x Height without one. -13 for a null out.
int get_bitmap_region_area(const BitmapHandle* bitmap, uint64_t* count);

// ---- Algebra (inputs never changed; results are new canonical records) ------

// -13 for a null out pointer or input, -1 no memory, -814 a corrupt row.
int intersect_regions(BitmapRegion** out, const BitmapRegion* a, const BitmapRegion* b);
int union_regions(BitmapRegion** out, const BitmapRegion* a, const BitmapRegion* b);
int subtract_regions(BitmapRegion** out, const BitmapRegion* a, const BitmapRegion* b);  // a minus b
int xor_regions(BitmapRegion** out, const BitmapRegion* a, const BitmapRegion* b);
// By RegionCombineOperation; -13 for another code. The second entry is the same
// with the callee removing the arguments.
int combine_regions(BitmapRegion** out, const BitmapRegion* a, const BitmapRegion* b, int32_t operation);
int __stdcall combine_regions_stdcall(BitmapRegion** out, const BitmapRegion* a, const BitmapRegion* b,
                                      int32_t operation);

// ---- Applying regions to bitmaps --------------------------------------------

// Brings the region from the transform's coordinates into the bitmap's, combines
// it with the bitmap's current region by mode, clips it to the bitmap unless
// BITMAP_NO_CLIP and installs it, freeing the old one. The region is consumed on
// success and on failure; a null region removes the bitmap's. -13 for an invalid
// transform or mode. Perspectives a quarter turn apart turn the region through a
// mask (regionturn.h), which holds only what lies on the bitmap.
int set_bitmap_region(BitmapHandle* bitmap, const RegionTransform* transform, BitmapRegion* region, int32_t mode);
// Gives the destination a copy of the source's region moved by dx, dy (clipped
// to the destination unless it has BITMAP_NO_CLIP); the destination's link is
// set to null first without freeing what it held. -13 for a null source.
int copy_bitmap_region(BitmapHandle* destination, const BitmapHandle* source, int32_t dx, int32_t dy);
// A region of the rectangle (in the transform's coordinates) applied by mode. A
// rectangle lying off the bitmap becomes an empty one; without BITMAP_NO_CLIP the
// rectangle is first cut to what can reach the bitmap. -13 for a null rectangle.
// The Ex form first checks StructSize (-789).
int V_SetBitmapRegionRect(BitmapHandle* bitmap, const RegionTransform* transform, const RECT* rect, int32_t mode);
int V_SetBitmapRegionRectEx(BitmapHandle* bitmap, const RegionTransform* transform, const RECT* rect, int32_t mode);
// Steps of V_SetBitmapRegionRect: when the rectangle, mapped into the bitmap,
// lies off it, *rect becomes scratch holding the collapsed copy and *transform
// null. An invalid transform returns at once without changes.
void prepare_rect_for_bitmap(const BitmapHandle* bitmap, const RegionTransform** transform, const RECT** rect,
                             RECT* scratch);
// clip 0 sets BITMAP_NO_CLIP, another value clears it (regions set later follow).
int V_SetBitmapRegionClipping(BitmapHandle* bitmap, int32_t clip);
// *clip = 1 when BITMAP_NO_CLIP is clear, else 0. -13 for a null bitmap or out.
int V_GetBitmapRegionClipping(const BitmapHandle* bitmap, int32_t* clip);

// ---- Transforms (records change in place; the caller's pointer stays valid) -

// Moves the region: 1; -13 for null or when a coordinate would leave 32 bits.
// (0, 0) keeps the caches.
int offset_region(BitmapRegion* region, int32_t dx, int32_t dy);
// Upside down within the height (row y becomes height - 1 - y): 1, -13, -1.
int flip_region(BitmapRegion* region, int32_t height);
// Left to right within the width (pixel x becomes width - 1 - x): 1, -13.
int mirror_region(BitmapRegion* region, int32_t width);
// A half turn of the part within (0, 0, width, height), as a 180-degree turn of a
// width x height mask of the region gives it: 1, -13, -1.
int half_turn_region(BitmapRegion* region, int32_t width, int32_t height);
// Scales bounds and runs by xn/xd and yn/yd, rounding to nearest (halves away
// from zero); bounds whose products would leave 32 bits first halve numerator and
// denominator. 1; -13 null region, zero denominator, or results beyond 32 bits; -1.
int scale_region(BitmapRegion* region, int32_t xn, int32_t xd, int32_t yn, int32_t yd);
int scale_region_ex(BitmapRegion* region, int32_t xn, int32_t xd, int32_t yn, int32_t yd);
// The same with scale_coordinate: x rounded up, y rounded up when roundYUp.
int scale_region_rounded(BitmapRegion* region, int32_t xn, int32_t xd, int32_t yn, int32_t yd, int32_t roundYUp);
// Cuts the region to the rectangle: 1; -13 null region or rectangle; -1.
int clip_region_to_rect(BitmapRegion* region, const RECT* rect);
int clip_region_to_rect_ex(BitmapRegion* region, const RECT* rect);
// value x numerator / denominator, rounded up (ceiling) or down (floor) for
// either sign, worked in 64 bits and saturated to 32 bits; 0 for a zero value or
// a zero denominator.
int32_t scale_coordinate(int32_t value, int32_t numerator, int32_t denominator, int32_t roundUp);
// Maps a rectangle from the bitmap into the transform: perspective (bitmap's to
// transform's, in Width x Height), scale (x up, y up for perspectives 1 and 4),
// then offset. 1 (also for a null transform); -2 null bitmap; -13 null rectangle
// or invalid transform. The offset-first form offsets, scales, then maps.
int map_rect_through_transform(const BitmapHandle* bitmap, const RegionTransform* transform, RECT* rect);
int map_rect_offset_first(const BitmapHandle* bitmap, const RegionTransform* transform, RECT* rect);

// Bitmap forms: -2 null bitmap, -789; a bitmap without a region gives 1 unchanged
// unless said otherwise.
// Moves the region; a bitmap without one first gets (0, 0, Width, Height).
int offset_bitmap_region(BitmapHandle* bitmap, int32_t dx, int32_t dy);
// scale_region by newWidth / Width and newHeight / Height (the handle's sizes stay).
int scale_bitmap_region(BitmapHandle* bitmap, int32_t newWidth, int32_t newHeight);
int flip_bitmap_region(BitmapHandle* bitmap);
int mirror_bitmap_region(BitmapHandle* bitmap);
// Shifts each row by the angle's tangent times its row count (rows counted from
// the top for perspectives 2, 4, 5 and 7, else from the bottom), then clips unless
// BITMAP_NO_CLIP. -13 for |angle| above 36000, a cosine of 0, or shifts beyond 32
// bits.
int shear_bitmap_region(BitmapHandle* bitmap, int32_t angle);

// Six-float matrices {m0..m5}: x' = x m0 + y m1 + m4, y' = x m2 + y m3 + m5 in
// single precision, truncated (saturated to 32 bits). A null matrix copies; a null
// output does nothing. Rectangles map their two corners without reordering.
void transform_point(const POINT* point, POINT* out, const float* matrix);
void transform_rect(const RECT* rect, RECT* out, const float* matrix);
// x' = x m0 - y m1 + m4, y' = y m3 - x m2 + m5; the rectangle comes out normalised.
void transform_point_alt(const POINT* point, POINT* out, const float* matrix);
void transform_rect_alt(const RECT* rect, RECT* out, const float* matrix);
