// HSV and HLS conversion: single pixels, rows and the packed entry points.
#include "src/kernel/c/dis/common/hsvhls.h"

namespace {

inline int32_t max3(int32_t a, int32_t b, int32_t c) {
    const int32_t m = a > b ? a : b;
    return m > c ? m : c;
}
inline int32_t min3(int32_t a, int32_t b, int32_t c) {
    const int32_t m = a < b ? a : b;
    return m < c ? m : c;
}

// a / b truncated toward zero, for whole numbers a and b held exactly in doubles
// with |a| < 2^53: a correctly rounded quotient that lies just below a whole
// number stays below it, so the truncation is the integer quotient. A double
// division pipelines where the integer one does not, and the 16-bit products
// need no 64-bit integer arithmetic on this 32-bit target.
inline int32_t quotient(double a, double b) {
    // The cast does the truncation. The divisor must not be 0; the callers ensure this by their
    // early returns or by the limits of their branches.
    return (int32_t)(a / b);
}

// The pixel kernels below are forced inline: the row loops would otherwise call
// them once a pixel, passing every result through memory.
#define PIXEL_KERNEL [[gnu::always_inline]] inline

// HSV to red-green-blue on either scale: deg is the hue in degrees x k (k = 1 for
// 8 bits, 257 for 16), m the smallest channel, d the span above it.
PIXEL_KERNEL void hsv_sectors(int32_t deg, int32_t k, int32_t v, int32_t m, int32_t* red, int32_t* green,
                              int32_t* blue) {
    // Holding the span as a double makes the products below double as well, in line with what
    // quotient expects.
    const double d = v - m;
    int32_t r, g, b;
    // Each 120-degree third has one channel at m; within it one of the other two is at v and the
    // last is m plus a ratio of the span. The ratio inverts the hue formula of hsv8, so it is not
    // linear: at 30 degrees green gets 30 / 90, a third of the span, and at 60 degrees 60 / 60,
    // all of it. The branch limits keep each divisor at 60 x k or more.
    if (deg <= 120 * k) {
        b = m;
        if (deg <= 60 * k) {
            r = v;
            g = m + quotient(d * deg, 120 * k - deg);
        } else {
            r = m + quotient((120 * k - deg) * d, deg);
            g = v;
        }
    } else if (deg > 240 * k) {
        g = m;
        if (deg <= 300 * k) {
            b = v;
            r = m + quotient((deg - 240 * k) * d, 360 * k - deg);
        } else {
            r = v;
            b = m + quotient((360 * k - deg) * d, deg - 240 * k);
        }
    } else {
        r = m;
        if (deg <= 180 * k) {
            g = v;
            b = m + quotient((deg - 120 * k) * d, 240 * k - deg);
        } else {
            b = v;
            g = m + quotient((240 * k - deg) * d, deg - 120 * k);
        }
    }
    *red = r;
    *green = g;
    *blue = b;
}

// With the smallest channel removed, hue is the share of one remaining channel in the sum of both,
// scaled to 120 degrees. 30720 is 256 x 120, so dividing by 360 gives 256 steps to the circle, and
// the added 180 is half a step for rounding. Pure green gives (30720 + 180) / 360 = 85.
PIXEL_KERNEL void hsv8(int32_t r, int32_t g, int32_t b, int32_t* hue, int32_t* saturation, int32_t* value) {
    const int32_t mx = max3(r, g, b), mn = min3(r, g, b);
    *value = mx;
    // Greys have no hue, and leaving here also keeps both divisors below from being 0.
    if (mx == mn || mx <= 0) {
        *hue = *saturation = 0;
        return;
    }
    int32_t h;
    // When two channels share the minimum, blue is tested first, then red: pure red and pure green
    // both take this branch. The other offsets are 30720 and 61440, each plus the rounding 180.
    // Close to the full circle the result can reach 256, as for red 255, green 0, blue 1, and
    // storing it in a byte makes it 0.
    if (mn == b)
        h = quotient((g - mn) * 30720, r + g - 2 * mn) + 180;
    else if (mn == r)
        h = quotient((b - mn) * 30720, g + b - 2 * mn) + 30900;
    else
        h = quotient((r - mn) * 30720, r + b - 2 * mn) + 61620;
    *hue = h / 360;
    *saturation = quotient((mx - mn) * 255, mx);
}

// The scheme of hsv8 with its constants multiplied by 257: 30720 x 257 = 0x787800 and 180 x 257 =
// 0xB4B4. The three branches only pick the channel, the offset and the sum, so the division is
// written once.
PIXEL_KERNEL void hsv16(int32_t r, int32_t g, int32_t b, int32_t* hue, int32_t* saturation, int32_t* value) {
    const int32_t mx = max3(r, g, b), mn = min3(r, g, b);
    *value = mx;
    if (mx == mn || mx <= 0) {
        *hue = *saturation = 0;
        return;
    }
    int32_t x, offset, sum;
    if (mn == b) {
        x = g;
        offset = 0;
        sum = r + g;
    } else if (mn == r) {
        x = b;
        offset = 0x787800;
        sum = g + b;
    } else {
        x = r;
        offset = 0xF0F000;
        sum = r + b;
    }
    // (x - min) x 0x787800 reaches 2^39: formed exactly as a double.
    const int32_t q = quotient((double)(x - mn) * 0x787800, sum - 2 * mn);
    *hue = (q + offset + 0xB4B4) / 360;
    *saturation = (int32_t)((mx - mn) * 65535.0 / mx);
}

// Hue 0..255 becomes whole degrees 0..358, and m is the smallest channel that value and saturation
// imply. Hue 21, saturation 255, value 200 give 29 degrees and m = 0, so red is 200, green 200 x
// 29 / 91 = 63 and blue 0.
PIXEL_KERNEL void rgb8(int32_t h, int32_t s, int32_t v, int32_t* red, int32_t* green, int32_t* blue) {
    // Zero saturation is grey whatever the hue, so all three channels take the value.
    if (s == 0) {
        *red = *green = *blue = v;
        return;
    }
    const int32_t deg = (h * 360) >> 8;
    const int32_t m = (255 - s) * v / 255;
    hsv_sectors(deg, 1, v, m, red, green, blue);
}

PIXEL_KERNEL void rgb16(int32_t h, int32_t s, int32_t v, int32_t* red, int32_t* green, int32_t* blue) {
    if (s == 0) {
        *red = *green = *blue = v;
        return;
    }
    // The result is in degrees x 257, at most 92158, which stays below the 360 x 257 = 92520 that
    // hsv_sectors takes as the full circle.
    const int32_t deg = (int32_t)(((int64_t)h * 360) >> 8);
    // The rounding of this product is part of the result: saturation 65335 with value 65535 gives
    // m = 199, where an exact product would give 200.
    const float p = (float)s * (float)v;  // the product is taken in single precision
    const int32_t m = (int32_t)((v * 65535.0 - (double)p) / 65535.0);
    hsv_sectors(deg, 257, v, m, red, green, blue);
}

// One channel of an HLS colour as a function of hue, with 255 as the full circle: it rises from m1
// to m2 up to 42, stays at m2 up to 127, falls until 170 and then rests at m1. A single correction
// by 255 is enough because callers shift the hue by 85 at most. The unsigned divisions need m2 >=
// m1.
PIXEL_KERNEL int32_t hue_value_8(int32_t m1, int32_t m2, int32_t h) {
    if (h > 255)
        h -= 255;
    else if (h < 0)
        h += 255;
    if (h <= 42) return m1 + (int32_t)((uint32_t)((m2 - m1) * h * 6) / 255u);
    if (h <= 127) return m2;
    if (h <= 170) return m1 + (int32_t)((uint32_t)((1020 - 6 * h) * (m2 - m1)) / 255u);
    return m1;
}

// The same curve on a circle of 65535: 0x2AAA, 0x7FFF and 0xAAAA are a sixth, a half and two
// thirds of it. The rising and falling parts differ only in t, the distance from the end where the
// channel equals m1.
PIXEL_KERNEL int32_t hue_value_16(int32_t m1, int32_t m2, int32_t h) {
    if (h > 0xFFFF)
        h -= 0xFFFF;
    else if (h < 0)
        h += 0xFFFF;
    int32_t t;
    if (h <= 0x2AAA)
        t = h;
    else if (h <= 0x7FFF)
        return m2;
    else if (h <= 0xAAAA)
        t = 0xAAAA - h;
    else
        return m1;
    // The product can reach 65535 x 10922 x 6, more than 32 bits hold, so it is formed in double.
    const int32_t v = (int32_t)((double)(m2 - m1) * t * 6.0 / 65535.0 + m1);
    return v < 0xFFFF ? v : 0xFFFF;
}

// Parameters follow memory order, blue first in and hue, lightness, saturation out, so row_loop
// can take this function directly. Blue 128, green 0, red 255 give lightness 127, saturation 255
// and hue -21, which wraps to 234.
PIXEL_KERNEL void bgr_to_hls_8(int32_t b, int32_t g, int32_t r, int32_t* hue, int32_t* lightness, int32_t* saturation) {
    const int32_t mx = max3(r, g, b), mn = min3(r, g, b);
    const int32_t l = (mx + mn) >> 1;
    *lightness = l;
    *hue = *saturation = 0;
    // Grey leaves with the zeros already stored; beyond this point the span is at least 1 and can
    // be divided by.
    if (mx == mn) return;
    const int32_t d = mx - mn;
    // Both divisions are of non-negative values, so the unsigned quotient is the plain one.
    const int32_t s = quotient(d * 255, l <= 127 ? mx + mn : 510 - mx - mn);
    *saturation = s;
    if (!s) return;
    int32_t h;
    // The largest channel picks the third of the circle (0, 85 or 170) and the difference of the
    // other two moves the hue by at most 42 to either side. Only the red case can become negative,
    // which the line after the branches wraps.
    if (mx == r)
        h = quotient((g - b) * 255, 6 * d);
    else if (mx == g)
        h = quotient((b - r) * 255, 6 * d) + 85;
    else
        h = quotient((r - g) * 255, 6 * d) + 170;
    if (h < 0) h += 255;
    *hue = h;
}

PIXEL_KERNEL void hls_to_bgr_8(int32_t h, int32_t l, int32_t s, int32_t* b, int32_t* g, int32_t* r) {
    if (s == 0) {
        *b = *g = *r = l;
        return;
    }
    // m2 and m1 are the highest and lowest channel levels, placed evenly around the lightness. Red
    // and blue then read the same curve a third of the circle, 85, to either side. Hue 234,
    // lightness 127, saturation 255 give m2 = 254 and m1 = 0, hence blue 125, green 0, red 254.
    const int32_t m2 =
        l <= 127 ? (int32_t)((uint32_t)((s + 255) * l) / 255u) : s - (int32_t)((uint32_t)(s * l) / 255u) + l;
    const int32_t m1 = 2 * l - m2;
    *r = hue_value_8(m1, m2, h + 85);
    *g = hue_value_8(m1, m2, h);
    *b = hue_value_8(m1, m2, h - 85);
}

PIXEL_KERNEL void bgr_to_hls_16(int32_t b, int32_t g, int32_t r, int32_t* hue, int32_t* lightness,
                                int32_t* saturation) {
    const int32_t mx = max3(r, g, b), mn = min3(r, g, b);
    const int32_t l = (mx + mn) >> 1;
    *lightness = l;
    *hue = *saturation = 0;
    if (mx == mn) return;
    const int32_t d = mx - mn;
    // The divisor is the largest span possible at this lightness, with 0x1FFFE as twice 65535. It
    // is at least 1 because the two extremes differ.
    const int32_t denominator = l <= 0x7FFF ? mx + mn : 0x1FFFE - mx - mn;
    const int32_t s = (int32_t)(d * 65535.0 / denominator);
    *saturation = s;
    if (!s) return;
    int32_t h;
    // Here the offsets are added before the truncation, while the 8-bit form truncates first. A
    // small negative ratio such as -0.5 in the green case therefore gives 21844, not 21845.
    if (mx == r)
        h = (int32_t)((g - b) * 65535.0 / (6 * d));
    else if (mx == g)
        h = (int32_t)((b - r) * 65535.0 / (6 * d) + 21845.0);
    else
        h = (int32_t)((r - g) * 65535.0 / (6 * d) + 43690.0);
    if (h < 0) h += 65535;
    *hue = h;
}

PIXEL_KERNEL void hls_to_bgr_16(int32_t h, int32_t l, int32_t s, int32_t* b, int32_t* g, int32_t* r) {
    if (s == 0) {
        *b = *g = *r = l;
        return;
    }
    // The sums and products are taken in double and truncated once at the end; splitting them into
    // integer steps could change the result.
    const int32_t m2 = l <= 0x7FFF ? (int32_t)((double)(s + 65535) * l / 65535.0)
                                   : (int32_t)((double)(l + s) - (double)s * l / 65535.0);
    const int32_t m1 = 2 * l - m2;
    *r = hue_value_16(m1, m2, h + 0x5555);
    *g = hue_value_16(m1, m2, h);
    *b = hue_value_16(m1, m2, h - 0x5555);
}

// Per-pixel row loops: all three inputs are read before anything is written, so
// a row may be converted in place.
template <typename T, typename F>
int row_loop(const T* source, T* destination, int32_t count, F convert) {
    // A count of 0 or less skips the loop and still returns 1. The casts keep only the low bits,
    // which is how an 8-bit hue of 256 is stored as 0.
    for (int32_t i = 0; i < count; ++i, source += 3, destination += 3) {
        int32_t a, b, c;
        convert(source[0], source[1], source[2], &a, &b, &c);
        destination[0] = (T)a;
        destination[1] = (T)b;
        destination[2] = (T)c;
    }
    return 1;
}

}  // namespace
#undef PIXEL_KERNEL

