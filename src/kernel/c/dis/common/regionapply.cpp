// Applying regions to bitmaps: set_bitmap_region (every region producer ends
// here), rectangle regions, copying a region between bitmaps, and the clipping
// flag.
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/dis/common/regioninternal.h"
#include "src/kernel/c/dis/common/regionturn.h"
#include "src/kernel/c/krn/common/viewperspective.h"
#include <math.h>

using namespace region_internal;

namespace {

// The result of combining the new region with the bitmap's by mode; the new
// region is left to the caller. For mode 1 the result is the new region itself.
int combine_by_mode(const BitmapHandle* bitmap, BitmapRegion* region, int32_t mode, const RECT& clip,
                    BitmapRegion** result) {
    if (mode == REGION_MODE_SET) {
        *result = region;
        return KERNEL_SUCCESS;
    }
    if (mode < REGION_MODE_AND || mode > REGION_MODE_RECT_MINUS_NEW) return KERNEL_ERROR_INVALID_PARAMETER;
    BitmapRegion* made = nullptr;
    const BitmapRegion* current = mode == REGION_MODE_RECT_MINUS_NEW ? nullptr : bitmap->pRegion;
    if (!current) {
        int status = rect_region(&made, &clip);
        if (status != KERNEL_SUCCESS) return status;
        current = made;
    }
    int status;
    switch (mode) {
    case REGION_MODE_AND: status = intersect_regions(result, region, current); break;
    case REGION_MODE_NEW_MINUS_CURRENT: status = subtract_regions(result, region, current); break;
    case REGION_MODE_OR: status = union_regions(result, region, current); break;
    case REGION_MODE_XOR: status = xor_regions(result, region, current); break;
    default: status = subtract_regions(result, current, region); break;  // 3 and 6
    }
    if (made) free_region_record(made);
    return status;
}

// Box of transform coordinates outside of which a run cannot reach the
// [0, extent) frame after offset o and scale n / d (rounded to nearest): below
// lo every scaled boundary is <= 0, from hi on every one is >= extent. Empty when
// the scale cannot keep anything (a zero or negative ratio, an empty frame).
void reach_of_frame(int32_t n, int32_t d, int32_t o, int32_t extent, int64_t* lo, int64_t* hi) {
    if (n == 0 || (n > 0) != (d > 0) || extent <= 0) {
        *lo = *hi = 0;
        return;
    }
    const int64_t nn = n < 0 ? -(int64_t)n : n, dd = d < 0 ? -(int64_t)d : d;
    const int64_t low = (dd - 1) / (2 * nn);
    // (2 extent - 1) d / 2n rounded up; in double, as the product may pass 63
    // bits, and capped far beyond 32 bits (the box is clamped to them anyway).
    double h = ceil((2.0 * extent - 1.0) * (double)dd / (2.0 * (double)nn));
    const int64_t high = h > 1e15 ? (int64_t)1e15 : (int64_t)h;
    // A margin covers the ratio halving that scale_region applies to huge bounds.
    const int64_t margin = 4 + (high - low) / 8;
    *lo = low - margin - o;
    *hi = high + margin - o;
}

// Cuts a rectangle of transform coordinates (or bitmap coordinates for a null
// transform) to what can reach the bitmap, so that no region larger than the
// bitmap's share of it is ever built.
void clip_rect_to_bitmap_reach(const BitmapHandle* bitmap, const RegionTransform* t, RECT* rect) {
    if (!t) {
        intersect(rect, *rect, bitmap_rect(bitmap));
        return;
    }
    int32_t flip = 0, angle = 0;
    view_perspective_delta(t->ViewPerspective, bitmap->ViewPerspective, &flip, &angle);
    const bool odd = (angle / 90) & 1;
    int64_t x0, x1, y0, y1;
    reach_of_frame(t->XNumerator, t->XDenominator, t->XOffset, odd ? bitmap->Height : bitmap->Width, &x0, &x1);
    reach_of_frame(t->YNumerator, t->YDenominator, t->YOffset, odd ? bitmap->Width : bitmap->Height, &y0, &y1);
    auto clamp = [](int64_t v) { return (LONG)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); };
    const RECT reach = {clamp(x0), clamp(y0), clamp(x1), clamp(y1)};
    intersect(rect, *rect, reach);
}

}  // namespace

