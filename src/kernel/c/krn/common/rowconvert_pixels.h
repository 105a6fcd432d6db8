// Pixel helpers of the row converters and the channel normalisers: the
// little-endian words of the packed-row helpers (packedpixels.h, which also
// gives the packed palette indexes and 12-bit samples) and the grey level.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/packedpixels.h"

namespace rowpix {

// Unaligned little-endian words: the packed-row helpers' own.
using packed::load16;
using packed::load32;
using packed::store16;
using packed::store32;

// The grey level of a colour, on 8- or on 16-bit components.
inline uint32_t gray_level(uint32_t red, uint32_t green, uint32_t blue) { return (blue + 5 * green + 2 * red + 4) >> 3; }

}  // namespace rowpix
