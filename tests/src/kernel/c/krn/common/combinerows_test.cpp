// Combine row operations: every raster operation, every arithmetic operation
// with every inversion at every depth, grey window samples and the alpha blends,
// on rows of ImageMagick's wizard: and rose:, against a numpy model of the
// formulas (exact); worked examples; inverted grey windows refused.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/combinerows.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

const char* const kRef = "tests/src/kernel/c/krn/common/combinerows_ref.py";

// The number is written as the first word of a record, so it belongs to the file format:
// renumbering a kind needs the same change in the reader.
enum RecordKind : uint32_t { KIND_ROP = 0, KIND_ARITH = 1, KIND_GREY_SAMPLES = 2, KIND_GREY_CHAIN = 3 };

struct Batch {
    std::vector<uint8_t> bytes;
    // Writes the low byte first by shifting, so the file does not depend on the byte order of the
    // machine.
    void Put32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back((uint8_t)(v >> (8 * i)));
    }
    // A record: its parameters, then source, destination and result, n bytes each.
    void Add(uint32_t kind, uint32_t bpp, uint32_t word, uint32_t count, uint32_t maximum, uint32_t alpha,
             uint32_t mask, uint32_t shift, uint32_t parity, const std::vector<uint8_t>& src,
             const std::vector<uint8_t>& dst, const std::vector<uint8_t>& out) {
        // Ten words, 40 bytes, come before the data. Only the length of the source is written, so
        // the destination and the result must have exactly that length too.
        for (uint32_t v : {kind, bpp, word, count, maximum, alpha, mask, shift, parity, (uint32_t)src.size()}) Put32(v);
        bytes.insert(bytes.end(), src.begin(), src.end());
        bytes.insert(bytes.end(), dst.begin(), dst.end());
        bytes.insert(bytes.end(), out.begin(), out.end());
    }
};

// Pixel bytes of two real pictures, as the raw material of row segments.
struct Material {
    std::vector<uint8_t> rose8, wizard8, rose16, wizard16;
    // The crop has the 70 by 46 size of the rose, so both 8-bit pictures hold equally many bytes.
    // The raster test depends on this, as it takes the rose's length for both rows.
    bool Load() {
        pictures::Picture p;
        if (!pictures::Load("rose:", "bgr", &p)) return false;
        rose8 = p.samples;
        if (!pictures::Load("wizard: -crop 70x46+60+90 +repage", "bgr", &p)) return false;
        wizard8 = p.samples;
        if (!pictures::Load("rose:", "bgra", &p, 16)) return false;
        rose16 = p.samples;
        if (!pictures::Load("wizard: -crop 70x46+60+90 +repage", "bgra", &p, 16)) return false;
        wizard16 = p.samples;
        return true;
    }
    static std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
        std::vector<uint8_t> s(n);
        // Wraps round at the end of the picture, so the start may be any number, but the picture
        // must not be empty.
        for (size_t i = 0; i < n; ++i) s[i] = v[(at + i) % v.size()];
        return s;
    }
};

// Alphas that reach both ends: opaque and transparent pixels among the picture's own values.
void ShapeAlpha(std::vector<uint8_t>& row, int wide, bool source) {
    const size_t px = wide ? 8 : 4;
    // Later rules win over earlier ones. Pixel 0 meets all three and ends transparent in both
    // rows, pixel 7 is transparent in the source and opaque in the destination, and pixel 11 is
    // opaque in both. Alpha is the last byte of a 4-byte pixel or the last two of an 8-byte one,
    // and a part of a pixel at the end of the row is left alone.
    for (size_t p = 0; p + px <= row.size(); p += px) {
        const size_t i = p / px;
        uint8_t* a = &row[p + px - (wide ? 2 : 1)];
        if (i % 7 == 0) memset(a, source ? 0 : 0xFF, wide ? 2 : 1);
        if (i % 11 == 0) memset(a, 0xFF, wide ? 2 : 1);
        if (i % 13 == 0) memset(a, 0, wide ? 2 : 1);
    }
}

}  // namespace

