// Column, segment and pixel stores: columns and x-ranges written into rows of a
// real picture in every depth and memory kind against a numpy model, the raw
// pixel bytes, the range checks, the PixelStorage slot and the disk failures.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/stores.h"
#include "tests/src/kernel/c/krn/common/storekit.h"

using namespace storekit;

namespace {

// The tests share one path: describe a handle with V_InitBitmap, give it storage, open access,
// call the stores, release, then free. The first test hands the written bitmaps and a list of the
// operations to a host reference for judgement, while the others compare with bytes worked out in
// place. Return codes are checked as exactly as the data: 1 is success, -13 a refused position or
// pointer, -789 a handle with the wrong StructSize, and a storage failure comes back with its own
// negative code.
class Stores : public bitmapkit::StorageTest {};

// One V_PutBitmapCol call. The start goes into the case file instead of the source bytes, so the
// reference can rebuild the same source from stream.bin.
struct ColumnOp {
    uint32_t x, count;
    // Nonzero takes the source units from last to first, so the last one lands in row 0.
    int reverse;
    size_t start;  // of the source in the stream
};

// Wraps at the end of the stream just as StreamRows does, so any start and length give defined
// bytes as long as the stream is not empty. With a stream of 10 bytes, start 8 and n 4 pick bytes
// 8, 9, 0 and 1.
std::vector<uint8_t> stream_slice(const std::vector<uint8_t>& stream, size_t start, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = stream[(start + i) % stream.size()];
    return out;
}

// An empty list gives "[]", which the segment case without bounds relies on to stay valid JSON.
std::string json_numbers(const std::vector<int64_t>& values) {
    std::string s = "[";
    for (size_t i = 0; i < values.size(); ++i) s += (i ? "," : "") + std::to_string(values[i]);
    return s + "]";
}

}  // namespace

