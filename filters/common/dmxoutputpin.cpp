/*
 * Turns the samples of one track into time-stamped media samples and pushes them to the connected
 * pin, to the stream tap, or to both. Connecting checks the peer with the filter and gives the pin
 * a reader; PrepareStreaming then sets up the output queue and the converter for the run. On the
 * worker, Process takes the current segment, finds the first sample, and for each sample gets a
 * buffer, reads the bytes, stamps the times and calls Deliver. m_llSampleIndex carries the
 * position through that loop, and the restart flag sends it back to fetch a new segment.
 */
#include "filters/common/dmxoutputpin.h"
#include "filters/common/basedmx.h"
#include "filters/common/seeking.h"
#include "filters/common/graphutil.h"
#include "filters/common/trace.h"
#include "filters/common/tracetext.h"
#include "filters/isodmx/trak.h"
#include "filters/isodmx/sampleentry.h"

namespace {
const LONGLONG kMaxTime = 0x7FFFFFFFFFFFFFFFLL;
// The negative of kMaxTime, so one above the smallest 64-bit value.
const LONGLONG kMinTime = (LONGLONG)0x8000000000000001ULL;
const DWORD kTx3g = 0x74783367;  // 'tx3g'
const DWORD kYuv2 = 0x79757632;  // 'yuv2'

// {E2510970-F137-11CE-8B67-00AA00A3F1A6}: a filter that must not take the private subtypes.
const CLSID kClsidRefusesPrivateTypes = { 0xE2510970, 0xF137, 0x11CE, { 0x8B, 0x67, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6 } };

// Compared with the class id of the filter that owns the connected pin; the answer is handed to
// the YUY2 converter when it is created.
const CLSID kSystemVideoRenderers[] = {
    { 0xCD8743A1, 0x3736, 0x11D0, { 0x9E, 0x69, 0x00, 0xC0, 0x4F, 0xD7, 0xC1, 0x5B } },
    { 0x70E102B0, 0x5556, 0x11CE, { 0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A } },
    { 0xB87BEB7B, 0x8D29, 0x423F, { 0xAE, 0x4D, 0x65, 0x82, 0xC1, 0x01, 0x75, 0xAC } },
    { 0x6BC1CFFA, 0x8FC1, 0x4261, { 0xAC, 0x22, 0xCF, 0xB4, 0xCC, 0x38, 0xDB, 0x50 } },
    { 0x51B4ABF3, 0x748F, 0x4E3B, { 0xA2, 0x76, 0xC8, 0x28, 0x33, 0x0E, 0x92, 0x6A } },
    { 0xFA10746C, 0x9B63, 0x4B6C, { 0xBC, 0x49, 0xFC, 0x30, 0x0E, 0xA5, 0xF2, 0x56 } },
    { 0xE474E05A, 0xAB65, 0x4F6A, { 0x82, 0x7C, 0x21, 0x8B, 0x1B, 0xAA, 0xF3, 0x1F } },
    { 0x07167665, 0x5011, 0x11CF, { 0xBF, 0x33, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A } },
};

// A segment time for the trace lines.
const char* TimeText(LONGLONG t) {
    // The two limits are tested before the division, which would turn them into ordinary looking
    // times.
    if (t == kMaxTime) return "MAX_INT64";
    if (t == kMinTime) return "MIN_INT64";
    // From 100-nanosecond units to milliseconds: 10,000,000 becomes 1000.
    return RefTimeToText(t / 10000);
}

// Skips the four bytes of Data1, which differ from codec to codec, and compares the remaining
// twelve bytes of the GUID.
BOOL IsPrivateIsoSubtype(const GUID& g) { return memcmp(reinterpret_cast<const BYTE*>(&g) + 4, "ISOMEDIATYPE", 12) == 0; }

void SwapBytes16(BYTE* data, LONGLONG n) {
    // With an odd count the last byte stays as it is: for n = 5 the pairs 0-1 and 2-3 are swapped
    // and byte 4 is left alone.
    for (LONGLONG i = 0; i + 1 < n; i += 2) {
        BYTE t = data[i];
        data[i] = data[i + 1];
        data[i + 1] = t;
    }
}

// (t - start) / rate truncated toward zero, saturated to the 64-bit range: a stop
// of "the largest time" must not wrap when converted back from double.
LONGLONG ScaledTime(LONGLONG t, LONGLONG start, double rate) {
    // The subtraction is done in double, so that two far-apart times cannot overflow 64 bits. With
    // t = 30,000,000, start = 10,000,000 and rate 2 the result is 10,000,000. The rate must not be
    // zero.
    const double v = ((double)t - (double)start) / rate;
    // kMaxTime rounds up to 2^63 as a double, which no longer fits a LONGLONG, so the test must
    // include equality.
    if (v >= 9.2233720368547758e18) return kMaxTime;
    if (v <= -9.2233720368547758e18) return (LONGLONG)0x8000000000000000ULL;
    return (LONGLONG)v;
}

// Gives 0 when there is no track or no sample entry, so callers can compare the type without
// testing for null first.
DWORD EntryType(const trakBox* track) { return track && track->m_sampleEntry ? track->m_sampleEntry->m_type : 0; }
}  // namespace

