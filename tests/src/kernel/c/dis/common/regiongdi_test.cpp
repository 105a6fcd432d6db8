// Region records to GDI regions and RGNDATA and back, with the GDI region's own
// GetRegionData as the reference: regions of real pictures, identical rows,
// the chunked creation with GDI refusals injected, transforms, the cached
// region, block checks, bands, and failures that leave no GDI object behind.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <algorithm>
#include <functional>
#include <random>
#include "regiontestkit.h"
#include "src/kernel/c/dis/common/gdicount.h"
#include "src/kernel/c/dis/common/regiongdi.h"
#include "tests/support/pictures.h"

using namespace regiontest;

namespace {

// Records the ExtCreateRegion attempts and refuses those above a rectangle
// count (or every creation of one kind) while installed.
struct Refusals {
    // Static because the hook is a plain function without an object. Only one set of limits exists
    // at a time, and each new instance resets it.
    static std::vector<uint32_t> attempts;
    // Creations with more rectangles than this are refused; UINT32_MAX refuses none and turns the
    // object into a mere recorder.
    static uint32_t above;
    static int refuseKind;
    // The hook that was installed before, put back by the destructor, so a refusal ends with its
    // scope even when an ASSERT leaves the test early.
    GdiRefusalHook previous;
    explicit Refusals(uint32_t refuseAbove = UINT32_MAX, int kind = -1) {
        attempts.clear();
        above = refuseAbove;
        refuseKind = kind;
        previous = set_gdi_refusal_hook(&Hook);
    }
    ~Refusals() { set_gdi_refusal_hook(previous); }
    static int Hook(GdiCreation call, uint32_t detail) {
        // Comes before the recording, so a creation refused by its kind does not show up in the
        // attempts.
        if (call == refuseKind) return 1;
        if (call != GDI_EXT_CREATE_REGION) return 0;
        // Recorded before the decision, so the list also holds the attempts refused for their
        // size. The detail is the number of rectangles.
        attempts.push_back(detail);
        return detail > above;
    }
};
std::vector<uint32_t> Refusals::attempts;
uint32_t Refusals::above;
int Refusals::refuseKind;

// A GDI region the test received from the kernel, deleted through the counter.
struct Gdi {
    HRGN h = nullptr;
    // Deleting through the counter keeps the live count right for tests that compare it.
    ~Gdi() { counted_DeleteObject(h); }
};

// GetRegionData with a null buffer returns the size it needs, and the second call fills a buffer
// of that size.
std::vector<uint8_t> RegionData(HRGN rgn) {
    std::vector<uint8_t> data(GetRegionData(rgn, 0, nullptr));
    GetRegionData(rgn, (DWORD)data.size(), reinterpret_cast<RGNDATA*>(data.data()));
    return data;
}

std::vector<uint8_t> Block(std::initializer_list<RECT> rects) {
    std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    RGNDATA* d = reinterpret_cast<RGNDATA*>(data.data());
    // The bounding rectangle in the header stays zero, so the tests that accept such a block also
    // show that the reader does not depend on it.
    d->rdh = RGNDATAHEADER{sizeof(RGNDATAHEADER), RDH_RECTANGLES, (DWORD)rects.size(),
                           (DWORD)(rects.size() * sizeof(RECT)), RECT{0, 0, 0, 0}};
    memcpy(d->Buffer, rects.begin(), rects.size() * sizeof(RECT));
    return data;
}

BitmapRegion* Copy(const BitmapRegion* r) {
    BitmapRegion* out = nullptr;
    EXPECT_EQ(1, clone_region(&out, r));
    return out;
}

// 10,000 rows of one run whose start alternates, so that no two neighbouring
// rows are equal: one rectangle per row.
BitmapRegion* Staircase() {
    // The rows are (0, 10) and (1, 10) in turn. Merging equal neighbours cannot shrink this, which
    // gives the chunk test an exact count of 10,000 rectangles.
    std::vector<std::vector<int32_t>> rows(10000);
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = {(int32_t)(y % 2), 10};
    return FromRows(0, rows);
}

}  // namespace

