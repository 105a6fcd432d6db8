// The view-perspective algebra against a numpy model of the eight codes (every
// pair's delta, point and rectangle mapping, the code tables), the bitmap forms,
// and the quarter-wave sine table against 16384 sin on the host.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/viewperspective.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

const char kScript[] = "tests/src/kernel/c/krn/common/viewperspective_ref.py";

// Writes the numbers as a JSON array. A size above 1 means something already follows the bracket,
// so {1, 4} gives "[1,4]" with no leading comma.
std::string Ints(std::initializer_list<int32_t> v) {
    std::string s = "[";
    for (int32_t x : v) s += (s.size() > 1 ? "," : "") + std::to_string(x);
    return s + "]";
}

}  // namespace

TEST(ViewPerspective, AlgebraEqualsTheModel) {
    REQUIRE_REFERENCE();
    std::string deltas, points, rects;
    for (int32_t s = 1; s <= 8; ++s) {
        // The stored frame of a 4 x 3 seen image in code s.
        const int32_t w = view_perspective_transposed(s) ? 3 : 4, h = view_perspective_transposed(s) ? 4 : 3;
        // All 64 ordered pairs are recorded, including s equal to d, where nothing should move.
        for (int32_t d = 1; d <= 8; ++d) {
            int32_t flip = -1, angle = -1;
            ASSERT_EQ(1, view_perspective_delta(s, d, &flip, &angle));
            deltas += (deltas.empty() ? "" : ",") + Ints({s, d, flip, angle});
            std::string pts;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // The mapping overwrites its arguments, so copies are passed and x, y stay
                    // available for the record.
                    int32_t mx = x, my = y;
                    ASSERT_EQ(1, map_point_between_perspectives(s, w, h, d, &mx, &my));
                    pts += (pts.empty() ? "" : ",") + Ints({x, y, mx, my});
                }
            points += std::string(points.empty() ? "" : ",") + "[" + std::to_string(s) + "," + std::to_string(d) +
                      ",[" + pts + "]]";
            // One corner pixel, a rectangle touching the right edge, one touching the bottom edge
            // and the whole frame. Right and bottom are exclusive, and all four fit both the 4 x 3
            // and the 3 x 4 frame.
            const RECT cases[] = {{0, 0, 1, 1}, {1, 0, w, 2}, {0, 1, 2, h}, {0, 0, w, h}};
            for (const RECT& r : cases) {
                RECT m = r;
                ASSERT_EQ(1, map_rect_between_perspectives(s, w, h, d, &m));
                rects += std::string(rects.empty() ? "" : ",") + "[" + std::to_string(s) + "," + std::to_string(d) +
                         "," + Ints({r.left, r.top, r.right, r.bottom}) + "," +
                         Ints({m.left, m.top, m.right, m.bottom}) + "]";
            }
        }
    }
    std::string rotate, flipped, mirrored;
    for (int32_t c = 1; c <= 8; ++c) {
        rotate += (c > 1 ? "," : "") + std::to_string(rotate_view_perspective(c));
        flipped += (c > 1 ? "," : "") + std::to_string(flipped_view_perspective(c));
        mirrored += (c > 1 ? "," : "") + std::to_string(mirrored_view_perspective(c));
    }
    // The script gets the inputs together with the results, so it can work out each answer from
    // its own model and compare.
    const std::string json = "{\"deltas\":[" + deltas + "],\"points\":[" + points + "],\"rects\":[" + rects +
                             "],\"tables\":{\"rotate\":[" + rotate + "],\"flip\":[" + flipped + "],\"mirror\":[" +
                             mirrored + "]}}";
    const std::string file = host::ScratchDir() + "/perspectives.json";
    ASSERT_TRUE(host::WriteFile(file, std::vector<uint8_t>(json.begin(), json.end())));
    EXPECT_REFERENCE(kScript, "algebra " + host::Quote(file));
}

