/*
 * Checks how a track is parsed and how its samples are then located, timed and read, over movies
 * built in memory. A TrackSpec describes a track, MovieFile turns the specs into bytes, Parsed
 * runs the source over them, and the checks go to the track objects it hands out. Lookups leave
 * caches in the track, so the order of calls inside a test matters: several go backwards or past
 * the end on purpose. Bad tables fall into two groups, those that fail the parse and drop the
 * track, and those that parse and fail at lookup.
 */
#include <gtest/gtest.h>
#include "filters/isodmx/source.h"
#include "fixtures.h"

namespace {
// Parses a movie of the given tracks; returns the parse result.
struct Parsed {
    // The order of these members is needed: the source is built on the reader, and hr runs
    // ParseFile on the finished source. Results are kept in hr, not asserted here, so that tests
    // can expect a failed parse.
    ScopedReader reader;
    CIsoDmxSource source;
    HRESULT hr;
    explicit Parsed(const std::vector<uint8_t>& file, DWORD wanted = 0)
        : reader(file), source(reader.r, wanted), hr(source.ParseFile()) {}
    trakBox* track(size_t i = 0) { return source.GetTrack(i); }
};

// One GetSample result. count is above 1 when the track hands out a run of raw audio as one
// sample.
struct Sample {
    HRESULT hr;
    LONGLONG start, stop, pos, bytes;
    DWORD count;
};
Sample Get(trakBox* t, LONGLONG i) {
    // Zeroed first, so that an output GetSample leaves unwritten reads as 0 and not as stack
    // contents.
    Sample s{};
    s.hr = t->GetSample(i, &s.start, &s.stop, &s.pos, &s.bytes, &s.count);
    return s;
}
}  // namespace

// Both header versions carry the same fields at different widths, so one set of expectations
// serves both passes.
TEST(TrackHeader, TkhdMdhdVersionsAndLanguage) {
    for (uint8_t v : { 0, 1 }) {
        SCOPED_TRACE(v);
        TrackSpec t = SimpleTrack(7, 2);
        t.tkhdVersion = v;
        t.mdhdVersion = v;
        t.timescale = 48000;
        // 0x123456789 needs 33 bits and fits only the 64-bit duration of version 1; a reader that
        // took 32 bits would lose the top digit.
        t.duration = v ? 0x123456789ULL : 96000;
        // Three letters of 5 bits, each 0x60 below its ASCII code: 0x15C7 splits into 5, 14 and 7,
        // which is "eng".
        t.language = 0x15C7;
        // A quarter turn. The entry 0xFFFF0000 is -1.0 in 16.16 fixed point, and the track keeps
        // the raw unsigned word.
        t.matrix = { 0, 0x10000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000 };
        Parsed p(MovieFile({ t }));
        ASSERT_EQ(p.hr, S_OK);
        ASSERT_EQ(p.source.GetTrackCount(), 1u);
        trakBox* k = p.track();
        EXPECT_EQ(k->m_trackId, 7u);
        EXPECT_EQ(k->m_timescale, 48000u);
        EXPECT_EQ(k->m_duration, (LONGLONG)t.duration);
        EXPECT_STREQ(k->m_language, "eng");
        EXPECT_EQ(k->m_matrix[1], 0x10000u);
        EXPECT_EQ(k->m_matrix[3], 0xFFFF0000u);
        EXPECT_EQ(k->m_handlerKind, (DWORD)TRAK_HANDLER_AUDIO);
        EXPECT_TRUE(k->m_sampleEntryPresent);
        EXPECT_EQ(k->m_sampleEntryHeader.m_type, IsoFourCC("mp4a"));
        // The size is that of the payload, without the 8 bytes of box header.
        EXPECT_EQ(k->m_sampleEntryHeader.m_size, 28);
        // the entry's payload position: its first byte is the body we wrote
        EXPECT_GT(k->m_sampleEntryPosition, 0);
    }
}