TEST(RegionGdi, PictureRegionsToGdiAndBack) {
    REQUIRE_REFERENCE();
    struct { const char* picture; int threshold; } pictures[] = {
        {"logo:", 128}, {"wizard:", 100}, {"logo: -resize 250% -edge 1", 2}, {"wizard: -edge 1", 8}};
    for (const auto& p : pictures) {
        Mask mask;
        std::string file;
        ASSERT_TRUE(PictureMask(p.picture, p.threshold, &mask, &file)) << p.picture;
        // The bitmap has the size of the mask, so clipping takes nothing away and the comparisons
        // cover the whole picture region.
        TestBitmap bitmap(mask.w, mask.h);
        bitmap.h.pRegion = FromMask(mask);
        const BitmapRegion* original = bitmap.h.pRegion;
        ASSERT_NE(nullptr, original);
        const uint32_t runs = count_region_runs(original, mask.h);
        printf("%s > %d: %u runs\n", p.picture, p.threshold, runs);

        Gdi rgn;
        // The caller receives a region of its own, which the Gdi object deletes; the one cached in
        // the record is not touched by that.
        ASSERT_EQ(1, V_GetBitmapRegionHandle(&bitmap.h, nullptr, &rgn.h));
        Owned reference(FromGdi(rgn.h));
        EXPECT_TRUE(Same(reference, original)) << p.picture;

        // The kernel's region data is the GDI region's own, byte for byte.
        const std::vector<uint8_t> expected = RegionData(rgn.h);
        // A null buffer asks for the size. As in GetRegionData, the size is the return value, here
        // compared with GDI's own before anything is written.
        const int size = V_GetBitmapRegionData(&bitmap.h, nullptr, 0, nullptr);
        ASSERT_EQ((int)expected.size(), size);
        std::vector<uint8_t> data(size);
        ASSERT_EQ(size, V_GetBitmapRegionData(&bitmap.h, nullptr, size, reinterpret_cast<RGNDATA*>(data.data())));
        EXPECT_TRUE(data == expected) << p.picture;

        Owned back;
        ASSERT_EQ(1, region_from_hrgn(rgn.h, back.out()));
        EXPECT_REGION_VALID(back);
        EXPECT_TRUE(Same(back, original));
        // The way back is tried twice: once from the GDI region and once from the data bytes into
        // a second bitmap.
        TestBitmap again(mask.w, mask.h);
        ASSERT_EQ(1, V_SetBitmapRegionData(&again.h, nullptr, size, reinterpret_cast<RGNDATA*>(data.data()), 1));
        EXPECT_TRUE(Same(again.h.pRegion, original));
    }
}

TEST(RegionGdi, IdenticalRowsBecomeOneRectanglePerRun) {
    // 14 boundaries, so 7 runs. Without joining equal rows, 10,000 of them would need 70,000
    // rectangles.
    const std::vector<int32_t> runs = {0, 3, 5, 9, 20, 21, 40, 70, 71, 72, 100, 130, 131, 200};
    TestBitmap bitmap(300, 10000);
    bitmap.h.pRegion = FromRows(0, std::vector<std::vector<int32_t>>(10000, runs));
    // With the default limits nothing is refused; the object only records how many rectangles each
    // creation gets.
    Refusals watch;
    HRGN rgn;
    int32_t owned;
    ASSERT_EQ(1, get_region_hrgn(&bitmap.h, nullptr, &rgn, &owned));
    // Zero means that the handle stays with the record's cache, so the test must not delete it.
    EXPECT_EQ(0, owned);
    // One creation with 7 rectangles, so the rows were joined before GDI was called and not by GDI
    // itself.
    EXPECT_EQ(std::vector<uint32_t>{7}, Refusals::attempts);
    const std::vector<RECT> rects = GdiRects(rgn);
    ASSERT_EQ(7u, rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(runs[2 * i], rects[i].left);
        EXPECT_EQ(runs[2 * i + 1], rects[i].right);
        EXPECT_EQ(0, rects[i].top);
        EXPECT_EQ(10000, rects[i].bottom);
    }
    Owned back;
    ASSERT_EQ(1, region_from_hrgn(rgn, back.out()));
    EXPECT_TRUE(Same(back, bitmap.h.pRegion));
}

TEST(RegionGdi, ChunksHalveWhenGdiRefuses) {
    TestBitmap bitmap(20, 10000);
    bitmap.h.pRegion = Staircase();
    struct {
        uint32_t refuseAbove;
        std::vector<uint32_t> attempts;
    } cases[] = {
        // 10,000 rectangles: halves until within 4000, chunks of 2500.
        {UINT32_MAX, {2500, 2500, 2500, 2500}},
        // A refused 2500 halves the limit to 2000: every later chunk comes in 1250s.
        {1500, {2500, 1250, 1250, 1250, 1250, 1250, 1250, 1250, 1250}},
    };
    for (const auto& c : cases) {
        Refusals refusals(c.refuseAbove);
        HRGN rgn;
        ASSERT_EQ(1, region_to_hrgn(&bitmap.h, bitmap.h.pRegion, nullptr, &rgn));
        EXPECT_EQ(c.attempts, Refusals::attempts) << c.refuseAbove;
        // The pieces have to be united again without a gap or a doubled row where two chunks meet.
        Owned made(FromGdi(rgn));
        EXPECT_TRUE(Same(made, bitmap.h.pRegion));
        // region_to_hrgn gives its result to the caller and does not cache it, unlike
        // get_region_hrgn.
        counted_DeleteObject(rgn);
    }
    // Refused down to single rectangles: nothing is made and nothing stays behind.
    Refusals refuseAll(0);
    // A value that is not null, to show that the failing call clears it.
    HRGN rgn = reinterpret_cast<HRGN>(1);
    int32_t owned;
    EXPECT_EQ(-1, get_region_hrgn(&bitmap.h, nullptr, &rgn, &owned));
    EXPECT_EQ(nullptr, rgn);
    EXPECT_EQ(nullptr, bitmap.h.pRegion->hRgn);
    // Halving from 2500 down to a single rectangle takes about a dozen attempts, so more than ten
    // show that it did not give up early.
    EXPECT_GT(Refusals::attempts.size(), 10u);
}

