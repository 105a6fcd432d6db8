/*
 * Gives the sample entries access to their track's averages, language and sample bytes.
 * ReadTrackSample looks a sample up in the track's tables, checks its range against the limit and
 * the reader's length, then appends it to the caller's buffer.
 */
#include "filters/isodmx/sampleentry_track.h"
#include "filters/isodmx/trak.h"
#include "platform/streams.h"
#include <cstring>

TrackStatistics GetTrackStatistics(trakBox* track) {
    TrackStatistics s = { 0, 0, 0 };
    if (!track) return s;
    s.bytesPerSecond = track->GetAvgBytesPerSecond();
    s.sampleDuration = track->GetAvgSampleDuration();
    s.sampleSize = track->GetAvgSampleSize();
    return s;
}

HRESULT ReadTrackSample(trakBox* track, LONGLONG index, LONG maxBytes, CBuffer* out) {
    if (!track || !track->m_reader) return E_POINTER;
    LONGLONG position = 0, bytes = 0;
    DWORD count = 0;
    HRESULT hr;
    {
        // The lock covers only the table lookup; the read below runs without it, so a slow source
        // does not hold up other lookups.
        CAutoLock lock(track->GetLock());
        hr = track->GetSampleLocation(index, &position, &bytes, &count);
    }
    if (hr != S_OK) return hr;
    // Sizes come from the file: the sample must lie inside the data and fit the limit.
    if (bytes < 0 || position < 0 || bytes > maxBytes) return E_OUTOFMEMORY;
    LONGLONG total = 0, available = 0;
    // position > total is tested first, so total - position cannot go negative, and no sum that
    // might overflow is formed.
    if (SUCCEEDED(track->m_reader->Length(&total, &available)) && (position > total || bytes > total - position))
        return (HRESULT)0x800300FB;
    const LONG at = out->GetLength();
    BYTE* tail = nullptr;
    if (FAILED(out->GetAppendPointer(&tail, (int)bytes))) return E_OUTOFMEMORY;
    hr = track->m_reader->SyncRead(position, (LONG)bytes, tail);
    // A short read (S_FALSE) keeps the old length and becomes E_FAIL.
    if (hr == S_OK) out->SetLength(at + (int)bytes);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    return S_OK;
}

HRESULT ReadTrackFirstBytes(trakBox* track, BYTE* buffer, LONGLONG* bytes) {
    if (!track) return E_POINTER;
    return track->ReadFirstSample(buffer, bytes);
}

void GetTrackLanguage(trakBox* track, char language[4]) {
    std::memset(language, 0, 4);
    if (track) std::memcpy(language, track->m_language, 4);
}