// One track has no 'mdhd' at all and the other has one with timescale 0; both must end up with 1.
TEST(TrackHeader, TimescaleDefaultsAndZero) {
    TrackSpec none = SimpleTrack(1, 2);
    none.mdhd = false;
    TrackSpec zero = SimpleTrack(2, 2);
    zero.timescale = 0;
    Parsed p(MovieFile({ none, zero }));
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.track(0)->m_timescale, 1u);
    // a zero timescale is replaced by 1 so no time conversion divides by it
    EXPECT_EQ(p.track(1)->m_timescale, 1u);
    // With one unit per second, a sample of 1024 units lasts 1024 s, counted in 100 ns units.
    EXPECT_EQ(p.track(1)->GetAvgSampleDuration(), 1024LL * 10000000);
}

// The handler kind follows from the media header's box type. An entry is kept only when 'stsd'
// holds exactly one, yet the declared count is stored in each case and the track itself stays
// valid.
TEST(TrackHeader, HandlerKindsAndSampleDescriptions) {
    struct Case { const char* mh; bool after; int entries; DWORD kind; bool present; };
    const Case cases[] = {
        { "vmhd", false, 1, TRAK_HANDLER_VIDEO, true },
        { "smhd", true, 1, TRAK_HANDLER_AUDIO, true },   // media header behind the sample table
        { "hint", false, 1, TRAK_HANDLER_HINT, true },
        { "nmhd", false, 1, TRAK_HANDLER_NULL, true },
        { "hmhd", false, 1, TRAK_HANDLER_UNKNOWN, true },
        { "vmhd", false, 2, TRAK_HANDLER_VIDEO, false },  // more than one sample type
        { "vmhd", false, 0, TRAK_HANDLER_VIDEO, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mh) + " entries " + std::to_string(c.entries));
        TrackSpec t = SimpleTrack(1, 2);
        t.mediaHeader = c.mh;
        t.mediaHeaderAfterStbl = c.after;
        t.entries = c.entries;
        // a video sample entry has 78 bytes of fixed fields
        if (std::string(c.mh) == "vmhd") t.entryBody.assign(78, 0);
        Parsed p(MovieFile({ t }));
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.track()->m_handlerKind, c.kind);
        EXPECT_EQ(p.track()->m_sampleEntryPresent, c.present ? TRUE : FALSE);
        EXPECT_EQ(p.track()->m_sampleDescriptionCount, (DWORD)c.entries);
    }
    // an 'stsd' with one entry declared and no bytes for it
    BoxWriter w;
    // This track has no 'tkhd', 'mdhd' or media header either, so the parse must accept a track
    // without them.
    w.begin("moov").begin("trak").begin("mdia").begin("minf").begin("stbl");
    w.beginFull("stsd", 0, 0).u32(1).end();
    w.end().end().end().end().end();
    Parsed p(w.data());
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_FALSE(p.track()->m_sampleEntryPresent);
    // an entry larger than its 'stsd' fails the track
    BoxWriter w2;
    w2.begin("moov").begin("trak").begin("mdia").begin("minf").begin("stbl");
    // The entry claims 500 bytes, but only 16 follow the count inside the box. The error reaches
    // ParseFile's result and no track is kept.
    w2.beginFull("stsd", 0, 0).u32(1).u32(500).fourcc("avc1").zeros(8).end();
    w2.end().end().end().end().end();
    Parsed p2(w2.data());
    EXPECT_EQ(p2.hr, ISO_E_FORMAT);
    EXPECT_EQ(p2.source.GetTrackCount(), 0u);
}

