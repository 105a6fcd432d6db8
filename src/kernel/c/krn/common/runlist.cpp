// Run-list records in and out of bitmaps, the record converters and the
// run-list transforms (mirror, flip, margins, quarter-turn columns).
#include "src/kernel/c/krn/common/runlist.h"
#include <string.h>
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Moves 1-bit rows between plain bitmaps, the row heaps of compressed bitmaps and packed records,
// and rearranges rows as run lists. A list alternates between 0-runs and 1-runs and begins with a
// 0-run, which may be 0 long. The bitmap's flags choose between working on stored lists and
// encoding or decoding through a row buffer. For a quarter turn, init_column_states comes first,
// reserve_column_lists may then set room aside, the source rows are fed in order, and
// finish_column_lists stores what is still pending. Pointers to stored runs hold only until their
// row heap next changes.
const char* const TAG = "runlist.cpp";

// A record is a 32-bit run count followed by that many 16-bit runs. An odd count puts the next
// record off a 4-byte boundary, so the count is copied with memcpy instead of being read through a
// pointer.
uint32_t record_count(const uint8_t* record) {
    uint32_t n;
    memcpy(&n, record, 4);
    return n;
}
void set_record_count(uint8_t* record, uint32_t n) { memcpy(record, &n, 4); }
inline const uint16_t* record_runs(const uint8_t* record) { return (const uint16_t*)(record + 4); }
inline uint16_t* record_runs(uint8_t* record) { return (uint16_t*)(record + 4); }

bool is_compressed(const BitmapHandle* bitmap) {
    return (bitmap->Flags & (BITMAP_ALLOCATED | BITMAP_COMPRESSED)) == (BITMAP_ALLOCATED | BITMAP_COMPRESSED);
}

// count pixels from (row, column) lie within the rows from row on.
bool pixels_fit(const BitmapHandle* bitmap, uint32_t row, uint32_t column, uint32_t count) {
    // Width is tested while still signed, because a negative value would look huge after the cast.
    if (bitmap->Width < 1 || row >= (uint32_t)bitmap->Height || column >= (uint32_t)bitmap->Width) return false;
    // The span may run on into later rows: in a bitmap of 100 by 10, row 8 and column 90 leave 200
    // - 90 = 110 pixels. The 64-bit arithmetic keeps the sum and the product from wrapping.
    return (uint64_t)column + count <= (uint64_t)((uint32_t)bitmap->Height - row) * (uint32_t)bitmap->Width;
}

// A row buffer of BytesPerLine bytes: the caller's, or one of ours to free.
struct RowBuffer {
    uint8_t* data;
    bool own;
    RowBuffer(const BitmapHandle* bitmap, uint8_t* given) : data(given), own(!given) {
        // A failed allocation leaves data null, which users of the buffer test before they touch
        // it.
        if (own) data = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, bitmap->BytesPerLine, 1, TAG);
    }
    ~RowBuffer() {
        if (own) heap_free(data);
    }
};

// The runs of a stored row, or the empty row's list.
uint32_t stored_runs(const BitmapHandle* bitmap, uint32_t row, uint16_t* scratch, const uint16_t** runs) {
    CompressedRowBlock* block = row_block_of(bitmap, row);
    const CompressedRowEntry* entry = &block->Rows[row & (ROW_BLOCK_ROWS - 1)];
    // Offset 0 marks a row without a stored list. The caller must keep scratch alive as long as it
    // uses runs, which may refer to it; otherwise runs points into the row heap.
    if (!entry->Offset) return empty_row_runs(block, bitmap->Width, scratch, runs);
    *runs = row_runs_of(block, entry);
    return entry->RunCount;
}

// Merges count bits of src (from bit 0) into dest from bit at.
void merge_bits(uint8_t* dest, uint32_t at, const uint8_t* src, uint32_t count) {
    // Bits count from the most significant end of a byte. Zeros are written as well as ones, so
    // the old pixels in the range are replaced, not combined.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t d = at + i;
        const uint8_t mask = (uint8_t)(0x80u >> (d & 7));
        if (src[i >> 3] & (0x80u >> (i & 7))) dest[d >> 3] |= mask;
        else dest[d >> 3] &= (uint8_t)~mask;
    }
}

