/*
 * Holds the demultiplexer's upstream connection and turns pin events into calls on CBaseDmx, each
 * with the pin's index. CompleteConnect obtains the cached reader, GetReader lends it out with a
 * reference, and BreakConnect or the destructor releases it. Receive and EndOfStream run under the
 * filter's receive lock, while the flush calls take no lock here. The end-of-stream flag, once
 * set, lasts until StartStreaming.
 */
#include "filters/common/dmxinputpin.h"
#include "filters/common/basedmx.h"

// The filter pointer is kept without a reference, so the pin must not outlive its filter.
CBaseDmxInputPin::CBaseDmxInputPin(CBaseDmx* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int pinIndex)
    : CBaseInputPin(L"CBaseDmxInputPin", filter, lock, phr, name), m_pReader(nullptr), m_pDmx(filter),
      m_bEndOfStream(FALSE), m_nPinIndex(pinIndex) {}

CBaseDmxInputPin::~CBaseDmxInputPin() {
    if (m_pReader) m_pReader->Release();
}

HRESULT CBaseDmxInputPin::CheckMediaType(const CMediaType* mt) { return m_pDmx->CheckInputType(m_nPinIndex, mt); }

HRESULT CBaseDmxInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pDmx->SetInputType(m_nPinIndex, mt);
}

HRESULT CBaseDmxInputPin::CheckConnect(IPin* peer) {
    HRESULT hr = m_pDmx->CheckInputConnect(m_nPinIndex, peer);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(peer);
}

HRESULT CBaseDmxInputPin::BreakConnect() {
    // The filter hears of the break while m_pReader is still held, so GetReader works inside the
    // hook.
    m_pDmx->BreakInputConnect(m_nPinIndex);
    if (m_pReader) {
        m_pReader->Release();
        m_pReader = nullptr;
    }
    return CBaseInputPin::BreakConnect();
}

// Reuses an upstream cached reader through its clone, or wraps the upstream
// IAsyncReader in a new one; then the filter parses its sources.
HRESULT CBaseDmxInputPin::CompleteConnect(IPin* peer) {
    HRESULT hr = CBasePin::CompleteConnect(peer);
    if (FAILED(hr)) return hr;
    // Overwriting a reader still held would leak its reference; BreakConnect has to clear it
    // first.
    if (m_pReader) return VFW_E_ALREADY_CONNECTED;
    if (!peer) return E_POINTER;
    IBufferedAsyncReader* buffered = nullptr;
    if (SUCCEEDED(peer->QueryInterface(IID_IBufferedAsyncReader, (void**)&buffered)) && buffered) {
        hr = buffered->Clone(&m_pReader);
        buffered->Release();
    } else {
        IAsyncReader* async = nullptr;
        hr = peer->QueryInterface(IID_IAsyncReader, (void**)&async);
        if (SUCCEEDED(hr) && async) {
            hr = CBufferedAsyncReader::Create(async, &m_pReader);
            async->Release();
        } else if (SUCCEEDED(hr)) {
            // Success with a null pointer becomes a failure, so the filter is not asked to parse
            // without a reader.
            hr = E_NOINTERFACE;
        }
    }
    if (FAILED(hr)) {
        m_pReader = nullptr;
        return hr;
    }
    // If the filter refuses here, the reader stays held until BreakConnect.
    return m_pDmx->CompleteInputConnect(m_nPinIndex, peer);
}

STDMETHODIMP CBaseDmxInputPin::Receive(IMediaSample* sample) {
    CAutoLock l(m_pDmx->ReceiveLock());
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (FAILED(hr)) return hr;
    return m_pDmx->ReceiveInput(m_nPinIndex, sample);
}

STDMETHODIMP CBaseDmxInputPin::EndOfStream() {
    CAutoLock l(m_pDmx->ReceiveLock());
    if (m_bEndOfStream) return S_OK;
    if (m_pDmx->State() == State_Stopped) return VFW_E_WRONG_STATE;
    // Set before the filter is called, so a repeated end of stream returns S_OK without reaching
    // the filter again, even if this call fails.
    m_bEndOfStream = TRUE;
    return m_pDmx->InputEndOfStream(m_nPinIndex);
}

STDMETHODIMP CBaseDmxInputPin::BeginFlush() {
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pDmx->BeginFlush(m_nPinIndex);
}

STDMETHODIMP CBaseDmxInputPin::EndFlush() {
    HRESULT hr = CBaseInputPin::EndFlush();
    if (FAILED(hr)) return hr;
    return m_pDmx->EndFlush(m_nPinIndex);
}

HRESULT CBaseDmxInputPin::StartStreaming() {
    m_bEndOfStream = FALSE;
    return S_OK;
}

HRESULT CBaseDmxInputPin::StopStreaming() {
    HRESULT hr = CBaseInputPin::Inactive();
    return FAILED(hr) ? hr : S_OK;
}

IBufferedAsyncReader* CBaseDmxInputPin::GetReader() {
    if (m_pReader) m_pReader->AddRef();
    return m_pReader;
}
