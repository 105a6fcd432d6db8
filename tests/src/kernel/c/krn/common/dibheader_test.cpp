// DIB headers: colour counts, bits positions and validity against a host model
// and against the bits offsets that ImageMagick writes into real BMP files; new
// headers read back by Pillow and by GDI; rectangles against a host model.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/dibheader.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

// Exercises the header and rectangle helpers through literal expectations and through a Python
// script that judges recorded results. Put32 and Header build raw input bytes, while MakeDib and
// FileOf turn a header from init_dib_header into a complete BMP file. Four of the five tests write
// their records or pictures to the scratch directory first and then run the script with a mode
// word: headers, init, pillow or rects. The records have no field names or separators, so the
// order and width of the appended values is a contract with the script, and both sides must change
// together. The ImageMagick test needs no script, as the offset stored in the file is its
// yardstick.
const char* const kRef = "tests/src/kernel/c/krn/common/dibheader_ref.py";

// Appends x low byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01. Signed
// values passed in wrap to two's complement, so -1 is stored as four FF bytes.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(x >> (8 * i)));
}

// A header of `size` bytes (40 bytes of room) with the 40-byte form's fields,
// or the core form's for size 12.
std::vector<uint8_t> Header(uint32_t size, int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                            uint32_t used) {
    // The buffer stays at 40 bytes even when size claims 108 or 2001, so a bits position computed
    // from it can lie far past its end and may only be compared, not read.
    std::vector<uint8_t> h(40, 0);
    memcpy(&h[0], &size, 4);
    if (size == 12) {
        // The core form has 16-bit extents, so width and height are cut to their low 16 bits here;
        // compression and used have no field in it and are dropped.
        uint16_t w = (uint16_t)width, hh = (uint16_t)height, planes = 1;
        memcpy(&h[4], &w, 2);
        memcpy(&h[6], &hh, 2);
        memcpy(&h[8], &planes, 2);
        memcpy(&h[10], &bits, 2);
    } else {
        uint16_t planes = 1;
        memcpy(&h[4], &width, 4);
        memcpy(&h[8], &height, 4);
        memcpy(&h[12], &planes, 2);
        memcpy(&h[14], &bits, 2);
        memcpy(&h[16], &compression, 4);
        // Offset 32 is the count of colours used. The image size and resolution fields between it
        // and the compression stay 0.
        memcpy(&h[32], &used, 4);
    }
    return h;
}

// A packed DIB from init_dib_header: header (+ masks), a palette of 2^bits
// non-grey entries for palette depths, and rows of a pattern the host model
// knows (value at x, y from x * 7 + y * 13).
std::vector<uint8_t> MakeDib(int32_t width, int32_t height, int32_t bits, uint32_t* written) {
    std::vector<uint8_t> dib(DIB_HEADER_WITH_MASKS_BYTES, 0);
    // The depth that comes back may differ from the one asked for, so the palette, stride and
    // pixels below all follow b and not bits.
    const uint32_t b = init_dib_header((BITMAPINFOHEADER*)dib.data(), width, height, bits);
    *written = b;
    // h points into the vector, so it must be read before the palette and rows are appended:
    // growth may move the storage and leave h dangling.
    const BITMAPINFOHEADER* h = (const BITMAPINFOHEADER*)dib.data();
    dib.resize(40 + (h->biCompression == BI_BITFIELDS ? 12 : 0));
    // Entry i is stored as blue 3i mod 256, green 255 - i, red i, then 0; entry 5 gives 15, 250,
    // 5, 0. Red equals green only if 2i is 255, which no whole number meets, so no entry is grey
    // and swapped channels show up.
    if (b <= 8)
        for (uint32_t i = 0; i < (1u << b); ++i) Put32(dib, (uint32_t)(i * 3 & 255) | (255 - i) << 8 | i << 16);
    const uint32_t stride = (uint32_t)dib_row_bytes(width, b);
    const int32_t rows = height < 0 ? -height : height;
    for (int32_t r = 0; r < rows; ++r) {
        // Here r counts rows as stored and y as seen. With 4 rows, stored row 0 is image row 3 for
        // a positive height and image row 0 for a negative one.
        const int32_t y = height < 0 ? r : rows - 1 - r;  // image row shown at the top first
        // Starting from zeros gives the padding bytes a known value and lets the packed depths
        // below OR their pixels in.
        std::vector<uint8_t> row(stride, 0);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = (uint32_t)(x * 7 + y * 13);
            if (b <= 8) {
                // Pixels are packed from the high bits down. At 4 bits, x = 1 gives bit 4 and a
                // shift of 0, the low half of byte 0; at 1 bit, x = 9 lands in byte 1 with a shift
                // of 6. This holds only for depths that divide 8, where no pixel straddles two
                // bytes.
                const uint32_t bit = x * b, value = v & ((1u << b) - 1);
                row[bit / 8] |= (uint8_t)(value << (8 - b - bit % 8));
            } else if (b == 16) {
                // The mask applies after the multiplication and keeps bit 15 clear, leaving 15
                // bits of colour. At x = 1, y = 1, v is 20 and the word is 740.
                const uint16_t w = (uint16_t)(v * 37 & 0x7FFF);
                memcpy(&row[2 * x], &w, 2);
            } else {
                const uint32_t px = b / 8;
                // Channels sit 50 apart so that a swapped order is visible, and they wrap at 256:
                // v = 223 stores 223, 17, 67.
                for (uint32_t c = 0; c < px; ++c) row[px * x + c] = (uint8_t)(v + 50 * c);
            }
        }
        dib.insert(dib.end(), row.begin(), row.end());
    }
    return dib;
}

