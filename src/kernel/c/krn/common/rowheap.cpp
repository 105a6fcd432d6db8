// The row heap of compressed row blocks: first fit over a doubly linked free
// list, splitting and merging by offset, growth in 256 KB steps and trimming.
#include "src/kernel/c/krn/common/rowheap.h"
#include <string.h>
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Carves variable-sized blocks out of one growable memory area, with links kept as byte offsets so
// that a move of the area breaks none of them. An allocation searches the free list, grows the
// area when nothing fits, then splits the chosen block and takes it off the list; a release puts
// the block back and merges it with its free neighbours. Two chains run through the headers, one
// by position and one for the free list, and splitting and merging must keep both in step. Block
// pointers must be fetched again after a call that takes the address of the heap pointer.
const char* const kTag = "rowheap.cpp";

// Largest data size a block may ask for: the rounded size, a header and the
// growth rounding must all stay within 32-bit offsets.
const uint32_t kMaxRequest = 0xFFFFFFFFu - 2 * ROW_HEAP_STEP;

inline RowHeapBlock* B(RowHeap* heap, uint32_t o) {
    return row_heap_block(heap, o);
}

// Lays out a heap of heap->TotalSize bytes as one free block at offset 12.
void lay_out_single_free_block(RowHeap* heap) {
    RowHeapBlock* b = B(heap, ROW_HEAP_FIRST_BLOCK);
    memset(b, 0, sizeof *b);
    b->DataBytes = heap->TotalSize - ROW_HEAP_FIRST_BLOCK - ROW_HEAP_BLOCK_HEADER;
    heap->LastBlock = ROW_HEAP_FIRST_BLOCK;
    heap->FreeHead = ROW_HEAP_FIRST_BLOCK;
}

// A size of 5 becomes 8 and 0 stays 0; a value above 0xFFFFFFFC would wrap to 0, so callers
// compare with kMaxRequest first.
inline uint32_t round_up4(uint32_t size) {
    return (size + 3) & ~3u;
}

}  // namespace

RowHeap* create_row_heap(uint32_t request) {
    const uint64_t r = request ? request : 32;
    // A request of 262132 still gets the small heap and 262133 the large one. Nothing is reserved
    // for it; row_heap_alloc grows the area later if a block does not fit.
    const uint32_t total = r + ROW_HEAP_FIRST_BLOCK <= ROW_HEAP_STEP ? ROW_HEAP_STEP : ROW_HEAP_LARGE_SIZE;
    RowHeap* heap = (RowHeap*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, total, kTag);
    if (!heap) return nullptr;
    heap->TotalSize = total;
    lay_out_single_free_block(heap);
    return heap;
}

void free_row_heap(RowHeap* heap) {
    if (heap) kernel_free(KERNEL_MEMORY_HEAP, heap);
}

// The old links are overwritten unread, so the block must not be on the free list already, or its
// list neighbours would go on pointing at it.
uint32_t row_heap_push_free(RowHeap* heap, uint32_t o) {
    const uint32_t head = heap->FreeHead;
    RowHeapBlock* b = B(heap, o);
    b->InUse = 0;
    b->FreePrev = 0;
    b->FreeNext = head;
    if (head) B(heap, head)->FreePrev = o;
    heap->FreeHead = o;
    return head;
}

uint32_t row_heap_unlink_free(RowHeap* heap, uint32_t o) {
    RowHeapBlock* b = B(heap, o);
    const uint32_t next = b->FreeNext;
    if (b->FreePrev)
        B(heap, b->FreePrev)->FreeNext = next;
    else
        heap->FreeHead = next;
    if (next) B(heap, next)->FreePrev = b->FreePrev;
    b->FreePrev = b->FreeNext = 0;
    return next;
}

void row_heap_merge_next(RowHeap* heap, uint32_t o) {
    RowHeapBlock* b = B(heap, o);
    const uint32_t m = b->NextBlock;
    if (!m) return;
    RowHeapBlock* next = B(heap, m);
    if (next->InUse) return;
    // The upper block leaves the free list while its header is intact, since that header then
    // becomes data of the lower block. The lower block may be in use, which is how
    // row_heap_realloc extends a block in place.
    row_heap_unlink_free(heap, m);
    b->NextBlock = next->NextBlock;
    if (b->NextBlock) B(heap, b->NextBlock)->PrevBlock = o;
    b->DataBytes += next->DataBytes + ROW_HEAP_BLOCK_HEADER;
    if (heap->LastBlock == m) heap->LastBlock = o;
}

uint32_t row_heap_split(RowHeap* heap, uint32_t o, uint32_t size) {
    RowHeapBlock* b = B(heap, o);
    // With 100 data bytes, a size of 72 leaves 28 and gives a new block of 4 data bytes; 76 leaves
    // exactly 24, and the block stays whole.
    if ((uint64_t)size + ROW_HEAP_BLOCK_HEADER >= b->DataBytes) return 0;
    const uint32_t n = o + ROW_HEAP_BLOCK_HEADER + size;
    RowHeapBlock* nb = B(heap, n);
    nb->DataBytes = b->DataBytes - size - ROW_HEAP_BLOCK_HEADER;
    nb->PrevBlock = o;
    nb->NextBlock = b->NextBlock;
    if (b->NextBlock) B(heap, b->NextBlock)->PrevBlock = n;
    b->NextBlock = n;
    if (heap->LastBlock == o) heap->LastBlock = n;
    row_heap_push_free(heap, n);
    b->DataBytes = size;
    // When a block in use is shrunk, the one above may be free; joining them here keeps free
    // blocks from being neighbours.
    row_heap_merge_next(heap, n);
    return n;
}

