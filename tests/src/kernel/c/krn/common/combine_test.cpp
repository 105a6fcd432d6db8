// Raster combine: wizard: onto rose: with every raster and arithmetic
// operation and the inversion flags, at every depth with unaligned columns,
// inside destination and source regions, across perspectives (the source taken
// upside down), into itself, against a numpy model (exact); the region is
// restored, progress and stops, failed row reads, refusals.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/dis/common/regionshape.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/combine.h"
#include "src/kernel/c/krn/common/combinerows.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

// A bitmap whose rows are the picture's bytes, whatever the depth.
void MakeBitmap(BitmapHandle* b, int32_t w, int32_t h, int32_t bpp, bool grey, int32_t low, int32_t high,
                const std::vector<uint8_t>& bytes, size_t at) {
    ASSERT_EQ(V_InitBitmap(b, sizeof *b, w, h, bpp), 1);
    // The grey fields are set between initialising and allocating, so the handle is complete
    // before its storage is made.
    if (grey) {
        b->Order = ORDER_GRAY;
        b->LowBit = low;
        b->HighBit = high;
    }
    ASSERT_EQ(V_AllocateBitmap(b, 1), 1);
    std::vector<uint8_t> row(b->BytesPerLine);
    V_AccessBitmap(b);
    for (int32_t y = 0; y < h; ++y) {
        // The picture is one endless run of bytes: the position carries on from row to row and
        // wraps at the end, so the picture must not be empty. The padding at the end of a row is
        // filled too. A 70 pixel row of 24 bits has 210 bytes of pixels but uses up 212.
        for (auto& v : row) v = bytes[at++ % bytes.size()];
        V_PutBitmapRow(b, row.data(), y, b->BytesPerLine);
    }
    V_ReleaseBitmap(b);
}

std::vector<uint8_t> Rows(BitmapHandle* b) {
    std::vector<uint8_t> out((size_t)b->BytesPerLine * b->Height);
    V_AccessBitmap(b);
    // One call reads the whole bitmap: the read starts at row 0 and its byte count covers all
    // rows, padding included.
    V_GetBitmapRow(b, out.data(), 0, (uint32_t)out.size());
    V_ReleaseBitmap(b);
    return out;
}
std::vector<uint8_t> Mask(const BitmapHandle* b) {
    std::vector<uint8_t> m((size_t)b->Width * b->Height);
    // The mask has one byte per pixel and no row padding, and the region call takes the row before
    // the column.
    for (int32_t y = 0; y < b->Height; ++y)
        for (int32_t x = 0; x < b->Width; ++x) m[(size_t)y * b->Width + x] = (uint8_t)point_in_bitmap_region(b, y, x);
    return m;
}
// The list is 64 bits wide so that signed coordinates and unsigned words can stand side by side.
// Each value is cut to its low 32 bits, so -5 is written as 0xFFFFFFFB.
void Append32(std::vector<uint8_t>* out, std::initializer_list<int64_t> values) {
    for (int64_t v : values) {
        const uint32_t u = (uint32_t)v;
        out->insert(out->end(), (const uint8_t*)&u, (const uint8_t*)&u + 4);
    }
}

// One combine call. x, y, w and h place the rectangle in the destination, and sx and sy are its
// corner in the source. The window bits count only for grey bitmaps. With `same` set the
// destination is its own source, and the source view and region are ignored.
struct Case {
    int32_t bpp;
    bool grey;
    int32_t low, high;
    uint32_t word;
    int32_t x, y, w, h, sx, sy;
    int32_t dstView, srcView;
    bool dstRegion, srcRegion, same;
};

// The 16-bit samples are raw material: MakeBitmap takes their bytes as pixels of whatever depth is
// asked for, so the results need not look like the pictures.
struct Material {
    std::vector<uint8_t> rose, wizard;
    bool Load() {
        pictures::Picture p;
        if (!pictures::Load("rose:", "bgra", &p, 16)) return false;
        rose = p.samples;
        if (!pictures::Load("wizard: -crop 90x70+120+110 +repage", "bgra", &p, 16)) return false;
        wizard = p.samples;
        return true;
    }
};

