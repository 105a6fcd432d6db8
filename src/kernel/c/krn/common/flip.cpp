// Vertical flip.
#include "src/kernel/c/krn/common/flip.h"
#include <string.h>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/mirror.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/runlist.h"

namespace {

// Exchanges the row pairs from both ends, from row top and its partner on, one
// progress step per pair; with reverse every row is also mirrored, the middle
// row of an odd height in place. The middle row's step takes the progress to
// the end.
int exchange_rows(BitmapHandle* bitmap, bool reverse, int32_t top, RangeProgress* progress) {
    const uint32_t bytes = bitmap->BytesPerLine;
    const int32_t width = bitmap->Width, bpp = bitmap->BitsPerPixel;
    uint8_t* direct = direct_bitmap_rows(bitmap);
    HeapBuffer a((uint64_t)bytes + 1, false), b;
    if (!a || (!direct && !b.Allocate((uint64_t)bytes + 1, false))) return KERNEL_ERROR_NO_MEMORY;
    int status = KERNEL_SUCCESS;
    int32_t bottom = bitmap->Height - 1 - top;
    for (; status == KERNEL_SUCCESS && top < bottom; ++top, --bottom) {
        if (direct) {
            uint8_t* t = direct + (size_t)top * bytes;
            uint8_t* u = direct + (size_t)bottom * bytes;
            memcpy(a.get(), t, bytes);
            memcpy(t, u, bytes);
            memcpy(u, a.get(), bytes);
            if (reverse) {
                mirror_row(t, width, bpp);
                mirror_row(u, width, bpp);
            }
        } else {
            int r;
            if ((r = V_GetBitmapRow(bitmap, a.get(), top, bytes)) < 0 ||
                (r = V_GetBitmapRow(bitmap, b.get(), bottom, bytes)) < 0)
                return r;
            if (reverse) {
                mirror_row(a.get(), width, bpp);
                mirror_row(b.get(), width, bpp);
            }
            if ((r = V_PutBitmapRow(bitmap, a.get(), bottom, bytes)) < 0 ||
                (r = V_PutBitmapRow(bitmap, b.get(), top, bytes)) < 0)
                return r;
        }
        status = progress->Step();
    }
    if (status != KERNEL_SUCCESS || top != bottom) return status;
    if (reverse) {
        if (direct) {
            mirror_row(direct + (size_t)top * bytes, width, bpp);
        } else {
            int r;
            if ((r = V_GetBitmapRow(bitmap, a.get(), top, bytes)) < 0) return r;
            mirror_row(a.get(), width, bpp);
            if ((r = V_PutBitmapRow(bitmap, a.get(), top, bytes)) < 0) return r;
        }
    }
    return progress->Step();
}

// Compressed rows of one block: their entries change places (with reverse each
// row's runs are reversed too), no run data moves.
int exchange_entries(BitmapHandle* bitmap, bool reverse, RangeProgress* progress) {
    CompressedRowEntry* t = row_entry_of(bitmap, 0);
    CompressedRowEntry* b = row_entry_of(bitmap, (uint32_t)bitmap->Height - 1);
    int status = KERNEL_SUCCESS;
    for (uint32_t i = 0; t < b; ++t, --b, ++i) {
        // The row going down is reversed before the exchange, the one coming up after it.
        if (reverse && (status = reverse_compressed_row(bitmap, i)) != KERNEL_SUCCESS) return status;
        const CompressedRowEntry e = *t;
        *t = *b;
        *b = e;
        if (reverse && (status = reverse_compressed_row(bitmap, i)) != KERNEL_SUCCESS) return status;
        if ((status = progress->Step()) != KERNEL_SUCCESS) return status;
    }
    return KERNEL_SUCCESS;
}

// Stores a run-list record as a row of a bitmap that went plain.
int put_plain_record(BitmapHandle* bitmap, uint8_t* buffer, const uint8_t* record, uint32_t row) {
    int taken = 0;
    int status = access_bitmap_checked(bitmap, &taken);
    if (status == KERNEL_SUCCESS) status = put_compressed_rows(bitmap, buffer, record, row, 1);
    return release_bitmap_checked(bitmap, taken, status);
}

// Compressed rows of several blocks: their run lists change places. A store
// can turn the bitmap plain (its runs outgrew plain rows, see
// put_compressed_rows); the pair in hand is then finished on the plain rows and
// *done tells the caller how many pairs are done, so that it flips the rest as
// plain rows.
int exchange_run_lists(BitmapHandle* bitmap, bool reverse, RangeProgress* progress, uint32_t* done) {
    const uint64_t listBytes = 2 * ((uint64_t)bitmap->Width + 4);
    HeapBuffer row(bitmap->BytesPerLine, false), a(listBytes, false), b(listBytes, false), m(listBytes, false);
    if (!row || !a || !b || (reverse && !m)) return KERNEL_ERROR_NO_MEMORY;
    auto plain = [bitmap] { return !(bitmap->Flags & BITMAP_COMPRESSED); };
    int status = KERNEL_SUCCESS;
    for (uint32_t top = 0, bottom = (uint32_t)bitmap->Height - 1; top < bottom; ++top, --bottom) {
        if ((reverse && (status = reverse_compressed_row(bitmap, top)) != KERNEL_SUCCESS) ||
            (status = get_compressed_rows(bitmap, row.get(), a.get(), top, 1)) != KERNEL_SUCCESS ||
            (status = get_compressed_rows(bitmap, row.get(), b.get(), bottom, 1)) != KERNEL_SUCCESS ||
            (status = put_compressed_rows(bitmap, row.get(), a.get(), bottom, 1)) != KERNEL_SUCCESS)
            return status;
        // Row top still holds its own pixels (reversed) when the first store went
        // plain, the bottom row's unreversed when the second did: it gets the
        // bottom row's list, reversed for a half turn, as plain pixels.
        const bool plainBefore = plain();
        if (!plainBefore && (status = put_compressed_rows(bitmap, row.get(), b.get(), top, 1)) != KERNEL_SUCCESS)
            return status;
        if (plain()) {
            if (reverse || plainBefore) {
                if (reverse && (status = mirror_run_records(b.get(), m.get(), 1)) != KERNEL_SUCCESS) return status;
                if ((status = put_plain_record(bitmap, row.get(), reverse ? m.get() : b.get(), top)) != KERNEL_SUCCESS)
                    return status;
            }
            *done = top + 1;
            return progress->Step();
        }
        if ((reverse && (status = reverse_compressed_row(bitmap, top)) != KERNEL_SUCCESS) ||
            (status = progress->Step()) != KERNEL_SUCCESS)
            return status;
    }
    *done = (uint32_t)bitmap->Height / 2;
    return KERNEL_SUCCESS;
}

// The row pairs from top on of a bitmap that went plain during a compressed
// flip, exchanged (and reversed) on its plain rows.
int exchange_plain_rows(BitmapHandle* bitmap, bool reverse, uint32_t top, RangeProgress* progress) {
    int taken = 0;
    int status = access_bitmap_checked(bitmap, &taken);
    if (status == KERNEL_SUCCESS) status = exchange_rows(bitmap, reverse, (int32_t)top, progress);
    return release_bitmap_checked(bitmap, taken, status);
}

}  // namespace

