// Paint window and display utilities: windows and their tables on grey and
// 8-bit bitmaps in both layouts, paint palettes, the monotonic test, image
// fitting in every mode and alignment against a model of the formulas (exact),
// the page-fit resolution; refusals of windows, sizes and resolutions.
#include <gtest/gtest.h>
#include <windows.h>
#include <random>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/paintwindow.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

// Builds a grey ramp from 0 to 255 in n entries; n must be at least 2, because n - 1 divides. With
// n = 256 each entry holds its own index. RGBQUAD lists blue, green, red, so fallAtEnd drops only
// the red of the last entry to 3 and leaves its blue and green at 255.
std::vector<RGBQUAD> Ramp(uint32_t n, bool fallAtEnd = false) {
    std::vector<RGBQUAD> lut(n);
    for (uint32_t i = 0; i < n; ++i) {
        const BYTE v = (BYTE)(i * 255 / (n - 1));
        lut[i] = {v, v, (BYTE)(fallAtEnd && i == n - 1 ? 3 : v), 0};
    }
    return lut;
}

}  // namespace

TEST(PaintWindow, WindowsAndTablesOnGreyBitmaps) {
    BitmapHandle b;
    ASSERT_EQ(V_InitBitmap(&b, sizeof b, 8, 8, 12), 1);
    b.Order = ORDER_GRAY;
    EXPECT_EQ(V_SetBitmapPaintWindow(&b, 4, 2, nullptr, 0, 0), -13);
    EXPECT_EQ(V_SetBitmapPaintWindow(&b, 0, 5, nullptr, 4, 0), -13) << "a count without a table";
    EXPECT_EQ(V_SetBitmapPaintWindow(&b, 0, 5, nullptr, 0, 2), -13);
    EXPECT_EQ(V_SetBitmapPaintWindow(nullptr, 0, 5, nullptr, 0, 0), -2);
    // Negative bits ask for the full range: a 12-bit bitmap gets bits 0 to 11.
    ASSERT_EQ(V_SetBitmapPaintWindow(&b, -3, -1, nullptr, 0, 0), 1);
    EXPECT_EQ(b.PaintLowBit, 0);
    EXPECT_EQ(b.PaintHighBit, 11);

    // Mode 1: the data window and the table, 16-bit entries channel x 257.
    std::vector<RGBQUAD> ramp = Ramp(256);
    // Bits 2 to 9 make an 8-bit window, so 256 entries cover it and MaxVal becomes 2^8 - 1 = 255.
    ASSERT_EQ(V_SetBitmapPaintWindow(&b, 2, 9, ramp.data(), 256, 1), 1);
    EXPECT_EQ(b.LowBit, 2);
    EXPECT_EQ(b.HighBit, 9);
    EXPECT_EQ(b.MaxVal, 255);
    EXPECT_EQ(b.LUTLength, 256u);
    EXPECT_EQ(b.LUTLength16, 256u);
    ASSERT_TRUE(b.pLUT && b.pLUT != ramp.data() && b.pLUT16);
    // A 16-bit entry is four words in the order blue, green, red, reserved, so 4 * 255 + 2 is the
    // red of the last entry. 255 * 257 = 65535 shows that full white stays full white.
    EXPECT_EQ(b.pLUT16[4 * 255 + 2], 255 * 257);
    EXPECT_EQ(b.Flags & (BITMAP_USE_LUT | BITMAP_NON_LINEAR_LUT), (uint32_t)BITMAP_USE_LUT);
    std::vector<RGBQUAD> bent = Ramp(256, true);
    ASSERT_EQ(V_SetBitmapPaintWindow(&b, 2, 9, bent.data(), 256, 1), 1);
    EXPECT_TRUE(b.Flags & BITMAP_NON_LINEAR_LUT) << "red rises, then falls";
    // Giving the bitmap its own table keeps it.
    RGBQUAD* own = b.pLUT;
    // The pointer passed in is the one the bitmap already holds, so the setter must not free its
    // old table before taking the new one. Mode 0 keeps the table but clears both table flags.
    ASSERT_EQ(V_SetBitmapPaintWindow(&b, 2, 9, own, 256, 0), 1);
    EXPECT_EQ(b.pLUT, own);
    EXPECT_EQ(b.Flags & (BITMAP_USE_LUT | BITMAP_NON_LINEAR_LUT), 0u);
    ASSERT_EQ(V_SetBitmapPaintWindow(&b, 2, 9, nullptr, 0, 0), 1);
    EXPECT_TRUE(!b.pLUT && !b.LUTLength && !b.pLUT16 && !b.LUTLength16);

    // 16-bit tables: kept as given, the 8-bit table from their high bytes.
    std::vector<uint16_t> wide(4 * 16);
    // Each channel gets its own offset, so a mixed-up channel or entry shows. Entry 7 has green
    // 28000 + 300 = 28300, whose high byte is 110. The largest value, 60900, still fits in 16
    // bits.
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c) wide[4 * i + c] = (uint16_t)(i * 4000 + c * 300);
    ASSERT_EQ(V_SetBitmapPaintWindowExt(&b, 0, 3, wide.data(), 16, 1), 1);
    ASSERT_TRUE(b.pLUT16 && b.pLUT);
    EXPECT_EQ(b.pLUT16[4 * 7 + 1], wide[4 * 7 + 1]);
    EXPECT_EQ(b.pLUT[7].rgbGreen, (wide[4 * 7 + 1]) >> 8);
    EXPECT_EQ(b.MaxVal, 15);
    EXPECT_FALSE(b.Flags & BITMAP_NON_LINEAR_LUT);
    V_FreeBitmap(&b);

    // The older layout: the 16-bit form gives 8-bit tables only.
    BitmapHandle old;
    // The variable has the full size, but 176 is passed as the structure size, and that size is
    // what selects the older layout. Red of entry 15 is 60600, so its 8-bit value is 236.
    ASSERT_EQ(V_InitBitmap(&old, 176, 8, 8, 16), 1);
    old.Order = ORDER_GRAY;
    ASSERT_EQ(V_SetBitmapPaintWindowExt(&old, 0, 3, wide.data(), 16, 1), 1);
    ASSERT_TRUE(old.pLUT);
    EXPECT_EQ(old.pLUT[15].rgbRed, (wide[4 * 15 + 2]) >> 8);
    V_FreeBitmap(&old);

    BitmapHandle colour;
    ASSERT_EQ(V_InitBitmap(&colour, sizeof colour, 8, 8, 24), 1);
    EXPECT_EQ(V_SetBitmapPaintWindowExt(&colour, 0, 7, nullptr, 0, 0), -13) << "neither 8-bit nor grey";
}

