// CFilterPassThru: a pin's IMediaSeeking that forwards to the filter's own
// seeking. Only the filter's main seeking pin passes position and rate changes
// on; on the other pins they succeed without effect, so a graph that sets the
// position on every stream moves the filter once. Its IUnknown is the pin's.
#pragma once
#include "platform/streams.h"

class CFilterPassThru : public IMediaSeeking {
public:
    CFilterPassThru(IBaseFilter* owner, HRESULT* phr);
    virtual ~CFilterPassThru();

    // The pin's NonDelegatingQueryInterface hands IMediaSeeking requests here.
    HRESULT PassThruQueryInterface(REFIID riid, void** ppv);
    void SetMainSeekingPin(BOOL main) { m_bMainPin = main; }
    BOOL IsMainSeekingPin() const { return m_bMainPin; }

    STDMETHODIMP GetCapabilities(DWORD* caps) override;
    STDMETHODIMP CheckCapabilities(DWORD* caps) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

    // A pin's own current position; E_FAIL: the pin does not answer and the filter does.
    virtual HRESULT GetPinCurrentPosition(LONGLONG* position, DWORD flags);

private:
    IMediaSeeking* FilterSeeking();
    // Held without a reference: the filter owns its pins, so a counted reference
    // here would keep the filter alive through its own pins.
    IMediaSeeking* m_pFilterSeeking;
    IBaseFilter* m_pOwner;
    BOOL m_bMainPin;
};
