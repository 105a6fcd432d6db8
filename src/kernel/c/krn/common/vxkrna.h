// The kernel's allocator: three memory kinds, a process-wide allocation limit for
// large requests and the accounted usage it is held against.
//
// Kinds (a block is resized and freed with the kind that allocated it):
//   1  moveable zero-initialised global block, returned locked (a pointer)
//   2  the run-time heap (calloc with zero fill, else malloc)
//   3  moveable zero-initialised global block, returned as an unlocked handle
// Any other kind: allocation and resize give null, free does nothing.
//
// Requests of at most 16,000,000 bytes are never checked against the limit; larger
// ones are refused when the accounted usage plus the request would exceed a set
// limit. The allocators do not charge the usage: whoever accounts a block (bitmap
// storage, accounted buffers) charges it with bitmap_memory_accounting(2, ...) and
// releases it with operation 3 (or by lowering g_accountedUsage under the
// memory accounting lock). Failure is reported as null only; no error code is set.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "include/internal/vxclasses_.h"
#include "src/kernel/c/krn/common/kernelstatus.h"

enum KernelMemoryKind {
    KERNEL_MEMORY_GLOBAL_LOCKED = 1,
    KERNEL_MEMORY_HEAP = 2,
    KERNEL_MEMORY_GLOBAL_HANDLE = 3,
};

// Requests above this many bytes are held against the allocation limit.
const uint32_t KERNEL_LARGE_REQUEST = 16000000;

// Status codes of the accounting operations (-1905, -814, -16) are in kernelstatus.h.

// Accounting state (guarded by g_memoryAccountingLock, created on first use).
extern LazyCriticalSection g_memoryAccountingLock;
extern uint64_t g_allocationLimit;  // 0: no limit
extern uint64_t g_accountedUsage;

// count x element size bytes of the kind (the factors may come in either order);
// null when the product overflows 32 bits, the limit check refuses, the kind is
// unknown or the platform fails. The tag names the calling source file.
void* kernel_allocator(int kind, int zeroFill, uint32_t count, uint32_t elementSize, const wchar_t* sourceTag);
void* kernel_allocator(int kind, int zeroFill, uint32_t count, uint32_t elementSize, const char* sourceTag);
// Resizes a block of the kind (block must not be null); null on failure, when the
// old block stays allocated and usable. Growth of a kind-2 block is not cleared.
// A size of 0 keeps a 1-byte block (never a freed or discarded one).
void* kernel_reallocator(int kind, void* block, uint32_t newSize);
// Frees a block of the kind (null is harmless); always 1.
int kernel_free(int kind, void* block);
// 1 when a request of size bytes may proceed, 0 when the limit refuses it.
int allocation_limit_check(uint32_t size);

// Accounting operations.
enum BitmapMemoryAccountingOp {
    ACCOUNTING_SET_LIMIT = 0,  // limit := value (0 removes it)
    ACCOUNTING_NOP = 1,
    ACCOUNTING_CHARGE = 2,     // usage += value unless it would exceed a set limit (-1905)
    ACCOUNTING_RELEASE = 3,    // usage -= value (unsigned, no floor)
    ACCOUNTING_RESERVED = 4,   // -814
    ACCOUNTING_TEST = 5,       // as CHARGE without changing the usage
};
int bitmap_memory_accounting(int operation, uint64_t value);

// Convenience forms over the core routines.
void* global_block_alloc(uint32_t count, uint32_t elementSize, const wchar_t* sourceTag);
void* global_block_calloc(uint32_t count, uint32_t elementSize, const wchar_t* sourceTag);
void* global_block_alloc_sized(uint32_t size, int zeroFill);
void* global_block_realloc(void* block, uint32_t newSize);
int __cdecl global_block_free(void* block, uintptr_t ignored1, uintptr_t ignored2);  // 1
HGLOBAL global_block_free(void* block);  // GlobalFree's result: null on success
void* heap_alloc_array(uint32_t count, uint32_t elementSize, const wchar_t* sourceTag);
void* heap_calloc(uint32_t count, uint32_t elementSize, const wchar_t* sourceTag);
void* heap_alloc(uint32_t size, int zeroFill);
// A null block allocates newSize bytes (not cleared); otherwise a kind-2 resize.
void* heap_realloc(void* block, uint32_t newSize, const wchar_t* sourceTag);
// A block: resized, the bytes past the old size cleared (the whole block for an
// old size of 0). Without one, a new cleared block of newSize bytes.
void* heap_recalloc(void* block, uint32_t oldSize, uint32_t newSize);
void __cdecl heap_free(void* block, uintptr_t ignored1, uintptr_t ignored2);
void heap_free(void* block);
HGLOBAL dib_global_alloc(uint32_t size);
HGLOBAL global_handle_alloc(uint32_t size, const wchar_t* sourceTag);
// Limit check on the whole new size, then GlobalReAlloc; the new handle or null.
// A size of 0 keeps a 1-byte block.
HGLOBAL dib_global_realloc(HGLOBAL handle, uint32_t newSize);
void* global_lock(HGLOBAL handle);
BOOL global_unlock(HGLOBAL handle);
int global_handle_free(HGLOBAL handle);  // always 0
