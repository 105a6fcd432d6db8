// Palette storage, the grey test with its look-up-table ramps, and the GDI
// bridge through real logical palettes.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// A described (and, when asked, allocated) bitmap freed at the end.
struct TestBitmap {
    // Owns the handle for one test. Whatever a test hangs on h, such as palettes or tables, stays
    // with h until the destructor passes it to V_FreeBitmap, so tests do not free it themselves.
    BitmapHandle h;
    // The checks are EXPECT because ASSERT returns from the function, which a constructor does not
    // allow. Passing false for allocate leaves a bitmap that is described but has no pixels.
    explicit TestBitmap(int32_t bpp, bool allocate = true, uint32_t layout = 216) {
        EXPECT_EQ(V_InitBitmap(&h, layout, 8, 2, bpp), 1);
        if (allocate) {
            EXPECT_EQ(V_AllocateBitmap(&h, 0x108), 1);
        }
    }
    ~TestBitmap() { V_FreeBitmap(&h); }
};

// The ramp is spread over count entries: 16 entries end at 255 in entry 15, while 256 entries hold
// their own index.
std::vector<RGBQUAD> greys(uint32_t count) {
    std::vector<RGBQUAD> p(count);
    fill_grey_palette(p.data(), count);
    return p;
}

// Asks the global heap for the size of the block behind a pointer, which must be the start of that
// block. The heap may round sizes up, so callers compare with at least, not equal.
uint32_t block_bytes(const void* pointer) { return (uint32_t)GlobalSize(GlobalHandle(pointer)); }

}  // namespace

TEST(PaletteStorage, SettersReplaceAndRefuse) {
    TestBitmap b(8);
    std::vector<RGBQUAD> p = greys(16);
    ASSERT_EQ(set_bitmap_palette(&b.h, p.data(), 16), 1);
    EXPECT_EQ(b.h.nColors, 16u);
    EXPECT_EQ(b.h.pPalette[15].rgbRed, 255);
    // A null pointer removes the palette whatever count comes with it, so 5 is not checked.
    EXPECT_EQ(set_bitmap_palette(&b.h, nullptr, 5), 1);
    EXPECT_EQ(b.h.pPalette, nullptr);
    EXPECT_EQ(b.h.nColors, 16u) << "nColors is not changed by removal";
    // More than 256 entries are refused before anything is stored, so the palette stays removed.
    EXPECT_EQ(set_bitmap_palette(&b.h, p.data(), 300), -1);
    EXPECT_EQ(b.h.pPalette, nullptr);
    EXPECT_EQ(set_bitmap_palette(&b.h, p.data(), 0), -1);

    // The fixed palette is chosen by nColors, so the test sets it by hand. Four colours step by
    // 255 / 3 = 85, giving 85 in entry 1 and 170 in entry 2.
    b.h.nColors = 4;
    ASSERT_EQ(set_bitmap_fixed_palette(&b.h), 1);
    EXPECT_EQ(b.h.pPalette[1].rgbRed, 85);
    EXPECT_EQ(b.h.pPalette[2].rgbBlue, 170);
    // There is no fixed palette for three colours. The call returns 0 and also drops the palette
    // that was there.
    b.h.nColors = 3;
    EXPECT_EQ(set_bitmap_fixed_palette(&b.h), 0);
    EXPECT_EQ(b.h.pPalette, nullptr);

    // The grey palette does not depend on the 3 left in nColors; it sets the count to 256 itself.
    ASSERT_EQ(set_bitmap_grey_palette(&b.h), 1);
    EXPECT_EQ(b.h.nColors, 256u);
    EXPECT_EQ(b.h.pPalette[200].rgbGreen, 200);
    TestBitmap deep(24);
    EXPECT_EQ(set_bitmap_grey_palette(&deep.h), -27);
    EXPECT_EQ(set_bitmap_grey_palette(nullptr), -13);

    TestBitmap copy(8);
    ASSERT_EQ(copy_bitmap_palette(&copy.h, &b.h), 1);
    EXPECT_NE(copy.h.pPalette, b.h.pPalette);
    EXPECT_EQ(bitmap_palette_equals(&copy.h, b.h.pPalette, 256), 1);
    copy.h.pPalette[3].rgbReserved = 9;
    EXPECT_EQ(bitmap_palette_equals(&copy.h, b.h.pPalette, 256), 1) << "the reserved byte is not compared";
    copy.h.pPalette[3].rgbBlue = 9;
    EXPECT_EQ(bitmap_palette_equals(&copy.h, b.h.pPalette, 256), 0);
    // Only entries 0 to 2 are compared, so the changed entry 3 is not seen.
    EXPECT_EQ(bitmap_palette_equals(&copy.h, b.h.pPalette, 3), 1);
    // Copying from a bitmap without a palette succeeds and sets nColors to 0, unlike removal
    // through set_bitmap_palette, which leaves the count.
    ASSERT_EQ(copy_bitmap_palette(&copy.h, &deep.h), 1);
    EXPECT_EQ(copy.h.nColors, 0u) << "a source without palette";
    EXPECT_EQ(copy_bitmap_palette(nullptr, &deep.h), -13);

    // The argument is a selector and not an entry count: 0 yields a palette whose entry 1 has full
    // red, and 9 yields null. The caller owns the block and frees it with global_block_free.
    RGBQUAD* fixed = new_fixed_palette(0);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed[1].rgbRed, 255);
    global_block_free(fixed);
    EXPECT_EQ(new_fixed_palette(9), nullptr);
    RGBQUAD* ramp = new_grey_palette_256();
    ASSERT_NE(ramp, nullptr);
    EXPECT_EQ(ramp[77].rgbBlue, 77);
    global_block_free(ramp);
    EXPECT_EQ(duplicate_palette(p.data(), 257), nullptr);
}

