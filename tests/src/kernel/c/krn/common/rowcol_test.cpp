// Row and column access: rows and parts of rows of real pictures put and got
// back in every memory kind and depth against numpy, the range checks, the
// callback slots and the disk path's failures.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "tests/src/kernel/c/krn/common/bitmapkit.h"
#include "tests/support/pictures.h"

namespace {

// The same put and get calls run over every way a bitmap can hold its data. The fixture's Allocate
// sets up one kind, round_trip fills the bitmap and reads it back through differently sized
// pieces, and the bytes read go to a file that a Python script checks against the picture. For the
// callback kind the pixels live in a CallbackStore, whose log also shows which arguments reach the
// slots. The later tests use small bitmaps with countable bytes to pin the limits, the result
// codes and the behaviour of a disk bitmap's file.
const int32_t DEPTHS[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64};
// These names choose the branch in Allocate, form part of the output file names and are passed to
// the reference script, so a change has to be made in all three places.
const char* const KINDS[] = {"mapped", "disk", "caller", "global", "callback", "tiled"};

// A caller's store served through the GetRow and PutRow slots.
struct CallbackStore {
    // Must be sized before the first slot call, since serve copies without checking bounds.
    std::vector<uint8_t> bytes;
    struct Call {
        BitmapHandle* bitmap;
        void* buffer;
        int32_t row;
        uint32_t column, count;
    };
    std::vector<Call> calls;
    int forced = 0;  // non-zero: every slot answers this without touching the store
};

// Shared body of both slots. The call is logged first, so even a forced answer leaves a trace;
// otherwise the column is turned into a byte offset and count bytes are copied, with count as the
// result.
int serve(BitmapHandle* b, void* buffer, int32_t row, uint32_t column, uint32_t count, void* user, bool put) {
    CallbackStore* store = (CallbackStore*)user;
    store->calls.push_back({b, buffer, row, column, count});
    if (store->forced) return store->forced;
    uint8_t* at = store->bytes.data() + pixel_byte_offset(b, (uint32_t)row, column);
    if (put) memcpy(at, buffer, count);
    else memcpy(buffer, at, count);
    return (int)count;
}
int __stdcall get_row_slot(BitmapHandle* b, void* buffer, int32_t row, uint32_t column, uint32_t count, void* user) {
    return serve(b, buffer, row, column, count, user, false);
}
int __stdcall put_row_slot(BitmapHandle* b, void* buffer, int32_t row, uint32_t column, uint32_t count, void* user) {
    return serve(b, buffer, row, column, count, user, true);
}
// Answers 0, which tells the caller that the slot did not handle the request.
int __stdcall declining_slot(BitmapHandle*, void*, int32_t, uint32_t, uint32_t, void*) { return 0; }
// Allocates nothing itself: the callback kind keeps its pixels in the fixture's store, which
// Allocate has already sized.
int __stdcall supplied_allocate(BitmapHandle*, BitmapAllocInfo*, void*) { return 2; }

class Rows : public bitmapkit::StorageTest {
protected:
    // Allocates a bitmap of the kind; the caller's and the callback store are
    // kept by the fixture.
    int Allocate(BitmapHandle* h, const std::string& kind) {
        if (kind == "mapped") return V_AllocateBitmap(h, 0x108);
        if (kind == "disk") return V_AllocateBitmap(h, 0x80);
        if (kind == "tiled") return bitmapkit::AllocateSmallTiles(h);
        size_t size = (size_t)get_bitmap_data_size(h);
        if (kind == "caller") {
            // The vector is reused for each bitmap of this kind, and assign may move it, so an
            // earlier bitmap's pData must no longer be in use.
            caller_.assign(size, 0);
            int result = V_AllocateBitmap(h, BITMAP_MEMORY_USER);
            h->pData = caller_.data();
            return result;
        }
        if (kind == "global") {
            // The block is 8 bytes longer than the data needs, matching the 8 passed to the attach
            // call.
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size + 8);
            return attach_global_bitmap_data(h, block, 8, 0);
        }
        store_.bytes.assign(size, 0);
        store_.calls.clear();
        BitmapCallbacks c = {};
        c.StructSize = 44;
        c.UserData = &store_;
        c.Allocate = supplied_allocate;
        c.GetRow = get_row_slot;
        c.PutRow = put_row_slot;
        // The slots are installed before the allocation so that it can find the Allocate slot. If
        // they are refused, that result is returned and nothing is allocated.
        int result = V_SetBitmapCallbacks(h, &c);
        return result == 1 ? V_AllocateBitmap(h, 1) : result;
    }
    std::vector<uint8_t> caller_;
    CallbackStore store_;
};

