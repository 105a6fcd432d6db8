// The compressed movie header: 'cmov' > 'dcom' (compression type) and 'cmvd'
// (uncompressed size, then zlib data). The inflated bytes are a small file whose
// first box is the real 'moov'; it is parsed like the file's own movie box, and
// the tracks found there are pointed back at the file, where their samples are.
#include "filters/isodmx/cmov.h"
#include "filters/isodmx/source.h"
#include "src/fileformats/c/png/common/rawzip.h"
#include <cstdlib>

namespace {
constexpr DWORD kDcom = IsoFourCC("dcom");
constexpr DWORD kCmvd = IsoFourCC("cmvd");
constexpr DWORD kZlib = IsoFourCC("zlib");
// zlib's deflate cannot expand data more than about 1032 times: a declared size
// beyond that is not what the compressed bytes hold.
constexpr ULONGLONG kMaxInflateRatio = 1032;
}  // namespace

cmovBox::cmovBox(Box& header) : Box(header), m_compressionType(0), m_memory(new CReadFromBuffer) {}

cmovBox::~cmovBox() {
    if (m_memory) m_memory->Release();
    m_memory = nullptr;
}

void CIsoDmxSource::ReleaseCompressedMovie() {
    delete m_compressedMovie;
    m_compressedMovie = nullptr;
}

HRESULT CIsoDmxSource::ParseCompressedMovie(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    if (header.m_runsToEnd || header.m_size < 0 || *remaining < header.m_size) return ISO_E_FORMAT;
    if (m_compressedMovie) return header.SkipPayload(position, remaining);  // only the first counts
    cmovBox* cmov = new cmovBox(header);
    if (!cmov) return E_OUTOFMEMORY;
    if (!cmov->m_memory) {
        delete cmov;
        return E_OUTOFMEMORY;
    }
    m_compressedMovie = cmov;
    *remaining -= cmov->m_size;
    const LONGLONG start = *position, payload = cmov->m_size;
    LONGLONG count = payload;
    while (count > 0) {
        Box child;
        if ((hr = child.ReadHeader(m_reader, position, &count)) != S_OK) return hr;
        switch (child.m_type) {
        case kDcom: hr = ParseDataCompression(position, &count, child); break;
        case kCmvd: hr = ParseCompressedMovieData(position, &count, child); break;
        default: hr = child.SkipPayload(position, &count); break;
        }
        if (hr != S_OK) return hr;
        if (!m_compressedMovie) break;  // an unsupported compression: the rest is skipped
    }
    *position = start + payload;
    // Tracks made from the inflated movie were built on the memory reader; their samples are in the file.
    for (size_t i = 0; i < m_tracks.GetCount(); ++i) {
        trakBox* t = m_tracks[i];
        if (t->m_reader == m_reader) continue;
        if (m_reader) m_reader->AddRef();
        if (t->m_reader) t->m_reader->Release();
        t->m_reader = m_reader;
    }
    return S_OK;
}

HRESULT CIsoDmxSource::ParseDataCompression(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    if (header.m_runsToEnd || header.m_size < 0 || *remaining < header.m_size) return ISO_E_FORMAT;
    *remaining -= header.m_size;
    const LONGLONG start = *position, payload = header.m_size;
    if (payload < 4) return ISO_E_SHORT;
    LONGLONG left = payload;
    DWORD type = 0;
    if ((hr = header.ReadU32(m_reader, position, &left, &type)) != S_OK) return hr;
    m_compressedMovie->m_compressionType = type;
    *position = start + payload;
    return S_OK;
}

HRESULT CIsoDmxSource::ParseCompressedMovieData(LONGLONG* position, LONGLONG* remaining, Box& header) {
    HRESULT hr;
    if (header.m_runsToEnd || header.m_size < 0 || *remaining < header.m_size) return ISO_E_FORMAT;
    *remaining -= header.m_size;
    const LONGLONG start = *position, payload = header.m_size;
    if (payload < 4) return ISO_E_SHORT;
    LONGLONG left = payload;
    DWORD inflatedSize = 0;
    if ((hr = header.ReadU32(m_reader, position, &left, &inflatedSize)) != S_OK) return hr;
    const LONGLONG compressedSize = left;
    if (m_compressedMovie->m_compressionType != kZlib) {
        // Also a 'cmvd' before its 'dcom': the movie then has no tracks from this box.
        ReleaseCompressedMovie();
        *position = start + payload;
        return S_OK;
    }
    // Both sizes must fit the signed 32-bit lengths of the buffers and of
    // zlib, the compressed bytes must be in the file, and they must be able to
    // inflate to the declared size.
    LONGLONG total = 0, available = 0;
    if (FAILED(m_reader->Length(&total, &available))) total = 0;
    if (inflatedSize > RAWZIP_MAX_LENGTH || compressedSize > (LONGLONG)RAWZIP_MAX_LENGTH ||
        compressedSize > total - *position ||
        (ULONGLONG)inflatedSize > (ULONGLONG)compressedSize * kMaxInflateRatio + 64)
        return ISO_E_FORMAT;
    BYTE* inflated = (BYTE*)std::malloc(inflatedSize ? inflatedSize : 1);
    if (!inflated) {
        ReleaseCompressedMovie();
        return E_OUTOFMEMORY;
    }
    BYTE* compressed = (BYTE*)std::malloc(compressedSize ? (size_t)compressedSize : 1);
    if (!compressed) {
        std::free(inflated);
        ReleaseCompressedMovie();
        return E_OUTOFMEMORY;
    }
    if ((hr = header.ReadBytes(m_reader, position, &left, compressed, (LONG)compressedSize)) != S_OK) {
        std::free(compressed);
        std::free(inflated);
        return hr;
    }
    z_stream* stream = nullptr;
    uint32_t produced = 0;
    int status = rawzip_open(&stream, compressed, (uint32_t)compressedSize);
    if (status == 1) {
        status = rawzip_inflate(stream, inflated, inflatedSize, &produced);
        rawzip_close(stream);
    }
    std::free(compressed);
    if (status != 1) {
        std::free(inflated);
        ReleaseCompressedMovie();
        return E_INVALIDARG;
    }
    // A stream that ends early holds only what it produced.
    m_compressedMovie->m_memory->Attach(inflated, produced);

    // The inner parse runs over the memory reader with a position and remaining
    // count of its own; the outer scan goes on where it was.
    IAsyncReader* file = m_reader;
    const LONGLONG outerPosition = m_parsePosition, outerRemaining = m_remaining;
    m_reader = m_compressedMovie->m_memory;
    hr = ParseFile();
    m_reader = file;
    m_parsePosition = outerPosition;
    m_remaining = outerRemaining;
    *position = start + payload;
    return hr;
}
