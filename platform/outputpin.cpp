/*
 * Finds the peer's IMemInputPin, agrees on an allocator with it and pushes samples through it.
 * CheckConnect obtains m_pInputPin, CompleteConnect needs it to settle m_pAllocator, and
 * BreakConnect releases both. Active must commit the allocator before GetDeliveryBuffer can supply
 * buffers, and Deliver passes samples to the peer's Receive. End of stream, flushes and new
 * segments go through m_Connected instead.
 */
#include "platform/outputpin.h"
#include "platform/basefilter.h"

CBaseOutputPin::CBaseOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT), m_pAllocator(nullptr), m_pInputPin(nullptr) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator) m_pAllocator->Release();
    if (m_pInputPin) m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    // An earlier attempt may have left a pointer here; QueryInterface below would overwrite it and
    // leak its reference.
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    hr = pin->QueryInterface(IID_IMemInputPin, (void**)&m_pInputPin);
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** alloc) {
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, (void**)alloc);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** alloc) {
    if (!pin || !alloc) return E_POINTER;
    *alloc = nullptr;
    ALLOCATOR_PROPERTIES props = {};
    // The result is ignored: a pin that answers E_NOTIMPL, as CBaseInputPin does, leaves props all
    // zero, and only cbAlign is then raised to 1.
    pin->GetAllocatorRequirements(&props);
    // The memory allocator refuses an alignment of 0.
    if (props.cbAlign == 0) props.cbAlign = 1;
    HRESULT hr = pin->GetAllocator(alloc);
    // The input pin's own allocator is preferred; a failure at any step here falls through to one
    // from InitAllocator.
    if (SUCCEEDED(hr) && *alloc) {
        hr = DecideBufferSize(*alloc, &props);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*alloc, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*alloc) {
        (*alloc)->Release();
        *alloc = nullptr;
    }
    hr = InitAllocator(alloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*alloc, &props);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*alloc, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    // On failure *alloc is null again, so after CompleteConnect m_pAllocator is empty and Active
    // reports VFW_E_NO_ALLOCATOR.
    if (*alloc) {
        (*alloc)->Release();
        *alloc = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) {
    if (!m_pAllocator) return E_NOINTERFACE;
    return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    // S_FALSE from a flushing CBaseInputPin comes back unchanged, so a sender must test for S_OK
    // and not just for success.
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = FALSE;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    // Decommit also makes GetBuffer calls waiting for a free buffer fail, which lets a thread
    // blocked in GetDeliveryBuffer return.
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}
HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}
HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}
HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(start, stop, rate);
}

HRESULT CBaseOutputPin::SetPendingError(HRESULT hr) { return m_pending.Park(hr); }
HRESULT CBaseOutputPin::SetPendingErrorAndNotify(HRESULT hr) { return m_pending.ParkNotified(hr); }

HRESULT CBaseOutputPin::OnError(HRESULT dflt) {
    BOOL notify = FALSE;
    const HRESULT hr = m_pending.Take(dflt, &notify);
    // The graph is told the code that Take returned, which need not be dflt, and only when Take
    // set notify.
    if (notify && m_pFilter) {
        OutputDebugStringA("\nCBaseOutputPin::OnError - calling NotifyGraphOnError");
        m_pFilter->NotifyGraphOfError(hr);
    }
    return hr;
}
