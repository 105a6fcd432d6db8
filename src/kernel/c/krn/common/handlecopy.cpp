// Handle copies, storage conversion, data sizes, unsigned data and the alpha test.
#include "src/kernel/c/krn/common/handlecopy.h"
#include <string.h>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/progress.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Flags that a copy takes over from its source in every case. The paint table flag is left out
// because it goes with the tables, and the non-linear table flag because it is taken only for gray
// order.
const uint32_t TAKEN_FLAGS = BITMAP_NO_CLIP | BITMAP_PREMULTIPLY_ALPHA | BITMAP_COMPRESSED | BITMAP_SUPER_COMPRESSED |
                             BITMAP_DISK_MEMORY | BITMAP_SIGNED;
const uint32_t PAINT_LUT_BYTES = 256;
const uint32_t PAINT_LUT16_BYTES = 0x20000;
// The super-compressed store: u32 segment count, then 16-byte segment records
// from byte 48 whose third u32 is the segment's length.
const uint32_t SEGMENT_RECORDS_AT = 48;
const uint32_t SEGMENT_RECORD_BYTES = 16;

// The memory request that puts a copy in the source's kind.
uint32_t request_like(const BitmapHandle* source, uint32_t copyFlags) {
    // The first match decides, and the caller's wish comes before the source's kind: a compressed
    // source copied with COPY_IN_MEMORY asks for 0x101, not 0x201.
    if (copyFlags & COPY_IN_MEMORY) return 0x101;
    if (source->Flags & BITMAP_COMPRESSED) return 0x201;
    if (source->Flags & BITMAP_SUPER_COMPRESSED) return 0x400;
    if (source->Flags & BITMAP_DISK_MEMORY) return 0x80;
    return 1;
}

// Copied byte by byte into place because the store is plain bytes and need not be aligned for a
// 32-bit read.
uint32_t read32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Negative samples of one row of the depth become 0.
void clamp_row(const BitmapHandle* bitmap, uint8_t* row) {
    switch (bitmap->BitsPerPixel) {
    case 12: clamp_negative_12bit(row, (uint32_t)bitmap->Width); break;
    case 16: clamp_negative_i16((int16_t*)row, (uint32_t)bitmap->Width); break;
    // From here on the count comes from the whole line, padding included: a line of 32 bytes is 32
    // samples at 24 bits, and 16 samples at 48 bits.
    case 24: case 32: clamp_negative_i8((int8_t*)row, bitmap->BytesPerLine); break;
    case 48: case 64: clamp_negative_i16((int16_t*)row, bitmap->BytesPerLine / 2); break;
    default: break;
    }
}

// Works in place, one row at a time, with a buffer of at least BytesPerLine bytes. A failure part
// way leaves earlier rows already clamped; running again is harmless, since clamped samples do not
// change.
int unsigned_rows(BitmapHandle* bitmap, uint8_t* buffer) {
    ProgressSteps progress = status_progress((uint32_t)bitmap->Height);
    int result = progress.Start();
    if (result != KERNEL_SUCCESS) return result;
    if (bitmap->BitsPerPixel <= 8) {
        // No rows: the palette's channels, as signed bytes.
        if (bitmap->pPalette && bitmap->nColors) {
            RGBQUAD entries[PALETTE_BLOCK_ENTRIES];
            const uint32_t wanted = bitmap->nColors < PALETTE_BLOCK_ENTRIES ? bitmap->nColors : PALETTE_BLOCK_ENTRIES;
            const uint32_t n = copy_bitmap_palette_entries(bitmap, 0, (int32_t)wanted, entries);
            clamp_negative_rgbquad(entries, n);
            result = set_bitmap_palette(bitmap, entries, n);
            if (result != KERNEL_SUCCESS) return result;
        }
        return progress.Report(100);
    }
    const uint32_t rowBytes = bitmap->BytesPerLine;
    for (int32_t y = 0; y < bitmap->Height; ++y) {
        int moved = V_GetBitmapRow(bitmap, buffer, y, rowBytes);
        // A negative count is an error code and is passed on. A short one is no code, so it
        // becomes one: 120 of 300 bytes gives KERNEL_ERROR_FILE_READ.
        if (moved != (int)rowBytes) return moved < 0 ? moved : KERNEL_ERROR_FILE_READ;
        clamp_row(bitmap, buffer);
        moved = V_PutBitmapRow(bitmap, buffer, y, rowBytes);
        if (moved != (int)rowBytes) return moved < 0 ? moved : KERNEL_ERROR_NO_MEMORY;
        result = progress.Step();
        if (result != KERNEL_SUCCESS) return result;
    }
    return KERNEL_SUCCESS;
}

}  // namespace

