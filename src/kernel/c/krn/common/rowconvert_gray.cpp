// Converters from 12- and 16-bit samples: 12-bit grey, 16-bit grey and 16-bit
// colour (5-5-5 in orders 0 and 1, 5-6-5 in order 7).
//
// A grey sample s is reduced to an index i = (s >> shift) & mask whose width
// depends on the window, the look-up tables and the destination (sample_index).
// A grey source may bring the 8-bit table (pSrcPalette, RGBQUAD entries) or the
// 16-bit table (pSrcLUT16, four u16: blue, green, red, reserved), indexed by i
// (or by the whole sample where a destination says so); a 16-bit entry feeds
// 8-bit components through its high bytes. All scalings truncate.
#include "src/kernel/c/krn/common/normalize.h"
#include "src/kernel/c/krn/common/rowconvert_internal.h"

using namespace rowconv;

namespace {

typedef SampleIndex Index;

// The width of the index of a grey sample of `bits` bits (12 or 16), or of a
// 16-bit colour sample where grey destinations use it.
Index sample_index(const RowConversionRequest& r, int32_t bits) {
    const bool grey = (r.Flags & ROWCONV_SRC_GRAY) != 0, dgray = (r.Flags & ROWCONV_DST_GRAY) != 0;
    const bool lut = r.pSrcPalette != nullptr, lut16 = r.pSrcLUT16 != nullptr, tables = lut || lut16;
    const int32_t d = r.DstBitsPerPixel, low = r.LowBit < 0 ? 0 : r.LowBit;
    // The cap by destination without tables: 16 for 48 and 64 bits, 8 for grey
    // bytes and 24 bits, `small` for palettes and 12 bits, else 32 or 16 for grey
    // destinations and 8 for colour.
    auto capByDestination = [&](int32_t small) {
        if (d == 48 || d == 64) return 16;
        if (d == 0 || d == 24) return 8;
        if (is_palette_depth(d) || d == 12) return small;
        return dgray ? (d == 32 ? 32 : 16) : 8;
    };
    Index x;
    if (r.Flags & ROWCONV_SRC_WINDOW) {
        const int32_t high = r.HighBit < 0 ? bits - 1 : r.HighBit;
        const int32_t cap = tables ? bits : capByDestination(d);
        const int32_t w = high - low + 1;
        x = make_sample_index(high, w < cap ? w : cap);
    } else if (r.Flags & ROWCONV_DST_WINDOW) {
        const int32_t high = r.HighBit < 0 ? d - 1 : r.HighBit;
        const int32_t cap = bits == 12 ? 12 : lut16 ? 16 : lut ? 8 : d;
        const int32_t w = high - low + 1;
        x = make_sample_index(high, w < cap ? w : cap);
    } else if (bits == 12) {
        const int32_t cap = tables ? 12 : capByDestination(dgray ? 16 : 8);
        x = make_sample_index(11, cap < 12 ? cap : 12);
    } else if (grey && lut16 && !lut) {
        x = make_sample_index(15, 16);
    } else if (grey && lut && !dgray) {
        x = make_sample_index(15, 16);
    } else if (grey && !tables) {
        const int32_t c = (d == 48 || d == 64) ? 16 : d == 0 ? 8 : dgray ? d : 8;
        x = make_sample_index(15, c < 16 ? c : 16);
    } else if (dgray) {
        const int32_t high = d - 1, c = (d == 16 || d == 48 || d == 64) ? 16 : 8;
        x = make_sample_index(high, high + 1 < c ? high + 1 : c);
    } else {
        x = make_sample_index(15, 8);
    }
    // A palette destination without tables maps every index through a table of
    // 2^width entries kept on the stack: no more than 256.
    if (is_palette_depth(d) && !tables && x.width > 8) x = make_sample_index(x.shift + x.width - 1, 8);
    return x;
}

// The colour a grey sample's table gives, or the index itself.
struct Rgb {
    uint32_t red, green, blue;
};

struct GreyTables {
    const RGBQUAD* lut;
    const uint16_t* lut16;
    uint32_t tc;
    bool keyed;
    explicit GreyTables(const RowConversionRequest& r)
        : lut(r.pSrcPalette), lut16(r.pSrcLUT16), tc(r.TransparentColor), keyed((r.Flags & ROWCONV_TRANSPARENCY) != 0) {}
    bool any() const { return lut || lut16; }
    const uint16_t* e16(uint32_t k) const { return lut16 + 4 * (size_t)k; }
    Rgb colour8(uint32_t k) const {
        if (lut16) return {(uint32_t)e16(k)[2] >> 8, (uint32_t)e16(k)[1] >> 8, (uint32_t)e16(k)[0] >> 8};
        if (lut) return {lut[k].rgbRed, lut[k].rgbGreen, lut[k].rgbBlue};
        return {k, k, k};
    }
    uint32_t g16(uint32_t k) const { return gray_level(e16(k)[2], e16(k)[1], e16(k)[0]); }
    uint32_t g8(uint32_t k) const { return gray_level(lut[k].rgbRed, lut[k].rgbGreen, lut[k].rgbBlue); }
    // The transparent test of a pixel of index k; `level` is the grey tested when
    // there is no table.
    bool transparent(uint32_t k, uint32_t level) const {
        if (!keyed) return false;
        if (lut16) return match_transparent_entry16(e16(k), lut16, tc) != 0;
        if (lut) return match_transparent_color(&lut[k], lut, tc) != 0;
        return match_transparent_gray((uint8_t)level, tc) != 0;
    }
};

// Walks the samples: Read gives sample j; forward for destinations no wider
// than the source, backward otherwise.
template <typename Read, typename F>
void walk(uint32_t n, bool forward, Read read, F f) {
    if (forward)
        for (uint32_t j = 0; j < n; ++j) f(j, read(j));
    else
        for (uint32_t j = n; j-- > 0;) f(j, read(j));
}

// The destinations that grey 12- and 16-bit sources share: palettes, colour of
// 24, 32, 48 and 64 bits. 1, or 0 when the destination is not one of them.
// keyed64: whether a 64-bit destination takes the transparent colour.
template <typename Read>
int grey_to_colour(const RowConversionRequest& r, const Index& x, Read read, bool keyed64) {
    uint8_t* row = r.pRow;
    const uint32_t n = (uint32_t)r.nCount;
    const int32_t d = r.DstBitsPerPixel, o = r.DstOrder;
    const GreyTables t(r);
    if (is_palette_depth(d)) {
        const PaletteTarget target(r);
        uint8_t map[256];
        if (!t.any()) map_palette_to_palette(nullptr, 1u << x.width, target.palette, target.count, map);
        walk(n, true, read, [&](uint32_t j, uint32_t s) {
            const uint32_t i = x(s);
            uint32_t index;
            if (t.any()) {
                const Rgb c = t.colour8(i);
                index = target.index(c.red, c.green, c.blue);
            } else {
                index = map[i];
            }
            put_index(row, j, d, index);
        });
        return 1;
    }
    if (d == 24 || d == 32) {
        walk(n, false, read, [&](uint32_t j, uint32_t s) {
            const uint32_t i = x(s), level = t.any() ? i : index_level8(i, x, r.Flags);
            const Rgb c = t.colour8(t.any() ? i : level);
            uint8_t* q = row + (size_t)j * (d / 8);
            put3_8(q, c.red, c.green, c.blue, o);
            if (d == 32) q[3] = t.transparent(i, level) ? 0 : 255;
        });
        return 1;
    }
    if (d == 48 || d == 64) {
        walk(n, false, read, [&](uint32_t j, uint32_t s) {
            const uint32_t i = x(s);
            uint32_t red, green, blue;
            if (t.lut16) {
                red = t.e16(i)[2], green = t.e16(i)[1], blue = t.e16(i)[0];
            } else if (t.lut) {
                red = t.lut[i].rgbRed * 257u, green = t.lut[i].rgbGreen * 257u, blue = t.lut[i].rgbBlue * 257u;
            } else {
                red = green = blue = x.mask ? (uint32_t)((uint64_t)i * 65535 / x.mask) : 0;
            }
            uint8_t* q = row + (size_t)j * (d / 8);
            put3_16(q, red, green, blue, o);
            if (d == 64) store16(q + 6, keyed64 && t.transparent(i, red >> 8) ? 0 : 65535);
        });
        return 1;
    }
    return 0;
}

// (s >> (bits - width)) << shift: the top `width` bits of a sample of `bits`
// bits (widths beyond the sample move it up).
inline uint32_t top_bits(int32_t s, int32_t bits, int32_t width, int32_t shift) {
    const int32_t v = width <= bits ? s >> (bits - width) : (int32_t)((uint32_t)s << (width - bits));
    return (uint32_t)v << shift;
}

}  // namespace

