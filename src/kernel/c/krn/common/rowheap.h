// The row heap: the small allocator inside which a compressed row block keeps the
// run lists of its rows.
//
// The heap is one block of the kernel allocator's run-time heap kind. Everything
// inside it is addressed by byte offsets from its start, never by pointers, so
// the whole area can be reallocated (and move) when it grows or is trimmed:
//
//   offset 0   RowHeap header: TotalSize, LastBlock, FreeHead
//   offset 12  first block header (24 bytes), then its DataBytes of data, then the
//              next block header, ... up to TotalSize (a trimmed heap may leave
//              spare bytes after its last block)
//
// Offset 0 never names a block, so 0 means "none" in every link. A caller keeps
// the header offset of its allocation; the data start 24 bytes later. Data sizes
// are multiples of 4. The free list (FreePrev/FreeNext) holds exactly the free
// blocks, newest first; two free blocks are never neighbours once a free or split
// has finished. Growth is in 256 KB steps; allocation is first fit over the free
// list; a split cuts off the rest of a block when more than 24 bytes are left; a
// free merges with both neighbours.
//
// Operations that may move the heap take the address of the caller's heap pointer
// and update it; pointers into the heap must be re-based after them. Every
// failure leaves the heap as it was. A heap belongs to one row block; no locks.
#pragma once
#include <stdint.h>

struct RowHeap {
    uint32_t TotalSize;  // bytes of the whole heap
    uint32_t LastBlock;  // header offset of the highest block, 0 when none
    uint32_t FreeHead;   // first block of the free list, 0 when empty
};

struct RowHeapBlock {
    uint32_t PrevBlock;  // block just below, 0 for the first
    uint32_t NextBlock;  // block just above, 0 for the last
    uint32_t InUse;      // 1 allocated, 0 free
    uint32_t FreePrev;   // free-list links, 0 at the ends
    uint32_t FreeNext;
    uint32_t DataBytes;  // data bytes that follow the header
};

const uint32_t ROW_HEAP_FIRST_BLOCK = 12;
const uint32_t ROW_HEAP_BLOCK_HEADER = 24;
const uint32_t ROW_HEAP_STEP = 262144;         // growth unit and the size of a small new heap
const uint32_t ROW_HEAP_LARGE_SIZE = 4194304;  // a new heap whose first request does not fit 256 KB
const uint32_t ROW_HEAP_TRIM_KEEP = 128;       // data bytes a trimmed free last block keeps

inline RowHeapBlock* row_heap_block(RowHeap* heap, uint32_t offset) {
    return (RowHeapBlock*)((uint8_t*)heap + offset);
}
inline const RowHeapBlock* row_heap_block(const RowHeap* heap, uint32_t offset) {
    return (const RowHeapBlock*)((const uint8_t*)heap + offset);
}
// The data of the block at offset.
inline uint8_t* row_heap_data(RowHeap* heap, uint32_t offset) {
    return (uint8_t*)heap + offset + ROW_HEAP_BLOCK_HEADER;
}

// A heap of 256 KB (4 MB when request + 12 bytes do not fit 256 KB; a request of
// 0 counts as 32) holding one free block; null when memory fails.
RowHeap* create_row_heap(uint32_t request);
// Frees the whole area; null does nothing.
void free_row_heap(RowHeap* heap);

// Offset of a new block of at least size bytes (rounded up to a multiple of 4),
// growing the heap when no free block fits; 0 when memory fails or the size
// cannot be represented in the heap's 32-bit offsets.
uint32_t row_heap_alloc(RowHeap** heap, uint32_t size);
// Resizes the block at offset: the same offset when it can shrink or take in a
// free neighbour above, else a new block holding the old data (the old one is
// freed); 0 when memory fails, the old block then unchanged.
uint32_t row_heap_realloc(RowHeap** heap, uint32_t offset, uint32_t size);
// Frees the block and merges it with free neighbours; a null heap does nothing.
void row_heap_free(RowHeap* heap, uint32_t offset);

// Cuts the block down to size bytes when more than 24 would be left over; the new
// free block (merged with a free block above) is the result, or 0 for no split.
uint32_t row_heap_split(RowHeap* heap, uint32_t offset, uint32_t size);
// Joins the block with the block above when that one is free.
void row_heap_merge_next(RowHeap* heap, uint32_t offset);
// The first free block in free-list order with at least size data bytes, or 0.
uint32_t row_heap_find_fit(const RowHeap* heap, uint32_t size);
// Makes room for a block of size bytes at the top, in whole 256 KB steps: 1, or 0
// when memory fails or the new size would not fit 32 bits (heap unchanged).
int grow_row_heap(RowHeap** heap, uint32_t size);
// Cuts a free last block of more than 128 data bytes down to 128 and shrinks the
// area: 1 when trimmed, else 0.
int trim_row_heap(RowHeap** heap);
// Marks the block free and puts it at the head of the free list; gives the former head.
uint32_t row_heap_push_free(RowHeap* heap, uint32_t offset);
// Takes the block out of the free list; gives its former FreeNext.
uint32_t row_heap_unlink_free(RowHeap* heap, uint32_t offset);
