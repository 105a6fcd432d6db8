// Dithering: the record, fetching rows as colour, the index rules of each
// palette kind and the row loops of the three method families.
#include "src/kernel/c/krn/common/windith.h"
#include <emmintrin.h>
#include <string.h>
#include <utility>
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/palmatch.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/rowconvert_pixels.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

const wchar_t* const TAG = L"windith";

const uint8_t ORDERED_MATRIX[8][8] = {
    {0, 128, 32, 160, 8, 136, 40, 168},     {192, 64, 224, 96, 200, 72, 232, 104},
    {48, 176, 16, 144, 56, 184, 24, 152},   {236, 112, 208, 80, 244, 120, 216, 88},
    {12, 140, 44, 172, 4, 132, 36, 164},    {204, 76, 232, 108, 196, 68, 228, 100},
    {60, 188, 28, 156, 52, 180, 20, 148},   {248, 124, 220, 92, 240, 116, 212, 84},
};
const uint8_t CLUSTERED_MATRIX[8][8] = {
    {112, 40, 72, 104, 144, 176, 208, 136}, {88, 8, 16, 48, 192, 232, 240, 168},
    {56, 24, 0, 80, 160, 224, 248, 200},    {96, 64, 32, 120, 128, 216, 184, 152},
    {148, 180, 212, 140, 116, 44, 76, 108}, {196, 236, 244, 172, 92, 12, 20, 52},
    {164, 228, 252, 204, 60, 28, 4, 84},    {132, 220, 188, 156, 100, 68, 36, 124},
};

// Error rows below the current one and the margin of each error row, by method.
constexpr uint32_t ERROR_ROWS[9] = {0, 1, 2, 1, 2, 3, 2, 0, 0};
constexpr uint32_t ROW_MARGIN[9] = {0, 1, 2, 2, 2, 3, 2, 0, 0};

uint8_t clamp255(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }
uint32_t grey8(uint32_t r, uint32_t g, uint32_t b) { return (2 * r + 5 * g + b + 4) >> 3; }
uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t widen6(uint32_t v) { return (v << 2) | (v >> 4); }

// The fixed palette depth of a count: 1 for 1..2, 2 for 3..4, ... 8 for 129..256.
uint32_t depth_of_count(uint32_t count) {
    uint32_t d = 1;
    while ((1u << d) < count) ++d;
    return d;
}

void free_record(DitherRecord* r) {
    if (!r) return;
    if (r->PaletteKind == DITHER_KIND_OWN_LOOKUP) heap_free(r->ColorLookup);
    for (int32_t* row : r->ErrorBuffers) heap_free(row);
    heap_free(r->RgbRow);
    heap_free(r->IndexRow);
    heap_free(r);
}

// ---- index rules ----------------------------------------------------------

struct Indexer {
    const DitherRecord* r;
    uint32_t* lookup;

    // Kinds 0 and 1: the cell's cached search over MatchPalette.
    uint32_t looked_up(uint32_t red, uint32_t green, uint32_t blue) const {
        const uint32_t key = rgb555_key(red, green, blue);
        uint32_t slot = lookup[key];
        // A caller's lookup may hold positions this palette does not have.
        if (slot == 0 || slot > r->MatchCount) {
            slot = 1 + find_nearest_palette_index(r->MatchPalette, r->MatchCount, red & 0xF8, green & 0xF8,
                                                  blue & 0xF8);
            lookup[key] = slot;
        }
        return r->MatchPalette[slot - 1].rgbReserved;
    }

