// Pixel access: every pixel of a real picture read as a colour value and
// written back into an empty bitmap at every depth and order, against a numpy
// model of the reads and of what the writes store; raw bits round-trip; the
// region, window and table checks; worked examples.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/pixel.h"
#include "tests/src/kernel/c/krn/common/storekit.h"

using namespace storekit;

namespace {

// Exercises reading and writing single pixels, both as colour values and as raw bits. The large
// test reads each pixel of a picture from one bitmap, writes the colour into an empty twin, and
// leaves colours, alphas, written rows and palette in files for a host model. The smaller tests
// look straight at the stored bytes to show which ones a write touches and how regions, tables and
// bit windows limit access. Pixel calls take the row before the column, and direct looks at pData
// sit between V_AccessBitmap and V_ReleaseBitmap.
class Pixels : public bitmapkit::StorageTest {};

// A low of -1 keeps the bit window that V_InitBitmap set up, and order counts only above 8 bits.
struct Config {
    int32_t depth, order, low, high;
};

// Returns void because ASSERT macros need it; a failed assertion leaves only this helper, and the
// caller carries on.
void describe(BitmapHandle* h, int32_t w, int32_t rows, const Config& c) {
    ASSERT_EQ(V_InitBitmap(h, 216, w, rows, c.depth), 1);
    if (c.depth > 8) h->Order = c.order;
    if (c.low >= 0) {
        h->LowBit = c.low;
        h->HighBit = c.high;
    }
}

}  // namespace

