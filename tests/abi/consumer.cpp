// A module of the family as the platform's own compiler builds it: it imports
// the kernel's thread tools and DLL loader from the module and calls every
// exported member. Freestanding (no run-time start-up): the entry point runs
// the checks, prints one line per failure and a closing count, and exits with
// the number of failures.
//   consumer.exe SAME OTHER MAJOR: the library ids of a sibling with the
//   module's major file version MAJOR and of one with another major version.
#include "vxkernelexports.h"

extern "C" {
__declspec(dllimport) int __cdecl printf(const char* format, ...);
__declspec(dllimport) void* __cdecl malloc(unsigned size);
__declspec(dllimport) void __cdecl free(void* block);
__declspec(dllimport) int __cdecl atoi(const char* text);
__declspec(dllimport) char** __cdecl __p__acmdln();
__declspec(dllimport) void __stdcall Sleep(vxabi::DWORD milliseconds);
__declspec(dllimport) vxabi::DWORD __stdcall GetTickCount();
__declspec(dllimport) void __stdcall GetSystemInfo(void* info);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) vxabi::DWORD __stdcall GetCurrentThreadId();
__declspec(dllimport) vxabi::BOOL __stdcall FreeLibrary(HINSTANCE__* module);
// The classes' virtual tables, exported as data.
__declspec(dllimport) extern const void* const vtWaitEvent[] __asm__("??_7VXWaitEvent@@6B@");
__declspec(dllimport) extern const void* const vtLock[] __asm__("??_7VXReaderWriterLock@@6B@");
__declspec(dllimport) extern const void* const vtItem[] __asm__("??_7VXReaderWriterLockItem@@6B@");
__declspec(dllimport) extern const void* const vtWorkItems[] __asm__("??_7VXWorkItems@@6B@");
}

void* operator new(unsigned size) { return malloc(size); }
void operator delete(void* block) { free(block); }
void operator delete(void* block, unsigned) { free(block); }

