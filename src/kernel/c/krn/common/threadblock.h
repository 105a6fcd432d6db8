// The kernel's per-thread block: the settings an application may want to differ
// from thread to thread (defaults of new bitmaps, progress callbacks, file I/O
// overrides, the last kernel error) and 1024 slots that other modules use as
// thread-local storage of their own.
//
// A thread's block is made on first use and kept in one TLS index of the process
// (and in a fiber-local index, whose callback frees the block when the thread
// ends).
// When no block can be made (no TLS index, no memory), the settings act on one
// process-wide default block instead, so a setting never fails for lack of memory;
// settings made that way are shared by every thread without a block.
//
// Locks: a thread's block is touched only by its own thread. The default block is
// shared without a lock (plain word stores). The slot reservation table is changed
// only under the thread-block lock, which is created with the TLS index.
#pragma once
#include <windows.h>
#include <stdint.h>
#include <stddef.h>
#include "src/kernel/c/krn/common/iotable.h"
#include "src/kernel/c/krn/common/kernelstatus.h"

// A progress callback: percentage 0..100 and the user data; anything but 1 stops
// the operation.
typedef int (*KernelStatusCallback)(int percent, uintptr_t userData);

const int THREAD_SLOT_COUNT = 1024;
const uint32_t MAX_DITHER_METHOD = 8;

struct KernelThreadBlock {
    void* colorLookupTable;               // set and restored by colour resolution
    uint32_t ditherMethod;                // default of new bitmaps, 0..8
    int32_t xResolution;                  // dots per inch
    int32_t yResolution;
    uint32_t memoryKind;                  // 1 conventional, 0x80 tiled
    int32_t memoryThreshold1;             // negative: a percentage
    int32_t memoryThreshold2;
    int32_t tileDiskThreshold;            // bytes
    int32_t memoryThreshold4;
    int32_t memoryThreshold5;
    KernelStatusCallback statusCallback;
    uintptr_t statusUserData;
    KernelStatusCallback copyStatusCallback;
    uintptr_t copyStatusUserData;
    uint32_t* slotTable;                  // THREAD_SLOT_COUNT values
    uintptr_t valuePair[2];
    uint32_t reserved;
    IoCallbackTable redirectIoOverride;   // size word 64, all else 0: no override
    IoCallbackTable userIoOverride;
    int32_t lastError;
};
static_assert(sizeof(KernelThreadBlock) == 18 * 4 + 2 * 64 + 4, "the block is 21 fields");

// 1 when the calling thread has a block (made now when needed), 0 when TLS or
// memory failed.
int get_thread_block();
// The calling thread's block, or null; never makes one.
KernelThreadBlock* peek_thread_block();
// A new block with the initial values and its slot table, or null.
KernelThreadBlock* make_thread_block();
// Gives the block the initial values and a new zero-filled slot table (left null
// when it cannot be allocated): the 1024 values, then the generation of the slot
// each value was stored under.
void init_thread_block(KernelThreadBlock* block);
// Frees the block's slot table and the block (null allowed).
void destroy_thread_block(KernelThreadBlock* block);
// Frees the calling thread's block, if any. A non-zero flag also frees the TLS
// index and deletes the thread-block lock.
void free_thread_block(int releaseIndex);
// The process-wide block used when a thread has none.
KernelThreadBlock* get_default_thread_block();
// The calling thread's block, else a new one, else the default block.
KernelThreadBlock* current_thread_block();

// Slot reservation and the calling thread's slot values.
int alloc_thread_slot();                         // 0..1023, or -1
int set_thread_slot(int index, uintptr_t value);  // 1 stored, 0 refused
uintptr_t get_thread_slot(int index);            // 0 when none
// 1 freed, 0 not reserved; every thread's value of the slot reads 0 from now on.
int free_thread_slot(int index);
// For tests: the number of slot indexes handed out (one past the highest while
// the table had room); the number of thread blocks alive.
int thread_slot_count();
int live_thread_block_count();

// Per-thread settings (on the calling thread's block by the fallback rule).
void* set_thread_color_lookup_table(void* table);  // the previous pointer
void* get_thread_color_lookup_table();
int set_default_dither_method(uint32_t method);     // 1, -13 above 8
uint32_t get_default_dither_method();
int32_t set_default_x_resolution(int32_t dpi);      // the previous value
int32_t get_default_x_resolution();
int32_t set_default_y_resolution(int32_t dpi);
int32_t get_default_y_resolution();
void set_status_callback(KernelStatusCallback callback, uintptr_t userData, KernelStatusCallback* previousCallback,
                         uintptr_t* previousUserData);
KernelStatusCallback get_status_callback(uintptr_t* userData);
void set_copy_status_callback(KernelStatusCallback callback, uintptr_t userData,
                              KernelStatusCallback* previousCallback, uintptr_t* previousUserData);
KernelStatusCallback get_copy_status_callback(uintptr_t* userData);
int set_thread_value_pair(uintptr_t first, uintptr_t second);     // 1
int get_thread_value_pair(uintptr_t* first, uintptr_t* second);   // 1, -13 for a null pointer
// The calling thread's kernel error: the stored code (cleared by reading) when it
// is a kernel error still matching the system last error, else the stored code or
// the system last error mapped to a kernel error (2 -10, 5 -1846, 8 and 14 -1,
// 112 -295, 122 -290), else the default.
int get_kernel_last_error(int defaultCode = 0);
// Stores the code for the calling thread and sets it as the system last error.
void set_kernel_last_error(int code);

// Test hook: the zero-filling allocator (calloc's form) from which thread blocks
// and slot tables are made; null restores calloc. Gives the previous one.
typedef void* (*ThreadBlockAllocator)(size_t count, size_t size);
ThreadBlockAllocator set_thread_block_allocator(ThreadBlockAllocator allocator);

// The host's initialisers: the default block's initial values, the memory
// threshold defaults and the option block. Run once from a static initialiser of
// the kernel; calling it again does no harm.
void init_kernel_settings_defaults();
