// Kernel colour values as pixels of every format against the numpy model of
// the row fill, and the worked examples of the fill.
#include <gtest/gtest.h>
#include <windows.h>
#include <random>
#include <string.h>
#include <vector>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/colorvalue.h"
#include "tests/src/kernel/c/krn/common/colourtest.h"
#include "tests/support/pictures.h"

namespace {

// A handle of one row with the fields the fill reads.
BitmapHandle Bitmap(int bpp, int order, int low = 0, int high = -1) {
    BitmapHandle b;
    // No pixel storage is allocated. The fill and colour calls get only the handle's fields, and
    // the row bytes come from the test's own buffers.
    V_InitBitmap(&b, 216, 16, 1, bpp);
    b.Order = order;
    b.LowBit = low;
    b.HighBit = high;
    return b;
}

}  // namespace

// Builds 15 depths times 60 variants, 900 records in one batch, and lets the reference script
// judge them together. The generator has a fixed seed, so a failing record can be produced again.
// Adding or removing a draw shifts the random values of the records after it.
TEST(ColourValues, RowFillsEqualTheModel) {
    REQUIRE_REFERENCE();
    const ColourTables& t = SharedTables();
    std::mt19937 rng(41);
    std::vector<uint8_t> data;
    const int depths[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64, 10};
    for (int bpp : depths) {
        for (int k = 0; k < 60; ++k) {
            const int order = bpp == 12 ? (k % 8 ? 2 : 1) : bpp == 16 ? (int[]){0, 1, 2, 7}[k % 4]
                              : bpp > 16 ? (int[]){0, 1, 5}[k % 3] : 0;
            // The low bit runs from -1 to 2. The high bit is -1 except when k is a multiple of 5,
            // where it is drawn below the depth, or below 16 for the deeper formats.
            int low = (int)(rng() % 4) - 1, high = k % 5 ? -1 : (int)(rng() % (bpp > 16 ? 16 : bpp));
            if (k == 59) low = 9, high = 2;  // an empty window: refused for grey bitmaps
            BitmapHandle b = Bitmap(bpp, order, low, high);
            int pal = 0, lut = 0;
            if (bpp <= 8 && k % 3) {
                pal = 1 + k % 3;
                // Multiples of 7 get a short palette of 1 to 2^bpp colours, so an index can lie
                // past the last colour. The other cases get the full 2^bpp.
                b.nColors = k % 7 == 0 ? 1u + rng() % (1u << bpp) : 1u << bpp;
                // The handle borrows the shared table, which other tests read too, so it must not
                // be written or freed through this pointer.
                b.pPalette = const_cast<RGBQUAD*>(t.Palette(pal));
            } else if (bpp <= 8) {
                b.nColors = 0;
            }
            if ((bpp == 12 || bpp == 16) && k % 3 == 1) {
                lut = 1 + k % 2;
                b.pLUT = const_cast<RGBQUAD*>(t.Palette(lut));
                // A table has 4096 entries at 12 bits and 2^8 to 2^16 at 16 bits, which stays
                // within the 65536 entries of the shared table.
                b.LUTLength = 1u << (bpp == 12 ? 12 : 8 + rng() % 9);
                // With even k the table is attached but not switched on, so the batch holds both
                // an active table and one that is merely present.
                if (k % 2) b.Flags |= BITMAP_USE_LUT;
            }
            static const uint32_t kinds[] = {0x00000000u, 0x01000000u, 0x02000000u, 0x04000000u, 0x03000000u};
            uint32_t value = kinds[rng() % 5] | (rng() & 0xFFFFFF);
            if (k % 11 == 0) value = 0x00FFFFFF;
            const uint8_t alpha = (uint8_t)rng();
            const int count = (int[]){1, 5, 33, 1000}[k % 4];
            // The pixels' bits are rounded up to bytes and 8 more are added: 5 pixels of 12 bits
            // take 8 bytes, so the buffer has 16. The extra bytes are recorded before and after,
            // so a write past the row's end is in the data the model compares.
            const size_t size = ((size_t)count * (bpp == 10 ? 64 : bpp) + 7) / 8 + 8;
            std::vector<uint8_t> before(size);
            for (auto& x : before) x = (uint8_t)rng();
            std::vector<uint8_t> after = before;
            const int code = fill_row_with_color(&b, value, after.data(), count, alpha);
            // The record carries the palette and table as their numbers, 0 for none, because
            // pointers mean nothing to the script. The order and widths of these fields are the
            // file format, so a change here needs the same change in the reader.
            const int32_t head[9] = {bpp, order, low, high, (int32_t)b.nColors, pal, lut, (int32_t)b.LUTLength,
                                     (b.Flags & BITMAP_USE_LUT) ? 1 : 0};
            AppendBytes(&data, head, sizeof head);
            AppendValue(&data, value);
            const int32_t tail[4] = {alpha, count, (int32_t)size, code};
            AppendBytes(&data, tail, sizeof tail);
            AppendBytes(&data, before.data(), size);
            AppendBytes(&data, after.data(), size);
        }
    }
    CheckBatch("fill", "fills", data, true);
}

