// Area reduction passes: one core instantiated per sample type and sum width.
#include "src/kernel/c/krn/common/areapasses.h"
#include <emmintrin.h>
#include <string.h>
#include <limits>
#include <type_traits>
#include "src/kernel/c/krn/common/areakernels.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Shrinks a bitmap vertically by averaging, for each destination row, the source rows under it,
// partly covered ones included. area_reduce checks the call, passes whole ratios to the box passes
// and otherwise picks the sample and sum types for area_rows. That loop takes rows through
// PassRows, gathers full rows and weighted edge rows in separate sums, divides them into the
// working row and puts that row out. The working row is both fetch buffer and result buffer, so
// the sums of a destination row must be complete before its averages are written. The
// accumulate_edge_row functions offer the edge weighting by itself.
const char kTag[] = "areapasses.cpp";

// sums += row x w (alpha weighting as in the header).
template <class T, class Acc>
void edge_row(Acc* sums, const T* row, uint32_t samples, bool alpha, uint32_t w, Acc* colourWeight) {
    if (alpha) {
        // sums holds four entries per pixel, colourWeight one. The + 1 in the weight keeps a pixel
        // with alpha 0 counting: with w = 2048 it adds 2048 to colourWeight, one with alpha 255
        // adds 524288.
        const uint32_t pixels = samples / 4;
        for (uint32_t p = 0; p < pixels; ++p, row += 4, sums += 4) {
            const Acc cw = ((Acc)row[3] + 1) * (Acc)w;
            sums[0] += (Acc)row[0] * cw;
            sums[1] += (Acc)row[1] * cw;
            sums[2] += (Acc)row[2] * cw;
            sums[3] += (Acc)row[3] * (Acc)w;
            colourWeight[p] += cw;
        }
        return;
    }
    uint32_t i = 0;
    if constexpr (sizeof(T) == 1 && sizeof(Acc) == 4) {
        // 8-bit samples times a weight of at most 2^12, eight at a time: the
        // products of 16-bit pairs (sample, 0) x (w, 0) are exact in 32 bits.
        const __m128i zero = _mm_setzero_si128(), weight = _mm_set1_epi32((int32_t)w);
        // The multiply reads 16-bit halves as signed, so w has to stay below 32768. The largest
        // product in the passes is 255 x 4096 = 1044480.
        for (; i + 8 <= samples; i += 8) {
            const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(row + i)), zero);
            __m128i* s = (__m128i*)(sums + i);
            const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(v, zero), weight);
            const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(v, zero), weight);
            _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), lo));
            _mm_storeu_si128(s + 1, _mm_add_epi32(_mm_loadu_si128(s + 1), hi));
        }
    }
    // Takes the last samples, fewer than eight, after the vector loop, and every sample for the
    // other type pairs.
    for (; i < samples; ++i) sums[i] += (Acc)row[i] * (Acc)w;
}

// A fetched row of the pass: the working row, or the kept bottom edge row that
// the next destination row takes as its top edge.
template <int F>
class PassRows {
public:
    // keep_ is a copy of the arguments that differs only in its row buffer. work_ refers to the
    // caller's arguments, which must outlive this object; the kept buffer stays owned by the
    // caller.
    PassRows(BitmapHandle* source, const ReductionPassArgs& a, uint8_t* kept) : source_(source), work_(a), keep_(a) {
        keep_.WorkingRow = kept;
    }
    int Fetch(int32_t row, bool keep, const uint8_t** out) {
        // A kept row is handed out again without a second fetch, whatever keep says. The pointer
        // holds good until the next row is kept.
        if (row == keptIndex_) {
            *out = keep_.WorkingRow;
            return KERNEL_SUCCESS;
        }
        const ReductionPassArgs& args = keep ? keep_ : work_;
        // The fetch overwrites the kept buffer, so the old index is dropped first; after a failed
        // fetch no row counts as kept.
        if (keep) keptIndex_ = -1;
        int status = fetch_pass_row<F>(source_, args, row);
        if (status == KERNEL_SUCCESS && keep) keptIndex_ = row;
        *out = args.WorkingRow;
        return status;
    }

private:
    BitmapHandle* source_;
    const ReductionPassArgs& work_;
    ReductionPassArgs keep_;
    int32_t keptIndex_ = -1;
};

