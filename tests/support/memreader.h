// An IAsyncReader over bytes in memory for parser tests: reads past the end are
// short (S_FALSE, as the platform's file reader gives), the available length
// can be held below the total, and every read is counted.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <cstdint>
#include <cstring>
#include <vector>
#include "support/comobject.h"

class MemReader : public ComObject<IAsyncReader, &IID_IAsyncReader> {
public:
    explicit MemReader(std::vector<uint8_t> data) : m_data(std::move(data)) {}

    STDMETHODIMP RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
    STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    STDMETHODIMP SyncRead(LONGLONG pos, LONG len, BYTE* buf) override {
        ++reads;
        if (pos < 0 || len < 0) return E_INVALIDARG;
        if (failAt >= 0 && pos <= failAt && failAt < pos + len) return failWith;
        const LONGLONG size = (LONGLONG)m_data.size();
        if (pos >= size) return S_FALSE;
        LONGLONG n = len;
        if (n > size - pos) n = size - pos;
        std::memcpy(buf, m_data.data() + pos, (size_t)n);
        return n == len ? S_OK : S_FALSE;
    }
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override {
        if (total) *total = (LONGLONG)m_data.size();
        if (available) *available = availableOverride >= 0 ? availableOverride : (LONGLONG)m_data.size();
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    std::vector<uint8_t>& data() { return m_data; }
    long long reads = 0;
    LONGLONG availableOverride = -1;  // >= 0: Length reports this as available
    LONGLONG failAt = -1;             // a read covering this byte fails with failWith
    HRESULT failWith = E_FAIL;
private:
    std::vector<uint8_t> m_data;
};
