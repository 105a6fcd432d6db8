// Polygon regions against a numpy model of the sample points (half-open
// crossing parity and winding numbers in integer arithmetic), exact, in both
// fill rules: stars, self-intersecting and wide shapes, negative coordinates,
// shapes far from the origin, chained rectangles; Wine's CreatePolygonRgn on
// random polygons as a second check; the box, the arguments and the setter.
#include <gtest/gtest.h>
#include <windows.h>
#include <math.h>
#include <random>
#include <string>
#include <vector>
#include "regiontestkit.h"
#include "src/kernel/c/dis/common/regionpolygon.h"
#include "src/kernel/c/dis/common/regionshape.h"
#include "tests/support/pictures.h"

using namespace regiontest;

namespace {

using Points = std::vector<POINT>;

// A star polygon {n / step} on an ellipse, or (step 0) n spikes alternating
// between the outer and the inner radius.
Points Star(int n, int step, double cx, double cy, double rx, double ry, double inner = 0.45) {
    // With a step, vertex i of the path is corner i * step mod n: {5 / 2} visits corners 0, 2, 4,
    // 1, 3. Step and n must share no factor, as 37 and 100 do, or the path repeats some corners
    // and misses others.
    Points p;
    for (int i = 0; i < n; ++i) {
        const int k = step ? (i * step) % n : i;
        // The quarter turn subtracted puts corner 0 at the top, since y grows downwards. The
        // condition covers both forms: a step keeps the full radius throughout, while step 0 pulls
        // in the odd corners, so n = 100 gives 50 outer and 50 inner ones.
        const double a = 2.0 * M_PI * k / n - M_PI / 2, f = step || i % 2 == 0 ? 1.0 : inner;
        p.push_back(POINT{(LONG)lround(cx + f * rx * cos(a)), (LONG)lround(cy + f * ry * sin(a))});
    }
    return p;
}

// Takes the list by value, so the caller's points stay as they were and one shape can be tested at
// several places.
Points Shifted(Points p, LONG dx, LONG dy) {
    for (POINT& q : p) {
        q.x += dx;
        q.y += dy;
    }
    return p;
}

::testing::AssertionResult Is(const RECT& r, LONG l, LONG t, LONG right, LONG b) {
    // An assertion result rather than a bool, so a failed check prints the bounds it found.
    if (r.left == l && r.top == t && r.right == right && r.bottom == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "bounds " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
}

std::string PointsJson(const Points& p) {
    std::string s = "[";
    for (size_t i = 0; i < p.size(); ++i)
        s += (i ? ",[" : "[") + std::to_string(p[i].x) + "," + std::to_string(p[i].y) + "]";
    return s + "]";
}

// Fill 0 is the winding rule and 1 the alternate one. The status is checked with EXPECT because
// ASSERT cannot be used in a function that returns a value; the caller may therefore get null and
// has to test for it before reading the record. The record is the caller's to free.
BitmapRegion* Polygon(const Points& p, int32_t fill) {
    BitmapRegion* out = nullptr;
    EXPECT_EQ(1, region_from_polygon(&out, p.data(), 0, (int32_t)p.size(), fill));
    return out;
}

// The model gets the points, the fill rule and the tight flag as JSON; the name labels the case.
void AddPolygon(Cases* cases, const std::string& name, const Points& p, int32_t fill, const BitmapRegion* r,
                bool tight = false) {
    cases->Add("polygon",
               "{\"points\":" + PointsJson(p) + ",\"fill\":" + std::to_string(fill) +
                   ",\"tight\":" + (tight ? "true" : "false") + "}",
               {}, r, RECT{0, 0, 0, 0}, name);
}

}  // namespace

TEST(PolygonRegion, ShapesEqualTheSampleModel) {
    REQUIRE_REFERENCE();
    // Shapes whose edges overlap tell the two rules apart. The middle of the pentagram is wound
    // twice, so winding fills it and alternate leaves a hole. The two halves of the bow tie turn
    // opposite ways but do not overlap, so both rules give the same region.
    struct {
        const char* name;
        Points points;
    } shapes[] = {
        {"square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {"pentagram", Star(5, 2, 60, 50, 55, 48)},
        {"heptagram", Star(7, 3, 40, 40, 39, 37)},
        {"bow tie", {{0, 0}, {30, 20}, {30, 0}, {0, 20}}},
        {"star of 100 vertices", Star(100, 0, 200, 150, 195, 145)},
        {"star polygon 100/37", Star(100, 37, 200, 150, 195, 145)},
        {"star of 100 vertices on 4000 x 3000", Star(100, 0, 2000, 1500, 1995, 1495)},
        {"star polygon 100/37 on 4000 x 3000", Star(100, 37, 2000, 1500, 1995, 1495)},
        {"negative coordinates", Shifted(Star(5, 2, 0, 0, 40, 30), -37, -55)},
        // Crossings at x = -1 exactly, and just either side of it.
        {"crossings at -1", {{-1, -8}, {-3, 0}, {-1, 8}, {5, 8}, {1, 0}, {5, -8}}},
        // Inside from -5 to the crossing at -1, then again from 3 to 7.
        {"bars either side of -1", {{-5, 0}, {-1, 0}, {-1, 10}, {3, 10}, {3, 0}, {7, 0}, {7, 12}, {-5, 12}}},
        {"thin slivers left of 0", {{-9, 0}, {-2, 30}, {-1, 0}, {-1, 31}, {-10, 31}}},
        {"ten by ten far out", {{200000, 200000}, {200010, 200000}, {200010, 200010}, {200000, 200010}}},
        // 30,000,000 wide: the crossing and winding products pass 32 bits.
        {"wide pentagram", {{0, 400}, {30000000, 400}, {5700000, 800}, {15000000, 0}, {24300000, 800}}},
        {"spiral wound twice",
         {{0, 0}, {60, 0}, {60, 60}, {10, 60}, {10, 10}, {50, 10}, {50, 50}, {20, 50}, {20, 20}, {40, 20},
          {40, 40}, {0, 40}}},
        {"doubly wound square", {{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 1}, {21, 1}, {21, 21}, {1, 21}, {1, 0}}},
        {"flat tops and bottoms", {{0, 0}, {5, 0}, {5, 4}, {8, 4}, {8, 0}, {12, 0}, {12, 9}, {6, 6}, {0, 9}}},
        {"points in line and repeated",
         {{0, 0}, {4, 0}, {4, 0}, {9, 0}, {9, 3}, {9, 7}, {2, 7}, {2, 7}, {0, 7}, {0, 3}}},
        {"closing point given", {{3, 1}, {30, 4}, {12, 25}, {3, 1}}},
        // One row high: two runs in a row of a polygon of height 1.
        {"comb of height 1", {{0, 0}, {9, 0}, {9, 1}, {6, 1}, {5, 0}, {3, 0}, {2, 1}, {0, 1}}},
        {"one-row rectangle", {{0, 0}, {10, 0}, {10, 1}, {0, 1}}},
        // A rectangle, then a second one's four corners without returning to
        // it: not a chain of rectangles.
        {"five-point tail",
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {5, 5}, {15, 5}, {15, 15}, {5, 15}}},
    };
    // The cases are gathered over all shapes and both rules and compared in one go after the
    // loops. The region r is local to a pass and gone by then, so a case must not depend on it
    // after Add returns.
    Cases cases;
    for (const auto& s : shapes) {
        for (int32_t fill : {0, 1}) {
            Owned r(Polygon(s.points, fill));
            // ASSERT, because the checks below read the record.
            ASSERT_NE(nullptr, r.get()) << s.name;
            EXPECT_TRUE(Valid(r, false)) << s.name;
            AddPolygon(&cases, std::string(s.name) + (fill ? " alternate" : " winding"), s.points, fill, r);
        }
    }
    cases.Check("polygons");
}

TEST(PolygonRegion, ChainedRectanglesTakeTheSpanPath) {
    REQUIRE_REFERENCE();
    // Both rectangles turn the same way, so the overlap from 5 to 10 on each axis has winding
    // number 2: filled under winding, left out under alternate. The edge from (0,0) to (5,5) is
    // undone by the closing edge back, so it adds nothing to either count.
    const Points same = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {5, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 5}};
    // The second rectangle runs the other way round, so its turn cancels the first one's in the
    // overlap: 1 - 1 = 0, which leaves it out under both rules.
    const Points opposite = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {5, 5}, {5, 15}, {15, 15}, {15, 5}, {5, 5}};
    // Three layers cover x 3 to 5, y 2 to 5: a count of 3 is odd, so alternate fills it too.
    // Beside it, x 5 to 8 on the same rows has two layers and is filled under winding alone.
    const Points three = {{0, 0}, {0, 8}, {8, 8}, {8, 0}, {0, 0}, {2, 2}, {2, 5}, {12, 5}, {12, 2}, {2, 2},
                          {0, 0}, {3, 1}, {3, 9}, {5, 9}, {5, 1}, {3, 1}, {0, 0}};
    Cases cases;
    for (const Points* p : {&same, &opposite, &three}) {
        for (int32_t fill : {0, 1}) {
            Owned r(Polygon(*p, fill));
            ASSERT_NE(nullptr, r.get());
            EXPECT_TRUE(Valid(r, false));
            // Opposite turns under the winding rule leave the overlap out: the scan.
            const bool spans = fill != 0 || p != &opposite;
            // The last argument becomes the case's tight flag, set for the five combinations other
            // than opposite turns under winding.
            AddPolygon(&cases, (p == &same ? "same turn" : p == &opposite ? "opposite turn" : "three") +
                                   std::string(fill ? " alternate" : " winding"),
                       *p, fill, r, spans);
        }
    }
    cases.Check("chained-rectangles");
    // The test itself: closed lists only, ending exactly after a whole group.
    Points closed = same;
    // Ten points plus the return to the start make 11: five for the first rectangle, then five for
    // the second and one step back to (0,0). The counts 5 and 11 end on such a return; 4 and 10
    // stop short of it.
    closed.push_back(same[0]);
    EXPECT_EQ(1, polygon_is_rectangles(closed.data(), (int32_t)closed.size()));
    EXPECT_EQ(1, polygon_is_rectangles(closed.data(), 5));
    EXPECT_EQ(0, polygon_is_rectangles(closed.data(), 10));  // the five-point tail
    EXPECT_EQ(0, polygon_is_rectangles(closed.data(), 4));
    EXPECT_EQ(0, polygon_is_rectangles(nullptr, 5));
}

