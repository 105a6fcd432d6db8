// The sample table box 'stbl' and the tables it holds, read into a trakFragment.
#include "filters/isodmx/trak.h"
#include <cstdlib>
#include <cstring>

namespace {
// Box type codes are compile-time constants because ParseStbl uses them as case labels.
constexpr DWORD kStsd = IsoFourCC("stsd");
constexpr DWORD kStts = IsoFourCC("stts");
constexpr DWORD kStsc = IsoFourCC("stsc");
constexpr DWORD kStsz = IsoFourCC("stsz");
constexpr DWORD kStz2 = IsoFourCC("stz2");
constexpr DWORD kStco = IsoFourCC("stco");
constexpr DWORD kCo64 = IsoFourCC("co64");
constexpr DWORD kStss = IsoFourCC("stss");
// Tables are read and decoded in pieces of this many bytes.
constexpr LONG kReadPiece = 256 * 1024;

// Changed only through InterlockedIncrement, so that two threads creating tables at once draw
// different values.
volatile LONG g_lastIdentity = 0;
}  // namespace

// The sample count and the total duration must start at zero, because ParseStts adds to them entry
// by entry. Each object draws a fresh identity here, a clone included.
trakFragment::trakFragment()
    : m_identity(NextIdentity()), m_sampleCount(0), m_totalDuration(0), m_constantSampleSize(0),
      m_sampleSizes(kGrowStep), m_sampleToChunk(kGrowStep), m_chunkOffsets(kGrowStep), m_syncSamples(kGrowStep),
      m_timeToSample(kGrowStep) {}

trakFragment::~trakFragment() {
    m_sampleSizes.RemoveAll();
    m_sampleToChunk.RemoveAll();
    m_chunkOffsets.RemoveAll();
    m_syncSamples.RemoveAll();
    m_timeToSample.RemoveAll();
}

DWORD trakFragment::NextIdentity() {
    DWORD id = (DWORD)InterlockedIncrement(&g_lastIdentity);
    // The counter wraps to 0 after 2^32 steps. The call that meets the 0 draws once more and gets
    // 1.
    if (id == 0) id = (DWORD)InterlockedIncrement(&g_lastIdentity);
    return id;
}

// Counts the size in memory, not in the file: 1000 offsets from an 'stco' box take 4000 bytes
// there and 8000 here. Each count is widened before it is multiplied, so the sum holds in a 32-bit
// process too.
ULONGLONG trakFragment::TableBytes() const {
    return (ULONGLONG)m_sampleSizes.GetCount() * sizeof(DWORD) +
           (ULONGLONG)m_sampleToChunk.GetCount() * sizeof(SampleToChunkEntry) +
           (ULONGLONG)m_chunkOffsets.GetCount() * sizeof(ULONGLONG) +
           (ULONGLONG)m_syncSamples.GetCount() * sizeof(DWORD) +
           (ULONGLONG)m_timeToSample.GetCount() * sizeof(TimeToSampleEntry);
}

namespace {
// Copies raw bytes, so T must be a plain type without pointers of its own. False means that the
// target could not be sized.
template <class T>
bool CopyArray(CGrowArray<T>& to, const CGrowArray<T>& from) {
    if (!to.SetCount(from.GetCount())) return false;
    // An empty source skips the copy, so nothing depends on the pointer that an empty array
    // returns.
    if (from.GetCount()) std::memcpy(to.GetData(), from.GetData(), from.GetCount() * sizeof(T));
    return true;
}
}  // namespace

// The fields are copied by name, all but m_identity, which keeps the value from the constructor. A
// field added to the class has to be added here as well, or the clone keeps its initial value.
trakFragment* trakFragment::Clone() const {
    trakFragment* c = new trakFragment;
    if (!c) return nullptr;
    c->m_sampleCount = m_sampleCount;
    c->m_totalDuration = m_totalDuration;
    c->m_constantSampleSize = m_constantSampleSize;
    if (!CopyArray(c->m_sampleSizes, m_sampleSizes) || !CopyArray(c->m_sampleToChunk, m_sampleToChunk) ||
        !CopyArray(c->m_chunkOffsets, m_chunkOffsets) || !CopyArray(c->m_syncSamples, m_syncSamples) ||
        !CopyArray(c->m_timeToSample, m_timeToSample)) {
        // One failed array drops the whole copy: the caller gets complete tables or null, and owns
        // what it gets.
        delete c;
        return nullptr;
    }
    return c;
}

