// Flips, mirrors and quarter and half turns of bitmaps: every depth and a
// range of sizes against numpy's flipud, fliplr and rot90, the same results
// from every memory kind, regions moved with the pixels, progress and stops,
// failed row transfers, and refused input.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/flip.h"
#include "src/kernel/c/krn/common/mirrorbitmap.h"
#include "src/kernel/c/krn/common/perspective.h"
#include "src/kernel/c/krn/common/rotate.h"
#include "src/kernel/c/krn/common/turn.h"
#include "tests/src/kernel/c/krn/common/bitpages.h"
#include "tests/src/kernel/c/krn/common/geomkit.h"
#include "tests/support/pictures.h"

using namespace geomkit;

namespace {

enum Op { MIRROR, FLIP, HALF, CLOCKWISE, COUNTER_CLOCKWISE };
const Op kOps[] = {MIRROR, FLIP, HALF, CLOCKWISE, COUNTER_CLOCKWISE};
const char* const kOpNames[] = {"mirror", "flip", "half turn", "clockwise", "counter-clockwise"};
// The operations done in place (a stop keeps what was done).
bool InPlace(Op op) { return op <= HALF; }

int Apply(Op op, BitmapHandle* b) {
    switch (op) {
    case MIRROR: return V_MirrorBitmap(b);
    case FLIP: return V_FlipBitmap(b);
    case HALF: return V_RotateBitmap180(b, 0, 100);
    default: return rotate_bitmap_quadrant(b, op == CLOCKWISE ? 1 : 0, 0, 100);
    }
}

class Turns : public bitmapkit::StorageTest {
protected:
    // Applies the operation to a bitmap holding the rows and records the case.
    void AddCase(RowRecords* records, Op op, int32_t bpp, int32_t w, int32_t h, const std::vector<uint8_t>& rows,
                 int32_t vp = 1) {
        Bitmap b;
        ASSERT_EQ(b.Make(w, h, bpp), 1);
        b->ViewPerspective = vp;
        ASSERT_TRUE(b.Put(rows));
        ASSERT_EQ(Apply(op, b.get()), 1) << kOpNames[op] << " " << bpp << " bits " << w << " x " << h;
        for (int64_t v : {(int64_t)op, (int64_t)bpp, (int64_t)w, (int64_t)h, (int64_t)vp}) records->Field(v);
        records->Block(rows);
        records->Field(b->Width);
        records->Field(b->Height);
        records->Block(b.Get());
    }
};

// A region of two rectangles, lopsided so that every flip and turn moves it.
BitmapRegion* LShape() {
    BitmapRegion *a = nullptr, *b = nullptr, *u = nullptr;
    RECT ra{1, 1, 4, 2}, rb{1, 2, 2, 5};
    if (rect_region(&a, &ra) == 1 && rect_region(&b, &rb) == 1) union_regions(&u, a, b);
    free_region_record(a);
    free_region_record(b);
    return u;
}

// Records the memory requests of bitmap allocations while it lives.
class AllocationRecorder {
public:
    explicit AllocationRecorder(std::vector<uint32_t>* requests, int answer = 1) {
        requests_ = requests;
        answer_ = answer;
        set_bitmap_allocation_hook(&Hook, nullptr, &old_, &oldUser_);
    }
    ~AllocationRecorder() { set_bitmap_allocation_hook(old_, oldUser_, nullptr, nullptr); }

private:
    static int __stdcall Hook(BitmapAllocInfo* info, void*) {
        requests_->push_back(info->Request);
        return answer_;
    }
    static inline std::vector<uint32_t>* requests_ = nullptr;
    static inline int answer_ = 1;
    BitmapAllocationHook old_ = nullptr;
    void* oldUser_ = nullptr;
};

}  // namespace

