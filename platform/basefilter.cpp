/*
 * Carries the common behaviour of a DirectShow filter: it moves the connected pins between
 * stopped, paused and running, keeps the clock and start time, and answers the graph's questions
 * about name and pins. Run passes through Pause when the filter is stopped, so pins are activated
 * before they are told to run. That nested call happens with m_pLock held, so the lock must allow
 * re-entry by its owner. The graph sets its own pointer and the event sink through
 * JoinFilterGraph, and NotifyEvent sends through that sink.
 */
#include "platform/basefilter.h"
#include "platform/basepin.h"
#include "platform/enumpins.h"
#include <cstring>

namespace {
WCHAR* CopyName(LPCWSTR name) {
    if (!name) return nullptr;
    // The count includes the terminator: "cam" needs 4 characters, 8 bytes. A null name stays
    // null.
    const size_t n = wcslen(name) + 1;
    WCHAR* p = new WCHAR[n];
    if (p) std::memcpy(p, name, n * sizeof(WCHAR));
    return p;
}
}  // namespace

CBaseFilter::CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer), m_State(State_Stopped), m_pClock(nullptr), m_tStart(0), m_clsid(clsid), m_pLock(lock),
      m_pName(nullptr), m_pGraph(nullptr), m_pSink(nullptr), m_PinVersion(1), m_bErrorReporting(TRUE) {}

// The result pointer is accepted but not written.
CBaseFilter::CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(name, outer, lock, clsid) {}

CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
    // The clock is the one interface released here, as the graph and sink are held without
    // references.
    if (m_pClock) m_pClock->Release();
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // One pointer serves all three identifiers because IBaseFilter derives from IMediaFilter,
    // which derives from IPersist.
    if (IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter) || IsEqualIID(riid, IID_IPersist))
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// The time-out is ignored: the current state is returned at once.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock l(m_pLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot destroy it. Null removes the clock.
    if (clock) clock->AddRef();
    if (m_pClock) m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock l(m_pLock);
    *clock = m_pClock;
    // The caller owns this reference. Without a clock it receives null and S_OK.
    if (m_pClock) m_pClock->AddRef();
    return S_OK;
}

// The plain forms activate only connected pins; a derived filter may do more.
STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock l(m_pLock);
    HRESULT hrFirst = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                // A failure does not end the loop: the remaining connected pins must still be made
                // inactive. The first error is returned, yet the state becomes stopped.
                HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(hrFirst)) hrFirst = hr;
            }
        }
    }
    m_State = State_Stopped;
    return hrFirst;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock l(m_pLock);
    if (m_State == State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                if (FAILED(hr)) return hr;
            }
        }
    }
    // Coming from running, no pin is called and only the state changes.
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock l(m_pLock);
    // Stored before the pins run, so StreamTime already counts from the new start when they ask. A
    // second Run while running changes only this value.
    m_tStart = start;
    if (m_State == State_Stopped) {
        // The call is virtual, so a derived filter's own Pause runs here.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Run(start);
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
    if (!m_pClock) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    HRESULT hr = m_pClock->GetTime(&now);
    if (FAILED(hr)) return hr;
    // In 100 ns units: a clock at 50,000,000 and a start of 30,000,000 give 20,000,000, or 2
    // seconds. The result is negative before the start time.
    rtStream = now - m_tStart;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new CEnumPins(this, nullptr);
    if (!*ppEnum) return E_OUTOFMEMORY;
    (*ppEnum)->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (!id) return E_POINTER;
    CAutoLock l(m_pLock);
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* pin = GetPin(i);
        // Pins are matched by exact, case-sensitive name, and a pin without one is passed over.
        // The first match is returned with a reference for the caller.
        if (pin && pin->Name() && wcscmp(pin->Name(), id) == 0) {
            *ppPin = pin;
            pin->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    info->achName[0] = 0;
    if (m_pName) {
        wcsncpy(info->achName, m_pName, MAX_FILTER_NAME - 1);
        // wcsncpy leaves no terminator when the name fills the space, so it is written here.
        info->achName[MAX_FILTER_NAME - 1] = 0;
    }
    info->pGraph = m_pGraph;
    // The caller must release pGraph when it is not null.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock l(m_pLock);
    m_pGraph = graph;
    // Cleared first, so a graph without an event sink does not leave the previous graph's pointer
    // in use.
    m_pSink = nullptr;
    if (graph) {
        // Held weakly, as the graph itself: the graph owns the filter.
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, (void**)&m_pSink)) && m_pSink) m_pSink->Release();
    }
    delete[] m_pName;
    m_pName = CopyName(name);
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR p1, LONG_PTR p2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink) return E_NOTIMPL;
    // For EC_COMPLETE the caller's second parameter is replaced by this filter's IBaseFilter
    // pointer, so passing 0 is enough.
    if (code == EC_COMPLETE) p2 = (LONG_PTR)static_cast<IBaseFilter*>(this);
    return sink->Notify(code, p1, p2);
}
