// Start-code and code searches, configuration bytes of video types, and the
// H.264 layout conversions.
#include <gtest/gtest.h>
#include "filters/isodmx/miniparser.h"
#include "filters/isodmx/miniparser_avc.h"
#include "filters/isodmx/mediatypes.h"
#include "realmedia.h"
#include "support/boxwriter.h"

// Checks the byte searches that the parsers rest on, the lookup of codec configuration inside
// media types, and the conversions between the three H.264 parameter-set layouts: record, start
// codes and 16-bit lengths. The media type tests build their input with MakeVideoType and then
// damage a size field to see it refused. The layout tests turn a record into start codes and back
// through one shared conversion state, first with hand-made units and then with an encoder's
// record.
typedef std::vector<uint8_t> Bytes;

// Turns a result pointer into an offset, with -1 for null, so that the tables can list plain
// numbers.
static LONG Off(const Bytes& b, const BYTE* p) { return p ? (LONG)(p - b.data()) : -1; }

TEST(StartCodes, FindStartCodeAndTrailingPart) {
    // start is the offset of the byte behind 00 00 01; trailing is where an unfinished start code
    // begins at the end of the data. In the fourth case 00 00 02 is no start code, so the search
    // has to go on to the real one and return 8.
    struct { Bytes in; LONG start; LONG trailing; } cases[] = {
        { { 0, 0, 1, 0x65 }, -1, -1 },             // the zero starts within the last four bytes
        { { 0, 0, 1, 0x65, 0x88 }, 3, -1 },
        { { 9, 0, 0, 0, 1, 0x40, 1 }, 5, -1 },
        { { 0, 1, 0, 0, 2, 0, 0, 1, 7, 7 }, 8, -1 },
        { { 5, 5, 5, 0, 0, 1 }, -1, 3 },
        { { 5, 5, 5, 5, 0, 0 }, -1, 4 },
        { { 5, 5, 5, 5, 5, 0 }, -1, 5 },
        { { 5, 5, 5 }, -1, -1 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.start, Off(c.in, FindStartCode(c.in.data(), (LONG)c.in.size())));
        EXPECT_EQ(c.trailing, Off(c.in, FindTrailingStartCodePart(c.in.data(), (LONG)c.in.size())));
    }
    EXPECT_EQ(nullptr, FindTrailingStartCodePart(nullptr, 0));
    Bytes f = { 'x', 'a', 'v', 'c', 'C', 'a' };
    EXPECT_EQ(1, Off(f, FindFourCC(f.data(), f.data() + f.size(), IsoCode("avcC"))));
    // Four bytes end after 'x', 'a', 'v', 'c', so the code is cut off and must not be matched.
    EXPECT_EQ(-1, Off(f, FindFourCC(f.data(), f.data() + 4, IsoCode("avcC"))));
}

// A video media type whose format block is a header of the kind followed by extra bytes.
static void MakeVideoType(CMediaType* mt, const GUID& sub, int kind, const Bytes& extra) {
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&sub);
    // Sizes of the fixed headers: VIDEOINFOHEADER, VIDEOINFOHEADER2, and MPEG2VIDEOINFO up to its
    // sequence header bytes. The extra bytes go directly behind, and each kind records their
    // length in a different field below.
    const ULONG head = kind == 1 ? 88 : kind == 2 ? 112 : 132;
    BYTE* p = mt->AllocFormatBuffer(head + (ULONG)extra.size());
    memset(p, 0, head);
    if (!extra.empty()) memcpy(p + head, extra.data(), extra.size());
    if (kind == 1) {
        mt->SetFormatType(&FORMAT_VideoInfo);
        ((VIDEOINFOHEADER*)p)->bmiHeader.biSize = 40 + (DWORD)extra.size();
    } else if (kind == 2) {
        mt->SetFormatType(&FORMAT_VideoInfo2);
        ((VIDEOINFOHEADER2*)p)->bmiHeader.biSize = 40 + (DWORD)extra.size();
    } else {
        mt->SetFormatType(&FORMAT_MPEG2Video);
        ((MPEG2VIDEOINFO*)p)->cbSequenceHeader = (DWORD)extra.size();
    }
}

