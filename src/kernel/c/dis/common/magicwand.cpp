// The magic wand: a scanline seed fill over a visited map and a fill map, the
// fill map's set pixels taken as the region.
#include "src/kernel/c/dis/common/magicwand.h"
#include <emmintrin.h>
#include <string.h>
#include <initializer_list>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/dis/common/regioninternal.h"
#include "src/kernel/c/dis/common/rgncolor.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/colorvalue.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/pixel.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/vxkrna.h"

using namespace region_internal;

namespace {

const int32_t kBlockSpans = 32768;
const uint32_t kGreyForm = COLOR_KIND_GRAY << 24;

inline uint32_t load16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }

// The 12-bit sample of column x from the two bytes at the byte that holds it:
// the low 12 bits of the little-endian word for even columns, the high 12 bits
// for odd ones.
inline uint32_t sample12_at(const uint8_t* p, int32_t x) { return x & 1 ? load16(p) >> 4 : load16(p) & 0xFFF; }

inline uint32_t expand5(uint32_t f) { return (f << 3) | (f >> 2); }

int32_t stored_bpp(const MagicWandContext& c) { return c.format == WAND_CONVERTED ? 24 : c.bitmap->BitsPerPixel; }

// The blue, green and red channel values of a pixel: for whole-byte formats the
// pixel whose bytes start at p (after conversion for WAND_CONVERTED), for
// packed ones (indexes, 12-bit grey) pixel i of the byte-aligned pixels at p.
template <WandPixelFormat F>
inline void pixel_channels(const MagicWandContext& c, const uint8_t* p, int32_t i, int32_t* ch) {
    auto entry = [&](const RGBQUAD& q) {
        ch[0] = q.rgbBlue;
        ch[1] = q.rgbGreen;
        ch[2] = q.rgbRed;
    };
    if constexpr (F == WAND_INDEX) {
        entry(c.palette[packed::get_field(p, (uint32_t)i, c.bitmap->BitsPerPixel)]);
    } else if constexpr (F == WAND_GREY12 || F == WAND_GREY16) {
        const uint32_t g = ((F == WAND_GREY12 ? packed::get12(p, (uint32_t)i) : load16(p)) >> c.greyShift) & c.greyMask;
        if (c.lut) return entry(c.lut[g]);
        const bool scale = F == WAND_GREY12 || c.greyMask < 65535;
        ch[0] = ch[1] = ch[2] = (int32_t)(scale ? g * 65535 / c.greyMask : g);
    } else if constexpr (F == WAND_555_BGR || F == WAND_555_RGB) {
        const uint32_t v = load16(p), low = expand5(v & 31), high = expand5((v >> 10) & 31);
        ch[0] = (int32_t)(F == WAND_555_BGR ? low : high);
        ch[1] = (int32_t)expand5((v >> 5) & 31);
        ch[2] = (int32_t)(F == WAND_555_BGR ? high : low);
    } else if constexpr (F == WAND_565) {
        const uint32_t v = load16(p), g = (v >> 5) & 63;
        ch[0] = (int32_t)expand5(v & 31);
        ch[1] = (int32_t)((g << 2) | (g >> 4));
        ch[2] = (int32_t)expand5(v >> 11);
    } else if constexpr (F == WAND_BGR || F == WAND_CONVERTED) {
        ch[0] = p[0];
        ch[1] = p[1];
        ch[2] = p[2];
    } else if constexpr (F == WAND_RGB) {
        ch[0] = p[2];
        ch[1] = p[1];
        ch[2] = p[0];
    } else if constexpr (F == WAND_BGR_WORDS) {
        ch[0] = p[1];
        ch[1] = p[3];
        ch[2] = p[5];
    } else {
        ch[0] = p[5];
        ch[1] = p[3];
        ch[2] = p[1];
    }
}

// A raw sample of the raw path made signed when the data is: the sign bit
// (HighBit) is brought to bit 15 and the value shifted back.
inline int32_t signed_raw(const MagicWandContext& c, uint32_t v) {
    if (!(c.bitmap->Flags & BITMAP_SIGNED)) return (int32_t)v;
    const int32_t s = c.signShift;
    return (int16_t)(uint16_t)(v << s) / (1 << s);
}

