// The top-level scan of a source and the movie box's children: 'mvhd', 'mvex'
// with its 'trex' boxes, and 'trak'.
#include "filters/isodmx/source.h"
#include "filters/isodmx/cmov.h"
#include <cstdlib>

namespace {
constexpr DWORD kMoov = IsoFourCC("moov");
constexpr DWORD kMvhd = IsoFourCC("mvhd");
constexpr DWORD kMvex = IsoFourCC("mvex");
constexpr DWORD kTrex = IsoFourCC("trex");
constexpr DWORD kMehd = IsoFourCC("mehd");
constexpr DWORD kTrak = IsoFourCC("trak");
constexpr DWORD kTkhd = IsoFourCC("tkhd");
constexpr DWORD kMdia = IsoFourCC("mdia");
constexpr DWORD kCmov = IsoFourCC("cmov");

// Takes a box's payload from its container's count: ISO_E_FORMAT when it does
// not fit. A box that runs to the end of its container has a negative payload
// here and cannot be taken.
HRESULT TakePayload(LONGLONG* remaining, LONGLONG payload) {
    // On failure the count is left as it was.
    if (payload < 0 || *remaining < payload) return ISO_E_FORMAT;
    *remaining -= payload;
    return S_OK;
}
}  // namespace

// Holds its own reference on the reader. A wantedTrackId of 0 keeps every track.
CIsoDmxSource::CIsoDmxSource(IAsyncReader* reader, DWORD wantedTrackId)
    : m_movie(nullptr), m_innerMovie(nullptr), m_movieHeader(nullptr), m_fragmented(FALSE), m_reader(reader),
      m_wantedTrackId(wantedTrackId), m_parsePosition(0), m_remaining(0) {
    if (m_reader) m_reader->AddRef();
}

// The source owns its tracks, the movie header and both movie boxes; the reader is only a counted
// reference.
CIsoDmxSource::~CIsoDmxSource() {
    if (m_reader) m_reader->Release();
    m_reader = nullptr;
    for (size_t i = 0; i < m_tracks.GetCount(); ++i) delete m_tracks[i];
    m_tracks.RemoveAll();
    delete m_movieHeader;
    m_movieHeader = nullptr;
    delete m_innerMovie;
    m_innerMovie = nullptr;
    delete m_movie;
    m_movie = nullptr;
    ReleaseCompressedMovie();
}

// Walks the top-level boxes up to the first 'moov' and stops there. Data that ends without one
// also gives S_OK, so success alone does not mean that a movie was found.
HRESULT CIsoDmxSource::ParseFile() {
    HRESULT hr;
    m_parsePosition = 0;
    m_remaining = ISO_REMAINING_ALL;
    m_fragmented = FALSE;
    for (;;) {
        Box header;
        hr = header.ReadHeader(m_reader, &m_parsePosition, &m_remaining);
        if (hr == S_FALSE) return S_OK;  // the end of the data
        if (hr != S_OK) return hr;
        if (header.m_type == kMoov) {
            hr = ParseMovie(&m_parsePosition, &m_remaining, header);
            // Fragments start only once the whole movie box is read, because each track is handed
            // the complete m_trexSizes list, along with the scan position just after the movie.
            // The first failure ends the loop.
            if (m_fragmented)
                for (size_t i = 0; SUCCEEDED(hr) && i < m_tracks.GetCount(); ++i)
                    hr = m_tracks[i]->BeginFragments(m_parsePosition, m_remaining, m_trexSizes);
            return hr;
        }
        // ftyp, free, skip, mdat, moof, wide, ...: only the position moves.
        header.SkipPayload(&m_parsePosition, &m_remaining);
        if (m_remaining <= 0) return S_OK;
    }
}

HRESULT CIsoDmxSource::ParseMovie(LONGLONG* position, LONGLONG* remaining, Box& header) {
    // Only the first movie box of a file counts.
    FullBox** slot = m_compressedMovie ? &m_innerMovie : &m_movie;
    // While a compressed movie is being parsed the inner slot is used, so the outer and the
    // unpacked movie box can each be taken once.
    if (*slot) return header.SkipPayload(position, remaining);
    // A negative size marks a box that runs to the end of its container, which is refused for a
    // movie.
    if (header.m_size < 0 || *remaining < header.m_size) return ISO_E_FORMAT;
    FullBox* movie = new FullBox(header);
    if (!movie) return E_OUTOFMEMORY;
    *slot = movie;
    // Each handler has to move position past its child and lower count by the same amount, or the
    // next header would be read from the wrong place.
    return ReadContainer(position, remaining, *movie, [&](Box& child, LONGLONG* count) -> HRESULT {
        switch (child.m_type) {
        case kMvhd: return ParseMovieHeader(position, count, child);
        case kMvex: return ParseMovieExtends(position, count, child);
        case kTrak: return ParseTrack(position, count, child);
        case kCmov: return ParseCompressedMovie(position, count, child);
        default: return child.SkipPayload(position, count);  // udta, iods, meta, ...
        }
    });
}

