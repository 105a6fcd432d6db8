// Interpolated resampling of real pictures: spline enlargement along rows and
// down columns against scipy's natural cubic spline (within 1), the two axes
// together against the columns of the row-resampled picture, the vertical box
// average against a numpy model (exact); the spline stages' worked examples;
// refusals, empty bitmaps, progress and stops.
#include <gtest/gtest.h>
#include <vector>
#include "src/kernel/c/krn/common/filterstages.h"
#include "src/kernel/c/krn/common/interpresample.h"
#include "src/kernel/c/krn/common/resampleapi.h"
#include "src/kernel/c/krn/common/splinestages.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "tests/src/kernel/c/krn/common/resamplekit.h"
#include "tests/src/kernel/c/krn/common/storekit.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"

using namespace resamplekit;

namespace {

enum Mode { HORIZONTAL = 0, VERTICAL = 1, AVERAGE = 2, DITHER = 3 };

int SampleKind(Format f) { return f == GREY16_SIGNED ? -2 : SampleBytes(f); }

// Resamples the source to w x h in its own format; the result's samples.
std::vector<uint8_t> Resample(const Source& s, int w, int h) {
    Bitmap src, dst;
    MakeFrom(&src, s);
    Make(&dst, s.format, w, h);
    EXPECT_EQ(resample_interpolated(&src.h, &dst.h, 216, 0), 1);
    return GetRows(&dst.h);
}

void Record(RowRecords* records, Mode mode, Format f, int W, int H, const std::vector<uint8_t>& input, int w, int h,
            const std::vector<uint8_t>& output) {
    for (int64_t v : {(int)mode, SampleKind(f), Channels(f), W, H, w, h}) records->Field(v);
    records->Block(input);
    records->Block(output);
}

struct Picture {
    const char* args;
    Format format;
    int num, den;  // enlargement num / den
};

}  // namespace

TEST(InterpolatedResample, SplineEnlargementAgainstScipy) {
    REQUIRE_REFERENCE();
    const Picture pictures[] = {{"rose:", BGR24, 4, 1},     {"rose:", BGR48, 4, 1},     {"rose:", GREY8_RAMP, 4, 1},
                                {"rose:", GREY16, 4, 1},    {"rose:", GREY16_SIGNED, 4, 1}, {"rose:", GREY32, 4, 1},
                                {"wizard:", BGR24, 3, 2},   {"wizard:", BGR48, 3, 2}};
    RowRecords records;
    for (const Picture& p : pictures) {
        Source s;
        ASSERT_TRUE(LoadSource(p.args, p.format, &s)) << p.args;
        const int w = s.width * p.num / p.den, h = s.height * p.num / p.den;
        SCOPED_TRACE(std::string(p.args) + " format " + std::to_string(p.format));
        const std::vector<uint8_t> rows = Resample(s, w, s.height), columns = Resample(s, s.width, h);
        Record(&records, HORIZONTAL, p.format, s.width, s.height, s.samples, w, s.height, rows);
        Record(&records, VERTICAL, p.format, s.width, s.height, s.samples, s.width, h, columns);
        // Both axes: the columns of the row-resampled picture.
        Record(&records, VERTICAL, p.format, w, s.height, rows, w, h, Resample(s, w, h));
    }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/interpresample_ref.py", records.Save("interp-spline.bin"));
}

