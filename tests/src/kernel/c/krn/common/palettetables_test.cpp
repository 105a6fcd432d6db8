// The fixed palettes and grey ramps against tables computed on the host from
// their rules, and the grey classification of ramps.
#include <gtest/gtest.h>
#include <windows.h>
#include <vector>
#include "src/kernel/c/krn/common/palette.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

// Checks the built-in colour tables in two ways. The first test writes the palettes of depths 1 to
// 8 and then the colour cube into one file without headers and hands it to a host script, so the
// script has to read them in that order. The second builds ramps and single entries and pins down
// their classes and the return codes directly.
TEST(FixedPalettes, EqualTheRulesComputedOnTheHost) {
    REQUIRE_REFERENCE();
    std::vector<uint8_t> all;
    for (uint32_t depth = 1; depth <= 8; ++depth) {
        const RGBQUAD* t = get_fixed_palette_table(depth);
        ASSERT_NE(t, nullptr);
        // Depth d adds 2^d entries of four bytes, so the eight palettes take 510 entries, or 2040
        // bytes, ahead of the cube's 1024.
        all.insert(all.end(), (const uint8_t*)t, (const uint8_t*)(t + (1u << depth)));
    }
    const RGBQUAD* cube = get_color_cube_palette();
    all.insert(all.end(), (const uint8_t*)cube, (const uint8_t*)(cube + 256));
    const std::string file = host::ScratchDir() + "/fixed-palettes.bin";
    ASSERT_TRUE(host::WriteFile(file, all));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/palettetables_ref.py", host::Quote(file));
    EXPECT_EQ(get_fixed_palette_table(0), nullptr);
    EXPECT_EQ(get_fixed_palette_table(9), nullptr);
}

TEST(FixedPalettes, GreyRampsAndTheirClasses) {
    RGBQUAD ramp[256];
    // Of these counts only 8 gives class 3: 255 divides evenly by 1, 3, 15 and 255 but not by 7,
    // so entry 2 is cut from 72.86 to 72.
    struct { uint32_t count; int kind; } cases[] = {{2, 1}, {4, 1}, {8, 3}, {16, 1}, {256, 1}};
    for (auto c : cases) {
        fill_grey_palette(ramp, c.count);
        EXPECT_EQ(classify_grey_palette(ramp, c.count), c.kind) << c.count << " entries";
    }
    fill_grey_palette(ramp, 8);
    EXPECT_EQ(ramp[2].rgbRed, 72) << "ramps truncate";
    RGBQUAD reversed[256];
    fill_grey_palette(ramp, 256);
    for (int i = 0; i < 256; ++i) reversed[i] = ramp[255 - i];
    EXPECT_EQ(classify_grey_palette(reversed, 256), 2);
    RGBQUAD one = {0, 0, 0, 0};
    EXPECT_EQ(classify_grey_palette(&one, 1), 1);
    one = {255, 255, 255, 0};
    EXPECT_EQ(classify_grey_palette(&one, 1), 2);
    one = {9, 9, 9, 0};
    EXPECT_EQ(classify_grey_palette(&one, 1), 3);
    one = {9, 9, 8, 0};
    EXPECT_EQ(classify_grey_palette(&one, 1), 0);
    RGBQUAD out[256];
    EXPECT_EQ(fill_fixed_palette(out, 0), 1);
    // Depth 0 fills 256 entries with the rising grey ramp, although the table lookup has nothing
    // for depth 0.
    EXPECT_EQ(classify_grey_palette(out, 256), 1);
    EXPECT_EQ(fill_fixed_palette(out, 9), -13);
    EXPECT_EQ(fill_fixed_palette(nullptr, 4), -13);
}
