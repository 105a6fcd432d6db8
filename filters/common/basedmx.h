// CBaseDmx: the format-independent demultiplexer filter. It owns one input pin
// (pull connection through a cached reader) and an array of output pins, drives
// their state changes, broadcasts flushes, segments and end of stream, exposes
// the optional stream tap, and calls the hooks below, through which a derived
// filter supplies everything that depends on the file format.
//
// Locks: the state lock is the CBaseFilter lock and every pin's lock; it is held
// by every state method. The pin-list lock guards the input-pin pointer, the
// output count and the output array, and is never held while a hook runs. The
// receive lock serialises the input pin's Receive and EndOfStream with hooks 22
// and 23. The seeking-pin lock guards only the seeking-pin field. Broadcasts take
// no lock of their own.
#pragma once
#include "platform/streams.h"
#include <servprov.h>
#include "filters/common/streamtap.h"
#include "filters/common/serviceprovider2.h"
#include "filters/common/bufferedreader.h"

class CBaseDmxInputPin;
class CBaseDmxOutputPin;

class CBaseDmx : public CBaseFilter, public IServiceProvider, public IServiceProvider2 {
public:
    CBaseDmx(REFCLSID clsid, LPCTSTR name, LPUNKNOWN outer, HRESULT* phr, int outputCapacity);
    ~CBaseDmx() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CBaseFilter
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    // IServiceProvider: answers only the tap's class identifier.
    STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** ppv) override;
    // IServiceProvider2
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* argErr) override;
    STDMETHODIMP GetService(IUnknown* typeObject, VARIANT* result) override;

    // Hooks. pinIndex counts as GetPin does: 0 the input pin, n output pin n - 1.
    // Pause from Stopped, graph thread, before any pin is activated; a failure aborts the pause.
    virtual HRESULT StartStreaming();
    // Stop, graph thread, after the pins are deactivated; a failure puts the previous state back.
    virtual HRESULT StopStreaming();
    // The input pin's CheckMediaType, graph thread; only S_OK accepts.
    virtual HRESULT CheckInputType(int pinIndex, const CMediaType* mt);
    // SetMediaType of the input pin and of every output pin, after the base class stored the type.
    virtual HRESULT SetInputType(int pinIndex, const CMediaType* mt);
    // Proposed media types of a pin (the framework's own pins do not call it).
    virtual HRESULT GetPinMediaType(int pinIndex, int position, CMediaType* mt);
    // Every output pin's DecideBufferSize, graph thread, while connecting.
    virtual HRESULT DecideBufferSize(int pinIndex, IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request);
    // CheckConnect of the input and output pins, before the base-class check; a failure refuses.
    virtual HRESULT CheckInputConnect(int pinIndex, IPin* peer);
    // CompleteConnect of the input pin (its reader set up) and of every output pin; a failure fails the connection.
    virtual HRESULT CompleteInputConnect(int pinIndex, IPin* peer);
    // BreakConnect of the input and output pins, first; the result is ignored.
    virtual HRESULT BreakInputConnect(int pinIndex);
    // The input pin's Receive for pushed samples, under the receive lock.
    virtual HRESULT ReceiveInput(int pinIndex, IMediaSample* sample);
    // The input pin's EndOfStream, under the receive lock.
    virtual HRESULT InputEndOfStream(int pinIndex);
    // End of stream on every output pin (from InputEndOfStream).
    virtual HRESULT DeliverEndOfStream();
    // The input pin's EndFlush and the derived filter's repositioning: end flush downstream.
    virtual HRESULT EndFlush(int pinIndex);
    // The input pin's BeginFlush and the derived filter's repositioning: begin flush downstream.
    virtual HRESULT BeginFlush(int pinIndex);
    // A new segment on every output pin (for derived filters; each push loop sends its own).
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // The direction of pin pinIndex; -1 when there is no such pin.
    virtual PIN_DIRECTION GetPinDirection(int pinIndex);
    // Run, graph thread, under the state lock.
    virtual HRESULT RunInternal(REFERENCE_TIME start);
    // Pause, graph thread, under the state lock.
    virtual HRESULT PauseInternal();
    // Stop, graph thread, under the state lock.
    virtual HRESULT StopInternal();
    // Appends an output pin (derived filter, once per track, while connecting).
    virtual HRESULT AddOutputPin(BOOL hidden);
    // Disconnects and releases every output pin (derived filter; the destructor).
    virtual HRESULT RemoveOutputPins();
    virtual CBaseDmxInputPin* GetInputPin();
    // The input pin's cached reader with a reference, or null.
    virtual IBufferedAsyncReader* GetInputReader();
    virtual int GetOutputPinCount();
    virtual CBaseDmxOutputPin* GetOutputPin(int outputIndex);

    HRESULT SetOutputPinCapacity(int n);
    CBaseDmxOutputPin* GetSeekingPin();
    void SetSeekingPin(CBaseDmxOutputPin* pin);
    IDmxStreamTap* StreamTap() const { return m_pTap; }
    CCritSec* StateLock() { return &m_csState; }
    CCritSec* ReceiveLock() { return &m_csReceive; }
    FILTER_STATE State() const { return m_State; }
    BOOL IsFlushing() const { return m_bFlushing; }

protected:
    IDmxStreamTap* m_pTap;
    CCritSec m_csReceive;
    CCritSec m_csState;
    CCritSec m_csPinList;
    CBaseDmxInputPin* m_pInputPin;
    int m_nOutputs;
    int m_nOutputCapacity;
    CBaseDmxOutputPin** m_ppOutputs;
    CBaseDmxOutputPin* m_pFirstVideoPin;
    CBaseDmxOutputPin* m_pFirstAudioPin;
    BOOL m_bFlushing;
    CCritSec m_csSeekingPin;
    CBaseDmxOutputPin* m_pSeekingPin;
};
