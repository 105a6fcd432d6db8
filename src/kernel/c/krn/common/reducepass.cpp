// Reduction pass frame and the whole-ratio pass.
#include "src/kernel/c/krn/common/reducepass.h"
#include <emmintrin.h>
#include <string.h>
#include <type_traits>
#include "src/kernel/c/krn/common/areakernels.h"
#include "src/kernel/c/krn/common/filterstages.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "src/kernel/c/krn/common/windith.h"

namespace {

// Shrinks a bitmap vertically by a whole ratio: a destination row is the average of n consecutive
// source rows, n being source height over destination height. The entry points check the
// arguments, pick a sum type wide enough for n, then loop over destination rows: fetch, average in
// the working row, convert or dither, store, report progress. The working row is both the target
// of a fetch and the place of the result, so a fetched row must be summed before the next fetch.
// Horizontal widening may come from a prepared plan, whose scratch rows are overwritten by every
// fetch. Once the loop is set up, the progress record carries the status that the pass returns.
const char kTag[] = "reducepass.cpp";

// in[i] = floor((in[i] + upper[i]) / 2) for n bytes.
void average_pair_u8(uint8_t* in, const uint8_t* upper, uint32_t n) {
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128((const __m128i*)(in + i)), b = _mm_loadu_si128((const __m128i*)(upper + i));
        // The plain SSE2 byte average rounds up and would give 2 for 1 and 2; the floor form gives
        // 1, as the scalar tail does.
        _mm_storeu_si128((__m128i*)(in + i), floor_average_u8(a, b));
    }
    // The operands promote to int, so 255 + 255 = 510 is halved before it is narrowed.
    for (; i < n; ++i) in[i] = (uint8_t)((in[i] + upper[i]) >> 1);
}

// The whole-ratio pass over samples of type T with sums of type Acc. A ratio
// of 2 over 8-bit samples without alpha weighting averages the two rows
// directly instead of summing them.
template <int F, class T, class Acc>
int box_rows(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& a) {
    const uint32_t samples = a.Samples, n = (uint32_t)(source->Height / destination->Height);
    const bool alpha = pass_alpha_weighted<T>(a);
    const bool pairs = std::is_same_v<T, uint8_t> && !alpha && n == 2;
    const uint32_t pixels = samples / 4;
    // Only the buffers of the chosen path are requested. The others stay null on purpose, so the
    // check below has to ask which path is active before it treats null as a failed allocation.
    Acc* sums = pairs ? nullptr : (Acc*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, samples, sizeof(Acc), kTag);
    Acc* weights = alpha ? (Acc*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, pixels ? pixels : 1, sizeof(Acc), kTag) : nullptr;
    uint8_t* upper = pairs ? (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, a.WorkingRowBytes, 1, kTag) : nullptr;
    PassProgress* progress = a.Progress;
    auto release = [&] {
        kernel_free(KERNEL_MEMORY_HEAP, sums);
        kernel_free(KERNEL_MEMORY_HEAP, weights);
        kernel_free(KERNEL_MEMORY_HEAP, upper);
    };
    if ((!pairs && !sums) || (alpha && !weights) || (pairs && !upper)) {
        progress->Status = KERNEL_ERROR_NO_MEMORY;
        release();
        return KERNEL_ERROR_NO_MEMORY;
    }
    T* row = (T*)a.WorkingRow;
    // A shallow copy that differs only in its target row. Both fetches share the source row and
    // any widening scratch, which works because each fetch has finished its output before the next
    // one starts.
    ReductionPassArgs upperRow = a;
    upperRow.WorkingRow = upper;
    const PassDivider<Acc> divide((uint64_t)n);
    // Counts source rows across the whole pass and is not reset per destination row. Reducing 6
    // rows to 2 reads rows 0 to 2, then 3 to 5.
    int32_t next = 0;
    // The average of the next two rows, or the next n rows, into the working row.
    auto average_pair = [&] {
        // The first row goes to the separate buffer because the second fetch overwrites the
        // working row, where the average is then formed in place.
        int status = fetch_pass_row<F>(source, upperRow, next++);
        if (status == KERNEL_SUCCESS) status = fetch_pass_row<F>(source, a, next++);
        if (status == KERNEL_SUCCESS) average_pair_u8(a.WorkingRow, upper, samples);
        return status;
    };
    auto average_box = [&] {
        // The sums belong to one destination row and must start from zero each time.
        memset(sums, 0, (size_t)samples * sizeof(Acc));
        if (alpha) memset(weights, 0, (size_t)pixels * sizeof(Acc));
        for (uint32_t j = 0; j < n; ++j) {
            const int status = fetch_pass_row<F>(source, a, next++);
            if (status != KERNEL_SUCCESS) return status;
            if (alpha) add_alpha_row<T, Acc>(sums, weights, row, pixels, 1);
            else add_row<T, Acc>(sums, row, samples);
        }
        if (alpha) {
            // Colour is divided by the weight its own pixel gathered, while alpha is divided by
            // the row count and so stays a plain mean.
            for (uint32_t p = 0; p < pixels; ++p) {
                const Acc* s = sums + 4 * (size_t)p;
                T* out = row + 4 * (size_t)p;
                for (int c = 0; c < 3; ++c) out[c] = (T)(s[c] / weights[p]);
                out[3] = (T)divide(s[3]);
            }
        } else {
            // Runs over all samples of the row buffer, row padding included, just as the summing
            // did.
            divide.store(row, sums, samples);
        }
        return (int)KERNEL_SUCCESS;
    };
    // A callback that refuses at the start leaves its status in the record; no row is then read or
    // written.
    if (pass_progress_start(progress, (uint32_t)destination->Height) == KERNEL_SUCCESS) {
        for (int32_t d = 0; d < destination->Height; ++d) {
            int status = pairs ? average_pair() : average_box();
            if (status == KERNEL_SUCCESS) status = put_out_working_row(source, destination, a, d);
            if (status != KERNEL_SUCCESS) {
                // The record is what the function returns, so a failed fetch or store has to be
                // copied into it.
                progress->Status = status;
                break;
            }
            // Here the record already holds the callback's status, so leaving the loop is enough.
            if (pass_progress_row(progress) != KERNEL_SUCCESS) break;
        }
    }
    release();
    return progress->Status;
}

