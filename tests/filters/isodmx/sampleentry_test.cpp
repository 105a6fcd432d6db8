// Sample entries to media types: hand-made entries for the codes an encoder
// does not write and for the byte layouts that matter, parsed through the track.
#include <gtest/gtest.h>
#include "filters/isodmx/mediatypes.h"
#include "filters/isodmx/miniparser_h265.h"
#include "trackfixture.h"
#include "h265writer.h"

// Checks what a movie track offers as media types when its sample entry is written byte by byte.
// BoxWriter builds the entry, OneTrack wraps it in a movie with chosen samples and loads it
// through the parser, and the tests then ask the track for types by position until it answers
// VFW_S_NO_MORE_ITEMS. The path through the track matters because some types need data from the
// samples, such as a sequence header or parameter sets. Where a type does not show a parsed value,
// the tests read the entry's fields directly. Format blocks are read through casts, so the format
// type or size has to be known first.
typedef std::vector<uint8_t> Bytes;

// The one track of a hand-made movie.
struct OneTrack {
    // Holds the loaded boxes. The two pointers below are taken out of it and nothing here deletes
    // them, so use them only while this object lives.
    LoadedMovie movie;
    trakBox* track = nullptr;
    SampleEntry* entry = nullptr;
    // The default sample is 100 bytes long, and the size and bit rate expectations in the tests
    // are computed from that length.
    OneTrack(const Bytes& entryBox, const char* handler, const std::vector<Bytes>& samples = { Bytes(100, 0x11) },
             uint16_t language = 0x15C7) {
        LoadMovie(MakeMovie(entryBox, handler, samples, language), &movie);
        // A refused entry leaves the track list empty and both pointers null, which is why tests
        // assert on entry before they dereference it.
        if (!movie.tracks.empty()) {
            track = movie.tracks[0];
            entry = track->m_sampleEntry;
        }
    }
};

// The bitmap header sits at a different offset in the two structures, so the format type decides
// the cast. Anything but FORMAT_VideoInfo2 is read as VIDEOINFOHEADER; pass only video types. The
// result points into mt's format block and goes stale when mt is filled again.
static const BITMAPINFOHEADER* Bih(const CMediaType& mt) {
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2)) return &((const VIDEOINFOHEADER2*)mt.pbFormat)->bmiHeader;
    return &((const VIDEOINFOHEADER*)mt.pbFormat)->bmiHeader;
}

