// Colour resolution palettes: the palette types, the working palette with its
// free and fixed entries, the display's reserved colours and palette objects.
#include "src/kernel/c/krn/common/respalette.h"
#include <string.h>
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/guardedcalls.h"
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/optpal.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/palmatch.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "src/kernel/c/krn/common/windith.h"

namespace {

const wchar_t* const TAG = L"respalette";
// As a role byte, 2 has bit 0 clear and bit 1 set, which is the pattern is_free tests for.
const BYTE FREE_MARK = 2;

bool is_free(const RGBQUAD& e) { return (e.rgbReserved & 1) == 0 && (e.rgbReserved & 2) != 0; }
// Roles 0 and 2 get the same answer here and in is_free; a role of 3 takes a colour without
// counting as free.
bool takes_colour(const RGBQUAD& e) { return (e.rgbReserved & 2) != 0; }
// Leaves the fourth byte of the target alone, so an entry of the caller's palette keeps its role
// when a colour is merged into it.
void set_colour(RGBQUAD* to, const RGBQUAD& from) {
    to->rgbBlue = from.rgbBlue, to->rgbGreen = from.rgbGreen, to->rgbRed = from.rgbRed;
}

// The fill is bytewise, so blue, green and red are 2 as well until a colour replaces them.
void fill_free(RGBQUAD* palette, uint32_t count) { memset(palette, FREE_MARK, count * sizeof(RGBQUAD)); }

// The caller's entries that are not free go into the working palette; the
// free entries among the first count, and whether they are exactly 0 .. F - 1.
uint32_t merge_caller_entries(RGBQUAD* working, const RGBQUAD* caller, uint32_t count, bool* freeRun) {
    // Free caller entries are skipped, so a display colour captured earlier survives under them,
    // while a fixed caller entry replaces it.
    if (caller)
        for (uint32_t i = 0; i < count; ++i)
            if (!is_free(caller[i])) working[i] = caller[i];
    uint32_t free = 0;
    *freeRun = true;
    for (uint32_t i = 0; i < count; ++i)
        if (is_free(working[i])) {
            // The index equals the number of free entries seen so far only while no fixed entry
            // has come before. Free, free, fixed gives 2 and true; free, free, fixed, free fails
            // at index 3, where only 2 have been counted.
            if (i != free) *freeRun = false;
            ++free;
        }
    return free;
}

// The count a palette keeps when an exact set of colours filled only the first
// `filled` of its free entries: the unfilled ones at the end are cut off, but
// only when no fixed entry comes after the filled ones (cutting would lose it).
uint32_t exact_count(const RGBQUAD* working, uint32_t count, uint32_t freeEntries, uint32_t filled) {
    // With 8 entries, all free, and 3 filled, the result is 3. If entries 6 and 7 are fixed, the
    // second loop meets entry 6 and all 8 stay. With nothing filled the count is also unchanged.
    if (filled >= freeEntries) return count;
    uint32_t kept = 0, seen = 0;
    for (uint32_t i = 0; i < count && seen < filled; ++i)
        if (takes_colour(working[i])) kept = i + 1, ++seen;
    for (uint32_t i = kept; i < count; ++i)
        if (!takes_colour(working[i])) return count;
    return kept ? kept : count;
}

}  // namespace