// The pin starts without a track and offers no media type until SetTrack is called. The buffer
// count of 1 means that PrepareStreaming makes no output queue unless SetBufferCount raises it.
CBaseDmxOutputPin::CBaseDmxOutputPin(CBaseDmx* filter, int outputIndex, HRESULT* phr, LPCWSTR name)
    : CPushPin(filter, filter->StateLock(), phr, name), m_cOwnRef(1), m_bActive(FALSE), m_bEndOfStreamSent(FALSE),
      m_bRestart(FALSE), m_nBufferSize(0), m_pDmx(filter), m_nOutputIndex(outputIndex), m_pOutputQueue(nullptr),
      m_nBufferCount(1), m_pTrack(nullptr), m_dRate(1.0), m_llSampleIndex(0), m_pConverter(nullptr), m_dwStreamId(0),
      m_pRunReader(nullptr), m_llRunStart(0), m_llRunEnd(0) {}

CBaseDmxOutputPin::~CBaseDmxOutputPin() {
    // The worker has to end first: Process still uses the queue and the converter deleted below.
    StopWorker();
    delete m_pOutputQueue;
    delete m_pConverter;
}

HRESULT STDMETHODCALLTYPE CBaseDmxOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking)) {
        // The role is settled on every query, before the pass-through answers, so that the answer
        // is given with this pin's flag up to date.
        ChooseSeekingPin();
        return PassThruQueryInterface(riid, ppv);
    }
    if (IsEqualIID(riid, IID_IVXVideoRotation)) return GetInterface(static_cast<IVXVideoRotation*>(this), ppv);
    return CPushPin::NonDelegatingQueryInterface(riid, ppv);
}

// The first pin asked for IMediaSeeking becomes the filter's seeking pin, unless
// a connected audio pin exists, which then takes that role.
void CBaseDmxOutputPin::ChooseSeekingPin() {
    CBaseDmxOutputPin* seeking = m_pDmx->GetSeekingPin();
    if (!seeking) {
        CBaseDmxOutputPin* audio = m_pDmx->FirstAudioPin();
        seeking = (audio && audio->IsConnected()) ? audio : this;
        m_pDmx->SetSeekingPin(seeking);
    }
    // Only this pin's flag changes here. An audio pin that was just given the role gets its own
    // flag when it is asked for the interface itself.
    SetMainSeekingPin(seeking == this);
}

// The pin counts its own references, interlocked: downstream filters call them
// from the worker and queue threads while a graph thread may hold the filter's
// state lock waiting for those very threads, so the count must not take it.
ULONG STDMETHODCALLTYPE CBaseDmxOutputPin::NonDelegatingAddRef() { return (ULONG)InterlockedIncrement(&m_cOwnRef); }

ULONG STDMETHODCALLTYPE CBaseDmxOutputPin::NonDelegatingRelease() {
    // The new count is kept in a local because no member may be read once the object is deleted.
    const LONG ref = InterlockedDecrement(&m_cOwnRef);
    if (ref == 0) delete this;
    return (ULONG)(ref > 0 ? ref : 0);
}

// The reference that comes with the reader belongs to the caller; Active and CompleteConnect
// release it after cloning.
IAsyncReader* CBaseDmxOutputPin::GetSourceReader() { return m_pTrack ? m_pTrack->GetReader() : nullptr; }