TEST(PaintWindow, PaintPalettesOfEightBitBitmaps) {
    BitmapHandle b;
    ASSERT_EQ(V_InitBitmap(&b, sizeof b, 8, 8, 8), 1);
    ASSERT_EQ(V_SetBitmapPaintWindow(&b, 2, 5, nullptr, 0, 1), 1);
    ASSERT_EQ(b.nColors, 256u);
    // The palette is indexed by the whole pixel byte, so all 256 entries are filled even though
    // the window has only 16 levels. Bits outside the window are ignored: 0x6B is 107, 107 >> 2 is
    // 26, and 26 & 15 gives level 10. The level is stored as it is, not stretched to 255.
    for (int i = 0; i < 256; ++i) {
        const BYTE k = (BYTE)((i >> 2) & 15);
        EXPECT_TRUE(b.pPalette[i].rgbBlue == k && b.pPalette[i].rgbGreen == k && b.pPalette[i].rgbRed == k) << i;
    }
    EXPECT_FALSE(b.Flags & BITMAP_USE_LUT);
    // A table gives its entries; it must hold every index of the window.
    std::vector<RGBQUAD> lut(16);
    for (int i = 0; i < 16; ++i) lut[i] = {(BYTE)(i * 3), (BYTE)(200 - i), (BYTE)(i * 16), 7};
    ASSERT_EQ(V_SetBitmapPaintWindow(&b, 2, 5, lut.data(), 16, 0), 1);
    // 0x6B selects level 10, so the entry must equal {30, 190, 160, 7}. Comparing four bytes
    // includes the reserved one.
    EXPECT_EQ(memcmp(&b.pPalette[0x6B], &lut[(0x6B >> 2) & 15], 4), 0);
    EXPECT_EQ(V_SetBitmapPaintWindow(&b, 2, 5, lut.data(), 15, 0), -13) << "index 15 would be read past the table";
    // 16-bit entries round to bytes: (w + 127) >> 8, 255 from 65408 up.
    std::vector<uint16_t> wide(4 * 256);
    // Odd entries are one below a multiple of 257, so rounding matters: entry 1 is 256, and (256 +
    // 127) >> 8 is 1.
    for (int i = 0; i < 256; ++i) wide[4 * i] = wide[4 * i + 1] = wide[4 * i + 2] = (uint16_t)(i * 257 - (i & 1));
    // These two values sit at the edge of the formula: 65407 + 127 = 65534 and 65408 + 127 = 65535
    // both shift to 255. From 65409 up the sum shifts to 256, which a byte would hold as 0, hence
    // the fixed 255 there.
    wide[4 * 3] = 65407;
    wide[4 * 4] = 65408;
    ASSERT_EQ(V_SetBitmapPaintWindowExt(&b, 0, 7, wide.data(), 256, 0), 1);
    EXPECT_EQ(b.pPalette[1].rgbGreen, (257 - 1 + 127) >> 8);
    EXPECT_EQ(b.pPalette[3].rgbBlue, 255) << "65407 rounds to 255 too";
    EXPECT_EQ(b.pPalette[4].rgbBlue, 255);
    V_FreeBitmap(&b);

    // The monotonic test from the middle puts the entries of negative samples first.
    std::vector<RGBQUAD> signedRamp(256);
    // Entry 0 holds 128, entry 127 holds 255, entry 128 holds 0 and entry 255 holds 127. Read from
    // index 0 the ramp drops in the middle; read from index 128 and wrapped round, it rises all
    // the way.
    for (int i = 0; i < 256; ++i) {
        const BYTE v = (BYTE)((i + 128) & 255);
        signedRamp[i] = {v, v, v, 0};
    }
    EXPECT_EQ(is_palette_non_monotonic(0, signedRamp.data(), 256), 1);
    EXPECT_EQ(is_palette_non_monotonic(1, signedRamp.data(), 256), 0);
    EXPECT_EQ(is_palette_non_monotonic(0, nullptr, 256), 0);
    EXPECT_EQ(is_palette_non_monotonic(0, signedRamp.data(), 1), 0);
}