namespace {

int g_passed = 0;
int g_failed = 0;

void Check(bool ok, const char* what, int line) {
    if (ok) {
        g_passed++;
    } else {
        g_failed++;
        printf("consumer.cpp(%d): FAILED: %s\n", line, what);
    }
}
#define CHECK(x) Check((x), #x, __LINE__)

const void* VirtualTableOf(const void* object) { return *static_cast<const void* const*>(object); }

// Waits (at most 5 s) until the flag is set.
bool Eventually(volatile vxabi::LONG* flag) {
    vxabi::DWORD start = GetTickCount();
    while (!*flag) {
        if (GetTickCount() - start > 5000) return false;
        Sleep(1);
    }
    return true;
}

void ThreadTools() {
    unsigned char info[36] = {};
    GetSystemInfo(info);
    unsigned processors = *reinterpret_cast<unsigned*>(info + 20);
    VXThreadToolsManaged managed, other;
    CHECK(VXThreadToolsManaged::GetCoreCount() == (processors ? processors : 1));
    CHECK(VXThreadToolsManaged::_coreCount == VXThreadToolsManaged::GetCoreCount());
    CHECK(&(managed = other) == &managed);
    CHECK(&(managed = static_cast<VXThreadToolsManaged&&>(other)) == &managed);
    VXThreadToolsUnmanaged unmanaged, second;
    CHECK(&(unmanaged = second) == &unmanaged);
    CHECK(&(unmanaged = static_cast<VXThreadToolsUnmanaged&&>(second)) == &unmanaged);
    volatile vxabi::LONG value = 41;
    CHECK(VXThreadToolsUnmanaged::VXInterlockedIncrement(&value) == 42);
    CHECK(VXThreadToolsUnmanaged::VXInterlockedDecrement(&value) == 41);
}

void WaitEvents() {
    VXWaitEvent* event = new VXWaitEvent;
    CHECK(VirtualTableOf(event) == vtWaitEvent);
    CHECK(!event->IsCreated());
    CHECK(event->WaitOne(0) == 1);
    CHECK(event->Set() == 1 && event->Reset() == 1);
    CHECK(event->Create(1, 0) == 1);
    CHECK(event->IsCreated());
    CHECK(event->WaitOne(20) == -100);
    CHECK(event->Set() != 0);
    CHECK(event->WaitOne(0) == 1);
    {
        VXWaitEvent copy(*event);  // its own handle on the same event
        CHECK(copy.IsCreated());
        CHECK(copy.Reset() != 0);
        VXWaitEvent assigned;
        assigned = copy;
        CHECK(assigned.Set() != 0);
    }
    CHECK(event->WaitOne(0) == 1);  // still open after the copies closed theirs
    event->Destroy();
    CHECK(!event->IsCreated());
    CHECK(event->Create(0, 1) == 1);
    CHECK(event->WaitOne(0) == 1);
    CHECK(event->WaitOne(0) == -100);  // auto-reset
    delete event;  // through the virtual table
}

struct PoolProbe {
    volatile vxabi::LONG ran;
    vxabi::DWORD thread;
};

vxabi::DWORD __stdcall ProbeRoutine(void* context) {
    PoolProbe* probe = static_cast<PoolProbe*>(context);
    probe->thread = GetCurrentThreadId();
    VXThreadToolsUnmanaged::VXInterlockedIncrement(&probe->ran);
    return 0;
}

void ThreadPool() {
    for (int flags = 0; flags < 3; flags++) {
        PoolProbe probe = {0, 0};
        CHECK(VXThreadPool::QueueUserWorkItem(&ProbeRoutine, &probe, flags) == 1);
        CHECK(Eventually(&probe.ran));
        CHECK(probe.thread != GetCurrentThreadId());
    }
}

// Takes the lock exclusively on another thread: proves that no hold is left.
struct WriterProbe {
    VXReaderWriterLock* lock;
    volatile vxabi::LONG got;
};

vxabi::DWORD __stdcall WriterRoutine(void* context) {
    WriterProbe* probe = static_cast<WriterProbe*>(context);
    {
        VXReaderWriterLockItem hold = probe->lock->AcquireWriterLock();
    }
    VXThreadToolsUnmanaged::VXInterlockedIncrement(&probe->got);
    return 0;
}

bool LockIsFree(VXReaderWriterLock* lock) {
    WriterProbe probe = {lock, 0};
    if (VXThreadPool::QueueUserWorkItem(&WriterRoutine, &probe, 1) != 1) return false;
    return Eventually(&probe.got);
}

void ReaderWriterLocks() {
    VXReaderWriterLock* lock = new VXReaderWriterLock;
    CHECK(VirtualTableOf(lock) == vtLock);
    CHECK(!lock->IsCreated());
    {
        VXReaderWriterLockItem empty = lock->AcquireReaderLock();
        CHECK(VirtualTableOf(&empty) == vtItem);
    }
    CHECK(lock->Create() == 1);
    CHECK(lock->IsCreated());
    {
        // By-value items: two shared holds, then both released.
        VXReaderWriterLockItem first = lock->AcquireReaderLock();
        VXReaderWriterLockItem second = lock->AcquireReaderLock(1);
        VXReaderWriterLockItem none = lock->AcquireWriterLock(0);
    }
    CHECK(LockIsFree(lock));
    {
        VXReaderWriterLockItem writer = lock->AcquireWriterLock();
        VXReaderWriterLockItem moved(writer);  // takes the hold over
        writer = moved;                         // and back
        VXReaderWriterLockItem reader = lock->AcquireReaderLock(0);
    }
    CHECK(LockIsFree(lock));
    {
        VXReaderWriterLockItem a = VXReaderWriterLock::Acquire(lock, 0);
    }
    {
        VXReaderWriterLockItem b = VXReaderWriterLock::Acquire(lock, 1);
        VXReaderWriterLockItem c = VXReaderWriterLock::Acquire(nullptr, 1);
    }
    CHECK(LockIsFree(lock));
    lock->Lock();
    {
        VXReaderWriterLockItem adopt(lock, 0);  // does not acquire; releases at its end
    }
    CHECK(LockIsFree(lock));
    lock->Lock();
    lock->Unlock();
    CHECK(LockIsFree(lock));
    {
        VXReaderWriterLockItem held = lock->AcquireWriterLock();
        VXReaderWriterLock copy(*lock);  // a fresh lock of its own
        CHECK(copy.IsCreated());
        CHECK(LockIsFree(&copy));
        VXReaderWriterLock assigned;
        assigned = *lock;
        CHECK(LockIsFree(&assigned));
    }
    lock->Destroy();
    CHECK(!lock->IsCreated());
    delete lock;
}

int __cdecl CountItem(VXWorkItems* group, void* context) {
    VXThreadToolsUnmanaged::VXInterlockedIncrement(static_cast<volatile vxabi::LONG*>(context));
    return 7;
}

void WorkItems() {
    VXWorkItems* group = new VXWorkItems;
    CHECK(VirtualTableOf(group) == vtWorkItems);
    CHECK(!group->IsCreated());
    CHECK(group->GetStatus() == 1);
    CHECK(group->Create(16, 4 | 2, 0) == 1);
    CHECK(group->IsCreated());
    bool threaded = VXThreadToolsManaged::GetCoreCount() > 1;
    CHECK(!!group->IsThreaded() == threaded);
    CHECK(group->GetLock()->IsCreated() == (threaded ? 1 : 0));
    volatile vxabi::LONG ran = 0;
    for (int i = 0; i < 16; i++) CHECK(group->QueueItem(&CountItem, (void*)&ran) == 1);
    group->Wait();
    CHECK(ran == 16);
    CHECK(group->GetStatus() == 7);
    group->SetStatus(-5);
    CHECK(group->GetStatus() == -5);
    {
        VXWorkItems copy(*group);
        CHECK(copy.IsCreated() && copy.GetStatus() == -5);
        CHECK(copy.GetLock() != group->GetLock());
        VXWorkItems assigned;
        assigned = *group;
        CHECK(assigned.IsCreated());
    }
    CHECK(!group->IsCanceled());
    group->Cancel();
    CHECK(group->IsCanceled());
    CHECK(group->QueueItem(&CountItem, (void*)&ran) == 1);  // cancelled: does not run
    CHECK(ran == 16);
    CHECK(group->Create(0, 0, 0) == 1);
    group->Finish();
    group->Wait();  // released by Finish
    group->Destroy();
    CHECK(!group->IsCreated());
    delete group;
}

bool SameText(const wchar_t* a, const wchar_t* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

}  // namespace

// The private members, called as the family's inline members call them.
struct VXAbiPrivateMembers {
    static void Items() {
        VXReaderWriterLockItem empty;  // the private empty item: no lock, reader flag 0
        CHECK(VirtualTableOf(&empty) == vtItem);
        CHECK(empty.m_lock == nullptr && empty.m_reader == 0);
    }