HRESULT CIsoDmxSource::ParseMovieHeader(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    if (m_movieHeader) return header.SkipPayload(position, remaining);
    mvhdBox* mvhd = new mvhdBox(header);
    if (!mvhd) return E_OUTOFMEMORY;
    // Stored before it is read, so the destructor frees it even if reading fails.
    m_movieHeader = mvhd;
    if ((hr = mvhd->ReadVersionAndFlags(m_reader, position, remaining)) != S_OK) return hr;
    return mvhd->ReadPayload(m_reader, position, remaining);
}

HRESULT CIsoDmxSource::ParseTrack(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    // The whole payload is taken from the movie's count at once; the children are then counted
    // against the track's own m_size.
    if (FAILED(hr = TakePayload(remaining, header.m_size))) return hr;
    // Kept because m_size is used up by the loop below, while the end of the box is still needed
    // afterwards.
    const LONGLONG start = *position, payload = header.m_size;
    trakBox* track = new trakBox(header, m_reader);
    if (!track) return E_OUTOFMEMORY;
    // Null here means that the constructor could not allocate the tables.
    if (!track->m_tables) {
        delete track;
        return E_OUTOFMEMORY;
    }
    // The track's payload size is the remaining count of its children.
    while (track->m_size > 0) {
        Box child;
        hr = child.ReadHeader(m_reader, position, &track->m_size);
        if (hr == S_OK) {
            switch (child.m_type) {
            case kTkhd: hr = track->ParseTkhd(position, &track->m_size, child); break;
            case kMdia: hr = track->ParseMdia(position, &track->m_size, child); break;
            default: hr = child.SkipPayload(position, &track->m_size); break;  // edts, tref, udta, ...
            }
        }
        // Any result but S_OK, including S_FALSE when the data ends inside the track, discards the
        // track and stops the parse.
        if (hr != S_OK) {
            delete track;
            return hr;
        }
    }
    *position = start + payload;
    // The id is known only after the children are read, so an unwanted track is parsed in full and
    // then dropped, with position already past it.
    if (m_wantedTrackId != 0 && track->m_trackId != m_wantedTrackId) {
        delete track;
        return S_OK;
    }
    // From here m_tracks owns the track.
    if (!m_tracks.Add(track)) {
        delete track;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The FullBox only serves as the container while its children are read; what they yield is kept in
// the tracks, m_trexSizes and m_fragmentDuration.
HRESULT CIsoDmxSource::ParseMovieExtends(LONGLONG* position, LONGLONG* remaining, Box& header) {
    if (header.m_size < 0 || *remaining < header.m_size) return ISO_E_FORMAT;
    FullBox* mvex = new FullBox(header);
    if (!mvex) return E_OUTOFMEMORY;
    HRESULT hr = ReadContainer(position, remaining, *mvex, [&](Box& child, LONGLONG* count) -> HRESULT {
        if (child.m_type == kTrex) return ParseTrackExtends(position, count, child);
        if (child.m_type == kMehd) return ParseMovieExtendsHeader(position, count, child);
        return child.SkipPayload(position, count);  // leva, ...
    });
    delete mvex;
    // Only an 'mvex' read to its end marks the file as fragmented, which makes ParseFile call
    // BeginFragments.
    if (hr == S_OK) m_fragmented = TRUE;
    return hr;
}

HRESULT CIsoDmxSource::ParseTrackExtends(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    FullBox trex(header);
    if ((hr = trex.ReadVersionAndFlags(m_reader, position, remaining)) != S_OK) return hr;
    // Version and flags were read against the container's count, so start and payload are measured
    // after them.
    if (FAILED(hr = TakePayload(remaining, trex.m_size))) return hr;
    const LONGLONG start = *position, payload = trex.m_size;
    LONGLONG left = payload;
    DWORD trackId = 0;
    if ((hr = trex.ReadU32(m_reader, position, &left, &trackId)) != S_OK) return hr;
    // Null for a track that was filtered out or has not been read yet.
    trakBox* track = FindTrack(trackId);
    DWORD v[4];
    // Description index, duration, size and flags, in that order. After track id 1, the values 1,
    // 1024, 0, 0 give that track a default sample duration of 1024.
    for (int i = 0; i < 4 && hr == S_OK; ++i) hr = trex.ReadU32(m_reader, position, &left, &v[i]);
    if (hr != S_OK) {
        // A short box is an error only for a kept track. For others it is passed over and adds
        // nothing to m_trexSizes.
        if (track) return hr;
        *position = start + payload;  // a short 'trex' of a track that is not kept
        return S_OK;
    }
    if (track) {
        track->m_defaultSampleDescriptionIndex = v[0];
        track->m_defaultSampleDuration = v[1];
        track->m_defaultSampleSize = v[2];
        track->m_defaultSampleFlags = v[3];
    }
    // Every track's default size, kept or not: its fragments' data lies between ours.
    if (!m_trexSizes.Add({ trackId, v[2] })) return E_OUTOFMEMORY;
    *position = start + payload;
    return S_OK;
}

// 'mehd': the fragment duration, 32 bits in version 0, 64 in version 1. The
// first that gives one counts. One too short for its version, of another
// version or of all ones (unknown) gives none; one that does not fit its
// container is passed over as any other box.
HRESULT CIsoDmxSource::ParseMovieExtendsHeader(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    // A negative m_fragmentDuration means that none has been found. Eight bytes are the least that
    // hold version, flags and a 32-bit duration.
    if (m_fragmentDuration >= 0 || header.m_runsToEnd || header.m_size < 8 || header.m_size > *remaining)
        return header.SkipPayload(position, remaining);
    const LONGLONG start = *position, payload = header.m_size;
    *remaining -= payload;
    FullBox mehd(header);
    // The payload has already been taken from the container, so the reads below count against left
    // alone.
    LONGLONG left = payload;
    if ((hr = mehd.ReadVersionAndFlags(m_reader, position, &left)) != S_OK) return hr;
    // All ones stands for unknown and fails the range test below, so a path that reads no duration
    // stores none. Version 1 with a payload of 8 leaves 4 bytes and ends up there.
    ULONGLONG duration = ~0ULL;
    if (mehd.m_version == 1 && left >= 8) {
        if ((hr = mehd.ReadU64(m_reader, position, &left, &duration)) != S_OK) return hr;
    } else if (mehd.m_version == 0) {
        DWORD d32 = 0;
        if ((hr = mehd.ReadU32(m_reader, position, &left, &d32)) != S_OK) return hr;
        // The 32-bit unknown value needs its own test, since widened to 64 bits it would pass as a
        // real duration.
        if (d32 != 0xFFFFFFFF) duration = d32;
    }
    // The limit keeps the cast from turning negative, which would read as not found. Zero is
    // stored and counts as given.
    if (duration <= 0x7FFFFFFFFFFFFFFFULL) m_fragmentDuration = (LONGLONG)duration;
    *position = start + payload;
    return S_OK;
}

// Searches only the tracks kept so far and returns the first with this id. The pointer stays owned
// by m_tracks.
trakBox* CIsoDmxSource::FindTrack(DWORD trackId) {
    for (size_t i = 0; i < m_tracks.GetCount(); ++i)
        if (m_tracks[i]->m_trackId == trackId) return m_tracks[i];
    return nullptr;
}

// Ownership moves to the list only on success, when the caller's pointer is cleared; after a
// failure the caller still has to delete the source.
HRESULT CIsoDmxSourceList::Append(CIsoDmxSource** holder) {
    if (!holder || !*holder) return E_POINTER;
    if (m_count == m_capacity) {
        const size_t capacity = m_count + 1;
        // The result goes to p first, so a failed realloc leaves the old array and its entries
        // usable.
        CIsoDmxSource** p = (CIsoDmxSource**)std::realloc(m_sources, capacity * sizeof(CIsoDmxSource*));
        if (!p) return E_OUTOFMEMORY;
        m_sources = p;
        m_capacity = capacity;
    }
    m_sources[m_count++] = *holder;
    *holder = nullptr;
    return S_OK;
}

// Deletes the sources as well as the array. The reset fields let Append start again from an empty
// list.
void CIsoDmxSourceList::RemoveAll() {
    for (size_t i = 0; i < m_count; ++i) delete m_sources[i];
    std::free(m_sources);
    m_sources = nullptr;
    m_count = m_capacity = 0;
}
