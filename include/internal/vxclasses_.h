// The kernel's internal helper classes: scoped guards over its spin counters
// and lazily created critical sections, and the kernel's text holders.
#pragma once
#include <stdint.h>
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


// Text holders. Their blocks come from the kernel allocator's run-time heap kind
// and are released with free.

// The scoped holder of one UTF-8/wide conversion site: its buffers are reused
// while they are large enough and resized otherwise; all are freed with it.
class Utf8TextHolder {
public:
    Utf8TextHolder();
    ~Utf8TextHolder();
    // UTF-8 to wide. Status 1; -1 without memory (the holder's empty text is
    // given); 0 when a non-empty text converts to nothing. Null gives null.
    const wchar_t* to_wide(const char* text, int* status = nullptr);
    const wchar_t* to_wide(const char* text, int* status, uintptr_t unused) { return to_wide(text, status); }
    // Wide to UTF-8. Status 1; -1 without memory; -1851 when the conversion failed
    // (an empty text is given). Null gives null.
    const char* to_utf8(const wchar_t* text, int* status = nullptr);
    const char* to_utf8(const wchar_t* text, int* status, uintptr_t unused) { return to_utf8(text, status); }
    void release();
    Utf8TextHolder(const Utf8TextHolder&) = delete;
    Utf8TextHolder& operator=(const Utf8TextHolder&) = delete;
private:
    char m_emptyNarrow;
    wchar_t m_emptyWide;
    char* m_narrow;
    uint32_t m_narrowCapacity;  // bytes
    char* m_second;
    uint32_t m_secondCapacity;
    wchar_t* m_wide;
    uint32_t m_wideCapacity;    // characters
};

// {pointer; capacity in characters}. reserve(n) gives a block of at least n
// characters (the held one when large enough), or null when memory fails (the
// holder is then unchanged).
class WideTextBuffer {
public:
    WideTextBuffer() : m_text(nullptr), m_capacity(0) {}
    ~WideTextBuffer() { release(); }
    wchar_t* reserve(uint32_t characters);
    void release();
    wchar_t* text() const { return m_text; }
    uint32_t capacity() const { return m_capacity; }
    WideTextBuffer(const WideTextBuffer&) = delete;
    WideTextBuffer& operator=(const WideTextBuffer&) = delete;
private:
    wchar_t* m_text;
    uint32_t m_capacity;
};

// {pointer; capacity in bytes}; as WideTextBuffer.
class ByteTextBuffer {
public:
    ByteTextBuffer() : m_text(nullptr), m_capacity(0) {}
    ~ByteTextBuffer() { release(); }
    char* reserve(uint32_t bytes);
    void release();
    char* text() const { return m_text; }
    uint32_t capacity() const { return m_capacity; }
    ByteTextBuffer(const ByteTextBuffer&) = delete;
    ByteTextBuffer& operator=(const ByteTextBuffer&) = delete;
private:
    char* m_text;
    uint32_t m_capacity;
};

// An owned wide text: pointer, capacity in characters, zero-fill flag.
struct WideStringHolder {
    wchar_t* text = nullptr;
    uint32_t capacity = 0;
    int zeroFill = 0;
    WideStringHolder() = default;
    explicit WideStringHolder(int zero) : zeroFill(zero) {}
    ~WideStringHolder() { release(); }
    // Holds a block of n characters (resized when it holds one; the added room is
    // cleared when zero fill is set and it had a capacity; a new block is cleared
    // when zero fill is set). 1, or 0 when memory fails (unchanged).
    int reserve(uint32_t characters);
    void release();
    WideStringHolder(const WideStringHolder&) = delete;
    WideStringHolder& operator=(const WideStringHolder&) = delete;
};
