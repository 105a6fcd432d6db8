/*
 * Keeps a current and a stop position whose unit, frames or 100-ns time, is given by m_bMediaTime,
 * and turns them into the segment to play. SetPositions and SetRate check a request, store it and
 * then call UpdateCurrentPosition, which therefore has to find the new values already in place.
 * GetCurrentSegment converts the stored pair to 100-ns time, and CacheSegment uses it to tell
 * whether the segment differs from the last one recorded. Whoever changes m_bMediaTime must
 * convert the stored positions with it, as SetTimeFormat does.
 */
#include "filters/common/seeking.h"
#include "filters/common/trace.h"
#include "filters/common/tracetext.h"
#include <cstdio>

namespace {
const LONGLONG kMaxTime = 0x7FFFFFFFFFFFFFFFLL;
// This is -kMaxTime, one above the lowest LONGLONG.
const LONGLONG kMinTime = (LONGLONG)0x8000000000000001ULL;
const DWORD kCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                    AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

// A position for the trace line, in four rotating buffers.
const char* PositionText(const LONGLONG* p, BOOL mediaTime) {
    static char buffers[4][260];
    static LONG next = 0;
    // One trace call prints two positions, so each call takes its own buffer; the fifth call
    // reuses the first. The mask keeps the index within 0 to 3 even after the counter wraps to
    // negative.
    char* b = buffers[(InterlockedIncrement(&next) - 1) & 3];
    if (!p) std::snprintf(b, 260, "(NULL)");
    else if (!mediaTime) std::snprintf(b, 260, "%u frame", (unsigned)*p);
    else if (*p == kMaxTime) std::snprintf(b, 260, "MAX_INT64");
    else if (*p == kMinTime) std::snprintf(b, 260, "MIN_INT64");
    else std::snprintf(b, 260, "%s", RefTimeToText(*p / 10000));
    return b;
}
}  // namespace

// A stop of kMaxTime means no end has been set. The cached segment fields count for nothing until
// m_bSegmentCached is TRUE.
CSeeking::CSeeking()
    : m_llLastSampleTime(0), m_llLastSampleIndex(0), m_bMediaTime(TRUE), m_llCurrent(0), m_llStop(kMaxTime),
      m_dwSeekToKeyFrame(0), m_dRate(1.0), m_llCachedStart(0), m_llCachedStop(0), m_dCachedRate(1.0),
      m_bSegmentCached(FALSE) {}

STDMETHODIMP CSeeking::GetCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    *caps = kCaps;
    return S_OK;
}

STDMETHODIMP CSeeking::CheckCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    // A request made only of supported bits, or of none, passes unchanged. Otherwise the
    // unsupported bits are cleared for the caller: CanSeekAbsolute with CanPlayBackwards comes
    // back as CanSeekAbsolute and S_FALSE.
    if ((*caps & ~kCaps) == 0) return S_OK;
    *caps &= kCaps;
    return *caps ? S_FALSE : E_FAIL;
}

STDMETHODIMP CSeeking::IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    return (IsEqualGUID(*format, TIME_FORMAT_FRAME) || IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) ? S_OK : S_FALSE;
}

STDMETHODIMP CSeeking::QueryPreferredFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CSeeking::GetTimeFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = m_bMediaTime ? TIME_FORMAT_MEDIA_TIME : TIME_FORMAT_FRAME;
    return S_OK;
}

STDMETHODIMP CSeeking::IsUsingTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return IsEqualGUID(*format, m_bMediaTime ? TIME_FORMAT_MEDIA_TIME : TIME_FORMAT_FRAME) ? S_OK : S_FALSE;
}

