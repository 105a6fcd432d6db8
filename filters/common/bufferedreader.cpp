#include "filters/common/bufferedreader.h"
#include <cstdlib>
#include <cstring>

CBufferedAsyncReader::CBufferedAsyncReader(IAsyncReader* underlying)
    : m_cRef(1), m_reader(underlying), m_cache(m_inline), m_blockSize(kBlockSize), m_windowStart(0), m_windowEnd(0),
      m_runEnd(-1) {
    if (m_reader) m_reader->AddRef();
}

CBufferedAsyncReader::~CBufferedAsyncReader() {
    if (m_reader) m_reader->Release();
    if (m_cache != m_inline) std::free(m_cache);
}

HRESULT CBufferedAsyncReader::Create(IAsyncReader* underlying, IBufferedAsyncReader** out, LONG blockSize) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (blockSize < kBlockSize || blockSize % kBlockSize != 0) return E_INVALIDARG;
    CBufferedAsyncReader* r = new CBufferedAsyncReader(underlying);
    if (!r) return E_OUTOFMEMORY;
    if (blockSize > kBlockSize) {
        r->m_cache = (BYTE*)std::malloc((size_t)blockSize);
        if (!r->m_cache) {
            r->m_cache = r->m_inline;
            r->Release();
            return E_OUTOFMEMORY;
        }
        r->m_blockSize = blockSize;
    }
    *out = r;
    return S_OK;
}

STDMETHODIMP CBufferedAsyncReader::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IAsyncReader) || IsEqualIID(riid, IID_IBufferedAsyncReader)) {
        *ppv = static_cast<IBufferedAsyncReader*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CBufferedAsyncReader::AddRef() { return (ULONG)InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CBufferedAsyncReader::Release() {
    const LONG ref = InterlockedDecrement(&m_cRef);
    if (ref == 0) delete this;
    return (ULONG)ref;
}

STDMETHODIMP CBufferedAsyncReader::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) {
    return m_reader ? m_reader->RequestAllocator(preferred, props, actual) : E_UNEXPECTED;
}
STDMETHODIMP CBufferedAsyncReader::Request(IMediaSample* sample, DWORD_PTR user) {
    return m_reader ? m_reader->Request(sample, user) : E_UNEXPECTED;
}
STDMETHODIMP CBufferedAsyncReader::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
    return m_reader ? m_reader->WaitForNext(timeout, sample, user) : E_UNEXPECTED;
}
STDMETHODIMP CBufferedAsyncReader::SyncReadAligned(IMediaSample* sample) {
    return m_reader ? m_reader->SyncReadAligned(sample) : E_UNEXPECTED;
}
STDMETHODIMP CBufferedAsyncReader::Length(LONGLONG* total, LONGLONG* available) {
    return m_reader ? m_reader->Length(total, available) : E_UNEXPECTED;
}
STDMETHODIMP CBufferedAsyncReader::BeginFlush() { return m_reader ? m_reader->BeginFlush() : E_UNEXPECTED; }
STDMETHODIMP CBufferedAsyncReader::EndFlush() { return m_reader ? m_reader->EndFlush() : E_UNEXPECTED; }

// Serves the read from the cached block, refilling it one block at a time from a
// multiple of 4096. What is left of a request once the cache has given its part
// goes straight into the caller's buffer, in one upstream read, when it is a
// whole block or more: through the cache it would cost one read per block and a
// copy. A block read that comes back short (the stream's last block) is retried
// with the bytes up to the end, or just the bytes wanted; a retry that would not
// fit the cache goes straight into the caller's buffer too. With a run end set
// (SetRunEnd), the block is fetched from the position up to the run's end.
STDMETHODIMP CBufferedAsyncReader::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (!m_reader) return E_UNEXPECTED;
    if (position < 0 || length < 0) return E_INVALIDARG;
    if (length > 0 && !buffer) return E_POINTER;
    CAutoLock lock(&m_lock);
    LONGLONG p = position;
    LONG n = length;
    BYTE* b = buffer;
    while (n > 0) {
        if (m_windowStart <= p && p < m_windowEnd) {
            const LONG take = (LONG)((m_windowEnd - p) < n ? (m_windowEnd - p) : n);
            std::memcpy(b, m_cache + (p - m_windowStart), take);
            p += take;
            b += take;
            n -= take;
            continue;
        }
        if (n >= m_blockSize) return m_reader->SyncRead(p, n, b);
        m_windowStart = m_windowEnd = 0;
        if (m_runEnd >= 0) {
            LONGLONG want = m_runEnd - p;
            if (want > m_blockSize) want = m_blockSize;
            if (want < n) want = n;
            HRESULT hr = m_reader->SyncRead(p, (LONG)want, m_cache);
            if (hr == S_OK) {
                m_windowStart = p;
                m_windowEnd = p + want;
                continue;
            }
            // The run is not all there (the stream ends inside it): just the bytes wanted.
            if (want == n) return hr;
            return m_reader->SyncRead(p, n, b);
        }
        const LONGLONG s = (p / kBlockSize) * kBlockSize;
        HRESULT hr = m_reader->SyncRead(s, m_blockSize, m_cache);
        if (hr == S_OK) {
            m_windowStart = s;
            m_windowEnd = s + m_blockSize;
            continue;
        }
        // The stream ends inside the block: the retry caches the block up to the
        // end when the request lies within it (so that the next reads there hit the
        // cache), else just the bytes wanted.
        LONGLONG want = (p - s) + n, total = 0, available = 0;
        if (want <= m_blockSize && SUCCEEDED(m_reader->Length(&total, &available)) && total - s >= want &&
            total - s < m_blockSize)
            want = total - s;
        if (want > m_blockSize) {
            // Does not fit the cache: read the rest of the request directly.
            hr = m_reader->SyncRead(p, n, b);
            return hr;
        }
        hr = m_reader->SyncRead(s, (LONG)want, m_cache);
        if (hr != S_OK) return hr;
        m_windowStart = s;
        m_windowEnd = s + want;
    }
    return S_OK;
}

void CBufferedAsyncReader::SetRunEnd(LONGLONG end) {
    CAutoLock lock(&m_lock);
    m_runEnd = end;
}

STDMETHODIMP CBufferedAsyncReader::GetUnderlyingReader(IAsyncReader** out) {
    if (!out) return E_POINTER;
    if (!m_reader) return E_NOINTERFACE;
    *out = m_reader;
    m_reader->AddRef();
    return S_OK;
}

STDMETHODIMP CBufferedAsyncReader::Clone(IBufferedAsyncReader** out) {
    if (!out) return E_POINTER;
    return Create(m_reader, out);
}
