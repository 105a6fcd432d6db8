// The per-thread block, its TLS index and the slot reservation table.
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/kernelsettings.h"
#include "src/kernel/c/krn/common/kernellock.h"
#include <stdlib.h>
#include <string.h>

namespace {

// Guards the creation and release of the TLS index and the thread-block lock.
volatile LONG g_tlsSpinLock = 0;
// The TLS index exists while g_tlsAllocated is 1; the thread-block lock with it.
volatile LONG g_tlsAllocated = 0;
DWORD g_tlsIndex = TLS_OUT_OF_INDEXES;
CRITICAL_SECTION g_threadBlockLock;
// A fiber-local index holding the same block, whose callback frees the block
// when its thread ends (FLS_OUT_OF_INDEXES: none).
DWORD g_flsIndex = FLS_OUT_OF_INDEXES;
// Set while the fiber-local index is being released: its callback then leaves
// the blocks alone (threads still running keep using theirs).
volatile LONG g_flsReleasing = 0;
volatile LONG g_liveBlocks = 0;

// The slot reservation table (under g_threadBlockLock).
unsigned char g_slotReserved[THREAD_SLOT_COUNT];
volatile LONG g_slotCount = 0;
// Each slot index's generation, advanced when it is freed. A block keeps, beside
// each value, the generation it was stored under: a value of an older
// generation belongs to a freed slot and reads as 0.
volatile LONG g_slotGeneration[THREAD_SLOT_COUNT];

uint32_t* SlotGenerations(KernelThreadBlock* block) { return block->slotTable + THREAD_SLOT_COUNT; }

void WINAPI ThreadBlockExit(void* value);

KernelThreadBlock g_defaultThreadBlock;
volatile LONG g_defaultsInitialised = 0;

ThreadBlockAllocator g_blockAllocator = nullptr;

void* BlockAllocate(size_t count, size_t size) {
    ThreadBlockAllocator allocator = g_blockAllocator;
    return allocator ? allocator(count, size) : calloc(count, size);
}

// The TLS index and the thread-block lock, created once per process; false when
// no TLS index could be had.
bool EnsureTlsIndex() {
    if (g_tlsAllocated) return true;
    spin_acquire(&g_tlsSpinLock);
    if (!g_tlsAllocated) {
        InitializeCriticalSection(&g_threadBlockLock);
        DWORD index = TlsAlloc();
        if (index == TLS_OUT_OF_INDEXES) {
            DeleteCriticalSection(&g_threadBlockLock);
        } else {
            g_tlsIndex = index;
            // Without a fiber-local index blocks still work; they are then
            // freed only by free_thread_block.
            g_flsIndex = FlsAlloc(&ThreadBlockExit);
            InterlockedExchange(&g_tlsAllocated, 1);
        }
    }
    bool ok = g_tlsAllocated != 0;
    spin_release(&g_tlsSpinLock);
    return ok;
}

// The calling thread's TLS value, keeping the thread's last error (TlsGetValue
// clears it), since callers read it after the kernel call that failed.
KernelThreadBlock* TlsBlock() {
    if (!g_tlsAllocated) return nullptr;
    DWORD saved = GetLastError();
    KernelThreadBlock* block = static_cast<KernelThreadBlock*>(TlsGetValue(g_tlsIndex));
    SetLastError(saved);
    return block;
}

const KernelThreadBlock kInitialBlock = {
    nullptr, 7, 150, 150, 1, 1073741824, 0, 0, -100, 1, nullptr, 0, nullptr, 0, nullptr, { 0, 0 }, 0,
    { IO_CALLBACK_TABLE_SIZE }, { IO_CALLBACK_TABLE_SIZE }, 0,
};

// Statics of the kernel's host: the defaults that nothing else fills.
struct KernelDefaultsInitialiser {
    KernelDefaultsInitialiser() { init_kernel_settings_defaults(); }
    // The exit callback must not outlive the module's code.
    ~KernelDefaultsInitialiser() {
        if (g_flsIndex == FLS_OUT_OF_INDEXES) return;
        InterlockedExchange(&g_flsReleasing, 1);
        FlsFree(g_flsIndex);
        g_flsIndex = FLS_OUT_OF_INDEXES;
    }
} g_kernelDefaultsInitialiser;

// A thread ends: its block goes (on that thread, so its TLS value is cleared
// too, and a later kernel call in the thread's detach makes a new one).
void WINAPI ThreadBlockExit(void* value) {
    if (!value || g_flsReleasing) return;
    if (g_tlsAllocated && TlsGetValue(g_tlsIndex) == value) TlsSetValue(g_tlsIndex, nullptr);
    destroy_thread_block(static_cast<KernelThreadBlock*>(value));
}

}  // namespace

void init_thread_block(KernelThreadBlock* block) {
    if (!block) return;
    *block = kInitialBlock;
    // The values, then the generation each was stored under.
    block->slotTable = static_cast<uint32_t*>(BlockAllocate(2 * THREAD_SLOT_COUNT, sizeof(uint32_t)));
}

