// The nearest-neighbour sizing context: each source row's target row count in
// every walking order against floor((y + 1) H / S) - floor(y H / S), and rows
// of every depth stretched and shrunk in the caller's buffer against numpy's
// index map floor(i W / w) (the stretch-row reference checks them).
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>
#include "src/kernel/c/krn/common/sizecontext.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"
#include "tests/support/pictures.h"

namespace {

const int kDepths[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64};

size_t Bytes(int64_t pixels, int bpp) { return (size_t)((pixels * bpp + 7) / 8); }

int64_t ExpectedRows(int64_t y, int64_t s, int64_t h) { return (y + 1) * h / s - y * h / s; }

// One source row stretched through a context of one row; the case in the
// stretch-row reference's format (in place, or the 1-bit span form).
void SizeRow(RowRecords* records, int bpp, int W, int w, const std::vector<uint8_t>& source, int first = 0,
             int span = 0) {
    SizeContext* c = nullptr;
    ASSERT_EQ(create_size_context(W, 1, w, 1, &c), 1);
    std::vector<uint8_t> row = source;
    row.resize(Bytes(std::max(W, w), bpp) + 4, 0x5A);
    const std::vector<uint8_t> before = row;
    int32_t tw = 0, n = 0;
    const int result = span ? size_next_row_span(row.data(), 0, bpp, first, span, &tw, &n, c)
                            : size_next_row(row.data(), 0, bpp, &tw, &n, c);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(tw, w);
    EXPECT_EQ(free_size_context(c), 1);
    for (int64_t v : {span ? 3 : 1, bpp, W, w, 0, 0, first, span, 0}) records->Field(v);
    records->Block(before);
    records->Block(before);
    records->Block(row);
}

}  // namespace

TEST(SizeContext, RowCountsInEveryWalkingOrder) {
    // Heights past 46,340 make products of a row index and a size that leave 32 bits.
    const int32_t sizes[][2] = {{5, 7}, {10, 4}, {100, 50}, {7, 7}, {3, 10}, {1, 5}, {9, 1},
                                {50000, 99999}, {60000, 100000}, {99999, 46341}, {46341, 46342}};
    std::mt19937 g(5);
    for (auto& s : sizes) {
        const int32_t S = s[0], H = s[1];
        SCOPED_TRACE(std::to_string(S) + " -> " + std::to_string(H));
        std::vector<int32_t> order;
        for (int32_t y = 0; y < S; ++y) order.push_back(y);         // down
        for (int32_t y = S - 1; y >= 0; --y) order.push_back(y);    // up
        for (int i = 0; i < 2000; ++i) {                             // jumps, turns and steps
            int32_t y = (int32_t)(g() % (uint32_t)S);
            order.push_back(y);
            for (int k = 0, step = g() % 2 ? 1 : -1; k < (int)(g() % 6) && y + step >= 0 && y + step < S; ++k)
                order.push_back(y += step);
        }
        SizeContext* c = nullptr;
        ASSERT_EQ(create_size_context(8, S, 8, H, &c), 1);
        uint8_t row[8] = {};
        int64_t total = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            const int32_t y = order[i];
            int32_t tw = 0, n = -1;
            const int result = size_next_row(row, y, 8, &tw, &n, c);
            const int64_t want = ExpectedRows(y, S, H);
            if (n != want || result != (S == H ? 1 : n)) {
                ADD_FAILURE() << "row " << y << " (call " << i << "): " << n << " rows, result " << result
                              << ", expected " << want;
                break;
            }
            if (i < (size_t)S) total += n;
        }
        EXPECT_EQ(total, H) << "the rows walked down make every target row";
        free_size_context(c);
    }
}

