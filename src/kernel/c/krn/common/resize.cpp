// Resize front ends: the method choice, nearest-neighbour rows, the bi-level
// counting resize on run lists, and the in-place resize.
#include "src/kernel/c/krn/common/resize.h"
#include <string.h>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/arearesample.h"
#include "src/kernel/c/krn/common/colorres.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/interpresample.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/perspective.h"
#include "src/kernel/c/krn/common/progress.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/resampleapi.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/runlist.h"
#include "src/kernel/c/krn/common/stretchrow.h"

namespace {


// Integer stepping along one axis from a source size to a destination size:
// unit i of the destination takes source unit floor(i x source / destination).
struct Stepping {
    // q and r are the whole step and the rest per destination unit, in d-ths. pos is the current
    // source unit and acc the fraction beyond it, which stays below d. The destination size must
    // not be 0, since the constructor divides by it.
    int64_t q, r, d;
    int64_t pos = 0, acc = 0;
    bool enlarge;
    Stepping(int64_t source, int64_t destination) : q(source / destination), r(source % destination), d(destination) {
        enlarge = destination >= source;
        // count_row steps by r alone when enlarging, so with a rest of 0 it would stay on the
        // first source pixel.
        if (enlarge && r == 0) {
            // Equal sizes: one source unit per destination unit through the accumulator.
            q = 0;
            r = destination;
        }
    }
    // One carry is enough, as acc is below d and r is at most d. From 5 units to 3 (q 1, r 2) the
    // positions are 0, 1 and 3, with acc 0, 2 and 1.
    void advance() {
        pos += q;
        acc += r;
        if (acc >= d) {
            ++pos;
            acc -= d;
        }
    }
};

// The bytes moved as a status: 1 when all of them moved.
int moved_status(int moved, uint32_t bytes) {
    if (moved == (int)bytes) return KERNEL_SUCCESS;
    // A negative count is itself a status and passes through; a short count, 0 included, becomes a
    // read error, for stored rows too.
    return moved < 0 ? moved : KERNEL_ERROR_FILE_READ;
}

// Accesses both bitmaps for a row loop, releasing them with the loop's status.
class BothAccessed {
public:
    BothAccessed(BitmapHandle* source, BitmapHandle* destination) : s_(source), d_(destination) {
        // The destination is accessed only once the source has been. The two taken values remember
        // what each access obtained, so that release can hand it back.
        status_ = access_bitmap_checked(s_, &sTaken_);
        if (status_ == KERNEL_SUCCESS) status_ = access_bitmap_checked(d_, &dTaken_);
    }
    int status() const { return status_; }
    // The loop's status is threaded through both releases and the result is returned. Clearing the
    // taken values makes the destructor's later call pass 0 for both bitmaps.
    int release(int status) {
        status = release_bitmap_checked(s_, sTaken_, status);
        status = release_bitmap_checked(d_, dTaken_, status);
        sTaken_ = dTaken_ = 0;
        return status;
    }
    ~BothAccessed() { release(KERNEL_SUCCESS); }

private:
    BitmapHandle* s_;
    BitmapHandle* d_;
    int status_, sTaken_ = 0, dTaken_ = 0;
};

// Copies pixel values without mixing them, so both bitmaps need the same depth and sizes above 0,
// which resize_bitmap_into checks. A source row is read and stretched once and then stored for
// each destination row that maps to it.
int nearest_rows(BitmapHandle* source, BitmapHandle* destination) {
    const uint32_t srcBytes = source->BytesPerLine, dstBytes = destination->BytesPerLine;
    HeapBuffer srcRow(srcBytes, true), dstRow(dstBytes, true);
    if (!srcRow || !dstRow) return KERNEL_ERROR_NO_MEMORY;
    const int32_t w = destination->Width, h = destination->Height;
    // Only the step pair of x is used, as stretch_row does the stepping across the row; y is
    // advanced here, row by row.
    const Stepping x(source->Width, w);
    Stepping y(source->Height, h);
    BothAccessed access(source, destination);
    int status = access.status();
    ProgressSteps progress = status_progress((uint32_t)h);
    if (status == KERNEL_SUCCESS) status = progress.Start();
    // Where the two view perspectives differ, the rows are stored in reverse order: with 10 rows,
    // row 0 goes to 9.
    const bool samePerspective = source->ViewPerspective == destination->ViewPerspective;
    int64_t last = -1;
    for (int32_t i = 0; i < h && status == KERNEL_SUCCESS; ++i) {
        // last starts at -1, so the first pass always reads. When enlarging, pos stays the same
        // for several rows and dstRow is stored again as it is.
        if (y.pos > last) {
            status = moved_status(V_GetBitmapRow(source, srcRow.get(), (int32_t)y.pos, srcBytes), srcBytes);
            if (status != KERNEL_SUCCESS) break;
            stretch_row(source->BitsPerPixel, (int32_t)dstBytes, 0, (int32_t)x.q, 0, (int32_t)x.r, srcRow.get(),
                        dstRow.get(), w, w, x.enlarge ? 1 : 0);
            last = y.pos;
        }
        y.advance();
        status = moved_status(V_PutBitmapRow(destination, dstRow.get(), samePerspective ? i : h - 1 - i, dstBytes),
                              dstBytes);
        if (status == KERNEL_SUCCESS) status = progress.Step();
    }
    return access.release(status);
}

// ---- bi-level counting ----

// The smallest number of counted pixels that makes a destination pixel of
// area a take the counted value.
uint32_t bilevel_threshold(uint64_t a) {
    // For larger areas the threshold is the whole square root of the area, found by Newton steps:
    // 100 goes through 50, 26 and 14 to 10, so 10 counted pixels out of 100 are enough. The early
    // return also keeps s from starting at 0, which would divide by zero for an area of 1.
    if (a < 4) return 1;
    uint64_t s = a / 2, d;
    do {
        const uint64_t y = a / s;
        d = (s > y ? s - y : y - s) / 2;
        s = (s < y ? s : y) + d;
    } while (d != 0);
    // Small roots are lowered so that little detail is lost: an area of 9 has root 3 and needs 2
    // pixels, 16 has root 4 and needs 3, and 4 needs 1.
    return (uint32_t)(s >= 5 ? s : (s == 3 || s == 4) ? s - 1 : 1);
}

// A record starts with its number of runs in four bytes, followed by the 16-bit run lengths.
uint32_t record_count(const uint8_t* record) {
    uint32_t n;
    memcpy(&n, record, 4);
    return n;
}

// Adds the counted pixels of one source row (a run list, first run index 0)
// to the destination pixels' counters.
void count_row(const uint16_t* runs, uint32_t n, uint32_t counted, const Stepping& x, int64_t srcW, uint32_t* counters,
               int64_t w) {
    if (x.enlarge) {
        // Each destination pixel samples the current source pixel.
        uint32_t k = 0, value = 0;
        // left is what remains of the current run and acc the fraction of the current source pixel
        // already used up.
        int64_t left = n ? runs[0] : 0, acc = 0;
        auto skip_empty = [&] {
            // A run of no length flips the value without covering a pixel. A row that begins with
            // value 1 has runs[0] = 0, and a long run split by an empty one flips twice and so
            // keeps its value. The search stops at the last run.
            while (left == 0 && k + 1 < n) {
                left = runs[++k];
                value ^= 1;
            }
        };
        for (int64_t p = 0; p < w; ++p) {
            skip_empty();
            if (value == counted) ++counters[p];
            // A source pixel is used up when the accumulated source width reaches w. From 2 pixels
            // to 4 the rest is 2, so every second destination pixel consumes one.
            acc += x.r;
            if (acc >= w) {
                acc -= w;
                skip_empty();
                if (left) --left;
            }
        }
        return;
    }
    // Narrowing: every counted run adds its length to the pixels whose spans it covers.
    const int64_t m = x.q > 1 ? x.q : 1;
    int64_t pos = 0;
    uint32_t k = 0;
    // Runs alternate from value 0, so ones are counted from run 1, which starts where run 0 ends,
    // and zeros from run 0.
    if (counted == 1) {
        pos = n ? runs[0] : 0;
        k = 1;
    }
    // Keeping pos below srcW also keeps j below w in the division that follows.
    for (; k < n && pos < srcW; k += 2) {
        int64_t L = runs[k];
        const int64_t start = pos;
        if (L > 0) {
            // Pixel j covers the source pixels from floor(j x srcW / w) up to, but not including,
            // the same for j + 1. From 10 to 4 the borders are 0, 2, 5, 7 and 10: position 4 gives
            // (16 + 3) / 10 = 1, and end is 5.
            int64_t j = (pos * w + w - 1) / srcW;
            const int64_t end = (j + 1) * srcW / w;
            if (L <= end - pos) {
                counters[j] += (uint32_t)L;
            } else {
                counters[j] += (uint32_t)(end - pos);
                L -= end - pos;
                // rem is the fraction at the left border of pixel j + 1; it tells which of the
                // following pixels are one source pixel wider than m.
                int64_t rem = (j + 1) * x.r % w;
                // L stays above m on entry, so the extra pixel can never make it negative. From 10
                // to 4, a run of 8 at position 0 puts 2 into pixel 0, then 3 and 2 into the next
                // two, and the last 1 is added to pixel 3 after the loop.
                for (++j; L > m && j < w; ++j) {
                    rem += x.r;
                    L -= m;
                    counters[j] += (uint32_t)m;
                    if (rem >= w) {
                        ++counters[j];
                        rem -= w;
                        --L;
                    }
                }
                if (L > 0 && j < w) counters[j] += (uint32_t)L;
            }
        }
        // The next counted run lies beyond this one and the opposite run after it. It is worked
        // out from start and runs[k], as L has been used up by now.
        pos = start + runs[k] + (k + 1 < n ? runs[k + 1] : 0);
    }
}

// The destination row from its counters, as a record in the long-run form
// (runs of more than 65535 pixels split by runs of no length).
void build_row_record(const uint32_t* counters, int64_t w, uint32_t threshold, uint32_t counted, uint8_t* record) {
    uint16_t* runs = (uint16_t*)(record + 4);
    RunWriter writer;
    writer.begin(runs);
    for (int64_t p = 0; p < w;) {
        // Neighbours with the same outcome are joined before they are added, so the writer
        // receives alternating values.
        const uint32_t value = counters[p] >= threshold ? counted : 1 - counted;
        int64_t e = p + 1;
        while (e < w && (counters[e] >= threshold ? counted : 1 - counted) == value) ++e;
        writer.add(value, (uint32_t)(e - p));
        p = e;
    }
    // The number of runs is known only when the writer is done, so the head of the record is
    // filled in last.
    const uint32_t n = (uint32_t)(writer.end() - runs);
    memcpy(record, &n, 4);
}

}  // namespace

