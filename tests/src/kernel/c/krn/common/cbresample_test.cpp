// Callback resampler jobs on real pictures: rows pulled in random pieces (row,
// start column, byte count) through the default reader, a caller's callback
// and the row cache equal the same slices of the job's whole rows (exact for
// nearest and box, within 1 for splines, whose vertical position is carried
// from row to row); rows cut into requests at random columns equal the whole
// rows exactly for every filter; strips walked down and up reuse the
// last piece; nearest rows follow the index map floor(i W / w) across pieces;
// the row engine's worked cases; refusals and failing callbacks.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>
#include "src/kernel/c/krn/common/cbresample.h"
#include "tests/src/kernel/c/krn/common/resamplekit.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"

using namespace resamplekit;

namespace {

struct Job {
    ResamplerState* st = nullptr;
    Job() = default;
    Job(const Job&) = delete;
    ~Job() {
        if (st) V_EndResampleBitmap(st);
    }
};

// A caller's row callback over the source's stored rows that counts its calls
// and can fail one row.
struct Reader {
    int calls = 0;
    int failRow = -1;
};
int reader_callback(BitmapHandle* source, void* buffer, int32_t row, int32_t column, int32_t bytes, void* user) {
    Reader* r = (Reader*)user;
    ++r->calls;
    if (row == r->failRow) return -555;
    return V_GetBitmapRowCol(source, buffer, (uint32_t)row, (uint32_t)column, (uint32_t)bytes) == bytes ? 1 : -7;
}

struct Output {
    int w, h, bpp;
    uint32_t flags;
    size_t RowBytes() const { return (size_t)w * bpp / 8; }
};

// Every output row whole, top-down (or bottom-up).
std::vector<uint8_t> WholeRows(BitmapHandle* src, const Output& o, bool bottomUp = false, Reader* reader = nullptr) {
    Job job;
    EXPECT_EQ(V_ResampleBitmapWithCallback(src, o.w, o.h, o.bpp, nullptr, 0, o.flags,
                                           reader ? reader_callback : nullptr, reader, &job.st), 1);
    std::vector<uint8_t> rows((size_t)o.h * o.RowBytes());
    if (!job.st) return rows;
    for (int i = 0; i < o.h; ++i) {
        const int r = bottomUp ? o.h - 1 - i : i;
        EXPECT_EQ(V_GetResampledBitmapRow(job.st, rows.data() + (size_t)r * o.RowBytes(), r, 0, (int)o.RowBytes()), 1)
            << "row " << r;
    }
    return rows;
}

// Pieces of random rows, columns and lengths against the whole rows.
void ExpectPiecesMatch(BitmapHandle* src, const Output& o, const std::vector<uint8_t>& whole, int tolerance,
                       Reader* reader, uint32_t seed, int pieces = 300) {
    Job job;
    ASSERT_EQ(V_ResampleBitmapWithCallback(src, o.w, o.h, o.bpp, nullptr, 0, o.flags,
                                           reader ? reader_callback : nullptr, reader, &job.st), 1);
    std::mt19937 g(seed);
    const int pixelBytes = o.bpp / 8;
    int worst = 0;
    for (int i = 0; i < pieces; ++i) {
        const int r = (int)(g() % (uint32_t)o.h), c = (int)(g() % (uint32_t)o.w);
        const int n = 1 + (int)(g() % (uint32_t)std::min(o.w - c, 9000));
        std::vector<uint8_t> piece((size_t)n * pixelBytes);
        ASSERT_EQ(V_GetResampledBitmapRow(job.st, piece.data(), r, c, (int)piece.size()), 1) << r << " " << c << " " << n;
        const uint8_t* want = whole.data() + (size_t)r * o.RowBytes() + (size_t)c * pixelBytes;
        for (size_t k = 0; k < piece.size(); ++k) worst = std::max(worst, std::abs((int)piece[k] - (int)want[k]));
    }
    EXPECT_LE(worst, tolerance) << o.w << "x" << o.h << " flags " << o.flags;
}

// Strips of one column range walked down and then up the whole output.
void ExpectStripsMatch(BitmapHandle* src, const Output& o, const std::vector<uint8_t>& whole, int tolerance) {
    Job job;
    ASSERT_EQ(V_ResampleBitmapWithCallback(src, o.w, o.h, o.bpp, nullptr, 0, o.flags, nullptr, nullptr, &job.st), 1);
    const int pixelBytes = o.bpp / 8, c = o.w / 3, n = std::max(1, o.w / 2);
    std::vector<uint8_t> piece((size_t)n * pixelBytes);
    int worst = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < o.h; ++i) {
            const int r = pass ? o.h - 1 - i : i;
            ASSERT_EQ(V_GetResampledBitmapRow(job.st, piece.data(), r, c, (int)piece.size()), 1);
            const uint8_t* want = whole.data() + (size_t)r * o.RowBytes() + (size_t)c * pixelBytes;
            for (size_t k = 0; k < piece.size(); ++k) worst = std::max(worst, std::abs((int)piece[k] - (int)want[k]));
        }
    EXPECT_LE(worst, tolerance) << "strips " << o.w << "x" << o.h << " flags " << o.flags;
}

