// Perspective changes of bitmaps: real pictures stored in each of the eight
// codes against a numpy model of the code table, changes between any two codes
// composing as the table says, in place and into a copy; the status callback
// suspended; a failed change putting the rows and code back; the seen-image
// flip and mirror; refused input.
#include <gtest/gtest.h>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/flip.h"
#include "src/kernel/c/krn/common/perspective.h"
#include "tests/src/kernel/c/krn/common/geomkit.h"
#include "tests/support/pictures.h"

using namespace geomkit;

namespace {

class Perspectives : public bitmapkit::StorageTest {};

void RecordResult(RowRecords* records, int32_t from, int32_t code, Bitmap& b) {
    for (int32_t v : {from, code, b->Width, b->Height, b->ViewPerspective}) records->Field(v);
    records->Block(b.Get());
}

// An allocation hook that refuses every bitmap.
int __stdcall RefuseAllocation(BitmapAllocInfo*, void*) { return KERNEL_ERROR_NO_MEMORY; }

}  // namespace

TEST_F(Perspectives, EveryCodeHoldsThePictureAsSeen) {
    REQUIRE_REFERENCE();
    pictures::Picture rose, wizard;
    ASSERT_TRUE(pictures::Load("rose:", "bgr", &rose));
    ASSERT_TRUE(pictures::Load("wizard:", "gray", &wizard));
    RowRecords records;
    struct { const pictures::Picture* p; int32_t bpp; } pictureSet[] = {{&rose, 24}, {&wizard, 8}};
    for (auto& ps : pictureSet) {
        const pictures::Picture& p = *ps.p;
        for (int32_t v : {p.width, p.height, ps.bpp}) records.Field(v);
        records.Block(p.samples);
        records.Field(8 * 8 + 8);
        for (int32_t from = 1; from <= 8; ++from) {
            // The picture stored in code `from`, then changed in place to every code.
            Bitmap seen;
            ASSERT_EQ(seen.Make(p.width, p.height, ps.bpp), 1);
            seen->ViewPerspective = 1;
            ASSERT_TRUE(seen.Put(p.samples));
            Bitmap start;
            ASSERT_EQ(change_view_perspective(start.get(), seen.get(), 216, from, 0x3F), 1);
            EXPECT_EQ(seen->ViewPerspective, 1) << "the source of a copy is left alone";
            RecordResult(&records, 1, from, start);
            for (int32_t code = 1; code <= 8; ++code) {
                if (code == from) continue;
                Bitmap b;
                ASSERT_EQ(change_view_perspective(b.get(), start.get(), 216, from, 0x3F), 1);
                ASSERT_EQ(change_view_perspective(nullptr, b.get(), 216, code, 0), 1) << from << " to " << code;
                RecordResult(&records, from, code, b);
            }
            // Back to code 1: the picture as it was.
            ASSERT_EQ(V_SetBitmapViewPerspective(start.get(), 1), 1);
            EXPECT_EQ(start.Get(), p.samples) << "from " << from;
            RecordResult(&records, from, 1, start);
        }
    }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/perspective_ref.py", records.Save("perspectives.bin"));
}

// The flip and turn report nothing; the caller's callback is back afterwards.
TEST_F(Perspectives, ProgressIsSuspended) {
    Bitmap b;
    ASSERT_EQ(b.Make(7, 5, 8), 1);
    ProgressRecorder progress;
    ASSERT_EQ(change_view_perspective(nullptr, b.get(), 216, 6, 0), 1);
    EXPECT_TRUE(progress.percents.empty());
    EXPECT_EQ(b->Width, 5);
    ASSERT_EQ(V_FlipBitmap(b.get()), 1);
    EXPECT_FALSE(progress.percents.empty()) << "the callback is back";
}

