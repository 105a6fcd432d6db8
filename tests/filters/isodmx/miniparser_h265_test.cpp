// H.265 parameter sets to a picture description and media type, the 'hvcC'
// conversions, and the bounds on counts read from hostile units.
#include <gtest/gtest.h>
#include "filters/isodmx/miniparser_h265.h"
#include "filters/isodmx/mediatypes.h"
#include "h265writer.h"
#include "realmedia.h"

// Checks the H.265 parser from single bits up to whole media types, and the conversions between
// start-code streams and 'hvcC' records. Most tests describe a stream in HevcParams, let the
// writer helpers turn it into units, and compare what the parser reports with numbers worked out
// from those parameters. The record tests go to the record form and back and expect the same
// bytes. Two tests use real encoder output and need ffmpeg on the host.
typedef std::vector<uint8_t> Bytes;

// Uses a new parser for each call, so nothing found in one stream can help the next one decode.
// The result is 0 when the sets give a description and 2 when they are incomplete or refused.
static HRESULT ParseSets(const Bytes& s, MiniPictureDescription* d) {
    CMiniParserH265 p;
    return p.ParseParameterSets(d, s.data(), (LONG)s.size());
}

static Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

TEST(H265BitReader, EmulationPreventionAndBounds) {
    // The 03 behind two zero bytes is an emulation prevention byte and must be dropped: the six
    // bytes hold 40 bits of data, and the 24-bit read yields 00 00 01.
    const BYTE d[] = { 0xAA, 0x00, 0x00, 0x03, 0x01, 0xFF };
    CNalBitReader b(d, d + sizeof(d));
    EXPECT_EQ(0xAAu, b.Read(8));
    EXPECT_EQ(0x000001u, b.Read(24));
    EXPECT_EQ(0xFFu, b.Read(8));
    // Reading exactly up to the end is no overrun; the flag is set by the first read beyond it.
    EXPECT_FALSE(b.Overrun());
    EXPECT_EQ(0u, b.Read(8));  // past the end: zero bits
    EXPECT_TRUE(b.Overrun());
    // 32 leading zero bits are more than any ue(v) field may have.
    const BYTE z[] = { 0, 0, 0, 0, 0x80, 0, 0, 0, 0 };
    CNalBitReader bz(z, z + sizeof(z));
    EXPECT_EQ(0u, bz.ReadUe());
    EXPECT_TRUE(bz.Failed());
    const BYTE m[] = { 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE };  // 31 zeros: the largest value
    CNalBitReader bm(m, m + sizeof(m));
    // After 31 zeros and the one bit come 31 suffix bits, all ones here: (2^31 - 1) + (2^31 - 1) =
    // 0xFFFFFFFE, which still fits in 32 bits.
    EXPECT_EQ(0xFFFFFFFEu, bm.ReadUe());
    EXPECT_FALSE(bm.Failed());
}

TEST(H265Parse, HandMadeSetsInAnyOrder) {
    HevcParams p;
    // Window offsets count in chroma units, two luma samples each in 4:2:0: 1928 - 2 * 4 = 1920
    // and 1088 - 2 * 4 = 1080.
    p.width = 1928; p.height = 1088;
    p.confWindow = true; p.confRight = 4; p.confBottom = 4;
    p.aspectIdc = 255; p.sarW = 64; p.sarH = 45;
    MiniPictureDescription d;
    const Bytes vps = HevcVps(p), sps = HevcSps(p), pps = HevcPps(p), sei = HevcUnit(39, { 1, 2, 3, 0x80 });
    // Where the VPS comes after the other two sets, an SEI unit follows it, since a VPS that ends
    // the data isn't accepted. The cases below pin that down.
    for (const Bytes& s : { Cat({ vps, sps, pps }), Cat({ pps, vps, sps, sei }), Cat({ sps, pps, vps, sei }) }) {
        ASSERT_EQ(0, ParseSets(s, &d));
        EXPECT_EQ(1920u, d.width);
        EXPECT_EQ(1080u, d.height);
        EXPECT_EQ(8u, d.lumaBitDepth);
        EXPECT_EQ(30.0, d.frameRate);
        EXPECT_EQ(1u, d.sampleAspectPresent);
        EXPECT_EQ(64u, d.sampleAspectWidth);
        EXPECT_EQ(45u, d.sampleAspectHeight);
        EXPECT_EQ(0u, d.interlaced);
        EXPECT_EQ(1u, d.profile);
        EXPECT_EQ(93u, d.level);
    }
    EXPECT_EQ(2, ParseSets(Cat({ vps, sps, sei }), &d));          // no PPS
    EXPECT_EQ(2, ParseSets(Cat({ sps, pps, vps }), &d));          // the VPS ends the data
    EXPECT_EQ(2, ParseSets({}, &d));
}

