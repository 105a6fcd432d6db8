// What the row converters share: the grey window of grey destinations, palette
// targets, 16-bit colour packing and the destination checks.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/colormatch.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/palmatch.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/rowconvert_pixels.h"

namespace rowconv {

using namespace rowpix;

const int REFUSED = -13;  // KERNEL_ERROR_INVALID_PARAMETER

// 2^width - 1; all ones from 32 bits up, 0 for no bits.
inline uint32_t ones(int32_t width) {
    return width >= 32 ? 0xFFFFFFFFu : width <= 0 ? 0u : (1u << width) - 1;
}

// The window of a grey destination: a level goes to `width` bits placed at
// `low`, all other bits 0. Without DstWindow the whole depth.
struct GreyWindow {
    int32_t low;
    int32_t width;
};
inline GreyWindow dst_grey_window(const RowConversionRequest& r) {
    if (!(r.Flags & ROWCONV_DST_WINDOW)) return {0, r.DstBitsPerPixel};
    const int32_t low = r.LowBit < 0 ? 0 : r.LowBit;
    const int32_t high = r.HighBit < 0 ? r.DstBitsPerPixel - 1 : r.HighBit;
    int32_t width = high - low + 1;
    if (width > r.DstBitsPerPixel) width = r.DstBitsPerPixel;  // keeps the window's top bit
    return {high - width + 1, width};
}
// An 8-bit level into the window.
inline uint32_t level8_to_window(uint32_t g, const GreyWindow& w) {
    const uint32_t v = w.width <= 8 ? g >> (8 - w.width) : (uint32_t)((uint64_t)g * ones(w.width) / 255);
    return v << w.low;
}
// A 16-bit level into the window: its top `width` bits of g x 65537 (for widths
// up to 16 simply g >> (16 - width)).
inline uint32_t level16_to_window(uint32_t g16, const GreyWindow& w) {
    return ((g16 * 65537u) >> (32 - w.width)) << w.low;
}

// A palette destination: the given palette or the fixed one of the depth, taken
// to have 2^depth entries; colours find their index through the tree when one
// is lent, else by the nearest-colour search. A tree miss gives all ones.
struct PaletteTarget {
    const RGBQUAD* palette;
    uint32_t count;
    const ColorMatchTree* tree;
    explicit PaletteTarget(const RowConversionRequest& r)
        : palette(r.pDstPalette ? r.pDstPalette : get_fixed_palette_table((uint32_t)r.DstBitsPerPixel)),
          count(1u << r.DstBitsPerPixel),
          tree(r.pMatchTree) {}
    uint32_t index(uint32_t red, uint32_t green, uint32_t blue) const {
        return tree ? (uint32_t)color_match_lookup(tree, red, green, blue)
                    : find_nearest_palette_index(palette, count, red, green, blue);
    }
};

// The index of a grey sample: i = (s >> shift) & mask, a window of `width`
// bits whose top bit is `high`.
struct SampleIndex {
    uint32_t mask;
    int32_t shift;
    int32_t width;
    uint32_t operator()(uint32_t s) const { return (s >> shift) & mask; }
};
inline SampleIndex make_sample_index(int32_t high, int32_t width) {
    if (width < 0) width = 0;
    return {ones(width), high - width + 1, width};
}
// The 8-bit level of a grey index that a destination puts out as 8-bit
// components (16-, 24- and 32-bit colour) without a table: an index narrower than
// 8 bits from a source window is scaled to 0..255 (truncating) as pixel access
// scales a window's level, so that the window's top level is white; any other
// index gives its low byte.
inline uint32_t index_level8(uint32_t i, const SampleIndex& x, uint32_t flags) {
    if ((flags & ROWCONV_SRC_WINDOW) && x.width < 8) return x.mask ? i * 255 / x.mask : 0;
    return i & 0xFF;
}
// An 8-bit level scaled to the index's width (truncating) and placed at its shift.
inline uint32_t level8_to_index(uint32_t g, const SampleIndex& x) {
    const uint32_t v = x.width > 8 ? (uint32_t)((uint64_t)g * ones(x.width) / 255) : x.width < 8 ? g >> (8 - x.width) : g;
    return v << x.shift;
}

// One palette index into pixel j of a row of `depth` bits (a byte at 8 bits).
inline void put_index(uint8_t* row, uint32_t j, int32_t depth, uint32_t index) {
    if (depth == 8)
        row[j] = (uint8_t)index;
    else
        packed::put_field(row, j, (uint32_t)depth, index);
}

inline bool is_palette_depth(int32_t d) { return d >= 1 && d <= 8; }
inline bool is_depth(int32_t d) {
    return (d >= 0 && d <= 8) || d == 12 || d == 16 || d == 24 || d == 32 || d == 48 || d == 64;
}
inline bool order_016_ok(int32_t o) { return o == 0 || o == 1 || o == ORDER_565; }
inline bool order_015_ok(int32_t o) { return o == 0 || o == 1 || o == 5; }
inline uint32_t order_bit(int32_t o) { return o >= 0 && o < 32 ? 1u << o : 0u; }
const uint32_t ORDERS_01 = 0x3, ORDERS_015 = 0x23, ORDERS_ANY = ~0u;

// The destination depths and orders a converter takes (rule 9: checked before a
// pixel is written): palettes, grey bytes and 12 bits with any order; 16 bits
// grey, or colour in orders 0, 1 and 7 (any order when colour16Any); 24, 48
// and 64 bits in orders 0, 1 and 5; 32 bits grey when grey32, colour in the
// orders of colour32 (a set of order bits).
inline bool destination_ok(const RowConversionRequest& r, bool colour16Any, bool grey32, uint32_t colour32) {
    const bool gray = (r.Flags & ROWCONV_DST_GRAY) != 0;
    switch (r.DstBitsPerPixel) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 12:
        return true;
    case 16:
        return gray || colour16Any || order_016_ok(r.DstOrder);
    case 24: case 48: case 64:
        return order_015_ok(r.DstOrder);
    case 32:
        return gray ? grey32 : colour32 == ORDERS_ANY || (order_bit(r.DstOrder) & colour32) != 0;
    default:
        return false;
    }
}

// 8-bit channels into 16-bit colour: order 1 5-5-5 red high, order 0 5-5-5 blue
// high, order 7 5-6-5.
inline uint32_t pack16(uint32_t r, uint32_t g, uint32_t b, int32_t order) {
    if (order == 1) return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    if (order == 0) return ((b >> 3) << 10) | ((g >> 3) << 5) | (r >> 3);
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
}

// Three channels in the layout of an order: red first for order 0, blue first
// otherwise.
inline void put3_8(uint8_t* p, uint32_t r, uint32_t g, uint32_t b, int32_t order) {
    p[0] = (uint8_t)(order == 0 ? r : b);
    p[1] = (uint8_t)g;
    p[2] = (uint8_t)(order == 0 ? b : r);
}
inline void put3_16(uint8_t* p, uint32_t r, uint32_t g, uint32_t b, int32_t order) {
    store16(p, order == 0 ? r : b);
    store16(p + 2, g);
    store16(p + 4, order == 0 ? b : r);
}

// The order-5 pre-pass and the swap rule of the colour converters: channels 0
// and 2 change places exactly when one side is order 0 and the other is not.
inline bool swaps(int32_t srcOrder, int32_t dstOrder) { return (srcOrder == 0) != (dstOrder == 0); }

}  // namespace rowconv
