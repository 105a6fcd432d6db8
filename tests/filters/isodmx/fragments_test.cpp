// Movie fragments: runs read on demand into the sample tables, fragment seeks
// through the index, and hostile or cut fragments. Hand-made fragments show
// byte-layout cases; ffmpeg's fragmented files are checked sample by sample
// against ffprobe.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include "filters/isodmx/isodmx.h"
#include "filters/isodmx/source.h"
#include "fragmentwriter.h"
#include "mediacorpus.h"
#include "realmedia.h"
#include "support/host.h"
#include "support/media.h"

namespace {
struct Parsed {
    ScopedReader reader;
    CIsoDmxSource source;
    explicit Parsed(const std::vector<uint8_t>& file) : reader(file), source(reader.r, 0) {
        EXPECT_EQ(source.ParseFile(), S_OK);
        EXPECT_TRUE(source.m_fragmented);
    }
    trakBox* Track(DWORD id) { return source.FindTrack(id); }
};

std::vector<DWORD> SyncList(trakBox* t) {
    std::vector<DWORD> v;
    if (t->m_tables)
        for (size_t i = 0; i < t->m_tables->m_syncSamples.GetCount(); ++i) v.push_back(t->m_tables->m_syncSamples[i]);
    return v;
}

struct Loc {
    LONGLONG start = 0, stop = 0, pos = 0, bytes = 0;
    DWORD count = 0;
    HRESULT hr = E_FAIL;
};
Loc Sample(trakBox* t, LONGLONG i) {
    Loc l;
    t->LoadFragmentsToSample(i);
    l.hr = t->GetSample(i, &l.start, &l.stop, &l.pos, &l.bytes, &l.count);
    return l;
}
}  // namespace

TEST(Fragments, DataPositionCountsFromTheMoofBoxStart) {
    // A 'moof' at 5000 without a base data offset, a run with data offset 100:
    // the run's data starts at 5100, with the 32-bit and the 64-bit box size alike.
    for (bool large : { false, true }) {
        SCOPED_TRACE(large ? "64-bit moof size" : "32-bit moof size");
        BoxWriter w;
        WriteFragmentedMovie(w, { EmptyTrack(1) });
        const size_t pad = 5000 - w.size() - 8;
        w.begin("free").zeros(pad).end();
        ASSERT_EQ(w.size(), 5000u);
        if (large) w.begin64("moof");
        else w.begin("moof");
        w.beginFull("mfhd", 0, 0).u32(1).end();
        TrunSpec r = SizedRun({ { 10, 30 }, { 10, 40 } });
        r.flags |= 0x1;
        r.dataOffset = 100;
        WriteTraf(w, Tfhd{}, { r });
        w.end();
        w.begin("mdat").zeros(200).end();
        Parsed p(w.data());
        trakBox* t = p.Track(1);
        Loc a = Sample(t, 0), b = Sample(t, 1);
        ASSERT_EQ(a.hr, S_OK);
        EXPECT_EQ(a.pos, 5100);
        EXPECT_EQ(a.bytes, 30);
        ASSERT_EQ(b.hr, S_OK);
        EXPECT_EQ(b.pos, 5130);
        EXPECT_EQ(b.bytes, 40);
        EXPECT_EQ(b.start, 10);
        EXPECT_EQ(t->m_tables->m_chunkOffsets[0], 5100u);
    }
}

TEST(Fragments, DataOffsetsOfRunsAndTrackFragments) {
    // Track fragments of two tracks in one 'moof': explicit base offsets, the
    // default base at the 'moof', and a negative run offset.
    struct Case {
        const char* name;
        uint32_t tfhdFlags;
        bool explicitBase;
    };
    for (const Case& c : { Case{ "base data offset", 0x1, true }, Case{ "default base is moof", 0x20000, false } }) {
        SCOPED_TRACE(c.name);
        BoxWriter w;
        WriteFragmentedMovie(w, { EmptyTrack(1), EmptyTrack(2) });
        const size_t moof = w.size();
        w.begin("moof");
        Tfhd h1{ 1, c.tfhdFlags, moof };
        Tfhd h2{ 2, c.tfhdFlags, moof };
        TrunSpec r1 = SizedRun({ { 10, 100 }, { 10, 100 } });
        r1.flags |= 0x1;
        r1.dataOffset = 1000;
        TrunSpec r2 = SizedRun({ { 20, 50 } });
        r2.flags |= 0x1;
        r2.dataOffset = 1200;  // from the base, not from the end of track 1's data
        TrunSpec r3 = SizedRun({ { 20, 8 } });
        r3.flags |= 0x1;
        r3.dataOffset = -8;    // before the base
        WriteTraf(w, h1, { r1 });
        WriteTraf(w, h2, { r2, r3 });
        w.end();
        w.begin("mdat").zeros(2000).end();
        Parsed p(w.data());
        Loc a = Sample(p.Track(1), 1), b = Sample(p.Track(2), 0), d = Sample(p.Track(2), 1);
        EXPECT_EQ(a.pos, (LONGLONG)moof + 1100);
        EXPECT_EQ(b.pos, (LONGLONG)moof + 1200);
        EXPECT_EQ(d.pos, (LONGLONG)moof - 8);
    }
}

