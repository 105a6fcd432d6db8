// Worker thread with a request/reply channel: a client sends a request and
// waits for the worker's reply; the worker takes requests between its work.
// Lock: m_AccessLock serialises the client calls (Create, CallWorker and the
// users' control methods); m_WorkerLock is for a worker's own shared data.
#pragma once
#include "platform/critsec.h"

class CAMThread {
public:
    explicit CAMThread(HRESULT* phr = nullptr);
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // The worker's body.
    virtual DWORD ThreadProc() = 0;

    // Starts the worker unless one exists; TRUE when a thread was started.
    BOOL Create();
    // Sends a request and waits for the reply; E_FAIL without a worker. On the
    // worker's own thread it refuses (E_UNEXPECTED): the worker would wait for itself.
    DWORD CallWorker(DWORD request);
    // Worker side: waits for a request and takes it.
    DWORD GetRequest();
    // Worker side: TRUE when a request waits (it stays pending); writes it when asked.
    // With no time-out it reads a flag that mirrors the request event, without a
    // wait: the push loop asks after every sample.
    BOOL CheckRequest(DWORD* request, DWORD timeoutMs = 0);
    // Worker side: answers the request taken.
    void Reply(DWORD value);
    // Sends a request without waiting, when the access lock is free and a worker exists.
    void PostRequest(DWORD request);
    // Waits for the worker to end (not when called on the worker itself) and closes its handle.
    void Close();
    // Closes the handle without waiting.
    void CloseNoWait();
    BOOL ThreadExists() const { return m_hThread != nullptr; }
    BOOL IsWorkerThread() const { return m_dwWorkerId != 0 && GetCurrentThreadId() == m_dwWorkerId; }
    HANDLE TakeThreadHandle() { return (HANDLE)InterlockedExchangePointer((PVOID*)&m_hThread, nullptr); }
    DWORD WorkerThreadId() const { return m_dwWorkerId; }
    HANDLE RequestEvent() const { return m_evRequest; }

    ULONG AddRef();
    ULONG Release();

    CCritSec m_AccessLock;
    CCritSec m_WorkerLock;

private:
    static DWORD WINAPI InitialThreadProc(LPVOID param);
    DWORD m_dwParam;
    DWORD m_dwReturnVal;
    HANDLE m_evRequest;  // manual reset: set while a request waits to be taken
    HANDLE m_evReply;    // auto reset: set by Reply
    volatile LONG m_requestPending;  // 1 from before the request event is set until it is reset
    HANDLE volatile m_hThread;
    volatile DWORD m_dwWorkerId;
    volatile LONG m_cRef;
};
