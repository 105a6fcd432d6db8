// Thread tools: processor count, wait event, thread pool, reader/writer lock
// and work-item groups.
#include "src/common/c/vxthreading_.h"
#include <string.h>
#include "include/internal/vxclasses_.h"
#include "src/kernel/c/krn/common/vxkrna.h"

// Empty until the VXThreadToolsUnmanaged constructor fills it, so get_unmanaged_thread_tools must
// run before the entries are tested or called.
SlimLockFunctionTable SlimLockFunctions = {};
// Holds the placeholder 1 until the VXThreadToolsManaged constructor has run; call
// get_managed_thread_tools before reading it.
unsigned VXThreadToolsManaged::_coreCount = 1;
// When set, replaces VXThreadPool::QueueUserWorkItem for work-item groups. It must return 1
// exactly when the routine will run: on any other result QueueItem frees the record that the
// routine would use.
int (*vx_queue_work_item_hook)(LPTHREAD_START_ROUTINE routine, void* context, int flags) = nullptr;

namespace {
// The scalar deleting destructor of the one-slot tables: destroys the object
// and, with flag 1, frees it with the module's operator delete.
template <class T>
void* __thiscall ScalarDeletingDestructor(void* self, unsigned flags) {
    static_cast<T*>(self)->~T();
    if (flags & 1) ::operator delete(self);
    return self;
}
}  // namespace

// The constructors, copying ones included, store the address of their class's table in m_vtable
// themselves.
extern "C" const VXVirtualTable vx_vtable_VXWaitEvent = {&ScalarDeletingDestructor<VXWaitEvent>};
extern "C" const VXVirtualTable vx_vtable_VXReaderWriterLock = {&ScalarDeletingDestructor<VXReaderWriterLock>};
extern "C" const VXVirtualTable vx_vtable_VXReaderWriterLockItem = {&ScalarDeletingDestructor<VXReaderWriterLockItem>};
extern "C" const VXVirtualTable vx_vtable_VXWorkItems = {&ScalarDeletingDestructor<VXWorkItems>};

namespace {

// A queued item of a group: 12 bytes from the kernel allocator (run-time heap),
// freed by the item when it has run.
struct WorkItemRecord {
    // A bare pointer that keeps nothing alive: the group must exist until the item has counted
    // down.
    VXWorkItems* group;
    VXWorkItemCallback callback;
    void* context;
};

// An item's callback returns this to cancel the rest of its group; WaitCallback looks for it.
const int kCanceledByCallback = -100;

// Makes the instance of T once: the run time's one-time initialisation of the
// function-local object, and around it an initialised flag with a spin counter.
template <class T>
T* MakeOnce() {
    // Being statics of a template function, these exist once for each T, so the two tool objects
    // do not share a lock or a flag.
    static volatile LONG spin = 0;
    static volatile LONG made = 0;
    static T* instance = nullptr;
    if (!made) {
        SpinLockGuard guard(&spin);
        if (!made) {
            static T tools;
            instance = &tools;
            // Set only after instance is stored, because callers that see the flag skip the lock
            // and return instance at once.
            InterlockedExchange(&made, 1);
        }
    }
    return instance;
}

bool SlimFormAvailable() {
    // One missing entry rules the slim form out, since a lock keeps to one form from Create to
    // Destroy and needs all five operations.
    const SlimLockFunctionTable& f = SlimLockFunctions;
    return f.initialize && f.releaseShared && f.acquireExclusive && f.acquireShared && f.releaseExclusive;
}

}  // namespace

VXThreadToolsManaged* get_managed_thread_tools() { return MakeOnce<VXThreadToolsManaged>(); }
VXThreadToolsUnmanaged* get_unmanaged_thread_tools() { return MakeOnce<VXThreadToolsUnmanaged>(); }

// ---- VXThreadToolsManaged ----

