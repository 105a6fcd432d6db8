// Audio sample entries: the sound description versions, QuickTime's 'wave'
// atom, and the audio media types (PCM, companded PCM, AAC, MPEG audio, WMA).
#include "filters/isodmx/sampleentry.h"
#include "filters/isodmx/sampleentry_track.h"
#include "filters/isodmx/bitreader.h"
#include "filters/isodmx/mediatypes.h"
#include <cstring>

AudioSampleEntry::AudioSampleEntry(Box& header, trakBox* track)
    : SampleEntry(header, track), m_soundVersion(0), m_channelCount(0), m_sampleSize(0), m_sampleRate(0) {
    m_kind = SAMPLE_ENTRY_AUDIO;
}

HRESULT AudioSampleEntry::ReadHeader(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) {
    HRESULT hr = ReadCommonFields(reader, position, remaining);
    if (hr == S_OK) hr = ReadU16(reader, position, &m_size, &m_soundVersion);
    if (hr == S_OK) hr = SkipBytes(position, &m_size, 6);
    if (hr != S_OK) return hr;
    if (m_soundVersion == 0 || m_soundVersion == 1) {
        DWORD rate = 0;
        hr = ReadU16(reader, position, &m_size, &m_channelCount);
        if (hr == S_OK) hr = ReadU16(reader, position, &m_size, &m_sampleSize);
        if (hr == S_OK) hr = SkipBytes(position, &m_size, 4);
        if (hr == S_OK) hr = ReadU32(reader, position, &m_size, &rate);
        // The upper half is the whole rate: 0xAC440000 gives 44100.
        if (hr == S_OK) m_sampleRate = rate >> 16;
        if (hr == S_OK && m_soundVersion == 1) hr = SkipBytes(position, &m_size, 16);
    } else if (m_soundVersion == 2) {
        ULONGLONG bits = 0;
        DWORD channels = 0;
        hr = SkipBytes(position, &m_size, 2);
        if (hr == S_OK) hr = ReadU16(reader, position, &m_size, &m_sampleSize);
        if (hr == S_OK) hr = SkipBytes(position, &m_size, 12);
        if (hr == S_OK) hr = ReadU64(reader, position, &m_size, &bits);
        if (hr == S_OK) hr = ReadU32(reader, position, &m_size, &channels);
        if (hr == S_OK) hr = SkipBytes(position, &m_size, 20);
        if (hr == S_OK) {
            double rate;
            // The 64 bits are an IEEE double: 0x40E5888000000000 is 44100. NaN fails the
            // comparisons below and becomes 0, as does a rate that a DWORD cannot hold, because
            // casting either would be undefined.
            std::memcpy(&rate, &bits, 8);
            // The whole rate is kept: a field of 16 bits would turn 96 kHz into 30464 Hz.
            m_sampleRate = (rate >= 0.0 && rate < 4294967296.0) ? (DWORD)rate : 0;
            m_channelCount = (WORD)channels;
        }
    }
    return hr;
}

HRESULT AudioSampleEntry::HandleChild(Box& child, const BYTE* payload, LONGLONG size) {
    if (child.m_type == IsoFourCC("wave")) {
        // QuickTime's sound atom carries the configuration; nothing after it is looked at.
        const HRESULT hr = WalkChildren(payload, size, true);
        return FAILED(hr) ? hr : SAMPLE_ENTRY_STOP;
    }
    return HandleCommonChild(child, payload, size);
}

// Reads object type, sampling rate and channel configuration as bit fields and writes the outputs
// only after the checks. The bytes 0x12 0x10 hold type 2, index 4 and channel configuration 2, so
// 44100 Hz and 2 channels.
void ApplyAudioSpecificConfig(const BYTE* config, LONG size, DWORD* rate, WORD* channels) {
    if (!config || size < 2) return;
    CBitReader b(config, (size_t)size);
    DWORD type = b.Read(5);
    // Type 31 is an escape: the real type is 32 plus the next 6 bits. Unless they are read, the
    // fields behind them would be taken from the wrong bits.
    if (type == 31) type = 32 + b.Read(6);
    const DWORD index = b.Read(4);
    DWORD frequency = 0;
    static const DWORD kRates[13] = { 96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350 };
    // Index 15 puts the rate itself in the next 24 bits; 13 and 14 are reserved and refused below.
    if (index == 15) frequency = b.Read(24);
    else if (index < 13) frequency = kRates[index];
    const DWORD channelConfig = b.Read(4);
    if (b.Overrun() || index == 13 || index == 14) return;
    switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 17: case 19: case 20: case 21: case 22: case 23: break;
    default: return;
    }
    *rate = frequency;
    // Channel configuration 0 leaves the layout to the stream, so the caller's count stays.
    if (channelConfig >= 1) *channels = (WORD)channelConfig;
}

