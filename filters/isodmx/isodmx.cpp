/*
 * Turns a connected byte stream into output pins, one for each usable track, and answers questions
 * about types, buffers, duration and position from the parsed tracks. Connecting the input pin
 * drives the work: the sources are built, their movies parsed, their fragment indexes read, and
 * only then are the pins created from the tracks. The pins point at tracks that belong to the
 * sources in m_sources, so pins are removed before sources wherever both are torn down. Positions
 * are either reference times (100 ns units) or frame numbers of the first video track, as
 * m_bMediaTime selects.
 */
#include "filters/isodmx/isodmx.h"
#include "filters/common/trace.h"
#include "filters/common/tracetext.h"
#include "filters/isodmx/trak.h"
#include "filters/common/dmxinputpin.h"

namespace {
// The largest LONGLONG, stored as the stop position when playback should run to the end of the
// data.
const LONGLONG kMaxTime = 0x7FFFFFFFFFFFFFFFLL;

// A pin whose samples are all empty still gets buffers to hand out.
const int kMinimumBufferSize = 4096;

// 'mdhd' durations of all ones mean "unknown".
LONGLONG KnownDuration(LONGLONG d) { return (d == -1 || d == 0xFFFFFFFFLL) ? 0 : d; }

// Largest sample estimate for a fragmented track, from its format (only the
// first seconds of fragments are loaded at connection). 64-bit, clamped.
LONGLONG EstimateFragmentBuffer(const CMediaType& mt, LONGLONG largest) {
    // Stays in force for tracks that are neither video nor audio, such as subtitles: four times
    // the largest sample seen so far.
    LONGLONG estimate = 4 * largest;
    if (IsEqualGUID(mt.majortype, MEDIATYPE_Video)) {
        const BITMAPINFOHEADER* bih = nullptr;
        if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
            bih = &((const VIDEOINFOHEADER*)mt.pbFormat)->bmiHeader;
        else if ((IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) || IsEqualGUID(mt.formattype, FORMAT_MPEG2Video)) &&
                 mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
            bih = &((const VIDEOINFOHEADER2*)mt.pbFormat)->bmiHeader;
        // Six bytes per pixel of the frame; 1920 x 1080 gives 12441600. The height is negative for
        // top-down images and is widened before its sign changes, as the lowest 32-bit value has
        // no positive counterpart. Without a known format block the estimate is 0 and the largest
        // sample decides below.
        estimate = bih ? (LONGLONG)(bih->biHeight < 0 ? -(LONGLONG)bih->biHeight : bih->biHeight) * bih->biWidth * 6 : 0;
    } else if (IsEqualGUID(mt.majortype, MEDIATYPE_Audio)) {
        estimate = 0;
        if (IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) && mt.cbFormat >= sizeof(WAVEFORMATEX)) {
            const WAVEFORMATEX* w = (const WAVEFORMATEX*)mt.pbFormat;
            // Compressed formats may state 0 bits per sample; they are counted as 16-bit.
            const LONGLONG bytesPerSample = w->wBitsPerSample ? w->wBitsPerSample / 8 : 2;
            // Equals 15 seconds of uncompressed sound: stereo at 48000 Hz with 2 bytes per sample
            // gives 192000 bytes a second, and so 2880000. The leading cast keeps the whole
            // product in 64 bits.
            estimate = ((LONGLONG)w->nChannels * w->nSamplesPerSec * bytesPerSample * 3 / 2) * 10;
        }
    }
    // A sample already seen must fit, whatever the format suggests.
    if (estimate < largest) estimate = largest;
    return estimate;
}
}  // namespace

CUnknown* WINAPI CIsoDmx::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CIsoDmx* filter = new CIsoDmx(L"VORN ISO Demultiplexer", outer, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter ? static_cast<CBaseFilter*>(filter) : nullptr;
}

CIsoDmx::CIsoDmx(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr) : CBaseDmx(CLSID_IsoDmx, name, outer, phr, 16), CSeeking() {}

CIsoDmx::~CIsoDmx() {
    // The pins go first: their workers read the sources' tracks.
    RemoveOutputPins();
    m_sources.RemoveAll();
}

// The private interface id is answered with the filter's own IMediaSeeking; every other id,
// IMediaSeeking included, is left to the base class.
HRESULT STDMETHODCALLTYPE CIsoDmx::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IVornFilterSeeking)) return SeekingQueryInterface(IID_IMediaSeeking, ppv);
    return CBaseDmx::NonDelegatingQueryInterface(riid, ppv);
}

