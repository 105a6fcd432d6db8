// The row conversion engine: request checks and normalisation, dispatch to the
// converter of the source depth, the order-5 matrices, the transparent-colour
// tests, the grey-window clamp and the row buffer size.
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/rowconvert_internal.h"

using namespace rowconv;

namespace {

typedef int (*Converter)(const RowConversionRequest&);

// A null result marks a depth without a converter, such as 9 or 20, which convert_row_buffer turns
// into its refusal.
Converter converter_for(int32_t depth) {
    switch (depth) {
    case 0: return convert_row_from_0;
    case 1: return convert_row_from_1;
    case 2: return convert_row_from_2;
    case 3: return convert_row_from_3;
    case 4: return convert_row_from_4;
    case 5: return convert_row_from_5;
    case 6: return convert_row_from_6;
    case 7: return convert_row_from_7;
    case 8: return convert_row_from_8;
    case 12: return convert_row_from_12;
    case 16: return convert_row_from_16;
    case 24: return convert_row_from_24;
    case 32: return convert_row_from_32;
    case 48: return convert_row_from_48;
    case 64: return convert_row_from_64;
    default: return nullptr;
    }
}

// A window that covers the whole depth says nothing.
bool covers_depth(const RowConversionRequest& r, int32_t depth) {
    return r.LowBit <= 0 && (r.HighBit == depth - 1 || r.HighBit < 0);
}

// A window that remains must hold at least one bit and end below bit 32: the
// converters divide by its mask and shift by its bounds.
bool window_sound(const RowConversionRequest& r, int32_t depth) {
    const int32_t low = r.LowBit < 0 ? 0 : r.LowBit;
    const int32_t high = r.HighBit < 0 ? depth - 1 : r.HighBit;
    return low <= high && high <= 31;
}

uint32_t clamp8(int32_t v) { return v < 0 ? 0u : v > 255 ? 255u : (uint32_t)v; }
uint32_t clamp16(int32_t v) { return v < 0 ? 0u : v > 65535 ? 65535u : (uint32_t)v; }

template <typename T, uint32_t (*Clamp)(int32_t)>
void forward5(T* p, int32_t n) {
    for (int32_t j = 0; j < n; ++j, p += 3) {
        const int32_t c0 = p[0], c1 = p[1], c2 = p[2];
        p[0] = (T)Clamp((7151 * c0 + 897 * c1 + 145 * c2 + 4095) >> 13);
        p[1] = (T)Clamp((394 * c0 + 7067 * c1 + 731 * c2 + 4095) >> 13);
        p[2] = (T)Clamp((1067 * c0 + 2841 * c1 + 4284 * c2 + 4095) >> 13);
    }
}

template <typename T, uint32_t (*Clamp)(int32_t)>
void inverse5(T* p, int32_t n) {
    for (int32_t j = 0; j < n; ++j, p += 3) {
        const int32_t c0 = p[0], c1 = p[1], c2 = p[2];
        p[0] = (T)Clamp((9467 * c0 - 1151 * c1 - 125 * c2 + 4095) / 8192);
        p[1] = (T)Clamp((-305 * c0 + 10232 * c1 - 1735 * c2 + 4095) / 8192);
        p[2] = (T)Clamp((-2156 * c0 - 6498 * c1 + 16846 * c2 + 4095) / 8192);
    }
}

// The top byte must equal 0x01 exactly: 0x01000005 names index 5, while 0x02000005 is a colour
// with red 5.
bool index_form(uint32_t transparentColor) { return (transparentColor >> 24) == 0x01; }

}  // namespace