// Fills tables that the destination already has and allocates none. The flag and the three values
// are taken only along with a table; otherwise the destination keeps its own.
void copy_paint_tables(BitmapHandle* destination, const BitmapHandle* source) {
    auto copy_values = [&]() {
        destination->Flags = (destination->Flags & ~BITMAP_USE_PAINT_LUT) | (source->Flags & BITMAP_USE_PAINT_LUT);
        destination->PaintGamma = source->PaintGamma;
        destination->PaintContrast = source->PaintContrast;
        destination->PaintIntensity = source->PaintIntensity;
    };
    if (destination->pPaintLUT && source->pPaintLUT) {
        memcpy(destination->pPaintLUT, source->pPaintLUT, PAINT_LUT_BYTES);
        copy_values();
    }
    // The field check comes before the pointers are read, because a handle of the older layout
    // does not have these fields.
    if (bitmap_has_lut16_fields(destination) && bitmap_has_lut16_fields(source) && destination->pPaintLUT16 &&
        source->pPaintLUT16) {
        memcpy(destination->pPaintLUT16, source->pPaintLUT16, PAINT_LUT16_BYTES);
        copy_values();
    }
}

// Undoes a partly made copy. Whatever was not copied under copyFlags is still the source's, so
// those pointers are cleared before V_FreeBitmap could free them. The locks are released first,
// then the data goes.
void discard_bitmap_copy(BitmapHandle* copy, uint32_t copyFlags) {
    if (!copy) return;
    if (!(copyFlags & COPY_PALETTE)) {
        copy->pPalette = nullptr;
        copy->pLUT = nullptr;
        if (bitmap_has_lut16_fields(copy)) copy->pLUT16 = nullptr;
    }
    if (!(copyFlags & COPY_REGION)) copy->pRegion = nullptr;
    while (copy->nLockCount > 0 && bitmap_struct_size_ok(copy->StructSize)) release_bitmap_checked(copy, 1, 1);
    V_FreeBitmap(copy);
    // Tables of a handle without data are not V_FreeBitmap's.
    free_bitmap_luts(copy);
    free_attached_data(copy);
}

// Lets the source's Clone callback fill a callback record for the destination, which is described
// to it in info. The callback may also change the memory request, so this must run before the
// destination is allocated.
int clone_bitmap_callbacks(BitmapHandle* destination, const BitmapHandle* source, int flag, uint32_t* request) {
    if (!destination || !source) return KERNEL_ERROR_INVALID_PARAMETER;
    const BitmapCallbacks* callbacks = source->pCallbacks;
    if (!callbacks || !callbacks->Clone) return KERNEL_SUCCESS;
    BitmapAllocInfo info = {};
    info.StructSize = BITMAP_ALLOC_INFO_SIZE;
    info.Request = request ? *request : 0;
    info.Width = destination->Width;
    info.Height = destination->Height;
    info.BitsPerPixel = destination->BitsPerPixel;
    info.BytesPerLine = destination->BytesPerLine;
    info.Order = destination->Order;
    info.ViewPerspective = destination->ViewPerspective;
    info.DataSize = get_bitmap_data_size(destination);
    info.pPalette = destination->pPalette;
    BitmapCallbacks record = {};
    record.StructSize = BITMAP_CALLBACKS_SIZE;
    int result = callbacks->Clone(source, flag, &info, &record, callbacks->UserData);
    // The callback declined: this counts as success, but the request stays as it was and the
    // destination gets no callbacks.
    if (result == KERNEL_SUCCESS_QUIT) return KERNEL_SUCCESS;
    if (result != KERNEL_SUCCESS) return result;
    if (request) *request = info.Request;
    return V_SetBitmapCallbacks(destination, &record);
}

