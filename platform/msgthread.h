// Message thread: a worker that takes posted messages from a queue and hands
// each to ThreadMessageProc until that returns nonzero. The thread runs in the
// free-threaded COM model. Lock: m_lock guards the queue.
#pragma once
#include "platform/critsec.h"
#include "platform/growarray.h"

struct CMsgThreadMsg {
    UINT uMsg;
    DWORD dwFlags;
    LPVOID lpParam;
    HANDLE hEvent;  // signalled by the receiver when the sender waits; may be null
};

class CMsgThread {
public:
    CMsgThread();
    virtual ~CMsgThread();
    CMsgThread(const CMsgThread&) = delete;
    CMsgThread& operator=(const CMsgThread&) = delete;

    BOOL CreateThread();
    // Queues a message and wakes the thread.
    void PutThreadMsg(UINT uMsg, DWORD dwFlags, LPVOID lpParam, HANDLE hEvent = nullptr);
    // Waits for the next message.
    void GetThreadMsg(CMsgThreadMsg* msg);
    // Handles one message; nonzero ends the thread.
    virtual LRESULT ThreadMessageProc(UINT uMsg, DWORD dwFlags, LPVOID lpParam, HANDLE hEvent) = 0;
    virtual void OnThreadInit() {}
    // Waits for the thread to end.
    void WaitForExit();
    DWORD ThreadId() const { return m_id; }

private:
    static DWORD WINAPI DefaultThreadProc(LPVOID param);
    CCritSec m_lock;
    CGrowArray<CMsgThreadMsg> m_queue;
    HANDLE m_semaphore;
    HANDLE m_thread;
    DWORD m_id;
};

// "%s.%s.%p": text, the module's file name without folder and extension (at most
// 20 characters; "BaseClasses" when it cannot be had) and a pointer, in one of 8
// rotating buffers of 260 characters. Diagnostics only.
const char* DiagObjectName(const char* text, const void* pointer);
// A filter's name and class identifier into buffer ("Bad Filter" for a null filter
// or one whose information cannot be had). Diagnostics only.
void DiagFilterName(IUnknown* filter, char* buffer, int size);
