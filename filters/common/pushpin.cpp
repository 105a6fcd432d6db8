/*
 * Drives a streaming worker through requests that are sent under the access lock and answered by
 * ThreadProc. Pausing and stopping first open a reader flush, so that a worker waiting in the
 * reader comes back and can take the request, and close it after the reply. Between requests the
 * worker drains leftover samples inside the same counted flush, so the two sides may overlap.
 * Active needs a reader and an allocator in place; BreakConnect drops both after stopping the
 * worker.
 */
#include "filters/common/pushpin.h"

CPushPin::CPushPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name)
    : CFilterPassThru(static_cast<IBaseFilter*>(filter), phr), CBaseOutputPin(L"CPushPin", filter, lock, phr, name),
      CAMThread(nullptr), m_pReader(nullptr), m_lastRequest(kExit), m_flushCount(0) {}

CPushPin::~CPushPin() {
    StopWorker();
    if (m_pReader) m_pReader->Release();
}

HRESULT CPushPin::Active() {
    CAutoLock l(&m_AccessLock);
    if (!m_pAllocator || !m_pReader) return E_UNEXPECTED;
    if (!ThreadExists()) {
        HRESULT hr = m_pAllocator->Commit();
        if (FAILED(hr)) return hr;
        if (!Create()) return E_FAIL;
    }
    m_lastRequest = kRun;
    return (HRESULT)CallWorker(kRun);
}

HRESULT CPushPin::StartWorker() { return CPushPin::Active(); }

HRESULT CPushPin::Inactive() {
    StopWorker();
    return S_OK;
}

HRESULT CPushPin::PauseWorker() {
    CAutoLock l(&m_AccessLock);
    if (!ThreadExists()) return E_UNEXPECTED;
    HRESULT hr = BeginReaderFlush();
    if (FAILED(hr)) return hr;
    m_lastRequest = kPause;
    hr = (HRESULT)CallWorker(kPause);
    EndReaderFlush();
    return hr;
}

HRESULT CPushPin::StopWorker() {
    CAutoLock l(&m_AccessLock);
    if (!ThreadExists()) return S_FALSE;
    HRESULT hr = BeginReaderFlush();
    if (FAILED(hr)) return hr;
    m_lastRequest = kExit;
    CallWorker(kExit);
    EndReaderFlush();
    HANDLE h = TakeThreadHandle();
    if (h) {
        // A thread waiting for its own handle would never return, so the worker itself skips the
        // wait.
        if (!IsWorkerThread()) WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    if (m_pAllocator) m_pAllocator->Decommit();
    return S_OK;
}

HRESULT CPushPin::BreakConnect() {
    StopWorker();
    if (m_pReader) {
        m_pReader->Release();
        m_pReader = nullptr;
    }
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return CBaseOutputPin::BreakConnect();
}

HRESULT CPushPin::BeginReaderFlush() {
    CAutoLock l(&m_csReaderFlush);
    if (++m_flushCount == 1 && m_pReader) {
        HRESULT hr = m_pReader->BeginFlush();
        if (FAILED(hr)) {
            --m_flushCount;
            return hr;
        }
    }
    return S_OK;
}

HRESULT CPushPin::EndReaderFlush() {
    CAutoLock l(&m_csReaderFlush);
    // With the control side at 1 and the draining worker at 2, the first end leaves 1 and the
    // reader stays in its flush until the second.
    if (--m_flushCount == 0 && m_pReader) {
        HRESULT hr = m_pReader->EndFlush();
        if (FAILED(hr)) {
            ++m_flushCount;
            return hr;
        }
    }
    return S_OK;
}

void CPushPin::DrainReader() {
    if (!m_pReader) return;
    for (;;) {
        IMediaSample* sample = nullptr;
        DWORD_PTR user = 0;
        m_pReader->WaitForNext(0, &sample, &user);
        // The sample, not the result, ends the loop: a flushed request can come back with an error
        // code and still hand over its sample.
        if (!sample) break;
        sample->Release();
    }
}

DWORD CPushPin::ThreadProc() {
    for (;;) {
        const DWORD request = GetRequest();
        if (request == kExit) {
            Reply(0);
            return 0;
        }
        if (request == kPause) {
            Reply(0);
        } else if (request == kRun) {
            // Answered before Process, or Active would block in CallWorker until the stream ended.
            Reply(0);
            Process();
        }
        // Drain the reader between requests, inside a counted flush.
        if (SUCCEEDED(BeginReaderFlush())) {
            DrainReader();
            EndReaderFlush();
        }
    }
}
