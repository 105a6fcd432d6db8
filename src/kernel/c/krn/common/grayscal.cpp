// Grayscale conversion: each source row becomes a scratch row of 8-bit grey,
// 16-bit grey or samples already in the result's format, which is then brought
// to the result's depth and written.
#include "src/kernel/c/krn/common/grayscal.h"
#include <math.h>
#include <string.h>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/normalize.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/progress.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/rowconvert_pixels.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "src/kernel/c/krn/common/windith.h"

namespace {

// Converts a bitmap to grey by building the picture in a second handle and moving it over the
// caller's at the end. V_GrayscaleBitmap first settles what holds for the whole bitmap (palette
// greys, bit window, sample range) in a Conversion. For each row make_scratch then yields samples
// in one of three forms, and finish_row brings them to the result's depth. get_gray_min_max runs
// before the row loop to give 32-bit grey sources their range, and again afterwards to fill MinVal
// and MaxVal of a 32-bit result.
const wchar_t* const TAG = L"grayscal";
const int KERNEL_ERROR_LUT_LENGTH = -1486;

// The weights add up to 8, so grey keeps the scale of its channels: 8-bit white gives (8 x 255 +
// 4) >> 3 = 255.
uint32_t grey_of(uint32_t r, uint32_t g, uint32_t b) { return rowpix::gray_level(r, g, b); }
// Refilling the low bits from the top ones makes full scale reach 255: 31 gives 248 | 7 = 255,
// where a plain shift would stop at 248; 16 gives 128 | 4 = 132.
uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }
// The same for six bits: 63 gives 252 | 3 = 255 and 32 gives 128 | 2 = 130.
uint32_t widen6(uint32_t v) { return (v << 2) | (v >> 4); }

// Tells finish_row how to read the scratch bytes; RESULT_FORMAT means that the samples already
// have the result's depth and need no second step.
enum ScratchForm { GREY8, GREY16, RESULT_FORMAT };

// Filled before the row loop and passed as const to make_scratch, so that all rows share the same
// tables, window and range.
struct Conversion {
    BitmapHandle* source;
    int32_t bits;            // the result's depth
    int32_t width;
    // Filled only for sources of 8 bits or less; deeper sources do not read it.
    uint8_t greyTable[256];  // the grey of each palette entry
    // Both tables stay null for colour sources and for 32-bit grey ones.
    const RGBQUAD* lut;
    const uint16_t* lut16;
    // The window of a grey source: a sample's value is (raw >> shift) & mask. Both stay 0 for
    // colour.
    uint32_t mask;
    int32_t shift;
    int64_t low, high;       // the range of a 32-bit grey source
    float floatLow, floatHigh;
};

