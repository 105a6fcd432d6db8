// Interpolated resampling: working format, buffers, the horizontal spline
// stages, the vertical spline window or box average, output and region.
#include "src/kernel/c/krn/common/interpresample.h"
#include <string.h>
#include <type_traits>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/filterstages.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/progress.h"
#include "src/kernel/c/krn/common/reducepass.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/spline.h"
#include "src/kernel/c/krn/common/splinestages.h"
#include "src/kernel/c/krn/common/windith.h"

namespace {

// Resamples a bitmap to another size, with splines across the width and either splines or a
// weighted average down the height. resample_interpolated checks the pair, picks a working format,
// allocates the buffers and fills a Job that the row loops share. vertical_rows then chooses the
// loop: filter_row delivers source rows already at the destination width, the loop combines them,
// and emit_row converts or dithers and stores the result. Dithering must be started and both
// bitmaps accessed before the loop runs, and both are ended afterwards.
const uint32_t kOne = 4096;  // weight of a whole row in the vertical average

// In every format built below, bits equals sampleBits times channels, for example 48 = 16 x 3. The
// row loops rely on this when they treat a row as a plain array of samples.
struct Format {
    int32_t bits;        // working bits per pixel
    int32_t sampleBits;  // 8, 16 or 32
    int32_t channels;
    int32_t outDepth;    // depth of the output conversion (0: 8-bit grey without palette)
    bool dithered;
    bool grey;           // working rows hold grey samples
};

Format working_format(const BitmapHandle* d) {
    const int32_t bpp = d->BitsPerPixel;
    // Grey order is tested first, so an 8-bit bitmap of that order works in 16-bit samples and
    // never reaches the palette cases.
    if (d->Order == ORDER_GRAY) return bpp == 32 ? Format{32, 32, 1, 32, false, true} : Format{16, 16, 1, bpp, false, true};
    // An 8-bit grey bitmap is converted directly, with output depth 0; other 8-bit bitmaps are
    // computed as 24-bit colour and dithered into their palette.
    if (bpp == 8) return V_IsGrayscaleBitmap(d) == 1 ? Format{24, 8, 3, 0, false, false} : Format{24, 8, 3, 8, true, false};
    if (bpp == 24) return {24, 8, 3, 24, false, false};
    if (bpp == 16 || bpp == 32)
        return d->Order == ORDER_565 ? Format{24, 8, 3, bpp, false, false} : Format{32, 8, 4, bpp, false, false};
    if (bpp == 48 || bpp == 64) return {bpp, 16, bpp / 16, bpp, false, false};
    // Depths not handled above are also computed as 24-bit colour and dithered, so they need a
    // usable destination palette.
    return {24, 8, 3, bpp, true, false};
}

// Everything the row loops share.
struct Job {
    // The pointers in this struct are borrowed from the caller and from locals of
    // resample_interpolated, so a Job must not outlive that call.
    BitmapHandle* source;
    BitmapHandle* destination;
    Format wf;
    int32_t readDepth;
    uint8_t* sourceRow;
    const RGBQUAD* sourcePalette;
    int32_t srcW, srcH, dstW, dstH;
    // Larger width divided by the smaller, as quotient and remainder: 1000 to 300 gives intStep 3,
    // remStep 100 and enlarge 0.
    int32_t intStep, remStep, enlarge, alpha;
    float* y2h;
    float* scratch;
    uint32_t samples;         // per working row, padding included
    uint32_t workingRowBytes;
    ReductionPassArgs out;    // the output frame (put_out_row)
    BitmapHandle* dither;     // carries the dither record of a palette destination, else null
    ProgressSteps* progress;
};

template <class T>
void spline_stage(const Job& j, const T* src, T* dst) {
    // Only the branch matching T is compiled, so each stage gets pointers of its own sample type.
    // The signed stage takes no alpha argument, and the 32-bit stage gets one channel because
    // working_format pairs 32-bit samples with grey only.
    if constexpr (std::is_same_v<T, uint8_t>)
        spline_stage_u8(0, j.intStep, 0, j.remStep, 0, src, j.srcW, j.dstW, j.srcW, j.dstW, j.enlarge, dst, j.y2h,
                        j.scratch, j.wf.channels, j.alpha);
    else if constexpr (std::is_same_v<T, uint16_t>)
        spline_stage_u16(0, j.intStep, 0, j.remStep, 0, src, j.srcW, j.dstW, j.srcW, j.dstW, j.enlarge, dst, j.y2h,
                         j.scratch, j.wf.channels, j.alpha);
    else if constexpr (std::is_same_v<T, int16_t>)
        spline_stage_i16(0, j.intStep, 0, j.remStep, 0, src, j.srcW, j.dstW, j.srcW, j.dstW, j.enlarge, dst, j.y2h,
                         j.scratch, j.wf.channels);
    else
        spline_stage_u32(0, j.intStep, 0, j.remStep, 0, src, j.srcW, j.dstW, j.srcW, j.dstW, j.enlarge, dst, j.y2h,
                         j.scratch, 1);
}

template <class T>
void row_coefficients(int32_t n, const T* a, const T* b, const T* c, const T* d, float* y2b, float* y2c) {
    // The coefficients belong to the gap between b and c; a and d only supply the neighbours. They
    // must be computed again whenever the window moves.
    if constexpr (std::is_same_v<T, uint8_t>) spline_row_coefficients_u8(n, a, b, c, d, y2b, y2c);
    else if constexpr (std::is_same_v<T, uint16_t>) spline_row_coefficients_u16(n, a, b, c, d, y2b, y2c);
    else if constexpr (std::is_same_v<T, int16_t>) spline_row_coefficients_i16(n, a, b, c, d, y2b, y2c);
    else spline_row_coefficients_u32(n, a, b, c, d, y2b, y2c);
}

template <class T>
void interpolate_row(int32_t n, T* out, float t, const T* b, const T* c, const float* y2b, const float* y2c) {
    if constexpr (std::is_same_v<T, uint8_t>) spline_interpolate_row_u8(n, out, t, b, c, y2b, y2c);
    else if constexpr (std::is_same_v<T, uint16_t>) spline_interpolate_row_u16(n, out, t, b, c, y2b, y2c);
    else if constexpr (std::is_same_v<T, int16_t>) spline_interpolate_row_i16(n, out, t, b, c, y2b, y2c);
    else spline_interpolate_row_u32(n, out, t, b, c, y2b, y2c);
}

// Source row k read, converted to the working format and resampled to the
// destination width into x.
template <class T>
int filter_row(const Job& j, int32_t k, T* x) {
    // Every call reuses the shared sourceRow buffer, so the row lasts only until the next call;
    // what the caller keeps is x.
    int status = fetch_converted_row(j.source, j.sourceRow, k, j.readDepth, j.wf.bits, j.sourcePalette, j.wf.grey);
    if (status != KERNEL_SUCCESS) return status;
    spline_stage<T>(j, (const T*)j.sourceRow, x);
    return KERNEL_SUCCESS;
}

// Puts out working row x as destination row r (dithered into the output row,
// or converted there) and reports progress.
int emit_row(const Job& j, const void* x, int32_t r) {
    int status;
    if (j.dither) {
        status = dither_row(j.dither, x, j.out.OutputRow);
        if (status == KERNEL_SUCCESS) {
            // V_PutBitmapRow reports failure as a negative number, so its other results must not
            // replace the success status.
            const int stored = V_PutBitmapRow(j.destination, j.out.OutputRow, r, j.out.DestinationRowBytes);
            if (stored < 0) status = stored;
        }
    } else {
        status = put_out_row(j.source, j.destination, j.out, (const uint8_t*)x, r);
    }
    // Progress advances only for a row that was stored. A result other than success from Step
    // becomes the row's status and ends the calling loop.
    return status == KERNEL_SUCCESS ? j.progress->Step() : status;
}

// The work handle that carries the dithering into the destination's palette
// (method 1, whatever the destination's own method). 1 or the set-up's status.
int start_dither(BitmapHandle* work, uint32_t structSize, const BitmapHandle* destination, RGBQUAD* palette,
                 uint32_t colours) {
    // The handle describes 24-bit rows because the formats that dither all work in 24 bits, while
    // the target depth passed below is the destination's own.
    int status = V_InitBitmap(work, structSize, destination->Width, destination->Height, 24);
    if (status != KERNEL_SUCCESS) return status;
    copy_bitmap_palette_or_fixed(destination, (int32_t)colours, palette);
    work->Order = ORDER_BGR;
    work->DitherMethod = DITHER_FLOYD_STEINBERG;
    return start_bitmap_dither(work, palette, colours, (uint32_t)destination->BitsPerPixel, nullptr);
}

// The destination at least as tall: the four-row spline window slides down.
template <class T>
int interpolate_rows(const Job& j) {
    // Four buffers form the window and the fifth receives the result. The HeapBuffers keep
    // ownership; only the raw pointers taken from them change places later.
    HeapBuffer rows[5], y2[2];
    for (HeapBuffer& b : rows)
        if (!b.Allocate(j.workingRowBytes, true)) return KERNEL_ERROR_NO_MEMORY;
    for (HeapBuffer& b : y2)
        if (!b.Allocate((uint64_t)j.samples * sizeof(float), true)) return KERNEL_ERROR_NO_MEMORY;
    T *a = (T*)rows[0].get(), *b = (T*)rows[1].get(), *c = (T*)rows[2].get(), *d = (T*)rows[3].get();
    T* e = (T*)rows[4].get();
    float *y2b = (float*)y2[0].get(), *y2c = (float*)y2[1].get();
    const uint32_t bytes = j.workingRowBytes;
    const int32_t n = j.wf.channels * j.dstW;
    int status = filter_row<T>(j, 0, a);
    if (status != KERNEL_SUCCESS) return status;
    // At the top there is no row above, so row 0 stands in as its own neighbour. Missing rows
    // below repeat the last one: a source of two rows starts with the window 0, 0, 1, 1.
    memcpy(b, a, bytes);
    if (j.srcH > 1) status = filter_row<T>(j, 1, c);
    else memcpy(c, b, bytes);
    if (status == KERNEL_SUCCESS && j.srcH > 2) status = filter_row<T>(j, 2, d);
    else memcpy(d, c, bytes);
    if (status != KERNEL_SUCCESS) return status;
    row_coefficients<T>(n, a, b, c, d, y2b, y2c);
    int32_t next = j.srcH < 3 ? j.srcH : 3;
    float t = 0.0f;
    // This loop runs only when the destination is at least as tall, so the step is at most 1 and
    // one slide per output row is enough.
    const float stepY = (float)j.srcH / (float)j.dstH;
    status = j.progress->Start();
    for (int32_t r = 0; r < j.dstH && status == KERNEL_SUCCESS; ++r) {
        // The result goes into e before the window moves, so sliding and reading the next row
        // can't disturb what emit_row stores below.
        interpolate_row<T>(n, e, t, b, c, y2b, y2c);
        t += stepY;
        if (t >= 1.0f) {
            t -= 1.0f;
            // The buffer of the row that drops out is reused for the new d, so sliding moves
            // pointers and copies no rows. Past the last source row, d repeats c.
            T* oldA = a;
            a = b;
            b = c;
            c = d;
            d = oldA;
            if (next < j.srcH) status = filter_row<T>(j, next++, d);
            else memcpy(d, c, bytes);
            if (status != KERNEL_SUCCESS) break;
            row_coefficients<T>(n, a, b, c, d, y2b, y2c);
        }
        status = emit_row(j, e, r);
        if (r == 0 && status == KERNEL_SUCCESS) {
            // Row 0 is held for trunc(0.5 / stepY) more rows, stored as put out.
            const double copies = 0.5 / (double)stepY;
            // The inner loop advances r itself, so the outer loop continues after the copies. From
            // 4 rows to 8 the step is 0.5 and one copy is made: rows 0 and 1 show source row 0,
            // row 2 lies halfway to source row 1, and row 3 is source row 1.
            for (int64_t k = 0; k < (int64_t)copies && r + 1 < j.dstH && status == KERNEL_SUCCESS; ++k) {
                const int stored = V_PutBitmapRow(j.destination, j.out.OutputRow, ++r, j.out.DestinationRowBytes);
                status = stored < 0 ? stored : j.progress->Step();
            }
        }
    }
    return status;
}

// (whole x 4096 + weighted) / total for unsigned 64-bit sums, exact also when
// whole x 4096 leaves 64 bits (total < 2^47): the numerator as two words,
// divided sixteen bits at a time.
uint64_t weighted_average_u64(uint64_t whole, uint64_t weighted, uint64_t total) {
    // Below 2^51, whole x 4096 stays under 2^63, which leaves room for the weighted part. With
    // whole 300, weighted 204800 and total 12288 the result is 1433600 / 12288 = 116, the
    // truncated mean of 100, 200 and 50.
    if (whole < (1ull << 51)) return (whole * kOne + weighted) / total;
    uint64_t lo = whole << 12, hi = whole >> 52;
    lo += weighted;
    // A sum smaller than one of its addends has wrapped, so the carry goes into the high word.
    if (lo < weighted) ++hi;
    uint64_t rem = 0, q = 0;
    for (int k = 7; k >= 0; --k) {
        const uint64_t chunk = (k >= 4 ? hi >> (16 * (k - 4)) : lo >> (16 * k)) & 0xFFFF;
        // The remainder is below total, hence below 2^47, so shifting it by 16 bits still fits. It
        // also keeps each digit below 65536.
        rem = (rem << 16) | chunk;
        const uint64_t digit = rem / total;
        rem -= digit * total;
        q = (q << 16) | digit;
    }
    return q;
}

// The destination shorter: each destination row a 12-bit weighted box
// average of the source rows it covers, in sums of type Acc.
template <class T, class Acc>
int average_rows(const Job& j) {
    const uint32_t samples = j.samples;
    HeapBuffer row(j.workingRowBytes, true), wholeSums((uint64_t)samples * sizeof(Acc), false),
        edgeSums((uint64_t)samples * sizeof(Acc), false);
    if (!row || !wholeSums || !edgeSums) return KERNEL_ERROR_NO_MEMORY;
    T* rowR = (T*)row.get();
    // whole collects unweighted samples of fully covered rows, edge the first and last rows times
    // their weights. Multiplying by 4096 once at the end spares a multiplication for each inner
    // row.
    Acc* whole = (Acc*)wholeSums.get();
    Acc* edge = (Acc*)edgeSums.get();
    const int64_t srcH = j.srcH, dstH = j.dstH;
    // Source rows per destination row, as a whole part and a fraction in 4096ths. From 5 rows to
    // 2, qy is 2 and fy is 2048, that is 2.5 rows each.
    const int64_t qy = srcH / dstH;
    const uint32_t fy = (uint32_t)(((srcH * kOne + dstH / 2) / dstH) % kOne);
    // k is the next source row to read, s and e bound the fully covered rows after the first, w0
    // weights the first row and frac the last. For 5 to 2, row 0 counts 4096, row 1 fully and row
    // 2 with 2048, a total of 10240.
    int64_t k = 0, s = 1, e = qy;
    uint32_t w0 = kOne, frac = fy;
    int status = j.progress->Start();
    for (int32_t r = 0; r < j.dstH && status == KERNEL_SUCCESS; ++r) {
        memset(whole, 0, (size_t)samples * sizeof(Acc));
        memset(edge, 0, (size_t)samples * sizeof(Acc));
        if (k < srcH && (status = filter_row<T>(j, (int32_t)k, rowR)) != KERNEL_SUCCESS) break;
        for (uint32_t i = 0; i < samples; ++i) edge[i] += (Acc)rowR[i] * (Acc)w0;
        ++k;
        // When little more than one source row falls on a destination row, s can reach or pass e;
        // the count is then 0 and only the edge rows contribute.
        const int64_t count = s < e ? e - s : 0;
        for (int64_t m = 0; m < count && status == KERNEL_SUCCESS; ++m, ++k) {
            if (k < srcH && (status = filter_row<T>(j, (int32_t)k, rowR)) != KERNEL_SUCCESS) break;
            for (uint32_t i = 0; i < samples; ++i) whole[i] += (Acc)rowR[i];
        }
        if (status != KERNEL_SUCCESS) break;
        uint64_t total = (uint64_t)count * kOne + w0;
        // The last row, shared with the next destination row (k stays).
        if (e < srcH && frac != 0) {
            if (k < srcH && (status = filter_row<T>(j, (int32_t)k, rowR)) != KERNEL_SUCCESS) break;
            for (uint32_t i = 0; i < samples; ++i) edge[i] += (Acc)rowR[i] * (Acc)frac;
            total += frac;
        }
        // The next destination row starts with what is left of the shared row. In the 5 to 2 case
        // that is 2048 of row 2, followed by rows 3 and 4 in full, again 10240. Since rowR is
        // overwritten with the average below, the shared row is read and resampled a second time.
        w0 = kOne - frac;
        const uint32_t u = fy + frac;
        s = e + 1;
        // Fractions that add up to a whole row push the end one row further: 2048 + 2048 moves e
        // from 2 to 5 and leaves frac 0.
        if (u >= kOne) {
            e += qy + 1;
            frac = u - kOne;
        } else {
            e += qy;
            frac = u;
        }
        if (e > srcH) e = srcH;
        for (uint32_t i = 0; i < samples; ++i) {
            // The 64-bit unsigned sums go through the two-word division. Otherwise the total is
            // cast to Acc, because dividing a negative signed sum by an unsigned total would
            // convert it to a huge positive number.
            if constexpr (std::is_same_v<Acc, uint64_t>)
                rowR[i] = (T)weighted_average_u64(whole[i], edge[i], total);
            else
                rowR[i] = (T)((whole[i] * (Acc)kOne + edge[i]) / (Acc)total);
        }
        status = emit_row(j, rowR, r);
    }
    return status;
}

// The sums of the vertical average are 32 bits wide while they cannot pass
// 32 bits: (qy + 2) x 4096 x the largest sample.
template <class T>
int average_rows_sized(const Job& j) {
    // The two extra rows allow for the partial ones at either end. The limits hold at their edge:
    // 4095 x 4096 x 255 and 15 x 4096 x 65535 both stay below 2^32, and 15 x 4096 x 32768 stays
    // below 2^31 for signed samples.
    const int64_t qy = j.srcH / j.dstH;
    if constexpr (std::is_same_v<T, uint8_t>)
        return qy + 2 < 4096 ? average_rows<T, uint32_t>(j) : average_rows<T, uint64_t>(j);
    else if constexpr (std::is_same_v<T, uint16_t>)
        return qy + 2 < 16 ? average_rows<T, uint32_t>(j) : average_rows<T, uint64_t>(j);
    else if constexpr (std::is_same_v<T, int16_t>)
        return qy + 2 < 16 ? average_rows<T, int32_t>(j) : average_rows<T, int64_t>(j);
    else
        return average_rows<T, uint64_t>(j);
}

template <class T>
int vertical_rows(const Job& j) {
    // Equal heights take the spline path, where the step is exactly 1 and each output row falls on
    // a source row.
    return j.dstH >= j.srcH ? interpolate_rows<T>(j) : average_rows_sized<T>(j);
}

}  // namespace

