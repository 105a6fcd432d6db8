// DIBs in: BMP files made by ImageMagick (BMP3 at 1, 4, 8 and 24 bits, RLE8,
// V5 and V4 headers with 5-5-5, 5-6-5 and 8-8-8-8 bit fields, core headers,
// top-down copies), RLE4 and hand-made run-length streams with deltas and odd
// literals; read from memory, from global blocks and adopted without a copy,
// against Pillow (uncompressed; raw words at 16 bits), ImageMagick's grey levels
// and Wine's SetDIBits (run-length data), all exact; refusals of DIBs that lie
// about their size, their colour count or their depth; headers that end at a
// no-access page; YUV frames through every reader with the heap left dirty;
// short run-length streams that claim pages of gigabytes.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/dib.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/sehguard.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "src/kernel/c/krn/common/yuvdib.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

const char* const kRef = "tests/src/kernel/c/krn/common/dib_ref.py";

uint32_t U32(const std::vector<uint8_t>& v, size_t at) {
    uint32_t x;
    memcpy(&x, &v[at], 4);
    return x;
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    memcpy(&v[at], &x, 4);
}

// The packed DIB of a BMP file (after its 14-byte file header).
std::vector<uint8_t> Dib(const std::vector<uint8_t>& file) {
    return std::vector<uint8_t>(file.begin() + 14, file.end());
}

HGLOBAL ToGlobal(const std::vector<uint8_t>& dib, size_t size = 0) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, size ? size : dib.size());
    memcpy(GlobalLock(g), dib.data(), size && size < dib.size() ? size : dib.size());
    GlobalUnlock(g);
    return g;
}

// The bitmap's rows top-down (width's bytes each), its palette and its fields,
// in the form the reference reads.
std::vector<uint8_t> Dump(BitmapHandle* b) {
    std::vector<uint8_t> out(24);
    const uint32_t fields[6] = {(uint32_t)b->Width, (uint32_t)b->Height, (uint32_t)b->BitsPerPixel,
                                (uint32_t)b->Order, b->nColors, (uint32_t)b->ViewPerspective};
    memcpy(out.data(), fields, 24);
    for (uint32_t i = 0; i < b->nColors; ++i) out.insert(out.end(), (uint8_t*)&b->pPalette[i], (uint8_t*)&b->pPalette[i] + 4);
    const uint32_t rowBytes = ((uint32_t)b->Width * b->BitsPerPixel + 7) / 8;
    std::vector<uint8_t> row(b->BytesPerLine);
    EXPECT_EQ(V_AccessBitmap(b), 1);
    for (int32_t y = 0; y < b->Height; ++y) {
        const int32_t stored = b->ViewPerspective == 4 ? b->Height - 1 - y : y;
        EXPECT_EQ(V_GetBitmapRow(b, row.data(), stored, b->BytesPerLine), (int)b->BytesPerLine);
        out.insert(out.end(), row.begin(), row.begin() + rowBytes);
    }
    V_ReleaseBitmap(b);
    return out;
}

// The same DIB read from memory, from a global block and, where it can be,
// adopted from one: all three give the same bitmap.
std::vector<uint8_t> ReadEveryWay(const std::vector<uint8_t>& dib, bool adoptable, const std::string& what) {
    BitmapHandle b;
    EXPECT_EQ(convert_from_dib_bytes(&b, sizeof b, dib.data(), dib.size()), 1) << what;
    const std::vector<uint8_t> fromMemory = Dump(&b);
    V_FreeBitmap(&b);
    HGLOBAL g = ToGlobal(dib);
    EXPECT_EQ(V_ConvertFromDIB(&b, sizeof b, g), 1) << what;
    EXPECT_EQ(Dump(&b), fromMemory) << what << " from a global block";
    V_FreeBitmap(&b);
    EXPECT_EQ(V_ConvertFromDIBMemory(&b, sizeof b, dib.data()), 1) << what;
    EXPECT_EQ(Dump(&b), fromMemory) << what << " by pointer";
    V_FreeBitmap(&b);
    EXPECT_EQ(V_SetBitmapFromDIBHandle(&b, sizeof b, g), 1) << what;
    if (adoptable) {
        EXPECT_EQ(b.hData, g) << what << ": the block itself is the data";
        EXPECT_TRUE((b.Flags & BITMAP_GLOBAL) && !(b.Flags & BITMAP_MIRROR));
    }
    EXPECT_EQ(Dump(&b), fromMemory) << what << " adopted";
    V_FreeBitmap(&b);  // frees the adopted block (a decoded one was freed already)
    return fromMemory;
}