uint32_t capture_system_palette(RGBQUAD* palette, uint32_t count) {
    HDC dc = guarded_GetDC(nullptr);
    if (!dc) return 0;
    uint32_t n = 0;
    if (display_device_caps(dc, RASTERCAPS) & RC_PALETTE) {
        const int reserved = display_device_caps(dc, NUMRESERVED), size = display_device_caps(dc, SIZEPALETTE);
        const uint32_t systemSize = size < 0 ? 0 : size > 256 ? 256 : (uint32_t)size;
        n = reserved < 0 ? 0 : (uint32_t)reserved;
        if (n > count) n = count;
        if (n > systemSize) n = systemSize;
        // An odd number puts the extra entry in the tail. With 20 reserved colours, a 256-entry
        // system palette and a count of 16, n is 16: system entries 0 to 7 go to places 0 to 7,
        // and 248 to 255 go to places 8 to 15.
        const uint32_t h = n / 2, tail = n - h;
        PALETTEENTRY system[256] = {};
        const UINT got = display_system_palette_entries(dc, 0, systemSize, system);
        if (got < systemSize) memset(system + got, 0, (systemSize - got) * sizeof(PALETTEENTRY));
        auto put = [&](uint32_t to, const PALETTEENTRY& e) { palette[to] = {e.peBlue, e.peGreen, e.peRed, 0}; };
        for (uint32_t i = 0; i < h; ++i) put(i, system[i]);
        for (uint32_t i = 0; i < tail; ++i) put(count - tail + i, system[systemSize - tail + i]);
    }
    guarded_ReleaseDC(dc);
    return n;
}

RGBQUAD* read_palette_object(HPALETTE paletteObject, uint32_t* count, int* status) {
    *status = KERNEL_ERROR_INVALID_PARAMETER;
    RGBQUAD* entries = (RGBQUAD*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 256, sizeof(RGBQUAD), TAG);
    if (!entries) return nullptr;
    // A count of 0 and a count of 256 or more both ask for 256 entries, the size of the block.
    const uint32_t wanted = *count && *count < 256 ? *count : 256;
    const uint32_t read = paletteObject ? get_gdi_palette_entries(paletteObject, wanted, entries) : 0;
    // A null palette object also ends here, because its read count is 0; the status set at the top
    // is then the answer.
    if (read == 0) {
        heap_free(entries);
        return nullptr;
    }
    if (*count == 0) *count = read;
    // An object shorter than the requested count is padded with free entries: 10 read for a count
    // of 16 leaves 10 to 15 free.
    for (uint32_t i = read; i < *count && i < 256; ++i) entries[i].rgbReserved = FREE_MARK;
    RGBQUAD* system = nullptr;
    uint32_t captured = 0;
    bool triedSystem = false;
    for (uint32_t i = 0; i < read; ++i) {
        RGBQUAD& e = entries[i];
        // The platform's flags must be turned into roles here. PC_EXPLICIT has the value 2, the
        // same as the free mark, so an explicit entry left as it is would pass for a free one.
        if (e.rgbReserved == PC_RESERVED || e.rgbReserved == PC_NOCOLLAPSE) {
            e.rgbReserved = 0;
        } else if (e.rgbReserved == PC_EXPLICIT) {
            // The display is queried at the first explicit entry and not again, even if the
            // allocation failed.
            if (!triedSystem) {
                triedSystem = true;
                system = (RGBQUAD*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 256, sizeof(RGBQUAD), TAG);
                if (system) captured = capture_system_palette(system, 256);
            }
            // An explicit entry holds a 16-bit palette index instead of a colour, low byte in red
            // and high byte in green: red 5 with green 1 is 261.
            const uint32_t index = e.rgbRed | ((uint32_t)e.rgbGreen << 8);
            if (system && index < captured) {
                e = system[index];
                e.rgbReserved = 0;
            } else {
                e.rgbReserved = FREE_MARK;
            }
        }
    }
    heap_free(system);
    *status = KERNEL_SUCCESS;
    return entries;
}

