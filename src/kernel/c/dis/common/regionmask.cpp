// Region masks and region painting.
#include "src/kernel/c/dis/common/regionmask.h"
#include <string.h>
#include "src/kernel/c/dis/common/gdicount.h"
#include "src/kernel/c/dis/common/regiongdi.h"
#include "src/kernel/c/dis/common/regioninternal.h"
#include "src/kernel/c/dis/common/regionturn.h"
#include "src/kernel/c/dis/common/rgncolor.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/colorres.h"
#include "src/kernel/c/krn/common/colorvalue.h"
#include "src/kernel/c/krn/common/fill.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/respalette.h"

using namespace region_internal;

// Renders a bitmap's region as something GDI can paint with, and turns mask bitmaps into regions
// and back. region_mask_bitmap draws the region in black and white and leaves the result in the
// region record, where V_PaintBitmapRegion reuses it while mask_cache_matches accepts its key. The
// frame functions all lead to paint_region_frame, which combines shifted copies of a GDI region
// into an outline and paints it with a brush. The last two functions go through mask handles
// instead: one fills pixels under a region, the other collects white pixels into a region.
const uint16_t kFramePattern[8] = {0x0F, 0x87, 0xC3, 0xE1, 0xF0, 0x78, 0x3C, 0x1E};

namespace {

const DWORD kBlackness = 0x00000042;
const DWORD kWhiteness = 0x00FF0062;
const DWORD kDestXorBrushAndSource = 0x006A01E9;  // D ^ (P & S)
const COLORREF kWhite = 0xFFFFFF;
const int kFloatData = -1927;  // "Conversion of floating data is not supported"

// A memory device context with one object selected into it; both undone when it
// goes. Null dc when the context cannot be made.
struct SelectedDC {
    HDC dc;
    HGDIOBJ previous = nullptr;
    SelectedDC(HDC compatibleWith, HGDIOBJ object) : dc(counted_CreateCompatibleDC(compatibleWith)) {
        if (dc) previous = SelectObject(dc, object);
    }
    // The order matters: an object must leave the context before it can be deleted, and a bitmap
    // before another context can select it. The object itself stays with whoever passed it in.
    ~SelectedDC() {
        if (!dc) return;
        SelectClipRgn(dc, nullptr);
        SelectObject(dc, previous);
        counted_DeleteDC(dc);
    }
};

// A GDI region copy of source moved by (dx, dy) into target.
bool moved_copy(HRGN target, HRGN source, int dx, int dy) {
    // The target must already be a region, since CombineRgn fills an existing handle. An empty
    // source still succeeds, because NULLREGION is not ERROR.
    return CombineRgn(target, source, nullptr, RGN_COPY) != ERROR && OffsetRgn(target, dx, dy) != ERROR;
}

// The frame of R in F (the steps of paint_region_frame): with A and B work
// regions, A = R + a ∩ R + b, F = (R + (1, 1)) XOR A, moved back by (-1, -1).
bool build_frame(HRGN r, HRGN a, HRGN b, HRGN f, bool odd) {
    // For R = [0,10) x [0,10) the even pair is [2,12) x [0,10) and [0,10) x [2,12), which meet in
    // [2,10) x [2,10). XOR with [1,11) x [1,11) leaves a ring one pixel wide, and the move back
    // puts its outer edge on R and its hole at [1,9) x [1,9). The odd pair gives the same ring for
    // a rectangle.
    const bool pair = odd ? moved_copy(a, r, 0, 0) && moved_copy(b, r, 2, 2)
                          : moved_copy(a, r, 2, 0) && moved_copy(b, r, 0, 2);
    return pair && CombineRgn(a, a, b, RGN_AND) != ERROR && moved_copy(f, r, 1, 1) &&
           CombineRgn(f, f, a, RGN_XOR) != ERROR && OffsetRgn(f, -1, -1) != ERROR;
}

// Cuts F to the rectangle unless F's box already lies within it.
void clip_frame(HRGN f, const RECT& rect) {
    RECT box, joined;
    if (GetRgnBox(f, &box) == ERROR) return;
    // The union equals the rectangle when the frame's box adds nothing to it. An empty frame ends
    // here too, since unite then returns the rectangle unchanged.
    unite(&joined, box, rect);
    if (EqualRect(&joined, &rect)) return;
    if (HRGN cut = counted_CreateRectRgn(rect.left, rect.top, rect.right, rect.bottom)) {
        CombineRgn(f, f, cut, RGN_AND);
        counted_DeleteObject(cut);
    }
}

// Row r of the pattern for the phase, (phase - 1 - r) mod 8 for any phase.
uint16_t pattern_row(int32_t phase, int32_t r) {
    // 64-bit arithmetic keeps the subtraction from overflowing near INT32_MIN. Phase 0 and row 0
    // give -1, and because % keeps the sign, 8 is added to reach entry 7. Each phase step moves
    // the pattern one row down: row r of phase p + 1 equals row r - 1 of phase p.
    const int64_t i = ((int64_t)phase - 1 - r) % 8;
    return kFramePattern[i < 0 ? i + 8 : i];
}

// The 1-bit handle whose white pixels are read: a copy of a grey 1-bit mask's
// handle without its region, or a conversion of any other mask into *converted
// (which then owns data to be freed).
int working_mask(BitmapHandle* mask, BitmapHandle* copy, BitmapHandle* converted, BitmapHandle** working) {
    const int grey = mask->BitsPerPixel == 1 ? V_IsGrayscaleBitmap(mask) : 0;
    if (grey == 1 || grey == 2) {
        *copy = *mask;
        // The copy still shares what the mask's handle points to, so it must not be freed as a
        // bitmap. With a null region here, the region built from the colour stays apart from the
        // mask's own.
        copy->pRegion = nullptr;
        *working = copy;
        return KERNEL_SUCCESS;
    }
    // On this error and the next, *working keeps the caller's null, which tells the caller that
    // there is no region to free.
    if (!bitmap_struct_size_ok(mask->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (mask->Flags & BITMAP_FLOAT) return kFloatData;
    *working = converted;
    return change_color_resolution(mask, converted, BITMAP_HANDLE_SIZE, 1, COLORRES_FIXED, nullptr, 0, nullptr,
                                   nullptr, nullptr);
}

}  // namespace

// Builds the new mask completely before touching the record, so a failure leaves the previous
// cached mask and its key in place. The record is changed even though the bitmap is const.
int region_mask_bitmap(const BitmapHandle* bitmap, const RegionTransform* transform) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    BitmapRegion* region = bitmap->pRegion;
    if (!region || (transform && !region_transform_valid(transform))) return KERNEL_ERROR_INVALID_PARAMETER;

    // The region in the transform's coordinates (the record itself without one).
    BitmapRegion* moved = nullptr;
    if (transform) {
        // The conversion rewrites the record it is given, so it works on a clone and the bitmap's
        // own region keeps its coordinates.
        if ((status = clone_region(&moved, region)) != KERNEL_SUCCESS) return status;
        drop_region_gdi_caches(moved);
        if ((status = region_to_transform_space(bitmap, transform, moved)) != KERNEL_SUCCESS) {
            free_region_record(moved);
            return status;
        }
    }
    RECT box = {0, 0, 0, 0};
    HRGN shape = nullptr;
    HBITMAP mask = nullptr;
    status = get_region_bounds(bitmap, transform, &box);
    const int64_t width = (int64_t)box.right - box.left, height = (int64_t)box.bottom - box.top;
    // The negated corner is tested as well because it becomes the offset below: a left of
    // -2147483648 would need +2147483648, which does not fit in an int.
    if (status == KERNEL_SUCCESS && (!fits_i32(width) || !fits_i32(height) || !fits_i32(-(int64_t)box.left) ||
                                     !fits_i32(-(int64_t)box.top)))
        status = KERNEL_ERROR_NO_MEMORY;
    // An empty region still gets a (black) mask, so that the cache holds.
    const int maskWidth = width > 0 ? (int)width : 1, maskHeight = height > 0 ? (int)height : 1;
    if (status == KERNEL_SUCCESS && !(mask = counted_CreateBitmap(maskWidth, maskHeight, nullptr)))
        status = KERNEL_ERROR_NO_MEMORY;
    // The transform is null because the clone is already in the transform's coordinates; passing
    // it again would map the region twice.
    if (status == KERNEL_SUCCESS) status = region_to_hrgn(bitmap, moved ? moved : region, nullptr, &shape);
    if (status == KERNEL_SUCCESS) {
        // The context lives only in this block, so the mask is deselected before it is deleted or
        // cached further down.
        SelectedDC memory(nullptr, mask);
        // Moves the region so that the box's corner falls on mask pixel (0, 0). A box of (10, 20,
        // 30, 50) gives a 20 x 30 mask whose first pixel stands for (10, 20).
        if (!memory.dc || OffsetRgn(shape, -box.left, -box.top) == ERROR) {
            status = KERNEL_ERROR_NO_MEMORY;
        } else {
            // A bitmap created without bits has undefined contents, so all of it is blackened
            // before the clip region is set; the white fill then reaches only pixels inside the
            // region.
            PatBlt(memory.dc, 0, 0, maskWidth, maskHeight, kBlackness);
            SelectClipRgn(memory.dc, shape);
            PatBlt(memory.dc, 0, 0, maskWidth, maskHeight, kWhiteness);
        }
    }
    if (moved) free_region_record(moved);
    counted_DeleteObject(shape);
    if (status != KERNEL_SUCCESS) {
        counted_DeleteObject(mask);
        return status;
    }
    drop_region_mask_cache(region);
    region->hMask = mask;
    // A null transform is stored as its explicit equivalent, so that mask_cache_matches can
    // compare keys without a special case.
    region->MaskTransform = transform ? *transform : default_region_transform(bitmap);
    region->MaskViewPerspective = bitmap->ViewPerspective;
    return KERNEL_SUCCESS;
}

// Offsets are not compared, because the mask's pixels are relative to the region's box and a shift
// moves only that box. A match therefore also writes the new offsets into the key.
int mask_cache_matches(BitmapRegion* region, const BitmapHandle* bitmap, const RegionTransform* transform) {
    if (!region || !bitmap || !region->hMask || region->MaskViewPerspective != bitmap->ViewPerspective) return 0;
    const RegionTransform key = transform ? *transform : default_region_transform(bitmap);
    if (!same_transform_mapping(key, region->MaskTransform)) return 0;
    region->MaskTransform.XOffset = key.XOffset;
    region->MaskTransform.YOffset = key.YOffset;
    return 1;
}

// White mask pixels XOR the colour into the target and black ones leave it as it is, so painting
// the same region again with the same colour restores the target.
int V_PaintBitmapRegion(HDC dc, const BitmapHandle* bitmap, const RegionTransform* transform, COLORREF colour) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    if (!dc) return KERNEL_ERROR_INVALID_PARAMETER;
    BitmapRegion* region = bitmap->pRegion;
    if (!region) return KERNEL_SUCCESS;
    if (!mask_cache_matches(region, bitmap, transform)) {
        drop_region_mask_cache(region);
        if ((status = region_mask_bitmap(bitmap, transform)) != KERNEL_SUCCESS) return status;
    }
    RECT box;
    // The cached mask holds no position, so the box is worked out for the current transform on
    // every call.
    if ((status = get_region_bounds(bitmap, transform, &box)) != KERNEL_SUCCESS) return status;
    SelectedDC memory(dc, region->hMask);
    HBRUSH brush = counted_CreateSolidBrush(colour);
    if (memory.dc && brush) {
        // The mask's white pixels become white, its black ones black, before the AND.
        const COLORREF background = SetBkColor(dc, kWhite), text = SetTextColor(dc, 0);
        HGDIOBJ previous = SelectObject(dc, brush);
        BitBlt(dc, box.left, box.top, box.right - box.left, box.bottom - box.top, memory.dc, 0, 0,
               kDestXorBrushAndSource);
        SelectObject(dc, previous);
        SetTextColor(dc, text);
        SetBkColor(dc, background);
    }
    counted_DeleteObject(brush);
    return KERNEL_SUCCESS;
}