    // The index of a colour for the record's kind (methods 0 to 6, and 7 and 8
    // after the offset).
    uint32_t operator()(uint32_t red, uint32_t green, uint32_t blue) const {
        switch (r->PaletteKind) {
        case 0: case 1: return looked_up(red, green, blue);
        case 2: return grey8(red, green, blue) >> 7;
        case 3: return grey8(red, green, blue) >> 6;
        case 4: return ((red >> 7) << 2) | ((green >> 7) << 1) | (blue >> 7);
        case 5: {
            const uint32_t b = ((blue >> 7) << 2) | ((green >> 7) << 1) | (red >> 7);
            return b ? 8 + b : 0;
        }
        case 6: return ((red >> 6) << 3) | ((green >> 6) << 1) | (blue >> 7);
        case 7: return ((red >> 6) << 4) | ((green >> 6) << 2) | (blue >> 6);
        case 8: return ((red >> 6) << 5) | ((green >> 5) << 2) | (blue >> 6);
        case 9: return ((red >> 5) << 5) | ((green >> 5) << 2) | (blue >> 6);
        default: return 36 * (red / 51) + 6 * (green / 51) + blue / 51;
        }
    }
};

// The threshold offset of matrix value m for the record's kind and output depth.
int32_t matrix_offset(const DitherRecord* r, int32_t m) {
    static const int32_t DIVISOR[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    static const int32_t BIAS[9] = {0, 128, 64, 42, 32, 25, 21, 18, 16};
    uint32_t step;
    switch (r->PaletteKind) {
    case 0: case 1:
        step = r->OutputBitsPerPixel;
        if (step < 1 || step > 8) return 0;
        break;
    case 3: step = 2; break;
    case 4: step = 3; break;
    case 6: step = 5; break;
    case 7: step = 6; break;
    case 8: step = 7; break;
    case 9: step = 8; break;
    default: step = 6; break;  // the cube
    }
    return m / DIVISOR[step] - BIAS[step];
}

// ---- error diffusion ------------------------------------------------------

// The weights of one kernel: the current row at x + 1 and x + 2, and rows +1 to
// +3 at x - 3 .. x + 3.
struct DiffusionKernel {
    int32_t divisor;
    int32_t same[2];
    int32_t below[3][7];
};
constexpr DiffusionKernel KERNELS[7] = {
    {1, {0, 0}, {}},
    {16, {7, 0}, {{0, 0, 3, 5, 1, 0, 0}}},
    {42, {8, 4}, {{0, 2, 4, 8, 4, 2, 0}, {0, 1, 2, 4, 2, 1, 0}}},
    {32, {8, 4}, {{0, 2, 4, 8, 4, 2, 0}}},
    {32, {5, 3}, {{0, 2, 4, 5, 4, 2, 0}, {0, 0, 2, 3, 2, 0, 0}}},
    {200, {0, 32}, {{12, 0, 26, 0, 30, 0, 16}, {0, 12, 0, 26, 0, 12, 0}, {5, 0, 12, 0, 12, 0, 5}}},
    {48, {7, 5}, {{0, 3, 5, 7, 5, 3, 0}, {0, 1, 3, 5, 3, 1, 0}}},
};

// A weighted error: e x w for the small weights of the kernels, by shifts and
// adds (the products stay far inside 32 bits: |e| <= 255, w <= 32).
template <int W>
__m128i weighted(__m128i e) {
    static_assert(W >= 0 && W <= 32, "kernel weights");
    // Weights one below a power of two as a shift less e; others as shifts added.
    constexpr int up = W + 1;
    if constexpr (W > 2 && (up & (up - 1)) == 0) {
        constexpr int bit = up == 4 ? 2 : up == 8 ? 3 : up == 16 ? 4 : 5;
        return _mm_sub_epi32(_mm_slli_epi32(e, bit), e);
    } else {
        __m128i sum = _mm_setzero_si128();
        for (int bit = 0; bit < 6; ++bit)
            if (W & (1 << bit)) sum = _mm_add_epi32(sum, bit ? _mm_slli_epi32(e, bit) : e);
        return sum;
    }
}
template <int W>
void add_weighted(int32_t* at, __m128i e) {
    if constexpr (W == 0) return;
    _mm_storeu_si128((__m128i*)at, _mm_add_epi32(_mm_loadu_si128((const __m128i*)at), weighted<W>(e)));
}

// Truncating division toward zero of four sums: shifts for the divisors that
// are powers of two, single precision otherwise (exact here: a sum never
// exceeds 255 x the kernel's weights, well inside 24 bits, so the correctly
// rounded quotient never crosses an integer).
template <int D>
__m128i divide(__m128i x) {
    if constexpr (D == 16 || D == 32) {
        constexpr int k = D == 16 ? 4 : 5;
        const __m128i bias = _mm_and_si128(_mm_srai_epi32(x, 31), _mm_set1_epi32(D - 1));
        return _mm_srai_epi32(_mm_add_epi32(x, bias), k);
    } else {
        return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(x), _mm_set1_ps((float)D)));
    }
}

