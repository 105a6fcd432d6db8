// DIBs out: bitmaps of rose:'s pixels at every depth written with the 40-,
// 108- and 124-byte headers and wrapped in a 14-byte file header; Pillow and
// Wine GDI (a DIB pattern brush painted onto a 32-bit section) read back the
// same pixels, and the kernel reads back what it wrote; a global bitmap's own
// block becomes the DIB, a shared one is left to its owner; converted rows
// end in 0 bits however dirty the heap was.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/dib.h"
#include "src/kernel/c/krn/common/palette.h"
#include "src/kernel/c/krn/common/perspective.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "tests/src/kernel/c/krn/common/bitmapkit.h"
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
        if (d.bpp == 32 && d.order != ORDER_GRAY)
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
    std::vector<uint8_t> file(14 + dib.size(), 0);
    const uint32_t size = (uint32_t)file.size();
    file[0] = 'B';
    file[1] = 'M';
    memcpy(&file[2], &size, 4);
    memcpy(&file[10], &bits, 4);
    memcpy(&file[14], dib.data(), dib.size());
    return file;
}

// GDI's readings of a packed DIB as top-down BGRA pixels: as a pattern brush
// painted over a 32-bit section, and through a device bitmap made from it and
// read back with GetDIBits.
std::vector<uint8_t> GdiPixels(const void* packed, int32_t w, int32_t h, bool getDIBits) {
    std::vector<uint8_t> out;
    BITMAPINFOHEADER bi = {40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    if (getDIBits) {
        const BITMAPINFOHEADER* header = (const BITMAPINFOHEADER*)packed;
        const uint32_t masks = header->biSize == 40 && header->biCompression == BI_BITFIELDS ? 12 : 0;
        const uint8_t* bits = (const uint8_t*)packed + header->biSize + 4 * header->biClrUsed + masks;
        HDC screen = GetDC(nullptr);
        HBITMAP ddb = CreateDIBitmap(screen, header, CBM_INIT, bits, (const BITMAPINFO*)packed, DIB_RGB_COLORS);
        out.resize((size_t)w * h * 4);
        if (!ddb || GetDIBits(screen, ddb, 0, (UINT)h, out.data(), (BITMAPINFO*)&bi, DIB_RGB_COLORS) != h) out.clear();
        if (ddb) DeleteObject(ddb);
        ReleaseDC(nullptr, screen);
        return out;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, (BITMAPINFO*)&bi, DIB_RGB_COLORS, &bits, nullptr, 0);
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
    if (brush) DeleteObject(brush);
    if (section) DeleteObject(section);
    DeleteDC(dc);
    return out;
}

// The stored rows of a bitmap, one after another.
std::vector<uint8_t> StoredRows(BitmapHandle* b) {
    std::vector<uint8_t> stored((size_t)b->BytesPerLine * b->Height);
    V_AccessBitmap(b);
    V_GetBitmapRow(b, stored.data(), 0, (uint32_t)stored.size());
    V_ReleaseBitmap(b);
    return stored;
}

}  // namespace

