// Paint window, paint palettes, the monotonic test of look-up tables, image
// fitting and the page-fit resolution.
#include "src/kernel/c/krn/common/paintwindow.h"
#include <math.h>
#include <string.h>
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Sets which bits of a bitmap's samples are shown and through which look-up table, and works out
// how an image is placed in a rectangle or on a page. Both table setters run check_window before
// they change the bitmap, then store the window, replace the tables and set the flags last,
// because the monotonic test reads the stored table. 8-bit bitmaps leave that path early: their
// table is turned into a 256-entry palette instead. The fitting functions work on plain numbers
// and touch no table.
struct Window {
    int32_t low, high;
};

// The entries the paint palette of an 8-bit bitmap indexes in a table.
uint32_t paint_palette_entries(const Window& w) {
    // Window 2..5 is four bits wide and needs 16 entries; from eight bits up the answer stays at
    // 256, the number of values an 8-bit index can take.
    const int32_t bits = w.high - w.low + 1;
    return bits >= 8 ? 256u : 1u << bits;
}

// Steps common to both forms: the handle, the window and the arguments.
int check_window(const BitmapHandle* bitmap, int32_t low, int32_t high, const void* lut, uint32_t count, int32_t mode,
                 Window* w) {
    if (!bitmap) return -2;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // Negative bounds stand for the full depth: on a 12-bit bitmap, -1 and -1 become the window
    // 0..11.
    w->low = low < 0 ? 0 : low;
    w->high = high < 0 ? bitmap->BitsPerPixel - 1 : high;
    // A table with a count of 0 passes this line; at depths other than 8 the setters then treat it
    // as no table.
    if (w->low > w->high || (count > 0 && !lut) || (mode != 0 && mode != 1)) return KERNEL_ERROR_INVALID_PARAMETER;
    // The paint palette reads the entries of every index the window can give.
    if (bitmap->BitsPerPixel == 8 && lut && count < paint_palette_entries(*w)) return KERNEL_ERROR_INVALID_PARAMETER;
    return KERNEL_SUCCESS;
}

