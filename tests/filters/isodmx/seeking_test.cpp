// Seeking through the output pins of the ISO demultiplexer in a real Wine
// graph: where delivery starts, the time stamps, preroll, the stop position,
// rates 2 and -1, and repositioning while the graph runs (with a flush).
#include <gtest/gtest.h>
#include <cmath>
#include "playcheck.h"

using namespace playcheck;

namespace {

const REFERENCE_TIME kSecond = 10000000;

// A delivered sample as the rules predict it.
struct Want {
    size_t index;
    REFERENCE_TIME start, stop;
    bool preroll;
};

LONGLONG Trunc(double v) { return (LONGLONG)v; }  // toward zero, as the push loop does

// Index of the last sample starting at or before t (0 when t is before the first).
size_t SampleAt(const Probed& p, int stream, REFERENCE_TIME t) {
    size_t i = 0;
    while (i + 1 < p.packets[stream].size() && p.Time(stream, i + 1) <= t) ++i;
    return i;
}

// Last sync sample at or before i; -1 when there is none.
long SyncAtOrBefore(const Probed& p, int stream, long i) {
    for (; i >= 0; --i)
        if (p.packets[stream][i].key) return i;
    return -1;
}

// What a pin delivers for the segment (start, stop, rate). keySeek: the track
// starts one sync sample early on forward play.
std::vector<Want> Expected(const Probed& p, int stream, REFERENCE_TIME start, REFERENCE_TIME stop, double rate,
                           bool keySeek) {
    std::vector<Want> out;
    const auto& k = p.packets[stream];
    long first = SyncAtOrBefore(p, stream, (long)SampleAt(p, stream, start));
    if (rate > 0 && keySeek && first > 0) first = SyncAtOrBefore(p, stream, first - 1);
    if (rate < 0) stop = 0;  // playing backwards runs to the beginning
    const double adjustedStop = (double)(stop - start) / rate;  // an open stop stays beyond every sample
    for (long i = first; i >= 0 && i < (long)k.size();) {
        LONGLONG s = Trunc((double)(p.Time(stream, i) - start) / rate);
        LONGLONG e = Trunc((double)(p.End(stream, i) - start) / rate);
        if (rate < 0) std::swap(s, e);
        const bool preroll = e <= 10000;
        if (e < s) e = s + 1;
        out.push_back({ (size_t)i, s, e, preroll });
        if (rate < 0) {
            if (i == 0) break;
            i = SyncAtOrBefore(p, stream, i - 1);
            continue;
        }
        if ((double)e > adjustedStop) break;
        ++i;
    }
    return out;
}

void ExpectDelivery(const Probed& p, int stream, const std::vector<SinkSample>& got, const std::vector<Want>& want) {
    SCOPED_TRACE("stream " + std::to_string(stream));
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("delivered " + std::to_string(i) + " (packet " + std::to_string(want[i].index) + ")");
        const media::Packet& k = p.packets[stream][want[i].index];
        EXPECT_EQ(got[i].size, k.size);
        EXPECT_EQ(got[i].md5, k.md5);
        EXPECT_EQ(got[i].sync, k.key);
        EXPECT_NEAR((double)got[i].start, (double)want[i].start, 2.0);
        EXPECT_NEAR((double)got[i].stop, (double)want[i].stop, 2.0);
        EXPECT_EQ(got[i].preroll, want[i].preroll);
        EXPECT_EQ(got[i].discontinuity, i == 0);
    }
}

// Sets the positions on every output pin, as a graph does for each stream; the
// filter moves once (only its seeking pin passes them on).
HRESULT SeekAll(PlayGraph& g, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    HRESULT result = S_OK;
    for (auto& pin : g.outputs) {
        CComPtr<IMediaSeeking> s;
        HRESULT hr = pin->QueryInterface(IID_IMediaSeeking, (void**)&s);
        if (FAILED(hr)) return hr;
        LONGLONG c = start, e = stop;
        if (stop < 0 && FAILED(hr = s->GetDuration(&e))) return hr;  // -1: to the end
        hr = s->SetPositions(&c, AM_SEEKING_AbsolutePositioning, &e, AM_SEEKING_AbsolutePositioning);
        if (FAILED(hr)) result = hr;
        hr = s->SetRate(rate);
        if (FAILED(hr)) result = hr;
    }
    return result;
}

// Failure events waiting in the graph's queue.
std::vector<long> ErrorEvents(IMediaEvent* events) {
    std::vector<long> out;
    long code;
    LONG_PTR a, b;
    while (events->GetEvent(&code, &a, &b, 0) == S_OK) {
        if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) out.push_back((long)a);
        events->FreeEventParams(code, a, b);
    }
    return out;
}

// Runs until every sink saw end of stream; false on timeout.
bool RunToEnd(PlayGraph& g, DWORD timeoutMs = 60000) {
    if (FAILED(g.control->Run())) return false;
    bool all = true;
    for (CRecordingSink* s : g.sinks) all = s->WaitForEndOfStream(timeoutMs) && all;
    g.control->Stop();
    return all;
}

struct SeekCase {
    const char* name;
    const char* file;
    const char* args;
    bool keySeek;  // the video track starts one sync sample early
};

const SeekCase kFiles[] = {
    { "Avc", "seek-h264-aac.mp4",
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=6 -f lavfi -i sine=frequency=440:duration=6 "
      "-c:v libx264 -g 12 -bf 2 -c:a aac -b:a 64k", true },
    { "Mp4v", "seek-mp4v-aac.mp4",
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=6 -f lavfi -i sine=frequency=440:duration=6 "
      "-c:v mpeg4 -g 12 -bf 1 -c:a aac -b:a 64k", true },
    { "Hevc", "seek-h265-aac.mp4",
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=6 -f lavfi -i sine=frequency=440:duration=6 "
      "-c:v libx265 -x265-params log-level=none:keyint=12:min-keyint=12:scenecut=0:bframes=2 -tag:v hvc1 "
      "-c:a aac -b:a 64k", false },
};

struct Position {
    REFERENCE_TIME start, stop;  // stop -1: the end
    double rate;
};

const Position kPositions[] = {
    { 15000000, -1, 1.0 },            // 1.5 s, inside a group of pictures
    { 29000000, -1, 1.0 },            // 2.9 s
    { 10000000, 25000000, 1.0 },      // 1 s to 2.5 s: the stop is honoured
    { 40000000, -1, 2.0 },            // 4 s at twice the speed
    { 20000000, 45000000, 2.0 },      // 2 s to 4.5 s at twice the speed
    { 45000000, -1, -1.0 },           // 4.5 s backwards
    { 30000000, -1, -1.0 },           // 3 s backwards
    { 0, 0x7FFFFFFFFFFFFFFFLL, 1.0 },  // an open stop
    { 15000000, 0x7FFFFFFFFFFFFFFFLL, 0.5 },
};

class Seeking : public ::testing::TestWithParam<SeekCase> {};

// Seeking before Run: each position of the table in turn on one graph.
TEST_P(Seeking, PositionsBeforeRun) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const SeekCase& c = GetParam();
    const std::string file = media::Make(c.file, c.args);
    ASSERT_FALSE(file.empty());
    const Probed p = Probe(file);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.streams.size(), 2u);
    PlayGraph g;
    ASSERT_EQ(Open(g, file), S_OK) << g.failedStep;
    ASSERT_EQ(g.outputs.size(), 2u);
    for (const Position& pos : kPositions) {
        SCOPED_TRACE("start " + std::to_string(pos.start) + " stop " + std::to_string(pos.stop) + " rate " +
                     std::to_string(pos.rate));
        g.ClearResults();
        ASSERT_EQ(SeekAll(g, pos.start, pos.stop, pos.rate), S_OK);
        ASSERT_TRUE(RunToEnd(g)) << "no end of stream";
        const auto pins = g.Results();
        const REFERENCE_TIME stop = pos.stop >= 0 ? pos.stop : 0x7FFFFFFFFFFFFFFFLL;  // the duration ends no track early
        ExpectDelivery(p, 0, pins[0].samples, Expected(p, 0, pos.start, stop, pos.rate, c.keySeek));
        EXPECT_EQ(pins[0].endOfStreams, 1);
        if (pos.rate < 0) {
            // Audio cannot play backwards: end of stream at once, no samples, no segment.
            EXPECT_TRUE(pins[1].samples.empty());
            EXPECT_TRUE(pins[1].segments.empty());
        } else {
            ExpectDelivery(p, 1, pins[1].samples, Expected(p, 1, pos.start, stop, pos.rate, false));
            ASSERT_EQ(pins[1].segments.size(), 1u);
            EXPECT_EQ(pins[1].segments[0].start, pos.start);
            EXPECT_EQ(pins[1].segments[0].rate, pos.rate);
        }
        EXPECT_EQ(pins[1].endOfStreams, 1);
        ASSERT_EQ(pins[0].segments.size(), 1u);
        EXPECT_EQ(pins[0].segments[0].start, pos.start);
        EXPECT_EQ(pins[0].segments[0].rate, pos.rate);
        // With rate -1 the video's stamps increase from about 0.
        if (pos.rate < 0) {
            for (size_t i = 1; i < pins[0].samples.size(); ++i)
                EXPECT_GT(pins[0].samples[i].start, pins[0].samples[i - 1].start);
        }
        EXPECT_TRUE(ErrorEvents(g.events).empty());
    }
}

// Repositioning while the graph runs: the sinks see a flush and a new
// segment, and what follows is the new segment's delivery.
TEST_P(Seeking, WhileRunning) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const SeekCase& c = GetParam();
    const std::string file = media::Make(c.file, c.args);
    ASSERT_FALSE(file.empty());
    const Probed p = Probe(file);
    ASSERT_TRUE(p.ok);
    PlayGraph g;
    ASSERT_EQ(Open(g, file), S_OK) << g.failedStep;
    ASSERT_EQ(g.outputs.size(), 2u);
    for (CRecordingSink* s : g.sinks) s->delayMs = 4;  // keep the first pass running
    ASSERT_EQ(g.control->Run(), S_OK);
    const DWORD t0 = GetTickCount();
    while (g.sinks[0]->Snapshot().size() < 10 && GetTickCount() - t0 < 20000) Sleep(2);
    ASSERT_GE(g.sinks[0]->Snapshot().size(), 10u);
    const REFERENCE_TIME start = 35000000;
    ASSERT_EQ(SeekAll(g, start, -1, 1.0), S_OK);
    for (CRecordingSink* s : g.sinks) s->delayMs = 0;
    for (CRecordingSink* s : g.sinks) ASSERT_TRUE(s->WaitForEndOfStream(30000));
    g.control->Stop();
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("pin " + std::to_string(i));
        CRecordingSink* s = g.sinks[i];
        CAutoLock l(&s->m_dataLock);
        EXPECT_EQ(s->beginFlushes, 1);
        EXPECT_EQ(s->endFlushes, 1);
        ASSERT_EQ(s->segments.size(), s->segmentsAtEndFlush + 1);
        EXPECT_EQ(s->segments.back().start, start);
        EXPECT_EQ(s->segments.back().rate, 1.0);
        std::vector<SinkSample> after(s->samples.begin() + s->samplesAtEndFlush, s->samples.end());
        ExpectDelivery(p, (int)i, after, Expected(p, (int)i, start, 0x7FFFFFFFFFFFFFFFLL, 1.0, i == 0 && c.keySeek));
    }
    EXPECT_TRUE(ErrorEvents(g.events).empty());
}

INSTANTIATE_TEST_SUITE_P(Files, Seeking, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<SeekCase>& i) { return std::string(i.param.name); });

// Only the seeking pin passes positions on: with a connected audio pin that is
// the audio pin, even when the video pin was asked for IMediaSeeking first.
TEST(SeekingPin, ConnectedAudioPinTakesTheRole) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const std::string file = media::Make(kFiles[0].file, kFiles[0].args);
    ASSERT_FALSE(file.empty());
    PlayGraph g;
    ASSERT_EQ(Open(g, file), S_OK) << g.failedStep;
    ASSERT_EQ(g.outputs.size(), 2u);
    CComPtr<IMediaSeeking> video, audio;
    ASSERT_EQ(g.outputs[0]->QueryInterface(IID_IMediaSeeking, (void**)&video), S_OK);
    ASSERT_EQ(g.outputs[1]->QueryInterface(IID_IMediaSeeking, (void**)&audio), S_OK);
    LONGLONG pos = 3 * kSecond, cur = -1, stop = -1;
    EXPECT_EQ(video->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    EXPECT_EQ(video->SetRate(2.0), S_OK);
    ASSERT_EQ(audio->GetPositions(&cur, &stop), S_OK);
    EXPECT_EQ(cur, 0);
    double rate = 0;
    EXPECT_EQ(audio->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    EXPECT_EQ(audio->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    ASSERT_EQ(video->GetPositions(&cur, &stop), S_OK);
    EXPECT_EQ(cur, 3 * kSecond);
    // The first delivered video sample comes from the new position.
    ASSERT_TRUE(RunToEnd(g));
    const auto pins = g.Results();
    ASSERT_FALSE(pins[0].samples.empty());
    ASSERT_EQ(pins[0].segments.size(), 1u);
    EXPECT_EQ(pins[0].segments[0].start, 3 * kSecond);
    EXPECT_LT(pins[0].samples[0].start, 0);  // starts a group of pictures early
}

}  // namespace