TEST(CombineRows, EveryOperationAtEveryDepthMatchesTheModel) {
    REQUIRE_REFERENCE();
    Material m;
    if (!m.Load()) GTEST_SKIP() << "ImageMagick is missing";
    Batch batch;

    // Raster operations over the whole picture as one byte segment.
    const size_t all = m.rose8.size();
    for (uint32_t op = 0; op < 16; ++op) {
        std::vector<uint8_t> src = m.wizard8, dst = m.rose8;
        // Works on copies because the row is changed in place; the record needs the untouched
        // pictures beside the result.
        apply_rop_row(dst.data(), src.data(), (uint32_t)all, op);
        batch.Add(KIND_ROP, 8, op, (uint32_t)all, 0, 0, 0, 0, 0, m.wizard8, m.rose8, dst);
    }

    // Arithmetic operations: every depth, odd segment lengths where packing leaves spare bits.
    struct Depth {
        // The length is in bytes, not pixels. At 3 bits, 37 bytes hold 98 values and 2 spare bits;
        // at 32 bits with alpha, 122 bytes hold 30 pixels and 2 bytes left over.
        uint32_t bpp, bytes, alpha;
    } depths[] = {{1, 41, 0},   {2, 37, 0},   {3, 37, 0},  {4, 29, 0},   {5, 37, 0},
                  {6, 35, 0},   {7, 38, 0},   {8, 53, 0},  {16, 84, 0},  {24, 99, 0},
                  {32, 122, 1}, {32, 120, 0}, {48, 96, 0}, {64, 130, 1}, {12, 33, 0}};
    // 0 and 40 lie outside the range 16 to 25 of the arithmetic operations, so the words that
    // select none of them are compared with the model too.
    const uint32_t ops[] = {0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 40};
    size_t at = 0;
    for (const Depth& d : depths) {
        const bool wide = d.bpp >= 48;
        for (uint32_t op : ops)
            for (uint32_t inv = 0; inv < 8; ++inv) {
                // The three inversion flags are bits 8 to 10, so counting from 0 to 7 gives each
                // combination: 5 becomes 0x500.
                const uint32_t word = op | inv << 8;
                // Moving on by 977 bytes, and three times as fast in the destination, pairs
                // different parts of the pictures in successive cases.
                at += 977;
                std::vector<uint8_t> src = Material::Slice(wide ? m.wizard16 : m.wizard8, at, d.bytes);
                std::vector<uint8_t> dst = Material::Slice(wide ? m.rose16 : m.rose8, at * 3, d.bytes);
                if (d.alpha) {
                    ShapeAlpha(src, wide, true);
                    ShapeAlpha(dst, wide, false);
                }
                // Saved after the alphas are shaped and before the rows grow, so the record holds
                // exactly the bytes the operation starts from.
                const std::vector<uint8_t> src0 = src, dst0 = dst;
                src.resize(d.bytes * 4 + 8);  // room for the unpacked form
                dst.resize(d.bytes * 4 + 8);
                ASSERT_EQ(combine_rows(dst.data(), src.data(), d.bytes, word, d.bpp, 0, 0, d.alpha), 1);
                // Cuts off the working room again, as the record expects a result as long as its
                // source.
                dst.resize(d.bytes);
                batch.Add(KIND_ARITH, d.bpp, word, d.bytes, 0, d.alpha, 0, 0, 0, src0, dst0, dst);
            }
    }

    // Grey window samples with several window maxima.
    for (uint32_t maximum : {0xFFFFu, 0xFFFu, 0xFFu, 0x3Fu, 1u})
        for (uint32_t op : ops)
            for (uint32_t inv : {0u, 1u, 2u, 4u, 7u}) {
                const uint32_t word = op | inv << 8, samples = 61;
                at += 331;
                std::vector<uint8_t> src = Material::Slice(m.wizard16, at, 2 * samples);
                std::vector<uint8_t> dst = Material::Slice(m.rose16, at * 5, 2 * samples);
                for (uint32_t i = 0; i < samples; ++i) {
                    // Window samples never exceed the maximum.
                    uint16_t s, t;
                    memcpy(&s, &src[2 * i], 2);
                    memcpy(&t, &dst[2 * i], 2);
                    // The remainder keeps samples within 0 to the maximum: with 0xFFF, 0x1234
                    // becomes 0x234. The sum maximum + 1 is taken in 32 bits, so 0xFFFF does not
                    // wrap to 0.
                    s = (uint16_t)(s % (maximum + 1));
                    t = (uint16_t)(t % (maximum + 1));
                    memcpy(&src[2 * i], &s, 2);
                    memcpy(&dst[2 * i], &t, 2);
                }
                const std::vector<uint8_t> src0 = src, dst0 = dst;
                // For grey samples the third argument counts 16-bit samples, not bytes, and the
                // maximum takes the place of the depth's full value.
                ASSERT_EQ(combine_rows(dst.data(), src.data(), samples, word, 16, 1, maximum, 0), 1);
                batch.Add(KIND_GREY_SAMPLES, 16, word, samples, maximum, 0, 0, 0, 0, src0, dst0, dst);
            }

    // Whole grey chains as the raster combine runs them: unpack both rows (the
    // source from an odd pixel), combine, pack the destination back.
    struct Window {
        // The windows include a full depth, parts inside a pixel and one whose high bit, 20, lies
        // above the 16 bits of the pixel.
        int32_t bpp, low, high;
    } windows[] = {{16, 0, -1}, {16, 4, 11}, {16, 0, 7}, {16, 8, 20}, {12, 0, -1}, {12, 4, 11}, {12, 2, 9}, {12, 0, 3}};
    for (const Window& w : windows) {
        BitmapHandle grey;
        ASSERT_EQ(V_InitBitmap(&grey, sizeof grey, 8, 8, w.bpp), 1);
        grey.Order = ORDER_GRAY;
        grey.LowBit = w.low;
        grey.HighBit = w.high;
        uint32_t mask;
        int32_t shift;
        // The mask is the window moved down to bit 0, 0xFF for bits 4 to 11, so the same number
        // also serves as the largest sample value in the combine.
        ASSERT_EQ(combine_grey_window(&grey, &mask, &shift), 1);
        for (uint32_t op : {16u, 17u, 19u, 20u, 22u, 25u, 24u | 0x700u, 18u | 0x100u, 0u | 0x400u})
            for (uint32_t parity : {0u, 1u}) {
                const uint32_t pixels = 45 + parity;
                at += 211;
                // Unpacked samples take two bytes each and are written over the packed ones, so
                // the rows are sized for the unpacked form even at 12 bits.
                std::vector<uint8_t> src = Material::Slice(m.wizard16, at, 2 * pixels + 2);
                std::vector<uint8_t> dst = Material::Slice(m.rose16, at * 3, 2 * pixels + 2);
                const std::vector<uint8_t> src0 = src, dst0 = dst;
                // Only the source starts at an odd pixel. At 12 bits that pixel begins in the
                // middle of a byte, so the unpacking has to know the parity.
                unpack_grey_window(src.data(), pixels, (int)parity, w.bpp, mask, shift);
                unpack_grey_window(dst.data(), pixels, 0, w.bpp, mask, shift);
                ASSERT_EQ(combine_rows(dst.data(), src.data(), pixels, op, w.bpp, 1, mask, 0), 1);
                // Only the destination is packed again. It needs the same mask and shift as the
                // unpacking, or the samples would return to other bits.
                pack_grey_window(dst.data(), pixels, w.bpp, mask, shift);
                batch.Add(KIND_GREY_CHAIN, (uint32_t)w.bpp, op, pixels, mask, 0, mask, (uint32_t)shift, parity, src0,
                          dst0, dst);
            }
    }

    const std::string file = host::ScratchDir() + "/combine-rows.bin";
    ASSERT_TRUE(host::WriteFile(file, batch.bytes));
    EXPECT_REFERENCE(kRef, host::Quote(file));
}