void set_windows(BitmapHandle* bitmap, const Window& w, int32_t mode) {
    bitmap->PaintLowBit = w.low;
    bitmap->PaintHighBit = w.high;
    // The data window and its value range are rewritten only when the window differs, so repeating
    // the same window keeps the MinVal and MaxVal already stored.
    if (mode == 1 && (bitmap->LowBit != w.low || bitmap->HighBit != w.high)) {
        bitmap->LowBit = w.low;
        bitmap->HighBit = w.high;
        bitmap->MinVal = 0;
        const int32_t bits = w.high - w.low + 1;
        // Window 4..11 has eight bits and gives 255. Shifting by 32 would be undefined, so the
        // full mask is written out; stored as a signed value it is -1.
        bitmap->MaxVal = (int32_t)(bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
    }
}

// Pointer and length are cleared together, so a recorded length cannot outlive its table.
void free_lut(BitmapHandle* bitmap) {
    if (bitmap->pLUT) global_block_free(bitmap->pLUT);
    bitmap->pLUT = nullptr;
    bitmap->LUTLength = 0;
}
void free_lut16(BitmapHandle* bitmap) {
    // The shorter handle layout has no 16-bit table fields, so they must not be touched before
    // this test.
    if (!bitmap_has_lut16_fields(bitmap)) return;
    if (bitmap->pLUT16) global_block_free(bitmap->pLUT16);
    bitmap->pLUT16 = nullptr;
    bitmap->LUTLength16 = 0;
}

void set_lut_flags(BitmapHandle* bitmap, int32_t mode, int nonMonotonic) {
    // Both flags are cleared first, so mode 0 switches off a table that an earlier call had
    // switched on, while the table itself stays stored.
    bitmap->Flags &= ~(BITMAP_USE_LUT | BITMAP_NON_LINEAR_LUT);
    if (mode == 1) bitmap->Flags |= BITMAP_USE_LUT | (nonMonotonic ? (uint32_t)BITMAP_NON_LINEAR_LUT : 0u);
}

// The paint palette's index rule: entry i shows the window value k.
struct PaintIndex {
    int32_t shift;
    uint32_t mask;
    PaintIndex(const BitmapHandle* bitmap, int32_t low, int32_t high) {
        const int32_t h = high < 0 ? bitmap->BitsPerPixel - 1 : high;
        int32_t bits = h - (low < 0 ? 0 : low) + 1;
        // The shift is taken from the high bit, so a window wider than the depth loses its lowest
        // bits: 0..11 on an 8-bit bitmap keeps eight bits and shifts by 4.
        if (bits > bitmap->BitsPerPixel) bits = bitmap->BitsPerPixel;
        if (bits < 0) bits = 0;
        // Window 2..5 gives bits 4, shift 2 and mask 15, so index 180 becomes (180 >> 2) & 15 =
        // 13.
        shift = h - bits + 1;
        mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    }
    // Shifting a 32-bit value by 32 or more is undefined, so a window that far up answers 0
    // directly.
    uint32_t operator()(uint32_t i) const { return shift >= 32 ? 0 : (i >> shift) & mask; }
};

// Gives the bitmap a 256-entry palette block (keeping one it has): 1 or -1.
int ensure_paint_palette(BitmapHandle* bitmap) {
    // The block is judged by nColors because fill_paint_palette writes 256 entries; a 16-colour
    // palette is freed and replaced.
    if (bitmap->pPalette && bitmap->nColors == 256) return KERNEL_SUCCESS;
    free_bitmap_palette(bitmap);
    bitmap->pPalette = (RGBQUAD*)global_block_alloc(256, sizeof(RGBQUAD), L"paintwindow.cpp");
    // free_bitmap_palette leaves nColors alone, so it is set here for both outcomes; a failed
    // allocation ends with no palette and no colours.
    bitmap->nColors = bitmap->pPalette ? 256 : 0;
    return bitmap->pPalette ? KERNEL_SUCCESS : KERNEL_ERROR_NO_MEMORY;
}

uint8_t high_byte_rounded(uint16_t w) {
    // 1000 gives (1000 + 127) >> 8 = 4, where the plain high byte is 3. From 65409 the sum would
    // reach 65536 and the cast would wrap 256 to 0, hence the separate answer for the top values.
    return w >= 65408 ? 255 : (uint8_t)((w + 127) >> 8);
}

// Entry i of the bitmap's 256-entry palette becomes entryOf(k) of its window value k.
template <typename EntryOf>
int fill_paint_palette(BitmapHandle* bitmap, int32_t lowBit, int32_t highBit, EntryOf entryOf) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    const int result = ensure_paint_palette(bitmap);
    if (result != KERNEL_SUCCESS) return result;
    // PaintIndex resolves negative bits itself, so callers that skip check_window may pass them
    // too.
    const PaintIndex index(bitmap, lowBit, highBit);
    for (uint32_t i = 0; i < 256; ++i) bitmap->pPalette[i] = entryOf(index(i));
    return KERNEL_SUCCESS;
}

// Each channel remembers the first direction it takes, and the walk ends at the first step against
// it: reds 0, 5, 5, 9 run one way, 0, 5, 3 do not. The stride counts array elements per entry, 1
// for RGBQUAD and 4 for the words of a 16-bit entry.
template <typename Entry, int (*Channel)(const Entry*, int)>
int non_monotonic(int fromMiddle, const Entry* palette, uint32_t count, uint32_t stride) {
    if (!palette || count < 2) return 0;
    const uint32_t start = fromMiddle ? count / 2 : 0;
    int direction[3] = {0, 0, 0};
    const Entry* previous = palette + (size_t)start * stride;
    for (uint32_t j = 1; j < count; ++j) {
        // With fromMiddle and 8 entries the order is 4, 5, 6, 7, 0, 1, 2, 3, so the step from the
        // table's end to entry 0 is tested like the others.
        const Entry* current = palette + (size_t)((start + j) % count) * stride;
        for (int c = 0; c < 3; ++c) {
            const int d = Channel(current, c) - Channel(previous, c);
            if (d == 0) continue;
            const int sign = d > 0 ? 1 : -1;
            if (!direction[c])
                direction[c] = sign;
            else if (direction[c] != sign)
                return 1;
        }
        previous = current;
    }
    return 0;
}
int quad_channel(const RGBQUAD* e, int c) {
    return c == 0 ? e->rgbRed : c == 1 ? e->rgbGreen : e->rgbBlue;
}
int word_channel(const uint16_t* e, int c) {
    // The words lie blue, green, red, so channel 0 reads word 2 and agrees with quad_channel.
    return e[2 - c];
}

