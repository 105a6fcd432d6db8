// The row heap: its layout rules checked after every step of a seeded script of
// allocations, reallocations, frees and trims, the sizes of new, grown and
// trimmed heaps, and refusals that leave the heap as it was.
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/rowheap.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Blocks are named by their byte offset from the start of the heap, and offset 0 means no block.
// Offsets stay good when a growing call replaces the heap pointer; a pointer returned here does
// not.
const RowHeapBlock* Blk(const RowHeap* h, uint32_t o) {
    return row_heap_block(h, o);
}

// Walks the blocks and the free list; an empty string when every rule holds.
std::string CheckHeap(const RowHeap* h) {
    std::string why;
    // prev starts at 0, so the first block must carry PrevBlock 0.
    uint32_t o = ROW_HEAP_FIRST_BLOCK, prev = 0, freeBlocks = 0, blocks = 0;
    bool prevFree = false;
    while (o) {
        // Tested before the block is read, so the walk does not read a header that runs over the
        // end of the heap.
        if (o + ROW_HEAP_BLOCK_HEADER > h->TotalSize) return "block " + std::to_string(o) + " past the end";
        const RowHeapBlock* b = Blk(h, o);
        if (b->PrevBlock != prev) return "PrevBlock of " + std::to_string(o);
        if (b->InUse > 1) return "InUse of " + std::to_string(o);
        if (b->DataBytes % 4) return "DataBytes not a multiple of 4 at " + std::to_string(o);
        // Summed in 64 bits: a damaged DataBytes near 4 GB would wrap in 32 bits and slip under
        // TotalSize.
        const uint64_t end = (uint64_t)o + ROW_HEAP_BLOCK_HEADER + b->DataBytes;
        if (end > h->TotalSize) return "data past the end at " + std::to_string(o);
        if (!b->InUse && prevFree) return "two free neighbours at " + std::to_string(o);
        // A following block must start exactly where this one's data ends. Offsets therefore only
        // rise and stay below TotalSize, which is also what makes this walk end.
        if (b->NextBlock && b->NextBlock != end) return "NextBlock of " + std::to_string(o) + " is not adjacent";
        if (!b->NextBlock) {
            if (h->LastBlock != o) return "LastBlock";
            // Only a trim leaves spare bytes behind the last block.
            if ((h->TotalSize - end) % 4) return "spare bytes not a multiple of 4";
        }
        prevFree = !b->InUse;
        freeBlocks += prevFree;
        ++blocks;
        prev = o;
        o = b->NextBlock;
    }
    // back starts at 0, so the block at FreeHead must have FreePrev 0. The list may be in any
    // address order; only its links are checked.
    uint32_t listed = 0, back = 0;
    for (uint32_t f = h->FreeHead; f; f = Blk(h, f)->FreeNext) {
        // A list with more entries than the heap has blocks must visit one twice, so a ring ends
        // here instead of running forever.
        if (++listed > blocks) return "free list loops";
        if (Blk(h, f)->InUse) return "a block in use on the free list";
        if (Blk(h, f)->FreePrev != back) return "FreePrev of " + std::to_string(f);
        back = f;
    }
    // The links alone cannot show a free block that was left off the list; comparing the two
    // counts does.
    if (listed != freeBlocks) return "free list holds " + std::to_string(listed) + " of " + std::to_string(freeBlocks);
    return "";
}

// The first free block in free-list order with at least size bytes, or 0.
uint32_t FirstFit(const RowHeap* h, uint32_t size) {
    // The script's own model of the search. It has to run before row_heap_alloc, which changes the
    // list; a result of 0 predicts that the heap must grow.
    for (uint32_t f = h->FreeHead; f; f = Blk(h, f)->FreeNext)
        if (Blk(h, f)->DataBytes >= size) return f;
    return 0;
}

// What the script knows of one allocated block: bytes is the size asked for, before rounding up to
// a multiple of 4, and byte i of the data holds fill + i modulo 256. With fill 250, byte 10 holds
// 4. The rising pattern shows data that was moved to the wrong place, which a constant byte would
// not.
struct Live {
    uint32_t bytes;
    uint8_t fill;
};

// Looks up each data pointer afresh from its offset, since the heap may have moved since the block
// was filled.
bool DataIntact(RowHeap* h, const std::map<uint32_t, Live>& live) {
    for (const auto& [o, l] : live) {
        const uint8_t* d = row_heap_data(h, o);
        for (uint32_t i = 0; i < l.bytes; ++i)
            if (d[i] != (uint8_t)(l.fill + i)) return false;
    }
    return true;
}

void Fill(RowHeap* h, uint32_t o, const Live& l) {
    uint8_t* d = row_heap_data(h, o);
    for (uint32_t i = 0; i < l.bytes; ++i) d[i] = (uint8_t)(l.fill + i);
}

}  // namespace