TEST(SizeContext, RowsOfEveryDepthEqualTheIndexMap) {
    REQUIRE_REFERENCE();
    RowRecords records;
    uint32_t seed = 11;
    // (200, 100) to (100, 50), and widths that widen and narrow by other ratios.
    const int widths[][2] = {{200, 100}, {37, 100}, {100, 37}, {13, 5}, {5, 13}, {8, 5}, {999, 257}, {1, 9}, {9, 1}};
    for (int bpp : kDepths)
        for (auto& w : widths) SizeRow(&records, bpp, w[0], w[1], RandomBytes(Bytes(w[0], bpp), seed++));
    // A 1-bit strip 50,000 pixels wide, widened and narrowed (W x w passes 2^31),
    // whole and in spans.
    const std::vector<uint8_t> strip = RandomBytes(Bytes(50000, 1), 77);
    for (int w : {70001, 30011}) {
        SizeRow(&records, 1, 50000, w, strip);
        SizeRow(&records, 1, 50000, w, strip, 12345, 9999);
    }
    // Rows of real pictures enlarged by 1.5 and reduced to 0.6.
    pictures::Picture rose, wizard;
    ASSERT_TRUE(pictures::Load("rose:", "bgr", &rose));
    ASSERT_TRUE(pictures::Load("wizard:", "gray", &wizard, 16));
    for (int y = 0; y < rose.height; y += 11)
        for (int w : {rose.width * 3 / 2, rose.width * 3 / 5})
            SizeRow(&records, 24, rose.width, w, std::vector<uint8_t>(rose.Row(y), rose.Row(y) + rose.width * 3));
    for (int y = 0; y < wizard.height; y += 50)
        for (int w : {wizard.width * 3 / 2, wizard.width * 3 / 5})
            SizeRow(&records, 16, wizard.width, w,
                    std::vector<uint8_t>(wizard.Row(y), wizard.Row(y) + wizard.width * 2));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/stretchrow_ref.py", records.Save("size-rows.bin"));
}

TEST(SizeContext, CreationAndArguments) {
    SizeContext* c = nullptr;
    ASSERT_EQ(create_size_context(200, 100, 0, 50, &c), 1);
    EXPECT_EQ(c->TargetWidth, 100);
    EXPECT_EQ(c->TargetHeight, 50);
    EXPECT_EQ(c->LastRow, -1);
    // Arguments that are refused change nothing.
    uint8_t row[200] = {1, 2, 3};
    int32_t tw = -5, n = -5;
    EXPECT_EQ(size_next_row(nullptr, 0, 8, &tw, &n, c), -13);
    EXPECT_EQ(size_next_row(row, 0, 8, nullptr, &n, c), -13);
    EXPECT_EQ(size_next_row(row, 0, 8, &tw, nullptr, c), -13);
    EXPECT_EQ(size_next_row(row, 0, 8, &tw, &n, nullptr), -13);
    EXPECT_EQ(size_next_row(row, -1, 8, &tw, &n, c), -13);
    EXPECT_EQ(size_next_row(row, 100, 8, &tw, &n, c), -13);
    EXPECT_EQ(size_next_row(row, 0, 9, &tw, &n, c), -13);
    EXPECT_EQ(size_next_row_span(row, 0, 1, 90, 20, &tw, &n, c), -13);
    EXPECT_EQ(tw, -5);
    EXPECT_EQ(n, -5);
    EXPECT_EQ(c->LastRow, -1);
    // A dropped row (row 0 of every pair) leaves the buffer alone; a kept one is narrowed.
    EXPECT_EQ(size_next_row(row, 0, 8, &tw, &n, c), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(tw, 100);
    EXPECT_EQ(row[1], 2);
    EXPECT_EQ(size_next_row(row, 1, 8, &tw, &n, c), 1);
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[1], 3);
    EXPECT_EQ(free_size_context(c), 1);
    EXPECT_EQ(free_size_context(nullptr), -13);
    // Refused sizes: both targets 0, negative targets or sources, sources of 0, no out pointer.
    const int32_t refused[][4] = {{200, 100, 0, 0}, {200, 100, -1, 50}, {-200, 100, 10, 5}, {200, -100, 10, 5},
                                  {0, 100, 10, 5},   {200, 0, 10, 5},    {-7, -7, 0, 4}};
    for (auto& s : refused) {
        c = nullptr;
        EXPECT_EQ(create_size_context(s[0], s[1], s[2], s[3], &c), -13) << s[0] << " " << s[1];
        EXPECT_EQ(c, nullptr);
    }
    EXPECT_EQ(create_size_context(200, 100, 10, 5, nullptr), -13);
    // Equal sizes: every row makes one row, the buffer and the context unchanged.
    ASSERT_EQ(create_size_context(4, 3, 4, 3, &c), 1);
    for (int y : {2, 0, 1}) {
        EXPECT_EQ(size_next_row(row, y, 8, &tw, &n, c), 1);
        EXPECT_EQ(n, 1);
    }
    EXPECT_EQ(c->LastRow, -1);
    free_size_context(c);
}
