// Callback resampler jobs: opening (working format, palettes, dithering,
// steps and buffers), rows in pieces, and the end of a job.
#include "src/kernel/c/krn/common/cbresample.h"
#include <string.h>
#include <new>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/geomrows.h"
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "src/kernel/c/krn/common/windith.h"

namespace {

// Opens, serves and closes jobs that deliver rows of a resized bitmap on request.
// resample_with_callback checks the request, picks a working pixel format and an output route,
// computes the stepping values and buffers, and locks the source for the life of the job.
// V_GetResampledBitmapRow then cuts each request at fixed piece borders and hands the parts to
// resample_row_piece. All stages share one ResamplerState, which starts zeroed so that
// destroy_resampler_state can undo a job that is only partly built. V_EndResampleBitmap must be
// called once for each opened job, while the source handle still exists.
const char kTag[] = "cbresample";
const int kPastRowEnd = -74;  // "Internal error": bytes asked for past the row's last pixel

void* heap_block(uint64_t bytes, bool zero) {
    // Refuses anything above 2^31 - 1 bytes before the size is narrowed to 32 bits; a request for
    // zero bytes takes one byte instead, so null means failure.
    if (bytes > 0x7FFFFFFFull) return nullptr;
    return kernel_allocator(KERNEL_MEMORY_HEAP, zero ? 1 : 0, 1, (uint32_t)(bytes ? bytes : 1), kTag);
}


// Depth 0 is accepted besides the packed depths; it selects the 8-bit working route without
// conversion.
bool output_depth_ok(int32_t depth) { return depth == 0 || packed::depth_supported(depth); }

// The tests are ordered, so when several order flags are set the earlier one wins; with none set
// the output is red first.
int32_t output_order(uint32_t flags) {
    if (flags & CBRESAMPLE_ORDER_1) return ORDER_BGR;
    if (flags & CBRESAMPLE_ORDER_GREY) return ORDER_GRAY;
    if (flags & CBRESAMPLE_ORDER_7) return ORDER_565;
    return ORDER_RGB;
}

// Working format of a grey source (Order 2).
void grey_working_format(ResamplerState* st, const BitmapHandle* s, int32_t requestedDepth) {
    st->ReadDepth = s->BitsPerPixel;
    st->WorkBits = 16;
    st->SampleBits = 16;
    st->WorkOrder = ORDER_GRAY;
    // A 32-bit grey source is reduced through its bit window and returns before the tables are
    // considered. Low 4 and high 19 give a width of 16, mask 0xFFFF and shift 4. The clamp to
    // 1..32 and the separate case for 32 keep the shift defined.
    if (s->BitsPerPixel == 32) {
        const int32_t low = s->LowBit > 0 ? s->LowBit : 0;
        const int32_t high = s->HighBit < 0 ? 31 : s->HighBit;
        int32_t w = high - low + 1;
        if (w > 32) w = 32;
        if (w < 1) w = 1;
        st->Mask32 = w == 32 ? 0xFFFFFFFFu : (1u << w) - 1;
        st->Shift32 = high - w + 1;
        return;
    }
    if (st->Flags & CBRESAMPLE_GREY_NO_LUT) return;
    // The table can be applied after resampling instead of before. Then it is only recorded, and
    // the working pixels stay 16-bit grey; otherwise the pixels become colour while they are read.
    const bool lutLater = (!(s->Flags & BITMAP_USE_LUT) && st->OutOrder == ORDER_GRAY) ||
                          (st->Flags & CBRESAMPLE_LUT_ON_OUTPUT);
    const uint16_t* lut16 = bitmap_has_lut16_fields(s) ? s->pLUT16 : nullptr;
    if (lut16) {
        st->Lut16 = lut16;
        st->HasGreyLut = 1;
        if (!lutLater) {
            // A requested depth up to 24, zero included, needs only 8 bits per sample; deeper
            // output keeps the table's 16 bits in 48-bit pixels.
            const bool narrow = requestedDepth <= 24;
            st->WorkBits = narrow ? 24 : 48;
            st->SampleBits = narrow ? 8 : 16;
            st->WorkOrder = ORDER_BGR;
        }
    } else if (s->pLUT) {
        st->Lut = s->pLUT;
        st->HasGreyLut = 1;
        if (!lutLater) {
            st->WorkBits = 24;
            st->SampleBits = 8;
            st->WorkOrder = ORDER_BGR;
        }
    }
}

void colour_working_format(ResamplerState* st, const BitmapHandle* s, int32_t requestedDepth) {
    const int32_t bpp = s->BitsPerPixel;
    // Points at the palette array inside the state, which is filled later, when
    // resample_with_callback copies the source palette.
    st->Lut = st->SourcePalette;
    st->ReadDepth = bpp;
    st->WorkOrder = ORDER_BGR;
    st->WorkBits = bpp == 32 ? 32 : 24;
    st->SampleBits = 8;
    if (bpp <= 8 || requestedDepth == 0) {
        const int grey = V_IsGrayscaleBitmap(s);
        // Palette sources that are grey, and any source when no depth is requested, work in single
        // 8-bit samples.
        if (grey > 0 || requestedDepth == 0) {
            st->WorkBits = 8;
            // An 8-bit source with a full palette and a grey result of 1 needs no palette look-up,
            // so a ReadDepth of 0 has its bytes used as they are.
            if (bpp == 8 && grey == 1 && s->nColors == 256) st->ReadDepth = 0;
        }
    } else if (bpp > 24 && requestedDepth == 24) {
        st->WorkBits = 24;
    } else if (bpp >= 48) {
        st->SampleBits = 16;
        st->WorkBits = bpp == 64 ? 64 : 48;
    }
}

bool palettes_equal(const RGBQUAD* a, const RGBQUAD* b, uint32_t count) {
    return memcmp(a, b, (size_t)count * sizeof(RGBQUAD)) == 0;
}

// The output depth and whether pieces are dithered (step by output depth).
// Gives 1 when dithered.
int choose_output(ResamplerState* st, const BitmapHandle* s, const RGBQUAD* palette, uint32_t nColors) {
    if (st->OutOrder == ORDER_GRAY || st->OutDepth == 0) return 0;
    switch (st->OutDepth) {
    case 12: case 16: case 24: case 32: case 48: case 64: return 0;
    case 8: break;
    // The depths left here are those below 8 bits, which are always dithered.
    default: return 1;
    }
    // A given palette with a count of 0 is taken as having 256 entries.
    const uint32_t outCount = palette ? (nColors ? nColors : 256) : 0;
    if ((palette && outCount == 256 && classify_grey_palette(palette, 256) == 1) ||
        (!palette && V_IsGrayscaleBitmap(s) == 1)) {
        st->OutDepth = 0;
        return 0;
    }
    const uint32_t sourceCount = s->nColors ? s->nColors : 256;
    // Indexes can be copied but not averaged, so the pass-through below is open only when neither
    // filter is on.
    const bool unfiltered = !st->Spline && !st->Linear;
    // A source without palette reads its indexes through the fixed palette of its depth.
    const RGBQUAD* sourceEntries = s->pPalette ? s->pPalette : get_fixed_palette_table(8);
    const bool samePalette = !palette || (outCount == sourceCount && palettes_equal(palette, sourceEntries, outCount));
    if (s->BitsPerPixel == 8 && unfiltered && samePalette) {
        // Indexes pass through unchanged.
        st->WorkBits = 8;
        st->SampleBits = 8;
        st->ConvDepth = 0;
        // The source palette becomes a grey ramp, so looking up an index gives a grey level equal
        // to that index.
        fill_grey_palette(st->SourcePalette, 256);
        st->OutDepth = 0;
        return 0;
    }
    return 1;
}

// 1 when two entries of the palette have the same three colour bytes.
bool palette_has_duplicate_colours(const RGBQUAD* palette, uint32_t count) {
    // Compares every pair and ignores the fourth byte, unlike palettes_equal, which compares whole
    // entries. A full palette takes at most 256 * 255 / 2 = 32640 comparisons.
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = i + 1; k < count; ++k)
            if (palette[i].rgbBlue == palette[k].rgbBlue && palette[i].rgbGreen == palette[k].rgbGreen &&
                palette[i].rgbRed == palette[k].rgbRed)
                return true;
    return false;
}

