// What the demultiplexer pulls from upstream while it plays an interleaved file
// through a real Wine graph (File Source (Async) behind a counting source, the
// filter, a recording sink on every output pin): every sample as ffprobe sees
// it, and the file's bytes read about once.
#include <gtest/gtest.h>
#include "filters/isodmx/isodmx.h"
#include "support/countingsource.h"
#include "support/graph.h"
#include "support/host.h"
#include "support/media.h"
#include "tools/graphkit/playgraph.h"
#include "playcheck.h"

namespace {

struct CountedPlay {
    std::vector<PinResult> pins;
    LONGLONG fileBytes = 0, bytesRead = 0;
    size_t reads = 0;
    HRESULT result = E_FAIL;
    const char* step = "building the graph";
};

CountedPlay PlayCounted(const std::string& file) {
    CountedPlay p;
    CComPtr<IGraphBuilder> builder;
    if (FAILED(p.result = builder.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER))) return p;
    CComPtr<IMediaFilter> mf;
    if (SUCCEEDED(builder->QueryInterface(IID_IMediaFilter, (void**)&mf))) mf->SetSyncSource(nullptr);
    // File Source (Async) in the graph but unconnected: only its reader is used.
    CComPtr<IBaseFilter> fileSource;
    if (FAILED(p.result = fileSource.CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER))) return p;
    builder->AddFilter(fileSource, L"File Source (Async)");
    CComPtr<IFileSourceFilter> load;
    fileSource->QueryInterface(IID_IFileSourceFilter, (void**)&load);
    if (!load || FAILED(p.result = load->Load(host::WinPath(file).c_str(), nullptr))) return p;
    CComPtr<IPin> fileOut = graph::FindPin(fileSource, PINDIR_OUTPUT);
    CComPtr<IAsyncReader> async;
    if (!fileOut || FAILED(p.result = fileOut->QueryInterface(IID_IAsyncReader, (void**)&async))) return p;
    LONGLONG available = 0;
    async->Length(&p.fileBytes, &available);

    HRESULT hr = S_OK;
    CCountingSource* counting = new CCountingSource(&hr);
    CComPtr<IBaseFilter> source(counting);
    counting->Wrap(async);
    CComPtr<IBaseFilter> demux = playcheck::NewIsoDmx();
    builder->AddFilter(source, L"Counting Source");
    builder->AddFilter(demux, L"Demultiplexer");
    p.step = "connecting the source";
    if (FAILED(p.result = builder->ConnectDirect(counting->OutputPin(), graph::FindPin(demux, PINDIR_INPUT), nullptr)))
        return p;
    std::vector<CComPtr<IPin>> outputs;
    std::vector<CComPtr<IBaseFilter>> sinkFilters;
    std::vector<CRecordingSink*> sinks;
    CComPtr<IEnumPins> e;
    IPin* pin = nullptr;
    demux->EnumPins(&e);
    while (e && e->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == PINDIR_OUTPUT) outputs.emplace_back(pin);
        pin->Release();
    }
    p.step = "connecting the sinks";
    for (size_t i = 0; i < outputs.size(); ++i) {
        CRecordingSink* sink = new CRecordingSink();
        sinkFilters.emplace_back(static_cast<IBaseFilter*>(sink));
        sinks.push_back(sink);
        builder->AddFilter(sink, (L"Sink " + std::to_wstring(i)).c_str());
        if (FAILED(p.result = builder->ConnectDirect(outputs[i], sink->InputPin(), nullptr))) return p;
    }
    CComPtr<IMediaControl> control;
    builder->QueryInterface(IID_IMediaControl, (void**)&control);
    // Only what the pins read counts: the parse at connection is read already.
    counting->Counter()->reads.clear();
    p.step = "running";
    if (FAILED(p.result = control->Run())) return p;
    bool all = true;
    for (CRecordingSink* s : sinks) all = s->WaitForEndOfStream(120000) && all;
    control->Stop();
    p.result = all ? S_OK : S_FALSE;
    for (CRecordingSink* s : sinks) {
        PinResult r;
        CAutoLock l(&s->m_dataLock);
        r.samples = s->samples;
        r.endOfStreams = s->endOfStreams;
        p.pins.push_back(std::move(r));
    }
    p.bytesRead = counting->BytesRead();
    p.reads = counting->Counter()->reads.size();
    return p;
}

}  // namespace

// Video and audio chunks alternate through the file. Each pin reads its own
// chunks and nothing of the other track's: the pins together read the file's
// sample bytes about once, whether a video frame is larger than a pin's cached
// block or smaller.
TEST(UpstreamReads, InterleavedFileIsReadAboutOnce) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const struct { const char* name; const char* video; const char* codec; } cases[] = {
        // frames of 100 KB and more between audio chunks of a few hundred bytes
        { "reads_large_frames.mp4", "testsrc2=size=640x360:rate=30:duration=2,noise=alls=60:allf=t", "-b:v 30M" },
        // frames of a few KB: many chunks of both tracks within one cached block
        { "reads_small_frames.mp4", "testsrc2=size=320x240:rate=30:duration=3", "" },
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
        EXPECT_LE((double)p.bytesRead, 1.05 * (double)p.fileBytes) << p.reads << " reads";
        EXPECT_GE(p.bytesRead, sampleBytes);
    }
}
