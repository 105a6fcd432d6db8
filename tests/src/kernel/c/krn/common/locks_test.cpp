/*
 * Tests a list of cleanup callbacks, critical sections created on first use, and a spin lock.
 * Running the list calls its entries last first and empties it. The first two parts are linked:
 * creating a lazy section registers its deletion on the list, so a run resets the section and the
 * next use creates it again. The callbacks log their first argument to a shared vector, which the
 * tests compare to prove order and selection. The spin lock test uses none of this.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <stdexcept>
#include <thread>
#include <vector>
#include "include/internal/vxclasses_.h"

namespace {

std::vector<int> g_calls;

void __cdecl Record(uintptr_t a1, uintptr_t) { g_calls.push_back((int)a1); }
// Adds 1000 so that its calls stand apart from those of Record: a first argument of 1 is logged as
// 1001.
void __cdecl RecordOther(uintptr_t a1, uintptr_t) { g_calls.push_back(1000 + (int)a1); }
void __cdecl Throws(uintptr_t a1, uintptr_t) {
    g_calls.push_back((int)a1);
    throw std::runtime_error("cleanup failed");
}
// Writing through null raises an access violation, which is a structured exception and not a C++
// one, so the code that runs the list has to contain both kinds. The volatile qualifiers keep the
// compiler from dropping the write.
void __cdecl Faults(uintptr_t a1, uintptr_t) {
    g_calls.push_back((int)a1);
    volatile int* volatile bad = nullptr;
    *bad = 1;
}
// Registers a new entry while the list is being run.
void __cdecl RegistersAnother(uintptr_t a1, uintptr_t) {
    g_calls.push_back((int)a1);
    register_exit_cleanup(1, &Record, 99, 0);
}

uint32_t ListCount() {
    uint32_t count, capacity;
    exit_cleanup_list_state(&count, &capacity);
    return count;
}

// Each test starts from an empty list (the process's own entries run early; a
// later use recreates what they deleted).
class ExitList : public ::testing::Test {
protected:
    void SetUp() override {
        // Leftover entries run before the log is cleared; in the other order their calls could
        // show up in the test's results.
        run_exit_cleanups();
        g_calls.clear();
    }
    void TearDown() override { run_exit_cleanups(); }
};

// The race test needs a section nobody has used yet, so it does not share one with the reuse test.
LazyCriticalSection g_raceSection;
LazyCriticalSection g_reuseSection;

}  // namespace

TEST_F(ExitList, RunsLastFirstInPassesAndGrowsByFive) {
    // Five entries fill the first block exactly, and the sixth makes it grow from 5 to 10.
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(register_exit_cleanup(1, &Record, i, 0), 1);
    uint32_t count, capacity;
    exit_cleanup_list_state(&count, &capacity);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(capacity, 5u);
    ASSERT_EQ(register_exit_cleanup(1, &RegistersAnother, 6, 0), 1);
    exit_cleanup_list_state(&count, &capacity);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(capacity, 10u);
    run_exit_cleanups();
    // The 99 was registered while entry 6 ran, yet it comes after 1: the current pass finishes its
    // own entries before a further pass picks up the new one.
    EXPECT_EQ(g_calls, (std::vector<int>{ 6, 5, 4, 3, 2, 1, 99 }));
    exit_cleanup_list_state(&count, &capacity);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(capacity, 0u);
}

TEST_F(ExitList, FailingCallbacksDoNotStopTheRest) {
    register_exit_cleanup(1, &Record, 1, 0);
    register_exit_cleanup(1, &Throws, 2, 0);
    register_exit_cleanup(1, &Faults, 3, 0);
    register_exit_cleanup(1, &Record, 4, 0);
    run_exit_cleanups();
    EXPECT_EQ(g_calls, (std::vector<int>{ 4, 3, 2, 1 }));
    // Removal with the run flag guards its calls the same way.
    register_exit_cleanup(1, &Faults, 5, 0);
    register_exit_cleanup(1, &Throws, 6, 0);
    remove_exit_cleanups(1, nullptr, 0, 0, 1);
    // Removal also works from the newest entry back, so 6 is logged before 5.
    EXPECT_EQ(g_calls, (std::vector<int>{ 4, 3, 2, 1, 6, 5 }));
    EXPECT_EQ(ListCount(), 0u);
}

TEST_F(ExitList, RemovalMatchesKindCallbackAndFirstArgument) {
    register_exit_cleanup(1, &Record, 1, 10);
    register_exit_cleanup(1, &RecordOther, 1, 11);
    register_exit_cleanup(2, &Record, 1, 12);
    register_exit_cleanup(1, &Record, 1, 13);  // argument 2 differs: still matches
    register_exit_cleanup(1, &Record, 2, 14);
    // Matches the first and fourth entries, which both log 1. The others differ in callback, kind
    // or first argument, so three stay.
    remove_exit_cleanups(1, &Record, 1, 0, 1);
    EXPECT_EQ(g_calls, (std::vector<int>{ 1, 1 }));
    EXPECT_EQ(ListCount(), 3u);
    g_calls.clear();
    remove_exit_cleanups(1, nullptr, 0, 0, 0);  // every entry of kind 1, not run
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(ListCount(), 1u);
    run_exit_cleanups();
    EXPECT_EQ(g_calls, (std::vector<int>{ 1 }));  // the kind-2 entry
    remove_exit_cleanups(1, nullptr, 0, 0, 1);  // no list: nothing happens
}

TEST_F(ExitList, RacingFirstUseCreatesTheSectionOnce) {
    ASSERT_EQ(g_raceSection.initialised, 0);
    std::vector<std::thread> threads;
    long inside = 0, maxInside = 0, total = 0;
    // A manual-reset event, so one SetEvent releases all eight threads together and makes them
    // compete for the first use.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            WaitForSingleObject(go, INFINITE);
            for (int i = 0; i < 200; ++i) {
                // The counters are plain variables protected by this section alone. If two threads
                // got in together, maxInside could pass 1 or updates could be lost from the
                // expected 8 * 200 = 1600.
                KernelLockGuard lock(&g_raceSection);
                long now = ++inside;
                if (now > maxInside) maxInside = now;
                ++total;
                --inside;
            }
        });
    SetEvent(go);
    for (auto& th : threads) th.join();
    CloseHandle(go);
    EXPECT_EQ(total, 1600);
    EXPECT_EQ(maxInside, 1);
    EXPECT_EQ(g_raceSection.initialised, 1);
    EXPECT_EQ(ListCount(), 1u) << "registered for deletion exactly once";
}

TEST_F(ExitList, SectionIsCreatedAgainAfterTheExitRun) {
    enter_lazy_critical_section(&g_reuseSection);
    leave_lazy_critical_section(&g_reuseSection);
    EXPECT_EQ(g_reuseSection.initialised, 1);
    EXPECT_EQ(ListCount(), 1u);
    run_exit_cleanups();
    EXPECT_EQ(g_reuseSection.initialised, 0);
    // An explicit initialisation after the run does the same as a first use: the flag returns to 1
    // and one deletion is registered.
    init_lazy_critical_section(&g_reuseSection.section, &g_reuseSection.initialised, 1);
    EXPECT_EQ(g_reuseSection.initialised, 1);
    EXPECT_EQ(ListCount(), 1u);
    {
        KernelLockGuard lock(&g_reuseSection);
        // Windows keeps the owner's thread id in a field typed as a handle, hence the casts. The
        // field returns to null once the section is left.
        EXPECT_EQ((DWORD)(ULONG_PTR)g_reuseSection.section.OwningThread, GetCurrentThreadId());
        lock.Unlock();
        EXPECT_EQ(g_reuseSection.section.OwningThread, nullptr);
    }
    delete_lazy_critical_section(nullptr, nullptr);  // harmless
}

TEST(SpinLock, ExcludesOtherThreads) {
    volatile LONG counter = 0;
    long value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                SpinLockGuard lock(&counter);
                long v = value;
                // Gives up the time slice between the read and the write while the lock is held,
                // six times per thread. Without exclusion another thread could read the same value
                // here, and the total would fall short of 4 * 300 = 1200.
                if (i % 50 == 0) Sleep(0);
                value = v + 1;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(value, 1200);
    EXPECT_EQ(counter, 0);
    {
        SpinLockGuard lock(&counter);
        EXPECT_EQ(counter, 1);
        lock.Release();
        EXPECT_EQ(counter, 0);
    }
    // Checked again after the guard's destructor, which must not release a second time and push
    // the counter below 0.
    EXPECT_EQ(counter, 0);
}