// The sum width of the 32-bit form: 32 bits while n keeps exact totals in them.
template <int F, bool Wide>
int box_reduce(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& a) {
    int status = check_reduction_pass(source, destination, a);
    if (status != KERNEL_SUCCESS) return status;
    // Rejects uneven ratios and also enlargements: 5 rows to 10 leaves 5 % 10 = 5. Below this line
    // n is therefore at least 1 and the rows divide without rest.
    if (source->Height % destination->Height != 0) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t n = (uint32_t)(source->Height / destination->Height);
    const bool signed16 = a.SampleBits == 16 && (source->Flags & BITMAP_SIGNED);
    switch (a.SampleBits) {
    case 8:
        // 8421504 * 255 = 2147483520 is the last total of full-scale bytes that fits a signed
        // 32-bit sum; one more row would pass 2147483647. Four-channel alpha passes take 64 bits
        // at every ratio.
        if (Wide || (a.Alpha && a.Channels == 4) || n > 8421504) return box_rows<F, uint8_t, uint64_t>(source, destination, a);
        return box_rows<F, uint8_t, int32_t>(source, destination, a);
    case 32:
        // Two full-scale 32-bit samples already exceed 32 bits, so this case ignores Wide.
        return box_rows<F, uint32_t, uint64_t>(source, destination, a);
    default:
        if (signed16) {
            // 65536 rows of -32768 total exactly -2^31, the lowest value of int32_t.
            if (Wide || n > 65536) return box_rows<F, int16_t, int64_t>(source, destination, a);
            return box_rows<F, int16_t, int32_t>(source, destination, a);
        }
        // 32768 * 65535 = 2147450880 still fits int32_t, whereas 32769 rows would not.
        if (Wide || (a.Alpha && a.Channels == 4) || n > 32768) return box_rows<F, uint16_t, uint64_t>(source, destination, a);
        return box_rows<F, uint16_t, int32_t>(source, destination, a);
    }
}

}  // namespace