TEST_F(Stores, ColumnsAndSegmentsOfEveryDepthAndKindMatchTheModel) {
    REQUIRE_REFERENCE();
    pictures::Picture p;
    ASSERT_TRUE(pictures::Load("rose:", "rgb", &p));
    const std::string folder = ScratchFolder("stores");
    ASSERT_TRUE(host::WriteFile(folder + "/stream.bin", p.samples));
    const int32_t w = p.width, h = p.height;
    CaseFile cases;
    for (const char* kind : KINDS) {
        for (int32_t d : DEPTHS) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(d));
            const std::string stem = folder + "/" + kind + "-" + std::to_string(d);
            BitmapHandle bitmap;
            // The callback kind keeps its pixels here and its callbacks hold this address, so the
            // store has to live until V_FreeBitmap at the end of the loop body.
            CallbackStore store;
            ASSERT_EQ(V_InitBitmap(&bitmap, 216, w, h, d), 1);
            ASSERT_EQ(Allocate(&bitmap, kind, &store), 1);
            ASSERT_TRUE(PutRows(&bitmap, StreamRows(p.samples, w, h, d)));
            // PutRows and GetRows open and close access themselves, so this access covers just the
            // column and segment stores.
            ASSERT_EQ(V_AccessBitmap(&bitmap), 1);

            // Columns: forward and reverse, whole and part heights, at both edges.
            const ColumnOp columns[] = {{0, (uint32_t)h, 0, 11}, {1, (uint32_t)h / 2, 1, 333},
                                        {5, 1, 0, 77},           {(uint32_t)w - 1, (uint32_t)h, 1, 1000},
                                        {(uint32_t)w / 2, 3, 1, 5}};
            std::string ops;
            for (const ColumnOp& c : columns) {
                // Eight bytes a row is enough for the largest pixel, 64 bits, so one size serves
                // every depth; the last 8 bytes are slack.
                const std::vector<uint8_t> source = stream_slice(p.samples, c.start, (size_t)c.count * 8 + 8);
                ASSERT_EQ(V_PutBitmapCol(&bitmap, source.data(), c.x, c.count, c.reverse), 1) << c.x;
                // Operations are listed in the order they are applied. Columns and segments
                // overlap, so a replay in another order would end with different pixels.
                ops += std::string(ops.empty() ? "" : ",") + json_numbers({c.x, c.count, c.reverse, (int64_t)c.start});
            }
            // Segments: sorted ranges, ranges past the width, empty and reversed
            // pairs, aligned and unaligned offsets, an odd count (its last value
            // unused) and none at all.
            struct SegmentOp {
                // The offset is added to both ends of a range to get the destination, while the
                // source is still indexed by the unshifted x.
                int32_t row, offset;
                // Pairs of start and exclusive end. In row 4, offset -3 moves 0..2 wholly left of
                // the bitmap; in row 5 the pairs 7,7 and 9,4 are empty and reversed, so just
                // 20..50 is left and lands at 33..63.
                std::vector<uint32_t> bounds;
                size_t start;
            };
            const std::vector<SegmentOp> segments = {
                {0, 0, {3, 10}, 17},
                {1, 0, {0, 4, 8, 12, 20, (uint32_t)w}, 90},
                {2, 0, {0, (uint32_t)w}, 4},
                {3, 5, {1, 9, 30, (uint32_t)w + 40}, 55},
                {4, -3, {0, 2, 6, 33, 40, 41}, 123},
                {5, 13, {7, 7, 9, 4, 20, 50}, 8},
                {6, -7, {2, 29, 31}, 61},
                {7, 0, {}, 3},
                {h - 1, 8, {0, (uint32_t)w}, 200},
            };
            std::string segs;
            for (const SegmentOp& s : segments) {
                // The highest bound used is w + 40, so a source row of w + 64 pixels covers the
                // ranges that run past the bitmap's width.
                const std::vector<uint8_t> source =
                    stream_slice(p.samples, s.start, pixel_row_bytes(w + 64, d) + 8);
                // data() of an empty vector may be null, and null bounds can be refused with -13.
                // The dummy gives the call a valid pointer, so the case tests a count of 0 and
                // nothing else.
                const uint32_t dummy = 0;
                const uint32_t* bounds = s.bounds.empty() ? &dummy : s.bounds.data();
                ASSERT_EQ(V_PutBitmapRowSegments(&bitmap, source.data(), s.row, s.offset, bounds,
                                                 (uint32_t)s.bounds.size()),
                          1)
                    << "row " << s.row;
                std::vector<int64_t> b(s.bounds.begin(), s.bounds.end());
                segs += std::string(segs.empty() ? "" : ",") + "[" + std::to_string(s.row) + "," +
                        std::to_string(s.offset) + "," + std::to_string(s.start) + "," + json_numbers(b) + "]";
            }
            // Access is closed before GetRows opens its own to read the result back.
            ASSERT_EQ(V_ReleaseBitmap(&bitmap), 1);
            ASSERT_TRUE(host::WriteFile(stem + ".bin", GetRows(&bitmap)));
            cases.Add("{\"file\":" + Q(stem + ".bin") + ",\"depth\":" + std::to_string(d) + ",\"columns\":[" + ops +
                      "],\"segments\":[" + segs + "]}");
            V_FreeBitmap(&bitmap);
        }
    }
    // The disk bitmaps have been freed by now, so none of their temporary files may remain.
    ASSERT_EQ(TempFileCount(), 0);
    ASSERT_TRUE(cases.Write(folder + "/cases.json"));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/stores_ref.py",
                     host::Quote(folder + "/stream.bin") + " " + std::to_string(w) + " " + std::to_string(h) + " " +
                         host::Quote(folder + "/cases.json"));
}