HRESULT CBaseDmxOutputPin::ClonePinReader(IAsyncReader* sourceReader, IAsyncReader** out) {
    if (!sourceReader || !out) return E_POINTER;
    *out = nullptr;
    // Cleared first, so that a failure or a shared reader does not leave a pointer to an earlier
    // clone.
    m_pRunReader = nullptr;
    IBufferedAsyncReader* buffered = nullptr;
    if (SUCCEEDED(sourceReader->QueryInterface(IID_IBufferedAsyncReader, (void**)&buffered)) && buffered) {
        // A clone, that is a cached reader of its own on the same underlying
        // reader, with the larger block of a pin.
        IAsyncReader* underlying = nullptr;
        HRESULT hr = buffered->GetUnderlyingReader(&underlying);
        buffered->Release();
        if (FAILED(hr)) return hr;
        IBufferedAsyncReader* clone = nullptr;
        hr = CBufferedAsyncReader::Create(underlying, &clone, CBufferedAsyncReader::kPinBlockSize);
        underlying->Release();
        if (FAILED(hr)) return hr;
        *out = clone;
        m_pRunReader = static_cast<CBufferedAsyncReader*>(clone);
        return S_OK;
    }
    // A reader without the buffered interface is shared with an added reference. m_pRunReader
    // stays null, which turns SetReadRun into a no-op.
    sourceReader->AddRef();
    *out = sourceReader;
    return S_OK;
}

HRESULT CBaseDmxOutputPin::Active() {
    m_bActive = TRUE;
    // A pin that nobody listens to reports success without starting the base class, so it does not
    // hold up the start of the others.
    if (!IsConnected() && !IsTapped()) return S_OK;
    // A pin that is tapped but not connected has negotiated no allocator, yet Process needs one
    // for its buffers, so a small one is made here.
    if (!m_pAllocator) {
        HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
        if (FAILED(hr)) return hr;
        ALLOCATOR_PROPERTIES want = { 1, 4096, 1, 0 }, got;
        hr = m_pAllocator->SetProperties(&want, &got);
        if (FAILED(hr)) return hr;
    }
    // Connected pins normally have their reader from CompleteConnect; a pin that is only tapped
    // never went through it.
    if (!m_pReader) {
        IAsyncReader* source = GetSourceReader();
        if (source) {
            ClonePinReader(source, &m_pReader);
            source->Release();
        }
    }
    return CPushPin::Active();
}

HRESULT CBaseDmxOutputPin::Inactive() {
    m_bActive = FALSE;
    CPushPin::Inactive();
    // The queue goes after the base class has been made inactive, because Deliver uses it on the
    // worker. Clearing the pointer makes PrepareStreaming build a new queue at the next start.
    delete m_pOutputQueue;
    m_pOutputQueue = nullptr;
    return S_OK;
}

HRESULT CBaseDmxOutputPin::CheckMediaType(const CMediaType* mt) {
    // Only the track's first two types are accepted, and only on an exact match. Without a track
    // GetMediaType fails at once and the type is refused.
    for (int i = 0; i < 2; ++i) {
        CMediaType mine;
        if (GetMediaType(i, &mine) != S_OK) return S_FALSE;
        if (mine == *mt) return S_OK;
    }
    return S_FALSE;
}

HRESULT CBaseDmxOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (!m_pTrack) return E_UNEXPECTED;
    return m_pTrack->GetMediaType(position, mt);
}

HRESULT CBaseDmxOutputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    // The filter numbers these streams from one: pin 0 is passed as 1. The connection and buffer
    // calls below use the same shift, so it has to change in all of them together.
    return m_pDmx->SetInputType(m_nOutputIndex + 1, mt);
}

HRESULT CBaseDmxOutputPin::CheckConnect(IPin* peer) {
    // The filter can refuse the peer before the base class does its own checks.
    HRESULT hr = m_pDmx->CheckInputConnect(m_nOutputIndex + 1, peer);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(peer);
}

HRESULT CBaseDmxOutputPin::BreakConnect() {
    m_pDmx->BreakInputConnect(m_nOutputIndex + 1);
    return CPushPin::BreakConnect();
}

