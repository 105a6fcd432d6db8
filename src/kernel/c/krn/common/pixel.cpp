// Pixel access as colour values and as raw stored bits.
#include "src/kernel/c/krn/common/pixel.h"
#include <string.h>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/colorvalue.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/palmatch.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/stores.h"

namespace {

// Turns the few bytes that hold one pixel into a colour value and back. The colour calls check
// bitmap, position and grey window before they take the access lock. A read then fetches the bytes
// into an 8-byte buffer for read_color; a write lets build_pixel form the new bytes, after
// fetching the old ones where pixels share a byte. Grey samples pass through grey_sample_color one
// way and grey_level_for the other, both using the window from window_bits. The raw calls skip the
// decoding and move stored bytes under the same lock.
uint32_t rgb(uint32_t red, uint32_t green, uint32_t blue) { return red | (green << 8) | (blue << 16); }
uint32_t entry_rgb(const RGBQUAD& e) { return rgb(e.rgbRed, e.rgbGreen, e.rgbBlue); }
uint32_t red_of(uint32_t c) { return c & 0xFF; }
uint32_t green_of(uint32_t c) { return (c >> 8) & 0xFF; }
uint32_t blue_of(uint32_t c) { return (c >> 16) & 0xFF; }

// Negative positions are refused here while still signed; the callers cast row and column to
// unsigned afterwards.
bool in_bitmap(const BitmapHandle* bitmap, int32_t row, int32_t column) {
    return row >= 0 && row < bitmap->Height && column >= 0 && column < bitmap->Width;
}

// A 12-bit pixel counts as grey whatever the order says; a 16-bit one only with ORDER_GRAY.
bool is_grey_samples(const BitmapHandle* bitmap) {
    return bitmap->BitsPerPixel == 12 || (bitmap->BitsPerPixel == 16 && bitmap->Order == ORDER_GRAY);
}

// The length test also lets grey_sample_color subtract 1 from LUTLength without wrapping below
// zero.
bool lut_active(const BitmapHandle* bitmap) {
    return bitmap->pLUT && bitmap->LUTLength && (bitmap->Flags & BITMAP_USE_LUT);
}

// The grey window of LowBit..HighBit (negative: 0 and the top bit); false when
// the low bit lies above the high bit or the high bit above 31.
bool window_bits(const BitmapHandle* bitmap, int32_t* low, int32_t* high) {
    *low = bitmap->LowBit < 0 ? 0 : bitmap->LowBit;
    *high = bitmap->HighBit < 0 ? bitmap->BitsPerPixel - 1 : bitmap->HighBit;
    // The limit of 31 keeps the bit positions inside a 32-bit word. With both bits negative, a
    // 12-bit bitmap gets the window 0..11.
    return *low <= *high && *high <= 31;
}

// Bytes read for a pixel: the bytes that hold it (three of a 32-bit pixel and
// six of a 64-bit one without alpha).
uint32_t pixel_bytes_for(int32_t bitsPerPixel, uint32_t column, bool withAlpha) {
    // Leaving the alpha bytes out of the count means a write without alpha does not touch the
    // stored alpha.
    if (bitsPerPixel == 32 && !withAlpha) return 3;
    if (bitsPerPixel == 64 && !withAlpha) return 6;
    return pixel_bits_span(bitsPerPixel, column);
}

// The field of a pixel of 1 to 8 bits in the bytes that hold it.
uint32_t field_shift(int32_t bitsPerPixel, uint32_t column) {
    // The two bytes are taken as one 16-bit window, first byte on top. For 3 bits at column 2 the
    // field starts at bit 6, so the shift is 16 - 6 - 3 = 7 and the field crosses the byte border.
    // The product is 64 bits wide so that large columns do not overflow.
    return 16 - (uint32_t)(((uint64_t)column * bitsPerPixel) % 8) - (uint32_t)bitsPerPixel;
}

uint32_t grey_sample_color(const BitmapHandle* bitmap, uint32_t sample) {
    int32_t low, high, count, shift;
    uint32_t mask;
    // The result is ignored: V_GetPixelColor has refused a bad window before it gets here.
    window_bits(bitmap, &low, &high);
    get_bit_range_mask(bitmap->BitsPerPixel, bitmap->BitsPerPixel, low, high, &count, &mask, &shift);
    const uint32_t level = (sample >> shift) & mask;
    if (lut_active(bitmap)) {
        // The window may hold more levels than the table has entries.
        const uint32_t index = level < bitmap->LUTLength ? level : bitmap->LUTLength - 1;
        return entry_rgb(bitmap->pLUT[index]);
    }
    // An empty mask would make the division below divide by zero.
    if (mask == 0) return make_gray_color(0);
    if (bitmap->BitsPerPixel == 16 && mask >= 65535) return make_gray_color(level);
    // Rounds down. A 12-bit level of 2048 with mask 4095 gives 2048 x 65535 / 4095 = 32775. The
    // level never exceeds the mask, so the product fits in 32 bits.
    return make_gray_color(level * 65535u / mask);
}

uint32_t read_color(const BitmapHandle* bitmap, uint8_t* p, uint32_t column) {
    const int32_t bpp = bitmap->BitsPerPixel, order = bitmap->Order;
    switch (bpp) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: {
        // A field that ends inside the first byte still has p[1] in its window; the caller's
        // buffer starts zeroed, so that byte is defined even when it was not fetched.
        const uint32_t window = bpp == 8 ? (uint32_t)p[0] << 8 : ((uint32_t)p[0] << 8) | p[1];
        const uint32_t index = bpp == 8 ? p[0] : (window >> field_shift(bpp, column)) & ((1u << bpp) - 1);
        return bitmap->pPalette ? entry_rgb(bitmap->pPalette[index]) : index * 0x010101u;
    }
    case 12: {
        const uint32_t word = p[0] | (p[1] << 8);
        // Two pixels share three bytes. The even one is the low 12 bits of its little-endian word;
        // the odd one starts in the middle byte and is the upper 12 bits of its own word.
        return grey_sample_color(bitmap, column % 2 ? word >> 4 : word & 0xFFF);
    }
    case 16: {
        const uint32_t word = p[0] | (p[1] << 8);
        if (order == ORDER_GRAY) return grey_sample_color(bitmap, word);
        // Repeating the top bits at the bottom reaches the full range: 31 gives 248 | 7 = 255, and
        // 16 gives 128 | 4 = 132.
        auto five = [](uint32_t c) { return (c << 3) | (c >> 2); };
        if (order == ORDER_RGB) return rgb(five(word & 31), five((word >> 5) & 31), five((word >> 10) & 31));
        if (order == ORDER_BGR) return rgb(five((word >> 10) & 31), five((word >> 5) & 31), five(word & 31));
        // Any remaining order is read as 5-6-5 with red on top, the layout build_pixel writes for
        // the same case.
        const uint32_t g6 = (word >> 5) & 63;
        return rgb(five(word >> 11), (g6 << 2) | (g6 >> 4), five(word & 31));
    }
    case 24: case 48: {
        const uint32_t step = bpp == 24 ? 1 : 2, high = step - 1;  // 16-bit channels by their high bytes
        if (order != ORDER_RGB && order != ORDER_BGR) {
            // Converted in place to blue-first bytes, so the return below can treat every order
            // but ORDER_RGB as BGR. This is why p is not const.
            convert_row_buffer_simple(p, 1, bpp, bpp, ORDER_5, ORDER_BGR, 0, 0);
        }
        const uint8_t c0 = p[high], c1 = p[step + high], c2 = p[2 * step + high];
        return order == ORDER_RGB ? rgb(c0, c1, c2) : rgb(c2, c1, c0);
    }
    case 32: case 64: {
        const uint32_t step = bpp == 32 ? 1 : 2, high = step - 1;
        const uint8_t c0 = p[high], c1 = p[step + high], c2 = p[2 * step + high];
        // Unlike the 24-bit case, any order but ORDER_BGR is read red first here.
        return order == ORDER_BGR ? rgb(c2, c1, c0) : rgb(c0, c1, c2);
    }
    default:
        return 0;
    }
}