int32_t saturate_long(double v) {
    // The range tests come before the cast because converting a double that does not fit the
    // integer is undefined.
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int32_t)v;
}

// The offset of one axis: rectangle size r, new size n.
bool align_offset(uint32_t align, double r, double n, double* offset) {
    switch (align) {
        case 0:
            *offset = 0;
            return true;
        case 1:
        case 2: {
            if (align == 1 && n >= r) {
                *offset = 0;
                return true;
            }
            // Half is added with the sign of the offset before truncating: size 15 in a rectangle
            // of 10 gives -2.5, then -3.
            const double half = (r - n) * 0.5;
            *offset = trunc(half < 0 ? half - 0.5 : half + 0.5);
            return true;
        }
        case 3:
            *offset = n < r ? r - n : 0;
            return true;
        default:
            // The offset stays unset here. fit_rect_into_rect refuses alignments above 3
            // beforehand, which is why it can ignore this result.
            return false;
    }
}

}  // namespace

int build_paint_palette(BitmapHandle* bitmap, const RGBQUAD* palette, int32_t lowBit, int32_t highBit) {
    return fill_paint_palette(bitmap, lowBit, highBit, [palette](uint32_t k) {
        // Without a table the window value is itself the grey and is not stretched: a 4-bit window
        // gives greys 0 to 15.
        return palette ? palette[k] : RGBQUAD{(BYTE)k, (BYTE)k, (BYTE)k, 0};
    });
}

int build_paint_palette16(BitmapHandle* bitmap, const uint16_t* palette, int32_t lowBit, int32_t highBit) {
    return fill_paint_palette(bitmap, lowBit, highBit, [palette](uint32_t k) {
        if (!palette) return RGBQUAD{(BYTE)k, (BYTE)k, (BYTE)k, 0};
        const uint16_t* e = palette + (size_t)k * 4;
        // RGBQUAD declares blue, green, red, reserved, the same order as the four words, so
        // nothing is swapped.
        return RGBQUAD{high_byte_rounded(e[0]), high_byte_rounded(e[1]), high_byte_rounded(e[2]), high_byte_rounded(e[3])};
    });
}

int is_palette_non_monotonic(int fromMiddle, const RGBQUAD* palette, uint32_t count) {
    return non_monotonic<RGBQUAD, quad_channel>(fromMiddle, palette, count, 1);
}

int is_palette16_non_monotonic(int fromMiddle, const uint16_t* palette, uint32_t count) {
    return non_monotonic<uint16_t, word_channel>(fromMiddle, palette, count, 4);
}

int V_SetBitmapPaintWindow(BitmapHandle* bitmap, int32_t lowBit, int32_t highBit, const RGBQUAD* lut, uint32_t count,
                           int32_t mode) {
    Window w;
    int result = check_window(bitmap, lowBit, highBit, lut, count, mode, &w);
    if (result != KERNEL_SUCCESS) return result;
    set_windows(bitmap, w, mode);
    // A caller may hand the bitmap's own table back; it is then kept, since it is still read
    // below.
    if (bitmap->pLUT != lut) free_lut(bitmap);
    free_lut16(bitmap);
    if (bitmap->BitsPerPixel == 8) {
        // On 8-bit bitmaps the table takes effect through the palette, so the flag goes off in
        // both modes. A null table gives the palette of plain greys.
        bitmap->Flags &= ~BITMAP_USE_LUT;
        return build_paint_palette(bitmap, lut, w.low, w.high);
    }
    if (lut && count) {
        if (bitmap->pLUT != lut) {
            bitmap->pLUT = (RGBQUAD*)global_block_alloc(count, sizeof(RGBQUAD), L"paintwindow.cpp");
            if (!bitmap->pLUT) return KERNEL_ERROR_NO_MEMORY;
            memcpy(bitmap->pLUT, lut, (size_t)count * sizeof(RGBQUAD));
        }
        // The length is written after the block exists, so a failed allocation leaves a null table
        // of length 0.
        bitmap->LUTLength = count;
        if (bitmap_has_lut16_fields(bitmap)) {
            result = convert_palette_channel_depth(&bitmap->pLUT, &bitmap->LUTLength, &bitmap->pLUT16,
                                                   &bitmap->LUTLength16, 1);
            if (result != KERNEL_SUCCESS) return result;
        }
    } else {
        free_lut(bitmap);
    }
    // Signed bitmaps start the test in the middle of the table, where the entries of their
    // negative samples lie.
    set_lut_flags(bitmap, mode,
                  mode == 1 && is_palette_non_monotonic(bitmap->Flags & BITMAP_SIGNED, bitmap->pLUT, bitmap->LUTLength));
    return KERNEL_SUCCESS;
}

