// Palette storage of bitmaps, the grey test and the GDI palette bridge.
#include "src/kernel/c/krn/common/palette.h"
#include <stdlib.h>
#include <string.h>
#include "src/kernel/c/krn/common/guardedcalls.h"
#include "src/kernel/c/krn/common/sehguard.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Stores and copies the palettes of bitmaps, decides whether a bitmap is grey and which way its
// ramp runs, and converts between RGBQUAD tables and GDI palettes. The functions that replace a
// palette free the old block before they get the new one, so a failed allocation leaves the bitmap
// without one. The grey test picks the palette, the 8-bit table or the 16-bit table, and both
// table widths run through the same ramp templates. GDI palette calls are made inside
// seh_guarded_result, and display queries also pass through a replaceable device table.
const int KERNEL_ERROR_LUT_LENGTH = -1486;

bool struct_size_ok(const BitmapHandle* bitmap) { return bitmap_struct_size_ok(bitmap->StructSize); }

// A zeroed block of 256 entries.
RGBQUAD* new_palette_block() {
    // The block is full size even for a 2-colour palette, so entries put in later need no
    // reallocation.
    return (RGBQUAD*)global_block_alloc(PALETTE_BLOCK_ENTRIES, sizeof(RGBQUAD), L"palette.cpp");
}

// Red, green and blue of look-up-table entries of either width.
struct Lut8 {
    const RGBQUAD* e;
    // The ramp code looks at red alone; classify_grey_lut first checks that green and blue equal
    // it. The signed result lets falling steps come out negative.
    int32_t red(uint32_t i) const { return e[i].rgbRed; }
    bool grey(uint32_t i) const { return e[i].rgbRed == e[i].rgbGreen && e[i].rgbRed == e[i].rgbBlue; }
    // The view is moved, not copied: entry 0 of the result is entry i of this one.
    Lut8 from(uint32_t i) const { return {e + i}; }
};
struct Lut16 {
    // Not owned; the table must outlive the view.
    const uint16_t* e;  // blue, green, red, fourth word
    int32_t red(uint32_t i) const { return e[4 * i + 2]; }
    bool grey(uint32_t i) const { return e[4 * i + 2] == e[4 * i + 1] && e[4 * i + 2] == e[4 * i]; }
    Lut16 from(uint32_t i) const { return {e + 4 * i}; }
};

// Length of the run of near-constant step (within 1 of the first step) of m
// entries from start; broken when a step leaves it before the end.
template <class L>
uint32_t measure_ramp_segment(const L& lut, uint32_t start, uint32_t m, bool* broken) {
    *broken = false;
    if (m <= 1) return m;
    // Steps are held against the first one, not the one before, so a slow drift is caught as well.
    const int32_t step0 = lut.red(start + 1) - lut.red(start);
    for (uint32_t i = 1; i + 1 < m; ++i) {
        int32_t step = lut.red(start + i + 1) - lut.red(start + i);
        if (step < step0 - 1 || step > step0 + 1) {
            *broken = true;
            // Reds 0, 2, 5, 9 have steps 2, 3, 4; the last is more than 1 away from 2, so the
            // answer is 2 and the next run starts at entry 2.
            return i;
        }
    }
    return m;
}

template <class L>
int classify_ramp(const L& lut, uint32_t n, int32_t low, int32_t high, int32_t tolerance) {
    if (n == 0) return 3;
    const int32_t first = lut.red(0), last = lut.red(n - 1);
    int r;
    // Kind 1 is a rising ramp, 2 a falling one, 3 neither. This line tests the two end entries,
    // and a flat table counts as rising.
    if (first <= last && abs(first - low) <= tolerance && abs(last - high) <= tolerance) r = 1;
    else if (first > last && abs(first - high) <= tolerance && abs(last - low) <= tolerance) r = 2;
    else return 3;
    if (n <= 2) return r;
    bool broken;
    // Up to three runs of steady step are accepted, so a slope between two flat ends passes: 0, 0,
    // 0, 50, 100, 150, 150, 150 splits after 2 and after 5 entries, and the third run reaches the
    // end.
    uint32_t length = measure_ramp_segment(lut, 0, n, &broken);
    // A first run of one entry means the second step already differs from the first. That entry is
    // joined to the run after it, so it does not use up one of the three.
    if (length == 1) length = measure_ramp_segment(lut, 1, n - 1, &broken) + 1;
    if (!broken || length + 1 == n) return r;
    uint32_t total = length + measure_ramp_segment(lut, length, n - length, &broken);
    if (!broken || total + 1 == n) return r;
    measure_ramp_segment(lut, total, n - total, &broken);
    return broken ? 3 : r;
}

