// Spline filter stages: widening by the natural cubic spline, narrowing by the
// fixed-point stages. The two neighbouring source pixels' samples and second
// derivatives are held for all channels, so each source pixel is read once.
#include "src/kernel/c/krn/common/splinestages.h"
#include <math.h>
#include <limits>
#include <type_traits>
#include "src/kernel/c/krn/common/filterstages.h"
#include "src/kernel/c/krn/common/spline.h"

namespace {

template <class T>
inline float sample_float(T v) {
    if constexpr (std::is_same_v<T, uint32_t>) return (float)(double)v;
    return (float)v;
}

template <class T>
void second_derivatives(const T* s, int32_t n, float* y2, float* u, int32_t ch) {
    if constexpr (std::is_same_v<T, uint8_t>) spline_second_derivatives_u8(s, n, y2, u, ch);
    if constexpr (std::is_same_v<T, uint16_t>) spline_second_derivatives_u16(s, n, y2, u, ch);
    if constexpr (std::is_same_v<T, int16_t>) spline_second_derivatives_i16(s, n, y2, u, ch);
    if constexpr (std::is_same_v<T, uint32_t>) spline_second_derivatives_u32(s, n, y2, u, ch);
}

template <class T, int CH>
void widen_row(int32_t x0, int32_t dstStart, const T* src, int32_t srcCount, int32_t count, int32_t srcLen,
               int32_t dstLen, T* dst, float* y2, float* scratch) {
    constexpr int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    second_derivatives<T>(src, srcCount, y2, scratch, CH);
    const int32_t g = x0 > 0 ? (x0 < 5 ? x0 : 5) : 0;
    if (g >= srcCount) return;
    float y0[CH], y1[CH], d0[CH], d1[CH];
    T s0[CH], s1[CH];  // the two pixels' samples as stored
    for (int c = 0; c < CH; ++c) {
        s0[c] = src[(size_t)g * CH + c];
        y0[c] = sample_float(s0[c]);
        d0[c] = y2[(size_t)g * CH + c];
    }
    int32_t next = g + 1;
    if (next < srcCount) {
        for (int c = 0; c < CH; ++c) {
            s1[c] = src[(size_t)next * CH + c];
            y1[c] = sample_float(s1[c]);
            d1[c] = y2[(size_t)next * CH + c];
        }
        ++next;
    } else {
        for (int c = 0; c < CH; ++c) {
            s1[c] = s0[c];
            y1[c] = y0[c];
            d1[c] = d0[c];
        }
    }
    const float step = (float)srcLen / (float)dstLen;
    const float pos = (float)dstStart * step;
    float a = pos - truncf(pos);
    bool first = x0 == 0;
    T* out = dst;
    for (int32_t left = count; left > 0;) {
        const float b = 1.0f - a;
        const float ca = (a * a * a - a) / 6.0f;
        const float cb = (b * b * b - b) / 6.0f;
        if (a <= 0.0f) {
            // On a source pixel the sample itself (the formula would give it
            // back rounded, which moves negative and 32-bit samples).
            for (int c = 0; c < CH; ++c) out[c] = s0[c];
        } else {
            for (int c = 0; c < CH; ++c) {
                float v = a * y1[c] + b * y0[c];
                v += cb * d0[c];
                v += ca * d1[c];
                out[c] = (T)spline_round(v, lo, hi);
            }
        }
        out += CH;
        --left;
        if (first) {
            // The first source pixel is held for half a destination pixel's worth of steps more.
            first = false;
            const double copies = 0.5 / (double)step;
            int32_t n = copies < (double)left ? (int32_t)copies : left;
            for (; n > 0; --n, --left, out += CH)
                for (int c = 0; c < CH; ++c) out[c] = out[c - CH];
        }
        a += step;
        if (a >= 1.0f) {
            a -= 1.0f;
            for (int c = 0; c < CH; ++c) {
                s0[c] = s1[c];
                y0[c] = y1[c];
                d0[c] = d1[c];
            }
            if (next < srcCount) {
                for (int c = 0; c < CH; ++c) {
                    s1[c] = src[(size_t)next * CH + c];
                    y1[c] = sample_float(s1[c]);
                    d1[c] = y2[(size_t)next * CH + c];
                }
                ++next;
            }
        }
    }
}

template <class T>
void widen(int32_t x0, int32_t dstStart, const T* src, int32_t srcCount, int32_t count, int32_t srcLen,
           int32_t dstLen, T* dst, float* y2, float* scratch, int32_t channels) {
    switch (channels) {
    case 3: widen_row<T, 3>(x0, dstStart, src, srcCount, count, srcLen, dstLen, dst, y2, scratch); break;
    case 4: widen_row<T, 4>(x0, dstStart, src, srcCount, count, srcLen, dstLen, dst, y2, scratch); break;
    default: widen_row<T, 1>(x0, dstStart, src, srcCount, count, srcLen, dstLen, dst, y2, scratch); break;
    }
}

// Whether a widening call can run: its rows, counts and arrays exist and the
// destination is at least as wide as the source.
bool widening_valid(const void* src, const void* dst, const float* y2, const float* scratch, int32_t x0,
                    int32_t dstStart, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen) {
    return src && dst && y2 && scratch && x0 >= 0 && dstStart >= 0 && srcCount >= 1 && count >= 0 && dstLen >= 1 &&
           srcLen >= 1 && dstLen >= srcLen;
}

}  // namespace

