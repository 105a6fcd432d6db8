// Compressed 1-bit rows: the row blocks, the run codec and the row reads and
// writes that row access and the stores hand over.
//
// The encoder takes the source 32 bits at a time and finds each change of
// colour with a count of leading zeros, so long runs cost one step per word;
// the decoder clears the destination and fills the 1-runs with byte stores.
#include "src/kernel/c/krn/common/compressed.h"
#include <string.h>
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Turns packed 1-bit pixels into lists of run lengths and back, and keeps those lists per row in
// the heap of the row's block. A write streams old pixels, source bits and old pixels again
// through a RunWriter into the block's RunBuffer, and store_row_runs then copies the finished list
// into the heap. A read finds the row's entry and expands its runs. All rows of a block share that
// RunBuffer and heap, so one list must be stored before the next is begun, and heap pointers go
// stale at each store.
const char* const TAG = "compressed.cpp";

// Adds the top k bits (1..32) of v.
inline void feed_word(RunWriter* w, uint32_t v, uint32_t k) {
    // Inverting for open colour 1 lets one search for the first 1 bit find the next colour change
    // for either colour.
    uint32_t x = w->colour ? ~v : v;  // a 1 in x is a bit of the other colour
    if (k == 32 && x == 0) {
        w->grow(32);
        return;
    }
    for (;;) {
        // Bits below the top k may be anything, as n >= k ends the loop before they count. With
        // colour 0, k = 4 and v = 0x30000000, n is 2: a run of 2 zeros is stored, x becomes
        // 0x3FFFFFFF, and the next n of 2 reaches the remaining k = 2, leaving 2 ones open. The
        // test for 0 is needed because __builtin_clz is undefined there.
        const uint32_t n = x ? (uint32_t)__builtin_clz(x) : 32;
        if (n >= k) {
            w->grow(k);
            return;
        }
        w->grow(n);
        k -= n;
        x <<= n;  // n < k <= 32
        *w->next++ = (uint16_t)w->open;
        w->open = 0;
        w->colour ^= 1;
        // What remains starts with a bit of the new colour, so after this flip its top bit is 0
        // and the next n is at least 1; the loop therefore always advances.
        x = ~x;
    }
}

// Sets bits [a, b) of dest (most significant bit first).
inline void set_bits(uint8_t* dest, uint32_t a, uint32_t b) {
    // The bits are ORed in, so the destination must have been cleared before. For a = 3, b = 6 the
    // head mask is 0x1F and the tail mask 0xFC; both fall in byte 0 and their AND, 0x1C, sets bits
    // 3 to 5.
    if (a >= b) return;
    const uint32_t first = a >> 3, last = (b - 1) >> 3;
    const uint8_t head = (uint8_t)(0xFFu >> (a & 7)), tail = (uint8_t)(0xFFu << (7 - ((b - 1) & 7)));
    if (first == last) {
        dest[first] |= head & tail;
        return;
    }
    dest[first] |= head;
    if (last > first + 1) memset(dest + first + 1, 0xFF, last - first - 1);
    dest[last] |= tail;
}

// The row's list rebuilt: its pixels before start, n source bits from bit 0,
// its pixels after start + n; then stored.
int write_row_piece(CompressedRowBlock* block, CompressedRowEntry* entry, uint32_t width, const uint8_t* source,
                    uint32_t start, uint32_t n) {
    // The old list is read from the heap while the new one grows in RunBuffer, so the two never
    // overlap. This pointer must not be used after the store, which may move the heap.
    const uint16_t* old = entry->Offset ? row_runs_of(block, entry) : nullptr;
    RunWriter w;
    w.begin(block->RunBuffer);
    copy_run_range(&w, old, entry->RunCount, 0, start);
    encode_bits(&w, source, 0, n);
    copy_run_range(&w, old, entry->RunCount, start + n, width);
    uint16_t* end = w.end();
    return store_row_runs(block, entry, block->RunBuffer, (uint32_t)(end - block->RunBuffer));
}

