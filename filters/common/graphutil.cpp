// Graph helpers: filter names and classes, upstream frame rates and the
// recording and rebuilding of pin chains. Every interface pointer a record
// holds is counted in its record and released by ReleasePinChain.
#include "filters/common/graphutil.h"
#include "filters/common/tracetext.h"
#include "filters/common/videoaspect.h"
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
// Enough for any real graph; keeps a malformed graph from exhausting the stack.
constexpr int kMaxChainDepth = 256;

// The filter that owns a pin (with a reference), or null.
IBaseFilter* PinFilter(IPin* pin) {
    // QueryPinInfo adds a reference to the owning filter, so whoever receives the pointer returned
    // here must release it.
    PIN_INFO info = {};
    if (!pin || FAILED(pin->QueryPinInfo(&info))) return nullptr;
    return info.pFilter;
}

// FALSE means null or empty text, so the caller can try another source; text that is too long
// still counts as written. size must be at least 1, since the cut writes buffer[size - 1].
BOOL WideToBuffer(LPCWSTR text, char* buffer, int size) {
    if (!text || !text[0]) return FALSE;
    if (WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, buffer, size, nullptr, nullptr) > 0) return TRUE;
    buffer[size - 1] = 0;  // too long: what fitted, cut
    return TRUE;
}

HRESULT RecordConnections(IBaseFilter* filter, PinChainRecord* records, int capacity, int* count, int depth);

// Fills records[*count] for the connection out -> in (both references taken over).
HRESULT AddRecord(IBaseFilter* upstream, IPin* out, IPin* in, PinChainRecord* records, int capacity, int* count) {
    // The two pin references belong to this function from the moment of the call, so a full array
    // has to release them here; the callers do not release them afterwards.
    if (*count >= capacity) {
        out->Release();
        in->Release();
        return E_OUTOFMEMORY;
    }
    PinChainRecord& r = records[(*count)++];
    std::memset(&r, 0, sizeof(r));
    upstream->AddRef();
    r.upstreamFilter = upstream;
    r.upstreamFilterRefs = 1;
    r.outputPin = out;
    r.outputPinRefs = 1;
    r.inputPin = in;
    r.inputPinRefs = 1;
    r.downstreamFilter = PinFilter(in);
    r.downstreamFilterRefs = r.downstreamFilter ? 1 : 0;
    return S_OK;
}

// Walks depth first: a connected output pin is recorded, then what lies behind its peer, and only
// then the next pin. With A feeding B and D, and B feeding C, the order is A-B, B-C, A-D.
// ReconnectRecordedChain works in this order.
HRESULT RecordConnections(IBaseFilter* filter, PinChainRecord* records, int capacity, int* count, int depth) {
    if (!filter || !records || !count) return E_POINTER;
    // A branch deeper than the limit ends with S_OK, as does a filter whose pins cannot be
    // enumerated, so the records gathered so far stay usable.
    if (depth > kMaxChainDepth) return S_OK;
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return S_OK;
    const int start = *count;
    HRESULT result = S_OK;
    for (int attempt = 0; attempt < 8; ++attempt) {
        HRESULT hr;
        IPin* pin = nullptr;
        while ((hr = pins->Next(1, &pin, nullptr)) == S_OK && pin) {
            PIN_DIRECTION dir;
            IPin* peer = nullptr;
            if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT && SUCCEEDED(pin->ConnectedTo(&peer)) &&
                peer) {
                IBaseFilter* downstream = nullptr;
                // pin and peer pass to AddRecord here, whether it succeeds or fails, which is why
                // only the else branch releases pin.
                result = AddRecord(filter, pin, peer, records, capacity, count);
                // Borrowed from the record just added, which keeps the filter alive during the
                // recursion. It is read now because deeper records move *count on.
                if (SUCCEEDED(result)) downstream = records[*count - 1].downstreamFilter;
                if (SUCCEEDED(result) && downstream)
                    result = RecordConnections(downstream, records, capacity, count, depth + 1);
                if (FAILED(result)) break;
            } else {
                pin->Release();
            }
            pin = nullptr;
        }
        // The filter's pins changed under the enumeration: forget this filter's records and start again.
        if (SUCCEEDED(result) && hr == VFW_E_ENUM_OUT_OF_SYNC) {
            // Release before *count goes back, or the references would be lost when the next pass
            // overwrites these records. Records made before start belong to the calling levels and
            // stay.
            ReleasePinChain(records + start, *count - start);
            *count = start;
            pins->Reset();
            continue;
        }
        break;
    }
    pins->Release();
    // A full array is the one failure reported. The records made until then are still counted in
    // *count, so the caller has to hand them to ReleasePinChain even then.
    return result == E_OUTOFMEMORY ? E_OUTOFMEMORY : S_OK;
}

