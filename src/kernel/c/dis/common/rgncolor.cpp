// Regions from colours: RGB ranges, HSV ranges and single colours, with the
// 16-bit grey paths of grey 12- and 16-bit bitmaps.
#include "src/kernel/c/dis/common/rgncolor.h"
#include <emmintrin.h>
#include <string.h>
#include "src/kernel/c/dis/common/hsvhls.h"
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/dis/common/regioninternal.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/colorvalue.h"
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/vxkrna.h"

using namespace region_internal;

namespace {

const uint32_t kGreyForm = COLOR_KIND_GRAY << 24;  // bit 26

bool grey_form(uint32_t word) { return (word & kGreyForm) != 0; }

// Three 8-bit channels of a colour word.
struct Channels {
    int32_t red, green, blue;
};

bool allocated(const BitmapHandle* bitmap) { return bitmap && (bitmap->Flags & BITMAP_ALLOCATED); }

// How the rows of a bitmap deeper than 8 bits are brought to the depth they are
// tested at.
struct Conversion {
    int32_t depth;           // 24 (blue, green, red bytes) or 16 (grey samples)
    const RGBQUAD* palette;  // the 8-bit look-up table of grey data, or null
    const uint16_t* lut16;
    uint32_t flags;
    int32_t lowBit, highBit;
};

// A conversion of rows to 24-bit blue, green, red or to 16-bit grey samples,
// through the grey window (grey data) and, when withLut is set, the active 8-bit
// look-up table of grey data.
Conversion conversion_of(const BitmapHandle* bitmap, int32_t depth, bool withLut, const uint16_t* lut16, int32_t lowBit,
                         int32_t highBit) {
    const bool grey = bitmap->Order == ORDER_GRAY;
    Conversion c = {depth, nullptr, lut16, grey ? ROWCONV_SRC_GRAY | ROWCONV_SRC_WINDOW : 0u, lowBit, highBit};
    if (withLut && grey && bitmap->pLUT && (bitmap->Flags & BITMAP_USE_LUT)) c.palette = bitmap->pLUT;
    return c;
}

// The conversion of the RGB-range and single-colour tests: the whole depth for
// signed data, else the bitmap's window.
Conversion to_bgr_for_colors(const BitmapHandle* bitmap) {
    if (bitmap->Flags & BITMAP_SIGNED) return conversion_of(bitmap, 24, true, nullptr, 0, bitmap->BitsPerPixel - 1);
    return conversion_of(bitmap, 24, true, nullptr, bitmap->LowBit, bitmap->HighBit);
}

// The conversion of the 16-bit grey paths that keep the bitmap's window.
Conversion to_grey16_windowed(const BitmapHandle* bitmap) {
    return conversion_of(bitmap, 16, true, get_bitmap_lut16(bitmap, 0), bitmap->LowBit, bitmap->HighBit);
}

// Adds every maximal run of pixels that pass, in increasing x.
template <typename Pass>
inline void add_passing_runs(RegionBuilder* builder, int32_t width, Pass pass) {
    int32_t x = 0;
    while (x < width) {
        while (x < width && !pass(x)) ++x;
        if (x >= width) return;
        const int32_t start = x;
        while (x < width && pass(x)) ++x;
        region_builder_add_run(builder, start, x);
    }
}

// Blue, green, red bounds of the 24-bit range test (the single-colour test is a
// range of one colour).
struct BgrBounds {
    uint8_t low[3], high[3];  // blue, green, red
};

// The runs of a row of blue, green, red bytes whose channels all lie within the
// bounds. Sixteen pixels (48 bytes) at a time with SSE2: each byte is compared
// with its channel's bounds, the byte answers become pixel answers through a
// table, and the runs of a block are found by bit scans (a block whose pixels
// all pass or all fail extends or ends the run at once); the tail goes pixel by
// pixel.
void add_bgr_range_runs(RegionBuilder* builder, const uint8_t* row, int32_t width, const BgrBounds& b) {
    uint8_t lowBytes[48], highBytes[48];
    for (int i = 0; i < 48; ++i) {
        lowBytes[i] = b.low[i % 3];
        highBytes[i] = b.high[i % 3];
    }
    __m128i lo[3], hi[3];
    for (int j = 0; j < 3; ++j) {
        lo[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lowBytes + 16 * j));
        hi[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(highBytes + 16 * j));
    }
    int32_t start = -1;
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* p = row + 3 * (size_t)x;
        uint32_t m[3];
        for (int j = 0; j < 3; ++j) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
            const __m128i in =
                _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, lo[j]), v), _mm_cmpeq_epi8(_mm_min_epu8(v, hi[j]), v));
            m[j] = (uint32_t)_mm_movemask_epi8(in);
        }
        uint32_t pass;
        if ((m[0] & m[1] & m[2]) == 0xFFFF) {
            pass = 0xFFFF;
        } else {
            pass = (uint32_t)kTriples.bits[m[0] & 0xFFF] |
                   (uint32_t)kTriples.bits[((m[0] >> 12) | (m[1] << 4)) & 0xFFF] << 4 |
                   (uint32_t)kTriples.bits[((m[1] >> 8) | (m[2] << 8)) & 0xFFF] << 8 |
                   (uint32_t)kTriples.bits[m[2] >> 4] << 12;
        }
        // Alternate between the end of a run (the next failing pixel) and the start
        // of the next (the next passing one).
        for (uint32_t i = 0; i < 16;) {
            const uint32_t wanted = (start >= 0 ? ~pass : pass) & (0xFFFFu << i) & 0xFFFF;
            if (!wanted) break;
            i = (uint32_t)__builtin_ctz(wanted);
            if (start >= 0) {
                region_builder_add_run(builder, start, x + (int32_t)i);
                start = -1;
            } else {
                start = x + (int32_t)i;
            }
        }
    }
    for (; x < width; ++x) {
        const uint8_t* p = row + 3 * (size_t)x;
        const bool passes = p[0] >= b.low[0] && p[0] <= b.high[0] && p[1] >= b.low[1] && p[1] <= b.high[1] &&
                            p[2] >= b.low[2] && p[2] <= b.high[2];
        if (passes && start < 0) start = x;
        if (!passes && start >= 0) {
            region_builder_add_run(builder, start, x);
            start = -1;
        }
    }
    if (start >= 0) region_builder_add_run(builder, start, width);
}

