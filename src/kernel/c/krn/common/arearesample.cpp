// The area resampler driver: working format, buffers, palettes, the choice of
// the vertical method and pass, the enlarging loop, and the region.
#include "src/kernel/c/krn/common/arearesample.h"
#include <string.h>
#include <type_traits>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/areakernels.h"
#include "src/kernel/c/krn/common/areapasses.h"
#include "src/kernel/c/krn/common/filterstages.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/reducepass.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "src/kernel/c/krn/common/windith.h"

namespace {

const char kTag[] = "arearesample.cpp";

struct WorkingFormat {
    int32_t bits;              // working bits per pixel
    int32_t sampleBits;        // 8, 16 or 32
    int32_t channels;          // bits / sampleBits
    int32_t destinationDepth;  // of the output conversion
    bool dithered;
};

WorkingFormat working_format(const BitmapHandle* d) {
    const int32_t bpp = d->BitsPerPixel;
    if (d->Order == ORDER_GRAY) return bpp == 32 ? WorkingFormat{32, 32, 1, 32, false} : WorkingFormat{16, 16, 1, bpp, false};
    if (bpp == 8) return V_IsGrayscaleBitmap(d) == 1 ? WorkingFormat{24, 8, 3, 0, false} : WorkingFormat{24, 8, 3, 8, true};
    if (bpp == 24) return {24, 8, 3, 24, false};
    if (bpp == 16 || bpp == 32) return d->Order == ORDER_565 ? WorkingFormat{24, 8, 3, bpp, false} : WorkingFormat{32, 8, 4, bpp, false};
    if (bpp == 48 || bpp == 64) return {bpp, 16, bpp / 16, bpp, false};
    return {24, 8, 3, bpp, true};
}

// The first count entries of a bitmap's palette into a zeroed 256-entry
// table; a bitmap without one has the fixed palette of its depth.
void palette_table(const BitmapHandle* bitmap, int32_t count, RGBQUAD* table) {
    memset(table, 0, 256 * sizeof(RGBQUAD));
    copy_bitmap_palette_or_fixed(bitmap, count, table);
}

// Everything one call holds.
struct Work {
    BitmapHandle* workHandle = nullptr;
    uint8_t* sourceRow = nullptr;
    uint8_t* rows[2] = {};
    uint8_t* outputRow = nullptr;
    WideningPlan widening{};
    ~Work() {
        free_widening_plan(&widening);
        if (workHandle) end_bitmap_dither(workHandle);
        kernel_free(KERNEL_MEMORY_HEAP, workHandle);
        kernel_free(KERNEL_MEMORY_HEAP, sourceRow);
        kernel_free(KERNEL_MEMORY_HEAP, rows[0]);
        kernel_free(KERNEL_MEMORY_HEAP, rows[1]);
        kernel_free(KERNEL_MEMORY_HEAP, outputRow);
    }
};

// Interpolation between two working rows: per sample the increment q, its
// remainder r and the error accumulator e over an interval of n rows.
// 8- and 16-bit differences and n < 2^31 are worked in 32 bits, 32-bit ones in 64.
template <class T>
void start_interval(const T* cur, const T* next, uint32_t samples, uint32_t n, uint32_t* q, uint32_t* r, uint32_t* e) {
    using D = std::conditional_t<sizeof(T) <= 2, int32_t, int64_t>;
    for (uint32_t i = 0; i < samples; ++i) {
        const D diff = (D)next[i] - (D)cur[i];
        D quotient = diff / (D)n, rest = diff % (D)n;
        if (rest < 0) {
            rest += n;
            --quotient;
        }
        q[i] = (uint32_t)quotient;  // added with wrap-around in the sample width
        r[i] = (uint32_t)rest;
        e[i] = 0;
    }
}

template <class T>
void step_interval(T* cur, uint32_t samples, uint32_t n, const uint32_t* q, const uint32_t* r, uint32_t* e) {
    for (uint32_t i = 0; i < samples; ++i) {
        T v = (T)(cur[i] + (T)q[i]);
        e[i] += r[i];
        if (e[i] >= n) {
            e[i] -= n;
            v = (T)(v + 1);
        }
        cur[i] = v;
    }
}

// The enlarging loop (destination at least as tall as the source). Rows of
// 8-bit samples whose interval length lerp_u8 divides 16 samples at a time
// are made directly as step k of the ramp from cur to next into a row of
// their own; the others by stepping cur in place. Rows that putting out would
// leave as they are (put_out_working_row) are stored straight from the
// working row.
template <int F>
int enlarge_rows(BitmapHandle* source, BitmapHandle* destination, const ReductionPassArgs& a, uint8_t* buffers[2]) {
    const uint32_t samples = a.Samples, srcH = (uint32_t)source->Height, dstH = (uint32_t)destination->Height;
    const uint32_t qy = dstH / srcH, ry = dstH % srcH;
    uint32_t* q = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, samples, sizeof(uint32_t), kTag);
    uint32_t* r = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, samples, sizeof(uint32_t), kTag);
    uint32_t* e = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, samples, sizeof(uint32_t), kTag);
    // The row of the ramp steps (none: every interval steps in place).
    uint8_t* ramp = a.SampleBits == 8 ? (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, a.WorkingRowBytes, 1, kTag)
                                      : nullptr;
    int status = q && r && e ? KERNEL_SUCCESS : KERNEL_ERROR_NO_MEMORY;
    ReductionPassArgs into = a;
    auto fetch = [&](int which, int32_t row) {
        into.WorkingRow = buffers[which];
        return fetch_pass_row<F>(source, into, row);
    };
    auto step = [&](uint8_t* cur, uint32_t n) {
        switch (a.SampleBits) {
        case 8: step_interval((uint8_t*)cur, samples, n, q, r, e); break;
        case 16: step_interval((uint16_t*)cur, samples, n, q, r, e); break;
        default: step_interval((uint32_t*)cur, samples, n, q, r, e); break;
        }
    };
    auto start = [&](const uint8_t* cur, const uint8_t* next, uint32_t n) {
        if (a.SampleBits == 8) start_interval(cur, next, samples, n, q, r, e);
        else if (a.SampleBits == 32) start_interval((const uint32_t*)cur, (const uint32_t*)next, samples, n, q, r, e);
        else if (source->Flags & BITMAP_SIGNED) start_interval((const int16_t*)cur, (const int16_t*)next, samples, n, q, r, e);
        else start_interval((const uint16_t*)cur, (const uint16_t*)next, samples, n, q, r, e);
    };
    const bool unchanged = !a.Dithered && destination->Order == ORDER_BGR && a.WorkingDepth == a.DestinationDepth &&
                           (a.WorkingDepth == 24 || a.WorkingDepth == 48) && a.DestinationRowBytes <= a.WorkingRowBytes;
    const uint8_t* stored = a.OutputRow;  // the row that store() puts
    // Puts out a working row (or takes it as it is) for the stores.
    auto make = [&](const uint8_t* working) {
        if (unchanged) {
            stored = working;
            return (int)KERNEL_SUCCESS;
        }
        stored = a.OutputRow;
        return make_output_row(source, destination, a, working);
    };
    if (status == KERNEL_SUCCESS) status = fetch(0, 0);
    PassProgress& progress = *a.Progress;
    if (status == KERNEL_SUCCESS) status = pass_progress_start(&progress, dstH);
    int last = 0;  // the buffer that holds the last fetched row
    uint32_t nextRow = 1, left = 0, acc = 0, n = 1, k = 0;
    bool firstInterval = true, ramped = false;
    uint8_t* cur = buffers[0];
    // Stores the put-out row as row d and reports progress.
    auto store = [&](uint32_t d) {
        const int s = V_PutBitmapRow(destination, stored, (int32_t)d, a.DestinationRowBytes);
        return s >= 0 ? pass_progress_row(&progress) : s;
    };
    for (uint32_t d = 0; d < dstH && status == KERNEL_SUCCESS; ++d) {
        if (left == 0) {
            acc += ry;
            n = qy;
            if (acc >= srcH) {
                acc -= srcH;
                ++n;
            }
            cur = buffers[last];
            const int other = 1 - last;
            if (nextRow < srcH) status = fetch(other, (int32_t)nextRow++);
            else memcpy(buffers[other], cur, a.WorkingRowBytes);
            if (status != KERNEL_SUCCESS) break;
            last = other;
            ramped = ramp && lerp_u8_vector_exact(n);
            if (!ramped) start(cur, buffers[other], n);
            k = 0;
            status = make(cur);
            if (firstInterval && status == KERNEL_SUCCESS) {
                // Source row 0 is centred on its interval: its output row
                // (put out, and dithered, once) is stored n / 2 more times.
                firstInterval = false;
                for (uint32_t j = 0; j < n / 2 && d < dstH - 1 && status == KERNEL_SUCCESS; ++j) status = store(d++);
            }
            left = n - 1;
        } else {
            --left;
            if (ramped) {
                lerp_u8(cur, buffers[last], ramp, samples, ++k, n);
                status = make(ramp);
            } else {
                step(cur, n);
                status = make(cur);
            }
        }
        if (status == KERNEL_SUCCESS) status = store(d);
    }
    kernel_free(KERNEL_MEMORY_HEAP, q);
    kernel_free(KERNEL_MEMORY_HEAP, r);
    kernel_free(KERNEL_MEMORY_HEAP, e);
    kernel_free(KERNEL_MEMORY_HEAP, ramp);
    return status;
}