HRESULT FrameRateOfPin(IPin* pin, double* fps, int depth);

// Tries the connected video inputs in turn and stops at the first that yields a rate. A filter
// without such an input, for instance a source, returns the E_FAIL set before the loop.
HRESULT FrameRateOfFilter(IBaseFilter* filter, double* fps, int depth) {
    if (!filter || !fps) return E_POINTER;
    if (depth > kMaxChainDepth) return E_FAIL;
    IEnumPins* pins = nullptr;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    hr = E_FAIL;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
        PIN_DIRECTION dir;
        AM_MEDIA_TYPE mt = {};
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_INPUT && SUCCEEDED(pin->ConnectionMediaType(&mt))) {
            const BOOL video = IsEqualGUID(mt.majortype, MEDIATYPE_Video);
            FreeMediaType(mt);
            if (video) hr = FrameRateOfPin(pin, fps, depth + 1);
        }
        pin->Release();
        pin = nullptr;
        if (SUCCEEDED(hr)) break;
    }
    pins->Release();
    return hr;
}

// Takes a positive rate from the connection itself, otherwise steps upstream: an input pin goes to
// its peer, an output pin to its filter's inputs. Each step adds 1 to depth, three for each filter
// passed, so the limit of 256 allows about 85 filters. *fps is written only when a rate is found.
HRESULT FrameRateOfPin(IPin* pin, double* fps, int depth) {
    if (!pin || !fps) return E_POINTER;
    if (depth > kMaxChainDepth) return E_FAIL;
    AM_MEDIA_TYPE mt = {};
    HRESULT hr = pin->ConnectionMediaType(&mt);
    if (FAILED(hr)) return hr;
    const double rate = GetFrameRate(&mt);
    FreeMediaType(mt);
    if (rate > 0) {
        *fps = rate;
        return S_OK;
    }
    PIN_DIRECTION dir;
    if (FAILED(hr = pin->QueryDirection(&dir))) return hr;
    if (dir == PINDIR_OUTPUT) {
        IBaseFilter* filter = PinFilter(pin);
        if (!filter) return E_FAIL;
        hr = FrameRateOfFilter(filter, fps, depth + 1);
        filter->Release();
        return hr;
    }
    IPin* peer = nullptr;
    if (FAILED(hr = pin->ConnectedTo(&peer))) return hr;
    hr = FrameRateOfPin(peer, fps, depth + 1);
    peer->Release();
    return hr;
}

template <class Test>
BOOL AnyFilter(IFilterGraph* graph, Test test) {
    if (!graph) return FALSE;
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)) || !filters) return FALSE;
    filters->Reset();
    BOOL found = FALSE;
    IBaseFilter* filter = nullptr;
    while (!found && filters->Next(1, &filter, nullptr) == S_OK && filter) {
        CLSID clsid;
        found = SUCCEEDED(filter->GetClassID(&clsid)) && test(clsid);
        filter->Release();
        filter = nullptr;
    }
    filters->Release();
    return found;
}
}  // namespace