// Fills a bitmap of the picture's size from the stream, half the rows whole and
// half in two pieces, reads them back the other way round, then the part rows
// and two padded rows; writes it all for the reference.
void round_trip(BitmapHandle* h, const std::vector<uint8_t>& stream, const std::string& file) {
    const int32_t w = h->Width, rows = h->Height, d = h->BitsPerPixel;
    // Bytes that hold pixels, without the row's padding: 70 pixels of 1 bit take (70 + 7) / 8 = 9
    // bytes.
    const uint32_t rb = (uint32_t)(((int64_t)w * d + 7) / 8);
    std::vector<uint8_t> source((size_t)rb * rows);
    // The stream has three bytes per pixel, so the deeper formats use it up and start again from
    // its beginning.
    for (size_t i = 0; i < source.size(); ++i) source[i] = stream[i % stream.size()];
    // Both cuts round down to the byte in which their pixel starts. At 12 bits, pixel 23 starts at
    // bit 276, inside byte 34, so the first piece has 34 bytes and the second begins with that
    // shared byte.
    const uint32_t cut = pixels_to_bytes(d, (uint32_t)w / 3), cutGet = pixels_to_bytes(d, (uint32_t)w / 2);
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* row = source.data() + (size_t)r * rb;
        if (r % 2 == 0) {
            ASSERT_EQ(V_PutBitmapRow(h, row, r, rb), (int)rb) << "row " << r;
        } else {
            ASSERT_EQ(V_PutBitmapRowCol(h, row, r, 0, cut), (int)cut);
            ASSERT_EQ(V_PutBitmapRowCol(h, row + cut, r, w / 3, rb - cut), (int)(rb - cut));
        }
    }
    std::vector<uint8_t> out((size_t)rb * rows);
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* row = out.data() + (size_t)r * rb;
        // Rows put whole are read in two pieces and rows put in pieces are read whole, cut at a
        // different column, so an offset error common to put and get cannot cancel itself out.
        if (r % 2 == 1) {
            ASSERT_EQ(V_GetBitmapRow(h, row, r, rb), (int)rb);
        } else {
            ASSERT_EQ(V_GetBitmapRowCol(h, row, r, 0, cutGet), (int)cutGet);
            ASSERT_EQ(V_GetBitmapRowCol(h, row + cutGet, r, w / 2, rb - cutGet), (int)(rb - cutGet));
        }
    }
    std::vector<int32_t> partRows = {0, rows / 2, rows - 1}, partCols = {0, 1, 7, 13, w / 2, w - 1};
    // Sorting has to come first because unique drops only neighbouring duplicates, and w / 2 may
    // be smaller than 13. The row list is already in ascending order.
    std::sort(partCols.begin(), partCols.end());
    partCols.erase(std::unique(partCols.begin(), partCols.end()), partCols.end());
    partRows.erase(std::unique(partRows.begin(), partRows.end()), partRows.end());
    for (int32_t r : partRows)
        for (int32_t c : partCols) {
            // At most 9 bytes, fewer near the end of the row: column 69 of 70 one-bit pixels
            // starts at byte 8 of 9, leaving 1.
            uint32_t start = pixels_to_bytes(d, c), n = rb - start < 9 ? rb - start : 9;
            uint8_t piece[9];
            ASSERT_EQ(V_GetBitmapRowCol(h, piece, r, c, n), (int)n);
            out.insert(out.end(), piece, piece + n);
        }
    if (rows >= 3) {
        // These two rows are read with their padding, unlike the rows above, and need rows 1 and 2
        // to exist.
        std::vector<uint8_t> two(2 * h->BytesPerLine);
        ASSERT_EQ(V_GetBitmapRow(h, two.data(), 1, 2 * h->BytesPerLine), (int)two.size()) << "a count over two rows";
        out.insert(out.end(), two.begin(), two.end());
    }
    // The file holds the rows, then the pieces row by row in column order, then the two padded
    // rows. The reference has to lay out its bytes in the same order.
    ASSERT_TRUE(host::WriteFile(file, out));
}

}  // namespace

