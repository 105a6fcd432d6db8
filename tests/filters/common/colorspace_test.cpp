// The colour-space table row by row, the layout rules, palettes and black fills.
#include <gtest/gtest.h>
#include "tests/filters/common/videotypes.h"
#include "filters/common/colorspace.h"
#include "filters/common/videoformat.h"

using namespace vt;

namespace {
// Checks the colour-space functions against a table of 29 hand-worked rows, in which a row's
// position is its index. EveryRow asks for the format, stride and size of each index, then builds
// a media type from it and reads the index back, so both directions have to agree. The other tests
// take what the table can't show: colour tables, odd sizes, grey palette detection and black
// fills. Index 29, one past the last row, means that no colour space matched. Reordering the
// indexes means reordering kRows too. Fcc needs a string of at least four characters.
DWORD Fcc(const char* s) { return VideoFourCC(s[0], s[1], s[2], s[3]); }

struct Row {
    const GUID* subtype;  // null: the FOURCC subtype of code
    const char* code;
    WORD bits;
    // In the rows, 1 is only a marker for the FOURCC of code, which EveryRow puts in its place.
    DWORD compression;  // 0 BI_RGB, 3 BI_BITFIELDS, else the code
    BOOL planar;
    // The smallest block of pixels the format can be divided into, for example 2 x 2 for YV12 and
    // 8 x 1 for Y41P.
    int gx, gy;
    // 96 is a multiple of every gx in the table and 48 of every gy, so no row needs rounding at
    // this size.
    LONG stride96;  // stride and image size of a 96 x 48 frame
    DWORD size96;
    // Differs from the row's own index in one place: row 10 reads back as 9.
    ColorSpaceIndex readBack;  // what the built type reads as
};
// Stride and size worked by hand from the layout rules for 96 x 48.
const Row kRows[29] = {
    { &MEDIASUBTYPE_RGB32, nullptr, 32, BI_RGB, FALSE, 1, 1, 384, 18432, 0 },
    { &MEDIASUBTYPE_ARGB32, nullptr, 32, BI_RGB, FALSE, 1, 1, 384, 18432, 1 },
    { &MEDIASUBTYPE_RGB24, nullptr, 24, BI_RGB, FALSE, 1, 1, 288, 13824, 2 },
    { &MEDIASUBTYPE_RGB555, nullptr, 16, BI_BITFIELDS, FALSE, 1, 1, 192, 9216, 3 },
    { &MEDIASUBTYPE_RGB565, nullptr, 16, BI_BITFIELDS, FALSE, 1, 1, 192, 9216, 4 },
    { &MEDIASUBTYPE_RGB8, nullptr, 8, BI_RGB, FALSE, 1, 1, 96, 4608, 5 },
    { &MEDIASUBTYPE_RGB8, nullptr, 8, BI_RGB, FALSE, 1, 1, 96, 4608, 6 },
    { &MEDIASUBTYPE_RGB4, nullptr, 4, BI_RGB, FALSE, 1, 1, 48, 2304, 7 },
    { &MEDIASUBTYPE_RGB4, nullptr, 4, BI_RGB, FALSE, 1, 1, 48, 2304, 8 },
    { &MEDIASUBTYPE_RGB1, nullptr, 1, BI_RGB, FALSE, 1, 1, 12, 576, 9 },
    { &MEDIASUBTYPE_RGB1, nullptr, 1, BI_RGB, FALSE, 1, 1, 12, 576, 9 },  // black and white is a grey ramp
    { &MEDIASUBTYPE_VGRY, nullptr, 12, FOURCC_VGRY, FALSE, 1, 1, 144, 6912, 11 },
    { &MEDIASUBTYPE_VGRY, nullptr, 16, FOURCC_VGRY, FALSE, 1, 1, 192, 9216, 12 },
    { nullptr, "YUY2", 16, 1, FALSE, 2, 1, 192, 9216, 13 },
    { nullptr, "UYVY", 16, 1, FALSE, 2, 1, 192, 9216, 14 },
    { nullptr, "YV12", 12, 1, TRUE, 2, 2, 96, 6912, 15 },
    { nullptr, "YVYU", 16, 1, FALSE, 2, 1, 192, 9216, 16 },
    { nullptr, "IYU2", 24, 1, FALSE, 1, 1, 288, 13824, 17 },
    { nullptr, "IYU1", 12, 1, FALSE, 4, 1, 144, 6912, 18 },
    { nullptr, "Y41P", 12, 1, FALSE, 8, 1, 144, 6912, 19 },
    { nullptr, "YVU9", 9, 1, TRUE, 4, 4, 96, 6912, 20 },
    { nullptr, "IY41", 12, 1, FALSE, 8, 1, 144, 6912, 21 },
    { nullptr, "IUYV", 16, 1, FALSE, 2, 1, 192, 9216, 22 },
    { nullptr, "I420", 12, 1, TRUE, 2, 2, 96, 6912, 23 },
    { nullptr, "IYUV", 12, 1, TRUE, 2, 2, 96, 6912, 24 },
    { nullptr, "V210", 22, 1, FALSE, 6, 1, 256, 12288, 25 },
    { nullptr, "NV12", 12, 1, TRUE, 2, 2, 96, 6912, 26 },
    { nullptr, "Y800", 8, BI_RGB, FALSE, 1, 1, 96, 4608, 27 },
    { nullptr, "P010", 24, 1, TRUE, 2, 2, 192, 13824, 28 },
};

TEST(ColorSpaceTable, EveryRow) {
    for (ColorSpaceIndex i = 0; i < 29; ++i) {
        SCOPED_TRACE(i);
        const Row& r = kRows[i];
        const GUID subtype = r.subtype ? *r.subtype : (GUID)FOURCCMap(Fcc(r.code));
        const DWORD compression = r.compression == 1 ? Fcc(r.code) : r.compression;
        EXPECT_TRUE(IsEqualGUID(*SubtypeOfColorSpace(i), subtype));
        WORD bits;
        DWORD c;
        BOOL planar;
        ASSERT_EQ(ColorSpaceFormat(i, &bits, &c, &planar), S_OK);
        EXPECT_EQ(bits, r.bits);
        EXPECT_EQ(c, compression);
        EXPECT_EQ(planar, r.planar);
        int gx, gy;
        EXPECT_EQ(PixelGroupOfColorSpace(i, &gx, &gy), i);
        EXPECT_EQ(gx, r.gx);
        EXPECT_EQ(gy, r.gy);
        LONG stride;
        DWORD size;
        ASSERT_EQ(GetColorSpaceStride(i, 96, 48, &stride, &size), S_OK);
        EXPECT_EQ(stride, r.stride96);
        EXPECT_EQ(size, r.size96);
        // Aligned down from one pixel short of a group, and up again.
        LONG aw, ah;
        // Every row with a gy above 1 also has a gx above 1, so testing gx alone skips no vertical
        // grouping.
        if (r.gx > 1) {
            // For YVU9, with its 4 x 4 groups, 99 x 51 goes down to 96 x 48 here, and 93 x 45 goes
            // up to the same size below.
            EXPECT_EQ(GetAlignedFrameLayout(i, 96 + r.gx - 1, 48 + r.gy - 1, FALSE, &aw, &ah, nullptr, nullptr, nullptr,
                                            nullptr), S_OK);
            EXPECT_EQ(aw, 96);
            EXPECT_EQ(ah, 48);
            EXPECT_EQ(GetAlignedFrameLayout(i, 96 - r.gx + 1, 48 - r.gy + 1, TRUE, &aw, &ah, nullptr, nullptr, nullptr,
                                            nullptr), S_OK);
            EXPECT_EQ(aw, 96);
            EXPECT_EQ(ah, 48);
        }

        for (const GUID* ft : { &FORMAT_VideoInfo, &FORMAT_VideoInfo2 }) {
            CMediaType mt(&MEDIATYPE_Video);
            mt.formattype = *ft;
            // 400000 is the frame duration in units of 100 ns, which makes 25 frames a second; the
            // bit rate below relies on it.
            ASSERT_EQ(BuildVideoMediaType(&mt, &subtype, 96, 48, 400000, i), S_OK);
            const BITMAPINFOHEADER* h = GetBitmapInfoHeader(&mt);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->biBitCount, r.bits);
            EXPECT_EQ(h->biCompression, compression);
            EXPECT_EQ(h->biSizeImage, r.size96);
            EXPECT_EQ(mt.lSampleSize, r.size96);
            // The grey subtype is read from a VIDEOINFOHEADER only.
            const bool greyInV2 = (i == 11 || i == 12) && *ft == FORMAT_VideoInfo2;
            EXPECT_EQ(ColorSpaceOfMediaType(&mt), greyInV2 ? 29 : r.readBack);
            DWORD sample = 0;
            // The sample size depends on recognising the colour space, so it fails in exactly the
            // cases where the index came back as 29.
            EXPECT_EQ(GetSampleSize(&mt, &sample), greyInV2 ? VFW_E_INVALID_MEDIA_TYPE : S_OK);
            if (!greyInV2) { EXPECT_EQ(sample, r.size96); }
            // The cast is good for both format blocks, as dwBitRate sits at the same offset in
            // each. RGB32 gives 18432 * 8 * 25 = 3686400.
            EXPECT_EQ(((VIDEOINFOHEADER*)mt.pbFormat)->dwBitRate, (DWORD)((unsigned long long)r.size96 * 8 * 25));
            EXPECT_EQ(h->biClrUsed, r.bits <= 8 ? 1u << r.bits : 0u);
            // The header ends at byte 88 or 112. After it come three 4-byte masks for the 16-bit
            // RGB rows, or 4 bytes for each palette entry: 8 bits in a VIDEOINFOHEADER give 88 +
            // 1024 = 1112.
            EXPECT_EQ(mt.cbFormat, (*ft == FORMAT_VideoInfo ? 88u : 112u) + (i == 3 || i == 4 ? 12 : r.bits <= 8 ? 4u << r.bits : 0));
        }
    }
    EXPECT_TRUE(IsEqualGUID(*SubtypeOfColorSpace(29), GUID_NULL));
    EXPECT_EQ(ColorSpaceFormat(29, nullptr, nullptr, nullptr), VFW_E_INVALID_MEDIA_TYPE);
    EXPECT_EQ(ColorSpaceFormat(-1, nullptr, nullptr, nullptr), VFW_E_INVALID_MEDIA_TYPE);
    CMediaType lower(&MEDIATYPE_Video);
    // A FOURCC in lower case is found as well, here at the index of V210.
    lower.subtype = FOURCCMap(Fcc("v210"));
    EXPECT_EQ(ColorSpaceOfMediaType(&lower), 25);
    lower.subtype = FOURCCMap(Fcc("H264"));
    EXPECT_EQ(ColorSpaceOfMediaType(&lower), 29);
}