// Folds other success codes of the base class, such as S_FALSE, into S_OK.
HRESULT CIsoDmx::StartStreaming() {
    HRESULT hr = CBaseDmx::StartStreaming();
    return FAILED(hr) ? hr : S_OK;
}

// Pin 0 is the input and the output pins count from 1, hence pinIndex - 1 here and in the methods
// below.
HRESULT CIsoDmx::CheckInputType(int pinIndex, const CMediaType* mt) {
    if (GetPinDirection(pinIndex) == PINDIR_OUTPUT) {
        CBaseDmxOutputPin* pin = GetOutputPin(pinIndex - 1);
        return pin ? pin->CheckMediaType(mt) : S_FALSE;
    }
    // GUID_NULL as major type means the source did not say what it delivers. It is let through, as
    // a null subtype is below; the parse at connection then decides.
    if (!IsEqualGUID(mt->majortype, MEDIATYPE_Stream) && !IsEqualGUID(mt->majortype, GUID_NULL)) return S_FALSE;
    const GUID* accepted[] = { &MEDIASUBTYPE_VISO, &MEDIASUBTYPE_OSIV, &MEDIASUBTYPE_VFLV, &MEDIASUBTYPE_VISM,
                               &MEDIASUBTYPE_QTMovie, &GUID_NULL, &MEDIASUBTYPE_IsoStreamExtra };
    for (const GUID* g : accepted)
        if (IsEqualGUID(mt->subtype, *g)) return S_OK;
    return S_FALSE;
}

HRESULT CIsoDmx::GetPinMediaType(int pinIndex, int position, CMediaType* mt) {
    if (GetPinDirection(pinIndex) == PINDIR_OUTPUT) {
        CBaseDmxOutputPin* pin = GetOutputPin(pinIndex - 1);
        return pin ? pin->GetMediaType(position, mt) : VFW_S_NO_MORE_ITEMS;
    }
    // The input pin proposes a single type, although CheckInputType accepts several subtypes.
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Stream);
    mt->SetSubtype(&MEDIASUBTYPE_VISO);
    return S_OK;
}

// Needs the buffer size that CreateOutputPins gave the pin. Indexes without an output pin go to
// the base class.
HRESULT CIsoDmx::DecideBufferSize(int pinIndex, IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    CBaseDmxOutputPin* pin = pinIndex >= 1 ? GetOutputPin(pinIndex - 1) : nullptr;
    if (!pin) return CBaseDmx::DecideBufferSize(pinIndex, alloc, request);
    if (!alloc || !request) return E_POINTER;
    LONG size = pin->BufferSize();
    LONG count;
    if (size <= 0) {
        size = kMinimumBufferSize;
        count = 2;
    } else {
        // Aims at about 10 MB per pin within 2 to 32 buffers: a size of 100000 gives 100, cut to
        // 32; 1000000 gives 10; 6000000 gives 1, raised to 2.
        count = 10000000 / size;
        if (count < 2) count = 2;
        if (count > 32) count = 32;
    }
    request->cBuffers = count;
    request->cbBuffer = size;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = alloc->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may report success and still grant less than was asked, so the granted values
    // are checked as well.
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_FAIL;
    TracePrintf("\nISO.DecideBufferSize(%c, %d x %d)", MediaTypeLetter(&pin->CurrentMediaType()), (int)actual.cBuffers,
                (int)actual.cbBuffer);
    pin->SetBufferCount(request->cBuffers);
    return S_OK;
}

