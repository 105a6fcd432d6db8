// Movie fragments read on demand: 'moof' > 'traf' > 'tfhd', 'trun', each run
// appended to the track's sample tables as one chunk, so that the sample lookup
// serves fragmented and plain files alike. The fragments' samples follow those
// of the movie box. A fragment seek restarts the tables at the 'moof' that the
// fragment index ('tfra') gives for the time; reverse play reloads them from
// earlier indexed fragments as it walks back.
//
// Other tracks' track fragments are read too, for where their data ends: a
// track fragment without a base data offset takes its data from there.
// Everything here runs under the track's lock, file reads included. An
// unfragmented track has nothing to load.
#include "filters/isodmx/trak.h"
#include "platform/arith.h"
#include <cstdlib>

namespace {
constexpr DWORD kMoof = IsoFourCC("moof");
constexpr DWORD kMdat = IsoFourCC("mdat");
constexpr DWORD kTraf = IsoFourCC("traf");
constexpr DWORD kTfhd = IsoFourCC("tfhd");
constexpr DWORD kTrun = IsoFourCC("trun");

// 'tfhd' flags.
constexpr DWORD kTfhdBaseDataOffset = 0x000001;
constexpr DWORD kTfhdDescriptionIndex = 0x000002;
constexpr DWORD kTfhdDefaultDuration = 0x000008;
constexpr DWORD kTfhdDefaultSize = 0x000010;
constexpr DWORD kTfhdDefaultFlags = 0x000020;
constexpr DWORD kTfhdDurationIsEmpty = 0x010000;
constexpr DWORD kTfhdDefaultBaseIsMoof = 0x020000;
// 'trun' flags.
constexpr DWORD kTrunDataOffset = 0x000001;
constexpr DWORD kTrunFirstSampleFlags = 0x000004;
constexpr DWORD kTrunDuration = 0x000100;
constexpr DWORD kTrunSize = 0x000200;
constexpr DWORD kTrunFlags = 0x000400;
constexpr DWORD kTrunCompositionOffset = 0x000800;

// Per-sample fields of a run are read in pieces of at most this many bytes.
constexpr LONG kReadPiece = 64 * 1024;

enum LoadGoal { kGoalSample, kGoalTime, kGoalNextFragment };

// Bytes of the per-sample fields a run's flags announce.
int RunFieldBytes(DWORD flags) {
    return 4 * (((flags & kTrunDuration) != 0) + ((flags & kTrunSize) != 0) + ((flags & kTrunFlags) != 0) +
                ((flags & kTrunCompositionOffset) != 0));
}

// Sample flags: 0x10000 "not a sync sample"; bits 24-25 "depends on others" (1: yes).
bool IsSyncFlags(DWORD flags) { return (flags & 0x10000) == 0 && ((flags >> 24) & 3) != 1; }

// The payload of a box that runs to the end of the file: what the file holds
// behind the position, or a format failure when its length cannot be had.
HRESULT RunsToEndPayload(IAsyncReader* reader, LONGLONG position, LONGLONG* payload) {
    LONGLONG total = 0, available = 0;
    if (!reader || FAILED(reader->Length(&total, &available)) || total < position) return ISO_E_FORMAT;
    *payload = total - position;
    return S_OK;
}
}  // namespace

HRESULT trakBox::BeginFragments(LONGLONG position, LONGLONG remaining, const CGrowArray<TrackExtendsSize>& trex) {
    CAutoLock lock(&m_lock);
    m_fragmented = TRUE;
    m_fragmentPosition = m_fragmentStart = position;
    m_fragmentRemaining = m_fragmentStartRemaining = remaining;
    m_tablesMoof = -1;
    if (!m_trexSizes.SetCount(trex.GetCount())) return E_OUTOFMEMORY;
    for (size_t i = 0; i < trex.GetCount(); ++i) m_trexSizes[i] = trex[i];
    delete m_movieTables;
    m_movieTables = nullptr;
    if (m_tables && m_tables->m_sampleCount != 0 && !(m_movieTables = m_tables->Clone())) return E_OUTOFMEMORY;
    return S_OK;
}