// The scratch row of one source row (which an order-5 source changes in place).
ScratchForm make_scratch(const Conversion& c, uint8_t* row, uint8_t* scratch) {
    const BitmapHandle* s = c.source;
    const uint32_t n = (uint32_t)c.width;
    const int32_t order = s->Order;
    uint16_t* out16 = (uint16_t*)scratch;
    switch (s->BitsPerPixel) {
    case 1:
        expand_bits_to_gray8((int32_t)n, row, scratch, c.greyTable[0], c.greyTable[1]);
        return GREY8;
    case 2: case 3: case 4: case 5: case 6: case 7:
        for (uint32_t x = 0; x < n; ++x) scratch[x] = c.greyTable[packed::get_field(row, x, (uint32_t)s->BitsPerPixel)];
        return GREY8;
    case 8:
        for (uint32_t x = 0; x < n; ++x) scratch[x] = c.greyTable[row[x]];
        return GREY8;
    case 12: {
        void (*const normalise[4])(int32_t, const RGBQUAD*, const uint16_t*, const void*, void*, uint32_t, int32_t) = {
            normalize_gray12_to_8, normalize_gray12_to_12, normalize_gray12_to_16, normalize_gray12_to_32};
        // The index follows the order of the function table. V_GrayscaleBitmap admits only 8, 12,
        // 16 and 32, so the last choice stands for 32.
        const int which = c.bits == 8 ? 0 : c.bits == 12 ? 1 : c.bits == 16 ? 2 : 3;
        normalise[which]((int32_t)n, c.lut, c.lut16, row, scratch, c.mask, c.shift);
        return RESULT_FORMAT;
    }
    case 16:
        if (order == ORDER_GRAY) {
            void (*const normalise[4])(int32_t, const RGBQUAD*, const uint16_t*, const void*, void*, uint32_t,
                                       int32_t) = {normalize_gray16_to_8, normalize_gray16_to_12, normalize_gray16_to_16,
                                                   normalize_gray16_to_32};
            const int which = c.bits == 8 ? 0 : c.bits == 12 ? 1 : c.bits == 16 ? 2 : 3;
            normalise[which]((int32_t)n, c.lut, c.lut16, row, scratch, c.mask, c.shift);
            return RESULT_FORMAT;
        }
        for (uint32_t x = 0; x < n; ++x) {
            const uint32_t p = rowpix::load16(row + 2 * x);
            // ORDER_RGB keeps red in the lowest five bits, ORDER_BGR in bits 10 to 14, and the
            // remaining case is 5-6-5 with red on top. In ORDER_BGR the pixel 0x7C00 has red 31,
            // widened to 255, and gives (2 x 255 + 4) >> 3 = 64.
            if (order == ORDER_RGB)
                scratch[x] = (uint8_t)grey_of(widen5(p & 31), widen5((p >> 5) & 31), widen5((p >> 10) & 31));
            else if (order == ORDER_BGR)
                scratch[x] = (uint8_t)grey_of(widen5((p >> 10) & 31), widen5((p >> 5) & 31), widen5(p & 31));
            else
                scratch[x] = (uint8_t)grey_of(widen5(p >> 11), widen6((p >> 5) & 63), widen5(p & 31));
        }
        return GREY8;
    case 24:
        // The loop below reads the rearranged row as blue, green, red, which is why it tests
        // ORDER_5 together with ORDER_BGR. Without this call it would take the channels from the
        // wrong bytes.
        if (order == ORDER_5) convert_row_buffer(row, (int32_t)n, 24, 24, 5, 1, nullptr, nullptr, nullptr, 0, -1, -1, 0,
                                                 nullptr);
        for (uint32_t x = 0; x < n; ++x, row += 3)
            scratch[x] = (uint8_t)(order == ORDER_BGR || order == ORDER_5 ? grey_of(row[2], row[1], row[0])
                                                                         : grey_of(row[0], row[1], row[2]));
        return GREY8;
    case 32:
        if (order == ORDER_GRAY) {
            // Floating-point samples are scaled by the float range alone; the bit window is not
            // passed on.
            if (s->Flags & BITMAP_FLOAT) {
                void (*const scale[4])(int32_t, const float*, void*, float, float) = {
                    scale_float_samples_8, scale_float_samples_12, scale_float_samples_16, scale_float_samples_32};
                const int which = c.bits == 8 ? 0 : c.bits == 12 ? 1 : c.bits == 16 ? 2 : 3;
                scale[which]((int32_t)n, (const float*)row, scratch, c.floatLow, c.floatHigh);
            } else if (c.bits == 32) {
                // Integer samples bound for 32 bits get only the window; low and high matter just
                // for the narrower results below.
                scale_masked_samples_32((int32_t)n, (const uint32_t*)row, (uint32_t*)scratch, c.mask, c.shift);
            } else {
                void (*const scale[3])(int32_t, const uint32_t*, void*, uint32_t, int32_t, int64_t, int64_t) = {
                    scale_window_samples_8, scale_window_samples_12, scale_window_samples_16};
                const int which = c.bits == 8 ? 0 : c.bits == 12 ? 1 : 2;
                scale[which]((int32_t)n, (const uint32_t*)row, scratch, c.mask, c.shift, c.low, c.high);
            }
            return RESULT_FORMAT;
        }
        // The fourth byte of each pixel is stepped over and has no part in the grey.
        for (uint32_t x = 0; x < n; ++x, row += 4)
            scratch[x] = (uint8_t)(order == ORDER_BGR ? grey_of(row[2], row[1], row[0]) : grey_of(row[0], row[1], row[2]));
        return GREY8;
    case 48:
        if (order == ORDER_5) convert_row_buffer(row, (int32_t)n, 48, 48, 5, 1, nullptr, nullptr, nullptr, 0, -1, -1, 0,
                                                 nullptr);
        for (uint32_t x = 0; x < n; ++x, row += 6) {
            const uint32_t a = rowpix::load16(row), b = rowpix::load16(row + 2), d = rowpix::load16(row + 4);
            out16[x] = (uint16_t)(order == ORDER_BGR || order == ORDER_5 ? grey_of(d, b, a) : grey_of(a, b, d));
        }
        return GREY16;
    default:  // 64
        // As with 32-bit colour, the fourth channel is stepped over; the grey keeps all 16 bits.
        for (uint32_t x = 0; x < n; ++x, row += 8) {
            const uint32_t a = rowpix::load16(row), b = rowpix::load16(row + 2), d = rowpix::load16(row + 4);
            out16[x] = (uint16_t)(order == ORDER_BGR ? grey_of(d, b, a) : grey_of(a, b, d));
        }
        return GREY16;
    }
}

