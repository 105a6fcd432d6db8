// Bitmap copies.
#include "src/kernel/c/krn/common/copy.h"
#include <string.h>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/progress.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/runlist.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// The flags of the handle copies each operation makes.
const uint32_t WHOLE_COPY = 0xBF;     // data in the source's kind, own palette and region, callbacks cloned
const uint32_t DESCRIBED_COPY = 0x0E; // no data yet, own palette and region
const uint32_t TRIM_COPY = 0x7F;      // data in the source's kind, own parts, callbacks and locks

// BytesPerLine is compared along with the dimensions because copy_rows moves whole stored rows of
// the source's BytesPerLine; with equal widths but different strides, one side would be asked for
// bytes its rows do not have.
bool same_geometry(const BitmapHandle* a, const BitmapHandle* b) {
    return a->Width == b->Width && a->Height == b->Height && a->BitsPerPixel == b->BitsPerPixel &&
           a->BytesPerLine == b->BytesPerLine;
}

// A row not read whole: the row access's error, or -7 for a short read. (A
// row not stored whole ends a copy with -1.)
int read_failure(int moved) { return moved < 0 ? moved : KERNEL_ERROR_FILE_READ; }

// The limit keeps row byte counts within a positive int, since callers compare the row functions'
// int results with the size they asked for. A request for 0 bytes still gets 1 byte, so a null
// result means only refusal or no memory. The caller releases the buffer with heap_free.
void* row_buffer(uint64_t bytes) {
    if (bytes > 0x7FFFFFFF) return nullptr;
    return kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, bytes ? (uint32_t)bytes : 1, "copy.cpp");
}

// One row of two compressed bitmaps as its run list: 1 or the failure.
int copy_row_runs(BitmapHandle* destination, BitmapHandle* source, int32_t y, uint8_t* record) {
    const int got = get_compressed_rows(source, nullptr, record, (uint32_t)y, 1);
    if (got != KERNEL_SUCCESS) return got;
    const int put = put_compressed_rows(destination, nullptr, record, (uint32_t)y, 1);
    // A positive put result is reduced to KERNEL_SUCCESS, the one value that keeps the row loop of
    // copy_rows going. Zero or a negative value is passed on unchanged and ends the copy.
    return put <= 0 ? put : KERNEL_SUCCESS;
}

int copy_rows(BitmapHandle* destination, BitmapHandle* source) {
    // Two compressed bitmaps exchange run lists; a row's largest record is 4
    // bytes and Width + 1 runs.
    const bool runs = (source->Flags & BITMAP_COMPRESSED) && (destination->Flags & BITMAP_COMPRESSED);
    const uint32_t rowBytes = source->BytesPerLine;
    // The run record takes 4 + 2 x (Width + 1) = 2 x Width + 6 bytes, so 206 for a width of 100.
    // The sum is made in 64 bits so that a large width reaches row_buffer's limit instead of
    // wrapping to a small buffer.
    uint8_t* buffer = (uint8_t*)row_buffer(runs ? 2ull * (uint32_t)source->Width + 6 : rowBytes);
    if (!buffer) return KERNEL_ERROR_NO_MEMORY;
    ProgressSteps progress = copy_status_progress((uint32_t)source->Height);
    int result = progress.Start();
    // The loop condition also tests the answer of progress.Start, so a callback that stops at once
    // prevents the first row from being read. Failures leave by break and not by return, because
    // the buffer is freed after the loop.
    for (int32_t y = 0; result == KERNEL_SUCCESS && y < source->Height; ++y) {
        if (runs) {
            result = copy_row_runs(destination, source, y, buffer);
            if (result != KERNEL_SUCCESS) break;
            result = progress.Step();
            continue;
        }
        int moved = V_GetBitmapRow(source, buffer, y, rowBytes);
        if (moved != (int)rowBytes) {
            result = read_failure(moved);
            break;
        }
        // A row counts as stored only when the full byte count comes back. A short or failed write
        // is reported as one fixed code, whereas a failed read keeps the row access's own error.
        if (V_PutBitmapRow(destination, buffer, y, rowBytes) != (int)rowBytes) {
            result = KERNEL_ERROR_NO_MEMORY;
            break;
        }
        result = progress.Step();
    }
    heap_free(buffer);
    return result;
}

