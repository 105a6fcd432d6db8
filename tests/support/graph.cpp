/*
 * Wraps the COM calls needed to set up a filter graph, fill it with filters, look up their pins
 * and read its events. Create comes first, because the other Graph methods work through the
 * builder, control and event interfaces it obtains. Pins lists a filter's pins in one direction,
 * and FindPin picks the first suitable one from that list.
 */
#include "support/graph.h"

namespace graph {

ComScope::ComScope() : hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
ComScope::~ComScope() {
    // S_FALSE (COM already initialised on this thread) also counts as success and needs its
    // matching CoUninitialize; a failed call must not be balanced.
    if (SUCCEEDED(hr)) CoUninitialize();
}

HRESULT Graph::Create(bool noClock) {
    HRESULT hr = builder.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return hr;
    builder->QueryInterface(IID_IMediaControl, (void**)&control);
    builder->QueryInterface(IID_IMediaEvent, (void**)&events);
    CComPtr<IMediaFilter> mf;
    if (noClock && SUCCEEDED(builder->QueryInterface(IID_IMediaFilter, (void**)&mf))) mf->SetSyncSource(nullptr);
    return S_OK;
}

HRESULT Graph::AddSource(const std::wstring& path) {
    HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&source);
    if (FAILED(hr)) return hr;
    hr = builder->AddFilter(source, L"File Source (Async)");
    if (FAILED(hr)) return hr;
    CComPtr<IFileSourceFilter> fs;
    hr = source->QueryInterface(IID_IFileSourceFilter, (void**)&fs);
    if (FAILED(hr)) return hr;
    return fs->Load(path.c_str(), nullptr);
}

HRESULT Graph::AddFilter(IBaseFilter* filter, LPCWSTR name) { return builder->AddFilter(filter, name); }

HRESULT Graph::AddNew(REFCLSID clsid, LPCWSTR name, IBaseFilter** out) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)out);
    if (FAILED(hr)) return hr;
    return builder->AddFilter(*out, name);
}

std::vector<long> Graph::DrainEvents(DWORD waitMs, std::vector<LONG_PTR>* param1) {
    std::vector<long> codes;
    long code;
    LONG_PTR p1, p2;
    DWORD wait = waitMs;
    while (events && events->GetEvent(&code, &p1, &p2, wait) == S_OK) {
        codes.push_back(code);
        if (param1) param1->push_back(p1);
        // Frees whatever the parameters refer to, so values kept in param1 are fit for comparing
        // as numbers, not for following as pointers.
        events->FreeEventParams(code, p1, p2);
        // Only the first event is waited for: with waitMs 500 the first call may take 500 ms, and
        // later ones return at once when the queue is empty.
        wait = 0;
    }
    return codes;
}

std::vector<CComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION dir) {
    std::vector<CComPtr<IPin>> out;
    CComPtr<IEnumPins> e;
    if (FAILED(filter->EnumPins(&e))) return out;
    IPin* pin = nullptr;
    while (e->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == dir) out.emplace_back(pin);
        // Next handed over a reference and the CComPtr in out took its own, so this one is dropped
        // for kept and skipped pins alike.
        pin->Release();
    }
    return out;
}

CComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION dir, bool unconnectedOnly) {
    for (auto& p : Pins(filter, dir)) {
        if (unconnectedOnly) {
            CComPtr<IPin> peer;
            if (p->ConnectedTo(&peer) == S_OK) continue;
        }
        return p;
    }
    return nullptr;
}

}  // namespace graph