// The error rows hold the three channels side by side: four int32 (red, green,
// blue, unused) per position, column c at position c + margin. Row +1 starts a
// row holding the sums sent to it; a column taken out of it is replaced by the
// next row's sums (row +2), and so on, so that every column taken already
// belongs to the rows below. The current row's own weights go to the running
// sums of columns x .. x + margin; what a pixel sends below collects in a
// window of columns x - margin .. x + margin and is added to a row's column
// once no later pixel can send to it (kernels with more error rows than the
// registers hold add to the rows directly). Grey1 computes the black-or-white
// choice of the 2-entry fixed palette in the lanes.
template <int M, bool Grey1>
void diffuse_row(DitherRecord* r, const Indexer& indexer, uint32_t n) {
    constexpr uint32_t m = ROW_MARGIN[M], rows = ERROR_ROWS[M], span = 2 * m + 1;
    constexpr bool windowed = rows * span <= 5;
    constexpr DiffusionKernel k = KERNELS[M];
    int32_t* e[3] = {r->ErrorBuffers[0], rows > 1 ? r->ErrorBuffers[1] : nullptr,
                     rows > 2 ? r->ErrorBuffers[2] : nullptr};
    auto take = [&](uint32_t position) {
        __m128i* a = (__m128i*)(e[0] + 4 * position);
        const __m128i v = _mm_loadu_si128(a);
        if constexpr (rows == 1) {
            _mm_storeu_si128(a, _mm_setzero_si128());
        } else {
            __m128i* b = (__m128i*)(e[1] + 4 * position);
            _mm_storeu_si128(a, _mm_loadu_si128(b));
            if constexpr (rows == 2) {
                _mm_storeu_si128(b, _mm_setzero_si128());
            } else {
                __m128i* c = (__m128i*)(e[2] + 4 * position);
                _mm_storeu_si128(b, _mm_loadu_si128(c));
                _mm_storeu_si128(c, _mm_setzero_si128());
            }
        }
        return v;
    };
    auto flush = [&](uint32_t row, uint32_t position, __m128i v) {
        __m128i* a = (__m128i*)(e[row] + 4 * position);
        _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), v));
    };
    const __m128i zero = _mm_setzero_si128();
    __m128i run[m + 1], window[windowed ? rows : 1][span];
    for (uint32_t x = 0; x < m; ++x) run[x] = take(x + m);
    for (auto& w : window)
        for (auto& v : w) v = zero;
    const uint8_t* rgb = r->RgbRow;
    uint8_t* out = r->IndexRow;
    for (uint32_t x = 0; x < n; ++x, rgb += 3) {
        run[m] = take(x + 2 * m);
        const __m128i source = _mm_unpacklo_epi16(
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(rgb[0] | (rgb[1] << 8) | (rgb[2] << 16)), zero), zero);
        const __m128i bytes =
            _mm_packus_epi16(_mm_packs_epi32(_mm_add_epi32(source, divide<k.divisor>(run[0])), zero), zero);
        const __m128i colour = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
        __m128i target;
        if constexpr (Grey1) {
            // White when 2 red + 5 green + blue + 4 reaches 8 x 128.
            const __m128i weighted = _mm_madd_epi16(_mm_packs_epi32(colour, zero), _mm_set_epi16(0, 0, 0, 0, 0, 1, 5, 2));
            const __m128i sum = _mm_add_epi32(weighted, _mm_shuffle_epi32(weighted, 1));
            const __m128i white = _mm_shuffle_epi32(_mm_cmpgt_epi32(sum, _mm_set1_epi32(1019)), 0);
            out[x] = (uint8_t)(_mm_cvtsi128_si32(white) & 1);
            target = _mm_and_si128(white, _mm_set_epi32(0, 255, 255, 255));
        } else {
            const uint32_t c = (uint32_t)_mm_cvtsi128_si32(bytes);
            const uint32_t index = indexer(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
            out[x] = (uint8_t)index;
            target = _mm_loadu_si128((const __m128i*)r->TargetLanes[index & 0xFF]);
        }
        const __m128i err = _mm_sub_epi32(colour, target);
        if constexpr (k.same[0] != 0) run[1] = _mm_add_epi32(run[1], weighted<k.same[0]>(err));
        if constexpr (k.same[1] != 0) run[2] = _mm_add_epi32(run[2], weighted<k.same[1]>(err));
        [&]<int... D>(std::integer_sequence<int, D...>) {
            auto row = [&]<int R>() {
                if constexpr (R < (int)rows) {
                    constexpr int first = 3 - (int)m;
                    if constexpr (windowed)
                        ((window[R][D] = k.below[R][D + first]
                                             ? _mm_add_epi32(window[R][D], weighted<k.below[R][D + first]>(err))
                                             : window[R][D]),
                         ...);
                    else
                        (add_weighted<k.below[R][D + first]>(e[R] + 4 * (x + D), err), ...);
                }
            };
            row.template operator()<0>();
            row.template operator()<1>();
            row.template operator()<2>();
        }(std::make_integer_sequence<int, (int)span>());
        if constexpr (windowed) {
            // Column x - margin is complete in every row below.
            for (uint32_t R = 0; R < rows; ++R) {
                flush(R, x, window[R][0]);
                for (uint32_t i = 0; i + 1 < span; ++i) window[R][i] = window[R][i + 1];
                window[R][span - 1] = zero;
            }
        }
        for (uint32_t i = 0; i < m; ++i) run[i] = run[i + 1];
    }
    // Columns n - margin .. n - 1 still wait in the windows; those past the row
    // are dropped.
    if constexpr (windowed)
        for (uint32_t R = 0; R < rows; ++R)
            for (uint32_t i = 0; i < m; ++i) flush(R, n + i, window[R][i]);
    // The margins collect what falls off the row and are never applied: keep
    // them at 0.
    const uint32_t length = r->ErrorRowLength;
    for (uint32_t R = 0; R < rows; ++R) {
        memset(e[R], 0, 4 * m * sizeof(int32_t));
        memset(e[R] + 4 * (n + m), 0, 4 * (length - n - m) * sizeof(int32_t));
    }
}

