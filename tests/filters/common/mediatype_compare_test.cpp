// The tolerant media-type equality and the partial match that pin negotiation uses.
#include <gtest/gtest.h>
#include "tests/filters/common/videotypes.h"
#include "filters/common/videoformat.h"

using namespace vt;

namespace {
const GUID kYUY2 = FOURCCMap(FOURCC_YUY2);

// An empty rectangle stands for the whole frame, so it equals one spelled out as 640x480 but not a
// 320x240 part. The same rows are run on the source and then on the target rectangle.
TEST(MediaTypeEquality, RectanglesEmptyOrWholeFrameAreEquivalent) {
    CMediaType a = Vih(MEDIASUBTYPE_RGB24, Header(640, 480, 24, BI_RGB));
    struct { RECT a, b; bool equal; } cases[] = {
        { { 0, 0, 0, 0 }, { 0, 0, 640, 480 }, true },
        { { 0, 0, 640, 0 }, { 0, 0, 0, 480 }, true },  // only one of right and bottom filled in
        { { 0, 0, 0, 0 }, { 0, 0, 320, 240 }, false },
        { { 0, 0, 320, 240 }, { 0, 0, 320, 240 }, true },
        { { 10, 0, 640, 480 }, { 0, 0, 640, 480 }, false },
    };
    for (const auto& c : cases) {
        CMediaType x = a, y = a;
        V1(x)->rcSource = c.a;
        V1(y)->rcSource = c.b;
        // The double negation turns the operator's result into a plain bool before it is compared.
        // The inequality operator must give the exact opposite.
        EXPECT_EQ(!!(x == y), c.equal) << c.b.right;
        EXPECT_EQ(!!(x != y), !c.equal);
        // Both source rectangles are cleared first, so the target alone can make the types differ.
        V1(x)->rcSource = V1(y)->rcSource = RECT{};
        V1(x)->rcTarget = c.a;
        V1(y)->rcTarget = c.b;
        EXPECT_EQ(!!(x == y), c.equal) << "target " << c.b.right;
    }
}

// Times are in 100-nanosecond units. One unit of difference is rounding and is forgiven in either
// direction; two are not. A zero time behaves as 333333, about 30 frames a second: it equals
// 333334 but not 333335.
TEST(MediaTypeEquality, FrameTimesWithinOneUnit) {
    struct { REFERENCE_TIME a, b; bool equal; } cases[] = {
        { 333333, 333334, true }, { 333334, 333333, true }, { 333333, 333335, false },
        { 0, 333333, true }, { 0, 333334, true }, { 0, 333335, false }, { 400000, 400000, true },
    };
    for (const auto& c : cases) {
        CMediaType x = Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB), c.a);
        CMediaType y = Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB), c.b);
        EXPECT_EQ(!!(x == y), c.equal) << c.a << " " << c.b;
    }
}

// For RGB the sign of the height tells bottom-up from top-down, so ignoring it would show pictures
// upside down. For YUV formats the sign carries no such meaning.
TEST(MediaTypeEquality, OrientationMattersOnlyForRgb) {
    CMediaType yuvUp = Vih(kYUY2, Header(640, 480, 16, FOURCC_YUY2));
    CMediaType yuvDown = Vih(kYUY2, Header(640, -480, 16, FOURCC_YUY2));
    EXPECT_TRUE(yuvUp == yuvDown);
    CMediaType rgbUp = Vih(MEDIASUBTYPE_RGB24, Header(640, 480, 24, BI_RGB));
    CMediaType rgbDown = Vih(MEDIASUBTYPE_RGB24, Header(640, -480, 24, BI_RGB));
    EXPECT_FALSE(rgbUp == rgbDown);
    // Fields a renderer ignores: image size, resolutions.
    CMediaType rgbOther = rgbUp;
    V1(rgbOther)->bmiHeader.biSizeImage = 0;
    V1(rgbOther)->bmiHeader.biXPelsPerMeter = 2835;
    EXPECT_TRUE(rgbUp == rgbOther);
    // The bit count changes how the pixels are laid out, so it is not among the ignored fields.
    V1(rgbOther)->bmiHeader.biBitCount = 32;
    EXPECT_FALSE(rgbUp == rgbOther);
}