// The dither record on the state's work handle: pieces of the working format
// are dithered into the output palette (the given one, else the source's).
int start_job_dither(ResamplerState* st, const BitmapHandle* s, const RGBQUAD* palette, uint32_t nColors) {
    BitmapHandle* work = &st->DitherHandle;
    V_InitBitmap(work, s->StructSize, st->OutWidth, st->OutHeight, st->WorkBits);
    // 8-bit working pixels are grey levels: the record reads them through a grey ramp.
    RGBQUAD* ramp = nullptr;
    // When the ramp cannot be had, the job goes on without it rather than failing.
    if (st->WorkBits == 8 && allocation_limit_check(1024)) {
        ramp = (RGBQUAD*)global_block_alloc(256, sizeof(RGBQUAD), L"cbresample");
        if (ramp) {
            fill_grey_palette(ramp, 256);
            work->pPalette = ramp;
            work->nColors = 256;
        }
    }
    if (palette) {
        st->OutPaletteCount = nColors ? nColors : 256;
        // The count is at most 256, because resample_with_callback refused larger values before
        // any state was built.
        memcpy(st->OutPalette, palette, st->OutPaletteCount * sizeof(RGBQUAD));
    } else {
        st->OutPaletteCount = copy_bitmap_palette_or_fixed(s, (int32_t)s->nColors, st->OutPalette);
    }
    const uint32_t sourceCount = s->nColors ? s->nColors : 256;
    // With no filter and the same palette on both sides, each output pixel is a source index in
    // disguise. Two entries of equal colour could not be told apart after dithering, so they get
    // different grey levels first.
    if (!st->Spline && !st->Linear && st->OutPaletteCount == sourceCount &&
        palettes_equal(st->OutPalette, st->SourcePalette, sourceCount) &&
        palette_has_duplicate_colours(st->OutPalette, sourceCount)) {
        // Equal entries would merge: read the indexes as distinct grey levels
        // and dither them against the same ramp.
        fill_grey_palette(st->SourcePalette, sourceCount);
        fill_grey_palette(st->OutPalette, sourceCount);
    }
    work->Order = s->Order == ORDER_GRAY ? ORDER_GRAY : ORDER_BGR;
    // Bits 16 to 23 of the job flags carry the dither method, so 0x00030000 selects method 3.
    work->DitherMethod = (int32_t)((st->Flags >> 16) & 0xFF);
    const int status = start_bitmap_dither(work, st->OutPalette, st->OutPaletteCount, (uint32_t)st->OutDepth, nullptr);
    // The ramp serves only the start of dithering. Clearing the pointer and count keeps the work
    // handle from referring to freed memory later.
    if (ramp) {
        global_block_free(ramp);
        work->pPalette = nullptr;
        work->nColors = 0;
    }
    return status;
}

}  // namespace