VXThreadToolsManaged::VXThreadToolsManaged() {
    SYSTEM_INFO info;
    memset(&info, 0, sizeof(info));
    GetSystemInfo(&info);
    _coreCount = info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

// Assignment copies nothing: the core count is static and already common to all instances.
VXThreadToolsManaged& VXThreadToolsManaged::operator=(const VXThreadToolsManaged&) { return *this; }
VXThreadToolsManaged& VXThreadToolsManaged::operator=(VXThreadToolsManaged&&) { return *this; }

unsigned VXThreadToolsManaged::GetCoreCount() {
    // Called for its side effect: the first call runs the constructor that sets _coreCount.
    get_managed_thread_tools();
    return _coreCount;
}

// ---- VXThreadToolsUnmanaged ----

VXThreadToolsUnmanaged::VXThreadToolsUnmanaged() {
    // The library stays loaded: the addresses are used for the process's lifetime.
    HMODULE kernel = LoadLibraryW(L"Kernel32.dll");
    // The table then stays empty and locks fall back to critical sections.
    if (!kernel) return;
    SlimLockFunctions.initialize = reinterpret_cast<VOID(WINAPI*)(PSRWLOCK)>(GetProcAddress(kernel, "InitializeSRWLock"));
    SlimLockFunctions.releaseShared =
        reinterpret_cast<VOID(WINAPI*)(PSRWLOCK)>(GetProcAddress(kernel, "ReleaseSRWLockShared"));
    SlimLockFunctions.acquireExclusive =
        reinterpret_cast<VOID(WINAPI*)(PSRWLOCK)>(GetProcAddress(kernel, "AcquireSRWLockExclusive"));
    SlimLockFunctions.acquireShared =
        reinterpret_cast<VOID(WINAPI*)(PSRWLOCK)>(GetProcAddress(kernel, "AcquireSRWLockShared"));
    SlimLockFunctions.releaseExclusive =
        reinterpret_cast<VOID(WINAPI*)(PSRWLOCK)>(GetProcAddress(kernel, "ReleaseSRWLockExclusive"));
}

VXThreadToolsUnmanaged& VXThreadToolsUnmanaged::operator=(const VXThreadToolsUnmanaged&) { return *this; }
VXThreadToolsUnmanaged& VXThreadToolsUnmanaged::operator=(VXThreadToolsUnmanaged&&) { return *this; }

LONG VXThreadToolsUnmanaged::VXInterlockedIncrement(volatile LONG* value) { return InterlockedIncrement(value); }
LONG VXThreadToolsUnmanaged::VXInterlockedDecrement(volatile LONG* value) { return InterlockedDecrement(value); }

// ---- VXWaitEvent ----

namespace {
// The result is a second handle to the same kernel event, so setting one also wakes waiters on the
// other, while each handle is closed on its own. Null comes back both for a null source and for a
// failed duplication.
HANDLE DuplicateEvent(HANDLE event) {
    HANDLE copy = nullptr;
    if (event && !DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS))
        copy = nullptr;
    return copy;
}
}  // namespace

VXWaitEvent::VXWaitEvent() : m_vtable(&vx_vtable_VXWaitEvent), m_event(nullptr) {}

VXWaitEvent::VXWaitEvent(const VXWaitEvent& other)
    : m_vtable(&vx_vtable_VXWaitEvent), m_event(DuplicateEvent(other.m_event)) {}

VXWaitEvent::~VXWaitEvent() { Destroy(); }

VXWaitEvent& VXWaitEvent::operator=(const VXWaitEvent& other) {
    if (this != &other) {
        HANDLE copy = DuplicateEvent(other.m_event);
        // The old event is closed even if the duplication failed; the target is then left without
        // an event.
        Destroy();
        m_event = copy;
    }
    return *this;
}

// Replaces an event made earlier. Returns 1, or -1 when the system gives none, which leaves the
// object not created.
int VXWaitEvent::Create(BOOL manualReset, BOOL initiallySignalled) {
    Destroy();
    m_event = CreateEventW(nullptr, manualReset, initiallySignalled, nullptr);
    return m_event ? 1 : -1;
}

void VXWaitEvent::Destroy() {
    if (m_event) CloseHandle(m_event);
    m_event = nullptr;
}

bool VXWaitEvent::IsCreated() const { return m_event != nullptr; }

int VXWaitEvent::WaitOne(DWORD milliseconds) {
    // A missing event counts as signalled, so nobody blocks on an object that was never created.
    // Otherwise 1 means signalled, -100 timed out and 0 that the wait itself failed.
    if (!m_event) return 1;
    switch (WaitForSingleObject(m_event, milliseconds)) {
    case WAIT_OBJECT_0: return 1;
    case WAIT_TIMEOUT: return -100;
    default: return 0;
    }
}

int VXWaitEvent::Set() { return m_event ? SetEvent(m_event) : 1; }
int VXWaitEvent::Reset() { return m_event ? ResetEvent(m_event) : 1; }

// ---- VXThreadPool ----

int VXThreadPool::QueueUserWorkItem(LPTHREAD_START_ROUTINE routine, void* context, int flags) {
    // Flag 1 gives the routine a thread of its own and wins over flag 2, which only tells the pool
    // that the work may take long. Flags 3 therefore start a thread.
    if (flags & 1) {
        HANDLE thread = CreateThread(nullptr, 0, routine, context, 0, nullptr);
        if (!thread) return -1;
        // Closing the handle does not end the thread; it only gives up the means to wait for it.
        CloseHandle(thread);
        return 1;
    }
    return ::QueueUserWorkItem(routine, context, (flags & 2) ? WT_EXECUTELONGFUNCTION : 0) ? 1 : -1;
}