// Counts, for each destination pixel, the source pixels of one chosen value within its area and
// compares the count with a threshold. Rows are handled as run lists: get_compressed_rows reads
// them, count_row adds them up, build_row_record makes the result and put_compressed_rows stores
// it.
int resize_bitmap_rows(BitmapHandle* source, BitmapHandle* destination) {
    if (!source || !destination || !(source->Flags & BITMAP_ALLOCATED) || !(destination->Flags & BITMAP_ALLOCATED))
        return GEOMETRY_INVALID_IMAGE;
    if (source->BitsPerPixel != 1 || destination->BitsPerPixel != 1) return KERNEL_ERROR_INVALID_PARAMETER;
    const int64_t W = source->Width, H = source->Height, w = destination->Width, h = destination->Height;
    if (W < 0 || H < 0 || w < 0 || h < 0) return KERNEL_ERROR_INVALID_PARAMETER;
    // An empty destination is a success even when the source is empty too, so this test comes
    // before the one on the source.
    if (w == 0 || h == 0) return KERNEL_SUCCESS;
    if (W == 0 || H == 0) return KERNEL_ERROR_INVALID_PARAMETER;
    // The counted value wins with far fewer than half of a pixel's area, so this choice decides
    // which of the two values survives a reduction in thin lines.
    const uint32_t counted = V_IsGrayscaleBitmap(source) == 2 ? 1 : 0;
    const Stepping x(W, w);
    Stepping y(H, h);
    // The area uses the whole steps only, with 1 along an enlarged axis: 100 x 100 to 30 x 30
    // gives 3 x 3 = 9 and a threshold of 2, and any enlargement of both axes gives 1.
    const uint32_t threshold = bilevel_threshold((uint64_t)(x.q > 1 ? x.q : 1) * (uint64_t)(y.q > 1 ? y.q : 1));
    // A record takes 4 bytes for its run count and 2 for each run, with room for two runs more
    // than the row has pixels: 208 bytes for 100 pixels. The counters are not zeroed here because
    // each new set of source rows clears them.
    HeapBuffer srcRow(source->BytesPerLine, true), srcRecord(4 + 2 * ((uint64_t)W + 2), false),
        counters((uint64_t)w * 4, false), dstRecord(4 + 2 * ((uint64_t)w + 2), false),
        dstRow(destination->BytesPerLine, true);
    if (!srcRow || !srcRecord || !counters || !dstRecord || !dstRow) return KERNEL_ERROR_NO_MEMORY;
    BothAccessed access(source, destination);
    int status = access.status();
    ProgressSteps progress = status_progress((uint32_t)h);
    if (status == KERNEL_SUCCESS) status = progress.Start();
    uint32_t* counter = (uint32_t*)counters.get();
    int64_t last = -1;
    for (int64_t i = 0; i < h && status == KERNEL_SUCCESS; ++i) {
        if (y.pos > last) {
            last = y.pos;
            memset(counter, 0, (size_t)w * 4);
            // A destination row covers its source rows; one taller than its source
            // row also covers the next when it reaches into it.
            const bool reaches = y.enlarge ? y.acc + y.r > h : y.acc + y.r >= h;
            const int64_t n = (y.q > 1 ? y.q : 1) + (reaches ? 1 : 0);
            int64_t r = y.pos < H - 1 ? y.pos : H - 1;
            for (int64_t k = 0; k < n && status == KERNEL_SUCCESS; ++k) {
                // With view perspective 4 the rows are stored bottom up, so row 0 of the picture
                // is the last stored one. The destination is mapped the same way on its own, so
                // the two may differ.
                const uint32_t stored = (uint32_t)(source->ViewPerspective == 4 ? H - 1 - r : r);
                status = get_compressed_rows(source, srcRow.get(), srcRecord.get(), stored, 1);
                if (status != KERNEL_SUCCESS) break;
                if (r < H - 1) ++r;
                count_row((const uint16_t*)(srcRecord.get() + 4), record_count(srcRecord.get()), counted, x, W, counter,
                          w);
            }
            if (status != KERNEL_SUCCESS) break;
            build_row_record(counter, w, threshold, counted, dstRecord.get());
        }
        y.advance();
        const uint32_t stored = (uint32_t)(destination->ViewPerspective == 4 ? h - 1 - i : i);
        // This runs for every destination row, also when no source row was read: the record of the
        // previous row is then stored again.
        status = put_compressed_rows(destination, dstRow.get(), dstRecord.get(), stored, 1);
        if (status == KERNEL_SUCCESS) status = progress.Step();
    }
    return access.release(status);
}

