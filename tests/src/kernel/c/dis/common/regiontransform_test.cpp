// Region transforms against numpy index models (offset, flip, mirror, half
// turn, both scalings, clip, shear) on a picture mask and random rectangle sets,
// with the invariant check after every operation; rounding, overflow and the
// shear's carry in every quadrant.
#include <gtest/gtest.h>
#include <windows.h>
#include "regiontestkit.h"
#include "tests/support/pictures.h"

using namespace regiontest;

namespace {

std::string Params(std::initializer_list<std::pair<const char*, int64_t>> values) {
    std::string s = "{";
    // A size above 1 means something follows the opening brace, so the comma precedes each pair
    // but the first: dx 5 and dy -3 give {"dx":5,"dy":-3}.
    for (const auto& v : values) s += std::string(s.size() > 1 ? "," : "") + "\"" + v.first + "\":" + std::to_string(v.second);
    return s + "}";
}

// A copy of the source, changed by f, checked and recorded for the reference.
template <typename F>
void Transformed(Cases* cases, const BitmapRegion* source, const RECT& frame, const std::string& op,
                 const std::string& params, F f) {
    // The clone keeps the source intact as the reference's input. A failed ASSERT leaves this
    // function but not the calling test, which goes on with the next operation.
    Owned out;
    ASSERT_EQ(1, clone_region(out.out(), source));
    ASSERT_EQ(1, f(out.get())) << op << " " << params;
    EXPECT_REGION_VALID(out) << op << " " << params;
    cases->Add(op, params, {source}, out, frame, params);
}

}  // namespace

