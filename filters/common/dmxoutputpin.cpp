#include "filters/common/dmxoutputpin.h"
#include "filters/common/basedmx.h"

CBaseDmxOutputPin::CBaseDmxOutputPin(CBaseDmx* filter, int outputIndex, HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin(L"CBaseDmxOutputPin", filter, filter->StateLock(), phr, name), m_cOwnRef(1), m_bActive(FALSE),
      m_bEndOfStreamSent(FALSE), m_nBufferSize(0), m_pDmx(filter), m_nOutputIndex(outputIndex), m_nBufferCount(1),
      m_dwStreamId(0) {}

CBaseDmxOutputPin::~CBaseDmxOutputPin() {}

HRESULT STDMETHODCALLTYPE CBaseDmxOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// The pin counts its own references, under the filter's state lock.
ULONG STDMETHODCALLTYPE CBaseDmxOutputPin::NonDelegatingAddRef() {
    CAutoLock l(m_pDmx->StateLock());
    return (ULONG)++m_cOwnRef;
}

ULONG STDMETHODCALLTYPE CBaseDmxOutputPin::NonDelegatingRelease() {
    LONG ref;
    {
        CAutoLock l(m_pDmx->StateLock());
        ref = --m_cOwnRef;
    }
    if (ref == 0) delete this;
    return (ULONG)ref;
}

HRESULT CBaseDmxOutputPin::Active() {
    m_bActive = TRUE;
    if (!IsConnected() && !IsTapped()) return S_OK;
    if (!m_pAllocator) {
        HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                      (void**)&m_pAllocator);
        if (FAILED(hr)) return hr;
        ALLOCATOR_PROPERTIES want = { 1, 4096, 1, 0 }, got;
        hr = m_pAllocator->SetProperties(&want, &got);
        if (FAILED(hr)) return hr;
    }
    return CBaseOutputPin::Active();
}

HRESULT CBaseDmxOutputPin::Inactive() {
    m_bActive = FALSE;
    if (!m_pAllocator) return S_OK;
    m_pAllocator->Decommit();
    return S_OK;
}

HRESULT CBaseDmxOutputPin::CheckMediaType(const CMediaType* mt) {
    for (int i = 0; i < 2; ++i) {
        CMediaType mine;
        if (GetMediaType(i, &mine) != S_OK) return S_FALSE;
        if (mine == *mt) return S_OK;
    }
    return S_FALSE;
}

HRESULT CBaseDmxOutputPin::GetMediaType(int position, CMediaType* mt) {
    return m_pDmx->GetPinMediaType(m_nOutputIndex + 1, position, mt);
}

HRESULT CBaseDmxOutputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pDmx->SetInputType(m_nOutputIndex + 1, mt);
}

HRESULT CBaseDmxOutputPin::CheckConnect(IPin* peer) {
    HRESULT hr = m_pDmx->CheckInputConnect(m_nOutputIndex + 1, peer);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(peer);
}

HRESULT CBaseDmxOutputPin::BreakConnect() {
    m_pDmx->BreakInputConnect(m_nOutputIndex + 1);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CBaseDmxOutputPin::CompleteConnect(IPin* peer) {
    HRESULT hr = CBaseOutputPin::CompleteConnect(peer);
    if (FAILED(hr)) return hr;
    return m_pDmx->CompleteInputConnect(m_nOutputIndex + 1, peer);
}

HRESULT CBaseDmxOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    return m_pDmx->DecideBufferSize(m_nOutputIndex + 1, alloc, request);
}

HRESULT CBaseDmxOutputPin::PrepareStreaming() {
    m_bEndOfStreamSent = FALSE;
    return S_OK;
}

HRESULT CBaseDmxOutputPin::Deliver(IMediaSample* sample) {
    HRESULT hr = S_OK;
    if (IsTapped()) {
        IDmxStreamTap* tap = m_pDmx->StreamTap();
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        if (tap) hr = tap->Receive(m_dwStreamId, start, stop, data, sample->GetActualDataLength());
    }
    if (IsConnected()) hr = CBaseOutputPin::Deliver(sample);
    sample->Release();
    return hr;
}

HRESULT CBaseDmxOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (IsTapped() && m_pDmx->StreamTap()) m_pDmx->StreamTap()->NewSegment(m_dwStreamId, start, stop, rate);
    if (IsConnected()) return CBaseOutputPin::DeliverNewSegment(start, stop, rate);
    return S_OK;
}

HRESULT CBaseDmxOutputPin::DeliverEndOfStream() {
    m_bEndOfStreamSent = TRUE;
    if (IsTapped() && m_pDmx->StreamTap()) m_pDmx->StreamTap()->EndOfStream(m_dwStreamId);
    if (IsConnected()) CBaseOutputPin::DeliverEndOfStream();
    return S_OK;
}

HRESULT CBaseDmxOutputPin::DeliverBeginFlush() {
    if (IsTapped() && m_pDmx->StreamTap()) m_pDmx->StreamTap()->BeginFlush(m_dwStreamId);
    if (IsConnected()) return CBaseOutputPin::DeliverBeginFlush();
    return S_OK;
}

HRESULT CBaseDmxOutputPin::DeliverEndFlush() {
    if (IsTapped() && m_pDmx->StreamTap()) m_pDmx->StreamTap()->EndFlush(m_dwStreamId);
    if (IsConnected()) return CBaseOutputPin::DeliverEndFlush();
    return S_OK;
}