void trakBox::RestartAtIndexEntry(size_t i) {
    delete m_tables;
    m_tables = nullptr;
    m_fragmentStatus = S_OK;
    const FragmentIndexEntry& e = m_fragmentIndex[i];
    m_fragmentPosition = e.moofOffset;
    m_fragmentRemaining = ISO_REMAINING_ALL;
    m_tablesMoof = e.moofOffset;
    m_baseTime = e.time;
    m_sampleCountdown = e.sampleNumber;
    m_trafCountdown = e.trafNumber;
    m_trunCountdown = e.trunNumber;
}

HRESULT trakBox::RestartAtStart() {
    trakFragment* tables = m_movieTables ? m_movieTables->Clone() : new trakFragment;
    if (!tables) return E_OUTOFMEMORY;
    delete m_tables;
    m_tables = tables;
    m_fragmentStatus = S_OK;
    m_fragmentPosition = m_fragmentStart;
    m_fragmentRemaining = m_fragmentStartRemaining;
    m_tablesMoof = -1;
    m_baseTime = 0;
    m_sampleCountdown = m_trafCountdown = m_trunCountdown = 0;
    return S_OK;
}

HRESULT trakBox::SeekFragment(LONGLONG t) {
    CAutoLock lock(&m_lock);
    if (!m_fragmented || m_fragmentIndex.IsEmpty()) return S_OK;
    if (m_tables) {
        const LONGLONG margin = Int64x32Div32(50000000, (LONG)m_timescale, 10000000, 4999999);
        if (t >= m_baseTime && t < m_baseTime + m_tables->m_totalDuration + margin) return S_OK;
    }
    // Before the first indexed fragment lie the movie box's samples, when it has any.
    if (m_movieTables && t < m_fragmentIndex[0].time) {
        HRESULT hr = RestartAtStart();
        return FAILED(hr) ? hr : LoadNextFragments();
    }
    RestartAtIndexEntry((size_t)FindFragmentIndexEntry(t, 0, (LONGLONG)m_fragmentIndex.GetCount() - 1));
    return LoadNextFragments();
}

HRESULT trakBox::LoadEarlierFragments(LONGLONG* index) {
    CAutoLock lock(&m_lock);
    if (!m_fragmented || m_tablesMoof < 0) return 1;
    // The nearest restart point before the tables' first 'moof': an indexed fragment, else the start.
    const LONGLONG end = m_tablesMoof;
    size_t best = m_fragmentIndex.GetCount();
    for (size_t i = 0; i < m_fragmentIndex.GetCount(); ++i) {
        const LONGLONG at = m_fragmentIndex[i].moofOffset;
        if (at < end && (best == m_fragmentIndex.GetCount() || at > m_fragmentIndex[best].moofOffset)) best = i;
    }
    if (best == m_fragmentIndex.GetCount() && !m_movieTables && m_fragmentStart >= end) return 1;
    HRESULT hr;
    if (best < m_fragmentIndex.GetCount()) RestartAtIndexEntry(best);
    else if (FAILED(hr = RestartAtStart())) return hr;
    // Read up to the old tables' first 'moof' and not into it: the reading stops
    // where the bytes allowed run out, exactly there.
    const LONGLONG from = m_fragmentPosition, allowed = m_fragmentRemaining;
    m_fragmentRemaining = end - from;
    ReadFragments(kGoalSample, 0x7FFFFFFFFFFFFFFFLL);
    if (m_fragmentPosition != end) return FAILED(m_fragmentStatus) ? m_fragmentStatus : E_FAIL;
    m_fragmentRemaining = allowed - (end - from);
    m_fragmentStatus = S_OK;
    *index += m_tables ? (LONGLONG)m_tables->m_sampleCount : 0;
    return S_OK;
}

