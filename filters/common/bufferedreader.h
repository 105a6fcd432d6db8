// The framework's cached reader: the platform's asynchronous reader with one
// cached block for synchronous reads, 4096 bytes unless made larger, starting at
// a multiple of 4096. Every source and every output pin reads through one; each
// pin has its own (with a larger block), so caches and locks are independent
// while the upstream reader is shared. A pin tells its reader where the run of
// its track's bytes that it is reading ends: a block is then fetched from the
// position asked for up to that end, so that no byte of another track (which
// that track's pin reads for itself) is fetched.
#pragma once
#include "platform/streams.h"

// {0B05E74A-B116-4956-9D43-3A122B99CCCB}
static const IID IID_IBufferedAsyncReader = { 0x0B05E74A, 0xB116, 0x4956, { 0x9D, 0x43, 0x3A, 0x12, 0x2B, 0x99, 0xCC, 0xCB } };

struct IBufferedAsyncReader : public IAsyncReader {
    // The wrapped reader, with a reference; E_NOINTERFACE when there is none.
    virtual HRESULT STDMETHODCALLTYPE GetUnderlyingReader(IAsyncReader** out) = 0;
    // A new cached reader on the same underlying reader, with an empty cache.
    virtual HRESULT STDMETHODCALLTYPE Clone(IBufferedAsyncReader** out) = 0;
};
__CRT_UUID_DECL(IBufferedAsyncReader, 0x0B05E74A, 0xB116, 0x4956, 0x9D, 0x43, 0x3A, 0x12, 0x2B, 0x99, 0xCC, 0xCB)

// Lock: m_lock is held for the whole of SyncRead and guards the cache window and
// the run end; the forwarded operations take no lock.
class CBufferedAsyncReader : public IBufferedAsyncReader {
public:
    static const LONG kBlockSize = 4096;
    // The block of an output pin's reader.
    static const LONG kPinBlockSize = 64 * 1024;

    // Wraps underlying (which may be null: then every read gives E_UNEXPECTED).
    explicit CBufferedAsyncReader(IAsyncReader* underlying);
    virtual ~CBufferedAsyncReader();
    // A new reader around underlying with a reference count of 1 and a cached
    // block of blockSize bytes (a multiple of 4096); E_OUTOFMEMORY without memory.
    static HRESULT Create(IAsyncReader* underlying, IBufferedAsyncReader** out, LONG blockSize = kBlockSize);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IAsyncReader: all but SyncRead go straight to the underlying reader.
    STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
    STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override;
    STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
    STDMETHODIMP SyncReadAligned(IMediaSample* sample) override;
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    // IBufferedAsyncReader
    STDMETHODIMP GetUnderlyingReader(IAsyncReader** out) override;
    STDMETHODIMP Clone(IBufferedAsyncReader** out) override;

    // From now on a read that misses the cache fetches its block from its own
    // position up to end (at most a block, at least the bytes asked for; just
    // those when the position is at or past end) instead of a whole block from a
    // multiple of 4096; -1 (the default) goes back to whole blocks.
    void SetRunEnd(LONGLONG end);
    LONG BlockSize() const { return m_blockSize; }

private:
    CCritSec m_lock;
    volatile LONG m_cRef;
    IAsyncReader* m_reader;
    BYTE m_inline[kBlockSize];
    BYTE* m_cache;       // m_inline, or a heap block of a larger size
    LONG m_blockSize;
    LONGLONG m_windowStart;
    LONGLONG m_windowEnd;  // start == end: empty
    LONGLONG m_runEnd;     // -1: whole blocks
};