TEST(VideoEntries, CodesToSubtypesByPosition) {
    struct Case {
        const char* code; uint16_t depth;
        GUID sub0; DWORD comp0; WORD bits0;
        // False means that the list ends after position 0; sub1 and comp1 are then not compared.
        bool has1; GUID sub1; DWORD comp1;
    };
    const DWORD none = 0xFFFFFFFF;
    const Case cases[] = {
        { "yuv2", 24, MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, false, GUID_NULL, none },
        { "yuvs", 32, MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, false, GUID_NULL, none },
        { "2vuy", 24, MEDIASUBTYPE_UYVY, MAKEFOURCC('U', 'Y', 'V', 'Y'), 16, false, GUID_NULL, none },
        { "raw ", 24, IsoMediaSubtype(IsoCode("raw ")), MAKEFOURCC('r', 'a', 'w', ' '), 24, true, MEDIASUBTYPE_RGB24, 0 },
        { "raw ", 32, IsoMediaSubtype(IsoCode("raw ")), MAKEFOURCC('r', 'a', 'w', ' '), 32, true, MEDIASUBTYPE_RGB32, 0 },
        { "raw ", 16, IsoMediaSubtype(IsoCode("raw ")), MAKEFOURCC('r', 'a', 'w', ' '), 16, true, MEDIASUBTYPE_RGB565, 0 },
        { "raw ", 8, IsoMediaSubtype(IsoCode("raw ")), MAKEFOURCC('r', 'a', 'w', ' '), 8, true, MEDIASUBTYPE_RGB8, 0 },
        { "raw ", 4, IsoMediaSubtype(IsoCode("raw ")), MAKEFOURCC('r', 'a', 'w', ' '), 4, true, MEDIASUBTYPE_RGB4, 0 },
        { "raw ", 1, IsoMediaSubtype(IsoCode("raw ")), MAKEFOURCC('r', 'a', 'w', ' '), 1, true, MEDIASUBTYPE_RGB1, 0 },
        { "raw ", 12, IsoMediaSubtype(IsoCode("raw ")), MAKEFOURCC('r', 'a', 'w', ' '), 12, false, GUID_NULL, none },
        { "s263", 24, IsoMediaSubtype(IsoCode("s263")), MAKEFOURCC('s', '2', '6', '3'), 24, true,
          FourccSubtype(IsoCode("h263")), MAKEFOURCC('h', '2', '6', '3') },
        { "mjpa", 24, IsoMediaSubtype(IsoCode("mjpa")), MAKEFOURCC('m', 'j', 'p', 'a'), 24, true,
          FourccSubtype(IsoCode("mjpg")), MAKEFOURCC('m', 'j', 'p', 'g') },
        { "rle ", 24, IsoMediaSubtype(IsoCode("rle ")), MAKEFOURCC('r', 'l', 'e', ' '), 24, true,
          FourccSubtype(IsoCode("rle ")), MAKEFOURCC('r', 'l', 'e', ' ') },
        { "avc1", 24, IsoMediaSubtype(IsoCode("avc1")), MAKEFOURCC('a', 'v', 'c', '1'), 24, true,
          FourccSubtype(IsoCode("avc1")), MAKEFOURCC('a', 'v', 'c', '1') },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " depth " + std::to_string(c.depth));
        BoxWriter w;
        // Every code gets the same child box, so the sizes below can be predicted: 4 payload bytes
        // are the configuration, and with the 8-byte box header they make a body of 12 bytes.
        VisualEntry(w, c.code, 720, 480, c.depth).begin("avcC").u8(1).u8(0x42).u8(0).u8(0x1E).end().end();
        OneTrack t(w.data(), "vide");
        ASSERT_NE(nullptr, t.entry);
        CMediaType mt;
        ASSERT_EQ(S_OK, t.track->GetMediaType(0, &mt));
        EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Video));
        EXPECT_TRUE(IsEqualGUID(mt.subtype, c.sub0));
        EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
        const BITMAPINFOHEADER* b = Bih(mt);
        EXPECT_EQ(c.comp0, b->biCompression);
        EXPECT_EQ(c.bits0, b->biBitCount);
        EXPECT_EQ(720, b->biWidth);
        EXPECT_EQ(480, b->biHeight);
        EXPECT_EQ(2835, b->biXPelsPerMeter);
        // The length of the fixture's one default sample.
        EXPECT_EQ(100u, b->biSizeImage);
        const VIDEOINFOHEADER* v = (const VIDEOINFOHEADER*)mt.pbFormat;
        // The unit is 100 ns: 400000 of them are 40 ms, or 25 samples a second.
        EXPECT_EQ(400000, v->AvgTimePerFrame);      // 40 ms samples
        // 100 bytes at 25 samples a second and 8 bits a byte give 20000 bit/s.
        EXPECT_EQ(100u * 25 * 8, v->dwBitRate);
        // Position 0 of a sample-entry type carries the whole body; the packed YUV codes the configuration.
        const bool iso = IsIsoMediaSubtype(mt.subtype, nullptr);
        // biSize counts the bytes behind the header too: 40 + 12 = 52 with the whole body, 40 + 4
        // = 44 with the configuration alone.
        EXPECT_EQ(40u + (iso ? 12u : 4u), b->biSize);
        // The 88 bytes of VIDEOINFOHEADER already contain the 40-byte bitmap header, so only the
        // extra bytes are added: 88 + 12 = 100, or 88 + 4 = 92.
        EXPECT_EQ(88u + b->biSize - 40, mt.cbFormat);
        CMediaType mt1;
        const HRESULT hr1 = t.track->GetMediaType(1, &mt1);
        if (c.has1) {
            ASSERT_EQ(S_OK, hr1);
            EXPECT_TRUE(IsEqualGUID(mt1.subtype, c.sub1));
            EXPECT_EQ(c.comp1, Bih(mt1)->biCompression);
            EXPECT_EQ(44u, Bih(mt1)->biSize);  // the bare configuration
        } else {
            EXPECT_EQ(VFW_S_NO_MORE_ITEMS, hr1);
        }
        // No row has a third type, whether or not it has a second.
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, t.track->GetMediaType(2, &mt1));
    }
}

TEST(VideoEntries, PixelAspectReachesTheTypeAndColourDoesNot) {
    // The side that has to grow is scaled, so no size is lost: 4:3 turns 720 into 720 * 4 / 3 =
    // 960, while 3:4 keeps 720 and turns 480 into 480 * 4 / 3 = 640. The 1:1 row still expects
    // FORMAT_VideoInfo2, as the presence of the box selects the format and not its ratio.
    struct { uint32_t h, v; LONG x, y; } cases[] = { { 4, 3, 960, 480 }, { 3, 4, 720, 640 }, { 1, 1, 720, 480 } };
    for (const auto& c : cases) {
        BoxWriter w;
        VisualEntry(w, "avc1", 720, 480).begin("colr").fourcc("nclx").u16(9).u16(16).u16(9).u8(0).end();
        w.begin("pasp").u32(c.h).u32(c.v).end().end();
        OneTrack t(w.data(), "vide");
        ASSERT_NE(nullptr, t.entry);
        CMediaType mt;
        // Position 1 carries the configuration and not the body. This entry has no 'avcC', so the
        // format block is the bare 112-byte structure.
        ASSERT_EQ(S_OK, t.track->GetMediaType(1, &mt));
        ASSERT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo2));
        const VIDEOINFOHEADER2* v = (const VIDEOINFOHEADER2*)mt.pbFormat;
        EXPECT_EQ((DWORD)c.x, v->dwPictAspectRatioX);
        EXPECT_EQ((DWORD)c.y, v->dwPictAspectRatioY);
        EXPECT_EQ(0u, v->dwControlFlags);  // nothing of the colour box
        EXPECT_EQ(112u, mt.cbFormat);      // no configuration: no extra bytes
    }
    // A short 'pasp' and a 'pasp' on an audio entry change nothing.
    BoxWriter w;
    // The payload has 4 bytes where two 32-bit spacings need 8, so the entry falls back to the
    // format without an aspect ratio.
    VisualEntry(w, "avc1", 720, 480).begin("pasp").u32(4).end().end();
    OneTrack t(w.data(), "vide");
    CMediaType mt;
    ASSERT_EQ(S_OK, t.track->GetMediaType(0, &mt));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
}