const uint32_t BGR = CBRESAMPLE_ORDER_1, BOX = CBRESAMPLE_LINEAR, SPLINE = CBRESAMPLE_SPLINE;

}  // namespace

TEST(CallbackResample, PiecesEqualTheWholeRows) {
    Source rose, wizard;
    ASSERT_TRUE(LoadSource("rose:", BGR24, &rose));
    ASSERT_TRUE(LoadSource("wizard:", BGR48, &wizard));
    Bitmap roseBitmap, wizardBitmap;
    MakeFrom(&roseBitmap, rose);
    MakeFrom(&wizardBitmap, wizard);
    struct Case { Bitmap* src; Output o; } cases[] = {
        {&roseBitmap, {210, 138, 24, BGR}},       {&roseBitmap, {210, 138, 24, BGR | BOX}},
        {&roseBitmap, {210, 138, 24, BGR | SPLINE}}, {&roseBitmap, {29, 17, 24, BGR}},
        {&roseBitmap, {29, 17, 24, BGR | BOX}},   {&roseBitmap, {150, 31, 24, BGR | BOX}},
        {&roseBitmap, {150, 31, 24, BGR | SPLINE}}, {&roseBitmap, {41, 100, 24, BGR | SPLINE}},
        {&wizardBitmap, {5000, 9, 48, BGR}},      {&wizardBitmap, {5000, 9, 48, BGR | BOX}},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.o.w) + "x" + std::to_string(c.o.h) + " flags " + std::to_string(c.o.flags));
        // Splines within 1: rows that follow the last one carry the vertical
        // position on in single precision.
        const int tolerance = (c.o.flags & SPLINE) ? 1 : 0;
        const std::vector<uint8_t> whole = WholeRows(&c.src->h, c.o);
        // Bottom-up whole rows (the reuse path) are the same rows.
        const std::vector<uint8_t> up = WholeRows(&c.src->h, c.o, true);
        int worst = 0;
        for (size_t k = 0; k < whole.size(); ++k) worst = std::max(worst, std::abs((int)whole[k] - (int)up[k]));
        EXPECT_LE(worst, tolerance);
        Reader reader;
        ExpectPiecesMatch(&c.src->h, c.o, whole, tolerance, nullptr, seed++);
        ExpectPiecesMatch(&c.src->h, c.o, whole, tolerance, &reader, seed++);
        EXPECT_GT(reader.calls, 0);
        ExpectStripsMatch(&c.src->h, c.o, whole, tolerance);
    }
    EXPECT_EQ(roseBitmap.h.nLockCount, 0);
}

