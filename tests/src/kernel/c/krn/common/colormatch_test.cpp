// The colour match tree gives, for every colour of its palette, what a linear
// search gives: the first index with exactly that colour.
#include <gtest/gtest.h>
#include <windows.h>
#include <new>
#include <random>
#include <vector>
#include "src/kernel/c/krn/common/colormatch.h"

namespace {

RGBQUAD Rgb(int r, int g, int b) { return {(BYTE)b, (BYTE)g, (BYTE)r, 0}; }

int FirstIndex(const std::vector<RGBQUAD>& pal, const RGBQUAD& c) {
    for (size_t i = 0; i < pal.size(); ++i)
        if (pal[i].rgbRed == c.rgbRed && pal[i].rgbGreen == c.rgbGreen && pal[i].rgbBlue == c.rgbBlue) return (int)i;
    return -1;
}

}  // namespace

TEST(ColorMatchTree, PaletteColoursGiveTheFirstExactIndex) {
    std::mt19937 rng(31);
    for (int round = 0; round < 200; ++round) {
        const uint32_t count = 1 + rng() % 256;
        // Few values per channel in most rounds: shared blues, greens and whole colours.
        const uint32_t spread = round % 4 == 0 ? 256 : 2 + round % 5;
        std::vector<RGBQUAD> pal(count);
        for (auto& e : pal)
            e = {(BYTE)(rng() % spread * 37), (BYTE)(rng() % spread * 41), (BYTE)(rng() % spread * 43), (BYTE)rng()};
        ColorMatchTree tree;
        ASSERT_EQ(set_color_match_palette(&tree, pal.data(), count), 1);
        for (const RGBQUAD& e : pal)
            ASSERT_EQ(color_match_lookup(&tree, e.rgbRed, e.rgbGreen, e.rgbBlue), FirstIndex(pal, e))
                << "round " << round;
    }
}

TEST(ColorMatchTree, WorkedExamples) {
    ColorMatchTree tree;
    EXPECT_EQ(color_match_lookup(&tree, 1, 2, 3), -1) << "never given a palette";
    EXPECT_EQ(color_match_lookup(nullptr, 1, 2, 3), -1);
    const RGBQUAD one[1] = {Rgb(10, 20, 30)};
    ASSERT_EQ(set_color_match_palette(&tree, one, 1), 1);
    EXPECT_EQ(color_match_lookup(&tree, 99, 98, 30), 0) << "its blue answers for every green and red";
    EXPECT_EQ(color_match_lookup(&tree, 10, 20, 31), -1);

    std::vector<RGBQUAD> pal(12, Rgb(200, 200, 200));
    for (int i = 0; i < 12; ++i) pal[i] = Rgb(i, 100 + i, 50 + i);  // every blue its own
    pal[9] = pal[3];  // identical entries 3 and 9
    pal[5] = Rgb(70, 60, 40), pal[6] = Rgb(71, 60, 40);  // blue and green shared, reds differ
    pal[7] = Rgb(80, 61, 45), pal[8] = Rgb(80, 62, 45);  // blue shared, greens differ
    ASSERT_EQ(set_color_match_palette(&tree, pal.data(), 12), 1);
    EXPECT_EQ(color_match_lookup(&tree, 3, 103, 53), 3);
    EXPECT_EQ(color_match_lookup(&tree, 70, 60, 40), 5);
    EXPECT_EQ(color_match_lookup(&tree, 71, 60, 40), 6);
    EXPECT_EQ(color_match_lookup(&tree, 72, 60, 40), -1) << "a red no entry has";
    EXPECT_EQ(color_match_lookup(&tree, 80, 61, 45), 7);
    EXPECT_EQ(color_match_lookup(&tree, 80, 62, 45), 8);
    EXPECT_EQ(color_match_lookup(&tree, 80, 63, 45), -1) << "that blue with another green";

    // Refused palettes leave the tree as it was.
    EXPECT_EQ(set_color_match_palette(&tree, pal.data(), 0), -13);
    EXPECT_EQ(set_color_match_palette(&tree, pal.data(), 257), -13);
    EXPECT_EQ(set_color_match_palette(&tree, nullptr, 4), -13);
    EXPECT_EQ(color_match_lookup(&tree, 71, 60, 40), 6);

    delete_color_match_tree(nullptr);
    ColorMatchTree* owned = new (std::nothrow) ColorMatchTree;
    ASSERT_NE(owned, nullptr);
    ASSERT_EQ(set_color_match_palette(owned, pal.data(), 12), 1);
    EXPECT_EQ(owned->delete_self(1), (void*)owned);
}