// Prepares division of sums by a fixed count. A zero divisor becomes 1, a power of two becomes a
// shift, and other divisors of 32-bit sums get a multiplier. For 64-bit sums with other divisors
// nothing beyond divisor_ is set here.
template <class Acc>
PassDivider<Acc>::PassDivider(uint64_t divisor) : divisor_(divisor ? divisor : 1) {
    const uint64_t d = divisor_;
    if ((d & (d - 1)) == 0) {
        shift_ = __builtin_ctzll(d);
        return;
    }
    if constexpr (sizeof(Acc) == 4) {
        if (d > 0xFFFFFFFFull) {
            zero_ = true;  // every 32-bit sum is below the divisor
            return;
        }
        // The reciprocal 2^32 + magic = ceil(2^(32 + l) / d) for l = floor(log2 d),
        // with the top bit restored by the halving add of quotient32.
        const int l = 31 - __builtin_clz((uint32_t)d);
        // d is not a power of two here, so it lies above 2^l and num / d fits 32 bits. For d = 3,
        // l is 1 and 2^33 / 3 gives m = 2863311530, rest 2.
        const uint64_t num = 1ull << (32 + l);
        uint32_t m = (uint32_t)(num / d), rest = (uint32_t)(num % d);
        // Doubling gains one more bit of the quotient, and the bit that wraps off the top is the
        // implied 2^32.
        m += m;
        const uint32_t twice = rest + rest;
        // The doubled remainder decides the new low bit; the second test catches a doubling that
        // wrapped. For d = 3, twice = 4 adds 1 and magic_ ends as 1431655766, so 2^32 + magic_ =
        // 5726623062, which is 2^34 / 3 rounded up.
        if (twice >= (uint32_t)d || twice < rest) m += 1;
        magic_ = m + 1;
        more_ = l;
    }
}
// The constructor is defined in this file, so another sum type needs its own line here to link.
template class PassDivider<int32_t>;
template class PassDivider<uint32_t>;
template class PassDivider<int64_t>;
template class PassDivider<uint64_t>;

// Adds one row to the running sums. The caller picks Acc wide enough for its row count, as there
// is no overflow check here. Signed samples and 64-bit sums use the scalar loop alone.
template <class T, class Acc>
void add_row(Acc* sums, const T* row, uint32_t n) {
    uint32_t i = 0;
    if constexpr (sizeof(Acc) == 4 && !std::is_signed_v<T>) {
        // Unsigned 8- and 16-bit samples widened to 32 bits, 8 or 16 at a time.
        const __m128i zero = _mm_setzero_si128();
        // Interleaving with zero widens without a sign, which is why signed samples are kept out.
        // Sixteen bytes become four vectors of four 32-bit values, added in sample order.
        if constexpr (sizeof(T) == 1) {
            for (; i + 16 <= n; i += 16) {
                const __m128i v = _mm_loadu_si128((const __m128i*)(row + i));
                const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
                __m128i* s = (__m128i*)(sums + i);
                _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), _mm_unpacklo_epi16(lo, zero)));
                _mm_storeu_si128(s + 1, _mm_add_epi32(_mm_loadu_si128(s + 1), _mm_unpackhi_epi16(lo, zero)));
                _mm_storeu_si128(s + 2, _mm_add_epi32(_mm_loadu_si128(s + 2), _mm_unpacklo_epi16(hi, zero)));
                _mm_storeu_si128(s + 3, _mm_add_epi32(_mm_loadu_si128(s + 3), _mm_unpackhi_epi16(hi, zero)));
            }
        } else {
            for (; i + 8 <= n; i += 8) {
                const __m128i v = _mm_loadu_si128((const __m128i*)(row + i));
                __m128i* s = (__m128i*)(sums + i);
                _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), _mm_unpacklo_epi16(v, zero)));
                _mm_storeu_si128(s + 1, _mm_add_epi32(_mm_loadu_si128(s + 1), _mm_unpackhi_epi16(v, zero)));
            }
        }
    }
    // Finishes the samples left by the vector loops, or handles the whole row when neither was
    // compiled in.
    for (; i < n; ++i) sums[i] += (Acc)row[i];
}
template void add_row<uint8_t, int32_t>(int32_t*, const uint8_t*, uint32_t);
template void add_row<uint8_t, uint32_t>(uint32_t*, const uint8_t*, uint32_t);
template void add_row<uint8_t, uint64_t>(uint64_t*, const uint8_t*, uint32_t);
template void add_row<uint16_t, int32_t>(int32_t*, const uint16_t*, uint32_t);
template void add_row<uint16_t, uint32_t>(uint32_t*, const uint16_t*, uint32_t);
template void add_row<uint16_t, uint64_t>(uint64_t*, const uint16_t*, uint32_t);
template void add_row<int16_t, int32_t>(int32_t*, const int16_t*, uint32_t);
template void add_row<int16_t, int64_t>(int64_t*, const int16_t*, uint32_t);
template void add_row<uint32_t, uint64_t>(uint64_t*, const uint32_t*, uint32_t);

