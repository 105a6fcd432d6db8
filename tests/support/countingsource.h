// A source filter for tests: one output pin offering the stream type whose
// IAsyncReader is a CountingReader around File Source (Async)'s reader of a
// file, so that a test sees every read a demultiplexer makes upstream.
#pragma once
#include "platform/streams.h"
#include "support/countingreader.h"

// {5C1D8E2A-7B43-4F0E-9A61-2D7E4B3C9F10}
static const CLSID CLSID_CountingSource = { 0x5C1D8E2A, 0x7B43, 0x4F0E, { 0x9A, 0x61, 0x2D, 0x7E, 0x4B, 0x3C, 0x9F, 0x10 } };

class CCountingSourcePin : public CBasePin {
public:
    CCountingSourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBasePin(L"CCountingSourcePin", filter, lock, phr, L"Output", PINDIR_OUTPUT) {}
    ~CCountingSourcePin() override {
        if (counter) counter->Release();
    }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IAsyncReader) && counter) return counter->QueryInterface(riid, ppv);
        return CBasePin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return IsEqualGUID(mt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Stream);
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

    CountingReader* counter = nullptr;  // held with a reference
};

class CCountingSource : public CBaseFilter {
public:
    explicit CCountingSource(HRESULT* phr)
        : CBaseFilter(L"Counting Source", nullptr, &m_filterLock, CLSID_CountingSource),
          m_pin(this, &m_filterLock, phr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    IPin* OutputPin() { return &m_pin; }
    // Counts the reads made through reader (File Source (Async)'s output pin reader).
    void Wrap(IAsyncReader* reader) {
        if (m_pin.counter) m_pin.counter->Release();
        m_pin.counter = new CountingReader(reader);
    }
    CountingReader* Counter() { return m_pin.counter; }
    // Bytes asked of the reader upstream over all reads.
    LONGLONG BytesRead() {
        LONGLONG n = 0;
        if (m_pin.counter)
            for (const auto& r : m_pin.counter->reads) n += r.length;
        return n;
    }

private:
    CCritSec m_filterLock;
    CCountingSourcePin m_pin;
};