// Chunks 1 and 2 hold 3 samples and chunks 3 and 4 hold 2, so the chunk table has room for 10
// while only 8 sizes exist. Sample 4 is the second of the chunk at 2000: 2000 + 40 (the size of
// sample 3) = 2040.
TEST(SampleLookup, ChunkRunsAndVariableSizes) {
    TrackSpec t;
    t.stts = { { 8, 10 } };
    t.stsc = { { 1, 3, 1 }, { 3, 2, 1 } };
    t.offsets = { 1000, 2000, 3000, 4000 };
    t.sizes = { 10, 20, 30, 40, 50, 60, 70, 80 };
    Parsed p(MovieFile({ t }));
    ASSERT_EQ(p.hr, S_OK);
    trakBox* k = p.track();
    struct Want { LONGLONG i; HRESULT hr; LONGLONG pos, bytes; };
    // The order of the rows is part of the test. Sample 8 has no size and gives S_FALSE, and the
    // step back to 4 after it must not be upset by what that failed lookup left behind.
    const Want wants[] = {
        { 0, S_OK, 1000, 10 }, { 2, S_OK, 1030, 30 }, { 4, S_OK, 2040, 50 }, { 5, S_OK, 2090, 60 },
        { 7, S_OK, 3070, 80 }, { 8, S_FALSE, 0, 0 }, { 4, S_OK, 2040, 50 },  // behind the cached lookup
        { 6, S_OK, 3000, 70 }, { 1, S_OK, 1010, 20 },
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.i);
        Sample s = Get(k, w.i);
        ASSERT_EQ(s.hr, w.hr);
        if (w.hr != S_OK) continue;
        EXPECT_EQ(s.pos, w.pos);
        EXPECT_EQ(s.bytes, w.bytes);
        EXPECT_EQ(s.count, 1u);
        EXPECT_EQ(s.start, w.i * 10);
        EXPECT_EQ(s.stop, w.i * 10 + 10);
    }
    EXPECT_EQ(k->GetMaxSampleSize(), 80u);
    EXPECT_EQ(k->GetTotalBytes(), 360);
    EXPECT_EQ(k->GetAvgSampleSize(), 45u);
    // The chunk and the place in it both count from 0: sample 7 is the second sample of the third
    // chunk, which holds 2.
    LONGLONG chunk, in, per;
    ASSERT_EQ(k->SampleToChunk(7, &chunk, &in, &per), S_OK);
    EXPECT_EQ(chunk, 2);
    EXPECT_EQ(in, 1);
    EXPECT_EQ(per, 2);
}

// Where one read from a sample ends: the rest of its chunk, then each later
// chunk of the track that begins before the limit (the bytes between with it),
// cut at the limit.
TEST(SampleLookup, DataRunsTakeTheTracksChunksWithinTheLimit) {
    // By the sizes the chunks cover 1000-1060, 1060-1210 and 3000-3150. The fourth, at 3150, has
    // no sizes left and adds nothing, so 3150 is the furthest end.
    TrackSpec v;
    v.stts = { { 8, 10 } };
    v.stsc = { { 1, 3, 1 }, { 3, 2, 1 } };
    v.offsets = { 1000, 1060, 3000, 3150 };  // chunks 0-1 and 2-3 touch; the sizes end inside chunk 3
    v.sizes = { 10, 20, 30, 40, 50, 60, 70, 80 };
    // With a constant size the chunks cover 5000-5200, 5200-5400 and 9000-9200.
    TrackSpec c;
    c.stts = { { 6, 10 } };
    c.stsc = { { 1, 2, 1 } };
    c.constantSize = 100;
    c.offsets = { 5000, 5200, 9000 };
    Parsed pv(MovieFile({ v })), pc(MovieFile({ c }));
    ASSERT_EQ(pv.hr, S_OK);
    ASSERT_EQ(pc.hr, S_OK);
    // limit is a length counted from position. From 1000, a limit of 2000 ends at 3000, where the
    // third chunk starts, so that chunk is left out and the run ends at 1210; a limit of 2060 lets
    // it in and cuts at 3060. Index 9 has no sample, and the end stays at the position.
    const struct { bool constant; LONGLONG index, position, limit, end; } cases[] = {
        { false, 0, 1000, 65536, 3150 }, { false, 1, 1010, 65536, 3150 }, { false, 4, 1100, 65536, 3150 },
        { false, 0, 1000, 100, 1100 },   { false, 6, 3000, 65536, 3150 }, { false, 9, 4000, 65536, 4000 },
        { false, 0, 1000, 2000, 1210 },  { false, 0, 1000, 2100, 3100 },  { false, 0, 1000, 2060, 3060 },
        { true, 0, 5000, 65536, 9200 },  { true, 1, 5100, 65536, 9200 },  { true, 4, 9000, 65536, 9200 },
        { true, 0, 5000, 250, 5250 },    { true, 0, 5000, 4000, 5400 },   { true, 0, 5000, 4050, 9050 },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.index) + (k.constant ? " constant" : " variable"));
        trakBox* t = k.constant ? pc.track() : pv.track();
        LONGLONG end = -1;
        EXPECT_EQ(t->GetDataRunEnd(k.index, k.position, k.limit, &end), S_OK);
        EXPECT_EQ(end, k.end);
    }
    LONGLONG end = -1;
    // A limit of 0 is refused, but the end is still set, to the position passed in.
    EXPECT_EQ(pv.track()->GetDataRunEnd(0, 1000, 0, &end), E_INVALIDARG);
    EXPECT_EQ(end, 1000);
    // The lookups after it are what they were: the walk leaves the caches usable.
    EXPECT_EQ(Get(pv.track(), 2).pos, 1030);
}

