// Bitmap copies: whole bitmaps in every depth and memory kind byte for byte,
// rectangles, trims and regions of a real picture against numpy slices (odd
// column offsets of packed depths included), progress stepping, stops and
// failures that leave nothing allocated, destinations of another geometry,
// and older handles replaced in place.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/palette.h"
#include "tests/src/kernel/c/krn/common/storekit.h"

using namespace storekit;

namespace {

// Builds a bitmap, copies all or part of it, and compares the rows, region, palette and record of
// the result with the source or with a numpy slice. Whole copies allocate their destination, the
// data copy needs one that already matches, and trims put the result into the handle they were
// given. Later tests make a copy fail, through a progress callback or a row callback, and check
// that the destination ends up unallocated and the source untouched. The temporary file count
// stands in for leaks of disk bitmaps.
class Copies : public bitmapkit::StorageTest {};

// A bitmap of the picture's stream in a kind, with a region of the picture's
// bright pixels when asked.
void make_picture_bitmap(BitmapHandle* h, const pictures::Picture& p, int32_t depth, const std::string& kind,
                         CallbackStore* store, bool withRegion) {
    // The record is filled in three steps that need this order: set up the geometry, allocate in
    // the wanted kind, then write rows. A callback bitmap keeps its rows in the store, so the
    // store has to outlive the bitmap.
    ASSERT_EQ(V_InitBitmap(h, 216, p.width, p.height, depth), 1);
    ASSERT_EQ(Allocate(h, kind, store), 1);
    ASSERT_TRUE(PutRows(h, StreamRows(p.samples, p.width, p.height, depth)));
    if (depth <= 8) {
        RGBQUAD palette[256];
        // The three channels follow different rules, so swapped channels or shifted entries show
        // up. The cast wraps: entry 100 has 300 - 256 = 44 as its second value.
        for (int i = 0; i < 256; ++i) palette[i] = {(BYTE)i, (BYTE)(i * 3), (BYTE)(255 - i), 0};
        // One entry for each possible pixel value: 2 at 1 bit, 16 at 4 bits, 256 at 8 bits.
        ASSERT_EQ(set_bitmap_palette(h, palette, 1u << depth), 1);
    }
    if (withRegion) {
        std::vector<uint8_t> mask((size_t)p.width * p.height);
        // Samples are RGB triples and offset 1 is green, so a pixel belongs to the region when its
        // green value is above 128.
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = p.samples[3 * i + 1] > 128;
        ASSERT_EQ(set_bitmap_region(h, nullptr, RegionFromMask(mask, p.width, p.height), 1), 1);
    }
}

}  // namespace

TEST_F(Copies, WholeBitmapsOfEveryDepthAndKindByteForByte) {
    pictures::Picture p;
    ASSERT_TRUE(pictures::Load("rose:", "rgb", &p));
    for (const char* kind : KINDS) {
        for (int32_t d : DEPTHS) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(d));
            BitmapHandle source, copy, disk;
            CallbackStore store;
            make_picture_bitmap(&source, p, d, kind, &store, true);
            // Taken before any copy and used as the expected value for both the first copy and the
            // disk copy made from it.
            const std::vector<uint8_t> rows = GetRows(&source);
            ASSERT_EQ(V_CopyBitmap(&copy, &source, 216), 1);
            EXPECT_EQ(GetRows(&copy), rows);
            EXPECT_EQ((copy.Flags & BITMAP_DISK_MEMORY) != 0, std::string(kind) == "disk") << "the source's kind";
            // The region has to be a second object with equal contents, since source and copy are
            // freed separately.
            EXPECT_NE(copy.pRegion, source.pRegion);
            EXPECT_EQ(RegionMask(&copy), RegionMask(&source));
            if (d <= 8) {
                ASSERT_NE(copy.pPalette, source.pPalette);
                // Palette entries take 4 bytes each, so 4 << 8 compares 1024 bytes at 8 bits.
                EXPECT_EQ(0, memcmp(copy.pPalette, source.pPalette, 4u << d));
            }
            // Copies the copy, not the source, into the older 176-byte record and onto disk
            // whatever kind it came from.
            ASSERT_EQ(V_CopyBitmapToMemoryKind(&disk, &copy, 176, 0x80), 1);
            EXPECT_TRUE(disk.Flags & BITMAP_DISK_MEMORY);
            EXPECT_EQ(GetRows(&disk), rows);
            EXPECT_EQ(V_CopyBitmap(&copy, &copy, 216), 1) << "onto itself";
            V_FreeBitmap(&disk);
            V_FreeBitmap(&copy);
            V_FreeBitmap(&source);
        }
    }
    // Checked after the frees, so each disk bitmap must have removed its file by now.
    EXPECT_EQ(TempFileCount(), 0);
}