// The brush stays the caller's. The result is KERNEL_SUCCESS whether or not GDI could build the
// frame, so it does not tell that anything was painted.
int paint_region_frame(HDC dc, HRGN region, HBRUSH brush, const RECT* rect, int32_t odd, int32_t clip) {
    RECT box;
    if (rect) {
        box = *rect;
    } else if (GetRgnBox(region, &box) == ERROR) {
        return KERNEL_SUCCESS;
    }
    HRGN a = counted_CreateRectRgn(0, 0, 0, 0), b = counted_CreateRectRgn(0, 0, 0, 0);
    HRGN f = counted_CreateRectRgn(0, 0, 0, 0);
    if (a && b && f && build_frame(region, a, b, f, odd != 0)) {
        if (clip && rect) clip_frame(f, box);
        HGDIOBJ previous = SelectObject(dc, brush);
        PaintRgn(dc, f);
        SelectObject(dc, previous);
    }
    counted_DeleteObject(a);
    counted_DeleteObject(b);
    counted_DeleteObject(f);
    return KERNEL_SUCCESS;
}

int paint_region_frame_pattern(HDC dc, HRGN region, const RECT* rect, int32_t phase, int32_t clip) {
    uint16_t rows[8];  // monochrome bitmap rows are 16-bit aligned
    for (int32_t r = 0; r < 8; ++r) rows[r] = pattern_row(phase, r);
    HBITMAP pattern = counted_CreateBitmap(8, 8, rows);
    HBRUSH brush = pattern ? counted_CreatePatternBrush(pattern) : nullptr;
    // The brush no longer needs the bitmap once it has been created, so the bitmap can go before
    // painting.
    counted_DeleteObject(pattern);
    if (brush) paint_region_frame(dc, region, brush, rect, phase & 1, clip);
    counted_DeleteObject(brush);
    return KERNEL_SUCCESS;
}

