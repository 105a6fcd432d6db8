// Pin base: IPin with media-type negotiation. A pin's references go to its
// filter. Lock: m_pLock (the filter's lock) guards the connection and the type.
#pragma once
#include "platform/combase.h"
#include "platform/critsec.h"
#include "platform/mtype.h"
#include <dshow.h>

class CBaseFilter;

// A concrete pin must supply CheckMediaType, BeginFlush and EndFlush. While connecting, the hooks
// run in the order CheckConnect, CheckMediaType, SetMediaType, CompleteConnect.
class CBasePin : public CUnknown, public IPin {
public:
    CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName, PIN_DIRECTION dir);
    ~CBasePin() override;

    // These calls go to the owner, which is the pin itself, and so end in the NonDelegating
    // methods below.
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    // Stores the segment and clears the run-time error.
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Called by the filter on state changes.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME start);
    // Only exactly S_OK accepts a type.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Stores the type in m_mt, so an override has to call this version for CurrentMediaType and
    // ConnectionMediaType to report the new type. m_Connected is already set at this point.
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    virtual HRESULT CheckConnect(IPin* pin);
    // Undoes CheckConnect and later steps. It may run for a connection that was never completed,
    // and a failure returned during Disconnect keeps the pin connected.
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // The pin's proposed types; E_UNEXPECTED when it proposes none.
    virtual HRESULT GetMediaType(int position, CMediaType* pmt);
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    // Puts live type enumerators out of sync: one started at version 1 fails its Next once this
    // makes the version 2, until it is reset. Call it when the proposed types change.
    void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

    BOOL IsConnected() const { return m_Connected != nullptr; }
    // Adds no reference, unlike ConnectedTo, so the pointer is good just as long as the connection
    // lasts.
    IPin* GetConnected() const { return m_Connected; }
    BOOL IsStopped() const;
    LPCWSTR Name() const { return m_pName; }
    CBaseFilter* Filter() const { return m_pFilter; }
    // Refers to the live member. Disconnecting does not clear it, so check IsConnected before
    // relying on it.
    const CMediaType& CurrentMediaType() const { return m_mt; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

protected:
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* pmt);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* pmt, IEnumMediaTypes* types);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* pmt);
    HRESULT DisconnectInternal();

    // Owned copy, or null when the pin was built without a name.
    WCHAR* m_pName;
    // Counted reference to the peer; null exactly while the pin is unconnected.
    IPin* m_Connected;
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    // Cleared by Inactive and by NewSegment, so an error does not outlast a stop or a new segment.
    BOOL m_bRunTimeError;
    // Chooses whose type list AgreeMediaType tries first; FALSE means the peer's.
    BOOL m_bTryMyTypesFirst;
    CBaseFilter* m_pFilter;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart;
    REFERENCE_TIME m_tStop;
    double m_dRate;
    volatile LONG m_TypeVersion;
};
