/*
 * Checks the per-thread block that holds a thread's settings, callbacks, last error and slot
 * values, from its creation on first use to its release at thread end. Most tests work on a fresh
 * thread, because whether a block exists yet is part of what they check. Slot indexes are reserved
 * for the whole process, while the value under an index belongs to each thread. When no block can
 * be made, calls fall back to one default block that blockless threads share. Tests share that
 * default block and the slot reservations, so they put back what they change.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <thread>
#include <vector>
#include "src/kernel/c/krn/common/kernelservices.h"
#include "src/kernel/c/krn/common/threadblock.h"

namespace {

// Runs fn on a new thread and waits for it.
void OnNewThread(const std::function<void()>& fn) {
    // An ASSERT that fails inside fn returns from the lambda only: the failure is recorded, but
    // the test goes on after the join.
    std::thread t(fn);
    t.join();
}

// Makes block allocations fail from the given call on (0: the first) while it lives.
class FailingBlockAllocator {
public:
    explicit FailingBlockAllocator(int failFrom) {
        // The counters are static because the hook is a plain function without a context argument,
        // so only one instance may live at a time. They are set before the hook goes in, so that
        // its first call already sees them.
        s_calls = 0;
        s_failFrom = failFrom;
        m_previous = set_thread_block_allocator(&Allocate);
    }
    ~FailingBlockAllocator() { set_thread_block_allocator(m_previous); }
private:
    static void* Allocate(size_t count, size_t size) {
        // The old count is compared: with failFrom 1, call 0 passes (0 >= 1 is false) and call 1
        // gets null. The count is a plain int, which holds as long as the threads that allocate
        // run one after another, as OnNewThread makes them.
        if (s_calls++ >= s_failFrom) return nullptr;
        return calloc(count, size);
    }
    static inline int s_calls = 0;
    static inline int s_failFrom = 0;
    ThreadBlockAllocator m_previous;
};

}  // namespace

TEST(ThreadBlock, NewThreadStartsWithInitialValuesAndMakesItsBlock) {
    OnNewThread([] {
        // This must come first: the getter on the next line makes the block, after which the
        // blockless state can no longer be seen.
        EXPECT_EQ(peek_thread_block(), nullptr);
        EXPECT_EQ(get_default_x_resolution(), 150);
        KernelThreadBlock* block = peek_thread_block();
        ASSERT_NE(block, nullptr);
        EXPECT_NE(block, get_default_thread_block());
        EXPECT_EQ(get_default_y_resolution(), 150);
        EXPECT_EQ(get_default_dither_method(), 7u);
        EXPECT_EQ(block->memoryKind, 1u);
        EXPECT_EQ(block->memoryThreshold1, 1073741824);
        EXPECT_EQ(block->memoryThreshold2, 0);
        EXPECT_EQ(block->tileDiskThreshold, 0);
        EXPECT_EQ(block->memoryThreshold4, -100);
        EXPECT_EQ(block->memoryThreshold5, 1);
        EXPECT_EQ(block->redirectIoOverride.size, 64u);
        EXPECT_EQ(block->redirectIoOverride.open, 0u);
        EXPECT_EQ(block->userIoOverride.size, 64u);
        EXPECT_EQ(block->lastError, 0);
        ASSERT_NE(block->slotTable, nullptr);
        for (int i = 0; i < THREAD_SLOT_COUNT; ++i) ASSERT_EQ(block->slotTable[i], 0u) << i;
        EXPECT_EQ(get_thread_block(), 1);
        EXPECT_EQ(peek_thread_block(), block) << "made once";
    });
}

TEST(ThreadBlock, TwoThreadsSeeTheirOwnSettings) {
    // Both threads run at once: each sets, waits for the other to have set, then reads.
    std::atomic<int> ready{ 0 };
    // The user value serves both as callback address and as callback data; the address is only
    // compared, not called. The error is derived from it as well: 0x1111 >> 4 is 273, so that
    // thread stores -273, and the other stores -546.
    auto worker = [&](int dpi, uint32_t dither, uintptr_t user) {
        EXPECT_EQ(set_default_x_resolution(dpi), 150) << "the previous value";
        EXPECT_EQ(set_default_y_resolution(dpi + 1), 150);
        // Unlike the resolution setters, this one returns a status, not the previous value.
        EXPECT_EQ(set_default_dither_method(dither), 1);
        set_status_callback(reinterpret_cast<KernelStatusCallback>(user), user, nullptr, nullptr);
        set_kernel_last_error(-(int)(user >> 4));
        // Neither thread reads before both have written, so settings kept in one shared place
        // would show the other thread's values below.
        ++ready;
        while (ready < 2) Sleep(1);
        EXPECT_EQ(get_default_x_resolution(), dpi);
        EXPECT_EQ(get_default_y_resolution(), dpi + 1);
        EXPECT_EQ(get_default_dither_method(), dither);
        uintptr_t data = 0;
        EXPECT_EQ(get_status_callback(&data), reinterpret_cast<KernelStatusCallback>(user));
        EXPECT_EQ(data, user);
        EXPECT_EQ(get_kernel_last_error(), -(int)(user >> 4));
    };
    std::thread a(worker, 300, 2, 0x1111);
    std::thread b(worker, 600, 8, 0x2222);
    a.join();
    b.join();
    EXPECT_EQ(get_default_x_resolution(), 150) << "the main thread is not touched";
}

TEST(ThreadBlock, SettingChecksAndPreviousValues) {
    OnNewThread([] {
        struct Case {
            uint32_t method;
            // 8 is the highest method accepted. The two values with the top bit set would be
            // negative in a signed comparison and slip under that limit, so they check that the
            // test is unsigned.
            int expected;
        } cases[] = { { 0, 1 }, { 8, 1 }, { 9, -13 }, { 0xFFFFFFFFu, -13 }, { 0x80000000u, -13 } };
        for (const Case& c : cases) {
            // Each case starts again from 5, so a refused value can be told from one that was
            // stored: after 9 the getter must still give 5.
            ASSERT_EQ(set_default_dither_method(5), 1);
            EXPECT_EQ(set_default_dither_method(c.method), c.expected) << c.method;
            EXPECT_EQ(get_default_dither_method(), c.expected == 1 ? c.method : 5u) << "unchanged on refusal";
        }

        int table = 0;
        EXPECT_EQ(set_thread_color_lookup_table(&table), nullptr);
        EXPECT_EQ(get_thread_color_lookup_table(), &table);
        // The swap returns the old pointer, so this both checks it and takes the local's address
        // out of the block.
        EXPECT_EQ(set_thread_color_lookup_table(nullptr), &table);

        KernelStatusCallback cb1 = reinterpret_cast<KernelStatusCallback>(0x100);
        KernelStatusCallback cb2 = reinterpret_cast<KernelStatusCallback>(0x200);
        // The out variables start with values that are not expected back, so the null and 0 below
        // prove that the call wrote them.
        KernelStatusCallback previous = cb2;
        uintptr_t previousData = 99;
        set_copy_status_callback(cb1, 7, &previous, &previousData);
        EXPECT_EQ(previous, nullptr);
        EXPECT_EQ(previousData, 0u);
        set_copy_status_callback(cb2, 8, &previous, nullptr);  // either out pointer may be null
        EXPECT_EQ(previous, cb1);
        uintptr_t data = 0;
        EXPECT_EQ(get_copy_status_callback(&data), cb2);
        EXPECT_EQ(data, 8u);
        EXPECT_EQ(get_copy_status_callback(nullptr), cb2);
        EXPECT_EQ(get_status_callback(nullptr), nullptr) << "the two callback pairs are apart";

        uintptr_t first = 1, second = 2;
        EXPECT_EQ(get_thread_value_pair(&first, &second), 1);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(second, 0u);
        EXPECT_EQ(set_thread_value_pair(10, 20), 1);
        // Both pointers are required here, unlike the optional ones of the callback functions.
        EXPECT_EQ(get_thread_value_pair(&first, nullptr), -13);
        EXPECT_EQ(get_thread_value_pair(nullptr, &second), -13);
        EXPECT_EQ(get_thread_value_pair(&first, &second), 1);
        EXPECT_EQ(first, 10u);
        EXPECT_EQ(second, 20u);
    });
}

TEST(ThreadBlock, FallsBackToTheDefaultBlockWhenNoneCanBeMade) {
    KernelThreadBlock* fallback = get_default_thread_block();
    ASSERT_EQ(fallback->xResolution, 150) << "the host initialiser filled the default block";
    ASSERT_NE(fallback->slotTable, nullptr);
    // 0: the block itself fails; 1: its slot table fails (the block is freed again).
    for (int failFrom : { 0, 1 }) {
        // The allocator has to be in place before the thread starts, since the thread's first call
        // already tries to make a block.
        FailingBlockAllocator failing(failFrom);
        OnNewThread([&] {
            EXPECT_EQ(get_thread_block(), 0);
            EXPECT_EQ(peek_thread_block(), nullptr);
            EXPECT_EQ(set_default_x_resolution(720), 150);
            EXPECT_EQ(fallback->xResolution, 720);
            EXPECT_EQ(peek_thread_block(), nullptr);
            // A slot value goes to the default block's table; reading on a
            // thread without a block of its own gives 0.
            int slot = alloc_thread_slot();
            ASSERT_GE(slot, 0);
            // A nonzero value needs a block, so this tries to make one, fails and stores in the
            // default block instead.
            EXPECT_EQ(set_thread_slot(slot, 9), 1);
            EXPECT_EQ(fallback->slotTable[slot], 9u);
            EXPECT_EQ(get_thread_slot(slot), 0u);
            // Clearing without a block of its own does not reach the default block.
            EXPECT_EQ(set_thread_slot(slot, 0), 1);
            EXPECT_EQ(fallback->slotTable[slot], 9u);
            // Reset by hand, because the clearing call above left the 9 in the shared table, where
            // it would outlast this test.
            fallback->slotTable[slot] = 0;
            EXPECT_EQ(free_thread_slot(slot), 1);
        });
        OnNewThread([&] {
            EXPECT_EQ(get_default_x_resolution(), 720) << "every blockless thread shares the default block";
            // Puts the shared block back to 150, which the next round and later tests expect to
            // find.
            EXPECT_EQ(set_default_x_resolution(150), 720);
        });
        EXPECT_EQ(get_default_x_resolution(), 150) << "a thread with a block keeps its own";
    }
}

TEST(ThreadSlots, ReservationCountsUpThenSearchesFromTheLowest) {
    get_thread_block();
    // Other tests may have left indexes reserved, so all expectations are relative to this count.
    int base = thread_slot_count();
    ASSERT_LT(base + 3, THREAD_SLOT_COUNT);
    EXPECT_EQ(alloc_thread_slot(), base);
    EXPECT_EQ(alloc_thread_slot(), base + 1);
    EXPECT_EQ(alloc_thread_slot(), base + 2);
    // With base 0: indexes 0, 1 and 2 are out and the count is 3. Freeing 1 leaves a hole and the
    // count at 3, the next reservation gives 3, and freeing that brings the count from 4 back to
    // 3.
    EXPECT_EQ(free_thread_slot(base + 1), 1);
    EXPECT_EQ(free_thread_slot(base + 1), 0) << "no longer reserved";
    EXPECT_EQ(thread_slot_count(), base + 3) << "only freeing the highest lowers the count";
    EXPECT_EQ(alloc_thread_slot(), base + 3) << "freed indexes wait while the table has room";
    EXPECT_EQ(free_thread_slot(base + 3), 1);
    EXPECT_EQ(thread_slot_count(), base + 3);
    EXPECT_EQ(free_thread_slot(base + 3), 0);
    EXPECT_EQ(free_thread_slot(-1), 0);
    EXPECT_EQ(free_thread_slot(THREAD_SLOT_COUNT), 0);

    // Hand out the rest of the table (holes included), then freed indexes are
    // found again from index 0 up.
    std::vector<int> mine = { base, base + 2 };
    for (;;) {
        int index = alloc_thread_slot();
        if (index < 0) break;
        mine.push_back(index);
    }
    EXPECT_EQ(thread_slot_count(), THREAD_SLOT_COUNT);
    EXPECT_EQ(alloc_thread_slot(), -1);
    // Freed in the order 5, 2 but expected back as 2, 5, which tells a search from the lowest
    // index apart from reuse of the latest freed. Both are reserved again afterwards, so the list
    // in mine still holds.
    EXPECT_EQ(free_thread_slot(base + 5), 1);
    EXPECT_EQ(free_thread_slot(base + 2), 1);
    EXPECT_EQ(thread_slot_count(), THREAD_SLOT_COUNT);
    EXPECT_EQ(alloc_thread_slot(), base + 2) << "the lowest free index first";
    EXPECT_EQ(alloc_thread_slot(), base + 5);
    EXPECT_EQ(alloc_thread_slot(), -1);
    // Sorting through reverse iterators gives descending order. Each index is then the highest one
    // left when it is freed; in ascending order the early frees would leave the count where it is.
    std::sort(mine.rbegin(), mine.rend());
    for (int index : mine) EXPECT_EQ(free_thread_slot(index), 1) << index;
    // Freed from the top down, every index above the holes left by other tests
    // lowers the count again.
    EXPECT_LE(thread_slot_count(), base);
}

TEST(ThreadSlots, ValuesArePerThread) {
    get_thread_block();
    int a = alloc_thread_slot();
    int b = alloc_thread_slot();
    ASSERT_GE(a, 0);
    ASSERT_EQ(b, a + 1);
    EXPECT_EQ(set_thread_slot(a, 111), 1);
    EXPECT_EQ(set_thread_slot(b, 0xFFFFFFFFu), 1);
    // Stage 1 means the other thread has stored its values, stage 2 that this thread has freed
    // slot a. The other thread stays alive in between, so its block still exists when the slot is
    // freed.
    std::atomic<int> stage{ 0 };
    std::thread other([&] {
        // A thread without a block: clearing needs none, reading makes none.
        EXPECT_EQ(set_thread_slot(a, 0), 1);
        EXPECT_EQ(get_thread_slot(a), 0u);
        EXPECT_EQ(peek_thread_block(), nullptr);
        EXPECT_EQ(set_thread_slot(a, 222), 1);
        EXPECT_NE(peek_thread_block(), nullptr);
        EXPECT_EQ(get_thread_slot(a), 222u);
        EXPECT_EQ(get_thread_slot(b), 0u);
        stage = 1;
        while (stage < 2) Sleep(1);
        EXPECT_EQ(get_thread_slot(a), 0u) << "a freed slot's values are gone on every thread";
    });
    while (stage < 1) Sleep(1);
    EXPECT_EQ(get_thread_slot(a), 111u);
    EXPECT_EQ(get_thread_slot(b), 0xFFFFFFFFu);
    // Index b is still reserved above a, so the count does not drop below a. The read that follows
    // passes the range check, and its 0 must come from a cleared value, not from a refusal.
    EXPECT_EQ(free_thread_slot(a), 1);
    EXPECT_EQ(get_thread_slot(a), 0u) << "index still below the count, value cleared";
    stage = 2;
    other.join();

    // Indexes at or past the count, and negative ones, are refused.
    int count = thread_slot_count();
    for (int index : { count, count + 1, THREAD_SLOT_COUNT, -1, INT_MIN }) {
        EXPECT_EQ(set_thread_slot(index, 5), 0) << index;
        // The getter gives 0 for a refused index and for an empty slot alike; only the setter's
        // result tells them apart.
        EXPECT_EQ(get_thread_slot(index), 0u) << index;
    }
    EXPECT_EQ(free_thread_slot(b), 1);
}

// A slot index handed out again starts empty on every thread, also on threads
// that stored a value under the index before it was freed.
TEST(ThreadSlots, AReusedIndexStartsEmptyOnEveryThread) {
    int a = alloc_thread_slot();
    ASSERT_GE(a, 0);
    std::atomic<int> stage{ 0 };
    std::thread other([&] {
        EXPECT_EQ(set_thread_slot(a, 5), 1);
        stage = 1;
        while (stage < 2) Sleep(1);
        // This thread never cleared its 5 itself; the free and new reservation on the main thread
        // must have made it unreadable here.
        EXPECT_EQ(get_thread_slot(a), 0u);
        EXPECT_EQ(set_thread_slot(a, 6), 1);
        EXPECT_EQ(get_thread_slot(a), 6u);
    });
    while (stage < 1) Sleep(1);
    ASSERT_EQ(free_thread_slot(a), 1);
    ASSERT_EQ(alloc_thread_slot(), a) << "the highest index is handed out again at once";
    stage = 2;
    other.join();
    EXPECT_EQ(get_thread_slot(a), 0u);
    EXPECT_EQ(free_thread_slot(a), 1);
}

// A thread's block is freed when the thread ends.
TEST(ThreadBlock, BlocksGoWithTheirThreads) {
    // The calling thread gets its block before the count is taken, so that making it later cannot
    // shift the comparison.
    get_thread_block();
    int before = live_thread_block_count();
    for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 50; ++i)
            threads.emplace_back([] {
                EXPECT_EQ(set_default_x_resolution(300), 150);
                EXPECT_NE(peek_thread_block(), nullptr);
            });
        // A block lives as long as its thread, so the count is only meaningful after every join.
        // Over four rounds 200 blocks come and go.
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(live_thread_block_count(), before);
    EXPECT_NE(peek_thread_block(), nullptr) << "the calling thread keeps its own";
}

TEST(ThreadBlock, FreeingTheBlockAndTheIndex) {
    OnNewThread([] {
        EXPECT_EQ(set_default_x_resolution(300), 150);
        // Argument 0 drops only the calling thread's block; the next getter makes a new one, so
        // the 300 set before is lost.
        free_thread_block(0);
        EXPECT_EQ(peek_thread_block(), nullptr);
        EXPECT_EQ(get_default_x_resolution(), 150) << "a new block has the initial values";
    });
    // Release the TLS index, then let several threads race to create it again.
    free_thread_block(1);
    EXPECT_EQ(peek_thread_block(), nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> go{ 0 };
    for (int i = 0; i < 8; ++i) {
        // The loop variable is captured by value because it changes while the threads run; go is
        // shared by reference so that all of them start together.
        threads.emplace_back([&, i] {
            while (!go) Sleep(0);
            EXPECT_EQ(get_thread_block(), 1);
            int slot = alloc_thread_slot();
            EXPECT_GE(slot, 0);
            EXPECT_EQ(set_thread_slot(slot, 1000 + i), 1);
            EXPECT_EQ(set_default_x_resolution(400 + i), 150);
            // Keeps the threads' lifetimes overlapping, so that a block shared by mistake during
            // the race would be overwritten before the reads.
            Sleep(5);
            EXPECT_EQ(get_default_x_resolution(), 400 + i);
            EXPECT_EQ(get_thread_slot(slot), (uintptr_t)(1000 + i));
            // Also checks that the indexes were distinct: had two threads been given the same one,
            // the second free would find it no longer reserved and return 0.
            EXPECT_EQ(free_thread_slot(slot), 1);
        });
    }
    go = 1;
    for (auto& t : threads) t.join();
    // This thread lost its block with the index above and gets a new one under the index the
    // others created.
    EXPECT_EQ(get_thread_block(), 1);
}

TEST(KernelServiceTable, FillsTheSlotOperations) {
    uintptr_t table[8];
    // The marker shows which words a call wrote. Words are 4 bytes here, so a size of 20 covers
    // words 0 to 4 and 32 covers all eight.
    for (uintptr_t& w : table) w = 0xABCD;
    EXPECT_EQ(fill_kernel_service_table(nullptr, 32), -814);
    // Only particular sizes are accepted: 24 lies between the two valid ones and is still refused.
    EXPECT_EQ(fill_kernel_service_table(table, 24), -789);
    EXPECT_EQ(table[0], 0xABCDu) << "nothing written on refusal";
    EXPECT_EQ(fill_kernel_service_table(table, 20), 1);
    EXPECT_EQ(table[0], 20u);
    for (int i = 5; i < 8; ++i) EXPECT_EQ(table[i], 0xABCDu) << "a 20-byte table ends at word " << i;

    ASSERT_EQ(fill_kernel_service_table(table, 32), 1);
    EXPECT_EQ(table[0], 32u);
    // The casts switch off type checking, so these signatures and the word order (get, set, free)
    // must be kept in step with the table by hand.
    auto getSlot = reinterpret_cast<uintptr_t (*)(int)>(table[5]);
    auto setSlot = reinterpret_cast<int (*)(int, uintptr_t)>(table[6]);
    auto freeSlot = reinterpret_cast<int (*)(int)>(table[7]);
    int slot = alloc_thread_slot();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(setSlot(slot, 0x5A5A), 1);
    EXPECT_EQ(getSlot(slot), 0x5A5Au);
    // Reading through the direct function shows that the table's entries work on the same slots,
    // not on a separate set.
    EXPECT_EQ(get_thread_slot(slot), 0x5A5Au);
    EXPECT_EQ(freeSlot(slot), 1);
    EXPECT_EQ(freeSlot(slot), 0);
}
