// Thread tools for the modules of the product family: the processor count, a
// wait event, work items on the system thread pool or a dedicated thread, a
// reader/writer lock (the system's slim reader/writer lock when the system has
// it, a critical section otherwise), a scoped holder of that lock, and a group
// of work items that run in parallel, are counted down, can be cancelled and
// keep a status.
//
// Status results: 1 success, -1 failure, -100 a time-out (waits) or a request
// to cancel (work-item callbacks).
//
// Lock rules: the tools instances are made once per process under a spin
// counter. A VXWorkItems group changes its remaining count only atomically; its
// status and canceled flag are guarded by its own VXReaderWriterLock as its
// flags ask (see VXWorkItems). No callback runs with any of these locks held.
#pragma once
#include <windows.h>
#include <stdint.h>

// Object layouts: the modules of the family that call these classes are built
// by the platform's own compiler, so every class here has that compiler's
// layout. The polymorphic ones (whose only virtual operation is the destructor)
// carry an explicit pointer to a one-slot table holding the scalar deleting
// destructor, as their first field; sizes are pinned below. The module exports
// the members under the platform compiler's decorated names (module.def and
// vxthreading_exports.cpp); the g++ names are not exported.

// The one-slot virtual table: the scalar deleting destructor, called with
// flags 1 to free the object after destroying it.
struct VXVirtualTable {
    void*(__thiscall* scalarDeletingDestructor)(void* self, unsigned flags);
};

// The slim reader/writer lock functions found by name in "Kernel32.dll" (each
// null when absent). The slim form of the lock is used only when all five were
// found; a lock keeps the form it was created with.
struct SlimLockFunctionTable {
    VOID(WINAPI* initialize)(PSRWLOCK);
    VOID(WINAPI* releaseShared)(PSRWLOCK);
    VOID(WINAPI* acquireExclusive)(PSRWLOCK);
    VOID(WINAPI* acquireShared)(PSRWLOCK);
    VOID(WINAPI* releaseExclusive)(PSRWLOCK);
};
extern SlimLockFunctionTable SlimLockFunctions;

class VXThreadToolsManaged {
public:
    VXThreadToolsManaged();
    // The number of processors (at least 1); makes the process-wide instance first.
    static unsigned GetCoreCount();
    VXThreadToolsManaged& operator=(const VXThreadToolsManaged&);
    VXThreadToolsManaged& operator=(VXThreadToolsManaged&&);

    static unsigned _coreCount;
};

class VXThreadToolsUnmanaged {
public:
    // Fills SlimLockFunctions (nothing when "Kernel32.dll" cannot be loaded).
    VXThreadToolsUnmanaged();
    // Atomic increment or decrement; the new value.
    static LONG VXInterlockedIncrement(volatile LONG* value);
    static LONG VXInterlockedDecrement(volatile LONG* value);
    VXThreadToolsUnmanaged& operator=(const VXThreadToolsUnmanaged&);
    VXThreadToolsUnmanaged& operator=(VXThreadToolsUnmanaged&&);
};

// The process-wide instances, made on first use.
VXThreadToolsManaged* get_managed_thread_tools();
VXThreadToolsUnmanaged* get_unmanaged_thread_tools();

// An event handle. A copy duplicates the handle: each object closes its own.
class VXWaitEvent {
public:
    VXWaitEvent();
    VXWaitEvent(const VXWaitEvent& other);
    ~VXWaitEvent();
    VXWaitEvent& operator=(const VXWaitEvent& other);
    // CreateEventW (an existing event is closed first); 1 or -1.
    int Create(BOOL manualReset, BOOL initiallySignalled);
    void Destroy();
    // 1 when signalled (or without an event), -100 on time-out, 0 on another failure.
    int WaitOne(DWORD milliseconds);
    // 1 without an event, else the result of SetEvent / ResetEvent.
    int Set();
    int Reset();
    bool IsCreated() const;

private:
    const VXVirtualTable* m_vtable;
    HANDLE m_event;
};

class VXThreadPool {
public:
    // Flag 1: a dedicated thread (its handle closed at once). Otherwise the system
    // thread pool, with WT_EXECUTELONGFUNCTION when flag 2 is set. 1 or -1.
    static int QueueUserWorkItem(LPTHREAD_START_ROUTINE routine, void* context, int flags);

private:
    VXThreadPool() {}
};

class VXReaderWriterLock;

// The exported entry of the private empty constructor (vxthreading_exports.cpp).
extern "C" void* __thiscall vx_export_VXReaderWriterLockItem_construct_empty(void* self);

// Holds a VXReaderWriterLock from its acquisition to its destruction (an empty
// item holds nothing). A copy takes the hold over and the source forgets it, so
// that one hold is released once, by the item that has it last.
class VXReaderWriterLockItem {
public:
    // Does not acquire: takes over a hold made by the lock.
    VXReaderWriterLockItem(VXReaderWriterLock* lock, int reader);
    VXReaderWriterLockItem(const VXReaderWriterLockItem& other);
    ~VXReaderWriterLockItem();
    // Releases this item's own hold, then takes the other's over.
    VXReaderWriterLockItem& operator=(const VXReaderWriterLockItem& other);
    VXReaderWriterLock* GetLockHeld() const { return m_lock; }
    int IsReader() const { return m_reader; }

private:
    friend void* __thiscall ::vx_export_VXReaderWriterLockItem_construct_empty(void* self);
    VXReaderWriterLockItem();
    void Release();
    const VXVirtualTable* m_vtable;
    // Mutable: a copy from a const item still takes its hold over.
    mutable VXReaderWriterLock* m_lock;
    int m_reader;
};

