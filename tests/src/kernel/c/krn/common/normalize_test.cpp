// The channel normalisers against the numpy model (random windows, tables,
// value and float windows, in place and apart), the platform's MulDiv, and the
// worked examples of their formulas.
#include <gtest/gtest.h>
#include <windows.h>
#include <cmath>
#include <limits>
#include <random>
#include <string.h>
#include <vector>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/normalize.h"
#include "tests/src/kernel/c/krn/common/colourtest.h"
#include "tests/support/pictures.h"

namespace {

// One signature for each family, so that its members can stand in an array and run through the
// same loop. The table members take an 8-bit palette and a 16-bit table, and either may be null.
typedef void (*TableMember)(int32_t, const RGBQUAD*, const uint16_t*, const void*, void*, uint32_t, int32_t);
typedef void (*WindowMember)(int32_t, const uint32_t*, void*, uint32_t, int32_t, int64_t, int64_t);
typedef void (*FloatMember)(int32_t, const float*, void*, float, float);

// Bits of an output sample by member number. The function arrays in the tests keep this order,
// since OutBytes takes its sizes from here.
const int kOutBits[4] = {8, 12, 16, 32};

// Two 12-bit samples share three bytes, and an odd last one takes two: count 2 gives 7 / 2 = 3,
// count 3 gives 10 / 2 = 5, and count 0 gives 0.
size_t Bytes12(int count) { return (size_t)(3 * count + 1) / 2; }
size_t OutBytes(int member, int count) { return member == 1 ? Bytes12(count) : (size_t)count * kOutBits[member] / 8; }

// Gathers the runs of a whole test in one byte buffer, which Check passes on in a single call. The
// fields have no tags, so their order and widths in Add are a format that the model's reader has
// to share; a change on one side needs the same change on the other.
class NormaliserBatch {
public:
    // Runs one member: `run` converts input into the output buffer (or in
    // place) and the record goes to the reference.
    template <typename Run>
    void Add(int kind, int member, int count, uint32_t mask, int32_t shift, int64_t low, int64_t high, float flow,
             float fhigh, int lut, int lut16, bool inPlace, const std::vector<uint8_t>& input, Run run) {
        const size_t outSize = OutBytes(member, count);
        // Room for the larger of result and in-place input, plus 8 bytes of 0xA5. The whole buffer
        // goes into the record, so a write past the end shows up as a difference from the model.
        std::vector<uint8_t> out(std::max(outSize, inPlace ? input.size() : 0) + 8, 0xA5);
        std::vector<uint8_t> in = input;
        if (inPlace) memcpy(out.data(), input.data(), input.size());
        // In place, source and destination are the same pointer. Otherwise the source is a copy,
        // which the next check compares with the input; for an in-place run that copy is never
        // touched.
        run(inPlace ? out.data() : in.data(), out.data());
        EXPECT_EQ(in, input) << "the source of a run apart changed";
        const int32_t ints[3] = {kind, member, count};
        AppendBytes(&data_, ints, sizeof ints);
        AppendValue(&data_, mask);
        AppendValue(&data_, shift);
        AppendValue(&data_, low);
        AppendValue(&data_, high);
        AppendValue(&data_, flow);
        AppendValue(&data_, fhigh);
        // The two lengths come before the bytes so that a reader can split input from output. The
        // output length includes the 8 bytes behind the result.
        const int32_t tail[5] = {lut, lut16, inPlace ? 1 : 0, (int32_t)input.size(), (int32_t)out.size()};
        AppendBytes(&data_, tail, sizeof tail);
        AppendBytes(&data_, input.data(), input.size());
        AppendBytes(&data_, out.data(), out.size());
    }
    void Check(const std::string& name) { CheckBatch("normalize", name, data_, true); }

private:
    std::vector<uint8_t> data_;
};

// The generator is passed by reference and advances with each byte, so adding or moving a draw
// changes the data of all later cases.
std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = (uint8_t)rng();
    return v;
}

// Covers no samples, single samples, and both even and odd counts; an odd count ends in half a
// byte when samples are packed to 12 bits.
int RandomCount(std::mt19937& rng) {
    static const int counts[] = {0, 1, 2, 7, 1000, 1001};
    return counts[rng() % 6];
}

}  // namespace

