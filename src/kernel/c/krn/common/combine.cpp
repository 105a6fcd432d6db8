// Raster combine of two bitmaps' rectangles, row segment by row segment.
#include "src/kernel/c/krn/common/combine.h"
#include <string.h>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/combinerows.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/progress.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/stores.h"
#include "src/kernel/c/krn/common/viewperspective.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Combines a rectangle of a source into a destination, or changes the destination alone, one row
// at a time through heap buffers. V_CombineBitmaps checks the bitmaps, lays the source's region
// over the destination, clips the rectangle and fills a RowJob. RowJob::Row then reads a row
// segment, runs the row operation on it and writes back the columns inside the destination's
// region. The region change is temporary, so each exit after it must pass through restore_region.
// V_CombineBitmapsInPerspective turns top-left coordinates into stored ones and hands over to
// V_CombineBitmaps.
inline int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// Pixels of the group that begins on a byte boundary.
int32_t pixel_group(int32_t bpp) {
    // The smallest number of pixels that fills whole bytes: four 6-bit pixels take 24 bits, two
    // 12-bit pixels take 3 bytes. A segment that starts at a multiple of it has its first pixel at
    // bit 0 of the buffer.
    switch (bpp) {
        case 1: case 3: case 5: case 7: return 8;
        case 2: case 6: return 4;
        case 4: case 12: return 2;
        default: return 1;
    }
}

// Bytes from the one holding pixel `first` through the one holding the last bit of pixel `last`.
uint32_t span_bytes(int32_t bpp, int64_t first, int64_t last) {
    // For 12 bits and pixels 2 to 4 the last bit is 59, in byte 7, and the first is 24, in byte 3,
    // so the span is 5 bytes.
    return (uint32_t)((last * bpp + bpp - 1) / 8 - (first * bpp) / 8 + 1);
}

// Puts the destination's region back as it was before the region step.
void restore_region(BitmapHandle* destination, BitmapRegion* saved, int changed) {
    if (!changed) return;
    // A change without a saved copy means the destination had no region before, so the installed
    // one is simply removed.
    if (!saved) {
        free_region_ptr(&destination->pRegion);
        return;
    }
    if (!(destination->Flags & BITMAP_NO_CLIP)) {
        const RECT whole = {0, 0, destination->Width, destination->Height};
        if (clip_region_to_rect(saved, &whole) != KERNEL_SUCCESS) {
            free_region_record(saved);
            return;
        }
    }
    // The temporary region is freed before its pointer is replaced, or it would leak. From here on
    // the destination owns saved, and the caller must not free it.
    free_region_ptr(&destination->pRegion);
    destination->pRegion = saved;
}

// Work memory of one combine. The destructor runs on each return after the allocation, so a partly
// failed allocation needs no cleanup of its own.
struct Buffers {
    uint8_t* dst = nullptr;
    uint8_t* src = nullptr;
    int32_t* pairs = nullptr;
    ~Buffers() {
        kernel_free(KERNEL_MEMORY_HEAP, dst);
        kernel_free(KERNEL_MEMORY_HEAP, src);
        kernel_free(KERNEL_MEMORY_HEAP, pairs);
    }
};

// The row loop over [left, right) x [top, bottom) with both bitmaps locked.
struct RowJob {
    BitmapHandle* dst;
    BitmapHandle* src;  // null without a source
    uint32_t word;
    int32_t bpp;
    bool grey, flipped;
    // Mask and shift are set for grey bitmaps only; the mask applies after the shift and is also
    // the largest sample value.
    uint32_t mask;
    int32_t shift;
    // The half-open rectangle in destination coordinates. The buffers start at column aligned,
    // which is left rounded down to a pixel group, so aligned <= left < right when rows run.
    int64_t left, right, top, bottom, aligned;
    int64_t dx, dy;  // source column = column + dx, source row = row + dy (before a flip)
    uint32_t segmentBytes, pairCapacity;
    Buffers* buffers;

