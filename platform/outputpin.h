// Output pin base: connects to a peer's IMemInputPin, agrees an allocator with
// it and delivers samples, stream ends, flushes and segments downstream. Carries
// the framework's two parked error codes.
#pragma once
#include "platform/basepin.h"
#include "platform/pendingerrors.h"


class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseOutputPin() override;

    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

    // Agrees an allocator with the peer: the peer's own first, else a new memory allocator.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** alloc);
    virtual HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT InitAllocator(IMemAllocator** alloc);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // Pending-error extension: park a code; OnError takes it (notifying the graph for a notified one).
    virtual HRESULT SetPendingError(HRESULT hr);
    virtual HRESULT SetPendingErrorAndNotify(HRESULT hr);
    virtual HRESULT OnError(HRESULT dflt);
    void ClearPendingErrors() { m_pending.Clear(); }

    IMemAllocator* Allocator() const { return m_pAllocator; }
    IMemInputPin* InputPin() const { return m_pInputPin; }

protected:
    IMemAllocator* m_pAllocator;
    IMemInputPin* m_pInputPin;
    PendingErrors m_pending;
};
