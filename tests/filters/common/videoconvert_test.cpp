// Conversions among VIDEOINFOHEADER, VIDEOINFOHEADER2 and MPEG-2 blocks; aspect and
// frame-time helpers.
#include <gtest/gtest.h>
#include "tests/filters/common/videotypes.h"
#include "filters/common/videoaspect.h"
#include "filters/common/videoconvert.h"
#include "filters/common/videoformat.h"

using namespace vt;

namespace {
// A VIDEOINFOHEADER2 block from a peer: 112 bytes, its header claiming a 256-entry palette
// that is not there. Every reader must stop at the block's end (the guard page faults).
TEST(VideoInfo2ToVideoInfo, ShortPeerBlockIsNotReadPastItsEnd) {
    // 112 bytes is the whole VIDEOINFOHEADER2, 72 bytes of fields plus a 40-byte bitmap header, so
    // the block ends exactly where a palette would begin.
    std::vector<BYTE> bytes(112, 0);
    VIDEOINFOHEADER2* v = (VIDEOINFOHEADER2*)bytes.data();
    v->dwPictAspectRatioX = 64;
    v->dwPictAspectRatioY = 48;
    v->bmiHeader = Header(64, 48, 8, BI_RGB);
    // Claims 256 * 4 = 1024 palette bytes, of which the block holds none.
    v->bmiHeader.biClrUsed = 256;
    GuardedBlock block(bytes);

    // The target has room for the full palette, so its size cannot be what stops the copy; the
    // source length must. The 0xEE fill exposes any byte written past the 88-byte header.
    std::vector<BYTE> target(88 + 1024, 0xEE);
    VideoInfo2ToVideoInfo((VIDEOINFOHEADER*)target.data(), (ULONG)target.size(), (const VIDEOINFOHEADER2*)block.data(),
                          block.size(), FALSE, TRUE);
    EXPECT_EQ(((VIDEOINFOHEADER*)target.data())->bmiHeader.biWidth, 64);
    EXPECT_EQ(target[88], 0xEE);  // nothing of a palette the block does not hold

    AM_MEDIA_TYPE mt = block.Type(FORMAT_VideoInfo2, MEDIASUBTYPE_RGB8);
    std::vector<BYTE> vih(kVideoInfoRoom, 0xEE);
    EXPECT_EQ(ReadAsVideoInfo(&mt, (VIDEOINFOHEADER*)vih.data(), TRUE), S_OK);
    EXPECT_EQ(vih[88], 0xEE);

    // A block with a 16-byte tail: four entries are there, the rest is not read.
    bytes.resize(128, 0x11);
    // GuardedBlock copies its input when built, so the first block keeps its 112 bytes although
    // the vector has grown to 128.
    GuardedBlock tail(bytes);
    mt = tail.Type(FORMAT_VideoInfo2, MEDIASUBTYPE_RGB8);
    CMediaType copy;
    ASSERT_EQ(CopyAsVideoInfo(&mt, &copy, FALSE), S_OK);
    // 128 - 112 = 16 tail bytes follow the 88-byte VIDEOINFOHEADER: 88 + 16 = 104. The claimed
    // 1024 bytes do not enlarge the new block.
    ASSERT_EQ(copy.cbFormat, 104u);
    for (int i = 88; i < 104; ++i) EXPECT_EQ(copy.pbFormat[i], 0x11) << i;
    EXPECT_EQ(ReadAsVideoInfo(&mt, (VIDEOINFOHEADER*)vih.data(), TRUE), S_OK);
    EXPECT_EQ(vih[103], 0x11);
    // vih still holds its fill from here on, which shows that the copy ended with the tail.
    EXPECT_EQ(vih[104], 0xEE);
}

TEST(VideoInfo2ToVideoInfo, LongHeaderExtensionIsBoundedToo) {
    // 112 header bytes, zeroed below, and 8 bytes of 0x22 as the part of the extension that is
    // really there.
    std::vector<BYTE> bytes(120, 0x22);
    VIDEOINFOHEADER2* v = (VIDEOINFOHEADER2*)bytes.data();
    std::memset(v, 0, 112);
    v->bmiHeader = Header(64, 48, 24, BI_RGB);
    v->bmiHeader.biSize = 40 + 100000;  // a hostile extension length
    GuardedBlock block(bytes);
    AM_MEDIA_TYPE mt = block.Type(FORMAT_VideoInfo2, MEDIASUBTYPE_RGB24);
    std::vector<BYTE> vih(kVideoInfoRoom, 0xEE);
    EXPECT_EQ(ReadAsVideoInfo(&mt, (VIDEOINFOHEADER*)vih.data(), TRUE), S_OK);
    // The 8 available bytes land at 88 to 95, so 96 is the first untouched byte and also the
    // length of the copied format below.
    EXPECT_EQ(vih[95], 0x22);
    EXPECT_EQ(vih[96], 0xEE);
    CMediaType copy;
    EXPECT_EQ(CopyAsVideoInfo(&mt, &copy, FALSE), S_OK);
    EXPECT_EQ(copy.cbFormat, 96u);
    // The palette of a VIDEOINFOHEADER block with that header lies past any block: not copied.
    CMediaType v1 = Vih(MEDIASUBTYPE_RGB8, Header(64, 48, 8, BI_RGB), 400000, GreyPalette(256));
    // A palette starts biSize bytes after the start of the bitmap header, here at 48 + 100040 =
    // 100088, while the block has 88 + 1024 = 1112 bytes. The 1024 grey bytes after the 40-byte
    // header therefore do not count as its palette.
    V1(v1)->bmiHeader.biSize = 40 + 100000;
    EXPECT_FALSE(HasFullPalette(&v1));
    CMediaType target = Vih(MEDIASUBTYPE_RGB8, Header(64, 48, 8, BI_RGB), 400000, std::vector<BYTE>(1024, 0));
    EXPECT_EQ(CopyPaletteOfMediaType(&target, &v1), E_INVALIDARG);
}

TEST(VideoConversion, RoundTripKeepsPaletteAndFields) {
    std::vector<BYTE> palette = GreyPalette(256);
    CMediaType original = Vih(MEDIASUBTYPE_RGB8, Header(320, 240, 8, BI_RGB), 400000, palette);
    SetRect(&V1(original)->rcSource, 0, 0, 320, 240);
    V1(original)->dwBitRate = 1234;
    V1(original)->bmiHeader.biClrUsed = 256;
    // The assignment duplicates the format block, so original stays a fixed reference while mt is
    // converted in place.
    CMediaType mt = original;
    ASSERT_EQ(ConvertToVideoInfo2(&mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo2));
    // The two headers differ by 112 - 88 = 24 bytes; the palette keeps its length and moves from
    // offset 88 to 112.
    ASSERT_EQ(mt.cbFormat, original.cbFormat + 24);
    EXPECT_EQ(V2(mt)->dwPictAspectRatioX, 320u);  // not reduced
    EXPECT_EQ(V2(mt)->dwPictAspectRatioY, 240u);
    EXPECT_EQ(V2(mt)->dwBitRate, 1234u);
    EXPECT_EQ(std::memcmp(mt.pbFormat + 112, palette.data(), 1024), 0);
    EXPECT_TRUE(mt == original);
    ASSERT_EQ(ConvertToVideoInfo(&mt, FALSE), S_OK);
    ASSERT_EQ(mt.cbFormat, original.cbFormat);
    // Byte equality covers the source rectangle, bit rate and palette together, so the way back
    // may not lose or reorder anything.
    EXPECT_EQ(std::memcmp(mt.pbFormat, original.pbFormat, mt.cbFormat), 0);

    CMediaType v2 = Vih2(MEDIASUBTYPE_RGB8, Header(320, 240, 8, BI_RGB), 4, 3, 400000, palette);
    std::vector<BYTE> vih2(kVideoInfo2Room, 0);
    ASSERT_EQ(ReadAsVideoInfo2(&original, (VIDEOINFOHEADER2*)vih2.data(), TRUE), S_OK);
    EXPECT_EQ(std::memcmp(vih2.data() + 112, palette.data(), 1024), 0);
    EXPECT_EQ(((VIDEOINFOHEADER2*)vih2.data())->bmiHeader.biClrUsed, 256u);
}

TEST(VideoConversion, FitAspectGrowsFrameAndClearsRects) {
    // A VIDEOINFOHEADER has no aspect fields, so with TRUE the 16:9 shape has to go into the frame
    // size: 576 * 16 / 9 = 1024.
    CMediaType mt = Vih2(MEDIASUBTYPE_RGB24, Header(720, 576, 24, BI_RGB), 16, 9);
    SetRect(&V2(mt)->rcSource, 0, 0, 720, 576);
    ASSERT_EQ(ConvertToVideoInfo(&mt, TRUE), S_OK);
    ASSERT_EQ(mt.cbFormat, 88u);
    const VIDEOINFOHEADER* v = V1(mt);
    EXPECT_EQ(v->bmiHeader.biWidth, 1024);
    EXPECT_EQ(v->bmiHeader.biHeight, 576);
    EXPECT_EQ(v->bmiHeader.biSizeImage, 1024u * 3 * 576);
    // The old rectangle was 720 wide and no longer describes the 1024-wide frame, so it is emptied
    // rather than scaled.
    EXPECT_TRUE(IsRectEmpty(&v->rcSource));
}

TEST(VideoConversion, Mpeg2SequenceHeaderFollowsTheHeader) {
    // In an MPEG2VIDEOINFO the sequence header begins at 132, after the 112-byte header and five
    // DWORD fields. The sequence length field stays zero here, so the 6 bytes can be found from
    // the block length alone: 138 - 132.
    std::vector<BYTE> block(132 + 6, 0);
    VIDEOINFOHEADER2* v = (VIDEOINFOHEADER2*)block.data();
    v->AvgTimePerFrame = 400000;
    v->bmiHeader = Header(64, 48, 12, FOURCC_YV12);
    const BYTE seq[6] = { 0, 0, 1, 0xB3, 9, 8 };
    std::memcpy(block.data() + 132, seq, 6);
    CMediaType mt(&MEDIATYPE_Video);
    mt.formattype = FORMAT_MPEG2Video;
    mt.SetFormat(block.data(), (ULONG)block.size());
    CMediaType copy;
    ASSERT_EQ(CopyAsVideoInfo(&mt, &copy, FALSE), S_OK);
    ASSERT_EQ(copy.cbFormat, 94u);
    // The sequence header becomes an extension of the bitmap header, 40 + 6 = 46, and the five
    // DWORDs in between are dropped: 88 + 6 = 94 bytes in all.
    EXPECT_EQ(V1(copy)->bmiHeader.biSize, 46u);
    EXPECT_EQ(std::memcmp(copy.pbFormat + 88, seq, 6), 0);
    ASSERT_EQ(ConvertToVideoInfo(&mt, FALSE), S_OK);
    // Converting in place must give the same bytes as converting into a copy.
    EXPECT_EQ(std::memcmp(mt.pbFormat, copy.pbFormat, 94), 0);
}

TEST(VideoConversion, ErrorsByKindAndLength) {
    CMediaType audio(&MEDIATYPE_Audio);
    audio.formattype = FORMAT_WaveFormatEx;
    // The error codes depend on the function. For a non-video type ConvertToVideoInfo gives
    // E_INVALIDARG and ReadAsVideoInfo gives VFW_E_INVALID_MEDIA_TYPE; for a block that is too
    // short the two codes change places. Callers that test for one code must know which function
    // they called.
    EXPECT_EQ(ConvertToVideoInfo(&audio, FALSE), E_INVALIDARG);
    EXPECT_EQ(ConvertToVideoInfo2(&audio), VFW_E_INVALID_MEDIA_TYPE);
    CMediaType shortV2 = Vih2(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB), 4, 3);
    // 100 bytes is less than the 112 a VIDEOINFOHEADER2 needs, though the format type still claims
    // one.
    shortV2.ReallocFormatBuffer(100);
    EXPECT_EQ(ConvertToVideoInfo(&shortV2, FALSE), VFW_E_INVALID_MEDIA_TYPE);
    EXPECT_EQ(shortV2.cbFormat, 100u);  // left as it was
    VIDEOINFOHEADER vih;
    EXPECT_EQ(ReadAsVideoInfo(&shortV2, &vih, FALSE), E_INVALIDARG);
    EXPECT_EQ(ReadAsVideoInfo(&audio, &vih, FALSE), VFW_E_INVALID_MEDIA_TYPE);
    CMediaType grey = Vih(MEDIASUBTYPE_VGRY, Header(64, 48, 16, FOURCC_VGRY), 400000, std::vector<BYTE>(56, 0));
    // The block is laid out as a VIDEOINFOHEADER under another format GUID; conversion must accept
    // it and relabel it.
    grey.formattype = FORMAT_VGRYVideoInfo;
    ASSERT_EQ(ConvertToVideoInfo(&grey, FALSE), S_OK);
    EXPECT_TRUE(IsEqualGUID(grey.formattype, FORMAT_VideoInfo));
}