STDMETHODIMP CSeeking::SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    if (IsEqualGUID(*format, TIME_FORMAT_FRAME)) {
        if (m_bMediaTime) {
            // The flag is put back if the current position cannot be converted. Neither stored
            // position has been written by then, so a refused switch leaves format and positions
            // as they were.
            m_bMediaTime = FALSE;
            LONGLONG v = 0;
            HRESULT hr = ConvertFromReferenceTime(StoredCurrent(), &v);
            if (FAILED(hr)) {
                m_bMediaTime = TRUE;
                return hr;
            }
            SetStoredCurrent(v);
            if (SUCCEEDED(ConvertFromReferenceTime(StoredStop(), &v))) SetStoredStop(v);
        }
        return S_OK;
    }
    if (IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) {
        // Asking for the format already in use must change nothing, or the stored positions would
        // be converted twice.
        if (!m_bMediaTime) {
            m_bMediaTime = TRUE;
            LONGLONG v = 0;
            if (SUCCEEDED(ConvertToReferenceTime(StoredCurrent(), &v))) SetStoredCurrent(v);
            if (SUCCEEDED(ConvertToReferenceTime(StoredStop(), &v))) SetStoredStop(v);
        }
        return S_OK;
    }
    return E_FAIL;
}

STDMETHODIMP CSeeking::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    *stop = StoredStop();
    return S_OK;
}

STDMETHODIMP CSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                         const GUID* sourceFormat) {
    if (!target) return E_POINTER;
    // A null format pointer stands for the format in use, so a caller can convert to or from it
    // without asking for it first.
    const GUID& current = m_bMediaTime ? TIME_FORMAT_MEDIA_TIME : TIME_FORMAT_FRAME;
    const GUID& to = targetFormat ? *targetFormat : current;
    const GUID& from = sourceFormat ? *sourceFormat : current;
    auto known = [](const GUID& g) { return IsEqualGUID(g, TIME_FORMAT_FRAME) || IsEqualGUID(g, TIME_FORMAT_MEDIA_TIME); };
    if (!known(to) || !known(from)) return E_INVALIDARG;
    if (IsEqualGUID(to, from)) {
        *target = source;
        return S_OK;
    }
    // Both formats are known and differ at this point, so the source format alone decides the
    // direction.
    if (IsEqualGUID(from, TIME_FORMAT_MEDIA_TIME)) return ConvertFromReferenceTime(source, target);
    return ConvertToReferenceTime(source, target);
}

STDMETHODIMP CSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    TracePrintf("\n+ SetPositions. Current=%s, CurrentFlags=%08X, Stop=%s, StopFlags=%d",
                PositionText(current, m_bMediaTime), (unsigned)currentFlags, PositionText(stop, m_bMediaTime),
                (int)stopFlags);
    // A pointer is needed only when its value is read (positioning bits) or written (ReturnTime);
    // with neither flag it may be null.
    const DWORD needPointer = AM_SEEKING_PositioningBitsMask | AM_SEEKING_ReturnTime;
    if (((currentFlags & needPointer) && !current) || ((stopFlags & needPointer) && !stop)) return E_POINTER;

    LONGLONG c = 0;
    // Relative moves start from the live position, with the stored one as a fallback. Under
    // NoPositioning this same value is stored below, so a call that changes only the stop also
    // brings the stored current position up to date.
    if (FAILED(GetCurrentPosition(&c))) c = StoredCurrent();
    LONGLONG newCurrent = c;
    switch (currentFlags & AM_SEEKING_PositioningBitsMask) {
    case AM_SEEKING_NoPositioning: break;
    case AM_SEEKING_AbsolutePositioning: newCurrent = *current; break;
    case AM_SEEKING_RelativePositioning: newCurrent = c + *current; break;
    // What remains is incremental positioning, which is defined for the stop alone.
    default: return E_INVALIDARG;
    }
    // The caller gets 100-ns time back even when the positions are in frames. The input was read
    // into newCurrent above, so overwriting it is harmless.
    if (currentFlags & AM_SEEKING_ReturnTime) {
        LONGLONG t = newCurrent;
        if (!m_bMediaTime) {
            HRESULT hr = ConvertToReferenceTime(newCurrent, &t);
            if (FAILED(hr)) return hr;
        }
        *current = t;
    }
    m_dwSeekToKeyFrame = currentFlags & AM_SEEKING_SeekToKeyFrame;

    // With a stored stop of 1000, a new current of 500 and *stop = 200, absolute gives 200,
    // relative 1200 and incremental 700.
    LONGLONG newStop = StoredStop();
    switch (stopFlags & AM_SEEKING_PositioningBitsMask) {
    case AM_SEEKING_NoPositioning: break;
    case AM_SEEKING_AbsolutePositioning: newStop = *stop; break;
    case AM_SEEKING_RelativePositioning: newStop = StoredStop() + *stop; break;
    default: newStop = newCurrent + *stop; break;  // incremental: relative to the new current
    }
    if (stopFlags & AM_SEEKING_ReturnTime) {
        LONGLONG t = newStop;
        if (!m_bMediaTime) {
            HRESULT hr = ConvertToReferenceTime(newStop, &t);
            if (FAILED(hr)) return hr;
        }
        *stop = t;
    }
    // Both positions are stored only after the last early return, so a failed conversion leaves
    // the old pair in place.
    SetStoredCurrent(newCurrent);
    SetStoredStop(newStop);
    // NoFlush on either side is enough to suppress the flush for the whole call.
    const BOOL flush = !((currentFlags | stopFlags) & AM_SEEKING_NoFlush);
    HRESULT hr = UpdateCurrentPosition(flush);
    TracePrintf("\n- SetPositions");
    return hr;
}

