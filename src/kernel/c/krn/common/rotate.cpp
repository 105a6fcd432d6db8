// Rotation by any angle.
#include "src/kernel/c/krn/common/rotate.h"
#include <stdlib.h>
#include <string.h>
#include "src/kernel/c/dis/common/regionturn.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/colorvalue.h"
#include "src/kernel/c/krn/common/flip.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rotategeom.h"
#include "src/kernel/c/krn/common/rotateraw.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/turn.h"
#include "src/kernel/c/krn/common/viewperspective.h"

namespace {

const uint32_t kCompressedKinds = BITMAP_COMPRESSED | BITMAP_SUPER_COMPRESSED;

// The code 1 or 4 that the bitmap's code reduces to, and the angle that the
// reduction adds to the turn. False for a code outside 1..8.
bool reduce_perspective(int32_t code, int32_t* reduced, int32_t* offset) {
    static const int32_t kReduced[9] = {0, 1, 4, 1, 4, 4, 1, 4, 1};
    static const int32_t kOffset[9] = {0, 0, 18000, 18000, 0, 9000, 9000, 27000, 27000};
    if (!view_perspective_valid(code)) return false;
    *reduced = kReduced[code];
    *offset = kOffset[code];
    return true;
}

// The resolutions of the turned canvas: the source's dots per inch along the
// turned directions, weighted by the bitmap's extent along each.
void turned_resolutions(const BitmapHandle* b, int32_t workingAngle, BitmapHandle* result) {
    if (!b->XResolution || !b->YResolution) return;
    const double c = abs(cos_hundredths(workingAngle)), s = abs(sin_hundredths(workingAngle));
    const double w = b->Width, h = b->Height, x = b->XResolution, y = b->YResolution;
    result->XResolution = (int32_t)((w * c + h * s) / (w * c / x + h * s / y) + 0.5);
    result->YResolution = (int32_t)((w * s + h * c) / (w * s / x + h * c / y) + 0.5);
}

// The source rows the kernels read: pointers into rows held in plain memory,
// 1-bit rows read into memory (the kernel fetches their bits directly), or
// none, pixels then being fetched one by one.
class SourceRows {
public:
    ~SourceRows() {
        if (copies_) free_row_array((void**)rows_, bitmap_);
        else if (rows_) kernel_free(KERNEL_MEMORY_HEAP, rows_);
    }
    int Prepare(BitmapHandle* bitmap) {
        bitmap_ = bitmap;
        uint8_t* direct = direct_bitmap_rows(bitmap);
        if (!direct && bitmap->BitsPerPixel != 1) return KERNEL_SUCCESS;
        rows_ = (uint8_t**)kernel_allocator(KERNEL_MEMORY_HEAP, 1, (uint32_t)bitmap->Height, sizeof(uint8_t*),
                                            "rotate");
        if (!rows_) return KERNEL_ERROR_NO_MEMORY;
        copies_ = !direct;
        for (int32_t y = 0; y < bitmap->Height; ++y) {
            if (direct) {
                rows_[y] = direct + (size_t)y * bitmap->BytesPerLine;
                continue;
            }
            rows_[y] = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, bitmap->BytesPerLine, "rotate");
            if (!rows_[y]) return KERNEL_ERROR_NO_MEMORY;
            int read = V_GetBitmapRow(bitmap, rows_[y], y, bitmap->BytesPerLine);
            if (read < 0) return read;
        }
        return KERNEL_SUCCESS;
    }
    const uint8_t* const* rows() const { return rows_; }

private:
    BitmapHandle* bitmap_ = nullptr;
    uint8_t** rows_ = nullptr;
    bool copies_ = false;
};

