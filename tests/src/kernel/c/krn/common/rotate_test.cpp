// Rotation by any angle: every sample layout, nearest, linear and cubic, kept
// and grown canvases, with a fill colour, against a numpy model of the Q14 walk
// (exact) and OpenCV's warpAffine (nearest, at most 0.5 % of the pixels
// apart); the same rows from every memory kind; the fast paths; perspective
// codes before and after; progress, stops and failures; refused input.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/colorvalue.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rotate.h"
#include "tests/src/kernel/c/krn/common/bitpages.h"
#include "tests/src/kernel/c/krn/common/geomkit.h"
#include "tests/support/pictures.h"

using namespace geomkit;

namespace {

// The pixel formats of the kernels: depth, Order, Flags.Signed, palette (1
// grey ramp, 2 fixed colours), the layout the model uses (rotatemodel.py),
// whether interpolation applies and the fill colour.
struct Format {
    int32_t bpp, order;
    bool isSigned;
    int palette;
    int kind;  // RotateSampleKind
    bool interpolates;
    uint32_t fill;
};
const Format kFormats[] = {
    {1, -1, false, 0, SAMPLES_FIELDS, false, 0x00FFFFFF},
    {2, -1, false, 0, SAMPLES_FIELDS, false, make_index_color(2)},
    {4, -1, false, 0, SAMPLES_FIELDS, false, make_index_color(9)},
    {8, -1, false, 1, SAMPLES_U8, true, make_index_color(77)},
    {8, -1, false, 2, SAMPLES_U8, false, make_index_color(200)},
    {12, -1, false, 0, SAMPLES_12, true, make_gray_color(0x9000)},
    {16, ORDER_GRAY, false, 0, SAMPLES_U16, true, make_gray_color(0x1234)},
    {16, ORDER_GRAY, true, 0, SAMPLES_S16, true, make_gray_color(0x8123)},
    {16, ORDER_BGR, false, 0, SAMPLES_555, true, 0x00336699},
    {16, ORDER_565, false, 0, SAMPLES_565, true, 0x00336699},
    {24, -1, false, 0, SAMPLES_U8, true, 0x00336699},
    {32, -1, false, 0, SAMPLES_U8, true, 0x00336699},
    {32, ORDER_GRAY, false, 0, SAMPLES_U32, true, 0x00A0B0C0},
    {32, ORDER_GRAY, true, 0, SAMPLES_S32, true, 0x00A0B0C0},
    {48, -1, false, 0, SAMPLES_U16, true, 0x00336699},
    {64, -1, false, 0, SAMPLES_U16, true, 0x00336699},
};
const uint32_t kModes[] = {0, ROTATE_LINEAR, ROTATE_CUBIC};

int MakeLike(Bitmap* b, const Format& f, int32_t w, int32_t h, Kind kind = MAPPED) {
    int s = b->Make(w, h, f.bpp, kind, f.order);
    if (s != 1) return s;
    if (f.isSigned) b->h.Flags |= BITMAP_SIGNED;
    if (f.palette == 1) return set_bitmap_grey_palette(b->get());
    if (f.palette == 2) return set_bitmap_fixed_palette(b->get());
    return 1;
}

class Rotation : public bitmapkit::StorageTest {
protected:
    // Rotates a bitmap of the format holding the rows and records the case
    // for rotate_ref.py; opencv asks for the independent check as well.
    void AddCase(RowRecords* records, const Format& f, int32_t w, int32_t h, const std::vector<uint8_t>& rows,
                 int32_t vp, int32_t angle, uint32_t flags, bool opencv = false, float cx = 0, float cy = 0) {
        Bitmap b;
        ASSERT_EQ(MakeLike(&b, f, w, h), 1);
        b->ViewPerspective = vp;
        ASSERT_TRUE(b.Put(rows));
        uint8_t fill[8] = {};
        const uint8_t alpha = (flags & ROTATE_FILL_ALPHA) ? (uint8_t)(f.fill >> 24) : 255;
        const uint32_t colour = (flags & ROTATE_FILL_ALPHA) ? f.fill & 0xFFFFFF : f.fill;
        ASSERT_EQ(fill_row_with_color(b.get(), colour, fill, 1, alpha), 1);
        ASSERT_EQ(rotate_bitmap(b.get(), angle, flags, f.fill, cx, cy), 1)
            << f.bpp << " bits, kind " << f.kind << ", angle " << angle << ", flags " << flags;
        const uint32_t modeFlags = f.interpolates ? flags & (ROTATE_LINEAR | ROTATE_CUBIC) : 0;
        const int32_t mode = (modeFlags & ROTATE_CUBIC) ? 2 : (modeFlags & ROTATE_LINEAR) ? 1 : 0;
        for (int64_t v : {(int64_t)f.kind, (int64_t)f.bpp, (int64_t)w, (int64_t)h, (int64_t)vp, (int64_t)angle,
                          (int64_t)flags, (int64_t)mode, (int64_t)opencv})
            records->Field(v);
        int32_t centre[2];
        memcpy(centre, &cx, 4);
        memcpy(centre + 1, &cy, 4);
        records->Field(centre[0]);
        records->Field(centre[1]);
        records->Block(fill, sizeof fill);
        records->Block(rows);
        records->Field(b->Width);
        records->Field(b->Height);
        records->Field(b->ViewPerspective);
        records->Block(b.Get());
    }
};

// A rotated bitmap's stored rows.
std::vector<uint8_t> Rotated(const Format& f, Kind kind, const std::vector<uint8_t>& rows, int32_t w, int32_t h,
                             int32_t angle, uint32_t flags, int* status, int32_t vp = 4) {
    Bitmap b;
    if ((*status = MakeLike(&b, f, w, h, kind)) != 1 || !b.Put(rows)) return {};
    b->ViewPerspective = vp;
    *status = V_RotateBitmapByAngle(b.get(), angle, flags, f.fill);
    return b.Get();
}

}  // namespace