// The per-entry answers of a palette test (256 entries, cleared), and whether
// any entry passed.
struct PaletteFlags {
    uint8_t pass[256];
    bool any;
};

// The first nColors palette entries (at most 256); their number, 0 when the
// bitmap's palette cannot be read.
uint32_t read_palette(const BitmapHandle* bitmap, RGBQUAD* entries) {
    const uint32_t count = bitmap->nColors > 256 ? 256 : bitmap->nColors;
    if (!count || V_GetBitmapPaletteEntries(bitmap, 0, (int32_t)count, entries) != KERNEL_SUCCESS) return 0;
    return count;
}

template <typename Test>
void test_palette(const BitmapHandle* bitmap, PaletteFlags* flags, Test test) {
    memset(flags, 0, sizeof *flags);
    RGBQUAD entries[256];
    const uint32_t count = read_palette(bitmap, entries);
    for (uint32_t i = 0; i < count; ++i) {
        flags->pass[i] = test(entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue) ? 1 : 0;
        flags->any |= flags->pass[i] != 0;
    }
}

// The runs of a 1-bit row whose bits equal `bit`, 32 and 8 pixels of one value
// at a time (masks are mostly long runs).
void add_bit_runs(RegionBuilder* builder, const uint8_t* row, int32_t width, uint32_t bit) {
    const uint32_t flip = bit ? 0 : 0xFFFFFFFFu;  // wanted bits become ones
    int32_t start = -1;
    auto step = [&](int32_t x, bool set) {
        if (set && start < 0) start = x;
        if (!set && start >= 0) {
            region_builder_add_run(builder, start, x);
            start = -1;
        }
    };
    int32_t x = 0;
    while (x < width) {
        if ((x & 31) == 0 && width - x >= 32) {
            uint32_t word;
            memcpy(&word, row + (x >> 3), 4);
            word ^= flip;
            if (word == 0 || word == 0xFFFFFFFFu) {
                step(x, word != 0);
                x += 32;
                continue;
            }
        }
        const uint8_t byte = (uint8_t)(row[x >> 3] ^ flip);
        if ((x & 7) == 0 && width - x >= 8 && (byte == 0 || byte == 0xFF)) {
            step(x, byte != 0);
            x += 8;
            continue;
        }
        step(x, (byte >> (7 - (x & 7))) & 1);
        ++x;
    }
    if (start >= 0) region_builder_add_run(builder, start, width);
}

