/*
 * Supplies bytes at a given position through IAsyncReader, from a disk file, a URL or a block of
 * memory. The constructor of CIsoDmxSourceFile chooses by the prefix of the name and leaves either
 * a file handle or a stream open; SyncRead and Length try the handle first, then the stream. Reads
 * move the one position of that file or stream, so seek and read stay together under the object's
 * lock. CReadFromBuffer owns a heap block and takes no lock, so the block has to be set before
 * threads share the reader.
 */
#include "filters/isodmx/sourcefile.h"
#include "filters/isodmx/urlbindwatch.h"
#include "filters/common/trace.h"
#include "filters/common/tracetext.h"
#include <urlmon.h>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
BOOL StartsWithNoCase(const WCHAR* s, const WCHAR* prefix) { return _wcsnicmp(s, prefix, wcslen(prefix)) == 0; }

const DWORD kDefaultUrlStallTimeoutMs = 30000;
// 0 stands for not set and selects the default, so setting 0 restores it.
volatile LONG g_urlStallTimeoutMs = 0;
}  // namespace

DWORD CIsoDmxSourceFile::UrlStallTimeoutMs() {
    // Exchanging 0 for 0 changes nothing; it is an atomic read.
    const DWORD ms = (DWORD)InterlockedCompareExchange(&g_urlStallTimeoutMs, 0, 0);
    return ms ? ms : kDefaultUrlStallTimeoutMs;
}

// Affects sources opened later, since the constructor hands the value to its watch once.
void CIsoDmxSourceFile::SetUrlStallTimeoutMs(DWORD ms) { InterlockedExchange(&g_urlStallTimeoutMs, (LONG)ms); }

// Call it directly after the failed call, before another API call can overwrite the error code.
HRESULT IsoLastErrorResult() {
    const DWORD e = GetLastError();
    // A failed call that left no error code must still read as a failure.
    return e == 0 ? E_FAIL : HRESULT_FROM_WIN32(e);
}

// A failure is reported only through phr. Without it the object exists with neither file nor
// stream, and its reads return E_NOINTERFACE.
CIsoDmxSourceFile::CIsoDmxSourceFile(const WCHAR* name, HRESULT* phr)
    : CUnknown(L"CIsoDmxSourceFile", nullptr, phr), m_file(INVALID_HANDLE_VALUE), m_stream(nullptr) {
    HRESULT hr = S_OK;
    if (!name) {
        hr = E_POINTER;
    } else if (StartsWithNoCase(name, L"http:") || StartsWithNoCase(name, L"https:") ||
               StartsWithNoCase(name, L"ftp:")) {
        m_watch = new CUrlBindWatch(UrlStallTimeoutMs(), kUrlMaxRedirects);
        if (!m_watch || !m_watch->Start()) {
            hr = E_OUTOFMEMORY;
        } else {
            hr = URLOpenBlockingStreamW(nullptr, name, &m_stream, 0, m_watch);
            // An aborted binding fails with E_ABORT; say why.
            if (FAILED(hr) && m_watch->Why() == CUrlBindWatch::kStalled) hr = INET_E_CONNECTION_TIMEOUT;
            if (FAILED(hr) && m_watch->Why() == CUrlBindWatch::kRedirects) hr = INET_E_REDIRECT_FAILED;
        }
        if (FAILED(hr) && m_stream) {
            m_stream->Release();
            m_stream = nullptr;
        }
        // Success without a stream counts as a failure, so a successful URL open always leaves
        // m_stream set.
        if (SUCCEEDED(hr) && !m_stream) hr = E_FAIL;
        if (FAILED(hr)) TracePrintf("\nCIsoDmxSourceFile: %ls cannot be opened: %s", name, HResultToText(hr));
    } else {
        const WCHAR* path = name;
        if (StartsWithNoCase(path, L"file://")) {
            path += 7;
            // "file:///C:/dir/name", as URL combination makes of a drive path.
            if (path[0] == L'/' && path[1] && path[2] == L':') ++path;
        }
        // Others may read the file meanwhile but not write to it, and a file already open for
        // writing fails to open.
        m_file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (m_file == INVALID_HANDLE_VALUE) hr = IsoLastErrorResult();
    }
    if (phr && FAILED(hr)) *phr = hr;
}

CIsoDmxSourceFile::~CIsoDmxSourceFile() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (m_stream) m_stream->Release();
    m_stream = nullptr;
    if (m_watch) {
        // Close has to come first, as the pointer may not be used once the reference is released.
        m_watch->Close();
        m_watch->Release();
        m_watch = nullptr;
    }
}

