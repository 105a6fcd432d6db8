// Filter base: IBaseFilter over a set of pins the derived class supplies, the
// stream state and clock, graph membership, and the framework's pending-error
// extension (two parked codes and reporting to the graph).
// Lock: m_pLock (the filter lock, given by the derived class) guards the state,
// the clock and the start time; the pin version is interlocked.
#pragma once
#include "platform/combase.h"
#include "platform/critsec.h"
#include "platform/mtype.h"
#include "platform/pendingerrors.h"
#include <dshow.h>

class CBasePin;


class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
    CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    // IMediaFilter
    STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    // Stream time: the clock's time less the run start; VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
    virtual LONG GetPinVersion() { return m_PinVersion; }
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;
    virtual const void* GetSetupData() { return nullptr; }

    // Pending-error extension.
    virtual HRESULT SetPendingError(HRESULT hr);
    virtual HRESULT SetPendingErrorAndNotify(HRESULT hr);
    virtual HRESULT TakePendingError(HRESULT dflt);
    virtual HRESULT NotifyGraphOfError(HRESULT hr);
    void ClearPendingErrors() { m_pending.Clear(); }
    BOOL SetErrorReporting(BOOL on) { m_bErrorReporting = on; return m_bErrorReporting; }

    BOOL IsActive() { CAutoLock l(m_pLock); return m_State != State_Stopped; }
    BOOL IsStopped() { return m_State == State_Stopped; }
    IFilterGraph* GetFilterGraph() { return m_pGraph; }
    LPCWSTR Name() const { return m_pName; }
    HRESULT NotifyEvent(long code, LONG_PTR p1, LONG_PTR p2);
    void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }
    CCritSec* FilterLock() { return m_pLock; }

protected:
    FILTER_STATE m_State;
    IReferenceClock* m_pClock;
    REFERENCE_TIME m_tStart;
    CLSID m_clsid;
    CCritSec* m_pLock;
    WCHAR* m_pName;
    IFilterGraph* m_pGraph;       // not held: the graph holds us
    IMediaEventSink* m_pSink;     // not held, as the graph
    volatile LONG m_PinVersion;
    PendingErrors m_pending;
    BOOL m_bErrorReporting;
};
