// Rotation geometry against a float32 numpy model built on the Q14 sine rule:
// turned points, rectangle bounds, whole-pixel bounds, canvases and centres of
// turned bitmaps and the starts and row steps of their inverse-mapping walks.
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <vector>
#include "src/kernel/c/krn/common/rotategeom.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"
#include "tests/support/pictures.h"

namespace {

// The first test turns each call's inputs and results into tagged records and hands the saved file
// to a Python script, which holds the expected values; the tag from this enum opens a record and
// says which fields follow. For bitmaps the calls build on each other: the internal angle gives
// the canvas, the canvas centre gives the walk's start, and the walk then steps from row to row.
// The second test needs no reference and pins small hand-computed cases, the refusals among them.
enum Record { TURNED_POINT = 0, TURNED_BOUNDS = 1, TURNED_CANVAS = 2 };
// Hundredths of a degree, so 9000 is a quarter turn. Negative angles, angles beyond a full turn
// and both ends of int32_t are here because they must reduce into one turn first.
const int32_t kAngles[] = {0, 1, 1234, 3000, 4500, -4500, 9000, 18000, 27000, 35999, 36000, -36000, 123456,
                           INT_MIN, INT_MAX, -1};

// Records the exact bit pattern, so no decimal rounding comes between the result and the
// reference.
void Float(RowRecords* r, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    r->Field(bits);
}

}  // namespace

TEST(RotationGeometry, EqualsTheFloatModel) {
    REQUIRE_REFERENCE();
    RowRecords records;
    const PointF points[] = {{10, 0}, {0, 0}, {3.5f, -2.25f}, {100, 37}, {-5, 8}, {4000, 3000}};
    const PointF centres[] = {{0, 0}, {50, 50}, {12.5f, 7.25f}, {2000, 1500}};
    for (int32_t a : kAngles)
        for (const PointF& p : points)
            for (const PointF& c : centres) {
                // rotate_point works in place, so a copy is turned and p stays available as the
                // recorded input.
                PointF q = p;
                rotate_point(&q, a, c.x, c.y);
                records.Field(TURNED_POINT);
                records.Field(a);
                for (float v : {p.x, p.y, c.x, c.y, q.x, q.y}) Float(&records, v);
            }
    const int32_t sizes[][2] = {{100, 100}, {40, 30}, {1, 1}, {70, 46}, {4000, 3000}, {3, 1000}};
    for (int32_t a : kAngles)
        for (auto& s : sizes) {
            // Three centres: the middle, the corner, and a point whose negative y lies outside the
            // rectangle.
            for (const PointF& c : {PointF{s[0] * 0.5f, s[1] * 0.5f}, PointF{0, 0}, PointF{7.5f, -3}}) {
                BoundsF b;
                RECT r;
                ASSERT_EQ(rotated_rect_bounds(s[0], s[1], c.x, c.y, a, &b), &b);
                int32_t bottom = bounds_to_pixels(&b, &r);
                EXPECT_EQ(bottom, r.bottom);
                for (int64_t v : {(int64_t)TURNED_BOUNDS, (int64_t)a, (int64_t)s[0], (int64_t)s[1]}) records.Field(v);
                for (float v : {c.x, c.y, b.xmin, b.ymin, b.xmax, b.ymax}) Float(&records, v);
                for (LONG v : {r.left, r.top, r.right, r.bottom}) records.Field(v);
            }
            // A bitmap's canvas and walk, as rotate_bitmap makes them: the user
            // angle a after a perspective offset, the working angle for code 4.
            for (int32_t offset : {0, 9000, 27000})
                for (int32_t grow : {0, 1}) {
                    const int32_t internal = rotation_internal_angle(a, offset);
                    const float cx = s[0] * 0.5f, cy = s[1] * 0.5f;
                    RotationCanvas canvas;
                    ASSERT_EQ(rotation_canvas(s[0], s[1], internal, grow, cx, cy, &canvas), 1);
                    // The second angle turns the opposite way on the same canvas. An internal
                    // angle of 0 makes it 36000, so the walk also has to accept an unreduced full
                    // turn.
                    for (int32_t working : {internal, 36000 - internal}) {
                        RotationWalk walk;
                        ASSERT_EQ(rotation_walk_start(cx, cy, canvas.dcx, canvas.dcy, working, &walk), 1);
                        for (int64_t v : {(int64_t)TURNED_CANVAS, (int64_t)a, (int64_t)offset, (int64_t)grow, (int64_t)s[0],
                                          (int64_t)s[1], (int64_t)internal, (int64_t)working, (int64_t)canvas.width,
                                          (int64_t)canvas.height})
                            records.Field(v);
                        Float(&records, canvas.dcx);
                        Float(&records, canvas.dcy);
                        // Each state is recorded before the step, so the records hold the start
                        // row and two rows reached by stepping.
                        for (int row = 0; row < 3; ++row) {
                            for (int32_t v : {walk.ix, walk.fx, walk.iy, walk.fy, walk.C, walk.S}) records.Field(v);
                            rotation_walk_next_row(&walk);
                        }
                    }
                }
        }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/rotategeom_ref.py", records.Save("rotation-geometry.bin"));
}