TEST(H265Parse, AspectAndFrameRateSources) {
    // A scale of 0 switches that timing off in the loop below. With neither timing present the
    // parser is expected to report 30 frames per second.
    struct { int idc; int vpsScale; int vuiScale; bool present; DWORD w, h; double rate; } cases[] = {
        { 1, 0, 0, false, 0, 0, 30.0 },       // square pixels leave the aspect clear
        { 2, 0, 50, true, 12, 11, 50.0 },     // the VUI's timing
        { 16, 25, 50, true, 2, 1, 25.0 },     // the VPS's timing goes first
        { 17, 0, 0, false, 0, 0, 30.0 },      // reserved code
        { -1, 0, 0, false, 0, 0, 30.0 },
    };
    for (const auto& c : cases) {
        HevcParams p;
        p.aspectIdc = c.idc;
        p.vpsTiming = c.vpsScale != 0; p.vpsScale = c.vpsScale;
        p.vuiTiming = c.vuiScale != 0; p.vuiScale = c.vuiScale;
        MiniPictureDescription d;
        ASSERT_EQ(0, ParseSets(HevcStream(p), &d)) << c.idc;
        EXPECT_EQ(c.present, d.sampleAspectPresent != 0) << c.idc;
        EXPECT_EQ(c.w, d.sampleAspectWidth);
        EXPECT_EQ(c.h, d.sampleAspectHeight);
        EXPECT_EQ(c.rate, d.frameRate);
    }
}

TEST(H265Parse, StreamingParseAndH265Type) {
    HevcParams p;
    p.width = 640; p.height = 360;
    // The header byte 0x26 gives unit type (0x26 >> 1) & 0x3F = 19, a slice. It must be passed
    // over before the sets and must not be collected behind them.
    const Bytes junk = { 0, 0, 1, 0x26, 1, 0xAF, 0x11, 0x22 };
    const Bytes stream = Cat({ junk, HevcStream(p), junk });
    CMiniParserH265 parser;
    EXPECT_EQ(1, parser.Parse(junk.data(), (LONG)junk.size()));
    EXPECT_EQ(0, parser.Parse(stream.data(), (LONG)stream.size()));
    // A result of 0 reports the sets once; the same parser answers 1 to later data even if that
    // holds the sets again.
    EXPECT_EQ(1, parser.Parse(stream.data(), (LONG)stream.size()));  // found already
    // The parameter-set bytes run from the VPS to the third start code after it.
    // (from the 3-byte start code in front of the VPS).
    const Bytes sets = Cat({ HevcVps(p), HevcSps(p), HevcPps(p) });
    // The writer's units begin with a 4-byte start code, but the collected bytes begin at the
    // 3-byte form, hence one byte less.
    ASSERT_EQ((LONG)sets.size() - 1, parser.ParameterSets().GetLength());
    EXPECT_EQ(0, memcmp(parser.ParameterSets().GetData(), sets.data() + 1, sets.size() - 1));
    CMediaType mt;
    ASSERT_EQ(S_OK, parser.GetMediaType(&mt));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, FourccSubtype(IsoCode("H265"))));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
    EXPECT_TRUE(mt.bTemporalCompression);
    // 88 is the size of VIDEOINFOHEADER; the collected sets follow it directly, and biSize counts
    // them on top of the 40 bytes of the bitmap header.
    ASSERT_EQ(88u + sets.size() - 1, mt.cbFormat);
    const VIDEOINFOHEADER* vih = (const VIDEOINFOHEADER*)mt.pbFormat;
    // Frame times are in units of 100 ns: 10,000,000 / 30 = 333333, with the fraction dropped.
    EXPECT_EQ(333333, vih->AvgTimePerFrame);
    EXPECT_EQ(640, vih->bmiHeader.biWidth);
    EXPECT_EQ(360, vih->bmiHeader.biHeight);
    EXPECT_EQ(640u * 3 * 360, vih->bmiHeader.biSizeImage);
    EXPECT_EQ(40u + sets.size() - 1, vih->bmiHeader.biSize);
    EXPECT_EQ(MAKEFOURCC('H', '2', '6', '5'), vih->bmiHeader.biCompression);
}