// The grey kind of a look-up table over a window of count entries (count no
// more than its length). zeroBitsKind gives the answer for a one-entry window.
template <class L>
int classify_grey_lut(const L& lut, uint32_t count, uint32_t length, int bits, bool isSigned, int32_t tolerance,
                      int (*zeroBitsKind)(int32_t firstRed)) {
    // One coloured entry inside the window settles the answer as 0, whatever the ramp looks like.
    for (uint32_t i = 0; i < count; ++i)
        if (!lut.grey(i)) return 0;
    if (bits == 0) return zeroBitsKind(lut.red(0));
    const int32_t first = lut.red(0), last = lut.red(count - 1);
    // Low and high come from the table's own ends, so the end test passes and the evenness of the
    // steps decides.
    if (!isSigned)
        return classify_ramp(lut, count, first < last ? first : last, first > last ? first : last, tolerance);
    // The upper half of the table serves the negative samples.
    const uint32_t half = length / 2;
    if (half == 0) return 3;
    const int32_t a = lut.red(half), b = lut.red(half - 1);
    // The table is read as two halves whose seam lies between the highest positive and the lowest
    // negative sample; comparing the two outer values gives the direction both halves must show.
    const int r = b < a ? 2 : 1;
    const int32_t lo = a < b ? a : b, hi = a > b ? a : b, mid = (lo + hi) / 2;
    // For 256 entries rising over the signed range, entry 128 is 0 and entry 127 is 255, so mid is
    // 127. The upper half must then run 0 to 127 and the lower half 128 to 255, the mirrored
    // window of the second call.
    const int32_t windowLow = a <= b ? lo : mid, windowHigh = a <= b ? mid : hi;
    if (classify_ramp(lut.from(half), half, windowLow, windowHigh, tolerance) != r) return 3;
    if (classify_ramp(lut, half, lo + hi - windowHigh, lo + hi - windowLow, tolerance) != r) return 3;
    return r;
}

int zero_bits_kind8(int32_t) { return 3; }
// A single entry shows no direction, so its brightness decides: the darkest 256 values answer 1,
// the brightest 256 answer 2, the rest 3. The 8-bit twin answers 3 for any value.
int zero_bits_kind16(int32_t firstRed) { return firstRed <= 255 ? 1 : firstRed < 65280 ? 3 : 2; }

int default_device_caps(HDC dc, int index) { return GetDeviceCaps(dc, index); }
UINT default_system_palette_entries(HDC dc, UINT first, UINT count, PALETTEENTRY* entries) {
    return GetSystemPaletteEntries(dc, first, count, entries);
}
const DisplayPaletteDevice GDI_DISPLAY = {default_device_caps, default_system_palette_entries};
// Starts at the GDI device, and set_display_palette_device keeps it non-null, so the query
// functions call through it without a test.
const DisplayPaletteDevice* g_display = &GDI_DISPLAY;

// A version-0x300 logical palette of up to 256 entries.
struct LogicalPalette {
    // Version and count come first as in LOGPALETTE, whose entry array is declared with one
    // element; the cast in guarded_CreatePalette depends on this layout.
    WORD version;
    WORD count;
    PALETTEENTRY entries[256];
};

HPALETTE guarded_CreatePalette(const LogicalPalette* palette) {
    return seh_guarded_result<HPALETTE>([&]() { return CreatePalette((const LOGPALETTE*)palette); });
}

}  // namespace

// ---- storage ----

RGBQUAD* duplicate_palette(const RGBQUAD* entries, uint32_t count) {
    // Null stands for bad arguments and for failed memory alike, so callers that must tell them
    // apart have to check the count first.
    if (!entries || count == 0 || count > PALETTE_BLOCK_ENTRIES) return nullptr;
    RGBQUAD* block = new_palette_block();
    if (block) memcpy(block, entries, count * sizeof(RGBQUAD));
    return block;
}

void free_bitmap_palette(BitmapHandle* bitmap) {
    if (bitmap->pPalette) global_block_free(bitmap->pPalette);
    // nColors is left as it was: set_bitmap_fixed_palette still reads it after this call.
    bitmap->pPalette = nullptr;
}