TEST(VideoEntries, ConfigurationBoxes) {
    {
        SCOPED_TRACE("VC-1 advanced profile");
        BoxWriter w;
        // The payload is 12 bytes: 0xC4, six zeros, 00 00 01 0F and AB. The expected configuration
        // is its bytes 7 to 11 with a 0x01 byte put in front, 6 bytes in all.
        VisualEntry(w, "vc-1", 1280, 720).begin("dvc1").u8(0xC4).zeros(6).u32(0x0000010F).u8(0xAB).end().end();
        OneTrack t(w.data(), "vide");
        ASSERT_NE(nullptr, t.entry);
        ASSERT_EQ(6, t.entry->m_configuration.GetLength());
        EXPECT_EQ(0, memcmp(t.entry->m_configuration.GetData(), "\x01\x00\x00\x01\x0F\xAB", 6));
        CMediaType mt;
        ASSERT_EQ(S_OK, t.track->GetMediaType(0, &mt));
        EXPECT_TRUE(IsEqualGUID(mt.subtype, FourccSubtype(IsoCode("WVC1"))));
        EXPECT_EQ(MAKEFOURCC('W', 'V', 'C', '1'), Bih(mt)->biCompression);
        // Unlike 'avc1', this entry offers no type named after its own code; WVC1 at position 0 is
        // the whole list.
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, t.track->GetMediaType(1, &mt));
    }
    {
        SCOPED_TRACE("VC-1 main profile");
        BoxWriter w;
        Bytes dvc1(20, 0x22);
        // The first payload byte separates the two cases: 0xC4 above leads to WVC1, 0x40 here to
        // WMV3 with a configuration of 4 bytes.
        dvc1[0] = 0x40;
        VisualEntry(w, "vc-1", 1280, 720).leaf("dvc1", dvc1).end();
        OneTrack t(w.data(), "vide");
        ASSERT_EQ(4, t.entry->m_configuration.GetLength());
        CMediaType mt;
        ASSERT_EQ(S_OK, t.track->GetMediaType(0, &mt));
        EXPECT_TRUE(IsEqualGUID(mt.subtype, FourccSubtype(IsoCode("WMV3"))));
    }
    {
        SCOPED_TRACE("MPEG-2 video in mp4v, and a child of exactly 8 bytes at the end");
        BoxWriter w;
        VisualEntry(w, "mp4v", 720, 576).beginFull("esds", 0, 0);
        // The length 23 covers 3 bytes of its own fields, 2 + 15 for the decoder configuration and
        // 2 + 1 for the descriptor with tag 6.
        w.u8(3).u8(23).u16(1).u8(0);                       // ES descriptor
        // The length 15 is 13 fixed bytes plus the 2 header bytes of the empty specific info.
        w.u8(4).u8(15).u8(0x61).u8(0x10).zeros(11);        // decoder configuration
        w.u8(5).u8(0);                                      // empty specific info
        w.u8(6).u8(1).u8(2).end();
        // An empty box whose header ends exactly where the entry ends. The walk over the children
        // has to accept 8 remaining bytes without reading on.
        w.begin("pasp").end().end();
        OneTrack t(w.data(), "vide");
        ASSERT_NE(nullptr, t.entry);
        EXPECT_EQ(0x61u, t.entry->m_objectTypeIndication);
        CMediaType mt;
        ASSERT_EQ(S_OK, t.track->GetMediaType(0, &mt));
        // The object type 0x61 decides the subtype here, not the entry's code.
        EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_VMP2));
        EXPECT_EQ(MAKEFOURCC('V', 'M', 'P', '2'), Bih(mt)->biCompression);
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, t.track->GetMediaType(1, &mt));
    }
    {
        SCOPED_TRACE("MPEG-4 visual layer header: size and pixel aspect");
        // VOS, VO, VOL start codes; the layer: aspect 15 with 16:11, 1000 ticks, 352 x 288.
        BitWriter b;
        // The first argument is the width in bits. Aspect 15 says that an explicit pair follows,
        // here 16 and 11. The single 1 bits next to 1000, 352 and 288 are marker bits.
        b.u(1, 0).u(8, 1).u(1, 0).u(4, 15).u(8, 16).u(8, 11).u(1, 0).u(2, 0).u(1, 1).u(16, 1000).u(1, 1);
        b.u(1, 0).u(1, 1).u(13, 352).u(1, 1).u(13, 288).u(1, 1).u(1, 0).trailing();
        Bytes cfg = { 0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x00, 0, 0, 1, 0x20 };
        cfg.insert(cfg.end(), b.bytes().begin(), b.bytes().end());
        BoxWriter w;
        // The fixed size is 0 x 0, so the width and height checked below can come only from the
        // layer header.
        VisualEntry(w, "mp4v", 0, 0).beginFull("esds", 0, 0);
        // Lengths go out as one byte and must stay below 128, since a set top bit would announce
        // another length byte. The layer header's 82 bits fill 11 bytes, so cfg has 18 + 11 = 29;
        // this length is 49 and the next one 44.
        w.u8(3).u8((uint8_t)(3 + 2 + 13 + 2 + cfg.size())).u16(1).u8(0);
        w.u8(4).u8((uint8_t)(13 + 2 + cfg.size())).u8(0x20).u8(0x11).zeros(11);
        w.u8(5).u8((uint8_t)cfg.size()).bytes(cfg).end().end();
        OneTrack t(w.data(), "vide");
        VideoSampleEntry* v = static_cast<VideoSampleEntry*>(t.entry);
        ASSERT_NE(nullptr, v);
        EXPECT_EQ(352, v->m_width);
        EXPECT_EQ(288, v->m_height);
        EXPECT_EQ(1, v->m_pixelAspectPresent);
        EXPECT_EQ(16u, v->m_horizontalSpacing);
        EXPECT_EQ(11u, v->m_verticalSpacing);
        EXPECT_TRUE(v->IsKeyFrameSeekCodec());
        // Truncated layer headers leave the entry as it was (no read past the bytes).
        for (size_t cut = 0; cut < cfg.size(); ++cut) {
            // A fresh entry for each cut, so that nothing parsed from one length can carry over to
            // the next.
            VideoSampleEntry e(t.movie.tracks[0]->m_sampleEntryHeader, nullptr);
            const Bytes part(cfg.begin(), cfg.begin() + cut);
            // The lengths run from 0 to 28 of the 29 bytes. Even the longest cut, which ends right
            // after the height, must give 1.
            EXPECT_EQ(1, e.FindAndParseVolHeader(part.data(), (LONG)part.size())) << cut;
        }
    }
}

