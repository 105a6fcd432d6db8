// Area-averaging row kernels. One core per kind (plain, alpha-weighted, box),
// instantiated per sample type, sum width and channel count, so that the
// per-pixel loops have no dispatch in them. Full pixels are summed unweighted
// and scaled by ONE once per destination pixel and channel.
#include "src/kernel/c/krn/common/areakernels.h"
#include <string.h>
#include <limits>
#include <type_traits>

namespace {

// Shrinks one row of samples by averaging, for each destination pixel, the stretch of source it
// covers. An area row checks its lengths and then takes one of two paths: a whole-number ratio
// goes to the box kernels, any other gets its first edges and a fixed-point step, and walk_area
// hands each destination pixel's left edge, full pixels and right edge to the plain or
// alpha-weighted core. Sums run in 32 bits where the ratio permits, else in 64. Separately,
// lerp_u8 mixes two byte rows by a fraction k / span, with vector code where it equals the scalar
// division.
template <class T, class V>
inline T saturate(V v) {
    // The comparison is made in the sum type, before narrowing: 300 becomes 255 for uint8_t, where
    // a bare cast would give 44.
    if (v > (V)std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
    if constexpr (std::is_signed_v<V>)
        if (v < (V)std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
    return (T)v;
}

// Channels worked per pixel: 3 and 4 as they are, anything else as one.
inline int channel_count(int32_t channels) { return channels == 3 || channels == 4 ? channels : 1; }

// Edge state of the destination pixel being made.
struct Edges {
    // Weights are in units of 1 << F for one whole source pixel. The full pixels stop before index
    // end, and the source pixel at end is the right edge, of which rightW is taken.
    uint32_t leftW, end, rightW;
};

// Set-up of the area kernels: the first destination pixel from the exact ratio.
template <int F>
Edges first_edges(int32_t intStep, int32_t acc0, int32_t remStep, uint32_t srcLen, uint32_t dstLen) {
    // acc is the start offset in units of 1 / dstLen source pixel; with F = 10 the row starts at a
    // pixel boundary whatever acc0 holds. For 5 to 2 with intStep 2, remStep 1, acc0 0 and F = 12:
    // leftW = 4096, end = 2, rightW = 1 x 4096 / 2 = 2048.
    const uint32_t acc = F == 10 ? 0 : (uint32_t)acc0;
    Edges e;
    e.leftW = acc == 0 ? (1u << F) : (uint32_t)(((uint64_t)(dstLen - acc) << F) / dstLen);
    uint32_t a1 = acc + (uint32_t)remStep;  // both below dstLen < 2^31
    e.end = (uint32_t)intStep;
    // One subtraction is enough, because acc and remStep are both below dstLen. With dstLen 2, acc
    // 1 and remStep 1 the sum 2 wraps to 0 and end moves one pixel on.
    if (a1 >= dstLen) {
        a1 -= dstLen;
        ++e.end;
    }
    if (e.end > srcLen) e.end = srcLen;
    e.rightW = (uint32_t)(((uint64_t)a1 << F) / dstLen);
    return e;
}

// Source pixels per destination pixel with F fraction bits, rounded to nearest: 5 to 2 at F = 12
// gives (20480 + 1) / 2 = 10240, that is 2.5 x 4096. The shift is done in 64 bits because srcLen
// << 12 can pass 32.
inline uint64_t rounded_step(int F, uint32_t srcLen, uint32_t dstLen) {
    return (((uint64_t)srcLen << F) + dstLen / 2) / dstLen;
}

// Walks the destination pixels: for each, calls make(left index, first full
// index, full count, right index or -1, leftW, rightW). Left reads are clamped
// to the last source pixel.
template <int F, class Make>
void walk_area(uint32_t count, uint32_t srcLen, uint64_t step, Edges e, Make&& make) {
    constexpr uint32_t ONE = 1u << F;
    const uint32_t whole = (uint32_t)(step >> F), frac = (uint32_t)(step & (ONE - 1)), last = srcLen - 1;
    uint32_t leftW = e.leftW, end = e.end, rightW = e.rightW, next = 1, pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The step is rounded and count is not tied to dstLen, so the walk can run past the
        // source. Then end stays at srcLen, no full pixels and no right edge remain, and the plain
        // average yields the last source pixel again.
        uint32_t left = pos < last ? pos : last;
        ++pos;
        uint32_t full = end > next ? end - next : 0;
        uint32_t first = pos;
        pos += full;
        // A right edge needs both a source pixel to read and a non-zero share; otherwise the index
        // is UINT32_MAX and the callbacks must not read it.
        bool right = end < srcLen && rightW != 0;
        make(i, left, first, full, right ? pos : UINT32_MAX, leftW, right ? rightW : 0);
        next = end + 1;
        // The source pixel at end is split between two destination pixels: this one took rightW,
        // the next takes the rest as its left edge. In the 5 to 2 case both get 2048. A rightW of
        // 0 gives the next pixel a whole left edge.
        leftW = ONE - rightW;
        rightW += frac;
        uint32_t carry = 0;
        // Adding the fraction can complete one more source pixel, which then moves end. For 5 to 2
        // the right share goes 2048 + 2048 = 4096, so it becomes 0 and end goes from 2 to 2 + 2 +
        // 1 = 5.
        if (rightW >= ONE) {
            rightW -= ONE;
            carry = 1;
        }
        // end < 2^31 and whole <= srcLen / dstLen + 1 < 2^31: no wrap in 32 bits.
        uint32_t e2 = end + whole + carry;
        end = e2 < srcLen ? e2 : srcLen;
    }
}

// Plain averages. Acc is the sum type (32- or 64-bit, signed for i16).
template <int F, class T, class Acc, int CH>
void area_plain(const T* src, T* dst, uint32_t count, uint32_t srcLen, uint64_t step, Edges e) {
    constexpr uint32_t ONE = 1u << F;
    // Samples 10, 20, 30, 40, 50 shrunk to 2 give (10 x 4096 + 20 x 4096 + 30 x 2048) / 10240 = 18
    // and (30 x 2048 + 90 x 4096) / 10240 = 42.
    walk_area<F>(count, srcLen, step, e,
                 [=](uint32_t i, uint32_t left, uint32_t first, uint32_t full, uint32_t right, uint32_t lw,
                     uint32_t rw) {
                     Acc sum[CH] = {};
                     const T* p = src + (size_t)first * CH;
                     for (uint32_t k = 0; k < full; ++k, p += CH)
#pragma GCC unroll 4
                         for (int c = 0; c < CH; ++c) sum[c] += (Acc)p[c];
                     const T* l = src + (size_t)left * CH;
                     const T* r = right != UINT32_MAX ? src + (size_t)right * CH : nullptr;
                     // The total weight fits 32 bits whenever the sums do.
                     using Weight = std::conditional_t<sizeof(Acc) == 4, uint32_t, uint64_t>;
                     // The divisor adds up the weights really used for this pixel, not the nominal
                     // step, so pixels cut short at the row end keep their level and a flat row
                     // stays flat.
                     const Weight weight = lw + (Weight)full * ONE + rw;
                     T* out = dst + (size_t)i * CH;
#pragma GCC unroll 4
                     for (int c = 0; c < CH; ++c) {
                         if constexpr (std::is_same_v<T, uint32_t>) {
                             // The sum of full u32 samples can need 63 bits, and multiplying it by
                             // ONE could overflow 64. Sum and shift are therefore passed
                             // separately.
                             uint64_t edges = (uint64_t)lw * l[c] + (r ? (uint64_t)rw * r[c] : 0);
                             out[c] = saturate<T>(scaled_quotient(sum[c], F, edges, weight));
                         } else {
                             Acc total = sum[c] * (Acc)ONE + (Acc)lw * (Acc)l[c] + (r ? (Acc)rw * (Acc)r[c] : 0);
                             // The weight is cast to the sum type so that i16 totals divide as
                             // signed numbers; an unsigned divisor would turn a negative total
                             // into a huge positive one. The quotient is cut toward zero, not
                             // rounded.
                             out[c] = saturate<T>(total / (Acc)weight);
                         }
                     }
                 });
}

// Alpha-weighted averages of 4-channel u8 or u16 pixels.
template <int F, class T, class Acc>
void area_alpha(const T* src, T* dst, uint32_t count, uint32_t srcLen, uint64_t step, Edges e) {
    constexpr uint32_t ONE = 1u << F;
    constexpr bool u8 = std::is_same_v<T, uint8_t>;
    // u8 colour weights are (a + 1) x w >> 8, a full pixel's (a + 1) << (F - 8);
    // u16 colour weights (a + 1) x w, summed in 64 bits.
    using Colour = std::conditional_t<u8, Acc, uint64_t>;
    // Full pixels and edges must use the same scale. For u8 at F = 12 a full pixel of alpha 255
    // weighs 256 << 4 = 4096, and half of it as an edge 256 x 2048 >> 8 = 2048. The shift needs F
    // to be at least 8.
    constexpr int fullShift = u8 ? F - 8 : F;
    walk_area<F>(count, srcLen, step, e,
                 [&](uint32_t i, uint32_t left, uint32_t first, uint32_t full, uint32_t right, uint32_t lw,
                     uint32_t rw) {
                     Colour fullColour[3] = {}, fullWeight = 0;
                     Acc fullAlpha = 0;
                     const T* p = src + (size_t)first * 4;
                     for (uint32_t k = 0; k < full; ++k, p += 4) {
                         // Adding 1 gives full pixels of alpha 0 a small weight, so a wholly
                         // transparent stretch still averages its colours instead of dividing by
                         // 0.
                         Colour a1 = (Colour)p[3] + 1;
                         fullColour[0] += p[0] * a1;
                         fullColour[1] += p[1] * a1;
                         fullColour[2] += p[2] * a1;
                         fullWeight += a1;
                         fullAlpha += p[3];
                     }
                     Colour edgeColour[3] = {}, weight = fullWeight << fullShift;
                     // Alpha is averaged by plain coverage, not by the colour weights; weighting
                     // alpha by itself would make half-covered areas too opaque.
                     Acc alpha = fullAlpha * (Acc)ONE;
                     using Weight = std::conditional_t<sizeof(Acc) == 4, uint32_t, uint64_t>;
                     Weight coverage = (Weight)full * ONE;
                     auto edge = [&](const T* q, uint32_t w) {
                         // The u8 product is shifted down by 8 to keep the colour sums within 32
                         // bits. The u16 product is widened first, since 65536 x 4096 times a
                         // sample is far beyond them.
                         Colour cw = u8 ? (Colour)((((uint32_t)q[3] + 1) * w) >> 8) : (Colour)((uint64_t)(q[3] + 1) * w);
                         for (int c = 0; c < 3; ++c) edgeColour[c] += (Colour)q[c] * cw;
                         weight += cw;
                         alpha += (Acc)q[3] * w;
                         coverage += w;
                     };
                     edge(src + (size_t)left * 4, lw);
                     if (right != UINT32_MAX) edge(src + (size_t)right * 4, rw);
                     T* out = dst + (size_t)i * 4;
                     for (int c = 0; c < 3; ++c) {
                         // For u8 an edge of alpha 0 and weight below 256 rounds to nothing (1 x
                         // 200 >> 8 = 0), so with no full pixels the total weight can be 0 and
                         // must not be divided by.
                         if (weight == 0) out[c] = 0;
                         else if constexpr (u8)
                             out[c] = saturate<T>(((fullColour[c] << fullShift) + edgeColour[c]) / weight);
                         else
                             out[c] = saturate<T>(scaled_quotient(fullColour[c], fullShift, edgeColour[c], weight));
                     }
                     out[3] = saturate<T>(alpha / (Acc)coverage);
                 });
}

template <class T, class Acc, int CH>
void box_plain(const T* src, T* dst, uint32_t count, uint32_t n) {
    // A power-of-two box divides by shifting, which is exact for unsigned sums only: for -3 and n
    // = 2 a shift gives -2 but the division -1, so signed samples keep dividing. n must be at
    // least 1.
    int shift = -1;
    if constexpr (!std::is_signed_v<T>)
        if ((n & (n - 1)) == 0) shift = __builtin_ctz(n);
    for (uint32_t i = 0; i < count; ++i, dst += CH) {
        Acc sum[CH] = {};
        for (uint32_t k = 0; k < n; ++k, src += CH)
            for (int c = 0; c < CH; ++c) sum[c] += (Acc)src[c];
        for (int c = 0; c < CH; ++c) dst[c] = (T)(shift >= 0 ? sum[c] >> shift : sum[c] / (Acc)n);
    }
}

// Colours are weighted by alpha + 1 while alpha is averaged evenly. A sample of 200 at alpha 255
// and one of 0 at alpha 0 give 200 x 256 / 257 = 199 with alpha 127. The weight is at least n, so
// it is not 0.
template <class T, class Acc>
void box_alpha(const T* src, T* dst, uint32_t count, uint32_t n) {
    for (uint32_t i = 0; i < count; ++i, dst += 4) {
        Acc colour[3] = {}, weight = 0, alpha = 0;
        for (uint32_t k = 0; k < n; ++k, src += 4) {
            Acc a1 = (Acc)src[3] + 1;
            for (int c = 0; c < 3; ++c) colour[c] += (Acc)src[c] * a1;
            weight += a1;
            alpha += src[3];
        }
        for (int c = 0; c < 3; ++c) dst[c] = (T)(colour[c] / weight);
        dst[3] = (T)(alpha / (Acc)n);
    }
}

// Checks the lengths shared by every kernel.
inline bool lengths_valid(const void* src, const void* dst, int32_t count, int32_t srcLen, int32_t dstLen) {
    // These tests must precede any division by dstLen. srcLen >= dstLen admits reduction and equal
    // size only, which also keeps the box length at 1 or more. A count of 0 is accepted, and count
    // may exceed dstLen.
    return src && dst && count >= 0 && dstLen >= 1 && srcLen >= dstLen;
}

// Destination pixels a box can make from the source, and the repeat of the last
// source pixel for any pixels beyond.
template <class T>
uint32_t box_pixels(const T* src, T* dst, uint32_t count, uint32_t srcLen, uint32_t n, int ch) {
    // With 10 source pixels, a box of 2 and a count of 6, five boxes fit and pixel 5 becomes a
    // copy of source pixel 9.
    uint32_t fit = srcLen / n;
    if (count <= fit) return count;
    for (uint32_t i = fit; i < count; ++i)
        for (int c = 0; c < ch; ++c) dst[(size_t)i * ch + c] = src[(size_t)(srcLen - 1) * ch + c];
    return fit;
}

// Turns the channel count into a template argument; the default branch serves the single-channel
// case that channel_count gives for counts other than 3 and 4.
template <class T, class Acc>
void box_by_channels(const T* src, T* dst, uint32_t count, uint32_t n, int ch) {
    switch (ch) {
    case 3: box_plain<T, Acc, 3>(src, dst, count, n); break;
    case 4: box_plain<T, Acc, 4>(src, dst, count, n); break;
    default: box_plain<T, Acc, 1>(src, dst, count, n); break;
    }
}

// Box sums of u8, u16 and i16 samples: 32 bits while the ratio keeps exact
// totals in them, else 64.
template <class T>
void box_row(const T* src, T* dst, int32_t count, int32_t srcLen, int32_t dstLen, int32_t channels, bool alpha) {
    // Unacceptable lengths return with the destination untouched and no status, so a caller that
    // needs to know must check them itself.
    if (!lengths_valid(src, dst, count, srcLen, dstLen)) return;
    const int ch = channel_count(channels);
    const uint32_t n = (uint32_t)srcLen / (uint32_t)dstLen;
    const uint32_t made = box_pixels(src, dst, (uint32_t)count, (uint32_t)srcLen, n, ch);
    using Narrow = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;
    using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    if constexpr (!std::is_signed_v<T>) {
        // The alpha flag counts only with four channels; with one or three it is ignored and the
        // plain box is used.
        if (alpha && ch == 4) {
            // 65793 is the longest box whose u8 colour sum fits: 255 x 256 x 65793 = 4294967040,
            // and one pixel more would pass 2^32.
            if (std::is_same_v<T, uint8_t> && n <= 65793) box_alpha<T, uint32_t>(src, dst, made, n);
            else box_alpha<T, uint64_t>(src, dst, made, n);
            return;
        }
    }
    // The limits are exact: 255 x 16843009 and 65535 x 65537 are both 4294967295, and -32768 x
    // 65536 is the lowest 32-bit signed value.
    const uint32_t limit = std::is_same_v<T, uint8_t> ? 16843009u : std::is_same_v<T, uint16_t> ? 65537u : 65536u;
    if (n <= limit) box_by_channels<T, Narrow>(src, dst, made, n, ch);
    else box_by_channels<T, Wide>(src, dst, made, n, ch);
}

template <int F, class T, class Acc>
void area_by_channels(const T* src, T* dst, uint32_t count, uint32_t srcLen, uint64_t step, Edges e, int ch,
                      bool alpha) {
    if constexpr (!std::is_signed_v<T>) {
        if (alpha && ch == 4) {
            area_alpha<F, T, Acc>(src, dst, count, srcLen, step, e);
            return;
        }
    }
    switch (ch) {
    case 3: area_plain<F, T, Acc, 3>(src, dst, count, srcLen, step, e); break;
    case 4: area_plain<F, T, Acc, 4>(src, dst, count, srcLen, step, e); break;
    default: area_plain<F, T, Acc, 1>(src, dst, count, srcLen, step, e); break;
    }
}

template <int F, int Sums, class T>
void area_row(int32_t intStep, int32_t acc0, int32_t remStep, const T* src, T* dst, int32_t count, int32_t srcLen,
              int32_t dstLen, int32_t channels, bool alpha) {
    // remStep below dstLen is what lets first_edges wrap at most once, and intStep of at least 1
    // keeps the first span from being empty. A bad value leaves the destination unwritten.
    if (!lengths_valid(src, dst, count, srcLen, dstLen) || intStep < 1 || remStep < 0 || remStep >= dstLen) return;
    // acc0 is not checked for F = 10 because first_edges does not use it there.
    if (F != 10 && (acc0 < 0 || acc0 >= dstLen)) return;
    // A whole ratio such as 12 to 4 has no partial pixels, so it is averaged as boxes of 3, and
    // acc0 and the step arguments no longer matter.
    if (srcLen % dstLen == 0) {
        box_row<T>(src, dst, count, srcLen, dstLen, channels, alpha);
        return;
    }
    const uint32_t s = (uint32_t)srcLen, d = (uint32_t)dstLen;
    const Edges e = first_edges<F>(intStep, acc0, remStep, s, d);
    const uint64_t step = rounded_step(F, s, d);
    using Narrow = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;
    using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    // The caller's 32-bit choice is honoured only if the ratio fits; otherwise the 64-bit sums are
    // used silently, so asking for 32 bits cannot overflow on a steep ratio.
    if (Sums == AREA_SUMS_32 && area_sums_fit_32<T>(F, s / d))
        area_by_channels<F, T, Narrow>(src, dst, (uint32_t)count, s, step, e, channel_count(channels), alpha);
    else
        area_by_channels<F, T, Wide>(src, dst, (uint32_t)count, s, step, e, channel_count(channels), alpha);
}

}  // namespace

// Bounds the weight of one destination pixel so that weight times the largest sample fits the sum:
// 255 x 16777215 and 65535 x 65535 are below 2^32, 32768 x 65535 is below 2^31. At F = 12 a u16
// row may have a quotient up to 13, since (13 + 2) x 4096 = 61440.
template <class T>
bool area_sums_fit_32(int fractionBits, int64_t quotient) {
    if (quotient < 0 || fractionBits < 0 || fractionBits > 16) return false;
    if (std::is_same_v<T, uint8_t>) return ((quotient + 2) << fractionBits) <= 16777215;
    if (std::is_same_v<T, uint16_t>) return ((quotient + 2) << fractionBits) <= 65535;
    return ((quotient + 1) << fractionBits) <= 65535;
}
// The template body is in this source file, so other files can link only to the sample types
// instantiated here.
template bool area_sums_fit_32<uint8_t>(int, int64_t);
template bool area_sums_fit_32<uint16_t>(int, int64_t);
template bool area_sums_fit_32<int16_t>(int, int64_t);

template <int F, int Sums>
void area_row_u8(int32_t intStep, int32_t acc0, int32_t remStep, const uint8_t* source, uint8_t* destination,
                 int32_t count, int32_t srcLen, int32_t dstLen, int32_t channels, int32_t alpha) {
    area_row<F, Sums>(intStep, acc0, remStep, source, destination, count, srcLen, dstLen, channels, alpha != 0);
}

template <int F, int Sums>
void area_row_u16(int32_t intStep, int32_t acc0, int32_t remStep, const uint16_t* source, uint16_t* destination,
                  int32_t count, int32_t srcLen, int32_t dstLen, int32_t channels, int32_t alpha) {
    area_row<F, Sums>(intStep, acc0, remStep, source, destination, count, srcLen, dstLen, channels, alpha != 0);
}

// Signed samples have no alpha form: the flag passed on is false, and four channels are averaged
// independently.
template <int F, int Sums>
void area_row_i16(int32_t intStep, int32_t acc0, int32_t remStep, const int16_t* source, int16_t* destination,
                  int32_t count, int32_t srcLen, int32_t dstLen, int32_t channels) {
    area_row<F, Sums>(intStep, acc0, remStep, source, destination, count, srcLen, dstLen, channels, false);
}

// Takes no start offset or step arguments: the row begins at source pixel 0 with one channel and
// 64-bit sums.
template <int F>
void area_row_u32(const uint32_t* source, uint32_t* destination, int32_t count, int32_t srcLen, int32_t dstLen) {
    if (!lengths_valid(source, destination, count, srcLen, dstLen)) return;
    if (srcLen % dstLen == 0) {
        box_row_u32(source, destination, count, srcLen, dstLen);
        return;
    }
    const uint64_t step = rounded_step(F, (uint32_t)srcLen, (uint32_t)dstLen);
    const uint32_t whole = (uint32_t)(step >> F);
    // The first edges come from the rounded step itself: for 5 to 2 at F = 12, step 10240 splits
    // into end = 2 and rightW = 2048, with a whole left pixel.
    Edges e{1u << F, whole < (uint32_t)srcLen ? whole : (uint32_t)srcLen, (uint32_t)(step & ((1u << F) - 1))};
    area_plain<F, uint32_t, uint64_t, 1>(source, destination, (uint32_t)count, (uint32_t)srcLen, step, e);
}

// A further fraction width or sum width needs its own line here before other files can link to it.
#define VORN_AREA_INSTANCES(F, S)                                                                               \
    template void area_row_u8<F, S>(int32_t, int32_t, int32_t, const uint8_t*, uint8_t*, int32_t, int32_t,     \
                                    int32_t, int32_t, int32_t);                                                 \
    template void area_row_u16<F, S>(int32_t, int32_t, int32_t, const uint16_t*, uint16_t*, int32_t, int32_t,  \
                                     int32_t, int32_t, int32_t);                                                \
    template void area_row_i16<F, S>(int32_t, int32_t, int32_t, const int16_t*, int16_t*, int32_t, int32_t,    \
                                     int32_t, int32_t);
VORN_AREA_INSTANCES(12, AREA_SUMS_32)
VORN_AREA_INSTANCES(12, AREA_SUMS_64)
VORN_AREA_INSTANCES(10, AREA_SUMS_32)
VORN_AREA_INSTANCES(10, AREA_SUMS_64)
#undef VORN_AREA_INSTANCES
template void area_row_u32<12>(const uint32_t*, uint32_t*, int32_t, int32_t, int32_t);
template void area_row_u32<10>(const uint32_t*, uint32_t*, int32_t, int32_t, int32_t);

void box_row_u8(const uint8_t* source, uint8_t* destination, int32_t count, int32_t srcLen, int32_t dstLen,
                int32_t channels, int32_t alpha) {
    box_row(source, destination, count, srcLen, dstLen, channels, alpha != 0);
}

void box_row_u16(const uint16_t* source, uint16_t* destination, int32_t count, int32_t srcLen, int32_t dstLen,
                 int32_t channels, int32_t alpha) {
    box_row(source, destination, count, srcLen, dstLen, channels, alpha != 0);
}

void box_row_i16(const int16_t* source, int16_t* destination, int32_t count, int32_t srcLen, int32_t dstLen,
                 int32_t channels) {
    box_row(source, destination, count, srcLen, dstLen, channels, false);
}

// A 64-bit sum cannot overflow here, as fewer than 2^31 samples below 2^32 stay under 2^63.
void box_row_u32(const uint32_t* source, uint32_t* destination, int32_t count, int32_t srcLen, int32_t dstLen) {
    if (!lengths_valid(source, destination, count, srcLen, dstLen)) return;
    const uint32_t n = (uint32_t)srcLen / (uint32_t)dstLen;
    const uint32_t made = box_pixels(source, destination, (uint32_t)count, (uint32_t)srcLen, n, 1);
    box_plain<uint32_t, uint64_t, 1>(source, destination, made, n);
}

namespace {

// The 16-bit reciprocal of lerp_u8_vector_exact: floor(N / span) =
// floor(mulhi(N, multiplier) / 2^shift) for 0 <= N <= 255 x span.
struct LerpDivisor {
    // multiplier and shift may be used only when exact is true; the defaults describe a span with
    // no usable reciprocal.
    uint32_t multiplier = 0;
    int shift = 0;
    bool exact = false;
};

LerpDivisor lerp_divisor(uint32_t span) {
    LerpDivisor d;
    // 257 is the largest span whose weighted sum fits a 16-bit lane: 255 x 257 = 65535. Spans 1
    // and 2 are handled without a reciprocal.
    if (span < 3 || span > 257) return d;
    int shift = 0;
    // Rounds 2^(16 + s) / span up, and the loop after it takes the largest s whose multiplier
    // still fits 16 bits. For span 3, s = 1 gives 43691 and s = 2 would give 87382, so shift is 1.
    auto reciprocal = [span](int s) { return ((1ull << (16 + s)) + span - 1) / span; };
    while (reciprocal(shift + 1) <= 65535) ++shift;
    const uint64_t scale = 1ull << (16 + shift), m = reciprocal(shift), error = m * span - scale;
    d.multiplier = (uint32_t)m;
    d.shift = shift;
    // Rounding up adds N x error / (span x scale) to the true quotient, which cannot reach the
    // next integer while N x error < scale. Span 3 passes with 765 x 1 < 131072; span 200 fails
    // with 51000 x 192 > 8388608 and is left to the scalar loop.
    d.exact = 255ull * span * error < scale;
    return d;
}

}  // namespace

// Spans 1 and 2 are named apart because lerp_divisor rejects them: span 1 always ends in the copy,
// span 2 uses the byte average.
bool lerp_u8_vector_exact(uint32_t span) { return span == 1 || span == 2 || lerp_divisor(span).exact; }

void lerp_u8(const uint8_t* a, const uint8_t* b, uint8_t* out, uint32_t n, uint32_t k, uint32_t span) {
    // No mixing is possible here, and span 0 must not reach the divisions. A k at or beyond span
    // gives row a, not row b. The copy is skipped when out is already a.
    if (k == 0 || span == 0 || k >= span) {
        if (out != a) memcpy(out, a, n);
        return;
    }
    uint32_t i = 0;
    // Span 2 leaves k = 1 as the only case, so the mix is (a + b) / 2. The loop takes whole blocks
    // of 16, and i carries the position on to the scalar loop.
    if (span == 2) {
        for (; i + 16 <= n; i += 16)
            _mm_storeu_si128((__m128i*)(out + i), floor_average_u8(_mm_loadu_si128((const __m128i*)(a + i)),
                                                                   _mm_loadu_si128((const __m128i*)(b + i))));
    } else if (const LerpDivisor d = lerp_divisor(span); d.exact) {
        // (span - k) x a + k x b <= 255 x span < 2^16: exact in 16-bit lanes.
        const __m128i zero = _mm_setzero_si128(), wa = _mm_set1_epi16((int16_t)(span - k)),
                      wb = _mm_set1_epi16((int16_t)k), m = _mm_set1_epi16((int16_t)d.multiplier);
        const __m128i by = _mm_cvtsi32_si128(d.shift);
        auto quotients = [&](__m128i x, __m128i y) {
            const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(x, wa), _mm_mullo_epi16(y, wb));
            // The high half of the product is N x multiplier >> 16, then the remaining shift is
            // applied. For a = 10, b = 20, k = 1, span = 3: N = 40, 40 x 43691 >> 16 = 26, and 26
            // >> 1 = 13, as 40 / 3 gives.
            return _mm_srl_epi16(_mm_mulhi_epu16(sum, m), by);
        };
        for (; i + 16 <= n; i += 16) {
            const __m128i x = _mm_loadu_si128((const __m128i*)(a + i)), y = _mm_loadu_si128((const __m128i*)(b + i));
            const __m128i lo = quotients(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
            const __m128i hi = quotients(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
            // Quotients are at most 255, so the saturating pack changes no value.
            _mm_storeu_si128((__m128i*)(out + i), _mm_packus_epi16(lo, hi));
        }
    }
    // Finishes the last bytes after the vector blocks, or does the whole row when the span has no
    // exact reciprocal. 255 x 16843009 = 4294967295 is the largest weighted sum 32 bits can hold;
    // longer spans use 64.
    if (span <= 16843009u) {
        for (; i < n; ++i) out[i] = (uint8_t)(((span - k) * (uint32_t)a[i] + k * (uint32_t)b[i]) / span);
    } else {
        for (; i < n; ++i)
            out[i] = (uint8_t)(((uint64_t)(span - k) * a[i] + (uint64_t)k * b[i]) / span);
    }
}
