// Plays a file through a real filter graph (File Source (Async) -> ISO
// demultiplexer -> a recording sink per output pin without hashing, no clock)
// and, as the floor of the graph machinery, the same samples (count and sizes
// per pin, media types, buffers) from a minimal push source into the same
// sinks. Prints bytes and samples per second of both, their time ratio, and the
// ratio to ffmpeg's stream copy of the same file measured on the host in the
// same run (given in milliseconds), and the connect time beside ffprobe's open.
//
// Usage: playback_bench.exe FILE [RUNS] [FFMPEG_COPY_MS] [FFPROBE_OPEN_MS]
#include "filters/isodmx/isodmx.h"
#include "tools/bench/benchkit.h"
#include "tools/bench/playback/floorsource.h"
#include "tools/graphkit/playgraph.h"
#include <cstdio>
#include <cwchar>

namespace {

using benchkit::NowMs;

CComPtr<IBaseFilter> NewIsoDmx() {
    HRESULT hr = S_OK;
    CUnknown* unk = CIsoDmx::CreateInstance(nullptr, &hr);
    CComPtr<IBaseFilter> f;
    if (unk) unk->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&f);
    return f;
}

struct Run {
    double connectMs = 0, playMs = 0;
    LONGLONG bytes = 0, samples = 0;
    HRESULT hr = E_FAIL;
    std::vector<FloorStream> streams;  // what each pin delivered, for the floor
};

// The allocator a sink's pin was given.
ALLOCATOR_PROPERTIES SinkAllocator(CRecordingSink* sink) {
    ALLOCATOR_PROPERTIES p = {};
    CComPtr<IMemInputPin> in;
    CComPtr<IMemAllocator> alloc;
    if (SUCCEEDED(sink->InputPin()->QueryInterface(IID_IMemInputPin, (void**)&in)) &&
        SUCCEEDED(in->GetAllocator(&alloc)))
        alloc->GetProperties(&p);
    return p;
}

// Plays the graph to its end; open is PlayGraph::Open or OpenSource.
template <class OpenFn>
Run PlayOnce(OpenFn open) {
    Run r;
    const double t0 = NowMs();
    PlayGraph g;
    r.hr = open(g);
    r.connectMs = NowMs() - t0;
    if (FAILED(r.hr)) {
        std::fprintf(stderr, "open failed (%s): 0x%08lX\n", g.failedStep, (unsigned long)r.hr);
        return r;
    }
    for (CRecordingSink* s : g.sinks) s->hashPayload = false;
    PlayOptions o;
    o.timeoutMs = 1800000;
    const double t1 = NowMs();
    r.hr = g.Play(o);
    r.playMs = NowMs() - t1;
    const std::vector<PinResult> pins = g.Results();
    for (size_t i = 0; i < pins.size(); ++i) {
        const PinResult& p = pins[i];
        r.bytes += p.bytes;
        r.samples += (LONGLONG)p.samples.size();
        FloorStream s;
        s.type = p.type;
        for (const SinkSample& k : p.samples) s.sizes.push_back(k.size);
        const ALLOCATOR_PROPERTIES a = SinkAllocator(g.sinks[i]);
        s.bufferSize = a.cbBuffer;
        s.bufferCount = a.cBuffers > 0 ? a.cBuffers : 2;
        r.streams.push_back(std::move(s));
    }
    return r;
}

template <class OpenFn>
Run Best(int runs, OpenFn open, const char* what) {
    Run best;
    best.playMs = 1e30;
    best.connectMs = 1e30;
    for (int i = 0; i < runs; ++i) {
        Run r = PlayOnce(open);
        if (r.hr != S_OK) {
            std::fprintf(stderr, "%s run %d: play result 0x%08lX\n", what, i, (unsigned long)r.hr);
            best.hr = r.hr;
            return best;
        }
        std::printf("  %s run %d: connect %.1f ms, play %.1f ms, %lld bytes, %lld samples\n", what, i, r.connectMs,
                    r.playMs, (long long)r.bytes, (long long)r.samples);
        const double connect = r.connectMs < best.connectMs ? r.connectMs : best.connectMs;
        if (r.playMs < best.playMs) best = r;
        best.connectMs = connect;
    }
    return best;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: playback_bench FILE [RUNS] [FFMPEG_COPY_MS] [FFPROBE_OPEN_MS]\n");
        return 2;
    }
    const std::wstring file = argv[1];
    const int runs = argc > 2 && _wtoi(argv[2]) > 0 ? _wtoi(argv[2]) : 3;
    const double ffmpegMs = argc > 3 ? _wtof(argv[3]) : 0;
    const double ffprobeMs = argc > 4 ? _wtof(argv[4]) : 0;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EnsureIsoStreamCheckBytes();
    const Run dmx = Best(runs, [&](PlayGraph& g) { return g.Open(file, NewIsoDmx()); }, "demultiplexer");
    if (dmx.hr != S_OK) {
        CoUninitialize();
        return 1;
    }
    const Run floor = Best(runs, [&](PlayGraph& g) {
        CFloorSource* source = new CFloorSource(dmx.streams);
        CComPtr<IBaseFilter> f;
        source->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&f);
        return g.OpenSource(f);
    }, "floor");
    if (floor.hr != S_OK || floor.samples != dmx.samples) {
        std::fprintf(stderr, "the floor did not deliver the same samples\n");
        CoUninitialize();
        return 1;
    }
    const double sec = dmx.playMs / 1000.0, floorSec = floor.playMs / 1000.0;
    std::printf("%lld samples, %lld bytes on %u pins (best of %d)\n", (long long)dmx.samples, (long long)dmx.bytes,
                (unsigned)dmx.streams.size(), runs);
    std::printf("demultiplexer: %.1f ms, %.1f MB/s, %.0f samples/s, %.1f us per sample\n", dmx.playMs,
                (double)dmx.bytes / sec / 1e6, (double)dmx.samples / sec, dmx.playMs * 1000.0 / (double)dmx.samples);
    std::printf("floor (push source, same samples, same sinks): %.1f ms, %.0f samples/s, %.1f us per sample\n",
                floor.playMs, (double)floor.samples / floorSec, floor.playMs * 1000.0 / (double)floor.samples);
    std::printf("demultiplexer/floor time ratio %.2f (above 1: slower than the floor)\n", dmx.playMs / floor.playMs);
    if (ffmpegMs > 0)
        std::printf("ffmpeg -c copy: %.1f ms, %.1f MB/s; demultiplexer/ffmpeg time ratio %.2f (above 1: slower)\n",
                    ffmpegMs, (double)dmx.bytes / (ffmpegMs / 1000.0) / 1e6, dmx.playMs / ffmpegMs);
    std::printf("connect (graph build + connections): %.1f ms", dmx.connectMs);
    if (ffprobeMs > 0) std::printf("; ffprobe open %.1f ms, ratio %.2f", ffprobeMs, dmx.connectMs / ffprobeMs);
    std::printf("\n");
    CoUninitialize();
    return 0;
}
