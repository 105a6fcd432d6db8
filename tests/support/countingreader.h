// An IAsyncReader double around a real reader that records every SyncRead
// (position, length, result), so tests can count what reaches upstream. Reads
// may come from several threads (one per output pin): the record is locked.
#pragma once
#include "platform/streams.h"
#include "support/comobject.h"
#include <vector>

class CountingReader : public ComObject<IAsyncReader, &IID_IAsyncReader> {
public:
    struct Read { LONGLONG position; LONG length; HRESULT result; };
    explicit CountingReader(IAsyncReader* inner) : m_inner(inner) { if (m_inner) m_inner->AddRef(); }
    ~CountingReader() override { if (m_inner) m_inner->Release(); }

    std::vector<Read> reads;
    LONG beginFlushes = 0, endFlushes = 0;

    STDMETHODIMP RequestAllocator(IMemAllocator* p, ALLOCATOR_PROPERTIES* props, IMemAllocator** a) override {
        return m_inner->RequestAllocator(p, props, a);
    }
    STDMETHODIMP Request(IMediaSample* s, DWORD_PTR u) override { return m_inner->Request(s, u); }
    STDMETHODIMP WaitForNext(DWORD t, IMediaSample** s, DWORD_PTR* u) override { return m_inner->WaitForNext(t, s, u); }
    STDMETHODIMP SyncReadAligned(IMediaSample* s) override { return m_inner->SyncReadAligned(s); }
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
        HRESULT hr = m_inner->SyncRead(position, length, buffer);
        CAutoLock lock(&m_readsLock);
        reads.push_back({ position, length, hr });
        return hr;
    }
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override { return m_inner->Length(total, available); }
    STDMETHODIMP BeginFlush() override { ++beginFlushes; return m_inner->BeginFlush(); }
    STDMETHODIMP EndFlush() override { ++endFlushes; return m_inner->EndFlush(); }

private:
    IAsyncReader* m_inner;
    CCritSec m_readsLock;
};
