// The bitmap handle: V_InitBitmap against a model of its fields for every depth
// and both layouts, its refusals, bit windows and the look-up-table fields.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <vector>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

const int32_t DEPTHS[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64};

// Appends the object's bytes as they lie in memory, padding included, so T must be a plain type
// and its record must be filled before use.
template <class T>
void append(std::vector<uint8_t>* out, const T& value) {
    const uint8_t* p = (const uint8_t*)&value;
    out->insert(out->end(), p, p + sizeof(T));
}

// Reads the thread's defaults when constructed and puts them back when destroyed, also when a
// failed ASSERT leaves the test early. It has to be declared before the first setter is called.
struct ThreadDefaults {
    int32_t x = get_default_x_resolution(), y = get_default_y_resolution();
    uint32_t dither = get_default_dither_method();
    ~ThreadDefaults() {
        set_default_x_resolution(x);
        set_default_y_resolution(y);
        set_default_dither_method(dither);
    }
};

}  // namespace

// Writes the results of all layouts, depths and sizes to one file and lets the reference script
// check them. The file starts with three words, the dither method and the two resolutions as set,
// because the expected fields depend on them.
TEST(InitBitmap, EveryDepthAndLayoutMatchesTheModel) {
    REQUIRE_REFERENCE();
    ThreadDefaults restore;
    set_default_dither_method(3);
    set_default_x_resolution(0);  // 0 and below stand for 150
    set_default_y_resolution(72);
    std::vector<uint8_t> out;
    append(&out, (int32_t)3);
    append(&out, (int32_t)0);
    append(&out, (int32_t)72);
    // Sizes around the row rounding, empty rows and columns, and heights past
    // what the older layout holds.
    const int32_t sizes[][2] = {{1, 1}, {3, 2}, {5, 7}, {31, 3}, {33, 1}, {70, 46}, {0, 9}, {9, 0},
                                {1000, 5000000}, {65537, 70000}};
    for (uint32_t layout : {216u, 176u})
        for (int32_t bpp : DEPTHS)
            for (auto& s : sizes) {
                BitmapHandle h;
                // A fixed fill makes the bytes that V_InitBitmap leaves alone the same in each
                // run, so the model can tell a field not written from one set to 0.
                memset(&h, 0xCD, sizeof h);
                int32_t result = V_InitBitmap(&h, layout, s[0], s[1], bpp);
                // The arguments and the result go in front of the handle's bytes. The result is
                // recorded, not asserted, so that the script also judges which combinations are
                // refused.
                for (int32_t v : {(int32_t)layout, s[0], s[1], bpp, result}) append(&out, v);
                append(&out, h);
            }
    const std::string file = host::ScratchDir() + "/init-handles.bin";
    ASSERT_TRUE(host::WriteFile(file, out));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/bitmaphandle_ref.py", host::Quote(file));
}

TEST(InitBitmap, RefusalsLeaveTheRecordAsTheLayoutSays) {
    BitmapHandle h;
    EXPECT_EQ(V_InitBitmap(nullptr, 216, 1, 1, 1), -13);
    memset(&h, 0xAB, sizeof h);
    EXPECT_EQ(V_InitBitmap(&h, 200, 1, 1, 1), -789);
    EXPECT_EQ(h.StructSize, 0xABABABABu) << "nothing written for a bad size";
    EXPECT_EQ(V_InitBitmap(&h, 216, -1, 5, 8), -11);
    // The structure size is accepted before the dimensions are checked, so a refused width leaves
    // a handle with a valid size and Width 0 in place of the fill.
    EXPECT_EQ(h.StructSize, 216u);
    EXPECT_EQ(h.Width, 0);
    EXPECT_EQ(V_InitBitmap(&h, 216, 5, 5, 9), -27);
    EXPECT_EQ(h.BitsPerPixel, 0);
    EXPECT_EQ(V_InitBitmap(&h, 216, 0, 0, 0), 1);
    EXPECT_EQ(h.ViewPerspective, 0) << "an empty handle gets no defaults";
    EXPECT_EQ(h.BytesPerLine, 0u);
}

// A row of more bits than 32 bits count wrapped BytesPerLine to a few bytes,
// and every row access after wrote Width pixels into that.
TEST(InitBitmap, RowsWhoseBitCountOverflowsAreRefused) {
    // The first row has 0x10000001 * 16 = 2^32 + 16 bits, which wraps to 16, a row of 4 bytes. The
    // third has 2^32 - 2 bits and overflows only when rounded up to a multiple of 32.
    struct { int32_t width, bpp; } cases[] = {{0x10000001, 16}, {0x8000000, 32}, {0x7FFFFFFF, 2}, {0x4000000, 64}};
    for (auto c : cases) {
        BitmapHandle h;
        EXPECT_EQ(V_InitBitmap(&h, 216, c.width, 1, c.bpp), -11) << c.width << " x " << c.bpp;
        EXPECT_EQ(h.BytesPerLine, 0u);
    }
    BitmapHandle h;
    // The widest row that fits: 2^32 - 32 bits.
    ASSERT_EQ(V_InitBitmap(&h, 216, 0x7FFFFFF0, 1, 2), 1);
    // The bit count is already a multiple of 32, so rounding adds nothing: 0xFFFFFFE0 / 8 =
    // 0x1FFFFFFC.
    EXPECT_EQ(h.BytesPerLine, 0x1FFFFFFCu);
}