TEST(DibWrite, EveryDepthAndHeaderReadsBackInPillowAndGdi) {
    REQUIRE_REFERENCE();
    pictures::Picture p;
    if (!pictures::Load("rose:", "bgra", &p, 16)) GTEST_SKIP() << "ImageMagick is missing";
    const Depth depths[] = {{1, 0}, {2, 0}, {4, 0}, {5, 0}, {8, 0}, {16, ORDER_BGR}, {16, ORDER_565},
                            {16, ORDER_RGB}, {16, ORDER_GRAY}, {12, ORDER_GRAY}, {24, ORDER_BGR}, {24, ORDER_RGB},
                            {32, ORDER_BGR}, {32, ORDER_GRAY}, {48, ORDER_BGR}, {64, ORDER_BGR}};
    const std::string dir = host::ScratchDir();
    std::string manifest;
    for (const Depth& d : depths) {
        const std::string base = dir + "/out-" + std::to_string(d.bpp) + "-" + std::to_string(d.order);
        // What the bitmap holds, for the model: its stored rows and palette.
        {
            BitmapHandle b;
            MakeBitmap(&b, p, d);
            std::vector<uint8_t> src = StoredRows(&b);
            if (d.bpp <= 8) {
                const uint8_t* pal = (const uint8_t*)b.pPalette;
                src.insert(src.end(), pal, pal + 4 * (1u << d.bpp));
            }
            ASSERT_TRUE(host::WriteFile(base + ".src", src));
            V_FreeBitmap(&b);
        }
        for (uint32_t version : {0u, 1u, 2u})
            // The hand-over writer, then the copying writers into global and heap memory.
            for (int kind = 0; kind < 3; ++kind) {
                const std::string what = std::to_string(d.bpp) + " bits, order " + std::to_string(d.order) +
                                         ", version " + std::to_string(version) + ", writer " + std::to_string(kind);
                BitmapHandle b;
                MakeBitmap(&b, p, d);
                const std::vector<uint8_t> stored = StoredRows(&b);
                std::vector<uint8_t> bytes;
                HGLOBAL dib = nullptr;
                uint32_t size = 0;
                if (kind == 0) {
                    dib = V_ConvertToDIB(&b, version);
                    ASSERT_TRUE(dib) << what;
                    EXPECT_EQ(b.Flags & BITMAP_ALLOCATED, 0u) << "the bitmap is handed over";
                    bytes = Locked(dib);
                } else if (kind == 1) {
                    dib = V_CreateGlobalDIB(&b, version, &size);
                    ASSERT_TRUE(dib) << what;
                    bytes = Locked(dib);
                    EXPECT_EQ(size, (uint32_t)GlobalSize(dib)) << what;
                } else {
                    uint8_t* memory = (uint8_t*)V_CreateMemoryDIB(&b, version, &size);
                    ASSERT_TRUE(memory) << what;
                    bytes.assign(memory, memory + size);
                    free(memory);
                }
                if (kind != 0) {
                    EXPECT_EQ(StoredRows(&b), stored) << what << ": the bitmap stays as it was";
                    V_FreeBitmap(&b);
                }
                uint32_t header, bits = 0;
                memcpy(&header, bytes.data(), 4);
                EXPECT_EQ(header, version == 0 ? 40u : version == 1 ? 108u : 124u);
                memcpy(&bits, bytes.data() + 14, 2);
                const std::string name = base + "-v" + std::to_string(version) + "-w" + std::to_string(kind);
                ASSERT_TRUE(host::WriteFile(name + ".bmp", FileOf(bytes)));
                ASSERT_TRUE(host::WriteFile(name + ".gdi", GdiPixels(bytes.data(), p.width, p.height, false)));
                ASSERT_TRUE(host::WriteFile(name + ".gdib", GdiPixels(bytes.data(), p.width, p.height, true)));
                // The kernel reads back what it wrote, pixel for pixel where the depth and order stay.
                BitmapHandle back;
                ASSERT_EQ(V_ConvertFromDIBMemory(&back, sizeof back, bytes.data()), 1) << what;
                EXPECT_EQ(back.XResolution, 300);
                EXPECT_EQ(back.YResolution, 150);
                EXPECT_EQ(back.ViewPerspective, 4);
                const bool sameLayout =
                    d.bpp <= 8 || d.order == ORDER_BGR || (kind == 0 && d.order == ORDER_565);
                if ((int32_t)bits == d.bpp && sameLayout) {
                    EXPECT_EQ(StoredRows(&back), stored) << what;
                    EXPECT_EQ(back.Order, d.bpp > 8 ? d.order : 0);
                }
                V_FreeBitmap(&back);
                if (dib) GlobalFree(dib);
                manifest += name + " " + base + ".src " + std::to_string(d.bpp) + " " + std::to_string(d.order) +
                            " " + std::to_string(kind) + "\n";
            }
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

TEST(DibWrite, CopiesFreeTheirWorkBitmapOnFailure) {
    // A 48-bit bitmap is written through a 24-bit copy. With a memory limit that
    // admits the copy but not the DIB after it, no DIB is made and the copy's
    // memory is given back; without the limit the same call succeeds.
    BitmapHandle b;
    ASSERT_EQ(V_InitBitmap(&b, sizeof b, 2400, 2400, 48), 1);
    ASSERT_EQ(V_AllocateBitmap(&b, 1), 1);
    const uint64_t before = bitmapkit::accounted_usage();
    const uint64_t copy = 2400ull * 2400 * 3;
    ASSERT_EQ(bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, before + copy + copy / 2), 1);
    uint32_t size = 0;
    EXPECT_EQ(V_CreateGlobalDIB(&b, 0, &size), nullptr);
    EXPECT_EQ(V_CreateMemoryDIB(&b, 2, &size), nullptr);
    EXPECT_EQ(bitmapkit::accounted_usage(), before);
    ASSERT_EQ(bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, 0), 1);
    HGLOBAL dib = V_GetGlobalDIB(&b, 1);
    ASSERT_TRUE(dib);
    EXPECT_EQ(GlobalSize(dib), 108 + copy);
    GlobalFree(dib);
    EXPECT_EQ(bitmapkit::accounted_usage(), before);
    V_FreeBitmap(&b);
    // Bad handles give no DIB.
    EXPECT_EQ(V_CreateMemoryDIB(nullptr, 0, &size), nullptr);
    ASSERT_EQ(V_InitBitmap(&b, sizeof b, 4, 4, 24), 1);
    EXPECT_EQ(V_CreateGlobalDIB(&b, 0, &size), nullptr) << "not allocated";
    ASSERT_EQ(V_AllocateBitmap(&b, 1), 1);
    b.StructSize = 100;
    EXPECT_EQ(V_CreateDIBFromBitmap(&b, 0, &size, 1), nullptr);
    b.StructSize = sizeof b;
    V_FreeBitmap(&b);
}

