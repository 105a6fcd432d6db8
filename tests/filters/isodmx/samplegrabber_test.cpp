// Every file of the test corpus through the graph applications build most:
// File Source (Async) -> demultiplexer -> Wine's Sample Grabber -> Null Renderer
// on every pin, without a clock and on the graph's default clock. The graph must
// complete, and each grabber see the samples ffprobe lists (raw PCM, which the
// pins deliver in runs of their own, as the recording sinks see it).
#include "playcheck.h"
#include "mediacorpus.h"
#include "support/grabbergraph.h"

using namespace playcheck;

namespace {

// Plays file through the grabber graph and checks every pin.
void ExpectGrabbedAsDelivered(const std::string& file, bool clock) {
    const Probed probe = Probe(file);
    ASSERT_TRUE(probe.ok);
    // What the recording sinks see; that graph is gone before the next is made
    // (Wine's graph can hang in its release when another graph lived and went meanwhile).
    std::vector<PinResult> delivered;
    {
        PlayGraph reference;
        ASSERT_EQ(Open(reference, file), S_OK);
        ASSERT_EQ(reference.Play(PlayOptions()), S_OK);
        delivered = reference.Results();
    }

    GrabberGraph g;
    ASSERT_EQ(g.Open(host::WinPath(file), NewIsoDmx(), clock), S_OK);
    ASSERT_EQ(g.recorders.size(), probe.streams.size());
    ASSERT_EQ(g.Play(60000), S_OK) << "the graph did not complete";
    for (size_t i = 0; i < g.recorders.size(); ++i) {
        SCOPED_TRACE("pin " + std::to_string(i));
        PinResult grabbed;
        grabbed.samples = g.Samples(i);
        grabbed.endOfStreams = 1;  // EC_COMPLETE: every renderer saw its end of stream
        if (probe.streams[i].codecName.rfind("pcm_", 0) == 0) ExpectSameSamples(grabbed.samples, delivered[i].samples);
        else ExpectAllPackets(probe, grabbed, (int)i);
    }
}

}  // namespace

TEST(SampleGrabberGraph, EveryCorpusFileWithoutClock) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    for (const corpus::MediaCase& c : corpus::AllFiles()) {
        SCOPED_TRACE(c.name);
        const std::string file = media::Make(c.name, c.args);
        ASSERT_FALSE(file.empty());
        ExpectGrabbedAsDelivered(file, false);
    }
}

TEST(SampleGrabberGraph, OnTheDefaultClock) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const corpus::MediaCase c = corpus::PlainFiles()[0];
    const std::string file = media::Make(c.name, c.args);
    ASSERT_FALSE(file.empty());
    ExpectGrabbedAsDelivered(file, true);
}