// Checks the arguments before anything is allocated or any row is read. A failure here is returned
// directly and leaves the progress record untouched.
int check_reduction_pass(const BitmapHandle* source, const BitmapHandle* destination, const ReductionPassArgs& a) {
    if (!source || !destination || !a.OutputRow || !a.Progress || !a.SourceRow || !a.WorkingRow || !a.SourcePalette)
        return KERNEL_ERROR_INVALID_PARAMETER;
    if (a.Dithered && !a.WorkHandle) return KERNEL_ERROR_INVALID_PARAMETER;
    if (source->Width < 1 || source->Height < 1 || destination->Width < 1 || destination->Height < 1)
        return KERNEL_ERROR_INVALID_PARAMETER;
    if (a.DestinationWidth != destination->Width || a.DestinationRowBytes < 1) return KERNEL_ERROR_INVALID_PARAMETER;
    if (a.SampleBits != 8 && a.SampleBits != 16 && a.SampleBits != 32) return KERNEL_ERROR_INVALID_PARAMETER;
    if (a.Channels != 1 && a.Channels != 3 && a.Channels != 4) return KERNEL_ERROR_INVALID_PARAMETER;
    // The depth must equal the sample layout, such as 8 * 3 = 24, and 32-bit samples are accepted
    // with one channel only.
    if (a.WorkingDepth != a.SampleBits * a.Channels || (a.SampleBits == 32 && a.Channels != 1))
        return KERNEL_ERROR_INVALID_PARAMETER;
    // The working row may be longer than needed, but Samples must match its full length, because
    // averaging and summing walk Samples entries.
    if (a.WorkingRowBytes < packed::dib_row_bytes(a.DestinationWidth, a.WorkingDepth) ||
        a.Samples != a.WorkingRowBytes / (uint32_t)(a.SampleBits / 8))
        return KERNEL_ERROR_INVALID_PARAMETER;
    if (a.XQuotient < 0 || a.XRemainder < 0) return KERNEL_ERROR_INVALID_PARAMETER;
    return KERNEL_SUCCESS;
}

// Resets the record and makes the opening call with 0 percent. Without a callback only Status and
// the callback fields are set, and pass_progress_row then returns that status unchanged.
int pass_progress_start(PassProgress* progress, uint32_t rowCount) {
    progress->Status = KERNEL_SUCCESS;
    progress->Callback = get_status_callback(&progress->UserData);
    if (!progress->Callback) return progress->Status;
    const uint32_t rows = rowCount ? rowCount : 1;
    progress->Percent = 0;
    progress->Remainder = 0;
    // Splits 100 percent into a whole step and a rest per row. For 30 rows that is 3 with rest 10,
    // so every third row adds one extra percent and the last row lands on 100.
    progress->PercentStep = (int32_t)(100 / rows);
    progress->PercentRest = 100 % rows;
    progress->RowCount = rows;
    progress->Status = progress->Callback(0, progress->UserData);
    return progress->Status;
}

// Advances by one finished row and returns the callback's status, which callers use to stop. Rows
// that do not change the percentage make no call: with 400 rows the step is 0 and the rest 100, so
// every fourth row reports.
int pass_progress_row(PassProgress* progress) {
    if (!progress->Callback) return progress->Status;
    progress->Remainder += progress->PercentRest;
    progress->Percent += progress->PercentStep;
    // PercentRest is below RowCount, so one subtraction brings the remainder back in range.
    if (progress->Remainder >= progress->RowCount) {
        progress->Percent += 1;
        progress->Remainder -= progress->RowCount;
        progress->Status = progress->Callback(progress->Percent, progress->UserData);
    } else if (progress->PercentStep != 0) {
        progress->Status = progress->Callback(progress->Percent, progress->UserData);
    }
    return progress->Status;
}

