// Region turns: regions turned with their bitmaps by quarter and half turns
// against np.rot90 of their masks (in stored and seen perspectives), by other
// angles against the turned bitmap's own pixels, regions given in another
// perspective and their copies against a numpy model of the eight codes;
// regions reaching past an unclipped bitmap and the corners a turn uncovers.
#include <gtest/gtest.h>
#include <windows.h>
#include "pixelkit.h"
#include "regiontestkit.h"
#include "src/kernel/c/dis/common/regionturn.h"
#include "src/kernel/c/dis/common/rgncolor.h"
#include "src/kernel/c/krn/common/rotate.h"
#include "src/kernel/c/krn/common/viewperspective.h"

using pixelkit::Bitmap;
using pixelkit::Params;
using regiontest::Owned;

namespace {

const char kScript[] = "tests/src/kernel/c/dis/common/regionturn_ref.py";

// A frame without data: a handle that gives a region its size and perspective.
BitmapHandle Frame(int32_t width, int32_t height, int32_t perspective) {
    BitmapHandle h;
    EXPECT_EQ(1, V_InitBitmap(&h, 216, width, height, 8));
    h.ViewPerspective = perspective;
    return h;
}

// An 8-bit bitmap of index 2 inside the region's mask and 1 outside, carrying
// the region; palette entry 0 is the fill of uncovered corners.
void Painted(Bitmap* b, int32_t width, int32_t height, int32_t perspective, const regiontest::Mask& mask) {
    ASSERT_TRUE(b->Create(width, height, 8, 0));
    std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
    pal[1] = {255, 255, 255, 0};
    pal[2] = {0, 0, 255, 0};
    ASSERT_TRUE(b->SetPalette(pal));
    b->h.ViewPerspective = perspective;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) b->Row(y)[x] = mask.at(x, y) ? 2 : 1;
    b->h.pRegion = regiontest::FromMask(mask);
}

}  // namespace

TEST(RegionTurns, QuarterAndHalfTurnsEqualRot90OfTheMask) {
    REQUIRE_REFERENCE();
    pixelkit::Source wizard;
    if (!wizard.Load("wizard:")) GTEST_SKIP() << "ImageMagick is missing";
    pixelkit::Batch batch("regionturn-quarters");
    int64_t id = 0;
    for (int32_t perspective : {1, 4, 6}) {
        for (int32_t angle : {9000, 18000, 27000, -9000}) {
            for (uint32_t flags : {1u}) {
                Bitmap b;
                ASSERT_TRUE(pixelkit::Make(pixelkit::AllKinds()[7], wizard, &b));  // 8 bits
                b.h.ViewPerspective = perspective;
                ASSERT_EQ(1, region_from_color_range(&b.h, 0x203040, 0xFFE0F0, 1));
                ++id;
                batch.Add(Params({{"case", id}, {"angle", angle}, {"flags", flags}}, "turn", "before"), b.h);
                ASSERT_EQ(1, V_RotateBitmapByAngle(&b.h, angle, flags, 0)) << perspective << " " << angle;
                EXPECT_REGION_VALID(b.h.pRegion);
                batch.Add(Params({{"case", id}, {"angle", angle}, {"flags", flags}}, "turn", "after"), b.h);
            }
        }
    }
    batch.Check(kScript);
}

// Other angles: the region is exactly the turned bitmap's pixels that came from
// inside it, and the corners the turn uncovers (the fill, index 0) stay out of
// it whatever the angle's value.
TEST(RegionTurns, AnyAngleTurnsTheCoveredPixels) {
    const RECT inner = {0, 0, 97, 61};
    const regiontest::Mask shapes[] = {regiontest::RandomRects(5, inner, 7), [&] {
                                           regiontest::Mask whole(0, 0, 97, 61);
                                           whole.fill(inner);
                                           return whole;
                                       }()};
    for (const regiontest::Mask& mask : shapes) {
        for (int32_t perspective : {1, 4}) {
            for (int32_t angle : {3000, -4500, 13000, 31000}) {
                for (uint32_t flags : {0u, 1u}) {
                    Bitmap b;
                    Painted(&b, 97, 61, perspective, mask);
                    ASSERT_EQ(1, V_RotateBitmapByAngle(&b.h, angle, flags, 0x01000000)) << angle;
                    EXPECT_REGION_VALID(b.h.pRegion);
                    const std::vector<uint8_t> got = pixelkit::RegionMask(b.h);
                    size_t wrong = 0, inside = 0;
                    for (int32_t y = 0; y < b.h.Height; ++y)
                        for (int32_t x = 0; x < b.h.Width; ++x) {
                            const bool covered = b.Row(y)[x] == 2;
                            inside += covered;
                            wrong += covered != (got[(size_t)y * b.h.Width + x] != 0);
                        }
                    EXPECT_EQ(0u, wrong) << "angle " << angle << " flags " << flags << " perspective " << perspective
                                         << ": " << inside << " pixels came from the region";
                    EXPECT_GT(inside, 0u);
                }
            }
        }
    }
}

