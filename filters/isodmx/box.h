// The box layer of the ISO parser: box headers and payloads, read either
// through an IAsyncReader at a 64-bit file position (the file view) or from a
// byte cursor over memory (the memory view).
//
// Both views consume from a "remaining count": a signed 64-bit count of the
// bytes still available in the enclosing container. Every header or field read
// first checks the count and then lowers it, so no read can run past its
// container. The top level of a file starts with the largest signed value.
// Multi-byte integers are big-endian; a four-character code is a 32-bit value
// with the first character in the high byte ('moov' is 0x6D6F6F76).
//
// Calling order: a header read, then exactly one payload operation (parse,
// read or skip), then the next header.
#pragma once
#include <windows.h>
#include <strmif.h>

// Four-character code as the parser compares it: first character in the high byte.
constexpr DWORD IsoFourCC(const char (&c)[5]) {
    return ((DWORD)(BYTE)c[0] << 24) | ((DWORD)(BYTE)c[1] << 16) | ((DWORD)(BYTE)c[2] << 8) | (DWORD)(BYTE)c[3];
}

// A header or field needs more bytes than remain (STG_E_INVALIDHEADER).
constexpr HRESULT ISO_E_SHORT = (HRESULT)0x800300FB;
// A box larger than its container, or a full box too small for its version and
// flags word (VFW_E_INVALID_FILE_FORMAT).
constexpr HRESULT ISO_E_FORMAT = (HRESULT)0x8004022F;
constexpr LONGLONG ISO_REMAINING_ALL = 0x7FFFFFFFFFFFFFFFLL;

// Byte order of the file.
inline WORD IsoBe16(const BYTE* p) { return (WORD)((p[0] << 8) | p[1]); }
inline DWORD IsoBe24(const BYTE* p) { return ((DWORD)p[0] << 16) | ((DWORD)p[1] << 8) | p[2]; }
inline DWORD IsoBe32(const BYTE* p) { return ((DWORD)p[0] << 24) | ((DWORD)p[1] << 16) | ((DWORD)p[2] << 8) | p[3]; }
inline ULONGLONG IsoBe64(const BYTE* p) { return ((ULONGLONG)IsoBe32(p) << 32) | IsoBe32(p + 4); }

// Takes n bytes from a remaining count: fails when the count is negative or
// smaller than n. The comparison cannot overflow.
inline HRESULT IsoConsume(LONGLONG* remaining, LONGLONG n) {
    if (*remaining < 0 || *remaining < n) return ISO_E_SHORT;
    *remaining -= n;
    return S_OK;
}

class Box {
public:
    Box();
    // Takes over a box whose header has just been read: size, type, user type
    // and runs-to-end flag; the payload block moves here (the source's becomes
    // null) and the payload length starts at 0.
    explicit Box(Box& header);
    virtual ~Box();
    Box& operator=(const Box&) = delete;

    // Slot 0: reads the header at *position; on success *position stands at the
    // payload and m_size holds the payload size. S_FALSE (a short read at the
    // end of the data) is passed on unchanged.
    virtual HRESULT ReadHeader(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining);
    // Slot 1: the same over memory; on success the cursor stands at the payload,
    // *remaining is lowered by the header bytes only and the payload fits in it.
    virtual HRESULT ParseHeader(const BYTE** cursor, LONGLONG* remaining);
    // Slot 2: consumes the payload in memory; the base skips it.
    virtual HRESULT ParsePayload(const BYTE** cursor, LONGLONG* remaining);
    // Slot 3: consumes the payload in the file; the base loads it into m_payload.
    // remaining may be null.
    virtual HRESULT ReadPayload(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining);

    // Moves the position past the payload (the next box); remaining may be null.
    HRESULT SkipPayload(LONGLONG* position, LONGLONG* remaining = nullptr);