int make_output_row(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& a,
                    const uint8_t* workingRow) {
    // A dithered row goes from the 24-bit working row straight into indexes.
    if (a.Dithered) return dither_row(a.WorkHandle, workingRow, a.OutputRow);
    // The conversion works in place, so OutputRow must have room for WorkingRowBytes as well as
    // for the converted row, and the working row stays intact.
    memcpy(a.OutputRow, workingRow, a.WorkingRowBytes);
    const bool grey = destination->Order == ORDER_GRAY;
    uint32_t flags = grey ? (ROWCONV_SRC_GRAY | ROWCONV_DST_GRAY | ROWCONV_DST_WINDOW) : 0;
    if (source->Flags & BITMAP_SIGNED) flags |= ROWCONV_SRC_SIGNED;
    const int status = convert_row_buffer(a.OutputRow, destination->Width, a.WorkingDepth, a.DestinationDepth,
                                          grey ? ORDER_GRAY : ORDER_BGR, destination->Order, nullptr,
                                          a.DestinationPalette, nullptr, flags, source->LowBit, source->HighBit, 0,
                                          nullptr);
    // Non-negative results are folded into KERNEL_SUCCESS because callers compare for equality
    // with it.
    return status < 0 ? status : KERNEL_SUCCESS;
}

int store_output_row(BitmapHandle* destination, const ReductionPassArgs& a, int32_t row) {
    const int status = V_PutBitmapRow(destination, a.OutputRow, row, a.DestinationRowBytes);
    return status < 0 ? status : KERNEL_SUCCESS;
}

int put_out_row(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& a,
                const uint8_t* workingRow, int32_t row) {
    const int status = make_output_row(source, destination, a, workingRow);
    return status == KERNEL_SUCCESS ? store_output_row(destination, a, row) : status;
}

int put_out_working_row(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& a, int32_t row) {
    // A 24- or 48-bit BGR row that needs neither dithering nor a depth change can be stored
    // without the copy and conversion. The last condition keeps the store from reading past the
    // end of the working row.
    const bool unchanged = !a.Dithered && destination->Order == ORDER_BGR && a.WorkingDepth == a.DestinationDepth &&
                           (a.WorkingDepth == 24 || a.WorkingDepth == 48) && a.DestinationRowBytes <= a.WorkingRowBytes;
    if (!unchanged) return put_out_row(source, destination, a, a.WorkingRow, row);
    const int status = V_PutBitmapRow(destination, a.WorkingRow, row, a.DestinationRowBytes);
    return status < 0 ? status : KERNEL_SUCCESS;
}