// Runs one case and appends its record: parameters, rows before and after,
// source rows, the region masks.
void RunCase(const Material& m, const Case& c, std::vector<uint8_t>* batch) {
    BitmapHandle dst, src;
    MakeBitmap(&dst, 70, 46, c.bpp, c.grey, c.low, c.high, m.rose, 0);
    dst.ViewPerspective = c.dstView;
    if (c.dstRegion) {
        const RECT e = {8, 3, 61, 40};
        ASSERT_EQ(V_SetBitmapRegionEllipse(&dst, nullptr, &e, 0), 1);
    }
    // In the `same` case src is never initialised, so it must be neither read nor freed below.
    BitmapHandle* source = &dst;
    if (!c.same) {
        // Starting 977 bytes into the picture keeps the source rows from lining up with the start
        // of its pixels.
        MakeBitmap(&src, 90, 70, c.bpp, c.grey, c.low, c.high, m.wizard, 977);
        src.ViewPerspective = c.srcView;
        if (c.srcRegion) {
            const RECT r = {5, 9, 52, 61};
            ASSERT_EQ(V_SetBitmapRegionRect(&src, nullptr, &r, 0), 1);
        }
        source = &src;
    }
    uint32_t mask = 0;
    int32_t shift = 0;
    if (c.grey) {
        ASSERT_EQ(combine_grey_window(&dst, &mask, &shift), 1);
    }
    // These snapshots must come before the call. When a bitmap is combined into itself the source
    // rows are overwritten, and the model needs them as they were.
    const std::vector<uint8_t> before = Rows(&dst), srcRows = Rows(source), regionBefore = Mask(&dst);
    const std::vector<uint8_t> srcMask = Mask(source);
    ASSERT_EQ(V_CombineBitmaps(&dst, c.x, c.y, c.w, c.h, source, c.sx, c.sy, c.word), 1)
        << c.bpp << " bits, word 0x" << std::hex << c.word;
    // The combine may not leave the region changed, so the mask is computed again afterwards and
    // compared pixel by pixel.
    EXPECT_EQ(Mask(&dst), regionBefore) << "the destination's region is as before";
    const std::vector<uint8_t> after = Rows(&dst);
    // The header is 18 values of 32 bits. The five blocks after it have no lengths of their own:
    // the reader has to derive them from the heights, strides and widths given here. The
    // perspective entry only says whether the two bitmaps differ.
    Append32(batch, {c.bpp, c.grey, mask, shift, c.word, c.x, c.y, c.w, c.h, c.sx, c.sy,
                     source->ViewPerspective != dst.ViewPerspective, dst.Width, dst.Height, source->Width,
                     source->Height, dst.BytesPerLine, source->BytesPerLine});
    for (const auto* v : {&before, &srcRows, &after, &regionBefore, &srcMask}) batch->insert(batch->end(), v->begin(), v->end());
    if (!c.same) {
        V_FreeBitmap(&src);
    }
    V_FreeBitmap(&dst);
}

}  // namespace