// Copies the description of a bitmap, not its pixels; V_CopyBitmapData does that. Without
// COPY_PALETTE or COPY_REGION the destination only borrows the source's palette, tables or region,
// so it must be freed without freeing those, as convert_bitmap_storage does.
int V_CopyBitmapHandle(BitmapHandle* destination, const BitmapHandle* source, uint32_t structSize, int32_t width,
                       int32_t height, int32_t bitsPerPixel, uint32_t copyFlags) {
    if (!source || !(source->Flags & BITMAP_ALLOCATED)) return -2;
    if (!bitmap_struct_size_ok(source->StructSize) || !bitmap_struct_size_ok(structSize))
        return KERNEL_ERROR_STRUCTURE_SIZE;
    // Initialising the source as its own copy would lose everything it owns.
    if (!destination || destination == source) return KERNEL_ERROR_INVALID_PARAMETER;
    destination->StructSize = structSize;
    int result = V_InitBitmap(destination, structSize, width, height, bitsPerPixel);
    if (result != KERNEL_SUCCESS) return result;

    destination->Flags |= source->Flags & TAKEN_FLAGS;
    destination->ViewPerspective = source->ViewPerspective;
    destination->XResolution = source->XResolution;
    destination->YResolution = source->YResolution;
    // Gray has no place at 24 bits when the depth changes: a 16-bit gray source copied to 24 bits
    // becomes ORDER_BGR. At an equal depth the gray order is put back further down, together with
    // its lookup tables.
    destination->Order = source->Order == ORDER_GRAY && bitsPerPixel == 24 ? ORDER_BGR : source->Order;
    if (destination->Order == ORDER_GRAY) destination->Flags |= source->Flags & BITMAP_NON_LINEAR_LUT;
    destination->Reserved41 = source->Reserved41;

    if (copyFlags & COPY_ALLOCATE) {
        uint32_t request = request_like(source, copyFlags);
        if (copyFlags & (COPY_CALLBACKS_AND_LOCKS | COPY_CALLBACKS_NOTIFY)) {
            result = clone_bitmap_callbacks(destination, source, (copyFlags & COPY_CALLBACKS_AND_LOCKS) ? 0 : 1,
                                            &request);
            if (result != KERNEL_SUCCESS) return result;
            if (copyFlags & COPY_CALLBACKS_NOTIFY) notify_bitmap_callbacks(const_cast<BitmapHandle*>(source), 1);
        }
        result = V_AllocateBitmap(destination, request);
        if (result != KERNEL_SUCCESS) {
            discard_bitmap_copy(destination, copyFlags);
            return result;
        }
        if (copyFlags & COPY_CALLBACKS_AND_LOCKS) copy_bitmap_lock_count(destination, source);
    }

    if (copyFlags & COPY_PALETTE) {
        result = copy_bitmap_palette(destination, source);
        if (result != KERNEL_SUCCESS) {
            discard_bitmap_copy(destination, copyFlags);
            return result;
        }
    } else {
        destination->pPalette = source->pPalette;
    }
    destination->nColors = source->nColors;

    if (copyFlags & COPY_REGION) {
        result = copy_bitmap_region(destination, source, 0, 0);
        if (result != KERNEL_SUCCESS) {
            // With COPY_REGION set, discard_bitmap_copy leaves pRegion alone, so it is cleared
            // here to keep the failed region from being freed.
            destination->pRegion = nullptr;
            discard_bitmap_copy(destination, copyFlags);
            return result;
        }
    } else {
        destination->pRegion = source->pRegion;
    }

    // The tables fit one depth only. A 16-bit gray source copied to 8 bits keeps the gray order
    // but gets no tables.
    if (source->Order == ORDER_GRAY && bitsPerPixel == source->BitsPerPixel) {
        destination->Order = ORDER_GRAY;
        result = copy_bitmap_lut_fields(destination, source, (copyFlags & COPY_PALETTE) ? 1 : 0);
        if (result != KERNEL_SUCCESS) {
            discard_bitmap_copy(destination, copyFlags);
            return result;
        }
    }
    copy_paint_tables(destination, source);
    copy_bitmap_attached_data(destination, source);
    return KERNEL_SUCCESS;
}

