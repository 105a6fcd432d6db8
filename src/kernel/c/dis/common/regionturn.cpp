// Region turns through a rotated 1-bit mask, perspective changes of regions and
// the conversions between bitmap and transform coordinates.
#include "src/kernel/c/dis/common/regionturn.h"
#include "src/kernel/c/dis/common/regioninternal.h"
#include "src/kernel/c/dis/common/rgncolor.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/colorvalue.h"
#include "src/kernel/c/krn/common/fill.h"
#include "src/kernel/c/krn/common/perspective.h"
#include "src/kernel/c/krn/common/rotate.h"
#include "src/kernel/c/krn/common/viewperspective.h"
#include "src/kernel/c/krn/common/vxkrna.h"

using namespace region_internal;

namespace {

// An angle brought into 0..35999 by whole turns.
int32_t whole_turns_off(int32_t angle) {
    int32_t a = angle % 36000;
    return a < 0 ? a + 36000 : a;
}

// Paints a region into an allocated 1-bit mask: black, then the region's pixels
// within the mask white. The region is lent to the mask as a copy cut to the
// mask's frame, so that no run reaches past the mask's rows.
int paint_mask(BitmapHandle* mask, const BitmapRegion* region) {
    int status = V_FillBitmap(mask, make_index_color(0));
    if (status != KERNEL_SUCCESS) return status;
    BitmapRegion* lent = nullptr;
    if ((status = clone_region(&lent, region)) != KERNEL_SUCCESS) return status;
    const RECT frame = bitmap_rect(mask);
    status = clip_region_to_rect(lent, &frame);
    if (status == KERNEL_SUCCESS) {
        mask->pRegion = lent;
        status = V_FillBitmap(mask, make_index_color(1));
        mask->pRegion = nullptr;
    }
    free_region_record(lent);
    return status;
}

}  // namespace

int rotate_bitmap_region(BitmapHandle* bitmap, int32_t sourceWidth, int32_t sourceHeight, int32_t angle) {
    if (!bitmap) return kInvalidImage;
    if (!bitmap->pRegion) return KERNEL_SUCCESS;  // the mask's own turn ends here
    const int32_t a = whole_turns_off(angle);
    if (a == 0 || sourceWidth <= 0 || sourceHeight <= 0) {
        // What a mask of the source frame would hold (nothing for an empty frame).
        const RECT frame = {0, 0, sourceWidth > 0 ? sourceWidth : 0, sourceHeight > 0 ? sourceHeight : 0};
        return clip_region_to_rect(bitmap->pRegion, &frame);
    }
    // A half turn of the stored rows is a half turn of the seen image in every
    // perspective: the run-list turn gives what the mask would.
    if (a == 18000) return half_turn_region(bitmap->pRegion, sourceWidth, sourceHeight);

    BitmapHandle* mask =
        static_cast<BitmapHandle*>(kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(BitmapHandle), kSourceTag));
    if (!mask) return KERNEL_ERROR_NO_MEMORY;
    int status = V_CreateBitmap(mask, BITMAP_HANDLE_SIZE, BITMAP_MEMORY_CONVENTIONAL, sourceWidth, sourceHeight, 0,
                                bitmap->ViewPerspective);
    if (status == KERNEL_SUCCESS) status = paint_mask(mask, bitmap->pRegion);
    // The canvas grows exactly when the bitmap's did; uncovered corners are black.
    const uint32_t grow = sourceWidth != bitmap->Width || sourceHeight != bitmap->Height ? 1 : 0;
    if (status == KERNEL_SUCCESS) status = V_RotateBitmapByAngle(mask, angle, grow, make_index_color(0));
    if (status == KERNEL_SUCCESS) status = V_SetBitmapViewPerspective(mask, bitmap->ViewPerspective);
    if (status == KERNEL_SUCCESS) status = V_SetBitmapRegionWhite(mask, 0);
    // The turned region goes into the bitmap's record, which another handle (the
    // rotation's source) may share; the mask's record leaves with the old runs.
    if (status == KERNEL_SUCCESS) swap_region_contents(bitmap->pRegion, mask->pRegion);
    if (mask->StructSize) V_FreeBitmap(mask);
    kernel_free(KERNEL_MEMORY_HEAP, mask);
    return status;
}