// Only a table too large for the space fails; spare bytes after it are accepted. Three entries of
// 12 bytes need 36: with 36 left the result is S_OK, with 35 it is ISO_E_SHORT.
HRESULT IsoCheckTableCount(ULONGLONG count, ULONGLONG entryBytes, LONGLONG bytesLeft) {
    // Tested before the cast below, which would turn a negative count into a huge one that every
    // table fits.
    if (bytesLeft < 0) return ISO_E_SHORT;
    // count < 2^32 and entryBytes <= 16: the product cannot wrap in 64 bits.
    if (count * entryBytes > (ULONGLONG)bytesLeft) return ISO_E_SHORT;
    return S_OK;
}

// Fills one contiguous buffer, which must have room for all the bytes, without decoding them.
// 600000 bytes are read as 262144, 262144 and 75712.
HRESULT trakBox::ReadTableBytes(LONGLONG* position, LONGLONG* budget, void* data, ULONGLONG bytes) {
    HRESULT hr;
    BYTE* p = (BYTE*)data;
    while (bytes > 0) {
        // The comparison is made in 64 bits, so the cast to LONG only sees values that fit a
        // piece.
        const LONG piece = bytes > (ULONGLONG)kReadPiece ? kReadPiece : (LONG)bytes;
        // Any result but S_OK ends the read, success codes such as S_FALSE included, and leaves
        // the buffer partly filled.
        if ((hr = ReadBytes(m_reader, position, budget, p, piece)) != S_OK) return hr;
        p += piece;
        bytes -= piece;
    }
    return S_OK;
}

namespace {
// Reads count entries of entryBytes each in pieces and hands each to decode(i, bytes).
template <class Decode>
HRESULT ReadEntries(trakBox* track, LONGLONG* position, LONGLONG* left, DWORD count, LONG entryBytes,
                    BYTE* scratch, Decode decode) {
    HRESULT hr;
    // Whole entries only, so that none is split between two reads: for 12-byte entries a piece is
    // 21845 entries, or 262140 bytes.
    const DWORD perPiece = (DWORD)(kReadPiece / entryBytes);
    for (DWORD done = 0; done < count;) {
        const DWORD n = (count - done) < perPiece ? count - done : perPiece;
        // When a later piece fails, the entries of the earlier pieces have already been decoded
        // and stored.
        if ((hr = track->ReadBytes(track->m_reader, position, left, scratch, (LONG)(n * entryBytes))) != S_OK)
            return hr;
        // The index counts from the start of the table, not of the piece, so decode can use it
        // directly as the array index.
        for (DWORD i = 0; i < n; ++i) decode(done + i, scratch + (size_t)i * entryBytes);
        done += n;
    }
    return S_OK;
}

// One piece of table bytes, freed on every path.
struct Scratch {
    // Null when the allocation fails, so a table reader has to test it before reading into it.
    BYTE* p = (BYTE*)std::malloc(kReadPiece);
    ~Scratch() { std::free(p); }
};

// One time-to-sample entry with its index in the table, kept because sorting loses the original
// order.
struct DurationRun {
    LONG duration;
    DWORD firstEntry;
    DWORD count;
};
// Sorts by duration, then by table index, so the first run of each group is its earliest entry.
// Comparing instead of subtracting avoids overflow between durations of opposite sign.
int CompareRuns(const void* a, const void* b) {
    const DurationRun* x = (const DurationRun*)a;
    const DurationRun* y = (const DurationRun*)b;
    if (x->duration != y->duration) return x->duration < y->duration ? -1 : 1;
    return x->firstEntry < y->firstEntry ? -1 : (x->firstEntry > y->firstEntry ? 1 : 0);
}

// The duration shared by most samples: walking the entries in order, the first
// duration whose sample total is strictly the largest wins; it counts when its
// total reaches half the number of entries. Grouping by duration gives the same
// answer as comparing each entry with every later one, without the quadratic cost.
LONG DominantDuration(const TimeToSampleEntry* entries, DWORD n) {
    if (n == 0) return 0;
    DurationRun* runs = (DurationRun*)std::malloc((size_t)n * sizeof(DurationRun));
    // Without memory the answer is 0, the same as for no dominant duration, and ParseStts still
    // succeeds.
    if (!runs) return 0;
    DWORD m = 0;
    // Zero and negative durations are left out, so m may end up smaller than n, or 0.
    for (DWORD i = 0; i < n; ++i)
        if (entries[i].sampleDuration > 0) runs[m++] = { entries[i].sampleDuration, i, entries[i].sampleCount };
    std::qsort(runs, m, sizeof(DurationRun), CompareRuns);
    LONG best = 0;
    ULONGLONG bestTotal = 0;
    DWORD bestFirst = 0;
    // Each pass sums one group of equal durations. The entries 10 x 512, 3 x 1024 and 5 x 512 give
    // 15 samples for 512 and 3 for 1024, so 512 wins.
    for (DWORD i = 0; i < m;) {
        DWORD j = i;
        ULONGLONG total = 0;
        while (j < m && runs[j].duration == runs[i].duration) total += runs[j++].count;
        // Groups come in order of duration, so a tie has to be settled by table position. With 4 x
        // 2000 followed by 4 x 1000, the group 1000 is met first, but 2000 replaces it because its
        // entry is earlier.
        if (total > bestTotal || (total == bestTotal && total > 0 && runs[i].firstEntry < bestFirst)) {
            best = runs[i].duration;
            bestTotal = total;
            bestFirst = runs[i].firstEntry;
        }
        i = j;
    }
    std::free(runs);
    // When no entry had a positive duration, best is still 0 and both branches return 0.
    return bestTotal >= n / 2 ? best : 0;
}
}  // namespace

