// Colour resolution of real pictures to 8, 4 and 1 bits with every palette type
// and dither method, in place, into a destination and to a row callback; deeper
// outputs and their orders; the list form; progress, stops, failures, refusals.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/colorres.h"
#include "src/kernel/c/krn/common/dib.h"
#include "src/kernel/c/krn/common/list.h"
#include "src/kernel/c/krn/common/optpal.h"
#include "src/kernel/c/krn/common/pixel.h"
#include "src/kernel/c/krn/common/respalette.h"
#include "src/kernel/c/krn/common/rowconvert.h"
#include "src/kernel/c/krn/common/windith.h"
#include "tests/src/kernel/c/krn/common/colourbitmaps.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"

using namespace colourkit;

namespace {

const char* const kDitherModel = "tests/src/kernel/c/krn/common/windith_ref.py";

// Picture samples are packed blue, green, red with no padding between rows, so the source stride
// is given as 3 * width and not as the padded stride of a stored 24-bit row.
void MakeBgr(BitmapHandle* b, const pictures::Picture& p) { Make(b, p.width, p.height, 24, 1, p.samples, 3 * p.width); }

// The pixel bits of stored or tight rows, tight, with the bits past the last
// pixel cleared.
std::vector<uint8_t> PixelBits(const uint8_t* rows, uint32_t stride, int32_t width, int32_t height, int32_t bits) {
    // used is the number of bytes a row's pixels touch and tail the number of bits used in the
    // last one. At 1 bit a width of 70 gives used = 9 and tail = 6; a tail of 0 means the last
    // byte is full. The 64-bit product keeps width * bits from overflowing.
    const uint32_t used = (uint32_t)(((int64_t)width * bits + 7) / 8), tail = (uint32_t)(((int64_t)width * bits) % 8);
    std::vector<uint8_t> out((size_t)used * height);
    for (int32_t y = 0; y < height; ++y) {
        memcpy(&out[(size_t)y * used], rows + (size_t)y * stride, used);
        // With tail = 6, 0xFF00 >> 6 is 0x3FC, whose low byte 0xFC keeps the top six bits. The
        // cleared bits belong to no pixel, so two conversions may differ there and still compare
        // equal.
        if (tail) out[(size_t)y * used + used - 1] &= (uint8_t)(0xFF00 >> tail);
    }
    return out;
}

// The user data of CollectRow: rows holds each delivered row with its padding, and stride is what
// PixelBits needs to strip that padding later.
struct Collected {
    std::vector<uint8_t> rows;
    uint32_t stride = 0;
    // Number of the call that answers 0. The default -1 never stops, because calls is already 1 at
    // the first comparison.
    int stopAfter = -1;
    int calls = 0;
};
// Expects one row per call and takes the row size from the destination handle it is given, which
// also works when the caller passed a null destination and has no handle of its own to ask.
int CollectRow(BitmapHandle* destination, uint8_t* row, int32_t rows, void* user) {
    Collected* c = (Collected*)user;
    EXPECT_EQ(rows, 1);
    c->stride = destination->BytesPerLine;
    c->rows.insert(c->rows.end(), row, row + destination->BytesPerLine);
    // The count goes up before the comparison and the row is already stored: with stopAfter = 3
    // the first two calls return 1, the third returns 0, and three rows are kept.
    return ++c->calls == c->stopAfter ? 0 : 1;
}

// The three ways to convert give the same pixels and palette: in place, into a
// destination (the source untouched) and to the row callback only.
struct Result {
    // The other fields are filled only when this is 1; after a failure pixels and palette stay
    // empty and colors stays 0.
    int status = 0;
    std::vector<uint8_t> pixels;
    std::vector<RGBQUAD> palette;
    uint32_t colors = 0;
};
// A palette that is given must have 256 entries even for 4-bit and 1-bit output, because the whole
// range palette to palette + 256 is copied. The result comes from the in-place run, and the other
// two runs are checked against it here.
Result ConvertThreeWays(const pictures::Picture& p, int32_t bits, uint32_t flags, const RGBQUAD* palette,
                        uint32_t count) {
    Result r;
    BitmapHandle inPlace, source, dest;
    MakeBgr(&inPlace, p);
    MakeBgr(&source, p);
    // Each call gets its own copy of the caller's palette, which it may fill in.
    std::vector<RGBQUAD> own1 = palette ? std::vector<RGBQUAD>(palette, palette + 256) : std::vector<RGBQUAD>();
    // Both copies are taken before the first conversion, so nothing that call writes into own1 can
    // reach the later ones.
    std::vector<RGBQUAD> own2 = own1, own3 = own1;
    // 216 is the handle size that the call checks; the Refusals test passes 200 and gets -789.
    r.status = V_SetBitmapColorResolution(&inPlace, &inPlace, 216, bits, flags, palette ? own1.data() : nullptr, 0,
                                          count, nullptr, nullptr);
    EXPECT_EQ(V_SetBitmapColorResolution(&source, &dest, 216, bits, flags, palette ? own2.data() : nullptr, 0, count,
                                         nullptr, nullptr),
              r.status);
    // This run reads the same source handle as the one before it, so it also depends on the
    // destination form having left the source alone.
    Collected c;
    EXPECT_EQ(V_SetBitmapColorResolution(&source, nullptr, 0, bits, flags, palette ? own3.data() : nullptr, 0, count,
                                         CollectRow, &c),
              r.status);
    if (r.status == 1) {
        EXPECT_EQ(inPlace.BitsPerPixel, bits);
        EXPECT_EQ(source.BitsPerPixel, 24) << "the source stays";
        // Each of the three outputs is reduced with its own stride, so row padding takes no part
        // in the comparison.
        r.pixels = PixelBits(Rows(&inPlace).data(), inPlace.BytesPerLine, p.width, p.height, bits);
        EXPECT_EQ(PixelBits(Rows(&dest).data(), dest.BytesPerLine, p.width, p.height, bits), r.pixels);
        EXPECT_EQ(PixelBits(c.rows.data(), c.stride, p.width, p.height, bits), r.pixels);
        r.colors = inPlace.nColors;
        EXPECT_EQ(dest.nColors, r.colors);
        // Only depths up to 8 bits are compared by palette; for deeper outputs Result::palette
        // stays empty.
        if (bits <= 8) {
            r.palette.assign(inPlace.pPalette, inPlace.pPalette + inPlace.nColors);
            EXPECT_EQ(memcmp(dest.pPalette, inPlace.pPalette, inPlace.nColors * sizeof(RGBQUAD)), 0);
        }
    }
    V_FreeBitmap(&inPlace);
    V_FreeBitmap(&source);
    V_FreeBitmap(&dest);
    return r;
}

// The picture dithered straight through the dithering engine.
std::vector<uint8_t> DitherDirectly(const pictures::Picture& p, int32_t method, const RGBQUAD* palette,
                                    uint32_t count, uint32_t bits, uint32_t* lookup) {
    // The handle gets no pixel data. It carries only the size and the dither method for the
    // engine, and the rows come straight from the picture.
    BitmapHandle b;
    V_InitBitmap(&b, 216, p.width, p.height, 24);
    b.DitherMethod = method;
    // start_bitmap_dither comes before the first row and end_bitmap_dither after the last. Rows go
    // in from top to bottom, since error diffusion passes the error of one row on to the next.
    EXPECT_EQ(start_bitmap_dither(&b, palette, count, bits, lookup), 1);
    const uint32_t stride = Stride(p.width, (int32_t)bits);
    std::vector<uint8_t> out((size_t)stride * p.height);
    for (int32_t y = 0; y < p.height; ++y) dither_row(&b, p.Row(y), &out[(size_t)y * stride]);
    end_bitmap_dither(&b);
    return PixelBits(out.data(), stride, p.width, p.height, (int32_t)bits);
}

}  // namespace