// Builds everything that depends on the file. Pins of an earlier connection are removed first, and
// a failure in parsing or pin creation takes down the pins and sources made so far, so that no
// half-opened file stays behind.
HRESULT CIsoDmx::CompleteInputConnect(int pinIndex, IPin* peer) {
    if (pinIndex != 0) return CBaseDmx::CompleteInputConnect(pinIndex, peer);
    if (m_pTap) m_pTap->Reset();
    RemoveOutputPins();
    // The reference obtained here belongs to this method, so each way out below has to release it.
    IBufferedAsyncReader* reader = GetInputReader();
    if (!reader) return E_FAIL;
    HRESULT hr = S_OK;
    CBaseDmxInputPin* in = GetInputPin();
    if (in && IsEqualGUID(in->CurrentMediaType().subtype, MEDIASUBTYPE_VISM)) {
        // A manifest holds no samples itself: the sources come from the stream files it names, and
        // the reader serves only to read it.
        hr = OpenManifestSources(reader, peer, &m_sources);
        if (FAILED(hr)) {
            reader->Release();
            return hr;
        }
    } else {
        CIsoDmxSource* source = new CIsoDmxSource(reader, 0);
        if (!source || FAILED(m_sources.Append(&source))) {
            delete source;
            reader->Release();
            return E_OUTOFMEMORY;
        }
    }
    // Each movie is parsed before any index is read, because index entries are attached to tracks
    // by id. The first failure ends both loops and skips pin creation.
    for (size_t i = 0; SUCCEEDED(hr) && i < m_sources.GetCount(); ++i) hr = m_sources.Get(i)->ParseFile();
    for (size_t i = 0; SUCCEEDED(hr) && i < m_sources.GetCount(); ++i) hr = m_sources.Get(i)->ReadFragmentIndex();
    if (SUCCEEDED(hr)) hr = CreateOutputPins();
    if (FAILED(hr)) {
        TracePrintf("\nCIsoDmx::CompleteInputConnect: the file cannot be opened: %s", HResultToText(hr));
        RemoveOutputPins();
        m_sources.RemoveAll();
        reader->Release();
        return hr;
    }
    // Must be set before GetDuration is called: in frame mode that call converts to a frame number
    // and fails for a file without a video track.
    m_bMediaTime = TRUE;
    SetStoredCurrent(0);
    SetLastSample(0, 0);
    LONGLONG duration = 0;
    GetDuration(&duration);
    // A file whose duration is unknown (empty movie box, all-ones durations) plays
    // to its end; so does a fragmented one, whose fragments follow whatever
    // samples and duration its movie box states.
    bool fragmented = false;
    for (size_t i = 0; i < m_sources.GetCount(); ++i) fragmented = fragmented || m_sources.Get(i)->m_fragmented;
    SetStoredStop(duration > 0 && !fragmented ? duration : kMaxTime);
    reader->Release();
    return CBaseDmx::CompleteInputConnect(pinIndex, peer);
}

// Losing the input invalidates all that was parsed from it. The pins go before the sources whose
// tracks they use.
HRESULT CIsoDmx::BreakInputConnect(int pinIndex) {
    if (pinIndex == 0) {
        if (m_pTap) m_pTap->Reset();
        RemoveOutputPins();
        m_sources.RemoveAll();
    }
    return CBaseDmx::BreakInputConnect(pinIndex);
}

// Needs parsed sources, with their fragment indexes read. The track count sets only the pin
// capacity, as tracks without a sample entry or a media type are passed over and get no pin.
HRESULT CIsoDmx::CreateOutputPins() {
    size_t tracks = 0;
    for (size_t i = 0; i < m_sources.GetCount(); ++i) tracks += m_sources.Get(i)->GetTrackCount();
    if (tracks == 0) return VFW_E_INVALID_FILE_FORMAT;
    HRESULT hr = SetOutputPinCapacity((int)tracks);
    if (FAILED(hr)) return hr;
    for (size_t si = 0; si < m_sources.GetCount(); ++si) {
        CIsoDmxSource* source = m_sources.Get(si);
        for (size_t ti = 0; ti < source->GetTrackCount(); ++ti) {
            trakBox* track = source->GetTrack(ti);
            if (!track || !track->m_sampleEntry) continue;
            track->SetupRawAudio();
            if (source->m_movieHeader && source->m_movieHeader->m_timescale) {
                // Only a missing timescale takes the movie's; a missing duration
                // takes the movie's, in the track's own units.
                if (track->m_timescaleMissing) {
                    track->m_timescale = source->m_movieHeader->m_timescale;
                    track->m_timescaleMissing = FALSE;
                }
                // The movie's duration is in 100 ns units, so it is multiplied by the track's
                // timescale and divided by 10000000: 60 seconds at timescale 48000 become 2880000.
                // The timescale has to be settled first, as above.
                if (KnownDuration(track->m_duration) == 0 && source->m_movieHeader->m_duration > 0)
                    track->m_duration = llMulDiv(source->m_movieHeader->m_duration, track->m_timescale, 10000000, 0);
            }
            if (source->m_fragmented) {
                // Where the last indexed fragment ends, for the duration (a file
                // that gives it in its 'mehd' needs none of this).
                if (source->m_fragmentDuration < 0) track->MeasureIndexedEnd();
                // 50000000 units of 100 ns are 5 seconds. The load comes before the sample size
                // and average duration are asked for below.
                track->LoadFragmentsToTime(track->RefTimeToMediaTime(50000000));
            }
            CMediaType mt;
            // Asked before a pin is added, so a track without a type leaves no unused pin.
            if (track->GetMediaType(0, &mt) != S_OK) continue;
            hr = AddOutputPin(IsEqualGUID(mt.majortype, MEDIATYPE_Subtitle));
            if (FAILED(hr)) return hr;
            // The pin just added is the last one.
            CBaseDmxOutputPin* pin = GetOutputPin(GetOutputPinCount() - 1);
            if (!pin) return VFW_E_INVALID_FILE_FORMAT;
            if (m_pTap) {
                DWORD id = 0;
                m_pTap->RegisterStream(&mt, &id);
                pin->SetStreamId(id);
            }
            LONGLONG size = track->GetMaxSampleSize();
            if (source->m_fragmented) {
                track->m_fragmentSampleDuration = track->GetAvgSampleDuration();
                size = EstimateFragmentBuffer(mt, size);
            }
            // No sample can be larger than its file: a size table or a format that
            // claims more must not make the allocator ask for it (an allocator that
            // cannot commit fails Run). A larger sample ends its pin when it is met.
            LONGLONG fileBytes = 0, available = 0;
            // GetReader hands over a reference, released below. For a compressed movie the length
            // is that of the file and not of the inflated header, because ParseCompressedMovie has
            // by then pointed the tracks back at the file.
            if (IAsyncReader* reader = track->GetReader()) {
                if (SUCCEEDED(reader->Length(&fileBytes, &available)) && fileBytes > 0 && size > fileBytes) size = fileBytes;
                reader->Release();
            }
            // The pin takes the size as an int; the estimate is 64-bit and could lose its upper
            // bits in the cast.
            if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
            pin->SetBufferSize((int)size);
            pin->SetTrack(track);
            // The first video pin later defines what a frame number means in the seeking methods.
            if (track->m_handlerKind == TRAK_HANDLER_VIDEO && !m_pFirstVideoPin) m_pFirstVideoPin = pin;
            if (track->m_handlerKind == TRAK_HANDLER_AUDIO && !m_pFirstAudioPin) m_pFirstAudioPin = pin;
        }
    }
    return S_OK;
}