int set_bitmap_palette(BitmapHandle* bitmap, const RGBQUAD* entries, uint32_t count) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    // The old block goes before the copy is made, so entries must not point into the bitmap's own
    // palette.
    free_bitmap_palette(bitmap);
    // Null entries mean removing the palette; nColors then keeps its value.
    if (!entries) return KERNEL_SUCCESS;
    RGBQUAD* block = duplicate_palette(entries, count);
    if (!block) return KERNEL_ERROR_NO_MEMORY;
    bitmap->pPalette = block;
    bitmap->nColors = count;
    return KERNEL_SUCCESS;
}

int copy_bitmap_palette(BitmapHandle* destination, const BitmapHandle* source) {
    if (!destination || !source) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!struct_size_ok(source) || !struct_size_ok(destination)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // Source and destination must be different handles, because the destination's palette is gone
    // before the source's is read.
    free_bitmap_palette(destination);
    if (!source->pPalette) {
        destination->nColors = 0;
        return KERNEL_SUCCESS;
    }
    uint32_t count = source->nColors < PALETTE_BLOCK_ENTRIES ? source->nColors : PALETTE_BLOCK_ENTRIES;
    return set_bitmap_palette(destination, source->pPalette, count);
}

int set_bitmap_grey_palette(BitmapHandle* bitmap) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    // The depth is tested before the old palette is freed, so this refusal leaves it in place.
    if (bitmap->BitsPerPixel < 1 || bitmap->BitsPerPixel > 8) return -27;
    free_bitmap_palette(bitmap);
    bitmap->nColors = 1u << bitmap->BitsPerPixel;
    RGBQUAD* block = new_palette_block();
    if (!block) return KERNEL_ERROR_NO_MEMORY;
    fill_grey_palette(block, bitmap->nColors);
    bitmap->pPalette = block;
    return KERNEL_SUCCESS;
}

int set_bitmap_fixed_palette(BitmapHandle* bitmap) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    free_bitmap_palette(bitmap);
    // Looks for the depth whose colour count equals nColors: 16 gives depth 4. A count that is not
    // a power of two from 2 to 256 runs on to depth 9 and fails, with the old palette already
    // freed.
    uint32_t depth = 1;
    while (depth <= 8 && (1u << depth) != bitmap->nColors) ++depth;
    if (depth > 8) return KERNEL_FAILURE;
    RGBQUAD* block = duplicate_palette(get_fixed_palette_table(depth), bitmap->nColors);
    if (!block) return KERNEL_ERROR_NO_MEMORY;
    bitmap->pPalette = block;
    return KERNEL_SUCCESS;
}

RGBQUAD* new_fixed_palette(uint32_t depth) {
    if (depth > 8) return nullptr;
    // Depth 0 is served as depth 1 and gives two entries.
    if (depth == 0) depth = 1;
    return duplicate_palette(get_fixed_palette_table(depth), 1u << depth);
}

RGBQUAD* new_grey_palette_256() {
    RGBQUAD* block = new_palette_block();
    if (block) fill_grey_palette(block, 256);
    return block;
}

int V_PutBitmapPaletteEntries(BitmapHandle* bitmap, int32_t first, int32_t count, const RGBQUAD* entries) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return -2;
    if (!struct_size_ok(bitmap)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // Worked in 64 bits: first + count must not wrap past the palette.
    if (first < 0 || count < 0 || (int64_t)first + count > (int64_t)bitmap->nColors ||
        bitmap->nColors > PALETTE_BLOCK_ENTRIES || bitmap->BitsPerPixel > 8 || (count > 0 && !entries))
        return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap->pPalette) {
        // The new block is zeroed, so entries outside the range written here read as black until
        // they are put.
        bitmap->pPalette = new_palette_block();
        if (!bitmap->pPalette) return KERNEL_ERROR_NO_MEMORY;
    }
    if (count > 0) memcpy(bitmap->pPalette + first, entries, (size_t)count * sizeof(RGBQUAD));
    return KERNEL_SUCCESS;
}

