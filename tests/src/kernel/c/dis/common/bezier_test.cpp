// Curves to Bezier point lists: cardinal and natural/periodic interpolating
// splines against a numpy solution of their equations (within 1e-9 before the
// truncation), worked examples, and the counts, tensions and closing modes
// that are refused before anything is written.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>
#include "src/kernel/c/dis/common/bezier.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

// Collects the cases for the reference script as raw bytes in host layout, with no tags or padding
// between values; the reader has to follow the same order and widths.
struct Batch {
    std::vector<uint8_t> bytes;
    template <typename T>
    void Put(const T& v) {
        const uint8_t* p = (const uint8_t*)&v;
        bytes.insert(bytes.end(), p, p + sizeof v);
    }
};

// Alternates the outer and inner radius in steps of pi / arms. Star(5, 100, 100, 90, 35) has 10
// points, starting with (190, 100) and (128, 121).
std::vector<POINT> Star(int arms, int cx, int cy, int outer, int inner) {
    std::vector<POINT> p;
    for (int i = 0; i < 2 * arms; ++i) {
        const double a = M_PI * i / arms;
        const int r = i % 2 ? inner : outer;
        p.push_back({cx + (LONG)std::lround(r * std::cos(a)), cy + (LONG)std::lround(r * std::sin(a))});
    }
    return p;
}

int32_t Trunc(double v) {
    return (int32_t)v;
}

}  // namespace

TEST(Bezier, ConversionsMatchANumpySolutionOfTheirEquations) {
    REQUIRE_REFERENCE();
    std::mt19937 rng(3550);
    std::vector<std::vector<POINT>> sets = {Star(5, 100, 100, 90, 35),
                                            Star(12, -300, 40, 250, 120),
                                            {{-3, -7}, {-1, 2}, {4, -2}, {8, 9}},
                                            {{0, 0}, {10, 0}, {10, 10}}};
    for (int i = 0; i < 40; ++i) {
        std::vector<POINT> p(1 + rng() % 40);
        // The cast comes before the subtraction, because in the generator's unsigned type 0 - 2000
        // would wrap instead of giving -2000. Coordinates run from -2000 to 2000.
        for (POINT& q : p) q = {(LONG)(rng() % 4001) - 2000, (LONG)(rng() % 4001) - 2000};
        sets.push_back(p);
    }
    Batch batch;
    int cases = 0;
    // Runs one case through the double and the integer conversion, checks them against each other
    // and the count query, and appends it to the batch. An ASSERT here leaves just the lambda, and
    // the asserts stand before the first Put, so a failed case adds neither bytes nor a count and
    // the file stays in step with cases.
    auto record = [&](uint32_t kind, uint32_t mode, double tension, const std::vector<POINT>& p) {
        const int32_t n = (int32_t)p.size();
        // 3 * n + 1 is the largest count, reached by a closed curve: n segments of three new
        // points, plus the starting point. A point takes two doubles.
        std::vector<double> values(2 * (3 * n + 1));
        std::vector<POINT> points(3 * n + 1);
        int32_t valueCount = -1, pointCount = -1;
        int a, b;
        if (kind == CURVE_CARDINAL) {
            a = curve_to_values(values.data(), &valueCount, p.data(), n, tension, mode);
            b = curve_to_points(points.data(), &pointCount, p.data(), n, tension, mode);
        } else {
            a = spline_to_bezier_values(values.data(), &valueCount, p.data(), n, mode);
            b = spline_to_bezier_points(points.data(), &pointCount, p.data(), n, mode);
        }
        ASSERT_EQ(a, 1);
        ASSERT_EQ(b, 1);
        ASSERT_EQ(valueCount, pointCount);
        // The points are the values truncated toward zero.
        for (int32_t i = 0; i < pointCount; ++i) {
            ASSERT_EQ(points[i].x, Trunc(values[2 * i])) << i;
            ASSERT_EQ(points[i].y, Trunc(values[2 * i + 1])) << i;
        }
        CurveDescription d = {CURVE_DESCRIPTION_SIZE, kind, n, const_cast<POINT*>(p.data()), 0, tension, mode, 0};
        int32_t predicted = 0;
        ASSERT_EQ(curve_description_to_points(&d, &predicted, nullptr), 1);
        ASSERT_EQ(predicted, pointCount) << "the count query agrees";
        // A case is 24 bytes of header, then the input points, two doubles per output point and
        // the integer output points. A spline through 2 points gives 4 points and so 24 + 16 + 64
        // + 32 = 136 bytes.
        batch.Put(kind);
        batch.Put(mode);
        batch.Put(tension);
        batch.Put(n);
        batch.Put(pointCount);
        for (const POINT& q : p) batch.Put(q);
        for (int32_t i = 0; i < 2 * pointCount; ++i) batch.Put(values[i]);
        for (int32_t i = 0; i < pointCount; ++i) batch.Put(points[i]);
        ++cases;
    };
    for (const auto& p : sets) {
        const size_t n = p.size();
        for (double t : {0.0, 0.5, 1.0, -0.3, 2.75}) {
            // An open cardinal curve uses its first and last points just as neighbours, so n
            // points give n - 3 segments and four are the minimum. The closed and wrapped forms
            // have n and n - 1 segments and accept three points.
            if (n >= 4) record(CURVE_CARDINAL, CURVE_OPEN, t, p);
            if (n >= 3) record(CURVE_CARDINAL, CURVE_CLOSED, t, p);
            if (n >= 3) record(CURVE_CARDINAL, CURVE_OPEN_WRAPPED, t, p);
        }
        // A single point is valid here and gives 3 * 0 + 1 = 1 point. The wrapped mode is left out
        // for this kind because its conversion is refused.
        record(CURVE_SPLINE, CURVE_OPEN, 0, p);
        if (n >= 3) record(CURVE_SPLINE, CURVE_CLOSED, 0, p);
    }
    const std::string file = host::ScratchDir() + "/bezier.bin";
    ASSERT_TRUE(host::WriteFile(file, batch.bytes));
    EXPECT_REFERENCE("tests/src/kernel/c/dis/common/bezier_ref.py", host::Quote(file) + " " + std::to_string(cases));
}

