// Quarter and half turns.
#include "src/kernel/c/krn/common/turn.h"
#include <string.h>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/flip.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/mirror.h"
#include "src/kernel/c/krn/common/rotategeom.h"
#include "src/kernel/c/krn/common/rowcol.h"

namespace {

// Exchanges and reverses the row pairs from both ends; the middle row of an
// odd height is reversed in place. One progress step per pair.
int turn_rows(BitmapHandle* bitmap, RangeProgress* progress) {
    const uint32_t bytes = bitmap->BytesPerLine;
    const int32_t width = bitmap->Width, bpp = bitmap->BitsPerPixel;
    uint8_t* direct = direct_bitmap_rows(bitmap);
    HeapBuffer a((uint64_t)bytes + 1, false), b;
    if (!a || (!direct && !b.Allocate((uint64_t)bytes + 1, false))) return KERNEL_ERROR_NO_MEMORY;
    int status = progress->Start();
    for (int32_t top = 0, bottom = bitmap->Height - 1; status == KERNEL_SUCCESS && top <= bottom; ++top, --bottom) {
        if (direct) {
            uint8_t* t = direct + (size_t)top * bytes;
            uint8_t* u = direct + (size_t)bottom * bytes;
            if (top == bottom) {
                mirror_row(t, width, bpp);
            } else {
                memcpy(a.get(), t, bytes);
                memcpy(t, u, bytes);
                mirror_row(t, width, bpp);
                mirror_row(a.get(), width, bpp);
                memcpy(u, a.get(), bytes);
            }
        } else {
            int r;
            if ((r = V_GetBitmapRow(bitmap, a.get(), top, bytes)) < 0) return r;
            mirror_row(a.get(), width, bpp);
            if (top != bottom) {
                if ((r = V_GetBitmapRow(bitmap, b.get(), bottom, bytes)) < 0) return r;
                mirror_row(b.get(), width, bpp);
                if ((r = V_PutBitmapRow(bitmap, b.get(), top, bytes)) < 0) return r;
            }
            if ((r = V_PutBitmapRow(bitmap, a.get(), bottom, bytes)) < 0) return r;
        }
        status = progress->Step();
    }
    return status;
}

}  // namespace

int turn_bitmap_region(BitmapHandle* bitmap, int32_t sourceWidth, int32_t sourceHeight, int32_t angle) {
    if (!bitmap) return GEOMETRY_INVALID_IMAGE;
    if (!bitmap->pRegion) return KERNEL_SUCCESS;
    const int32_t a = reduce_angle_hundredths(angle);
    if (a == 0) return KERNEL_SUCCESS;
    if (a == 18000) return half_turn_region(bitmap->pRegion, sourceWidth, sourceHeight);
    return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;  // regions do not turn by other angles yet
}

int turn_bitmap_180(BitmapHandle* bitmap, int32_t first, int32_t last) {
    if (!bitmap) return GEOMETRY_INVALID_IMAGE;
    if (bitmap_is_empty(bitmap)) return KERNEL_SUCCESS;
    int taken = 0;
    int status = access_bitmap_checked(bitmap, &taken);
    if (status == KERNEL_SUCCESS) {
        RangeProgress progress(first, last, ((uint32_t)bitmap->Height + 1) / 2);
        status = turn_rows(bitmap, &progress);
    }
    return release_bitmap_checked(bitmap, taken, status);
}

int V_RotateBitmap180(BitmapHandle* bitmap, int32_t first, int32_t last) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return GEOMETRY_INVALID_IMAGE;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (bitmap_is_empty(bitmap)) return KERNEL_SUCCESS;
    int status = (bitmap->Flags & BITMAP_COMPRESSED) ? flip_bitmap_rows(bitmap, first, last, 1)
                                                     : turn_bitmap_180(bitmap, first, last);
    if (status != KERNEL_SUCCESS) return status;
    return turn_bitmap_region(bitmap, bitmap->Width, bitmap->Height, 18000);
}