TEST_F(Rows, PicturesRoundTripInEveryKindAndDepth) {
    REQUIRE_REFERENCE();
    for (const char* picture : {"rose:", "wizard:", "logo:"}) {
        pictures::Picture p;
        ASSERT_TRUE(pictures::Load(picture, "rgb", &p)) << picture;
        // Drops the trailing colon, so the stem can be used in file names.
        std::string stem = std::string(picture).substr(0, strlen(picture) - 1);
        const std::string folder = host::ScratchDir();
        ASSERT_TRUE(host::WriteFile(folder + "/" + stem + ".rgb", p.samples));
        std::string kinds;
        for (const char* kind : KINDS) {
            kinds += std::string(" ") + kind;
            for (int32_t d : DEPTHS) {
                SCOPED_TRACE(stem + " " + kind + " " + std::to_string(d));
                BitmapHandle h;
                ASSERT_EQ(V_InitBitmap(&h, 216, p.width, p.height, d), 1);
                ASSERT_EQ(Allocate(&h, kind), 1);
                ASSERT_EQ(V_AccessBitmap(&h), 1);
                round_trip(&h, p.samples, folder + "/" + stem + "-" + kind + "-" + std::to_string(d) + ".bin");
                ASSERT_EQ(V_ReleaseBitmap(&h), 1);
                V_FreeBitmap(&h);
                // Freeing must also remove the temporary file behind a disk bitmap, checked after
                // each one so that a leftover is traced to its kind and depth.
                ASSERT_EQ(TempFileCount(), 0);
            }
        }
        EXPECT_REFERENCE("tests/src/kernel/c/krn/common/rowcol_ref.py",
                         host::Quote(folder + "/" + stem + ".rgb") + " " + std::to_string(p.width) + " " +
                             std::to_string(p.height) + " " + host::Quote(folder) + " " + stem + kinds);
    }
}

TEST(PixelsToBytes, OffsetsOfEveryDepth) {
    // Pixels times bits, divided by 8 and rounded down: 3 pixels of 12 bits are 36 bits, so 4
    // bytes. The depths 9 and 0 count one byte per pixel.
    struct { int32_t bpp; uint32_t n, bytes; } cases[] = {
        {12, 3, 4}, {1, 7, 0}, {4, 3, 1}, {24, 2, 6}, {9, 5, 5}, {0, 5, 5}, {3, 11, 4}, {5, 7, 4},
        {6, 5, 3}, {7, 9, 7}, {2, 9, 2}, {16, 3, 6}, {32, 3, 12}, {48, 3, 18}, {64, 3, 24}, {8, 3, 3},
    };
    for (auto c : cases) EXPECT_EQ(pixels_to_bytes(c.bpp, c.n), c.bytes) << c.bpp << " bits, " << c.n;
}

// Nothing bounded rows, columns or counts: a negative row read before the data
// and a long count ran past it.
TEST_F(Rows, PositionsOutsideTheBitmapAreRefused) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 10, 5, 8), 1);  // rows of 12 bytes, 60 in all
    ASSERT_EQ(V_AllocateBitmap(&h, 0x108), 1);
    uint8_t buffer[128] = {};
    // Row 4 starts at byte 48, so 13 bytes from column 0, or 4 from column 9, end at 61, one past
    // the data. Column 10 is refused although the row has padding bytes there.
    struct { int32_t row; uint32_t column, count; } bad[] = {
        {-1, 0, 4}, {5, 0, 4}, {0, 10, 1}, {0, 0xFFFFFFFF, 1}, {4, 0, 13}, {0, 0, 61}, {4, 9, 4}, {0, 0, 0x80000000u},
    };
    for (auto b : bad) {
        // The whole-row calls take no column, so only the entries at column 0 apply to them.
        if (!b.column) {
            EXPECT_EQ(V_GetBitmapRow(&h, buffer, b.row, b.count), -13) << b.row;
            EXPECT_EQ(V_PutBitmapRow(&h, buffer, b.row, b.count), -13);
        }
        EXPECT_EQ(V_GetBitmapRowCol(&h, buffer, (uint32_t)b.row, b.column, b.count), -13) << b.row << "," << b.column;
        EXPECT_EQ(V_PutBitmapRowCol(&h, buffer, (uint32_t)b.row, b.column, b.count), -13);
    }
    // The count is limited by the end of the data and not by the row's length.
    EXPECT_EQ(V_GetBitmapRow(&h, buffer, 0, 60), 60) << "the whole data from row 0";
    EXPECT_EQ(V_GetBitmapRowCol(&h, buffer, 4, 9, 3), 3) << "the last pixel and the padding";
    EXPECT_EQ(V_GetBitmapRow(nullptr, buffer, 0, 1), -13);
    EXPECT_EQ(V_GetBitmapRow(&h, nullptr, 0, 1), -13);
    h.StructSize = 100;
    EXPECT_EQ(V_GetBitmapRow(&h, buffer, 0, 1), -789);
    // The right size is restored so that the bitmap can be freed.
    h.StructSize = 216;
    V_FreeBitmap(&h);
    // Without data the two directions answer differently: -2 for a get and -1 for a put.
    EXPECT_EQ(V_GetBitmapRow(&h, buffer, 0, 1), -2) << "no data";
    EXPECT_EQ(V_PutBitmapRow(&h, buffer, 0, 1), -1);
}