// Compares in 64 bits so that byte counts times 8 cannot wrap; the smaller value has to fit 32
// bits.
uint32_t min32(uint64_t a, uint64_t b) { return (uint32_t)(a < b ? a : b); }

}  // namespace

// Works in three stages: the rest of a partly used first byte, whole 32-bit words, then the last 1
// to 31 bits. Start 13 with count 40 gives 3 bits from byte 1, one word, and 5 bits from one more
// byte.
void encode_bits(RunWriter* w, const uint8_t* src, uint32_t start, uint32_t count) {
    src += start >> 3;
    start &= 7;
    if (start && count) {
        const uint32_t k = count < 8 - start ? count : 8 - start;
        // The shift pushes the bits before start out at the top, so the first wanted bit lands in
        // bit 31.
        feed_word(w, (uint32_t)src[0] << (24 + start), k);
        ++src;
        count -= k;
    }
    for (; count >= 32; count -= 32, src += 4) {
        uint32_t v;
        memcpy(&v, src, 4);
        // The swap puts the first byte on top on a little-endian machine, matching the pixel order
        // that feed_word expects.
        feed_word(w, __builtin_bswap32(v), 32);
    }
    if (count) {
        uint32_t v = 0;
        // Reads just the bytes that hold wanted bits, so the source needs no padding up to a full
        // word.
        for (uint32_t i = 0; i < (count + 7) / 8; ++i) v |= (uint32_t)src[i] << (24 - 8 * i);
        feed_word(w, v, count);
    }
}

// Clips each run to [from, to) and hands it to the writer, which drops empty pieces; a stretch
// split as 65535, 0, rest is thus merged and split afresh. Runs {3, 4, 5} with range 2 to 8 add 1
// zero, 4 ones and 1 zero.
void copy_run_range(RunWriter* w, const uint16_t* runs, uint32_t runCount, uint32_t from, uint32_t to) {
    if (from >= to) return;
    uint32_t pos = 0, colour = 0;
    if (runs) {
        for (uint32_t i = 0; i < runCount && pos < to; ++i, colour ^= 1) {
            const uint32_t end = pos + runs[i];
            if (end > from) w->add(colour, (end < to ? end : to) - (pos > from ? pos : from));
            pos = end;
        }
    }
    // A null or short list is completed with 0 bits, so the writer always receives exactly to -
    // from pixels.
    if (pos < to) w->add(0, to - (pos > from ? pos : from));
}

int run_list_fits(const uint16_t* runs, uint32_t runCount, uint32_t width) {
    // The count is checked before any run is read, which bounds the loop; the 64-bit sum below
    // cannot wrap.
    if (!runs || runCount == 0 || runCount > (uint64_t)width + 1) return 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < runCount; ++i) sum += runs[i];
    return sum == width;
}

CompressedRowBlock* create_row_block(uint32_t rows, int32_t width) {
    if (rows == 0 || rows > ROW_BLOCK_ROWS || width < 1) return nullptr;
    CompressedRowBlock* block =
        (CompressedRowBlock*)kernel_allocator(KERNEL_MEMORY_HEAP, 1, row_block_bytes(rows), 1, TAG);
    if (!block) return nullptr;
    block->RunBufferSize = (uint32_t)width * 2 + 8;
    block->RunBuffer = (uint16_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, (uint32_t)width + 4, 2, TAG);
    bool ok = block->RunBuffer != nullptr;
    if (ok && (uint32_t)width >= LONGEST_RUN + 1) {
        // The count word, then two copies of at most 2 x (Width / 65535) + 1 runs.
        const uint32_t most = 2 * ((uint32_t)width / LONGEST_RUN) + 1;
        block->WideEmptyRow = (uint32_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, most + 1, 4, TAG);
        ok = block->WideEmptyRow != nullptr;
        if (ok) block->WideEmptyRow[0] = write_long_run((uint16_t*)(block->WideEmptyRow + 1), (uint32_t)width);
    }
    if (ok) {
        // The first heap request is a 64th of the block's pixel count: 100 rows of 640 pixels ask
        // for 1000. It is capped at 32 bits, and a result of 0 becomes 32.
        const uint64_t request = ((uint64_t)rows * (uint32_t)width) >> 6;
        block->RowHeap = create_row_heap(request > 0xFFFFFFFFu ? 0xFFFFFFFFu : request ? (uint32_t)request : 32);
        ok = block->RowHeap != nullptr;
    }
    if (!ok) {
        // The same cleanup serves whichever allocation failed, so it may be handed a block that is
        // only partly filled.
        free_row_block(block);
        return nullptr;
    }
    return block;
}