// Takes the whole payload from the parent first, then lets the children draw on a count of their
// own, so a child is measured against this box and not against what follows it.
HRESULT trakBox::ParseStbl(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    if (FAILED(hr = TakePayload(remaining, header))) return hr;
    const LONGLONG start = *position, payload = header.m_size;
    LONGLONG count = payload;
    while (count > 0) {
        if (count < 8) break;  // padding too short for a header
        Box child;
        if ((hr = child.ReadHeader(m_reader, position, &count)) != S_OK) return hr;
        switch (child.m_type) {
        case kStsd: hr = ParseStsd(position, &count, child); break;
        case kStts: hr = ParseStts(position, &count, child); break;
        case kStsc: hr = ParseStsc(position, &count, child); break;
        case kStsz: hr = ParseStsz(position, &count, child); break;
        case kStz2: hr = ParseStz2(position, &count, child); break;
        case kStco: hr = ParseStco(position, &count, child); break;
        case kCo64: hr = ParseCo64(position, &count, child); break;
        case kStss: hr = ParseStss(position, &count, child); break;
        // Other box types are passed over, so an unknown table does not fail the track.
        default: hr = child.SkipPayload(position, &count); break;
        }
        if (hr != S_OK) return hr;
    }
    // Works from the start and size of this box, not from what the children consumed.
    SeekToEnd(position, start, payload);
    return S_OK;
}

// The common start of every table reader: version and flags, the payload taken
// from the container, tables present. Leaves start, payload and the field budget.
#define TABLE_BEGIN()                                                                 \
    HRESULT hr;                                                                       \
    CAutoLock lock(&m_lock);                                                          \
    FullBox box(header);                                                              \
    if ((hr = box.ReadVersionAndFlags(m_reader, position, remaining)) != S_OK) return hr; \
    if (FAILED(hr = TakePayload(remaining, box))) return hr;                          \
    if (!m_tables) return E_UNEXPECTED;                                               \
    trakFragment& t = *m_tables;                                                      \
    const LONGLONG start = *position, payload = box.m_size;                           \
    LONGLONG left = payload;                                                          \
    (void)t

// Keeps the runs as stored and builds the totals on the way: the entries 2 x 1000 and 1 x 500 give
// 3 samples and a duration of 2500.
HRESULT trakBox::ParseStts(LONGLONG* position, LONGLONG* remaining, Box& header) {
    TABLE_BEGIN();
    DWORD n = 0;
    if ((hr = ReadU32(m_reader, position, &left, &n)) != S_OK) return hr;
    // The count comes from the file, so it is checked against the bytes left before any memory is
    // sized by it.
    if (FAILED(hr = IsoCheckTableCount(n, 8, left))) return hr;
    if (!t.m_timeToSample.SetCount(n)) return E_OUTOFMEMORY;
    Scratch s;
    if (!s.p) return E_OUTOFMEMORY;
    // Fetched after SetCount, which may move the array.
    TimeToSampleEntry* e = t.m_timeToSample.GetData();
    hr = ReadEntries(this, position, &left, n, 8, s.p, [&](DWORD i, const BYTE* b) {
        const DWORD count = IsoBe32(b);
        LONG duration = (LONG)IsoBe32(b + 4);
        // Unsigned arithmetic: a total that would turn negative (a negative
        // duration, or an overflow) leaves the entry with duration 0.
        const ULONGLONG product = (ULONGLONG)((LONGLONG)duration * (LONGLONG)count);
        const ULONGLONG total = (ULONGLONG)t.m_totalDuration + product;
        // With a total of 0, an entry of 2 x -5 would give -10, so its duration becomes 0. With a
        // total of 1000 it gives 990 and the negative duration is kept.
        if ((LONGLONG)total < 0) duration = 0;
        else t.m_totalDuration = (LONGLONG)total;
        e[i].sampleCount = count;
        e[i].sampleDuration = duration;
        // The samples count even when their duration was replaced by 0.
        t.m_sampleCount += count;
    });
    if (hr != S_OK) return hr;
    m_dominantSampleDuration = DominantDuration(e, n);
    SeekToEnd(position, start, payload);
    return S_OK;
}

