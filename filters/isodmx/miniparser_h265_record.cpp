/*
 * Converts HEVC parameter sets between the 'hvcC' record or box and start-code units, applies that
 * to whole media types, and classifies frames from their slice headers. ConvertHevcMediaType first
 * brings the format block to VIDEOINFOHEADER, then passes the extra bytes after it through
 * HevcRecordToAnnexB, through BuildHevcRecord, or through a plain change of the 8-byte box header,
 * and writes block and subtype back. GetHevcSliceType takes field widths from a CMiniParserH265,
 * which must have decoded the stream's SPS and PPS beforehand.
 */
#include "filters/isodmx/miniparser_h265.h"
#include "filters/isodmx/mediatypes.h"
#include <cstring>

static const BYTE kStartCode[4] = { 0, 0, 0, 1 };

static inline DWORD Be32(const BYTE* p) { return ((DWORD)p[0] << 24) | ((DWORD)p[1] << 16) | ((DWORD)p[2] << 8) | p[3]; }

BOOL IsH265Code(DWORD code) { return code == IsoCode("H265") || code == IsoCode("h265"); }

BOOL IsHevcEntryCode(DWORD code) {
    return code == IsoCode("hvc1") || code == IsoCode("HVC1") || code == IsoCode("hev1") || code == IsoCode("HEV1");
}

BOOL IsH265FourccSubtype(const GUID& g) { return IsFourccTemplate(g) && IsH265Code(FourccToCode(g.Data1)); }

// The sample-entry form is tried first, and only a GUID that is not one is read as a FOURCC, so
// one comparison serves both forms.
BOOL IsHev1Subtype(const GUID& g) {
    DWORD code = 0;
    if (!IsIsoMediaSubtype(g, &code)) {
        if (!IsFourccTemplate(g)) return FALSE;
        code = FourccToCode(g.Data1);
    }
    return code == IsoCode("hev1") || code == IsoCode("HEV1");
}

BOOL IsHevcSubtype(const GUID& g) {
    DWORD code = 0;
    if (!IsIsoMediaSubtype(g, &code)) {
        if (!IsFourccTemplate(g)) return FALSE;
        code = FourccToCode(g.Data1);
    }
    return IsHevcEntryCode(code);
}

// The units are collected in tmp, so a record that breaks off midway leaves out empty rather than
// half filled. data must not lie inside out, which is cleared before data is read.
HRESULT HevcRecordToAnnexB(const BYTE* data, LONG size, CBuffer* out) {
    if (!out) return E_POINTER;
    out->Clear();
    if (!data || size <= 0) return E_FAIL;
    const BYTE* rec = data;
    LONG len = size;
    // The match points at the code itself, with the box size in the four bytes before it. Without
    // a match the whole input is taken as a bare record.
    const BYTE* at = FindFourCC(data, data + size, IsoCode("hvcC"));
    if (at) {
        if (at - data < 4) return VFW_E_INVALID_MEDIA_TYPE;
        const BYTE* box = at - 4;
        const DWORD boxSize = Be32(box);
        // The size includes the 8 header bytes, so 9 is the least that leaves a payload, and the
        // box must end within data. Sizes 0 and 1, which have special meanings in the container
        // format, are refused as well.
        if (boxSize < 9 || boxSize > (DWORD)(data + size - box)) return VFW_E_INVALID_MEDIA_TYPE;
        rec = box + 8;
        len = (LONG)boxSize - 8;
    }
    // The fixed part is 22 bytes, followed by the array count at offset 22.
    if (len < 23) return E_FAIL;
    const BYTE* end = rec + len;
    const unsigned arrays = rec[22];
    const BYTE* p = rec + 23;
    CBuffer tmp;
    for (unsigned a = 0; a < arrays; ++a) {
        // An array starts with a type byte, ignored here because each unit has its own header, and
        // a 16-bit unit count: A0 00 01 announces one unit.
        if (end - p < 3) return E_FAIL;
        const unsigned units = ((unsigned)p[1] << 8) | p[2];
        p += 3;
        for (unsigned u = 0; u < units; ++u) {
            if (end - p < 2) return E_FAIL;
            const LONG n = (LONG)(((unsigned)p[0] << 8) | p[1]);
            p += 2;
            // n is compared with the bytes left before p moves, so p cannot pass the end of the
            // record.
            if (n > end - p) return E_FAIL;
            if (FAILED(tmp.Append(kStartCode, 4)) || FAILED(tmp.Append(p, n))) return VFW_E_INVALID_MEDIA_TYPE;
            p += n;
        }
    }
    return out->Assign(tmp.GetData(), tmp.GetLength());
}

