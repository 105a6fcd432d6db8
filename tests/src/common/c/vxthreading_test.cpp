#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include "src/common/c/vxthreading_.h"

namespace {

const DWORD kLong = 10000;  // every wait of the tests ends within this many ms

// Waits for the predicate for at most kLong ms.
template <class F>
bool Eventually(F predicate) {
    DWORD start = GetTickCount();
    while (!predicate()) {
        if (GetTickCount() - start > kLong) return false;
        Sleep(1);
    }
    return true;
}

// A manual-reset test event.
struct Gate {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Gate() { CloseHandle(h); }
    void Open() { SetEvent(h); }
    bool WaitOpen(DWORD ms = kLong) { return WaitForSingleObject(h, ms) == WAIT_OBJECT_0; }
};

TEST(ThreadTools, CoreCountAndInterlocked) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1u, VXThreadToolsManaged::GetCoreCount());
    EXPECT_GE(VXThreadToolsManaged::GetCoreCount(), 1u);
    EXPECT_EQ(get_managed_thread_tools(), get_managed_thread_tools());
    EXPECT_EQ(get_unmanaged_thread_tools(), get_unmanaged_thread_tools());
    volatile LONG value = 5;
    EXPECT_EQ(6, VXThreadToolsUnmanaged::VXInterlockedIncrement(&value));
    EXPECT_EQ(5, VXThreadToolsUnmanaged::VXInterlockedDecrement(&value));
    // Many threads at once.
    volatile LONG counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) VXThreadToolsUnmanaged::VXInterlockedIncrement(&counter);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(80000, counter);
}

TEST(ThreadTools, SlimLockFunctionsFoundUnderThisSystem) {
    get_unmanaged_thread_tools();
    EXPECT_TRUE(SlimLockFunctions.initialize && SlimLockFunctions.releaseShared && SlimLockFunctions.acquireExclusive &&
                SlimLockFunctions.acquireShared && SlimLockFunctions.releaseExclusive);
}

TEST(WaitEvent, WithoutHandleEverythingSucceeds) {
    VXWaitEvent event;
    EXPECT_FALSE(event.IsCreated());
    EXPECT_EQ(1, event.WaitOne(INFINITE));  // returns at once
    EXPECT_EQ(1, event.Set());
    EXPECT_EQ(1, event.Reset());
    event.Destroy();
    EXPECT_FALSE(event.IsCreated());
}

TEST(WaitEvent, ManualResetInitiallySignalledAndTimeOut) {
    VXWaitEvent event;
    ASSERT_EQ(1, event.Create(TRUE, TRUE));
    EXPECT_TRUE(event.IsCreated());
    EXPECT_EQ(1, event.WaitOne(0));
    EXPECT_EQ(1, event.WaitOne(0));  // manual reset: still signalled
    EXPECT_NE(0, event.Reset());
    EXPECT_EQ(-100, event.WaitOne(20));
    std::thread setter([&] {
        Sleep(20);
        event.Set();
    });
    EXPECT_EQ(1, event.WaitOne(kLong));
    setter.join();
    ASSERT_EQ(1, event.Create(FALSE, FALSE));  // auto-reset, not signalled
    EXPECT_EQ(-100, event.WaitOne(0));
    event.Set();
    EXPECT_EQ(1, event.WaitOne(0));
    EXPECT_EQ(-100, event.WaitOne(0));  // the wait reset it
    event.Destroy();
    EXPECT_FALSE(event.IsCreated());
}

// Copies duplicate the handle: each closes its own, and a dead copy's handle
// value, reused by a new event, is never the original's.
TEST(WaitEvent, CopiesOwnTheirHandles) {
    VXWaitEvent event;
    ASSERT_EQ(1, event.Create(TRUE, FALSE));
    {
        VXWaitEvent copy(event);
        ASSERT_TRUE(copy.IsCreated());
        VXWaitEvent assigned;
        assigned = event;
        ASSERT_TRUE(assigned.IsCreated());
        EXPECT_EQ(1, assigned.Set());  // the same event object
        EXPECT_EQ(1, event.WaitOne(0));
        EXPECT_EQ(1, copy.Reset());
        EXPECT_EQ(-100, event.WaitOne(0));
        assigned = assigned;  // self-assignment keeps the handle
        EXPECT_EQ(-100, assigned.WaitOne(0));
    }
    // Both copies are gone; the original's handle still works.
    EXPECT_EQ(-100, event.WaitOne(0));
    EXPECT_EQ(1, event.Set());
    EXPECT_EQ(1, event.WaitOne(0));
    VXWaitEvent empty, fromEmpty(empty);
    EXPECT_FALSE(fromEmpty.IsCreated());
}