TEST(RegionGdi, TransformsMapTheRectangles) {
    Owned shape(FromMask(RandomRects(3, RECT{0, 0, 100, 50}, 9)));
    struct {
        RegionTransform t;
        // Does the same mapping with the record functions, so the rectangle mapping is checked
        // against an independent path. The order matters: flip first, then scale, then offset.
        std::function<void(BitmapRegion*)> reference;
    } cases[] = {
        {{1, 1, 1, 1, 1, 7, -3}, [](BitmapRegion* r) { offset_region(r, 7, -3); }},
        {{1, 2, 1, 3, 1, 0, 0}, [](BitmapRegion* r) { scale_region(r, 2, 1, 3, 1); }},
        {{4, 1, 1, 1, 1, 0, 0}, [](BitmapRegion* r) { flip_region(r, 50); }},
        {{4, 2, 1, 2, 1, 5, 6},
         [](BitmapRegion* r) {
             flip_region(r, 50);
             scale_region(r, 2, 1, 2, 1);
             offset_region(r, 5, 6);
         }},
    };
    // In the last case pixel (0, 0) flips to row 49, doubles to rows 98 and 99 and moves by 6 to
    // 104 and 105, while its column becomes 5 and 6.
    for (const auto& c : cases) {
        // A new bitmap for each case, so no cached region from an earlier transform can be reused.
        TestBitmap bitmap(100, 50);
        bitmap.h.pRegion = Copy(shape);
        Gdi rgn;
        ASSERT_EQ(1, V_GetBitmapRegionHandle(&bitmap.h, &c.t, &rgn.h));
        Owned expected(Copy(shape));
        c.reference(expected);
        Owned made(FromGdi(rgn.h));
        EXPECT_TRUE(Same(made, expected)) << c.t.ViewPerspective << " " << c.t.XNumerator;
    }
}

TEST(RegionGdi, CachedRegionIsReusedMovedAndDropped) {
    TestBitmap bitmap(100, 50);
    bitmap.h.pRegion = FromMask(RandomRects(5, RECT{0, 0, 100, 50}, 6));
    // Taken before the cache exists, so later counts compare with a state without any region
    // handle of this bitmap.
    const int32_t live = gdi_object_counts().live;
    HRGN first, rgn;
    int32_t owned;
    ASSERT_EQ(1, get_region_hrgn(&bitmap.h, nullptr, &first, &owned));
    EXPECT_EQ(0, owned);
    // The handle is the one kept in the record, and a second request without changes must return
    // the same one.
    EXPECT_EQ(first, bitmap.h.pRegion->hRgn);
    ASSERT_EQ(1, get_region_hrgn(&bitmap.h, nullptr, &rgn, &owned));
    EXPECT_EQ(first, rgn);

    // Only the offsets differ: the same region, moved.
    RECT before, after;
    GetRgnBox(first, &before);
    const RegionTransform moved = {1, 1, 1, 1, 1, 10, 20};
    ASSERT_EQ(1, get_region_hrgn(&bitmap.h, &moved, &rgn, &owned));
    EXPECT_EQ(first, rgn);
    GetRgnBox(rgn, &after);
    EXPECT_EQ(before.left + 10, after.left);
    EXPECT_EQ(before.bottom + 20, after.bottom);
    // Another scale: a new region replaces the cache.
    const RegionTransform scaled = {1, 2, 1, 1, 1, 0, 0};
    ASSERT_EQ(1, get_region_hrgn(&bitmap.h, &scaled, &rgn, &owned));
    EXPECT_EQ(rgn, bitmap.h.pRegion->hRgn);
    // One more than at the start, not two, so the region that was replaced has been deleted.
    EXPECT_EQ(live + 1, gdi_object_counts().live);
    // A move by nothing keeps it.
    EXPECT_EQ(1, offset_region(bitmap.h.pRegion, 0, 0));
    EXPECT_EQ(rgn, bitmap.h.pRegion->hRgn);

    // Every change of the record drops it.
    const RECT half = {0, 0, 50, 50};
    std::function<int(BitmapHandle*)> changes[] = {
        [](BitmapHandle* b) { return offset_region(b->pRegion, 1, 0); },
        [](BitmapHandle* b) { return flip_region(b->pRegion, 50); },
        [](BitmapHandle* b) { return mirror_region(b->pRegion, 100); },
        [](BitmapHandle* b) { return scale_region(b->pRegion, 2, 1, 1, 1); },
        [&](BitmapHandle* b) { return clip_region_to_rect(b->pRegion, &half); },
        [](BitmapHandle* b) { return shear_bitmap_region(b, 100); },
        [&](BitmapHandle* b) { return V_SetBitmapRegionRect(b, nullptr, &half, 4); },
        [](BitmapHandle* b) { return clear_region(b->pRegion); },
    };
    for (auto& change : changes) {
        // Fills the cache again before each change; otherwise a null handle afterwards would prove
        // nothing.
        ASSERT_EQ(1, get_region_hrgn(&bitmap.h, nullptr, &rgn, &owned));
        ASSERT_EQ(1, change(&bitmap.h));
        // Read through the bitmap again, since a change may have put another record in place of
        // the old one. The live count shows that the handle was deleted and not merely forgotten.
        EXPECT_EQ(nullptr, bitmap.h.pRegion->hRgn);
        EXPECT_EQ(live, gdi_object_counts().live);
        // The changes spoil the shape, and the last one empties it, so each round starts from a
        // newly built region.
        free_region_record(bitmap.h.pRegion);
        bitmap.h.pRegion = FromMask(RandomRects(5, RECT{0, 0, 100, 50}, 6));
    }
}

