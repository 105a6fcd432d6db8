// The frame shared by the vertical passes of the area resampler (its
// arguments, progress record, putting out and storing a row, progress
// reporting) and the pass for a whole-number height ratio.
//
// A pass reads the source rows that a destination row covers, each converted to
// the working format and resampled to the destination width by
// area_filter_row, averages them vertically into the working row, converts it
// into the destination's pixel format and stores it.
//
// Working rows hold 8-bit unsigned samples (sample bits 8), single 32-bit grey
// samples (32) or 16-bit samples (16), signed when the source has
// BITMAP_SIGNED. Alpha weighting applies to 8- and unsigned 16-bit samples with
// 4 channels: the colour of each pixel weighs (a + 1) per row, its alpha 1.
//
// Numeric contract of box_reduce_rows (ratio n = source height / destination
// height, a whole number): each destination row is the plain average of n
// source rows, truncated (signed samples toward zero; unsigned sums of a power
// of two n are shifted); alpha-weighted colour = sum of sample x (a + 1) over
// the sum of (a + 1), alpha = sum of a / n. The 32-bit form widens its sums
// by itself where n could overflow them, so both forms give the same results.
//
// Progress: the calling thread's status callback is read once at the start and
// called with 0 first, then after each row with a percent that grows by
// 100 / height per row plus 1 whenever the accumulated rest reaches the height
// (it is not called after a row that gained no percent). A result other than 1
// stops the pass, which returns it; rows stored so far stay.
//
// A failed row read, conversion or store stops the pass with its status. Both
// bitmaps are accessed by the caller for the whole pass.
#pragma once
#include <windows.h>
#include <emmintrin.h>
#include <stdint.h>
#include <type_traits>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/threadblock.h"

struct PassProgress {
    KernelStatusCallback Callback;  // null: no reporting
    uintptr_t UserData;
    int32_t Percent;
    uint32_t Remainder;
    int32_t PercentStep;
    uint32_t PercentRest;
    uint32_t RowCount;
    int32_t Status;  // the pass's result so far; 1 while it runs normally
};

// The horizontal enlargement of 8-bit colour rows (3 or 4 channels) worked
// out once per resample: the linear ramps of area_filter_row give each
// destination pixel the value a + floor(k x (b - a) / span) of source pixels a
// and b = a + 1 at one of few (k, span) pairs, which depend on the column
// only. A row is made by computing, for each pair with k >= 1, that value at
// every source pixel (lerp_u8, whole rows at a time) and copying each
// destination pixel from the row of its pair, or from the source row itself
// for k = 0 and at the row's end. The results are those of area_filter_row.
struct WideningPlan {
    uint32_t Channels;
    uint32_t SourceWidth;
    uint32_t Count;        // destination pixels
    uint32_t Pairs;        // (k, span) pairs with k >= 1
    uint32_t PairRowBytes; // bytes per pair row, padding included
    uint32_t SourceBytes;  // bytes of the source row region, padding included
    uint16_t* Steps;       // k of each pair
    uint16_t* Spans;       // span of each pair
    uint32_t* Offsets;     // per destination pixel: its bytes in Rows
    uint8_t* Rows;         // the source row (SourceBytes), then the pair rows
};

// Builds the plan for count destination pixels from sourceWidth pixels with
// the step pair of area_filter_row (intStep = count / sourceWidth, remStep =
// count % sourceWidth), where every span is one that lerp_u8 divides by 16
// samples at a time; sourceRowBytes is the size of the row fetch's work row.
// false (the plan empty) where it does not apply or memory is short: the
// caller then resamples through area_filter_row.
bool build_widening_plan(WideningPlan* plan, int32_t sourceWidth, int32_t count, int32_t intStep, int32_t remStep,
                         int32_t channels, uint32_t sourceRowBytes);
void free_widening_plan(WideningPlan* plan);