// Works on a copy of the request, so the caller's flags stay as given. The orders decide the grey
// flags, the window is then checked or dropped, the converter of the source depth rewrites the
// row, and the order-5 matrix runs last on the converted pixels. Both grey flags must be settled
// before the tests below, which rely on them.
int convert_row_buffer(const RowConversionRequest& request) {
    if (!request.pRow || request.nCount < 1) return KERNEL_ERROR_INVALID_PARAMETER;
    RowConversionRequest r = request;
    if (r.SrcOrder == ORDER_GRAY)
        r.Flags |= ROWCONV_SRC_GRAY;
    else
        r.Flags &= ~(ROWCONV_SRC_GRAY | ROWCONV_SRC_WINDOW);
    if (r.DstOrder == ORDER_GRAY)
        r.Flags |= ROWCONV_DST_GRAY;
    else
        r.Flags &= ~ROWCONV_DST_GRAY;

    const uint32_t f = r.Flags;
    // LowBit and HighBit are one pair shared by both sides, so at most one side can have a window.
    // A colour source has lost its window flag by now and does not trip this test.
    if ((f & ROWCONV_SRC_WINDOW) && (f & ROWCONV_DST_WINDOW)) return KERNEL_ERROR_INVALID_PARAMETER;
    if ((f & ROWCONV_DST_WINDOW) && !(f & ROWCONV_DST_GRAY)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (r.SrcBitsPerPixel == 12 && !(f & ROWCONV_SRC_GRAY)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (r.DstBitsPerPixel == 12 && !(f & ROWCONV_DST_GRAY)) return KERNEL_ERROR_INVALID_PARAMETER;

    if (f & ROWCONV_SRC_WINDOW) {
        // Coverage is tested first because a window over the full depth needs no soundness check:
        // its flag is removed and the request goes on as if none had been given.
        if (covers_depth(r, r.SrcBitsPerPixel))
            r.Flags &= ~ROWCONV_SRC_WINDOW;
        else if (!window_sound(r, r.SrcBitsPerPixel))
            return KERNEL_ERROR_INVALID_PARAMETER;
    } else if (f & ROWCONV_DST_WINDOW) {
        if (covers_depth(r, r.DstBitsPerPixel))
            r.Flags &= ~ROWCONV_DST_WINDOW;
        else if (!window_sound(r, r.DstBitsPerPixel))
            return KERNEL_ERROR_INVALID_PARAMETER;
    }

    const Converter convert = converter_for(r.SrcBitsPerPixel);
    if (!convert) return KERNEL_ERROR_INVALID_PARAMETER;
    const int result = convert(r);
    if (result != KERNEL_SUCCESS) return result;

    // The converters deliver order 1 when order 5 is asked for, and the matrix then works on three
    // equal channels per pixel, hence the two accepted depths. A source already in order 5 must
    // not get the matrix here.
    if (r.DstOrder == ORDER_5 && r.SrcOrder != ORDER_5) {
        if (r.DstBitsPerPixel == 24)
            apply_order5_matrix_8(r.pRow, r.nCount);
        else if (r.DstBitsPerPixel == 48)
            apply_order5_matrix_16((uint16_t*)r.pRow, r.nCount);
        else
            return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;
    }
    return KERNEL_SUCCESS;
}

int convert_row_buffer(uint8_t* pRow, int32_t nCount, int32_t srcBitsPerPixel, int32_t dstBitsPerPixel,
                       int32_t srcOrder, int32_t dstOrder, const RGBQUAD* pSrcPalette, const RGBQUAD* pDstPalette,
                       const uint16_t* pSrcLUT16, uint32_t flags, int32_t lowBit, int32_t highBit,
                       uint32_t transparentColor, const ColorMatchTree* pMatchTree) {
    // The initialiser is positional, so these values must keep the order of the fields in
    // RowConversionRequest; several neighbours share a type, and a swap would compile unnoticed.
    const RowConversionRequest r = {pRow,        nCount,    srcBitsPerPixel, dstBitsPerPixel, srcOrder,
                                    dstOrder,    pSrcPalette, pDstPalette,   pSrcLUT16,       flags,
                                    lowBit,      highBit,   transparentColor, pMatchTree};
    return convert_row_buffer(r);
}

int convert_row_buffer_basic(uint8_t* pRow, int32_t nCount, int32_t srcBitsPerPixel, int32_t dstBitsPerPixel,
                             int32_t srcOrder, int32_t dstOrder, const RGBQUAD* pSrcPalette,
                             const RGBQUAD* pDstPalette, uint32_t flags, int32_t lowBit, int32_t highBit) {
    if (!pRow) return KERNEL_ERROR_INVALID_PARAMETER;
    // The transparent colour passed is 0, which in colour form is black and not "none"; whether
    // transparency applies is decided by the flags.
    return convert_row_buffer(pRow, nCount, srcBitsPerPixel, dstBitsPerPixel, srcOrder, dstOrder, pSrcPalette,
                              pDstPalette, nullptr, flags, lowBit, highBit, 0, nullptr);
}

int convert_row_buffer_transparent(uint8_t* pRow, int32_t nCount, int32_t srcBitsPerPixel, int32_t dstBitsPerPixel,
                                   int32_t srcOrder, int32_t dstOrder, const RGBQUAD* pSrcPalette,
                                   const RGBQUAD* pDstPalette, const uint16_t* pSrcLUT16, uint32_t,
                                   uint32_t flags, int32_t lowBit, int32_t highBit, uint32_t transparentColor) {
    // The unnamed parameter takes no part in the conversion. The match tree is passed as null,
    // which leaves palette matching to the nearest-colour search.
    if (!pRow) return KERNEL_ERROR_INVALID_PARAMETER;
    return convert_row_buffer(pRow, nCount, srcBitsPerPixel, dstBitsPerPixel, srcOrder, dstOrder, pSrcPalette,
                              pDstPalette, pSrcLUT16, flags, lowBit, highBit, transparentColor, nullptr);
}

int convert_row_buffer_for_dib(uint8_t* pRow, int32_t nCount, int32_t srcBitsPerPixel, int32_t dstBitsPerPixel,
                               int32_t srcOrder, int32_t dstOrder, const RGBQUAD* pSrcPalette,
                               const RGBQUAD* pDstPalette, const uint16_t* pSrcLUT16, uint32_t ignored,
                               uint32_t flags, int32_t lowBit, int32_t highBit) {
    // Goes through the transparent variant with colour 0, so the null-row check is made there, and
    // the ignored value is handed on merely to fill its place.
    return convert_row_buffer_transparent(pRow, nCount, srcBitsPerPixel, dstBitsPerPixel, srcOrder, dstOrder,
                                          pSrcPalette, pDstPalette, pSrcLUT16, ignored, flags, lowBit, highBit, 0);
}

int convert_row_buffer_simple(uint8_t* pRow, int32_t nCount, int32_t srcBitsPerPixel, int32_t dstBitsPerPixel,
                              int32_t srcOrder, int32_t dstOrder, uint32_t, uint32_t) {
    if (!pRow) return KERNEL_ERROR_INVALID_PARAMETER;
    // These are the same flags convert_row_buffer derives from the orders. The window bounds of -1
    // stand for the whole depth and have no effect without a window flag.
    const uint32_t flags = (srcOrder == ORDER_GRAY ? ROWCONV_SRC_GRAY : 0u) | (dstOrder == ORDER_GRAY ? ROWCONV_DST_GRAY : 0u);
    return convert_row_buffer(pRow, nCount, srcBitsPerPixel, dstBitsPerPixel, srcOrder, dstOrder, nullptr, nullptr,
                              nullptr, flags, -1, -1, 0, nullptr);
}

// Rows are rounded up to 4 bytes. For 10 pixels at 8 bits, then 20 pixels at 8 and at 24 bits, the
// rows take 12, 20 and 60 bytes, and 60 is returned. Counting the second width at the first depth
// leaves room for a row resized before its depth is changed. Callers must treat 0 as a failure
// when the widths are not zero.
uint32_t row_buffer_size(uint32_t width1, uint32_t depth1, uint32_t width2, uint32_t depth2) {
    // Worked in 64 bits: a row of 2^26 + 1 pixels at 64 bits wraps 32.
    auto row = [](uint64_t width, uint64_t depth) -> uint64_t {
        if (depth == 0) depth = 8;
        return (depth * width + 31) / 32 * 4;
    };
    uint64_t size = row(width1, depth1);
    const uint64_t a = row(width2, depth1), b = row(width2, depth2);
    if (a > size) size = a;
    if (b > size) size = b;
    return size > 0xFFFFFFFFull ? 0u : (uint32_t)size;
}

// The index comes from the distance between the pointers, so entry and base must lie in the same
// palette. In colour form the top byte plays no part: 0x000000FF matches an entry with red 255 and
// green and blue 0.
int match_transparent_color(const RGBQUAD* entry, const RGBQUAD* base, uint32_t transparentColor) {
    if (index_form(transparentColor)) return (uint32_t)(entry - base) == (transparentColor & 0xFF);
    return entry->rgbRed == (transparentColor & 0xFF) && entry->rgbGreen == ((transparentColor >> 8) & 0xFF) &&
           entry->rgbBlue == ((transparentColor >> 16) & 0xFF);
}

// An entry is four words, so the pointer distance is divided by 4 to get its index. Only the high
// byte of each channel is compared: a red of 0xFF12 matches a transparent red of 0xFF.
int match_transparent_entry16(const uint16_t* entry, const uint16_t* base, uint32_t transparentColor) {
    if (index_form(transparentColor)) return (uint32_t)((entry - base) / 4) == (transparentColor & 0xFF);
    return (entry[2] >> 8) == (transparentColor & 0xFF) && (entry[1] >> 8) == ((transparentColor >> 8) & 0xFF) &&
           (entry[0] >> 8) == ((transparentColor >> 16) & 0xFF);
}

// In index form the grey level itself is taken as the index. In colour form the colour must be
// grey to match at all: 0x808080 matches level 128, while 0x800080 matches no level.
int match_transparent_gray(uint8_t level, uint32_t transparentColor) {
    if (index_form(transparentColor)) return level == (transparentColor & 0xFF);
    return level == (transparentColor & 0xFF) && level == ((transparentColor >> 8) & 0xFF) &&
           level == ((transparentColor >> 16) & 0xFF);
}

int match_transparent_rgb(uint8_t red, uint8_t green, uint8_t blue, uint32_t transparentColor) {
    // A direct colour pixel has no palette index, so a transparent colour given as an index
    // matches none.
    if (index_form(transparentColor)) return 0;
    return (red | ((uint32_t)green << 8) | ((uint32_t)blue << 16)) == (transparentColor & 0xFFFFFF);
}

// Drops the low byte of each channel, so 256 neighbouring 16-bit values per channel count as the
// same colour.
int match_transparent_rgb16(uint16_t red, uint16_t green, uint16_t blue, uint32_t transparentColor) {
    return match_transparent_rgb((uint8_t)(red >> 8), (uint8_t)(green >> 8), (uint8_t)(blue >> 8), transparentColor);
}

void apply_order5_matrix_8(uint8_t* pRow, int32_t nCount) { forward5<uint8_t, clamp8>(pRow, nCount); }
void apply_order5_matrix_16(uint16_t* pRow, int32_t nCount) { forward5<uint16_t, clamp16>(pRow, nCount); }
void apply_order5_inverse_8(uint8_t* pRow, int32_t nCount) { inverse5<uint8_t, clamp8>(pRow, nCount); }
void apply_order5_inverse_16(uint16_t* pRow, int32_t nCount) { inverse5<uint16_t, clamp16>(pRow, nCount); }

// Builds a lower and an upper limit inside the window and moves samples beyond them onto the
// limit. Only a window end that is not also an end of the 16-bit range gets a margin. For window
// 4..11 and margin 10 the limits are 10 << 4 = 160 and 245 << 4 = 3920; sample 37 has window value
// 32, so it becomes 160 plus its low bits 5, which is 165.
int clamp_gray_window(uint16_t* pRow, int32_t depth, int32_t nCount, int32_t highBit, int32_t lowBit, int32_t margin) {
    if (!pRow || depth != 16) return KERNEL_ERROR_INVALID_PARAMETER;
    const int32_t high = highBit < 0 ? 15 : highBit;
    int32_t low = lowBit < 0 ? 0 : lowBit;
    if (high > 15 || low > high) return KERNEL_ERROR_INVALID_PARAMETER;
    // A one-bit window has no room for a margin.
    if (high == 0 || margin <= 0) return KERNEL_SUCCESS;
    // A one-bit window is widened downward to two bits: 5..5 becomes 4..5. This keeps span at 4 or
    // more, so a margin of at least 1 fits. High is at least 1 here, so low cannot turn negative.
    if (low > high - 1) low = high - 1;
    // With both ends at the ends of the 16-bit range there is no limit to apply.
    if (high == 15 && low == 0) return KERNEL_SUCCESS;
    const uint32_t span = 1u << (high - low + 1);
    // Capping the margin at a quarter of the span keeps the lower limit below the upper one: with
    // a span of 4 a margin of 50 becomes 1, and the levels 1 and 2 remain.
    const uint32_t m = (uint32_t)margin < span / 4 ? (uint32_t)margin : span / 4;
    if (m == 0) return KERNEL_SUCCESS;
    // The limits lie inside the window's own bits: bits below low stay as they are.
    const uint32_t upper = high < 15 ? (span - 1 - m) << low : (1u << (high + 1)) - 1;
    const uint32_t lower = low > 0 ? m << low : 0;
    const uint32_t mask = (span - 1) << low;
    for (int32_t j = 0; j < nCount; ++j) {
        // The comparison uses the masked value, so bits outside the window cannot make a sample
        // look larger or smaller than its window value; they are put back when a limit is stored.
        const uint32_t s = pRow[j], v = s & mask;
        if (v < lower)
            pRow[j] = (uint16_t)((s & ~mask) | lower);
        else if (v > upper)
            pRow[j] = (uint16_t)((s & ~mask) | upper);
    }
    return KERNEL_SUCCESS;
}
