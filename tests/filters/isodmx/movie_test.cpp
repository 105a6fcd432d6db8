#include <gtest/gtest.h>
#include "filters/isodmx/source.h"
#include "fixtures.h"

namespace {
struct Source {
    ScopedReader reader;
    CIsoDmxSource source;
    explicit Source(const std::vector<uint8_t>& file, DWORD wanted = 0) : reader(file), source(reader.r, wanted) {}
};

void WriteTrex(BoxWriter& w, uint32_t track, uint32_t dur) {
    w.beginFull("trex", 0, 0).u32(track).u32(1).u32(dur).u32(77).u32(0x10000).end();
}

// A 'tfra' box: version, length word, entries of {time, offset, traf, trun, sample}.
void WriteTfra(BoxWriter& w, uint8_t version, uint32_t track, uint32_t lengths,
               const std::vector<std::array<uint64_t, 5>>& entries) {
    w.beginFull("tfra", version, 0).u32(track).u32(lengths).u32((uint32_t)entries.size());
    const int len[3] = { (int)((lengths >> 4) & 3) + 1, (int)((lengths >> 2) & 3) + 1, (int)(lengths & 3) + 1 };
    for (auto& e : entries) {
        if (version == 1) w.u64(e[0]).u64(e[1]);
        else w.u32((uint32_t)e[0]).u32((uint32_t)e[1]);
        for (int k = 0; k < 3; ++k)
            for (int b = len[k] - 1; b >= 0; --b) w.u8((uint8_t)(e[2 + k] >> (8 * b)));
    }
    w.end();
}

// Appends 'mfra' with the given tfra writer, and its 'mfro'.
template <class F>
void WriteMfra(BoxWriter& w, F tfras) {
    const size_t start = w.size();
    w.begin("mfra");
    tfras(w);
    w.beginFull("mfro", 0, 0).u32(0).end();
    w.end();
    w.Patch32(w.size() - 4, (uint32_t)(w.size() - start));
}
}  // namespace

TEST(MovieScan, SkipsTopLevelBoxesUpToMoov) {
    BoxWriter w;
    WriteFtyp(w);
    w.begin("free").zeros(100).end();
    w.begin64("mdat").zeros(5000).end();
    const size_t moovAt = w.size();
    w.begin("moov");
    WriteMvhd(w, 600, 6000);
    WriteTrak(w, SimpleTrack(1, 3));
    w.end();
    const size_t moovEnd = w.size();
    w.begin("moof").u32(0xDEADBEEF).end();  // after the movie: not read
    Source s(w.data());
    ASSERT_EQ(s.source.ParseFile(), S_OK);
    EXPECT_EQ(s.source.GetTrackCount(), 1u);
    ASSERT_NE(s.source.m_movieHeader, nullptr);
    EXPECT_EQ(s.source.m_movieHeader->m_duration, 100000000);
    EXPECT_EQ(s.source.m_movieHeader->m_timescale, 600u);
    EXPECT_EQ(s.source.m_parsePosition, (LONGLONG)moovEnd);
    EXPECT_FALSE(s.source.m_fragmented);
    ASSERT_NE(s.source.m_movie, nullptr);
    EXPECT_EQ(s.source.m_movie->m_type, IsoFourCC("moov"));
    (void)moovAt;
    // skipping reads headers only: one 8-byte read each for ftyp and free, two for the mdat
    EXPECT_LT(s.reader.r->reads, 200);
}

TEST(MovieScan, FilesWithoutMovie) {
    struct Case { const char* name; std::vector<uint8_t> bytes; };
    BoxWriter a;
    WriteFtyp(a);
    a.begin("mdat").zeros(10).end();
    BoxWriter b;
    WriteFtyp(b);
    b.u32(0).fourcc("mdat").zeros(100);  // runs to the end
    b.begin("moov").end();               // inside the mdat, never seen
    BoxWriter c;
    WriteFtyp(c);
    c.u32(0x10).bytes("mo", 2);           // cut inside a header
    const Case cases[] = { { "noMoov", a.data() }, { "mdatToEnd", b.data() }, { "truncatedHeader", c.data() },
                           { "empty", {} } };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Source s(k.bytes);
        EXPECT_EQ(s.source.ParseFile(), S_OK);
        EXPECT_EQ(s.source.GetTrackCount(), 0u);
        EXPECT_EQ(s.source.m_movie, nullptr);
    }
}