namespace region_internal {

bool region_reach_for_bitmap(const BitmapHandle* bitmap, const RegionTransform* t, const RECT& box, RECT* reach) {
    if ((bitmap->Flags & BITMAP_NO_CLIP) || rect_empty(box)) return false;
    if (!t) {
        *reach = bitmap_rect(bitmap);
        return true;
    }
    if (!region_transform_valid(t)) return false;
    // The whole region's way through set_bitmap_region must not depend on its
    // extent: the offset and scale keep its bounds in 32 bits without halving
    // the ratio, and a flip keeps them in 32 bits too.
    int64_t l = (int64_t)box.left + t->XOffset, r = (int64_t)box.right + t->XOffset;
    int64_t top = (int64_t)box.top + t->YOffset, bottom = (int64_t)box.bottom + t->YOffset;
    if (!fits_i32(l) || !fits_i32(r) || !fits_i32(top) || !fits_i32(bottom)) return false;
    if (t->XNumerator != t->XDenominator || t->YNumerator != t->YDenominator) {
        if (ratio_halves(t->XNumerator, l) || ratio_halves(t->XNumerator, r) || ratio_halves(t->YNumerator, top) ||
            ratio_halves(t->YNumerator, bottom))
            return false;
        top = mul_div_round(top, t->YNumerator, t->YDenominator);
        bottom = mul_div_round(bottom, t->YNumerator, t->YDenominator);
    }
    if (t->ViewPerspective != bitmap->ViewPerspective) {
        int32_t flip = 0, angle = 0;
        if (view_perspective_delta(t->ViewPerspective, bitmap->ViewPerspective, &flip, &angle) != KERNEL_SUCCESS)
            return false;
        const int64_t height = (angle / 90) & 1 ? bitmap->Width : bitmap->Height;
        if (flip && (!fits_i32(height - top) || !fits_i32(height - bottom))) return false;
    }
    *reach = box;
    clip_rect_to_bitmap_reach(bitmap, t, reach);
    return true;
}

}  // namespace region_internal

int set_bitmap_region(BitmapHandle* bitmap, const RegionTransform* transform, BitmapRegion* region, int32_t mode) {
    int status;
    if (!bitmap_ok(bitmap, &status)) {
        if (region) free_region_record(region);
        return status;
    }
    if (!region) {
        if (bitmap->pRegion) free_region_record(bitmap->pRegion);
        bitmap->pRegion = nullptr;
        return KERNEL_SUCCESS;
    }
    if (region == bitmap->pRegion) {
        // Given its own region: the bitmap keeps a copy as the current region.
        BitmapRegion* current = nullptr;
        if ((status = clone_region(&current, region)) != KERNEL_SUCCESS) {
            free_region_record(region);
            bitmap->pRegion = nullptr;
            return status;
        }
        bitmap->pRegion = current;
    }
    if (transform) {
        status = region_from_transform_space(bitmap, transform, region);
        if (status != KERNEL_SUCCESS) {
            free_region_record(region);
            return status;
        }
    }
    const bool noClip = (bitmap->Flags & BITMAP_NO_CLIP) != 0;
    const RECT whole = bitmap_rect(bitmap);
    RECT clip = whole;
    if (noClip) unite(&clip, whole, region->Bounds);

    BitmapRegion* result = nullptr;
    status = combine_by_mode(bitmap, region, mode, clip, &result);
    if (result != region) free_region_record(region);
    if (status != KERNEL_SUCCESS) return status;
    if (!noClip && (status = clip_region_to_rect(result, &whole)) != KERNEL_SUCCESS) {
        free_region_record(result);
        return status;
    }
    if (bitmap->pRegion) free_region_record(bitmap->pRegion);
    bitmap->pRegion = result;
    return KERNEL_SUCCESS;
}