int V_SetBitmapPaintWindowExt(BitmapHandle* bitmap, int32_t lowBit, int32_t highBit, const uint16_t* lut,
                              uint32_t count, int32_t mode) {
    Window w;
    int result = check_window(bitmap, lowBit, highBit, lut, count, mode, &w);
    if (result != KERNEL_SUCCESS) return result;
    if (bitmap->BitsPerPixel != 8 && bitmap->Order != ORDER_GRAY) return KERNEL_ERROR_INVALID_PARAMETER;

    if (!bitmap_has_lut16_fields(bitmap)) {
        // The older layout keeps 8-bit tables only: the high bytes of each word.
        RGBQUAD* narrow = nullptr;
        // With a count of 0 narrow stays null, which the 8-bit setter takes as no table.
        if (count) {
            narrow = (RGBQUAD*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, count, sizeof(RGBQUAD), __FILE__);
            if (!narrow) return KERNEL_ERROR_NO_MEMORY;
            for (uint32_t i = 0; i < count; ++i) {
                const uint16_t* e = lut + (size_t)i * 4;
                // This takes the plain high byte, unlike high_byte_rounded: 1000 becomes 3 here,
                // not 4.
                narrow[i] = {(BYTE)(e[0] >> 8), (BYTE)(e[1] >> 8), (BYTE)(e[2] >> 8), (BYTE)(e[3] >> 8)};
            }
        }
        // The 8-bit setter copies the entries or builds the palette from them, so the temporary
        // block can go right after the call.
        result = V_SetBitmapPaintWindow(bitmap, lowBit, highBit, narrow, count, mode);
        kernel_free(KERNEL_MEMORY_HEAP, narrow);
        return result;
    }

    set_windows(bitmap, w, mode);
    if (bitmap->pLUT16 != lut) free_lut16(bitmap);
    if (bitmap->BitsPerPixel == 8) {
        bitmap->Flags &= ~BITMAP_USE_LUT;
        return build_paint_palette16(bitmap, lut, w.low, w.high);
    }
    if (lut && count) {
        if (bitmap->pLUT16 != lut) {
            bitmap->pLUT16 = (uint16_t*)global_block_alloc(count, 8, L"paintwindow.cpp");
            if (!bitmap->pLUT16) return KERNEL_ERROR_NO_MEMORY;
            memcpy(bitmap->pLUT16, lut, (size_t)count * 8);
        }
        bitmap->LUTLength16 = count;
        // An 8-bit table that is long enough is reused; its first count entries are rewritten
        // below.
        if (!bitmap->pLUT || bitmap->LUTLength < count) {
            free_lut(bitmap);
            bitmap->pLUT = (RGBQUAD*)global_block_alloc(count, sizeof(RGBQUAD), L"paintwindow.cpp");
            if (!bitmap->pLUT) return KERNEL_ERROR_NO_MEMORY;
        }
        // Both lengths end up equal, which V_IsGrayscaleBitmap relies on: it refuses a 16-bit
        // table shorter than the 8-bit one.
        bitmap->LUTLength = count;
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t* e = bitmap->pLUT16 + (size_t)i * 4;
            bitmap->pLUT[i] = {(BYTE)(e[0] >> 8), (BYTE)(e[1] >> 8), (BYTE)(e[2] >> 8), (BYTE)(e[3] >> 8)};
        }
    } else {
        free_lut16(bitmap);
        free_lut(bitmap);
    }
    set_lut_flags(bitmap, mode,
                  mode == 1 && is_palette16_non_monotonic(bitmap->Flags & BITMAP_SIGNED, bitmap->pLUT16,
                                                          bitmap->LUTLength16));
    return KERNEL_SUCCESS;
}

int V_SetBitmapPaintWindowEx(BitmapHandle* bitmap, int32_t lowBit, int32_t highBit, const uint16_t* lut,
                             uint32_t count, int32_t mode) {
    return V_SetBitmapPaintWindowExt(bitmap, lowBit, highBit, lut, count, mode);
}

