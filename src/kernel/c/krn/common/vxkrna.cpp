// The kernel allocator and the process-wide memory accounting.
#include "src/kernel/c/krn/common/vxkrna.h"
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

// Allocates, resizes and frees blocks of three memory kinds and holds large requests against a
// process-wide limit. Most of the wrappers in the lower half fix a kind and a zero fill and go
// through kernel_allocator or kernel_reallocator, which consult allocation_limit_check before
// asking the platform. That check only reads the limit and the usage, so a new block counts for
// nothing until its owner charges it through bitmap_memory_accounting. The lock covers one check
// or one update, not the allocation that follows.
LazyCriticalSection g_memoryAccountingLock;
uint64_t g_allocationLimit = 0;
uint64_t g_accountedUsage = 0;

namespace {
// The zero-init flag clears global blocks whatever zeroFill says, and bytes gained by
// GlobalReAlloc too.
const UINT kGlobalFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;  // 0x42
const wchar_t kDibTag[] = L"dib";

void* AllocateKind(int kind, int zeroFill, uint32_t count, uint32_t elementSize) {
    // Multiplied in 64 bits so that 65536 x 65536 is seen as 4294967296 and refused; in 32 bits it
    // would wrap to 0.
    uint64_t size64 = (uint64_t)count * elementSize;
    if (size64 > 0xFFFFFFFFull) return nullptr;
    uint32_t size = (uint32_t)size64;
    if (!allocation_limit_check(size)) return nullptr;
    switch (kind) {
    case KERNEL_MEMORY_GLOBAL_LOCKED: {
        HGLOBAL handle = GlobalAlloc(kGlobalFlags, size);
        if (!handle) return nullptr;
        void* p = GlobalLock(handle);
        if (!p) {
            // The caller would get only null and could not free the handle.
            GlobalFree(handle);
            return nullptr;
        }
        if (zeroFill) memset(p, 0, size);
        return p;
    }
    case KERNEL_MEMORY_HEAP:
        return zeroFill ? calloc(count, elementSize) : malloc(size);
    case KERNEL_MEMORY_GLOBAL_HANDLE:
        return GlobalAlloc(kGlobalFlags, size);
    default:
        return nullptr;
    }
}
}  // namespace

// Small requests return before the lock is taken. With a limit of 100,000,000 and a usage of
// 90,000,000, a request of 16,000,000 passes untested, while 16,000,001 would make 106,000,001 and
// is refused.
int allocation_limit_check(uint32_t size) {
    if (size <= KERNEL_LARGE_REQUEST) return 1;
    KernelLockGuard lock(&g_memoryAccountingLock);
    if (g_allocationLimit == 0) return 1;
    return g_accountedUsage + size > g_allocationLimit ? 0 : 1;
}

// The tag is ignored; the two overloads differ only in accepting wide or narrow tags.
void* kernel_allocator(int kind, int zeroFill, uint32_t count, uint32_t elementSize, const wchar_t*) {
    return AllocateKind(kind, zeroFill, count, elementSize);
}

void* kernel_allocator(int kind, int zeroFill, uint32_t count, uint32_t elementSize, const char*) {
    return AllocateKind(kind, zeroFill, count, elementSize);
}

void* kernel_reallocator(int kind, void* block, uint32_t newSize) {
    // A resize to 0 keeps a block of 1 byte: the run time's realloc(p, 0) and
    // a global block resized to 0 would free or discard the block, and the
    // caller, told "failed" by the null, would go on using a freed pointer.
    if (newSize == 0) newSize = 1;
    switch (kind) {
    case KERNEL_MEMORY_GLOBAL_LOCKED: {
        // The caller holds only the locked pointer, so the handle is recovered from it.
        HGLOBAL handle = GlobalHandle(block);
        if (!handle) return nullptr;
        SIZE_T old = GlobalSize(handle);
        // Only the growth is tested: going from 20,000,000 to 30,000,000 bytes asks for
        // 10,000,000, which is under the threshold.
        if (newSize > old && !allocation_limit_check((uint32_t)(newSize - old))) return nullptr;
        // A locked block cannot be moved, so the lock is dropped for the resize; after success the
        // caller must use the returned pointer.
        GlobalUnlock(handle);
        HGLOBAL resized = GlobalReAlloc(handle, newSize, kGlobalFlags);
        if (!resized) {
            // The caller still owns the old block: give it back locked, as it was.
            GlobalLock(handle);
            return nullptr;
        }
        void* p = GlobalLock(resized);
        return p;
    }
    case KERNEL_MEMORY_HEAP: {
        size_t old = _msize(block);
        if (newSize > old && !allocation_limit_check((uint32_t)(newSize - old))) return nullptr;
        return realloc(block, newSize);
    }
    case KERNEL_MEMORY_GLOBAL_HANDLE:
        // Handles are tested with the whole new size, not the growth.
        if (!allocation_limit_check(newSize)) return nullptr;
        return GlobalReAlloc(static_cast<HGLOBAL>(block), newSize, kGlobalFlags);
    default:
        return nullptr;
    }
}