void add_index_runs(RegionBuilder* builder, const uint8_t* row, int32_t width, int32_t bpp, const uint8_t* pass) {
    if (bpp == 1 && pass[0] != pass[1]) {
        add_bit_runs(builder, row, width, pass[1]);
        return;
    }
    if (bpp == 8)
        add_passing_runs(builder, width, [&](int32_t x) { return pass[row[x]] != 0; });
    else
        add_passing_runs(builder, width,
                         [&](int32_t x) { return pass[packed::get_field(row, (uint32_t)x, bpp)] != 0; });
}

// The frame every operation shares: a cleared row buffer and a builder over the
// bitmap; each row read, converted (deeper than 8 bits) and scanned for runs;
// the region applied with the mode. Any failure before set_bitmap_region frees
// what was built and leaves the bitmap as it was. With readRows false no row is
// read and the empty region is applied.
template <typename ScanRow>
int build_from_rows(BitmapHandle* bitmap, int32_t mode, const Conversion& conversion, bool readRows, ScanRow scan) {
    const int32_t width = bitmap->Width, height = bitmap->Height, bpp = bitmap->BitsPerPixel;
    if (width < 0 || height < 0 || !packed::depth_supported(bpp)) return KERNEL_ERROR_INVALID_PARAMETER;
    const bool converts = bpp > 8;
    uint64_t size = bitmap->BytesPerLine;
    if (converts) {
        const uint64_t own = packed::dib_row_bytes(width, bpp), sized = packed::dib_row_bytes(width, conversion.depth);
        if (own > size) size = own;
        if (sized > size) size = sized;
    }
    if (size > 0xFFFFFFF0ull) return KERNEL_ERROR_NO_MEMORY;
    // Cleared, so that no row is ever tested on bytes it was not given.
    uint8_t* row = static_cast<uint8_t*>(kernel_allocator(KERNEL_MEMORY_HEAP, 1, (uint32_t)size + 4, 1, kSourceTag));
    if (!row) return KERNEL_ERROR_NO_MEMORY;
    RegionBuilder builder;
    const RECT whole = {0, 0, width, height};
    int status = region_builder_start(&builder, &whole);
    if (status == KERNEL_SUCCESS && readRows && height > 0) {
        int taken = 0;
        status = access_bitmap_checked(bitmap, &taken);
        for (int32_t y = 0; status == KERNEL_SUCCESS && y < height; ++y) {
            const int got = V_GetBitmapRow(bitmap, row, y, bitmap->BytesPerLine);
            if (got < 0) {
                status = got;
                break;
            }
            if (converts && width > 0) {
                status = convert_row_buffer(row, width, bpp, conversion.depth, bitmap->Order,
                                            conversion.depth == 16 ? ORDER_GRAY : ORDER_BGR, conversion.palette,
                                            nullptr, conversion.lut16, conversion.flags, conversion.lowBit,
                                            conversion.highBit, 0, nullptr);
                if (status != KERNEL_SUCCESS) break;
            }
            scan(&builder, row, width);
            status = region_builder_end_row(&builder);
        }
        status = release_bitmap_checked(bitmap, taken, status);
    }
    kernel_free(KERNEL_MEMORY_HEAP, row);
    if (status != KERNEL_SUCCESS) {
        region_builder_abandon(&builder);
        return status;
    }
    region_builder_finish(&builder);
    return set_bitmap_region(bitmap, nullptr, builder.region, mode);
}

// A palette bitmap: the entries tested once, the rows scanned by index.
template <typename Test>
int build_from_palette(BitmapHandle* bitmap, int32_t mode, Test test) {
    PaletteFlags flags;
    test_palette(bitmap, &flags, test);
    const int32_t bpp = bitmap->BitsPerPixel;
    return build_from_rows(bitmap, mode, Conversion{}, flags.any, [&](RegionBuilder* b, const uint8_t* row, int32_t w) {
        add_index_runs(b, row, w, bpp, flags.pass);
    });
}

// A deeper bitmap under the RGB-range or single-colour test: rows as blue,
// green, red bytes.
int build_from_bgr_range(BitmapHandle* bitmap, int32_t mode, const BgrBounds& bounds) {
    return build_from_rows(
        bitmap, mode, to_bgr_for_colors(bitmap), true,
        [&](RegionBuilder* b, const uint8_t* row, int32_t w) { add_bgr_range_runs(b, row, w, bounds); });
}