// Puts the 14-byte BMP file header in front of a packed DIB. The bits offset comes from
// dib_bits_pointer, so a wrong position there makes a reader of the file pick up the wrong pixels.
// The DIB must be one for which that pointer is not null.
std::vector<uint8_t> FileOf(const std::vector<uint8_t>& dib) {
    std::vector<uint8_t> f = {'B', 'M'};
    Put32(f, (uint32_t)(14 + dib.size()));
    Put32(f, 0);
    Put32(f, (uint32_t)(14 + (dib_bits_pointer(dib.data()) - dib.data())));
    f.insert(f.end(), dib.begin(), dib.end());
    return f;
}

}  // namespace

// Records 56 bytes per case: the 40 header bytes, then colours used, palette bytes, bits offset
// and validity as four 32-bit words. The case table holds inputs only; what each should give is
// left to the model, and the literal checks after the loop pin a few results without it.
TEST(DibHeader, ColourCountsBitsAndValidityMatchTheModel) {
    REQUIRE_REFERENCE();
    struct Case {
        uint32_t size;
        int32_t width, height;
        uint16_t bits;
        uint32_t compression, used;
    };
    std::vector<Case> cases = {
        // Worked examples.
        {40, 10, 10, 8, 0, 16},
        {40, 10, 10, 8, 0, 0},
        {40, 10, 10, 16, 3, 0},
        {40, 10, 10, 24, 0, 0},
        {12, 10, 10, 8, 0, 0},
        {11, 10, 10, 8, 0, 0},
        {2001, 10, 10, 8, 0, 0},
        {40, 0, 10, 8, 0, 0},
        {40, 10, 0, 8, 0, 0},
        {40, 10, -100, 8, 0, 0},
        // Colour counts the depth cannot index, and core headers at depths the core format lacks.
        {40, 10, 10, 8, 0, 257},
        {40, 10, 10, 1, 0, 3},
        {40, 10, 10, 4, 0, 17},
        {40, 10, 10, 16, 0, 65537},
        {40, 10, 10, 24, 0, 1u << 24},
        {40, 10, 10, 24, 0, (1u << 24) + 1},
        {40, 10, 10, 32, 0, 0xFFFFFFFFu},
        {12, 10, 10, 16, 0, 0},
        {12, 10, 10, 2, 0, 0},
        {12, 10, 10, 32, 0, 0},
        {12, 10, 10, 24, 0, 0},
        {12, 10, 10, 1, 0, 0},
        {12, 10, 10, 4, 0, 0},
        // Bit-field masks: inside the header of a longer version, after a 40-byte one.
        {108, 10, 10, 16, 3, 0},
        {124, 10, 10, 32, 3, 0},
        {124, 10, 10, 16, 3, 3},
        {56, 10, 10, 32, 3, 0},
        {40, 10, 10, 32, 3, 0},
        {40, 10, 10, 32, 0, 0},
        {40, 10, 10, 16, 3, 3},
        // Sizes of the later versions, top-down ones refused.
        {124, 10, -10, 24, 0, 0},
        {124, 0x6FFFFFFF, 0x70000000, 24, 0, 0},
        {124, 0x70000000, 1, 24, 0, 0},
        {40, 0x6FFFFFFF, -0x6FFFFFFF, 24, 0, 0},
        {40, 0x70000000, 1, 24, 0, 0},
        {40, 1, (int32_t)0x80000000, 24, 0, 0},
        {12, 0, 5, 8, 0, 0},
        {12, 5, 0, 8, 0, 0},
        {40, 10, 10, 2, 0, 0},
        {40, 10, 10, 0, 0, 0},
        {40, 10, 10, 48, 0, 0},
        // YUV codes carry no colour table, at 8 bits or fewer too, whatever colours used says.
        {40, 8, 2, 8, 0x31313259 /* Y211 */, 0},
        {40, 8, 2, 8, 0x31313259, 16},
        {40, 16, 16, 9, 0x39555659 /* YVU9 */, 0},
        {40, 8, 4, 16, 0x32595559 /* YUY2 */, 7},
        {108, 8, 2, 8, 0x31313259, 0},
        {40, 8, 2, 8, 0x47504A4D /* MJPG */, 0},
    };
    // Sizes too short for the fields of the 40-byte form.
    for (uint32_t size = 13; size < 40; ++size) cases.push_back({size, 10, 10, 8, 0, 0});
    std::vector<uint8_t> out;
    for (const Case& c : cases) {
        std::vector<uint8_t> h = Header(c.size, c.width, c.height, c.bits, c.compression, c.used);
        const uint8_t* bits = dib_bits_pointer(h.data());
        out.insert(out.end(), h.begin(), h.end());
        // An error code keeps its bit pattern through the cast, so refusals are recorded like any
        // other result.
        Put32(out, (uint32_t)dib_colors_used(h.data()));
        Put32(out, (uint32_t)dib_palette_bytes(h.data()));
        // The offset from the header is stored because an address would change from run to run;
        // all ones stands for a null pointer.
        Put32(out, bits ? (uint32_t)(bits - h.data()) : 0xFFFFFFFFu);
        Put32(out, (uint32_t)is_valid_dib_header(h.data()));
    }
    EXPECT_EQ(is_valid_dib_header(nullptr), 0);
    // Where the bits start: after the masks of a 40-byte header, after a 768-byte
    // core table, right after a bit-field header of a later version.
    std::vector<uint8_t> h = Header(40, 10, 10, 16, BI_BITFIELDS, 0);
    EXPECT_EQ(dib_bits_pointer(h.data()) - h.data(), 52);
    h = Header(12, 10, 10, 8, 0, 0);
    // Core palette entries take 3 bytes, not 4, so 256 of them make 768.
    EXPECT_EQ(dib_bits_pointer(h.data()) - h.data(), 12 + 768);
    h = Header(124, 10, 10, 32, BI_BITFIELDS, 0);
    EXPECT_EQ(dib_bits_pointer(h.data()) - h.data(), 124);
    h = Header(12, 10, 10, 16, 0, 0);
    EXPECT_EQ(dib_colors_used(h.data()), KERNEL_ERROR_INVALID_DIB) << "a core header at 16 bits";
    EXPECT_EQ(dib_bits_pointer(h.data()), nullptr);
    // Eight bits index 256 colours, so 257 is the smallest count that is too large.
    h = Header(40, 10, 10, 8, 0, 257);
    EXPECT_EQ(dib_colors_used(h.data()), KERNEL_ERROR_INVALID_DIB) << "257 colours at 8 bits";
    EXPECT_EQ(is_valid_dib_header(h.data()), 0);
    const std::string file = host::ScratchDir() + "/dib-headers.bin";
    ASSERT_TRUE(host::WriteFile(file, out));
    EXPECT_REFERENCE(kRef, "headers " + host::Quote(file));
}

