// Raw-buffer turns. The quarter turn is a transpose in square tiles (whole-byte
// depths), in 8 x 8 bit blocks (1 bit) or in row pairs (4 bits), so that each
// destination byte is written once; the other packed depths go pixel by pixel.
#include "src/kernel/c/krn/common/rotateraw.h"
#include <string.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/mirror.h"
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// The largest buffer a 32-bit process can address.
const uint64_t kMaxBufferBytes = 0x7FFFFFFF;

// Geometry of one quarter turn: source w x h, destination h x w.
struct Turn {
    const uint8_t* src;
    uint8_t* dst;
    uint32_t w, h;
    size_t srcStride, dstStride;
    bool clockwise;
    uint32_t xBegin, xEnd;  // the destination columns written
    // Destination row of source column sc.
    uint32_t dst_row(uint32_t sc) const { return clockwise ? sc : w - 1 - sc; }
    // Source row of destination column x.
    uint32_t src_row(uint32_t x) const { return clockwise ? h - 1 - x : x; }
    const uint8_t* srow(uint32_t r) const { return src + r * srcStride; }
    uint8_t* drow(uint32_t r) const { return dst + r * dstStride; }
};

template <int E, bool Clockwise>
void turn_units_in(const Turn& t) {
    // Tiles of kTile x kTile pixels: wide enough that the destination rows
    // of a tile are written in runs of whole cache lines, small enough that
    // its source lines stay cached while the tile is read down its columns.
    const uint32_t kTile = E == 1 ? 128 : E == 3 ? 64 : E <= 6 ? 32 : 16;
    // Along a destination row the source rows run down (counter-clockwise) or
    // up (clockwise) one column; the writes are contiguous.
    const ptrdiff_t down = Clockwise ? -(ptrdiff_t)t.srcStride : (ptrdiff_t)t.srcStride;
    for (uint32_t x0 = t.xBegin; x0 < t.xEnd; x0 += kTile) {
        const uint32_t columns = x0 + kTile < t.xEnd ? kTile : t.xEnd - x0;
        for (uint32_t c0 = 0; c0 < t.w; c0 += kTile) {
            const uint32_t c1 = c0 + kTile < t.w ? c0 + kTile : t.w;
            for (uint32_t sc = c0; sc < c1; ++sc) {
                uint8_t* out = t.drow(t.dst_row(sc)) + (size_t)x0 * E;
                const uint8_t* in = t.srow(t.src_row(x0)) + (size_t)sc * E;
                for (uint32_t k = 0; k < columns; ++k, out += E, in += down) memcpy(out, in, E);
            }
        }
    }
}

template <int E>
void turn_units(const Turn& t) {
    if (t.clockwise) turn_units_in<E, true>(t);
    else turn_units_in<E, false>(t);
}

// Transposes an 8 x 8 bit matrix held as 8 bytes, the first byte in the top
// bits, each byte's first column in its top bit.
inline uint64_t transpose8(uint64_t x) {
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x = x ^ t ^ (t << 28);
    return x;
}

// 1 bit: destination byte k of every destination row gathers the eight source
// rows of destination columns 8k .. 8k + 7 (missing rows give zero bits).
void turn_bits(const Turn& t) {
    const uint32_t srcBytes = (t.w + 7) >> 3;
    const uint8_t* rows[8];
    for (uint32_t k = t.xBegin >> 3; k < (t.xEnd + 7) >> 3; ++k) {
        for (uint32_t j = 0; j < 8; ++j) {
            uint32_t x = 8 * k + j;
            rows[j] = x < t.xEnd ? t.srow(t.src_row(x)) : nullptr;
        }
        for (uint32_t cb = 0; cb < srcBytes; ++cb) {
            uint64_t m = 0;
            for (uint32_t j = 0; j < 8; ++j) m = (m << 8) | (rows[j] ? rows[j][cb] : 0);
            m = transpose8(m);
            uint32_t columns = t.w - 8 * cb < 8 ? t.w - 8 * cb : 8;
            for (uint32_t i = 0; i < columns; ++i)
                t.drow(t.dst_row(8 * cb + i))[k] = (uint8_t)(m >> (56 - 8 * i));
        }
    }
}

// 4 bits: destination byte k takes destination column 2k in its high nibble and
// 2k + 1 (or zero) in its low nibble.
void turn_nibbles(const Turn& t) {
    for (uint32_t k = t.xBegin >> 1; k < (t.xEnd + 1) >> 1; ++k) {
        const uint8_t* a = t.srow(t.src_row(2 * k));
        const uint8_t* b = 2 * k + 1 < t.xEnd ? t.srow(t.src_row(2 * k + 1)) : nullptr;
        for (uint32_t sc = 0; sc < t.w; ++sc) {
            uint32_t s = (sc & 1) ? 0 : 4;
            uint32_t hi = (a[sc >> 1] >> s) & 0x0F, lo = b ? (b[sc >> 1] >> s) & 0x0F : 0;
            t.drow(t.dst_row(sc))[k] = (uint8_t)((hi << 4) | lo);
        }
    }
}

