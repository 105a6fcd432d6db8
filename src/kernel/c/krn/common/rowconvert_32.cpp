// Converter from 32-bit samples: colour with alpha (bytes red, green, blue,
// alpha in order 0; blue, green, red, alpha in order 1) or one u32 grey sample
// (order 2). Grey samples are reduced to an index i = (s >> shift) & mask; the
// look-up tables are read for palette destinations only, at an index of at most
// 8 bits (8-bit table) or 16 bits (16-bit table); 8- and 12-bit grey
// destinations rescale i through the value-window normalisers (rounding to
// nearest), every other scaling truncates.
#include "src/kernel/c/krn/common/normalize.h"
#include "src/kernel/c/krn/common/rowconvert_internal.h"

using namespace rowconv;

namespace {

// Converts one row of 32-bit samples in place, so source and destination share the same buffer.
// The request is checked first, then its windows, tables and destination depth are condensed into
// one shift, width and mask, which the grey paths apply to each sample and the colour paths use
// for grey output. Control then splits into grey and colour sources, each choosing a loop by
// destination depth. Destinations of up to four bytes a pixel are written forward, and 48- and
// 64-bit ones backward, so no sample is overwritten before it is read.
typedef SampleIndex Index;

Index sample_index_of(const RowConversionRequest& r) {
    const bool grey = (r.Flags & ROWCONV_SRC_GRAY) != 0, dgray = (r.Flags & ROWCONV_DST_GRAY) != 0;
    const bool lut = r.pSrcPalette != nullptr, lut16 = r.pSrcLUT16 != nullptr, tables = lut || lut16;
    const int32_t d = r.DstBitsPerPixel, low = r.LowBit < 0 ? 0 : r.LowBit;
    // A source window picks bits low to high of the sample, and the cap drops its lowest bits when
    // the destination holds fewer. Bits 4 to 15 into grey bytes give w = 12 and cap 8, so bits 8
    // to 15 remain. With a table there is no such cap here; sample_index narrows palette cases
    // afterwards.
    if (r.Flags & ROWCONV_SRC_WINDOW) {
        const int32_t high = r.HighBit < 0 ? 31 : r.HighBit;
        int32_t cap = 32;
        if (!tables) {
            if (d == 48 || d == 64) cap = 16;
            else if (d == 0 || d == 24) cap = 8;
            else if (is_palette_depth(d) || d == 12) cap = d;
            else cap = dgray ? (d == 32 ? 32 : 16) : 8;
        }
        const int32_t w = high - low + 1;
        return make_sample_index(high, w < cap ? w : cap);
    }
    // Here the window lies in the destination, so the shift tells top32 where to place the bits.
    // Window 2 to 9 of a 12-bit destination gives width 8 and shift 2, and a sample of 0xFF000000
    // becomes 0x3FC.
    if (r.Flags & ROWCONV_DST_WINDOW) {
        const int32_t high = r.HighBit < 0 ? d - 1 : r.HighBit;
        const int32_t cap = lut16 ? 16 : lut ? 8 : d;
        const int32_t w = high - low + 1;
        return make_sample_index(high, w < cap ? w : cap);
    }
    if (grey && !tables) {
        const int32_t c = (d == 48 || d == 64) ? 16 : d == 0 ? 8 : dgray ? d : 8;
        return make_sample_index(31, c < 32 ? c : 32);
    }
    // Reached by colour sources and by grey ones that bring a table, since grey without tables has
    // returned above.
    if (dgray) {
        const int32_t high = d - 1, c = (d == 48 || d == 64) ? 16 : lut16 ? 16 : 8;
        return make_sample_index(high, high + 1 < c ? high + 1 : c);
    }
    if (grey) return make_sample_index(31, 32);
    return make_sample_index(31, 8);
}

// The index of a grey sample. Palette destinations read the caller's tables at
// it, so there it keeps no more of the window's top bits than the table has
// entries for: 8 for the 8-bit table, 16 for the 16-bit table (a 32-bit sample
// cannot index a table of its own size).
Index sample_index(const RowConversionRequest& r) {
    const Index x = sample_index_of(r);
    if (!is_palette_depth(r.DstBitsPerPixel) || !(r.Flags & ROWCONV_SRC_GRAY)) return x;
    const int32_t cap = r.pSrcLUT16 ? 16 : r.pSrcPalette ? 8 : 32;
    // The top bit stays in place and the low bits go: width 32 at shift 0 with an 8-bit table
    // becomes width 8 at shift 24, so 0xAB123456 reads entry 0xAB.
    return x.width > cap ? make_sample_index(x.shift + x.width - 1, cap) : x;
}

// (v >> (32 - width)) << shift: the top width bits of a 32-bit value.
inline uint32_t top32(uint32_t s, const Index& x) { return x.width ? (s >> (32 - x.width)) << x.shift : 0; }

}  // namespace