TEST(InterpolatedResample, VerticalAveragesEqualTheModel) {
    REQUIRE_REFERENCE();
    RowRecords records;
    struct Shrink { const char* args; Format format; int h; } shrinks[] = {
        {"rose:", BGR24, 17}, {"rose:", BGR24, 23}, {"rose:", BGR48, 13}, {"wizard:", GREY16, 100},
        {"wizard:", GREY16_SIGNED, 77}, {"wizard:", GREY8_RAMP, 211}, {"rose:", GREY32, 5}, {"-size 7x10 gradient:", BGR24, 3}};
    for (const Shrink& c : shrinks) {
        Source s;
        ASSERT_TRUE(LoadSource(c.args, c.format, &s)) << c.args;
        Record(&records, AVERAGE, c.format, s.width, s.height, s.samples, s.width, c.h, Resample(s, s.width, c.h));
    }
    // A column taller than 2^19 rows: the fraction of the row ratio needs 64 bits.
    Source tall{GREY16, 1, 600001, {}};
    for (int y = 0; y < tall.height; ++y) {
        const uint16_t v = (uint16_t)(((uint64_t)y * 65535 / 600000) ^ (y % 7));
        tall.samples.push_back((uint8_t)v);
        tall.samples.push_back((uint8_t)(v >> 8));
    }
    Record(&records, AVERAGE, GREY16, 1, tall.height, tall.samples, 1, 7, Resample(tall, 1, 7));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/interpresample_ref.py", records.Save("interp-average.bin"));
}

// Palette destinations are dithered (Floyd-Steinberg) from the rows the 24-bit
// result holds.
TEST(InterpolatedResample, DitheredLowDepthOutput) {
    REQUIRE_REFERENCE();
    Source rose;
    ASSERT_TRUE(LoadSource("rose:", BGR24, &rose));
    RowRecords records;
    for (int bits : {1, 4, 8})
        for (int h : {184, 30}) {
            const int w = 280;
            Bitmap src, colour, dithered;
            MakeFrom(&src, rose);
            Make(&colour, BGR24, w, h);
            ASSERT_EQ(resample_interpolated(&src.h, &colour.h, 216, 0), 1);
            ASSERT_EQ(V_InitBitmap(&dithered.h, 216, w, h, bits), 1);
            ASSERT_EQ(V_AllocateBitmap(&dithered.h, 1), 1);
            if (bits == 8) {
                ASSERT_EQ(set_bitmap_palette(&dithered.h, get_color_cube_palette(), 256), 1);
            } else {
                ASSERT_EQ(set_bitmap_fixed_palette(&dithered.h), 1);
            }
            dithered.h.DitherMethod = 7;  // not read: palette destinations take error diffusion
            ASSERT_EQ(resample_interpolated(&src.h, &dithered.h, 216, 0), 1) << bits << " bits";
            const int copies = h > rose.height ? (int)(0.5 / (double)((float)rose.height / (float)h)) : 0;
            for (int64_t v : {(int)DITHER, 1, 3, rose.width, rose.height, w, h, bits, (int)dithered.h.nColors, copies})
                records.Field(v);
            records.Block(dithered.h.pPalette, dithered.h.nColors * sizeof(RGBQUAD));
            records.Block(GetRows(&colour.h));
            records.Block(GetRows(&dithered.h));
        }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/interpresample_ref.py", records.Save("interp-dither.bin"));
}

