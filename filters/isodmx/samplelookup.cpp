// Sample lookup over a track's tables: the chunk, file position, byte count and
// decoding times of a sample, and the statistics the media types are built from.
//
// The lookup runs once per delivered sample on a pin's worker thread. Both
// walks (sample-to-chunk and time-to-sample) resume from a cache of the last
// lookup, so a forward sequence visits every table entry once; the caches are
// keyed by the tables' identity, so tables replaced by a fragment seek are never
// read through stale entries, and a lookup behind the cached one starts over.
#include "filters/isodmx/trak.h"
#include "platform/arith.h"

namespace {
constexpr ULONGLONG kMaxPosition = 0x7FFFFFFFFFFFFFFFULL;
}

HRESULT trakBox::SampleToChunk(LONGLONG index, LONGLONG* chunk, LONGLONG* indexInChunk, LONGLONG* samplesInChunk) {
    CAutoLock lock(&m_lock);
    if (!m_tables || m_tables->m_sampleToChunk.IsEmpty()) return E_UNEXPECTED;
    if (index < 0) return E_INVALIDARG;
    const trakFragment& t = *m_tables;
    const SampleToChunkEntry* e = t.m_sampleToChunk.GetData();
    const DWORD n = (DWORD)t.m_sampleToChunk.GetCount();
    DWORD i = 0;
    ULONGLONG first = 0;
    if (m_chunkCacheIdentity == t.m_identity && index >= m_chunkCacheSample && m_chunkCacheEntry < n) {
        i = m_chunkCacheEntry;
        first = (ULONGLONG)m_chunkCacheFirstSample;
    }
    const ULONGLONG target = (ULONGLONG)index;
    for (; i + 1 < n; ++i) {
        if (e[i].samplesPerChunk == 0) return ISO_E_FORMAT;
        const ULONGLONG run = (ULONGLONG)e[i].samplesPerChunk * (DWORD)(e[i + 1].firstChunk - e[i].firstChunk);
        // A run that reaches past the largest index holds the sample (no wrap).
        if (run > kMaxPosition - first || first + run > target) break;
        first += run;
    }
    if (e[i].samplesPerChunk == 0) return ISO_E_FORMAT;
    const ULONGLONG spc = e[i].samplesPerChunk;
    const ULONGLONG r = target - first;
    const LONGLONG c = (LONGLONG)(r / spc) + (LONGLONG)e[i].firstChunk - 1;
    *chunk = c;
    *indexInChunk = (LONGLONG)(r % spc);
    *samplesInChunk = (LONGLONG)spc;
    m_chunkCacheSample = index;
    m_chunkCacheFirstSample = (LONGLONG)first;
    m_chunkCacheEntry = i;
    m_chunkCacheIdentity = t.m_identity;
    return S_OK;
}

HRESULT trakBox::GetSampleLocation(LONGLONG index, LONGLONG* position, LONGLONG* bytes, DWORD* count) {
    CAutoLock lock(&m_lock);
    LONGLONG chunk = 0, inChunk = 0, inThisChunk = 0;
    HRESULT hr = SampleToChunk(index, &chunk, &inChunk, &inThisChunk);
    m_hrLastRead = hr;
    if (FAILED(hr)) return hr;
    if (!m_tables) return E_UNEXPECTED;
    const trakFragment& t = *m_tables;
    if (t.m_chunkOffsets.IsEmpty()) return ISO_E_FORMAT;
    if (chunk < 0) return ISO_E_FORMAT;  // a first chunk of 0 in the sample-to-chunk table
    if ((ULONGLONG)chunk >= t.m_chunkOffsets.GetCount()) return S_FALSE;
    const ULONGLONG offset = t.m_chunkOffsets[(size_t)chunk];
    if (offset > kMaxPosition) return ISO_E_FORMAT;
    ULONGLONG pos = offset;
    ULONGLONG size = 0;
    DWORD samples = 1;
    if (t.m_constantSampleSize != 0) {
        const ULONGLONG s = t.m_constantSampleSize;
        pos += s * (ULONGLONG)inChunk;  // s < 2^32, inChunk < 2^32: no wrap
        if (m_flags & TRAK_FLAG_WHOLE_CHUNK_RUNS) samples = (DWORD)(inThisChunk - inChunk);
        size = s * samples;
    } else {
        const ULONGLONG sizeCount = t.m_sampleSizes.GetCount();
        if ((ULONGLONG)index >= sizeCount) return S_FALSE;
        const DWORD* sizes = t.m_sampleSizes.GetData();
        // Sum the sizes before this sample in its chunk, resuming from the last
        // lookup when it was in the same chunk and not behind this one.
        LONGLONG from = index - inChunk;
        if (m_sizeCacheIdentity == t.m_identity && m_sizeCacheChunk == chunk && m_sizeCacheSample <= index &&
            m_sizeCacheSample >= from) {
            from = m_sizeCacheSample;
            pos = (ULONGLONG)m_sizeCachePosition;
        }
        for (LONGLONG k = from; k < index; ++k) pos += sizes[k];
        m_sizeCacheIdentity = t.m_identity;
        m_sizeCacheChunk = chunk;
        m_sizeCacheSample = index;
        m_sizeCachePosition = (LONGLONG)pos;
        size = sizes[index];
    }
    if (pos > kMaxPosition || size > kMaxPosition - pos) return ISO_E_FORMAT;
    *position = (LONGLONG)pos;
    *bytes = (LONGLONG)size;
    *count = samples;
    return S_OK;
}