TEST(Fragments, HostileRunCountsAreRefusedBeforeAnyTable) {
    // Counts no file could hold: without per-sample fields (each sample needs
    // its data in the file), and with fields that the box does not hold.
    struct Case {
        const char* name;
        uint32_t flags, count, defaultSize;
        HRESULT expected;
    };
    const Case cases[] = {
        { "no fields, empty samples", 0x0, 0xFFFFFFFFu, 0, ISO_E_FORMAT },
        { "no fields, sized samples", 0x0, 0x7FFFFFFFu, 100, ISO_E_FORMAT },
        { "no fields, more than the file", 0x0, 20000, 1, ISO_E_FORMAT },
        { "sizes beyond the box", 0x200, 0x10000000u, 0, ISO_E_SHORT },
        { "all fields beyond the box", 0xF00, 0xFFFFFFFFu, 0, ISO_E_SHORT },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxWriter w;
        WriteFragmentedMovie(w, { EmptyTrack(1) });
        w.begin("moof");
        Tfhd h;
        h.flags = 0x18;
        h.duration = 10;
        h.size = c.defaultSize;
        TrunSpec r;
        r.flags = c.flags;
        r.count = c.count;
        WriteTraf(w, h, { r });
        w.end();
        w.begin("mdat").zeros(1000).end();
        Parsed p(w.data());
        trakBox* t = p.Track(1);
        EXPECT_EQ(t->LoadFragmentsToSample(0), c.expected);
        ASSERT_NE(t->m_tables, nullptr);
        EXPECT_EQ(t->GetSampleCount(), 0u);
        EXPECT_EQ(t->m_tables->m_sampleSizes.GetCount(), 0u);
        // the failure is kept: later calls read nothing
        const long long reads = p.reader.r->reads;
        EXPECT_EQ(t->LoadFragmentsToTime(1000), c.expected);
        EXPECT_EQ(p.reader.r->reads, reads);
        LONGLONG s, e, pos, n;
        DWORD k;
        EXPECT_NE(t->GetSample(0, &s, &e, &pos, &n, &k), S_OK);
    }
    // A count the file does hold: 4 samples of the default size.
    BoxWriter w;
    WriteFragmentedMovie(w, { EmptyTrack(1) });
    w.begin("moof");
    Tfhd h;
    h.flags = 0x18;
    h.duration = 10;
    h.size = 25;
    TrunSpec r;
    r.count = 4;
    WriteTraf(w, h, { r });
    w.end();
    w.begin("mdat").zeros(100).end();
    Parsed p(w.data());
    trakBox* t = p.Track(1);
    EXPECT_EQ(t->LoadFragmentsToSample(3), S_OK);
    EXPECT_EQ(t->GetSampleCount(), 4u);
    EXPECT_EQ(Sample(t, 3).pos, Sample(t, 0).pos + 75);
}