TEST_F(Rotation, EveryLayoutMatchesTheWalkModel) {
    REQUIRE_REFERENCE();
    RowRecords records;
    uint32_t seed = 11;
    for (const Format& f : kFormats)
        for (int32_t angle : {1234, -45, 30, 0, 90, 36000, -13000, 20000})
            for (uint32_t mode : kModes)
                for (uint32_t grow : {0u, (uint32_t)ROTATE_GROW_CANVAS}) {
                    const int32_t vp = seed % 3 == 0 ? 4 : 1;
                    AddCase(&records, f, 23, 17, RandomRows(23, 17, f.bpp, seed++), vp, angle, mode | grow);
                }
    // Quarter turns of a square bitmap and of a grown canvas take the exact path;
    // with the caller's centre even these are mapped; every code reduces to 1 or 4.
    for (const Format& f : kFormats) {
        AddCase(&records, f, 16, 16, RandomRows(16, 16, f.bpp, seed++), 1, 9000, 0);
        AddCase(&records, f, 13, 16, RandomRows(13, 16, f.bpp, seed++), 4, -9000, ROTATE_GROW_CANVAS);
        for (int32_t vp = 2; vp <= 8; ++vp) AddCase(&records, f, 9, 6, RandomRows(9, 6, f.bpp, seed++), vp, 1234, 0);
    }
    // The caller's centre: every angle mapped, whole turns too, on the bounding box.
    for (const Format& f : {kFormats[3], kFormats[10], kFormats[7]})
        for (int32_t angle : {1234, 18000, 9000, 0})
            for (uint32_t mode : kModes) {
                AddCase(&records, f, 15, 11, RandomRows(15, 11, f.bpp, seed++), 1, angle, mode | ROTATE_CALLER_CENTRE,
                        false, 4.25f, 7.5f);
                AddCase(&records, f, 15, 11, RandomRows(15, 11, f.bpp, seed++), 4, angle, mode | ROTATE_CALLER_CENTRE,
                        false, 7.5f, 5.5f);
            }
    const Format& rgba = kFormats[11];
    AddCase(&records, rgba, 23, 17, RandomRows(23, 17, 32, seed++), 1, 1234,
            ROTATE_GROW_CANVAS | ROTATE_FILL_ALPHA);
    // Real pictures, with OpenCV as the independent check of the nearest turns by
    // 12.34 degrees (at 45 degrees whole diagonals share one offset, and where
    // that lies on a tie OpenCV's rounding takes the other pixel all along).
    pictures::Picture rose, wizard;
    ASSERT_TRUE(pictures::Load("rose:", "bgr", &rose));
    ASSERT_TRUE(pictures::Load("wizard:", "gray", &wizard));
    for (uint32_t mode : kModes)
        for (uint32_t grow : {0u, (uint32_t)ROTATE_GROW_CANVAS}) {
            AddCase(&records, kFormats[10], rose.width, rose.height, rose.samples, 1, 1234, mode | grow, true);
            AddCase(&records, kFormats[10], rose.width, rose.height, rose.samples, 4, 1234, mode | grow, true);
            AddCase(&records, kFormats[10], rose.width, rose.height, rose.samples, 4, -4500, mode | grow);
            AddCase(&records, kFormats[3], wizard.width, wizard.height, wizard.samples, 1, 1234, mode | grow, true);
        }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/rotate_ref.py", records.Save("rotations.bin"));
}