// Frees a destination the copy could not finish, without touching what it may
// share with the source.
void free_destination(BitmapHandle* destination, const BitmapHandle* source) {
    // Each pointer that equals the source's is cleared before the discard, so that what is still
    // set belongs to the destination alone. Without this, a failed copy would release the palette
    // or tables the source still uses.
    if (destination->pPalette == source->pPalette) destination->pPalette = nullptr;
    if (destination->pLUT == source->pLUT) destination->pLUT = nullptr;
    if (bitmap_has_lut16_fields(destination) && destination->pLUT16 == source->pLUT16) destination->pLUT16 = nullptr;
    if (destination->pRegion == source->pRegion) destination->pRegion = nullptr;
    if (destination->pAttachedData == source->pAttachedData) {
        destination->pAttachedData = nullptr;
        // The length is cleared together with the pointer so that the record does not describe
        // attached data it no longer names.
        destination->AttachedDataLength = 0;
    }
    discard_bitmap_copy(destination, COPY_PALETTE | COPY_REGION);
}

// After an in-place copy the source takes over the copy's whole record.
void take_over(BitmapHandle* bitmap, const BitmapHandle* copy) {
    // The order matters: callbacks are told and the old attached data and pixels released while
    // the bitmap's own record still names them. Overwriting the record first would lose the old
    // pointers and make the frees hit the new data. Afterwards both records name the same memory,
    // so the copy's record must be dropped without being freed.
    notify_bitmap_callbacks(bitmap, 0);
    free_attached_data(bitmap);  // the copy carries its own
    V_FreeBitmap(bitmap);
    memcpy(bitmap, copy, sizeof(BitmapHandle));
}

// Bit offset of column x in its byte (12 bits: 4 for an odd column).
int32_t column_phase(int32_t bitsPerPixel, int64_t x) {
    // Columns must not be negative, since % would then give a negative phase; callers clip first.
    // Column 13 at 1 bit gives 5, column 3 at 4 bits gives 12 mod 8 = 4. Depths of 8 and more,
    // except 12, start on a byte and give 0.
    if (bitsPerPixel == 12) return (int32_t)(4 * (x % 2));
    if (bitsPerPixel >= 1 && bitsPerPixel <= 7) return (int32_t)((bitsPerPixel * x) % 8);
    return 0;
}

// Bits of the first and last destination byte that lie outside the copied
// pixels but inside the destination: pixels no source pixel covers, which keep
// what the destination holds. Bit masks of the bytes' covered bits.
struct RowEdges {
    bool head = false, tail = false;
    // A set bit is taken from the copied row and a clear bit from the destination. The default
    // 0xFF therefore means that the whole byte comes from the row.
    uint8_t headCovered = 0xFF, tailCovered = 0xFF;
};

// At 1 bit with dx 3, w 10 and a destination 20 wide, pd is 3 and tailBits is 13 mod 8 = 5. The
// head mask is then 0x1F, as the top 3 bits belong to columns 0 to 2, and the tail mask is 0xF8,
// as the low 3 bits belong to columns 13 to 15.
RowEdges uncovered_edges(int32_t bitsPerPixel, int64_t dx, int64_t w, int32_t destinationWidth) {
    RowEdges edges;
    if (bitsPerPixel != 12 && (bitsPerPixel < 1 || bitsPerPixel > 7)) return edges;
    const int32_t pd = column_phase(bitsPerPixel, dx);
    const int32_t tailBits = (int32_t)((pd + bitsPerPixel * w) % 8);
    // Depths below 8 fill bytes from the top bit, 12 bits from the low nibble.
    auto first_bits = [&](int32_t n) -> uint8_t {
        return bitsPerPixel == 12 ? (uint8_t)((1u << n) - 1) : (uint8_t)(0xFF00u >> n);
    };
    if (pd) {
        edges.head = true;
        edges.headCovered = (uint8_t)~first_bits(pd);
    }
    // When the copied pixels reach the destination's right edge, the remaining bits of the last
    // byte are padding and need no merging. When tailBits is 0 the copy ends on a byte boundary
    // and shares no byte with later pixels.
    if (tailBits && dx + w < destinationWidth) {
        edges.tail = true;
        edges.tailCovered = first_bits(tailBits);
    }
    return edges;
}

