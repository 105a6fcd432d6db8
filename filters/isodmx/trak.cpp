// The track object and the box tree above its sample tables: 'tkhd', 'mdia',
// 'hdlr', 'mdhd', 'minf' and the sample description 'stsd'.
#include "filters/isodmx/trak.h"
#include "filters/common/trace.h"
#include <cstring>

namespace {
// Types matched in the child loops: ParseMdia uses the first three, ParseMinf the others. They
// must be constant expressions to serve as case labels.
constexpr DWORD kHdlr = IsoFourCC("hdlr");
constexpr DWORD kMdhd = IsoFourCC("mdhd");
constexpr DWORD kMinf = IsoFourCC("minf");
constexpr DWORD kVmhd = IsoFourCC("vmhd");
constexpr DWORD kSmhd = IsoFourCC("smhd");
constexpr DWORD kHint = IsoFourCC("hint");
constexpr DWORD kNmhd = IsoFourCC("nmhd");
constexpr DWORD kStbl = IsoFourCC("stbl");
}  // namespace

trakBox::trakBox(Box& header, IAsyncReader* reader)
    : FullBox(header), m_trackId(0), m_reader(reader), m_fragmentPosition(0), m_fragmentRemaining(0),
      m_dataPosition(0), m_fragmentStatus(S_OK), m_fragmented(FALSE), m_trafCountdown(0), m_trunCountdown(0),
      m_sampleCountdown(0), m_fragmentSampleDuration(0), m_dominantSampleDuration(0), m_tables(nullptr),
      m_baseTime(0), m_defaultSampleDescriptionIndex(0), m_defaultSampleDuration(0),
      m_defaultSampleSize(0), m_defaultSampleFlags(0), m_fragmentSampleDescriptionIndex(0),
      m_fragmentDefaultDuration(0), m_fragmentDefaultSize(0), m_fragmentDefaultFlags(0), m_timescale(1),
      m_duration(0), m_sampleEntryPresent(FALSE), m_sampleEntryPosition(0), m_handlerKind(TRAK_HANDLER_UNKNOWN),
      m_handlerType(0), m_sampleDescriptionCount(0), m_sampleEntry(nullptr),
      m_chunkCacheSample(0x7FFFFFFFFFFFFFFFLL), m_chunkCacheFirstSample(0), m_chunkCacheEntry(0),
      m_chunkCacheIdentity(0), m_timeCacheSample(0x7FFFFFFFFFFFFFFFLL), m_timeCacheEntry(0), m_timeCacheTime(0),
      m_timeCacheFirstSample(0), m_timeCacheIdentity(0), m_sizeCacheSample(0), m_sizeCachePosition(0),
      m_sizeCacheChunk(-1), m_sizeCacheIdentity(0), m_flags(0) {
    // This reference keeps the reader alive for reads after the parse; the destructor gives it
    // back.
    if (m_reader) m_reader->AddRef();
    std::memset(m_language, 0, sizeof m_language);
    // Identity matrix for a track whose 'tkhd' is not read: 0x10000 is 1.0 in 16.16 fixed point,
    // and the last element is 2.30, where 1.0 is 0x40000000.
    static const DWORD identity[9] = { 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000 };
    std::memcpy(m_matrix, identity, sizeof m_matrix);
    // Without memory the track has no tables; its lookups then answer E_UNEXPECTED.
    m_tables = new trakFragment;
}

trakBox::~trakBox() {
    DeleteSampleEntry();
    m_fragmentIndex.RemoveAll();
    delete m_tables;
    m_tables = nullptr;
    delete m_movieTables;
    m_movieTables = nullptr;
    if (m_reader) m_reader->Release();
    m_reader = nullptr;
}

IAsyncReader* trakBox::GetReader() {
    if (m_reader) m_reader->AddRef();
    return m_reader;
}

// Charges the whole payload to the parent before any field is read: with 100 bytes remaining, a
// box of 40 leaves 60, and one of 120 is refused with the count unchanged. A negative size must be
// refused too, since subtracting it would enlarge the parent's count. Callers then count their own
// reads down in a local copy.
HRESULT trakBox::TakePayload(LONGLONG* remaining, const Box& box) {
    if (box.m_size < 0 || *remaining < box.m_size) return ISO_E_FORMAT;
    *remaining -= box.m_size;
    return S_OK;
}

// Works from the payload's start, not from what was read, so trailing fields a parser ignores are
// passed over and the position agrees with the count TakePayload has already reduced.
void trakBox::SeekToEnd(LONGLONG* position, LONGLONG start, LONGLONG payload) { *position = start + payload; }

