/*
 * Turns a parsed video description into DirectShow format headers, and finds start codes,
 * four-character codes and codec data in raw bytes. The Fill methods read m_desc, so it has to be
 * filled in before they are called. On the reading side, GetCodecConfiguration narrows what
 * GetVideoExtraBytes finds behind a format header to the payload of one box. The search and
 * extraction functions return pointers into the caller's memory and copy nothing.
 */
#include "filters/isodmx/miniparser.h"
#include "filters/isodmx/mediatypes.h"
#include "filters/common/videoaspect.h"
#include <cstring>

CMiniParser::CMiniParser() : m_state(0), m_avgTimePerFrame(0) { std::memset(&m_desc, 0, sizeof(m_desc)); }

CMiniParser::~CMiniParser() {}

HRESULT CMiniParser::SetParameterSets(const BYTE* data, LONG size) { return m_parameterSets.Assign(data, size); }

// Frame duration in 100 ns units, rounded down: 25 frames per second give 400000. Both Fill
// methods for the video headers come through here, so they also update m_avgTimePerFrame.
LONGLONG CMiniParser::FrameTime() {
    // A rate of zero, below zero or not a number gives no frame time rather than an undefined conversion.
    const double rate = m_desc.frameRate;
    LONGLONG t = 0;
    if (rate > 0.0) {
        const double q = 10000000.0 / rate;
        // A tiny rate could give a quotient beyond the 64-bit range; it leaves t at 0.
        if (q < 9.2e18) t = (LONGLONG)q;
    }
    // The member goes through LONG, so it equals the returned value only while that fits 32 signed
    // bits.
    m_avgTimePerFrame = (LONGLONG)(LONG)t;
    return t;
}

void CMiniParser::FillBitmapInfoHeader(BITMAPINFOHEADER* bih) const {
    std::memset(bih, 0, sizeof(*bih));
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = (LONG)m_desc.width;
    bih->biHeight = (LONG)m_desc.height;
    bih->biPlanes = 1;
    bih->biBitCount = 24;
    bih->biCompression = 0;
    // DIBSIZE reads width, height and bit count, so those come first. Rows are padded to 4 bytes:
    // 854 x 480 gives 2564 * 480 = 1230720.
    bih->biSizeImage = DIBSIZE(*bih);
}

void CMiniParser::FillVideoInfoHeader(VIDEOINFOHEADER* vih) {
    std::memset(vih, 0, sizeof(*vih));
    vih->dwBitRate = m_desc.bitRate;
    vih->AvgTimePerFrame = FrameTime();
    FillBitmapInfoHeader(&vih->bmiHeader);
}

void CMiniParser::FillVideoInfoHeader2(VIDEOINFOHEADER2* vih2) {
    std::memset(vih2, 0, sizeof(*vih2));
    vih2->dwBitRate = m_desc.bitRate;
    vih2->AvgTimePerFrame = FrameTime();
    vih2->dwInterlaceFlags = m_desc.interlaced ? 1 : 0;
    // A sample aspect takes precedence over a display aspect; with neither, the picture size
    // itself serves as the ratio.
    if (m_desc.sampleAspectPresent) {
        LONG x = 0, y = 0;
        ApplyPixelAspect(&x, &y, (LONG)m_desc.width, (LONG)m_desc.height, m_desc.sampleAspectWidth,
                            m_desc.sampleAspectHeight);
        vih2->dwPictAspectRatioX = (DWORD)x;
        vih2->dwPictAspectRatioY = (DWORD)y;
    } else if (m_desc.displayAspectPresent) {
        vih2->dwPictAspectRatioX = m_desc.displayAspectX;
        vih2->dwPictAspectRatioY = m_desc.displayAspectY;
    } else {
        vih2->dwPictAspectRatioX = m_desc.width;
        vih2->dwPictAspectRatioY = m_desc.height;
    }
    FillBitmapInfoHeader(&vih2->bmiHeader);
}

// Returns the byte after the first 00 00 01, or null. At least two bytes must follow the prefix:
// 00 00 01 65 gives null, while 00 00 01 65 88 gives offset 3.
const BYTE* FindStartCode(const BYTE* data, LONG size) {
    if (!data || size < 4) return nullptr;
    const BYTE* p = data;
    const BYTE* end = data + size;
    for (;;) {
        p = (const BYTE*)std::memchr(p, 0, (size_t)(end - p));
        if (!p || p >= end - 4) return nullptr;  // a zero in the last four bytes starts no unit
        if (p[1] == 0 && p[2] == 1) return p + 3;
        ++p;
    }
}

// Finds the start of a prefix that the end of the buffer may have cut. The longest form is tested
// first, since a lone-zero test would split a trailing 00 00.
const BYTE* FindTrailingStartCodePart(const BYTE* data, LONG size) {
    if (!data || size <= 0) return nullptr;
    const BYTE* end = data + size;
    if (size >= 3 && end[-3] == 0 && end[-2] == 0 && end[-1] == 1) return end - 3;
    if (size >= 2 && end[-2] == 0 && end[-1] == 0) return end - 2;
    if (end[-1] == 0) return end - 1;
    return nullptr;
}