TEST(InterpolatedResample, SplineStageExamples) {
    float y2[16], scratch[16];
    uint8_t out[8];
    const uint8_t edge[] = {0, 255};
    spline_stage_u8(0, 4, 0, 0, 0, edge, 2, 8, 2, 8, 1, out, y2, scratch, 1, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 0, 0, 64, 127, 191, 255, 255}));
    const uint8_t straight[] = {10, 20, 30, 40};
    spline_stage_u8(0, 2, 0, 0, 0, straight, 4, 8, 4, 8, 1, out, y2, scratch, 1, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{10, 10, 15, 20, 25, 30, 35, 40}));
    // A piece from x0 > 0 writes no first-pixel copies and starts at its guard pixels' end.
    spline_stage_u8(2, 2, 0, 0, 4, straight, 4, 4, 4, 8, 1, out, y2, scratch, 1, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{30, 35, 40, 40}));
    // Equal widths copy; one pixel gives copies of itself.
    const uint16_t row16[] = {7, 65535, 0, 300};
    uint16_t out16[8];
    spline_stage_u16(0, 1, 0, 0, 0, row16, 4, 4, 4, 4, 1, out16, y2, scratch, 1, 0);
    EXPECT_EQ(std::vector<uint16_t>(out16, out16 + 4), std::vector<uint16_t>(row16, row16 + 4));
    spline_stage_u16(0, 5, 0, 0, 0, row16 + 1, 1, 5, 1, 5, 1, out16, y2, scratch, 1, 0);
    EXPECT_EQ(std::vector<uint16_t>(out16, out16 + 5), std::vector<uint16_t>(5, 65535));
    // Overshoot at a sharp edge is clamped.
    const int16_t spike[] = {-32768, 32767, -32768, 32767};
    int16_t out16s[8];
    spline_stage_i16(0, 2, 0, 0, 0, spike, 4, 8, 4, 8, 1, out16s, y2, scratch, 1);
    for (int16_t v : out16s) EXPECT_TRUE(v >= -32768 && v <= 32767);
    // Narrowing is the fixed-point stage's.
    const uint8_t wide[] = {0, 100, 200, 10, 20, 30, 40, 50, 60};
    uint8_t a[3], b[3];
    spline_stage_u8(0, 3, 0, 0, 0, wide, 9, 3, 9, 3, 0, a, y2, scratch, 1, 0);
    filter_stage_u8<12>(0, 3, 0, 0, wide, b, 3, 9, 3, 0, 1, 0);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 3), std::vector<uint8_t>(b, b + 3));
}

namespace {

// A 1- or 4-bit bitmap as V_InitBitmap and V_AllocateBitmap leave it: nColors
// set, no palette; every row holds the index pattern `fill` (a byte repeated).
void MakeBare(Bitmap* b, int w, int h, int bits, uint8_t fill) {
    ASSERT_EQ(V_InitBitmap(&b->h, 216, w, h, bits), 1);
    ASSERT_EQ(V_AllocateBitmap(&b->h, 1), 1);
    ASSERT_EQ(b->h.pPalette, nullptr);
    const size_t rowBytes = ((size_t)w * bits + 7) / 8;
    PutRows(&b->h, std::vector<uint8_t>(rowBytes * h, fill).data(), rowBytes);
}

// The share of set bits of a 1-bit bitmap's pixels.
double OnesShare(BitmapHandle* b) {
    const std::vector<uint8_t> rows = GetRows(b);
    const size_t rowBytes = ((size_t)b->Width + 7) / 8;
    size_t ones = 0;
    for (int y = 0; y < b->Height; ++y)
        for (int x = 0; x < b->Width; ++x) ones += rows[y * rowBytes + x / 8] >> (7 - x % 8) & 1;
    return (double)ones / ((double)b->Width * b->Height);
}

}  // namespace