// Records per case the three inputs, the returned depth and then the whole header buffer, so the
// model sees refused images as well as accepted ones.
TEST(DibHeader, NewHeadersMatchTheModelAndRefuseImagesBeyondThirtyTwoBits) {
    REQUIRE_REFERENCE();
    struct Case {
        int32_t width, height, bits;
    } cases[] = {{10, 10, 1},
                 {10, 3, 3},
                 {7, 2, 12},
                 {5, 5, 32},
                 {5, 5, 16},
                 {3, 4, 24},
                 {9, 9, 6},
                 {1, 1, 0},
                 {100, -20, 8},
                 {1000, 1000, 48},
                 {3, 3, 64},
                 {2, 2, 7},
                 {0, 5, 24},
                 {5, 0, 24},
                 // 64-bit sizes: 65536 x 65537 at 32 bits is 2^34 bytes; 32-bit arithmetic made it 262,144.
                 {65536, 65537, 32},
                 {65536, -65537, 32},
                 {0x7FFFFFFF, 1, 1},
                 {-1, 5, 8},
                 {32768, 32768, 32},
                 {32768, 32767, 32}};
    std::vector<uint8_t> out;
    for (const Case& c : cases) {
        // The 0xCD fill makes bytes the call leaves alone stand out in the record; a zeroed buffer
        // would hide a field that was never written.
        std::vector<uint8_t> h(DIB_HEADER_WITH_MASKS_BYTES, 0xCD);
        const uint32_t written = init_dib_header((BITMAPINFOHEADER*)h.data(), c.width, c.height, c.bits);
        Put32(out, (uint32_t)c.width);
        Put32(out, (uint32_t)c.height);
        Put32(out, (uint32_t)c.bits);
        Put32(out, written);
        out.insert(out.end(), h.begin(), h.end());
    }
    EXPECT_EQ(init_dib_header(nullptr, 5, 5, 8), 0u);
    EXPECT_EQ(dib_block_size(0xFFFFFFFFu, 1, 0, 0, 8), 0u) << "header and table alone pass 32 bits";
    // Four pixels at 8 bits fill a 4-byte row, and four such rows add 16 bytes to the header and
    // table.
    EXPECT_EQ(dib_block_size(40, 1024, 4, 4, 8), 40u + 1024 + 16);
    // The ull suffix keeps the expected product in 64 bits: 262,144 bytes a row times 65,537 rows
    // is 17,180,131,328.
    EXPECT_EQ(dib_image_size(65536, 65537, 32), 65536ull * 4 * 65537);
    const std::string file = host::ScratchDir() + "/dib-init.bin";
    ASSERT_TRUE(host::WriteFile(file, out));
    EXPECT_REFERENCE(kRef, "init " + host::Quote(file));
}