// A grey 12- or 16-bit bitmap: rows as 16-bit grey samples.
template <typename Test>
int build_from_grey16(BitmapHandle* bitmap, int32_t mode, const Conversion& conversion, Test test) {
    if (bitmap->BitsPerPixel != 12 && bitmap->BitsPerPixel != 16) return KERNEL_ERROR_INVALID_PARAMETER;
    return build_from_rows(bitmap, mode, conversion, true, [&](RegionBuilder* b, const uint8_t* row, int32_t w) {
        const uint16_t* samples = reinterpret_cast<const uint16_t*>(row);
        add_passing_runs(b, w, [&](int32_t x) { return test(samples[x]); });
    });
}

// The 8-bit channels of a colour word: the grey form's high byte in all three;
// on a grey bitmap the grey level of the colour; else the word's own bytes.
Channels channels_of(const BitmapHandle* bitmap, uint32_t word) {
    if (grey_form(word)) {
        const int32_t level = (int32_t)((word >> 8) & 0xFF);
        return {level, level, level};
    }
    const int32_t r = (int32_t)(word & 0xFF), g = (int32_t)((word >> 8) & 0xFF), b = (int32_t)((word >> 16) & 0xFF);
    if (bitmap->Order == ORDER_GRAY) {
        const int32_t level = (2 * r + 5 * g + b + 4) >> 3;
        return {level, level, level};
    }
    return {r, g, b};
}

inline bool between(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// The hue, saturation and value bytes of an HSV word.
struct HsvRange {
    int32_t lowHue, highHue, lowSat, highSat, lowValue, highValue;
    explicit HsvRange(uint32_t lower, uint32_t upper)
        : lowHue(lower & 0xFF),
          highHue(upper & 0xFF),
          lowSat((lower >> 8) & 0xFF),
          highSat((upper >> 8) & 0xFF),
          lowValue((lower >> 16) & 0xFF),
          highValue((upper >> 16) & 0xFF) {}
    // The hue runs through 0 when the lower hue lies above the upper one.
    bool hue(int32_t h) const {
        return lowHue <= highHue ? between(h, lowHue, highHue) : (h >= lowHue || h <= highHue);
    }
    bool pass(int32_t h, int32_t s, int32_t v) const {
        return hue(h) && between(s, lowSat, highSat) && between(v, lowValue, highValue);
    }
};

// The signed value of a 16-bit sample whose sign bit is HighBit (the top bit
// when negative): shifted up to bit 15, read signed and shifted back.
inline int32_t signed_sample(uint32_t v, int32_t shift) { return (int16_t)(uint16_t)(v << shift) / (1 << shift); }

int32_t sign_shift(const BitmapHandle* bitmap) {
    const int32_t high = bitmap->HighBit < 0 ? bitmap->BitsPerPixel - 1 : bitmap->HighBit;
    int32_t shift = bitmap->BitsPerPixel - high - 1;
    return shift < 0 ? 0 : shift > 15 ? 15 : shift;
}

}  // namespace

int grey16_without_active_lut(const BitmapHandle* bitmap) {
    return (bitmap->BitsPerPixel == 12 || bitmap->BitsPerPixel == 16) && V_IsGrayscaleBitmap(bitmap) != 0 &&
           (!bitmap->pLUT || !(bitmap->Flags & BITMAP_USE_LUT));
}

// ---- Single-value tests -----------------------------------------------------

int rgb_in_range(int32_t red, int32_t green, int32_t blue, uint32_t lower, uint32_t upper) {
    return between(red, lower & 0xFF, upper & 0xFF) && between(green, (lower >> 8) & 0xFF, (upper >> 8) & 0xFF) &&
           between(blue, (lower >> 16) & 0xFF, (upper >> 16) & 0xFF);
}

int hsv_in_range_8(int32_t red, int32_t green, int32_t blue, uint32_t lowerHsv, uint32_t upperHsv) {
    int32_t h, s, v;
    rgb_to_hsv_8(red, green, blue, &h, &s, &v);
    // A hue of a full turn (256) is hue 0.
    return HsvRange(lowerHsv, upperHsv).pass(h & 0xFF, s, v) ? 1 : 0;
}

