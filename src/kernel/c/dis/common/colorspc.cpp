// Colour-space conversion: the linear models' rows and the dispatch through a
// blue-green-red intermediate.
#include "src/kernel/c/dis/common/colorspc.h"
#include <string.h>
#include "src/kernel/c/dis/common/hsvhls.h"
#include "src/kernel/c/krn/common/kernelstatus.h"

namespace {

// The models, in one numbering for both families.
enum Model { MODEL_BGR, MODEL_YUV, MODEL_YIQ, MODEL_HSV, MODEL_HLS, MODEL_CMY, MODEL_CMYK, MODEL_NONE };

// The table is indexed by the code itself and its order differs from the enum's: code 2 gives CMYK
// and code 5 gives YIQ. A code of 7 or more becomes MODEL_NONE, which convert_family refuses.
Model model_of_8(uint32_t code) {
    static const Model models[7] = {MODEL_BGR, MODEL_YUV, MODEL_CMYK, MODEL_HSV, MODEL_HLS, MODEL_YIQ, MODEL_CMY};
    return code < 7 ? models[code] : MODEL_NONE;
}
// A valid code is a multiple of 0x10 from 0x10 to 0x70, and its high digit less one is the table
// index: 0x30 gives index 2, YIQ. The range test must come before the lookup, since it keeps the
// index within 0..6.
Model model_of_16(uint32_t code) {
    static const Model models[7] = {MODEL_BGR, MODEL_YUV, MODEL_YIQ, MODEL_HSV, MODEL_HLS, MODEL_CMY, MODEL_CMYK};
    if ((code & 0x0F) || code < 0x10 || code > 0x70) return MODEL_NONE;
    return models[(code >> 4) - 1];
}

// Channel traits: the full scale and the fixed-point steps.
template <typename T>
struct Scale;
// Both steps truncate, so a trip there and back can lose one: 128 enters as 128 x 16384 / 255 =
// 8224 and leaves as 8224 x 255 / 16384 = 127. The ends are exact: 0 stays 0, and 255 becomes
// 16384 and returns as 255.
template <>
struct Scale<uint8_t> {
    static const int32_t F = 255;
    static int32_t in(int32_t c) { return c * 16384 / 255; }
    static int32_t out(int32_t x) { return x * 255 / 16384; }
};
template <>
struct Scale<uint16_t> {
    static const int32_t F = 65535;
    // The largest product, 65535 x 16384 = 1073725440, still fits a signed 32-bit integer.
    static int32_t in(int32_t c) { return c * 16384 / 65535; }
    // The product needs 64 bits: from x = 32769 upwards x * 65535 no longer fits 32, and the sums
    // formed in yuv_to_bgr and yiq_to_bgr can be that large.
    static int32_t out(int32_t x) { return (int32_t)((int64_t)x * 65535 / 16384); }
};

// Limits a value before it is narrowed; a plain cast would keep only the low bits and turn 256
// into 0 in the 8-bit family.
template <typename T>
inline T clamp_channel(int32_t v) {
    return (T)(v < 0 ? 0 : v > Scale<T>::F ? Scale<T>::F : v);
}

// The luma weights add up to 1000, so y stays within 0..16384 and both differences within
// -16384..16384, which fits int16_t. Pure 8-bit blue has b = 16384 and gives y = 1867, b - y =
// 14517 and r - y = -1867.
template <typename T>
void bgr_to_yuv(const T* s, int16_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 3, d += 3) {
        const int32_t b = Scale<T>::in(s[0]), g = Scale<T>::in(s[1]), r = Scale<T>::in(s[2]);
        const int32_t y = (587 * g + 299 * r + 114 * b) / 1000;
        d[0] = (int16_t)y;
        d[1] = (int16_t)(b - y);
        d[2] = (int16_t)(r - y);
    }
}

// Adding y back to the two differences recovers blue and red; green is then what remains of the
// luma equation, divided by its own weight 587. For the pure blue pixel 1867, 14517, -1867 this
// gives yu = 16384, yv = 0 and green (1867000 - 1867776) / 587 = -1, which the scaling and the
// clamp bring to 0.
template <typename T>
void yuv_to_bgr(const int16_t* s, T* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 3, d += 3) {
        const int32_t y = s[0], yu = y + s[1], yv = y + s[2];
        d[0] = clamp_channel<T>(Scale<T>::out(yu));
        d[1] = clamp_channel<T>(Scale<T>::out((1000 * y - 299 * yv - 114 * yu) / 587));
        d[2] = clamp_channel<T>(Scale<T>::out(yv));
    }
}

