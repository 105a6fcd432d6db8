// Colour counts of real pictures at every depth against np.unique, with and
// without a region and a list, and the early stops, refusals and failures.
#include <gtest/gtest.h>
#include <windows.h>
#include <random>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/colorcount.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "tests/src/kernel/c/krn/common/colourbitmaps.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"

using namespace colourkit;

namespace {

const char* const kRef = "tests/src/kernel/c/krn/common/colorcount_ref.py";

}  // namespace

// Each case is built as a bitmap and counted in four variants. Its inputs, the count and the list
// go into one record file, which the reference script checks once after the loops. The C++ side
// asserts only the status and the guard entry, so a wrong count shows up in the script's result.
TEST(ColorCount, RealPicturesAtEveryDepthMatchUnique) {
    REQUIRE_REFERENCE();
    pictures::Picture rose, plasma16, grey16;
    ASSERT_TRUE(pictures::Load("rose:", "bgr", &rose));
    ASSERT_TRUE(pictures::Load("-size 160x120 -seed 7 plasma:", "bgr", &plasma16, 16));
    ASSERT_TRUE(pictures::Load("-size 160x120 -seed 7 plasma: -colorspace gray", "gray", &grey16, 16));
    std::mt19937 g(3);
    std::vector<RGBQUAD> dupes(256);
    // The three colour bytes repeat with periods 5, 3 and 7, so entries i and i + 105 share a
    // colour and differ only in rgbReserved: entries 0 and 105 are both black, with reserved bytes
    // 0 and 105. Only the 8-bit case reaches such pairs, since the smaller depths use indexes
    // below 16.
    for (int i = 0; i < 256; ++i) dupes[i] = {(BYTE)(i % 5 * 60), (BYTE)(i % 3 * 100), (BYTE)(i % 7 * 40), (BYTE)i};

    struct Case {
        int32_t bits, order, width, height;
        std::vector<uint8_t> rows;
        const RGBQUAD* palette;
        int32_t lowBit, highBit;
        int lut;
    };
    std::vector<Case> cases;
    const int32_t rw = rose.width, rh = rose.height, pw = plasma16.width, ph = plasma16.height;
    // The same bytes are counted under three order values, whereas the 16-bit cases below convert
    // the rows anew for each order.
    for (int32_t order : {0, 1, 5}) cases.push_back({24, order, rw, rh, ConvertedRows(rose, 24, 1), nullptr, 0, -1, 0});
    for (int32_t order : {0, 1}) cases.push_back({32, order, rw, rh, ConvertedRows(rose, 32, 1), nullptr, 0, -1, 0});
    for (int32_t order : {0, 1, 7}) cases.push_back({16, order, rw, rh, ConvertedRows(rose, 16, order), nullptr, 0, -1, 0});
    for (int32_t bits : {1, 3, 4, 8}) cases.push_back({bits, 0, rw, rh, ConvertedRows(rose, bits, 0), dupes.data(), 0, -1, 0});
    cases.push_back({4, 0, rw, rh, ConvertedRows(rose, 4, 0), nullptr, 0, -1, 0});  // no palette: the fixed one
    // 48 and 64 bits with noise in the low bytes, which keys ignore.
    std::vector<uint8_t> c48 = plasma16.samples, c64((size_t)pw * ph * 8);
    // Byte 2k of each pixel is the low half of sample k and becomes noise, while byte 2k + 1 keeps
    // the picture's high half. The fourth 64-bit sample is random in both halves.
    for (size_t i = 0; i < (size_t)pw * ph; ++i) {
        for (int k = 0; k < 3; ++k) c48[6 * i + 2 * k] = (uint8_t)g(), c64[8 * i + 2 * k] = (uint8_t)g();
        for (int k = 0; k < 3; ++k) c64[8 * i + 2 * k + 1] = plasma16.samples[6 * i + 2 * k + 1];
        c64[8 * i + 6] = (uint8_t)g(), c64[8 * i + 7] = (uint8_t)g();
    }
    cases.push_back({48, 1, pw, ph, c48, nullptr, 0, -1, 0});
    cases.push_back({48, 0, pw, ph, c48, nullptr, 0, -1, 0});
    cases.push_back({64, 1, pw, ph, c64, nullptr, 0, -1, 0});
    // Grey: 12 and 16 bits with and without a table, windows, 32 bits.
    std::vector<uint8_t> s12((size_t)Stride(pw, 12) * ph, 0), s16(grey16.samples), s32((size_t)pw * ph * 4);
    const uint16_t* v16 = (const uint16_t*)grey16.samples.data();
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const uint32_t v = v16[y * pw + x] >> 4;
            // Two 12-bit samples share three bytes, so pixel x starts at byte x + x / 2 and the
            // masks keep the neighbour's nibble in the shared byte. Samples 0xABC and 0xDEF are
            // stored as BC FA DE.
            uint8_t* p = &s12[(size_t)y * Stride(pw, 12) + x + x / 2];
            if (x & 1) p[0] = (uint8_t)((p[0] & 0x0F) | ((v & 0xF) << 4)), p[1] = (uint8_t)(v >> 4);
            else p[0] = (uint8_t)v, p[1] = (uint8_t)((p[1] & 0xF0) | (v >> 8));
            // The 16-bit sample lands in bits 8 to 23, so the window 4 to 21 used below cuts off
            // its top two bits and takes in four zero bits under it.
            const uint32_t u = (uint32_t)v16[y * pw + x] << 8;
            memcpy(&s32[4 * (y * pw + x)], &u, 4);
        }
    cases.push_back({12, 2, pw, ph, s12, nullptr, 0, -1, 0});
    cases.push_back({12, 2, pw, ph, s12, nullptr, 0, -1, 1});
    cases.push_back({16, 2, pw, ph, s16, nullptr, 0, -1, 0});
    cases.push_back({16, 2, pw, ph, s16, nullptr, 3, 12, 0});
    cases.push_back({16, 2, pw, ph, s16, nullptr, 0, -1, 1});
    cases.push_back({32, 2, pw, ph, s32, nullptr, 4, 21, 0});

    std::vector<RGBQUAD> lut(65536);
    // Blue changes every 512 entries and the other two channels less often, at multiples of 512,
    // so the 65536 entries hold just 128 colours and many samples fall together.
    for (int i = 0; i < 65536; ++i) lut[i] = {(BYTE)(i >> 9), (BYTE)(i >> 11), (BYTE)(i >> 10), 0};
    RowRecords rec;
    for (const Case& c : cases)
        for (int variant = 0; variant < 4; ++variant) {  // whole, region; no list, a list of 256 or 40
            // The low bit of the variant selects the region, so the list of 256 is tried on the
            // whole picture and the list of 40 only with a region.
            const bool region = variant & 1;
            const uint32_t capacity = variant < 2 ? 0 : variant == 2 ? 256 : 40;
            BitmapHandle b;
            Make(&b, c.width, c.height, c.bits, c.order, c.rows, Stride(c.width, c.bits), c.palette);
            b.LowBit = c.lowBit, b.HighBit = c.highBit;
            if (c.lut) b.pLUT = GlobalTable(lut), b.LUTLength = 65536;
            if (region) {
                // The rectangles overlap without either containing the other, and they are set
                // with different last arguments. The mask below is read back from the bitmap, so
                // the script needs no knowledge of how they combine.
                const RECT a = {3, 2, c.width / 2, c.height - 5}, d = {c.width / 3, 9, c.width - 2, c.height / 2};
                ASSERT_EQ(V_SetBitmapRegionRect(&b, nullptr, &a, 1), 1);
                ASSERT_EQ(V_SetBitmapRegionRect(&b, nullptr, &d, 4), 1);
            }
            std::vector<uint8_t> mask((size_t)c.width * c.height);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) mask[(size_t)y * c.width + x] = (uint8_t)point_in_bitmap_region(&b, y, x);
            // One entry more than the capacity is allocated as a guard. It also keeps list.data()
            // usable when the capacity is 0.
            std::vector<RGBQUAD> list(capacity + 1, RGBQUAD{1, 2, 3, 4});
            // The count goes in as the list's capacity and comes back as the result.
            uint32_t count = capacity;
            ASSERT_EQ(V_GetBitmapColorCount(&b, &count, capacity ? list.data() : nullptr), 1) << c.bits;
            EXPECT_EQ(list[capacity].rgbReserved, 4) << "nothing past the capacity";
            const RGBQUAD* pal = c.palette ? c.palette : get_fixed_palette_table((uint32_t)c.bits);
            for (int64_t v : {c.bits, c.order, c.lowBit, c.highBit, c.lut, (int32_t)capacity, c.width, c.height,
                              (int32_t)count})
                rec.Field(v);
            // A palette block holds 4 << bits bytes, 32 for 3 bits and 1024 for 8. Above 8 bits it
            // is written empty, so every record has the same sequence of blocks.
            rec.Block(pal, c.bits <= 8 ? sizeof(RGBQUAD) << c.bits : 0);
            rec.Block(c.lut ? lut.data() : nullptr, c.lut ? lut.size() * sizeof(RGBQUAD) : 0);
            rec.Block(Rows(&b));
            rec.Block(mask);
            rec.Block(list.data(), capacity * sizeof(RGBQUAD));
            V_FreeBitmap(&b);
        }
    EXPECT_REFERENCE(kRef, rec.Save("colorcount.bin"));
}