TEST(Fragments, EverySampleCarriesItsOwnSyncMark) {
    BoxWriter w;
    WriteFragmentedMovie(w, { EmptyTrack(1) });
    w.begin("moof");
    Tfhd h;
    h.flags = 0x38;
    h.duration = 10;
    h.size = 1;
    h.defaultFlags = 0x01010000;  // depends on others, not a sync sample
    // first-sample flags only: 3 samples, the first a sync sample
    TrunSpec a;
    a.flags = 0x4;
    a.firstFlags = 0x02000000;
    a.count = 3;
    // per-sample flags with several key frames in one run
    TrunSpec b;
    b.flags = 0x400;
    for (uint32_t f : { 0x02000000u, 0x01010000u, 0x00000000u, 0x00010000u, 0x02000000u })
        b.samples.push_back({ 0, 0, f, 0 });
    // a run whose first sample depends on others adds no sync sample
    TrunSpec c;
    c.flags = 0x4;
    c.firstFlags = 0x01000000;
    c.count = 2;
    WriteTraf(w, h, { a, b, c });
    w.end();
    w.begin("mdat").zeros(64).end();
    Parsed p(w.data());
    trakBox* t = p.Track(1);
    ASSERT_EQ(t->LoadFragmentsToSample(9), S_OK);
    EXPECT_EQ(SyncList(t), (std::vector<DWORD>{ 1, 4, 6, 8 }));
    const bool expected[10] = { true, false, false, true, false, true, false, true, false, false };
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t->IsSyncSample(i) != FALSE, expected[i]) << i;
    LONGLONG sync = -1;
    EXPECT_EQ(t->TimeToSyncSample(65, &sync), S_OK);  // sample 6
    EXPECT_EQ(sync, 5);

    // Runs of sync samples only (audio) keep the table empty: every sample is one.
    BoxWriter w2;
    WriteFragmentedMovie(w2, { EmptyTrack(1) });
    for (int f = 0; f < 2; ++f) {
        w2.begin("moof");
        h.defaultFlags = 0x02000000;
        TrunSpec r;
        r.count = 4;
        WriteTraf(w2, h, { r });
        w2.end();
        w2.begin("mdat").zeros(8).end();
    }
    Parsed p2(w2.data());
    t = p2.Track(1);
    ASSERT_EQ(t->LoadFragmentsToSample(7), S_OK);
    EXPECT_TRUE(SyncList(t).empty());
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(t->IsSyncSample(i));
}

TEST(Fragments, RunsAppendToTheTablesAndShareTimeEntries) {
    // Durations 1000, 1000, 1000 then 1000, 1001 give (4 x 1000) and (1 x 1001);
    // an empty run between them leaves the lookups working.
    BoxWriter w;
    WriteFragmentedMovie(w, { EmptyTrack(1) });
    w.begin("moof");
    Tfhd h;
    h.flags = 0x20000;
    TrunSpec empty;
    empty.flags = 0x300;
    WriteTraf(w, h, { SizedRun({ { 1000, 5 }, { 1000, 5 }, { 1000, 5 } }), empty, SizedRun({ { 1000, 6 }, { 1001, 7 } }) });
    w.end();
    w.begin("mdat").zeros(64).end();
    Parsed p(w.data());
    trakBox* t = p.Track(1);
    ASSERT_EQ(t->LoadFragmentsToSample(4), S_OK);
    const auto& tts = t->m_tables->m_timeToSample;
    ASSERT_EQ(tts.GetCount(), 2u);
    EXPECT_EQ(tts[0].sampleCount, 4u);
    EXPECT_EQ(tts[0].sampleDuration, 1000);
    EXPECT_EQ(tts[1].sampleCount, 1u);
    EXPECT_EQ(tts[1].sampleDuration, 1001);
    EXPECT_EQ(t->m_tables->m_sampleToChunk.GetCount(), 2u);
    EXPECT_EQ(t->GetTablesDuration(), 5001);
    Loc last = Sample(t, 4);
    ASSERT_EQ(last.hr, S_OK);
    EXPECT_EQ(last.start, 4000);
    EXPECT_EQ(last.bytes, 7);
    EXPECT_EQ(last.pos, Sample(t, 0).pos + 21);
    // after the last fragment: the end, and no further reads
    EXPECT_EQ(t->LoadFragmentsToSample(5), S_FALSE);
    const long long reads = p.reader.r->reads;
    EXPECT_EQ(t->LoadFragmentsToSample(5), S_FALSE);
    EXPECT_EQ(t->LoadFragmentsToTime(100000), S_FALSE);
    EXPECT_EQ(p.reader.r->reads, reads);
    EXPECT_EQ(Sample(t, 5).hr, S_FALSE);
}