// Each sum is formed whole and divided once, so only one truncation enters a channel. The weights
// of the second channel add up to 0, so greys give 0 there; those of the third add up to -5, so
// white gives -5 x 16384 / 1000 = -81.
template <typename T>
void bgr_to_yiq(const T* s, int16_t* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 3, d += 3) {
        const int32_t b = Scale<T>::in(s[0]), g = Scale<T>::in(s[1]), r = Scale<T>::in(s[2]);
        d[0] = (int16_t)((587 * g + 299 * r + 114 * b) / 1000);
        d[1] = (int16_t)((596 * r - 275 * g - 321 * b) / 1000);
        d[2] = (int16_t)((212 * r - 528 * g + 311 * b) / 1000);
    }
}

// The matrix is a rounded inverse, so a round trip is close but not exact. White arrives as 16384,
// 0, -81 and leaves in the 8-bit family as blue 254, green 255, red 254.
template <typename T>
void yiq_to_bgr(const int16_t* s, T* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 3, d += 3) {
        const int32_t y = s[0], ii = s[1], q = s[2];
        d[0] = clamp_channel<T>(Scale<T>::out((1008 * y - 1110 * ii + 1700 * q) / 1000));
        d[1] = clamp_channel<T>(Scale<T>::out((997 * y - 271 * ii - 645 * q) / 1000));
        d[2] = clamp_channel<T>(Scale<T>::out((1003 * y + 955 * ii + 618 * q) / 1000));
    }
}

// Channel order turns round here: cyan, written first, is the complement of red, which is read
// last. The three inputs are copied out before the first write, so a row can be converted onto
// itself.
template <typename T>
void bgr_to_cmy(const T* s, T* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 3, d += 3) {
        const T b = s[0], g = s[1], r = s[2];
        d[0] = (T)(Scale<T>::F - r);
        d[1] = (T)(Scale<T>::F - g);
        d[2] = (T)(Scale<T>::F - b);
    }
}

// The exact inverse of bgr_to_cmy, as complementing twice restores each value; no clamp is needed
// because F minus a channel stays within 0..F.
template <typename T>
void cmy_to_bgr(const T* s, T* d, int32_t n) {
    for (int32_t i = 0; i < n; ++i, s += 3, d += 3) {
        const T c = s[0], m = s[1], y = s[2];
        d[0] = (T)(Scale<T>::F - y);
        d[1] = (T)(Scale<T>::F - m);
        d[2] = (T)(Scale<T>::F - c);
    }
}

// CMYK pixels take four channels, so these two never work in place.
template <typename T>
void bgr_to_cmyk(const T* s, T* d, int32_t n) {
    // The smallest of the three complements becomes black and is taken out of the others, so at
    // least one of the three colour channels ends as 0. Blue 10, green 20, red 30 have the
    // complements 225, 235, 245 for cyan, magenta, yellow, giving 0, 10, 20 and black 225.
    for (int32_t i = 0; i < n; ++i, s += 3, d += 4) {
        const int32_t c = Scale<T>::F - s[2], m = Scale<T>::F - s[1], y = Scale<T>::F - s[0];
        int32_t k = c < m ? c : m;
        if (y < k) k = y;
        d[0] = (T)(c - k);
        d[1] = (T)(m - k);
        d[2] = (T)(y - k);
        d[3] = (T)k;
    }
}

template <typename T>
void cmyk_to_bgr(const T* s, T* d, int32_t n) {
    // Removes black first, then each ink: 0, 10, 20 with black 225 gives t = 30 and so blue 10,
    // green 20, red 30 again. Input whose ink plus black exceeds F makes the difference negative,
    // and the clamp turns that into 0.
    for (int32_t i = 0; i < n; ++i, s += 4, d += 3) {
        const int32_t t = Scale<T>::F - s[3];
        const int32_t c = s[0], m = s[1], y = s[2];
        d[0] = clamp_channel<T>(t - y);
        d[1] = clamp_channel<T>(t - m);
        d[2] = clamp_channel<T>(t - c);
    }
}

// The hue models through the shared rows, typed by channel width.
void to_bgr_hue(Model model, const uint8_t* s, uint8_t* d, int32_t n) {
    if (model == MODEL_HSV)
        hsv_to_bgr_row_8(s, d, n);
    else
        hls_to_bgr_row_8(s, d, n);
}
void to_bgr_hue(Model model, const uint16_t* s, uint16_t* d, int32_t n) {
    if (model == MODEL_HSV)
        hsv_to_bgr_row_16(s, d, n);
    else
        hls_to_bgr_row_16(s, d, n);
}
void from_bgr_hue(Model model, const uint8_t* s, uint8_t* d, int32_t n) {
    if (model == MODEL_HSV)
        bgr_to_hsv_row_8(s, d, n);
    else
        bgr_to_hls_row_8(s, d, n);
}
void from_bgr_hue(Model model, const uint16_t* s, uint16_t* d, int32_t n) {
    if (model == MODEL_HSV)
        bgr_to_hsv_row_16(s, d, n);
    else
        bgr_to_hls_row_16(s, d, n);
}

