// Plays a file through a real filter graph (File Source (Async) -> ISO
// demultiplexer -> a counting sink per output pin, no clock) and prints the
// bytes and samples delivered per second and the connect time (graph build and
// every connection). Optional figures measured on the host (ffmpeg's stream copy
// of the same file, ffprobe's open time, in milliseconds) are printed beside
// them as ratios.
//
// Usage: playback_bench.exe FILE [RUNS] [FFMPEG_COPY_MS] [FFPROBE_OPEN_MS]
#include "filters/isodmx/isodmx.h"
#include "tools/graphkit/playgraph.h"
#include <cstdio>
#include <cwchar>

namespace {

double NowMs() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart * 1000.0 / (double)f.QuadPart;
}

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
    size_t pins = 0;
    HRESULT hr = E_FAIL;
};

Run PlayOnce(const std::wstring& path) {
    Run r;
    const double t0 = NowMs();
    PlayGraph g;
    r.hr = g.Open(path, NewIsoDmx());
    r.connectMs = NowMs() - t0;
    if (FAILED(r.hr)) {
        std::fprintf(stderr, "open failed (%s): 0x%08lX\n", g.failedStep, (unsigned long)r.hr);
        return r;
    }
    for (CRecordingSink* s : g.sinks) s->hashPayload = false;
    PlayOptions o;
    o.timeoutMs = 600000;
    const double t1 = NowMs();
    r.hr = g.Play(o);
    r.playMs = NowMs() - t1;
    for (const PinResult& p : g.Results()) {
        r.bytes += p.bytes;
        r.samples += (LONGLONG)p.samples.size();
    }
    r.pins = g.outputs.size();
    return r;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: playback_bench FILE [RUNS] [FFMPEG_COPY_MS] [FFPROBE_OPEN_MS]\n");
        return 2;
    }
    const int runs = argc > 2 ? _wtoi(argv[2]) : 3;
    const double ffmpegMs = argc > 3 ? _wtof(argv[3]) : 0;
    const double ffprobeMs = argc > 4 ? _wtof(argv[4]) : 0;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EnsureIsoStreamCheckBytes();
    Run best, bestConnect;
    bestConnect.connectMs = 1e30;
    best.playMs = 1e30;
    for (int i = 0; i < (runs > 0 ? runs : 1); ++i) {
        Run r = PlayOnce(argv[1]);
        if (r.hr != S_OK) {
            std::fprintf(stderr, "run %d: play result 0x%08lX\n", i, (unsigned long)r.hr);
            CoUninitialize();
            return 1;
        }
        std::printf("run %d: connect %.1f ms, play %.1f ms, %lld bytes, %lld samples, %u pins\n", i, r.connectMs,
                    r.playMs, (long long)r.bytes, (long long)r.samples, (unsigned)r.pins);
        if (r.playMs < best.playMs) best = r;
        if (r.connectMs < bestConnect.connectMs) bestConnect = r;
    }
    const double sec = best.playMs / 1000.0;
    std::printf("graph playback (best of %d): %.1f ms, %.1f MB/s, %.0f samples/s\n", runs, best.playMs,
                (double)best.bytes / sec / 1e6, (double)best.samples / sec);
    if (ffmpegMs > 0)
        std::printf("ffmpeg stream copy: %.1f ms, %.1f MB/s; graph/ffmpeg time ratio %.2f (above 1: the graph is slower)\n",
                    ffmpegMs, (double)best.bytes / (ffmpegMs / 1000.0) / 1e6, best.playMs / ffmpegMs);
    std::printf("connect (graph build + connections, best of %d): %.1f ms\n", runs, bestConnect.connectMs);
    if (ffprobeMs > 0)
        std::printf("ffprobe open: %.1f ms; connect/ffprobe ratio %.2f\n", ffprobeMs, bestConnect.connectMs / ffprobeMs);
    CoUninitialize();
    return 0;
}