// This and the next five functions give single-pixel callers an ordinary function around the
// kernels that are forced inline. They check nothing, so the output pointers must be valid.
void rgb_to_hsv_8(int32_t r, int32_t g, int32_t b, int32_t* hue, int32_t* saturation, int32_t* value) {
    hsv8(r, g, b, hue, saturation, value);
}

void rgb_to_hsv_16(int32_t r, int32_t g, int32_t b, int32_t* hue, int32_t* saturation, int32_t* value) {
    hsv16(r, g, b, hue, saturation, value);
}

void hsv_to_rgb_8(int32_t h, int32_t s, int32_t v, int32_t* red, int32_t* green, int32_t* blue) {
    rgb8(h, s, v, red, green, blue);
}

void hsv_to_rgb_16(int32_t h, int32_t s, int32_t v, int32_t* red, int32_t* green, int32_t* blue) {
    rgb16(h, s, v, red, green, blue);
}

int32_t hls_hue_value_8(int32_t m1, int32_t m2, int32_t h) {
    return hue_value_8(m1, m2, h);
}

int32_t hls_hue_value_16(int32_t m1, int32_t m2, int32_t h) {
    return hue_value_16(m1, m2, h);
}

int bgr_to_hsv_row_8(const uint8_t* source, uint8_t* destination, int32_t count) {
    // The lambda reorders the channels: memory holds blue first, while hsv8 takes red first.
    return row_loop(
        source, destination, count,
        [](int32_t b, int32_t g, int32_t r, int32_t* h, int32_t* s, int32_t* v) { hsv8(r, g, b, h, s, v); });
}

