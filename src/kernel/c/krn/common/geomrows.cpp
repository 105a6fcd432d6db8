// Result handles and new canvases of the geometry operations.
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/handlecopy.h"

// Supplies zeroed handles for building a result, the two ways to end one, and the page warm-up and
// argument checks for canvases and resamplers. A work handle must end in only one of
// discard_work_handle and install_result_bitmap, because both free its block.
BitmapHandle* new_work_handle() {
    return (BitmapHandle*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(BitmapHandle), "geometry");
}

void discard_work_handle(BitmapHandle* work) {
    if (!work) return;
    discard_bitmap_copy(work, COPY_ALLOCATE | COPY_CALLBACKS_AND_LOCKS);
    kernel_free(KERNEL_MEMORY_HEAP, work);
}

void install_result_bitmap(BitmapHandle* bitmap, BitmapHandle* result) {
    free_bitmap_selectively(bitmap, COPY_ALLOCATE | COPY_CALLBACKS_AND_LOCKS);
    free_attached_data(bitmap);
    // Must follow both frees, because the copy overwrites the old pointers they work from.
    copy_bitmap_handle_record(bitmap, result, result->StructSize);
    kernel_free(KERNEL_MEMORY_HEAP, result);
}

void touch_canvas_pages(const BitmapHandle* canvas, uint8_t* rows) {
    // At 12 bits a pixel can end in the middle of a byte, so such depths are skipped.
    if (canvas->BitsPerPixel % 8) return;
    const uint64_t pixelBytes = (uint64_t)(uint32_t)canvas->Width * (uint32_t)(canvas->BitsPerPixel / 8);
    for (int32_t y = 0; y < canvas->Height; ++y) {
        uint8_t* row = rows + (size_t)y * canvas->BytesPerLine;
        // A row of 10000 pixel bytes is written at 0, 4096 and 8192; padding after the pixels is
        // not touched.
        for (uint64_t c = 0; c < pixelBytes; c += 4096) row[c] = 0;
    }
}

int check_resample_pair(const BitmapHandle* source, const BitmapHandle* destination, const uint32_t* structSize,
                        bool* empty) {
    *empty = false;
    if (!source || !destination || !(source->Flags & BITMAP_ALLOCATED) || !(destination->Flags & BITMAP_ALLOCATED))
        return GEOMETRY_INVALID_IMAGE;
    if (!bitmap_struct_size_ok(source->StructSize) || !bitmap_struct_size_ok(destination->StructSize) ||
        (structSize && !bitmap_struct_size_ok(*structSize)))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    if (source->Width < 0 || source->Height < 0 || destination->Width < 0 || destination->Height < 0)
        return KERNEL_ERROR_INVALID_PARAMETER;
    *empty = destination->Width == 0 || destination->Height == 0;
    // A source without pixels is an error only when the destination has pixels to fill.
    if (!*empty && (source->Width == 0 || source->Height == 0)) return KERNEL_ERROR_INVALID_PARAMETER;
    return KERNEL_SUCCESS;
}