TEST(InitBitmap, DataSizesOfBothLayouts) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 1000, 5000000, 8), 1);
    EXPECT_EQ(get_bitmap_data_size(&h), 5000000000ull);
    // The 32-bit field keeps only the low half, 5000000000 - 2^32 = 705032704. The full size has
    // to be read through get_bitmap_data_size.
    EXPECT_EQ(h.DataSize, (uint32_t)5000000000ull);
    EXPECT_EQ(set_bitmap_data_size(&h, 0x123456789ull), 1);
    EXPECT_EQ(h.DataSize64, 0x123456789ull);
    ASSERT_EQ(V_InitBitmap(&h, 176, 4, 1, 8), 1);
    EXPECT_EQ(set_bitmap_data_size(&h, 0xFFFF0000ull), 1);
    // The 176-byte layout takes sizes up to 0xFFFF0000. One byte more is refused and the size set
    // before stays.
    EXPECT_EQ(set_bitmap_data_size(&h, 0xFFFF0001ull), -3);
    EXPECT_EQ(h.DataSize, 0xFFFF0000u);
    EXPECT_EQ(get_bitmap_data_size(&h), 0xFFFF0000ull);
}

TEST(BitRangeMask, WindowsKeepTheirHighEnd) {
    // A high of -1 stands for the top bit and a low below 0 for bit 0. A window wider than max
    // loses its low bits: 0..11 with max 8 keeps bits 4..11, hence shift 4. The 32-bit row needs a
    // full mask, which shifting a 32-bit 1 by 32 cannot give.
    struct { int32_t bits, max, low, high, count; uint32_t mask; int32_t shift; } cases[] = {
        {16, 8, 0, 11, 8, 0xFF, 4},    {16, 16, 0, -1, 16, 0xFFFF, 0}, {12, 8, -3, -1, 8, 0xFF, 4},
        {8, 8, 2, 5, 4, 0xF, 2},       {32, 32, 0, -1, 32, 0xFFFFFFFF, 0}, {16, 16, 9, 3, -5, 0xFFFFFFFF, 9},
    };
    for (auto c : cases) {
        // Start values that no case expects, so an output left unwritten fails the comparison.
        int32_t count = 99, shift = 99;
        uint32_t mask = 0;
        get_bit_range_mask(c.bits, c.max, c.low, c.high, &count, &mask, &shift);
        EXPECT_EQ(count, c.count) << c.bits << " " << c.low << ".." << c.high;
        EXPECT_EQ(mask, c.mask);
        EXPECT_EQ(shift, c.shift);
    }
    uint32_t mask = 7;
    get_bit_range_mask(16, 8, 0, 11, nullptr, &mask, nullptr);
    EXPECT_EQ(mask, 7u) << "nothing written without a shift";
}

TEST(LookUpTables, ResetCopyAndCompleteness) {
    BitmapHandle a, b;
    ASSERT_EQ(V_InitBitmap(&a, 216, 4, 4, 16), 1);
    a.Order = ORDER_GRAY;
    a.pLUT = (RGBQUAD*)global_block_alloc(4096, 4, L"test");
    // Bits 0 to 11 can hold 2^12 = 4096 values, so this length covers the window exactly. With
    // HighBit at 12 the table would need 8192 entries.
    a.LUTLength = 4096;
    a.LowBit = 0;
    a.HighBit = 11;
    a.Flags |= BITMAP_USE_LUT | BITMAP_FLOAT;
    a.pLUT[7].rgbRed = 77;
    EXPECT_EQ(is_bitmap_lut_complete(&a), 1);
    a.HighBit = 12;
    EXPECT_EQ(is_bitmap_lut_complete(&a), 0);
    a.HighBit = 11;
    a.pLUT16 = (uint16_t*)global_block_alloc(4096, 8, L"test");
    a.LUTLength16 = 2048;
    EXPECT_EQ(is_bitmap_lut_complete(&a), 0) << "the two tables' lengths differ";
    a.LUTLength16 = 4096;
    EXPECT_EQ(is_bitmap_lut_complete(&a), 1);
    EXPECT_EQ(get_bitmap_lut16(&a, 0), a.pLUT16);
    EXPECT_EQ(bitmap_has_lut(&a), 1);

    ASSERT_EQ(V_InitBitmap(&b, 216, 4, 4, 16), 1);
    ASSERT_EQ(copy_bitmap_lut_fields(&b, &a, 1), 1);
    EXPECT_NE(b.pLUT, a.pLUT);
    EXPECT_EQ(b.pLUT[7].rgbRed, 77);
    EXPECT_NE(b.pLUT16, a.pLUT16);
    EXPECT_EQ(b.LUTLength16, 4096u);
    EXPECT_EQ(b.HighBit, 11);
    EXPECT_EQ(b.Flags & (BITMAP_USE_LUT | BITMAP_FLOAT), BITMAP_USE_LUT | BITMAP_FLOAT);
    // b owns the tables of its deep copy, so they must be released before the shallow copy
    // overwrites the pointers.
    free_bitmap_luts(&b);
    EXPECT_EQ(b.pLUT, nullptr);
    EXPECT_EQ(b.pLUT16, nullptr);
    ASSERT_EQ(copy_bitmap_lut_fields(&b, &a, 0), 1);
    // From here on both handles point at the same tables and only one of them may release them, so
    // b is left alone and a is reset.
    EXPECT_EQ(b.pLUT, a.pLUT) << "a shallow copy shares the tables";
    EXPECT_EQ(copy_bitmap_lut_fields(nullptr, &a, 0), -13);

    reset_bitmap_lut(&a);
    EXPECT_EQ(a.pLUT, nullptr);
    EXPECT_EQ(a.pLUT16, nullptr);
    EXPECT_EQ(a.LUTLength, 0u);
    EXPECT_EQ(a.LUTLength16, 4096u) << "the 16-bit length stays";
    // The bit window returns to the full depth of 16 bits: the highest bit is 15 and the largest
    // value 2^16 - 1.
    EXPECT_EQ(a.HighBit, 15);
    EXPECT_EQ(a.MaxVal, 65535);
}