// The corners a turn uncovers stay outside the region whatever the angle's
// value: -4500 turns as 31500.
TEST(RegionTurns, UncoveredCornersStayOutsideTheRegion) {
    Owned turned[2];
    for (int k = 0; k < 2; ++k) {
        BitmapHandle frame = Frame(30, 20, 1);
        const RECT whole = {0, 0, 30, 20};
        ASSERT_EQ(1, rect_region(&frame.pRegion, &whole));
        ASSERT_EQ(1, rotate_bitmap_region(&frame, 30, 20, k ? 31500 : -4500));
        EXPECT_FALSE(point_in_region(frame.pRegion, 0, 0)) << "a corner of the canvas";
        EXPECT_TRUE(point_in_region(frame.pRegion, 10, 15));
        turned[k].reset(frame.pRegion);
    }
    EXPECT_TRUE(regiontest::Same(turned[0], turned[1]));
}

// A region of an unclipped bitmap may reach past it; the mask holds only what
// lies on the bitmap, so nothing is painted past the mask's rows.
TEST(RegionTurns, RegionsPastAnUnclippedBitmapAreCutToIt) {
    Bitmap b;
    ASSERT_TRUE(b.Create(40, 12, 8, 0));
    b.h.ViewPerspective = 1;
    b.h.Flags |= BITMAP_NO_CLIP;
    const RECT beyond = {35, 4, 70, 6};  // runs from 35 to 70 on rows 4 and 5
    ASSERT_EQ(1, rect_region(&b.h.pRegion, &beyond));
    ASSERT_EQ(1, V_RotateBitmapByAngle(&b.h, 9000, 1, 0));
    ASSERT_EQ(12, b.h.Width);
    // Clockwise: stored pixel (x, y) of the 40 x 12 bitmap goes to (11 - y, x).
    const RECT turned = {6, 35, 8, 40};
    Owned expected;
    ASSERT_EQ(1, rect_region(expected.out(), &turned));
    EXPECT_TRUE(regiontest::Same(b.h.pRegion, expected));
}

TEST(RegionTurns, QuadrantAnglesAndRefusals) {
    const RECT frame = {0, 0, 30, 20};
    Owned source(regiontest::FromMask(regiontest::RandomRects(9, frame, 5)));
    Owned minus, plus;
    ASSERT_EQ(1, clone_region(minus.out(), source));
    ASSERT_EQ(1, clone_region(plus.out(), source));
    ASSERT_EQ(1, rotate_region_quadrant(minus, 30, 20, 20, 30, -9000));
    ASSERT_EQ(1, rotate_region_quadrant(plus, 30, 20, 20, 30, 27000 + 36000));
    EXPECT_TRUE(regiontest::Same(minus, plus)) << "-9000 turns as 27000";
    EXPECT_EQ(-13, rotate_region_quadrant(plus, 30, 20, 20, 30, 4500));
    EXPECT_EQ(-13, rotate_region_quadrant(nullptr, 30, 20, 20, 30, 9000));
    EXPECT_TRUE(regiontest::Same(minus, plus)) << "a refused turn changes nothing";
    ASSERT_EQ(1, rotate_region_quadrant(minus, 0, 20, 20, 0, 9000));
    EXPECT_EQ(0u, minus->RowTableSize) << "an empty frame holds nothing";
    EXPECT_EQ(-13, change_region_perspective(plus, 0, 1, 30, 20));
    BitmapHandle f = Frame(30, 20, 1);
    EXPECT_EQ(1, rotate_bitmap_region(&f, 30, 20, 9000)) << "no region: nothing to turn";
    EXPECT_EQ(-2, rotate_bitmap_region(nullptr, 30, 20, 9000));
    BitmapRegion* out = source.get();
    EXPECT_EQ(1, get_bitmap_region_copy(&f, &out, nullptr));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(-2, region_to_transform_space(nullptr, nullptr, source));
    EXPECT_EQ(-13, region_from_transform_space(&f, nullptr, nullptr));
}

