// Video sample entries: fixed fields, pixel aspect, the MPEG-4 visual header,
// the picture size of 'hvc1' tracks without one, and the video media types.
#include "filters/isodmx/sampleentry.h"
#include "filters/isodmx/sampleentry_track.h"
#include "filters/isodmx/bitreader.h"
#include "filters/isodmx/mediatypes.h"
#include "filters/isodmx/miniparser_h265.h"
#include "filters/common/videoaspect.h"
#include <cstring>

// Turns a video sample entry into DirectShow media types. ReadHeader takes the fixed fields;
// ParsePasp and ParseEsds can then refine the pixel aspect and picture size. GetMediaType first
// fills in what the entry lacks, reading track samples for an 'hvc1' size or an 'hdv2' sequence
// header, then asks GetVideoFormat for the subtype and extra bytes and builds the format block
// around them. m_configurationDerived limits that derivation to one attempt per entry.
VideoSampleEntry::VideoSampleEntry(Box& header, trakBox* track)
    : SampleEntry(header, track), m_width(0), m_height(0), m_horizontalResolution(0), m_verticalResolution(0),
      m_frameCount(0), m_depth(0), m_pixelAspectPresent(0), m_horizontalSpacing(1), m_verticalSpacing(1),
      m_configurationDerived(0) {
    m_kind = SAMPLE_ENTRY_VIDEO;
    std::memset(m_compressorName, 0, sizeof(m_compressorName));
}

// The first result other than S_OK skips the later steps and is returned. The steps after the
// common fields cover 70 bytes in file order, so none can be moved or dropped.
HRESULT VideoSampleEntry::ReadHeader(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) {
    HRESULT hr = ReadCommonFields(reader, position, remaining);
    if (hr == S_OK) hr = SkipBytes(position, &m_size, 16);
    if (hr == S_OK) hr = ReadU16(reader, position, &m_size, &m_width);
    if (hr == S_OK) hr = ReadU16(reader, position, &m_size, &m_height);
    if (hr == S_OK) hr = ReadU32(reader, position, &m_size, &m_horizontalResolution);
    if (hr == S_OK) hr = ReadU32(reader, position, &m_size, &m_verticalResolution);
    if (hr == S_OK) hr = SkipBytes(position, &m_size, 4);
    if (hr == S_OK) hr = ReadU16(reader, position, &m_size, &m_frameCount);
    if (hr == S_OK) hr = ReadBytes(reader, position, &m_size, m_compressorName, 32);
    if (hr == S_OK) hr = ReadU16(reader, position, &m_size, &m_depth);
    if (hr == S_OK) hr = SkipBytes(position, &m_size, 2);
    return hr;
}

HRESULT VideoSampleEntry::ParsePasp(Box&, const BYTE* payload, LONGLONG size) {
    if (size < 8) return S_OK;
    m_pixelAspectPresent = 1;
    m_horizontalSpacing = IsoBe32(payload);
    m_verticalSpacing = IsoBe32(payload + 4);
    return S_OK;
}

HRESULT VideoSampleEntry::ParseEsds(Box& box, const BYTE* payload, LONGLONG size) {
    const HRESULT hr = SampleEntry::ParseEsds(box, payload, size);
    // The base call runs first because the visual header is looked for in m_configuration. Its own
    // result is returned, so an unusable visual header does not fail the box.
    if (m_type == IsoFourCC("mp4v") && m_configuration.GetLength() != 0)
        FindAndParseVolHeader(m_configuration.GetData(), m_configuration.GetLength());
    return hr;
}