// Merges the destination's own bits of the edge bytes into the row.
int keep_uncovered_bits(BitmapHandle* destination, uint8_t* buffer, const RowEdges& edges, uint32_t row, int64_t dx,
                        int64_t w, uint64_t nd) {
    uint8_t old;
    // The buffer must already be in the destination's phase, and the destination row not yet
    // written, because the old bits are read back from it here. If the copy fits in a single byte,
    // both merges work on buffer[0]; the tail mask covers the head's bits, so the second merge
    // keeps what the first put there.
    if (edges.head) {
        int moved = V_GetBitmapRowCol(destination, &old, row, (uint32_t)dx, 1);
        if (moved != 1) return read_failure(moved);
        buffer[0] = (uint8_t)((buffer[0] & edges.headCovered) | (old & ~edges.headCovered));
    }
    if (edges.tail) {
        // Column dx + w is the first one after the copy. As tailBits is not 0, it starts inside
        // the last byte written, so this reads the byte that matches buffer[nd - 1].
        int moved = V_GetBitmapRowCol(destination, &old, row, (uint32_t)(dx + w), 1);
        if (moved != 1) return read_failure(moved);
        buffer[nd - 1] = (uint8_t)((buffer[nd - 1] & edges.tailCovered) | (old & ~edges.tailCovered));
    }
    return KERNEL_SUCCESS;
}