TEST(RowHeap, NewHeapsAndTheirFirstBlocks) {
    // A block header takes 24 bytes and the first block starts at 12, so one free block holds
    // 262144 - 12 - 24 = 262108 bytes.
    RowHeap* h = create_row_heap(32);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->TotalSize, 262144u);
    EXPECT_EQ(h->FreeHead, 12u);
    EXPECT_EQ(h->LastBlock, 12u);
    EXPECT_EQ(Blk(h, 12)->DataBytes, 262108u);
    // 10 bytes round up to 12, so the rest starts at 12 + 24 + 12 = 48 and keeps 262144 - 48 - 24
    // = 262072 bytes.
    EXPECT_EQ(row_heap_alloc(&h, 10), 12u);
    EXPECT_EQ(Blk(h, 12)->DataBytes, 12u);
    EXPECT_EQ(h->FreeHead, 48u);
    EXPECT_EQ(h->LastBlock, 48u);
    EXPECT_EQ(Blk(h, 48)->DataBytes, 262072u);
    EXPECT_EQ(CheckHeap(h), "");
    free_row_heap(h);

    // The 12 bytes before the first block count too: 262132 + 12 fills 262144 exactly, and one
    // byte more takes the heap to the next size, 4194304.
    struct {
        uint32_t request, total;
    } sizes[] = {{0, 262144}, {262132, 262144}, {262133, 4194304}};
    for (auto s : sizes) {
        h = create_row_heap(s.request);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->TotalSize, s.total) << s.request;
        EXPECT_EQ(CheckHeap(h), "");
        free_row_heap(h);
    }

    // 24 bytes left over are not enough for a block of their own.
    h = create_row_heap(32);
    EXPECT_EQ(row_heap_alloc(&h, 262084), 12u);
    EXPECT_EQ(Blk(h, 12)->DataBytes, 262108u);
    EXPECT_EQ(h->FreeHead, 0u);
    free_row_heap(h);
    free_row_heap(nullptr);
}

TEST(RowHeap, FreesMergeAndReallocsStayInPlaceWhenTheyCan) {
    RowHeap* h = create_row_heap(32);
    // The blocks land at 12, 136 and 260, each 124 bytes after the one before: 24 of header and
    // 100 of data.
    const uint32_t a = row_heap_alloc(&h, 100), b = row_heap_alloc(&h, 100), c = row_heap_alloc(&h, 100);
    row_heap_free(h, a);
    row_heap_free(h, b);
    EXPECT_EQ(CheckHeap(h), "");
    EXPECT_EQ(Blk(h, a)->DataBytes, 100u + 24 + 100) << "two neighbours and a header become one block";
    // 90 rounds up to 92 and leaves 8 bytes, too few for a header. The next call, for 60, leaves
    // 40, which is enough to split.
    EXPECT_EQ(row_heap_realloc(&h, c, 90), c) << "24 bytes or fewer left over: unchanged";
    EXPECT_EQ(Blk(h, c)->DataBytes, 100u);
    EXPECT_EQ(row_heap_realloc(&h, c, 60), c);
    EXPECT_EQ(Blk(h, c)->DataBytes, 60u);
    EXPECT_EQ(row_heap_realloc(&h, c, 5000), c) << "takes in the free block above";
    EXPECT_EQ(Blk(h, c)->DataBytes, 5000u);
    EXPECT_EQ(CheckHeap(h), "");
    // c now has a free block on both sides, so this one free has to merge downwards and upwards at
    // once.
    row_heap_free(h, c);
    EXPECT_EQ(h->LastBlock, 12u) << "everything merged back into one block";
    EXPECT_EQ(Blk(h, 12)->DataBytes, 262108u);
    free_row_heap(h);
}

