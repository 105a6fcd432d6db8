// The kernel's exported thread tools and DLL loader as the family's other
// modules see them: built by the platform's own compiler, they import these
// classes from the module. Freestanding: the few system types are spelled out.
// The classes are exported by their names, private members included (inline
// members of the family's headers call them); VXAbiPrivateMembers is the
// consumer's way in to them.
#pragma once

#ifndef VX_KERNEL_IMPORT
#define VX_KERNEL_IMPORT __declspec(dllimport)
#endif

namespace vxabi {
typedef int BOOL;
// Decorated names record the underlying type, not the typedef: long and int are both 32 bits here
// but decorate differently, so exchanging them would leave the imports unresolved.
typedef unsigned long DWORD;
typedef long LONG;
typedef void* HANDLE;
}  // namespace vxabi
// Declared globally because the tag is part of the decorated names of GetHInstance and
// MyLoadLibrary; inside vxabi those names would change.
struct HINSTANCE__;
typedef vxabi::DWORD(__stdcall* VXThreadRoutine)(void* context);
// A generic address: cast it to the function's real signature and calling convention before
// calling, as the consumer does with a __cdecl type for TestAdd.
typedef int(__stdcall* VXFunctionAddress)();

class VX_KERNEL_IMPORT VXThreadToolsManaged {
public:
    VXThreadToolsManaged();
    static unsigned GetCoreCount();
    VXThreadToolsManaged& operator=(const VXThreadToolsManaged&);
    VXThreadToolsManaged& operator=(VXThreadToolsManaged&&);
    static unsigned _coreCount;
};

class VX_KERNEL_IMPORT VXThreadToolsUnmanaged {
public:
    VXThreadToolsUnmanaged();
    static vxabi::LONG VXInterlockedIncrement(volatile vxabi::LONG* value);
    static vxabi::LONG VXInterlockedDecrement(volatile vxabi::LONG* value);
    VXThreadToolsUnmanaged& operator=(const VXThreadToolsUnmanaged&);
    VXThreadToolsUnmanaged& operator=(VXThreadToolsUnmanaged&&);
};

class VX_KERNEL_IMPORT VXWaitEvent {
public:
    VXWaitEvent();
    VXWaitEvent(const VXWaitEvent& other);
    virtual ~VXWaitEvent();
    VXWaitEvent& operator=(const VXWaitEvent& other);
    int Create(vxabi::BOOL manualReset, vxabi::BOOL initiallySignalled);
    void Destroy();
    // Gives 1 when signalled and -100 on timeout. An event not yet created also gives 1 at once,
    // so 1 alone does not prove that an event exists.
    int WaitOne(vxabi::DWORD milliseconds);
    int Set();
    int Reset();
    bool IsCreated() const;

private:
    vxabi::HANDLE m_event;
};

class VX_KERNEL_IMPORT VXThreadPool {
public:
    // The context must outlive the routine, which runs on another thread; the consumer keeps its
    // probe on the stack and waits for its flag.
    static int QueueUserWorkItem(VXThreadRoutine routine, void* context, int flags);

private:
    VXThreadPool();
};

class VXReaderWriterLock;

class VX_KERNEL_IMPORT VXReaderWriterLockItem {
public:
    VXReaderWriterLockItem(VXReaderWriterLock* lock, int reader);
    // Despite the const reference the hold moves to the new item, so returning items by value
    // releases the lock once, not once per copy.
    VXReaderWriterLockItem(const VXReaderWriterLockItem& other);
    virtual ~VXReaderWriterLockItem();
    VXReaderWriterLockItem& operator=(const VXReaderWriterLockItem& other);

private:
    friend struct VXAbiPrivateMembers;
    VXReaderWriterLockItem();
    // Null means nothing to release. Code that releases the lock by hand must clear this, or the
    // destructor releases it a second time.
    VXReaderWriterLock* m_lock;
    int m_reader;
};

class VX_KERNEL_IMPORT VXReaderWriterLock {
public:
    VXReaderWriterLock();
    // Copies no hold: while the source is held for writing, another thread can still take the
    // copy.
    VXReaderWriterLock(const VXReaderWriterLock& other);
    VXReaderWriterLock& operator=(const VXReaderWriterLock& other);
    virtual ~VXReaderWriterLock();
    int Create();
    void Destroy();
    int IsCreated() const;
    VXReaderWriterLockItem AcquireReaderLock();
    VXReaderWriterLockItem AcquireWriterLock();
    // With acquire 0 the item holds nothing, so the call can be made even while the same thread
    // has the writer lock.
    VXReaderWriterLockItem AcquireReaderLock(int acquire);
    VXReaderWriterLockItem AcquireWriterLock(int acquire);
    static VXReaderWriterLockItem Acquire(VXReaderWriterLock* lock, int reader);
    void Lock();
    void Unlock();

private:
    friend struct VXAbiPrivateMembers;
    void ReleaseReaderLock();
    void ReleaseWriterLock();
    unsigned char m_area[80];
    int m_created;
};

