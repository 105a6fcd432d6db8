/*
 * Decodes box headers, payloads and descriptor lengths from a file reader or from memory, charging
 * what is consumed to a count the caller holds. A header read sets m_size, m_type and m_runsToEnd,
 * and the payload methods use them to decide how far to load or move, so the header has to come
 * first. FullBox puts its version and flags word on top of the same header code. Field and header
 * reads from a file hand on S_FALSE for a short read, so results are compared with S_OK there,
 * while the memory methods need only FAILED.
 */
#include "filters/isodmx/box.h"
#include <cstdlib>
#include <cstring>

namespace {
constexpr DWORD kUuid = IsoFourCC("uuid");
// Largest block the payload loader asks for at once in a 32-bit process.
constexpr LONGLONG kMaxPayloadBlock = 0x7FFFFFFF;
}  // namespace

Box::Box()
    : m_size(0), m_payload(nullptr), m_payloadLength(0), m_type(0), m_runsToEnd(FALSE), m_scratch16(0),
      m_scratch32(0), m_scratch64(0), m_hrLastRead(S_OK), m_headerLength(0) {
    std::memset(m_userType, 0, sizeof m_userType);
}

Box::Box(Box& header)
    : m_size(header.m_size), m_payload(header.m_payload), m_payloadLength(0), m_type(header.m_type),
      m_runsToEnd(header.m_runsToEnd), m_scratch16(0), m_scratch32(0), m_scratch64(0), m_hrLastRead(S_OK),
      m_headerLength(header.m_headerLength) {
    std::memcpy(m_userType, header.m_userType, sizeof m_userType);
    // Ownership has moved, so the source must let go or both destructors would free the same
    // block.
    header.m_payload = nullptr;
}

// Pairs with the malloc and realloc in ReadPayload; a block stored in m_payload has to come from
// the same heap functions.
Box::~Box() { std::free(m_payload); }

HRESULT Box::Read(IAsyncReader* reader, LONGLONG position, LONG length, void* data) {
    m_hrLastRead = reader->SyncRead(position, length, (BYTE*)data);
    return m_hrLastRead;
}

// The budget is charged before the read, so after a failed or short read it is already lower while
// *position and *value are unchanged. The wider reads below behave the same way.
HRESULT Box::ReadU8(IAsyncReader* reader, LONGLONG* position, LONGLONG* budget, BYTE* value) {
    HRESULT hr;
    if (FAILED(hr = IsoConsume(budget, 1))) return hr;
    BYTE b = 0;
    if ((hr = Read(reader, *position, 1, &b)) != S_OK) return hr;
    *value = b;
    *position += 1;
    return S_OK;
}

HRESULT Box::ReadU16(IAsyncReader* reader, LONGLONG* position, LONGLONG* budget, WORD* value) {
    HRESULT hr;
    if (FAILED(hr = IsoConsume(budget, 2))) return hr;
    if ((hr = Read(reader, *position, 2, &m_scratch16)) != S_OK) return hr;
    *value = IsoBe16((const BYTE*)&m_scratch16);
    *position += 2;
    return S_OK;
}

HRESULT Box::ReadU32(IAsyncReader* reader, LONGLONG* position, LONGLONG* budget, DWORD* value) {
    HRESULT hr;
    if (FAILED(hr = IsoConsume(budget, 4))) return hr;
    if ((hr = Read(reader, *position, 4, &m_scratch32)) != S_OK) return hr;
    *value = IsoBe32((const BYTE*)&m_scratch32);
    *position += 4;
    return S_OK;
}

HRESULT Box::ReadU64(IAsyncReader* reader, LONGLONG* position, LONGLONG* budget, ULONGLONG* value) {
    HRESULT hr;
    if (FAILED(hr = IsoConsume(budget, 8))) return hr;
    if ((hr = Read(reader, *position, 8, &m_scratch64)) != S_OK) return hr;
    *value = IsoBe64((const BYTE*)&m_scratch64);
    *position += 8;
    return S_OK;
}

HRESULT Box::ReadBytes(IAsyncReader* reader, LONGLONG* position, LONGLONG* budget, void* data, LONG length) {
    HRESULT hr;
    // A negative length would pass IsoConsume and raise the budget instead of lowering it.
    if (length < 0) return E_INVALIDARG;
    if (FAILED(hr = IsoConsume(budget, length))) return hr;
    if (length == 0) return S_OK;
    if ((hr = Read(reader, *position, length, data)) != S_OK) return hr;
    *position += length;
    return S_OK;
}