uint32_t row_heap_find_fit(const RowHeap* heap, uint32_t size) {
    for (uint32_t o = heap->FreeHead; o; o = row_heap_block(heap, o)->FreeNext)
        if (row_heap_block(heap, o)->DataBytes >= size) return o;
    return 0;
}

int grow_row_heap(RowHeap** heapAddress, uint32_t size) {
    RowHeap* heap = *heapAddress;
    const uint32_t last = heap->LastBlock;
    const bool lastFree = last && !B(heap, last)->InUse;
    // A free last block is extended; otherwise a new block with its header goes on top.
    const int64_t needed = lastFree ? (int64_t)size - B(heap, last)->DataBytes : (int64_t)size + ROW_HEAP_BLOCK_HEADER;
    // Computed in 64 bits, so a sum past 32 bits is caught below instead of wrapping. An area of
    // 262144 bytes that needs 1000 more becomes 524288.
    const int64_t total = ((int64_t)heap->TotalSize + needed + (ROW_HEAP_STEP - 1)) / ROW_HEAP_STEP * ROW_HEAP_STEP;
    if (total <= 0 || total > (int64_t)0xFFFFFFFFu) return 0;
    RowHeap* moved = (RowHeap*)kernel_reallocator(KERNEL_MEMORY_HEAP, heap, (uint32_t)total);
    if (!moved) return 0;
    heap = moved;
    heap->TotalSize = (uint32_t)total;
    if (!last) {
        lay_out_single_free_block(heap);
    } else if (lastFree) {
        // Measured to the new end, so spare bytes that trim_row_heap left behind the block become
        // data again.
        B(heap, last)->DataBytes = heap->TotalSize - last - ROW_HEAP_BLOCK_HEADER;
    } else {
        const uint32_t n = last + ROW_HEAP_BLOCK_HEADER + B(heap, last)->DataBytes;
        RowHeapBlock* nb = B(heap, n);
        memset(nb, 0, sizeof *nb);
        nb->PrevBlock = last;
        nb->DataBytes = heap->TotalSize - n - ROW_HEAP_BLOCK_HEADER;
        B(heap, last)->NextBlock = n;
        heap->LastBlock = n;
        row_heap_push_free(heap, n);
    }
    *heapAddress = heap;
    return 1;
}

uint32_t row_heap_alloc(RowHeap** heapAddress, uint32_t size) {
    // A size near 2^32 would round to 0 and hand out a block far too small.
    if (size > kMaxRequest) return 0;
    size = round_up4(size);
    uint32_t o = row_heap_find_fit(*heapAddress, size);
    if (!o) {
        if (!grow_row_heap(heapAddress, size)) return 0;
        o = row_heap_find_fit(*heapAddress, size);
        if (!o) return 0;
    }
    RowHeap* heap = *heapAddress;
    B(heap, o)->InUse = 1;
    // The block is still on the free list here: the split pushes the remainder in front of it, and
    // the unlink that follows closes the gap between its neighbours.
    row_heap_split(heap, o, size);
    row_heap_unlink_free(heap, o);
    return o;
}

void row_heap_free(RowHeap* heap, uint32_t o) {
    if (!heap) return;
    row_heap_push_free(heap, o);
    row_heap_merge_next(heap, o);
    const uint32_t p = B(heap, o)->PrevBlock;
    // Merging from the lower block swallows this one, whose offset then no longer names a block.
    if (p && !B(heap, p)->InUse) row_heap_merge_next(heap, p);
}

uint32_t row_heap_realloc(RowHeap** heapAddress, uint32_t o, uint32_t size) {
    if (size > kMaxRequest) return 0;
    size = round_up4(size);
    RowHeap* heap = *heapAddress;
    RowHeapBlock* b = B(heap, o);
    if (size <= b->DataBytes) {
        row_heap_split(heap, o, size);
        return o;
    }
    const uint32_t m = b->NextBlock;
    // Growing in place saves the copy: 40 bytes below a free block of 100 can reach 40 + 24 + 100
    // = 164.
    if (m && !B(heap, m)->InUse && (uint64_t)B(heap, m)->DataBytes + ROW_HEAP_BLOCK_HEADER + b->DataBytes >= size) {
        row_heap_merge_next(heap, o);
        row_heap_split(heap, o, size);
        return o;
    }
    // Read before the allocation, which may move the area and leave b dangling.
    const uint32_t oldBytes = b->DataBytes;
    const uint32_t n = row_heap_alloc(heapAddress, size);
    if (!n) return 0;
    heap = *heapAddress;
    memcpy(row_heap_data(heap, n), row_heap_data(heap, o), oldBytes);
    row_heap_free(heap, o);
    return n;
}

int trim_row_heap(RowHeap** heapAddress) {
    RowHeap* heap = heapAddress ? *heapAddress : nullptr;
    if (!heap || !heap->LastBlock) return 0;
    RowHeapBlock* last = B(heap, heap->LastBlock);
    // A block already trimmed to 128 bytes stops here, so repeated calls do not reallocate.
    if (last->InUse || last->DataBytes <= ROW_HEAP_TRIM_KEEP) return 0;
    // The last block keeps 128 data bytes; 24 spare bytes stay behind it.
    const uint32_t total = heap->TotalSize - last->DataBytes + ROW_HEAP_TRIM_KEEP + ROW_HEAP_BLOCK_HEADER;
    RowHeap* moved = (RowHeap*)kernel_reallocator(KERNEL_MEMORY_HEAP, heap, total);
    if (!moved) return 0;
    moved->TotalSize = total;
    B(moved, moved->LastBlock)->DataBytes = ROW_HEAP_TRIM_KEEP;
    *heapAddress = moved;
    return 1;
}