// The rows of the turned canvas, one kernel call per row: into the canvas's
// own rows when they lie in plain memory, else through a row buffer and a
// store. The bytes past the pixels are 0 either way.
int fill_turned_rows(BitmapHandle* bitmap, BitmapHandle* result, const RotationWalk& start, uint32_t flags,
                     uint32_t fill) {
    uint8_t* direct = direct_bitmap_rows(result);
    HeapBuffer row;
    if (!direct && !row.Allocate(result->BytesPerLine, true)) return KERNEL_ERROR_NO_MEMORY;
    // From the byte that holds the last pixel's end (a part byte at 12 bits
    // and below): the kernels leave those bytes and bits as they find them.
    const uint32_t pixelBytes = (uint32_t)(((uint64_t)(uint32_t)result->Width * (uint32_t)result->BitsPerPixel) >> 3);
    const uint32_t tail = result->BytesPerLine > pixelBytes ? result->BytesPerLine - pixelBytes : 0;
    SourceRows rows;
    int status = rows.Prepare(bitmap);
    if (status != KERNEL_SUCCESS) return status;
    RotateSource source;
    status = init_rotate_source(&source, bitmap, rows.rows());
    if (status != KERNEL_SUCCESS) return status;
    RangeProgress progress(0, 100, (uint32_t)result->Height);
    status = progress.Start();
    if (status != KERNEL_SUCCESS) return status;
    const uint8_t alpha = (flags & ROTATE_FILL_ALPHA) ? (uint8_t)(fill >> 24) : 255;
    uint8_t fillPixel[8] = {};
    status = fill_row_with_color(result, (flags & ROTATE_FILL_ALPHA) ? fill & 0x00FFFFFF : fill, fillPixel, 1, alpha);
    if (status != KERNEL_SUCCESS) return status;
    if (direct) touch_canvas_pages(result, direct);
    RotationWalk walk = start;
    for (int32_t y = 0; y < result->Height; ++y) {
        uint8_t* out = direct ? direct + (size_t)y * result->BytesPerLine : row.get();
        if (direct) memset(out + pixelBytes, 0, tail);
        rotate_row(out, result->Width, &source, &walk, fillPixel, flags);
        if (source.status != KERNEL_SUCCESS) return source.status;
        if (!direct) {
            int stored = V_PutBitmapRow(result, out, y, result->BytesPerLine);
            if (stored < 0) return stored;
        }
        rotation_walk_next_row(&walk);
        status = progress.Step();
        if (status != KERNEL_SUCCESS) return status;
    }
    return KERNEL_SUCCESS;
}

// The general path: every destination pixel mapped back into the source.
int rotate_general(BitmapHandle* bitmap, int32_t a, int32_t turned, uint32_t flags, uint32_t fill, float cx, float cy) {
    if (!(flags & ROTATE_CALLER_CENTRE)) {
        cx = (float)bitmap->Width * 0.5f;
        cy = (float)bitmap->Height * 0.5f;
    }
    RotationCanvas canvas;
    const int grow = (flags & (ROTATE_GROW_CANVAS | ROTATE_CALLER_CENTRE)) != 0;
    int status = rotation_canvas(bitmap->Width, bitmap->Height, a, grow, cx, cy, &canvas);
    if (status != KERNEL_SUCCESS) return status;
    const int32_t working = bitmap->ViewPerspective == 4 ? 36000 - a : a;
    RotationWalk start;
    status = rotation_walk_start(cx, cy, canvas.dcx, canvas.dcy, working, &start);
    if (status != KERNEL_SUCCESS) return status;

    // Compressed rows are turned as plain rows; the result gets the kind back.
    const uint32_t kind = bitmap->Flags & kCompressedKinds;
    if (kind && (status = V_ChangeBitmapCompression(bitmap, 0)) != KERNEL_SUCCESS) return status;

    const bool tables = bitmap->Order == ORDER_GRAY &&
                        (bitmap->pLUT || (bitmap_has_lut16_fields(bitmap) && bitmap->pLUT16));
    if (tables || (bitmap->BitsPerPixel == 8 && V_IsGrayscaleBitmap(bitmap) != 1))
        flags &= ~(uint32_t)(ROTATE_LINEAR | ROTATE_CUBIC);

    BitmapHandle* result = new_work_handle();
    if (!result) return KERNEL_ERROR_NO_MEMORY;
    bitmap->Flags |= kind;  // so that the result is allocated in the remembered kind
    status = V_CopyBitmapHandle(result, bitmap, bitmap->StructSize, canvas.width, canvas.height, bitmap->BitsPerPixel,
                                COPY_ALLOCATE | COPY_CALLBACKS_AND_LOCKS);
    bitmap->Flags &= ~kind;
    if (status != KERNEL_SUCCESS) {
        kernel_free(KERNEL_MEMORY_HEAP, result);
        return status;
    }
    turned_resolutions(bitmap, working, result);

    int takenS = 0, takenD = 0;
    status = access_bitmap_checked(bitmap, &takenS);
    if (status == KERNEL_SUCCESS) status = access_bitmap_checked(result, &takenD);
    if (status == KERNEL_SUCCESS) status = fill_turned_rows(bitmap, result, start, flags, fill);
    if (status == KERNEL_SUCCESS) status = rotate_bitmap_region(result, bitmap->Width, bitmap->Height, turned);
    status = release_bitmap_checked(result, takenD, status);
    status = release_bitmap_checked(bitmap, takenS, status);

    if (status == KERNEL_SUCCESS && kind && !(result->Flags & kind)) {
        BitmapHandle* converted = new_work_handle();
        if (converted && convert_bitmap_storage(converted, result, result->StructSize, (kind & BITMAP_COMPRESSED) != 0,
                                                (kind & BITMAP_SUPER_COMPRESSED) != 0) == KERNEL_SUCCESS) {
            discard_work_handle(result);
            result = converted;
        } else if (converted) {
            kernel_free(KERNEL_MEMORY_HEAP, converted);
        }
    }
    if (status != KERNEL_SUCCESS) {
        discard_work_handle(result);
        return status;
    }
    install_result_bitmap(bitmap, result);
    if (bitmap->Order == ORDER_GRAY && bitmap->BitsPerPixel == 32) {
        if ((int64_t)fill < (int64_t)bitmap->MinVal) bitmap->MinVal = (int32_t)fill;
        if ((int64_t)fill > (int64_t)bitmap->MaxVal) bitmap->MaxVal = (int32_t)fill;
    }
    return KERNEL_SUCCESS;
}