TEST(Fragments, OtherTracksFragmentsAreSkippedAndMovieSamplesKept) {
    TrackSpec withSamples = SimpleTrack(1, 3);  // tables in the movie box
    BoxWriter w;
    WriteFragmentedMovie(w, { withSamples, EmptyTrack(2) });
    const size_t moof = w.size();
    w.begin("moof");
    Tfhd h2{ 2, 0x1, moof };
    Tfhd h1{ 1, 0x1, moof + 500 };
    WriteTraf(w, h2, { SizedRun({ { 7, 70 }, { 7, 71 } }) });
    WriteTraf(w, h1, { SizedRun({ { 9, 90 } }) });
    w.end();
    w.begin("mdat").zeros(1000).end();
    Parsed p(w.data());
    trakBox* t1 = p.Track(1);
    trakBox* t2 = p.Track(2);
    EXPECT_EQ(t1->GetSampleCount(), 3u);
    // the movie box's tables cover sample 2; sample 3 is the fragment's first,
    // timed on from the movie box's samples
    EXPECT_EQ(t1->LoadFragmentsToSample(2), S_OK);
    EXPECT_EQ(t1->GetSampleCount(), 3u);
    EXPECT_EQ(t1->LoadFragmentsToSample(3), S_OK);
    EXPECT_EQ(t1->GetSampleCount(), 4u);
    Loc m = Sample(t1, 2);
    EXPECT_EQ(m.pos, 1200);
    EXPECT_EQ(m.bytes, 12);
    Loc a = Sample(t1, 3);
    EXPECT_EQ(a.pos, (LONGLONG)moof + 500);
    EXPECT_EQ(a.bytes, 90);
    EXPECT_EQ(a.start, 3 * 1024);
    EXPECT_EQ(Sample(t1, 4).hr, S_FALSE);
    ASSERT_EQ(t2->LoadFragmentsToSample(1), S_OK);
    EXPECT_EQ(t2->GetSampleCount(), 2u);
    EXPECT_EQ(Sample(t2, 1).bytes, 71);
    EXPECT_EQ(Sample(t2, 1).pos, (LONGLONG)moof + 70);
}

TEST(Fragments, TrackFragmentsWithoutBaseFollowTheOtherTracksData) {
    // Neither base offset nor default base: the first track fragment's data counts
    // from the 'moof', the second's from where the first one's data ends, whichever
    // track each belongs to and however the first gives its sizes.
    struct Case {
        const char* name;
        uint32_t tfhdFlags, tfhdSize, trunFlags;
    };
    for (const Case& c : { Case{ "sizes in the run", 0, 0, 0x301 }, Case{ "size in the header", 0x10, 35, 0x101 },
                           Case{ "size from 'trex'", 0, 0, 0x101 } }) {
        SCOPED_TRACE(c.name);
        BoxWriter w;
        WriteFragmentedMovie(w, { EmptyTrack(1), EmptyTrack(2) });
        // WriteFragmentedMovie's 'trex' gives size 0: track 1's is set here
        std::vector<uint8_t>& d = w.data();
        for (size_t i = 4; i + 24 <= d.size(); ++i)
            if (memcmp(&d[i], "trex", 4) == 0 && d[i + 11] == 1) d[i + 23] = 35;
        const size_t moof = w.size();
        w.begin("moof");
        Tfhd h1{ 1, c.tfhdFlags };
        h1.size = c.tfhdSize;
        TrunSpec r1;
        r1.flags = c.trunFlags;
        r1.dataOffset = 100;
        r1.samples = { { 10, 35, 0, 0 }, { 10, 35, 0, 0 } };
        TrunSpec r2 = SizedRun({ { 20, 50 } });
        r2.flags |= 0x1;
        r2.dataOffset = 8;
        TrunSpec r3 = SizedRun({ { 20, 6 } });  // no offset: right behind r2's data
        WriteTraf(w, h1, { r1 });
        WriteTraf(w, Tfhd{ 2, 0 }, { r2, r3 });
        w.end();
        w.begin("mdat").zeros(400).end();
        Parsed p(w.data());
        Loc a = Sample(p.Track(1), 1), b = Sample(p.Track(2), 0), e = Sample(p.Track(2), 1);
        EXPECT_EQ(a.pos, (LONGLONG)moof + 135);
        EXPECT_EQ(b.pos, (LONGLONG)moof + 170 + 8);
        EXPECT_EQ(e.pos, (LONGLONG)moof + 178 + 50);
    }
}