TEST(ColorCount, EarlyStopsAndWorkedExamples) {
    // Both palette entries black: one colour, found at the first pixel.
    BitmapHandle b;
    const RGBQUAD black[256] = {};
    Make(&b, 64, 64, 1, 0, RandomBytes((size_t)Stride(64, 1) * 64, 4), 0, black);
    uint32_t count = 0;
    {
        ProgressRecorder progress;
        ASSERT_EQ(V_GetBitmapColorCount(&b, &count, nullptr), 1);
        EXPECT_EQ(progress.Seen(), (std::vector<int>{0, 100})) << "a stop reports 100";
    }
    EXPECT_EQ(count, 1u);
    V_FreeBitmap(&b);

    // A list of capacity 2 with five colours: 3, the first two in scan order.
    const std::vector<uint8_t> px = {1, 1, 1, 2, 2, 2, 1, 1, 1, 3, 3, 3, 4, 4, 4, 5, 5, 5};
    // The pixels are 1, 2, 1, 3, 4, 5. The third distinct colour no longer fits, so the answer is
    // capacity + 1, meaning "more than 2" and not the true total of five.
    Make(&b, 6, 1, 24, 0, px, 18);
    RGBQUAD list[3] = {};
    count = 2;
    ASSERT_EQ(V_GetBitmapColorCount(&b, &count, list), 1);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(list[1].rgbBlue, 2);
    EXPECT_EQ(list[2].rgbBlue, 0) << "untouched";
    // A region that covers no row: 0, and the callback hears only 0.
    const RECT none = {0, 0, 0, 0};
    ASSERT_EQ(V_SetBitmapRegionRect(&b, nullptr, &none, 1), 1);
    {
        ProgressRecorder progress;
        // Starting from 9 shows that the 0 is really written.
        count = 9;
        ASSERT_EQ(V_GetBitmapColorCount(&b, &count, nullptr), 1);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(progress.Seen(), (std::vector<int>{0}));
    }
    V_FreeBitmap(&b);

    // 16-bit colour: 0x7FFF and 0xFFFF are one colour at orders 0 and 1, two at order 7.
    const std::vector<uint8_t> words = {0xFF, 0x7F, 0xFF, 0xFF};
    for (int32_t order : {0, 1, 7}) {
        Make(&b, 2, 1, 16, order, words);
        count = 0;
        ASSERT_EQ(V_GetBitmapColorCount(&b, &count, nullptr), 1);
        EXPECT_EQ(count, order == 7 ? 2u : 1u) << "order " << order;
        V_FreeBitmap(&b);
    }
}

