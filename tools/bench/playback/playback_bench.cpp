// Plays a file through a real filter graph (File Source (Async) -> a counting
// pass-through -> ISO demultiplexer -> a recording sink per output pin without
// hashing, no clock) beside two floors of the graph machinery that deliver the
// same samples (count and sizes per pin, media types, buffers) from a minimal
// push source into the same sinks: one that reads nothing, and one that reads
// each sample's bytes once, from its file position, through File Source
// (Async)'s reader (one SyncRead per sample). Prints the play times, their
// ratios, the bytes the demultiplexer read against the file's size, and a
// closing "result" line for run.sh.
//
// Usage: playback_bench.exe FILE [RUNS]
//        playback_bench.exe --once FILE   one connect and play of the demultiplexer, for whole-process timing
#include "filters/isodmx/isodmx.h"
#include "tools/bench/benchkit.h"
#include "tools/graphkit/countingreader.h"
#include "tools/bench/playback/floorsource.h"
#include "tools/graphkit/playgraph.h"
#include <cstdio>
#include <cwchar>

namespace {

using benchkit::NowMs;

CComPtr<IBaseFilter> NewIsoDmx(CIsoDmx** filter = nullptr) {
    HRESULT hr = S_OK;
    CUnknown* unk = CIsoDmx::CreateInstance(nullptr, &hr);
    CComPtr<IBaseFilter> f;
    if (unk) unk->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&f);
    if (filter) *filter = unk ? static_cast<CIsoDmx*>(static_cast<CBaseFilter*>(unk)) : nullptr;
    return f;
}

// The file positions of what each output pin delivers, from its track's
// sample table (one lookup per delivered sample); empty where they do not
// match the delivered sizes.
void AddPositions(CIsoDmx* dmx, std::vector<FloorStream>* streams) {
    for (int i = 0; dmx && i < dmx->GetOutputPinCount() && i < (int)streams->size(); ++i) {
        FloorStream& s = (*streams)[i];
        CBaseDmxOutputPin* pin = dmx->GetOutputPin(i);
        trakBox* track = pin ? pin->Track() : nullptr;
        if (!track) continue;
        LONGLONG index = 0, position = 0, bytes = 0;
        DWORD count = 0;
        size_t k = 0;
        bool same = true;
        while (k < s.sizes.size() && track->GetSampleLocation(index, &position, &bytes, &count) == S_OK) {
            if (bytes != s.sizes[k]) same = false;
            s.positions.push_back(position);
            ++k;
            index += count ? count : 1;
        }
        if (!same || s.positions.size() != s.sizes.size()) s.positions.clear();
    }
}

// File Source (Async)'s reader on the file, outside any graph.
CComPtr<IAsyncReader> FileReader(const std::wstring& file, CComPtr<IBaseFilter>& source) {
    CComPtr<IAsyncReader> reader;
    CComPtr<IFileSourceFilter> fs;
    if (FAILED(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&source)) ||
        FAILED(source->QueryInterface(IID_IFileSourceFilter, (void**)&fs)) || FAILED(fs->Load(file.c_str(), nullptr)))
        return reader;
    CComPtr<IPin> out;
    out.Attach(FirstPinOf(source, PINDIR_OUTPUT));
    if (out) out->QueryInterface(IID_IAsyncReader, (void**)&reader);
    return reader;
}

struct Run {
    double connectMs = 0, playMs = 0;
    LONGLONG bytes = 0, samples = 0;
    LONGLONG readBytes = 0, reads = 0;  // asked of the file source (demultiplexer runs)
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

// Plays the graph to its end; open is PlayGraph::Open or OpenSource, and
// after it (given) *dmx and *counter are the demultiplexer and counting filter.
template <class OpenFn>
Run PlayOnce(OpenFn open, CIsoDmx** dmx = nullptr, CCountingReader** counter = nullptr) {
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
    if (dmx && *dmx) AddPositions(*dmx, &r.streams);
    if (counter && *counter) {
        r.readBytes = (*counter)->Bytes();
        r.reads = (*counter)->Reads();
    }
    return r;
}

// The demultiplexer behind the counting pass-through.
Run PlayDmx(const std::wstring& file) {
    CIsoDmx* dmx = nullptr;
    CCountingReader* counter = nullptr;
    CComPtr<IBaseFilter> between;
    return PlayOnce([&](PlayGraph& g) {
        counter = new CCountingReader();
        counter->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&between);
        return g.Open(file, NewIsoDmx(&dmx), between);
    }, &dmx, &counter);
}

