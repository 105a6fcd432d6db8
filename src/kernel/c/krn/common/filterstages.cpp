// Fixed-point filter stages. Enlargement is one core instantiated per sample
// type and channel count; reduction hands the row to the area kernels.
#include "src/kernel/c/krn/common/filterstages.h"
#include <emmintrin.h>
#include <string.h>
#include <type_traits>
#include "src/kernel/c/krn/common/areakernels.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/rowconvert.h"

namespace {

// floor(d / span) with the remainder d - q x span in 0 .. span - 1.
template <class D>
inline void floor_divide(D d, D span, D* q, D* r) {
    D quotient = d / span, rest = d % span;
    if (rest < 0) {
        rest += span;
        --quotient;
    }
    *q = quotient;
    *r = rest;
}

// Linear enlargement of CH-channel pixels. u8 and u16 differences fit 32 bits;
// i16 and u32 ones are formed in 64 bits.
template <int F, class T, int CH>
void enlarge_row(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, const T* src, T* dst, int32_t count,
                 int32_t srcLen) {
    using D = std::conditional_t<(sizeof(T) == 1 || std::is_same_v<T, uint16_t>), int32_t, int64_t>;
    // The u8 stage with 3 or 4 channels lets its centring copies run up to the
    // last pixel of the call; the others keep one pixel of the call for the
    // first ramp step.
    constexpr int32_t keep = (sizeof(T) == 1 && CH > 1) ? 1 : 2;
    if (F == 10) x0 = acc0 = 0;
    const int64_t available = (int64_t)srcLen - x0;
    int64_t acc = acc0;
    bool firstSegment = x0 == 0;
    int32_t nextPos = 1, left = 0;
    D span = 1, value[CH], cur[CH], q[CH], r[CH], e[CH];
    for (int c = 0; c < CH; ++c) cur[c] = (D)src[c];
    T* out = dst;
    int32_t written = 0;
    while (written < count) {
        if (left > 0) {
            for (int c = 0; c < CH; ++c) {
                value[c] += q[c];
                e[c] += r[c];
                if (e[c] >= span) {
                    e[c] -= span;
                    value[c] += 1;
                }
                out[c] = (T)value[c];
            }
            out += CH;
            --left;
            ++written;
            continue;
        }
        // A new segment from prev (value) to cur.
        acc += remStep;
        if (acc >= srcLen) {
            acc -= srcLen;
            span = (D)intStep + 1;
        } else {
            span = (D)intStep;
        }
        for (int c = 0; c < CH; ++c) value[c] = cur[c];
        if (nextPos < available) {
            for (int c = 0; c < CH; ++c) cur[c] = (D)src[(size_t)nextPos * CH + c];
            ++nextPos;
        }
        for (int c = 0; c < CH; ++c) {
            floor_divide<D>(cur[c] - value[c], span, &q[c], &r[c]);
            e[c] = 0;
        }
        if (firstSegment) {
            firstSegment = false;
            int64_t extra = span / 2, room = (int64_t)(count - written) - keep;
            if (extra > room) extra = room;
            for (int64_t k = 0; k < extra; ++k, out += CH, ++written)
                for (int c = 0; c < CH; ++c) out[c] = (T)value[c];
        }
        for (int c = 0; c < CH; ++c) out[c] = (T)value[c];
        out += CH;
        ++written;
        left = (int32_t)(span - 1 < INT32_MAX ? span - 1 : INT32_MAX);
    }
}

template <int F, class T>
void enlarge(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, const T* src, T* dst, int32_t count,
             int32_t srcLen, int32_t channels) {
    if (F != 10 && (x0 < 0 || x0 >= srcLen || acc0 < 0 || acc0 >= srcLen)) return;
    if (intStep < 1 || remStep < 0) return;
    switch (std::is_same_v<T, uint32_t> ? 1 : channels) {
    case 3: enlarge_row<F, T, 3>(x0, intStep, acc0, remStep, src, dst, count, srcLen); break;
    case 4: enlarge_row<F, T, 4>(x0, intStep, acc0, remStep, src, dst, count, srcLen); break;
    default: enlarge_row<F, T, 1>(x0, intStep, acc0, remStep, src, dst, count, srcLen); break;
    }
}

// Bytes OFF .. OFF + 3 of a vector, stored at d.
template <int OFF>
inline void store_lane(uint8_t* d, __m128i v) {
    const int32_t word = _mm_cvtsi128_si32(_mm_srli_si128(v, OFF));
    memcpy(d, &word, 4);
}

// Whole ratios of 4 and 8 over 8-bit rows of 3 or 4 channels without alpha
// weighting: the box averages of box_row_u8 (sum >> log2 n), 16 source bytes
// at a time. Each vector gives the pixels whose n source pixels start in it;
// they are stored four bytes at a time, so the last pixel of the row is
// left to box_row_u8. Gives the number of destination pixels made.
template <int N, int CH>
int32_t box_u8_vectors(const uint8_t* src, uint8_t* dst, int32_t count, int32_t srcLen) {
    constexpr int PER = (16 - CH) / (N * CH) + 1;  // pixels per vector
    constexpr int SHIFT = N == 4 ? 2 : 3;
    const int64_t srcBytes = (int64_t)srcLen * CH;
    const __m128i zero = _mm_setzero_si128();
    int32_t p = 0;
    while (p + PER < count && (int64_t)p * N * CH + (N - 1) * CH + 16 <= srcBytes) {
        const uint8_t* s = src + (size_t)p * N * CH;
        __m128i lo = zero, hi = zero;
        for (int k = 0; k < N; ++k) {
            const __m128i v = _mm_loadu_si128((const __m128i*)(s + k * CH));
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        const __m128i t = _mm_packus_epi16(_mm_srli_epi16(lo, SHIFT), _mm_srli_epi16(hi, SHIFT));
        uint8_t* d = dst + (size_t)p * CH;
        store_lane<0>(d, t);
        if constexpr (PER > 1) store_lane<N * CH>(d + CH, t);
        if constexpr (PER > 2) store_lane<2 * N * CH>(d + 2 * CH, t);
        p += PER;
    }
    return p;
}

// The ratio 2 over 3-channel rows: six pixels from 36 source bytes. The
// byte averages of each source pixel with its right neighbour hold the three
// destination pixels of 18 bytes at bytes 0, 6 and 12; they are moved
// together and stored 16 bytes at a time, the bytes past them being written
// over by the next store or left to box_row_u8. Gives the pixels made.
int32_t box_u8_halves_3(const uint8_t* src, uint8_t* dst, int32_t count, int32_t srcLen) {
    const int64_t readable = ((int64_t)srcLen * 3 - 37) / 36 + 1, writable = ((int64_t)count * 3 - 25) / 18 + 1;
    if (srcLen * (int64_t)3 < 37 || count * (int64_t)3 < 25) return 0;
    const int32_t steps = (int32_t)(readable < writable ? readable : writable);
    const __m128i m0 = _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i m1 = _mm_slli_si128(m0, 3), m2 = _mm_slli_si128(m0, 6);
    auto three = [&](const uint8_t* s) {
        const __m128i v = floor_average_u8(_mm_loadu_si128((const __m128i*)s), _mm_loadu_si128((const __m128i*)(s + 3)));
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(v, m0), _mm_and_si128(_mm_srli_si128(v, 3), m1)),
                            _mm_and_si128(_mm_srli_si128(v, 6), m2));
    };
    const uint8_t* s = src;
    uint8_t* d = dst;
    for (int32_t k = 0; k < steps; ++k, s += 36, d += 18) {
        _mm_storeu_si128((__m128i*)d, three(s));
        _mm_storeu_si128((__m128i*)(d + 9), three(s + 18));
    }
    return steps * 6;
}