TEST(RegionGdi, InvalidTransformsAreRefused) {
    const RegionTransform bad[] = {
        {0, 1, 1, 1, 1, 0, 0}, {9, 1, 1, 1, 1, 0, 0}, {1, 1, 0, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0, 0}};
    // The transform must be checked even when there is no region to map.
    for (bool withRegion : {false, true}) {
        for (const RegionTransform& t : bad) {
            TestBitmap bitmap(40, 30);
            if (withRegion) bitmap.h.pRegion = FromMask(RandomRects(1, RECT{0, 0, 40, 30}, 3));
            // The output starts as non-null, so the null below shows that it was cleared.
            HRGN rgn = reinterpret_cast<HRGN>(1);
            int32_t owned = 7;
            EXPECT_EQ(-13, get_region_hrgn(&bitmap.h, &t, &rgn, &owned)) << t.ViewPerspective << t.XDenominator;
            EXPECT_EQ(nullptr, rgn);
            // The same refusal comes out as 0 here, where get_region_hrgn gives -13. The output is
            // cleared in both.
            EXPECT_EQ(0, V_GetBitmapRegionHandle(&bitmap.h, &t, &rgn));
            EXPECT_EQ(nullptr, rgn);
        }
    }
}

TEST(RegionGdi, RegionDataBlocksAreCheckedBeforeGdi) {
    // 32 header bytes and three rectangles of 16 bytes make 80, the size that the cases below
    // contradict in one place each.
    const std::vector<uint8_t> good = Block({{0, 0, 4, 2}, {6, 0, 9, 2}, {1, 2, 3, 5}});
    auto header = [](std::vector<uint8_t>& d) { return &reinterpret_cast<RGNDATA*>(d.data())->rdh; };
    struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&, int32_t&)> change;
    } cases[] = {
        {"size below the header", [](std::vector<uint8_t>&, int32_t& size) { size = 31; }},
        {"size one rectangle short", [](std::vector<uint8_t>&, int32_t& size) { size -= 1; }},
        {"negative size", [](std::vector<uint8_t>&, int32_t& size) { size = -1; }},
        {"dwSize 31", [&](std::vector<uint8_t>& d, int32_t&) { header(d)->dwSize = 31; }},
        {"dwSize 48", [&](std::vector<uint8_t>& d, int32_t&) { header(d)->dwSize = 48; }},
        {"iType 0", [&](std::vector<uint8_t>& d, int32_t&) { header(d)->iType = 0; }},
        {"one rectangle more", [&](std::vector<uint8_t>& d, int32_t&) { header(d)->nCount = 4; }},
        // 32 + 16 x 2^28 wraps to 32 in 32 bits.
        {"count wrapping 32 bits", [&](std::vector<uint8_t>& d, int32_t&) { header(d)->nCount = 0x10000000; }},
    };
    // The first two rectangles share rows 0 and 1, the third fills rows 2 to 4.
    Owned expected(FromRows(0, {{0, 4, 6, 9}, {0, 4, 6, 9}, {1, 3}, {1, 3}, {1, 3}}));
    for (const auto& c : cases) {
        std::vector<uint8_t> data = good;
        int32_t size = (int32_t)data.size();
        c.change(data, size);
        TestBitmap bitmap(20, 20);
        // Gives the bitmap a region in advance, so that a refused block can be seen to leave it
        // alone.
        bitmap.h.pRegion = Copy(expected);
        Refusals watch;
        EXPECT_EQ(-13, V_SetBitmapRegionData(&bitmap.h, nullptr, size, reinterpret_cast<RGNDATA*>(data.data()), 1))
            << c.what;
        // An empty list proves that the block was judged before any ExtCreateRegion call.
        EXPECT_TRUE(Refusals::attempts.empty()) << c.what << ": GDI was called";
        EXPECT_TRUE(Same(bitmap.h.pRegion, expected)) << c.what;
    }
    TestBitmap bitmap(20, 20);
    std::vector<uint8_t> data = good;
    ASSERT_EQ(1, V_SetBitmapRegionData(&bitmap.h, nullptr, (int32_t)data.size(), reinterpret_cast<RGNDATA*>(data.data()), 1));
    EXPECT_TRUE(Same(bitmap.h.pRegion, expected));
    {
        // Rectangles that are not banded go to GDI, which unites them.
        std::vector<uint8_t> overlapping = Block({{0, 0, 6, 3}, {4, 1, 9, 5}, {2, 4, 3, 9}});
        Refusals watch;
        ASSERT_EQ(1, V_SetBitmapRegionData(&bitmap.h, nullptr, (int32_t)overlapping.size(),
                                           reinterpret_cast<RGNDATA*>(overlapping.data()), 1));
        // A single creation with all three rectangles, so the block was not split or sorted out
        // beforehand.
        EXPECT_EQ(std::vector<uint32_t>{3}, Refusals::attempts);
        Mask m(0, 0, 20, 20);
        for (const RECT& r : {RECT{0, 0, 6, 3}, RECT{4, 1, 9, 5}, RECT{2, 4, 3, 9}}) m.fill(r);
        Owned united(FromMask(m));
        EXPECT_TRUE(Same(bitmap.h.pRegion, united));
    }
    EXPECT_EQ(-13, V_SetBitmapRegionData(&bitmap.h, nullptr, 40, nullptr, 1));
    EXPECT_EQ(-13, V_SetBitmapRegionData(nullptr, nullptr, (int32_t)data.size(), reinterpret_cast<RGNDATA*>(data.data()), 1));
    // Size 0 with null data detaches the region and succeeds, while null data with a size, as
    // above, is an error.
    EXPECT_EQ(1, V_SetBitmapRegionData(&bitmap.h, nullptr, 0, nullptr, 1));
    EXPECT_EQ(nullptr, bitmap.h.pRegion);
    bitmap.h.StructSize = 100;
    // The structure size is checked even for a call that would only detach.
    EXPECT_EQ(-789, V_SetBitmapRegionData(&bitmap.h, nullptr, 0, nullptr, 1));
}

