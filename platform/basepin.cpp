/*
 * Negotiates a media type between two pins and keeps the state of the resulting connection.
 * Connect passes the caller's wish to AgreeMediaType, which picks candidate types, and
 * AttemptConnection carries one candidate through the hooks and offers it to the peer;
 * ReceiveConnection is the answering side of that offer. Derived classes steer the process by
 * overriding the hooks, and a failed attempt ends in BreakConnect so that they can undo what they
 * set up. m_Connected holds a counted reference to the peer and also serves as the connected flag.
 */
#include "platform/basepin.h"
#include "platform/basefilter.h"
#include "platform/enumpins.h"
#include <cstring>

// With a null outer object the pin is its own controlling unknown, so its IUnknown calls reach the
// NonDelegating overrides below. The filter and the lock are stored as plain pointers without a
// reference. The segment starts as 0 to the largest 64-bit time, which is open-ended.
CBasePin::CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR pinName, PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr), m_pName(nullptr), m_Connected(nullptr), m_dir(dir), m_pLock(lock),
      m_bRunTimeError(FALSE), m_bTryMyTypesFirst(FALSE), m_pFilter(filter), m_tStart(0),
      m_tStop(0x7FFFFFFFFFFFFFFFLL), m_dRate(1.0), m_TypeVersion(1) {
    if (pinName) {
        const size_t n = wcslen(pinName) + 1;
        m_pName = new WCHAR[n];
        if (m_pName) std::memcpy(m_pName, pinName, n * sizeof(WCHAR));
    }
}

CBasePin::~CBasePin() {
    // Drops the peer reference without BreakConnect: called from a base destructor, it would no
    // longer reach a derived override.
    if (m_Connected) m_Connected->Release();
    delete[] m_pName;
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin lives as long as its filter: its references go to the filter.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() { return static_cast<IBaseFilter*>(m_pFilter)->AddRef(); }
// The pin's own m_cRef takes no part in this, so releasing a pin never deletes the pin by its own
// count.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() { return static_cast<IBaseFilter*>(m_pFilter)->Release(); }

BOOL CBasePin::IsStopped() const { return m_pFilter->IsStopped(); }

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
    if (!receivePin) return E_POINTER;
    // Held through the whole negotiation, including the calls into the peer. A critical section
    // can be re-entered by its owning thread, so a peer sharing this lock does not deadlock.
    CAutoLock l(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    CMediaType mt;
    if (pmt) mt = *pmt;
    // A null type means the caller has no preference, and every proposed type is then a candidate.
    HRESULT hr = AgreeMediaType(receivePin, pmt ? &mt : nullptr);
    if (FAILED(hr)) return hr;
    return S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* pmt) {
    // A fully given type is the only candidate.
    if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(receivePin, pmt);
    HRESULT hrFail = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; ++pass) {
        // One pass uses this pin's types and the other the peer's. With m_bTryMyTypesFirst FALSE,
        // pass 0 gives true == false, so the peer's list goes first, and pass 1 gives false ==
        // false, so our own follows.
        const bool mine = (pass == 0) == (m_bTryMyTypesFirst != FALSE);
        IEnumMediaTypes* types = nullptr;
        HRESULT hr = mine ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
        if (SUCCEEDED(hr) && types) {
            hr = TryMediaTypes(receivePin, pmt, types);
            types->Release();
            if (SUCCEEDED(hr)) return S_OK;
            // Plain refusals do not replace hrFail, so a more telling error from either pass
            // reaches the caller. If both passes saw nothing but refusals, the result stays
            // VFW_E_NO_ACCEPTABLE_TYPES.
            if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) hrFail = hr;
        }
    }
    return hrFail;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* pmt, IEnumMediaTypes* types) {
    HRESULT hr = types->Reset();
    if (FAILED(hr)) return hr;
    // A success code here means that no candidate has been tried and failed yet.
    HRESULT hrFail = S_OK;
    for (;;) {
        AM_MEDIA_TYPE* p = nullptr;
        ULONG got = 0;
        // Takes one type at a time; any other outcome, an out-of-sync enumerator included, ends
        // the list.
        if (types->Next(1, &p, &got) != S_OK || got != 1 || !p) break;
        CMediaType candidate(*p);
        // Next hands over ownership of the allocation, so it is freed before a continue or return
        // could skip it.
        DeleteMediaType(p);
        if (pmt && !candidate.MatchesPartial(pmt)) continue;
        hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) return hr;
        // The first failure is recorded whatever it is; after that a mere type refusal cannot
        // overwrite it. E_OUTOFMEMORY followed by VFW_E_TYPE_NOT_ACCEPTED stays E_OUTOFMEMORY, and
        // the reverse order ends the same way.
        if (SUCCEEDED(hrFail) || hr != VFW_E_TYPE_NOT_ACCEPTED) hrFail = hr;
    }
    return FAILED(hrFail) ? hrFail : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* pmt) {
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        // Runs even though CheckConnect itself failed, so an override of BreakConnect must cope
        // with a half-finished setup.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    if (hr != S_OK) {
        BreakConnect();
        // S_FALSE is a success code but still a refusal, so it is turned into an error here.
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    // Set before SetMediaType and the peer's ReceiveConnection, so code running inside those calls
    // already sees the connection.
    m_Connected = receivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return hr;
            // The peer accepted and recorded the connection, so it has to be told to drop its side
            // as well.
            receivePin->Disconnect();
        }
    }
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return FAILED(hr) ? hr : E_FAIL;
}

