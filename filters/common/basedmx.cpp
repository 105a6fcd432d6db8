/*
 * Runs the format-independent part of a demultiplexer: pin bookkeeping, state changes and
 * broadcasts to the outputs. Pins are numbered with the input at 0 and output i at i + 1, and
 * GetPin creates a missing one on request. Starting from Stopped goes through the StartStreaming
 * hook, then pin activation, then the input pin's own start; stopping deactivates the pins before
 * the input pin and the StopStreaming hook are told. The default hooks accept what they are given,
 * so a derived class overrides those its format needs. The optional tap is told of graph, clock
 * and state changes, and its answers do not affect the filter.
 */
#include "filters/common/basedmx.h"
#include "filters/common/dmxinputpin.h"
#include "filters/common/dmxoutputpin.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

CBaseDmx::CBaseDmx(REFCLSID clsid, LPCTSTR name, LPUNKNOWN outer, HRESULT* phr, int outputCapacity)
    : CBaseFilter(name, outer, &m_csState, clsid), m_pTap(nullptr), m_pInputPin(nullptr), m_nOutputs(0),
      m_nOutputCapacity(outputCapacity), m_ppOutputs(nullptr), m_pFirstVideoPin(nullptr), m_pFirstAudioPin(nullptr),
      m_bFlushing(FALSE), m_pSeekingPin(nullptr) {
    const int slots = outputCapacity > 1 ? outputCapacity : 1;
    m_ppOutputs = static_cast<CBaseDmxOutputPin**>(operator new[](sizeof(CBaseDmxOutputPin*) * slots));
    if (m_ppOutputs) {
        std::memset(m_ppOutputs, 0, sizeof(CBaseDmxOutputPin*) * slots);
    } else {
        // Capacity 0 makes AddOutputPin refuse, so the null array is not indexed. An error already
        // stored in *phr is kept.
        m_nOutputCapacity = 0;
        if (phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
    }
    // The tap is optional: when it is not installed every notification is skipped.
    if (FAILED(CoCreateInstance(CLSID_DmxStreamTap, nullptr, CLSCTX_INPROC_SERVER, IID_IDmxStreamTap, (void**)&m_pTap)))
        m_pTap = nullptr;
}

CBaseDmx::~CBaseDmx() {
    if (m_pTap) {
        m_pTap->Release();
        m_pTap = nullptr;
    }
    delete m_pInputPin;
    m_pInputPin = nullptr;
    // Must run while the array still exists, because it walks the slots. Called from a destructor,
    // it resolves to this class's version even if a derived class overrides it.
    RemoveOutputPins();
    std::free(m_ppOutputs);
}

HRESULT STDMETHODCALLTYPE CBaseDmx::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Each interface has its own base subobject, so the cast must name the one asked for; the
    // filter's pointer would carry the wrong method table.
    if (IsEqualIID(riid, IID_IServiceProvider)) return GetInterface(static_cast<IServiceProvider*>(this), ppv);
    if (IsEqualIID(riid, IID_IServiceProvider2)) return GetInterface(static_cast<IServiceProvider2*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CBaseDmx::GetPinCount() {
    CAutoLock l(&m_csPinList);
    // The input pin counts even before GetPin(0) has created it.
    return m_nOutputs + 1;
}

CBasePin* CBaseDmx::GetPin(int n) {
    // GetInputPin and GetOutputPin call in here with this lock already held, which works because a
    // critical section may be re-entered by its own thread. The returned pointer carries no added
    // reference.
    CAutoLock l(&m_csPinList);
    if (n < 0) return nullptr;
    if (n == 0) {
        if (!m_pInputPin) {
            WCHAR name[16];
            swprintf(name, 16, L"Input %.2d", 1);
            HRESULT hr = S_OK;
            m_pInputPin = new CBaseDmxInputPin(this, &m_csState, &hr, name, 0);
            if (m_pInputPin && FAILED(hr)) {
                delete m_pInputPin;
                m_pInputPin = nullptr;
            }
        }
        return m_pInputPin;
    }
    if (n - 1 >= m_nOutputs) return nullptr;
    // A reference to the array element, so a newly made pin is stored directly. Pin 1 uses slot 0
    // and is named "Output 01".
    CBaseDmxOutputPin*& slot = m_ppOutputs[n - 1];
    if (!slot) {
        WCHAR name[16];
        swprintf(name, 16, L"Output %.2d", n);
        HRESULT hr = S_OK;
        slot = new CBaseDmxOutputPin(this, n - 1, &hr, name);
        if (slot && FAILED(hr)) {
            slot->NonDelegatingRelease();
            slot = nullptr;
        }
    }
    return slot;
}

STDMETHODIMP CBaseDmx::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    return S_OK;
}

STDMETHODIMP CBaseDmx::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    if (m_pTap) m_pTap->JoinFilterGraph(graph);
    return CBaseFilter::JoinFilterGraph(graph, name);
}

