// The area resampler through its driver on real pictures, against a numpy
// model of its separable fixed-point steps (exact) and, for whole and smooth
// fractional ratios, against OpenCV, Pillow and libvips within the bounds of
// truncation against rounding; then its errors, progress, failing rows and the
// region that follows the pixels.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/arearesample.h"
#include "src/kernel/c/krn/common/filterstages.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "tests/src/kernel/c/krn/common/resamplekit.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"
#include "tests/support/pictures.h"

using namespace resamplekit;

namespace {

struct Case {
    int source;
    int width, height, F;
    int alpha;  // the alpha-weighting flag
    int check;  // 0 model only; 1 whole ratio against OpenCV, Pillow, vips; 2 fractional against OpenCV
};

}  // namespace

TEST(AreaResample, PicturesEqualTheFixedPointModel) {
    REQUIRE_REFERENCE();
    std::vector<Source> sources;
    struct Want { const char* args; Format f; } wanted[] = {
        {"-size 4000x3000 -seed 7 plasma:", BGR24},  // 0
        {"-size 480x360 -seed 7 plasma:", BGR24},    // 1
        {"wizard:", BGR24},                          // 2
        {"wizard:", BGR48},                          // 3
        {"logo: -fuzz 5% -transparent white -channel A -blur 0x3 +channel", BGRA32},  // 4
        {"logo: -fuzz 5% -transparent white -channel A -blur 0x3 +channel", BGRA64},  // 5
        {"wizard:", GREY8_RAMP},                     // 6
        {"wizard:", GREY16},                         // 7
        {"wizard:", GREY16_SIGNED},                  // 8
        {"wizard:", GREY32},                         // 9
    };
    for (const Want& w : wanted) {
        Source s;
        ASSERT_TRUE(LoadSource(w.args, w.f, &s)) << w.args;
        sources.push_back(std::move(s));
    }
    // Lengths past the 32-bit positions of the vertical pass and the row steps:
    // a column of 600001 rows and rows of 600001 pixels.
    {
        Source tall{GREY16, 1, 600001, {}};
        for (int y = 0; y < tall.height; ++y) {
            const uint16_t v = (uint16_t)(((uint64_t)y * 65535 / 600000) ^ (y % 7));
            tall.samples.push_back((uint8_t)v);
            tall.samples.push_back((uint8_t)(v >> 8));
        }
        sources.push_back(std::move(tall));  // 10
        Source wide{BGR24, 600001, 2, RandomBytes((size_t)600001 * 2 * 3, 11)};
        sources.push_back(std::move(wide));  // 11
    }
    const Case cases[] = {
        // plasma 4000 x 3000: 1/2, 3/4, 1/4. At 3/4 the rounded step of the rows
        // (5461 / 4096 for 4 / 3) falls 0.24 pixels short by the row's end, which
        // on the plasma's pixel-level noise moves averages by up to 6 levels
        // from OpenCV's exact coverage: the model alone holds there.
        {0, 2000, 1500, 12, 0, 1}, {0, 3000, 2250, 12, 0, 0}, {0, 1000, 750, 10, 0, 1},
        // plasma 480 x 360: 1/3, 1/8, 3/4, 333 x 257, enlargement by 1.5
        {1, 160, 120, 12, 0, 1}, {1, 60, 45, 10, 0, 1}, {1, 360, 270, 12, 0, 2}, {1, 333, 257, 12, 0, 2},
        {1, 720, 540, 12, 0, 0}, {1, 720, 540, 10, 0, 0},
        // wizard 24-bit: 1/2, 1/3, 1/4, 3/4, 333 x 257, 1.5, and one direction wider, the other shorter
        {2, 240, 320, 10, 0, 1}, {2, 160, 213, 12, 0, 0}, {2, 120, 160, 12, 0, 1}, {2, 360, 480, 10, 0, 0},
        {2, 333, 257, 12, 0, 0}, {2, 333, 257, 10, 0, 0}, {2, 720, 960, 10, 0, 0}, {2, 600, 500, 12, 0, 0},
        {2, 400, 900, 12, 0, 0},
        // wizard 48-bit
        {3, 240, 320, 12, 0, 0}, {3, 160, 213, 10, 0, 0}, {3, 360, 480, 12, 0, 0}, {3, 333, 257, 10, 0, 0},
        {3, 720, 960, 12, 0, 0},
        // logo with alpha, 8- and 16-bit samples, alpha-weighted and plain
        {4, 320, 240, 12, 1, 0}, {4, 480, 360, 12, 1, 0}, {4, 333, 257, 10, 1, 0}, {4, 480, 360, 12, 0, 0},
        {4, 960, 720, 12, 1, 0}, {4, 320, 240, 12, 0, 0}, {4, 160, 120, 10, 0, 0}, {4, 80, 60, 12, 0, 0},
        {5, 320, 240, 10, 1, 0}, {5, 480, 360, 12, 1, 0},
        // grey: 8-bit ramp palette, 16-bit, signed 16-bit, 32-bit
        {6, 160, 213, 12, 0, 0}, {6, 360, 480, 10, 0, 0}, {6, 720, 960, 12, 0, 0},
        {7, 240, 320, 12, 0, 0}, {7, 333, 257, 10, 0, 0}, {7, 720, 960, 12, 0, 0},
        {8, 360, 480, 12, 0, 0}, {8, 240, 320, 10, 0, 0}, {8, 720, 960, 12, 0, 0},
        {9, 360, 480, 12, 0, 0}, {9, 160, 213, 10, 0, 0}, {9, 720, 960, 12, 0, 0},
        // long column and long rows
        {10, 1, 7, 12, 0, 0}, {11, 1000, 1, 12, 0, 0},
    };
    RowRecords records;
    for (size_t i = 0; i < sources.size(); ++i)
        ASSERT_TRUE(host::WriteFile(host::ScratchDir() + "/arearesample-src-" + std::to_string(i) + ".raw",
                                    sources[i].samples));
    for (const Case& c : cases) {
        const Source& s = sources[c.source];
        const std::string name = "picture " + std::to_string(c.source) + " " + std::to_string(s.width) + "x" +
                                 std::to_string(s.height) + " to " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " F=" + std::to_string(c.F) + (c.alpha ? " alpha" : "");
        Bitmap src, dst;
        Make(&src, s.format, s.width, s.height);
        PutRows(&src.h, s.samples.data(), (size_t)s.width * Bits(s.format) / 8);
        Make(&dst, s.format, c.width, c.height);
        const uint32_t flags = c.alpha ? (uint32_t)AREA_RESAMPLE_ALPHA : 0u;
        const int status = c.F == 12 ? area_resample_12(&src.h, &dst.h, 216, flags) : area_resample_10(&src.h, &dst.h, 216, flags);
        ASSERT_EQ(status, 1) << name;
        for (int64_t v : {c.source, s.width, s.height, Channels(s.format), SampleBytes(s.format),
                          (int)(s.format == GREY16_SIGNED), c.width, c.height, c.F, c.alpha, c.check})
            records.Field(v);
        records.Block(name.data(), name.size());
        records.Block(GetRows(&dst.h));
    }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/arearesample_ref.py", records.Save("arearesample.bin"));
}