// The table gives size 1 per sample, while 16-bit stereo takes 4 bytes. The layout call puts the
// real size in and lets one lookup return everything from the asked sample to the end of its
// chunk.
TEST(SampleLookup, WholeChunkRunsOfRawAudio) {
    TrackSpec t;
    t.entryCode = "sowt";
    t.timescale = 44100;
    t.stts = { { 2048, 1 } };
    t.stsc = { { 1, 1024, 1 }, { 2, 512, 1 } };
    t.constantSize = 1;
    t.offsets = { 100000, 200000, 300000 };
    Parsed p(MovieFile({ t }));
    ASSERT_EQ(p.hr, S_OK);
    trakBox* k = p.track();
    k->SetupRawAudioLayout(IsoFourCC("sowt"), 16, 2);
    EXPECT_EQ(k->m_flags, (DWORD)TRAK_FLAG_WHOLE_CHUNK_RUNS);
    EXPECT_EQ(k->m_tables->m_constantSampleSize, 4u);
    // The largest run now counts as the largest sample: 1024 x 4 bytes in the first chunk. A
    // buffer sized by this value can hold any run.
    EXPECT_EQ(k->GetMaxSampleSize(), 4096u);
    // 24 of the chunk's 1024 samples remain from number 1000 on, which makes 24 x 4 = 96 bytes
    // starting 4000 bytes into the chunk.
    Sample s = Get(k, 1000);
    ASSERT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.count, 24u);
    EXPECT_EQ(s.bytes, 96);
    EXPECT_EQ(s.pos, 100000 + 4000);
    EXPECT_EQ(s.start, 1000);
    EXPECT_EQ(s.stop, 1024);
    // The first two chunks hold 1024 + 512 samples, so this is number 10 of the third: 40 bytes
    // in, with 502 left.
    s = Get(k, 1024 + 512 + 10);
    ASSERT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.pos, 300000 + 40);
    EXPECT_EQ(s.count, 502u);
    EXPECT_EQ(Get(k, 1024 + 1024 + 512).hr, S_FALSE);  // past the last chunk

    // 'twos' 16-bit stereo also swaps bytes; 'raw ' 8-bit mono with variable sizes keeps them
    k->SetupRawAudioLayout(IsoFourCC("twos"), 16, 2);
    // A second setup on the same track works from the new code; the 4-byte size and the run flag
    // hold for both formats.
    EXPECT_EQ(k->m_flags, (DWORD)(TRAK_FLAG_WHOLE_CHUNK_RUNS | TRAK_FLAG_BYTE_SWAP16));
    TrackSpec raw = SimpleTrack(1, 3);
    raw.sizes = { 1, 2, 3 };
    Parsed pr(MovieFile({ raw }));
    ASSERT_EQ(pr.hr, S_OK);
    pr.track()->SetupRawAudioLayout(IsoFourCC("raw "), 8, 1);
    // Sizes that differ cannot be replaced by one constant, so neither flags nor table change.
    EXPECT_EQ(pr.track()->m_flags, 0u);
    EXPECT_EQ(pr.track()->m_tables->m_sampleSizes[2], 3u);
    // a video track is left alone
    TrackSpec vid = SimpleTrack(1, 3);
    vid.mediaHeader = "vmhd";
    Parsed pv(MovieFile({ vid }));
    pv.track()->SetupRawAudioLayout(IsoFourCC("twos"), 16, 2);
    EXPECT_EQ(pv.track()->m_tables->m_sampleSizes[0], 10u);
}