// A reader/writer lock. A copy of a created lock is a fresh, free lock of its
// own (a lock word or critical section cannot be shared by copying it).
class VXReaderWriterLock {
public:
    VXReaderWriterLock();
    VXReaderWriterLock(const VXReaderWriterLock& other);
    VXReaderWriterLock& operator=(const VXReaderWriterLock& other);
    ~VXReaderWriterLock();

    // (Re)creates the lock; 1.
    int Create();
    void Destroy();
    int IsCreated() const;

    // Shared or exclusive hold in an item; an empty item when not created (or
    // when the argument is 0).
    VXReaderWriterLockItem AcquireReaderLock();
    VXReaderWriterLockItem AcquireWriterLock();
    VXReaderWriterLockItem AcquireReaderLock(int acquire);
    VXReaderWriterLockItem AcquireWriterLock(int acquire);
    // A null lock gives an empty item; reader 0 acquires exclusively, else shared.
    static VXReaderWriterLockItem Acquire(VXReaderWriterLock* lock, int reader);
    // Exclusive hold without an item.
    void Lock();
    void Unlock();

    // For tests and diagnostics: 1 in the slim form, 2 in the critical-section
    // form, 0 when not created.
    int Form() const { return m_created; }

private:
    friend class VXReaderWriterLockItem;
    void ReleaseReaderLock();
    void ReleaseWriterLock();
    void EnterShared();
    void EnterExclusive();

    const VXVirtualTable* m_vtable;
    // A slim reader/writer lock (first 32 bits) or a critical section; both
    // need only pointer alignment.
    unsigned char m_area[80];
    int m_created;  // 0 not created, 1 slim form, 2 critical-section form
};

class VXWorkItems;
// A work item's callback: called as callback(group, context).
typedef int(__cdecl* VXWorkItemCallback)(VXWorkItems* group, void* context);

// A batch of callbacks run in parallel:
//   Create(count, flags, threadPoolFlags); QueueItem(...) for each; Wait(); GetStatus().
// Flags: 1, 2 and 4 ask for the lock; 2 the canceled flag is read and written
// under it; 4 each threaded item stores its result as the status under it; 8 run
// every item at once in the caller's thread. Thread-pool flags as
// VXThreadPool::QueueUserWorkItem. With one processor (or flag 8) the items run
// one after the other inside QueueItem and Wait returns at once. A callback that
// returns -100 cancels the items that start after it.
class VXWorkItems {
public:
    VXWorkItems();
    // A copy is a fresh group set up as the other (same expected count and
    // flags, its own event and lock), with the other's status and canceled flag.
    VXWorkItems(const VXWorkItems& other);
    VXWorkItems& operator=(const VXWorkItems& other);
    ~VXWorkItems();

    // 1, or -1 when the event cannot be created.
    int Create(int expectedCount, int flags, int threadPoolFlags);
    void Destroy();
    // 1, or -1 when the item cannot be queued (it then counts as done).
    int QueueItem(VXWorkItemCallback callback, void* context);
    // Waits until the last expected item has run (or Finish), without time-out.
    void Wait();
    // The same with a time-out: 1 released, -100 timed out, 0 failed or no event
    // (1 without an event).
    int Wait(DWORD milliseconds);
    void Finish();
    int GetStatus();
    void SetStatus(int status);
    void Cancel();
    int IsCanceled();
    VXReaderWriterLock* GetLock();
    int IsCreated() const;
    int IsThreaded() const;

private:
    static DWORD WINAPI WaitCallback(LPVOID record);
    // Counts one expected item as done; the one that brings the count to 0
    // releases Wait. The group must not be touched after this.
    void CountDown();
    void CopySetUp(const VXWorkItems& other);

    const VXVirtualTable* m_vtable;
    int m_flags;
    int m_created;
    LONG m_expectedCount;
    volatile LONG m_remainingCount;
    VXWaitEvent m_event;
    volatile LONG m_canceled;
    VXReaderWriterLock m_lock;
    int m_status;
    int m_threadPoolFlags;
};

static_assert(sizeof(VXThreadToolsManaged) == 1 && sizeof(VXThreadToolsUnmanaged) == 1, "empty tools classes");
static_assert(sizeof(VXWaitEvent) == 8, "VXWaitEvent layout");
static_assert(sizeof(VXReaderWriterLockItem) == 12, "VXReaderWriterLockItem layout");
static_assert(sizeof(VXReaderWriterLock) == 88, "VXReaderWriterLock layout");
static_assert(sizeof(VXWorkItems) == 128, "VXWorkItems layout");

// The four virtual tables, exported as the classes' tables.
extern "C" const VXVirtualTable vx_vtable_VXWaitEvent;
extern "C" const VXVirtualTable vx_vtable_VXReaderWriterLock;
extern "C" const VXVirtualTable vx_vtable_VXReaderWriterLockItem;
extern "C" const VXVirtualTable vx_vtable_VXWorkItems;

// Test hook: stands in for VXThreadPool::QueueUserWorkItem when work items are
// queued (null: the real one).
extern int (*vx_queue_work_item_hook)(LPTHREAD_START_ROUTINE routine, void* context, int flags);