TEST(Fragments, IndexEntriesAndSeeks) {
    // Four fragments of one run each: 3 samples of 3000 units.
    BoxWriter w;
    WriteFragmentedMovie(w, { EmptyTrack(1) });
    std::vector<size_t> moofs;
    for (int f = 0; f < 4; ++f) {
        moofs.push_back(w.size());
        w.begin("moof");
        Tfhd h{ 1, 0x20000 };
        TrunSpec r = SizedRun({ { 3000, 10 }, { 3000, 11 }, { 3000, 12 } });
        r.flags |= 0x1;
        r.dataOffset = 0;
        WriteTraf(w, h, { r });
        w.end();
        w.begin("mdat").zeros(33).end();
    }
    Parsed p(w.data());
    trakBox* t = p.Track(1);
    t->m_timescale = 1000;
    ASSERT_TRUE(t->m_fragmentIndex.SetCount(3));
    const LONGLONG times[3] = { 0, 1000, 2000 };
    for (int i = 0; i < 3; ++i) t->m_fragmentIndex[i] = { times[i], (LONGLONG)moofs[i], 1, 1, 1 };
    EXPECT_EQ(t->FindFragmentIndexEntry(1500, 0, 2), 1);
    EXPECT_EQ(t->FindFragmentIndexEntry(2000, 0, 2), 2);
    EXPECT_EQ(t->FindFragmentIndexEntry(-5, 0, 2), 0);
    EXPECT_EQ(t->FindFragmentIndexEntry(99999, 0, 2), 2);

    // An entry at 90000 naming the third sample of its run: the run starts
    // 2 x 3000 earlier, so that sample starts at 90000.
    t->m_fragmentIndex[2] = { 90000, (LONGLONG)moofs[2], 1, 1, 3 };
    ASSERT_EQ(t->LoadFragmentsToTime(0), S_OK);
    EXPECT_EQ(t->SeekFragment(90000), S_OK);
    EXPECT_EQ(t->m_baseTime, 84000);
    Loc s2 = Sample(t, 2);
    EXPECT_EQ(s2.start, 90000);
    EXPECT_EQ(s2.bytes, 12);
    EXPECT_EQ(Sample(t, 0).pos, (LONGLONG)moofs[2]);  // data offset 0 from the 'moof'
    // the tables then grow from there: the fourth fragment follows
    Loc s3 = Sample(t, 3);
    EXPECT_EQ(s3.start, 93000);
    EXPECT_EQ(Sample(t, 6).hr, S_FALSE);

    // Seeks inside the loaded fragments, or less than 5 seconds past them, change nothing.
    const DWORD identity = t->m_tables->m_identity;
    for (LONGLONG to : { 84000LL, 95000LL, 106000LL }) {
        EXPECT_EQ(t->SeekFragment(to), S_OK);
        ASSERT_NE(t->m_tables, nullptr);
        EXPECT_EQ(t->m_tables->m_identity, identity) << to;
    }
    // one further back restarts at the indexed fragment
    EXPECT_EQ(t->SeekFragment(1200), S_OK);
    EXPECT_NE(t->m_tables->m_identity, identity);
    EXPECT_EQ(t->m_baseTime, 1000);
    EXPECT_EQ(Sample(t, 0).pos, (LONGLONG)moofs[1]);
    EXPECT_EQ(Sample(t, 0).start, 1000);
}

TEST(Fragments, CutFilesEndCleanly) {
    // A real fragmented file cut at many points: every sample the cut file still
    // gives matches the whole file's, and the walk ends.
    REQUIRE_FFMPEG();
    const std::string path = media::Make("frag_small.mp4",
                                         "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
                                         "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=2 "
                                         "-c:v libx264 -g 10 -c:a aac -movflags frag_keyframe+empty_moov");
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> file = ReadHostFile(path);
    ASSERT_GT(file.size(), 2000u);
    std::map<std::pair<DWORD, LONGLONG>, std::pair<LONGLONG, LONGLONG>> whole;
    {
        Parsed p(file);
        for (size_t i = 0; i < p.source.GetTrackCount(); ++i) {
            trakBox* t = p.source.GetTrack(i);
            for (LONGLONG k = 0;; ++k) {
                Loc l = Sample(t, k);
                if (l.hr != S_OK) break;
                whole[{ t->m_trackId, k }] = { l.pos, l.bytes };
            }
        }
        ASSERT_GT(whole.size(), 60u);
    }
    const size_t step = file.size() / 211 + 1;
    for (size_t cut = 1300; cut < file.size(); cut += step) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<uint8_t> part(file.begin(), file.begin() + cut);
        ScopedReader r(part);
        CIsoDmxSource src(r.r, 0);
        if (src.ParseFile() != S_OK) continue;  // cut inside the movie box
        for (size_t i = 0; i < src.GetTrackCount(); ++i) {
            trakBox* t = src.GetTrack(i);
            t->LoadFragmentsToTime(t->RefTimeToMediaTime(50000000));
            LONGLONG k = 0;
            for (; k < 10000; ++k) {
                Loc l = Sample(t, k);
                if (l.hr != S_OK) break;
                auto it = whole.find({ t->m_trackId, k });
                ASSERT_NE(it, whole.end());
                EXPECT_EQ(l.pos, it->second.first);
                EXPECT_EQ(l.bytes, it->second.second);
            }
            ASSERT_LT(k, 10000);
            EXPECT_NE(t->m_fragmentStatus, S_OK);
        }
    }
}

