// Region data blocks and streams: round trips of real and odd records, every
// one-byte change to a count or an offset refused, other bad content, the
// writers' sizes; rectangle outlines joining equal runs; the small queries.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <algorithm>
#include <vector>
#include "regiontestkit.h"
#include "src/kernel/c/dis/common/regiondata.h"
#include "src/kernel/c/dis/common/regionpolygon.h"
#include "tests/support/pictures.h"

using namespace regiontest;

namespace {

// Asks for the size with a null buffer first, then writes with exactly that size, because the
// block writer refuses a buffer size that differs even by one.
std::vector<uint8_t> BlockOf(const BitmapRegion* r) {
    uint32_t size = 0;
    EXPECT_EQ(1, region_to_data(r, nullptr, &size));
    std::vector<uint8_t> data(size);
    EXPECT_EQ(1, region_to_data(r, data.data(), &size));
    return data;
}

// The same two steps for the stream form, whose size comes before the data in the argument list.
// The size is checked again because this writer reports how much it wrote.
std::vector<uint8_t> StreamOf(const BitmapRegion* r) {
    uint32_t size = 0;
    EXPECT_EQ(1, region_to_data_stream(r, &size, nullptr));
    std::vector<uint8_t> data(size);
    EXPECT_EQ(1, region_to_data_stream(r, &size, data.data()));
    EXPECT_EQ(data.size(), size);
    return data;
}

// Records of several kinds: rows in order, rows out of order (flipped), empty
// rows inside, a polygon record keeping its box, the empty record.
std::vector<BitmapRegion*> Records() {
    // Each caller has to free the records. The empty one must stay last, because the test of
    // changed counts removes it with pop_back.
    std::vector<BitmapRegion*> r;
    r.push_back(FromRows(2, {{0, 3, 5, 8}, {1, 2, 6, 9}, {0, 9, 11, 12}}));
    r.push_back(FromRows(-4, {{-9, -3, 5, 8}, {}, {}, {1, 2}, {0, 4, 7, 9, 11, 12}}));
    // Row y moves to 2 - y, so the rows from -4 to 0 end up on 6 to 2.
    flip_region(r.back(), 3);
    const POINT star[5] = {{60, 0}, {95, 100}, {2, 38}, {118, 38}, {25, 100}};
    // Makes the slot first, so that region_from_polygon can write its record straight into the
    // vector.
    r.push_back(nullptr);
    EXPECT_EQ(1, region_from_polygon(&r.back(), star, 0, 5, 1));
    r.push_back(FromRows(0, {}));
    return r;
}

}  // namespace

TEST(RegionData, BlocksAndStreamsRoundTrip) {
    std::vector<BitmapRegion*> records = Records();
    Mask mask;
    std::string file;
    // The picture needs the reference tools. Without them the other four records are still tested.
    if (reference::Have() && PictureMask("logo:", 128, &mask, &file)) records.push_back(FromMask(mask));
    for (BitmapRegion* r : records) {
        // Takes over the record, so it is freed at the end of its round.
        Owned original(r);
        const std::vector<uint8_t> block = BlockOf(original);
        // A block is a header of 24 bytes, then 8 bytes for each row, then 4 bytes for each
        // boundary. A stream has one more byte in front.
        EXPECT_EQ(24 + original->RowTableSize + original->BoundaryDataSize, block.size());
        Owned back;
        ASSERT_EQ(1, region_from_data(back.out(), block.data(), (uint32_t)block.size()));
        EXPECT_TRUE(Valid(back, false));
        EXPECT_TRUE(Same(back, original));
        // Writing the record that was read back must give the same bytes, so the order of the
        // stored rows has to survive as well as the pixels.
        EXPECT_TRUE(BlockOf(back) == block);

        const std::vector<uint8_t> stream = StreamOf(original);
        EXPECT_EQ(25 + original->RowTableSize + original->BoundaryDataSize, stream.size());
        ASSERT_EQ(1, region_from_data_stream(back.out(), (uint32_t)stream.size(), stream.data()));
        EXPECT_TRUE(Valid(back, false));
        EXPECT_TRUE(Same(back, original));
        EXPECT_TRUE(StreamOf(back) == stream);
    }
    // Three rows of two runs: 24 + 24 + 48 bytes.
    Owned three(FromRows(0, {{0, 2, 4, 6}, {0, 2, 4, 6}, {1, 3, 5, 7}}));
    EXPECT_EQ(96u, BlockOf(three).size());
    Owned empty(FromRows(0, {}));
    // With no rows and no boundaries only the 25 header bytes remain.
    EXPECT_EQ(25u, StreamOf(empty).size());
}