LONGLONG trakBox::FindFragmentIndexEntry(LONGLONG t, LONGLONG low, LONGLONG high) {
    const LONGLONG count = (LONGLONG)m_fragmentIndex.GetCount();
    if (high >= count) high = count - 1;
    if (low < 0) low = 0;
    while (high >= low) {
        const LONGLONG middle = low + (high - low) / 2;
        const LONGLONG time = m_fragmentIndex[(size_t)middle].time;
        if (time > t) high = middle - 1;
        else if (time == t) return middle;
        else low = middle + 1;
    }
    return high < 0 ? 0 : high;
}

HRESULT trakBox::LoadFragmentsToTime(LONGLONG t) {
    if (!m_fragmented) return S_OK;
    return ReadFragments(kGoalTime, t);
}

HRESULT trakBox::LoadFragmentsToSample(LONGLONG index) {
    if (!m_fragmented) return S_OK;
    return ReadFragments(kGoalSample, index);
}

HRESULT trakBox::LoadNextFragments() { return ReadFragments(kGoalNextFragment, 0); }

// Every load may add samples: the end they reach is noted for the duration.
HRESULT trakBox::ReadFragments(int goal, LONGLONG target) {
    CAutoLock lock(&m_lock);
    const HRESULT hr = ReadFragmentsUntil(goal, target);
    NoteTablesEnd();
    return hr;
}

void trakBox::NoteTablesEnd() {
    if (!m_fragmented || !m_tables) return;
    const ULONGLONG end = (ULONGLONG)m_baseTime + (ULONGLONG)m_tables->m_totalDuration;
    if (m_baseTime >= 0 && end <= 0x7FFFFFFFFFFFFFFFULL && (LONGLONG)end > m_fragmentsEnd)
        m_fragmentsEnd = (LONGLONG)end;
}

LONGLONG trakBox::GetFragmentsEnd() {
    CAutoLock lock(&m_lock);
    NoteTablesEnd();
    return m_fragmented ? m_fragmentsEnd : 0;
}

HRESULT trakBox::MeasureIndexedEnd() {
    CAutoLock lock(&m_lock);
    if (!m_fragmented || m_fragmentIndex.IsEmpty()) return S_OK;
    // Everything the loader changes, kept aside and put back.
    trakFragment* const tables = m_tables;
    const HRESULT status = m_fragmentStatus;
    const LONGLONG fragmentPosition = m_fragmentPosition, fragmentRemaining = m_fragmentRemaining;
    const LONGLONG tablesMoof = m_tablesMoof, baseTime = m_baseTime, moofPosition = m_moofPosition;
    const LONGLONG dataPosition = m_dataPosition, trafBase = m_trafBase;
    const DWORD samples = m_sampleCountdown, trafs = m_trafCountdown, runs = m_trunCountdown;
    const DWORD description = m_fragmentSampleDescriptionIndex, duration = m_fragmentDefaultDuration;
    const DWORD size = m_fragmentDefaultSize, flags = m_fragmentDefaultFlags, syncIdentity = m_syncListIdentity;
    const BOOL syncListed = m_syncListed;
    m_tables = nullptr;
    RestartAtIndexEntry(m_fragmentIndex.GetCount() - 1);
    const HRESULT hr = ReadFragments(kGoalNextFragment, 0);  // notes the end it reaches
    delete m_tables;
    m_tables = tables;
    m_fragmentStatus = status;
    m_fragmentPosition = fragmentPosition;
    m_fragmentRemaining = fragmentRemaining;
    m_tablesMoof = tablesMoof;
    m_baseTime = baseTime;
    m_moofPosition = moofPosition;
    m_dataPosition = dataPosition;
    m_trafBase = trafBase;
    m_sampleCountdown = samples;
    m_trafCountdown = trafs;
    m_trunCountdown = runs;
    m_fragmentSampleDescriptionIndex = description;
    m_fragmentDefaultDuration = duration;
    m_fragmentDefaultSize = size;
    m_fragmentDefaultFlags = flags;
    m_syncListIdentity = syncIdentity;
    m_syncListed = syncListed;
    return hr;
}