// Runs the same checks as AttemptConnection but never calls back into the connector; the returned
// failure is what makes the connector undo its own half.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
    if (!connector || !pmt) return E_POINTER;
    CAutoLock l(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType mt(*pmt);
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = connector;
    m_Connected->AddRef();
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock l(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

// Neither locks nor checks for the stopped state; Disconnect does both first. It clears this side
// alone, and the peer needs its own Disconnect. S_FALSE means there was nothing to disconnect.
HRESULT CBasePin::DisconnectInternal() {
    if (!m_Connected) return S_FALSE;
    HRESULT hr = BreakConnect();
    // If the hook refuses, the peer reference stays and the pin remains connected.
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = m_Connected;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock l(m_pLock);
    if (!m_Connected) {
        // Leaves an empty type behind, with no format block or interface pointer for the caller to
        // free.
        std::memset(pmt, 0, sizeof *pmt);
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = static_cast<IBaseFilter*>(m_pFilter);
    // The caller receives this reference and must release info->pFilter.
    if (m_pFilter) info->pFilter->AddRef();
    info->achName[0] = 0;
    if (m_pName) {
        wcsncpy(info->achName, m_pName, MAX_PIN_NAME - 1);
        // wcsncpy writes no terminator when it cuts a name, so names longer than MAX_PIN_NAME - 1
        // characters are ended here.
        info->achName[MAX_PIN_NAME - 1] = 0;
    }
    info->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    const WCHAR* name = m_pName ? m_pName : L"";
    // The size includes the terminator. The string comes from the COM task allocator, so the
    // caller frees it with CoTaskMemFree; an unnamed pin yields an empty string.
    const size_t bytes = (wcslen(name) + 1) * sizeof(WCHAR);
    *id = (LPWSTR)CoTaskMemAlloc(bytes);
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, name, bytes);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CMediaType mt(*pmt);
    HRESULT hr = CheckMediaType(&mt);
    // Errors from the check are folded into S_FALSE, since the question is just yes or no.
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    CEnumMediaTypes* e = new CEnumMediaTypes(this, nullptr);
    if (!e) return E_OUTOFMEMORY;
    // The enumerator is built with a count of 0; this is the caller's reference.
    e->AddRef();
    *ppEnum = e;
    return S_OK;
}

// By DirectShow convention E_NOTIMPL says that every input pin connects to every output pin of the
// filter.
STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    m_bRunTimeError = FALSE;
    return S_OK;
}

HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() { m_bRunTimeError = FALSE; return S_OK; }
HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }
HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }
HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION dir;
    HRESULT hr = pin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    // A connection needs one input and one output pin, so equal directions are refused.
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}
HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
// An enumerator stops at the first result other than S_OK, so a pin that does not override this
// proposes an empty list.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }
