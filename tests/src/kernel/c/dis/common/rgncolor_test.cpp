// Regions from colours: RGB ranges, HSV ranges (one through hue 0) and single
// colours on wizard: at every depth and layout against a numpy model of the
// tests on the decoded pixels (exact) and OpenCV's inRange; worked examples on
// hand-drawn rows; failures that leave the bitmap as it was.
#include <gtest/gtest.h>
#include <windows.h>
#include "pixelkit.h"
#include "regiontestkit.h"
#include "src/kernel/c/dis/common/rgncolor.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"

using pixelkit::Bitmap;
using pixelkit::Params;

namespace {

const char kScript[] = "tests/src/kernel/c/dis/common/rgncolor_ref.py";

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }
uint32_t Hsv(uint32_t h, uint32_t s, uint32_t v) { return h | s << 8 | v << 16; }
uint32_t Colour(const RGBQUAD& q) { return Rgb(q.rgbRed, q.rgbGreen, q.rgbBlue); }
uint32_t IndexAt(Bitmap& b, int32_t x, int32_t y) {
    const uint32_t bit = (uint32_t)x * b.h.BitsPerPixel;
    const uint8_t* row = b.Row(y);
    uint32_t v = 0;
    for (int32_t k = 0; k < b.h.BitsPerPixel; ++k) v = v << 1 | ((row[(bit + k) >> 3] >> (7 - ((bit + k) & 7))) & 1);
    return v;
}

// The runs of row y of the bitmap's region.
std::vector<int32_t> Runs(const BitmapHandle& b, int32_t y) { return regiontest::Row(b.pRegion, y); }

// A one-row bitmap of the depth holding the pixel values.
void OneRow(Bitmap* b, int32_t bpp, int32_t order, const std::vector<uint32_t>& pixels) {
    ASSERT_TRUE(b->Create((int32_t)pixels.size(), 1, bpp, order));
    for (size_t x = 0; x < pixels.size(); ++x) {
        if (bpp <= 8) {
            b->PutIndex((int32_t)x, 0, pixels[x]);
        } else {
            for (int k = 0; k < bpp / 8; ++k) b->Row(0)[x * (bpp / 8) + k] = (uint8_t)(pixels[x] >> (8 * k));
        }
    }
}

struct RowCalls {
    int calls = 0;
    int failAt = -1;       // the row whose read fails with -7
    bool nothing = false;  // answer every read without writing a byte
};

int __stdcall CountingRows(BitmapHandle*, void*, int32_t row, uint32_t, uint32_t count, void* user) {
    RowCalls* c = static_cast<RowCalls*>(user);
    ++c->calls;
    if (row == c->failAt) return -7;
    return c->nothing ? (int)count : 0;
}

void Watch(Bitmap* b, RowCalls* calls) {
    BitmapCallbacks c = {};
    c.StructSize = 44;
    c.UserData = calls;
    c.GetRow = CountingRows;
    ASSERT_EQ(1, V_SetBitmapCallbacks(&b->h, &c));
}

}  // namespace

TEST(RegionsFromColours, EveryDepthMatchesNumpyAndOpenCv) {
    REQUIRE_REFERENCE();
    pixelkit::Source wizard;
    if (!wizard.Load("wizard:")) GTEST_SKIP() << "ImageMagick is missing";
    pixelkit::Batch batch("rgncolor-wizard");
    for (const pixelkit::Kind& kind : pixelkit::AllKinds()) {
        Bitmap b;
        ASSERT_TRUE(pixelkit::Make(kind, wizard, &b)) << kind.name;
        const bool grey = kind.order == ORDER_GRAY;
        auto run = [&](const std::string& params, int status) {
            EXPECT_EQ(1, status) << kind.name << " " << params;
            EXPECT_REGION_VALID(b.h.pRegion);
            batch.Add(params, b.h);
        };
        std::vector<std::pair<uint32_t, uint32_t>> ranges = {{Rgb(60, 0, 40), Rgb(255, 200, 230)},
                                                             {Rgb(0, 0, 0), Rgb(90, 255, 120)}};
        if (grey) ranges.push_back({0x04006000, 0x0400C3FF});
        if (kind.flags & BITMAP_SIGNED) ranges.push_back({0x0400C000, 0x04002000});
        for (auto r : ranges)
            run(Params({{"lower", r.first}, {"upper", r.second}}, "range"),
                V_SetBitmapRegionColorRange(&b.h, r.first, r.second, 1));
        const std::pair<uint32_t, uint32_t> hsv[] = {{Hsv(130, 40, 30), Hsv(200, 255, 255)},
                                                     {Hsv(220, 30, 60), Hsv(25, 255, 255)},
                                                     {Hsv(0, 0, 100), Hsv(255, 0, 200)}};
        for (auto r : hsv)
            run(Params({{"lower", r.first}, {"upper", r.second}}, "hsv"),
                V_SetBitmapRegionHSVRange(&b.h, &r.first, &r.second, 1));
        std::vector<uint32_t> colours;
        if (kind.bpp <= 8) {
            RGBQUAD pal[256];
            ASSERT_EQ(1, V_GetBitmapPaletteEntries(&b.h, 0, (int32_t)b.h.nColors, pal));
            colours = {Colour(pal[IndexAt(b, 0, 0)]), 0x01000000u | IndexAt(b, b.h.Width / 2, b.h.Height / 2)};
            if (kind.bpp == 8) colours.push_back(Colour(pal[0]));  // entries 0 and 1 share it
        } else {
            colours = {0xFFFFFF, 0x04008000};
            if (grey) colours.push_back(0x0400FFFF);
        }
        for (uint32_t c : colours) run(Params({{"color", c}}, "color"), region_from_color(&b.h, c, 1));
    }
    batch.Check(kScript);
}

TEST(RegionsFromColours, WorkedExamples) {
    Bitmap b;
    // Index 3 of a 2-bit row, in the index form.
    OneRow(&b, 2, 0, {0, 1, 2, 3, 3, 2, 1, 0});
    ASSERT_TRUE(b.SetPalette({{0, 0, 0, 0}, {9, 9, 9, 0}, {7, 7, 7, 0}, {9, 9, 9, 0}}));
    ASSERT_EQ(1, region_from_color(&b.h, 0x01000003, 1));
    EXPECT_EQ(Runs(b.h, 0), (std::vector<int32_t>{3, 5}));
    // Colour (9, 9, 9): the first entry of the colour on fewer than 8 bits...
    ASSERT_EQ(1, region_from_color(&b.h, Rgb(9, 9, 9), 1));
    EXPECT_EQ(Runs(b.h, 0), (std::vector<int32_t>{1, 2, 6, 7}));
    // ...every entry of it on 8 bits.
    OneRow(&b, 8, 0, {0, 1, 2, 3, 3, 2, 1, 0});
    ASSERT_TRUE(b.SetPalette({{0, 0, 0, 0}, {9, 9, 9, 0}, {7, 7, 7, 0}, {9, 9, 9, 0}}));
    ASSERT_EQ(1, region_from_color(&b.h, Rgb(9, 9, 9), 1));
    EXPECT_EQ(Runs(b.h, 0), (std::vector<int32_t>{1, 2, 3, 5, 6, 7}));
    // A colour absent from the palette gives the empty region.
    ASSERT_EQ(1, region_from_color(&b.h, Rgb(1, 2, 3), 1));
    ASSERT_NE(nullptr, b.h.pRegion);
    EXPECT_EQ(0u, b.h.pRegion->RowTableSize);

    // The grey form on 24 bits selects (0x80, 0x80, 0x80).
    OneRow(&b, 24, ORDER_BGR, {0x808080, 0x808081, 0x7F7F7F, 0x808080});
    ASSERT_EQ(1, region_from_color(&b.h, 0x04008012, 1));
    EXPECT_EQ(Runs(b.h, 0), (std::vector<int32_t>{0, 1, 3, 4}));

    // 16-bit grey: colour words become the grey level ((255, 0, 0) is 64) and the
    // samples are tested after conversion to 8 bits; grey-form bounds are tested
    // on the samples, unsigned.
    OneRow(&b, 16, ORDER_GRAY, {0x4000, 0x3FFF, 0x40FF, 0x4100, 0x8000, 0xFFFF});
    ASSERT_EQ(1, region_from_color_range(&b.h, Rgb(255, 0, 0), Rgb(255, 0, 0), 1));
    EXPECT_EQ(Runs(b.h, 0), (std::vector<int32_t>{0, 1, 2, 3}));
    ASSERT_EQ(1, region_from_color_range(&b.h, 0x04008000, 0x0400FFFF, 1));
    EXPECT_EQ(Runs(b.h, 0), (std::vector<int32_t>{4, 6}));

    // A hue of a full turn, (255, 0, 1), is hue 0.
    EXPECT_EQ(1, hsv_in_range_8(255, 0, 1, Hsv(0, 0, 0), Hsv(10, 255, 255)));
    EXPECT_EQ(0, hsv_in_range_8(255, 0, 1, Hsv(1, 0, 0), Hsv(10, 255, 255)));
    EXPECT_EQ(1, hsv_in_range_8(0, 0, 255, Hsv(240, 0, 0), Hsv(16, 255, 255)) +
                     hsv_in_range_8(255, 0, 0, Hsv(240, 0, 0), Hsv(16, 255, 255)))
        << "blue (171) lies outside 240..16, red (0) inside";
    EXPECT_EQ(1, grey16_at_most(0x18000, 0x8000));
    EXPECT_EQ(0, grey16_at_most(0x8001, 0x8000));
    EXPECT_EQ(1, grey16_signed_at_most(0x8001, 0));
    EXPECT_EQ(1, region_color_nothing());
}