// Pixel reads and the converters index up to 2^depth: a short palette's block
// ended at nColors entries and they read past it.
TEST(PaletteStorage, BlocksHoldEveryIndexOfTheDepth) {
    TestBitmap b(8);
    std::vector<RGBQUAD> two = greys(2);
    ASSERT_EQ(set_bitmap_palette(&b.h, two.data(), 2), 1);
    EXPECT_EQ(b.h.nColors, 2u) << "nColors keeps its value";
    EXPECT_GE(block_bytes(b.h.pPalette), 256u * 4);
    // Reading the entry as one 32-bit value checks the three colours and the reserved byte
    // together.
    for (int i = 2; i < 256; ++i) ASSERT_EQ(*(uint32_t*)&b.h.pPalette[i], 0u) << "entry " << i << " is zero";
    // No bitmap is passed, so the depth is unknown and the copy has room for 256 entries.
    RGBQUAD* copy = duplicate_palette(two.data(), 2);
    EXPECT_GE(block_bytes(copy), 256u * 4);
    global_block_free(copy);
    // The entry starts as ones so that a fill which wrote nothing would show. A single entry is
    // the edge case of a ramp, since count - 1 is 0.
    RGBQUAD one = {1, 1, 1, 1};
    fill_grey_palette(&one, 1);
    EXPECT_EQ(*(uint32_t*)&one, 0u) << "a one-entry ramp is black";
}

TEST(PaletteStorage, EntryRangesAreChecked) {
    TestBitmap b(8);
    RGBQUAD entries[256];
    fill_grey_palette(entries, 256);
    EXPECT_EQ(b.h.pPalette, nullptr);
    // 250 + 6 = 256 is the last range that fits. The source is read from its own start, so palette
    // entry 255 receives entries[5], which is 5.
    ASSERT_EQ(V_PutBitmapPaletteEntries(&b.h, 250, 6, entries), 1);
    ASSERT_NE(b.h.pPalette, nullptr) << "a zeroed palette is made first";
    EXPECT_EQ(b.h.pPalette[0].rgbRed, 0);
    EXPECT_EQ(b.h.pPalette[255].rgbRed, 5);
    // Negative first indexes and sums that wrap in 32 bits were let through.
    EXPECT_EQ(V_PutBitmapPaletteEntries(&b.h, -1, 2, entries), -13);
    // In 32 bits this sum wraps to -2, which a plain comparison with 256 would accept. In the next
    // case 1 + 0x7FFFFFFF wraps to a negative number as well.
    EXPECT_EQ(V_PutBitmapPaletteEntries(&b.h, 0x7FFFFFFF, 0x7FFFFFFF, entries), -13);
    EXPECT_EQ(V_PutBitmapPaletteEntries(&b.h, 1, 0x7FFFFFFF, entries), -13);
    EXPECT_EQ(V_PutBitmapPaletteEntries(&b.h, 0, -1, entries), -13);
    EXPECT_EQ(V_PutBitmapPaletteEntries(&b.h, 250, 7, entries), -13);
    EXPECT_EQ(V_PutBitmapPaletteEntries(&b.h, 0, 1, nullptr), -13);
    RGBQUAD out[256];
    // This function clips where V_GetBitmapPaletteEntries refuses: 10 entries asked from 250 give
    // the 6 that exist, and a bad range gives 0.
    EXPECT_EQ(copy_bitmap_palette_entries(&b.h, 250, 10, out), 6u);
    EXPECT_EQ(out[5].rgbRed, 5);
    EXPECT_EQ(copy_bitmap_palette_entries(&b.h, -4, 10, out), 0u);
    EXPECT_EQ(copy_bitmap_palette_entries(&b.h, 10, -3, out), 0u);
    EXPECT_EQ(copy_bitmap_palette_entries(&b.h, 256, 1, out), 0u);
    EXPECT_EQ(V_GetBitmapPaletteEntries(&b.h, -4, 10, out), -13);
    EXPECT_EQ(V_GetBitmapPaletteEntries(&b.h, 0x7FFFFFFF, 0x7FFFFFFF, out), -13);
    EXPECT_EQ(V_GetBitmapPaletteEntries(&b.h, 250, 6, out), 1);
    EXPECT_EQ(V_GetBitmapPaletteEntries(&b.h, 250, 7, out), -13);
    EXPECT_EQ(V_GetBitmapPaletteEntries(&b.h, 0, 0, out), -13);
    EXPECT_EQ(V_GetBitmapPaletteEntries(nullptr, 0, 1, out), -2);
    TestBitmap unallocated(8, false);
    EXPECT_EQ(V_PutBitmapPaletteEntries(&unallocated.h, 0, 1, entries), -2);
    TestBitmap deep(24);
    EXPECT_EQ(V_PutBitmapPaletteEntries(&deep.h, 0, 0, entries), -13);
}

