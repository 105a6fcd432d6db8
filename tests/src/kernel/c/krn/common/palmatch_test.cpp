// Nearest palette entries and palette-to-palette maps against the numpy model
// (random palettes of few values, so that distances tie often), and the worked
// examples of the tie rule and the fast paths.
#include <gtest/gtest.h>
#include <windows.h>
#include <random>
#include <vector>
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/palmatch.h"
#include "tests/src/kernel/c/krn/common/colourtest.h"
#include "tests/support/pictures.h"

namespace {

// Tests the nearest-entry search and the palette maps built for whole palettes. The first test
// packs random palettes, query colours and the results of each call into one byte stream, which
// goes to the model as a single batch at the end. The order of the appends is therefore the record
// format, and the model's reader has to change with it. The second test fixes the tie rule, the
// shortcuts and the return codes with hand-made palettes, whose colours are given as red, green,
// blue and stored blue first.
RGBQUAD Rgb(int r, int g, int b) { return {(BYTE)b, (BYTE)g, (BYTE)r, 0}; }

}  // namespace

TEST(PaletteMatching, NearestEntriesAndMapsEqualTheModel) {
    REQUIRE_REFERENCE();
    std::mt19937 rng(21);
    std::vector<uint8_t> data;
    static const uint8_t few[] = {0, 9, 10, 11, 128, 200, 255};
    for (uint32_t count : {1u, 2u, 3u, 16u, 255u, 256u, 300u, 4096u}) {
        for (int kind = 0; kind < 3; ++kind) {
            // Kinds: few values (ties), any values, a fixed palette.
            std::vector<RGBQUAD> pal(count);
            for (auto& e : pal) {
                // The fourth byte is random only in this kind, so a search that counted it as a
                // distance would differ from the model.
                if (kind == 0) e = {few[rng() % 7], few[rng() % 7], few[rng() % 7], (BYTE)rng()};
                else e = {(BYTE)rng(), (BYTE)rng(), (BYTE)rng(), 0};
            }
            // Only counts that are a power of two from 2 to 256 get the fixed palette, here 2, 16
            // and 256. For 3 the loop stops at depth 2, 4 is not 3, and the random entries stay.
            if (kind == 2 && count <= 256) {
                uint32_t depth = 1;
                while ((1u << depth) < count) ++depth;
                if ((1u << depth) == count) pal.assign(get_fixed_palette_table(depth), get_fixed_palette_table(depth) + count);
            }
            // Black first and white last each occur about half the time, so the shortcuts for
            // those two colours are met both with and without an exact entry.
            if (rng() % 2) pal[0] = Rgb(0, 0, 0);
            if (rng() % 2) pal[count - 1] = Rgb(255, 255, 255);
            std::vector<uint8_t> colours;
            for (int k = 0; k < 600; ++k) {
                uint8_t c[3];
                // Two colours in three draw from the same seven values as the palettes of kind 0,
                // which makes ties and exact hits common.
                for (auto& x : c) x = k % 3 ? few[rng() % 7] : (uint8_t)rng();
                if (k % 50 == 0) c[0] = c[1] = c[2] = 0;
                if (k % 50 == 1) c[0] = c[1] = c[2] = 255;
                if (k % 10 == 2) {  // an entry's own colour
                    const RGBQUAD& e = pal[rng() % count];
                    c[0] = e.rgbRed, c[1] = e.rgbGreen, c[2] = e.rgbBlue;
                }
                colours.insert(colours.end(), c, c + 3);
            }
            // The source of the maps: a prefix of the palette, the palette itself, or other colours.
            const uint32_t m = 1 + rng() % 256;
            std::vector<RGBQUAD> src(m);
            for (uint32_t i = 0; i < m; ++i)
                src[i] = kind == 1 && i < count ? pal[i] : RGBQUAD{few[rng() % 7], few[rng() % 7], few[rng() % 7], 0};
            // Palette and source vary in length, so a reader needs these three counts to find
            // where each part of the record ends.
            const int32_t head[3] = {(int32_t)count, 600, (int32_t)m};
            AppendBytes(&data, head, sizeof head);
            AppendBytes(&data, pal.data(), count * 4);
            AppendBytes(&data, colours.data(), colours.size());
            for (int k = 0; k < 600; ++k)
                AppendValue(&data, find_nearest_palette_index(pal.data(), count, colours[3 * k], colours[3 * k + 1],
                                                              colours[3 * k + 2]));
            uint8_t map[256];
            // The map starts uninitialised and all 256 bytes are recorded, so the call has to fill
            // each of them for the record to be repeatable.
            AppendValue(&data, (int32_t)map_palette_to_palette(nullptr, 256, pal.data(), count, map));
            AppendBytes(&data, map, 256);
            // The source is recorded here because the map before it had none; the two maps that
            // follow both use it.
            AppendBytes(&data, src.data(), m * 4);
            AppendValue(&data, (int32_t)map_palette_to_palette(src.data(), m, pal.data(), count, map));
            AppendBytes(&data, map, m);
            AppendValue(&data, (int32_t)map_palette_to_palette(src.data(), m, nullptr, 0, map));
            AppendBytes(&data, map, m);
        }
    }
    CheckBatch("nearest", "nearest", data, false);
}