int hsv_to_bgr_row_8(const uint8_t* source, uint8_t* destination, int32_t count) {
    // Here the outputs are reordered: rgb8 delivers red first, and its red goes to the third place
    // of the pixel.
    return row_loop(
        source, destination, count,
        [](int32_t h, int32_t s, int32_t v, int32_t* b, int32_t* g, int32_t* r) { rgb8(h, s, v, r, g, b); });
}

int bgr_to_hsv_row_16(const uint16_t* source, uint16_t* destination, int32_t count) {
    return row_loop(
        source, destination, count,
        [](int32_t b, int32_t g, int32_t r, int32_t* h, int32_t* s, int32_t* v) { hsv16(r, g, b, h, s, v); });
}

int hsv_to_bgr_row_16(const uint16_t* source, uint16_t* destination, int32_t count) {
    return row_loop(
        source, destination, count,
        [](int32_t h, int32_t s, int32_t v, int32_t* b, int32_t* g, int32_t* r) { rgb16(h, s, v, r, g, b); });
}

int bgr_to_hls_row_8(const uint8_t* source, uint8_t* destination, int32_t count) {
    // No lambda is needed, as the HLS kernels already use memory order on both sides.
    return row_loop(source, destination, count, bgr_to_hls_8);
}

int hls_to_bgr_row_8(const uint8_t* source, uint8_t* destination, int32_t count) {
    return row_loop(source, destination, count, hls_to_bgr_8);
}