// Regions given through a transform of every perspective, set on bitmaps of
// several, against the numpy model; the way back into the transform's
// coordinates; copies in perspective 1.
TEST(RegionTurns, RegionsInAnotherPerspectiveApplyWhereTheModelSays) {
    REQUIRE_REFERENCE();
    pixelkit::Batch batch("regionturn-perspectives");
    const int32_t W = 50, H = 30;
    int64_t id = 0;
    for (int32_t target : {1, 4, 6, 7}) {
        for (int32_t given = 1; given <= 8; ++given) {
            int32_t angle = 0;
            ASSERT_EQ(1, view_perspective_delta(given, target, nullptr, &angle));
            const bool odd = (angle / 90) & 1;
            const int32_t w = odd ? H : W, h = odd ? W : H;
            const regiontest::Mask mask = regiontest::RandomRects(given * 10 + target, RECT{0, 0, w, h}, 6);
            for (int32_t shift : {0, 1}) {
                const int32_t dx = shift ? 3 : 0, dy = shift ? -2 : 0;
                BitmapHandle bitmap = Frame(W, H, target);
                const RegionTransform t = {given, 1, 1, 1, 1, dx, dy};
                ASSERT_EQ(1, set_bitmap_region(&bitmap, &t, regiontest::FromMask(mask), 1)) << given << target;
                EXPECT_REGION_VALID(bitmap.pRegion);
                BitmapHandle input = Frame(w, h, given);
                Owned in(regiontest::FromMask(mask));
                ++id;
                batch.Add(Params({{"case", id}, {"dx", dx}, {"dy", dy}}, "perspective", "input"), input,
                          pixelkit::RegionMask(in, w, h));
                batch.Add(Params({{"case", id}, {"dx", dx}, {"dy", dy}}, "perspective", "output"), bitmap);
                if (!shift) {
                    // Back into the transform's coordinates: the region as given.
                    Owned back;
                    ASSERT_EQ(1, clone_region(back.out(), bitmap.pRegion));
                    ASSERT_EQ(1, region_to_transform_space(&bitmap, &t, back));
                    EXPECT_TRUE(regiontest::Same(back, in)) << given << " over " << target;
                    // The copy in perspective 1.
                    Owned copy;
                    ASSERT_EQ(1, get_bitmap_region_copy(&bitmap, copy.out(), nullptr));
                    const int32_t sw = view_perspective_transposed(target) ? H : W;
                    const int32_t sh = view_perspective_transposed(target) ? W : H;
                    BitmapHandle seen = Frame(sw, sh, 1);
                    ++id;
                    batch.Add(Params({{"case", id}}, "copy", "source"), bitmap);
                    batch.Add(Params({{"case", id}}, "copy", "copy"), seen, pixelkit::RegionMask(copy, sw, sh));
                }
                free_region_record(bitmap.pRegion);
            }
        }
    }
    // A rectangle given in a perspective a quarter turn away.
    BitmapHandle bitmap = Frame(W, H, 1);
    const RegionTransform t = {6, 1, 1, 1, 1, 0, 0};
    const RECT rect = {2, 3, 20, 41};
    ASSERT_EQ(1, V_SetBitmapRegionRect(&bitmap, &t, &rect, 1));
    regiontest::Mask rectMask(0, 0, H, W);
    rectMask.fill(rect);
    BitmapHandle input = Frame(H, W, 6);
    Owned in(regiontest::FromMask(rectMask));
    ++id;
    batch.Add(Params({{"case", id}, {"dx", 0}, {"dy", 0}}, "perspective", "input"), input,
              pixelkit::RegionMask(in, H, W));
    batch.Add(Params({{"case", id}, {"dx", 0}, {"dy", 0}}, "perspective", "output"), bitmap);
    free_region_record(bitmap.pRegion);
    batch.Check(kScript);
}
