// Flag-driven acceptance of proposed video and audio types, and the coded aspect codes.
#include <gtest/gtest.h>
#include "tests/filters/common/videotypes.h"
#include "filters/common/mediacheck.h"

using namespace vt;

namespace {
// Reads exactly four characters, so the string must hold at least four; they keep their order in
// the packed code.
DWORD Fcc(const char* s) { return VideoFourCC(s[0], s[1], s[2], s[3]); }
// Gives the 12 bytes of three colour masks in red, green, blue order, the layout a BI_BITFIELDS
// header expects straight after it. Swapping the arguments therefore describes a different pixel
// layout, which the bad-masks row relies on.
std::vector<BYTE> Masks(DWORD r, DWORD g, DWORD b) {
    std::vector<BYTE> m(12);
    std::memcpy(&m[0], &r, 4);
    std::memcpy(&m[4], &g, 4);
    std::memcpy(&m[8], &b, 4);
    return m;
}

TEST(CheckVideoMediaType, RowsAndHeaders) {
    // One proposed type with the flag mask offered to the check. The label is printed when the row
    // fails.
    struct Case {
        const char* what;
        CMediaType mt;
        DWORD flags;
        HRESULT expect;
    };
    const GUID yuy2 = FOURCCMap(Fcc("YUY2")), yv12 = FOURCCMap(Fcc("YV12"));
    // Rows come mostly in near pairs, so a refusal has one cause. YUY2 shares chroma between two
    // pixels across, hence the odd width 641 fails; YV12 also halves chroma vertically, hence 481
    // lines fail. The bad-masks row offers 0x1FFF, which includes every video bit used in this
    // table, so only the masks can refuse it. A 1024-byte zero palette is 256 black entries of
    // four bytes: not a grey ramp, so 0x1 refuses it while 0x2 takes it.
    Case cases[] = {
        { "yuy2 640", Vih(yuy2, Header(640, 480, 16, Fcc("YUY2"))), 0x40, S_OK },
        { "yuy2 641", Vih(yuy2, Header(641, 480, 16, Fcc("YUY2"))), 0x40, VFW_E_TYPE_NOT_ACCEPTED },
        { "yuy2 no flag", Vih(yuy2, Header(640, 480, 16, Fcc("YUY2"))), 0x80, VFW_E_TYPE_NOT_ACCEPTED },
        { "yv12 481", Vih(yv12, Header(640, 481, 12, Fcc("YV12"))), 0x100, VFW_E_TYPE_NOT_ACCEPTED },
        { "yv12 480", Vih(yv12, Header(640, 480, 12, Fcc("YV12"))), 0x100, S_OK },
        { "rgb32", Vih(MEDIASUBTYPE_RGB32, Header(64, 48, 32, BI_RGB)), 0x20, S_OK },
        { "rgb32 masks", Vih(MEDIASUBTYPE_RGB32, Header(64, 48, 32, BI_BITFIELDS), 1, Masks(0xFF0000, 0xFF00, 0xFF)), 0x20, S_OK },
        { "rgb32 bad masks", Vih(MEDIASUBTYPE_RGB32, Header(64, 48, 32, BI_BITFIELDS), 1, Masks(0xFF, 0xFF00, 0xFF0000)),
          0x1FFF, VFW_E_TYPE_NOT_ACCEPTED },
        { "rgb32 masks missing", Vih(MEDIASUBTYPE_RGB32, Header(64, 48, 32, BI_BITFIELDS)), 0x20, VFW_E_TYPE_NOT_ACCEPTED },
        { "argb32 24 bits", Vih(MEDIASUBTYPE_ARGB32, Header(64, 48, 24, BI_RGB)), 0x20, VFW_E_TYPE_NOT_ACCEPTED },
        { "rgb24", Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB)), 0x10, S_OK },
        { "rgb565", Vih(MEDIASUBTYPE_RGB565, Header(64, 48, 16, BI_BITFIELDS), 1, Masks(0xF800, 0x07E0, 0x1F)), 0x8, S_OK },
        { "rgb565 as 555", Vih(MEDIASUBTYPE_RGB565, Header(64, 48, 16, BI_BITFIELDS), 1, Masks(0x7C00, 0x3E0, 0x1F)), 0x8,
          VFW_E_TYPE_NOT_ACCEPTED },
        { "rgb555", Vih(MEDIASUBTYPE_RGB555, Header(64, 48, 16, BI_RGB)), 0x4, S_OK },
        { "argb1555 masks", Vih(MEDIASUBTYPE_ARGB1555, Header(64, 48, 16, BI_BITFIELDS), 1, Masks(0x7C00, 0x3E0, 0x1F)), 0x4, S_OK },
        { "rgb8 grey only", Vih(MEDIASUBTYPE_RGB8, Header(64, 48, 8, BI_RGB), 1, std::vector<BYTE>(1024, 0)), 0x1,
          VFW_E_TYPE_NOT_ACCEPTED },
        { "rgb8 grey", Vih(MEDIASUBTYPE_RGB8, Header(64, 48, 8, BI_RGB), 1, GreyPalette(256)), 0x1, S_OK },
        { "rgb8 any", Vih(MEDIASUBTYPE_RGB8, Header(64, 48, 8, BI_RGB), 1, std::vector<BYTE>(1024, 0)), 0x2, S_OK },
        { "vgry 12", Vih(MEDIASUBTYPE_VGRY, Header(64, 48, 12, FOURCC_VGRY)), 0x200, S_OK },
        { "vgry 16 needs 0x400", Vih(MEDIASUBTYPE_VGRY, Header(64, 48, 16, FOURCC_VGRY)), 0x200, VFW_E_TYPE_NOT_ACCEPTED },
        { "vgry 16", Vih(MEDIASUBTYPE_VGRY, Header(64, 48, 16, FOURCC_VGRY)), 0x400, S_OK },
        { "yuyv", Vih(FOURCCMap(Fcc("YUYV")), Header(64, 48, 16, Fcc("YUYV"))), 0x800, S_OK },
        { "iyu2", Vih(FOURCCMap(Fcc("IYU2")), Header(64, 48, 24, Fcc("IYU2"))), 0x1000, S_OK },
        { "audio flags only", Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB)), 0x10000, VFW_E_TYPE_NOT_ACCEPTED },
    };
    // EXPECT rather than ASSERT, so one bad row does not hide the rest.
    for (Case& c : cases) EXPECT_EQ(CheckVideoMediaType(&c.mt, c.flags, 2), c.expect) << c.what;

    // The last argument picks the header kind: 0 takes VIDEOINFOHEADER, 1 takes VIDEOINFOHEADER2,
    // and each refuses the other. The rows above pass 2, which admits the plain header too.
    CMediaType v2 = Vih2(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB), 4, 3);
    EXPECT_EQ(CheckVideoMediaType(&v2, 0x10, 0), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(CheckVideoMediaType(&v2, 0x10, 1), S_OK);
    CMediaType v1 = Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB));
    EXPECT_EQ(CheckVideoMediaType(&v1, 0x10, 1), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(CheckVideoMediaType(&v1, 0x10, 0), S_OK);
    // 60 bytes cannot hold the 88-byte VIDEOINFOHEADER. That is reported as a malformed type, not
    // as an unwanted one.
    v1.ReallocFormatBuffer(60);
    EXPECT_EQ(CheckVideoMediaType(&v1, 0x10, 0), VFW_E_INVALID_MEDIA_TYPE);
    // The block is still too short, yet the answer changes: the major type is judged before the
    // block's length.
    v1.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(CheckVideoMediaType(&v1, 0x10, 0), VFW_E_TYPE_NOT_ACCEPTED);
}