int convert_row_from_12(const RowConversionRequest& r) {
    if (!destination_ok(r, false, true, ORDERS_01)) return REFUSED;
    uint8_t* row = r.pRow;
    const uint32_t n = (uint32_t)r.nCount;
    const int32_t d = r.DstBitsPerPixel, o = r.DstOrder;
    const bool srcWindow = (r.Flags & ROWCONV_SRC_WINDOW) != 0, dstWindow = (r.Flags & ROWCONV_DST_WINDOW) != 0;
    const Index x = sample_index(r, 12);
    const GreyTables t(r);
    auto read = [row](uint32_t j) { return packed::get12(row, j); };

    if (d == 0) {
        normalize_gray12_to_8(r.nCount, t.lut, t.lut16, row, row, x.mask, x.shift);
        return 1;
    }
    if (d == 12) {
        if (!t.any() && !srcWindow && !dstWindow) return 1;
        walk(n, true, read, [&](uint32_t j, uint32_t s) {
            const uint32_t k = srcWindow ? x(s) : s;
            uint32_t v;
            if (t.lut16)
                v = dstWindow ? (t.g16(k) >> (16 - x.width)) << x.shift : t.g16(k) >> 4;
            else if (t.lut)
                v = dstWindow ? (t.g8(k) * ones(x.width) / 255) << x.shift : t.g8(k) * 4095 / 255;
            else
                v = srcWindow ? k : top_bits((int32_t)s, 12, x.width, x.shift);
            packed::put12(row, j, v);
        });
        return 1;
    }
    if ((r.Flags & ROWCONV_DST_GRAY) && (d == 16 || d == 32)) {
        // The tables are not used.
        walk(n, false, read, [&](uint32_t j, uint32_t s) {
            if (d == 16) {
                store16(row + 2 * (size_t)j, dstWindow ? top_bits((int32_t)s, 12, x.width, x.shift)
                                                       : (x.mask ? x(s) * 65535 / x.mask : 0));
            } else {
                store32(row + 4 * (size_t)j, dstWindow ? top_bits((int32_t)s, 12, x.width, x.shift)
                                                       : (x.mask ? (uint32_t)((uint64_t)x(s) * 0xFFFFFFFFu / x.mask) : 0));
            }
        });
        return 1;
    }
    if (d == 16) {
        walk(n, false, read, [&](uint32_t j, uint32_t s) {
            const uint32_t i = x(s);
            const Rgb c = t.colour8(t.any() ? i : index_level8(i, x, r.Flags));
            store16(row + 2 * (size_t)j, pack16(c.red, c.green, c.blue, o));
        });
        return 1;
    }
    return grey_to_colour(r, x, read, true);
}