const BYTE* FindFourCC(const BYTE* begin, const BYTE* end, DWORD code) {
    if (!begin || !end || end - begin < 4) return nullptr;
    DWORD v = 0;
    for (const BYTE* p = begin; p < end; ++p) {
        v = (v << 8) | *p;
        // The position test keeps a code with leading zero bytes from matching before four bytes
        // have been shifted in.
        if (p - begin >= 3 && v == code) return p - 3;
    }
    return nullptr;
}

int ClassifyVideoFormatType(const GUID& ft) {
    if (IsEqualGUID(ft, FORMAT_VideoInfo)) return 1;
    if (IsEqualGUID(ft, FORMAT_VideoInfo2)) return 2;
    if (IsEqualGUID(ft, FORMAT_MPEG2Video)) return 3;
    return 0;
}

// On success *data points into the format block and lives only as long as it; with no extra bytes
// the result is S_OK, null and 0. A null block counts as size 0 and fails the size checks.
HRESULT GetVideoExtraBytes(const AM_MEDIA_TYPE* mt, const BYTE** data, LONG* length) {
    if (!mt || !data || !length) return E_POINTER;
    *data = nullptr;
    *length = 0;
    const BYTE* block = mt->pbFormat;
    const ULONG cb = block ? mt->cbFormat : 0;
    ULONG at = 0, n = 0;
    switch (ClassifyVideoFormatType(mt->formattype)) {
    case 3: {
        // The structure's 136 bytes include the first DWORD of dwSequenceHeader, which is why the
        // data begins at 132.
        if (cb < 136) return VFW_E_TYPE_NOT_ACCEPTED;
        const MPEG2VIDEOINFO* m = (const MPEG2VIDEOINFO*)block;
        at = 132;
        n = m->cbSequenceHeader;
        break;
    }
    case 2: {
        if (cb < 112) return VFW_E_TYPE_NOT_ACCEPTED;
        const DWORD bi = ((const VIDEOINFOHEADER2*)block)->bmiHeader.biSize;
        at = 112;
        // A biSize above the plain header's 40 bytes counts the data behind it: 82 means 42 bytes
        // at offset 112.
        n = bi > 40 ? bi - 40 : 0;
        break;
    }
    case 1: {
        if (cb < 88) return VFW_E_TYPE_NOT_ACCEPTED;
        const DWORD bi = ((const VIDEOINFOHEADER*)block)->bmiHeader.biSize;
        at = 88;
        n = bi > 40 ? bi - 40 : 0;
        break;
    }
    default:
        return VFW_E_INVALID_MEDIA_TYPE;
    }
    // The header's own count must lie inside the block it came with.
    if ((ULONGLONG)at + n > cb) return VFW_E_TYPE_NOT_ACCEPTED;
    const BYTE* p = block + at;
    if (IsEqualGUID(mt->subtype, MEDIASUBTYPE_V264) && n >= 3) {
        // The first two bytes are read as a little-endian length that includes themselves: with n
        // = 42, 2A 00 leaves 40 bytes. A value outside 2..n leaves the block whole, as when it
        // begins 00 00.
        const ULONG v = p[0] | ((ULONG)p[1] << 8);
        if (v >= 2 && v <= n) {
            p += 2;
            n = v - 2;
        }
    }
    *data = n ? p : nullptr;
    *length = (LONG)n;
    return S_OK;
}

// Other subtypes, and blocks without the expected box, get the extra bytes unnarrowed with S_OK.
// When a box is malformed the outputs still hold those bytes, so the result has to be checked
// first.
HRESULT GetCodecConfiguration(const AM_MEDIA_TYPE* mt, const BYTE** data, LONG* length) {
    HRESULT hr = GetVideoExtraBytes(mt, data, length);
    if (FAILED(hr) || *length == 0) return hr;
    DWORD code = 0;
    if (!IsIsoMediaSubtype(mt->subtype, &code)) return hr;
    DWORD box = 0;
    if (code == IsoCode("avc1")) box = IsoCode("avcC");
    else if (code == IsoCode("hvc1") || code == IsoCode("hev1") || code == IsoCode("HVC1") || code == IsoCode("HEV1"))
        box = IsoCode("hvcC");
    if (!box) return hr;
    const BYTE* begin = *data;
    const BYTE* end = begin + *length;
    const BYTE* at = FindFourCC(begin, end, box);
    if (!at) return hr;
    // The box size sits in the four bytes before the type, so a match nearer the start has no size
    // to read.
    if (at - begin < 4) return VFW_E_INVALID_MEDIA_TYPE;
    const BYTE* b = at - 4;
    const DWORD size = ((DWORD)b[0] << 24) | ((DWORD)b[1] << 16) | ((DWORD)b[2] << 8) | b[3];
    // The size includes the 8-byte box header and may not pass the end of the data: 49 gives 41
    // payload bytes, and 8 gives an empty payload.
    if (size < 8 || size > (DWORD)(end - b)) return VFW_E_INVALID_MEDIA_TYPE;
    *data = b + 8;
    *length = (LONG)(size - 8);
    return S_OK;
}
