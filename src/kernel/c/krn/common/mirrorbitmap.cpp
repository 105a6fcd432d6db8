// Horizontal mirror of a bitmap.
#include "src/kernel/c/krn/common/mirrorbitmap.h"
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/mirror.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/runlist.h"

namespace {

// V_MirrorBitmap checks the handle, takes access, has mirror_rows turn the rows and then mirrors
// the region, each step running only if the one before succeeded. Rows take one of three routes,
// chosen once per bitmap: compressed rows go to reverse_compressed_row, directly addressable rows
// are turned in place, and the rest are read, turned and stored through a heap buffer.
int mirror_rows(BitmapHandle* bitmap) {
    const uint32_t bytes = bitmap->BytesPerLine;
    uint8_t* direct = direct_bitmap_rows(bitmap);
    HeapBuffer row;
    const bool compressed = (bitmap->Flags & BITMAP_COMPRESSED) != 0;
    if (!direct && !compressed && !row.Allocate((uint64_t)bytes + 1, false)) return KERNEL_ERROR_NO_MEMORY;
    RangeProgress progress(0, 100, (uint32_t)bitmap->Height);
    int status = progress.Start();
    for (int32_t y = 0; status == KERNEL_SUCCESS && y < bitmap->Height; ++y) {
        if (compressed) {
            if ((status = reverse_compressed_row(bitmap, (uint32_t)y)) != KERNEL_SUCCESS) break;
        } else if (direct) {
            mirror_row(direct + (size_t)y * bytes, bitmap->Width, bitmap->BitsPerPixel);
        } else {
            int r;
            // Only a negative result counts as failure, and it leaves the function at once, before
            // this row's progress step.
            if ((r = V_GetBitmapRow(bitmap, row.get(), y, bytes)) < 0) return r;
            mirror_row(row.get(), bitmap->Width, bitmap->BitsPerPixel);
            if ((r = V_PutBitmapRow(bitmap, row.get(), y, bytes)) < 0) return r;
        }
        status = progress.Step();
    }
    // A failed compressed row or a stopped progress also ends up here, so the call is made for
    // partly mirrored bitmaps too.
    if (compressed) set_compressed_data_size(bitmap);
    return status;
}

}  // namespace

int V_MirrorBitmap(BitmapHandle* bitmap) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return GEOMETRY_INVALID_IMAGE;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (bitmap_is_empty(bitmap)) return KERNEL_SUCCESS;
    int taken = 0;
    int status = access_bitmap_checked(bitmap, &taken);
    if (status == KERNEL_SUCCESS) status = mirror_rows(bitmap);
    if (status == KERNEL_SUCCESS) status = mirror_bitmap_region(bitmap);
    // Release runs even when access failed; it gets taken and the status so far.
    return release_bitmap_checked(bitmap, taken, status);
}
