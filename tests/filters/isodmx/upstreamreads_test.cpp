// What the demultiplexer pulls from upstream while it plays an interleaved file
// through a real Wine graph (File Source (Async), a counting pass-through, the
// filter, a recording sink on every output pin): every sample as ffprobe sees
// it, and the file's bytes read about once.
#include <gtest/gtest.h>
#include "filters/isodmx/isodmx.h"
#include "support/graph.h"
#include "support/host.h"
#include "support/media.h"
#include "tools/graphkit/countingreader.h"
#include "tools/graphkit/playgraph.h"
#include "playcheck.h"

namespace {

struct CountedPlay {
    std::vector<PinResult> pins;
    LONGLONG fileBytes = 0, bytesRead = 0, reads = 0;
    HRESULT result = E_FAIL;
    const char* step = "";
};

CountedPlay PlayCounted(const std::string& file) {
    CountedPlay p;
    PlayGraph g;
    CCountingReader* counter = new CCountingReader();
    CComPtr<IBaseFilter> between(counter);
    EnsureIsoStreamCheckBytes();
    if (FAILED(p.result = g.Open(host::WinPath(file), playcheck::NewIsoDmx(), between))) {
        p.step = g.failedStep;
        return p;
    }
    CComPtr<IPin> fileOut;
    fileOut.Attach(FirstPinOf(g.source, PINDIR_OUTPUT));
    CComPtr<IAsyncReader> reader;
    LONGLONG available = 0;
    if (fileOut && SUCCEEDED(fileOut->QueryInterface(IID_IAsyncReader, (void**)&reader)))
        reader->Length(&p.fileBytes, &available);
    // Only what the pins read counts: the parse at connection is read already.
    counter->Reset();
    p.step = "running";
    p.result = g.Play(PlayOptions());
    p.pins = g.Results();
    p.bytesRead = counter->Bytes();
    p.reads = counter->Reads();
    return p;
}

}  // namespace

// Video and audio chunks alternate through the file. A pin whose next chunk
// lies beyond its cached block reads just its own chunks, so that frames larger
// than the block leave the file read about once; chunks that lie closer share
// one read of the block, as each read costs more than the bytes it brings.
TEST(UpstreamReads, InterleavedFilesAreReadOnceAndInFewReads) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    // bytesPerFile: what the pins may read, in file sizes; packetsPerRead: at least so many packets a read
    const struct { const char* name; const char* video; const char* codec; double bytesPerFile; size_t packetsPerRead; } cases[] = {
        // frames of 100 KB and more between audio chunks of a few hundred bytes: each chunk read as its bytes
        { "reads_large_frames.mp4", "testsrc2=size=640x360:rate=30:duration=2,noise=alls=60:allf=t", "-b:v 30M", 1.05, 1 },
        // frames of a few KB: many chunks of both tracks within one block, read together by each pin
        { "reads_small_frames.mp4", "testsrc2=size=320x240:rate=30:duration=3", "", 2.1, 8 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file =
            media::Make(c.name, std::string("-f lavfi -i ") + c.video +
                                    " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -shortest "
                                    "-c:v libx264 -bf 2 -g 30 " + c.codec + " -c:a aac -b:a 128k");
        ASSERT_FALSE(file.empty());
        const playcheck::Probed probed = playcheck::Probe(file);
        ASSERT_TRUE(probed.ok);
        ASSERT_EQ(probed.streams.size(), 2u);
        CountedPlay p = PlayCounted(file);
        ASSERT_EQ(p.result, S_OK) << p.step;
        ASSERT_EQ(p.pins.size(), 2u);
        for (int k = 0; k < 2; ++k) playcheck::ExpectAllPackets(probed, p.pins[k], k);
        LONGLONG sampleBytes = 0;
        for (const auto& s : probed.packets)
            for (const auto& k : s) sampleBytes += k.size;
        size_t packets = 0;
        for (const auto& s : probed.packets) packets += s.size();
        EXPECT_LE((double)p.bytesRead, c.bytesPerFile * (double)p.fileBytes) << p.reads << " reads";
        EXPECT_GE(p.bytesRead, sampleBytes);
        EXPECT_LE((size_t)p.reads * c.packetsPerRead, packets) << p.bytesRead << " bytes read";
    }
}