// Bytes of one pixel of a model.
template <typename T>
uint32_t pixel_bytes(Model model) {
    // YUV and YIQ pixels are three int16_t in both families, hence a size that does not depend on
    // T; the others scale with the channel width.
    switch (model) {
        case MODEL_YUV:
        case MODEL_YIQ:
            return 6;
        case MODEL_CMYK:
            return 4 * sizeof(T);
        default:
            return 3 * sizeof(T);
    }
}

// Source is untyped because its element type depends on the model: int16_t for YUV and YIQ, T for
// the rest. The caller must have excluded MODEL_NONE, which would otherwise fall into the plain
// copy of the default case.
template <typename T>
void model_to_bgr(Model model, const void* s, T* d, int32_t n) {
    switch (model) {
        case MODEL_YUV:
            yuv_to_bgr<T>((const int16_t*)s, d, n);
            break;
        case MODEL_YIQ:
            yiq_to_bgr<T>((const int16_t*)s, d, n);
            break;
        case MODEL_CMY:
            cmy_to_bgr<T>((const T*)s, d, n);
            break;
        case MODEL_CMYK:
            cmyk_to_bgr<T>((const T*)s, d, n);
            break;
        case MODEL_HSV:
        case MODEL_HLS:
            to_bgr_hue(model, (const T*)s, d, n);
            break;
        default:
            // Only blue-green-red gets here from convert_family; memmove keeps the copy right even
            // when the two buffers overlap.
            memmove(d, s, (size_t)n * 3 * sizeof(T));
            break;
    }
}

// The mirror of model_to_bgr: here the destination is untyped, and the same default case copies
// blue-green-red unchanged.
template <typename T>
void bgr_to_model(Model model, const T* s, void* d, int32_t n) {
    switch (model) {
        case MODEL_YUV:
            bgr_to_yuv<T>(s, (int16_t*)d, n);
            break;
        case MODEL_YIQ:
            bgr_to_yiq<T>(s, (int16_t*)d, n);
            break;
        case MODEL_CMY:
            bgr_to_cmy<T>(s, (T*)d, n);
            break;
        case MODEL_CMYK:
            bgr_to_cmyk<T>(s, (T*)d, n);
            break;
        case MODEL_HSV:
        case MODEL_HLS:
            from_bgr_hue(model, s, (T*)d, n);
            break;
        default:
            memmove(d, s, (size_t)n * 3 * sizeof(T));
            break;
    }
}

// Pixels per pass through the intermediate, which lives on the stack: a
// conversion of any length needs no work buffer of its size.
const int32_t CHUNK_PIXELS = 1024;

// Checks everything before the first write, then takes the shortest route: one direct pass when
// either side is blue-green-red, otherwise two passes per chunk through the stack buffer. A count
// of 0 succeeds and writes nothing.
template <typename T>
int convert_family(const void* source, void* destination, int32_t count, Model from, Model to) {
    if (!source || !destination || count < 0 || from == MODEL_NONE || to == MODEL_NONE)
        return KERNEL_ERROR_INVALID_PARAMETER;
    // Tested first, so blue-green-red into itself ends here as a plain copy.
    if (from == MODEL_BGR) {
        bgr_to_model<T>(to, (const T*)source, destination, count);
        return KERNEL_SUCCESS;
    }
    if (to == MODEL_BGR) {
        model_to_bgr<T>(from, source, (T*)destination, count);
        return KERNEL_SUCCESS;
    }
    // Three channels per pixel: 3072 bytes of stack for 8-bit channels and 6144 for 16-bit ones.
    T intermediate[CHUNK_PIXELS * 3];
    const uint8_t* s = (const uint8_t*)source;
    uint8_t* d = (uint8_t*)destination;
    // Source and destination pixels can differ in size, so each side advances by its own step.
    // From 8-bit YUV to CMYK, pixel 1024 lies at byte 6144 of the source and byte 4096 of the
    // destination.
    const uint32_t sBytes = pixel_bytes<T>(from), dBytes = pixel_bytes<T>(to);
    for (int32_t done = 0; done < count; done += CHUNK_PIXELS) {
        // The last chunk takes what is left: 2500 pixels run as 1024, 1024 and 452.
        const int32_t n = count - done < CHUNK_PIXELS ? count - done : CHUNK_PIXELS;
        model_to_bgr<T>(from, s + (size_t)done * sBytes, intermediate, n);
        bgr_to_model<T>(to, intermediate, d + (size_t)done * dBytes, n);
    }
    return KERNEL_SUCCESS;
}

}  // namespace