// A plain VIDEOINFOHEADER has no aspect fields and counts as square-pixelled: 640x480 is 4:3, so
// it equals the 4:3 type and not the 16:9 one. Both operand orders are tried because each side may
// be the one that needs the assumption.
TEST(MediaTypeEquality, EquivalentFormatKindsCompareByAspect) {
    CMediaType v1 = Vih(MEDIASUBTYPE_RGB24, Header(640, 480, 24, BI_RGB));
    CMediaType square = Vih2(MEDIASUBTYPE_RGB24, Header(640, 480, 24, BI_RGB), 4, 3);
    CMediaType wide = Vih2(MEDIASUBTYPE_RGB24, Header(640, 480, 24, BI_RGB), 16, 9);
    EXPECT_TRUE(v1 == square);
    EXPECT_TRUE(square == v1);
    EXPECT_FALSE(v1 == wide);
    CMediaType audio(&MEDIATYPE_Video);
    audio.subtype = MEDIASUBTYPE_RGB24;
    audio.formattype = FORMAT_WaveFormatEx;
    // The bytes are identical to those of v1, so the format kind alone makes the two unequal.
    audio.SetFormat(v1.pbFormat, v1.cbFormat);
    EXPECT_FALSE(v1 == audio);  // not a video format kind
}

TEST(MediaTypeEquality, DifferentLengths) {
    CMediaType a = Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB));
    CMediaType longer = Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB), 400000, std::vector<BYTE>(12, 0));
    EXPECT_TRUE(a == longer);  // the shorter block is a prefix
    // A non-video major type with a prefix block is still unequal.
    CMediaType s1 = a, s2 = longer;
    // With the stream major type the video rules do not apply, so blocks of 88 and 100 bytes stay
    // unequal although one begins the other.
    s1.majortype = s2.majortype = MEDIATYPE_Stream;
    EXPECT_FALSE(s1 == s2);
    // Below the kind's minimum length: unequal.
    CMediaType shortBlock = a;
    // The bitmap header occupies bytes 48 to 87, so 80 bytes cut it short. It must be refused from
    // both sides, before the header is read.
    shortBlock.ReallocFormatBuffer(80);
    EXPECT_FALSE(shortBlock == longer);
    EXPECT_FALSE(longer == shortBlock);
}

TEST(MediaTypeEquality, MissingOrShortBlocksAreUnequal) {
    CMediaType a = Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB));
    CMediaType b = a;
    V1(b)->AvgTimePerFrame = 1;  // differs, so the video comparison runs
    // A VIDEOINFOHEADER2 block too short for its header against a whole VIDEOINFOHEADER.
    CMediaType v2 = Vih2(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB), 64, 48);
    // In a VIDEOINFOHEADER2 the bitmap header runs from byte 72 to 111. With 100 bytes, reading it
    // would go 12 bytes past the end.
    v2.ReallocFormatBuffer(100);
    EXPECT_FALSE(a == v2);
    EXPECT_FALSE(v2 == a);
    // Same length, block missing.
    CMediaType hollow = a;
    // The length still claims a full block while the pointer is null, so a comparison that trusts
    // the length alone would read through null. Clearing the pointer also keeps the destructor
    // from freeing the block twice.
    CoTaskMemFree(hollow.pbFormat);
    hollow.pbFormat = nullptr;
    EXPECT_FALSE(a == hollow);
    EXPECT_FALSE(hollow == a);
    // Makes length and pointer agree again before the destructor runs.
    hollow.cbFormat = 0;
}

TEST(MediaTypeEquality, GreyExtensionMustMatch) {
    BITMAPINFOHEADER h = Header(64, 48, 16, FOURCC_VGRY);
    // 40 bytes of standard header plus 8 of extension. The 56 spare bytes below, with those 8,
    // bring the block to 152, above the 144 this format kind requires.
    h.biSize = 48;
    std::vector<BYTE> ext(8 + 56, 0);  // 8 extension bytes, then room
    ext[0] = 1;
    CMediaType a = Vih(MEDIASUBTYPE_VGRY, h, 400000, ext);
    a.formattype = FORMAT_VGRYVideoInfo;
    CMediaType b = a;
    // One unit is within the frame-time tolerance, so it rules out a byte-for-byte match without
    // making the types unequal.
    V1(b)->AvgTimePerFrame = 400001;  // run the video comparison
    EXPECT_TRUE(a == b);
    // Byte 88 is the first after the standard header (48 + 40). The header size of 48 makes it
    // part of the header, so it counts, unlike trailing bytes.
    b.pbFormat[88] = 2;
    EXPECT_FALSE(a == b);
}