// The first method that applies wins: bi-level counting, area, interpolation, then nearest
// neighbour. The bi-level flag is dropped for other depths, so such a source falls through to
// whatever else is set.
int resize_bitmap_into(BitmapHandle* source, BitmapHandle* destination, uint32_t flags) {
    if (!source || !destination || !(source->Flags & BITMAP_ALLOCATED) || !(destination->Flags & BITMAP_ALLOCATED))
        return GEOMETRY_INVALID_IMAGE;
    if (source->BitsPerPixel != 1) flags &= ~(uint32_t)RESIZE_BILEVEL;
    if (flags & RESIZE_BILEVEL) return resize_bitmap_rows(source, destination);
    if (flags & RESIZE_AREA) return area_resample_12(source, destination, destination->StructSize, flags);
    if (flags & RESIZE_INTERPOLATED) {
        // Interpolation is used as soon as one side grows: 100 x 100 to 200 x 50 is interpolated,
        // while 50 x 50 goes to the area resampler.
        if (destination->Height > source->Height || destination->Width > source->Width)
            return resample_interpolated(source, destination, destination->StructSize, flags);
        return area_resample_12(source, destination, destination->StructSize, flags);
    }
    // These checks guard nearest_rows, whose stepping divides by the destination size.
    if (source->Width < 0 || source->Height < 0 || destination->Width < 0 || destination->Height < 0)
        return KERNEL_ERROR_INVALID_PARAMETER;
    if (destination->Width == 0 || destination->Height == 0) return KERNEL_SUCCESS;
    if (source->Width == 0 || source->Height == 0) return KERNEL_ERROR_INVALID_PARAMETER;
    // Pixel values are copied as they are: the rows must have one format.
    if (source->BitsPerPixel != destination->BitsPerPixel) return KERNEL_ERROR_INVALID_PARAMETER;
    return nearest_rows(source, destination);
}