TEST(VideoExtraBytes, ByFormatKindAndSubtype) {
    Bytes sixteen(16);
    for (int i = 0; i < 16; ++i) sixteen[i] = (uint8_t)(0xA0 + i);
    CMediaType mt;
    const BYTE* p = nullptr;
    LONG n = 0;
    for (int kind = 1; kind <= 3; ++kind) {
        MakeVideoType(&mt, MEDIASUBTYPE_RGB24, kind, sixteen);
        ASSERT_EQ(S_OK, GetVideoExtraBytes(&mt, &p, &n)) << kind;
        ASSERT_EQ(16, n);
        EXPECT_EQ(0, memcmp(p, sixteen.data(), 16));
    }
    // The V264 form: a 16-bit little-endian length that counts itself.
    Bytes v264 = { 0x12, 0x00 };
    for (uint8_t b : sixteen) v264.push_back(b);
    MakeVideoType(&mt, MEDIASUBTYPE_V264, 2, v264);
    ASSERT_EQ(S_OK, GetVideoExtraBytes(&mt, &p, &n));
    EXPECT_EQ(16, n);
    EXPECT_EQ(0xA0, p[0]);
    // Blocks too small for their kind, and an unknown kind.
    MakeVideoType(&mt, MEDIASUBTYPE_RGB24, 2, {});
    // 100 bytes would do for VIDEOINFOHEADER but not for the 112 of VIDEOINFOHEADER2, so the limit
    // must depend on the format type.
    mt.cbFormat = 100;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, GetVideoExtraBytes(&mt, &p, &n));
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, GetVideoExtraBytes(&mt, &p, &n));
    // A header whose own count runs past its block is refused, not read beyond it.
    MakeVideoType(&mt, MEDIASUBTYPE_RGB24, 3, sixteen);
    ((MPEG2VIDEOINFO*)mt.Format())->cbSequenceHeader = 0x10000;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, GetVideoExtraBytes(&mt, &p, &n));
    MakeVideoType(&mt, MEDIASUBTYPE_RGB24, 1, sixteen);
    ((VIDEOINFOHEADER*)mt.Format())->bmiHeader.biSize = 0x7FFFFFF0;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, GetVideoExtraBytes(&mt, &p, &n));
}

TEST(VideoExtraBytes, CodecConfigurationInsideSampleEntryBody) {
    BoxWriter body;
    // The 'pasp' box takes 16 bytes and has to be stepped over. The 'avcC' box behind it has 12,
    // of which the 4 payload bytes are the configuration.
    body.begin("pasp").u32(1).u32(1).end();
    body.begin("avcC").u8(1).u8(0x64).u8(0).u8(0x1F).end();
    CMediaType mt;
    MakeVideoType(&mt, IsoMediaSubtype(IsoCode("avc1")), 1, body.data());
    const BYTE* p = nullptr;
    LONG n = 0;
    ASSERT_EQ(S_OK, GetCodecConfiguration(&mt, &p, &n));
    ASSERT_EQ(4, n);
    EXPECT_EQ(0x64, p[1]);
    // The same bytes as a FOURCC type stay as they are.
    MakeVideoType(&mt, FourccSubtype(IsoCode("avc1")), 1, body.data());
    ASSERT_EQ(S_OK, GetCodecConfiguration(&mt, &p, &n));
    EXPECT_EQ((LONG)body.size(), n);
    // A box that claims more than there is, or one with no room for its size field.
    Bytes bad = body.data();
    // Offset 16 + 3 is the low byte of the 'avcC' size: it now claims 64 bytes where 12 are left.
    bad[16 + 3] = 0x40;
    MakeVideoType(&mt, IsoMediaSubtype(IsoCode("avc1")), 1, bad);
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, GetCodecConfiguration(&mt, &p, &n));
    // The code is found at offset 1, but a box's 32-bit size stands in the four bytes before its
    // code, and there is just one here.
    MakeVideoType(&mt, IsoMediaSubtype(IsoCode("hvc1")), 1, { 0, 'h', 'v', 'c', 'C', 0, 0, 0, 0 });
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, GetCodecConfiguration(&mt, &p, &n));
}

static Bytes AvcRecord(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps) {
    // Profile, compatibility and level are copied from bytes 1 to 3 of the first SPS, so sps must
    // not be empty. 0xFF stands for 4-byte lengths, and the low five bits of the next byte hold
    // the SPS count. Units must be shorter than 256 bytes, as the high length byte is written as
    // 0.
    Bytes r = { 1, sps[0][1], sps[0][2], sps[0][3], 0xFF, (uint8_t)(0xE0 | sps.size()) };
    for (const auto& s : sps) { r.push_back(0); r.push_back((uint8_t)s.size()); r.insert(r.end(), s.begin(), s.end()); }
    r.push_back((uint8_t)pps.size());
    for (const auto& s : pps) { r.push_back(0); r.push_back((uint8_t)s.size()); r.insert(r.end(), s.begin(), s.end()); }
    return r;
}