KernelThreadBlock* make_thread_block() {
    KernelThreadBlock* block = static_cast<KernelThreadBlock*>(BlockAllocate(1, sizeof(KernelThreadBlock)));
    if (!block) return nullptr;
    init_thread_block(block);
    if (!block->slotTable) {
        free(block);
        return nullptr;
    }
    InterlockedIncrement(&g_liveBlocks);
    return block;
}

void destroy_thread_block(KernelThreadBlock* block) {
    if (!block) return;
    free(block->slotTable);
    free(block);
    InterlockedDecrement(&g_liveBlocks);
}

int live_thread_block_count() { return (int)g_liveBlocks; }

int get_thread_block() {
    if (!EnsureTlsIndex()) return 0;
    if (TlsBlock()) return 1;
    KernelThreadBlock* block = make_thread_block();
    if (!block) return 0;
    if (!TlsSetValue(g_tlsIndex, block)) {
        destroy_thread_block(block);
        return 0;
    }
    if (g_flsIndex != FLS_OUT_OF_INDEXES) FlsSetValue(g_flsIndex, block);
    return 1;
}

KernelThreadBlock* peek_thread_block() { return TlsBlock(); }

KernelThreadBlock* get_default_thread_block() { return &g_defaultThreadBlock; }

KernelThreadBlock* current_thread_block() {
    KernelThreadBlock* block = TlsBlock();
    if (block) return block;
    if (get_thread_block()) {
        block = TlsBlock();
        if (block) return block;
    }
    return &g_defaultThreadBlock;
}

void free_thread_block(int releaseIndex) {
    spin_acquire(&g_tlsSpinLock);
    if (g_tlsAllocated) {
        KernelThreadBlock* block = static_cast<KernelThreadBlock*>(TlsGetValue(g_tlsIndex));
        if (block) {
            TlsSetValue(g_tlsIndex, nullptr);
            if (g_flsIndex != FLS_OUT_OF_INDEXES) FlsSetValue(g_flsIndex, nullptr);
            destroy_thread_block(block);
        }
        if (releaseIndex) {
            if (g_flsIndex != FLS_OUT_OF_INDEXES) {
                InterlockedExchange(&g_flsReleasing, 1);
                FlsFree(g_flsIndex);
                g_flsIndex = FLS_OUT_OF_INDEXES;
                InterlockedExchange(&g_flsReleasing, 0);
            }
            TlsFree(g_tlsIndex);
            g_tlsIndex = TLS_OUT_OF_INDEXES;
            InterlockedExchange(&g_tlsAllocated, 0);
            DeleteCriticalSection(&g_threadBlockLock);
        }
    }
    spin_release(&g_tlsSpinLock);
}

int alloc_thread_slot() {
    if (!EnsureTlsIndex()) return -1;
    EnterCriticalSection(&g_threadBlockLock);
    int index = -1;
    if (g_slotCount < THREAD_SLOT_COUNT) {
        // Counting up: indexes freed below the count wait until all were handed out once.
        index = g_slotCount;
        g_slotReserved[index] = 0xFF;
        InterlockedIncrement(&g_slotCount);
    } else {
        for (int i = 0; i < THREAD_SLOT_COUNT; ++i) {
            if (!g_slotReserved[i]) {
                g_slotReserved[i] = 0xFF;
                index = i;
                break;
            }
        }
    }
    LeaveCriticalSection(&g_threadBlockLock);
    return index;
}

int set_thread_slot(int index, uintptr_t value) {
    if (!EnsureTlsIndex()) return 0;
    // Clearing needs no block; none is made for it.
    if (value == 0 && !TlsBlock()) return 1;
    KernelThreadBlock* block = current_thread_block();
    // The index is compared unsigned, so a negative one is refused too.
    if ((uint32_t)index >= (uint32_t)g_slotCount || !block->slotTable) return 0;
    block->slotTable[index] = (uint32_t)value;
    SlotGenerations(block)[index] = (uint32_t)g_slotGeneration[index];
    return 1;
}

uintptr_t get_thread_slot(int index) {
    if (!EnsureTlsIndex()) return 0;
    KernelThreadBlock* block = TlsBlock();
    if (!block || !block->slotTable) return 0;
    if ((uint32_t)index >= (uint32_t)g_slotCount) return 0;
    if (SlotGenerations(block)[index] != (uint32_t)g_slotGeneration[index]) return 0;
    return block->slotTable[index];
}

int free_thread_slot(int index) {
    if (!EnsureTlsIndex()) return 0;
    EnterCriticalSection(&g_threadBlockLock);
    int result = 0;
    if (index >= 0 && index < THREAD_SLOT_COUNT && index <= g_slotCount - 1 && g_slotReserved[index]) {
        set_thread_slot(index, 0);
        // Every other thread's value of the slot is now stale.
        InterlockedIncrement(&g_slotGeneration[index]);
        g_slotReserved[index] = 0;
        if (index == g_slotCount - 1) InterlockedDecrement(&g_slotCount);
        result = 1;
    }
    LeaveCriticalSection(&g_threadBlockLock);
    return result;
}

