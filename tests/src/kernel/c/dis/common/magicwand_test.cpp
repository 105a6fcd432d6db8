// The magic wand on wizard: at every depth and layout (tolerances below and
// above the seed, an exclusion colour, grey-form tolerances on raw samples), on
// a checkerboard at tolerance 0, U shapes and a spiral: the seed's 4-connected
// component of a numpy mask (scipy.ndimage.label) and OpenCV's floodFill,
// exactly; a stack that grows; seeds outside the bitmap, seeds that fail their
// own test and grey windows that cannot be read.
#include <gtest/gtest.h>
#include <windows.h>
#include "pixelkit.h"
#include "regiontestkit.h"
#include "src/kernel/c/dis/common/magicwand.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"

using pixelkit::Bitmap;
using pixelkit::Params;

namespace {

const char kScript[] = "tests/src/kernel/c/dis/common/magicwand_ref.py";

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

struct Wand {
    int32_t x, y;
    uint32_t lower, upper, exclusion;
    int32_t exclude;
    int64_t area = -1;  // the pixels the area must have, when the test knows them
};

int Apply(Bitmap* b, const Wand& w, int32_t mode = 1) {
    return w.exclude ? V_SetBitmapRegionMagicWandEx(&b->h, w.x, w.y, w.exclusion, w.lower, w.upper, mode)
                     : V_SetBitmapRegionMagicWand(&b->h, w.x, w.y, w.lower, w.upper, mode);
}

void Add(pixelkit::Batch* batch, const Bitmap& b, const Wand& w, const char* name) {
    batch->Add(Params({{"x", w.x},
                       {"y", w.y},
                       {"lower", w.lower},
                       {"upper", w.upper},
                       {"exclusion", w.exclusion},
                       {"exclude", w.exclude},
                       {"area", w.area}},
                      name),
               b.h);
}

// A 24-bit picture drawn by a function of (x, y) giving the colour word.
template <typename Colour>
void Draw(Bitmap* b, int32_t width, int32_t height, Colour colour) {
    ASSERT_TRUE(b->Create(width, height, 24, ORDER_BGR));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            uint8_t* p = b->Row(y) + 3 * x;
            p[0] = (uint8_t)(c >> 16);
            p[1] = (uint8_t)(c >> 8);
            p[2] = (uint8_t)c;
        }
}

// A square spiral path one pixel wide with one-pixel gaps, from (0, 0) inwards.
std::vector<uint8_t> Spiral(int32_t size, int64_t* cells) {
    std::vector<uint8_t> path((size_t)size * size);
    int32_t x = 0, y = 0, dx = 1, dy = 0;
    path[0] = 1;
    std::vector<int32_t> legs = {size - 1, size - 1, size - 1};
    for (int32_t len = size - 3; len > 0; len -= 2) legs.insert(legs.end(), {len, len});
    for (int32_t len : legs) {
        for (int32_t i = 0; i < len; ++i) {
            x += dx;
            y += dy;
            path[(size_t)y * size + x] = 1;
        }
        const int32_t t = dx;
        dx = -dy;
        dy = t;
    }
    *cells = 0;
    for (uint8_t v : path) *cells += v;
    return path;
}

struct RowCalls {
    int calls = 0;
    int failFrom = 0;  // reads from this call on fail with -7 (0: none)
};

int __stdcall CountingRows(BitmapHandle*, void*, int32_t, uint32_t, uint32_t, void* user) {
    RowCalls* c = static_cast<RowCalls*>(user);
    ++c->calls;
    return c->failFrom && c->calls >= c->failFrom ? -7 : 0;
}

int __stdcall CountingAccess(BitmapHandle*, void* user) {
    ++static_cast<RowCalls*>(user)->calls;
    return 1;
}

}  // namespace

TEST(MagicWand, WizardAtEveryDepthMatchesLabelsAndFloodFill) {
    REQUIRE_REFERENCE();
    pixelkit::Source wizard;
    if (!wizard.Load("wizard:")) GTEST_SKIP() << "ImageMagick is missing";
    pixelkit::Batch batch("magicwand-wizard");
    for (const pixelkit::Kind& kind : pixelkit::AllKinds()) {
        Bitmap b;
        ASSERT_TRUE(pixelkit::Make(kind, wizard, &b)) << kind.name;
        const int32_t w = b.h.Width, h = b.h.Height;
        // Exclude the channels of a pixel near the seed.
        const uint8_t* beside = wizard.bgr8.Row(h / 2 + 5) + 3 * (w / 2 + 5);
        const uint32_t nearColour = Rgb(beside[2], beside[1], beside[0]);
        uint64_t areas[5] = {};
        const Wand wands[] = {
            {2, 2, Rgb(30, 30, 30), Rgb(30, 30, 30), 0, 0},
            {w / 2, h / 2, Rgb(40, 25, 60), Rgb(20, 50, 35), 0, 0},
            {w / 2, h / 2, Rgb(40, 25, 60), Rgb(20, 50, 35), nearColour, 1},
            {w / 3, 2 * h / 3, 0x04001000, 0x04000C00, 0, 0},
            {w - 1, h - 1, Rgb(90, 90, 90), Rgb(5, 5, 5), Rgb(1, 2, 3), 1},
        };
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(1, Apply(&b, wands[i])) << kind.name;
            EXPECT_REGION_VALID(b.h.pRegion);
            get_bitmap_region_area(&b.h, &areas[i]);
            Add(&batch, b, wands[i], kind.name);
        }
        if (kind.bpp == 24) {
            EXPECT_LT(areas[2], areas[1]) << kind.name << ": the exclusion colour takes pixels out";
        }
    }
    batch.Check(kScript);
}