TEST(VideoEntries, Hdv2SequenceHeaderFromTheFirstSample) {
    // The sequence header takes 8 bytes and its extension 6; the next start code, 0xB8, ends the
    // part that belongs in the media type.
    const Bytes sample = { 0, 0, 1, 0xB3, 0x2D, 0x02, 0x1C, 0x35, 0, 0, 1, 0xB5, 0x14, 0x8A,
                           0, 0, 1, 0xB8, 0x00, 0x08, 0, 0, 1, 0x00, 0x55 };
    BoxWriter w;
    VisualEntry(w, "hdv2", 1440, 1080).end();
    // The entry has no child boxes, so the extra bytes of position 1 can come only from this
    // sample.
    OneTrack t(w.data(), "vide", { sample });
    ASSERT_NE(nullptr, t.entry);
    CMediaType mt;
    ASSERT_EQ(S_OK, t.track->GetMediaType(0, &mt));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, IsoMediaSubtype(IsoCode("hdv2"))));
    ASSERT_EQ(S_OK, t.track->GetMediaType(1, &mt));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_VMP2));
    ASSERT_EQ(88u + 2 + 14, mt.cbFormat);  // length, then the sequence header and its extension
    // The low byte of the 2-byte length, which is stored low byte first.
    EXPECT_EQ(14, mt.pbFormat[88]);
    EXPECT_EQ(0, memcmp(mt.pbFormat + 90, sample.data(), 14));
    // No sequence header: the type without extra bytes.
    OneTrack none(w.data(), "vide", { Bytes(sample.begin() + 14, sample.end()) });
    ASSERT_EQ(S_OK, none.track->GetMediaType(1, &mt));
    EXPECT_EQ(88u, mt.cbFormat);
}