// The arguments every vertical pass takes besides the two bitmaps.
struct ReductionPassArgs {
    BitmapHandle* WorkHandle;          // carries the dither record; used only when Dithered
    uint8_t* OutputRow;                // max(WorkingRowBytes, DestinationRowBytes) bytes
    uint32_t Samples;                  // samples per working row, padding included
    uint32_t WorkingRowBytes;          // a 32-bit-word row of WorkingDepth x DestinationWidth bits
    PassProgress* Progress;            // zero-filled by the caller
    uint8_t* SourceRow;                // work row of area_filter_row
    int32_t SourceDepth;               // 0 for an 8-bit grey-ramp source
    int32_t WorkingDepth;              // 16, 24, 32, 48 or 64
    int32_t DestinationDepth;          // of the output conversion; 0 for an 8-bit grey-ramp destination
    uint32_t DestinationRowBytes;      // the destination's BytesPerLine
    const RGBQUAD* SourcePalette;      // 256 entries
    const RGBQUAD* DestinationPalette; // 256 entries
    int32_t SampleBits;                // 8, 16 or 32
    uint8_t* WorkingRow;               // WorkingRowBytes bytes
    int32_t DestinationWidth;
    int32_t XQuotient;                 // horizontal step pair of area_filter_row
    int32_t XRemainder;
    int32_t Channels;                  // 1, 3 or 4
    int32_t EnlargeX;                  // destination at least as wide as the source
    int32_t Alpha;                     // alpha-weighted colour of 4-channel pixels
    int32_t Dithered;                  // the output row is made by dithering
    const WideningPlan* Widening;      // null, or the plan rows are widened by (same results)
};

// Whether the arguments describe a pass between the two bitmaps that the frame
// can run: 1; -13 for a null pointer, a size of 0 or less, a sample width or
// channel count outside the ones above, or rows shorter than the destination
// width needs.
int check_reduction_pass(const BitmapHandle* source, const BitmapHandle* destination, const ReductionPassArgs& args);

// Progress start: Status 1, the thread's callback; with one, the step, rest and
// row count for rowCount rows (at least 1) and the call with 0. The Status.
int pass_progress_start(PassProgress* progress, uint32_t rowCount);
// Progress after a row; the Status.
int pass_progress_row(PassProgress* progress);

// Puts out a working row into the output row: dithered (the rows must come
// top to bottom), or copied and converted from the working format. 1 or the
// failing status.
int make_output_row(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args,
                    const uint8_t* workingRow);
// Stores the output row as destination row `row`. 1 or the failing status.
int store_output_row(BitmapHandle* destination, const ReductionPassArgs& args, int32_t row);
// Both for one row: the averaged working row (WorkingRow unless another row is
// given) put out and stored as destination row `row`.
int put_out_row(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args,
                const uint8_t* workingRow, int32_t row);
// put_out_row of the pass's WorkingRow, which is stored straight from it where
// putting it out would leave its bytes as they are (blue-first colour of the
// destination's depth, not dithered); OutputRow then keeps what it held.
int put_out_working_row(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args, int32_t row);

// Fetches source row `row` into the working row through area_filter_row of
// the F-bit build, or with the same results through the Widening plan. 1 or
// its status.
template <int F>
int fetch_pass_row(BitmapHandle* source, const ReductionPassArgs& args, int32_t row);

// The whole-ratio pass (source height a whole multiple of the destination
// height): 64-bit or 32-bit sums. Status: 1; -13 (check_reduction_pass, or a
// ratio that is not whole); -1 without memory; a callback's or row's status.
template <int F>
int box_reduce_rows_64(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args);
template <int F>
int box_reduce_rows_32(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args);

// ---- row arithmetic shared by the passes ----

// Whether a pass over samples of type T weights colour by alpha.
template <class T>
inline bool pass_alpha_weighted(const ReductionPassArgs& a) {
    return !std::is_signed_v<T> && sizeof(T) <= 2 && a.Alpha && a.Channels == 4;
}

// sums[i] += row[i] for n samples.
template <class T, class Acc>
void add_row(Acc* sums, const T* row, uint32_t n);

// Alpha-weighted sums of `pixels` 4-sample pixels, unweighted by coverage:
// colour sums += sample x (a + 1), the alpha sum += a, and the pixel's colour
// weight += (a + 1) x weightScale.
template <class T, class Acc>
void add_alpha_row(Acc* sums, Acc* weights, const T* row, uint32_t pixels, uint32_t weightScale) {
    for (uint32_t p = 0; p < pixels; ++p, row += 4, sums += 4) {
        const Acc a1 = (Acc)row[3] + 1;
        sums[0] += (Acc)row[0] * a1;
        sums[1] += (Acc)row[1] * a1;
        sums[2] += (Acc)row[2] * a1;
        sums[3] += (Acc)row[3];
        weights[p] += a1 * (Acc)weightScale;
    }
}

