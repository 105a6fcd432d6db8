// The callback resampler's row engine: piece geometry, source fetching, the
// horizontal steps, the vertical steps with their reuse of the last piece, and
// the output of a piece.
#include "src/kernel/c/krn/common/cbresample_engine.h"
#include <math.h>
#include <string.h>
#include <type_traits>
#include "src/kernel/c/krn/common/filterstages.h"
#include "src/kernel/c/krn/common/normalize.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/spline.h"
#include "src/kernel/c/krn/common/splinestages.h"
#include "src/kernel/c/krn/common/stretchrow.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "src/kernel/c/krn/common/windith.h"

namespace {

const char kTag[] = "cbresample";

// Serves the nearest and box/linear steps. A row above the source becomes row 0 and one below
// becomes the last, so the lower neighbour of the last row is that row again and the difference
// between the two is 0.
int32_t clamp_row(const ResamplerState* st, int32_t s) {
    return s < 0 ? 0 : s >= st->SourceHeight ? st->SourceHeight - 1 : s;
}

// ---- piece geometry ----

// The pixels of n bytes from column c (the first byte holds pixel c), at
// most to the row's end and P.
int32_t piece_count(const ResamplerState* st, int64_t c, int32_t n) {
    const int64_t w = st->OutWidth, D = st->OutDepthForSizes;
    // The bits of the first byte that lie before pixel c are taken off first: at 1 bit per pixel,
    // c = 3 and n = 2 give 16 - 3 = 13 pixels. A pixel cut by the last byte does not count: 10
    // bytes at 24 bits give 3.
    int64_t k = (8 * (int64_t)n - (D * c) % 8) / D;
    if (k > w - c) k = w - c;
    if (k > st->PieceWidth) k = st->PieceWidth;
    return (int32_t)(k < 0 ? 0 : k);
}

// The geometry of the piece of n bytes from column x, as computed from x.
void place_piece(ResamplerState* st, int32_t x, int32_t n) {
    // Two output positions matter here. dstStart is the pixel at which the walk begins, with
    // source pixel x0 and accumulator acc0; xs is the first pixel delivered. Pixels from dstStart
    // up to xs are computed and then skipped by piece_pixels. first and end bound the source
    // pixels to fetch, end being exclusive.
    ResamplerPiece& p = st->Piece;
    const int64_t W = st->SourceWidth, w = st->OutWidth;
    const bool nearest = !st->Spline && !st->Linear;
    if (!st->WidenX || nearest) {
        // Every piece walks the index map of the whole row: from x W / w with
        // the accumulator x W mod w.
        p.xs = p.dstStart = x;
        // Reducing 10 pixels to 4 with x = 1 and a count of 2 starts at source pixel 10 / 4 = 2
        // with accumulator 2; end is 30 / 4 rounded up, 8.
        p.x0 = p.first = (int32_t)((int64_t)x * W / w);
        p.acc0 = (int32_t)((int64_t)x * W % w);
        p.count = piece_count(st, x, n);
        int64_t end = ((int64_t)(x + p.count) * W + w - 1) / w;
        p.end = (int32_t)(end < W ? end : W);
    } else if (!st->Spline) {
        // The column is taken back by half a run of output pixels, as widening_piece does with the
        // row, and held at 0 at the left edge.
        int64_t xs = x - st->HInt / 2;
        if (xs < 0) xs = 0;
        // Finds the source pixel whose run of output pixels holds xs. Widening 4 pixels to 10, the
        // runs start at 0, 2, 5 and 7; x = 5 with HInt 2 gives xs = 4, so x0 = (16 + 3) / 10 = 1,
        // dstStart = 2 and, for HRem 2, acc0 = 2. The walk has to begin where a run begins, so two
        // pixels are computed and skipped.
        p.x0 = p.first = (int32_t)((xs * W + W - 1) / w);
        p.dstStart = (int32_t)((int64_t)p.x0 * w / W);
        p.acc0 = (int32_t)((int64_t)st->HRem * p.x0 % W);
        if (p.x0 == 0 && x != 0) xs = x;
        p.xs = (int32_t)xs;
        p.count = piece_count(st, xs, n);
        // One source pixel beyond the exact right edge is added, because interpolation also needs
        // the neighbour to the right; the next line cuts it at the row's end.
        int64_t end = ((xs + p.count) * W + w - 1) / w + 1;
        p.end = (int32_t)(end < W ? end : W);
    } else {
        const float step = (float)W / (float)w;
        // Half a source pixel, measured in output pixels: widening 100 to 400 gives a step of 0.25
        // and a shift of 2.
        int64_t xs = x - (int64_t)(0.5 / (double)step);
        if (xs < 0) xs = 0;
        p.dstStart = (int32_t)xs;
        p.x0 = (int32_t)((float)xs * step);
        p.acc0 = 0;
        if (p.x0 == 0) {
            xs = x;
            p.first = 0;
        } else {
            // The spline gets up to five source pixels to the left of x0, and a similar margin on
            // the right through end, because its second derivatives depend on neighbours outside
            // the piece.
            p.first = p.x0 > 5 ? p.x0 - 5 : 0;
        }
        p.xs = (int32_t)xs;
        p.count = piece_count(st, xs, n);
        int64_t end = ((xs + p.count) * W + w - 1) / w + 6;
        p.end = (int32_t)(end < W ? end : W);
    }
}

// Whether a piece's pixels depend on where the piece starts: the area walk of
// a reduction that is not by a whole number (the first pixel from the exact
// ratio, the others by the rounded step) and the spline of a widening (its
// position accumulated in single precision, its second derivatives over the
// fetched span).
bool walks_from_piece_start(const ResamplerState* st) {
    if (st->Spline && st->WidenX) return true;
    // Reducing 10 pixels to 4 leaves a remainder of 2 and depends on the start; reducing 12 to 4
    // does not.
    return (st->Spline || st->Linear) && !st->WidenX && st->SourceWidth % st->OutWidth != 0;
}

// Fills st->Piece, which fetching, the horizontal step, the vertical steps and the output all
// read. It has to run before them whenever the column or the byte count changes.
void setup_piece_geometry(ResamplerState* st, int32_t x, int32_t n) {
    ResamplerPiece& p = st->Piece;
    const int64_t W = st->SourceWidth, w = st->OutWidth, D = st->OutDepthForSizes, P = st->PieceWidth;
    if (!walks_from_piece_start(st)) {
        place_piece(st, x, n);
    } else {
        // The pixels are those of the whole row's piece that holds column x:
        // that piece is computed from its start (the multiple of P at or below
        // x) up to the last pixel asked for, and delivered from x.
        const int64_t c0 = x / P * P;
        // A block inside the row has D * P / 8 bytes; the last one has what is left of the row.
        // With D = 24, P = 64 and w = 100, the block at c0 = 64 has 300 - 192 = 108 bytes, or 36
        // pixels.
        const int32_t wholeBytes = (int32_t)(c0 + P < w ? D * P / 8 : (D * w + 7) / 8 - D * c0 / 8);
        place_piece(st, (int32_t)c0, wholeBytes);
        const int64_t wholeEnd = p.xs + p.count;  // one past the whole piece's last pixel, as a column from c0
        int64_t count = piece_count(st, x, n);
        // Delivery stops at the end of the block, since the pixels after it belong to a walk with
        // another start. With P = 64 in a reduction, x = 60 and a request for 20 pixels, 4 are
        // delivered.
        if (p.xs + (x - c0) + count > wholeEnd) count = wholeEnd - p.xs - (x - c0);
        p.xs += (int32_t)(x - c0);
        p.count = (int32_t)(count > 0 ? count : 0);
        // A reduction can shorten its fetch to the pixels asked for. The spline keeps the end of
        // the whole block, because a shorter span would change its second derivatives and so its
        // pixels.
        if (!st->WidenX) {
            // The rounded step may carry the walk up to one source pixel past
            // the exact right edge of the last pixel: that pixel is fetched too.
            const int64_t end = ((x + p.count) * W + w - 1) / w + 1;
            p.end = (int32_t)(end < W ? end : W);
        }
    }
    // Counts channel values from dstStart on, including the pixels that are skipped later, so the
    // vertical steps treat the whole working row alike.
    p.samples = (p.xs - p.dstStart + p.count) * st->Channels;
    // The fetch starts at a byte boundary of the source depth.
    const int32_t bpp = st->SourceBits;
    // The smallest number of pixels that fills whole bytes: eight at 3 bits make 3 bytes, four at
    // 6 bits make 3, two at 12 bits make 3. At 1 bit, first = 13 and end = 20 give alignedStart =
    // 8 and, for 12 pixels, 2 bytes to fetch.
    const int32_t group = bpp == 1 || bpp == 3 || bpp == 5 || bpp == 7 ? 8 : bpp == 2 || bpp == 6 ? 4
                          : bpp == 4 || bpp == 12 ? 2 : 1;
    p.alignedStart = p.first / group * group;
    const int64_t k = p.end - p.alignedStart;
    p.fetchBytes = (int32_t)((k * bpp + 7) / 8);
}

// ---- fetching ----

int fetch_source_piece(ResamplerState* st, int32_t s) {
    // Reads the piece's part of source row s into SourceRow, through the row cache when there is
    // one, and converts it in place to the working format. Pixel 0 of SourceRow is then source
    // pixel alignedStart, not first or x0.
    const ResamplerPiece& p = st->Piece;
    int status = st->Cache ? row_cache_fetch(st->Cache, st->Source, st->Callback, st->UserData, s, st->SourceRow,
                                             p.alignedStart, p.fetchBytes)
                           : st->Callback(st->Source, st->SourceRow, s, p.alignedStart, p.fetchBytes, st->UserData);
    if (status != KERNEL_SUCCESS) {
        // The window of widening_piece may be half changed when a row fails. Clearing LastValid
        // makes the next call rebuild it instead of stepping on from it.
        st->LastValid = 0;
        return status;
    }
    const int32_t k = p.end - p.alignedStart;
    if (k <= 0) return KERNEL_SUCCESS;
    if (st->SourceOrder == ORDER_GRAY && st->SourceBits == 32) {
        uint32_t* samples = (uint32_t*)st->SourceRow;
        const BitmapHandle* b = st->Source;
        // 32-bit grey has its own reduction in place: 16-bit work and 8-bit work (ConvDepth 0)
        // scale by the bitmap's MinVal and MaxVal, other depths by mask and shift alone.
        if (st->ConvDepth == 16)
            scale_window_samples_16(k, samples, samples, st->Mask32, st->Shift32, b->MinVal, b->MaxVal);
        else if (st->ConvDepth == 0)
            scale_window_samples_8(k, samples, samples, st->Mask32, st->Shift32, b->MinVal, b->MaxVal);
        else
            scale_masked_samples_32(k, samples, samples, st->Mask32, st->Shift32);
    } else {
        const bool grey = st->SourceOrder == ORDER_GRAY;
        // With flag 0x1000 the tables are held back here and applied in emit_piece, so the
        // resampling works on the values before the look-up.
        const bool lutLater = grey && (st->Flags & 0x1000);
        convert_row_buffer(st->SourceRow, k, st->ReadDepth, st->ConvDepth, st->SourceOrder, st->WorkOrder,
                           lutLater ? nullptr : st->Lut, nullptr, lutLater ? nullptr : st->Lut16,
                           grey ? (ROWCONV_SRC_GRAY | ROWCONV_SRC_WINDOW) : 0, st->GreyLow, st->GreyHigh, 0, nullptr);
    }
    if (p.end == st->SourceWidth && walks_from_piece_start(st) && !st->WidenX) {
        // A reduction piece that ends the row may carry its walk one pixel
        // past it: that pixel repeats the row's last one.
        const size_t wpb = (size_t)st->WorkPixelBytes;
        // SourceRow needs room for one working pixel after the k converted ones. k is at least 1
        // here, so a last pixel to repeat exists.
        memcpy(st->SourceRow + (size_t)k * wpb, st->SourceRow + (size_t)(k - 1) * wpb, wpb);
    }
    return KERNEL_SUCCESS;
}

// ---- horizontal steps ----

template <class T>
int horizontal_step(ResamplerState* st, int32_t s, uint8_t* x, float* xFloats, const uint8_t* fallback, int32_t alpha) {
    // Produces one working row from source row s: pixels from dstStart to the end of the piece,
    // resampled across the row only. The vertical steps call it once for each source row they need
    // and combine the results.
    const ResamplerPiece& p = st->Piece;
    const int32_t pixels = p.xs - p.dstStart + p.count;
    const int32_t wpb = st->WorkPixelBytes;
    // Rows -1, H and H + 1 can be asked for by the spline window. The fallback row must already be
    // filled, which fixes the order in which the window's rows are made.
    if (st->Spline && (s < 0 || s >= st->SourceHeight)) {
        // Rows past the edges copy their neighbour.
        if (x != fallback) memcpy(x, fallback, st->WorkRowBytes);
        return KERNEL_SUCCESS;
    }
    int status = fetch_source_piece(st, st->Spline ? s : clamp_row(st, s));
    if (status != KERNEL_SUCCESS) return status;
    if (pixels <= 0) return KERNEL_SUCCESS;
    const int32_t W = st->SourceWidth, w = st->OutWidth;
    if (st->Spline) {
        // The spline is handed the margin too, so its input begins at first, while x0 still tells
        // where the walk begins.
        const T* from = (const T*)(st->SourceRow + (size_t)(p.first - p.alignedStart) * wpb);
        float* scratch = st->SplineFloats[4];
        if constexpr (std::is_same_v<T, uint8_t>)
            spline_stage_u8(p.x0, st->HInt, p.acc0, st->HRem, p.dstStart, from, p.end - p.first, pixels, W, w,
                            st->WidenX, (T*)x, xFloats, scratch, st->Channels, alpha);
        else if constexpr (std::is_same_v<T, int16_t>)
            spline_stage_i16(p.x0, st->HInt, p.acc0, st->HRem, p.dstStart, from, p.end - p.first, pixels, W, w,
                             st->WidenX, (T*)x, xFloats, scratch, st->Channels);
        else
            spline_stage_u16(p.x0, st->HInt, p.acc0, st->HRem, p.dstStart, from, p.end - p.first, pixels, W, w,
                             st->WidenX, (T*)x, xFloats, scratch, st->Channels, alpha);
        return KERNEL_SUCCESS;
    }
    const uint8_t* from = st->SourceRow + (size_t)(p.x0 - p.alignedStart) * wpb;
    if (st->Linear) {
        if constexpr (std::is_same_v<T, uint8_t>)
            filter_stage_u8<12>(p.x0, st->HInt, p.acc0, st->HRem, from, x, pixels, W, w, st->WidenX, st->Channels,
                                alpha);
        else if constexpr (std::is_same_v<T, int16_t>)
            filter_stage_i16<12>(p.x0, st->HInt, p.acc0, st->HRem, (const int16_t*)from, (int16_t*)x, pixels, W, w,
                                 st->WidenX, st->Channels);
        else
            filter_stage_u16<12>(p.x0, st->HInt, p.acc0, st->HRem, (const uint16_t*)from, (uint16_t*)x, pixels, W, w,
                                 st->WidenX, st->Channels, alpha);
        return KERNEL_SUCCESS;
    }
    // ConvDepth 0 stands for 8 bits. Nearest pieces have dstStart equal to xs, so the byte length
    // from count and the pixel number describe the same span.
    const int32_t depth = st->ConvDepth ? st->ConvDepth : 8;
    stretch_row(depth, (int32_t)((int64_t)p.count * depth / 8), p.x0, st->HInt, p.acc0, st->HRem, from, x, pixels, w,
                st->WidenX);
    return KERNEL_SUCCESS;
}

// ---- output ----

// Converts or dithers the piece's pixels into the caller's buffer; `readable`
// bytes can be read from `pixels` (the working piece bytes are taken where
// they are there, else the piece's own pixels).
void emit_piece(ResamplerState* st, const uint8_t* pixels, size_t readable, void* buffer, int32_t n) {
    const ResamplerPiece& p = st->Piece;
    const size_t take = readable < st->WorkPieceBytes ? readable : st->WorkPieceBytes;
    const int32_t conv = st->ConvDepth, wo = st->WorkOrder, oo = st->OutOrder;
    // The grey window is given as bit positions: 0 to 7 is the full range at 8 bits, 0 to 15 at 16
    // bits.
    const int32_t top = (conv ? conv : 8) - 1;
    int32_t low = 0, high = top;
    const uint8_t* from = pixels;
    bool inOutput = false;
    if (st->SourceOrder == ORDER_GRAY && st->HasGreyLut && (st->Flags & 0x1000)) {
        // The grey look-up table is applied now rather than when the source was read.
        memcpy(st->OutBuffer, pixels, take);
        from = st->OutBuffer;
        inOutput = true;
        low = st->GreyLow;
        high = st->GreyHigh;
        // Reading mapped the window GreyLow to GreyHigh onto the full working range; a narrower
        // window is restored first, because the look-up tables are meant for samples in that
        // window.
        if (low > 0 || high != top)
            convert_row_buffer(st->OutBuffer, p.count, conv, conv, wo, wo, nullptr, nullptr, nullptr,
                               ROWCONV_SRC_GRAY | ROWCONV_DST_GRAY | ROWCONV_DST_WINDOW, low, high, 0, nullptr);
        // With equal orders the table is applied in place and its results use the full range, so
        // the window is reset. With different orders low and high are kept for the final
        // conversion.
        if (oo == wo) {
            convert_row_buffer(st->OutBuffer, p.count, conv, conv, wo, wo, st->Lut, nullptr, st->Lut16,
                               ROWCONV_SRC_GRAY | ROWCONV_DST_GRAY, 0, 0, 0, nullptr);
            low = 0;
            high = top;
        }
    }
    if (st->Dithering) {
        // The dither handle takes its pixel count from Width, which changes from piece to piece.
        // Its output goes straight into the caller's buffer without regard to n, so the buffer
        // must hold p.count dithered pixels.
        st->DitherHandle.Width = p.count;
        dither_row(&st->DitherHandle, from, buffer);
        return;
    }
    // Conversion runs in place, so it works on a copy. The working row has to stay unchanged, as
    // widening_piece steps on from it for the next output row.
    if (!inOutput) memcpy(st->OutBuffer, pixels, take);
    const uint32_t greyFlags = ROWCONV_SRC_GRAY | ROWCONV_DST_GRAY | ROWCONV_SRC_WINDOW;
    if (wo == ORDER_GRAY && oo == ORDER_BGR && (st->Lut || st->Lut16))
        convert_row_buffer(st->OutBuffer, p.count, conv, st->OutDepth, ORDER_GRAY, ORDER_BGR, st->Lut, nullptr,
                           st->Lut16, greyFlags, low, high, 0, nullptr);
    else
        convert_row_buffer(st->OutBuffer, p.count, conv, st->OutDepth, wo, oo, wo != oo ? st->Lut : nullptr, nullptr,
                           nullptr, wo == ORDER_GRAY ? greyFlags : 0, low, high, 0, nullptr);
    // The copy stops at the size of OutBuffer; when n is larger, the rest of the caller's buffer
    // is left as it was.
    memcpy(buffer, st->OutBuffer, (size_t)(n < (int32_t)st->OutBufferBytes ? n : (int32_t)st->OutBufferBytes));
}

// The delivered pixels of working row x.
const uint8_t* piece_pixels(const ResamplerState* st, const uint8_t* x) {
    // With dstStart = 2, xs = 4 and 3-byte working pixels, delivery starts 6 bytes into the row.
    return x + (size_t)(st->Piece.xs - st->Piece.dstStart) * st->WorkPixelBytes;
}

// The bytes of a working row from its delivered pixels on.
size_t piece_readable(const ResamplerState* st) {
    return st->WorkRowBytes - (size_t)(st->Piece.xs - st->Piece.dstStart) * st->WorkPixelBytes;
}

// ---- vertical steps ----

template <class T>
void accumulate_row_sums(int64_t* sums, const uint8_t* row, int32_t samples) {
    // The sums are 64 bits wide, so 16-bit samples cannot overflow them for any height an int32_t
    // can hold.
    const T* s = (const T*)row;
    for (int32_t i = 0; i < samples; ++i) sums[i] += (int64_t)s[i];
}

template <class T>
void divide_row_sums(const int64_t* sums, uint8_t* row, int32_t samples, int32_t length) {
    T* s = (T*)row;
    // The length must not be 0; narrowing_piece passes at least 1. For signed samples, a sum of -7
    // over 2 rows gives -3.
    for (int32_t i = 0; i < samples; ++i) s[i] = (T)(sums[i] / length);  // toward zero
}

// Splits the difference between rows A and B into a whole step and a remainder for each of the L
// output rows of the run. The division rounds down, so the remainder stays within 0 to L - 1 for
// falling values too: from 10 to 3 in 4 rows, -7 gives step -2 and remainder 1, and the rows are
// 10, 8, 6 and 4.
template <class T>
void compute_linear_row_steps(ResamplerState* st) {
    const T* a = (const T*)st->RowA;
    const T* b = (const T*)st->RowB;
    const int32_t L = st->RunLength;
    for (int32_t i = 0; i < st->Piece.samples; ++i) {
        const int32_t d = (int32_t)b[i] - (int32_t)a[i];
        int32_t q = d / L, r = d % L;
        if (r < 0) {
            r += L;
            --q;
        }
        st->LinearSteps[i] = q;
        st->LinearRemSteps[i] = r;
    }
}

// Moves row A m rows along the run: A + m x step, the remainder carried, so
// that row k of the run is A_s + floor(k (A_s+1 - A_s) / L) exactly.
template <class T>
void advance_linear_rows(ResamplerState* st, int32_t m) {
    T* a = (T*)st->RowA;
    const int64_t L = st->RunLength;
    for (int32_t i = 0; i < st->Piece.samples; ++i) {
        int64_t v = (int64_t)a[i] + (int64_t)m * st->LinearSteps[i];
        int64_t rem = st->LinearRems[i] + (int64_t)m * st->LinearRemSteps[i];
        int64_t carry = rem / L;
        rem -= carry * L;
        // A backward move can make the remainder negative, and one unit is then borrowed. From 0
        // to 3 in 4 rows (step 0, remainder 3), row 2 has value 1 and remainder 2; going back
        // gives -1, which becomes remainder 3 and value 0, exactly row 1. Moving up therefore
        // undoes moving down without drift.
        if (rem < 0) {
            rem += L;
            --carry;
        }
        a[i] = (T)(v + carry);
        st->LinearRems[i] = (int32_t)rem;
    }
}

// Prepares the vertical spline between S0 and S1 from the four window rows. The results depend on
// the rows but not on SplineT, so they serve each output row until the window moves.
template <class T>
void row_coefficients(ResamplerState* st) {
    const int32_t n = st->Piece.samples;
    const T *a = (const T*)st->RowA, *s0 = (const T*)st->SplineRows[0], *s1 = (const T*)st->SplineRows[1],
            *b = (const T*)st->RowB;
    if constexpr (std::is_same_v<T, uint8_t>)
        spline_row_coefficients_u8(n, a, s0, s1, b, st->SplineFloats[1], st->SplineFloats[2]);
    else if constexpr (std::is_same_v<T, int16_t>)
        spline_row_coefficients_i16(n, a, s0, s1, b, st->SplineFloats[1], st->SplineFloats[2]);
    else
        spline_row_coefficients_u16(n, a, s0, s1, b, st->SplineFloats[1], st->SplineFloats[2]);
}

// Makes the output row at fraction SplineT between S0 and S1. It goes into SplineRows[2], outside
// the window, so the source rows survive for the next output row.
template <class T>
void interpolate_window(ResamplerState* st) {
    const int32_t n = st->Piece.samples;
    T* out = (T*)st->SplineRows[2];
    const T *s0 = (const T*)st->SplineRows[0], *s1 = (const T*)st->SplineRows[1];
    if constexpr (std::is_same_v<T, uint8_t>)
        spline_interpolate_row_u8(n, out, st->SplineT, s0, s1, st->SplineFloats[1], st->SplineFloats[2]);
    else if constexpr (std::is_same_v<T, int16_t>)
        spline_interpolate_row_i16(n, out, st->SplineT, s0, s1, st->SplineFloats[1], st->SplineFloats[2]);
    else
        spline_interpolate_row_u16(n, out, st->SplineT, s0, s1, st->SplineFloats[1], st->SplineFloats[2]);
}

// Window rows: A, S0, S1, B with their float arrays.
void swap_rows(uint8_t** a, float** af, uint8_t** b, float** bf) {
    // Only pointers change hands, no pixels. A row and its float array must move together, or the
    // floats would belong to another source row.
    uint8_t* t = *a;
    *a = *b;
    *b = t;
    float* tf = *af;
    *af = *bf;
    *bf = tf;
}

template <class T>
int narrowing_piece(ResamplerState* st, void* buffer, int32_t r, int32_t x, int32_t n, int32_t alpha) {
    // Output row r covers L source rows from s0. Reducing 10 rows to 4 (VInt 2, VRem 2) gives
    // starts 0, 2, 5, 7 and lengths 2, 3, 2, 3, so the ten rows are used once each. Nothing is
    // kept between calls, so rows may come in any order at the same cost.
    const int64_t H = st->SourceHeight, h = st->OutHeight;
    const int32_t s0 = (int32_t)((int64_t)r * H / h);
    const int64_t acc = st->VRem + (int64_t)r * H % h;
    const int32_t L = st->VInt + (acc >= h ? 1 : 0);
    setup_piece_geometry(st, x, n);
    uint8_t* a = st->RowA;
    int status;
    // Nearest neighbour takes the first source row of the run and leaves the others unread.
    if (!st->Spline && !st->Linear) {
        status = horizontal_step<T>(st, s0, a, nullptr, a, alpha);
        if (status != KERNEL_SUCCESS) return status;
        emit_piece(st, piece_pixels(st, a), piece_readable(st), buffer, n);
        return KERNEL_SUCCESS;
    }
    // Even with the spline flag a shrinking height is averaged; the spline then acts only across
    // the row, where the width grows.
    const int32_t samples = st->Piece.samples;
    memset(st->Sums, 0, (size_t)samples * sizeof(int64_t));
    int32_t current = s0;
    for (int32_t i = 0; i < L; ++i) {
        // A row past the bottom is not fetched: the last one counts again.
        if (current < H) {
            status = horizontal_step<T>(st, current++, a, st->SplineFloats[0], a, alpha);
            if (status != KERNEL_SUCCESS) return status;
        }
        accumulate_row_sums<T>(st->Sums, a, samples);
    }
    // Row A held the last source row read and now takes the average, which is safe because the
    // sums no longer need it.
    divide_row_sums<T>(st->Sums, a, samples, L > 0 ? L : 1);
    emit_piece(st, piece_pixels(st, a), piece_readable(st), buffer, n);
    return KERNEL_SUCCESS;
}

// The run of source row s for nearest and box rows: acc and L from s.
void start_run(ResamplerState* st, int32_t s) {
    // A source row's run is the group of output rows made from it, VInt or VInt + 1 long. Widening
    // 4 rows to 10 (VInt 2, VRem 2) gives lengths 2, 3, 2, 3. VAcc keeps the accumulator after the
    // carry, from which run_back and run_forward go on.
    const int64_t H = st->SourceHeight;
    int64_t acc = (int64_t)s * st->VRem % H + st->VRem;
    st->RunLength = st->VInt;
    if (acc >= H) {
        ++st->RunLength;
        acc -= H;
    }
    st->VAcc = (int32_t)acc;
}

// One source row up: the run of s - 1 (acc carried back by vRem).
void run_back(ResamplerState* st) {
    int64_t acc = (int64_t)st->VAcc - st->VRem;
    if (acc < 0) acc += st->SourceHeight;
    st->VAcc = (int32_t)acc;
    // An accumulator below VRem can only come from a carry, which marks the longer run. With H = 4
    // and VRem = 2, going back from s = 2 (VAcc 2) gives 0 and length 3, as start_run computes for
    // s = 1.
    st->RunLength = acc < st->VRem ? st->VInt + 1 : st->VInt;
}

// One source row down: the run of s + 1.
void run_forward(ResamplerState* st) {
    int64_t acc = (int64_t)st->VAcc + st->VRem;
    st->RunLength = st->VInt;
    // Same carry as in start_run, taken from the previous accumulator: from s = 0 with VAcc 2, H =
    // 4 and VRem 2, the sum 4 gives the longer run and leaves 0.
    if (acc >= st->SourceHeight) {
        ++st->RunLength;
        acc -= st->SourceHeight;
    }
    st->VAcc = (int32_t)acc;
}

template <class T>
int spline_window_fill(ResamplerState* st, int32_t s, int32_t alpha) {
    uint8_t** rows = st->SplineRows;
    float** f = st->SplineFloats;
    // Row s comes first because it is the fallback of both s - 1 and s + 1, and s + 1 comes before
    // s + 2, whose fallback it is. At the last source row, S1 copies S0 and B then copies S1.
    int status = horizontal_step<T>(st, s, rows[0], f[1], rows[0], alpha);
    if (status == KERNEL_SUCCESS) status = horizontal_step<T>(st, s - 1, st->RowA, f[0], rows[0], alpha);
    if (status == KERNEL_SUCCESS) status = horizontal_step<T>(st, s + 1, rows[1], f[2], rows[0], alpha);
    if (status == KERNEL_SUCCESS) status = horizontal_step<T>(st, s + 2, st->RowB, f[3], rows[1], alpha);
    return status;
}

template <class T>
int widening_piece(ResamplerState* st, void* buffer, int32_t r, int32_t x, int32_t n, int32_t alpha) {
    const bool nearest = !st->Spline && !st->Linear;
    int64_t rr = r;
    // Both interpolating methods look half a source row back, measured in output rows. A linear
    // job with VInt 4 maps output rows 0, 1 and 2 to rr = 0, so the first rows repeat the first
    // source row.
    if (st->Spline) rr = r + (int64_t)(-0.5 / (double)st->SplineStepY);
    else if (st->Linear) rr = r - st->VInt / 2;
    if (rr < 0) rr = 0;
    const int64_t H = st->SourceHeight, h = st->OutHeight;
    // One piece is remembered. Going up or down row by row with the same column and byte count
    // costs at most one new source row per call; another column, another length or a larger jump
    // rebuilds everything.
    const bool reuse = st->LastValid && st->LastColumn == x && st->LastBytes == n &&
                       (rr == st->LastRow || rr == st->LastRow - 1 || rr == st->LastRow + 1);
    int status = KERNEL_SUCCESS;
    uint8_t* a;
    if (!reuse) {
        // Set before the rows are read, since a failing fetch clears it again.
        st->LastValid = 1;
        setup_piece_geometry(st, x, n);
        if (st->Spline) {
            const int32_t s = (int32_t)(st->SplineStepY * (float)rr);
            st->SplineT = st->SplineStepY * (float)rr - (float)s;
            st->CurrentRow = s;
            status = spline_window_fill<T>(st, s, alpha);
            if (status != KERNEL_SUCCESS) return status;
            row_coefficients<T>(st);
            interpolate_window<T>(st);
        } else {
            // Widening 4 rows to 10, rr = 4 gives s = (20 - 1) / 10 = 1, a run that starts at 2
            // and k = 2. That run is 3 long, so RunRemaining becomes 0.
            const int32_t s = (int32_t)(((rr + 1) * H - 1) / h);
            const int64_t runStart = (int64_t)s * st->VInt + (int64_t)s * st->VRem / H;
            const int32_t k = (int32_t)(rr - runStart);
            st->CurrentRow = s;
            start_run(st, s);
            status = horizontal_step<T>(st, s, st->RowA, nullptr, st->RowA, alpha);
            if (status != KERNEL_SUCCESS) return status;
            if (!nearest) {
                if (s + 1 < H) {
                    status = horizontal_step<T>(st, s + 1, st->RowB, nullptr, st->RowB, alpha);
                    if (status != KERNEL_SUCCESS) return status;
                    compute_linear_row_steps<T>(st);
                } else {
                    // The last source row has no lower neighbour: B repeats A and the steps are
                    // zero, which keeps the rest of the run constant.
                    memcpy(st->RowB, st->RowA, st->WorkRowBytes);
                    memset(st->LinearSteps, 0, (size_t)st->Piece.samples * sizeof(int32_t));
                    memset(st->LinearRemSteps, 0, (size_t)st->Piece.samples * sizeof(int32_t));
                }
                memset(st->LinearRems, 0, (size_t)st->Piece.samples * sizeof(int32_t));
                if (k != 0) advance_linear_rows<T>(st, k);
            }
            // The number of output rows still to come in this run after the current one; the
            // stepping below uses it to tell when a new source row is due.
            st->RunRemaining = st->RunLength - 1 - k;
        }
        st->LastRow = (int32_t)rr;
        st->LastColumn = x;
        st->LastBytes = n;
    } else if (rr != st->LastRow) {
        const bool up = rr == st->LastRow - 1;
        if (st->Spline) {
            // The step of a widening does not exceed one source row, so the fraction leaves the
            // range 0 to 1 by one row at most and a single shift of the window restores it.
            float t = st->SplineT + (up ? -st->SplineStepY : st->SplineStepY);
            bool moved = false;
            uint8_t** rows = st->SplineRows;
            float** f = st->SplineFloats;
            if (up && t < 0.0f) {
                --st->CurrentRow;
                // The window moves up: B <- S1 <- S0 <- A <- old B.
                swap_rows(&st->RowB, &f[3], &rows[1], &f[2]);
                swap_rows(&rows[1], &f[2], &rows[0], &f[1]);
                swap_rows(&rows[0], &f[1], &st->RowA, &f[0]);
                t += 1.0f;
                // After the shift rows[0] is the new S0, and it serves as fallback when the new A
                // lies above the source.
                status = horizontal_step<T>(st, st->CurrentRow - 1, st->RowA, f[0], rows[0], alpha);
                moved = true;
            } else if (!up && t >= 1.0f) {
                ++st->CurrentRow;
                // The window moves down: A <- S0 <- S1 <- B <- old A.
                swap_rows(&st->RowA, &f[0], &rows[0], &f[1]);
                swap_rows(&rows[0], &f[1], &rows[1], &f[2]);
                swap_rows(&rows[1], &f[2], &st->RowB, &f[3]);
                t -= 1.0f;
                status = horizontal_step<T>(st, st->CurrentRow + 2, st->RowB, f[3], rows[1], alpha);
                moved = true;
            }
            if (status != KERNEL_SUCCESS) return status;
            st->SplineT = t;
            // Without a shift the coefficients still hold and a new fraction is enough.
            if (moved) row_coefficients<T>(st);
            interpolate_window<T>(st);
        } else if (up) {
            // The current row is not the first of its run, so the previous output row comes from
            // the same pair of source rows.
            if (st->RunRemaining < st->RunLength - 1) {
                ++st->RunRemaining;
                if (!nearest) advance_linear_rows<T>(st, -1);
            } else {
                // At the first row of a run, row A holds source row s exactly, all forward moves
                // having been undone. It can therefore become row B of the run of s - 1 without
                // being read again.
                if (!nearest) {
                    uint8_t* t = st->RowA;
                    st->RowA = st->RowB;
                    st->RowB = t;
                }
                if (st->CurrentRow > 0) --st->CurrentRow;
                run_back(st);
                st->RunRemaining = 0;
                status = horizontal_step<T>(st, st->CurrentRow, st->RowA, nullptr, st->RowA, alpha);
                if (status != KERNEL_SUCCESS) return status;
                if (!nearest) {
                    compute_linear_row_steps<T>(st);
                    memset(st->LinearRems, 0, (size_t)st->Piece.samples * sizeof(int32_t));
                    // The run above is entered from below, at its last output row, so A is moved
                    // on by RunLength - 1 rows. The remainders have to be zero before this, as the
                    // new A is a plain source row.
                    advance_linear_rows<T>(st, st->RunLength - 1);
                }
            }
        } else {
            if (st->RunRemaining > 0) {
                --st->RunRemaining;
                if (!nearest) advance_linear_rows<T>(st, 1);
            } else {
                // Row B is never advanced, so it still holds source row s + 1 unchanged and
                // becomes row A of the next run.
                if (!nearest) {
                    uint8_t* t = st->RowA;
                    st->RowA = st->RowB;
                    st->RowB = t;
                }
                ++st->CurrentRow;
                run_forward(st);
                st->RunRemaining = st->RunLength - 1;
                if (nearest) {
                    status = horizontal_step<T>(st, st->CurrentRow, st->RowA, nullptr, st->RowA, alpha);
                } else {
                    // On the last source row this asks for row H, which horizontal_step clamps to
                    // H - 1; A and B are then equal and the steps zero.
                    status = horizontal_step<T>(st, st->CurrentRow + 1, st->RowB, nullptr, st->RowB, alpha);
                    if (status == KERNEL_SUCCESS) {
                        compute_linear_row_steps<T>(st);
                        memset(st->LinearRems, 0, (size_t)st->Piece.samples * sizeof(int32_t));
                    }
                }
                if (status != KERNEL_SUCCESS) return status;
            }
        }
        // Reached only when the rows were made, so LastRow matches what the window holds.
        st->LastRow = (int32_t)rr;
    }
    // When rr equals LastRow nothing was computed above, and the kept row is sent out again.
    a = st->Spline ? st->SplineRows[2] : st->RowA;
    emit_piece(st, piece_pixels(st, a), piece_readable(st), buffer, n);
    return KERNEL_SUCCESS;
}

// The straight paths of a job whose output has the source's size.
int same_size_piece(ResamplerState* st, void* buffer, int32_t r, int32_t x, int32_t n, int32_t alpha) {
    // With equal size and depth the callback writes straight into the caller's buffer, and no
    // working row or conversion is involved.
    if (st->SameSizeAndDepth) {
        int status = st->Callback(st->Source, buffer, r, x, n, st->UserData);
        if (status == KERNEL_SUCCESS && alpha) premultiply_alpha_row(st->SourceBits, buffer, n);
        return status;
    }
    setup_piece_geometry(st, x, n);
    int status = fetch_source_piece(st, r);
    if (status != KERNEL_SUCCESS) return status;
    if (alpha) premultiply_alpha_row(st->SourceBits, st->SourceRow, n);
    // The fetch began at a byte boundary, so the pixels before x are stepped over: at 1 bit per
    // source pixel, x = 13 was fetched from 8 and 5 working pixels are skipped.
    const size_t offset = (size_t)(x - st->Piece.alignedStart) * st->WorkPixelBytes;
    emit_piece(st, st->SourceRow + offset, st->SourceRowBytes + 64 - offset, buffer, n);
    return KERNEL_SUCCESS;
}

// The vertical direction is chosen here and the horizontal one separately through WidenX, so a job
// may grow on one axis and shrink on the other.
template <class T>
int piece_of_type(ResamplerState* st, void* buffer, int32_t r, int32_t x, int32_t n, int32_t alpha) {
    return st->WidenY ? widening_piece<T>(st, buffer, r, x, n, alpha) : narrowing_piece<T>(st, buffer, r, x, n, alpha);
}

}  // namespace

int resample_row_piece(ResamplerState* st, void* buffer, int32_t r, int32_t x, int32_t n, int32_t alpha) {
    if (!st || st->Size != RESAMPLER_STATE_SIZE || !buffer) return KERNEL_ERROR_INVALID_PARAMETER;
    if (r < 0 || r >= st->OutHeight || x < 0 || x >= st->OutWidth || n <= 0) return KERNEL_ERROR_INVALID_PARAMETER;
    // Jobs of unchanged size leave before the sample type is chosen, since they do no arithmetic
    // between rows. For the others the type decides how samples are summed and interpolated;
    // signedness counts for samples that are not 8 bits wide.
    if (st->SameSize) return same_size_piece(st, buffer, r, x, n, alpha);
    if (st->SampleBits == 8) return piece_of_type<uint8_t>(st, buffer, r, x, n, alpha);
    if (st->SignedSamples) return piece_of_type<int16_t>(st, buffer, r, x, n, alpha);
    return piece_of_type<uint16_t>(st, buffer, r, x, n, alpha);
}

void premultiply_alpha_row(int32_t depth, void* buffer, int32_t bytes) {
    if (!buffer || bytes <= 0) return;
    if (depth == 32) {
        uint8_t* p = (uint8_t*)buffer;
        for (int32_t i = 0; i + 4 <= bytes; i += 4, p += 4) {
            // Alpha plus one lets a shift replace the division: alpha 255 multiplies by 256 / 256
            // and leaves the colour as it is, alpha 0 gives 0, and colour 200 with alpha 127 gives
            // 200 * 128 / 256 = 100. An incomplete last pixel and other depths are left alone.
            const uint32_t a1 = (uint32_t)p[3] + 1;
            for (int k = 0; k < 3; ++k) p[k] = (uint8_t)((p[k] * a1) >> 8);
        }
    } else if (depth == 64) {
        uint16_t* p = (uint16_t*)buffer;
        for (int32_t i = 0; i + 8 <= bytes; i += 8, p += 4) {
            const uint32_t a1 = (uint32_t)p[3] + 1;
            for (int k = 0; k < 3; ++k) p[k] = (uint16_t)(((uint64_t)p[k] * a1) >> 16);
        }
    }
}

int row_cache_init(ResamplerRowCache** cache, int32_t capacity) {
    ResamplerRowCache* c =
        (ResamplerRowCache*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(ResamplerRowCache), kTag);
    if (!c) return KERNEL_ERROR_NO_MEMORY;
    c->capacity = capacity;
    // -1 marks an empty range that no real row number can match. The capacity should be at least
    // 1, because replacing an entry assumes that the list has one.
    c->lowest = c->highest = -1;
    *cache = c;
    return KERNEL_SUCCESS;
}

// Keeps whole source rows, most recently used first. A miss reads the complete row once, so later
// pieces of it, at whatever column, are copied from memory without another callback.
int row_cache_fetch(ResamplerRowCache* cache, BitmapHandle* source, ResampleRowCallback callback, void* userData,
                    int32_t row, void* destination, int32_t column, int32_t bytes) {
    if (!source || !callback || !destination) return KERNEL_ERROR_NULL_HANDLE;
    const uint32_t rowBytes = source->BytesPerLine;
    const uint32_t at = pixels_to_bytes(source->BitsPerPixel, (uint32_t)column);
    auto copy_out = [&](const uint8_t* from) {
        // The copy ends at the row's last byte: with 100 bytes per row, offset 90 and a request
        // for 20, 10 are copied and the rest of the destination is untouched.
        const uint32_t n = at >= rowBytes ? 0 : ((uint32_t)bytes < rowBytes - at ? (uint32_t)bytes : rowBytes - at);
        memcpy(destination, from + at, n);
    };
    ResamplerRowCacheEntry** link = &cache->head;
    // The range is a quick test before the list is searched. It may include rows that are not
    // held, so the search has the last word, but it does not leave out a row that is.
    if (row >= cache->lowest && row <= cache->highest) {
        for (ResamplerRowCacheEntry* e = cache->head; e; link = &e->next, e = e->next) {
            if (e->row != row) continue;
            *link = e->next;
            // A hit moves to the front, which keeps the list in order of use and the oldest entry
            // at its end.
            e->next = cache->head;
            cache->head = e;
            copy_out(e->buffer);
            return KERNEL_SUCCESS;
        }
    }
    // A slot: a new entry while there is room, else the least recently used one.
    ResamplerRowCacheEntry* slot = nullptr;
    if (cache->count < cache->capacity) {
        slot = (ResamplerRowCacheEntry*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(ResamplerRowCacheEntry), kTag);
        uint8_t* buffer = slot ? (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, rowBytes ? rowBytes : 1, kTag) : nullptr;
        if (!buffer) {
            // Without memory for a new entry the request goes directly to the callback, for just
            // the bytes asked for. The count is unchanged, so a later miss tries again.
            kernel_free(KERNEL_MEMORY_HEAP, slot);
            return callback(source, destination, row, column, bytes, userData);
        }
        slot->buffer = buffer;
        ++cache->count;
    } else {
        link = &cache->head;
        while ((*link)->next) link = &(*link)->next;
        // The last entry is taken off the list and its buffer reused, so the cache assumes that
        // BytesPerLine stays the same for its lifetime.
        slot = *link;
        *link = nullptr;
        // The other held rows lie inside the old bounds, so moving a bound by one cannot shut any
        // of them out.
        if (slot->row == cache->lowest) ++cache->lowest;
        if (slot->row == cache->highest) --cache->highest;
    }
    slot->row = row;
    slot->next = cache->head;
    cache->head = slot;
    if (cache->lowest == -1 || cache->lowest > row) cache->lowest = row;
    if (cache->highest < row) cache->highest = row;
    int status = callback(source, slot->buffer, row, 0, (int32_t)rowBytes, userData);
    if (status != KERNEL_SUCCESS) {
        // The entry stays in the list with its buffer but under a row number no request carries,
        // so the failed contents are not served.
        slot->row = -1;
        return status;
    }
    copy_out(slot->buffer);
    return KERNEL_SUCCESS;
}

// Frees the entries, their buffers and the cache record itself, so the pointer must not be used
// afterwards. Null is accepted.
void row_cache_clear(ResamplerRowCache* cache) {
    if (!cache) return;
    for (ResamplerRowCacheEntry* e = cache->head; e;) {
        ResamplerRowCacheEntry* next = e->next;
        kernel_free(KERNEL_MEMORY_HEAP, e->buffer);
        kernel_free(KERNEL_MEMORY_HEAP, e);
        e = next;
    }
    kernel_free(KERNEL_MEMORY_HEAP, cache);
}