namespace {
// The child loops of 'mdia', 'minf' and 'stbl'. A tail too short for a box
// header (padding) ends the loop; any other header failure is returned.
template <class Handler>
HRESULT ReadChildren(IAsyncReader* reader, LONGLONG* position, LONGLONG count, Handler handle) {
    HRESULT hr;
    while (count > 0) {
        if (count < 8) {
            *position += count;
            break;
        }
        Box child;
        // S_FALSE is no failure code, yet it ends the loop here as well and reaches the caller
        // unchanged. The header read and the handler share one count, so a handler must take its
        // child's payload from it, or the loop would run past the container.
        if ((hr = child.ReadHeader(reader, position, &count)) != S_OK) return hr;
        if ((hr = handle(child, &count)) != S_OK) return hr;
    }
    return S_OK;
}
}  // namespace

HRESULT trakBox::ParseTkhd(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    FullBox box(header);
    if (FAILED(hr = box.ReadVersionAndFlags(m_reader, position, remaining))) return hr;
    if (hr != S_OK) return hr;
    if (FAILED(hr = TakePayload(remaining, box))) return hr;
    const LONGLONG start = *position, payload = box.m_size;
    LONGLONG left = payload;
    // Creation and modification time: two 64-bit fields in version 1, two 32-bit fields otherwise.
    if (FAILED(hr = SkipBytes(position, &left, box.m_version == 1 ? 16 : 8))) return hr;
    DWORD trackId = 0;
    if ((hr = box.ReadU32(m_reader, position, &left, &trackId)) != S_OK) return hr;
    m_trackId = trackId;
    // Reserved word, duration, then 16 bytes holding reserved space, layer, alternate group and
    // volume: 28 bytes in version 1, 24 otherwise. The matrix follows directly, so a wrong width
    // here would shift all nine elements.
    if (FAILED(hr = SkipBytes(position, &left, 4 + (box.m_version == 1 ? 8 : 4) + 16))) return hr;
    for (int i = 0; i < 9; ++i)
        if ((hr = box.ReadU32(m_reader, position, &left, &m_matrix[i])) != S_OK) return hr;
    if (FAILED(hr = SkipBytes(position, &left, 8))) return hr;  // width and height
    SeekToEnd(position, start, payload);
    return S_OK;
}

HRESULT trakBox::ParseMdia(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    if (FAILED(hr = TakePayload(remaining, header))) return hr;
    const LONGLONG start = *position, payload = header.m_size;
    // The children may come in any order. The file position is the one shared with the caller,
    // while count belongs to this box's loop alone.
    hr = ReadChildren(m_reader, position, payload, [&](Box& child, LONGLONG* count) -> HRESULT {
        switch (child.m_type) {
        case kHdlr: return ParseHdlr(position, count, child);
        case kMdhd: return ParseMdhd(position, count, child);
        case kMinf: return ParseMinf(position, count, child);
        default: return child.SkipPayload(position, count);
        }
    });
    if (hr != S_OK) return hr;
    SeekToEnd(position, start, payload);
    return S_OK;
}

HRESULT trakBox::ParseHdlr(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    FullBox box(header);
    if ((hr = box.ReadVersionAndFlags(m_reader, position, remaining)) != S_OK) return hr;
    if (FAILED(hr = TakePayload(remaining, box))) return hr;
    const LONGLONG start = *position, payload = box.m_size;
    // Covers the 4 pre-defined bytes and the 4-byte type, which is why the result of the skip
    // below needs no test.
    if (payload < 8) return ISO_E_SHORT;
    LONGLONG left = payload;
    SkipBytes(position, &left, 4);  // pre-defined
    DWORD type = 0;
    if ((hr = box.ReadU32(m_reader, position, &left, &type)) != S_OK) return hr;
    // The track's kind comes from its media header box; the handler type is kept for reference.
    m_handlerType = type;
    SeekToEnd(position, start, payload);
    return S_OK;
}

