// The bitmap handle: initialisation, the data-size fields, bit windows of grey
// samples and the small look-up-table field operations.
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include <string.h>
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Sets up bitmap handles and manages what a handle says about its row length, data size, grey bit
// window and look-up tables. V_InitBitmap checks the format, works out the row length, stores the
// data size through set_bitmap_data_size and takes defaults from the current thread block, without
// allocating pixels. StructSize must be set before the other functions run, because it decides
// whether the 64-bit size and the 16-bit tables are touched. Tables released here are global
// blocks, and their pointers are cleared after the free so that a repeated call finds null.
void free_global_table(void* table) {
    if (table) global_block_free(table);
}

// The window low..high of a grey handle, with -1 standing for the top bit.
bool window_is_complete(uint32_t length, int32_t low, int32_t high, int32_t bitsPerPixel) {
    // A negative high is resolved first, because the bit count below needs a real position: low 0
    // and high -1 at 12 bits per pixel become 0..11.
    if (high < 0) high = bitsPerPixel - 1;
    int32_t bits = high - low + 1;
    // Keeps the shift below within 0 to 31, since shifting a 32-bit value by 32 or more is
    // undefined. A 12-bit window then needs exactly 4096 entries.
    if (bits < 0 || bits >= 32) return false;
    return length == (1u << bits);
}

}  // namespace

uint64_t bitmap_bytes_per_line64(int32_t width, int32_t bitsPerPixel) {
    // Rounds the row up to whole 32-bit words. Ten pixels of 24 bits are 240 bits; (240 + 31) / 32
    // is 8 words, so 32 bytes. The casts widen before multiplying, so the product cannot wrap at
    // 32 bits.
    return ((uint64_t)(uint32_t)width * (uint32_t)bitsPerPixel + 31) / 32 * 4;
}

