// YUV DIB decoding: frames of every accepted four-character code made by ffmpeg
// from wizard: (odd sizes where a code allows them, 16-bit samples), decoded
// and compared with a numpy model of the conversions (exact) and with OpenCV's
// UYVY and I420 conversions (within 1); worked examples and refusals.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/yuvdib.h"
#include "tests/support/host.h"
#include "tests/support/media.h"
#include "tests/support/pictures.h"

namespace {

// Packs the characters with the first in the lowest byte, so "I420" becomes 0x30323449. The
// uint8_t casts stop a char above 0x7F from sign-extending into the higher bytes.
uint32_t Code(const char* c) {
    return (uint32_t)(uint8_t)c[0] | (uint32_t)(uint8_t)c[1] << 8 | (uint32_t)(uint8_t)c[2] << 16 |
           (uint32_t)(uint8_t)c[3] << 24;
}

// Decodes a frame into a new bitmap and gives its rows (3 or 6 bytes a pixel,
// storage order), or an empty vector with the status.
std::vector<uint8_t> Decode(const char* code, uint32_t bits, int32_t width, int32_t height,
                            const std::vector<uint8_t>& frame, int* status) {
    *status = check_yuv_dib(Code(code), bits, width, height);
    // A refused format returns before any bitmap exists, so there is nothing to free and the
    // caller sees the check's own status.
    if (*status != 1) return {};
    // The decoder gets only a pointer to the frame, without a length, so the size is compared here
    // first.
    EXPECT_EQ(yuv_dib_frame_bytes(Code(code), bits, width, height), frame.size()) << code;
    BitmapHandle b;
    EXPECT_EQ(V_InitBitmap(&b, sizeof b, width, height, yuv_dib_output_depth(bits)), 1);
    EXPECT_EQ(V_AllocateBitmap(&b, 1), 1);
    EXPECT_EQ(V_AccessBitmap(&b), 1);
    // One line buffer serves twice: it is passed to the decoder and then receives each row read
    // back.
    std::vector<uint8_t> row(b.BytesPerLine), out;
    *status = decode_yuv_dib(&b, Code(code), bits, frame.data(), row.data());
    // Only the pixel bytes are kept, 69 * 3 = 207 for a 69-pixel row of 8-bit samples. Whatever
    // BytesPerLine adds beyond them stays out of the comparison.
    const size_t rowBytes = (size_t)width * (bits == 48 ? 6 : 3);
    for (int32_t r = 0; r < height; ++r) {
        EXPECT_EQ(V_GetBitmapRow(&b, row.data(), r, b.BytesPerLine), (int)b.BytesPerLine);
        out.insert(out.end(), row.begin(), row.begin() + rowBytes);
    }
    // Undoes the steps above in reverse: access ends before the storage is freed.
    V_ReleaseBitmap(&b);
    V_FreeBitmap(&b);
    return out;
}

// Plane reorder: Y, A, B -> Y, B, A (for the codes that put V first).
std::vector<uint8_t> SwapChroma(const std::vector<uint8_t>& f, size_t luma, size_t chroma) {
    // The sizes are in bytes and assume 8-bit samples. The plane at luma + chroma is copied ahead
    // of the one at luma.
    std::vector<uint8_t> out(f.begin(), f.begin() + luma);
    out.insert(out.end(), f.begin() + luma + chroma, f.begin() + luma + 2 * chroma);
    out.insert(out.end(), f.begin() + luma, f.begin() + luma + chroma);
    return out;
}

}  // namespace

