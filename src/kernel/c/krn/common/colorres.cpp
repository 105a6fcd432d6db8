// Colour resolution: the work handle, the destination's description, palette
// and storage, and the row loop that dithers, matches or converts each row.
#include "src/kernel/c/krn/common/colorres.h"
#include <new>
#include <string.h>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/colormatch.h"
#include "src/kernel/c/krn/common/grayscal.h"
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/progress.h"
#include "src/kernel/c/krn/common/respalette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "src/kernel/c/krn/common/windith.h"

namespace {

// Converts a bitmap to another depth, and the bitmaps of a list one after another. The entry
// points check the arguments and move the source's description into a work handle, then pass both
// handles to a worker in a Job. The worker describes the destination, picks its palette or order,
// allocates storage and carries each row from read to write. Its steps are chained by one result
// code: a step runs while the code is still 1, and the cleanup at the end runs either way. The
// entry point decides what happens to the old data only after the worker has returned.
const wchar_t* const TAG = L"colorres";
const int KERNEL_ERROR_FLOAT_DATA = -1927;
const int KERNEL_ERROR_BITS_PER_PIXEL = -27;
const uint32_t ROW_FLAG_20 = 0x20;

// The order of an output above 8 bits by flags & 0x4884; 1, -27 or -13.
int output_order(int32_t bits, uint32_t flags, int32_t* order) {
    // The cases compare the whole masked value, so a mix without a case of its own, such as 0x804,
    // reaches the default and is refused.
    switch (flags & COLORRES_ORDER_MASK) {
    case 0: *order = ORDER_RGB; return KERNEL_SUCCESS;
    case COLORRES_BLUE_FIRST: *order = ORDER_BGR; return KERNEL_SUCCESS;
    case COLORRES_GREY:
        if (bits >= 24 && bits != 32) return KERNEL_ERROR_BITS_PER_PIXEL;
        *order = ORDER_GRAY;
        return KERNEL_SUCCESS;
    // From 24 bits up the stored order is blue first, but the grey flag stays set in the worker's
    // flags and still reaches the row conversion as ROWCONV_DST_GRAY.
    case COLORRES_GREY | COLORRES_BLUE_FIRST: *order = bits < 24 ? ORDER_GRAY : ORDER_BGR; return KERNEL_SUCCESS;
    case COLORRES_ORDER5:
        if (bits != 24 && bits != 48) return KERNEL_ERROR_BITS_PER_PIXEL;
        *order = ORDER_5;
        return KERNEL_SUCCESS;
    case COLORRES_565:
        // Only the 16-bit converters write 5-6-5.
        if (bits != 16) return KERNEL_ERROR_BITS_PER_PIXEL;
        *order = ORDER_565;
        return KERNEL_SUCCESS;
    default: return KERNEL_ERROR_INVALID_PARAMETER;
    }
}

// The worker's inputs, all borrowed: it frees none of the structures or arrays named here,
// although after a failure it releases what the destination handle holds.
struct Job {
    BitmapHandle* source;       // the work handle
    BitmapHandle* destination;
    // Goes to V_InitBitmap as the destination's structure size; the full handle size when the
    // destination is the temporary handle.
    uint32_t destinationSize;
    int32_t bits;
    uint32_t flags;
    RGBQUAD* palette;           // the caller's
    // Within 1 to 2^bits for outputs of up to 8 bits, because the entry point has clamped it.
    uint32_t count;
    HPALETTE paletteObject;
    ColorResolutionRowCallback callback;
    void* userData;
    // False when the destination is the temporary handle; then no pixel storage is allocated and
    // rows go to the callback alone.
    bool callersDestination;
    // The destination is the handle the caller passed as source, cleared beforehand; its old
    // contents live on in the work handle.
    bool inPlace;
};

// Returns 1, the first failing step's code or the row callback's stop value. The pointers and
// flags below start empty because a failure at any step still runs through the one cleanup
// sequence at the end, which relies on them to tell what exists.
int color_resolution_worker(const Job& job) {
    BitmapHandle* source = job.source;
    BitmapHandle* dest = job.destination;
    uint32_t flags = job.flags;
    const int32_t bits = job.bits;
    // Both arrays have 256 entries whatever the depth. This one is handed to the palette choice
    // first and later reused for the source's own palette when rows are converted without
    // dithering.
    RGBQUAD* sourcePalette = (RGBQUAD*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 256, sizeof(RGBQUAD), TAG);
    RGBQUAD* resultPalette = (RGBQUAD*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 256, sizeof(RGBQUAD), TAG);
    uint8_t *rowBuffer = nullptr, *sourceRow = nullptr;
    uint32_t* lookup = nullptr;
    ColorMatchTree* tree = nullptr;
    bool dithering = false, cloned = false, rowCallbackStopped = false;
    // Filled in by access_bitmap_checked and handed back to release_bitmap_checked; a handle that
    // was never accessed is released with 0.
    int takenDest = 0, takenSource = 0;
    int result = KERNEL_SUCCESS;
    if (!sourcePalette || !resultPalette) result = KERNEL_ERROR_NO_MEMORY;
    else if (!bitmap_struct_size_ok(source->StructSize) || !bitmap_struct_size_ok(job.destinationSize))
        result = KERNEL_ERROR_STRUCTURE_SIZE;

    // The destination's description, region and palette or order.
    if (result == KERNEL_SUCCESS) result = V_InitBitmap(dest, job.destinationSize, source->Width, source->Height, bits);
    if (result == KERNEL_SUCCESS) {
        // V_InitBitmap was given only the size and depth, so the orientation, the resolution,
        // three flags and the region have to be carried over separately.
        dest->ViewPerspective = source->ViewPerspective;
        dest->XResolution = source->XResolution;
        dest->YResolution = source->YResolution;
        dest->Flags |= source->Flags & (BITMAP_PREMULTIPLY_ALPHA | BITMAP_NON_LINEAR_LUT | BITMAP_NO_CLIP);
        result = copy_bitmap_region(dest, source, 0, 0);
        dest->nColors = job.count;
    }
    int needDither = 0;
    if (result == KERNEL_SUCCESS && bits <= 8) {
        // Indexed pixels have no component order. Clearing the grey bit here also keeps
        // ROWCONV_DST_GRAY out of the row flags further down.
        flags &= ~(COLORRES_BLUE_FIRST | COLORRES_GREY | COLORRES_565);
        result = choose_resolution_palette(source, dest, flags, job.paletteObject, job.palette, &needDither, job.count,
                                           sourcePalette, resultPalette, &lookup);
        if (result == KERNEL_SUCCESS && job.count < 256) fill_palette_tail(resultPalette, job.count);
    } else if (result == KERNEL_SUCCESS) {
        // Above 8 bits the palette type and the dithering method in bits 16 to 23 have no use;
        // what remains is the order and the bit that turns into row flag 0x20.
        flags &= COLORRES_ORDER_MASK | COLORRES_ROW_FLAG_20;
        int32_t order = 0;
        result = output_order(bits, flags, &order);
        if (result == KERNEL_SUCCESS) {
            dest->Order = order;
            if (order == ORDER_GRAY) reset_bitmap_lut(dest);
        }
    }

    // The destination's storage, with the source's callbacks cloned.
    if (result == KERNEL_SUCCESS && job.callersDestination) {
        // A source kept on disk asks for 0x80, others for 1. The address of the request goes to
        // clone_bitmap_callbacks, so that call has to come before V_AllocateBitmap uses the value.
        uint32_t request = (source->Flags & BITMAP_DISK_MEMORY) ? 0x80 : 1;
        result = clone_bitmap_callbacks(dest, source, job.inPlace ? 0 : 1, &request);
        // Remembered for the cleanup: in place, the source's callbacks are notified after the row
        // loop, and only if the destination received callbacks. With a separate destination the
        // source is notified right here.
        cloned = result == KERNEL_SUCCESS && dest->pCallbacks != nullptr;
        if (result == KERNEL_SUCCESS && !job.inPlace) notify_bitmap_callbacks(source, 1);
        if (result == KERNEL_SUCCESS) result = V_AllocateBitmap(dest, request);
        // In place the caller's handle was cleared, so its lock count has to come back from the
        // work handle.
        if (result == KERNEL_SUCCESS && job.inPlace) result = copy_bitmap_lock_count(dest, source);
    }

    // Row buffers: one converted in place, or a second for the source row
    // when the indexes are wider than its pixels.
    dithering = result == KERNEL_SUCCESS && bits <= 8 && needDither;
    if (result == KERNEL_SUCCESS) {
        const uint32_t size = row_buffer_size((uint32_t)source->Width, (uint32_t)source->BitsPerPixel,
                                              (uint32_t)dest->Width, (uint32_t)bits);
        rowBuffer = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, size ? size : 4, 1, TAG);
        sourceRow = rowBuffer;
        // Dithering reads sourceRow while it writes rowBuffer. From 1 bit to 8 bits, the index of
        // pixel 1 would land in byte 1, which still holds source pixels 8 to 15, so the source row
        // needs its own buffer. When the index is no wider than the source pixel, the output
        // cannot overtake the input and one buffer is enough.
        if (dithering && bits > source->BitsPerPixel)
            sourceRow = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, source->BytesPerLine + 4, 1, TAG);
        if (!rowBuffer || !sourceRow) result = KERNEL_ERROR_NO_MEMORY;
    }
    if (result == KERNEL_SUCCESS && dithering) {
        // start_bitmap_dither finds its method in the handle, so the one from the flags is lent to
        // it for this call: 0x30000 gives method 3. The old value is put back whatever the
        // outcome, since after a failure in place this handle is copied back to the caller.
        const int32_t saved = source->DitherMethod;
        source->DitherMethod = (int32_t)((flags >> 16) & 0xFF);
        // With a caller's palette the dithering works on that array and the requested count;
        // otherwise it uses the palette chosen above.
        const bool callers = (flags & COLORRES_CALLER) && job.palette;
        result = start_bitmap_dither(source, callers ? job.palette : resultPalette, callers ? job.count : dest->nColors,
                                     (uint32_t)bits, lookup);
        source->DitherMethod = saved;
        // Keeps the cleanup from calling end_bitmap_dither after a failed start.
        if (result != KERNEL_SUCCESS) dithering = false;
    }
    // A temporary destination has no storage to access, so it is skipped.
    if (result == KERNEL_SUCCESS && job.callersDestination) result = access_bitmap_checked(dest, &takenDest);
    if (result == KERNEL_SUCCESS) result = access_bitmap_checked(source, &takenSource);
    const RGBQUAD* conversionPalette = nullptr;
    // Rows converted without dithering need the source's colours to interpret its indexes; the
    // dithering was given the source handle itself instead.
    if (result == KERNEL_SUCCESS && !dithering && source->BitsPerPixel <= 8 && source->pPalette) {
        copy_bitmap_palette_entries(source, 0, (int32_t)source->nColors, sourcePalette);
        conversionPalette = sourcePalette;
    }
    // A negative height counts as 0 rows; cast directly, -1 would become 4294967295 steps.
    ProgressSteps progress = status_progress((uint32_t)(source->Height > 0 ? source->Height : 0));
    if (result == KERNEL_SUCCESS) result = progress.Start();
    // Without dithering a pixel gets its index by looking its colour up, so the tree is built over
    // the first nColors entries of the result palette. A null tree or a failed build ends the
    // conversion before the first row is read.
    if (result == KERNEL_SUCCESS && !dithering && bits <= 8) {
        tree = new (std::nothrow) ColorMatchTree;
        result = tree ? set_color_match_palette(tree, resultPalette, dest->nColors) : KERNEL_ERROR_NO_MEMORY;
    }

    const bool grey = source->Order == ORDER_GRAY;
    uint32_t rowFlags = grey ? (ROWCONV_SRC_GRAY | ROWCONV_SRC_WINDOW) : 0;
    if (flags & COLORRES_GREY) rowFlags |= ROWCONV_DST_GRAY;
    if (job.flags & COLORRES_ROW_FLAG_20) rowFlags |= ROW_FLAG_20;
    if (source->Flags & BITMAP_TRANSPARENCY) rowFlags |= ROWCONV_TRANSPARENCY;
    // Replaces the palette prepared above: a grey-ordered source is interpreted through its own
    // lookup table, or through none when the pointer is null.
    if (grey) conversionPalette = source->pLUT;
    for (int32_t y = 0; result == KERNEL_SUCCESS && y < source->Height; ++y) {
        // Failed reads, conversions and writes stop the conversion with their code.
        const int moved = V_GetBitmapRow(source, sourceRow, y, source->BytesPerLine);
        if (moved < 0) {
            result = moved;
            break;
        }
        if (dithering) {
            result = dither_row(source, sourceRow, rowBuffer);
        } else {
            // One buffer serves as input and output here. That holds because sourceRow is a
            // separate buffer only when dithering, so the row just read is already in rowBuffer.
            result = convert_row_buffer(rowBuffer, source->Width, source->BitsPerPixel, bits, source->Order,
                                        dest->Order, conversionPalette, resultPalette, get_bitmap_lut16(source, 1),
                                        rowFlags, source->LowBit, source->HighBit, source->Transparency, tree);
        }
        if (result != KERNEL_SUCCESS) break;
        if (job.callback) {
            // The callback runs before the row is stored and gets a writable pointer, so a change
            // it makes to the row also reaches the destination.
            result = job.callback(dest, rowBuffer, 1, job.userData);
            if (result != KERNEL_SUCCESS) {
                // Kept apart from result, because release_bitmap_checked assigns result anew
                // before the destination is freed.
                rowCallbackStopped = true;
                break;
            }
        }
        if (job.callersDestination) {
            const int written = V_PutBitmapRow(dest, rowBuffer, y, dest->BytesPerLine);
            if (written < 0) {
                result = written;
                break;
            }
        }
        // A stop value from the progress step ends the loop at its next test, after this row has
        // been stored.
        result = progress.Step();
    }

    delete_color_match_tree(tree);
    if (job.inPlace && cloned) notify_bitmap_callbacks(source, 0);
    // The destination is released before its data may be freed, and the value returned here takes
    // part in the decision on the next line.
    result = release_bitmap_checked(dest, takenDest, result);
    // In place the entry point then copies the old description over this handle, so the new
    // storage has to go now or its pointers would be lost. The handle structure itself stays with
    // the entry point.
    if (result != KERNEL_SUCCESS || rowCallbackStopped) V_FreeBitmap(dest);
    result = release_bitmap_checked(source, takenSource, result);
    if (dithering) end_bitmap_dither(source);
    // Usually both names stand for the same buffer, which must be freed once.
    if (sourceRow != rowBuffer) heap_free(sourceRow);
    heap_free(rowBuffer);
    // A lookup borrowed from the thread is left alone: during a list conversion it serves the
    // following bitmaps too, and set_list_color_resolution frees it after the loop.
    if (!((flags & COLORRES_THREAD_LOOKUP) && lookup == get_thread_color_lookup_table())) heap_free(lookup);
    heap_free(sourcePalette);
    heap_free(resultPalette);
    return result;
}

}  // namespace

