// The kernel's process-wide locks and its exit list.
//
// Kernel state is used from any thread at any time, from static initialisers to
// shutdown, without a set-up call. It is therefore guarded by critical sections
// that create themselves on first use (a LazyCriticalSection in static storage is
// all zeros until then), and whatever that state needs at the end (deleting the
// sections, freeing lists) goes into the exit list, which runs once from atexit.
//
// Lock rules: the process spin lock is held only while one section is created and
// never while a section is entered; the exit-list lock only while the list
// changes. Neither is re-entrant. remove_exit_cleanups runs its callbacks with
// the exit-list lock held, so those callbacks must not touch the exit list; the
// exit run itself calls its callbacks without the lock.
//
// The scoped guards over these locks are in include/internal/vxclasses_.h.
#pragma once
#include <windows.h>
#include <stdint.h>

// A spin counter: 0 when free; the thread whose atomic increment gave 1 holds it.
void spin_acquire(volatile LONG* counter);
void spin_release(volatile LONG* counter);

// A critical section with the word that says whether it exists (1) or not (0).
// Both must live in static (zero-initialised) storage.
struct LazyCriticalSection {
    CRITICAL_SECTION section;
    volatile LONG initialised;
};

// Creates the section on first use (once, whichever thread comes first) and
// registers its deletion in the exit list under the given kind; then enters it.
void enter_lazy_critical_section(CRITICAL_SECTION* section, volatile LONG* initialised, uint32_t kind);
// Creates the section if needed without entering it.
void init_lazy_critical_section(CRITICAL_SECTION* section, volatile LONG* initialised, uint32_t kind);
void leave_lazy_critical_section(CRITICAL_SECTION* section);
// Deletes the section and clears its word, so that a later use creates it again.
// The exit-list callback of every lazily created section; both pointers may be null.
void delete_lazy_critical_section(CRITICAL_SECTION* section, volatile LONG* initialised);

inline void enter_lazy_critical_section(LazyCriticalSection* lock) {
    enter_lazy_critical_section(&lock->section, &lock->initialised, 1);
}
inline void leave_lazy_critical_section(LazyCriticalSection* lock) { leave_lazy_critical_section(&lock->section); }

// An exit-list callback: two 32-bit arguments, result not looked at.
typedef void(__cdecl* ExitCleanupCallback)(uintptr_t argument1, uintptr_t argument2);

struct ExitCleanupEntry {
    uint32_t kind;              // group key for removal; the kernel always uses 1
    ExitCleanupCallback callback;
    uintptr_t argument1;        // also compared by removal
    uintptr_t argument2;
};

// Appends an entry; 1 when added, 0 when memory failed (the list is then unchanged).
int register_exit_cleanup(uint32_t kind, ExitCleanupCallback callback, uintptr_t argument1, uintptr_t argument2);
// Removes the entries of the kind that match (callback 0: all of the kind; else
// callback and argument 1 both equal), last first, running each first when run
// is non-zero. The fourth word is not used.
void remove_exit_cleanups(uint32_t kind, ExitCleanupCallback callback, uintptr_t argument1, uintptr_t unused, int run);
// Runs and empties the whole list, last entry first, in passes until no entry is
// left (callbacks may register more); registered with atexit by the first
// registration.
void __cdecl run_exit_cleanups();
// callback(argument1, argument2), with every exception it raises caught and ignored.
void guarded_cleanup_call(ExitCleanupCallback callback, uintptr_t argument1, uintptr_t argument2);

// For tests and diagnostics: the number of entries and the capacity of the list
// (0, 0 when there is no list).
void exit_cleanup_list_state(uint32_t* count, uint32_t* capacity);
