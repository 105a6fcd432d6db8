// Shape regions: the kernel's rounded rectangles and ellipse polygons against
// numpy models of their formulas and sample points; GDI's rounded rectangles
// and ellipses, and curves drawn as GDI paths, against the GDI call's own
// region; curve descriptions refused before GDI; arguments and failures.
#include <gtest/gtest.h>
#include <windows.h>
#include <math.h>
#include <string>
#include <vector>
#include "regiontestkit.h"
#include "src/kernel/c/dis/common/regionshape.h"
#include "tests/support/pictures.h"

using namespace regiontest;

namespace {

// Writes the corners in the order given, so an inverted rectangle reaches the model inverted.
std::string RectJson(const RECT& r) {
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "]";
}

// A bitmap that keeps whole regions (no clipping), so a shape is seen as made.
struct Canvas : TestBitmap {
    // The flag is added to those already set. Without it, shapes with negative coordinates or
    // beyond 400 x 300 would be cut before they are compared.
    Canvas() : TestBitmap(400, 300) { h.Flags |= BITMAP_NO_CLIP; }
};

// The hook in force before a test installed its own, kept so that it can be put back.
GdiRefusalHook g_previous;
// Nonzero refuses the call. Just the two shape calls are refused here; other GDI objects are still
// made.
int RefuseShapes(GdiCreation call, uint32_t) {
    return call == GDI_CREATE_ROUND_RECT_RGN || call == GDI_CREATE_ELLIPTIC_RGN;
}
// A hook is a plain function and can carry no state, so the call to refuse is passed through this
// global. It must be set before the hooked code runs.
GdiCreation g_refused;
int RefuseOne(GdiCreation call, uint32_t) { return call == g_refused; }

// The region GDI itself makes of a path of Bezier segments.
BitmapRegion* PathRegion(const POINT* points, int32_t count, int fill) {
    // The fill mode is read when the path becomes a region, so it is set on the context before
    // PathToRegion. PolyBezier needs 3k + 1 points: a start, then two controls and an end per
    // segment.
    HDC dc = CreateCompatibleDC(nullptr);
    SetPolyFillMode(dc, fill == 0 ? WINDING : ALTERNATE);
    BeginPath(dc);
    PolyBezier(dc, points, (DWORD)count);
    EndPath(dc);
    HRGN rgn = PathToRegion(dc);
    // The region is an object of its own and outlives the context; it is deleted once FromGdi has
    // read it into a record, which the caller frees.
    DeleteDC(dc);
    BitmapRegion* r = FromGdi(rgn);
    DeleteObject(rgn);
    return r;
}

// The description points into the caller's vector and copies nothing, so the vector has to outlive
// it; a temporary list would leave Points dangling. The defaults describe a closed cardinal curve
// of tension 0.5 and do not matter to Bezier cases.
CurveDescription Curve(uint32_t kind, const std::vector<POINT>& p, uint32_t fill = 0, double tension = 0.5,
                       uint32_t closing = 1) {
    return CurveDescription{36, kind, (int32_t)p.size(), const_cast<POINT*>(p.data()), fill, tension, closing, 0};
}

}  // namespace