// Appends runs to a destination row under construction (heap refusal: -1). A
// row that fills its data block grows it to twice what the runs need, so a row
// built pair by pair moves O(log n) times in its heap, not once per pair; exact
// trims the block to the runs (split off when more than a block header is spare).
int append_to_row(CompressedRowBlock* block, CompressedRowEntry* entry, const uint16_t* runs, uint32_t n,
                  uint32_t firstSize, bool exact) {
    if (!entry->Offset) {
        entry->RunCount = 0;
        // n counts 16-bit runs while sizes are in bytes. The first pair from append_pair gets 20
        // bytes, which is room for five pairs.
        const uint32_t size = 2 * n > firstSize ? 2 * n : firstSize;
        const uint32_t offset = row_heap_alloc(&block->RowHeap, size);
        if (!offset) return KERNEL_ERROR_NO_MEMORY;
        entry->Offset = offset;
    } else {
        const uint64_t needed = 2 * ((uint64_t)entry->RunCount + n);
        const uint32_t room = row_heap_block(block->RowHeap, entry->Offset)->DataBytes;
        if (exact || needed > room) {
            // With 10 runs filling 20 bytes, one more pair needs 24 bytes and the block is resized
            // to 48, or to just 24 when exact.
            const uint64_t size = exact ? needed : 2 * needed;
            const uint32_t offset =
                size <= 0xFFFFFFFFu ? row_heap_realloc(&block->RowHeap, entry->Offset, (uint32_t)size) : 0;
            if (!offset) return KERNEL_ERROR_NO_MEMORY;
            entry->Offset = offset;
        }
    }
    // The address is taken after any resize, because the heap may have moved. For the same reason
    // runs must not point into this heap.
    memcpy(row_runs_of(block, entry) + entry->RunCount, runs, 2 * n);
    entry->RunCount += n;
    return KERNEL_SUCCESS;
}

int append_pair(ColumnState* state, uint32_t zeros, uint32_t ones) {
    const uint16_t pair[2] = {(uint16_t)zeros, (uint16_t)ones};
    return append_to_row(state->RowBlock, state->RowEntry, pair, 2, 20, false);
}

// One pixel into a column state.
inline int column_bit(ColumnState* s, uint32_t bit) {
    // The state holds one unfinished pair: a count of zeros, then a count of ones that stays
    // COLUMN_NO_ONES until a 1 arrives. For the bits 0 0 1 1 1 0, the last 0 stores the pair 2, 3
    // and leaves one zero pending.
    if (!bit) {
        if (s->OneCount == COLUMN_NO_ONES) {
            // Zeros that reach the longest run are stored with a 0-long run of ones, so that
            // further zeros can follow as a new 0-run.
            if (++s->ZeroCount < COLUMN_LONGEST) return KERNEL_SUCCESS;
            s->ZeroCount = 0;
            return append_pair(s, COLUMN_LONGEST, 0);
        }
        const int result = append_pair(s, s->ZeroCount, s->OneCount);
        // The 0 that closed the pair is also the first zero of the next one.
        s->ZeroCount = 1;
        s->OneCount = COLUMN_NO_ONES;
        return result;
    }
    s->OneCount = s->OneCount == COLUMN_NO_ONES ? 1 : s->OneCount + 1;
    if (s->OneCount < COLUMN_LONGEST) return KERNEL_SUCCESS;
    // The pair is stored at full length without waiting for a 0; ones that follow go into a pair
    // whose zero count is 0.
    const int result = append_pair(s, s->ZeroCount, s->OneCount);
    s->ZeroCount = 0;
    s->OneCount = COLUMN_NO_ONES;
    return result;
}

}  // namespace

uint32_t run_record_bytes(const uint8_t* record) { return 4 + 2 * record_count(record); }

// Rows are checked and stored one at a time, so a failure part of the way leaves the earlier rows
// already replaced.
int store_compressed_rows(BitmapHandle* bitmap, uint32_t first, const uint8_t* records, uint32_t count) {
    for (uint32_t row = first; row < first + count; ++row) {
        const uint32_t n = record_count(records);
        if (!run_list_fits(record_runs(records), n, (uint32_t)bitmap->Width)) return KERNEL_ERROR_INVALID_PARAMETER;
        CompressedRowBlock* block = row_block_of(bitmap, row);
        if (store_row_runs(block, &block->Rows[row & (ROW_BLOCK_ROWS - 1)], record_runs(records), n) != KERNEL_SUCCESS)
            return KERNEL_ERROR_NO_MEMORY;
        records += 4 + 2 * n;
    }
    return KERNEL_SUCCESS;
}

