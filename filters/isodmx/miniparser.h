// Common base of the codec configuration parsers, its picture description, and
// the searches and format-block helpers that the parsers and sample entries share.
#pragma once
#include "platform/streams.h"
#include "filters/common/buffer.h"

// What a configuration parser derived about the pictures.
struct MiniPictureDescription {
    DWORD width;
    DWORD height;
    double frameRate;        // frames per second
    DWORD lumaBitDepth;
    DWORD chromaBitDepth;
    DWORD sampleAspectPresent;
    DWORD sampleAspectWidth;
    DWORD sampleAspectHeight;
    DWORD displayAspectPresent;
    DWORD displayAspectX;
    DWORD displayAspectY;
    DWORD bitRate;           // bits per second
    DWORD interlaced;
    DWORD reserved0;
    DWORD reserved1;
    DWORD profile;
    DWORD level;
};

class CMiniParser {
public:
    CMiniParser();
    virtual ~CMiniParser();
    // Streaming parse: 0 once the parameter sets are found, 1 while more data is needed.
    virtual int Parse(const BYTE* data, LONG size) = 0;
    virtual HRESULT GetMediaType(CMediaType* mt) = 0;

    HRESULT SetParameterSets(const BYTE* data, LONG size);
    const CBuffer& ParameterSets() const { return m_parameterSets; }
    const MiniPictureDescription& Description() const { return m_desc; }
    MiniPictureDescription& Description() { return m_desc; }
    LONGLONG AvgTimePerFrame() const { return m_avgTimePerFrame; }
    DWORD State() const { return m_state; }

    void FillVideoInfoHeader(VIDEOINFOHEADER* vih);
    void FillVideoInfoHeader2(VIDEOINFOHEADER2* vih2);
    void FillBitmapInfoHeader(BITMAPINFOHEADER* bih) const;

protected:
    LONGLONG FrameTime();  // 10,000,000 / frame rate; 0 without a usable rate

    DWORD m_state;
    MiniPictureDescription m_desc;
    LONGLONG m_avgTimePerFrame;
    CBuffer m_parameterSets;
};

// Position just behind the first 00 00 01 (at the unit header byte), or null.
const BYTE* FindStartCode(const BYTE* data, LONG size);
// Where a start code cut off by the end of the data begins, or null.
const BYTE* FindTrailingStartCodePart(const BYTE* data, LONG size);
// First occurrence of a four-character code (first character in the high byte), or null.
const BYTE* FindFourCC(const BYTE* begin, const BYTE* end, DWORD code);

// The bytes that follow a video format block's header (for MPEG-2 video, the
// sequence header); 0x8004022A for a block too small, 0x80040248 for other types.
HRESULT GetVideoExtraBytes(const AM_MEDIA_TYPE* mt, const BYTE** data, LONG* length);
// The decoder configuration of a video type: the extra bytes, narrowed to the
// payload of its 'avcC' or 'hvcC' box when the subtype is a sample-entry type.
HRESULT GetCodecConfiguration(const AM_MEDIA_TYPE* mt, const BYTE** data, LONG* length);
// 1 FORMAT_VideoInfo, 2 FORMAT_VideoInfo2, 3 FORMAT_MPEG2Video, 0 other.
int ClassifyVideoFormatType(const GUID& formatType);