HRESULT trakBox::ParseMdhd(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    FullBox box(header);
    if (FAILED(hr = box.ReadVersionAndFlags(m_reader, position, remaining))) return hr;
    if (hr != S_OK) return hr;
    if (FAILED(hr = TakePayload(remaining, box))) return hr;
    const LONGLONG start = *position, payload = box.m_size;
    LONGLONG left = payload;
    DWORD timescale = 0;
    ULONGLONG duration = 0;
    if (box.m_version == 1) {
        // The version decides the layout: 16 bytes of times and a 64-bit duration here, 8 bytes
        // and a 32-bit duration in the other branch. The timescale has 32 bits in both.
        if (FAILED(hr = SkipBytes(position, &left, 16))) return hr;
        if ((hr = box.ReadU32(m_reader, position, &left, &timescale)) != S_OK) return hr;
        if ((hr = box.ReadU64(m_reader, position, &left, &duration)) != S_OK) return hr;
    } else {
        DWORD d32 = 0;
        if (FAILED(hr = SkipBytes(position, &left, 8))) return hr;
        if ((hr = box.ReadU32(m_reader, position, &left, &timescale)) != S_OK) return hr;
        if ((hr = box.ReadU32(m_reader, position, &left, &d32)) != S_OK) return hr;
        duration = d32;
    }
    WORD language = 0;
    if ((hr = box.ReadU16(m_reader, position, &left, &language)) != S_OK) return hr;
    if (timescale == 0) {
        // Every time conversion of the track divides by the timescale: a track
        // that declares none keeps the default of one unit per second.
        TracePrintf("\nISODmx: Warning! Track %u has an mdhd timescale of 0; using 1", (unsigned)m_trackId);
        timescale = 1;
        m_timescaleMissing = TRUE;
    }
    // Timescale, duration and language are stored only after every read has succeeded, so a box
    // that breaks off early leaves the constructor's values, including the nonzero timescale.
    m_timescale = timescale;
    // An all-ones duration, the standard's mark for unknown, becomes -1 from a version 1 box but
    // stays 4294967295 from a 32-bit field.
    m_duration = (LONGLONG)duration;
    // Three 5-bit values, each a letter less 0x60, the first in the highest bits: 0x55C4 splits
    // into 0x15, 0x0E and 0x04, giving "und". A value of 0 gives a backquote, not a letter.
    m_language[0] = (char)(((language >> 10) & 0x1F) + 0x60);
    m_language[1] = (char)(((language >> 5) & 0x1F) + 0x60);
    m_language[2] = (char)((language & 0x1F) + 0x60);
    m_language[3] = 0;
    SeekToEnd(position, start, payload);  // pre-defined and the rest
    return S_OK;
}

HRESULT trakBox::ParseMinf(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    if (FAILED(hr = TakePayload(remaining, header))) return hr;
    const LONGLONG start = *position, payload = header.m_size;
    // Starts over for each 'minf'; without a media header child the kind stays unknown. If several
    // are present, the last one decides.
    m_handlerKind = TRAK_HANDLER_UNKNOWN;
    hr = ReadChildren(m_reader, position, payload, [&](Box& child, LONGLONG* count) -> HRESULT {
        switch (child.m_type) {
        // Only the presence of a media header box matters: these cases leave the switch and the
        // payload is skipped below.
        case kVmhd: m_handlerKind = TRAK_HANDLER_VIDEO; break;
        case kSmhd: m_handlerKind = TRAK_HANDLER_AUDIO; break;
        case kHint: m_handlerKind = TRAK_HANDLER_HINT; break;
        case kNmhd: m_handlerKind = TRAK_HANDLER_NULL; break;
        case kStbl: return ParseStbl(position, count, child);
        default: break;
        }
        return child.SkipPayload(position, count);
    });
    if (hr != S_OK) return hr;
    // Done before the sample entry is built, whose result becomes that of the whole 'minf':
    // anything but S_OK also stops the loop in ParseMdia.
    SeekToEnd(position, start, payload);
    // The media header may stand before or after the sample table.
    return CreateSampleEntry();
}