int choose_resolution_palette(BitmapHandle* source, BitmapHandle* destination, uint32_t flags, HPALETTE paletteObject,
                              RGBQUAD* callerPalette, int* needDither, uint32_t count, RGBQUAD* working,
                              RGBQUAD* result, uint32_t** lookup) {
    *lookup = nullptr;
    RGBQUAD* fromObject = nullptr;
    if (paletteObject) {
        int status = 0;
        uint32_t read = count;
        fromObject = read_palette_object(paletteObject, &read, &status);
        if (!fromObject) return status;
        // Adding the caller bit steers the switch to the caller's palette: 0x100 becomes 0x10 and
        // 0x120 becomes 0x30, but 0x102 becomes 0x12, which no case accepts.
        flags = (flags & ~COLORRES_PALETTE_OBJECT) | COLORRES_CALLER;
        callerPalette = fromObject;
    }
    const uint32_t bits = (uint32_t)destination->BitsPerPixel;
    int status = KERNEL_SUCCESS;
    switch (flags & COLORRES_TYPE_MASK) {
    case 1: case 0x41:
        // The fixed table has 1 << bits entries, so 4 bits copy 4 << 4 = 64 bytes. Type 0x41 falls
        // back to this table below 8 bits, where 0x40 fails.
        if ((flags & COLORRES_CUBE) && bits == 8) memcpy(result, get_color_cube_palette(), 256 * sizeof(RGBQUAD));
        else memcpy(result, get_fixed_palette_table(bits), (sizeof(RGBQUAD) << bits));
        status = set_bitmap_palette(destination, result, destination->nColors);
        *needDither = 1;
        break;
    case 0x40:
        if (bits != 8) {
            status = KERNEL_ERROR_INVALID_PARAMETER;
            break;
        }
        memcpy(result, get_color_cube_palette(), 256 * sizeof(RGBQUAD));
        status = set_bitmap_palette(destination, result, destination->nColors);
        *needDither = 1;
        break;
    case 0x10: case 0x30:
        if (!callerPalette) {
            status = KERNEL_ERROR_INVALID_PARAMETER;
            break;
        }
        *needDither = 1;
        memcpy(result, callerPalette, count * sizeof(RGBQUAD));
        status = set_bitmap_palette(destination, result, count);
        if ((flags & COLORRES_THREAD_LOOKUP) && get_thread_color_lookup_table())
            *lookup = (uint32_t*)get_thread_color_lookup_table();
        break;
    case 0: case 2: case 8: case 10: case 0x22: case 0x200: case 0x202: case 0x208: case 0x20A: {
        const uint32_t colors = destination->nColors < 256 ? destination->nColors : 256;
        fill_free(working, colors);
        // The capture must come before the merge, so that the caller's fixed entries win over the
        // display's colours.
        if (flags & COLORRES_KEEP_SYSTEM) capture_system_palette(working, count);
        bool freeRun = true;
        // Dithering is ruled out in advance only when the destination is at least as deep as the
        // source, the free entries outnumber the source's colours and they start at 0 without a
        // gap. A 16-colour source with 246 leading free entries at 8 bits qualifies; a 24-bit
        // source does not.
        const uint32_t freeEntries = merge_caller_entries(working, callerPalette, count, &freeRun);
        *needDither = !(bits >= (uint32_t)source->BitsPerPixel && freeEntries > source->nColors && freeRun);
        memcpy(result, working, colors * sizeof(RGBQUAD));
        if (freeEntries == 0) {
            status = set_bitmap_palette(destination, result, destination->nColors);
            break;
        }
        RGBQUAD fixed[256];
        uint32_t fixedCount = 0;
        for (uint32_t i = 0; i < count; ++i)
            if (working[i].rgbReserved == 0) fixed[fixedCount++] = working[i];
        RGBQUAD scratch[256] = {};
        // The filled count goes in as the room available and comes back as the number of colours
        // made. The approximate mark starts at 1, so the result counts as exact only if the call
        // clears it.
        uint32_t filled = freeEntries, approximate = 1;
        // A lookup speaks of positions in the optimised palette, which equal positions in the
        // merged one only when the free entries are 0 to F - 1.
        const bool wantLookup = freeRun && !(flags & COLORRES_NO_LOOKUP);
        status = V_CreateOptimizedPalette(source, scratch, &filled, 256, fixed, fixedCount, wantLookup ? lookup : nullptr,
                                          &approximate, (flags & COLORRES_POPULARITY) ? 1 : 0);
        if (status != KERNEL_SUCCESS) break;
        // The optimised colours lie packed in scratch and are spread over the open places: with 0,
        // 1 and 4 free, scratch 0, 1 and 2 land there.
        for (uint32_t i = 0, j = 0; i < count; ++i) {
            if (!takes_colour(working[i])) continue;
            result[i] = scratch[j < 256 ? j : 255];
            ++j;
            if (callerPalette) set_colour(&callerPalette[i], result[i]);
        }
        if (approximate == 0) {
            destination->nColors = exact_count(working, destination->nColors, freeEntries, filled);
            *needDither = 0;
        }
        // This comes after the exact case so that the flag overrides the 0 set there; a shortened
        // colour count stays.
        if (flags & COLORRES_THREAD_LOOKUP) *needDither = 1;
        status = set_bitmap_palette(destination, result, destination->nColors);
        break;
    }
    default:
        status = KERNEL_ERROR_INVALID_PARAMETER;
        break;
    }
    // The cases leave by break, not return, so that the palette object's block is released on
    // failure too.
    heap_free(fromObject);
    return status;
}