TEST(RegionGdi, RectanglesIntoBands) {
    // The area in which every rectangle has to lie. In the last case of the table a right edge of
    // 101 goes one pixel past it.
    const RECT bounds = {-100, -100, 100, 100};
    struct {
        const char* what;
        std::vector<RECT> rects;
        int status;
    } cases[] = {
        {"touching in a band join", {{0, 0, 5, 2}, {5, 0, 9, 2}}, 1},
        {"different bottoms in a band", {{0, 0, 5, 4}, {8, 0, 9, 2}}, 1},
        {"unsorted", {{8, 0, 9, 2}, {-3, 5, 1, 6}, {0, 0, 5, 4}}, 1},
        {"a band reaching into the next", {{0, 0, 3, 6}, {5, 2, 9, 4}, {-9, 4, -2, 8}}, 1},
        {"overlapping in a band", {{0, 0, 5, 2}, {4, 0, 9, 2}}, -13},
        {"overlapping across bands", {{0, 0, 5, 4}, {2, 2, 9, 6}}, -13},
        {"empty rectangle", {{0, 0, 5, 2}, {7, 3, 7, 5}}, -13},
        {"outside the bounds", {{0, 0, 5, 2}, {90, 3, 101, 5}}, -13},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + c.rects.size() * sizeof(RECT));
        RGNDATA* d = reinterpret_cast<RGNDATA*>(data.data());
        // The size field for the rectangles is left at 0 and the valid cases still succeed, so the
        // count and the size argument decide.
        d->rdh = RGNDATAHEADER{32, RDH_RECTANGLES, (DWORD)c.rects.size(), 0, RECT{0, 0, 0, 0}};
        memcpy(d->Buffer, c.rects.data(), c.rects.size() * sizeof(RECT));
        BitmapRegion* raw = reinterpret_cast<BitmapRegion*>(1);
        EXPECT_EQ(c.status, region_from_rgndata(&raw, d, (uint32_t)data.size(), &bounds)) << c.what;
        // Takes over whatever came back, so a region accepted by mistake is freed as well.
        Owned made(raw);
        if (c.status != 1) {
            EXPECT_EQ(nullptr, raw);
            continue;
        }
        // The mask has the place and size of the bounds. Filling it does not depend on the order
        // of the rectangles, which makes it a fair reference for unsorted input.
        Mask m(bounds.left, bounds.top, 200, 200);
        for (const RECT& r : c.rects) m.fill(r);
        Owned expected(FromMask(m));
        EXPECT_REGION_VALID(made);
        EXPECT_TRUE(Same(made, expected)) << c.what;
    }

    // Random tilings: cells of a grid with random edges, a random half of them, shuffled.
    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        // Each step is 1 to 12 wide and the last one starts at 79 at most, so no edge passes 91
        // and every cell stays inside the bounds.
        std::vector<int32_t> xs = {-90}, ys = {-90};
        while (xs.back() < 80) xs.push_back(xs.back() + 1 + (int32_t)(random() % 12));
        while (ys.back() < 80) ys.push_back(ys.back() + 1 + (int32_t)(random() % 12));
        std::vector<RECT> cells;
        for (size_t i = 0; i + 1 < xs.size(); ++i)
            for (size_t j = 0; j + 1 < ys.size(); ++j)
                if (random() % 2) cells.push_back(RECT{xs[i], ys[j], xs[i + 1], ys[j + 1]});
        // Cells of one grid may touch but cannot overlap, so any order of them has to be accepted.
        std::shuffle(cells.begin(), cells.end(), random);
        std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + cells.size() * sizeof(RECT));
        RGNDATA* d = reinterpret_cast<RGNDATA*>(data.data());
        d->rdh = RGNDATAHEADER{32, RDH_RECTANGLES, (DWORD)cells.size(), 0, RECT{0, 0, 0, 0}};
        memcpy(d->Buffer, cells.data(), cells.size() * sizeof(RECT));
        Owned made;
        ASSERT_EQ(1, region_from_rgndata(made.out(), d, (uint32_t)data.size(), &bounds));
        Mask m(bounds.left, bounds.top, 200, 200);
        for (const RECT& r : cells) m.fill(r);
        Owned expected(FromMask(m));
        EXPECT_TRUE(Same(made, expected)) << "round " << round;
    }
}

