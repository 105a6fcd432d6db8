// Region algebra against numpy's boolean operations on seeded random
// rectangle sets and on threshold masks of real pictures, with the invariant
// check after every operation; hand-made edge cases.
#include <gtest/gtest.h>
#include <windows.h>
#include "regiontestkit.h"
#include "tests/support/pictures.h"

using namespace regiontest;

namespace {

// Ties an operation to the name the reference script knows it by. The function takes the output
// first, then a and b.
struct Op {
    const char* name;
    int (*run)(BitmapRegion**, const BitmapRegion*, const BitmapRegion*);
};
// RowCases picks entries by position, so the order here has to match its result columns.
const Op kOps[] = {{"and", intersect_regions}, {"or", union_regions}, {"diff", subtract_regions}, {"xor", xor_regions}};

// A failed ASSERT leaves only this helper, so the calling test goes on with its next pair.
void AddAllOps(Cases* cases, const BitmapRegion* a, const BitmapRegion* b, const RECT& frame, const std::string& label) {
    for (const Op& op : kOps) {
        Owned out;
        ASSERT_EQ(1, op.run(out.out(), a, b)) << op.name << " " << label;
        EXPECT_REGION_VALID(out) << op.name << " " << label;
        cases->Add(op.name, "", {a, b}, out, frame, label);
    }
}

}  // namespace

TEST(RegionAlgebra, RandomRectangleSetsEqualNumpy) {
    REQUIRE_REFERENCE();
    const RECT frame = {-8, -5, 120, 70};
    Cases cases;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        // The seed also sets the number of rectangles, 1 to 12 for a and 1 to 7 for b. Adding 1000
        // gives b a different seed from a's.
        Owned a(FromMask(RandomRects(seed, frame, 1 + seed % 12)));
        Owned b(FromMask(RandomRects(seed + 1000, frame, 1 + seed % 7)));
        ASSERT_TRUE(a.get() && b.get());
        AddAllOps(&cases, a, b, frame, "seed " + std::to_string(seed));
        // Swapping the inputs matters for the difference, which depends on their order.
        AddAllOps(&cases, b, a, frame, "swapped seed " + std::to_string(seed));
    }
    // The results are only gathered up to here; this call compares them with numpy's.
    cases.Check("algebra-random");
}

TEST(RegionAlgebra, PictureMasksEqualNumpy) {
    REQUIRE_REFERENCE();
    Mask rose100, rose160, logo;
    std::string file;
    ASSERT_TRUE(PictureMask("rose:", 100, &rose100, &file));
    ASSERT_TRUE(PictureMask("rose:", 160, &rose160, &file));
    ASSERT_TRUE(PictureMask("logo:", 128, &logo, &file));
    Owned a(FromMask(rose100)), b(FromMask(rose160)), c(FromMask(logo)), d(FromMask(logo));
    // Moves the second logo 17 right and 9 up; the 20-pixel margin of the wide frame below leaves
    // room for that.
    ASSERT_EQ(1, offset_region(d, 17, -9));
    Cases cases;
    AddAllOps(&cases, a, b, rose100.frame(), "rose 100 and 160");
    const RECT wide = {-20, -20, logo.w + 20, logo.h + 20};
    AddAllOps(&cases, c, d, wide, "logo and logo moved");
    AddAllOps(&cases, a, c, wide, "rose and logo");
    cases.Check("algebra-pictures");
}

TEST(RegionAlgebra, RowCases) {
    // One row each: a's runs, b's runs, and the four results.
    struct {
        // In the first case the runs touch at 2 without overlapping, so union and exclusive-or
        // must both give one run {0, 5} with no boundary left at 2.
        std::vector<int32_t> a, b, both, either, aOnly, exclusive;
    } rows[] = {
        {{0, 2}, {2, 5}, {}, {0, 5}, {0, 2}, {0, 5}},
        {{0, 2}, {3, 5}, {}, {0, 2, 3, 5}, {0, 2}, {0, 2, 3, 5}},
        {{20, 30}, {0, 5}, {}, {0, 5, 20, 30}, {20, 30}, {0, 5, 20, 30}},  // a's runs after b's are kept
        {{0, 5}, {2, 3}, {2, 3}, {0, 5}, {0, 2, 3, 5}, {0, 2, 3, 5}},
        {{0, 4, 6, 10, 12, 14}, {3, 7, 9, 13}, {3, 4, 6, 7, 9, 10, 12, 13}, {0, 14}, {0, 3, 7, 9, 13, 14},
         {0, 3, 4, 6, 7, 9, 10, 12, 13, 14}},
        {{1, 2, 3, 4, 5, 6}, {0, 10}, {1, 2, 3, 4, 5, 6}, {0, 10}, {}, {0, 1, 2, 3, 4, 5, 6, 10}},
    };
    for (const auto& r : rows) {
        Owned a(FromRows(0, {r.a})), b(FromRows(0, {r.b}));
        struct { const Op& op; const std::vector<int32_t>& want; } results[] = {
            {kOps[0], r.both}, {kOps[1], r.either}, {kOps[2], r.aOnly}, {kOps[3], r.exclusive}};
        for (const auto& res : results) {
            Owned out;
            ASSERT_EQ(1, res.op.run(out.out(), a, b));
            EXPECT_REGION_VALID(out);
            EXPECT_EQ(res.want, Row(out, 0)) << res.op.name << " of " << Json(a) << " and " << Json(b);
        }
    }
}