TEST(ColorSpaceTable, ColourTables) {
    // Returns what follows the 88-byte VIDEOINFOHEADER, that is the masks or the palette, so it
    // fits FORMAT_VideoInfo only.
    auto table = [](ColorSpaceIndex i, const GUID& s) {
        CMediaType mt(&MEDIATYPE_Video);
        mt.formattype = FORMAT_VideoInfo;
        EXPECT_EQ(BuildVideoMediaType(&mt, &s, 16, 16, 400000, i), S_OK);
        return std::vector<BYTE>(mt.pbFormat + 88, mt.pbFormat + mt.cbFormat);
    };
    // The masks are stored as red, green and blue, at bytes 0, 4 and 8.
    std::vector<BYTE> masks = table(3, MEDIASUBTYPE_RGB555);
    EXPECT_EQ(*(DWORD*)&masks[0], 0x7C00u);
    EXPECT_EQ(*(DWORD*)&masks[8], 0x001Fu);
    masks = table(4, MEDIASUBTYPE_RGB565);
    EXPECT_EQ(*(DWORD*)&masks[0], 0xF800u);
    EXPECT_EQ(*(DWORD*)&masks[4], 0x07E0u);
    std::vector<BYTE> grey4 = table(7, MEDIASUBTYPE_RGB4);
    // Sixteen greys are 255 / 15 = 17 apart, so entry 3 is 51.
    EXPECT_EQ(grey4[4 * 3], 51);
    std::vector<BYTE> vga = table(8, MEDIASUBTYPE_RGB4);
    // Palette entries are stored as blue, green, red and a reserved byte, which is why maroon has
    // its 128 in third place.
    const BYTE maroon[4] = { 0, 0, 128, 0 }, silver[4] = { 192, 192, 192, 0 }, fuchsia[4] = { 255, 0, 255, 0 };
    EXPECT_EQ(std::memcmp(&vga[4 * 1], maroon, 4), 0);
    EXPECT_EQ(std::memcmp(&vga[4 * 8], silver, 4), 0);
    EXPECT_EQ(std::memcmp(&vga[4 * 13], fuchsia, 4), 0);
    std::vector<BYTE> cube = table(6, MEDIASUBTYPE_RGB8);
    // Turns the stored order round, so the triples below read red, green, blue.
    auto entry = [&](int i) { return std::vector<int>{ cube[4 * i + 2], cube[4 * i + 1], cube[4 * i] }; };
    // The index packs 3 bits of red, 3 of green and 2 of blue. 0x24 is 001 001 00, one step of
    // 255/7 in red and green and no blue.
    EXPECT_EQ(entry(0x24), (std::vector<int>{ 36, 36, 0 }));    // 255/7 = 36.4
    // 0x92 is 100 100 10: four steps of 255/7 round to 146, and two blue steps of 255/3 give 170.
    EXPECT_EQ(entry(0x92), (std::vector<int>{ 146, 146, 170 }));  // 1020/7 = 145.7
    EXPECT_EQ(entry(0xFF), (std::vector<int>{ 255, 255, 255 }));
    EXPECT_EQ(table(27, FOURCCMap(Fcc("Y800"))), cube);
}