TEST(ViewPerspective, TableCasesAndBadCodes) {
    // Quarter turns undo each other: 1 to 6 is 270 and 6 to 1 is 90, together a full turn. The
    // flip between 1 and 4 is its own inverse.
    struct { int32_t s, d, flip, angle; } deltas[] = {{1, 4, 1, 0}, {4, 1, 1, 0}, {1, 6, 0, 270}, {6, 1, 0, 90}, {2, 8, 1, 270}};
    for (const auto& c : deltas) {
        int32_t flip, angle;
        ASSERT_EQ(1, view_perspective_delta(c.s, c.d, &flip, &angle));
        EXPECT_EQ(c.flip, flip) << c.s << " -> " << c.d;
        EXPECT_EQ(c.angle, angle) << c.s << " -> " << c.d;
    }
    // The 7s are markers: the three refused calls below must leave both outputs unwritten.
    int32_t flip = 7, angle = 7;
    EXPECT_EQ(-13, view_perspective_delta(0, 1, &flip, &angle));
    EXPECT_EQ(-13, view_perspective_delta(1, 9, &flip, &angle));
    EXPECT_EQ(-13, view_perspective_delta(1, 2, &flip, nullptr));
    EXPECT_EQ(7, flip);
    EXPECT_EQ(7, angle);
    // A null flip is accepted, while the null angle above is refused.
    EXPECT_EQ(1, view_perspective_delta(2, 3, nullptr, &angle));

    // Where the corner pixel (0, 0) of a 4 x 3 image lands: bottom left of the 3 x 4 frame in code
    // 6, its top right in code 8, and the opposite corner (3, 2) of the 4 x 3 frame in code 3.
    struct { int32_t to, x, y; } points[] = {{6, 0, 3}, {8, 2, 0}, {3, 3, 2}};
    for (const auto& p : points) {
        int32_t x = 0, y = 0;
        EXPECT_EQ(1, map_point_between_perspectives(1, 4, 3, p.to, &x, &y));
        EXPECT_EQ(p.x, x) << p.to;
        EXPECT_EQ(p.y, y) << p.to;
    }
    int32_t x = 1, y = 2;
    // An unknown target code is no error for the mappings: they return 1 and leave the coordinates
    // as they were. Code 12 below does the same for a rectangle.
    EXPECT_EQ(1, map_point_between_perspectives(1, 4, 3, 0, &x, &y));
    EXPECT_EQ(1, x);
    RECT r = {0, 0, 1, 1};
    EXPECT_EQ(1, map_rect_between_perspectives(1, 4, 3, 8, &r));
    // The corner pixel moves to x = 2 in the 3 wide frame, and the exclusive right edge follows at
    // 3.
    const RECT eight = {2, 0, 3, 1};
    EXPECT_TRUE(EqualRect(&r, &eight));
    EXPECT_EQ(1, map_rect_between_perspectives(1, 4, 3, 12, &r));
    EXPECT_TRUE(EqualRect(&r, &eight));
    EXPECT_EQ(-13, map_rect_between_perspectives(1, 4, 3, 2, nullptr));
    // The three tables treat a bad code differently: rotation returns -13, while flip and mirror
    // hand the code back unchanged.
    EXPECT_EQ(-13, rotate_view_perspective(0));
    EXPECT_EQ(9, flipped_view_perspective(9));
    EXPECT_EQ(-1, mirrored_view_perspective(-1));
}

