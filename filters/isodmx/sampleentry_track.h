// What the sample entries ask of their track: statistics and the bytes of its
// first samples. A missing track answers zeros and no samples.
#pragma once
#include "filters/common/buffer.h"
#include <windows.h>

class trakBox;

struct TrackStatistics {
    DWORD bytesPerSecond;    // average data rate
    LONGLONG sampleDuration; // average sample duration, 100-ns units
    DWORD sampleSize;        // average sample size, bytes
};
TrackStatistics GetTrackStatistics(trakBox* track);

// Sample reads made while deriving a configuration stop at this many bytes.
constexpr LONG kMaxDerivationBytes = 16 * 1024 * 1024;

// Appends sample i of the track (at most maxBytes of it; a larger sample fails
// with E_OUTOFMEMORY) to out. S_OK; 1 when the track has no such sample.
HRESULT ReadTrackSample(trakBox* track, LONGLONG index, LONG maxBytes, CBuffer* out);
// The first bytes of sample 0 (*bytes in: wanted, out: read).
HRESULT ReadTrackFirstBytes(trakBox* track, BYTE* buffer, LONGLONG* bytes);
// The track's language: three letters and a 0 (all 0 when unknown).
void GetTrackLanguage(trakBox* track, char language[4]);