// The samples start at 0, 100 and 200 and the table ends at 250. The fourth argument is a number
// of samples.
TEST(SampleLookup, TimesBaseTimeAndCaches) {
    TrackSpec t = SimpleTrack(1, 3);
    t.stts = { { 2, 100 }, { 1, 50 } };
    Parsed p(MovieFile({ t }));
    ASSERT_EQ(p.hr, S_OK);
    trakBox* k = p.track();
    LONGLONG start, stop;
    ASSERT_EQ(k->GetSampleMediaTimes(2, &start, &stop, 1), S_OK);
    EXPECT_EQ(start, 200);
    EXPECT_EQ(stop, 250);
    // Sample 5 lies two samples past the table's end: 250 + 2 x 50 = 350. The stop is a single
    // duration later, although 3 samples were asked for.
    ASSERT_EQ(k->GetSampleMediaTimes(5, &start, &stop, 3), S_OK);  // past the end: the last duration
    EXPECT_EQ(start, 350);
    EXPECT_EQ(stop, 400);
    // The expected stop uses the duration of the first sample for the whole count: 100 + 2 x 100 =
    // 300.
    ASSERT_EQ(k->GetSampleMediaTimes(1, &start, &stop, 2), S_OK);  // behind the cache
    EXPECT_EQ(start, 100);
    EXPECT_EQ(stop, 300);
    // tables replaced (as a fragment seek does): the caches do not match the new identity
    trakFragment* fresh = new trakFragment;
    // The caches are matched to a table by its identity, so a fresh table needs a different one,
    // or lookups would go on with positions from the old table. Identity 0 must stay unused by
    // real tables.
    EXPECT_NE(fresh->m_identity, k->m_tables->m_identity);
    EXPECT_NE(fresh->m_identity, 0u);
    TimeToSampleEntry e{ 10, 7 };
    fresh->m_timeToSample.Add(e);
    // The track owns its tables, so the old ones are deleted before the pointer is replaced.
    delete k->m_tables;
    k->m_tables = fresh;
    // The base time is added to times taken from the table: sample 2 starts at 9000 + 2 x 7 =
    // 9014.
    k->m_baseTime = 9000;
    ASSERT_EQ(k->GetSampleMediaTimes(0, &start, &stop, 1), S_OK);
    EXPECT_EQ(start, 9000);
    ASSERT_EQ(k->GetSampleMediaTimes(2, &start, &stop, 1), S_OK);
    EXPECT_EQ(start, 9014);
    // Cleared before the delete, so that neither the calls below nor the track's own cleanup touch
    // the freed tables. A track without tables reports an error for lookups and 0 for the largest
    // size.
    k->m_tables = nullptr;
    delete fresh;
    EXPECT_EQ(k->GetSampleMediaTimes(0, &start, &stop, 1), E_UNEXPECTED);
    EXPECT_EQ(Get(k, 0).hr, E_UNEXPECTED);
    EXPECT_EQ(k->GetMaxSampleSize(), 0u);
}

