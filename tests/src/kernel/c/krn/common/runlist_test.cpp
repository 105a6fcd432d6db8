// Run-list records and transforms: records of a real picture in and out of
// compressed, mapped and disk bitmaps, the check of callers' records, and the
// mirror, reversal, flip, margins and column lists of the picture against
// numpy (fliplr, flipud, transposition, padding).
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/runlist.h"
#include "tests/src/kernel/c/krn/common/bitmapkit.h"
#include "tests/src/kernel/c/krn/common/bitpages.h"

namespace {

// Run lengths of one row, zeros and ones in turn and zeros first. A row that starts with a one
// therefore begins with a run of 0.
typedef std::vector<uint16_t> RunList;

// Bytes per row rounded up to a multiple of 4: 640 pixels give 671 >> 3 = 83, cut to 80, and 20
// pixels give 4.
uint32_t RasterStride(int width) { return (((uint32_t)width + 31) >> 3) & ~3u; }

class RunLists : public bitmapkit::StorageTest {
protected:
    void SetUp() override {
        bitmapkit::StorageTest::SetUp();
        ASSERT_TRUE(bitpages::Load("logo:", &logo_, RasterStride(640)));
        // The tests below size their buffers and bitmaps for a picture of 640 columns, so another
        // width stops them here.
        ASSERT_EQ(logo_.width, 640);
    }
    // A 1-bit bitmap of the request, locked.
    void Make(BitmapHandle* h, int32_t width, int32_t height, uint32_t request) {
        // The order is fixed: describe, allocate, then lock. Free undoes the last two in reverse.
        // The request selects the storage; 0x200 gives a compressed bitmap.
        ASSERT_EQ(V_InitBitmap(h, 216, width, height, 1), 1);
        ASSERT_EQ(V_AllocateBitmap(h, request), 1);
        ASSERT_EQ(V_AccessBitmap(h), 1);
    }
    void Free(BitmapHandle* h) {
        V_ReleaseBitmap(h);
        V_FreeBitmap(h);
    }
    // The bitmap's rows as a raster of the record converters' stride.
    std::vector<uint8_t> Raster(BitmapHandle* h) {
        const uint32_t stride = RasterStride(h->Width);
        std::vector<uint8_t> raster((size_t)stride * h->Height), row(h->BytesPerLine);
        for (int32_t y = 0; y < h->Height; ++y) {
            // EXPECT, because the fatal ASSERT macros return without a value and cannot stand in a
            // function that returns one.
            EXPECT_EQ(V_GetBitmapRow(h, row.data(), y, h->BytesPerLine), (int)h->BytesPerLine);
            // Copies only the bytes that hold pixels into a zeroed raster, so whatever pads the
            // bitmap's longer rows cannot upset a comparison.
            memcpy(raster.data() + (size_t)y * stride, row.data(), bitpages::PixelBytes(h->Width));
        }
        return raster;
    }
    std::vector<uint8_t> Records(const bitpages::BitPage& page) {
        // A row of width pixels has at most width + 1 runs of 2 bytes, the extra one being an
        // empty first run, and the record takes 4 bytes more. Records are packed one after
        // another, so the end of the buffer usually stays unused.
        std::vector<uint8_t> records((size_t)page.height * (2 * page.width + 6));
        EXPECT_EQ(encode_raster_to_records(records.data(), page.bits.data(), page.width, page.height), 1);
        return records;
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string file = host::ScratchDir() + "/runlist-" + name;
        EXPECT_TRUE(host::WriteFile(file, bytes));
        return file;
    }
    bitpages::BitPage logo_;
};

TEST_F(RunLists, RecordsMoveInAndOutOfEveryKind) {
    REQUIRE_REFERENCE();
    // Wide enough that the compressed rows stay smaller than the plain ones.
    const int32_t W = 4000, H = 600;
    // The plain rows come to 500 x 600 = 300,000 bytes, more than a 256 KB heap. The small bitmap
    // further down has only 38,400 and gives the opposite result.
    const bitpages::BitPage page = bitpages::Tile(logo_, W, H, RasterStride(W));
    const uint32_t rowBytes = bitpages::PixelBytes(W);
    const std::vector<uint8_t> records = Records(page);
    // Filled with a pattern so that a byte the decoder fails to write is seen.
    std::vector<uint8_t> decoded(page.bits.size(), 0x5A);
    ASSERT_EQ(decode_records_to_raster(records.data(), decoded.data(), W, H), 1);
    EXPECT_EQ(decoded, page.bits) << "records back to the raster";
    // Each record with its row for the numpy model of the runs.
    std::vector<uint8_t> samples;
    const uint8_t* record = records.data();
    for (uint32_t y = 0; y < (uint32_t)H; ++y) {
        // One sample is the row number in 4 bytes, the row's plain pixels and its record, whose
        // length is found in the record itself.
        samples.insert(samples.end(), (const uint8_t*)&y, (const uint8_t*)&y + 4);
        samples.insert(samples.end(), page.Row(y), page.Row(y) + rowBytes);
        samples.insert(samples.end(), record, record + run_record_bytes(record));
        record += run_record_bytes(record);
    }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/compressed_ref.py",
                     host::Quote(Write("records.bin", samples)) + " " + std::to_string(W));

