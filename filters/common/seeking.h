// CSeeking: the demultiplexer's one IMediaSeeking. It keeps the current and
// stop positions, rate and time format, validates position and rate changes
// and hands each to the derived filter through UpdateCurrentPosition. The
// derived filter supplies the pure operations (duration, current position,
// repositioning, frame conversions) and answers it under IID_IVornFilterSeeking.
//
// No lock of its own: callers are graph threads; the push loops read the
// segment between samples. The 64-bit fields shared with the workers are read
// and written atomically (a plain 64-bit access can tear on i686).
#pragma once
#include "platform/streams.h"

// {E2B7DE3F-38C5-11D5-91F6-00104BDB8FF9}: the filter's own IMediaSeeking.
static const IID IID_IVornFilterSeeking = { 0xE2B7DE3F, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } };

inline LONGLONG AtomicLoad64(const volatile LONGLONG* p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
inline void AtomicStore64(volatile LONGLONG* p, LONGLONG v) { __atomic_store_n(p, v, __ATOMIC_SEQ_CST); }

class CSeeking : public IMediaSeeking {
public:
    CSeeking();
    virtual ~CSeeking() = default;

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* caps) override;
    STDMETHODIMP CheckCapabilities(DWORD* caps) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override = 0;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override = 0;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

    // Applies the stored position, stop and rate (flush: downstream is flushed and every worker restarted).
    virtual HRESULT UpdateCurrentPosition(BOOL flush) = 0;
    // A position in the current format to 100-ns time, and 100-ns time to a frame number.
    virtual HRESULT ConvertToReferenceTime(LONGLONG position, LONGLONG* refTime) = 0;
    virtual HRESULT ConvertFromReferenceTime(LONGLONG refTime, LONGLONG* frame) = 0;
    // TRUE to accept a rate (here: above 0).
    virtual BOOL CheckRate(double rate);
    // The segment to play in 100-ns units; 1 when it equals the cached one.
    virtual HRESULT GetCurrentSegment(LONGLONG* start, LONGLONG* stop, double* rate);

    // IMediaSeeking for the private identifier; anything else E_NOTIMPL.
    HRESULT SeekingQueryInterface(REFIID riid, void** ppv);
    // TRUE when the segment is unchanged (or cannot be read); records it unless running.
    BOOL CacheSegment(FILTER_STATE state);
    void ClearCachedSegment() { m_bSegmentCached = FALSE; }
    void ResetPositions();
    // The push loops record the last delivered sample.
    void SetLastSample(LONGLONG time, LONGLONG index) {
        AtomicStore64(&m_llLastSampleTime, time);
        AtomicStore64(&m_llLastSampleIndex, index);
    }
    LONGLONG LastSampleTime() const { return AtomicLoad64(&m_llLastSampleTime); }
    LONGLONG LastSampleIndex() const { return AtomicLoad64(&m_llLastSampleIndex); }
    LONGLONG StoredCurrent() const { return AtomicLoad64(&m_llCurrent); }
    LONGLONG StoredStop() const { return AtomicLoad64(&m_llStop); }
    void SetStoredStop(LONGLONG stop) { AtomicStore64(&m_llStop, stop); }
    void SetStoredCurrent(LONGLONG current) { AtomicStore64(&m_llCurrent, current); }
    BOOL IsMediaTimeFormat() const { return m_bMediaTime; }
    double Rate() const { return m_dRate; }
    DWORD SeekToKeyFrame() const { return m_dwSeekToKeyFrame; }

protected:
    volatile LONGLONG m_llLastSampleTime;
    volatile LONGLONG m_llLastSampleIndex;
    BOOL m_bMediaTime;
    volatile LONGLONG m_llCurrent;
    volatile LONGLONG m_llStop;
    DWORD m_dwSeekToKeyFrame;
    double m_dRate;
    LONGLONG m_llCachedStart;
    LONGLONG m_llCachedStop;
    double m_dCachedRate;
    BOOL m_bSegmentCached;
};