// Pure arithmetic with no reader call, so a skip beyond the end of the data shows only at the next
// read.
HRESULT Box::SkipBytes(LONGLONG* position, LONGLONG* budget, LONGLONG n) {
    HRESULT hr;
    if (FAILED(hr = IsoConsume(budget, n))) return hr;
    *position += n;
    return S_OK;
}

// The count is the only bound on the cursor: *remaining must not exceed the bytes that really
// follow it. This holds for the other memory reads too.
HRESULT Box::ParseU8(const BYTE** cursor, LONGLONG* remaining, BYTE* value) {
    HRESULT hr;
    if (FAILED(hr = IsoConsume(remaining, 1))) return hr;
    *value = **cursor;
    *cursor += 1;
    return S_OK;
}

HRESULT Box::ParseU16(const BYTE** cursor, LONGLONG* remaining, WORD* value) {
    HRESULT hr;
    if (FAILED(hr = IsoConsume(remaining, 2))) return hr;
    *value = IsoBe16(*cursor);
    *cursor += 2;
    return S_OK;
}

HRESULT Box::ParseU32(const BYTE** cursor, LONGLONG* remaining, DWORD* value) {
    HRESULT hr;
    if (FAILED(hr = IsoConsume(remaining, 4))) return hr;
    *value = IsoBe32(*cursor);
    *cursor += 4;
    return S_OK;
}

HRESULT Box::ParseU64(const BYTE** cursor, LONGLONG* remaining, ULONGLONG* value) {
    HRESULT hr;
    if (FAILED(hr = IsoConsume(remaining, 8))) return hr;
    *value = IsoBe64(*cursor);
    *cursor += 8;
    return S_OK;
}

HRESULT Box::ReadHeader(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) {
    HRESULT hr;
    m_runsToEnd = FALSE;
    m_headerLength = 0;
    DWORD size32 = 0, type = 0;
    if ((hr = ReadU32(reader, position, remaining, &size32)) != S_OK) return hr;
    if ((hr = ReadU32(reader, position, remaining, &type)) != S_OK) return hr;
    m_type = type;
    LONGLONG header = 8;
    ULONGLONG size = size32;
    if (size32 == 0) {
        *remaining = 0;
        m_runsToEnd = TRUE;
    } else if (size32 == 1) {
        // The 64-bit size also counts the whole header: with a size of 100 the header is 16 bytes
        // and the payload 84, or 68 when a 16-byte user type follows.
        if ((hr = ReadU64(reader, position, remaining, &size)) != S_OK) return hr;
        header += 8;
    }
    if (type == kUuid) {
        if ((hr = ReadBytes(reader, position, remaining, m_userType, 16)) != S_OK) return hr;
        header += 16;
    }
    m_headerLength = header;
    if (!m_runsToEnd) {
        // A declared size below the header itself (a 64-bit size of 0 among them) or
        // beyond the signed range would give a negative payload, and skipping it
        // would move the position backwards onto the same header again.
        if (size < (ULONGLONG)header || size > (ULONGLONG)ISO_REMAINING_ALL) return ISO_E_FORMAT;
    }
    // A box that runs to the end keeps a negative size; its readers go by the flag.
    m_size = (LONGLONG)size - header;
    return S_OK;
}

// Works on a local cursor, so *cursor moves only on success. *remaining is lowered as fields are
// taken and is not restored on failure.
HRESULT Box::ParseHeader(const BYTE** cursor, LONGLONG* remaining) {
    HRESULT hr;
    m_runsToEnd = FALSE;
    m_headerLength = 0;
    const BYTE* p = *cursor;
    DWORD size32 = 0, type = 0;
    if (FAILED(hr = ParseU32(&p, remaining, &size32))) return hr;
    if (size32 == 0) {
        // In memory a box must state its size.
        *remaining = 0;
        m_runsToEnd = TRUE;
        return ISO_E_SHORT;
    }
    // The type comes before the 64-bit size, as in the file view.
    if (FAILED(hr = ParseU32(&p, remaining, &type))) return hr;
    m_type = type;
    LONGLONG header = 8;
    ULONGLONG size = size32;
    if (size32 == 1) {
        if (FAILED(hr = ParseU64(&p, remaining, &size))) return hr;
        header += 8;
    }
    if (type == kUuid) {
        if (FAILED(hr = IsoConsume(remaining, 16))) return hr;
        std::memcpy(m_userType, p, 16);
        p += 16;
        header += 16;
    }
    // Checked before the cast and subtraction below, so the payload size can be neither negative
    // nor wrapped.
    if (size < (ULONGLONG)header || size > (ULONGLONG)ISO_REMAINING_ALL) return ISO_E_SHORT;
    const LONGLONG payload = (LONGLONG)size - header;
    // *remaining no longer includes the header: a 24-byte box in a 24-byte container has 16 left
    // here, and its payload of 16 just fits.
    if (payload > *remaining) return ISO_E_SHORT;
    m_headerLength = header;
    m_size = payload;
    *cursor = p;
    return S_OK;
}