TEST(ColourValues, WorkedExamples) {
    uint8_t row[64];
    memset(row, 0xEE, sizeof row);
    BitmapHandle b = Bitmap(4, 0);
    // Five 4-bit pixels end in the middle of the third byte. The spare nibble is filled as well,
    // and the fourth byte keeps its 0xEE.
    EXPECT_EQ(fill_row_with_color(&b, make_index_color(7), row, 5, 255), 1);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{0x77, 0x77, 0x77, 0xEE}));

    uint16_t words[4];
    for (int order : {1, 0, 7}) {
        b = Bitmap(16, order);
        EXPECT_EQ(fill_row_with_color(&b, 0x000000FF, words, 2, 255), 1);
        // The colour is pure red, as the low byte of the value is red. Its five bits land at 10 to
        // 14 for order 1, at 0 to 4 for order 0 and at 11 to 15 for order 7. Looking at the second
        // word also shows that the pixel is repeated.
        EXPECT_EQ(words[1], order == 1 ? 0x7C00 : order == 0 ? 0x001F : 0xF800) << "order " << order;
    }
    b = Bitmap(24, 1);
    EXPECT_EQ(fill_row_with_color(&b, make_gray_color(0x8000), row, 2, 255), 1);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80, 0x80, 0x80}));
    b = Bitmap(64, 1);
    // Each byte is widened by doubling it, 0x10 to 0x1010. Order 1 puts blue first, and the fourth
    // word is filled with 0xFFFF.
    EXPECT_EQ(color_to_pixel(&b, 0x00102030, row), 1);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 8), Words({0x1010, 0x2020, 0x3030, 0xFFFF}));
    // A 12-bit grey bitmap places a fill level into its window 4..11.
    b = Bitmap(12, 2, 4, 11);
    memset(row, 0, sizeof row);
    // The window is 8 bits wide, so the level 0xABCD gives its high byte 0xAB. Shifted up by 4
    // that is 0x0AB0, stored low byte first.
    EXPECT_EQ(fill_row_with_color(&b, 0x0200ABCD, row, 1, 255), 1);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 2), (std::vector<uint8_t>{0xB0, 0x0A}));
    // Refused: no bitmap, no row, a grey window that holds no bit.
    EXPECT_EQ(fill_row_with_color(nullptr, 0, row, 1, 255), -13);
    EXPECT_EQ(fill_row_with_color(&b, 0, nullptr, 1, 255), -13);
    b = Bitmap(16, 2, 9, 3);
    memset(row, 0x11, sizeof row);
    EXPECT_EQ(fill_row_with_color(&b, 0x00FFFFFF, row, 4, 255), -13);
    EXPECT_EQ(row[0], 0x11);
}

namespace {

// The arguments come red first while the structure holds blue first, so Rgb(255, 0, 0) becomes {0,
// 0, 255, 0}.
RGBQUAD Rgb(int r, int g, int b) { return {(BYTE)b, (BYTE)g, (BYTE)r, 0}; }

}  // namespace

