// CPushPin: an output pin that pushes its stream from a worker thread of its
// own. The pin starts the worker when it becomes active, sends it requests
// (0 pause, 1 run, 2 exit) and stops it when it becomes inactive; the worker runs
// Process for the run request and looks for the next request between samples.
// The pin reads through a reader of its own, shared by the worker and the
// control methods through a counted flush: only the first BeginFlush and the
// last EndFlush reach the reader.
// Lock order: filter state lock, then the access lock (client calls), then the
// reader-flush lock. The worker thread takes neither of the first two.
#pragma once
#include "platform/streams.h"
#include "platform/amthread.h"
#include "filters/common/passthru.h"

class CPushPin : public CFilterPassThru, public CBaseOutputPin, public CAMThread {
public:
    enum Request : DWORD { kPause = 0, kRun = 1, kExit = 2 };

    CPushPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name);
    ~CPushPin() override;

    DECLARE_IUNKNOWN

    // Commits the allocator and starts the worker when none runs, then sends the run request.
    HRESULT Active() override;
    // Stops the worker; S_OK whatever that gave.
    HRESULT Inactive() override;
    HRESULT BreakConnect() override;

    // The push loop, on the worker thread.
    virtual HRESULT Process() = 0;
    DWORD ThreadProc() override;

    HRESULT StartWorker();
    HRESULT PauseWorker();
    // Flushes the reader around the exit request, waits for the worker and decommits the allocator.
    HRESULT StopWorker();
    HRESULT BeginReaderFlush();
    HRESULT EndReaderFlush();
    // Releases every sample the reader still returns.
    void DrainReader();

    IAsyncReader* Reader() const { return m_pReader; }
    int LastRequest() const { return m_lastRequest; }

protected:
    IAsyncReader* m_pReader;  // the pin's own, held with a reference
    int m_lastRequest;
    LONG m_flushCount;
    CCritSec m_csReaderFlush;
};