TEST(ChannelNormalisers, TableMembersEqualTheModel) {
    REQUIRE_REFERENCE();
    const ColourTables& t = SharedTables();
    // Indexed by kind, then by member: kind 0 reads packed 12-bit samples, kind 1 reads 16-bit
    // ones.
    const TableMember members[2][4] = {
        {normalize_gray12_to_8, normalize_gray12_to_12, normalize_gray12_to_16, normalize_gray12_to_32},
        {normalize_gray16_to_8, normalize_gray16_to_12, normalize_gray16_to_16, normalize_gray16_to_32}};
    std::mt19937 rng(11);
    NormaliserBatch batch;
    for (int kind = 0; kind < 2; ++kind) {
        const int inBits = kind ? 16 : 12;
        for (int member = 0; member < 4; ++member) {
            for (int k = 0; k < 24; ++k) {
                const int count = RandomCount(rng);
                const int width = 1 + (int)(rng() % inBits);
                // Keeps the window inside the sample: 5 bits of a 12-bit sample allow shifts 0 to
                // 7.
                int32_t shift = (int32_t)(rng() % (inBits - width + 1));
                if (k == 23) shift = 40;  // shifted out of the sample
                const uint32_t mask = k == 22 ? 0 : (1u << width) - 1;
                // k % 4 walks through the table choices: 0 neither, 1 the palette only, 2 the
                // 16-bit table only, 3 both.
                const int lut = k % 4 == 1 || k % 4 == 3 ? 1 : 0, lut16 = k % 4 >= 2 ? 1 : 0;
                // In place only where the output sample is no wider than the input. From 12 to 16
                // bits, a forward pass would overwrite samples it has not read yet.
                const bool inPlace = kOutBits[member] <= inBits && rng() % 2;
                const std::vector<uint8_t> in = RandomBytes(kind ? 2 * (size_t)count : Bytes12(count), rng);
                batch.Add(kind, member, count, mask, shift, 0, 0, 0, 0, lut, lut16, inPlace, in,
                          [&](const uint8_t* src, uint8_t* dst) {
                              members[kind][member](count, t.Palette(lut), t.Lut16(lut16), src, dst, mask, shift);
                          });
            }
        }
    }
    batch.Check("normalise-tables");
}