TEST(RotationGeometry, WorkedExamples) {
    // The comparisons below are exact, so quarter turns may leave no rounding residue in the
    // coordinate that becomes 0.
    struct { int32_t angle; float x, y; } turns[] = {{9000, 0, -10}, {27000, 0, 10}, {18000, -10, 0}, {36000, 10, 0}};
    for (auto& t : turns) {
        PointF p{10, 0};
        rotate_point(&p, t.angle, 0, 0);
        EXPECT_EQ(p.x, t.x) << t.angle;
        EXPECT_EQ(p.y, t.y) << t.angle;
    }
    BoundsF b;
    rotated_rect_bounds(100, 100, 50, 50, 4500, &b);
    EXPECT_NEAR(b.xmax - b.xmin, 141.42, 0.01);
    EXPECT_NEAR(b.ymax - b.ymin, 141.42, 0.01);
    RotationCanvas canvas;
    // The turned square is 141.42 wide, and the canvas rounds that up to 142 whole pixels.
    ASSERT_EQ(rotation_canvas(100, 100, 36000 - 4500, 1, 50, 50, &canvas), 1);
    EXPECT_EQ(canvas.width, 142);
    EXPECT_EQ(canvas.height, 142);
    // Edges within 0.05 of a whole pixel snap to it: -0.05 gives 0, 2.95 gives 3 and 9.05 gives 9.
    // The bottom edge at 3.2 is too far off and rounds up to 4.
    const BoundsF f{-0.05f, 2.95f, 9.05f, 3.2f};
    RECT r;
    EXPECT_EQ(bounds_to_pixels(&f, &r), 4);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.right, 9);
    // Angles at the ends of the 32-bit range reduce like any other.
    PointF a{3, 4}, b2{3, 4};
    rotate_point(&a, INT_MIN, 1, 1);
    rotate_point(&b2, reduce_angle_hundredths(INT_MIN), 1, 1);
    EXPECT_EQ(a.x, b2.x);
    EXPECT_EQ(a.y, b2.y);
    EXPECT_EQ(reduce_angle_hundredths(INT_MIN), 24352);
    // 24352 + 27000 = 51352, which reduces to 15352; the internal angle runs the other way, 36000
    // - 15352 = 20648.
    EXPECT_EQ(rotation_internal_angle(INT_MIN, 27000), 20648);
    EXPECT_EQ(rotation_internal_angle(-9000, 0), 9000);
    EXPECT_EQ(rotation_internal_angle(36000, 0), 0);
    // A start just left of the image lies outside it (index -1), not on column 0.
    RotationWalk walk;
    // The start is 0.25 - 1.0 = -0.75, split by rounding down into -1 + 0.25, and 0.25 x 16384 =
    // 4096. Cutting towards zero would give column 0 instead.
    ASSERT_EQ(rotation_walk_start(0.25f, 5, 1.0f, 0.5f, 0, &walk), 1);
    EXPECT_EQ(walk.ix, -1);
    EXPECT_EQ(walk.fx, 4096);
    EXPECT_EQ(rotation_canvas(0, 5, 0, 1, 0, 0, &canvas), -13);
    EXPECT_EQ(rotation_canvas(5, 5, 0, 1, 0, 0, nullptr), -13);
    EXPECT_EQ(rotation_walk_start(0, 0, 0, 0, 0, nullptr), -13);
}