TEST(ShapeRegion, RoundedRectanglesEqualTheFormula) {
    REQUIRE_REFERENCE();
    // The sizes cover even and odd corners, 0 and 1, negative values, and ellipses as large as the
    // rectangle: 61 x 47 exactly fills the one from (-40,-30) to (21,17). The last two rectangles
    // are inverted on both axes and on one.
    struct {
        RECT rect;
        int32_t w, h;
    } cases[] = {
        {{0, 0, 10, 10}, 4, 4},     {{5, 3, 105, 63}, 30, 20},  {{-40, -30, 21, 17}, 61, 47},
        {{0, 0, 40, 30}, 7, 9},     {{0, 0, 40, 30}, 40, 30},   {{0, 0, 40, 30}, 1, 1},
        {{0, 0, 40, 30}, 0, 12},    {{0, 0, 40, 30}, 12, 0},    {{0, 0, 40, 30}, 12, 1},
        {{0, 0, 40, 30}, -20, 12},  {{0, 0, 40, 30}, -20, -12}, {{40, 30, 0, 0}, 20, 12},
        {{40, 0, 0, 30}, 6, 6},
    };
    Cases check;
    for (const auto& c : cases) {
        Owned r;
        ASSERT_EQ(1, round_rect_region(r.out(), &c.rect, c.w, c.h)) << c.w << "x" << c.h;
        EXPECT_REGION_VALID(r);
        // The frame must have its corners in order even where the rectangle has not: (40,30,0,0)
        // becomes (0,0,40,30).
        const RECT frame = {std::min(c.rect.left, c.rect.right), std::min(c.rect.top, c.rect.bottom),
                            std::max(c.rect.left, c.rect.right), std::max(c.rect.top, c.rect.bottom)};
        check.Add("roundrect",
                  "{\"rect\":" + RectJson(c.rect) + ",\"w\":" + std::to_string(c.w) + ",\"h\":" + std::to_string(c.h) + "}",
                  {}, r, frame, std::to_string(c.w) + "x" + std::to_string(c.h));
    }
    check.Check("round-rects");

    // rx = ry = 2: the first row is inset by 2, row top + 2 is whole.
    const RECT ten = {0, 0, 10, 10};
    Owned r;
    // The sizes are full widths and heights of the corner ellipse, so 4 gives a radius of 2 and
    // row 0 runs from 2 to 8.
    ASSERT_EQ(1, round_rect_region(r.out(), &ten, 4, 4));
    EXPECT_EQ((std::vector<int32_t>{2, 8}), Row(r, 0));
    EXPECT_EQ((std::vector<int32_t>{0, 10}), Row(r, 2));
    // Sizes 0 and 1, and negative sizes, as GDI takes them.
    Owned plain, flat, negative, positive;
    // A size of 0 on either axis leaves no corner to round, so the result must match the plain
    // rectangle; the signs of the sizes make no difference.
    ASSERT_EQ(1, rect_region(plain.out(), &ten));
    ASSERT_EQ(1, round_rect_region(flat.out(), &ten, 6, 0));
    EXPECT_TRUE(Same(flat, plain));
    ASSERT_EQ(1, round_rect_region(negative.out(), &ten, -6, -4));
    ASSERT_EQ(1, round_rect_region(positive.out(), &ten, 6, 4));
    EXPECT_TRUE(Same(negative, positive));
    // A corner ellipse larger than the rectangle, and null arguments.
    EXPECT_EQ(-13, round_rect_region(r.out(), &ten, 12, 4));
    EXPECT_EQ(nullptr, r.get());
    EXPECT_EQ(-13, round_rect_region(nullptr, &ten, 4, 4));
    EXPECT_EQ(-13, round_rect_region(r.out(), nullptr, 4, 4));
}

TEST(ShapeRegion, EllipsePolygonsEqualTheSampleModel) {
    REQUIRE_REFERENCE();
    // Down to 3 x 3 and 1 x 1 pixels, inverted on both axes and on one, and one ellipse at x =
    // 200000, which an ordinary 400 x 300 bitmap would clip away entirely.
    const RECT rects[] = {{0, 0, 100, 60}, {-30, -20, 41, 33}, {7, 9, 10, 12}, {0, 0, 1, 1},
                          {100, 60, 0, 0}, {0, 250, 399, 0},   {200000, 5, 200090, 45}};
    Cases check;
    for (const RECT& rect : rects) {
        Canvas canvas;
        // Mode 1 without ELLIPSE_MODE_GDI takes the kernel's own polygon, the one the model
        // describes.
        ASSERT_EQ(1, V_SetBitmapRegionEllipse(&canvas.h, nullptr, &rect, 1));
        ASSERT_NE(nullptr, canvas.h.pRegion);
        EXPECT_TRUE(Valid(canvas.h.pRegion, false));
        check.Add("ellipse", "{\"rect\":" + RectJson(rect) + "}", {}, canvas.h.pRegion, RECT{0, 0, 0, 0},
                  RectJson(rect));
    }
    check.Check("ellipses");

    // An inverted rectangle gives the same ellipse, not one below it.
    Canvas a, b;
    const RECT up = {10, 20, 110, 80}, down = {110, 80, 10, 20};
    ASSERT_EQ(1, V_SetBitmapRegionEllipse(&a.h, nullptr, &up, 1));
    ASSERT_EQ(1, V_SetBitmapRegionEllipse(&b.h, nullptr, &down, 1));
    EXPECT_TRUE(Same(a.h.pRegion, b.h.pRegion));
    EXPECT_EQ(20, b.h.pRegion->Bounds.top);
    // 100 wide: the arcs' control offset is 28, and they start at the left middle.
    POINT points[48];
    const RECT wide = {0, 0, 100, 60};
    // The 48 points are four arcs of 12, so index 12 is where the second begins.
    ellipse_polygon_points(&wide, points);
    EXPECT_EQ(0, points[0].x);
    EXPECT_EQ(30, points[0].y);
    EXPECT_EQ(50, points[12].x);  // the second arc starts at the top middle
    EXPECT_EQ(0, points[12].y);
}