// Every palette type and method at 8, 4 and 1 bits on rose: and plasma: agrees
// three ways and with the dithering engine; rose: also against the numpy model.
TEST(ColorResolution, EveryPaletteTypeAndMethodToPaletteDepths) {
    REQUIRE_REFERENCE();
    pictures::Picture rose, plasma;
    ASSERT_TRUE(pictures::Load("rose:", "bgr", &rose));
    ASSERT_TRUE(pictures::Load("-size 640x480 -seed 7 plasma:", "bgr", &plasma));
    std::mt19937 g(12);
    std::vector<RGBQUAD> callers(256);
    // The seed is fixed and braced initialisers are evaluated from left to right, so every run
    // gets the same palette.
    for (auto& e : callers) e = {(BYTE)g(), (BYTE)g(), (BYTE)g(), 0};
    // Collects the rose: cases of all the loops below, so that the model script checks them
    // together in one call at the end.
    RowRecords model;
    for (const pictures::Picture* p : {&rose, &plasma})
        for (int32_t bits : {8, 4, 1})
            for (uint32_t type : {0x1u, 0x40u, 0x10u, 0x0u, 0x200u}) {
                // The colour cube exists only at 8 bits; the Refusals test expects -13 for it at 4
                // bits.
                if (type == 0x40 && bits != 8) continue;
                for (uint32_t method = 0; method <= 8; ++method) {
                    // The plasma is large: its diffusion kernels once, at 4 bits.
                    if (p == &plasma && method >= 2 && method <= 6 && bits != 4) continue;
                    const RGBQUAD* pal = type == 0x10 ? callers.data() : nullptr;
                    // The method number is turned into flag bits and joined with the palette type.
                    // The colour count is passed as 0, and the result must still have 1 << bits
                    // colours: 256, 16 or 2.
                    const Result r = ConvertThreeWays(*p, bits, type | colorres_dither_flags(method), pal, 0);
                    ASSERT_EQ(r.status, 1) << "type " << type << " method " << method << " bits " << bits;
                    const uint32_t n = 1u << bits;
                    ASSERT_EQ(r.colors, n);
                    // The palette of each type.
                    const RGBQUAD* typePalette = type == 0x1    ? get_fixed_palette_table(bits)
                                                 : type == 0x40 ? get_color_cube_palette()
                                                 : type == 0x10 ? callers.data()
                                                                : nullptr;
                    // Null for types 0x0 and 0x200, whose palette is computed from the picture and
                    // is checked against the optimiser below.
                    if (typePalette) {
                        EXPECT_EQ(memcmp(r.palette.data(), typePalette, n * 4), 0) << type;
                    }
                    uint32_t* lookup = nullptr;
                    // Repeats the palette optimisation on a fresh copy of the picture. Only type
                    // 0x0 also asks for the lookup table, which the direct dithering then needs in
                    // order to choose the same entries.
                    if (type == 0x0 || type == 0x200) {
                        BitmapHandle b;
                        MakeBgr(&b, *p);
                        RGBQUAD optimised[256];
                        uint32_t count = n, approximate = 0;
                        ASSERT_EQ(V_CreateOptimizedPalette(&b, optimised, &count, 256, nullptr, 0,
                                                           type == 0 ? &lookup : nullptr, &approximate, 0),
                                  1);
                        // The picture has more colours than the palette holds, so this is the
                        // approximate case; exact palettes are covered by
                        // FewColoursGiveAnExactPalette.
                        ASSERT_EQ(approximate, 1u);
                        EXPECT_EQ(memcmp(r.palette.data(), optimised, n * 4), 0);
                        V_FreeBitmap(&b);
                    }
                    // Dithers with the palette the conversion returned, so a mismatch here points
                    // at the pixels and not at the choice of palette.
                    EXPECT_EQ(DitherDirectly(*p, (int32_t)method, r.palette.data(), n, (uint32_t)bits, lookup), r.pixels)
                        << "type " << type << " method " << method << " bits " << bits;
                    // The table belongs to this loop pass. For types other than 0x0 the pointer is
                    // still null at this point.
                    heap_free(lookup);
                    // Type 0x0 is left out because it is matched through the lookup table, which
                    // the record does not carry. All nine methods are recorded at 4 bits, but only
                    // methods 0 and 1 at 8 bits and 1 bit.
                    if (p == &rose && type != 0x0 && (bits == 4 || method <= 1)) {
                        // The palette block has 256 entries at every depth; those past n are zero.
                        std::vector<RGBQUAD> full(256, RGBQUAD{0, 0, 0, 0});
                        std::copy(r.palette.begin(), r.palette.end(), full.begin());
                        // The order of these fields and of the blocks after them is the record
                        // layout, and the grey record in DeeperOutputsAndGrey has to follow it
                        // too. The last field is 0 for the fixed palette and 1 for other types.
                        for (int64_t v : {(int64_t)method, (int64_t)bits, (int64_t)n, (int64_t)rose.width,
                                          (int64_t)rose.height, (int64_t)(type != 0x1)})
                            model.Field(v);
                        model.Block(full);
                        model.Block(rose.samples);
                        model.Block(r.pixels);
                    }
                }
            }
    EXPECT_REFERENCE(kDitherModel, "dither " + model.Save("colorres-model.bin"));
}