// The result's row from the scratch row: in out, or the scratch itself.
const uint8_t* finish_row(ScratchForm form, int32_t bits, uint32_t n, const uint8_t* scratch, uint8_t* out) {
    // The answer may point into scratch or into out, so the caller must use the returned pointer
    // and write it before either buffer is filled again.
    if (form == RESULT_FORMAT) return scratch;
    if (form == GREY8) {
        switch (bits) {
        case 8: return scratch;
        case 12: widen_gray8_to_12(scratch, out, (int32_t)n); return out;
        case 16: widen_gray8_to_16(scratch, (uint16_t*)out, (int32_t)n); return out;
        default: widen_gray8_to_32(scratch, (uint32_t*)out, (int32_t)n); return out;
        }
    }
    const uint16_t* v = (const uint16_t*)scratch;
    switch (bits) {
    case 8:
        // Keeps the high byte: 0xABCD becomes 0xAB.
        for (uint32_t x = 0; x < n; ++x) out[x] = (uint8_t)(v[x] >> 8);
        return out;
    case 12:
        for (uint32_t x = 0; x < n; ++x) packed::put12(out, x, v[x] >> 4u);
        return out;
    case 16: return scratch;
    default:
        // Multiplying by 65537 repeats the 16 bits in both halves: 0x1234 gives 0x12341234 and
        // 0xFFFF gives 0xFFFFFFFF. The unsigned factor matters, since that product would overflow
        // a signed int.
        for (uint32_t x = 0; x < n; ++x) rowpix::store32(out + 4 * x, v[x] * 65537u);
        return out;
    }
}

}  // namespace

