// Fragmented files played through a real Wine filter graph (File Source
// (Async), the demultiplexer, a recording sink on every pin): fragments are
// loaded as the pins push, and a start position goes through the index.
#include <gtest/gtest.h>
#include <algorithm>
#include "filters/isodmx/isodmx.h"
#include "support/graph.h"
#include "support/host.h"
#include "support/media.h"
#include "tools/graphkit/playgraph.h"
#include "mediacorpus.h"
#include "playcheck.h"

namespace {

struct FragmentedPlay {
    std::vector<media::Stream> streams;
    std::vector<media::Packet> packets;
    std::vector<PinResult> pins;
    HRESULT openResult = E_FAIL, playResult = E_FAIL;
};

// Plays from start to stop (100-ns units; -1: no stop given). PlayGraph sets the
// positions through every output pin: only the filter's seeking pin (the audio pin
// here) passes them on.
FragmentedPlay PlayFile(const std::string& file, LONGLONG start, LONGLONG stop) {
    FragmentedPlay p;
    media::Probe(file, &p.streams, &p.packets);
    PlayGraph g;
    p.openResult = playcheck::Open(g, file);
    if (FAILED(p.openResult)) return p;
    PlayOptions options;
    options.start = start;
    options.stop = stop;
    p.playResult = g.Play(options);
    p.pins = g.Results();
    return p;
}

// The delivered samples of a pin are ffprobe's packets of its stream from some
// packet on (the whole stream when first is 0): payload, size, sync mark and
// decoding time counted from that packet. Returns that first packet's index.
size_t ExpectPacketsFrom(const FragmentedPlay& p, size_t pin, int stream, bool fromStart) {
    SCOPED_TRACE("pin " + std::to_string(pin));
    std::vector<media::Packet> packets;
    for (const auto& k : p.packets)
        if (k.stream == stream) packets.push_back(k);
    const auto& samples = p.pins[pin].samples;
    EXPECT_FALSE(samples.empty());
    if (samples.empty()) return 0;
    size_t first = 0;
    while (first < packets.size() && packets[first].md5 != samples[0].md5) ++first;
    EXPECT_LT(first, packets.size());
    if (fromStart) {
        EXPECT_EQ(first, 0u);
    }
    EXPECT_EQ(samples.size(), packets.size() - first);
    const media::Stream& s = p.streams[stream];
    for (size_t i = 0; i < samples.size() && first + i < packets.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        const media::Packet& k = packets[first + i];
        EXPECT_EQ(samples[i].size, k.size);
        EXPECT_EQ(samples[i].md5, k.md5);
        EXPECT_EQ(samples[i].sync, k.key);
        const double dts = (double)(k.dts - packets[first].dts) * 1e7 * s.timeBaseNum / s.timeBaseDen;
        EXPECT_NEAR((double)(samples[i].start - samples[0].start), dts, 1.0);
    }
    EXPECT_EQ(p.pins[pin].endOfStreams, 1);
    return first;
}
}  // namespace

TEST(FragmentsPlayback, EverySampleOfEveryFragmentIsDelivered) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    for (const corpus::MediaCase& c : corpus::FragmentedFiles()) {
        SCOPED_TRACE(c.name);
        const std::string file = media::Make(c.name, c.args);
        ASSERT_FALSE(file.empty());
        // These movie boxes state no duration (0, or all ones): with no stop given
        // the file plays to its end.
        FragmentedPlay p = PlayFile(file, 0, -1);
        ASSERT_EQ(p.openResult, S_OK);
        ASSERT_EQ(p.playResult, S_OK);
        ASSERT_EQ(p.pins.size(), 2u);
        ExpectPacketsFrom(p, 0, 0, true);
        ExpectPacketsFrom(p, 1, 1, true);

        // From 8 seconds: each pin starts at a sync sample of the fragment the
        // index gives, not far before the start, and plays to the end; video is
        // stamped on the file's own timeline (its decoding time less the start).
        FragmentedPlay q = PlayFile(file, 80000000, 200000000);
        ASSERT_EQ(q.playResult, S_OK);
        ASSERT_EQ(q.pins.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            const size_t first = ExpectPacketsFrom(q, k, k, false);
            EXPECT_GT(first, 0u);
            ASSERT_FALSE(q.pins[k].samples.empty());
            EXPECT_TRUE(q.pins[k].samples[0].sync);
            // the first sample's decoding time (from ffprobe) lies within 2 s before the start
            std::vector<const media::Packet*> packets;
            for (const auto& x : q.packets)
                if (x.stream == k) packets.push_back(&x);
            ASSERT_LT(first, packets.size());
            const media::Stream& s = q.streams[k];
            const double at = (double)(packets[first]->dts - packets[0]->dts) * s.timeBaseNum / s.timeBaseDen;
            EXPECT_LE(at, 8.0);
            EXPECT_GT(at, 6.0);
            if (s.codecType == "video") { EXPECT_NEAR((double)q.pins[k].samples[0].start, at * 1e7 - 80000000, 1.0); }
        }
    }
}