// 256 colours or fewer: an exact palette of the picture's colours, sorted,
// matched without dithering, so every pixel keeps its colour.
TEST(ColorResolution, FewColoursGiveAnExactPalette) {
    pictures::Picture few;
    ASSERT_TRUE(pictures::Load("rose: +dither -colors 200", "bgr", &few));
    // Used as an ordered set, with the mapped value ignored. Red sits in the high bits of the key,
    // so iteration runs by red, then green, then blue, the order expected of the exact palette.
    std::map<uint32_t, int> colours;
    for (size_t i = 0; i < few.samples.size(); i += 3)
        colours[(uint32_t)few.samples[i + 2] << 16 | few.samples[i + 1] << 8 | few.samples[i]] = 0;
    ASSERT_LE(colours.size(), 200u);
    for (uint32_t method : {0u, 1u, 7u}) {
        const Result r = ConvertThreeWays(few, 8, colorres_dither_flags(method), nullptr, 0);
        ASSERT_EQ(r.status, 1);
        // An exact palette is as long as the number of distinct colours, not padded to 256.
        EXPECT_EQ(r.colors, colours.size());
        size_t k = 0;
        for (const auto& c : colours) {
            const RGBQUAD& e = r.palette[k++];
            EXPECT_EQ((uint32_t)e.rgbRed << 16 | e.rgbGreen << 8 | e.rgbBlue, c.first);
        }
        // At 8 bits the tight pixels are one byte each, so index i here is the same pixel as
        // samples 3 * i to 3 * i + 2.
        for (size_t i = 0; i < r.pixels.size(); ++i) {
            const RGBQUAD& e = r.palette[r.pixels[i]];
            ASSERT_EQ(e.rgbBlue, few.samples[3 * i]) << "pixel " << i << " method " << method;
            ASSERT_EQ(e.rgbGreen, few.samples[3 * i + 1]);
            ASSERT_EQ(e.rgbRed, few.samples[3 * i + 2]);
        }
    }
}

