// Perspective changes of a bitmap.
#include "src/kernel/c/krn/common/perspective.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/flip.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/mirrorbitmap.h"
#include "src/kernel/c/krn/common/rotate.h"
#include "src/kernel/c/krn/common/viewperspective.h"

namespace {

// The calling thread's status callback, off for the life of the guard.
class SuspendedProgress {
public:
    // Passing null switches the callback off and hands the old pair back through the last two
    // arguments. The destructor needs both halves to restore it, so they live in the object.
    SuspendedProgress() { set_status_callback(nullptr, 0, &callback_, &userData_); }
    ~SuspendedProgress() { set_status_callback(callback_, userData_, nullptr, nullptr); }

private:
    KernelStatusCallback callback_ = nullptr;
    uintptr_t userData_ = 0;
};

// Flips and turns the rows from the bitmap's code into `code`.
int store_rows_in(BitmapHandle* bitmap, int32_t code) {
    int32_t flip = 0, angle = 0;
    // The delta is worked out first, because the code it starts from is overwritten further down.
    view_perspective_delta(bitmap->ViewPerspective, code, &flip, &angle);
    SuspendedProgress quiet;
    const int32_t original = bitmap->ViewPerspective;
    // The flip has to come before the turn: the two do not commute, and the angle is meant for
    // rows already flipped. A failed flip returns with the code still untouched.
    int status = flip ? V_FlipBitmap(bitmap) : KERNEL_SUCCESS;
    if (status != KERNEL_SUCCESS) return status;
    // The rotation sees code 1 whatever the rows had before; both ways out below replace it.
    bitmap->ViewPerspective = 1;
    // The angle is passed in hundredths, so 90 becomes 9000. With an angle of 0 the status stays
    // the success left by the flip step.
    if (angle) status = V_RotateBitmapByAngle(bitmap, angle * 100, ROTATE_GROW_CANVAS, 0);
    if (status != KERNEL_SUCCESS) {
        // The image as seen is put back as it was: the code, and the flip undone.
        bitmap->ViewPerspective = original;
        if (flip) V_FlipBitmap(bitmap);
        return status;
    }
    bitmap->ViewPerspective = code;
    return KERNEL_SUCCESS;
}

}  // namespace

int change_view_perspective(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize, int32_t code,
                            uint32_t copyFlags) {
    // The source's own code is tested too, since the delta is computed from it.
    if (!source || !view_perspective_valid(code) || !view_perspective_valid(source->ViewPerspective))
        return KERNEL_ERROR_INVALID_PARAMETER;
    if (!(source->Flags & BITMAP_ALLOCATED)) return GEOMETRY_INVALID_IMAGE;
    BitmapHandle* work = source;
    if (destination) {
        int status = V_CopyBitmapHandle(destination, source, structSize, source->Width, source->Height,
                                        source->BitsPerPixel, copyFlags);
        if (status != KERNEL_SUCCESS) return status;
        // From here on the destination is a bitmap of its own, so each later failure has to
        // discard it; a failed handle copy above returns without doing so.
        status = V_CopyBitmapData(destination, source);
        if (status != KERNEL_SUCCESS) {
            discard_bitmap_copy(destination, copyFlags);
            return status;
        }
        work = destination;
    }
    // Tested after the copy, so a request for the code the source already has still yields a full
    // copy.
    if (work->ViewPerspective == code) return KERNEL_SUCCESS;
    int status = store_rows_in(work, code);
    // A bitmap changed in place belongs to the caller and is never discarded here.
    if (status != KERNEL_SUCCESS && destination) discard_bitmap_copy(destination, copyFlags);
    return status;
}

int V_SetBitmapViewPerspective(BitmapHandle* bitmap, int32_t code) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // The size and the copy flags matter only when there is a destination, so the 0 has no effect.
    return change_view_perspective(nullptr, bitmap, bitmap->StructSize, code, 0);
}

int flip_or_mirror_by_perspective(BitmapHandle* bitmap) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // In a transposed code the seen rows are stored as columns, so a seen top-to-bottom flip is a
    // left-to-right one in storage.
    return view_perspective_transposed(bitmap->ViewPerspective) ? V_MirrorBitmap(bitmap) : V_FlipBitmap(bitmap);
}

int mirror_or_flip_by_perspective(BitmapHandle* bitmap) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return view_perspective_transposed(bitmap->ViewPerspective) ? V_FlipBitmap(bitmap) : V_MirrorBitmap(bitmap);
}