TEST(MagicWand, CheckerboardUShapesAndSpiral) {
    REQUIRE_REFERENCE();
    pixelkit::Batch batch("magicwand-shapes");
    const uint32_t a = Rgb(255, 128, 0), back = Rgb(0, 0, 40);
    {
        Bitmap b;
        Draw(&b, 17, 12, [](int32_t x, int32_t y) { return (x + y) % 2 ? Rgb(10, 20, 30) : Rgb(200, 210, 220); });
        const Wand wand = {5, 5, 0, 0, 0, 0, 1};
        ASSERT_EQ(1, Apply(&b, wand));
        Add(&batch, b, wand, "checkerboard");
    }
    // An arch entered at the bottom of its left arm and a cup entered at the top
    // of its left arm: the other arm is reached only through the bend.
    for (bool arch : {true, false}) {
        Bitmap b;
        auto inShape = [&](int32_t x, int32_t y) {
            const int32_t yy = arch ? y : 29 - y;
            const bool arms = (x >= 5 && x < 10) || (x >= 30 && x < 35);
            return yy >= 5 && yy < 25 && x >= 5 && x < 35 && (arms || yy < 10);
        };
        Draw(&b, 40, 30, [&](int32_t x, int32_t y) { return inShape(x, y) ? a : back; });
        int64_t area = 0;
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) area += inShape(x, y);
        const Wand wand = {7, arch ? 24 : 5, Rgb(3, 3, 3), Rgb(3, 3, 3), 0, 0, area};
        ASSERT_EQ(1, Apply(&b, wand));
        Add(&batch, b, wand, arch ? "arch" : "cup");
    }
    for (bool fromCentre : {false, true}) {
        int64_t cells = 0;
        const std::vector<uint8_t> path = Spiral(41, &cells);
        Bitmap b;
        Draw(&b, 41, 41, [&](int32_t x, int32_t y) { return path[(size_t)y * 41 + x] ? a : back; });
        int32_t sx = 0, sy = 0;
        if (fromCentre) {
            // The inner end: the last cell of the path, found as a cell with one neighbour.
            for (int32_t y = 1; y < 40; ++y)
                for (int32_t x = 1; x < 40; ++x) {
                    auto at = [&](int32_t i, int32_t j) { return path[(size_t)j * 41 + i]; };
                    if (at(x, y) && at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) == 1) sx = x, sy = y;
                }
        }
        const Wand wand = {sx, sy, 0, 0, 0, 0, cells};
        ASSERT_EQ(1, Apply(&b, wand));
        Add(&batch, b, wand, fromCentre ? "spiral from its centre" : "spiral");
    }
    batch.Check(kScript);
}

// A comb: 35,000 teeth on a bar, each tooth a span of its own waiting on the
// stack, which grows past its first block of 32,768 spans.
TEST(MagicWand, StackGrowsPastItsFirstBlock) {
    Bitmap b;
    const int32_t width = 70000;
    ASSERT_TRUE(b.Create(width, 3, 8, 0));
    std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
    pal[1] = {255, 255, 255, 0};
    ASSERT_TRUE(b.SetPalette(pal));
    for (int32_t x = 0; x < width; ++x) {
        b.Row(2)[x] = 1;
        b.Row(0)[x] = b.Row(1)[x] = x % 2 == 0;
    }
    ASSERT_EQ(1, V_SetBitmapRegionMagicWand(&b.h, 1, 2, 0, 0, 1));
    uint64_t area = 0;
    ASSERT_EQ(1, get_bitmap_region_area(&b.h, &area));
    EXPECT_EQ(140000u, area);
}