// The dominant duration is the one that covers most samples, summed over separate entries: 1000
// covers 3 + 2 of 6 in the first case. On a tie the earlier entry wins. A negative duration counts
// as 0, so 100, -500, 100 totals 200.
TEST(SampleTables, DurationsAndStatistics) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, int32_t>> stts;
        uint32_t timescale;
        LONGLONG dominant, total;
        DWORD samples;
    };
    const Case cases[] = {
        { "mostly1000", { { 3, 1000 }, { 1, 1001 }, { 2, 1000 } }, 1000, 1000, 6001, 6 },
        { "firstWinsTie", { { 2, 20 }, { 2, 10 } }, 1000, 20, 60, 4 },
        { "negativeToZero", { { 1, 100 }, { 1, -500 }, { 1, 100 } }, 1000, 100, 200, 3 },
        { "ntsc", { { 5, 1001 } }, 30000, 1001, 5005, 5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackSpec t = SimpleTrack(1, c.samples);
        t.stts = c.stts;
        t.timescale = c.timescale;
        Parsed p(MovieFile({ t }));
        ASSERT_EQ(p.hr, S_OK);
        trakBox* k = p.track();
        EXPECT_EQ(k->m_dominantSampleDuration, c.dominant);
        EXPECT_EQ(k->GetTablesDuration(), c.total);
        EXPECT_EQ(k->GetSampleCount(), c.samples);
    }
    TrackSpec t = SimpleTrack(1, 5);
    t.stts = { { 5, 1001 } };
    t.timescale = 30000;
    Parsed p(MovieFile({ t }));
    // 1001 / 30000 s is 333666.67 units of 100 ns; the average is cut, not rounded. The table
    // keeps the exact 1001, so sample times do not gather this error.
    EXPECT_EQ(p.track()->GetAvgSampleDuration(), 333666);
    EXPECT_EQ(p.track()->m_tables->m_timeToSample[0].sampleDuration, 1001);

    // One second of media: 1000 samples of 1 unit at timescale 1000. That makes the total bytes
    // and the bytes per second the same number, 188 x 1000.
    TrackSpec c = SimpleTrack(1, 0);
    c.stts = { { 1000, 1 } };
    c.stsc = { { 1, 1000, 1 } };
    c.offsets = { 500 };
    c.constantSize = 188;
    c.timescale = 1000;
    Parsed pc(MovieFile({ c }));
    ASSERT_EQ(pc.hr, S_OK);
    EXPECT_EQ(pc.track()->GetTotalBytes(), 188000);
    EXPECT_EQ(pc.track()->GetAvgSampleSize(), 188u);
    EXPECT_EQ(pc.track()->GetAvgBytesPerSecond(), 188000u);
    EXPECT_EQ(pc.track()->GetMaxSampleSize(), 188u);
    Sample s = Get(pc.track(), 999);
    EXPECT_EQ(s.pos, 500 + 188 * 999);
    EXPECT_EQ(s.bytes, 188);
}

// Each list holds the largest value its field width can carry, and a zero. Five 4-bit sizes end in
// the middle of a byte, which checks that the count, not the byte length, ends the table.
TEST(SampleTables, CompactSizesAndLargeOffsets) {
    for (int field : { 4, 8, 16 }) {
        SCOPED_TRACE(field);
        TrackSpec t = SimpleTrack(1, 5);
        t.stz2Field = field;
        t.sizes = field == 4 ? std::vector<uint32_t>{ 3, 5, 15, 0, 9 }
                             : field == 8 ? std::vector<uint32_t>{ 3, 5, 255, 0, 9 }
                                          : std::vector<uint32_t>{ 3, 5, 65535, 0, 9 };
        t.co64 = true;
        // Each offset needs more than 32 bits, and the third is close to the top of a signed
        // 64-bit position. Every sample has its own chunk, so sample 2 must come back at exactly
        // offsets[2].
        t.offsets = { 0x100000000ULL, 0x100000100ULL, 0x7FFFFFFF00000000ULL, 0x200000000ULL, 0x300000000ULL };
        Parsed p(MovieFile({ t }));
        ASSERT_EQ(p.hr, S_OK);
        trakBox* k = p.track();
        ASSERT_EQ(k->m_tables->m_sampleSizes.GetCount(), 5u);
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(k->m_tables->m_sampleSizes[i], t.sizes[i]);
        Sample s = Get(k, 2);
        ASSERT_EQ(s.hr, S_OK);
        EXPECT_EQ(s.pos, (LONGLONG)0x7FFFFFFF00000000ULL);
        EXPECT_EQ(s.bytes, (LONGLONG)t.sizes[2]);
    }
}

