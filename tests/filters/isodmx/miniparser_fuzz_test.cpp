// Robustness of the parameter-set parsers and record conversions: real units cut
// at every byte and damaged by seeded random byte flips must decode or fail
// cleanly, never read outside their data.
#include <gtest/gtest.h>
#include "filters/isodmx/miniparser_h265.h"
#include "filters/isodmx/miniparser_avc.h"
#include "h265writer.h"
#include "realmedia.h"
#include <random>

// Feeds intact, truncated and damaged parameter-set data to the H.265 and AVC parsers and record
// conversions, and checks the H.265 results against the expected codes. Corpus supplies a
// hand-made H.265 stream and, where ffmpeg is present, real encoder records. Both tests copy a
// sample, alter the copy and hand it to Exercise, then stop at the first failure so that the
// report names the cut or round.
typedef std::vector<uint8_t> Bytes;

// Runs every parser entry point over a copy of the bytes in a block of exactly
// their size (so a read past the end would leave the block).
static void Exercise(const Bytes& in) {
    const LONG n = (LONG)in.size();
    // malloc(0) may return null, so empty input still asks for one byte, while n stays 0 for the
    // parsers.
    BYTE* d = (BYTE*)malloc(in.empty() ? 1 : in.size());
    ASSERT_NE(nullptr, d);
    if (n) memcpy(d, in.data(), in.size());
    {
        CMiniParserH265 p;
        MiniPictureDescription desc;
        const HRESULT hr = p.ParseParameterSets(&desc, d, n);
        EXPECT_TRUE(hr == 0 || hr == 2) << std::hex << hr;
        // Cropping can only shrink the coded picture, so a window calculation that wrapped around
        // would show up here as a zero size or one above the SPS's.
        if (hr == 0) {
            EXPECT_GT(desc.width, 0u);
            EXPECT_GT(desc.height, 0u);
            EXPECT_LE(desc.width, p.Sps().width);
            EXPECT_LE(desc.height, p.Sps().height);
        }
        GetHevcFrameType(&p, d, n);
        // A second parser keeps the streaming path free of what ParseParameterSets left in the
        // first. GetMediaType runs even when Parse found nothing.
        CMiniParserH265 s;
        s.Parse(d, n);
        CMediaType mt;
        s.GetMediaType(&mt);
    }
    CBuffer out;
    const HRESULT hr = HevcRecordToAnnexB(d, n, &out);
    EXPECT_TRUE(hr == S_OK || hr == E_FAIL || hr == VFW_E_INVALID_MEDIA_TYPE) << std::hex << hr;
    const HRESULT br = BuildHevcRecord(d, n, &out, 0);
    EXPECT_TRUE(br == S_OK || br == E_INVALIDARG) << std::hex << br;
    AvcConversionState st;
    CBuffer avc;
    // The AVC calls share one state, so each starts from whatever the one before it left there.
    AvcRecordToAnnexB(&st, d, d + n, &avc);
    AvcBoxToAnnexB(&st, d, d + n, &avc);
    LengthPrefixedToAnnexB(&st, d, d + n, &avc);
    BuildAvcConfigurationBox(&st, d, n);
    free(d);
}

// decodes is false for box bytes, which carry lengths in place of start codes.
struct Sample { Bytes bytes; bool decodes; };

// The hand-made stream comes first, so its random flips are the same with or without ffmpeg.
static std::vector<Sample> Corpus() {
    std::vector<Sample> c;
    HevcParams p;
    p.confWindow = true; p.confBottom = 4; p.aspectIdc = 255; p.sarW = 4; p.sarH = 3;
    p.vpsTiming = true; p.vpsNumHrd = 1; p.vuiTiming = true; p.tiles = true; p.uniformTiles = false;
    p.tileCols = 3; p.tileRows = 2;
    c.push_back({ HevcStream(p), true });
    if (media::HaveFfmpeg()) {
        const Bytes file = ReadHostFile(media::Make("hevc_1080_hrd.mp4",
            "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 3 -c:v libx265 -tag:v hvc1 -pix_fmt yuv420p "
            "-x265-params hrd=1:vbv-bufsize=2000:vbv-maxrate=2000:log-level=error"));
        const Bytes box = FindBoxBytes(file, "hvcC");
        CBuffer annexB;
        if (!box.empty() && HevcRecordToAnnexB(box.data(), (LONG)box.size(), &annexB) == S_OK) {
            c.push_back({ Bytes(annexB.GetData(), annexB.GetData() + annexB.GetLength()), true });
            c.push_back({ box, false });
        }
        const Bytes avc = FindBoxBytes(ReadHostFile(media::Make("avc_small.mp4",
            "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 10 -pix_fmt yuv420p -c:v libx264")), "avcC");
        if (!avc.empty()) c.push_back({ avc, false });
    }
    return c;
}

TEST(ParserRobustness, TruncationsAtEveryByte) {
    for (const Sample& s : Corpus()) {
        const Bytes& base = s.bytes;
        for (size_t cut = 0; cut <= base.size(); ++cut) {
            Exercise(Bytes(base.begin(), base.begin() + cut));
            if (HasFatalFailure() || HasFailure()) { ADD_FAILURE() << "cut at " << cut; return; }
        }
        // The whole stream still decodes.
        CMiniParserH265 p;
        MiniPictureDescription d;
        if (s.decodes) { EXPECT_EQ(0, p.ParseParameterSets(&d, base.data(), (LONG)base.size())); }
    }
}

TEST(ParserRobustness, SeededRandomByteFlips) {
    std::mt19937 rng(20240611);
    for (const Sample& s : Corpus()) {
        const Bytes& base = s.bytes;
        for (int round = 0; round < 600; ++round) {
            Bytes b = base;
            const int flips = 1 + (int)(rng() % 4);
            for (int i = 0; i < flips; ++i) {
                const size_t at = rng() % b.size();
                // About one flip in three stores a random byte; the others invert a single bit.
                b[at] = (rng() % 3 == 0) ? (uint8_t)rng() : (uint8_t)(b[at] ^ (1u << (rng() % 8)));
            }
            Exercise(b);
            if (HasFailure()) { ADD_FAILURE() << "round " << round; return; }
        }
    }
}