// The runs are not expanded to single chunks. An entry holds until the firstChunk of the next one:
// with 5 samples from chunk 1 and 2 samples from chunk 3, chunks 1 and 2 hold 5 each.
HRESULT trakBox::ParseStsc(LONGLONG* position, LONGLONG* remaining, Box& header) {
    TABLE_BEGIN();
    DWORD n = 0;
    if ((hr = ReadU32(m_reader, position, &left, &n)) != S_OK) return hr;
    if (FAILED(hr = IsoCheckTableCount(n, 12, left))) return hr;
    if (!t.m_sampleToChunk.SetCount(n)) return E_OUTOFMEMORY;
    Scratch s;
    if (!s.p) return E_OUTOFMEMORY;
    SampleToChunkEntry* e = t.m_sampleToChunk.GetData();
    hr = ReadEntries(this, position, &left, n, 12, s.p, [&](DWORD i, const BYTE* b) {
        e[i].firstChunk = IsoBe32(b);
        e[i].samplesPerChunk = IsoBe32(b + 4);
        e[i].sampleDescriptionIndex = IsoBe32(b + 8);
    });
    if (hr != S_OK) return hr;
    SeekToEnd(position, start, payload);
    return S_OK;
}

HRESULT trakBox::ParseStsz(LONGLONG* position, LONGLONG* remaining, Box& header) {
    TABLE_BEGIN();
    DWORD constant = 0, n = 0;
    if ((hr = ReadU32(m_reader, position, &left, &constant)) != S_OK) return hr;
    if ((hr = ReadU32(m_reader, position, &left, &n)) != S_OK) return hr;
    // A size other than 0 applies to every sample; no table is then read, and the count n goes
    // unused.
    t.m_constantSampleSize = constant;
    if (constant == 0) {
        if (FAILED(hr = IsoCheckTableCount(n, 4, left))) return hr;
        if (!t.m_sampleSizes.SetCount(n)) return E_OUTOFMEMORY;
        // Straight into the array, then turned from big-endian in place.
        DWORD* sizes = t.m_sampleSizes.GetData();
        // Possible without a scratch piece because an entry has 4 bytes both in the file and in
        // the array.
        if ((hr = ReadTableBytes(position, &left, sizes, (ULONGLONG)n * 4)) != S_OK) return hr;
        for (DWORD i = 0; i < n; ++i) sizes[i] = IsoBe32((const BYTE*)&sizes[i]);
    }
    SeekToEnd(position, start, payload);
    return S_OK;
}

