// Handle comparison and its text report.
#include "src/kernel/c/krn/common/handledump.h"
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/system.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Compares two bitmap handles and writes the differences as lines of text into the caller's
// buffer. V_CompareBitmapHandles starts with the equal flag at 1 and passes fields and tables
// through a Report, which appends a label and clears the flag; rows_equal reads the pixel rows in
// pairs. Text ends up in append_text, which measures what is already there, so the buffer must
// hold at least one character and be cleared before the first line. An index in this label table
// is the bit number in Flags.
const wchar_t* const FLAG_LABELS[19] = {
    L"\n Flags.Allocated",     L"\n Flags.ConventionalMemory", L"\n Flags.DiskMemory", L"\n Flags.ProgressiveAvailable",
    L"\n Flags.LockedMemory",  L"\n Flags.Interlaced",         L"\n Flags.WaitUserInput", L"\n Flags.Transparency",
    L"\n Flags.Compressed",    L"\n Flags.Signed",             L"\n Flags.Mirror",     L"\n Flags.UseLUT",
    L"\n Flags.Global",        L"\n Flags.UsePaintLUT",        L"\n Flags.Tiled",      L"\n Flags.SuperCompressed",
    L"\n Flags.NoClip",        L"\n Flags.PremultiplyAlpha",   L"\n Flags.NonLinearLUT",
};

// Appends text, cut so that the buffer keeps its terminating zero.
void append_text(wchar_t* buffer, uint32_t sizeChars, const wchar_t* text) {
    // The search stops at sizeChars - 1, so used can't exceed that and the subtractions below
    // can't wrap. A size of 0 would wrap, which is why both outer functions refuse it.
    const size_t used = wcsnlen(buffer, sizeChars - 1);
    size_t n = wcslen(text);
    // With a size of 10 and 7 characters used, a text of 5 is cut to 2 and the zero lands at index
    // 9.
    if (n > sizeChars - 1 - used) n = sizeChars - 1 - used;
    memcpy(buffer + used, text, n * sizeof(wchar_t));
    buffer[used + n] = 0;
}

// Buffer and flag belong to the caller. The methods only ever clear the flag, so one difference is
// enough to keep it 0 whatever compares equal later.
struct Report {
    wchar_t* buffer;
    uint32_t size;
    int* equal;

    void Difference(const wchar_t* label) {
        append_text(buffer, size, label);
        *equal = 0;
    }
    void Field(const wchar_t* label, int32_t a, int32_t b) {
        if (a == b) return;
        Difference(label);
        append_value_pair(buffer, size, a, b);
    }
    // A table compared once its lengths are equal: a missing table equals only another missing one.
    void Table(const wchar_t* label, const void* a, const void* b, size_t bytes) {
        // Two missing tables return here, before memcmp could see a null pointer; a single missing
        // one is caught by the tests ahead of memcmp in the next condition.
        if (!a && !b) return;
        if (!a || !b || memcmp(a, b, bytes) != 0) Difference(label);
    }
};

// The rows of the common height: 1 when they are equal, 0 at the first
// difference, -1 without row buffers.
int rows_equal(BitmapHandle* first, BitmapHandle* second) {
    // The caller has already found BytesPerLine equal, so the first handle's value fits both. A
    // row length of 0 still requests one byte, so that a null result means only a failed
    // allocation.
    const uint32_t bytes = first->BytesPerLine;
    uint8_t* a = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, bytes ? bytes : 1, 1, __FILE__);
    uint8_t* b = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, bytes ? bytes : 1, 1, __FILE__);
    if (!a || !b) {
        kernel_free(KERNEL_MEMORY_HEAP, a);
        kernel_free(KERNEL_MEMORY_HEAP, b);
        return KERNEL_ERROR_NO_MEMORY;
    }
    int takenA, takenB;
    access_bitmap_checked(first, &takenA);
    access_bitmap_checked(second, &takenB);
    // Heights of 100 and 80 compare 80 rows; the height difference itself has been reported by
    // then.
    const int32_t rows = first->Height < second->Height ? first->Height : second->Height;
    int same = 1;
    for (int32_t r = 0; r < rows && same; ++r) {
        // Both rows are read before either result is tested. A count other than the full row
        // length ends the loop as a difference, so memcmp never looks at a partly filled buffer.
        const int readA = V_GetBitmapRow(first, a, r, bytes), readB = V_GetBitmapRow(second, b, r, bytes);
        same = readA == (int)bytes && readB == (int)bytes && memcmp(a, b, bytes) == 0;
    }
    release_bitmap_checked(second, takenB, KERNEL_SUCCESS);
    release_bitmap_checked(first, takenA, KERNEL_SUCCESS);
    kernel_free(KERNEL_MEMORY_HEAP, a);
    kernel_free(KERNEL_MEMORY_HEAP, b);
    return same;
}

// The 16-bit table fields are read only when the handle has them. Without them the length is 0 and
// the table null, so such a handle matches one whose 16-bit table is absent.
uint32_t lut16_length(const BitmapHandle* bitmap) {
    return bitmap_has_lut16_fields(bitmap) ? bitmap->LUTLength16 : 0;
}
const uint16_t* lut16_table(const BitmapHandle* bitmap) {
    return bitmap_has_lut16_fields(bitmap) ? bitmap->pLUT16 : nullptr;
}

}  // namespace