TEST_F(Copies, RectanglesTrimsAndRegionsEqualNumpySlices) {
    REQUIRE_REFERENCE();
    pictures::Picture p;
    ASSERT_TRUE(pictures::Load("wizard:", "rgb", &p));
    const int32_t W = p.width, H = p.height;
    const std::string folder = ScratchFolder("copyrect");
    ASSERT_TRUE(host::WriteFile(folder + "/stream.bin", p.samples));
    struct Rect { int32_t left, top, width, height; };
    // The rectangles run over the left and top, over the right and bottom, over both sides at
    // once, and wholly past the right edge. Each still gives a copy of the full requested size for
    // the script to check.
    std::vector<Rect> common = {{3, 5, 40, 30},       {-3, -2, 50, 20},        {W - 17, H - 9, 40, 30},
                                {1, 0, W - 1, H},      {0, 0, W, H},            {W + 5, 2, 10, 10},
                                {-9, 11, W + 20, 7}};
    CaseFile cases;
    // Runs on across depths, so file names stay unique. Each depth adds 8 or 22 cases, neither a
    // multiple of three, so the rectangles that go to disk change from depth to depth.
    int n = 0;
    for (int32_t d : DEPTHS) {
        std::vector<Rect> rects = common;
        if (d == 1 || d == 4 || d == 2 || d == 12)
            for (int32_t k = 1; k <= 7; ++k) {
                // At these depths a pixel can start inside a byte. At 1 bit, k from 1 to 7 covers
                // each nonzero bit offset, and the width 37 + k moves the end of the row as well.
                rects.push_back({k, k % 3, 37 + k, 19});    // odd source columns
                // A left edge of -k puts source column 0 at column k of the copy, so here the
                // destination is the side that starts inside a byte.
                rects.push_back({-k, 4, 29 + 2 * k, 13});   // odd destination columns
            }
        BitmapHandle source;
        CallbackStore store;
        make_picture_bitmap(&source, p, d, "mapped", &store, true);
        const std::string sourceFile = folder + "/source-" + std::to_string(d) + ".bin";
        ASSERT_TRUE(host::WriteFile(sourceFile, GetRows(&source)));
        // The region depends on the picture and not on the depth, so each pass writes the same
        // mask and one file serves all cases.
        ASSERT_TRUE(host::WriteFile(folder + "/mask.bin", RegionMask(&source)));
        for (const Rect& r : rects) {
            SCOPED_TRACE(std::to_string(d) + " bits, " + std::to_string(r.left) + "," + std::to_string(r.top));
            BitmapHandle copy;
            memset(&copy, 0, sizeof copy);
            const uint32_t request = n % 3 == 1 ? 0x80 : 1;  // some destinations on disk
            ASSERT_EQ(V_CopyBitmapRect(&copy, &source, 216, r.left, r.top, r.width, r.height, request), 1);
            const std::string out = folder + "/rect-" + std::to_string(n);
            ASSERT_TRUE(host::WriteFile(out + ".bin", GetRows(&copy)));
            ASSERT_TRUE(host::WriteFile(out + ".mask", RegionMask(&copy)));
            cases.Add("{\"source\":" + Q(sourceFile) + ",\"depth\":" + std::to_string(d) + ",\"rect\":[" +
                      std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.width) + "," +
                      std::to_string(r.height) + "],\"out\":" + Q(out) +
                      ",\"disk\":" + (request == 0x80 ? "true" : "false") + "}");
            V_FreeBitmap(&copy);
            ++n;
        }
        // Trims replace the bitmap in place; the clipped form first cuts the rectangle.
        BitmapHandle trimmed;
        // Trims a copy, because the trim replaces the bitmap it is given and the source still
        // belongs to this pass.
        ASSERT_EQ(V_CopyBitmap(&trimmed, &source, 216), 1);
        ASSERT_EQ(V_TrimBitmap(&trimmed, 216, 5, 3, 61, 45), 1);
        std::string out = folder + "/rect-" + std::to_string(n++);
        ASSERT_TRUE(host::WriteFile(out + ".bin", GetRows(&trimmed)));
        ASSERT_TRUE(host::WriteFile(out + ".mask", RegionMask(&trimmed)));
        cases.Add("{\"source\":" + Q(sourceFile) + ",\"depth\":" + std::to_string(d) + ",\"rect\":[5,3,61,45],\"out\":" +
                  Q(out) + ",\"disk\":false}");
        // The bitmap is 61 x 45 by now. Columns -10 to 9 clip to 0 to 9 and rows 40 to 139 clip to
        // 40 to 44, which gives 10 x 5.
        ASSERT_EQ(V_TrimBitmapClipped(&trimmed, -10, 40, 20, 100), 1);
        EXPECT_EQ(trimmed.Width, 10);
        EXPECT_EQ(trimmed.Height, 5);
        V_FreeBitmap(&trimmed);
        V_FreeBitmap(&source);
    }
    ASSERT_EQ(TempFileCount(), 0);
    // Written once all depths have added their cases; the script is started a single time for the
    // whole list.
    ASSERT_TRUE(cases.Write(folder + "/cases.json"));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/copy_ref.py", host::Quote(folder + "/cases.json") + " " +
                                                                      std::to_string(W) + " " + std::to_string(H) +
                                                                      " " + host::Quote(folder + "/mask.bin"));
}