// The partial type's format kind is never set here, so the format block plays no part. A null
// major type or subtype is skipped, while one that is set must agree.
TEST(MediaTypePartialMatch, NullFieldsMatchAnything) {
    CMediaType full = Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB));
    CMediaType partial;
    partial.majortype = GUID_NULL;
    EXPECT_TRUE(full.MatchesPartial(&partial));
    partial.majortype = MEDIATYPE_Video;
    partial.subtype = MEDIASUBTYPE_RGB24;
    EXPECT_TRUE(full.MatchesPartial(&partial));
    partial.subtype = MEDIASUBTYPE_RGB32;
    EXPECT_FALSE(full.MatchesPartial(&partial));
    partial.subtype = GUID_NULL;
    partial.majortype = MEDIATYPE_Audio;
    EXPECT_FALSE(full.MatchesPartial(&partial));
}

TEST(MediaTypePartialMatch, SameFormatNeedsEqualBlocks) {
    CMediaType a = Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB));
    CMediaType b = a;
    EXPECT_TRUE(a.MatchesPartial(&b));
    V1(b)->AvgTimePerFrame += 1;  // equal to the tolerant operator, not to the partial match
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a.MatchesPartial(&b));
}

// A VIDEOINFOHEADER2 can be reduced to the older header only when its pixels are square, since the
// older one cannot carry an aspect. Conversion removes 24 bytes between the rectangles and the
// bitmap header (48 against 72) and keeps the palette: 1136 bytes become 1112.
TEST(MediaTypePartialMatch, SquareVideoInfo2MatchesItsConversion) {
    std::vector<BYTE> palette = GreyPalette(256);
    BITMAPINFOHEADER h = Header(640, 480, 8, BI_RGB);
    CMediaType v2 = Vih2(MEDIASUBTYPE_RGB8, h, 4, 3, 400000, palette);
    V2(v2)->dwInterlaceFlags = 0x5;  // dropped by the conversion
    h.biClrUsed = 0;
    CMediaType v1 = Vih(MEDIASUBTYPE_RGB8, h, 400000, palette);
    EXPECT_TRUE(v1.MatchesPartial(&v2));
    EXPECT_TRUE(v2.MatchesPartial(&v1));
    // 640x480 shown at 16:9 no longer has square pixels. Converting would lose that, so the match
    // is refused in both directions.
    V2(v2)->dwPictAspectRatioX = 16;
    V2(v2)->dwPictAspectRatioY = 9;
    EXPECT_FALSE(v1.MatchesPartial(&v2));
    EXPECT_FALSE(v2.MatchesPartial(&v1));
    // Another format type against FORMAT_VideoInfo: no.
    CMediaType grey = v1;
    grey.formattype = FORMAT_VGRYVideoInfo;
    EXPECT_FALSE(v1.MatchesPartial(&grey));
}

// The 144-byte block is the 136-byte MPEG-2 structure and 8 more. The aspect 64:48 equals the
// frame size, keeping the pixels square so that conversion is allowed.
TEST(MediaTypePartialMatch, Mpeg2ConversionDropsSequenceHeader) {
    std::vector<BYTE> block(136 + 8, 0);
    VIDEOINFOHEADER2* v = (VIDEOINFOHEADER2*)block.data();
    v->AvgTimePerFrame = 400000;
    v->dwPictAspectRatioX = 64;
    v->dwPictAspectRatioY = 48;
    v->bmiHeader = Header(64, 48, 12, FOURCC_YV12);
    // The sequence header starts at byte 132. A recognisable filler makes the match fail if any of
    // it survives conversion.
    std::memset(block.data() + 132, 0x77, 12);
    CMediaType m2(&MEDIATYPE_Video);
    m2.subtype = FOURCCMap(FOURCC_YV12);
    m2.formattype = FORMAT_MPEG2Video;
    m2.SetFormat(block.data(), (ULONG)block.size());
    CMediaType v1 = Vih(m2.subtype, v->bmiHeader, 400000);  // 88 bytes
    // The expected length falls by 48, the difference between the 136-byte and 88-byte structures:
    // 144 becomes 96.
    v1.ReallocFormatBuffer(block.size() - 48);
    // Growing the block leaves the added bytes undefined. They must be zero because the partial
    // match compares whole blocks exactly.
    std::memset(v1.pbFormat + 88, 0, block.size() - 48 - 88);
    EXPECT_TRUE(v1.MatchesPartial(&m2));
}

