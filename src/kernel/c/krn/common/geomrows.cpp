// Result handles of the geometry operations.
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/handlecopy.h"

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
    copy_bitmap_handle_record(bitmap, result, result->StructSize);
    kernel_free(KERNEL_MEMORY_HEAP, result);
}