int fit_rect_into_rect(uint32_t width, uint32_t height, RECT* rect, uint32_t mode, uint32_t horizontalAlign,
                       uint32_t verticalAlign) {
    if (!rect || mode > FIT_HEIGHT || horizontalAlign > 3 || verticalAlign > 3) return KERNEL_ERROR_INVALID_PARAMETER;
    // A zero size or an inverted rectangle would give no scale (NaN sizes).
    if (width == 0 || height == 0 || rect->right < rect->left || rect->bottom < rect->top)
        return KERNEL_ERROR_INVALID_PARAMETER;
    const double w = width, h = height;
    // Widening the first operand makes the subtraction run in double, so a rectangle spanning the
    // whole 32-bit range does not overflow.
    const double rw = (double)rect->right - rect->left, rh = (double)rect->bottom - rect->top;
    // The mode is replaced by one of two others here, so the switch needs no case for it.
    if (mode == FIT_SHRINK_ONLY) mode = (w <= rw && h <= rh) ? FIT_NONE : FIT_ASPECT;
    const auto nearest = [](double x) { return trunc(x + 0.5); };
    double nw = w, nh = h, s = 1;
    switch (mode) {
        case FIT_ASPECT:
            // The rectangle's longer side sets the scale first, and the other side takes over when
            // the result would stick out. A 400 x 400 image in 200 x 100 tries 0.5, finds height
            // 200 above 100, and ends with 0.25 and 100 x 100.
            if (rw > rh) {
                s = rw / w;
                if (nearest(h * s) > rh) s = rh / h;
            } else {
                s = rh / h;
                if (nearest(w * s) > rw) s = rw / w;
            }
            nw = ceil(w * s);
            nh = ceil(h * s);
            break;
        case FIT_WIDTH:
        case FIT_HEIGHT:
            s = mode == FIT_WIDTH ? rw / w : rh / h;
            nw = ceil(w * s);
            nh = ceil(h * s);
            break;
        case FIT_STRETCH:
            nw = rw;
            nh = rh;
            break;
        default:
            break;
    }
    double dx, dy;
    align_offset(horizontalAlign, rw, nw, &dx);
    align_offset(verticalAlign, rh, nh, &dy);
    // Right and bottom are worked out from these unsaturated values, so clamping the left or top
    // edge does not shift them.
    const double left = rect->left + dx, top = rect->top + dy;
    rect->left = saturate_long(left);
    rect->top = saturate_long(top);
    rect->right = saturate_long(left + nw);
    rect->bottom = saturate_long(top + nh);
    return KERNEL_SUCCESS;
}

int fit_resolution_to_page(uint32_t width, uint32_t height, int32_t xResolution, int32_t yResolution,
                           int32_t* newX, int32_t* newY) {
    if (!newX || !newY) return KERNEL_ERROR_NULL_HANDLE;
    // No resolution measures no page (a division by zero, or a negative size).
    if (xResolution <= 0 || yResolution <= 0) return KERNEL_ERROR_INVALID_PARAMETER;
    // One axis at 96 or more is enough to leave both as they are. A zero size is caught before it
    // becomes a divisor.
    if (xResolution >= 96 || yResolution >= 96 || width == 0 || height == 0) return 2;
    const double pw = (double)width / xResolution, ph = (double)height / xResolution;
    // Here a is the scale for the upright page and b for the page on its side; the larger one
    // wins. 1100 x 850 pixels at 50 measure 22 x 17 inches, so a is about 0.39, b is 0.5, and 50 /
    // 0.5 gives 100.
    const double a = fmin(8.5 / pw, 11 / ph), b = fmin(11 / pw, 8.5 / ph);
    const double s = fmax(a, b);
    if (s >= 1) return 2;
    const double x = trunc(xResolution / s), y = trunc(yResolution / s);
    if (x < 1 || y < 1) return 2;
    *newX = saturate_long(x);
    *newY = saturate_long(y);
    return 1;
}

int V_FitBitmapResolutionToPage(BitmapHandle* bitmap) {
    if (!bitmap) return KERNEL_ERROR_NULL_HANDLE;
    if (bitmap->StructSize != BITMAP_HANDLE_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    // The resolutions go in by value and come back through pointers to the same fields; answers
    // other than 1 leave them unchanged.
    return fit_resolution_to_page((uint32_t)bitmap->Width, (uint32_t)bitmap->Height, bitmap->XResolution,
                                  bitmap->YResolution, &bitmap->XResolution, &bitmap->YResolution);
}
