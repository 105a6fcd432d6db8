// Reading and writing single pixels of packed rows, shared by the row kernels
// of the geometry code (mirror, nearest-neighbour stretch, raw-buffer turns).
//
// Packing: depths below 8 put pixel 0 in the most significant bits of byte 0
// and let fields cross byte boundaries (2, 3, 5, 6, 7 bits); a field that
// crosses is reached through the big-endian 16-bit window of its two bytes, so
// no byte beyond the field's own is touched. 12-bit rows hold two pixels in
// three bytes: the even pixel in the low 12 bits and the odd one in the high 12
// bits of the little-endian 24-bit group.
#pragma once
#include <stdint.h>
#include <string.h>

namespace packed {

// The depths that have a packing; everything else is refused or left alone.
inline bool depth_supported(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
    case 12: case 16: case 24: case 32: case 48: case 64:
        return true;
    default:
        return false;
    }
}

// Row bytes of a DIB-style buffer: whole 32-bit words; 64-bit so that no
// product of a width and a depth wraps.
inline uint64_t dib_row_bytes(int64_t width, int bitsPerPixel) {
    return (((uint64_t)width * (uint64_t)bitsPerPixel + 31) >> 3) & ~(uint64_t)3;
}

// Bytes that hold the bits of the first width pixels.
inline uint64_t pixel_bytes(int64_t width, int bitsPerPixel) {
    return ((uint64_t)width * (uint64_t)bitsPerPixel + 7) >> 3;
}

// Byte and bit of the field of pixel i at bpp bits (1 to 8), without
// overflowing 32 bits for any index below 2^31.
inline uint32_t field_byte(uint32_t i, int bpp) { return (i >> 3) * (uint32_t)bpp + (((i & 7) * (uint32_t)bpp) >> 3); }
inline uint32_t field_bit(uint32_t i, int bpp) { return ((i & 7) * (uint32_t)bpp) & 7; }

// The bpp-bit field (bpp 1..8) of pixel i.
inline uint32_t get_field(const uint8_t* row, uint32_t i, int bpp) {
    const uint8_t* p = row + field_byte(i, bpp);
    uint32_t end = field_bit(i, bpp) + (uint32_t)bpp;  // bits used of the window, from its top
    uint32_t mask = (1u << bpp) - 1;
    if (end <= 8) return ((uint32_t)p[0] >> (8 - end)) & mask;
    uint32_t w = ((uint32_t)p[0] << 8) | p[1];
    return (w >> (16 - end)) & mask;
}

// Replaces the field of pixel i, keeping every other bit.
inline void put_field(uint8_t* row, uint32_t i, int bpp, uint32_t value) {
    uint8_t* p = row + field_byte(i, bpp);
    uint32_t end = field_bit(i, bpp) + (uint32_t)bpp;
    uint32_t mask = (1u << bpp) - 1;
    value &= mask;
    if (end <= 8) {
        uint32_t s = 8 - end;
        p[0] = (uint8_t)((p[0] & ~(mask << s)) | (value << s));
        return;
    }
    uint32_t s = 16 - end;
    uint32_t w = ((uint32_t)p[0] << 8) | p[1];
    w = (w & ~(mask << s)) | (value << s);
    p[0] = (uint8_t)(w >> 8);
    p[1] = (uint8_t)w;
}

// 12-bit pixel i.
inline uint32_t get12(const uint8_t* row, uint32_t i) {
    const uint8_t* p = row + i + (i >> 1);
    if (i & 1) return ((uint32_t)p[0] >> 4) | ((uint32_t)p[1] << 4);
    return (uint32_t)p[0] | (((uint32_t)p[1] & 0x0F) << 8);
}

inline void put12(uint8_t* row, uint32_t i, uint32_t value) {
    uint8_t* p = row + i + (i >> 1);
    if (i & 1) {
        p[0] = (uint8_t)((p[0] & 0x0F) | ((value & 0x0F) << 4));
        p[1] = (uint8_t)(value >> 4);
    } else {
        p[0] = (uint8_t)value;
        p[1] = (uint8_t)((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
}

// Unaligned loads and stores.
inline uint16_t load16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }
inline uint32_t load32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
inline void store16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
inline void store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

}  // namespace packed
