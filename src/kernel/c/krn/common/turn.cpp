// Quarter and half turns.
#include "src/kernel/c/krn/common/turn.h"
#include <string.h>
#include <algorithm>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/dis/common/regionturn.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/flip.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/mirror.h"
#include "src/kernel/c/krn/common/rotategeom.h"
#include "src/kernel/c/krn/common/rotateraw.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/runlist.h"
#include "src/kernel/c/krn/common/stores.h"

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

// Compressed storage of up to this many plain bytes is turned through a plain
// working copy.
const uint64_t kPlainCopyLimit = 18000000;
// Destination columns turned at a time between progress reports of rows in memory.
const int32_t kBandColumns = 64;

// The effective direction: the stored rows of the mirrored perspectives turn the other way.
int32_t stored_direction(const BitmapHandle* bitmap, int32_t direction) {
    const int32_t vp = bitmap->ViewPerspective;
    const bool mirrored = vp == 2 || vp == 4 || vp == 5 || vp == 7;
    return (direction != 0) != mirrored ? 1 : 0;
}

// Rows of S as columns of D, both in plain memory: bands of destination
// columns turned in place, one progress step per source row.
int turn_rows_in_memory(BitmapHandle* s, BitmapHandle* d, const uint8_t* from, uint8_t* to, int32_t e,
                        RangeProgress* progress) {
    touch_canvas_pages(d, to);
    for (int32_t c = 0; c < s->Height; c += kBandColumns) {
        const int32_t n = s->Height - c < kBandColumns ? s->Height - c : kBandColumns;
        int status = rotate_raw_columns(from, s->BytesPerLine, to, d->BytesPerLine, e, s->Width, s->Height,
                                        s->BitsPerPixel, c, n);
        if (status == KERNEL_SUCCESS) status = progress->Steps((uint32_t)n);
        if (status != KERNEL_SUCCESS) return status;
    }
    return KERNEL_SUCCESS;
}

// Rows of S as columns of D through row reads and column stores; 1- and 4-bit
// rows are gathered 8 or 2 at a time into one byte per destination row.
int turn_rows_to_columns(BitmapHandle* s, BitmapHandle* d, int32_t e, RangeProgress* progress) {
    const int32_t bpp = s->BitsPerPixel, step = bpp == 1 ? 8 : bpp == 4 ? 2 : 1;
    const uint32_t count = (uint32_t)d->Height;  // = S Width
    HeapBuffer row(s->BytesPerLine, false), group;
    if (!row || (step > 1 && !group.Allocate(((uint64_t)count + 7) & ~(uint64_t)7, true)))
        return KERNEL_ERROR_NO_MEMORY;
    uint8_t* g = group.get();
    for (int32_t r = 0, c = 0; r < s->Height; ++r) {
        int status = V_GetBitmapRow(s, row.get(), e ? s->Height - 1 - r : r, s->BytesPerLine);
        if (status < 0) return status;
        const uint8_t* in = row.get();
        const int32_t k = r % step;
        if (bpp == 1) {
            for (uint32_t j = 0; j < count; ++j) {
                const uint8_t bit = ((in[j >> 3] >> (7 - (j & 7))) & 1) ? (uint8_t)(0x80 >> k) : 0;
                g[j] = k ? (uint8_t)(g[j] | bit) : bit;
            }
        } else if (bpp == 4) {
            for (uint32_t j = 0; j < count; ++j) {
                const uint8_t nibble = (in[j >> 1] >> ((j & 1) ? 0 : 4)) & 0x0F;
                g[j] = k ? (uint8_t)(g[j] | nibble) : (uint8_t)(nibble << 4);
            }
        }
        if (k == step - 1 || r == s->Height - 1) {
            status = V_PutBitmapCol(d, step > 1 ? g : in, (uint32_t)c, count, e == 0);
            if (status != KERNEL_SUCCESS) return status;
            c += step;
        }
        status = progress->Step();
        if (status != KERNEL_SUCCESS) return status;
    }
    return KERNEL_SUCCESS;
}