TEST(ChannelNormalisers, WindowAndFloatMembersEqualTheModel) {
    REQUIRE_REFERENCE();
    const WindowMember windows[3] = {scale_window_samples_8, scale_window_samples_12, scale_window_samples_16};
    const FloatMember floats[4] = {scale_float_samples_8, scale_float_samples_12, scale_float_samples_16,
                                   scale_float_samples_32};
    std::mt19937 rng(12);
    NormaliserBatch batch;
    for (int member = 0; member < 3; ++member) {
        for (int k = 0; k < 40; ++k) {
            const int count = RandomCount(rng);
            const int width = 1 + (int)(rng() % 32);
            // Width and shift together stay within 32 bits; a full-width window leaves only shift
            // 0.
            const int32_t shift = (int32_t)(rng() % (33 - width));
            // Shifting a 32-bit value by 32 is undefined in C++, so the full mask is written out.
            const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
            int64_t low = (int32_t)rng(), high = (int32_t)rng();
            switch (k % 5) {
            case 0: low = 0, high = mask; break;                          // the converters' window
            case 1: high = low; break;                                    // empty
            case 2: low = -2000000000, high = 2000000000; break;          // signed, spanning 2^31
            case 3: low = rng() % 1000, high = low + rng() % 5000; break; // narrow
            default: break;                                               // anything, also reversed
            }
            if (k % 7 == 0) low += (int64_t)1 << 40;  // only the low 32 bits take part
            const bool inPlace = rng() % 2;
            // Each input sample takes 4 bytes, at least as much as an output sample of these
            // members, so every case may run in place.
            const std::vector<uint8_t> in = RandomBytes(4 * (size_t)count, rng);
            batch.Add(2, member == 2 ? 2 : member, count, mask, shift, low, high, 0, 0, 0, 0, inPlace, in,
                      [&](const uint8_t* src, uint8_t* dst) {
                          windows[member](count, (const uint32_t*)src, dst, mask, shift, low, high);
                      });
        }
    }
    for (int member = 0; member < 4; ++member) {
        for (int k = 0; k < 30; ++k) {
            const int count = RandomCount(rng);
            std::uniform_real_distribution<float> any(-2000.0f, 70000.0f);
            float low = any(rng), high = any(rng);
            // Equal bounds make an empty window, which takes the fill value instead of a scaled
            // sample.
            if (k % 6 == 0) high = low;
            if (k % 6 == 1) std::swap(low, high);
            std::vector<float> samples(count);
            for (int j = 0; j < count; ++j) {
                // Samples reach a fifth of the window beyond either bound, so both ends are
                // clamped: a window of 0 to 100 gets values from about -20 to 120.
                samples[j] = low + (high - low) * std::uniform_real_distribution<float>(-0.2f, 1.2f)(rng);
                // Indexes 5 and 6 are reached from a count of 7 on; the large negative value at
                // index 7 needs the counts of 1000 and 1001.
                if (j % 97 == 5) samples[j] = std::numeric_limits<float>::quiet_NaN();
                if (j % 97 == 6) samples[j] = -std::numeric_limits<float>::infinity();
                if (j % 97 == 7) samples[j] = -3e38f;
            }
            std::vector<uint8_t> in(4 * (size_t)count);
            if (count) memcpy(in.data(), samples.data(), in.size());
            batch.Add(3, member, count, 0, 0, 0, 0, low, high, 0, 0, rng() % 2 == 0, in,
                      [&](const uint8_t* src, uint8_t* dst) { floats[member](count, (const float*)src, dst, low, high); });
        }
    }
    // Kind 4 scales by mask and shift alone, so the window bounds are recorded as 0.
    for (int k = 0; k < 12; ++k) {
        const int count = RandomCount(rng);
        const int width = 1 + (int)(rng() % 32);
        const int32_t shift = (int32_t)(rng() % (33 - width));
        const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
        batch.Add(4, 3, count, mask, shift, 0, 0, 0, 0, 0, 0, k % 2, RandomBytes(4 * (size_t)count, rng),
                  [&](const uint8_t* src, uint8_t* dst) {
                      scale_masked_samples_32(count, (const uint32_t*)src, (uint32_t*)dst, mask, shift);
                  });
    }
    // Kind 5 widens 8-bit samples and starts at member 1, the 12-bit output. Members 1 and 3 run
    // in place although the output is longer than the input, so they must not overwrite source
    // bytes before reading them. The odd count leaves a half-filled last byte at 12 bits.
    for (int member = 1; member < 4; ++member) {
        const int count = 1001;
        batch.Add(5, member, count, 0, 0, 0, 0, 0, 0, 0, 0, member % 2, RandomBytes(count, rng),
                  [&](const uint8_t* src, uint8_t* dst) {
                      if (member == 1) widen_gray8_to_12(src, dst, count);
                      if (member == 2) widen_gray8_to_16(src, (uint16_t*)dst, count);
                      if (member == 3) widen_gray8_to_32(src, (uint32_t*)dst, count);
                  });
    }
    batch.Check("normalise-windows");
}

TEST(ChannelNormalisers, MultiplyDivideIsThePlatforms) {
    std::mt19937 rng(13);
    // 46341 is the smallest integer whose square passes 2^31 - 1, so the products sit on both
    // sides of the 32-bit limit.
    const int32_t edges[] = {0, 1, -1, 2, -2, 3, 127, 255, 65535, 0x7FFFFFFF, (int32_t)0x80000000, 0x40000000,
                             -0x40000000, 46341, -46341};
    // The value windows divide by ranges of 0 to 2^31 - 1.
    for (int32_t a : edges)
        for (int32_t b : edges)
            for (int32_t c : edges) {
                // A divisor of 0 is included; MulDiv answers it with -1, as it does a result that
                // overflows.
                if (c >= 0) {
                    EXPECT_EQ(kernel_mul_div(a, b, c), MulDiv(a, b, c)) << a << " " << b << " " << c;
                }
            }
    for (int k = 0; k < 20000; ++k) {
        // The random right shifts spread the values over all magnitudes. For c the top bit is
        // cleared first, which keeps the divisor from being negative.
        const int32_t a = (int32_t)rng() >> (rng() % 32), b = (int32_t)rng() >> (rng() % 32),
                      c = (int32_t)(rng() >> 1) >> (rng() % 32);
        ASSERT_EQ(kernel_mul_div(a, b, c), MulDiv(a, b, c)) << a << " " << b << " " << c;
    }
}