uint32_t copy_bitmap_palette_entries(const BitmapHandle* bitmap, int32_t first, int32_t count, RGBQUAD* destination) {
    if (!bitmap || !destination || !bitmap->pPalette || first < 0 || count < 0) return 0;
    const uint32_t colors = bitmap->nColors < PALETTE_BLOCK_ENTRIES ? bitmap->nColors : PALETTE_BLOCK_ENTRIES;
    if ((uint32_t)first >= colors) return 0;
    // The sum is taken in 64 bits and cut at the palette's end: first 250 and count 20 with 256
    // colours copy 6 entries.
    const uint64_t end = (uint64_t)first + (uint32_t)count;
    const uint32_t copied = (uint32_t)((end < colors ? end : colors) - (uint32_t)first);
    memcpy(destination, bitmap->pPalette + first, copied * sizeof(RGBQUAD));
    return copied;
}

uint32_t copy_bitmap_palette_or_fixed(const BitmapHandle* bitmap, int32_t count, RGBQUAD* destination) {
    if (!bitmap || !destination || count <= 0) return 0;
    if (bitmap->pPalette) return copy_bitmap_palette_entries(bitmap, 0, count, destination);
    const RGBQUAD* fixed = get_fixed_palette_table((uint32_t)bitmap->BitsPerPixel);
    if (!fixed) return 0;
    uint32_t n = (uint32_t)count < bitmap->nColors ? (uint32_t)count : bitmap->nColors;
    const uint32_t entries = 1u << bitmap->BitsPerPixel;
    // nColors may exceed what the depth can index, so the fixed table is read no further than
    // 2^depth entries.
    if (n > entries) n = entries;
    memcpy(destination, fixed, n * sizeof(RGBQUAD));
    return n;
}

int V_GetBitmapPaletteEntries(const BitmapHandle* bitmap, int32_t first, int32_t count, RGBQUAD* destination) {
    if (!bitmap) return -2;
    if (!struct_size_ok(bitmap)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (count <= 0 || bitmap->BitsPerPixel > 8) return KERNEL_ERROR_INVALID_PARAMETER;
    // A partial copy counts as failure, yet the entries that did exist have already been written
    // to the destination.
    return copy_bitmap_palette_entries(bitmap, first, count, destination) == (uint32_t)count
               ? KERNEL_SUCCESS
               : KERNEL_ERROR_INVALID_PARAMETER;
}

int bitmap_palette_equals(const BitmapHandle* bitmap, const RGBQUAD* entries, uint32_t count) {
    if (!bitmap) return 0;
    // A missing palette on either side counts as equal, while a null bitmap counts as different.
    if (!bitmap->pPalette || !entries) return 1;
    // The shorter list sets the range, so a 16-colour palette equals a 256-entry table that begins
    // with the same colours. The fourth byte is not compared.
    uint32_t n = count < bitmap->nColors ? count : bitmap->nColors;
    if (n > PALETTE_BLOCK_ENTRIES) n = PALETTE_BLOCK_ENTRIES;
    for (uint32_t i = 0; i < n; ++i) {
        const RGBQUAD& a = bitmap->pPalette[i];
        const RGBQUAD& b = entries[i];
        if (a.rgbRed != b.rgbRed || a.rgbGreen != b.rgbGreen || a.rgbBlue != b.rgbBlue) return 0;
    }
    return 1;
}

// ---- grey test ----

int classify_lut_ramp(const RGBQUAD* entries, uint32_t count, int32_t low, int32_t high) {
    return entries ? classify_ramp(Lut8{entries}, count, low, high, 1) : 3;
}

int classify_lut16_ramp(const uint16_t* entries, uint32_t count, int32_t low, int32_t high) {
    // The ends may be off by 255 here against 1 for 8-bit entries, which is just under one step of
    // the high byte.
    return entries ? classify_ramp(Lut16{entries}, count, low, high, 255) : 3;
}

int V_IsGrayscaleBitmap(const BitmapHandle* bitmap) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!struct_size_ok(bitmap)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (bitmap->Order != ORDER_GRAY) {
        if (bitmap->BitsPerPixel > 8 || bitmap->BitsPerPixel < 0) return 0;
        RGBQUAD entries[PALETTE_BLOCK_ENTRIES];
        // A missing palette, a count of 0 and a count above 256 all fail here and answer 0, so the
        // local array is not read unfilled.
        if (V_GetBitmapPaletteEntries(bitmap, 0, (int32_t)bitmap->nColors, entries) != KERNEL_SUCCESS) return 0;
        int kind = classify_grey_palette(entries, bitmap->nColors);
        // A grey ramp with fewer colours than the depth can index is reported as 3 whatever its
        // direction, as with 16 greys on an 8-bit bitmap.
        return (bitmap->nColors == (1u << bitmap->BitsPerPixel) || kind == 0) ? kind : 3;
    }
    if (!is_bitmap_lut_complete(bitmap)) return KERNEL_ERROR_LUT_LENGTH;
    const int32_t high = bitmap->HighBit < 0 ? bitmap->BitsPerPixel - 1 : bitmap->HighBit;
    const int32_t low = bitmap->LowBit > 0 ? bitmap->LowBit : 0;
    int32_t bits = high - low + 1;
    if (bits > bitmap->BitsPerPixel) bits = bitmap->BitsPerPixel;
    if (bits < 0) bits = 0;
    // A window wider than its table would be read past the table's end.
    const uint64_t count = bits < 32 ? (1ull << bits) : (1ull << 32);
    const bool isSigned = (bitmap->Flags & BITMAP_SIGNED) != 0;
    if (bitmap_has_lut16_fields(bitmap) && (bitmap->Flags & (BITMAP_USE_LUT | BITMAP_NON_LINEAR_LUT)) &&
        bitmap->pLUT16) {
        // LUTLength is passed on as the length that the signed test halves, so the 16-bit table
        // must be at least that long too.
        if (count > bitmap->LUTLength16 || bitmap->LUTLength > bitmap->LUTLength16) return KERNEL_ERROR_LUT_LENGTH;
        return classify_grey_lut(Lut16{bitmap->pLUT16}, (uint32_t)count, bitmap->LUTLength, bits, isSigned, 255,
                                 zero_bits_kind16);
    }
    // Without an active table the samples show directly, which is a rising grey.
    if (!bitmap->pLUT || !(bitmap->Flags & BITMAP_USE_LUT)) return 1;
    if (count > bitmap->LUTLength) return KERNEL_ERROR_LUT_LENGTH;
    return classify_grey_lut(Lut8{bitmap->pLUT}, (uint32_t)count, bitmap->LUTLength, bits, isSigned, 1,
                             zero_bits_kind8);
}