TEST(PolygonRegion, TheBoxComesFromThePoints) {
    const Points square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    Owned r(Polygon(square, 0));
    // Right and bottom are exclusive: rows 0 to 9 each hold one run from 0 up to, but not
    // including, 10.
    EXPECT_TRUE(Is(r->Bounds, 0, 0, 10, 10));
    for (int32_t y = 0; y < 10; ++y) EXPECT_EQ((std::vector<int32_t>{0, 10}), Row(r, y)) << y;
    Points closed = square;
    closed.push_back(square[0]);
    // Repeating the first point only adds a closing edge of no length, so the record must come out
    // identical.
    Owned again(Polygon(closed, 0));
    EXPECT_TRUE(Same(r, again));

    // Far from the origin the rows are the polygon's ten, not the ones from a
    // fixed corner of the plane.
    Owned distant(Polygon(Shifted(square, 200000, 200000), 1));
    EXPECT_TRUE(Is(distant->Bounds, 200000, 200000, 200010, 200010));
    // Ten rows at 8 bytes each. Row takes y in the plane's coordinates, so 200009 is the last row
    // above the exclusive bottom.
    EXPECT_EQ(80u, distant->RowTableSize);
    EXPECT_EQ((std::vector<int32_t>{200000, 200010}), Row(distant, 200009));
    Owned negative(Polygon(Shifted(square, -50, -70), 1));
    EXPECT_TRUE(Is(negative->Bounds, -50, -70, -40, -60));

    // A polygon covering no row gives the empty record.
    Owned line(Polygon({{3, 5}, {9, 5}, {20, 5}}, 0));
    EXPECT_REGION_VALID(line);
    EXPECT_EQ(0u, line->RowTableSize);
    // A star's box keeps its empty edge columns out of the runs.
    Owned star(Polygon(Star(5, 2, 60, 50, 55, 48), 1));
    EXPECT_TRUE(Valid(star, false));
    // The table has one 8-byte entry for each row of the box.
    EXPECT_EQ((uint32_t)(star->Bounds.bottom - star->Bounds.top) * 8, star->RowTableSize);
}

