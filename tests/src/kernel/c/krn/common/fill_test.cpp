// Fill and clear: inside a region of a real picture at every depth and memory
// kind, against the picture's own mask computed by numpy; progress stepping and
// stops; alpha made opaque inside a region and premultiplied rows against a
// numpy model.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/colorvalue.h"
#include "src/kernel/c/krn/common/fill.h"
#include "src/kernel/c/krn/common/palette.h"
#include "tests/src/kernel/c/krn/common/storekit.h"

using namespace storekit;

namespace {

class Fills : public bitmapkit::StorageTest {};

// The picture's bright pixels (green above 128), moved by dx, dy.
BitmapRegion* picture_region(const pictures::Picture& p, int32_t dx, int32_t dy) {
    // One mask byte stands for one pixel, while the samples are interleaved in threes, so pixel i
    // has its green at 3 * i + 1.
    std::vector<uint8_t> mask((size_t)p.width * p.height);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = p.samples[3 * i + 1] > 128;
    BitmapRegion* region = RegionFromMask(mask, p.width, p.height);
    if (region && (dx || dy)) offset_region(region, dx, dy);
    return region;
}

// The three low bytes differ from each other and from zero, so swapped channels or a missed write
// change the stored pixel.
const uint32_t FILL_COLOR = 0x002A7FD3;

}  // namespace

// Nothing is compared pixel by pixel here. Each case leaves its resulting rows in files and a
// record in cases.json, and one run of the reference script at the end judges them together.
TEST_F(Fills, InsideARegionOfAPictureAtEveryDepthAndKind) {
    REQUIRE_REFERENCE();
    const std::string folder = ScratchFolder("fill");
    CaseFile cases;
    // Numbers the output files across all the loops, so that no case overwrites the files of
    // another.
    int n = 0;
    for (const char* picture : {"rose:", "wizard:"}) {
        pictures::Picture p;
        ASSERT_TRUE(pictures::Load(picture, "rgb", &p));
        // Drops the trailing colon, which a Windows file name cannot contain: "rose:" becomes
        // rose.rgb.
        const std::string stream = folder + "/" + std::string(picture).substr(0, strlen(picture) - 1) + ".rgb";
        ASSERT_TRUE(host::WriteFile(stream, p.samples));
        std::vector<std::string> kinds = {"mapped"};
        if (std::string(picture) == "rose:") kinds = {"mapped", "disk", "global", "callback"};
        for (const std::string& kind : kinds)
            for (int32_t d : DEPTHS)
                for (int op = 0; op < 3; ++op) {  // fill, clear, fill through an unclipped region past the edges
                    SCOPED_TRACE(kind + " " + std::to_string(d) + " op " + std::to_string(op));
                    BitmapHandle h;
                    CallbackStore store;
                    ASSERT_EQ(V_InitBitmap(&h, 216, p.width, p.height, d), 1);
                    // The order is changed between V_InitBitmap and the allocation, so the 16-bit
                    // clear runs on gray samples while the two fills keep the order that
                    // V_InitBitmap gave.
                    if (d == 16 && op == 1) h.Order = ORDER_GRAY;
                    ASSERT_EQ(Allocate(&h, kind, &store), 1);
                    if (d <= 8) {
                        ASSERT_EQ(set_bitmap_fixed_palette(&h), 1);
                    }
                    const std::vector<uint8_t> before = StreamRows(p.samples, p.width, p.height, d);
                    ASSERT_TRUE(PutRows(&h, before));
                    // The shift moves a mask pixel at x = 3 to -2, left of the bitmap, and one in
                    // the last row to 6 rows below it. BITMAP_NO_CLIP is set before the region is
                    // handed over, so it is already in force then.
                    const int32_t dx = op == 2 ? -5 : 0, dy = op == 2 ? 7 : 0;
                    if (op == 2) h.Flags |= BITMAP_NO_CLIP;
                    ASSERT_EQ(set_bitmap_region(&h, nullptr, picture_region(p, dx, dy), 1), 1);
                    // The case record names no operation. What belongs inside the region is told
                    // by this row: the fill colour across the full width, or the zeros it starts
                    // with when the bitmap is cleared.
                    std::vector<uint8_t> pixelRow(h.BytesPerLine, 0);
                    if (op == 1) {
                        ASSERT_EQ(V_ClearBitmap(&h), 1);
                    } else {
                        ASSERT_EQ(fill_row_with_color(&h, FILL_COLOR, pixelRow.data(), h.Width, 255), 1);
                        ASSERT_EQ(V_FillBitmap(&h, FILL_COLOR), 1);
                    }
                    const std::string stem = folder + "/case-" + std::to_string(n++);
                    ASSERT_TRUE(host::WriteFile(stem + ".after", GetRows(&h)));
                    ASSERT_TRUE(host::WriteFile(stem + ".pixel", pixelRow));
                    cases.Add("{\"stream\":" + Q(stream) + ",\"w\":" + std::to_string(p.width) +
                              ",\"h\":" + std::to_string(p.height) + ",\"depth\":" + std::to_string(d) +
                              ",\"shift\":[" + std::to_string(dx) + "," + std::to_string(dy) + "],\"stem\":" +
                              Q(stem) + "}");
                    V_FreeBitmap(&h);
                }
    }
    // Each bitmap has been freed by now, so a temporary file still counted here was left behind by
    // a disk case.
    EXPECT_EQ(TempFileCount(), 0);
    ASSERT_TRUE(cases.Write(folder + "/cases.json"));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/fill_ref.py", "fill " + host::Quote(folder + "/cases.json"));
}

