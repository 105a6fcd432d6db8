// Resize front ends: nearest-neighbour rows of every depth against numpy's
// index map (rows reversed between perspectives); bi-level counting of a
// 1-bit text page and of long white rows against a numpy model of the
// counting; the method choice; the in-place resize keeping the caller's handle
// with its region, tables and locks; refusals, stops and failures that leave
// the bitmap as it was.
#include <gtest/gtest.h>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/arearesample.h"
#include "src/kernel/c/krn/common/colorres.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/interpresample.h"
#include "src/kernel/c/krn/common/perspective.h"
#include "src/kernel/c/krn/common/resize.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "tests/src/kernel/c/krn/common/resamplekit.h"
#include "tests/src/kernel/c/krn/common/storekit.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"

using namespace resamplekit;

namespace {

const int kDepths[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64};

// A bitmap of the depth whose stored rows are the bytes given (BytesPerLine each).
void MakeRaw(Bitmap* b, int w, int h, int bpp, const std::vector<uint8_t>& rows, uint32_t request = 1) {
    ASSERT_EQ(V_InitBitmap(&b->h, 216, w, h, bpp), 1);
    ASSERT_EQ(V_AllocateBitmap(&b->h, request), 1);
    if (bpp <= 8) {
        ASSERT_EQ(set_bitmap_fixed_palette(&b->h), 1);
    }
    ASSERT_EQ(V_AccessBitmap(&b->h), 1);
    for (int y = 0; y < h; ++y)
        ASSERT_GE(V_PutBitmapRow(&b->h, rows.data() + (size_t)y * b->h.BytesPerLine, y, b->h.BytesPerLine), 0);
    V_ReleaseBitmap(&b->h);
}

std::vector<uint8_t> StoredRows(BitmapHandle* b) {
    std::vector<uint8_t> rows((size_t)b->BytesPerLine * b->Height);
    EXPECT_EQ(V_AccessBitmap(b), 1);
    for (int y = 0; y < b->Height; ++y)
        EXPECT_EQ(V_GetBitmapRow(b, rows.data() + (size_t)y * b->BytesPerLine, y, b->BytesPerLine),
                  (int)b->BytesPerLine);
    V_ReleaseBitmap(b);
    return rows;
}

uint32_t Stride(int w, int bpp) { return (uint32_t)(((int64_t)w * bpp + 31) / 32 * 4); }

// extra: nearest rows: the rows reversed; bi-level: the counted index, plus 2
// and 4 for a source and a destination stored bottom-up (perspective 4).
void Record(RowRecords* records, int mode, BitmapHandle* src, BitmapHandle* dst, int64_t extra) {
    if (mode == 1) extra |= (src->ViewPerspective == 4 ? 2 : 0) | (dst->ViewPerspective == 4 ? 4 : 0);
    for (int64_t v : {(int64_t)mode, (int64_t)src->BitsPerPixel, (int64_t)src->Width, (int64_t)src->Height,
                      (int64_t)dst->Width, (int64_t)dst->Height, extra})
        records->Field(v);
    records->Block(StoredRows(src));
    records->Block(StoredRows(dst));
}

// A 1-bit page of text (index 0 black) from ImageMagick's grey rendering.
std::vector<uint8_t> TextPage(int w, int h) {
    pictures::Picture p;
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "Resampling changes the pixel grid of a bitmap; strokes stay.\\n";
    EXPECT_TRUE(pictures::Load("-size " + std::to_string(w) + "x" + std::to_string(h) +
                                   " xc:white -font DejaVu-Sans -fill black -pointsize 22 -annotate +30+40 '" + lines +
                                   "' -monochrome",
                               "gray", &p));
    std::vector<uint8_t> rows((size_t)Stride(w, 1) * h, 0);
    for (int y = 0; y < h && !p.samples.empty(); ++y)
        for (int x = 0; x < w; ++x)
            if (p.samples[(size_t)y * w + x] >= 128) rows[(size_t)y * Stride(w, 1) + x / 8] |= (uint8_t)(0x80 >> (x % 8));
    return rows;
}


enum Mode { NEAREST = 0, BILEVEL = 1 };

}  // namespace