template <int M>
void diffuse(DitherRecord* r, const Indexer& indexer, uint32_t n) {
    if (r->PaletteKind == DITHER_KIND_FIXED_1) diffuse_row<M, true>(r, indexer, n);
    else diffuse_row<M, false>(r, indexer, n);
}

void ordered_row(DitherRecord* r, const Indexer& indexer, uint32_t n, const uint8_t* matrixRow) {
    const uint8_t* rgb = r->RgbRow;
    uint8_t* out = r->IndexRow;
    const uint32_t kind = r->PaletteKind;
    for (uint32_t x = 0; x < n; ++x, rgb += 3) {
        const int32_t m = matrixRow[x & 7];
        if (kind == 2) {
            out[x] = grey8(rgb[0], rgb[1], rgb[2]) > (uint32_t)m;
        } else if (kind == 5) {
            const uint32_t b = ((rgb[2] > m) << 2) | ((rgb[1] > m) << 1) | (uint32_t)(rgb[0] > m);
            out[x] = (uint8_t)(b ? 8 + b : 0);
        } else {
            const int32_t t = matrix_offset(r, m);
            out[x] = (uint8_t)indexer(clamp255(rgb[0] + t), clamp255(rgb[1] + t), clamp255(rgb[2] + t));
        }
    }
}

