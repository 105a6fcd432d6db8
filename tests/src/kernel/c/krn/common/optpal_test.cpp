// Optimised palettes: their quality next to Pillow and ImageMagick on real
// pictures, exact palettes of pictures with few colours, and the steps' rules.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <random>
#include <set>
#include <vector>
#include "src/kernel/c/krn/common/list.h"
#include "src/kernel/c/krn/common/optpal.h"
#include "src/kernel/c/krn/common/windith.h"
#include "tests/src/kernel/c/krn/common/colourbitmaps.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"

using namespace colourkit;

namespace {

const char* const kRef = "tests/src/kernel/c/krn/common/optpal_ref.py";

// The picture's rows follow each other without padding, so the row length given is exactly three
// bytes per pixel.
void MakeBgr(BitmapHandle* b, const pictures::Picture& p) { Make(b, p.width, p.height, 24, 1, p.samples, 3 * p.width); }

// A 24-bit bitmap of the given colours (blue, green, red), one pixel each, repeated.
void MakeColours(BitmapHandle* b, const std::vector<RGBQUAD>& colours, int32_t width = 64) {
    // Enough rows for each colour at least three times, plus one more: 100 colours at width 64
    // need (300 + 63) / 64 = 5 rows, and 6 are made.
    const int32_t height = (int32_t)((colours.size() * 3 + width - 1) / width) + 1;
    std::vector<uint8_t> rows((size_t)width * height * 3);
    for (size_t i = 0; i < rows.size() / 3; ++i) {
        const RGBQUAD& c = colours[i % colours.size()];
        rows[3 * i] = c.rgbBlue, rows[3 * i + 1] = c.rgbGreen, rows[3 * i + 2] = c.rgbRed;
    }
    Make(b, width, height, 24, 1, rows, 3 * width);
}

// The set turns away repeats, so the result holds exactly n different colours, and a fixed seed
// gives the same ones on each run. The low byte is blue, the first field of RGBQUAD. n must not
// exceed 2^24, or the loop would never end.
std::vector<RGBQUAD> DistinctColours(uint32_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::set<uint32_t> seen;
    std::vector<RGBQUAD> out;
    while (out.size() < n) {
        const uint32_t c = g() & 0xFFFFFF;
        if (seen.insert(c).second) out.push_back({(BYTE)c, (BYTE)(c >> 8), (BYTE)(c >> 16), 0});
    }
    return out;
}

// Compares neighbours with red as the highest byte, then green, then blue. Equal neighbours pass,
// and i + 1 < n keeps an n of 0 or 1 from reading anything.
bool SortedByRgb(const RGBQUAD* p, uint32_t n) {
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const uint32_t a = (p[i].rgbRed << 16) | (p[i].rgbGreen << 8) | p[i].rgbBlue;
        const uint32_t b = (p[i + 1].rgbRed << 16) | (p[i + 1].rgbGreen << 8) | p[i + 1].rgbBlue;
        if (a > b) return false;
    }
    return true;
}

}  // namespace