TEST(Combine, EveryOperationMatchesTheModel) {
    REQUIRE_REFERENCE();
    Material m;
    if (!m.Load()) GTEST_SKIP() << "ImageMagick is missing";
    // The low byte of a word selects the operation and the flags sit above it. R words choose the
    // raster path; A words leave that flag out and choose arithmetic.
    const uint32_t R = COMBINE_RASTER | COMBINE_WITH_SOURCE | COMBINE_READ_DESTINATION;
    const uint32_t A = COMBINE_WITH_SOURCE | COMBINE_READ_DESTINATION;
    std::vector<Case> cases;
    // 24 bits: every operation, the inversions, regions and perspectives in turn.
    for (uint32_t op = 0; op < 16; ++op)
        cases.push_back({24, false, 0, -1, R | op, 5, 4, 50, 31, 17, 12, 4, 4, op % 3 == 0, op % 4 == 1, false});
    // Ten operations with five inversion settings give 50 cases. Without inversion the source has
    // perspective 1 against the destination's 4, and the regions go with two of the single
    // inversions, so these features are not all active in the same case.
    for (uint32_t op = 16; op <= 25; ++op)
        for (uint32_t inv : {0u, 0x100u, 0x200u, 0x400u, 0x700u})
            cases.push_back({24, false, 0, -1, A | op | inv, 3, 2, 61, 40, 9, 20, 4, inv ? 4 : 1, inv == 0x200, inv == 0x100,
                             false});
    // Every depth, columns that do not start on a byte, both paths.
    struct Depth {
        int32_t bpp;
        bool grey;
        int32_t low, high;
    } depths[] = {{1, false, 0, -1},  {2, false, 0, -1}, {4, false, 0, -1},  {5, false, 0, -1},
                  {8, false, 0, -1},  {16, false, 0, -1}, {32, false, 0, -1}, {48, false, 0, -1},
                  {64, false, 0, -1}, {16, true, 0, -1},  {16, true, 4, 11},  {12, true, 0, -1},
                  {12, true, 2, 9}};
    // Column 3 at 5 bits starts 15 bits into the row, and source column 6 starts at bit 30, so the
    // two sides need different shifts. At 4 bits the destination starts on half a byte and the
    // source on a whole one.
    for (const Depth& d : depths) {
        for (uint32_t op : {1u, 6u, 12u, 14u})
            cases.push_back({d.bpp, d.grey, d.low, d.high, R | op, 3, 5, 47, 33, 6, 11, 4, op == 6 ? 1 : 4, op == 14, op == 1,
                             false});
        if (d.bpp == 1) continue;  // 1-bit arithmetic takes whole bytes as numbers (row tests)
        // The word list mixes plain operations with inverted ones. Operation 19 also runs inside a
        // destination region and 25 inside a source region.
        for (uint32_t word : {A | 16u, A | 17u | 0x100u, A | 19u, A | 20u, A | 22u | 0x400u, A | 25u, A | 24u | 0x300u})
            cases.push_back({d.bpp, d.grey, d.low, d.high, word, 7, 3, 44, 37, 2, 15, 4, 4, (word & 0xFF) == 19,
                             (word & 0xFF) == 25, false});
    }
    // The destination not read for a copy; the source rectangle partly outside
    // the source; a bitmap into itself, the source rows above and overlapping.
    cases.push_back({8, false, 0, -1, COMBINE_RASTER | COMBINE_WITH_SOURCE | 12, 10, 10, 40, 30, -5, -7, 4, 4, true, false,
                     false});
    // Both rectangles run over an edge. From column 60 and row 40 the 70 by 46 destination has
    // room for 10 by 6 pixels, while the source still has 20 by 15 from its corner, so the
    // destination sets the limit.
    cases.push_back({24, false, 0, -1, COMBINE_WITH_SOURCE | 25, 60, 40, 30, 30, 70, 55, 4, 6, false, true, false});
    // Source rows 2 to 31 and destination rows 10 to 39 share rows 10 to 31, so the order in which
    // rows are copied can decide the result.
    cases.push_back({24, false, 0, -1, R | 12, 4, 10, 50, 30, 9, 2, 4, 4, false, false, true});
    // The opposite overlap: the source rows, 9 to 38, now lie below the target rows, 2 to 31, and
    // the columns move by 2 pixels of half a byte each.
    cases.push_back({4, false, 0, -1, R | 12, 3, 2, 50, 30, 1, 9, 4, 4, false, false, true});
    // Without a source: inverting the destination.
    cases.push_back({24, false, 0, -1, COMBINE_RASTER | COMBINE_READ_DESTINATION | 5, 6, 6, 20, 20, 0, 0, 4, 4, true, false,
                     false});
    std::vector<uint8_t> batch;
    for (const Case& c : cases) RunCase(m, c, &batch);
    const std::string file = host::ScratchDir() + "/combine-cases.bin";
    ASSERT_TRUE(host::WriteFile(file, batch));
    // The file has no count of its own, so the number of records is passed beside its name.
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/combine_ref.py", host::Quote(file) + " " + std::to_string(cases.size()));
}