TEST_F(Copies, ProgressRunsFromZeroToAHundred) {
    // Pins the helper to values worked out by hand, since the loop below compares the copies with
    // what it returns.
    EXPECT_EQ(ExpectedProgress(3), (std::vector<int>{0, 33, 66, 100}));
    // Covers fewer rows than percent steps, more rows than steps, and a single row.
    for (int32_t rows : {3, 200, 1, 150}) {
        BitmapHandle a, b;
        ASSERT_EQ(V_InitBitmap(&a, 216, 17, rows, 8), 1);
        ASSERT_EQ(V_AllocateBitmap(&a, 1), 1);
        ASSERT_EQ(V_InitBitmap(&b, 216, 17, rows, 8), 1);
        // The data copy fills an existing bitmap, so unlike the whole copies it needs the
        // destination allocated beforehand.
        ASSERT_EQ(V_AllocateBitmap(&b, 0x80), 1);
        Recorder heard;
        {
            // The inner block limits the recorder to the copy itself, so the frees below run
            // without it.
            ScopedRecorder scoped(&heard, true);
            ASSERT_EQ(V_CopyBitmapData(&b, &a), 1);
        }
        EXPECT_EQ(heard.heard, ExpectedProgress((uint32_t)rows)) << rows << " rows";
        EXPECT_EQ(heard.heard.back(), 100);
        if (rows == 200) {
            // One row of 200 is half a percent and still counts as 0, which is not reported twice;
            // the second row reaches 1.
            EXPECT_EQ(heard.heard[1], 1) << "1 percent after the second row";
        }
        V_FreeBitmap(&a);
        V_FreeBitmap(&b);
    }
}

// A copy status callback that stops at 0 % or 50 % ends each copy with its
// value; what the copy made is freed and the source is as it was.
TEST_F(Copies, AStopEndsTheCopyAndLeavesNothing) {
    pictures::Picture p;
    ASSERT_TRUE(pictures::Load("rose:", "rgb", &p));
    for (const char* kind : {"mapped", "disk"}) {
        BitmapHandle source;
        CallbackStore store;
        make_picture_bitmap(&source, p, 24, kind, &store, true);
        const std::vector<uint8_t> rows = GetRows(&source);
        // A disk source has a file of its own, so the stopped copies are measured against this
        // count and not against 0.
        const int filesBefore = TempFileCount();
        for (int stopAt : {0, 50}) {
            SCOPED_TRACE(std::string(kind) + " stops at " + std::to_string(stopAt));
            Recorder stop;
            stop.stopAt = stopAt;
            // Two different values show that the copy hands back what the callback returned and
            // not a fixed code.
            stop.stopValue = stopAt == 0 ? 0 : 7;
            ScopedRecorder scoped(&stop, true);
            BitmapHandle copy;
            memset(&copy, 0, sizeof copy);
            EXPECT_EQ(V_CopyBitmap(&copy, &source, 216), stop.stopValue);
            // The record must be left without allocation, palette, region or attached data,
            // because the next calls use it again as their destination.
            EXPECT_FALSE(copy.Flags & BITMAP_ALLOCATED);
            EXPECT_EQ(copy.pPalette, nullptr);
            EXPECT_EQ(copy.pRegion, nullptr);
            EXPECT_EQ(copy.pAttachedData, nullptr);
            EXPECT_EQ(V_CopyBitmapToMemoryKind(&copy, &source, 216, 0x80), stop.stopValue);
            EXPECT_FALSE(copy.Flags & BITMAP_ALLOCATED);
            EXPECT_EQ(V_CopyBitmapRect(&copy, &source, 216, 4, 4, 60, 40, 1), stop.stopValue);
            EXPECT_FALSE(copy.Flags & BITMAP_ALLOCATED);
            // An in-place trim builds its result apart from the source. When it is stopped, the
            // record must still hold these same two pointers.
            uint8_t* data = source.pData;
            BitmapRegion* region = source.pRegion;
            EXPECT_EQ(V_TrimBitmap(&source, 216, 2, 2, 50, 40), stop.stopValue);
            EXPECT_EQ(source.pData, data);
            EXPECT_EQ(source.pRegion, region);
            EXPECT_EQ(source.Width, p.width);
            EXPECT_EQ(TempFileCount(), filesBefore);
        }
        // Read after the recorder of the last pass is gone, and compared with the rows taken
        // before the first stop.
        EXPECT_EQ(GetRows(&source), rows);
        V_FreeBitmap(&source);
    }
    EXPECT_EQ(TempFileCount(), 0);
}