TEST(Aspect, FitApplyReduce) {
    // Columns are frame, aspect, expected frame. Fitting grows one side and does not shrink the
    // other: 720x576 at 16:9 widens to 1024, while 1024x576 at 4:3 gets taller, 1024 * 3 / 4 =
    // 768. A negative height keeps its sign.
    struct { LONG w, h; DWORD x, y; LONG ew, eh; } fits[] = {
        { 720, 576, 16, 9, 1024, 576 }, { 720, 576, 4, 3, 768, 576 }, { 720, -576, 16, 9, 1024, -576 },
        { 1024, 576, 4, 3, 1024, 768 }, { 1024, -576, 4, 3, 1024, -768 }, { 640, 480, 4, 3, 640, 480 },
    };
    for (const auto& f : fits) {
        LONG w = f.w, h = f.h;
        FitSizeToAspect(&w, &h, f.x, f.y);
        EXPECT_EQ(w, f.ew) << f.w << "x" << f.h;
        EXPECT_EQ(h, f.eh) << f.w << "x" << f.h;
    }
    LONG w, h;
    // Pixels wider than tall stretch the width: 720 * 12 / 11 = 785.45, cut to 785. Narrow pixels
    // stretch the height instead: 480 * 11 / 10 = 528.
    ApplyPixelAspect(&w, &h, 720, 480, 12, 11);
    EXPECT_EQ(w, 785); EXPECT_EQ(h, 480);
    ApplyPixelAspect(&w, &h, 720, 480, 10, 11);
    EXPECT_EQ(w, 720); EXPECT_EQ(h, 528);
    ApplyPixelAspect(&w, &h, 720, 480, 1, 1);
    EXPECT_EQ(w, 720); EXPECT_EQ(h, 480);
    DWORD a = 1920, b = 1080;
    // The common divisor is 120. The pairs below cover a ratio already in lowest terms and one
    // whose first term is the smaller.
    ReduceRatio(&a, &b);
    EXPECT_EQ(a, 16u); EXPECT_EQ(b, 9u);
    a = 1; b = 5;
    ReduceRatio(&a, &b);
    EXPECT_EQ(a, 1u); EXPECT_EQ(b, 5u);
    a = 4; b = 12;
    ReduceRatio(&a, &b);
    EXPECT_EQ(a, 1u); EXPECT_EQ(b, 3u);
    DWORD x, y;
    GetPixelAspectRatio(&x, &y, 720, 576, 16, 9);  // 576*16 : 720*9 = 64 : 45
    EXPECT_EQ(x, 64u); EXPECT_EQ(y, 45u);
    // An aspect equal to the frame size means square pixels, reduced to 1:1.
    GetPixelAspectRatio(&x, &y, 720, 576, 720, 576);
    EXPECT_EQ(x, 1u); EXPECT_EQ(y, 1u);
}

