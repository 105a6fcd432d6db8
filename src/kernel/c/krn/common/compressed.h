// Compressed 1-bit rows: each row is a list of u16 run lengths of alternating 0
// and 1 bits, kept in the row heap (rowheap.h) of its block of 32768 rows.
//
// Layout: pData of a Flags.Compressed bitmap is the table of
// (Height + 32767) / 32768 block pointers; row r is entry r & 0x7FFF of block
// r >> 15. A block is a 16-byte header followed by one {Offset, RunCount} entry
// per row; Offset 0 is an empty row (Width 0 bits), otherwise the row's runs
// start 24 bytes after Offset in the block's heap (row_heap_data).
//
// Run lists: the first run counts 0 bits (0 long when the row starts with a 1),
// the colours alternate, and for a stored row the lengths add up to Width. No
// run exceeds 65535: a longer stretch is 65535, a 0-long run of the other colour
// and the rest (the long-run rule). Everything this file builds is in that form
// with no other 0-long runs, so a row never needs more than Width + 1 runs.
//
// Packed pixels: pixel x is bit 7 - (x mod 8) of byte x / 8, a 1 bit a pixel of
// the 1-run colour. Decoding n pixels writes (n + 7) / 8 bytes, the bits after
// the last pixel 0; the buffer's later bytes are not touched.
//
// The data size of a compressed bitmap is the sum of its heaps' sizes; the row
// writers leave it to their callers to store (set_compressed_data_size). The
// heaps may move whenever a row grows or shrinks: pointers into a heap are
// fetched again after every store. A bitmap is used by one thread at a time.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/rowheap.h"

const uint32_t ROW_BLOCK_ROWS = 32768;
const uint32_t ROW_BLOCK_SHIFT = 15;
const uint32_t LONGEST_RUN = 65535;

struct CompressedRowEntry {
    uint32_t Offset;    // heap offset of the row's run data block; 0 for an empty row
    uint32_t RunCount;  // u16 runs stored
};

struct CompressedRowBlock {
    uint16_t* RunBuffer;        // Width x 2 + 8 bytes in which a row's new list is built
    uint32_t* WideEmptyRow;     // Width >= 65536: run count m, the m runs of an empty row, a copy of them; else null
    uint32_t RunBufferSize;     // Width x 2 + 8
    struct RowHeap* RowHeap;    // may move whenever the heap grows or shrinks
    CompressedRowEntry Rows[1];  // one per row of the block
};
static_assert(offsetof(CompressedRowBlock, Rows) == 16, "a block is a 16-byte header and its row entries");

// Bytes of a block with room for rows entries.
inline uint32_t row_block_bytes(uint32_t rows) { return 16 + rows * (uint32_t)sizeof(CompressedRowEntry); }
inline CompressedRowBlock** row_block_table(const BitmapHandle* bitmap) { return (CompressedRowBlock**)bitmap->pData; }
inline uint32_t row_block_count(int32_t height) { return ((uint32_t)height + ROW_BLOCK_ROWS - 1) >> ROW_BLOCK_SHIFT; }
inline CompressedRowBlock* row_block_of(const BitmapHandle* bitmap, uint32_t row) {
    return row_block_table(bitmap)[row >> ROW_BLOCK_SHIFT];
}
inline CompressedRowEntry* row_entry_of(const BitmapHandle* bitmap, uint32_t row) {
    return &row_block_of(bitmap, row)->Rows[row & (ROW_BLOCK_ROWS - 1)];
}
// The runs of a non-empty row (valid until the heap next moves).
inline uint16_t* row_runs_of(CompressedRowBlock* block, const CompressedRowEntry* entry) {
    return (uint16_t*)row_heap_data(block->RowHeap, entry->Offset);
}

// Builds a run list in the normal form: pieces of one colour merge into the
// open run under the long-run rule, pieces of no length are dropped.
struct RunWriter {
    uint16_t* next;   // where the open run will be stored
    uint32_t open;    // length of the open run, at most 65535
    uint32_t colour;  // colour of the open run

    void begin(uint16_t* at, uint32_t head = 0, uint32_t headColour = 0) {
        next = at;
        open = 0;
        colour = headColour;
        grow(head);
    }
    void grow(uint32_t length) {
        open += length;
        while (open > LONGEST_RUN) {
            *next++ = (uint16_t)LONGEST_RUN;
            *next++ = 0;
            open -= LONGEST_RUN;
        }
    }
    void add(uint32_t pieceColour, uint32_t length) {
        if (pieceColour != colour) {
            if (!length) return;
            *next++ = (uint16_t)open;
            open = 0;
            colour = pieceColour;
        }
        grow(length);
    }
    // Stores the open run; gives one past the last run.
    uint16_t* end() {
        *next++ = (uint16_t)open;
        return next;
    }
};

