// Grayscale conversion of every source depth and order into 8-, 12-, 16- and
// 32-bit grey against a numpy model, the grey range, refusals, progress and
// failures that leave the bitmap as it was.
#include <gtest/gtest.h>
#include <windows.h>
#include <math.h>
#include <random>
#include <string>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/grayscal.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "tests/src/kernel/c/krn/common/colourbitmaps.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"

using namespace colourkit;

namespace {

const char* const kRef = "tests/src/kernel/c/krn/common/grayscal_ref.py";

// One source case. The fields are filled by position in add() below, so their order here matters.
// An empty palette makes the test hand Make a null palette, which happens for every source above 8
// bits.
struct Source {
    int32_t bits, order;
    uint32_t flags;
    int32_t lowBit, highBit;
    int lut;  // 0 none, 1 8-bit, 2 16-bit (with an 8-bit one of the same length)
    std::vector<uint8_t> rows;
    std::vector<RGBQUAD> palette;
};

}  // namespace

// Builds 25 sources as raw row buffers, 15 in colour or with a palette and 10 in grey, and
// converts each to the four grey depths. The 100 results are not judged one by one: inputs and
// outputs go into one record file, which the Python model checks at the end.
TEST(Grayscale, EveryDepthAndOrderToEveryGreyMatchesTheModel) {
    REQUIRE_REFERENCE();
    pictures::Picture bgr, bgr16, grey16;
    ASSERT_TRUE(pictures::Load("wizard: -resize 50%", "bgr", &bgr));
    ASSERT_TRUE(pictures::Load("wizard: -resize 50%", "bgr", &bgr16, 16));
    ASSERT_TRUE(pictures::Load("wizard: -resize 50%", "gray", &grey16, 16));
    const int32_t w = bgr.width, h = bgr.height;
    const size_t n = (size_t)w * h;
    // The fixed seed makes palettes, tables and noise the same on every run. Adding a draw
    // anywhere shifts all the values drawn after it.
    std::mt19937 g(17);
    std::vector<RGBQUAD> randomPalette(256);
    for (auto& e : randomPalette) e = {(BYTE)g(), (BYTE)g(), (BYTE)g(), 0};

    std::vector<Source> sources;
    auto add = [&](int32_t bits, int32_t order, std::vector<uint8_t> rows, uint32_t flags = 0, int32_t lo = 0,
                   int32_t hi = -1, int lut = 0) {
        sources.push_back({bits, order, flags, lo, hi, lut, std::move(rows), bits <= 8 ? randomPalette : std::vector<RGBQUAD>()});
    };
    // Colour and palette sources from the picture.
    for (int32_t bits : {1, 3, 4, 8}) add(bits, 0, ConvertedRows(bgr, bits, 0));
    for (int32_t order : {0, 1, 7}) add(16, order, ConvertedRows(bgr, 16, order));
    for (int32_t order : {0, 1, 5}) add(24, order, ConvertedRows(bgr, 24, order));
    for (int32_t order : {0, 1}) add(32, order, ConvertedRows(bgr, 32, order));
    // Each pixel of the 16-bit picture holds three samples, 6 bytes. The 64-bit rows get a random
    // fourth sample, so a conversion that mixed it into the grey would differ from the model.
    std::vector<uint8_t> c48(n * 6), c64(n * 8);
    for (size_t i = 0; i < n; ++i) {
        memcpy(&c48[6 * i], &bgr16.samples[6 * i], 6);
        memcpy(&c64[8 * i], &bgr16.samples[6 * i], 6);
        c64[8 * i + 6] = (uint8_t)g(), c64[8 * i + 7] = (uint8_t)g();
    }
    add(48, 1, c48);
    add(64, 0, c64);
    std::vector<uint8_t> c48o5 = c48;
    // Reorders each row in place from order 1 to order 5 at the same depth, so both 48-bit sources
    // show the same picture.
    for (int y = 0; y < h; ++y) convert_row_buffer(&c48o5[(size_t)y * w * 6], w, 48, 48, 1, 5, nullptr, nullptr, nullptr, 0, -1, -1, 0, nullptr);
    add(48, 5, c48o5);
    // Grey sources: 12, 16 and 32 bits, full and partial windows, tables, signed and float samples.
    const uint16_t* g16 = (const uint16_t*)grey16.samples.data();
    std::vector<uint8_t> s12((size_t)Stride(w, 12) * h, 0), s16(n * 2), s32(n * 4), s32s(n * 4), s32f(n * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = g16[(size_t)y * w + x], i = (uint32_t)(y * w + x);
            // Two 12-bit samples share three bytes, so sample x starts in byte x + x / 2: samples
            // 2 and 3 start in bytes 3 and 4.
            uint8_t* p = &s12[(size_t)y * Stride(w, 12) + x + x / 2];
            const uint32_t v12 = v >> 4;
            // An odd sample keeps the low nibble its left neighbour wrote, and an even one keeps
            // the high nibble of its second byte. Samples 0xABC and 0xDEF are stored as the bytes
            // BC FA DE.
            if (x & 1) p[0] = (uint8_t)((p[0] & 0x0F) | ((v12 & 0xF) << 4)), p[1] = (uint8_t)(v12 >> 4);
            else p[0] = (uint8_t)v12, p[1] = (uint8_t)((p[1] & 0xF0) | (v12 >> 8));
            memcpy(&s16[2 * i], &v, 2);
            // The multiplication repeats the 16 bits in both halves, 0xABCD becoming 0xABCDABCD,
            // and the noise changes just the low byte. Subtracting 0x80000000 moves the range to
            // signed: 0 becomes the lowest int32 and 0xFFFFFFFF the highest.
            const uint32_t u = v * 65537u ^ (g() & 0xFF), sgn = u - 0x80000000u;
            // Floats run from -20 to 45.535, so negative and fractional samples both occur.
            const float f = (float)v / 1000.0f - 20.0f;
            memcpy(&s32[4 * i], &u, 4), memcpy(&s32s[4 * i], &sgn, 4), memcpy(&s32f[4 * i], &f, 4);
        }
    // Windows are given as lowest and highest bit: 2 to 9 takes 8 of the 12 bits, and further down
    // 4 to 13 takes 10 of 16 and 8 to 23 takes 16 of 32. Cases without a window keep the defaults
    // 0 and -1.
    add(12, 2, s12), add(12, 2, s12, 0, 2, 9), add(12, 2, s12, BITMAP_USE_LUT, 0, 11, 1);
    add(16, 2, s16), add(16, 2, s16, 0, 4, 13), add(16, 2, s16, BITMAP_USE_LUT, 0, 15, 2);
    add(32, 2, s32), add(32, 2, s32, 0, 8, 23), add(32, 2, s32s, BITMAP_SIGNED), add(32, 2, s32f, BITMAP_FLOAT);

    std::vector<RGBQUAD> lut8(65536);
    std::vector<uint16_t> lut16(65536 * 4);
    for (auto& e : lut8) e = {(BYTE)g(), (BYTE)g(), (BYTE)g(), 0};
    for (auto& v : lut16) v = (uint16_t)g();
    RowRecords rec;
    for (const Source& s : sources)
        for (int32_t out : {8, 12, 16, 32}) {
            BitmapHandle b;
            Make(&b, w, h, s.bits, s.order, s.rows, Stride(w, s.bits), s.palette.empty() ? nullptr : s.palette.data());
            b.Flags |= s.flags;
            b.LowBit = s.lowBit, b.HighBit = s.highBit;
            // The table has one entry for each possible sample: 4096 for 12 bits, 65536 for 16.
            const uint32_t entries = s.bits == 12 ? 4096 : 65536;
            if (s.lut) {
                b.pLUT = GlobalTable(std::vector<RGBQUAD>(lut8.begin(), lut8.begin() + entries));
                b.LUTLength = entries;
            }
            if (s.lut == 2) b.pLUT16 = GlobalTable(lut16), b.LUTLength16 = entries;
            // The conversion replaces the rows inside the handle, so the source rows have to be
            // taken before it.
            const std::vector<uint8_t> before = Rows(&b);
            ASSERT_EQ(V_GrayscaleBitmap(&b, out), 1) << s.bits << " bits, order " << s.order << " to " << out;
            EXPECT_EQ(b.BitsPerPixel, out);
            EXPECT_EQ(b.Order, out == 8 ? 0 : 2);
            EXPECT_EQ(b.pLUT, nullptr);
            if (out == 8) {
                EXPECT_EQ(V_IsGrayscaleBitmap(&b), 1);
            }
            // The record layout is a contract with the script: eleven numbers, then palette,
            // table, source rows and result rows. The source's values come from s because b
            // already describes the result; MinVal and MaxVal are the ones the conversion left.
            for (int64_t v : {(int64_t)s.bits, (int64_t)s.order, (int64_t)s.flags, (int64_t)s.lowBit,
                              (int64_t)s.highBit, (int64_t)out, (int64_t)w, (int64_t)h, (int64_t)s.lut,
                              (int64_t)b.MinVal, (int64_t)b.MaxVal})
                rec.Field(v);
            // Sources without a palette write 256 zero entries, so this block has the same size in
            // every record.
            rec.Block(s.palette.empty() ? std::vector<RGBQUAD>(256) : s.palette);
            if (s.lut == 1) rec.Block(lut8.data(), entries * sizeof(RGBQUAD));
            else if (s.lut == 2) rec.Block(lut16);
            else rec.Block(nullptr, 0);
            rec.Block(before);
            rec.Block(Rows(&b));
            V_FreeBitmap(&b);
        }
    EXPECT_REFERENCE(kRef, rec.Save("grayscale.bin"));
}

