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
    V_InitBitmap(&b, 216, 16, 1, bpp);
    b.Order = order;
    b.LowBit = low;
    b.HighBit = high;
    return b;
}

}  // namespace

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
            int low = (int)(rng() % 4) - 1, high = k % 5 ? -1 : (int)(rng() % (bpp > 16 ? 16 : bpp));
            if (k == 59) low = 9, high = 2;  // an empty window: refused for grey bitmaps
            BitmapHandle b = Bitmap(bpp, order, low, high);
            int pal = 0, lut = 0;
            if (bpp <= 8 && k % 3) {
                pal = 1 + k % 3;
                b.nColors = k % 7 == 0 ? 1u + rng() % (1u << bpp) : 1u << bpp;
                b.pPalette = const_cast<RGBQUAD*>(t.Palette(pal));
            } else if (bpp <= 8) {
                b.nColors = 0;
            }
            if ((bpp == 12 || bpp == 16) && k % 3 == 1) {
                lut = 1 + k % 2;
                b.pLUT = const_cast<RGBQUAD*>(t.Palette(lut));
                b.LUTLength = 1u << (bpp == 12 ? 12 : 8 + rng() % 9);
                if (k % 2) b.Flags |= BITMAP_USE_LUT;
            }
            static const uint32_t kinds[] = {0x00000000u, 0x01000000u, 0x02000000u, 0x04000000u, 0x03000000u};
            uint32_t value = kinds[rng() % 5] | (rng() & 0xFFFFFF);
            if (k % 11 == 0) value = 0x00FFFFFF;
            const uint8_t alpha = (uint8_t)rng();
            const int count = (int[]){1, 5, 33, 1000}[k % 4];
            const size_t size = ((size_t)count * (bpp == 10 ? 64 : bpp) + 7) / 8 + 8;
            std::vector<uint8_t> before(size);
            for (auto& x : before) x = (uint8_t)rng();
            std::vector<uint8_t> after = before;
            const int code = fill_row_with_color(&b, value, after.data(), count, alpha);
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
    const std::string file = host::ScratchDir() + "/fills.bin";
    ASSERT_TRUE(host::WriteFile(file, data));
    EXPECT_REFERENCE(kColourReference, "fill " + host::Quote(t.file) + " " + host::Quote(file));
}

TEST(ColourValues, WorkedExamples) {
    uint8_t row[64];
    memset(row, 0xEE, sizeof row);
    BitmapHandle b = Bitmap(4, 0);
    EXPECT_EQ(fill_row_with_color(&b, make_index_color(7), row, 5, 255), 1);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{0x77, 0x77, 0x77, 0xEE}));

    uint16_t words[4];
    for (int order : {1, 0, 7}) {
        b = Bitmap(16, order);
        EXPECT_EQ(fill_row_with_color(&b, 0x000000FF, words, 2, 255), 1);
        EXPECT_EQ(words[1], order == 1 ? 0x7C00 : order == 0 ? 0x001F : 0xF800) << "order " << order;
    }
    b = Bitmap(24, 1);
    EXPECT_EQ(fill_row_with_color(&b, make_gray_color(0x8000), row, 2, 255), 1);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80, 0x80, 0x80}));
    b = Bitmap(64, 1);
    EXPECT_EQ(color_to_pixel(&b, 0x00102030, row), 1);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 8), Words({0x1010, 0x2020, 0x3030, 0xFFFF}));
    // A 12-bit grey bitmap places a fill level into its window 4..11.
    b = Bitmap(12, 2, 4, 11);
    memset(row, 0, sizeof row);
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