TEST(RegionGdi, RegionDataSizesAndErrors) {
    TestBitmap bitmap(50, 40);
    // No region and a null handle both give 0, while an empty region still gives the 32 bytes of a
    // header.
    EXPECT_EQ(0, V_GetBitmapRegionData(&bitmap.h, nullptr, 0, nullptr));  // no region
    EXPECT_EQ(0, V_GetBitmapRegionData(nullptr, nullptr, 0, nullptr));
    bitmap.h.pRegion = FromRows(0, {});
    EXPECT_EQ(32, V_GetBitmapRegionData(&bitmap.h, nullptr, 0, nullptr));  // an empty region: no rectangles
    // The pointer is overwritten on the next line, so the old record has to go first.
    free_region_record(bitmap.h.pRegion);
    bitmap.h.pRegion = FromRows(5, {{1, 4, 9, 12}, {1, 4}});
    const int size = V_GetBitmapRegionData(&bitmap.h, nullptr, 0, nullptr);
    // The two rows differ and cannot be joined: two rectangles for row 5 and one for row 6.
    EXPECT_EQ(32 + 3 * 16, size);
    std::vector<uint8_t> data(size);
    // One byte short gives -1 and not the size that would have been needed.
    EXPECT_EQ(-1, V_GetBitmapRegionData(&bitmap.h, nullptr, size - 1, reinterpret_cast<RGNDATA*>(data.data())));
    EXPECT_EQ(size, V_GetBitmapRegionData(&bitmap.h, nullptr, size, reinterpret_cast<RGNDATA*>(data.data())));
    EXPECT_EQ(-13, V_GetBitmapRegionData(&bitmap.h, nullptr, -1, nullptr));
    const RegionTransform bad = {1, 1, 0, 1, 1, 0, 0};
    EXPECT_EQ(0, V_GetBitmapRegionData(&bitmap.h, &bad, 0, nullptr));
    bitmap.h.StructSize = 100;
    EXPECT_EQ(-789, V_GetBitmapRegionData(&bitmap.h, nullptr, 0, nullptr));
    // The output pointer is null as well, so the structure size has to be checked before anything
    // is written through it.
    EXPECT_EQ(-789, V_GetBitmapRegionHandle(&bitmap.h, nullptr, nullptr));
    bitmap.h.StructSize = 216;

    // A GDI region given by the caller stays the caller's.
    HRGN ellipse = CreateEllipticRgn(3, 2, 40, 30);
    ASSERT_EQ(1, V_SetBitmapRegionHandle(&bitmap.h, nullptr, ellipse, 1));
    // The ellipse ends at (40, 30), inside the 50 x 40 bitmap, so the attached region must equal
    // it uncut.
    Owned expected(FromGdi(ellipse));
    EXPECT_TRUE(Same(bitmap.h.pRegion, expected));
    RECT box;
    // GetRgnBox returns ERROR for a deleted handle, so this shows that the ellipse still exists
    // after the call.
    EXPECT_NE(ERROR, GetRgnBox(ellipse, &box));
    // Made with the plain GDI call, so it is deleted with the plain one and the counters stay in
    // step.
    DeleteObject(ellipse);
    EXPECT_EQ(1, V_SetBitmapRegionHandle(&bitmap.h, nullptr, nullptr, 1));
    EXPECT_EQ(nullptr, bitmap.h.pRegion);
    EXPECT_EQ(-13, V_SetBitmapRegionHandle(nullptr, nullptr, nullptr, 1));
}

TEST(RegionGdi, RegionsScaledIntoRectangles) {
    TestBitmap bitmap(100, 50);
    bitmap.h.pRegion = FromMask(RandomRects(8, RECT{0, 0, 100, 50}, 7));
    // 200 x 100 pixels, twice the bitmap in both directions, which gives the factor 2 and the
    // offset (10, 20) used for the expected region.
    const RECT destination = {10, 20, 210, 120};
    HRGN rgn;
    int32_t owned;
    ASSERT_EQ(1, hrgn_for_rect(&bitmap.h, &destination, &rgn, &owned));
    // The result is the bitmap's cached region, so it is not deleted here.
    EXPECT_EQ(0, owned);
    Owned expected(Copy(bitmap.h.pRegion));
    scale_region(expected, 2, 1, 2, 1);
    offset_region(expected, 10, 20);
    Owned made(FromGdi(rgn));
    EXPECT_TRUE(Same(made, expected));

    // Source and target are both 40 x 30, so nothing is scaled: the part is cut out and moved by
    // (-20, -10) to the origin.
    const RECT source = {20, 10, 60, 40}, same = {0, 0, 40, 30};
    ASSERT_EQ(1, hrgn_for_rect_from_source(&bitmap.h, &source, &same, &rgn, &owned));
    // A part of the region cannot stand for the whole in the cache, so this handle belongs to the
    // caller and is deleted below.
    EXPECT_EQ(1, owned);
    expected.reset(Copy(bitmap.h.pRegion));
    clip_region_to_rect(expected, &source);
    offset_region(expected, -20, -10);
    made.reset(FromGdi(rgn));
    EXPECT_TRUE(Same(made, expected));
    counted_DeleteObject(rgn);
    EXPECT_EQ(-13, hrgn_for_rect(nullptr, &destination, &rgn, &owned));
    EXPECT_EQ(-13, hrgn_for_rect_from_source(&bitmap.h, &source, nullptr, &rgn, &owned));
}