// Every output pixel is the same however its row is cut into requests: rows
// cut at random columns (seeded), each cut requested on its own, equal the
// whole rows exactly, for every filter (nearest, box at whole ratios, linear,
// spline), enlarging and reducing, at several depths and past one piece.
TEST(CallbackResample, PieceCutsEqualTheWholeRows) {
    struct Case { Format f; int W, H, w, h; uint32_t flags; } cases[] = {
        {GREY8_RAMP, 9882, 3, 4795, 3, BOX},      {GREY8_RAMP, 9882, 3, 4795, 5, SPLINE},
        {GREY8_RAMP, 4000, 4, 3000, 3, BOX},      {GREY8_RAMP, 4000, 4, 3000, 3, 0},
        {BGR24, 9000, 3, 3000, 2, BGR | BOX},     {BGR24, 5000, 3, 2237, 2, BGR | BOX},
        {BGR24, 3000, 3, 9001, 5, BGR | BOX},     {BGR24, 3000, 3, 9001, 5, BGR | SPLINE},
        {BGR24, 3000, 2, 7777, 2, BGR},           {BGR48, 5000, 3, 4111, 2, BGR | BOX},
        {BGR48, 2000, 2, 4500, 4, BGR | SPLINE},  {GREY16, 9000, 2, 5001, 2, CBRESAMPLE_ORDER_GREY | BOX},
        {GREY16_SIGNED, 1700, 2, 5000, 3, CBRESAMPLE_ORDER_GREY | SPLINE},
        {BGRA32, 7000, 2, 4099, 2, BGR | SPLINE}, {BGRA32, 8000, 2, 4000, 2, BGR | BOX},
        // The rounded step carries the last piece's walk past the row's end.
        {GREY8_RAMP, 16383, 4, 8191, 2, BOX},
    };
    std::mt19937 g(77);
    uint32_t seed = 100;
    for (const Case& c : cases) {
        const Output o{c.w, c.h, Bits(c.f), c.flags};
        SCOPED_TRACE(std::to_string(c.W) + " to " + std::to_string(c.w) + " pixels, format " + std::to_string(c.f) +
                     ", flags " + std::to_string(c.flags));
        Source s{c.f, c.W, c.H, RandomBytes((size_t)c.W * c.H * Bits(c.f) / 8, seed++)};
        Bitmap src;
        MakeFrom(&src, s);
        const std::vector<uint8_t> whole = WholeRows(&src.h, o);
        Job job;
        ASSERT_EQ(V_ResampleBitmapWithCallback(&src.h, o.w, o.h, o.bpp, nullptr, 0, o.flags, nullptr, nullptr, &job.st), 1);
        const int pixelBytes = o.bpp / 8;
        int differing = 0, worst = 0;
        for (int pass = 0; pass < 2 * o.h; ++pass) {
            const int r = (int)(g() % (uint32_t)o.h);
            std::vector<int> cuts = {0, o.w};
            for (int k = 0, n = 1 + (int)(g() % 5); k < n; ++k) cuts.push_back(1 + (int)(g() % (uint32_t)(o.w - 1)));
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            std::vector<uint8_t> row(o.RowBytes());
            for (size_t k = 0; k + 1 < cuts.size(); ++k) {
                const int bytes = (cuts[k + 1] - cuts[k]) * pixelBytes;
                ASSERT_EQ(V_GetResampledBitmapRow(job.st, &row[(size_t)cuts[k] * pixelBytes], r, cuts[k], bytes), 1);
            }
            const uint8_t* want = &whole[(size_t)r * o.RowBytes()];
            for (size_t k = 0; k < row.size(); ++k) {
                differing += row[k] != want[k];
                worst = std::max(worst, std::abs((int)row[k] - (int)want[k]));
            }
        }
        EXPECT_EQ(differing, 0) << "bytes off the whole rows, by up to " << worst;
    }
}

// A shrinking job wider than one piece reads whole source rows once through
// its row cache.
TEST(CallbackResample, RowCacheServesWideShrinkingJobs) {
    Source s{BGR24, 10240, 64, RandomBytes((size_t)10240 * 64 * 3, 5)};
    Bitmap src;
    MakeFrom(&src, s);
    const Output o{8192, 16, 24, BGR | BOX};  // four source rows a row
    Reader reader;
    const std::vector<uint8_t> whole = WholeRows(&src.h, o, false, &reader);
    EXPECT_EQ(reader.calls, 64) << "every source row read once, whole";
    ExpectPiecesMatch(&src.h, o, whole, 0, &reader, 9, 100);
}

