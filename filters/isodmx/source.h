// One opened file of the demultiplexer: its reader and what was parsed from it
// (the movie box, movie header, tracks and their fragment indexes).
//
// Parsing runs on the thread that completes the input connection, before any
// output pin exists, and takes no lock of its own; the only lock taken is a
// track's, when its fragment reading is set up.
#pragma once
#include "filters/isodmx/box.h"
#include "filters/isodmx/mvhd.h"
#include "filters/isodmx/trak.h"
#include "platform/growarray.h"

class cmovBox;

class CIsoDmxSource {
public:
    // Holds a reference on the reader (when not null). wantedTrackId 0 keeps
    // every track; any other value keeps only that track.
    CIsoDmxSource(IAsyncReader* reader, DWORD wantedTrackId);
    virtual ~CIsoDmxSource();
    CIsoDmxSource(const CIsoDmxSource&) = delete;
    CIsoDmxSource& operator=(const CIsoDmxSource&) = delete;

    // The top-level scan up to and including the first 'moov' box. A file
    // without one parses with S_OK and no tracks.
    HRESULT ParseFile();
    // The movie fragment random access index at the end of the file ('mfro',
    // 'mfra', 'tfra'); S_OK without reading while the file is still arriving.
    HRESULT ReadFragmentIndex();

    // Box handlers: the shared position, the enclosing container's remaining
    // count, and the header box just read.
    HRESULT ParseMovie(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseMovieHeader(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseMovieExtends(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseTrackExtends(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseMovieExtendsHeader(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseTrack(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseFragmentRandomAccess(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseTrackFragmentRandomAccess(LONGLONG* position, LONGLONG* remaining, Box& header);
    // The compressed movie header 'cmov' and its children 'dcom' and 'cmvd' (cmov.cpp).
    HRESULT ParseCompressedMovie(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseDataCompression(LONGLONG* position, LONGLONG* remaining, Box& header);
    HRESULT ParseCompressedMovieData(LONGLONG* position, LONGLONG* remaining, Box& header);
    // Deletes the compressed movie box with its memory reader and clears the field.
    void ReleaseCompressedMovie();

    // The first track whose 'tkhd' ID matches, or null.
    trakBox* FindTrack(DWORD trackId);

    size_t GetTrackCount() const { return m_tracks.GetCount(); }
    trakBox* GetTrack(size_t i) const { return i < m_tracks.GetCount() ? m_tracks[i] : nullptr; }
    IAsyncReader* GetReader() const { return m_reader; }

    // The compressed movie header ('cmov') and its inflated inner movie box are
    // read by their own handler; while it parses, m_reader is its memory reader.
    cmovBox* m_compressedMovie = nullptr;  // the first 'cmov'; while it is set, a 'moov' goes to m_innerMovie
    FullBox* m_movie;          // the first 'moov' box of the file
    FullBox* m_innerMovie;     // the 'moov' inside an inflated compressed movie header
    mvhdBox* m_movieHeader;    // the first 'mvhd'; null when the file has none
    BOOL m_fragmented;         // the movie held an 'mvex' box read without failure
    // The whole movie's duration with its fragments ('mehd'), in the movie
    // header's timescale; -1 when the file gives none.
    LONGLONG m_fragmentDuration = -1;
    CGrowArray<trakBox*> m_tracks;  // owned, in the order of their 'trak' boxes
    CGrowArray<TrackExtendsSize> m_trexSizes;  // every 'trex' read, kept tracks or not
    IAsyncReader* m_reader;
    DWORD m_wantedTrackId;
    LONGLONG m_parsePosition;  // file position of the top-level scan
    LONGLONG m_remaining;      // the top-level remaining count
private:
    // The container pattern: the payload taken from the parent at once, then the
    // children dispatched by handle(child, &count) until the count is used up.
    template <class Handler>
    HRESULT ReadContainer(LONGLONG* position, LONGLONG* remaining, Box& header, Handler handle);
};

// Takes a box's payload from its container's count: ISO_E_FORMAT when it does
// not fit. A box that runs to the end of its container has a negative payload
// here and cannot be taken.
inline HRESULT IsoTakePayload(LONGLONG* remaining, LONGLONG payload) {
    if (payload < 0 || *remaining < payload) return ISO_E_FORMAT;
    *remaining -= payload;
    return S_OK;
}

template <class Handler>
HRESULT CIsoDmxSource::ReadContainer(LONGLONG* position, LONGLONG* remaining, Box& header, Handler handle) {
    HRESULT hr;
    if (FAILED(hr = IsoTakePayload(remaining, header.m_size))) return hr;
    const LONGLONG start = *position, payload = header.m_size;
    LONGLONG count = payload;
    while (count > 0) {
        Box child;
        if ((hr = child.ReadHeader(m_reader, position, &count)) != S_OK) return hr;
        if ((hr = handle(child, &count)) != S_OK) return hr;
    }
    // Whatever a child did, the next sibling of the container starts here.
    *position = start + payload;
    return S_OK;
}

// Orders fragment index entries by time (signed 64-bit): -1, 0 or 1.
int CompareFragmentTimes(const FragmentIndexEntry* a, const FragmentIndexEntry* b);

// The filter's sources in the order they were opened; owns them.
class CIsoDmxSourceList {
public:
    CIsoDmxSourceList() : m_sources(nullptr), m_count(0), m_capacity(0) {}
    ~CIsoDmxSourceList() { RemoveAll(); }
    CIsoDmxSourceList(const CIsoDmxSourceList&) = delete;
    CIsoDmxSourceList& operator=(const CIsoDmxSourceList&) = delete;

    // Takes the source over from *holder (cleared on success); E_OUTOFMEMORY
    // (nothing changed) when the list cannot grow.
    HRESULT Append(CIsoDmxSource** holder);
    // Deletes every source and empties the list.
    void RemoveAll();
    size_t GetCount() const { return m_count; }
    CIsoDmxSource* Get(size_t i) const { return i < m_count ? m_sources[i] : nullptr; }
private:
    CIsoDmxSource** m_sources;
    size_t m_count;
    size_t m_capacity;
};