TEST_F(Turns, EveryDepthEqualsNumpy) {
    REQUIRE_REFERENCE();
    RowRecords records;
    uint32_t seed = 1;
    for (int32_t bpp : DEPTHS) {
        std::vector<int32_t> widths;
        if (bpp < 8) for (int32_t w = 1; w <= 17; ++w) widths.push_back(w);
        else if (bpp == 12) widths = {1, 2, 3, 5, 7, 9, 17};
        else widths = {1, 2, 5, 17};
        for (int32_t w : widths)
            for (int32_t h : {1, 2, 3, 9})
                for (Op op : kOps) {
                    const int32_t vp = seed % 2 ? 4 : 1;  // bottom-up rows turn the other way
                    AddCase(&records, op, bpp, w, h, RandomRows(w, h, bpp, seed++), vp);
                }
    }
    // Real pictures: rose: as 24-bit rows, wizard: as 8-bit grey and 1-bit at a threshold.
    pictures::Picture rose, wizard;
    ASSERT_TRUE(pictures::Load("rose:", "bgr", &rose));
    ASSERT_TRUE(pictures::Load("wizard:", "gray", &wizard));
    std::vector<uint8_t> bits(PixelBytes(wizard.width, 1) * wizard.height);
    for (int y = 0; y < wizard.height; ++y)
        for (int x = 0; x < wizard.width; ++x)
            if (wizard.Row(y)[x] > 128) bits[y * PixelBytes(wizard.width, 1) + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    for (Op op : kOps) {
        AddCase(&records, op, 24, rose.width, rose.height, rose.samples);
        AddCase(&records, op, 8, wizard.width, wizard.height, wizard.samples);
        AddCase(&records, op, 1, wizard.width, wizard.height, bits);
    }
    // The stored rows of the mirrored codes turn the other way.
    for (int32_t vp = 1; vp <= 8; ++vp)
        for (Op op : {CLOCKWISE, COUNTER_CLOCKWISE}) AddCase(&records, op, 12, 7, 3, RandomRows(7, 3, 12, seed++), vp);
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/turn_ref.py", records.Save("turns.bin"));
}

// Rows in a temporary file, in tiles and served by callbacks go through row
// transfers; they must come out as the rows turned in place.
TEST_F(Turns, EveryMemoryKindGivesTheSameRows) {
    for (int32_t bpp : {1, 4, 12, 24, 64})
        for (Op op : kOps) {
            const std::vector<uint8_t> rows = RandomRows(13, 7, bpp, (uint32_t)bpp);
            std::vector<uint8_t> want;
            for (Kind kind : {MAPPED, DISK, TILED, SERVED}) {
                Bitmap b;
                ASSERT_EQ(b.Make(13, 7, bpp, kind), 1);
                ASSERT_TRUE(b.Put(rows));
                ASSERT_EQ(Apply(op, b.get()), 1);
                if (kind == MAPPED) want = b.Get();
                else EXPECT_EQ(b.Get(), want) << kOpNames[op] << " " << bpp << " bits, kind " << kind;
            }
        }
}

TEST_F(Turns, RegionsFollowThePixels) {
    const int32_t w = 6, h = 7;
    for (Op op : {MIRROR, FLIP, HALF}) {
        Bitmap b;
        ASSERT_EQ(b.Make(w, h, 8), 1);
        b->pRegion = LShape();
        ASSERT_NE(b->pRegion, nullptr);
        ASSERT_EQ(Apply(op, b.get()), 1) << kOpNames[op];
        BitmapRegion* want = LShape();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t sx = op == FLIP ? x : w - 1 - x, sy = op == MIRROR ? y : h - 1 - y;
                EXPECT_EQ(point_in_region(b->pRegion, y, x), point_in_region(want, sy, sx))
                    << kOpNames[op] << " at " << x << "," << y;
            }
        free_region_record(want);
        ASSERT_EQ(Apply(op, b.get()), 1);
        want = LShape();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                EXPECT_EQ(point_in_region(b->pRegion, y, x), point_in_region(want, y, x)) << "twice is back";
        free_region_record(want);
    }
}

// Compressed 1-bit pages turn on their run lists: a page of 40,000 rows (two
// blocks) moves run lists, one of 480 rows exchanges row entries; no plain
// rows are allocated for them (the allocation hook sees compressed requests
// only) and the rows equal those of the same operation on plain rows. The
// small page's quarter turn goes through a plain copy and comes back plain.
TEST_F(Turns, CompressedPagesTurnOnTheirRunLists) {
    bitpages::BitPage logo;
    ASSERT_TRUE(bitpages::Load("logo:", &logo));
    struct Page { int32_t w, h; } pages[] = {{3616, 40000}, {640, 480}};
    for (const Page& size : pages) {
        const bitpages::BitPage page = bitpages::Tile(logo, size.w, size.h);
        for (Op op : kOps) {
            Bitmap plain;
            ASSERT_EQ(plain.Make(size.w, size.h, 1), 1);
            ASSERT_TRUE(plain.Put(page.bits));
            ASSERT_EQ(Apply(op, plain.get()), 1);
            Bitmap runs;
            ASSERT_EQ(V_InitBitmap(runs.get(), 216, size.w, size.h, 1), 1);
            ASSERT_EQ(V_AllocateBitmap(runs.get(), 0x301), 1);
            ASSERT_TRUE(runs.Put(page.bits));
            std::vector<uint32_t> requests;
            AllocationRecorder recorder(&requests);
            ASSERT_EQ(Apply(op, runs.get()), 1) << kOpNames[op] << " " << size.h;
            const bool viaPlainCopy = size.h < 32768 && !InPlace(op);
            EXPECT_EQ((runs->Flags & BITMAP_COMPRESSED) != 0, !viaPlainCopy) << kOpNames[op] << " " << size.h;
            if (!viaPlainCopy) {
                for (uint32_t r : requests) EXPECT_TRUE(r & 0x200) << kOpNames[op] << ": request " << r;
                EXPECT_EQ(requests.empty(), InPlace(op)) << "a quarter turn allocates the turned page, compressed";
            }
            EXPECT_EQ(runs->Width, plain->Width);
            EXPECT_TRUE(runs.Get() == plain.Get()) << kOpNames[op] << " " << size.h;
        }
    }
}