// Each row is read in the source's phase, shifted to the destination's, completed with the
// destination's own edge bits and then written. The rectangle must already be clipped to both
// bitmaps: w and h are at least 1 and no coordinate is negative.
int copy_rect_rows(BitmapHandle* destination, BitmapHandle* source, int64_t x0, int64_t y0, int64_t w, int64_t h,
                   int64_t dx, int64_t dy, int32_t requestedHeight) {
    const int32_t b = source->BitsPerPixel;
    // A positive shift moves pixels toward the start of the row. At 1 bit, x0 = 5 and dx = 0 give
    // 5, while x0 = 0 and dx = 3 give -3. At 12 bits the shift is -4, 0 or 4.
    const int32_t ps = column_phase(b, x0), pd = column_phase(b, dx), shift = ps - pd;
    // These are the bytes the pixels touch on each side, counted from the byte holding the first
    // pixel. At 1 bit, 10 pixels from column 5 need (5 + 7 + 10) / 8 = 2 bytes.
    const uint64_t ns = (uint64_t)(ps + 7 + b * w) / 8, nd = (uint64_t)(pd + b * w + 7) / 8;
    const uint64_t bufferBytes = copy_rect_buffer_bytes(b, x0, dx, w);
    uint8_t* buffer = (uint8_t*)row_buffer(bufferBytes);
    if (!buffer) return KERNEL_ERROR_NO_MEMORY;
    const RowEdges edges = uncovered_edges(b, dx, w, destination->Width);
    // The flags record what each access call took, and the releases at the end are given them.
    // That lets one exit path serve every outcome, including a source access that failed before
    // the destination was tried.
    int sourceTaken = 0, destinationTaken = 0;
    int result = access_bitmap_checked(source, &sourceTaken);
    if (result == KERNEL_SUCCESS) result = access_bitmap_checked(destination, &destinationTaken);
    ProgressSteps progress = copy_status_progress((uint32_t)(requestedHeight > 0 ? requestedHeight : 0));
    if (result == KERNEL_SUCCESS) result = progress.Start();
    for (int64_t i = 0; result == KERNEL_SUCCESS && i < h; ++i) {
        int moved = V_GetBitmapRowCol(source, buffer, (uint32_t)(y0 + i), (uint32_t)x0, (uint32_t)ns);
        if (moved != (int)ns) {
            result = read_failure(moved);
            break;
        }
        // Clearing the bytes after those read matters for a shift toward the end, which pulls the
        // old content of byte ns into the result. Without it, bits left from the previous row
        // would appear there.
        memset(buffer + ns, 0, (size_t)(bufferBytes - ns));
        if (shift != 0) {
            // Only the sign of the shift counts for 12-bit samples, because their phase can differ
            // by just one nibble. They need their own routine since they fill bytes from the low
            // nibble, unlike the depths below 8.
            if (b == 12) shift_row_nibbles12(buffer, (uint32_t)w, shift);
            else shift_row_bits(buffer, (uint32_t)ns, shift);
        }
        // The merge follows the shift because the edge masks are laid out in the destination's
        // phase.
        if (edges.head || edges.tail) {
            result = keep_uncovered_bits(destination, buffer, edges, (uint32_t)(dy + i), dx, w, nd);
            if (result != KERNEL_SUCCESS) break;
        }
        moved = V_PutBitmapRowCol(destination, buffer, (uint32_t)(dy + i), (uint32_t)dx, (uint32_t)nd);
        if (moved != (int)nd) {
            result = KERNEL_ERROR_NO_MEMORY;
            break;
        }
        result = progress.Step();
    }
    // Releases run in the reverse order of the accesses, also after a failure, and the result
    // passes through both calls.
    result = release_bitmap_checked(destination, destinationTaken, result);
    result = release_bitmap_checked(source, sourceTaken, result);
    heap_free(buffer);
    return result;
}

}  // namespace

// At 4 bits with source column 0, destination column 1 and width 2, ns is 15 / 8 = 1 and nd is 19
// / 8 = 2, which gives 3 bytes. copy_rect_rows relies on at least one byte after the ns it reads.
uint64_t copy_rect_buffer_bytes(int32_t bitsPerPixel, int64_t sourceColumn, int64_t destinationColumn, int64_t width) {
    const int64_t b = bitsPerPixel;
    const uint64_t ns = (uint64_t)(column_phase(bitsPerPixel, sourceColumn) + 7 + b * width) / 8;
    const uint64_t nd = (uint64_t)(column_phase(bitsPerPixel, destinationColumn) + b * width + 7) / 8;
    // A shift toward the end writes one byte more than it read.
    return (ns > nd ? ns : nd) + 1;
}

int V_CopyBitmapData(BitmapHandle* destination, BitmapHandle* source) {
    if (!source || !destination || !(source->Flags & BITMAP_ALLOCATED) || !(destination->Flags & BITMAP_ALLOCATED))
        return -2;
    // Copying a bitmap onto itself ends here, before the same record would be accessed twice. The
    // null and data checks come first, so a bitmap without data still gets -2.
    if (source == destination) return KERNEL_SUCCESS;
    if (!bitmap_struct_size_ok(source->StructSize) || !bitmap_struct_size_ok(destination->StructSize))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    // Rows of one bitmap fit the other only when both have the same geometry.
    if (!same_geometry(destination, source)) return KERNEL_ERROR_INVALID_PARAMETER;
    int sourceTaken = 0, destinationTaken = 0;
    int result = access_bitmap_checked(source, &sourceTaken);
    if (result == KERNEL_SUCCESS) result = access_bitmap_checked(destination, &destinationTaken);
    if (result == KERNEL_SUCCESS) result = copy_rows(destination, source);
    result = release_bitmap_checked(destination, destinationTaken, result);
    return release_bitmap_checked(source, sourceTaken, result);
}

