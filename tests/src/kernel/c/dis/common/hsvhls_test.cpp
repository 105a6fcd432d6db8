// HSV and HLS at 8 and 16 bits: the rows of ImageMagick's logo:, a colour cube
// and seeded 16-bit colours against a numpy model of the integer formulas
// (exact), with OpenCV as an independent check; worked examples.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "src/kernel/c/dis/common/hsvhls.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

namespace {

// Appends the values as raw bytes in the machine's own order, so 16-bit data reaches the files two
// bytes a value without conversion.
template <typename T>
void Append(std::vector<uint8_t>& out, const std::vector<T>& v) {
    const uint8_t* p = (const uint8_t*)v.data();
    out.insert(out.end(), p, p + v.size() * sizeof(T));
}

// The six row conversions of one channel width over n pixels: to HSV and back,
// HSV bytes taken straight from the input, the same for HLS.
template <typename T, typename F>
std::vector<uint8_t> Convert(const std::vector<T>& in, F toHsv, F fromHsv, F toHls, F fromHls) {
    // Each pixel is three values of T, so n is a third of the length. All four functions share the
    // one type F, so rows of different widths cannot be mixed in a call.
    const int32_t n = (int32_t)(in.size() / 3);
    std::vector<T> hsv(in.size()), back(in.size()), hsvRaw(in.size()), hls(in.size()), hlsBack(in.size()),
        hlsRaw(in.size());
    EXPECT_EQ(toHsv(in.data(), hsv.data(), n), 1);
    EXPECT_EQ(fromHsv(hsv.data(), back.data(), n), 1);
    // Feeding BGR values in as if they were HSV reaches triples that toHsv need not produce, which
    // the round trip alone would not cover.
    EXPECT_EQ(fromHsv(in.data(), hsvRaw.data(), n), 1);
    EXPECT_EQ(toHls(in.data(), hls.data(), n), 1);
    EXPECT_EQ(fromHls(hls.data(), hlsBack.data(), n), 1);
    EXPECT_EQ(fromHls(in.data(), hlsRaw.data(), n), 1);
    // In place gives the same.
    std::vector<T> inPlace = in;
    toHls(inPlace.data(), inPlace.data(), n);
    EXPECT_EQ(inPlace, hls);
    std::vector<uint8_t> out;
    // The order of this list is the layout of the output file: six blocks, each as long as the
    // input. Whatever reads the file depends on it, so a new block or a swap has to be matched
    // there.
    for (const auto* v : {&hsv, &back, &hsvRaw, &hls, &hlsBack, &hlsRaw}) Append(out, *v);
    return out;
}

}  // namespace

TEST(HsvHls, RowsMatchTheModelAndOpenCv) {
    REQUIRE_REFERENCE();
    pictures::Picture logo8, logo16;
    if (!pictures::Load("logo:", "bgr", &logo8) || !pictures::Load("logo:", "bgr", &logo16, 16))
        GTEST_SKIP() << "ImageMagick is missing";

    std::vector<uint8_t> in8 = logo8.samples;
    std::vector<int> steps;
    // The list ends up with 87 entries, so the three nested loops below add 87 * 87 * 87 = 658503
    // colours after the logo.
    for (int v = 0; v < 256; v += 3) steps.push_back(v);
    steps.push_back(255);
    for (int b : steps)
        for (int g : steps)
            for (int r : steps) in8.insert(in8.end(), {(uint8_t)b, (uint8_t)g, (uint8_t)r});

    // The samples come as bytes, two for each 16-bit value, hence half the size here and the copy
    // by bytes.
    std::vector<uint16_t> in16(logo16.samples.size() / 2);
    memcpy(in16.data(), logo16.samples.data(), logo16.samples.size());
    std::mt19937 rng(16);
    // 300000 values are 100000 colours.
    for (int i = 0; i < 300000; ++i) in16.push_back((uint16_t)rng());
    // The 216 triples include greys, where the largest and smallest channel are equal, and pairs
    // of neighbours, where they differ by just 1; these are the extremes for a formula that
    // divides by the difference.
    for (uint16_t a : {0, 1, 32767, 32768, 65534, 65535})
        for (uint16_t b : {0, 1, 32767, 32768, 65534, 65535})
            for (uint16_t c : {0, 1, 32767, 32768, 65534, 65535}) in16.insert(in16.end(), {a, b, c});

    const std::string dir = host::ScratchDir();
    ASSERT_TRUE(host::WriteFile(dir + "/hsv-in8.bin", in8));
    ASSERT_TRUE(host::WriteFile(dir + "/hsv-out8.bin",
                                Convert(in8, bgr_to_hsv_row_8, hsv_to_bgr_row_8, bgr_to_hls_row_8, hls_to_bgr_row_8)));
    std::vector<uint8_t> raw16;
    Append(raw16, in16);
    ASSERT_TRUE(host::WriteFile(dir + "/hsv-in16.bin", raw16));
    ASSERT_TRUE(host::WriteFile(dir + "/hsv-out16.bin", Convert(in16, bgr_to_hsv_row_16, hsv_to_bgr_row_16,
                                                                bgr_to_hls_row_16, hls_to_bgr_row_16)));
    EXPECT_REFERENCE("tests/src/kernel/c/dis/common/hsvhls_ref.py",
                     host::Quote(dir) + " " + std::to_string(logo8.width * logo8.height));
}

