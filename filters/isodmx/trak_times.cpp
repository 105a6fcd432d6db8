// Track times and sync samples: conversions between track units and 100-ns
// reference time, time to sample number over the time-to-sample table, and the
// sync-sample queries that decide where delivery may start.
#include "filters/isodmx/trak.h"
#include "filters/isodmx/sampleentry.h"
#include "filters/common/trace.h"
#include "platform/arith.h"

namespace {
const LONG kUnitsPerSecond = 10000000;

// Sync sample at or before sample s (0-based); sync entries hold 1-based numbers.
HRESULT SyncAtOrBefore(const trakFragment* tables, LONGLONG s, LONGLONG* index) {
    if (!tables) {
        *index = 0;
        return 1;
    }
    const CGrowArray<DWORD>& sync = tables->m_syncSamples;
    if (sync.IsEmpty()) {
        *index = s < 0 ? 0 : s;
        return S_OK;
    }
    size_t k = 0;
    while (k < sync.GetCount() && (LONGLONG)sync[k] <= s + 1) ++k;
    if (k == 0) {
        *index = 0;
        return 1;
    }
    *index = (LONGLONG)sync[k - 1] - 1;
    return S_OK;
}
}  // namespace

LONGLONG trakBox::RefTimeToMediaTime(LONGLONG refTime) {
    return Int64x32Div32(refTime, (LONG)m_timescale, kUnitsPerSecond, kUnitsPerSecond / 2 - 1);
}

LONGLONG trakBox::MediaTimeToRefTime(LONGLONG mediaTime) {
    return Int64x32Div32(mediaTime, kUnitsPerSecond, (LONG)m_timescale, (LONG)((m_timescale - 1) >> 1));
}

void trakBox::MediaTimesToRefTimes(LONGLONG* start, LONGLONG* stop) {
    const LONGLONG s = MediaTimeToRefTime(*start);
    *stop = s + MediaTimeToRefTime(*stop - *start);
    *start = s;
}

void trakBox::RefTimesToMediaTimes(LONGLONG* start, LONGLONG* stop) {
    *start = RefTimeToMediaTime(*start);
    *stop = RefTimeToMediaTime(*stop);
}

HRESULT trakBox::TimeToSampleNumber(LONGLONG t, LONGLONG* index) {
    CAutoLock l(&m_lock);
    if (!m_tables || m_tables->m_timeToSample.IsEmpty()) return E_UNEXPECTED;
    CGrowArray<TimeToSampleEntry>& stts = m_tables->m_timeToSample;
    LONGLONG time = m_baseTime, first = 0;
    for (size_t i = 0; i < stts.GetCount(); ++i) {
        TimeToSampleEntry& e = stts[i];
        if (e.sampleDuration == 0) {
            TracePrintf("\nISODemux::trakBox::TimeToSampleNumber: TimeToSample array has a sample of zero duration!");
            e.sampleDuration = 1;
        }
        const LONGLONG end = time + (LONGLONG)e.sampleCount * (LONGLONG)e.sampleDuration;
        if (end >= t) {
            *index = first + (t - time) / e.sampleDuration;
            return S_OK;
        }
        time = end;
        first += e.sampleCount;
    }
    *index = first + (t - time) / stts[stts.GetCount() - 1].sampleDuration;
    return S_OK;
}

HRESULT trakBox::RefTimeToSampleNumber(LONGLONG refTime, LONGLONG* index) {
    if (m_fragmented) {
        *index = m_fragmentSampleDuration ? refTime / m_fragmentSampleDuration : 0;
        return S_OK;
    }
    return TimeToSampleNumber(RefTimeToMediaTime(refTime), index);
}

HRESULT trakBox::GetSampleTimes(LONGLONG index, LONGLONG* start, LONGLONG* stop) {
    HRESULT hr = GetSampleMediaTimes(index, start, stop, 1);
    if (FAILED(hr)) return hr;
    MediaTimesToRefTimes(start, stop);
    return hr;
}

HRESULT trakBox::SampleNumberToRefTimes(LONGLONG index, LONGLONG* start, LONGLONG* stop) {
    if (m_fragmented) {
        *start = *stop = m_fragmentSampleDuration * index;
        return S_OK;
    }
    return GetSampleTimes(index, start, stop);
}

HRESULT trakBox::TimeToSyncSample(LONGLONG mediaTime, LONGLONG* index) {
    CAutoLock l(&m_lock);
    LONGLONG s = 0;
    HRESULT hr = TimeToSampleNumber(mediaTime, &s);
    if (FAILED(hr)) return hr;
    return SyncAtOrBefore(m_tables, s, index);
}

HRESULT trakBox::GetPrevSyncSample(LONGLONG index, LONGLONG* syncIndex) {
    CAutoLock l(&m_lock);
    return SyncAtOrBefore(m_tables, index, syncIndex);
}

HRESULT trakBox::GetNextSyncSample(LONGLONG index, LONGLONG* syncIndex) {
    CAutoLock l(&m_lock);
    if (!m_tables) return 1;
    const CGrowArray<DWORD>& sync = m_tables->m_syncSamples;
    if (sync.IsEmpty()) {
        *syncIndex = index < 0 ? 0 : index;
        return S_OK;
    }
    for (size_t k = 0; k < sync.GetCount(); ++k) {
        if ((LONGLONG)sync[k] >= index + 1) {
            *syncIndex = (LONGLONG)sync[k] - 1;
            return S_OK;
        }
    }
    return 1;
}

BOOL trakBox::IsSyncSample(LONGLONG index) {
    CAutoLock l(&m_lock);
    if (!m_tables) return FALSE;
    const CGrowArray<DWORD>& sync = m_tables->m_syncSamples;
    if (sync.IsEmpty()) return TRUE;
    const LONGLONG number = index + 1;
    if (number < 0 || number > 0xFFFFFFFFLL) return FALSE;
    for (size_t k = 0; k < sync.GetCount(); ++k) {
        if ((LONGLONG)sync[k] > number) return FALSE;
        if ((LONGLONG)sync[k] == number) return TRUE;
    }
    return FALSE;
}

BOOL trakBox::NeedsKeyFrameSeek() {
    return m_handlerKind == TRAK_HANDLER_VIDEO && m_sampleEntry && m_sampleEntry->IsKeyFrameSeekCodec();
}