TEST(ShapeRegion, GdiShapesEqualTheGdiRegion) {
    struct {
        RECT rect;
        int32_t w, h;
    } cases[] = {{{0, 0, 100, 60}, 30, 20}, {{-30, -20, 41, 33}, 12, 40}, {{50, 40, 0, 0}, 0, 0}, {{0, 0, 90, 80}, -16, 9}};
    // No model is needed: GDI is called directly with the same arguments, negative sizes and
    // inverted corners included, and both records must be the same.
    for (const auto& c : cases) {
        const RECT& r = c.rect;
        Canvas rounded, ellipse;
        ASSERT_EQ(1, V_SetBitmapRegionRoundRect(&rounded.h, nullptr, &r, c.w, c.h, 1));
        HRGN own = CreateRoundRectRgn(r.left, r.top, r.right, r.bottom, c.w, c.h);
        Owned expected(FromGdi(own));
        DeleteObject(own);
        EXPECT_TRUE(Same(rounded.h.pRegion, expected)) << c.w << "x" << c.h;

        // The GDI flag is combined with the ordinary combine mode, here 1, in one argument.
        ASSERT_EQ(1, V_SetBitmapRegionEllipse(&ellipse.h, nullptr, &r, ELLIPSE_MODE_GDI | 1));
        own = CreateEllipticRgn(r.left, r.top, r.right, r.bottom);
        expected.reset(FromGdi(own));
        DeleteObject(own);
        EXPECT_TRUE(Same(ellipse.h.pRegion, expected)) << r.left << "," << r.top;
    }
    // Through a transform: the shape is given in the transform's coordinates.
    TestBitmap bitmap(100, 80);
    const RECT r = {0, 0, 60, 40};
    // The last two numbers move the shape by 10 and 5, so (0,0,60,40) lands on (10,5,70,45). That
    // lies inside the 100 x 80 bitmap, so clipping cannot alter the comparison.
    const RegionTransform moved = {1, 1, 1, 1, 1, 10, 5};
    ASSERT_EQ(1, V_SetBitmapRegionEllipse(&bitmap.h, &moved, &r, ELLIPSE_MODE_GDI | 1));
    HRGN own = CreateEllipticRgn(10, 5, 70, 45);
    Owned expected(FromGdi(own));
    DeleteObject(own);
    EXPECT_TRUE(Same(bitmap.h.pRegion, expected));
}

