// Sample descriptions of files made by a real encoder and muxer, parsed through
// the track: every media type field against the mapping rules and ffprobe.
#include <gtest/gtest.h>
#include "filters/isodmx/mediatypes.h"
#include "filters/isodmx/miniparser_h265.h"
#include "trackfixture.h"
#include "realmedia.h"

typedef std::vector<uint8_t> Bytes;

namespace {
const char* kVideoSrc = "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 10 ";
const char* kAudioSrc = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 ";

// Makes a file, loads it through the track parser and probes it with ffprobe. The ok flag stays
// false if the file was not made, the probe failed or no track was loaded, so check it before
// using the other members.
struct Real {
    LoadedMovie movie;
    std::vector<media::Stream> streams;
    bool ok = false;
    Real(const char* name, const std::string& args) {
        const std::string path = media::Make(name, args);
        if (path.empty()) return;
        LoadMovie(ReadHostFile(path), &movie);
        ok = media::Probe(path, &streams, nullptr) && !movie.tracks.empty();
    }
};

std::string Code(DWORD c) {
    std::string s(4, ' ');
    // The first character sits in the highest byte: 0x61766331 gives "avc1".
    for (int i = 0; i < 4; ++i) s[i] = (char)(c >> (24 - 8 * i));
    return s;
}
}  // namespace