HRESULT trakBox::GetDataRunEnd(LONGLONG index, LONGLONG position, LONGLONG limit, LONGLONG* end) {
    CAutoLock lock(&m_lock);
    *end = position;
    if (position < 0 || limit <= 0 || (ULONGLONG)limit > kMaxPosition - (ULONGLONG)position) return E_INVALIDARG;
    LONGLONG chunk = 0, inChunk = 0, perChunk = 0;
    HRESULT hr = SampleToChunk(index, &chunk, &inChunk, &perChunk);
    if (FAILED(hr)) return hr;
    if (!m_tables || chunk < 0) return E_UNEXPECTED;
    const trakFragment& t = *m_tables;
    const SampleToChunkEntry* e = t.m_sampleToChunk.GetData();
    const size_t entries = t.m_sampleToChunk.GetCount();
    size_t entry = m_chunkCacheEntry < entries ? m_chunkCacheEntry : entries - 1;
    const ULONGLONG cap = (ULONGLONG)position + (ULONGLONG)limit;
    const ULONGLONG sizeCount = t.m_sampleSizes.GetCount();
    ULONGLONG at = (ULONGLONG)position, sample = (ULONGLONG)index, left = (ULONGLONG)(perChunk - inChunk);
    // Chunks whose samples add no bytes could be walked for ever: a bound.
    for (int walked = 0; walked < 4096; ++walked) {
        if (t.m_constantSampleSize != 0) {
            const ULONGLONG bytes = (ULONGLONG)t.m_constantSampleSize * left;  // both below 2^32
            at = bytes >= cap - at ? cap : at + bytes;
            sample += left;
            left = 0;
        } else {
            const DWORD* sizes = t.m_sampleSizes.GetData();
            for (; left > 0 && sample < sizeCount && at < cap; --left) at += sizes[sample++];
            if (left > 0) break;  // the sizes end inside the chunk, or the run reached the cap
        }
        if (at >= cap) break;
        const ULONGLONG next = (ULONGLONG)chunk + 1;
        if (next >= t.m_chunkOffsets.GetCount()) break;
        // A later chunk that begins inside the limit comes with the other tracks'
        // bytes before it: under the platform's reader one read costs more than
        // a block's worth of bytes, so small interleaved chunks share one read.
        const ULONGLONG offset = t.m_chunkOffsets[(size_t)next];
        if (offset < at || offset >= cap) break;
        at = offset;
        while (entry + 1 < entries && (ULONGLONG)e[entry + 1].firstChunk <= next + 1) ++entry;
        chunk = (LONGLONG)next;
        left = e[entry].samplesPerChunk;
    }
    *end = (LONGLONG)(at < cap ? at : cap);
    return S_OK;
}