// Expands the compact sizes to one DWORD per sample, so they are stored in the same form as those
// from ParseStsz.
HRESULT trakBox::ParseStz2(LONGLONG* position, LONGLONG* remaining, Box& header) {
    TABLE_BEGIN();
    if (FAILED(hr = SkipBytes(position, &left, 3))) return hr;
    // A 0 here tells users of the tables to take the sizes from m_sampleSizes.
    t.m_constantSampleSize = 0;
    BYTE field = 0;
    DWORD n = 0;
    if ((hr = ReadU8(m_reader, position, &left, &field)) != S_OK) return hr;
    if (field != 4 && field != 8 && field != 16) return ISO_E_FORMAT;
    if ((hr = ReadU32(m_reader, position, &left, &n)) != S_OK) return hr;
    if (n == 0) return ISO_E_FORMAT;
    // For 5 samples this is 10 bytes at 16 bits, 5 at 8 bits and 3 at 4 bits. The count is widened
    // before 1 is added, so the largest count does not wrap to 0.
    const ULONGLONG tableBytes = field == 16 ? (ULONGLONG)n * 2 : field == 8 ? n : ((ULONGLONG)n + 1) / 2;
    // The size is already in bytes, hence entries of 1.
    if (FAILED(hr = IsoCheckTableCount(tableBytes, 1, left))) return hr;
    if (!t.m_sampleSizes.SetCount(n)) return E_OUTOFMEMORY;
    Scratch s;
    if (!s.p) return E_OUTOFMEMORY;
    DWORD* sizes = t.m_sampleSizes.GetData();
    if (field == 16) {
        hr = ReadEntries(this, position, &left, n, 2, s.p, [&](DWORD i, const BYTE* b) { sizes[i] = IsoBe16(b); });
    } else if (field == 8) {
        hr = ReadEntries(this, position, &left, n, 1, s.p, [&](DWORD i, const BYTE* b) { sizes[i] = *b; });
    } else {
        // Two sizes a byte, the first in the high nibble; an odd count leaves the last low nibble unused.
        hr = ReadEntries(this, position, &left, (DWORD)tableBytes, 1, s.p, [&](DWORD i, const BYTE* b) {
            const ULONGLONG k = (ULONGLONG)i * 2;
            // Byte 1 with the value 0x5A gives sizes[2] = 5 and sizes[3] = 10.
            sizes[k] = *b >> 4;
            // Keeps the write inside the array: with n = 5 the last byte has k = 4, and sizes[5]
            // does not exist.
            if (k + 1 < n) sizes[k + 1] = *b & 0x0F;
        });
    }
    if (hr != S_OK) return hr;
    SeekToEnd(position, start, payload);
    return S_OK;
}

// Widens the 32-bit offsets into the same 64-bit array that ParseCo64 fills, so users need not
// know which box the file had. If both occur, the later one replaces the earlier.
HRESULT trakBox::ParseStco(LONGLONG* position, LONGLONG* remaining, Box& header) {
    TABLE_BEGIN();
    DWORD n = 0;
    if ((hr = ReadU32(m_reader, position, &left, &n)) != S_OK) return hr;
    if (FAILED(hr = IsoCheckTableCount(n, 4, left))) return hr;
    if (!t.m_chunkOffsets.SetCount(n)) return E_OUTOFMEMORY;
    Scratch s;
    if (!s.p) return E_OUTOFMEMORY;
    ULONGLONG* o = t.m_chunkOffsets.GetData();
    hr = ReadEntries(this, position, &left, n, 4, s.p, [&](DWORD i, const BYTE* b) { o[i] = IsoBe32(b); });
    if (hr != S_OK) return hr;
    SeekToEnd(position, start, payload);
    return S_OK;
}

// Differs from ParseStco only in the entry size, 8 bytes instead of 4, which the check and the
// read must agree on.
HRESULT trakBox::ParseCo64(LONGLONG* position, LONGLONG* remaining, Box& header) {
    TABLE_BEGIN();
    DWORD n = 0;
    if ((hr = ReadU32(m_reader, position, &left, &n)) != S_OK) return hr;
    if (FAILED(hr = IsoCheckTableCount(n, 8, left))) return hr;
    if (!t.m_chunkOffsets.SetCount(n)) return E_OUTOFMEMORY;
    Scratch s;
    if (!s.p) return E_OUTOFMEMORY;
    ULONGLONG* o = t.m_chunkOffsets.GetData();
    hr = ReadEntries(this, position, &left, n, 8, s.p, [&](DWORD i, const BYTE* b) { o[i] = IsoBe64(b); });
    if (hr != S_OK) return hr;
    SeekToEnd(position, start, payload);
    return S_OK;
}

// The numbers are stored unchanged: a value of 31 names the sample with index 30.
HRESULT trakBox::ParseStss(LONGLONG* position, LONGLONG* remaining, Box& header) {
    TABLE_BEGIN();
    DWORD n = 0;
    if ((hr = ReadU32(m_reader, position, &left, &n)) != S_OK) return hr;
    if (FAILED(hr = IsoCheckTableCount(n, 4, left))) return hr;
    if (!t.m_syncSamples.SetCount(n)) return E_OUTOFMEMORY;
    Scratch s;
    if (!s.p) return E_OUTOFMEMORY;
    DWORD* sync = t.m_syncSamples.GetData();
    hr = ReadEntries(this, position, &left, n, 4, s.p, [&](DWORD i, const BYTE* b) { sync[i] = IsoBe32(b); });
    if (hr != S_OK) return hr;
    SeekToEnd(position, start, payload);
    return S_OK;
}