// Each bad input has its own code, and the depth is checked afterwards to show that nothing was
// converted.
TEST(Grayscale, RefusalsLeaveTheBitmapAsItWas) {
    EXPECT_EQ(V_GrayscaleBitmap(nullptr, 8), -2);
    BitmapHandle b;
    V_InitBitmap(&b, 216, 8, 8, 24);
    EXPECT_EQ(V_GrayscaleBitmap(&b, 8), -2) << "no data";
    Make(&b, 8, 8, 24, 1, std::vector<uint8_t>(8 * 24, 7));
    // 24 and 64 are depths a bitmap can have, yet they are refused as grey targets just as 0 and 9
    // are.
    for (int32_t bits : {0, 9, 24, 64}) EXPECT_EQ(V_GrayscaleBitmap(&b, bits), -27) << bits;
    b.StructSize = 100;
    EXPECT_EQ(V_GrayscaleBitmap(&b, 8), -789);
    b.StructSize = 216;
    EXPECT_EQ(b.BitsPerPixel, 24);
    V_FreeBitmap(&b);

    BitmapHandle grey;
    Make(&grey, 8, 8, 16, 2, std::vector<uint8_t>(8 * 16, 1));
    // A table of 100 entries cannot cover 16-bit samples, so using it is refused with -1486.
    grey.pLUT = GlobalTable(std::vector<RGBQUAD>(100)), grey.LUTLength = 100;
    grey.Flags |= BITMAP_USE_LUT;
    EXPECT_EQ(V_GrayscaleBitmap(&grey, 8), -1486);
    // Table and flag both go, so that the next refusal can come from the bit window alone.
    reset_bitmap_lut(&grey);
    grey.Flags &= ~BITMAP_USE_LUT;
    // A window of no bit has no grey.
    grey.LowBit = 9, grey.HighBit = 3;
    EXPECT_EQ(V_GrayscaleBitmap(&grey, 8), -13);
    EXPECT_EQ(grey.BitsPerPixel, 16);
    V_FreeBitmap(&grey);
}