TEST(RegionTransforms, EqualNumpyIndexModels) {
    REQUIRE_REFERENCE();
    Mask rose;
    std::string file;
    ASSERT_TRUE(PictureMask("rose:", 120, &rose, &file));
    Owned picture(FromMask(rose));
    const RECT randomFrame = {-10, -6, 90, 50};
    Owned random(FromMask(RandomRects(3, randomFrame, 9)));
    struct { const BitmapRegion* region; RECT frame; } sources[] = {{picture, rose.frame()}, {random, randomFrame}};
    Cases cases;
    for (const auto& s : sources) {
        for (auto d : {std::pair<int, int>{5, -3}, {-70, 0}, {0, 40}}) {
            Transformed(&cases, s.region, s.frame, "offset", Params({{"dx", d.first}, {"dy", d.second}}),
                        [&](BitmapRegion* r) { return offset_region(r, d.first, d.second); });
        }
        // Flipping sends row y to height - 1 - y. The rose fits 70 x 46 exactly, while 13 is
        // smaller than the region, so a row 45 lands on 13 - 1 - 45 = -33.
        for (int h : {46, 13}) {
            Transformed(&cases, s.region, s.frame, "flip", Params({{"height", h}}),
                        [&](BitmapRegion* r) { return flip_region(r, h); });
            Transformed(&cases, s.region, s.frame, "mirror", Params({{"width", h + 24}}),
                        [&](BitmapRegion* r) { return mirror_region(r, h + 24); });
            Transformed(&cases, s.region, s.frame, "half_turn", Params({{"width", h + 24}, {"height", h}}),
                        [&](BitmapRegion* r) { return half_turn_region(r, h + 24, h); });
        }
        // Each ratio is x numerator, x denominator, y numerator, y denominator. The last has two
        // negative signs in x that cancel to 3/2.
        const int32_t ratios[][4] = {{1, 2, 1, 2}, {2, 1, 2, 1}, {3, 2, 2, 3}, {5, 7, 7, 5}, {1, 3, 4, 1}, {-3, -2, 1, 1}};
        for (const auto& q : ratios) {
            const std::string p = Params({{"xn", q[0]}, {"xd", q[1]}, {"yn", q[2]}, {"yd", q[3]}});
            Transformed(&cases, s.region, s.frame, "scale", p,
                        [&](BitmapRegion* r) { return scale_region(r, q[0], q[1], q[2], q[3]); });
            for (int up : {0, 1}) {
                const std::string pr = Params({{"xn", q[0]}, {"xd", q[1]}, {"yn", q[2]}, {"yd", q[3]}, {"up", up}});
                Transformed(&cases, s.region, s.frame, "scale_rounded", pr,
                            [&](BitmapRegion* r) { return scale_region_rounded(r, q[0], q[1], q[2], q[3], up); });
            }
        }
        // The clips cut the sides, keep the single row 10, keep the single column 60, and miss
        // both sources entirely, which must leave a valid empty record.
        const RECT clips[] = {{3, 4, 40, 30}, {-100, 10, 100, 11}, {60, 0, 61, 100}, {200, 200, 300, 300}};
        for (const RECT& c : clips) {
            const std::string p = "{\"rect\":[" + std::to_string(c.left) + "," + std::to_string(c.top) + "," +
                                  std::to_string(c.right) + "," + std::to_string(c.bottom) + "]}";
            Transformed(&cases, s.region, s.frame, "clip", p, [&](BitmapRegion* r) { return clip_region_to_rect(r, &c); });
        }
        // The shear of a bitmap's region: every quadrant, both row orders, with and
        // without clipping.
        for (int32_t angle : {0, 1500, 3000, -3000, 4500, 8000, 13500, 15000, 20000, 26000, 30000, 33000, 36000}) {
            // The angles are in hundredths of a degree and leave out 9000 and 27000, which the
            // shear refuses.
            for (int32_t pv : {1, 4}) {
                for (int noClip : {0, 1}) {
                    BitmapHandle bitmap;
                    ASSERT_EQ(1, V_InitBitmap(&bitmap, 216, 70, 46, 1));
                    bitmap.ViewPerspective = pv;
                    if (noClip) bitmap.Flags |= BITMAP_NO_CLIP;
                    ASSERT_EQ(1, clone_region(&bitmap.pRegion, s.region));
                    ASSERT_EQ(1, shear_bitmap_region(&bitmap, angle)) << angle;
                    EXPECT_REGION_VALID(bitmap.pRegion) << angle;
                    const std::string p = Params({{"angle", angle}, {"perspective", pv}, {"height", 46}, {"width", 70},
                                                  {"noclip", noClip}});
                    cases.Add("shear", p, {s.region}, bitmap.pRegion, s.frame, p);
                    free_region_ptr(&bitmap.pRegion);
                }
            }
        }
    }
    cases.Check("transforms");
}