class VXWorkItems;
typedef int(__cdecl* VXWorkItemCallback)(VXWorkItems* group, void* context);

class VX_KERNEL_IMPORT VXWorkItems {
public:
    VXWorkItems();
    VXWorkItems(const VXWorkItems& other);
    VXWorkItems& operator=(const VXWorkItems& other);
    virtual ~VXWorkItems();
    // Wait returns once expectedCount items have run; with a count of 0 it takes Finish to release
    // it.
    int Create(int expectedCount, int flags, int threadPoolFlags);
    void Destroy();
    // A result of 1 does not mean the callback will run: a cancelled group still answers 1. The
    // callback's return value becomes the group's status.
    int QueueItem(VXWorkItemCallback callback, void* context);
    void Wait();
    void Finish();
    int GetStatus();
    void SetStatus(int status);
    void Cancel();
    int IsCanceled();
    VXReaderWriterLock* GetLock();
    int IsCreated() const;
    int IsThreaded() const;

private:
    friend struct VXAbiPrivateMembers;
    // Static, so it has no this pointer and matches VXThreadRoutine; the group travels in the
    // record.
    static vxabi::DWORD __stdcall WaitCallback(void* record);
    int m_flags;
    int m_created;
    vxabi::LONG m_expectedCount;
    volatile vxabi::LONG m_remainingCount;
    VXWaitEvent m_event;
    volatile vxabi::LONG m_canceled;
    VXReaderWriterLock m_lock;
    int m_status;
    int m_threadPoolFlags;
};

class VX_KERNEL_IMPORT V_DllLoader {
public:
    V_DllLoader();
    V_DllLoader(const V_DllLoader& other);
    ~V_DllLoader();
    V_DllLoader& operator=(const V_DllLoader& other);
    int LoadLib(int libraryId, int filterId, const char* opaque);
    void Load();
    // Undoes one load. LoadLib followed by Load takes two calls before IsLoaded turns false, and
    // an assigned copy carries that count along.
    void Unload();
    vxabi::BOOL IsLoaded() const;
    int AddFunction(const char* name);
    // Callers keep using the plain name: TestName binds the export TestNameA, yet GetFunction is
    // asked for TestName.
    int AddFunction(const char* name, int unused);
    VXFunctionAddress GetFunction(const char* name) const;
    vxabi::BOOL IsFunctionOk(const char* name) const;
    HINSTANCE__* GetHInstance() const;
    int GetErrorIfMissing() const;
    void SetErrorIfMissing(int code);
    vxabi::BOOL IsSystemOutOfMemory() const;

private:
    friend struct VXAbiPrivateMembers;
    int LoadFilterFromNuGetFolder(int libraryId, int filterId, const char* opaque);
    int LoadLibName(const wchar_t* fileName, const char* opaque);
    HINSTANCE__* MyLoadLibrary(const wchar_t* directory, const wchar_t* fileName);
    static void GetDir(const wchar_t* path, const wchar_t* filePart, wchar_t* output, int size);
    void Free();
    HINSTANCE__* m_module;
    void* m_functions;
    int m_loadCount;
    int m_errorIfMissing;
    vxabi::BOOL m_outOfMemory;
    wchar_t m_name[512];
};

static_assert(sizeof(VXThreadToolsManaged) == 1 && sizeof(VXThreadToolsUnmanaged) == 1, "empty tools classes");
static_assert(sizeof(VXWaitEvent) == 8, "VXWaitEvent layout");
static_assert(sizeof(VXReaderWriterLockItem) == 12, "VXReaderWriterLockItem layout");
static_assert(sizeof(VXReaderWriterLock) == 88, "VXReaderWriterLock layout");
// With 4-byte pointers: 20 bytes up to m_event, 8 for it, 4 for m_canceled, 88 for m_lock and 8
// for the last two make 128. A member added or resized here would shift the fields the module
// uses.
static_assert(sizeof(VXWorkItems) == 128, "VXWorkItems layout");
static_assert(sizeof(V_DllLoader) == 1044, "V_DllLoader layout");