int grey16_hsv_in_range(uint32_t grey16, uint32_t lowerHsv, uint32_t upperHsv) {
    int32_t h, s, v;
    const int32_t g = (int32_t)(grey16 & 0xFFFF);
    rgb_to_hsv_16(g, g, g, &h, &s, &v);
    // The HSV words are on 8-bit scales: the sample's value is its high byte.
    return HsvRange(lowerHsv, upperHsv).pass(h, s, v >> 8) ? 1 : 0;
}

int grey16_at_most(uint32_t value, int32_t limit) { return (int32_t)(value & 0xFFFF) <= limit ? 1 : 0; }

int grey16_signed_at_most(uint32_t value, int32_t limit) { return (int32_t)(int16_t)(value & 0xFFFF) <= limit ? 1 : 0; }

int region_color_nothing() { return KERNEL_SUCCESS; }

// ---- RGB ranges -------------------------------------------------------------

int region_from_color_range(BitmapHandle* bitmap, uint32_t lower, uint32_t upper, int32_t mode) {
    if (!allocated(bitmap)) return kInvalidImage;
    if ((bitmap->BitsPerPixel == 12 || bitmap->BitsPerPixel == 16) && bitmap->Order == ORDER_GRAY && grey_form(lower) &&
        grey_form(upper))
        return region_from_grey16_range(bitmap, lower, upper, mode);
    const Channels lo = channels_of(bitmap, lower), hi = channels_of(bitmap, upper);
    auto test = [&](int32_t r, int32_t g, int32_t b) {
        return between(r, lo.red, hi.red) && between(g, lo.green, hi.green) && between(b, lo.blue, hi.blue);
    };
    if (bitmap->BitsPerPixel <= 8) return build_from_palette(bitmap, mode, test);
    return build_from_bgr_range(bitmap, mode,
                                BgrBounds{{(uint8_t)lo.blue, (uint8_t)lo.green, (uint8_t)lo.red},
                                          {(uint8_t)hi.blue, (uint8_t)hi.green, (uint8_t)hi.red}});
}

int V_SetBitmapRegionColorRange(BitmapHandle* bitmap, uint32_t lower, uint32_t upper, int32_t mode) {
    if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return region_from_color_range(bitmap, lower, upper, mode);
}

int region_from_grey16_range(BitmapHandle* bitmap, uint32_t lower, uint32_t upper, int32_t mode) {
    if (!allocated(bitmap)) return kInvalidImage;
    // Words without the grey form stand for 256 x their largest (lower) or
    // smallest (upper) channel.
    auto bound = [](uint32_t word, bool isLower) -> uint32_t {
        if (grey_form(word)) return word & 0xFFFF;
        const uint32_t r = word & 0xFF, g = (word >> 8) & 0xFF, b = (word >> 16) & 0xFF;
        const uint32_t m =
            isLower ? (r > g ? (r > b ? r : b) : (g > b ? g : b)) : (r < g ? (r < b ? r : b) : (g < b ? g : b));
        return 256 * m;
    };
    const uint32_t lo = bound(lower, true), hi = bound(upper, false);
    const Conversion plain = conversion_of(bitmap, 16, false, nullptr, 0, bitmap->BitsPerPixel - 1);
    if (bitmap->Flags & BITMAP_SIGNED) {
        const int32_t shift = sign_shift(bitmap), slo = (int16_t)lo, shi = (int16_t)hi;
        return build_from_grey16(bitmap, mode, plain,
                                 [&](uint32_t v) { return between(signed_sample(v, shift), slo, shi); });
    }
    return build_from_grey16(bitmap, mode, plain, [&](uint32_t v) { return v >= lo && v <= hi; });
}

// ---- HSV ranges -------------------------------------------------------------