// The array must have room for 256 entries whatever the count; with a count of 256 or more nothing
// is written.
void fill_palette_tail(RGBQUAD* palette, uint32_t count) {
    RGBQUAD fill = {0x7F, 0x7F, 0x7F, 0};
    for (uint32_t i = 0; i < count && i < 256; ++i) {
        const uint32_t sum = (uint32_t)palette[i].rgbRed + palette[i].rgbGreen + palette[i].rgbBlue;
        // Only black sums to 0 and only white to 765, so one sum tests both. For black, white and
        // (10, 20, 30) the sums are 0, 765 and 60, and the third entry becomes the filler.
        if (sum != 0 && sum != 3 * 255) {
            fill = palette[i];
            break;
        }
    }
    for (uint32_t i = count; i < 256; ++i) palette[i] = fill;
}

// Takes the source apart in memory and puts it together again: in place, a failure copies the work
// handle back and a success frees the old data through it. Arguments are checked before the first
// allocation, so a refused call leaves nothing to undo.
int change_color_resolution(BitmapHandle* source, BitmapHandle* destination, uint32_t destinationSize,
                            int32_t bitsPerPixel, uint32_t flags, RGBQUAD* palette, uint32_t count,
                            HPALETTE paletteObject, ColorResolutionRowCallback callback, void* userData) {
    if (!source || !(source->Flags & BITMAP_ALLOCATED)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(source->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (destination) {
        if (!bitmap_struct_size_ok(destinationSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
        destination->StructSize = destinationSize;
    }
    if (palette && paletteObject) return KERNEL_ERROR_INVALID_PARAMETER;
    if (bitsPerPixel >= 1 && bitsPerPixel <= 8) {
        const uint32_t entries = 1u << bitsPerPixel;
        // For 4 bits the limit is 16: a count of 0 or 20 becomes 16, while 10 stays 10.
        if (count == 0 || count > entries) count = entries;
    } else if (bitsPerPixel == 12) {
        // The other flags are dropped for 12 bits. Either remaining combination, 0x80 or 0x84,
        // yields grey order below 24 bits.
        flags = (flags & COLORRES_BLUE_FIRST) | COLORRES_GREY;
    } else if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32 && bitsPerPixel != 48 &&
               bitsPerPixel != 64) {
        return KERNEL_ERROR_INVALID_PARAMETER;
    }
    // The work handle reads the source, so that the caller's handle can be
    // rebuilt as the destination in place. Every handle has 216 bytes of
    // storage, so the lock count and callback link come along in both layouts.
    BitmapHandle* work = (BitmapHandle*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, sizeof(BitmapHandle), TAG);
    if (!work) return KERNEL_ERROR_NO_MEMORY;
    memcpy(work, source, sizeof(BitmapHandle));
    const bool inPlace = destination == source;
    if (inPlace) {
        // What the old handle owned is now the work handle's.
        memset(destination, 0, sizeof(BitmapHandle));
        // The clearing above wiped the size set at the start, so it is written again.
        destination->StructSize = destinationSize;
    } else {
        work->pDitherData = nullptr;  // the caller's record stays the caller's
    }
    BitmapHandle* temporary = nullptr;
    // Without a destination the worker still needs a handle to describe the rows, and the row
    // callback receives this one.
    if (!destination) {
        temporary = (BitmapHandle*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(BitmapHandle), TAG);
        if (!temporary) {
            heap_free(work);
            return KERNEL_ERROR_NO_MEMORY;
        }
    }
    BitmapHandle* dest = destination ? destination : temporary;
    const Job job = {work, dest, destination ? destinationSize : (uint32_t)sizeof(BitmapHandle), bitsPerPixel, flags,
                     palette, count, paletteObject, callback, userData, destination != nullptr, inPlace};
    int result = color_resolution_worker(job);
    // Has to precede both uses below: the work handle is either copied back to the caller or given
    // to V_FreeBitmap.
    if (inPlace) work->nLockCount = 0;
    if (result != KERNEL_SUCCESS) {
        // The copy returns the old pixel pointers to the caller, which is why only the work
        // structure is freed here and not what it points to.
        if (inPlace) memcpy(source, work, sizeof(BitmapHandle));
        heap_free(work);
        heap_free(temporary);
        return result;
    }
    int64_t low = 0, high = 0;
    // When no range can be determined, MinVal and MaxVal keep their values.
    if (get_gray_min_max(dest, &low, &high) == KERNEL_SUCCESS) {
        dest->MinVal = (int32_t)low;
        dest->MaxVal = (int32_t)high;
    }
    if (temporary) {
        V_FreeBitmap(temporary);
    } else if (inPlace) {
        // The attached data stay with the caller's handle; the old data and
        // everything else the old handle owned go.
        dest->Reserved41 = work->Reserved41;
        dest->pAttachedData = work->pAttachedData;
        dest->AttachedDataLength = work->AttachedDataLength;
        // The block now belongs to the caller's handle; without clearing the pointer, V_FreeBitmap
        // would still find it in the work handle.
        work->pAttachedData = nullptr;
        work->AttachedDataLength = 0;
        V_FreeBitmap(work);
    } else {
        copy_bitmap_attached_data(dest, source);
    }
    heap_free(work);
    heap_free(temporary);
    return KERNEL_SUCCESS;
}

int V_SetBitmapColorResolution(BitmapHandle* source, BitmapHandle* destination, uint32_t destinationSize,
                               int32_t bitsPerPixel, uint32_t flags, RGBQUAD* palette, uint32_t reserved,
                               uint32_t count, ColorResolutionRowCallback callback, void* userData) {
    (void)reserved;
    if (!source) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(source->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (destination) {
        if (!bitmap_struct_size_ok(destinationSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
        destination->StructSize = destinationSize;
    }
    if (source->Flags & BITMAP_FLOAT) return KERNEL_ERROR_FLOAT_DATA;
    const uint32_t both = 0x2 | COLORRES_THREAD_LOOKUP | COLORRES_NO_LOOKUP;
    // When all three bits are set, the request for no lookup gives way and the thread's lookup is
    // used.
    if ((flags & both) == both) flags &= ~COLORRES_NO_LOOKUP;
    return change_color_resolution(source, destination, destinationSize, bitsPerPixel, flags, palette, count, nullptr,
                                   callback, userData);
}

// Converts each item through a local handle, in place, and stores it back. For outputs of up to 8
// bits the palette and the dithering lookup are prepared once before the loop, so the bitmaps end
// up with matching indexes and the lookup need not be rebuilt for each of them.
int set_list_color_resolution(BitmapList* list, int32_t bitsPerPixel, uint32_t flags, RGBQUAD* palette,
                              HPALETTE paletteObject, uint32_t count, uint32_t unused1, uint32_t unused2) {
    (void)unused1, (void)unused2;
    if (!list || (palette && paletteObject)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (bitsPerPixel >= 1 && bitsPerPixel <= 8) {
        const uint32_t entries = 1u << bitsPerPixel;
        if (count == 0 || count > entries) count = entries;
    } else if (bitsPerPixel != 12 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32 &&
               bitsPerPixel != 48 && bitsPerPixel != 64) {
        return KERNEL_ERROR_INVALID_PARAMETER;
    }
    uint32_t each = flags;
    RGBQUAD listPalette[256];
    bool madeListPalette = false;
    uint32_t* lookup = nullptr;
    if (bitsPerPixel <= 8) {
        each = flags & ~COLORRES_GREY;
        switch (each & COLORRES_TYPE_MASK) {
        case 0: case 2: case 8: case 10: {
            // Count goes in as the wanted number of entries and is passed by address, so the loop
            // below uses whatever make_list_palette leaves in it.
            const int made = make_list_palette(list, palette, listPalette, &lookup, &count,
                                               (each & COLORRES_KEEP_SYSTEM) != 0, paletteObject);
            if (made != KERNEL_SUCCESS) return made;
            // Replaces the palette type: each bitmap now treats the list palette as a caller's
            // palette instead of working out one of its own, and takes its lookup from the thread.
            each = (each & ~0x3CFu) | COLORRES_CALLER | COLORRES_THREAD_LOOKUP;
            madeListPalette = true;
            break;
        }
        case COLORRES_CALLER: case COLORRES_PALETTE_OBJECT:
            lookup = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, DITHER_LOOKUP_ENTRIES, 4, TAG);
            if (!lookup) return KERNEL_ERROR_NO_MEMORY;
            each |= COLORRES_THREAD_LOOKUP;
            break;
        default:
            break;
        }
    }
    // Every bitmap's dithering record shares the lookup through the thread.
    void* previous = lookup ? set_thread_color_lookup_table(lookup) : nullptr;
    int result = KERNEL_SUCCESS;
    for (uint32_t i = 0; result == KERNEL_SUCCESS && i < list->Count; ++i) {
        BitmapHandle local;
        result = V_GetBitmapListItem(list, i, &local);
        if (result != KERNEL_SUCCESS) break;
        local.StructSize = BITMAP_HANDLE_SIZE;
        result = change_color_resolution(&local, &local, BITMAP_HANDLE_SIZE, bitsPerPixel, each,
                                         madeListPalette ? listPalette : palette, count,
                                         madeListPalette ? nullptr : paletteObject, nullptr, nullptr);
        // This also runs after a failed conversion: the handle has been restored by then, so the
        // item goes back into the list before the loop ends.
        if (bitmap_struct_size_ok(local.StructSize)) {
            local.StructSize = BITMAP_HANDLE_SIZE;
            V_SetBitmapListItem(list, i, &local);
        } else {
            V_SetBitmapListItem(list, i, nullptr);
        }
    }
    // The thread gets its previous table back before the shared one is freed, so it is never left
    // pointing at released memory.
    if (lookup) set_thread_color_lookup_table(previous);
    heap_free(lookup);
    return result;
}

int V_SetBitmapListColorResolution(BitmapList* list, int32_t bitsPerPixel, uint32_t flags, RGBQUAD* palette,
                                   HPALETTE paletteObject, uint32_t count) {
    return set_list_color_resolution(list, bitsPerPixel, flags, palette, paletteObject, count, 0, 0);
}