HRESULT CBaseDmxOutputPin::CompleteConnect(IPin* peer) {
    // Tested before the base class completes the connection, so a refusal leaves nothing
    // negotiated. When the peer's class id cannot be read, the connection goes ahead.
    if (IsPrivateIsoSubtype(m_mt.subtype)) {
        CLSID clsid;
        if (SUCCEEDED(GetPinFilterClassId(peer, &clsid)) && IsEqualCLSID(clsid, kClsidRefusesPrivateTypes))
            return VFW_E_INVALID_MEDIA_TYPE;
    }
    HRESULT hr = CBaseOutputPin::CompleteConnect(peer);
    if (FAILED(hr)) return hr;
    // A reader from an earlier connection is given up first, as ClonePinReader overwrites the
    // pointer without releasing what it held.
    if (m_pReader) {
        m_pReader->Release();
        m_pReader = nullptr;
    }
    IAsyncReader* source = GetSourceReader();
    if (source) {
        ClonePinReader(source, &m_pReader);
        source->Release();
    }
    // Told last, when the pin already has its allocator and its reader.
    return m_pDmx->CompleteInputConnect(m_nOutputIndex + 1, peer);
}

HRESULT CBaseDmxOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    return m_pDmx->DecideBufferSize(m_nOutputIndex + 1, alloc, request);
}

BOOL CBaseDmxOutputPin::IsSystemVideoRenderer(IPin* pin) {
    if (!pin) return FALSE;
    CLSID clsid;
    // A filter whose class id cannot be read counts as not being a system renderer.
    if (FAILED(GetPinFilterClassId(pin, &clsid))) return FALSE;
    for (const CLSID& c : kSystemVideoRenderers)
        if (IsEqualCLSID(c, clsid)) return TRUE;
    return FALSE;
}

HRESULT CBaseDmxOutputPin::SelectSampleConverter() {
    // Other tracks get no converter, and ReadSampleData then reads their bytes straight into the
    // media sample.
    if (!m_pTrack || m_pTrack->m_handlerKind != TRAK_HANDLER_VIDEO || EntryType(m_pTrack) != kYuv2) return S_OK;
    // Rebuilt at each start, because the pin may have been connected to another kind of renderer
    // since the last one.
    delete m_pConverter;
    m_pConverter = new CYUY2SampleConverter(IsSystemVideoRenderer(m_Connected));
    return m_pConverter ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBaseDmxOutputPin::PrepareStreaming() {
    // With a single buffer the worker delivers directly. A queue that already exists is kept.
    if (m_nBufferCount > 1 && m_Connected && !m_pOutputQueue) {
        HRESULT hr = S_OK;
        m_pOutputQueue = new COutputQueue(m_Connected, &hr, TRUE, TRUE, 1, FALSE, 10, THREAD_PRIORITY_ABOVE_NORMAL, false);
        // A queue that reports an error is dropped, and the pin falls back to direct delivery on
        // the worker.
        if (m_pOutputQueue && FAILED(hr)) {
            delete m_pOutputQueue;
            m_pOutputQueue = nullptr;
        }
    }
    HRESULT hr = SelectSampleConverter();
    // The error is reported this way only; the caller still gets S_OK.
    if (FAILED(hr)) SetPendingErrorAndNotify(hr);
    m_bEndOfStreamSent = FALSE;
    return S_OK;
}

// Uses up the caller's reference on every path: the queue takes it over, or it is released at the
// end. The caller must not touch or release the sample afterwards, even on failure.
HRESULT CBaseDmxOutputPin::Deliver(IMediaSample* sample) {
    HRESULT hr = S_OK;
    IDmxStreamTap* tap = m_pDmx->StreamTap();
    if (IsTapped() && tap) {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        // Done before the sample is passed on, while its buffer still belongs to this pin. The
        // tap's result is returned only when no pin is connected; otherwise the delivery result
        // replaces it.
        hr = tap->Receive(m_dwStreamId, start, stop, data, sample->GetActualDataLength());
    }
    if (IsConnected()) {
        if (m_pOutputQueue) return m_pOutputQueue->Receive(sample);  // the queue takes the reference
        hr = CBaseOutputPin::Deliver(sample);
    }
    sample->Release();
    return hr;
}

HRESULT CBaseDmxOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    IDmxStreamTap* tap = m_pDmx->StreamTap();
    if (IsTapped() && tap) tap->NewSegment(m_dwStreamId, start, stop, rate);
    if (!IsConnected()) return S_OK;
    // Sent through the queue, the segment stays behind the samples already waiting there; a direct
    // call would overtake them.
    if (m_pOutputQueue) {
        m_pOutputQueue->NewSegment(start, stop, rate);
        return S_OK;
    }
    return CBaseOutputPin::DeliverNewSegment(start, stop, rate);
}