// Looks by the name the filter has in the graph, so one added under another name is not found;
// GraphHasFamilyFilter tests the class instead.
BOOL FindUdpSourceFilter(IFilterGraph* graph) {
    if (!graph) return FALSE;
    IBaseFilter* filter = nullptr;
    if (FAILED(graph->FindFilterByName(L"VORN MPEG2 Transport UDP Source", &filter)) || !filter) return FALSE;
    filter->Release();
    return TRUE;
}

int PinMediaKind(IPin* pin) {
    AM_MEDIA_TYPE mt = {};
    if (!pin || FAILED(pin->ConnectionMediaType(&mt))) return 0;
    const int kind = IsEqualGUID(mt.majortype, MEDIATYPE_Video) ? 1 : IsEqualGUID(mt.majortype, MEDIATYPE_Audio) ? 2 : 3;
    FreeMediaType(mt);
    return kind;
}

HRESULT FindFrameRateOfPin(IPin* pin, double* fps) { return FrameRateOfPin(pin, fps, 0); }
HRESULT FindFrameRateOfFilter(IBaseFilter* filter, double* fps) { return FrameRateOfFilter(filter, fps, 0); }

// Appends from the current *count, so the caller sets it first, to 0 for an empty array.
HRESULT RecordFilterConnections(IBaseFilter* filter, PinChainRecord* records, int capacity, int* count) {
    return RecordConnections(filter, records, capacity, count, 0);
}

HRESULT RecordPinChain(IPin* pin, PinChainRecord* records, int capacity, int* count) {
    if (!pin || !records || !count) return E_POINTER;
    if (*count < 0 || *count >= capacity) return E_OUTOFMEMORY;
    IBaseFilter* filter = PinFilter(pin);
    if (!filter) return E_FAIL;
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer) {
        // Nothing downstream: one empty record.
        filter->Release();
        // The empty record brings the count to at least 1, which ReconnectRecordedChain demands,
        // while its null pins make the disconnecting and reconnecting loops pass over it.
        std::memset(&records[(*count)++], 0, sizeof(PinChainRecord));
        return S_OK;
    }
    // AddRecord takes over one reference to each pin. peer already carries one from ConnectedTo,
    // but pin is the caller's, so it needs one more.
    pin->AddRef();
    HRESULT hr = AddRecord(filter, pin, peer, records, capacity, count);
    IBaseFilter* downstream = SUCCEEDED(hr) ? records[*count - 1].downstreamFilter : nullptr;
    filter->Release();
    if (SUCCEEDED(hr) && downstream) hr = RecordFilterConnections(downstream, records, capacity, count);
    return hr;
}

// Releases each pointer as often as its count says, then clears the record, so a second call on
// the same records does nothing.
void ReleasePinChain(PinChainRecord* records, int count) {
    if (!records) return;
    for (int i = 0; i < count; ++i) {
        PinChainRecord& r = records[i];
        for (BYTE n = r.upstreamFilterRefs; n && r.upstreamFilter; --n) r.upstreamFilter->Release();
        for (BYTE n = r.outputPinRefs; n && r.outputPin; --n) r.outputPin->Release();
        for (BYTE n = r.inputPinRefs; n && r.inputPin; --n) r.inputPin->Release();
        for (BYTE n = r.downstreamFilterRefs; n && r.downstreamFilter; --n) r.downstreamFilter->Release();
        std::memset(&r, 0, sizeof(r));
    }
}

// Each pin keeps its own side of a connection, so both are told. The records go on holding their
// references, which keeps pins and filters alive until they are connected again.
HRESULT DisconnectPinChain(PinChainRecord* records, int count) {
    if (!records) return E_POINTER;
    if (count < 0) return E_INVALIDARG;
    for (int i = 0; i < count; ++i) {
        if (!records[i].outputPin || !records[i].inputPin) continue;
        records[i].outputPin->Disconnect();
        records[i].inputPin->Disconnect();
    }
    return S_OK;
}