// The ratio 2 over 4-channel rows: four pixels from 32 source bytes, the even
// and odd source pixels gathered into one vector each.
int32_t box_u8_halves_4(const uint8_t* src, uint8_t* dst, int32_t count, int32_t srcLen) {
    const int32_t steps = (srcLen / 8 < count / 4 ? srcLen / 8 : count / 4);
    for (int32_t k = 0; k < steps; ++k) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128((const __m128i*)(src + 32 * (size_t)k)));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128((const __m128i*)(src + 32 * (size_t)k + 16)));
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_si128((__m128i*)(dst + 16 * (size_t)k), floor_average_u8(even, odd));
    }
    return steps * 4;
}

// A whole-ratio 8-bit reduction through the vectors where they apply; false
// when the row is not one of theirs.
bool box_u8_fast(const uint8_t* src, uint8_t* dst, int32_t count, int32_t srcLen, int32_t dstLen, int32_t channels,
                 int32_t alpha) {
    if ((channels != 3 && channels != 4) || (alpha && channels == 4) || srcLen % dstLen != 0) return false;
    const int32_t n = srcLen / dstLen;
    int32_t made;
    if (n == 2) made = channels == 3 ? box_u8_halves_3(src, dst, count, srcLen) : box_u8_halves_4(src, dst, count, srcLen);
    else if (n == 4) made = channels == 3 ? box_u8_vectors<4, 3>(src, dst, count, srcLen) : box_u8_vectors<4, 4>(src, dst, count, srcLen);
    else if (n == 8) made = channels == 3 ? box_u8_vectors<8, 3>(src, dst, count, srcLen) : box_u8_vectors<8, 4>(src, dst, count, srcLen);
    else return false;
    const size_t done = (size_t)made * channels;
    box_row_u8(src + done * n, dst + done, count - made, srcLen - made * n, dstLen - made, channels, alpha);
    return true;
}