int V_CopyBitmap(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize) {
    if (!source || !(source->Flags & BITMAP_ALLOCATED)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (source == destination) return KERNEL_SUCCESS;
    if (!bitmap_struct_size_ok(source->StructSize) || !bitmap_struct_size_ok(structSize))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!destination) return KERNEL_ERROR_INVALID_PARAMETER;
    // The size is stored before the handle copy, so the destination carries the layout the caller
    // asked for, already checked above, when V_CopyBitmapHandle receives it.
    destination->StructSize = structSize;
    int result = V_CopyBitmapHandle(destination, source, structSize, source->Width, source->Height,
                                    source->BitsPerPixel, WHOLE_COPY);
    if (result != KERNEL_SUCCESS) return result;
    result = V_CopyBitmapData(destination, source);
    // The discard gets the same flags as the handle copy, so the two agree on which parts the
    // destination was given.
    if (result != KERNEL_SUCCESS) discard_bitmap_copy(destination, WHOLE_COPY);
    return result;
}

int V_CopyBitmapToMemoryKind(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize, uint32_t request) {
    if (!destination || !source || !(source->Flags & BITMAP_ALLOCATED)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (source == destination) return KERNEL_SUCCESS;
    if (!bitmap_struct_size_ok(source->StructSize) || !bitmap_struct_size_ok(structSize))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    destination->StructSize = structSize;
    // The handle copy already gives a grey copy of the same depth its own bit
    // windows and look-up tables.
    int result = V_CopyBitmapHandle(destination, source, structSize, source->Width, source->Height,
                                    source->BitsPerPixel, DESCRIBED_COPY);
    if (result != KERNEL_SUCCESS) return result;
    // The request goes by address, so the clone must come before the allocation: V_AllocateBitmap
    // uses whatever value the clone leaves in it. Failures from here on meet at the single discard
    // below.
    result = clone_bitmap_callbacks(destination, source, 1, &request);
    if (result == KERNEL_SUCCESS) {
        notify_bitmap_callbacks(source, 1);
        result = V_AllocateBitmap(destination, request);
    }
    if (result == KERNEL_SUCCESS) result = V_CopyBitmapData(destination, source);
    if (result != KERNEL_SUCCESS) discard_bitmap_copy(destination, DESCRIBED_COPY);
    return result;
}

int V_CopyBitmapRect(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize, int32_t left, int32_t top,
                     int32_t width, int32_t height, uint32_t request) {
    if (!source || !(source->Flags & BITMAP_ALLOCATED)) return KERNEL_ERROR_INVALID_PARAMETER;
    const bool inPlace = !destination || destination == source;
    BitmapHandle work;
    // In place, the new bitmap is built in a zeroed local record while the source stays intact for
    // reading. copy_bitmap_rect hands that record to the source once the copy has succeeded, so
    // the local one is never freed here.
    if (inPlace) {
        memset(&work, 0, sizeof work);
        destination = &work;
    }
    if (!bitmap_struct_size_ok(source->StructSize) || !bitmap_struct_size_ok(structSize))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    destination->StructSize = structSize;
    int result = V_CopyBitmapHandle(destination, source, structSize, width, height, source->BitsPerPixel,
                                    DESCRIBED_COPY);
    if (result != KERNEL_SUCCESS) return result;
    result = clone_bitmap_callbacks(destination, source, inPlace ? 0 : 1, &request);
    // Only a copy into a separate bitmap notifies at this point. An in-place copy notifies from
    // take_over, with 0, after its rows have been copied.
    if (result == KERNEL_SUCCESS && !inPlace) notify_bitmap_callbacks(source, 1);
    if (result == KERNEL_SUCCESS) result = V_AllocateBitmap(destination, request);
    // Up to this point the function must discard the destination itself. After it,
    // copy_bitmap_rect frees the destination on failure, so a second discard around that call
    // would be wrong.
    if (result != KERNEL_SUCCESS) {
        discard_bitmap_copy(destination, DESCRIBED_COPY);
        return result;
    }
    return copy_bitmap_rect(destination, source, left, top, width, height, inPlace);
}

int V_TrimBitmap(BitmapHandle* bitmap, uint32_t structSize, int32_t left, int32_t top, int32_t width, int32_t height) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize) || !bitmap_struct_size_ok(structSize))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    BitmapHandle work;
    memset(&work, 0, sizeof work);
    // One handle copy supplies the data and callbacks here, so the separate clone and allocation
    // steps of V_CopyBitmapRect are not needed. The rectangle's size is given already, since the
    // rows are filled in by the next call.
    int result = V_CopyBitmapHandle(&work, bitmap, structSize, width, height, bitmap->BitsPerPixel, TRIM_COPY);
    if (result != KERNEL_SUCCESS) return result;
    return copy_bitmap_rect(&work, bitmap, left, top, width, height, 1);
}