TEST(RegionTransforms, OffsetFlipMirrorCases) {
    Owned r(FromRows(2, {{1, 3}, {4, 6}, {0, 2, 7, 9}}));
    // The handle's shape doesn't matter; it stands for a cached region, and the checks below show
    // whether an operation kept or dropped it.
    r->hRgn = counted_CreateRectRgn(0, 0, 1, 1);
    EXPECT_EQ(1, offset_region(r, 0, 0));
    EXPECT_NE(nullptr, r->hRgn) << "a zero offset keeps the cached region";
    EXPECT_EQ(1, flip_region(r, 10));
    EXPECT_EQ(nullptr, r->hRgn);
    EXPECT_REGION_VALID(r);
    // Rows 2, 3 and 4 in height 10 become 7, 6 and 5, so the bounds run from 5 to 8 and the row
    // order is reversed.
    EXPECT_EQ(5, r->Bounds.top);
    EXPECT_EQ(8, r->Bounds.bottom);
    EXPECT_EQ((std::vector<int32_t>{0, 2, 7, 9}), Row(r, 5));
    EXPECT_EQ((std::vector<int32_t>{1, 3}), Row(r, 7));
    EXPECT_EQ(1, mirror_region(r, 10));
    EXPECT_EQ((std::vector<int32_t>{7, 9}), Row(r, 7));
    // Mirroring in width 10 maps [a, b) to [10 - b, 10 - a), so the runs change order as well: [0,
    // 2) becomes [8, 10) and [7, 9) becomes [1, 3).
    EXPECT_EQ((std::vector<int32_t>{1, 3, 8, 10}), Row(r, 5));
    EXPECT_REGION_VALID(r);

    // Coordinates never leave 32 bits: refused, the region as it was.
    Owned edge(FromRows(0, {{INT32_MAX - 5, INT32_MAX - 1}}));
    // In turn the right edge would pass the limit by 4, the bottom by 1 and the right by 1. In the
    // last step dy alone would fit, but it must not be applied on its own.
    for (auto step : {std::pair<int32_t, int32_t>{5, 0}, {0, INT32_MAX}, {2, -3}}) {
        EXPECT_EQ(-13, offset_region(edge, step.first, step.second));
        EXPECT_EQ((std::vector<int32_t>{INT32_MAX - 5, INT32_MAX - 1}), Row(edge, 0));
    }
    // The left edge would be -10 - (2^31 - 2), below -2^31; the flip's top would be INT32_MIN - 1.
    EXPECT_EQ(-13, mirror_region(edge, -10));
    EXPECT_EQ(-13, flip_region(edge, INT32_MIN));
    EXPECT_EQ(1, offset_region(edge, 1, INT32_MAX - 1));  // right and bottom reach 2^31 - 1
    EXPECT_REGION_VALID(edge);
    EXPECT_EQ(-13, offset_region(nullptr, 1, 1));
    EXPECT_EQ(-13, flip_region(nullptr, 1));
    EXPECT_EQ(-13, mirror_region(nullptr, 1));

    // An empty region stays the empty record.
    Owned empty(FromRows(0, {}));
    EXPECT_EQ(1, offset_region(empty, 3, 4));
    EXPECT_EQ(1, flip_region(empty, 9));
    EXPECT_EQ(1, mirror_region(empty, 9));
    EXPECT_REGION_VALID(empty);
}