void free_row_block(CompressedRowBlock* block) {
    if (!block) return;
    free_row_heap(block->RowHeap);
    heap_free(block->WideEmptyRow);
    heap_free(block->RunBuffer);
    heap_free(block);
}

int create_row_blocks(BitmapHandle* bitmap) {
    const uint32_t count = row_block_count(bitmap->Height);
    // At least one slot is requested, so a bitmap without rows still gets a table.
    CompressedRowBlock** table =
        (CompressedRowBlock**)kernel_allocator(KERNEL_MEMORY_HEAP, 1, count ? count : 1, sizeof(void*), TAG);
    if (!table) return 0;
    for (uint32_t k = 0; k < count; ++k) {
        // The last block takes what is left: a height of 70000 gives blocks of 32768, 32768 and
        // 4464 rows.
        const uint32_t rows = min32((uint32_t)bitmap->Height - ROW_BLOCK_ROWS * k, ROW_BLOCK_ROWS);
        table[k] = create_row_block(rows, bitmap->Width);
        if (!table[k]) {
            while (k--) free_row_block(table[k]);
            heap_free(table);
            return 0;
        }
    }
    // Set only once every block exists, so a failure leaves pData as it was.
    bitmap->pData = (uint8_t*)table;
    return 1;
}

void free_row_blocks(BitmapHandle* bitmap) {
    CompressedRowBlock** table = row_block_table(bitmap);
    if (table) {
        for (uint32_t k = row_block_count(bitmap->Height); k-- > 0;) free_row_block(table[k]);
        heap_free(table);
    }
    bitmap->pData = nullptr;
}

uint32_t encode_bits_to_runs(uint16_t** cursor, int32_t head, uint32_t colour, const uint8_t* src, uint32_t bits,
                             uint32_t trailing, uint32_t trailingColour) {
    RunWriter w;
    w.begin(*cursor, head > 0 ? (uint32_t)head : 0, colour);
    // The skipped bits are part of bits: head -3 with 16 bits encodes bits 3 to 15, which is 13
    // pixels.
    const uint32_t skip = head < 0 ? (uint32_t)-head : 0;
    if (bits > skip) encode_bits(&w, src, skip, bits - skip);
    if (trailing) w.add(trailingColour, trailing);
    const uint32_t last = w.colour;
    *cursor = w.end();
    return last ^ 1;
}

int decode_runs_to_bits(const uint16_t* runs, uint32_t runCount, uint8_t* dest, uint32_t start, uint32_t count) {
    // Clearing first means only the 1-runs need writing, and pixels beyond the end of the list
    // come out as 0.
    memset(dest, 0, ((uint64_t)count + 7) / 8);
    if (!runs) return 1;
    const uint64_t end = (uint64_t)start + count;
    uint64_t pos = 0;
    for (uint32_t i = 0; i < runCount && pos < end; ++i) {
        const uint64_t next = pos + runs[i];
        // Odd indexes are the 1-runs. For runs {3, 4, 5}, start 2 and count 8, the run covering
        // pixels 3 to 6 sets destination bits 1 to 4, giving 0x78 in the first byte.
        if ((i & 1) && next > start)
            set_bits(dest, (uint32_t)((pos > start ? pos : start) - start),
                     (uint32_t)((next < end ? next : end) - start));
        pos = next;
    }
    return 1;
}