int thread_slot_count() { return g_slotCount; }

void* set_thread_color_lookup_table(void* table) {
    KernelThreadBlock* block = current_thread_block();
    void* previous = block->colorLookupTable;
    block->colorLookupTable = table;
    return previous;
}

void* get_thread_color_lookup_table() { return current_thread_block()->colorLookupTable; }

int set_default_dither_method(uint32_t method) {
    if (method > MAX_DITHER_METHOD) return KERNEL_ERROR_INVALID_PARAMETER;
    current_thread_block()->ditherMethod = method;
    return KERNEL_SUCCESS;
}

uint32_t get_default_dither_method() { return current_thread_block()->ditherMethod; }

int32_t set_default_x_resolution(int32_t dpi) {
    KernelThreadBlock* block = current_thread_block();
    int32_t previous = block->xResolution;
    block->xResolution = dpi;
    return previous;
}

int32_t get_default_x_resolution() { return current_thread_block()->xResolution; }

int32_t set_default_y_resolution(int32_t dpi) {
    KernelThreadBlock* block = current_thread_block();
    int32_t previous = block->yResolution;
    block->yResolution = dpi;
    return previous;
}

int32_t get_default_y_resolution() { return current_thread_block()->yResolution; }

void set_status_callback(KernelStatusCallback callback, uintptr_t userData, KernelStatusCallback* previousCallback,
                         uintptr_t* previousUserData) {
    KernelThreadBlock* block = current_thread_block();
    if (previousCallback) *previousCallback = block->statusCallback;
    if (previousUserData) *previousUserData = block->statusUserData;
    block->statusCallback = callback;
    block->statusUserData = userData;
}

KernelStatusCallback get_status_callback(uintptr_t* userData) {
    KernelThreadBlock* block = current_thread_block();
    if (userData) *userData = block->statusUserData;
    return block->statusCallback;
}

void set_copy_status_callback(KernelStatusCallback callback, uintptr_t userData,
                              KernelStatusCallback* previousCallback, uintptr_t* previousUserData) {
    KernelThreadBlock* block = current_thread_block();
    if (previousCallback) *previousCallback = block->copyStatusCallback;
    if (previousUserData) *previousUserData = block->copyStatusUserData;
    block->copyStatusCallback = callback;
    block->copyStatusUserData = userData;
}

KernelStatusCallback get_copy_status_callback(uintptr_t* userData) {
    KernelThreadBlock* block = current_thread_block();
    if (userData) *userData = block->copyStatusUserData;
    return block->copyStatusCallback;
}

int set_thread_value_pair(uintptr_t first, uintptr_t second) {
    KernelThreadBlock* block = current_thread_block();
    block->valuePair[0] = first;
    block->valuePair[1] = second;
    return KERNEL_SUCCESS;
}

int get_thread_value_pair(uintptr_t* first, uintptr_t* second) {
    if (!first || !second) return KERNEL_ERROR_INVALID_PARAMETER;
    KernelThreadBlock* block = current_thread_block();
    *first = block->valuePair[0];
    *second = block->valuePair[1];
    return KERNEL_SUCCESS;
}

int get_kernel_last_error(int defaultCode) {
    int value = (int)GetLastError();
    KernelThreadBlock* block = current_thread_block();
    int stored = block->lastError;
    block->lastError = 0;
    if (stored != 0) {
        if (stored == value && stored >= -1946 && stored <= -1) return stored;
        value = stored;
    }
    switch (value) {
    case ERROR_FILE_NOT_FOUND: return KERNEL_ERROR_FILE_NOT_FOUND;
    case ERROR_ACCESS_DENIED: return KERNEL_ERROR_ACCESS_DENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return KERNEL_ERROR_NO_MEMORY;
    case ERROR_DISK_FULL: return KERNEL_ERROR_DISK_FULL;
    case ERROR_INSUFFICIENT_BUFFER: return KERNEL_ERROR_BUFFER_TOO_SMALL;
    default: return defaultCode;
    }
}

void set_kernel_last_error(int code) {
    current_thread_block()->lastError = code;
    SetLastError((DWORD)code);
}

ThreadBlockAllocator set_thread_block_allocator(ThreadBlockAllocator allocator) {
    ThreadBlockAllocator previous = g_blockAllocator;
    g_blockAllocator = allocator;
    return previous;
}

void init_kernel_settings_defaults() {
    if (InterlockedExchange(&g_defaultsInitialised, 1)) return;
    init_thread_block(&g_defaultThreadBlock);
    init_memory_threshold_defaults();
    init_option_block();
}