// Maps a position to a subtype and the bytes to put behind the wave header. The extra pointer
// refers to the entry's own buffers, so it is usable only until the body or configuration is
// replaced.
HRESULT AudioSampleEntry::GetAudioSubtype(int position, GUID* subtype, const BYTE** extra, LONG* extraLength) {
    *extra = nullptr;
    *extraLength = 0;
    switch (m_type) {
    case IsoFourCC("raw "):
    case IsoFourCC("twos"):
    case IsoFourCC("sowt"):
        if (position) return VFW_S_NO_MORE_ITEMS;
        *subtype = MEDIASUBTYPE_PCM;
        return S_OK;
    case IsoFourCC("ulaw"):
        if (position) return VFW_S_NO_MORE_ITEMS;
        *subtype = FOURCCMap((DWORD)WAVE_FORMAT_MULAW);
        return S_OK;
    case IsoFourCC("alaw"):
        if (position) return VFW_S_NO_MORE_ITEMS;
        *subtype = FOURCCMap((DWORD)WAVE_FORMAT_ALAW);
        return S_OK;
    case IsoFourCC("mp4a"):
        // The first choice carries the whole body with its child boxes. Positions 1 and 2 offer
        // the bare decoder configuration instead, under two different subtypes.
        if (position == 0) {
            *subtype = IsoMediaSubtype(m_type);
            *extra = m_body.GetData();
            *extraLength = m_body.GetLength();
            return S_OK;
        }
        if (position > 2) return VFW_S_NO_MORE_ITEMS;
        *subtype = position == 1 ? FourccSubtype(m_type) : (GUID)FOURCCMap((DWORD)0xFF);
        *extra = m_configuration.GetData();
        *extraLength = m_configuration.GetLength();
        return S_OK;
    default:
        if (position) return VFW_S_NO_MORE_ITEMS;
        *subtype = IsoMediaSubtype(m_type);
        *extra = m_body.GetData();
        *extraLength = m_body.GetLength();
        return S_OK;
    }
}