// The caller provides room for the lists, whose lengths come from the stored counts; the records
// are packed one behind the other.
int load_compressed_rows(BitmapHandle* bitmap, uint32_t first, uint8_t* records, uint32_t count) {
    uint16_t scratch;
    for (uint32_t row = first; row < first + count; ++row) {
        const uint16_t* runs;
        const uint32_t n = stored_runs(bitmap, row, &scratch, &runs);
        set_record_count(records, n);
        memcpy(record_runs(records), runs, 2 * n);
        records += 4 + 2 * n;
    }
    return KERNEL_SUCCESS;
}

int put_compressed_rows(BitmapHandle* bitmap, uint8_t* buffer, const uint8_t* records, uint32_t first, uint32_t count) {
    if (!bitmap || !records) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (first >= (uint32_t)bitmap->Height) return KERNEL_SUCCESS;
    // Rows past the bottom are dropped without an error: 20 rows from row 90 of 100 become 10.
    if (count > (uint32_t)bitmap->Height - first) count = (uint32_t)bitmap->Height - first;
    if (is_compressed(bitmap)) {
        const int result = store_compressed_rows(bitmap, first, records, count);
        // Refreshed after a failure too, since earlier rows may already have been replaced.
        set_compressed_data_size(bitmap);
        // Runs that take more than the plain rows would: the bitmap goes plain.
        const uint64_t plain = (uint64_t)(uint32_t)bitmap->Height * bitmap->BytesPerLine;
        if (plain <= 0xFFFFFFFFu && get_bitmap_data_size(bitmap) > plain) V_ChangeBitmapCompression(bitmap, 0);
        return result;
    }
    if (bitmap->BitsPerPixel != 1) return KERNEL_ERROR_INVALID_PARAMETER;
    // A caller's buffer must hold BytesPerLine bytes; a buffer allocated here is freed on each way
    // out.
    RowBuffer row(bitmap, buffer);
    if (!row.data) return KERNEL_ERROR_NO_MEMORY;
    for (uint32_t r = first; r < first + count; ++r) {
        const uint32_t n = record_count(records);
        if (!run_list_fits(record_runs(records), n, (uint32_t)bitmap->Width)) return KERNEL_ERROR_INVALID_PARAMETER;
        // The whole line is written back, so bits left from the row before, including those past
        // Width, must be cleared first.
        memset(row.data, 0, bitmap->BytesPerLine);
        decode_runs_to_bits(record_runs(records), n, row.data, 0, (uint32_t)bitmap->Width);
        const int written = V_PutBitmapRowCol(bitmap, row.data, r, 0, bitmap->BytesPerLine);
        if (written != (int)bitmap->BytesPerLine) return written < 1 ? written : KERNEL_ERROR_FILE_WRITE;
        records += 4 + 2 * n;
    }
    return KERNEL_SUCCESS;
}

int get_compressed_rows(BitmapHandle* bitmap, uint8_t* buffer, uint8_t* records, uint32_t first, uint32_t count) {
    if (!bitmap || !records) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (first >= (uint32_t)bitmap->Height) return KERNEL_SUCCESS;
    if (count > (uint32_t)bitmap->Height - first) count = (uint32_t)bitmap->Height - first;
    if (is_compressed(bitmap)) return load_compressed_rows(bitmap, first, records, count);
    if (bitmap->BitsPerPixel != 1) return KERNEL_ERROR_INVALID_PARAMETER;
    RowBuffer row(bitmap, buffer);
    if (!row.data) return KERNEL_ERROR_NO_MEMORY;
    for (uint32_t r = first; r < first + count; ++r) {
        // Asking for exactly Width pixels from column 0 keeps the helper within one row, so it
        // writes one record.
        const int got = get_bitmap_row_runs(bitmap, row.data, records, r, 0, (uint32_t)bitmap->Width);
        if (got != bitmap->Width) return got < 0 ? got : KERNEL_ERROR_FILE_WRITE;
        records += run_record_bytes(records);
    }
    return KERNEL_SUCCESS;
}