int flip_uncompressed_rows(BitmapHandle* bitmap) {
    if (!bitmap) return GEOMETRY_INVALID_IMAGE;
    if (bitmap_is_empty(bitmap)) return KERNEL_SUCCESS;
    int taken = 0;
    int status = access_bitmap_checked(bitmap, &taken);
    if (status == KERNEL_SUCCESS) {
        RangeProgress progress(0, 100, ((uint32_t)bitmap->Height + 1) / 2);
        status = progress.Start();
        if (status == KERNEL_SUCCESS) status = exchange_rows(bitmap, false, 0, &progress);
    }
    return release_bitmap_checked(bitmap, taken, status);
}

int flip_bitmap_rows(BitmapHandle* bitmap, int32_t first, int32_t last, int reverse) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return GEOMETRY_INVALID_IMAGE;
    if (!(bitmap->Flags & BITMAP_COMPRESSED)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (bitmap_is_empty(bitmap)) return KERNEL_SUCCESS;
    RangeProgress progress(first, last, ((uint32_t)bitmap->Height + 1) / 2);
    int status = progress.Start();
    if (status != KERNEL_SUCCESS) return status;
    uint32_t done = 0;
    status = (uint32_t)bitmap->Height <= ROW_BLOCK_ROWS ? exchange_entries(bitmap, reverse != 0, &progress)
                                                       : exchange_run_lists(bitmap, reverse != 0, &progress, &done);
    // Rows whose runs outgrew plain rows went plain: the rest is flipped as plain rows.
    if (!(bitmap->Flags & BITMAP_COMPRESSED))
        return status == KERNEL_SUCCESS ? exchange_plain_rows(bitmap, reverse != 0, done, &progress) : status;
    // The middle row of an odd height keeps its place (reversed for a half turn).
    if (status == KERNEL_SUCCESS && (bitmap->Height & 1)) {
        if (reverse) status = reverse_compressed_row(bitmap, (uint32_t)bitmap->Height / 2);
        if (status == KERNEL_SUCCESS) status = progress.Step();
    }
    set_compressed_data_size(bitmap);
    return status;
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