// Outputs above 8 bits in each order the flags name, against the row engine;
// wizard: to grey of 12, 16 and 32 bits against the grey rule, and to an 8-bit
// grey palette against the dithering model.
TEST(ColorResolution, DeeperOutputsAndGrey) {
    REQUIRE_REFERENCE();
    pictures::Picture wizard;
    ASSERT_TRUE(pictures::Load("wizard:", "bgr", &wizard));
    // Each case names the order expected on the handle. At 12 bits the result is order 2, grey,
    // without any flag. At 24 bits 0x84 gives order 1, while 0x80 alone is refused with -27 in the
    // Refusals test.
    struct { int32_t bits; uint32_t flags; int32_t order; } cases[] = {
        {16, 0x0, 0},     {16, 0x4, 1},   {16, 0x4000, 7}, {24, 0x0, 0}, {24, 0x4, 1}, {24, 0x800, 5},
        {24, 0x84, 1},    {32, 0x4, 1},   {48, 0x0, 0},    {48, 0x800, 5}, {64, 0x4, 1}, {12, 0x0, 2},
        {16, 0x80, 2},    {32, 0x80, 2},
    };
    for (const auto& c : cases) {
        const Result r = ConvertThreeWays(wizard, c.bits, c.flags, nullptr, 0);
        ASSERT_EQ(r.status, 1) << c.bits << " " << c.flags;
        BitmapHandle b;
        MakeBgr(&b, wizard);
        // Converted once more because Result keeps neither the order nor MinVal and MaxVal, which
        // are checked below.
        ASSERT_EQ(V_SetBitmapColorResolution(&b, &b, 216, c.bits, c.flags, nullptr, 0, 0, nullptr, nullptr), 1);
        EXPECT_EQ(b.Order, c.order) << c.bits << " " << c.flags;
        const uint32_t stride = Stride(wizard.width, c.bits);
        std::vector<uint8_t> want((size_t)stride * wizard.height);
        // convert_row_buffer works in place, so the buffer must hold both the 24-bit source row
        // and the output row; at 64 bits the output needs 8 bytes per pixel against 3. The sum of
        // the two strides covers either.
        std::vector<uint8_t> row(Stride(wizard.width, 24) + stride);
        for (int32_t y = 0; y < wizard.height; ++y) {
            // The previous pass left converted pixels in the buffer, so the source row is copied
            // in again for each row.
            memcpy(row.data(), wizard.Row(y), 3 * (size_t)wizard.width);
            ASSERT_EQ(convert_row_buffer(row.data(), wizard.width, 24, c.bits, 1, c.order, nullptr, nullptr, nullptr,
                                         0, -1, -1, 0, nullptr),
                      1);
            memcpy(&want[(size_t)y * stride], row.data(), stride);
        }
        EXPECT_EQ(PixelBits(want.data(), stride, wizard.width, wizard.height, c.bits), r.pixels) << c.bits;
        if (c.order == ORDER_GRAY) {
            // The grey rule: (blue + 5 green + 2 red + 4) >> 3, widened to the depth.
            const std::vector<uint8_t> stored = Rows(&b);
            // Starts with the limits swapped, so the first pixel replaces both.
            uint32_t lo = 0xFFFFFFFF, hi = 0;
            for (int32_t y = 0; y < wizard.height; ++y)
                for (int32_t x = 0; x < wizard.width; ++x) {
                    const uint8_t* px = wizard.Row(y) + 3 * x;
                    // The weights add up to 8 and the 4 rounds: blue 10, green 20, red 30 give (10
                    // + 100 + 60 + 4) >> 3 = 21, and white gives 2044 >> 3 = 255.
                    const uint32_t grey = (px[0] + 5u * px[1] + 2u * px[2] + 4) >> 3;
                    const uint8_t* s = &stored[(size_t)y * b.BytesPerLine];
                    uint32_t v;
                    if (c.bits == 12) {
                        // Two 12-bit pixels share three bytes. For x = 3, q is s + 4: the high
                        // half of q[0] holds the low four bits and q[1] the upper eight. An even
                        // pixel has its low eight bits in q[0] and the rest in the low half of
                        // q[1].
                        const uint8_t* q = s + x + x / 2;
                        v = (x & 1) ? (q[0] >> 4 | q[1] << 4) : (q[0] | (q[1] & 15) << 8);
                        // Scales 255 to 4095 and rounds down: grey 128 gives 524160 / 255 = 2055.
                        ASSERT_EQ(v, grey * 4095 / 255);
                    } else if (c.bits == 16) {
                        v = s[2 * x] | s[2 * x + 1] << 8;
                        // Multiplying by 257 repeats the byte, so 0xAB becomes 0xABAB and white
                        // reaches the full 0xFFFF.
                        ASSERT_EQ(v, grey * 257);
                    } else {
                        memcpy(&v, s + 4 * x, 4);
                        ASSERT_EQ(v, grey * 0x01010101u);
                    }
                    lo = std::min(lo, v), hi = std::max(hi, v);
                }
            if (c.bits == 32) {
                // Compared as unsigned, since 32-bit greys go up to 0xFFFFFFFF.
                EXPECT_EQ((uint32_t)b.MinVal, lo);
                EXPECT_EQ((uint32_t)b.MaxVal, hi);
            }
        }
        V_FreeBitmap(&b);
    }
    // 8-bit grey: the caller's grey ramp, nearest colours without dithering.
    std::vector<RGBQUAD> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = {(BYTE)i, (BYTE)i, (BYTE)i, 0};
    // No dither flag is set, which corresponds to method 0 in the record written below.
    const Result r = ConvertThreeWays(wizard, 8, 0x10, ramp.data(), 0);
    ASSERT_EQ(r.status, 1);
    RowRecords model;
    // Same layout as the records of the palette test: method, bits, colours, width, height, and 1
    // because the palette is not the fixed one.
    for (int64_t v : {0, 8, 256, wizard.width, wizard.height, 1}) model.Field(v);
    model.Block(ramp);
    model.Block(wizard.samples);
    model.Block(r.pixels);
    EXPECT_REFERENCE(kDitherModel, "dither " + model.Save("colorres-grey8.bin"));
}

