// Colour bleed under alpha and the alpha scan, for 8- and 16-bit samples.
#include "src/kernel/c/krn/common/alphableed.h"
#include <string.h>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/rowcol.h"

namespace {


// Moves colour from opaque RGBA pixels into transparent neighbours, and reports whether alpha
// falls below full. Both entry points check the bitmap, get their row buffers, take access, run a
// template chosen by depth (uint8_t samples for 32 bits, uint16_t for 64) and release access with
// the resulting status. The bleed changes pixels only in its row buffers, between a read and a
// store. Its horizontal pass finishes the whole bitmap before the vertical one starts, since the
// second works on the stored result of the first.
template <class T>
struct AlphaConstants;
template <>
struct AlphaConstants<uint8_t> {
    static const uint32_t M = 255, H = 128, S = 8;
};
template <>
struct AlphaConstants<uint16_t> {
    static const uint32_t M = 65535, H = 32768, S = 16;
};

// Blends the three colour samples of p toward those of the opaque neighbour n.
template <class T>
inline void blend_toward(T* p, const T* n, uint32_t w) {
    const uint32_t M = AlphaConstants<T>::M, S = AlphaConstants<T>::S;
    // The sum is at most M x M, 65535 x 65535 = 4294836225 for 16-bit samples, so it fits 32
    // unsigned bits. With w = 128, p = 0 and n = 200 an 8-bit sample becomes 128 x 200 >> 8 = 100.
    for (int k = 0; k < 3; ++k) p[k] = (T)(((M - w) * p[k] + w * (uint32_t)n[k]) >> S);
}

template <class T>
void bleed_row_horizontally(T* row, int32_t n) {
    const uint32_t H = AlphaConstants<T>::H;
    for (int32_t p = 0; p < n;) {
        T* px = row + 4 * p;
        if (px[3] >= H) {
            ++p;
            continue;
        }
        // At a row end the missing neighbour is the pixel itself, so a transparent end pixel
        // beside an opaque one is blended twice by the pair of calls below.
        T* left = row + 4 * (p > 0 ? p - 1 : 0);
        T* right = row + 4 * (p + 1 < n ? p + 1 : n - 1);
        if (right[3] >= H) {
            blend_toward(px, right, right[3]);
            if (left[3] < H) blend_toward(left, right, right[3]);
            p += 2;
        } else if (left[3] >= H) {
            blend_toward(px, left, left[3]);
            if (right[3] < H) blend_toward(right, left, left[3]);
            // The skipped pixel has just been blended toward the left one. With alphas 255, 0, 0,
            // 255 pixels 1 and 2 both blend toward pixel 0, and the walk goes on at pixel 3.
            p += 2;
        } else {
            ++p;
        }
    }
}

// The colour put into below is stored once that buffer has become the current row. It travels no
// further, because its alpha is still 0: in a column of alphas 255, 0, 0, 0 rows 1 and 2 take row
// 0's colour and row 3 keeps its own.
template <class T>
void bleed_row_vertically(const T* above, T* current, T* below, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        T* c = current + 4 * i;
        if (c[3] != 0) continue;
        T* b = below + 4 * i;
        const T* a = above + 4 * i;
        if (b[3] != 0) {
            memcpy(c, b, 3 * sizeof(T));
        } else if (a[3] != 0) {
            memcpy(c, a, 3 * sizeof(T));
            memcpy(b, a, 3 * sizeof(T));
        }
    }
}

// The bytes read or stored, as a status: 1 when all of them moved.
int row_moved(int moved, uint32_t bytes) {
    if (moved == (int)bytes) return KERNEL_SUCCESS;
    // A negative count is already a status and passes through; a short count, 0 included, becomes
    // the file-read error for stores as well.
    return moved < 0 ? moved : KERNEL_ERROR_FILE_READ;
}

int check_rgba_bitmap(const BitmapHandle* bitmap) {
    if (!(bitmap->Flags & BITMAP_ALLOCATED)) return GEOMETRY_INVALID_IMAGE;
    if (bitmap->BitsPerPixel != 32 && bitmap->BitsPerPixel != 64) return KERNEL_ERROR_INVALID_PARAMETER;
    return KERNEL_SUCCESS;
}