int V_TrimBitmapClipped(BitmapHandle* bitmap, int32_t left, int32_t top, int32_t width, int32_t height) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    const int64_t x0 = left > 0 ? left : 0, y0 = top > 0 ? top : 0;
    // The sums are made in 64 bits because left + width can exceed 32. For a bitmap 100 wide, left
    // 90 and width 50 give right 140, cut to 100, so w is 10; left -10 and width 50 give x0 0,
    // right 40 and w 40.
    const int64_t right = (int64_t)left + width, bottom = (int64_t)top + height;
    const int64_t w = (right < bitmap->Width ? right : bitmap->Width) - x0;
    const int64_t h = (bottom < bitmap->Height ? bottom : bitmap->Height) - y0;
    if (w < 0 || h < 0) return -11;
    return V_TrimBitmap(bitmap, bitmap->StructSize, (int32_t)x0, (int32_t)y0, (int32_t)w, (int32_t)h);
}

int copy_bitmap_rect(BitmapHandle* destination, BitmapHandle* source, int32_t left, int32_t top, int32_t width,
                     int32_t height, int inPlace) {
    if (!destination || !source || destination == source) return KERNEL_ERROR_INVALID_PARAMETER;
    // A region of the destination's own is freed before it is replaced, but one shared with the
    // source is only forgotten, as the source still needs it for the copy that follows.
    if (destination->pRegion && destination->pRegion != source->pRegion) free_region_record(destination->pRegion);
    destination->pRegion = nullptr;
    // The region moves by -left, -top, which must stay within 32 bits.
    int result = left == INT32_MIN || top == INT32_MIN ? KERNEL_ERROR_INVALID_PARAMETER
                                                        : copy_bitmap_region(destination, source, -left, -top);
    if (result == KERNEL_SUCCESS) {
        // Clipping the source side also moves the target. With left -4, width 20 and a source 10
        // wide, x0 is 0, w is 10 and the destination column is x0 - left = 4. Columns 4 to 13
        // receive pixels, and 0 to 3 and 14 to 19 keep what the allocation holds.
        const int64_t x0 = left > 0 ? left : 0, y0 = top > 0 ? top : 0;
        const int64_t right = (int64_t)left + width, bottom = (int64_t)top + height;
        const int64_t w = (right < source->Width ? right : source->Width) - x0;
        const int64_t h = (bottom < source->Height ? bottom : source->Height) - y0;
        // Nothing to copy leaves the destination as allocated.
        if (w >= 1 && h >= 1) result = copy_rect_rows(destination, source, x0, y0, w, h, x0 - left, y0 - top, height);
    }
    if (result != KERNEL_SUCCESS) {
        destination->pRegion = nullptr;
        free_destination(destination, source);
        return result;
    }
    // This is the last step, as nothing after it can fail. From here the source owns the data and
    // the destination record must not be used or freed.
    if (inPlace) take_over(source, destination);
    return KERNEL_SUCCESS;
}