HRESULT trakBox::ReadFragmentsUntil(int goal, LONGLONG target) {
    bool test = true;
    for (;;) {
        if (test && goal == kGoalSample && m_tables && target < (LONGLONG)m_tables->m_sampleCount) return S_OK;
        if (test && goal == kGoalTime && m_tables && target < m_baseTime + m_tables->m_totalDuration) return S_OK;
        // Once the end of the file or a failure is met, nothing more is read until a seek.
        if (test && m_fragmentStatus != S_OK) return m_fragmentStatus;
        test = false;
        Box header;
        HRESULT hr = header.ReadHeader(m_reader, &m_fragmentPosition, &m_fragmentRemaining);
        m_fragmentStatus = hr;
        if (hr != S_OK) return hr;
        if (header.m_type == kMdat) {
            m_fragmentStatus = header.SkipPayload(&m_fragmentPosition, &m_fragmentRemaining);
            if (goal == kGoalNextFragment) return m_fragmentStatus;
            test = true;
            continue;
        }
        if (header.m_type == kMoof) hr = ParseMoof(&m_fragmentPosition, &m_fragmentRemaining, header);
        else hr = header.SkipPayload(&m_fragmentPosition, &m_fragmentRemaining);  // sidx, free, mfra, ...
        m_fragmentStatus = hr;
        if (hr != S_OK) return hr;
        if (m_fragmentRemaining <= 0) {
            if (goal == kGoalNextFragment) return m_fragmentStatus;
            test = true;
        }
    }
}

HRESULT trakBox::ParseMoof(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    LONGLONG payload = header.m_size;
    if (header.m_runsToEnd) {
        if (FAILED(hr = RunsToEndPayload(m_reader, *position, &payload))) return hr;
    } else if (FAILED(hr = TakePayload(remaining, header))) {
        return hr;
    }
    const LONGLONG start = *position;
    // The box's own start, whatever the length of its header (a 64-bit size takes 16 bytes).
    m_moofPosition = start - header.HeaderLength();
    m_dataPosition = m_moofPosition;
    LONGLONG count = payload;
    while (count > 0) {
        Box child;
        if ((hr = child.ReadHeader(m_reader, position, &count)) != S_OK) return hr;
        if (child.m_type == kTraf) {
            if (m_trafCountdown != 0) --m_trafCountdown;
            hr = ParseTraf(position, &count, child);
        } else {
            hr = child.SkipPayload(position, &count);  // mfhd, pssh, ...
        }
        if (hr != S_OK) return hr;
    }
    *position = start + payload;
    return S_OK;
}

HRESULT trakBox::OpenFragmentBox(FullBox& box, LONGLONG* position, LONGLONG* remaining) {
    HRESULT hr;
    if ((hr = box.ReadVersionAndFlags(m_reader, position, remaining)) != S_OK) return hr;
    if (box.m_runsToEnd || FAILED(TakePayload(remaining, box))) return ISO_E_FORMAT;
    return S_OK;
}