// Takes one of three routes: MPEG audio described by its first frame, the stored WAVEFORMATEX of
// 'wma ', or a wave header built from the sound description. The type is reset first, so a refused
// position returns it without a format.
HRESULT AudioSampleEntry::GetMediaType(int position, CMediaType* mt, IAsyncReader*) {
    if (!mt) return E_POINTER;
    ResetMediaType(mt);
    // MPEG-1 audio (0x6B) and MPEG-2 audio of the lower sampling rates (0x69) are
    // described by their first frame header; offered as AAC they could not be decoded.
    if (m_type == IsoFourCC("mp4a") && (m_objectTypeIndication == 0x6B || m_objectTypeIndication == 0x69)) {
        if (position < 0 || position > 1) return VFW_S_NO_MORE_ITEMS;
        return GetMpegAudioMediaType(position, mt);
    }
    if (m_type == IsoFourCC("wma ")) {
        // The format block is the 'wfex' payload: offered only when it holds a
        // whole WAVEFORMATEX and the extra bytes that its cbSize announces.
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        const BYTE* cfg = m_configuration.GetData();
        const LONG n = m_configuration.GetLength();
        if (!cfg || n < (LONG)sizeof(WAVEFORMATEX)) return VFW_S_NO_MORE_ITEMS;
        WAVEFORMATEX wfx;
        std::memcpy(&wfx, cfg, sizeof(wfx));
        // The structure takes 18 bytes, so a cbSize of 10 needs at least 28; bytes past that are
        // left out of the format.
        if ((LONG)sizeof(WAVEFORMATEX) + wfx.cbSize > n) return VFW_S_NO_MORE_ITEMS;
        mt->SetType(&MEDIATYPE_Audio);
        const GUID sub = FOURCCMap((DWORD)wfx.wFormatTag);
        mt->SetSubtype(&sub);
        mt->SetFormatType(&FORMAT_WaveFormatEx);
        if (!mt->SetFormat(cfg, sizeof(WAVEFORMATEX) + wfx.cbSize)) return E_OUTOFMEMORY;
        mt->bFixedSizeSamples = TRUE;
        mt->lSampleSize = wfx.nAvgBytesPerSec;
        return S_OK;
    }
    GUID subtype;
    const BYTE* extra = nullptr;
    LONG extraLength = 0;
    HRESULT hr = GetAudioSubtype(position, &subtype, &extra, &extraLength);
    if (hr != S_OK) return hr;
    if (!extra) extraLength = 0;
    if (extraLength > 0xFFFF) return VFW_S_NO_MORE_ITEMS;  // cbSize holds 16 bits
    WORD tag = 0;
    // An 'mp4a' entry gets tag 0xFF whichever subtype was chosen. Otherwise a subtype built from a
    // format tag holds it in Data1; a four-character code does not fit 16 bits there and leaves
    // the tag 0.
    if (m_type == IsoFourCC("mp4a")) tag = 0xFF;
    else if (IsFourccTemplate(subtype) && subtype.Data1 < 0x10000) tag = (WORD)subtype.Data1;

    DWORD rate = m_sampleRate;
    WORD channels = m_channelCount;
    WORD bits = m_sampleSize;
    if (tag == 0xFF) ApplyAudioSpecificConfig(m_configuration.GetData(), m_configuration.GetLength(), &rate, &channels);
    // A-law (6) and mu-law (7) store 8 bits a sample; 16 describes the decoded form.
    if ((tag == 6 || tag == 7) && bits == 16) bits = 8;
    // AMR is mono at a fixed rate, 8000 Hz for narrowband and 16000 Hz for wideband, so the stored
    // fields are overridden.
    if (m_type == IsoFourCC("samr") || m_type == IsoFourCC("sawb")) {
        rate = m_type == IsoFourCC("samr") ? 8000 : 16000;
        channels = 1;
        bits = 16;
    }
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    BYTE* block = mt->AllocFormatBuffer(sizeof(WAVEFORMATEX) + (ULONG)extraLength);
    if (!block) return E_OUTOFMEMORY;
    WAVEFORMATEX* wfx = (WAVEFORMATEX*)block;
    std::memset(wfx, 0, sizeof(*wfx));
    wfx->wFormatTag = tag;
    wfx->nChannels = channels;
    wfx->nSamplesPerSec = rate;
    if (tag == 1) {
        // Stereo at 16 bits and 44100 Hz gives a block of 4 bytes and 176400 bytes a second.
        wfx->nBlockAlign = (WORD)(channels * bits / 8);
        wfx->nAvgBytesPerSec = wfx->nBlockAlign * rate;
    } else {
        wfx->nBlockAlign = 1;
        wfx->nAvgBytesPerSec = GetTrackStatistics(m_track).bytesPerSecond;
    }
    wfx->wBitsPerSample = bits;
    wfx->cbSize = (WORD)extraLength;
    if (extraLength) std::memcpy(block + sizeof(WAVEFORMATEX), extra, (size_t)extraLength);
    // A byte rate of 0 makes SetSampleSize mark the samples as variable in size.
    mt->SetSampleSize(wfx->nAvgBytesPerSec);
    return S_OK;
}