void shift_row_bits(uint8_t* row, uint32_t n, int32_t s) {
    if (n == 0 || s == 0) return;
    if (s > 0) {
        // Going upward reads each following byte before it is changed. With s = 3, the bytes 0x1F
        // 0x80 become 0xFC 0x00; the last byte has no successor and is filled with 0 bits.
        for (uint32_t i = 0; i + 1 < n; ++i) row[i] = (uint8_t)((row[i] << s) | (row[i + 1] >> (8 - s)));
        row[n - 1] = (uint8_t)(row[n - 1] << s);
        return;
    }
    const int32_t r = -s;
    // Going downward keeps row[i - 1] unchanged until it has been used. With n = 1 and s = -3, the
    // bytes 0xFF 0x00 become 0x1F 0xE0. Byte n is read as well as written, so the caller must have
    // set it.
    for (uint32_t i = n; i >= 1; --i) row[i] = (uint8_t)((row[i - 1] << (8 - r)) | (row[i] >> r));
    row[0] = (uint8_t)(row[0] >> r);
}

void shift_row_nibbles12(uint8_t* row, uint32_t count, int32_t direction) {
    const uint64_t nibbles = 3ull * count;
    if (nibbles == 0 || direction == 0) return;
    const uint32_t whole = (uint32_t)(nibbles / 2);
    if (direction > 0) {
        // Nibble j takes nibble j + 1, least significant first.
        for (uint32_t k = 0; k < whole; ++k) row[k] = (uint8_t)((row[k] >> 4) | (row[k + 1] << 4));
        // An odd nibble count leaves one last nibble, which moves to the low half of the byte. For
        // one sample, 0xA0 0xCB becomes 0xBA 0xCC: the sample is now nibbles A, B, C from the low
        // end, and the final high C is the old value left in place.
        if (nibbles & 1) row[whole] = (uint8_t)((row[whole] & 0xF0) | (row[whole] >> 4));
        return;
    }
    // Nibble j takes nibble j - 1 for j = 1 .. 3 count; nibble 0 becomes 0.
    for (uint32_t k = whole; k >= 1; --k) {
        // The high half takes the byte's own low nibble as long as that position is within the
        // moved range. For an even count the last byte receives only a low nibble: with count 2, k
        // = 3 gives 7 > 6, so its high nibble stays.
        const uint32_t high = 2ull * k + 1 <= nibbles ? (row[k] & 0x0F) : (row[k] >> 4);
        row[k] = (uint8_t)((row[k - 1] >> 4) | (high << 4));
    }
    // Going downward, byte 0 is left for last because byte 1 needs its old high nibble. For one
    // sample, 0x21 0x03 becomes 0x10 0x32.
    row[0] = (uint8_t)(row[0] << 4);
}

int copy_bitmap_handle_record(BitmapHandle* destination, const BitmapHandle* source, uint32_t structSize) {
    if (!source) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(source->StructSize) || !bitmap_struct_size_ok(structSize))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    // A null destination still has the source and both sizes checked first, so the call can serve
    // as a test of the arguments alone.
    if (!destination) return KERNEL_SUCCESS;
    const uint32_t count = source->StructSize < structSize ? source->StructSize : structSize;
    const uint32_t sourceSize = source->StructSize;
    // The size fields are read before anything is written, because the destination may be the
    // source itself and its StructSize is replaced below.
    const uint64_t dataSize = get_bitmap_data_size(source);
    if (destination != source) {
        // This copies the pointers and not what they point to, so afterwards both records name the
        // same data, palette and region.
        memcpy(destination, source, count);
        destination->nLockCount = source->nLockCount;
        destination->pCallbacks = source->pCallbacks;
    }
    // The smaller size is stored, not the requested one, so the record never claims fields that
    // were not copied. A 176-byte source copied with a size of 216 stays a 176-byte record.
    destination->StructSize = count;
    // A size the older layout cannot hold reads 0xFFFF0000 there.
    if (count < sourceSize) set_bitmap_data_size(destination, dataSize);
    return KERNEL_SUCCESS;
}