TEST(DibHeader, ImageMagickFilesFindTheirBitsWhereTheFileSaysTheyAre) {
    struct File {
        const char* name;
        const char* args;
        const char* format;
    } files[] = {
        {"rose-p1.bmp", "rose: -colors 2 -type palette -compress none", "bmp3"},
        {"rose-p4.bmp", "rose: -colors 16 -compress none", "bmp3"},
        {"rose-p8.bmp", "rose: -colors 200 -compress none", "bmp3"},
        {"rose-rle8.bmp", "rose: -colors 200 -compress RLE", "bmp3"},
        {"rose-t24.bmp", "rose: -type truecolor", "bmp3"},
        {"rose-core24.bmp", "rose:", "bmp2"},
        {"rose-core4.bmp", "rose: -colors 16", "bmp2"},
        {"rose-v5-24.bmp", "rose: -type truecolor", "bmp"},
        {"rose-v5-32.bmp", "rose: -alpha set -channel A -evaluate set 50%", "bmp"},
        {"rose-v5-565.bmp", "rose: -define bmp:subtype=RGB565", "bmp"},
        {"rose-v5-555.bmp", "rose: -define bmp:subtype=RGB555", "bmp"},
    };
    for (const File& f : files) {
        const std::string path = pictures::MakeFile(f.name, f.args, f.format);
        if (path.empty()) GTEST_SKIP() << "ImageMagick is missing";
        std::vector<uint8_t> data;
        ASSERT_TRUE(host::ReadFile(path, &data)) << f.name;
        // 54 bytes are the file header plus a 40-byte DIB header, so the reads at offsets 10 and
        // 14 below stay inside the data.
        ASSERT_GT(data.size(), 54u);
        uint32_t offBits;
        // Copied rather than read through a pointer, since offset 10 is not a multiple of 4.
        memcpy(&offBits, &data[10], 4);
        const uint8_t* header = &data[14];
        EXPECT_EQ(is_valid_dib_header(header), 1) << f.name;
        const uint8_t* bits = dib_bits_pointer(header);
        ASSERT_NE(bits, nullptr) << f.name;
        // The stored offset counts from the start of the file, not from the DIB header, so the
        // difference is taken from data.data(). A 40-byte header with neither masks nor palette
        // gives 14 + 40 = 54.
        EXPECT_EQ((uint32_t)(bits - data.data()), offBits)
            << f.name << ": header " << dib_header_size(header) << " bytes, " << dib_bit_count(header) << " bits";
    }
}