TEST(HsvHls, WorkedExamples) {
    // These examples list red first, unlike the rows, which take blue first. Saturation for 10,
    // 20, 30 is 255 * (30 - 10) / 30 = 170. In the last case the hue is 256, which the int32_t
    // output can hold but a byte cannot.
    struct {
        int r, g, b, h, s, v;
    } hsv8[] = {{255, 0, 0, 0, 255, 255},    {0, 255, 0, 85, 255, 255},  {0, 0, 255, 171, 255, 255},
                {255, 255, 0, 43, 255, 255}, {10, 20, 30, 142, 170, 30}, {77, 77, 77, 0, 0, 77},
                {255, 0, 1, 256, 255, 255}};
    for (auto c : hsv8) {
        int32_t h, s, v;
        rgb_to_hsv_8(c.r, c.g, c.b, &h, &s, &v);
        EXPECT_EQ(h, c.h) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(v, c.v);
    }
    int32_t r, g, b;
    // A hue of 85 falls just short of pure green, a third of 256 being 85.33, so a trace of red
    // remains and the round trip is not exact.
    hsv_to_rgb_8(85, 255, 255, &r, &g, &b);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 0);
    // With saturation 0 the hue of 200 has no effect, and each channel equals the value.
    hsv_to_rgb_8(200, 0, 99, &r, &g, &b);
    EXPECT_TRUE(r == 99 && g == 99 && b == 99);

    // The colour word has red in its low byte. The HSV word has hue in the low byte, then
    // saturation, then value: blue gives 0xAB = 171. The last case shows that the top byte of the
    // input is dropped.
    struct {
        uint32_t in, out;
    } toHsv[] = {{0x000000FF, 0x00FFFF00},
                 {0x00FF0000, 0x00FFFFAB},
                 {0x0000FF00, 0x00FFFF55},
                 {0x00808080, 0x00800000},
                 {0xFF0000FF, 0x00FFFF00}};
    for (auto c : toHsv) EXPECT_EQ(V_ColorToHSV(c.in), c.out) << std::hex << c.in;
    uint32_t stored = 0;
    EXPECT_EQ(V_ColorToHSVEx(0x00FF0000, &stored), 0x00FFFFABu);
    EXPECT_EQ(stored, 0x00FFFFABu);
    EXPECT_EQ(V_HSVToColor(0x00FFFF00), 0x000000FFu);
    EXPECT_EQ(V_HSVToColor(0x00FFFFAB), 0x00FF0000u);
    // The top byte 0xEE is ignored on the way back too, and a null pointer yields 0.
    const uint32_t packed = 0xEEFFFFAB;
    EXPECT_EQ(V_HSVToColorEx(&packed), 0x00FF0000u);
    EXPECT_EQ(V_HSVToColorEx(nullptr), 0u);

    struct {
        int r, g, b, h;
    } hsv16[] = {{65535, 0, 0, 128}, {0, 65535, 0, 22059}, {0, 0, 65535, 43989}, {65535, 32768, 0, 7438}};
    for (auto c : hsv16) {
        int32_t h, s, v;
        rgb_to_hsv_16(c.r, c.g, c.b, &h, &s, &v);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(s, 65535);
        EXPECT_EQ(v, 65535);
    }
    // Pure red has hue 128 at 16 bits, and converting it back leaves green at 384 instead of 0.
    hsv_to_rgb_16(128, 65535, 65535, &r, &g, &b);
    EXPECT_TRUE(r == 65535 && g == 384 && b == 0) << r << "," << g << "," << b;

    // HLS rows, blue-green-red in and hue-lightness-saturation out.
    uint8_t p8[] = {0, 0, 255, 100, 200, 200}, q8[6], back8[6];
    bgr_to_hls_row_8(p8, q8, 2);
    hls_to_bgr_row_8(q8, back8, 2);
    EXPECT_EQ(std::vector<uint8_t>(q8, q8 + 6), (std::vector<uint8_t>{0, 127, 255, 42, 150, 121}));
    EXPECT_EQ(std::vector<uint8_t>(back8, back8 + 6), (std::vector<uint8_t>{0, 0, 254, 100, 198, 200}));
    uint16_t p16[] = {0, 0, 65535, 0, 65535, 0, 65535, 0, 0}, q16[9], back16[3];
    bgr_to_hls_row_16(p16, q16, 3);
    hls_to_bgr_row_16(q16, back16, 1);
    EXPECT_EQ(std::vector<uint16_t>(q16, q16 + 3), (std::vector<uint16_t>{0, 32767, 65535}));
    EXPECT_EQ(std::vector<uint16_t>(back16, back16 + 3), (std::vector<uint16_t>{0, 0, 65534}));
    // Green and blue lie at one and two thirds of 65535.
    EXPECT_EQ(q16[3], 21845);
    EXPECT_EQ(q16[6], 43690);
    // For the rows a count of zero or less succeeds and writes nothing, whereas
    // V_ConvertColorSpace refuses a negative count.
    uint8_t untouched[3] = {1, 2, 3};
    EXPECT_EQ(bgr_to_hsv_row_8(p8, untouched, 0), 1);
    EXPECT_EQ(hls_to_bgr_row_8(p8, untouched, -5), 1);
    EXPECT_EQ(untouched[0], 1);
}