// 0x20000 admits PCM only, while 0x10000 also admits another format tag. A video flag such as 0x40
// admits no audio.
TEST(CheckAudioMediaType, Flags) {
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = 1;
    wfx.nChannels = 2;
    CMediaType pcm(&MEDIATYPE_Audio);
    pcm.subtype = MEDIASUBTYPE_PCM;
    pcm.formattype = FORMAT_WaveFormatEx;
    pcm.SetFormat((BYTE*)&wfx, sizeof(wfx));
    EXPECT_EQ(CheckAudioMediaType(&pcm, 0x20000), S_OK);
    EXPECT_EQ(CheckAudioMediaType(&pcm, 0x40), VFW_E_TYPE_NOT_ACCEPTED);
    // The copy owns its own format block, so changing its tag leaves pcm as it was.
    CMediaType aac = pcm;
    aac.subtype = FOURCCMap((DWORD)0xFF);
    ((WAVEFORMATEX*)aac.pbFormat)->wFormatTag = 0xFF;
    EXPECT_EQ(CheckAudioMediaType(&aac, 0x20000), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(CheckAudioMediaType(&aac, 0x10000), S_OK);
    CMediaType wave = pcm;
    // The generic wave subtype says nothing about the coding, so the tag has to decide: 3 is not
    // the PCM tag 1.
    wave.subtype = MEDIASUBTYPE_WAVE;
    ((WAVEFORMATEX*)wave.pbFormat)->wFormatTag = 3;
    EXPECT_EQ(CheckAudioMediaType(&wave, 0x20000), VFW_E_TYPE_NOT_ACCEPTED);
    // 16 bytes is less than the 18 of WAVEFORMATEX. Unlike the video check, a short block here
    // gives the plain refusal.
    pcm.ReallocFormatBuffer(16);
    EXPECT_EQ(CheckAudioMediaType(&pcm, 0x10000), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST(CodedAspect, Tables) {
    LONG w, h;
    // A pixel wider than square stretches the width and keeps the height: 720 * 12 / 11 = 785.45,
    // rounded to 785.
    ApplyCodedAspect(720, 576, &w, &h, FALSE, 15);  // 12:11
    EXPECT_EQ(w, 785); EXPECT_EQ(h, 576);
    ApplyCodedAspect(720, 576, &w, &h, FALSE, 5);  // an MPEG-1 code: left alone
    EXPECT_EQ(w, 720); EXPECT_EQ(h, 576);
    // A pixel narrower than square raises the height instead: 576 * 11 / 10 = 633.6, rounded to
    // 634. Neither side shrinks.
    ApplyCodedAspect(720, 576, &w, &h, FALSE, 16);  // 10:11
    EXPECT_EQ(w, 720); EXPECT_EQ(h, 634);
    ApplyCodedAspect(720, 576, &w, &h, FALSE, 29);  // 2:1
    EXPECT_EQ(w, 1440); EXPECT_EQ(h, 576);
    ApplyCodedAspect(720, 576, &w, &h, FALSE, 30);  // past the table
    EXPECT_EQ(w, 720); EXPECT_EQ(h, 576);
    // With TRUE, code 3 describes the whole picture, so the ratio itself comes back and the frame
    // size is not used. Code 1 means square pixels and returns the frame size.
    ApplyCodedAspect(720, 576, &w, &h, TRUE, 3);
    EXPECT_EQ(w, 16); EXPECT_EQ(h, 9);
    ApplyCodedAspect(720, 576, &w, &h, TRUE, 1);
    EXPECT_EQ(w, 720); EXPECT_EQ(h, 576);
    BOOL pixel;
    DWORD x, y;
    // The first output tells what the ratio measures: FALSE for the whole picture, here 2.21:1 in
    // whole numbers, TRUE for a single pixel.
    GetCodedAspect(&pixel, &x, &y, TRUE, 4);
    EXPECT_FALSE(pixel); EXPECT_EQ(x, 221u); EXPECT_EQ(y, 100u);
    GetCodedAspect(&pixel, &x, &y, FALSE, 2);
    EXPECT_TRUE(pixel); EXPECT_EQ(x, 10000u); EXPECT_EQ(y, 6735u);
    GetCodedAspect(&pixel, &x, &y, FALSE, 26);
    EXPECT_EQ(x, 160u); EXPECT_EQ(y, 99u);
    // A code outside either table, negative or too large, falls back to a 1:1 pixel, so the
    // picture size stays unchanged.
    GetCodedAspect(&pixel, &x, &y, FALSE, -1);
    EXPECT_TRUE(pixel); EXPECT_EQ(x, 1u); EXPECT_EQ(y, 1u);
    GetCodedAspect(&pixel, &x, &y, TRUE, 7);
    EXPECT_TRUE(pixel); EXPECT_EQ(x, 1u); EXPECT_EQ(y, 1u);
}
}  // namespace