TEST(Bezier, WorkedExamples) {
    const POINT p4[] = {{0, 0}, {10, 20}, {30, 25}, {40, 0}};
    POINT out[32];
    int32_t n = 0;
    // Tension 0: both control points of a segment sit on its end points.
    ASSERT_EQ(curve_to_points(out, &n, p4, 4, 0.0, CURVE_OPEN), 1);
    ASSERT_EQ(n, 4) << "one segment from P[1] to P[2]";
    EXPECT_TRUE(out[0].x == 10 && out[0].y == 20 && out[1].x == 10 && out[1].y == 20);
    EXPECT_TRUE(out[2].x == 30 && out[2].y == 25 && out[3].x == 30 && out[3].y == 25);
    // Closed with 3 points: 3 segments, 10 points, from P[1] back to P[1].
    ASSERT_EQ(curve_to_points(out, &n, p4, 3, 0.5, CURVE_CLOSED), 1);
    ASSERT_EQ(n, 10);
    EXPECT_TRUE(out[0].x == 10 && out[0].y == 20 && out[9].x == 10 && out[9].y == 20);
    // Interpolating spline through 2 points: a straight segment in thirds, truncated toward zero.
    const POINT p2[] = {{0, 0}, {-8, 10}};
    // The control points lie at (-2.67, 3.33) and (-5.33, 6.67), one and two thirds of the way.
    ASSERT_EQ(spline_to_bezier_points(out, &n, p2, 2, CURVE_OPEN), 1);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(out[1].x, -2) << "-2.67 truncates toward zero";
    EXPECT_EQ(out[1].y, 3);
    EXPECT_EQ(out[2].x, -5);
    EXPECT_EQ(out[2].y, 6);
    EXPECT_TRUE(out[3].x == -8 && out[3].y == 10);

    // The count query by kind and closing mode; kind 2 refuses closing mode 2 when converting.
    POINT p7[7] = {};
    CurveDescription d = {CURVE_DESCRIPTION_SIZE, CURVE_CARDINAL, 7, p7, 0, 0.5, 0, 0};
    // Rows are kinds 1 and 2, columns closing modes 0 to 2, and an entry is 3 * segments + 1:
    // seven points give 4, 7 and 6 segments for cardinal curves and 6, 7 and 6 for splines.
    const int32_t counts[2][3] = {{13, 22, 19}, {19, 22, 19}};
    for (uint32_t kind : {1u, 2u})
        for (uint32_t mode : {0u, 1u, 2u}) {
            d.Kind = kind;
            d.ClosingMode = mode;
            ASSERT_EQ(curve_description_to_points(&d, &n, nullptr), 1);
            EXPECT_EQ(n, counts[kind - 1][mode]) << kind << "/" << mode;
        }
    POINT big[32];
    d.Kind = CURVE_SPLINE;
    d.ClosingMode = CURVE_OPEN_WRAPPED;
    // The query has just answered 19 for this same description, so a count does not promise that
    // the conversion is accepted.
    EXPECT_EQ(curve_description_to_points(&d, &n, big), -13);
    d.Kind = CURVE_CARDINAL;
    EXPECT_EQ(curve_description_to_points(&d, &n, big), 1);
    EXPECT_EQ(n, 19);

    // The basis matrices: inverse Bezier x Bezier is the identity, and the product's rows 1 and 2.
    double B[16], I[16], C[16], M[16], E[16];
    bezier_basis(B);
    inverse_bezier_basis(I);
    matrix_product_4x4(E, I, B);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(E[i], i % 5 == 0 ? 1.0 : 0.0, 1e-15) << i;
    cardinal_basis(C, 0.6);
    matrix_product_4x4(M, I, C);
    // The weights of P[0] to P[3] in a segment's two control points: P[1] + 0.2 * (P[2] - P[0])
    // and P[2] - 0.2 * (P[3] - P[1]). The 0.2 is the tension 0.6 / 3; at tension 0 the control
    // points fall on P[1] and P[2], as in the first example.
    const double rows[8] = {-0.2, 1, 0.2, 0, 0, 0.2, 1, -0.2};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(M[4 + i], rows[i], 1e-15) << i;
}

