// Resolution palettes: the types, the working palette around fixed entries and
// the display's reserved colours (a stand-in palette device: the test display
// has none), palette objects, and the nearest-entry lookup.
#include <gtest/gtest.h>
#include <windows.h>
#include <vector>
#include "src/kernel/c/krn/common/colorres.h"
#include "src/kernel/c/krn/common/palmatch.h"
#include "src/kernel/c/krn/common/respalette.h"
#include "tests/src/kernel/c/krn/common/colourbitmaps.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"

using namespace colourkit;

namespace {

// A 256-entry palette display with 20 reserved colours: entry i is (i, 255 - i, 7).
int FakeCaps(HDC, int index) {
    switch (index) {
    case RASTERCAPS: return RC_PALETTE;
    case NUMRESERVED: return 20;
    case SIZEPALETTE: return 256;
    default: return 0;
    }
}
UINT FakeEntries(HDC, UINT first, UINT count, PALETTEENTRY* entries) {
    for (UINT i = 0; i < count; ++i) entries[i] = {(BYTE)(first + i), (BYTE)(255 - first - i), 7, 0};
    return count;
}
const DisplayPaletteDevice kPaletteDisplay = {FakeCaps, FakeEntries};

struct PaletteDisplay {
    PaletteDisplay() { set_display_palette_device(&kPaletteDisplay); }
    ~PaletteDisplay() { set_display_palette_device(nullptr); }
};

// A bitmap to choose for and a destination described at a depth and count.
struct Choice {
    BitmapHandle source, dest;
    RGBQUAD working[256], result[256];
    uint32_t* lookup = nullptr;
    int need = -1;
    Choice(int32_t sourceBits, const std::vector<uint8_t>& rows, const RGBQUAD* palette, int32_t bits) {
        Make(&source, 16, 8, sourceBits, sourceBits > 8 ? 1 : 0, rows, 0, palette);
        V_InitBitmap(&dest, 216, 16, 8, bits);
    }
    ~Choice() {
        V_FreeBitmap(&source);
        V_FreeBitmap(&dest);
        if (lookup && lookup != get_thread_color_lookup_table()) heap_free(lookup);
    }
    int Run(uint32_t flags, RGBQUAD* caller = nullptr, HPALETTE object = nullptr) {
        return choose_resolution_palette(&source, &dest, flags, object, caller, &need, dest.nColors, working, result,
                                         &lookup);
    }
};

}  // namespace

TEST(ResolutionPalettes, FixedCubeAndCallersTypes) {
    const std::vector<uint8_t> rows = RandomBytes(16 * 3 * 8, 1);
    {
        Choice c(24, rows, nullptr, 4);
        ASSERT_EQ(c.Run(0x1), 1);
        EXPECT_EQ(c.need, 1);
        EXPECT_EQ(memcmp(c.dest.pPalette, get_fixed_palette_table(4), 16 * sizeof(RGBQUAD)), 0);
    }
    {
        Choice c(24, rows, nullptr, 6);
        ASSERT_EQ(c.Run(0x41), 1);
        EXPECT_EQ(memcmp(c.dest.pPalette, get_fixed_palette_table(6), 64 * sizeof(RGBQUAD)), 0) << "not the cube";
    }
    {
        Choice c(24, rows, nullptr, 8);
        ASSERT_EQ(c.Run(0x41), 1);
        EXPECT_EQ(memcmp(c.dest.pPalette, get_color_cube_palette(), 256 * sizeof(RGBQUAD)), 0);
        EXPECT_EQ(c.Run(0x40), 1);
    }
    {
        Choice c(24, rows, nullptr, 4);
        EXPECT_EQ(c.Run(0x40), -13);
        EXPECT_EQ(c.Run(0x10), -13) << "the caller's type without a palette";
        EXPECT_EQ(c.Run(0x5), -13);
        // The caller's palette with the thread's lookup.
        std::vector<RGBQUAD> caller = std::vector<RGBQUAD>(256, RGBQUAD{4, 5, 6, 0});
        std::vector<uint32_t> table(32768);
        void* previous = set_thread_color_lookup_table(table.data());
        ASSERT_EQ(c.Run(0x30, caller.data()), 1);
        EXPECT_EQ(c.lookup, table.data());
        EXPECT_EQ(c.dest.pPalette[3].rgbRed, 6);
        set_thread_color_lookup_table(previous);
        c.lookup = nullptr;
    }
}

