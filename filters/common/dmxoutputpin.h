// The demultiplexer's output pin. It counts its own references (1 at creation,
// dropped by the filter's RemoveOutputPins) and shows every delivery, segment,
// flush and end of stream to the stream tap first.
#pragma once
#include "platform/streams.h"

class CBaseDmx;

class CBaseDmxOutputPin : public CBaseOutputPin {
public:
    CBaseDmxOutputPin(CBaseDmx* filter, int outputIndex, HRESULT* phr, LPCWSTR name);
    ~CBaseDmxOutputPin() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckConnect(IPin* peer) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* peer) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Deliver(IMediaSample* sample) override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Filter's StartStreaming, for every connected pin, before the pins are activated.
    virtual HRESULT PrepareStreaming();

    int OutputIndex() const { return m_nOutputIndex; }
    DWORD StreamId() const { return m_dwStreamId; }
    void SetStreamId(DWORD id) { m_dwStreamId = id; }
    BOOL IsTapped() const { return m_dwStreamId != 0; }
    BOOL EndOfStreamSent() const { return m_bEndOfStreamSent; }
    int BufferSize() const { return m_nBufferSize; }
    void SetBufferSize(int size) { m_nBufferSize = size; }
    int BufferCount() const { return m_nBufferCount; }
    void SetBufferCount(int count) { m_nBufferCount = count; }

protected:
    LONG m_cOwnRef;  // guarded by the filter's state lock
    BOOL m_bActive;
    BOOL m_bEndOfStreamSent;
    int m_nBufferSize;
    CBaseDmx* m_pDmx;
    int m_nOutputIndex;
    int m_nBufferCount;
    DWORD m_dwStreamId;
};
