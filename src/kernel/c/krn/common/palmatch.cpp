// Palette matching: nearest entries and palette-to-palette index maps.
#include "src/kernel/c/krn/common/palmatch.h"
#include <string.h>

namespace {

bool is_rgb(const RGBQUAD& e, uint8_t v) { return e.rgbRed == v && e.rgbGreen == v && e.rgbBlue == v; }

}  // namespace

uint32_t find_nearest_palette_index(const RGBQUAD* palette, uint32_t count, uint32_t red, uint32_t green,
                                    uint32_t blue) {
    if (!palette) return 0;
    if (count == 0) return 0xFFFFFFFFu;
    if (red == 0 && green == 0 && blue == 0) {
        if (is_rgb(palette[0], 0)) return 0;
        if (is_rgb(palette[count - 1], 0)) return count - 1;
    } else if (red == 255 && green == 255 && blue == 255) {
        if (is_rgb(palette[count - 1], 255)) return count - 1;
        if (is_rgb(palette[0], 255)) return 0;
    }
    const uint32_t code = channel_order_code(red, green, blue);
    const int32_t r = (int32_t)red, g = (int32_t)green, b = (int32_t)blue;
    uint32_t best = 0xFFFFFFFFu, index = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count && best != 0; ++i) {
        const RGBQUAD& e = palette[i];
        const int32_t db = e.rgbBlue - b, dr = e.rgbRed - r, dg = e.rgbGreen - g;
        const uint32_t d = (uint32_t)(db * db + dr * dr + dg * dg);
        if (d < best) {
            best = d;
            index = i;
        } else if (d == best && channel_order_code(e.rgbRed, e.rgbGreen, e.rgbBlue) == code) {
            // A later tie displaces the earlier choice only when it leans the
            // same way as the colour itself.
            index = i;
        }
    }
    return index;
}

int map_palette_to_palette(const RGBQUAD* source, uint32_t sourceCount, const RGBQUAD* destination,
                           uint32_t destinationCount, uint8_t* map) {
    if (!source && !destination) return 1;
    if (!source) {
        for (uint32_t i = 0; i < sourceCount; ++i)
            map[i] = (uint8_t)find_nearest_palette_index(destination, destinationCount, i, i, i);
    } else if (!destination) {
        for (uint32_t i = 0; i < sourceCount; ++i) {
            const RGBQUAD& e = source[i];
            map[i] = (uint8_t)((5 * e.rgbGreen + 2 * e.rgbRed + e.rgbBlue + 4) >> 3);
        }
    } else if (destinationCount >= sourceCount &&
               memcmp(source, destination, (size_t)sourceCount * sizeof(RGBQUAD)) == 0) {
        for (uint32_t i = 0; i < sourceCount; ++i) map[i] = (uint8_t)i;
        return 1;
    } else {
        for (uint32_t i = 0; i < sourceCount; ++i) {
            const RGBQUAD& e = source[i];
            map[i] = (uint8_t)find_nearest_palette_index(destination, destinationCount, e.rgbRed, e.rgbGreen,
                                                         e.rgbBlue);
        }
    }
    for (uint32_t i = 0; i < sourceCount; ++i)
        if (map[i] != i) return 0;
    return 1;
}