TEST(OptimizedPalette, QualityAgainstPillowAndImageMagick) {
    REQUIRE_REFERENCE();
    RowRecords rec;
    for (const char* args : {"rose:", "rose: -scale 800%", "-size 640x480 -seed 7 plasma:",
                             "-size 640x480 -seed 7 plasma: -blur 0x6"}) {
        pictures::Picture p;
        ASSERT_TRUE(pictures::Load(args, "bgr", &p)) << args;
        BitmapHandle b;
        MakeBgr(&b, p);
        RGBQUAD palette[256];
        // 9 is neither of the answers the tests expect, so a call that forgot to write approximate
        // would be noticed.
        uint32_t count = 256, approximate = 9, *lookup = nullptr;
        ASSERT_EQ(V_CreateOptimizedPalette(&b, palette, &count, 256, nullptr, 0, &lookup, &approximate, 0), 1);
        EXPECT_EQ(approximate, 1u) << args;
        EXPECT_EQ(count, 256u);
        ASSERT_NE(lookup, nullptr);
        EXPECT_TRUE(SortedByRgb(palette, 256)) << args;
        // The lookup names an entry for every cell that occurs.
        std::vector<uint8_t> mapped((size_t)p.width * p.height);
        for (size_t i = 0; i < mapped.size(); ++i) {
            const uint8_t* px = &p.samples[3 * i];
            // The lookup is indexed by a 15-bit colour key and holds the palette index plus one; 0
            // means that the cell has no entry. The pixel bytes are blue, green, red, so they are
            // passed in reverse.
            const uint32_t slot = lookup[rgb555_key(px[2], px[1], px[0])];
            ASSERT_TRUE(slot >= 1 && slot <= 256) << args;
            mapped[i] = (uint8_t)(slot - 1);
        }
        // The lookup belongs to the caller once the call returns and is released with heap_free.
        heap_free(lookup);
        V_FreeBitmap(&b);
        // The script gets the sizes first, then the original pixels, the palette and the index of
        // each pixel, from which it can rebuild the mapped picture.
        for (int64_t v : {p.width, p.height, (int)count}) rec.Field(v);
        rec.Block(p.samples);
        rec.Block(palette, sizeof palette);
        rec.Block(mapped);
    }
    EXPECT_REFERENCE(kRef, "psnr " + rec.Save("optpal-psnr.bin"));
}

TEST(OptimizedPalette, FewColoursGiveAnExactSortedPalette) {
    // 100 colours: exactly those, sorted by red, green, blue, without a lookup.
    const std::vector<RGBQUAD> colours = DistinctColours(250, 5);
    BitmapHandle b;
    MakeColours(&b, std::vector<RGBQUAD>(colours.begin(), colours.begin() + 100));
    RGBQUAD palette[256];
    // The lookup starts as a non-null pointer, so the null expected below must have been written
    // by the call. With an exact palette there is nothing to free.
    uint32_t count = 256, approximate = 9, *lookup = (uint32_t*)1;
    ASSERT_EQ(V_CreateOptimizedPalette(&b, palette, &count, 256, nullptr, 0, &lookup, &approximate, 0), 1);
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(approximate, 0u);
    EXPECT_EQ(lookup, nullptr);
    EXPECT_TRUE(SortedByRgb(palette, 100));
    auto key = [](const RGBQUAD& c) { return (uint32_t)c.rgbRed << 16 | c.rgbGreen << 8 | c.rgbBlue; };
    std::vector<uint32_t> want, got;
    // Only want is sorted afterwards. got keeps the palette's order, so one comparison proves both
    // the colours and their order.
    for (int i = 0; i < 100; ++i) want.push_back(key(colours[i])), got.push_back(key(palette[i]));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    V_FreeBitmap(&b);

    // 250 colours, 10 of them excluded, count 245: the other 240.
    MakeColours(&b, colours);
    count = 245;
    // The excluded colours are entries 17 to 26. Without them 240 remain, which fit into 245, so
    // the palette is still exact although the bitmap holds 250 colours.
    ASSERT_EQ(V_CreateOptimizedPalette(&b, palette, &count, 256, colours.data() + 17, 10, nullptr, &approximate, 0), 1);
    EXPECT_EQ(count, 240u);
    EXPECT_EQ(approximate, 0u);
    for (uint32_t i = 0; i < 240; ++i)
        for (int e = 17; e < 27; ++e) EXPECT_NE(key(palette[i]), key(colours[e]));
    V_FreeBitmap(&b);

    // 300 colours do not fit: the histogram runs.
    MakeColours(&b, DistinctColours(300, 6));
    count = 256;
    ASSERT_EQ(V_CreateOptimizedPalette(&b, palette, &count, 256, nullptr, 0, nullptr, &approximate, 0), 1);
    EXPECT_EQ(approximate, 1u);
    EXPECT_EQ(count, 256u);
    V_FreeBitmap(&b);

    // A palette bitmap with 16 entries: its own entries in their own order.
    std::vector<RGBQUAD> sixteen(256, RGBQUAD{0, 0, 0, 0});
    for (int i = 0; i < 16; ++i) sixteen[i] = colours[i];
    Make(&b, 8, 8, 8, 0, RandomBytes(64, 3), 8, sixteen.data());
    // The colour table has room for 256 entries, but only the first 16 count. The pixels are
    // random bytes and may exceed 15; the result comes from the entries, not from the pixels that
    // use them.
    b.nColors = 16;
    count = 256;
    ASSERT_EQ(V_CreateOptimizedPalette(&b, palette, &count, 256, nullptr, 0, nullptr, &approximate, 0), 1);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(approximate, 0u);
    EXPECT_EQ(memcmp(palette, sixteen.data(), 16 * sizeof(RGBQUAD)), 0);
    V_FreeBitmap(&b);
}