    // Combines one destination row: read and line up the source, read the destination if the word
    // asks for it, operate, then write the visible columns. Negative codes from the helpers end
    // the row at once, before anything of it is written if they come from a read.
    int Row(int64_t row) {
        uint8_t* d = buffers->dst;
        uint8_t* s = buffers->src;
        const int64_t pixels = right - aligned, count = right - left;
        int result;
        if (src) {
            const int64_t sx = left + dx;
            int64_t sy = row + dy;
            if (flipped) sy = src->Height - 1 - sy;
            // The source goes into its buffer at the place its columns have in the destination
            // buffer, so both can be walked from index 0. Grey samples take two bytes each once
            // unpacked; otherwise the offset is that of the byte holding column left.
            const uint32_t at = grey ? (uint32_t)(2 * (left - aligned)) : (uint32_t)(((left - aligned) * bpp) / 8);
            const uint32_t bytes = span_bytes(bpp, sx, sx + count - 1);
            result = V_GetBitmapRowCol(src, s + at, (uint32_t)sy, (uint32_t)sx, bytes);
            if (result < 0) return result;
            if (grey) {
                // A 12-bit row read from an odd column starts in the middle of a byte, which the
                // parity of sx tells the unpacking.
                unpack_grey_window(s + at, (uint32_t)count, (int)(sx & 1), bpp, mask, shift);
            } else if (bpp < 8) {
                // Pixels below 8 bits may sit at different bit positions in the two rows. At 1
                // bit, source column 5 and destination column 10 start at bits 5 and 2, so the
                // source has to move by 3 bits before the bytes can be combined.
                const int32_t sourceBit = (int32_t)((sx * bpp) % 8), destinationBit = (int32_t)((left * bpp) % 8);
                shift_row_bits(s + at, bytes, sourceBit - destinationBit);
            }
        }
        if (word & COMBINE_READ_DESTINATION) {
            result = V_GetBitmapRowCol(dst, d, (uint32_t)row, (uint32_t)aligned, segmentBytes);
            if (result < 0) return result;
            // Parity is 0 because aligned is even for 12-bit bitmaps.
            if (grey) unpack_grey_window(d, (uint32_t)pixels, 0, bpp, mask, shift);
        }
        if (word & COMBINE_RASTER) {
            // The operation also covers the columns from aligned to left, where the source buffer
            // holds no source pixels. That does no harm, since the segments written below begin at
            // left.
            apply_rop_row(d, s, grey ? (uint32_t)(2 * pixels) : segmentBytes, word & COMBINE_OPERATION_MASK);
        } else {
            // Only 64-bit and non-grey 32-bit pixels have a fourth sample that can serve as alpha.
            const int alpha = bpp == 64 || (bpp == 32 && dst->Order != ORDER_GRAY);
            result = combine_rows(d, s, grey ? (uint32_t)pixels : segmentBytes, word, bpp, grey, mask, alpha);
            if (result < 0) return result;
        }
        if (grey) pack_grey_window(d, (uint32_t)pixels, bpp, mask, shift);

        // The count goes in as the buffer's capacity and comes back as the number of entries, two
        // for each visible run of columns.
        uint32_t n = pairCapacity;
        result = V_GetBitmapRegionRow(dst, (int32_t)row, buffers->pairs, &n);
        if (result < 0) return result;
        uint32_t kept = 0;
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            // Runs are cut to the rectangle and made relative to the buffer. With aligned 8, left
            // 10 and right 20, the run 5 to 15 becomes 2 to 7. Compacting in place works because
            // kept never passes i and both ends are read before either is stored.
            const int64_t a = max64(buffers->pairs[i], left), b = min64(buffers->pairs[i + 1], right);
            if (b <= a) continue;
            buffers->pairs[kept++] = (int32_t)(a - aligned);
            buffers->pairs[kept++] = (int32_t)(b - aligned);
        }
        // A row wholly outside the region counts as done, not as an error.
        if (!kept) return KERNEL_SUCCESS;
        result = V_PutBitmapRowSegments(dst, d, (int32_t)row, (int32_t)aligned, (const uint32_t*)buffers->pairs, kept);
        return result < 0 ? result : KERNEL_SUCCESS;
    }
};

}  // namespace