// The data copy trusted the destination: a shorter one, one with wider rows or
// another depth was written with the source's rows.
TEST_F(Copies, DestinationsOfAnotherGeometryAreRefused) {
    BitmapHandle source;
    ASSERT_EQ(V_InitBitmap(&source, 216, 40, 30, 8), 1);
    ASSERT_EQ(V_AllocateBitmap(&source, 1), 1);
    // Each entry breaks one match: one row short, wider rows, another depth. The last has 20
    // pixels of 16 bits, 40 bytes a row like the source, so comparing row bytes alone would let it
    // through.
    struct { int32_t w, h, d; } others[] = {{40, 29, 8}, {41, 30, 8}, {44, 30, 8}, {40, 30, 4}, {20, 30, 16}};
    for (auto o : others) {
        BitmapHandle destination;
        ASSERT_EQ(V_InitBitmap(&destination, 216, o.w, o.h, o.d), 1);
        ASSERT_EQ(V_AllocateBitmap(&destination, 1), 1);
        EXPECT_EQ(V_CopyBitmapData(&destination, &source), -13) << o.w << "x" << o.h << "x" << o.d;
        // A refusal may not leave the destination locked.
        EXPECT_EQ(destination.nLockCount, 0);
        V_FreeBitmap(&destination);
    }
    // Zeroed apart from its size, so the record is valid but has no storage; that gives -2, where
    // a geometry mismatch gives -13.
    BitmapHandle empty;
    memset(&empty, 0, sizeof empty);
    empty.StructSize = 216;
    EXPECT_EQ(V_CopyBitmapData(&empty, &source), -2);
    EXPECT_EQ(V_CopyBitmapData(&source, &source), 1);
    EXPECT_EQ(V_CopyBitmap(&empty, nullptr, 216), -13);
    EXPECT_EQ(V_CopyBitmap(&empty, &source, 100), -789);
    // Column 200 lies right of the 40 columns, so nothing is left after clipping.
    EXPECT_EQ(V_TrimBitmapClipped(&source, 200, 0, 10, 10), -11);
    EXPECT_EQ(V_TrimBitmapClipped(&source, -10, 0, 20, 5), 1);
    EXPECT_EQ(source.Width, 10) << "columns 0 to 9 kept";
    V_FreeBitmap(&source);
}

namespace {
// A Clone slot giving the copy a record whose PutRow slot fails one row.
int g_failPutRow = -1;
// Accepts a row without storing it. It only steers the result: 0 lets the copy go on, and -5 stops
// it at the chosen row.
int __stdcall failing_put(BitmapHandle*, void*, int32_t row, uint32_t, uint32_t, void*) {
    return row == g_failPutRow ? -5 : 0;
}
// Changes the callback record meant for the copy, so reads of the source still go to the store and
// only writes to the destination can fail.
int __stdcall clone_failing(const BitmapHandle*, int, BitmapAllocInfo*, BitmapCallbacks* record, void*) {
    record->PutRow = failing_put;
    return 1;
}
}  // namespace