// The units of one type in start-code data: for each, its bytes (header included).
static HRESULT AppendHevcArray(const BYTE* data, LONG size, int type, bool complete, CBuffer* out,
                               BYTE* arrayCount) {
    const BYTE* end = data + size;
    // An offset, not a pointer, because each Append may move the buffer's storage.
    LONG headAt = -1;
    unsigned count = 0;
    for (const BYTE* h = FindStartCode(data, size); h; ) {
        const BYTE* next = FindStartCode(h, (LONG)(end - h));
        // The type sits in bits 1 to 6 of the first header byte: 0x42 gives 33. A unit with the
        // top bit set is left out.
        if (((*h >> 1) & 0x3F) == type && !(*h & 0x80)) {
            const BYTE* stop = end;
            if (next) {
                // next points just past 00 00 01, so the unit ends three bytes earlier. One more
                // zero is dropped because it may belong to a four-byte start code; the last unit
                // runs to the end of the data.
                stop = next - 3;
                if (stop > h && stop[-1] == 0) --stop;
            }
            const LONG n = (LONG)(stop - h);
            // Unit length and unit count are both stored in 16 bits.
            if (n > 0xFFFF || count == 0xFFFF) return E_FAIL;
            // The array header is written at the first matching unit, so a type without units adds
            // no array and leaves arrayCount alone.
            if (headAt < 0) {
                headAt = out->GetLength();
                // The top bit declares that all units of this type are in the record: type 32
                // becomes 0xA0 when complete and 0x20 otherwise.
                const BYTE head[3] = { (BYTE)(type | (complete ? 0x80 : 0)), 0, 0 };
                HRESULT hr = out->Append(head, 3);
                if (FAILED(hr)) return hr;
                ++*arrayCount;
            }
            const BYTE len[2] = { (BYTE)(n >> 8), (BYTE)n };
            HRESULT hr = out->Append(len, 2);
            if (SUCCEEDED(hr)) hr = out->Append(h, n);
            if (FAILED(hr)) return hr;
            ++count;
            // The count is patched after every unit, through a freshly fetched data pointer.
            out->GetData()[headAt + 1] = (BYTE)(count >> 8);
            out->GetData()[headAt + 2] = (BYTE)count;
        }
        h = next;
    }
    return S_OK;
}