TEST(ChannelNormalisers, WorkedExamples) {
    uint8_t out8[8];
    uint16_t out16[4];
    uint32_t in32[4] = {0xFFFFFFFFu, 0x80000000u, 1, 0};
    // An empty value window: every output sample is the maximum, 2 x count bytes for 16 bits.
    memset(out16, 0, sizeof out16);
    scale_window_samples_16(3, in32, out16, 0xFFFFFFFFu, 0, 7, 7);
    // Three samples were asked for, so the fourth keeps its 0.
    EXPECT_EQ(std::vector<uint16_t>(out16, out16 + 4), (std::vector<uint16_t>{65535, 65535, 65535, 0}));
    memset(out8, 0, sizeof out8);
    scale_window_samples_12(3, in32, out8, 0xFFFFFFFFu, 0, 7, 7);
    // Three 12-bit samples fill four and a half bytes: the fifth byte gets only its low half,
    // 0x0F.
    EXPECT_EQ(std::vector<uint8_t>(out8, out8 + 5), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    // A 32-bit window 0..0xFFFFFFFF: the top gives the maximum, the middle one below half.
    scale_window_samples_8(2, in32, out8, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFF);
    EXPECT_EQ(out8[0], 255);
    // 0x80000000 * 255 / 0xFFFFFFFF is just above 127.5 and gives 127: a range this wide is cut,
    // not rounded as the narrow window below is.
    EXPECT_EQ(out8[1], 127);
    scale_window_samples_12(2, in32, out8, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFF);
    // The samples are 0xFFF and 0x7FF. The middle byte holds the top four bits of the first and
    // the low four bits of the second.
    EXPECT_EQ(std::vector<uint8_t>(out8, out8 + 3), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F}));
    scale_window_samples_16(2, in32, out16, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFF);
    EXPECT_EQ(out16[0], 65535);
    EXPECT_EQ(out16[1], 32767);
    // MulDiv rounds 127.5 up.
    uint32_t one = 1;
    scale_window_samples_8(1, &one, out8, 0xFF, 0, 0, 2);
    EXPECT_EQ(out8[0], 128);
    // count 0 writes nothing.
    memset(out8, 0x5A, sizeof out8);
    scale_window_samples_8(0, in32, out8, 0xFF, 0, 0, 0);
    normalize_gray16_to_8(0, nullptr, nullptr, in32, out8, 0xFF, 0);
    EXPECT_EQ(out8[0], 0x5A);

    // normalize_gray16_to_8 without tables: rescales only below 255.
    uint16_t s16[1] = {32};
    normalize_gray16_to_8(1, nullptr, nullptr, s16, out8, 0x3F, 0);
    // 32 * 255 / 63 = 129.5, cut to 129.
    EXPECT_EQ(out8[0], 129);
    s16[0] = 0xAB;
    normalize_gray16_to_8(1, nullptr, nullptr, s16, out8, 0xFF, 0);
    EXPECT_EQ(out8[0], 0xAB);
    s16[0] = 0x200;
    normalize_gray16_to_8(1, nullptr, nullptr, s16, out8, 0x3FF, 0);
    // A mask above 255 is not rescaled: the sample keeps its low byte, and that of 0x200 is 0.
    EXPECT_EQ(out8[0], 0);
    // With both tables only the 16-bit one is read.
    RGBQUAD lut[1] = {{10, 10, 10, 0}};
    uint16_t lut16[4] = {0x8000, 0x8000, 0x8000, 0};
    s16[0] = 0;
    normalize_gray16_to_8(1, lut, lut16, s16, out8, 0xFF, 0);
    // The result is the high byte of 0x8000; the palette would have given 10.
    EXPECT_EQ(out8[0], 0x80);
    // 12 to 12 through an 8-bit table: grey 255 gives 4095, grey 1 gives 16.
    RGBQUAD greys[2] = {{255, 255, 255, 0}, {1, 1, 1, 0}};
    uint8_t packed[3] = {0x00, 0x10, 0x00};  // samples 0 and 1
    normalize_gray12_to_12(2, greys, nullptr, packed, packed, 0xFFF, 0);
    // Grey 1 becomes 1 * 4095 / 255 = 16, or 0x010. Packed behind 0xFFF this gives FF, 0F, 01.
    // Source and destination are the same buffer.
    EXPECT_EQ(std::vector<uint8_t>(packed, packed + 3), (std::vector<uint8_t>{0xFF, 0x0F, 0x01}));
    // An odd count leaves the upper half of the last sample's second byte.
    uint8_t odd[2] = {0x00, 0xB0};
    normalize_gray12_to_12(1, greys, nullptr, odd, odd, 0xFFF, 0);
    EXPECT_EQ(std::vector<uint8_t>(odd, odd + 2), (std::vector<uint8_t>{0xFF, 0xBF}));

    // Float windows: the fill value for high <= low; the top value at and above high.
    float f[3] = {5.0f, 10.0f, 11.0f};
    uint32_t out32[3];
    scale_float_samples_32(3, f, out32, 10.0f, 10.0f);
    // The fill value does not depend on the sample: 5.0 lies below this empty window and still
    // gives 0x80808080.
    EXPECT_EQ(out32[0], 0x80808080u);
    scale_float_samples_32(3, f, out32, 0.0f, 10.0f);
    EXPECT_EQ(out32[1], 0xFFFFFFFEu);
    EXPECT_EQ(out32[2], 0xFFFFFFFEu);
    // 5 is half of 0 to 10 and gives exactly 2^31, while the top value is 0xFFFFFFFE, not all
    // ones.
    EXPECT_EQ(out32[0], 0x80000000u);
    // A reversed window is treated like an empty one.
    scale_float_samples_16(1, f, out16, 9.0f, 1.0f);
    EXPECT_EQ(out16[0], 0x8080);
    scale_float_samples_12(2, f, out8, 0.0f, 10.0f);
    // Packed samples 0x800 for the middle and 0xFFF for the top.
    EXPECT_EQ(std::vector<uint8_t>(out8, out8 + 3), (std::vector<uint8_t>{0x00, 0xF8, 0xFF}));
}