// 2, 3, 5, 6, 7 and 12 bits: each pixel's field, the other bits kept.
void turn_fields(const Turn& t, int bpp) {
    for (uint32_t x = t.xBegin; x < t.xEnd; ++x) {
        const uint8_t* in = t.srow(t.src_row(x));
        for (uint32_t sc = 0; sc < t.w; ++sc) {
            uint8_t* out = t.drow(t.dst_row(sc));
            if (bpp == 12) packed::put12(out, x, packed::get12(in, sc));
            else packed::put_field(out, x, bpp, packed::get_field(in, sc, bpp));
        }
    }
}

// Checks the arguments shared by both turns; gives the two buffers' row bytes.
bool raw_turn_valid(const void* source, const void* destination, int32_t width, int32_t height, int32_t bpp,
                    uint64_t* srcStride, uint64_t* dstStride) {
    if (!source || !destination || width <= 0 || height <= 0 || !packed::depth_supported(bpp)) return false;
    *srcStride = packed::dib_row_bytes(width, bpp);
    *dstStride = packed::dib_row_bytes(height, bpp);
    return *srcStride * (uint64_t)height <= kMaxBufferBytes && *dstStride * (uint64_t)width <= kMaxBufferBytes;
}

}  // namespace

int rotate_raw_buffer(const void* source, void* destination, int32_t direction, int32_t width, int32_t height,
                      int32_t bpp) {
    uint64_t srcStride, dstStride;
    if (!raw_turn_valid(source, destination, width, height, bpp, &srcStride, &dstStride))
        return KERNEL_ERROR_INVALID_PARAMETER;
    return rotate_raw_columns(source, (size_t)srcStride, destination, (size_t)dstStride, direction, width, height, bpp,
                              0, height);
}

int rotate_raw_columns(const void* source, size_t sourceStride, void* destination, size_t destinationStride,
                       int32_t direction, int32_t width, int32_t height, int32_t bpp, int32_t firstColumn,
                       int32_t columnCount) {
    if (!source || !destination || width <= 0 || height <= 0 || !packed::depth_supported(bpp) || firstColumn < 0 ||
        columnCount < 0 || columnCount > height - firstColumn)
        return KERNEL_ERROR_INVALID_PARAMETER;
    const int32_t end = firstColumn + columnCount, group = bpp == 1 ? 8 : bpp == 4 ? 2 : 1;
    if (firstColumn % group || (end % group && end != height)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (sourceStride < packed::pixel_bytes(width, bpp) || destinationStride < packed::pixel_bytes(height, bpp))
        return KERNEL_ERROR_INVALID_PARAMETER;
    Turn t{(const uint8_t*)source, (uint8_t*)destination, (uint32_t)width, (uint32_t)height,
           sourceStride, destinationStride, direction != 0, (uint32_t)firstColumn, (uint32_t)end};
    switch (bpp) {
    case 1: turn_bits(t); break;
    case 4: turn_nibbles(t); break;
    case 8: turn_units<1>(t); break;
    case 16: turn_units<2>(t); break;
    case 24: turn_units<3>(t); break;
    case 32: turn_units<4>(t); break;
    case 48: turn_units<6>(t); break;
    case 64: turn_units<8>(t); break;
    default: turn_fields(t, bpp); break;
    }
    return KERNEL_SUCCESS;
}

int turn_dib_180(const void* source, void* destination, int32_t width, int32_t height, int32_t bpp) {
    uint64_t stride, unused;
    if (!raw_turn_valid(source, destination, width, height, bpp, &stride, &unused))
        return KERNEL_ERROR_INVALID_PARAMETER;
    const size_t bytes = (size_t)(stride * (uint64_t)height);
    const uint8_t* src = (const uint8_t*)source;
    uint8_t* dst = (uint8_t*)destination;
    if (src < dst + bytes && dst < src + bytes) return KERNEL_ERROR_INVALID_PARAMETER;
    for (uint32_t i = 0; i < (uint32_t)height; ++i) {
        uint8_t* out = dst + ((uint32_t)height - 1 - i) * (size_t)stride;
        memcpy(out, src + i * (size_t)stride, (size_t)stride);
        mirror_row(out, width, bpp);
    }
    return KERNEL_SUCCESS;
}

int free_row_array(void** rows, const BitmapHandle* bitmap) {
    if (!rows || !bitmap) return 0;
    for (int32_t i = 0; i < bitmap->Height; ++i)
        if (rows[i]) kernel_free(KERNEL_MEMORY_HEAP, rows[i]);
    kernel_free(KERNEL_MEMORY_HEAP, rows);
    return 0;
}
