// Track times and sync samples: conversions between track units and 100-ns
// reference time, time to sample number over the time-to-sample table, and the
// sync-sample queries that decide where delivery may start.
#include "filters/isodmx/trak.h"
#include "filters/isodmx/sampleentry.h"
#include "filters/common/trace.h"
#include "platform/arith.h"

namespace {
const LONG kUnitsPerSecond = 10000000;

// Index of the first sync entry whose number is above n (the entries ascend, so a
// binary search finds what a scan from the first entry would).
size_t FirstSyncAbove(const CGrowArray<DWORD>& sync, LONGLONG n) {
    // Entries before lo are at or below n, entries from hi on are above it. The result is the
    // entry count when none is above n, so callers must test for that.
    size_t lo = 0, hi = sync.GetCount();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if ((LONGLONG)sync[mid] <= n) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Sync sample at or before sample s (0-based); sync entries hold 1-based numbers.
HRESULT SyncAtOrBefore(const trakFragment* tables, LONGLONG s, LONGLONG* index) {
    if (!tables) {
        *index = 0;
        // 1 is S_FALSE, which FAILED does not catch: only a comparison with S_OK tells this index
        // 0 from a sync sample found.
        return 1;
    }
    const CGrowArray<DWORD>& sync = tables->m_syncSamples;
    if (sync.IsEmpty()) {
        *index = s < 0 ? 0 : s;
        return S_OK;
    }
    // s + 1 is the sample's 1-based number. With entries 1, 31, 61 and s = 45, the first entry
    // above 46 is at position 2, so the one before it, 31, gives index 30.
    const size_t k = FirstSyncAbove(sync, s + 1);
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
    // Rounds to the nearest unit: at a timescale of 90000, 3003 gives (30030000000 + 44999) /
    // 90000 = 333667.
    return Int64x32Div32(mediaTime, kUnitsPerSecond, (LONG)m_timescale, (LONG)((m_timescale - 1) >> 1));
}

void trakBox::MediaTimesToRefTimes(LONGLONG* start, LONGLONG* stop) {
    // The length is converted on its own, so equal durations stay equal wherever they start. At
    // timescale 3, 1 to 2 becomes 3333333 to 6666666, though 2 alone converts to 6666667.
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
            // Stored in the table itself, so later lookups see 1 too; without it the divisions
            // below could divide by zero.
            e.sampleDuration = 1;
        }
        const LONGLONG end = time + (LONGLONG)e.sampleCount * (LONGLONG)e.sampleDuration;
        // A time equal to the end yields the next entry's first sample: with 3 samples of 10 and
        // then 2 of 20 from time 0, t = 30 gives 0 + 30 / 10 = 3.
        if (end >= t) {
            *index = first + (t - time) / e.sampleDuration;
            return S_OK;
        }
        time = end;
        first += e.sampleCount;
    }
    *index = first + (t - time) / stts[stts.GetCount() - 1].sampleDuration;
    // Past the table the last duration is extrapolated, so the index can lie beyond the samples
    // held.
    return S_OK;
}

HRESULT trakBox::RefTimeToSampleNumber(LONGLONG refTime, LONGLONG* index) {
    // The tables cover only loaded fragments, so the number comes from a fixed sample duration
    // instead, or is 0 when that is 0.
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
    // Held across both steps, so the tables searched are the ones that gave the number.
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
    // A sync sample at index itself counts: with entries 1, 31, 61, index 30 gives 30 and index 31
    // gives 60.
    const size_t k = FirstSyncAbove(sync, index);  // first number >= index + 1
    if (k == sync.GetCount()) return 1;
    *syncIndex = (LONGLONG)sync[k] - 1;
    return S_OK;
}

BOOL trakBox::IsSyncSample(LONGLONG index) {
    CAutoLock l(&m_lock);
    if (!m_tables) return FALSE;
    const CGrowArray<DWORD>& sync = m_tables->m_syncSamples;
    if (sync.IsEmpty()) return TRUE;
    const LONGLONG number = index + 1;
    if (number < 0 || number > 0xFFFFFFFFLL) return FALSE;
    // Called for every delivered sample: a binary search, not a scan.
    const size_t k = FirstSyncAbove(sync, number - 1);
    return k < sync.GetCount() && (LONGLONG)sync[k] == number;
}

BOOL trakBox::NeedsKeyFrameSeek() {
    return m_handlerKind == TRAK_HANDLER_VIDEO && m_sampleEntry && m_sampleEntry->IsKeyFrameSeekCodec();
}
