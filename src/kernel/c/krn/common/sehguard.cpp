// The structured-exception guard: a handler record on the stack and a jump back.
#include "src/kernel/c/krn/common/sehguard.h"
#include <windows.h>

namespace {

struct GuardRecord {
    GuardRecord* next;  // the chain as the platform walks it: next, handler
    void* handler;
    void* jump[5];      // __builtin_setjmp buffer
};

EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    __builtin_longjmp(static_cast<GuardRecord*>(frame)->jump, 1);
}

inline GuardRecord* ChainHead() {
    GuardRecord* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

inline void SetChainHead(GuardRecord* head) { __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory"); }

}  // namespace

// Kept out of line so that the record and the jump buffer live in one stack
// frame that stays alive for the whole call.
__attribute__((noinline)) int seh_guarded_call(void (*body)(void*), void* context) {
    GuardRecord record;
    record.next = ChainHead();
    record.handler = reinterpret_cast<void*>(&GuardHandler);
    GuardRecord* volatile saved = record.next;
    volatile int completed = 0;
    if (__builtin_setjmp(record.jump) == 0) {
        SetChainHead(&record);
        body(context);
        completed = 1;
    }
    SetChainHead(saved);
    return completed;
}