TEST(ColourValues, ResolvedForABitmap) {
    RGBQUAD own[4] = {Rgb(0, 0, 0), Rgb(255, 0, 0), Rgb(0, 0, 255), Rgb(255, 255, 255)};
    // The reference holds nearly the same colours at other indices: its 1 is close to the bitmap's
    // blue at 2, and its 2 is the bitmap's red at 1.
    RGBQUAD other[4] = {Rgb(0, 0, 0), Rgb(0, 0, 250), Rgb(255, 0, 0), Rgb(9, 9, 9)};
    BitmapHandle b = Bitmap(2, 0), r = Bitmap(2, 0), wide = Bitmap(24, 1), grey = Bitmap(16, 2);
    b.pPalette = own, b.nColors = 4;
    r.pPalette = other, r.nColors = 4;
    EXPECT_EQ(resolve_color_for_bitmap(nullptr, &r, 0x00123456), 0x00123456u);
    // Colours become the index of the nearest entry; grey levels their high byte.
    EXPECT_EQ(resolve_color_for_bitmap(&b, nullptr, 0x00FF0000), 0x01000002u) << "pure blue";
    // The level's high byte 0xF0 stands for the grey (240, 240, 240), whose nearest entry is white
    // at index 3.
    EXPECT_EQ(resolve_color_for_bitmap(&b, nullptr, make_gray_color(0xF000)), 0x01000003u);
    EXPECT_EQ(resolve_color_for_bitmap(&wide, nullptr, make_gray_color(0x8000)), 0x00808080u);
    EXPECT_EQ(resolve_color_for_bitmap(&wide, nullptr, 0x00123456), 0x00123456u);
    // An index into the reference: kept where the colour is the same, else the nearest entry.
    EXPECT_EQ(resolve_color_for_bitmap(&b, &r, make_index_color(0)), make_index_color(0));
    EXPECT_EQ(resolve_color_for_bitmap(&b, &r, make_index_color(1)), make_index_color(2));
    EXPECT_EQ(resolve_color_for_bitmap(&b, &r, make_index_color(2)), make_index_color(1));
    EXPECT_EQ(resolve_color_for_bitmap(&wide, &r, make_index_color(2)), 0x000000FFu) << "the reference's red";
    // Without a usable reference: black's entry, or 0 above 8 bits.
    EXPECT_EQ(resolve_color_for_bitmap(&b, nullptr, make_index_color(3)), make_index_color(0));
    EXPECT_EQ(resolve_color_for_bitmap(&b, &wide, make_index_color(3)), make_index_color(0));
    EXPECT_EQ(resolve_color_for_bitmap(&wide, nullptr, make_index_color(3)), 0u);
    // Grey bitmaps keep grey levels; with an active table they take its nearest entry.
    EXPECT_EQ(resolve_color_for_bitmap(&grey, nullptr, make_gray_color(0x1234)), make_gray_color(0x1234));
    RGBQUAD lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = Rgb(255 - i, 255 - i, 255 - i);
    grey.pLUT = lut, grey.LUTLength = 256, grey.Flags |= BITMAP_USE_LUT;
    // The table is a falling ramp. Level 0x4000 has the high byte 64, and grey 64 sits at entry
    // 255 - 64 = 191, which is 0xBF.
    EXPECT_EQ(resolve_color_for_bitmap(&grey, nullptr, make_gray_color(0x4000)), make_index_color(0xBF));

    // The colours they show.
    EXPECT_EQ(color_to_rgb_for_bitmap(&b, make_index_color(1)), 0x000000FFu);
    EXPECT_EQ(color_to_rgb_for_bitmap(&b, 0x00FE0101), 0x00FF0000u);
    b.nColors = 2;
    EXPECT_EQ(color_to_rgb_for_bitmap(&b, make_index_color(3)), 0u) << "an index past the colours is black's";
    b.pPalette = nullptr;
    EXPECT_EQ(color_to_rgb_for_bitmap(&b, make_index_color(1)), make_index_color(0)) << "no palette";
    // An active table gives an index, which is what shows.
    EXPECT_EQ(color_to_rgb_for_bitmap(&grey, make_gray_color(0x4000)), make_index_color(0xBF));
    // The table stays attached with its flag cleared, so the level is now used directly as an
    // index: entry 3 is 255 - 3 = 0xFC.
    grey.Flags &= ~BITMAP_USE_LUT;
    EXPECT_EQ(color_to_rgb_for_bitmap(&grey, make_gray_color(3)), 0x00FCFCFCu) << "level 3 is entry 3";
    grey.pLUT = nullptr, grey.LUTLength = 0;
    uint16_t lut16[8] = {0x1100, 0x2200, 0x3300, 0, 0xAAFF, 0xBBFF, 0xCCFF, 0};
    grey.pLUT16 = lut16, grey.LUTLength16 = 2;
    // Entries of the 16-bit table are four words, blue first. Entry 1 starts at the fifth word,
    // and the high bytes 0xAA, 0xBB and 0xCC form the colour. Level 2 lies past the two entries
    // and comes back unchanged.
    EXPECT_EQ(color_to_rgb_for_bitmap(&grey, make_gray_color(1)), 0x00AABBCCu);
    EXPECT_EQ(color_to_rgb_for_bitmap(&grey, make_gray_color(2)), make_gray_color(2));
    BitmapHandle bad = grey;
    bad.StructSize = 100;
    EXPECT_EQ(color_to_rgb_for_bitmap(&bad, make_gray_color(1)), 0u);
    EXPECT_EQ(color_to_rgb_for_bitmap(nullptr, 1), 0u);
}
