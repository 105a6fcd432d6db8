// Spin locks, lazily created critical sections and the exit list.
#include "include/internal/vxclasses_.h"
#include <stdlib.h>
#include <string.h>
#include <new>

namespace {

// Serialises the creation of every lazily created section in the module.
volatile LONG g_processSpinLock = 0;
// Guards the exit-list head and its entries.
volatile LONG g_exitListLock = 0;

// The exit list: created with the module's operator new by the first
// registration; the entries array lives on the run-time heap.
struct ExitCleanupRegistry {
    uint32_t count;
    uint32_t capacity;
    ExitCleanupEntry* entries;
};
ExitCleanupRegistry* g_exitRegistry = nullptr;

const uint32_t kExitListStep = 5;

// A structured-exception frame of our own on the thread's handler chain: an
// exception raised below it (an access violation in a cleanup callback, say)
// jumps back to the frame instead of ending the process.
struct SehFrame {
    SehFrame* next;
    void* handler;
    void* jump[5];  // __builtin_setjmp buffer
};

EXCEPTION_DISPOSITION __cdecl SehFrameHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    __builtin_longjmp(static_cast<SehFrame*>(frame)->jump, 1);
}

inline SehFrame* SehChainHead() {
    SehFrame* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}
inline void SetSehChainHead(SehFrame* head) { __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory"); }

// Runs the callback with a frame on the chain; kept out of line so that the
// setjmp buffer and the frame share one stack frame that stays alive throughout.
__attribute__((noinline)) void CallUnderSehFrame(ExitCleanupCallback callback, uintptr_t a1, uintptr_t a2) {
    SehFrame frame;
    frame.next = SehChainHead();
    frame.handler = reinterpret_cast<void*>(&SehFrameHandler);
    SehFrame* volatile saved = frame.next;
    if (__builtin_setjmp(frame.jump) == 0) {
        SetSehChainHead(&frame);
        callback(a1, a2);
    }
    SetSehChainHead(saved);
}

}  // namespace

void spin_acquire(volatile LONG* counter) {
    while (InterlockedIncrement(counter) > 1) {
        InterlockedDecrement(counter);
        Sleep(1);
    }
}

void spin_release(volatile LONG* counter) { InterlockedDecrement(counter); }

void init_lazy_critical_section(CRITICAL_SECTION* section, volatile LONG* initialised, uint32_t kind) {
    if (*initialised) return;
    spin_acquire(&g_processSpinLock);
    if (!*initialised) {
        InitializeCriticalSection(section);
        *initialised = 1;
        // When this fails the section simply stays until the process ends.
        register_exit_cleanup(kind, reinterpret_cast<ExitCleanupCallback>(&delete_lazy_critical_section),
                              reinterpret_cast<uintptr_t>(section), reinterpret_cast<uintptr_t>(initialised));
    }
    spin_release(&g_processSpinLock);
}

void enter_lazy_critical_section(CRITICAL_SECTION* section, volatile LONG* initialised, uint32_t kind) {
    init_lazy_critical_section(section, initialised, kind);
    EnterCriticalSection(section);
}

void leave_lazy_critical_section(CRITICAL_SECTION* section) { LeaveCriticalSection(section); }

void delete_lazy_critical_section(CRITICAL_SECTION* section, volatile LONG* initialised) {
    if (!section) return;
    DeleteCriticalSection(section);
    if (initialised) *initialised = 0;
}

void guarded_cleanup_call(ExitCleanupCallback callback, uintptr_t argument1, uintptr_t argument2) {
    if (!callback) return;
    try {
        CallUnderSehFrame(callback, argument1, argument2);
    } catch (...) {
    }
}

int register_exit_cleanup(uint32_t kind, ExitCleanupCallback callback, uintptr_t argument1, uintptr_t argument2) {
    SpinLockGuard lock(&g_exitListLock);
    if (!g_exitRegistry) {
        ExitCleanupRegistry* head = new ExitCleanupRegistry{ 0, 0, nullptr };
        if (!head) return 0;
        g_exitRegistry = head;
        atexit(&run_exit_cleanups);
    }
    ExitCleanupRegistry* head = g_exitRegistry;
    if (!head->entries) {
        head->entries = static_cast<ExitCleanupEntry*>(malloc(kExitListStep * sizeof(ExitCleanupEntry)));
        if (!head->entries) return 0;
        head->count = 0;
        head->capacity = kExitListStep;
    } else if (head->count == head->capacity) {
        uint32_t capacity = head->count + kExitListStep;
        void* grown = realloc(head->entries, (size_t)capacity * sizeof(ExitCleanupEntry));
        if (!grown) return 0;
        head->entries = static_cast<ExitCleanupEntry*>(grown);
        head->capacity = capacity;
    }
    head->entries[head->count++] = ExitCleanupEntry{ kind, callback, argument1, argument2 };
    return 1;
}

void remove_exit_cleanups(uint32_t kind, ExitCleanupCallback callback, uintptr_t argument1, uintptr_t, int run) {
    SpinLockGuard lock(&g_exitListLock);
    ExitCleanupRegistry* head = g_exitRegistry;
    if (!head || !head->entries) return;
    for (uint32_t i = head->count; i-- > 0;) {
        ExitCleanupEntry entry = head->entries[i];
        if (entry.kind != kind) continue;
        if (callback && (entry.callback != callback || entry.argument1 != argument1)) continue;
        if (run) guarded_cleanup_call(entry.callback, entry.argument1, entry.argument2);
        memmove(&head->entries[i], &head->entries[i + 1], (head->count - i - 1) * sizeof(ExitCleanupEntry));
        --head->count;
    }
}

void __cdecl run_exit_cleanups() {
    for (;;) {
        spin_acquire(&g_exitListLock);
        ExitCleanupRegistry* head = g_exitRegistry;
        if (!head) {
            spin_release(&g_exitListLock);
            return;
        }
        ExitCleanupEntry* entries = head->entries;
        uint32_t count = head->count;
        *head = ExitCleanupRegistry{ 0, 0, nullptr };
        if (!entries) {
            delete head;
            g_exitRegistry = nullptr;
            spin_release(&g_exitListLock);
            return;
        }
        spin_release(&g_exitListLock);
        for (uint32_t i = count; i-- > 0;) guarded_cleanup_call(entries[i].callback, entries[i].argument1, entries[i].argument2);
        free(entries);
    }
}

void exit_cleanup_list_state(uint32_t* count, uint32_t* capacity) {
    SpinLockGuard lock(&g_exitListLock);
    *count = g_exitRegistry ? g_exitRegistry->count : 0;
    *capacity = g_exitRegistry ? g_exitRegistry->capacity : 0;
}