void write_indexes(const DitherRecord* r, uint32_t n, uint8_t* destination) {
    const uint32_t bits = r->OutputBitsPerPixel;
    if (bits < 1 || bits > 8) return;
    if (bits == 8) {
        memcpy(destination, r->IndexRow, n);
        return;
    }
    // Whole bytes of 1-, 2- and 4-bit indexes at once; the rest one by one,
    // keeping the bits of the last byte that belong to no pixel.
    uint32_t x = 0;
    if (bits == 1 || bits == 2 || bits == 4) {
        const uint32_t perByte = 8 / bits, mask = (1u << bits) - 1;
        for (; x + perByte <= n; x += perByte) {
            uint32_t byte = 0;
            for (uint32_t i = 0; i < perByte; ++i) byte = (byte << bits) | (r->IndexRow[x + i] & mask);
            destination[x / perByte] = (uint8_t)byte;
        }
    }
    for (; x < n; ++x) packed::put_field(destination, x, bits, r->IndexRow[x]);
}

}  // namespace

// ---- fetching -------------------------------------------------------------

int grey_window(const BitmapHandle* bitmap, int32_t maxBits, uint32_t* count, uint32_t* mask, uint32_t* shift) {
    const int32_t low = bitmap->LowBit < 0 ? 0 : bitmap->LowBit;
    const int32_t high = bitmap->HighBit < 0 ? bitmap->BitsPerPixel - 1 : bitmap->HighBit;
    if (low > high || high > 31 || maxBits < 1) return KERNEL_ERROR_INVALID_PARAMETER;
    int32_t n = high - low + 1;
    if (n > maxBits) n = maxBits;
    *count = (uint32_t)n;
    *mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    *shift = (uint32_t)(high - n + 1);
    return KERNEL_SUCCESS;
}

int grey_tables(const BitmapHandle* bitmap, GreyFetch* grey) {
    if (bitmap_has_lut16_fields(bitmap) && bitmap->pLUT16 && bitmap->LUTLength16) {
        grey->lut16 = bitmap->pLUT16, grey->lut16Length = bitmap->LUTLength16;
        return 1;
    }
    if (bitmap->pLUT && bitmap->LUTLength) {
        grey->lut = bitmap->pLUT, grey->lutLength = bitmap->LUTLength;
        return 1;
    }
    return 0;
}

namespace {

void grey_to_rgb(const GreyFetch& g, uint32_t sample, uint8_t* rgb) {
    uint32_t v = (sample >> g.shift) & g.mask;
    if (g.lut16) {
        if (v >= g.lut16Length) v = g.lut16Length - 1;
        const uint16_t* e = g.lut16 + 4 * (size_t)v;
        rgb[0] = (uint8_t)(e[2] >> 8);
        rgb[1] = (uint8_t)(e[1] >> 8);
        rgb[2] = (uint8_t)(e[0] >> 8);
        return;
    }
    if (g.lut) {
        if (v >= g.lutLength) v = g.lutLength - 1;
        rgb[0] = g.lut[v].rgbRed;
        rgb[1] = g.lut[v].rgbGreen;
        rgb[2] = g.lut[v].rgbBlue;
        return;
    }
    if (g.mask < 255) v = v * 255 / g.mask;
    rgb[0] = rgb[1] = rgb[2] = (uint8_t)v;
}

}  // namespace