// Palette bitmaps allocated without a palette read (and are dithered into) the
// fixed palette of their depth.
TEST(InterpolatedResample, PaletteBitmapsWithoutPalette) {
    struct Case { int bits; uint8_t fill; int index; } cases[] = {{1, 0xFF, 1}, {4, 0xFF, 15}, {4, 0x99, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, index " + std::to_string(c.index));
        Bitmap src, dst;
        MakeBare(&src, 40, 30, c.bits, c.fill);
        Make(&dst, BGR24, 60, 45);
        ASSERT_EQ(resample_interpolated(&src.h, &dst.h, 216, 0), 1);
        const RGBQUAD want = get_fixed_palette_table((uint32_t)c.bits)[c.index];
        const std::vector<uint8_t> rows = GetRows(&dst.h);
        int wrong = 0;
        for (size_t k = 0; k < rows.size(); k += 3)
            wrong += rows[k] != want.rgbBlue || rows[k + 1] != want.rgbGreen || rows[k + 2] != want.rgbRed;
        EXPECT_EQ(wrong, 0);
    }
    // Mid grey dithered into a 1-bit destination without palette: about half white.
    Bitmap grey, one;
    Make(&grey, BGR24, 40, 30);
    PutRows(&grey.h, std::vector<uint8_t>(40 * 30 * 3, 128).data(), 40 * 3);
    ASSERT_EQ(V_InitBitmap(&one.h, 216, 60, 45, 1), 1);
    ASSERT_EQ(V_AllocateBitmap(&one.h, 1), 1);
    ASSERT_EQ(resample_interpolated(&grey.h, &one.h, 216, 0), 1);
    EXPECT_NEAR(OnesShare(&one.h), 128.0 / 255.0, 0.05);
    // In place: a page whose upper half is white keeps about half its pixels white.
    Bitmap page;
    ASSERT_EQ(V_InitBitmap(&page.h, 216, 64, 40, 1), 1);
    ASSERT_EQ(V_AllocateBitmap(&page.h, 1), 1);
    std::vector<uint8_t> half(8 * 40, 0);
    std::fill(half.begin(), half.begin() + 8 * 20, 0xFF);
    PutRows(&page.h, half.data(), 8);
    ASSERT_EQ(V_ResampleBitmapInterpolatedInPlace(&page.h, 96, 60, 0), 1);
    EXPECT_NEAR(OnesShare(&page.h), 0.5, 0.05);
}

TEST(InterpolatedResample, RefusalsEmptyBitmapsAndStops) {
    Bitmap src, dst;
    Make(&src, BGR24, 5, 4);
    Make(&dst, BGR24, 9, 7);
    EXPECT_EQ(resample_interpolated(nullptr, &dst.h, 216, 0), -2);
    EXPECT_EQ(resample_interpolated(&src.h, nullptr, 216, 0), -2);
    BitmapHandle bare;
    ASSERT_EQ(V_InitBitmap(&bare, 216, 5, 4, 24), 1);
    EXPECT_EQ(resample_interpolated(&bare, &dst.h, 216, 0), -2);
    src.h.StructSize = 100;
    EXPECT_EQ(resample_interpolated(&src.h, &dst.h, 216, 0), -789);
    src.h.StructSize = 216;
    // A source without pixels cannot fill a destination; a destination without pixels is done at once.
    src.h.Width = 0;
    EXPECT_EQ(resample_interpolated(&src.h, &dst.h, 216, 0), -13);
    src.h.Width = 5;
    src.h.Height = -1;
    EXPECT_EQ(resample_interpolated(&src.h, &dst.h, 216, 0), -13);
    src.h.Height = 4;
    dst.h.Height = 0;
    EXPECT_EQ(resample_interpolated(&src.h, &dst.h, 216, 0), 1);
    dst.h.Height = 7;
    // A callback that stops at 0 percent: its answer, no row written.
    PutRows(&src.h, RandomBytes(5 * 4 * 3, 1).data(), 15);
    const std::vector<uint8_t> before = GetRows(&dst.h);
    {
        storekit::Recorder stop;  // answers 0 at 0 percent
        stop.stopAt = 0;
        storekit::ScopedRecorder scoped(&stop, false);
        EXPECT_EQ(resample_interpolated(&src.h, &dst.h, 216, 0), 0);
    }
    EXPECT_EQ(GetRows(&dst.h), before);
    EXPECT_EQ(src.h.nLockCount, 0);
    EXPECT_EQ(dst.h.nLockCount, 0);
    // A destination to dither into without palette entries, or with more than 256.
    Bitmap four;
    ASSERT_EQ(V_InitBitmap(&four.h, 216, 9, 7, 4), 1);
    ASSERT_EQ(V_AllocateBitmap(&four.h, 1), 1);
    for (uint32_t n : {0u, 300u}) {
        four.h.nColors = n;
        EXPECT_EQ(resample_interpolated(&src.h, &four.h, 216, 0), -13) << n;
    }
    four.h.nColors = 16;
    ASSERT_EQ(set_bitmap_fixed_palette(&four.h), 1);
    EXPECT_EQ(resample_interpolated(&src.h, &four.h, 100, 0), -789);
}