// Proves the made headers by having other decoders read whole pictures through them. Depths up to
// 24 bits go to Pillow as files, in one script run over the collected list; the 32-bit case is
// drawn by GDI and compared pixel by pixel here.
TEST(DibHeader, PillowAndGdiReadTheHeadersTheKernelMakes) {
    REQUIRE_REFERENCE();
    const std::string dir = host::ScratchDir() + "/dib-made";
    // Emptied first so that pictures of an earlier run do not linger beside the new ones.
    host::Run("rm -rf " + host::Quote(dir) + " && mkdir -p " + host::Quote(dir));
    struct Case {
        int32_t width, height, bits;
    } cases[] = {{1, 1, 1},  {33, 5, 1}, {7, 3, 2},  {13, 4, 3}, {9, 6, 4},  {11, 3, 5},
                 {17, 9, 8}, {6, -4, 8}, {5, 3, 16}, {7, 5, 24}, {31, 2, 24}};
    std::string list;
    for (const Case& c : cases) {
        uint32_t written = 0;
        const std::vector<uint8_t> dib = MakeDib(c.width, c.height, c.bits, &written);
        ASSERT_NE(written, 0u);
        // The name carries the signed height and the depth actually written, so a top-down picture
        // reads like 6x-4x8.bmp.
        const std::string name = dir + "/" + std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                 std::to_string(written) + ".bmp";
        ASSERT_TRUE(host::WriteFile(name, FileOf(dib)));
        list += " " + host::Quote(name);
    }
    EXPECT_REFERENCE(kRef, "pillow" + list);

    // Pillow has no red-first 32-bit masks: GDI draws that one into a blue-first section.
    uint32_t written = 0;
    const int32_t w = 5, h = 3;
    const std::vector<uint8_t> dib = MakeDib(w, h, 32, &written);
    ASSERT_EQ(written, 32u);
    // Zeroed fields leave the compression at BI_RGB, which at 32 bits means bytes in the order
    // blue, green, red, unused.
    BITMAPINFO target = {};
    target.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    target.bmiHeader.biWidth = w;
    // A negative height makes the section top-down, so image row y starts at pixel y * w. The
    // source DIB is bottom-up, and GDI has to turn it over.
    target.bmiHeader.biHeight = -h;
    target.bmiHeader.biPlanes = 1;
    target.bmiHeader.biBitCount = 32;
    void* pixels = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP section = CreateDIBSection(dc, &target, DIB_RGB_COLORS, &pixels, nullptr, 0);
    ASSERT_NE(section, nullptr);
    // SetDIBitsToDevice draws into whatever bitmap the DC holds, so the section must be selected
    // before the call.
    HGDIOBJ old = SelectObject(dc, section);
    // The return value is the number of scan lines set, hence h on success.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, dib_bits_pointer(dib.data()), (const BITMAPINFO*)dib.data(),
                                DIB_RGB_COLORS),
              h);
    // GDI may batch drawing calls; without the flush the section's memory could be read before the
    // pixels arrive.
    GdiFlush();
    const uint8_t* p = (const uint8_t*)pixels;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t v = (uint8_t)(x * 7 + y * 13);
            // Rows of 32-bit pixels need no padding, so the index is plain 4 * (y * w + x). At x =
            // 4, y = 2, v is 54 and the section holds 154, 104, 54.
            const uint8_t* px = p + 4 * (y * w + x);
            // Stored bytes v, v + 50, v + 100 are red, green, blue under the kernel's masks.
            EXPECT_EQ(px[2], v) << x << "," << y;
            EXPECT_EQ(px[1], (uint8_t)(v + 50)) << x << "," << y;
            EXPECT_EQ(px[0], (uint8_t)(v + 100)) << x << "," << y;
        }
    // A bitmap cannot be deleted while selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(section);
    DeleteDC(dc);
}