namespace {
// The callback and the tests share these two variables. The list grows with each call until it is
// cleared, and the answer stays in force until it is set back.
std::vector<int> g_progress;
int g_answer = 1;
int RecordProgress(int percent, uintptr_t) {
    g_progress.push_back(percent);
    return g_answer;
}
int __stdcall FailingRead(BitmapHandle*, void*, int32_t, uint32_t, uint32_t, void*) {
    return -7;
}
}  // namespace

TEST(Combine, ProgressStopsAndFailures) {
    Material m;
    if (!m.Load()) GTEST_SKIP() << "ImageMagick is missing";
    BitmapHandle dst, src;
    MakeBitmap(&dst, 70, 46, 24, false, 0, -1, m.rose, 0);
    MakeBitmap(&src, 90, 70, 24, false, 0, -1, m.wizard, 0);
    const std::vector<uint8_t> before = Rows(&dst);
    const uint32_t word = COMBINE_RASTER | COMBINE_WITH_SOURCE | 12;
    KernelStatusCallback old = nullptr;
    uintptr_t oldUser = 0;
    set_status_callback(RecordProgress, 0, &old, &oldUser);
    // Outside the source: nothing changes, the callback hears 0 and 100.
    EXPECT_EQ(V_CombineBitmaps(&dst, 0, 0, 10, 10, &src, 95, 0, word), 1);
    // Source column 95 lies past the width of 90, so no pixel is left to combine. That still
    // counts as success, with the first and last percentages reported.
    EXPECT_EQ(g_progress, (std::vector<int>{0, 100}));
    g_progress.clear();
    EXPECT_EQ(V_CombineBitmaps(&dst, 0, 0, 70, 46, &src, 0, 0, word), 1);
    // One call at the start and one after each of the 46 rows make 47.
    EXPECT_EQ(g_progress.size(), 47u);
    EXPECT_EQ(g_progress.back(), 100);
    // A stop at the first call changes nothing.
    BitmapHandle fresh;
    MakeBitmap(&fresh, 70, 46, 24, false, 0, -1, m.rose, 0);
    g_answer = 0;
    EXPECT_EQ(V_CombineBitmaps(&fresh, 0, 0, 70, 46, &src, 0, 0, word), 0);
    // The rows saved from dst serve for this bitmap too, as both were made from the same picture
    // at the same offset.
    EXPECT_EQ(Rows(&fresh), before);
    g_answer = 1;
    // The old callback goes back before the failing reads, so those calls are not recorded and
    // cannot be stopped by g_answer.
    set_status_callback(old, oldUser, nullptr, nullptr);
    g_progress.clear();

    // A source whose row reads fail stops with the read's code.
    BitmapCallbacks callbacks = {};
    callbacks.StructSize = sizeof callbacks;
    callbacks.GetRow = FailingRead;
    ASSERT_EQ(V_SetBitmapCallbacks(&src, &callbacks), 1);
    EXPECT_EQ(V_CombineBitmaps(&fresh, 0, 0, 70, 46, &src, 0, 0, word), -7);
    EXPECT_EQ(Rows(&fresh), before) << "no row written from a failed read";
    // The failed read must still release both bitmaps; a count left above 0 would mean that an
    // access was not paired with its release.
    EXPECT_EQ(src.nLockCount, 0);
    EXPECT_EQ(fresh.nLockCount, 0);
    V_SetBitmapCallbacks(&src, nullptr);

    // Refusals.
    BitmapHandle other;
    MakeBitmap(&other, 10, 10, 8, false, 0, -1, m.rose, 0);
    EXPECT_EQ(V_CombineBitmaps(&fresh, 0, 0, 5, 5, &other, 0, 0, word), -13) << "another depth";
    EXPECT_EQ(V_CombineBitmaps(&fresh, 0, 0, 5, 5, nullptr, 0, 0, word), -13);
    EXPECT_EQ(V_CombineBitmaps(nullptr, 0, 0, 5, 5, &src, 0, 0, word), -2);
    BitmapHandle grey;
    MakeBitmap(&grey, 10, 10, 16, true, 9, 3, m.rose, 0);
    // The word has no source flag, so the null source is allowed here and the refusal comes from
    // the window 9..3.
    EXPECT_EQ(V_CombineBitmaps(&grey, 0, 0, 5, 5, nullptr, 0, 0, COMBINE_READ_DESTINATION | 19), -13)
        << "an inverted grey window";
    // A missing destination gives -13 here, while V_CombineBitmaps answers -2 for it.
    EXPECT_EQ(V_CombineBitmapsInPerspective(nullptr, 0, 0, 5, 5, &src), -13);
    for (BitmapHandle* b : {&dst, &src, &fresh, &other, &grey}) V_FreeBitmap(b);
}

