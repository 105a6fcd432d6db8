/*
 * Records what arrives at a single input pin and signals the end of the stream through an event.
 * The pin's streaming calls write into the filter's public fields under m_dataLock, while state
 * changes take the separate m_filterLock. m_eos is set by EndOfStream and cleared by a flush, by
 * Clear and by leaving the stopped state, so WaitForEndOfStream answers for the current run.
 */
#include "tools/graphkit/recordingsink.h"

// {5B9A3C21-7E0F-4B8D-9C61-2D4E8F1A7B33}
static const CLSID CLSID_RecordingSink = { 0x5B9A3C21, 0x7E0F, 0x4B8D, { 0x9C, 0x61, 0x2D, 0x4E, 0x8F, 0x1A, 0x7B, 0x33 } };

CRecordingSinkPin::CRecordingSinkPin(CRecordingSink* sink, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"RecordingSinkPin", sink, lock, phr, L"In"), m_sink(sink) {}

HRESULT CRecordingSinkPin::CheckMediaType(const CMediaType*) { return S_OK; }

STDMETHODIMP CRecordingSinkPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Anything but S_OK from the base class, such as S_FALSE during a flush, means that the sample
    // is not recorded.
    if (hr != S_OK) return hr;
    if (m_sink->delayMs) Sleep(m_sink->delayMs);
    SinkSample s;
    hr = sample->GetTime(&s.start, &s.stop);
    s.hasTime = SUCCEEDED(hr);
    // GetTime also succeeds for a sample with a start but no stop time; then hasTime is true and
    // hasStop false.
    s.hasStop = hr == S_OK;
    if (sample->GetMediaTime(&s.mediaStart, &s.mediaStop) != S_OK) s.mediaStart = s.mediaStop = -1;
    s.size = sample->GetActualDataLength();
    s.sync = sample->IsSyncPoint() == S_OK;
    s.discontinuity = sample->IsDiscontinuity() == S_OK;
    s.preroll = sample->IsPreroll() == S_OK;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    if (m_sink->hashPayload) s.md5 = Md5Hex(p, s.size);
    if (m_sink->keepData) s.data.assign(p, p + s.size);
    // Taken only now, so that the delay and the hashing do not hold up a reader in Snapshot.
    CAutoLock l(&m_sink->m_dataLock);
    s.index = (LONGLONG)m_sink->samples.size();
    m_sink->bytes += s.size;
    m_sink->samples.push_back(std::move(s));
    // The sample that reaches the limit is itself recorded: with refuseAfter 3 the third is stored
    // and answered with refuseWith, as are later ones until Clear.
    if (m_sink->refuseAfter > 0 && (int)m_sink->samples.size() >= m_sink->refuseAfter) return m_sink->refuseWith;
    return S_OK;
}

STDMETHODIMP CRecordingSinkPin::EndOfStream() {
    {
        CAutoLock l(&m_sink->m_dataLock);
        ++m_sink->endOfStreams;
    }
    SetEvent(m_sink->m_eos);
    return S_OK;
}

STDMETHODIMP CRecordingSinkPin::BeginFlush() {
    {
        CAutoLock l(&m_sink->m_dataLock);
        ++m_sink->beginFlushes;
    }
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CRecordingSinkPin::EndFlush() {
    {
        CAutoLock l(&m_sink->m_dataLock);
        ++m_sink->endFlushes;
        m_sink->samplesAtEndFlush = m_sink->samples.size();
        m_sink->segmentsAtEndFlush = m_sink->segments.size();
    }
    // Like a renderer, a flush forgets an end of stream already seen.
    ResetEvent(m_sink->m_eos);
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CRecordingSinkPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    {
        CAutoLock l(&m_sink->m_dataLock);
        m_sink->segments.push_back({ start, stop, rate });
    }
    return CBaseInputPin::NewSegment(start, stop, rate);
}

// The event is manual-reset and starts unset, so a successful wait does not use it up.
CRecordingSink::CRecordingSink(bool keep)
    : CBaseFilter(L"RecordingSink", nullptr, &m_filterLock, CLSID_RecordingSink), keepData(keep),
      m_pin(this, &m_filterLock, nullptr), m_eos(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CRecordingSink::~CRecordingSink() { CloseHandle(m_eos); }

STDMETHODIMP CRecordingSink::Stop() {
    CAutoLock l(&m_filterLock);
    m_State = State_Stopped;
    m_pin.Inactive();
    return S_OK;
}

STDMETHODIMP CRecordingSink::Pause() {
    CAutoLock l(&m_filterLock);
    // Only a start from the stopped state forgets the end of stream; pausing a running sink keeps
    // it.
    if (m_State == State_Stopped) ResetEvent(m_eos);
    m_State = State_Paused;
    return S_OK;
}

bool CRecordingSink::WaitForEndOfStream(DWORD timeoutMs) { return WaitForSingleObject(m_eos, timeoutMs) == WAIT_OBJECT_0; }

std::vector<SinkSample> CRecordingSink::Snapshot() {
    CAutoLock l(&m_dataLock);
    return samples;
}

// Options such as keepData and refuseAfter survive; sample indices start at 0 again.
void CRecordingSink::Clear() {
    CAutoLock l(&m_dataLock);
    samples.clear();
    segments.clear();
    endOfStreams = beginFlushes = endFlushes = 0;
    samplesAtEndFlush = segmentsAtEndFlush = 0;
    bytes = 0;
    ResetEvent(m_eos);
}