TEST(RegionAlgebra, RowsAndBoundsCases) {
    // a fills columns 0 to 4 of rows 0 to 2. The only run of hole is on row 2, to the right of a,
    // and apart begins below it.
    Owned a(FromRows(0, {{0, 5}, {0, 5}, {0, 5}})), hole(FromRows(1, {{}, {9, 10}})), apart(FromRows(10, {{0, 5}}));
    Owned out;
    ASSERT_EQ(1, intersect_regions(out.out(), a, apart));
    EXPECT_REGION_VALID(out);
    EXPECT_TRUE(IsRectEmpty(&out->Bounds));
    ASSERT_EQ(1, subtract_regions(out.out(), a, hole));  // b's empty row leaves a's row whole
    EXPECT_TRUE(Same(out, a));
    ASSERT_EQ(1, xor_regions(out.out(), a, a));
    EXPECT_REGION_VALID(out);
    EXPECT_TRUE(IsRectEmpty(&out->Bounds));
    ASSERT_EQ(1, union_regions(out.out(), a, apart));
    EXPECT_REGION_VALID(out);
    // The union spans rows 0 to 10, and the gap between the inputs reads as empty rows.
    EXPECT_EQ(11, out->Bounds.bottom);
    EXPECT_TRUE(Row(out, 5).empty());

    // The union of rectangles added one by one equals the set drawn at once.
    Mask all(0, 0, 100, 45);
    Owned sum(FromMask(all));
    uint32_t state = 7;
    for (int i = 0; i < 25; ++i) {
        // A fixed start value and unsigned wraparound give the same 25 rectangles on each run.
        state = state * 1664525u + 1013904223u;
        // Left is at most 63 and the width 4 to 23, top at most 29 and the height 3 to 11. So
        // right stays within 86 and bottom within 40, inside the 100 x 45 mask, and the mask cuts
        // nothing off.
        const RECT r = {(LONG)(state >> 26), (LONG)((state >> 12) % 30), (LONG)(4 + (state >> 26) + (state >> 8) % 20),
                        (LONG)(3 + (state >> 12) % 30 + (state >> 4) % 9)};
        all.fill(r);
        Owned one, next;
        ASSERT_EQ(1, rect_region(one.out(), &r));
        ASSERT_EQ(1, union_regions(next.out(), sum, one));
        // The new union becomes the input of the next round; release keeps next from freeing it
        // too.
        sum.reset(next.release());
    }
    Owned drawn(FromMask(all));
    EXPECT_TRUE(Same(sum, drawn)) << Json(sum);
}

TEST(RegionAlgebra, CombineCodesAndBadInput) {
    Owned a(FromRows(0, {{0, 5}})), b(FromRows(0, {{3, 8}})), out;
    // The codes differ from the positions in kOps: 0 is the intersection, 1 gives a unchanged, 3
    // is a without b, 4 the union and 5 the exclusive-or. Codes 2 and 6 are refused.
    struct { int32_t op; int status; std::vector<int32_t> want; } cases[] = {
        {0, 1, {3, 5}}, {1, 1, {0, 5}}, {3, 1, {0, 3}}, {4, 1, {0, 8}}, {5, 1, {0, 3, 5, 8}}, {2, -13, {}}, {6, -13, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, combine_regions(out.out(), a, b, c.op)) << c.op;
        if (c.status == 1) {
            EXPECT_EQ(c.want, Row(out, 0)) << c.op;
            Owned again;
            EXPECT_EQ(1, combine_regions_stdcall(again.out(), a, b, c.op));
            EXPECT_TRUE(Same(out, again));
        }
    }
    EXPECT_EQ(-13, combine_regions(nullptr, a, b, 0));
    for (const Op& op : kOps) {
        EXPECT_EQ(-13, op.run(out.out(), nullptr, b)) << op.name;
        EXPECT_EQ(-13, op.run(out.out(), a, nullptr)) << op.name;
        EXPECT_EQ(-13, op.run(nullptr, a, b)) << op.name;
    }

    // A row with a count but no boundary data: -814, and no partial result.
    Owned broken(FromRows(0, {{1, 2}}));
    // The pointer is set aside and restored at the end, so that the record gets its buffer back
    // before it is freed.
    int32_t* data = broken->pBoundaryData;
    broken->pBoundaryData = nullptr;
    for (const Op& op : kOps) {
        // Starts as null, so the check below shows that a failed operation hands nothing out.
        BitmapRegion* result = nullptr;
        EXPECT_EQ(-814, op.run(&result, a, broken)) << op.name;
        EXPECT_EQ(nullptr, result);
    }
    broken->pBoundaryData = data;
}