// Follows the record order, so in a plain chain a filter's input is connected before its output,
// whose type often depends on it. mt applies only to record 0, the connection of the pin that was
// asked for.
HRESULT ReconnectRecordedChain(IGraphBuilder* graph, const AM_MEDIA_TYPE* mt, PinChainRecord* records, int count) {
    if (!graph || !records) return E_POINTER;
    if (count < 1) return E_INVALIDARG;
    for (int i = 0; i < count; ++i) {
        PinChainRecord& r = records[i];
        if (!r.outputPin || !r.inputPin) continue;
        // ConnectDirect joins just these two pins; when they cannot agree, Connect may put other
        // filters between them. Neither result is returned, so S_OK does not prove that the
        // connections were made.
        if (FAILED(graph->ConnectDirect(r.outputPin, r.inputPin, i == 0 ? mt : nullptr)))
            graph->Connect(r.outputPin, r.inputPin);
    }
    return S_OK;
}

HRESULT ReconnectPinChain(IGraphBuilder* graph, IPin* outputPin, const AM_MEDIA_TYPE* mt) {
    if (!graph || !outputPin) return E_POINTER;
    IMediaControl* control = nullptr;
    HRESULT hr = graph->QueryInterface(IID_IMediaControl, (void**)&control);
    if (FAILED(hr) || !control) return FAILED(hr) ? hr : E_NOINTERFACE;
    OAFilterState state = State_Stopped;
    control->GetState(1000, &state);
    BOOL wasRunning = FALSE;
    if (state != State_Stopped) {
        wasRunning = state == State_Running;
        control->Stop();
        // Stopping may take time, so the state is read again with a wait of up to 1000 ms, and the
        // chain is left alone unless the graph has really stopped.
        control->GetState(1000, &state);
        if (state != State_Stopped) {
            control->Release();
            return VFW_E_NOT_STOPPED;
        }
    }
    // On a 64-bit build a record takes 64 bytes, so 16384 of them need 1 MB, too much for a usual
    // thread stack.
    PinChainRecord* records = (PinChainRecord*)std::calloc(kPinChainCapacity, sizeof(PinChainRecord));
    if (!records) {
        control->Release();
        return E_OUTOFMEMORY;
    }
    int count = 0;
    hr = RecordPinChain(outputPin, records, kPinChainCapacity, &count);
    if (SUCCEEDED(hr)) {
        DisconnectPinChain(records, count);
        ReconnectRecordedChain(graph, mt, records, count);
        hr = S_OK;
    }
    // A chain too long to record is left connected as it was.
    if (wasRunning) control->Run();
    // Needed after a failed recording too, since count covers the records made before it. Earlier
    // would be wrong: the references hold the disconnected pins and filters.
    ReleasePinChain(records, count);
    std::free(records);
    control->Release();
    return hr;
}

HRESULT ReconnectPinChainInGraph(IUnknown* graph, IPin* outputPin, const AM_MEDIA_TYPE* mt) {
    if (!graph) return E_POINTER;
    IGraphBuilder* builder = nullptr;
    HRESULT hr = graph->QueryInterface(IID_IGraphBuilder, (void**)&builder);
    if (FAILED(hr)) return hr;
    hr = ReconnectPinChain(builder, outputPin, mt);
    builder->Release();
    return hr;
}

// An unconnected pin has nothing to rebuild and returns S_OK before the graph is stopped. peer
// serves only as that test. The null type lets the pins negotiate again.
HRESULT RebuildPinChain(IUnknown* graph, IPin* outputPin) {
    if (!outputPin) return E_POINTER;
    IPin* peer = nullptr;
    if (FAILED(outputPin->ConnectedTo(&peer)) || !peer) return S_OK;
    peer->Release();
    return ReconnectPinChainInGraph(graph, outputPin, nullptr);
}

HRESULT GetPinFilterClassId(IPin* pin, CLSID* clsid) {
    if (!pin || !clsid) return E_POINTER;
    PIN_INFO info = {};
    HRESULT hr = pin->QueryPinInfo(&info);
    if (FAILED(hr)) return hr;
    if (!info.pFilter) return E_POINTER;
    hr = info.pFilter->GetClassID(clsid);
    info.pFilter->Release();
    return hr;
}

