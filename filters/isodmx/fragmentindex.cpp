// The movie fragment random access index at the end of a file: 'mfro' (the
// last 16 bytes) points back to 'mfra', whose 'tfra' boxes give each track's
// fragment start times.
#include "filters/isodmx/source.h"
#include <cstdlib>

namespace {
constexpr DWORD kMfro = IsoFourCC("mfro");
constexpr DWORD kMfra = IsoFourCC("mfra");
constexpr DWORD kTfra = IsoFourCC("tfra");
// The scratch block keeps this size whatever entry count the box declares; longer tables are read
// in several pieces.
constexpr LONG kReadPiece = 64 * 1024;

int CompareEntries(const void* a, const void* b) {
    return CompareFragmentTimes((const FragmentIndexEntry*)a, (const FragmentIndexEntry*)b);
}

// Reads n big-endian bytes, n from 1 to 4 here, into a DWORD. The bytes 01 02 with n = 2 give
// 0x0102, that is 258.
DWORD BeN(const BYTE* p, int n) {
    DWORD v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}
}  // namespace

// Three-way order on time alone. It compares instead of subtracting because a 64-bit difference
// would not fit the int result.
int CompareFragmentTimes(const FragmentIndexEntry* a, const FragmentIndexEntry* b) {
    if (a->time < b->time) return -1;
    return a->time > b->time ? 1 : 0;
}

// Expects the tracks to be parsed already, since entries are stored in the track with the matching
// id. A file with no index at its end gives S_OK and leaves the tracks as they are; a truncated or
// inconsistent index gives an error.
HRESULT CIsoDmxSource::ReadFragmentIndex() {
    HRESULT hr;
    LONGLONG total = 0, available = 0;
    if (FAILED(hr = m_reader->Length(&total, &available))) return hr;
    if (available < total) return S_OK;  // still arriving
    // The 16 bytes are an 8-byte box header, 4 bytes of version and flags and the 4-byte size of
    // 'mfra'.
    if (total < 16) return S_OK;
    LONGLONG position = total - 16, remaining = 16;
    Box header;
    hr = header.ReadHeader(m_reader, &position, &remaining);
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) return hr;
    if (header.m_type != kMfro) return S_OK;
    FullBox mfro(header);
    if ((hr = mfro.ReadVersionAndFlags(m_reader, &position, &remaining)) != S_OK) return hr;
    if (mfro.m_size > remaining) return ISO_E_FORMAT;
    remaining -= mfro.m_size;
    if (mfro.m_size < 4) return ISO_E_SHORT;
    DWORD mfraSize = 0;
    LONGLONG left = mfro.m_size;
    if ((hr = mfro.ReadU32(m_reader, &position, &left, &mfraSize)) != S_OK) return hr;
    // An index that claims to start before the file does is no index.
    if ((LONGLONG)mfraSize > total) return S_OK;
    // The size counts back from the end of the file, so it covers the closing 'mfro' too. With a
    // total of 1000000 and a size of 500, the 'mfra' header is read at 999500 with 500 bytes
    // remaining.
    position = total - mfraSize;
    remaining = mfraSize;
    Box mfra;
    if ((hr = mfra.ReadHeader(m_reader, &position, &remaining)) != S_OK) return hr;
    if (mfra.m_type != kMfra) return S_OK;
    return ParseFragmentRandomAccess(&position, &remaining, mfra);
}

HRESULT CIsoDmxSource::ParseFragmentRandomAccess(LONGLONG* position, LONGLONG* remaining, Box& header) {
    if (header.m_size < 0 || *remaining < header.m_size) return ISO_E_FORMAT;
    FullBox* mfra = new FullBox(header);
    if (!mfra) return E_OUTOFMEMORY;
    HRESULT hr = ReadContainer(position, remaining, *mfra, [&](Box& child, LONGLONG* count) -> HRESULT {
        if (child.m_type == kTfra) return ParseTrackFragmentRandomAccess(position, count, child);
        return child.SkipPayload(position, count);
    });
    delete mfra;
    return hr;
}