// Nearest rows wider than one piece continue the index map across the piece
// edge (the second piece kept the first one's phase), and box widening pieces
// that start within their first source segment have room for their lead-in.
TEST(CallbackResample, WideRowsAcrossPieces) {
    Source s{BGR24, 3000, 3, RandomBytes((size_t)3000 * 3 * 3, 21)};
    Bitmap src;
    MakeFrom(&src, s);
    const Output o{4500, 3, 24, BGR};
    const std::vector<uint8_t> whole = WholeRows(&src.h, o);
    int wrong = 0;
    for (int i = 0; i < o.w; ++i) {
        const int from = (int)((int64_t)i * 3000 / 4500);
        wrong += memcmp(&whole[(size_t)i * 3], &s.samples[(size_t)from * 3], 3) != 0;
    }
    EXPECT_EQ(wrong, 0) << "pixels off the index map floor(i W / w)";
    // 10 to 5000 pixels at 48 bits: a piece at column 749 computes 749 lead-in pixels.
    Source narrow{BGR48, 10, 4, RandomBytes(10 * 4 * 6, 22)};
    Bitmap small;
    MakeFrom(&small, narrow);
    const Output wide{5000, 4, 48, BGR | BOX};
    const std::vector<uint8_t> rows = WholeRows(&small.h, wide);
    Job job;
    ASSERT_EQ(V_ResampleBitmapWithCallback(&small.h, 5000, 4, 48, nullptr, 0, BGR | BOX, nullptr, nullptr, &job.st), 1);
    EXPECT_GE(job.st->WorkRowBytes, (749u + 4096u) * 6u);
    std::vector<uint8_t> piece(4096 * 6);
    ASSERT_EQ(V_GetResampledBitmapRow(job.st, piece.data(), 1, 749, (int)piece.size()), 1);
    EXPECT_EQ(0, memcmp(piece.data(), &rows[(size_t)5000 * 6 + 749 * 6], piece.size()));
}

TEST(CallbackResample, RowEngineCases) {
    // 1 x 1 widened to 5 x 5 with the box filter: 25 copies.
    Source one{BGR24, 1, 1, {10, 200, 30}};
    Bitmap px;
    MakeFrom(&px, one);
    const std::vector<uint8_t> copies = WholeRows(&px.h, {5, 5, 24, BGR | BOX});
    for (size_t k = 0; k < copies.size(); ++k) EXPECT_EQ(copies[k], one.samples[k % 3]);
    // 10 rows to 3 with the box filter: rows 0-2, 3-5 and 6-9, sums truncated.
    Source column{BGR24, 1, 10, {}};
    for (int y = 0; y < 10; ++y) column.samples.insert(column.samples.end(), {(uint8_t)(y * 25), (uint8_t)(y * 7), 255});
    Bitmap col;
    MakeFrom(&col, column);
    const std::vector<uint8_t> three = WholeRows(&col.h, {1, 3, 24, BGR | BOX});
    EXPECT_EQ(three[0], (0 + 25 + 50) / 3);
    EXPECT_EQ(three[3], (75 + 100 + 125) / 3);
    EXPECT_EQ(three[6], (150 + 175 + 200 + 225) / 4);
    EXPECT_EQ(three[7], (42 + 49 + 56 + 63) / 4);
    // Long columns of 16-bit samples: sums past 32 bits.
    Source tall{GREY16, 1, 140000, {}};
    for (int y = 0; y < tall.height; ++y) tall.samples.insert(tall.samples.end(), {0xFF, (uint8_t)(y % 2 ? 0xFF : 0xFD)});
    Bitmap t;
    MakeFrom(&t, tall);
    const std::vector<uint8_t> two = WholeRows(&t.h, {1, 2, 16, CBRESAMPLE_ORDER_GREY | BOX});
    EXPECT_EQ(two[0] | two[1] << 8, (65535 + 65023) / 2);
    // Asking for the same row twice in a growing job reads nothing more.
    Source rose;
    ASSERT_TRUE(LoadSource("rose:", BGR24, &rose));
    Bitmap r;
    MakeFrom(&r, rose);
    Reader reader;
    Job job;
    ASSERT_EQ(V_ResampleBitmapWithCallback(&r.h, 140, 92, 24, nullptr, 0, BGR | SPLINE, reader_callback, &reader,
                                           &job.st), 1);
    std::vector<uint8_t> a(140 * 3), b(140 * 3);
    ASSERT_EQ(V_GetResampledBitmapRow(job.st, a.data(), 50, 0, (int)a.size()), 1);
    const int calls = reader.calls;
    ASSERT_EQ(V_GetResampledBitmapRow(job.st, b.data(), 50, 0, (int)b.size()), 1);
    EXPECT_EQ(reader.calls, calls);
    EXPECT_EQ(a, b);
    // A failing callback fails the pieces that need its row; the next request starts afresh.
    reader.failRow = 30;
    EXPECT_EQ(V_GetResampledBitmapRow(job.st, b.data(), 60, 0, (int)b.size()), -555);
    reader.failRow = -1;
    ASSERT_EQ(V_GetResampledBitmapRow(job.st, b.data(), 60, 0, (int)b.size()), 1);
    const std::vector<uint8_t> whole = WholeRows(&r.h, {140, 92, 24, BGR | SPLINE});
    for (size_t k = 0; k < b.size(); ++k) EXPECT_LE(std::abs((int)b[k] - (int)whole[60 * 420 + k]), 1);
    // The straight path premultiplies RGBA with the alpha flag.
    Source rgba{BGRA32, 2, 1, {200, 100, 50, 0, 200, 100, 50, 255}};
    Bitmap q;
    MakeFrom(&q, rgba);
    const std::vector<uint8_t> pre = WholeRows(&q.h, {2, 1, 32, BGR | SPLINE});
    EXPECT_EQ(pre, (std::vector<uint8_t>{0, 0, 0, 0, 200, 100, 50, 255}));
}

