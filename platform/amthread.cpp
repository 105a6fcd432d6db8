/*
 * Runs one worker thread and passes it requests through a single parameter slot, a single result
 * slot and two events. A client stores the request and sets the request event; the worker reads
 * it, works, and stores its result before setting the reply event. Clients send under
 * m_AccessLock, so they cannot overwrite each other's parameter while one waits for its answer.
 */
#include "platform/amthread.h"
#include <objbase.h>

CAMThread::CAMThread(HRESULT* phr)
    : m_dwParam(0), m_dwReturnVal(0), m_evRequest(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_evReply(CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_requestPending(0), m_hThread(nullptr), m_dwWorkerId(0),
      m_cRef(1) {
    if ((!m_evRequest || !m_evReply) && phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
}

CAMThread::~CAMThread() {
    // The derived part is already destroyed here, so a class whose worker uses its own members
    // must end the worker in its own destructor.
    Close();
    if (m_evRequest) CloseHandle(m_evRequest);
    if (m_evReply) CloseHandle(m_evReply);
}

BOOL CAMThread::Create() {
    CAutoLock l(&m_AccessLock);
    if (m_hThread) return FALSE;
    // A request left by an earlier worker must not reach the new one.
    ResetEvent(m_evRequest);
    InterlockedExchange(&m_requestPending, 0);
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, &CAMThread::InitialThreadProc, this, 0, &id);
    if (!h) return FALSE;
    m_hThread = h;
    return TRUE;
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID param) {
    CAMThread* self = static_cast<CAMThread*>(param);
    // COM for the worker, looked up by name so that the module does not need ole32 at load.
    typedef HRESULT(WINAPI * CoInitExFn)(LPVOID, DWORD);
    typedef void(WINAPI * CoUninitFn)();
    HMODULE ole = GetModuleHandleW(L"ole32.dll");
    if (!ole) ole = LoadLibraryW(L"ole32.dll");
    CoInitExFn init = ole ? (CoInitExFn)(void*)GetProcAddress(ole, "CoInitializeEx") : nullptr;
    CoUninitFn uninit = ole ? (CoUninitFn)(void*)GetProcAddress(ole, "CoUninitialize") : nullptr;
    // No apartment flag is given, which means the multithreaded apartment. S_FALSE also counts as
    // success and needs its matching CoUninitialize.
    HRESULT hrCom = init ? init(nullptr, COINIT_DISABLE_OLE1DDE) : E_FAIL;
    self->m_dwWorkerId = GetCurrentThreadId();
    DWORD result = self->ThreadProc();
    if (SUCCEEDED(hrCom) && uninit) uninit();
    return result;
}

DWORD CAMThread::CallWorker(DWORD request) {
    if (IsWorkerThread()) return (DWORD)E_UNEXPECTED;
    CAutoLock l(&m_AccessLock);
    if (!m_hThread) return (DWORD)E_FAIL;
    // An earlier request not taken yet: wait for its reply first.
    if (WaitForSingleObject(m_evRequest, 0) == WAIT_OBJECT_0) WaitForSingleObject(m_evReply, INFINITE);
    else ResetEvent(m_evReply);
    // Close takes the handle without m_AccessLock, so it may have gone during the wait above.
    if (!m_hThread) return (DWORD)E_FAIL;
    m_dwParam = request;
    // The parameter is written before the flag, so a poll that sees 1 also sees the new request.
    InterlockedExchange(&m_requestPending, 1);
    SetEvent(m_evRequest);
    // The worker may end (request 2) while we wait: its reply comes before it does.
    HANDLE waits[2] = { m_evReply, m_hThread };
    // When both handles are signalled the lower index wins, so a reply counts even if the worker
    // has ended since. The second check looks once more for a reply before giving up.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 &&
        WaitForSingleObject(m_evReply, 0) != WAIT_OBJECT_0)
        return (DWORD)E_FAIL;
    return m_dwReturnVal;
}

DWORD CAMThread::GetRequest() {
    WaitForSingleObject(m_evRequest, INFINITE);
    DWORD r = m_dwParam;
    // Taking the request does not answer it: a client in CallWorker waits on until Reply.
    ResetEvent(m_evRequest);
    InterlockedExchange(&m_requestPending, 0);
    return r;
}

BOOL CAMThread::CheckRequest(DWORD* request, DWORD timeoutMs) {
    if (timeoutMs == 0) {
        if (InterlockedCompareExchange(&m_requestPending, 0, 0) == 0) return FALSE;
    } else if (WaitForSingleObject(m_evRequest, timeoutMs) != WAIT_OBJECT_0) {
        return FALSE;
    }
    // The request stays pending, so the next check reports it again until GetRequest or Reply
    // clears it.
    if (request) *request = m_dwParam;
    return TRUE;
}

void CAMThread::Reply(DWORD value) {
    m_dwReturnVal = value;
    // Cleared before the reply is set: a client that wakes may send its next request at once, and
    // a later reset would wipe it out.
    ResetEvent(m_evRequest);
    InterlockedExchange(&m_requestPending, 0);
    SetEvent(m_evReply);
}

void CAMThread::PostRequest(DWORD request) {
    // The request is dropped when the lock is busy, for instance while another thread waits in
    // CallWorker.
    if (!m_AccessLock.TryLock()) return;
    if (m_hThread) {
        m_dwParam = request;
        InterlockedExchange(&m_requestPending, 1);
        SetEvent(m_evRequest);
    }
    m_AccessLock.Unlock();
}

void CAMThread::Close() {
    // The exchange hands the handle to one caller only, so two closers cannot both close it.
    HANDLE h = TakeThreadHandle();
    if (!h) return;
    if (!IsWorkerThread()) WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

void CAMThread::CloseNoWait() {
    HANDLE h = TakeThreadHandle();
    if (h) CloseHandle(h);
    m_dwWorkerId = 0;
}

ULONG CAMThread::AddRef() { return (ULONG)InterlockedIncrement(&m_cRef); }
ULONG CAMThread::Release() {
    LONG r = InterlockedDecrement(&m_cRef);
    if (r == 0) delete this;
    return (ULONG)r;
}