TEST_F(Stores, PixelBitsAreTheStoredBytesInEveryKind) {
    pictures::Picture p;
    ASSERT_TRUE(pictures::Load("wizard:", "rgb", &p));
    // A width of 101 makes rows end inside a byte at the depths that are not whole bytes: at 1
    // bit, 101 pixels fill 12 bytes and 5 bits of a thirteenth.
    const int32_t w = 101, h = 9;
    for (int32_t d : DEPTHS) {
        const std::vector<uint8_t> rows = StreamRows(p.samples, w, h, d);
        // StreamRows pads rows to 4 bytes, so dividing by the height gives back the row stride, 16
        // bytes at 1 bit.
        const uint32_t bpl = (uint32_t)(rows.size() / h);
        for (const char* kind : KINDS) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(d));
            BitmapHandle bitmap;
            CallbackStore store;
            ASSERT_EQ(V_InitBitmap(&bitmap, 216, w, h, d), 1);
            ASSERT_EQ(Allocate(&bitmap, kind, &store), 1);
            ASSERT_TRUE(PutRows(&bitmap, rows));
            ASSERT_EQ(V_AccessBitmap(&bitmap), 1);
            for (uint32_t y : {0u, 4u, (uint32_t)h - 1})
                for (uint32_t x : {0u, 1u, 5u, 7u, 50u, (uint32_t)w - 1}) {
                    uint8_t out[8] = {};
                    ASSERT_EQ(get_pixel_bits(&bitmap, out, y, x), 1);
                    const uint32_t n = pixel_bits_span(d, x);
                    const uint64_t at = (uint64_t)y * bpl + pixels_to_bytes(d, x);
                    // Whole bytes are compared, neighbouring pixels' bits included, because
                    // get_pixel_bits returns the stored bytes without shifting or masking them.
                    EXPECT_EQ(0, memcmp(out, rows.data() + at, n)) << "pixel " << x << "," << y;
                }
            ASSERT_EQ(V_ReleaseBitmap(&bitmap), 1);
            V_FreeBitmap(&bitmap);
        }
    }
    // The span counts the bytes a pixel touches, which depends on its column. At 5 bits, pixel 0
    // has bits 0..4 and stays in one byte, while pixel 1 has bits 5..9 and needs two; at 3 bits,
    // pixel 2 has bits 6..8 and also needs two.
    struct { int32_t depth; uint32_t column, bytes; } spans[] = {
        {24, 5, 3}, {5, 1, 2}, {5, 0, 1}, {3, 2, 2}, {7, 8, 1}, {12, 3, 2}, {1, 9, 1}, {64, 0, 8}, {48, 2, 6},
    };
    for (auto s : spans) EXPECT_EQ(pixel_bits_span(s.depth, s.column), s.bytes) << s.depth << " bits, " << s.column;
}

// Nothing bounded the stores: a column past the row or longer than the bitmap,
// a row outside it, ranges past the row's end after the offset, and a count of
// 0 (taken as 2^31 pairs) wrote outside the data.
TEST_F(Stores, PositionsOutsideTheBitmapAreRefusedAndRangesClipped) {
    BitmapHandle bitmap;
    ASSERT_EQ(V_InitBitmap(&bitmap, 216, 10, 4, 8), 1);  // rows of 12 bytes
    ASSERT_EQ(V_AllocateBitmap(&bitmap, 0x108), 1);
    ASSERT_EQ(V_AccessBitmap(&bitmap), 1);
    // The fill covers all 4 rows of 12 bytes, padding included. Source values stop at 63, so a
    // byte that is still 0xEE was not written.
    memset(bitmap.pData, 0xEE, 48);
    uint8_t source[64];
    for (int i = 0; i < 64; ++i) source[i] = (uint8_t)i;
    EXPECT_EQ(V_PutBitmapCol(&bitmap, source, 10, 4, 0), -13) << "column at the width";
    EXPECT_EQ(V_PutBitmapCol(&bitmap, source, 0, 5, 0), -13) << "more rows than the bitmap";
    EXPECT_EQ(V_PutBitmapCol(&bitmap, nullptr, 0, 1, 0), -13);
    EXPECT_EQ(V_PutBitmapCol(nullptr, source, 0, 1, 0), -13);
    const uint32_t whole[] = {0, 10};
    EXPECT_EQ(V_PutBitmapRowSegments(&bitmap, source, 4, 0, whole, 2), -13);
    EXPECT_EQ(V_PutBitmapRowSegments(&bitmap, source, -1, 0, whole, 2), -13);
    EXPECT_EQ(V_PutBitmapRowSegments(&bitmap, source, 0, 0, nullptr, 2), -13);
    uint8_t out[8];
    EXPECT_EQ(get_pixel_bits(&bitmap, out, 4, 0), -13);
    EXPECT_EQ(get_pixel_bits(&bitmap, out, 0, 10), -13);
    EXPECT_EQ(get_pixel_bits(&bitmap, out, 0xFFFFFFFF, 0), -13);
    // The refused calls must leave no partial write behind, so this runs before the first store
    // that succeeds.
    for (int i = 0; i < 48; ++i) ASSERT_EQ(bitmap.pData[i], 0xEE) << "byte " << i << " untouched";

    // Ranges are clipped after the offset: nothing reaches the padding or the next row.
    const uint32_t past[] = {0, 10, 3, 400};
    // With offset 6, 0..10 becomes 6..16 and is cut to 6..10, which takes source bytes 0..3. The
    // pair 3..400 becomes 9..406, is cut to 9..10 and writes source byte 3 to the same place
    // again.
    EXPECT_EQ(V_PutBitmapRowSegments(&bitmap, source, 1, 6, past, 4), 1);
    const uint32_t none[] = {1, 5};
    EXPECT_EQ(V_PutBitmapRowSegments(&bitmap, source, 2, 0, none, 0), 1) << "an empty region row";
    EXPECT_EQ(V_PutBitmapRowSegments(&bitmap, source, 2, 0, none, 1), 1) << "an odd count's last value is unused";
    // Offset -8 moves 0..10 to -8..2. Clipping on the left must advance the source too, so bytes 0
    // and 1 receive source bytes 8 and 9.
    EXPECT_EQ(V_PutBitmapRowSegments(&bitmap, source, 3, -8, whole, 2), 1);
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(bitmap.pData[12 + x], x < 6 ? 0xEE : x < 10 ? x - 6 : 0xEE) << "row 1, byte " << x;
        EXPECT_EQ(bitmap.pData[24 + x], 0xEE) << "row 2, byte " << x;
        EXPECT_EQ(bitmap.pData[36 + x], x < 2 ? x + 8 : 0xEE) << "row 3, byte " << x;
    }
    // A StructSize other than the one given to V_InitBitmap must be refused by all three calls,
    // even with valid positions. It is put back before the release and the free.
    bitmap.StructSize = 100;
    EXPECT_EQ(V_PutBitmapRowSegments(&bitmap, source, 0, 0, whole, 2), -789);
    EXPECT_EQ(V_PutBitmapCol(&bitmap, source, 0, 1, 0), -789);
    EXPECT_EQ(get_pixel_bits(&bitmap, out, 0, 0), -789);
    bitmap.StructSize = 216;
    ASSERT_EQ(V_ReleaseBitmap(&bitmap), 1);
    V_FreeBitmap(&bitmap);
}