// Parsing comes first and both proves that VPS, SPS and PPS are present and supplies the header
// fields; the units themselves are then copied from data unchanged. As data is read again after
// out is cleared, it must not lie inside out.
HRESULT BuildHevcRecord(const BYTE* data, LONG size, CBuffer* out, int form) {
    if (!out) return E_POINTER;
    if (form < 0 || form > 3) return E_INVALIDARG;
    CMiniParserH265* parser = new CMiniParserH265();
    if (!parser) return E_OUTOFMEMORY;
    MiniPictureDescription desc;
    HRESULT hr = parser->ParseParameterSets(&desc, data, size);
    // The parser reports an incomplete set as 2, a success code, so FAILED would let it through.
    if (hr != 0) {
        delete parser;
        return hr == E_OUTOFMEMORY ? hr : E_INVALIDARG;
    }
    out->Clear();
    if (!out->Reserve(23)) {
        delete parser;
        return E_OUTOFMEMORY;
    }
    const H265ProfileTierLevel& ptl = parser->Vps().ptl;
    const H265Sps& sps = parser->Sps();
    BYTE head[23] = {};
    head[0] = 1;
    // Two bits of profile space, one of tier, five of profile: tier 1 with profile 2 gives 0x22.
    head[1] = (BYTE)((ptl.profileSpace << 6) | (ptl.tier << 5) | (ptl.profileIdc & 0x1F));
    head[2] = (BYTE)(ptl.compatibility >> 24);
    head[3] = (BYTE)(ptl.compatibility >> 16);
    head[4] = (BYTE)(ptl.compatibility >> 8);
    head[5] = (BYTE)ptl.compatibility;
    // Only these four constraint flags are carried over; the low half of this byte and bytes 7 to
    // 11 stay zero.
    head[6] = (BYTE)((ptl.progressive << 7) | (ptl.interlaced << 6) | (ptl.nonPacked << 5) | (ptl.frameOnly << 4));
    head[12] = ptl.levelIdc;
    const DWORD seg = (sps.vuiPresent && sps.vui.bitstreamRestriction) ? sps.vui.minSpatialSegmentationIdc : 0;
    // A 12-bit value under four reserved one bits: 0x123 is stored as F1 23.
    head[13] = (BYTE)(0xF0 | ((seg >> 8) & 0x0F));
    head[14] = (BYTE)seg;
    head[15] = 0xFC;
    // The reserved high bits are ones here and in the next two bytes. 4:2:0 video with 10 bits per
    // sample gives FD FA FA.
    head[16] = (BYTE)(0xFC | (sps.chromaFormatIdc & 3));
    head[17] = (BYTE)(0xF8 | (sps.bitDepthLumaMinus8 & 7));
    head[18] = (BYTE)(0xF8 | (sps.bitDepthChromaMinus8 & 7));
    // The low two bits say that samples use 4-byte unit lengths (3 + 1); bit 2 is temporal
    // nesting. The frame rate and layer count fields stay zero, meaning unspecified.
    head[21] = sps.temporalIdNesting ? 0x07 : 0x03;
    // ptl and sps refer into the parser and must not be used after this.
    delete parser;
    hr = out->Append(head, 23);
    if (FAILED(hr)) return hr;
    const bool hvc1 = form == 0 || form == 1;
    // VPS, SPS, PPS and prefix SEI, in the order they are written. SEI is not marked complete even
    // in the 'hvc1' forms.
    static const int kTypes[4] = { 32, 33, 34, 39 };
    BYTE arrays = 0;
    for (int t : kTypes) {
        hr = AppendHevcArray(data, size, t, hvc1 && t != 39, out, &arrays);
        out->GetData()[22] = arrays;
        if (FAILED(hr)) return hr;
    }
    if (form == 0 || form == 2) {
        const LONG n = out->GetLength();
        BYTE* tail = nullptr;
        // The box size is known only now, so the buffer grows by 8 and the record shifts up to
        // make room. GetData comes after the growth, which may move the storage, and the
        // overlapping shift needs memmove.
        hr = out->GetAppendPointer(&tail, 8);
        if (FAILED(hr)) return hr;
        out->SetLength(n + 8);
        BYTE* p = out->GetData();
        std::memmove(p + 8, p, (size_t)n);
        const DWORD total = (DWORD)n + 8;
        p[0] = (BYTE)(total >> 24); p[1] = (BYTE)(total >> 16); p[2] = (BYTE)(total >> 8); p[3] = (BYTE)total;
        p[4] = 'h'; p[5] = 'v'; p[6] = 'c'; p[7] = 'C';
    }
    return S_OK;
}

// The format block as a VIDEOINFOHEADER: the fields a conversion carries, with the
// extra bytes that follow the bitmap header (for MPEG-2 video, the sequence header).
static HRESULT ToVideoInfo(CMediaType* mt) {
    const int kind = ClassifyVideoFormatType(mt->formattype);
    if (kind == 1) return S_OK;
    if (kind == 0) return E_INVALIDARG;
    const BYTE* block = mt->Format();
    const ULONG cb = block ? mt->FormatLength() : 0;
    const BYTE* extra = nullptr;
    LONG extraLen = 0;
    HRESULT hr = GetVideoExtraBytes(mt, &extra, &extraLen);
    if (FAILED(hr)) return VFW_E_INVALID_MEDIA_TYPE;
    (void)cb;
    // The two header structures agree only up to AvgTimePerFrame; in VIDEOINFOHEADER2 further
    // fields precede the bitmap header, so the fields are copied one by one and the extra ones are
    // dropped.
    const VIDEOINFOHEADER2* v2 = (const VIDEOINFOHEADER2*)block;
    VIDEOINFOHEADER vih = {};
    vih.rcSource = v2->rcSource;
    vih.rcTarget = v2->rcTarget;
    vih.dwBitRate = v2->dwBitRate;
    vih.dwBitErrorRate = v2->dwBitErrorRate;
    vih.AvgTimePerFrame = v2->AvgTimePerFrame;
    vih.bmiHeader = v2->bmiHeader;
    // biSize counts the extra bytes too: 40 + 60 gives 100.
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER) + extraLen;
    CBuffer copy;
    if (FAILED(copy.Append(&vih, sizeof(vih))) || FAILED(copy.Append(extra, extraLen))) return E_OUTOFMEMORY;
    if (!mt->SetFormat(copy.GetData(), copy.GetLength())) return E_OUTOFMEMORY;
    mt->SetFormatType(&FORMAT_VideoInfo);
    return S_OK;
}