TEST(Aspect, PictureAspectOfTypes) {
    CMediaType v1 = Vih(MEDIASUBTYPE_RGB24, Header(640, 480, 24, BI_RGB));
    // 640x480 with square pixels is 4:3 already, so the type need not change; 16:9 below forces a
    // VIDEOINFOHEADER2, which can store the aspect.
    EXPECT_EQ(SetPictureAspect(&v1, 4, 3), S_OK);
    EXPECT_TRUE(IsEqualGUID(v1.formattype, FORMAT_VideoInfo));  // already 4:3
    EXPECT_EQ(SetPictureAspect(&v1, 16, 9), S_OK);
    ASSERT_TRUE(IsEqualGUID(v1.formattype, FORMAT_VideoInfo2));
    EXPECT_EQ(V2(v1)->dwPictAspectRatioX, 16u);
    DWORD x, y;
    ASSERT_EQ(GetMediaTypePixelAspect(&v1, &x, &y), S_OK);
    EXPECT_EQ(x, 4u); EXPECT_EQ(y, 3u);  // 480*16 : 640*9
    // A type without a format block has nowhere to keep an aspect and no size to report, and the
    // two calls fail with different codes.
    CMediaType none(&MEDIATYPE_Video);
    EXPECT_EQ(SetPictureAspect(&none, 4, 3), VFW_E_INVALIDMEDIATYPE);
    LONG w, h;
    EXPECT_EQ(GetVideoSize(&none, &w, &h, &x, &y), E_UNEXPECTED);

    // A VIDEOINFOHEADER type follows a 16:9 reference: the frame grows to 1024 x 576.
    CMediaType ref = Vih2(MEDIASUBTYPE_RGB24, Header(720, 576, 24, BI_RGB), 16, 9);
    CMediaType follower = Vih(MEDIASUBTYPE_RGB32, Header(720, -576, 32, BI_RGB));
    ASSERT_EQ(FollowPictureAspect(&follower, &ref), S_OK);
    EXPECT_EQ(V1(follower)->bmiHeader.biWidth, 1024);
    EXPECT_EQ(V1(follower)->bmiHeader.biHeight, -576);
    // The size uses the follower's own 4 bytes per pixel, not the reference's 3, and a positive
    // height although the frame is top-down. lSampleSize must agree with it.
    EXPECT_EQ(V1(follower)->bmiHeader.biSizeImage, 1024u * 4 * 576);
    EXPECT_EQ(follower.lSampleSize, 1024u * 4 * 576);
    EXPECT_EQ(V1(follower)->rcTarget.right, 1024);
    // A VIDEOINFOHEADER2 type takes the reference's aspect, an off-by-one aspect as the frame.
    CMediaType v2 = Vih2(MEDIASUBTYPE_RGB24, Header(720, 576, 24, BI_RGB), 720, 576);
    // 721 is one off the 720-wide frame, so it is taken as 720; 400 is not near 576 and passes
    // unchanged.
    V2(ref)->dwPictAspectRatioX = 721;
    V2(ref)->dwPictAspectRatioY = 400;
    V2(ref)->dwControlFlags = 0x81;
    ASSERT_EQ(FollowPictureAspect(&v2, &ref), S_OK);
    EXPECT_EQ(V2(v2)->dwPictAspectRatioX, 720u);
    EXPECT_EQ(V2(v2)->dwPictAspectRatioY, 400u);
    EXPECT_EQ(V2(v2)->dwControlFlags, 0x81u);
    // follower is still a VIDEOINFOHEADER type, which holds no aspect for a VIDEOINFOHEADER2 type
    // to take.
    EXPECT_EQ(FollowPictureAspect(&v2, &follower), E_UNEXPECTED);
}