void fetch_row_rgb(const uint8_t* row, uint32_t count, int32_t bitsPerPixel, int32_t order, const RGBQUAD* palette,
                   const GreyFetch& grey, uint8_t* rgb) {
    switch (bitsPerPixel) {
    case 8:
        for (uint32_t x = 0; x < count; ++x, rgb += 3) {
            const RGBQUAD& e = palette[row[x]];
            rgb[0] = e.rgbRed, rgb[1] = e.rgbGreen, rgb[2] = e.rgbBlue;
        }
        return;
    case 1: case 2: case 3: case 4: case 5: case 6: case 7:
        for (uint32_t x = 0; x < count; ++x, rgb += 3) {
            const RGBQUAD& e = palette[packed::get_field(row, x, (uint32_t)bitsPerPixel)];
            rgb[0] = e.rgbRed, rgb[1] = e.rgbGreen, rgb[2] = e.rgbBlue;
        }
        return;
    case 12:
        for (uint32_t x = 0; x < count; ++x, rgb += 3) grey_to_rgb(grey, packed::get12(row, x), rgb);
        return;
    case 16:
        for (uint32_t x = 0; x < count; ++x, rgb += 3) {
            const uint32_t s = rowpix::load16(row + 2 * x);
            if (order == ORDER_GRAY) {
                grey_to_rgb(grey, s, rgb);
            } else if (order == ORDER_BGR) {
                rgb[0] = (uint8_t)widen5((s >> 10) & 31), rgb[1] = (uint8_t)widen5((s >> 5) & 31);
                rgb[2] = (uint8_t)widen5(s & 31);
            } else if (order == ORDER_RGB) {
                rgb[0] = (uint8_t)widen5(s & 31), rgb[1] = (uint8_t)widen5((s >> 5) & 31);
                rgb[2] = (uint8_t)widen5((s >> 10) & 31);
            } else {
                rgb[0] = (uint8_t)widen5(s >> 11), rgb[1] = (uint8_t)widen6((s >> 5) & 63);
                rgb[2] = (uint8_t)widen5(s & 31);
            }
        }
        return;
    case 24:
        for (uint32_t x = 0; x < count; ++x, rgb += 3, row += 3) {
            if (order == ORDER_BGR) {
                rgb[0] = row[2], rgb[1] = row[1], rgb[2] = row[0];
            } else if (order == ORDER_RGB) {
                rgb[0] = row[0], rgb[1] = row[1], rgb[2] = row[2];
            } else {
                uint8_t p[3] = {row[0], row[1], row[2]};
                apply_order5_inverse_8(p, 1);
                rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
            }
        }
        return;
    case 32:
        for (uint32_t x = 0; x < count; ++x, rgb += 3, row += 4) {
            if (order == ORDER_GRAY) {
                grey_to_rgb(grey, rowpix::load32(row), rgb);
            } else if (order == ORDER_BGR) {
                rgb[0] = row[2], rgb[1] = row[1], rgb[2] = row[0];
            } else {
                rgb[0] = row[0], rgb[1] = row[1], rgb[2] = row[2];
            }
        }
        return;
    case 48:
        for (uint32_t x = 0; x < count; ++x, rgb += 3, row += 6) {
            if (order == ORDER_BGR) {
                rgb[0] = row[5], rgb[1] = row[3], rgb[2] = row[1];
            } else if (order == ORDER_RGB) {
                rgb[0] = row[1], rgb[1] = row[3], rgb[2] = row[5];
            } else {
                uint16_t p[3] = {rowpix::load16(row), rowpix::load16(row + 2), rowpix::load16(row + 4)};
                apply_order5_inverse_16(p, 1);
                rgb[0] = (uint8_t)(p[2] >> 8), rgb[1] = (uint8_t)(p[1] >> 8), rgb[2] = (uint8_t)(p[0] >> 8);
            }
        }
        return;
    case 64:
        for (uint32_t x = 0; x < count; ++x, rgb += 3, row += 8) {
            if (order == ORDER_BGR) {
                rgb[0] = row[5], rgb[1] = row[3], rgb[2] = row[1];
            } else {
                rgb[0] = row[1], rgb[1] = row[3], rgb[2] = row[5];
            }
        }
        return;
    default:
        return;
    }
}

// ---- the record -----------------------------------------------------------

void fill_dither_color_lookup(DitherRecord* record) {
    if (!record || !record->ColorLookup) return;
    for (uint32_t i = 0; i < record->MatchCount; ++i) {
        const RGBQUAD& e = record->MatchPalette[i];
        uint32_t& slot = record->ColorLookup[rgb555_key(e.rgbRed, e.rgbGreen, e.rgbBlue)];
        if (slot == 0) slot = i + 1;
    }
}

