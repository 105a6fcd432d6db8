// Palette matching: the nearest palette entry to a colour and the index map from
// one palette to another. Pure functions over their arguments; palettes are
// RGBQUAD arrays (blue, green, red, reserved) holding the counts given.
#pragma once
#include <windows.h>
#include <stdint.h>

// Which channel dominates a colour (unsigned channels): 4 when red < blue, plus
// 2 when green < min(red, blue), plus 1 when green is strictly the largest.
inline uint32_t channel_order_code(uint32_t red, uint32_t green, uint32_t blue) {
    const uint32_t lo = red < blue ? red : blue;
    const uint32_t hi = red < blue ? blue : red;
    return (red < blue ? 4u : 0u) + (green < lo ? 2u : 0u) + (hi < (green > lo ? green : lo) ? 1u : 0u);
}

// The index of the entry nearest to (red, green, blue) by the unweighted squared
// distance: 0 for a null palette, 0xFFFFFFFF for a count of 0. Black looks at
// the first entry and then the last, white at the last and then the first; the
// search stops at the first exact match; among entries at one larger distance
// the last whose channel order code equals the colour's wins, else the first.
// Counts above 256 (look-up tables) are searched the same way.
uint32_t find_nearest_palette_index(const RGBQUAD* palette, uint32_t count, uint32_t red, uint32_t green,
                                    uint32_t blue);

// One byte per source entry: the destination entry chosen for it. A null source
// is the grey ramp 0..sourceCount-1, a null destination 8-bit grey (the entry's
// grey level). 1 when every entry maps to its own index (also for two null
// palettes, which leave the map untouched, and for a count of 0), else 0.
int map_palette_to_palette(const RGBQUAD* source, uint32_t sourceCount, const RGBQUAD* destination,
                           uint32_t destinationCount, uint8_t* map);