TEST(ShapeRegion, ArgumentsAndRefusedGdi) {
    TestBitmap bitmap(50, 40);
    const RECT r = {0, 0, 30, 20};
    EXPECT_EQ(-13, V_SetBitmapRegionRoundRect(&bitmap.h, nullptr, nullptr, 4, 4, 1));
    // A null bitmap gives -13 from the two GDI-backed setters but -2 from the kernel's ellipse;
    // callers can see either, so both codes are pinned.
    EXPECT_EQ(-13, V_SetBitmapRegionRoundRect(nullptr, nullptr, &r, 4, 4, 1));
    EXPECT_EQ(-13, V_SetBitmapRegionEllipse(&bitmap.h, nullptr, nullptr, 1));
    EXPECT_EQ(-13, V_SetBitmapRegionEllipse(nullptr, nullptr, &r, ELLIPSE_MODE_GDI | 1));
    EXPECT_EQ(-2, V_SetBitmapRegionEllipse(nullptr, nullptr, &r, 1));
    EXPECT_EQ(-13, V_SetBitmapRegionEllipse(&bitmap.h, nullptr, &r, 7));  // no combine mode 7
    bitmap.h.StructSize = 100;
    EXPECT_EQ(-789, V_SetBitmapRegionRoundRect(&bitmap.h, nullptr, &r, 4, 4, 1));
    EXPECT_EQ(-789, V_SetBitmapRegionEllipse(&bitmap.h, nullptr, &r, ELLIPSE_MODE_GDI | 1));
    EXPECT_EQ(-789, V_SetBitmapRegionEllipse(&bitmap.h, nullptr, &r, 1));
    // Put back to a valid size, or the calls below would stop at the size check and never reach
    // GDI.
    bitmap.h.StructSize = 216;

    // The bitmap needs a region first, so that the refused calls have something they could spoil;
    // the copy taken here is what it must still equal afterwards.
    ASSERT_EQ(1, V_SetBitmapRegionEllipse(&bitmap.h, nullptr, &r, 1));
    Owned before;
    ASSERT_EQ(1, clone_region(before.out(), bitmap.h.pRegion));
    g_previous = set_gdi_refusal_hook(RefuseShapes);
    // The checks under the hook are EXPECTs: an ASSERT would leave the test before the old hook is
    // restored, and later tests would have their shapes refused.
    EXPECT_EQ(-1, V_SetBitmapRegionRoundRect(&bitmap.h, nullptr, &r, 4, 4, 1));
    EXPECT_EQ(-1, V_SetBitmapRegionEllipse(&bitmap.h, nullptr, &r, ELLIPSE_MODE_GDI | 4));
    set_gdi_refusal_hook(g_previous);
    EXPECT_TRUE(Same(bitmap.h.pRegion, before));
}

TEST(ShapeRegion, CurvesEqualTheGdiPathRegion) {
    // Seven points are two Bezier segments, and the last point equals the first, so the outline is
    // closed.
    const std::vector<POINT> bezier = {{10, 80}, {40, -20}, {160, 10}, {190, 90}, {130, 170}, {-20, 190}, {10, 80}};
    const std::vector<POINT> loop = {{20, 20}, {180, 30}, {40, 160}, {170, 150}, {100, 10}};
    struct {
        uint32_t kind;
        const std::vector<POINT>* points;
        double tension;
        uint32_t closing;
    } cases[] = {{0, &bezier, 0, 0},   {1, &loop, 0.5, 1}, {1, &loop, 1.0, 0},
                 {1, &loop, 0.0, 2},   {1, &loop, 0.8, 2}, {1, &bezier, 0.3, 1}};
    for (const auto& c : cases) {
        for (uint32_t fill : {0u, 1u}) {
            const CurveDescription d = Curve(c.kind, *c.points, fill, c.tension, c.closing);
            Canvas canvas;
            ASSERT_EQ(1, V_SetBitmapRegionCurve(&canvas.h, nullptr, &d, 1)) << c.kind << " " << c.closing;
            std::vector<POINT> path = *c.points;
            int32_t n = (int32_t)path.size();
            if (c.kind == 1) {
                // Room for the Bezier form of the curve: 5 points give 3 * 6 = 18 places, and one
                // segment per point needs 3 * 5 + 1 = 16. The call leaves the number of points in
                // n, which PathRegion then uses as its count.
                path.resize(3 * (path.size() + 1));
                ASSERT_EQ(1, curve_to_points(path.data(), &n, c.points->data(), (int32_t)c.points->size(), c.tension,
                                             c.closing));
            }
            Owned expected(PathRegion(path.data(), n, (int)fill));
            // Two empty regions would also compare equal, so the expected one is first shown to
            // cover something.
            EXPECT_FALSE(IsRectEmpty(&expected->Bounds));
            EXPECT_TRUE(Same(canvas.h.pRegion, expected)) << c.kind << " " << c.closing << " fill " << fill;
        }
    }
}