TEST(MovieScan, BadSizesFailInsteadOfLooping) {
    // A 64-bit size of 0, or one below the header, used to give a negative payload
    // that moved the scan back onto the same header for ever.
    struct Case { const char* name; uint64_t size; };
    const Case cases[] = { { "zero", 0 }, { "belowHeader", 8 }, { "aboveSigned", 0xFFFFFFFFFFFFFFF0ULL } };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BoxWriter w;
        WriteFtyp(w);
        w.u32(1).fourcc("free").u64(k.size).zeros(32);
        Source s(w.data());
        EXPECT_EQ(s.source.ParseFile(), ISO_E_FORMAT);
    }
    BoxWriter w;
    WriteFtyp(w);
    w.u32(4).fourcc("free").zeros(32);
    Source s(w.data());
    EXPECT_EQ(s.source.ParseFile(), ISO_E_FORMAT);
    // inside the movie box too
    BoxWriter m;
    m.begin("moov").u32(1).fourcc("udta").u64(0).zeros(16).end();
    Source sm(m.data());
    EXPECT_EQ(sm.source.ParseFile(), ISO_E_FORMAT);
}

TEST(MovieScan, OnlyFirstMovieAndMovieHeaderCount) {
    BoxWriter w;
    w.begin("moov");
    WriteMvhd(w, 1000, 3000);
    WriteMvhd(w, 10, 1);
    WriteTrak(w, SimpleTrack(1, 2));
    w.end();
    w.begin("moov");
    WriteTrak(w, SimpleTrack(2, 2));
    w.end();
    Source s(w.data());
    ASSERT_EQ(s.source.ParseFile(), S_OK);
    EXPECT_EQ(s.source.m_movieHeader->m_duration, 30000000);
    ASSERT_EQ(s.source.GetTrackCount(), 1u);
    EXPECT_EQ(s.source.GetTrack(0)->m_trackId, 1u);
    // a movie box cut by the end of the file: the short read ends the parse as
    // the end of the data, the complete tracks stay
    BoxWriter cut;
    cut.u32(1).fourcc("moov").u64(0x7FFFFFFFFFFFFFF0ULL);
    WriteTrak(cut, SimpleTrack(1, 2));
    cut.u32(100).bytes("tr", 2);
    Source sc(cut.data());
    EXPECT_EQ(sc.source.ParseFile(), S_FALSE);
    EXPECT_EQ(sc.source.GetTrackCount(), 1u);
}

TEST(MovieScan, WantedTrackOnly) {
    Source s(MovieFile({ SimpleTrack(1, 2), SimpleTrack(2, 3), SimpleTrack(3, 4) }), 2);
    ASSERT_EQ(s.source.ParseFile(), S_OK);
    ASSERT_EQ(s.source.GetTrackCount(), 1u);
    EXPECT_EQ(s.source.GetTrack(0)->m_trackId, 2u);
    EXPECT_EQ(s.source.FindTrack(2), s.source.GetTrack(0));
    EXPECT_EQ(s.source.FindTrack(1), nullptr);
}

TEST(MovieScan, MovieExtendsAndTrackDefaults) {
    // mvex behind the tracks: the defaults reach track 2
    BoxWriter w;
    WriteFtyp(w);
    w.begin("moov");
    WriteMvhd(w, 1000, 0);
    WriteTrak(w, SimpleTrack(1, 1));
    WriteTrak(w, SimpleTrack(2, 1));
    w.begin("mvex").beginFull("mehd", 0, 0).u32(5).end();
    WriteTrex(w, 2, 512);
    WriteTrex(w, 9, 1);  // no such track
    w.end();
    w.end();
    const LONGLONG afterMoov = (LONGLONG)w.size();
    w.begin("moof").zeros(8).end();
    Source s(w.data());
    ASSERT_EQ(s.source.ParseFile(), S_OK);
    EXPECT_TRUE(s.source.m_fragmented);
    trakBox* t1 = s.source.FindTrack(1);
    trakBox* t2 = s.source.FindTrack(2);
    EXPECT_EQ(t2->m_defaultSampleDuration, 512u);
    EXPECT_EQ(t2->m_defaultSampleSize, 77u);
    EXPECT_EQ(t2->m_defaultSampleFlags, 0x10000u);
    for (trakBox* t : { t1, t2 }) {
        EXPECT_TRUE(t->m_fragmented);
        // every track knows every 'trex' size, for other tracks' fragments
        ASSERT_EQ(t->m_trexSizes.GetCount(), 2u);
        EXPECT_EQ(t->m_trexSizes[0].trackId, 2u);
        EXPECT_EQ(t->m_trexSizes[0].sampleSize, 77u);
        EXPECT_EQ(t->m_trexSizes[1].trackId, 9u);
        EXPECT_EQ(t->m_fragmentPosition, afterMoov);
        EXPECT_EQ(t->m_fragmentRemaining, ISO_REMAINING_ALL - afterMoov);
    }
    // mvex before the tracks: no track for its trex, still fragmented
    BoxWriter b;
    b.begin("moov").begin("mvex");
    WriteTrex(b, 1, 512);
    b.end();
    WriteTrak(b, SimpleTrack(1, 1));
    b.end();
    Source sb(b.data());
    ASSERT_EQ(sb.source.ParseFile(), S_OK);
    EXPECT_TRUE(sb.source.m_fragmented);
    EXPECT_EQ(sb.source.GetTrack(0)->m_defaultSampleDuration, 0u);
    // a trex cut short fails and leaves the movie unfragmented
    BoxWriter c;
    c.begin("moov");
    WriteTrak(c, SimpleTrack(1, 1));
    c.begin("mvex").beginFull("trex", 0, 0).u32(1).u32(1).end().end();
    c.end();
    Source sc(c.data());
    EXPECT_EQ(sc.source.ParseFile(), ISO_E_SHORT);
    EXPECT_FALSE(sc.source.m_fragmented);
    EXPECT_EQ(sc.source.GetTrackCount(), 1u);  // tracks kept before the failure stay
}