inline bool channels_pass(const MagicWandContext& c, const int32_t* ch) {
    for (int i = 0; i < 3; ++i) {
        const int32_t v = c.signedChannels ? (int16_t)ch[i] : ch[i];
        if (v < c.lower[i] || v > c.upper[i]) return false;
    }
    return !(c.exclusion &&
             (ch[0] == c.exclusionColor[0] || ch[1] == c.exclusionColor[1] || ch[2] == c.exclusionColor[2]));
}

// Tests n pixels from column x0 whose stored bytes start at bytes (the byte of
// pixel x0); out[i] is 1 when pixel x0 + i passes.
// Tests the n byte-aligned pixels whose stored bytes start at bytes; out[i] is
// 1 when pixel i passes.
template <WandPixelFormat F>
void test_pixels_as(const MagicWandContext& c, const uint8_t* bytes, int32_t n, uint8_t* out) {
    const int32_t bpp = stored_bpp(c);
    const uint32_t step = bpp >= 16 ? (uint32_t)bpp / 8 : 0;
    // Calls test(bytes, i) for each pixel: whole-byte pixels at their own bytes,
    // packed ones by index from the start.
    auto each = [&](auto test) {
        if (step) {
            const uint8_t* p = bytes;
            for (int32_t i = 0; i < n; ++i, p += step) out[i] = test(p, i);
        } else {
            for (int32_t i = 0; i < n; ++i) out[i] = test(bytes, i);
        }
    };
    if (c.raw) {
        const bool isSigned = (c.bitmap->Flags & BITMAP_SIGNED) != 0;
        const int32_t lo = isSigned ? c.signedLower : c.unsignedLower, hi = isSigned ? c.signedUpper : c.unsignedUpper;
        each([&](const uint8_t* p, int32_t i) {
            const int32_t v = signed_raw(c, F == WAND_GREY12 ? packed::get12(p, (uint32_t)i) : load16(p));
            return v >= lo && v <= hi;
        });
    } else if (c.signedChannels || c.exclusion) {
        each([&](const uint8_t* p, int32_t i) {
            int32_t ch[3];
            pixel_channels<F>(c, p, i, ch);
            return channels_pass(c, ch);
        });
    } else {
        // Unsigned channels without an exclusion colour: lower <= upper always, so
        // one unsigned comparison tests each channel. The bounds are held apart
        // from the context, which the answers written could alias.
        const int32_t l0 = c.lower[0], l1 = c.lower[1], l2 = c.lower[2];
        const uint32_t s0 = (uint32_t)(c.upper[0] - l0), s1 = (uint32_t)(c.upper[1] - l1),
                       s2 = (uint32_t)(c.upper[2] - l2);
        each([&](const uint8_t* p, int32_t i) {
            int32_t ch[3];
            pixel_channels<F>(c, p, i, ch);
            return ((uint32_t)(ch[0] - l0) <= s0) & ((uint32_t)(ch[1] - l1) <= s1) & ((uint32_t)(ch[2] - l2) <= s2);
        });
    }
}

void test_pixels(const MagicWandContext& c, const uint8_t* bytes, int32_t n, uint8_t* out) {
    switch (c.format) {
    case WAND_INDEX: return test_pixels_as<WAND_INDEX>(c, bytes, n, out);
    case WAND_GREY12: return test_pixels_as<WAND_GREY12>(c, bytes, n, out);
    case WAND_GREY16: return test_pixels_as<WAND_GREY16>(c, bytes, n, out);
    case WAND_555_BGR: return test_pixels_as<WAND_555_BGR>(c, bytes, n, out);
    case WAND_555_RGB: return test_pixels_as<WAND_555_RGB>(c, bytes, n, out);
    case WAND_565: return test_pixels_as<WAND_565>(c, bytes, n, out);
    case WAND_BGR: return test_pixels_as<WAND_BGR>(c, bytes, n, out);
    case WAND_RGB: return test_pixels_as<WAND_RGB>(c, bytes, n, out);
    case WAND_BGR_WORDS: return test_pixels_as<WAND_BGR_WORDS>(c, bytes, n, out);
    case WAND_RGB_WORDS: return test_pixels_as<WAND_RGB_WORDS>(c, bytes, n, out);
    case WAND_CONVERTED: return test_pixels_as<WAND_CONVERTED>(c, bytes, n, out);
    }
}

