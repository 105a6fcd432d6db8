/*
 * Converts sample bytes as they are read. The base class stores media types but refuses to
 * convert; the YUY2 converter reads through the caller's reader and shifts the chroma bytes. It
 * works in place in the destination, or from a scratch buffer when built for a renderer, and a
 * failed read is returned before any conversion.
 */
#include "filters/common/sampleconverter.h"

HRESULT CBaseSampleConverter::SetMediaTypes(const CMediaType* input, const CMediaType* output) {
    if (input) m_input = *input;
    if (output) m_output = *output;
    return S_OK;
}

HRESULT CBaseSampleConverter::Convert(IAsyncReader*, LONGLONG, BYTE*, LONG) { return E_NOTIMPL; }

HRESULT CYUY2SampleConverter::Convert(IAsyncReader* reader, LONGLONG position, BYTE* destination, LONG length) {
    if (!reader || (!destination && length > 0)) return E_POINTER;
    const LONG groups = length / 4;
    if (m_bRenderer) {
        HRESULT hr = m_scratch.Grow(length);
        if (FAILED(hr)) return hr;
        BYTE* src = m_scratch.GetData();
        hr = reader->SyncRead(position, length, src);
        if (FAILED(hr)) return hr;
        for (LONG g = 0; g < groups; ++g) {
            const BYTE* s = src + 4 * g;
            BYTE* d = destination + 4 * g;
            d[0] = s[0];
            // The cast wraps modulo 256, turning signed chroma into unsigned: 0 becomes 128, 0x80
            // (-128) becomes 0 and 127 becomes 255.
            d[1] = (BYTE)(s[1] - 128);
            d[2] = s[2];
            d[3] = (BYTE)(s[3] - 128);
        }
        // The bytes of a last, partial group go out unchanged (not left stale).
        for (LONG i = groups * 4; i < length; ++i) destination[i] = src[i];
        return S_OK;
    }
    HRESULT hr = reader->SyncRead(position, length, destination);
    if (FAILED(hr)) return hr;
    for (LONG g = 0; g < groups; ++g) {
        destination[4 * g + 1] = (BYTE)(destination[4 * g + 1] - 128);
        destination[4 * g + 3] = (BYTE)(destination[4 * g + 3] - 128);
    }
    return S_OK;
}
