// Nearest-neighbour row stretch at every depth, widening and narrowing, in two
// buffers and in place, against the index map floor(i x W / w) computed by numpy.
#include <gtest/gtest.h>
#include <vector>
#include "src/kernel/c/krn/common/stretchrow.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"
#include "tests/support/pictures.h"

namespace {

const int kDepths[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64};
enum Mode { TWO_BUFFERS = 0, IN_PLACE = 1, IN_PLACE_APART = 2, SPAN = 3 };

size_t Bytes(int64_t pixels, int bpp) { return (size_t)((pixels * bpp + 7) / 8); }
// Pixels and bytes of the group that holds the first source pixel (stretch_row).
int GroupPixels(int bpp) { return bpp == 2 || bpp == 6 ? 4 : bpp == 4 || bpp == 12 ? 2 : bpp < 8 ? 8 : 1; }

struct Case {
    Mode mode;
    int bpp, W, w;
    int start = 0, acc = 0, first = 0, span = 0;
    int extraBytes = 0;  // destination bytes cleared past the pixel bytes (two buffers)
};

void Stretch(RowRecords* records, const Case& c, const std::vector<uint8_t>& source, uint32_t seed) {
    const int q = c.W / c.w, r = c.W % c.w, d = c.w, enlarge = c.w > c.W;
    const size_t room = Bytes(std::max(c.W + c.start, c.w), c.bpp) + c.extraBytes + 4;
    std::vector<uint8_t> src = source;
    src.resize(room, 0x5A);
    std::vector<uint8_t> before = c.mode == IN_PLACE || c.mode == SPAN ? src : RandomBytes(room, seed), after = before;
    switch (c.mode) {
    case TWO_BUFFERS: {
        const int g = GroupPixels(c.bpp);
        const size_t at = c.bpp >= 8 && c.bpp != 12 ? Bytes(c.start, c.bpp) : Bytes(c.start / g * g, c.bpp);
        stretch_row(c.bpp, (int)Bytes(c.w, c.bpp) + c.extraBytes, c.start, q, c.acc, r, src.data() + at,
                    after.data(), c.w, d, enlarge);
        break;
    }
    case IN_PLACE: stretch_row_in_place(c.bpp, q, r, after.data(), after.data(), c.w, d, enlarge); break;
    case IN_PLACE_APART: stretch_row_in_place(c.bpp, q, r, src.data(), after.data(), c.w, d, enlarge); break;
    case SPAN:
        stretch_row_span_in_place(c.bpp, q, r, c.first, c.span, after.data(), after.data(), c.w, d, enlarge);
        break;
    }
    for (int64_t v : {(int)c.mode, c.bpp, c.W, c.w, c.start, c.acc, c.first, c.span, c.extraBytes}) records->Field(v);
    records->Block(src);
    records->Block(before);
    records->Block(after);
}

}  // namespace

TEST(StretchRow, EveryDepthEqualsTheIndexMap) {
    REQUIRE_REFERENCE();
    RowRecords records;
    const int sizes[][2] = {{6, 4},   {4, 8},   {3, 5},    {17, 5},   {5, 17},   {1, 7},     {7, 1},
                            {13, 13}, {2, 3},   {100, 37}, {37, 100}, {257, 999}, {999, 257}};
    uint32_t seed = 7;
    for (int bpp : kDepths)
        for (auto& s : sizes) {
            std::vector<uint8_t> row = RandomBytes(Bytes(s[0] + 16, bpp), seed++);
            for (Mode m : {TWO_BUFFERS, IN_PLACE, IN_PLACE_APART}) Stretch(&records, {m, bpp, s[0], s[1]}, row, seed++);
            // Two buffers from a start pixel inside a group and a start accumulator.
            for (int start : {3, 11})
                Stretch(&records, {TWO_BUFFERS, bpp, s[0], s[1], start, s[1] / 2, 0, 0, 6}, row, seed++);
        }
    // The 1-bit span form, widening and narrowing.
    const int spans[][4] = {{4, 8, 3, 2}, {40, 99, 17, 30}, {99, 40, 9, 20}, {99, 40, 0, 40}, {10, 10, 9, 1}};
    for (auto& s : spans) {
        Case c{SPAN, 1, s[0], s[1]};
        c.first = s[2];
        c.span = s[3];
        Stretch(&records, c, RandomBytes(Bytes(std::max(s[0], s[1]), 1), seed++), 0);
    }
    // In-place widening where W x w passes 2^31.
    for (int bpp : {1, 8, 24}) Stretch(&records, {IN_PLACE, bpp, 46341, 46342}, RandomBytes(Bytes(46342, bpp), 9), 0);
    // Rows of real pictures, enlarged by 1.5 and reduced to 0.6.
    pictures::Picture rose, wizard;
    ASSERT_TRUE(pictures::Load("rose:", "bgr", &rose));
    ASSERT_TRUE(pictures::Load("wizard:", "gray", &wizard));
    for (int y = 0; y < rose.height; y += 9) {
        std::vector<uint8_t> row(rose.Row(y), rose.Row(y) + rose.width * 3);
        for (int w : {rose.width * 3 / 2, rose.width * 3 / 5})
            for (Mode m : {TWO_BUFFERS, IN_PLACE}) Stretch(&records, {m, 24, rose.width, w}, row, seed++);
    }
    for (int y = 0; y < wizard.height; y += 40) {
        std::vector<uint8_t> row(wizard.Row(y), wizard.Row(y) + wizard.width);
        for (int w : {wizard.width * 3 / 2, wizard.width * 3 / 5})
            for (Mode m : {TWO_BUFFERS, IN_PLACE}) Stretch(&records, {m, 8, wizard.width, w}, row, seed++);
    }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/stretchrow_ref.py", records.Save("stretch-rows.bin"));
}

TEST(StretchRow, RowsThatAreNotTouched) {
    // Unsupported depth, null rows, zero divisor, accumulator out of range: nothing written.
    uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dst[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const std::vector<uint8_t> untouched(dst, dst + 8);
    stretch_row(9, 8, 0, 1, 0, 0, src, dst, 4, 4, 0);
    stretch_row(8, 8, 0, 1, 0, 0, src, nullptr, 4, 4, 0);
    stretch_row(8, 8, 0, 1, 0, 0, nullptr, dst, 4, 4, 0);
    stretch_row(2, 8, 0, 1, 0, 0, src, dst, 4, 0, 0);
    stretch_row(2, 8, 0, 1, 4, 0, src, dst, 4, 4, 0);
    stretch_row_in_place(8, 1, 5, src, dst, 4, 4, 0);  // remainder above the divisor
    stretch_row_span_in_place(1, 0, 4, 6, 4, src, dst, 8, 8, 1);  // span past the row
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), untouched);
    // A count of 0 still clears the given bytes at the depths that clear.
    stretch_row(1, 3, 0, 1, 0, 0, src, dst, 0, 4, 0);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{0, 0, 0, 9}));
}
