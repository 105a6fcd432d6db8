// Spline filter stages: widening by the natural cubic spline, narrowing by the
// fixed-point stages. The two neighbouring source pixels' samples and second
// derivatives are held for all channels, so each source pixel is read once.
#include "src/kernel/c/krn/common/splinestages.h"
#include <emmintrin.h>
#include <math.h>
#include <string.h>
#include <limits>
#include <type_traits>
#include "src/kernel/c/krn/common/filterstages.h"
#include "src/kernel/c/krn/common/spline.h"

namespace {

template <class T>
void second_derivatives(const T* s, int32_t n, float* y2, float* u, int32_t ch) {
    if constexpr (std::is_same_v<T, uint8_t>) spline_second_derivatives_u8(s, n, y2, u, ch);
    if constexpr (std::is_same_v<T, uint16_t>) spline_second_derivatives_u16(s, n, y2, u, ch);
    if constexpr (std::is_same_v<T, int16_t>) spline_second_derivatives_i16(s, n, y2, u, ch);
    if constexpr (std::is_same_v<T, uint32_t>) spline_second_derivatives_u32(s, n, y2, u, ch);
}

// The samples and second derivatives of the two neighbouring source pixels
// and the samples as stored. Rows of 3 and 4 channels of 8- and 16-bit samples
// hold them in the lanes of vectors (kept in registers from one destination
// pixel to the next), with the same single-precision operations per lane.
template <class T, int CH, bool Vector = (CH >= 3 && sizeof(T) <= 2)>
struct Neighbours {
    T s0[CH], s1[CH];
    float y0[CH], y1[CH], d0[CH], d1[CH];

    void load(const T* src, const float* y2, int32_t pixel, bool second) {
        T* s = second ? s1 : s0;
        float* y = second ? y1 : y0;
        float* d = second ? d1 : d0;
        for (int c = 0; c < CH; ++c) {
            s[c] = src[(size_t)pixel * CH + c];
            y[c] = spline_sample_float(s[c]);
            d[c] = y2[(size_t)pixel * CH + c];
        }
    }
    void hold() {  // the second pixel becomes the first
        for (int c = 0; c < CH; ++c) {
            s0[c] = s1[c];
            y0[c] = y1[c];
            d0[c] = d1[c];
        }
    }
    void repeat() {  // no second pixel: the first one twice
        for (int c = 0; c < CH; ++c) {
            s1[c] = s0[c];
            y1[c] = y0[c];
            d1[c] = d0[c];
        }
    }
    // v = a y1 + b y0, v += cb d0, v += ca d1, rounded, into out.
    void evaluate(float a, float b, float ca, float cb, T* out) const {
        for (int c = 0; c < CH; ++c) {
            float v = a * y1[c] + b * y0[c];
            v += cb * d0[c];
            v += ca * d1[c];
            out[c] = spline_round_sample<T>(v);
        }
    }
};

template <class T, int CH>
struct Neighbours<T, CH, true> {
    T s0[CH], s1[CH];
    __m128 y0, y1, d0, d1;

    static __m128 lanes(const float* f) {
        if constexpr (CH == 4) return _mm_loadu_ps(f);
        return _mm_set_ps(0.0f, f[2], f[1], f[0]);
    }
    void load(const T* src, const float* y2, int32_t pixel, bool second) {
        const T* p = src + (size_t)pixel * CH;
        memcpy(second ? s1 : s0, p, sizeof s0);
        const float last = CH == 4 ? (float)p[CH - 1] : 0.0f;
        (second ? y1 : y0) = _mm_set_ps(last, (float)p[2], (float)p[1], (float)p[0]);
        (second ? d1 : d0) = lanes(y2 + (size_t)pixel * CH);
    }
    void hold() {
        memcpy(s0, s1, sizeof s0);
        y0 = y1;
        d0 = d1;
    }
    void repeat() {
        memcpy(s1, s0, sizeof s1);
        y1 = y0;
        d1 = d0;
    }
    void evaluate(float a, float b, float ca, float cb, T* out) const {
        __m128 v = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), y1), _mm_mul_ps(_mm_set1_ps(b), y0));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(cb), d0));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(ca), d1));
        if constexpr (CH == 4) {
            spline_store4(out, v);
        } else {
            T lanes[4];
            spline_store4(lanes, v);
            memcpy(out, lanes, CH * sizeof(T));
        }
    }
};