TEST(PaintWindow, FittingAgainstTheModel) {
    REQUIRE_REFERENCE();
    // In the first row 200x100 is halved to 100x50, and the 50 rows left over are split into 25
    // above and 25 below. In the second the image keeps its size, with 25 free on each side. In
    // the third the target is filled whatever the image's proportions.
    struct {
        uint32_t w, h;
        RECT r;
        uint32_t mode, ha, va;
        RECT want;
    } worked[] = {{200, 100, {0, 0, 100, 100}, 2, 2, 2, {0, 25, 100, 75}},
                  {50, 50, {0, 0, 100, 100}, 1, 1, 1, {25, 25, 75, 75}},
                  {33, 7000, {5, 6, 70, 80}, 4, 3, 2, {5, 6, 70, 80}}};
    for (auto c : worked) {
        RECT r = c.r;
        ASSERT_EQ(fit_rect_into_rect(c.w, c.h, &r, c.mode, c.ha, c.va), 1);
        EXPECT_TRUE(EqualRect(&r, &c.want)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    // Refusals leave the rectangle as it was.
    const RECT start = {10, 20, 30, 40};
    // Each row breaks one rule: zero width, zero height, right before left, bottom above top, a
    // mode past 5, and alignments past 3.
    struct {
        uint32_t w, h;
        RECT r;
        uint32_t mode, ha, va;
    } refused[] = {{0, 5, start, 2, 0, 0},           {5, 0, start, 3, 0, 0},  {5, 5, {30, 20, 10, 40}, 2, 0, 0},
                   {5, 5, {10, 40, 30, 20}, 0, 0, 0}, {5, 5, start, 6, 0, 0},  {5, 5, start, 2, 4, 0},
                   {5, 5, start, 2, 0, 9}};
    for (auto c : refused) {
        RECT r = c.r;
        EXPECT_EQ(fit_rect_into_rect(c.w, c.h, &r, c.mode, c.ha, c.va), -13) << c.w << "x" << c.h << " " << c.mode;
        EXPECT_TRUE(EqualRect(&r, &c.r));
    }
    EXPECT_EQ(fit_rect_into_rect(5, 5, nullptr, 0, 0, 0), -13);

    // Seeded cases in every mode and alignment against the model.
    std::mt19937 rng(4118);
    std::string lines;
    for (int i = 0; i < 4000; ++i) {
        // Every third width and every fifth height is drawn from 1 to 20, so tiny and very narrow
        // images are covered as well as large ones.
        const uint32_t w = 1 + rng() % (i % 3 ? 3000 : 20), h = 1 + rng() % (i % 5 ? 3000 : 20);
        RECT r;
        r.left = (int32_t)(rng() % 2000) - 1000;
        r.top = (int32_t)(rng() % 2000) - 1000;
        // The extent runs from 0 to 2499, so the target may be empty but never inverted; the call
        // is expected to accept an empty one.
        r.right = r.left + (int32_t)(rng() % 2500);
        r.bottom = r.top + (int32_t)(rng() % 2500);
        // The divisors make the three choices run through all 6 * 4 * 4 = 96 combinations before
        // repeating, so 4000 cases cover each at least 41 times.
        const uint32_t mode = i % 6, ha = (i / 6) % 4, va = (i / 24) % 4;
        RECT out = r;
        ASSERT_EQ(fit_rect_into_rect(w, h, &out, mode, ha, va), 1);
        // One case is a line of 13 numbers: image size, target, mode, both alignments, result. The
        // reference script reads them in this order, so the two must change together.
        lines += std::to_string(w) + " " + std::to_string(h);
        for (LONG v : {r.left, r.top, r.right, r.bottom}) lines += " " + std::to_string(v);
        for (uint32_t v : {mode, ha, va}) lines += " " + std::to_string(v);
        for (LONG v : {out.left, out.top, out.right, out.bottom}) lines += " " + std::to_string(v);
        lines += "\n";
    }
    const std::string file = host::ScratchDir() + "/fit-cases.txt";
    ASSERT_TRUE(host::WriteFile(file, std::vector<uint8_t>(lines.begin(), lines.end())));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/paintwindow_ref.py", host::Quote(file));
}

TEST(PaintWindow, PageFitResolution) {
    int32_t x = -1, y = -1;
    // 1700 / 200 is 8.5 inches and 2200 / 200 is 11, so 200 is the resolution at which the image
    // just fills that page.
    EXPECT_EQ(fit_resolution_to_page(1700, 2200, 72, 72, &x, &y), 1);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 200);
    EXPECT_EQ(fit_resolution_to_page(1700, 2200, 96, 72, &x, &y), 2);
    EXPECT_EQ(fit_resolution_to_page(500, 700, 72, 72, &x, &y), 2) << "fits the page already";
    EXPECT_EQ(fit_resolution_to_page(0, 800, 72, 72, &x, &y), 2);
    // Landscape images fit the page turned; both sizes go by the horizontal resolution.
    EXPECT_EQ(fit_resolution_to_page(2200, 1700, 50, 25, &x, &y), 1);
    // 2200 pixels over 11 inches give 200, and the vertical value keeps the 50 to 25 ratio, so it
    // becomes 100.
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 100);
    // The outputs are reset because the calls above wrote to them; only then can the later check
    // show that a refusal leaves them alone.
    x = y = -1;
    for (int32_t bad : {0, -72}) {
        EXPECT_EQ(fit_resolution_to_page(1700, 2200, bad, 72, &x, &y), -13);
        EXPECT_EQ(fit_resolution_to_page(1700, 2200, 72, bad, &x, &y), -13);
    }
    EXPECT_EQ(x, -1) << "nothing written";
    EXPECT_EQ(fit_resolution_to_page(1700, 2200, 72, 72, nullptr, &y), -814);

    BitmapHandle b;
    ASSERT_EQ(V_InitBitmap(&b, sizeof b, 1700, 2200, 1), 1);
    b.XResolution = b.YResolution = 72;
    EXPECT_EQ(V_FitBitmapResolutionToPage(&b), 1);
    EXPECT_EQ(b.XResolution, 200);
    EXPECT_EQ(b.YResolution, 200);
    EXPECT_EQ(V_FitBitmapResolutionToPage(nullptr), -814);
    // V_InitBitmap takes 176 as a structure size, but this function refuses it.
    b.StructSize = 176;
    EXPECT_EQ(V_FitBitmapResolutionToPage(&b), -789);
}