HRESULT Box::ParsePayload(const BYTE** cursor, LONGLONG* remaining) {
    if (m_size != 0) {
        // The header parse made sure the payload fits; a negative size cannot pass it.
        LONGLONG n = m_size;
        // The clamp keeps the cursor inside the count even if *remaining has dropped since the
        // header was parsed.
        if (n < 0 || n > *remaining) n = *remaining > 0 ? *remaining : 0;
        *remaining -= n;
        *cursor += n;
    } else {
        *remaining = 0;
    }
    return S_OK;
}

HRESULT Box::SkipPayload(LONGLONG* position, LONGLONG* remaining) {
    // The position stays where it is, so a caller that passes no count must test m_runsToEnd
    // itself to know that no box follows.
    if (m_runsToEnd) {
        if (remaining) *remaining = 0;
        return S_OK;
    }
    const LONGLONG n = m_size > 0 ? m_size : 0;
    // Saturate: a position can never pass the largest signed value.
    *position = (*position > ISO_REMAINING_ALL - n) ? ISO_REMAINING_ALL : *position + n;
    // The count can go below zero when the box claims more than its container holds; IsoConsume
    // then refuses the next read.
    if (remaining) *remaining -= n;
    return S_OK;
}

// Settles the size first, then loads the payload in one read. The exception is a box that runs to
// the end of data of unknown length, which is loaded in growing pieces and returns from inside the
// loop.
HRESULT Box::ReadPayload(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) {
    HRESULT hr;
    LONGLONG size = m_size;
    if (m_runsToEnd) {
        LONGLONG total = 0, available = 0;
        if (SUCCEEDED(reader->Length(&total, &available)) && total >= *position) {
            size = total - *position;
            if (remaining) *remaining = 0;
        } else {
            // Length unknown: load in chunks until the data ends.
            std::free(m_payload);
            m_payload = nullptr;
            m_payloadLength = 0;
            LONG chunk = 2048;
            LONGLONG loaded = 0;
            for (;;) {
                if (loaded + chunk > m_payloadLength) {
                    // The block grows 16384 bytes beyond the loaded data, so m_payloadLength is a
                    // capacity on this path and can exceed m_size, which holds the bytes really
                    // loaded.
                    const LONGLONG grow = loaded + 16384;
                    if (grow > kMaxPayloadBlock) return E_OUTOFMEMORY;
                    BYTE* p = (BYTE*)std::realloc(m_payload, (size_t)grow);
                    // A failed realloc leaves the old block valid and still owned by m_payload, so
                    // the result goes through p first.
                    if (!p) return E_OUTOFMEMORY;
                    m_payload = p;
                    m_payloadLength = grow;
                }
                hr = Read(reader, *position, chunk, m_payload + loaded);
                if (hr == S_OK) {
                    *position += chunk;
                    loaded += chunk;
                } else if (hr == S_FALSE) {
                    // Even a single byte is no longer there, so this is the exact end.
                    // m_hrLastRead stays S_FALSE although the load succeeded.
                    if (chunk == 1) {
                        m_size = loaded;
                        return S_OK;
                    }
                    // Halving closes in on the end: with 952 bytes left, reads of 2048 and 1024
                    // fall short, 512 succeeds, then 256 and 128, and so on down to the last byte.
                    chunk /= 2;
                } else {
                    return hr;
                }
            }
        }
    } else {
        if (size == 0) return S_OK;
        if (remaining) {
            // The file header read does not compare the payload with the container, so it is done
            // here before anything is loaded.
            if (size > *remaining) return ISO_E_FORMAT;
            *remaining -= size;
        }
        // The file must hold what the header declares before it is allocated.
        LONGLONG total = 0, available = 0;
        // Subtracting avoids the overflow that position + size could have. With total 1000 and
        // position 900, a size of 101 is refused. If Length fails, the read itself has to find the
        // end.
        if (SUCCEEDED(reader->Length(&total, &available)) && (total < *position || size > total - *position))
            return ISO_E_FORMAT;
    }
    if (size == 0) {
        m_size = 0;
        return S_OK;
    }
    // SyncRead takes a LONG length, so this limit also keeps the cast below exact.
    if (size > kMaxPayloadBlock) return E_OUTOFMEMORY;
    std::free(m_payload);
    m_payload = (BYTE*)std::malloc((size_t)size);
    m_payloadLength = 0;
    if (!m_payload) return E_OUTOFMEMORY;
    m_payloadLength = size;
    // For a box that runs to the end this replaces the negative size with the real one;
    // m_runsToEnd stays set.
    m_size = size;
    // On failure the block stays allocated with its sizes already set, so only the returned result
    // tells whether its bytes are valid.
    if ((hr = Read(reader, *position, (LONG)size, m_payload)) != S_OK) return hr;
    *position += size;
    return S_OK;
}

