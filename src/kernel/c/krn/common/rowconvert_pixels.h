// Pixel access inside row buffers, shared by the row converters and the channel
// normalisers: packed palette indexes (most significant bit first, an index may
// run on into the next byte), packed 12-bit samples and little-endian words.
// Each writer changes only the bits of its own pixel and touches only the bytes
// that pixel occupies.
#pragma once
#include <stdint.h>
#include <string.h>

namespace rowpix {

// Byte and bit position of pixel j at depth bits (1 to 8), without overflowing
// 32 bits for any count below 2^31.
inline uint32_t index_byte(uint32_t j, uint32_t bits) { return (j >> 3) * bits + (((j & 7) * bits) >> 3); }
inline uint32_t index_bit(uint32_t j, uint32_t bits) { return ((j & 7) * bits) & 7; }

inline uint32_t read_index(const uint8_t* row, uint32_t j, uint32_t bits) {
    const uint8_t* p = row + index_byte(j, bits);
    const uint32_t bit = index_bit(j, bits), mask = (1u << bits) - 1;
    if (bit + bits <= 8) return (p[0] >> (8 - bit - bits)) & mask;
    return ((((uint32_t)p[0] << 8) | p[1]) >> (16 - bit - bits)) & mask;
}

inline void write_index(uint8_t* row, uint32_t j, uint32_t bits, uint32_t value) {
    uint8_t* p = row + index_byte(j, bits);
    const uint32_t bit = index_bit(j, bits), mask = (1u << bits) - 1;
    value &= mask;
    if (bit + bits <= 8) {
        const uint32_t s = 8 - bit - bits;
        p[0] = (uint8_t)((p[0] & ~(mask << s)) | (value << s));
        return;
    }
    const uint32_t s = 16 - bit - bits;
    const uint32_t w = ((((uint32_t)p[0] << 8) | p[1]) & ~(mask << s)) | (value << s);
    p[0] = (uint8_t)(w >> 8);
    p[1] = (uint8_t)w;
}

// Packed 12-bit sample j: the low (even j) or high (odd j) 12 bits of the
// little-endian u16 at byte j + j / 2.
inline uint32_t read12(const uint8_t* row, uint32_t j) {
    const uint8_t* p = row + j + (j >> 1);
    const uint32_t w = p[0] | ((uint32_t)p[1] << 8);
    return (j & 1) ? w >> 4 : w & 0xFFF;
}

inline void write12(uint8_t* row, uint32_t j, uint32_t value) {
    uint8_t* p = row + j + (j >> 1);
    if (j & 1) {
        p[0] = (uint8_t)((p[0] & 0x0F) | ((value & 0xF) << 4));
        p[1] = (uint8_t)(value >> 4);
    } else {
        p[0] = (uint8_t)value;
        p[1] = (uint8_t)((p[1] & 0xF0) | ((value >> 8) & 0xF));
    }
}

inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline void store16(uint8_t* p, uint32_t v) {
    const uint16_t w = (uint16_t)v;
    memcpy(p, &w, 2);
}
inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// The grey level of a colour, on 8- or on 16-bit components.
inline uint32_t gray_level(uint32_t red, uint32_t green, uint32_t blue) { return (blue + 5 * green + 2 * red + 4) >> 3; }

}  // namespace rowpix
