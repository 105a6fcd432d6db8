// Colour count: the key and list entry of each kind of bitmap, and the scan of
// the region's runs through the presence set.
#include "src/kernel/c/krn/common/colorcount.h"
#include <string.h>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/progress.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/rowconvert_pixels.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "src/kernel/c/krn/common/windith.h"

namespace {

// Counts distinct colours by turning each pixel into an integer key and setting that key's bit in
// a presence set, so a colour counts only when its bit was clear. V_GetBitmapColorCount picks the
// key kind, sizes the set and works out the stopping counts, all in one Counter, before the first
// row is read. It then feeds each row's region runs to run, which calls key per pixel and returns
// true to end the scan early. Every key must stay below the number of bits the set was sized for,
// so key and the choice of keyBits have to change together.
const wchar_t* const TAG = L"colorcount";

// Repeating the top bits in the low ones spreads the field over the whole byte range: 31 gives 248
// | 7 = 255 and 16 gives 128 | 4 = 132.
uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t widen6(uint32_t v) { return (v << 2) | (v >> 4); }
RGBQUAD entry(uint32_t blue, uint32_t green, uint32_t red) { return RGBQUAD{(BYTE)blue, (BYTE)green, (BYTE)red, 0}; }

// How the pixels of one bitmap are keyed.
enum KeyKind { PALETTE, GREY_LUT, GREY, COLOUR555, COLOUR565, BYTES24, BYTES32, WORDS48, WORDS64 };

// The code sets neither count nor, for palette bitmaps, stopValue, so it depends on the record
// arriving zero-filled.
struct Counter {
    KeyKind kind;
    int32_t bits, order;
    bool blueFirst;                // list entries keep the stored channel order
    // Entries of equal colour share the lowest index, so with entries 0 and 3 alike keyOf[3] is 0
    // and both count once.
    uint32_t keyOf[256];           // palette bitmaps: the first entry of each colour
    RGBQUAD palette[256];
    uint32_t mask, shift;          // grey window
    const RGBQUAD* lut;
    uint32_t lutLength;
    uint8_t* seen;                 // the presence set
    // stopValue is the number of possible keys of the depth; limit is the count that ends a scan
    // with a list or a palette.
    uint32_t count, capacity, limit, stopValue;
    bool hasList, limited;
    RGBQUAD* list;

    // The key of pixel x and its list entry.
    uint32_t key(const uint8_t* row, uint32_t x, RGBQUAD* e) const {
        switch (kind) {
        case PALETTE: {
            const uint32_t i = bits == 8 ? row[x] : packed::get_field(row, x, (uint32_t)bits);
            *e = palette[i];
            return keyOf[i];
        }
        case GREY_LUT: case GREY: {
            const uint32_t s = bits == 12 ? packed::get12(row, x)
                               : bits == 16 ? rowpix::load16(row + 2 * x) : rowpix::load32(row + 4 * x);
            const uint32_t v = (s >> shift) & mask;
            if (kind == GREY) {
                *e = entry(v, v, v);
                return v;
            }
            // Samples past the table take its last entry. The length cannot be 0 here, because an
            // empty table is dropped when the kind is chosen.
            const RGBQUAD& t = lut[v < lutLength ? v : lutLength - 1];
            *e = t;
            // The key is the table's colour, not the sample, so two samples mapped to one colour
            // count once. It needs the full 24-bit set.
            return ((uint32_t)t.rgbBlue << 16) | ((uint32_t)t.rgbGreen << 8) | t.rgbRed;
        }
        case COLOUR555: {
            // The unused top bit is cleared, otherwise equal colours could differ and the key
            // could pass the 15-bit set.
            const uint32_t p = rowpix::load16(row + 2 * x) & 0x7FFF;
            const uint32_t lo = widen5(p & 31), mid = widen5((p >> 5) & 31), hi = widen5(p >> 10);
            *e = order == ORDER_BGR ? entry(lo, mid, hi) : entry(hi, mid, lo);
            return p;
        }
        case COLOUR565: {
            const uint32_t p = rowpix::load16(row + 2 * x);
            *e = entry(widen5(p & 31), widen6((p >> 5) & 63), widen5(p >> 11));
            return p;
        }
        default: {
            const uint8_t* p;
            uint32_t b0, b1, b2;
            if (kind == BYTES24 || kind == BYTES32) {
                p = row + (kind == BYTES24 ? 3 : 4) * (size_t)x;
                b0 = p[0], b1 = p[1], b2 = p[2];
            } else {
                p = row + (kind == WORDS48 ? 6 : 8) * (size_t)x;
                // The high byte of each little-endian 16-bit sample is taken, so colours that
                // differ only in the low bytes count as one.
                b0 = p[1], b1 = p[3], b2 = p[5];
            }
            *e = blueFirst ? entry(b0, b1, b2) : entry(b2, b1, b0);
            // The key keeps the stored channel order whatever blueFirst says; it serves only to
            // tell colours apart within one bitmap.
            return (b0 << 16) | (b1 << 8) | b2;
        }
        }
    }