void decode_runs_from_byte(const uint16_t* runs, uint32_t runCount, uint8_t* dest, uint32_t start, uint32_t count) {
    if (!runs) {
        dest[0] = 0;
        return;
    }
    // The count is not widened by the pixels the rounding adds in front: start 13 with count 8
    // yields pixels 8 to 15.
    decode_runs_to_bits(runs, runCount, dest, start & ~7u, count);
}

int decode_record_to_bits(const uint8_t* record, uint8_t* dest, uint32_t start, uint32_t count) {
    if (!record || !dest) return KERNEL_ERROR_INVALID_PARAMETER;
    uint32_t n;
    memcpy(&n, record, 4);
    return decode_runs_to_bits((const uint16_t*)(record + 4), n, dest, start, count);
}

uint32_t write_long_run(uint16_t* list, uint32_t length) {
    RunWriter w;
    w.begin(list, length);
    const uint32_t m = (uint32_t)(w.end() - list);
    // The list must have room for twice the returned count.
    memcpy(list + m, list, m * sizeof(uint16_t));
    return m;
}

uint32_t empty_row_runs(const CompressedRowBlock* block, int32_t width, uint16_t* scratch, const uint16_t** runs) {
    if (block->WideEmptyRow) {
        *runs = (const uint16_t*)(block->WideEmptyRow + 1);
        return block->WideEmptyRow[0];
    }
    // Without a WideEmptyRow the width is below 65536 and fits one run. The result then points
    // into scratch, which must live as long as the runs are used.
    scratch[0] = (uint16_t)width;
    *runs = scratch;
    return 1;
}

// An unchanged run count overwrites the data block in place; otherwise the heap allocates or
// resizes. The given runs must not lie in this heap, since it may move before they are copied.
int store_row_runs(CompressedRowBlock* block, CompressedRowEntry* entry, const uint16_t* runs, uint32_t runCount) {
    const uint32_t bytes = runCount * 2;
    uint32_t offset = entry->Offset;
    if (!offset) offset = row_heap_alloc(&block->RowHeap, bytes);
    else if (entry->RunCount != runCount) offset = row_heap_realloc(&block->RowHeap, offset, bytes);
    if (!offset) return KERNEL_ERROR_NO_MEMORY;
    // The entry changes only after the heap has delivered an offset, so a refusal leaves both of
    // its fields alone. The destination address is taken afterwards, from the heap's current
    // position.
    entry->Offset = offset;
    entry->RunCount = runCount;
    memcpy(row_runs_of(block, entry), runs, bytes);
    return KERNEL_SUCCESS;
}

void clear_row_runs(CompressedRowBlock* block, CompressedRowEntry* entry) {
    if (entry->Offset) row_heap_free(block->RowHeap, entry->Offset);
    entry->Offset = 0;
    // Offset and RunCount are reset together, because readers pass RunCount along even for an
    // empty row.
    entry->RunCount = 0;
}

int get_compressed_row_bits(BitmapHandle* bitmap, uint32_t row, uint8_t* buffer, uint32_t column, uint32_t count) {
    const uint32_t width = (uint32_t)bitmap->Width;
    uint32_t start = column & ~7u;
    if (start >= width) return KERNEL_ERROR_INVALID_PARAMETER;
    for (uint32_t left = count; left && row < (uint32_t)bitmap->Height; ++row, start = 0) {
        // Pixels and buffer bytes are counted separately: n stops at Width, while step below also
        // passes over the line's padding. With width 100, 16 bytes per line, column 20 and count
        // 20, the first row decodes 84 pixels from column 16 and takes 14 bytes; the next decodes
        // 48 pixels into the last 6.
        const uint32_t n = min32(width - start, 8ull * left);
        const CompressedRowBlock* block = row_block_of(bitmap, row);
        const CompressedRowEntry* entry = &block->Rows[row & (ROW_BLOCK_ROWS - 1)];
        decode_runs_to_bits(entry->Offset ? row_runs_of((CompressedRowBlock*)block, entry) : nullptr, entry->RunCount,
                            buffer, start, n);
        const uint32_t step = min32(bitmap->BytesPerLine - start / 8, left);
        buffer += step;
        left -= step;
    }
    // The full count is returned even when the rows ended before the buffer did.
    return (int)count;
}

