// DIB conversion, YUV frames, colour spaces and the raster combine on a 4000 x
// 3000 picture: the kernel's side of tools/bench/dib_run.sh. Writes its inputs
// (a 24-bit BMP, an RLE8 BMP, UYVY and I420 frames, a second picture to
// combine) into the folder given, then prints "kernel <name> <ms>" lines, the
// best of several runs each, and "gdi rle8 <ms>" for Wine's SetDIBits of the
// same run-length data.
// Usage: dib_bench FOLDER
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "src/kernel/c/dis/common/colorspc.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/combine.h"
#include "src/kernel/c/krn/common/combinerows.h"
#include "src/kernel/c/krn/common/dib.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/yuvdib.h"
#include "tools/bench/benchkit.h"

namespace {
const int W = 4000, H = 3000;

// A file that cannot be opened is skipped without a message, and the timings still run, because
// they work on the vectors in memory and not on the saved files.
void Save(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
}

// Puts the 14-byte file header in front of a DIB. bitsOffset counts from the start of the file: 54
// (14 + 40) without a palette, 1078 (14 + 40 + 1024) with 256 entries. Bytes 6 to 9 stay zero from
// the vector's initialisation.
std::vector<uint8_t> BmpFile(const std::vector<uint8_t>& dib, uint32_t bitsOffset) {
    std::vector<uint8_t> file(14 + dib.size());
    const uint32_t total = (uint32_t)file.size();
    file[0] = 'B';
    file[1] = 'M';
    memcpy(&file[2], &total, 4);
    memcpy(&file[10], &bitsOffset, 4);
    memcpy(file.data() + 14, dib.data(), dib.size());
    return file;
}

// A smooth picture with detail: blue-first rows, top-down.
std::vector<uint8_t> Picture(int seed) {
    std::vector<uint8_t> p((size_t)W * H * 3);
    uint32_t r = 12345 + seed;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The unsigned product wraps, which the generator relies on. Only bits from the top
            // byte are used below, since the low bits of such a generator repeat after short
            // periods.
            r = r * 1103515245 + 12345;
            uint8_t* px = &p[((size_t)y * W + x) * 3];
            // The cast lets values wrap past 255: at x = 3999 the ramp gives 254, and noise of 15
            // makes 269, stored as 13 when seed is 0. This leaves a few hard edges at the right of
            // the blue channel.
            px[0] = (uint8_t)((x * 255 / W + (r >> 28)) ^ seed);
            px[1] = (uint8_t)(y * 255 / H + ((r >> 24) & 7));
            px[2] = (uint8_t)((x + y) * 255 / (W + H) + seed);
        }
    return p;
}

std::vector<uint8_t> Dib24(const std::vector<uint8_t>& p) {
    const uint32_t stride = W * 3;
    std::vector<uint8_t> dib(40 + (size_t)stride * H);
    BITMAPINFOHEADER h = {40, W, H, 1, 24, BI_RGB, (DWORD)(stride * H), 2835, 2835, 0, 0};
    memcpy(dib.data(), &h, 40);
    // A positive height in the header means bottom-up rows, so the DIB's row 0 is the picture's
    // row 2999. The stride of 12000 is already a multiple of four, so rows need no padding.
    for (int y = 0; y < H; ++y) memcpy(&dib[40 + (size_t)y * stride], &p[(size_t)(H - 1 - y) * stride], stride);
    return dib;
}