// Wine's SetDIBits of run-length data onto a DIB section of the depth: its rows, bottom-up.
std::vector<uint8_t> GdiDecode(const std::vector<uint8_t>& dib) {
    const uint32_t headerSize = U32(dib, 0), colors = U32(dib, 32) ? U32(dib, 32) : 1u << dib[14];
    const int32_t width = (int32_t)U32(dib, 4), height = (int32_t)U32(dib, 8);
    std::vector<uint8_t> section(dib.begin(), dib.begin() + headerSize + 4 * colors);
    Put32(section, 16, BI_RGB);
    Put32(section, 20, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, (BITMAPINFO*)section.data(), DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<uint8_t> out;
    if (bmp && bits) {
        const uint32_t stride = ((width * dib[14] + 31) / 32) * 4;
        memset(bits, 0, (size_t)stride * height);
        EXPECT_EQ(SetDIBits(dc, bmp, 0, height, dib.data() + headerSize + 4 * colors, (BITMAPINFO*)dib.data(),
                            DIB_RGB_COLORS),
                  height);
        GdiFlush();
        out.assign((uint8_t*)bits, (uint8_t*)bits + (size_t)stride * height);
        DeleteObject(bmp);
    }
    DeleteDC(dc);
    return out;
}
// The kernel's stored rows of the same data (bottom-up as the DIB).
std::vector<uint8_t> KernelRows(const std::vector<uint8_t>& dib) {
    BitmapHandle b;
    EXPECT_EQ(convert_from_dib_bytes(&b, sizeof b, dib.data(), dib.size()), 1);
    std::vector<uint8_t> out((size_t)b.BytesPerLine * b.Height);
    V_AccessBitmap(&b);
    V_GetBitmapRow(&b, out.data(), 0, (uint32_t)out.size());
    V_ReleaseBitmap(&b);
    V_FreeBitmap(&b);
    return out;
}

// A 40-byte run-length DIB of the data with a grey palette.
std::vector<uint8_t> RleDib(uint32_t bits, int32_t width, int32_t height, const std::vector<uint8_t>& data) {
    const uint32_t colors = 1u << bits;
    std::vector<uint8_t> dib(40 + 4 * colors);
    BITMAPINFOHEADER h = {40, width, height, 1, (WORD)bits, bits == 8 ? (DWORD)BI_RLE8 : (DWORD)BI_RLE4,
                          (DWORD)data.size(), 0, 0, colors, 0};
    memcpy(dib.data(), &h, 40);
    for (uint32_t i = 0; i < colors; ++i) dib[40 + 4 * i] = dib[41 + 4 * i] = dib[42 + 4 * i] = (uint8_t)(i * 255 / (colors - 1));
    dib.insert(dib.end(), data.begin(), data.end());
    return dib;
}

// Bytes that end at the last readable byte before a no-access page.
class PageEndBytes {
public:
    explicit PageEndBytes(const std::vector<uint8_t>& bytes) {
        base_ = (uint8_t*)VirtualAlloc(nullptr, 2 * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        DWORD old;
        VirtualProtect(base_ + 4096, 4096, PAGE_NOACCESS, &old);
        data_ = base_ + 4096 - bytes.size();
        memcpy(data_, bytes.data(), bytes.size());
    }
    ~PageEndBytes() { VirtualFree(base_, 0, MEM_RELEASE); }
    const uint8_t* data() const { return data_; }

private:
    uint8_t* base_;
    uint8_t* data_;
};

// Leaves freed run-time heap blocks of the size full of 0xA5, for the next
// allocations of that size to find.
void DirtyHeap(uint32_t size) {
    void* blocks[64];
    for (void*& b : blocks) {
        b = kernel_allocator(KERNEL_MEMORY_HEAP, 0, size, 1, "dibread_test");
        memset(b, 0xA5, size);
    }
    for (int i = 63; i >= 0; --i) kernel_free(KERNEL_MEMORY_HEAP, blocks[i]);
}

// The stored rows of a bitmap, BytesPerLine bytes each, padding included.
std::vector<uint8_t> StoredRows(BitmapHandle* b) {
    std::vector<uint8_t> out((size_t)b->BytesPerLine * b->Height);
    V_AccessBitmap(b);
    for (int32_t r = 0; r < b->Height; ++r)
        EXPECT_EQ(V_GetBitmapRow(b, &out[(size_t)r * b->BytesPerLine], r, b->BytesPerLine), (int)b->BytesPerLine);
    V_ReleaseBitmap(b);
    return out;
}

// count bytes of a stored row from byte offset at (a whole pixel's byte).
std::vector<uint8_t> RowBytes(BitmapHandle* b, int32_t row, uint32_t at, uint32_t count) {
    std::vector<uint8_t> out(count, 0xEE);
    V_AccessBitmap(b);
    EXPECT_EQ(V_GetBitmapRowCol(b, out.data(), (uint32_t)row, at * 8 / (uint32_t)b->BitsPerPixel, count), (int)count);
    V_ReleaseBitmap(b);
    return out;
}

}  // namespace

TEST(DibRead, ImageMagickFilesMatchPillowAndImageMagick) {
    REQUIRE_REFERENCE();
    struct File {
        const char* name;
        const char* args;
        const char* format;
        const char* kind;  // how the reference checks it: pillow, raw16, gray
        bool adoptable;
    } files[] = {
        {"dib-1.bmp", "rose: -type palette -colors 2", "bmp3", "pillow", true},
        {"dib-4.bmp", "rose: -colors 16", "bmp3", "pillow", true},
        {"dib-8.bmp", "rose: -colors 200 -type palette -compress None", "bmp3", "pillow", true},
        {"dib-24.bmp", "rose: -type truecolor", "bmp3", "pillow", true},
        {"dib-rle8.bmp", "rose: -colorspace gray -colors 60 -compress RLE", "bmp3", "gray", false},
        {"dib-555.bmp", "rose: -define bmp:subtype=RGB555", "bmp", "raw16", true},
        {"dib-565.bmp", "rose: -define bmp:subtype=RGB565", "bmp", "raw16", true},
        {"dib-8888.bmp", "rose: -alpha set -channel A -evaluate set 50% +channel", "bmp", "pillow", true},
        {"dib-v5-8.bmp", "rose: -colors 100 -type palette -compress None", "bmp", "pillow", true},
        {"dib-core-4.bmp", "rose: -colors 16", "bmp2", "pillow", true},
        {"dib-core-8.bmp", "rose: -colors 100 -type palette", "bmp2", "pillow", true},
        {"dib-core-24.bmp", "rose: -type truecolor", "bmp2", "pillow", true},
    };
    const std::string dir = host::ScratchDir();
    std::string manifest;
    auto check = [&](const std::string& bmp, const std::vector<uint8_t>& dib, const char* kind, bool adoptable,
                     const std::string& label) {
        const std::string out = dir + "/" + label + ".dump";
        ASSERT_TRUE(host::WriteFile(out, ReadEveryWay(dib, adoptable, label)));
        manifest += std::string(kind) + " " + bmp + " " + out + "\n";
    };
    for (const File& f : files) {
        const std::string path = pictures::MakeFile(f.name, f.args, f.format);
        if (path.empty()) GTEST_SKIP() << "ImageMagick is missing";
        std::vector<uint8_t> file;
        ASSERT_TRUE(host::ReadFile(path, &file));
        const std::vector<uint8_t> dib = Dib(file);
        check(path, dib, f.kind, f.adoptable, f.name);
        const uint32_t headerSize = U32(dib, 0);
        if (headerSize == 124) {
            // The same picture under a V4 header: the first 108 bytes of the V5 one.
            std::vector<uint8_t> v4(file.begin(), file.begin() + 14 + 108);
            v4.insert(v4.end(), file.begin() + 14 + 124, file.end());
            Put32(v4, 14, 108);
            Put32(v4, 10, U32(file, 10) - 16);
            Put32(v4, 2, (uint32_t)v4.size());
            const std::string v4path = dir + "/v4-" + f.name;
            ASSERT_TRUE(host::WriteFile(v4path, v4));
            check(v4path, Dib(v4), f.kind, f.adoptable, std::string("v4-") + f.name);
        }
        if (headerSize == 40 && U32(dib, 16) == BI_RGB) {
            // Top-down: the rows reversed under a negative height.
            std::vector<uint8_t> td = file;
            const int32_t height = (int32_t)U32(dib, 8);
            const uint32_t off = U32(file, 10), stride = ((U32(dib, 4) * dib[14] + 31) / 32) * 4;
            for (int32_t y = 0; y < height; ++y)
                memcpy(&td[off + (size_t)y * stride], &file[off + (size_t)(height - 1 - y) * stride], stride);
            Put32(td, 14 + 8, (uint32_t)-height);
            const std::string tdpath = dir + "/topdown-" + f.name;
            ASSERT_TRUE(host::WriteFile(tdpath, td));
            check(tdpath, Dib(td), f.kind, f.adoptable, std::string("topdown-") + f.name);
            BitmapHandle b;
            ASSERT_EQ(convert_from_dib_bytes(&b, sizeof b, td.data() + 14, td.size() - 14), 1);
            EXPECT_EQ(b.ViewPerspective, 1) << "top-down rows are stored as they come";
            V_FreeBitmap(&b);
        }
    }
    // RLE4 from a real picture: the reference encodes a 16-grey rose: with runs and
    // odd literals; ImageMagick's grey levels and GDI check it.
    const std::string rose4 = pictures::MakeFile("dib-gray4.bmp", "rose: -colorspace gray -colors 16", "bmp3");
    const std::string rle4 = dir + "/dib-rle4.bmp";
    std::string output;
    ASSERT_EQ(reference::Run(kRef, "rle4 " + host::Quote(rose4) + " " + host::Quote(rle4), &output), 0) << output;
    std::vector<uint8_t> file;
    ASSERT_TRUE(host::ReadFile(rle4, &file));
    check(rle4, Dib(file), "gray", false, "dib-rle4.bmp");
    EXPECT_EQ(KernelRows(Dib(file)), GdiDecode(Dib(file))) << "RLE4 as SetDIBits decodes it";
    std::vector<uint8_t> rle8;
    ASSERT_TRUE(host::ReadFile(pictures::MakeFile("dib-rle8.bmp", "", ""), &rle8));
    EXPECT_EQ(KernelRows(Dib(rle8)), GdiDecode(Dib(rle8))) << "RLE8 as SetDIBits decodes it";

    const std::string list = dir + "/dib-manifest.txt";
    ASSERT_TRUE(host::WriteFile(list, std::vector<uint8_t>(manifest.begin(), manifest.end())));
    EXPECT_REFERENCE(kRef, "check " + host::Quote(list));
}

TEST(DibRead, RunLengthStreamsAsGdiDecodesThem) {
    // The worked stream: a run, a delta of 2 right and 1 down, a run, end of line.
    const std::vector<uint8_t> worked = {3, 7, 0, 2, 2, 1, 5, 9, 0, 0, 0, 1};
    std::vector<uint8_t> rows = KernelRows(RleDib(8, 10, 2, worked));
    EXPECT_EQ(std::vector<uint8_t>(rows.begin(), rows.begin() + 10), (std::vector<uint8_t>{7, 7, 7, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(rows.begin() + 12, rows.begin() + 22),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 9, 9, 9, 9, 9}));
    struct Stream {
        uint32_t bits;
        int32_t w, h;
        std::vector<uint8_t> data;
    } streams[] = {
        {8, 10, 2, worked},
        // Literals of odd length are padded to a whole word; a delta over rows.
        {8, 9, 5, {0, 3, 1, 2, 3, 0, 2, 4, 0, 0, 5, 7, 0, 0, 0, 2, 1, 2, 3, 200, 0, 0, 0, 1}},
        {4, 13, 4, {0, 5, 0x12, 0x34, 0x50, 0, 4, 0xAB, 0, 0, 0, 3, 0xCD, 0xE0, 0, 2, 3, 2, 5, 0x9F, 0, 0, 0, 1}},
        {4, 8, 3, {0, 7, 0x12, 0x34, 0x56, 0x70, 3, 0xF1, 0, 0, 8, 0x5A, 0, 1}},
    };
    for (const Stream& s : streams) {
        const std::vector<uint8_t> dib = RleDib(s.bits, s.w, s.h, s.data);
        EXPECT_EQ(KernelRows(dib), GdiDecode(dib)) << s.bits << " bits, " << s.w << " x " << s.h;
    }
    // A run past the row's end is cut there; data that ends without an end of
    // bitmap reads as ends of lines (GDI drops such an unfinished last line).
    EXPECT_EQ(KernelRows(RleDib(8, 4, 3, {9, 5, 0, 0, 2, 6})),
              (std::vector<uint8_t>{5, 5, 5, 5, 6, 6, 0, 0, 0, 0, 0, 0}));
}

TEST(DibRead, RefusalsAndOpaqueAlpha) {
    pictures::Picture p;
    if (!pictures::Load("rose:", "bgr", &p)) GTEST_SKIP() << "ImageMagick is missing";
    // A 32-bit DIB whose alpha bytes are all 0 reads opaque; any alpha keeps them.
    std::vector<uint8_t> dib(40 + (size_t)p.width * p.height * 4);
    BITMAPINFOHEADER h = {40, p.width, p.height, 1, 32, BI_RGB, 0, 11811, 11811, 0, 0};
    memcpy(dib.data(), &h, 40);
    for (int i = 0; i < p.width * p.height; ++i) memcpy(&dib[40 + 4 * i], &p.samples[3 * i], 3);
    BitmapHandle b;
    ASSERT_EQ(convert_from_dib_bytes(&b, sizeof b, dib.data(), dib.size()), 1);
    EXPECT_EQ(b.XResolution, 300);
    uint8_t px[4];
    V_AccessBitmap(&b);
    V_GetBitmapRowCol(&b, px, 5, 7, 4);
    V_ReleaseBitmap(&b);
    EXPECT_EQ(px[3], 255);
    V_FreeBitmap(&b);
    dib[40 + 4 * 100 + 3] = 9;
    ASSERT_EQ(convert_from_dib_bytes(&b, sizeof b, dib.data(), dib.size()), 1);
    V_AccessBitmap(&b);
    V_GetBitmapRowCol(&b, px, 5, 7, 4);
    V_ReleaseBitmap(&b);
    EXPECT_EQ(px[3], 0);
    V_FreeBitmap(&b);

    // A DIB that does not fit its block, by size or by its colour count.
    HGLOBAL g = ToGlobal(dib, dib.size() - 1);
    EXPECT_EQ(V_ConvertFromDIB(&b, sizeof b, g), -1491);
    EXPECT_EQ(V_SetBitmapFromDIBHandle(&b, sizeof b, g), -1491);
    EXPECT_EQ(V_ShareBitmapFromDIBHandle(&b, sizeof b, g), -1491);
    EXPECT_EQ(convert_from_dib_bytes(&b, sizeof b, dib.data(), dib.size() - 1), -1491);
    GlobalFree(g);
    std::vector<uint8_t> eight(40 + 1024 + 8 * 4, 0);
    BITMAPINFOHEADER h8 = {40, 8, 4, 1, 8, BI_RGB, 0, 0, 0, 257, 0};
    memcpy(eight.data(), &h8, 40);
    g = ToGlobal(eight);
    EXPECT_EQ(V_SetBitmapFromDIBHandle(&b, sizeof b, g), -1491) << "257 colours at 8 bits";
    Put32(eight, 32, 256);
    GlobalFree(g);
    g = ToGlobal(eight);
    EXPECT_EQ(V_SetBitmapFromDIBHandle(&b, sizeof b, g), 1);
    EXPECT_EQ(b.nColors, 256u);
    V_FreeBitmap(&b);
    // Sharing leaves the block the caller's.
    g = ToGlobal(eight);
    ASSERT_EQ(V_ShareBitmapFromDIBHandle(&b, sizeof b, g), 1);
    EXPECT_TRUE(b.Flags & BITMAP_MIRROR);
    V_FreeBitmap(&b);
    EXPECT_EQ(GlobalSize(g), eight.size()) << "still the caller's";
    GlobalFree(g);
    std::vector<uint8_t> core(12 + 64 * 2, 0);
    const uint16_t coreFields[4] = {8, 8, 1, 16};
    memcpy(core.data() + 4, coreFields, 8);
    core[0] = 12;
    EXPECT_EQ(convert_from_dib_bytes(&b, sizeof b, core.data(), core.size()), -1491) << "a core header at 16 bits";

    // A block that cannot be locked, nothing given, bad sizes.
    HGLOBAL discarded = GlobalAlloc(GMEM_MOVEABLE, 0);
    EXPECT_EQ(V_ConvertFromDIB(&b, sizeof b, discarded), -13);
    EXPECT_EQ(V_SetBitmapFromDIBHandle(&b, sizeof b, discarded), -13);
    GlobalFree(discarded);
    EXPECT_EQ(create_bitmap_from_dib(&b, sizeof b, nullptr, nullptr), -2);
    EXPECT_EQ(V_ConvertFromDIBMemory(&b, 100, dib.data()), -789);
    // Describe only, with no bits.
    ASSERT_EQ(read_dib_into_bitmap(&b, sizeof b, dib.data(), nullptr), 1);
    EXPECT_TRUE(b.Width == p.width && b.Height == p.height && b.BitsPerPixel == 32 && !(b.Flags & BITMAP_ALLOCATED));
    // Unsupported: run-length data at 32 bits.
    Put32(dib, 16, BI_RLE8);
    EXPECT_EQ(convert_from_dib_bytes(&b, sizeof b, dib.data(), dib.size()), -16);
    Put32(dib, 16, BI_RGB);
    Put32(dib, 0, 108);
    EXPECT_EQ(convert_from_dib_bytes(&b, sizeof b, dib.data(), dib.size()), -1491) << "the bits after a V4 header are short";
}

TEST(DibRead, YuvFramesFollowTheHeaderAndLeaveNoHeapBytesInThePadding) {
    // YUV codes carry no colour table, Y211 at 8 bits included: the frame starts
    // right after the header. Rows of 3 x width bytes leave padding, which must
    // be 0 in the bitmap and in a DIB written from it, whatever the heap held.
    struct Frame {
        const char* code;
        uint16_t bits;
        int32_t width, height;
        std::vector<uint8_t> data;
    } frames[] = {
        // Y0 U Y1 V per four pixels; every row differs.
        {"Y211", 8, 8, 2, {128, 200, 60, 128, 90, 128, 30, 160, 16, 100, 235, 150, 200, 40, 120, 220}},
        // 7 x 5: a Y plane of 35, then V and U planes of 4 x 3.
        {"YV12", 12, 7, 5, {}},
    };
    for (int i = 0; i < 35; ++i) frames[1].data.push_back((uint8_t)(20 + 6 * i));
    for (int i = 0; i < 24; ++i) frames[1].data.push_back((uint8_t)(i < 12 ? 90 + 5 * i : 200 - 7 * (i - 12)));
    for (const Frame& f : frames) {
        const uint32_t code = dib_fourcc(f.code[0], f.code[1], f.code[2], f.code[3]);
        // What the frame decodes to, stored top row first, padding 0.
        const uint32_t stride = ((uint32_t)f.width * 3 + 3) & ~3u;
        std::vector<uint8_t> want((size_t)stride * f.height, 0);
        for (int32_t r = 0; r < f.height; ++r) {
            uint8_t* out = &want[(size_t)r * stride];
            if (f.bits == 8) {
                y211_row(&f.data[(size_t)r * f.width], out, f.width);
            } else {
                const uint8_t* v = &f.data[35 + (r / 2) * 4];
                planar422_row_8(&f.data[(size_t)r * f.width], v + 12, v, out, f.width);
            }
        }
        std::vector<uint8_t> dib(40, 0);
        BITMAPINFOHEADER h = {40, f.width, f.height, 1, f.bits, code, (DWORD)f.data.size(), 0, 0, 0, 0};
        memcpy(dib.data(), &h, 40);
        dib.insert(dib.end(), f.data.begin(), f.data.end());

        auto check = [&](BitmapHandle* b, int result, const char* how) {
            ASSERT_EQ(result, 1) << f.code << " " << how;
            EXPECT_EQ(StoredRows(b), want) << f.code << " " << how;
            uint32_t bytes = 0;
            uint8_t* written = (uint8_t*)V_CreateMemoryDIB(b, 0, &bytes);
            ASSERT_NE(written, nullptr);
            ASSERT_EQ(bytes, 40 + want.size());
            for (int32_t r = 0; r < f.height; ++r)  // bottom-up
                EXPECT_EQ(std::vector<uint8_t>(written + 40 + (size_t)r * stride, written + 40 + (size_t)(r + 1) * stride),
                          std::vector<uint8_t>(&want[(size_t)(f.height - 1 - r) * stride], &want[(size_t)(f.height - r) * stride]))
                    << f.code << " " << how << ": DIB row " << r;
            free(written);
            V_FreeBitmap(b);
        };
        BitmapHandle b;
        DirtyHeap(stride);
        check(&b, convert_from_dib_bytes(&b, sizeof b, dib.data(), dib.size()), "from bytes");
        DirtyHeap(stride);
        check(&b, V_ConvertFromDIBMemory(&b, sizeof b, dib.data()), "by pointer");
        HGLOBAL g = ToGlobal(dib);
        DirtyHeap(stride);
        check(&b, V_ConvertFromDIB(&b, sizeof b, g), "from a global block");
        DirtyHeap(stride);
        check(&b, V_ShareBitmapFromDIBHandle(&b, sizeof b, g), "shared");
        DirtyHeap(stride);
        check(&b, V_SetBitmapFromDIBHandle(&b, sizeof b, g), "adopted");  // decoded, the block freed
        // A frame one byte short does not fit its extent.
        EXPECT_EQ(convert_from_dib_bytes(&b, sizeof b, dib.data(), dib.size() - 1), -1491) << f.code;
    }
}

TEST(DibRead, HeadersShorterThanTheFortyByteFieldsAreRefusedBeforeTheirEnd) {
    // A DIB of exactly its header size, against a no-access page: a size of 13
    // to 39 bytes cannot hold the bit count, compression or colour count that
    // the 40-byte form puts at offsets 14 to 35.
    auto header = [](uint32_t size) {
        std::vector<uint8_t> h(size, 0);
        const uint32_t fields[3] = {size, 8, 8};  // size, width, height
        memcpy(h.data(), fields, 12);
        if (size >= 16) h[14] = 24;  // bit count
        return h;
    };
    for (uint32_t size = 13; size < 40; ++size) {
        const std::vector<uint8_t> h = header(size);
        const PageEndBytes bytes(h);
        const uint8_t* at = bytes.data();
        struct Entry {
            const char* name;
            int (*read)(const uint8_t*, uint32_t);
        } entries[] = {
            {"convert_from_dib_bytes",
             [](const uint8_t* p, uint32_t n) {
                 BitmapHandle b;
                 return convert_from_dib_bytes(&b, sizeof b, p, n);
             }},
            {"V_ConvertFromDIBMemory",
             [](const uint8_t* p, uint32_t) {
                 BitmapHandle b;
                 return V_ConvertFromDIBMemory(&b, sizeof b, p);
             }},
            {"create_bitmap_from_dib",
             [](const uint8_t* p, uint32_t) {
                 BitmapHandle b;
                 return create_bitmap_from_dib(&b, sizeof b, nullptr, p);
             }},
            {"read_dib_into_bitmap (describe only)",
             [](const uint8_t* p, uint32_t) {
                 BitmapHandle b;
                 return read_dib_into_bitmap(&b, sizeof b, p, nullptr);
             }},
            {"read_dib_into_bitmap",
             [](const uint8_t* p, uint32_t n) {
                 BitmapHandle b;
                 return read_dib_into_bitmap(&b, sizeof b, p, p + n);
             }},
        };
        for (const Entry& e : entries) {
            // 0: the call faulted.
            const int result = seh_guarded_result<int>([&]() { return e.read(at, size); });
            EXPECT_EQ(result, -1491) << e.name << ", header size " << size;
        }
        // The global-block readers share the check.
        HGLOBAL g = ToGlobal(h);
        BitmapHandle b;
        EXPECT_EQ(V_ConvertFromDIB(&b, sizeof b, g), -1491) << size;
        EXPECT_EQ(V_SetBitmapFromDIBHandle(&b, sizeof b, g), -1491) << size;
        EXPECT_EQ(V_ShareBitmapFromDIBHandle(&b, sizeof b, g), -1491) << size;
        GlobalFree(g);
    }
    // The core and 40-byte headers read up to their last byte and no further.
    for (uint32_t size : {12u, 40u}) {
        std::vector<uint8_t> h = header(size);
        if (size == 12) h = {12, 0, 0, 0, 8, 0, 8, 0, 1, 0, 24, 0};
        const PageEndBytes bytes(h);
        BitmapHandle b;
        EXPECT_EQ(seh_guarded_result<int>([&]() { return read_dib_into_bitmap(&b, sizeof b, bytes.data(), nullptr); }), 1)
            << size;
        EXPECT_TRUE(b.Width == 8 && b.Height == 8 && b.BitsPerPixel == 24) << size;
        EXPECT_EQ(seh_guarded_result<int>([&]() { return convert_from_dib_bytes(&b, sizeof b, bytes.data(), size); }),
                  -1491)
            << size << ": no room for the pixels";
    }
}

TEST(DibRead, RunLengthDecodingEndsWithTheData) {
    // A few bytes may describe a large page: it is allocated at its size, the
    // rows the codes write are stored, and the rest is never visited and reads
    // 0 (the last byte of the data included).
    struct Stream {
        uint32_t bits;
        int32_t width, height;
        std::vector<uint8_t> data;
        // Leading bytes of the first stored rows, the rest of the rows 0.
        std::vector<std::vector<uint8_t>> rows;
    } streams[] = {
        // 65535 x 65535 (4 GB): a run; a delta 10 right and 4 down; a run; end of bitmap.
        {8, 65535, 65535, {5, 7, 0, 0, 0, 2, 10, 4, 2, 1, 0, 0, 0, 1},
         {{7, 7, 7, 7, 7, 0}, {0}, {0}, {0}, {0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}}},
        // 16777217 x 65535 at 4 bits (550 GB): a run, an end of line, a delta 3
        // right and 2 down, a run, end of bitmap.
        {4, 16777217, 65535, {4, 0x12, 0, 0, 0, 2, 3, 2, 2, 0xF0, 0, 0, 0, 1},
         {{0x12, 0x12, 0}, {0}, {0}, {0, 0x0F, 0, 0}}},
        // Data that ends without an end of bitmap; the pixel past the width lies
        // in the row's padding and is kept there, as the row stores it.
        {8, 3, 1000, {0, 2, 3, 0, 1, 9}, {{0, 0, 0, 9}}},
    };
    for (const Stream& s : streams) {
        const std::vector<uint8_t> dib = RleDib(s.bits, s.width, s.height, s.data);
        BitmapHandle b;
        ASSERT_EQ(convert_from_dib_bytes(&b, sizeof b, dib.data(), dib.size()), 1) << s.width << " x " << s.height;
        ASSERT_TRUE(b.Width == s.width && b.Height == s.height && b.ViewPerspective == 4);
        const uint32_t lead = 16;
        for (int32_t r = 0; r < 8; ++r) {
            std::vector<uint8_t> want(lead, 0);
            if (r < (int32_t)s.rows.size()) std::copy(s.rows[r].begin(), s.rows[r].end(), want.begin());
            EXPECT_EQ(RowBytes(&b, r, 0, lead > b.BytesPerLine ? b.BytesPerLine : lead),
                      std::vector<uint8_t>(want.begin(), want.begin() + (lead > b.BytesPerLine ? b.BytesPerLine : lead)))
                << s.width << " x " << s.height << ", row " << r;
        }
        // Far rows, and the end of the data, read 0.
        const uint32_t tailAt = b.BytesPerLine > 64 ? b.BytesPerLine - 64 : 0;
        for (int32_t r : {s.height / 2, s.height - 1})
            EXPECT_EQ(RowBytes(&b, r, tailAt, b.BytesPerLine - tailAt), std::vector<uint8_t>(b.BytesPerLine - tailAt, 0))
                << s.width << " x " << s.height << ", row " << r;
        V_FreeBitmap(&b);
    }

    // Rows alone into the caller's bitmap: every row is stored, the empty ones as 0.
    BitmapHandle b;
    ASSERT_EQ(V_InitBitmap(&b, sizeof b, 6, 4, 8), 1);
    ASSERT_EQ(V_AllocateBitmap(&b, 1), 1);
    V_AccessBitmap(&b);
    const std::vector<uint8_t> full(8, 0x55);
    for (int32_t r = 0; r < 4; ++r) V_PutBitmapRow(&b, full.data(), r, 8);
    std::vector<uint8_t> row(8, 0);
    const uint8_t data[] = {2, 3, 0, 0, 0, 2, 1, 1, 1, 4, 0, 1};
    EXPECT_EQ(read_rle_dib_rows(&b, data, row.data(), sizeof data), 1);
    V_ReleaseBitmap(&b);
    EXPECT_EQ(StoredRows(&b), (std::vector<uint8_t>{3, 3, 0, 0, 0, 0, 0, 0,  //
                                                    0, 0, 0, 0, 0, 0, 0, 0,  //
                                                    0, 4, 0, 0, 0, 0, 0, 0,  //
                                                    0, 0, 0, 0, 0, 0, 0, 0}));
    V_FreeBitmap(&b);
}