int get_bitmap_row_runs(BitmapHandle* bitmap, uint8_t* buffer, uint8_t* records, uint32_t row, uint32_t column,
                        uint32_t count) {
    if (!bitmap || !buffer || !records) return KERNEL_ERROR_INVALID_PARAMETER;
    if (bitmap->BitsPerPixel != 1 || !pixels_fit(bitmap, row, column, count)) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t width = (uint32_t)bitmap->Width;
    // The span is cut at row ends and each piece gets its own record: at width 100, 30 pixels from
    // column 90 give a record of 10 pixels and one of 20 from the next row.
    for (uint32_t left = count; left; ++row, column = 0) {
        const uint32_t n = left < width - column ? left : width - column;
        // Reading starts at the byte that holds the first pixel: column 90 has a skip of 2, and 10
        // pixels then touch (2 + 10 + 7) / 8 = 2 bytes.
        const uint32_t skip = column & 7, bytes = (skip + n + 7) / 8;
        const int got = V_GetBitmapRowCol(bitmap, buffer, row, column, bytes);
        if (got < 0) return got;
        RunWriter w;
        w.begin(record_runs(records));
        // The runs go straight behind the space for the count, which can be filled in only after
        // the writer has ended the list.
        encode_bits(&w, buffer, skip, n);
        const uint32_t runs = (uint32_t)(w.end() - record_runs(records));
        set_record_count(records, runs);
        records += 4 + 2 * runs;
        left -= n;
    }
    return (int)count;
}

int get_compressed_run_range(BitmapHandle* bitmap, uint32_t row, uint8_t* records, uint32_t column, uint32_t count) {
    if (!bitmap || !records || !is_compressed(bitmap) || !pixels_fit(bitmap, row, column, count))
        return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t width = (uint32_t)bitmap->Width;
    // A whole row is copied as it is stored, without passing through the writer.
    if (column == 0 && count == width) return load_compressed_rows(bitmap, row, records, 1) == 1 ? (int)count : -1;
    uint16_t scratch;
    for (uint32_t left = count; left; ++row, column = 0) {
        const uint32_t n = left < width - column ? left : width - column;
        const uint16_t* runs;
        const uint32_t stored = stored_runs(bitmap, row, &scratch, &runs);
        RunWriter w;
        w.begin(record_runs(records));
        // Cuts the stored list to the wanted columns directly, so no pixels are expanded. Later
        // rows of the span start at column 0.
        copy_run_range(&w, runs, stored, column, column + n);
        const uint32_t out = (uint32_t)(w.end() - record_runs(records));
        set_record_count(records, out);
        records += 4 + 2 * out;
        left -= n;
    }
    return (int)count;
}

int put_compressed_run_range(BitmapHandle* bitmap, uint32_t row, const uint16_t* runs, uint32_t column, uint32_t count,
                             uint32_t runCount) {
    if (!bitmap || !runs || !is_compressed(bitmap) || !pixels_fit(bitmap, row, column, count))
        return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t width = (uint32_t)bitmap->Width;
    // pixels_fit lets a span run on into the next row, but this list describes part of a single
    // row, so such a span is refused here.
    if (count > width - column || !run_list_fits(runs, runCount, count)) return KERNEL_ERROR_INVALID_PARAMETER;
    CompressedRowBlock* block = row_block_of(bitmap, row);
    CompressedRowEntry* entry = &block->Rows[row & (ROW_BLOCK_ROWS - 1)];
    if (column == 0 && count == width)
        return store_row_runs(block, entry, runs, runCount) == KERNEL_SUCCESS ? (int)count : KERNEL_ERROR_NO_MEMORY;
    const uint16_t* old = entry->Offset ? row_runs_of(block, entry) : nullptr;
    RunWriter w;
    // The new list is built in RunBuffer and not in place, because the old runs are still being
    // read. Replacing 10 pixels at column 10 of a 100-pixel row joins old columns 0 to 9, the new
    // runs and old columns 20 to 99.
    w.begin(block->RunBuffer);
    copy_run_range(&w, old, entry->RunCount, 0, column);
    copy_run_range(&w, runs, runCount, 0, count);
    copy_run_range(&w, old, entry->RunCount, column + count, width);
    uint16_t* end = w.end();
    if (store_row_runs(block, entry, block->RunBuffer, (uint32_t)(end - block->RunBuffer)) != KERNEL_SUCCESS)
        return KERNEL_ERROR_NO_MEMORY;
    return (int)count;
}