namespace {

// 16-bit colour: the components expanded to 8 bits.
struct Colour16 {
    uint32_t red, green, blue, top;  // top: bit 15 of a 5-5-5 sample
    Colour16(uint32_t s, int32_t order) {
        const uint32_t f5a = (s >> 10) & 31, g = (s >> 5) & 31, f5b = s & 31;
        auto x5 = [](uint32_t f) { return (f << 3) | (f >> 2); };
        if (order == ORDER_565) {
            const uint32_t g6 = (s >> 5) & 63;
            red = x5(s >> 11);
            green = (g6 << 2) | (g6 >> 4);
            blue = x5(f5b);
            top = 0;
        } else {
            red = x5(order == 1 ? f5a : f5b);
            green = x5(g);
            blue = x5(order == 1 ? f5b : f5a);
            top = s >> 15;
        }
    }
    uint32_t level() const { return gray_level(red, green, blue); }
};

int from_colour16(const RowConversionRequest& r, const Index& x) {
    uint8_t* row = r.pRow;
    const uint32_t n = (uint32_t)r.nCount;
    const int32_t d = r.DstBitsPerPixel, o = r.DstOrder, so = r.SrcOrder;
    const bool dstWindow = (r.Flags & ROWCONV_DST_WINDOW) != 0;
    auto read = [row](uint32_t j) { return (uint32_t)load16(row + 2 * (size_t)j); };
    if (d == 0) {
        walk(n, true, read, [&](uint32_t j, uint32_t s) { row[j] = (uint8_t)Colour16(s, so).level(); });
    } else if (is_palette_depth(d)) {
        const PaletteTarget target(r);
        walk(n, true, read, [&](uint32_t j, uint32_t s) {
            const Colour16 c(s, so);
            put_index(row, j, d, target.index(c.red, c.green, c.blue));
        });
    } else if (d == 12) {
        walk(n, true, read, [&](uint32_t j, uint32_t s) { packed::put12(row, j, level8_to_index(Colour16(s, so).level(), x)); });
    } else if (d == 16 && (r.Flags & ROWCONV_DST_GRAY)) {
        walk(n, true, read, [&](uint32_t j, uint32_t s) {
            const uint32_t g = Colour16(s, so).level();
            store16(row + 2 * (size_t)j, dstWindow ? level8_to_index(g, x) : g * 257);
        });
    } else if (d == 16) {
        if (so == o) return 1;
        const bool keepTop = so != ORDER_565 && o != ORDER_565;
        walk(n, true, read, [&](uint32_t j, uint32_t s) {
            const Colour16 c(s, so);
            store16(row + 2 * (size_t)j, pack16(c.red, c.green, c.blue, o) | (keepTop ? c.top << 15 : 0));
        });
    } else if (d == 32 && (r.Flags & ROWCONV_DST_GRAY)) {
        walk(n, false, read, [&](uint32_t j, uint32_t s) {
            const uint32_t g = Colour16(s, so).level();
            store32(row + 4 * (size_t)j, dstWindow ? level8_to_index(g, x) : g * 0x01010101u);
        });
    } else if (d == 24 || d == 32) {
        walk(n, false, read, [&](uint32_t j, uint32_t s) {
            const Colour16 c(s, so);
            uint8_t* q = row + (size_t)j * (d / 8);
            put3_8(q, c.red, c.green, c.blue, o);
            if (d == 32) q[3] = 255;
        });
    } else {
        // 48 and 64 bits. A 5-6-5 pixel has no alpha bit: it is opaque.
        walk(n, false, read, [&](uint32_t j, uint32_t s) {
            const Colour16 c(s, so);
            uint8_t* q = row + (size_t)j * (d / 8);
            put3_16(q, c.red * 257, c.green * 257, c.blue * 257, o);
            if (d == 64) store16(q + 6, so == ORDER_565 || c.top ? 65535 : 0);
        });
    }
    return 1;
}

// 16-bit grey into 16- or 32-bit grey.
int grey16_to_grey(const RowConversionRequest& r, const Index& x) {
    uint8_t* row = r.pRow;
    const uint32_t n = (uint32_t)r.nCount;
    const int32_t d = r.DstBitsPerPixel;
    const bool srcWindow = (r.Flags & ROWCONV_SRC_WINDOW) != 0, dstWindow = (r.Flags & ROWCONV_DST_WINDOW) != 0;
    const GreyTables t(r);
    // Signed samples shift arithmetically on the paths without tables into 16 bits.
    const bool signedShift = (r.Flags & ROWCONV_SRC_SIGNED) && d == 16 && !t.any();
    if (!t.any() && !srcWindow && !dstWindow && d == 16) return 1;
    const bool forward = d == 16;
    auto read = [row](uint32_t j) { return (uint32_t)load16(row + 2 * (size_t)j); };
    walk(n, forward, read, [&](uint32_t j, uint32_t s) {
        const int32_t sv = signedShift ? (int32_t)(int16_t)s : (int32_t)s;
        uint32_t v;
        if (t.any()) {
            const uint32_t k = srcWindow ? x(s) : s;
            const bool wide = t.lut16 != nullptr;
            const uint32_t g = wide ? t.g16(k) : t.g8(k);
            if (srcWindow) {
                v = wide ? g : d == 16 ? g * 257 : g;
            } else {
                v = g * ones(x.width) / (wide ? 65535 : 255);
                v = (d == 16 ? v : v & 0xFFFF) << x.shift;
            }
        } else if (srcWindow) {
            const uint32_t i = ((uint32_t)(sv >> x.shift)) & x.mask;
            v = d == 16 ? (x.mask ? i * 65535 / x.mask : 0) : (x.mask ? (uint32_t)((uint64_t)i * 0xFFFFFFFFu / x.mask) : 0);
        } else if (dstWindow) {
            v = top_bits(sv, 16, x.width, x.shift);
        } else {
            v = s * 0x10001u;
        }
        if (d == 16)
            store16(row + 2 * (size_t)j, v);
        else
            store32(row + 4 * (size_t)j, v);
    });
    return 1;
}

}  // namespace