// ---- VXReaderWriterLockItem ----

VXReaderWriterLockItem::VXReaderWriterLockItem()
    : m_vtable(&vx_vtable_VXReaderWriterLockItem), m_lock(nullptr), m_reader(0) {}

// Does not acquire anything: the caller has already entered the lock, and the item takes over the
// duty to leave it. The reader flag must match the way it was entered, as it selects the release
// call.
VXReaderWriterLockItem::VXReaderWriterLockItem(VXReaderWriterLock* lock, int reader)
    : m_vtable(&vx_vtable_VXReaderWriterLockItem), m_lock(lock), m_reader(reader) {}

VXReaderWriterLockItem::VXReaderWriterLockItem(const VXReaderWriterLockItem& other)
    : m_vtable(&vx_vtable_VXReaderWriterLockItem), m_lock(other.m_lock), m_reader(other.m_reader) {
    // Copying moves the hold: the source is emptied although it is const, so that only one item
    // releases the lock.
    other.m_lock = nullptr;
}

VXReaderWriterLockItem& VXReaderWriterLockItem::operator=(const VXReaderWriterLockItem& other) {
    if (this != &other) {
        // The lock held so far is left before the other item's hold is taken over.
        Release();
        m_lock = other.m_lock;
        m_reader = other.m_reader;
        other.m_lock = nullptr;
    }
    return *this;
}

VXReaderWriterLockItem::~VXReaderWriterLockItem() { Release(); }

void VXReaderWriterLockItem::Release() {
    // A lock destroyed while the item existed is not released, since its storage no longer holds a
    // live lock.
    if (m_lock && m_lock->IsCreated()) {
        if (m_reader) m_lock->ReleaseReaderLock();
        else m_lock->ReleaseWriterLock();
    }
    m_lock = nullptr;
}

// ---- VXReaderWriterLock ----

VXReaderWriterLock::VXReaderWriterLock() : m_vtable(&vx_vtable_VXReaderWriterLock), m_created(0) {
    // The area holds either a slim lock or a critical section, as m_created tells: 0 none, 1 slim,
    // 2 critical section.
    memset(m_area, 0, sizeof(m_area));
}

// Copies only the fact of being created. The new lock is separate and free, even if the other is
// held at the time.
VXReaderWriterLock::VXReaderWriterLock(const VXReaderWriterLock& other) : VXReaderWriterLock() {
    if (other.m_created) Create();
}

VXReaderWriterLock& VXReaderWriterLock::operator=(const VXReaderWriterLock& other) {
    if (this != &other) {
        Destroy();
        if (other.m_created) Create();
    }
    return *this;
}

VXReaderWriterLock::~VXReaderWriterLock() { Destroy(); }

int VXReaderWriterLock::IsCreated() const { return m_created != 0; }

int VXReaderWriterLock::Create() {
    // Fills the function table first; SlimFormAvailable would otherwise see it empty and choose
    // the critical section.
    get_unmanaged_thread_tools();
    if (m_created) Destroy();
    memset(m_area, 0, sizeof(m_area));
    // One form for every operation of the lock: a slim lock initialised with
    // the system's function but entered as a critical section would be garbage.
    if (SlimFormAvailable()) {
        SlimLockFunctions.initialize(reinterpret_cast<PSRWLOCK>(m_area));
        m_created = 1;
    } else {
        InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_area));
        m_created = 2;
    }
    return 1;
}

void VXReaderWriterLock::Destroy() {
    // Windows has no call to delete a slim lock, so clearing it is enough, whereas a critical
    // section must be deleted. Nobody may hold or wait for the lock at this point.
    if (m_created == 1) *reinterpret_cast<uint32_t*>(m_area) = 0;
    else if (m_created == 2) DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_area));
    m_created = 0;
}

// In the critical section form readers shut each other out as well, so code must not count on two
// of them being inside together. A slim lock cannot be entered again by a thread that holds it
// exclusively, so holds must not be nested.
void VXReaderWriterLock::EnterShared() {
    if (m_created == 1) SlimLockFunctions.acquireShared(reinterpret_cast<PSRWLOCK>(m_area));
    else if (m_created == 2) EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_area));
}

void VXReaderWriterLock::EnterExclusive() {
    if (m_created == 1) SlimLockFunctions.acquireExclusive(reinterpret_cast<PSRWLOCK>(m_area));
    else if (m_created == 2) EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_area));
}

