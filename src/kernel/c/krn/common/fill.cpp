// Fill and clear inside a bitmap's region, and the alpha row operations.
#include "src/kernel/c/krn/common/fill.h"
#include <string.h>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/colorvalue.h"
#include "src/kernel/c/krn/common/progress.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/stores.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

enum RegionWrite { WRITE_COLOR, WRITE_ZERO, WRITE_OPAQUE_ALPHA };

// Writes the region's ranges of every row within its bounds: a row of one
// colour, of zeros, or each row's own pixels with opaque alpha.
int write_region_rows(BitmapHandle* bitmap, RegionWrite what, uint32_t color) {
    RECT bounds;
    int result = get_region_bounds_in_bitmap(bitmap, nullptr, &bounds);
    if (result != KERNEL_SUCCESS) return result;
    uint32_t n = 0;
    result = V_GetBitmapRegionRowSize(bitmap, &n);
    if (result != KERNEL_SUCCESS) return result;
    // With no ranges a colour fill has nothing to write, so it succeeds without allocating buffers
    // or accessing the bitmap.
    if (what == WRITE_COLOR && n == 0) return KERNEL_SUCCESS;
    const uint32_t rowBytes = bitmap->BytesPerLine;
    // Both sizes have a minimum, so neither allocation asks for zero bytes. The second buffer
    // holds the row's range values, 4 bytes each.
    uint8_t* row = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, rowBytes ? rowBytes : 1, "fill.cpp");
    int32_t* xs = (int32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, n > 2 ? n : 2, 4, "fill.cpp");
    if (!row || !xs) {
        if (row) heap_free(row);
        if (xs) heap_free(xs);
        return KERNEL_ERROR_NO_MEMORY;
    }
    // From here on failures are carried in result instead of returning, so the release and both
    // frees at the end run on every path.
    int taken = 0;
    result = access_bitmap_checked(bitmap, &taken);
    if (result == KERNEL_SUCCESS) {
        // Colour and zero rows are prepared once and reused for each line. The alpha mode fills
        // the buffer inside the loop instead.
        if (what == WRITE_COLOR) result = fill_row_with_color(bitmap, color, row, bitmap->Width, 255);
        else if (what == WRITE_ZERO) memset(row, 0, rowBytes);
    }
    const int32_t rows = bounds.bottom > bounds.top ? bounds.bottom - bounds.top : 0;
    // Disk bitmaps and the alpha pass report after every row, the others once at the end.
    const bool perRow = what == WRITE_OPAQUE_ALPHA || (bitmap->Flags & BITMAP_DISK_MEMORY);
    ProgressSteps progress = status_progress((uint32_t)rows);
    if (result == KERNEL_SUCCESS) result = progress.Start();
    for (int32_t y = bounds.top; result == KERNEL_SUCCESS && y < bounds.bottom; ++y) {
        // The count goes in as the buffer's capacity and comes back as the number used, so it is
        // reset for each row.
        uint32_t count = n;
        result = V_GetBitmapRegionRow(bitmap, y, xs, &count);
        if (result != KERNEL_SUCCESS) break;
        if (what == WRITE_OPAQUE_ALPHA && count) {
            int moved = V_GetBitmapRow(bitmap, row, y, rowBytes);
            // A short read counts as a failure, because the rest of the buffer would still hold
            // old pixels. A negative result is passed on as it is.
            if (moved != (int)rowBytes) {
                result = moved < 0 ? moved : KERNEL_ERROR_FILE_READ;
                break;
            }
            // Alpha is set across the whole buffered row, but only the region's ranges are stored
            // back, so pixels outside the region keep theirs.
            set_row_alpha_opaque(bitmap->BitsPerPixel, row, rowBytes);
        }
        // A store that fails ends the operation with its failure.
        int stored = V_PutBitmapRowSegments(bitmap, row, y, 0, (const uint32_t*)xs, count);
        if (stored < 1) {
            result = stored;
            break;
        }
        if (perRow) result = progress.Step();
    }
    if (result == KERNEL_SUCCESS && !perRow) result = progress.Report(100);
    result = release_bitmap_checked(bitmap, taken, result);
    heap_free(xs);
    heap_free(row);
    return result;
}

