// Converters from palette depths (1 to 8 bits) and from grey bytes (depth 0).
// The palette work is done once per call: an index map between the palettes, a
// grey level per entry, or the destination pixel of every entry; each pixel is
// then a table read and a bit insertion.
#include <string.h>
#include "src/kernel/c/krn/common/rowconvert_internal.h"

using namespace rowconv;

namespace {

// The palette and grey-byte members take order 5 at 32 bits too, except from
// 8-bit palettes; depth 0 has no 32-bit grey.
bool destination_ok(const RowConversionRequest& r, int32_t source) {
    return rowconv::destination_ok(r, false, source != 0, source == 8 ? ORDERS_01 : ORDERS_015);
}

// The source index of pixel j.
inline uint32_t source_index(const uint8_t* row, uint32_t j, uint32_t bits) {
    // An 8-bit index fills a whole byte, so it is read directly; narrower ones are picked out of
    // the packed bits.
    return bits == 8 ? row[j] : packed::get_field(row, j, bits);
}

// Writes every pixel as the table entry of its source value (entries of
// `Size` bytes), walking backward: the destination is wider.
template <uint32_t Size>
void expand_as(uint8_t* row, uint32_t n, uint32_t bits, const uint8_t* table) {
    // Unread pixels lie below the write position: with 8-bit indexes and Size 2, pixel 3 is read
    // from byte 3 and written to bytes 6 and 7, so pixels 0 to 2 stay intact. Going forward, pixel
    // 0 would overwrite pixel 1.
    for (uint32_t j = n; j-- > 0;) memcpy(row + (size_t)j * Size, table + source_index(row, j, bits) * Size, Size);
}
void expand(uint8_t* row, uint32_t n, uint32_t bits, const uint8_t* table, uint32_t size) {
    // Turns the run-time size into a template constant, so that each memcpy has a fixed length.
    // The callers pass 2, 3, 4, 6 or 8; 8 takes the default.
    switch (size) {
    case 2: expand_as<2>(row, n, bits, table); break;
    case 3: expand_as<3>(row, n, bits, table); break;
    case 4: expand_as<4>(row, n, bits, table); break;
    case 6: expand_as<6>(row, n, bits, table); break;
    default: expand_as<8>(row, n, bits, table); break;
    }
}

// Fills the destination pixel of each of `levels` entries (colour c of entry k
// and its transparency) into table.
struct Entry {
    uint32_t red, green, blue;
    // Reaches the row only as the fourth channel of 32-bit colour and 64-bit pixels; the other
    // layouts drop it.
    bool transparent;
};
template <typename Colour>
void build_pixels(const RowConversionRequest& r, uint32_t levels, Colour colour, uint8_t* table, uint32_t size) {
    const int32_t o = r.DstOrder;
    // Used by the 16- and 32-bit grey cases only.
    const GreyWindow w = dst_grey_window(r);
    for (uint32_t k = 0; k < levels; ++k) {
        const Entry e = colour(k);
        uint8_t* p = table + k * size;
        const uint32_t level = gray_level(e.red, e.green, e.blue);
        switch (r.DstBitsPerPixel) {
        case 16:
            store16(p, (r.Flags & ROWCONV_DST_GRAY) ? level8_to_window(level, w) : pack16(e.red, e.green, e.blue, o));
            break;
        case 24:
            put3_8(p, e.red, e.green, e.blue, o);
            break;
        case 32:
            if (r.Flags & ROWCONV_DST_GRAY) {
                store32(p, level8_to_window(level, w));
            } else {
                put3_8(p, e.red, e.green, e.blue, o);
                p[3] = e.transparent ? 0 : 255;
            }
            break;
        case 48: case 64:
            // 257 spreads 0..255 over the full 16 bits: 255 becomes 65535 and 128 becomes 32896.
            put3_16(p, e.red * 257, e.green * 257, e.blue * 257, o);
            if (r.DstBitsPerPixel == 64) store16(p + 6, e.transparent ? 0 : 65535);
            break;
        }
    }
}

int from_palette(const RowConversionRequest& r, uint32_t bits) {
    // Comes before any write, so a refused row is left as it was.
    if (!destination_ok(r, (int32_t)bits)) return REFUSED;
    uint8_t* row = r.pRow;
    const uint32_t n = (uint32_t)r.nCount, levels = 1u << bits;
    const int32_t d = r.DstBitsPerPixel;
    const RGBQUAD* P = r.pSrcPalette ? r.pSrcPalette : get_fixed_palette_table(bits);

    if (is_palette_depth(d)) {
        const RGBQUAD* Q = r.pDstPalette ? r.pDstPalette : get_fixed_palette_table((uint32_t)d);
        // Same depth and same palette bytes: the indexes already hold, and the row stays
        // untouched. The depth test comes first so that both palettes have `levels` entries when
        // compared.
        if ((uint32_t)d == bits && memcmp(P, Q, levels * sizeof(RGBQUAD)) == 0) return 1;
        uint8_t map[256];
        map_palette_to_palette(P, levels, Q, 1u << d, map);
        // The direction keeps unread indexes from being overwritten. From 8 to 4 bits pixel 5
        // moves from byte 5 down to byte 2, so the walk goes forward; from 4 to 8 bits it moves
        // from byte 2 up to byte 5, so it goes backward.
        if ((uint32_t)d <= bits)
            for (uint32_t j = 0; j < n; ++j) put_index(row, j, d, map[source_index(row, j, bits)]);
        else
            for (uint32_t j = n; j-- > 0;) put_index(row, j, d, map[source_index(row, j, bits)]);
        return 1;
    }

    if (d == 0 || d == 12) {
        uint8_t level[256];
        // The weights add up to 8, so the level never exceeds 255: (8 x 255 + 4) >> 3 is 255.
        for (uint32_t k = 0; k < levels; ++k) level[k] = (uint8_t)gray_level(P[k].rgbRed, P[k].rgbGreen, P[k].rgbBlue);
        if (d == 0) {
            if (bits == 8)
                for (uint32_t j = 0; j < n; ++j) row[j] = level[row[j]];
            else
                for (uint32_t j = n; j-- > 0;) row[j] = level[source_index(row, j, bits)];
        } else {
            const GreyWindow w = dst_grey_window(r);
            // 12 bits are wider than any palette index, hence backward. Without a window, level
            // 200 becomes 200 x 4095 / 255 = 3211.
            for (uint32_t j = n; j-- > 0;) packed::put12(row, j, level8_to_window(level[source_index(row, j, bits)], w));
        }
        return 1;
    }

    const bool keyed = (r.Flags & ROWCONV_TRANSPARENCY) != 0;
    // Only 16, 24, 32, 48 and 64 bits get this far, all whole bytes; the table below has room for
    // 256 entries of the largest, 8 bytes.
    const uint32_t size = (uint32_t)d / 8;
    uint8_t table[256 * 8];
    build_pixels(r, levels, [&](uint32_t k) {
        // Without the transparency flag no entry is matched and all come out opaque.
        return Entry{P[k].rgbRed, P[k].rgbGreen, P[k].rgbBlue, keyed && match_transparent_color(&P[k], P, r.TransparentColor)};
    }, table, size);
    expand(row, n, bits, table, size);
    return 1;
}

}  // namespace