struct PoolProbe {
    Gate ran;
    std::atomic<DWORD> thread{ 0 };
};

DWORD WINAPI ProbeRoutine(LPVOID p) {
    PoolProbe* probe = static_cast<PoolProbe*>(p);
    probe->thread = GetCurrentThreadId();
    probe->ran.Open();
    return 0;
}

TEST(ThreadPool, DedicatedThreadAndSystemPool) {
    for (int flags : { 0, 1, 2, 3 }) {
        PoolProbe probe;
        ASSERT_EQ(1, VXThreadPool::QueueUserWorkItem(&ProbeRoutine, &probe, flags)) << flags;
        EXPECT_TRUE(probe.ran.WaitOpen()) << flags;
        EXPECT_NE(GetCurrentThreadId(), probe.thread.load()) << flags;
    }
}

// Runs body once for the slim form and once for the critical-section form,
// which the lock takes when the system's slim functions are not all there.
class ReaderWriterLockForms : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        get_unmanaged_thread_tools();
        saved = SlimLockFunctions;
        if (GetParam() == 2) SlimLockFunctions.acquireShared = nullptr;  // one missing is enough
    }
    void TearDown() override { SlimLockFunctions = saved; }
    SlimLockFunctionTable saved;
};

TEST_P(ReaderWriterLockForms, NotCreatedHoldsNothing) {
    VXReaderWriterLock lock;
    EXPECT_FALSE(lock.IsCreated());
    {
        VXReaderWriterLockItem r = lock.AcquireReaderLock();
        EXPECT_EQ(nullptr, r.GetLockHeld());
        EXPECT_EQ(1, r.IsReader());
        VXReaderWriterLockItem w = lock.AcquireWriterLock();
        EXPECT_EQ(nullptr, w.GetLockHeld());
        EXPECT_EQ(0, w.IsReader());
    }
    lock.Lock();
    lock.Unlock();
    VXReaderWriterLockItem none = VXReaderWriterLock::Acquire(nullptr, 1);
    EXPECT_EQ(nullptr, none.GetLockHeld());
    EXPECT_EQ(0, none.IsReader());
}

TEST_P(ReaderWriterLockForms, WriterExcludesOthersUntilReleased) {
    VXReaderWriterLock lock;
    ASSERT_EQ(1, lock.Create());
    EXPECT_EQ(GetParam(), lock.Form());
    for (int reader : { 1, 0 }) {
        std::atomic<int> got{ 0 };
        std::thread other;
        {
            VXReaderWriterLockItem hold = lock.AcquireWriterLock();
            EXPECT_EQ(&lock, hold.GetLockHeld());
            other = std::thread([&] {
                VXReaderWriterLockItem h = VXReaderWriterLock::Acquire(&lock, reader);
                got = 1;
            });
            Sleep(50);
            EXPECT_EQ(0, got.load()) << reader;
        }
        EXPECT_TRUE(Eventually([&] { return got.load() == 1; })) << reader;
        other.join();
    }
    // Items with the argument 0 hold nothing.
    {
        VXReaderWriterLockItem w = lock.AcquireWriterLock(0);
        EXPECT_EQ(nullptr, w.GetLockHeld());
        VXReaderWriterLockItem r = lock.AcquireReaderLock(0);
        EXPECT_EQ(nullptr, r.GetLockHeld());
    }
    // Lock / Unlock exclude a reader too.
    lock.Lock();
    std::atomic<int> got{ 0 };
    std::thread reader([&] {
        VXReaderWriterLockItem h = lock.AcquireReaderLock();
        got = 1;
    });
    Sleep(50);
    EXPECT_EQ(0, got.load());
    lock.Unlock();
    EXPECT_TRUE(Eventually([&] { return got.load() == 1; }));
    reader.join();
    // Create again on a created lock: a fresh, free lock.
    ASSERT_EQ(1, lock.Create());
    std::atomic<int> free{ 0 };
    std::thread t([&] {
        lock.Lock();
        lock.Unlock();
        free = 1;
    });
    EXPECT_TRUE(Eventually([&] { return free.load() == 1; }));
    t.join();
    lock.Destroy();
    EXPECT_FALSE(lock.IsCreated());
}