HRESULT trakBox::ParseTraf(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    if (header.m_runsToEnd || FAILED(hr = TakePayload(remaining, header))) return ISO_E_FORMAT;
    const LONGLONG start = *position, payload = header.m_size;
    LONGLONG count = payload;
    // Runs count only after this track's 'tfhd': a 'traf' without one names no track.
    bool ours = false;
    while (count > 0) {
        Box child;
        if ((hr = child.ReadHeader(m_reader, position, &count)) != S_OK) return hr;
        if (child.m_type == kTfhd) {
            DWORD trackId = 0, otherSize = 0;
            hr = ParseTfhd(position, &count, child, &trackId, &otherSize);
            if (trackId != 0 && trackId != m_trackId) {
                // Another track's fragment adds no samples here; its runs only move
                // the data position on, for a track fragment after it that has no
                // base offset of its own. Whatever cannot be read of it is passed over.
                while (hr == S_OK && count > 0 && (hr = child.ReadHeader(m_reader, position, &count)) == S_OK)
                    hr = child.m_type == kTrun ? SkipOtherTrackRun(position, &count, child, otherSize)
                                               : child.SkipPayload(position, &count);
                break;
            }
            if (hr != S_OK) return hr;
            ours = true;
        } else if (child.m_type == kTrun && ours) {
            if (m_trafCountdown == 0 && m_trunCountdown != 0) --m_trunCountdown;
            if ((hr = ParseTrun(position, &count, child)) != S_OK) return hr;
        } else {
            if ((hr = child.SkipPayload(position, &count)) != S_OK) return hr;  // tfdt, sdtp, uuid, ...
        }
    }
    *position = start + payload;
    return S_OK;
}

HRESULT trakBox::ParseTfhd(LONGLONG* position, LONGLONG* remaining, Box& header, DWORD* trackId,
                           DWORD* otherDefaultSize) {
    HRESULT hr;
    FullBox box(header);
    if ((hr = OpenFragmentBox(box, position, remaining)) != S_OK) return hr;
    const LONGLONG start = *position, payload = box.m_size;
    LONGLONG left = payload;
    DWORD id = 0;
    if ((hr = box.ReadU32(m_reader, position, &left, &id)) != S_OK) return hr;
    *trackId = id;
    const bool ours = id == m_trackId;
    // Another track's defaults: its 'trex' size unless the header gives one.
    DWORD description = m_defaultSampleDescriptionIndex, duration = m_defaultSampleDuration;
    DWORD size = m_defaultSampleSize, defaultFlags = m_defaultSampleFlags;
    if (!ours) {
        size = 0;
        for (size_t i = 0; i < m_trexSizes.GetCount(); ++i)
            if (m_trexSizes[i].trackId == id) size = m_trexSizes[i].sampleSize;
    }
    const DWORD flags = box.m_flags;
    if (flags & kTfhdBaseDataOffset) {
        ULONGLONG base = 0;
        if ((hr = box.ReadU64(m_reader, position, &left, &base)) != S_OK) return hr;
        m_dataPosition = (LONGLONG)base;
    } else if (flags & kTfhdDefaultBaseIsMoof) {
        m_dataPosition = m_moofPosition;
    }
    // Otherwise the data follows what the 'moof' header or the previous track
    // fragment, of whichever track, left.
    m_trafBase = m_dataPosition;
    if (flags & kTfhdDescriptionIndex)
        if ((hr = box.ReadU32(m_reader, position, &left, &description)) != S_OK) return hr;
    if (flags & kTfhdDefaultDuration)
        if ((hr = box.ReadU32(m_reader, position, &left, &duration)) != S_OK) return hr;
    if (flags & kTfhdDefaultSize)
        if ((hr = box.ReadU32(m_reader, position, &left, &size)) != S_OK) return hr;
    if (flags & kTfhdDefaultFlags)
        if ((hr = box.ReadU32(m_reader, position, &left, &defaultFlags)) != S_OK) return hr;
    if (flags & kTfhdDurationIsEmpty) duration = 0;
    if (ours) {
        m_fragmentSampleDescriptionIndex = description;
        m_fragmentDefaultDuration = duration;
        m_fragmentDefaultSize = size;
        m_fragmentDefaultFlags = defaultFlags;
    }
    *otherDefaultSize = size;
    *position = start + payload;
    return S_OK;
}

namespace {
// What a run changes in the tables and the track, so that a run that cannot be
// read to its end leaves no half of itself behind.
struct RunUndo {
    size_t sizes, timeToSample, sync;
    TimeToSampleEntry lastTimeToSample;
    DWORD sampleCount;
    LONGLONG totalDuration, baseTime, dataPosition;
    DWORD sampleCountdown;
    BOOL syncListed;
};
}  // namespace