HRESULT CBaseDmxOutputPin::DeliverEndOfStream() {
    m_bEndOfStreamSent = TRUE;
    IDmxStreamTap* tap = m_pDmx->StreamTap();
    if (IsTapped() && tap) tap->EndOfStream(m_dwStreamId);
    if (IsConnected()) {
        // The end of stream also has to go through the queue, or it could arrive before the last
        // samples.
        if (m_pOutputQueue) m_pOutputQueue->EOS();
        else CBaseOutputPin::DeliverEndOfStream();
    }
    return S_OK;
}

HRESULT CBaseDmxOutputPin::DeliverBeginFlush() {
    IDmxStreamTap* tap = m_pDmx->StreamTap();
    if (IsTapped() && tap) tap->BeginFlush(m_dwStreamId);
    if (!IsConnected()) return S_OK;
    // The queue forwards the flush to the peer itself, so the base class must not send a second
    // one.
    if (m_pOutputQueue) {
        m_pOutputQueue->BeginFlush();
        return S_OK;
    }
    return CBaseOutputPin::DeliverBeginFlush();
}

HRESULT CBaseDmxOutputPin::DeliverEndFlush() {
    IDmxStreamTap* tap = m_pDmx->StreamTap();
    if (IsTapped() && tap) tap->EndFlush(m_dwStreamId);
    if (!IsConnected()) return S_OK;
    if (m_pOutputQueue) {
        m_pOutputQueue->EndFlush();
        return S_OK;
    }
    return CBaseOutputPin::DeliverEndFlush();
}

STDMETHODIMP CBaseDmxOutputPin::GetRotation(int* degrees) {
    if (!degrees) return E_POINTER;
    if (!m_pTrack) return E_NOTIMPL;
    // Matrix { a b u; c d v; x y w }: b is entry 1, d entry 4.
    const LONG b = (LONG)m_pTrack->m_matrix[1], d = (LONG)m_pTrack->m_matrix[4];
    // Only the signs of b and d count. With b = 65536 and d = 0 the answer is 90; the identity
    // matrix has b = 0 and d positive and gives 0. An angle in between, with both entries nonzero,
    // also gives 0.
    if (b > 0 && d == 0) *degrees = 90;
    else if (b < 0 && d == 0) *degrees = 270;
    else if (b == 0 && d < 0) *degrees = 180;
    else *degrees = 0;
    return S_OK;
}

HRESULT CBaseDmxOutputPin::ReadSampleData(IMediaSample* sample, LONGLONG position, LONGLONG bytes) {
    // Media sample lengths are 32-bit, so larger sizes are refused before the casts below could
    // cut them.
    if (bytes > 0x7FFFFFFF) return VFW_E_BUFFER_OVERFLOW;
    // Set before the read, because a standard media sample refuses a length above its buffer size
    // and so stops the read from running past the end.
    HRESULT hr = sample->SetActualDataLength((long)bytes);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    if (FAILED(hr = sample->GetPointer(&data))) return hr;
    // The converter reads from the pin's reader itself; the byte swap below applies only to plain
    // reads.
    if (m_pConverter) return m_pConverter->Convert(m_pReader, position, data, (LONG)bytes);
    if (!m_pReader) return E_UNEXPECTED;
    hr = m_pReader->SyncRead(position, (LONG)bytes, data);
    if (hr == S_OK && m_pTrack && (m_pTrack->m_flags & TRAK_FLAG_BYTE_SWAP16)) SwapBytes16(data, bytes);
    return hr;
}

// A pin's samples lie in chunks between other tracks' chunks: a whole block
// fetched for a small chunk would bring the other tracks' bytes, which their
// own pins read again. The reader is told where this track's bytes end instead;
// the run is asked of the track only when a sample lies outside the last one.
void CBaseDmxOutputPin::SetReadRun(LONGLONG index, LONGLONG position, LONGLONG bytes) {
    // Does nothing when the pin now uses another reader than the clone, since only the clone can
    // be told of a run.
    if (!m_pRunReader || static_cast<IAsyncReader*>(m_pRunReader) != m_pReader || !m_pTrack) return;
    // Still inside the known run: with a run from 1000 to 5000, 1500 bytes at 3000 fit, but 1500
    // bytes at 4000 do not, as only 1000 are left.
    if (position >= m_llRunStart && bytes <= m_llRunEnd - position) return;
    LONGLONG end = position;
    m_pTrack->GetDataRunEnd(index, position, m_pRunReader->BlockSize(), &end);
    // The run covers at least the sample itself, even when the track reports no end beyond its
    // position.
    if (end - position < bytes) end = position + bytes;
    m_llRunStart = position;
    m_llRunEnd = end;
    m_pRunReader->SetRunEnd(end);
}