// Walks the visual object layer header bit by bit, since each optional field shifts what follows
// it. Returns 0 when parsed to the end, else 1; values are stored along the way, so 1 can still
// come with a new pixel aspect.
int VideoSampleEntry::FindAndParseVolHeader(const BYTE* data, LONG size) {
    const BYTE* end = data + size;
    const BYTE* h = FindStartCode(data, size);
    while (h && (*h & 0xF0) != 0x20) h = FindStartCode(h, (LONG)(end - h));
    if (!h) return 1;
    CBitReader b(h + 1, (size_t)(end - h - 1));
    b.Skip(1 + 8);
    if (b.Read(1)) b.Skip(4 + 3);
    const DWORD aspect = b.Read(4);
    // Indexed by the aspect code: 2 gives 12:11, 5 gives 40:33. Codes other than 2 to 5 and 15
    // leave the aspect as it was.
    static const BYTE kPar[6][2] = { { 0, 0 }, { 1, 1 }, { 12, 11 }, { 10, 11 }, { 16, 11 }, { 40, 33 } };
    if (aspect == 15) {
        const DWORD w = b.Read(8), hgt = b.Read(8);
        if (b.Overrun()) return 1;
        m_pixelAspectPresent = 1;
        m_horizontalSpacing = w;
        m_verticalSpacing = hgt;
    } else if (aspect >= 2 && aspect <= 5) {
        if (b.Overrun()) return 1;
        m_pixelAspectPresent = 1;
        m_horizontalSpacing = kPar[aspect][0];
        m_verticalSpacing = kPar[aspect][1];
    }
    if (b.Read(1)) {
        b.Skip(2 + 1);
        if (b.Read(1)) b.Skip(79);
    }
    if (b.Read(2) != 0) return 1;  // not rectangular
    b.Skip(1);
    const DWORD resolution = b.Read(16);
    if (b.Overrun() || resolution == 0) return 1;
    b.Skip(1);
    if (b.Read(1)) {
        // The fixed time increment has as many bits as resolution - 1 needs, at least one: for
        // 30000, 29999 >> 14 is 1 and 29999 >> 15 is 0, so 15 bits. A wrong count would shift the
        // width and height read below.
        int bits = 1;
        while (bits < 16 && ((resolution - 1) >> bits) != 0) ++bits;
        if (b.Read(bits) == 0) return 1;
    }
    b.Skip(1);
    const DWORD width = b.Read(13);
    b.Skip(1);
    if (b.Overrun()) return 1;
    m_width = (WORD)width;
    const DWORD height = b.Read(13);
    b.Skip(1);
    if (b.Overrun()) return 1;
    m_height = (WORD)height;
    b.Read(1);  // interlaced
    return b.Overrun() ? 1 : 0;
}

// Expects data with start codes. The size is stored only after parser, BuildHevcRecord and SetBody
// have succeeded, so a false result leaves it alone and the caller can try other data. Values
// above 0xFFFF are refused because the fields hold 16 bits.
bool VideoSampleEntry::TryHevcParameterSets(const BYTE* data, LONG size) {
    CMiniParserH265* parser = new CMiniParserH265();
    if (!parser) return false;
    MiniPictureDescription desc;
    const HRESULT hr = parser->ParseParameterSets(&desc, data, size);
    delete parser;
    if (hr != 0 || desc.width == 0 || desc.height == 0 || desc.width > 0xFFFF || desc.height > 0xFFFF) return false;
    CBuffer box;
    if (BuildHevcRecord(data, size, &box, 0) != S_OK) return false;
    if (FAILED(SetBody(box.GetLength(), box.GetData()))) return false;
    m_width = (WORD)desc.width;
    m_height = (WORD)desc.height;
    return true;
}

void VideoSampleEntry::DeriveHevcPictureSize() {
    CBuffer annexB;
    if (m_configuration.GetLength() != 0 &&
        HevcRecordToAnnexB(m_configuration.GetData(), m_configuration.GetLength(), &annexB) == S_OK &&
        TryHevcParameterSets(annexB.GetData(), annexB.GetLength()))
        return;
    // Parameter sets carried in the first samples: their 4-byte lengths become start codes.
    CBuffer samples;
    // Samples gather in one buffer that is parsed whole each round, so parameter sets spread over
    // several samples are still found. Taking 'at' off the limit caps the total, not each sample.
    for (LONGLONG i = 0; i < 4; ++i) {
        const LONG at = samples.GetLength();
        if (FAILED(ReadTrackSample(m_track, i, kMaxDerivationBytes - at, &samples))) return;
        // Fetched again after each append, which may move the buffer. Bytes before 'at' already
        // have start codes.
        BYTE* p = samples.GetData() + at;
        const BYTE* end = samples.GetData() + samples.GetLength();
        while (end - p >= 4) {
            const DWORD n = IsoBe32(p);
            // At least 4 bytes are left here, so the subtraction cannot go negative. A length of 5
            // with 20 bytes left moves p by 9; with 8 left it ends the walk, as only 4 follow.
            if (n > (DWORD)(end - p - 4)) break;
            p[0] = 0; p[1] = 0; p[2] = 0; p[3] = 1;
            p += 4 + n;
        }
        if (TryHevcParameterSets(samples.GetData(), samples.GetLength())) return;
    }
}

