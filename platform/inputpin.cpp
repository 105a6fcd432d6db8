/*
 * Holds the allocator shared with the upstream output pin, and checks each pushed sample and
 * records its properties. GetAllocator and NotifyAllocator settle m_pAllocator while connecting,
 * and BreakConnect drops it. During streaming, Receive asks CheckStreaming first and then fills
 * m_SampleProps; it does not process the sample data itself. A rejected type change sets
 * m_bRunTimeError, which blocks further samples until EndFlush or Inactive clears it.
 */
#include "platform/inputpin.h"
#include "platform/basefilter.h"
#include <cstring>

CBaseInputPin::CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT), m_pAllocator(nullptr), m_bReadOnly(FALSE),
      m_bFlushing(FALSE) {
    std::memset(&m_SampleProps, 0, sizeof m_SampleProps);
}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) m_pAllocator->Release();
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** alloc) {
    if (!alloc) return E_POINTER;
    CAutoLock l(m_pLock);
    // Created on the first request and kept, so later calls return the same object until
    // NotifyAllocator replaces it or BreakConnect drops it.
    if (!m_pAllocator) {
        HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                      (void**)&m_pAllocator);
        if (FAILED(hr)) return hr;
    }
    *alloc = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* alloc, BOOL readOnly) {
    if (!alloc) return E_POINTER;
    CAutoLock l(m_pLock);
    // AddRef comes before the release so that being handed the allocator already held cannot
    // destroy it in between.
    alloc->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = alloc;
    m_bReadOnly = readOnly;
    return S_OK;
}

// Leaves the caller's structure untouched; CBaseOutputPin::DecideAllocator ignores this result and
// works from its zeroed values.
STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    // S_FALSE is a success code, so callers must compare with S_OK; a SUCCEEDED test would let
    // samples through during a flush.
    if (m_bFlushing) return S_FALSE;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, (void**)&sample2))) {
        hr = sample2->GetProperties(sizeof m_SampleProps, (BYTE*)&m_SampleProps);
        sample2->Release();
        if (FAILED(hr)) return hr;
    } else {
        // Without IMediaSample2 only the flags, type, buffer pointer and data length are filled
        // in; the other properties, such as the times, stay zero.
        std::memset(&m_SampleProps, 0, sizeof m_SampleProps);
        m_SampleProps.cbData = sizeof m_SampleProps;
        if (sample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        if (sample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        AM_MEDIA_TYPE* mt = nullptr;
        if (sample->GetMediaType(&mt) == S_OK && mt) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
            m_SampleProps.pMediaType = mt;  // freed below
        }
        sample->GetPointer(&m_SampleProps.pbBuffer);
        m_SampleProps.lActual = sample->GetActualDataLength();
    }
    // A type change in the stream must be a type this pin accepts.
    if (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
        CMediaType mt(*m_SampleProps.pMediaType);
        // GetMediaType returned a copy that must be freed here, while the type from GetProperties
        // belongs to the sample. sample2 is already released and serves only as a flag.
        if (!sample2) DeleteMediaType(m_SampleProps.pMediaType);
        m_SampleProps.pMediaType = nullptr;
        if (CheckMediaType(&mt) != S_OK) {
            m_bRunTimeError = TRUE;
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (!samples || !processed) return E_POINTER;
    HRESULT hr = S_OK;
    *processed = 0;
    // With three samples and S_FALSE for the second, *processed ends as 1 and S_FALSE is returned.
    while (count-- > 0) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock l(m_pLock);
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock l(m_pLock);
    m_bFlushing = FALSE;
    m_bRunTimeError = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = FALSE;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    m_bFlushing = FALSE;
    return m_pAllocator->Decommit();
}