TEST(RealEntries, VideoCodecs) {
    REQUIRE_FFMPEG();
    // The subtype and compression columns describe position 1, where the code can differ from the
    // entry's own: 'mp4v' becomes 'MP4V' and 's263' becomes 'h263'. Position 0 is checked against
    // the entry's code instead.
    struct { const char* name; std::string args; const char* code; GUID sub1; DWORD comp1; bool configExtra1; } cases[] = {
        { "v_x264.mp4", std::string(kVideoSrc) + "-pix_fmt yuv420p -c:v libx264", "avc1",
          FourccSubtype(IsoCode("avc1")), MAKEFOURCC('a', 'v', 'c', '1'), true },
        { "v_mpeg4.mov", std::string(kVideoSrc) + "-c:v mpeg4", "mp4v", FourccSubtype(IsoCode("MP4V")),
          MAKEFOURCC('M', 'P', '4', 'V'), true },
        { "v_h263.3gp", std::string(kVideoSrc) + "-c:v h263", "s263", FourccSubtype(IsoCode("h263")),
          MAKEFOURCC('h', '2', '6', '3'), true },
        { "v_mjpeg.mov", std::string(kVideoSrc) + "-c:v mjpeg", "jpeg", FourccSubtype(IsoCode("jpeg")),
          MAKEFOURCC('j', 'p', 'e', 'g'), true },
        { "v_x265.mp4", std::string(kVideoSrc) + "-pix_fmt yuv420p -c:v libx265 -tag:v hvc1 -x265-params log-level=error",
          "hvc1", FourccSubtype(IsoCode("hvc1")), MAKEFOURCC('h', 'v', 'c', '1'), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Real r(c.name, c.args);
        ASSERT_TRUE(r.ok);
        trakBox* t = r.movie.First(TRAK_HANDLER_VIDEO);
        ASSERT_NE(nullptr, t);
        SampleEntry* e = t->m_sampleEntry;
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c.code, Code(e->m_type));
        const media::Stream* s = nullptr;
        for (const auto& st : r.streams) if (st.codecType == "video") s = &st;
        ASSERT_NE(nullptr, s);

        CMediaType mt0, mt1, mt2;
        ASSERT_EQ(S_OK, t->GetMediaType(0, &mt0));
        EXPECT_TRUE(IsEqualGUID(mt0.majortype, MEDIATYPE_Video));
        EXPECT_TRUE(IsEqualGUID(mt0.subtype, IsoMediaSubtype(e->m_type)));
        const bool vih2 = static_cast<VideoSampleEntry*>(e)->m_pixelAspectPresent != 0;
        EXPECT_TRUE(IsEqualGUID(mt0.formattype, vih2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo));
        // The format block is a VIDEOINFOHEADER2 of 112 bytes or a VIDEOINFOHEADER of 88. In both,
        // the last 40 bytes are the BITMAPINFOHEADER, which therefore starts at byte 72 or 48, and
        // the extra data follows at head.
        const ULONG head = vih2 ? 112 : 88;
        const BITMAPINFOHEADER* b = (const BITMAPINFOHEADER*)(mt0.pbFormat + head - 40);
        EXPECT_EQ(s->width, b->biWidth);
        EXPECT_EQ(s->height, b->biHeight);
        EXPECT_EQ(1, b->biPlanes);
        EXPECT_EQ(24, b->biBitCount);
        EXPECT_EQ(CodeToFourcc(e->m_type), b->biCompression);
        EXPECT_EQ(t->GetAvgSampleSize(), b->biSizeImage);
        EXPECT_EQ(2835, b->biXPelsPerMeter);
        EXPECT_EQ(2835, b->biYPelsPerMeter);
        // The whole body (configuration box and any others) follows the header.
        ASSERT_EQ(40u + e->m_body.GetLength(), b->biSize);
        // The length is asserted before the bytes are compared, so the memcmp cannot run past the
        // format block.
        ASSERT_EQ(head + e->m_body.GetLength(), mt0.cbFormat);
        EXPECT_EQ(0, memcmp(mt0.pbFormat + head, e->m_body.GetData(), e->m_body.GetLength()));
        // This cast serves both layouts, because the bit rate and frame time sit at the same
        // offsets in VIDEOINFOHEADER and VIDEOINFOHEADER2.
        const VIDEOINFOHEADER* v = (const VIDEOINFOHEADER*)mt0.pbFormat;
        // Frame time is in 100-ns units: 10,000,000 / 25 frames per second = 400,000.
        EXPECT_EQ(400000, v->AvgTimePerFrame);
        EXPECT_EQ(t->GetAvgBytesPerSecond() * 8, v->dwBitRate);

        ASSERT_EQ(S_OK, t->GetMediaType(1, &mt1));
        EXPECT_TRUE(IsEqualGUID(mt1.subtype, c.sub1));
        const BITMAPINFOHEADER* b1 = (const BITMAPINFOHEADER*)(mt1.pbFormat + head - 40);
        EXPECT_EQ(c.comp1, b1->biCompression);
        // Position 1 carries only the configuration payload, where position 0 carries the whole
        // body. Reusing head relies on both positions having the same format structure.
        EXPECT_EQ(40u + e->m_configuration.GetLength(), b1->biSize);
        if (e->m_configuration.GetLength()) {
            EXPECT_EQ(0, memcmp(mt1.pbFormat + head, e->m_configuration.GetData(), e->m_configuration.GetLength()));
        }
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, t->GetMediaType(2, &mt2));
        // Of the five codecs here, only 'jpeg' and 'hvc1' must answer no.
        EXPECT_EQ(e->m_type != IsoCode("jpeg") && e->m_type != IsoCode("hvc1"), e->IsKeyFrameSeekCodec() != 0);
    }
}