// Only notes where the single sample entry lies. Building it has to wait until ParseMinf has seen
// all its children, because the entry's class depends on the handler kind.
HRESULT trakBox::ParseStsd(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    FullBox box(header);
    if ((hr = box.ReadVersionAndFlags(m_reader, position, remaining)) != S_OK) return hr;
    if (FAILED(hr = TakePayload(remaining, box))) return hr;
    const LONGLONG start = *position, payload = box.m_size;
    LONGLONG left = payload;
    DWORD count = 0;
    if (payload < 4) return ISO_E_SHORT;
    if ((hr = box.ReadU32(m_reader, position, &left, &count)) != S_OK) return hr;
    m_sampleDescriptionCount = count;
    // A count of 0 or of 2 and more is not an error: the parse goes on, but m_sampleEntryPresent
    // stays FALSE and the track has no sample entry.
    if (count == 1) {
        if (left <= 0) {
            TracePrintf("\nISODmx: Warning! This track has stsd box with no data...");
        } else {
            // Counts on past the entry's header, so that the check below compares the entry's
            // payload with the bytes that really follow it in this box.
            LONGLONG entryLeft = left;
            if ((hr = m_sampleEntryHeader.ReadHeader(m_reader, position, &entryLeft)) != S_OK) return hr;
            // The entry's body is loaded whole later: it must lie inside this box.
            if (m_sampleEntryHeader.m_runsToEnd || m_sampleEntryHeader.m_size < 0 ||
                m_sampleEntryHeader.m_size > entryLeft)
                return ISO_E_FORMAT;
            // Set only after the size check; m_sampleEntryHeader is filled even for an entry that
            // is refused, so test this flag before using it.
            m_sampleEntryPresent = TRUE;
            // The position now stands behind the entry's header, at its payload.
            m_sampleEntryPosition = *position;
        }
    } else {
        TracePrintf("\nISODmx: Cannot handle tracks with more than one sample type!");
    }
    SeekToEnd(position, start, payload);
    return S_OK;
}

// Converts the table's sizes for raw PCM from frames to bytes. Call it once per set of tables: a
// second call would multiply listed sizes again. For other codecs or kinds of track it only clears
// the flags.
void trakBox::SetupRawAudioLayout(DWORD code, UINT bitsPerSample, UINT channels) {
    CAutoLock lock(&m_lock);
    m_flags = 0;
    if (m_handlerKind != TRAK_HANDLER_AUDIO || !m_tables) return;
    if (code != IsoFourCC("twos") && code != IsoFourCC("sowt") && code != IsoFourCC("raw ")) return;
    // Bytes of one frame over all channels: 16 bits and 2 channels give 2 * 2 = 4.
    const DWORD bytesPerFrame = (DWORD)((bitsPerSample >> 3) * channels);
    if (m_tables->m_constantSampleSize != 0) {
        // A single time-to-sample entry means all samples last equally long, so a run of them can
        // be returned as one. With several entries lookups stay at one sample.
        if (m_tables->m_timeToSample.GetCount() == 1) m_flags = TRAK_FLAG_WHOLE_CHUNK_RUNS;
        // Replaced, not multiplied: whatever constant the file stored, one sample is one frame.
        m_tables->m_constantSampleSize = bytesPerFrame;
    } else {
        DWORD* sizes = m_tables->m_sampleSizes.GetData();
        // Here the listed sizes count frames: 1024 becomes 4096 with 4-byte frames.
        for (size_t i = 0, n = m_tables->m_sampleSizes.GetCount(); i < n; ++i) sizes[i] *= bytesPerFrame;
    }
    // 'twos' is big-endian PCM and 'sowt' little-endian, so only the former needs the swap. The
    // run flag set above must survive, hence the |=.
    if (bitsPerSample == 16 && code == IsoFourCC("twos")) m_flags |= TRAK_FLAG_BYTE_SWAP16;
}

// For raw audio, ask only after SetupRawAudioLayout, which changes both the sizes and the run flag
// used here. The answer covers the tables loaded at the moment of the call.
DWORD trakBox::GetMaxSampleSize() {
    CAutoLock lock(&m_lock);
    if (!m_tables) return 0;
    const trakFragment& t = *m_tables;
    // A constant size of 0 means that each sample has its own listed size; an empty list gives 0.
    if (t.m_constantSampleSize == 0) {
        DWORD best = 0;
        for (size_t i = 0, n = t.m_sampleSizes.GetCount(); i < n; ++i)
            if (t.m_sampleSizes[i] > best) best = t.m_sampleSizes[i];
        return best;
    }
    // One lookup can return a whole chunk, so the fullest chunk run counts: 4-byte frames and at
    // most 1024 samples per chunk give 4096.
    if (m_flags & TRAK_FLAG_WHOLE_CHUNK_RUNS) {
        DWORD most = 0;
        for (size_t i = 0, n = t.m_sampleToChunk.GetCount(); i < n; ++i)
            if (t.m_sampleToChunk[i].samplesPerChunk > most) most = t.m_sampleToChunk[i].samplesPerChunk;
        // 64-bit product, saturated: a lookup never returns more than this.
        const ULONGLONG bytes = (ULONGLONG)t.m_constantSampleSize * most;
        // 4 bytes times 0x40000000 samples is 0x100000000, which a plain cast would turn into 0.
        return bytes > 0xFFFFFFFFull ? 0xFFFFFFFF : (DWORD)bytes;
    }
    return t.m_constantSampleSize;
}