// The 16-bit level of a grey write: the LUT entry nearest the colour, or the
// colour's grey level scaled into the window, shifted to its low bit.
uint32_t grey_level_for(const BitmapHandle* bitmap, uint32_t color) {
    int32_t low, high;
    window_bits(bitmap, &low, &high);
    uint32_t level;
    if (lut_active(bitmap)) {
        // lut_active guarantees at least one entry, so the search cannot return its 0xFFFFFFFF for
        // an empty palette.
        const uint32_t count = bitmap->LUTLength < 65535 ? bitmap->LUTLength : 65535;
        level = find_nearest_palette_index(bitmap->pLUT, count, red_of(color), green_of(color), blue_of(color)) & 0xFFFF;
    } else {
        // A grey value already carries a 16-bit level. Other colours are weighted 2:5:1 for red,
        // green and blue with rounding, then widened by 257: pure red 255 gives (510 + 4) >> 3 =
        // 64, stored as 16448.
        const uint32_t g = color_kind(color) == COLOR_KIND_GRAY
                               ? color & 0xFFFF
                               : ((5 * green_of(color) + 2 * red_of(color) + blue_of(color) + 4) >> 3) * 257;
        const int32_t bits = high - low + 1;
        if (bitmap->BitsPerPixel == 16 && bits >= 16) return g;
        // The test on bits comes first so that a wide window does not shift 1u out of range.
        const uint64_t top = bits >= 16 ? 65535 : (1u << bits) - 1;
        // Rounding up undoes the rounding down in grey_sample_color, so a level read and written
        // back through the same window survives: 32775 with top 4095 returns to 2048.
        level = (uint32_t)(((uint64_t)g * top + 65534) / 65535);
    }
    // The callers store the result over the whole sample, so old bits outside the window are not
    // kept.
    return low < 32 ? level << low : 0;
}