TEST(GreyTest, PalettesOfEveryKind) {
    TestBitmap four(4);
    std::vector<RGBQUAD> ramp = greys(16);
    ASSERT_EQ(set_bitmap_palette(&four.h, ramp.data(), 16), 1);
    EXPECT_EQ(V_IsGrayscaleBitmap(&four.h), 1);
    // The grey test returns 1 for a rising ramp, 2 for a falling one, 3 for greys that form
    // neither full ramp, and 0 for colour or no palette.
    std::vector<RGBQUAD> reversed(ramp.rbegin(), ramp.rend());
    ASSERT_EQ(set_bitmap_palette(&four.h, reversed.data(), 16), 1);
    EXPECT_EQ(V_IsGrayscaleBitmap(&four.h), 2);
    std::vector<RGBQUAD> eight = greys(8);
    ASSERT_EQ(set_bitmap_palette(&four.h, eight.data(), 8), 1);
    EXPECT_EQ(V_IsGrayscaleBitmap(&four.h), 3) << "a grey palette shorter than the depth";
    ASSERT_EQ(set_bitmap_fixed_palette(&four.h), 1);
    EXPECT_EQ(V_IsGrayscaleBitmap(&four.h), 0);
    set_bitmap_palette(&four.h, nullptr, 0);
    EXPECT_EQ(V_IsGrayscaleBitmap(&four.h), 0) << "no palette";
    TestBitmap colour(24);
    EXPECT_EQ(V_IsGrayscaleBitmap(&colour.h), 0);
    // A 12-bit bitmap counts as grey by its depth; it needs neither a palette nor a set Order.
    TestBitmap grey12(12);
    EXPECT_EQ(V_IsGrayscaleBitmap(&grey12.h), 1);
    EXPECT_EQ(V_IsGrayscaleBitmap(nullptr), -13);
    grey12.h.StructSize = 5;
    EXPECT_EQ(V_IsGrayscaleBitmap(&grey12.h), -789);
    // The size is put back so that the destructor gives V_FreeBitmap the layout the bitmap was
    // made with.
    grey12.h.StructSize = 216;
}