    // Counts the pixels [x0, x1) of a row; true when the scan is to stop.
    bool run(const uint8_t* row, uint32_t x0, uint32_t x1) {
        for (uint32_t x = x0; x < x1; ++x) {
            RGBQUAD e;
            const uint32_t k = key(row, x, &e);
            uint8_t& byte = seen[k >> 3];
            // Key 10 lands in byte 1 (10 >> 3) under bit 0x20 (0x80 >> 2).
            const uint8_t bit = (uint8_t)(0x80 >> (k & 7));
            if (byte & bit) continue;
            byte |= bit;
            ++count;
            // Without a list the capacity is 0, so this branch is never entered and list is not
            // touched.
            if (count <= capacity) {
                list[count - 1] = e;
                if ((kind == COLOUR555 || kind == COLOUR565) && count >= stopValue) return true;
            } else if (hasList || kind == PALETTE) {
                // The colour that reaches capacity + 1 is counted but not stored: with room for 2,
                // the third colour ends the scan with a count of 3, which tells the caller the
                // list was too small.
                if (count >= limit) return true;
            } else if (limited && count >= stopValue) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace

int V_GetBitmapColorCount(BitmapHandle* bitmap, uint32_t* count, RGBQUAD* list) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return -2;
    if (!count) return KERNEL_ERROR_INVALID_PARAMETER;
    Counter* c = (Counter*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(Counter), TAG);
    if (!c) return KERNEL_ERROR_NO_MEMORY;
    c->bits = bitmap->BitsPerPixel;
    c->order = bitmap->Order;
    c->hasList = list != nullptr;
    c->list = list;
    c->capacity = list ? *count : 0;
    c->limited = true;

    // The key kind and the presence set's size in bits (a power of two).
    uint32_t keyBits = 24;
    const bool grey = bitmap->Order == ORDER_GRAY && (c->bits == 12 || c->bits == 16 || c->bits == 32);
    // Tested before the grey case, so grey bitmaps of up to 8 bits are also counted through their
    // palette.
    if (c->bits >= 1 && c->bits <= 8) {
        c->kind = PALETTE;
        keyBits = (uint32_t)c->bits;
    } else if (grey) {
        c->lut = c->bits != 32 ? bitmap->pLUT : nullptr;
        c->lutLength = bitmap->LUTLength;
        if (c->lut && !c->lutLength) c->lut = nullptr;
        // List entries hold a grey in one byte per channel, so a list without a look-up table asks
        // for a window of 8 bits; otherwise the full depth is allowed.
        const int32_t widest = (list && !bitmap->pLUT) ? 8 : c->bits;
        uint32_t n = 0;
        if (grey_window(bitmap, widest, &n, &c->mask, &c->shift) != KERNEL_SUCCESS) {
            heap_free(c);
            return KERNEL_ERROR_INVALID_PARAMETER;
        }
        c->kind = c->lut ? GREY_LUT : GREY;
        if (!c->lut) keyBits = n;
        c->stopValue = 1u << (c->bits == 32 ? 0 : c->bits);
        // A 32-bit grey count has no such bound: 1 << 32 does not fit stopValue, so without a list
        // the scan runs to the end.
        c->limited = c->bits != 32;
    } else if (c->bits == 16) {
        c->kind = (c->order == ORDER_RGB || c->order == ORDER_BGR) ? COLOUR555 : COLOUR565;
        keyBits = c->kind == COLOUR555 ? 15 : 16;
        c->stopValue = 1u << keyBits;
    } else if (c->bits == 24 || c->bits == 32 || c->bits == 48 || c->bits == 64) {
        c->kind = c->bits == 24 ? BYTES24 : c->bits == 32 ? BYTES32 : c->bits == 48 ? WORDS48 : WORDS64;
        c->blueFirst = c->order == ORDER_BGR || (c->order == ORDER_5 && (c->bits == 24 || c->bits == 48));
        c->stopValue = 1u << 24;
    } else {
        // Other depths have no colours to count.
        *count = 0;
        heap_free(c);
        return KERNEL_SUCCESS;
    }

    // The limit: every palette colour, or one past the list.
    if (c->kind == PALETTE) {
        const uint32_t entries = 1u << c->bits;
        uint32_t used = entries;
        if (bitmap->pPalette) {
            used = bitmap->nColors < entries ? bitmap->nColors : entries;
            memcpy(c->palette, bitmap->pPalette, entries * sizeof(RGBQUAD));
        } else {
            memcpy(c->palette, get_fixed_palette_table((uint32_t)c->bits), entries * sizeof(RGBQUAD));
        }
        uint32_t own = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            uint32_t j = 0;
            while (j < i && (c->palette[j].rgbBlue != c->palette[i].rgbBlue ||
                             c->palette[j].rgbGreen != c->palette[i].rgbGreen ||
                             c->palette[j].rgbRed != c->palette[i].rgbRed))
                ++j;
            c->keyOf[i] = j;
            // Only the first entry of a colour counts, and only among the colours in use, so own
            // is the number of distinct palette colours.
            if (j == i && i < used) ++own;
        }
        // With 200 distinct colours and room for 16 the scan stops at 17; without a list it stops
        // at 200.
        c->limit = (list && own > c->capacity) ? c->capacity + 1 : own;
    } else {
        c->limit = c->capacity + 1;
    }

    // The shift is done in 64 bits because keyBits can reach 32. The extra byte covers tiny sets:
    // 1-bit pixels give 2 / 8 = 0, yet their two keys need a byte.
    const uint64_t setBytes = ((uint64_t)1 << keyBits) / 8 + 1;
    c->seen = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, (uint32_t)setBytes, 1, TAG);
    uint32_t boundaries = 0;
    V_GetBitmapRegionRowSize(bitmap, &boundaries);
    uint8_t* row = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, bitmap->BytesPerLine, 1, TAG);
    int32_t* pairs = (int32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, boundaries ? boundaries : 2, 4, TAG);
    int result = KERNEL_SUCCESS;
    // No early return from here on, so that every path reaches the release and the frees at the
    // end.
    if (!c->seen || !row || !pairs) result = KERNEL_ERROR_NO_MEMORY;