TEST(RegionGdi, FailedCreationsLeaveNothingBehind) {
    TestBitmap bitmap(60, 40);
    bitmap.h.pRegion = FromMask(RandomRects(2, RECT{0, 0, 60, 40}, 5));
    Owned before(Copy(bitmap.h.pRegion));
    HRGN rgn;
    int32_t owned;
    {
        Refusals refuse(UINT32_MAX, GDI_EXT_CREATE_REGION);
        EXPECT_EQ(-1, get_region_hrgn(&bitmap.h, nullptr, &rgn, &owned));
        EXPECT_EQ(nullptr, bitmap.h.pRegion->hRgn);
        // The two rectangles overlap, so the block has to go through GDI; a banded one would be
        // built without it and would not meet the refusal.
        std::vector<uint8_t> data = Block({{0, 0, 4, 2}, {2, 1, 5, 3}});
        EXPECT_EQ(-1, V_SetBitmapRegionData(&bitmap.h, nullptr, (int32_t)data.size(),
                                            reinterpret_cast<RGNDATA*>(data.data()), 1));
        // The replacement failed before it reached the bitmap, so the old region has to be there
        // unchanged.
        EXPECT_TRUE(Same(bitmap.h.pRegion, before));
    }
    {
        // The cache is made, but the caller's copy of it cannot be.
        ASSERT_EQ(1, get_region_hrgn(&bitmap.h, nullptr, &rgn, &owned));
        // Installed only after the cache has been made, so the refusal hits the second step alone.
        Refusals refuse(UINT32_MAX, GDI_CREATE_RECT_RGN);
        rgn = reinterpret_cast<HRGN>(1);
        EXPECT_EQ(-1, V_GetBitmapRegionHandle(&bitmap.h, nullptr, &rgn));
        EXPECT_EQ(nullptr, rgn);
        TestBitmap plain(10, 10);
        // A bitmap without a region needs this kind of creation too, and reports the refusal in
        // the same way.
        EXPECT_EQ(-1, get_region_hrgn(&plain.h, nullptr, &rgn, &owned));
    }
}