// The source already has the requested depth and grey order, so the call succeeds, reports just 0
// and 100 and keeps the same data pointer.
TEST(Grayscale, NothingToDoReportsTheEnds) {
    BitmapHandle b;
    Make(&b, 4, 4, 16, 2, std::vector<uint8_t>(16 * 4, 3));
    uint8_t* data = b.pData;
    ProgressRecorder progress;
    EXPECT_EQ(V_GrayscaleBitmap(&b, 16), 1);
    EXPECT_EQ(progress.Seen(), (std::vector<int>{0, 100}));
    EXPECT_EQ(b.pData, data);
    V_FreeBitmap(&b);
}

// Progress by rows, a callback that stops, and a failed row read: the last two
// leave the bitmap as it was.
TEST(Grayscale, ProgressStopsAndFailuresLeaveTheBitmap) {
    const std::vector<uint8_t> rows = RandomBytes((size_t)Stride(5, 24) * 300, 1);
    // With 50 rows each row is worth two percent, while with 300 rows three of them share one
    // percent.
    for (int32_t height : {50, 150, 300}) {
        BitmapHandle b;
        Make(&b, 5, height, 24, 1, rows);
        ProgressRecorder progress;
        ASSERT_EQ(V_GrayscaleBitmap(&b, 12), 1);
        EXPECT_EQ(progress.Seen(), ExpectedProgress(height)) << height << " rows";
        V_FreeBitmap(&b);
    }
    BitmapHandle b;
    Make(&b, 5, 150, 24, 1, rows);
    const std::vector<uint8_t> before = Rows(&b);
    {
        // The inner block ends this recorder before the failing read is tried, so it cannot stop
        // that call as well.
        ProgressRecorder stop(3, 0);
        EXPECT_EQ(V_GrayscaleBitmap(&b, 8), 0);
    }
    EXPECT_EQ(b.BitsPerPixel, 24);
    EXPECT_EQ(Rows(&b), before);
    FailingReads::Attach(&b, 40);
    EXPECT_EQ(V_GrayscaleBitmap(&b, 16), -7) << "the read's own code";
    EXPECT_EQ(b.BitsPerPixel, 24);
    EXPECT_NE(b.pCallbacks, nullptr);
    // The failing callbacks must still be attached after the error, and they are taken off here
    // before the rows are read for the comparison.
    V_SetBitmapCallbacks(&b, nullptr);
    EXPECT_EQ(Rows(&b), before);
    V_FreeBitmap(&b);
}