// The rectangle copy went on past rows it could not read or write, and the
// destination (or an in-place temporary) stayed allocated.
TEST_F(Copies, FailedRowsEndTheRectangleCopy) {
    BitmapHandle source;
    CallbackStore store;
    ASSERT_EQ(V_InitBitmap(&source, 216, 50, 20, 4), 1);
    ASSERT_EQ(Allocate(&source, "callback", &store), 1);
    // The rectangle covers source rows 2 to 16, so row 9 is reached after seven good rows and the
    // destination already exists when the read fails.
    store.failRow = 9;
    BitmapHandle copy;
    memset(&copy, 0, sizeof copy);
    EXPECT_EQ(V_CopyBitmapRect(&copy, &source, 216, 3, 2, 30, 15, 1), -7);
    EXPECT_FALSE(copy.Flags & BITMAP_ALLOCATED);
    EXPECT_EQ(V_TrimBitmap(&source, 216, 3, 2, 30, 15), -7);
    EXPECT_EQ(source.Width, 50) << "the source stays";
    // Switches the read failure off, so the next stop can only come from the write side.
    store.failRow = -1;
    BitmapCallbacks c = StoreCallbacks(&store);
    c.Clone = clone_failing;
    ASSERT_EQ(V_SetBitmapCallbacks(&source, &c), 1);
    g_failPutRow = 4;
    // The callback's -5 is not passed on; a failed write reports -1, where the failed read above
    // reported -7.
    EXPECT_EQ(V_CopyBitmapRect(&copy, &source, 216, 3, 2, 30, 15, 1), -1);
    EXPECT_FALSE(copy.Flags & BITMAP_ALLOCATED);
    EXPECT_EQ(copy.pCallbacks, nullptr);
    // With no failing row left the same call succeeds, which shows that the earlier failures left
    // both records fit for use.
    g_failPutRow = -1;
    EXPECT_EQ(V_CopyBitmapRect(&copy, &source, 216, 3, 2, 30, 15, 1), 1);
    V_FreeBitmap(&copy);
    V_FreeBitmap(&source);
}

// A shift toward the end writes one byte more than it read: moving a 1-bit
// pixel from column 0 to column 5 wrote two bytes into a buffer of one.
TEST(CopyRows, TheRowBufferHoldsWhatTheShiftWrites) {
    for (int32_t b : {1, 2, 3, 4, 5, 6, 7, 12})
        for (int64_t x0 = 0; x0 < 8; ++x0)
            for (int64_t dx = 0; dx < 8; ++dx)
                for (int64_t w = 1; w < 40; ++w) {
                    // Bit position of the first pixel inside its byte. At 12 bits an odd pixel
                    // starts half a byte in; at 3 bits pixel 5 starts at bit 15 % 8 = 7.
                    const int64_t ps = b == 12 ? 4 * (x0 % 2) : (b * x0) % 8;
                    const int64_t pd = b == 12 ? 4 * (dx % 2) : (b * dx) % 8;
                    // Whole bytes spanned by the pixels, rounded up, at the source position and at
                    // the destination position. For one 1-bit pixel moved from column 0 to 5 both
                    // are 1, yet the shift touches 2 bytes.
                    const uint64_t read = (uint64_t)(ps + 7 + b * w) / 8, written = (uint64_t)(pd + b * w + 7) / 8;
                    // A shift toward the end touches one byte past the bytes read.
                    const uint64_t touched = ps < pd ? read + 1 : read;
                    const uint64_t bytes = copy_rect_buffer_bytes(b, x0, dx, w);
                    // Checks lower bounds only; a larger buffer is allowed.
                    ASSERT_GE(bytes, touched) << b << " bits " << x0 << "->" << dx << " w " << w;
                    ASSERT_GE(bytes, written);
                }
    uint8_t row[3] = {0xB5, 0x3C, 0xEE};
    // A positive count moves bits toward the start: B5 3C is 10110101 00111100, and three places
    // left give 10101001 11100000, or A9 E0. Zeros come in at the end.
    shift_row_bits(row, 2, 3);
    EXPECT_EQ(row[0], 0xA9);
    EXPECT_EQ(row[1], 0xE0);
    EXPECT_EQ(row[2], 0xEE) << "a shift toward the start stays in its bytes";
    uint8_t right[2] = {0x80, 0x77};
    // A negative count moves toward the end. 0x80 >> 5 is 0x04, and the byte after takes the five
    // low bits of 0x80, all 0, above its own 0x77 >> 5 = 3.
    shift_row_bits(right, 1, -5);
    EXPECT_EQ(right[0], 0x04);
    EXPECT_EQ(right[1], 0x03) << "the byte after: the low bits moved out over its own moved down";
    uint8_t twelve[4] = {0x21, 0x43, 0x65, 0x87};  // nibbles 1 2 3 4 5 6 7 8
    // The low nibble of a byte comes first. Moving one nibble toward the start turns 1 2 3 4 into
    // 2 3 4, and the fourth place keeps its 4.
    shift_row_nibbles12(twelve, 1, 1);
    EXPECT_EQ(twelve[0], 0x32);
    EXPECT_EQ(twelve[1], 0x44) << "the last byte's high nibble keeps its value";
    uint8_t back[4] = {0x21, 0x43, 0x65, 0x87};
    // The other way, 1 2 3 move up one place and a 0 enters in front, giving nibbles 0 1 2 3.
    shift_row_nibbles12(back, 1, -1);
    EXPECT_EQ(back[0], 0x10);
    EXPECT_EQ(back[1], 0x32);
}