int bgr_to_hls_row_16(const uint16_t* source, uint16_t* destination, int32_t count) {
    return row_loop(source, destination, count, bgr_to_hls_16);
}

int hls_to_bgr_row_16(const uint16_t* source, uint16_t* destination, int32_t count) {
    return row_loop(source, destination, count, hls_to_bgr_16);
}

// Red is in the low byte of the colour, and hue takes that place in the result; the top byte is
// ignored and comes back as 0. The mask on the hue turns 256 into 0, which would otherwise spill
// into the saturation byte. Pure green 0x00FF00 gives 0xFFFF55.
uint32_t V_ColorToHSV(uint32_t color) {
    int32_t h, s, v;
    hsv8(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF, &h, &s, &v);
    return (uint32_t)(h & 0xFF) | (uint32_t)s << 8 | (uint32_t)v << 16;
}

uint32_t V_ColorToHSVEx(uint32_t color, uint32_t* hsv) {
    const uint32_t packed = V_ColorToHSV(color);
    // The pointer is optional; the packed value is returned either way.
    if (hsv) *hsv = packed;
    return packed;
}

// Unpacks in the layout V_ColorToHSV writes. The way back is not exact, since hue is cut to whole
// degrees: 0xFFFF55 has hue 85, so 119 degrees, and gives red 255 / 119 = 2 with green 255, which
// is 0x00FF02.
uint32_t V_HSVToColor(uint32_t hsv) {
    int32_t r, g, b;
    rgb8(hsv & 0xFF, (hsv >> 8) & 0xFF, (hsv >> 16) & 0xFF, &r, &g, &b);
    return (uint32_t)(r & 0xFF) | (uint32_t)(g & 0xFF) << 8 | (uint32_t)(b & 0xFF) << 16;
}

uint32_t V_HSVToColorEx(const uint32_t* hsv) {
    // A null pointer gives 0, the same value as black, so a caller cannot tell the two apart from
    // the result.
    return hsv ? V_HSVToColor(*hsv) : 0;
}
