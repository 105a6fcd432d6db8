// Readers the demultiplexer makes itself: an IAsyncReader over a local file or
// a blocking URL stream (the media files a manifest names), and one over bytes
// in memory (an inflated compressed movie header while it is parsed).
#pragma once
#include "platform/streams.h"

// The part of IAsyncReader that a reader serving only synchronous reads answers
// the same way: no requests or allocators, nothing to flush.
class CSyncOnlyAsyncReader : public IAsyncReader {
public:
    STDMETHODIMP RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
    STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
};

class CUrlBindWatch;

// Lock: m_lock is held around every seek-and-read pair and every length query,
// since the clones that the output pins take of one cached reader all end here
// and run on different worker threads.
class CIsoDmxSourceFile : public CUnknown, public CSyncOnlyAsyncReader {
public:
    // Opens name: "http:", "https:" and "ftp:" names (any case) as a blocking URL
    // stream, anything else as a file path (a leading "file://" is dropped). A
    // failure is written to *phr. The object starts with no reference.
    // A URL binding is aborted after kUrlMaxRedirects redirects (the open fails
    // with INET_E_REDIRECT_FAILED) and after UrlStallTimeoutMs without progress
    // (INET_E_CONNECTION_TIMEOUT).
    CIsoDmxSourceFile(const WCHAR* name, HRESULT* phr);
    static const int kUrlMaxRedirects = 10;
    static DWORD UrlStallTimeoutMs();
    // Sets the time without progress after which a URL binding is aborted (0:
    // the default of 30 s); for tests.
    static void SetUrlStallTimeoutMs(DWORD ms);
    ~CIsoDmxSourceFile() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // S_FALSE when fewer bytes than asked could be read.
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;

    BOOL IsUrlStream() const { return m_stream != nullptr; }
private:
    HANDLE m_file;      // INVALID_HANDLE_VALUE for a URL stream or a file that did not open
    IStream* m_stream;  // the blocking URL stream; null for a local file
    CUrlBindWatch* m_watch = nullptr;  // watches the URL binding while it lasts; held with a reference
    CCritSec m_lock;
};

// The last Win32 error as an HRESULT; never S_OK for a failed call.
HRESULT IsoLastErrorResult();

// Serves a block of memory; no lock (read only by the thread that parses the
// inflated movie header). The reference count starts at 1.
class CReadFromBuffer : public CSyncOnlyAsyncReader {
public:
    CReadFromBuffer();
    virtual ~CReadFromBuffer();
    CReadFromBuffer(const CReadFromBuffer&) = delete;
    CReadFromBuffer& operator=(const CReadFromBuffer&) = delete;

    // Copies length bytes in place of the served block; FALSE without memory.
    BOOL Assign(const BYTE* data, size_t length);
    // Serves a malloc'ed block from now on and frees it with itself.
    void Attach(BYTE* data, size_t length);
    const BYTE* GetData() const { return m_data; }
    size_t GetLength() const { return m_length; }

    // IUnknown and IAsyncReader answer; anything else E_NOTIMPL.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // S_FALSE when fewer bytes than asked remain; 0x80070026 (end of file) past the end.
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
private:
    BYTE* m_data;
    size_t m_length;
    volatile LONG m_cRef;
};
