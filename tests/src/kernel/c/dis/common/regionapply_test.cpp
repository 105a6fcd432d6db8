// Applying regions to bitmaps: every combine mode against numpy, with and
// without a current region and clipping; transforms on the way in (offset,
// scale, flips, half and quarter turns); rectangle regions, their
// test copy and their cut to the bitmap; copying a region between bitmaps.
#include <gtest/gtest.h>
#include <windows.h>
#include "regiontestkit.h"
#include "src/kernel/c/krn/common/access.h"
#include "tests/support/pictures.h"

using namespace regiontest;

namespace {

// Test fixture that holds a handle and frees whatever record hangs on it when the scope ends.
// Tests store records straight into h.pRegion, so a record left there must not also be freed
// elsewhere.
struct Bitmap {
    BitmapHandle h;
    Bitmap(int32_t width, int32_t height, int32_t perspective = 4) {
        // The checks here are EXPECT because gtest's fatal ASSERT macros return from the function,
        // which a constructor does not allow. The 216 is the structure size that the tests later
        // spoil and put back to provoke -789.
        EXPECT_EQ(1, V_InitBitmap(&h, 216, width, height, 8));
        // Set after V_InitBitmap, so the caller's perspective wins over whatever the
        // initialisation chose.
        h.ViewPerspective = perspective;
    }
    ~Bitmap() {
        if (h.pRegion) free_region_record(h.pRegion);
    }
    BitmapRegion* region() const { return h.pRegion; }
};

// Right and bottom are exclusive. The record belongs to the caller, who usually hands it straight
// to set_bitmap_region and does not free it afterwards, even in the calls that fail.
BitmapRegion* Rect(LONG l, LONG t, LONG r, LONG b) {
    const RECT rect = {l, t, r, b};
    BitmapRegion* out = nullptr;
    EXPECT_EQ(1, rect_region(&out, &rect));
    return out;
}

// Hands out a separate record, so that one shape can be given away many times while its Owned
// original stays usable in the next round.
BitmapRegion* Copy(const BitmapRegion* r) {
    BitmapRegion* out = nullptr;
    EXPECT_EQ(1, clone_region(&out, r));
    return out;
}

}  // namespace

// Runs 6 seeds x 7 modes x 2 clip settings x 2 current states, 168 combinations, each on a fresh
// bitmap so that no result leaks into the next one.
TEST(SetBitmapRegion, EveryModeEqualsNumpy) {
    REQUIRE_REFERENCE();
    // Reaches 20 to 30 pixels past the 100 x 50 bitmap at the sides and 15 to 25 above and below,
    // so fresh shapes can stick out on every side and clipping makes a difference.
    const RECT frame = {-20, -15, 130, 75};
    Cases cases;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        Owned fresh(FromMask(RandomRects(seed, frame, 6)));
        // The seed is shifted by 50 so that the current region is not drawn from the same random
        // sequence as the fresh one. It stays inside the bitmap, as an attached region normally
        // does.
        Owned current(FromMask(RandomRects(seed + 50, RECT{0, 0, 100, 50}, 5)));
        for (int32_t mode = 0; mode <= 6; ++mode) {
            for (int noClip : {0, 1}) {
                for (bool hasCurrent : {false, true}) {
                    Bitmap bitmap(100, 50);
                    if (noClip) bitmap.h.Flags |= BITMAP_NO_CLIP;
                    if (hasCurrent) bitmap.h.pRegion = Copy(current);
                    // Both records are clones: the fixture frees the attached one and the call
                    // takes the new one, while both originals are needed again for the other
                    // modes.
                    ASSERT_EQ(1, set_bitmap_region(&bitmap.h, nullptr, Copy(fresh), mode));
                    // Even a combination that leaves no pixels must leave a record on the bitmap;
                    // a null pointer would mean no region at all.
                    ASSERT_NE(nullptr, bitmap.region());
                    EXPECT_REGION_VALID(bitmap.region());
                    const std::string p = "{\"width\":100,\"height\":50,\"mode\":" + std::to_string(mode) +
                                          ",\"noclip\":" + std::to_string(noClip) + "}";
                    // A null in second place tells the reference that there was no current region,
                    // which is not the same as an empty one.
                    cases.Add("mode", p, {fresh.get(), hasCurrent ? current.get() : nullptr}, bitmap.region(), frame,
                              p + (hasCurrent ? " current" : ""));
                }
            }
        }
    }
    cases.Check("modes");
}