TEST(MagicWand, RefusalsKeepTheRegion) {
    EXPECT_EQ(-2, V_SetBitmapRegionMagicWand(nullptr, 0, 0, 0, 0, 1));
    Bitmap b;
    ASSERT_TRUE(b.Create(8, 6, 24, ORDER_BGR));
    const RECT r = {1, 1, 3, 3};
    ASSERT_EQ(1, rect_region(&b.h.pRegion, &r));
    BitmapRegion* before = b.h.pRegion;
    RowCalls calls;
    BitmapCallbacks c = {};
    c.StructSize = 44;
    c.UserData = &calls;
    c.GetRow = CountingRows;
    c.Access = CountingAccess;
    ASSERT_EQ(1, V_SetBitmapCallbacks(&b.h, &c));
    ASSERT_EQ(1, V_ReleaseBitmap(&b.h));
    // Seeds outside the bitmap are refused before the bitmap is touched.
    const POINT outside[] = {{-1, 0}, {8, 0}, {0, 6}, {0, -1}};
    for (POINT p : outside) EXPECT_EQ(-13, V_SetBitmapRegionMagicWand(&b.h, p.x, p.y, 0, 0, 1)) << p.x << "," << p.y;
    EXPECT_EQ(0, calls.calls);
    ASSERT_EQ(1, V_AccessBitmap(&b.h));
    EXPECT_EQ(-13, V_SetBitmapRegionMagicWand(&b.h, 0, 0, 0, 0, 7)) << "a bad mode";
    // A read that fails during the fill ends it with its status.
    calls.calls = 0;
    calls.failFrom = 3;
    EXPECT_EQ(-7, V_SetBitmapRegionMagicWand(&b.h, 0, 0, 0, 0, 1));
    calls.failFrom = 0;
    EXPECT_EQ(before, b.h.pRegion);
    EXPECT_EQ(regiontest::Row(b.h.pRegion, 1), (std::vector<int32_t>{1, 3}));
    b.h.StructSize = 100;
    EXPECT_EQ(-789, V_SetBitmapRegionMagicWand(&b.h, 0, 0, 0, 0, 1));
    EXPECT_EQ(-789, V_SetBitmapRegionMagicWandEx(&b.h, 0, 0, 0, 0, 0, 1));
    b.h.StructSize = 216;

    // Grey windows that hold no bit (a 12-bit image that is not grey, a low bit
    // above the high bit) are refused: a grey mask of 0 would be a divisor.
    for (int k = 0; k < 2; ++k) {
        Bitmap g;
        ASSERT_TRUE(g.Create(8, 6, k == 0 ? 12 : 16, k == 0 ? ORDER_RGB : ORDER_GRAY));
        if (k == 1) g.h.LowBit = 9, g.h.HighBit = 4;
        ASSERT_EQ(1, rect_region(&g.h.pRegion, &r));
        EXPECT_EQ(-13, V_SetBitmapRegionMagicWand(&g.h, 2, 2, Rgb(9, 9, 9), Rgb(9, 9, 9), 1)) << k;
        EXPECT_EQ(regiontest::Row(g.h.pRegion, 1), (std::vector<int32_t>{1, 3}));
    }
}

// A seed that fails its own test starts no fill: the pixel above it, which would
// pass, stays out, and the empty region is applied with the mode.
TEST(MagicWand, SeedFailingTheExclusionGivesTheEmptyRegion) {
    Bitmap b;
    Draw(&b, 6, 4, [](int32_t, int32_t y) { return y < 2 ? Rgb(100, 100, 100) : Rgb(110, 100, 100); });
    ASSERT_EQ(1, V_SetBitmapRegionMagicWandEx(&b.h, 3, 2, Rgb(110, 0, 0), Rgb(20, 20, 20), Rgb(20, 20, 20), 1));
    ASSERT_NE(nullptr, b.h.pRegion);
    EXPECT_EQ(0u, b.h.pRegion->RowTableSize);
    // Without the exclusion the whole picture is one area.
    ASSERT_EQ(1, V_SetBitmapRegionMagicWand(&b.h, 3, 2, Rgb(20, 20, 20), Rgb(20, 20, 20), 1));
    uint64_t area = 0;
    ASSERT_EQ(1, get_bitmap_region_area(&b.h, &area));
    EXPECT_EQ(24u, area);
    // A picture of one colour whose red is the exclusion's: no pixel passes, and
    // mode 4 (union) keeps the current region.
    Draw(&b, 6, 4, [](int32_t, int32_t) { return Rgb(110, 100, 100); });
    const RECT r = {1, 1, 3, 3};
    ASSERT_EQ(1, rect_region(&b.h.pRegion, &r));
    ASSERT_EQ(1, V_SetBitmapRegionMagicWandEx(&b.h, 0, 3, Rgb(110, 0, 0), 0, 0, 4));
    EXPECT_EQ(regiontest::Row(b.h.pRegion, 2), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(2, b.h.pRegion->Bounds.bottom - b.h.pRegion->Bounds.top);
}
