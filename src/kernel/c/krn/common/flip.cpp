// Vertical flip.
#include "src/kernel/c/krn/common/flip.h"
#include <string.h>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/rowcol.h"

namespace {

// Exchanges the row pairs from both ends, one progress step per pair.
int exchange_rows(BitmapHandle* bitmap, RangeProgress* progress) {
    const uint32_t bytes = bitmap->BytesPerLine;
    uint8_t* direct = direct_bitmap_rows(bitmap);
    HeapBuffer a(bytes, false), b;
    if (!a || (!direct && !b.Allocate(bytes, false))) return KERNEL_ERROR_NO_MEMORY;
    int status = progress->Start();
    for (int32_t top = 0, bottom = bitmap->Height - 1; status == KERNEL_SUCCESS && top < bottom; ++top, --bottom) {
        if (direct) {
            uint8_t* t = direct + (size_t)top * bytes;
            uint8_t* u = direct + (size_t)bottom * bytes;
            memcpy(a.get(), t, bytes);
            memcpy(t, u, bytes);
            memcpy(u, a.get(), bytes);
        } else {
            int r;
            if ((r = V_GetBitmapRow(bitmap, a.get(), top, bytes)) < 0 ||
                (r = V_GetBitmapRow(bitmap, b.get(), bottom, bytes)) < 0 ||
                (r = V_PutBitmapRow(bitmap, a.get(), bottom, bytes)) < 0 ||
                (r = V_PutBitmapRow(bitmap, b.get(), top, bytes)) < 0)
                return r;
        }
        status = progress->Step();
    }
    // The middle row of an odd height stays; its step takes the progress to the end.
    if (status == KERNEL_SUCCESS && (bitmap->Height & 1)) status = progress->Step();
    return status;
}

}  // namespace

int flip_uncompressed_rows(BitmapHandle* bitmap) {
    if (!bitmap) return GEOMETRY_INVALID_IMAGE;
    if (bitmap_is_empty(bitmap)) return KERNEL_SUCCESS;
    int taken = 0;
    int status = access_bitmap_checked(bitmap, &taken);
    if (status == KERNEL_SUCCESS) {
        RangeProgress progress(0, 100, ((uint32_t)bitmap->Height + 1) / 2);
        status = exchange_rows(bitmap, &progress);
    }
    return release_bitmap_checked(bitmap, taken, status);
}

int flip_bitmap_rows(BitmapHandle* bitmap, int32_t first, int32_t last, int reverse) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return GEOMETRY_INVALID_IMAGE;
    if (!(bitmap->Flags & BITMAP_COMPRESSED)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (bitmap_is_empty(bitmap)) return KERNEL_SUCCESS;
    return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;  // the compressed rows plug in here
}

int V_FlipBitmap(BitmapHandle* bitmap) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return GEOMETRY_INVALID_IMAGE;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (bitmap_is_empty(bitmap)) return KERNEL_SUCCESS;
    int status = (bitmap->Flags & BITMAP_COMPRESSED) ? flip_bitmap_rows(bitmap, 0, 100, 0)
                                                     : flip_uncompressed_rows(bitmap);
    if (status != KERNEL_SUCCESS) return status;
    return bitmap->pRegion ? flip_region(bitmap->pRegion, bitmap->Height) : KERNEL_SUCCESS;
}