TEST(SetBitmapRegion, NullRegionsBadModesAndHandles) {
    Bitmap bitmap(10, 8);
    bitmap.h.pRegion = Rect(1, 1, 3, 3);
    // A null region detaches the old one and succeeds although 99 is no valid mode, so the mode
    // must not be checked before the null case.
    EXPECT_EQ(1, set_bitmap_region(&bitmap.h, nullptr, nullptr, 99));
    EXPECT_EQ(nullptr, bitmap.region());
    // Valid modes run from 0 to 6; 7 and -1 are the nearest values outside. A refused call must
    // not attach the record it was given.
    EXPECT_EQ(-13, set_bitmap_region(&bitmap.h, nullptr, Rect(0, 0, 2, 2), 7));
    EXPECT_EQ(-13, set_bitmap_region(&bitmap.h, nullptr, Rect(0, 0, 2, 2), -1));
    EXPECT_EQ(nullptr, bitmap.region());
    EXPECT_EQ(-2, set_bitmap_region(nullptr, nullptr, Rect(0, 0, 2, 2), 1));
    // The fields are perspective, x ratio, y ratio, x offset and y offset. The four entries have
    // perspective 0, perspective 9, a zero x denominator and a zero y denominator.
    const RegionTransform invalid[] = {{0, 1, 1, 1, 1, 0, 0}, {9, 1, 1, 1, 1, 0, 0}, {4, 1, 0, 1, 1, 0, 0},
                                       {4, 1, 1, 1, 0, 0, 0}};
    for (const auto& t : invalid) EXPECT_EQ(-13, set_bitmap_region(&bitmap.h, &t, Rect(0, 0, 2, 2), 1));
    // A wrong structure size has its own status, -789, separate from the -2 for a null handle. The
    // right size goes back before the handle is used again.
    bitmap.h.StructSize = 100;
    EXPECT_EQ(-789, set_bitmap_region(&bitmap.h, nullptr, Rect(0, 0, 2, 2), 1));
    bitmap.h.StructSize = 216;

    // Given its own region, the bitmap combines it with a copy of itself.
    bitmap.h.pRegion = Rect(2, 2, 6, 6);
    EXPECT_EQ(1, set_bitmap_region(&bitmap.h, nullptr, bitmap.h.pRegion, 4));
    EXPECT_REGION_VALID(bitmap.region());
    // Mode 4 of a region with itself changes nothing, so the bounds must come back as they were.
    // The fixture then frees the one record that is left.
    const RECT same = {2, 2, 6, 6};
    EXPECT_TRUE(EqualRect(&same, &bitmap.region()->Bounds));
}