// Pixels fetched one by one from a temporary file, from tiles or through row
// callbacks give the rows that the rows in memory give.
TEST_F(Rotation, EveryMemoryKindGivesTheSameRows) {
    for (const Format& f : kFormats)
        for (uint32_t mode : kModes) {
            const std::vector<uint8_t> rows = RandomRows(19, 11, f.bpp, (uint32_t)f.bpp + mode);
            int status;
            const uint32_t flags = mode | ROTATE_GROW_CANVAS;
            const std::vector<uint8_t> want = Rotated(f, MAPPED, rows, 19, 11, 1234, flags, &status);
            ASSERT_EQ(status, 1);
            for (Kind kind : {DISK, TILED, SERVED}) {
                EXPECT_EQ(Rotated(f, kind, rows, 19, 11, 1234, flags, &status), want)
                    << f.bpp << " bits, kind " << f.kind << ", mode " << mode << ", memory kind " << kind;
                EXPECT_EQ(status, 1);
            }
        }
}

// A compressed 1-bit page keeps its storage kind through a rotation, with the
// rows the plain page gets.
TEST_F(Rotation, CompressedPagesStayCompressed) {
    bitpages::BitPage logo;
    ASSERT_TRUE(bitpages::Load("logo:", &logo));
    Bitmap plain, runs;
    ASSERT_EQ(plain.Make(logo.width, logo.height, 1), 1);
    ASSERT_TRUE(plain.Put(logo.bits));
    ASSERT_EQ(V_InitBitmap(runs.get(), 216, logo.width, logo.height, 1), 1);
    ASSERT_EQ(V_AllocateBitmap(runs.get(), 0x301), 1);
    ASSERT_TRUE(runs.Put(logo.bits));
    ASSERT_EQ(V_RotateBitmapByAngle(plain.get(), 3000, ROTATE_GROW_CANVAS, 0), 1);
    ASSERT_EQ(V_RotateBitmapByAngle(runs.get(), 3000, ROTATE_GROW_CANVAS, 0), 1);
    EXPECT_TRUE(runs->Flags & BITMAP_COMPRESSED);
    EXPECT_EQ(runs->Width, plain->Width);
    EXPECT_TRUE(runs.Get() == plain.Get());
}

// Angles of any 32-bit value turn as their remainder by 36000 does: the
// angle plus the perspective's offset, and its negation, overflowed.
TEST_F(Rotation, ExtremeAngles) {
    const Format& f = kFormats[10];
    const std::vector<uint8_t> rows = RandomRows(12, 9, 24, 3);
    struct { int32_t angle, vp; } cases[] = {{INT_MIN, 1}, {INT_MIN, 7}, {INT_MAX, 3}, {INT_MAX, 8}, {-18000, 4}};
    for (auto c : cases) {
        int a, b;
        EXPECT_EQ(Rotated(f, MAPPED, rows, 12, 9, c.angle, ROTATE_GROW_CANVAS, &a, c.vp),
                  Rotated(f, MAPPED, rows, 12, 9, c.angle % 36000 + 36000, ROTATE_GROW_CANVAS, &b, c.vp))
            << c.angle << " in code " << c.vp;
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 1);
    }
}