// Releases what the state holds but not the state block itself, which the callers delete
// afterwards. Pointers and flags are reset as they are dealt with, so nothing is released twice.
void destroy_resampler_state(ResamplerState* st) {
    if (!st) return;
    for (uint8_t*& row : st->SplineRows) kernel_free(KERNEL_MEMORY_HEAP, row);
    for (float*& f : st->SplineFloats) kernel_free(KERNEL_MEMORY_HEAP, f);
    kernel_free(KERNEL_MEMORY_HEAP, st->LinearSteps);
    kernel_free(KERNEL_MEMORY_HEAP, st->LinearRemSteps);
    kernel_free(KERNEL_MEMORY_HEAP, st->LinearRems);
    kernel_free(KERNEL_MEMORY_HEAP, st->Sums);
    kernel_free(KERNEL_MEMORY_HEAP, st->SourceRow);
    kernel_free(KERNEL_MEMORY_HEAP, st->RowA);
    kernel_free(KERNEL_MEMORY_HEAP, st->RowB);
    kernel_free(KERNEL_MEMORY_HEAP, st->OutBuffer);
    memset(st->SplineRows, 0, sizeof(st->SplineRows));
    memset(st->SplineFloats, 0, sizeof(st->SplineFloats));
    st->LinearSteps = st->LinearRemSteps = st->LinearRems = nullptr;
    st->Sums = nullptr;
    st->SourceRow = st->RowA = st->RowB = st->OutBuffer = nullptr;
    // The flag is set only after dithering has started successfully, so a failed start is not
    // ended here.
    if (st->Dithering) end_bitmap_dither(&st->DitherHandle);
    st->Dithering = 0;
    // The source is released only if this job's own access call reported that it was taken.
    if (st->SourceLocked) release_bitmap_checked(st->Source, 1, 1);
    st->SourceLocked = 0;
    row_cache_clear(st->Cache);
    st->Cache = nullptr;
}