template <class PlayFn>
Run Best(int runs, PlayFn play, const char* what) {
    Run best;
    best.playMs = 1e30;
    best.connectMs = 1e30;
    for (int i = 0; i < runs; ++i) {
        Run r = play();
        if (r.hr != S_OK) {
            std::fprintf(stderr, "%s run %d: play result 0x%08lX\n", what, i, (unsigned long)r.hr);
            best.hr = r.hr;
            return best;
        }
        std::printf("  %s run %d: connect %.1f ms, play %.1f ms, %lld bytes, %lld samples", what, i, r.connectMs,
                    r.playMs, (long long)r.bytes, (long long)r.samples);
        if (r.reads) std::printf(", read %lld bytes in %lld reads", (long long)r.readBytes, (long long)r.reads);
        std::printf("\n");
        const double connect = r.connectMs < best.connectMs ? r.connectMs : best.connectMs;
        if (r.playMs < best.playMs) best = r;
        best.connectMs = connect;
    }
    return best;
}

LONGLONG FileSize(const std::wstring& file) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &info)) return 0;
    return ((LONGLONG)info.nFileSizeHigh << 32) | info.nFileSizeLow;
}

Run Floor(const std::vector<FloorStream>& streams, IAsyncReader* reader) {
    return PlayOnce([&](PlayGraph& g) {
        CFloorSource* source = new CFloorSource(streams, reader);
        CComPtr<IBaseFilter> f;
        source->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&f);
        return g.OpenSource(f);
    });
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool once = argc > 1 && std::wstring(argv[1]) == L"--once";
    const int at = once ? 2 : 1;
    if (argc <= at) {
        std::fprintf(stderr, "usage: playback_bench FILE [RUNS] | playback_bench --once FILE\n");
        return 2;
    }
    const std::wstring file = argv[at];
    const int runs = !once && argc > 2 && _wtoi(argv[2]) > 0 ? _wtoi(argv[2]) : 3;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EnsureIsoStreamCheckBytes();
    int rc = 0;
    if (once) {
        const Run r = PlayDmx(file);
        rc = r.hr == S_OK ? 0 : 1;
        CoUninitialize();
        return rc;
    }
    {
        const Run dmx = Best(runs, [&] { return PlayDmx(file); }, "demultiplexer");
        if (dmx.hr != S_OK) {
            CoUninitialize();
            return 1;
        }
        const Run floor = Best(runs, [&] { return Floor(dmx.streams, nullptr); }, "floor");
        CComPtr<IBaseFilter> fileSource;
        CComPtr<IAsyncReader> reader = FileReader(file, fileSource);
        bool positioned = !!reader;
        for (const FloorStream& st : dmx.streams) positioned = positioned && st.positions.size() == st.sizes.size();
        const Run reading = positioned ? Best(runs, [&] { return Floor(dmx.streams, reader); }, "reading floor") : Run();
        if (floor.hr != S_OK || floor.samples != dmx.samples || reading.hr != S_OK || reading.samples != dmx.samples) {
            std::fprintf(stderr, "a floor did not deliver the same samples%s\n",
                         positioned ? "" : " (no file positions for every sample)");
            CoUninitialize();
            return 1;
        }
        const LONGLONG size = FileSize(file);
        const double sec = dmx.playMs / 1000.0;
        std::printf("%lld samples, %lld bytes on %u pins (best of %d)\n", (long long)dmx.samples, (long long)dmx.bytes,
                    (unsigned)dmx.streams.size(), runs);
        std::printf("demultiplexer: %.1f ms, %.1f MB/s, %.0f samples/s, %.1f us per sample; connect %.1f ms\n",
                    dmx.playMs, (double)dmx.bytes / sec / 1e6, (double)dmx.samples / sec,
                    dmx.playMs * 1000.0 / (double)dmx.samples, dmx.connectMs);
        std::printf("floor (push source, same samples, same sinks, reads nothing): %.1f ms; demultiplexer/floor %.2f\n",
                    floor.playMs, dmx.playMs / floor.playMs);
        std::printf("reading floor (the same, one SyncRead per sample through File Source (Async)): %.1f ms; "
                    "demultiplexer/reading floor %.2f\n", reading.playMs, dmx.playMs / reading.playMs);
        std::printf("read from the file source: %lld bytes in %lld reads, %.3f x the file's %lld bytes\n",
                    (long long)dmx.readBytes, (long long)dmx.reads, size ? (double)dmx.readBytes / (double)size : 0.0,
                    (long long)size);
        std::printf("result play_ms=%.1f floor_ms=%.1f reading_floor_ms=%.1f read_bytes=%lld file_bytes=%lld\n",
                    dmx.playMs, floor.playMs, reading.playMs, (long long)dmx.readBytes, (long long)size);
    }
    CoUninitialize();
    return rc;
}