// Makes a copy in another storage kind by changing the source's flags for a moment:
// V_CopyBitmapHandle derives both the memory request and the copy's flags from them. With
// compressed set, the request is 0x201. Nobody else may use the source meanwhile.
int convert_bitmap_storage(BitmapHandle* destination, BitmapHandle* source, uint32_t structSize, int compressed,
                           int superCompressed) {
    if (!source) return -2;
    const uint32_t kinds = BITMAP_COMPRESSED | BITMAP_SUPER_COMPRESSED;
    const uint32_t saved = source->Flags & kinds;
    source->Flags = (source->Flags & ~kinds) | (compressed ? (uint32_t)BITMAP_COMPRESSED : 0u) |
                    (superCompressed ? (uint32_t)BITMAP_SUPER_COMPRESSED : 0u);
    int result = destination ? V_CopyBitmapHandle(destination, source, structSize, source->Width, source->Height,
                                                  source->BitsPerPixel, COPY_ALLOCATE | COPY_CALLBACKS_AND_LOCKS)
                             : -2;
    // Put back before the result is looked at, so that it happens on failure too, and before
    // V_CopyBitmapData, which has to see the kind in which the data is really stored.
    source->Flags = (source->Flags & ~kinds) | saved;
    if (result != KERNEL_SUCCESS) return result;
    result = V_CopyBitmapData(destination, source);
    if (result == KERNEL_SUCCESS) return KERNEL_SUCCESS;
    // Palette, tables and region belong to the source.
    free_bitmap_selectively(destination, COPY_ALLOCATE | COPY_CALLBACKS_AND_LOCKS);
    free_attached_data(destination);
    return result;
}

// Mode 0 is uncompressed, 1 compressed, 2 super-compressed. The new storage is built completely in
// a separate record, so a failure leaves the bitmap's data as it was.
int V_ChangeBitmapCompression(BitmapHandle* bitmap, int mode) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return -2;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (mode < 0 || mode > 2) return KERNEL_ERROR_INVALID_PARAMETER;
    const bool compressed = (bitmap->Flags & BITMAP_COMPRESSED) != 0;
    const bool superCompressed = (bitmap->Flags & BITMAP_SUPER_COMPRESSED) != 0;
    if ((mode == 1 && compressed) || (mode == 2 && superCompressed) || (mode == 0 && !compressed && !superCompressed))
        return KERNEL_SUCCESS;
    BitmapHandle work;
    memset(&work, 0, sizeof work);
    int result = convert_bitmap_storage(&work, bitmap, bitmap->StructSize, mode == 1, mode == 2);
    if (result != KERNEL_SUCCESS) return result;
    // The work record carries its own copy of the attached block.
    free_attached_data(bitmap);
    // Only the data, callbacks and locks go. Palette, tables and region stay, because the work
    // record holds the same pointers and brings them back. Afterwards the bitmap owns everything
    // in the work record, which is therefore not freed.
    free_bitmap_selectively(bitmap, COPY_ALLOCATE | COPY_CALLBACKS_AND_LOCKS);
    // All 216 bytes: an older handle's lock count and callback link live past its StructSize.
    memcpy(bitmap, &work, sizeof work);
    if (bitmap->Flags & BITMAP_COMPRESSED) compact_compressed_bitmap(bitmap);
    return KERNEL_SUCCESS;
}

// Super-compressed counts as packed, so toggling such a bitmap twice leaves it compressed, not
// super-compressed.
int toggle_bitmap_compression(BitmapHandle* bitmap) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED) || bitmap->BitsPerPixel != 1) return -2;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    const bool packed = (bitmap->Flags & (BITMAP_COMPRESSED | BITMAP_SUPER_COMPRESSED)) != 0;
    return V_ChangeBitmapCompression(bitmap, packed ? 0 : 1);
}

int recalc_compressed_data_size(BitmapHandle* bitmap) {
    if (!bitmap || !bitmap->pData) return -2;
    // The stored runs of every row, from the last block and row to the first.
    uint64_t size = 0;
    // The test comes before the decrement, so the unsigned counter runs from Height - 1 to 0 and
    // stops there. A height of 0 or less gives size 0.
    for (uint32_t row = bitmap->Height > 0 ? (uint32_t)bitmap->Height : 0; row-- > 0;) {
        const CompressedRowBlock* block = row_block_of(bitmap, row);
        if (!block) return -2;
        // The mask picks the row's place in its block and needs ROW_BLOCK_ROWS to be a power of
        // two: with blocks of 16, row 35 would be entry 3.
        size += block->Rows[row & (ROW_BLOCK_ROWS - 1)].RunCount;
    }
    // The older layout holds 0xFFFF0000 for a size it cannot keep.
    set_bitmap_data_size(bitmap, size);
    return KERNEL_SUCCESS;
}

