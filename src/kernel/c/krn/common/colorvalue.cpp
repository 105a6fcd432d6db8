// Kernel colour values: their resolution for a bitmap, their RGB colour on it,
// and the row fill in every pixel format.
#include "src/kernel/c/krn/common/colorvalue.h"
#include <string.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/palmatch.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/rowconvert_pixels.h"

using namespace rowpix;

namespace {

// Translates kernel colour values, whose high bits tell plain colours, grey levels and palette
// indexes apart, into what a given bitmap can hold. One function resolves a value to another value
// that suits the bitmap, a second builds on it and follows indexes back to a colour, and the row
// fill makes its own choice of index or components, packs one pixel and repeats it. Bitmaps are
// only read here; the row fill writes to the caller's buffer alone. Plain colours carry red in the
// lowest byte, then green, then blue.
bool lut_active(const BitmapHandle* b) { return b->pLUT && (b->Flags & BITMAP_USE_LUT); }

// The bitmap's palette entry nearest to the colour; 0 without a palette.
uint32_t nearest_entry(const BitmapHandle* b, uint32_t value) {
    if (!b->pPalette || b->nColors == 0) return 0;
    // The search is held to 256 entries even if the handle states more.
    const uint32_t count = b->nColors < 256 ? b->nColors : 256;
    return find_nearest_palette_index(b->pPalette, count, value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// Repeats a pixel of `size` bytes count times: one pixel, then copies of what
// is written, doubling.
void repeat(uint8_t* row, int32_t count, const uint8_t* pixel, size_t size) {
    if (count <= 0) return;
    const size_t total = (size_t)count * size;
    memcpy(row, pixel, size);
    // Each copy takes at most the bytes already written, so source and target never overlap. For 5
    // pixels of 3 bytes the copies are 3, 6 and then the remaining 3 bytes.
    for (size_t done = size; done < total; done *= 2) memcpy(row + done, row, done < total - done ? done : total - done);
}

uint32_t rgb_of(const RGBQUAD& e) { return e.rgbRed | ((uint32_t)e.rgbGreen << 8) | ((uint32_t)e.rgbBlue << 16); }

uint32_t index_color_of(uint32_t index) { return make_index_color(index & 0xFFFF); }

}  // namespace

// The reference is the bitmap whose palette gives an index value its colour; the result suits the
// first bitmap. Without a bitmap the value comes back unchanged.
uint32_t resolve_color_for_bitmap(const BitmapHandle* bitmap, const BitmapHandle* reference, uint32_t value) {
    if (!bitmap) return value;
    if (color_kind(value) == COLOR_KIND_GRAY) {
        // A grey value carries its level in bits 8 to 15.
        const uint32_t g = (value >> 8) & 0xFF;
        if (bitmap->Order == ORDER_GRAY) {
            if (!lut_active(bitmap)) return value;
            // A full 16-bit table is searched one entry short, so the index fits 16 bits.
            const uint32_t length = bitmap->LUTLength == 65536 ? 65535 : bitmap->LUTLength;
            return index_color_of(find_nearest_palette_index(bitmap->pLUT, length, g, g, g));
        }
        // Bitmaps in other orders see grey as a colour with equal components, so level 0x40
        // continues as 0x404040.
        value = g | (g << 8) | (g << 16);
    }
    const bool palettes = bitmap->BitsPerPixel <= 8;
    if (color_kind(value) != COLOR_KIND_INDEX)
        return palettes ? index_color_of(nearest_gdi_palette_index(bitmap, value)) : value;
    RGBQUAD wanted;
    if (reference && reference->BitsPerPixel <= 8 && V_GetBitmapPaletteEntries(reference, (int32_t)(value & 0xFF), 1, &wanted) == 1) {
        if (!palettes) return rgb_of(wanted);
        RGBQUAD own;
        // When both palettes agree at this index it is kept. That saves a search and avoids
        // switching to another entry of the same colour.
        if (V_GetBitmapPaletteEntries(bitmap, (int32_t)(value & 0xFF), 1, &own) == 1 && own.rgbRed == wanted.rgbRed &&
            own.rgbGreen == wanted.rgbGreen && own.rgbBlue == wanted.rgbBlue)
            return value;
        return index_color_of(nearest_gdi_palette_index(bitmap, rgb_of(wanted)));
    }
    // The index has no colour without a usable reference palette, so black takes its place.
    return palettes ? index_color_of(nearest_gdi_palette_index(bitmap, 0)) : 0;
}

uint32_t color_to_rgb_for_bitmap(const BitmapHandle* bitmap, uint32_t value) {
    if (!bitmap || !bitmap_struct_size_ok(bitmap->StructSize)) return 0;
    // The bitmap is its own reference, so an index into its palette resolves to itself.
    const uint32_t r = resolve_color_for_bitmap(bitmap, bitmap, value);
    const uint32_t index = r & 0xFFFFFF;
    if ((r & 0x01000000u) && bitmap->BitsPerPixel <= 8) {
        // An index without a palette entry is returned still marked as an index, not as a colour.
        if ((int32_t)index >= (int32_t)bitmap->nColors || !bitmap->pPalette) return r;
        return rgb_of(bitmap->pPalette[index]);
    }
    if (!(r & 0x04000000u) || bitmap->BitsPerPixel < 9 || bitmap->BitsPerPixel > 16) return r;
    if (bitmap->pLUT && index < bitmap->LUTLength) return rgb_of(bitmap->pLUT[index]);
    // The field test comes first because a handle in the shorter layout has no 16-bit table to
    // read.
    const uint16_t* lut16 = bitmap_has_lut16_fields(bitmap) ? bitmap->pLUT16 : nullptr;
    if (lut16 && index < bitmap->LUTLength16) {
        const uint16_t* e = lut16 + 4 * (size_t)index;
        // Entries are four 16-bit words with blue first, and the high byte of each is kept: the
        // words 0x1200, 0x3400, 0x5600 give 0x123456.
        return (uint32_t)(e[2] >> 8) | ((uint32_t)(e[1] >> 8) << 8) | ((uint32_t)(e[0] >> 8) << 16);
    }
    return r;
}

// The buffer must hold count pixels rounded up to whole bytes. A negative count is taken as 0, and
// alpha matters at 32 and 64 bits alone.
int fill_row_with_color(const BitmapHandle* bitmap, uint32_t value, void* rowBuffer, int32_t count, uint8_t alpha) {
    if (!bitmap || !rowBuffer) return KERNEL_ERROR_INVALID_PARAMETER;
    uint8_t* row = (uint8_t*)rowBuffer;
    const int32_t depth = bitmap->BitsPerPixel, order = bitmap->Order;
    const bool greyOrdered = order == ORDER_GRAY;

    // The grey window of a grey-ordered bitmap.
    int32_t bits = 0, shift = 0;
    if (greyOrdered) {
        // Negative limits mean the full depth. With LowBit 4 and HighBit 11 the window has 8 bits
        // and a shift of 4; with both at -1 on 12 bits it has 12 bits and no shift.
        const int32_t high = bitmap->HighBit < 0 ? depth - 1 : bitmap->HighBit;
        const int32_t low = bitmap->LowBit < 0 ? 0 : bitmap->LowBit;
        if (low > high || high > 31) return KERNEL_ERROR_INVALID_PARAMETER;
        bits = high - low + 1 < depth ? high - low + 1 : depth;
        shift = high - bits + 1;
    }
    // A grey level stays as it is only where the pixel stores it directly; through an active
    // lookup table or in a colour order it has to be a colour first.
    if (color_kind(value) == COLOR_KIND_GRAY && (!greyOrdered || lut_active(bitmap))) {
        const uint32_t g = (value >> 8) & 0xFF;
        value = g | (g << 8) | (g << 16);
    }
    const uint32_t kind = color_kind(value);
    const uint32_t red = value & 0xFF, green = (value >> 8) & 0xFF, blue = (value >> 16) & 0xFF;
    const uint32_t index = depth <= 8 ? (kind == COLOR_KIND_INDEX ? value : nearest_entry(bitmap, value)) : 0;
    const int32_t n = count < 0 ? 0 : count;

    switch (depth) {
    case 1:
        // Below 8 bits the index is spread over a whole byte so that memset can write it: index 2
        // at 2 bits gives 0xAA, index 7 at 4 bits gives 0x77. Unused bits of the last byte are
        // filled too.
        memset(row, (index & 1) ? 0xFF : 0x00, ((size_t)n + 7) / 8);
        break;
    case 2:
        memset(row, (int)((index & 3) * 0x55), ((size_t)n + 3) / 4);
        break;
    case 4:
        memset(row, (int)((index & 15) * 0x11), ((size_t)n + 1) / 2);
        break;
    case 8:
        memset(row, (int)(index & 0xFF), (size_t)n);
        break;
    case 3: case 5: case 6: case 7:
        // Fields of these widths straddle byte boundaries, so no single byte pattern repeats and
        // each is placed separately.
        for (int32_t j = 0; j < n; ++j) packed::put_field(row, (uint32_t)j, (uint32_t)depth, index);
        break;
    case 12:
    case 16: {
        uint32_t v;
        const uint32_t g = gray_level(red, green, blue);
        if (depth == 12 || greyOrdered) {
            // Index and grey values are stored directly, cut to the depth. Otherwise a grey level
            // is widened to 16 bits by 257 and its top bits go into the window: level 255 with 8
            // bits and shift 4 becomes 65535, then 255, then 4080.
            if (kind == COLOR_KIND_INDEX || kind == COLOR_KIND_GRAY)
                v = value & (depth == 12 ? 0xFFF : 0xFFFF);
            else if (depth == 12 && kind == COLOR_KIND_FILL_LEVEL)
                v = ((value & 0xFFFF) >> (16 - bits)) << shift;
            else if (lut_active(bitmap))
                v = find_nearest_palette_index(bitmap->pLUT, bitmap->LUTLength, red, green, blue) << shift;
            else if (depth == 12 || shift != 0)
                v = ((g * 257) >> (16 - bits)) << shift;
            else
                v = g * 257;
        } else {
            // Pure red gives 0x7C00 in blue-first order, 0x001F in red-first order and 0xF800 in
            // the remaining 5-6-5 case.
            v = order == ORDER_BGR ? ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3)
                : order == ORDER_RGB ? ((blue >> 3) << 10) | ((green >> 3) << 5) | (red >> 3)
                                     : ((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3);
        }
        if (depth == 12) {
            // Two 12-bit pixels share three bytes, so repeat, which copies whole bytes per pixel,
            // cannot be used.
            for (int32_t j = 0; j < n; ++j) packed::put12(row, (uint32_t)j, v);
        } else {
            uint8_t pixel[2];
            store16(pixel, v);
            repeat(row, n, pixel, 2);
        }
        break;
    }
    case 24: {
        uint8_t pixel[3] = {(uint8_t)blue, (uint8_t)green, (uint8_t)red};
        if (order == ORDER_RGB) {
            pixel[0] = (uint8_t)red;
            pixel[2] = (uint8_t)blue;
        } else if (order != ORDER_BGR) {
            // Other orders start from the blue-first pixel and go through the row converter, so a
            // filled pixel gets the same bytes as a converted one.
            convert_row_buffer(pixel, 1, 24, 24, ORDER_BGR, ORDER_5, nullptr, nullptr, nullptr, 0, -1, -1, 0, nullptr);
        }
        repeat(row, n, pixel, 3);
        break;
    }
    case 32: {
        const uint8_t pixel[4] = {(uint8_t)(order == ORDER_BGR ? blue : red), (uint8_t)green,
                                  (uint8_t)(order == ORDER_BGR ? red : blue), alpha};
        repeat(row, n, pixel, 4);
        break;
    }
    case 48: {
        uint8_t pixel[6];
        if (order == ORDER_BGR || order == ORDER_RGB) {
            const uint32_t first = order == ORDER_BGR ? blue : red, last = order == ORDER_BGR ? red : blue;
            // Multiplying by 257 copies the byte into both halves, 0x80 to 0x8080, so 255 reaches
            // the full 65535.
            store16(pixel, first * 257);
            store16(pixel + 2, green * 257);
            store16(pixel + 4, last * 257);
        } else {
            pixel[0] = (uint8_t)blue;
            pixel[1] = (uint8_t)green;
            pixel[2] = (uint8_t)red;
            // Three bytes go in and six come out in the same array, which is sized for the result.
            convert_row_buffer(pixel, 1, 24, 48, ORDER_BGR, ORDER_5, nullptr, nullptr, nullptr, 0, -1, -1, 0, nullptr);
        }
        repeat(row, n, pixel, 6);
        break;
    }
    case 64: {
        uint8_t pixel[8];
        store16(pixel, (order == ORDER_BGR ? blue : red) * 257);
        store16(pixel + 2, green * 257);
        store16(pixel + 4, (order == ORDER_BGR ? red : blue) * 257);
        store16(pixel + 6, alpha * 257u);
        repeat(row, n, pixel, 8);
        break;
    }
    default:
        break;
    }
    return KERNEL_SUCCESS;
}

// A fill of one opaque pixel. The buffer needs up to 8 bytes, and below 8 bits the whole byte is
// written, not just the pixel's own bits.
int color_to_pixel(const BitmapHandle* bitmap, uint32_t value, void* pixel) {
    return fill_row_with_color(bitmap, value, pixel, 1, 255);
}