TEST_P(ReaderWriterLockForms, ReadersShareInTheSlimFormAndReenterInTheCriticalSectionForm) {
    VXReaderWriterLock lock;
    ASSERT_EQ(1, lock.Create());
    std::atomic<int> got{ 0 };
    std::thread other;
    {
        VXReaderWriterLockItem first = lock.AcquireReaderLock();
        EXPECT_EQ(&lock, first.GetLockHeld());
        other = std::thread([&] {
            VXReaderWriterLockItem h = lock.AcquireReaderLock();
            got = 1;
        });
        if (GetParam() == 1) {
            EXPECT_TRUE(Eventually([&] { return got.load() == 1; }));  // shared holders at once
        } else {
            Sleep(50);
            EXPECT_EQ(0, got.load());  // every hold is exclusive
            VXReaderWriterLockItem again = lock.AcquireWriterLock();  // re-entrant for its thread
            EXPECT_EQ(&lock, again.GetLockHeld());
        }
    }
    EXPECT_TRUE(Eventually([&] { return got.load() == 1; }));
    other.join();
}

// A copy of a created lock is a fresh lock of its own; items hand their hold
// on when copied, so that it is released once.
TEST_P(ReaderWriterLockForms, CopiesOfLocksAndItems) {
    VXReaderWriterLock lock;
    ASSERT_EQ(1, lock.Create());
    {
        VXReaderWriterLockItem hold = lock.AcquireWriterLock();
        VXReaderWriterLock copy(lock);
        EXPECT_TRUE(copy.IsCreated());
        VXReaderWriterLock assigned;
        assigned = lock;
        // Both copies are free while the source is held by this thread's writer.
        std::atomic<int> got{ 0 };
        std::thread t([&] {
            copy.Lock();
            copy.Unlock();
            VXReaderWriterLockItem h = assigned.AcquireWriterLock();
            got = 1;
        });
        EXPECT_TRUE(Eventually([&] { return got.load() == 1; }));
        t.join();
        VXReaderWriterLock uncreated, fromUncreated(uncreated);
        EXPECT_FALSE(fromUncreated.IsCreated());
    }
    // item = lock.Acquire...(): the temporary's hold moves into the item, and
    // the earlier hold of the item is released first.
    for (int round = 0; round < 2; ++round) {
        VXReaderWriterLockItem item = VXReaderWriterLock::Acquire(nullptr, 0);
        item = lock.AcquireReaderLock();
        EXPECT_EQ(&lock, item.GetLockHeld());
        item = lock.AcquireReaderLock(0);  // releases the shared hold
        EXPECT_EQ(nullptr, item.GetLockHeld());
        item = lock.AcquireReaderLock();
        VXReaderWriterLockItem second(item);
        EXPECT_EQ(nullptr, item.GetLockHeld());
        EXPECT_EQ(&lock, second.GetLockHeld());
    }
    // Every shared hold was released exactly once: a writer gets in.
    std::atomic<int> writer{ 0 };
    std::thread w([&] {
        VXReaderWriterLockItem h = lock.AcquireWriterLock();
        writer = 1;
    });
    EXPECT_TRUE(Eventually([&] { return writer.load() == 1; }));
    w.join();
}

INSTANTIATE_TEST_SUITE_P(Forms, ReaderWriterLockForms, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("Slim") : std::string("CriticalSection");
                         });

// ---- work items ----

struct Batch {
    std::atomic<int> ran{ 0 };
    std::atomic<int> inCaller{ 0 };
    DWORD caller = GetCurrentThreadId();
    int result = 1;
};

int __cdecl CountItem(VXWorkItems*, void* context) {
    Batch* batch = static_cast<Batch*>(context);
    if (GetCurrentThreadId() == batch->caller) ++batch->inCaller;
    ++batch->ran;
    return batch->result;
}

