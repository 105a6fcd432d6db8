// Plays a media file through a real filter graph (File Source (Async), the
// demultiplexer, a recording sink on every output pin, no clock) and prints
// per pin its name, media type, sample count, bytes and first and last time
// stamps; with --samples every sample.
// The demultiplexer is the registered module, created through COM (with
// --builtin, the filter linked into the player instead).
//   player [--samples] [--builtin] [--start SECONDS] [--stop SECONDS] [--rate R] FILE
#include "tools/graphkit/playgraph.h"
#include "filters/isodmx/isodmx.h"
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {
void Usage() {
    std::fprintf(stderr, "usage: player [--samples] [--builtin] [--start SECONDS] [--stop SECONDS] [--rate R] FILE\n");
}
std::string Seconds(REFERENCE_TIME t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", t / 1e7);
    return buf;
}

// When the file source cannot be connected to the demultiplexer (File Source
// (Async) offers only the types it recognised the file as, so a file that is
// no movie fails with the graph's generic "no acceptable types"), the
// demultiplexer's input is offered the file source's pin as a movie stream
// directly, and the demultiplexer's own answer is returned.
HRESULT AskDemultiplexer(PlayGraph& g) {
    CComPtr<IPin> out, in;
    out.Attach(FirstPinOf(g.source, PINDIR_OUTPUT));
    in.Attach(FirstPinOf(g.demux, PINDIR_INPUT));
    if (!out || !in) return E_FAIL;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_VISO);
    const HRESULT hr = in->ReceiveConnection(out, &mt);
    if (SUCCEEDED(hr)) in->Disconnect();
    return hr;
}

// The demultiplexer's reasons for refusing a file, in words.
const char* RefusalText(HRESULT hr) {
    switch ((unsigned long)hr) {
    case 0x8004022FUL: return "the demultiplexer found no track it can play in it (no movie box, or malformed boxes)";
    case 0x800300FBUL: return "the file ends inside a box header or field (truncated or not an ISO movie)";
    case 0x8007000EUL: return "there was not enough memory to open it";
    default: return nullptr;
    }
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    PlayOptions opt;
    bool listSamples = false, builtin = false;
    std::wstring file;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        auto next = [&]() -> const wchar_t* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == L"--samples") listSamples = true;
        else if (a == L"--builtin") builtin = true;
        else if (a == L"--start" && next()) opt.start = (REFERENCE_TIME)(wcstod(argv[i], nullptr) * 1e7);
        else if (a == L"--stop" && next()) opt.stop = (REFERENCE_TIME)(wcstod(argv[i], nullptr) * 1e7);
        else if (a == L"--rate" && next()) opt.rate = wcstod(argv[i], nullptr);
        else if (!a.empty() && a[0] != L'-') file = a;
        else { Usage(); return 2; }
    }
    if (file.empty()) { Usage(); return 2; }

    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    int rc = 0;
    {
        HRESULT hr = S_OK;
        CComPtr<IBaseFilter> demux;
        if (builtin) {
            // Without the module's registration the source needs its check bytes.
            EnsureIsoStreamCheckBytes();
            CUnknown* unk = CIsoDmx::CreateInstance(nullptr, &hr);
            if (unk) unk->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&demux);
        } else {
            hr = CoCreateInstance(CLSID_IsoDmx, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&demux);
            if (FAILED(hr))
                std::fprintf(stderr, "player: the demultiplexer module is not registered (0x%08lX); "
                                     "register it with regsvr32 or use --builtin\n", (unsigned long)hr);
        }
        if (!demux) {
            CoUninitialize();
            return 1;
        }
        PlayGraph g;
        hr = g.Open(file, demux);
        if (FAILED(hr) && g.source && g.failedStep == PlayGraph::kConnectDemuxStep) {
            const HRESULT own = AskDemultiplexer(g);
            if (SUCCEEDED(own)) {
                std::fprintf(stderr, "player: File Source (Async) did not offer %ls as a movie (0x%08lX), though the "
                                     "demultiplexer reads it: the module's file check bytes are not registered here\n",
                             file.c_str(), (unsigned long)hr);
            } else {
                std::fprintf(stderr, "player: %ls is not a movie the demultiplexer reads: ", file.c_str());
                if (RefusalText(own)) std::fprintf(stderr, "%s (0x%08lX)\n", RefusalText(own), (unsigned long)own);
                else std::fprintf(stderr, "the demultiplexer refuses it with 0x%08lX\n", (unsigned long)own);
            }
            rc = 1;
        } else if (FAILED(hr)) {
            std::fprintf(stderr, "player: cannot open %ls (%s): 0x%08lX\n", file.c_str(), g.failedStep, (unsigned long)hr);
            rc = 1;
        } else {
            hr = g.Play(opt);
            if (hr == S_FALSE) std::fprintf(stderr, "player: not every pin reached end of stream in time\n");
            else if (FAILED(hr)) { std::fprintf(stderr, "player: run failed: 0x%08lX\n", (unsigned long)hr); rc = 1; }
            for (const PinResult& r : g.Results()) {
                std::printf("pin \"%ls\": %s\n", r.name.c_str(), DescribeMediaType(r.type).c_str());
                std::printf("  samples %u, bytes %lld, end of stream %d", (unsigned)r.samples.size(), (long long)r.bytes,
                            r.endOfStreams);
                if (!r.samples.empty())
                    std::printf(", first %s s, last %s s", Seconds(r.samples.front().start).c_str(),
                                Seconds(r.samples.back().start).c_str());
                std::printf("\n");
                if (!listSamples) continue;
                for (const SinkSample& s : r.samples)
                    std::printf("  %6lld start %lld stop %lld size %ld%s%s%s md5 %s\n", (long long)s.index,
                                (long long)s.start, (long long)s.stop, s.size, s.sync ? " sync" : "",
                                s.discontinuity ? " discontinuity" : "", s.preroll ? " preroll" : "", s.md5.c_str());
            }
        }
    }
    CoUninitialize();
    return rc;
}