int put_compressed_row_bits(BitmapHandle* bitmap, uint32_t row, const uint8_t* buffer, uint32_t column,
                            uint32_t count) {
    const uint32_t width = (uint32_t)bitmap->Width;
    uint32_t start = column & ~7u;
    if (start >= width) return KERNEL_ERROR_INVALID_PARAMETER;
    for (uint32_t left = count; left && row < (uint32_t)bitmap->Height; ++row, start = 0) {
        const uint32_t n = min32(width - start, 8ull * left);
        CompressedRowBlock* block = row_block_of(bitmap, row);
        CompressedRowEntry* entry = &block->Rows[row & (ROW_BLOCK_ROWS - 1)];
        // A piece covering the whole row keeps none of the old pixels, so the old runs are
        // released before the new list asks for space. If that store then fails the row is empty,
        // and rows written earlier in the call keep their new pixels.
        if (n == width) clear_row_runs(block, entry);
        if (write_row_piece(block, entry, width, buffer, start, n) != KERNEL_SUCCESS) return KERNEL_ERROR_NO_MEMORY;
        const uint32_t step = min32(bitmap->BytesPerLine - start / 8, left);
        buffer += step;
        left -= step;
    }
    return (int)count;
}

int put_compressed_column_bits(BitmapHandle* bitmap, uint32_t row, uint8_t source, uint32_t column, uint32_t count) {
    const uint32_t width = (uint32_t)bitmap->Width;
    // Unlike the row calls, an unaligned column is refused here and not rounded down.
    if ((column & 7) || column >= width || row >= (uint32_t)bitmap->Height) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t n = min32(min32(count, 8), width - column);
    CompressedRowBlock* block = row_block_of(bitmap, row);
    CompressedRowEntry* entry = &block->Rows[row & (ROW_BLOCK_ROWS - 1)];
    if (n == width) clear_row_runs(block, entry);
    return write_row_piece(block, entry, width, &source, column, n);
}

int store_new_row_runs(BitmapHandle* bitmap, CompressedRowBlock* block, CompressedRowEntry* entry,
                       const uint8_t* source, uint32_t column, uint32_t count) {
    const uint32_t width = (uint32_t)bitmap->Width;
    // Comparing against width - column avoids a sum that could wrap.
    if (column >= width || count > width - column) return KERNEL_ERROR_INVALID_PARAMETER;
    clear_row_runs(block, entry);
    return write_row_piece(block, entry, width, source, column, count);
}