// The flags argument is ignored; the method follows from the bitmap alone, either bi-level
// counting or nearest neighbour.
int V_ResizeBitmapInPlace(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (width <= 0 || height <= 0) return KERNEL_ERROR_INVALID_PARAMETER;
    if (width == bitmap->Width && height == bitmap->Height) return KERNEL_SUCCESS;
    const uint32_t flags = bitmap->BitsPerPixel == 1 && V_IsGrayscaleBitmap(bitmap) > 0 ? (uint32_t)RESIZE_BILEVEL : 0u;
    // The block holds only the temporary record and goes with the scope. The picture data it
    // points to must be handed over or discarded before that.
    HeapBuffer block(sizeof(BitmapHandle), true);
    if (!block) return KERNEL_ERROR_NO_MEMORY;
    BitmapHandle* temporary = (BitmapHandle*)block.get();
    int status = describe_replacement(temporary, bitmap, width, height, bitmap->BitsPerPixel,
                                      COPY_ALLOCATE | COPY_PALETTE | COPY_CALLBACKS_AND_LOCKS);
    if (status != KERNEL_SUCCESS) return status;
    status = resize_bitmap_into(bitmap, temporary, flags);
    // The region the two share is scaled on the caller's handle, which still has its old size.
    if (status == KERNEL_SUCCESS) status = scale_bitmap_region(bitmap, width, height);
    if (status == KERNEL_SUCCESS) install_replacement(bitmap, temporary);
    else discard_replacement(temporary, bitmap);
    return status;
}

