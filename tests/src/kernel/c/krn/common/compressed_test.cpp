// Compressed 1-bit rows: rows stored as their run lists (the long-run rule and
// wide empty rows included), reads and part-row writes, the data size and
// compaction, and a 10,000 x 70,000 page over three row blocks written in
// whole rows and in pieces and read back byte for byte, its run lists checked
// against a numpy model.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/runlist.h"
#include "src/kernel/c/krn/common/stores.h"
#include "tests/src/kernel/c/krn/common/bitmapkit.h"
#include "tests/src/kernel/c/krn/common/bitpages.h"

namespace {

// Drives 1-bit pixels through the row calls, which take and return plain pixel bytes, and compares
// the run records those calls leave behind. Make hands a test a bitmap that is allocated and
// locked, StoredRuns decodes the record of one row, and Free undoes the lock and the allocation.
// The tests go from single rows to part-row writes, heap sizes, a plain bitmap given the same
// stores, copies, and a page wide enough in rows to need three blocks. The bitmaps stay locked
// while their rows are read or written.
class Compressed : public bitmapkit::StorageTest {
protected:
    // Returns void and fills the caller's record, because gtest's ASSERT macros need a void
    // function. The bitmap comes back locked once, which Free relies on.
    void Make(BitmapHandle* h, int32_t width, int32_t height) {
        ASSERT_EQ(V_InitBitmap(h, 216, width, height, 1), 1);
        ASSERT_EQ(V_AllocateBitmap(h, BITMAP_MEMORY_COMPRESSED), 1);
        ASSERT_EQ(h->Flags & (BITMAP_COMPRESSED | BITMAP_CONVENTIONAL_MEMORY),
                  BITMAP_COMPRESSED | BITMAP_CONVENTIONAL_MEMORY);
        ASSERT_EQ(V_AccessBitmap(h), 1);
    }
    // The release pairs with the single lock taken in Make and has to come before the free.
    void Free(BitmapHandle* h) {
        V_ReleaseBitmap(h);
        V_FreeBitmap(h);
    }
    std::vector<uint16_t> StoredRuns(BitmapHandle* h, uint32_t row) {
        // Sized for the worst row, alternating pixels that start with 1: width + 1 runs of two
        // bytes after a 4-byte head. For 20 pixels that is 21 runs, 42 + 4 = 46 bytes, the same as
        // 2 * 20 + 6.
        std::vector<uint8_t> record(2 * (size_t)h->Width + 6);
        EXPECT_EQ(get_compressed_rows(h, nullptr, record.data(), row, 1), 1);
        return bitpages::RecordRuns(record.data());
    }
};

// Run lengths in pixels, 0 pixels at even positions and 1 pixels at odd ones. An entry holds at
// most 65535, so a longer run is cut by an empty run of the other colour.
typedef std::vector<uint16_t> RunList;

TEST_F(Compressed, RowsAreStoredAsTheirRunLists) {
    struct Case {
        const char* what;
        int32_t width;
        uint8_t fill;      // every pixel byte of the row
        uint8_t last;      // the last pixel byte (for widths that end inside it)
        // Entries add up to the width. 131071 ones read as no zeros, 65535 ones, no zeros, 65535
        // ones, no zeros, 1 one.
        RunList expected;
    } cases[] = {
        {"0 0 0 1 1 0 0 0", 8, 0x18, 0x18, {3, 2, 3}},
        {"1 1 1 0 0 0 0 0", 8, 0xE0, 0xE0, {0, 3, 5}},
        {"all 0, written", 8, 0x00, 0x00, {8}},
        {"all 1", 8, 0xFF, 0xFF, {0, 8}},
        {"70000 zeros", 70000, 0x00, 0x00, {65535, 0, 4465}},
        {"70000 ones", 70000, 0xFF, 0xFF, {0, 65535, 0, 4465}},
        {"131071 ones", 131071, 0xFF, 0xFE, {0, 65535, 0, 65535, 0, 1}},
        {"alternating, 20 pixels", 20, 0xAA, 0xA0, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        BitmapHandle h;
        Make(&h, c.width, 2);
        std::vector<uint8_t> row(h.BytesPerLine, c.fill);
        // Keeps bits past the width at 0 in the written row: 131071 pixels end seven bits into
        // their last byte, hence 0xFE, and 20 pixels end four bits in, hence 0xA0.
        row[bitpages::PixelBytes(c.width) - 1] = c.last;
        ASSERT_EQ(V_PutBitmapRow(&h, row.data(), 1, h.BytesPerLine), (int)h.BytesPerLine) << c.what;
        EXPECT_EQ(StoredRuns(&h, 1), c.expected) << c.what;
        // A filler no test row uses, so bytes the read leaves alone can be told from bytes it
        // wrote.
        std::vector<uint8_t> back(h.BytesPerLine, 0x5A);
        ASSERT_EQ(V_GetBitmapRow(&h, back.data(), 1, h.BytesPerLine), (int)h.BytesPerLine);
        const uint32_t pixelBytes = bitpages::PixelBytes(c.width);
        EXPECT_EQ(memcmp(back.data(), row.data(), pixelBytes), 0) << c.what;
        // A row whose pixel bytes fill the whole line has no padding, and back[pixelBytes] would
        // then lie past the vector. 131071 pixels take 16384 bytes, already a multiple of four.
        if (pixelBytes < h.BytesPerLine) {
            EXPECT_EQ(back[pixelBytes], 0x5A) << c.what << ": the padding is not written";
        }
        Free(&h);
    }
}

TEST_F(Compressed, EmptyRowsAreOneWidthByTheLongRunRule) {
    struct Case {
        int32_t width;
        // The widths sit on both sides of the 65535 limit. 131070 is exactly two full runs and
        // gets no trailing entry, while one pixel more adds the pair 0, 1.
        RunList expected;
    } cases[] = {{20, {20}}, {65535, {65535}}, {65536, {65535, 0, 1}}, {70000, {65535, 0, 4465}},
                 {131070, {65535, 0, 65535}}, {131071, {65535, 0, 65535, 0, 1}}};
    for (const Case& c : cases) {
        BitmapHandle h;
        Make(&h, c.width, 1);
        // Nothing has been written to this row, so the record comes from the allocation alone and
        // still has to cover the full width.
        EXPECT_EQ(StoredRuns(&h, 0), c.expected) << c.width;
        std::vector<uint8_t> back(h.BytesPerLine, 0x5A);
        ASSERT_EQ(V_GetBitmapRow(&h, back.data(), 0, h.BytesPerLine), (int)h.BytesPerLine);
        for (uint32_t i = 0; i < bitpages::PixelBytes(c.width); ++i) ASSERT_EQ(back[i], 0) << c.width << " byte " << i;
        Free(&h);
    }
}

TEST_F(Compressed, PartRowsSpliceIntoTheirRow) {
    BitmapHandle h;
    Make(&h, 20, 8);
    const uint8_t ones = 0xFF, zeros = 0x00;
    // One byte at column 8 covers pixels 8 to 15, which leaves 8 zeros before it and 4 after it in
    // the 20-pixel row.
    ASSERT_EQ(V_PutBitmapRowCol(&h, &ones, 0, 8, 1), 1);
    EXPECT_EQ(StoredRuns(&h, 0), (RunList{8, 8, 4})) << "0xFF at column 8 of an empty row";
    // Three bytes hold the 20 pixels, the last one only in its high four bits. The write passes 3
    // bytes and leaves out the padding byte of the 4-byte line.
    const uint8_t full[3] = {0xFF, 0xFF, 0xF0};
    ASSERT_EQ(V_PutBitmapRow(&h, full, 1, 3), 3);
    EXPECT_EQ(StoredRuns(&h, 1), (RunList{0, 20}));
    // Cuts a hole into a run of ones, so one run has to become three: 8 ones, 8 zeros, 4 ones.
    ASSERT_EQ(V_PutBitmapRowCol(&h, &zeros, 1, 8, 1), 1);
    EXPECT_EQ(StoredRuns(&h, 1), (RunList{0, 8, 8, 4})) << "0x00 at column 8 of an all-ones row";
    ASSERT_EQ(V_PutBitmapRowCol(&h, &ones, 1, 13, 1), 1);
    EXPECT_EQ(StoredRuns(&h, 1), (RunList{0, 20})) << "column 13 writes from pixel 8: the row is whole again";
    // A column store of part of a byte and an x-range store.
    ASSERT_EQ(put_compressed_column_bits(&h, 2, 0xC0, 16, 8), 1);
    // The top two bits of 0xC0 land on pixels 16 and 17, and pixels 18 and 19 take zeros.
    EXPECT_EQ(StoredRuns(&h, 2), (RunList{16, 2, 2})) << "only the 4 pixels left of the row are taken";
    const uint8_t source[3] = {0xFF, 0xFF, 0xFF};
    // Start and end pairs with the end left out, and the count passed below is of values, not
    // pairs. The shift of 1 moves 2..4 to 3..5 and 9..10 to 10..11; pixels 16 and 17 from the
    // column store stay set.
    const uint32_t ranges[] = {2, 5, 9, 11, 30, 40};
    ASSERT_EQ(put_compressed_row_segments(&h, source, 2, 1, ranges, 6), 1);
    EXPECT_EQ(StoredRuns(&h, 2), (RunList{3, 3, 4, 2, 4, 2, 2}))
        << "pixels 3..5 and 10..11 set, the range past the row dropped";
    // Ranges have to run in ascending order; a pair that starts before the previous one is
    // refused.
    const uint32_t backwards[] = {9, 11, 2, 5};
    EXPECT_EQ(put_compressed_row_segments(&h, source, 2, 0, backwards, 4), -13);
    // Reads: an empty row, two rows at once, the byte holding the column.
    uint8_t back[8];
    memset(back, 0x5A, sizeof back);
    ASSERT_EQ(V_GetBitmapRow(&h, back, 6, 4), 4);
    EXPECT_EQ(back[0] | back[1] | back[2], 0) << "an empty row reads as 0 bits";
    // Eight bytes are two lines of 4, so back[4] is the first byte of row 1 and back[6] its last
    // pixel byte.
    ASSERT_EQ(V_GetBitmapRow(&h, back, 0, 8), 8) << "rows 0 and 1 in one read";
    EXPECT_EQ(back[0], 0x00);
    EXPECT_EQ(back[1], 0xFF);
    EXPECT_EQ(back[4], 0xFF);
    EXPECT_EQ(back[6], 0xF0);
    ASSERT_EQ(V_GetBitmapRowCol(&h, back, 0, 13, 1), 1);
    EXPECT_EQ(back[0], 0xFF) << "column 13 reads from pixel 8";
    // Column 24 starts the fourth byte, and the 20 pixels end inside the third.
    EXPECT_EQ(get_compressed_row_bits(&h, 0, back, 24, 1), -13) << "a start past the width";
    Free(&h);
}

TEST_F(Compressed, DataSizeIsTheHeapsAndCompactionTrimsThem) {
    BitmapHandle h;
    Make(&h, 100, 32769);  // two blocks, the second of one row
    // Starts at 7 so that the 0 expected below must have been written by the call.
    uint32_t kind = 0, tiles = 7;
    ASSERT_EQ(get_bitmap_memory_info(&h, &kind, nullptr, &tiles, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(kind, 0x200u);
    EXPECT_EQ(tiles, 0u);
    std::vector<uint8_t> row(h.BytesPerLine, 0x3C);
    // Row 32768 is the only row of the second block and row 7 lies in the first, so both heaps
    // hold a written row when the sizes are checked.
    ASSERT_EQ(V_PutBitmapRow(&h, row.data(), 32768, h.BytesPerLine), (int)h.BytesPerLine);
    ASSERT_EQ(V_PutBitmapRow(&h, row.data(), 7, h.BytesPerLine), (int)h.BytesPerLine);
    EXPECT_EQ(get_bitmap_data_size(&h), 2u * 262144) << "a 256 KB heap per block";
    ASSERT_EQ(compact_compressed_bitmap(&h), 1);
    const uint64_t compact = get_bitmap_data_size(&h);
    // Each 0x3C byte is two zeros, four ones, two zeros. Joined over 100 pixels that gives a run
    // of 2, 24 runs of 4 and a last run of 2, so 26 runs or 52 bytes a row.
    EXPECT_LT(compact, 2000u) << "two rows of 26 runs and the heap headers";
    EXPECT_EQ(compact, get_compressed_data_size(&h));
    EXPECT_EQ(compact_compressed_bitmap(&h), 0) << "nothing left to trim";
    // Growing after the trim moves the stored rows into larger heaps or leaves them there; the
    // reads below show that both blocks kept theirs.
    ASSERT_EQ(grow_compressed_heaps(&h, 2 * 262144), 1);
    EXPECT_GT(get_bitmap_data_size(&h), compact + 2 * 262144 - 2000);
    std::vector<uint8_t> back(h.BytesPerLine);
    ASSERT_EQ(V_GetBitmapRow(&h, back.data(), 32768, h.BytesPerLine), (int)h.BytesPerLine);
    EXPECT_EQ(memcmp(back.data(), row.data(), 12), 0);
    // Only the high half of 0x3C belongs to the row: 0011 stays and the low four bits read 0.
    EXPECT_EQ(back[12], 0x30) << "pixels 96..99, the rest of the byte 0";
    EXPECT_EQ(StoredRuns(&h, 7).size(), 26u);
    Free(&h);
    BitmapHandle plain;
    ASSERT_EQ(V_InitBitmap(&plain, 216, 100, 10, 1), 1);
    ASSERT_EQ(V_AllocateBitmap(&plain, 1), 1);
    EXPECT_EQ(compact_compressed_bitmap(&plain), -13);
    V_FreeBitmap(&plain);
}

// The column, segment and pixel stores on compressed rows do what they do on
// plain 1-bit rows (checked against numpy there), pixel bits compared.
TEST_F(Compressed, StoresMatchThoseOfPlainRows) {
    bitpages::BitPage logo;
    ASSERT_TRUE(bitpages::Load("logo:", &logo));
    const int32_t width = 637, height = 480;  // the last byte holds 5 pixels
    const bitpages::BitPage page = bitpages::Tile(logo, width, height);
    BitmapHandle packed, plain;
    Make(&packed, width, height);
    ASSERT_EQ(V_InitBitmap(&plain, 216, width, height, 1), 1);
    ASSERT_EQ(V_AllocateBitmap(&plain, 0x108), 1);
    ASSERT_EQ(V_AccessBitmap(&plain), 1);
    const uint32_t bytes = page.stride;
    std::vector<uint8_t> row(plain.BytesPerLine, 0);
    for (int32_t y = 0; y < height; ++y) {
        memcpy(row.data(), page.Row(y), bytes);
        ASSERT_EQ(V_PutBitmapRow(&packed, row.data(), y, plain.BytesPerLine), (int)plain.BytesPerLine);
        ASSERT_EQ(V_PutBitmapRow(&plain, row.data(), y, plain.BytesPerLine), (int)plain.BytesPerLine);
    }
    const uint8_t* source = page.Row(100);
    for (BitmapHandle* h : {&packed, &plain}) {
        // Both bitmaps get identical calls in the same order, so any difference found below comes
        // from the compressed path.
        ASSERT_EQ(V_PutBitmapCol(h, source, 13, 300, 0), 1);
        ASSERT_EQ(V_PutBitmapCol(h, source + 7, 634, 480, 1), 1) << "the last byte column, bottom up";
        // The last range ends at 700, past the 637 pixels, and 201..202 is a single pixel.
        const uint32_t ranges[] = {3, 10, 64, 200, 201, 202, 600, 700};
        for (int32_t y : {0, 17, 479}) ASSERT_EQ(V_PutBitmapRowSegments(h, page.Row(300), y, 0, ranges, 8), 1);
        const uint32_t shifted[] = {0, 50, 90, 637};
        ASSERT_EQ(V_PutBitmapRowSegments(h, page.Row(301), 18, 16, shifted, 4), 1);
    }
    EXPECT_EQ(get_bitmap_data_size(&packed), get_compressed_data_size(&packed));
    std::vector<uint8_t> a(plain.BytesPerLine), b(plain.BytesPerLine);
    for (int32_t y = 0; y < height; ++y) {
        ASSERT_EQ(V_GetBitmapRow(&packed, a.data(), y, plain.BytesPerLine), (int)plain.BytesPerLine);
        ASSERT_EQ(V_GetBitmapRow(&plain, b.data(), y, plain.BytesPerLine), (int)plain.BytesPerLine);
        // The last byte holds pixels 632 to 636 in its high five bits. The low three are padding,
        // which the two kinds need not keep alike.
        a[bytes - 1] &= 0xF8;
        b[bytes - 1] &= 0xF8;
        ASSERT_EQ(memcmp(a.data(), b.data(), bytes), 0) << "row " << y;
        for (uint32_t x : {0u, 13u, 300u, 636u}) {
            uint8_t pa[8] = {}, pb[8] = {};
            ASSERT_EQ(get_pixel_bits(&packed, pa, (uint32_t)y, x), 1);
            ASSERT_EQ(get_pixel_bits(&plain, pb, (uint32_t)y, x), 1);
            // Pixel 636 falls in byte 79, the last one, where the padding has to be masked off.
            // The other columns compare whole bytes.
            const uint8_t mask = x / 8 == bytes - 1 ? 0xF8 : 0xFF;
            ASSERT_EQ(pa[0] & mask, pb[0] & mask) << y << "," << x;
        }
    }
    Free(&packed);
    V_ReleaseBitmap(&plain);
    V_FreeBitmap(&plain);
}

// Copies between compressed bitmaps go as run lists; conversions to and from
// plain rows keep the pixels and leave the heaps compact.
TEST_F(Compressed, CopiesAndConversionsKeepTheRuns) {
    bitpages::BitPage logo;
    ASSERT_TRUE(bitpages::Load("logo:", &logo));
    // 4000 pixels fill 500 bytes exactly, so whole lines can be compared without masking.
    const int32_t width = 4000, height = 600;
    const bitpages::BitPage page = bitpages::Tile(logo, width, height);
    BitmapHandle h, copy;
    Make(&h, width, height);
    uint64_t runs = 0;
    for (int32_t y = 0; y < height; ++y) {
        ASSERT_EQ(V_PutBitmapRow(&h, page.Row(y), y, 500), 500);
        // Summed while writing, as the expected result of the recalculation on the copy further
        // down.
        runs += StoredRuns(&h, (uint32_t)y).size();
    }
    memset(&copy, 0, sizeof copy);
    ASSERT_EQ(V_CopyBitmap(&copy, &h, 216), 1);
    EXPECT_TRUE(copy.Flags & BITMAP_COMPRESSED);
    ASSERT_EQ(V_AccessBitmap(&copy), 1);
    for (int32_t y = 0; y < height; y += 7) ASSERT_EQ(StoredRuns(&copy, (uint32_t)y), StoredRuns(&h, (uint32_t)y)) << y;
    ASSERT_EQ(recalc_bitmap_data_size(&copy), 1);
    // The recalculated size is a count of run entries, not bytes, and differs in kind from the
    // heap size checked at the end.
    EXPECT_EQ(get_bitmap_data_size(&copy), runs) << "the stored runs of every row";
    Free(&copy);
    // The bitmap starts compressed, so mode 0 has to come first to unpack it; mode 1 then packs
    // the plain rows again.
    for (int mode : {0, 1}) {
        ASSERT_EQ(V_ChangeBitmapCompression(&h, mode), 1);
        EXPECT_EQ((h.Flags & BITMAP_COMPRESSED) != 0, mode == 1);
        // Conversion swaps the storage under a held lock, and the count must survive or the
        // release in Free would not match.
        EXPECT_EQ(h.nLockCount, 1);
        uint8_t row[500];
        for (int32_t y = 0; y < height; ++y) {
            ASSERT_EQ(V_GetBitmapRow(&h, row, y, 500), 500);
            ASSERT_EQ(memcmp(row, page.Row(y), 500), 0) << mode << ": row " << y;
        }
    }
    EXPECT_EQ(get_bitmap_data_size(&h), get_compressed_data_size(&h));
    EXPECT_LT(get_bitmap_data_size(&h), 262144u) << "the heap trimmed to what it holds";
    EXPECT_EQ(compact_compressed_bitmap(&h), 0) << "already compact";
    Free(&h);
}

// Rows of the page as the reference reads them: index, pixel bytes, record.
void add_sample(std::vector<uint8_t>* out, uint32_t row, const uint8_t* bits, uint32_t bytes,
                const std::vector<uint8_t>& record) {
    // The row number goes out as its four bytes in memory order, low byte first on Windows.
    const uint8_t* r = (const uint8_t*)&row;
    out->insert(out->end(), r, r + 4);
    out->insert(out->end(), bits, bits + bytes);
    // The record buffer is sized for the worst row, so only the 4-byte head and the runs in use
    // are appended.
    out->insert(out->end(), record.begin(), record.begin() + 4 + 2 * bitpages::RecordRuns(record.data()).size());
}

TEST_F(Compressed, PageOfThreeRowBlocksReadsBackAsWritten) {
    REQUIRE_REFERENCE();
    bitpages::BitPage logo;
    ASSERT_TRUE(bitpages::Load("logo:", &logo));
    const int32_t width = 10000, height = 70000;
    const bitpages::BitPage page = bitpages::Tile(logo, width, height);
    const bitpages::BitPage earlier = bitpages::Tile(logo, width, height - 480);  // other rows to overwrite
    BitmapHandle h;
    Make(&h, width, height);
    const uint32_t bpl = h.BytesPerLine, bytes = page.stride;
    // 10,000 pixels are 1250 bytes, rounded up to a multiple of four.
    ASSERT_EQ(bpl, 1252u);
    std::vector<uint8_t> row(bpl, 0);
    // Every row written whole with other pixels first; then every third row
    // again in two pieces that meet at column 5000, the rest whole.
    for (int32_t y = 0; y < height; ++y) {
        // The source page is 480 rows shorter, so the last rows wrap to its start: row 69,520
        // takes row 0.
        memcpy(row.data(), earlier.Row(y % earlier.height), bytes);
        ASSERT_EQ(V_PutBitmapRow(&h, row.data(), y, bpl), (int)bpl) << y;
    }
    for (int32_t y = 0; y < height; ++y) {
        memcpy(row.data(), page.Row(y), bytes);
        if (y % 3 == 0) {
            // Column 5000 is byte 625. The right piece goes first and carries the two padding
            // bytes, 627 in all, so each splice has to keep the half it does not cover.
            ASSERT_EQ(V_PutBitmapRowCol(&h, row.data() + 625, y, 5000, bpl - 625), (int)(bpl - 625)) << y;
            ASSERT_EQ(V_PutBitmapRowCol(&h, row.data(), y, 0, 625), 625) << y;
        } else {
            ASSERT_EQ(V_PutBitmapRow(&h, row.data(), y, bpl), (int)bpl) << y;
        }
    }
    EXPECT_EQ(get_bitmap_data_size(&h), get_compressed_data_size(&h));
    // Blocks hold 32768 rows, so 70,000 rows make two full blocks and one of 4464 rows.
    EXPECT_GT(get_bitmap_data_size(&h), 3u * 4194304) << "three blocks, each heap at least 4 MB";
    std::vector<uint8_t> back(2 * bpl);
    for (int32_t y = 0; y < height; ++y) {
        ASSERT_EQ(V_GetBitmapRow(&h, back.data(), y, bpl), (int)bpl);
        ASSERT_EQ(memcmp(back.data(), page.Row(y), bytes), 0) << "row " << y;
    }
    // The last rows of the first and second block; the second line of each read comes from the
    // next block.
    for (int32_t y : {32767, 65535}) {
        ASSERT_EQ(V_GetBitmapRow(&h, back.data(), y, 2 * bpl), (int)(2 * bpl)) << "across the block edge";
        EXPECT_EQ(memcmp(back.data(), page.Row(y), bytes), 0);
        EXPECT_EQ(memcmp(back.data() + bpl, page.Row(y + 1), bytes), 0);
    }
    // Run lists of sample rows, every block's first and last among them, for numpy.
    std::vector<uint8_t> samples, record(2 * (size_t)width + 6);
    // Both sides of each block edge are here, 32767 with 32768 and 65535 with 65536, along with
    // the page's first and last row.
    for (uint32_t y : {0u, 1u, 479u, 480u, 32767u, 32768u, 40000u, 65535u, 65536u, 69999u}) {
        ASSERT_EQ(get_compressed_rows(&h, nullptr, record.data(), y, 1), 1);
        // The pixel bytes come from the page that was written, not from a read, so the script can
        // derive the runs on its own and compare them with the stored record.
        add_sample(&samples, y, page.Row(y), bytes, record);
    }
    Free(&h);
    const std::string file = host::ScratchDir() + "/compressed-page-samples.bin";
    ASSERT_TRUE(host::WriteFile(file, samples));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/compressed_ref.py",
                     host::Quote(file) + " " + std::to_string(width));
}

}  // namespace