TEST(AvcLayouts, DetectAndConvert) {
    const Bytes sps1 = { 0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9 }, sps2 = { 0x67, 0x4D, 0x40, 0x1E, 0x11 };
    const Bytes pps = { 0x68, 0xEB, 0xE3, 0xCB };
    const Bytes rec = AvcRecord({ sps1, sps2 }, { pps });
    AvcConversionState st;
    CBuffer out;
    // The result is the number of bytes written: a 4-byte start code for each of three units plus
    // their 6, 5 and 4 bytes, 27 in all. The units therefore begin at 0, 10 and 19.
    ASSERT_EQ(3 * 4 + 6 + 5 + 4, AvcRecordToAnnexB(&st, rec.data(), rec.data() + rec.size(), &out));
    const uint8_t* o = out.GetData();
    EXPECT_EQ(0, memcmp(o, "\0\0\0\1\x67\x64", 6));
    EXPECT_EQ(0, memcmp(o + 10, "\0\0\0\1\x67\x4D", 6));
    EXPECT_EQ(0, memcmp(o + 19, "\0\0\0\1\x68", 5));
    EXPECT_EQ(4, st.nalLengthSize);
    // The profile is that of the record, taken from the first SPS, not the 0x4D of the second.
    EXPECT_EQ(0x64, st.profile);
    const Bytes annexB(o, o + out.GetLength());
    EXPECT_EQ(2, DetectAvcLayout(annexB.data(), (LONG)annexB.size()));
    // Truncated records fail.
    for (size_t cut = 0; cut < rec.size(); ++cut) {
        CBuffer o2;
        EXPECT_EQ(-1, AvcRecordToAnnexB(&st, rec.data(), rec.data() + cut, &o2)) << cut;
    }
    // Back to a box: both SPS and the PPS, with their counts.
    ASSERT_TRUE(BuildAvcConfigurationBox(&st, annexB.data(), (LONG)annexB.size()));
    const BYTE* b = st.box.GetData();
    const LONG bl = st.box.GetLength();
    EXPECT_EQ(bl, (LONG)((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]));
    EXPECT_EQ(0, memcmp(b + 4, "avcC", 4));
    // Byte 13 is the record's byte 5 behind the 8-byte box header: 0xE0 with an SPS count of 2.
    EXPECT_EQ(0xE2, b[13]);
    CBuffer again;
    EXPECT_EQ((int)annexB.size(), AvcBoxToAnnexB(&st, b, b + bl, &again));
    EXPECT_EQ(0, memcmp(again.GetData(), annexB.data(), annexB.size()));
    // Units behind 16-bit lengths.
    Bytes lp = { 0, 6 };
    lp.insert(lp.end(), sps1.begin(), sps1.end());
    lp.push_back(0); lp.push_back(4);
    lp.insert(lp.end(), pps.begin(), pps.end());
    EXPECT_EQ(3, DetectAvcLayout(lp.data(), (LONG)lp.size()));
    CBuffer o3;
    // Each 2-byte length becomes a 4-byte start code, so 14 bytes grow to 4 + 6 + 4 + 4 = 18.
    EXPECT_EQ(18, LengthPrefixedToAnnexB(&st, lp.data(), lp.data() + lp.size(), &o3));
    ASSERT_TRUE(BuildAvcConfigurationBox(&st, lp.data(), (LONG)lp.size()));
    // One SPS now: the new box replaces the one built before in the same state.
    EXPECT_EQ(0xE1, st.box.GetData()[13]);
    // No PPS: no box.
    EXPECT_FALSE(BuildAvcConfigurationBox(&st, annexB.data(), 19));
    EXPECT_EQ(0, DetectAvcLayout(pps.data(), 3));
}

TEST(AvcLayouts, RealEncoderRecordRoundTrips) {
    REQUIRE_FFMPEG();
    const std::string path = media::Make("avc_small.mp4",
        "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 10 -pix_fmt yuv420p -c:v libx264");
    ASSERT_FALSE(path.empty());
    // Unlike FindBoxBytes, this gives the record without its box header, the form
    // AvcRecordToAnnexB expects.
    const Bytes rec = FindBoxPayload(ReadHostFile(path), "avcC");
    // The shortest record with its counts: six fixed bytes and the PPS count.
    ASSERT_GE(rec.size(), 7u);
    AvcConversionState st;
    CBuffer annexB;
    const int n = AvcRecordToAnnexB(&st, rec.data(), rec.data() + rec.size(), &annexB);
    ASSERT_GT(n, 0);
    EXPECT_EQ(rec[1], st.profile);
    EXPECT_EQ(rec[3], st.level);
    ASSERT_TRUE(BuildAvcConfigurationBox(&st, annexB.GetData(), annexB.GetLength()));
    // The rebuilt record holds the same profile, level and units as the encoder's.
    const BYTE* b = st.box.GetData() + 8;
    EXPECT_EQ(0, memcmp(b, rec.data(), 4));
    CBuffer again;
    // Lengths and bytes are compared in start-code form, so the check covers the units and not how
    // the two records are laid out.
    ASSERT_EQ(n, AvcRecordToAnnexB(&st, b, st.box.GetData() + st.box.GetLength(), &again));
    EXPECT_EQ(0, memcmp(again.GetData(), annexB.GetData(), (size_t)n));
}