// Replaces the format block by a VIDEOINFOHEADER (kept from the type) and the bytes.
static HRESULT SetVideoInfoWithExtra(CMediaType* mt, const BYTE* bytes, LONG n, DWORD compression, const GUID& sub) {
    // The format block must hold at least a full VIDEOINFOHEADER; ConvertHevcMediaType checks this
    // before calling.
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt->Format(), sizeof(vih));
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER) + n;
    vih.bmiHeader.biCompression = compression;
    CBuffer block;
    if (FAILED(block.Append(&vih, sizeof(vih))) || FAILED(block.Append(bytes, n))) return E_OUTOFMEMORY;
    if (!mt->SetFormat(block.GetData(), block.GetLength())) return E_OUTOFMEMORY;
    // Set last, so a failed allocation leaves the old subtype in place.
    mt->SetSubtype(&sub);
    return S_OK;
}

// On failure the subtype is unchanged, but the format block may already have become a
// VIDEOINFOHEADER.
HRESULT ConvertHevcMediaType(CMediaType* mt, int target) {
    if (!mt) return E_POINTER;
    if (target < 0 || target > 4) return E_INVALIDARG;
    HRESULT hr = ToVideoInfo(mt);
    if (FAILED(hr)) return hr;
    if (!mt->Format() || mt->FormatLength() < sizeof(VIDEOINFOHEADER)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (target == 4) {
        if (IsH265FourccSubtype(mt->subtype)) return S_OK;
        if (!IsHevcSubtype(mt->subtype)) return VFW_E_INVALID_MEDIA_TYPE;
        const BYTE* cfg = nullptr;
        LONG cfgLen = 0;
        if (FAILED(GetCodecConfiguration(mt, &cfg, &cfgLen)) || cfgLen == 0) return VFW_E_INVALID_MEDIA_TYPE;
        CBuffer annexB;
        if (FAILED(HevcRecordToAnnexB(cfg, cfgLen, &annexB))) return VFW_E_INVALID_MEDIA_TYPE;
        return SetVideoInfoWithExtra(mt, annexB.GetData(), annexB.GetLength(), CodeToFourcc(IsoCode("h265")),
                                     FourccSubtype(IsoCode("h265")));
    }
    // Targets 0 and 1 are 'hvc1', 2 and 3 'hev1', and the even ones carry the box header: 3 is
    // 'hev1' with a bare record.
    const DWORD targetCode = target < 2 ? IsoCode("hvc1") : IsoCode("hev1");
    const bool targetBox = target == 0 || target == 2;
    const GUID targetSub = targetBox ? IsoMediaSubtype(targetCode) : FourccSubtype(targetCode);
    if (IsEqualGUID(mt->subtype, targetSub)) return S_OK;
    const BYTE* extra = nullptr;
    LONG extraLen = 0;
    if (FAILED(GetVideoExtraBytes(mt, &extra, &extraLen)) || extraLen == 0) return VFW_E_INVALID_MEDIA_TYPE;
    CBuffer bytes;
    DWORD code = 0;
    if (IsH265FourccSubtype(mt->subtype)) {
        // Targets 0 to 3 have the same meaning as the forms of BuildHevcRecord, so the number is
        // passed straight on.
        hr = BuildHevcRecord(extra, extraLen, &bytes, target);
        if (FAILED(hr)) return hr;
    } else if (IsIsoMediaSubtype(mt->subtype, &code) && IsHevcEntryCode(code)) {
        // Sample-entry types hold the whole box, FOURCC types only the record. Between 'hvc1' and
        // 'hev1' the record's bytes stay as they are, completeness bits included.
        if (targetBox) {
            hr = bytes.Assign(extra, extraLen);
        } else {
            if (extraLen < 8) return VFW_E_INVALID_MEDIA_TYPE;
            hr = bytes.Assign(extra + 8, extraLen - 8);
        }
    } else if (IsFourccTemplate(mt->subtype) && IsHevcEntryCode(FourccToCode(mt->subtype.Data1))) {
        if (targetBox) {
            const DWORD total = (DWORD)extraLen + 8;
            const BYTE head[8] = { (BYTE)(total >> 24), (BYTE)(total >> 16), (BYTE)(total >> 8), (BYTE)total,
                                   'h', 'v', 'c', 'C' };
            hr = bytes.Append(head, 8);
            if (SUCCEEDED(hr)) hr = bytes.Append(extra, extraLen);
        } else {
            hr = bytes.Assign(extra, extraLen);
        }
    } else {
        return VFW_E_INVALID_MEDIA_TYPE;
    }
    if (FAILED(hr)) return hr;
    return SetVideoInfoWithExtra(mt, bytes.GetData(), bytes.GetLength(), targetSub.Data1, targetSub);
}

int IsFirstSliceSegment(const CMiniParserH265* parser, const BYTE* unit, LONG size) {
    if (!unit || size < 5) return 0;
    // The flag is the first bit after the 2-byte unit header.
    CNalBitReader b(unit + 2, unit + size);
    const int first = (int)b.ReadBit();
    return b.Overrun() ? 6 : first;
}

int GetHevcSliceType(const CMiniParserH265* parser, const BYTE* unit, LONG size) {
    if (!parser || !unit || size < 3) return 6;
    const int type = (unit[0] >> 1) & 0x3F;
    CNalBitReader b(unit + 2, unit + size);
    const DWORD first = b.ReadBit();
    // Unit types 16 to 23 carry one more flag before the PPS id.
    if (type >= 16 && type <= 23) b.ReadBit();
    b.ReadUe();  // PPS id
    const H265Pps& pps = parser->Pps();
    const H265Sps& sps = parser->Sps();
    if (b.Overrun() || b.Failed()) return 6;
    // In later segments other fields precede the slice type, so it is not read.
    if (!first) return 3;
    b.Skip(pps.numExtraSliceHeaderBits);
    const DWORD sliceType = b.ReadUe();
    // The fields from here on are read only to confirm that the header is not cut short; their
    // values are dropped.
    if (pps.outputFlagPresent) b.ReadBit();
    if (sps.separateColourPlane) b.Read(2);
    // IDR units (19 and 20) carry no picture order count. For others its width comes from the SPS:
    // a stored 4 means 8 bits.
    if (type != 19 && type != 20) {
        b.Read(sps.log2MaxPocLsbMinus4 + 4);
        b.ReadBit();
    }
    if (b.Overrun() || b.Failed()) return 6;
    // The coded values are 0 for B, 1 for P and 2 for I.
    switch (sliceType) {
    case 0: return 3;
    case 1: return 2;
    case 2: return 1;
    default: return 6;
    }
}

int GetHevcFrameType(const CMiniParserH265* parser, const BYTE* data, LONG size) {
    if (!data || size <= 0) return 6;
    const BYTE* end = data + size;
    const BYTE* p = data;
    while (p < end && *p == 0) ++p;
    // The data must open with a start code: two or more zeros, then 1.
    if (p - data < 2 || p >= end || *p != 1) return 6;
    const BYTE* h = p + 1;
    for (;;) {
        if (end - h < 2) return 6;
        const int type = (*h >> 1) & 0x3F;
        // An IDR slice or a VPS settles the answer without reading a slice header.
        if (type == 19 || type == 20 || type == 32) return 1;
        // Types up to 9 are ordinary slices, and the first one found decides. Other units are
        // passed over.
        if (type <= 9) {
            const BYTE* next = FindStartCode(h, (LONG)(end - h));
            const BYTE* stop = next ? next - 3 : end;
            return GetHevcSliceType(parser, h, (LONG)(stop - h));
        }
        const BYTE* next = FindStartCode(h, (LONG)(end - h));
        if (!next || end - next < 5) return 6;
        h = next;
    }
}