// The stored row itself, read in place, where the bitmap's rows lie in memory
// and the conversion to the working format would leave their bytes as they are
// (blue-first colour of the working depth) and the bitmap is accessed; null
// where the row must be fetched.
const uint8_t* row_in_place(const BitmapHandle* bitmap, int32_t row, int32_t srcBitsPerPixel,
                            int32_t workBitsPerPixel, bool greyWorking) {
    if (greyWorking || srcBitsPerPixel != workBitsPerPixel || (srcBitsPerPixel != 24 && srcBitsPerPixel != 48) ||
        bitmap->Order != ORDER_BGR || bitmap->BitsPerPixel != srcBitsPerPixel || bitmap->nLockCount < 1 || row < 0 ||
        row >= bitmap->Height)
        return nullptr;
    const uint8_t* rows = direct_bitmap_rows(bitmap);
    return rows ? rows + (size_t)row * bitmap->BytesPerLine : nullptr;
}

inline bool stage_valid(const void* src, const void* dst, int32_t count, int32_t srcLen) {
    return src && dst && count >= 0 && srcLen >= 1;
}

// The stage of u8, u16 and i16 rows: enlargement, or the area kernel of the
// type with the narrowest sums that hold the worst case.
template <int F, class T>
void stage(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, const T* source, T* destination,
           int32_t count, int32_t srcLen, int32_t dstLen, int32_t enlarge_, int32_t channels, int32_t alpha) {
    if (!stage_valid(source, destination, count, srcLen)) return;
    if (enlarge_) return enlarge<F>(x0, intStep, acc0, remStep, source, destination, count, srcLen, channels);
    if (dstLen < 1 || srcLen < dstLen) return;
    const bool narrow = area_sums_fit_32<T>(F, srcLen / dstLen);
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (box_u8_fast(source, destination, count, srcLen, dstLen, channels, alpha)) return;
        (narrow ? area_row_u8<F, AREA_SUMS_32> : area_row_u8<F, AREA_SUMS_64>)(
            intStep, acc0, remStep, source, destination, count, srcLen, dstLen, channels, alpha);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        (narrow ? area_row_u16<F, AREA_SUMS_32> : area_row_u16<F, AREA_SUMS_64>)(
            intStep, acc0, remStep, source, destination, count, srcLen, dstLen, channels, alpha);
    } else {
        (narrow ? area_row_i16<F, AREA_SUMS_32> : area_row_i16<F, AREA_SUMS_64>)(
            intStep, acc0, remStep, source, destination, count, srcLen, dstLen, channels);
    }
}

}  // namespace

template <int F>
void filter_stage_u8(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, const uint8_t* source,
                     uint8_t* destination, int32_t count, int32_t srcLen, int32_t dstLen, int32_t enlarge_,
                     int32_t channels, int32_t alpha) {
    stage<F>(x0, intStep, acc0, remStep, source, destination, count, srcLen, dstLen, enlarge_, channels, alpha);
}

template <int F>
void filter_stage_u16(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, const uint16_t* source,
                      uint16_t* destination, int32_t count, int32_t srcLen, int32_t dstLen, int32_t enlarge_,
                      int32_t channels, int32_t alpha) {
    stage<F>(x0, intStep, acc0, remStep, source, destination, count, srcLen, dstLen, enlarge_, channels, alpha);
}

template <int F>
void filter_stage_i16(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, const int16_t* source,
                      int16_t* destination, int32_t count, int32_t srcLen, int32_t dstLen, int32_t enlarge_,
                      int32_t channels) {
    stage<F>(x0, intStep, acc0, remStep, source, destination, count, srcLen, dstLen, enlarge_, channels, 0);
}

template <int F>
void filter_stage_u32(int32_t x0, int32_t intStep, int32_t acc0, int32_t remStep, const uint32_t* source,
                      uint32_t* destination, int32_t count, int32_t srcLen, int32_t dstLen, int32_t enlarge_,
                      int32_t) {
    if (!stage_valid(source, destination, count, srcLen)) return;
    if (enlarge_) return enlarge<F>(x0, intStep, acc0, remStep, source, destination, count, srcLen, 1);
    if (dstLen < 1 || srcLen < dstLen) return;
    area_row_u32<F>(source, destination, count, srcLen, dstLen);
}