int combine_source_region(BitmapHandle* destination, const BitmapHandle* source, int32_t dx, int32_t dy,
                          int flipped, BitmapRegion** saved, int* changed) {
    *saved = nullptr;
    *changed = 0;
    // The source's own region must stay untouched, so a clone is moved.
    BitmapRegion* moved = nullptr;
    int result = clone_region(&moved, source->pRegion);
    if (result != KERNEL_SUCCESS) return result;
    // The flip mirrors within the source's height and so has to come before the move into
    // destination coordinates.
    if (flipped) flip_region(moved, source->Height);
    offset_region(moved, dx, dy);
    if (destination->pRegion) {
        result = clone_region(saved, destination->pRegion);
        if (result != KERNEL_SUCCESS) {
            free_region_record(moved);
            return result;
        }
    }
    result = set_bitmap_region(destination, nullptr, moved, 0);
    if (result != KERNEL_SUCCESS) {
        // The installation consumed the clone; the destination may have lost its region.
        restore_region(destination, *saved, 1);
        *saved = nullptr;
        return result;
    }
    *changed = 1;
    return KERNEL_SUCCESS;
}

// The order matters: the region is installed before the bounds are taken, so that they already
// reflect the source's region, and the buffers are sized from the clipped rectangle. Without the
// source bit in the word, the source argument is ignored.
int V_CombineBitmaps(BitmapHandle* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                     BitmapHandle* source, int32_t sourceX, int32_t sourceY, uint32_t word) {
    if (!destination || !(destination->Flags & BITMAP_ALLOCATED)) return -2;
    const bool withSource = (word & COMBINE_WITH_SOURCE) != 0;
    // A null source passes this test so that it is reported as an invalid parameter further down.
    if (!bitmap_struct_size_ok(destination->StructSize) || (withSource && source && !bitmap_struct_size_ok(source->StructSize)))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    RowJob job{};
    job.dst = destination;
    job.word = word;
    job.bpp = destination->BitsPerPixel;
    job.grey = destination->Order == ORDER_GRAY;
    if (job.grey) {
        const int result = combine_grey_window(destination, &job.mask, &job.shift);
        if (result != KERNEL_SUCCESS) return result;
    }
    int64_t sy = sourceY;
    if (withSource) {
        if (!source || !(source->Flags & BITMAP_ALLOCATED) || source->BitsPerPixel != destination->BitsPerPixel ||
            source->Order != destination->Order)
            return KERNEL_ERROR_INVALID_PARAMETER;
        job.src = source;
        job.flipped = source->ViewPerspective != destination->ViewPerspective;
        // Rows are first counted in the upside-down source, and Row mirrors them back. With a
        // source height of 100, height 10 and sourceY 5, sy is 85, and the first row reads 100 - 1
        // - 85 = 14, the last row of the rectangle 5 to 14.
        if (job.flipped) sy = (int64_t)source->Height - height - sourceY;
    }

    BitmapRegion* saved = nullptr;
    int changed = 0;
    if (withSource && source->pRegion) {
        const int result = combine_source_region(destination, source, (int32_t)((int64_t)x - sourceX),
                                                 (int32_t)((int64_t)y - sy), job.flipped, &saved, &changed);
        if (result != KERNEL_SUCCESS) return result;
    }
    RECT rc;
    int result = get_region_bounds_clipped(destination, &rc);
    if (result != KERNEL_SUCCESS) {
        restore_region(destination, saved, changed);
        return result;
    }
    if (withSource) {
        // Columns without a source pixel are dropped on both sides. With sourceX -5 the work
        // starts at x + 5; with x 10, sourceX 90, width 20 and a source 100 wide it ends at 20.
        // The 64-bit sums keep large coordinates from overflowing.
        job.left = max64(rc.left, (int64_t)x + max64(-(int64_t)sourceX, 0));
        job.right = min64(rc.right, (int64_t)x + min64((int64_t)sourceX + width, source->Width) - sourceX);
        job.top = max64(rc.top, (int64_t)y + max64(-sy, 0));
        job.bottom = min64(rc.bottom, (int64_t)y + min64(sy + height, source->Height) - sy);
        job.dx = (int64_t)sourceX - x;
        job.dy = sy - y;
    } else {
        job.left = max64(x, rc.left);
        job.right = min64((int64_t)x + width, rc.right);
        job.top = max64(y, rc.top);
        job.bottom = min64((int64_t)y + height, rc.bottom);
    }
    const int64_t rows = job.bottom - job.top;
    ProgressSteps progress = status_progress(rows > 0 ? (uint32_t)rows : 0);
    // An empty rectangle is a success, yet the status callback still gets its start and its 100
    // percent.
    if (job.right <= job.left || rows <= 0) {
        result = progress.Start();
        if (result == KERNEL_SUCCESS) result = progress.Report(100);
        restore_region(destination, saved, changed);
        return result;
    }

    const int32_t group = pixel_group(job.bpp);
    // At 1 bit, left 13 gives aligned 8; at 12 bits, left 5 gives 4.
    job.aligned = job.left - job.left % group;
    job.segmentBytes = span_bytes(job.bpp, job.aligned, job.right - 1);
    const uint32_t bufferBytes =
        combine_row_buffer_size(job.segmentBytes, (uint32_t)(job.right - job.aligned), job.bpp, job.grey);
    uint32_t pairs = 0;
    Buffers buffers;
    job.buffers = &buffers;
    // A size of 0 means the row does not fit 32 bits. It skips the allocations and so ends as an
    // out-of-memory error.
    if (bufferBytes && V_GetBitmapRegionRowSize(destination, &pairs) == KERNEL_SUCCESS) {
        job.pairCapacity = pairs;
        buffers.dst = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, bufferBytes, 1, __FILE__);
        buffers.pairs = (int32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, pairs ? pairs : 2, 4, __FILE__);
        if (withSource) buffers.src = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, bufferBytes, 1, __FILE__);
    }
    if (!buffers.dst || !buffers.pairs || (withSource && !buffers.src)) {
        restore_region(destination, saved, changed);
        return KERNEL_ERROR_NO_MEMORY;
    }

    // The flags record which accesses were obtained, so the releases below can run after a failure
    // at any of these steps.
    int sourceTaken = 0, destinationTaken = 0;
    result = withSource ? access_bitmap_checked(source, &sourceTaken) : KERNEL_SUCCESS;
    if (result == KERNEL_SUCCESS) result = access_bitmap_checked(destination, &destinationTaken);
    if (result == KERNEL_SUCCESS) result = progress.Start();
    if (result == KERNEL_SUCCESS) {
        // A source above the destination (the same bitmap) is read bottom-up.
        const bool upward = withSource && job.top + job.dy < job.top;
        for (int64_t k = 0; k < rows && result == KERNEL_SUCCESS; ++k) {
            result = job.Row(upward ? job.bottom - 1 - k : job.top + k);
            if (result == KERNEL_SUCCESS) result = progress.Step();
        }
    }
    // Releases run in the reverse order of the accesses and carry the result through; the region
    // goes back last.
    result = release_bitmap_checked(destination, destinationTaken, result);
    if (withSource) result = release_bitmap_checked(source, sourceTaken, result);
    restore_region(destination, saved, changed);
    return result;
}

int V_CombineBitmapsInPerspective(BitmapHandle* destination, int32_t x, int32_t y, int32_t width, int32_t height,
                                  BitmapHandle* source) {
    if (!destination || !(destination->Flags & BITMAP_ALLOCATED) || !source) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(source->StructSize) || !bitmap_struct_size_ok(destination->StructSize))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    const int32_t from = source->ViewPerspective, to = destination->ViewPerspective;
    RECT s = {0, 0, width, height}, d = {x, y, (LONG)((int64_t)x + width), (LONG)((int64_t)y + height)};
    rect_to_bitmap_perspective(source, &s);
    rect_to_bitmap_perspective(destination, &d);
    // The conversion may leave top and bottom in either order, so the height is their distance.
    const int32_t rows = d.bottom > d.top ? d.bottom - d.top : d.top - d.bottom;
    if (from == to || ((from == 1 || from == 4) && (to == 1 || to == 4)))
        return V_CombineBitmaps(destination, d.left, d.top, d.right - d.left, rows, source, s.left, s.top,
                                COMBINE_PERSPECTIVE_COPY);
    // Other pairs need a re-oriented copy of the source.
    return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;
}
