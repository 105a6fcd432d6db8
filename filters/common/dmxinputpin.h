// The demultiplexer's input pin: a pull connection to an upstream IAsyncReader,
// kept as one cached reader for the connection; type checks and connection
// events go to the filter's hooks.
#pragma once
#include "platform/streams.h"
#include "filters/common/bufferedreader.h"

class CBaseDmx;

class CBaseDmxInputPin : public CBaseInputPin {
public:
    CBaseDmxInputPin(CBaseDmx* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int pinIndex);
    ~CBaseDmxInputPin() override;

    HRESULT Active() override { return S_OK; }
    HRESULT Inactive() override { return S_OK; }
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckConnect(IPin* peer) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* peer) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // Filter's Pause from Stopped: clears the end-of-stream flag.
    virtual HRESULT StartStreaming();
    // Filter's Stop: the base class's Inactive (VFW_E_NO_ALLOCATOR on a pull connection).
    virtual HRESULT StopStreaming();
    virtual BOOL IsEndOfStream() { return m_bEndOfStream; }
    // The cached reader with a reference, or null when unconnected.
    virtual IBufferedAsyncReader* GetReader();

private:
    IBufferedAsyncReader* m_pReader;
    CBaseDmx* m_pDmx;
    BOOL m_bEndOfStream;
    int m_nPinIndex;
};