TEST(SetBitmapRegion, TransformsOnTheWayIn) {
    // Runs are start and exclusive end pairs. Row 1 covers x 1 to 3, row 2 is empty, and row 3
    // covers x 2 and x 5 to 8; the lopsided shape makes each flip and turn recognisable.
    Owned shape(FromRows(1, {{1, 4}, {}, {2, 3, 5, 9}}));
    struct {
        RegionTransform t;
        int32_t bitmapPerspective;
        int status;
        std::vector<std::pair<int32_t, std::vector<int32_t>>> rows;  // expected rows of the result
    } cases[] = {
        {{4, 1, 1, 1, 1, 0, 0}, 4, 1, {{1, {1, 4}}, {3, {2, 3, 5, 9}}}},
        {{4, 1, 1, 1, 1, 3, 2}, 4, 1, {{3, {4, 7}}, {5, {5, 6, 8, 10}}}},               // offset, clipped at 10
        {{4, 2, 1, 1, 1, 0, 0}, 4, 1, {{1, {2, 8}}, {3, {4, 6}}}},                      // scaled, clipped at 10
        {{1, 1, 1, 1, 1, 0, 0}, 4, 1, {{4, {2, 3, 5, 9}}, {6, {1, 4}}}},                // flip in height 8
        {{3, 1, 1, 1, 1, 0, 0}, 2, 1, {{4, {2, 3, 5, 9}}, {6, {1, 4}}}},
        {{3, 1, 1, 1, 1, 0, 0}, 1, 1, {{4, {1, 5, 7, 8}}, {6, {6, 9}}}},                // half turn in 10 x 8
        {{2, 1, 1, 1, 1, 0, 0}, 4, 1, {{4, {1, 5, 7, 8}}, {6, {6, 9}}}},                // 2 to 4 is a half turn
        {{2, 1, 1, 1, 1, 0, 0}, 1, 1, {{1, {6, 9}}, {3, {1, 5, 7, 8}}}},                // 2 to 1 flips and half turns
        // Quarter turns: the shape in an 8 x 10 frame, turned into 10 x 8.
        {{6, 1, 1, 1, 1, 0, 0}, 4, 1,
         {{0, {6, 7}}, {1, {6, 7}}, {2, {6, 7}}, {4, {8, 9}}, {5, {6, 7, 8, 9}}, {6, {8, 9}}}},
        {{8, 1, 1, 1, 1, 0, 0}, 1, 1,
         {{0, {3, 4}}, {1, {3, 4}}, {2, {3, 4}}, {4, {1, 2}}, {5, {1, 2, 3, 4}}, {6, {1, 2}}}},
    };
    // In the case from perspective 6 to 4, pixel (x, y) lands on (9 - y, 7 - x). Row 1 with x 1 to
    // 3 becomes column 8 on rows 6 to 4, and pixel (8, 3) would land on row -1 and is cut off.
    for (const auto& c : cases) {
        Bitmap bitmap(10, 8, c.bitmapPerspective);
        // Mode 1 replaces, so this single old pixel must be gone from every successful result.
        bitmap.h.pRegion = Rect(0, 0, 1, 1);
        const int status = set_bitmap_region(&bitmap.h, &c.t, Copy(shape), 1);
        EXPECT_EQ(c.status, status) << "transform perspective " << c.t.ViewPerspective;
        ASSERT_NE(nullptr, bitmap.region());
        EXPECT_REGION_VALID(bitmap.region());
        if (status != 1) {
            EXPECT_EQ((std::vector<int32_t>{0, 1}), Row(bitmap.region(), 0)) << "the old region stays";
            continue;
        }
        // Starts one row above and ends one row below the 8 rows of the bitmap. A row that the
        // case does not list has to be empty.
        for (int32_t y = -1; y <= 8; ++y) {
            std::vector<int32_t> want;
            for (const auto& r : c.rows)
                if (r.first == y) want = r.second;
            EXPECT_EQ(want, Row(bitmap.region(), y)) << "row " << y << ", transform perspective "
                                                      << c.t.ViewPerspective << " on " << c.bitmapPerspective;
        }
    }
}