TEST_F(Pixels, EveryPixelReadAndWrittenBackAtEveryDepthAndOrder) {
    REQUIRE_REFERENCE();
    pictures::Picture p;
    ASSERT_TRUE(pictures::Load("rose:", "rgb", &p));
    const std::string folder = ScratchFolder("pixels");
    const std::string stream = folder + "/rose.rgb";
    ASSERT_TRUE(host::WriteFile(stream, p.samples));
    std::vector<Config> configs;
    for (int32_t d = 1; d <= 8; ++d) configs.push_back({d, 0, -1, -1});
    // The windows 2 to 9 and 4 to 11 are both 8 bits wide, so they use only part of the 12 or 16
    // bits of a sample.
    configs.insert(configs.end(), {{12, 2, -1, -1}, {12, 2, 2, 9}, {16, 0, -1, -1}, {16, 1, -1, -1},
                                   {16, 7, -1, -1}, {16, 2, -1, -1}, {16, 2, 4, 11}, {24, 0, -1, -1},
                                   {24, 1, -1, -1}, {32, 0, -1, -1}, {32, 1, -1, -1}, {48, 0, -1, -1},
                                   {48, 1, -1, -1}, {64, 0, -1, -1}, {64, 1, -1, -1}});
    const int32_t w = p.width, h = p.height;
    CaseFile cases;
    int n = 0;
    for (const Config& c : configs)
        for (const char* kind : KINDS) {
            // Mapped storage runs all 23 configurations; the other kinds run only the seven with
            // depth 4, 12, 24 or 64, which keeps the number of cases down.
            const bool extraKind = std::string(kind) != "mapped";
            if (extraKind && c.depth != 4 && c.depth != 12 && c.depth != 24 && c.depth != 64) continue;
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(c.depth) + "/" + std::to_string(c.order));
            BitmapHandle a, b;
            CallbackStore storeA, storeB;
            describe(&a, w, h, c);
            describe(&b, w, h, c);
            ASSERT_EQ(Allocate(&a, kind, &storeA), 1);
            ASSERT_EQ(Allocate(&b, kind, &storeB), 1);
            // Without a palette a read gives the bare index in each channel, not a colour. Both
            // bitmaps get the same palette so that each colour read from the first can be found
            // again in the second.
            if (c.depth <= 8) {
                ASSERT_EQ(set_bitmap_fixed_palette(&a), 1);
                ASSERT_EQ(set_bitmap_fixed_palette(&b), 1);
            }
            const std::vector<uint8_t> rows = StreamRows(p.samples, w, h, c.depth);
            ASSERT_TRUE(PutRows(&a, rows));
            std::vector<uint8_t> colours(4 * (size_t)w * h), alphas((size_t)w * h);
            const bool withAlpha = c.depth == 32 || c.depth == 64;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // Colours and alphas are stored row by row with no padding, so the model finds
                    // a pixel's values by this index alone.
                    const size_t i = (size_t)y * w + x;
                    uint8_t alpha = 0;
                    const uint32_t colour = V_GetPixelColor(&a, y, x, &alpha);
                    memcpy(&colours[4 * i], &colour, 4);
                    alphas[i] = alpha;
                    // Alpha is handed on only at 32 and 64 bits; at the other depths the write
                    // gets a null pointer.
                    ASSERT_EQ(V_PutPixelColor(&b, y, x, colour, withAlpha ? &alpha : nullptr), 1) << x << "," << y;
                }
            // Raw bits of pixels of at most two bytes copy as they are.
            if (c.depth <= 16) {
                // The copy gets no palette, since raw bits move without any colour lookup.
                BitmapHandle raw;
                describe(&raw, w, h, c);
                ASSERT_EQ(V_AllocateBitmap(&raw, 1), 1);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        uint8_t bits[2];
                        ASSERT_EQ(V_GetPixelData(&a, bits, y, x, 2), 1);
                        ASSERT_EQ(V_PutPixelData(&raw, bits, y, x, 2), 1);
                    }
                EXPECT_EQ(GetRows(&raw), rows);
                V_FreeBitmap(&raw);
            }
            // The counter rises only for cases that run, and each case carries its stem in the
            // JSON, so the model needs no numbering of its own.
            const std::string stem = folder + "/case-" + std::to_string(n++);
            ASSERT_TRUE(host::WriteFile(stem + ".colours", colours));
            ASSERT_TRUE(host::WriteFile(stem + ".alphas", alphas));
            ASSERT_TRUE(host::WriteFile(stem + ".written", GetRows(&b)));
            // The palette file has a fixed size of 1024 bytes: a 4-bit bitmap fills the first 64
            // and the rest stay zero, and a bitmap without a palette gives only zeros.
            std::vector<uint8_t> palette(1024, 0);
            if (a.pPalette) memcpy(palette.data(), a.pPalette, 4 * a.nColors);
            ASSERT_TRUE(host::WriteFile(stem + ".palette", palette));
            cases.Add("{\"depth\":" + std::to_string(c.depth) + ",\"order\":" + std::to_string(c.order) +
                      ",\"low\":" + std::to_string(c.low) + ",\"high\":" + std::to_string(c.high) +
                      ",\"stem\":" + Q(stem) + "}");
            V_FreeBitmap(&a);
            V_FreeBitmap(&b);
        }
    // Counted after each case has freed its bitmaps, so a temporary file left behind by a storage
    // kind shows up here.
    EXPECT_EQ(TempFileCount(), 0);
    ASSERT_TRUE(cases.Write(folder + "/cases.json"));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/pixel_ref.py", host::Quote(stream) + " " + std::to_string(w) +
                                                                       " " + std::to_string(h) + " " +
                                                                       host::Quote(folder + "/cases.json"));
}