// The fractional pass over samples of type T with sums of type Acc.
template <int F, class T, class Acc>
int area_rows(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& a) {
    constexpr uint32_t ONE = 1u << F, MASK = ONE - 1;
    const int32_t height = source->Height, last = height - 1;
    const int64_t qy = height / destination->Height;
    // In 32 bits the shift would overflow from 524288 rows at F = 12. For 5 rows to 2 the step is
    // 5 x 4096 / 2 = 10240, which is qy = 2 whole rows and frac = 2048.
    const int64_t rowStep = ((int64_t)height << F) / destination->Height;
    // The driver derives Samples from the byte length of the whole working row, so any padding at
    // its end is averaged along with the pixels.
    const uint32_t frac = (uint32_t)(rowStep & MASK), samples = a.Samples, pixels = samples / 4;
    const bool alpha = pass_alpha_weighted<T>(a);
    Acc* sumFull = (Acc*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, samples, sizeof(Acc), kTag);
    Acc* sumEdge = (Acc*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, samples, sizeof(Acc), kTag);
    Acc* colourWeight = alpha ? (Acc*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, pixels ? pixels : 1, sizeof(Acc), kTag) : nullptr;
    uint8_t* kept = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, a.WorkingRowBytes, 1, kTag);
    PassProgress* progress = a.Progress;
    auto release = [&] {
        kernel_free(KERNEL_MEMORY_HEAP, sumFull);
        kernel_free(KERNEL_MEMORY_HEAP, sumEdge);
        kernel_free(KERNEL_MEMORY_HEAP, colourWeight);
        kernel_free(KERNEL_MEMORY_HEAP, kept);
    };
    if (!sumFull || !sumEdge || (alpha && !colourWeight) || !kept) {
        progress->Status = KERNEL_ERROR_NO_MEMORY;
        release();
        return KERNEL_ERROR_NO_MEMORY;
    }
    // 64-bit sums of 32-bit samples over many rows can leave 64 bits when
    // scaled by ONE; those averages go through scaled_quotient.
    constexpr bool unsigned64 = sizeof(Acc) == 8 && !std::is_signed_v<Acc>;
    // An upper bound for one full-row sum: the largest sample, times 65536 for alpha weights, over
    // qy + 1 rows. At F = 12 the slower division starts when it reaches 2^50, for 32-bit samples
    // at qy = 262144.
    const uint64_t largestFull = (uint64_t)std::numeric_limits<T>::max() * (alpha ? 65536u : 1u) * (uint64_t)(qy + 1);
    const bool wideScale = unsigned64 && (largestFull >> (62 - F)) != 0;
    PassRows<F> rows(source, a, kept);
    T* out = (T*)a.WorkingRow;
    // Rows firstFull to end - 1 are fully covered, firstFull - 1 is the top edge and end the
    // bottom edge. Going from 5 rows to 2 at F = 12, the first average takes rows 0 and 1 at 4096
    // and row 2 at 2048; the second takes row 2 at 2048 and rows 3 and 4 at 4096. Both totals are
    // 10240.
    int64_t firstFull = 1, end = qy;
    uint32_t topW = ONE, bottomW = frac;
    int32_t fetch = 0;
    if (pass_progress_start(progress, (uint32_t)destination->Height) == KERNEL_SUCCESS) {
        for (int32_t d = 0; d < destination->Height; ++d) {
            memset(sumFull, 0, (size_t)samples * sizeof(Acc));
            memset(sumEdge, 0, (size_t)samples * sizeof(Acc));
            if (alpha) memset(colourWeight, 0, (size_t)pixels * sizeof(Acc));
            const uint8_t* row = nullptr;
            int status = rows.Fetch(fetch, false, &row);
            if (status == KERNEL_SUCCESS) edge_row<T, Acc>(sumEdge, (const T*)row, samples, alpha, topW, colourWeight);
            // fetch stops at the last source row, so later reads repeat that row instead of
            // running past the bitmap.
            fetch = fetch + 1 < last ? fetch + 1 : last;
            // With qy = 1 there may be no full row between the two edges.
            const int64_t full = firstFull < end ? end - firstFull : 0;
            for (int64_t k = 0; k < full && status == KERNEL_SUCCESS; ++k) {
                status = rows.Fetch(fetch, false, &row);
                if (status != KERNEL_SUCCESS) break;
                if (alpha) add_alpha_row<T, Acc>(sumFull, colourWeight, (const T*)row, pixels, ONE);
                else add_row<T, Acc>(sumFull, (const T*)row, samples);
                fetch = fetch + 1 < last ? fetch + 1 : last;
            }
            uint64_t total = (uint64_t)full * ONE + topW;
            // fetch is not advanced after the bottom edge: the next destination row starts with
            // the same row and finds it kept. Its weight joins the total only when the row is
            // added.
            if (status == KERNEL_SUCCESS && bottomW != 0 && end < height) {
                status = rows.Fetch(fetch < last ? fetch : last, true, &row);
                if (status == KERNEL_SUCCESS)
                    edge_row<T, Acc>(sumEdge, (const T*)row, samples, alpha, bottomW, colourWeight);
                total += bottomW;
            }
            if (status != KERNEL_SUCCESS) {
                progress->Status = status;
                break;
            }
            // Advance the coverage to the next destination row.
            firstFull = end + 1;
            // The next top edge gets what this bottom edge left of the shared row. As bottomW
            // stays below ONE, topW is at least 1 and no divisor can become 0.
            topW = ONE - bottomW;
            bottomW += frac;
            int64_t carry = 0;
            // A full ONE of bottom weight is one more whole row: 2048 + 2048 gives weight 0 and
            // moves end one row further.
            if (bottomW >= ONE) {
                bottomW -= ONE;
                carry = 1;
            }
            end = end + qy + carry < height ? end + qy + carry : height;
            // Average into the working row.
            if (alpha) {
                for (uint32_t p = 0; p < pixels; ++p) {
                    const size_t i = 4 * (size_t)p;
                    for (int c = 0; c < 4; ++c) {
                        // Colours are divided by their pixel's own alpha weights, the alpha by
                        // plain coverage. Two equally covered rows, colour 200 with alpha 255 and
                        // colour 0 with alpha 0, give 200 x 256 / 257 = 199.
                        const uint64_t t = c < 3 ? (uint64_t)colourWeight[p] : total;
                        if (wideScale)
                            out[i + c] = (T)scaled_quotient((uint64_t)sumFull[i + c], F, (uint64_t)sumEdge[i + c], t);
                        else
                            out[i + c] = (T)((Acc)((sumFull[i + c] << F) + sumEdge[i + c]) / (Acc)t);
                    }
                }
            } else if (wideScale) {
                for (uint32_t i = 0; i < samples; ++i)
                    out[i] = (T)scaled_quotient((uint64_t)sumFull[i], F, (uint64_t)sumEdge[i], total);
            } else {
                // Without alpha every sample of the row shares one divisor, so it is set up once
                // per row.
                PassDivider<Acc>(total).store_scaled(out, sumFull, F, sumEdge, samples);
            }
            status = put_out_working_row(source, destination, a, d);
            if (status != KERNEL_SUCCESS) {
                progress->Status = status;
                break;
            }
            if (pass_progress_row(progress) != KERNEL_SUCCESS) break;
        }
    }
    release();
    // The result is read from progress, which is why a failed fetch or put-out stores its status
    // there before leaving the loop.
    return progress->Status;
}

