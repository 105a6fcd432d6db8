// The magic wand: a scanline seed fill over a visited map and a fill map, the
// fill map's set pixels taken as the region.
#include "src/kernel/c/dis/common/magicwand.h"
#include <string.h>
#include <initializer_list>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/dis/common/regioninternal.h"
#include "src/kernel/c/dis/common/rgncolor.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/colorvalue.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/vxkrna.h"

using namespace region_internal;

namespace {

const int32_t kBlockSpans = 32768;
const int32_t kRowSlots = 4;
const uint32_t kGreyForm = COLOR_KIND_GRAY << 24;
const uint32_t kMapRequest = BITMAP_MEMORY_CONVENTIONAL | BITMAP_MEMORY_NO_TILES | BITMAP_MEMORY_NO_DISK;

inline uint32_t load16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
inline bool bit_set(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Bytes of a pixel that its reading needs, from the byte holding it.
uint32_t pixel_read_bytes(int32_t bpp, int32_t x) {
    switch (bpp) {
    case 1:
    case 2:
    case 4:
    case 8: return 1;
    case 3:
    case 5:
    case 6:
    case 7: return ((uint32_t)x * bpp % 8) + bpp > 8 ? 2 : 1;
    case 12:
    case 16: return 2;
    case 24:
    case 32: return 3;
    default: return 6;
    }
}

// The 12-bit sample of column x from the bytes at its first byte: the low 12 bits
// of the little-endian word for even columns, the high 12 bits for odd ones.
inline uint32_t sample12(const uint8_t* p, int32_t x) { return x & 1 ? load16(p) >> 4 : load16(p) & 0xFFF; }

inline uint32_t index_at(const uint8_t* p, int32_t x, int32_t bpp) {
    switch (bpp) {
    case 8: return p[0];
    case 4: return x & 1 ? p[0] & 0xF : p[0] >> 4;
    case 2: return (p[0] >> (6 - 2 * (x & 3))) & 3;
    case 1: return (p[0] >> (7 - (x & 7))) & 1;
    default: {
        const uint32_t offset = (uint32_t)x * bpp % 8, mask = (1u << bpp) - 1;
        if (offset + bpp <= 8) return (p[0] >> (8 - offset - bpp)) & mask;
        return (((uint32_t)p[0] << 8 | p[1]) >> (16 - offset - bpp)) & mask;
    }
    }
}

inline uint32_t expand5(uint32_t f) { return (f << 3) | (f >> 2); }

// The blue, green and red channel values of the pixel of column x whose bytes
// start at p (after conversion for WAND_CONVERTED).
inline void pixel_channels(const MagicWandContext& c, const uint8_t* p, int32_t x, int32_t* ch) {
    auto entry = [&](const RGBQUAD& q) {
        ch[0] = q.rgbBlue;
        ch[1] = q.rgbGreen;
        ch[2] = q.rgbRed;
    };
    auto grey = [&](uint32_t g) {
        if (c.lut) return entry(c.lut[g]);
        ch[0] = ch[1] = ch[2] = (int32_t)g;
    };
    switch (c.format) {
    case WAND_INDEX: return entry(c.palette[index_at(p, x, c.bitmap->BitsPerPixel)]);
    case WAND_GREY12: {
        const uint32_t g = (sample12(p, x) >> c.greyShift) & c.greyMask;
        return c.lut ? entry(c.lut[g]) : grey(g * 65535 / c.greyMask);
    }
    case WAND_GREY16: {
        const uint32_t g = (load16(p) >> c.greyShift) & c.greyMask;
        return c.lut || c.greyMask >= 65535 ? grey(g) : grey(g * 65535 / c.greyMask);
    }
    case WAND_555_BGR:
    case WAND_555_RGB: {
        const uint32_t v = load16(p), low = expand5(v & 31), high = expand5((v >> 10) & 31);
        ch[1] = (int32_t)expand5((v >> 5) & 31);
        ch[0] = (int32_t)(c.format == WAND_555_BGR ? low : high);
        ch[2] = (int32_t)(c.format == WAND_555_BGR ? high : low);
        return;
    }
    case WAND_565: {
        const uint32_t v = load16(p), g = (v >> 5) & 63;
        ch[0] = (int32_t)expand5(v & 31);
        ch[1] = (int32_t)((g << 2) | (g >> 4));
        ch[2] = (int32_t)expand5(v >> 11);
        return;
    }
    case WAND_BGR:
    case WAND_CONVERTED:
        ch[0] = p[0];
        ch[1] = p[1];
        ch[2] = p[2];
        return;
    case WAND_RGB:
        ch[0] = p[2];
        ch[1] = p[1];
        ch[2] = p[0];
        return;
    case WAND_BGR_WORDS:
        ch[0] = p[1];
        ch[1] = p[3];
        ch[2] = p[5];
        return;
    case WAND_RGB_WORDS:
        ch[0] = p[5];
        ch[1] = p[3];
        ch[2] = p[1];
        return;
    }
}

// The raw sample of the raw path, made signed when the data is.
inline int32_t raw_sample(const MagicWandContext& c, const uint8_t* p, int32_t x) {
    const uint32_t v = c.bitmap->BitsPerPixel == 12 ? sample12(p, x) : load16(p);
    if (!(c.bitmap->Flags & BITMAP_SIGNED)) return (int32_t)v;
    const int32_t s = c.signShift;
    return (int16_t)(uint16_t)(v << s) / (1 << s);
}

inline bool pixel_passes(const MagicWandContext& c, const uint8_t* p, int32_t x) {
    if (c.raw) {
        const int32_t v = raw_sample(c, p, x);
        if (c.bitmap->Flags & BITMAP_SIGNED) return v >= c.signedLower && v <= c.signedUpper;
        return v >= c.unsignedLower && v <= c.unsignedUpper;
    }
    int32_t ch[3];
    pixel_channels(c, p, x, ch);
    for (int i = 0; i < 3; ++i) {
        const int32_t v = c.signedChannels ? (int16_t)ch[i] : ch[i];
        if (v < c.lower[i] || v > c.upper[i]) return false;
    }
    if (c.exclusion && (ch[0] == c.exclusionColor[0] || ch[1] == c.exclusionColor[1] || ch[2] == c.exclusionColor[2]))
        return false;
    return true;
}

// Converts pixels of other orders (24 and 48 bits) to 24-bit blue, green, red.
int convert_other_order(const MagicWandContext& c, uint8_t* bytes, int32_t count) {
    return convert_row_buffer(bytes, count, c.bitmap->BitsPerPixel, 24, ORDER_5, ORDER_BGR, nullptr, nullptr, nullptr,
                              0, -1, -1, 0, nullptr);
}

// The pass answers of row y (one byte a pixel), read and tested once while the
// row stays in its slot; null with the status on a failed read.
const uint8_t* row_passes(MagicWandContext* c, int32_t y, int* status) {
    const int32_t slot = y & (kRowSlots - 1);
    const int32_t width = c->bitmap->Width;
    uint8_t* passes = c->passRows + (size_t)slot * width;
    if (c->slotRow[slot] == y) return passes;
    BitmapHandle* b = c->bitmap;
    const int got = V_GetBitmapRow(b, c->rowBuffer, y, b->BytesPerLine);
    if (got < 0) {
        *status = got;
        return nullptr;
    }
    if (c->format == WAND_CONVERTED) {
        const int converted = convert_other_order(*c, c->rowBuffer, width);
        if (converted != KERNEL_SUCCESS) {
            *status = converted;
            return nullptr;
        }
    }
    const uint8_t* row = c->rowBuffer;
    const int32_t bpp = c->format == WAND_CONVERTED ? 24 : b->BitsPerPixel;
    if (bpp >= 16) {
        const uint32_t step = (uint32_t)bpp / 8;
        for (int32_t x = 0; x < width; ++x) passes[x] = pixel_passes(*c, row + (size_t)x * step, x);
    } else {
        for (int32_t x = 0; x < width; ++x) passes[x] = pixel_passes(*c, row + pixels_to_bytes(bpp, (uint32_t)x), x);
    }
    c->slotRow[slot] = y;
    return passes;
}

// Pushes a span whose row lies in the bitmap: 1, or -1 when the stack cannot grow.
int push_span(MagicWandContext* c, int32_t y, int32_t left, int32_t right, int32_t direction) {
    if (y < 0 || y >= c->bitmap->Height) return KERNEL_SUCCESS;
    if (c->count >= c->blocks * kBlockSpans) {
        const uint64_t bytes = (uint64_t)(c->blocks + 1) * kBlockSpans * sizeof(SeedSpan);
        if (bytes > 0xFFFFFFFFull) return KERNEL_ERROR_NO_MEMORY;
        void* grown = kernel_reallocator(KERNEL_MEMORY_GLOBAL_LOCKED, c->stack, (uint32_t)bytes);
        if (!grown) return KERNEL_ERROR_NO_MEMORY;
        c->stack = static_cast<SeedSpan*>(grown);
        c->blocks++;
    }
    c->stack[c->top] = SeedSpan{y, left, right, direction};
    c->top++;
    c->count++;
    return KERNEL_SUCCESS;
}

// The grey bit window: 1, or -13 when it is empty or reaches past 32 bits.
int set_grey_window(MagicWandContext* c) {
    const BitmapHandle* b = c->bitmap;
    const int32_t high = b->HighBit < 0 ? b->BitsPerPixel - 1 : b->HighBit;
    const int32_t low = b->LowBit < 0 ? 0 : b->LowBit;
    int32_t n = high - low + 1;
    if (n > b->BitsPerPixel) n = b->BitsPerPixel;
    c->greyBits = n;
    c->greyMask = n >= 32 ? 0xFFFFFFFFu : n > 0 ? (1u << n) - 1 : 0;
    c->greyShift = high - n + 1;
    if (c->greyMask == 0 || c->greyShift < 0 || c->greyShift > 31) return KERNEL_ERROR_INVALID_PARAMETER;
    return KERNEL_SUCCESS;
}

// How the pixels of the bitmap are read: 1, or -13 for a depth the wand does not
// read, a 12-bit image that is not grey, an empty grey window or a look-up table
// that does not cover it.
int set_pixel_format(MagicWandContext* c) {
    const BitmapHandle* b = c->bitmap;
    const int32_t bpp = b->BitsPerPixel, order = b->Order;
    if (bpp >= 1 && bpp <= 8) {
        c->format = WAND_INDEX;
        if (b->pPalette && b->nColors)
            copy_bitmap_palette_entries(b, 0, b->nColors > 256 ? 256 : (int32_t)b->nColors, c->palette);
        return KERNEL_SUCCESS;
    }
    const bool grey = order == ORDER_GRAY;
    if (bpp == 12 || (bpp == 16 && grey)) {
        if (!grey || set_grey_window(c) != KERNEL_SUCCESS) return KERNEL_ERROR_INVALID_PARAMETER;
        c->format = bpp == 12 ? WAND_GREY12 : WAND_GREY16;
        if (b->pLUT && (b->Flags & BITMAP_USE_LUT)) {
            if ((uint64_t)c->greyMask >= b->LUTLength) return KERNEL_ERROR_INVALID_PARAMETER;
            c->lut = b->pLUT;
        }
        return KERNEL_SUCCESS;
    }
    switch (bpp) {
    case 16: c->format = order == ORDER_BGR ? WAND_555_BGR : order == ORDER_RGB ? WAND_555_RGB : WAND_565; break;
    case 24: c->format = order == ORDER_BGR ? WAND_BGR : order == ORDER_RGB ? WAND_RGB : WAND_CONVERTED; break;
    case 32:
        if (grey) return KERNEL_ERROR_INVALID_PARAMETER;  // 32-bit grey has no colour
        c->format = order == ORDER_BGR ? WAND_BGR : WAND_RGB;
        break;
    case 48:
        c->format = order == ORDER_BGR ? WAND_BGR_WORDS : order == ORDER_RGB ? WAND_RGB_WORDS : WAND_CONVERTED;
        break;
    case 64: c->format = order == ORDER_BGR ? WAND_BGR_WORDS : WAND_RGB_WORDS; break;
    default: return KERNEL_ERROR_INVALID_PARAMETER;
    }
    return KERNEL_SUCCESS;
}

// A grey 12- or 16-bit bitmap without an active 8-bit look-up table: its
// channels are on the 16-bit scale.
bool sixteen_bit_scale(const BitmapHandle* b) {
    return (b->BitsPerPixel == 12 || b->BitsPerPixel == 16) && V_IsGrayscaleBitmap(b) != 0 &&
           (!b->pLUT || !(b->Flags & BITMAP_USE_LUT));
}

// Three channel values (blue, green, red) of a tolerance or colour word.
void word_channels(uint32_t word, bool wide, int32_t* ch) {
    if (word & kGreyForm) {
        ch[0] = ch[1] = ch[2] = (int32_t)(wide ? word & 0xFFFF : (word >> 8) & 0xFF);
        return;
    }
    const int32_t k = wide ? 257 : 1;
    ch[0] = (int32_t)((word >> 16) & 0xFF) * k;
    ch[1] = (int32_t)((word >> 8) & 0xFF) * k;
    ch[2] = (int32_t)(word & 0xFF) * k;
}

// The seed's bytes: those of its pixel (converted for WAND_CONVERTED), read
// under the bitmap's access lock.
int read_seed(MagicWandContext* c, int32_t x, int32_t y, uint8_t* bytes) {
    BitmapHandle* b = c->bitmap;
    int taken = 0;
    int status = access_bitmap_checked(b, &taken);
    if (status == KERNEL_SUCCESS) {
        const uint32_t n = pixel_read_bytes(b->BitsPerPixel, x);
        const int got = V_GetBitmapRowCol(b, bytes, (uint32_t)y, (uint32_t)x, n);
        if (got < 0)
            status = got;
        else if (got != (int)n)
            status = KERNEL_ERROR_NO_MEMORY;  // fewer bytes than the pixel holds
    }
    status = release_bitmap_checked(b, taken, status);
    if (status == KERNEL_SUCCESS && c->format == WAND_CONVERTED) status = convert_other_order(*c, bytes, 1);
    return status;
}

// The bounds of the raw path from the seed's sample and the tolerance words.
void set_raw_bounds(MagicWandContext* c, int32_t v, uint32_t lowerTol, uint32_t upperTol) {
    const int32_t tl = (int32_t)(lowerTol & 0xFFFF), tu = (int32_t)(upperTol & 0xFFFF);
    c->raw = 1;
    if (c->bitmap->Flags & BITMAP_SIGNED) {
        c->signedUpper = (int16_t)(v + tu > 32767 ? 32767 : v + tu);
        c->signedLower = (int16_t)(v - tl < -32768 ? -32768 : v - tl);
    } else {
        c->unsignedUpper = (uint16_t)(v + tu > 65535 ? 65535 : v + tu);
        c->unsignedLower = (uint16_t)(v - tl < 0 ? 0 : v - tl);
    }
}

// The bounds of the colour path from the seed's channels.
void set_colour_bounds(MagicWandContext* c, const int32_t* seed, uint32_t exclusionColor, uint32_t lowerTol,
                       uint32_t upperTol, int32_t exclusion) {
    const BitmapHandle* b = c->bitmap;
    const bool wide = sixteen_bit_scale(b), isSigned = (b->Flags & BITMAP_SIGNED) != 0;
    const int32_t maximum = wide ? 65535 : 255;
    int32_t lo[3], up[3];
    word_channels(lowerTol, wide, lo);
    word_channels(upperTol, wide, up);
    auto value = [&](int32_t v) { return isSigned ? (int32_t)(int16_t)v : v; };
    if (b->Order == ORDER_GRAY) {
        // Grey data: each tolerance is its smallest channel.
        for (int32_t* t : {lo, up}) {
            int32_t m = t[0];
            for (int i = 1; i < 3; ++i)
                if (value(t[i]) < value(m)) m = t[i];
            t[0] = t[1] = t[2] = m;
        }
    }
    c->signedChannels = isSigned;
    for (int i = 0; i < 3; ++i) {
        if (isSigned && !(b->Flags & BITMAP_USE_LUT)) {
            const int32_t s = (int16_t)seed[i], u = s + (int16_t)up[i], l = s - (int16_t)lo[i];
            c->upper[i] = u > 32767 ? 32767 : u;
            c->lower[i] = l < -32768 ? -32768 : l;
        } else {
            const int32_t u = seed[i] + up[i], l = seed[i] - lo[i];
            c->upper[i] = u > maximum ? maximum : u;
            c->lower[i] = l < 0 ? 0 : l;
        }
    }
    c->exclusion = exclusion;
    word_channels(exclusionColor, wide, c->exclusionColor);
}

// The fill proper: seeds, then spans until the stack is empty.
int run_fill(MagicWandContext* c, int32_t x, int32_t y) {
    int status = KERNEL_SUCCESS;
    const uint8_t* seedRow = row_passes(c, y, &status);
    if (!seedRow) return status;
    // A seed that fails its own test (the exclusion colour) starts no fill.
    if (!seedRow[x]) return KERNEL_SUCCESS;
    status = push_span(c, y, x, x, 1);
    if (status == KERNEL_SUCCESS && y >= 1) status = push_span(c, y - 1, x, x, 0);
    while (status == KERNEL_SUCCESS && c->count > 0) {
        const SeedSpan s = c->stack[--c->top];
        c->count--;
        status = fill_span(c, s.y, s.left, s.right, s.direction);
    }
    return status;
}

}  // namespace

void set_bit_run(uint8_t* row, int32_t first, int32_t last) {
    if (first > last) return;
    const int32_t a = first >> 3, z = last >> 3;
    const uint8_t head = (uint8_t)(0xFF >> (first & 7)), tail = (uint8_t)(0xFF << (7 - (last & 7)));
    if (a == z) {
        row[a] |= head & tail;
        return;
    }
    row[a] |= head;
    if (z > a + 1) memset(row + a + 1, 0xFF, (size_t)(z - a - 1));
    row[z] |= tail;
}

int wand_pixel_matches(MagicWandContext* context, int32_t y, int32_t x) {
    uint8_t bytes[8] = {};
    if (read_seed(context, x, y, bytes) != KERNEL_SUCCESS) return 0;
    return pixel_passes(*context, bytes, x) ? 1 : 0;
}

int fill_span(MagicWandContext* c, int32_t y, int32_t xl, int32_t xr, int32_t direction) {
    int status = KERNEL_SUCCESS;
    const uint8_t* passes = row_passes(c, y, &status);
    if (!passes) return status;
    const int32_t width = c->bitmap->Width;
    uint8_t* visited = c->visitedRows + (size_t)y * c->rowStride;
    uint8_t* fill = c->fillRows + (size_t)y * c->rowStride;
    auto pass = [&](int32_t x) { return !bit_set(visited, x) && passes[x]; };
    const int32_t opposite = direction ? y - 1 : y + 1, next = direction ? y + 1 : y - 1;

    // Left extension from xl.
    int32_t x = xl;
    while (x >= 0 && pass(x)) --x;
    const int32_t stop = x, start = stop + 1, markFrom = stop > 0 ? stop : 0;
    int32_t s;
    if (start > xl) {
        // Pixel xl fails: the first passing pixel of the span, if any.
        for (s = start; s <= xr && !pass(s); ++s) {
        }
        if (s > xr) {
            set_bit_run(visited, markFrom, start > xr ? xl : xr);
            return KERNEL_SUCCESS;
        }
    } else {
        // The part that reaches left of the span turns back to the opposite row.
        if (start < xl && (status = push_span(c, opposite, start, xl - 1, 1 - direction)) != KERNEL_SUCCESS)
            return status;
        s = start;
    }
    for (;;) {
        // Right extension of the run from s.
        int32_t e = s + 1;
        while (e < width && pass(e)) ++e;
        --e;
        set_bit_run(fill, s, e);
        if ((status = push_span(c, next, s, e, direction)) != KERNEL_SUCCESS) return status;
        if (e >= xr) {
            if (e > xr && (status = push_span(c, opposite, xr, e, 1 - direction)) != KERNEL_SUCCESS) return status;
            set_bit_run(visited, markFrom, e);
            return KERNEL_SUCCESS;
        }
        // The next passing pixel of the span (pixel e + 1 fails).
        for (s = e + 2; s <= xr && !pass(s); ++s) {
        }
        if (s > xr) {
            set_bit_run(visited, markFrom, xr);
            return KERNEL_SUCCESS;
        }
    }
}

int magic_wand_region(BitmapHandle* bitmap, int32_t x, int32_t y, uint32_t exclusionColor, uint32_t lowerTolerance,
                      uint32_t upperTolerance, int32_t mode, int32_t exclusion) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return kInvalidImage;
    // The seed must lie in the bitmap before any pixel is read.
    if (x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height) return KERNEL_ERROR_INVALID_PARAMETER;
    MagicWandContext* c = static_cast<MagicWandContext*>(
        kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(MagicWandContext), kSourceTag));
    if (!c) return KERNEL_ERROR_NO_MEMORY;
    c->bitmap = bitmap;
    int status = set_pixel_format(c);
    uint8_t seedBytes[8] = {};
    if (status == KERNEL_SUCCESS) status = read_seed(c, x, y, seedBytes);
    if (status == KERNEL_SUCCESS) {
        const int32_t bpp = bitmap->BitsPerPixel;
        if ((bpp == 12 || bpp == 16) && bitmap->Order == ORDER_GRAY && (lowerTolerance & kGreyForm) &&
            (upperTolerance & kGreyForm)) {
            const int32_t high = bitmap->HighBit < 0 ? bpp - 1 : bitmap->HighBit;
            c->signShift = 15 - high < 0 ? 0 : 15 - high > 15 ? 15 : 15 - high;
            set_raw_bounds(c, raw_sample(*c, seedBytes, x), lowerTolerance, upperTolerance);
        } else {
            int32_t seed[3];
            pixel_channels(*c, seedBytes, x, seed);
            set_colour_bounds(c, seed, exclusionColor, lowerTolerance, upperTolerance, exclusion);
        }
    }

    // Work storage: the two maps, the stack, a row buffer and the row slots.
    BitmapHandle visited, fill;
    memset(&visited, 0, sizeof visited);
    memset(&fill, 0, sizeof fill);
    const int32_t width = bitmap->Width, height = bitmap->Height;
    if (status == KERNEL_SUCCESS)
        status = V_CreateBitmap(&visited, BITMAP_HANDLE_SIZE, kMapRequest, width, height, 0, bitmap->ViewPerspective);
    if (status == KERNEL_SUCCESS)
        status = V_CreateBitmap(&fill, BITMAP_HANDLE_SIZE, kMapRequest, width, height, 0, bitmap->ViewPerspective);
    if (status == KERNEL_SUCCESS) {
        c->stack = static_cast<SeedSpan*>(
            kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, 1, kBlockSpans, sizeof(SeedSpan), kSourceTag));
        c->blocks = 1;
        uint64_t rowBytes = bitmap->BytesPerLine;
        if ((uint64_t)width * 3 > rowBytes) rowBytes = (uint64_t)width * 3;
        const uint64_t passBytes = (uint64_t)width * kRowSlots;
        if (rowBytes + 8 <= 0xFFFFFFFFull && passBytes <= 0xFFFFFFFFull) {
            c->rowBuffer =
                static_cast<uint8_t*>(kernel_allocator(KERNEL_MEMORY_HEAP, 1, (uint32_t)rowBytes + 8, 1, kSourceTag));
            c->passRows =
                static_cast<uint8_t*>(kernel_allocator(KERNEL_MEMORY_HEAP, 0, (uint32_t)passBytes, 1, kSourceTag));
        }
        if (!c->stack || !c->rowBuffer || !c->passRows) status = KERNEL_ERROR_NO_MEMORY;
        for (int32_t& r : c->slotRow) r = -1;
    }
    if (status == KERNEL_SUCCESS) {
        int sourceTaken = 0, visitedTaken = 0, fillTaken = 0;
        status = access_bitmap_checked(bitmap, &sourceTaken);
        if (status == KERNEL_SUCCESS) status = access_bitmap_checked(&visited, &visitedTaken);
        if (status == KERNEL_SUCCESS) status = access_bitmap_checked(&fill, &fillTaken);
        if (status == KERNEL_SUCCESS) {
            const size_t bytes = (size_t)visited.BytesPerLine * height;
            memset(visited.pData, 0, bytes);
            memset(fill.pData, 0, bytes);
            c->visitedRows = visited.pData;
            c->fillRows = fill.pData;
            c->rowStride = (int32_t)visited.BytesPerLine;
            status = run_fill(c, x, y);
        }
        status = release_bitmap_checked(&fill, fillTaken, status);
        status = release_bitmap_checked(&visited, visitedTaken, status);
        status = release_bitmap_checked(bitmap, sourceTaken, status);
    }
    if (c->stack) global_block_free(c->stack);
    if (c->rowBuffer) kernel_free(KERNEL_MEMORY_HEAP, c->rowBuffer);
    if (c->passRows) kernel_free(KERNEL_MEMORY_HEAP, c->passRows);
    kernel_free(KERNEL_MEMORY_HEAP, c);
    if (visited.StructSize) V_FreeBitmap(&visited);
    if (status == KERNEL_SUCCESS) {
        status = V_SetBitmapRegionWhite(&fill, 0);
        if (status == KERNEL_SUCCESS) status = set_bitmap_region(bitmap, nullptr, fill.pRegion, mode);
        fill.pRegion = nullptr;  // now the source's, or consumed
    }
    if (fill.StructSize) V_FreeBitmap(&fill);
    return status;
}

int V_SetBitmapRegionMagicWand(BitmapHandle* bitmap, int32_t x, int32_t y, uint32_t lowerTolerance,
                               uint32_t upperTolerance, int32_t mode) {
    if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return magic_wand_region(bitmap, x, y, 0, lowerTolerance, upperTolerance, mode, 0);
}

int V_SetBitmapRegionMagicWandEx(BitmapHandle* bitmap, int32_t x, int32_t y, uint32_t exclusionColor,
                                 uint32_t lowerTolerance, uint32_t upperTolerance, int32_t mode) {
    if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return magic_wand_region(bitmap, x, y, exclusionColor, lowerTolerance, upperTolerance, mode, 1);
}