int V_IsGrayscaleBitmapEx(const BitmapHandle* bitmap) { return V_IsGrayscaleBitmap(bitmap); }

// ---- GDI bridge ----

HPALETTE create_gdi_palette(const RGBQUAD* entries, uint32_t count) {
    if (!entries || count > 256) return nullptr;
    LogicalPalette palette;
    palette.version = 0x300;
    palette.count = (WORD)count;
    // PALETTEENTRY begins with red and RGBQUAD with blue, so the channels are placed one by one
    // instead of copying the block.
    for (uint32_t i = 0; i < count; ++i)
        palette.entries[i] = {entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue, entries[i].rgbReserved};
    return guarded_CreatePalette(&palette);
}

HPALETTE create_gdi_palette_for_bitmap(const BitmapHandle* bitmap) {
    if (!bitmap || !struct_size_ok(bitmap) || !bitmap->pPalette) return nullptr;
    return create_gdi_palette(bitmap->pPalette, bitmap->nColors);
}

uint32_t get_gdi_palette_size(HPALETTE palette) {
    if (!palette) return 0;
    WORD count = 0;
    // For a palette, GetObject stores just the 16-bit number of entries.
    int got = seh_guarded_result<int>([&]() { return GetObjectW(palette, sizeof(count), &count); });
    return got ? count : 0;
}

uint32_t get_gdi_palette_entries(HPALETTE palette, uint32_t count, RGBQUAD* destination) {
    if (!destination) return 0;
    // The destination needs room for count entries, 256 at the largest.
    if (count > 256) count = 256;
    PALETTEENTRY entries[256];
    UINT got = seh_guarded_result<UINT>([&]() { return GetPaletteEntries(palette, 0, count, entries); });
    if (got == 0 || got > 256) return 0;
    for (UINT i = 0; i < got; ++i)
        destination[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, entries[i].peFlags};
    return got;
}

uint32_t set_gdi_palette_entries(HPALETTE palette, uint32_t first, uint32_t count, const RGBQUAD* entries) {
    if (!entries) return 0;
    if (count > 256) count = 256;
    PALETTEENTRY converted[256];
    for (uint32_t i = 0; i < count; ++i)
        converted[i] = {entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue, entries[i].rgbReserved};
    return seh_guarded_result<UINT>([&]() { return SetPaletteEntries(palette, first, count, converted); });
}