TEST(DibWrite, ColourTablesHoldWhatTheDepthIndexes) {
    // nColors past 2^depth (or past the 256 entries a palette holds) and 0 both
    // give a table of 2^depth entries: a longer one would be read from beyond
    // the palette and make a DIB no reader takes.
    struct Case { int32_t bpp; uint32_t nColors, want; } cases[] = {
        {8, 5000, 256}, {4, 0, 16}, {4, 200, 16}, {1, 2, 2}};
    for (const Case& c : cases)
        for (int kind = 0; kind < 2; ++kind) {
            BitmapHandle b;
            ASSERT_EQ(V_InitBitmap(&b, sizeof b, 8, 2, c.bpp), 1);
            ASSERT_EQ(V_AllocateBitmap(&b, 1), 1);
            std::vector<RGBQUAD> pal(256);
            for (int i = 0; i < 256; ++i) pal[i] = RGBQUAD{(BYTE)i, (BYTE)(255 - i), (BYTE)(i * 7), 9};
            ASSERT_EQ(set_bitmap_palette(&b, pal.data(), 256), 1);
            b.nColors = c.nColors;
            HGLOBAL dib = kind == 0 ? V_ConvertToDIB(&b, 0) : V_CreateGlobalDIB(&b, 0, nullptr);
            ASSERT_TRUE(dib) << c.bpp << " bits, nColors " << c.nColors;
            const std::vector<uint8_t> bytes = Locked(dib);
            uint32_t used;
            memcpy(&used, bytes.data() + 32, 4);
            EXPECT_EQ(used, c.want) << c.bpp << " bits, nColors " << c.nColors;
            EXPECT_EQ(bytes.size(), 40 + 4 * c.want + 2 * (size_t)((8 * c.bpp + 31) / 32 * 4));
            RGBQUAD last;
            memcpy(&last, bytes.data() + 40 + 4 * (c.want - 1), 4);
            EXPECT_EQ(last.rgbRed, pal[c.want - 1].rgbRed);
            EXPECT_EQ(last.rgbReserved, 0);
            BitmapHandle back;
            EXPECT_EQ(V_ConvertFromDIB(&back, sizeof back, dib), 1);
            V_FreeBitmap(&back);
            GlobalFree(dib);
            if (kind == 1) V_FreeBitmap(&b);
        }
}