TEST(OptimizedPalette, BoxesStopAtTheCellsThatOccurAndPopularityRules) {
    // More than 256 exact colours inside 3 cells, 8 wanted: 3 boxes, the rest black.
    std::vector<RGBQUAD> colours;
    // Blue steps by 80, which puts the colours into three cells of 8 values per channel: blue 0,
    // 10 and 20 in 5-bit steps. The remaining terms change only the low three bits of each
    // channel, so all 600 colours differ while staying inside those cells.
    for (int i = 0; i < 600; ++i)
        colours.push_back({(BYTE)(i % 3 * 80 + (i / 3) % 8), (BYTE)((i / 24) % 8), (BYTE)(200 + (i / 192) % 8), 0});
    BitmapHandle b;
    MakeColours(&b, colours);
    RGBQUAD palette[256];
    uint32_t count = 8, approximate = 0;
    ASSERT_EQ(V_CreateOptimizedPalette(&b, palette, &count, 256, nullptr, 0, nullptr, &approximate, 0), 1);
    // The count stays at the 8 asked for, although only three entries carry a colour; the other
    // five are written as black.
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(approximate, 1u);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(palette[i].rgbRed + palette[i].rgbGreen + palette[i].rgbBlue, 0) << i;
    EXPECT_GT(palette[0].rgbRed, 0);
    V_FreeBitmap(&b);

    // The pre-pass: one cell holding 90% of the pixels gets its own entry at
    // 128 colours (from 64 boxes on), and runs below 64 only when asked to.
    struct { uint32_t wanted, popularity; bool own; } cases[] = {{128, 0, true}, {40, 0, false}, {40, 1, true}};
    // The context is filled by hand instead of from a bitmap, so that the cells and their weights
    // are known exactly.
    for (auto c : cases) {
        OptimizedPaletteContext ctx;
        RGBQUAD out[256];
        ASSERT_EQ(init_optimized_palette_context(&ctx, c.wanted, nullptr, out, c.popularity), 1);
        for (uint32_t k = 0; k < 1000; ++k) {
            // The factor is odd, so multiplying by it modulo 32768 never maps two of these k to
            // the same key: 1000 different cells spread over the colour cube.
            const uint32_t key = (k * 2654435761u) % 32768;
            if (ctx.Histogram[key]) continue;
            ctx.Histogram[key] = 1;
            // Each occupied cell is listed once and counted in the run of the current box. Box
            // selection works on this list, so a cell set only in the histogram would not be seen.
            ctx.ColorList[ctx.Current->RunCount++] = key;
        }
        // The other 999 cells hold one pixel each, so this one has 9000 of 9999 pixels.
        ctx.Histogram[ctx.ColorList[500]] = 9000;
        ASSERT_EQ(select_palette_boxes(&ctx), 1);
        // A cell with its own entry is a box of one cell at the front: the heavy key has been
        // moved to the start of its run, and box 0 holds nothing else.
        const bool single = ctx.Boxes[0].RunCount == 1 && ctx.ColorList[ctx.Boxes[0].RunStart] == ctx.ColorList[0] &&
                            ctx.Histogram[ctx.ColorList[0]] == 9000;
        EXPECT_EQ(single, c.own) << c.wanted << " " << c.popularity;
        free_optimized_palette_context(&ctx, 0);
    }
}