TEST(Grayscale, KeepsTheRegionAndAttachedData) {
    BitmapHandle b;
    Make(&b, 20, 10, 24, 1, RandomBytes((size_t)Stride(20, 24) * 10, 2));
    const RECT r = {2, 3, 9, 7};
    ASSERT_EQ(V_SetBitmapRegionRect(&b, nullptr, &r, 1), 1);
    b.pAttachedData = (uint8_t*)global_block_alloc(16, 1, L"test"), b.AttachedDataLength = 16;
    // The address is compared afterwards, so the block itself has to survive; an equal copy would
    // not pass.
    uint8_t* attached = b.pAttachedData;
    ASSERT_EQ(V_GrayscaleBitmap(&b, 8), 1);
    RECT bounds;
    ASSERT_EQ(get_region_bounds(&b, nullptr, &bounds), 1);
    EXPECT_EQ(bounds.left, 2); EXPECT_EQ(bounds.bottom, 7);
    EXPECT_EQ(b.pAttachedData, attached);
    // The test allocated this block and frees it itself, then clears the fields so that
    // V_FreeBitmap finds no stale pointer.
    global_block_free(b.pAttachedData, 0, 0);
    b.pAttachedData = nullptr, b.AttachedDataLength = 0;
    V_FreeBitmap(&b);
}