TEST(RegionGdi, TallRegionsAreCutToTheBitmapBeforeBuilding) {
    // Region data and GDI regions thousands of rows taller than a 300 x 200 bitmap
    // come out as the region built whole and then set (the reference).
    const std::vector<uint8_t> blocks[] = {
        Block({{0, -20000, 4, 20000}}),                                            // banded
        Block({{-9000, -15000, 5, 30}, {3, 10, 12000, 25000}, {150, -3, 160, 500}}),  // overlapping: through GDI
    };
    struct {
        const char* what;
        RegionTransform t;
        bool hasTransform;
    } transforms[] = {
        {"none", {}, false},
        {"offset", {1, 1, 1, 1, 1, -30, 15000}, true},
        {"enlarge x, reduce y", {1, 3, 2, 1, 4, 2, 0}, true},
        {"flip", {4, 1, 1, 1, 1, 0, 0}, true},
        {"quarter turn", {6, 1, 1, 1, 1, 0, 0}, true},
        {"half turn, reduced", {3, 1, 2, 2, 3, 5, -7}, true},
        {"a ratio the whole bounds halve", {1, 200000, 199999, 200000, 199999, 0, 0}, true},
    };
    // Covers only rows 40 to 42, so modes that combine with the current region give other results
    // than mode 1.
    Owned current(FromRows(40, {{10, 90}, {20, 200}, {0, 299}}));
    for (const auto& block : blocks) {
        // The setter and GDI are called with a pointer to non-const data here, although the blocks
        // are constant.
        RGNDATA* data = reinterpret_cast<RGNDATA*>(const_cast<uint8_t*>(block.data()));
        HRGN rgn = ExtCreateRegion(nullptr, (DWORD)block.size(), data);
        ASSERT_NE(nullptr, rgn);
        for (const auto& c : transforms)
            for (int32_t mode : {1, 0, 3, 5})
                for (bool noClip : {false, true}) {
                    const RegionTransform* t = c.hasTransform ? &c.t : nullptr;
                    TestBitmap reference(300, 200), fromData(300, 200), fromHandle(300, 200);
                    for (TestBitmap* b : {&reference, &fromData, &fromHandle}) {
                        b->h.pRegion = Copy(current);
                        if (noClip) b->h.Flags |= BITMAP_NO_CLIP;
                    }
                    BitmapRegion* whole = nullptr;
                    // Built anew for each combination, because set_bitmap_region takes the record
                    // it is given.
                    ASSERT_EQ(1, region_from_hrgn(rgn, &whole));
                    // The status of the whole build is the yardstick, not a fixed 1, so both short
                    // cuts must also agree with it on failures.
                    const int want = set_bitmap_region(&reference.h, t, whole, mode);
                    EXPECT_EQ(want, V_SetBitmapRegionData(&fromData.h, t, (int32_t)block.size(), data, mode))
                        << c.what << " mode " << mode;
                    EXPECT_EQ(want, V_SetBitmapRegionHandle(&fromHandle.h, t, rgn, mode)) << c.what;
                    EXPECT_TRUE(Same(reference.h.pRegion, fromData.h.pRegion))
                        << c.what << " mode " << mode << " noClip " << noClip << ": " << Json(fromData.h.pRegion)
                        << " vs " << Json(reference.h.pRegion);
                    EXPECT_TRUE(Same(reference.h.pRegion, fromHandle.h.pRegion)) << c.what << " mode " << mode;
                }
        DeleteObject(rgn);
    }

    // 33.5 M rows: built whole, their row table alone (268 MB) would pass a 16 MB
    // limit. Each gives what its part on the bitmap gives.
    const LONG half = 1 << 24;
    // Reducing by 2 needs source rows 0 to 399 for the 200 rows of the bitmap, and the flip with
    // its offset of 100 stays within 300 rows of the top. The rows -300 to 499 of the short blocks
    // cover both.
    const RegionTransform reduce = {1, 1, 2, 1, 2, 0, 0}, flip = {4, 1, 1, 1, 1, 0, 100};
    struct {
        std::vector<uint8_t> tall, part;
        const RegionTransform* t;
    } huge[] = {
        {Block({{0, -half, 4, half}}), Block({{0, -300, 4, 500}}), nullptr},
        {Block({{0, -half, 4, half}}), Block({{0, -300, 4, 500}}), &reduce},
        {Block({{0, -half, 4, half}, {2, 5, 9, half}}), Block({{0, -300, 4, 500}, {2, 5, 9, 500}}), &flip},
    };
    // Holds until the end of the test, so building even one of the tall regions whole would fail
    // under it.
    MemoryLimit limit(16 << 20);
    for (auto& c : huge) {
        TestBitmap tall(300, 200), part(300, 200), handle(300, 200);
        RGNDATA* data = reinterpret_cast<RGNDATA*>(c.tall.data());
        ASSERT_EQ(1, V_SetBitmapRegionData(&tall.h, c.t, (int32_t)c.tall.size(), data, 1));
        ASSERT_EQ(1, V_SetBitmapRegionData(&part.h, c.t, (int32_t)c.part.size(),
                                           reinterpret_cast<RGNDATA*>(c.part.data()), 1));
        HRGN rgn = ExtCreateRegion(nullptr, (DWORD)c.tall.size(), data);
        ASSERT_EQ(1, V_SetBitmapRegionHandle(&handle.h, c.t, rgn, 1));
        DeleteObject(rgn);
        EXPECT_REGION_VALID(tall.h.pRegion);
        // Guards against a comparison of empty regions, which would be equal without showing
        // anything.
        EXPECT_FALSE(IsRectEmpty(&part.h.pRegion->Bounds));
        EXPECT_TRUE(Same(tall.h.pRegion, part.h.pRegion)) << Json(tall.h.pRegion) << " vs " << Json(part.h.pRegion);
        EXPECT_TRUE(Same(handle.h.pRegion, part.h.pRegion));
    }
}

TEST(RegionGdi, MillionsOfRowsBuildWhole) {
    // 4,000,000 rows of one run, built whole from region data: the buffer doubles
    // many times over as it fills.
    const LONG rows = 2000000;
    // Two rectangles that meet at row 2,000,000, one 4 and one 8 pixels wide, so there is exactly
    // one place where the runs change.
    const std::vector<uint8_t> block = Block({{0, 0, 4, rows}, {0, rows, 8, 2 * rows}});
    const RECT bounds = {0, 0, 8, 2 * rows};
    Owned r;
    ASSERT_EQ(1, region_from_rgndata(r.out(), reinterpret_cast<const RGNDATA*>(block.data()),
                                     (uint32_t)block.size(), &bounds));
    EXPECT_REGION_VALID(r);
    EXPECT_TRUE(EqualRect(&bounds, &r->Bounds));
    // The last row of the upper rectangle and the first of the lower one, where a mistake by one
    // row would show.
    EXPECT_EQ((std::vector<int32_t>{0, 4}), Row(r, rows - 1));
    EXPECT_EQ((std::vector<int32_t>{0, 8}), Row(r, rows));
    // Each row stores its own two boundaries of 4 bytes, even when it equals its neighbour:
    // 4,000,000 x 8 = 32,000,000 bytes.
    EXPECT_EQ(2u * rows * 8, r->BoundaryDataSize);
}
