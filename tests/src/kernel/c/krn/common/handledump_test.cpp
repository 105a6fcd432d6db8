// Handle comparison: the report's lines and their order, rows of a real picture
// differing in one byte, fields that are not compared, tables, the older layout
// and a buffer too small for the report.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/handledump.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "tests/support/pictures.h"

namespace {

struct Compared {
    int status = 0, equal = -1;
    std::wstring text;
};
Compared Compare(BitmapHandle* a, BitmapHandle* b, uint32_t size = 2048) {
    Compared c;
    std::vector<wchar_t> buffer(size + 8, L'#');
    c.status = V_CompareBitmapHandles(a, b, &c.equal, buffer.data(), size, 0);
    c.text = buffer.data();
    for (uint32_t i = size; i < size + 8; ++i) EXPECT_EQ(buffer[i], L'#') << "nothing past the buffer";
    return c;
}

// A bitmap of rose:'s pixels (24 bits, bottom-up like a DIB).
bool MakeRose(BitmapHandle* b) {
    pictures::Picture p;
    if (!pictures::Load("rose:", "bgr", &p)) return false;
    EXPECT_EQ(V_InitBitmap(b, sizeof *b, p.width, p.height, 24), 1);
    EXPECT_EQ(V_AllocateBitmap(b, 1), 1);
    V_AccessBitmap(b);
    for (int y = 0; y < p.height; ++y) V_PutBitmapRowCol(b, p.Row(y), y, 0, p.width * 3);
    V_ReleaseBitmap(b);
    return true;
}

}  // namespace

TEST(HandleDump, ReportsEachDifferenceInOrder) {
    BitmapHandle a, b;
    ASSERT_EQ(V_InitBitmap(&a, sizeof a, 1, 5, 1), 1);
    ASSERT_EQ(V_InitBitmap(&b, sizeof b, 2, 5, 1), 1);
    Compared c = Compare(&a, &b);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.equal, 0);
    EXPECT_EQ(c.text, L"\n Width\t1\t2");

    // Not compared: the data handle, MinVal, bits 19 and 20 of Flags.
    b = a;
    b.hData = (HANDLE)0x1234;
    b.MinVal = 7;
    b.Flags |= BITMAP_FLOAT | 0x80000;
    c = Compare(&a, &b);
    EXPECT_EQ(c.equal, 1);
    EXPECT_EQ(c.text, L"");

    // Many at once, in report order; negative values as signed numbers.
    b = a;
    b.Height = 6;
    b.Flags |= BITMAP_SIGNED | 0x80000000u;
    b.ViewPerspective = 1;
    b.Left = -3;
    b.HighBit = -1;
    b.PaintIntensity = 9;
    c = Compare(&a, &b);
    EXPECT_EQ(c.text, L"\n Height\t5\t6\n Flags.Signed\t0\t1\n Flags.Dummy\t0\t1024\n ViewPerspective\t4\t1"
                      L"\n Left\t0\t-3\n HighBit\t0\t-1\n PaintIntensity\t0\t9");

    // Tables: a missing palette equals only a missing one; equal lengths with
    // different entries give the label alone; different lengths the length line.
    b = a;
    RGBQUAD entries[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    ASSERT_EQ(set_bitmap_palette(&b, entries, 2), 1);
    c = Compare(&a, &b);
    EXPECT_EQ(c.text, L"\n pPalette");
    BitmapHandle d = a;
    ASSERT_EQ(set_bitmap_palette(&d, entries, 2), 1);
    EXPECT_EQ(Compare(&d, &b).equal, 1) << "equal entries in two blocks";
    d.pPalette[1].rgbGreen = 99;
    EXPECT_EQ(Compare(&d, &b).text, L"\n pPalette");
    d.nColors = 1;
    EXPECT_EQ(Compare(&d, &b).text, L"\n nColors\t1\t2");
    free_bitmap_palette(&b);
    free_bitmap_palette(&d);

    // The older layout has no 16-bit table fields: whatever its storage holds there is not read.
    BitmapHandle old = a, current = a;
    old.StructSize = 176;
    old.LUTLength16 = 5;
    c = Compare(&old, &current);
    EXPECT_EQ(c.equal, 1) << std::string(c.text.begin(), c.text.end());
    current.LUTLength16 = 3;
    EXPECT_EQ(Compare(&old, &current).text, L"\n LUTLength16\t0\t3");

    EXPECT_EQ(Compare(nullptr, &b).status, -13);
    int flag = 5;
    wchar_t buffer[4];
    EXPECT_EQ(V_CompareBitmapHandles(&a, &b, &flag, buffer, 0, 0), -13);
    EXPECT_EQ(flag, 5) << "untouched";
    EXPECT_EQ(V_CompareBitmapHandles(&a, &b, nullptr, buffer, 4, 0), -13);
}

TEST(HandleDump, RowsOfAPictureDifferingInOneByte) {
    BitmapHandle a, b;
    if (!MakeRose(&a) || !MakeRose(&b)) GTEST_SKIP() << "ImageMagick is missing";
    Compared c = Compare(&a, &b);
    EXPECT_EQ(c.equal, 1);
    uint8_t byte;
    V_AccessBitmap(&b);
    V_GetBitmapRowCol(&b, &byte, 31, 40, 1);
    byte ^= 1;
    V_PutBitmapRowCol(&b, &byte, 31, 40, 1);
    V_ReleaseBitmap(&b);
    c = Compare(&a, &b);
    EXPECT_EQ(c.equal, 0);
    EXPECT_EQ(c.text, L"\n V_GetBitmapRow");
    // An earlier difference keeps the row line out.
    b.XResolution = 300;
    b.Width = 69;  // BytesPerLine stays 212
    ASSERT_EQ(a.BytesPerLine, b.BytesPerLine);
    c = Compare(&a, &b);
    EXPECT_EQ(c.text, L"\n Width\t70\t69\n XResolution\t150\t300");
    b.Width = 70;
    V_FreeBitmap(&a);
    V_FreeBitmap(&b);
}

TEST(HandleDump, ReportCutToTheBuffer) {
    BitmapHandle a, b;
    ASSERT_EQ(V_InitBitmap(&a, sizeof a, 1, 5, 1), 1);
    ASSERT_EQ(V_InitBitmap(&b, sizeof b, 3000, 6, 8), 1);
    b.Flags = 0xFFFFFFFFu;
    b.XResolution = b.YResolution = b.Left = b.Top = 1000000;
    const std::wstring whole = Compare(&a, &b).text;
    ASSERT_GT(whole.size(), 300u);
    for (uint32_t size : {1u, 2u, 17u, 18u, 100u}) {
        Compared c = Compare(&a, &b, size);
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.equal, 0);
        EXPECT_EQ(c.text, whole.substr(0, size - 1)) << size;
    }
}