HRESULT trakBox::ReadRunHeader(FullBox& box, LONGLONG* position, LONGLONG* left, DWORD* count, DWORD* firstFlags) {
    HRESULT hr;
    if ((hr = box.ReadU32(m_reader, position, left, count)) != S_OK) return hr;
    if (box.m_flags & kTrunDataOffset) {
        DWORD v = 0;
        if ((hr = box.ReadU32(m_reader, position, left, &v)) != S_OK) return hr;
        // A run's data offset counts from its track fragment's base; a run without
        // one follows the data of the run before it. Unsigned: a hostile offset
        // wraps into a position the lookup refuses, never into overflow.
        m_dataPosition = (LONGLONG)((ULONGLONG)m_trafBase + (ULONGLONG)(LONGLONG)(LONG)v);
    }
    if (box.m_flags & kTrunFirstSampleFlags)
        if ((hr = box.ReadU32(m_reader, position, left, firstFlags)) != S_OK) return hr;
    return S_OK;
}

HRESULT trakBox::SkipOtherTrackRun(LONGLONG* position, LONGLONG* remaining, Box& header, DWORD defaultSize) {
    HRESULT hr;
    FullBox box(header);
    if ((hr = OpenFragmentBox(box, position, remaining)) != S_OK) return hr;
    const LONGLONG start = *position, payload = box.m_size;
    LONGLONG left = payload;
    DWORD n = 0, firstFlags = 0;
    if ((hr = ReadRunHeader(box, position, &left, &n, &firstFlags)) != S_OK) return hr;
    const DWORD flags = box.m_flags;
    const int fieldBytes = RunFieldBytes(flags);
    ULONGLONG bytes = (ULONGLONG)n * defaultSize;
    if (flags & kTrunSize) {
        if (FAILED(hr = IsoCheckTableCount(n, (ULONGLONG)fieldBytes, left))) return hr;
        // The size is the second field when durations come first.
        const int sizeAt = (flags & kTrunDuration) ? 4 : 0;
        const DWORD perPiece = (DWORD)(kReadPiece / fieldBytes);
        BYTE* piece = (BYTE*)std::malloc((size_t)(n < perPiece ? n : perPiece) * fieldBytes + 1);
        if (!piece) return E_OUTOFMEMORY;
        bytes = 0;
        for (DWORD j = 0; j < n && hr == S_OK;) {
            const DWORD k = n - j < perPiece ? n - j : perPiece;
            if ((hr = box.ReadBytes(m_reader, position, &left, piece, (LONG)(k * fieldBytes))) != S_OK) break;
            for (DWORD i = 0; i < k; ++i) bytes += IsoBe32(piece + i * fieldBytes + sizeAt);
            j += k;
        }
        std::free(piece);
        if (hr != S_OK) return hr;
    }
    m_dataPosition = (LONGLONG)((ULONGLONG)m_dataPosition + bytes);
    *position = start + payload;
    return S_OK;
}