// Fills the allocated D (S's size turned) with S's rows turned.
int turn_into(BitmapHandle* s, BitmapHandle* d, int32_t direction, int32_t first, int32_t last) {
    if ((s->Flags & BITMAP_COMPRESSED) && (d->Flags & BITMAP_COMPRESSED))
        return rotate_compressed_quadrant(s, d, direction, first, last);
    int takenS = 0, takenD = 0;
    int status = access_bitmap_checked(s, &takenS);
    if (status == KERNEL_SUCCESS) status = access_bitmap_checked(d, &takenD);
    if (status == KERNEL_SUCCESS) {
        RangeProgress progress(first, last, (uint32_t)s->Height);
        status = progress.Start();
        const int32_t e = stored_direction(s, direction);
        const uint8_t* from = direct_bitmap_rows(s);
        uint8_t* to = direct_bitmap_rows(d);
        if (status == KERNEL_SUCCESS)
            status = from && to ? turn_rows_in_memory(s, d, from, to, e, &progress)
                                : turn_rows_to_columns(s, d, e, &progress);
    }
    status = release_bitmap_checked(d, takenD, status);
    return release_bitmap_checked(s, takenS, status);
}

}  // namespace

int rotate_bitmap_quadrant(BitmapHandle* bitmap, int32_t direction, int32_t first, int32_t last) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return GEOMETRY_INVALID_IMAGE;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (bitmap_is_empty(bitmap)) return KERNEL_SUCCESS;
    const uint32_t size = bitmap->StructSize;
    // Compressed rows of a moderate size are turned through a plain copy.
    BitmapHandle* work = nullptr;
    BitmapHandle* s = bitmap;
    if ((bitmap->Flags & (BITMAP_COMPRESSED | BITMAP_SUPER_COMPRESSED)) &&
        (uint64_t)bitmap->BytesPerLine * (uint32_t)bitmap->Height <= kPlainCopyLimit) {
        work = new_work_handle();
        if (!work) return KERNEL_ERROR_NO_MEMORY;
        if (convert_bitmap_storage(work, bitmap, size, 0, 0) == KERNEL_SUCCESS) {
            s = work;
        } else {
            kernel_free(KERNEL_MEMORY_HEAP, work);
            work = nullptr;
        }
    }
    BitmapHandle* d = new_work_handle();
    if (!d) {
        discard_work_handle(work);
        return KERNEL_ERROR_NO_MEMORY;
    }
    // Plain rows turn into ordinary memory; compressed rows that are not turned
    // through a plain copy stay compressed.
    const bool runLists = s == bitmap && (bitmap->Flags & BITMAP_COMPRESSED);
    const uint32_t where = runLists ? 0u : (uint32_t)COPY_IN_MEMORY;
    int status = V_CopyBitmapHandle(d, s, size, s->Height, s->Width, s->BitsPerPixel,
                                    COPY_ALLOCATE | COPY_CALLBACKS_AND_LOCKS | where);
    if (status != KERNEL_SUCCESS && work) {
        // Without room for a plain turn, the rows stay in the bitmap's own kind.
        discard_work_handle(work);
        work = nullptr;
        s = bitmap;
        status = V_CopyBitmapHandle(d, s, size, s->Height, s->Width, s->BitsPerPixel,
                                    COPY_ALLOCATE | COPY_CALLBACKS_AND_LOCKS);
    }
    if (status != KERNEL_SUCCESS) {
        kernel_free(KERNEL_MEMORY_HEAP, d);
        discard_work_handle(work);
        return status;
    }
    d->XResolution = s->YResolution;
    d->YResolution = s->XResolution;
    status = turn_into(s, d, direction, first, last);
    if (status == KERNEL_SUCCESS) status = rotate_bitmap_region(d, s->Width, s->Height, direction ? 9000 : -9000);
    discard_work_handle(work);
    if (status != KERNEL_SUCCESS) {
        discard_work_handle(d);
        return status;
    }
    install_result_bitmap(bitmap, d);
    return KERNEL_SUCCESS;
}

