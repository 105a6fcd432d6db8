// Row reversal at every depth against numpy's fliplr of the unpacked pixels,
// on random rows and on rows of real pictures.
#include <gtest/gtest.h>
#include <vector>
#include "src/kernel/c/krn/common/mirror.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"
#include "tests/support/pictures.h"

namespace {

const int kDepths[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64};
const size_t kGuard = 5;  // bytes after the pixel bytes, which must stay as they are

size_t PixelBytes(int width, int bpp) { return ((size_t)width * bpp + 7) / 8; }

void AddCase(RowRecords* records, int bpp, int width, std::vector<uint8_t> row) {
    std::vector<uint8_t> before = row;
    ASSERT_EQ(mirror_row(row.data(), width, bpp), 1);
    records->Field(bpp);
    records->Field(width);
    records->Block(before);
    records->Block(row);
}

}  // namespace

TEST(MirrorRow, EveryDepthAndWidthEqualsFliplr) {
    REQUIRE_REFERENCE();
    RowRecords records;
    uint32_t seed = 1;
    for (int bpp : kDepths) {
        std::vector<int> widths;
        for (int w = 1; w <= 17; ++w) widths.push_back(w);
        for (int w : {31, 32, 33, 63, 64, 65, 100, 257, 1001}) widths.push_back(w);
        for (int w : widths) AddCase(&records, bpp, w, RandomBytes(PixelBytes(w, bpp) + kGuard, seed++));
    }
    // Rows of real pictures: 24- and 48-bit colour, 8- and 16-bit grey.
    struct Source { const char* args; const char* map; int depth; int bpp; } sources[] = {
        {"rose:", "bgr", 8, 24}, {"rose:", "bgr", 16, 48}, {"wizard:", "gray", 8, 8}, {"wizard:", "gray", 16, 16}};
    for (const Source& s : sources) {
        pictures::Picture p;
        ASSERT_TRUE(pictures::Load(s.args, s.map, &p, s.depth)) << s.args;
        const size_t rowBytes = (size_t)p.width * s.bpp / 8;
        for (int y = 0; y < p.height; y += 7) {
            std::vector<uint8_t> row(p.Row(y), p.Row(y) + rowBytes);
            row.resize(rowBytes + kGuard, 0xA5);
            AddCase(&records, s.bpp, p.width, row);
        }
    }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/mirror_ref.py", records.Save("mirror-rows.bin"));
}

TEST(MirrorRow, SmallRowsAndArguments) {
    // 1 bit: pixels 1, 0, 0 with ones in the spare bits become 0, 0, 1, spare bits zero.
    uint8_t one[] = {0x9F};
    EXPECT_EQ(mirror_row(one, 3, 1), 1);
    EXPECT_EQ(one[0], 0x20);
    // 4 bits: A, B, C -> C, B, A with a zero last nibble; an even width needs no shift.
    uint8_t odd[] = {0xAB, 0xC5, 0x77};
    EXPECT_EQ(mirror_row(odd, 3, 4), 1);
    EXPECT_EQ(odd[0], 0xCB);
    EXPECT_EQ(odd[1], 0xA0);
    EXPECT_EQ(odd[2], 0x77);
    uint8_t even[] = {0xAB, 0xCD};
    mirror_row(even, 4, 4);
    EXPECT_EQ(even[0], 0xDC);
    EXPECT_EQ(even[1], 0xBA);
    // 24 bits: whole pixels change places, their bytes keep their order.
    uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
    mirror_row(rgb, 2, 24);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
    // Depths without a packing leave the row alone; a null row is refused.
    uint8_t keep[] = {1, 2, 3, 4};
    for (int bpp : {0, 9, 65, -8}) EXPECT_EQ(mirror_row(keep, 4, bpp), 1);
    EXPECT_EQ(std::vector<uint8_t>(keep, keep + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(mirror_row(nullptr, 4, 8), -13);
    EXPECT_EQ(mirror_noop(), 1);
    // Twice is the identity on the pixels at every depth.
    for (int bpp : kDepths) {
        for (int w : {1, 2, 5, 40, 333}) {
            std::vector<uint8_t> row = RandomBytes(PixelBytes(w, bpp) + kGuard, (uint32_t)(bpp * 1000 + w));
            if (bpp == 1 || bpp == 2 || bpp == 4) {
                uint32_t used = (uint32_t)(w * bpp) % 8;  // spare bits come back zero at these depths
                if (used) row[PixelBytes(w, bpp) - 1] &= (uint8_t)(0xFF00 >> used);
            }
            std::vector<uint8_t> twice = row;
            mirror_row(twice.data(), w, bpp);
            mirror_row(twice.data(), w, bpp);
            EXPECT_EQ(twice, row) << bpp << " bits, width " << w;
        }
    }
}

TEST(MirrorRow, ShiftRowLeftBits) {
    uint8_t row[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    shift_row_left_bits(row, 6, 4);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 7), (std::vector<uint8_t>{0x23, 0x45, 0x67, 0x89, 0xAB, 0xC0, 0xDE}));
    uint8_t bits[] = {0x80, 0x01};
    shift_row_left_bits(bits, 2, 1);
    EXPECT_EQ(bits[0], 0x00);
    EXPECT_EQ(bits[1], 0x02);
    for (int shift : {0, 8, -1}) shift_row_left_bits(bits, 2, shift);
    shift_row_left_bits(bits, 0, 3);
    EXPECT_EQ(bits[1], 0x02);
}
