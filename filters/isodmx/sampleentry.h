// A track's sample description: the entry box whose type is the codec code,
// its fixed fields, its child boxes (codec configuration, pixel aspect, colour)
// and the media types made from them.
//
// The track (trakBox) creates the kind that its media header asks for, reads
// the fixed fields (ReadHeader) and the body (LoadBody), and later asks for media
// types (GetMediaType) under its own lock. An entry has no lock of its own.
#pragma once
#include "filters/isodmx/box.h"
#include "filters/common/buffer.h"
#include "platform/streams.h"

class trakBox;

enum SampleEntryKind : DWORD {
    SAMPLE_ENTRY_PLAIN = 0,
    SAMPLE_ENTRY_VIDEO = 1,
    SAMPLE_ENTRY_AUDIO = 2,
    SAMPLE_ENTRY_NULL = 4,
};

// Child handlers answer S_OK to go on with the next child, 1 to end the loop
// successfully, or a failure.
constexpr HRESULT SAMPLE_ENTRY_STOP = (HRESULT)1;

class SampleEntry : public Box {
public:
    SampleEntry(Box& header, trakBox* track);
    ~SampleEntry() override;

    // Slot 0: the fixed fields at *position (just behind the entry header);
    // *remaining is the entry's payload size on entry. Lowers m_size by them.
    HRESULT ReadHeader(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) override;
    // Reads the rest of the payload into the body and walks its child boxes.
    virtual HRESULT LoadBody(IAsyncReader* reader, LONGLONG* position);
    // A child header: 0x8004022F when its payload exceeds *remaining.
    virtual HRESULT CheckChildHeader(Box* box, const BYTE** cursor, LONGLONG* remaining);
    // The child-box loop over bytes in memory.
    virtual HRESULT ParseChildren(const BYTE* data, LONGLONG size);
    // The media type at a position; VFW_S_NO_MORE_ITEMS past the last. The
    // plain kind has none (E_UNEXPECTED). The reader is not used.
    virtual HRESULT GetMediaType(int position, CMediaType* mt, IAsyncReader* reader);
    // Replaces the body and walks its children again.
    virtual HRESULT SetBody(LONG size, const BYTE* data);
    virtual HRESULT ParseEsds(Box& box, const BYTE* payload, LONGLONG size);
    virtual HRESULT ParseWfex(Box& box, const BYTE* payload, LONGLONG size);
    virtual HRESULT ParseDvc1(Box& box, const BYTE* payload, LONGLONG size);
    virtual HRESULT ParseAvcC(Box& box, const BYTE* payload, LONGLONG size);
    virtual HRESULT ParseHvcC(Box& box, const BYTE* payload, LONGLONG size);
    virtual HRESULT ParseColr(Box& box, const BYTE* payload, LONGLONG size);
    virtual HRESULT ParsePasp(Box& box, const BYTE* payload, LONGLONG size);

    // 's263', 'mp4v', 'avc1', 'vc1 ': forward play starts one sync sample earlier.
    BOOL IsKeyFrameSeekCodec() const;

    trakBox* m_track;                // owner, not owned
    WORD m_dataReferenceIndex;
    DWORD m_kind;                    // SampleEntryKind
    CBuffer m_body;             // the child boxes as stored
    CBuffer m_configuration;    // codec configuration from a child box
    DWORD m_objectTypeIndication;    // from 'esds'; 0xFFFFFFFF until one is read

protected:
    // Reads the fields every kind has; m_size is the budget.
    HRESULT ReadCommonFields(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining);
    // One child: the common dispatch by type; kinds may look at a child first.
    virtual HRESULT HandleChild(Box& child, const BYTE* payload, LONGLONG size);
    HRESULT HandleCommonChild(Box& child, const BYTE* payload, LONGLONG size);
    HRESULT WalkChildren(const BYTE* data, LONGLONG size, bool commonOnly);
    // Resets a media type to no format, fixed-size samples of size 1.
    static void ResetMediaType(CMediaType* mt);
};