TEST(RegionData, EveryOneByteChangeToCountsAndOffsetsIsRefused) {
    // Single bits from low to high and then the whole byte, so that both small and very large
    // wrong values turn up.
    const uint8_t flips[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x40, 0x80, 0xFF};
    std::vector<BitmapRegion*> records = Records();
    records.pop_back();  // the empty record has no counts to change
    for (BitmapRegion* r : records) {
        Owned original(r);
        const uint32_t rows = original->RowTableSize / 8;
        // In a block, bytes 0 to 15 are the bounds, 16 to 23 the two table sizes, and the row
        // table follows; a stream has it all one byte later. Boundaries are left out because a
        // changed one can still describe a valid region.
        struct {
            std::vector<uint8_t> bytes;
            size_t first, last;  // the bytes of counts and offsets
            bool stream;
        } forms[] = {{BlockOf(original), 16, 24 + 8 * (size_t)rows, false},
                     {StreamOf(original), 17, 25 + 8 * (size_t)rows, true}};
        for (auto& form : forms) {
            for (size_t at = form.first; at < form.last; ++at) {
                for (uint8_t flip : flips) {
                    std::vector<uint8_t> bad = form.bytes;
                    bad[at] ^= flip;
                    // Starts as a non-null value, so a null afterwards shows that the reader
                    // cleared it on failure.
                    BitmapRegion* out = reinterpret_cast<BitmapRegion*>(1);
                    const int status = form.stream
                                           ? region_from_data_stream(&out, (uint32_t)bad.size(), bad.data())
                                           : region_from_data(&out, bad.data(), (uint32_t)bad.size());
                    // Which status comes back depends on the byte: a larger count can ask for more
                    // data than there is (-290), while others contradict the rest of the record
                    // (-13).
                    EXPECT_TRUE(status == -13 || status == -290)
                        << (form.stream ? "stream" : "block") << " byte " << at << " ^ " << (int)flip << ": " << status;
                    EXPECT_EQ(nullptr, out);
                    // Reached only if a damaged form was accepted; the record is then freed so
                    // that the failing test does not leak as well.
                    if (status == 1) free_region_record(out);
                }
            }
            // Cut short by one byte, and by one boundary.
            for (size_t cut : {(size_t)1, (size_t)4}) {
                BitmapRegion* out = reinterpret_cast<BitmapRegion*>(1);
                // Only the stated size shrinks and the buffer stays whole, so the reader has to
                // judge by the size it is told.
                const uint32_t size = (uint32_t)(form.bytes.size() - cut);
                EXPECT_EQ(-290, form.stream ? region_from_data_stream(&out, size, form.bytes.data())
                                            : region_from_data(&out, form.bytes.data(), size));
                EXPECT_EQ(nullptr, out);
            }
        }
    }
}

