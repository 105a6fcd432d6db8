// Fragmented files played through a real Wine filter graph (File Source
// (Async), the demultiplexer, a recording sink on every pin): fragments are
// loaded as the pins push, and a start position goes through the index.
#include <gtest/gtest.h>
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