int convert_row_from_16(const RowConversionRequest& r) {
    const int32_t so = r.SrcOrder;
    if (so != 0 && so != 1 && so != 2 && so != ORDER_565) return REFUSED;
    const bool grey = (r.Flags & ROWCONV_SRC_GRAY) != 0;
    if (!destination_ok(r, grey, true, ORDERS_01)) return REFUSED;
    const Index x = sample_index(r, 16);
    if (!grey) return from_colour16(r, x);

    uint8_t* row = r.pRow;
    const uint32_t n = (uint32_t)r.nCount;
    const int32_t d = r.DstBitsPerPixel, o = r.DstOrder;
    const bool srcWindow = (r.Flags & ROWCONV_SRC_WINDOW) != 0, dstWindow = (r.Flags & ROWCONV_DST_WINDOW) != 0;
    const GreyTables t(r);
    auto read = [row](uint32_t j) { return (uint32_t)load16(row + 2 * (size_t)j); };

    if (d == 0) {
        normalize_gray16_to_8(r.nCount, t.lut, t.lut16, row, row, x.mask, x.shift);
        return 1;
    }
    if (d == 12) {
        if (srcWindow) {
            normalize_gray16_to_12(r.nCount, t.lut, t.lut16, row, row, x.mask, x.shift);
            return 1;
        }
        walk(n, true, read, [&](uint32_t j, uint32_t s) {
            uint32_t v;
            if (t.lut16)
                v = dstWindow ? (t.g16(s) * ones(x.width) / 65535) << x.shift : t.g16(s) >> 4;
            else if (t.lut)
                v = dstWindow ? (t.g8(s) * ones(x.width) / 255) << x.shift : t.g8(s) * 273 / 17;
            else
                v = dstWindow ? top_bits((int32_t)s, 16, x.width, x.shift) : s >> 4;
            packed::put12(row, j, v);
        });
        return 1;
    }
    if (r.Flags & ROWCONV_DST_GRAY) {
        if (d == 16 || d == 32) return grey16_to_grey(r, x);
    }
    if (d == 16) {
        walk(n, true, read, [&](uint32_t j, uint32_t s) {
            const uint32_t i = x(s);
            uint32_t v;
            if (t.any()) {
                const Rgb c = t.colour8(i);
                v = pack16(c.red, c.green, c.blue, o == 0 || o == 1 ? o : ORDER_565);
            } else {
                const uint32_t level = index_level8(i, x, r.Flags);
                v = pack16(level, level, level, o == ORDER_565 ? ORDER_565 : 1);
            }
            store16(row + 2 * (size_t)j, v);
        });
        return 1;
    }
    return grey_to_colour(r, x, read, false);
}