// Compares pointers, not track ids, since tracks in different files may carry the same id. Gives
// null for a track that no source holds.
CIsoDmxSource* CIsoDmx::FindSourceOfTrack(trakBox* track) {
    for (size_t i = 0; i < m_sources.GetCount(); ++i) {
        CIsoDmxSource* s = m_sources.Get(i);
        for (size_t t = 0; t < s->GetTrackCount(); ++t)
            if (s->GetTrack(t) == track) return s;
    }
    return nullptr;
}

// Any cached segment is dropped before the state changes, and likewise in Pause and Run.
STDMETHODIMP CIsoDmx::Stop() {
    ClearCachedSegment();
    return CBaseDmx::Stop();
}

STDMETHODIMP CIsoDmx::Pause() {
    ClearCachedSegment();
    return CBaseDmx::Pause();
}

STDMETHODIMP CIsoDmx::Run(REFERENCE_TIME start) {
    ClearCachedSegment();
    return CBaseDmx::Run(start);
}

// The largest of the tracks' and the movies' durations. A fragmented movie's
// header and tracks state only the samples of the movie box: there the
// fragment duration ('mehd') counts, or, without one, where the fragments read
// so far end (the last indexed one is read at connection), which rises as
// later fragments load.
STDMETHODIMP CIsoDmx::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    LONGLONG d = 0;
    for (int i = 0, n = GetOutputPinCount(); i < n; ++i) {
        CBaseDmxOutputPin* pin = GetOutputPin(i);
        trakBox* track = pin ? pin->Track() : nullptr;
        if (!track) continue;
        CIsoDmxSource* source = FindSourceOfTrack(track);
        const mvhdBox* movie = source ? source->m_movieHeader : nullptr;
        // An unknown duration counts as 0, so it never wins the maximum.
        LONGLONG units = KnownDuration(track->m_duration);
        // A negative m_fragmentDuration means that the file gave none; zero or more is a stated
        // value and is used further down.
        if (source && source->m_fragmented && source->m_fragmentDuration < 0) {
            const LONGLONG loaded = track->GetFragmentsEnd();
            if (loaded > units) units = loaded;
        }
        // Tracks may have different timescales, so each value is converted to reference time
        // before it is compared.
        const LONGLONG t = track->MediaTimeToRefTime(units);
        if (t > d) d = t;
        if (movie && movie->m_duration > d) d = movie->m_duration;
        if (movie && source->m_fragmented && source->m_fragmentDuration >= 0) {
            const LONGLONG f = mvhdBox::ToRefTime((ULONGLONG)source->m_fragmentDuration, movie->m_timescale);
            if (f > d) d = f;
        }
    }
    if (m_bMediaTime) {
        *duration = d;
        return S_OK;
    }
    // In frame mode the result is a frame number of the first video track; without such a track
    // the call returns E_NOTIMPL.
    return ConvertFromReferenceTime(d, duration);
}

