// In-memory sample tables of one track (or of one fragment run): where every
// sample lies, how large it is, when it is decoded and which are sync samples.
// Samples are numbered from 0 in every interface; the sync-sample table keeps
// the file's 1-based numbers.
#pragma once
#include <windows.h>
#include "platform/growarray.h"

struct SampleToChunkEntry {
    DWORD firstChunk;       // 1-based
    DWORD samplesPerChunk;
    DWORD sampleDescriptionIndex;
};

struct TimeToSampleEntry {
    DWORD sampleCount;
    LONG sampleDuration;    // track units; a negative one that would make the total negative is stored as 0
};

class trakFragment {
public:
    // Arrays grow in steps of this many elements.
    static constexpr size_t kGrowStep = 32768;

    trakFragment();
    virtual ~trakFragment();
    trakFragment(const trakFragment&) = delete;
    trakFragment& operator=(const trakFragment&) = delete;

    // Next value of the process-wide identity counter: never 0, so a cache
    // keyed by identity 0 matches no tables.
    static DWORD NextIdentity();

    // Bytes that the five arrays hold (their counts, not their capacities).
    ULONGLONG TableBytes() const;
    // A copy with an identity of its own; null without memory.
    trakFragment* Clone() const;

    DWORD m_identity;        // unique, never 0: the lookup caches remember it
    DWORD m_sampleCount;     // sum of the time-to-sample counts read into these tables
    LONGLONG m_totalDuration;  // sum of count x duration, track units
    DWORD m_constantSampleSize;  // 0: m_sampleSizes holds one size per sample
    CGrowArray<DWORD> m_sampleSizes;
    CGrowArray<SampleToChunkEntry> m_sampleToChunk;
    CGrowArray<ULONGLONG> m_chunkOffsets;
    CGrowArray<DWORD> m_syncSamples;
    CGrowArray<TimeToSampleEntry> m_timeToSample;
};

// A table of count entries of entryBytes each (as stored in the file) fits in
// bytesLeft: ISO_E_SHORT when it does not. The product is taken in 64 bits, so
// a hostile count cannot wrap in a 32-bit process.
HRESULT IsoCheckTableCount(ULONGLONG count, ULONGLONG entryBytes, LONGLONG bytesLeft);