TEST_F(Fills, ProgressAndStops) {
    // A mapped bitmap reports just the start and the end, a disk bitmap also the rows between:
    // with 3 rows, floor(100 x k / 3) gives 33, 66 and 100.
    struct { const char* kind; int32_t rows; std::vector<int> heard; } cases[] = {
        {"mapped", 10, {0, 100}},
        {"disk", 3, {0, 33, 66, 100}},
        {"disk", 200, ExpectedProgress(200)},
    };
    for (auto& c : cases) {
        BitmapHandle h;
        CallbackStore store;
        ASSERT_EQ(V_InitBitmap(&h, 216, 9, c.rows, 24), 1);
        ASSERT_EQ(Allocate(&h, c.kind, &store), 1);
        Recorder heard;
        {
            ScopedRecorder scoped(&heard, false);
            ASSERT_EQ(V_FillBitmap(&h, 0xFF), 1);
        }
        EXPECT_EQ(heard.heard, c.heard) << c.kind << " " << c.rows;
        if (c.rows == 200) {
            // One row of 200 is half a percent, which rounds down to 0 again. Hearing 1 as the
            // second value shows that an unchanged percent is not repeated.
            EXPECT_EQ(heard.heard[1], 1);
        }
        // A stop at the first call writes nothing and gives the callback's answer.
        Recorder stop;
        stop.stopAt = 0;
        stop.stopValue = 0;
        {
            ScopedRecorder scoped(&stop, false);
            EXPECT_EQ(V_ClearBitmap(&h), 0);
            EXPECT_EQ(set_region_alpha_opaque(&h), -27) << "24 bits have no alpha";
        }
        std::vector<uint8_t> rows = GetRows(&h);
        // The fill with 0xFF left 255 in byte 2 of the first pixel of a row, where the low byte of
        // the colour is stored at 24 bits. A clear that had touched the row before stopping would
        // have changed it.
        for (int32_t y = 0; y < c.rows; ++y) ASSERT_EQ(rows[(size_t)y * h.BytesPerLine + 2], 0xFF) << "row " << y;
        V_FreeBitmap(&h);
    }
    // Bounds without rows: no per-row step divides by their count.
    BitmapHandle h;
    // 32 bits, because set_region_alpha_opaque answers -27 at 24 and would not get as far as the
    // empty region.
    ASSERT_EQ(V_InitBitmap(&h, 216, 9, 5, 32), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, 0x80), 1);
    const RECT nothing = {0, 0, 0, 0};
    BitmapRegion* empty = nullptr;
    ASSERT_EQ(rect_region(&empty, &nothing), 1);
    ASSERT_EQ(set_bitmap_region(&h, nullptr, empty, 1), 1);
    Recorder heard;
    {
        ScopedRecorder scoped(&heard, false);
        EXPECT_EQ(V_FillBitmap(&h, 0xFF), 1);
        EXPECT_EQ(V_ClearBitmap(&h), 1);
        EXPECT_EQ(set_region_alpha_opaque(&h), 1);
    }
    // Three operations ran but two zeros are expected: the fill makes no progress call for an
    // empty region.
    EXPECT_EQ(heard.heard, (std::vector<int>{0, 0})) << "the clear and the alpha pass start, no rows follow";
    V_FreeBitmap(&h);
    EXPECT_EQ(V_FillBitmap(nullptr, 0), -13);
    // The handle was just freed, so it is still a readable structure but has no rows. It gets the
    // same status as a null handle.
    EXPECT_EQ(V_FillBitmap(&h, 0), -13) << "no data";

    // A row that cannot be stored ends the fill with its failure.
    CallbackStore store;
    ASSERT_EQ(V_InitBitmap(&h, 216, 9, 5, 8), 1);
    ASSERT_EQ(Allocate(&h, "callback", &store), 1);
    // Rows 0 to 2 are stored and row 3 fails, which makes 4 calls counted in writes. Row 4 must
    // not be tried, and the callback's own code has to come back unchanged.
    store.failPutRow = 3;
    store.failCode = -5;
    EXPECT_EQ(V_FillBitmap(&h, 0x01000007), -5);
    EXPECT_EQ(store.writes, 4);
    // The failing path must also undo the lock that the fill took.
    EXPECT_EQ(h.nLockCount, 0);
    V_FreeBitmap(&h);
}