void VXReaderWriterLock::ReleaseReaderLock() {
    if (m_created == 1) SlimLockFunctions.releaseShared(reinterpret_cast<PSRWLOCK>(m_area));
    else if (m_created == 2) LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_area));
}

void VXReaderWriterLock::ReleaseWriterLock() {
    if (m_created == 1) SlimLockFunctions.releaseExclusive(reinterpret_cast<PSRWLOCK>(m_area));
    else if (m_created == 2) LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_area));
}

VXReaderWriterLockItem VXReaderWriterLock::AcquireReaderLock() { return AcquireReaderLock(1); }
VXReaderWriterLockItem VXReaderWriterLock::AcquireWriterLock() { return AcquireWriterLock(1); }

VXReaderWriterLockItem VXReaderWriterLock::AcquireReaderLock(int acquire) {
    // With acquire 0, or on a lock not created, the caller gets an empty item whose release does
    // nothing. This lets VXWorkItems pass a flag bit instead of branching.
    if (!m_created || !acquire) return VXReaderWriterLockItem(nullptr, 1);
    EnterShared();
    return VXReaderWriterLockItem(this, 1);
}

VXReaderWriterLockItem VXReaderWriterLock::AcquireWriterLock(int acquire) {
    if (!m_created || !acquire) return VXReaderWriterLockItem(nullptr, 0);
    EnterExclusive();
    return VXReaderWriterLockItem(this, 0);
}

VXReaderWriterLockItem VXReaderWriterLock::Acquire(VXReaderWriterLock* lock, int reader) {
    if (!lock) return VXReaderWriterLockItem(nullptr, 0);
    return reader ? lock->AcquireReaderLock() : lock->AcquireWriterLock();
}

// Unlike the Acquire methods, this leaves no item behind: the caller must pair it with Unlock.
void VXReaderWriterLock::Lock() { EnterExclusive(); }
void VXReaderWriterLock::Unlock() { ReleaseWriterLock(); }

// ---- VXWorkItems ----

VXWorkItems::VXWorkItems()
    : m_vtable(&vx_vtable_VXWorkItems), m_flags(0), m_created(0), m_expectedCount(0), m_remainingCount(0), m_canceled(0), m_status(1),
      m_threadPoolFlags(0) {}

int VXWorkItems::Create(int expectedCount, int flags, int threadPoolFlags) {
    Destroy();
    // Flag 8, or a machine with one processor, leaves the group without an event. IsThreaded is
    // then false and QueueItem runs each callback on the caller's thread.
    if (!(flags & 8)) {
        get_managed_thread_tools();
        if (VXThreadToolsManaged::_coreCount > 1) {
            // Auto-reset, not signalled: the last item of the batch sets it once.
            if (m_event.Create(FALSE, FALSE) == 1 && (flags & 7)) m_lock.Create();
            if (!m_event.IsCreated()) {
                // Cleaned up by hand because m_created is still 0 and the group's own Destroy
                // would return at once.
                m_event.Destroy();
                m_lock.Destroy();
                return -1;
            }
        }
    }
    // Both start equal: CountDown lowers only the remaining count and reads the expected one to
    // see whether the group counts at all.
    m_expectedCount = expectedCount;
    m_remainingCount = expectedCount;
    m_flags = flags;
    m_threadPoolFlags = threadPoolFlags;
    m_created = 1;
    m_canceled = 0;
    m_status = 1;
    return 1;
}

VXWorkItems::VXWorkItems(const VXWorkItems& other) : VXWorkItems() { CopySetUp(other); }

VXWorkItems& VXWorkItems::operator=(const VXWorkItems& other) {
    if (this != &other) CopySetUp(other);
    return *this;
}

VXWorkItems::~VXWorkItems() {}

// Builds a new event and lock instead of sharing the other group's. The count starts again from
// the expected number: a copy of a group of 5 with 2 items left waits for 5.
void VXWorkItems::CopySetUp(const VXWorkItems& other) {
    Destroy();
    if (!other.m_created) return;
    if (Create(other.m_expectedCount, other.m_flags, other.m_threadPoolFlags) != 1) return;
    m_canceled = other.m_canceled;
    m_status = other.m_status;
}

VXReaderWriterLock* VXWorkItems::GetLock() { return &m_lock; }
int VXWorkItems::IsCreated() const { return m_created; }
int VXWorkItems::IsThreaded() const { return m_created && m_event.IsCreated(); }

void VXWorkItems::Destroy() {
    if (!m_created) return;
    m_expectedCount = 0;
    m_event.Destroy();
    m_lock.Destroy();
    m_created = 0;
    m_canceled = 0;
    m_status = 1;
}