// With an unclipped region a write checked only the region and went outside
// the bitmap; writes outside the region never change a pixel.
TEST_F(Pixels, RegionsAndTheBitmapBoundWrites) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 20, 10, 24), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    // Unclipped, the region keeps its part at negative coordinates, which makes row -1, column -1
    // a point inside the region but outside the bitmap.
    h.Flags |= BITMAP_NO_CLIP;
    const RECT area = {-5, -5, 8, 6};
    BitmapRegion* region = nullptr;
    ASSERT_EQ(rect_region(&region, &area), 1);
    ASSERT_EQ(set_bitmap_region(&h, nullptr, region, 1), 1);
    EXPECT_EQ(V_PutPixelColor(&h, -1, -1, 0xFFFFFF, nullptr), -11) << "inside the region, outside the bitmap";
    EXPECT_EQ(V_PutPixelColor(&h, 3, 9, 0xFFFFFF, nullptr), -11) << "inside the bitmap, outside the region";
    // The right edge 8 is exclusive, so column 7 is the last one inside the region.
    EXPECT_EQ(V_PutPixelColor(&h, 3, 7, 0x123456, nullptr), 1);
    EXPECT_EQ(V_GetPixelColor(&h, 3, 7, nullptr), 0x123456u);
    EXPECT_EQ(V_GetPixelColor(&h, 3, 9, nullptr), 0u) << "reads do not consult the region";
    // 0x80000000 is what a failed read returns, which keeps it apart from black, read as 0 just
    // above.
    EXPECT_EQ(V_GetPixelColor(&h, -1, -1, nullptr), 0x80000000u);
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 60; ++x) {
            // A row is 20 x 3 = 60 bytes and pixel 7 starts at byte 21. None of the bytes 0x12,
            // 0x34 and 0x56 is zero, so the test for nonzero sees all three.
            const bool written = y == 3 && x >= 21 && x < 24;
            ASSERT_EQ(h.pData[y * 60 + x] != 0, written) << x << "," << y;
        }
    ASSERT_EQ(V_ReleaseBitmap(&h), 1);
    V_FreeBitmap(&h);
}

// A 12-bit pixel was written with the three bytes of its pair: for a width of
// 5 mod 8 the last pixel's pair reaches past the row, so the write failed (and
// was reported as done) on the last row and ran into the next row elsewhere.
TEST_F(Pixels, TwelveBitPixelsTouchOnlyTheirOwnBytes) {
    // The last pixel has an even index and starts on a whole byte: for width 5 it uses bytes 6 and
    // 7 of an 8-byte row, and a third byte would belong to the next row.
    for (int32_t w : {5, 13}) {
        BitmapHandle h;
        ASSERT_EQ(V_InitBitmap(&h, 216, w, 4, 12), 1);
        ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
        ASSERT_EQ(V_AccessBitmap(&h), 1);
        const uint32_t bpl = h.BytesPerLine;
        // A nonzero fill shows stray writes and also whether the unused half of the last byte
        // survives.
        memset(h.pData, 0xA5, bpl * 4);
        for (int32_t y = 0; y < 4; ++y) {
            // Level 0x1234 of 16 bits is 0x124 of 12 (rounded up).
            ASSERT_EQ(V_PutPixelColor(&h, y, w - 1, 0x04000000 | 0x1234, nullptr), 1);
            // Reading widens 12 bits to 16: 0x124 is 292, and 292 x 65535 / 4095 cut to a whole
            // number is 4673, or 0x1241. The 0x04000000 bit marks a 16-bit grey level.
            EXPECT_EQ(V_GetPixelColor(&h, y, w - 1, nullptr), 0x04000000u | (0x124u * 65535 / 4095)) << "row " << y;
        }
        const uint32_t last = pixels_to_bytes(12, (uint32_t)w - 1);
        for (int32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < bpl; ++x) {
                const uint8_t byte = h.pData[y * bpl + x];
                // The low eight bits of 0x124 fill the first byte; the remaining 1 goes into the
                // low nibble of the next, whose high nibble keeps the A of the fill.
                const uint8_t expected = x == last ? 0x24 : x == last + 1 ? 0xA1 : 0xA5;  // the other nibble stays
                EXPECT_EQ(byte, expected) << "row " << y << ", byte " << x;
            }
        ASSERT_EQ(V_ReleaseBitmap(&h), 1);
        V_FreeBitmap(&h);
    }
}