// An RLE8 DIB of a 64-level picture: runs where the levels repeat, literals elsewhere.
std::vector<uint8_t> DibRle8(const std::vector<uint8_t>& p) {
    std::vector<uint8_t> data;
    for (int y = H - 1; y >= 0; --y) {
        const uint8_t* row = &p[(size_t)y * W * 3];
        int x = 0;
        while (x < W) {
            // Dropping two bits of green leaves levels 0 to 63, which makes neighbours equal often
            // enough to form runs.
            const uint8_t v = row[3 * x + 1] >> 2;
            int n = 1;
            while (x + n < W && n < 255 && (row[3 * (x + n) + 1] >> 2) == v) ++n;
            // Each run is a count byte and a level byte, and a lone pixel goes out as count 1. The
            // count stops at 255 to fit its byte and is never 0, because a zero there introduces
            // an escape code.
            data.push_back((uint8_t)n);
            data.push_back(v);
            x += n;
        }
        // The pair 0, 0 ends a row; the pair 0, 1 after the last row ends the bitmap.
        data.push_back(0);
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(1);
    std::vector<uint8_t> dib(40 + 1024);
    BITMAPINFOHEADER h = {40, W, H, 1, 8, BI_RLE8, (DWORD)data.size(), 2835, 2835, 256, 0};
    memcpy(dib.data(), &h, 40);
    // Grey palette: blue, green and red of entry i are all i, and the fourth, reserved byte stays
    // zero.
    for (int i = 0; i < 256; ++i) dib[40 + 4 * i] = dib[41 + 4 * i] = dib[42 + 4 * i] = (uint8_t)i;
    dib.insert(dib.end(), data.begin(), data.end());
    return dib;
}

void Print(const char* side, const char* name, double ms) {
    std::printf("%s %s %.2f\n", side, name, ms);
}

// A 24-bit bitmap of the picture's rows.
void MakeBitmap(BitmapHandle* b, const std::vector<uint8_t>& p) {
    V_InitBitmap(b, sizeof *b, W, H, 24);
    V_AllocateBitmap(b, 1);
    // The rows are written between access and release, after the allocation has given the bitmap
    // its storage. Picture row y goes to bitmap row y, with no flip here.
    V_AccessBitmap(b);
    for (int y = 0; y < H; ++y) V_PutBitmapRow(b, &p[(size_t)y * W * 3], y, b->BytesPerLine);
    V_ReleaseBitmap(b);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    const std::vector<uint8_t> picture = Picture(0), other = Picture(77);
    const std::vector<uint8_t> dib = Dib24(picture), rle = DibRle8(picture);
    Save(dir + "/bench.bmp", BmpFile(dib, 54));
    Save(dir + "/bench-other.bgr", other);
    Save(dir + "/bench-picture.bgr", picture);
    Save(dir + "/bench-rle8.bmp", BmpFile(rle, 54 + 1024));
    // UYVY and I420 frames of the picture's channels.
    std::vector<uint8_t> uyvy((size_t)W * H * 2), i420((size_t)W * H * 3 / 2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* px = &picture[((size_t)y * W + x) * 3];
            // The channels are used as they are, without a colour conversion: green as luma, blue
            // as U, red as V. Each pixel has its luma in the second byte; even pixels carry U in
            // the first byte and odd ones V, so a pair shares both.
            uyvy[((size_t)y * W + x) * 2 + 1] = px[1];
            uyvy[((size_t)y * W + x) * 2] = x & 1 ? px[2] : px[0];
            i420[(size_t)y * W + x] = px[1];
            // One chroma sample serves a 2 x 2 block and comes from its top left pixel. The U
            // plane starts at 12,000,000, right after the luma, and the V plane at 15,000,000,
            // which ends the frame at 18,000,000 bytes.
            if (!(x & 1) && !(y & 1)) {
                i420[(size_t)W * H + (y / 2) * (W / 2) + x / 2] = px[0];
                i420[(size_t)W * H * 5 / 4 + (y / 2) * (W / 2) + x / 2] = px[2];
            }
        }
    Save(dir + "/bench.uyvy", uyvy);
    Save(dir + "/bench.i420", i420);

    // The handle starts zeroed because the first lambda calls V_FreeBitmap on it before anything
    // has been converted. Later passes free the bitmap of the pass before.
    BitmapHandle b = {};
    Print("kernel", "read", benchkit::BestMs(7, [&] { V_FreeBitmap(&b); },
                                   [&] { convert_from_dib_bytes(&b, sizeof b, dib.data(), dib.size()); }));
    HGLOBAL written = nullptr;
    BitmapHandle source;
    Print("kernel", "write", benchkit::BestMs(7,
                                 [&] {
                                     // Each pass drops the DIB of the one before and builds the
                                     // source bitmap again. Clearing the handle avoids a second
                                     // free; the last pass's DIB is freed after the loop.
                                     if (written) GlobalFree(written);
                                     written = nullptr;
                                     MakeBitmap(&source, picture);
                                 },
                                 [&] { written = V_ConvertToDIB(&source, 0); }));
    GlobalFree(written);
    V_FreeBitmap(&b);
    Print("kernel", "rle8", benchkit::BestMs(7, [&] { V_FreeBitmap(&b); },
                                   [&] { convert_from_dib_bytes(&b, sizeof b, rle.data(), rle.size()); }));
    V_FreeBitmap(&b);
    {
        // SetDIBits of the same run-length data onto an 8-bit DIB section.
        HDC dc = CreateCompatibleDC(nullptr);
        std::vector<uint8_t> info(rle.begin(), rle.begin() + 40 + 1024);
        BITMAPINFOHEADER* h = (BITMAPINFOHEADER*)info.data();
        // The section needs an uncompressed format, so this copy of the header is changed to
        // BI_RGB, for which an image size of 0 is allowed. SetDIBits still gets the original
        // header, which describes the run-length data.
        h->biCompression = BI_RGB;
        h->biSizeImage = 0;
        void* bits = nullptr;
        HBITMAP section = CreateDIBSection(dc, (BITMAPINFO*)info.data(), DIB_RGB_COLORS, &bits, nullptr, 0);
        Print("gdi", "rle8", benchkit::BestMs(7, [&] {
            SetDIBits(dc, section, 0, H, rle.data() + 1064, (BITMAPINFO*)rle.data(), DIB_RGB_COLORS);
            // GDI may batch calls, so the flush makes the pending work finish inside the measured
            // lambda.
            GdiFlush();
        }));
        DeleteObject(section);
        DeleteDC(dc);
    }
    std::vector<uint8_t> row((size_t)W * 3);
    for (const char* code : {"UYVY", "I420"}) {
        const uint32_t fourcc = dib_fourcc(code[0], code[1], code[2], code[3]);
        const std::vector<uint8_t>& frame = code[0] == 'U' ? uyvy : i420;
        BitmapHandle out;
        V_InitBitmap(&out, sizeof out, W, H, 24);
        V_AllocateBitmap(&out, 1);
        V_AccessBitmap(&out);
        // The bit count matches the frame layout: 16 for UYVY, and 12 for I420, whose pixels take
        // 8 bits of luma and 4 of shared chroma. The output bitmap is opened once, outside the
        // measured work.
        Print("kernel", code[0] == 'U' ? "uyvy" : "i420",
              benchkit::BestMs(7, [&] { decode_yuv_dib(&out, fourcc, code[0] == 'U' ? 16 : 12, frame.data(), row.data()); }));
        V_ReleaseBitmap(&out);
        V_FreeBitmap(&out);
    }
    std::vector<uint8_t> hsv(picture.size());
    Print("kernel", "hsv", benchkit::BestMs(7, [&] { V_ConvertColorSpace(picture.data(), hsv.data(), W * H, 0, 3); }));
    Print("kernel", "hls", benchkit::BestMs(7, [&] { V_ConvertColorSpace(picture.data(), hsv.data(), W * H, 0, 4); }));
    BitmapHandle second;
    MakeBitmap(&second, other);
    MakeBitmap(&source, picture);
    const uint32_t with = COMBINE_WITH_SOURCE | COMBINE_READ_DESTINATION;
    // Neither bitmap is rebuilt between passes or before the xor, so each pass works on what the
    // earlier ones left.
    Print("kernel", "add", benchkit::BestMs(7, [&] { V_CombineBitmaps(&source, 0, 0, W, H, &second, 0, 0, with | 16); }));
    Print("kernel", "xor", benchkit::BestMs(7, [&] {
        V_CombineBitmaps(&source, 0, 0, W, H, &second, 0, 0, with | COMBINE_RASTER | 6);
    }));
    V_FreeBitmap(&source);
    V_FreeBitmap(&second);
    return 0;
}