TEST(VideoEntries, Hvc1WithoutPictureSize) {
    HevcParams p;
    // The window offsets count in steps of two pixels: 1928 - 2 * 4 = 1920 and 1088 - 2 * 4 =
    // 1080.
    p.width = 1928; p.height = 1088; p.confWindow = true; p.confRight = 4; p.confBottom = 4;
    // The three parameter sets with their start codes, in the order in which the rebuilt record
    // has to return them.
    const Bytes sets = [&] {
        Bytes s;
        for (const auto& u : { HevcVps(p), HevcSps(p), HevcPps(p) }) s.insert(s.end(), u.begin(), u.end());
        return s;
    }();
    // Units behind 4-byte lengths, as an 'hvc1' sample carries them.
    Bytes sample;
    // The unit of type 1 behind the sets is picture data; it must not end up in the record.
    for (const auto& u : { HevcVps(p), HevcSps(p), HevcPps(p), HevcUnit(1, { 0xAF, 0x12, 0x34 }) }) {
        // The helpers put a 4-byte start code before each unit. It is cut off and replaced by the
        // unit's length, high byte first, which does not count itself.
        const uint32_t n = (uint32_t)u.size() - 4;
        const uint8_t len[4] = { (uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n };
        sample.insert(sample.end(), len, len + 4);
        sample.insert(sample.end(), u.begin() + 4, u.end());
    }
    {
        SCOPED_TRACE("from the samples");
        BoxWriter w;
        // A record of 23 bytes whose last byte, the number of arrays, is 0: it holds no parameter
        // sets, and the entry gives no size either.
        VisualEntry(w, "hvc1", 0, 0).begin("hvcC").u8(1).zeros(21).u8(0).end().end();
        // The first sample has nothing to find; its first 4 bytes read as a length give
        // 0x44444444, far past its 50 bytes. The search has to go on to the second sample.
        OneTrack t(w.data(), "vide", { Bytes(50, 0x44), sample });
        ASSERT_NE(nullptr, t.entry);
        CMediaType mt;
        ASSERT_EQ(S_OK, t.track->GetMediaType(1, &mt));
        EXPECT_EQ(1920, Bih(mt)->biWidth);
        EXPECT_EQ(1080, Bih(mt)->biHeight);
        // The body became an 'hvc1' box built from the parameter sets; the record is their own.
        ASSERT_GT(t.entry->m_body.GetLength(), 31);
        EXPECT_EQ(0, memcmp(t.entry->m_body.GetData() + 4, "hvcC", 4));
        // The box header takes 8 bytes and the fixed part of the record 23, so the first array
        // starts at offset 31. Its 0xA0 is the completeness bit 0x80 plus unit type 32, the video
        // parameter set.
        EXPECT_EQ(0xA0, t.entry->m_body.GetData()[8 + 23]);
        CBuffer annexB;
        // Converting the record back to start codes must give the same three units, byte for byte.
        ASSERT_EQ(S_OK, HevcRecordToAnnexB(t.entry->m_configuration.GetData(), t.entry->m_configuration.GetLength(),
                                           &annexB));
        ASSERT_EQ((LONG)sets.size(), annexB.GetLength());
        EXPECT_EQ(0, memcmp(annexB.GetData(), sets.data(), sets.size()));
    }
    {
        SCOPED_TRACE("nothing to find: the entry keeps its size and body");
        BoxWriter w;
        VisualEntry(w, "hvc1", 0, 0).begin("hvcC").u8(1).zeros(21).u8(0).end().end();
        OneTrack t(w.data(), "vide", { Bytes(50, 0x44) });
        // Taken before the type is asked for, because that call is what rewrites the body when it
        // finds parameter sets.
        const LONG body = t.entry->m_body.GetLength();
        CMediaType mt;
        ASSERT_EQ(S_OK, t.track->GetMediaType(0, &mt));
        EXPECT_EQ(0, Bih(mt)->biWidth);
        EXPECT_EQ(body, t.entry->m_body.GetLength());
    }
}

// Valid only for types with FORMAT_WaveFormatEx. Like Bih, it points into mt's own block.
static const WAVEFORMATEX* Wfx(const CMediaType& mt) { return (const WAVEFORMATEX*)mt.pbFormat; }

TEST(AudioEntries, FixedCodes) {
    // The first values go into the entry, the rest are expected in the type. The two differ on
    // purpose: 'ulaw' declares 16 bits and yields 8, and 'samr' and 'sawb' yield mono at 8000 and
    // 16000 Hz whatever the entry says.
    struct { const char* code; uint16_t ch, bits; uint32_t rate; GUID sub; WORD tag, outCh, outBits, align; DWORD outRate; } cases[] = {
        { "twos", 2, 16, 44100, MEDIASUBTYPE_PCM, 1, 2, 16, 4, 44100 },
        { "sowt", 1, 16, 22050, MEDIASUBTYPE_PCM, 1, 1, 16, 2, 22050 },
        { "raw ", 1, 8, 8000, MEDIASUBTYPE_PCM, 1, 1, 8, 1, 8000 },
        { "ulaw", 1, 16, 8000, FOURCCMap((DWORD)7), 7, 1, 8, 1, 8000 },
        { "alaw", 2, 16, 8000, FOURCCMap((DWORD)6), 6, 2, 8, 1, 8000 },
        { "samr", 2, 8, 44100, IsoMediaSubtype(IsoCode("samr")), 0, 1, 16, 1, 8000 },
        { "sawb", 2, 8, 44100, IsoMediaSubtype(IsoCode("sawb")), 0, 1, 16, 1, 16000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        BoxWriter w;
        SoundEntry(w, c.code, c.ch, c.bits, c.rate).end();
        OneTrack t(w.data(), "soun");
        ASSERT_NE(nullptr, t.entry);
        CMediaType mt;
        ASSERT_EQ(S_OK, t.track->GetMediaType(0, &mt));
        EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Audio));
        EXPECT_TRUE(IsEqualGUID(mt.subtype, c.sub));
        EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
        ASSERT_GE(mt.cbFormat, 18u);
        const WAVEFORMATEX* f = Wfx(mt);
        EXPECT_EQ(c.tag, f->wFormatTag);
        EXPECT_EQ(c.outCh, f->nChannels);
        EXPECT_EQ(c.outRate, f->nSamplesPerSec);
        EXPECT_EQ(c.outBits, f->wBitsPerSample);
        EXPECT_EQ(c.align, f->nBlockAlign);
        // PCM derives the rate from the format, as in 4 * 44100 = 176400 for 'twos'; the other
        // codes take it from the samples, 100 bytes 25 times a second.
        EXPECT_EQ(c.tag == 1 ? c.align * c.outRate : 100u * 25, f->nAvgBytesPerSec);
        EXPECT_EQ(mt.cbFormat, 18u + f->cbSize);
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, t.track->GetMediaType(1, &mt));
    }
}

