// Critical section and scoped guard used by every filter class.
#pragma once
#include <windows.h>

class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&m_cs); }
    ~CCritSec() { DeleteCriticalSection(&m_cs); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }
    // Spin count before the section waits in the kernel.
    void SetSpinCount(DWORD count) { SetCriticalSectionSpinCount(&m_cs, count); }
    // TRUE when the section was entered without waiting.
    BOOL TryLock() { return TryEnterCriticalSection(&m_cs) ? TRUE : FALSE; }
    CRITICAL_SECTION* Native() { return &m_cs; }
private:
    CRITICAL_SECTION m_cs;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) : m_lock(lock) { m_lock->Lock(); }
    ~CAutoLock() { m_lock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;
private:
    CCritSec* m_lock;
};

// TRUE when the calling thread owns the section (for assertions).
inline BOOL CritCheckIn(CCritSec* lock) { return lock->Native()->OwningThread == (HANDLE)(ULONG_PTR)GetCurrentThreadId(); }
