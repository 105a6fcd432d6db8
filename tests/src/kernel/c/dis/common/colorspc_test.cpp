// Colour-space conversion: logo: and seeded colours through every model and back
// at 8 and 16 bits, and seeded raw pixels of every model read back, against a
// numpy model of the integer formulas (exact), OpenCV's full-range HLS within 1;
// worked examples, refusals and the exact extent of what is written.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "src/kernel/c/dis/common/colorspc.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

// In the 8-bit family YUV and YIQ still take 6 bytes a pixel, since their three values are signed
// 16-bit numbers; the other models take one byte a channel. A wrong size here would make Convert
// allocate a buffer that does not match what the conversion writes.
struct Model {
    const char* name;
    uint32_t code8, code16;
    uint32_t bytes8, bytes16;  // bytes of one pixel
};
const Model kModels[] = {{"yuv", 1, 0x20, 6, 6}, {"yiq", 5, 0x30, 6, 6}, {"cmy", 6, 0x60, 3, 6},
                         {"cmyk", 2, 0x70, 4, 8}, {"hsv", 3, 0x40, 3, 6}, {"hls", 4, 0x50, 3, 6}};

// The output holds exactly count pixels of outBytes each. The status is checked with EXPECT,
// because gtest's ASSERT cannot be used in a function that returns a value; after a failure the
// buffer is still returned and the test goes on.
std::vector<uint8_t> Convert(const std::vector<uint8_t>& in, uint32_t from, uint32_t to, uint32_t outBytes,
                             int32_t count) {
    std::vector<uint8_t> out((size_t)count * outBytes);
    EXPECT_EQ(V_ConvertColorSpace(in.data(), out.data(), count, from, to), 1) << from << " -> " << to;
    return out;
}

}  // namespace

TEST(ColorSpace, EveryModelAndBackMatchesTheModel) {
    REQUIRE_REFERENCE();
    pictures::Picture logo8, logo16;
    if (!pictures::Load("logo:", "bgr", &logo8) || !pictures::Load("logo:", "bgr", &logo16, 16))
        GTEST_SKIP() << "ImageMagick is missing";
    // The fixed seed repeats the same data on each run. One generator serves both widths and the
    // raw pixels of each model in turn, so adding or reordering models changes the data that
    // follows.
    std::mt19937 rng(5112);
    const std::string dir = host::ScratchDir();
    for (int wide = 0; wide < 2; ++wide) {
        std::vector<uint8_t> bgr = wide ? logo16.samples : logo8.samples;
        // Seeded colours and the corners of the cube; 16-bit round trips of these
        // land just outside 0..65535 before clamping.
        for (int i = 0; i < 600000; ++i) bgr.push_back((uint8_t)rng());
        // Bit k of c sets channel k to full or zero: c = 5 fills channels 0 and 2. At 16 bits both
        // bytes of a channel get the same value, so byte order does not matter and full is 65535.
        for (int c = 0; c < 8; ++c)
            for (int k = 0; k < 3; ++k)
                for (int b = 0; b < (wide ? 2 : 1); ++b) bgr.push_back((c >> k & 1) ? 0xFF : 0);
        // The 600000 seeded bytes make 200000 pixels at 8 bits and 100000 at 16. The division
        // rounds down and the resize cuts the buffer to whole pixels, so the file written below
        // holds exactly the n pixels converted.
        const int32_t n = (int32_t)(bgr.size() / (wide ? 6 : 3));
        bgr.resize((size_t)n * (wide ? 6 : 3));
        const uint32_t bgrCode = wide ? 0x10 : 0, bgrBytes = wide ? 6 : 3;
        const std::string prefix = dir + "/cs" + (wide ? "16" : "8");
        ASSERT_TRUE(host::WriteFile(prefix + "-bgr.bin", bgr));
        for (const Model& m : kModels) {
            const uint32_t code = wide ? m.code16 : m.code8, bytes = wide ? m.bytes16 : m.bytes8;
            const std::vector<uint8_t> fwd = Convert(bgr, bgrCode, code, bytes, n);
            const std::vector<uint8_t> back = Convert(fwd, code, bgrCode, bgrBytes, n);
            // Random bytes also reach triples that no BGR colour maps to, such as a YUV value far
            // outside the channel range, so the way back is tested beyond what fwd can supply.
            std::vector<uint8_t> raw((size_t)n * bytes);
            for (auto& v : raw) v = (uint8_t)rng();
            const std::vector<uint8_t> rawBack = Convert(raw, code, bgrCode, bgrBytes, n);
            const std::vector<uint8_t> rawSelf = Convert(raw, code, code, bytes, n);
            const std::string p = prefix + "-" + m.name;
            ASSERT_TRUE(host::WriteFile(p + "-fwd.bin", fwd));
            ASSERT_TRUE(host::WriteFile(p + "-back.bin", back));
            ASSERT_TRUE(host::WriteFile(p + "-raw.bin", raw));
            ASSERT_TRUE(host::WriteFile(p + "-rawback.bin", rawBack));
            ASSERT_TRUE(host::WriteFile(p + "-rawself.bin", rawSelf));
        }
    }
    // The second argument is the pixel count of the logo, whose pixels lead each bgr, fwd and back
    // file; the seeded colours and then the eight corners follow.
    EXPECT_REFERENCE("tests/src/kernel/c/dis/common/colorspc_ref.py",
                     host::Quote(dir) + " " + std::to_string(logo8.width * logo8.height));
}