TEST(SetBitmapRegionRect, TestCopyMapsTheWayTheRegionIsMapped) {
    // A rectangle given in perspective 6 (a 50 x 100 frame) on a 100 x 50 bitmap in
    // perspective 4 lies on the bitmap: the test must not collapse it.
    Bitmap bitmap(100, 50);
    const RegionTransform t = {6, 1, 1, 1, 1, 0, 0};
    const RECT rect = {10, 60, 20, 90};
    const RegionTransform* chosen = &t;
    const RECT* chosenRect = &rect;
    RECT scratch;
    // Takes the addresses of both pointers because it may exchange the transform and the rectangle
    // for others. Unchanged pointers afterwards mean that the rectangle was kept as given.
    prepare_rect_for_bitmap(&bitmap.h, &chosen, &chosenRect, &scratch);
    EXPECT_EQ(&t, chosen);
    EXPECT_EQ(&rect, chosenRect);
    // The region then takes a quarter turn (and the flip of perspective 4).
    EXPECT_EQ(1, V_SetBitmapRegionRect(&bitmap.h, &t, &rect, 1));
    ASSERT_NE(nullptr, bitmap.region());
    // Pixel (x, y) goes to (99 - y, 49 - x): y 60 to 89 becomes x 39 down to 10, and x 10 to 19
    // becomes y 39 down to 30.
    const RECT turned = {10, 30, 40, 40};
    Owned expected(Rect(turned.left, turned.top, turned.right, turned.bottom));
    EXPECT_TRUE(Same(bitmap.region(), expected));

    // Off the bitmap: collapsed copy, no transform.
    const RECT right = {150, 10, 170, 20};
    const RegionTransform flip = {1, 1, 1, 1, 1, 0, 0};
    chosen = &flip;
    chosenRect = &right;
    prepare_rect_for_bitmap(&bitmap.h, &chosen, &chosenRect, &scratch);
    EXPECT_EQ(nullptr, chosen);
    EXPECT_EQ(&scratch, chosenRect);
    // Both sides are pulled to the bitmap's right edge, 100, so the copy has no width and nothing
    // is left for a transform to map.
    EXPECT_EQ(100, scratch.left);
    EXPECT_EQ(100, scratch.right);
    // Wholly right of the bitmap: an empty region in mode 1.
    EXPECT_EQ(1, V_SetBitmapRegionRect(&bitmap.h, &flip, &right, 1));
    ASSERT_NE(nullptr, bitmap.region());
    EXPECT_REGION_VALID(bitmap.region());
    // The empty region stays attached, unlike a null region, which would leave the bitmap without
    // one.
    EXPECT_TRUE(IsRectEmpty(&bitmap.region()->Bounds));
    // An invalid transform is left alone.
    const RegionTransform bad = {0, 1, 1, 1, 1, 0, 0};
    chosen = &bad;
    chosenRect = &right;
    prepare_rect_for_bitmap(&bitmap.h, &chosen, &chosenRect, &scratch);
    // If the rectangle were collapsed here and the transform dropped, the call below would succeed
    // and the invalid transform would go unnoticed.
    EXPECT_EQ(&bad, chosen);
    EXPECT_EQ(-13, V_SetBitmapRegionRect(&bitmap.h, &bad, &right, 1));
}

TEST(SetBitmapRegionRect, HugeRectanglesAreCutToTheBitmapFirst) {
    // From -big to big is 4,294,967,264, more than a signed 32-bit width can hold, so a rectangle
    // like this can only be used after it has been cut.
    const int32_t big = 0x7FFFFFF0;
    // The third case leaves pixels on the bitmap only if the offset is applied before the ratio:
    // (1040 - 1000) / 4 gives the left edge 10 and (1080 - 1000) / 4 the bottom edge 20.
    struct {
        RegionTransform t;
        bool hasTransform;
        RECT huge, modest;  // the same result on the bitmap
    } cases[] = {
        {{}, false, {-big, -big, big, big}, {-5, -5, 200, 200}},
        {{}, false, {30, -big, big, 40}, {30, 0, 200, 40}},
        {{4, 1, 4, 1, 4, -1000, -1000}, true, {1040, -big, big, 1080}, {1040, -5000, 5000, 1080}},
        {{1, 3, 1, 2, 1, 7, -3}, true, {-big, 5, 20, big}, {-100, 5, 20, 100}},      // flip and enlarge
        {{3, 1, 2, 1, 2, 0, 0}, true, {-big, -big, 90, big}, {-500, -500, 90, 500}},  // half turn and reduce
    };
    for (const auto& c : cases) {
        Bitmap a(100, 50), b(100, 50);
        // The empty transform of the first two cases has perspective 0, which is refused, so those
        // cases must pass null instead.
        const RegionTransform* t = c.hasTransform ? &c.t : nullptr;
        ASSERT_EQ(1, V_SetBitmapRegionRect(&a.h, t, &c.huge, 1)) << c.huge.left << "," << c.huge.top;
        ASSERT_EQ(1, V_SetBitmapRegionRectEx(&b.h, t, &c.modest, 1));
        EXPECT_REGION_VALID(a.region());
        EXPECT_TRUE(Same(a.region(), b.region())) << Json(a.region()) << " vs " << Json(b.region());
        // Two empty regions would also compare equal, so the case proves something only if pixels
        // are left.
        EXPECT_FALSE(IsRectEmpty(&a.region()->Bounds));
    }
    // With BITMAP_NO_CLIP the rectangle is built whole: too wide to build.
    Bitmap noClip(100, 50);
    noClip.h.Flags |= BITMAP_NO_CLIP;
    const RECT huge = {-big, 0, big, 1};
    EXPECT_EQ(-13, V_SetBitmapRegionRect(&noClip.h, nullptr, &huge, 1));
    // With BITMAP_NO_CLIP the parts left of, above and right of the bitmap must survive, so the
    // bounds equal the rectangle itself.
    const RECT beyond = {-5, -5, 120, 3};
    ASSERT_EQ(1, V_SetBitmapRegionRect(&noClip.h, nullptr, &beyond, 1));
    EXPECT_TRUE(EqualRect(&beyond, &noClip.region()->Bounds));
    // A null rectangle is an error here. It does not detach the region the way a null record does
    // in set_bitmap_region.
    EXPECT_EQ(-13, V_SetBitmapRegionRect(&noClip.h, nullptr, nullptr, 1));
    EXPECT_EQ(-2, V_SetBitmapRegionRect(nullptr, nullptr, &beyond, 1));
    noClip.h.StructSize = 1;
    EXPECT_EQ(-789, V_SetBitmapRegionRectEx(&noClip.h, nullptr, &beyond, 1));
    noClip.h.StructSize = 216;
}