TEST(RegionData, OtherBadContentIsRefused) {
    Owned r(FromRows(0, {{0, 3, 5, 8}, {1, 2}}));
    const std::vector<uint8_t> good = BlockOf(r);
    auto u32 = [](std::vector<uint8_t>& d, size_t at, uint32_t v) { memcpy(d.data() + at, &v, 4); };
    // Two rows take 16 bytes of row table after the 24 header bytes, so the boundaries 0, 3, 5, 8,
    // 1, 2 start at byte 40.
    const size_t boundaries = 24 + 16;
    struct {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"boundaries not rising", boundaries + 4, 0},
        {"runs touching", boundaries + 8, 3},
        {"boundary left of the bounds", boundaries, (uint32_t)-1},
        {"boundary right of the bounds", boundaries + 12, 9},
        {"bounds wider than 2^31 - 1", 8, 0x7FFFFFFF},
        {"empty bounds that are not zero", 8, 0},
    };
    // Examples: 0 at the second boundary turns the run 0 to 3 into an empty one, and 3 at the
    // third makes the second run start where the first ends, which should have been a single run.
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = good;
        // The width overflows only if the left edge moves too: from -2^31 to 2^31 - 1 is
        // 4,294,967,295 pixels.
        if (c.at == 8 && c.value == 0x7FFFFFFF) u32(bad, 0, 0x80000000u);
        u32(bad, c.at, c.value);
        BitmapRegion* out = reinterpret_cast<BitmapRegion*>(1);
        EXPECT_EQ(-13, region_from_data(&out, bad.data(), (uint32_t)bad.size())) << c.what;
        EXPECT_EQ(nullptr, out);
    }
    std::vector<uint8_t> stream = StreamOf(r);
    stream[0] = 1;
    BitmapRegion* out = nullptr;
    EXPECT_EQ(-13, region_from_data_stream(&out, (uint32_t)stream.size(), stream.data()));
    // A missing output pointer, a size of zero and missing data share the status -814, while a
    // size that is merely below the 25 header bytes gives -290.
    EXPECT_EQ(-814, region_from_data_stream(nullptr, (uint32_t)stream.size(), stream.data()));
    EXPECT_EQ(-814, region_from_data_stream(&out, 0, stream.data()));
    EXPECT_EQ(-814, region_from_data_stream(&out, 25, nullptr));
    // The temporary stream lives until the end of the full expression, so its data is still there
    // during the call.
    EXPECT_EQ(-290, region_from_data_stream(&out, 20, StreamOf(r).data()));
    EXPECT_EQ(-13, region_from_data(&out, nullptr, 30));
    // 19 bytes cannot hold the 24-byte header. The block reader gives -13 for null data, where the
    // stream reader gives -814.
    EXPECT_EQ(-290, region_from_data(&out, good.data(), 19));
}

TEST(RegionData, WritersCheckTheirSizes) {
    Owned r(FromRows(0, {{0, 3}, {1, 2}}));
    // The fill value makes it visible whether a refused call has written anything.
    std::vector<uint8_t> buffer(200, 0xAB);
    uint32_t size, exact = 0;
    ASSERT_EQ(1, region_to_data(r, nullptr, &exact));
    EXPECT_EQ(24u + 16 + 16, exact);
    // One byte too many is refused as firmly as one too few: the block writer wants the exact
    // size.
    size = exact + 1;
    EXPECT_EQ(-13, region_to_data(r, buffer.data(), &size));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAB; }));
    EXPECT_EQ(-13, region_to_data(r, buffer.data(), nullptr));
    // A null region is no error for the block writer. It reports size 0 and clears the first byte
    // of the buffer.
    size = 10;
    EXPECT_EQ(1, region_to_data(nullptr, buffer.data(), &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0, buffer[0]);

    size = 20;
    EXPECT_EQ(-290, region_to_data_stream(r, &size, buffer.data()));
    // Zero with a real buffer is a buffer that is too small. Only a null buffer asks for the size.
    size = 0;
    EXPECT_EQ(-290, region_to_data_stream(r, &size, buffer.data()));
    EXPECT_EQ(-814, region_to_data_stream(nullptr, &size, buffer.data()));
    EXPECT_EQ(-814, region_to_data_stream(r, nullptr, buffer.data()));
    // The stream writer accepts a larger buffer and lowers the size to what it used: 25 + 2 rows x
    // 8 + 4 boundaries x 4 = 57.
    size = 200;
    EXPECT_EQ(1, region_to_data_stream(r, &size, buffer.data()));
    EXPECT_EQ(25u + 16 + 16, size);
}