void expand_bits_to_gray8(int32_t count, const uint8_t* src, uint8_t* dst, uint8_t clearValue, uint8_t setValue) {
    // For x = 10 this reads byte 1 and shifts it by 7 - 2 = 5, which is the third bit from the
    // top.
    for (int32_t x = 0; x < count; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1 ? setValue : clearValue;
}

// Scans the bitmap row by row through a buffer of its own, so the storage kind does not matter
// here. Once access has been asked for, errors are carried in result rather than returned at once,
// so that the buffer and the access are given back on one path.
int get_gray_min_max(BitmapHandle* bitmap, int64_t* minimum, int64_t* maximum, float* floatMinimum,
                     float* floatMaximum) {
    if (!bitmap) return KERNEL_FAILURE;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    int taken = 0;
    int result = access_bitmap_checked(bitmap, &taken);
    bool found = false;
    int64_t low = 0, high = 0;
    float floatLow = 0, floatHigh = 0;
    const bool isFloat = (bitmap->Flags & BITMAP_FLOAT) != 0, isSigned = (bitmap->Flags & BITMAP_SIGNED) != 0;
    uint32_t* row = nullptr;
    uint32_t bits = 0, mask = 0, shift = 0;
    // Checked after the access, so a rejected bitmap still passes through the release below. The
    // width and height tests ensure that there is at least one sample to look at.
    if (result == KERNEL_SUCCESS &&
        (bitmap->Order != ORDER_GRAY || bitmap->Width < 1 || bitmap->Height < 1 || bitmap->BitsPerPixel != 32 ||
         grey_window(bitmap, 32, &bits, &mask, &shift) != KERNEL_SUCCESS))
        result = KERNEL_ERROR_INVALID_PARAMETER;
    if (result == KERNEL_SUCCESS) {
        row = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, bitmap->BytesPerLine, 1, TAG);
        if (!row) result = KERNEL_ERROR_NO_MEMORY;
    }
    for (int32_t y = 0; result == KERNEL_SUCCESS && y < bitmap->Height; ++y) {
        // A count of 0 is a failure too, since a row here has at least one pixel.
        if (V_GetBitmapRow(bitmap, row, y, bitmap->BytesPerLine) <= 0) {
            result = KERNEL_ERROR_INVALID_PARAMETER;
            break;
        }
        for (int32_t x = 0; x < bitmap->Width; ++x) {
            if (isFloat) {
                float v;
                // Copies the bit pattern; a numeric conversion of the integer would give another
                // value.
                memcpy(&v, &row[x], 4);
                if (isnan(v)) continue;  // a sample that is no number seeds nothing
                // The first usable sample sets both ends. Without the found test the starting 0
                // would remain the minimum of samples from 5 to 9.
                if (!found || v < floatLow) floatLow = v;
                if (!found || v > floatHigh) floatHigh = v;
            } else {
                // With shift 4 and mask 0xFFF, the raw value 0x12345 becomes 0x1234 and then
                // 0x234, which is 564.
                const uint32_t u = (row[x] >> shift) & mask;
                const int64_t v = isSigned ? (int64_t)(int32_t)u : (int64_t)u;
                if (!found || v < low) low = v;
                if (!found || v > high) high = v;
            }
            found = true;
        }
    }
    heap_free(row);
    result = release_bitmap_checked(bitmap, taken, result);
    if (isFloat) {
        auto widen = [](double v) -> int64_t {
            // Floats reach about 3.4e38, far outside 64 bits, where the plain cast is undefined;
            // such values are pinned to an end of the range.
            if (v > 9223372036854775808.0) return INT64_MAX;
            if (v < -9223372036854775808.0) return -INT64_MAX;
            return (int64_t)v;
        };
        // The cast cuts toward zero, so the added 0.99 moves a fraction outward while whole
        // numbers stay: -2.5 becomes -3.49 and then -3, but -2 becomes -2.99 and then -2. A
        // positive minimum is just cut, 2.5 to 2.
        low = widen(floatLow < 0 ? (double)floatLow - 0.99 : (double)floatLow);
        high = widen(floatHigh > 0 ? (double)floatHigh + 0.99 : (double)floatHigh);
    } else {
        // A float holds 24 significant bits, so large integer ends are rounded: 16777217 reads
        // 16777216.
        floatLow = (float)low;
        floatHigh = (float)high;
    }
    // Also reached after a failure past the two opening checks; the values then describe the rows
    // scanned before the stop.
    if (minimum) *minimum = low;
    if (maximum) *maximum = high;
    if (floatMinimum) *floatMinimum = floatLow;
    if (floatMaximum) *floatMaximum = floatHigh;
    return result;
}

int get_gray_min_max(BitmapHandle* bitmap, int64_t* minimum, int64_t* maximum) {
    return get_gray_min_max(bitmap, minimum, maximum, nullptr, nullptr);
}