int kernel_free(int kind, void* block) {
    if (!block) return 1;
    switch (kind) {
    case KERNEL_MEMORY_GLOBAL_LOCKED: {
        HGLOBAL handle = GlobalHandle(block);
        // A pointer without a global handle is skipped, and the result is still 1.
        if (handle) {
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
        break;
    }
    case KERNEL_MEMORY_HEAP:
        free(block);
        break;
    case KERNEL_MEMORY_GLOBAL_HANDLE:
        GlobalFree(static_cast<HGLOBAL>(block));
        break;
    default:
        break;
    }
    return 1;
}

int bitmap_memory_accounting(int operation, uint64_t value) {
    KernelLockGuard lock(&g_memoryAccountingLock);
    switch (operation) {
    case ACCOUNTING_SET_LIMIT:
        g_allocationLimit = value;
        return 1;
    case ACCOUNTING_NOP:
        return 1;
    case ACCOUNTING_CHARGE:
        // Reaching the limit exactly is allowed: with limit 100 and usage 60, a charge of 40
        // passes, while 41 is refused and leaves 60.
        if (g_allocationLimit && g_accountedUsage + value > g_allocationLimit) return KERNEL_ERROR_ALLOCATION_LIMIT;
        g_accountedUsage += value;
        return 1;
    case ACCOUNTING_RELEASE:
        // Release the same amount that was charged: 10 less 11 wraps to 2^64 - 1.
        g_accountedUsage -= value;
        return 1;
    case ACCOUNTING_RESERVED:
        return KERNEL_ERROR_NULL_HANDLE;
    case ACCOUNTING_TEST:
        // Nothing is reserved, so a later charge can still be refused.
        if (g_allocationLimit && g_accountedUsage + value > g_allocationLimit) return KERNEL_ERROR_ALLOCATION_LIMIT;
        return 1;
    default:
        return KERNEL_ERROR_BAD_OPERATION;
    }
}

void* global_block_alloc(uint32_t count, uint32_t elementSize, const wchar_t* sourceTag) {
    return kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, 0, count, elementSize, sourceTag);
}

void* global_block_calloc(uint32_t count, uint32_t elementSize, const wchar_t* sourceTag) {
    return kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, 1, count, elementSize, sourceTag);
}

void* global_block_alloc_sized(uint32_t size, int zeroFill) {
    // The cast selects the wide-tag overload; a bare nullptr would be ambiguous.
    return kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, zeroFill, size, 1, static_cast<const wchar_t*>(nullptr));
}

void* global_block_realloc(void* block, uint32_t newSize) {
    return kernel_reallocator(KERNEL_MEMORY_GLOBAL_LOCKED, block, newSize);
}

int __cdecl global_block_free(void* block, uintptr_t, uintptr_t) {
    return kernel_free(KERNEL_MEMORY_GLOBAL_LOCKED, block);
}

HGLOBAL global_block_free(void* block) {
    HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    return GlobalFree(handle);
}

void* heap_alloc_array(uint32_t count, uint32_t elementSize, const wchar_t* sourceTag) {
    return kernel_allocator(KERNEL_MEMORY_HEAP, 0, count, elementSize, sourceTag);
}

void* heap_calloc(uint32_t count, uint32_t elementSize, const wchar_t* sourceTag) {
    return kernel_allocator(KERNEL_MEMORY_HEAP, 1, count, elementSize, sourceTag);
}

void* heap_alloc(uint32_t size, int zeroFill) {
    return kernel_allocator(KERNEL_MEMORY_HEAP, zeroFill, size, 1, static_cast<const wchar_t*>(nullptr));
}

void* heap_realloc(void* block, uint32_t newSize, const wchar_t* sourceTag) {
    // The resize path reads the block's size and so needs a real block.
    if (!block) return kernel_allocator(KERNEL_MEMORY_HEAP, 0, newSize, 1, sourceTag);
    return kernel_reallocator(KERNEL_MEMORY_HEAP, block, newSize);
}

void* heap_recalloc(void* block, uint32_t oldSize, uint32_t newSize) {
    if (block) {
        // The first old-size bytes are kept, the rest cleared (all of it for an
        // old size of 0); a new block would leak the old one.
        unsigned char* p = static_cast<unsigned char*>(kernel_reallocator(KERNEL_MEMORY_HEAP, block, newSize));
        // Growing from 10 to 25 keeps 10 bytes and clears 15; shrinking clears none. On null the
        // old block still belongs to the caller.
        uint32_t kept = oldSize < newSize ? oldSize : newSize;
        if (p) memset(p + kept, 0, newSize - kept);
        return p;
    }
    return kernel_allocator(KERNEL_MEMORY_HEAP, 1, newSize, 1, static_cast<const wchar_t*>(nullptr));
}

void __cdecl heap_free(void* block, uintptr_t, uintptr_t) { free(block); }

void heap_free(void* block) { free(block); }

HGLOBAL dib_global_alloc(uint32_t size) {
    return static_cast<HGLOBAL>(kernel_allocator(KERNEL_MEMORY_GLOBAL_HANDLE, 0, size, 1, kDibTag));
}

HGLOBAL global_handle_alloc(uint32_t size, const wchar_t* sourceTag) {
    return static_cast<HGLOBAL>(kernel_allocator(KERNEL_MEMORY_GLOBAL_HANDLE, 0, size, 1, sourceTag));
}

HGLOBAL dib_global_realloc(HGLOBAL handle, uint32_t newSize) {
    if (newSize == 0) newSize = 1;  // as kernel_reallocator: never a discarded handle
    if (!allocation_limit_check(newSize)) return nullptr;
    // On null the old handle stays valid and must still be freed.
    return GlobalReAlloc(handle, newSize, kGlobalFlags);
}

void* global_lock(HGLOBAL handle) { return GlobalLock(handle); }

// GlobalUnlock also gives FALSE when the last lock is released, so FALSE alone is no failure.
BOOL global_unlock(HGLOBAL handle) { return GlobalUnlock(handle); }

int global_handle_free(HGLOBAL handle) {
    // GlobalFree's result is dropped, so the 0 does not tell whether the block was freed.
    GlobalFree(handle);
    return 0;
}