TEST(RegionData, OutlinesJoinEqualRunsBelowEachOther) {
    // Two equal runs on rows 4 and 5: one rectangle (2, 4, 7, 6).
    Owned pair(FromRows(4, {{2, 7}, {2, 7}}));
    POINT* points = nullptr;
    uint32_t* types = nullptr;
    int32_t count = 0;
    ASSERT_EQ(1, region_to_rect_outline(pair, &points, &types, &count));
    ASSERT_EQ(4, count);
    // The corners run from top left to top right, bottom right and bottom left.
    const POINT corners[4] = {{2, 4}, {7, 4}, {7, 6}, {2, 6}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(corners[i].x, points[i].x);
        EXPECT_EQ(corners[i].y, points[i].y);
        // Type 0 starts a rectangle and type 1 continues it, so every fourth point starts a new
        // one.
        EXPECT_EQ(i ? 1u : 0u, types[i]);
    }
    free_rect_outline(&points, &types);
    EXPECT_EQ(nullptr, points);
    EXPECT_EQ(nullptr, types);

    // A random region: the rectangles tile it, sorted by top then left, and no
    // two of them could be joined further.
    Mask shape = RandomRects(4, RECT{0, 0, 120, 90}, 12);
    Owned region(FromMask(shape));
    ASSERT_EQ(1, region_to_rect_outline(region, &points, &types, &count));
    ASSERT_EQ(0, count % 4);
    Mask drawn(0, 0, 120, 90);
    std::vector<RECT> rects;
    for (int32_t i = 0; i < count; i += 4) {
        // Points i and i + 2 are opposite corners and give the whole rectangle; the check below
        // makes sure the other two agree with them.
        const RECT r = {points[i].x, points[i].y, points[i + 2].x, points[i + 2].y};
        EXPECT_TRUE(points[i + 1].x == r.right && points[i + 1].y == r.top && points[i + 3].x == r.left &&
                    points[i + 3].y == r.bottom);
        EXPECT_EQ(0u, types[i]);
        rects.push_back(r);
        // Draws each rectangle into an empty mask, which must equal the original shape in the end.
        drawn.fill(r);
    }
    free_rect_outline(&points, &types);
    EXPECT_TRUE(drawn.bits == shape.bits);
    // The order is strict, so the same corner cannot appear twice either.
    for (size_t i = 1; i < rects.size(); ++i)
        EXPECT_TRUE(rects[i - 1].top < rects[i].top ||
                    (rects[i - 1].top == rects[i].top && rects[i - 1].left < rects[i].left));
    for (const RECT& a : rects)
        for (const RECT& b : rects)
            EXPECT_FALSE(a.left == b.left && a.right == b.right && a.bottom == b.top);

    Owned empty(FromRows(0, {}));
    // An empty region has no outline: the status is -1 and the count 0, different from the -13 for
    // a null region.
    EXPECT_EQ(-1, region_to_rect_outline(empty, &points, &types, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(-13, region_to_rect_outline(nullptr, &points, &types, &count));
}

TEST(RegionData, RunsAndBounds) {
    // The rows are 3, 4 and 5, with the empty one in the middle.
    Owned r(FromRows(3, {{0, 3, 5, 8}, {}, {1, 2}}));
    int32_t s, e;
    // The row comes before x. On row 3, x 6 lies in the run from 5 to 8, and the end that comes
    // back is exclusive.
    EXPECT_EQ(1, find_run_at(r, 3, 6, &s, &e));
    EXPECT_EQ(5, s);
    EXPECT_EQ(8, e);
    // x 3 is the exclusive end of the first run and so already lies in the gap. Both outputs
    // become -1 when nothing is found.
    EXPECT_EQ(0, find_run_at(r, 3, 3, &s, &e));
    EXPECT_EQ(-1, s);
    EXPECT_EQ(-1, e);
    EXPECT_EQ(0, find_run_at(r, 4, 1, &s, &e));
    EXPECT_EQ(1, find_run_at(r, 5, 1, &s, &e));
    // Row 9 lies below the region, which has to count as not found and not be looked up in the row
    // table.
    EXPECT_EQ(0, find_run_at(r, 9, 1, &s, &e));
    RECT b;
    EXPECT_EQ(1, get_region_record_bounds(r, &b));
    EXPECT_TRUE(b.left == 0 && b.top == 3 && b.right == 8 && b.bottom == 6);
    EXPECT_EQ(-13, get_region_record_bounds(nullptr, &b));
}