TEST(AudioEntries, SoundDescriptionVersions) {
    {
        BoxWriter w;
        SoundEntry(w, "twos", 2, 16, 48000, 1).begin("chan").zeros(4).end().end();
        OneTrack t(w.data(), "soun");
        ASSERT_NE(nullptr, t.entry);
        EXPECT_EQ(48000u, static_cast<AudioSampleEntry*>(t.entry)->m_sampleRate);
        // The 'chan' box alone: 8 header bytes and 4 of payload. Children are found only if the
        // version-1 fields are skipped first.
        EXPECT_EQ(12, t.entry->m_body.GetLength());  // the 16 version-1 bytes are not body
    }
    {
        // Version 2 keeps the whole rate of its 64-bit field.
        const double rate = 96000.0;
        uint64_t bits;
        // Copies the bit pattern of the double, which is what the 64-bit field holds; a cast would
        // convert the value to an integer.
        memcpy(&bits, &rate, 8);
        BoxWriter w;
        // The older fields contradict the version-2 ones on purpose: 3 channels and a rate of 1.0
        // (0x10000 in 16.16) here, 6 channels and 96000 in the next statement.
        w.begin("lpcm").zeros(6).u16(1).u16(2).zeros(6).u16(3).u16(16).u16(0xFFFE).u16(0).u32(0x10000).u32(72);
        w.u64(bits).u32(6).u32(0x7F000000).u32(24).u32(0xC).u32(18).u32(1).end();
        OneTrack t(w.data(), "soun");
        ASSERT_NE(nullptr, t.entry);
        const AudioSampleEntry* a = static_cast<AudioSampleEntry*>(t.entry);
        EXPECT_EQ(96000u, a->m_sampleRate);
        EXPECT_EQ(6, a->m_channelCount);
        // This comes from the older 16-bit field, not from the 24 among the version-2 fields.
        EXPECT_EQ(16, a->m_sampleSize);
        EXPECT_EQ(0, t.entry->m_body.GetLength());
    }
}

// Appends an 'esds' box and closes only that box, so the caller still has to end the entry or
// 'wave' around it. With 2 bytes of dsi the lengths are 22 and 17. An empty dsi leaves out the
// descriptor with tag 5 altogether. Lengths are single bytes below 128, so dsi has to stay short.
static BoxWriter& Esds(BoxWriter& w, uint8_t oti, const Bytes& dsi) {
    w.beginFull("esds", 0, 0).u8(3).u8((uint8_t)(3 + 2 + 13 + (dsi.empty() ? 0 : 2 + dsi.size()))).u16(1).u8(0);
    w.u8(4).u8((uint8_t)(13 + (dsi.empty() ? 0 : 2 + dsi.size()))).u8(oti).u8(0x15).zeros(11);
    if (!dsi.empty()) w.u8(5).u8((uint8_t)dsi.size()).bytes(dsi);
    return w.end();
}

TEST(AudioEntries, AacConfigurationAndWave) {
    {
        SCOPED_TRACE("AAC-LC 44100 Hz stereo overrides the fixed fields");
        BoxWriter w;
        SoundEntry(w, "mp4a", 1, 16, 8000);
        // 0x12 0x10 splits into 5, 4 and 4 bits: object type 2, rate index 4 for 44100 Hz, and 2
        // channels. These win over the mono 8000 Hz of the entry.
        Esds(w, 0x40, { 0x12, 0x10 }).end();
        OneTrack t(w.data(), "soun");
        ASSERT_NE(nullptr, t.entry);
        CMediaType mt;
        for (int pos = 0; pos < 3; ++pos) {
            ASSERT_EQ(S_OK, t.track->GetMediaType(pos, &mt)) << pos;
            EXPECT_EQ(0xFF, Wfx(mt)->wFormatTag);
            EXPECT_EQ(44100u, Wfx(mt)->nSamplesPerSec);
            EXPECT_EQ(2, Wfx(mt)->nChannels);
        }
        // mt still holds the type of position 2, the last one the loop asked for.
        EXPECT_TRUE(IsEqualGUID(mt.subtype, FOURCCMap((DWORD)0xFF)));
        EXPECT_EQ(2, Wfx(mt)->cbSize);
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, t.track->GetMediaType(3, &mt));
    }
    {
        SCOPED_TRACE("HE-AAC leaves them");
        BoxWriter w;
        SoundEntry(w, "mp4a", 1, 16, 24000);
        // The top five bits of 0x2B give object type 5. The configuration goes on to say 2
        // channels, so the single channel expected below shows that the entry's own fields were
        // kept.
        Esds(w, 0x40, { 0x2B, 0x10 }).end();
        OneTrack t(w.data(), "soun");
        CMediaType mt;
        ASSERT_EQ(S_OK, t.track->GetMediaType(1, &mt));
        EXPECT_EQ(24000u, Wfx(mt)->nSamplesPerSec);
        EXPECT_EQ(1, Wfx(mt)->nChannels);
    }
    {
        SCOPED_TRACE("esds inside wave is seen, after it not");
        BoxWriter w;
        SoundEntry(w, "mp4a", 2, 16, 48000).begin("wave").begin("frma").fourcc("mp4a").end();
        Esds(w, 0x40, { 0x11, 0x90 }).end();
        // The third byte makes this configuration longer than the one inside 'wave', so the length
        // of 2 checked below tells which of them was kept.
        Esds(w, 0x40, { 0x12, 0x10, 0x77 }).end();
        OneTrack t(w.data(), "soun");
        ASSERT_EQ(2, t.entry->m_configuration.GetLength());
        EXPECT_EQ(0x11, t.entry->m_configuration.GetData()[0]);
    }
    {
        SCOPED_TRACE("a decoder configuration of exactly 13 bytes");
        BoxWriter w;
        SoundEntry(w, "mp4a", 2, 16, 48000);
        // With no specific info the descriptor ends right after its fixed fields. The object type
        // must still be read from it.
        Esds(w, 0x40, {}).end();
        OneTrack t(w.data(), "soun");
        EXPECT_EQ(0x40u, t.entry->m_objectTypeIndication);
        EXPECT_EQ(0, t.entry->m_configuration.GetLength());
    }
}

