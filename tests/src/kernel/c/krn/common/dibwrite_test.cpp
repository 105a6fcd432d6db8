// DIBs out: bitmaps of rose:'s pixels at every depth written with the 40-,
// 108- and 124-byte headers and wrapped in a 14-byte file header; Pillow and
// Wine GDI (a DIB pattern brush painted onto a 32-bit section) read back the
// same pixels, and the kernel reads back what it wrote; a global bitmap's own
// block becomes the DIB, a shared one is left to its owner.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/dib.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

struct Depth {
    int32_t bpp, order;
};

// A bitmap whose rows are the picture's bytes, with a palette of picture colours.
void MakeBitmap(BitmapHandle* b, const pictures::Picture& p, Depth d) {
    ASSERT_EQ(V_InitBitmap(b, sizeof *b, p.width, p.height, d.bpp), 1);
    b->Order = d.order;
    b->XResolution = 300;
    b->YResolution = 150;
    ASSERT_EQ(V_AllocateBitmap(b, 1), 1);
    if (d.bpp <= 8) {
        std::vector<RGBQUAD> pal(1u << d.bpp);
        for (size_t i = 0; i < pal.size(); ++i) memcpy(&pal[i], &p.samples[(i * 97 * 8) % (p.samples.size() - 8)], 3);
        for (auto& e : pal) e.rgbReserved = 0;
        ASSERT_EQ(set_bitmap_palette(b, pal.data(), (uint32_t)pal.size()), 1);
    }
    std::vector<uint8_t> row(b->BytesPerLine);
    size_t at = 0;
    V_AccessBitmap(b);
    for (int32_t y = 0; y < b->Height; ++y) {
        for (auto& v : row) v = p.samples[at++ % p.samples.size()];
        if (d.bpp == 32)
            for (size_t i = 3; i < row.size(); i += 4) row[i] = 255;
        V_PutBitmapRow(b, row.data(), y, b->BytesPerLine);
    }
    V_ReleaseBitmap(b);
}

std::vector<uint8_t> Locked(HGLOBAL g) {
    const uint8_t* p = (const uint8_t*)GlobalLock(g);
    std::vector<uint8_t> v(p, p + GlobalSize(g));
    GlobalUnlock(g);
    return v;
}

std::vector<uint8_t> FileOf(const std::vector<uint8_t>& dib) {
    uint32_t header, colors, bits;
    memcpy(&header, dib.data(), 4);
    memcpy(&colors, dib.data() + 32, 4);
    uint32_t compression;
    memcpy(&compression, dib.data() + 16, 4);
    bits = 14 + header + 4 * colors + (compression == BI_BITFIELDS && header == 40 ? 12 : 0);
    std::vector<uint8_t> file(14);
    const uint32_t size = (uint32_t)(14 + dib.size()), zero = 0;
    file[0] = 'B';
    file[1] = 'M';
    memcpy(&file[2], &size, 4);
    memcpy(&file[6], &zero, 4);
    memcpy(&file[10], &bits, 4);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

// GDI's reading: the DIB as a pattern brush painted over a top-down 32-bit section.
std::vector<uint8_t> GdiPixels(HGLOBAL dib, int32_t w, int32_t h) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFOHEADER bi = {40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, (BITMAPINFO*)&bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<uint8_t> out;
    const void* packed = GlobalLock(dib);
    HBRUSH brush = CreateDIBPatternBrushPt(packed, DIB_RGB_COLORS);
    if (section && brush) {
        HGDIOBJ oldBitmap = SelectObject(dc, section);
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        PatBlt(dc, 0, 0, w, h, PATCOPY);
        GdiFlush();
        out.assign((uint8_t*)bits, (uint8_t*)bits + (size_t)w * h * 4);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldBitmap);
    }
    GlobalUnlock(dib);
    if (brush) DeleteObject(brush);
    if (section) DeleteObject(section);
    DeleteDC(dc);
    return out;
}

}  // namespace