// A change whose turn fails after the flip leaves the bitmap as it was: rows,
// code and region (the flip was kept, and the code read 1).
TEST_F(Perspectives, FailedChangesPutTheBitmapBack) {
    Bitmap b;
    ASSERT_EQ(b.Make(7, 5, 8), 1);
    const std::vector<uint8_t> rows = RandomRows(7, 5, 8, 2);
    ASSERT_TRUE(b.Put(rows));
    RECT r{1, 0, 3, 2};
    ASSERT_EQ(rect_region(&b->pRegion, &r), 1);
    ASSERT_EQ(b->ViewPerspective, 4);
    // No bitmap can be allocated: the flip is done in place, the turn fails.
    BitmapAllocationHook oldHook = nullptr;
    void* oldUser = nullptr;
    set_bitmap_allocation_hook(RefuseAllocation, nullptr, &oldHook, &oldUser);
    EXPECT_EQ(change_view_perspective(nullptr, b.get(), 216, 6, 0), -1) << "4 to 6: a flip, then a quarter turn";
    EXPECT_EQ(b->ViewPerspective, 4);
    EXPECT_EQ(b->Width, 7);
    EXPECT_EQ(b.Get(), rows);
    EXPECT_TRUE(point_in_region(b->pRegion, 0, 1));
    EXPECT_FALSE(point_in_region(b->pRegion, 4, 1));
    // Into a copy: the copy is freed again.
    Bitmap copy;
    EXPECT_EQ(change_view_perspective(copy.get(), b.get(), 216, 6, 0x3F), -1);
    EXPECT_FALSE(copy->Flags & BITMAP_ALLOCATED);
    set_bitmap_allocation_hook(oldHook, oldUser, nullptr, nullptr);
    // Without the turn the region flips along.
    ASSERT_EQ(change_view_perspective(nullptr, b.get(), 216, 1, 0), 1);
    EXPECT_TRUE(point_in_region(b->pRegion, 4, 1));
}

// The seen image flipped top to bottom and mirrored left to right whatever
// the code: transposed codes exchange the two row operations.
TEST_F(Perspectives, SeenFlipAndMirror) {
    const std::vector<uint8_t> rows = RandomRows(4, 3, 8, 8);
    std::vector<uint8_t> mirrored, flipped;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) mirrored.push_back(rows[y * 4 + 3 - x]);
        for (int x = 0; x < 4; ++x) flipped.push_back(rows[(2 - y) * 4 + x]);
    }
    for (int32_t vp : {1, 4, 5, 6}) {
        const bool transposed = vp >= 5;
        Bitmap a, b;
        ASSERT_EQ(a.Make(4, 3, 8), 1);
        ASSERT_EQ(b.Make(4, 3, 8), 1);
        ASSERT_TRUE(a.Put(rows));
        ASSERT_TRUE(b.Put(rows));
        a->ViewPerspective = b->ViewPerspective = vp;
        ASSERT_EQ(flip_or_mirror_by_perspective(a.get()), 1);
        EXPECT_EQ(a.Get(), transposed ? mirrored : flipped) << vp;
        ASSERT_EQ(mirror_or_flip_by_perspective(b.get()), 1);
        EXPECT_EQ(b.Get(), transposed ? flipped : mirrored) << vp;
    }
}

TEST_F(Perspectives, RefusedInput) {
    Bitmap b;
    ASSERT_EQ(b.Make(4, 3, 8), 1);
    for (int32_t code : {0, 9, -1}) {
        EXPECT_EQ(V_SetBitmapViewPerspective(b.get(), code), -13) << code;
        EXPECT_EQ(change_view_perspective(nullptr, b.get(), 216, code, 0), -13) << code;
    }
    b->ViewPerspective = 0;
    EXPECT_EQ(V_SetBitmapViewPerspective(b.get(), 1), -13) << "the bitmap's own code";
    b->ViewPerspective = 4;
    EXPECT_EQ(V_SetBitmapViewPerspective(nullptr, 1), -13);
    EXPECT_EQ(change_view_perspective(nullptr, nullptr, 216, 1, 0), -13);
    EXPECT_EQ(flip_or_mirror_by_perspective(nullptr), -13);
    EXPECT_EQ(mirror_or_flip_by_perspective(nullptr), -13);
    BitmapHandle u;
    ASSERT_EQ(V_InitBitmap(&u, 216, 4, 4, 8), 1);
    EXPECT_EQ(V_SetBitmapViewPerspective(&u, 1), -13);
    EXPECT_EQ(flip_or_mirror_by_perspective(&u), -13);
    EXPECT_EQ(mirror_or_flip_by_perspective(&u), -2);
    EXPECT_EQ(change_view_perspective(nullptr, &u, 216, 1, 0), -2);
    b->StructSize = 100;
    EXPECT_EQ(V_SetBitmapViewPerspective(b.get(), 1), -789);
    EXPECT_EQ(flip_or_mirror_by_perspective(b.get()), -789);
    EXPECT_EQ(mirror_or_flip_by_perspective(b.get()), -789);
    b->StructSize = 216;
}