// A pass of sum width Wide (else 32 bits) and signedness: the whole-ratio pass
// for whole ratios, 64-bit sums where 32 could overflow, the sample type by
// the sample width.
template <int F, bool Wide, bool Signed>
int area_reduce(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& a) {
    int status = check_reduction_pass(source, destination, a);
    if (status != KERNEL_SUCCESS) return status;
    if (destination->Height >= source->Height) return KERNEL_ERROR_INVALID_PARAMETER;
    // 6 rows to 2 go to the box pass, 5 rows to 2 to the fractional one.
    if (source->Height % destination->Height == 0)
        return Wide ? box_reduce_rows_64<F>(source, destination, a) : box_reduce_rows_32<F>(source, destination, a);
    // Signed matters for 16-bit samples alone, so the _s forms treat 8- and 32-bit samples just
    // like the others.
    const bool signed16 = Signed && a.SampleBits == 16;
    const bool wide = Wide || area_pass_needs_64(F, a.SampleBits, a.Channels, a.Alpha, signed16,
                                                  source->Height / destination->Height);
    switch (a.SampleBits) {
    case 8:
        return wide ? area_rows<F, uint8_t, uint64_t>(source, destination, a)
                    : area_rows<F, uint8_t, uint32_t>(source, destination, a);
    case 32:
        return area_rows<F, uint32_t, uint64_t>(source, destination, a);
    default:
        if (signed16)
            return wide ? area_rows<F, int16_t, int64_t>(source, destination, a)
                        : area_rows<F, int16_t, int32_t>(source, destination, a);
        return wide ? area_rows<F, uint16_t, uint64_t>(source, destination, a)
                    : area_rows<F, uint16_t, uint32_t>(source, destination, a);
    }
}