int start_bitmap_dither(BitmapHandle* bitmap, const RGBQUAD* palette, uint32_t count, uint32_t outputBitsPerPixel,
                        uint32_t* lookup) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!packed::depth_supported(bitmap->BitsPerPixel) || count == 0 || count > 256 || (uint32_t)bitmap->DitherMethod > 8 ||
        bitmap->Width < 0)
        return KERNEL_ERROR_INVALID_PARAMETER;
    // The grey window is checked before anything is allocated: a window of no
    // bit has no grey value (and its mask would be a divisor of 0). 32-bit
    // samples give at most 8 bits, as their grey is the window's low byte.
    uint32_t greyBits = 0, greyMask = 0, greyShift = 0;
    if (bitmap->Order == ORDER_GRAY) {
        GreyFetch tables = {};
        const int32_t maxBits = (grey_tables(bitmap, &tables) && bitmap->BitsPerPixel != 32) ? bitmap->BitsPerPixel : 8;
        if (grey_window(bitmap, maxBits, &greyBits, &greyMask, &greyShift) != KERNEL_SUCCESS)
            return KERNEL_ERROR_INVALID_PARAMETER;
    }

    DitherRecord* r = (DitherRecord*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, sizeof(DitherRecord), TAG);
    if (!r) return KERNEL_ERROR_NO_MEMORY;
    memset(r, 0, sizeof *r);
    r->ColorCount = count;
    r->SourceBitsPerPixel = (uint32_t)bitmap->BitsPerPixel;
    r->OutputBitsPerPixel = outputBitsPerPixel;
    r->Method = (uint32_t)bitmap->DitherMethod;
    r->SourceOrder = bitmap->Order;
    r->StartWidth = (uint32_t)bitmap->Width;
    r->GreyBits = greyBits;
    r->GreyMask = greyMask;
    r->GreyShift = greyShift;

    // The palette: the count range's fixed one unless another is given; a
    // given one equal to the fixed one (or to the cube) maps by formula.
    const uint32_t depth = depth_of_count(count);
    const RGBQUAD* fixed = get_fixed_palette_table(depth);
    const RGBQUAD* chosen = palette ? palette : fixed;
    if (lookup) {
        r->ColorLookup = lookup;
        r->PaletteKind = DITHER_KIND_CALLER_LOOKUP;
    } else if (!palette || memcmp(palette, fixed, count * sizeof(RGBQUAD)) == 0) {
        r->PaletteKind = DITHER_KIND_FIXED_1 + depth - 1;
    } else if (depth == 8 && memcmp(palette, get_color_cube_palette(), count * sizeof(RGBQUAD)) == 0) {
        r->PaletteKind = DITHER_KIND_CUBE;
    } else {
        r->PaletteKind = DITHER_KIND_OWN_LOOKUP;
        r->ColorLookup = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, DITHER_LOOKUP_ENTRIES, 4, TAG);
        if (!r->ColorLookup) {
            free_record(r);
            return KERNEL_ERROR_NO_MEMORY;
        }
    }
    if (r->PaletteKind <= DITHER_KIND_CALLER_LOOKUP) {
        // Entries flagged in their fourth byte are never chosen; when every
        // entry is flagged (the display reserved none of them) all are matched.
        for (int pass = 0; pass < 2 && r->MatchCount == 0; ++pass)
            for (uint32_t i = 0; i < count; ++i) {
                if (pass == 0 && (chosen[i].rgbReserved & 3)) continue;
                RGBQUAD& e = r->MatchPalette[r->MatchCount++];
                e = chosen[i];
                e.rgbReserved = (BYTE)i;
            }
    }

    r->ErrorRows = ERROR_ROWS[r->Method];
    r->ErrorRowLength = r->ErrorRows ? r->StartWidth + 2 * ROW_MARGIN[r->Method] : 0;
    if (bitmap->BitsPerPixel <= 8) {
        const RGBQUAD* own = bitmap->pPalette ? bitmap->pPalette : get_fixed_palette_table(bitmap->BitsPerPixel);
        const uint32_t n = bitmap->pPalette ? (bitmap->nColors < 256 ? bitmap->nColors : 256)
                                            : (1u << bitmap->BitsPerPixel);
        memcpy(r->SourcePalette, own, n * sizeof(RGBQUAD));
    }
    memcpy(r->TargetPalette, chosen, count * sizeof(RGBQUAD));

    for (uint32_t i = 0; i < 256; ++i) {
        const RGBQUAD& t = r->TargetPalette[i];
        r->TargetLanes[i][0] = t.rgbRed, r->TargetLanes[i][1] = t.rgbGreen, r->TargetLanes[i][2] = t.rgbBlue;
    }
    bool ok = true;
    for (uint32_t k = 0; k < r->ErrorRows && ok; ++k) {
        r->ErrorBuffers[k] =
            (int32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, r->ErrorRowLength, 4 * sizeof(int32_t), TAG);
        ok = r->ErrorBuffers[k] != nullptr;
    }
    if (ok && r->StartWidth) {
        r->RgbRow = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, r->StartWidth, 3, TAG);
        r->IndexRow = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, r->StartWidth, 1, TAG);
        ok = r->RgbRow && r->IndexRow;
    }
    if (!ok) {
        free_record(r);
        return KERNEL_ERROR_NO_MEMORY;
    }

    end_bitmap_dither(bitmap);
    bitmap->pDitherData = r;
    if (r->ColorLookup) fill_dither_color_lookup(r);
    return KERNEL_SUCCESS;
}