TEST(CombineRows, WorkedExamples) {
    // Rows are padded to 64 bytes to leave room for unpacking. The byte count is one pixel for 16
    // bits and more, and a single byte below that.
    auto one = [](uint32_t bpp, uint32_t word, std::vector<uint8_t> dst, std::vector<uint8_t> src, int alpha = 0) {
        dst.resize(64);
        src.resize(64);
        EXPECT_EQ(combine_rows(dst.data(), src.data(),
                               bpp == 16   ? 2
                               : bpp >= 24 ? bpp / 8
                                           : 1,
                               word, bpp, 0, 0, alpha),
                  1);
        return dst;
    };
    struct {
        uint32_t op, d, s, want;
    } bytes8[] = {{16, 200, 100, 255}, {17, 50, 100, 0},    {19, 128, 128, 64},
                  {20, 100, 0, 255},   {20, 100, 200, 127}, {22, 3, 4, 3}};
    // Worked through: 200 + 100 clamps to 255, 50 - 100 stops at 0, and 128 * 128 / 255 gives 64.
    // For operation 20, 100 * 255 / 200 gives 127, and a source of 0 gives 255 instead of a
    // division by zero.
    for (auto c : bytes8) EXPECT_EQ(one(8, c.op, {(uint8_t)c.d}, {(uint8_t)c.s})[0], c.want) << c.op;
    // The inverted source is 255 - 255 = 0, so the addition leaves 10.
    EXPECT_EQ(one(8, 16 | COMBINE_INVERT_SOURCE, {10}, {255})[0], 10);
    EXPECT_EQ(one(8, 0 | COMBINE_INVERT_RESULT, {10}, {99})[0], 245) << "M - d without an operation";
    EXPECT_EQ(one(4, 16, {0x93}, {0x96})[0], 0xF9) << "9 + 9 clamps at 15, 3 + 6 is 9";
    EXPECT_EQ(one(4, 16, {0x90}, {0x90})[0], 0xF0) << "the low nibble stays 0";
    EXPECT_EQ(one(1, 16, {0x80}, {0x80})[0], 0xFF) << "1-bit bytes add as numbers";
    // 5-5-5 fields clamp separately; bit 15 of the result is clear.
    std::vector<uint8_t> w = one(16, 16, {0x01, 0xC2}, {0x22, 0x40});  // (16, 16, 1) + (16, 1, 2), bit 15 set
    // The fields are 16 + 16 clamped to 31, 16 + 1 = 17 and 1 + 2 = 3, with no carry from one
    // field into the next.
    EXPECT_EQ(w[0] | w[1] << 8, (31 << 10) | (17 << 5) | 3);
    // 32-bit blend: opaque source copies, transparent source keeps, both transparent give 0; alpha stays.
    std::vector<uint8_t> b = one(32, 25, {1, 2, 3, 40}, {9, 8, 7, 255}, 1);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{9, 8, 7, 40}));
    b = one(32, 25, {1, 2, 3, 40}, {9, 8, 7, 0}, 1);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 40}));
    b = one(32, 25, {1, 2, 3, 0}, {9, 8, 7, 0}, 1);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    b = one(24, 25, {1, 2, 3}, {9, 8, 7});
    // Without alpha the same operation takes the source pixel as it is.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 3), (std::vector<uint8_t>{9, 8, 7}));

    // A 3-bit segment of 2 bytes holds 5 values; its sixteenth bit takes no part.
    std::vector<uint8_t> row = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(unpack_packed_samples(row.data(), 2, 3), 5u);
    EXPECT_EQ(row[4], 7);
    EXPECT_EQ(row[5], 0);
    std::vector<uint8_t> d3 = {0x00, 0x01}, s3 = {0x24, 0x92};  // values 1,1,1,1,1 and a set spare bit
    d3.resize(16);
    s3.resize(16);
    ASSERT_EQ(combine_rows(d3.data(), s3.data(), 2, 16, 3, 0, 0, 0), 1);
    EXPECT_EQ(d3[0], 0x24);
    // The bits of 0x24 0x92 fall into five groups of 001 and a spare 0. The destination's spare
    // bit is 1 and survives, which turns the last byte into 0x93.
    EXPECT_EQ(d3[1], 0x93) << "values packed back, the spare bit kept";

    // A grey window of bits 4..11: written pixels lose bits 0..3 and 12..15.
    uint8_t g[4] = {0xFF, 0xFF, 0x34, 0x12};
    unpack_grey_window(g, 2, 0, 16, 0xFF, 4);
    // 0xFFFF shifted down by 4 and masked gives 0xFF; 0x1234 gives 0x123 and then 0x23. Packing
    // shifts these back up by 4 with zeros around them.
    EXPECT_EQ(g[0] | g[1] << 8, 0xFF);
    EXPECT_EQ(g[2] | g[3] << 8, 0x23);
    pack_grey_window(g, 2, 16, 0xFF, 4);
    EXPECT_EQ(g[0] | g[1] << 8, 0x0FF0);
    EXPECT_EQ(g[2] | g[3] << 8, 0x0230);
    // The low byte is operation 12, the copy, and none of the inversion bits 0x700 is set.
    EXPECT_EQ(perspective_combine_word(), 0x500Cu);
}