// Declared counts must be checked against the bytes present before a table is allocated or read. A
// count too large for its box gives ISO_E_SHORT; a field width or box size that makes no sense
// gives ISO_E_FORMAT.
TEST(SampleTables, HostileCountsAndFields) {
    struct Case { const char* name; const char* box; std::vector<uint8_t> body; HRESULT hr; };
    auto be = [](std::initializer_list<uint32_t> words) {
        BoxWriter w;
        for (uint32_t v : words) w.u32(v);
        return w.data();
    };
    // The wrapping counts are chosen to look valid in 32 bits. For 'stco', 0x40000001 x 4 wraps to
    // 4, just the one word given; for 'co64', 0x20000001 x 8 wraps to 8, again the bytes given.
    // The short cases miss by little: 3 sizes of 16 bits need 6 bytes and 4 are there.
    const Case cases[] = {
        // count x 8 wraps to 0 in 32 bits: checked against the payload in 64 bits
        { "sttsWrap", "stts", be({ 0x20000000, 1, 1 }), ISO_E_SHORT },
        { "stscShort", "stsc", be({ 2, 1, 1, 1 }), ISO_E_SHORT },
        { "stszWrap", "stsz", be({ 0, 0x40000000, 7 }), ISO_E_SHORT },
        { "stz2Field5", "stz2", be({ 0x00000005, 1, 0 }), ISO_E_FORMAT },
        { "stz2Empty", "stz2", be({ 0x00000008, 0 }), ISO_E_FORMAT },
        { "stz2Short", "stz2", be({ 0x00000010, 3, 0x00010002 }), ISO_E_SHORT },
        { "stcoWrap", "stco", be({ 0x40000001, 1 }), ISO_E_SHORT },
        { "co64Wrap", "co64", be({ 0x20000001, 0, 1 }), ISO_E_SHORT },
        { "stssHuge", "stss", be({ 0xFFFFFFFF, 1 }), ISO_E_SHORT },
        { "stssNoCount", "stss", {}, ISO_E_SHORT },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxWriter w;
        w.begin("moov").begin("trak").begin("mdia").begin("minf").begin("stbl");
        w.beginFull(c.box, 0, 0).bytes(c.body).end();
        w.end().end().end().end().end();
        Parsed p(w.data());
        EXPECT_EQ(p.hr, c.hr);
        EXPECT_EQ(p.source.GetTrackCount(), 0u);
    }
    // a table box larger than the sample table box
    BoxWriter w;
    w.begin("moov").begin("trak").begin("mdia").begin("minf").begin("stbl");
    // Written by hand because begin() and end() would patch in the true size. The box claims 100
    // bytes, while its parent holds 16.
    w.u32(100).fourcc("stts").u32(0).u32(0);
    w.end().end().end().end().end();
    Parsed p(w.data());
    EXPECT_EQ(p.hr, ISO_E_FORMAT);
}

// These tables have well-formed boxes, so the parse succeeds and the error shows only when a
// sample is looked up. Each lookup must end with an error and not divide by zero, loop or read
// past a table.
TEST(SampleLookup, BrokenChunkTables) {
    TrackSpec zero = SimpleTrack(1, 4);
    zero.stsc = { { 1, 0, 1 }, { 2, 1, 1 } };
    TrackSpec firstChunk0 = SimpleTrack(2, 4);
    firstChunk0.stsc = { { 0, 1, 1 } };
    TrackSpec noOffsets = SimpleTrack(3, 4);
    noOffsets.offsets.clear();
    // With no 'stsc' entries the lookup reports E_UNEXPECTED, unlike the other broken tables,
    // which give ISO_E_FORMAT.
    TrackSpec noStsc = SimpleTrack(4, 4);
    noStsc.stsc.clear();
    // entries out of chunk order: the unsigned difference gives a huge run, which holds the sample
    TrackSpec backwards = SimpleTrack(5, 4);
    backwards.stsc = { { 3, 1, 1 }, { 1, 1, 1 } };
    Parsed p(MovieFile({ zero, firstChunk0, noOffsets, noStsc, backwards }));
    ASSERT_EQ(p.hr, S_OK);
    EXPECT_EQ(Get(p.track(0), 0).hr, ISO_E_FORMAT);
    EXPECT_EQ(Get(p.track(1), 0).hr, ISO_E_FORMAT);
    EXPECT_EQ(Get(p.track(2), 0).hr, ISO_E_FORMAT);
    EXPECT_EQ(Get(p.track(3), 0).hr, E_UNEXPECTED);
    // The first entry starts at chunk 3 with one sample a chunk, so sample 1 falls into chunk 4,
    // at 1000 + 100 x 3. Sample 2 would need a fifth offset and gives S_FALSE.
    Sample s = Get(p.track(4), 1);
    EXPECT_EQ(s.hr, S_OK);
    EXPECT_EQ(s.pos, 1000 + 100 * 3);
    EXPECT_EQ(Get(p.track(4), 2).hr, S_FALSE);
}