// A compressed page whose run lists take more bytes than its plain rows goes
// plain when a flip stores a run list (the store converts it); the flip, the
// half turn, the rotation by 180 degrees and a perspective change that flips
// then finish on the plain rows, with the rows of the same operation on plain
// rows. Narrow and halftoned pages have runs that outgrow plain rows: those
// over the size from the start go plain at the first store, the logo pages
// with a halftone band midway through the flip (a band at the top at the
// store to the bottom row, one at the bottom at the store to the top row).
TEST_F(Turns, CompressedPagesThatGoPlainWhileFlippingEndFlipped) {
    bitpages::BitPage logo;
    ASSERT_TRUE(bitpages::Load("logo:", &logo));
    enum Fill { MARKED_F0, RANDOM, BAND_AT_TOP, BAND_AT_BOTTOM };
    struct Page { int32_t w, h; Fill fill; } pages[] = {
        {216, 32769, MARKED_F0}, {37, 32769, RANDOM}, {45, 65537, RANDOM},
        {3616, 40000, BAND_AT_TOP}, {3616, 40000, BAND_AT_BOTTOM},
    };
    const char* const names[] = {"flip", "half turn", "rotation by 18000", "perspective 1 to 4"};
    auto apply = [](int op, BitmapHandle* b) {
        switch (op) {
        case 0: return V_FlipBitmap(b);
        case 1: return V_RotateBitmap180(b, 0, 100);
        case 2: return V_RotateBitmapByAngle(b, 18000, 0, 0);
        default: return V_SetBitmapViewPerspective(b, 4);
        }
    };
    for (const Page& size : pages) {
        std::vector<uint8_t> rows;
        const uint32_t n = PixelBytes(size.w, 1);
        if (size.fill == RANDOM) {
            rows = RandomRows(size.w, size.h, 1, (uint32_t)size.h);
        } else if (size.fill == MARKED_F0) {
            // 0xF0 rows, one byte of each carrying the row number.
            rows.assign((size_t)n * size.h, 0xF0);
            for (int32_t y = 0; y < size.h; ++y) rows[(size_t)y * n + (uint32_t)y % n] = (uint8_t)y;
        } else {
            rows = bitpages::Tile(logo, size.w, size.h).bits;
            // 1000 rows of alternating pixels, 3617 runs each.
            const int32_t band = size.fill == BAND_AT_TOP ? 0 : size.h - 1000;
            for (int32_t y = band; y < band + 1000; ++y) memset(&rows[(size_t)y * n], y & 1 ? 0xAA : 0x55, n);
        }
        const uint64_t plainBytes = (uint64_t)((size.w + 31) / 32 * 4) * (uint32_t)size.h;
        for (int op = 0; op < 4; ++op) {
            Bitmap plain;
            ASSERT_EQ(plain.Make(size.w, size.h, 1), 1);
            plain->ViewPerspective = 1;
            ASSERT_TRUE(plain.Put(rows));
            ASSERT_EQ(apply(op, plain.get()), 1);
            Bitmap runs;
            ASSERT_EQ(V_InitBitmap(runs.get(), 216, size.w, size.h, 1), 1);
            ASSERT_EQ(V_AllocateBitmap(runs.get(), 0x301), 1);
            runs->ViewPerspective = 1;
            ASSERT_TRUE(runs.Put(rows));
            ASSERT_TRUE(runs->Flags & BITMAP_COMPRESSED);
            EXPECT_EQ(get_bitmap_data_size(runs.get()) < plainBytes, size.fill >= BAND_AT_TOP)
                << size.w << " x " << size.h << ": the band pages start below their plain size";
            ASSERT_EQ(apply(op, runs.get()), 1) << names[op] << " " << size.w << " x " << size.h;
            EXPECT_FALSE(runs->Flags & BITMAP_COMPRESSED) << names[op] << " " << size.w << " x " << size.h;
            EXPECT_EQ(runs->ViewPerspective, plain->ViewPerspective);
            EXPECT_TRUE(runs.Get() == plain.Get()) << names[op] << " " << size.w << " x " << size.h;
        }
    }
}

