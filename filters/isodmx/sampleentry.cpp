// The sample-entry base: fixed fields, the body and its child boxes, and the
// configuration boxes every kind shares.
#include "filters/isodmx/sampleentry.h"
#include "filters/isodmx/trak.h"
#include "filters/common/trace.h"
#include <cstring>

// The start value of m_objectTypeIndication lies outside the range of a byte, so it cannot be
// mistaken for a code that ParseEsds stores.
SampleEntry::SampleEntry(Box& header, trakBox* track)
    : Box(header), m_track(track), m_dataReferenceIndex(0), m_kind(SAMPLE_ENTRY_PLAIN),
      m_objectTypeIndication(0xFFFFFFFF) {}

SampleEntry::~SampleEntry() {
    m_configuration.Free();
    m_body.Free();
}

// The whole payload is charged to the parent's count at once. From then on m_size is the entry's
// own budget: each field read lowers it, and what is left is the size that LoadBody reads.
HRESULT SampleEntry::ReadCommonFields(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) {
    if (*remaining < m_size) return ISO_E_FORMAT;
    *remaining -= m_size;
    HRESULT hr = SkipBytes(position, &m_size, 6);
    if (hr == S_OK) hr = ReadU16(reader, position, &m_size, &m_dataReferenceIndex);
    return hr;
}

HRESULT SampleEntry::ReadHeader(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) {
    return ReadCommonFields(reader, position, remaining);
}

HRESULT SampleEntry::LoadBody(IAsyncReader* reader, LONGLONG* position) {
    if (m_size <= 0) return S_OK;
    // The body is read whole: it must lie inside the data the reader has.
    LONGLONG total = 0, available = 0;
    if (!reader) return E_POINTER;
    // Checked before the allocation, so a declared size beyond the end of the data costs no
    // memory. Comparing m_size with total - *position avoids a sum that could overflow. If Length
    // fails, the check is passed over and the read decides.
    if (SUCCEEDED(reader->Length(&total, &available)) && (*position > total || m_size > total - *position))
        return ISO_E_SHORT;
    if (m_size > 0x7FFFFFFF) return E_OUTOFMEMORY;
    const LONG n = (LONG)m_size;
    if (FAILED(m_body.Assign(nullptr, n))) return E_OUTOFMEMORY;
    HRESULT hr = Read(reader, *position, n, m_body.GetData());
    // Any code but S_OK, even a success code, drops the body, so children are not parsed from
    // bytes that were not filled.
    if (hr != S_OK) {
        m_body.Free();
        return hr;
    }
    *position += n;
    ParseChildren(m_body.GetData(), n);  // a malformed child leaves what the earlier ones gave
    return S_OK;
}

HRESULT SampleEntry::CheckChildHeader(Box* box, const BYTE** cursor, LONGLONG* remaining) {
    box->ParseHeader(cursor, remaining);
    return (*remaining < box->m_size) ? ISO_E_FORMAT : S_OK;
}

// Handlers get the payload pointer by value, so only ParseHeader and ParsePayload can move the
// cursor. With commonOnly the virtual HandleChild is bypassed, which keeps a container opened by a
// handler from being opened again inside itself.
HRESULT SampleEntry::WalkChildren(const BYTE* data, LONGLONG size, bool commonOnly) {
    const BYTE* cursor = data;
    LONGLONG remaining = size;
    // Eight bytes or fewer at the end are ignored, such as a 4-byte zero terminator.
    while (remaining > 8) {
        Box child;
        HRESULT hr = child.ParseHeader(&cursor, &remaining);
        if (FAILED(hr)) return hr;
        hr = commonOnly ? HandleCommonChild(child, cursor, child.m_size) : HandleChild(child, cursor, child.m_size);
        if (hr == S_OK) {
            child.ParsePayload(&cursor, &remaining);
            continue;
        }
        // The stop code becomes S_OK here, so an early end looks like a complete walk to the
        // caller.
        return hr == SAMPLE_ENTRY_STOP ? S_OK : hr;
    }
    return S_OK;
}

HRESULT SampleEntry::ParseChildren(const BYTE* data, LONGLONG size) { return WalkChildren(data, size, false); }