template <class T, int CH>
void widen_row(int32_t x0, int32_t dstStart, const T* src, int32_t srcCount, int32_t count, int32_t srcLen,
               int32_t dstLen, T* dst, float* y2, float* scratch) {
    const int32_t g = x0 > 0 ? (x0 < 5 ? x0 : 5) : 0;
    if (g >= srcCount) return;
    if (srcLen == dstLen) {
        // Step 1: every destination pixel lies on a source pixel.
        for (int32_t k = 0; k < count; ++k) {
            const int32_t p = g + k < srcCount ? g + k : srcCount - 1;
            memcpy(dst + (size_t)k * CH, src + (size_t)p * CH, CH * sizeof(T));
        }
        return;
    }
    second_derivatives<T>(src, srcCount, y2, scratch, CH);
    Neighbours<T, CH> n{};
    n.load(src, y2, g, false);
    int32_t next = g + 1;
    if (next < srcCount) n.load(src, y2, next++, true);
    else n.repeat();
    const float step = (float)srcLen / (float)dstLen;
    const float pos = (float)dstStart * step;
    float a = pos - truncf(pos);
    bool first = x0 == 0;
    T* out = dst;
    for (int32_t left = count; left > 0;) {
        const float b = 1.0f - a;
        // (a a a - a) / 6 and (b b b - b) / 6 by one division of two lanes.
        const __m128 cubes = _mm_div_ps(_mm_set_ps(0.0f, 0.0f, b * b * b - b, a * a * a - a), _mm_set1_ps(6.0f));
        const float ca = _mm_cvtss_f32(cubes), cb = _mm_cvtss_f32(_mm_shuffle_ps(cubes, cubes, 1));
        // On a source pixel the sample itself (the formula would give it back
        // rounded, which moves negative and 32-bit samples).
        if (a <= 0.0f) memcpy(out, n.s0, CH * sizeof(T));
        else n.evaluate(a, b, ca, cb, out);
        out += CH;
        --left;
        if (first) {
            // The first source pixel is held for half a destination pixel's worth of steps more.
            first = false;
            const double copies = 0.5 / (double)step;
            int32_t k = copies < (double)left ? (int32_t)copies : left;
            for (; k > 0; --k, --left, out += CH) memcpy(out, out - CH, CH * sizeof(T));
        }
        a += step;
        if (a >= 1.0f) {
            a -= 1.0f;
            n.hold();
            if (next < srcCount) n.load(src, y2, next++, true);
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

// One stage: narrowing goes to the fixed-point stage of the type; widening
// runs when its rows, counts and arrays exist and the destination is at least
// as wide as the source. 32-bit rows are single samples.
template <class T>
void stage(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart, const T* source,
           int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen, int32_t enlarge, T* destination,
           float* y2, float* scratch, int32_t channels, int32_t alpha) {
    if (!enlarge) {
        if constexpr (std::is_same_v<T, uint8_t>)
            filter_stage_u8<12>(x0, intStep, acc0, remStep, source, destination, count, srcLen, dstLen, 0, channels,
                                alpha);
        else if constexpr (std::is_same_v<T, uint16_t>)
            filter_stage_u16<12>(x0, intStep, acc0, remStep, source, destination, count, srcLen, dstLen, 0, channels,
                                 alpha);
        else if constexpr (std::is_same_v<T, int16_t>)
            filter_stage_i16<12>(x0, intStep, acc0, remStep, source, destination, count, srcLen, dstLen, 0, channels);
        else
            filter_stage_u32<12>(x0, intStep, acc0, remStep, source, destination, count, srcLen, dstLen, 0, channels);
        return;
    }
    if (!source || !destination || !y2 || !scratch || x0 < 0 || dstStart < 0 || srcCount < 1 || count < 0 ||
        dstLen < 1 || srcLen < 1 || dstLen < srcLen)
        return;
    widen(x0, dstStart, source, srcCount, count, srcLen, dstLen, destination, y2, scratch,
          std::is_same_v<T, uint32_t> ? 1 : channels);
}

}  // namespace

void spline_stage_u8(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart,
                     const uint8_t* source, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen,
                     int32_t enlarge, uint8_t* destination, float* secondDerivatives, float* scratch,
                     int32_t channels, int32_t alpha) {
    stage(x0, intStep, acc0, remStep, dstStart, source, srcCount, count, srcLen, dstLen, enlarge, destination,
          secondDerivatives, scratch, channels, alpha);
}

void spline_stage_u16(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart,
                      const uint16_t* source, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen,
                      int32_t enlarge, uint16_t* destination, float* secondDerivatives, float* scratch,
                      int32_t channels, int32_t alpha) {
    stage(x0, intStep, acc0, remStep, dstStart, source, srcCount, count, srcLen, dstLen, enlarge, destination,
          secondDerivatives, scratch, channels, alpha);
}

void spline_stage_i16(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart,
                      const int16_t* source, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen,
                      int32_t enlarge, int16_t* destination, float* secondDerivatives, float* scratch,
                      int32_t channels) {
    stage(x0, intStep, acc0, remStep, dstStart, source, srcCount, count, srcLen, dstLen, enlarge, destination,
          secondDerivatives, scratch, channels, 0);
}

void spline_stage_u32(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, int32_t dstStart,
                      const uint32_t* source, int32_t srcCount, int32_t count, int32_t srcLen, int32_t dstLen,
                      int32_t enlarge, uint32_t* destination, float* secondDerivatives, float* scratch,
                      int32_t channels) {
    stage(x0, intStep, acc0, remStep, dstStart, source, srcCount, count, srcLen, dstLen, enlarge, destination,
          secondDerivatives, scratch, channels, 0);
}
