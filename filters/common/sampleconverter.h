// Sample converters: read a sample's bytes through a reader and change them on
// the way to the delivery buffer. 'yuv2' video (signed chroma) becomes YUY2.
#pragma once
#include "platform/streams.h"
#include "filters/common/buffer.h"

class CBaseSampleConverter {
public:
    CBaseSampleConverter() = default;
    virtual ~CBaseSampleConverter() = default;
    // Copies the two types (nothing calls it).
    virtual HRESULT SetMediaTypes(const CMediaType* input, const CMediaType* output);
    // Reads length bytes at position into destination, converted; E_NOTIMPL here.
    virtual HRESULT Convert(IAsyncReader* reader, LONGLONG position, BYTE* destination, LONG length);
protected:
    CMediaType m_input;
    CMediaType m_output;
};

class CYUY2SampleConverter : public CBaseSampleConverter {
public:
    explicit CYUY2SampleConverter(BOOL toRenderer) : m_bRenderer(toRenderer) {}
    // Subtracts 128 from bytes 1 and 3 of every 4-byte group. For a system video
    // renderer the bytes go through a scratch buffer (its memory may be slow to read).
    HRESULT Convert(IAsyncReader* reader, LONGLONG position, BYTE* destination, LONG length) override;
private:
    CBuffer m_scratch;
    BOOL m_bRenderer;
};