int rotate_region_quadrant(BitmapRegion* region, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                           int32_t destinationHeight, int32_t angle) {
    if (!region) return KERNEL_ERROR_INVALID_PARAMETER;
    const int32_t a = whole_turns_off(angle);
    if (a == 0) return KERNEL_SUCCESS;
    if (a != 9000 && a != 18000 && a != 27000) return KERNEL_ERROR_INVALID_PARAMETER;
    // A handle without data that stands for the turned frame carries a copy.
    BitmapHandle frame;
    int status = V_InitBitmap(&frame, BITMAP_HANDLE_SIZE, destinationWidth, destinationHeight, 1);
    if (status != KERNEL_SUCCESS) return status;
    frame.ViewPerspective = 1;
    if ((status = clone_region(&frame.pRegion, region)) != KERNEL_SUCCESS) return status;
    status = rotate_bitmap_region(&frame, sourceWidth, sourceHeight, a);
    if (status == KERNEL_SUCCESS) swap_region_contents(region, frame.pRegion);
    free_region_record(frame.pRegion);
    return status;
}

int change_region_perspective(BitmapRegion* region, int32_t from, int32_t to, int32_t width, int32_t height) {
    if (!region) return KERNEL_ERROR_INVALID_PARAMETER;
    int32_t flip = 0, angle = 0;
    int status = view_perspective_delta(from, to, &flip, &angle);
    if (status != KERNEL_SUCCESS) return status;
    if (flip && (status = flip_region(region, height)) != KERNEL_SUCCESS) return status;
    if (angle == 0) return KERNEL_SUCCESS;
    const bool odd = (angle / 90) & 1;
    return rotate_region_quadrant(region, width, height, odd ? height : width, odd ? width : height, angle * 100);
}

int region_from_transform_space(const BitmapHandle* bitmap, const RegionTransform* t, BitmapRegion* region) {
    if (!bitmap) return kInvalidImage;
    if (!region) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!t) return KERNEL_SUCCESS;
    if (!region_transform_valid(t)) return KERNEL_ERROR_INVALID_PARAMETER;
    int status = offset_region(region, t->XOffset, t->YOffset);
    if (status == KERNEL_SUCCESS)
        status = scale_region(region, t->XNumerator, t->XDenominator, t->YNumerator, t->YDenominator);
    if (status != KERNEL_SUCCESS || t->ViewPerspective == bitmap->ViewPerspective) return status;
    // The region's frame in the transform's perspective: the bitmap's, its
    // sides exchanged when the two differ by a quarter turn.
    int32_t angle = 0;
    if ((status = view_perspective_delta(t->ViewPerspective, bitmap->ViewPerspective, nullptr, &angle)) !=
        KERNEL_SUCCESS)
        return status;
    const bool odd = (angle / 90) & 1;
    return change_region_perspective(region, t->ViewPerspective, bitmap->ViewPerspective,
                                     odd ? bitmap->Height : bitmap->Width, odd ? bitmap->Width : bitmap->Height);
}

int region_to_transform_space(const BitmapHandle* bitmap, const RegionTransform* t, BitmapRegion* region) {
    if (!bitmap) return kInvalidImage;
    if (!region) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!t) return KERNEL_SUCCESS;
    if (!region_transform_valid(t)) return KERNEL_ERROR_INVALID_PARAMETER;
    int status = KERNEL_SUCCESS;
    if (t->ViewPerspective != bitmap->ViewPerspective)
        status = change_region_perspective(region, bitmap->ViewPerspective, t->ViewPerspective, bitmap->Width,
                                           bitmap->Height);
    const int32_t roundYUp = t->ViewPerspective == 4 || (t->ViewPerspective == 1 && bitmap->ViewPerspective == 6);
    if (status == KERNEL_SUCCESS)
        status = scale_region_rounded(region, t->XNumerator, t->XDenominator, t->YNumerator, t->YDenominator, roundYUp);
    if (status == KERNEL_SUCCESS) status = offset_region(region, t->XOffset, t->YOffset);
    return status;
}

int get_bitmap_region_copy(const BitmapHandle* bitmap, BitmapRegion** out, const RegionTransform* t) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    if (!out) return KERNEL_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    if (!bitmap->pRegion) return KERNEL_SUCCESS;
    BitmapRegion* copy = nullptr;
    if ((status = clone_region(&copy, bitmap->pRegion)) != KERNEL_SUCCESS) return status;
    drop_region_gdi_caches(copy);
    status = change_region_perspective(copy, bitmap->ViewPerspective, 1, bitmap->Width, bitmap->Height);
    if (status == KERNEL_SUCCESS) {
        const RegionTransform plain = {1, 1, 1, 1, 1, 0, 0};
        copy->RgnTransform = copy->MaskTransform = plain;
        copy->RgnViewPerspective = 1;
        if (t) {
            status = offset_region(copy, t->XOffset, t->YOffset);
            if (status == KERNEL_SUCCESS)
                status = scale_region(copy, t->XNumerator, t->XDenominator, t->YNumerator, t->YDenominator);
        }
    }
    if (status != KERNEL_SUCCESS) {
        free_region_record(copy);
        return status;
    }
    *out = copy;
    return KERNEL_SUCCESS;
}