TEST(OptimizedPalette, SplitGivesEqualKeysToBothParts) {
    // Four keys equal to the split value and one above: three go low.
    OptimizedPaletteContext ctx;
    RGBQUAD out[4];
    ASSERT_EQ(init_optimized_palette_context(&ctx, 4, nullptr, out, 0), 1);
    // Red sits in bits 10 to 14 of a key. Four keys have red 9 and the one in the middle has red
    // 20, so the split has to move keys, not just cut the list.
    const uint32_t keys[5] = {(9u << 10) | 1, (9u << 10) | 2, (20u << 10), (9u << 10) | 3, (9u << 10) | 4};
    for (uint32_t k : keys) ctx.Histogram[k] = 1, ctx.ColorList[ctx.Boxes[0].RunCount++] = k;
    PaletteBox& box = ctx.Boxes[0];
    // Red has the largest variance and is therefore the channel to split on, at its mean of 9.
    box.MeanRed = 9, box.VarianceRed = 5, box.VarianceGreen = 0, box.VarianceBlue = 1;
    // The first box shrinks in place and the second takes the rest: of five cells, three stay, and
    // the upper part gets red 20 together with one of the equal keys. Without sharing the equal
    // keys, the upper part would hold a single cell.
    split_palette_box(&ctx, &box, &ctx.Boxes[1]);
    EXPECT_EQ(box.RunCount, 3u);
    EXPECT_EQ(ctx.Boxes[1].RunCount, 2u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(key_red5(ctx.ColorList[i]), 9u);
    // Both boxes are runs of the same ColorList, so the second starts right where the first ends.
    EXPECT_EQ(ctx.Boxes[1].RunStart, 3u);
    free_optimized_palette_context(&ctx, 0);
}

TEST(OptimizedPalette, Refusals) {
    BitmapHandle b;
    MakeColours(&b, DistinctColours(10, 1));
    RGBQUAD palette[300];
    uint32_t count = 256, approximate = 0;
    // A missing bitmap has its own code, -2; the other missing arguments give -13. The lookup
    // pointer may be null, as it is in all these calls.
    EXPECT_EQ(V_CreateOptimizedPalette(nullptr, palette, &count, 256, nullptr, 0, nullptr, &approximate, 0), -2);
    EXPECT_EQ(V_CreateOptimizedPalette(&b, nullptr, &count, 256, nullptr, 0, nullptr, &approximate, 0), -13);
    EXPECT_EQ(V_CreateOptimizedPalette(&b, palette, nullptr, 256, nullptr, 0, nullptr, &approximate, 0), -13);
    EXPECT_EQ(V_CreateOptimizedPalette(&b, palette, &count, 256, nullptr, 0, nullptr, nullptr, 0), -13);
    // count is read as the number of entries wanted and written as the number delivered, so it has
    // to be set again before each call.
    count = 0;
    EXPECT_EQ(V_CreateOptimizedPalette(&b, palette, &count, 256, nullptr, 0, nullptr, &approximate, 0), -13);
    // More than 256 colours cannot be a palette.
    count = 257;
    EXPECT_EQ(V_CreateOptimizedPalette(&b, palette, &count, 256, nullptr, 0, nullptr, &approximate, 0), -13);
    V_FreeBitmap(&b);
    // A grey window of no bit.
    Make(&b, 8, 8, 16, 2, RandomBytes(16 * 8, 2));
    // The low bit lies above the high bit, which leaves no grey bits to read.
    b.LowBit = 12, b.HighBit = 3;
    count = 256;
    EXPECT_EQ(V_CreateOptimizedPalette(&b, palette, &count, 256, nullptr, 0, nullptr, &approximate, 0), -13);
    V_FreeBitmap(&b);
}

// Bitmaps without pixels leave the histogram empty: a black palette.
TEST(OptimizedPalette, AnEmptyHistogramGivesABlackPalette) {
    OptimizedPaletteContext ctx;
    RGBQUAD out[16];
    // Filled with 0x55 first, so that the zeros checked below, including the reserved byte, must
    // have been written by the selection.
    memset(out, 0x55, sizeof out);
    uint32_t* lookup = nullptr;
    ASSERT_EQ(init_optimized_palette_context(&ctx, 16, &lookup, out, 0), 1);
    EXPECT_EQ(select_palette_boxes(&ctx), 1);
    for (const RGBQUAD& e : out) EXPECT_EQ(e.rgbRed + e.rgbGreen + e.rgbBlue + e.rgbReserved, 0);
    ASSERT_NE(lookup, nullptr);
    // All 32768 cells read 0, the mark for no entry.
    EXPECT_EQ(*std::max_element(lookup, lookup + 32768), 0u);
    // Freed apart from the context, as after a full run: the lookup is the caller's.
    heap_free(lookup);
    free_optimized_palette_context(&ctx, 0);
}

TEST(OptimizedPalette, ListsOfPaletteBitmapsAndEmptyBitmaps) {
    BitmapList* list = nullptr;
    ASSERT_EQ(V_CreateBitmapList(&list), 1);
    const RGBQUAD first[2] = {{0, 0, 200, 0}, {9, 9, 9, 0}}, second[2] = {{9, 9, 9, 0}, {50, 60, 70, 0}};
    // Each bitmap brings two colours, and grey 9 is in both, so the union has three.
    for (const RGBQUAD* pal : {first, second}) {
        std::vector<RGBQUAD> full(256, RGBQUAD{0, 0, 0, 0});
        full[0] = pal[0], full[1] = pal[1];
        BitmapHandle b;
        Make(&b, 16, 4, 1, 0, RandomBytes(16, 1), 0, full.data());
        b.nColors = 2;
        ASSERT_EQ(V_AppendBitmapListItem(list, &b), 1);
    }
    // The union of the palettes, sorted; only count entries are written.
    std::vector<RGBQUAD> palette(16, RGBQUAD{1, 1, 1, 1});
    uint32_t count = 8, approximate = 0;
    ASSERT_EQ(V_CreateOptimizedPaletteForList(list, palette.data(), &count, nullptr, &approximate), 1);
    EXPECT_EQ(count, 3u);
    // The list call reports 1 even here, where the palette is the exact union.
    EXPECT_EQ(approximate, 1u);
    // The third number of each RGBQUAD is red, so the sorted order is 9, 70, 200.
    EXPECT_EQ(palette[0].rgbRed, 9);
    EXPECT_EQ(palette[1].rgbRed, 70);
    EXPECT_EQ(palette[2].rgbRed, 200);
    EXPECT_EQ(palette[8].rgbReserved, 1) << "past the count";
    // Three colours do not fit into two entries, so the union cannot be used as it stands.
    count = 2;
    ASSERT_EQ(V_CreateOptimizedPaletteForList(list, palette.data(), &count, nullptr, &approximate), 1);
    EXPECT_EQ(count, 2u) << "more colours than wanted: the histogram runs";
    count = 300;
    EXPECT_EQ(V_CreateOptimizedPaletteForList(list, palette.data(), &count, nullptr, &approximate), -13);
    V_DestroyBitmapList(list);

    // Deep bitmaps of no rows give an empty histogram: a black palette.
    ASSERT_EQ(V_CreateBitmapList(&list), 1);
    for (int i = 0; i < 2; ++i) {
        BitmapHandle b;
        V_InitBitmap(&b, 216, 10, 0, 24);
        // V_InitBitmap was given a height of 0 and no pixels were attached; the flag is set by
        // hand so that the bitmap counts as allocated.
        b.Flags |= BITMAP_ALLOCATED;
        ASSERT_EQ(V_AppendBitmapListItem(list, &b), 1);
    }
    count = 8;
    ASSERT_EQ(V_CreateOptimizedPaletteForList(list, palette.data(), &count, nullptr, &approximate), 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(palette[i].rgbRed + palette[i].rgbGreen + palette[i].rgbBlue, 0) << i;
    // A list without items is refused with -2, the code for a missing bitmap, unlike a list of
    // bitmaps without rows, which succeeds.
    BitmapList empty = {0, nullptr};
    EXPECT_EQ(V_CreateOptimizedPaletteForList(&empty, palette.data(), &count, nullptr, &approximate), -2);
    V_DestroyBitmapList(list);
}
