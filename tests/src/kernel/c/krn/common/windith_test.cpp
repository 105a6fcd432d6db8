// Dithering against a numpy model of every method and palette kind on real
// pictures, Floyd-Steinberg against Pillow, the record's refusals and lifetime.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/windith.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

const char* const kRef = "tests/src/kernel/c/krn/common/windith_ref.py";

// A handle that only describes rows (dithering reads no pixel data).
BitmapHandle Describe(int32_t width, int32_t height, int32_t bits, int32_t method) {
    BitmapHandle b;
    V_InitBitmap(&b, 216, width, height, bits);
    b.DitherMethod = method;
    return b;
}

uint32_t PackedBytes(uint32_t width, uint32_t bits) { return (width * bits + 7) / 8; }

// Dithers the rows of a tightly packed picture; the packed index rows.
std::vector<uint8_t> DitherPicture(BitmapHandle* b, const uint8_t* rows, uint32_t srcStride, uint32_t bits) {
    const uint32_t stride = PackedBytes((uint32_t)b->Width, bits);
    std::vector<uint8_t> out((size_t)stride * b->Height);
    for (int32_t y = 0; y < b->Height; ++y)
        EXPECT_EQ(dither_row(b, rows + (size_t)y * srcStride, out.data() + (size_t)y * stride), 1);
    return out;
}

std::vector<RGBQUAD> RandomPalette(uint32_t count, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<RGBQUAD> p(256, RGBQUAD{0, 0, 0, 0});
    for (uint32_t i = 0; i < count; ++i) p[i] = {(BYTE)g(), (BYTE)g(), (BYTE)g(), 0};
    return p;
}

}  // namespace

