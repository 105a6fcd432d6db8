// The track's sample entry: creating the kind its media header asks for, its
// media types and the raw-audio layout taken from it.
#include "filters/isodmx/trak.h"
#include "platform/streams.h"

#include "filters/isodmx/sampleentry.h"

void trakBox::DeleteSampleEntry() {
    delete m_sampleEntry;
    m_sampleEntry = nullptr;
}

// The new entry replaces the old one before it is read, so a failed read leaves the new, partly
// read entry in place. The read result is also kept in m_hrLastRead.
HRESULT trakBox::CreateSampleEntry() {
    if (!m_sampleEntryPresent) return S_OK;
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
    // Local copies advance through the file, so the stored position can serve another call.
    LONGLONG position = m_sampleEntryPosition;
    LONGLONG remaining = entry->m_size;
    HRESULT hr = entry->ReadHeader(m_reader, &position, &remaining);
    m_hrLastRead = hr;
    if (FAILED(hr)) return hr;
    hr = entry->LoadBody(m_reader, &position);
    m_hrLastRead = hr;
    return hr;
}

HRESULT trakBox::GetMediaType(int position, CMediaType* mediaType) {
    CAutoLock lock(&m_lock);
    if (!m_tables || !m_sampleEntry || m_tables->m_sampleToChunk.IsEmpty() || m_tables->m_chunkOffsets.IsEmpty())
        return E_UNEXPECTED;
    HRESULT hr = m_sampleEntry->GetMediaType(position, mediaType, m_reader);
    // Only S_OK completes the type here; another success code passes through without these two
    // settings.
    if (hr == S_OK) {
        mediaType->SetSampleSize(m_tables->m_constantSampleSize);
        // An empty sync table means that all samples are sync samples, so the stream counts as
        // free of temporal compression.
        mediaType->SetTemporalCompression(m_tables->m_syncSamples.IsEmpty() ? FALSE : TRUE);
    }
    return hr;
}

void trakBox::SetupRawAudio() {
    if (m_handlerKind == TRAK_HANDLER_AUDIO && m_sampleEntry) {
        // The cast relies on CreateSampleEntry, which makes an AudioSampleEntry for this handler
        // kind.
        AudioSampleEntry* audio = static_cast<AudioSampleEntry*>(m_sampleEntry);
        SetupRawAudioLayout(m_sampleEntry->m_type, audio->m_sampleSize, audio->m_channelCount);
        return;
    }
    CAutoLock lock(&m_lock);
    m_flags = 0;
}