TEST(RowHeap, GrowthAndTrimSizes) {
    // A heap of 256 KB whose free last block has 1000 bytes, asked for 5000.
    RowHeap* h = create_row_heap(32);
    // Taking all but 1000 + 24 bytes leaves a free last block of exactly 1000 bytes after its
    // header.
    const uint32_t big = row_heap_alloc(&h, 262108 - 1000 - 24);
    ASSERT_EQ(big, 12u);
    const uint32_t lastFree = h->LastBlock;
    ASSERT_EQ(Blk(h, lastFree)->DataBytes, 1000u);
    EXPECT_EQ(row_heap_alloc(&h, 5000), lastFree) << "the free last block takes the new room";
    // The last block is 4000 bytes short, and the heap grows by a whole 262144 bytes to cover
    // them.
    EXPECT_EQ(h->TotalSize, 524288u);
    EXPECT_EQ(CheckHeap(h), "");

    // Trims: a free last block of 128 bytes stays; 1128 bytes drop by 976; 129 grow by 23.
    struct {
        uint32_t lastBytes;
        int trimmed;
        int64_t change;
    } trims[] = {{128, 0, 0}, {1128, 1, -976}, {129, 1, 23}};
    for (auto t : trims) {
        RowHeap* g = create_row_heap(32);
        // 129 is no multiple of 4: cut the tail block by hand, as compaction may leave it.
        ASSERT_NE(row_heap_alloc(&g, 262108 - 24 - (t.lastBytes & ~3u)), 0u);
        RowHeapBlock* last = row_heap_block(g, g->LastBlock);
        last->DataBytes = t.lastBytes;
        g->TotalSize = g->LastBlock + 24 + t.lastBytes;
        const uint32_t before = g->TotalSize;
        EXPECT_EQ(trim_row_heap(&g), t.trimmed) << t.lastBytes;
        // The new total is the block's data start + 128 + 24, so the change is 152 - lastBytes:
        // 152 - 1128 = -976, and 152 - 129 = 23. A trim can thus make the heap larger.
        EXPECT_EQ((int64_t)g->TotalSize - before, t.change) << t.lastBytes;
        if (t.trimmed) {
            EXPECT_EQ(row_heap_block(g, g->LastBlock)->DataBytes, 128u);
            EXPECT_EQ(g->TotalSize - (g->LastBlock + 24 + 128), 24u) << "24 spare bytes follow";
        }
        free_row_heap(g);
    }
    RowHeap* none = nullptr;
    EXPECT_EQ(trim_row_heap(&none), 0);
    free_row_heap(h);
}

TEST(RowHeap, SizesBeyondThirtyTwoBitsAndRefusedGrowthLeaveTheHeapAlone) {
    RowHeap* h = create_row_heap(32);
    const uint32_t a = row_heap_alloc(&h, 40);
    // The first 64 bytes hold the heap's 12-byte header, the 24-byte header of block a and 28
    // bytes of its data, so a refused call that touched the bookkeeping would show.
    std::vector<uint8_t> before((uint8_t*)h, (uint8_t*)h + 64);
    RowHeap* const where = h;
    // Rounding 0xFFFFFFFF or 0xFFFFFFFD up to a multiple of 4 wraps to 0 in 32 bits, which would
    // look like a tiny request. 0xFFFFFF00 survives the rounding but passes 32 bits once the
    // heap's 262144 bytes are added.
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFDu, 0xFFFFFF00u, 0xFFF80000u}) {
        EXPECT_EQ(row_heap_alloc(&h, size), 0u) << size;
        EXPECT_EQ(row_heap_realloc(&h, a, size), 0u) << size;
        EXPECT_EQ(grow_row_heap(&h, size), 0) << size;
    }
    EXPECT_EQ(h, where);
    EXPECT_EQ(std::vector<uint8_t>((uint8_t*)h, (uint8_t*)h + 64), before);

    // Growth beyond 16,000,000 bytes under a memory limit is refused.
    ASSERT_EQ(bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, 1), 1);
    // These two are EXPECT and not ASSERT, so a failure still reaches the line that turns the
    // limit off again for later tests.
    EXPECT_EQ(row_heap_alloc(&h, 20000000), 0u);
    EXPECT_EQ(row_heap_realloc(&h, a, 20000000), 0u);
    bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, 0);
    EXPECT_EQ(h, where);
    EXPECT_EQ(std::vector<uint8_t>((uint8_t*)h, (uint8_t*)h + 64), before);
    EXPECT_EQ(CheckHeap(h), "");
    free_row_heap(h);
}