int V_FrameRegion(HDC dc, HRGN region, const RECT* rect, int32_t phase) {
    if (!dc || !region) return KERNEL_ERROR_INVALID_PARAMETER;
    return paint_region_frame_pattern(dc, region, rect, phase, 1);
}

int V_FrameBitmapRegion(HDC dc, const BitmapHandle* bitmap, const RegionTransform* transform, int32_t phase) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    if (!dc) return KERNEL_ERROR_INVALID_PARAMETER;
    HRGN rgn;
    int32_t owned;
    if ((status = get_region_hrgn(bitmap, transform, &rgn, &owned)) != KERNEL_SUCCESS) return status;
    const bool transposed = bitmap->ViewPerspective >= 5 && bitmap->ViewPerspective <= 8;
    const RECT whole = {0, 0, transposed ? bitmap->Height : bitmap->Width,
                        transposed ? bitmap->Width : bitmap->Height};
    paint_region_frame_pattern(dc, rgn, &whole, phase, 0);
    // An unowned region is the one cached in the record and must survive this call.
    if (owned) counted_DeleteObject(rgn);
    return KERNEL_SUCCESS;
}

int V_CreateMaskFromBitmapRegion(const BitmapHandle* bitmap, BitmapHandle* mask, uint32_t size) {
    if (!bitmap || !mask) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize) || !bitmap_struct_size_ok(size))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    mask->StructSize = size;
    int status = V_CreateBitmap(mask, size, BITMAP_MEMORY_CONVENTIONAL, bitmap->Width, bitmap->Height, 0,
                                bitmap->ViewPerspective);
    if (status != KERNEL_SUCCESS) return status;
    // The clear comes before the region is attached so that it covers the whole mask; the fill
    // with index 1 is then confined to the region, which is removed afterwards.
    status = V_ClearBitmap(mask);
    if (status == KERNEL_SUCCESS) status = copy_bitmap_region(mask, bitmap, 0, 0);
    if (status == KERNEL_SUCCESS) status = V_FillBitmap(mask, make_index_color(1));
    if (mask->pRegion) free_region_ptr(&mask->pRegion);
    if (status != KERNEL_SUCCESS) V_FreeBitmap(mask);
    return status;
}

int V_SetBitmapRegionFromMask(BitmapHandle* bitmap, const RegionTransform* transform, BitmapHandle* mask,
                              int32_t mode) {
    if (!bitmap || !mask || !(mask->Flags & BITMAP_ALLOCATED)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    BitmapHandle copy, converted;
    // The zeroed StructSize shows at the end whether a conversion filled this handle and it must
    // be freed.
    memset(&converted, 0, sizeof converted);
    BitmapHandle* working = nullptr;
    int status = working_mask(mask, &copy, &converted, &working);
    if (status == KERNEL_SUCCESS) status = region_from_color(working, kWhite, REGION_MODE_SET);
    if (status == KERNEL_SUCCESS) {
        // set_bitmap_region takes the region over whether it succeeds or fails.
        status = set_bitmap_region(bitmap, transform, working->pRegion, mode);
        // Without this the cleanup below would free a region that now belongs to
        // set_bitmap_region.
        working->pRegion = nullptr;
    }
    if (working && working->pRegion) free_region_ptr(&working->pRegion);
    if (converted.StructSize) V_FreeBitmap(&converted);
    return status;
}