int recalc_super_compressed_data_size(BitmapHandle* bitmap) {
    if (!bitmap || !bitmap->pData) return -2;
    const uint8_t* store = bitmap->pData;
    const uint32_t count = read32(store);
    uint64_t size = 0;
    // The length is at byte 8 of a record: for segment 2 that is 48 + 2 * 16 + 8 = 88.
    for (uint32_t i = 0; i < count; ++i)
        size += read32(store + SEGMENT_RECORDS_AT + (size_t)i * SEGMENT_RECORD_BYTES + 8);
    // The older layout holds 0xFFFF0000 for a size it cannot keep.
    set_bitmap_data_size(bitmap, size);
    return KERNEL_SUCCESS;
}

int recalc_bitmap_data_size(BitmapHandle* bitmap) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return -2;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (bitmap->Flags & BITMAP_COMPRESSED) return recalc_compressed_data_size(bitmap);
    if (bitmap->Flags & BITMAP_SUPER_COMPRESSED) return recalc_super_compressed_data_size(bitmap);
    // Widened before multiplying: 60000 bytes by 100000 rows is 6000000000, too much for 32 bits.
    set_bitmap_data_size(bitmap, (uint64_t)bitmap->BytesPerLine * (uint32_t)bitmap->Height);
    return KERNEL_SUCCESS;
}

int make_bitmap_unsigned(BitmapHandle* bitmap) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return -2;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // At least one byte is asked for, so that null can only mean a lack of memory.
    uint8_t* buffer = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1,
                                                 bitmap->BytesPerLine ? bitmap->BytesPerLine : 1, "handlecopy.cpp");
    if (!buffer) return KERNEL_ERROR_NO_MEMORY;
    // Nothing to clamp: data not marked signed, or 16-bit colour, whose pixels pack several
    // channels into one word. Progress is still reported as complete, and the flags stay as they
    // are.
    if (!(bitmap->Flags & BITMAP_SIGNED) || (bitmap->BitsPerPixel == 16 && bitmap->Order != ORDER_GRAY)) {
        ProgressSteps progress = status_progress(0);
        if (progress.Start() == KERNEL_SUCCESS) progress.Report(100);
        heap_free(buffer);
        return KERNEL_SUCCESS;
    }
    int taken = 0;
    int result = access_bitmap_checked(bitmap, &taken);
    if (result == KERNEL_SUCCESS) result = unsigned_rows(bitmap, buffer);
    // Marked unsigned only once every sample is.
    if (result == KERNEL_SUCCESS) {
        bitmap->Flags &= ~BITMAP_SIGNED;
        // The range follows the samples: -1024 to 3071 becomes 0 to 3071.
        if (bitmap->MaxVal < 0) bitmap->MaxVal = 0;
        if (bitmap->MinVal < 0) bitmap->MinVal = 0;
    }
    // Called after a failure as well; taken tells it whether access was gained here, and the
    // result goes through it.
    result = release_bitmap_checked(bitmap, taken, result);
    heap_free(buffer);
    return result;
}

// Alpha counts as used when it varies, or when it is the same everywhere but neither 0 nor 255.
// All 0 or all 255 gives 0, and so does a bitmap that cannot be read.
int bitmap_uses_alpha(BitmapHandle* bitmap) {
    if (!bitmap || !bitmap_struct_size_ok(bitmap->StructSize) || !(bitmap->Flags & BITMAP_ALLOCATED) ||
        bitmap->BitsPerPixel != 32 || bitmap->Height < 1 || bitmap->Width < 1)
        return 0;
    int taken = 0;
    if (access_bitmap_checked(bitmap, &taken) != KERNEL_SUCCESS) return 0;
    int answer = 0;
    uint8_t first[4];
    if (V_GetBitmapRow(bitmap, first, 0, 4) == 4) {
        const uint8_t alpha = first[3];
        answer = alpha != 0 && alpha != 255;
        // The row buffer is needed only while the first pixel has not settled the answer. If it
        // cannot be had, the loop does not run and the answer stays 0.
        uint8_t* row = answer ? nullptr
                              : (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, bitmap->BytesPerLine,
                                                           "handlecopy.cpp");
        for (int32_t y = 0; row && !answer && y < bitmap->Height; ++y) {
            if (V_GetBitmapRow(bitmap, row, y, bitmap->BytesPerLine) != (int)bitmap->BytesPerLine) break;
            for (int32_t x = 0; x < bitmap->Width; ++x)
                if (row[4 * x + 3] != alpha) {
                    answer = 1;
                    break;
                }
        }
        if (row) heap_free(row);
    }
    release_bitmap_checked(bitmap, taken, KERNEL_SUCCESS);
    return answer;
}