int copy_bitmap_region(BitmapHandle* destination, const BitmapHandle* source, int32_t dx, int32_t dy) {
    if (!source || !destination) return KERNEL_ERROR_INVALID_PARAMETER;
    // The destination is a copy of another handle and may still hold its pointer.
    destination->pRegion = nullptr;
    if (!source->pRegion) return KERNEL_SUCCESS;
    BitmapRegion* copy = nullptr;
    int status = clone_region(&copy, source->pRegion);
    if (status != KERNEL_SUCCESS) return status;
    status = offset_region(copy, dx, dy);
    if (status == KERNEL_SUCCESS && !(destination->Flags & BITMAP_NO_CLIP)) {
        const RECT whole = bitmap_rect(destination);
        status = clip_region_to_rect(copy, &whole);
    }
    if (status != KERNEL_SUCCESS) {
        free_region_record(copy);
        return status;
    }
    destination->pRegion = copy;
    return KERNEL_SUCCESS;
}

void prepare_rect_for_bitmap(const BitmapHandle* bitmap, const RegionTransform** transform, const RECT** rect,
                             RECT* scratch) {
    const RegionTransform* t = *transform;
    if (t && !region_transform_valid(t)) return;
    RECT test = **rect;
    if (t) map_rect_into_bitmap(bitmap, t, &test);
    bool off = false;
    if (test.left >= bitmap->Width) {
        test.left = test.right = bitmap->Width;
        off = true;
    } else if (test.right <= 0) {
        test.left = test.right = 0;
        off = true;
    }
    if (test.top >= bitmap->Height) {
        test.top = test.bottom = bitmap->Height;
        off = true;
    } else if (test.bottom <= 0) {
        test.top = test.bottom = 0;
        off = true;
    }
    if (off) {
        *scratch = test;
        *rect = scratch;
        *transform = nullptr;
    }
}

int V_SetBitmapRegionRect(BitmapHandle* bitmap, const RegionTransform* transform, const RECT* rect, int32_t mode) {
    if (!rect) return KERNEL_ERROR_INVALID_PARAMETER;
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    if (transform && !region_transform_valid(transform)) return KERNEL_ERROR_INVALID_PARAMETER;
    BitmapRegion* region = nullptr;
    if (bitmap->Flags & BITMAP_NO_CLIP) {
        status = rect_region(&region, rect);
    } else {
        RECT scratch;
        prepare_rect_for_bitmap(bitmap, &transform, &rect, &scratch);
        RECT reach = *rect;
        clip_rect_to_bitmap_reach(bitmap, transform, &reach);
        status = rect_region(&region, &reach);
    }
    if (status != KERNEL_SUCCESS) return status;
    return set_bitmap_region(bitmap, transform, region, mode);
}

int V_SetBitmapRegionRectEx(BitmapHandle* bitmap, const RegionTransform* transform, const RECT* rect, int32_t mode) {
    if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return V_SetBitmapRegionRect(bitmap, transform, rect, mode);
}

int V_SetBitmapRegionClipping(BitmapHandle* bitmap, int32_t clip) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (clip == 0)
        bitmap->Flags |= BITMAP_NO_CLIP;
    else
        bitmap->Flags &= ~BITMAP_NO_CLIP;
    return KERNEL_SUCCESS;
}

int V_GetBitmapRegionClipping(const BitmapHandle* bitmap, int32_t* clip) {
    if (!bitmap || !clip) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    *clip = (bitmap->Flags & BITMAP_NO_CLIP) ? 0 : 1;
    return KERNEL_SUCCESS;
}