    static void Releases() {
        VXReaderWriterLock* lock = new VXReaderWriterLock;
        lock->ReleaseReaderLock();  // not created: nothing
        lock->ReleaseWriterLock();
        CHECK(lock->Create() == 1);
        lock->Lock();
        lock->ReleaseWriterLock();
        CHECK(LockIsFree(lock));
        VXReaderWriterLockItem reader = lock->AcquireReaderLock();
        CHECK(reader.m_lock == lock && reader.m_reader == 1);
        lock->ReleaseReaderLock();
        reader.m_lock = nullptr;  // released above: the item forgets it
        CHECK(LockIsFree(lock));
        delete lock;
    }

    // The work items' thread routine, run here on a record as QueueItem makes
    // one: {group, callback, context}, from the heap the kernel frees it to.
    static void WaitCallback() {
        struct Record {
            VXWorkItems* group;
            VXWorkItemCallback callback;
            void* context;
        };
        VXWorkItems* group = new VXWorkItems;
        CHECK(group->Create(1, 4, 0) == 1);
        volatile vxabi::LONG ran = 0;
        Record* record = static_cast<Record*>(malloc(sizeof(Record)));
        record->group = group;
        record->callback = &CountItem;
        record->context = (void*)&ran;
        CHECK(VXWorkItems::WaitCallback(record) == 7);
        CHECK(ran == 1);
        CHECK(group->GetStatus() == 7);
        group->Wait();  // the one expected item has run
        delete group;
    }