// Reverse play from 30 s into a fragmented file walks back through the earlier
// fragments as its unfragmented twin walks back through its sync samples.
TEST(FragmentsPlayback, ReversePlayAfterAnIndexSeekWalksBackLikeTheUnfragmentedTwin) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const std::string in = "-f lavfi -i testsrc=size=160x120:rate=25:duration=40 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=40 "
                           "-c:v libx264 -bf 2 -g 25 -c:a aac -b:a 64k ";
    const std::string twin = media::Make("reverse_twin.mp4", in);
    const std::string fragmented = media::Make("reverse_frag.mp4", in + "-movflags frag_keyframe+empty_moov");
    ASSERT_FALSE(twin.empty());
    ASSERT_FALSE(fragmented.empty());
    auto reverse = [](const std::string& file) {
        PlayGraph g;
        EXPECT_EQ(playcheck::Open(g, file), S_OK);
        PlayOptions o;
        o.start = 300000000;
        o.rate = -1.0;
        EXPECT_EQ(g.Play(o), S_OK);
        return g.Results();
    };
    const std::vector<PinResult> want = reverse(twin), got = reverse(fragmented);
    ASSERT_EQ(want.size(), 2u);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_GT(want[0].samples.size(), 25u);
    playcheck::ExpectSameSamples(got[0].samples, want[0].samples);
    EXPECT_EQ(got[0].endOfStreams, 1);
    EXPECT_TRUE(got[1].samples.empty());  // audio does not play backwards
}

// A fragmented file's duration is where its samples end (ffprobe's last packet
// end, the largest over the tracks), not what its movie box states for the
// samples it holds itself (nothing, or the first fragment): from the last
// fragment of the index, or without one from the fragments read so far, rising
// as they load, until the end once played. The stop position stays the largest
// time, so the file plays to its end. The tolerance is the longest sample.
TEST(FragmentsPlayback, DurationIsWhereTheSamplesEnd) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const std::string in = "-f lavfi -i testsrc=size=160x120:rate=25:duration=12 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 "
                           "-c:v libx264 -bf 2 -g 25 -c:a aac -b:a 64k ";
    const struct { const char* name; std::string args; bool knownAtOnce; } cases[] = {
        { "frag_moof.mp4", in + "-movflags frag_keyframe+empty_moov", true },
        { "dur_moof_noindex.mp4", in + "-movflags frag_keyframe+empty_moov+skip_trailer", false },
        { "frag_in_moov.mp4", in + "-movflags frag_keyframe", true },
        { "dur_in_moov_noindex.mp4", in + "-movflags frag_keyframe+skip_trailer", false },
        { "frag_ismv.ismv", in + "-f ismv", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = media::Make(c.name, c.args);
        ASSERT_FALSE(file.empty());
        const playcheck::Probed probed = playcheck::Probe(file);
        ASSERT_TRUE(probed.ok);
        LONGLONG end = 0, tolerance = 0;
        for (size_t s = 0; s < probed.streams.size(); ++s) {
            const auto& k = probed.packets[s];
            ASSERT_FALSE(k.empty());
            end = std::max(end, probed.End((int)s, k.size() - 1));
            for (size_t i = 0; i < k.size(); ++i)
                tolerance = std::max(tolerance, probed.End((int)s, i) - probed.Time((int)s, i));
        }
        PlayGraph g;
        ASSERT_EQ(playcheck::Open(g, file), S_OK);
        CComPtr<IMediaSeeking> filterSeeking;
        ASSERT_EQ(g.demux->QueryInterface(IID_IVornFilterSeeking, (void**)&filterSeeking), S_OK);
        std::vector<CComPtr<IMediaSeeking>> seekers{ filterSeeking };
        for (auto& out : g.outputs) {
            CComPtr<IMediaSeeking> s;
            ASSERT_EQ(out->QueryInterface(IID_IMediaSeeking, (void**)&s), S_OK);
            seekers.push_back(s);
        }
        for (auto& s : seekers) {
            LONGLONG d = -1, stop = 0;
            ASSERT_EQ(s->GetDuration(&d), S_OK);
            if (c.knownAtOnce) EXPECT_NEAR((double)d, (double)end, (double)tolerance);
            else EXPECT_TRUE(d >= 40000000 && d <= end + tolerance) << d;  // at least the 5 s read at connection
            ASSERT_EQ(s->GetStopPosition(&stop), S_OK);
            EXPECT_EQ(stop, 0x7FFFFFFFFFFFFFFFLL);
        }
        ASSERT_EQ(g.Play(PlayOptions()), S_OK);
        const std::vector<PinResult> pins = g.Results();
        ASSERT_EQ(pins.size(), probed.streams.size());
        for (size_t k = 0; k < pins.size(); ++k) EXPECT_EQ(pins[k].samples.size(), probed.packets[k].size());
        for (auto& s : seekers) {
            LONGLONG d = -1;
            ASSERT_EQ(s->GetDuration(&d), S_OK);
            EXPECT_NEAR((double)d, (double)end, (double)tolerance);
        }
    }
}