TEST(ViewPerspective, BitmapForms) {
    BitmapHandle b;
    ASSERT_EQ(1, V_InitBitmap(&b, 216, 4, 3, 8));
    b.ViewPerspective = 1;
    // A point given in code 5 (a 3 x 4 frame) lands transposed.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            // The point goes from the given code into the bitmap's own code 1, so (2, 3) becomes
            // (3, 2).
            int32_t px = x, py = y;
            ASSERT_EQ(1, V_PointToBitmapPerspective(&b, 5, &px, &py));
            EXPECT_EQ(y, px);
            EXPECT_EQ(x, py);
        }
    int32_t px = 0, py = 0;
    // This maps the other way, from the bitmap's code to the given one: x = 0 becomes 2, the last
    // column of the 3 wide frame.
    EXPECT_EQ(1, V_MapBitmapPoint(&b, 8, &px, &py));
    EXPECT_EQ(2, px);
    RECT r = {0, 0, 1, 1};
    EXPECT_EQ(1, V_MapBitmapRect(&b, 8, &r));
    EXPECT_EQ(2, r.left);
    r = {0, 0, 1, 1};
    EXPECT_EQ(1, rect_to_bitmap_perspective(&b, &r));  // already code 1
    EXPECT_EQ(0, r.left);
    // A bitmap stored on its side (code 6, 3 x 4 stored for a 4 x 3 image).
    BitmapHandle side;
    ASSERT_EQ(1, V_InitBitmap(&side, 176, 3, 4, 8));
    side.ViewPerspective = 6;
    r = {0, 0, 1, 1};
    EXPECT_EQ(1, rect_to_bitmap_perspective(&side, &r));
    // The top left pixel of the upright image is stored in the last of the four rows, hence top 3
    // and bottom 4.
    const RECT six = {0, 3, 1, 4};
    EXPECT_TRUE(EqualRect(&r, &six));

    // Turns by whole quarters, resolutions exchanged only by odd ones.
    b.XResolution = 100;
    b.YResolution = 200;
    // The rows run in order on one bitmap, each starting from the code the row before left. -90
    // takes 1 to 8 and swaps the resolutions; 450 is one quarter past a full turn, so it takes 8
    // back to 1 and swaps them again. A refused angle changes nothing. INT32_MIN is no multiple of
    // 90, and its negation does not fit an int32_t.
    struct { int32_t angle; int status; int32_t code; int32_t x; } turns[] = {
        {-90, 1, 8, 200}, {450, 1, 1, 100}, {180, 1, 3, 100}, {45, -13, 3, 100}, {0, 1, 3, 100}, {-720, 1, 3, 100},
        {INT32_MIN, -13, 3, 100},
    };
    for (const auto& t : turns) {
        EXPECT_EQ(t.status, V_RotateBitmapViewPerspective(&b, t.angle)) << t.angle;
        EXPECT_EQ(t.code, b.ViewPerspective) << t.angle;
        EXPECT_EQ(t.x, b.XResolution) << t.angle;
    }
    // With code 0 a rotation is refused but a flip reports success; neither changes the code.
    b.ViewPerspective = 0;
    EXPECT_EQ(-13, V_RotateBitmapViewPerspective(&b, 90));
    EXPECT_EQ(0, b.ViewPerspective);
    EXPECT_EQ(1, V_FlipBitmapViewPerspective(&b));
    EXPECT_EQ(0, b.ViewPerspective);
    // The flip and the mirror build on each other: 5 flips to 8, and that 8 is then mirrored to 7.
    b.ViewPerspective = 5;
    EXPECT_EQ(1, V_FlipBitmapViewPerspective(&b));
    EXPECT_EQ(8, b.ViewPerspective);
    EXPECT_EQ(1, V_MirrorBitmapViewPerspective(&b));
    EXPECT_EQ(7, b.ViewPerspective);
    // A null bitmap gives -2 from the lower-case functions but -13 from the V_ form.
    EXPECT_EQ(-2, flip_view_perspective(nullptr));
    EXPECT_EQ(-2, mirror_view_perspective(nullptr));
    EXPECT_EQ(-13, V_FlipBitmapViewPerspective(nullptr));
    EXPECT_EQ(-13, V_MapBitmapPoint(&b, 1, nullptr, &py));
    EXPECT_EQ(-13, rect_to_bitmap_perspective(&b, nullptr));
    // From here on b is refused for its size, so these checks have to come last.
    b.StructSize = 200;
    EXPECT_EQ(-789, V_MirrorBitmapViewPerspective(&b));
    EXPECT_EQ(-789, V_RotateBitmapViewPerspective(&b, 90));
    EXPECT_EQ(-789, V_MapBitmapRect(&b, 1, &r));
    EXPECT_EQ(-789, V_PointToBitmapPerspective(&b, 1, &px, &py));
}

TEST(ViewPerspective, SineTableEqualsTheHost) {
    REQUIRE_REFERENCE();
    // Angles are in hundredths of a degree and results are scaled by 16384, so 9000 is 90 degrees
    // and gives the full 16384.
    EXPECT_EQ(0, sin_hundredths(0));
    EXPECT_EQ(16384, sin_hundredths(9000));
    EXPECT_EQ(-16384, sin_hundredths(27000));
    EXPECT_EQ(0, sin_hundredths(36000));
    EXPECT_EQ(-16384, cos_hundredths(18000));
    EXPECT_EQ(sin_hundredths(100), sin_hundredths(36100)) << "whole turns come off";
    // A negative angle wraps as well: -100 and 35900 are both 359 degrees.
    EXPECT_EQ(cos_hundredths(35900), cos_hundredths(-100));
    // The file holds the table first, then 36001 sines, then 36001 cosines, since both loops
    // include 36000. The script has only this order to tell them apart.
    std::vector<int32_t> values(quarter_wave_sine_table(), quarter_wave_sine_table() + QUARTER_WAVE_ENTRIES);
    for (int32_t a = 0; a <= 36000; ++a) values.push_back(sin_hundredths(a));
    for (int32_t a = 0; a <= 36000; ++a) values.push_back(cos_hundredths(a));
    const std::string file = host::ScratchDir() + "/sine.bin";
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values.data());
    // The values go out as raw 4-byte integers in the byte order of the machine running the test.
    ASSERT_TRUE(host::WriteFile(file, std::vector<uint8_t>(bytes, bytes + values.size() * 4)));
    EXPECT_REFERENCE(kScript, "sine " + host::Quote(file));
}