// Writes channels in storage order: 8-bit bytes, or 16-bit words of c x 257.
void put_channels(uint8_t* p, int32_t bitsPerPixel, const uint32_t* channels, int n) {
    for (int i = 0; i < n; ++i) {
        if (bitsPerPixel == 24 || bitsPerPixel == 32) {
            p[i] = (uint8_t)channels[i];
        } else {
            // Multiplying by 257 repeats the byte in both halves (0x80 becomes 0x8080), so the
            // reads, which take the high byte, get the same value back.
            const uint32_t word = channels[i] * 257;
            p[2 * i] = (uint8_t)word;
            p[2 * i + 1] = (uint8_t)(word >> 8);
        }
    }
}

// Builds the pixel's new bytes into p (which holds the old ones where they
// share bytes with other pixels); false for a depth the kernel does not know.
bool build_pixel(const BitmapHandle* bitmap, uint8_t* p, uint32_t column, uint32_t color, const uint8_t* alpha,
                 const RGBQUAD* palette, uint32_t paletteCount) {
    const int32_t bpp = bitmap->BitsPerPixel, order = bitmap->Order;
    const uint32_t r = red_of(color), g = green_of(color), b = blue_of(color);
    switch (bpp) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: {
        const uint32_t mask = (1u << bpp) - 1;
        // An index colour is used directly and skips the palette search. The mask drops everything
        // above the depth, so at 4 bits 0x13 selects entry 3.
        const uint32_t index = (color_kind(color) == COLOR_KIND_INDEX
                                    ? color
                                    : find_nearest_palette_index(palette, paletteCount, r, g, b)) & mask;
        if (bpp == 8) {
            p[0] = (uint8_t)index;
            return true;
        }
        const uint32_t shift = field_shift(bpp, column);
        // Clears this pixel's field and keeps its neighbours. At 4 bits and column 1 the shift is
        // 8: a first byte 0xAB becomes 0xA0, and index 5 makes it 0xA5.
        const uint32_t window = (((uint32_t)p[0] << 8) | p[1]) & ~(mask << shift);
        const uint32_t merged = window | (index << shift);
        p[0] = (uint8_t)(merged >> 8);
        p[1] = (uint8_t)merged;
        return true;
    }
    case 12: {
        // Only the pixel's own word: an odd width's last pixel has no partner.
        const uint32_t level = grey_level_for(bitmap, color) & 0xFFF;
        uint32_t word = p[0] | (p[1] << 8);
        // The four bits kept belong to the neighbouring pixel: the low ones for an odd column, the
        // top ones for an even column.
        word = column % 2 ? (word & 0x000F) | (level << 4) : (word & 0xF000) | level;
        p[0] = (uint8_t)word;
        p[1] = (uint8_t)(word >> 8);
        return true;
    }
    case 16: {
        uint32_t word;
        if (order == ORDER_GRAY) word = grey_level_for(bitmap, color);
        else if (order == ORDER_BGR) word = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        else if (order == ORDER_RGB) word = ((b >> 3) << 10) | ((g >> 3) << 5) | (r >> 3);
        else word = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        p[0] = (uint8_t)word;
        p[1] = (uint8_t)(word >> 8);
        return true;
    }
    case 24: case 48: {
        // ORDER_5 is laid out as BGR first, because the conversion below takes ORDER_BGR as its
        // input.
        const bool blueFirst = order == ORDER_BGR || order == ORDER_5;
        const uint32_t channels[3] = {blueFirst ? b : r, g, blueFirst ? r : b};
        put_channels(p, bpp, channels, 3);
        if (order == ORDER_5) convert_row_buffer_simple(p, 1, bpp, bpp, ORDER_BGR, ORDER_5, 0, 0);
        return true;
    }
    case 32: case 64: {
        if (bpp == 32 && order == ORDER_GRAY) {
            memcpy(p, &color, 4);
            return true;
        }
        const bool blueFirst = order == ORDER_BGR;
        const uint32_t channels[4] = {blueFirst ? b : r, g, blueFirst ? r : b, alpha ? *alpha : 0u};
        // Without alpha three channels are written, matching the 3 or 6 bytes that pixel_bytes_for
        // lets the caller store.
        put_channels(p, bpp, channels, alpha ? 4 : 3);
        return true;
    }
    default:
        return false;
    }
}

