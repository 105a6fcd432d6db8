// The resample API forms and the in-place replacement.
#include "src/kernel/c/krn/common/resampleapi.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/arearesample.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/interpresample.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {


// Clears in `handle` every palette, table, region and record it shares with `other`.
void detach_shared_parts(BitmapHandle* handle, const BitmapHandle* other) {
    // The test compares addresses, so a part with equal content in a block of its own stays
    // attached and is freed with the handle later. A null pointer stays null.
    auto detach = [](auto*& mine, const void* theirs) {
        if (mine && (const void*)mine == theirs) mine = nullptr;
    };
    detach(handle->pPalette, other->pPalette);
    detach(handle->pLUT, other->pLUT);
    // These two pointers are touched only when both records have the fields, because the
    // comparison reads them on each side.
    if (bitmap_has_lut16_fields(handle) && bitmap_has_lut16_fields(other)) {
        detach(handle->pLUT16, other->pLUT16);
        detach(handle->pPaintLUT16, other->pPaintLUT16);
    }
    detach(handle->pPaintLUT, other->pPaintLUT);
    detach(handle->pRegion, other->pRegion);
    detach(handle->pAttachedData, other->pAttachedData);
    detach(handle->pDitherData, other->pDitherData);
    detach(handle->pCallbacks, other->pCallbacks);
}

// Frees the data and everything still attached, notifying the callbacks first.
const uint32_t FREE_ALL = 0x47;

typedef int (*Resampler)(BitmapHandle* source, BitmapHandle* destination, uint32_t structSize, uint32_t flags);

// Builds the new picture in a separate handle, then either moves it into the caller's record or
// drops it. The caller's bitmap is not written before the resampler has succeeded, so every
// earlier return leaves it as it was. invalidImage is the status for a null or unallocated bitmap,
// which differs between the public forms.
int resample_in_place(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t flags, int invalidImage,
                      bool keepDepth, Resampler resampler) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return invalidImage;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (width <= 0 || height <= 0) return KERNEL_ERROR_INVALID_PARAMETER;
    BitmapHandle* replacement = new_work_handle();
    if (!replacement) return KERNEL_ERROR_NO_MEMORY;
    // Averaging needs values that can be mixed: grey samples seen through a non-linear table go to
    // 24-bit colour unless the caller keeps the depth.
    const bool toColour = !keepDepth && bitmap->Order == ORDER_GRAY && (bitmap->Flags & BITMAP_NON_LINEAR_LUT);
    const int32_t depth = toColour ? 24 : bitmap->BitsPerPixel;
    int status = describe_replacement(replacement, bitmap, width, height, depth,
                                      COPY_ALLOCATE | COPY_CALLBACKS_AND_LOCKS);
    if (status == KERNEL_SUCCESS) {
        if (toColour) {
            // The colour result carries no palette: the old one goes with the old data.
            replacement->pPalette = nullptr;
            replacement->nColors = 0;
        }
        status = resampler(bitmap, replacement, bitmap->StructSize, flags);
        if (status == KERNEL_SUCCESS) install_replacement(bitmap, replacement);
        else discard_replacement(replacement, bitmap);
    }
    // Frees the record block only. After a success its parts belong to the caller's handle, and
    // after a failed resample discard_replacement has already dealt with them.
    kernel_free(KERNEL_MEMORY_HEAP, replacement);
    return status;
}

}  // namespace

int describe_replacement(BitmapHandle* replacement, const BitmapHandle* bitmap, int32_t width, int32_t height,
                         int32_t depth, uint32_t copyFlags) {
    return V_CopyBitmapHandle(replacement, bitmap, bitmap->StructSize, width, height, depth, copyFlags);
}

int install_replacement(BitmapHandle* bitmap, BitmapHandle* replacement) {
    // The order matters: shared parts are detached first so that the free cannot take them from
    // the replacement, and the old record is overwritten only after what it owned is gone.
    detach_shared_parts(bitmap, replacement);
    free_bitmap_selectively(bitmap, FREE_ALL);
    // From here both records point to the same data, so the caller may free the replacement's
    // block but not its parts.
    copy_bitmap_handle_record(bitmap, replacement, replacement->StructSize);
    return KERNEL_SUCCESS;
}

int discard_replacement(BitmapHandle* replacement, const BitmapHandle* bitmap) {
    // The mirror of install_replacement: here the replacement lets go of what it shares, so the
    // caller's bitmap keeps its palette, tables and region.
    detach_shared_parts(replacement, bitmap);
    free_bitmap_selectively(replacement, FREE_ALL);
    return KERNEL_SUCCESS;
}

int V_ResampleBitmap(BitmapHandle* source, BitmapHandle* destination, uint32_t structSize, uint32_t flags) {
    return area_resample_12(source, destination, structSize, flags);
}

int V_ResampleBitmapInPlace(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t flags) {
    return resample_in_place(bitmap, width, height, flags, GEOMETRY_INVALID_IMAGE, false, area_resample_12);
}

int V_ResampleBitmapInPlaceFast(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t flags) {
    return resample_in_place(bitmap, width, height, flags, GEOMETRY_INVALID_IMAGE, true, area_resample_10);
}

int V_ResampleBitmapInterpolatedInPlace(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t flags) {
    return resample_in_place(bitmap, width, height, flags, KERNEL_ERROR_INVALID_PARAMETER, false,
                             resample_interpolated);
}

int resample_noop() { return KERNEL_SUCCESS; }

BitmapAccessGuard::BitmapAccessGuard(BitmapHandle* b) : status(KERNEL_ERROR_NULL_HANDLE), bitmap(b) {
    if (b) status = access_bitmap_checked(b, nullptr);
}

BitmapAccessGuard::~BitmapAccessGuard() {
    // Releases only what the constructor obtained; after a null bitmap or a failed access there is
    // nothing to give back.
    if (status == KERNEL_SUCCESS) release_bitmap_checked(bitmap, 1, KERNEL_SUCCESS);
}

// Tries the powers upwards and stops at the first one above the value: 8 gives 3, 6 stops at 8 and
// gives 255, and 0 stops at once with 255.
uint32_t exact_log2(uint32_t value) {
    for (uint32_t k = 0; k < 32; ++k) {
        const uint32_t power = 1u << k;
        if (power == value) return k;
        if (power > value) break;
    }
    return 255;
}