STDMETHODIMP CIsoDmxSourceFile::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IAsyncReader)) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A short read is S_FALSE, not an error: 100 bytes at position 950 of a 1000-byte file deliver 50.
STDMETHODIMP CIsoDmxSourceFile::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    CAutoLock lock(&m_lock);
    if (!buffer && length > 0) return E_POINTER;
    if (length < 0) return E_INVALIDARG;
    if (m_file != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER to;
        to.QuadPart = position;
        if (!SetFilePointerEx(m_file, to, nullptr, FILE_BEGIN)) return IsoLastErrorResult();
        DWORD got = 0;
        if (!ReadFile(m_file, buffer, (DWORD)length, &got, nullptr)) return IsoLastErrorResult();
        return got < (DWORD)length ? S_FALSE : S_OK;
    }
    if (!m_stream) return E_NOINTERFACE;
    LARGE_INTEGER to;
    to.QuadPart = position;
    HRESULT hr = m_stream->Seek(to, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    ULONG got = 0;
    hr = m_stream->Read(buffer, (ULONG)length, &got);
    if (hr != S_OK) return hr;
    return got < (ULONG)length ? S_FALSE : S_OK;
}

STDMETHODIMP CIsoDmxSourceFile::Length(LONGLONG* total, LONGLONG* available) {
    CAutoLock lock(&m_lock);
    LONGLONG size = 0;
    if (m_file != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER s;
        if (!GetFileSizeEx(m_file, &s)) return IsoLastErrorResult();
        size = s.QuadPart;
    } else {
        if (!m_stream) return E_NOINTERFACE;
        STATSTG st;
        std::memset(&st, 0, sizeof st);
        HRESULT hr = m_stream->Stat(&st, STATFLAG_NONAME);
        if (FAILED(hr)) return hr;
        size = (LONGLONG)st.cbSize.QuadPart;
    }
    if (total) *total = size;
    if (available) *available = size;
    return S_OK;
}

// The creator holds the first reference and gives it up with Release.
CReadFromBuffer::CReadFromBuffer() : m_data(nullptr), m_length(0), m_cRef(1) {}

CReadFromBuffer::~CReadFromBuffer() { std::free(m_data); }

BOOL CReadFromBuffer::Assign(const BYTE* data, size_t length) {
    // At least one byte is allocated, so an empty block still counts as set and SyncRead answers
    // S_FALSE instead of E_UNEXPECTED. On failure the old block stays.
    BYTE* p = (BYTE*)std::malloc(length ? length : 1);
    if (!p) return FALSE;
    if (length) std::memcpy(p, data, length);
    Attach(p, length);
    return TRUE;
}

// Takes ownership of data, which must come from malloc because it is released with free. Passing
// the current block again only changes the length.
void CReadFromBuffer::Attach(BYTE* data, size_t length) {
    if (m_data != data) std::free(m_data);
    m_data = data;
    m_length = data ? length : 0;
}

STDMETHODIMP CReadFromBuffer::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IAsyncReader)) {
        *ppv = static_cast<IAsyncReader*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP_(ULONG) CReadFromBuffer::AddRef() { return (ULONG)InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CReadFromBuffer::Release() {
    const LONG r = InterlockedDecrement(&m_cRef);
    if (r == 0) delete this;
    // Returns the local copy, since the object may be gone by now.
    return (ULONG)r;
}

STDMETHODIMP CReadFromBuffer::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (!buffer) return E_POINTER;
    if (!m_data) return E_UNEXPECTED;
    if (position < 0 || length < 0) return E_INVALIDARG;
    // A position exactly at the end passes and yields 0 bytes; only one beyond it is an error.
    if ((ULONGLONG)position > m_length) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    const size_t left = m_length - (size_t)position;
    // With 10 bytes held, 4 bytes at position 8 are cut to 2 and give S_FALSE.
    const size_t n = (size_t)length < left ? (size_t)length : left;
    if (n) std::memcpy(buffer, m_data + (size_t)position, n);
    return n == (size_t)length ? S_OK : S_FALSE;
}

STDMETHODIMP CReadFromBuffer::Length(LONGLONG* total, LONGLONG* available) {
    if (total) *total = (LONGLONG)m_length;
    if (available) *available = (LONGLONG)m_length;
    return S_OK;
}