STDMETHODIMP CSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (!current || !stop) return E_POINTER;
    GetCurrentPosition(current);
    return GetStopPosition(stop);
}

STDMETHODIMP CSeeking::GetAvailable(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP CSeeking::GetPreroll(LONGLONG*) { return E_NOTIMPL; }

STDMETHODIMP CSeeking::SetRate(double rate) {
    if (!CheckRate(rate)) return E_INVALIDARG;
    // An unchanged rate returns here, which spares the stream a flush and restart.
    if (rate == m_dRate) return S_OK;
    TracePrintf("\nCSeeking.SetRate(%f)", rate);
    m_dRate = rate;
    return UpdateCurrentPosition(TRUE);
}

STDMETHODIMP CSeeking::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    *rate = m_dRate;
    return S_OK;
}

// NaN fails this comparison as well and is refused. A derived class must override this to admit
// negative rates.
BOOL CSeeking::CheckRate(double rate) { return rate > 0; }

HRESULT CSeeking::GetCurrentSegment(LONGLONG* start, LONGLONG* stop, double* rate) {
    if (!start || !stop || !rate) return E_POINTER;
    const LONGLONG current = StoredCurrent();
    LONGLONG s = current;
    if (!m_bMediaTime) {
        HRESULT hr = ConvertToReferenceTime(current, &s);
        if (FAILED(hr)) return hr;
    }
    const double r = m_dRate;
    LONGLONG e = StoredStop();
    // The comparison comes before the conversion, while both values are in the same unit. With
    // current 500, an open stop and rate -1, the segment runs from 500 down to 0.
    if (r < 0 && e > current) e = 0;  // backwards: to the beginning
    if (!m_bMediaTime) {
        HRESULT hr = ConvertToReferenceTime(e, &e);
        if (FAILED(hr)) return hr;
    }
    *start = s;
    *stop = e;
    *rate = r;
    // The 1 is S_FALSE, a success code: callers must compare with S_OK to see a change, as
    // SUCCEEDED accepts both. Exact comparison of the rates works because the cached one is a
    // plain copy.
    if (m_bSegmentCached && s == m_llCachedStart && e == m_llCachedStop && r == m_dCachedRate) return 1;
    return S_OK;
}

HRESULT CSeeking::SeekingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking) || IsEqualIID(riid, IID_IVornFilterSeeking)) {
        *ppv = static_cast<IMediaSeeking*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOTIMPL;
}

BOOL CSeeking::CacheSegment(FILTER_STATE state) {
    LONGLONG s, e;
    double r;
    // Anything but S_OK covers both the unchanged segment and a failed read.
    if (GetCurrentSegment(&s, &e, &r) != S_OK) return TRUE;
    // While running, a changed segment is reported but not recorded, so later calls keep reporting
    // it until one is made in another state.
    if (state == State_Running) return FALSE;
    m_llCachedStart = s;
    m_llCachedStop = e;
    m_dCachedRate = r;
    m_bSegmentCached = TRUE;
    return FALSE;
}

// The rate and the cached segment survive, so the next comparison still runs against the segment
// recorded before the reset.
void CSeeking::ResetPositions() {
    SetStoredCurrent(0);
    SetLastSample(0, 0);
    m_bMediaTime = TRUE;
}