TEST(RegionsFromColours, WhitePixelsOfAMask) {
    BitmapHandle mask;
    ASSERT_EQ(1, V_CreateBitmap(&mask, 216, 1, 21, 3, 0, 1));
    ASSERT_EQ(1, V_AccessBitmap(&mask));
    const uint8_t rows[3][3] = {{0xFF, 0x00, 0xF8}, {0x81, 0xFF, 0x00}, {0x00, 0x00, 0x00}};
    for (int y = 0; y < 3; ++y) ASSERT_EQ(3, V_PutBitmapRow(&mask, rows[y], y, 3));
    ASSERT_EQ(1, V_SetBitmapRegionWhite(&mask, 0));
    EXPECT_REGION_VALID(mask.pRegion);
    EXPECT_EQ(Runs(mask, 0), (std::vector<int32_t>{0, 8, 16, 21}));
    EXPECT_EQ(Runs(mask, 1), (std::vector<int32_t>{0, 1, 7, 16}));
    EXPECT_EQ(Runs(mask, 2), (std::vector<int32_t>{}));
    EXPECT_EQ(2, mask.pRegion->Bounds.bottom);
    // The same from run-length rows.
    regiontest::Owned plain(mask.pRegion);
    mask.pRegion = nullptr;
    ASSERT_EQ(1, V_ChangeBitmapCompression(&mask, 1));
    ASSERT_EQ(1, V_SetBitmapRegionWhite(&mask, 0));
    EXPECT_TRUE(regiontest::Same(plain, mask.pRegion));
    V_ReleaseBitmap(&mask);
    V_FreeBitmap(&mask);
}

TEST(RegionsFromColours, PaletteWithoutAPassingEntryReadsNoRow) {
    Bitmap b;
    ASSERT_TRUE(b.Create(9, 5, 4, 0));
    ASSERT_TRUE(b.SetPalette(std::vector<RGBQUAD>(16, RGBQUAD{0, 0, 0, 0})));
    const RECT r = {1, 1, 4, 4};
    ASSERT_EQ(1, rect_region(&b.h.pRegion, &r));
    RowCalls calls;
    Watch(&b, &calls);
    ASSERT_EQ(1, region_from_color_range(&b.h, Rgb(1, 1, 1), Rgb(255, 255, 255), 1));
    EXPECT_EQ(0, calls.calls);
    ASSERT_NE(nullptr, b.h.pRegion);
    EXPECT_EQ(0u, b.h.pRegion->RowTableSize) << "the empty region replaces the old one";
    ASSERT_EQ(1, region_from_color_range(&b.h, 0, 0, 1));
    EXPECT_EQ(5, calls.calls);
    EXPECT_EQ(Runs(b.h, 4), (std::vector<int32_t>{0, 9}));
}