TEST(PolygonRegion, ArgumentsAndLimits) {
    const POINT p[3] = {{0, 0}, {5, 0}, {0, 5}};
    // A pointer value that is not null shows that a refused call clears the output itself;
    // starting from null would prove nothing.
    BitmapRegion* out = reinterpret_cast<BitmapRegion*>(1);
    EXPECT_EQ(-13, region_from_polygon(&out, nullptr, 0, 3, 0));
    EXPECT_EQ(nullptr, out);
    out = reinterpret_cast<BitmapRegion*>(1);
    EXPECT_EQ(-13, region_from_polygon(&out, p, 0, -1, 0));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(-13, region_from_polygon(nullptr, p, 0, 3, 0));
    // The width, 2^32 - 1, does not fit in 32 signed bits, so the points are refused although each
    // coordinate is valid on its own.
    const POINT wide[3] = {{INT32_MIN, 0}, {INT32_MAX, 0}, {0, 4}};
    EXPECT_EQ(-13, region_from_polygon(&out, wide, 0, 3, 0));
    // No points is not an error: the call succeeds with a valid record, which has to be freed by
    // hand because out is a plain pointer.
    EXPECT_EQ(1, region_from_polygon(&out, p, 0, 0, 0));
    EXPECT_REGION_VALID(out);
    free_region_record(out);
    BitmapRegion record = {};
    EXPECT_EQ(-13, fill_polygon_region(nullptr, p, 3, 0));
    EXPECT_EQ(-13, fill_polygon_region(&record, nullptr, 3, 0));

    POINT list[8];
    int32_t n = 0;
    for (POINT q : {POINT{0, 0}, POINT{4, 0}, POINT{9, 0}, POINT{9, 0}, POINT{9, 5}, POINT{9, 8}, POINT{2, 8}})
        append_polygon_point(list, &n, &q);
    // Seven points shrink to four: (9,0) takes the place of (4,0) on the same line, the repeated
    // (9,0) is dropped, and (9,8) replaces (9,5). What stays is (0,0), (9,0), (9,8), (2,8).
    ASSERT_EQ(4, n);
    EXPECT_EQ(9, list[1].x);
    EXPECT_EQ(8, list[2].y);
    EXPECT_EQ(2, list[3].x);
}