template <class T>
int bleed(BitmapHandle* bitmap, int32_t horizontal, int32_t vertical, uint8_t* rows[3]) {
    const uint32_t bytes = bitmap->BytesPerLine;
    // Pixels are counted from the row's bytes, not from the width: 800 bytes of 16-bit samples
    // give 800 / 2 / 4 = 100.
    const int32_t n = (int32_t)(bytes / sizeof(T) / 4);
    const int32_t height = bitmap->Height;
    int status = KERNEL_SUCCESS;
    for (int32_t y = 0; horizontal && status == KERNEL_SUCCESS && y < height; ++y) {
        status = row_moved(V_GetBitmapRow(bitmap, rows[0], y, bytes), bytes);
        if (status != KERNEL_SUCCESS) break;
        bleed_row_horizontally((T*)rows[0], n);
        status = row_moved(V_PutBitmapRow(bitmap, rows[0], y, bytes), bytes);
    }
    if (!vertical || status != KERNEL_SUCCESS || height <= 0) return status;
    uint8_t *above = rows[0], *current = rows[1], *below = rows[2];
    status = row_moved(V_GetBitmapRow(bitmap, above, 0, bytes), bytes);
    if (status != KERNEL_SUCCESS) return status;
    // Row 0 stands in as its own row above, so where its alpha is 0 only the row below can supply
    // colour.
    memcpy(current, above, bytes);
    for (int32_t y = 0; y < height; ++y) {
        status = row_moved(V_GetBitmapRow(bitmap, below, y + 1 < height ? y + 1 : height - 1, bytes), bytes);
        if (status != KERNEL_SUCCESS) return status;
        bleed_row_vertically((const T*)above, (T*)current, (T*)below, n);
        status = row_moved(V_PutBitmapRow(bitmap, current, y, bytes), bytes);
        if (status != KERNEL_SUCCESS) return status;
        // The buffers rotate instead of being copied. The old below must become current, not be
        // read again, because it may hold colour passed down that the bitmap does not have yet;
        // the old above is free for the next read.
        uint8_t* oldAbove = above;
        above = current;
        current = below;
        below = oldAbove;
    }
    return KERNEL_SUCCESS;
}

template <class T>
int scan_alpha(BitmapHandle* bitmap, uint8_t* row, int32_t* anyBelowFull, int32_t* anyTransparent) {
    const uint32_t bytes = bitmap->BytesPerLine;
    const int32_t n = (int32_t)(bytes / sizeof(T) / 4);
    for (int32_t y = 0; y < bitmap->Height; ++y) {
        int status = row_moved(V_GetBitmapRow(bitmap, row, y, bytes), bytes);
        if (status != KERNEL_SUCCESS) return status;
        const T* p = (const T*)row;
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t a = p[4 * i + 3];
            if (a < AlphaConstants<T>::M) *anyBelowFull = 1;
            // Alpha below 2 is also below M, so both answers are settled here and the remaining
            // rows need no reading.
            if (a < 2) {
                *anyTransparent = 1;
                return KERNEL_SUCCESS;
            }
        }
    }
    return KERNEL_SUCCESS;
}

}  // namespace

int bleed_colors_under_alpha(BitmapHandle* bitmap, int32_t horizontal, int32_t vertical) {
    if (!bitmap) return GEOMETRY_INVALID_IMAGE;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    int status = check_rgba_bitmap(bitmap);
    if (status != KERNEL_SUCCESS) return status;
    HeapBuffer buffers[3];
    // Buffers are obtained before access is taken, so running out of memory leaves no access to
    // release.
    for (HeapBuffer& b : buffers)
        if (!b.Allocate(bitmap->BytesPerLine, false)) return KERNEL_ERROR_NO_MEMORY;
    uint8_t* rows[3] = {buffers[0].get(), buffers[1].get(), buffers[2].get()};
    int taken = 0;
    status = access_bitmap_checked(bitmap, &taken);
    if (status != KERNEL_SUCCESS) return status;
    status = bitmap->BitsPerPixel == 32 ? bleed<uint8_t>(bitmap, horizontal, vertical, rows)
                                        : bleed<uint16_t>(bitmap, horizontal, vertical, rows);
    return release_bitmap_checked(bitmap, taken, status);
}

int has_partial_alpha(BitmapHandle* bitmap, int32_t* anyBelowFull, int32_t* anyTransparent) {
    if (!bitmap) return GEOMETRY_INVALID_IMAGE;
    if (!anyBelowFull || !anyTransparent) return KERNEL_ERROR_INVALID_PARAMETER;
    *anyBelowFull = 0;
    *anyTransparent = 0;
    // The out arguments are already 0 here, so a failure in the structure, format or memory checks
    // reports no alpha findings.
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    int status = check_rgba_bitmap(bitmap);
    if (status != KERNEL_SUCCESS) return status;
    HeapBuffer row(bitmap->BytesPerLine, false);
    if (!row) return KERNEL_ERROR_NO_MEMORY;
    int taken = 0;
    status = access_bitmap_checked(bitmap, &taken);
    if (status != KERNEL_SUCCESS) return status;
    status = bitmap->BitsPerPixel == 32 ? scan_alpha<uint8_t>(bitmap, row.get(), anyBelowFull, anyTransparent)
                                        : scan_alpha<uint16_t>(bitmap, row.get(), anyBelowFull, anyTransparent);
    return release_bitmap_checked(bitmap, taken, status);
}