TEST(Combine, InPerspectiveBetweenBottomUpAndTopDown) {
    Material m;
    if (!m.Load()) GTEST_SKIP() << "ImageMagick is missing";
    // The same picture stored bottom-up (4) and top-down (1): a copy of its
    // top-left area lands upright in either.
    BitmapHandle up, down, target;
    MakeBitmap(&down, 70, 46, 24, false, 0, -1, m.rose, 0);
    down.ViewPerspective = 1;
    ASSERT_EQ(V_InitBitmap(&up, sizeof up, 70, 46, 24), 1);
    ASSERT_EQ(V_AllocateBitmap(&up, 1), 1);
    std::vector<uint8_t> rows = Rows(&down), flipped(rows.size());
    // Row 0 of the bottom-up bitmap takes row 45 of the other one. Both have the same width and
    // depth, so one stride serves for both.
    for (int y = 0; y < 46; ++y) memcpy(&flipped[(size_t)y * up.BytesPerLine], &rows[(size_t)(45 - y) * up.BytesPerLine], up.BytesPerLine);
    V_AccessBitmap(&up);
    V_PutBitmapRow(&up, flipped.data(), 0, (uint32_t)flipped.size());
    V_ReleaseBitmap(&up);
    for (BitmapHandle* source : {&down, &up}) {
        for (int32_t view : {1, 4}) {
            // A new target for each pairing, filled from the other picture, keeps an earlier copy
            // from passing for the present one.
            MakeBitmap(&target, 40, 30, 24, false, 0, -1, m.wizard, 0);
            target.ViewPerspective = view;
            ASSERT_EQ(V_CombineBitmapsInPerspective(&target, 3, 2, 30, 20, source), 1);
            const std::vector<uint8_t> t = Rows(&target);
            for (int y = 0; y < 20; ++y) {
                // Row 2 + y as seen is stored at the same number when top-down and counted from
                // the last row, 29, when bottom-up: for y = 0 that is row 2 or row 27.
                const int stored = view == 1 ? 2 + y : 29 - (2 + y);
                // Column 3 starts at byte 9, and 30 pixels of 3 bytes are 90 bytes.
                EXPECT_EQ(memcmp(&t[(size_t)stored * target.BytesPerLine + 9], &rows[(size_t)y * down.BytesPerLine], 90), 0)
                    << "source perspective " << source->ViewPerspective << " into " << view << ", row " << y;
            }
            V_FreeBitmap(&target);
        }
    }
    V_FreeBitmap(&up);
    V_FreeBitmap(&down);
}
