/*
 * Runs a worker thread fed by a first-in, first-out message queue, and formats names for
 * diagnostic output. PutThreadMsg appends under m_lock and releases m_semaphore once per queued
 * message; GetThreadMsg waits on the semaphore and then takes the front entry. DefaultThreadProc
 * repeats this until the handler returns nonzero. The queue and semaphore exist from construction,
 * so messages may be posted before CreateThread.
 */
#include "platform/msgthread.h"
#include <objbase.h>
#include <strmif.h>
#include <cstdio>
#include <cstring>

CMsgThread::CMsgThread()
    : m_semaphore(CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr)), m_thread(nullptr), m_id(0) {}

CMsgThread::~CMsgThread() {
    // Closing the handles does not stop the thread, which still uses this object, so it must have
    // ended (see WaitForExit) before destruction.
    if (m_thread) CloseHandle(m_thread);
    if (m_semaphore) CloseHandle(m_semaphore);
}

BOOL CMsgThread::CreateThread() {
    // m_thread stays set after the thread ends, so an object starts at most one thread in its
    // life.
    if (m_thread || !m_semaphore) return FALSE;
    m_thread = ::CreateThread(nullptr, 0, &CMsgThread::DefaultThreadProc, this, 0, &m_id);
    return m_thread != nullptr;
}

void CMsgThread::PutThreadMsg(UINT uMsg, DWORD dwFlags, LPVOID lpParam, HANDLE hEvent) {
    {
        CAutoLock l(&m_lock);
        // When the queue cannot grow, the message is dropped and the semaphore left alone; a
        // release without an entry would send GetThreadMsg to an empty queue.
        if (!m_queue.Add({ uMsg, dwFlags, lpParam, hEvent })) return;
    }
    ReleaseSemaphore(m_semaphore, 1, nullptr);
}

void CMsgThread::GetThreadMsg(CMsgThreadMsg* msg) {
    WaitForSingleObject(m_semaphore, INFINITE);
    CAutoLock l(&m_lock);
    *msg = m_queue[0];
    m_queue.RemoveAt(0);
}

void CMsgThread::WaitForExit() {
    if (m_thread) WaitForSingleObject(m_thread, INFINITE);
}

// COM for the free-threaded model first, undone only when it succeeded.
DWORD WINAPI CMsgThread::DefaultThreadProc(LPVOID param) {
    CMsgThread* self = static_cast<CMsgThread*>(param);
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    self->OnThreadInit();
    LRESULT result;
    do {
        CMsgThreadMsg msg;
        self->GetThreadMsg(&msg);
        result = self->ThreadMessageProc(msg.uMsg, msg.dwFlags, msg.lpParam, msg.hEvent);
    } while (result == 0);
    if (SUCCEEDED(hrCom)) CoUninitialize();
    return (DWORD)result;
}

const char* DiagObjectName(const char* text, const void* pointer) {
    static char buffers[8][260];
    static LONG next = 0;
    // The ninth call reuses the first buffer, as (9 - 1) & 7 is 0, so a returned string lasts only
    // until the eighth later call from any thread.
    char* b = buffers[(InterlockedIncrement(&next) - 1) & 7];
    char module[MAX_PATH];
    char name[21] = "BaseClasses";
    HMODULE self = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCSTR)&DiagObjectName, &self) &&
        GetModuleFileNameA(self, module, sizeof module)) {
        const char* base = strrchr(module, '\\');
        base = base ? base + 1 : module;
        size_t n = strcspn(base, ".");
        if (n > 20) n = 20;
        memcpy(name, base, n);
        name[n] = 0;
    }
    snprintf(b, 260, "%s.%s.%p", text ? text : "", name, pointer);
    return b;
}

void DiagFilterName(IUnknown* filter, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    IBaseFilter* f = nullptr;
    FILTER_INFO info;
    CLSID clsid;
    if (!filter || FAILED(filter->QueryInterface(IID_IBaseFilter, (void**)&f)) || !f) {
        snprintf(buffer, size, "Bad Filter");
        return;
    }
    if (FAILED(f->QueryFilterInfo(&info)) || FAILED(f->GetClassID(&clsid))) {
        f->Release();
        snprintf(buffer, size, "Bad Filter");
        return;
    }
    // QueryFilterInfo hands out the graph pointer with a reference of its own.
    if (info.pGraph) info.pGraph->Release();
    snprintf(buffer, size, "%ls {%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", info.achName,
             (unsigned long)clsid.Data1, clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1], clsid.Data4[2],
             clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
    f->Release();
}