// Fixes the edge cases with worked rectangles, then records 2000 random rounds of 32 words each:
// both inputs, the aspect and offset, then the results of the five operations in call order.
TEST(DibHeader, RectanglesMatchTheModel) {
    REQUIRE_REFERENCE();
    RECT r, a, b;
    // Worked examples.
    set_rect(&a, 0, 0, 10, 10);
    set_rect(&b, 10, 0, 20, 10);
    // Right and bottom edges are exclusive, so rectangles that only touch at 10 do not overlap.
    // The result is still written, as the empty span from 10 to 10.
    EXPECT_EQ(intersect_rect(&r, &a, &b), 0);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 10);
    set_rect(&a, 5, 5, 5, 9);
    set_rect(&b, 1, 2, 3, 4);
    // The first rectangle has no width, so it adds nothing to the union and the result is exactly
    // the second.
    EXPECT_EQ(union_rect(&r, &a, &b), 1);
    EXPECT_TRUE(EqualRect(&r, &b));
    set_rect(&r, 0, 0, 100, 50);
    // The height limits here: 50 * 4 / 3 is 66.67, rounded to a width of 67, which is also the
    // return value.
    EXPECT_EQ(fit_rect_to_aspect(&r, 4, 3), 67);
    EXPECT_EQ(r.bottom, 50);
    set_rect(&r, 0, 0, 40, 50);
    // A height of 50 would need a width of 67, more than the 40 there is, so the width stays and
    // the height becomes 40 * 3 / 4 = 30.
    EXPECT_EQ(fit_rect_to_aspect(&r, 4, 3), 40);
    EXPECT_EQ(r.bottom, 30);
    EXPECT_EQ(set_rect(&r, 1, 2, 3, 4), 4);
    // A null rectangle makes these calls return 0, while is_rect_empty counts null as empty and
    // returns 1.
    EXPECT_EQ(offset_rect(nullptr, 1, 1), 0);
    EXPECT_EQ(intersect_rect(&r, nullptr, &a), 0);
    EXPECT_EQ(union_rect(&r, &a, nullptr), 0);
    EXPECT_EQ(is_rect_empty(nullptr), 1);

    // Seeded random rectangles, empty and inverted ones among them.
    std::mt19937 rng(7);
    // Gives -20 to 20. The cast comes before the subtraction, which would otherwise wrap in
    // unsigned arithmetic.
    auto coord = [&]() { return (int32_t)(rng() % 41) - 20; };
    std::vector<uint8_t> out;
    for (int i = 0; i < 2000; ++i) {
        // C++ does not fix the order in which the four arguments are evaluated, so another
        // compiler may build other rectangles from the same seed. The record holds the rectangles
        // themselves, so the model does not depend on it.
        set_rect(&a, coord(), coord(), coord(), coord());
        set_rect(&b, coord(), coord(), coord(), coord());
        // The aspect terms run from 1 to 9, so neither side of the ratio is ever 0.
        const int32_t wu = (int32_t)(rng() % 9) + 1, hu = (int32_t)(rng() % 9) + 1, dx = coord(), dy = coord();
        for (const RECT* q : {&a, &b}) {
            Put32(out, q->left);
            Put32(out, q->top);
            Put32(out, q->right);
            Put32(out, q->bottom);
        }
        Put32(out, wu);
        Put32(out, hu);
        Put32(out, dx);
        Put32(out, dy);
        Put32(out, is_rect_empty(&a));
        // 99 lies outside the range of the coordinates, so an output left unwritten is
        // recognisable in the record. The offset and fit calls change their rectangle in place and
        // therefore work on copies of a.
        RECT in = {99, 99, 99, 99}, un = in, off = a, fit = a;
        Put32(out, intersect_rect(&in, &a, &b));
        Put32(out, in.left);
        Put32(out, in.top);
        Put32(out, in.right);
        Put32(out, in.bottom);
        Put32(out, union_rect(&un, &a, &b));
        Put32(out, un.left);
        Put32(out, un.top);
        Put32(out, un.right);
        Put32(out, un.bottom);
        offset_rect(&off, dx, dy);
        Put32(out, off.left);
        Put32(out, off.top);
        Put32(out, off.right);
        Put32(out, off.bottom);
        Put32(out, (uint32_t)fit_rect_to_aspect(&fit, wu, hu));
        Put32(out, fit.left);
        Put32(out, fit.top);
        Put32(out, fit.right);
        Put32(out, fit.bottom);
    }
    const std::string file = host::ScratchDir() + "/rects.bin";
    ASSERT_TRUE(host::WriteFile(file, out));
    EXPECT_REFERENCE(kRef, "rects " + host::Quote(file));
}