namespace {
// Leaves a mark in the copy's record that the source never had, and puts itself back as the Clone
// slot so the copy can be cloned too.
int __stdcall clone_marked(const BitmapHandle*, int, BitmapAllocInfo*, BitmapCallbacks* record, void*) {
    record->UserData = (void*)0x5151;
    record->Clone = clone_marked;
    return 1;
}
}  // namespace

// An in-place trim copied StructSize bytes of the new record over the old one:
// an older handle lost its callback link (and the trim's copy leaked).
TEST_F(Copies, InPlaceTrimsKeepTheOlderRecordWhole) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 176, 30, 20, 8), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) h.pData[y * 32 + x] = (uint8_t)(y * 30 + x);
    BitmapCallbacks c = {};
    c.StructSize = 44;
    c.Clone = clone_marked;
    ASSERT_EQ(V_SetBitmapCallbacks(&h, &c), 1);
    const uint8_t item[2] = {8, 9};
    ASSERT_EQ(set_attached_item(&h, 3, 2, item), 1);
    // Locked twice, so the trim has to carry over a count other than 0 or 1; the two releases
    // further down use it up.
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    ASSERT_EQ(V_TrimBitmap(&h, 176, 4, 5, 10, 6), 1);
    EXPECT_EQ(h.StructSize, 176u);
    EXPECT_EQ(h.Width, 10);
    EXPECT_EQ(h.nLockCount, 2);
    ASSERT_NE(h.pCallbacks, nullptr);
    // The record set above had no user data, so this value can only come from clone_marked having
    // run during the trim.
    EXPECT_EQ(h.pCallbacks->UserData, (void*)0x5151);
    // Holds the room in the buffer, which here is exactly the size of the item.
    uint32_t size = 2;
    uint8_t back[2];
    EXPECT_EQ(get_attached_item(&h, 3, &size, back), 1);
    ASSERT_EQ(V_ReleaseBitmap(&h), 1);
    ASSERT_EQ(V_ReleaseBitmap(&h), 1);
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    // The trim started at column 4, row 5, so the first pixel is 5 * 30 + 4 = 154.
    EXPECT_EQ(h.pData[0], 5 * 30 + 4);
    // Ten pixels take 12 bytes a row, so this is column 9 of the second row, column 13 of source
    // row 6: 6 * 30 + 13 = 193.
    EXPECT_EQ(h.pData[12 + 9], 6 * 30 + 13);
    ASSERT_EQ(V_ReleaseBitmap(&h), 1);
    free_attached_data(&h);
    V_FreeBitmap(&h);

    // Record copies keep the lock count and link too; a size the older layout
    // cannot hold reads 0xFFFF0000 there.
    BitmapHandle big, old;
    // 70000 * 70000 is 4,900,000,000 bytes, more than 32 bits can count. The bitmap is only set
    // up, never allocated, and the lock count is set by hand.
    ASSERT_EQ(V_InitBitmap(&big, 216, 70000, 70000, 8), 1);
    big.nLockCount = 3;
    ASSERT_EQ(copy_bitmap_handle_record(&old, &big, 176), 1);
    EXPECT_EQ(old.StructSize, 176u);
    EXPECT_EQ(old.DataSize, 0xFFFF0000u);
    EXPECT_EQ(old.nLockCount, 3);
    // A null destination counts as done, while an unknown record size is refused even when both
    // records are given.
    EXPECT_EQ(copy_bitmap_handle_record(nullptr, &big, 216), 1);
    EXPECT_EQ(copy_bitmap_handle_record(&old, &big, 100), -789);
}