namespace {

// A 16-bit grey bitmap of one column holding the values, top row first.
void MakeColumn(Bitmap* b, const std::vector<int>& values, bool isSigned = false) {
    Make(b, isSigned ? GREY16_SIGNED : GREY16, 1, (int)values.size());
    std::vector<uint8_t> data;
    for (int v : values) {
        data.push_back((uint8_t)v);
        data.push_back((uint8_t)(v >> 8));
    }
    PutRows(&b->h, data.data(), 2);
}

std::vector<int> Column(Bitmap* b, bool isSigned = false) {
    std::vector<uint8_t> rows = GetRows(&b->h);
    std::vector<int> out;
    for (size_t i = 0; i + 1 < rows.size(); i += 2) {
        const uint16_t v = (uint16_t)(rows[i] | rows[i + 1] << 8);
        out.push_back(isSigned ? (int)(int16_t)v : (int)v);
    }
    return out;
}

// Fills every stored row of a bitmap with one byte value.
void Fill(BitmapHandle* b, uint8_t value) {
    std::vector<uint8_t> data((size_t)b->Height * b->BytesPerLine, value);
    PutRows(b, data.data(), b->BytesPerLine);
}

RECT Bounds(const BitmapHandle* b) {
    RECT r{};
    EXPECT_EQ(get_region_bounds(b, nullptr, &r), 1);
    return r;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The thread's status callback for one test, put back afterwards.
class StatusCallback {
public:
    explicit StatusCallback(std::function<int(int)> f) : f_(std::move(f)) {
        set_status_callback(&StatusCallback::Call, (uintptr_t)this, &old_, &oldUser_);
    }
    ~StatusCallback() { set_status_callback(old_, oldUser_, nullptr, nullptr); }
    std::vector<int> percents;

private:
    static int Call(int percent, uintptr_t user) {
        StatusCallback* self = (StatusCallback*)user;
        self->percents.push_back(percent);
        return self->f_(percent);
    }
    std::function<int(int)> f_;
    KernelStatusCallback old_ = nullptr;
    uintptr_t oldUser_ = 0;
};

// Row slots that fail at one row with a status.
struct FailingRows {
    int row = -1;
    int status = 0;
};
int __stdcall failing_row_slot(BitmapHandle*, void*, int32_t row, uint32_t, uint32_t, void* user) {
    const FailingRows* f = (const FailingRows*)user;
    return row == f->row ? f->status : 0;
}
void AttachFailingRows(BitmapHandle* b, FailingRows* f, bool reads) {
    BitmapCallbacks c{};
    c.StructSize = BITMAP_CALLBACKS_SIZE;
    c.UserData = f;
    if (reads) c.GetRow = failing_row_slot;
    else c.PutRow = failing_row_slot;
    ASSERT_EQ(V_SetBitmapCallbacks(b, &c), 1);
}

}  // namespace

TEST(AreaResample, StepsOfSmallColumns) {
    // Three rows 0, 100, 200 to two: 33 and 166 in both fraction widths
    // ((0 x 4096 + 100 x 2048) / 6144 truncated).
    for (int F : {12, 10}) {
        Bitmap src, dst;
        MakeColumn(&src, {0, 100, 200});
        MakeColumn(&dst, {0, 0});
        ASSERT_EQ(F == 12 ? area_resample_12(&src.h, &dst.h, 216, 0) : area_resample_10(&src.h, &dst.h, 216, 0), 1);
        EXPECT_EQ(Column(&dst), (std::vector<int>{33, 166}));
    }
    // Doubling the height: row 0 held once more to centre it, then midpoints
    // cur + floor(diff / 2).
    {
        Bitmap src, dst;
        MakeColumn(&src, {0, 100, 201});
        MakeColumn(&dst, std::vector<int>(6, 7));
        ASSERT_EQ(area_resample_12(&src.h, &dst.h, 216, 0), 1);
        EXPECT_EQ(Column(&dst), (std::vector<int>{0, 0, 50, 100, 150, 201}));
    }
    // Signed samples truncate toward zero: -1, -2, -2 to two rows gives -1, -2;
    // -1, -2 halved gives -1.
    {
        Bitmap src, dst, src2, dst2;
        MakeColumn(&src, {-1, -2, -2}, true);
        MakeColumn(&dst, {0, 0}, true);
        ASSERT_EQ(area_resample_12(&src.h, &dst.h, 216, 0), 1);
        EXPECT_EQ(Column(&dst, true), (std::vector<int>{-1, -2}));
        MakeColumn(&src2, {-1, -2}, true);
        MakeColumn(&dst2, {0}, true);
        ASSERT_EQ(area_resample_12(&src2.h, &dst2.h, 216, 0), 1);
        EXPECT_EQ(Column(&dst2, true), (std::vector<int>{-1}));
    }
}

TEST(AreaResample, NarrowColourEnlargementsEqualTheStageAndRampModel) {
    // Every source width 1 .. 40 of 24- and 32-bit colour, widened by spans
    // of 1 and 2, 2 and 3, 5 and 6 and past the vector ramps (190), with odd
    // heights kept or enlarged: each destination row must be the widening
    // stage's row, and the rows between source rows cur + floor(k x
    // (next - cur) / n), source row 0 held n / 2 more rows first.
    struct Height { int source, destination; } heights[] = {{1, 1}, {3, 3}, {3, 7}, {5, 16}};
    for (Format f : {BGR24, BGRA32})
        for (int F : {12, 10})
            for (int sw = 1; sw <= 40; ++sw)
                for (int dw : {sw, sw + 1, sw * 3 / 2 + 1, 2 * sw + 1, 5 * sw + 3, 190 * sw + 1})
                    for (const Height& ht : heights) {
                        SCOPED_TRACE(testing::Message() << Bits(f) << " bits F" << F << " " << sw << "x"
                                                        << ht.source << " -> " << dw << "x" << ht.destination);
                        const int ch = Channels(f), sh = ht.source, dh = ht.destination;
                        const std::vector<uint8_t> samples =
                            RandomBytes((size_t)sw * sh * ch, (uint32_t)(sw * 131 + dw * 7 + dh));
                        Bitmap src, dst;
                        Make(&src, f, sw, sh);
                        PutRows(&src.h, samples.data(), (size_t)sw * ch);
                        Make(&dst, f, dw, dh);
                        ASSERT_EQ(F == 12 ? area_resample_12(&src.h, &dst.h, 216, 0)
                                          : area_resample_10(&src.h, &dst.h, 216, 0), 1);
                        // The model: widened source rows, then the ramps between them.
                        const size_t rowBytes = (size_t)dw * ch;
                        std::vector<std::vector<uint8_t>> wide(sh, std::vector<uint8_t>(rowBytes));
                        for (int y = 0; y < sh; ++y) {
                            const uint8_t* in = samples.data() + (size_t)y * sw * ch;
                            if (F == 12) filter_stage_u8<12>(0, dw / sw, 0, dw % sw, in, wide[y].data(), dw, sw, dw, 1, ch, 0);
                            else filter_stage_u8<10>(0, dw / sw, 0, dw % sw, in, wide[y].data(), dw, sw, dw, 1, ch, 0);
                        }
                        std::vector<uint8_t> want;
                        int acc = 0;
                        for (int y = 0; (int)(want.size() / rowBytes) < dh; ++y) {
                            int n = dh / sh;
                            if ((acc += dh % sh) >= sh) {
                                acc -= sh;
                                ++n;
                            }
                            const std::vector<uint8_t>& cur = wide[y < sh ? y : sh - 1];
                            const std::vector<uint8_t>& next = wide[y + 1 < sh ? y + 1 : sh - 1];
                            if (y == 0)
                                for (int k = 0; k < n / 2 && (int)(want.size() / rowBytes) < dh - 1; ++k)
                                    want.insert(want.end(), cur.begin(), cur.end());
                            for (int k = 0; k < n; ++k)
                                for (size_t i = 0; i < rowBytes; ++i) {
                                    const int d = k * (next[i] - cur[i]);
                                    want.push_back((uint8_t)(cur[i] + (d >= 0 ? d / n : -((-d + n - 1) / n))));
                                }
                        }
                        want.resize((size_t)dh * rowBytes);
                        ASSERT_EQ(GetRows(&dst.h), want);
                    }
}

TEST(AreaResample, ArgumentsPalettesAndEmptyBitmaps) {
    Bitmap src, dst, bare;
    Make(&src, BGR24, 8, 6);
    Make(&dst, BGR24, 4, 3);
    Fill(&src.h, 0x40);
    EXPECT_EQ(area_resample_12(nullptr, &dst.h, 216, 0), -2);
    EXPECT_EQ(area_resample_12(&src.h, nullptr, 216, 0), -2);
    ASSERT_EQ(V_InitBitmap(&bare.h, 216, 4, 3, 24), 1);
    EXPECT_EQ(area_resample_12(&src.h, &bare.h, 216, 0), -2);
    EXPECT_EQ(area_resample_12(&src.h, &dst.h, 100, 0), -789);
    src.h.StructSize = 100;
    EXPECT_EQ(area_resample_10(&src.h, &dst.h, 216, 0), -789);
    src.h.StructSize = 216;
    // Sizes: negative ones are refused, a destination without pixels is done at
    // once, a source without pixels cannot fill one that has them.
    Fill(&dst.h, 0x11);
    dst.h.Width = -4;
    EXPECT_EQ(area_resample_12(&src.h, &dst.h, 216, 0), -13);
    dst.h.Width = 0;
    EXPECT_EQ(area_resample_12(&src.h, &dst.h, 216, 0), 1);
    dst.h.Width = 4;
    src.h.Height = 0;
    EXPECT_EQ(area_resample_12(&src.h, &dst.h, 216, 0), -13);
    src.h.Height = 6;
    src.h.Width = 0;
    EXPECT_EQ(area_resample_10(&src.h, &dst.h, 216, 0), -13);
    src.h.Width = 8;
    EXPECT_EQ(GetRows(&dst.h), std::vector<uint8_t>(4 * 3 * 3, 0x11));

    // A palette count above 256 or below 0 is refused before any entry is read.
    Bitmap indexed;
    Make(&indexed, GREY8_RAMP, 8, 6);
    for (uint32_t count : {300u, (uint32_t)-5}) {
        indexed.h.nColors = count;
        EXPECT_EQ(area_resample_12(&indexed.h, &dst.h, 216, 0), -13) << count;
    }
    EXPECT_EQ(GetRows(&dst.h), std::vector<uint8_t>(4 * 3 * 3, 0x11));
    // Entries past nColors read as black, whatever an earlier resample with a
    // longer palette left behind: a white 256-entry palette first, then two
    // entries and pixels of index 7.
    std::vector<RGBQUAD> white(256, RGBQUAD{255, 255, 255, 0});
    ASSERT_EQ(set_bitmap_palette(&indexed.h, white.data(), 256), 1);
    Fill(&indexed.h, 7);
    ASSERT_EQ(area_resample_12(&indexed.h, &dst.h, 216, 0), 1);
    EXPECT_EQ(GetRows(&dst.h), std::vector<uint8_t>(4 * 3 * 3, 255));
    ASSERT_EQ(set_bitmap_palette(&indexed.h, white.data(), 2), 1);
    ASSERT_EQ(area_resample_12(&indexed.h, &dst.h, 216, 0), 1);
    EXPECT_EQ(GetRows(&dst.h), std::vector<uint8_t>(4 * 3 * 3, 0));
}

TEST(AreaResample, SumsBeyond32And64Bits) {
    // 80000 rows of 65535 halved to 2: 40000 rows a destination row, whose sum
    // does not fit 32 bits; the 64-bit pass keeps it whole ratio and all.
    Bitmap src, dst;
    MakeColumn(&src, std::vector<int>(80000, 65535));
    MakeColumn(&dst, {0, 0});
    ASSERT_EQ(area_resample_12(&src.h, &dst.h, 216, 0), 1);
    EXPECT_EQ(Column(&dst), (std::vector<int>{65535, 65535}));
    ASSERT_EQ(area_resample_10(&src.h, &dst.h, 216, 0), 1);
    EXPECT_EQ(Column(&dst), (std::vector<int>{65535, 65535}));
    // 2200001 rows of 32-bit grey 0xFFFFFFFF to 2: 1100000 full rows, whose sum
    // scaled by 4096 leaves 64 bits.
    Bitmap deep, two;
    Make(&deep, GREY32, 1, 2200001);
    Make(&two, GREY32, 1, 2);
    Fill(&deep.h, 0xFF);
    ASSERT_EQ(area_resample_12(&deep.h, &two.h, 216, 0), 1);
    EXPECT_EQ(GetRows(&two.h), std::vector<uint8_t>(8, 0xFF));
}

TEST(AreaResample, ProgressCancelAndTheRegion) {
    Bitmap src, dst;
    Make(&src, BGR24, 40, 20);
    Make(&dst, BGR24, 20, 3);
    Fill(&src.h, 0x80);
    // The destination carries a region in the source's coordinates, kept
    // unclipped, as a resize front end hands it over.
    const RECT sourceRect{2, 2, 30, 18}, destRect{8, 4, 32, 16};
    dst.h.Flags |= BITMAP_NO_CLIP;
    ASSERT_EQ(V_SetBitmapRegionRect(&src.h, nullptr, &sourceRect, REGION_MODE_SET), 1);
    ASSERT_EQ(V_SetBitmapRegionRect(&dst.h, nullptr, &destRect, REGION_MODE_SET), 1);
    // Stops: at the first call (nothing stored), after the second row of a
    // reduction, during an enlargement; the result is the callback's.
    for (int stopAt : {0, 2}) {
        Fill(&dst.h, 0x11);
        StatusCallback cb([&](int) { return (int)cb.percents.size() > stopAt ? -100 : 1; });
        EXPECT_EQ(area_resample_12(&src.h, &dst.h, 216, 0), -100);
        EXPECT_EQ((int)cb.percents.size(), stopAt + 1);
        std::vector<uint8_t> rows = GetRows(&dst.h);
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(rows[(size_t)y * 60], y < stopAt ? 0x80 : 0x11) << "row " << y << " stopped at " << stopAt;
        EXPECT_TRUE(SameRect(Bounds(&dst.h), destRect));
        EXPECT_TRUE(SameRect(Bounds(&src.h), sourceRect));
    }
    {
        Bitmap tall;
        Make(&tall, BGR24, 20, 200);
        StatusCallback cb([&](int) { return cb.percents.size() < 50 ? 1 : 0; });
        EXPECT_EQ(area_resample_12(&src.h, &tall.h, 216, 0), 0);
        EXPECT_EQ(cb.percents.size(), 50u);
    }
    // Percents: 3 rows give 0, 33, 66, 100; 200 rows give 0 and then every
    // second row one more, up to 100.
    {
        StatusCallback cb([](int) { return 1; });
        ASSERT_EQ(area_resample_12(&src.h, &dst.h, 216, 0), 1);
        EXPECT_EQ(cb.percents, (std::vector<int>{0, 33, 66, 100}));
    }
    for (int height : {10, 200}) {
        Bitmap other;
        Make(&other, BGR24, 20, height);
        StatusCallback cb([](int) { return 1; });
        ASSERT_EQ(area_resample_10(&src.h, &other.h, 216, 0), 1);
        std::vector<int> want{0};
        if (height == 10)
            for (int p = 10; p <= 100; p += 10) want.push_back(p);
        else
            for (int p = 1; p <= 100; ++p) want.push_back(p);
        EXPECT_EQ(cb.percents, want) << height << " rows";
    }
    // Success scales the destination's region from the source's size (40 x 20)
    // to its own (20 x 3), rounding to nearest; the source's region stays.
    const RECT scaled{4, 1, 16, 2};
    EXPECT_TRUE(SameRect(Bounds(&dst.h), scaled));
    EXPECT_TRUE(SameRect(Bounds(&src.h), sourceRect));
}

TEST(AreaResample, FailedRowsStopWithTheirStatus) {
    // A read failing at source row 7 and a store failing at destination row 1,
    // in a reduction, a whole-ratio reduction and an enlargement: the status
    // comes back, later rows are not stored and the region is not scaled.
    struct Run { int dstHeight; bool reads; int row; } runs[] = {
        {6, true, 7}, {10, true, 7}, {40, true, 7}, {6, false, 1}, {10, false, 1}, {40, false, 1}};
    for (const Run& r : runs) {
        Bitmap src, dst;
        Make(&src, BGR24, 16, 20);
        Make(&dst, BGR24, 16, r.dstHeight);
        Fill(&src.h, 0x80);
        Fill(&dst.h, 0x11);
        const RECT rect{0, 0, 8, 4};
        ASSERT_EQ(V_SetBitmapRegionRect(&dst.h, nullptr, &rect, REGION_MODE_SET), 1);
        FailingRows failing{r.row, -7};
        AttachFailingRows(r.reads ? &src.h : &dst.h, &failing, r.reads);
        EXPECT_EQ(area_resample_12(&src.h, &dst.h, 216, 0), -7) << r.dstHeight << (r.reads ? " read" : " store");
        V_SetBitmapCallbacks(r.reads ? &src.h : &dst.h, nullptr);
        std::vector<uint8_t> rows = GetRows(&dst.h);
        EXPECT_EQ(rows.back(), 0x11) << "the last row was not stored";
        EXPECT_TRUE(SameRect(Bounds(&dst.h), rect));
    }
}

namespace {

// An allocated palette bitmap with the entries given (none: no palette, the
// fixed one of its depth).
void MakeIndexed(Bitmap* b, int bits, int w, int h, const std::vector<RGBQUAD>& entries) {
    ASSERT_EQ(V_InitBitmap(&b->h, 216, w, h, bits), 1);
    ASSERT_EQ(V_AllocateBitmap(&b->h, 1), 1);
    if (!entries.empty()) {
        ASSERT_EQ(set_bitmap_palette(&b->h, entries.data(), (uint32_t)entries.size()), 1);
    }
}

// Palettes of picture colours: every k-th pixel of a blue-first picture.
std::vector<RGBQUAD> PicturePalette(const Source& s, size_t count, size_t k) {
    std::vector<RGBQUAD> p(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* px = &s.samples[(i * k * 3) % (s.samples.size() - 3)];
        p[i] = RGBQUAD{px[0], px[1], px[2], 0};
    }
    return p;
}

}  // namespace

TEST(AreaResample, DitheredDestinationsEqualTheModel) {
    REQUIRE_REFERENCE();
    Source wizard, plasma, small;
    ASSERT_TRUE(LoadSource("wizard:", BGR24, &wizard));
    ASSERT_TRUE(LoadSource("-size 480x360 -seed 7 plasma:", BGR24, &plasma));
    ASSERT_TRUE(LoadSource("-size 160x120 -seed 7 plasma:", BGR24, &small));
    const Source* sources[] = {&wizard, &plasma, &small};
    std::vector<RGBQUAD> cube(get_color_cube_palette(), get_color_cube_palette() + 256);
    std::vector<RGBQUAD> descending(256);
    for (int i = 0; i < 256; ++i) descending[i] = RGBQUAD{(BYTE)(255 - i), (BYTE)(255 - i), (BYTE)(255 - i), 0};
    struct DitherCase {
        int source, width, height, F, bits;
        std::vector<RGBQUAD> palette;  // empty: none (the fixed palette)
        int pillow;                    // compared with Pillow (1-bit, whole ratio)
    } cases[] = {
        // 1 bit: halved (and against Pillow), 333 x 257, enlarged by 1.5
        {0, 240, 320, 12, 1, {}, 1},
        {1, 240, 180, 10, 1, {}, 1},
        {0, 333, 257, 12, 1, {}, 0},
        {2, 240, 360, 12, 1, {}, 0},
        // 2 and 4 bits: the fixed palettes and picture colours
        {1, 160, 120, 12, 2, {}, 0},
        {0, 160, 213, 10, 4, {}, 0},
        {1, 360, 270, 12, 4, PicturePalette(plasma, 16, 9973), 0},
        // 8 bits: the colour cube, picture colours, a grey ramp from white
        {0, 240, 320, 12, 8, cube, 0},
        {1, 333, 257, 12, 8, PicturePalette(plasma, 256, 677), 0},
        {2, 320, 240, 10, 8, PicturePalette(small, 200, 89), 0},
        {0, 160, 213, 12, 8, descending, 0},
    };
    RowRecords records;
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(host::WriteFile(host::ScratchDir() + "/arearesample-dsrc-" + std::to_string(i) + ".raw",
                                    sources[i]->samples));
    for (const DitherCase& c : cases) {
        const Source& s = *sources[c.source];
        const std::string name = "picture " + std::to_string(c.source) + " to " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " at " + std::to_string(c.bits) + " bits F=" +
                                 std::to_string(c.F) + (c.palette.empty() ? " fixed palette" : "");
        Bitmap src, dst;
        Make(&src, BGR24, s.width, s.height);
        PutRows(&src.h, s.samples.data(), (size_t)s.width * 3);
        MakeIndexed(&dst, c.bits, c.width, c.height, c.palette);
        dst.h.DitherMethod = 7;  // the destination's own method is not used
        const int status =
            c.F == 12 ? area_resample_12(&src.h, &dst.h, 216, 0) : area_resample_10(&src.h, &dst.h, 216, 0);
        ASSERT_EQ(status, 1) << name;
        EXPECT_EQ(dst.h.pDitherData, nullptr);
        std::vector<RGBQUAD> table = c.palette;
        if (table.empty()) {
            const RGBQUAD* fixed = get_fixed_palette_table((uint32_t)c.bits);
            table.assign(fixed, fixed + (1 << c.bits));
        }
        for (int64_t v : {c.source, s.width, s.height, c.width, c.height, c.F, c.bits, (int)table.size(), c.pillow})
            records.Field(v);
        records.Block(name.data(), name.size());
        records.Block(table);
        records.Block(GetRows(&dst.h));
    }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/arearesample_ref.py",
                     "dither " + records.Save("arearesample-dither.bin"));
}