// The structure size is read only after the null and allocation tests have passed.
int check_bitmap(const BitmapHandle* bitmap) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return KERNEL_SUCCESS;
}

// Low byte first, so 0x34 0x12 reads as 0x1234. Going byte by byte means the pointer needs no
// alignment.
uint16_t read16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
void write16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

}  // namespace

int V_FillBitmap(BitmapHandle* bitmap, uint32_t color) {
    int result = check_bitmap(bitmap);
    return result == KERNEL_SUCCESS ? write_region_rows(bitmap, WRITE_COLOR, color) : result;
}

int V_FillBitmapEx(BitmapHandle* bitmap, uint32_t color) { return V_FillBitmap(bitmap, color); }

int V_ClearBitmap(BitmapHandle* bitmap) {
    int result = check_bitmap(bitmap);
    return result == KERNEL_SUCCESS ? write_region_rows(bitmap, WRITE_ZERO, 0) : result;
}

int set_region_alpha_opaque(BitmapHandle* bitmap) {
    int result = check_bitmap(bitmap);
    if (result != KERNEL_SUCCESS) return result;
    // Only these two depths have an alpha that set_row_alpha_opaque writes. At any other depth it
    // leaves the row unchanged.
    if (bitmap->BitsPerPixel != 32 && bitmap->BitsPerPixel != 64) return -27;
    return write_region_rows(bitmap, WRITE_OPAQUE_ALPHA, 0);
}

// The count is in bytes. Alpha is byte 3 of a 32-bit pixel and bytes 6 and 7 of a 64-bit one. An
// incomplete last pixel is left alone: 10 bytes at 32 bits change two pixels.
void set_row_alpha_opaque(int32_t bitsPerPixel, void* row, uint32_t count) {
    uint8_t* p = (uint8_t*)row;
    if (bitsPerPixel == 32) {
        for (uint32_t i = 0; i + 4 <= count; i += 4) p[i + 3] = 255;
    } else if (bitsPerPixel == 64) {
        for (uint32_t i = 0; i + 8 <= count; i += 8) write16(p + i + 6, 65535);
    }
}

// A non-zero direction multiplies colour by alpha, and zero divides by it. Results are truncated:
// 200 at alpha 128 becomes 25600 / 255 = 100. Alpha 0 clears the colours in both directions, which
// also avoids dividing by zero. Depths other than 32 and 64 are left unchanged.
void premultiply_alpha(int32_t bitsPerPixel, void* row, uint32_t count, int direction) {
    uint8_t* p = (uint8_t*)row;
    if (bitsPerPixel == 32) {
        for (uint32_t i = 0; i + 4 <= count; i += 4) {
            const uint32_t a = p[i + 3];
            // At full alpha both formulas return the channel unchanged, so the pixel is skipped.
            if (a == 255) continue;
            for (int c = 0; c < 3; ++c) {
                uint32_t v = 0;
                if (a && direction) v = p[i + c] * a / 255;
                else if (a) v = p[i + c] * 255 / a;
                // The limit matters when dividing a channel larger than its alpha: 200 at alpha
                // 100 gives 510, which would wrap in a byte.
                p[i + c] = (uint8_t)(v > 255 ? 255 : v);
            }
        }
    } else if (bitsPerPixel == 64) {
        for (uint32_t i = 0; i + 8 <= count; i += 8) {
            const uint32_t a = read16(p + i + 6);
            if (a == 65535) continue;
            for (int c = 0; c < 3; ++c) {
                const uint64_t channel = read16(p + i + 2 * c);
                uint64_t v = 0;
                if (a && direction) v = channel * a / 65535;
                else if (a) v = channel * 65535 / a;
                write16(p + i + 2 * c, (uint32_t)(v > 65535 ? 65535 : v));
            }
        }
    }
}

void premultiply_row_alpha(int32_t bitsPerPixel, void* row, uint32_t count) {
    premultiply_alpha(bitsPerPixel, row, count, 1);
}

// Truncation makes the round trip inexact: 200 at alpha 128 is stored as 100 and comes back as
// 25500 / 128 = 199. Colours cleared by alpha 0 do not return.
void unpremultiply_row_alpha(int32_t bitsPerPixel, void* row, uint32_t count) {
    premultiply_alpha(bitsPerPixel, row, count, 0);
}