// Reads the stored bytes of n pixels of row y from column x0 (a multiple of 8,
// so that they start on a byte; n at most a group) into the context's group
// buffer, converted for WAND_CONVERTED: 1 or a status.
int read_pixels(MagicWandContext* c, int32_t y, int32_t x0, int32_t n) {
    BitmapHandle* b = c->bitmap;
    const int32_t bpp = b->BitsPerPixel;
    const uint32_t first = (uint32_t)packed::pixel_bytes(x0, bpp), end = (uint32_t)packed::pixel_bytes(x0 + n, bpp);
    if (c->directRows) {
        memcpy(c->groupBytes, c->directRows + (size_t)y * b->BytesPerLine + first, end - first);
    } else {
        const int got = V_GetBitmapRowCol(b, c->groupBytes, (uint32_t)y, (uint32_t)x0, end - first);
        if (got < 0) return got;
    }
    if (c->format == WAND_CONVERTED)
        return convert_row_buffer(c->groupBytes, n, bpp, 24, ORDER_5, ORDER_BGR, nullptr, nullptr, nullptr, 0, -1, -1,
                                  0, nullptr);
    return KERNEL_SUCCESS;
}

const int32_t kGroup = 128;
const int32_t kGroupWords = kGroup / 32;

inline int32_t lowest_bit(uint32_t w) { return __builtin_ctz(w); }
inline int32_t highest_bit(uint32_t w) { return 31 - __builtin_clz(w); }

// The fill's maps, one 32-bit word per 32 pixels of a row (bit i of word j is
// pixel 32 j + i): the colour test's answers, worked out a group of 128 pixels
// at a time when the fill first reaches the group, and the pixels of the area.
// A pixel is a candidate when it passes and is not yet in the area.
class FillMaps {
public:
    explicit FillMaps(MagicWandContext* c) : c_(c), width_(c->bitmap->Width), words_(c->rowWords) {}

    uint32_t candidates(int32_t y, int32_t j) {
        return pass_word(y, j) & ~c_->areaBits[(size_t)y * words_ + j];
    }
    bool passes(int32_t y, int32_t x) { return (pass_word(y, x >> 5) >> (x & 31)) & 1; }