TEST(GreyRange, FloatSignedAndRefusedBitmaps) {
    auto make32 = [](BitmapHandle* b, const std::vector<uint32_t>& v, uint32_t flags) {
        std::vector<uint8_t> rows(v.size() * 4);
        memcpy(rows.data(), v.data(), rows.size());
        Make(b, (int32_t)v.size(), 1, 32, 2, rows);
        b->Flags |= flags;
    };
    auto bits = [](float f) { uint32_t u; memcpy(&u, &f, 4); return u; };
    BitmapHandle b;
    // The integer limits enclose the float ones: the minimum -0.5 is rounded down to -1 and the
    // maximum 2.2 up to 3.
    make32(&b, {bits(0.3f), bits(-0.5f), bits(2.2f), bits(1.0f)}, BITMAP_FLOAT);
    int64_t lo = 7, hi = 7;
    float flo = 7, fhi = 7;
    EXPECT_EQ(get_gray_min_max(&b, &lo, &hi, &flo, &fhi), 1);
    EXPECT_EQ(lo, -1); EXPECT_EQ(hi, 3); EXPECT_EQ(flo, -0.5f); EXPECT_EQ(fhi, 2.2f);
    V_FreeBitmap(&b);
    // A first sample that is no number used to seed the range for good.
    make32(&b, {bits(NAN), bits(4.5f), bits(NAN), bits(-3.0f)}, BITMAP_FLOAT);
    EXPECT_EQ(get_gray_min_max(&b, &lo, &hi, &flo, &fhi), 1);
    EXPECT_EQ(flo, -3.0f); EXPECT_EQ(fhi, 4.5f); EXPECT_EQ(lo, -3); EXPECT_EQ(hi, 5);
    V_FreeBitmap(&b);
    // As signed, 0xFFFFFFF0 is -16 and so the minimum; read as unsigned it would be the maximum.
    make32(&b, {5, 0xFFFFFFF0u, 70}, BITMAP_SIGNED);
    EXPECT_EQ(get_gray_min_max(&b, &lo, &hi), 1);
    EXPECT_EQ(lo, -16); EXPECT_EQ(hi, 70);
    // Bits 4 to 7 of 5, 0xFFFFFFF0 and 70 are 0, 15 and 4, hence the range 0 to 15.
    b.LowBit = 4, b.HighBit = 7;
    b.Flags &= ~BITMAP_SIGNED;
    EXPECT_EQ(get_gray_min_max(&b, &lo, &hi, &flo, &fhi), 1);
    EXPECT_EQ(lo, 0); EXPECT_EQ(hi, 15); EXPECT_EQ(fhi, 15.0f);
    V_FreeBitmap(&b);

    Make(&b, 4, 4, 8, 0, std::vector<uint8_t>(16, 1));
    // A bitmap that is not grey in this sense sets all four results to zero, whereas the wrong
    // structure size below leaves lo at 9.
    EXPECT_EQ(get_gray_min_max(&b, &lo, &hi, &flo, &fhi), -13);
    EXPECT_EQ(lo, 0); EXPECT_EQ(hi, 0); EXPECT_EQ(flo, 0.0f); EXPECT_EQ(fhi, 0.0f);
    b.StructSize = 3;
    lo = 9;
    EXPECT_EQ(get_gray_min_max(&b, &lo, nullptr), -789);
    EXPECT_EQ(lo, 9);
    b.StructSize = 216;
    V_FreeBitmap(&b);
    EXPECT_EQ(get_gray_min_max(nullptr, &lo, &hi), 0);
}

TEST(GreyRange, ExpandsBits) {
    // Bits are taken from the highest down: 0xA5 is 10100101, and the ninth pixel is the top bit
    // of 0x80. A 1 becomes 250 and a 0 becomes 3.
    const uint8_t bits[2] = {0xA5, 0x80};
    uint8_t out[9];
    expand_bits_to_gray8(9, bits, out, 3, 250);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 9), (std::vector<uint8_t>{250, 3, 250, 3, 3, 250, 3, 250, 250}));
}
