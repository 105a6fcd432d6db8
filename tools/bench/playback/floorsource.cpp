/*
 * Pushes prepared streams into a filter graph, with one output pin and one worker thread for each
 * stream. Activating a pin commits its allocator and starts the worker, which takes a buffer,
 * fills it from the reader if there is one, stamps it and delivers it, then signals the end of the
 * stream. All pins share one reader through a plain pointer without taking a reference, so it must
 * outlive their workers.
 */
#include "tools/bench/playback/floorsource.h"

// {6C1A8E57-3D0B-4A49-9E2F-71B5C0D4A913}
static const CLSID CLSID_FloorSource = { 0x6C1A8E57, 0x3D0B, 0x4A49, { 0x9E, 0x2F, 0x71, 0xB5, 0xC0, 0xD4, 0xA9, 0x13 } };

class CFloorPin : public CBaseOutputPin {
public:
    CFloorPin(CFloorSource* filter, CCritSec* lock, const FloorStream& stream, LPCWSTR name, IAsyncReader* reader)
        : CBaseOutputPin(L"FloorPin", filter, lock, nullptr, name), m_stream(stream), m_reader(reader) {}
    // The worker uses this object, so it has to end before the members go. After Inactive there is
    // no thread left and the call does nothing.
    ~CFloorPin() override { StopWorker(); }

    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == m_stream.type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = m_stream.type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = m_stream.bufferCount;
        request->cbBuffer = m_stream.bufferSize > 0 ? m_stream.bufferSize : 1;
        if (request->cbAlign <= 0) request->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual = {};
        return alloc->SetProperties(request, &actual);
    }
    // Commits the allocator and starts pushing at once, as a demultiplexer's pins do.
    HRESULT Active() override {
        // The allocator must be committed before the worker starts, or its first request for a
        // buffer would fail and end it. m_stop is cleared because an earlier Inactive leaves it
        // set.
        HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr)) return hr;
        m_stop = FALSE;
        m_thread = CreateThread(nullptr, 0, &CFloorPin::Push, this, 0, nullptr);
        return m_thread ? S_OK : E_FAIL;
    }
    HRESULT Inactive() override {
        // The order matters: the flag first, then the decommit that wakes a blocked worker, then
        // the wait. Waiting before the decommit could hang.
        m_stop = TRUE;
        HRESULT hr = CBaseOutputPin::Inactive();  // unblocks a worker waiting for a buffer
        StopWorker();
        return hr;
    }

private:
    void StopWorker() {
        if (!m_thread) return;
        m_stop = TRUE;
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    static DWORD WINAPI Push(LPVOID param) {
        CFloorPin* self = static_cast<CFloorPin*>(param);
        REFERENCE_TIME t = 0;
        const std::vector<long>& sizes = self->m_stream.sizes;
        // Data is read only when every size has a position; otherwise the buffers go out with
        // whatever they hold.
        IAsyncReader* reader = self->m_stream.positions.size() == sizes.size() ? self->m_reader : nullptr;
        for (size_t i = 0; i < sizes.size(); ++i) {
            if (self->m_stop) return 0;
            IMediaSample* sample = nullptr;
            if (FAILED(self->GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return 0;
            BYTE* data = nullptr;
            if (reader && (FAILED(sample->GetPointer(&data)) ||
                           reader->SyncRead(self->m_stream.positions[i], sizes[i], data) != S_OK)) {
                sample->Release();
                return 0;
            }
            sample->SetActualDataLength(sizes[i]);
            // Times are in units of 100 ns, so each sample lasts 40 ms and the third runs from 80
            // to 120 ms.
            REFERENCE_TIME stop = t + 400000;
            sample->SetTime(&t, &stop);
            sample->SetSyncPoint(TRUE);
            t = stop;
            const HRESULT hr = self->Deliver(sample);
            sample->Release();
            // S_FALSE also stops the worker, since it means that downstream wants no more data. No
            // end of stream is sent in that case.
            if (hr != S_OK) return 0;
        }
        self->DeliverEndOfStream();
        return 0;
    }

    FloorStream m_stream;
    IAsyncReader* m_reader;  // the filter's
    HANDLE m_thread = nullptr;
    volatile BOOL m_stop = FALSE;
};

CFloorSource::CFloorSource(const std::vector<FloorStream>& streams, IAsyncReader* reader)
    : CBaseFilter(L"FloorSource", nullptr, &m_lock, CLSID_FloorSource), m_reader(reader) {
    for (size_t i = 0; i < streams.size(); ++i) {
        WCHAR name[32];
        swprintf(name, 32, L"Out %u", (unsigned)i);
        m_pins.push_back(new CFloorPin(this, &m_lock, streams[i], name, m_reader));
    }
}

CFloorSource::~CFloorSource() {
    // Deleting a pin waits for its worker; m_lock, which the pins hold by address, is destroyed
    // only after this body.
    for (CFloorPin* p : m_pins) delete p;
}

CBasePin* CFloorSource::GetPin(int n) { return n >= 0 && n < (int)m_pins.size() ? m_pins[n] : nullptr; }