TEST_F(Rows, PartRowsStartAtTheBytesHoldingTheirPixel) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 64, 6, 1), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, 0x108), 1);
    uint8_t row[8] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
    ASSERT_EQ(V_PutBitmapRow(&h, row, 3, 8), 8);
    uint8_t byte = 0;
    EXPECT_EQ(V_GetBitmapRowCol(&h, &byte, 3, 13, 1), 1);
    EXPECT_EQ(byte, 0x21) << "column 13 lies in byte 1";
    V_FreeBitmap(&h);
}

TEST_F(Rows, CallbackSlotsComeFirst) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 20, 4, 24), 1);
    ASSERT_EQ(Allocate(&h, "callback"), 1);
    uint8_t buffer[60] = {1, 2, 3};
    EXPECT_EQ(V_PutBitmapRowCol(&h, buffer, 2, 5, 30), 30);
    ASSERT_EQ(store_.calls.size(), 1u);
    EXPECT_EQ(store_.calls[0].bitmap, &h);
    EXPECT_EQ(store_.calls[0].buffer, buffer);
    EXPECT_EQ(store_.calls[0].row, 2);
    EXPECT_EQ(store_.calls[0].column, 5u);
    EXPECT_EQ(store_.calls[0].count, 30u);
    // Rows are 20 x 3 = 60 bytes and column 5 starts at byte 15, so the buffer's first byte lands
    // at 2 x 60 + 15.
    EXPECT_EQ(store_.bytes[2 * 60 + 15], 1);
    EXPECT_EQ(V_GetBitmapRow(&h, buffer, 3, 60), 60);
    EXPECT_EQ(store_.calls[1].column, 0u) << "whole rows are column 0";
    // 5 is neither the requested count nor an error code, so seeing it returned shows that the
    // slot's answer is passed on unchanged.
    store_.forced = 5;
    EXPECT_EQ(V_GetBitmapRow(&h, buffer, 0, 60), 5) << "a non-zero answer is the result";
    V_FreeBitmap(&h);

    // A slot answering 0 leaves the read to the kernel.
    ASSERT_EQ(V_InitBitmap(&h, 216, 20, 4, 24), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, 0x108), 1);
    BitmapCallbacks c = {};
    c.StructSize = 44;
    c.GetRow = declining_slot;
    h.pData[7] = 0x77;
    ASSERT_EQ(V_SetBitmapCallbacks(&h, &c), 1);
    EXPECT_EQ(V_GetBitmapRow(&h, buffer, 0, 60), 60);
    EXPECT_EQ(buffer[7], 0x77);
    V_FreeBitmap(&h);
}

// A chunked write of no bytes sets the end of the file: a put of 0 bytes cut a
// disk bitmap's file short at the row.
TEST_F(Rows, EmptyPutKeepsTheDiskFile) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 10, 5, 8), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, 0x80), 1);
    uint8_t row[12] = {9, 9, 9};
    // Putting the last row first brings the file to its full 5 x 12 = 60 bytes, the length that
    // the empty put into row 1 must not change.
    ASSERT_EQ(V_PutBitmapRow(&h, row, 4, 12), 12);
    EXPECT_EQ(V_PutBitmapRow(&h, row, 1, 0), 0);
    LARGE_INTEGER length;
    ASSERT_TRUE(GetFileSizeEx(h.hData, &length));
    EXPECT_EQ(length.QuadPart, 60);
    uint8_t back[12] = {};
    EXPECT_EQ(V_GetBitmapRow(&h, back, 4, 12), 12);
    EXPECT_EQ(back[2], 9);
    // A file that ends early: the read fails after the seek.
    LARGE_INTEGER cut;
    // Row 4 covers bytes 48 to 59, so a file of 50 bytes still lets the seek succeed but holds
    // only 2 of the 12 bytes.
    cut.QuadPart = 50;
    ASSERT_TRUE(SetFilePointerEx(h.hData, cut, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h.hData));
    EXPECT_EQ(V_GetBitmapRow(&h, back, 4, 12), -7);
    V_FreeBitmap(&h);
}