// Adds count bits of src, from bit start (most significant first), to the writer.
void encode_bits(RunWriter* writer, const uint8_t* src, uint32_t start, uint32_t count);
// Adds the pixels [from, to) of a run list (null: an empty row, all 0 bits) to the writer.
void copy_run_range(RunWriter* writer, const uint16_t* runs, uint32_t runCount, uint32_t from, uint32_t to);
// 1 when the runs add up to width and there are at most width + 1 of them.
int run_list_fits(const uint16_t* runs, uint32_t runCount, uint32_t width);

// Block life.
CompressedRowBlock* create_row_block(uint32_t rows, int32_t width);
void free_row_block(CompressedRowBlock* block);
// The block table and every block of a compressed bitmap: 1, or 0 (nothing left behind).
int create_row_blocks(BitmapHandle* bitmap);
// Frees every block and the table; pData becomes null.
void free_row_blocks(BitmapHandle* bitmap);

// The codec in its cursor form. The open run at *cursor starts as head bits of
// colour; a head of -1 to -7 skips that many bits at the start of the first
// source byte (which the caller has cleared). Then the source bits and a
// trailing piece; *cursor is left one past the last run and the colour of a run
// that would follow is returned.
uint32_t encode_bits_to_runs(uint16_t** cursor, int32_t head, uint32_t colour, const uint8_t* src, uint32_t bits,
                             uint32_t trailing, uint32_t trailingColour);
// Pixels [start, start + count) of a run list into dest from its bit 0 (null
// runs: all 0). Pixels past the end of the list are 0. 1.
int decode_runs_to_bits(const uint16_t* runs, uint32_t runCount, uint8_t* dest, uint32_t start, uint32_t count);
// The same with start rounded down to a multiple of 8; null runs write one 0 byte.
void decode_runs_from_byte(const uint16_t* runs, uint32_t runCount, uint8_t* dest, uint32_t start, uint32_t count);
// decode_runs_to_bits over a run-list record (u32 count, u16 runs): 1, or -13 for a null argument.
int decode_record_to_bits(const uint8_t* record, uint8_t* dest, uint32_t start, uint32_t count);
// Writes length as runs of one colour by the long-run rule, then a copy of those
// runs right after them; gives the run count of one list.
uint32_t write_long_run(uint16_t* list, uint32_t length);
// The empty row's list of the block (its WideEmptyRow, or one run of Width in
// scratch); gives the run count.
uint32_t empty_row_runs(const CompressedRowBlock* block, int32_t width, uint16_t* scratch, const uint16_t** runs);

// Row access (rows in 0..Height-1, column rounded down to a multiple of 8; a
// start at or past Width gives -13). A count may run on into the next rows,
// each from column 0; every row takes min(BytesPerLine - start / 8, remaining)
// bytes of the buffer.
int get_compressed_row_bits(BitmapHandle* bitmap, uint32_t row, uint8_t* buffer, uint32_t column, uint32_t count);
int put_compressed_row_bits(BitmapHandle* bitmap, uint32_t row, const uint8_t* buffer, uint32_t column, uint32_t count);
// Up to 8 pixels of one source byte at a column that is a multiple of 8: 1 or -1 (-13 off the row).
int put_compressed_column_bits(BitmapHandle* bitmap, uint32_t row, uint8_t source, uint32_t column, uint32_t count);
// The x-ranges [a, b) of boundaries (count values, taken in pairs; an odd last
// value is ignored) of the source row go to a + offset .. b - 1 + offset of the
// row, clipped to the row; the rest keeps its pixels. 1, -1, or -13 for ranges
// out of order.
int put_compressed_row_segments(BitmapHandle* bitmap, const uint8_t* source, uint32_t row, int32_t offset,
                                const uint32_t* boundaries, uint32_t count);
// Builds and stores the runs of an empty row: column 0 bits, count source bits, then 0 bits. 1 or -1.
int store_new_row_runs(BitmapHandle* bitmap, CompressedRowBlock* block, CompressedRowEntry* entry,
                       const uint8_t* source, uint32_t column, uint32_t count);
// Stores a run list as the row's runs (allocating, resizing or keeping its data block): 1 or -1.
int store_row_runs(CompressedRowBlock* block, CompressedRowEntry* entry, const uint16_t* runs, uint32_t runCount);
// Releases a row's runs; the row becomes empty.
void clear_row_runs(CompressedRowBlock* block, CompressedRowEntry* entry);

// Sizes.
uint64_t get_compressed_data_size(const BitmapHandle* bitmap);
// set_bitmap_data_size with get_compressed_data_size.
int set_compressed_data_size(BitmapHandle* bitmap);
// Trims every heap, last block first, down to what it holds: 1; 0 from the first
// heap that cannot be trimmed; -13 not compressed; -789. The data size is set.
int compact_compressed_bitmap(BitmapHandle* bitmap);
// Grows every heap by total / block count bytes, last first: 1; 0 at the first refusal; -13.
int grow_compressed_heaps(BitmapHandle* bitmap, uint32_t total);
