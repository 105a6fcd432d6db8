/*
 * Checks how two growable arrays and a size-tracking buffer grow, shrink and refuse, and how large
 * blocks are charged to one process-wide memory count. Usage reads that count, while LimitScope
 * puts a limit on it and at the end compares it with its starting value. A test that uses
 * accounting declares its LimitScope before its containers: locals are destroyed in reverse order,
 * and the comparison must run once the containers are gone. Limits are totals for the process, so
 * tests add their room to the current Usage.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include "src/common/c/varray.h"

namespace {

// The returned copy is made while the lock is still held, so a change made under the same lock
// cannot be seen half done.
uint64_t Usage() {
    KernelLockGuard lock(&g_memoryAccountingLock);
    return g_accountedUsage;
}

// A memory limit for one test; usage must come back to where it was.
class LimitScope {
public:
    explicit LimitScope(uint64_t limit) : m_usage(Usage()) { bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, limit); }
    ~LimitScope() {
        // Sets 0 again so that this limit does not refuse memory in the tests that follow; under 0
        // the threshold test below counts 9,000,000 bytes unrefused.
        bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, 0);
        EXPECT_EQ(Usage(), m_usage) << "every counted byte was given back";
    }
    uint64_t Start() const { return m_usage; }
private:
    uint64_t m_usage;
};

struct Record {
    uint32_t id;
    uint32_t table[3];
};

}  // namespace

TEST(RecordArray, HoldsFiveThenGrowsBySix) {
    RecordArray<Record> records(1);
    EXPECT_EQ(records.capacity(), 5);
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(records.append(Record{ i, { i, i, i } }), 1);
    EXPECT_EQ(records.capacity(), 5) << "five records fit before the first growth";
    // Needs room for n = 6 with a capacity of 5, so the array grows to 6 + 5 = 11.
    ASSERT_EQ(records.append(Record{ 5, {} }), 1);
    EXPECT_EQ(records.capacity(), 11);
    EXPECT_EQ(records.count(), 6);
    // Zero fill clears the new room.
    for (int i = 6; i < 11; ++i) EXPECT_EQ(records.data()[i].id, 0u);
    EXPECT_EQ(records.reserve(3), 1);
    EXPECT_EQ(records.capacity(), 11);
    // n equals the capacity, which already calls for growth: 11 + 5 = 16, whereas the 3 above
    // changed nothing.
    EXPECT_EQ(records.reserve(11), 1);
    EXPECT_EQ(records.capacity(), 16) << "n + 5 once n is not below the capacity";

    EXPECT_EQ(records.remove(-1), 0);
    EXPECT_EQ(records.remove(6), 0);
    EXPECT_EQ(records.remove(2), 1);
    ASSERT_EQ(records.count(), 5);
    const uint32_t ids[] = { 0, 1, 3, 4, 5 };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(records.data()[i].id, ids[i]);
    // A Record takes 16 bytes, so 0x7FFFFFFF of them come to 34,359,738,352 bytes; the count must
    // survive the refusal.
    EXPECT_EQ(records.reserve(0x7FFFFFFF), 0) << "a size past 32 bits is refused";
    EXPECT_EQ(records.count(), 5);
}

TEST(PointerArray, GrowStepAndRemoval) {
    PointerArray array(1);
    EXPECT_EQ(array.last_error(), -1);
    // Growth gives the requested size plus the step, which starts at 10: 1 + 10 = 11.
    ASSERT_NE(array.reserve(1), nullptr);
    EXPECT_EQ(array.capacity(), 11u);
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(array.data()[i], 0u);
    // Twenty more growths (21 in all): the step doubles.
    for (uint32_t i = 0; i < 20; ++i) ASSERT_NE(array.reserve(array.capacity() + 1), nullptr);
    EXPECT_EQ(array.grow_step(), 20u);
    uint32_t capacity = array.capacity();
    ASSERT_NE(array.reserve(capacity + 1), nullptr);
    EXPECT_EQ(array.capacity(), capacity + 1 + 20);

    PointerArray list;
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(list.append(100 + i), 1);
    list.remove(5);  // equal to the count: nothing
    EXPECT_EQ(list.count(), 5u);
    list.remove(4);  // the last: only the count drops
    EXPECT_EQ(list.count(), 4u);
    EXPECT_EQ(list.data()[3], 103u);
    list.remove(0);
    EXPECT_EQ(list.count(), 3u);
    EXPECT_EQ(list.data()[0], 101u);
    EXPECT_EQ(list.data()[2], 103u);
    list.clear();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.capacity(), 0u);
    EXPECT_EQ(list.data(), nullptr);
    EXPECT_EQ(list.append(7), 1);
}

TEST(AccountedBuffer, CountsOnlyPastTheThreshold) {
    LimitScope scope(0);
    uint64_t start = scope.Start();
    AccountedBuffer buffer;
    struct Step {
        uint64_t size;
        uint64_t counted;
        int accounted;
    } steps[] = {
        { 1000, 0, 0 },
        { 8000000, 0, 0 },          // at the threshold: not counted
        { 8000001, 8000001, 1 },     // past it: the whole size
        { 9000000, 9000000, 1 },     // growing adds the difference
        { 100, 100, 1 },             // shrinking gives back the difference, still counted
        { 100, 100, 1 },
        { 0, 0, 1 },
    };
    // One buffer goes through the rows in order, and a row's result depends on the ones before:
    // 100 bytes count as 100 because the buffer was already past the threshold, while the 1,000 of
    // the first row count as 0. Going from 8,000,001 to 9,000,000 adds 999,999.
    for (const Step& s : steps) {
        EXPECT_EQ(set_accounted_size(&buffer, s.size), 1) << s.size;
        EXPECT_EQ(buffer.size, s.size);
        EXPECT_EQ(Usage() - start, s.counted) << s.size;
        EXPECT_EQ(buffer.accounted, s.accounted) << s.size;
    }
    ASSERT_EQ(set_accounted_size(&buffer, 9000000), 1);
    buffer.release();
    EXPECT_EQ(Usage(), start);
    EXPECT_EQ(set_accounted_size(nullptr, 1), -814);
}

TEST(AccountedBuffer, RefusedPastTheLimitWithNothingChanged) {
    LimitScope scope(Usage() + 10000000);
    uint64_t start = scope.Start();
    AccountedBuffer buffer;
    EXPECT_EQ(set_accounted_size(&buffer, 10000001), -1905);
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_EQ(buffer.accounted, 0);
    EXPECT_EQ(Usage(), start);
    ASSERT_EQ(set_accounted_size(&buffer, 9000000), 1);
    // Growing from 9,000,000 adds 1,000,001 bytes, which ends one byte past the room of
    // 10,000,000; the old size and its count must stay.
    EXPECT_EQ(set_accounted_size(&buffer, 10000001), -1905);
    EXPECT_EQ(buffer.size, 9000000u);
    EXPECT_EQ(Usage() - start, 9000000u);
    buffer.release();
}

TEST(PointerArray, LargeBlocksCountAgainstTheProcessLimit) {
    LimitScope scope(Usage() + 20000000);
    uint64_t start = scope.Start();
    PointerArray array;
    ASSERT_EQ(array.append(42), 1);
    EXPECT_EQ(Usage(), start) << "small arrays are not counted";
    // 3,000,000 elements: a block of 12,000,040 bytes, counted whole.
    ASSERT_NE(array.reserve(3000000), nullptr);
    EXPECT_EQ(Usage() - start, (3000000u + 10u) * 4u);
    // 6,000,000 elements would pass the limit: refused, elements kept.
    EXPECT_EQ(array.reserve(6000000), nullptr);
    EXPECT_EQ(array.last_error(), -1905);
    EXPECT_EQ(array.count(), 1u);
    EXPECT_EQ(array.data()[0], 42u);
    EXPECT_EQ(array.capacity(), 3000010u);
    EXPECT_EQ(Usage() - start, (3000000u + 10u) * 4u);
    // A block whose allocation itself is refused by the limit (over 16,000,000
    // bytes) reports the limit as well.
    PointerArray other;
    // Asks for 4,500,010 * 4 = 18,000,040 bytes; with the 12,000,040 already counted for array
    // that makes 30,000,080, past the 20,000,000 allowed.
    EXPECT_EQ(other.reserve(4500000), nullptr);
    EXPECT_EQ(other.last_error(), -1905);
    EXPECT_EQ(other.append(1), 1) << "a refused growth leaves a usable array";
    array.clear();
    EXPECT_EQ(Usage(), start) << "clearing gives the count back";
}
