// The track's sample entry: creating the kind its media header asks for, its
// media types and the raw-audio layout taken from it.
#include "filters/isodmx/trak.h"
#include "platform/streams.h"

#if __has_include("filters/isodmx/sampleentry.h")
#include "filters/isodmx/sampleentry.h"
#define ISODMX_HAVE_SAMPLE_ENTRIES 1
#else
// The sample-entry classes are not part of this build yet: the track keeps the
// entry header (position and code) and offers no media type.
#define ISODMX_HAVE_SAMPLE_ENTRIES 0
#endif

void trakBox::DeleteSampleEntry() {
#if ISODMX_HAVE_SAMPLE_ENTRIES
    delete m_sampleEntry;
#endif
    m_sampleEntry = nullptr;
}

HRESULT trakBox::CreateSampleEntry() {
    if (!m_sampleEntryPresent) return S_OK;
#if ISODMX_HAVE_SAMPLE_ENTRIES
    SampleEntry* entry = nullptr;
    switch (m_handlerKind) {
    case TRAK_HANDLER_VIDEO: entry = new VideoSampleEntry(m_sampleEntryHeader, this); break;
    case TRAK_HANDLER_AUDIO: entry = new AudioSampleEntry(m_sampleEntryHeader, this); break;
    case TRAK_HANDLER_NULL: entry = new NullSampleEntry(m_sampleEntryHeader, this); break;
    default: entry = new SampleEntry(m_sampleEntryHeader, this); break;
    }
    if (!entry) return E_OUTOFMEMORY;
    DeleteSampleEntry();
    m_sampleEntry = entry;
    LONGLONG position = m_sampleEntryPosition;
    LONGLONG remaining = entry->m_size;
    HRESULT hr = entry->ReadHeader(m_reader, &position, &remaining);
    m_hrLastRead = hr;
    if (FAILED(hr)) return hr;
    hr = entry->LoadBody(m_reader, &position);
    m_hrLastRead = hr;
    return hr;
#else
    return S_OK;
#endif
}

HRESULT trakBox::GetMediaType(int position, CMediaType* mediaType) {
    CAutoLock lock(&m_lock);
    if (!m_tables || !m_sampleEntry || m_tables->m_sampleToChunk.IsEmpty() || m_tables->m_chunkOffsets.IsEmpty())
        return E_UNEXPECTED;
#if ISODMX_HAVE_SAMPLE_ENTRIES
    HRESULT hr = m_sampleEntry->GetMediaType(position, mediaType, m_reader);
    if (hr == S_OK) {
        mediaType->SetSampleSize(m_tables->m_constantSampleSize);
        mediaType->SetTemporalCompression(m_tables->m_syncSamples.IsEmpty() ? FALSE : TRUE);
    }
    return hr;
#else
    return E_UNEXPECTED;
#endif
}

void trakBox::SetupRawAudio() {
#if ISODMX_HAVE_SAMPLE_ENTRIES
    if (m_handlerKind == TRAK_HANDLER_AUDIO && m_sampleEntry) {
        AudioSampleEntry* audio = static_cast<AudioSampleEntry*>(m_sampleEntry);
        SetupRawAudioLayout(m_sampleEntry->m_type, audio->m_sampleSize, audio->m_channelCount);
        return;
    }
#endif
    CAutoLock lock(&m_lock);
    m_flags = 0;
}