// Counts and offsets that a damaged or hostile unit can carry.
TEST(H265Parse, HostileCountsAndWindowsAreRefused) {
    MiniPictureDescription d;
    {
        SCOPED_TRACE("VPS HRD count beyond the layer sets");
        HevcParams p;
        p.vpsTiming = true;
        p.vpsNumHrd = 1;
        EXPECT_EQ(0, ParseSets(HevcStream(p), &d));
        // The count has to be checked against the layer sets before the HRD entries are read, so
        // that a huge value is refused at once and not looped over.
        p.vpsNumHrd = 2;  // one layer set
        EXPECT_EQ(2, ParseSets(HevcStream(p), &d));
        p.vpsNumHrd = 0xFFFFFFF0ull;
        EXPECT_EQ(2, ParseSets(HevcStream(p), &d));
    }
    {
        SCOPED_TRACE("tiles beyond the picture's coding tree blocks");
        HevcParams p;  // 1280 x 720 in 64-pixel blocks: 20 x 12
        p.tiles = true;
        // The largest values that fit: the syntax codes each count less one, so 19 and 11 stand
        // for 20 columns and 12 rows, one block per tile. 720 / 64 is 11.25 and rounds up to 12
        // rows.
        p.tileCols = 19; p.tileRows = 11;
        EXPECT_EQ(0, ParseSets(HevcStream(p), &d));
        p.uniformTiles = false;
        p.tileCols = 3; p.tileRows = 2;
        EXPECT_EQ(0, ParseSets(HevcStream(p), &d));
        p.uniformTiles = true;
        p.tileCols = 20;
        EXPECT_EQ(2, ParseSets(HevcStream(p), &d));
        // The PPS first: bounded by the unit's own bits, then by the picture.
        EXPECT_EQ(2, ParseSets(Cat({ HevcPps(p), HevcVps(p), HevcSps(p), HevcUnit(39, { 1, 0x80 }) }), &d));
        p.uniformTiles = false;
        // Explicit tile sizes take at least one bit each, so a short unit can't hold two billion
        // of them. The counts must fail in either order of the sets.
        p.tileCols = 0x7FFFFFFE; p.tileRows = 0x7FFFFFFE;
        EXPECT_EQ(2, ParseSets(Cat({ HevcPps(p), HevcVps(p), HevcSps(p), HevcUnit(39, { 1, 0x80 }) }), &d));
        EXPECT_EQ(2, ParseSets(HevcStream(p), &d));
    }
    {
        SCOPED_TRACE("conformance windows as large as the picture");
        // In 4:2:0 an offset of 31 removes 62 of 64 samples and leaves 2, while 32 leaves none.
        // The large values aim at 32-bit wraparound: 0x80000000 + 0x80000000 becomes 0, and 2 *
        // 0xFFFFFFF0 becomes -32, which would turn a height of 64 into 96.
        struct { uint32_t w, h, l, r, t, b; HRESULT hr; } cases[] = {
            { 64, 64, 0, 31, 0, 0, 0 },
            { 64, 64, 0, 32, 0, 0, 2 },
            { 64, 64, 16, 16, 0, 0, 2 },
            { 64, 64, 0, 0, 0, 0xFFFFFFF0u, 2 },
            { 64, 64, 0x80000000u, 0x80000000u, 0, 0, 2 },
        };
        for (const auto& c : cases) {
            HevcParams p;
            p.width = c.w; p.height = c.h; p.confWindow = true;
            p.confLeft = c.l; p.confRight = c.r; p.confTop = c.t; p.confBottom = c.b;
            EXPECT_EQ(c.hr, ParseSets(HevcStream(p), &d)) << c.r << " " << c.b;
        }
    }
    {
        SCOPED_TRACE("a coding tree block size no picture can be divided by");
        HevcParams p;
        // A block size of 2^40 doesn't fit in 32 bits, so the exponent must be refused before it
        // is used as a shift count.
        p.ctbLog2 = 40;
        EXPECT_EQ(2, ParseSets(HevcStream(p), &d));
    }
}