TEST(AreaResample, PaletteBitmapsWithoutAPaletteUseTheFixedOne) {
    // A 1-bit source without a palette holds black and white: index 1 is white.
    Bitmap white1, colour;
    MakeIndexed(&white1, 1, 16, 8, {});
    Fill(&white1.h, 0xFF);
    Make(&colour, BGR24, 8, 4);
    ASSERT_EQ(area_resample_12(&white1.h, &colour.h, 216, 0), 1);
    EXPECT_EQ(GetRows(&colour.h), std::vector<uint8_t>(8 * 4 * 3, 255));
    // Dithered into a 1-bit destination without a palette, white stays white.
    Bitmap bits;
    MakeIndexed(&bits, 1, 16, 8, {});
    ASSERT_EQ(area_resample_12(&colour.h, &bits.h, 216, 0), 1);
    EXPECT_EQ(GetRows(&bits.h), std::vector<uint8_t>(2 * 8, 0xFF));
}

TEST(AreaResample, DitheredDestinationsRefuseBadColourCounts) {
    Bitmap src, dst;
    Make(&src, BGR24, 8, 6);
    Fill(&src.h, 0x40);
    MakeIndexed(&dst, 4, 4, 3, {});
    Fill(&dst.h, 0x11);
    // No colours, or more than a palette holds: refused before a row is written.
    for (uint32_t count : {0u, 300u}) {
        dst.h.nColors = count;
        EXPECT_EQ(area_resample_12(&src.h, &dst.h, 216, 0), -13) << count;
        EXPECT_EQ(GetRows(&dst.h), std::vector<uint8_t>(2 * 3, 0x11));
    }
    dst.h.nColors = 16;
    // The older handle layout describes the work handle just as well.
    ASSERT_EQ(area_resample_10(&src.h, &dst.h, 176, 0), 1);
    EXPECT_NE(GetRows(&dst.h), std::vector<uint8_t>(2 * 3, 0x11));
}