TEST(ColorCount, RefusalsStopsAndFailures) {
    uint32_t count = 5;
    EXPECT_EQ(V_GetBitmapColorCount(nullptr, &count, nullptr), -2);
    BitmapHandle b;
    // Initialised but never allocated, the bitmap gets the same code as a null handle.
    V_InitBitmap(&b, 216, 8, 8, 24);
    EXPECT_EQ(V_GetBitmapColorCount(&b, &count, nullptr), -2);
    Make(&b, 8, 8, 24, 1, RandomBytes((size_t)Stride(8, 24) * 8, 6));
    EXPECT_EQ(V_GetBitmapColorCount(&b, nullptr, nullptr), -13);
    {
        ProgressRecorder stop(0, 0);
        // A stop requested through progress returns 0, neither success nor a negative error, and
        // leaves the caller's count alone.
        EXPECT_EQ(V_GetBitmapColorCount(&b, &count, nullptr), 0);
        EXPECT_EQ(count, 5u) << "not written";
    }
    // A failing row read stops the count with its code.
    FailingReads::Attach(&b, 3);
    EXPECT_EQ(V_GetBitmapColorCount(&b, &count, nullptr), -7);
    EXPECT_EQ(count, 5u);
    V_FreeBitmap(&b);
    // A grey window of no bit.
    Make(&b, 8, 8, 16, 2, std::vector<uint8_t>(16 * 8, 1));
    // The high bit lies below the low bit. The pair 0 and -1 does too, yet the first test counts
    // with it successfully, so a check for empty windows must let that pair through.
    b.LowBit = 8, b.HighBit = 2;
    EXPECT_EQ(V_GetBitmapColorCount(&b, &count, nullptr), -13);
    V_FreeBitmap(&b);
}

// A palette bitmap without a palette shows the fixed palette of its depth.
TEST(ColorCount, NoPaletteCountsTheFixedOne) {
    std::vector<uint8_t> rows(8);
    // The bytes run 0x01, 0x23 up to 0xEF, so the indexes appear in ascending order. A list filled
    // in scan order then equals the palette entry for entry, which the memcmp below relies on.
    for (int i = 0; i < 8; ++i) rows[i] = (uint8_t)(0x11 * (2 * i) + 1);  // indexes 0 .. 15
    BitmapHandle b;
    Make(&b, 16, 1, 4, 0, rows);
    ASSERT_EQ(b.pPalette, nullptr);
    RGBQUAD list[16];
    // The capacity is exactly the number of colours, so a full list must still report 16 and not
    // the overflow answer of 17.
    uint32_t count = 16;
    ASSERT_EQ(V_GetBitmapColorCount(&b, &count, list), 1);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(memcmp(list, get_fixed_palette_table(4), sizeof list), 0);
    V_FreeBitmap(&b);
}
