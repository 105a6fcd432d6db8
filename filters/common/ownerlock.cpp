/*
 * Wraps a critical section and notes its owner on the first entry; Unlock clears the owner at
 * depth 0 before leaving, while the lock still guards both fields.
 */
#include "filters/common/ownerlock.h"

OwnerLock::OwnerLock() : m_owner(0), m_count(0) { InitializeCriticalSection(&m_cs); }

OwnerLock::~OwnerLock() { DeleteCriticalSection(&m_cs); }

void OwnerLock::Lock() {
    EnterCriticalSection(&m_cs);
    if (++m_count == 1) m_owner = GetCurrentThreadId();
}

BOOL OwnerLock::TryLock() {
    DWORD owner = m_owner;
    if (owner && owner != GetCurrentThreadId()) return FALSE;
    if (!TryEnterCriticalSection(&m_cs)) return FALSE;
    if (++m_count == 1) m_owner = GetCurrentThreadId();
    return TRUE;
}

void OwnerLock::Unlock() {
    if (--m_count == 0) m_owner = 0;
    LeaveCriticalSection(&m_cs);
}