// Position is not tested here, unlike in the colour calls.
int data_checks(const BitmapHandle* bitmap, const void* buffer) {
    if (!bitmap || !buffer || !(bitmap->Flags & BITMAP_ALLOCATED)) return -2;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return KERNEL_SUCCESS;
}

// Counts the bytes a pixel touches, from the byte holding its first bit to the one holding its
// last. For 12 bits at column 1: (2 x 12 + 7) / 8 = 3, less 12 / 8 = 1, leaves 2.
uint32_t data_span(int32_t bitsPerPixel, int32_t column) {
    const uint64_t c = (uint32_t)column, b = (uint32_t)bitsPerPixel;
    return (uint32_t)(((c + 1) * b + 7) / 8 - (c * b) / 8);
}

// The n stored bytes of the pixel moved under the access lock: 1, or -1 when
// fewer moved; the lock's failure.
int move_pixel_data(BitmapHandle* bitmap, void* buffer, int32_t row, int32_t column, uint32_t n, bool write) {
    int taken = 0;
    int result = access_bitmap_checked(bitmap, &taken);
    if (result == KERNEL_SUCCESS) {
        const int moved = write ? V_PutBitmapRowCol(bitmap, buffer, (uint32_t)row, (uint32_t)column, n)
                                : V_GetBitmapRowCol(bitmap, buffer, (uint32_t)row, (uint32_t)column, n);
        result = moved == (int)n ? KERNEL_SUCCESS : KERNEL_ERROR_NO_MEMORY;
    }
    // Runs after a failed lock as well; taken starts at 0 and tells the release what there is to
    // undo.
    return release_bitmap_checked(bitmap, taken, result);
}

}  // namespace