    // Field reads of the file view, each consuming from *budget first (a
    // container's remaining count or a box's payload size): ISO_E_SHORT when
    // it does not hold the bytes; a reader result other than S_OK is kept in
    // m_hrLastRead and returned. The position advances on success.
    HRESULT ReadU8(IAsyncReader* reader, LONGLONG* position, LONGLONG* budget, BYTE* value);
    HRESULT ReadU16(IAsyncReader* reader, LONGLONG* position, LONGLONG* budget, WORD* value);
    HRESULT ReadU32(IAsyncReader* reader, LONGLONG* position, LONGLONG* budget, DWORD* value);
    HRESULT ReadU64(IAsyncReader* reader, LONGLONG* position, LONGLONG* budget, ULONGLONG* value);
    HRESULT ReadBytes(IAsyncReader* reader, LONGLONG* position, LONGLONG* budget, void* data, LONG length);
    // Consumes n bytes from *budget and moves the position over them.
    static HRESULT SkipBytes(LONGLONG* position, LONGLONG* budget, LONGLONG n);

    // Field reads of the memory view: consume from *remaining, then advance the cursor.
    static HRESULT ParseU8(const BYTE** cursor, LONGLONG* remaining, BYTE* value);
    static HRESULT ParseU16(const BYTE** cursor, LONGLONG* remaining, WORD* value);
    static HRESULT ParseU32(const BYTE** cursor, LONGLONG* remaining, DWORD* value);
    static HRESULT ParseU64(const BYTE** cursor, LONGLONG* remaining, ULONGLONG* value);

    // A synchronous read that records its result in m_hrLastRead.
    HRESULT Read(IAsyncReader* reader, LONGLONG position, LONG length, void* data);

    // Bytes the header took (8, 16, 24 or 32); valid after a header read.
    LONGLONG HeaderLength() const { return m_headerLength; }

    LONGLONG m_size;           // declared size; after a header read, the payload size
    BYTE* m_payload;           // loaded payload (malloc'ed, owned), null until loaded
    LONGLONG m_payloadLength;  // size of the payload block
    DWORD m_type;              // four-character code
    BYTE m_userType[16];       // extended type of a 'uuid' box
    BOOL m_runsToEnd;          // declared size 0: the box runs to the end of its container
    WORD m_scratch16;          // file-view reads land here before they are byte-swapped
    DWORD m_scratch32;
    ULONGLONG m_scratch64;
    HRESULT m_hrLastRead;      // result of the last reader call
protected:
    LONGLONG m_headerLength;
};

class FullBox : public Box {
public:
    FullBox();
    // From a header read into a generic box; version and flags start at 0.
    explicit FullBox(Box& header);

    // Box header, then the version and flags word (the payload size is lowered by 4).
    HRESULT ReadHeader(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) override;
    // Box header, then the version and flags word (the payload size is not lowered).
    HRESULT ParseHeader(const BYTE** cursor, LONGLONG* remaining) override;

    // The version and flags word after a header read into a generic box: the
    // payload must hold it (ISO_E_FORMAT), it is consumed from *remaining and
    // from the payload size.
    HRESULT ReadVersionAndFlags(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining);
    // Memory form: consumes 4 from *remaining; the payload size is not lowered.
    HRESULT ParseVersionAndFlags(const BYTE** cursor, DWORD* remaining);

    DWORD m_version;  // top byte of the word after the header
    DWORD m_flags;    // its low 24 bits
};

// The variable-length size field of MPEG-4 descriptors: 7 bits a byte, most
// significant first, a byte below 0x80 ends it.
struct DescriptorLength {
    ULONGLONG m_value = 0;
    ULONGLONG m_result = 0;
    ULONGLONG m_limit = 0x1FFFFFFF;  // a continuation byte ends the field once the value would pass this
    BYTE m_lastByte = 0;
    HRESULT m_hrLastRead = S_OK;

    HRESULT Parse(const BYTE** cursor, LONGLONG* remaining);
    HRESULT Read(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining);
private:
    // TRUE when the byte ends the field.
    BOOL Take(BYTE b);
};
