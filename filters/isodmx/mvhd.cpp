/*
 * Reads the movie's duration and timescale from a file through an async reader or from bytes in
 * memory, and the matrix from a file only. Both paths choose the field widths by box version and
 * convert the duration with ToRefTime. They treat m_size differently: the file path spends it as
 * its byte budget and ends with 0, while the memory path works on a local count and leaves it
 * unchanged.
 */
#include "filters/isodmx/mvhd.h"

mvhdBox::mvhdBox(Box& header) : FullBox(header), m_duration(0), m_timescale(0) {
    static const DWORD identity[9] = { 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000 };
    for (int i = 0; i < 9; ++i) m_matrix[i] = identity[i];
}

LONGLONG mvhdBox::ToRefTime(ULONGLONG duration, DWORD timescale) {
    // A timescale of 0 gives no defined duration: report none rather than
    // converting an infinity.
    if (timescale == 0) return 0;
    // 90000 units at a timescale of 600 are 150 seconds, so 1500000000. Values from 2^63 up
    // saturate in the next test, since casting them to LONGLONG would be undefined.
    const double t = (double)duration / (double)timescale * 10000000.0;
    if (!(t < 9.2233720368547758e18)) return 0x7FFFFFFFFFFFFFFFLL;
    return (LONGLONG)t;
}

HRESULT mvhdBox::ReadPayload(IAsyncReader* reader, LONGLONG* position, LONGLONG* remaining) {
    HRESULT hr;
    if (*remaining < m_size) return ISO_E_FORMAT;
    *remaining -= m_size;
    LONGLONG* left = &m_size;
    DWORD timescale = 0;
    ULONGLONG duration = 0;
    if (m_version == 1) {
        // Creation and modification times: 8 bytes each in version 1, 4 bytes each otherwise.
        if (FAILED(hr = SkipBytes(position, left, 16))) return hr;
        if ((hr = ReadU32(reader, position, left, &timescale)) != S_OK) return hr;
        if ((hr = ReadU64(reader, position, left, &duration)) != S_OK) return hr;
    } else {
        DWORD d32 = 0;
        if (FAILED(hr = SkipBytes(position, left, 8))) return hr;
        if ((hr = ReadU32(reader, position, left, &timescale)) != S_OK) return hr;
        if ((hr = ReadU32(reader, position, left, &d32)) != S_OK) return hr;
        duration = d32;
    }
    // Set only after both reads have succeeded, so a short box leaves the earlier values.
    m_timescale = timescale;
    m_duration = ToRefTime(duration, timescale);
    if (FAILED(hr = SkipBytes(position, left, 16))) return hr;  // rate, volume, reserved
    for (int i = 0; i < 9; ++i)
        if ((hr = ReadU32(reader, position, left, &m_matrix[i])) != S_OK) return hr;
    if (!m_runsToEnd && m_size > 0) *position += m_size;  // pre-defined fields, next track ID
    m_size = 0;
    return S_OK;
}

HRESULT mvhdBox::ParsePayload(const BYTE** cursor, LONGLONG* remaining) {
    HRESULT hr;
    // In memory the version word was taken from the cursor but not from the
    // payload size: what is left of the box is 4 bytes less.
    LONGLONG left = m_size - 4;
    if (left < 0) left = 0;
    if (left > *remaining) left = *remaining > 0 ? *remaining : 0;
    // Fixed before the helpers lower left, so the cursor lands past the box however few fields are
    // read. A failure leaves cursor and remaining untouched.
    const BYTE* end = *cursor + left;
    const LONGLONG remainingAtEnd = *remaining - left;
    DWORD timescale = 0;
    ULONGLONG duration = 0;
    const BYTE* p = *cursor;
    if (m_version == 1) {
        if (FAILED(hr = IsoConsume(&left, 16))) return hr;
        p += 16;
        if (FAILED(hr = ParseU32(&p, &left, &timescale))) return hr;
        if (FAILED(hr = ParseU64(&p, &left, &duration))) return hr;
    } else {
        DWORD d32 = 0;
        if (FAILED(hr = IsoConsume(&left, 8))) return hr;
        p += 8;
        if (FAILED(hr = ParseU32(&p, &left, &timescale))) return hr;
        if (FAILED(hr = ParseU32(&p, &left, &d32))) return hr;
        duration = d32;
    }
    m_duration = ToRefTime(duration, timescale);
    *cursor = end;
    *remaining = remainingAtEnd;
    return S_OK;
}
