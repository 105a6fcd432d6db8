// The fixed palettes, the colour cube and grey ramps.
#include "src/kernel/c/krn/common/palette.h"
#include <string.h>
#include "src/kernel/c/krn/common/kernelstatus.h"

namespace {

// Level k of a channel of n bits: the integer nearest to 255 k / (2^n - 1).
uint8_t channel_level(uint32_t k, uint32_t bits) {
    uint32_t top = (1u << bits) - 1;
    // Adding top before dividing by 2 * top rounds to nearest in integers: for 2 bits, k = 1 gives
    // (510 + 3) / 6 = 85. bits must be at least 1, or the divisor is 0.
    return (uint8_t)((255 * k * 2 + top) / (2 * top));
}

RGBQUAD rgb(uint8_t r, uint8_t g, uint8_t b) {
    // RGBQUAD stores blue first, so the initialiser reverses the argument order.
    RGBQUAD q = {b, g, r, 0};
    return q;
}

struct FixedPalettes {
    RGBQUAD depth[9][256];
    RGBQUAD cube[256];

    FixedPalettes() {
        // Must come before the fills: it leaves the unused tail of each row, row 0 and cube
        // entries 216 to 255 at zero.
        memset(this, 0, sizeof *this);
        depth[1][0] = rgb(0, 0, 0);
        depth[1][1] = rgb(255, 255, 255);
        for (uint32_t i = 0; i < 4; ++i) {
            uint8_t v = channel_level(i, 2);
            depth[2][i] = rgb(v, v, v);
        }
        for (uint32_t i = 0; i < 8; ++i)
            depth[3][i] = rgb((i & 4) ? 255 : 0, (i & 2) ? 255 : 0, (i & 1) ? 255 : 0);
        static const uint8_t vga[16][3] = {
            {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
            {192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
        };
        for (uint32_t i = 0; i < 16; ++i) depth[4][i] = rgb(vga[i][0], vga[i][1], vga[i][2]);
        // {red bits, green bits, blue bits} of depths 5 to 8.
        static const uint32_t split[4][3] = {{2, 2, 1}, {2, 2, 2}, {2, 3, 2}, {3, 3, 2}};
        for (uint32_t d = 5; d <= 8; ++d) {
            const uint32_t* s = split[d - 5];
            // Red takes the top bits, blue the lowest. Depth 8, index 227: b = 3, g = 0, r = 7,
            // giving (255, 0, 255). Red needs no mask because i stays below 2^d.
            for (uint32_t i = 0; i < (1u << d); ++i) {
                uint32_t b = i & ((1u << s[2]) - 1);
                uint32_t g = (i >> s[2]) & ((1u << s[1]) - 1);
                uint32_t r = i >> (s[2] + s[1]);
                depth[d][i] = rgb(channel_level(r, s[0]), channel_level(g, s[1]), channel_level(b, s[2]));
            }
        }
        for (uint32_t i = 0; i < 216; ++i)
            cube[i] = rgb((uint8_t)(51 * (i / 36)), (uint8_t)(51 * ((i / 6) % 6)), (uint8_t)(51 * (i % 6)));
    }
};

const FixedPalettes& tables() {
    // Built once, on the first call; the pointers handed out stay valid because the tables are
    // static.
    static const FixedPalettes t;
    return t;
}

}  // namespace

const RGBQUAD* get_fixed_palette_table(uint32_t depth) {
    if (depth < 1 || depth > 8) return nullptr;
    return tables().depth[depth];
}

const RGBQUAD* get_color_cube_palette() { return tables().cube; }

int fill_fixed_palette(RGBQUAD* destination, uint32_t depth) {
    if (!destination || depth > 8) return KERNEL_ERROR_INVALID_PARAMETER;
    // Handled before the copy because row 0 of the tables is all zero, not a ramp.
    if (depth == 0) {
        fill_grey_palette(destination, 256);
        return KERNEL_SUCCESS;
    }
    // Copies 4 << depth bytes, so depth 4 writes 64 bytes, 16 entries; the destination needs room
    // for 2^depth entries.
    memcpy(destination, tables().depth[depth], sizeof(RGBQUAD) << depth);
    return KERNEL_SUCCESS;
}

void fill_grey_palette(RGBQUAD* destination, uint32_t count) {
    if (!destination || count == 0) return;
    for (uint32_t i = 0; i < count; ++i) {
        // A one-entry ramp is black (there is no step to divide by).
        uint8_t level = count == 256 ? (uint8_t)i : count == 1 ? 0 : (uint8_t)(i * 255u / (count - 1));
        destination[i] = rgb(level, level, level);
    }
}

int classify_grey_palette(const RGBQUAD* entries, uint32_t count) {
    if (!entries || count == 0) return 0;
    for (uint32_t i = 0; i < count; ++i)
        if (entries[i].rgbRed != entries[i].rgbGreen || entries[i].rgbRed != entries[i].rgbBlue) return 0;
    // A single entry is settled here, since the step below divides by count - 1.
    if (count == 1) return entries[0].rgbRed == 0 ? 1 : entries[0].rgbRed == 255 ? 2 : 3;
    // The step is truncated and then added repeatedly: 16 entries step by 17 up to 255, 8 entries
    // expect 0, 36, 72 up to 252.
    uint8_t step = (uint8_t)(255 / (count - 1));
    bool rising = entries[0].rgbRed == 0;
    // Any start other than black is tested as a falling ramp, so a first entry that is not 255
    // gives 3 at once.
    uint8_t expected = rising ? 0 : 255;
    for (uint32_t i = 0; i < count; ++i) {
        if (entries[i].rgbRed != expected) return 3;
        expected = rising ? (uint8_t)(expected + step) : (uint8_t)(expected - step);
    }
    return rising ? 1 : 2;
}