TEST(RegionsFromColours, RefusalsAndFailuresKeepTheRegion) {
    EXPECT_EQ(-2, region_from_color_range(nullptr, 0, 0, 1));
    EXPECT_EQ(-2, build_hsv_range_region(nullptr, 1, 0, 0));
    EXPECT_EQ(-2, region_from_color(nullptr, 0, 1));
    const uint32_t lo = 0, hi = 0xFFFFFF;
    EXPECT_EQ(-2, V_SetBitmapRegionHSVRange(nullptr, &lo, &hi, 1));
    BitmapHandle unallocated;
    ASSERT_EQ(1, V_InitBitmap(&unallocated, 216, 4, 4, 24));
    EXPECT_EQ(-2, V_SetBitmapRegionColorRange(&unallocated, 0, 0, 1));
    unallocated.StructSize = 100;
    EXPECT_EQ(-789, V_SetBitmapRegionColorRange(&unallocated, 0, 0, 1));
    EXPECT_EQ(-789, V_SetBitmapRegionHSVRange(&unallocated, &lo, &hi, 1));
    EXPECT_EQ(-789, V_SetBitmapRegionWhite(&unallocated, 0));

    for (int32_t bpp : {8, 24}) {
        Bitmap b;
        ASSERT_TRUE(b.Create(6, 8, bpp, bpp == 8 ? 0 : ORDER_BGR));
        if (bpp == 8) {
            ASSERT_TRUE(b.SetPalette(std::vector<RGBQUAD>(256, RGBQUAD{0, 0, 0, 0})));
        }
        const RECT r = {1, 1, 3, 3};
        ASSERT_EQ(1, rect_region(&b.h.pRegion, &r));
        BitmapRegion* before = b.h.pRegion;
        EXPECT_EQ(-13, V_SetBitmapRegionHSVRange(&b.h, nullptr, &hi, 1));
        EXPECT_EQ(-13, region_from_color(&b.h, 0, 7)) << "a bad mode";
        // A row that cannot be read stops the operation with its status.
        RowCalls calls;
        calls.failAt = 5;
        Watch(&b, &calls);
        EXPECT_EQ(-7, region_from_color_range(&b.h, 0, 0xFFFFFF, 1)) << bpp;
        EXPECT_EQ(-7, build_hsv_range_region(&b.h, 1, 0, 0xFFFFFF)) << bpp;
        EXPECT_EQ(12, calls.calls);
        EXPECT_EQ(before, b.h.pRegion);
        EXPECT_EQ(Runs(b.h, 1), (std::vector<int32_t>{1, 3}));
    }
}

// A read that gives the row without writing it leaves the buffer as it was: the
// buffer starts cleared, so such rows are rows of zeros, whatever the heap held.
TEST(RegionsFromColours, RowsStartFromAClearedBuffer) {
    for (int round = 0; round < 2; ++round) {
        Bitmap b;
        ASSERT_TRUE(b.Create(300, 40, 24, ORDER_BGR));
        RowCalls calls;
        if (round == 0) {
            memset(b.h.pData, 0x99, (size_t)b.h.BytesPerLine * 40);  // leaves 0x99 bytes in the freed heap
        } else {
            calls.nothing = true;
            Watch(&b, &calls);
        }
        ASSERT_EQ(1, region_from_color(&b.h, 0, 1));
        const std::vector<int32_t> expected = round == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{0, 300};
        EXPECT_EQ(expected, Runs(b.h, 39)) << round;
    }
}