    for (uint32_t request : {0x200u, 0x108u, 0x80u}) {
        SCOPED_TRACE(request);
        BitmapHandle h;
        Make(&h, W, H, request);
        const uint8_t* in = records.data();
        for (uint32_t y = 0; y < (uint32_t)H; ++y, in += run_record_bytes(in))
            ASSERT_EQ(put_compressed_rows(&h, nullptr, in, y, 1), 1) << y;
        // Checked after all rows are in: the compressed bitmap must not have turned plain on the
        // way.
        EXPECT_EQ((h.Flags & BITMAP_COMPRESSED) != 0, request == 0x200);
        EXPECT_EQ(Raster(&h), page.bits);
        std::vector<uint8_t> out(records.size()), row(h.BytesPerLine);
        uint8_t* at = out.data();
        // The step runs after the call, since run_record_bytes reads the record that has just been
        // written at this place.
        for (uint32_t y = 0; y < (uint32_t)H; ++y, at += run_record_bytes(at))
            ASSERT_EQ(get_compressed_rows(&h, row.data(), at, y, 1), 1) << y;
        EXPECT_EQ(memcmp(out.data(), records.data(), at - out.data()), 0) << "the same records come back";
        // A part row from column 100: the runs of those 300 pixels alone.
        std::vector<uint8_t> part(2 * W + 6), expected(2 * W + 6);
        EXPECT_EQ(get_row_runs(&h, nullptr, part.data(), 240, 100, 300), 300);
        ASSERT_EQ(encode_bits_to_record(expected.data(), page.Row(240), 100, 300), 300);
        EXPECT_EQ(bitpages::RecordRuns(part.data()), bitpages::RecordRuns(expected.data()));
        // And put back at column 203 of another row: only those pixels change.
        const int put = put_row_runs(&h, nullptr, expected.data(), 10, 203, 300);
        // Columns 203 to 502 touch bytes 25 to 62, which is 38 bytes. Bitmaps that are not
        // compressed report bytes, the compressed one pixels.
        EXPECT_EQ(put, request == 0x200 ? 300 : 38) << "pixels, or the bytes the pixels touch";
        std::vector<uint8_t> got = Raster(&h);
        const uint8_t* r = got.data() + 10 * page.stride;
        for (int x = 0; x < W; ++x) {
            // Column 203 received source column 100, hence x - 103. The two columns sit at
            // different bits of their bytes, 3 and 4, so the put has to shift the pixels. The
            // highest bit of a byte is its leftmost pixel.
            const int want = x >= 203 && x < 503 ? page.Bit(240, x - 103) : page.Bit(10, x);
            ASSERT_EQ((r[x >> 3] >> (7 - (x & 7))) & 1, want) << "column " << x;
        }
        Free(&h);
    }
    // A compressed bitmap whose runs take more than its plain rows goes plain.
    BitmapHandle small;
    Make(&small, 640, 480, 0x200);
    // Only the first record is used, so row 0 of the picture lands in row 7.
    ASSERT_EQ(put_compressed_rows(&small, nullptr, Records(logo_).data(), 7, 1), 1);
    EXPECT_EQ(small.Flags & BITMAP_COMPRESSED, 0u) << "a 256 KB heap against 38,400 bytes of rows";
    EXPECT_EQ(small.nLockCount, 1) << "the lock carried over";
    // Sized after the change of storage, from the handle as it now stands.
    std::vector<uint8_t> back(small.BytesPerLine);
    ASSERT_EQ(V_GetBitmapRow(&small, back.data(), 7, small.BytesPerLine), (int)small.BytesPerLine);
    EXPECT_EQ(memcmp(back.data(), logo_.Row(0), 80), 0);
    Free(&small);
    // Runs from column 3 of the row 1 0 1 1 0 0 1 1.
    BitmapHandle h;
    Make(&h, 8, 1, 0x108);
    const uint8_t row[4] = {0xB3};
    ASSERT_EQ(V_PutBitmapRow(&h, row, 0, 4), 4);
    std::vector<uint8_t> part(32);
    uint8_t buffer[4];
    // The pixels from column 3 are 1 0 0 1 1. The first is a one, so the list opens with an empty
    // run of zeros.
    EXPECT_EQ(get_bitmap_row_runs(&h, buffer, part.data(), 0, 3, 5), 5);
    EXPECT_EQ(bitpages::RecordRuns(part.data()), (RunList{0, 1, 2, 2}));
    Free(&h);
}