namespace {

// Bytes of the bit rows a run-list quarter turn feeds to the column states at a time.
const uint32_t kBandBytes = 1u << 21;

// Gives every destination row of a run-list quarter turn its data block at the
// size its runs will take, counted from the source rows in the order they will
// be fed (the last row first for e = 1): a row's block is had once instead of
// growing pair by pair.
int reserve_turned_rows(BitmapHandle* source, BitmapHandle* destination, ColumnState* states, int32_t e) {
    const uint32_t width = (uint32_t)source->Width, height = (uint32_t)source->Height;
    const uint64_t rowBytes = ((uint64_t)width + 31) / 32 * 4;
    HeapBuffer pairs((uint64_t)width * 4, true), a(rowBytes, true), b(rowBytes, true);
    if (!pairs || !a || !b) return KERNEL_ERROR_NO_MEMORY;
    uint8_t *previous = a.get(), *current = b.get();
    for (uint32_t j = 0; j < height; ++j) {
        const uint32_t r = e ? height - 1 - j : j;
        CompressedRowBlock* block = row_block_of(source, r);
        const CompressedRowEntry* entry = &block->Rows[r & (ROW_BLOCK_ROWS - 1)];
        decode_runs_to_bits(entry->Offset ? row_runs_of(block, entry) : nullptr, entry->RunCount, current, 0, width);
        if (j) count_falling_bits((uint32_t*)pairs.get(), previous, current, width);
        std::swap(previous, current);
    }
    return reserve_column_lists(destination, states, (const uint32_t*)pairs.get(), height);
}

}  // namespace

int rotate_compressed_quadrant(BitmapHandle* source, BitmapHandle* destination, int32_t direction, int32_t first,
                               int32_t last) {
    const uint32_t both = BITMAP_ALLOCATED | BITMAP_COMPRESSED;
    if (!source || !destination || (source->Flags & both) != both || (destination->Flags & both) != both)
        return GEOMETRY_INVALID_IMAGE;
    if (destination->Height != source->Width || destination->Width != source->Height)
        return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t rows = (uint32_t)destination->Height;
    HeapBuffer table((uint64_t)rows * sizeof(ColumnState), false);
    if (!table) return KERNEL_ERROR_NO_MEMORY;
    ColumnState* states = (ColumnState*)table.get();
    int status = init_column_states(destination, states);
    if (status != KERNEL_SUCCESS) return status;
    // Pixel k of a source row goes to destination row k (clockwise) or
    // Height - 1 - k; source rows are taken from the last one (clockwise) or the first.
    const int32_t e = stored_direction(source, direction);
    if (!e) std::reverse(states, states + rows);
    status = reserve_turned_rows(source, destination, states, e);
    if (status != KERNEL_SUCCESS) return status;
    // Source rows go to the column states a band at a time, as bit rows, so that
    // each destination row is written once per band rather than once per source
    // row; the band's progress steps follow it.
    const uint32_t stride = ((uint32_t)source->Width + 31) / 32 * 4;
    const uint32_t bandRows = std::clamp<uint32_t>(kBandBytes / stride, 1, 256);
    HeapBuffer band((uint64_t)bandRows * stride, true);
    if (!band) return KERNEL_ERROR_NO_MEMORY;
    const uint32_t blocks = row_block_count(source->Height);
    for (uint32_t i = 0; i < blocks && status == KERNEL_SUCCESS; ++i) {
        const uint32_t k = e ? blocks - 1 - i : i, begin = k << ROW_BLOCK_SHIFT;
        const uint32_t count = k + 1 < blocks ? ROW_BLOCK_ROWS : (uint32_t)source->Height - begin;
        RangeProgress progress(first + (int32_t)(i * (int64_t)(last - first) / blocks),
                               first + (int32_t)((i + 1) * (int64_t)(last - first) / blocks), count);
        status = progress.Start();
        CompressedRowBlock* block = row_block_table(source)[k];
        for (uint32_t j = 0; j < count && status == KERNEL_SUCCESS;) {
            const uint32_t n = std::min(bandRows, count - j);
            for (uint32_t b = 0; b < n; ++b, ++j) {
                const CompressedRowEntry* entry = &block->Rows[e ? count - 1 - j : j];
                // An empty row has no runs: its pixels are 0 bits all along.
                decode_runs_to_bits(entry->Offset ? row_runs_of(block, entry) : nullptr, entry->RunCount,
                                    band.get() + (size_t)b * stride, 0, (uint32_t)source->Width);
            }
            status = append_bits_to_column_lists(destination, states, band.get(), stride, n);
            if (status == KERNEL_SUCCESS) status = progress.Steps(n);
        }
    }
    if (status == KERNEL_SUCCESS) status = finish_column_lists(destination, states);
    if (status == KERNEL_SUCCESS) compact_compressed_bitmap(destination);
    set_compressed_data_size(destination);
    return status;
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
    return rotate_bitmap_region(bitmap, bitmap->Width, bitmap->Height, 18000);
}