// A walk whose first position lies just left of column 0 (x0 in (-1, 0))
// takes the fill colour there; truncated toward zero it read column 0.
TEST_F(Rotation, StartsJustLeftOfTheImageTakeTheFill) {
    Bitmap b;
    ASSERT_EQ(b.Make(3, 100, 8), 1);
    ASSERT_EQ(set_bitmap_grey_palette(b.get()), 1);
    ASSERT_TRUE(b.Put(std::vector<uint8_t>(300, 200)));
    b->ViewPerspective = 1;
    ASSERT_EQ(V_RotateBitmapByAngle(b.get(), 100, 0, make_index_color(40)), 1);  // x0 = 0.5 - 49.5 sin 1 degree
    EXPECT_EQ(b.Get()[0], 40);
}

TEST_F(Rotation, CanvasesAndResolutions) {
    Bitmap b;
    ASSERT_EQ(b.Make(100, 100, 8), 1);
    ASSERT_EQ(V_RotateBitmapByAngle(b.get(), 4500, ROTATE_GROW_CANVAS, 0), 1);
    EXPECT_EQ(b->Width, 142);
    EXPECT_EQ(b->Height, 142);
    Bitmap c;
    ASSERT_EQ(c.Make(40, 30, 24), 1);
    c->XResolution = 300;
    c->YResolution = 150;
    ASSERT_EQ(V_RotateBitmapByAngle(c.get(), 9000, 0, 0), 1) << "not square, canvas kept: the general path";
    EXPECT_EQ(c->Width, 40);
    EXPECT_EQ(c->XResolution, 150);
    EXPECT_EQ(c->YResolution, 300);
    ASSERT_EQ(V_RotateBitmapByAngle(c.get(), 9000, ROTATE_GROW_CANVAS, 0), 1);
    EXPECT_EQ(c->Width, 30);
    EXPECT_EQ(c->Height, 40);
    EXPECT_EQ(c->XResolution, 300) << "the quarter turn exchanges them";
    // 32-bit grey: the sample range takes in the fill.
    Bitmap g;
    ASSERT_EQ(g.Make(8, 8, 32, MAPPED, ORDER_GRAY), 1);
    g->MinVal = 100;
    g->MaxVal = 200;
    ASSERT_EQ(V_RotateBitmapByAngle(g.get(), 3000, 0, 50), 1);
    EXPECT_EQ(g->MinVal, 50);
    EXPECT_EQ(g->MaxVal, 200);
}

// The code after a rotation is 1 or 4, the image as seen turned by the angle:
// a bitmap in code 3 turned by 0 comes back in code 1, its rows turned by 180
// degrees.
TEST_F(Rotation, PerspectiveCodes) {
    const std::vector<uint8_t> rows = RandomRows(5, 3, 8, 9);
    for (int32_t angle : {0, 36000, -36000}) {
        Bitmap b;
        ASSERT_EQ(b.Make(5, 3, 8), 1);
        ASSERT_TRUE(b.Put(rows));
        b->ViewPerspective = 3;
        ASSERT_EQ(V_RotateBitmapByAngle(b.get(), angle, 0, 0), 1);
        EXPECT_EQ(b->ViewPerspective, 1);
        std::vector<uint8_t> want(rows.rbegin(), rows.rend());
        EXPECT_EQ(b.Get(), want);
    }
}