// ffmpeg's fragmented files, checked at the track level against ffprobe.
namespace {
struct FragCase {
    const char* name;
    std::string args;
    bool indexed;  // written with an 'mfra'
};

std::vector<FragCase> FragCases() {
    const std::string in = "-f lavfi -i testsrc=size=160x120:rate=25:duration=12 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 ";
    const std::string codecs = in + "-c:v libx264 -bf 2 -g 25 -c:a aac -b:a 64k ";
    std::vector<FragCase> cases;
    for (const corpus::MediaCase& c : corpus::FragmentedFiles()) cases.push_back({ c.name, c.args, true });
    for (const FragCase& c : {
        FragCase{ "frag_default_base.mp4", codecs + "-movflags frag_keyframe+empty_moov+default_base_moof", true },
        FragCase{ "frag_no_index.mp4", codecs + "-movflags frag_keyframe+empty_moov+skip_trailer", false },
        // fragments of 2 seconds with a key frame every 10 frames: several per run
        FragCase{ "frag_keys_in_run.mp4",
                  in + "-c:v libx264 -bf 2 -g 10 -c:a aac -movflags empty_moov -frag_duration 2000000", true } })
        cases.push_back(c);
    return cases;
}

struct Probed {
    std::string path;
    std::vector<media::Stream> streams;
    std::vector<media::Packet> packets;
    std::vector<const media::Packet*> Of(int stream) const {
        std::vector<const media::Packet*> v;
        for (auto& p : packets)
            if (p.stream == stream) v.push_back(&p);
        return v;
    }
};

bool MakeAndProbe(const FragCase& c, Probed* out) {
    out->path = media::Make(c.name, c.args);
    return !out->path.empty() && media::Probe(out->path, &out->streams, &out->packets);
}
}  // namespace

TEST(FragmentsReal, EverySampleMatchesFfprobe) {
    REQUIRE_FFMPEG();
    for (const FragCase& c : FragCases()) {
        SCOPED_TRACE(c.name);
        Probed pr;
        ASSERT_TRUE(MakeAndProbe(c, &pr));
        CIsoDmxSourceList sources;
        ASSERT_EQ(CIsoDmx::OpenSourceByName(host::WinPath(pr.path).c_str(), 0, &sources), S_OK);
        CIsoDmxSource* src = sources.Get(0);
        ASSERT_EQ(src->ParseFile(), S_OK);
        ASSERT_EQ(src->ReadFragmentIndex(), S_OK);
        EXPECT_TRUE(src->m_fragmented);
        ASSERT_EQ(src->GetTrackCount(), pr.streams.size());
        for (size_t si = 0; si < pr.streams.size(); ++si) {
            SCOPED_TRACE("stream " + std::to_string(si) + " " + pr.streams[si].codecName);
            trakBox* t = src->GetTrack(si);
            const auto mine = pr.Of((int)si);
            ASSERT_GT(mine.size(), 100u);
            EXPECT_EQ(t->m_fragmentIndex.IsEmpty(), !c.indexed);
            // At connection only the first 5 seconds (and the fragment that
            // reaches past them) are loaded.
            t->LoadFragmentsToTime(t->RefTimeToMediaTime(50000000));
            const ULONGLONG loaded = t->GetSampleCount();
            EXPECT_GT(t->MediaTimeToRefTime(t->GetTablesDuration()), 50000000);
            EXPECT_LT(t->MediaTimeToRefTime(t->GetTablesDuration()), 80000000);
            EXPECT_LT(loaded, mine.size() * 3 / 4);
            LONGLONG start0 = 0;
            for (size_t k = 0; k < mine.size(); ++k) {
                SCOPED_TRACE("sample " + std::to_string(k));
                Loc l = Sample(t, (LONGLONG)k);
                ASSERT_EQ(l.hr, S_OK);
                if (k == 0) start0 = l.start;
                ASSERT_EQ(l.bytes, mine[k]->size);
                if (mine[k]->pos >= 0) {
                    ASSERT_EQ(l.pos, mine[k]->pos);
                }
                ASSERT_EQ(l.count, 1u);
                ASSERT_EQ(l.start - start0, mine[k]->dts - mine[0]->dts);
                ASSERT_GT(l.stop, l.start);
                ASSERT_EQ(t->IsSyncSample((LONGLONG)k) != FALSE, mine[k]->key);
            }
            EXPECT_EQ(Sample(t, (LONGLONG)mine.size()).hr, S_FALSE);
            EXPECT_EQ(t->GetSampleCount(), mine.size());
            EXPECT_EQ(t->m_fragmentStatus, S_FALSE);
        }
    }
}