HRESULT trakBox::ParseTrun(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    CAutoLock lock(&m_lock);
    FullBox box(header);
    if ((hr = OpenFragmentBox(box, position, remaining)) != S_OK) return hr;
    if (!m_tables) {
        m_tables = new trakFragment;
        if (!m_tables) return E_OUTOFMEMORY;
    }
    trakFragment& t = *m_tables;
    if (m_syncListIdentity != t.m_identity) {
        // Tables from a movie box list their sync samples unless they have none.
        m_syncListIdentity = t.m_identity;
        m_syncListed = !t.m_syncSamples.IsEmpty();
    }
    const LONGLONG start = *position, payload = box.m_size;
    LONGLONG left = payload;
    const DWORD flags = box.m_flags;
    DWORD n = 0, firstFlags = m_fragmentDefaultFlags;
    if ((hr = ReadRunHeader(box, position, &left, &n, &firstFlags)) != S_OK) return hr;

    // Bound the sample count by what the file can hold before anything is
    // allocated or looped over: per-sample fields must lie in the box and in
    // the file; a run without them needs its samples' data (at least a byte
    // each) to lie in the file behind the data position.
    const int fieldBytes = RunFieldBytes(flags);
    LONGLONG total = 0, available = 0;
    if (FAILED(m_reader->Length(&total, &available))) total = 0;
    if (fieldBytes != 0) {
        if (FAILED(hr = IsoCheckTableCount(n, (ULONGLONG)fieldBytes, left))) return hr;
        if (FAILED(hr = IsoCheckTableCount(n, (ULONGLONG)fieldBytes, total - *position))) return hr;
    } else {
        const ULONGLONG each = m_fragmentDefaultSize ? m_fragmentDefaultSize : 1;
        if (m_dataPosition < 0 || FAILED(IsoCheckTableCount(n, each, total - m_dataPosition))) return ISO_E_FORMAT;
    }
    if ((ULONGLONG)t.m_sampleCount + n > 0xFFFFFFFFull) return ISO_E_FORMAT;

    RunUndo undo = { t.m_sampleSizes.GetCount(), t.m_timeToSample.GetCount(), t.m_syncSamples.GetCount(), {},
                     t.m_sampleCount, t.m_totalDuration, m_baseTime, m_dataPosition, m_sampleCountdown,
                     m_syncListed };
    if (undo.timeToSample) undo.lastTimeToSample = t.m_timeToSample[undo.timeToSample - 1];
    auto rollBack = [&](HRESULT failure) {
        t.m_sampleSizes.SetCount(undo.sizes);
        t.m_timeToSample.SetCount(undo.timeToSample);
        if (undo.timeToSample) t.m_timeToSample[undo.timeToSample - 1] = undo.lastTimeToSample;
        t.m_syncSamples.SetCount(undo.sync);
        t.m_sampleCount = undo.sampleCount;
        t.m_totalDuration = undo.totalDuration;
        m_baseTime = undo.baseTime;
        m_dataPosition = undo.dataPosition;
        m_sampleCountdown = undo.sampleCountdown;
        m_syncListed = undo.syncListed;
        return failure;
    };

    // Tables of a constant sample size get one size per sample before sizes are appended.
    if (t.m_constantSampleSize != 0 && n != 0) {
        const size_t had = t.m_sampleSizes.GetCount();
        if (!t.m_sampleSizes.Reserve((size_t)t.m_sampleCount + n) || !t.m_sampleSizes.SetCount(t.m_sampleCount))
            return E_OUTOFMEMORY;
        for (size_t k = had; k < t.m_sampleCount; ++k) t.m_sampleSizes[k] = t.m_constantSampleSize;
        t.m_constantSampleSize = 0;
        undo.sizes = t.m_sampleSizes.GetCount();
    }
    if (!t.m_sampleSizes.Reserve(t.m_sampleSizes.GetCount() + n)) return E_OUTOFMEMORY;

    BYTE* scratch = nullptr;
    DWORD perPiece = 0, inPiece = 0;
    const BYTE* p = nullptr;
    if (fieldBytes != 0) {
        perPiece = (DWORD)(kReadPiece / fieldBytes);
        const ULONGLONG bytes = (ULONGLONG)(n < perPiece ? n : perPiece) * fieldBytes;
        scratch = (BYTE*)std::malloc(bytes ? (size_t)bytes : 1);
        if (!scratch) return E_OUTOFMEMORY;
    }
    const ULONGLONG dataStart = (ULONGLONG)m_dataPosition;
    ULONGLONG data = dataStart;
    for (DWORD j = 0; j < n; ++j) {
        if (fieldBytes != 0 && inPiece == 0) {
            const DWORD k = (n - j) < perPiece ? n - j : perPiece;
            if ((hr = box.ReadBytes(m_reader, position, &left, scratch, (LONG)(k * fieldBytes))) != S_OK) {
                std::free(scratch);
                return rollBack(hr);
            }
            p = scratch;
            inPiece = k;
        }
        DWORD duration = m_fragmentDefaultDuration, size = m_fragmentDefaultSize;
        DWORD sampleFlags = j == 0 ? firstFlags : m_fragmentDefaultFlags;
        LONGLONG composition = 0;
        if (fieldBytes != 0) {
            if (flags & kTrunDuration) duration = IsoBe32(p), p += 4;
            if (flags & kTrunSize) size = IsoBe32(p), p += 4;
            if (flags & kTrunFlags) sampleFlags = IsoBe32(p), p += 4;
            if (flags & kTrunCompositionOffset) {
                // Signed from version 1 on; only the indexed sample's is used.
                composition = box.m_version == 0 ? (LONGLONG)IsoBe32(p) : (LONGLONG)(LONG)IsoBe32(p);
                p += 4;
            }
            --inPiece;
        }
        // A duration beyond the signed range of the time table counts as 0.
        if (duration > 0x7FFFFFFF) duration = 0;
        t.m_sampleSizes.Add(size);  // reserved above
        bool grown = false;
        const size_t tts = t.m_timeToSample.GetCount();
        if (tts) {
            TimeToSampleEntry& last = t.m_timeToSample[tts - 1];
            if (last.sampleDuration == (LONG)duration && last.sampleCount <= 0x7FFFFFFE) {
                ++last.sampleCount;
                grown = true;
            }
        }
        if (!grown && !t.m_timeToSample.Add({ 1, (LONG)duration })) {
            std::free(scratch);
            return rollBack(E_OUTOFMEMORY);
        }
        // Every sample carries its own sync mark. While all samples are sync
        // samples the table stays empty (which the lookups read as "all");
        // the first other sample lists every one before it.
        const DWORD number = (DWORD)t.m_sampleSizes.GetCount();  // 1-based number of this sample
        bool ok = true;
        if (IsSyncFlags(sampleFlags)) {
            if (m_syncListed) ok = t.m_syncSamples.Add(number);
        } else if (!m_syncListed) {
            m_syncListed = TRUE;
            const size_t had = t.m_syncSamples.GetCount();
            ok = t.m_syncSamples.SetCount(had + number - 1);
            for (DWORD k = 1; ok && k < number; ++k) t.m_syncSamples[had + k - 1] = k;
        }
        if (!ok) {
            std::free(scratch);
            return rollBack(E_OUTOFMEMORY);
        }
        data += size;
        t.m_totalDuration += duration;
        ++t.m_sampleCount;
        if (m_trunCountdown == 0 && m_sampleCountdown != 0) {
            // After a seek, the samples before the indexed one in its run are
            // timed back from the indexed time, which is the indexed sample's
            // presentation time: its decoding time is earlier by its composition offset.
            if (--m_sampleCountdown != 0) m_baseTime -= duration;
            else m_baseTime -= composition;
        }
    }
    std::free(scratch);
    if (n != 0) {
        // The run is one chunk. A run without samples adds none: a chunk entry
        // of 0 samples would stop every later lookup.
        const SampleToChunkEntry e = { (DWORD)t.m_chunkOffsets.GetCount() + 1, n, m_fragmentSampleDescriptionIndex };
        if (!t.m_sampleToChunk.Add(e)) return rollBack(E_OUTOFMEMORY);
        if (!t.m_chunkOffsets.Add(dataStart)) {
            t.m_sampleToChunk.SetCount(t.m_sampleToChunk.GetCount() - 1);
            return rollBack(E_OUTOFMEMORY);
        }
    }
    m_dataPosition = (LONGLONG)data;
    *position = start + payload;
    return S_OK;
}