TEST(RealEntries, Hvc1WithItsSizeCleared) {
    REQUIRE_FFMPEG();
    // With a smallest coding unit of 16, the coded height must be a multiple of 16, so 1080 lines
    // are coded as 1088 and cropped. Expecting 1080 below thus also rules out a result that
    // ignores the cropping.
    const std::string path = media::Make("hevc_1080_420.mp4",
        "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 3 -c:v libx265 -tag:v hvc1 "
        "-pix_fmt yuv420p -x265-params min-cu-size=16:log-level=error");
    Bytes file = ReadHostFile(path);
    ASSERT_FALSE(file.empty());
    // Width and height of the 'hvc1' entry (32 bytes into its box) set to 0.
    size_t at = 0;
    // The same four letters can occur elsewhere, for instance among the brands at the start of the
    // file. A real entry has six reserved bytes and a 16-bit data reference index behind its code,
    // so the low byte of that index, 11 bytes after the code begins, must be 1.
    for (size_t i = 4; i + 4 < file.size(); ++i)
        if (memcmp(&file[i], "hvc1", 4) == 0 && file[i + 4 + 6 + 1] == 1) { at = i - 4; break; }
    ASSERT_NE(0u, at);
    // Width and height are two adjacent 16-bit fields, so four bytes clear both. They follow the
    // 8-byte box header, 8 bytes of common entry fields and 16 bytes of video fields.
    memset(&file[at + 32], 0, 4);
    LoadedMovie m;
    LoadMovie(file, &m);
    trakBox* t = m.First(TRAK_HANDLER_VIDEO);
    ASSERT_NE(nullptr, t);
    CMediaType mt;
    ASSERT_EQ(S_OK, t->GetMediaType(1, &mt));
    const ULONG head = IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) ? 112 : 88;
    const BITMAPINFOHEADER* b = (const BITMAPINFOHEADER*)(mt.pbFormat + head - 40);
    EXPECT_EQ(1920, b->biWidth);
    EXPECT_EQ(1080, b->biHeight);
    // The body is now the built 'hvcC' box alone, and position 0 carries it.
    SampleEntry* e = t->m_sampleEntry;
    // The extra 8 bytes are the size and type of the box; the configuration buffer holds its
    // payload alone.
    ASSERT_EQ(e->m_configuration.GetLength() + 8, e->m_body.GetLength());
    ASSERT_EQ(S_OK, t->GetMediaType(0, &mt));
    EXPECT_EQ(head + e->m_body.GetLength(), mt.cbFormat);
}