TEST_F(Fills, AlphaOpaqueInsideTheRegionAndPremultipliedRows) {
    REQUIRE_REFERENCE();
    pictures::Picture p;
    ASSERT_TRUE(pictures::Load("rose:", "rgb", &p));
    const std::string folder = ScratchFolder("alpha");
    const std::string stream = folder + "/rose.rgb";
    ASSERT_TRUE(host::WriteFile(stream, p.samples));
    CaseFile cases;
    for (int32_t d : {32, 64}) {
        for (const char* kind : {"mapped", "disk"}) {
            BitmapHandle h;
            CallbackStore store;
            ASSERT_EQ(V_InitBitmap(&h, 216, p.width, p.height, d), 1);
            ASSERT_EQ(Allocate(&h, kind, &store), 1);
            ASSERT_TRUE(PutRows(&h, StreamRows(p.samples, p.width, p.height, d)));
            ASSERT_EQ(set_bitmap_region(&h, nullptr, picture_region(p, 0, 0), 1), 1);
            Recorder heard;
            {
                ScopedRecorder scoped(&heard, false);
                ASSERT_EQ(set_region_alpha_opaque(&h), 1);
            }
            // Only the two ends are fixed, because the percents between them depend on the memory
            // kind.
            EXPECT_EQ(heard.heard.front(), 0);
            EXPECT_EQ(heard.heard.back(), 100);
            const std::string stem = folder + "/opaque-" + std::to_string(d) + "-" + kind;
            ASSERT_TRUE(host::WriteFile(stem + ".after", GetRows(&h)));
            cases.Add("{\"op\":\"opaque\",\"stream\":" + Q(stream) + ",\"w\":" + std::to_string(p.width) +
                      ",\"h\":" + std::to_string(p.height) + ",\"depth\":" + std::to_string(d) + ",\"stem\":" +
                      Q(stem) + "}");
            V_FreeBitmap(&h);
        }
        // Rows of the picture's bytes premultiplied and back.
        std::vector<uint8_t> row = StreamRows(p.samples, p.width, p.height, d);
        // Both functions start from the same original bytes, not one from the other's result:
        // rounding down loses information, so a round trip would not give the row back.
        std::vector<uint8_t> pre = row, un = row;
        premultiply_row_alpha(d, pre.data(), (uint32_t)pre.size());
        unpremultiply_row_alpha(d, un.data(), (uint32_t)un.size());
        const std::string stem = folder + "/premultiply-" + std::to_string(d);
        ASSERT_TRUE(host::WriteFile(stem + ".pre", pre));
        ASSERT_TRUE(host::WriteFile(stem + ".un", un));
        cases.Add("{\"op\":\"premultiply\",\"stream\":" + Q(stream) + ",\"w\":" + std::to_string(p.width) +
                  ",\"h\":" + std::to_string(p.height) + ",\"depth\":" + std::to_string(d) + ",\"stem\":" + Q(stem) +
                  "}");
    }
    ASSERT_TRUE(cases.Write(folder + "/cases.json"));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/fill_ref.py", "alpha " + host::Quote(folder + "/cases.json"));
    EXPECT_EQ(TempFileCount(), 0);
}

// Un-premultiplying a channel above its alpha wrapped (510 stored as 254).
TEST(AlphaRows, WorkedExamplesAndClamps) {
    // Each colour becomes floor(c x a / 255): 200 x 128 / 255 is 100.4 and gives 100, and 50 gives
    // 25.
    uint8_t px[12] = {200, 100, 50, 128, 100, 50, 25, 128, 9, 9, 9, 0};
    premultiply_row_alpha(32, px, 12);
    EXPECT_EQ(px[0], 100);
    EXPECT_EQ(px[1], 50);
    EXPECT_EQ(px[2], 25);
    EXPECT_EQ(px[3], 128) << "alpha itself never changes";
    EXPECT_EQ(px[8], 0) << "alpha 0 makes the pixel black";
    // The way back is floor(c x 255 / a), so 100 x 255 / 128 = 199.2 gives 199, one less than the
    // 200 it came from above. For the second pixel 10 x 255 / 100 = 25.5 gives 25.
    uint8_t back[8] = {100, 50, 25, 128, 200, 10, 10, 100};
    unpremultiply_row_alpha(32, back, 8);
    EXPECT_EQ(back[0], 199);
    EXPECT_EQ(back[1], 99);
    EXPECT_EQ(back[2], 49);
    EXPECT_EQ(back[4], 255) << "200 x 255 / 100 clamped";
    EXPECT_EQ(back[5], 25);
    // One pixel of four 16-bit channels; the count passed is in bytes, hence 8. 60000 x 65535 /
    // 30000 is 131070 and is clamped, 100 gives 218.45 and is cut to 218. The product 60000 x
    // 65535 no longer fits a signed 32-bit integer.
    uint16_t wide[4] = {60000, 100, 65535, 30000};
    unpremultiply_row_alpha(64, wide, 8);
    EXPECT_EQ(wide[0], 65535);
    EXPECT_EQ(wide[1], 218);
    // Six bytes are one whole pixel and half of the next, whose alpha would lie at index 7,
    // outside the array.
    uint8_t tail[6] = {1, 2, 3, 4, 5, 6};
    set_row_alpha_opaque(32, tail, 6);
    EXPECT_EQ(tail[3], 255);
    EXPECT_EQ(tail[5], 6) << "a pixel cut by the count is left alone";
}