TEST(FragmentsReal, SeekThroughTheIndexLandsOnTheIndexedFragment) {
    REQUIRE_FFMPEG();
    for (const FragCase& c : FragCases()) {
        SCOPED_TRACE(c.name);
        Probed pr;
        ASSERT_TRUE(MakeAndProbe(c, &pr));
        const std::vector<uint8_t> file = ReadHostFile(pr.path);
        Parsed p(file);
        ASSERT_EQ(p.source.ReadFragmentIndex(), S_OK);
        for (size_t si = 0; si < p.source.GetTrackCount(); ++si) {
            SCOPED_TRACE("stream " + std::to_string(si));
            trakBox* t = p.source.GetTrack(si);
            const auto mine = pr.Of((int)si);
            // Nothing loaded yet: the movie box's empty tables plus 5 seconds cover
            // no later entry, so a seek to one starts at its fragment.
            const DWORD identity = t->m_tables->m_identity;
            if (!c.indexed) {
                // without an index a seek keeps reading on from what is loaded
                EXPECT_EQ(t->SeekFragment(t->RefTimeToMediaTime(110000000)), S_OK);
                ASSERT_NE(t->m_tables, nullptr);
                EXPECT_EQ(t->m_tables->m_identity, identity);
                continue;
            }
            ASSERT_GE(t->m_fragmentIndex.GetCount(), 4u);
            // the last indexed fragment: well past the loaded 5 seconds
            const FragmentIndexEntry e = t->m_fragmentIndex[t->m_fragmentIndex.GetCount() - 1];
            ASSERT_EQ(t->SeekFragment(e.time), S_OK);
            ASSERT_NE(t->m_tables, nullptr);
            EXPECT_NE(t->m_tables->m_identity, identity);
            EXPECT_EQ(e.sampleNumber, 1u);
            // the first sample is the first of this track behind the indexed 'moof'
            size_t k0 = 0;
            while (k0 < mine.size() && mine[k0]->pos < e.moofOffset) ++k0;
            ASSERT_LT(k0, mine.size());
            LONGLONG sync = -1;
            ASSERT_EQ(t->TimeToSyncSample(e.time, &sync), S_OK);
            EXPECT_EQ(sync, 0);
            // Video decodes on the whole track's timeline: the index time is the
            // indexed sample's presentation time, less its composition offset.
            if (pr.streams[si].codecType == "video") { EXPECT_EQ(t->m_baseTime, mine[k0]->dts - mine[0]->dts); }
            for (size_t k = k0; k < mine.size(); ++k) {
                SCOPED_TRACE("sample " + std::to_string(k));
                Loc l = Sample(t, (LONGLONG)(k - k0));
                ASSERT_EQ(l.hr, S_OK);
                EXPECT_EQ(l.pos, mine[k]->pos);
                EXPECT_EQ(l.bytes, mine[k]->size);
                EXPECT_EQ(l.start - t->m_baseTime, mine[k]->dts - mine[k0]->dts);
                EXPECT_EQ(t->IsSyncSample((LONGLONG)(k - k0)) != FALSE, mine[k]->key);
            }
            EXPECT_EQ(Sample(t, (LONGLONG)(mine.size() - k0)).hr, S_FALSE);
            // back to the start: the first entry, decoded from 0 as when read from the start
            ASSERT_EQ(t->SeekFragment(0), S_OK);
            EXPECT_EQ(Sample(t, 0).pos, mine[0]->pos);
            EXPECT_EQ(Sample(t, 0).start, 0);
        }
    }
}