HRESULT VideoSampleEntry::DeriveMpeg2SequenceHeader(IAsyncReader*) {
    if (m_configurationDerived || m_configuration.GetLength() != 0) return S_OK;
    // Set before the read, so a failed attempt is not repeated.
    m_configurationDerived = 1;
    CBuffer sample;
    HRESULT hr = ReadTrackSample(m_track, 0, kMaxDerivationBytes, &sample);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    const BYTE* data = sample.GetData();
    const BYTE* end = data + sample.GetLength();
    const BYTE* begin = nullptr;
    const BYTE* stop = end;
    // h is at the code byte, so h - 3 is the start of its 00 00 01 prefix. For codes B3, B5, B8
    // the run goes from the prefix of B3 up to that of B8: a B5 extension stays with its header.
    // Without a closing code it reaches the end of the sample.
    for (const BYTE* h = FindStartCode(data, sample.GetLength()); h; h = FindStartCode(h, (LONG)(end - h))) {
        if (*h == 0xB3) begin = h - 3;
        else if (*h == 0xB5) continue;
        else if (begin) { stop = h - 3; break; }
    }
    if (!begin || stop - begin > 0xFFFF) return VFW_S_NO_MORE_ITEMS;
    const LONG n = (LONG)(stop - begin);
    // The length goes in front, low byte first: 300 bytes give 2C 01 and 302 bytes in all. Hence
    // the 0xFFFF limit above.
    const BYTE len[2] = { (BYTE)n, (BYTE)(n >> 8) };
    if (FAILED(m_configuration.Assign(len, 2)) || FAILED(m_configuration.Append(begin, n))) return E_OUTOFMEMORY;
    return S_OK;
}

// Position 0 normally offers the entry's own code with the whole body as extra data, position 1 a
// mapped or plain FOURCC with the configuration. Codes settled before that split have one type, at
// position 0. extra points into this object's buffers, so use it before they change.
HRESULT VideoSampleEntry::GetVideoFormat(int position, GUID* subtype, DWORD* compression, const BYTE** extra,
                                         LONG* extraLength) {
    const DWORD code = m_type;
    const BYTE* config = m_configuration.GetData();
    const LONG configLength = m_configuration.GetLength();
    *extra = config;
    *extraLength = configLength;
    auto set = [&](const GUID& g, DWORD c) { *subtype = g; *compression = c; return S_OK; };
    auto body = [&]() { *extra = m_body.GetData(); *extraLength = m_body.GetLength(); };
    if (position < 0 || position > 1) return VFW_S_NO_MORE_ITEMS;
    if (m_objectTypeIndication == 0x61) {
        if (position) return VFW_S_NO_MORE_ITEMS;
        return set(MEDIASUBTYPE_VMP2, CodeToFourcc(IsoFourCC("VMP2")));
    }
    switch (code) {
    case IsoFourCC("vc-1"): {
        if (position) return VFW_S_NO_MORE_ITEMS;
        // Byte 0 is not tested: 00 00 01 0F in bytes 1 to 4 selects WVC1, and a shorter or
        // different configuration WMV3.
        const bool advanced = configLength >= 5 && config[1] == 0 && config[2] == 0 && config[3] == 1 && config[4] == 0x0F;
        const DWORD c = advanced ? IsoFourCC("WVC1") : IsoFourCC("WMV3");
        return set(FourccSubtype(c), CodeToFourcc(c));
    }
    case IsoFourCC("2vuy"):
    case IsoFourCC("2vuY"):
        if (position) return VFW_S_NO_MORE_ITEMS;
        return set(MEDIASUBTYPE_UYVY, CodeToFourcc(IsoFourCC("UYVY")));
    case IsoFourCC("yuv2"):
    case IsoFourCC("yuvs"):
        if (position) return VFW_S_NO_MORE_ITEMS;
        return set(MEDIASUBTYPE_YUY2, CodeToFourcc(IsoFourCC("YUY2")));
    default:
        break;
    }
    if (position == 0) {
        body();
        return set(IsoMediaSubtype(code), CodeToFourcc(code));
    }
    switch (code) {
    case IsoFourCC("s263"): return set(FourccSubtype(IsoFourCC("h263")), CodeToFourcc(IsoFourCC("h263")));
    case IsoFourCC("mp4v"): return set(FourccSubtype(IsoFourCC("MP4V")), CodeToFourcc(IsoFourCC("MP4V")));
    case IsoFourCC("mjpa"): return set(FourccSubtype(IsoFourCC("mjpg")), CodeToFourcc(IsoFourCC("mjpg")));
    case IsoFourCC("raw "):
        switch (m_depth) {
        case 1: return set(MEDIASUBTYPE_RGB1, 0);
        case 4: return set(MEDIASUBTYPE_RGB4, 0);
        case 8: return set(MEDIASUBTYPE_RGB8, 0);
        case 16: return set(MEDIASUBTYPE_RGB565, 0);
        case 24: return set(MEDIASUBTYPE_RGB24, 0);
        case 32: return set(MEDIASUBTYPE_RGB32, 0);
        default: return VFW_S_NO_MORE_ITEMS;
        }
    case IsoFourCC("hdv2"): return set(MEDIASUBTYPE_VMP2, CodeToFourcc(IsoFourCC("VMP2")));
    default: return set(FourccSubtype(code), CodeToFourcc(code));
    }
}

