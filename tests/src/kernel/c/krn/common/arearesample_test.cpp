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
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"
#include "tests/support/pictures.h"

namespace {

// A bitmap handle that frees what it holds.
struct Bitmap {
    BitmapHandle h{};
    Bitmap() = default;
    Bitmap(const Bitmap&) = delete;
    ~Bitmap() {
        if (h.Flags & BITMAP_ALLOCATED) V_FreeBitmap(&h);
    }
};

// The pixel formats the tests resample between (source and destination alike).
enum Format { BGR24, BGR48, BGRA32, BGRA64, GREY8_RAMP, GREY16, GREY16_SIGNED, GREY32 };

int Bits(Format f) {
    switch (f) {
    case BGR24: return 24;
    case BGR48: return 48;
    case BGRA32: return 32;
    case BGRA64: return 64;
    case GREY8_RAMP: return 8;
    case GREY32: return 32;
    default: return 16;
    }
}
int Channels(Format f) { return f == BGR24 || f == BGR48 ? 3 : f == BGRA32 || f == BGRA64 ? 4 : 1; }
int SampleBytes(Format f) { return Bits(f) / 8 / Channels(f); }

// An allocated bitmap of the format; palette, order and flags as the format says.
void Make(Bitmap* b, Format f, int w, int h) {
    BitmapHandle* p = &b->h;
    ASSERT_EQ(V_InitBitmap(p, 216, w, h, Bits(f)), 1);
    ASSERT_EQ(V_AllocateBitmap(p, 1), 1);
    if (f == GREY8_RAMP) {
        ASSERT_EQ(set_bitmap_grey_palette(p), 1);
    }
    if (f == GREY16 || f == GREY16_SIGNED || f == GREY32) p->Order = ORDER_GRAY;
    if (f == GREY16_SIGNED) p->Flags |= BITMAP_SIGNED;
}

// Stores rows of rowBytes bytes each (top row first) into stored rows 0, 1, ...
void PutRows(BitmapHandle* b, const uint8_t* data, size_t rowBytes) {
    ASSERT_EQ(V_AccessBitmap(b), 1);
    std::vector<uint8_t> row(b->BytesPerLine);
    for (int y = 0; y < b->Height; ++y) {
        memcpy(row.data(), data + (size_t)y * rowBytes, rowBytes);
        ASSERT_GE(V_PutBitmapRow(b, row.data(), y, b->BytesPerLine), 0);
    }
    V_ReleaseBitmap(b);
}

std::vector<uint8_t> GetRows(BitmapHandle* b) {
    const size_t rowBytes = (size_t)b->Width * b->BitsPerPixel / 8;
    std::vector<uint8_t> out((size_t)b->Height * rowBytes), row(b->BytesPerLine);
    EXPECT_EQ(V_AccessBitmap(b), 1);
    for (int y = 0; y < b->Height; ++y) {
        EXPECT_GE(V_GetBitmapRow(b, row.data(), y, b->BytesPerLine), 0);
        memcpy(out.data() + y * rowBytes, row.data(), rowBytes);
    }
    V_ReleaseBitmap(b);
    return out;
}

struct Source {
    Format format;
    int width, height;
    std::vector<uint8_t> samples;  // rows without padding, as the bitmap stores them
};

// Pictures as the kernel stores them: ImageMagick's samples in blue-first
// order, 16-bit little-endian; grey variants made from the 16-bit grey wizard.
bool LoadSource(const std::string& args, Format f, Source* s) {
    pictures::Picture p;
    const char* map = Channels(f) == 3 ? "bgr" : Channels(f) == 4 ? "bgra" : "gray";
    const int depth = SampleBytes(f) == 1 ? 8 : 16;
    if (!pictures::Load(args, map, &p, depth)) return false;
    s->format = f;
    s->width = p.width;
    s->height = p.height;
    s->samples = p.samples;
    if (f == GREY16_SIGNED) {
        for (size_t i = 0; i + 1 < s->samples.size(); i += 2) s->samples[i + 1] ^= 0x80;  // v - 32768
    } else if (f == GREY32) {
        std::vector<uint8_t> wide(s->samples.size() * 2);
        for (size_t i = 0; i + 1 < s->samples.size(); i += 2) {
            const uint32_t v = (s->samples[i] | s->samples[i + 1] << 8) * 65537u;
            memcpy(&wide[i * 2], &v, 4);
        }
        s->samples.swap(wide);
    }
    return true;
}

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
        {4, 960, 720, 12, 1, 0}, {5, 320, 240, 10, 1, 0}, {5, 480, 360, 12, 1, 0},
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