// Precomputes where every destination pixel comes from, so widening a row is a set of blends
// followed by a lookup. It returns false for unsupported ratios as well as failed allocations,
// with the plan zeroed. The plan is cleared without being freed, so buffers it still owns must be
// released with free_widening_plan first.
bool build_widening_plan(WideningPlan* plan, int32_t sourceWidth, int32_t count, int32_t intStep, int32_t remStep,
                         int32_t channels, uint32_t sourceRowBytes) {
    memset(plan, 0, sizeof(*plan));
    // The steps must be the exact quotient and rest of count over sourceWidth; the walk below
    // relies on this to fill count entries.
    if ((channels != 3 && channels != 4) || sourceWidth < 1 || count < sourceWidth || intStep < 1 || remStep < 0 ||
        remStep >= sourceWidth || intStep != count / sourceWidth || remStep != count % sourceWidth)
        return false;
    const uint32_t s0 = (uint32_t)intStep, ch = (uint32_t)channels;
    // Both span lengths that can occur must pass; the longer one occurs only when there is a rest.
    if (s0 > 256 || !lerp_u8_vector_exact(s0) || (remStep && !lerp_u8_vector_exact(s0 + 1))) return false;
    // Pairs (k, s0) for k = 1 .. s0 - 1, then (k, s0 + 1) for k = 1 .. s0.
    const uint32_t pairs = (s0 - 1) + (remStep ? s0 : 0);
    const uint64_t pixelBytes = (uint64_t)(uint32_t)sourceWidth * ch;
    // At least 16 spare bytes follow the pixels in each row, rounded to a multiple of 16. Ten
    // 3-byte pixels need 30 bytes and get 48, so a 4-byte copy of the last pixel stays inside.
    const uint64_t sourceBytes = ((sourceRowBytes > pixelBytes ? sourceRowBytes : pixelBytes) + 16 + 15) & ~15ull;
    const uint64_t pairBytes = (pixelBytes + 16 + 15) & ~15ull;
    const uint64_t rowsBytes = sourceBytes + pairBytes * pairs;
    // Keeps the 32-bit casts below exact, and with them every offset into Rows.
    if (rowsBytes > 0x7FFFFFFFu || (uint64_t)count * 4 > 0x7FFFFFFFu) return false;
    plan->Channels = ch;
    plan->SourceWidth = (uint32_t)sourceWidth;
    plan->Count = (uint32_t)count;
    plan->Pairs = pairs;
    plan->PairRowBytes = (uint32_t)pairBytes;
    plan->SourceBytes = (uint32_t)sourceBytes;
    plan->Steps = (uint16_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, pairs ? pairs : 1, sizeof(uint16_t), kTag);
    plan->Spans = (uint16_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, pairs ? pairs : 1, sizeof(uint16_t), kTag);
    plan->Offsets = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, (uint32_t)count, sizeof(uint32_t), kTag);
    plan->Rows = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, (uint32_t)rowsBytes, 1, kTag);
    if (!plan->Steps || !plan->Spans || !plan->Offsets || !plan->Rows) {
        free_widening_plan(plan);
        return false;
    }
    // Widening 3 pixels to 7 has s0 = 2 and rest 1, which gives the pairs (1, 2), (1, 3) and (2,
    // 3).
    for (uint32_t j = 0; j < pairs; ++j) {
        const bool longer = j >= s0 - 1;
        plan->Steps[j] = (uint16_t)(longer ? j - (s0 - 1) + 1 : j + 1);
        plan->Spans[j] = (uint16_t)(longer ? s0 + 1 : s0);
    }
    // The walk of the u8 enlargement over pixel indexes: segments of span
    // s0 or s0 + 1 (Bresenham), the first one's pixel held span / 2 more
    // times short of the last pixel, the last source pixel to the end.
    const uint32_t n = (uint32_t)count, w = (uint32_t)sourceWidth;
    // For 3 pixels to 7 the walk yields pixel 0 twice, the blend of 0 and 1, pixel 1, the blend of
    // 1 and 2, then pixel 2 twice.
    uint32_t written = 0, nextPos = 1, left = 0, span = 1, prev = 0, cur = 0, k = 0, acc = 0;
    bool first = true;
    auto emit = [&](uint32_t step) {
        uint32_t at = prev * ch;
        // Step 0 and the stretch after the last source pixel point at the source row itself.
        // Otherwise the offset selects the blended row for this step and span, in the order Steps
        // was filled, at the left pixel of the pair.
        if (step && cur != prev)
            at += plan->SourceBytes + plan->PairRowBytes * (span == s0 ? step - 1 : (s0 - 1) + step - 1);
        plan->Offsets[written++] = at;
    };
    while (written < n) {
        if (left > 0) {
            emit(++k);
            --left;
            continue;
        }
        // remStep is below w, so one subtraction is enough and exactly remStep of the w segments
        // are one longer. The spans add up to count.
        acc += (uint32_t)remStep;
        if (acc >= w) {
            acc -= w;
            span = s0 + 1;
        } else {
            span = s0;
        }
        prev = cur;
        // After the last source pixel cur stays equal to prev, which makes emit repeat that pixel.
        if (nextPos < w) cur = nextPos++;
        if (first) {
            first = false;
            // Leaves room for the emit that follows this loop, so the first segment cannot write
            // past Offsets.
            const int64_t room = (int64_t)(n - written) - 1;
            int64_t extra = span / 2;
            if (extra > room) extra = room;
            for (int64_t j = 0; j < extra; ++j) emit(0);
        }
        emit(0);
        k = 0;
        // The extra leading copies make the segments longer than count in total; the outer loop
        // cuts off the surplus at the end.
        left = span - 1;
    }
    return true;
}