void VXWorkItems::CountDown() {
    // An expected count of 0 means the number is not known beforehand; Finish must then signal the
    // event.
    if (m_expectedCount == 0) return;
    // Only one thread can see the count reach 0. With 3 items it goes 2, 1, 0 and the third sets
    // the event, whichever thread runs it.
    if (InterlockedDecrement(&m_remainingCount) == 0) m_event.Set();
}

int VXWorkItems::QueueItem(VXWorkItemCallback callback, void* context) {
    if (IsCanceled()) {
        // The item counts as done, or Wait would wait for it for ever.
        if (IsThreaded()) CountDown();
        return 1;
    }
    if (!IsThreaded()) {
        // Without threads the callback has finished when QueueItem returns, and the status is that
        // of the latest item. QueueItem itself still returns 1, so the result must be read through
        // GetStatus.
        SetStatus(callback(this, context));
        return 1;
    }
    WorkItemRecord* record = static_cast<WorkItemRecord*>(
        kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, sizeof(WorkItemRecord), "vxthreading_.cpp"));
    if (record) {
        record->group = this;
        record->callback = callback;
        record->context = context;
        int (*queue)(LPTHREAD_START_ROUTINE, void*, int) =
            vx_queue_work_item_hook ? vx_queue_work_item_hook : &VXThreadPool::QueueUserWorkItem;
        // On 1 the record belongs to WaitCallback, which may already have freed it; it must not be
        // touched here any more.
        if (queue(&VXWorkItems::WaitCallback, record, m_threadPoolFlags) == 1) return 1;
        kernel_free(KERNEL_MEMORY_HEAP, record);
    }
    // An item that is not queued never runs: it counts as done, or Wait would
    // wait for it for ever.
    CountDown();
    return -1;
}

DWORD WINAPI VXWorkItems::WaitCallback(LPVOID parameter) {
    WorkItemRecord* record = static_cast<WorkItemRecord*>(parameter);
    VXWorkItems* group = record->group;
    int result = 1;
    // Items still queued when the group is cancelled skip their callback but go through the
    // clean-up and the count below.
    if (!group->IsCanceled()) {
        result = record->callback(group, record->context);
        // Only with flag 4 does a pool item record its result. Later items overwrite earlier ones,
        // so the status is that of the last to store it.
        if (group->m_flags & 4) {
            VXReaderWriterLockItem hold = group->m_lock.AcquireWriterLock(group->m_created);
            group->m_status = result;
        }
        // Must stay outside the block above: Cancel may enter the same lock, and a slim lock still
        // held by this thread would block it for ever.
        if (result == kCanceledByCallback) group->Cancel();
    }
    kernel_free(KERNEL_MEMORY_HEAP, record);
    // The last use of the group: once the count reaches 0 a waiter may go on and destroy it, so
    // the return value comes from a local.
    group->CountDown();
    return (DWORD)result;
}

void VXWorkItems::Wait() {
    // Returns at once for a group without threads, whose items ran as they were queued. The event
    // resets itself, so one signal lets one wait through and a second Wait on the same batch would
    // block.
    if (m_created && m_event.IsCreated()) m_event.WaitOne(INFINITE);
}

// Passes on the results of WaitOne: 1 done, -100 timed out, 0 failed; 1 also when there is nothing
// to wait for.
int VXWorkItems::Wait(DWORD milliseconds) {
    if (m_created && m_event.IsCreated()) return m_event.WaitOne(milliseconds);
    return 1;
}

void VXWorkItems::Finish() {
    // Releases a waiter whatever the remaining count is.
    if (m_created && m_event.IsCreated()) m_event.Set();
}

int VXWorkItems::GetStatus() {
    // Create makes the lock only for a threaded group with one of the flags 1, 2 or 4; in other
    // groups the item is empty and the status is read without a lock.
    VXReaderWriterLockItem hold = m_lock.AcquireReaderLock(m_created);
    return m_status;
}

void VXWorkItems::SetStatus(int status) {
    VXReaderWriterLockItem hold = m_lock.AcquireWriterLock(m_created);
    m_status = status;
}

void VXWorkItems::Cancel() {
    // Flag 2 decides whether the cancel mark is guarded, here and in IsCanceled alike. A callback
    // already running is not interrupted; it can ask IsCanceled itself.
    VXReaderWriterLockItem hold = m_lock.AcquireWriterLock(m_flags & 2);
    m_canceled = 1;
}

int VXWorkItems::IsCanceled() {
    VXReaderWriterLockItem hold = m_lock.AcquireReaderLock(m_flags & 2);
    return m_canceled;
}