namespace {

// A working copy of the source that the resize reads: freed with its block
// (and any locks it still holds) when it goes out of scope.
struct WorkingCopy {
    BitmapHandle* handle = nullptr;
    // Locks still held are released before the bitmap is freed. The loop also ends when a release
    // fails, so a count that does not fall cannot hold it forever.
    ~WorkingCopy() {
        if (!handle) return;
        while (handle->nLockCount > 0 && release_bitmap_checked(handle, 1, KERNEL_SUCCESS) == KERNEL_SUCCESS) {
        }
        if (handle->Flags & BITMAP_ALLOCATED) V_FreeBitmap(handle);
        kernel_free(KERNEL_MEMORY_HEAP, handle);
    }
};

// Between codes 1 and 4 only the row order differs, which the row loops handle themselves, so no
// rotated copy is needed.
bool top_down_or_bottom_up(int32_t code) { return code == 1 || code == 4; }

}  // namespace

// Brings the source to the destination's orientation and depth first, in a working copy where
// needed, and then resizes that. The caller's source is never converted itself.
int V_ResizeBitmapInPerspective(BitmapHandle* source, BitmapHandle* destination, uint32_t flags) {
    if (!source || !destination) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(source->StructSize) || !bitmap_struct_size_ok(destination->StructSize))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    WorkingCopy copy;
    BitmapHandle* working = source;
    if (source->ViewPerspective != destination->ViewPerspective &&
        !(top_down_or_bottom_up(source->ViewPerspective) && top_down_or_bottom_up(destination->ViewPerspective))) {
        if (!(copy.handle = new_work_handle())) return KERNEL_ERROR_NO_MEMORY;
        const int status = change_view_perspective(copy.handle, source, source->StructSize,
                                                   destination->ViewPerspective, 0x3F);
        if (status != KERNEL_SUCCESS) return status;
        working = copy.handle;
    }
    if (working->BitsPerPixel != destination->BitsPerPixel) {
        // The area method then replaces all the flags passed in, so a bi-level or interpolation
        // request no longer counts.
        if (destination->BitsPerPixel > 1 && (flags & RESIZE_AREA_ON_DEPTH_CHANGE)) flags = RESIZE_AREA;
        // The depth is changed in place on the working handle, so a copy is made here unless the
        // perspective step has already made one.
        if (!copy.handle) {
            if (!(copy.handle = new_work_handle())) return KERNEL_ERROR_NO_MEMORY;
            const int status = V_CopyBitmap(copy.handle, source, BITMAP_HANDLE_SIZE);
            if (status != KERNEL_SUCCESS) return status;
            working = copy.handle;
        }
        const uint32_t resolution = destination->BitsPerPixel <= 8 ? 2u : 4u;
        const int status = V_SetBitmapColorResolution(working, working, BITMAP_HANDLE_SIZE, destination->BitsPerPixel,
                                                      resolution, nullptr, 0, 0, nullptr, nullptr);
        if (status != KERNEL_SUCCESS) return status;
    }
    int status = resize_bitmap_into(working, destination, flags);
    // A region both handles point to is left alone. A destination without one gets its own clone,
    // so that scaling it does not alter the source's region.
    if (status == KERNEL_SUCCESS && working->pRegion != destination->pRegion) {
        if (!destination->pRegion && working->pRegion) status = clone_region(&destination->pRegion, working->pRegion);
        // The destination's record is scaled from the working source's size to its own.
        if (status == KERNEL_SUCCESS && destination->pRegion)
            status = scale_region(destination->pRegion, destination->Width, working->Width, destination->Height,
                                  working->Height);
    }
    return status;
}