FullBox::FullBox() : m_version(0), m_flags(0) {}

FullBox::FullBox(Box& header) : Box(header), m_version(0), m_flags(0) {}

HRESULT FullBox::ReadHeader(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) {
    HRESULT hr = Box::ReadHeader(reader, position, remaining);
    if (hr != S_OK) return hr;
    return ReadVersionAndFlags(reader, position, remaining);
}

HRESULT FullBox::ReadVersionAndFlags(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) {
    HRESULT hr;
    if (m_size < 4) return ISO_E_FORMAT;
    // Keeps m_size equal to the payload still unread, so a later payload load or skip starts right
    // after the word.
    m_size -= 4;
    DWORD word = 0;
    if ((hr = ReadU32(reader, position, remaining, &word)) != S_OK) return hr;
    // A word of 0x01000003 gives version 1 and flags 3.
    m_version = word >> 24;
    m_flags = word & 0x00FFFFFF;
    return S_OK;
}

// m_size still includes the 4 bytes taken here, unlike in the file form, so the content after the
// word is m_size - 4 bytes long.
HRESULT FullBox::ParseHeader(const BYTE** cursor, LONGLONG* remaining) {
    HRESULT hr = Box::ParseHeader(cursor, remaining);
    if (FAILED(hr)) return hr;
    DWORD word = 0;
    if (FAILED(hr = ParseU32(cursor, remaining, &word))) return hr;
    m_version = word >> 24;
    m_flags = word & 0x00FFFFFF;
    return S_OK;
}

HRESULT FullBox::ParseVersionAndFlags(const BYTE** cursor, DWORD* remaining) {
    // The count is unsigned here, so it must be tested before the subtraction or it would wrap to
    // a huge value.
    if (*remaining < 4) return ISO_E_SHORT;
    *remaining -= 4;
    const DWORD word = IsoBe32(*cursor);
    m_version = word >> 24;
    m_flags = word & 0x00FFFFFF;
    *cursor += 4;
    return S_OK;
}

// Bytes 0x81 0x00 give 1, then (1 << 7) | 0 = 128. With the default limit, a value of 0x400000 or
// more ends the field even if the continuation bit is set, because seven more bits would pass the
// limit.
BOOL DescriptorLength::Take(BYTE b) {
    m_value = (m_value << 7) | (b & 0x7F);
    m_lastByte = b;
    if (b < 0x80 || (m_value << 7) > m_limit) {
        m_result = m_value;
        return TRUE;
    }
    return FALSE;
}

HRESULT DescriptorLength::Parse(const BYTE** cursor, LONGLONG* remaining) {
    m_value = 0;
    for (;;) {
        // Leading 0x80 bytes keep the value at 0 and never reach the limit, so this count is what
        // bounds the loop.
        if (*remaining <= 0) return ISO_E_SHORT;
        *remaining -= 1;
        const BYTE b = **cursor;
        *cursor += 1;
        if (Take(b)) return S_OK;
    }
}

HRESULT DescriptorLength::Read(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) {
    m_value = 0;
    for (;;) {
        if (*remaining <= 0) return ISO_E_SHORT;
        *remaining -= 1;
        BYTE b = 0;
        m_hrLastRead = reader->SyncRead(*position, 1, &b);
        // The byte is already charged to *remaining, but *position still points at it. m_result
        // keeps its earlier value, since only a finished field sets it.
        if (m_hrLastRead != S_OK) return m_hrLastRead;
        *position += 1;
        if (Take(b)) return S_OK;
    }
}