namespace {
// A callback store whose PixelStorage slot lends a buffer of its own.
struct SlotStore : CallbackStore {
    // This hides the vector of the same name in CallbackStore. The bitmap's data is in that vector
    // and this array is just the lent work buffer, so the test has to write CallbackStore::bytes
    // to reach the pixels.
    uint8_t bytes[64];
    int calls = 0;
    // What the slot returns: 1 accepts, and another value lets the test play a failing slot.
    int answer = 1;
};
int __stdcall pixel_storage(BitmapHandle*, void** buffer, uint32_t count, void* user) {
    // UserData was stored as a CallbackStore pointer, so the void pointer goes back to that type
    // first and then down to SlotStore.
    SlotStore* s = (SlotStore*)(CallbackStore*)user;
    ++s->calls;
    // A request larger than the array is refused, since the caller would write past its end.
    if (count > sizeof s->bytes) return -1;
    *buffer = s->bytes;
    return s->answer;
}
}  // namespace

// Through a callback record the whole row is read, merged and written back,
// in a buffer from the PixelStorage slot when it has one.
TEST_F(Stores, CallbackRecordsUseThePixelStorageBuffer) {
    SlotStore store;
    BitmapHandle bitmap;
    ASSERT_EQ(V_InitBitmap(&bitmap, 216, 20, 3, 4), 1);  // rows of 12 bytes
    ASSERT_EQ(Allocate(&bitmap, "callback", &store), 1);
    BitmapCallbacks c = StoreCallbacks(&store);
    c.PixelStorage = pixel_storage;
    // Allocate installed callbacks without a PixelStorage slot, so the record is set again with
    // the slot filled in.
    ASSERT_EQ(V_SetBitmapCallbacks(&bitmap, &c), 1);
    std::fill(store.CallbackStore::bytes.begin(), store.CallbackStore::bytes.end(), 0x11);
    const uint8_t source[12] = {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01};
    const uint32_t bounds[] = {3, 7};
    ASSERT_EQ(V_AccessBitmap(&bitmap), 1);
    EXPECT_EQ(V_PutBitmapRowSegments(&bitmap, source, 1, 0, bounds, 2), 1);
    EXPECT_EQ(store.calls, 1);
    // Row 1 starts at byte 12. Pixel 3 is the low half of byte 1, so 0x11 and 0xCD merge to 0x1D;
    // pixels 4 and 5 take 0xEF whole; pixel 6 takes the high half of 0x12 while pixel 7 keeps its
    // old 1, giving 0x11.
    const uint8_t expected[] = {0x11, 0x1D, 0xEF, 0x11};  // pixels 3..6 of 4 bits
    EXPECT_EQ(0, memcmp(store.CallbackStore::bytes.data() + 12, expected, 4));
    store.answer = -33;
    EXPECT_EQ(V_PutBitmapRowSegments(&bitmap, source, 1, 0, bounds, 2), -33) << "the slot's failure";
    store.failRow = 2;
    // The slot has to accept again, or its own failure would be returned in place of the row
    // read's -7.
    store.answer = 1;
    EXPECT_EQ(V_PutBitmapRowSegments(&bitmap, source, 2, 0, bounds, 2), -7) << "the row read's failure";
    uint8_t out[8];
    store.failRow = -1;
    EXPECT_EQ(get_pixel_bits(&bitmap, out, 1, 4), 1);
    // Pixel 4 is just the high half of this byte; pixel 5 comes along in the low half. The value
    // also shows that the failed store left row 1 as it was.
    EXPECT_EQ(out[0], 0xEF);
    ASSERT_EQ(V_ReleaseBitmap(&bitmap), 1);
    V_FreeBitmap(&bitmap);
}