int V_InitBitmap(BitmapHandle* bitmap, uint32_t structSize, int32_t width, int32_t height, int32_t bitsPerPixel) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    // The size must be accepted before the memset, which clears exactly that many bytes of the
    // caller's record.
    if (!bitmap_struct_size_ok(structSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    memset(bitmap, 0, structSize);
    bitmap->StructSize = structSize;
    // All three values zero ask for an empty handle: it succeeds with only StructSize set and
    // takes no thread defaults.
    if (width == 0 && height == 0 && bitsPerPixel == 0) return KERNEL_SUCCESS;
    if (width < 0 || height < 0) return -11;
    if (!packed::depth_supported(bitsPerPixel)) return -27;
    // The row's bit count plus the rounding must fit 32 bits, or BytesPerLine
    // would wrap and every row access would run past the data.
    if ((uint64_t)(uint32_t)width * (uint32_t)bitsPerPixel + 31 > 0xFFFFFFFFull) return -11;

    bitmap->Height = height;
    bitmap->BitsPerPixel = bitsPerPixel;
    bitmap->Width = width;
    bitmap->BytesPerLine = (uint32_t)bitmap_bytes_per_line64(width, bitsPerPixel);
    // Works because StructSize is already stored, which selects the limit that applies. On failure
    // the handle is cleared again, StructSize included, so the caller never gets a half-filled
    // record.
    if (set_bitmap_data_size(bitmap, (uint64_t)bitmap->BytesPerLine * (uint32_t)height) != KERNEL_SUCCESS) {
        memset(bitmap, 0, structSize);
        return -3;
    }

    KernelThreadBlock* block = current_thread_block();
    bitmap->DitherMethod = (int32_t)block->ditherMethod;
    bitmap->ViewPerspective = 4;
    if (bitsPerPixel <= 8) {
        // Palette depths get their full entry count, for example 16 at 4 bits, while pPalette
        // stays null from the memset.
        bitmap->nColors = 1u << bitsPerPixel;
        bitmap->Order = ORDER_RGB;
    } else {
        bitmap->Order = bitsPerPixel == 12 ? ORDER_GRAY : ORDER_BGR;
    }
    // A resolution of zero or less in the thread block counts as unset and gives 150.
    bitmap->XResolution = block->xResolution > 0 ? block->xResolution : 150;
    bitmap->YResolution = block->yResolution > 0 ? block->yResolution : 150;

    int32_t high;
    switch (bitsPerPixel) {
    case 16: case 48: case 64: high = 15; break;
    case 24: case 32: high = 7; break;
    default: high = bitsPerPixel - 1; break;
    }
    // Overrides the 7 chosen in the switch: a 32-bit handle starts with -1, which the window
    // functions read as the top bit.
    if (bitsPerPixel == 32) high = -1;
    bitmap->LowBit = bitmap->PaintLowBit = 0;
    bitmap->HighBit = bitmap->PaintHighBit = high;
    bitmap->PaintGamma = 100;
    // Both fields live in the 216 bytes behind every handle, also behind an older
    // one whose StructSize bytes were all that was cleared; what they held is
    // discarded, not freed, as for every other field.
    bitmap->nLockCount = 0;
    bitmap->pCallbacks = nullptr;
    return KERNEL_SUCCESS;
}

int V_InitBitmapEx(BitmapHandle* bitmap, uint32_t structSize, int32_t width, int32_t height, int32_t bitsPerPixel) {
    return V_InitBitmap(bitmap, structSize, width, height, bitsPerPixel);
}

int set_bitmap_data_size(BitmapHandle* bitmap, uint64_t size) {
    // The newer layout keeps the full size in DataSize64 and its low half in DataSize, so
    // 0x100000010 leaves 0x10 there. Read the size through get_bitmap_data_size, not from DataSize
    // alone.
    if (bitmap->StructSize > BITMAP_HANDLE_SIZE64_LIMIT) {
        bitmap->DataSize64 = size;
        bitmap->DataSize = (uint32_t)size;
        return KERNEL_SUCCESS;
    }
    if ((size >> 32) != 0 || (uint32_t)size > BITMAP_OLD_SIZE_LIMIT) {
        // The limit value is stored even on failure, marking a size that did not fit.
        bitmap->DataSize = BITMAP_OLD_SIZE_LIMIT;
        return -3;
    }
    bitmap->DataSize = (uint32_t)size;
    return KERNEL_SUCCESS;
}

uint64_t get_bitmap_data_size(const BitmapHandle* bitmap) {
    if (bitmap->StructSize > BITMAP_HANDLE_SIZE64_LIMIT) return bitmap->DataSize64;
    return bitmap->DataSize;
}

void get_bit_range_mask(int32_t bitsPerSample, int32_t maxCount, int32_t lowBit, int32_t highBit, int32_t* count,
                        uint32_t* mask, int32_t* shift) {
    if (!shift) return;
    int32_t low = lowBit < 0 ? 0 : lowBit;
    int32_t high = highBit < 0 ? bitsPerSample - 1 : highBit;
    int32_t n = high - low + 1;
    // A window wider than maxCount loses its low bits, because the shift is counted from the high
    // end. With low 2, high 11 and maxCount 8, the ten bits become eight, the mask is 0xFF and the
    // shift is 11 - 8 + 1 = 4.
    if (n > maxCount) n = maxCount;
    if (count) *count = n;
    // Counts outside 0 to 31 would make the shift undefined, so they take a mask of all ones.
    if (mask) *mask = (n >= 0 && n < 32) ? ((1u << n) - 1) : 0xFFFFFFFFu;
    *shift = high - n + 1;
}

void reset_bitmap_lut(BitmapHandle* bitmap) {
    if (!bitmap) return;
    // The window goes back to the full depth: 12 bits give 0..11 and a MaxVal of 4095.
    bitmap->HighBit = bitmap->PaintHighBit = bitmap->BitsPerPixel - 1;
    bitmap->LowBit = bitmap->PaintLowBit = 0;
    bitmap->MinVal = 0;
    // 2^bits - 1 as a 32-bit pattern; 32 bits and more give all ones.
    bitmap->MaxVal = bitmap->BitsPerPixel >= 32 ? -1 : (int32_t)((1u << bitmap->BitsPerPixel) - 1);
    free_global_table(bitmap->pLUT);
    bitmap->pLUT = nullptr;
    // In the older layout pLUT16 lies beyond the fields StructSize covers, so its content must not
    // be freed as a pointer.
    if (bitmap_has_lut16_fields(bitmap)) {
        free_global_table(bitmap->pLUT16);
        bitmap->pLUT16 = nullptr;
    }
    bitmap->LUTLength = 0;
}

// Releases the paint tables and the 16-bit table but leaves pLUT in place; free_bitmap_luts is the
// variant that drops pLUT too.
void free_bitmap_lut_buffers(BitmapHandle* bitmap) {
    if (!bitmap) return;
    free_global_table(bitmap->pPaintLUT);
    bitmap->pPaintLUT = nullptr;
    if (bitmap_has_lut16_fields(bitmap)) {
        free_global_table(bitmap->pLUT16);
        bitmap->pLUT16 = nullptr;
        free_global_table(bitmap->pPaintLUT16);
        bitmap->pPaintLUT16 = nullptr;
    }
}

void free_bitmap_luts(BitmapHandle* bitmap) {
    if (!bitmap) return;
    free_global_table(bitmap->pLUT);
    bitmap->pLUT = nullptr;
    free_bitmap_lut_buffers(bitmap);
}

int copy_bitmap_lut_fields(BitmapHandle* destination, const BitmapHandle* source, int deep) {
    if (!destination || !source) return KERNEL_ERROR_INVALID_PARAMETER;
    destination->PaintLowBit = source->PaintLowBit;
    destination->PaintHighBit = source->PaintHighBit;
    destination->LowBit = source->LowBit;
    destination->HighBit = source->HighBit;
    destination->MinVal = source->MinVal;
    destination->MaxVal = source->MaxVal;
    const uint32_t carried = BITMAP_USE_LUT | BITMAP_FLOAT;
    // Only the two carried bits come from the source; the destination keeps its own memory-kind
    // and other flags.
    destination->Flags = (destination->Flags & ~carried) | (source->Flags & carried);

    if (deep) {
        if (source->pLUT && source->LUTLength) {
            // The old table goes first and the pointer and length are reset together, so a failed
            // allocation leaves an empty table rather than a stale length.
            free_global_table(destination->pLUT);
            destination->pLUT = nullptr;
            destination->LUTLength = 0;
            RGBQUAD* table = (RGBQUAD*)global_block_alloc(source->LUTLength, 4, L"bitmaphandle.cpp");
            if (!table) return KERNEL_ERROR_NO_MEMORY;
            memcpy(table, source->pLUT, (size_t)source->LUTLength * 4);
            destination->pLUT = table;
            destination->LUTLength = source->LUTLength;
        } else {
            destination->pLUT = nullptr;
            destination->LUTLength = 0;
        }
    } else {
        // A shallow copy shares the source's table, so only one of the two handles may free it.
        destination->pLUT = source->pLUT;
        destination->LUTLength = source->LUTLength;
    }

    // An older destination has no room for the 16-bit fields and is finished here. An older
    // source, tested below, counts as having no 16-bit table.
    if (!bitmap_has_lut16_fields(destination)) return KERNEL_SUCCESS;

    const uint16_t* sourceTable = nullptr;
    uint32_t sourceLength = 0;
    if (bitmap_has_lut16_fields(source)) {
        sourceTable = source->pLUT16;
        sourceLength = source->LUTLength16;
    }
    if (deep) {
        // The 16-bit table is duplicated only for grey sources. Each entry is four 16-bit values,
        // hence 8 bytes per entry.
        if (source->Order == ORDER_GRAY && sourceTable && sourceLength) {
            free_global_table(destination->pLUT16);
            destination->pLUT16 = nullptr;
            destination->LUTLength16 = 0;
            uint16_t* table = (uint16_t*)global_block_alloc(sourceLength, 8, L"bitmaphandle.cpp");
            if (!table) return KERNEL_ERROR_NO_MEMORY;
            memcpy(table, sourceTable, (size_t)sourceLength * 8);
            destination->pLUT16 = table;
            destination->LUTLength16 = sourceLength;
        } else {
            destination->pLUT16 = nullptr;
            destination->LUTLength16 = 0;
        }
    } else {
        destination->pLUT16 = const_cast<uint16_t*>(sourceTable);
        destination->LUTLength16 = sourceLength;
    }
    return KERNEL_SUCCESS;
}

int is_bitmap_lut_complete(const BitmapHandle* bitmap) {
    if (bitmap->Order != ORDER_GRAY) return 1;
    // BITMAP_USE_LUT decides which of the two windows the table length is measured against.
    bool useLut = (bitmap->Flags & BITMAP_USE_LUT) != 0;
    int32_t low = useLut ? bitmap->LowBit : bitmap->PaintLowBit;
    int32_t high = useLut ? bitmap->HighBit : bitmap->PaintHighBit;
    if (bitmap_has_lut16_fields(bitmap) && bitmap->pLUT16) {
        // With a 16-bit table present, the 8-bit one must exist with the same length, otherwise
        // the pair is incomplete.
        if (!bitmap->pLUT || bitmap->LUTLength != bitmap->LUTLength16) return 0;
        return window_is_complete(bitmap->LUTLength16, low, high, bitmap->BitsPerPixel) ? 1 : 0;
    }
    // A grey handle without tables has nothing missing and counts as complete.
    if (!bitmap->pLUT) return 1;
    return window_is_complete(bitmap->LUTLength, low, high, bitmap->BitsPerPixel) ? 1 : 0;
}

uint16_t* get_bitmap_lut16(const BitmapHandle* bitmap, int force) {
    if (bitmap->Order != ORDER_GRAY || !bitmap_has_lut16_fields(bitmap)) return nullptr;
    // The result points at the handle's own table and must not be freed by the caller. A non-zero
    // force skips the flag test, but not the order and layout tests above.
    if ((bitmap->Flags & (BITMAP_USE_LUT | BITMAP_NON_LINEAR_LUT)) || force) return bitmap->pLUT16;
    return nullptr;
}

int bitmap_has_lut(const BitmapHandle* bitmap) {
    if (bitmap->pLUT) return 1;
    return (bitmap->Order == ORDER_GRAY && bitmap_has_lut16_fields(bitmap) && bitmap->pLUT16) ? 1 : 0;
}