int get_row_runs(BitmapHandle* bitmap, uint8_t* buffer, uint8_t* records, uint32_t row, uint32_t column,
                 uint32_t count) {
    if (!bitmap || !records) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // Only the plain path needs the row buffer; the compressed one works on the stored lists.
    if (is_compressed(bitmap)) return get_compressed_run_range(bitmap, row, records, column, count);
    RowBuffer work(bitmap, buffer);
    if (!work.data) return KERNEL_ERROR_NO_MEMORY;
    return get_bitmap_row_runs(bitmap, work.data, records, row, column, count);
}

int put_row_runs(BitmapHandle* bitmap, uint8_t* buffer, const uint8_t* record, uint32_t row, uint32_t column,
                 uint32_t count) {
    if (!bitmap || !record) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (is_compressed(bitmap)) {
        const int result =
            put_compressed_run_range(bitmap, row, record_runs(record), column, count, record_count(record));
        // Recounted before the result is passed on, whether or not the row was replaced.
        set_compressed_data_size(bitmap);
        return result;
    }
    if (bitmap->BitsPerPixel != 1 || !pixels_fit(bitmap, row, column, count) ||
        count > (uint32_t)bitmap->Width - column || !run_list_fits(record_runs(record), record_count(record), count))
        return KERNEL_ERROR_INVALID_PARAMETER;
    // The bytes the pixels touch are read, the decoded bits merged in at their
    // place and the bytes written back, so neighbouring pixels keep their values.
    const uint32_t skip = column & 7, bytes = (skip + count + 7) / 8;
    RowBuffer work(bitmap, buffer);
    // The pixels are decoded from bit 0 but belong at bit skip of the bytes read, so they need a
    // buffer of their own before the merge.
    uint8_t* decoded = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, bytes, 1, TAG);
    if (!work.data || !decoded) {
        heap_free(decoded);
        return KERNEL_ERROR_NO_MEMORY;
    }
    int result = V_GetBitmapRowCol(bitmap, work.data, row, column, bytes);
    // Without a successful read the buffer does not hold the neighbouring pixels, and writing it
    // back would destroy them.
    if (result >= 0) {
        decode_runs_to_bits(record_runs(record), record_count(record), decoded, 0, count);
        merge_bits(work.data, skip, decoded, count);
        result = V_PutBitmapRowCol(bitmap, work.data, row, column, bytes);
    }
    heap_free(decoded);
    return result;
}

// The caller must provide the room: alternating pixels that begin with a 1 need count + 1 runs,
// which makes 4 + 2 * (count + 1) bytes.
int encode_bits_to_record(uint8_t* record, const uint8_t* source, uint32_t start, uint32_t count) {
    if (!record || !source) return KERNEL_ERROR_INVALID_PARAMETER;
    RunWriter w;
    w.begin(record_runs(record));
    encode_bits(&w, source, start, count);
    set_record_count(record, (uint32_t)(w.end() - record_runs(record)));
    return (int)count;
}

int encode_raster_to_records(uint8_t* records, const uint8_t* raster, int32_t width, int32_t rows) {
    if (!records || !raster || width < 1 || rows < 0) return KERNEL_ERROR_INVALID_PARAMETER;
    // Raster lines are padded to 4 bytes: width 32 gives 63 >> 3 = 7, cut to 4, and width 33 gives
    // 8.
    const uint32_t stride = (((uint32_t)width + 31) >> 3) & ~3u;
    for (int32_t y = 0; y < rows; ++y, raster += stride) {
        encode_bits_to_record(records, raster, 0, (uint32_t)width);
        // Records differ in length, so the step comes from the count just written.
        records += run_record_bytes(records);
    }
    return KERNEL_SUCCESS;
}

int decode_records_to_raster(const uint8_t* records, uint8_t* raster, int32_t width, int32_t rows) {
    if (!records || !raster || width < 1 || rows < 0) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t stride = (((uint32_t)width + 31) >> 3) & ~3u;
    for (int32_t y = 0; y < rows; ++y, raster += stride) {
        // The caller vouches for the records: the runs are not compared with width here, and each
        // count decides where the next record begins.
        decode_runs_to_bits(record_runs(records), record_count(records), raster, 0, (uint32_t)width);
        records += run_record_bytes(records);
    }
    return KERNEL_SUCCESS;
}