HRESULT VideoSampleEntry::GetMediaType(int position, CMediaType* mt, IAsyncReader* reader) {
    if (!mt) return E_POINTER;
    ResetMediaType(mt);
    if (!m_configurationDerived && m_type == IsoFourCC("hvc1") && (m_width == 0 || m_height == 0)) {
        m_configurationDerived = 1;
        DeriveHevcPictureSize();
    }
    bool noExtra = false;
    // Must precede GetVideoFormat, which hands out a pointer into m_configuration. With object
    // type 0x61 position 1 is refused anyway, so no sample is read.
    if (position == 1 && m_type == IsoFourCC("hdv2") && m_objectTypeIndication != 0x61) {
        const HRESULT hr = DeriveMpeg2SequenceHeader(reader);
        if (FAILED(hr)) return hr;
        // VFW_S_NO_MORE_ITEMS is a success code and passes the test above; the type is then
        // offered without extra data.
        noExtra = hr == VFW_S_NO_MORE_ITEMS;
    }
    GUID subtype;
    DWORD compression = 0;
    const BYTE* extra = nullptr;
    LONG extraLength = 0;
    HRESULT hr = GetVideoFormat(position, &subtype, &compression, &extra, &extraLength);
    if (hr != S_OK) return hr;
    if (noExtra || !extra) extraLength = 0;

    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&subtype);
    // Only VIDEOINFOHEADER2 has picture aspect fields, so a known pixel aspect selects it.
    const bool vih2 = m_pixelAspectPresent != 0;
    mt->SetFormatType(vih2 ? &FORMAT_VideoInfo2 : &FORMAT_VideoInfo);
    const ULONG head = vih2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
    BYTE* block = mt->AllocFormatBuffer(head + (ULONG)extraLength);
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, head);
    BITMAPINFOHEADER* bih;
    const TrackStatistics stats = GetTrackStatistics(m_track);
    if (vih2) {
        VIDEOINFOHEADER2* v = (VIDEOINFOHEADER2*)block;
        v->dwBitRate = stats.bytesPerSecond * 8;
        v->AvgTimePerFrame = stats.sampleDuration;
        LONG x = 0, y = 0;
        ApplyPixelAspect(&x, &y, m_width, m_height, m_horizontalSpacing, m_verticalSpacing);
        v->dwPictAspectRatioX = (DWORD)x;
        v->dwPictAspectRatioY = (DWORD)y;
        bih = &v->bmiHeader;
    } else {
        VIDEOINFOHEADER* v = (VIDEOINFOHEADER*)block;
        v->dwBitRate = stats.bytesPerSecond * 8;
        v->AvgTimePerFrame = stats.sampleDuration;
        bih = &v->bmiHeader;
    }
    // The extra bytes count in biSize because they are copied directly behind this header.
    bih->biSize = sizeof(BITMAPINFOHEADER) + (DWORD)extraLength;
    bih->biWidth = m_width;
    bih->biHeight = m_height;
    bih->biPlanes = 1;
    const bool packedYuv = compression == CodeToFourcc(IsoFourCC("YUY2")) || compression == CodeToFourcc(IsoFourCC("UYVY"));
    bih->biBitCount = packedYuv ? 16 : m_depth;
    bih->biCompression = compression;
    bih->biSizeImage = stats.sampleSize;
    // The upper 16 bits are whole pixels per inch; 10000 / 254 converts to pixels per metre and
    // 127 rounds: 72 gives 720127 / 254 = 2835. Even 65535 stays within 32 bits.
    bih->biXPelsPerMeter = (LONG)(((m_horizontalResolution >> 16) * 10000u + 127) / 254);
    bih->biYPelsPerMeter = (LONG)(((m_verticalResolution >> 16) * 10000u + 127) / 254);
    if (extraLength) std::memcpy(block + head, extra, (size_t)extraLength);
    return S_OK;
}