template <int F>
int area_resample(BitmapHandle* source, BitmapHandle* destination, uint32_t structSize, uint32_t flags) {
    bool empty;
    const int checked = check_resample_pair(source, destination, &structSize, &empty);
    if (checked != KERNEL_SUCCESS || empty) return checked;

    const WorkingFormat wf = working_format(destination);
    const int32_t srcBpp = source->BitsPerPixel;
    const int32_t sourceDepth = srcBpp == 8 && V_IsGrayscaleBitmap(source) == 1 ? 0 : srcBpp;
    const bool paletteSource = srcBpp >= 1 && srcBpp <= 8;
    const int32_t sourceColours = paletteSource ? palette_count(source) : 0;
    const int32_t destinationColours = wf.dithered ? palette_count(destination) : 0;
    if (sourceColours < 0 || destinationColours < 0) return KERNEL_ERROR_INVALID_PARAMETER;
    // Dithering gives indexes of at most 8 bits (12-bit data is grey).
    if (wf.dithered && destination->BitsPerPixel > 8) return KERNEL_ERROR_INVALID_PARAMETER;

    const uint32_t srcW = (uint32_t)source->Width, dstW = (uint32_t)destination->Width;
    const uint32_t srcH = (uint32_t)source->Height, dstH = (uint32_t)destination->Height;
    const uint64_t sourceRowBytes =
        packed::dib_row_bytes(srcW > dstW ? srcW : dstW, srcBpp > wf.bits ? srcBpp : wf.bits);
    const uint64_t workingRowBytes = packed::dib_row_bytes(dstW, wf.bits);
    const uint64_t outputRowBytes =
        workingRowBytes > destination->BytesPerLine ? workingRowBytes : destination->BytesPerLine;
    const uint64_t largest = sourceRowBytes > outputRowBytes ? sourceRowBytes : outputRowBytes;
    if (largest > 0x7FFFFFFFu || source->BytesPerLine > sourceRowBytes) return KERNEL_ERROR_NO_MEMORY;

    Work w;
    w.workHandle = (BitmapHandle*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(BitmapHandle), kTag);
    w.sourceRow = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, (uint32_t)sourceRowBytes, 1, kTag);
    w.rows[0] = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, (uint32_t)workingRowBytes, 1, kTag);
    w.rows[1] = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, (uint32_t)workingRowBytes, 1, kTag);
    w.outputRow = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, (uint32_t)outputRowBytes, 1, kTag);
    if (!w.workHandle || !w.sourceRow || !w.rows[0] || !w.rows[1] || !w.outputRow) return KERNEL_ERROR_NO_MEMORY;

    // Palette tables, zero past the entries copied.
    RGBQUAD sourcePalette[256], destinationPalette[256];
    palette_table(source, sourceColours, sourcePalette);
    palette_table(destination, destinationColours, destinationPalette);
    if (wf.dithered) {
        // The work handle: a 24-bit bitmap of the destination's size without
        // data, blue first, carrying the Floyd-Steinberg record for the
        // destination's palette (whatever the destination's own method).
        const int status = V_InitBitmap(w.workHandle, structSize, (int32_t)dstW, (int32_t)dstH, 24);
        if (status != KERNEL_SUCCESS) return status;
        w.workHandle->Order = ORDER_BGR;
        w.workHandle->DitherMethod = DITHER_FLOYD_STEINBERG;
        const int started = start_bitmap_dither(w.workHandle, destinationPalette, (uint32_t)destinationColours,
                                                (uint32_t)destination->BitsPerPixel, nullptr);
        if (started != KERNEL_SUCCESS) return started;
    }

    const bool enlargeX = dstW >= srcW;
    PassProgress progress;
    memset(&progress, 0, sizeof(progress));
    ReductionPassArgs args;
    args.WorkHandle = w.workHandle;
    args.OutputRow = w.outputRow;
    args.WorkingRowBytes = (uint32_t)workingRowBytes;
    args.Samples = args.WorkingRowBytes / (uint32_t)(wf.sampleBits / 8);
    args.Progress = &progress;
    args.SourceRow = w.sourceRow;
    args.SourceDepth = sourceDepth;
    args.WorkingDepth = wf.bits;
    args.DestinationDepth = wf.destinationDepth;
    args.DestinationRowBytes = destination->BytesPerLine;
    args.SourcePalette = sourcePalette;
    args.DestinationPalette = destinationPalette;
    args.SampleBits = wf.sampleBits;
    args.WorkingRow = w.rows[0];
    args.DestinationWidth = (int32_t)dstW;
    args.XQuotient = (int32_t)(enlargeX ? dstW / srcW : srcW / dstW);
    args.XRemainder = (int32_t)(enlargeX ? dstW % srcW : srcW % dstW);
    args.Channels = wf.channels;
    args.EnlargeX = enlargeX;
    args.Alpha = (flags & AREA_RESAMPLE_ALPHA) ? 1 : 0;
    args.Dithered = wf.dithered ? 1 : 0;
    // 8-bit colour rows are widened through a plan made once for every row.
    args.Widening = nullptr;
    if (enlargeX && wf.sampleBits == 8 &&
        build_widening_plan(&w.widening, (int32_t)srcW, (int32_t)dstW, args.XQuotient, args.XRemainder, wf.channels,
                            (uint32_t)sourceRowBytes))
        args.Widening = &w.widening;

    int sourceTaken = 0, destinationTaken = 0;
    if (access_bitmap_checked(source, &sourceTaken) != KERNEL_SUCCESS) return KERNEL_ERROR_NO_MEMORY;
    int status = access_bitmap_checked(destination, &destinationTaken);
    if (status != KERNEL_SUCCESS) {
        release_bitmap_checked(source, sourceTaken, status);
        return status;
    }

    if (dstH < srcH) {
        // Signed samples matter only for 16-bit working rows; 8- and 32-bit
        // ones are unsigned whatever the source says.
        const bool signed16 = wf.sampleBits == 16 && (source->Flags & BITMAP_SIGNED);
        const bool wide = area_pass_needs_64(F, wf.sampleBits, wf.channels, args.Alpha, signed16, srcH / dstH);
        if (signed16) status = wide ? area_reduce_rows_s64<F>(source, destination, args)
                                    : area_reduce_rows_s32<F>(source, destination, args);
        else status = wide ? area_reduce_rows_u64<F>(source, destination, args)
                           : area_reduce_rows_u32<F>(source, destination, args);
    } else {
        status = enlarge_rows<F>(source, destination, args, w.rows);
    }

    status = release_bitmap_checked(source, sourceTaken, status);
    status = release_bitmap_checked(destination, destinationTaken, status);
    if (status == KERNEL_SUCCESS) {
        // The region is scaled from the source's size to the destination's.
        const int32_t width = destination->Width, height = destination->Height;
        destination->Width = source->Width;
        destination->Height = source->Height;
        status = scale_bitmap_region(destination, width, height);
        destination->Width = width;
        destination->Height = height;
    }
    return status;
}

}  // namespace

int area_resample_12(BitmapHandle* source, BitmapHandle* destination, uint32_t structSize, uint32_t flags) {
    return area_resample<12>(source, destination, structSize, flags);
}

int area_resample_10(BitmapHandle* source, BitmapHandle* destination, uint32_t structSize, uint32_t flags) {
    return area_resample<10>(source, destination, structSize, flags);
}