// Grey bitmaps whose window is narrower than 8 bits, made 24-bit by colour
// resolution and by the DIB writer: each pixel comes out as the 8-bit form of
// the level that pixel access reads (its top level white); windows of 8 bits or
// more keep their window's top 8 bits as the level.
TEST(ColorResolution, NarrowGreyWindowsComeOutAsPixelAccessReadsThem) {
    // low and high are the first and last bit of the window, both included: 4..7 is four bits wide
    // with top level 0xF0, and 3..3 is a single bit.
    struct {
        int32_t bits, low, high;
    } cases[] = {
        {12, 4, 7}, {12, 3, 3}, {12, 0, 6}, {16, 0, 3}, {16, 9, 14},  // narrower than 8 bits
        {12, 2, 9}, {16, 4, 11}, {16, 2, 13}, {12, 0, 11},            // 8 bits and more
    };
    const int32_t width = 8;
    for (const auto& c : cases) {
        // The first sample is the window's top level.
        const uint32_t samples[] = {((1u << (c.high - c.low + 1)) - 1) << c.low, 0xFFFF, 0, 0x080, 0xA5A5, 0x7E01,
                                    0x0008, 0x1234};
        const std::string what = std::to_string(c.bits) + " bits, window " + std::to_string(c.low) + ".." +
                                 std::to_string(c.high);
        std::vector<uint8_t> row(Stride(width, c.bits), 0);
        for (int32_t x = 0; x < width; ++x) {
            // Cuts the sample to the depth: 0xA5A5 is stored as 0x5A5 in a 12-bit row.
            const uint32_t s = samples[x] & ((1u << c.bits) - 1);
            if (c.bits == 16) {
                row[2 * x] = (uint8_t)s, row[2 * x + 1] = (uint8_t)(s >> 8);
            } else if (x % 2 == 0) {
                row[x + x / 2] = (uint8_t)s, row[x + x / 2 + 1] = (uint8_t)(s >> 8);
            } else {
                // The even pixel before this one assigned the whole shared byte, so the odd pixel
                // must come second and OR its low four bits into the high half.
                row[x + x / 2] |= (uint8_t)(s << 4), row[x + x / 2 + 1] = (uint8_t)(s >> 4);
            }
        }
        BitmapHandle b;
        Make(&b, width, 1, c.bits, ORDER_GRAY, row);
        b.LowBit = c.low;
        b.HighBit = c.high;
        const int32_t w = c.high - c.low + 1;
        std::vector<uint8_t> want(width);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t colour = V_GetPixelColor(&b, 0, x, nullptr);
            // The top byte 0x04 marks the value as a grey level, and the level itself is read from
            // the low 16 bits below.
            ASSERT_EQ(colour & 0xFF000000u, 0x04000000u) << what;
            const uint32_t s = samples[x] & ((1u << c.bits) - 1);
            // Up to 8 bits the 16-bit level is scaled so that 65535 becomes 255. For wider windows
            // the shift brings bit high down to bit 7 and the cast drops whatever lies above the
            // window: 0x7E01 with window 2..13 gives 0x1F8 after >> 6, stored as 0xF8.
            want[x] = w <= 8 ? (uint8_t)((colour & 0xFFFF) * 255 / 65535) : (uint8_t)(s >> (c.high - 7));
        }
        if (w < 8) {
            EXPECT_EQ(255, want[0]) << what << ": the window's top level reads white";
        }

        uint32_t size = 0;
        // The DIB comes first because the colour resolution further down replaces the grey pixels
        // in place.
        uint8_t* dib = static_cast<uint8_t*>(V_CreateMemoryDIB(&b, 0, &size));
        ASSERT_NE(nullptr, dib) << what;
        BITMAPINFOHEADER header;
        memcpy(&header, dib, sizeof header);
        ASSERT_EQ(24, header.biBitCount) << what;
        // The pixels follow the header and a colour table of biClrUsed four-byte entries. The
        // bitmap has one row, so neither row order nor padding matters when reading them.
        const uint8_t* pixels = dib + header.biSize + 4 * header.biClrUsed;
        for (int32_t x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(want[x], pixels[3 * x + k]) << what << ", DIB pixel " << x;
        free(dib);

        ASSERT_EQ(V_SetBitmapColorResolution(&b, &b, 216, 24, COLORRES_BLUE_FIRST, nullptr, 0, 0, nullptr, nullptr),
                  1)
            << what;
        const std::vector<uint8_t> stored = Rows(&b);
        for (int32_t x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(want[x], stored[3 * x + k]) << what << ", pixel " << x;
        V_FreeBitmap(&b);
    }
}

// Two ways a conversion reports back: the progress it reports for a short and a longer bitmap, and
// a row callback that ends the call early.
TEST(ColorResolution, ProgressAndARowCallbackThatStops) {
    const std::vector<uint8_t> rows = RandomBytes((size_t)Stride(9, 24) * 150, 8);
    for (int32_t height : {50, 150}) {
        BitmapHandle b;
        Make(&b, 9, height, 24, 1, rows);
        // The recorder is not passed to the conversion, so it has to exist before the call starts.
        ProgressRecorder progress;
        ASSERT_EQ(V_SetBitmapColorResolution(&b, &b, 216, 4, 0x1 | colorres_dither_flags(1), nullptr, 0, 0, nullptr,
                                             nullptr),
                  1);
        EXPECT_EQ(progress.Seen(), ExpectedProgress(height)) << height << " rows";
        V_FreeBitmap(&b);
    }
    // A callback that stops after the third row: its value, and no data in the
    // destination; in place the source comes back.
    BitmapHandle source, dest;
    Make(&source, 9, 150, 24, 1, rows);
    Collected c;
    c.stopAfter = 3;
    // The call returns the callback's own 0, not a negative error code.
    EXPECT_EQ(V_SetBitmapColorResolution(&source, &dest, 216, 8, 0x1, nullptr, 0, 0, CollectRow, &c), 0);
    EXPECT_EQ(c.calls, 3);
    EXPECT_FALSE(dest.Flags & BITMAP_ALLOCATED);
    const std::vector<uint8_t> before = Rows(&source);
    // The address is kept so that the in-place case can show that the handle still has its
    // original buffer, not merely equal pixels.
    uint8_t* data = source.pData;
    // Resets the call count as well. Left at 3, it would go on with 4 and never meet stopAfter
    // again.
    c = Collected();
    c.stopAfter = 3;
    EXPECT_EQ(V_SetBitmapColorResolution(&source, &source, 216, 8, 0x1, nullptr, 0, 0, CollectRow, &c), 0);
    EXPECT_EQ(source.BitsPerPixel, 24);
    EXPECT_EQ(source.pData, data);
    EXPECT_EQ(Rows(&source), before);
    V_FreeBitmap(&source);
    V_FreeBitmap(&dest);
}

// A failed in-place call gives the handle back as it was.
TEST(ColorResolution, FailuresLeaveTheSourceAsItWas) {
    const std::vector<uint8_t> rows = RandomBytes((size_t)Stride(12, 24) * 20, 9);
    BitmapHandle b;
    Make(&b, 12, 20, 24, 1, rows);
    const RECT r = {1, 1, 6, 9};
    ASSERT_EQ(V_SetBitmapRegionRect(&b, nullptr, &r, 1), 1);
    FailingReads::Attach(&b, 7);
    // Taken after the region and the callbacks are attached, so the byte comparison also covers
    // those fields of the handle.
    BitmapHandle before = b;
    EXPECT_EQ(V_SetBitmapColorResolution(&b, &b, 216, 8, 0x0 | colorres_dither_flags(1), nullptr, 0, 0, nullptr,
                                         nullptr),
              -7);
    EXPECT_EQ(memcmp(&b, &before, sizeof b), 0);
    // The failing callbacks are removed before the pixels are read back for comparison.
    V_SetBitmapCallbacks(&b, nullptr);
    EXPECT_EQ(Rows(&b), rows);
    V_FreeBitmap(&b);

    // A row the converter refuses stops the call with its code: a 24-bit
    // source in an order 24-bit rows do not have.
    Make(&b, 12, 20, 24, 7, rows);
    // Order 7 is the one that flag 0x4000 produces for 16-bit output. The target here is a plain
    // 16 bits, so the refusal comes from the source rows.
    before = b;
    EXPECT_EQ(V_SetBitmapColorResolution(&b, &b, 216, 16, 0x0, nullptr, 0, 0, nullptr, nullptr), -13);
    EXPECT_EQ(memcmp(&b, &before, sizeof b), 0);
    V_FreeBitmap(&b);
}

// The refused calls share one source and one destination, so the checks on b and d near the end
// cover them all together: the source stays 24-bit and the destination gets no data.
TEST(ColorResolution, Refusals) {
    BitmapHandle b, d;
    Make(&b, 8, 8, 24, 1, RandomBytes((size_t)Stride(8, 24) * 8, 1));
    for (int32_t bits : {0, 9, 10, 33}) EXPECT_EQ(V_SetBitmapColorResolution(&b, &d, 216, bits, 0, nullptr, 0, 0, nullptr, nullptr), -13);
    EXPECT_EQ(V_SetBitmapColorResolution(&b, &d, 200, 8, 0, nullptr, 0, 0, nullptr, nullptr), -789);
    EXPECT_EQ(V_SetBitmapColorResolution(&b, &d, 216, 24, 0x80, nullptr, 0, 0, nullptr, nullptr), -27);
    // Flag 0x800 is accepted at 24 and 48 bits but not at 32. An order that the depth does not
    // have gives -27.
    EXPECT_EQ(V_SetBitmapColorResolution(&b, &d, 216, 32, 0x800, nullptr, 0, 0, nullptr, nullptr), -27);
    // Two order flags at once give -13, unlike a single order that does not suit the depth.
    EXPECT_EQ(V_SetBitmapColorResolution(&b, &d, 216, 16, 0x804, nullptr, 0, 0, nullptr, nullptr), -13);
    // 5-6-5 only at 16 bits.
    for (int32_t bits : {24, 32, 48, 64})
        EXPECT_EQ(V_SetBitmapColorResolution(&b, &d, 216, bits, 0x4000, nullptr, 0, 0, nullptr, nullptr), -27) << bits;
    EXPECT_EQ(V_SetBitmapColorResolution(&b, &d, 216, 4, 0x40, nullptr, 0, 0, nullptr, nullptr), -13) << "cube at 4 bits";
    EXPECT_EQ(V_SetBitmapColorResolution(&b, &d, 216, 4, 0x10, nullptr, 0, 0, nullptr, nullptr), -13) << "no palette";
    EXPECT_EQ(V_SetBitmapColorResolution(&b, &d, 216, 4, 0x3, nullptr, 0, 0, nullptr, nullptr), -13) << "no such type";
    RGBQUAD pal[256] = {};
    // Goes to change_color_resolution directly, with a colour array and a palette handle in the
    // same call.
    EXPECT_EQ(change_color_resolution(&b, &d, 216, 4, 0x10, pal, 16, (HPALETTE)1, nullptr, nullptr), -13);
    b.Flags |= BITMAP_FLOAT;
    EXPECT_EQ(V_SetBitmapColorResolution(&b, &d, 216, 8, 0, nullptr, 0, 0, nullptr, nullptr), -1927);
    // The flag was set by hand on the shared handle; it is cleared so that the conversion without
    // a destination sees an ordinary bitmap again.
    b.Flags &= ~BITMAP_FLOAT;
    EXPECT_EQ(b.BitsPerPixel, 24);
    EXPECT_FALSE(d.Flags & BITMAP_ALLOCATED);
    // No destination and no callback: the conversion runs and is discarded.
    EXPECT_EQ(V_SetBitmapColorResolution(&b, nullptr, 0, 8, 0, nullptr, 0, 0, nullptr, nullptr), 1);
    V_FreeBitmap(&b);
    BitmapHandle none;
    // The handle is initialised with a size and depth but has no pixels attached.
    V_InitBitmap(&none, 216, 8, 8, 24);
    EXPECT_EQ(V_SetBitmapColorResolution(&none, &d, 216, 8, 0, nullptr, 0, 0, nullptr, nullptr), -13) << "no data";
}

// An exact palette whose fixed entries lie after its free ones keeps them.
TEST(ColorResolution, ExactPalettesKeepFixedEntriesAfterTheFreeOnes) {
    std::vector<RGBQUAD> pal(256);
    // A reserved byte of 2 marks an entry as free to fill and 0 marks it as fixed: here 200 free
    // entries come first, followed by 56 fixed ones.
    for (int i = 0; i < 256; ++i) pal[i] = i < 200 ? RGBQUAD{0, 0, 0, 2} : RGBQUAD{(BYTE)i, 10, (BYTE)(255 - i), 0};
    // 40 colours of their own and 10 of the fixed ones.
    std::vector<uint8_t> rows;
    for (int i = 0; i < 50; ++i) {
        // The first 40 colours have a green of 161 to 200, so none can equal a fixed entry, whose
        // green is 10. The last ten take every fifth fixed entry, 200 to 245.
        const RGBQUAD c = i < 40 ? RGBQUAD{(BYTE)(3 * i), (BYTE)(200 - i), 7, 0} : pal[200 + 5 * (i - 40)];
        rows.insert(rows.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed});
    }
    BitmapHandle b;
    Make(&b, 50, 1, 24, 1, rows, 150);
    ASSERT_EQ(V_SetBitmapColorResolution(&b, &b, 216, 8, 0x0, pal.data(), 0, 0, nullptr, nullptr), 1);
    // Only 40 of the 200 free entries are needed, yet the count cannot shrink without losing the
    // fixed entries behind them.
    EXPECT_EQ(b.nColors, 256u) << "the fixed entries stay";
    const std::vector<uint8_t> out = Rows(&b);
    for (int i = 0; i < 50; ++i) {
        const RGBQUAD& e = b.pPalette[out[i]];
        EXPECT_EQ(e.rgbBlue, rows[3 * i]) << i;
        EXPECT_EQ(e.rgbGreen, rows[3 * i + 1]) << i;
        EXPECT_EQ(e.rgbRed, rows[3 * i + 2]) << i;
    }
    EXPECT_EQ(pal[0].rgbReserved, 2) << "the caller's palette gets the colours, not the marks";
    V_FreeBitmap(&b);

    // The free entries last: the unfilled ones are cut off.
    for (int i = 0; i < 256; ++i) pal[i] = i >= 56 ? RGBQUAD{0, 0, 0, 2} : RGBQUAD{(BYTE)(i + 100), 10, (BYTE)i, 0};
    Make(&b, 50, 1, 24, 1, rows, 150);
    ASSERT_EQ(V_SetBitmapColorResolution(&b, &b, 216, 8, 0x0, pal.data(), 0, 0, nullptr, nullptr), 1);
    // Entries 0 to 55 are fixed now. None of the 50 picture colours equals one of them, so each
    // takes a free entry and the remaining 150 are dropped.
    EXPECT_EQ(b.nColors, 56u + 50u);
    V_FreeBitmap(&b);
}