class VideoSampleEntry : public SampleEntry {
public:
    VideoSampleEntry(Box& header, trakBox* track);
    HRESULT ReadHeader(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) override;
    HRESULT GetMediaType(int position, CMediaType* mt, IAsyncReader* reader) override;
    HRESULT ParseEsds(Box& box, const BYTE* payload, LONGLONG size) override;
    HRESULT ParsePasp(Box& box, const BYTE* payload, LONGLONG size) override;

    // The video mapping of a position: subtype, compression code and extra bytes
    // (pointing into the entry); VFW_S_NO_MORE_ITEMS when the position has none.
    HRESULT GetVideoFormat(int position, GUID* subtype, DWORD* compression, const BYTE** extra, LONG* extraLength);
    // The MPEG-4 visual object layer header in an 'mp4v' configuration: 0 after a
    // successful parse, 1 when there is none or it does not parse.
    int FindAndParseVolHeader(const BYTE* data, LONG size);
    // 'hdv2': the MPEG-2 sequence header of the first sample as the configuration;
    // VFW_S_NO_MORE_ITEMS when the sample holds none.
    HRESULT DeriveMpeg2SequenceHeader(IAsyncReader* reader);

    WORD m_width, m_height;
    DWORD m_horizontalResolution, m_verticalResolution;  // 16.16 pixels per inch
    WORD m_frameCount;
    BYTE m_compressorName[32];
    WORD m_depth;
    BYTE m_pixelAspectPresent;
    DWORD m_horizontalSpacing, m_verticalSpacing;
    BYTE m_configurationDerived;

private:
    // 'hvc1' without a picture size: the size from the parameter sets of the
    // configuration or of the first samples; the body becomes an 'hvcC' box.
    void DeriveHevcPictureSize();
    bool TryHevcParameterSets(const BYTE* data, LONG size);
};

class AudioSampleEntry : public SampleEntry {
public:
    AudioSampleEntry(Box& header, trakBox* track);
    HRESULT ReadHeader(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) override;
    HRESULT GetMediaType(int position, CMediaType* mt, IAsyncReader* reader) override;

    // The audio mapping of a position: subtype and extra bytes; VFW_S_NO_MORE_ITEMS
    // when the position has none.
    HRESULT GetAudioSubtype(int position, GUID* subtype, const BYTE** extra, LONG* extraLength);
    // The MPEG audio type of an 'mp4a' entry of object type 0x6B, from its first sample.
    HRESULT GetMpegAudioMediaType(int position, CMediaType* mt);

    WORD m_soundVersion;
    WORD m_channelCount;
    WORD m_sampleSize;   // bits
    DWORD m_sampleRate;  // whole Hz

protected:
    HRESULT HandleChild(Box& child, const BYTE* payload, LONGLONG size) override;
};

class NullSampleEntry : public SampleEntry {
public:
    NullSampleEntry(Box& header, trakBox* track);
    HRESULT GetMediaType(int position, CMediaType* mt, IAsyncReader* reader) override;
};

// An MPEG audio frame header (4 bytes) as a wave format: an MPEGLAYER3WAVEFORMAT
// for Layer III, an MPEG1WAVEFORMAT for Layers I and II. FALSE when it does not parse.
union MpegAudioWaveFormat {
    WAVEFORMATEX wfx;
    MPEGLAYER3WAVEFORMAT mp3;
    MPEG1WAVEFORMAT mpeg1;
};
BOOL MpegAudioHeaderToWaveFormat(const BYTE* header, LONG size, MpegAudioWaveFormat* format, ULONG* formatSize);
// The media type of a parsed MPEG audio format.
HRESULT SetMpegAudioMediaType(const MpegAudioWaveFormat* format, ULONG formatSize, CMediaType* mt);
// Applies an AudioSpecificConfig to a rate and channel count (unchanged when it
// does not describe a supported object type).
void ApplyAudioSpecificConfig(const BYTE* config, LONG size, DWORD* rate, WORD* channels);