TEST(HevcRecord, BuildConvertAndBack) {
    HevcParams p;
    // The different length matters: a conversion that reused the first PPS's length for the second
    // one would pass with equal units.
    const Bytes pps2 = HevcPps(p, 100);  // a second PPS, longer
    const Bytes sets = Cat({ HevcVps(p), HevcSps(p), HevcPps(p), pps2 });
    ASSERT_NE(HevcPps(p).size(), pps2.size());
    // Forms 0 and 2 carry the 8-byte box header, 1 and 3 are the bare record. Forms 0 and 1 set
    // the completeness bit in the arrays, 2 and 3 leave it clear.
    for (int form = 0; form < 4; ++form) {
        CBuffer rec;
        ASSERT_EQ(S_OK, BuildHevcRecord(sets.data(), (LONG)sets.size(), &rec, form)) << form;
        const BYTE* r = rec.GetData();
        LONG n = rec.GetLength();
        if (form == 0 || form == 2) {
            EXPECT_EQ((DWORD)n, (DWORD)((r[0] << 24) | (r[1] << 16) | (r[2] << 8) | r[3]));
            EXPECT_EQ(0, memcmp(r + 4, "hvcC", 4));
            r += 8;
            n -= 8;
        }
        // The record's fixed part is 23 bytes, the last of them being the number of arrays.
        ASSERT_GE(n, 23);
        EXPECT_EQ(1, r[0]);
        EXPECT_EQ(1, r[1] & 0x1F);
        EXPECT_EQ(93, r[12]);
        EXPECT_EQ(0xFD, r[16]);  // 4:2:0
        // 0x07 is the nested temporal layers bit (4) plus a length size of four bytes, stored as
        // 3.
        EXPECT_EQ(0x07, r[21]);
        ASSERT_EQ(3, r[22]);
        const bool complete = form < 2;
        const BYTE* a = r + 23;
        const int types[3] = { 32, 33, 34 };
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(types[i] | (complete ? 0x80 : 0), a[0]);
            const int units = (a[1] << 8) | a[2];
            EXPECT_EQ(i == 2 ? 2 : 1, units);
            a += 3;
            // An array has a 3-byte header, the type and a 16-bit unit count, and each unit has a
            // 16-bit length in front. The walk must end exactly at the record's end, which shows
            // that no count or length is off.
            for (int u = 0; u < units; ++u) a += 2 + ((a[0] << 8) | a[1]);
        }
        EXPECT_EQ(r + n, a);
        // Back to start codes: the same units, the two PPS with their own lengths.
        CBuffer annexB;
        // The converter takes the record with or without its box header, so all four forms go
        // through the same call.
        ASSERT_EQ(S_OK, HevcRecordToAnnexB(rec.GetData(), rec.GetLength(), &annexB));
        ASSERT_EQ((LONG)sets.size(), annexB.GetLength());
        EXPECT_EQ(0, memcmp(annexB.GetData(), sets.data(), sets.size()));
    }
    CBuffer out;
    EXPECT_EQ(E_INVALIDARG, BuildHevcRecord(sets.data(), 20, &out, 0));
    // One byte short of the fixed part.
    Bytes shortRec(22, 0);
    EXPECT_EQ(E_FAIL, HevcRecordToAnnexB(shortRec.data(), 22, &out));
    // The box claims to be 8 bytes, just its own header, although three more follow. This gives a
    // different error from a bare record that is too short.
    const Bytes claims8 = { 0, 0, 0, 8, 'h', 'v', 'c', 'C', 1, 2, 3 };
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, HevcRecordToAnnexB(claims8.data(), (LONG)claims8.size(), &out));
    // Arrays and units that run past the record's end.
    CBuffer rec;
    // The bare form has no box size that could reveal the cut, so the array and unit lengths
    // themselves have to be checked. At 23 bytes the arrays are missing entirely, and either
    // result is accepted there.
    ASSERT_EQ(S_OK, BuildHevcRecord(sets.data(), (LONG)sets.size(), &rec, 1));
    for (LONG cut = 23; cut < rec.GetLength(); ++cut) {
        const HRESULT hr = HevcRecordToAnnexB(rec.GetData(), cut, &out);
        EXPECT_TRUE(hr == E_FAIL || (hr == S_OK && cut == 23)) << cut;
    }
}