    // The first candidate of first..last, or last + 1.
    int32_t next_candidate(int32_t y, int32_t first, int32_t last) {
        for (int32_t j = first >> 5; j <= (last >> 5); ++j) {
            uint32_t w = candidates(y, j);
            if (j == (first >> 5)) w &= ~0u << (first & 31);
            if (w) {
                const int32_t x = j * 32 + lowest_bit(w);
                return x <= last ? x : last + 1;
            }
        }
        return last + 1;
    }
    // The last candidate of the run of candidates that holds x.
    int32_t run_end(int32_t y, int32_t x) {
        for (int32_t j = x >> 5; j < words_; ++j) {
            uint32_t w = ~candidates(y, j);
            if (j == (x >> 5)) w &= ~0u << (x & 31);
            if (w) return j * 32 + lowest_bit(w) - 1;  // the bits past the width never pass
        }
        return width_ - 1;
    }
    // The first candidate of the run of candidates that holds x.
    int32_t run_start(int32_t y, int32_t x) {
        for (int32_t j = x >> 5; j >= 0; --j) {
            uint32_t w = ~candidates(y, j);
            if (j == (x >> 5)) w &= (x & 31) == 31 ? ~0u : (1u << ((x & 31) + 1)) - 1;
            if (w) return j * 32 + highest_bit(w) + 1;
        }
        return 0;
    }
    // Pixels first..last join the area.
    void add(int32_t y, int32_t first, int32_t last) {
        uint32_t* row = c_->areaBits + (size_t)y * words_;
        const int32_t a = first >> 5, z = last >> 5;
        const uint32_t head = ~0u << (first & 31), tail = ~0u >> (31 - (last & 31));
        if (a == z) {
            row[a] |= head & tail;
        } else {
            row[a] |= head;
            for (int32_t j = a + 1; j < z; ++j) row[j] = ~0u;
            row[z] |= tail;
        }
        int32_t* span = c_->areaWords + 2 * (size_t)y;
        if (a < span[0]) span[0] = a;
        if (z > span[1]) span[1] = z;
    }

private:
    uint32_t pass_word(int32_t y, int32_t j) {
        const int32_t g = j / kGroupWords;
        uint8_t* done = c_->groupsDone + (size_t)y * c_->groups + g;
        if (!*done) {
            test_group(y, g);
            *done = 1;
        }
        return c_->passBits[(size_t)y * words_ + j];
    }
    void test_group(int32_t y, int32_t g) {
        const int32_t x0 = g * kGroup, n = width_ - x0 < kGroup ? width_ - x0 : kGroup;
        uint8_t* answers = c_->groupPasses;
        const BitmapHandle* b = c_->bitmap;
        const uint8_t* bytes = nullptr;
        int status = KERNEL_SUCCESS;
        if (c_->directRows && c_->format != WAND_CONVERTED)
            bytes = c_->directRows + (size_t)y * b->BytesPerLine + packed::pixel_bytes(x0, b->BitsPerPixel);
        else if ((status = read_pixels(c_, y, x0, n)) == KERNEL_SUCCESS)
            bytes = c_->groupBytes;
        // Whole runs of 16 three-byte pixels in lanes where the plain range test
        // applies, the rest one by one.
        uint32_t sixteens[kGroup / 16];
        int32_t whole = 0;
        if (bytes && three_byte_ranges()) {
            whole = n & ~15;
            for (int32_t i = 0; i < whole; i += 16) sixteens[i / 16] = sixteen_in_range(bytes + 3 * i);
        }
        if (bytes) {
            test_pixels(*c_, bytes + (size_t)3 * whole, n - whole, answers + whole);
        } else {
            // The fill stops with the first failure; until then the group fails.
            memset(answers, 0, (size_t)n);
            if (c_->readStatus == KERNEL_SUCCESS) c_->readStatus = status;
        }
        memset(answers + n, 0, (size_t)(kGroup - n));
        uint32_t* out = c_->passBits + (size_t)y * words_ + (size_t)g * kGroupWords;
        const int32_t words = (n + 31) / 32;
        const __m128i zero = _mm_setzero_si128();
        auto half = [&](int32_t first) {
            if (first + 16 <= whole) return sixteens[first / 16];
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(answers + first));
            return (uint32_t)_mm_movemask_epi8(_mm_cmpgt_epi8(a, zero));
        };
        for (int32_t k = 0; k < words; ++k) out[k] = half(32 * k) | half(32 * k + 16) << 16;
    }
    // 24-bit colour (blue, green, red or red, green, blue bytes) tested on its
    // unsigned bounds alone: no exclusion colour, no raw samples.
    bool three_byte_ranges() const {
        const WandPixelFormat f = c_->format;
        return !c_->raw && !c_->signedChannels && !c_->exclusion &&
               (f == WAND_CONVERTED || ((f == WAND_BGR || f == WAND_RGB) && c_->bitmap->BitsPerPixel == 24));
    }
    // Bit i set when pixel i of the 16 at p passes: each byte b of the 48 is
    // tested as b - lower <= upper - lower in unsigned bytes (lower <= upper),
    // and a pixel passes when its three bytes do.
    uint32_t sixteen_in_range(const uint8_t* p) {
        if (!rangesReady_) {
            uint8_t lo[48], span[48];
            for (int32_t i = 0; i < 48; ++i) {
                const int32_t ch = c_->format == WAND_RGB ? 2 - i % 3 : i % 3;
                lo[i] = (uint8_t)c_->lower[ch];
                span[i] = (uint8_t)(c_->upper[ch] - c_->lower[ch]);
            }
            for (int v = 0; v < 3; ++v) {
                lows_[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + 16 * v));
                spans_[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(span + 16 * v));
            }
            rangesReady_ = true;
        }
        uint64_t m = 0;
        for (int v = 0; v < 3; ++v) {
            const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v)), lows_[v]);
            m |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, spans_[v]), d)) << (16 * v);
        }
        uint32_t bits = 0;
        for (int q = 0; q < 4; ++q) bits |= (uint32_t)kTriples.bits[(m >> (12 * q)) & 0xFFF] << (4 * q);
        return bits;
    }
    __m128i lows_[3], spans_[3];
    bool rangesReady_ = false;
    MagicWandContext* c_;
    int32_t width_, words_;
};