    RECT rows = {};
    get_region_bounds_clipped(bitmap, &rows);
    const int32_t height = rows.bottom > rows.top ? rows.bottom - rows.top : 0;
    int taken = 0;
    if (result == KERNEL_SUCCESS) result = access_bitmap_checked(bitmap, &taken);
    // An empty region still gets one step; the row loop is then skipped and the count is 0.
    ProgressSteps progress = status_progress((uint32_t)(height > 0 ? height : 1));
    if (result == KERNEL_SUCCESS) result = progress.Start();
    bool stopped = false;
    for (int32_t y = rows.top; result == KERNEL_SUCCESS && !stopped && y < rows.bottom; ++y) {
        // Failed row and region reads stop the count with the service's code.
        int moved = V_GetBitmapRow(bitmap, row, y, bitmap->BytesPerLine);
        if (moved < 0) {
            result = moved;
            break;
        }
        uint32_t n = 0;
        result = V_GetBitmapRegionRow(bitmap, y, pairs, &n);
        if (result != KERNEL_SUCCESS) break;
        // Boundaries come in pairs, start included and end excluded; both are clamped to the row
        // so that key never reads outside it.
        for (uint32_t i = 0; i + 1 < n && !stopped; i += 2) {
            const int32_t x0 = pairs[i] < 0 ? 0 : pairs[i];
            const int32_t x1 = pairs[i + 1] > bitmap->Width ? bitmap->Width : pairs[i + 1];
            if (x0 < x1) stopped = c->run(row, (uint32_t)x0, (uint32_t)x1);
        }
        if (!stopped) result = progress.Step();
    }
    // An early stop leaves rows without their step, so completion is reported directly.
    if (result == KERNEL_SUCCESS && stopped) result = progress.Report(100);
    if (result == KERNEL_SUCCESS) *count = c->count;
    if (taken) {
        const int released = V_ReleaseBitmap(bitmap);
        // A release failure replaces only a success, so the first error is the one returned. The
        // count has already been written by then.
        if (result == KERNEL_SUCCESS) result = released;
    }
    heap_free(pairs);
    heap_free(row);
    heap_free(c->seen);
    heap_free(c);
    return result;
}