// Palette outputs are dithered from the working rows (method from the flags'
// bits 16-23): whole rows of a box job into the fixed 16 colours against the
// dithering model of the same job's 24-bit rows; a 4-bit source with two equal
// palette entries keeps its indexes apart (both palettes become a grey ramp).
TEST(CallbackResample, DitheredOutput) {
    REQUIRE_REFERENCE();
    Source rose;
    ASSERT_TRUE(LoadSource("rose:", BGR24, &rose));
    Bitmap src;
    MakeFrom(&src, rose);
    const uint32_t floyd = 1u << 16;
    const std::vector<uint8_t> colour = WholeRows(&src.h, {140, 92, 24, BGR | BOX});
    Job job;
    RGBQUAD fixed16[16];
    ASSERT_EQ(fill_fixed_palette(fixed16, 4), 1);
    ASSERT_EQ(V_ResampleBitmapWithCallback(&src.h, 140, 92, 4, fixed16, 16, BOX | floyd, nullptr, nullptr, &job.st), 1);
    std::vector<uint8_t> four(70 * 92);
    for (int r = 0; r < 92; ++r) ASSERT_EQ(V_GetResampledBitmapRow(job.st, &four[(size_t)r * 70], r, 0, 70), 1);
    RowRecords records;
    for (int64_t v : {3, 1, 3, 70, 46, 140, 92, 4, 16, 0}) records.Field(v);
    records.Block(fixed16, sizeof fixed16);
    records.Block(colour);
    records.Block(four);
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/interpresample_ref.py", records.Save("cb-dither.bin"));

    std::vector<uint8_t> indexes((size_t)20 * 10 / 2);
    for (size_t i = 0; i < indexes.size(); ++i) indexes[i] = (uint8_t)((i * 7 + 3) % 16 * 16 + (i * 5) % 16);
    Bitmap b;
    ASSERT_EQ(V_InitBitmap(&b.h, 216, 20, 10, 4), 1);
    ASSERT_EQ(V_AllocateBitmap(&b.h, 1), 1);
    RGBQUAD pal[16];
    for (int k = 0; k < 16; ++k) pal[k] = {(BYTE)(k * 16), (BYTE)(255 - k * 16), (BYTE)(k * 9), 0};
    pal[9] = pal[5];
    ASSERT_EQ(set_bitmap_palette(&b.h, pal, 16), 1);
    PutRows(&b.h, indexes.data(), 10);
    Job same;
    ASSERT_EQ(V_ResampleBitmapWithCallback(&b.h, 40, 20, 4, nullptr, 0, floyd, nullptr, nullptr, &same.st), 1);
    for (int r = 0; r < 20; ++r) {
        uint8_t row[20];
        ASSERT_EQ(V_GetResampledBitmapRow(same.st, row, r, 0, 20), 1);
        const int from = ((r + 1) * 10 - 1) / 20;  // the source row a growing nearest job stands on
        for (int i = 0; i < 40; ++i) {
            const int j = i * 20 / 40;
            const int want = (indexes[(size_t)from * 10 + j / 2] >> (j % 2 ? 0 : 4)) & 15;
            const int got = (row[i / 2] >> (i % 2 ? 0 : 4)) & 15;
            ASSERT_EQ(got, want) << "row " << r << " pixel " << i;
        }
    }
}