HPALETTE duplicate_gdi_palette(HPALETTE palette) {
    uint32_t count = get_gdi_palette_size(palette);
    if (count == 0 || count > 256) return nullptr;
    RGBQUAD* entries = (RGBQUAD*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, count, sizeof(RGBQUAD), "palette.cpp");
    if (!entries) return nullptr;
    HPALETTE copy = nullptr;
    // A short read gives null instead of a palette with entries missing.
    if (get_gdi_palette_entries(palette, count, entries) == count) copy = create_gdi_palette(entries, count);
    heap_free(entries);
    return copy;
}

int set_bitmap_palette_from_gdi(BitmapHandle* bitmap, HPALETTE palette) {
    if (!bitmap) return -2;
    if (!struct_size_ok(bitmap)) return KERNEL_ERROR_STRUCTURE_SIZE;
    uint32_t count = get_gdi_palette_size(palette);
    // Tested while the old palette is still attached, so this refusal leaves the bitmap unchanged.
    if (!palette || count < 2 || count > 256) return KERNEL_ERROR_INVALID_PARAMETER;
    free_bitmap_palette(bitmap);
    RGBQUAD* block = new_palette_block();
    if (!block) return KERNEL_ERROR_NO_MEMORY;
    if (get_gdi_palette_entries(palette, count, block) != count) {
        // The block is not attached to the bitmap yet, so it has to be freed here.
        global_block_free(block);
        return KERNEL_ERROR_INVALID_PARAMETER;
    }
    bitmap->pPalette = block;
    bitmap->nColors = count;
    return KERNEL_SUCCESS;
}

const DisplayPaletteDevice* set_display_palette_device(const DisplayPaletteDevice* device) {
    const DisplayPaletteDevice* old = g_display;
    // The pointer is stored, not the table behind it, so a caller's device must stay alive until
    // it is replaced.
    g_display = device ? device : &GDI_DISPLAY;
    // The built-in device is reported as null, so the returned value can be passed back in to
    // restore the earlier state.
    return old == &GDI_DISPLAY ? nullptr : old;
}

int display_device_caps(HDC dc, int index) {
    return seh_guarded_result<int>([&]() { return g_display->getDeviceCaps(dc, index); });
}

UINT display_system_palette_entries(HDC dc, UINT first, UINT count, PALETTEENTRY* entries) {
    return seh_guarded_result<UINT>([&]() { return g_display->getSystemPaletteEntries(dc, first, count, entries); });
}

HPALETTE create_screen_palette() {
    HDC dc = guarded_GetDC(nullptr);
    if (!dc) return nullptr;
    // Screens without a settable system palette skip this branch, and the answer is null.
    if (display_device_caps(dc, RASTERCAPS) & RC_PALETTE) {
        int size = display_device_caps(dc, SIZEPALETTE);
        LogicalPalette logical;
        logical.version = 0x300;
        // The size comes from a replaceable device, so it is held to the 256 entries of the local
        // array.
        UINT count = size < 0 ? 0 : size > 256 ? 256 : (UINT)size;
        UINT got = display_system_palette_entries(dc, 0, count, logical.entries);
        // Records the smaller of the number asked for and the number answered, so the palette
        // covers entries that were requested.
        logical.count = (WORD)(got < count ? got : count);
        // Both ways out of the function release the screen DC once; CreatePalette does not need
        // it.
        guarded_ReleaseDC(dc);
        return guarded_CreatePalette(&logical);
    }
    guarded_ReleaseDC(dc);
    return nullptr;
}

uint32_t nearest_gdi_palette_index(const BitmapHandle* bitmap, COLORREF colour) {
    if (!bitmap) return 0;
    HPALETTE palette = create_gdi_palette_for_bitmap(bitmap);
    // 0 is also a valid index, so a caller cannot tell this failure from a match with the first
    // entry.
    if (!palette) return 0;
    // The top byte of a COLORREF can mark it as a palette index or a palette-relative colour;
    // clearing it leaves a plain RGB value.
    UINT index = seh_guarded_result<UINT>([&]() { return GetNearestPaletteIndex(palette, colour & 0xFFFFFF); });
    // The GDI palette is built and deleted within each call, which makes this costly for looking
    // up many colours.
    guarded_DeleteObject(palette);
    return index;
}