STDMETHODIMP CIsoDmx::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    if (GetOutputPinCount() == 0) return E_UNEXPECTED;
    if (m_bMediaTime) {
        *current = LastSampleTime();
        return S_OK;
    }
    // A frame position has meaning only with a video track to count in.
    if (!m_pFirstVideoPin) return E_UNEXPECTED;
    *current = LastSampleIndex();
    return S_OK;
}

// Without a video track the value is passed through unchanged as the time, whereas the opposite
// conversion reports E_NOTIMPL.
HRESULT CIsoDmx::ConvertToReferenceTime(LONGLONG frame, LONGLONG* refTime) {
    if (!refTime) return E_POINTER;
    if (!m_pFirstVideoPin || !m_pFirstVideoPin->Track()) {
        *refTime = frame;
        return S_OK;
    }
    // The end time of the sample is required by the call but not used.
    LONGLONG stop = 0;
    return m_pFirstVideoPin->Track()->SampleNumberToRefTimes(frame, refTime, &stop);
}

HRESULT CIsoDmx::ConvertFromReferenceTime(LONGLONG refTime, LONGLONG* frame) {
    if (!frame) return E_POINTER;
    if (!m_pFirstVideoPin || !m_pFirstVideoPin->Track()) return E_NOTIMPL;
    return m_pFirstVideoPin->Track()->RefTimeToSampleNumber(refTime, frame);
}

// Only a rate of zero is refused here.
BOOL CIsoDmx::CheckRate(double rate) { return rate != 0.0; }

// Carries a newly stored start position to the last-sample fields and then to the pins. The state
// lock is held throughout, so the state cannot change between the check for stopped and the
// restart of the workers.
HRESULT CIsoDmx::UpdateCurrentPosition(BOOL flush) {
    CAutoLock lock(&m_csState);
    // When the segment is cached, nothing is repositioned by this call.
    if (CacheSegment(m_State)) return S_OK;
    if (m_bMediaTime) {
        const LONGLONG t = StoredCurrent();
        LONGLONG frame = 0;
        HRESULT hr = ConvertFromReferenceTime(t, &frame);
        // E_NOTIMPL only means that there is no video track to count frames in. The seek goes
        // ahead by time, and the last sample index keeps its value.
        if (FAILED(hr) && hr != E_NOTIMPL) return hr;
        SetLastSample(t, SUCCEEDED(hr) ? frame : LastSampleIndex());
    } else {
        const LONGLONG frame = StoredCurrent();
        LONGLONG t = 0;
        HRESULT hr = ConvertToReferenceTime(frame, &t);
        if (FAILED(hr)) return hr;
        SetLastSample(t, frame);
    }
    TracePrintf("\nCIsoDmx::UpdateCurrentPosition - State = %s",
                m_State == State_Stopped ? "State_Stopped" : m_State == State_Paused ? "State_Paused" : "State_Running");
    // No worker runs while stopped, so recording the position is enough.
    if (m_State == State_Stopped) return S_OK;
    const int n = GetOutputPinCount();
    if (flush) {
        // The order matters. BeginFlush comes first so that a worker blocked in delivery
        // downstream can return; then the workers are stopped, and only after that does EndFlush
        // let data through again, so no old sample can follow it. The workers restart last.
        CBaseDmx::BeginFlush(0);
        for (int i = 0; i < n; ++i)
            if (CBaseDmxOutputPin* pin = GetOutputPin(i)) pin->Inactive();
        CBaseDmx::EndFlush(0);
        for (int i = 0; i < n; ++i)
            if (CBaseDmxOutputPin* pin = GetOutputPin(i)) pin->Active();
    } else {
        // Without a flush the workers are not stopped; each pin is only marked to restart, and
        // data already sent downstream is not discarded.
        for (int i = 0; i < n; ++i)
            if (CBaseDmxOutputPin* pin = GetOutputPin(i)) pin->SetRestart(TRUE);
    }
    return S_OK;
}