int make_list_palette(BitmapList* list, RGBQUAD* callerPalette, RGBQUAD* result, uint32_t** lookup, uint32_t* count,
                      int keepSystem, HPALETTE paletteObject) {
    *lookup = nullptr;
    RGBQUAD working[256];
    fill_free(working, 256);
    if (keepSystem) capture_system_palette(working, *count);
    RGBQUAD* fromObject = nullptr;
    const RGBQUAD* caller = callerPalette;
    if (paletteObject) {
        int status = 0;
        uint32_t read = *count;
        fromObject = read_palette_object(paletteObject, &read, &status);
        if (!fromObject) return status;
        caller = fromObject;
    }
    bool freeRun = true;
    const uint32_t freeEntries = merge_caller_entries(working, caller, *count, &freeRun);
    memcpy(result, working, *count * sizeof(RGBQUAD));
    int status = KERNEL_SUCCESS;
    // Without a free entry the merged palette is already final: the list is not examined and
    // *lookup stays null.
    if (freeEntries != 0) {
        uint32_t filled = freeEntries, approximate = 1;
        status = V_CreateOptimizedPaletteForList(list, result, &filled, freeRun ? lookup : nullptr, &approximate);
        if (status == KERNEL_SUCCESS && !*lookup) {
            *lookup = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, DITHER_LOOKUP_ENTRIES, 4, TAG);
            if (!*lookup) status = KERNEL_ERROR_NO_MEMORY;
        }
        if (status == KERNEL_SUCCESS) {
            // From the end, so that the optimised colours at the front are
            // read before their places are written.
            int32_t j = (int32_t)freeEntries - 1;
            for (int32_t i = (int32_t)*count - 1; i >= 0; --i) {
                // With entries 1 and 3 free out of 4, the optimised colours start in places 0 and
                // 1. Place 3 takes the second, place 2 gets its fixed entry back from working,
                // place 1 takes the first and place 0 is restored. The test on j keeps the read
                // from going below the first entry.
                if (takes_colour(working[i]) && j >= 0) {
                    result[i] = result[j--];
                    if (callerPalette && !fromObject) set_colour(&callerPalette[i], result[i]);
                } else {
                    result[i] = working[i];
                }
            }
            if (approximate == 0) *count = exact_count(working, *count, freeEntries, filled);
        }
    }
    heap_free(fromObject);
    return status;
}

uint32_t* build_rgb555_index_lookup(const RGBQUAD* palette, uint32_t count) {
    if (!palette) return nullptr;
    uint32_t* lookup = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, DITHER_LOOKUP_ENTRIES, 4, TAG);
    if (!lookup) return nullptr;
    // The key holds red in its top five bits, then green, then blue. Each part is scaled by 8, so
    // key 0x7FFF searches for 248, 248, 248 rather than full white.
    for (uint32_t key = 0; key < DITHER_LOOKUP_ENTRIES; ++key)
        lookup[key] = 1 + find_nearest_palette_index(palette, count, (key >> 10) * 8, ((key >> 5) & 31) * 8,
                                                     (key & 31) * 8);
    return lookup;
}