    static void Loaders(int sameMajorId, int otherMajorId) {
        wchar_t dir[512];
        V_DllLoader::GetDir(L"C:\\family\\bin\\vxlib03U.DLL", nullptr, dir, 512);
        CHECK(SameText(dir, L"C:\\family\\bin"));
        V_DllLoader::GetDir(L"C:\\vxlib03U.DLL", nullptr, dir, 0);  // the size is not used
        CHECK(SameText(dir, L"C:\\"));
        const wchar_t* same = sameMajorId == 3 ? L"vxlib03U.DLL" : nullptr;
        const wchar_t* other = otherMajorId == 4 ? L"vxlib04U.DLL" : nullptr;
        CHECK(same && other);
        if (!same || !other) return;
        V_DllLoader* loader = new V_DllLoader;
        CHECK(loader->LoadFilterFromNuGetFolder(sameMajorId, -1, nullptr) == 0);  // not in a package folder
        HINSTANCE__* module = loader->MyLoadLibrary(nullptr, same);
        CHECK(module != nullptr);
        if (module) FreeLibrary(module);
        CHECK(loader->MyLoadLibrary(nullptr, other) == nullptr);  // another major version
        CHECK(loader->GetHInstance() == nullptr);
        CHECK(loader->LoadLibName(same, nullptr) == 1);
        CHECK(loader->GetHInstance() != nullptr && loader->IsLoaded());
        CHECK(loader->AddFunction("TestAdd") == 1);
        loader->Free();
        CHECK(loader->GetHInstance() == nullptr);
        CHECK(loader->GetFunction("TestAdd") == nullptr);
        delete loader;
    }
};

namespace {

typedef int(__cdecl* AddFunction)(int, int);
typedef int(__cdecl* PlainFunction)();

void DllLoaders(int sameMajorId, int otherMajorId, int major) {
    V_DllLoader* loader = new V_DllLoader;
    CHECK(!loader->IsLoaded());
    CHECK(loader->GetHInstance() == nullptr);
    CHECK(loader->GetErrorIfMissing() == -9);
    loader->SetErrorIfMissing(-42);
    CHECK(loader->GetErrorIfMissing() == -42);
    CHECK(!loader->IsSystemOutOfMemory());
    // A sibling of another major version is refused.
    CHECK(loader->LoadLib(otherMajorId, -1, "package") == 0);
    CHECK(loader->LoadLib(sameMajorId, -1, "package") == 1);
    CHECK(loader->IsLoaded());
    CHECK(loader->GetHInstance() != nullptr);
    CHECK(loader->AddFunction("TestAdd") == 1);
    CHECK(loader->AddFunction("TestName", 0) == 1);  // binds "TestNameA"
    CHECK(loader->AddFunction("TestVersionMajor") == 1);
    CHECK(loader->AddFunction("NoSuchFunction") == 0);
    CHECK(loader->IsFunctionOk("TestAdd"));
    CHECK(!loader->IsFunctionOk("NoSuchFunction"));
    AddFunction add = reinterpret_cast<AddFunction>(loader->GetFunction("TestAdd"));
    CHECK(add && add(2, 3) == 5);
    PlainFunction name = reinterpret_cast<PlainFunction>(loader->GetFunction("TestName"));
    CHECK(name && name() == 65);
    PlainFunction majorVersion = reinterpret_cast<PlainFunction>(loader->GetFunction("TestVersionMajor"));
    CHECK(majorVersion && majorVersion() == major);
    loader->Load();
    CHECK(loader->LoadLib(otherMajorId, -1, nullptr) == 0);  // another library is not the one held
    V_DllLoader* copy = new V_DllLoader(*loader);
    V_DllLoader* assigned = new V_DllLoader;
    *assigned = *loader;
    delete loader;  // the copies keep their own references
    AddFunction copied = reinterpret_cast<AddFunction>(copy->GetFunction("TestAdd"));
    CHECK(copied && copied(40, 2) == 42);
    CHECK(assigned->IsFunctionOk("TestName"));
    delete copy;
    assigned->Unload();
    CHECK(assigned->IsLoaded());
    assigned->Unload();
    CHECK(!assigned->IsLoaded());
    CHECK(assigned->GetFunction("TestAdd") == nullptr);
    delete assigned;
}

// The numbers after the program name on the command line.
void Arguments(int* numbers, int count) {
    const char* p = *__p__acmdln();
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
        if (*p == '"') quoted = !quoted;
        p++;
    }
    for (int i = 0; i < count; i++) {
        while (*p == ' ' || *p == '\t') p++;
        numbers[i] = atoi(p);
        while (*p && *p != ' ' && *p != '\t') p++;
    }
}

}  // namespace

extern "C" void __cdecl start() {
    int numbers[3] = {0, 0, 0};
    Arguments(numbers, 3);
    ThreadTools();
    WaitEvents();
    ThreadPool();
    ReaderWriterLocks();
    WorkItems();
    DllLoaders(numbers[0], numbers[1], numbers[2]);
    VXAbiPrivateMembers::Items();
    VXAbiPrivateMembers::Releases();
    VXAbiPrivateMembers::WaitCallback();
    VXAbiPrivateMembers::Loaders(numbers[0], numbers[1]);
    printf("consumer: %d checks, %d failed\n", g_passed + g_failed, g_failed);
    ExitProcess(g_failed ? 1 : 0);
}