HRESULT SampleEntry::HandleChild(Box& child, const BYTE* payload, LONGLONG size) {
    return HandleCommonChild(child, payload, size);
}

// The handlers that store a configuration share m_configuration, so a later child replaces what an
// earlier one gave. Unknown types are passed over.
HRESULT SampleEntry::HandleCommonChild(Box& child, const BYTE* payload, LONGLONG size) {
    switch (child.m_type) {
    case IsoFourCC("esds"): return ParseEsds(child, payload, size);
    case IsoFourCC("wfex"): return ParseWfex(child, payload, size);
    case IsoFourCC("dvc1"): return ParseDvc1(child, payload, size);
    case IsoFourCC("avcC"): return ParseAvcC(child, payload, size);
    case IsoFourCC("hvcC"): return ParseHvcC(child, payload, size);
    case IsoFourCC("colr"): return ParseColr(child, payload, size);
    case IsoFourCC("pasp"): return ParsePasp(child, payload, size);
    default: return S_OK;
    }
}

// Unlike LoadBody, this hands a failure in the children back to the caller; the new body stays in
// place even then.
HRESULT SampleEntry::SetBody(LONG size, const BYTE* data) {
    if (size < 0) return E_INVALIDARG;
    if (FAILED(m_body.Assign(data, size))) return E_OUTOFMEMORY;
    m_size = size;
    return ParseChildren(m_body.GetData(), size);
}

namespace {
// A cursor that takes bytes only from inside its count.
struct EsCursor {
    const BYTE* p;
    DWORD left;
    bool Take(DWORD n) {
        if (n > left) return false;
        p += n;
        left -= n;
        return true;
    }
    bool Byte(BYTE* b) {
        if (!left) return false;
        *b = *p;
        return Take(1);
    }
    // A descriptor length: 7 bits a byte, ending at a byte below 0x80 or once
    // the value reaches 0x1FFFFFFF.
    bool Length(DWORD* value) {
        // The bytes 0x81 0x10 give 1 * 128 + 16 = 144; the padded form 0x80 0x80 0x80 0x22 gives
        // 34.
        DWORD v = 0;
        for (;;) {
            BYTE b;
            if (!Byte(&b)) return false;
            v = (v << 7) | (b & 0x7F);
            if (b < 0x80 || v >= 0x1FFFFFFF) break;
        }
        *value = v;
        return true;
    }
};
}  // namespace

// Descends through nested descriptors: elementary stream, decoder configuration, decoder specific
// information. Each length is checked against the enclosing cursor, so an inner descriptor cannot
// reach past the outer one. A length larger than its container is E_FAIL; data that ends too early
// is ISO_E_SHORT.
HRESULT SampleEntry::ParseEsds(Box& box, const BYTE* payload, LONGLONG size) {
    EsCursor c{ payload, (DWORD)size };
    if (!c.Take(4)) return ISO_E_SHORT;  // version and flags
    DWORD esLength = 0;
    if (!c.Take(1) || !c.Length(&esLength)) return ISO_E_SHORT;
    if (esLength > c.left) return E_FAIL;
    if (esLength < 2) return ISO_E_SHORT;
    EsCursor es{ c.p, esLength };
    BYTE flags = 0;
    if (!es.Take(2) || !es.Byte(&flags)) return ISO_E_SHORT;
    // The flags announce optional fields: 0x80 a 2-byte stream dependency, 0x40 a URL behind its
    // length byte, 0x20 a 2-byte clock reference ID.
    if ((flags & 0x80) && !es.Take(2)) return ISO_E_SHORT;
    if (flags & 0x40) {
        BYTE urlLength = 0;
        if (!es.Byte(&urlLength) || !es.Take(urlLength)) return ISO_E_SHORT;
    }
    if ((flags & 0x20) && !es.Take(2)) return ISO_E_SHORT;
    DWORD dcLength = 0;
    if (!es.Take(1) || !es.Length(&dcLength)) return ISO_E_SHORT;
    if (dcLength > es.left) return E_FAIL;
    if (dcLength == 0) return ISO_E_SHORT;
    EsCursor dc{ es.p, dcLength };
    BYTE oti = 0;
    if (!dc.Byte(&oti)) return ISO_E_SHORT;
    // Stored before the remaining checks, so the code survives a failure further on.
    m_objectTypeIndication = oti;
    if (!dc.Take(12)) return ISO_E_SHORT;
    // The decoder configuration may end here; m_configuration then keeps what it had.
    if (dc.left == 0) return S_OK;
    DWORD dsiLength = 0;
    if (!dc.Take(1) || !dc.Length(&dsiLength)) return ISO_E_SHORT;
    if (dsiLength > dc.left) return E_FAIL;
    return FAILED(m_configuration.Assign(dc.p, (LONG)dsiLength)) ? E_OUTOFMEMORY : S_OK;
}