// A code of the 16-bit family is 0x10 or more, so model_of_8 maps it to MODEL_NONE and the call is
// refused.
int convert_color_space_8(const void* source, void* destination, int32_t count, uint32_t sourceCode,
                          uint32_t destinationCode) {
    return convert_family<uint8_t>(source, destination, count, model_of_8(sourceCode), model_of_8(destinationCode));
}

// Codes 0 to 6 of the 8-bit family are below 0x10 and are refused here in the same way.
int convert_color_space_16(const void* source, void* destination, int32_t count, uint32_t sourceCode,
                           uint32_t destinationCode) {
    return convert_family<uint16_t>(source, destination, count, model_of_16(sourceCode),
                                    model_of_16(destinationCode));
}

int V_ConvertColorSpace(const void* source, void* destination, int32_t count, uint32_t sourceCode,
                        uint32_t destinationCode) {
    // Bits 4-7 alone choose the family, and both codes must agree on it. Codes with stray higher
    // bits, such as 0x100, pass this test as 8-bit ones and are refused later by the model table.
    const bool wideSource = (sourceCode & COLORSPACE_WIDE_BITS) != 0;
    if (wideSource != ((destinationCode & COLORSPACE_WIDE_BITS) != 0)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!source || !destination) return KERNEL_ERROR_INVALID_PARAMETER;
    return wideSource ? convert_color_space_16(source, destination, count, sourceCode, destinationCode)
                      : convert_color_space_8(source, destination, count, sourceCode, destinationCode);
}

// Gives the templates of the unnamed namespace their external names. The count is checked but the
// pointers are not, so with a positive count both must point at enough pixels; the result is
// success in either case.
#define COLORSPACE_ROW(name, fn, S, D)                      \
    int name(const S* source, D* destination, int32_t count) { \
        if (count > 0) fn(source, destination, count);      \
        return KERNEL_SUCCESS;                              \
    }
// The YUV and YIQ side is int16_t in both families, so S and D must match the template's own
// parameter types.
COLORSPACE_ROW(bgr_to_yuv_row_8, bgr_to_yuv<uint8_t>, uint8_t, int16_t)
COLORSPACE_ROW(yuv_to_bgr_row_8, yuv_to_bgr<uint8_t>, int16_t, uint8_t)
COLORSPACE_ROW(bgr_to_yiq_row_8, bgr_to_yiq<uint8_t>, uint8_t, int16_t)
COLORSPACE_ROW(yiq_to_bgr_row_8, yiq_to_bgr<uint8_t>, int16_t, uint8_t)
COLORSPACE_ROW(bgr_to_cmy_row_8, bgr_to_cmy<uint8_t>, uint8_t, uint8_t)
COLORSPACE_ROW(cmy_to_bgr_row_8, cmy_to_bgr<uint8_t>, uint8_t, uint8_t)
COLORSPACE_ROW(bgr_to_cmyk_row_8, bgr_to_cmyk<uint8_t>, uint8_t, uint8_t)
COLORSPACE_ROW(cmyk_to_bgr_row_8, cmyk_to_bgr<uint8_t>, uint8_t, uint8_t)
COLORSPACE_ROW(bgr_to_yuv_row_16, bgr_to_yuv<uint16_t>, uint16_t, int16_t)
COLORSPACE_ROW(yuv_to_bgr_row_16, yuv_to_bgr<uint16_t>, int16_t, uint16_t)
COLORSPACE_ROW(bgr_to_yiq_row_16, bgr_to_yiq<uint16_t>, uint16_t, int16_t)
COLORSPACE_ROW(yiq_to_bgr_row_16, yiq_to_bgr<uint16_t>, int16_t, uint16_t)
COLORSPACE_ROW(bgr_to_cmy_row_16, bgr_to_cmy<uint16_t>, uint16_t, uint16_t)
COLORSPACE_ROW(cmy_to_bgr_row_16, cmy_to_bgr<uint16_t>, uint16_t, uint16_t)
COLORSPACE_ROW(bgr_to_cmyk_row_16, bgr_to_cmyk<uint16_t>, uint16_t, uint16_t)
COLORSPACE_ROW(cmyk_to_bgr_row_16, cmyk_to_bgr<uint16_t>, uint16_t, uint16_t)
#undef COLORSPACE_ROW