int get_resample_source_row(BitmapHandle* source, void* buffer, int32_t row, int32_t column, int32_t bytes,
                            void*) {
    // Negative values must be stopped here, since the casts below would turn them into huge
    // unsigned positions.
    if (row < 0 || column < 0 || bytes < 0) return KERNEL_ERROR_FILE_READ;
    const int got = V_GetBitmapRowCol(source, buffer, (uint32_t)row, (uint32_t)column, (uint32_t)bytes);
    // A short read counts as a failure; the caller never continues with a partly filled row.
    return got == bytes ? KERNEL_SUCCESS : KERNEL_ERROR_FILE_READ;
}

int resample_with_callback(BitmapHandle* source, int32_t width, int32_t height, int32_t bitsPerPixel,
                           const RGBQUAD* palette, int32_t nColors, uint32_t flags, ResampleRowCallback rowCallback,
                           void* userData, ResamplerState** outState) {
    if (!source) return GEOMETRY_INVALID_IMAGE;
    if (!bitmap_struct_size_ok(source->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!outState) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!(source->Flags & BITMAP_ALLOCATED)) return GEOMETRY_INVALID_IMAGE;
    const int32_t W = source->Width, H = source->Height, srcBpp = source->BitsPerPixel;
    if (W <= 0 || H <= 0 || !packed::depth_supported(srcBpp)) return KERNEL_ERROR_INVALID_PARAMETER;
    // The size may be adjusted here through the pointers, so everything below has to use width and
    // height after this call.
    if (fit_size_to_aspect(&width, &height, W, H) != 1) return KERNEL_ERROR_INVALID_PARAMETER;
    // Palette counts are checked before anything is copied.
    if (!output_depth_ok(bitsPerPixel) || nColors < 0 || nColors > 256) return KERNEL_ERROR_INVALID_PARAMETER;
    if (srcBpp <= 8 && source->nColors > 256) return KERNEL_ERROR_INVALID_PARAMETER;

    void* block = ::operator new(RESAMPLER_STATE_SIZE, std::nothrow);
    if (!block) return KERNEL_ERROR_NO_MEMORY;
    // Zeroing makes every pointer null and every flag off, which the cleanup in fail relies on at
    // any later step.
    memset(block, 0, RESAMPLER_STATE_SIZE);
    ResamplerState* st = (ResamplerState*)block;
    st->Size = RESAMPLER_STATE_SIZE;
    st->Source = source;
    st->DitherHandlePtr = &st->DitherHandle;
    // Every error exit from here on goes through this, so new resources must be recorded in the
    // state before the next step that can fail.
    auto fail = [st](int status) {
        destroy_resampler_state(st);
        ::operator delete((void*)st);
        return status;
    };

    st->Flags = flags;
    st->OutOrder = output_order(flags);
    st->Spline = (flags & CBRESAMPLE_SPLINE) ? 1 : 0;
    st->Linear = (flags & CBRESAMPLE_LINEAR) ? 1 : 0;
    st->SameSize = width == W && height == H;
    st->SameSizeAndDepth = st->SameSize && bitsPerPixel == srcBpp;
    // Only the state is changed here, not Flags, so the requested spline bit can still be read
    // later.
    if (width <= W && height <= H && st->Spline) {
        // An image that does not grow is never spline-interpolated.
        st->Spline = 0;
        st->Linear = 1;
    }
    st->OutDepth = bitsPerPixel;
    st->SourceWidth = W;
    st->SourceHeight = H;
    st->SourceBits = srcBpp;
    st->SourceOrder = source->Order;
    st->OutWidth = width;
    st->OutHeight = height;
    st->SignedSamples = (source->Flags & BITMAP_SIGNED) ? 1 : 0;

    if (source->Order == ORDER_GRAY) grey_working_format(st, source, bitsPerPixel);
    else colour_working_format(st, source, bitsPerPixel);
    st->ConvDepth = st->WorkBits;
    // Eight-bit working pixels are final grey levels or indexes, so no conversion depth is kept
    // and each pixel is one sample.
    if (bitsPerPixel == 0 || st->WorkBits == 8) {
        st->WorkBits = 8;
        st->ConvDepth = 0;
        st->SampleBits = 8;
    }
    // A ReadDepth of 0 means the source bytes are used directly, so no palette is needed.
    if (st->ReadDepth != 0 && srcBpp <= 8 && source->nColors > 0) {
        st->SourcePaletteCount = copy_bitmap_palette_or_fixed(source, (int32_t)source->nColors, st->SourcePalette);
    }
    // Has to follow the palette copy: it compares against the palettes and may replace
    // SourcePalette with a ramp, which a later copy would overwrite.
    const int dithered = choose_output(st, source, palette, (uint32_t)nColors);
    st->Channels = st->WorkBits / st->SampleBits;
    st->WorkPixelBytes = st->WorkBits / 8;

    // Sizes and steps.
    const int32_t D = st->OutDepth ? st->OutDepth : 8;
    st->OutDepthForSizes = D;
    const int32_t P = width < RESAMPLER_PIECE_PIXELS ? width : RESAMPLER_PIECE_PIXELS;
    st->PieceWidth = P;
    int32_t widest = D > srcBpp ? D : srcBpp;
    if (st->WorkBits > widest) widest = st->WorkBits;
    // The fetched span is converted in place at the widest depth. It never holds
    // more than the source row, which bounds the estimate where it passes 31
    // bits; a source row beyond that cannot be had.
    uint64_t sourceRowBytes = packed::dib_row_bytes(width > W ? width : W, widest);
    if (sourceRowBytes > 0x7FFFFFFFu) sourceRowBytes = packed::dib_row_bytes(W, widest);
    if (sourceRowBytes > 0x7FFFFFFFu) return fail(KERNEL_ERROR_NO_MEMORY);
    st->SourceRowBytes = (uint32_t)sourceRowBytes;
    if (st->SourceRowBytes < source->BytesPerLine) st->SourceRowBytes = source->BytesPerLine;
    st->WorkPieceBytes = (uint32_t)packed::dib_row_bytes(P, st->WorkBits);
    // Sixteen-bit samples take two bytes each, so they number half the piece's bytes.
    st->SamplesPerPiece = st->SampleBits == 8 ? st->WorkPieceBytes : st->WorkPieceBytes / 2;
    st->OutPieceBytes = (uint32_t)packed::dib_row_bytes(P, D);
    // One buffer serves a piece in either the working or the output format, so it takes the larger
    // size.
    st->OutBufferBytes = st->WorkPieceBytes > st->OutPieceBytes ? st->WorkPieceBytes : st->OutPieceBytes;
    st->WidenX = width >= W ? 1 : 0;
    st->WidenY = height >= H ? 1 : 0;
    const bool filtered = st->Spline || st->Linear;
    // Without a filter the step counts source pixels per output pixel: 1000 to 300 gives 3
    // remainder 100, and 100 to 250 gives 0 remainder 100. A filtered enlargement counts the other
    // way: 100 to 250 gives 2 remainder 50.
    if (!filtered || !st->WidenX) {
        st->HInt = W / width;
        st->HRem = W % width;
    } else {
        st->HInt = width / W;
        st->HRem = width % W;
    }
    if (st->WidenY) {
        // Splines divide the gaps between rows, so first and last rows coincide: 10 rows to 28
        // give 27 / 9 = 3 remainder 0, while the plain step is 2 remainder 8. A single row has no
        // gaps and would divide by zero, so it takes the plain step.
        const bool spline = st->Spline && H != 1;
        st->VInt = spline ? (height - 1) / (H - 1) : height / H;
        st->VRem = spline ? (height - 1) % (H - 1) : height % H;
    } else {
        const bool spline = st->Spline && height != 1;
        st->VInt = spline ? (H - 1) / (height - 1) : H / height;
        st->VRem = spline ? (H - 1) % (height - 1) : H % height;
    }

    // Working rows hold a piece and its lead-in: P + 2 ceil(w / W) + 2 pixels.
    const int64_t ratio = st->WidenX ? ((int64_t)width + W - 1) / W : 1;
    const int64_t rowPixels = P + 2 * ratio + 2;
    const uint64_t rowBytes = ((uint64_t)rowPixels * st->WorkPixelBytes + 3) & ~(uint64_t)3;
    const uint64_t samples = (uint64_t)rowPixels * st->Channels;
    if (rowBytes > 0x7FFFFFFFu) return fail(KERNEL_ERROR_NO_MEMORY);
    st->WorkRowBytes = (uint32_t)rowBytes;
    // The fetched span is converted in place; the stages may look 16 bytes past it.
    st->SourceRow = (uint8_t*)heap_block((uint64_t)st->SourceRowBytes + 64, true);
    st->RowA = (uint8_t*)heap_block(rowBytes, true);
    st->RowB = (uint8_t*)heap_block(rowBytes, true);
    st->OutBuffer = (uint8_t*)heap_block(st->OutBufferBytes, true);
    if (!st->SourceRow || !st->RowA || !st->RowB || !st->OutBuffer) return fail(KERNEL_ERROR_NO_MEMORY);

    if (dithered) {
        const int status = start_job_dither(st, source, palette, (uint32_t)nColors);
        if (status != KERNEL_SUCCESS) return fail(status);
        st->Dithering = 1;
    }

    int taken = 0;
    int status = access_bitmap_checked(source, &taken);
    if (status != KERNEL_SUCCESS) return fail(status);
    // Recorded only after the call succeeded, so that the cleanup gives back exactly what was
    // taken.
    st->SourceLocked = taken;

    // A float row must hold a whole source row or a working row, whichever is longer, with one
    // float per channel.
    const uint64_t floats = (uint64_t)(W > rowPixels ? W : rowPixels) * st->Channels * sizeof(float);
    // The vertical direction decides the buffers: spline rows when enlarging with a spline,
    // integer step arrays for other enlargements, and 64-bit sums when shrinking.
    if (st->WidenY && st->Spline) {
        for (uint8_t*& row : st->SplineRows)
            if (!(row = (uint8_t*)heap_block(rowBytes, true))) return fail(KERNEL_ERROR_NO_MEMORY);
        for (float*& f : st->SplineFloats)
            if (!(f = (float*)heap_block(floats, true))) return fail(KERNEL_ERROR_NO_MEMORY);
    } else if (st->WidenY) {
        st->LinearSteps = (int32_t*)heap_block(samples * 4, true);
        st->LinearRemSteps = (int32_t*)heap_block(samples * 4, true);
        st->LinearRems = (int32_t*)heap_block(samples * 4, true);
        if (!st->LinearSteps || !st->LinearRemSteps || !st->LinearRems) return fail(KERNEL_ERROR_NO_MEMORY);
    } else {
        st->Sums = (int64_t*)heap_block(samples * 8, false);
        if (!st->Sums) return fail(KERNEL_ERROR_NO_MEMORY);
        // Still possible while the height shrinks if the width grows; this case needs just two of
        // the float rows.
        if (st->Spline) {
            st->SplineFloats[0] = (float*)heap_block(floats, true);
            st->SplineFloats[4] = (float*)heap_block(floats, true);
            if (!st->SplineFloats[0] || !st->SplineFloats[4]) return fail(KERNEL_ERROR_NO_MEMORY);
        }
        // With several pieces per output row, the same source rows are wanted again for each
        // piece, so they are cached once at least three go into one output row. Going from 10 rows
        // to 3 gives a VInt of 3 and room for 4 rows, the extra one covering the remainder.
        if (st->VInt >= 3 && width > P && row_cache_init(&st->Cache, st->VInt + 1) != KERNEL_SUCCESS)
            return fail(KERNEL_ERROR_NO_MEMORY);
    }

    st->LastValid = 0;
    st->Callback = rowCallback ? rowCallback : get_resample_source_row;
    // A caller's own callback gets the caller's pointer; the built-in one gets the state.
    st->UserData = rowCallback ? userData : (void*)st;
    const bool useLut = (source->Flags & BITMAP_USE_LUT) != 0;
    st->GreyLow = useLut ? source->LowBit : source->PaintLowBit;
    st->GreyHigh = useLut ? source->HighBit : source->PaintHighBit;
    // An open window end is resolved here once, so 16-bit samples get 15.
    if (st->GreyHigh < 0) st->GreyHigh = srcBpp - 1;
    st->SplineStepY = (float)H / (float)height;
    *outState = st;
    return KERNEL_SUCCESS;
}