// The fragment duration of 'mehd': version 0 in 32 bits, version 1 in 64, from
// the first box that gives one. One too short, of another version or of all
// ones gives none, and the next one (777) counts; the boxes after it are read
// as ever.
TEST(MovieScan, FragmentDurationFromMovieExtendsHeader) {
    const struct { const char* what; std::vector<uint8_t> mehds; LONGLONG want; } cases[] = {
        { "version 0", { 0, 0, 0, 0, 0, 0, 0x30, 0x39 }, 12345 },
        { "version 1", { 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1 }, 0x200000001LL },
        { "version 1 cut to 32 bits", { 1, 0, 0, 0, 0, 0, 0, 5 }, 777 },
        { "version 2", { 2, 0, 0, 0, 0, 0, 0, 5 }, 777 },
        { "unknown (all ones)", { 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF }, 777 },
        { "version 1 beyond 63 bits", { 1, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 1 }, 777 },
        { "only its version", { 0, 0, 0, 0 }, 777 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoxWriter w;
        w.begin("moov");
        WriteMvhd(w, 1000, 0);
        WriteTrak(w, SimpleTrack(1, 1));
        w.begin("mvex").begin("mehd").bytes(c.mehds.data(), c.mehds.size()).end();
        w.beginFull("mehd", 0, 0).u32(777).end();
        WriteTrex(w, 1, 512);
        w.end();
        w.end();
        Source s(w.data());
        ASSERT_EQ(s.source.ParseFile(), S_OK);
        EXPECT_TRUE(s.source.m_fragmented);
        EXPECT_EQ(s.source.m_fragmentDuration, c.want);
        EXPECT_EQ(s.source.GetTrack(0)->m_defaultSampleDuration, 512u);
    }
}

TEST(FragmentIndex, ReadsSortsAndSkips) {
    BoxWriter w;
    w.begin("moov");
    WriteTrak(w, SimpleTrack(1, 1));
    WriteTrak(w, SimpleTrack(2, 1));
    w.end();
    WriteMfra(w, [](BoxWriter& m) {
        WriteTfra(m, 0, 1, 0x3F, { { { 3000, 0x5000, 1, 2, 0x01020304 } }, { { 1000, 0x1000, 0x10000, 1, 1 } } });
        WriteTfra(m, 1, 2, 0, { { { 0x100000000ULL, 0x200000000ULL, 1, 1, 200 } } });
        WriteTfra(m, 0, 7, 0, { { { 1, 1, 1, 1, 1 } } });  // no such track
    });
    Source s(w.data());
    ASSERT_EQ(s.source.ParseFile(), S_OK);
    ASSERT_EQ(s.source.ReadFragmentIndex(), S_OK);
    const auto& a = s.source.FindTrack(1)->m_fragmentIndex;
    ASSERT_EQ(a.GetCount(), 2u);
    EXPECT_EQ(a[0].time, 1000);  // sorted by time
    EXPECT_EQ(a[0].moofOffset, 0x1000);
    EXPECT_EQ(a[0].trafNumber, 0x10000u);
    EXPECT_EQ(a[1].time, 3000);
    EXPECT_EQ(a[1].sampleNumber, 0x01020304u);
    EXPECT_EQ(a[1].trunNumber, 2u);
    const auto& b = s.source.FindTrack(2)->m_fragmentIndex;
    ASSERT_EQ(b.GetCount(), 1u);
    EXPECT_EQ(b[0].time, 0x100000000LL);
    EXPECT_EQ(b[0].moofOffset, 0x200000000LL);
    EXPECT_EQ(b[0].sampleNumber, 200u);
}

TEST(FragmentIndex, AbsentPartialAndHostile) {
    auto movie = [] {
        BoxWriter w;
        w.begin("moov");
        WriteTrak(w, SimpleTrack(1, 1));
        w.end();
        return w;
    };
    {   // no mfro at the end
        BoxWriter w = movie();
        w.begin("free").zeros(20).end();
        Source s(w.data());
        ASSERT_EQ(s.source.ParseFile(), S_OK);
        EXPECT_EQ(s.source.ReadFragmentIndex(), S_OK);
        EXPECT_TRUE(s.source.FindTrack(1)->m_fragmentIndex.IsEmpty());
    }
    {   // still arriving: nothing is read
        BoxWriter w = movie();
        WriteMfra(w, [](BoxWriter& m) { WriteTfra(m, 0, 1, 0, { { { 1, 2, 1, 1, 1 } } }); });
        Source s(w.data());
        ASSERT_EQ(s.source.ParseFile(), S_OK);
        s.reader.r->availableOverride = (LONGLONG)w.size() - 1;
        const long long reads = s.reader.r->reads;
        EXPECT_EQ(s.source.ReadFragmentIndex(), S_OK);
        EXPECT_EQ(s.reader.r->reads, reads);
        EXPECT_TRUE(s.source.FindTrack(1)->m_fragmentIndex.IsEmpty());
    }
    {   // an mfro size larger than the file points before its start: ignored
        BoxWriter w = movie();
        WriteMfra(w, [](BoxWriter& m) { WriteTfra(m, 0, 1, 0, { { { 1, 2, 1, 1, 1 } } }); });
        w.Patch32(w.size() - 4, 0xFFFFFFF0);
        Source s(w.data());
        ASSERT_EQ(s.source.ParseFile(), S_OK);
        EXPECT_EQ(s.source.ReadFragmentIndex(), S_OK);
        EXPECT_TRUE(s.source.FindTrack(1)->m_fragmentIndex.IsEmpty());
    }
    {   // an mfro pointing at something else
        BoxWriter w = movie();
        WriteMfra(w, [](BoxWriter& m) { m.begin("free").end(); });
        w.Patch32(w.size() - 4, 16);
        Source s(w.data());
        ASSERT_EQ(s.source.ParseFile(), S_OK);
        EXPECT_EQ(s.source.ReadFragmentIndex(), S_OK);
    }
    {   // an entry count whose product wraps in 32 bits, checked before the index grows
        BoxWriter w = movie();
        WriteMfra(w, [](BoxWriter& m) {
            m.beginFull("tfra", 1, 0).u32(1).u32(0x3F).u32(0x10000000).zeros(28).end();
        });
        Source s(w.data());
        ASSERT_EQ(s.source.ParseFile(), S_OK);
        EXPECT_EQ(s.source.ReadFragmentIndex(), ISO_E_SHORT);
        EXPECT_TRUE(s.source.FindTrack(1)->m_fragmentIndex.IsEmpty());
    }
    {   // a tfra larger than its mfra
        BoxWriter w = movie();
        WriteMfra(w, [](BoxWriter& m) { m.u32(0x1000).fourcc("tfra").u32(0).u32(1); });
        Source s(w.data());
        ASSERT_EQ(s.source.ParseFile(), S_OK);
        EXPECT_EQ(s.source.ReadFragmentIndex(), ISO_E_FORMAT);
    }
    {   // the file is shorter than an mfro
        Source s(std::vector<uint8_t>(10, 0));
        EXPECT_EQ(s.source.ReadFragmentIndex(), S_OK);
    }
}

TEST(SourceList, AppendsAndOwns) {
    CIsoDmxSourceList list;
    ScopedReader r(MovieFile({ SimpleTrack(1, 1) }));
    for (int i = 0; i < 3; ++i) {
        CIsoDmxSource* s = new CIsoDmxSource(r.r, 0);
        ASSERT_EQ(s->ParseFile(), S_OK);
        ASSERT_EQ(list.Append(&s), S_OK);
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(r.r->refs(), 1 + 3 * 2);  // each source and each track hold the reader
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(r.r->refs(), 1);
}