// A peer's MPEG-2 block whose header extension fits its own block but not the shorter
// converted one must not be copied past the new block's end.
TEST(MediaTypePartialMatch, Mpeg2HeaderLongerThanConvertedBlockIsRefused) {
    std::vector<BYTE> block(136, 0);
    VIDEOINFOHEADER2* v = (VIDEOINFOHEADER2*)block.data();
    v->dwPictAspectRatioX = 64;
    v->dwPictAspectRatioY = 48;
    v->bmiHeader = Header(64, 48, 12, FOURCC_YV12);
    v->bmiHeader.biSize = 60;  // 72 + 60 <= 136, but 48 + 60 > 88
    // A plain structure that only borrows the vector's memory; a CMediaType would try to free it
    // on destruction.
    AM_MEDIA_TYPE m2 = {};
    m2.majortype = MEDIATYPE_Video;
    m2.formattype = FORMAT_MPEG2Video;
    m2.cbFormat = 136;
    m2.pbFormat = block.data();
    CMediaType out;
    EXPECT_FALSE(CopyAsVideoInfoForMatch(&m2, &out));
}

TEST(VideoFormatFields, LengthsOfEachKind) {
    // For each kind: the length needed to read all fields, the length needed to reach the bitmap
    // header, and that header's offset. The two lengths differ for the MPEG kinds, whose fixed
    // fields end before the sequence header: 132 of 136, and 96 of 104.
    struct { const GUID* ft; ULONG header, bitmap, at; } kinds[] = {
        { &FORMAT_VideoInfo, 88, 88, 48 }, { &FORMAT_VideoInfo2, 112, 112, 72 }, { &FORMAT_MPEG2Video, 136, 132, 72 },
        { &FORMAT_MPEGVideo, 104, 96, 48 }, { &FORMAT_VGRYVideoInfo, 144, 144, 48 },
    };
    // Larger than the longest length tested, 144, so the one-byte-short cases still point at real
    // memory.
    std::vector<BYTE> bytes(200, 0);
    for (const auto& k : kinds) {
        EXPECT_TRUE(IsVideoFormatType(*k.ft));
        AM_MEDIA_TYPE mt = {};
        mt.formattype = *k.ft;
        mt.pbFormat = bytes.data();
        mt.cbFormat = k.header;
        const BITMAPINFOHEADER* h = nullptr;
        EXPECT_TRUE(GetVideoFormatFields(&mt, nullptr, nullptr, nullptr, nullptr, nullptr, &h));
        EXPECT_EQ((const BYTE*)h, bytes.data() + k.at);
        // One byte less flips the answer, which fixes the limit exactly. The null arguments are
        // outputs the caller does not want.
        mt.cbFormat = k.header - 1;
        EXPECT_FALSE(GetVideoFormatFields(&mt, nullptr, nullptr, nullptr, nullptr, nullptr, &h));
        mt.cbFormat = k.bitmap;
        EXPECT_EQ((BYTE*)GetBitmapInfoHeader(&mt), bytes.data() + k.at);
        mt.cbFormat = k.bitmap - 1;
        EXPECT_EQ(GetBitmapInfoHeader(&mt), nullptr);
    }
    EXPECT_FALSE(IsVideoFormatType(FORMAT_WaveFormatEx));
}

TEST(VideoFormatFields, SquarePixelsAndRects) {
    CMediaType v2 = Vih2(MEDIASUBTYPE_RGB24, Header(720, 576, 24, BI_RGB), 720, 576);
    EXPECT_TRUE(IsSquarePixelVideoType(&v2));
    // 720:576 is 1.25 while 4:3 is 1.33, so the pixels are no longer square.
    V2(v2)->dwPictAspectRatioX = 4;
    V2(v2)->dwPictAspectRatioY = 3;
    EXPECT_FALSE(IsSquarePixelVideoType(&v2));
    SetRect(&V2(v2)->rcTarget, 0, 0, 640, 480);  // the target rectangle is what is shown
    EXPECT_TRUE(IsSquarePixelVideoType(&v2));
    RECT s, t;
    EXPECT_TRUE(GetVideoRects(&v2, &s, &t));
    EXPECT_EQ(t.right, 640);
    // A target covering the whole frame counts as no rectangle at all, so the call now reports
    // FALSE.
    SetRect(&V2(v2)->rcTarget, 0, 0, 720, 576);
    EXPECT_FALSE(GetVideoRects(&v2, &s, &t));
    CMediaType v1 = Vih(MEDIASUBTYPE_RGB24, Header(720, 576, 24, BI_RGB));
    EXPECT_TRUE(IsSquarePixelVideoType(&v1));
}
}  // namespace