// Each frame is decoded here and saved beside its input; one run of the Python reference then
// checks all the pairs listed in a manifest.
TEST(YuvDib, EveryCodeFromFfmpegMatchesTheModel) {
    REQUIRE_REFERENCE();
    REQUIRE_FFMPEG();
    // 70x48 covers the widest and the tallest case below; each frame is cut from its top left
    // corner.
    const std::string png8 = pictures::MakeFile("wizard-yuv.png", "wizard: -resize 50% -crop 70x48+40+60 +repage");
    const std::string png16 =
        pictures::MakeFile("wizard-yuv16.png", "wizard: -resize 50% -crop 70x48+40+60 +repage -depth 16");
    if (png8.empty() || png16.empty()) GTEST_SKIP() << "ImageMagick is missing";
    // Frames of the picture cropped to w x h in an ffmpeg pixel format (or codec).
    auto frame = [&](const std::string& png, int w, int h, const std::string& format) {
        // Size, depth and format all go into the name, so different frames get different files.
        // The text up to the space is dropped: "-pix_fmt yuv420p" at 69x45 gives
        // wizard-69x45-yuv420p.raw.
        const std::string name = "wizard-" + std::to_string(w) + "x" + std::to_string(h) + "-" +
                                 (png == png16 ? "16-" : "") + format.substr(format.find(' ') + 1) + ".raw";
        const std::string path = media::Make(name, "-i " + host::Quote(png) + " -vf crop=" + std::to_string(w) + ":" +
                                                       std::to_string(h) + ":0:0 " + format + " -f rawvideo");
        std::vector<uint8_t> bytes;
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(!path.empty() && host::ReadFile(path, &bytes)) << name;
        return bytes;
    };
    struct Case {
        const char* code;
        uint32_t bits;
        int w, h;
        std::vector<uint8_t> frame;
    };
    // The bit count is part of the case: I420 at 48 takes 16-bit samples, while IYUV at 24 takes
    // the same 8-bit layout as I420 at 12.
    std::vector<Case> cases = {
        {"I420", 12, 69, 45, frame(png8, 69, 45, "-pix_fmt yuv420p")},
        {"I420", 48, 69, 45, frame(png16, 69, 45, "-pix_fmt yuv420p16le")},
        {"IYUV", 24, 68, 44, frame(png8, 68, 44, "-pix_fmt yuv420p")},
        {"I422", 16, 69, 45, frame(png8, 69, 45, "-pix_fmt yuv422p")},
        {"I422", 48, 69, 45, frame(png16, 69, 45, "-pix_fmt yuv422p16le")},
        {"I444", 24, 69, 45, frame(png8, 69, 45, "-pix_fmt yuv444p")},
        {"I444", 48, 69, 45, frame(png16, 69, 45, "-pix_fmt yuv444p16le")},
        {"YUY2", 16, 70, 45, frame(png8, 70, 45, "-pix_fmt yuyv422")},
        {"UYVY", 16, 70, 45, frame(png8, 70, 45, "-pix_fmt uyvy422")},
        {"cyuv", 24, 70, 45, frame(png8, 70, 45, "-pix_fmt uyvy422")},
        {"Y42T", 16, 70, 45, frame(png8, 70, 45, "-pix_fmt uyvy422")},
        {"YVYU", 16, 70, 45, frame(png8, 70, 45, "-pix_fmt yvyu422")},
        // Y0 U Y1 V over four pixels: the bytes of a 4:2:2 frame of half the width.
        {"Y211", 8, 68, 45, frame(png8, 34, 45, "-pix_fmt yuyv422")},
        {"Y41P", 12, 64, 48, frame(png8, 64, 48, "-c:v y41p")},
        {"Y41T", 24, 64, 48, frame(png8, 64, 48, "-c:v y41p")},
    };
    const std::vector<uint8_t> i420 = frame(png8, 69, 45, "-pix_fmt yuv420p");
    // Chroma sizes round up for odd dimensions: 69x45 gives 3105 luma bytes and two planes of 35 *
    // 23 = 805.
    cases.push_back({"YV12", 12, 69, 45, SwapChroma(i420, 69 * 45, 35 * 23)});
    const std::vector<uint8_t> yuv410 = frame(png8, 64, 48, "-pix_fmt yuv410p");
    // Here chroma is a quarter of the size each way, so 64x48 has planes of 16 * 12 = 192 bytes.
    cases.push_back({"YVU9", 9, 64, 48, SwapChroma(yuv410, 64 * 48, 16 * 12)});
    cases.push_back({"IF09", 24, 64, 48, SwapChroma(yuv410, 64 * 48, 16 * 12)});

    const std::string dir = host::ScratchDir();
    std::string manifest;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        int status;
        const std::vector<uint8_t> bgr = Decode(c.code, c.bits, c.w, c.h, c.frame, &status);
        ASSERT_EQ(status, 1) << c.code << " " << c.bits;
        // The index keeps the files of cases with the same code apart.
        const std::string base = dir + "/yuv" + std::to_string(i);
        ASSERT_TRUE(host::WriteFile(base + ".frame", c.frame));
        ASSERT_TRUE(host::WriteFile(base + ".bgr", bgr));
        // One line per case: base path, code, bits, width and height, separated by spaces.
        manifest += base + " " + c.code + " " + std::to_string(c.bits) + " " + std::to_string(c.w) + " " +
                    std::to_string(c.h) + "\n";
    }
    ASSERT_TRUE(host::WriteFile(dir + "/yuv-manifest.txt", std::vector<uint8_t>(manifest.begin(), manifest.end())));
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/yuvdib_ref.py", host::Quote(dir + "/yuv-manifest.txt"));
}