HRESULT SampleEntry::ParseWfex(Box&, const BYTE* payload, LONGLONG size) {
    return FAILED(m_configuration.Assign(payload, (LONG)size)) ? E_OUTOFMEMORY : S_OK;
}

HRESULT SampleEntry::ParseAvcC(Box&, const BYTE* payload, LONGLONG size) {
    return FAILED(m_configuration.Assign(payload, (LONG)size)) ? E_OUTOFMEMORY : S_OK;
}

HRESULT SampleEntry::ParseHvcC(Box&, const BYTE* payload, LONGLONG size) {
    return FAILED(m_configuration.Assign(payload, (LONG)size)) ? E_OUTOFMEMORY : S_OK;
}

HRESULT SampleEntry::ParseDvc1(Box&, const BYTE* payload, LONGLONG size) {
    // A payload shorter than the part it skips leaves the configuration as it was.
    if (size < 1) return S_OK;
    if ((payload[0] & 0xF0) == 0xC0) {
        if (size < 7) return S_OK;
        const BYTE* p = payload + 7;
        const LONG n = (LONG)(size - 7);
        // 00 00 01 0F is the start code of a VC-1 sequence header. Data that begins with it gets
        // one byte 0x01 in front: a payload of 27 bytes gives n = 20 and a configuration of 21.
        const bool startCode = n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0x0F;
        if (FAILED(m_configuration.Assign(nullptr, n + (startCode ? 1 : 0)))) return E_OUTOFMEMORY;
        BYTE* d = m_configuration.GetData();
        if (startCode) *d++ = 0x01;
        std::memcpy(d, p, (size_t)n);
        return S_OK;
    }
    if (size < 16) return S_OK;
    return FAILED(m_configuration.Assign(payload + 16, (LONG)(size - 16))) ? E_OUTOFMEMORY : S_OK;
}

HRESULT SampleEntry::ParseColr(Box&, const BYTE* payload, LONGLONG size) {
    // Colour information does not reach the media type; an old layout that
    // repeats the code gets a diagnostic when its values are not the usual ones.
    if (size < 8) return S_OK;
    if (std::memcmp(payload, "colr", 4) == 0 && size >= 10) {
        const int primaries = IsoBe16(payload + 4), transfer = IsoBe16(payload + 6), matrix = IsoBe16(payload + 8);
        if (!(transfer == 1 && (matrix == 1 || matrix == 6)))
            TracePrintf("\n   WARNING! colr box detected with non-standard values (%d, %d, %d)", primaries, transfer,
                        matrix);
    }
    return S_OK;
}

HRESULT SampleEntry::ParsePasp(Box&, const BYTE*, LONGLONG) { return S_OK; }

HRESULT SampleEntry::GetMediaType(int, CMediaType*, IAsyncReader*) { return E_UNEXPECTED; }

BOOL SampleEntry::IsKeyFrameSeekCodec() const {
    return m_type == IsoFourCC("s263") || m_type == IsoFourCC("mp4v") || m_type == IsoFourCC("avc1") ||
           m_type == IsoFourCC("vc1 ");
}

void SampleEntry::ResetMediaType(CMediaType* mt) {
    // The old format block has to go first: InitMediaType clears the pointer to it, and the block
    // would leak.
    FreeMediaType(*mt);
    mt->InitMediaType();
}