int fetch_converted_row(BitmapHandle* bitmap, uint8_t* workRow, int32_t row, int32_t srcBitsPerPixel,
                        int32_t workBitsPerPixel, const RGBQUAD* palette, int32_t greyWorking) {
    if (!bitmap || !workRow) return KERNEL_ERROR_INVALID_PARAMETER;
    int got = V_GetBitmapRow(bitmap, workRow, row, bitmap->BytesPerLine);
    if (got < 0) return got;
    const bool grey = bitmap->Order == ORDER_GRAY;
    // The working row's order: grey samples, or colour (blue first).
    const int32_t workOrder = greyWorking ? ORDER_GRAY : ORDER_BGR;
    const RGBQUAD* srcPalette = palette;
    const uint16_t* lut16 = nullptr;
    if (bitmap_has_lut16_fields(bitmap) && !bitmap->pLUT && workBitsPerPixel == 24 && !greyWorking) {
        if (grey) srcPalette = nullptr;
        lut16 = bitmap->pLUT16;
    } else if (grey) {
        // The 8-bit look-up table colours grey data only on its way to 24 bits.
        srcPalette = workBitsPerPixel == 24 && !greyWorking ? bitmap->pLUT : nullptr;
    }
    const uint32_t flags = grey ? (ROWCONV_SRC_GRAY | ROWCONV_DST_GRAY | ROWCONV_SRC_WINDOW) : 0;
    int converted = convert_row_buffer(workRow, bitmap->Width, srcBitsPerPixel, workBitsPerPixel, bitmap->Order,
                                       workOrder, srcPalette, nullptr, lut16, flags, bitmap->LowBit,
                                       bitmap->HighBit, 0, nullptr);
    return converted < 0 ? converted : KERNEL_SUCCESS;
}

template <int F>
int area_filter_row(BitmapHandle* source, uint8_t* workRow, void* destination, int32_t row,
                    int32_t srcBitsPerPixel, int32_t workBitsPerPixel, const RGBQUAD* palette, int32_t sampleBits,
                    int32_t count, int32_t enlarge_, int32_t channels, int32_t intStep, int32_t remStep,
                    int32_t alpha) {
    if (!source || !destination || count < 1 || source->Width < 1) return KERNEL_ERROR_INVALID_PARAMETER;
    if (sampleBits != 8 && sampleBits != 16 && sampleBits != 32) return KERNEL_ERROR_INVALID_PARAMETER;
    const bool greyWorking = sampleBits != 8 && channels != 3 && channels != 4;
    const uint8_t* in = row_in_place(source, row, srcBitsPerPixel, workBitsPerPixel, greyWorking);
    if (!in) {
        int status = fetch_converted_row(source, workRow, row, srcBitsPerPixel, workBitsPerPixel, palette, greyWorking);
        if (status != KERNEL_SUCCESS) return status;
        in = workRow;
    }
    const int32_t srcLen = source->Width;
    switch (sampleBits) {
    case 8:
        filter_stage_u8<F>(0, intStep, 0, remStep, in, (uint8_t*)destination, count, srcLen, count, enlarge_,
                           channels, alpha);
        break;
    case 32:
        filter_stage_u32<F>(0, intStep, 0, remStep, (const uint32_t*)in, (uint32_t*)destination, count, srcLen,
                            count, enlarge_, channels);
        break;
    default:
        if (source->Flags & BITMAP_SIGNED)
            filter_stage_i16<F>(0, intStep, 0, remStep, (const int16_t*)in, (int16_t*)destination, count,
                                srcLen, count, enlarge_, channels);
        else
            filter_stage_u16<F>(0, intStep, 0, remStep, (const uint16_t*)in, (uint16_t*)destination, count,
                                srcLen, count, enlarge_, channels, alpha);
        break;
    }
    return KERNEL_SUCCESS;
}

#define VORN_STAGE_INSTANCES(F)                                                                                 \
    template void filter_stage_u8<F>(int32_t, int32_t, int32_t, int32_t, const uint8_t*, uint8_t*, int32_t,     \
                                     int32_t, int32_t, int32_t, int32_t, int32_t);                              \
    template void filter_stage_u16<F>(int32_t, int32_t, int32_t, int32_t, const uint16_t*, uint16_t*, int32_t,  \
                                      int32_t, int32_t, int32_t, int32_t, int32_t);                             \
    template void filter_stage_i16<F>(int32_t, int32_t, int32_t, int32_t, const int16_t*, int16_t*, int32_t,    \
                                      int32_t, int32_t, int32_t, int32_t);                                      \
    template void filter_stage_u32<F>(int32_t, int32_t, int32_t, int32_t, const uint32_t*, uint32_t*, int32_t,  \
                                      int32_t, int32_t, int32_t, int32_t);                                      \
    template int area_filter_row<F>(BitmapHandle*, uint8_t*, void*, int32_t, int32_t, int32_t, const RGBQUAD*, \
                                    int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
VORN_STAGE_INSTANCES(12)
VORN_STAGE_INSTANCES(10)
#undef VORN_STAGE_INSTANCES