TEST(YuvDib, WorkedExamplesAndRefusals) {
    uint8_t px[3];
    yuv_to_bgr_pixel(16, 128, 128, px);
    EXPECT_EQ(std::vector<uint8_t>(px, px + 3), (std::vector<uint8_t>{0, 0, 0}));
    // This conversion stretches video range, 16 to 0 and 235 to 255, unlike yuy2_row below.
    yuv_to_bgr_pixel(235, 128, 128, px);
    EXPECT_EQ(std::vector<uint8_t>(px, px + 3), (std::vector<uint8_t>{255, 255, 255}));
    uint8_t yuy2[] = {235, 128, 235, 128}, out[24];
    yuy2_row(yuy2, out, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>(6, 235))) << "full range keeps 235";

    // Y211 and Y41P give blue from U and red from V, blue first, as YUY2 does.
    const uint8_t y211[] = {128, 200, 60, 128};
    // Each luma covers two pixels and the chroma pair all four. U = 200 takes luma 60 to blue 188
    // and green 36, while V = 128 leaves red at 60; for luma 128 blue stops at 255.
    y211_row(y211, out, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12),
              (std::vector<uint8_t>{255, 104, 128, 255, 104, 128, 188, 36, 60, 188, 36, 60}));
    uint8_t pair[] = {128, 200, 128, 128};
    yuy2_row(pair, px, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(px, px + 3));
    const uint8_t y41p[] = {200, 128, 128, 128, 128, 128, 60, 128, 128, 128, 128, 128};
    // Twelve bytes give eight pixels, which fill out exactly. Bytes 0 and 2 are the chroma of
    // pixels 0 to 3, bytes 4 and 6 that of pixels 4 to 7.
    y41p_row(y41p, out, 8);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{255, 104, 128})) << "U0 and V0";
    // Offset 12 is pixel 4. Its V of 60 lowers red to 34 and raises green to 177, and its U of 128
    // leaves blue at the luma.
    EXPECT_EQ(std::vector<uint8_t>(out + 12, out + 15), (std::vector<uint8_t>{128, 177, 34})) << "U4 and V4";

    // Odd width 5, height 3: chroma planes of 3 x 2; the last pixel alone.
    EXPECT_EQ(yuv_dib_frame_bytes(Code("I420"), 12, 5, 3), 15u + 2 * 6);
    // The two refusal values are told apart: Y211 at width 6 and Y41P at width 12 give -13, as the
    // code MJPG does, while the other refusals give -16. Accepted rows sit beside refused ones,
    // such as Y41P at 16x4 against 8x6.
    struct {
        const char* code;
        uint32_t bits;
        int w, h, want;
    } checks[] = {{"YUY2", 16, 5, 2, -16},  {"YVU9", 9, 24, 16, -16}, {"I420", 16, 4, 4, -16},
                  {"IYUV", 12, 6, 4, -16},  {"I444", 12, 4, 4, -16},  {"Y41P", 12, 8, 6, -16},
                  {"Y211", 8, 6, 2, -13},   {"Y41P", 12, 12, 4, -13}, {"Y211", 8, 8, 1, 1},
                  {"Y41P", 12, 16, 4, 1},   {"I420", 48, 5, 3, 1},    {"IYUV", 48, 4, 4, -16},
                  {"MJPG", 24, 4, 4, -13}};
    for (auto c : checks) EXPECT_EQ(check_yuv_dib(Code(c.code), c.bits, c.w, c.h), c.want) << c.code << " " << c.w;
    EXPECT_EQ(is_yuv_dib_code(Code("YV12")), 1);
    // BI_RGB is 0, the compression value of a plain RGB DIB, which must not be taken for a YUV
    // code.
    EXPECT_EQ(is_yuv_dib_code(BI_RGB), 0);
}