uint32_t V_GetPixelColor(BitmapHandle* bitmap, int32_t row, int32_t column, uint8_t* alpha) {
    if (alpha) *alpha = 255;
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED) || !bitmap_struct_size_ok(bitmap->StructSize) ||
        !in_bitmap(bitmap, row, column))
        return COLOR_READ_FAILED;
    const int32_t bpp = bitmap->BitsPerPixel;
    if (bitmap->Order == ORDER_GRAY && bpp == 32) return COLOR_READ_FAILED;
    int32_t low, high;
    // Refused before the lock is taken, so this return has nothing to release.
    if (is_grey_samples(bitmap) && !window_bits(bitmap, &low, &high)) return COLOR_READ_FAILED;
    int taken = 0;
    if (access_bitmap_checked(bitmap, &taken) != KERNEL_SUCCESS) return COLOR_READ_FAILED;
    // Eight bytes hold the widest pixel, 64 bits. The zeros stand in for bytes that are not
    // fetched.
    uint8_t p[8] = {};
    const uint32_t n = pixel_bytes_for(bpp, (uint32_t)column, alpha != nullptr);
    uint32_t color = COLOR_READ_FAILED;
    // A short read keeps the failure value, yet still passes through the release below.
    if (V_GetBitmapRowCol(bitmap, p, (uint32_t)row, (uint32_t)column, n) == (int)n) {
        color = read_color(bitmap, p, (uint32_t)column);
        if (alpha && bpp == 32) *alpha = p[3];
        // Amounts to dividing by 257 and rounding down: 0x8080 is 32896 and gives 128, so an alpha
        // stored as c x 257 reads back as c.
        if (alpha && bpp == 64) *alpha = (uint8_t)((p[6] | (p[7] << 8)) * 255u / 65535u);
    }
    release_bitmap_checked(bitmap, taken, KERNEL_SUCCESS);
    return color;
}

uint32_t V_GetPixelColorEx(BitmapHandle* bitmap, int32_t row, int32_t column, uint8_t* alpha) {
    return V_GetPixelColor(bitmap, row, column, alpha);
}

uint32_t V_GetPixel(BitmapHandle* bitmap, int32_t row, int32_t column) {
    // Without an alpha pointer, 32- and 64-bit pixels are read without their alpha bytes.
    return V_GetPixelColor(bitmap, row, column, nullptr);
}