TEST(GreyTest, LookUpTableRamps) {
    TestBitmap g(16);
    g.h.Order = ORDER_GRAY;
    // The data and paint windows are both bits 0 to 7, so a 256-entry table covers the 16-bit
    // bitmap.
    g.h.LowBit = 0;
    g.h.HighBit = 7;
    g.h.PaintLowBit = 0;
    g.h.PaintHighBit = 7;
    g.h.Flags |= BITMAP_USE_LUT;
    g.h.pLUT = (RGBQUAD*)global_block_alloc(256, 4, L"test");
    g.h.LUTLength = 256;
    auto put = [&](int i, int v) { g.h.pLUT[i] = {(BYTE)v, (BYTE)v, (BYTE)v, 0}; };
    for (int i = 0; i < 256; ++i) put(i, i);
    EXPECT_EQ(V_IsGrayscaleBitmap(&g.h), 1);
    for (int i = 0; i < 256; ++i) put(i, 255 - i);
    EXPECT_EQ(V_IsGrayscaleBitmap(&g.h), 2);
    // Three runs of steady steps (a contrast curve) still pass; a fourth does not.
    for (int i = 0; i < 256; ++i) put(i, i < 64 ? 0 : i < 192 ? (i - 64) * 2 : 255);
    // The curve is 0 up to entry 64, climbs by 2 to 254 at entry 191 and then stays at 255. The
    // lone step of 1 from 254 to 255 does not spoil the result.
    EXPECT_EQ(classify_lut_ramp(g.h.pLUT, 256, 0, 255), 1);
    for (int i = 0; i < 256; ++i) put(i, i < 50 ? 0 : i < 100 ? 3 * (i - 49) : i < 150 ? 150 : i < 200 ? 150 + 2 * (i - 149) : 250);
    // Here the steps are 0, 3, 0, 2 and 0, five runs in all. The table is still grey and never
    // falls, so the result is 3 and not 0.
    EXPECT_EQ(classify_lut_ramp(g.h.pLUT, 256, 0, 250), 3);
    for (int i = 0; i < 256; ++i) put(i, i);
    g.h.pLUT[9].rgbGreen = 1;
    EXPECT_EQ(V_IsGrayscaleBitmap(&g.h), 0) << "a coloured entry";
    g.h.pLUT[9].rgbGreen = 9;
    // An 8-bit window needs 256 entries; with 128 the test reports an error instead of reading
    // past the stated length.
    g.h.LUTLength = 128;
    EXPECT_EQ(V_IsGrayscaleBitmap(&g.h), -1486);
    g.h.LUTLength = 256;
    // The last two arguments are the values expected at the ends. The table starts at 0, which is
    // 3 away from the expected 3; in the next call both ends are off by only 1.
    EXPECT_EQ(classify_lut_ramp(g.h.pLUT, 256, 3, 255), 3) << "the ends lie beyond the tolerance";
    EXPECT_EQ(classify_lut_ramp(g.h.pLUT, 256, 1, 254), 1) << "within 1";

    // The 16-bit table of a 16-bit window; the 8-bit one must match its length.
    g.h.HighBit = g.h.PaintHighBit = 15;
    // 65536 entries of 8 bytes, four 16-bit words each. The fourth word is left unset by the loop.
    uint16_t* lut16 = (uint16_t*)global_block_alloc(65536, 8, L"test");
    for (uint32_t i = 0; i < 65536; ++i) lut16[4 * i] = lut16[4 * i + 1] = lut16[4 * i + 2] = (uint16_t)i;
    g.h.pLUT16 = lut16;
    g.h.LUTLength16 = 65536;
    EXPECT_EQ(V_IsGrayscaleBitmap(&g.h), -1486) << "LUTLength differs from LUTLength16";
    // The old block is freed first because the assignment would lose its only pointer. The new one
    // gets the right length but no ramp, as the verdict comes from the 16-bit table.
    global_block_free(g.h.pLUT);
    g.h.pLUT = (RGBQUAD*)global_block_alloc(65536, 4, L"test");
    g.h.LUTLength = 65536;
    EXPECT_EQ(V_IsGrayscaleBitmap(&g.h), 1);
    g.h.Flags |= BITMAP_SIGNED;  // upper half for the negative samples
    for (uint32_t i = 0; i < 65536; ++i) {
        // Sample 0 sits at index 0 and gets 32768, sample -32768 sits at index 32768 and gets 0,
        // and sample -1 sits at index 65535 and gets 32767. In sample order this rises without a
        // break.
        uint16_t v = (uint16_t)(i < 32768 ? 32768 + i : i - 32768);
        lut16[4 * i] = lut16[4 * i + 1] = lut16[4 * i + 2] = v;
    }
    EXPECT_EQ(V_IsGrayscaleBitmap(&g.h), 1);
    // The ramp has 40000 - 32768 = 7232 here. Raising it to 60000 makes the next entry fall, but
    // all three channels stay equal, so the table is still grey.
    lut16[4 * 40000 + 2] = lut16[4 * 40000 + 1] = lut16[4 * 40000] = 60000;
    EXPECT_EQ(V_IsGrayscaleBitmap(&g.h), 3);
}