void spline_stage_u8(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart,
                     const uint8_t* source, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen,
                     int32_t enlarge, uint8_t* destination, float* secondDerivatives, float* scratch,
                     int32_t channels, int32_t alpha) {
    if (!enlarge)
        return filter_stage_u8<12>(x0, intStep, acc0, remStep, source, destination, count, srcLen, dstLen, 0,
                                   channels, alpha);
    if (widening_valid(source, destination, secondDerivatives, scratch, x0, dstStart, srcCount, count, srcLen, dstLen))
        widen(x0, dstStart, source, srcCount, count, srcLen, dstLen, destination, secondDerivatives, scratch, channels);
}

void spline_stage_u16(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart,
                      const uint16_t* source, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen,
                      int32_t enlarge, uint16_t* destination, float* secondDerivatives, float* scratch,
                      int32_t channels, int32_t alpha) {
    if (!enlarge)
        return filter_stage_u16<12>(x0, intStep, acc0, remStep, source, destination, count, srcLen, dstLen, 0,
                                    channels, alpha);
    if (widening_valid(source, destination, secondDerivatives, scratch, x0, dstStart, srcCount, count, srcLen, dstLen))
        widen(x0, dstStart, source, srcCount, count, srcLen, dstLen, destination, secondDerivatives, scratch, channels);
}

void spline_stage_i16(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart,
                      const int16_t* source, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen,
                      int32_t enlarge, int16_t* destination, float* secondDerivatives, float* scratch,
                      int32_t channels) {
    if (!enlarge)
        return filter_stage_i16<12>(x0, intStep, acc0, remStep, source, destination, count, srcLen, dstLen, 0,
                                    channels);
    if (widening_valid(source, destination, secondDerivatives, scratch, x0, dstStart, srcCount, count, srcLen, dstLen))
        widen(x0, dstStart, source, srcCount, count, srcLen, dstLen, destination, secondDerivatives, scratch, channels);
}

void spline_stage_u32(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart,
                      const uint32_t* source, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen,
                      int32_t enlarge, uint32_t* destination, float* secondDerivatives, float* scratch,
                      int32_t channels) {
    if (!enlarge)
        return filter_stage_u32<12>(x0, intStep, acc0, remStep, source, destination, count, srcLen, dstLen, 0,
                                    channels);
    // 32-bit rows are single samples.
    if (widening_valid(source, destination, secondDerivatives, scratch, x0, dstStart, srcCount, count, srcLen, dstLen))
        widen(x0, dstStart, source, srcCount, count, srcLen, dstLen, destination, secondDerivatives, scratch, 1);
}