void append_value_pair(wchar_t* buffer, uint32_t sizeChars, int32_t first, int32_t second) {
    if (!buffer || sizeChars == 0) return;
    wchar_t scratch[100];
    // _snwprintf leaves out the terminating zero when it fills the buffer, hence the explicit one
    // below. Two 32-bit numbers with their tabs need at most 24 characters, so nothing is cut.
    _snwprintf(scratch, 100, L"\t%d\t%d", first, second);
    scratch[99] = 0;
    append_text(buffer, sizeChars, scratch);
}

int V_CompareBitmapHandles(BitmapHandle* first, BitmapHandle* second, int* equal, wchar_t* buffer,
                           uint32_t sizeChars, int show) {
    if (!first || !second || !equal || !buffer || sizeChars == 0) return KERNEL_ERROR_INVALID_PARAMETER;
    *equal = 1;
    memset(buffer, 0, (size_t)sizeChars * sizeof(wchar_t));
    Report report{buffer, sizeChars, equal};

    report.Field(L"\n Width", first->Width, second->Width);
    report.Field(L"\n Height", first->Height, second->Height);
    report.Field(L"\n BitsPerPixel", first->BitsPerPixel, second->BitsPerPixel);
    // Rows of different length can't be compared byte for byte, so unequal lengths are reported as
    // numbers and the pixel data is left alone.
    if (first->BytesPerLine != second->BytesPerLine) {
        report.Field(L"\n BytesPerLine", (int32_t)first->BytesPerLine, (int32_t)second->BytesPerLine);
    } else if ((first->Flags | second->Flags) & BITMAP_ALLOCATED) {
        const int same = rows_equal(first, second);
        // A negative result leaves at once: the buffer keeps the lines written so far, and the
        // remaining fields are not compared.
        if (same < 0) return same;
        if (!same) {
            // The row line is added only when nothing was reported before it.
            if (*equal) append_text(buffer, sizeChars, L"\n V_GetBitmapRow");
            *equal = 0;
        }
    }
    // Bits 19 and 20 are covered neither by this loop nor by the shift by 21 below, so handles
    // differing only there count as equal.
    for (int bit = 0; bit < 19; ++bit)
        report.Field(FLAG_LABELS[bit], (int32_t)(first->Flags >> bit & 1), (int32_t)(second->Flags >> bit & 1));
    report.Field(L"\n Flags.Dummy", (int32_t)(first->Flags >> 21), (int32_t)(second->Flags >> 21));
    if (first->nColors != second->nColors)
        report.Field(L"\n nColors", (int32_t)first->nColors, (int32_t)second->nColors);
    else
        report.Table(L"\n pPalette", first->pPalette, second->pPalette, (size_t)first->nColors * 4);

    // Unsigned members are cast to int32_t to share one table. Equality is unaffected, but a value
    // above 0x7FFFFFFF is printed as negative.
    const struct {
        const wchar_t* label;
        int32_t a, b;
    } fields[] = {
        {L"\n ViewPerspective", first->ViewPerspective, second->ViewPerspective},
        {L"\n Order", first->Order, second->Order},
        {L"\n XResolution", first->XResolution, second->XResolution},
        {L"\n YResolution", first->YResolution, second->YResolution},
        {L"\n Left", first->Left, second->Left},
        {L"\n Top", first->Top, second->Top},
        {L"\n Delay", (int32_t)first->Delay, (int32_t)second->Delay},
        {L"\n Background", (int32_t)first->Background, (int32_t)second->Background},
        {L"\n Transparency", (int32_t)first->Transparency, (int32_t)second->Transparency},
        {L"\n DisposalMethod", (int32_t)first->DisposalMethod, (int32_t)second->DisposalMethod},
        {L"\n LowBit", first->LowBit, second->LowBit},
        {L"\n HighBit", first->HighBit, second->HighBit},
        {L"\n PaintLowBit", first->PaintLowBit, second->PaintLowBit},
        {L"\n PaintHighBit", first->PaintHighBit, second->PaintHighBit},
    };
    for (const auto& f : fields) report.Field(f.label, f.a, f.b);

    if (first->LUTLength != second->LUTLength)
        report.Field(L"\n LUTLength", (int32_t)first->LUTLength, (int32_t)second->LUTLength);
    else
        report.Table(L"\n pLUT", first->pLUT, second->pLUT, (size_t)first->LUTLength * 4);
    // Entries of this table take 8 bytes, against 4 in the palette and the 8-bit table, so the
    // byte count is length times 8.
    const uint32_t length16 = lut16_length(first);
    if (length16 != lut16_length(second))
        report.Field(L"\n LUTLength16", (int32_t)length16, (int32_t)lut16_length(second));
    else
        report.Table(L"\n pLUT16", lut16_table(first), lut16_table(second), (size_t)length16 * 8);
    report.Field(L"\n PaintGamma", first->PaintGamma, second->PaintGamma);
    report.Field(L"\n PaintContrast", first->PaintContrast, second->PaintContrast);
    report.Field(L"\n PaintIntensity", first->PaintIntensity, second->PaintIntensity);

    // The report is passed as an argument to the %ls format, so its characters are not interpreted
    // as format directives.
    if (show && !*equal) show_error_message_box(nullptr, L"V_CompareBitmapHandles", L"%ls", buffer);
    return KERNEL_SUCCESS;
}