TEST(DibWrite, EveryDepthAndHeaderReadsBackInPillowAndGdi) {
    REQUIRE_REFERENCE();
    pictures::Picture p;
    if (!pictures::Load("rose:", "bgra", &p, 16)) GTEST_SKIP() << "ImageMagick is missing";
    const Depth depths[] = {{1, 0}, {2, 0}, {4, 0}, {5, 0}, {8, 0}, {16, ORDER_BGR}, {16, ORDER_565}, {16, ORDER_GRAY},
                            {12, ORDER_GRAY}, {24, ORDER_BGR}, {32, ORDER_BGR}, {48, ORDER_BGR}, {64, ORDER_BGR}};
    const std::string dir = host::ScratchDir();
    std::string manifest;
    for (const Depth& d : depths)
        for (uint32_t version : {0u, 1u, 2u}) {
            BitmapHandle b;
            MakeBitmap(&b, p, d);
            std::vector<uint8_t> stored((size_t)b.BytesPerLine * b.Height);
            V_AccessBitmap(&b);
            V_GetBitmapRow(&b, stored.data(), 0, (uint32_t)stored.size());
            V_ReleaseBitmap(&b);
            HGLOBAL dib = V_ConvertToDIB(&b, version);
            ASSERT_TRUE(dib) << d.bpp << " bits, version " << version;
            EXPECT_EQ(b.Flags & BITMAP_ALLOCATED, 0u) << "the bitmap is handed over";
            const std::vector<uint8_t> bytes = Locked(dib);
            uint32_t header, bits;
            memcpy(&header, bytes.data(), 4);
            EXPECT_EQ(header, version == 0 ? 40u : version == 1 ? 108u : 124u);
            bits = 0;
            memcpy(&bits, bytes.data() + 14, 2);
            const std::string name = dir + "/out-" + std::to_string(d.bpp) + "-" + std::to_string(d.order) + "-v" +
                                     std::to_string(version);
            ASSERT_TRUE(host::WriteFile(name + ".bmp", FileOf(bytes)));
            ASSERT_TRUE(host::WriteFile(name + ".gdi", GdiPixels(dib, p.width, p.height)));
            // The kernel reads back what it wrote, pixel for pixel where the depth stays.
            BitmapHandle back;
            ASSERT_EQ(V_ConvertFromDIB(&back, sizeof back, dib), 1);
            EXPECT_EQ(back.XResolution, 300);
            EXPECT_EQ(back.YResolution, 150);
            EXPECT_EQ(back.ViewPerspective, 4);
            if ((int32_t)bits == d.bpp && d.order != ORDER_GRAY) {
                std::vector<uint8_t> again(stored.size());
                V_AccessBitmap(&back);
                V_GetBitmapRow(&back, again.data(), 0, (uint32_t)again.size());
                V_ReleaseBitmap(&back);
                EXPECT_EQ(again, stored) << d.bpp << " bits, version " << version;
                EXPECT_EQ(back.Order, d.bpp > 8 ? d.order : 0);
            }
            V_FreeBitmap(&back);
            GlobalFree(dib);
            manifest += name + " " + std::to_string(d.bpp) + " " + std::to_string(d.order) + "\n";
        }
    const std::string list = dir + "/dibout-manifest.txt";
    ASSERT_TRUE(host::WriteFile(list, std::vector<uint8_t>(manifest.begin(), manifest.end())));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/dibwrite_ref.py", host::Quote(list) + " " + std::to_string(p.width) +
                                                                           " " + std::to_string(p.height));
}

TEST(DibWrite, OwnBlocksBecomeTheDibSharedOnesStay) {
    pictures::Picture p;
    if (!pictures::Load("rose:", "bgr", &p)) GTEST_SKIP() << "ImageMagick is missing";
    BitmapHandle b;
    MakeBitmap(&b, p, {24, ORDER_BGR});
    HGLOBAL first = V_ConvertToDIB(&b, 0);
    ASSERT_TRUE(first);
    const std::vector<uint8_t> original = Locked(first);
    // Adopted: the block itself comes back as the DIB.
    HGLOBAL adopted = GlobalAlloc(GMEM_MOVEABLE, original.size());
    memcpy(GlobalLock(adopted), original.data(), original.size());
    GlobalUnlock(adopted);
    ASSERT_EQ(V_SetBitmapFromDIBHandle(&b, sizeof b, adopted), 1);
    for (uint32_t version : {1u, 0u}) {
        HGLOBAL again = V_ConvertToDIB(&b, version);
        ASSERT_TRUE(again);
        if (version == 1) {
            EXPECT_EQ(again, adopted) << "no copy";
            const std::vector<uint8_t> v = Locked(again);
            EXPECT_EQ(memcmp(v.data() + 108, original.data() + 40, original.size() - 40), 0) << "pixels after the header";
            ASSERT_EQ(V_SetBitmapFromDIBHandle(&b, sizeof b, again), 1);
        } else {
            // Adopted under a longer header, the bitmap took the display's resolution.
            std::vector<uint8_t> v = Locked(again);
            ASSERT_GE(v.size(), original.size());
            v.resize(original.size());
            memcpy(&v[24], &original[24], 8);
            EXPECT_EQ(v, original) << "back to the 40-byte header";
            GlobalFree(again);
        }
    }
    // Shared: the caller's DIB is neither rewritten nor taken.
    ASSERT_EQ(V_ShareBitmapFromDIBHandle(&b, sizeof b, first), 1);
    HGLOBAL written = V_ConvertToDIB(&b, 2);
    ASSERT_TRUE(written);
    EXPECT_NE(written, first);
    EXPECT_EQ(Locked(first), original) << "the shared DIB is untouched";
    GlobalFree(written);
    GlobalFree(first);
    // 5-6-5 under a 40-byte header: masks after it, "colours used" 0.
    MakeBitmap(&b, p, {16, ORDER_565});
    HGLOBAL masks = V_ConvertToDIB(&b, 0);
    ASSERT_TRUE(masks);
    const std::vector<uint8_t> m = Locked(masks);
    uint32_t used, red;
    memcpy(&used, m.data() + 32, 4);
    memcpy(&red, m.data() + 40, 4);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(red, 0xF800u);
    GlobalFree(masks);
    EXPECT_EQ(V_ConvertToDIB(nullptr, 0), nullptr);

    // A DIB of more than 32 bits is not made (its size is not cut to 32 bits):
    // a described 65536 x 65537 x 32 bitmap gives 0 before any pixel is read.
    BitmapHandle huge;
    ASSERT_EQ(V_InitBitmap(&huge, sizeof huge, 65536, 65537, 32), 1);
    huge.Flags |= BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY;
    EXPECT_EQ(V_ConvertToDIB(&huge, 0), nullptr);
}