// Progress: 0, then one call per canvas row up to 100; a stop ends the turn
// with its answer and leaves the bitmap, its size and its code as they were
// (the code had been reduced to 1 or 4 and stayed so).
TEST_F(Rotation, ProgressStopsAndFailures) {
    for (int32_t vp : {1, 6, 7}) {
        Bitmap b;
        ASSERT_EQ(b.Make(9, 7, 24), 1);
        b->ViewPerspective = vp;
        const std::vector<uint8_t> rows = RandomRows(9, 7, 24, 4);
        ASSERT_TRUE(b.Put(rows));
        {
            ProgressRecorder progress(4, 0);
            EXPECT_EQ(V_RotateBitmapByAngle(b.get(), 1234, 0, 0), 0);
            EXPECT_EQ(b->ViewPerspective, vp);
            EXPECT_EQ(b->Width, 9);
            EXPECT_EQ(b.Get(), rows);
        }
        ProgressRecorder progress;
        ASSERT_EQ(V_RotateBitmapByAngle(b.get(), 1234, ROTATE_GROW_CANVAS, 0), 1);
        EXPECT_EQ(progress.percents, Stepping(0, 100, b->Height));
    }
    ProgressRecorder zero;
    Bitmap b;
    ASSERT_EQ(b.Make(9, 7, 24), 1);
    ASSERT_EQ(V_RotateBitmapByAngle(b.get(), 0, 0, 0), 1);
    EXPECT_EQ(zero.percents, (std::vector<int>{0, 100}));
    // A failed row read stops the turn with its status, the bitmap as it was.
    Bitmap s;
    ASSERT_EQ(s.Make(9, 7, 24, SERVED), 1);
    s->ViewPerspective = 8;
    s.store.failAfter = 5;
    EXPECT_EQ(V_RotateBitmapByAngle(s.get(), 1234, 0, 0), -7);
    EXPECT_EQ(s->ViewPerspective, 8);
}

// A bitmap's region turns with it: by any angle, and exactly by half turns.
TEST_F(Rotation, BitmapsWithRegions) {
    Bitmap b;
    ASSERT_EQ(b.Make(6, 5, 8), 1);
    const std::vector<uint8_t> rows = RandomRows(6, 5, 8, 6);
    ASSERT_TRUE(b.Put(rows));
    RECT r{1, 1, 3, 2};
    ASSERT_EQ(rect_region(&b->pRegion, &r), 1);
    b->ViewPerspective = 6;
    EXPECT_EQ(V_RotateBitmapByAngle(b.get(), 1234, 0, 0), 1);
    uint64_t area = 0;
    ASSERT_EQ(get_bitmap_region_area(b.get(), &area), 1);
    EXPECT_GT(area, 0u);
    free_region_record(b->pRegion);
    b->pRegion = nullptr;
    ASSERT_EQ(rect_region(&b->pRegion, &r), 1);
    b->ViewPerspective = 1;
    ASSERT_EQ(V_RotateBitmapByAngle(b.get(), 18000, 0, 0), 1);
    EXPECT_TRUE(point_in_region(b->pRegion, 3, 4));
    EXPECT_FALSE(point_in_region(b->pRegion, 1, 1));
}

TEST_F(Rotation, RefusedInput) {
    EXPECT_EQ(V_RotateBitmapByAngle(nullptr, 1234, 0, 0), -2);
    BitmapHandle u;
    ASSERT_EQ(V_InitBitmap(&u, 216, 4, 4, 8), 1);
    EXPECT_EQ(V_RotateBitmapByAngle(&u, 1234, 0, 0), -2) << "unallocated";
    EXPECT_EQ(V_RotateBitmapByAngle(&u, 18000, 0, 0), -2) << "unallocated, half turn";
    Bitmap b;
    ASSERT_EQ(b.Make(4, 4, 8), 1);
    b->StructSize = 100;
    EXPECT_EQ(V_RotateBitmapByAngle(b.get(), 1234, 0, 0), -789);
    b->StructSize = 216;
    b->ViewPerspective = 9;
    EXPECT_EQ(V_RotateBitmapByAngle(b.get(), 1234, 0, 0), -13);
    b->ViewPerspective = 0;
    EXPECT_EQ(V_RotateBitmapByAngle(b.get(), 1234, 0, 0), -13);
    b->ViewPerspective = 1;
    BitmapHandle e;
    ASSERT_EQ(V_InitBitmap(&e, 216, 0, 3, 8), 1);
    e.Flags |= BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY;
    ProgressRecorder progress;
    EXPECT_EQ(V_RotateBitmapByAngle(&e, 1234, ROTATE_GROW_CANVAS, 0), 1) << "an empty bitmap";
    EXPECT_TRUE(progress.percents.empty());
}