int convert_row_from_32(const RowConversionRequest& r) {
    const int32_t so = r.SrcOrder;
    if (so != 0 && so != 1 && so != 2) return REFUSED;
    const bool grey = so == ORDER_GRAY;
    if (!destination_ok(r, false, true, grey ? ORDERS_ANY : ORDERS_015)) return REFUSED;
    uint8_t* row = r.pRow;
    const uint32_t n = (uint32_t)r.nCount;
    const int32_t d = r.DstBitsPerPixel, o = r.DstOrder;
    const bool dgray = (r.Flags & ROWCONV_DST_GRAY) != 0;
    const bool srcWindow = (r.Flags & ROWCONV_SRC_WINDOW) != 0, dstWindow = (r.Flags & ROWCONV_DST_WINDOW) != 0;
    const Index x = sample_index(r);
    const uint32_t* samples = (const uint32_t*)row;
    const int red = so == 0 ? 0 : 2, blue = 2 - red;
    const bool swap = swaps(so, o);

    if (grey) {
        const RGBQUAD* lut = r.pSrcPalette;
        const uint16_t* lut16 = r.pSrcLUT16;
        const bool keyed = (r.Flags & ROWCONV_TRANSPARENCY) != 0;
        if (d == 0) {
            // The limits 0 and x.mask make the whole index range the value window.
            scale_window_samples_8(r.nCount, samples, row, x.mask, x.shift, 0, x.mask);
        } else if (is_palette_depth(d)) {
            const PaletteTarget target(r);
            uint8_t map[256];
            // Without a table a pixel's colour depends on its index alone, so all 2^width indices
            // are matched to the palette once and the loop just looks them up. Width 8 fills the
            // 256 entries exactly.
            if (!lut && !lut16) map_palette_to_palette(nullptr, 1u << x.width, target.palette, target.count, map);
            for (uint32_t j = 0; j < n; ++j) {
                const uint32_t i = x(load32(row + 4 * (size_t)j));
                uint32_t index;
                if (lut16) {
                    // Each entry is four words with blue first, hence red from e[2].
                    const uint16_t* e = lut16 + 4 * (size_t)i;
                    index = target.index(e[2] >> 8u, e[1] >> 8u, e[0] >> 8u);
                } else if (lut) {
                    index = target.index(lut[i].rgbRed, lut[i].rgbGreen, lut[i].rgbBlue);
                } else {
                    index = map[i];
                }
                put_index(row, j, d, index);
            }
        } else if (d == 12 && srcWindow) {
            scale_window_samples_12(r.nCount, samples, row, x.mask, x.shift, 0, x.mask);
        } else if (d == 12) {
            for (uint32_t j = 0; j < n; ++j) {
                const uint32_t s = load32(row + 4 * (size_t)j);
                // Without a window the top 12 bits are kept: 0xABCDEF01 becomes 0xABC.
                packed::put12(row, j, dstWindow ? top32(s, x) & 0xFFFF : s >> 20);
            }
        } else if (dgray) {
            // The row already holds the result. A table rules this out although it is not read
            // here, because it narrows x: with an 8-bit table and no window, 0xAB123456 becomes
            // 0xAB000000.
            if (d == 32 && !srcWindow && !dstWindow && !lut && !lut16) return 1;
            for (uint32_t j = 0; j < n; ++j) {
                const uint32_t s = load32(row + 4 * (size_t)j);
                uint32_t v;
                if (d == 16) {
                    // Scales 0..mask to the full 16 bits: with mask 255, index 128 gives 32896.
                    // The product needs 64 bits for wide indices, and a zero mask must not reach
                    // the division.
                    v = srcWindow ? (x.mask ? (uint32_t)((uint64_t)x(s) * 65535 / x.mask) : 0)
                        : dstWindow ? top32(s, x)
                                    : (x.width ? s >> (32 - x.width) : 0);
                    store16(row + 2 * (size_t)j, v);
                } else {
                    v = srcWindow ? (x.mask ? (uint32_t)((uint64_t)x(s) * 0xFFFFFFFFu / x.mask) : 0) : top32(s, x);
                    store32(row + 4 * (size_t)j, v);
                }
            }
        } else if (d == 16) {
            for (uint32_t j = 0; j < n; ++j) {
                const uint32_t i = index_level8(x(load32(row + 4 * (size_t)j)), x, r.Flags);
                // With three equal channels, orders 0 and 1 give the same word, so only 5-6-5
                // needs telling apart.
                store16(row + 2 * (size_t)j, pack16(i, i, i, o == ORDER_565 ? ORDER_565 : 1));
            }
        } else if (d == 24 || d == 32) {
            for (uint32_t j = 0; j < n; ++j) {
                const uint32_t i = index_level8(x(load32(row + 4 * (size_t)j)), x, r.Flags);
                uint8_t* q = row + (size_t)j * (d / 8);
                q[0] = q[1] = q[2] = (uint8_t)i;
                // The key is compared with the reduced 8-bit level, so every sample that falls on
                // that level becomes transparent.
                if (d == 32) q[3] = keyed && match_transparent_gray((uint8_t)i, r.TransparentColor) ? 0 : 255;
            }
        } else {
            // Backward, because pixels grow: at 64 bits pixel 1 fills bytes 8 to 15, where samples
            // 2 and 3 were. The buffer must have room for n pixels of the destination size.
            for (uint32_t j = n; j-- > 0;) {
                const uint32_t i = x(load32(row + 4 * (size_t)j));
                const uint32_t v = x.mask ? (uint32_t)((uint64_t)i * 65535 / x.mask) : 0;
                uint8_t* q = row + (size_t)j * (d / 8);
                put3_16(q, v, v, v, 1);
                if (d == 64) store16(q + 6, 65535);
            }
        }
        return 1;
    }

    // Colour with alpha.
    if (d == 32 && !dgray) {
        if (swap)
            for (uint32_t j = 0; j < n; ++j) {
                uint8_t* p = row + 4 * (size_t)j;
                const uint8_t t = p[0];
                p[0] = p[2];
                p[2] = t;
            }
        return 1;
    }
    if (d == 48 || d == 64) {
        for (uint32_t j = n; j-- > 0;) {
            const uint8_t* p = row + 4 * (size_t)j;
            // All four bytes are read before the first store, since pixel 0 overlaps its own
            // source. Multiplying by 257 repeats the byte, so 0x80 becomes 0x8080 and 255 becomes
            // 65535.
            const uint32_t c0 = p[swap ? 2 : 0] * 257u, c1 = p[1] * 257u, c2 = p[swap ? 0 : 2] * 257u, a = p[3] * 257u;
            uint8_t* q = row + (size_t)j * (d / 8);
            store16(q, c0);
            store16(q + 2, c1);
            store16(q + 4, c2);
            if (d == 64) store16(q + 6, a);
        }
        return 1;
    }
    if (is_palette_depth(d)) {
        const PaletteTarget target(r);
        for (uint32_t j = 0; j < n; ++j) {
            const uint8_t* p = row + 4 * (size_t)j;
            put_index(row, j, d, target.index(p[red], p[1], p[blue]));
        }
        return 1;
    }
    for (uint32_t j = 0; j < n; ++j) {
        const uint8_t* p = row + 4 * (size_t)j;
        // Copies are taken before any write because the output of pixel 0 lands on its source.
        const uint32_t R = p[red], G = p[1], B = p[blue], A = p[3];
        const uint32_t g8 = gray_level(R, G, B);
        if (d == 0) {
            row[j] = (uint8_t)g8;
        } else if (d == 12) {
            packed::put12(row, j, level8_to_index(g8, x) & 0xFFFF);
        } else if (d == 16 && dgray) {
            store16(row + 2 * (size_t)j, level8_to_index(g8, x));
        } else if (d == 16) {
            // Alpha shrinks to the top bit of a 5-5-5 word, set from 128 upwards; 5-6-5 uses that
            // bit for colour.
            store16(row + 2 * (size_t)j, pack16(R, G, B, o) | (o != ORDER_565 && A > 127 ? 0x8000u : 0u));
        } else if (d == 24) {
            uint8_t* q = row + 3 * (size_t)j;
            // Pixel 1 writes bytes 3 to 5 while its source is bytes 4 to 7, so storing directly
            // would destroy channels still to be read.
            const uint8_t c0 = p[swap ? 2 : 0], c1 = p[1], c2 = p[swap ? 0 : 2];
            q[0] = c0;
            q[1] = c1;
            q[2] = c2;
        } else {
            // 32-bit grey.
            store32(row + 4 * (size_t)j, dstWindow ? level8_to_index(g8, x) : g8 * 0x01010101u);
        }
    }
    return 1;
}
