// Colour bleed under alpha and the alpha scan on an RGBA picture and on small
// rows of chosen alphas, at 8- and 16-bit samples, against a numpy model of
// both passes; refusals of other depths and of bitmaps that cannot be used.
#include <gtest/gtest.h>
#include <windows.h>
#include <vector>
#include "src/kernel/c/krn/common/alphableed.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"
#include "tests/src/kernel/c/krn/common/storekit.h"

using namespace storekit;

namespace {

class AlphaBleed : public bitmapkit::StorageTest {};

// A bitmap of the rows (BytesPerLine each); false when it cannot be made.
bool MakeBitmap(BitmapHandle* h, int32_t width, int32_t height, int32_t bpp, const std::vector<uint8_t>& rows) {
    return V_InitBitmap(h, 216, width, height, bpp) == 1 && V_AllocateBitmap(h, 1) == 1 && PutRows(h, rows);
}

void AddCase(RowRecords* records, int32_t width, int32_t height, int32_t bpp, const std::vector<uint8_t>& rows) {
    for (int pass = 1; pass <= 3; ++pass) {  // horizontal, vertical, both
        BitmapHandle h;
        ASSERT_TRUE(MakeBitmap(&h, width, height, bpp, rows));
        ASSERT_EQ(bleed_colors_under_alpha(&h, pass & 1, pass & 2), 1);
        int32_t below = -1, transparent = -1;
        ASSERT_EQ(has_partial_alpha(&h, &below, &transparent), 1);
        for (int64_t v : {width, height, bpp, pass & 1, (pass & 2) >> 1, below, transparent}) records->Field(v);
        records->Block(rows);
        records->Block(GetRows(&h));
        V_FreeBitmap(&h);
    }
}

int __stdcall refuse_access(BitmapHandle*, void*) { return -99; }
int __stdcall no_allocation(BitmapHandle*, BitmapAllocInfo*, void*) { return 2; }

}  // namespace

TEST_F(AlphaBleed, PictureAndSmallRowsEqualTheModel) {
    REQUIRE_REFERENCE();
    RowRecords records;
    // The logo with an alpha from its inverted grey, saturated at half: opaque
    // strokes, soft edges and a transparent ground.
    const char* logo = "logo: \\( +clone -colorspace gray -negate -level 0,50% \\) -alpha off "
                       "-compose copy_opacity -composite";
    for (int depth : {8, 16}) {
        pictures::Picture p;
        ASSERT_TRUE(pictures::Load(logo, "rgba", &p, depth));
        ASSERT_EQ(p.channels, 4);
        AddCase(&records, p.width, p.height, 4 * depth, p.samples);
    }
    // Small bitmaps whose alphas are drawn from the values around the thresholds.
    const uint16_t alphas8[] = {0, 0, 1, 2, 127, 128, 200, 254, 255, 255};
    uint32_t seed = 3;
    for (int bpp : {32, 64})
        for (int32_t w = 1; w <= 6; ++w)
            for (int32_t hgt = 1; hgt <= 3; ++hgt) {
                std::vector<uint8_t> rows = RandomBytes((size_t)w * hgt * bpp / 8, seed++);
                std::vector<uint8_t> pick = RandomBytes((size_t)w * hgt, seed++);
                for (size_t i = 0; i < (size_t)w * hgt; ++i) {
                    uint32_t a = alphas8[pick[i] % 10];
                    if (bpp == 32) rows[4 * i + 3] = (uint8_t)a;
                    else {
                        uint32_t a16 = a == 255 ? 65535 : a < 2 ? a : a * 257;
                        rows[8 * i + 6] = (uint8_t)a16;
                        rows[8 * i + 7] = (uint8_t)(a16 >> 8);
                    }
                }
                AddCase(&records, w, hgt, bpp, rows);
            }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/alphableed_ref.py", records.Save("alpha-bleed.bin"));
}

TEST_F(AlphaBleed, RefusalsLeaveTheBitmapAsItWas) {
    int32_t below = 7, transparent = 7;
    EXPECT_EQ(bleed_colors_under_alpha(nullptr, 1, 1), -2);
    EXPECT_EQ(has_partial_alpha(nullptr, &below, &transparent), -2);
    // Only 32- and 64-bit RGBA rows are worked; other depths were taken as 16-bit samples.
    for (int bpp : {8, 16, 24, 48}) {
        BitmapHandle h;
        ASSERT_TRUE(MakeBitmap(&h, 5, 3, bpp, RandomBytes((size_t)((5 * bpp + 31) / 32 * 4 * 3), (uint32_t)bpp)));
        const std::vector<uint8_t> rows = GetRows(&h);
        EXPECT_EQ(bleed_colors_under_alpha(&h, 1, 1), -13) << bpp;
        EXPECT_EQ(has_partial_alpha(&h, &below, &transparent), -13) << bpp;
        EXPECT_EQ(GetRows(&h), rows);
        V_FreeBitmap(&h);
    }
    // A described bitmap without data is no image.
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 4, 4, 32), 1);
    EXPECT_EQ(bleed_colors_under_alpha(&h, 1, 1), -2);
    EXPECT_EQ(has_partial_alpha(&h, &below, &transparent), -2);
    EXPECT_EQ(has_partial_alpha(&h, nullptr, &transparent), -13);
    h.StructSize = 100;
    EXPECT_EQ(bleed_colors_under_alpha(&h, 1, 1), -789);
    EXPECT_EQ(has_partial_alpha(&h, &below, &transparent), -789);
}

// A bitmap whose access is refused gives the access status, and the row
// buffers are freed: rows of 64 MB would exhaust the address space within a
// few calls if they were kept.
TEST_F(AlphaBleed, RefusedAccessFreesTheBuffers) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 16 << 20, 1, 32), 1);
    BitmapCallbacks c = {};
    c.StructSize = 44;
    c.Allocate = no_allocation;
    c.Access = refuse_access;
    ASSERT_EQ(V_SetBitmapCallbacks(&h, &c), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    int32_t below, transparent;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(bleed_colors_under_alpha(&h, 1, 1), -99) << "call " << i;
        ASSERT_EQ(has_partial_alpha(&h, &below, &transparent), -99) << "call " << i;
    }
    EXPECT_EQ(h.nLockCount, 0);
    V_FreeBitmap(&h);
}