TEST(WorkItems, ThreadedBatchRunsEveryItemAndReleasesWait) {
    if (VXThreadToolsManaged::GetCoreCount() < 2) GTEST_SKIP() << "one processor: no threaded batches";
    for (int poolFlags : { 0, 1, 2 }) {
        VXWorkItems group;
        Batch batch;
        batch.result = 7;
        ASSERT_EQ(1, group.Create(40, 4, poolFlags));
        EXPECT_TRUE(group.IsThreaded());
        EXPECT_TRUE(group.GetLock()->IsCreated());
        for (int i = 0; i < 40; ++i) ASSERT_EQ(1, group.QueueItem(&CountItem, &batch));
        ASSERT_EQ(1, group.Wait(kLong)) << poolFlags;
        EXPECT_EQ(40, batch.ran.load());
        EXPECT_EQ(0, batch.inCaller.load());
        EXPECT_EQ(7, group.GetStatus());  // flag 4: the items' result
        group.Destroy();
        EXPECT_FALSE(group.IsCreated());
        EXPECT_EQ(1, group.GetStatus());
    }
}

TEST(WorkItems, WithoutFlag4TheStatusStays) {
    if (VXThreadToolsManaged::GetCoreCount() < 2) GTEST_SKIP();
    VXWorkItems group;
    Batch batch;
    batch.result = 9;
    ASSERT_EQ(1, group.Create(3, 0, 0));
    EXPECT_FALSE(group.GetLock()->IsCreated());
    for (int i = 0; i < 3; ++i) group.QueueItem(&CountItem, &batch);
    ASSERT_EQ(1, group.Wait(kLong));
    EXPECT_EQ(3, batch.ran.load());
    EXPECT_EQ(1, group.GetStatus());
}

TEST(WorkItems, Flag8AndOneProcessorRunInTheCaller) {
    unsigned saved = VXThreadToolsManaged::GetCoreCount();
    for (int variant : { 0, 1 }) {
        VXWorkItems group;
        Batch batch;
        batch.result = 5;
        if (variant == 0) {
            ASSERT_EQ(1, group.Create(4, 8 | 4, 0));
        } else {
            VXThreadToolsManaged::_coreCount = 1;
            ASSERT_EQ(1, group.Create(4, 4, 0));
            VXThreadToolsManaged::_coreCount = saved;
        }
        EXPECT_TRUE(group.IsCreated());
        EXPECT_FALSE(group.IsThreaded());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(1, group.QueueItem(&CountItem, &batch));
            EXPECT_EQ(i + 1, batch.ran.load());  // ran inside QueueItem
        }
        EXPECT_EQ(4, batch.inCaller.load());
        EXPECT_EQ(5, group.GetStatus());
        group.Wait();  // returns at once
        EXPECT_EQ(1, group.Wait(0));
    }
    EXPECT_EQ(saved, VXThreadToolsManaged::GetCoreCount());
}

TEST(WorkItems, NotCreatedRunsInTheCaller) {
    VXWorkItems group;
    Batch batch;
    batch.result = 3;
    EXPECT_EQ(1, group.QueueItem(&CountItem, &batch));
    EXPECT_EQ(1, batch.ran.load());
    EXPECT_EQ(3, group.GetStatus());
    group.Wait();
    group.Finish();
}

int __cdecl CancelItem(VXWorkItems*, void* context) {
    ++static_cast<Batch*>(context)->ran;
    return -100;
}

TEST(WorkItems, CallbackReturningMinus100CancelsLaterItems) {
    if (VXThreadToolsManaged::GetCoreCount() < 2) GTEST_SKIP();
    for (int flags : { 0, 2 | 4 }) {
        VXWorkItems group;
        Batch canceller, later;
        ASSERT_EQ(1, group.Create(6, flags, 0));
        ASSERT_EQ(1, group.QueueItem(&CancelItem, &canceller));
        ASSERT_TRUE(Eventually([&] { return group.IsCanceled() != 0; })) << flags;
        // Items queued after the cancellation do not run, yet count as done.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(1, group.QueueItem(&CountItem, &later));
        ASSERT_EQ(1, group.Wait(kLong)) << flags;
        EXPECT_EQ(1, canceller.ran.load());
        EXPECT_EQ(0, later.ran.load());
        if (flags & 4) {
            EXPECT_EQ(-100, group.GetStatus());
        }
    }
}