TEST(CombineRows, InvertedGreyWindowsAreRefused) {
    // HighBit below LowBit leaves no window: a maximum of 0 (or all ones), which
    // operation 19 would divide by.
    BitmapHandle grey;
    ASSERT_EQ(V_InitBitmap(&grey, sizeof grey, 8, 8, 16), 1);
    grey.Order = ORDER_GRAY;
    uint32_t mask = 0;
    int32_t shift = 0;
    struct {
        int32_t low, high;
        // A high bit of -1 is accepted although it is below the low bit 0, while 5..4 and 9..2 are
        // refused. A window of one bit, 3..3, is valid.
        int ok;
    } windows[] = {{5, 4, 0}, {9, 2, 0}, {0, -1, 1}, {4, 11, 1}, {3, 3, 1}};
    for (auto w : windows) {
        grey.LowBit = w.low;
        grey.HighBit = w.high;
        EXPECT_EQ(combine_grey_window(&grey, &mask, &shift), w.ok ? 1 : -13) << w.low << ".." << w.high;
    }
    EXPECT_EQ(combine_grey_window(nullptr, &mask, &shift), -13);
    uint8_t d[8] = {1, 0, 2, 0, 3, 0, 4, 0}, s[8] = {5, 0, 6, 0, 7, 0, 8, 0};
    // The three maxima are an empty window, all ones and the first value too big for a 16-bit
    // sample. Addition is refused as well, although it need not divide, so the check does not
    // depend on the operation.
    for (uint32_t maximum : {0u, 0xFFFFFFFFu, 0x10000u}) {
        EXPECT_EQ(combine_rows(d, s, 4, COMBINE_MULTIPLY, 16, 1, maximum, 0), -13) << maximum;
        EXPECT_EQ(combine_rows(d, s, 4, COMBINE_ADD, 16, 1, maximum, 0), -13) << maximum;
    }
    // This has to be checked before the calls below, as the inverting one succeeds and changes the
    // row.
    EXPECT_EQ(d[0], 1) << "nothing written";
    EXPECT_EQ(combine_rows(nullptr, s, 4, COMBINE_ADD, 8, 0, 0, 0), -13);
    EXPECT_EQ(combine_rows(d, nullptr, 4, COMBINE_ADD, 8, 0, 0, 0), -13);
    // A null source is accepted only because this word inverts the result and selects no operation
    // that needs a source; the addition above is refused.
    EXPECT_EQ(combine_rows(d, nullptr, 4, COMBINE_INVERT_RESULT, 8, 0, 0, 0), 1) << "no source read";
    EXPECT_EQ(combine_rows(d, s, 4, COMBINE_ADD, 9, 0, 0, 0), -13) << "no such depth";
}