int start_bitmap_dither_by_colors(BitmapHandle* bitmap, const RGBQUAD* palette, uint32_t count) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (count == 0 || count > 256) return KERNEL_ERROR_INVALID_PARAMETER;
    return start_bitmap_dither(bitmap, palette, count, depth_of_count(count), nullptr);
}

int dither_row(BitmapHandle* bitmap, const void* source, void* destination) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    DitherRecord* r = bitmap->pDitherData;
    if (!r || !source || !destination) return KERNEL_ERROR_INVALID_PARAMETER;
    // The error rows hold the columns of the width at start.
    uint32_t n = bitmap->Width < 0 ? 0 : (uint32_t)bitmap->Width;
    if (n > r->StartWidth) n = r->StartWidth;

    const uint8_t* matrixRow = nullptr;
    if (r->Method == DITHER_ORDERED || r->Method == DITHER_CLUSTERED) {
        matrixRow = (r->Method == DITHER_ORDERED ? ORDERED_MATRIX : CLUSTERED_MATRIX)[r->RowCounter & 7];
        ++r->RowCounter;
    }
    if (n == 0 && r->ErrorRows == 0) return KERNEL_SUCCESS;

    GreyFetch grey = {r->GreyMask, r->GreyShift, nullptr, 0, nullptr, 0};
    if (r->SourceOrder == ORDER_GRAY && r->SourceBitsPerPixel != 32) grey_tables(bitmap, &grey);
    if (n) fetch_row_rgb((const uint8_t*)source, n, (int32_t)r->SourceBitsPerPixel, r->SourceOrder, r->SourcePalette,
                         grey, r->RgbRow);

    const Indexer indexer = {r, r->ColorLookup};
    switch (r->Method) {
    case 1: diffuse<1>(r, indexer, n); break;
    case 2: diffuse<2>(r, indexer, n); break;
    case 3: diffuse<3>(r, indexer, n); break;
    case 4: diffuse<4>(r, indexer, n); break;
    case 5: diffuse<5>(r, indexer, n); break;
    case 6: diffuse<6>(r, indexer, n); break;
    case 7: case 8: ordered_row(r, indexer, n, matrixRow); break;
    default: {
        const uint8_t* rgb = r->RgbRow;
        for (uint32_t x = 0; x < n; ++x, rgb += 3) r->IndexRow[x] = (uint8_t)indexer(rgb[0], rgb[1], rgb[2]);
        break;
    }
    }
    write_indexes(r, n, (uint8_t*)destination);
    return KERNEL_SUCCESS;
}

int end_bitmap_dither(BitmapHandle* bitmap) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    free_record(bitmap->pDitherData);
    bitmap->pDitherData = nullptr;
    return KERNEL_SUCCESS;
}