// Records were stored as they came: runs that fell short of the width let the
// decoder read past them, and more than width + 1 runs overran the buffers of
// 2 x width + 6 bytes that hold any row's record.
TEST_F(RunLists, CallersRecordsAreCheckedBeforeTheyAreStored) {
    // The last list does add up to 20, so checking the sum alone would let it through; 20 pixels
    // allow at most 21 runs.
    const RunList bad[] = {
        {10, 5},                      // 15 of 20 pixels
        {10, 15},                     // 25 pixels
        {},                           // no runs
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20},  // 23 runs for 20 pixels
    };
    for (uint32_t request : {0x200u, 0x108u}) {
        BitmapHandle h;
        Make(&h, 20, 2, request);
        // Row 1 starts as 20 one bits, which is two full bytes and the upper half of a third, so
        // that anything a refused record wrote would show.
        const uint8_t ones[4] = {0xFF, 0xFF, 0xF0};
        ASSERT_EQ(V_PutBitmapRow(&h, ones, 1, 4), 4);
        for (const RunList& runs : bad) {
            const std::vector<uint8_t> record = bitpages::MakeRecord(runs);
            EXPECT_EQ(put_compressed_rows(&h, nullptr, record.data(), 1, 1), -13) << runs.size() << " runs";
            EXPECT_EQ(put_row_runs(&h, nullptr, record.data(), 1, 0, 20), -13);
            if (request == 0x200) {
                EXPECT_EQ(put_compressed_run_range(&h, 1, runs.data(), 0, 20, (uint32_t)runs.size()), -13);
                // The same lists as a range of 16 pixels from column 4. Their sums of 15, 25, 0
                // and 20 all miss 16 as well.
                EXPECT_EQ(put_compressed_run_range(&h, 1, runs.data(), 4, 16, (uint32_t)runs.size()), -13);
            }
            uint8_t back[4] = {};
            ASSERT_EQ(V_GetBitmapRow(&h, back, 1, 4), 4);
            EXPECT_EQ(memcmp(back, ones, 3), 0) << "the row keeps its pixels";
        }
        // Empty runs are allowed as long as the count and the sum hold: no zeros, no ones, 3
        // zeros, 17 ones.
        const std::vector<uint8_t> good = bitpages::MakeRecord({0, 0, 3, 17});  // alternation kept, 20 pixels
        EXPECT_EQ(put_compressed_rows(&h, nullptr, good.data(), 1, 1), 1);
        const std::vector<uint8_t> part = bitpages::MakeRecord({0, 4});
        // The last column is 19. In the next call the start is inside the row, but 17 + 4 = 21
        // passes its end.
        EXPECT_EQ(put_row_runs(&h, nullptr, part.data(), 0, 20, 4), -13) << "a column past the row";
        EXPECT_EQ(put_row_runs(&h, nullptr, part.data(), 0, 17, 4), -13) << "pixels past the row";
        Free(&h);
    }
}