int reverse_compressed_row(BitmapHandle* bitmap, uint32_t row) {
    if (!bitmap || !is_compressed(bitmap) || row >= (uint32_t)bitmap->Height) return KERNEL_ERROR_INVALID_PARAMETER;
    CompressedRowBlock* block = row_block_of(bitmap, row);
    CompressedRowEntry* entry = &block->Rows[row & (ROW_BLOCK_ROWS - 1)];
    // A row without a stored list has no runs to reorder.
    if (!entry->Offset) return KERNEL_SUCCESS;
    uint32_t n = entry->RunCount;
    const bool leadingZeros = row_runs_of(block, entry)[0] > 0;
    // A list must begin with a 0-run: an even list that begins with 0 bits gets a
    // 0-long last run, which the reversal puts first.
    if (leadingZeros && n % 2 == 0) {
        // The call may move the block or the whole heap, so the runs are addressed afresh after
        // it.
        const uint32_t offset = row_heap_realloc(&block->RowHeap, entry->Offset, 2 * n + 2);
        if (!offset) return KERNEL_ERROR_NO_MEMORY;
        entry->Offset = offset;
        row_runs_of(block, entry)[n++] = 0;
        entry->RunCount = n;
    }
    uint16_t* runs = row_runs_of(block, entry);
    // An odd list is reversed whole: 3 2 4 becomes 4 2 3. An even list gets here only with a
    // 0-long first run, which stays in place: 0 2 3 1 becomes 0 1 3 2. The list 3 2 was extended
    // to 3 2 0 above and becomes 0 2 3, while 0 2 3 becomes 3 2 0 and loses its last run below.
    uint16_t* lo = n % 2 ? runs : runs + 1;
    for (uint16_t* hi = runs + n - 1; lo < hi; ++lo, --hi) {
        const uint16_t t = *lo;
        *lo = *hi;
        *hi = t;
    }
    // An odd list that began with 1 bits now ends in its 0-long first run.
    if (!leadingZeros && n % 2) entry->RunCount = n - 1;
    return KERNEL_SUCCESS;
}

int mirror_run_records(const uint8_t* records, uint8_t* output, uint32_t rows) {
    if (!records || !output) return KERNEL_ERROR_INVALID_PARAMETER;
    for (uint32_t y = 0; y < rows; ++y) {
        const uint32_t n = record_count(records);
        const uint16_t* runs = record_runs(records);
        uint16_t* out = record_runs(output);
        uint32_t m = 0;
        if (n) {
            // An even list ends in a 1-run, so its mirror image needs a 0-long run in front: 3 2
            // becomes 0 2 3.
            if (n % 2 == 0) out[m++] = 0;
            // A 0-long first run is left out, since it would end up as a useless last one: 0 2 3
            // becomes 3 2.
            const uint32_t lowest = runs[0] == 0 ? 1 : 0;
            for (uint32_t i = n; i-- > lowest;) out[m++] = runs[i];
        }
        set_record_count(output, m);
        // A mirrored list may be one run longer or shorter than its source, so the two pointers
        // advance separately, and output may need 2 bytes more for a row.
        records += 4 + 2 * n;
        output += 4 + 2 * m;
    }
    return KERNEL_SUCCESS;
}

int flip_run_records(const uint8_t* records, uint8_t* output, uint32_t rows) {
    if (!records || !output) return KERNEL_ERROR_INVALID_PARAMETER;
    // Records have no fixed size, so a first pass adds up their bytes and the second fills output
    // from its end. Records of 8, 12 and 6 bytes land at offsets 18, 6 and 0. The two areas must
    // not overlap.
    uint64_t total = 0;
    const uint8_t* r = records;
    for (uint32_t y = 0; y < rows; ++y) {
        total += run_record_bytes(r);
        r += run_record_bytes(r);
    }
    uint8_t* end = output + total;
    for (uint32_t y = 0; y < rows; ++y) {
        const uint32_t bytes = run_record_bytes(records);
        end -= bytes;
        memcpy(end, records, bytes);
        records += bytes;
    }
    return KERNEL_SUCCESS;
}