TEST(PolygonRegion, WineAgreesOnRandomPolygons) {
    // A fixed seed, so the 60 polygons are the same on each run and a reported round can be
    // repeated.
    std::mt19937 random(5);
    int differing = 0, total = 0;
    for (int round = 0; round < 60; ++round) {
        Points p;
        const int n = 3 + (int)(random() % 12);
        // From 3 to 14 points, x from -40 to 199 and y from -30 to 149. The cast comes before the
        // subtraction because the generator's values are unsigned and would wrap instead of going
        // negative.
        for (int i = 0; i < n; ++i)
            p.push_back(POINT{(LONG)(random() % 240) - 40, (LONG)(random() % 180) - 30});
        for (int32_t fill : {0, 1}) {
            Owned mine(Polygon(p, fill));
            HRGN gdi = CreatePolygonRgn(p.data(), (int)p.size(), fill == 0 ? WINDING : ALTERNATE);
            Owned theirs(FromGdi(gdi));
            DeleteObject(gdi);
            Owned diff;
            // The xor of the two regions holds the pixels found in just one of them, so an area of
            // 0 means they cover the same pixels, however their runs are stored.
            ASSERT_EQ(1, xor_regions(diff.out(), mine, theirs));
            BitmapHandle h;
            V_InitBitmap(&h, 216, 1, 1, 8);
            // The bitmap merely carries the region to the area call; the record still belongs to
            // diff.
            h.pRegion = diff;
            uint64_t area = 0;
            get_bitmap_region_area(&h, &area);
            differing += area ? 1 : 0;
            ++total;
            // EXPECT lets the loop go on after a difference, so the closing line can give the
            // count out of all 120 comparisons.
            EXPECT_EQ(0u, area) << "round " << round << " fill " << fill << ": " << PointsJson(p);
        }
    }
    printf("%d of %d random polygons differ from CreatePolygonRgn\n", differing, total);
}

TEST(PolygonRegion, TheBitmapSetter) {
    TestBitmap bitmap(50, 40);
    const Points tri = {{0, 0}, {60, 0}, {0, 60}};
    ASSERT_EQ(1, V_SetBitmapRegionPolygon(&bitmap.h, nullptr, tri.data(), 3, 0, 1));
    Owned expected(Polygon(tri, 0));
    const RECT whole = {0, 0, 50, 40};
    // The triangle reaches 60 on both axes, past the 50 x 40 bitmap. The setter clips to the
    // bitmap, so the expected region has to be clipped as well before comparing.
    clip_region_to_rect(expected, &whole);
    EXPECT_TRUE(Same(bitmap.h.pRegion, expected));
    // Null points are accepted when the count is 0, and the call then removes the bitmap's region;
    // with a count of 3 they are refused.
    EXPECT_EQ(1, V_SetBitmapRegionPolygon(&bitmap.h, nullptr, nullptr, 0, 0, 1));
    EXPECT_EQ(nullptr, bitmap.h.pRegion);
    EXPECT_EQ(-13, V_SetBitmapRegionPolygon(&bitmap.h, nullptr, nullptr, 3, 0, 1));
    EXPECT_EQ(-13, V_SetBitmapRegionPolygon(&bitmap.h, nullptr, tri.data(), -2, 0, 1));
    EXPECT_EQ(-2, V_SetBitmapRegionPolygon(nullptr, nullptr, tri.data(), 3, 0, 1));
    bitmap.h.StructSize = 100;
    EXPECT_EQ(-789, V_SetBitmapRegionPolygon(&bitmap.h, nullptr, tri.data(), 3, 0, 1));
}