TEST(Bezier, BadCountsTensionsAndModesAreRefusedBeforeAnythingIsWritten) {
    POINT p[8] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 16}};
    POINT out[32];
    const POINT sentinel = {0x5A5A5A5A, 0x5A5A5A5A};
    for (POINT& q : out) q = sentinel;
    int32_t n = 12345;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Rows fail on count, tension or mode: {3, 0.5, 0} lacks the fourth point of an open curve,
    // {2, 0.5, 1} the third of a closed one. The last row must fail on its count before the points
    // are read, since p holds just 8.
    struct {
        int32_t count;
        double tension;
        uint32_t mode;
    } cardinal[] = {{0, 0.5, 1},
                    {-1, 0.5, 1},
                    {-1, 0.5, 0},
                    {3, 0.5, 0},
                    {2, 0.5, 1},
                    {2, 0.5, 2},
                    {0, 0.5, 2},
                    {5, nan, 1},
                    {5, inf, 0},
                    {5, -inf, 2},
                    {5, 0.5, 3},
                    {5, 0.5, 0xFFFFFFFF},
                    {CURVE_MAX_POINTS + 1, 0.5, 1}};
    for (auto c : cardinal) {
        EXPECT_EQ(curve_to_points(out, &n, p, c.count, c.tension, c.mode), -13) << c.count << " " << c.mode;
        CurveDescription d = {CURVE_DESCRIPTION_SIZE, CURVE_CARDINAL, c.count, p, 0, c.tension, c.mode, 0};
        EXPECT_EQ(curve_description_to_points(&d, &n, out), -13) << c.count << " " << c.mode;
        EXPECT_EQ(curve_description_to_points(&d, &n, nullptr), -13) << c.count << " " << c.mode;
    }
    struct {
        int32_t count;
        uint32_t mode;
    } spline[] = {{0, 0}, {-5, 0}, {2, 1}, {0, 1}, {5, 2}, {CURVE_MAX_POINTS + 1, 0}};
    for (auto c : spline) {
        EXPECT_EQ(spline_to_bezier_points(out, &n, p, c.count, c.mode), -13) << c.count << " " << c.mode;
        EXPECT_EQ(n, 0) << "the count is cleared first";
        // Put back so that the check after the loop sees what curve_description_to_points left,
        // which must not touch the count, instead of the 0 stored above.
        n = 12345;
        CurveDescription d = {CURVE_DESCRIPTION_SIZE, CURVE_SPLINE, c.count, p, 0, nan, c.mode, 0};
        EXPECT_EQ(curve_description_to_points(&d, &n, out), -13) << c.count << " " << c.mode;
    }
    for (const POINT& q : out) ASSERT_TRUE(q.x == sentinel.x && q.y == sentinel.y) << "nothing written";
    EXPECT_EQ(n, 12345);

    // A NaN tension is ignored by the interpolating spline, which has none.
    CurveDescription d = {CURVE_DESCRIPTION_SIZE, CURVE_SPLINE, 1, p, 0, nan, CURVE_OPEN, 0};
    EXPECT_EQ(curve_description_to_points(&d, &n, out), 1);
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(out[0].x == 1 && out[0].y == 2);

    d = {CURVE_DESCRIPTION_SIZE, CURVE_CARDINAL, 5, p, 0, 0.5, CURVE_OPEN, 0};
    // A wrong size in a description has its own code, -789; the spline coefficient set below
    // answers -13 for it.
    d.StructSize = 35;
    EXPECT_EQ(curve_description_to_points(&d, &n, out), -789);
    d.StructSize = CURVE_DESCRIPTION_SIZE;
    EXPECT_EQ(curve_description_to_points(nullptr, &n, out), -13);
    EXPECT_EQ(curve_description_to_points(&d, nullptr, out), -13);
    for (uint32_t kind : {0u, 3u}) {
        d.Kind = kind;
        EXPECT_EQ(curve_description_to_points(&d, &n, out), -13) << kind;
    }
    EXPECT_EQ(curve_to_points(nullptr, &n, p, 5, 0.5, 1), -13);
    EXPECT_EQ(curve_to_points(out, nullptr, p, 5, 0.5, 1), -13);
    EXPECT_EQ(curve_to_points(out, &n, nullptr, 5, 0.5, 1), -13);
    EXPECT_EQ(spline_to_bezier_points(out, &n, p, 5, 2), -13);

    SplineSegment records[4] = {};
    SplineCoefficients set = {SPLINE_COEFFICIENTS_SIZE, 4, records};
    EXPECT_EQ(natural_spline_coefficients(&set), 1);
    EXPECT_EQ(periodic_spline_coefficients(&set), 1);
    set.StructSize = 16;
    EXPECT_EQ(natural_spline_coefficients(&set), -13);
    // A broken field is put right before the next one is broken, so that a refusal has a single
    // cause; likewise Count returns to 4 before Records is set to null.
    set.StructSize = SPLINE_COEFFICIENTS_SIZE;
    set.Count = 2;
    EXPECT_EQ(periodic_spline_coefficients(&set), -13) << "the cyclic system needs three points";
    set.Count = 0;
    EXPECT_EQ(natural_spline_coefficients(&set), -13);
    set.Count = 4;
    set.Records = nullptr;
    EXPECT_EQ(natural_spline_coefficients(&set), -13);
    EXPECT_EQ(natural_spline_coefficients(nullptr), -13);
}