// Classifies the filter that owns the given pin; the connection is not followed. To learn about
// the filter behind an output pin, pass its peer.
int GetDownstreamRendererKind(IPin* pin) {
    CLSID clsid;
    if (FAILED(GetPinFilterClassId(pin, &clsid))) return 0;
    if (IsEqualGUID(clsid, CLSID_VideoMixingRenderer)) return 1;
    if (IsEqualGUID(clsid, CLSID_EnhancedVideoRenderer)) return 2;
    if (IsEqualGUID(clsid, CLSID_OverlayMixer)) return 3;
    if (IsEqualGUID(clsid, CLSID_VideoRenderer)) return 4;
    return 0;
}

BSTR GetPinFilterName(IPin* pin) {
    IBaseFilter* filter = PinFilter(pin);
    if (!filter) return nullptr;
    FILTER_INFO info = {};
    BSTR name = nullptr;
    if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
        name = SysAllocString(info.achName);
        // QueryFilterInfo adds a reference to the graph when the filter is in one; kept, it would
        // stop the graph from being destroyed.
        if (info.pGraph) info.pGraph->Release();
    }
    filter->Release();
    return name;
}

// Tries the component name, the class name, the name in the graph and last a fixed text, each only
// while named is still FALSE. The check on size also meets the precondition of WideToBuffer.
HRESULT GetFilterDisplayName(IUnknown* object, char* buffer, int size) {
    if (!object) return E_POINTER;
    IBaseFilter* filter = nullptr;
    HRESULT hr = object->QueryInterface(IID_IBaseFilter, (void**)&filter);
    if (FAILED(hr)) return hr;
    if (!buffer || size <= 0) {
        filter->Release();
        return E_POINTER;
    }
    buffer[0] = 0;
    BOOL named = FALSE;
    IVornComponentName* component = nullptr;
    if (SUCCEEDED(filter->QueryInterface(IID_IVornComponentName, (void**)&component)) && component) {
        LPWSTR text = nullptr;
        if (SUCCEEDED(component->GetComponentName(&text)) && text) {
            named = WideToBuffer(text, buffer, size);
            CoTaskMemFree(text);
        }
        component->Release();
    }
    CLSID clsid;
    if (!named && SUCCEEDED(filter->GetClassID(&clsid))) named = ClsidNameA(clsid, buffer, size);
    if (!named) {
        FILTER_INFO info = {};
        if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
            named = WideToBuffer(info.achName, buffer, size);
            if (info.pGraph) info.pGraph->Release();
        }
    }
    if (!named) lstrcpynA(buffer, "VORN Multimedia Component", size);
    filter->Release();
    return hr;
}

BOOL GraphHasFamilyFilter(IFilterGraph* graph) {
    return AnyFilter(graph, [](const CLSID& c) {
        return IsEqualGUID(c, CLSID_VornIsoDmx) || IsEqualGUID(c, CLSID_VornUdpSource);
    });
}

BOOL GraphHasFilterClass(IFilterGraph* graph, REFCLSID clsid) {
    return AnyFilter(graph, [&](const CLSID& c) { return IsEqualGUID(c, clsid); });
}

// The match is exact, case included, against the name the filter has in the graph.
BOOL PinFilterNameIs(IPin* pin, LPCWSTR name) {
    if (!name) return FALSE;
    IBaseFilter* filter = PinFilter(pin);
    if (!filter) return FALSE;
    FILTER_INFO info = {};
    BOOL same = FALSE;
    if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
        same = std::wcscmp(info.achName, name) == 0;
        if (info.pGraph) info.pGraph->Release();
    }
    filter->Release();
    return same;
}

void DisconnectPin(IPin* pin) {
    if (!pin) return;
    // The peer has to be fetched first, because a disconnected pin no longer knows it. The
    // reference also keeps the peer alive through both calls.
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer) return;
    pin->Disconnect();
    peer->Disconnect();
    peer->Release();
}
