// Converters from 24-, 48- and 64-bit colour. A pixel's channels c0, c1, c2 are
// in memory order: red first for order 0, blue first for order 1. Order 5
// becomes order 1 through the inverse matrix first, unless the destination is
// order 5 too, when the values stay and a channel that must be known as red is
// read as order 0 (channel 0). Channels 0 and 2 change places exactly when one
// of the two orders is 0 and the other is not. Sixteen-bit channels feed 8-bit
// uses (palettes, grey bytes, 16-, 24- and 32-bit colour, transparent tests)
// through their high bytes and grey samples through the whole word.
#include "src/kernel/c/krn/common/rowconvert_internal.h"
#include "src/kernel/c/krn/common/rowconvert_simd.h"

using namespace rowconv;

namespace {

// One pixel of B bytes: 3 (bytes), 6 (u16) or 8 (u16 with alpha).
template <int B>
struct Pixel {
    static constexpr bool wide = B != 3;
    uint32_t c[3];  // channels as stored
    uint32_t alpha;
    explicit Pixel(const uint8_t* p) {
        for (int i = 0; i < 3; ++i) c[i] = wide ? load16(p + 2 * i) : p[i];
        alpha = B == 8 ? load16(p + 6) : 0;
    }
    uint32_t byte(int i) const { return wide ? c[i] >> 8 : c[i]; }
};

template <int B, typename F>
void walk(uint8_t* row, uint32_t n, uint32_t dstBytesTimes2, F f) {
    // Narrower or equal destinations forward, wider backward (bytes x 2 so 12 bits fit).
    if (dstBytesTimes2 <= 2 * B)
        for (uint32_t j = 0; j < n; ++j) f(j, Pixel<B>(row + (size_t)j * B));
    else
        for (uint32_t j = n; j-- > 0;) f(j, Pixel<B>(row + (size_t)j * B));
}

template <int B>
int from_colour(const RowConversionRequest& r, int32_t so) {
    constexpr bool wide = B != 3;
    if (!destination_ok(r, false, true, ORDERS_01)) return REFUSED;
    uint8_t* row = r.pRow;
    const uint32_t n = (uint32_t)r.nCount;
    const int32_t d = r.DstBitsPerPixel, o = r.DstOrder;
    const bool gray = (r.Flags & ROWCONV_DST_GRAY) != 0;
    // The 64-bit source carries its own alpha and ignores the transparent colour.
    const bool keyed = B != 8 && (r.Flags & ROWCONV_TRANSPARENCY) != 0;
    const uint32_t tc = r.TransparentColor;
    const int red = so == 1 ? 2 : 0, blue = 2 - red;
    // The 24-bit member's 64-bit destination tests channel 0 as red only for order 0.
    const int keyRed = B == 3 && so != 0 ? 2 : red, keyBlue = 2 - keyRed;
    const bool swap = swaps(so, o);

    if (B == 3) {
        // The hot byte conversions.
        if (d == 0) {
            rowsimd::rgb24_to_gray8(row, n, red == 0);
            return 1;
        }
        if (d == 16 && !gray) {
            rowsimd::rgb24_to_16(row, n, red == 0, o);
            return 1;
        }
        if (d == 24) {
            if (swap) rowsimd::swap24(row, n);
            return 1;
        }
        if (d == 32 && !gray && !keyed) {
            rowsimd::rgb24_to_32(row, n, swap);
            return 1;
        }
    }

    if (d == 0) {
        walk<B>(row, n, 2, [&](uint32_t j, const Pixel<B>& p) {
            row[j] = (uint8_t)gray_level(p.byte(red), p.byte(1), p.byte(blue));
        });
    } else if (is_palette_depth(d)) {
        const PaletteTarget target(r);
        walk<B>(row, n, 2, [&](uint32_t j, const Pixel<B>& p) {
            put_index(row, j, d, target.index(p.byte(red), p.byte(1), p.byte(blue)));
        });
    } else if (gray) {
        // 12-, 16- and 32-bit grey: the 8-bit level of bytes, the 16-bit level of words.
        const GreyWindow w = dst_grey_window(r);
        walk<B>(row, n, (uint32_t)d / 4, [&](uint32_t j, const Pixel<B>& p) {
            const uint32_t level = gray_level(p.c[red], p.c[1], p.c[blue]);
            const uint32_t v = wide ? level16_to_window(level, w) : level8_to_window(level, w);
            if (d == 12)
                packed::put12(row, j, v);
            else if (d == 16)
                store16(row + 2 * (size_t)j, v);
            else
                store32(row + 4 * (size_t)j, v);
        });
    } else if (d == 16) {
        walk<B>(row, n, 4, [&](uint32_t j, const Pixel<B>& p) {
            store16(row + 2 * (size_t)j, pack16(p.byte(red), p.byte(1), p.byte(blue), o));
        });
    } else if (d == 24 || d == 32) {
        walk<B>(row, n, (uint32_t)d / 4, [&](uint32_t j, const Pixel<B>& p) {
            uint8_t* q = row + (size_t)j * (d / 8);
            q[0] = (uint8_t)p.byte(swap ? 2 : 0);
            q[1] = (uint8_t)p.byte(1);
            q[2] = (uint8_t)p.byte(swap ? 0 : 2);
            if (d == 32) {
                if (B == 8)
                    q[3] = (uint8_t)(p.alpha >> 8);
                else
                    q[3] = keyed && match_transparent_rgb((uint8_t)p.byte(red), (uint8_t)p.byte(1),
                                                          (uint8_t)p.byte(blue), tc) ? 0 : 255;
            }
        });
    } else {
        // 48 and 64 bits.
        walk<B>(row, n, (uint32_t)d / 4, [&](uint32_t j, const Pixel<B>& p) {
            uint8_t* q = row + (size_t)j * (d / 8);
            const uint32_t s = wide ? 1 : 257;
            const uint32_t c0 = p.c[swap ? 2 : 0] * s, c1 = p.c[1] * s, c2 = p.c[swap ? 0 : 2] * s;
            store16(q, c0);
            store16(q + 2, c1);
            store16(q + 4, c2);
            if (d == 64) {
                if (B == 8)
                    store16(q + 6, p.alpha);
                else
                    store16(q + 6, keyed && match_transparent_rgb((uint8_t)p.byte(keyRed), (uint8_t)p.byte(1),
                                                                  (uint8_t)p.byte(keyBlue), tc) ? 0 : 65535);
            }
        });
    }
    return 1;
}

}  // namespace

int convert_row_from_24(const RowConversionRequest& r) {
    int32_t so = r.SrcOrder;
    if (so != 0 && so != 1 && so != 5) return REFUSED;
    if (so == 5 && r.DstOrder != 5) {
        apply_order5_inverse_8(r.pRow, r.nCount);
        so = 1;
    }
    return from_colour<3>(r, so);
}

int convert_row_from_48(const RowConversionRequest& r) {
    int32_t so = r.SrcOrder;
    if (so != 0 && so != 1 && so != 5) return REFUSED;
    if (so == 5 && r.DstOrder != 5) {
        apply_order5_inverse_16((uint16_t*)r.pRow, r.nCount);
        so = 1;
    }
    return from_colour<6>(r, so);
}

int convert_row_from_64(const RowConversionRequest& r) {
    if (r.SrcOrder != 0 && r.SrcOrder != 1) return REFUSED;
    return from_colour<8>(r, r.SrcOrder);
}