TEST(RunTransforms, SmallRowsAsTheTransformsGiveThem) {
    // Reversing a list that ends in ones puts ones first, so an empty run of zeros goes in front:
    // 4 4 becomes 0 4 4. A list that ends in zeros is just reversed, and an empty run left at the
    // end is dropped: 0 3 5 becomes 5 3.
    struct Case {
        RunList row, mirrored;
    } cases[] = {
        {{3, 2, 3}, {3, 2, 3}}, {{2, 3, 3}, {3, 3, 2}}, {{0, 3, 5}, {5, 3}}, {{4, 4}, {0, 4, 4}},
        {{0, 8}, {0, 8}},       {{0, 3, 2}, {2, 3}},    {{2, 3}, {0, 3, 2}}, {{0, 1, 1, 1, 1}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        // The record transform.
        const std::vector<uint8_t> record = bitpages::MakeRecord(c.row);
        // Two bytes more than the input, for the one run a mirrored row can gain.
        std::vector<uint8_t> out(record.size() + 2);
        ASSERT_EQ(mirror_run_records(record.data(), out.data(), 1), 1);
        EXPECT_EQ(bitpages::RecordRuns(out.data()), c.mirrored);
        // The stored row reversed in place.
        uint32_t width = 0;
        // The runs cover the whole row, so their sum is the width the bitmap needs.
        for (uint16_t n : c.row) width += n;
        BitmapHandle h;
        ASSERT_EQ(V_InitBitmap(&h, 216, (int32_t)width, 1, 1), 1);
        ASSERT_EQ(V_AllocateBitmap(&h, 0x200), 1);
        ASSERT_EQ(put_compressed_run_range(&h, 0, c.row.data(), 0, width, (uint32_t)c.row.size()), (int)width);
        ASSERT_EQ(reverse_compressed_row(&h, 0), 1);
        ASSERT_EQ(get_compressed_rows(&h, nullptr, out.data(), 0, 1), 1);
        EXPECT_EQ(bitpages::RecordRuns(out.data()), c.mirrored);
        V_FreeBitmap(&h);
    }
}

TEST_F(RunLists, MirrorFlipMarginsAndColumnsAgainstNumpy) {
    REQUIRE_REFERENCE();
    const std::vector<uint8_t> records = Records(logo_);
    // Mirror of every record; the stored rows reversed in place.
    std::vector<uint8_t> mirrored(records.size() + 2 * 480), raster(logo_.bits.size());
    ASSERT_EQ(mirror_run_records(records.data(), mirrored.data(), 480), 1);
    ASSERT_EQ(decode_records_to_raster(mirrored.data(), raster.data(), 640, 480), 1);
    // Written out now because the same raster is used again for the flip.
    const std::string mirror = Write("mirror.raw", raster);
    BitmapHandle h;
    Make(&h, 640, 480, 0x200);
    const uint8_t* in = records.data();
    for (uint32_t y = 0; y < 480; ++y, in += run_record_bytes(in)) {
        const RunList runs = bitpages::RecordRuns(in);
        // The runs are stored without a record around them; the call returns the number of pixels
        // covered. Each row is reversed as soon as it is in, so h holds the mirrored picture from
        // here on and serves as the source of the margins.
        ASSERT_EQ(put_compressed_run_range(&h, y, runs.data(), 0, 640, (uint32_t)runs.size()), 640);
        ASSERT_EQ(reverse_compressed_row(&h, y), 1);
    }
    const std::string reversed = Write("reversed.raw", Raster(&h));
    // Flip: the records in reverse order, the output as long as the input.
    std::vector<uint8_t> flipped(records.size());
    ASSERT_EQ(flip_run_records(records.data(), flipped.data(), 480), 1);
    ASSERT_EQ(decode_records_to_raster(flipped.data(), raster.data(), 640, 480), 1);
    const std::string flip = Write("flip.raw", raster);
    // Margins: 30 pixels of 1 bits on either side of each reversed row.
    BitmapHandle wide;
    Make(&wide, 700, 480, 0x200);
    // 30 + 640 + 30 fills the 700 columns exactly.
    for (uint32_t y = 0; y < 480; ++y) ASSERT_EQ(place_row_with_margins(&wide, &h, y, 30, 1), 1);
    // 61 + 640 = 701 is one column too many. Row 0 is already in place and goes to the reference
    // afterwards, so a refusal that still changed it would be noticed.
    EXPECT_EQ(place_row_with_margins(&wide, &h, 0, 61, 1), -13) << "the source does not fit";
    const std::string margins = Write("margins.raw", Raster(&wide));
    Free(&wide);
    // Columns: row y of the source gives pixel y of every destination row.
    BitmapHandle turned;
    Make(&turned, 480, 640, 0x200);
    // One state for each source column, which is also one for each row of the turned bitmap.
    std::vector<ColumnState> states(640);
    ASSERT_EQ(init_column_states(&turned, states.data()), 1);
    in = records.data();
    // Source rows must come in order from the top, as every call adds one pixel to the end of all
    // 640 lists.
    for (uint32_t y = 0; y < 480; ++y, in += run_record_bytes(in)) {
        RunList runs = bitpages::RecordRuns(in);
        ASSERT_EQ(append_runs_to_column_lists(&turned, states.data(), runs.data(), (uint32_t)runs.size()), 1);
    }
    // Writes out the runs still being counted in the states. Rows read before this would lack
    // their last pixels.
    ASSERT_EQ(finish_column_lists(&turned, states.data()), 1);
    EXPECT_EQ(get_bitmap_data_size(&turned), get_compressed_data_size(&turned));
    const std::string columns = Write("columns.raw", Raster(&turned));
    Free(&turned);
    Free(&h);
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/runlist_ref.py",
                     host::Quote(Write("logo.raw", logo_.bits)) + " " + host::Quote(mirror) + " " +
                         host::Quote(reversed) + " " + host::Quote(flip) + " " + host::Quote(margins) + " " +
                         host::Quote(columns));
}