// The caller's handle keeps its fields and pixels until the last steps, so each earlier failure
// only has to dispose of the new picture.
int V_GrayscaleBitmap(BitmapHandle* bitmap, int32_t bitsPerPixel) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return -2;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (bitsPerPixel > 16 && bitsPerPixel != 32) return -27;
    if (!is_bitmap_lut_complete(bitmap)) return KERNEL_ERROR_LUT_LENGTH;
    // This second depth test comes after the table check, so the order decides the code: with an
    // incomplete table, depth 20 already gave -27 above, while depth 10 gives -1486.
    if (bitsPerPixel != 8 && bitsPerPixel != 12 && bitsPerPixel != 16 && bitsPerPixel != 32) return -27;

    const bool grey = bitmap->Order == ORDER_GRAY;
    const RGBQUAD* lut = grey ? bitmap->pLUT : nullptr;
    const uint16_t* lut16 = grey && bitmap_has_lut16_fields(bitmap) ? bitmap->pLUT16 : nullptr;
    Conversion c = {};
    c.source = bitmap;
    c.bits = bitsPerPixel;
    c.width = bitmap->Width;
    if (grey) {
        // A table is indexed by source samples, so with one the window is taken at the source's
        // depth. Without one it is taken at the result's depth, so a 16-bit source bound for 8
        // bits asks for an 8-bit window.
        const int32_t bits = bitmap->BitsPerPixel == 32 ? 32 : (lut || lut16) ? bitmap->BitsPerPixel : bitsPerPixel;
        uint32_t count = 0, mask = 0, shift = 0;
        if (grey_window(bitmap, bits, &count, &mask, &shift) != KERNEL_SUCCESS) return KERNEL_ERROR_INVALID_PARAMETER;
        c.mask = mask, c.shift = (int32_t)shift;
        // The normalisers index the tables by window value.
        if ((lut16 && bitmap->LUTLength16 <= mask) || (!lut16 && lut && bitmap->LUTLength <= mask))
            return KERNEL_ERROR_LUT_LENGTH;
        // The 32-bit paths scale samples and take no table.
        if (bitmap->BitsPerPixel != 32) c.lut = lut, c.lut16 = lut16;

        const int32_t top = bitmap->HighBit;
        // Already grey at the wanted depth with the window covering all its bits, so the pixels
        // can stay. A 16-bit bitmap whose HighBit is 11 does not qualify and is converted.
        if (bitmap->BitsPerPixel == bitsPerPixel && !lut && !lut16 && bitmap->LowBit <= 0 &&
            (top < 0 || top == bitsPerPixel - 1) && !(bitmap->Flags & BITMAP_FLOAT)) {
            // The status callback still hears of the completion, provided it lets the start pass.
            ProgressSteps progress = status_progress(0);
            if (progress.Start() == KERNEL_SUCCESS) progress.Report(100);
            return KERNEL_SUCCESS;
        }
    }

    BitmapHandle* work = (BitmapHandle*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(BitmapHandle), TAG);
    if (!work) return KERNEL_ERROR_NO_MEMORY;
    if (bitmap->BitsPerPixel <= 8) {
        // Zeroed so that slots beyond the palette come out as grey 0. The loop below fills all 256
        // slots of greyTable, so any byte can index it.
        RGBQUAD entries[256] = {};
        const uint32_t depthColors = 1u << bitmap->BitsPerPixel;
        if (bitmap->pPalette) {
            if (copy_bitmap_palette_entries(bitmap, 0, (int32_t)bitmap->nColors, entries) < bitmap->nColors) {
                heap_free(work);
                return -2;
            }
        } else {
            // A bitmap without palette shows the fixed palette of its depth.
            memcpy(entries, get_fixed_palette_table((uint32_t)bitmap->BitsPerPixel), depthColors * sizeof(RGBQUAD));
        }
        for (int i = 0; i < 256; ++i) c.greyTable[i] = (uint8_t)grey_of(entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue);
    }

    V_InitBitmap(work, bitmap->StructSize, bitmap->Width, bitmap->Height, bitsPerPixel);
    work->Flags = (work->Flags & ~(BITMAP_NO_CLIP | BITMAP_PREMULTIPLY_ALPHA | BITMAP_NON_LINEAR_LUT)) |
                  (bitmap->Flags & (BITMAP_NO_CLIP | BITMAP_PREMULTIPLY_ALPHA));
    // This buffer first holds the source row and then the finished one, so it needs the longer of
    // the two: 800 pixels take 100 bytes at 1 bit but 3200 at 32 bits.
    const uint32_t rowBytes = bitmap->BytesPerLine > work->BytesPerLine ? bitmap->BytesPerLine : work->BytesPerLine;
    uint8_t* row = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, rowBytes, 1, TAG);
    if (!row) {
        heap_free(work);
        return KERNEL_ERROR_NO_MEMORY;
    }
    int result = V_AllocateBitmap(work, (bitmap->Flags & BITMAP_DISK_MEMORY) ? 0x80 : 1);
    // The last early exit that frees by hand. Once the pixels are allocated, failures collect in
    // result and reach the shared clean-up after the row loop.
    if (result != KERNEL_SUCCESS) {
        heap_free(row);
        heap_free(work);
        return result;
    }
    if (bitsPerPixel == 8) {
        result = set_bitmap_grey_palette(work);
    } else {
        work->Order = ORDER_GRAY;
        reset_bitmap_lut(work);
    }
    work->ViewPerspective = bitmap->ViewPerspective;
    work->XResolution = bitmap->XResolution;
    work->YResolution = bitmap->YResolution;
    // Four bytes per pixel hold the widest scratch form, 32-bit samples, so one size serves all
    // three.
    uint8_t* scratch = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, (uint32_t)bitmap->Width, 4, TAG);
    if (!scratch && result == KERNEL_SUCCESS) result = KERNEL_ERROR_NO_MEMORY;

    // These stay 0 if an access is not reached, and are handed to the matching release at the end.
    int takenWork = 0, takenSource = 0;
    if (result == KERNEL_SUCCESS) result = access_bitmap_checked(work, &takenWork);
    if (result == KERNEL_SUCCESS) result = access_bitmap_checked(bitmap, &takenSource);
    // The range must cover the whole bitmap before the first row is scaled; a range per row would
    // give equal samples different greys.
    if (result == KERNEL_SUCCESS && grey && bitmap->BitsPerPixel == 32)
        get_gray_min_max(bitmap, &c.low, &c.high, &c.floatLow, &c.floatHigh);

    ProgressSteps progress = status_progress((uint32_t)(bitmap->Height > 0 ? bitmap->Height : 0));
    if (result == KERNEL_SUCCESS) result = progress.Start();
    for (int32_t y = 0; result == KERNEL_SUCCESS && y < bitmap->Height; ++y) {
        // A failed read or write stops the conversion with the service's code.
        int moved = V_GetBitmapRow(bitmap, row, y, bitmap->BytesPerLine);
        if (moved < 0) {
            result = moved;
            break;
        }
        const ScratchForm form = make_scratch(c, row, scratch);
        // The source row doubles as the output buffer. That works because make_scratch has
        // finished reading it, and the next pass reads a new row into it.
        const uint8_t* out = finish_row(form, bitsPerPixel, (uint32_t)bitmap->Width, scratch, row);
        moved = V_PutBitmapRow(work, out, y, work->BytesPerLine);
        if (moved < 0) {
            result = moved;
            break;
        }
        result = progress.Step();
    }
    // Measured from the finished samples while the new bitmap is still accessed. If the scan
    // fails, as it does for a bitmap without pixels, the two fields are left alone and the
    // conversion still succeeds.
    if (result == KERNEL_SUCCESS && bitsPerPixel == 32) {
        int64_t low = 0, high = 0;
        if (get_gray_min_max(work, &low, &high) == KERNEL_SUCCESS) {
            work->MinVal = (int32_t)low;
            work->MaxVal = (int32_t)high;
        }
    }
    heap_free(row);
    heap_free(scratch);
    // Both releases run after success and failure alike; each takes the status so far and returns
    // the one to go on with.
    result = release_bitmap_checked(work, takenWork, result);
    result = release_bitmap_checked(bitmap, takenSource, result);
    if (result != KERNEL_SUCCESS) {
        V_FreeBitmap(work);
        heap_free(work);
        return result;
    }
    // The region, the attached data and the word handle copies carry stay
    // with the caller's bitmap; everything else is the new picture's.
    work->pRegion = bitmap->pRegion;
    work->Reserved41 = bitmap->Reserved41;
    work->pAttachedData = bitmap->pAttachedData;
    work->AttachedDataLength = bitmap->AttachedDataLength;
    // The new handle carries the region now; clearing the pointer first keeps V_FreeBitmap from
    // reaching it through the old one.
    bitmap->pRegion = nullptr;
    V_FreeBitmap(bitmap);
    // Comes after the free, which needs the old pointers. Only StructSize bytes are copied,
    // because the caller's handle may be shorter than the full record.
    memcpy(bitmap, work, bitmap->StructSize);
    // Frees just the handle's block: its pixels now belong to the caller's handle, so V_FreeBitmap
    // must not be called on it here.
    heap_free(work);
    return KERNEL_SUCCESS;
}