// Clearing the plan drops the freed pointers, so it can be built again.
void free_widening_plan(WideningPlan* plan) {
    kernel_free(KERNEL_MEMORY_HEAP, plan->Steps);
    kernel_free(KERNEL_MEMORY_HEAP, plan->Spans);
    kernel_free(KERNEL_MEMORY_HEAP, plan->Offsets);
    kernel_free(KERNEL_MEMORY_HEAP, plan->Rows);
    memset(plan, 0, sizeof(*plan));
}

namespace {

// One destination row through the plan from the source row in its Rows.
void widen_row(const WideningPlan& p, uint8_t* out) {
    uint8_t* rows = p.Rows;
    // Each blended pixel needs a right neighbour, hence one pixel less than the width. A source
    // one pixel wide has no blends, and its offsets all point at the source row.
    const uint32_t pairSamples = (p.SourceWidth - 1) * p.Channels;
    if (pairSamples)
        for (uint32_t j = 0; j < p.Pairs; ++j)
            lerp_u8(rows, rows + p.Channels, rows + p.SourceBytes + (size_t)p.PairRowBytes * j, pairSamples,
                    p.Steps[j], p.Spans[j]);
    const uint32_t* at = p.Offsets;
    const uint32_t n = p.Count;
    // Four bytes per pixel; a 3-byte pixel's fourth byte is written over by the
    // next pixel, the last one copied as three (the rows are padded for reads).
    if (p.Channels == 4) {
        for (uint32_t x = 0; x < n; ++x) memcpy(out + 4 * (size_t)x, rows + at[x], 4);
    } else {
        // Must run left to right, since each copy spills one byte into the next pixel's place.
        for (uint32_t x = 0; x + 1 < n; ++x) memcpy(out + 3 * (size_t)x, rows + at[x], 4);
        memcpy(out + 3 * (size_t)(n - 1), rows + at[n - 1], 3);
    }
}

}  // namespace

// Reads one source row, converted and brought to destination width, into a.WorkingRow. F matters
// only for the filter path.
template <int F>
int fetch_pass_row(BitmapHandle* source, const ReductionPassArgs& a, int32_t row) {
    if (const WideningPlan* plan = a.Widening) {
        // The row lands at the start of plan->Rows, where the offsets expect it. The scratch is
        // shared, so two fetches through one plan must not overlap.
        const int status = fetch_converted_row(source, plan->Rows, row, a.SourceDepth, a.WorkingDepth,
                                               a.SourcePalette, 0);
        if (status == KERNEL_SUCCESS) widen_row(*plan, a.WorkingRow);
        return status;
    }
    return area_filter_row<F>(source, a.SourceRow, a.WorkingRow, row, a.SourceDepth, a.WorkingDepth, a.SourcePalette,
                              a.SampleBits, a.DestinationWidth, a.EnlargeX, a.Channels, a.XQuotient, a.XRemainder,
                              a.Alpha);
}

// Forces 64-bit sums at every ratio.
template <int F>
int box_reduce_rows_64(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args) {
    return box_reduce<F, true>(source, destination, args);
}

// Uses 32-bit sums where the ratio keeps them exact and falls back to 64 bits otherwise.
template <int F>
int box_reduce_rows_32(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& args) {
    return box_reduce<F, false>(source, destination, args);
}

// The template bodies live here, so callers elsewhere can link only F = 12 and F = 10.
template int fetch_pass_row<12>(BitmapHandle*, const ReductionPassArgs&, int32_t);
template int fetch_pass_row<10>(BitmapHandle*, const ReductionPassArgs&, int32_t);
template int box_reduce_rows_64<12>(BitmapHandle*, BitmapHandle*, const ReductionPassArgs&);
template int box_reduce_rows_64<10>(BitmapHandle*, BitmapHandle*, const ReductionPassArgs&);
template int box_reduce_rows_32<12>(BitmapHandle*, BitmapHandle*, const ReductionPassArgs&);
template int box_reduce_rows_32<10>(BitmapHandle*, BitmapHandle*, const ReductionPassArgs&);