STDMETHODIMP CBaseDmx::SetSyncSource(IReferenceClock* clock) {
    if (m_pTap) m_pTap->SetSyncSource(clock);
    return CBaseFilter::SetSyncSource(clock);
}

STDMETHODIMP CBaseDmx::Pause() {
    // Taken again when RunInternal calls Pause under Run's lock; re-entry by the same thread is
    // allowed.
    CAutoLock l(&m_csState);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) return S_OK;
    if (m_State == State_Stopped) {
        hr = StartStreaming();
        if (SUCCEEDED(hr)) hr = PauseInternal();
        // The input pin starts last, once the hook has run and the pins are active, so data does
        // not arrive ahead of them.
        if (SUCCEEDED(hr) && m_pInputPin) m_pInputPin->StartStreaming();
    } else {
        hr = PauseInternal();
    }
    if (SUCCEEDED(hr) && m_pTap) m_pTap->Pause();
    return hr;
}

HRESULT CBaseDmx::PauseInternal() {
    // Pins are activated only when coming from Stopped; from Running they are already active and
    // only the state changes. A failing pin returns before m_State is set.
    if (m_State == State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin) break;
            HRESULT hr = pin->Active();
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseDmx::Run(REFERENCE_TIME start) {
    CAutoLock l(&m_csState);
    HRESULT hr = RunInternal(start);
    if (SUCCEEDED(hr) && m_pTap) m_pTap->Run(start);
    return hr;
}

HRESULT CBaseDmx::RunInternal(REFERENCE_TIME start) {
    m_tStart = start;
    if (m_State == State_Stopped) {
        // A stopped filter passes through the whole of Pause first, so the pins become active
        // before their Run and the tap sees Pause before Run.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // Running again while already running updates m_tStart but does not call the pins again.
    if (m_State != State_Running) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin) break;
            HRESULT hr = pin->Run(start);
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseDmx::Stop() {
    CAutoLock l(&m_csState);
    if (m_State != State_Stopped) {
        // StopInternal overwrites m_State, so the old value is saved here for the case where the
        // StopStreaming hook fails.
        const FILTER_STATE before = m_State;
        if (SUCCEEDED(StopInternal())) {
            if (m_pInputPin) m_pInputPin->StopStreaming();
            if (FAILED(StopStreaming())) m_State = before;
        }
    }
    // The tap is told even when the filter was already stopped, and the caller gets S_OK in every
    // case.
    if (m_pTap) m_pTap->Stop();
    return S_OK;
}

HRESULT CBaseDmx::StopInternal() {
    if (m_State == State_Stopped) return S_OK;
    HRESULT first = S_OK;
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* pin = GetPin(i);
        if (!pin) break;
        HRESULT hr = pin->Inactive();
        // One pin's failure does not keep the following pins from being deactivated; the first
        // error is the one reported.
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    m_State = State_Stopped;
    return first;
}

STDMETHODIMP CBaseDmx::QueryService(REFGUID service, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (!IsEqualGUID(service, CLSID_DmxStreamTap) || !m_pTap) return E_NOINTERFACE;
    return m_pTap->QueryInterface(riid, ppv);
}

STDMETHODIMP CBaseDmx::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP CBaseDmx::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
STDMETHODIMP CBaseDmx::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CBaseDmx::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_NOTIMPL; }

STDMETHODIMP CBaseDmx::GetService(IUnknown* typeObject, VARIANT* result) {
    if (!typeObject || !result) return E_POINTER;
    // The automation type object's GUID accessor is slot 18 of its table; its result is ignored.
    typedef HRESULT(STDMETHODCALLTYPE * GuidAccessor)(IUnknown*, GUID*);
    GUID service = GUID_NULL;
    GuidAccessor accessor = (*reinterpret_cast<GuidAccessor**>(typeObject))[18];
    accessor(typeObject, &service);
    if ((IsEqualGUID(service, CLSID_DmxStreamTap) || IsEqualGUID(service, CLSID_DmxStreamTapAlt)) && m_pTap) {
        // VariantInit does not release earlier contents, so the caller passes a variant that holds
        // nothing. The reference stored in it then belongs to the caller.
        VariantInit(result);
        result->vt = VT_UNKNOWN;
        return m_pTap->QueryInterface(IID_IUnknown, (void**)&result->punkVal);
    }
    return E_NOINTERFACE;
}

HRESULT CBaseDmx::StartStreaming() {
    for (int i = 0, n = GetOutputPinCount(); i < n; ++i) {
        CBaseDmxOutputPin* pin = GetOutputPin(i);
        // Unconnected outputs are skipped, and a pin that cannot prepare does not stop the start.
        if (pin && pin->IsConnected()) pin->PrepareStreaming();
    }
    return S_OK;
}

HRESULT CBaseDmx::StopStreaming() { return S_OK; }
HRESULT CBaseDmx::CheckInputType(int, const CMediaType*) { return S_OK; }
HRESULT CBaseDmx::SetInputType(int, const CMediaType*) { return S_OK; }
// VFW_S_NO_MORE_ITEMS is a success code, so a caller has to compare with S_OK rather than use
// SUCCEEDED.
HRESULT CBaseDmx::GetPinMediaType(int, int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT CBaseDmx::DecideBufferSize(int, IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    if (!alloc || !request) return E_POINTER;
    // Count and size are minimums, so larger wishes survive: a request for 1 buffer of 65536 bytes
    // becomes 2 of 65536. Alignment and prefix are replaced whatever was asked.
    if (request->cBuffers < 2) request->cBuffers = 2;
    if (request->cbBuffer < 8192) request->cbBuffer = 8192;
    request->cbAlign = 4;
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual;
    return alloc->SetProperties(request, &actual);
}

HRESULT CBaseDmx::CheckInputConnect(int, IPin*) { return S_OK; }

HRESULT CBaseDmx::CompleteInputConnect(int, IPin*) {
    // A seeking pin chosen under an earlier connection must not carry over to the new one.
    SetSeekingPin(nullptr);
    return S_OK;
}

HRESULT CBaseDmx::BreakInputConnect(int) {
    SetSeekingPin(nullptr);
    return S_OK;
}

HRESULT CBaseDmx::ReceiveInput(int, IMediaSample*) { return S_OK; }

HRESULT CBaseDmx::InputEndOfStream(int) {
    CBaseDmxInputPin* in = GetInputPin();
    // While the input is connected but does not yet report its end, nothing is sent. Otherwise the
    // end goes out to all outputs.
    if (in && in->IsConnected() && !in->IsEndOfStream()) return S_OK;
    return DeliverEndOfStream();
}

HRESULT CBaseDmx::DeliverEndOfStream() {
    for (int i = 0, n = GetOutputPinCount(); i < n; ++i)
        if (CBaseDmxOutputPin* pin = GetOutputPin(i)) pin->DeliverEndOfStream();
    return S_OK;
}

HRESULT CBaseDmx::EndFlush(int) {
    for (int i = 0, n = GetOutputPinCount(); i < n; ++i)
        if (CBaseDmxOutputPin* pin = GetOutputPin(i)) pin->DeliverEndFlush();
    // Cleared after the outputs have been told, the reverse of BeginFlush, so IsFlushing stays
    // true for the whole flush.
    m_bFlushing = FALSE;
    return S_OK;
}

HRESULT CBaseDmx::BeginFlush(int) {
    m_bFlushing = TRUE;
    for (int i = 0, n = GetOutputPinCount(); i < n; ++i)
        if (CBaseDmxOutputPin* pin = GetOutputPin(i)) pin->DeliverBeginFlush();
    return S_OK;
}

HRESULT CBaseDmx::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    for (int i = 0, n = GetOutputPinCount(); i < n; ++i)
        if (CBaseDmxOutputPin* pin = GetOutputPin(i)) pin->DeliverNewSegment(start, stop, rate);
    return S_OK;
}

PIN_DIRECTION CBaseDmx::GetPinDirection(int pinIndex) {
    CBasePin* pin = GetPin(pinIndex);
    // Stays -1 when there is no such pin, which is neither of the two valid directions.
    PIN_DIRECTION dir = (PIN_DIRECTION)-1;
    if (pin) pin->QueryDirection(&dir);
    return dir;
}

HRESULT CBaseDmx::AddOutputPin(BOOL hidden) {
    CAutoLock l(&m_csPinList);
    if (m_nOutputs >= m_nOutputCapacity) return E_FAIL;
    // The count is raised first and so doubles as the one-based pin number: the second pin is
    // named "Output 02", has index 1 and is reached by GetPin(2).
    ++m_nOutputs;
    // Pin enumerators compare this version, so those already open learn that the pin list has
    // changed.
    IncrementPinVersion();
    WCHAR name[16];
    // A leading tilde in a pin name tells the filter graph manager not to render that pin
    // automatically.
    swprintf(name, 16, hidden ? L"~Output %.2d" : L"Output %.2d", m_nOutputs);
    HRESULT hr = S_OK;
    CBaseDmxOutputPin* pin = new CBaseDmxOutputPin(this, m_nOutputs - 1, &hr, name);
    // Without memory the slot stays empty and GetPin makes the pin on demand.
    if (!pin) return E_OUTOFMEMORY;
    m_ppOutputs[m_nOutputs - 1] = pin;
    return S_OK;
}

HRESULT CBaseDmx::RemoveOutputPins() {
    if (m_nOutputs == 0) return S_OK;
    for (int i = 0; i < m_nOutputs; ++i) {
        CBaseDmxOutputPin* pin = m_ppOutputs[i];
        if (!pin) continue;
        IPin* peer = pin->GetConnected();
        // Disconnect on the graph breaks one side only, so it is called for the peer and then for
        // this pin. The extra references keep each object alive during its call.
        if (m_pGraph && peer) {
            peer->AddRef();
            m_pGraph->Disconnect(peer);
            peer->Release();
            pin->NonDelegatingAddRef();
            m_pGraph->Disconnect(static_cast<IPin*>(pin));
            pin->NonDelegatingRelease();
        }
        pin->NonDelegatingRelease();
        m_ppOutputs[i] = nullptr;
    }
    {
        // Taken only for the count, so this method makes the Disconnect calls above without
        // holding the pin-list lock.
        CAutoLock l(&m_csPinList);
        m_nOutputs = 0;
    }
    IncrementPinVersion();
    m_pFirstVideoPin = nullptr;
    m_pFirstAudioPin = nullptr;
    return S_OK;
}

CBaseDmxInputPin* CBaseDmx::GetInputPin() {
    CAutoLock l(&m_csPinList);
    return static_cast<CBaseDmxInputPin*>(GetPin(0));
}

IBufferedAsyncReader* CBaseDmx::GetInputReader() {
    CBaseDmxInputPin* in = GetInputPin();
    return in ? in->GetReader() : nullptr;
}

int CBaseDmx::GetOutputPinCount() {
    CAutoLock l(&m_csPinList);
    return m_nOutputs;
}

CBaseDmxOutputPin* CBaseDmx::GetOutputPin(int outputIndex) {
    CAutoLock l(&m_csPinList);
    // Output 0 is GetPin(1). The index must be 0 or more, since -1 would reach the input pin.
    return static_cast<CBaseDmxOutputPin*>(GetPin(outputIndex + 1));
}

HRESULT CBaseDmx::SetOutputPinCapacity(int n) {
    CAutoLock l(&m_csPinList);
    if (m_nOutputCapacity >= n) return S_OK;
    const int slots = n > 1 ? n : 1;
    CBaseDmxOutputPin** grown = static_cast<CBaseDmxOutputPin**>(operator new[](sizeof(CBaseDmxOutputPin*) * slots));
    if (!grown) return E_OUTOFMEMORY;
    // Unused slots must be null, because GetPin takes that as the sign to create the pin. Growing
    // from 4 to 8 with 3 pins copies 3 pointers and leaves 5 null.
    std::memset(grown, 0, sizeof(CBaseDmxOutputPin*) * slots);
    if (m_ppOutputs && m_nOutputs > 0) std::memcpy(grown, m_ppOutputs, sizeof(CBaseDmxOutputPin*) * m_nOutputs);
    std::free(m_ppOutputs);
    m_ppOutputs = grown;
    m_nOutputCapacity = n;
    return S_OK;
}

CBaseDmxOutputPin* CBaseDmx::GetSeekingPin() {
    // The lock covers the field only; no reference is taken, so it does not keep the pin alive.
    CAutoLock l(&m_csSeekingPin);
    return m_pSeekingPin;
}

void CBaseDmx::SetSeekingPin(CBaseDmxOutputPin* pin) {
    CAutoLock l(&m_csSeekingPin);
    m_pSeekingPin = pin;
}