// A file that states its fragment duration ('mehd') answers that, before and
// after playing, and still plays to its end. The box is put into an ffmpeg
// file's 'mvex' in place of as many bytes of the 'udta' behind it, so that no
// offset moves.
TEST(FragmentsPlayback, FragmentDurationOfTheMovieExtendsHeaderCounts) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const std::string made = media::Make("frag_moof.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=12 "
                                                          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 "
                                                          "-c:v libx264 -bf 2 -g 25 -c:a aac -b:a 64k "
                                                          "-movflags frag_keyframe+empty_moov");
    ASSERT_FALSE(made.empty());
    std::vector<uint8_t> d;
    ASSERT_TRUE(host::ReadFile(made, &d));
    auto be32 = [&](size_t at) {
        return (uint32_t)d[at] << 24 | (uint32_t)d[at + 1] << 16 | (uint32_t)d[at + 2] << 8 | d[at + 3];
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + i] = (uint8_t)(v >> (24 - 8 * i));
    };
    // moov follows ftyp; in it mvhd ... mvex, udta
    const size_t moov = be32(0);
    ASSERT_EQ(memcmp(&d[moov + 4], "moov", 4), 0);
    size_t at = moov + 8, mvex = 0;
    while (at + 8 <= moov + be32(moov) && !mvex) {
        if (memcmp(&d[at + 4], "mvex", 4) == 0) mvex = at;
        else at += be32(at);
    }
    ASSERT_NE(mvex, 0u);
    const size_t udta = mvex + be32(mvex);
    ASSERT_EQ(memcmp(&d[udta + 4], "udta", 4), 0);
    const uint32_t mvexSize = be32(mvex), udtaSize = be32(udta);
    ASSERT_GE(udtaSize, 24u);
    ASSERT_EQ(be32(moov + 8 + 20), 1000u);  // the movie's timescale (mvhd version 0)
    std::vector<uint8_t> mehd = { 0, 0, 0, 16, 'm', 'e', 'h', 'd', 0, 0, 0, 0, 0, 0, 0x3A, 0x98 };  // 15000
    std::vector<uint8_t> box(d.begin() + mvex + 8, d.begin() + mvex + mvexSize);
    box.insert(box.begin(), mehd.begin(), mehd.end());
    std::copy(box.begin(), box.end(), d.begin() + mvex + 8);
    put32(mvex, mvexSize + 16);
    put32(mvex + mvexSize + 16, udtaSize - 16);
    memcpy(&d[mvex + mvexSize + 20], "free", 4);
    const std::string file = host::ScratchDir() + "/frag_mehd.mp4";
    ASSERT_TRUE(host::WriteFile(file, d));

    const playcheck::Probed probed = playcheck::Probe(file);
    ASSERT_TRUE(probed.ok);
    PlayGraph g;
    ASSERT_EQ(playcheck::Open(g, file), S_OK);
    CComPtr<IMediaSeeking> s;
    ASSERT_EQ(g.outputs[0]->QueryInterface(IID_IMediaSeeking, (void**)&s), S_OK);
    LONGLONG dur = 0, stop = 0;
    ASSERT_EQ(s->GetDuration(&dur), S_OK);
    EXPECT_EQ(dur, 150000000);
    ASSERT_EQ(s->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(stop, 0x7FFFFFFFFFFFFFFFLL);
    ASSERT_EQ(g.Play(PlayOptions()), S_OK);
    const std::vector<PinResult> pins = g.Results();
    ASSERT_EQ(pins.size(), 2u);
    for (int k = 0; k < 2; ++k) playcheck::ExpectAllPackets(probed, pins[k], k);
    ASSERT_EQ(s->GetDuration(&dur), S_OK);
    EXPECT_EQ(dur, 150000000);
}