// The header FF FB 90 00 is MPEG-1 Layer III with bitrate index 9: 128000 bits a second at 44100
// Hz in stereo. That gives 16000 bytes a second and a block of 128000 * 144 / 44100 = 417 bytes.
BOOL MpegAudioHeaderToWaveFormat(const BYTE* header, LONG size, MpegAudioWaveFormat* f, ULONG* formatSize) {
    if (!header || size < 4) return FALSE;
    CBitReader b(header, 4);
    b.Skip(12);
    const DWORD id = b.Read(1), layer = b.Read(2), protection = b.Read(1), bitrateIndex = b.Read(4);
    const DWORD frequency = b.Read(2);
    b.Skip(1);
    const DWORD priv = b.Read(1), mode = b.Read(2), modeExt = b.Read(2), copyright = b.Read(1);
    const DWORD original = b.Read(1), emphasis = b.Read(2);
    // These values are reserved, and they could index past the tables below. Bitrate index 0, the
    // free format, passes and gives a bitrate of 0.
    if (b.Overrun() || layer == 0 || bitrateIndex == 15 || frequency == 3) return FALSE;
    static const DWORD kRates[2][3] = { { 22050, 24000, 16000 }, { 44100, 48000, 32000 } };
    const DWORD rate = kRates[id][frequency];
    // Kilobits per second by layer (I, II, III) for MPEG-1 and, with the lower
    // sampling frequencies of MPEG-2, by layer I and layers II/III.
    static const WORD kMpeg1[3][15] = {
        { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },
    };
    static const WORD kMpeg2[2][15] = {
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
    };
    const int layerNumber = 4 - (int)layer;  // 1, 2 or 3
    const DWORD bitrate =
        1000u * (id ? kMpeg1[layerNumber - 1][bitrateIndex] : kMpeg2[layerNumber == 1 ? 0 : 1][bitrateIndex]);
    std::memset(f, 0, sizeof(*f));
    f->wfx.nSamplesPerSec = rate;
    f->wfx.nChannels = mode == 3 ? 1 : 2;
    f->wfx.nAvgBytesPerSec = bitrate / 8;
    f->wfx.wBitsPerSample = 0;
    if (layerNumber == 3) {
        // An MPEG-2 Layer III frame holds half the samples of an MPEG-1 one.
        const DWORD factor = id ? 144 : 72;
        f->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
        f->wfx.cbSize = 12;
        f->wfx.nBlockAlign = bitrate ? (WORD)(bitrate * factor / rate) : 1;
        f->mp3.wID = MPEGLAYER3_ID_MPEG;
        f->mp3.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
        f->mp3.nBlockSize = 1152;
        f->mp3.nFramesPerBlock = 1;
        f->mp3.nCodecDelay = 1393;
        *formatSize = sizeof(MPEGLAYER3WAVEFORMAT);
    } else {
        f->wfx.wFormatTag = WAVE_FORMAT_MPEG;
        f->wfx.cbSize = 22;
        f->mpeg1.fwHeadLayer = layerNumber == 1 ? ACM_MPEG_LAYER1 : ACM_MPEG_LAYER2;
        f->mpeg1.dwHeadBitrate = bitrate;
        // The mode numbers 0 to 3 become the single bits 1, 2, 4 and 8 that the ACM mode constants
        // use.
        f->mpeg1.fwHeadMode = (WORD)(1u << mode);
        f->mpeg1.fwHeadModeExt = (WORD)(1u << modeExt);
        f->mpeg1.wHeadEmphasis = (WORD)emphasis;
        f->mpeg1.fwHeadFlags = (WORD)(0x10 | (protection ? 0x08 : 0) | (original ? 0x04 : 0) | (copyright ? 0x02 : 0) |
                                      (priv ? 0x01 : 0));
        if (!bitrate) f->wfx.nBlockAlign = 1;
        else if (layerNumber == 2) f->wfx.nBlockAlign = (WORD)(bitrate * 144 / rate);
        else f->wfx.nBlockAlign = (WORD)((bitrate * 12 / rate) * 4);
        *formatSize = sizeof(MPEG1WAVEFORMAT);
    }
    return TRUE;
}

HRESULT SetMpegAudioMediaType(const MpegAudioWaveFormat* f, ULONG formatSize, CMediaType* mt) {
    mt->SetType(&MEDIATYPE_Audio);
    const GUID sub = FOURCCMap((DWORD)f->wfx.wFormatTag);
    mt->SetSubtype(&sub);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetTemporalCompression(TRUE);
    // formatSize, not the size of the union, limits the copy to the structure in use.
    return mt->SetFormat((const BYTE*)f, formatSize) ? S_OK : E_OUTOFMEMORY;
}

HRESULT AudioSampleEntry::GetMpegAudioMediaType(int, CMediaType* mt) {
    BYTE header[4] = {};
    LONGLONG n = 4;
    HRESULT hr = ReadTrackFirstBytes(m_track, header, &n);
    // A success code other than S_OK becomes E_FAIL, so the caller cannot take the reset type for
    // a finished one.
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    MpegAudioWaveFormat f;
    ULONG size = 0;
    if (!MpegAudioHeaderToWaveFormat(header, (LONG)n, &f, &size)) return E_FAIL;
    return SetMpegAudioMediaType(&f, size, mt);
}