int V_PutPixelColor(BitmapHandle* bitmap, int32_t row, int32_t column, uint32_t color, const uint8_t* alpha) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return -2;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // A region kept unclipped may reach past the bitmap: both must hold the point.
    if (!in_bitmap(bitmap, row, column)) return -11;
    if (bitmap->pRegion && !point_in_region(bitmap->pRegion, row, column)) return -11;
    int32_t low, high;
    if (is_grey_samples(bitmap) && !window_bits(bitmap, &low, &high)) return KERNEL_ERROR_INVALID_PARAMETER;
    const int32_t bpp = bitmap->BitsPerPixel;
    RGBQUAD entries[PALETTE_BLOCK_ENTRIES];
    const RGBQUAD* palette = entries;
    uint32_t paletteCount = 0;
    if (bpp <= 8) {
        if (bitmap->pPalette) {
            // Capped at the size of the local array, which the copy would otherwise overrun.
            const uint32_t wanted = bitmap->nColors < PALETTE_BLOCK_ENTRIES ? bitmap->nColors : PALETTE_BLOCK_ENTRIES;
            paletteCount = copy_bitmap_palette_entries(bitmap, 0, (int32_t)wanted, entries);
        }
        // Also covers a palette from which no entry could be copied, so the nearest-entry search
        // gets a count of at least 1.
        if (!paletteCount) {
            // Without a palette the pixels index the depth's fixed one.
            palette = get_fixed_palette_table((uint32_t)bpp);
            paletteCount = 1u << bpp;
        }
    }
    int taken = 0;
    int result = access_bitmap_checked(bitmap, &taken);
    if (result != KERNEL_SUCCESS) return result;
    // Later steps take red, green and blue from the low three bytes, where a 16-bit grey level
    // would be misread as red and green. Its high byte is spread over all three instead: level
    // 0x8000 becomes 0x808080.
    if (color_kind(color) == COLOR_KIND_GRAY && (bitmap->Order != ORDER_GRAY || lut_active(bitmap)))
        color = ((color >> 8) & 0xFF) * 0x010101u;
    uint8_t p[8] = {};
    // A 32-bit grey pixel takes the colour value's own 32 bits.
    const bool wholeWord = bpp == 32 && bitmap->Order == ORDER_GRAY;
    const uint32_t n = wholeWord ? 4 : pixel_bytes_for(bpp, (uint32_t)column, alpha != nullptr);
    // Bytes shared with other pixels are read first.
    const bool shared = (bpp >= 1 && bpp <= 7) || bpp == 12;
    if (shared) {
        int moved = V_GetBitmapRowCol(bitmap, p, (uint32_t)row, (uint32_t)column, n);
        // A negative answer is an error code and is passed on; a short count has no code of its
        // own and becomes a read error.
        if (moved != (int)n) result = moved < 0 ? moved : KERNEL_ERROR_FILE_READ;
    }
    if (result == KERNEL_SUCCESS && build_pixel(bitmap, p, (uint32_t)column, color, alpha, palette, paletteCount)) {
        // Writes the same n bytes that were read, so the bits of neighbouring pixels go back
        // unchanged.
        int moved = V_PutBitmapRowCol(bitmap, p, (uint32_t)row, (uint32_t)column, n);
        if (moved != (int)n) result = moved < 0 ? moved : KERNEL_ERROR_NO_MEMORY;
    }
    return release_bitmap_checked(bitmap, taken, result);
}

int V_PutPixelColorEx(BitmapHandle* bitmap, int32_t row, int32_t column, uint32_t color, const uint8_t* alpha) {
    return V_PutPixelColor(bitmap, row, column, color, alpha);
}

int V_PutPixel(BitmapHandle* bitmap, int32_t row, int32_t column, uint32_t color) {
    // A null alpha leaves the alpha stored in the pixel as it is.
    return V_PutPixelColor(bitmap, row, column, color, nullptr);
}

int V_GetPixelData(BitmapHandle* bitmap, void* buffer, int32_t row, int32_t column, uint32_t /*size*/) {
    int result = data_checks(bitmap, buffer);
    if (result != KERNEL_SUCCESS) return result;
    const uint32_t n = data_span(bitmap->BitsPerPixel, column);
    // A 24-bit pixel spans 3 bytes and is refused; writes have no such limit.
    if (n > 2) return KERNEL_ERROR_INVALID_PARAMETER;
    return move_pixel_data(bitmap, buffer, row, column, n, false);
}

int V_PutPixelData(BitmapHandle* bitmap, const void* buffer, int32_t row, int32_t column, uint32_t size) {
    int result = data_checks(bitmap, buffer);
    if (result != KERNEL_SUCCESS) return result;
    // Whole bytes are stored. Below 8 bits, or at 12, the buffer must therefore also carry the
    // neighbours' bits, which V_GetPixelData returns along with the pixel.
    const uint32_t n = data_span(bitmap->BitsPerPixel, column);
    if (size < n) return KERNEL_ERROR_INVALID_PARAMETER;
    // The cast is needed because one helper serves both directions; with write set, the buffer
    // goes to V_PutBitmapRowCol alone.
    return move_pixel_data(bitmap, const_cast<void*>(buffer), row, column, n, true);
}