TEST(ShapeRegion, CurveDescriptionsAreCheckedFirst) {
    const std::vector<POINT> four = {{0, 0}, {30, 0}, {30, 30}, {0, 30}}, five = {{0, 0}, {3, 0}, {3, 3}, {0, 3}, {1, 1}},
                             seven = {{0, 0}, {9, 1}, {9, 9}, {5, 9}, {0, 9}, {0, 5}, {0, 0}},
                             three = {{0, 0}, {20, 5}, {5, 20}}, two = {{0, 0}, {20, 5}};
    const std::vector<POINT> none;
    // Three descriptions are spoiled by hand after Curve has built them, each in one field, since
    // Curve always fills in the right size, count and pointer.
    CurveDescription wrongSize = Curve(0, four);
    wrongSize.StructSize = 35;
    CurveDescription nullPoints = Curve(0, four);
    nullPoints.Points = nullptr;
    CurveDescription negative = Curve(1, three);
    negative.Count = -1;
    CurveDescription zero = Curve(1, three);
    zero.Count = 0;
    // Bezier counts must be 3k + 1, so 4 and 7 pass while 3 and 5 do not. A cardinal curve of 3
    // points passes when closed or wrapped but not when open. NaN has its own case because it
    // compares false with both limits, so a plain range test would let it through.
    struct {
        const char* what;
        CurveDescription d;
        int status;
    } cases[] = {
        {"Bezier of 4", Curve(0, four), 1},
        {"Bezier of 7", Curve(0, seven), 1},
        {"Bezier of 5", Curve(0, five), -13},
        {"Bezier of 3", Curve(0, three), -13},
        {"cardinal of 3, closed", Curve(1, three, 0, 0.5, 1), 1},
        {"cardinal of 3, wrapped", Curve(1, three, 1, 0.5, 2), 1},
        {"cardinal of 3, open", Curve(1, three, 0, 0.5, 0), -13},
        {"cardinal of 2, closed", Curve(1, two, 0, 0.5, 1), -13},
        {"cardinal of 0", zero, -13},
        {"cardinal of -1", negative, -13},
        {"closing mode 3", Curve(1, four, 0, 0.5, 3), -13},
        {"tension NaN", Curve(1, four, 0, NAN, 1), -13},
        {"tension above 1", Curve(1, four, 0, 1.5, 1), -13},
        {"tension below 0", Curve(1, four, 0, -0.1, 1), -13},
        {"kind 2", Curve(2, four, 0, 0.5, 0), -13},
        {"fill mode 2", Curve(0, four, 2), -13},
        {"no points", nullPoints, -13},
        {"structure size 35", wrongSize, -13},
    };
    for (const auto& c : cases) {
        // A fresh bitmap per case, so a region found on it can only come from this call.
        TestBitmap bitmap(40, 40);
        EXPECT_EQ(c.status, V_SetBitmapRegionCurve(&bitmap.h, nullptr, &c.d, 1)) << c.what;
        EXPECT_EQ(c.status == 1, bitmap.h.pRegion != nullptr) << c.what;
        // The function that makes the GDI region must accept and refuse the same descriptions as
        // the setter.
        HRGN rgn = hrgn_from_curve(&c.d);
        EXPECT_EQ(c.status == 1, rgn != nullptr) << c.what;
        counted_DeleteObject(rgn);
    }
    TestBitmap bitmap(40, 40);
    EXPECT_EQ(-13, V_SetBitmapRegionCurve(&bitmap.h, nullptr, nullptr, 1));
    const CurveDescription good = Curve(0, four);
    EXPECT_EQ(-13, V_SetBitmapRegionCurve(nullptr, nullptr, &good, 1));
    // 176 is accepted as a structure size besides 216; 100 is not.
    bitmap.h.StructSize = 176;
    EXPECT_EQ(1, V_SetBitmapRegionCurve(&bitmap.h, nullptr, &good, 1));
    bitmap.h.StructSize = 100;
    EXPECT_EQ(-789, V_SetBitmapRegionCurve(&bitmap.h, nullptr, &good, 1));
    bitmap.h.StructSize = 216;

    // A context or a path region GDI will not make: -1, nothing left behind.
    for (GdiCreation refused : {GDI_CREATE_COMPATIBLE_DC, GDI_PATH_TO_REGION}) {
        g_refused = refused;
        g_previous = set_gdi_refusal_hook(RefuseOne);
        // The description is good, so the failure comes from GDI and reads -1 instead of the -13
        // for bad arguments.
        EXPECT_EQ(-1, V_SetBitmapRegionCurve(&bitmap.h, nullptr, &good, 4));
        // Restored inside the loop; otherwise the second pass would save RefuseOne as the previous
        // hook and leave it installed.
        set_gdi_refusal_hook(g_previous);
    }
}