TEST(AudioEntries, MpegAudioFromTheFirstSample) {
    // The block align is the frame size rounded down: 144 * 128000 / 44100 gives 417. MPEG-2 Layer
    // III has half as many samples in a frame, so 72 * 64000 / 22050 gives 208.
    struct { Bytes header; WORD tag; DWORD rate; DWORD avg; WORD align; WORD ch; } cases[] = {
        { { 0xFF, 0xFB, 0x90, 0x00 }, 0x55, 44100, 16000, 417, 2 },   // MPEG-1 Layer III, 128 kbit/s
        { { 0xFF, 0xF3, 0x80, 0xC0 }, 0x55, 22050, 8000, 208, 1 },    // MPEG-2 Layer III, 64 kbit/s, mono
        { { 0xFF, 0xFD, 0xC4, 0x00 }, 0x50, 48000, 32000, 768, 2 },   // MPEG-1 Layer II, 256 kbit/s
        { { 0xFF, 0xF5, 0x80, 0x00 }, 0x50, 22050, 8000, 417, 2 },    // MPEG-2 Layer II, 64 kbit/s
    };
    for (const auto& c : cases) {
        BoxWriter w;
        SoundEntry(w, "mp4a", 2, 16, 44100);
        // There is no specific info here, so the rate, layer and channels have to come from the
        // frame header that opens the sample.
        Esds(w, 0x6B, {}).end();
        Bytes sample = c.header;
        sample.resize(400, 0x55);
        OneTrack t(w.data(), "soun", { sample });
        CMediaType mt;
        ASSERT_EQ(S_OK, t.track->GetMediaType(0, &mt));
        const WAVEFORMATEX* f = Wfx(mt);
        EXPECT_EQ(c.tag, f->wFormatTag);
        // 18 bytes of WAVEFORMATEX plus 12 for the Layer III structure or 22 for the MPEG-1 audio
        // one.
        EXPECT_EQ(c.tag == 0x55 ? 30u : 40u, mt.cbFormat);
        EXPECT_EQ(c.rate, f->nSamplesPerSec);
        EXPECT_EQ(c.avg, f->nAvgBytesPerSec);
        EXPECT_EQ(c.align, f->nBlockAlign);
        EXPECT_EQ(c.ch, f->nChannels);
        CMediaType direct;
        ASSERT_EQ(S_OK, t.entry->GetMediaType(0, &direct, nullptr));
        EXPECT_TRUE(direct.bTemporalCompression);
        ASSERT_EQ(S_OK, t.track->GetMediaType(1, &mt));
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, t.track->GetMediaType(2, &mt));
    }
    BoxWriter w;
    SoundEntry(w, "mp4a", 2, 16, 44100);
    Esds(w, 0x6B, {}).end();
    OneTrack bad(w.data(), "soun", { Bytes{ 0xFF, 0xF9, 0xF0, 0x00 } });  // layer 0
    CMediaType mt;
    // A header that cannot be used is a failure, not the end of the list that other unusable
    // entries report.
    EXPECT_EQ(E_FAIL, bad.track->GetMediaType(0, &mt));
}

