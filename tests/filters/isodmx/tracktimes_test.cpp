// Track times and sync samples over hand-made tables.
#include <gtest/gtest.h>
#include "filters/isodmx/source.h"
#include "fixtures.h"

namespace {
// The reader is declared before the source because members are built in that order and the source
// takes reader.r.
struct OneTrack {
    ScopedReader reader;
    CIsoDmxSource source;
    explicit OneTrack(const TrackSpec& t) : reader(MovieFile({ t })), source(reader.r, 0) {
        EXPECT_EQ(source.ParseFile(), S_OK);
    }
    trakBox* track() { return source.GetTrack(0); }
};

TrackSpec Track(uint32_t timescale, std::vector<std::pair<uint32_t, int32_t>> stts, std::vector<uint32_t> stss) {
    TrackSpec t;
    t.mediaHeader = "vmhd";
    t.entryCode = "avc1";
    t.entryBody.assign(78, 0);
    t.timescale = timescale;
    t.stts = std::move(stts);
    // One chunk holds every sample: { 2, 100 } and { 3, 200 } give n = 5.
    uint32_t n = 0;
    for (auto& e : t.stts) n += e.first;
    t.stsc = { { 1, n, 1 } };
    t.constantSize = 10;
    t.offsets = { 1000 };
    // An empty list means no 'stss' box at all, which makes each sample a sync sample.
    t.hasStss = !stss.empty();
    t.stss = std::move(stss);
    return t;
}
}  // namespace

// One unit at 90000 is 111.1 reference units of 100 ns and gives 111; five at 44100 are 1133.8 and
// give 1134.
TEST(TrackTimes, ConversionsRoundToTheNearestUnit) {
    const struct { uint32_t scale; LONGLONG in; bool toRef; LONGLONG out; } cases[] = {
        { 90000, 10000000, false, 90000 }, { 90000, 1, true, 111 }, { 44100, 5, true, 1134 },
        { 1000, 33, true, 330000 },
    };
    for (const auto& c : cases) {
        OneTrack o(Track(c.scale, { { 1, 1 } }, {}));
        trakBox* t = o.track();
        EXPECT_EQ(c.toRef ? t->MediaTimeToRefTime(c.in) : t->RefTimeToMediaTime(c.in), c.out) << c.scale;
    }
    OneTrack o(Track(1000, { { 1, 1 } }, {}));
    LONGLONG a = 33, b = 66;  // the stop as start plus the converted length
    o.track()->MediaTimesToRefTimes(&a, &b);
    EXPECT_EQ(a, 330000);
    EXPECT_EQ(b, 660000);
}

TEST(TrackTimes, TimeToSampleAndSyncSamples) {
    // The samples start at 0, 100, 200, 400 and 600 and the table ends at 800. Beyond it the last
    // duration goes on: 1400 lies 600 past the end, three more samples of 200, hence 5 + 3 = 8.
    OneTrack o(Track(1000, { { 2, 100 }, { 3, 200 } }, {}));
    trakBox* t = o.track();
    const struct { LONGLONG time, sample; } cases[] = { { 150, 1 }, { 200, 2 }, { 700, 4 }, { 999, 5 }, { 1400, 8 } };
    for (const auto& c : cases) {
        LONGLONG i = -1;
        EXPECT_EQ(t->TimeToSampleNumber(c.time, &i), S_OK);
        EXPECT_EQ(i, c.sample) << c.time;
    }
    // No 'stss': every sample is a sync sample.
    LONGLONG s = -1;
    EXPECT_EQ(t->TimeToSyncSample(700, &s), S_OK);
    EXPECT_EQ(s, 4);
    EXPECT_TRUE(t->IsSyncSample(3));

    // 'stss' numbers count from 1 but sample numbers here from 0, so the sync samples are 0, 30
    // and 60.
    OneTrack k(Track(1000, { { 100, 10 } }, { 1, 31, 61 }));
    t = k.track();
    EXPECT_EQ(t->TimeToSyncSample(455, &s), S_OK);  // time in sample 45
    EXPECT_EQ(s, 30);
    EXPECT_EQ(t->GetPrevSyncSample(29, &s), S_OK);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(t->GetNextSyncSample(31, &s), S_OK);
    EXPECT_EQ(s, 60);
    EXPECT_EQ(t->GetNextSyncSample(61, &s), 1);
    EXPECT_TRUE(t->IsSyncSample(30));
    EXPECT_FALSE(t->IsSyncSample(31));
    EXPECT_FALSE(t->IsSyncSample(-2));
    EXPECT_TRUE(t->NeedsKeyFrameSeek());

    // Sync samples 4 and 8: a search back from 2 finds none, returns 1 (S_FALSE) and sets the
    // result to 0.
    OneTrack late(Track(1000, { { 20, 10 } }, { 5, 9 }));
    EXPECT_EQ(late.track()->GetPrevSyncSample(2, &s), 1);  // none at or before
    EXPECT_EQ(s, 0);
    EXPECT_EQ(late.track()->GetPrevSyncSample(-1, &s), 1);
}

// The three zero durations become 1 in the table itself, so these samples start at 0, 1 and 2, and
// time 2 finds sample 2.
TEST(TrackTimes, ZeroDurationsAreRepairedOnce) {
    OneTrack o(Track(1000, { { 3, 0 }, { 2, 10 } }, {}));
    trakBox* t = o.track();
    LONGLONG i = -1;
    EXPECT_EQ(t->TimeToSampleNumber(2, &i), S_OK);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(t->m_tables->m_timeToSample[0].sampleDuration, 1);
}