// A signed range wider than 2^31 (here -2e9..2e9) divides unsigned: the middle
// of the window lands in the middle of the output, not at a quarter.
TEST(ChannelNormalisers, SignedWindowsWiderThanHalfTheRange) {
    uint32_t samples[3] = {0, (uint32_t)-2000000000, 2000000000};
    uint8_t out[3];
    scale_window_samples_8(3, samples, out, 0xFFFFFFFFu, 0, -2000000000, 2000000000);
    // 0 lies 2000000000 above the low end of a range of 4000000000: 255 / 2 = 127.5, cut to 127.
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 255);
}

TEST(ChannelNormalisers, GreyBitWindow) {
    BitmapHandle b;
    ASSERT_EQ(V_InitBitmap(&b, 216, 4, 4, 32), 1);
    // -1 in both fields stands for a window not set yet. The call fills in the full range of the
    // 32-bit bitmap, 0 to 31, and stores it in the handle, where the next call finds it.
    b.LowBit = -1;
    b.HighBit = -1;
    uint32_t mask = 0;
    int32_t shift = -1;
    EXPECT_EQ(get_gray_bit_window(&b, 32, &mask, &shift), 1);
    EXPECT_EQ(b.LowBit, 0);
    EXPECT_EQ(b.HighBit, 31);
    EXPECT_EQ(mask, 0xFFFFFFFFu);
    EXPECT_EQ(shift, 0);
    EXPECT_EQ(get_gray_bit_window(&b, 8, &mask, &shift), 1);
    EXPECT_EQ(mask, 0xFFu);
    // Of bits 0 to 31 the top 8 are kept, so the shift is 32 - 8 = 24.
    EXPECT_EQ(shift, 24);
    // A window of no bits would give a mask of 0, which the scalings divide by.
    b.LowBit = 9;
    b.HighBit = 3;
    mask = 7;
    EXPECT_EQ(get_gray_bit_window(&b, 8, &mask, &shift), -13);
    // A refused call leaves the caller's mask as it was.
    EXPECT_EQ(mask, 7u);
    EXPECT_EQ(get_gray_bit_window(nullptr, 8, &mask, &shift), -13);
}
