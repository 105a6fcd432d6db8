// The kernel's internal helper classes: scoped guards over its spin counters
// and lazily created critical sections.
#pragma once
#include "src/kernel/c/krn/common/kernellock.h"

// Holds a spin counter for its lifetime (not re-entrant).
class SpinLockGuard {
public:
    explicit SpinLockGuard(volatile LONG* counter) : m_counter(counter) { spin_acquire(m_counter); }
    ~SpinLockGuard() { Release(); }
    // Releases early; the destructor then does nothing.
    void Release() {
        if (m_counter) {
            spin_release(m_counter);
            m_counter = nullptr;
        }
    }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;
private:
    volatile LONG* m_counter;
};

// Scoped entry of a lazily created section (exit-list kind 1).
class KernelLockGuard {
public:
    KernelLockGuard(CRITICAL_SECTION* section, volatile LONG* initialised)
        : m_section(section), m_initialised(initialised), m_locked(0) {
        enter_lazy_critical_section(m_section, m_initialised, 1);
        m_locked = 1;
    }
    explicit KernelLockGuard(LazyCriticalSection* lock) : KernelLockGuard(&lock->section, &lock->initialised) {}
    ~KernelLockGuard() { Unlock(); }
    // Leaves early; the destructor then does nothing.
    void Unlock() {
        if (m_locked) {
            m_locked = 0;
            LeaveCriticalSection(m_section);
        }
    }
    KernelLockGuard(const KernelLockGuard&) = delete;
    KernelLockGuard& operator=(const KernelLockGuard&) = delete;
private:
    CRITICAL_SECTION* m_section;
    volatile LONG* m_initialised;
    int m_locked;
};