int resample_interpolated(BitmapHandle* source, BitmapHandle* destination, uint32_t structSize, uint32_t flags) {
    bool empty;
    const int checked = check_resample_pair(source, destination, nullptr, &empty);
    if (checked != KERNEL_SUCCESS || empty) return checked;

    const Format wf = working_format(destination);
    const int32_t srcBpp = source->BitsPerPixel;
    const bool paletteSource = srcBpp >= 1 && srcBpp <= 8;
    // Depth 0 marks 8-bit grey that needs no palette, the same convention as outDepth.
    const int32_t readDepth = srcBpp == 8 && V_IsGrayscaleBitmap(source) == 1 ? 0 : srcBpp;
    const int32_t sourceColours = paletteSource ? palette_count(source) : 0;
    if (sourceColours < 0) return KERNEL_ERROR_INVALID_PARAMETER;
    const int32_t destinationColours = wf.dithered ? palette_count(destination) : 0;
    if (wf.dithered) {
        // structSize is used only to initialise the dither handle, so it is checked only when the
        // destination is dithered.
        if (!bitmap_struct_size_ok(structSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
        if (destinationColours <= 0) return KERNEL_ERROR_INVALID_PARAMETER;
    }

    Job j;
    j.source = source;
    j.destination = destination;
    j.wf = wf;
    j.readDepth = readDepth;
    j.srcW = source->Width;
    j.srcH = source->Height;
    j.dstW = destination->Width;
    j.dstH = destination->Height;
    j.enlarge = j.dstW >= j.srcW ? 1 : 0;
    j.intStep = j.enlarge ? j.dstW / j.srcW : j.srcW / j.dstW;
    j.remStep = j.enlarge ? j.dstW % j.srcW : j.srcW % j.dstW;
    j.alpha = (flags & INTERP_RESAMPLE_ALPHA) ? 1 : 0;

    const uint64_t widest = j.srcW > j.dstW ? j.srcW : j.dstW;
    // The source row is read and converted in one buffer, so it is sized for the deeper of both
    // formats at the larger of both widths, and never below the source's own row length.
    uint64_t sourceRowBytes = packed::dib_row_bytes((int64_t)widest, srcBpp > wf.bits ? srcBpp : wf.bits);
    if (sourceRowBytes < source->BytesPerLine) sourceRowBytes = source->BytesPerLine;
    const uint64_t workingRowBytes = packed::dib_row_bytes(j.dstW, wf.bits);
    const uint64_t outputRowBytes =
        workingRowBytes > destination->BytesPerLine ? workingRowBytes : destination->BytesPerLine;
    // Row sizes are computed in 64 bits and limited here, before they are narrowed to the 32-bit
    // fields of the Job and the output frame.
    if (sourceRowBytes > 0x7FFFFFFFu || outputRowBytes > 0x7FFFFFFFu) return KERNEL_ERROR_NO_MEMORY;
    const uint64_t floats = widest * (uint32_t)wf.channels * sizeof(float);
    HeapBuffer sourceRow(sourceRowBytes, true), outputRow(outputRowBytes, true), y2h(floats, false),
        scratch(floats, false);
    if (!sourceRow || !outputRow || !y2h || !scratch) return KERNEL_ERROR_NO_MEMORY;
    j.sourceRow = sourceRow.get();
    j.y2h = (float*)y2h.get();
    j.scratch = (float*)scratch.get();
    j.workingRowBytes = (uint32_t)workingRowBytes;
    // Padding at the end of a row counts as samples. The averaging loops run over it too, so their
    // sum buffers are sized by this number and not by width times channels.
    j.samples = j.workingRowBytes / (uint32_t)(wf.sampleBits / 8);

    RGBQUAD sourcePalette[256], destinationPalette[256];
    memset(sourcePalette, 0, sizeof(sourcePalette));
    memset(destinationPalette, 0, sizeof(destinationPalette));
    if (paletteSource) copy_bitmap_palette_or_fixed(source, sourceColours, sourcePalette);
    j.sourcePalette = sourcePalette;

    ReductionPassArgs& o = j.out;
    memset(&o, 0, sizeof(o));
    o.OutputRow = outputRow.get();
    o.Samples = j.samples;
    o.WorkingRowBytes = j.workingRowBytes;
    o.SourceRow = j.sourceRow;
    o.SourceDepth = readDepth;
    o.WorkingDepth = wf.bits;
    o.DestinationDepth = wf.outDepth;
    o.DestinationRowBytes = destination->BytesPerLine;
    o.SourcePalette = sourcePalette;
    o.DestinationPalette = destinationPalette;
    o.SampleBits = wf.sampleBits;
    o.DestinationWidth = j.dstW;
    o.Channels = wf.channels;
    o.EnlargeX = j.enlarge;
    o.Alpha = j.alpha;

    HeapBuffer workHandle(sizeof(BitmapHandle), true);
    if (!workHandle) return KERNEL_ERROR_NO_MEMORY;
    j.dither = nullptr;
    if (wf.dithered) {
        int status = start_dither((BitmapHandle*)workHandle.get(), structSize, destination, destinationPalette,
                                  (uint32_t)destinationColours);
        if (status != KERNEL_SUCCESS) return status;
        j.dither = (BitmapHandle*)workHandle.get();
    }
    // Ends the dithering on every path from here.
    struct DitherEnd {
        // This object is declared after the work handle's buffer and the palettes, so it is
        // destroyed first and the dithering ends while they still exist.
        BitmapHandle* work;
        ~DitherEnd() {
            if (work) end_bitmap_dither(work);
        }
    } ditherEnd{j.dither};

    int sourceTaken = 0, destinationTaken = 0;
    int status = access_bitmap_checked(source, &sourceTaken);
    if (status != KERNEL_SUCCESS) return status;
    status = access_bitmap_checked(destination, &destinationTaken);
    // The source is already accessed at this point, so it has to be released before leaving with
    // the destination's failure.
    if (status != KERNEL_SUCCESS) return release_bitmap_checked(source, sourceTaken, status);

    // One step per destination row; the held copies of row 0 count as steps too.
    ProgressSteps progress = status_progress((uint32_t)j.dstH);
    j.progress = &progress;
    switch (wf.sampleBits) {
    case 8: status = vertical_rows<uint8_t>(j); break;
    case 32: status = vertical_rows<uint32_t>(j); break;
    default:
        // Signedness matters only for 16-bit working samples and is taken from the source's flag.
        status = (source->Flags & BITMAP_SIGNED) ? vertical_rows<int16_t>(j) : vertical_rows<uint16_t>(j);
        break;
    }

    status = release_bitmap_checked(source, sourceTaken, status);
    status = release_bitmap_checked(destination, destinationTaken, status);
    // The region is scaled from the source's size to the destination's.
    if (status == KERNEL_SUCCESS && destination->pRegion)
        status = scale_region(destination->pRegion, destination->Width, source->Width, destination->Height,
                              source->Height);
    return status;
}