static Bytes MakeHevcMp4(const char* name, const char* extra) {
    const std::string path = media::Make(name,
        std::string("-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 3 -c:v libx265 -tag:v hvc1 ") + extra);
    return ReadHostFile(path);
}

TEST(HevcRecord, RealEncoderStreams) {
    REQUIRE_FFMPEG();
    // chroma is the expected chroma_format_idc: 1 for 4:2:0 and 3 for 4:4:4. Both give 1080 rows,
    // which holds only if the window is scaled by the chroma format.
    struct { const char* name; const char* args; DWORD w, h; int chroma; } cases[] = {
        // coded 1920 x 1088 in 16-pixel blocks, the window takes 4 chroma rows
        { "hevc_1080_420.mp4", "-pix_fmt yuv420p -x265-params min-cu-size=16:log-level=error", 1920, 1080, 1 },
        // 4:4:4 counts the window in luma rows
        { "hevc_1080_444.mp4", "-pix_fmt yuv444p -x265-params min-cu-size=16:log-level=error", 1920, 1080, 3 },
        // with HRD parameters in the VPS and the VUI
        { "hevc_1080_hrd.mp4", "-pix_fmt yuv420p -x265-params hrd=1:vbv-bufsize=2000:vbv-maxrate=2000:log-level=error",
          1920, 1080, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MakeHevcMp4(c.name, c.args);
        const Bytes box = FindBoxBytes(file, "hvcC");
        // FindBoxBytes keeps the box header, so the minimum is 8 + 23 bytes and the record's
        // fields below are read at 8 plus their offset.
        ASSERT_GE(box.size(), 31u);
        CBuffer annexB;
        ASSERT_EQ(S_OK, HevcRecordToAnnexB(box.data(), (LONG)box.size(), &annexB));
        CMiniParserH265 parser;
        MiniPictureDescription d;
        ASSERT_EQ(0, parser.ParseParameterSets(&d, annexB.GetData(), annexB.GetLength()));
        EXPECT_EQ(c.w, d.width);
        EXPECT_EQ(c.h, d.height);
        // 25 has to come from the stream's own timing, as the parser reports 30 without any.
        EXPECT_EQ(25.0, d.frameRate);
        EXPECT_EQ(c.chroma, parser.Sps().chromaFormatIdc);
        EXPECT_EQ(box[8 + 1] & 0x1F, (int)d.profile);
        EXPECT_EQ(box[8 + 12], (int)d.level);
        // Rebuilt in the 'hvc1' box form, the record carries the encoder's units.
        CBuffer rebuilt, again;
        ASSERT_EQ(S_OK, BuildHevcRecord(annexB.GetData(), annexB.GetLength(), &rebuilt, 0));
        ASSERT_EQ(S_OK, HevcRecordToAnnexB(rebuilt.GetData(), rebuilt.GetLength(), &again));
        ASSERT_EQ(annexB.GetLength(), again.GetLength());
        EXPECT_EQ(0, memcmp(annexB.GetData(), again.GetData(), annexB.GetLength()));
        EXPECT_EQ(0, memcmp(rebuilt.GetData() + 8, box.data() + 8, 6));  // profile and compatibility
        EXPECT_EQ(box[8 + 6] & 0xF0, rebuilt.GetData()[8 + 6]);          // the four source flags
        EXPECT_EQ(box[8 + 12], rebuilt.GetData()[8 + 12]);                // level
    }
}

TEST(HevcRecord, MediaTypeConversions) {
    HevcParams p;
    const Bytes sets = Cat({ HevcVps(p), HevcSps(p), HevcPps(p) });
    CBuffer box;
    ASSERT_EQ(S_OK, BuildHevcRecord(sets.data(), (LONG)sets.size(), &box, 0));
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    // The ISO subtype stands for configuration kept as a box inside the format block; the FOURCC
    // subtype of the same code stands for the bare record.
    const GUID iso = IsoMediaSubtype(IsoCode("hvc1"));
    mt.SetSubtype(&iso);
    mt.SetFormatType(&FORMAT_VideoInfo2);
    // 112 is the size of VIDEOINFOHEADER2. The box follows it, and biSize must include the box's
    // length for the conversion to find it.
    BYTE* f = mt.AllocFormatBuffer(112 + box.GetLength());
    memset(f, 0, 112);
    ((VIDEOINFOHEADER2*)f)->bmiHeader.biWidth = 1280;
    ((VIDEOINFOHEADER2*)f)->bmiHeader.biHeight = 720;
    ((VIDEOINFOHEADER2*)f)->bmiHeader.biSize = 40 + box.GetLength();
    ((VIDEOINFOHEADER2*)f)->AvgTimePerFrame = 400000;
    memcpy(f + 112, box.GetData(), box.GetLength());

    // The conversion rewrites the type it is given, so each case works on its own copy and mt
    // stays as the common source.
    CMediaType toRecord(mt);
    ASSERT_EQ(S_OK, ConvertHevcMediaType(&toRecord, 1));
    EXPECT_TRUE(IsEqualGUID(toRecord.subtype, FourccSubtype(IsoCode("hvc1"))));
    EXPECT_TRUE(IsEqualGUID(toRecord.formattype, FORMAT_VideoInfo));
    // Both the header and the payload shrink: VIDEOINFOHEADER replaces the larger
    // VIDEOINFOHEADER2, and the 8-byte box header is dropped.
    ASSERT_EQ(88u + box.GetLength() - 8, toRecord.cbFormat);
    const VIDEOINFOHEADER* v = (const VIDEOINFOHEADER*)toRecord.pbFormat;
    EXPECT_EQ(1280, v->bmiHeader.biWidth);
    EXPECT_EQ(400000, v->AvgTimePerFrame);
    EXPECT_EQ(MAKEFOURCC('h', 'v', 'c', '1'), v->bmiHeader.biCompression);
    EXPECT_EQ(0, memcmp(toRecord.pbFormat + 88, box.GetData() + 8, box.GetLength() - 8));

    CMediaType toAnnexB(mt);
    ASSERT_EQ(S_OK, ConvertHevcMediaType(&toAnnexB, 4));
    EXPECT_TRUE(IsEqualGUID(toAnnexB.subtype, FourccSubtype(IsoCode("h265"))));
    ASSERT_EQ(88u + sets.size(), toAnnexB.cbFormat);
    EXPECT_EQ(0, memcmp(toAnnexB.pbFormat + 88, sets.data(), sets.size()));
    // And from start codes to the 'hev1' box form.
    ASSERT_EQ(S_OK, ConvertHevcMediaType(&toAnnexB, 2));
    // Offset 88 + 8 + 23 below is the first array's type byte, behind the video header, the box
    // header and the fixed part. 32 is the VPS type without the 0x80 bit.
    EXPECT_TRUE(IsEqualGUID(toAnnexB.subtype, IsoMediaSubtype(IsoCode("hev1"))));
    EXPECT_EQ(32, toAnnexB.pbFormat[88 + 8 + 23]);  // completeness bit clear

    EXPECT_EQ(E_POINTER, ConvertHevcMediaType(nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, ConvertHevcMediaType(&mt, 5));
    CMediaType other(mt);
    other.SetSubtype(&MEDIASUBTYPE_RGB24);
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, ConvertHevcMediaType(&other, 1));
}

TEST(HevcFrames, FrameAndSliceTypesOfRealSamples) {
    REQUIRE_FFMPEG();
    const std::string path = media::Make("hevc_ipb.hevc",
        "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 8 -pix_fmt yuv420p -c:v libx265 "
        "-x265-params keyint=8:bframes=2:log-level=error -f hevc");
    const Bytes s = ReadHostFile(path);
    ASSERT_FALSE(s.empty());
    CMiniParserH265 parser;
    // The sets must be parsed first, as the slice functions below are given this parser to read
    // the slice headers with.
    ASSERT_EQ(0, parser.Parse(s.data(), (LONG)s.size()));
    // Walk the slices: the first access unit is intra, later ones P or B.
    EXPECT_EQ(1, GetHevcFrameType(&parser, s.data(), (LONG)s.size()));
    int seen[7] = {};
    const BYTE* end = s.data() + s.size();
    // FindStartCode returns the unit's header byte, just behind the 00 00 01, so searching on from
    // h finds the following unit and not the same one again.
    for (const BYTE* h = FindStartCode(s.data(), (LONG)s.size()); h; h = FindStartCode(h, (LONG)(end - h))) {
        const int type = (*h >> 1) & 0x3F;
        // Keeps slice units: types 0 to 9 and the two IDR types 19 and 20. Parameter sets and SEI
        // are skipped.
        if (type > 9 && type != 19 && type != 20) continue;
        const BYTE* next = FindStartCode(h, (LONG)(end - h));
        // Stepping back 3 bytes takes off the next unit's start code; the extra zero of a 4-byte
        // start code stays at this unit's end.
        const LONG n = (LONG)((next ? next - 3 : end) - h);
        if (type == 19 || type == 20) { ++seen[1]; continue; }
        ++seen[GetHevcSliceType(&parser, h, n)];
        EXPECT_EQ(1, IsFirstSliceSegment(&parser, h, n));
    }
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2] + seen[3], 0);
    EXPECT_EQ(0, seen[6]);
}