// 1- and 4-bit sources allocated without a palette read their indexes through
// the fixed palette of their depth, and are dithered into it when no output
// palette is given.
TEST(CallbackResample, PaletteSourcesWithoutPalette) {
    struct Case { int bits; uint8_t fill; int index; uint32_t flags; } cases[] = {
        {1, 0xFF, 1, BGR}, {1, 0xFF, 1, BGR | BOX}, {1, 0xFF, 1, BGR | SPLINE}, {4, 0x99, 9, BGR | BOX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, flags " + std::to_string(c.flags));
        Bitmap src;
        ASSERT_EQ(V_InitBitmap(&src.h, 216, 40, 30, c.bits), 1);
        ASSERT_EQ(V_AllocateBitmap(&src.h, 1), 1);
        ASSERT_EQ(src.h.pPalette, nullptr);
        const size_t rowBytes = ((size_t)40 * c.bits + 7) / 8;
        PutRows(&src.h, std::vector<uint8_t>(rowBytes * 30, c.fill).data(), rowBytes);
        const std::vector<uint8_t> rows = WholeRows(&src.h, {60, 45, 24, c.flags});
        const RGBQUAD want = get_fixed_palette_table((uint32_t)c.bits)[c.index];
        int wrong = 0;
        for (size_t k = 0; k < rows.size(); k += 3)
            wrong += rows[k] != want.rgbBlue || rows[k + 1] != want.rgbGreen || rows[k + 2] != want.rgbRed;
        EXPECT_EQ(wrong, 0);
    }
    // Into its own depth without an output palette: dithered into the fixed
    // palette, black and white come back as the same indexes.
    Bitmap one;
    ASSERT_EQ(V_InitBitmap(&one.h, 216, 80, 10, 1), 1);
    ASSERT_EQ(V_AllocateBitmap(&one.h, 1), 1);
    const std::vector<uint8_t> bits = RandomBytes(10 * 10, 31);
    PutRows(&one.h, bits.data(), 10);
    Job job;
    ASSERT_EQ(V_ResampleBitmapWithCallback(&one.h, 160, 20, 1, nullptr, 0, 1u << 16, nullptr, nullptr, &job.st), 1);
    for (int r = 0; r < 20; ++r) {
        uint8_t row[20];
        ASSERT_EQ(V_GetResampledBitmapRow(job.st, row, r, 0, 20), 1);
        const int from = ((r + 1) * 10 - 1) / 20;  // the source row a growing nearest job stands on
        for (int i = 0; i < 160; ++i) {
            const int j = i / 2;
            ASSERT_EQ(row[i / 8] >> (7 - i % 8) & 1, bits[(size_t)from * 10 + j / 8] >> (7 - j % 8) & 1)
                << "row " << r << " pixel " << i;
        }
    }
}

// A request is refused when it reaches past the row's last byte, before
// anything is written; one that ends at the last pixel (for packed depths: in
// the row's last byte) succeeds. The cases past one piece and within the last
// piece were answered 1 with stale bytes.
TEST(CallbackResample, RequestsPastTheRowEnd) {
    Source s{BGR24, 3000, 4, RandomBytes(3000 * 4 * 3, 41)};
    Bitmap src;
    MakeFrom(&src, s);
    struct Case { int w, bpp, column, bytes, status; } cases[] = {
        {9000, 8, 8000, 1100, -74}, {9000, 8, 8999, 4000, -74}, {9000, 8, 8000, 1000, 1}, {9000, 8, 8999, 1, 1},
        {9000, 8, 0, 9001, -74},    {9000, 8, 0, 9000, 1},      {100, 24, 99, 4, -74},    {100, 24, 99, 3, 1},
        {100, 24, 50, 151, -74},    {100, 24, 50, 150, 1},      {5000, 4, 4999, 1, 1},    {5000, 4, 4999, 2, -74},
        {5001, 4, 5000, 1, 1},      {5001, 4, 4999, 2, 1},      {5001, 4, 4999, 3, -74},  {4100, 1, 4093, 2, 1},
        {4100, 1, 4093, 3, -74},    {4100, 1, 4, 513, 1},       {4100, 1, 4, 514, -74},   {100, 24, 0, 301, -74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " pixels of " + std::to_string(c.bpp) + " bits, column " +
                     std::to_string(c.column) + ", " + std::to_string(c.bytes) + " bytes");
        Job job;
        const RGBQUAD* palette = c.bpp <= 8 ? get_fixed_palette_table((uint32_t)c.bpp) : nullptr;
        ASSERT_EQ(V_ResampleBitmapWithCallback(&src.h, c.w, 4, c.bpp, palette, palette ? 1 << c.bpp : 0, BGR | BOX,
                                               nullptr, nullptr, &job.st), 1);
        std::vector<uint8_t> buffer((size_t)c.bytes, 0xA5);
        EXPECT_EQ(V_GetResampledBitmapRow(job.st, buffer.data(), 2, c.column, c.bytes), c.status);
        if (c.status != 1) {
            EXPECT_EQ(buffer, std::vector<uint8_t>((size_t)c.bytes, 0xA5)) << "nothing written";
        }
    }
}

TEST(CallbackResample, RefusalsAndArguments) {
    Source rose;
    ASSERT_TRUE(LoadSource("rose:", BGR24, &rose));
    Bitmap src;
    MakeFrom(&src, rose);
    ResamplerState* st = nullptr;
    EXPECT_EQ(V_ResampleBitmapWithCallback(nullptr, 10, 10, 24, nullptr, 0, 0, nullptr, nullptr, &st), -2);
    EXPECT_EQ(V_ResampleBitmapWithCallback(&src.h, 10, 10, 24, nullptr, 0, 0, nullptr, nullptr, nullptr), -13);
    EXPECT_EQ(V_ResampleBitmapWithCallback(&src.h, 0, 0, 24, nullptr, 0, 0, nullptr, nullptr, &st), -13);
    EXPECT_EQ(V_ResampleBitmapWithCallback(&src.h, -4, 10, 24, nullptr, 0, 0, nullptr, nullptr, &st), -13);
    EXPECT_EQ(V_ResampleBitmapWithCallback(&src.h, 10, 10, 9, nullptr, 0, 0, nullptr, nullptr, &st), -13);
    // A source without pixels has no aspect and no steps.
    src.h.Width = 0;
    EXPECT_EQ(V_ResampleBitmapWithCallback(&src.h, 10, 10, 24, nullptr, 0, 0, nullptr, nullptr, &st), -13);
    src.h.Width = rose.width;
    // Palette counts outside 0..256 are refused before anything is copied.
    RGBQUAD palette[256] = {};
    for (int32_t n : {257, 300, -1}) {
        EXPECT_EQ(V_ResampleBitmapWithCallback(&src.h, 10, 10, 8, palette, n, 0, nullptr, nullptr, &st), -13) << n;
    }
    EXPECT_EQ(st, nullptr);
    // A 2^29-pixel 1-bit row narrowed at 64 bits would be converted into 4 GB: no
    // memory. Widened to 2^29 pixels from a short row, the source-row estimate
    // passes 32 bits too, is bounded by the source row, and the job opens.
    Bitmap huge;
    ASSERT_EQ(V_InitBitmap(&huge.h, 216, 1 << 29, 1, 1), 1);
    if (V_AllocateBitmap(&huge.h, 1) == 1) {
        EXPECT_EQ(V_ResampleBitmapWithCallback(&huge.h, 1000, 1, 64, nullptr, 0, 0, nullptr, nullptr, &st), -1);
        EXPECT_EQ(st, nullptr);
    }
    Source narrowRow{BGR24, 4096, 1, RandomBytes(4096 * 3, 5)};
    Bitmap shortRow;
    MakeFrom(&shortRow, narrowRow);
    {
        Job job;
        EXPECT_EQ(V_ResampleBitmapWithCallback(&shortRow.h, 1 << 29, 1, 64, nullptr, 0, 0, nullptr, nullptr, &job.st), 1);
    }
    // A width of 0 is fitted to the aspect: 200 x 100 to 100 x 50.
    Source wide{BGR24, 200, 100, RandomBytes(200 * 100 * 3, 3)};
    Bitmap w;
    MakeFrom(&w, wide);
    Job job;
    ASSERT_EQ(V_ResampleBitmapWithCallback(&w.h, 0, 50, 24, nullptr, 0, BGR, nullptr, nullptr, &job.st), 1);
    EXPECT_EQ(job.st->OutWidth, 100);
    EXPECT_EQ(w.h.nLockCount, 1) << "the job holds the source";
    std::vector<uint8_t> row(100 * 3);
    EXPECT_EQ(V_GetResampledBitmapRow(job.st, nullptr, 0, 0, 300), -13);
    EXPECT_EQ(V_GetResampledBitmapRow(job.st, row.data(), 0, 0, 0), -13);
    EXPECT_EQ(V_GetResampledBitmapRow(job.st, row.data(), 0, 0, -3), -13);
    EXPECT_EQ(V_GetResampledBitmapRow(job.st, row.data(), 50, 0, 300), -13);
    EXPECT_EQ(V_GetResampledBitmapRow(job.st, row.data(), -1, 0, 300), -13);
    EXPECT_EQ(V_GetResampledBitmapRow(job.st, row.data(), 0, 100, 3), -13);
    EXPECT_EQ(V_GetResampledBitmapRow(nullptr, row.data(), 0, 0, 300), -13);
    // A grey-ramp palette given with 0 entries means 256: grey output, no dithering.
    fill_grey_palette(palette, 256);
    Source grey;
    ASSERT_TRUE(LoadSource("rose:", GREY8_RAMP, &grey));
    Bitmap g;
    MakeFrom(&g, grey);
    Job greyJob;
    ASSERT_EQ(V_ResampleBitmapWithCallback(&g.h, 70, 46, 8, palette, 0, BOX, nullptr, nullptr, &greyJob.st), 1);
    std::vector<uint8_t> greyRow(70);
    ASSERT_EQ(V_GetResampledBitmapRow(greyJob.st, greyRow.data(), 9, 0, 70), 1);
    EXPECT_EQ(0, memcmp(greyRow.data(), &grey.samples[9 * 70], 70));
    // Bytes past the row's last pixel.
    Source big{BGR24, 5000, 2, RandomBytes(5000 * 2 * 3, 4)};
    Bitmap b;
    MakeFrom(&b, big);
    Job bigJob;
    ASSERT_EQ(V_ResampleBitmapWithCallback(&b.h, 8192, 2, 24, nullptr, 0, BGR, nullptr, nullptr, &bigJob.st), 1);
    std::vector<uint8_t> two(8192 * 3 + 12);
    EXPECT_EQ(V_GetResampledBitmapRow(bigJob.st, two.data(), 0, 0, (int)two.size()), -74);
    // Ending: null and foreign records are refused and nothing is freed.
    EXPECT_EQ(V_EndResampleBitmap(nullptr), -13);
    uint32_t foreign[4] = {1234, 0, 0, 0};
    EXPECT_EQ(V_EndResampleBitmap((ResamplerState*)foreign), -13);
    {
        Job ended;
        ASSERT_EQ(V_ResampleBitmapWithCallback(&src.h, 20, 20, 24, nullptr, 0, 0, nullptr, nullptr, &ended.st), 1);
        EXPECT_EQ(src.h.nLockCount, 1);
        ResamplerStateHolder holder(ended.st);
        ended.st = nullptr;
    }
    EXPECT_EQ(src.h.nLockCount, 0) << "the holder ended the job";
}