TEST(ColorSpaceLayout, EdgeCases) {
    // V210 lines are made of 128-byte blocks that hold 48 pixels: 1920 / 48 = 40 blocks, or 5120
    // bytes. A width of 1280 needs 26.7 blocks, which is rounded up to 27, or 3456 bytes.
    EXPECT_EQ(StrideOfColorSpace(25, 1920, 22, FALSE), 5120);
    EXPECT_EQ(StrideOfColorSpace(25, 1280, 22, FALSE), 3456);
    LONG stride;
    DWORD size;
    GetStrideAndImageSize(15, 640, 480, 12, TRUE, &stride, &size);
    EXPECT_EQ(stride, 640);
    EXPECT_EQ(size, 460800u);
    GetStrideAndImageSize(15, 640, 481, 12, TRUE, &stride, &size);
    // The odd line counts in full for luma, while each chroma plane gets 481 / 2 = 240 lines. Two
    // planes of 320 * 240 are the 320 * 480 added here.
    EXPECT_EQ(size, 481u * 640 + 320 * 480);
    // A negative height marks the line order only; the size is that of its absolute value.
    GetStrideAndImageSize(15, 640, -480, 12, TRUE, &stride, &size);
    EXPECT_EQ(size, 460800u);
    LONG w;
    EXPECT_EQ(GetAlignedFrameLayout(19, 30, 10, FALSE, &w, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    // Groups are 8 pixels wide, so 30 goes down to 24 and, below, up to 32.
    EXPECT_EQ(w, 24);
    EXPECT_EQ(GetAlignedFrameLayout(19, 30, 10, TRUE, &w, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(w, 32);
    // Rounding 5 down would leave a width of 0, which is refused.
    EXPECT_EQ(GetAlignedFrameLayout(19, 5, 10, FALSE, &w, nullptr, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(GetAlignedFrameLayout(29, 64, 64, FALSE, &w, nullptr, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    // A hostile frame size saturates instead of wrapping.
    GetStrideAndImageSize(0, 0x7FFFFFF0, 0x7FFFFFF0, 32, FALSE, &stride, &size);
    EXPECT_EQ(size, 0xFFFFFFFFu);

    CMediaType nv12 = Vih(FOURCCMap(FOURCC_NV12), Header(1920, 1080, 12, FOURCC_NV12));
    DWORD sample;
    ASSERT_EQ(GetSampleSize(&nv12, &sample), S_OK);
    EXPECT_EQ(sample, 3110400u);
    CMediaType h264 = Vih(FOURCCMap(Fcc("H264")), Header(64, 48, 24, Fcc("H264")));
    EXPECT_EQ(GetSampleSize(&h264, &sample), VFW_E_INVALID_MEDIA_TYPE);

    CMediaType yv12 = Vih(FOURCCMap(FOURCC_YV12), Header(640, 480, 12, FOURCC_YV12));
    // The target rectangle sets the visible size, while stride and line count still describe the
    // whole 640 x 480 frame.
    SetRect(&V1(yv12)->rcTarget, 0, 0, 800, 100);
    LONG vw, vh, lines;
    ASSERT_EQ(GetVideoLayout(&yv12, &vw, &vh, &stride, &lines), S_OK);
    EXPECT_EQ(vw, 640);  // limited to the frame
    EXPECT_EQ(vh, 100);
    EXPECT_EQ(stride, 640);
    EXPECT_EQ(lines, 480);
    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_EQ(GetVideoLayout(&audio, &vw, &vh, &stride, &lines), E_INVALIDARG);
}

TEST(ColorSpacePalette, GreyDetection) {
    std::vector<BYTE> grey = GreyPalette(256);
    BITMAPINFOHEADER h = Header(64, 48, 8, BI_RGB);
    CMediaType mt = Vih(MEDIASUBTYPE_RGB8, h, 400000, grey);
    EXPECT_EQ(ColorSpaceOfMediaType(&mt), 5);
    EXPECT_TRUE(IsRgbSubtype(&mt));
    EXPECT_TRUE(IsBottomUpRgb(&mt));
    // The entry keeps three equal components and so is still a grey; it fails because it is too
    // far from its place on the ramp.
    mt.pbFormat[88 + 4 * 100] += 3;  // one entry off by 3 in all three components
    mt.pbFormat[88 + 4 * 100 + 1] += 3;
    mt.pbFormat[88 + 4 * 100 + 2] += 3;
    EXPECT_EQ(ColorSpaceOfMediaType(&mt), 6);
    mt.pbFormat[88 + 4 * 100] -= 1;
    mt.pbFormat[88 + 4 * 100 + 1] -= 1;
    mt.pbFormat[88 + 4 * 100 + 2] -= 1;
    EXPECT_EQ(ColorSpaceOfMediaType(&mt), 5);  // within 2
    // Read at byte 72 for a VIDEOINFOHEADER2 block.
    CMediaType v2 = Vih2(MEDIASUBTYPE_RGB8, h, 4, 3, 400000, grey);
    EXPECT_EQ(ColorSpaceOfMediaType(&v2), 5);
    EXPECT_TRUE(HasGreyPaletteVideoInfo2(V2(v2), v2.cbFormat));
    // A palette the block does not hold is not read.
    v2.ReallocFormatBuffer(112 + 512);
    // 512 bytes hold 128 of the 256 entries, so the type falls back to the index of the colour
    // palette.
    EXPECT_FALSE(HasGreyPalette(&v2));
    EXPECT_EQ(ColorSpaceOfMediaType(&v2), 6);
    BITMAPINFOHEADER top = Header(64, -48, 24, BI_RGB);
    CMediaType down = Vih(MEDIASUBTYPE_RGB24, top);
    EXPECT_FALSE(IsBottomUpRgb(&down));
    EXPECT_FALSE(IsRgbSubtype(&(const CMediaType&)Vih(FOURCCMap(FOURCC_YUY2), Header(64, 48, 16, FOURCC_YUY2))));
    // Grey subtype with 8 bits, or a block too short for its declared colours.
    CMediaType vgry = Vih(MEDIASUBTYPE_VGRY, Header(64, 48, 8, FOURCC_VGRY));
    // The grey subtype is known with 12 or 16 bits only.
    EXPECT_EQ(ColorSpaceOfMediaType(&vgry), 29);
    V1(vgry)->bmiHeader.biBitCount = 16;
    EXPECT_EQ(ColorSpaceOfMediaType(&vgry), 12);
    V1(vgry)->bmiHeader.biClrUsed = 1;
    // One declared colour would need 4 bytes after the header, and the block ends there.
    EXPECT_EQ(ColorSpaceOfMediaType(&vgry), 29);
    BITMAPINFOHEADER pe = Header(8, 8, 4, BI_RGB);
    // With biClrUsed at 0 the count comes from the depth, 2^4 = 16. A larger value such as 300 is
    // held to that limit, and a smaller one is taken as it is.
    EXPECT_EQ(PaletteEntryCount(&pe), 16u);
    pe.biClrUsed = 300;
    EXPECT_EQ(PaletteEntryCount(&pe), 16u);
    pe.biClrUsed = 5;
    EXPECT_EQ(PaletteEntryCount(&pe), 5u);
    EXPECT_EQ((BYTE*)GetColorTable(&pe), (BYTE*)&pe + 40);
}

TEST(ColorSpaceFill, BlackFrames) {
    CMediaType yv12 = Vih(FOURCCMap(FOURCC_YV12), Header(4, 4, 12, FOURCC_YV12));
    std::vector<BYTE> buf(24, 0xEE);
    ASSERT_EQ(FillFrameBlack(&yv12, buf.data(), 24), S_OK);
    // Video black is 16 for luma and 128 for chroma: 16 luma bytes for the 4 x 4 frame, then two
    // chroma planes of 4 bytes.
    EXPECT_EQ(buf, [] { std::vector<BYTE> e(16, 16); e.resize(24, 128); return e; }());
    buf.assign(20, 0xEE);
    ASSERT_EQ(FillFrameBlack(&yv12, buf.data(), 20), S_OK);
    // A buffer shorter than the frame is divided in the same proportion: 13 luma bytes, then 3 for
    // each chroma plane. That makes 19, and the twentieth byte is left as it was.
    std::vector<BYTE> e(13, 16);
    e.resize(19, 128);
    e.push_back(0xEE);
    EXPECT_EQ(buf, e);
    CMediaType yuy2 = Vih(FOURCCMap(FOURCC_YUY2), Header(4, 2, 16, FOURCC_YUY2));
    buf.assign(5, 0xEE);
    FillFrameBlack(&yuy2, buf.data(), 5);
    // Only whole 4-byte groups of luma and chroma are written, so the fifth byte keeps its value.
    EXPECT_EQ(buf, (std::vector<BYTE>{ 0x10, 0x80, 0x10, 0x80, 0xEE }));
    CMediaType rgb = Vih(MEDIASUBTYPE_RGB24, Header(2, 2, 24, BI_RGB));
    buf.assign(6, 0xEE);
    FillFrameBlack(&rgb, buf.data(), 6);
    EXPECT_EQ(buf, std::vector<BYTE>(6, 0));
    EXPECT_EQ(FillSampleBlack(&rgb, nullptr), E_POINTER);
}
}  // namespace