// Builds the whole row in one pass, alternating kept pixels and source ranges, and stores it once.
// Offset 10 with boundaries {0, 4, 6, 9} puts source bits 0 to 3 at pixels 10 to 13, keeps 14 and
// 15, and puts bits 6 to 8 at 16 to 18.
int put_compressed_row_segments(BitmapHandle* bitmap, const uint8_t* source, uint32_t row, int32_t offset,
                                const uint32_t* boundaries, uint32_t count) {
    if (count < 2) return KERNEL_SUCCESS;
    if (!source || !boundaries || row >= (uint32_t)bitmap->Height) return KERNEL_ERROR_INVALID_PARAMETER;
    const int64_t width = bitmap->Width;
    CompressedRowBlock* block = row_block_of(bitmap, row);
    CompressedRowEntry* entry = &block->Rows[row & (ROW_BLOCK_ROWS - 1)];
    const uint16_t* old = entry->Offset ? row_runs_of(block, entry) : nullptr;
    RunWriter w;
    w.begin(block->RunBuffer);
    int64_t pos = 0;
    bool changed = false;
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        // 64-bit signed arithmetic keeps a negative offset or a large boundary from wrapping
        // before the clipping.
        int64_t a = (int64_t)boundaries[i] + offset, b = (int64_t)boundaries[i + 1] + offset;
        if (a < 0) a = 0;
        if (b > width) b = width;
        if (a >= b) continue;
        // Up to here only RunBuffer has been written, so the stored row is still intact on this
        // return. Ranges that merely touch (a equal to pos) are accepted.
        if (a < pos) return KERNEL_ERROR_INVALID_PARAMETER;  // ranges overlap or are out of order
        copy_run_range(&w, old, entry->RunCount, (uint32_t)pos, (uint32_t)a);
        // Subtracting the offset from the clipped start skips the source bits cut off at the left:
        // with offset -5, a range starting at 0 is clipped to pixel 0 and read from bit 5.
        encode_bits(&w, source, (uint32_t)(a - offset), (uint32_t)(b - a));
        pos = b;
        changed = true;
    }
    if (!changed) return KERNEL_SUCCESS;
    copy_run_range(&w, old, entry->RunCount, (uint32_t)pos, (uint32_t)width);
    uint16_t* end = w.end();
    return store_row_runs(block, entry, block->RunBuffer, (uint32_t)(end - block->RunBuffer));
}

uint64_t get_compressed_data_size(const BitmapHandle* bitmap) {
    CompressedRowBlock** table = row_block_table(bitmap);
    if (!table) return 0;
    uint64_t total = 0;
    for (uint32_t k = 0, n = row_block_count(bitmap->Height); k < n; ++k)
        if (table[k] && table[k]->RowHeap) total += table[k]->RowHeap->TotalSize;
    return total;
}

int set_compressed_data_size(BitmapHandle* bitmap) {
    return set_bitmap_data_size(bitmap, get_compressed_data_size(bitmap));
}

int compact_compressed_bitmap(BitmapHandle* bitmap) {
    if (!bitmap || (bitmap->Flags & (BITMAP_ALLOCATED | BITMAP_COMPRESSED)) != (BITMAP_ALLOCATED | BITMAP_COMPRESSED))
        return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    int result = KERNEL_SUCCESS;
    CompressedRowBlock** table = row_block_table(bitmap);
    for (uint32_t k = row_block_count(bitmap->Height); k-- > 0;) {
        if (!table[k] || !trim_row_heap(&table[k]->RowHeap)) {
            result = KERNEL_FAILURE;
            break;
        }
    }
    // Runs after a failure too, as the heaps trimmed before it have already changed the total.
    set_compressed_data_size(bitmap);
    return result;
}

int grow_compressed_heaps(BitmapHandle* bitmap, uint32_t total) {
    if (!bitmap || (bitmap->Flags & (BITMAP_ALLOCATED | BITMAP_COMPRESSED)) != (BITMAP_ALLOCATED | BITMAP_COMPRESSED))
        return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t count = row_block_count(bitmap->Height);
    // Also keeps the division by count below from dividing by zero.
    if (!count) return KERNEL_SUCCESS;
    CompressedRowBlock** table = row_block_table(bitmap);
    for (uint32_t k = count; k-- > 0;) {
        // The division drops the remainder: a total of 100 over 3 blocks grows each by 33. The
        // size is stored after each heap, so it is current even when a later one refuses.
        const int grown = grow_row_heap(&table[k]->RowHeap, total / count);
        set_compressed_data_size(bitmap);
        if (!grown) return KERNEL_FAILURE;
    }
    return KERNEL_SUCCESS;
}