TEST(RealEntries, AudioCodecs) {
    REQUIRE_FFMPEG();
    // The types column is the number of positions the entry offers. Every position below it must
    // succeed and the position equal to it must report the end of the list.
    struct { const char* name; std::string args; const char* code; WORD tag; WORD bits; int types; } cases[] = {
        { "a_aac.mp4", std::string(kAudioSrc) + "-c:a aac", "mp4a", 0xFF, 16, 3 },
        { "a_mp3.mp4", std::string(kAudioSrc) + "-c:a libmp3lame -b:a 128k", "mp4a", 0x55, 0, 2 },
        { "a_mp3_lsf.mp4", "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -ac 2 -c:a libmp3lame -b:a 64k",
          "mp4a", 0x55, 0, 2 },
        { "a_alac.m4a", std::string(kAudioSrc) + "-c:a alac", "alac", 0, 16, 1 },
        { "a_s16be.mov", std::string(kAudioSrc) + "-c:a pcm_s16be", "twos", 1, 16, 1 },
        { "a_s16le.mov", std::string(kAudioSrc) + "-c:a pcm_s16le", "sowt", 1, 16, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Real r(c.name, c.args);
        ASSERT_TRUE(r.ok);
        trakBox* t = r.movie.First(TRAK_HANDLER_AUDIO);
        ASSERT_NE(nullptr, t);
        SampleEntry* e = t->m_sampleEntry;
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c.code, Code(e->m_type));
        // Runs for every codec in the table and before the first media type is asked for, so
        // compressed tracks must come through it with their types intact.
        t->SetupRawAudio();
        for (int pos = 0; pos < c.types; ++pos) {
            SCOPED_TRACE(pos);
            CMediaType mt;
            ASSERT_EQ(S_OK, t->GetMediaType(pos, &mt));
            EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Audio));
            EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
            const WAVEFORMATEX* f = (const WAVEFORMATEX*)mt.pbFormat;
            EXPECT_EQ(c.tag, f->wFormatTag);
            const DWORD rate = std::string(c.name) == "a_mp3_lsf.mp4" ? 22050 : 44100;
            EXPECT_EQ(rate, f->nSamplesPerSec);
            EXPECT_EQ(2, f->nChannels);
            EXPECT_EQ(c.bits, f->wBitsPerSample);
            EXPECT_EQ(mt.cbFormat, 18u + f->cbSize);
            if (c.tag == 1) {
                EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM));
                // Two channels of two bytes make a 4-byte block, and 44,100 blocks a second give
                // 176,400 bytes.
                EXPECT_EQ(4, f->nBlockAlign);
                EXPECT_EQ(176400u, f->nAvgBytesPerSec);
                EXPECT_EQ(0, f->cbSize);
            } else if (c.tag == 0x55) {
                EXPECT_TRUE(IsEqualGUID(mt.subtype, FOURCCMap((DWORD)0x55)));
                // MPEG-2 Layer III at 64 kbit/s: its own bit-rate table and half-size frames.
                EXPECT_EQ(rate == 44100 ? 16000u : 8000u, f->nAvgBytesPerSec);
                // The block is one frame without padding, rounded down: 144 * 128,000 / 44,100
                // gives 417, and at the lower rate 72 * 64,000 / 22,050 gives 208.
                EXPECT_EQ(rate == 44100 ? 417 : 208, f->nBlockAlign);
            } else {
                EXPECT_EQ(1, f->nBlockAlign);
                EXPECT_EQ(t->GetAvgBytesPerSecond(), f->nAvgBytesPerSec);
                // AAC goes through all three positions: the entry's own subtype, the FourCC form
                // of its code, then the one built from tag 0xFF. ALAC offers only the first.
                const GUID want = pos == 0 ? IsoMediaSubtype(e->m_type)
                                  : pos == 1 ? FourccSubtype(e->m_type) : (GUID)FOURCCMap((DWORD)0xFF);
                EXPECT_TRUE(IsEqualGUID(mt.subtype, want));
                // Position 0 appends the whole entry body and later positions just the
                // configuration payload, as with the video types.
                const CBuffer& extra = pos == 0 ? e->m_body : e->m_configuration;
                ASSERT_EQ(extra.GetLength(), f->cbSize);
                EXPECT_EQ(0, memcmp(mt.pbFormat + 18, extra.GetData(), f->cbSize));
            }
        }
        CMediaType mt;
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, t->GetMediaType(c.types, &mt));
    }
}

TEST(RealEntries, TimedText) {
    REQUIRE_FFMPEG();
    const std::string srt = host::ScratchDir() + "/subs.srt";
    // A single cue, "Hi", shown from 0 to 1 second, is enough to give the muxer a text track.
    host::WriteFile(srt, Bytes({ '1', '\n', '0', '0', ':', '0', '0', ':', '0', '0', ',', '0', '0', '0', ' ', '-', '-', '>',
                                 ' ', '0', '0', ':', '0', '0', ':', '0', '1', ',', '0', '0', '0', '\n', 'H', 'i', '\n' }));
    // Both inputs are mapped explicitly so the file holds the video and the subtitles. The
    // language tag is set to have a known value to find in the format block.
    Real r("t_movtext.mp4", "-f lavfi -i testsrc=size=352x288:rate=25 -i " + host::Quote(srt) +
                                " -map 0 -map 1 -frames:v 10 -c:v mpeg4 -c:s mov_text -metadata:s:s:0 language=fra");
    ASSERT_TRUE(r.ok);
    // The text track is filed under a kind that is neither video nor audio, so this lookup passes
    // over the mpeg4 track.
    trakBox* t = r.movie.First(TRAK_HANDLER_NULL);
    ASSERT_NE(nullptr, t);
    CMediaType mt;
    ASSERT_EQ(S_OK, t->GetMediaType(0, &mt));
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Subtitle));
    // The exact size is asserted first because the next line reads the block through a
    // SUBTITLEINFO pointer.
    ASSERT_EQ(520u, mt.cbFormat);
    EXPECT_STREQ("fra", ((const SUBTITLEINFO*)mt.pbFormat)->IsoLang);
}
