/*
 * Builds and runs a DirectShow graph around a demultiplexer supplied by the caller and keeps a
 * record of the samples it delivers. Open wires the chain and gives each grabber its own
 * GrabberRecorder, Play runs the graph and blocks, and Samples copies out one pin's records. Play
 * uses interfaces that Open obtains, so Open has to succeed first. Streaming threads append to the
 * recorders while the test thread reads them, so each recorder's list is guarded by its own lock.
 */
#include "support/grabbergraph.h"
#include <qedit.h>
#include "support/comobject.h"

namespace {
const CLSID kSampleGrabber = { 0xC1F400A0, 0x3F08, 0x11D3, { 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37 } };
const CLSID kNullRenderer = { 0xC1F400A4, 0x3F08, 0x11D3, { 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37 } };
}  // namespace

// Records every sample the grabber hands to its callback (on the grabber's
// receiving thread).
class GrabberRecorder final : public ComObject<ISampleGrabberCB, &IID_ISampleGrabberCB> {
public:
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        SinkSample s;
        // GetTime has three outcomes: S_OK means both times are set, another success code
        // (VFW_S_NO_STOP_TIME) means only the start is, and a failure means neither.
        HRESULT hr = sample->GetTime(&s.start, &s.stop);
        s.hasTime = SUCCEEDED(hr);
        s.hasStop = hr == S_OK;
        s.size = sample->GetActualDataLength();
        s.sync = sample->IsSyncPoint() == S_OK;
        s.discontinuity = sample->IsDiscontinuity() == S_OK;
        s.preroll = sample->IsPreroll() == S_OK;
        BYTE* p = nullptr;
        if (SUCCEEDED(sample->GetPointer(&p)) && p) s.md5 = Md5Hex(p, (size_t)s.size);
        // Locked only after the hashing, so a reader waits no longer than the append takes.
        CAutoLock l(&m_lock);
        s.index = (LONGLONG)samples.size();
        samples.push_back(std::move(s));
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

    CCritSec m_lock;
    std::vector<SinkSample> samples;
};

GrabberGraph::~GrabberGraph() {
    // Streaming has to end before the recorders are released, since the grabbers call into them
    // from their own threads.
    if (g.control) g.control->Stop();
    for (GrabberRecorder* r : recorders) r->Release();
}

HRESULT GrabberGraph::Open(const std::wstring& path, IBaseFilter* dmx, bool clock) {
    HRESULT hr;
    if (FAILED(hr = g.Create(!clock)) || FAILED(hr = g.AddSource(path))) return hr;
    demux = dmx;
    if (FAILED(hr = g.AddFilter(demux, L"Demultiplexer"))) return hr;
    if (FAILED(hr = g.builder->ConnectDirect(graph::FindPin(g.source, PINDIR_OUTPUT),
                                             graph::FindPin(demux, PINDIR_INPUT), nullptr)))
        return hr;
    // Listed only after the input is connected, so that output pins created during that connection
    // are included.
    const std::vector<CComPtr<IPin>> outputs = graph::Pins(demux, PINDIR_OUTPUT);
    for (size_t i = 0; i < outputs.size(); ++i) {
        CComPtr<IBaseFilter> grabber, renderer;
        WCHAR name[32];
        swprintf(name, 32, L"Grabber %u", (unsigned)i);
        if (FAILED(hr = g.AddNew(kSampleGrabber, name, &grabber))) return hr;
        swprintf(name, 32, L"Renderer %u", (unsigned)i);
        if (FAILED(hr = g.AddNew(kNullRenderer, name, &renderer))) return hr;
        CComPtr<ISampleGrabber> sg;
        if (FAILED(hr = grabber->QueryInterface(IID_ISampleGrabber, (void**)&sg))) return hr;
        GrabberRecorder* recorder = new GrabberRecorder();
        // Stored before the calls that can fail, so that the destructor also releases it after an
        // early return.
        recorders.push_back(recorder);
        // 0 selects SampleCB, which gets the media sample with its times and flags; 1 would select
        // BufferCB, which is not implemented here.
        if (FAILED(hr = sg->SetCallback(recorder, 0))) return hr;
        if (FAILED(hr = g.builder->ConnectDirect(outputs[i], graph::FindPin(grabber, PINDIR_INPUT), nullptr)) ||
            FAILED(hr = g.builder->ConnectDirect(graph::FindPin(grabber, PINDIR_OUTPUT),
                                                 graph::FindPin(renderer, PINDIR_INPUT), nullptr)))
            return hr;
    }
    return S_OK;
}

HRESULT GrabberGraph::Play(DWORD timeoutMs) {
    HRESULT hr = g.control->Run();
    if (FAILED(hr)) return hr;
    long code = 0;
    hr = g.events->WaitForCompletion((long)timeoutMs, &code);
    g.control->Stop();
    // On a timeout code stays 0, and a wait that ends with an abort event has another code, so
    // both give S_FALSE.
    return hr == S_OK && code == EC_COMPLETE ? S_OK : S_FALSE;
}

std::vector<SinkSample> GrabberGraph::Samples(size_t pin) {
    if (pin >= recorders.size()) return {};
    CAutoLock l(&recorders[pin]->m_lock);
    return recorders[pin]->samples;
}
