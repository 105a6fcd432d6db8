/*
 * Checks the process-wide memory accounting and the allocators for three kinds of block: locked
 * global memory (1), the run time's heap (2) and global handles (3). Limit and usage are shared
 * state, so tests that depend on them hold an AccountingState, which sets both and clears them at
 * the end. Large requests are compared with limit and usage but charge nothing; only the
 * accounting call changes the counter. The allocator tests then follow blocks through allocation,
 * resize and free, including failed resizes, where the old block must survive.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <malloc.h>
#include <thread>
#include <vector>
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Sets limit and usage for one test and puts both back to 0 afterwards.
class AccountingState {
public:
    // Usage is charged before the limit is set, since a charge above the limit would be refused. A
    // state such as limit 1,000 with usage 5,000 can only be built in this order.
    AccountingState(uint64_t limit, uint64_t usage) {
        Reset();
        bitmap_memory_accounting(ACCOUNTING_CHARGE, usage);
        bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, limit);
    }
    ~AccountingState() { Reset(); }
    static uint64_t Usage() {
        // The counter is 64 bits wide and is changed by several threads in one test, so it is read
        // under the lock.
        KernelLockGuard lock(&g_memoryAccountingLock);
        return g_accountedUsage;
    }
private:
    // Reading the usage and releasing it are two steps, so the counter reaches 0 only if nobody
    // else charges in between. Worker threads must be joined before the state is destroyed.
    static void Reset() {
        bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, 0);
        bitmap_memory_accounting(ACCOUNTING_RELEASE, Usage());
    }
};

bool AllZero(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

}  // namespace

// Sizes up to 16,000,000 pass unchecked, even with usage already over the limit. Above that, usage
// plus size may reach the limit but not pass it: 4,000,000 + 16,000,001 is one too many for
// 20,000,000, while 3,999,999 + 16,000,001 meets it exactly.
TEST(AllocationLimit, CheckAgainstLimitAndUsage) {
    struct Case {
        uint64_t limit, usage;
        uint32_t size;
        int expected;
    } cases[] = {
        { 1000, 5000, 16000000, 1 },             // at the threshold: never checked
        { 1000, 5000, 16000001, 0 },             // one past it: checked
        { 0, 0xFFFFFFFF00000000ull, 0xFFFFFFFF, 1 },  // no limit: never refused
        { 20000000, 4000000, 16000000, 1 },
        { 20000000, 4000000, 16000001, 0 },
        { 20000000, 3999999, 16000001, 1 },      // reaches the limit exactly
    };
    for (const Case& c : cases) {
        // The state lives for one round, so its destructor clears limit and usage before the next
        // case sets its own.
        AccountingState state(c.limit, c.usage);
        EXPECT_EQ(allocation_limit_check(c.size), c.expected) << c.limit << " " << c.usage << " " << c.size;
        EXPECT_EQ(AccountingState::Usage(), c.usage) << "the check reserves nothing";
    }
}

TEST(AllocationLimit, AccountingOperations) {
    // 60 units are left under the limit, so 60 and 61 are the values on either side of the edge.
    AccountingState state(100, 40);
    EXPECT_EQ(bitmap_memory_accounting(ACCOUNTING_TEST, 60), 1);
    EXPECT_EQ(bitmap_memory_accounting(ACCOUNTING_TEST, 61), -1905);
    // A test changes nothing, and below a refused charge does not add a part of its amount either.
    EXPECT_EQ(AccountingState::Usage(), 40u);
    EXPECT_EQ(bitmap_memory_accounting(ACCOUNTING_CHARGE, 61), -1905);
    EXPECT_EQ(AccountingState::Usage(), 40u);
    EXPECT_EQ(bitmap_memory_accounting(ACCOUNTING_CHARGE, 60), 1);
    EXPECT_EQ(AccountingState::Usage(), 100u);
    EXPECT_EQ(bitmap_memory_accounting(ACCOUNTING_CHARGE, 1), -1905);
    EXPECT_EQ(bitmap_memory_accounting(ACCOUNTING_RELEASE, 30), 1);
    EXPECT_EQ(AccountingState::Usage(), 70u);
    EXPECT_EQ(bitmap_memory_accounting(ACCOUNTING_NOP, 12345), 1);
    EXPECT_EQ(bitmap_memory_accounting(ACCOUNTING_RESERVED, 1), -814);
    EXPECT_EQ(bitmap_memory_accounting(6, 1), -16);
    EXPECT_EQ(bitmap_memory_accounting(-1, 1), -16);
    EXPECT_EQ(AccountingState::Usage(), 70u);
    // Releasing more than was charged wraps the unsigned counter.
    EXPECT_EQ(bitmap_memory_accounting(ACCOUNTING_RELEASE, 71), 1);
    // 70 - 71 wraps to the largest 64-bit value. With the limit removed, charging 2 wraps it
    // forward again to 1, which the last check expects.
    EXPECT_EQ(AccountingState::Usage(), 0xFFFFFFFFFFFFFFFFull);
    // Without a limit a charge always adds.
    bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, 0);
    EXPECT_EQ(bitmap_memory_accounting(ACCOUNTING_CHARGE, 2), 1);
    EXPECT_EQ(AccountingState::Usage(), 1u);
}

// Eight threads try 80,000 charges of 1 against a limit of 40,000. More than 40,000 granted would
// mean that test and add are not one step; fewer would mean that a charge was refused while room
// was left.
TEST(AllocationLimit, ConcurrentChargesNeverPassTheLimit) {
    AccountingState state(40000, 0);
    std::vector<std::thread> threads;
    // Each thread counts in its own element and the vector is never resized, so the counts need no
    // lock; they are summed after the joins.
    std::vector<int> granted(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &granted] {
            for (int i = 0; i < 10000; ++i)
                if (bitmap_memory_accounting(ACCOUNTING_CHARGE, 1) == 1) ++granted[t];
        });
    for (auto& th : threads) th.join();
    int total = 0;
    for (int g : granted) total += g;
    EXPECT_EQ(total, 40000);
    EXPECT_EQ(AccountingState::Usage(), 40000u);
}

TEST(KernelAllocator, RefusedLargeRequestsAllocateNothing) {
    // 15,000,000 bytes are left. A request of 16,000,001 is checked and refused, while 16,000,000
    // is at the threshold and succeeds although it would pass the limit.
    AccountingState state(20000000, 5000000);
    for (int kind = 1; kind <= 3; ++kind) {
        EXPECT_EQ(kernel_allocator(kind, 1, 16000001, 1, L"test"), nullptr) << kind;
        // Count and element size trade places here, showing that their product is what is checked.
        EXPECT_EQ(kernel_allocator(kind, 0, 1, 16000001, "test"), nullptr) << kind;
        void* small = kernel_allocator(kind, 0, 1000, 16000, L"test");  // exactly 16,000,000
        EXPECT_NE(small, nullptr) << kind;
        EXPECT_EQ(kernel_free(kind, small), 1);
    }
}

// 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits, and 0xFFFFFFFF * 2 would wrap to 0xFFFFFFFE.
// The product must be caught, or a caller would get a block smaller than it asked for.
TEST(KernelAllocator, OverflowAndUnknownKinds) {
    for (int kind = 1; kind <= 3; ++kind) {
        EXPECT_EQ(kernel_allocator(kind, 0, 0x10000, 0x10000, L"test"), nullptr) << kind;
        EXPECT_EQ(kernel_allocator(kind, 1, 0xFFFFFFFF, 2, L"test"), nullptr) << kind;
    }
    // A local variable stands in for the block: freeing an unknown kind must report 1 without
    // touching the pointer, which belongs to no heap.
    int dummy = 0;
    for (int kind : { 0, 4, -1 }) {
        EXPECT_EQ(kernel_allocator(kind, 1, 1, 16, L"test"), nullptr);
        EXPECT_EQ(kernel_reallocator(kind, &dummy, 16), nullptr);
        EXPECT_EQ(kernel_free(kind, &dummy), 1);
    }
    for (int kind = 0; kind <= 4; ++kind) EXPECT_EQ(kernel_free(kind, nullptr), 1);
}

TEST(KernelAllocator, GlobalLockedBlocks) {
    unsigned char* p = static_cast<unsigned char*>(global_block_alloc(10, 10, L"test"));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(p, 100));
    // Callers hold only the pointer, so the handle is looked up from it. The lock count has to
    // stay at 1, because the address of a moveable block is fixed only while it is locked.
    HGLOBAL h = GlobalHandle(p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u);
    // The pattern tells old bytes from new ones: after the resize byte 99 must still be 0x5A and
    // the bytes from 100 on must be 0.
    memset(p, 0x5A, 100);
    p = static_cast<unsigned char*>(global_block_realloc(p, 5000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[99], 0x5A);
    EXPECT_TRUE(AllZero(p + 100, 4900)) << "growth of a global block is cleared";
    EXPECT_EQ(GlobalFlags(GlobalHandle(p)) & GMEM_LOCKCOUNT, 1u);
    EXPECT_EQ(global_block_free(p, 0, 0), 1);

    // A failed resize leaves the caller's block allocated, locked and intact.
    p = static_cast<unsigned char*>(global_block_calloc(1, 64, L"test"));
    ASSERT_NE(p, nullptr);
    memset(p, 0x33, 64);
    EXPECT_EQ(global_block_realloc(p, 0xFFFFFF00u), nullptr);
    h = GlobalHandle(p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u);
    EXPECT_EQ(GlobalLock(h), p);
    // Undoes the extra lock taken by the check above, so the block goes to its free with the
    // single lock it came with.
    GlobalUnlock(h);
    EXPECT_EQ(p[63], 0x33);
    EXPECT_EQ(global_block_free(p), nullptr);

    p = static_cast<unsigned char*>(global_block_alloc_sized(32, 1));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(p, 32));
    EXPECT_EQ(kernel_free(KERNEL_MEMORY_GLOBAL_LOCKED, p), 1);
}

TEST(KernelAllocator, GlobalHandles) {
    HGLOBAL h = global_handle_alloc(100, L"test");
    ASSERT_NE(h, nullptr);
    // Unlike the locked kind, a handle comes back unlocked, and the caller must lock it to reach
    // the bytes.
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    unsigned char* p = static_cast<unsigned char*>(global_lock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(p, 100));
    global_unlock(h);
    // The result replaces the old handle, which must not be used after a successful resize.
    h = dib_global_realloc(h, 300);
    ASSERT_NE(h, nullptr);
    EXPECT_GE(GlobalSize(h), 300u);
    EXPECT_EQ(global_handle_free(h), 0);
    h = dib_global_alloc(8);
    ASSERT_NE(h, nullptr);
    h = static_cast<HGLOBAL>(kernel_reallocator(KERNEL_MEMORY_GLOBAL_HANDLE, h, 16));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kernel_free(KERNEL_MEMORY_GLOBAL_HANDLE, h), 1);
}

TEST(KernelAllocator, ResizeChecksGrowthOrWholeSize) {
    AccountingState state(19500000, 0);
    // Kinds 1 and 2 check only the growth: 19,000,000 to 20,000,000 grows by 1,000,000.
    for (int kind : { 1, 2 }) {
        void* block = kernel_allocator(kind, 0, 19000000, 1, L"test");
        ASSERT_NE(block, nullptr) << kind;
        // Growing by 1,000,000 stays under the 16,000,000 threshold, so it passes although the new
        // size is above the limit of 19,500,000.
        void* grown = kernel_reallocator(kind, block, 20000000);
        ASSERT_NE(grown, nullptr) << kind;
        kernel_free(kind, grown);
    }
    // Kind 3 checks the whole new size.
    void* h = kernel_allocator(KERNEL_MEMORY_GLOBAL_HANDLE, 0, 19000000, 1, L"test");
    ASSERT_NE(h, nullptr);
    // The whole 20,000,000 is above the threshold and is compared with the limit, so it is refused
    // although the growth is the same.
    EXPECT_EQ(kernel_reallocator(KERNEL_MEMORY_GLOBAL_HANDLE, h, 20000000), nullptr);
    EXPECT_EQ(dib_global_realloc(static_cast<HGLOBAL>(h), 20000000), nullptr);
    EXPECT_GE(GlobalSize(static_cast<HGLOBAL>(h)), 19000000u) << "the refused block stays";
    kernel_free(KERNEL_MEMORY_GLOBAL_HANDLE, h);
    // Growth by more than the threshold is checked for kind 2.
    void* small = heap_alloc(10, 0);
    ASSERT_NE(small, nullptr);
    // The growth is 19,500,011 - 10 = 19,500,001, one byte more than the limit. The refused block
    // is still the caller's to free.
    EXPECT_EQ(kernel_reallocator(KERNEL_MEMORY_HEAP, small, 19500011), nullptr);
    heap_free(small);
}

// A resize to 0 bytes keeps a usable 1-byte block of its kind: never a freed
// block behind a "failed" answer.
TEST(KernelAllocator, ResizeToZeroKeepsOneByte) {
    for (int kind : {KERNEL_MEMORY_GLOBAL_LOCKED, KERNEL_MEMORY_HEAP, KERNEL_MEMORY_GLOBAL_HANDLE}) {
        void* block = kernel_allocator(kind, 1, 64, 1, "test");
        ASSERT_NE(block, nullptr) << kind;
        void* resized = kernel_reallocator(kind, block, 0);
        ASSERT_NE(resized, nullptr) << kind;
        if (kind == KERNEL_MEMORY_HEAP) {
            EXPECT_EQ(_msize(resized), 1u);
        } else {
            // The locked kind gives a pointer and the handle kind a handle, so the first has to be
            // turned into its handle before its size can be asked.
            HGLOBAL h = kind == KERNEL_MEMORY_GLOBAL_HANDLE ? static_cast<HGLOBAL>(resized) : GlobalHandle(resized);
            EXPECT_EQ(GlobalSize(h), 1u) << kind;
            // GlobalReAlloc to size 0 can discard a moveable block and leave a handle without
            // memory, so the flag is checked as well as the size.
            EXPECT_EQ(GlobalFlags(h) & GMEM_DISCARDED, 0u) << kind;
        }
        // Still a block of its kind: it grows again and frees.
        void* grown = kernel_reallocator(kind, resized, 32);
        ASSERT_NE(grown, nullptr) << kind;
        kernel_free(kind, grown);
    }
    HGLOBAL h = dib_global_alloc(100);
    ASSERT_NE(h, nullptr);
    h = dib_global_realloc(h, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 1u);
    EXPECT_NE(global_lock(h), nullptr);
    global_unlock(h);
    global_handle_free(h);
}

TEST(KernelAllocator, HeapForms) {
    unsigned char* p = static_cast<unsigned char*>(heap_calloc(3, 7, L"test"));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(p, 21));
    heap_free(p, 0, 0);

    // Resizing a null block acts as an allocation.
    p = static_cast<unsigned char*>(heap_realloc(nullptr, 10, L"test"));
    ASSERT_NE(p, nullptr);
    memset(p, 0xAA, 10);
    // The old size of 10 marks where clearing starts: bytes 0 to 9 are kept and bytes 10 to 29 are
    // zeroed.
    p = static_cast<unsigned char*>(heap_recalloc(p, 10, 30));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[9], 0xAA);
    EXPECT_TRUE(AllZero(p + 10, 20));
    memset(p, 0xBB, 30);
    p = static_cast<unsigned char*>(heap_recalloc(p, 30, 12));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[11], 0xBB) << "shrinking clears nothing";
    // Without an old size the block itself is resized and cleared whole.
    unsigned char* q = static_cast<unsigned char*>(heap_recalloc(p, 0, 16));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(AllZero(q, 16));
    EXPECT_EQ(_msize(q), 16u);
    p = static_cast<unsigned char*>(heap_realloc(q, 100, L"test"));
    ASSERT_NE(p, nullptr);
    kernel_free(KERNEL_MEMORY_HEAP, p);
    // The old block is not left behind: 40 rounds of 64 MB would exhaust the
    // 2 GB address space if each round leaked its block.
    void* big = heap_alloc(64u << 20, 0);
    ASSERT_NE(big, nullptr);
    for (int round = 0; round < 40; ++round) {
        // The returned pointer must be taken over on each round, since the block passed in may
        // have moved or been freed.
        big = heap_recalloc(big, 0, 64u << 20);
        ASSERT_NE(big, nullptr) << round;
    }
    heap_free(big);
    q = static_cast<unsigned char*>(heap_recalloc(nullptr, 0, 8));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(AllZero(q, 8));
    heap_free(q);

    p = static_cast<unsigned char*>(heap_alloc_array(4, 4, L"test"));
    ASSERT_NE(p, nullptr);
    free(p);  // kind-2 blocks are the run time's own
}