TEST(H265Parse, VideoHeadersFromTheDescription) {
    HevcParams p;
    // The pixel shape widens the picture for display: 720 * 12 / 11 = 785.45, cut to 785, against
    // 480 rows.
    p.width = 720; p.height = 480; p.aspectIdc = 2;  // 12:11
    p.progressive = false;
    // 30000 / 1001 frames per second give 10,000,000 * 1001 / 30000 = 333666.67, cut to 333666.
    p.vuiTiming = true; p.vuiUnits = 1001; p.vuiScale = 30000;
    const Bytes s = HevcStream(p);
    CMiniParserH265 parser;
    // The sets are parsed into the parser's own description because the header functions take
    // their values from there.
    ASSERT_EQ(0, parser.ParseParameterSets(&parser.Description(), s.data(), (LONG)s.size()));
    VIDEOINFOHEADER2 v2;
    parser.FillVideoInfoHeader2(&v2);
    EXPECT_EQ(785u, v2.dwPictAspectRatioX);
    EXPECT_EQ(480u, v2.dwPictAspectRatioY);
    EXPECT_EQ(1u, v2.dwInterlaceFlags);
    EXPECT_EQ(333666, v2.AvgTimePerFrame);
    EXPECT_EQ(333666, parser.AvgTimePerFrame());
    EXPECT_EQ(40u, v2.bmiHeader.biSize);
    EXPECT_EQ(720u * 3 * 480, v2.bmiHeader.biSizeImage);
    // A rate of zero gives no frame time rather than an undefined conversion.
    parser.Description().frameRate = 0.0;
    VIDEOINFOHEADER v;
    parser.FillVideoInfoHeader(&v);
    EXPECT_EQ(0, v.AvgTimePerFrame);
}