// A look-up-table index at or past LUTLength was read past the table; a low
// bit above the high bit made the window's mask 0 and a divisor.
TEST_F(Pixels, TablesAndWindowsAreChecked) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 4, 2, 12), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    h.pLUT = (RGBQUAD*)global_block_alloc(16, 4, L"test");
    h.LUTLength = 16;
    // RGBQUAD lists blue first, so entry 15 is blue 15, green 30, red 45, while the colour value
    // has red in its lowest byte.
    for (int i = 0; i < 16; ++i) h.pLUT[i] = {(BYTE)i, (BYTE)(2 * i), (BYTE)(3 * i), 0};
    h.Flags |= BITMAP_USE_LUT;
    // Level 4095 is far beyond the 16 entries, so the read has to settle on entry 15.
    ASSERT_EQ(V_PutPixelData(&h, "\xFF\x0F", 0, 0, 2), 1);  // sample 0xFFF, level 4095
    EXPECT_EQ(V_GetPixelColor(&h, 0, 0, nullptr), 45u | (30u << 8) | (15u << 16)) << "the last entry";
    ASSERT_EQ(V_PutPixelColor(&h, 1, 1, 9u | (6u << 8) | (3u << 16), nullptr), 1);
    EXPECT_EQ(V_GetPixelColor(&h, 1, 1, nullptr), 9u | (6u << 8) | (3u << 16)) << "entry 3, the nearest";
    // With the low bit above the high bit there is no window to scale by: the read gives the
    // failure value and the write an error code.
    h.LowBit = 9;
    h.HighBit = 4;
    EXPECT_EQ(V_GetPixelColor(&h, 0, 0, nullptr), 0x80000000u);
    EXPECT_EQ(V_PutPixelColor(&h, 0, 0, 0x04001234, nullptr), -13);
    V_FreeBitmap(&h);
}

namespace {
// One row of the table of reads: a stored word, how the bitmap is set up, and the colour expected
// from it.
struct Example {
    int32_t depth, order, low, high;
    uint16_t stored;        // the pixel's stored word (little-endian bytes)
    uint32_t colour;        // what it reads as
    bool palette;           // the 1-bit {black, white} palette
};
}  // namespace