TEST(GdiBridge, PalettesRoundTripThroughAnHpalette) {
    TestBitmap b(8);
    std::vector<RGBQUAD> entries(256);
    // Blue, green and red differ, so swapped channels show. Entry 3 is blue 3, green 252, red 21,
    // and every third entry carries a flag in its reserved byte.
    for (int i = 0; i < 256; ++i) entries[i] = {(BYTE)i, (BYTE)(255 - i), (BYTE)(i * 7), (BYTE)(i % 3 ? 0 : PC_NOCOLLAPSE)};
    ASSERT_EQ(set_bitmap_palette(&b.h, entries.data(), 256), 1);
    HPALETTE palette = create_gdi_palette_for_bitmap(&b.h);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(get_gdi_palette_size(palette), 256u);
    PALETTEENTRY raw;
    ASSERT_EQ(GetPaletteEntries(palette, 3, 1, &raw), 1u);
    EXPECT_EQ(raw.peRed, 21);
    EXPECT_EQ(raw.peBlue, 3);
    EXPECT_EQ(raw.peFlags, PC_NOCOLLAPSE) << "the reserved byte becomes the flags";
    RGBQUAD back[256];
    // The array holds 256 entries, so without the cap a request for 1000 would write past its end.
    ASSERT_EQ(get_gdi_palette_entries(palette, 1000, back), 256u) << "counts are capped at 256";
    EXPECT_EQ(memcmp(back, entries.data(), sizeof back), 0) << "flags come back as reserved bytes";
    RGBQUAD changed = {1, 2, 3, 0};
    // The change is made before the palette is duplicated, so the copy must show red 3 in entry 10
    // and still 255 - 11 = 244 as green in entry 11.
    EXPECT_EQ(set_gdi_palette_entries(palette, 10, 1, &changed), 1u);
    HPALETTE copy = duplicate_gdi_palette(palette);
    ASSERT_NE(copy, nullptr);
    TestBitmap c(8);
    ASSERT_EQ(set_bitmap_palette_from_gdi(&c.h, copy), 1);
    EXPECT_EQ(c.h.nColors, 256u);
    EXPECT_EQ(c.h.pPalette[10].rgbRed, 3);
    EXPECT_EQ(c.h.pPalette[11].rgbGreen, 244);
    EXPECT_EQ(nearest_gdi_palette_index(&c.h, RGB(3, 2, 1) | 0xFF000000), 10u) << "the top byte is masked";
    EXPECT_TRUE(DeleteObject(copy));
    EXPECT_TRUE(DeleteObject(palette));
    RGBQUAD one = {0, 0, 0, 0};
    HPALETTE single = create_gdi_palette(&one, 1);
    EXPECT_EQ(set_bitmap_palette_from_gdi(&c.h, single), -13) << "one entry is too few";
    EXPECT_EQ(set_bitmap_palette_from_gdi(&c.h, nullptr), -13);
    EXPECT_EQ(set_bitmap_palette_from_gdi(nullptr, single), -2);
    DeleteObject(single);
    EXPECT_EQ(create_gdi_palette(entries.data(), 257), nullptr);
    EXPECT_EQ(get_gdi_palette_size(nullptr), 0u);
}

namespace {
// Answers the two capability queries a palette display needs, the palette flag and a size of 256,
// and 0 for the rest.
int palette_device_caps(HDC, int index) { return index == RASTERCAPS ? RC_PALETTE : index == SIZEPALETTE ? 256 : 0; }
// Red rises with the index while blue falls, so entry 200 is red 200 and blue 55; a swapped
// channel or shifted index would show.
UINT palette_device_entries(HDC, UINT first, UINT count, PALETTEENTRY* entries) {
    for (UINT i = 0; i < count; ++i) entries[i] = {(BYTE)(first + i), 0, (BYTE)(255 - first - i), 0};
    return count;
}
const DisplayPaletteDevice PALETTE_DISPLAY = {palette_device_caps, palette_device_entries};
}  // namespace

TEST(GdiBridge, ScreenPaletteOfAPaletteDisplay) {
    EXPECT_EQ(create_screen_palette(), nullptr) << "the headless display has no palette";
    set_display_palette_device(&PALETTE_DISPLAY);
    HPALETTE screen = create_screen_palette();
    set_display_palette_device(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(get_gdi_palette_size(screen), 256u);
    RGBQUAD entries[256];
    ASSERT_EQ(get_gdi_palette_entries(screen, 256, entries), 256u);
    EXPECT_EQ(entries[200].rgbRed, 200);
    EXPECT_EQ(entries[200].rgbBlue, 55);
    DeleteObject(screen);
}