int build_hsv_range_region(BitmapHandle* bitmap, int32_t mode, uint32_t lowerHsv, uint32_t upperHsv) {
    if (!allocated(bitmap)) return kInvalidImage;
    if (grey16_without_active_lut(bitmap)) return region_from_grey16_hsv_range(bitmap, mode, lowerHsv, upperHsv);
    const HsvRange range(lowerHsv, upperHsv);
    if (bitmap->BitsPerPixel <= 8)
        return build_from_palette(bitmap, mode, [&](int32_t r, int32_t g, int32_t b) {
            return hsv_in_range_8(r, g, b, lowerHsv, upperHsv) != 0;
        });
    // Rows as blue, green, red, then turned into hue, saturation and value bytes
    // (a full turn stored as 0) and tested on those.
    return build_from_rows(bitmap, mode, conversion_of(bitmap, 24, true, nullptr, bitmap->LowBit, bitmap->HighBit),
                           true, [&](RegionBuilder* b, uint8_t* row, int32_t w) {
                               bgr_to_hsv_row_8(row, row, w);
                               add_passing_runs(b, w, [&](int32_t x) {
                                   const uint8_t* p = row + 3 * (size_t)x;
                                   return range.pass(p[0], p[1], p[2]);
                               });
                           });
}

int V_SetBitmapRegionHSVRange(BitmapHandle* bitmap, const uint32_t* lowerHsv, const uint32_t* upperHsv, int32_t mode) {
    if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!lowerHsv || !upperHsv) return KERNEL_ERROR_INVALID_PARAMETER;
    return build_hsv_range_region(bitmap, mode, *lowerHsv, *upperHsv);
}

int region_from_grey16_hsv_range(BitmapHandle* bitmap, int32_t mode, uint32_t lowerHsv, uint32_t upperHsv) {
    if (!allocated(bitmap)) return kInvalidImage;
    const Conversion c = to_grey16_windowed(bitmap);
    return build_from_grey16(bitmap, mode, c,
                             [&](uint32_t v) { return grey16_hsv_in_range(v, lowerHsv, upperHsv) != 0; });
}

// ---- Single colours ---------------------------------------------------------

int region_from_color(BitmapHandle* bitmap, uint32_t color, int32_t mode) {
    if (!allocated(bitmap)) return kInvalidImage;
    if (grey16_without_active_lut(bitmap)) {
        if (grey_form(color)) return region_from_grey16_value(bitmap, color & 0xFFFF, mode);
    } else if (grey_form(color)) {
        color = ((color >> 8) & 0xFF) * 0x010101u;
    }
    const int32_t r = (int32_t)(color & 0xFF), g = (int32_t)((color >> 8) & 0xFF), b = (int32_t)((color >> 16) & 0xFF);
    const int32_t bpp = bitmap->BitsPerPixel;
    if (bpp > 8)
        return build_from_bgr_range(
            bitmap, mode, BgrBounds{{(uint8_t)b, (uint8_t)g, (uint8_t)r}, {(uint8_t)b, (uint8_t)g, (uint8_t)r}});

    RGBQUAD entries[256];
    const uint32_t count = read_palette(bitmap, entries);
    const uint32_t nColors = bitmap->nColors;
    auto same = [&](uint32_t i) {
        return entries[i].rgbRed == r && entries[i].rgbGreen == g && entries[i].rgbBlue == b;
    };
    PaletteFlags flags;
    memset(&flags, 0, sizeof flags);
    uint32_t wanted = nColors;
    if (color_kind(color) == COLOR_KIND_INDEX) {
        wanted = color & ((1u << bpp) - 1);
    } else {
        for (uint32_t i = 0; i < count; ++i)
            if (same(i)) {
                wanted = i;
                break;
            }
    }
    if (wanted < nColors && wanted < 256) {
        flags.any = true;
        // On 8 bits every entry of the colour passes, on fewer only the first.
        if (bpp == 8 && color_kind(color) != COLOR_KIND_INDEX)
            for (uint32_t i = 0; i < count; ++i) flags.pass[i] = same(i) ? 1 : 0;
        else
            flags.pass[wanted] = 1;
    }
    return build_from_rows(bitmap, mode, Conversion{}, flags.any,
                           [&](RegionBuilder* builder, const uint8_t* row, int32_t w) {
                               add_index_runs(builder, row, w, bpp, flags.pass);
                           });
}

int V_SetBitmapRegionWhite(BitmapHandle* bitmap, uint32_t unused) {
    if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    return region_from_color(bitmap, 0xFFFFFF, REGION_MODE_SET);
}

int region_from_grey16_value(BitmapHandle* bitmap, uint32_t value, int32_t mode) {
    if (!allocated(bitmap)) return kInvalidImage;
    const Conversion c = to_grey16_windowed(bitmap);
    const uint32_t wanted = value & 0xFFFF;
    return build_from_grey16(bitmap, mode, c, [&](uint32_t v) { return v == wanted; });
}