TEST(Dithering, FetchesEveryDepthAndOrderAsTheModelDoes) {
    REQUIRE_REFERENCE();
    RowRecords rec;
    std::mt19937 g(7);
    const uint32_t n = 37;
    const std::vector<RGBQUAD> palette = RandomPalette(256, 3);
    struct Case { int bits, order; int lowBit, highBit; int lut; };  // lut: 0 none, 1 8-bit, 2 16-bit
    const Case cases[] = {
        {1, 0, 0, 0, 0},   {2, 0, 0, 0, 0},    {3, 0, 0, 0, 0},    {4, 0, 0, 0, 0},   {5, 0, 0, 0, 0},
        {6, 0, 0, 0, 0},   {7, 0, 0, 0, 0},    {8, 0, 0, 0, 0},    {12, 2, 0, -1, 0}, {12, 2, 2, 6, 0},
        {12, 2, 0, 11, 1}, {12, 2, 1, 10, 2},  {16, 2, 0, -1, 0},  {16, 2, 3, 7, 0},  {16, 2, 0, 9, 1},
        {16, 2, 4, 15, 2}, {16, 1, 0, 0, 0},   {16, 0, 0, 0, 0},   {16, 7, 0, 0, 0},  {24, 1, 0, 0, 0},
        {24, 0, 0, 0, 0},  {24, 5, 0, 0, 0},   {32, 1, 0, 0, 0},   {32, 0, 0, 0, 0},  {32, 2, 0, -1, 0},
        {32, 2, 20, 30, 0}, {32, 2, 0, 3, 0},  {48, 1, 0, 0, 0},   {48, 0, 0, 0, 0},  {48, 5, 0, 0, 0},
        {64, 1, 0, 0, 0},  {64, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        BitmapHandle b = Describe((int32_t)n, 1, c.bits, 0);
        b.Order = c.order;
        b.LowBit = c.lowBit;
        b.HighBit = c.highBit;
        std::vector<uint8_t> row = RandomBytes(n * 8 + 8, g());
        // Tables shorter than the window show that indexes past them take the last entry.
        std::vector<RGBQUAD> lut8(200);
        std::vector<uint16_t> lut16(4 * 700);
        for (auto& e : lut8) e = {(BYTE)g(), (BYTE)g(), (BYTE)g(), 0};
        for (auto& w : lut16) w = (uint16_t)g();
        GreyFetch grey = {};
        if (c.lut == 1) b.pLUT = lut8.data(), b.LUTLength = (uint32_t)lut8.size();
        if (c.lut == 2) b.pLUT16 = lut16.data(), b.LUTLength16 = 700;
        if (c.order == ORDER_GRAY) {
            const bool tables = grey_tables(&b, &grey);
            uint32_t bits = 0;
            ASSERT_EQ(grey_window(&b, tables && c.bits != 32 ? c.bits : 8, &bits, &grey.mask, &grey.shift), 1);
        }
        std::vector<uint8_t> rgb(3 * n);
        fetch_row_rgb(row.data(), n, c.bits, c.order, palette.data(), grey, rgb.data());
        for (int64_t v : {c.bits, c.order, (int)n, (int)grey.mask, (int)grey.shift, c.lut}) rec.Field(v);
        rec.Block(row);
        rec.Block(palette);
        if (c.lut == 1) rec.Block(lut8);
        else if (c.lut == 2) rec.Block(lut16);
        else rec.Block(nullptr, 0);
        rec.Block(rgb);
        b.pLUT = nullptr, b.pLUT16 = nullptr;
    }
    EXPECT_REFERENCE(kRef, "fetch " + rec.Save("dither-fetch.bin"));
}

// Every method with the palette kinds that map differently: the fixed palettes
// of each depth, the colour cube, palettes of the caller's with flagged entries
// and with every entry flagged (all are then matched).
TEST(Dithering, EveryMethodAndPaletteKindMatchesTheModel) {
    REQUIRE_REFERENCE();
    pictures::Picture rose;
    ASSERT_TRUE(pictures::Load("rose:", "bgr", &rose));
    struct Kind { uint32_t bits, count; int palette; };  // palette: 0 none, 1 cube, 2 own, 3 own flagged, 4 all flagged
    const Kind kinds[] = {{1, 2, 0},  {2, 4, 0},   {3, 8, 0},   {4, 16, 0}, {5, 32, 0}, {6, 64, 0}, {7, 128, 0},
                          {8, 256, 0}, {8, 256, 1}, {5, 20, 2}, {1, 2, 2}, {4, 16, 3}, {3, 6, 4}};
    RowRecords rec;
    auto run = [&](int method, const Kind& k) {
        std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
        if (k.palette == 1) memcpy(pal.data(), get_color_cube_palette(), 256 * sizeof(RGBQUAD));
        if (k.palette >= 2) pal = RandomPalette(k.count, 11 * k.count);
        if (k.palette == 3) pal[1].rgbReserved = 1, pal[5].rgbReserved = 2, pal[6].rgbReserved = 3;
        if (k.palette == 4)
            for (uint32_t i = 0; i < k.count; ++i) pal[i].rgbReserved = 2;
        BitmapHandle b = Describe(rose.width, rose.height, 24, method);
        ASSERT_EQ(start_bitmap_dither(&b, k.palette ? pal.data() : nullptr, k.count, k.bits, nullptr), 1);
        const std::vector<uint8_t> out = DitherPicture(&b, rose.samples.data(), (uint32_t)rose.width * 3, k.bits);
        EXPECT_EQ(end_bitmap_dither(&b), 1);
        for (int64_t v : {(int64_t)method, (int64_t)k.bits, (int64_t)k.count, (int64_t)rose.width,
                          (int64_t)rose.height, (int64_t)(k.palette != 0)})
            rec.Field(v);
        rec.Block(pal);
        rec.Block(rose.samples);
        rec.Block(out);
    };
    // Every kind with the matrices, no dithering and Floyd-Steinberg; the other
    // kernels with the fixed 1-bit palette and one of the caller's.
    for (int method : {0, 1, 7, 8})
        for (const Kind& k : kinds) run(method, k);
    for (int method = 2; method <= 6; ++method)
        for (const Kind& k : {kinds[0], kinds[9]}) run(method, k);
    EXPECT_REFERENCE(kRef, "dither " + rec.Save("dither-pictures.bin"));
}

// Pillow's rounding differs, so its pixels are not compared: the share of white
// and the means of 32 x 32 boxes are.
TEST(Dithering, FloydSteinbergToOneBitTracksPillow) {
    REQUIRE_REFERENCE();
    pictures::Picture grey;
    ASSERT_TRUE(pictures::Load("-size 640x480 -seed 7 plasma: -colorspace gray", "gray", &grey));
    std::vector<uint8_t> bgr(grey.samples.size() * 3);
    for (size_t i = 0; i < grey.samples.size(); ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey.samples[i];
    BitmapHandle b = Describe(grey.width, grey.height, 24, DITHER_FLOYD_STEINBERG);
    ASSERT_EQ(start_bitmap_dither(&b, nullptr, 2, 1, nullptr), 1);
    const std::vector<uint8_t> out = DitherPicture(&b, bgr.data(), (uint32_t)grey.width * 3, 1);
    end_bitmap_dither(&b);
    const std::string in = host::ScratchDir() + "/fs-grey.raw", mine = host::ScratchDir() + "/fs-mine.raw";
    ASSERT_TRUE(host::WriteFile(in, grey.samples));
    ASSERT_TRUE(host::WriteFile(mine, out));
    EXPECT_REFERENCE(kRef, "pillow1 " + host::Quote(in) + " " + host::Quote(mine) + " " +
                               std::to_string(grey.width) + " " + std::to_string(grey.height));
}

TEST(Dithering, StartRefusesBadRequestsAndAttachesNothing) {
    BitmapHandle b = Describe(16, 4, 24, 1);
    EXPECT_EQ(start_bitmap_dither(&b, nullptr, 0, 1, nullptr), -13);
    EXPECT_EQ(start_bitmap_dither(&b, nullptr, 300, 8, nullptr), -13);
    EXPECT_EQ(start_bitmap_dither_by_colors(&b, nullptr, 300), -13);
    EXPECT_EQ(start_bitmap_dither_by_colors(&b, nullptr, 0), -13);
    b.DitherMethod = 9;
    EXPECT_EQ(start_bitmap_dither(&b, nullptr, 2, 1, nullptr), -13);
    b.DitherMethod = -1;
    EXPECT_EQ(start_bitmap_dither(&b, nullptr, 2, 1, nullptr), -13);
    b.DitherMethod = 1;
    b.BitsPerPixel = 10;
    EXPECT_EQ(start_bitmap_dither(&b, nullptr, 2, 1, nullptr), -13);
    b.BitsPerPixel = 24;
    b.StructSize = 200;
    EXPECT_EQ(start_bitmap_dither(&b, nullptr, 2, 1, nullptr), -789);
    EXPECT_EQ(start_bitmap_dither_by_colors(&b, nullptr, 2), -789);
    EXPECT_EQ(dither_row(&b, "", (void*)""), -789);
    b.StructSize = 216;
    EXPECT_EQ(start_bitmap_dither(nullptr, nullptr, 2, 1, nullptr), -13);
    // A grey window of no bit has no grey value.
    BitmapHandle grey = Describe(16, 4, 16, 1);
    grey.Order = ORDER_GRAY, grey.LowBit = 10, grey.HighBit = 4;
    EXPECT_EQ(start_bitmap_dither(&grey, nullptr, 2, 1, nullptr), -13);
    EXPECT_EQ(grey.pDitherData, nullptr);
    EXPECT_EQ(b.pDitherData, nullptr);
    uint8_t row[64] = {};
    EXPECT_EQ(dither_row(&b, row, row), -13) << "no record";
    EXPECT_EQ(end_bitmap_dither(&b), 1);
    EXPECT_EQ(end_bitmap_dither(nullptr), -13);
    ASSERT_EQ(start_bitmap_dither(&b, nullptr, 2, 1, nullptr), 1);
    EXPECT_EQ(dither_row(&b, nullptr, row), -13);
    EXPECT_EQ(dither_row(&b, row, nullptr), -13);
    EXPECT_EQ(dither_row(nullptr, row, row), -13);
    end_bitmap_dither(&b);
}

TEST(Dithering, RecordShapes) {
    struct { uint32_t count, bits, kind; } byColours[] = {{2, 1, 2}, {3, 2, 3}, {17, 5, 6}, {128, 7, 8}, {256, 8, 9}};
    for (auto c : byColours) {
        BitmapHandle b = Describe(8, 1, 24, 0);
        ASSERT_EQ(start_bitmap_dither_by_colors(&b, nullptr, c.count), 1);
        EXPECT_EQ(b.pDitherData->OutputBitsPerPixel, c.bits) << c.count;
        EXPECT_EQ(b.pDitherData->PaletteKind, c.kind) << c.count;
        end_bitmap_dither(&b);
    }
    // A given palette equal to the fixed one maps by formula; one changed
    // entry makes it a palette of the caller's with its own lookup.
    std::vector<RGBQUAD> vga(get_fixed_palette_table(4), get_fixed_palette_table(4) + 16);
    BitmapHandle b = Describe(8, 1, 24, 1);
    ASSERT_EQ(start_bitmap_dither(&b, vga.data(), 16, 4, nullptr), 1);
    EXPECT_EQ(b.pDitherData->PaletteKind, 5u);
    EXPECT_EQ(b.pDitherData->ColorLookup, nullptr);
    EXPECT_EQ(b.pDitherData->ErrorRows, 1u);
    EXPECT_EQ(b.pDitherData->ErrorRowLength, 10u);
    vga[3].rgbGreen ^= 1;
    ASSERT_EQ(start_bitmap_dither(&b, vga.data(), 16, 4, nullptr), 1);
    EXPECT_EQ(b.pDitherData->PaletteKind, 0u);
    EXPECT_NE(b.pDitherData->ColorLookup, nullptr);
    EXPECT_EQ(b.pDitherData->MatchCount, 16u);
    end_bitmap_dither(&b);
}

TEST(Dithering, WorkedExamples) {
    // Floyd-Steinberg on flat grey 128 to black and white: the first pixel
    // becomes white (error -127), the next receives trunc(-127 x 7 / 16) = -55.
    BitmapHandle b = Describe(4, 2, 24, DITHER_FLOYD_STEINBERG);
    ASSERT_EQ(start_bitmap_dither(&b, nullptr, 2, 1, nullptr), 1);
    uint8_t grey[12];
    memset(grey, 128, sizeof grey);
    uint8_t out = 0;
    ASSERT_EQ(dither_row(&b, grey, &out), 1);
    EXPECT_EQ(out >> 4, 0xA) << "white, black (73), white (159), black (86)";
    end_bitmap_dither(&b);

    // Ordered: row 8 uses matrix row 0 again.
    b = Describe(8, 9, 24, DITHER_ORDERED);
    ASSERT_EQ(start_bitmap_dither(&b, nullptr, 2, 1, nullptr), 1);
    uint8_t mid[24];
    memset(mid, 100, sizeof mid);
    uint8_t rows[9] = {};
    for (int y = 0; y < 9; ++y) ASSERT_EQ(dither_row(&b, mid, &rows[y]), 1);
    EXPECT_EQ(rows[8], rows[0]);
    EXPECT_EQ(rows[0], 0xAA) << "100 against 0, 128, 32, 160, ...";
    EXPECT_EQ(b.pDitherData->RowCounter, 9u);
    end_bitmap_dither(&b);

    // A width of 0 writes nothing.
    b = Describe(0, 1, 24, DITHER_STUCKI);
    ASSERT_EQ(start_bitmap_dither(&b, nullptr, 2, 1, nullptr), 1);
    uint8_t untouched = 0x5A;
    EXPECT_EQ(dither_row(&b, mid, &untouched), 1);
    EXPECT_EQ(untouched, 0x5A);
    end_bitmap_dither(&b);

    // An 8-bit source with the 2-entry fixed palette and no dithering: palette
    // colours of grey 128 and above become 1.
    b = Describe(4, 1, 8, DITHER_NONE);
    RGBQUAD pal[256] = {};
    pal[1] = {0, 0, 127, 0}, pal[2] = {255, 255, 255, 0}, pal[3] = {128, 128, 128, 0};
    ASSERT_EQ(set_bitmap_palette(&b, pal, 256), 1);
    ASSERT_EQ(start_bitmap_dither(&b, nullptr, 2, 1, nullptr), 1);
    const uint8_t indexes[4] = {0, 1, 2, 3};
    out = 0;
    ASSERT_EQ(dither_row(&b, indexes, &out), 1);
    EXPECT_EQ(out, 0x30);
    V_FreeBitmap(&b);
}

// Start and row on the same buffer: 8-bit indexes over a 24-bit row.
TEST(Dithering, SourceAndDestinationMayBeOneBuffer) {
    std::vector<uint8_t> row = RandomBytes(3 * 50, 5), copy = row;
    std::vector<uint8_t> apart(50);
    BitmapHandle a = Describe(50, 1, 24, DITHER_JARVIS), c = Describe(50, 1, 24, DITHER_JARVIS);
    ASSERT_EQ(start_bitmap_dither(&a, nullptr, 256, 8, nullptr), 1);
    ASSERT_EQ(start_bitmap_dither(&c, nullptr, 256, 8, nullptr), 1);
    ASSERT_EQ(dither_row(&a, copy.data(), apart.data()), 1);
    ASSERT_EQ(dither_row(&c, row.data(), row.data()), 1);
    EXPECT_TRUE(std::equal(apart.begin(), apart.end(), row.begin()));
    end_bitmap_dither(&a);
    end_bitmap_dither(&c);
}

// A caller's lookup is borrowed: entries already there stay, the palette's
// own cells and the cells met get filled, and ending the record keeps it.
TEST(Dithering, CallerLookupIsBorrowedAndFilled) {
    std::vector<uint32_t> lookup(DITHER_LOOKUP_ENTRIES, 0);
    const std::vector<RGBQUAD> pal = RandomPalette(40, 9);
    const uint32_t white = rgb555_key(255, 255, 255);
    lookup[white] = 3;  // the caller's answer for white: position 3
    BitmapHandle b = Describe(2, 1, 24, DITHER_NONE);
    ASSERT_EQ(start_bitmap_dither(&b, pal.data(), 40, 8, lookup.data()), 1);
    EXPECT_EQ(b.pDitherData->PaletteKind, 1u);
    EXPECT_EQ(lookup[rgb555_key(pal[7].rgbRed, pal[7].rgbGreen, pal[7].rgbBlue)], 8u);
    const uint8_t px[6] = {255, 255, 255, 1, 2, 3};
    uint8_t out[2] = {};
    ASSERT_EQ(dither_row(&b, px, out), 1);
    EXPECT_EQ(out[0], 2) << "the caller's entry stands: position 3 is palette entry 2";
    EXPECT_NE(lookup[rgb555_key(3, 2, 1)], 0u);
    EXPECT_EQ(end_bitmap_dither(&b), 1);
    EXPECT_EQ(lookup[white], 3u);
}

TEST(Dithering, FreeBitmapEndsTheRecord) {
    BitmapHandle b = Describe(64, 64, 24, DITHER_STEVENSON_ARCE);
    ASSERT_EQ(V_AllocateBitmap(&b, 1), 1);
    ASSERT_EQ(start_bitmap_dither(&b, RandomPalette(50, 1).data(), 50, 8, nullptr), 1);
    ASSERT_NE(b.pDitherData, nullptr);
    V_FreeBitmap(&b);
    EXPECT_EQ(b.pDitherData, nullptr);
}

// Raising Width after the start would run the diffusion past its error rows:
// rows are dithered at most as wide as at start.
TEST(Dithering, RowsStayWithinTheWidthAtStart) {
    for (int method = 0; method <= 8; ++method) {
        BitmapHandle b = Describe(8, 2, 24, method);
        ASSERT_EQ(start_bitmap_dither(&b, nullptr, 256, 8, nullptr), 1);
        b.Width = 4000;
        std::vector<uint8_t> src = RandomBytes(3 * 4000, 2), dst(4000, 0xEE);
        ASSERT_EQ(dither_row(&b, src.data(), dst.data()), 1);
        ASSERT_EQ(dither_row(&b, src.data(), dst.data()), 1);
        EXPECT_EQ(std::count(dst.begin() + 8, dst.end(), 0xEE), 4000 - 8) << "method " << method;
        b.Width = 3;  // lowering it is allowed
        ASSERT_EQ(dither_row(&b, src.data(), dst.data()), 1);
        end_bitmap_dither(&b);
    }
}

// A second start without an end used to leak the first record, its error rows
// and its 128 KB lookup.
TEST(Dithering, ASecondStartEndsTheFirst) {
    const std::vector<RGBQUAD> pal = RandomPalette(100, 4);
    BitmapHandle b = Describe(20000, 1, 24, DITHER_STEVENSON_ARCE);
    // Committed address space (Wine leaves the process memory counters at 0).
    auto privateBytes = []() {
        uint64_t sum = 0;
        MEMORY_BASIC_INFORMATION m;
        for (uintptr_t p = 0x10000; p < 0x7FFF0000u && VirtualQuery((void*)p, &m, sizeof m) == sizeof m;
             p = (uintptr_t)m.BaseAddress + m.RegionSize)
            if (m.State == MEM_COMMIT) sum += m.RegionSize;
        return sum;
    };
    ASSERT_EQ(start_bitmap_dither(&b, pal.data(), 100, 8, nullptr), 1);
    const uint64_t before = privateBytes();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(start_bitmap_dither(&b, pal.data(), 100, 8, nullptr), 1);
    const uint64_t grown = privateBytes() - before;
    end_bitmap_dither(&b);
    // Each record holds about 1.3 MB: a hundred leaked would be 130 MB.
    EXPECT_LT(grown, 20u << 20);
}

// Under a display without a system palette every entry of a palette can come
// flagged; MatchCount was then 0 and the search read before MatchPalette.
TEST(Dithering, EveryEntryFlaggedMatchesAllEntries) {
    std::vector<RGBQUAD> pal = RandomPalette(16, 8);
    for (int i = 0; i < 16; ++i) pal[i].rgbReserved = 2;
    pal[9] = {0, 0, 250, 2};
    BitmapHandle b = Describe(1, 1, 24, DITHER_NONE);
    ASSERT_EQ(start_bitmap_dither(&b, pal.data(), 16, 4, nullptr), 1);
    EXPECT_EQ(b.pDitherData->MatchCount, 16u);
    const uint8_t red[3] = {0, 0, 248};
    uint8_t out = 0;
    ASSERT_EQ(dither_row(&b, red, &out), 1);
    EXPECT_EQ(out >> 4, 9);
    end_bitmap_dither(&b);
}

// 32-bit grey samples with a look-up table took the low byte of the whole
// sample: their grey is the top byte of the window, as without a table.
TEST(Dithering, ThirtyTwoBitGreyUsesTheTopByteOfItsWindow) {
    std::vector<RGBQUAD> lut(256);
    BitmapHandle b = Describe(4, 1, 32, DITHER_NONE);
    ASSERT_EQ(b.Order, ORDER_BGR);
    b.Order = ORDER_GRAY;
    b.pLUT = lut.data(), b.LUTLength = 256;
    ASSERT_EQ(start_bitmap_dither(&b, nullptr, 256, 8, nullptr), 1);
    EXPECT_EQ(b.pDitherData->GreyBits, 8u);
    EXPECT_EQ(b.pDitherData->GreyShift, 24u);
    const uint32_t samples[4] = {0x00FFFFFF, 0xFF000000, 0x80123456, 0x40FEDCBA};
    uint8_t out[4] = {};
    ASSERT_EQ(dither_row(&b, samples, out), 1);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x92) << "grey 128: red 4, green 4, blue 2";
    EXPECT_EQ(out[3], 0x49) << "grey 64";
    end_bitmap_dither(&b);
    b.pLUT = nullptr;
}