TEST(ResolutionPalettes, OptimisedAroundFixedAndReservedEntries) {
    // A 4-bit palette bitmap to 8 bits: 256 free entries in a run, more than its
    // 16 colours: the exact colours, no dithering, 16 entries.
    std::vector<RGBQUAD> sixteen(256, RGBQUAD{0, 0, 0, 0});
    for (int i = 0; i < 16; ++i) sixteen[i] = {(BYTE)(i * 9), (BYTE)(200 - i), (BYTE)(i * 13), 0};
    {
        Choice c(4, RandomBytes(64, 2), sixteen.data(), 8);
        c.source.nColors = 16;
        ASSERT_EQ(c.Run(0x0), 1);
        EXPECT_EQ(c.need, 0);
        EXPECT_EQ(c.dest.nColors, 16u);
        EXPECT_EQ(c.lookup, nullptr);
    }
    // The caller fixes entries 0..15: they stay, the others are filled with the
    // picture's 128 colours (exactly, so no dithering; the unfilled entries at
    // the end are cut off), and the caller's palette receives them.
    const std::vector<uint8_t> colourful = RandomBytes(16 * 3 * 8, 3);
    {
        std::vector<RGBQUAD> caller(256, RGBQUAD{0, 0, 0, 2});
        for (int i = 0; i < 16; ++i) caller[i] = {(BYTE)i, (BYTE)i, (BYTE)i, 0};
        Choice c(24, colourful, nullptr, 8);
        ASSERT_EQ(c.Run(0x0, caller.data()), 1);
        EXPECT_EQ(c.need, 0);
        EXPECT_EQ(c.lookup, nullptr) << "exact: no lookup";
        EXPECT_EQ(c.dest.nColors, 16u + 128u);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(c.dest.pPalette[i].rgbRed, i);
        for (int i = 16; i < 144; ++i) {
            EXPECT_EQ(caller[i].rgbRed, c.dest.pPalette[i].rgbRed) << i;
            EXPECT_EQ(caller[i].rgbBlue, c.dest.pPalette[i].rgbBlue) << i;
            EXPECT_EQ(caller[i].rgbReserved, 2) << i;
        }
    }
    {
        Choice c(24, colourful, nullptr, 8);
        ASSERT_EQ(c.Run(0x22), 1);
        EXPECT_EQ(c.need, 1) << "asked always to dither";
    }
    // The display's 20 reserved colours: entries 0..9 and 246..255, 236 free
    // entries that are no run, so no lookup is asked for.
    PaletteDisplay display;
    {
        Choice c(24, colourful, nullptr, 8);
        ASSERT_EQ(c.Run(0x8), 1);
        EXPECT_EQ(c.lookup, nullptr);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(c.dest.pPalette[i].rgbRed, i) << i;
        for (int i = 246; i < 256; ++i) EXPECT_EQ(c.dest.pPalette[i].rgbRed, i) << i;
        EXPECT_EQ(c.dest.pPalette[246].rgbGreen, 9);
    }
    RGBQUAD captured[256] = {};
    EXPECT_EQ(capture_system_palette(captured, 256), 20u);
    EXPECT_EQ(captured[255].rgbRed, 255);
    EXPECT_EQ(captured[9].rgbBlue, 7);
}

// Palette objects: reserved and no-collapse entries are fixed, explicit ones
// take the display's reserved colours where it has them and are free
// otherwise. Without a palette display every explicit entry comes free, so
// dithering onto such a palette matches against all its entries.
TEST(ResolutionPalettes, PaletteObjects) {
    struct { WORD version, count; PALETTEENTRY e[6]; } logical = {0x300, 6, {}};
    for (int i = 0; i < 6; ++i) logical.e[i] = {(BYTE)(40 * i), (BYTE)(30 * i), 9, PC_EXPLICIT};
    logical.e[0] = {1, 0, 0, PC_EXPLICIT};  // system entry 1
    logical.e[4].peFlags = PC_RESERVED;
    logical.e[5].peFlags = 0;
    HPALETTE object = CreatePalette((LOGPALETTE*)&logical);
    ASSERT_NE(object, nullptr);
    uint32_t count = 8;
    int status = 0;
    {
        PaletteDisplay display;
        RGBQUAD* read = read_palette_object(object, &count, &status);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(read[0].rgbRed, 1) << "system entry 1";
        EXPECT_EQ(read[0].rgbReserved, 0);
        EXPECT_EQ(read[4].rgbReserved, 0) << "reserved becomes fixed";
        EXPECT_EQ(read[6].rgbReserved, 2) << "past the entries read: free";
        heap_free(read);
    }
    count = 0;
    RGBQUAD* read = read_palette_object(object, &count, &status);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(read[0].rgbReserved, 2) << "no palette display: free";
    heap_free(read);
    EXPECT_EQ(read_palette_object(nullptr, &count, &status), nullptr);
    EXPECT_EQ(status, -13);

    // Every entry explicit, no palette display: every entry free, all matched.
    for (int i = 0; i < 6; ++i) logical.e[i] = {(BYTE)(40 * i), (BYTE)(50 * i), (BYTE)(30 * i), PC_EXPLICIT};
    HPALETTE all = CreatePalette((LOGPALETTE*)&logical);
    std::vector<uint8_t> rows;
    for (int x = 0; x < 12; ++x) rows.insert(rows.end(), {(uint8_t)(30 * (x % 6)), (uint8_t)(50 * (x % 6)), (uint8_t)(40 * (x % 6))});
    BitmapHandle b;
    Make(&b, 12, 1, 24, 1, rows, 36);
    ASSERT_EQ(change_color_resolution(&b, &b, 216, 4, 0x100, nullptr, 6, all, nullptr, nullptr), 1);
    const std::vector<uint8_t> out = Rows(&b);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(((out[x / 2] >> (x & 1 ? 0 : 4)) & 15), x % 6) << x;
    V_FreeBitmap(&b);
    DeleteObject(object);
    DeleteObject(all);
}

TEST(ResolutionPalettes, NearestEntryLookup) {
    std::vector<RGBQUAD> pal(40);
    for (int i = 0; i < 40; ++i) pal[i] = {(BYTE)(i * 6), (BYTE)(255 - i * 5), (BYTE)(i * i % 256), 0};
    uint32_t* lookup = build_rgb555_index_lookup(pal.data(), 40);
    ASSERT_NE(lookup, nullptr);
    for (uint32_t key : {0u, 1234u, 31744u, 32767u})
        EXPECT_EQ(lookup[key], 1 + find_nearest_palette_index(pal.data(), 40, (key >> 10) * 8, ((key >> 5) & 31) * 8,
                                                              (key & 31) * 8));
    heap_free(lookup);
    EXPECT_EQ(build_rgb555_index_lookup(nullptr, 4), nullptr);
    RGBQUAD tail[256] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {1, 2, 3, 0}};
    fill_palette_tail(tail, 3);
    EXPECT_EQ(tail[200].rgbRed, 3);
    fill_palette_tail(tail, 2);
    EXPECT_EQ(tail[2].rgbRed, 0x7F);
}