// Every bitmap of a list in place with one palette.
TEST(ColorResolution, ListFormSharesOnePalette) {
    pictures::Picture rose, plasma;
    ASSERT_TRUE(pictures::Load("rose:", "bgr", &rose));
    ASSERT_TRUE(pictures::Load("-size 90x60 -seed 7 plasma:", "bgr", &plasma));
    BitmapList* list = nullptr;
    ASSERT_EQ(V_CreateBitmapList(&list), 1);
    for (const pictures::Picture* p : {&rose, &plasma, &rose}) {
        // The handles appended here, and those read back below, are not freed one by one; the list
        // is destroyed at the end.
        BitmapHandle b;
        MakeBgr(&b, *p);
        ASSERT_EQ(V_AppendBitmapListItem(list, &b), 1);
    }
    RGBQUAD expected[256];
    uint32_t count = 256, approximate = 0;
    // Computed before the conversion, because afterwards the list holds 8-bit bitmaps and the
    // original colours are gone.
    ASSERT_EQ(V_CreateOptimizedPaletteForList(list, expected, &count, nullptr, &approximate), 1);
    ASSERT_EQ(V_SetBitmapListColorResolution(list, 8, 0x0 | colorres_dither_flags(1), nullptr, nullptr, 0), 1);
    for (uint32_t i = 0; i < 3; ++i) {
        BitmapHandle b;
        ASSERT_EQ(V_GetBitmapListItem(list, i, &b), 1);
        EXPECT_EQ(b.BitsPerPixel, 8);
        ASSERT_EQ(b.nColors, 256u);
        EXPECT_EQ(memcmp(b.pPalette, expected, sizeof expected), 0) << i;
    }
    // Palette bitmaps whose colours fit are merged exactly.
    ASSERT_EQ(V_SetBitmapListColorResolution(list, 4, 0x1, nullptr, nullptr, 0), 1);
    // count goes in as the room available and comes back as the number used, so it is set again
    // before the second call. All three bitmaps now share the fixed 4-bit palette, hence 16.
    count = 256;
    ASSERT_EQ(V_CreateOptimizedPaletteForList(list, expected, &count, nullptr, &approximate), 1);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(approximate, 1u);
    EXPECT_EQ(V_SetBitmapListColorResolution(nullptr, 8, 0, nullptr, nullptr, 0), -13);
    EXPECT_EQ(V_SetBitmapListColorResolution(list, 9, 0, nullptr, nullptr, 0), -13);
    V_DestroyBitmapList(list);
}