TEST(FrameTime, ReadSetNormalize) {
    CMediaType v = Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB), 333667);
    EXPECT_EQ(GetFrameTime(&v), 333667);
    // TRUE reports that the time was changed. The second call returns FALSE, so normalizing an
    // already normalized time does not shift it again.
    EXPECT_TRUE(NormalizeFrameTime(&v));
    EXPECT_EQ(GetFrameTime(&v), 333666);
    EXPECT_FALSE(NormalizeFrameTime(&v));
    EXPECT_EQ(SetFrameTime(&v, 400000), S_OK);
    // Frame times are in 100 ns units: 10,000,000 / 400,000 = 25.
    EXPECT_DOUBLE_EQ(GetFrameRate(&v), 25.0);
    CMediaType stream(&MEDIATYPE_Stream);
    // Without a video format the getter falls back to 333333, about 30 frames per second, while
    // the setter fails and the pointer is null because there is no field to write.
    EXPECT_EQ(GetFrameTime(&stream), 333333);
    EXPECT_EQ(SetFrameTime(&stream, 1), VFW_E_INVALID_MEDIA_TYPE);
    EXPECT_EQ(GetFrameTimePointer(&stream), nullptr);
    EXPECT_EQ(FrameNumberOfTime(nullptr, 0, nullptr), E_UNEXPECTED);
}
}  // namespace
