// Critical section that records its owning thread and recursion depth, so that
// a try-lock can give up at once while another thread holds it. It lives
// inside the process-wide trace writer: the layout (the critical section, then
// the owner's thread id, then the count) is shared by every module.
#pragma once
#include <windows.h>

class OwnerLock {
public:
    OwnerLock();
    ~OwnerLock();
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;

    void Lock();
    // Fails at once while another thread owns the lock; otherwise try-enters.
    BOOL TryLock();
    void Unlock();
    DWORD Owner() const { return m_owner; }

private:
    CRITICAL_SECTION m_cs;
    volatile DWORD m_owner;  // thread id, 0 when free
    LONG m_count;            // recursion depth
};