HRESULT trakBox::GetSampleMediaTimes(LONGLONG index, LONGLONG* start, LONGLONG* stop, DWORD count) {
    CAutoLock lock(&m_lock);
    if (!m_tables || m_tables->m_timeToSample.IsEmpty()) return E_UNEXPECTED;
    if (index < 0) return E_INVALIDARG;
    const trakFragment& t = *m_tables;
    const TimeToSampleEntry* e = t.m_timeToSample.GetData();
    const DWORD n = (DWORD)t.m_timeToSample.GetCount();
    DWORD i = 0;
    // Times are summed in unsigned arithmetic: hostile tables may wrap them but never trap.
    ULONGLONG time = (ULONGLONG)m_baseTime;
    ULONGLONG first = 0;
    if (m_timeCacheIdentity == t.m_identity && index >= m_timeCacheSample && m_timeCacheEntry <= n) {
        i = m_timeCacheEntry;
        time = (ULONGLONG)m_timeCacheTime;
        first = (ULONGLONG)m_timeCacheFirstSample;
    }
    const ULONGLONG target = (ULONGLONG)index;
    for (; i < n; ++i) {
        if (first + e[i].sampleCount > target) {
            m_timeCacheSample = index;
            m_timeCacheEntry = i;
            m_timeCacheTime = (LONGLONG)time;
            m_timeCacheFirstSample = (LONGLONG)first;
            m_timeCacheIdentity = t.m_identity;
            const LONGLONG d = e[i].sampleDuration;
            const ULONGLONG s = time + (ULONGLONG)(d * (LONGLONG)(target - first));
            *start = (LONGLONG)s;
            *stop = (LONGLONG)(s + (ULONGLONG)(d * (LONGLONG)(LONG)count));
            return S_OK;
        }
        time += (ULONGLONG)((LONGLONG)e[i].sampleDuration * (LONGLONG)e[i].sampleCount);
        first += e[i].sampleCount;
    }
    m_timeCacheSample = index;
    m_timeCacheEntry = n;
    m_timeCacheTime = (LONGLONG)time;
    m_timeCacheFirstSample = (LONGLONG)first;
    m_timeCacheIdentity = t.m_identity;
    const ULONGLONG d = (ULONGLONG)(LONGLONG)e[n - 1].sampleDuration;
    const ULONGLONG s = time + d * (target - first);
    *start = (LONGLONG)s;
    *stop = (LONGLONG)(s + d);
    return S_OK;
}

HRESULT trakBox::GetSample(LONGLONG index, LONGLONG* start, LONGLONG* stop, LONGLONG* position, LONGLONG* bytes,
                           DWORD* count) {
    CAutoLock lock(&m_lock);
    HRESULT hr = GetSampleLocation(index, position, bytes, count);
    if (hr != S_OK) return hr;
    return GetSampleMediaTimes(index, start, stop, *count);
}

LONGLONG trakBox::GetTotalBytes() {
    CAutoLock lock(&m_lock);
    if (!m_tables) return 0;
    const trakFragment& t = *m_tables;
    if (t.m_constantSampleSize != 0) return (LONGLONG)((ULONGLONG)t.m_constantSampleSize * t.m_sampleCount);
    ULONGLONG total = 0;
    for (size_t i = 0, n = t.m_sampleSizes.GetCount(); i < n; ++i) total += t.m_sampleSizes[i];
    return (LONGLONG)total;
}

LONGLONG trakBox::GetTablesDuration() {
    CAutoLock lock(&m_lock);
    return m_tables ? m_tables->m_totalDuration : 0;
}

ULONGLONG trakBox::GetSampleCount() {
    CAutoLock lock(&m_lock);
    return m_tables ? m_tables->m_sampleCount : 0;
}

DWORD trakBox::GetAvgSampleSize() {
    CAutoLock lock(&m_lock);
    if (!m_tables || m_tables->m_sampleCount == 0) return 0;
    const ULONGLONG q = (ULONGLONG)GetTotalBytes() / m_tables->m_sampleCount;
    return q > 0xFFFFFFFFull ? 0xFFFFFFFF : (DWORD)q;
}

DWORD trakBox::GetAvgBytesPerSecond() {
    CAutoLock lock(&m_lock);
    if (!m_tables || m_tables->m_totalDuration == 0) return 0;
    // 96-bit intermediate: the product of timescale and bytes may not fit 64 bits.
    return (DWORD)llMulDiv(m_timescale, GetTotalBytes(), m_tables->m_totalDuration, 0);
}

LONGLONG trakBox::GetAvgSampleDuration() {
    CAutoLock lock(&m_lock);
    if (m_dominantSampleDuration != 0 && m_timescale != 0)
        return m_dominantSampleDuration * 10000000 / (LONGLONG)m_timescale;
    if (!m_tables || m_tables->m_sampleCount == 0 || m_timescale == 0) return 0;
    return llMulDiv(m_tables->m_totalDuration, 10000000, (LONGLONG)m_timescale * m_tables->m_sampleCount, 0);
}

HRESULT trakBox::ReadFirstSample(BYTE* buffer, LONGLONG* bytes) {
    if (!m_reader) return E_POINTER;
    LONGLONG position = 0, size = 0;
    {
        CAutoLock lock(&m_lock);
        LONGLONG start = 0, stop = 0;
        DWORD count = 0;
        HRESULT hr = GetSampleLocation(0, &position, &size, &count);
        if (hr != S_OK) return hr;
        if ((hr = GetSampleMediaTimes(0, &start, &stop, count)) != S_OK) return hr;
        if (size < *bytes) *bytes = size;
    }
    if (*bytes > 0x7FFFFFFF) *bytes = 0x7FFFFFFF;
    return m_reader->SyncRead(position, (LONG)*bytes, buffer);
}