// Truncating division of sums by one divisor (signed sums toward zero). 32-bit
// sums divide by a multiply with a precomputed reciprocal (exact for every
// 32-bit value), 64-bit sums by plain division; unsigned sums of a power of
// two shift.
template <class Acc>
class PassDivider {
public:
    explicit PassDivider(uint64_t divisor);
    Acc operator()(Acc x) const {
        if constexpr (sizeof(Acc) == 4) {
            if constexpr (std::is_signed_v<Acc>) {
                if (x < 0) return -(Acc)quotient32((uint32_t)0 - (uint32_t)x);
            }
            return (Acc)quotient32((uint32_t)x);
        } else {
            if (shift_ >= 0 && x >= 0) return (Acc)((uint64_t)x >> shift_);
            return x / (Acc)divisor_;
        }
    }
    // out[i] = sums[i] / divisor, stored in the sample type.
    template <class T>
    void store(T* out, const Acc* sums, uint32_t n) const {
        uint32_t i = 0;
        if constexpr (sizeof(Acc) == 4 && sizeof(T) == 1) {
            // Sums of 8-bit samples are not negative: a power of two shifts
            // sixteen at a time.
            if (shift_ >= 0) {
                const __m128i count = _mm_cvtsi32_si128(shift_);
                for (; i + 16 <= n; i += 16) {
                    const __m128i* s = (const __m128i*)(sums + i);
                    const __m128i a = _mm_srl_epi32(_mm_loadu_si128(s), count);
                    const __m128i b = _mm_srl_epi32(_mm_loadu_si128(s + 1), count);
                    const __m128i c = _mm_srl_epi32(_mm_loadu_si128(s + 2), count);
                    const __m128i d = _mm_srl_epi32(_mm_loadu_si128(s + 3), count);
                    _mm_storeu_si128((__m128i*)(out + i),
                                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
                }
            }
        }
        for (; i < n; ++i) out[i] = (T)(*this)(sums[i]);
    }

    // out[i] = (whole[i] x 2^shift + part[i]) / divisor in Acc arithmetic,
    // stored in the sample type; unsigned 32-bit sums of 8-bit samples four at
    // a time (the quotients are samples: below 256).
    template <class T>
    void store_scaled(T* out, const Acc* whole, int shift, const Acc* part, uint32_t n) const {
        uint32_t i = 0;
        if constexpr (std::is_same_v<Acc, uint32_t> && sizeof(T) == 1) {
            if (!zero_) {
                const __m128i magic = _mm_cvtsi32_si128((int32_t)magic_), high = _mm_set_epi32(-1, 0, -1, 0);
                const __m128i scale = _mm_cvtsi32_si128(shift), by = _mm_cvtsi32_si128(shift_ >= 0 ? shift_ : more_);
                auto quotients = [&](uint32_t at) {
                    const __m128i x = _mm_add_epi32(_mm_sll_epi32(_mm_loadu_si128((const __m128i*)(whole + at)), scale),
                                                    _mm_loadu_si128((const __m128i*)(part + at)));
                    if (shift_ >= 0) return _mm_srl_epi32(x, by);
                    // The high words of magic x x per lane, then quotient32's halving add.
                    const __m128i m = _mm_shuffle_epi32(magic, 0);
                    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, m), 32);
                    const __m128i odd = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(x, 32), m), high);
                    const __m128i q = _mm_or_si128(even, odd);
                    return _mm_srl_epi32(_mm_add_epi32(_mm_srli_epi32(_mm_sub_epi32(x, q), 1), q), by);
                };
                for (; i + 16 <= n; i += 16) {
                    const __m128i a = _mm_packs_epi32(quotients(i), quotients(i + 4));
                    const __m128i b = _mm_packs_epi32(quotients(i + 8), quotients(i + 12));
                    _mm_storeu_si128((__m128i*)(out + i), _mm_packus_epi16(a, b));
                }
            }
        }
        for (; i < n; ++i) out[i] = (T)(*this)((Acc)(whole[i] * ((Acc)1 << shift) + part[i]));
    }

private:
    uint32_t quotient32(uint32_t x) const {
        if (shift_ >= 0) return x >> shift_;
        if (zero_) return 0;
        const uint32_t q = (uint32_t)(((uint64_t)magic_ * x) >> 32);
        return (((x - q) >> 1) + q) >> more_;
    }
    uint64_t divisor_;
    int shift_ = -1;  // log2 of a power-of-two divisor
    uint32_t magic_ = 0;
    int more_ = 0;
    bool zero_ = false;
};