TEST(PaletteMatching, WorkedExamples) {
    const RGBQUAD blackEnds[3] = {Rgb(0, 0, 0), Rgb(9, 9, 9), Rgb(0, 0, 0)};
    EXPECT_EQ(find_nearest_palette_index(blackEnds, 3, 0, 0, 0), 0u) << "black looks at the first entry first";
    const RGBQUAD whiteEnds[3] = {Rgb(255, 255, 255), Rgb(9, 9, 9), Rgb(255, 255, 255)};
    EXPECT_EQ(find_nearest_palette_index(whiteEnds, 3, 255, 255, 255), 2u) << "white looks at the last entry first";
    // Ties: only an entry with the colour's channel order code displaces an earlier one.
    const RGBQUAD up[2] = {Rgb(9, 10, 10), Rgb(11, 10, 10)};
    const RGBQUAD down[2] = {Rgb(11, 10, 10), Rgb(9, 10, 10)};
    // Both entries are one step of red away. Entry 0 has code 4 and the grey query code 0, so
    // entry 1, which shares the query's code, takes over. In the reversed palette the entry with
    // code 4 comes second and cannot.
    EXPECT_EQ(find_nearest_palette_index(up, 2, 10, 10, 10), 1u);
    EXPECT_EQ(find_nearest_palette_index(down, 2, 10, 10, 10), 0u);
    const RGBQUAD both[2] = {Rgb(201, 100, 50), Rgb(199, 100, 50)};
    // Both entries keep red above green above blue like the query, so the later of two equally
    // near entries wins.
    EXPECT_EQ(find_nearest_palette_index(both, 2, 200, 100, 50), 1u);
    // An exact match ends the search at the first one.
    const RGBQUAD twice[3] = {Rgb(1, 2, 3), Rgb(5, 5, 5), Rgb(5, 5, 5)};
    EXPECT_EQ(find_nearest_palette_index(twice, 3, 5, 5, 5), 1u);
    // An empty palette gives all ones, while a null palette gives 0, so a caller cannot tell the
    // latter from a match at entry 0.
    EXPECT_EQ(find_nearest_palette_index(twice, 0, 5, 5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(find_nearest_palette_index(nullptr, 3, 5, 5, 5), 0u);
    EXPECT_EQ(channel_order_code(10, 10, 10), 0u);
    EXPECT_EQ(channel_order_code(9, 10, 10), 4u);
    EXPECT_EQ(channel_order_code(255, 0, 200), 2u);
    EXPECT_EQ(channel_order_code(0, 255, 0), 1u);

    uint8_t map[256];
    const RGBQUAD* p16 = get_fixed_palette_table(4);
    EXPECT_EQ(map_palette_to_palette(p16, 16, p16, 16, map), 1);
    std::vector<RGBQUAD> extended(p16, p16 + 16);
    // The first 16 entries equal the source and the other 240 are filler, so the map has to be the
    // identity.
    extended.resize(256, Rgb(1, 2, 3));
    EXPECT_EQ(map_palette_to_palette(p16, 16, extended.data(), 256, map), 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(map[i], i);
    RGBQUAD ramp[256];
    fill_grey_palette(ramp, 256);
    EXPECT_EQ(map_palette_to_palette(ramp, 256, nullptr, 0, map), 1);
    // The marker value would be overwritten if the call wrote the start of the map.
    map[0] = 77;
    EXPECT_EQ(map_palette_to_palette(nullptr, 4, nullptr, 0, map), 1);
    EXPECT_EQ(map[0], 77) << "two null palettes leave the map alone";
    EXPECT_EQ(map_palette_to_palette(p16, 0, ramp, 256, map), 1);
}