// The push loop: one pass per segment; see the class comment.
HRESULT CBaseDmxOutputPin::Process() {
    if (!m_pDmx) return E_UNEXPECTED;
    if (!IsConnected() && !IsTapped()) return S_OK;
    CSeeking* seeking = m_pDmx->FilterSeekingPart();
    trakBox* track = m_pTrack;
    if (!seeking || !track) return E_UNEXPECTED;
    BOOL discontinuity = TRUE;
    HRESULT result = S_OK;

restart:
    // Cleared before the segment is read: a request that comes in meanwhile stays set and is seen
    // after the next sample. Clearing it later could lose that request.
    SetRestart(FALSE);
    LONGLONG segStart = 0, segStop = 0;
    double rate = 1.0;
    seeking->GetCurrentSegment(&segStart, &segStop, &rate);
    m_dRate = rate;
    TracePrintf("\nCBaseDmxOutputPin::Process: Start=%s, end=%s", TimeText(segStart), TimeText(segStop));
    if (track->m_handlerKind == TRAK_HANDLER_AUDIO && rate < 0) {
        TracePrintf("\nCBaseDmxOutputPin::Process: Cannot support reverse playback of audio, so deliver EOS");
        DeliverEndOfStream();
        return S_OK;
    }
    DeliverNewSegment(segStart, segStop, rate);
    // Forgets the run of the previous segment, so that the first sample after a seek asks the
    // track again.
    m_llRunStart = m_llRunEnd = 0;
    // Puts the stop on the scale of the stamped sample times. A segment from 2 s to 10 s at rate 2
    // gives 40,000,000, that is 4 s.
    const LONGLONG adjustedStop = ScaledTime(segStop, segStart, rate);
    TracePrintf("\nCBaseDmxOutputPin::Process: Adjusted Start=%s, Adjusted Stop=%s", TimeText(segStart),
                TimeText(adjustedStop));

    {
        const LONGLONG m = track->RefTimeToMediaTime(segStart);
        // The fragments around the start time are loaded before the lookup, which can only find
        // samples that are already loaded.
        track->SeekFragment(m);
        track->LoadFragmentsToTime(m);
        HRESULT r = track->TimeToSyncSample(m, &m_llSampleIndex);
        // Starts one sync sample earlier for tracks that need it: with sync samples at 0, 30, 60
        // and 90, a hit on 90 is searched again from 89 and becomes 60.
        if (r == S_OK && track->NeedsKeyFrameSeek() && rate > 0)
            r = track->GetPrevSyncSample(m_llSampleIndex - 1, &m_llSampleIndex);
        if (FAILED(r)) {
            m_pDmx->NotifyGraphOfError(r);
            return r;
        }
    }

    for (;;) {
        track->LoadFragmentsToSample(m_llSampleIndex);
        LONGLONG start = 0, stop = 0, position = 0, bytes = 0;
        DWORD count = 0;
        HRESULT r = track->GetSample(m_llSampleIndex, &start, &stop, &position, &bytes, &count);
        if (FAILED(r)) {
            m_pDmx->NotifyGraphOfError(r);
            return r;
        }
        // The value 1 means there are no more samples. It is not a failure code, so the stream
        // ends without an error to the graph.
        if (r == 1) {
            result = 1;
            break;
        }
        track->MediaTimesToRefTimes(&start, &stop);
        IMediaSample* sample = nullptr;
        // Waits for a free buffer, and fails when the allocator is decommitted, as happens on a
        // stop. The graph is therefore not told of an error here.
        r = GetDeliveryBuffer(&sample, &start, &stop, 0);
        if (FAILED(r)) {
            TracePrintf("\nISODmx-Process: GetDeliveryBuffer failed: %s", HResultToText(r));
            DeliverEndOfStream();
            return r;
        }
        SetReadRun(m_llSampleIndex, position, bytes);
        if (EntryType(track) == kTx3g) {
            // Timed text: a 2-byte big-endian length before the text itself.
            BYTE len[2];
            r = m_pReader ? m_pReader->SyncRead(position, 2, len) : E_UNEXPECTED;
            if (r != S_OK) {
                sample->Release();
                result = r;
                break;
            }
            // The bytes 0x01 0x2C mean 300. In a 12-byte sample that is cut to 10, in a 1-byte
            // sample to 0; a length of 5 in a 20-byte sample stays 5, and the bytes behind the
            // text are not delivered.
            const LONGLONG text = (len[0] << 8) | len[1];
            position += 2;
            // Never more than the sample itself holds behind the prefix.
            bytes = text < bytes - 2 ? text : (bytes - 2 > 0 ? bytes - 2 : 0);
        }
        r = ReadSampleData(sample, position, bytes);
        // A short read that returns S_FALSE ends the loop too, but only a real failure is reported
        // to the graph below. The sample is released here because Deliver has not taken it over.
        if (r != S_OK) {
            sample->Release();
            result = r;
            break;
        }
        seeking->SetLastSample(start, m_llSampleIndex);

        // With a segment start of 2 s and rate 2, a sample from 3.00 s to 3.04 s is stamped
        // 5,000,000 to 5,200,000.
        LONGLONG s = ScaledTime(start, segStart, rate);
        LONGLONG e = ScaledTime(stop, segStart, rate);
        // A negative rate turns the order round: at rate -1 from 10 s, a sample from 8.00 s to
        // 8.04 s gives 20,000,000 and 19,600,000, so the two are exchanged.
        if (rate < 0) {
            const LONGLONG t = s;
            s = e;
            e = t;
        }
        // Samples that end no later than 1 ms into the segment are needed only for decoding, such
        // as those between the sync sample and the wanted start.
        sample->SetPreroll(e <= 10000);
        if (e < s) e = s + 1;
        sample->SetTime(&s, &e);
        // Media times carry sample numbers here, not times: sample 120 with a count of 1 gives 120
        // to 121.
        LONGLONG ms = m_llSampleIndex, me = m_llSampleIndex + count;
        sample->SetMediaTime(&ms, &me);
        sample->SetSyncPoint(track->IsSyncSample(m_llSampleIndex));
        sample->SetDiscontinuity(discontinuity);
        discontinuity = FALSE;

        r = Deliver(sample);
        // Anything but S_OK, including S_FALSE from a peer that wants no more data, ends the push
        // without an end of stream.
        if (r != S_OK) {
            const char* what = track->m_handlerKind == TRAK_HANDLER_AUDIO   ? "  Process: Audio Deliver failed: %s"
                               : track->m_handlerKind == TRAK_HANDLER_VIDEO ? "  Process: Video Deliver failed: %s"
                                                                            : "  Process: Non Audio/Video Deliver failed: %s";
            TracePrintf(what, HResultToText(r));
            return r;
        }

        m_llSampleIndex += count;
        if (CheckRequest(nullptr, 0)) {
            result = S_OK;
            break;
        }
        // Goes back without an end of stream, so the new segment follows on the same worker.
        if (Restart()) {
            TracePrintf("  Process: RestartProcessLoop");
            goto restart;
        }
        // Reverse playback delivers sync samples only: with sync samples at 0, 30 and 60 the order
        // is 60, 30, 0. The index was already moved on by count, hence the subtraction.
        if (rate < 0) {
            // The sync sample before the one just delivered. When the loaded
            // samples hold none before it (a fragment seek loads from the indexed
            // fragment on), earlier fragments are loaded while there are any.
            LONGLONG delivered = m_llSampleIndex - count;
            for (;;) {
                if (delivered > 0 && (r = track->GetPrevSyncSample(delivered - 1, &m_llSampleIndex)) != 1) break;
                if (track->LoadEarlierFragments(&delivered) != S_OK) break;
            }
            // The very first sample has been delivered and no earlier fragment is left, so reverse
            // playback is complete.
            if (delivered <= 0) break;
            if (FAILED(r)) {
                TracePrintf("\nProcess: failed %s to find key frame before frame %d", HResultToText(r),
                            (int)m_llSampleIndex);
                m_pDmx->NotifyGraphOfError(r);
                return r;
            }
        }
        // Tested after delivery, so the sample that crosses the stop is still sent. With a stop of
        // 40,000,000 a sample ending exactly there does not end the loop; the next one does.
        if (e > adjustedStop) {
            result = S_OK;
            break;
        }
    }
    // Reached by each break above, also after a read error: the peer gets its end of stream before
    // the graph hears of the failure.
    DeliverEndOfStream();
    if (FAILED(result)) m_pDmx->NotifyGraphOfError(result);
    return result;
}
