// Null-media sample entries: timed text ('tx3g') as a subtitle type.
#include "filters/isodmx/sampleentry.h"
#include "filters/isodmx/sampleentry_track.h"
#include "filters/isodmx/mediatypes.h"
#include <cstring>

// Offers a single media type, UTF-8 subtitles, for 'tx3g' tracks: the format block is a zeroed
// SUBTITLEINFO with the track's language in it.
NullSampleEntry::NullSampleEntry(Box& header, trakBox* track) : SampleEntry(header, track) {
    m_kind = SAMPLE_ENTRY_NULL;
}

HRESULT NullSampleEntry::GetMediaType(int position, CMediaType* mt, IAsyncReader*) {
    if (!mt) return E_POINTER;
    ResetMediaType(mt);
    if (position != 0 || m_type != IsoFourCC("tx3g")) return VFW_S_NO_MORE_ITEMS;
    mt->SetType(&MEDIATYPE_Subtitle);
    mt->SetSubtype(&MEDIASUBTYPE_IsoUTF8);
    mt->SetFormatType(&FORMAT_SubtitleInfo);
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = 1;
    BYTE* block = mt->AllocFormatBuffer(sizeof(SUBTITLEINFO));
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, sizeof(SUBTITLEINFO));
    SUBTITLEINFO* info = (SUBTITLEINFO*)block;
    // The offset equals the block size because nothing follows the structure.
    info->dwOffset = sizeof(SUBTITLEINFO);
    GetTrackLanguage(m_track, info->IsoLang);
    // GetTrackLanguage copies four bytes as the track holds them, so the terminator is set here.
    info->IsoLang[3] = 0;
    return S_OK;
}