TEST_F(RunLists, LongColumnsCloseTheirPairsAt32767) {
    BitmapHandle h;
    // A single row of 40,000 pixels, so one state is enough and each call below adds one zero
    // pixel to it.
    Make(&h, 40000, 1, 0x200);
    std::vector<ColumnState> states(1);
    ASSERT_EQ(init_column_states(&h, states.data()), 1);
    const uint16_t zero[1] = {1};
    for (int i = 0; i < 40000; ++i) ASSERT_EQ(append_runs_to_column_lists(&h, states.data(), zero, 1), 1);
    // 40000 - 32767 = 7233 zeros have been counted since the first pair was closed. No ones were
    // ever added, and OneCount then reads 0xFFFF rather than 0.
    EXPECT_EQ(states[0].ZeroCount, 7233);
    EXPECT_EQ(states[0].OneCount, 0xFFFF);
    std::vector<uint8_t> record(2 * 40000 + 6);
    ASSERT_EQ(get_compressed_rows(&h, nullptr, record.data(), 0, 1), 1);
    // The empty run of ones after 32767 keeps the alternation, so the zeros that follow still
    // count as zeros. Until the lists are finished the stored row covers only 32767 of its 40000
    // pixels.
    EXPECT_EQ(bitpages::RecordRuns(record.data()), (RunList{32767, 0})) << "one pair appended";
    ASSERT_EQ(finish_column_lists(&h, states.data()), 1);
    ASSERT_EQ(get_compressed_rows(&h, nullptr, record.data(), 0, 1), 1);
    EXPECT_EQ(bitpages::RecordRuns(record.data()), (RunList{32767, 0, 7233}));
    Free(&h);
}

}  // namespace