TEST(RowHeap, SeededScriptKeepsEveryRuleAfterEveryStep) {
    // The standard fixes the sequence of mt19937, and the script reduces it with % alone, so each
    // run takes the same steps. Adding, dropping or reordering a call of rng changes everything
    // after it, including the counts checked at the end.
    std::mt19937 rng(20240607);
    RowHeap* h = create_row_heap((uint32_t)rng() % 4096);
    ASSERT_NE(h, nullptr);
    std::map<uint32_t, Live> live;
    std::vector<uint32_t> order;  // live offsets, for picking one at random
    uint32_t grows = 0, splits = 0, trims = 0, moves = 0;
    // order must not be empty here, or the remainder divides by zero; the first branch of the loop
    // takes over whenever it is.
    auto pick = [&]() { return order[rng() % order.size()]; };
    auto forget = [&](uint32_t o) {
        live.erase(o);
        for (auto& x : order)
            if (x == o) {
                // Overwrites the entry with the last one and shortens the list. The loop must stop
                // at once, because its end was fixed before pop_back.
                x = order.back();
                order.pop_back();
                break;
            }
    };
    auto size = [&]() -> uint32_t {
        const uint32_t r = rng() % 100;
        if (r < 2) return 100000 + rng() % 500000;  // forces growth
        if (r < 20) return rng() % 20000;
        // Sizes of 0 can come up and must still give a block.
        return rng() % 600;
    };
    for (int step = 0; step < 6000; ++step) {
        const uint32_t r = rng() % 100;
        const uint32_t totalBefore = h->TotalSize;
        if (r < 50 || order.empty()) {
            const uint32_t want = size(), rounded = (want + 3) & ~3u;
            const uint32_t expected = FirstFit(h, rounded);
            // Read before the allocation, which may cut this block down.
            const uint32_t spare = expected ? Blk(h, expected)->DataBytes : 0;
            const uint32_t o = row_heap_alloc(&h, want);
            ASSERT_NE(o, 0u) << "step " << step;
            if (expected) {
                ASSERT_EQ(o, expected) << "first fit, step " << step;
                ASSERT_EQ(h->TotalSize, totalBefore);
                // The split needs more than a header's worth left over. With 100 spare bytes, 72
                // splits and leaves 4 bytes of data, while 76 leaves exactly 24 and takes the
                // whole block.
                if ((uint64_t)rounded + 24 < spare) {
                    ASSERT_EQ(Blk(h, o)->DataBytes, rounded) << "split, step " << step;
                    ++splits;
                } else {
                    ASSERT_EQ(Blk(h, o)->DataBytes, spare);
                }
            } else {
                ASSERT_GT(h->TotalSize, totalBefore) << "step " << step;
                ASSERT_EQ(h->TotalSize % ROW_HEAP_STEP, 0u);
                // At most rounded + 24 new bytes are needed, and rounding the total up to a step
                // adds less than one step.
                ASSERT_LT(h->TotalSize - totalBefore, rounded + 24 + ROW_HEAP_STEP) << "one step too many";
                ++grows;
            }
            ASSERT_EQ(Blk(h, o)->InUse, 1u);
            ASSERT_GE(Blk(h, o)->DataBytes, rounded);
            const Live l = {want, (uint8_t)rng()};
            Fill(h, o, l);
            live[o] = l;
            order.push_back(o);
        } else if (r < 80) {
            const uint32_t o = pick();
            forget(o);
            row_heap_free(h, o);
        } else if (r < 95) {
            const uint32_t o = pick();
            // A copy, since forget erases the entry before the new one is stored.
            const Live old = live[o];
            const uint32_t want = size();
            const uint32_t n = row_heap_realloc(&h, o, want);
            ASSERT_NE(n, 0u) << "step " << step;
            ASSERT_GE(Blk(h, n)->DataBytes, (want + 3) & ~3u);
            const uint8_t* d = row_heap_data(h, n);
            const uint32_t kept = old.bytes < want ? old.bytes : want;
            for (uint32_t i = 0; i < kept; ++i) ASSERT_EQ(d[i], (uint8_t)(old.fill + i)) << "step " << step;
            // Must come before the new entry goes in: when the block stayed in place n equals o,
            // and forgetting later would drop the new entry.
            forget(o);
            moves += n != o;
            const Live l = {want, (uint8_t)rng()};
            Fill(h, n, l);
            live[n] = l;
            order.push_back(n);
        } else {
            const RowHeapBlock* last = Blk(h, h->LastBlock);
            const bool expect = !last->InUse && last->DataBytes > 128;
            // Saved before the trim, which changes the block and may replace h.
            const uint32_t lastBytes = last->DataBytes;
            ASSERT_EQ(trim_row_heap(&h), expect ? 1 : 0) << "step " << step;
            if (expect) {
                // 152 is the 128 bytes kept and 24 spare. The sum starts from the old total, so
                // spare bytes left by an earlier trim remain counted in it.
                ASSERT_EQ(h->TotalSize, totalBefore - lastBytes + 152);
                ++trims;
            }
        }
        const std::string why = CheckHeap(h);
        ASSERT_EQ(why, "") << "step " << step;
        if (step % 500 == 0) {
            ASSERT_TRUE(DataIntact(h, live)) << "step " << step;
        }
    }
    EXPECT_TRUE(DataIntact(h, live));
    // The script reached every path it is meant to exercise.
    EXPECT_GT(grows, 5u);
    EXPECT_GT(splits, 100u);
    EXPECT_GT(trims, 5u);
    EXPECT_GT(moves, 50u);
    for (uint32_t o : order) row_heap_free(h, o);
    EXPECT_EQ(CheckHeap(h), "");
    // The first block sits at 12, so a last block at 12 means it is the only one.
    EXPECT_EQ(h->LastBlock, 12u) << "all frees merge back into one block";
    free_row_heap(h);
}