TEST(ColorSpace, WorkedExamples) {
    auto to8 = [](std::vector<uint8_t> bgr, uint32_t code, size_t outValues, bool wideOut) {
        std::vector<int32_t> got;
        std::vector<uint8_t> out(outValues * (wideOut ? 2 : 1));
        EXPECT_EQ(V_ConvertColorSpace(bgr.data(), out.data(), 1, 0, code), 1);
        for (size_t i = 0; i < outValues; ++i) {
            int16_t w;
            memcpy(&w, &out[2 * i], 2);
            got.push_back(wideOut ? w : out[i]);
        }
        return got;
    };
    using V = std::vector<int32_t>;
    // Full scale is 16384, and the two colour values are blue minus Y and red minus Y. For red, Y
    // is 4898, so they are 0 - 4898 = -4898 and 16384 - 4898 = 11486; for white and grey both are
    // 0.
    EXPECT_EQ(to8({255, 255, 255}, 1, 3, true), (V{16384, 0, 0}));
    EXPECT_EQ(to8({0, 0, 255}, 1, 3, true), (V{4898, -4898, 11486}));
    EXPECT_EQ(to8({128, 128, 128}, 1, 3, true), (V{8224, 0, 0}));
    EXPECT_EQ(to8({255, 255, 255}, 5, 3, true), (V{16384, 0, -81}));
    // Input is blue, green, red. The largest channel is 30, so black is 255 - 30 = 225, and cyan,
    // magenta and yellow are what each channel lacks from 30: 0, 10 and 20.
    EXPECT_EQ(to8({10, 20, 30}, 2, 4, false), (V{0, 10, 20, 225}));
    EXPECT_EQ(to8({255, 255, 255}, 2, 4, false), (V{0, 0, 0, 0}));
    EXPECT_EQ(to8({1, 2, 3}, 6, 3, false), (V{252, 253, 254}));

    auto back8 = [](std::vector<int16_t> in, uint32_t code) {
        uint8_t out[3];
        EXPECT_EQ(V_ConvertColorSpace(in.data(), out, 1, code, 0), 1);
        return std::vector<uint8_t>(out, out + 3);
    };
    using B = std::vector<uint8_t>;
    EXPECT_EQ(back8({4898, -4898, 11486}, 1), (B{0, 0, 255}));
    // Grey 128 became 8224 above, and 8224 * 255 / 16384 is 127.998, which is cut to 127: the
    // round trip may lose a step.
    EXPECT_EQ(back8({8224, 0, 0}, 1), (B{127, 127, 127}));
    EXPECT_EQ(back8({16384, 0, -81}, 5), (B{254, 255, 254}));
    // The second pixel has 255 - 100 = 155 left after black; red is 155 - 200 = -45, which becomes
    // 0, while green and blue stay at 155.
    uint8_t cmyk[] = {0, 0, 0, 255, 200, 0, 0, 100}, out[6];
    ASSERT_EQ(V_ConvertColorSpace(cmyk, out, 2, 2, 0), 1);
    EXPECT_EQ(B(out, out + 6), (B{0, 0, 0, 155, 155, 0})) << "black, then red clamped at 0";
    // YUV beyond the channel range clamps instead of wrapping.
    EXPECT_EQ(back8({16384, 0, 16384}, 1), (B{255, 125, 255}));

    // 16 bits: pure blue through YUV comes back with green 0 (not 65533).
    uint16_t blue[3] = {65535, 0, 0}, back[3];
    int16_t yuv[3];
    // 65533 is what -3 turns into when stored in 16 unsigned bits, so this example fails if green
    // is stored without being clamped first.
    ASSERT_EQ(V_ConvertColorSpace(blue, yuv, 1, 0x10, 0x20), 1);
    ASSERT_EQ(V_ConvertColorSpace(yuv, back, 1, 0x20, 0x10), 1);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 3), (std::vector<uint16_t>{65535, 0, 0}));
}

TEST(ColorSpace, RefusalsAndExtent) {
    uint8_t src[64], dst[64];
    // None of these 64 values is 0xEE, so a copied source byte cannot pass for the fill of dst.
    for (int i = 0; i < 64; ++i) src[i] = (uint8_t)(i * 7 + 1);
    struct {
        uint32_t from, to;
    } bad[] = {{0, 0x10}, {0x20, 3}, {7, 0}, {0, 7}, {0x11, 0x10}, {0x10, 0x80}, {0x10, 0x08}};
    for (auto c : bad) {
        memset(dst, 0xEE, sizeof dst);
        EXPECT_EQ(V_ConvertColorSpace(src, dst, 2, c.from, c.to), -13) << c.from << " -> " << c.to;
        EXPECT_EQ(dst[0], 0xEE) << "nothing written";
    }
    EXPECT_EQ(V_ConvertColorSpace(nullptr, dst, 1, 0, 1), -13);
    EXPECT_EQ(V_ConvertColorSpace(src, nullptr, 1, 0, 1), -13);
    // The fill is set once for all the codes, so the check of dst[0] after the loop covers the
    // refused negative counts as well as the zero ones.
    memset(dst, 0xEE, sizeof dst);
    for (uint32_t code : {0u, 1u, 0x10u, 0x40u}) {
        EXPECT_EQ(V_ConvertColorSpace(src, dst, -1, code, code), -13) << "a negative count";
        EXPECT_EQ(V_ConvertColorSpace(src, dst, 0, code, code), 1);
    }
    EXPECT_EQ(dst[0], 0xEE) << "a count of 0 writes nothing";

    // BGR to BGR copies exactly count pixels: 3 bytes each, or 6 in the 16-bit family.
    for (uint32_t code : {0u, 0x10u}) {
        const size_t bytes = code ? 6 : 3;
        memset(dst, 0xEE, sizeof dst);
        ASSERT_EQ(V_ConvertColorSpace(src, dst, 5, code, code), 1);
        EXPECT_EQ(memcmp(dst, src, 5 * bytes), 0);
        EXPECT_EQ(dst[5 * bytes], 0xEE) << "nothing past the last pixel";
    }
}