int V_ResampleBitmapWithCallback(BitmapHandle* source, int32_t width, int32_t height, int32_t bitsPerPixel,
                                 const RGBQUAD* palette, int32_t nColors, uint32_t flags,
                                 ResampleRowCallback rowCallback, void* userData, ResamplerState** outState) {
    // Strips the CBRESAMPLE_CLEARED bits, so these flags take effect only for code that calls
    // resample_with_callback directly.
    return resample_with_callback(source, width, height, bitsPerPixel, palette, nColors,
                                  flags & ~(uint32_t)CBRESAMPLE_CLEARED, rowCallback, userData, outState);
}

int V_GetResampledBitmapRow(ResamplerState* state, void* buffer, int32_t row, int32_t column, int32_t bytes) {
    if (!state || state->Size != RESAMPLER_STATE_SIZE) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!buffer || bytes <= 0 || row < 0 || row >= state->OutHeight || column < 0 || column >= state->OutWidth)
        return KERNEL_ERROR_INVALID_PARAMETER;
    // The bytes from the one that holds pixel `column` to the end of the row's
    // last byte: a request for more is refused before anything is written.
    const int64_t D = state->OutDepthForSizes;
    // The start rounds down and the row end rounds up to whole bytes. At 1 bit and width 10 the
    // row is 2 bytes; column 9 starts in byte 1, so one byte is allowed and two give -74.
    const int64_t rowEnd = (D * state->OutWidth + 7) / 8, start = D * column / 8;
    if (start + bytes > rowEnd) return kPastRowEnd;
    // Reads the requested flag, not state->Spline, so it is also 1 for a job whose spline was
    // replaced by the linear filter.
    const int32_t alpha = (state->Flags & CBRESAMPLE_SPLINE) ? 1 : 0;
    // Pieces end at the multiples of P, where the pieces of the whole row end
    // (P pixels fill whole bytes at every depth): the bytes up to the next one
    // go to one piece, the rest to the following pieces.
    const int64_t P = state->PieceWidth;
    uint8_t* out = (uint8_t*)buffer;
    int64_t left = bytes, at = start;
    for (;;) {
        const int64_t edge = (column / P + 1) * P;
        // Bytes left up to the next border, or all that remain in the last piece, which ends the
        // loop. If P were 64, a 30-byte request at 24 bits from column 60 would take 192 - 180 =
        // 12 bytes, then 18 from column 64.
        const int64_t upTo = edge < state->OutWidth ? D * edge / 8 - at : left;
        if (left <= upTo) return resample_row_piece(state, out, row, column, (int32_t)left, alpha);
        const int status = resample_row_piece(state, out, row, column, (int32_t)upTo, alpha);
        // Pieces already written stay in the caller's buffer when a later one fails.
        if (status != KERNEL_SUCCESS) return status;
        out += upTo;
        left -= upTo;
        at += upTo;
        column = (int32_t)edge;
    }
}

int V_EndResampleBitmap(ResamplerState* state) {
    // The size test comes before any release, so a null pointer or a block whose Size does not
    // match is refused untouched.
    if (!state || state->Size != RESAMPLER_STATE_SIZE) return KERNEL_ERROR_INVALID_PARAMETER;
    destroy_resampler_state(state);
    state->Size = 0;
    ::operator delete((void*)state);
    return KERNEL_SUCCESS;
}