TEST(DibWrite, BitmapsInEveryPerspectiveAreWrittenAsSeen) {
    // rose: seen as stored (perspective 1) at 1, 24 and 48 bits, stored in each
    // perspective: every writer's DIB shows the picture as seen (read through
    // GDI's GetDIBits, top-down), and the copying writers leave the bitmap in
    // its perspective.
    pictures::Picture p;
    if (!pictures::Load("rose:", "bgra", &p, 16)) GTEST_SKIP() << "ImageMagick is missing";
    for (int32_t bpp : {1, 24, 48}) {
        BitmapHandle seen;
        MakeBitmap(&seen, p, {bpp, ORDER_BGR});
        if (bpp == 1) {
            ASSERT_EQ(set_bitmap_palette(&seen, get_fixed_palette_table(1), 2), 1);
        }
        seen.ViewPerspective = 1;
        const std::vector<uint8_t> rows = StoredRows(&seen);
        // The seen picture as GDI gives it: blue, green, red and a fourth byte.
        std::vector<uint8_t> want((size_t)p.width * p.height * 4, 0);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const uint8_t* row = &rows[(size_t)y * seen.BytesPerLine];
                uint8_t* px = &want[((size_t)y * p.width + x) * 4];
                if (bpp == 1) {
                    px[0] = px[1] = px[2] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                } else {
                    const size_t k = (size_t)bpp / 8;
                    for (int c = 0; c < 3; ++c) px[c] = bpp == 24 ? row[x * k + c] : row[x * k + 2 * c + 1];
                }
            }
        for (int32_t code = 1; code <= 8; ++code)
            for (int kind = 0; kind < 3; ++kind) {
                const std::string what = std::to_string(bpp) + " bits in perspective " + std::to_string(code) +
                                         ", writer " + std::to_string(kind);
                BitmapHandle b;
                ASSERT_EQ(change_view_perspective(&b, &seen, sizeof b, code, 0x3F), 1);
                const std::vector<uint8_t> stored = StoredRows(&b);
                std::vector<uint8_t> bytes;
                uint32_t size = 0;
                if (kind == 0) {
                    HGLOBAL dib = V_ConvertToDIB(&b, 1);
                    ASSERT_TRUE(dib) << what;
                    bytes = Locked(dib);
                    GlobalFree(dib);
                } else if (kind == 1) {
                    HGLOBAL dib = V_CreateGlobalDIB(&b, 1, &size);
                    ASSERT_TRUE(dib) << what;
                    bytes = Locked(dib);
                    GlobalFree(dib);
                } else {
                    uint8_t* dib = (uint8_t*)V_CreateMemoryDIB(&b, 1, &size);
                    ASSERT_TRUE(dib) << what;
                    bytes.assign(dib, dib + size);
                    free(dib);
                }
                if (kind == 2 && code >= 5) {
                    // A region on a turned bitmap is turned along with the copy.
                    const RECT inside = {3, 2, 20, 15};
                    ASSERT_EQ(V_SetBitmapRegionRect(&b, nullptr, &inside, REGION_MODE_SET), 1) << what;
                    uint32_t withRegion = 0;
                    uint8_t* again = (uint8_t*)V_CreateMemoryDIB(&b, 1, &withRegion);
                    ASSERT_TRUE(again) << what << " with a region";
                    EXPECT_TRUE(withRegion == size && std::memcmp(again, bytes.data(), size) == 0)
                        << what << " with a region";
                    free(again);
                    EXPECT_TRUE(b.pRegion) << what;
                }
                if (kind != 0) {
                    EXPECT_EQ(b.ViewPerspective, code) << what;
                    EXPECT_EQ(StoredRows(&b), stored) << what;
                    V_FreeBitmap(&b);
                }
                std::vector<uint8_t> got = GdiPixels(bytes.data(), p.width, p.height, true);
                ASSERT_EQ(got.size(), want.size()) << what;
                for (size_t i = 3; i < got.size(); i += 4) got[i] = 0;
                EXPECT_EQ(got, want) << what;
            }
        V_FreeBitmap(&seen);
    }
}