TEST(CopyBitmapRegion, MovesClipsAndDetaches) {
    Bitmap source(20, 10), destination(12, 8);
    BitmapRegion* foreign = Rect(0, 0, 1, 1);  // belongs to another handle: not freed
    destination.h.pRegion = foreign;
    // The source has no region yet, so the destination loses its pointer. The record behind it
    // must stay alive: it is attached again below and freed only at the end.
    EXPECT_EQ(1, copy_bitmap_region(&destination.h, &source.h, 0, 0));
    EXPECT_EQ(nullptr, destination.region());
    source.h.pRegion = Rect(2, 3, 18, 9);
    destination.h.pRegion = foreign;
    ASSERT_EQ(1, copy_bitmap_region(&destination.h, &source.h, -4, 1));
    EXPECT_REGION_VALID(destination.region());
    // Moved by (-4, 1), the source rectangle (2, 3, 18, 9) becomes (-2, 4, 14, 10); the 12 x 8
    // destination cuts that to (0, 4, 12, 8).
    const RECT clipped = {0, 4, 12, 8};
    EXPECT_TRUE(EqualRect(&clipped, &destination.region()->Bounds));
    // The two bitmaps must not share a record, since each fixture frees its own.
    EXPECT_NE(source.region(), destination.region());
    destination.h.Flags |= BITMAP_NO_CLIP;
    ASSERT_EQ(1, copy_bitmap_region(&destination.h, &source.h, -4, 1));  // the previous copy is this test's to free
    const RECT whole = {-2, 4, 14, 10};
    EXPECT_TRUE(EqualRect(&whole, &destination.region()->Bounds));
    free_region_ptr(&destination.h.pRegion);
    EXPECT_EQ(-13, copy_bitmap_region(&destination.h, nullptr, 0, 0));
    // The region's left edge 2 plus INT32_MAX leaves the 32-bit range, so the move is refused and
    // the destination stays without a region.
    EXPECT_EQ(-13, copy_bitmap_region(&destination.h, &source.h, INT32_MAX, 0));
    EXPECT_EQ(nullptr, destination.region());
    free_region_record(foreign);
}

TEST(SetBitmapRegion, TheBitmapOwnsAndFreesItsRegion) {
    // A bare handle instead of the fixture, because V_FreeBitmap itself has to free the region
    // here and the fixture would free the record as well.
    BitmapHandle bitmap;
    ASSERT_EQ(1, V_InitBitmap(&bitmap, 216, 30, 20, 8));
    const RECT rect = {2, 3, 9, 7};
    ASSERT_EQ(1, V_SetBitmapRegionRect(&bitmap, nullptr, &rect, 1));
    ASSERT_NE(nullptr, bitmap.pRegion);
    HRGN cached = counted_CreateRectRgn(2, 3, 9, 7);
    // Puts a GDI region into the record's cache by hand, so that freeing the bitmap has one to
    // delete.
    bitmap.pRegion->hRgn = cached;
    V_FreeBitmap(&bitmap);
    EXPECT_EQ(nullptr, bitmap.pRegion);
    // GetObjectType returns 0 for a handle that no longer names a GDI object.
    EXPECT_EQ(0u, GetObjectType(cached)) << "the region went with its cached GDI region";
}