// A quarter turn on run lists builds each turned row in one data block of its
// heap, had at its final size (rows that grew pair by pair moved in their heap
// at every pair, taking time in the square of their runs and leaving the heap
// full of holes). The page is over the plain-copy limit and its columns are
// stripes of 20 to 319 rows, so that turned rows get hundreds of runs, with
// columns of 0 and 1 bits all along whose 36001 pixels close a pair at 32767;
// its width is not a whole number of bytes, so that the last turned rows take
// their pixels from a partial byte.
// The turned rows equal the plain turn's and take no more heap than their runs
// and a block header each, a few bytes of slack and the heap's own ends.
TEST_F(Turns, CompressedQuarterTurnsBuildEachTurnedRowOnce) {
    const int32_t w = 4001, h = 36001;
    const uint32_t n = PixelBytes(w, 1);
    std::vector<uint8_t> rows((size_t)n * h, 0);
    for (int32_t x = 0; x < w; ++x) {
        const int32_t g = x / 64, stripe = 20 + 37 * g % 300;
        for (int32_t y = 0; y < h; ++y)
            if (g == 1 || (g > 1 && (y + 13 * g) / stripe % 2))
                rows[(size_t)y * n + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
    for (Op op : {CLOCKWISE, COUNTER_CLOCKWISE}) {
        Bitmap plain;
        ASSERT_EQ(plain.Make(w, h, 1), 1);
        plain->ViewPerspective = 1;
        ASSERT_TRUE(plain.Put(rows));
        ASSERT_EQ(Apply(op, plain.get()), 1);
        Bitmap runs;
        ASSERT_EQ(V_InitBitmap(runs.get(), 216, w, h, 1), 1);
        ASSERT_EQ(V_AllocateBitmap(runs.get(), 0x301), 1);
        runs->ViewPerspective = 1;
        ASSERT_TRUE(runs.Put(rows));
        ASSERT_GT((uint64_t)runs->BytesPerLine * h, 18000000u) << "over the plain-copy limit";
        ASSERT_EQ(Apply(op, runs.get()), 1) << kOpNames[op];
        ASSERT_TRUE(runs->Flags & BITMAP_COMPRESSED);
        ASSERT_EQ(runs->Width, h);
        EXPECT_TRUE(runs.Get() == plain.Get()) << kOpNames[op];
        uint64_t bound = 256 * (uint64_t)row_block_count(runs->Height), most = 0;
        for (int32_t y = 0; y < runs->Height; ++y) {
            const uint32_t count = row_entry_of(runs.get(), (uint32_t)y)->RunCount;
            bound += ROW_HEAP_BLOCK_HEADER + 4 + (2 * count + 3) / 4 * 4;
            if (count > most) most = count;
        }
        EXPECT_GT(most, 1000u) << "turned rows of many runs";
        EXPECT_LE(get_bitmap_data_size(runs.get()), bound) << kOpNames[op];
    }
}

// Whether a compressed page is small enough to turn through a plain copy is
// decided in 64 bits: 65536 bytes x 65537 rows wrapped to 65536 in 32 bits
// and asked for 4 GiB of plain rows before turning the run lists.
TEST_F(Turns, HugeCompressedPagesAskForNoPlainCopy) {
    Bitmap b;
    ASSERT_EQ(V_InitBitmap(b.get(), 216, 524288, 65537, 1), 1);
    ASSERT_EQ(V_AllocateBitmap(b.get(), 0x301), 1);
    std::vector<uint32_t> requests;
    {
        AllocationRecorder refuse(&requests, -999);
        EXPECT_EQ(rotate_bitmap_quadrant(b.get(), 1, 0, 100), -999);
    }
    ASSERT_EQ(requests.size(), 1u) << "the first request was " << (requests.empty() ? 0 : requests[0]);
    EXPECT_TRUE(requests[0] & 0x200) << "the turned page, in compressed rows";
    EXPECT_EQ(b->Width, 524288);
}

// Quarter turns carry the region along: in perspective 1, D(x, y) = S(y, H - 1 - x)
// clockwise and S(W - 1 - y, x) counter-clockwise.
TEST_F(Turns, QuarterTurnsCarryTheRegion) {
    const int32_t w = 6, h = 7;
    for (Op op : {CLOCKWISE, COUNTER_CLOCKWISE}) {
        Bitmap b;
        ASSERT_EQ(b.Make(w, h, 8), 1);
        b->ViewPerspective = 1;
        b->pRegion = LShape();
        ASSERT_EQ(Apply(op, b.get()), 1) << kOpNames[op];
        ASSERT_EQ(b->Width, h);
        BitmapRegion* want = LShape();
        for (int32_t y = 0; y < w; ++y)
            for (int32_t x = 0; x < h; ++x) {
                const int32_t sx = op == CLOCKWISE ? y : w - 1 - y, sy = op == CLOCKWISE ? h - 1 - x : x;
                EXPECT_EQ(point_in_region(b->pRegion, y, x), point_in_region(want, sy, sx))
                    << kOpNames[op] << " at " << x << "," << y;
            }
        free_region_record(want);
    }
}

// Progress: 0 first, then one call per step (row pairs for flips and half
// turns, rows for the mirror) up to 100. A callback that stops ends the
// operation with its answer and leaves the region where it was.
TEST_F(Turns, ProgressAndStops) {
    for (Op op : kOps) {
        const int steps = op == FLIP || op == HALF ? 4 : 7;
        {
            Bitmap b;
            ASSERT_EQ(b.Make(5, 7, 8), 1);
            ProgressRecorder progress;
            ASSERT_EQ(Apply(op, b.get()), 1);
            EXPECT_EQ(progress.percents, Stepping(0, 100, steps)) << kOpNames[op];
        }
        Bitmap b;
        ASSERT_EQ(b.Make(5, 7, 8), 1);
        if (InPlace(op)) b->pRegion = LShape();
        const std::vector<uint8_t> rows = RandomRows(5, 7, 8, 3);
        ASSERT_TRUE(b.Put(rows));
        ProgressRecorder progress(3, -100);
        EXPECT_EQ(Apply(op, b.get()), -100) << kOpNames[op];
        EXPECT_EQ(progress.percents.size(), 3u);
        EXPECT_EQ(b->Width, 5);
        if (!InPlace(op)) {
            EXPECT_EQ(b.Get(), rows) << "a stopped quarter turn leaves the bitmap as it was";
            continue;
        }
        EXPECT_NE(b.Get(), rows) << "two steps were done";
        BitmapRegion* want = LShape();
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 5; ++x)
                EXPECT_EQ(point_in_region(b->pRegion, y, x), point_in_region(want, y, x)) << "the region stays";
        free_region_record(want);
    }
}

// A failed row read or store stops the operation with its status (the rows
// were ignored, and the operation went on storing stale buffers).
TEST_F(Turns, FailedRowTransfersStop) {
    for (Op op : kOps) {
        Bitmap b;
        ASSERT_EQ(b.Make(5, 7, 8, SERVED), 1);
        b.store.failAfter = 3;
        EXPECT_EQ(Apply(op, b.get()), -7) << kOpNames[op];
    }
}

// An empty bitmap is left alone at once: no progress (whose stepping divided by
// the height), no row access.
TEST_F(Turns, EmptyBitmapsReturnAtOnce) {
    for (Op op : kOps) {
        BitmapHandle b;
        ASSERT_EQ(V_InitBitmap(&b, 216, 4, 0, 8), 1);
        b.Flags |= BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY;
        ProgressRecorder progress;
        EXPECT_EQ(Apply(op, &b), 1) << kOpNames[op];
        EXPECT_TRUE(progress.percents.empty());
    }
}

TEST_F(Turns, RefusedInput) {
    for (Op op : kOps) {
        EXPECT_EQ(Apply(op, nullptr), -2) << kOpNames[op];
        BitmapHandle b;
        ASSERT_EQ(V_InitBitmap(&b, 216, 4, 4, 8), 1);
        EXPECT_EQ(Apply(op, &b), -2) << kOpNames[op] << ": unallocated";
        Bitmap a;
        ASSERT_EQ(a.Make(4, 4, 8), 1);
        a->StructSize = 100;
        EXPECT_EQ(Apply(op, a.get()), -789) << kOpNames[op];
        a->StructSize = 216;
    }
}