TEST(Resize, NearestRowsOfEveryDepthEqualTheIndexMap) {
    REQUIRE_REFERENCE();
    RowRecords records;
    const int sizes[][4] = {{37, 23, 100, 61}, {100, 61, 37, 23}, {200, 100, 100, 50}, {13, 7, 13, 7}, {5, 9, 17, 2}};
    uint32_t seed = 31;
    for (int bpp : kDepths)
        for (auto& s : sizes)
            for (int reversed : {0, 1}) {
                Bitmap src, dst;
                MakeRaw(&src, s[0], s[1], bpp, RandomBytes((size_t)Stride(s[0], bpp) * s[1], seed++));
                ASSERT_EQ(V_InitBitmap(&dst.h, 216, s[2], s[3], bpp), 1);
                ASSERT_EQ(V_AllocateBitmap(&dst.h, 1), 1);
                if (reversed) dst.h.ViewPerspective = 1;
                ASSERT_EQ(resize_bitmap_into(&src.h, &dst.h, 0), 1);
                Record(&records, NEAREST, &src.h, &dst.h, reversed);
            }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/resize_ref.py", records.Save("resize-nearest.bin"));
}

TEST(Resize, BilevelCountingEqualsTheModel) {
    REQUIRE_REFERENCE();
    RowRecords records;
    const int W = 1200, H = 1600;
    const std::vector<uint8_t> page = TextPage(W, H);
    // Halving, quarters, thirds (t = 1, 3, 2), 1.5 larger, wider only, taller only.
    const int sizes[][2] = {{600, 800}, {300, 400}, {400, 533}, {1800, 2400}, {2400, 1600}, {1200, 2000}, {457, 1999}};
    for (uint32_t request : {1u, 0x200u})  // plain and compressed rows
        for (auto& s : sizes) {
            Bitmap src, dst;
            MakeRaw(&src, W, H, 1, page, request);
            ASSERT_EQ(V_InitBitmap(&dst.h, 216, s[0], s[1], 1), 1);
            ASSERT_EQ(V_AllocateBitmap(&dst.h, request), 1);
            ASSERT_EQ(resize_bitmap_into(&src.h, &dst.h, RESIZE_BILEVEL), 1) << s[0] << "x" << s[1];
            Record(&records, BILEVEL, &src.h, &dst.h, 0);
        }
    // White at index 0: the index-1 pixels are counted.
    {
        Bitmap src, dst;
        MakeRaw(&src, W, H, 1, page);
        const RGBQUAD falling[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
        ASSERT_EQ(set_bitmap_palette(&src.h, falling, 2), 1);
        ASSERT_EQ(V_InitBitmap(&dst.h, 216, 300, 400, 1), 1);
        ASSERT_EQ(V_AllocateBitmap(&dst.h, 1), 1);
        ASSERT_EQ(resize_bitmap_into(&src.h, &dst.h, RESIZE_BILEVEL), 1);
        Record(&records, BILEVEL, &src.h, &dst.h, 1);
    }
    // Rows longer than 65535 pixels: white stretches beyond one 16-bit run.
    {
        const int w = 70000, h = 6;
        std::vector<uint8_t> rows((size_t)Stride(w, 1) * h, 0xFF);
        for (int y = 0; y < h; ++y) rows[(size_t)y * Stride(w, 1) + 5000 + y] = 0x0F;
        Bitmap src, dst;
        MakeRaw(&src, w, h, 1, rows, 0x200);
        ASSERT_EQ(V_InitBitmap(&dst.h, 216, 140001, 5, 1), 1);
        ASSERT_EQ(V_AllocateBitmap(&dst.h, 0x200), 1);
        ASSERT_EQ(resize_bitmap_into(&src.h, &dst.h, RESIZE_BILEVEL), 1);
        Record(&records, BILEVEL, &src.h, &dst.h, 0);
    }
    // A long row made narrower: column x destination width passes 2^31.
    {
        const int w = 100000, h = 6;
        std::vector<uint8_t> rows = RandomBytes((size_t)Stride(w, 1) * h, 17);
        Bitmap src, dst;
        MakeRaw(&src, w, h, 1, rows);
        ASSERT_EQ(V_InitBitmap(&dst.h, 216, 30011, 3, 1), 1);
        ASSERT_EQ(V_AllocateBitmap(&dst.h, 1), 1);
        ASSERT_EQ(resize_bitmap_into(&src.h, &dst.h, RESIZE_BILEVEL), 1);
        Record(&records, BILEVEL, &src.h, &dst.h, 0);
    }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/resize_ref.py", records.Save("resize-bilevel.bin"));
}

TEST(Resize, MethodChoiceAndRefusals) {
    Source rose;
    ASSERT_TRUE(LoadSource("rose:", BGR24, &rose));
    Bitmap src;
    MakeFrom(&src, rose);
    // 0x4 with a destination wider but shorter still interpolates; one larger in
    // neither direction is area-resampled; 0x1 on a colour picture is the nearest path.
    struct Choice { uint32_t flags; int w, h; int (*same)(BitmapHandle*, BitmapHandle*, uint32_t, uint32_t); } choices[] = {
        {RESIZE_INTERPOLATED, 100, 30, resample_interpolated}, {RESIZE_INTERPOLATED, 50, 30, area_resample_12},
        {RESIZE_AREA, 100, 90, area_resample_12}};
    for (const Choice& c : choices) {
        Bitmap a, b;
        Make(&a, BGR24, c.w, c.h);
        Make(&b, BGR24, c.w, c.h);
        ASSERT_EQ(resize_bitmap_into(&src.h, &a.h, c.flags), 1);
        ASSERT_EQ(c.same(&src.h, &b.h, 216, c.flags), 1);
        EXPECT_EQ(GetRows(&a.h), GetRows(&b.h)) << c.flags;
    }
    Bitmap n1, n2;
    Make(&n1, BGR24, 33, 21);
    Make(&n2, BGR24, 33, 21);
    ASSERT_EQ(resize_bitmap_into(&src.h, &n1.h, RESIZE_BILEVEL), 1);
    ASSERT_EQ(resize_bitmap_into(&src.h, &n2.h, 0), 1);
    EXPECT_EQ(GetRows(&n1.h), GetRows(&n2.h));
    // Nearest rows into another depth would write rows of the source's format: refused.
    Bitmap grey;
    Make(&grey, GREY8_RAMP, 33, 21);
    EXPECT_EQ(resize_bitmap_into(&src.h, &grey.h, 0), -13);
    // Sizes: an empty destination is done, an empty source cannot fill one.
    n1.h.Height = 0;
    EXPECT_EQ(resize_bitmap_into(&src.h, &n1.h, 0), 1);
    n1.h.Height = 21;
    src.h.Width = 0;
    EXPECT_EQ(resize_bitmap_into(&src.h, &n1.h, 0), -13);
    src.h.Width = rose.width;
    EXPECT_EQ(resize_bitmap_into(nullptr, &n1.h, 0), -2);
    BitmapHandle bare;
    ASSERT_EQ(V_InitBitmap(&bare, 216, 3, 3, 24), 1);
    EXPECT_EQ(resize_bitmap_into(&src.h, &bare, 0), -2);
}

TEST(Resize, InPlaceKeepsTheHandleWithItsRegionTablesAndLocks) {
    Source wizard;
    ASSERT_TRUE(LoadSource("wizard:", GREY16, &wizard));
    Bitmap b;
    MakeFrom(&b, wizard);
    BitmapHandle* h = &b.h;
    h->pLUT16 = (uint16_t*)global_block_alloc(65536, 8, L"test");
    for (uint32_t i = 0; i < 65536; ++i) h->pLUT16[4 * i] = (uint16_t)(65535 - i);
    h->LUTLength16 = 65536;
    h->Flags |= BITMAP_USE_LUT;
    const RECT r = {10, 20, 110, 220};
    ASSERT_EQ(V_SetBitmapRegionRect(h, nullptr, &r, 0), 1);
    ASSERT_EQ(V_AccessBitmap(h), 1);
    // The expected pixels: nearest rows of a second copy.
    Bitmap copy, expected;
    MakeFrom(&copy, wizard);
    Make(&expected, GREY16, 240, 960);
    ASSERT_EQ(resize_bitmap_into(&copy.h, &expected.h, 0), 1);
    ASSERT_EQ(V_ResizeBitmapInPlace(h, 240, 960, 0), 1);
    EXPECT_EQ(h->Width, 240);
    EXPECT_EQ(h->Height, 960);
    EXPECT_EQ(h->nLockCount, 1);
    V_ReleaseBitmap(h);
    EXPECT_EQ(GetRows(h), GetRows(&expected.h));
    ASSERT_NE(h->pLUT16, nullptr);
    EXPECT_EQ(h->pLUT16[4 * 1000], 64535) << "the tables live on with the new data";
    RECT bounds;
    ASSERT_EQ(get_region_bounds(h, nullptr, &bounds), 1);
    EXPECT_EQ(bounds.left, 5);
    EXPECT_EQ(bounds.top, 30);
    EXPECT_EQ(bounds.right, 55);
    EXPECT_EQ(bounds.bottom, 330);
    // Equal sizes, refusals and a stop leave the bitmap as it was.
    const BitmapHandle before = *h;
    EXPECT_EQ(V_ResizeBitmapInPlace(h, 240, 960, 0), 1);
    EXPECT_EQ(V_ResizeBitmapInPlace(h, 0, 960, 0), -13);
    EXPECT_EQ(V_ResizeBitmapInPlace(h, 240, -2, 0), -13);
    EXPECT_EQ(V_ResizeBitmapInPlace(nullptr, 240, 960, 0), -13);
    {
        storekit::Recorder stop;  // answers 0 at 0 percent
        stop.stopAt = 0;
        storekit::ScopedRecorder scoped(&stop, false);
        EXPECT_EQ(V_ResizeBitmapInPlace(h, 100, 100, 0), 0);
    }
    EXPECT_EQ(0, memcmp(&before, h, sizeof before));
    EXPECT_EQ(GetRows(h), GetRows(&expected.h));
    // A 1-bit black-and-white page shrinks by counting.
    Bitmap page, counted;
    MakeRaw(&page, 1200, 1600, 1, TextPage(1200, 1600));
    MakeRaw(&counted, 1200, 1600, 1, StoredRows(&page.h));
    Bitmap want;
    ASSERT_EQ(V_InitBitmap(&want.h, 216, 300, 400, 1), 1);
    ASSERT_EQ(V_AllocateBitmap(&want.h, 1), 1);
    ASSERT_EQ(resize_bitmap_rows(&counted.h, &want.h), 1);
    ASSERT_EQ(V_ResizeBitmapInPlace(&page.h, 300, 400, 0), 1);
    EXPECT_EQ(StoredRows(&page.h), StoredRows(&want.h));
}

// V_ResizeBitmapInPerspective between perspectives 1, 4 and 6: sources stored
// top-down or bottom-up are read as they are (nearest rows then come out in
// reverse order), others are first stored in the destination's perspective;
// each method's result equals the method run on that source.
TEST(Resize, InPerspectiveChoosesEachMethod) {
    REQUIRE_REFERENCE();
    Source rose;
    ASSERT_TRUE(LoadSource("rose:", BGR24, &rose));
    RowRecords records;
    auto turned = [](Bitmap* out, BitmapHandle* src, int32_t code) {
        ASSERT_EQ(change_view_perspective(&out->h, src, 216, code, 0x3F), 1);
    };
    // Nearest rows: 4 to 1 reads the rows as stored and reverses them; 4 to 6 turns first.
    for (int32_t code : {1, 6}) {
        Bitmap src, dst;
        MakeFrom(&src, rose);
        Make(&dst, BGR24, 60, 110);
        dst.h.ViewPerspective = code;
        ASSERT_EQ(V_ResizeBitmapInPerspective(&src.h, &dst.h, 0), 1);
        if (code == 1) {
            Record(&records, NEAREST, &src.h, &dst.h, 1);
        } else {
            Bitmap seen;
            turned(&seen, &src.h, code);
            Record(&records, NEAREST, &seen.h, &dst.h, 0);
        }
    }
    // Bi-level counting of a text page: 4 to 1 as stored, 1 to 6 turned first.
    const std::vector<uint8_t> page = TextPage(1200, 1600);
    for (int32_t from : {4, 1}) {
        const int32_t to = from == 4 ? 1 : 6;
        Bitmap src, dst;
        MakeRaw(&src, 1200, 1600, 1, page);
        src.h.ViewPerspective = from;
        ASSERT_EQ(V_InitBitmap(&dst.h, 216, 400, 533, 1), 1);
        ASSERT_EQ(V_AllocateBitmap(&dst.h, 1), 1);
        dst.h.ViewPerspective = to;
        ASSERT_EQ(V_ResizeBitmapInPerspective(&src.h, &dst.h, RESIZE_BILEVEL), 1);
        if (to == 1) {
            Record(&records, BILEVEL, &src.h, &dst.h, 0);
        } else {
            Bitmap seen;
            turned(&seen, &src.h, to);
            Record(&records, BILEVEL, &seen.h, &dst.h, 0);
        }
    }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/resize_ref.py", records.Save("resize-perspective.bin"));
    // Area averaging and splines on the turned source.
    struct Method { uint32_t flags; int w, h; int (*same)(BitmapHandle*, BitmapHandle*, uint32_t, uint32_t); } methods[] = {
        {RESIZE_AREA, 30, 50, area_resample_12}, {RESIZE_INTERPOLATED, 90, 150, resample_interpolated}};
    for (const Method& m : methods) {
        Bitmap src, dst, seen, want;
        MakeFrom(&src, rose);
        Make(&dst, BGR24, m.w, m.h);
        dst.h.ViewPerspective = 6;
        ASSERT_EQ(V_ResizeBitmapInPerspective(&src.h, &dst.h, m.flags), 1);
        turned(&seen, &src.h, 6);
        Make(&want, BGR24, m.w, m.h);
        ASSERT_EQ(m.same(&seen.h, &want.h, 216, m.flags), 1);
        EXPECT_EQ(GetRows(&dst.h), GetRows(&want.h)) << m.flags;
    }
    // A depth change with 0x8: the colour-resolved source, area-averaged.
    {
        Bitmap src, dst, copy, want;
        MakeFrom(&src, rose);
        Make(&dst, GREY8_RAMP, 35, 23);
        ASSERT_EQ(V_ResizeBitmapInPerspective(&src.h, &dst.h, RESIZE_AREA_ON_DEPTH_CHANGE), 1);
        ASSERT_EQ(V_CopyBitmap(&copy.h, &src.h, 216), 1);
        ASSERT_EQ(V_SetBitmapColorResolution(&copy.h, &copy.h, 216, 8, 2, nullptr, 0, 0, nullptr, nullptr), 1);
        Make(&want, GREY8_RAMP, 35, 23);
        ASSERT_EQ(area_resample_12(&copy.h, &want.h, 216, RESIZE_AREA), 1);
        EXPECT_EQ(GetRows(&dst.h), GetRows(&want.h));
    }
    // The region follows: the destination receives the source's, scaled.
    {
        Bitmap src, dst;
        MakeFrom(&src, rose);
        const RECT r = {10, 6, 30, 26};
        ASSERT_EQ(V_SetBitmapRegionRect(&src.h, nullptr, &r, 0), 1);
        Make(&dst, BGR24, 140, 92);
        ASSERT_EQ(V_ResizeBitmapInPerspective(&src.h, &dst.h, 0), 1);
        RECT bounds;
        ASSERT_EQ(get_region_bounds(&dst.h, nullptr, &bounds), 1);
        EXPECT_EQ(bounds.left, 20);
        EXPECT_EQ(bounds.top, 12);
        EXPECT_EQ(bounds.right, 60);
        EXPECT_EQ(bounds.bottom, 52);
        EXPECT_NE(dst.h.pRegion, src.h.pRegion);
    }
    EXPECT_EQ(V_ResizeBitmapInPerspective(nullptr, nullptr, 0), -13);
}