TEST(RegionTransforms, ScaleCoordinateRoundsBothSignsAlikeAndSaturates) {
    // up = 1 picks the ceiling of v * n / d and 0 the floor, whatever the sign: -5 / 2 gives -2 or
    // -3. Results outside 32 bits stop at the nearest limit, as INT32_MIN * -1 does at INT32_MAX,
    // and a zero denominator gives 0.
    struct { int32_t v, n, d, up, want; } cases[] = {
        {5, 1, 2, 1, 3}, {5, 1, 2, 0, 2}, {-5, 1, 2, 1, -2}, {-4, 1, 2, 1, -2}, {-5, 1, 2, 0, -3}, {-4, 1, 2, 0, -2},
        {4, 1, 2, 1, 2}, {0, 7, 3, 1, 0}, {7, 3, -2, 0, -11}, {7, 3, -2, 1, -10}, {-7, -3, 2, 1, 11},
        {INT32_MAX, 2, 1, 0, INT32_MAX}, {INT32_MAX, 3, 2, 1, INT32_MAX}, {INT32_MIN, 3, 1, 0, INT32_MIN},
        {INT32_MIN, -1, 1, 0, INT32_MAX}, {0x40000000, 3, 4, 1, 0x30000000}, {-0x40000001, 3, 4, 1, -0x30000000},
        {5, 1, 0, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.want, scale_coordinate(c.v, c.n, c.d, c.up)) << c.v << " x " << c.n << " / " << c.d << " up " << c.up;
}

TEST(RegionTransforms, ScaleCases) {
    Owned r(FromRows(0, {{0, 4, 6, 10}, {1, 3}, {2, 9}, {0, 1}}));
    Owned half;
    ASSERT_EQ(1, clone_region(half.out(), r));
    ASSERT_EQ(1, scale_region_ex(half, 1, 2, 1, 2));
    EXPECT_REGION_VALID(half);
    EXPECT_EQ((std::vector<int32_t>{0, 2, 3, 5}), Row(half, 0));  // source rows 0 and 2
    // Source row 2 holds {2, 9}: the start becomes 1, and the end 4.5 goes up to 5. Rows 1 and 3
    // leave no trace.
    EXPECT_EQ((std::vector<int32_t>{1, 5}), Row(half, 1));
    EXPECT_EQ(2, half->Bounds.bottom);
    EXPECT_EQ(-13, scale_region(r, 1, 0, 1, 1));
    EXPECT_EQ(-13, scale_region(nullptr, 1, 1, 1, 1));
    EXPECT_EQ(-13, scale_region_rounded(r, 1, 1, 1, 0, 0));
    // A zero ratio leaves nothing.
    ASSERT_EQ(1, scale_region(half, 0, 1, 1, 1));
    EXPECT_REGION_VALID(half);
    EXPECT_TRUE(IsRectEmpty(&half->Bounds));

    // Bounds near 2^31: numerator and denominator halve until the products fit
    // (4/2 becomes 1/1 here), so the region stays where it is.
    Owned distant(FromRows(0x40000000, {{0x40000000, 0x40000010}}));
    ASSERT_EQ(1, scale_region(distant, 4, 2, 1, 1));
    EXPECT_REGION_VALID(distant);
    EXPECT_EQ((std::vector<int32_t>{0x40000000, 0x40000010}), Row(distant, 0x40000000));
    // Without the guard the rounded scaling refuses results beyond 32 bits.
    EXPECT_EQ(-13, scale_region_rounded(distant, 4, 2, 1, 1, 1));
    EXPECT_REGION_VALID(distant);
}

TEST(RegionTransforms, ClipKeepsCachesWhenNothingChanges) {
    Owned r(FromRows(2, {{1, 5}, {3, 8}}));
    r->hRgn = counted_CreateRectRgn(0, 0, 1, 1);
    // The region's bounds are {1, 2, 8, 4}: all contains them, part cuts columns and the last row,
    // none is disjoint.
    const RECT all = {-10, -10, 10, 10}, part = {2, 0, 4, 3}, none = {20, 20, 30, 30};
    // A clip that removes nothing must keep the cached region, because the pixels it describes are
    // unchanged; the next clip changes them and must drop it.
    EXPECT_EQ(1, clip_region_to_rect_ex(r, &all));
    EXPECT_NE(nullptr, r->hRgn);
    EXPECT_EQ(1, clip_region_to_rect(r, &part));
    EXPECT_EQ(nullptr, r->hRgn);
    EXPECT_REGION_VALID(r);
    EXPECT_EQ((std::vector<int32_t>{2, 4}), Row(r, 2));
    EXPECT_EQ(3, r->Bounds.bottom);
    EXPECT_EQ(1, clip_region_to_rect(r, &none));
    EXPECT_REGION_VALID(r);
    EXPECT_TRUE(IsRectEmpty(&r->Bounds));
    EXPECT_EQ(-13, clip_region_to_rect(r, nullptr));
    EXPECT_EQ(-13, clip_region_to_rect(nullptr, &all));
}

TEST(RegionTransforms, ShearCarriesInEveryQuadrantAndRefusesQuarterTurns) {
    // 1000 rows counted from the top (perspective 4), one run each at x = 5000.
    BitmapHandle bitmap;
    // The bitmap is wide enough that the largest shift, 577 from x = 5000, stays inside, so
    // clipping can't remove the runs.
    ASSERT_EQ(1, V_InitBitmap(&bitmap, 216, 10000, 1000, 1));
    std::vector<std::vector<int32_t>> rows(1000, std::vector<int32_t>{5000, 5001});
    // Row 999 moves by 999 * tan(30 degrees) = 576.77, rounded down: 576 to the right, -577 to the
    // left. -33000 is expected to shift like 33000, and half a turn more, as in 21000 against
    // 3000, changes nothing.
    struct { int32_t angle; int32_t lastShift; } cases[] = {
        {33000, -577}, {-33000, -577}, {3000, 576}, {15000, -577}, {21000, 576}, {0, 0}, {36000, 0},
    };
    for (const auto& c : cases) {
        bitmap.pRegion = FromRows(0, rows);
        ASSERT_EQ(1, shear_bitmap_region(&bitmap, c.angle)) << c.angle;
        EXPECT_REGION_VALID(bitmap.pRegion);
        EXPECT_EQ((std::vector<int32_t>{5000 + c.lastShift, 5001 + c.lastShift}), Row(bitmap.pRegion, 999))
            << c.angle;
        EXPECT_EQ((std::vector<int32_t>{5000, 5001}), Row(bitmap.pRegion, 0)) << c.angle;
        free_region_ptr(&bitmap.pRegion);
    }
    bitmap.pRegion = FromRows(0, rows);
    // The tangent has no finite value at the quarter turns; 36001 is past a full turn, and
    // INT32_MIN can't be negated in 32 bits.
    for (int32_t angle : {9000, 27000, -9000, -27000, 36001, INT32_MIN})
        EXPECT_EQ(-13, shear_bitmap_region(&bitmap, angle)) << angle;
    EXPECT_EQ((std::vector<int32_t>{5000, 5001}), Row(bitmap.pRegion, 999));
    // Shifts that would leave 32 bits are refused (0.01 degree from a quarter turn
    // shifts each row by about 5461).
    bitmap.Flags |= BITMAP_NO_CLIP;
    // The run now starts at INT32_MAX - 1000, so one row's shift already leaves the range.
    offset_region(bitmap.pRegion, INT32_MAX - 6000, 0);
    EXPECT_EQ(-13, shear_bitmap_region(&bitmap, 8999));
    EXPECT_REGION_VALID(bitmap.pRegion);
    free_region_ptr(&bitmap.pRegion);
    EXPECT_EQ(1, shear_bitmap_region(&bitmap, 1000));
    EXPECT_EQ(-2, shear_bitmap_region(nullptr, 0));
}

TEST(RegionTransforms, BitmapFormsAndRectangleMappings) {
    BitmapHandle bitmap;
    ASSERT_EQ(1, V_InitBitmap(&bitmap, 216, 10, 6, 8));
    // Without a region the offset starts from the whole bitmap and clips.
    ASSERT_EQ(1, offset_bitmap_region(&bitmap, 3, -2));
    ASSERT_NE(nullptr, bitmap.pRegion);
    EXPECT_REGION_VALID(bitmap.pRegion);
    const RECT moved = {3, 0, 10, 4};
    EXPECT_TRUE(EqualRect(&moved, &bitmap.pRegion->Bounds));
    // In height 6 the rows [0, 4) become [2, 6); in width 10 the columns [3, 10) then become [0,
    // 7).
    ASSERT_EQ(1, flip_bitmap_region(&bitmap));
    EXPECT_EQ(2, bitmap.pRegion->Bounds.top);
    ASSERT_EQ(1, mirror_bitmap_region(&bitmap));
    EXPECT_EQ(0, bitmap.pRegion->Bounds.left);
    EXPECT_EQ(7, bitmap.pRegion->Bounds.right);
    // The new size 20 x 3 against 10 x 6 gives the ratios 2 and 1/2, which take {0, 2, 7, 6} to
    // {0, 1, 14, 3}.
    ASSERT_EQ(1, scale_bitmap_region(&bitmap, 20, 3));
    EXPECT_REGION_VALID(bitmap.pRegion);
    const RECT scaled = {0, 1, 14, 3};
    EXPECT_TRUE(EqualRect(&scaled, &bitmap.pRegion->Bounds));
    EXPECT_EQ(10, bitmap.Width) << "the handle's sizes stay";
    free_region_ptr(&bitmap.pRegion);
    // Flipping, mirroring or scaling a whole bitmap leaves it whole, so unlike the offset these
    // calls create no region.
    EXPECT_EQ(1, flip_bitmap_region(&bitmap));
    EXPECT_EQ(1, mirror_bitmap_region(&bitmap));
    EXPECT_EQ(1, scale_bitmap_region(&bitmap, 5, 5));
    EXPECT_EQ(nullptr, bitmap.pRegion);
    EXPECT_EQ(-2, offset_bitmap_region(nullptr, 1, 1));
    bitmap.StructSize = 100;
    EXPECT_EQ(-789, offset_bitmap_region(&bitmap, 1, 1));
    bitmap.StructSize = 216;

    // Through a transform: perspective (bitmap's to the transform's), scale, offset.
    RECT r = {1, 2, 5, 6};
    const RECT original = r;
    EXPECT_EQ(1, map_rect_through_transform(&bitmap, nullptr, &r));
    EXPECT_TRUE(EqualRect(&r, &original));
    const RegionTransform t = {1, 3, 2, 1, 2, 10, 20};
    EXPECT_EQ(1, map_rect_through_transform(&bitmap, &t, &r));  // 4 -> 1 flips in height 6: (1, 0, 5, 4)
    // In x, 1 and 5 times 3/2 are 1.5 and 7.5, which become 2 and 8, plus 10; in y, 0 and 4 halve
    // to 0 and 2, plus 20.
    const RECT through = {12, 20, 18, 22};
    EXPECT_TRUE(EqualRect(&r, &through)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    r = original;
    EXPECT_EQ(1, map_rect_offset_first(&bitmap, &t, &r));  // (11, 22, 15, 26) -> (17, 11, 23, 13) -> flip
    const RECT offsetFirst = {17, -7, 23, -5};
    EXPECT_TRUE(EqualRect(&r, &offsetFirst)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    const RegionTransform bad = {9, 1, 1, 1, 1, 0, 0};
    EXPECT_EQ(-13, map_rect_through_transform(&bitmap, &bad, &r));
    EXPECT_EQ(-13, map_rect_through_transform(&bitmap, &t, nullptr));
    EXPECT_EQ(-2, map_rect_offset_first(nullptr, &t, &r));
}

TEST(RegionTransforms, MatrixMappings) {
    const float m[6] = {2.0f, 0.5f, -1.0f, 3.0f, 10.25f, -0.75f};
    const POINT p = {3, 4};
    POINT q;
    // x is m[0]*3 + m[1]*4 + m[4] and y is m[2]*3 + m[3]*4 + m[5]; the alt form below subtracts
    // the cross terms m[1]*4 and m[2]*3 instead of adding them.
    transform_point(&p, &q, m);
    EXPECT_EQ(18, q.x);  // 6 + 2 + 10.25
    EXPECT_EQ(8, q.y);   // -3 + 12 - 0.75, truncated
    transform_point_alt(&p, &q, m);
    EXPECT_EQ(14, q.x);  // 6 - 2 + 10.25
    EXPECT_EQ(14, q.y);  // 12 + 3 - 0.75
    transform_point(&p, &q, nullptr);
    EXPECT_EQ(3, q.x);
    const RECT r = {0, 0, 4, 2};
    RECT out;
    transform_rect(&r, &out, m);
    // Truncation goes towards zero, so the top -0.75 becomes 0 and not -1.
    const RECT plain = {10, 0, 19, 1};  // corners (10.25, -0.75) and (19.25, 1.25)
    EXPECT_TRUE(EqualRect(&out, &plain));
    const float flip[6] = {-1.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f};
    transform_rect_alt(&r, &out, flip);
    // The mapped corners are (0, 0) and (-4, -2); they are sorted so that left and top stay the
    // smaller values.
    const RECT normalised = {-4, -2, 0, 0};
    EXPECT_TRUE(EqualRect(&out, &normalised));
    const float huge[6] = {1e20f, 0, 0, 1, 0, 0};
    transform_point(&p, &q, huge);
    // 3e20 doesn't fit in 32 bits, and a plain C++ cast of it would be undefined, so the result
    // must saturate.
    EXPECT_EQ(INT32_MAX, q.x);
    transform_point(&p, nullptr, m);  // nothing to write
}