int place_row_with_margins(BitmapHandle* destination, BitmapHandle* source, uint32_t row, int32_t margin,
                           uint32_t colour) {
    if (!destination || !source || !is_compressed(destination) || !is_compressed(source) || margin < 0 || colour > 1 ||
        row >= (uint32_t)destination->Height || row >= (uint32_t)source->Height ||
        (int64_t)margin + source->Width > destination->Width)
        return KERNEL_ERROR_INVALID_PARAMETER;
    uint16_t scratch;
    const uint16_t* runs;
    const uint32_t n = stored_runs(source, row, &scratch, &runs);
    CompressedRowBlock* block = row_block_of(destination, row);
    CompressedRowEntry* entry = &block->Rows[row & (ROW_BLOCK_ROWS - 1)];
    RunWriter w;
    w.begin(block->RunBuffer);
    // Left margin, source row and right margin add up to the destination width: a margin of 10 and
    // a 100-pixel source in a 150-pixel row leave 40 on the right. The check above keeps that rest
    // from being negative.
    w.add(colour, (uint32_t)margin);
    copy_run_range(&w, runs, n, 0, (uint32_t)source->Width);
    w.add(colour, (uint32_t)(destination->Width - margin - source->Width));
    uint16_t* end = w.end();
    return store_row_runs(block, entry, block->RunBuffer, (uint32_t)(end - block->RunBuffer));
}

// Prepares state r to build destination row r, so states needs one element for each row. Lists
// already stored in the destination are dropped. A state keeps pointers to the row's entry and
// block but not to its runs, because the heap may move while lists grow.
int init_column_states(BitmapHandle* destination, ColumnState* states) {
    if (!destination || !states || !is_compressed(destination)) return KERNEL_ERROR_INVALID_PARAMETER;
    for (uint32_t r = 0; r < (uint32_t)destination->Height; ++r) {
        CompressedRowBlock* block = row_block_of(destination, r);
        CompressedRowEntry* entry = &block->Rows[r & (ROW_BLOCK_ROWS - 1)];
        clear_row_runs(block, entry);
        states[r] = {0, COLUMN_NO_ONES, entry, block};
    }
    return KERNEL_SUCCESS;
}

int append_runs_to_column_lists(BitmapHandle* destination, ColumnState* states, const uint16_t* runs,
                                uint32_t runCount) {
    if (!destination || !states || !runs) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t height = destination->Height > 0 ? (uint32_t)destination->Height : 0;
    // One source row adds one pixel to each destination row, with source pixel i going to state i.
    uint32_t i = 0;
    for (uint32_t k = 0; k < runCount && i < height; ++k) {
        // Even-numbered runs are zeros. With height 8, the runs 2 3 give a 1 to states 2, 3 and 4
        // and a 0 to the others.
        const uint32_t bit = k & 1;
        for (uint32_t end = i + runs[k] < height ? i + runs[k] : height; i < end; ++i)
            if (column_bit(&states[i], bit) != KERNEL_SUCCESS) return KERNEL_ERROR_NO_MEMORY;
    }
    // States past the end of the runs still get a 0; otherwise their rows would fall a pixel
    // behind the rest.
    for (; i < height; ++i)
        if (column_bit(&states[i], 0) != KERNEL_SUCCESS) return KERNEL_ERROR_NO_MEMORY;
    return KERNEL_SUCCESS;
}

int append_bits_to_column_lists(BitmapHandle* destination, ColumnState* states, const uint8_t* rows, uint32_t stride,
                                uint32_t count) {
    if (!destination || !states || !rows) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t height = destination->Height > 0 ? (uint32_t)destination->Height : 0;
    // The eight states of a byte column take their bits row by row, one byte read for eight pixels.
    for (uint32_t i = 0; i < height; i += 8) {
        // Going down one byte column at a time gives the same lists as going row by row, because
        // each state depends only on its own bits, and those still arrive in row order.
        ColumnState* s = &states[i];
        // The last byte column may be partly used: height 20 leaves 4 states for the third byte,
        // whose low 4 bits are ignored.
        const uint32_t m = height - i < 8 ? height - i : 8;
        const uint8_t* at = rows + (i >> 3);
        for (uint32_t k = 0; k < count; ++k, at += stride) {
            const uint32_t v = *at;
            for (uint32_t b = 0; b < m; ++b)
                if (column_bit(&s[b], (v >> (7 - b)) & 1) != KERNEL_SUCCESS) return KERNEL_ERROR_NO_MEMORY;
        }
    }
    return KERNEL_SUCCESS;
}

int append_runs_to_row_lists(CompressedRowBlock* block, ColumnState* states, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        ColumnState* s = &states[i];
        const uint16_t pair[2] = {s->ZeroCount, s->OneCount};
        // With no ones pending, OneCount holds only the marker, so the zero count alone is stored.
        const uint32_t n = s->OneCount == COLUMN_NO_ONES ? 1 : 2;
        // Exact mode cuts the block down to the finished list and gives back room left by doubling
        // or by reserve_column_lists. The list may now end in a single 0-run, after which further
        // pairs would no longer line up, so this must be the last append.
        if (append_to_row(block, s->RowEntry, pair, n, 4, true) != KERNEL_SUCCESS) return KERNEL_ERROR_NO_MEMORY;
    }
    return KERNEL_SUCCESS;
}