TEST(AudioEntries, WmaNeedsAWholeWaveFormat) {
    BoxWriter fmt;
    // 18 bytes of structure, whose last field announces 4 more: 22 bytes in all.
    fmt.le16(0x161).le16(2).le32(44100).le32(16000).le16(2973).le16(16).le16(4).u32(0x11223344);
    {
        BoxWriter w;
        SoundEntry(w, "wma ", 2, 16, 44100).leaf("wfex", fmt.data()).end();
        OneTrack t(w.data(), "soun");
        CMediaType mt;
        ASSERT_EQ(S_OK, t.track->GetMediaType(0, &mt));
        EXPECT_TRUE(IsEqualGUID(mt.subtype, FOURCCMap((DWORD)0x161)));
        ASSERT_EQ(22u, mt.cbFormat);
        // The payload becomes the format block unchanged, extra bytes included.
        EXPECT_EQ(0, memcmp(mt.pbFormat, fmt.data().data(), 22));
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, t.track->GetMediaType(1, &mt));
    }
    // Payloads too short for the structure or for the extra bytes it announces.
    for (size_t n : { (size_t)0, (size_t)2, (size_t)12, (size_t)18, (size_t)21 }) {
        BoxWriter w;
        // 0, 2 and 12 bytes do not reach the 18 of the structure; 18 is the structure without its
        // announced 4 bytes, and 21 is one byte short. The entry loads in each case but has no
        // type to offer.
        SoundEntry(w, "wma ", 2, 16, 44100).leaf("wfex", Bytes(fmt.data().begin(), fmt.data().begin() + n)).end();
        OneTrack t(w.data(), "soun");
        CMediaType mt;
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, t.track->GetMediaType(0, &mt)) << n;
    }
}

TEST(NullEntries, TimedTextAndThePlainKind) {
    BoxWriter w;
    w.begin("tx3g").zeros(6).u16(1).zeros(30).end();
    OneTrack t(w.data(), "text", { Bytes(10, 0) }, 0x15C7);
    ASSERT_NE(nullptr, t.entry);
    CMediaType mt;
    ASSERT_EQ(S_OK, t.track->GetMediaType(0, &mt));
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Subtitle));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_IsoUTF8));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_SubtitleInfo));
    // SUBTITLEINFO is a 4-byte offset, 4 characters of language and 256 wide characters of name: 4
    // + 4 + 512. The offset equals this size, as no data follows.
    ASSERT_EQ(520u, mt.cbFormat);
    const SUBTITLEINFO* s = (const SUBTITLEINFO*)mt.pbFormat;
    EXPECT_EQ(520u, s->dwOffset);
    // The track's language 0x15C7 packs three 5-bit letters counted from 'a' = 1: 5, 14 and 7.
    EXPECT_STREQ("eng", s->IsoLang);
    EXPECT_EQ(0, s->TrackName[0]);
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, t.track->GetMediaType(1, &mt));
    // The plain kind (a handler with no known media header) offers nothing.
    Box header;
    header.m_type = IsoCode("abcd");
    SampleEntry plain(header, nullptr);
    // An error, unlike the end-of-list success code that the other entries give.
    EXPECT_EQ(E_UNEXPECTED, plain.GetMediaType(0, &mt, nullptr));
}

TEST(SampleEntryBody, HostileChildBoxes) {
    // Child sizes past the body, descriptor lengths past their box, URLs past the descriptor:
    // the entry stands, with what the earlier children gave.
    std::vector<Bytes> bodies;
    {
        // The size lies 16 below the signed 32-bit limit, so adding it to an offset could wrap
        // around; it has to be compared with the bytes that are left.
        BoxWriter w; w.u32(0x7FFFFFF0).fourcc("esds").zeros(16); bodies.push_back(w.data());
    }
    {
        // The descriptor claims 127 bytes, but only 3 follow.
        BoxWriter w; w.beginFull("esds", 0, 0).u8(3).u8(0x7F).u16(1).u8(0).end(); bodies.push_back(w.data());
    }
    {
        // Flag 0x40 announces a URL, and its length of 200 runs past the 10 bytes of the
        // descriptor.
        BoxWriter w; w.beginFull("esds", 0, 0).u8(3).u8(10).u16(1).u8(0x40).u8(200).zeros(6).end(); bodies.push_back(w.data());
    }
    {
        // Five length bytes of 7 bits each, four of them with the continuation bit set: 35 bits do
        // not fit a 32-bit length.
        BoxWriter w; w.beginFull("esds", 0, 0).u8(3).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).u8(0x7F).end(); bodies.push_back(w.data());
    }
    {
        // The inner box claims 100 bytes and has just its 8-byte header, so the check has to hold
        // inside a container child too.
        BoxWriter w; w.begin("wave").u32(100).fourcc("esds").end(); bodies.push_back(w.data());
    }
    for (const Bytes& body : bodies) {
        BoxWriter w;
        SoundEntry(w, "mp4a", 2, 16, 44100).bytes(body).end();
        OneTrack t(w.data(), "soun");
        ASSERT_NE(nullptr, t.entry);
        EXPECT_EQ(0, t.entry->m_configuration.GetLength());
        CMediaType mt;
        EXPECT_EQ(S_OK, t.track->GetMediaType(0, &mt));
    }
    // Fixed fields that do not fit the entry fail the track.
    BoxWriter w;
    // A visual entry has 78 bytes of fixed fields before its children; this one has 40. The whole
    // track is dropped, not kept with a null entry.
    w.begin("avc1").zeros(40).end();
    LoadedMovie m;
    LoadMovie(MakeMovie(w.data(), "vide", { Bytes(4) }), &m);
    EXPECT_TRUE(m.tracks.empty());
}