TEST(DibWrite, RowPaddingIsZeroWhateverTheRowBufferHeld) {
    // Converted rows whose DIB form is wider than the stored row (2 and 3 bits
    // as 4, 6 as 8), narrower (48 as 24, grey 12 as 24) or as wide (red-first
    // 24 bits): after the last pixel every bit of a written row is 0, with the
    // heap left dirty before each write and the stored padding set.
    struct Case {
        int32_t width, bpp, order;
        uint8_t fill;  // every stored byte, padding included
    } cases[] = {{20, 2, ORDER_RGB, 0x00}, {5, 2, ORDER_RGB, 0xE4}, {7, 3, ORDER_RGB, 0x5B},
                 {7, 6, ORDER_RGB, 0x3C},  {7, 48, ORDER_BGR, 0x77}, {7, 12, ORDER_GRAY, 0x33},
                 {6, 24, ORDER_RGB, 0x55}};
    for (const Case& c : cases) {
        for (int handOver = 0; handOver < 2; ++handOver) {
            BitmapHandle b;
            ASSERT_EQ(V_InitBitmap(&b, sizeof b, c.width, 3, c.bpp), 1);
            b.Order = c.order;
            ASSERT_EQ(V_AllocateBitmap(&b, 1), 1);
            const std::vector<uint8_t> row(b.BytesPerLine, c.fill);
            V_AccessBitmap(&b);
            for (int32_t r = 0; r < 3; ++r) V_PutBitmapRow(&b, row.data(), r, b.BytesPerLine);
            V_ReleaseBitmap(&b);
            for (uint32_t size : {b.BytesPerLine, b.BytesPerLine * 2 + 4, 12u, 24u, 28u}) {
                void* blocks[32];
                for (void*& p : blocks) {
                    p = kernel_allocator(KERNEL_MEMORY_HEAP, 0, size, 1, "dibwrite_test");
                    memset(p, 0xA5, size);
                }
                for (void* p : blocks) kernel_free(KERNEL_MEMORY_HEAP, p);
            }
            std::vector<uint8_t> dib;
            if (handOver) {
                HGLOBAL g = V_ConvertToDIB(&b, 0);
                ASSERT_NE(g, nullptr);
                dib = Locked(g);
                GlobalFree(g);
            } else {
                uint32_t bytes = 0;
                uint8_t* m = (uint8_t*)V_CreateMemoryDIB(&b, 0, &bytes);
                ASSERT_NE(m, nullptr);
                dib.assign(m, m + bytes);
                free(m);
                V_FreeBitmap(&b);
            }
            const BITMAPINFOHEADER* h = (const BITMAPINFOHEADER*)dib.data();
            const uint32_t bits = h->biBitCount, stride = ((c.width * bits + 31) / 32) * 4;
            const uint8_t* pixels = dib.data() + h->biSize + 4 * h->biClrUsed;
            const uint32_t pixelBits = c.width * bits;
            for (int32_t r = 0; r < 3; ++r) {
                const uint8_t* at = pixels + (size_t)r * stride;
                if (pixelBits % 8) {
                    EXPECT_EQ(at[pixelBits / 8] & (0xFF >> (pixelBits % 8)), 0)
                        << c.bpp << " bits as " << bits << (handOver ? ", handed over" : "") << ": row " << r;
                }
                for (uint32_t i = (pixelBits + 7) / 8; i < stride; ++i)
                    EXPECT_EQ(at[i], 0) << c.bpp << " bits as " << bits << (handOver ? ", handed over" : "") << ": row "
                                        << r << " byte " << i;
            }
        }
    }
}