TEST_F(Pixels, WorkedExamples) {
    // In a 1-bit row the first pixel is the top bit, hence 0x80. For order 7 green has six bits:
    // 0x03E0 holds 31 of 63, and 31 x 255 / 63 cut down is 125, or 0x7D. The window 4 to 11 takes
    // 0xFF out of 0x0FF0, which is full scale and reads as 0xFFFF.
    const Example reads[] = {
        {1, 0, -1, -1, 0x80, 0xFFFFFF, true},   {1, 0, -1, -1, 0x80, 0x010101, false},
        {16, 1, -1, -1, 0x001F, 0xFF0000, false}, {16, 0, -1, -1, 0x001F, 0xFF, false},
        {16, 7, -1, -1, 0x07E0, 0xFF00, false},   {16, 7, -1, -1, 0x03E0, 0x7D00, false},
        {16, 2, 4, 11, 0x0FF0, 0x0400FFFF, false},
    };
    for (const Example& e : reads) {
        BitmapHandle h;
        ASSERT_EQ(V_InitBitmap(&h, 216, 8, 1, e.depth), 1);
        if (e.depth > 8) h.Order = e.order;
        h.LowBit = e.low < 0 ? h.LowBit : e.low;
        h.HighBit = e.low < 0 ? h.HighBit : e.high;
        ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
        if (e.palette) {
            ASSERT_EQ(set_bitmap_fixed_palette(&h), 1);
        }
        // The low byte goes first, and two bytes are passed even for the 1-bit pixel, since the
        // size only has to be large enough.
        const uint8_t bytes[2] = {(uint8_t)e.stored, (uint8_t)(e.stored >> 8)};
        ASSERT_EQ(V_PutPixelData(&h, bytes, 0, 0, 2), 1);
        EXPECT_EQ(V_GetPixelColor(&h, 0, 0, nullptr), e.colour) << e.depth << "/" << e.order << " " << e.stored;
        // The way back: full white becomes 0xFF in the eight window bits, shifted up by 4, with
        // the bits outside the window left zero.
        if (e.depth == 16 && e.order == 2) {
            ASSERT_EQ(V_PutPixelColor(&h, 0, 1, 0x0400FFFF, nullptr), 1);
            uint8_t back[2];
            ASSERT_EQ(V_GetPixelData(&h, back, 0, 1, 2), 1);
            EXPECT_EQ(back[0] | (back[1] << 8), 0x0FF0);
        }
        V_FreeBitmap(&h);
    }
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 8, 1, 16), 1);
    h.Order = ORDER_GRAY;
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    ASSERT_EQ(V_PutPixelColor(&h, 0, 2, 0xFFFFFF, nullptr), 1);
    uint8_t word[2];
    ASSERT_EQ(V_GetPixelData(&h, word, 0, 2, 2), 1);
    EXPECT_EQ(word[0] | (word[1] << 8), 0xFFFF) << "white's grey level x 257";
    // Starts at 0 so that the 255 found after the failed read must come from the call; column 8 is
    // just past a width of 8.
    uint8_t alpha = 0;
    EXPECT_EQ(V_GetPixelColor(&h, 0, 8, &alpha), 0x80000000u);
    EXPECT_EQ(alpha, 255) << "set before the checks";
    V_FreeBitmap(&h);

    ASSERT_EQ(V_InitBitmap(&h, 216, 8, 1, 64), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    // Alpha is the last of four 16-bit channels, bytes 6 and 7 of a pixel. 0x8000 scaled by 255 /
    // 65535 is 127.5 and is cut to 127, where taking the top byte would give 128.
    h.pData[6] = 0x00;
    h.pData[7] = 0x80;
    h.pData[14] = h.pData[15] = 0xFF;
    ASSERT_EQ(V_ReleaseBitmap(&h), 1);
    V_GetPixelColor(&h, 0, 0, &alpha);
    EXPECT_EQ(alpha, 127);
    V_GetPixelColor(&h, 0, 1, &alpha);
    EXPECT_EQ(alpha, 255);
    uint8_t two[2];
    // Two bytes cannot hold a 64-bit pixel, so the call refuses instead of copying a part.
    EXPECT_EQ(V_GetPixelData(&h, two, 0, 0, 2), -13) << "8 bytes";
    V_FreeBitmap(&h);

    ASSERT_EQ(V_InitBitmap(&h, 216, 8, 1, 2), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    // The 0x01000000 bit marks the low bits as a palette index, so 3 is stored as it is.
    ASSERT_EQ(V_PutPixelColor(&h, 0, 1, 0x01000003, nullptr), 1);
    // Pixel 0 is asked for, yet the whole byte comes back unshifted: pixel 1 lies in bits 5 and 4,
    // so its 3 appears as 0x30.
    ASSERT_EQ(V_GetPixelData(&h, two, 0, 0, 2), 1);
    EXPECT_EQ(two[0], 0x30) << "index 3 without a palette search";
    EXPECT_EQ(V_PutPixelData(&h, two, 0, 0, 0), -13) << "a buffer smaller than the pixel";
    // A null buffer gives -2, as missing pixel data does, while a buffer that is too small gives
    // -13.
    EXPECT_EQ(V_GetPixelData(&h, nullptr, 0, 0, 2), -2);
    V_FreeBitmap(&h);
    // The handle is used after its free on purpose: its description is no longer backed by pixels,
    // and the write has to notice.
    EXPECT_EQ(V_PutPixelColor(&h, 0, 0, 0, nullptr), -2) << "no data";
}