// Pushes a span whose row lies in the bitmap: 1, or -1 when the stack cannot grow.
int push_span(MagicWandContext* c, int32_t y, int32_t left, int32_t right) {
    if (y < 0 || y >= c->bitmap->Height) return KERNEL_SUCCESS;
    if (c->count >= c->blocks * kBlockSpans) {
        const uint64_t bytes = (uint64_t)(c->blocks + 1) * kBlockSpans * sizeof(SeedSpan);
        if (bytes > 0xFFFFFFFFull) return KERNEL_ERROR_NO_MEMORY;
        void* grown = kernel_reallocator(KERNEL_MEMORY_GLOBAL_LOCKED, c->stack, (uint32_t)bytes);
        if (!grown) return KERNEL_ERROR_NO_MEMORY;
        c->stack = static_cast<SeedSpan*>(grown);
        c->blocks++;
    }
    c->stack[c->top] = SeedSpan{y, left, right};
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

// The stored bytes of the eight pixels (fewer at the row's end) of row y that
// hold pixel x, from the first of them (converted for WAND_CONVERTED), in the
// group buffer, read under the bitmap's access lock.
int read_pixel_block(MagicWandContext* c, int32_t x, int32_t y, int32_t* first, int32_t* count) {
    *first = x & ~7;
    *count = c->bitmap->Width - *first < 8 ? c->bitmap->Width - *first : 8;
    int taken = 0;
    int status = access_bitmap_checked(c->bitmap, &taken);
    if (status == KERNEL_SUCCESS) status = read_pixels(c, y, *first, *count);
    return release_bitmap_checked(c->bitmap, taken, status);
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
    const bool wide = grey16_without_active_lut(b) != 0, isSigned = (b->Flags & BITMAP_SIGNED) != 0;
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

// One span taken from the stack: the runs of candidates that meet pixels
// left..right of row y join the area (a run at left reaching further left,
// the last run further right), and the spans beside each run in the rows
// above and below go on the stack.
int fill_runs(MagicWandContext* c, FillMaps& maps, int32_t y, int32_t left, int32_t right) {
    int32_t x = maps.next_candidate(y, left, right);
    while (x <= right) {
        const int32_t first = x == left ? maps.run_start(y, x) : x, last = maps.run_end(y, x);
        maps.add(y, first, last);
        int status = push_span(c, y - 1, first, last);
        if (status == KERNEL_SUCCESS) status = push_span(c, y + 1, first, last);
        if (status != KERNEL_SUCCESS) return status;
        if (last + 2 > right) break;
        x = maps.next_candidate(y, last + 2, right);  // pixel last + 1 is no candidate
    }
    return c->readStatus;
}

// The fill proper: the seed, then spans until the stack is empty.
int run_fill(MagicWandContext* c, int32_t x, int32_t y) {
    FillMaps maps(c);
    // A seed that fails its own test (the exclusion colour) starts no fill.
    if (!maps.passes(y, x)) return c->readStatus;
    int status = push_span(c, y, x, x);
    while (status == KERNEL_SUCCESS && c->count > 0) {
        const SeedSpan s = c->stack[--c->top];
        c->count--;
        status = fill_runs(c, maps, s.y, s.left, s.right);
    }
    return status;
}

// The region of the area's runs, row by row over the whole bitmap, as the
// region of a 1-bit map of the area would be built.
int area_region(MagicWandContext* c, BitmapRegion** out) {
    const int32_t width = c->bitmap->Width, height = c->bitmap->Height;
    RegionBuilder builder;
    const RECT whole = {0, 0, width, height};
    int status = region_builder_start(&builder, &whole);
    for (int32_t y = 0; status == KERNEL_SUCCESS && y < height; ++y) {
        const uint32_t* row = c->areaBits + (size_t)y * c->rowWords;
        const int32_t* span = c->areaWords + 2 * (size_t)y;
        int32_t start = -1;  // the first pixel of a run still open
        for (int32_t j = span[0]; j <= span[1]; ++j) {
            const uint32_t w = row[j];
            int32_t from = 0;  // the bits below this one are dealt with
            for (;;) {
                if (start < 0) {
                    const uint32_t set = w & (~0u << from);
                    if (!set) break;
                    from = lowest_bit(set);
                    start = j * 32 + from;
                }
                const uint32_t clear = ~w & (~0u << from);
                if (!clear) break;  // the run goes on into the next word
                from = lowest_bit(clear);
                region_builder_add_run(&builder, start, j * 32 + from);
                start = -1;
            }
        }
        if (start >= 0) region_builder_add_run(&builder, start, (span[1] + 1) * 32 < width ? (span[1] + 1) * 32 : width);
        status = region_builder_end_row(&builder);
    }
    if (status != KERNEL_SUCCESS) {
        region_builder_abandon(&builder);
        return status;
    }
    region_builder_finish(&builder);
    *out = builder.region;
    return KERNEL_SUCCESS;
}

}  // namespace

int wand_pixel_matches(MagicWandContext* context, int32_t y, int32_t x) {
    if (!context || !context->bitmap || x < 0 || y < 0 || x >= context->bitmap->Width || y >= context->bitmap->Height)
        return 0;
    int32_t first, count;
    if (read_pixel_block(context, x, y, &first, &count) != KERNEL_SUCCESS) return 0;
    uint8_t passes[8];
    test_pixels(*context, context->groupBytes, count, passes);
    return passes[x - first];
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
    c->readStatus = KERNEL_SUCCESS;
    int status = set_pixel_format(c);
    if (status == KERNEL_SUCCESS) {
        const int32_t bpp = bitmap->BitsPerPixel;
        if ((bpp == 12 || bpp == 16) && bitmap->Order == ORDER_GRAY && (lowerTolerance & kGreyForm) &&
            (upperTolerance & kGreyForm)) {
            // Raw samples: the seed's stored bits.
            uint8_t bits[2] = {};
            status = V_GetPixelData(bitmap, bits, y, x, sizeof bits);
            const int32_t high = bitmap->HighBit < 0 ? bpp - 1 : bitmap->HighBit;
            c->signShift = 15 - high < 0 ? 0 : 15 - high > 15 ? 15 : 15 - high;
            const uint32_t v = bpp == 12 ? sample12_at(bits, x) : load16(bits);
            if (status == KERNEL_SUCCESS) set_raw_bounds(c, signed_raw(*c, v), lowerTolerance, upperTolerance);
        } else {
            // Colours: the seed's colour value in the channels of the bitmap's scale.
            const uint32_t colour = V_GetPixelColor(bitmap, y, x, nullptr);
            if (colour == COLOR_READ_FAILED) {
                status = KERNEL_ERROR_INVALID_PARAMETER;
            } else {
                int32_t seed[3];
                word_channels(colour, grey16_without_active_lut(bitmap) != 0, seed);
                set_colour_bounds(c, seed, exclusionColor, lowerTolerance, upperTolerance, exclusion);
            }
        }
    }

    // Work storage: the stack and the maps. The maps of answers and of the
    // area are read only where they were written (the groups tested, the
    // words of each row that the area reaches).
    const int32_t width = bitmap->Width, height = bitmap->Height;
    BitmapRegion* region = nullptr;
    if (status == KERNEL_SUCCESS) {
        c->stack = static_cast<SeedSpan*>(
            kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, 0, kBlockSpans, sizeof(SeedSpan), kSourceTag));
        c->blocks = 1;
        c->rowWords = (int32_t)(((int64_t)width + 31) / 32);
        c->groups = (int32_t)(((int64_t)width + kGroup - 1) / kGroup);
        const uint64_t words = (uint64_t)c->rowWords * (uint32_t)height;
        c->passBits = heap_array<uint32_t>(words);
        c->areaBits = heap_array<uint32_t>(words, 1);
        c->areaWords = heap_array<int32_t>(2 * (uint64_t)(uint32_t)height);
        c->groupsDone = heap_array<uint8_t>((uint64_t)c->groups * (uint32_t)height, 1);
        if (!c->stack || !c->passBits || !c->areaBits || !c->areaWords || !c->groupsDone) {
            status = KERNEL_ERROR_NO_MEMORY;
        } else {
            for (int32_t r = 0; r < height; ++r) {
                c->areaWords[2 * r] = c->rowWords;  // none yet
                c->areaWords[2 * r + 1] = -1;
            }
        }
    }
    if (status == KERNEL_SUCCESS) {
        int sourceTaken = 0;
        status = access_bitmap_checked(bitmap, &sourceTaken);
        if (status == KERNEL_SUCCESS) {
            c->directRows = direct_bitmap_rows(bitmap);
            status = run_fill(c, x, y);
        }
        status = release_bitmap_checked(bitmap, sourceTaken, status);
    }
    if (status == KERNEL_SUCCESS) status = area_region(c, &region);
    if (c->stack) global_block_free(c->stack);
    heap_release(c->passBits);
    heap_release(c->areaBits);
    heap_release(c->areaWords);
    heap_release(c->groupsDone);
    kernel_free(KERNEL_MEMORY_HEAP, c);
    if (status != KERNEL_SUCCESS) return status;
    // Clipped to the bitmap as a region set on a map of the bitmap's size is.
    const RECT whole = {0, 0, width, height};
    if ((status = clip_region_to_rect(region, &whole)) != KERNEL_SUCCESS) {
        free_region_record(region);
        return status;
    }
    return set_bitmap_region(bitmap, nullptr, region, mode);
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