// Counts, for each column, a 1 with a 0 below it, which is where column_bit closes a pair. Run
// over successive source rows, it yields the counts that reserve_column_lists takes; the caller
// clears pairs beforehand. Rows are read in units of 4 bytes and must be padded accordingly.
void count_falling_bits(uint32_t* pairs, const uint8_t* previous, const uint8_t* current, uint32_t width) {
    for (uint32_t at = 0; at < width; at += 32, previous += 4, current += 4) {
        uint32_t p, c;
        memcpy(&p, previous, 4);
        memcpy(&c, current, 4);
        // Most significant bit first: bit 31 of the swapped word is pixel at.
        for (uint32_t x = __builtin_bswap32(p & ~c); x; x &= x - 1) {
            // The lowest set bit is taken first and then cleared by x &= x - 1; bit 29, for
            // example, stands for pixel at + 2.
            const uint32_t k = 31 - (uint32_t)__builtin_ctz(x);
            // Padding bits behind the last pixel have no column and are skipped.
            if (at + k < width) ++pairs[at + k];
        }
    }
}

// Gives each destination row its block in advance, so that appending pairs need not keep resizing
// it. It needs the states from init_column_states and must run before the first pixel is added,
// because it clears the lists. A row with 5 pairs and 70000 source rows gets 4 * (5 + 2 + 1) = 32
// bytes.
int reserve_column_lists(BitmapHandle* destination, ColumnState* states, const uint32_t* pairs, uint32_t sourceRows) {
    if (!destination || !states || !pairs || !is_compressed(destination)) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t height = (uint32_t)destination->Height;
    // Runs of state i: its pairs, one more pair per 32767 source rows, the closing pair.
    auto bytes = [&](uint32_t i) { return 4 * ((uint64_t)pairs[i] + sourceRows / COLUMN_LONGEST + 1); };
    for (uint32_t first = 0; first < height;) {
        CompressedRowBlock* block = states[first].RowBlock;
        uint32_t last = first;
        uint64_t total = 0;
        // The group ends at the first state with another RowBlock, as each block has its own heap.
        // Block headers are counted along with the data.
        for (; last < height && states[last].RowBlock == block; ++last) total += bytes(last) + ROW_HEAP_BLOCK_HEADER;
        // One growth of the heap for all of its rows, then one block per row.
        if (total > 0xFFFFFFFFu - 2 * ROW_HEAP_STEP) return KERNEL_ERROR_NO_MEMORY;
        // One free block that holds the whole total is enough for the allocations below, which
        // then need no further growth.
        if (!row_heap_find_fit(block->RowHeap, (uint32_t)total) && !grow_row_heap(&block->RowHeap, (uint32_t)total))
            return KERNEL_ERROR_NO_MEMORY;
        for (uint32_t i = first; i < last; ++i) {
            CompressedRowEntry* entry = states[i].RowEntry;
            clear_row_runs(block, entry);
            const uint32_t offset = row_heap_alloc(&block->RowHeap, (uint32_t)bytes(i));
            if (!offset) return KERNEL_ERROR_NO_MEMORY;
            entry->Offset = offset;
        }
        first = last;
    }
    set_compressed_data_size(destination);
    return KERNEL_SUCCESS;
}

// Stores the pair that each state still holds, without which the rows would lack their last
// pixels. Call it once, after the last source row. States are handed over in groups that share a
// RowBlock, because append_runs_to_row_lists works on a single heap.
int finish_column_lists(BitmapHandle* destination, ColumnState* states) {
    if (!destination || !states || !is_compressed(destination)) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t height = (uint32_t)destination->Height;
    int result = KERNEL_SUCCESS;
    for (uint32_t first = 0; first < height && result == KERNEL_SUCCESS;) {
        uint32_t last = first + 1;
        while (last < height && states[last].RowBlock == states[first].RowBlock) ++last;
        result = append_runs_to_row_lists(states[first].RowBlock, states + first, last - first);
        first = last;
    }
    // Refreshed even when an append failed, since other rows may have changed size by then.
    set_compressed_data_size(destination);
    return result;
}
