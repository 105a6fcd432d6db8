// Run-list records and the run-list transforms of 1-bit bitmaps.
//
// A record is one row as runs: u32 run count n (little-endian), then n u16 run
// lengths in the form of compressed rows (compressed.h: first run of 0 bits,
// alternating colours, the long-run rule). Records of consecutive rows follow
// each other directly, the next at byte 4 + 2n; a row of Width pixels needs at
// most Width + 1 runs, so 2 x Width + 6 bytes hold any record of a row.
//
// Records from callers are checked before they are stored: their runs must add
// up to the pixels they stand for and number at most that many plus one (-13).
// Rows move between compressed bitmaps and records as runs, and between other
// 1-bit bitmaps and records through their pixels.
//
// Packed rasters of the record converters have rows of ((Width + 31) >> 3) & ~3
// bytes, most significant bit first.
//
// The column builders make the rows of a bitmap turned by 90 degrees: each
// source row adds one pixel to every destination row, gathered in a column
// state per destination row and appended to that row as (0-run, 1-run) pairs.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/compressed.h"

const uint16_t COLUMN_NO_ONES = 0xFFFF;   // OneCount of a pair without 1 bits yet
const uint16_t COLUMN_LONGEST = 32767;    // a count that reaches it closes its pair

struct ColumnState {
    uint16_t ZeroCount;              // 0 bits of the open pair
    uint16_t OneCount;               // 1 bits of the open pair; COLUMN_NO_ONES for none yet
    CompressedRowEntry* RowEntry;    // the destination row
    CompressedRowBlock* RowBlock;    // its block (its RowHeap is used)
};

// Bytes of the record at records (4 + 2n).
uint32_t run_record_bytes(const uint8_t* record);

// Rows [first, first + count) clipped to the bitmap. Compressed bitmaps take and
// give their stored runs; other 1-bit bitmaps go through a row buffer of
// BytesPerLine bytes (buffer, or allocated when null). 1 or a status: -13 null,
// bad record or depth; -789; -1 memory; -5 a row moved short.
int put_compressed_rows(BitmapHandle* bitmap, uint8_t* buffer, const uint8_t* records, uint32_t first, uint32_t count);
int get_compressed_rows(BitmapHandle* bitmap, uint8_t* buffer, uint8_t* records, uint32_t first, uint32_t count);
// Split rows as one record per row: count pixels from (row, column), running on
// into the next rows from column 0. Get: count or a status; put (within one
// row): the pixel count (compressed) or the bytes written, or a status.
int get_row_runs(BitmapHandle* bitmap, uint8_t* buffer, uint8_t* records, uint32_t row, uint32_t column,
                 uint32_t count);
int put_row_runs(BitmapHandle* bitmap, uint8_t* buffer, const uint8_t* record, uint32_t row, uint32_t column,
                 uint32_t count);
// The compressed forms of the two above: count, -13, or -1 when the heap refuses.
int get_compressed_run_range(BitmapHandle* bitmap, uint32_t row, uint8_t* records, uint32_t column, uint32_t count);
int put_compressed_run_range(BitmapHandle* bitmap, uint32_t row, const uint16_t* runs, uint32_t column, uint32_t count,
                             uint32_t runCount);
// The pixel form of get_row_runs for a 1-bit bitmap that is not compressed.
int get_bitmap_row_runs(BitmapHandle* bitmap, uint8_t* buffer, uint8_t* records, uint32_t row, uint32_t column,
                        uint32_t count);
// The compressed loops alone: 1, -13 (bad record), -1.
int load_compressed_rows(BitmapHandle* bitmap, uint32_t first, uint8_t* records, uint32_t count);
int store_compressed_rows(BitmapHandle* bitmap, uint32_t first, const uint8_t* records, uint32_t count);

// Converters between packed bits and records: count or 1, -13 for null arguments.
int encode_bits_to_record(uint8_t* record, const uint8_t* source, uint32_t start, uint32_t count);
int encode_raster_to_records(uint8_t* records, const uint8_t* raster, int32_t width, int32_t rows);
int decode_records_to_raster(const uint8_t* records, uint8_t* raster, int32_t width, int32_t rows);

// Mirrors a stored row in place: 1, -1 heap, -13.
int reverse_compressed_row(BitmapHandle* bitmap, uint32_t row);
// Mirrored records (each may take one run more than its input), or the records
// in reverse row order; 1 or -13.
int mirror_run_records(const uint8_t* records, uint8_t* output, uint32_t rows);
int flip_run_records(const uint8_t* records, uint8_t* output, uint32_t rows);
// The source row between margins of colour (0 or 1) in the destination row of
// the same index; both compressed, margin + source Width within the
// destination's. 1, -1, -13.
int place_row_with_margins(BitmapHandle* destination, BitmapHandle* source, uint32_t row, int32_t margin,
                           uint32_t colour);

// Empties every row of the compressed destination and points one state at each.
int init_column_states(BitmapHandle* destination, ColumnState* states);
// Pixel i of the source row (runs; past their end 0 bits) goes to state i, for
// every destination row. 1, -13, -1.
int append_runs_to_column_lists(BitmapHandle* destination, ColumnState* states, const uint16_t* runs,
                                uint32_t runCount);
// The same for count source rows at once, given as bit rows (most significant
// bit first) stride bytes apart, in the order they are fed: each state takes
// its pixel of every row before the next state, so that a destination row is
// written once per call. Bit i of each row goes to state i. 1, -13, -1.
int append_bits_to_column_lists(BitmapHandle* destination, ColumnState* states, const uint8_t* rows, uint32_t stride,
                                uint32_t count);
// Closes the open pair of count states of one block: 1 or -1.
int append_runs_to_row_lists(CompressedRowBlock* block, ColumnState* states, uint32_t count);
// Sizing the destination rows before they are built, so that each row's data
// block is had once: a pair is appended where a 0 bit follows a 1 bit down the
// row's column (in the order the source rows are fed), and at most once more
// per 32767 source rows. count_falling_bits adds 1 to pairs[i] for every pixel
// i < width that is 1 in previous and 0 in current (bit rows, most significant
// bit first, of whole 32-bit words whose bits past width are 0).
void count_falling_bits(uint32_t* pairs, const uint8_t* previous, const uint8_t* current, uint32_t width);
// Gives the row of every state (empty, as init_column_states leaves them) a data
// block for the runs of pairs[i] pairs counted over sourceRows source rows,
// growing each heap once for all of its rows: 1, -13, -1.
int reserve_column_lists(BitmapHandle* destination, ColumnState* states, const uint32_t* pairs, uint32_t sourceRows);
// Closes every destination row, block by block, and sets the data size: 1, -13, -1.
int finish_column_lists(BitmapHandle* destination, ColumnState* states);