// accumulate_edge_row of one sum type: the sample type from the width and the
// source's BITMAP_SIGNED.
template <class Acc>
void accumulate_edge(const BitmapHandle* source, Acc* sumEdge, const void* row, uint32_t samples, int32_t sampleBits,
                     int32_t channels, int32_t alpha, uint32_t w, Acc* colourWeight) {
    if (!sumEdge || !row) return;
    // Without a colourWeight array the row is added with plain coverage weights, even when alpha
    // is set. Signed 16-bit and 32-bit samples are added that way in any case, and other sample
    // widths add nothing.
    const bool weighted = alpha && channels == 4 && colourWeight;
    switch (sampleBits) {
    case 8: edge_row<uint8_t, Acc>(sumEdge, (const uint8_t*)row, samples, weighted, w, colourWeight); break;
    case 16:
        if (source && (source->Flags & BITMAP_SIGNED))
            edge_row<int16_t, Acc>(sumEdge, (const int16_t*)row, samples, false, w, colourWeight);
        else
            edge_row<uint16_t, Acc>(sumEdge, (const uint16_t*)row, samples, weighted, w, colourWeight);
        break;
    case 32: edge_row<uint32_t, Acc>(sumEdge, (const uint32_t*)row, samples, false, w, colourWeight); break;
    default: break;
    }
}

}  // namespace

bool area_pass_needs_64(int fractionBits, int32_t sampleBits, int32_t channels, int32_t alpha, int32_t signedSamples,
                        int64_t qy) {
    const bool weighted = alpha && channels == 4 && !signedSamples;
    // One alpha-weighted 16-bit sample, up to 65535 x 65536, nearly fills 32 bits before it is
    // scaled by ONE.
    if (sampleBits == 32 || (sampleBits == 16 && weighted)) return true;
    if (qy < 0) return true;
    // The bits left for the row count once sample, alpha weight and fraction have taken theirs. At
    // F = 12, plain 8-bit samples keep 32-bit sums up to qy = 4093 and 16-bit ones up to 13, where
    // 65535 x 15 x 4096 still fits.
    const int bits = sampleBits == 8 && !weighted ? 24 - fractionBits : 16 - fractionBits;
    return bits < 0 || qy + 2 >= ((int64_t)1 << bits);
}

template <int F>
int area_reduce_rows_u64(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args) {
    return area_reduce<F, true, false>(source, destination, args);
}
template <int F>
int area_reduce_rows_s64(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args) {
    return area_reduce<F, true, true>(source, destination, args);
}
// The 32-bit forms only permit narrow sums; area_reduce still widens them when the ratio demands
// it.
template <int F>
int area_reduce_rows_u32(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args) {
    return area_reduce<F, false, false>(source, destination, args);
}
template <int F>
int area_reduce_rows_s32(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args) {
    return area_reduce<F, false, true>(source, destination, args);
}

// The templates are defined here and not in the header, so another fraction width needs its own
// instance line.
#define VORN_PASS_INSTANCES(F)                                                                               \
    template int area_reduce_rows_u64<F>(BitmapHandle*, BitmapHandle*, const ReductionPassArgs&);           \
    template int area_reduce_rows_s64<F>(BitmapHandle*, BitmapHandle*, const ReductionPassArgs&);           \
    template int area_reduce_rows_u32<F>(BitmapHandle*, BitmapHandle*, const ReductionPassArgs&);           \
    template int area_reduce_rows_s32<F>(BitmapHandle*, BitmapHandle*, const ReductionPassArgs&);
VORN_PASS_INSTANCES(12)
VORN_PASS_INSTANCES(10)
#undef VORN_PASS_INSTANCES

void accumulate_edge_row_u64(const BitmapHandle* source, uint64_t* sumEdge, const void* row, uint32_t samples,
                             int32_t sampleBits, int32_t channels, int32_t alpha, uint32_t w, uint64_t* colourWeight) {
    accumulate_edge(source, sumEdge, row, samples, sampleBits, channels, alpha, w, colourWeight);
}
void accumulate_edge_row_s64(const BitmapHandle* source, int64_t* sumEdge, const void* row, uint32_t samples,
                             int32_t sampleBits, int32_t channels, int32_t alpha, uint32_t w, int64_t* colourWeight) {
    accumulate_edge(source, sumEdge, row, samples, sampleBits, channels, alpha, w, colourWeight);
}
void accumulate_edge_row_u32(const BitmapHandle* source, uint32_t* sumEdge, const void* row, uint32_t samples,
                             int32_t sampleBits, int32_t channels, int32_t alpha, uint32_t w, uint32_t* colourWeight) {
    accumulate_edge(source, sumEdge, row, samples, sampleBits, channels, alpha, w, colourWeight);
}
void accumulate_edge_row_s32(const BitmapHandle* source, int32_t* sumEdge, const void* row, uint32_t samples,
                             int32_t sampleBits, int32_t channels, int32_t alpha, uint32_t w, int32_t* colourWeight) {
    accumulate_edge(source, sumEdge, row, samples, sampleBits, channels, alpha, w, colourWeight);
}