// Edge bytes of a disk bitmap's file are read and merged; a file cut short
// fails the read, and the seek or write failures come back as such.
TEST_F(Stores, DiskStoresMergeEdgeBytesAndReportFailures) {
    BitmapHandle bitmap;
    ASSERT_EQ(V_InitBitmap(&bitmap, 216, 64, 4, 1), 1);  // rows of 8 bytes
    ASSERT_EQ(V_AllocateBitmap(&bitmap, 0x80), 1);
    ASSERT_EQ(V_AccessBitmap(&bitmap), 1);
    const std::vector<uint8_t> ones(32, 0xFF);
    for (int y = 0; y < 4; ++y) ASSERT_EQ(V_PutBitmapRow(&bitmap, ones.data(), y, 8), 8);
    const uint8_t zeros[8] = {};
    const uint32_t bounds[] = {3, 13};
    ASSERT_EQ(V_PutBitmapRowSegments(&bitmap, zeros, 2, 0, bounds, 2), 1);
    uint8_t row[8];
    ASSERT_EQ(V_GetBitmapRow(&bitmap, row, 2, 8), 8);
    // Clearing pixels 3..12 keeps the top three bits of byte 0, 0xE0, and the last three of byte
    // 1, 0x07. Both edge bytes must be read from the file for this.
    EXPECT_EQ(row[0], 0xE0);
    EXPECT_EQ(row[1], 0x07);
    EXPECT_EQ(row[2], 0xFF);
    const uint8_t column[4] = {0x00, 0x0F, 0xF0, 0x55};
    // At 1 bit a column unit is a whole byte, not one pixel: column 20 lies in the byte of pixels
    // 16..23, which is replaced entirely, as the read at column 16 shows.
    ASSERT_EQ(V_PutBitmapCol(&bitmap, column, 20, 4, 1), 1);
    ASSERT_EQ(V_GetBitmapRowCol(&bitmap, row, 0, 16, 1), 1);
    EXPECT_EQ(row[0], 0x55) << "reverse: the last unit goes to row 0";
    // Cut the file inside row 3: its edge byte cannot be read.
    LARGE_INTEGER cut;
    cut.QuadPart = 25;
    // SetEndOfFile cuts at the current file position, so the pointer has to be moved first. Row 3
    // covers bytes 24..31, of which just byte 24 is left.
    ASSERT_TRUE(SetFilePointerEx(bitmap.hData, cut, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(bitmap.hData));
    // Pixels 60..62 fill part of the row's last byte, file byte 31, so the store must read it
    // before merging and meets the cut. Pixel 62 below needs the same byte.
    const uint32_t late[] = {60, 63};
    EXPECT_EQ(V_PutBitmapRowSegments(&bitmap, zeros, 3, 0, late, 2), -7);
    uint8_t out[8];
    EXPECT_EQ(get_pixel_bits(&bitmap, out, 3, 62), -7);
    ASSERT_EQ(V_ReleaseBitmap(&bitmap), 1);
    V_FreeBitmap(&bitmap);
    EXPECT_EQ(TempFileCount(), 0);
}