TEST(SampleLookup, ForwardWalkThroughOneLargeChunk) {
    // All samples in one chunk: the position of each is found from the previous
    // lookup's, so a forward walk stays linear.
    const uint32_t n = 200000;
    TrackSpec t;
    t.stts = { { n, 1 } };
    t.stsc = { { 1, n, 1 } };
    t.offsets = { 64 };
    // Sizes run from 1 to 7 in turn, so a position that is off by one sample cannot match the
    // running sum. Adding up from the chunk's start each time would take about 20 billion steps
    // here.
    for (uint32_t i = 0; i < n; ++i) t.sizes.push_back(1 + (i % 7));
    Parsed p(MovieFile({ t }));
    ASSERT_EQ(p.hr, S_OK);
    LONGLONG expect = 64;
    for (uint32_t i = 0; i < n; ++i) {
        Sample s = Get(p.track(), i);
        ASSERT_EQ(s.hr, S_OK);
        ASSERT_EQ(s.pos, expect);
        expect += s.bytes;
    }
    // A step back cannot build on the previous position and has to add up from the chunk's start
    // again: 64 + 15 = 79.
    EXPECT_EQ(Get(p.track(), 5).pos, 64 + 1 + 2 + 3 + 4 + 5);
}

namespace {
// Carries the track into the thread and the count back out. It lives on the test's stack, so the
// thread must end before the test does.
struct CountCtx { trakBox* t; ULONGLONG n; };
DWORD WINAPI CountSamples(void* c) {
    static_cast<CountCtx*>(c)->n = static_cast<CountCtx*>(c)->t->GetSampleCount();
    return 0;
}
}  // namespace

TEST(TrackObject, FirstSampleReaderAndLock) {
    TrackSpec t = SimpleTrack(1, 3);
    std::vector<uint8_t> file = MovieFile({ t });
    // The samples lie at 1000, 1100 and 1200, 10 bytes each, so the file is padded to reach past
    // the last.
    file.resize(1300, 0);
    // Twelve marked bytes, two more than the sample has: a read that ran over its end would put
    // 0xAA into buf[10].
    for (int i = 0; i < 12; ++i) file[1000 + i] = (uint8_t)(0xA0 + i);
    Parsed p(file);
    ASSERT_EQ(p.hr, S_OK);
    trakBox* k = p.track();
    BYTE buf[64] = {};
    // In: the room in the buffer. Out: the bytes read, the smaller of that room and the sample
    // size.
    LONGLONG n = sizeof buf;
    ASSERT_EQ(k->ReadFirstSample(buf, &n), S_OK);
    EXPECT_EQ(n, 10);  // the sample is smaller than asked
    EXPECT_EQ(buf[0], 0xA0);
    EXPECT_EQ(buf[9], 0xA9);
    EXPECT_EQ(buf[10], 0);
    n = 4;
    ASSERT_EQ(k->ReadFirstSample(buf, &n), S_OK);
    EXPECT_EQ(n, 4);
    // GetReader hands out a counted reference, which the caller has to release.
    IAsyncReader* r = k->GetReader();
    EXPECT_EQ(r, static_cast<IAsyncReader*>(p.reader.r));
    r->Release();

    // The lock is re-entrant for its holder and keeps other threads out.
    k->Lock();
    EXPECT_EQ(k->GetSampleCount(), 3u);
    CountCtx ctx{ k, 0 };
    HANDLE th = CreateThread(nullptr, 0, CountSamples, &ctx, 0, nullptr);
    ASSERT_NE(th, nullptr);
    // GetSampleCount takes the same lock, so the thread must still be waiting. A count without the
    // lock would end it well within 100 ms.
    EXPECT_EQ(WaitForSingleObject(th, 100), (DWORD)WAIT_TIMEOUT);
    k->Unlock();
    EXPECT_EQ(WaitForSingleObject(th, 5000), (DWORD)WAIT_OBJECT_0);
    CloseHandle(th);
    EXPECT_EQ(ctx.n, 3u);
}