// Items already queued when the group is cancelled skip their callbacks: they
// are held at their start by the group's lock (flag 2), taken here in the
// re-entrant critical-section form so that this thread can queue and cancel
// while it holds it.
TEST(WorkItems, QueuedItemsSeeTheCancellationAtTheirStart) {
    if (VXThreadToolsManaged::GetCoreCount() < 2) GTEST_SKIP();
    get_unmanaged_thread_tools();
    SlimLockFunctionTable saved = SlimLockFunctions;
    SlimLockFunctions.initialize = nullptr;
    {
        VXWorkItems group;
        Batch batch;
        ASSERT_EQ(1, group.Create(8, 2, 0));
        ASSERT_EQ(2, group.GetLock()->Form());
        group.GetLock()->Lock();
        for (int i = 0; i < 8; ++i) ASSERT_EQ(1, group.QueueItem(&CountItem, &batch));
        group.Cancel();
        group.GetLock()->Unlock();
        ASSERT_EQ(1, group.Wait(kLong));
        EXPECT_EQ(0, batch.ran.load());
        EXPECT_TRUE(group.IsCanceled());
    }
    SlimLockFunctions = saved;
}

int FailQueue(LPTHREAD_START_ROUTINE, void*, int) { return -1; }

// An item whose queuing fails counts as done: Wait is released by the others.
TEST(WorkItems, ItemsThatCannotBeQueuedCountDown) {
    if (VXThreadToolsManaged::GetCoreCount() < 2) GTEST_SKIP();
    VXWorkItems group;
    Batch batch;
    ASSERT_EQ(1, group.Create(4, 0, 0));
    EXPECT_EQ(1, group.QueueItem(&CountItem, &batch));
    vx_queue_work_item_hook = &FailQueue;
    EXPECT_EQ(-1, group.QueueItem(&CountItem, &batch));
    EXPECT_EQ(-1, group.QueueItem(&CountItem, &batch));
    vx_queue_work_item_hook = nullptr;
    EXPECT_EQ(1, group.QueueItem(&CountItem, &batch));
    EXPECT_EQ(1, group.Wait(kLong));
    EXPECT_EQ(2, batch.ran.load());
}

// A copy is a group of its own, set up as the source.
TEST(WorkItems, CopiesAreGroupsOfTheirOwn) {
    if (VXThreadToolsManaged::GetCoreCount() < 2) GTEST_SKIP();
    VXWorkItems group;
    ASSERT_EQ(1, group.Create(2, 4, 0));
    group.SetStatus(-3);
    VXWorkItems copy(group);
    VXWorkItems assigned;
    assigned = group;
    for (VXWorkItems* g : { &copy, &assigned }) {
        EXPECT_TRUE(g->IsThreaded());
        EXPECT_NE(group.GetLock(), g->GetLock());
        EXPECT_TRUE(g->GetLock()->IsCreated());
        EXPECT_EQ(-3, g->GetStatus());
    }
    Batch batch;
    batch.result = 6;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(1, copy.QueueItem(&CountItem, &batch));
    EXPECT_EQ(1, copy.Wait(kLong));
    EXPECT_EQ(-100, group.Wait(20));  // the source's event was not set by the copy's batch
    EXPECT_EQ(6, copy.GetStatus());
    EXPECT_EQ(-3, group.GetStatus());
}

TEST(WorkItems, ExpectedCountZeroNeedsFinish) {
    if (VXThreadToolsManaged::GetCoreCount() < 2) GTEST_SKIP();
    VXWorkItems group;
    Batch batch;
    ASSERT_EQ(1, group.Create(0, 0, 0));
    for (int i = 0; i < 3; ++i) group.QueueItem(&CountItem, &batch);
    ASSERT_TRUE(Eventually([&] { return batch.ran.load() == 3; }));
    EXPECT_EQ(-100, group.Wait(50));  // the items never set the event
    group.Finish();
    EXPECT_EQ(1, group.Wait(kLong));
}

TEST(WorkItems, StatusAndCancelAcrossThreads) {
    if (VXThreadToolsManaged::GetCoreCount() < 2) GTEST_SKIP();
    VXWorkItems group;
    ASSERT_EQ(1, group.Create(1, 2, 0));
    EXPECT_EQ(1, group.GetStatus());
    group.SetStatus(-7);
    EXPECT_EQ(-7, group.GetStatus());
    EXPECT_FALSE(group.IsCanceled());
    std::thread t([&] { group.Cancel(); });
    t.join();
    EXPECT_TRUE(group.IsCanceled());
    // Create again: a fresh batch.
    ASSERT_EQ(1, group.Create(1, 2, 0));
    EXPECT_FALSE(group.IsCanceled());
    EXPECT_EQ(1, group.GetStatus());
}

}  // namespace