int convert_row_from_0(const RowConversionRequest& r) {
    if (!destination_ok(r, 0)) return REFUSED;
    uint8_t* row = r.pRow;
    const uint32_t n = (uint32_t)r.nCount;
    const int32_t d = r.DstBitsPerPixel;
    if (d == 0) return 1;
    if (is_palette_depth(d)) {
        const RGBQUAD* Q = r.pDstPalette ? r.pDstPalette : get_fixed_palette_table((uint32_t)d);
        uint8_t map[256];
        // The source values are grey bytes, not indexes, so no source palette is given and the map
        // is looked up by grey level. An 8-bit destination needs it too.
        map_palette_to_palette(nullptr, 256, Q, 1u << d, map);
        for (uint32_t j = 0; j < n; ++j) put_index(row, j, d, map[row[j]]);
        return 1;
    }
    if (d == 12) {
        const GreyWindow w = dst_grey_window(r);
        for (uint32_t j = n; j-- > 0;) packed::put12(row, j, level8_to_window(row[j], w));
        return 1;
    }
    const bool keyed = (r.Flags & ROWCONV_TRANSPARENCY) != 0;
    const uint32_t size = (uint32_t)d / 8;
    uint8_t table[256 * 8];
    build_pixels(r, 256, [&](uint32_t g) {
        // Equal components keep their level through gray_level, as (8g + 4) >> 3 is g, so grey
        // destinations receive the source byte's own level.
        return Entry{g, g, g, keyed && match_transparent_gray((uint8_t)g, r.TransparentColor)};
    }, table, size);
    // The source depth is 0 in the request's terms, but its samples are bytes, hence 8 here.
    expand(row, n, 8, table, size);
    return 1;
}

int convert_row_from_1(const RowConversionRequest& r) { return from_palette(r, 1); }
int convert_row_from_2(const RowConversionRequest& r) { return from_palette(r, 2); }
int convert_row_from_3(const RowConversionRequest& r) { return from_palette(r, 3); }
int convert_row_from_4(const RowConversionRequest& r) { return from_palette(r, 4); }
int convert_row_from_5(const RowConversionRequest& r) { return from_palette(r, 5); }
int convert_row_from_6(const RowConversionRequest& r) { return from_palette(r, 6); }
int convert_row_from_7(const RowConversionRequest& r) { return from_palette(r, 7); }
int convert_row_from_8(const RowConversionRequest& r) { return from_palette(r, 8); }