HRESULT CIsoDmxSource::ParseTrackFragmentRandomAccess(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    FullBox tfra(header);
    if ((hr = tfra.ReadVersionAndFlags(m_reader, position, remaining)) != S_OK) return hr;
    if (tfra.m_size < 0 || tfra.m_size > *remaining) return ISO_E_FORMAT;
    *remaining -= tfra.m_size;
    // Kept so that the position can be set to the end of the box on success, even when bytes
    // follow the last entry or the track is unknown.
    const LONGLONG start = *position, payload = tfra.m_size;
    LONGLONG left = payload;
    DWORD trackId = 0, lengths = 0, n = 0;
    if ((hr = tfra.ReadU32(m_reader, position, &left, &trackId)) != S_OK) return hr;
    trakBox* track = FindTrack(trackId);
    if (!track) {
        *position = start + payload;
        return S_OK;
    }
    if ((hr = tfra.ReadU32(m_reader, position, &left, &lengths)) != S_OK) return hr;
    if ((hr = tfra.ReadU32(m_reader, position, &left, &n)) != S_OK) return hr;
    // The low six bits hold three 2-bit fields, each one less than a width in bytes. For 0x1B (01
    // 10 11) the widths are 2, 3 and 4, and a version 1 entry then takes 2 * 8 + 9 = 25 bytes.
    const int trafBytes = (int)((lengths >> 4) & 3) + 1;
    const int trunBytes = (int)((lengths >> 2) & 3) + 1;
    const int sampleBytes = (int)(lengths & 3) + 1;
    const int timeBytes = tfra.m_version == 1 ? 8 : 4;
    const LONG entryBytes = 2 * timeBytes + trafBytes + trunBytes + sampleBytes;
    // The entries must be in the box before the index is sized for them.
    if ((ULONGLONG)n * (ULONGLONG)entryBytes > (ULONGLONG)left) return ISO_E_SHORT;
    if (!track->m_fragmentIndex.SetCount(n)) return E_OUTOFMEMORY;
    BYTE* scratch = (BYTE*)std::malloc(kReadPiece);
    if (!scratch) return E_OUTOFMEMORY;
    FragmentIndexEntry* e = track->m_fragmentIndex.GetData();
    // Whole entries only, so none is split between two reads. An entry has 11 to 28 bytes, so this
    // is never zero; at 25 bytes it is 2621 entries, or 65525 bytes.
    const DWORD perPiece = (DWORD)(kReadPiece / entryBytes);
    for (DWORD done = 0; done < n;) {
        const DWORD k = (n - done) < perPiece ? n - done : perPiece;
        if ((hr = tfra.ReadBytes(m_reader, position, &left, scratch, (LONG)(k * entryBytes))) != S_OK) {
            std::free(scratch);
            return hr;
        }
        const BYTE* p = scratch;
        for (DWORD i = 0; i < k; ++i) {
            FragmentIndexEntry& x = e[done + i];
            // Version 1 stores time and offset in 8 bytes each, version 0 in 4; both end up in the
            // same fields.
            if (timeBytes == 8) {
                x.time = (LONGLONG)IsoBe64(p);
                x.moofOffset = (LONGLONG)IsoBe64(p + 8);
            } else {
                x.time = IsoBe32(p);
                x.moofOffset = IsoBe32(p + 4);
            }
            p += 2 * timeBytes;
            x.trafNumber = BeN(p, trafBytes);
            p += trafBytes;
            x.trunNumber = BeN(p, trunBytes);
            p += trunBytes;
            x.sampleNumber = BeN(p, sampleBytes);
            p += sampleBytes;
        }
        done += k;
    }
    std::free(scratch);
    // The file's order is not relied on. Entries with equal times may end up in either order,
    // because qsort is not stable.
    if (n > 1) std::qsort(e, n, sizeof(FragmentIndexEntry), CompareEntries);
    *position = start + payload;
    return S_OK;
}
