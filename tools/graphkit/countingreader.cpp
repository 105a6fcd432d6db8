/*
 * Passes an upstream pin's IAsyncReader on to a downstream pin and counts the bytes asked for on
 * the way. The input pin obtains the reader while connecting and holds it; the output pin offers
 * the same interface and looks the reader up through the filter at each call. The input therefore
 * has to be connected first: until then the output has no media type to offer and its read calls
 * return E_UNEXPECTED.
 */
#include "tools/graphkit/countingreader.h"

// {9B3E2F41-6A7C-4D15-8E90-3C5B7A1D2E64}
static const CLSID CLSID_CountingReader = { 0x9B3E2F41, 0x6A7C, 0x4D15, { 0x8E, 0x90, 0x3C, 0x5B, 0x7A, 0x1D, 0x2E, 0x64 } };

class CCountingInPin : public CBasePin {
public:
    CCountingInPin(CCountingReader* filter, CCritSec* lock)
        : CBasePin(L"CountingIn", filter, lock, nullptr, L"In", PINDIR_INPUT) {}
    // Drops the reference if the pin is destroyed while still holding a reader.
    ~CCountingInPin() override { BreakConnect(); }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return IsEqualGUID(mt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
    }
    // Refuses a peer without IAsyncReader. The reference from QueryInterface is kept in reader,
    // and one held from an earlier check is released, so the pin owns at most one.
    HRESULT CheckConnect(IPin* pin) override {
        HRESULT hr = CBasePin::CheckConnect(pin);
        if (FAILED(hr)) return hr;
        IAsyncReader* r = nullptr;
        if (FAILED(hr = pin->QueryInterface(IID_IAsyncReader, (void**)&r))) return hr;
        if (reader) reader->Release();
        reader = r;
        return S_OK;
    }
    HRESULT BreakConnect() override {
        if (reader) reader->Release();
        // Cleared so that a second call releases nothing and the output pin sees that the reader
        // is gone.
        reader = nullptr;
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    IAsyncReader* reader = nullptr;
};

class CCountingOutPin : public CBasePin, public IAsyncReader {
public:
    CCountingOutPin(CCountingReader* filter, CCritSec* lock)
        : CBasePin(L"CountingOut", filter, lock, nullptr, L"Out", PINDIR_OUTPUT), m_owner(filter) {
        // Makes CBasePin propose this pin's own type, the one taken from the input, before the
        // peer's types.
        m_bTryMyTypesFirst = TRUE;
    }
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IAsyncReader)) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
        return CBasePin::NonDelegatingQueryInterface(riid, ppv);
    }
    // The source's type, once the input is connected.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (!m_owner->m_in->IsConnected()) return S_FALSE;
        return *mt == m_owner->m_in->CurrentMediaType() ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (!m_owner->m_in->IsConnected()) return E_UNEXPECTED;
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = m_owner->m_in->CurrentMediaType();
        return S_OK;
    }
    // IPin's and IAsyncReader's flushes share one signature: an output pin gets
    // none of IPin's, so both are the reader's and reach the source's.
    STDMETHODIMP BeginFlush() override { return Reader() ? Reader()->BeginFlush() : S_OK; }
    STDMETHODIMP EndFlush() override { return Reader() ? Reader()->EndFlush() : S_OK; }

    // IAsyncReader: the source's reader, counted.
    STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override {
        return Reader() ? Reader()->RequestAllocator(preferred, props, actual) : E_UNEXPECTED;
    }
    STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override {
        if (!Reader()) return E_UNEXPECTED;
        // Counted before forwarding, so a request that then fails is counted too.
        CountTimes(sample);
        return Reader()->Request(sample, user);
    }
    // Not counted: the bytes of these samples were counted in Request.
    STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override {
        return Reader() ? Reader()->WaitForNext(timeout, sample, user) : E_UNEXPECTED;
    }
    STDMETHODIMP SyncReadAligned(IMediaSample* sample) override {
        if (!Reader()) return E_UNEXPECTED;
        CountTimes(sample);
        return Reader()->SyncReadAligned(sample);
    }
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
        if (!Reader()) return E_UNEXPECTED;
        m_owner->Count(length);
        return Reader()->SyncRead(position, length, buffer);
    }
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override {
        return Reader() ? Reader()->Length(total, available) : E_UNEXPECTED;
    }

private:
    IAsyncReader* Reader() const { return m_owner->m_in->reader; }
    // A request's byte range is its time range in seconds.
    void CountTimes(IMediaSample* sample) {
        // One byte is one second, or 10,000,000 units of 100 ns. A start of 40,960,000,000 and a
        // stop of 122,880,000,000 ask for bytes 4096 to 12288, so 8192 are counted. A sample
        // without times or with an empty range adds nothing but is still forwarded.
        REFERENCE_TIME start = 0, stop = 0;
        if (sample && SUCCEEDED(sample->GetTime(&start, &stop)) && stop > start) m_owner->Count((stop - start) / 10000000);
    }
    // A plain pointer without a reference: the filter deletes its pins in its destructor, so it
    // outlives them.
    CCountingReader* m_owner;
};

CCountingReader::CCountingReader() : CBaseFilter(L"CountingReader", nullptr, &m_lock, CLSID_CountingReader) {
    m_in = new CCountingInPin(this, &m_lock);
    m_out = new CCountingOutPin(this, &m_lock);
}

CCountingReader::~CCountingReader() {
    // The output pin goes first because it reaches the reader through m_in.
    delete m_out;
    delete m_in;
}

CBasePin* CCountingReader::GetPin(int n) { return n == 0 ? (CBasePin*)m_in : n == 1 ? (CBasePin*)m_out : nullptr; }