// The turn of a bitmap whose code is 1 or 4 by the internal angle a
// (counter-clockwise in the stored frame of top-down rows); `turned` is the
// clockwise angle as seen that the region turn receives.
int rotate_reduced(BitmapHandle* bitmap, int32_t a, int32_t turned, uint32_t flags, uint32_t fill, float cx, float cy) {
    if (!(flags & ROTATE_CALLER_CENTRE)) {
        if (a == 18000) {
            int status = (bitmap->Flags & BITMAP_COMPRESSED) ? flip_bitmap_rows(bitmap, 0, 100, 1)
                                                             : turn_bitmap_180(bitmap, 0, 100);
            if (status != KERNEL_SUCCESS) return status;
            return rotate_bitmap_region(bitmap, bitmap->Width, bitmap->Height, turned);
        }
        if (a == 0) {
            RangeProgress progress(0, 100, 1);
            int status = progress.Start();
            return status == KERNEL_SUCCESS ? progress.Step() : status;
        }
        if ((a == 9000 || a == 27000) && ((flags & ROTATE_GROW_CANVAS) || bitmap->Width == bitmap->Height))
            return rotate_bitmap_quadrant(bitmap, a == 27000 ? 1 : 0, 0, 100);
    }
    return rotate_general(bitmap, a, turned, flags, fill, cx, cy);
}

}  // namespace

int rotate_bitmap(BitmapHandle* bitmap, int32_t angle, uint32_t flags, uint32_t fill, float cx, float cy) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return GEOMETRY_INVALID_IMAGE;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    const int32_t code = bitmap->ViewPerspective;
    int32_t reduced, offset;
    if (!reduce_perspective(code, &reduced, &offset)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (bitmap_is_empty(bitmap)) return KERNEL_SUCCESS;
    bitmap->ViewPerspective = reduced;
    const int32_t turned = (reduce_angle_hundredths(angle) + offset) % 36000;
    int status = rotate_reduced(bitmap, rotation_internal_angle(angle, offset), turned, flags, fill, cx, cy);
    // A failed or stopped turn shows the image as before: the code goes back.
    if (status != KERNEL_SUCCESS) bitmap->ViewPerspective = code;
    return status;
}

int V_RotateBitmapByAngle(BitmapHandle* bitmap, int32_t angle, uint32_t flags, uint32_t fill) {
    if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return rotate_bitmap(bitmap, angle, flags, fill, 0.0f, 0.0f);
}
