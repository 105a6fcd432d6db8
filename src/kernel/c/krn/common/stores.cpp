// Column, segment and pixel stores.
//
// Pixels of 1 to 7 bits are bit fields counted from the most significant bit
// of a row's first byte; 12-bit samples are three nibbles each, counted from
// the least significant nibble of the first byte (sample 2k is the low 12 bits
// of the little-endian word at byte 3k, sample 2k + 1 the high 12 bits of the
// word at 3k + 1); deeper pixels are whole bytes. Every partial write merges
// into the bytes it shares, so bits outside the pixels written never change.
#include "src/kernel/c/krn/common/stores.h"
#include <string.h>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/tiles.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// How a depth's pixels lie in a row: in bits (most significant first), in
// nibbles (least significant first) or in bytes; unitsPerPixel of them.
enum UnitKind { UNITS_NONE, UNITS_BITS, UNITS_NIBBLES, UNITS_BYTES };
// For the depths row_packing knows, unitsPerPixel times unitBits is the pixel's size in bits:
// 12-bit pixels are 3 units of 4, 24-bit pixels 3 units of 8. Callers multiply pixel indexes by
// unitsPerPixel and use unitBits to turn units into byte positions.
struct Packing {
    UnitKind kind;
    uint32_t unitsPerPixel;
    uint32_t unitBits;
};

// An unlisted depth gives UNITS_NONE with unitBits 0, so a caller must test the kind before it
// divides by unitBits.
Packing row_packing(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7:
        return {UNITS_BITS, (uint32_t)bitsPerPixel, 1};
    case 12:
        return {UNITS_NIBBLES, 3, 4};
    case 8: case 16: case 24: case 32: case 48: case 64:
        return {UNITS_BYTES, (uint32_t)bitsPerPixel / 8, 8};
    default:
        return {UNITS_NONE, 0, 0};
    }
}

// Bits [bit, bit + n) of p, 1 <= n <= 8; the second byte is read only when the
// field reaches into it.
uint32_t read_bits(const uint8_t* p, uint64_t bit, uint32_t n) {
    // The field is cut from a 16-bit window whose top byte is b[0]. With bit = 6 and n = 5, off is
    // 6, the field takes the last 2 bits of b[0] and the first 3 of b[1], and the shift is 16 - 6
    // - 5 = 5.
    const uint8_t* b = p + (bit >> 3);
    const uint32_t off = (uint32_t)(bit & 7);
    uint32_t window = (uint32_t)b[0] << 8;
    if (off + n > 8) window |= b[1];
    return (window >> (16 - off - n)) & ((1u << n) - 1);
}

// The mirror of read_bits, under the same limit of 1 <= n <= 8. For bit = 6 and n = 5 the mask is
// 0x1F << 5 = 0x3E0: 0x03 selects the bits replaced in b[0] and 0xE0 those in b[1]. Excess high
// bits of value are masked off.
void write_bits(uint8_t* p, uint64_t bit, uint32_t n, uint32_t value) {
    uint8_t* b = p + (bit >> 3);
    const uint32_t off = (uint32_t)(bit & 7);
    const uint32_t shift = 16 - off - n;
    const uint32_t mask = ((1u << n) - 1) << shift;
    const uint32_t bits = (value << shift) & mask;
    b[0] = (uint8_t)((b[0] & ~(mask >> 8)) | (bits >> 8));
    // The second byte is touched only when the field reaches into it, so a field that ends in the
    // row's last byte does not access memory past the row.
    if (off + n > 8) b[1] = (uint8_t)((b[1] & ~mask) | bits);
}

void copy_bits(uint8_t* dst, uint64_t dstBit, const uint8_t* src, uint64_t srcBit, uint64_t count) {
    // When both positions have the same offset within their byte, the middle of the run can be
    // moved as whole bytes; only the partial bytes at the ends need merging.
    if (((dstBit ^ srcBit) & 7) == 0) {
        // Bits left before the next byte boundary: an offset of 3 gives 5, and an offset of 0
        // gives 0, not 8, because of the outer mask.
        uint64_t head = (8 - (dstBit & 7)) & 7;
        // A run that ends inside its first byte is finished by the head alone; the whole-byte
        // count and the tail are then zero.
        if (head > count) head = count;
        if (head) {
            write_bits(dst, dstBit, (uint32_t)head, read_bits(src, srcBit, (uint32_t)head));
            dstBit += head;
            srcBit += head;
            count -= head;
        }
        // If bits remain after the head, both positions are on byte boundaries here, which the
        // shifts by 3 in the memcpy rely on.
        const uint64_t whole = count >> 3;
        memcpy(dst + (dstBit >> 3), src + (srcBit >> 3), (size_t)whole);
        dstBit += whole * 8;
        srcBit += whole * 8;
        count -= whole * 8;
        if (count) write_bits(dst, dstBit, (uint32_t)count, read_bits(src, srcBit, (uint32_t)count));
        return;
    }
    // With different offsets, each step fills up to the next destination byte boundary, so a write
    // touches one destination byte while its read may straddle two source bytes. For dstBit 3,
    // srcBit 0 and count 10 the steps are 5 and 5 bits. k is 1 to 8, as read_bits and write_bits
    // require.
    while (count) {
        uint64_t k = 8 - (dstBit & 7);
        if (k > count) k = count;
        write_bits(dst, dstBit, (uint32_t)k, read_bits(src, srcBit, (uint32_t)k));
        dstBit += k;
        srcBit += k;
        count -= k;
    }
}

// Even j is the low half of byte j / 2 and odd j the high half, so nibble 3 is the high half of
// byte 1.
uint32_t get_nibble(const uint8_t* p, uint64_t j) { return (p[j >> 1] >> ((j & 1) * 4)) & 0xF; }

// value must be 0 to 15: for an even j it is combined without a mask, and a larger value would
// spill into the neighbouring nibble. The callers here pass results of get_nibble, which stay in
// that range.
void set_nibble(uint8_t* p, uint64_t j, uint32_t value) {
    uint8_t& b = p[j >> 1];
    b = (j & 1) ? (uint8_t)((b & 0x0F) | (value << 4)) : (uint8_t)((b & 0xF0) | value);
}

void copy_nibbles(uint8_t* dst, uint64_t dstNibble, const uint8_t* src, uint64_t srcNibble, uint64_t count) {
    // Equal parity means both runs split into bytes at the same places: at most one leading
    // nibble, then whole bytes, then at most one trailing nibble. From nibble 3 with count 6 that
    // is 1 nibble, 2 bytes and 1 nibble.
    if (((dstNibble ^ srcNibble) & 1) == 0) {
        if ((dstNibble & 1) && count) {
            set_nibble(dst, dstNibble++, get_nibble(src, srcNibble++));
            --count;
        }
        memcpy(dst + (dstNibble >> 1), src + (srcNibble >> 1), (size_t)(count >> 1));
        // Advances by the even part of count, which is what the memcpy moved, so a remaining odd
        // nibble is taken from the right place.
        dstNibble += count & ~(uint64_t)1;
        srcNibble += count & ~(uint64_t)1;
        if (count & 1) set_nibble(dst, dstNibble, get_nibble(src, srcNibble));
        return;
    }
    // With unequal parity each source byte would be split over two destination bytes, so the
    // nibbles are moved singly.
    for (uint64_t i = 0; i < count; ++i) set_nibble(dst, dstNibble + i, get_nibble(src, srcNibble + i));
}

// Units [srcUnit, srcUnit + count) of src to [dstUnit, ...) of dst.
void copy_units(const Packing& packing, uint8_t* dst, uint64_t dstUnit, const uint8_t* src, uint64_t srcUnit,
                uint64_t count) {
    // Positions and count are in units, not pixels, so callers have already multiplied by
    // unitsPerPixel. In the byte case source and destination must not overlap, because memcpy is
    // used.
    switch (packing.kind) {
    case UNITS_BITS: copy_bits(dst, dstUnit, src, srcUnit, count); break;
    case UNITS_NIBBLES: copy_nibbles(dst, dstUnit, src, srcUnit, count); break;
    case UNITS_BYTES: memcpy(dst + dstUnit, src + srcUnit, (size_t)count); break;
    case UNITS_NONE: break;
    }
}

// One boundary pair clipped to the row after the offset: destination pixels
// [x0, x1) taken from source pixel s0. False when nothing is left.
bool clip_range(const uint32_t* pair, int32_t xOffset, int32_t width, int64_t* x0, int64_t* x1, int64_t* s0) {
    // The sums are formed in 64 bits so that a large boundary or a negative offset cannot wrap.
    // Pair (2, 10) with offset -4 and width 5 gives -2 and 6, clipped to 0 and 5; s0 is then 0 + 4
    // = 4, so source pixels 4 to 8 land on pixels 0 to 4.
    int64_t a = (int64_t)pair[0] + xOffset, b = (int64_t)pair[1] + xOffset;
    if (a < 0) a = 0;
    if (b > width) b = width;
    // This also drops empty pairs, pairs whose end lies before their start, and ranges wholly
    // outside the row.
    if (a >= b) return false;
    *x0 = a;
    *x1 = b;
    *s0 = a - xOffset;
    return true;
}

// Units of one column-store step and where they lie: the column's pixel as
// stored (a whole byte for 1, 4, 8 bits and unknown depths).
struct ColumnUnit {
    Packing packing;
    uint64_t firstUnit;   // of pixel x in the row
    uint32_t firstByte;   // byte of the row where the unit starts
    uint32_t byteCount;   // bytes the unit spans
    bool merged;          // shares its bytes with other pixels
};

// Since x is the same for the whole column, callers compute this once and add only the row offset
// in their loops. The zero initialisation leaves merged false for the depths stored as whole
// bytes.
ColumnUnit column_unit(int32_t bitsPerPixel, uint32_t x) {
    ColumnUnit unit = {};
    switch (bitsPerPixel) {
    case 2: case 3: case 5: case 6: case 7: {
        const uint64_t bit = (uint64_t)x * bitsPerPixel;
        unit.packing = row_packing(bitsPerPixel);
        unit.firstUnit = bit;
        unit.firstByte = (uint32_t)(bit >> 3);
        // Last byte touched minus first, plus one. At 5 bits and x = 3 the field is bits 15 to 19,
        // so it starts in byte 1 and spans 2 bytes; at x = 0 it spans 1.
        unit.byteCount = (uint32_t)((bit + bitsPerPixel - 1) >> 3) - unit.firstByte + 1;
        unit.merged = true;
        break;
    }
    case 12:
        unit.packing = row_packing(12);
        // Three nibbles cover two bytes whether they start on a low or a high nibble. Pixel 1
        // starts at nibble 3, so it takes the high half of byte 1 and all of byte 2.
        unit.firstUnit = 3ull * x;
        unit.firstByte = (uint32_t)(unit.firstUnit >> 1);
        unit.byteCount = 2;
        unit.merged = true;
        break;
    case 16: case 24: case 32: case 48: case 64:
        unit.packing = row_packing(bitsPerPixel);
        unit.firstByte = x * (uint32_t)(bitsPerPixel / 8);
        unit.firstUnit = unit.firstByte;
        unit.byteCount = (uint32_t)bitsPerPixel / 8;
        break;
    // Depths 1 and 4 are bit-packed in row_packing but handled here as the whole byte holding x,
    // so the store replaces the neighbouring pixels in that byte as well. At 1 bit, x = 13 writes
    // pixels 8 to 15.
    default:
        unit.packing = {UNITS_BYTES, 1, 8};
        unit.firstByte = pixels_to_bytes(bitsPerPixel, x);
        unit.firstUnit = unit.firstByte;
        unit.byteCount = 1;
        break;
    }
    return unit;
}

// Takes one unit from the source stream into dst (the bytes the unit spans,
// starting at its first byte) and advances the stream.
void take_unit(const ColumnUnit& unit, uint8_t* dst, const uint8_t** source, uint32_t* sourceBit) {
    const Packing& p = unit.packing;
    // Whole-byte units leave sourceBit alone and read from the start of *source, so such a stream
    // has to be byte-aligned.
    if (!unit.merged) {
        memcpy(dst, *source, unit.byteCount);
        *source += unit.byteCount;
        return;
    }
    // Makes the unit's position relative to the first byte that dst holds. For 12-bit pixel 1,
    // firstUnit is 3 and firstByte 1, which is 2 nibbles, so the unit starts at nibble 1 of dst.
    const uint64_t dstUnit = unit.firstUnit - (uint64_t)unit.firstByte * 8 / p.unitBits;
    const uint64_t srcUnit = *sourceBit / p.unitBits;
    copy_units(p, dst, dstUnit, *source, srcUnit, p.unitsPerPixel);
    // Whole bytes go to the pointer and the rest stays as a bit offset below 8. A 5-bit unit taken
    // from bit 6 ends at 11, which moves the pointer 1 byte and leaves bit 3.
    const uint64_t next = (uint64_t)*sourceBit + (uint64_t)p.unitsPerPixel * p.unitBits;
    *source += next >> 3;
    *sourceBit = (uint32_t)(next & 7);
}

// The memory and disk paths bound their offsets by the data size too.
bool rows_within_data(const BitmapHandle* bitmap, uint64_t rows) {
    // The product is formed in 64 bits, so a tall bitmap with long rows cannot wrap round to a
    // small size and pass.
    return (uint64_t)bitmap->BytesPerLine * rows <= get_bitmap_data_size(bitmap);
}

// The 64-bit parameters keep unsigned row and column values above the int range positive, so they
// fail against Height and Width instead of turning negative.
bool position_in_bitmap(const BitmapHandle* bitmap, int64_t row, int64_t column) {
    return row >= 0 && row < bitmap->Height && column >= 0 && column < bitmap->Width;
}

// A row buffer from the PixelStorage slot when the record has one (never
// freed here), else from the run-time heap (*owned set).
int row_buffer_for(BitmapHandle* bitmap, uint32_t size, uint8_t** buffer, bool* owned) {
    *owned = false;
    const BitmapCallbacks* callbacks = bitmap->pCallbacks;
    if (callbacks && callbacks->PixelStorage) {
        void* slotBuffer = nullptr;
        int result = callbacks->PixelStorage(bitmap, &slotBuffer, size, callbacks->UserData);
        if (result != KERNEL_SUCCESS) return result;
        // A slot may report success and still supply no buffer, which is treated as running out of
        // memory.
        if (!slotBuffer) return KERNEL_ERROR_NO_MEMORY;
        *buffer = (uint8_t*)slotBuffer;
        return KERNEL_SUCCESS;
    }
    *buffer = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, size ? size : 1, "stores.cpp");
    if (!*buffer) return KERNEL_ERROR_NO_MEMORY;
    *owned = true;
    return KERNEL_SUCCESS;
}

// A short transfer of the row access counts as a failure of its kind.
int transfer_failure(int result, int shortCode) { return result < 0 ? result : shortCode; }

}  // namespace

int put_column_into_buffer(int32_t bitsPerPixel, uint8_t* base, uint32_t stride, const uint8_t** source,
                           uint32_t* sourceBit, uint32_t x, uint32_t count, int reverse) {
    const ColumnUnit unit = column_unit(bitsPerPixel, x);
    for (uint32_t i = 0; i < count; ++i) {
        // With count = 3 and reverse set, the rows are visited as 2, 1, 0, while the source is
        // still read forward.
        const uint32_t row = reverse ? count - 1 - i : i;
        take_unit(unit, base + (size_t)row * stride + unit.firstByte, source, sourceBit);
    }
    return KERNEL_SUCCESS;
}

// source is passed by value, so the caller's pointer does not move; the advanced position is
// dropped on return.
int put_column_into_buffer_at(int32_t bitsPerPixel, uint8_t* base, uint32_t stride, const uint8_t* source,
                              uint32_t x, uint32_t count, int reverse) {
    uint32_t bit = 0;
    return put_column_into_buffer(bitsPerPixel, base, stride, &source, &bit, x, count, reverse);
}

int put_column_into_file(HANDLE file, uint64_t offset, int32_t bitsPerPixel, uint32_t stride, const uint8_t** source,
                         uint32_t* sourceBit, uint32_t x, uint32_t count, int reverse) {
    const ColumnUnit unit = column_unit(bitsPerPixel, x);
    // Eight bytes hold the largest unit, a 64-bit pixel.
    uint8_t bytes[8];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t row = reverse ? count - 1 - i : i;
        const uint64_t at = offset + (uint64_t)row * stride + unit.firstByte;
        // Units that share no bytes replace everything they span, so the read is needed only for
        // merged ones.
        if (unit.merged) {
            int result = read_file_at(file, at, bytes, unit.byteCount);
            // A seek failure keeps its own code. Other read failures and short reads are reported
            // as write failures, because the read is a step of this store.
            if (result != (int)unit.byteCount) return result == KERNEL_ERROR_FILE_SEEK ? result : KERNEL_ERROR_FILE_WRITE;
        }
        // The stream moves on before the write is tried, so after a failed write *source and
        // *sourceBit already lie past that unit.
        take_unit(unit, bytes, source, sourceBit);
        int result = write_file_at(file, at, bytes, unit.byteCount);
        if (result != (int)unit.byteCount) return transfer_failure(result, KERNEL_ERROR_FILE_WRITE);
    }
    return KERNEL_SUCCESS;
}

int put_column_by_pixels(BitmapHandle* bitmap, const void* source, uint32_t x, uint32_t count, int reverse) {
    const ColumnUnit unit = column_unit(bitmap->BitsPerPixel, x);
    const uint8_t* stream = (const uint8_t*)source;
    uint32_t bit = 0;
    uint8_t bytes[8];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t row = reverse ? count - 1 - i : i;
        if (unit.merged) {
            // The row access is given pixel x, not unit.firstByte. take_unit places the field
            // relative to unit.firstByte, so the bytes read must begin at the byte where pixel x
            // starts.
            int result = V_GetBitmapRowCol(bitmap, bytes, row, x, unit.byteCount);
            if (result != (int)unit.byteCount) return transfer_failure(result, KERNEL_ERROR_FILE_READ);
        }
        take_unit(unit, bytes, &stream, &bit);
        int result = V_PutBitmapRowCol(bitmap, bytes, row, x, unit.byteCount);
        if (result != (int)unit.byteCount) return transfer_failure(result, KERNEL_ERROR_NO_MEMORY);
    }
    return KERNEL_SUCCESS;
}

int put_column_into_tiles(BitmapHandle* bitmap, const uint8_t** source, uint32_t* sourceBit, uint32_t x, uint32_t count,
                          int reverse) {
    const TileTable* table = tile_table_of(bitmap);
    // A RowsPerTile of zero has to be stopped here because it is the divisor in the piece count
    // below.
    if (!table || !table->RowsPerTile) return -2;
    const uint32_t rows = table->RowsPerTile, bpp = (uint32_t)bitmap->BitsPerPixel, stride = bitmap->BytesPerLine;
    // Forward from tile 0; reverse from the tile holding row count - 1 (its
    // count mod RowsPerTile rows first), then whole tiles downward. No tile is
    // mapped for this: a tile without a view is written through its file.
    const uint32_t pieces = (count + rows - 1) / rows;
    // The same source and sourceBit go to each piece, so the stream continues from one tile to the
    // next. With count = 10 and 4 rows a tile there are 3 pieces: 4, 4 and 2 rows forward, or 2
    // rows of tile 2 and then 4 each of tiles 1 and 0 in reverse.
    for (uint32_t k = 0, left = count; k < pieces; ++k) {
        const uint32_t tile = reverse ? pieces - 1 - k : k;
        const uint32_t n = reverse ? (k == 0 && count % rows ? count % rows : rows) : (left < rows ? left : rows);
        const TileEntry* entry = &table->Tiles[tile];
        const int result =
            entry->View ? put_column_into_buffer((int32_t)bpp, entry->View, stride, source, sourceBit, x, n, reverse)
                        : put_column_into_file(entry->File, 0, (int32_t)bpp, stride, source, sourceBit, x, n, reverse);
        if (result != KERNEL_SUCCESS) return result;
        left -= n;
    }
    return KERNEL_SUCCESS;
}

int V_PutBitmapCol(BitmapHandle* bitmap, const void* source, uint32_t x, uint32_t count, int reverse) {
    if (!bitmap || !source) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // A missing lock is only reported; the store still goes ahead.
    if (bitmap->nLockCount < 1) report_lock_count(bitmap, L"V_PutBitmapCol", L"pBitmap->nLockCount = %d\r\n");
    // The column and the rows must lie in the bitmap.
    if ((int64_t)x >= bitmap->Width || (int64_t)count > bitmap->Height) return KERNEL_ERROR_INVALID_PARAMETER;
    if (count == 0) return KERNEL_SUCCESS;
    const uint32_t flags = bitmap->Flags;
    const uint8_t* stream = (const uint8_t*)source;
    uint32_t bit = 0;
    // The callback path is taken only for data that is not in conventional memory. With that flag
    // set, the column is stored directly even if a callback record exists.
    if (bitmap->pCallbacks && !(flags & BITMAP_CONVENTIONAL_MEMORY))
        return put_column_by_pixels(bitmap, source, x, count, reverse);
    if (flags & BITMAP_COMPRESSED) {
        // One source byte a row, stored at the byte column that holds x.
        int result = KERNEL_SUCCESS;
        for (uint32_t i = 0; i < count && result == KERNEL_SUCCESS; ++i)
            result = put_compressed_column_bits(bitmap, reverse ? count - 1 - i : i, stream[i], x & ~7u, 8);
        // Runs after a failure too, since rows before the failing one may already have changed.
        set_compressed_data_size(bitmap);
        return result;
    }
    if (flags & BITMAP_SUPER_COMPRESSED) return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;  // no such store is made
    if (!(flags & BITMAP_CONVENTIONAL_MEMORY)) {
        if (!(flags & BITMAP_DISK_MEMORY)) return KERNEL_ERROR_NO_MEMORY;
        if (!rows_within_data(bitmap, count)) return KERNEL_ERROR_INVALID_PARAMETER;
        return put_column_into_file(bitmap->hData, 0, bitmap->BitsPerPixel, bitmap->BytesPerLine, &stream, &bit, x,
                                    count, reverse);
    }
    // Tiles are tested before pData because their data is reached through the tile table, so a
    // tiled bitmap need not have pData.
    if (flags & BITMAP_TILED) return put_column_into_tiles(bitmap, &stream, &bit, x, count, reverse);
    if (!bitmap->pData) return -2;
    if (!rows_within_data(bitmap, count)) return KERNEL_ERROR_INVALID_PARAMETER;
    return put_column_into_buffer(bitmap->BitsPerPixel, bitmap->pData, bitmap->BytesPerLine, &stream, &bit, x, count,
                                  reverse);
}

void put_row_segments_into_buffer(uint8_t* row, int32_t bitsPerPixel, int32_t width, const void* source,
                                  int32_t xOffset, const uint32_t* boundaries, uint32_t n) {
    const Packing packing = row_packing(bitsPerPixel);
    if (packing.kind == UNITS_NONE) return;
    const uint32_t u = packing.unitsPerPixel;
    // A leftover odd boundary is ignored. Pairs are applied in order, and each is clipped by
    // itself, so one that falls outside the row does not stop the later ones.
    for (uint32_t i = 0; i + 1 < n; i += 2) {
        int64_t x0, x1, s0;
        if (!clip_range(boundaries + i, xOffset, width, &x0, &x1, &s0)) continue;
        copy_units(packing, row, (uint64_t)x0 * u, (const uint8_t*)source, (uint64_t)s0 * u, (uint64_t)(x1 - x0) * u);
    }
}

int put_row_segments_into_file(HANDLE file, uint64_t rowOffset, uint32_t rowBytes, int32_t bitsPerPixel,
                               int32_t width, const void* source, int32_t xOffset, const uint32_t* boundaries,
                               uint32_t n, uint8_t* scratch) {
    const Packing packing = row_packing(bitsPerPixel);
    // A depth without a packing writes nothing and counts as success, matching the memory form,
    // which simply returns.
    if (packing.kind == UNITS_NONE) return KERNEL_SUCCESS;
    const uint32_t u = packing.unitsPerPixel, unitBits = packing.unitBits;
    for (uint32_t i = 0; i + 1 < n; i += 2) {
        int64_t x0, x1, s0;
        if (!clip_range(boundaries + i, xOffset, width, &x0, &x1, &s0)) continue;
        // The range is turned into bits and then into the bytes covering it. At 1 bit, pixels [3,
        // 13) give firstByte 0, endByte 2 and span 2, with both edge bytes partly shared.
        const uint64_t firstBit = (uint64_t)x0 * u * unitBits, endBit = (uint64_t)x1 * u * unitBits;
        const uint32_t firstByte = (uint32_t)(firstBit >> 3), endByte = (uint32_t)((endBit + 7) >> 3);
        const uint32_t span = endByte - firstByte;
        if (endByte > rowBytes) return KERNEL_ERROR_INVALID_PARAMETER;
        // The edge bytes that other pixels share are read and merged.
        if (firstBit & 7) {
            int result = read_file_at(file, rowOffset + firstByte, scratch, 1);
            if (result != 1) return transfer_failure(result, KERNEL_ERROR_FILE_READ);
        }
        // If the range starts and ends inside one byte, the read above has already fetched it:
        // pixels [2, 5) at 1 bit need one read. Pixels [0, 5) start on a boundary, so their single
        // byte is fetched here.
        if ((endBit & 7) && (span > 1 || !(firstBit & 7))) {
            int result = read_file_at(file, rowOffset + endByte - 1, scratch + span - 1, 1);
            if (result != 1) return transfer_failure(result, KERNEL_ERROR_FILE_READ);
        }
        // scratch starts at firstByte of the row, so the destination unit is counted from there.
        // The source needs no such shift, as s0 counts from its first pixel.
        const uint64_t dstUnit = (uint64_t)x0 * u - (uint64_t)firstByte * 8 / unitBits;
        copy_units(packing, scratch, dstUnit, (const uint8_t*)source, (uint64_t)s0 * u, (uint64_t)(x1 - x0) * u);
        // Bytes between the edges were not read because the copy fills them completely; only the
        // span is written back.
        int result = write_file_at(file, rowOffset + firstByte, scratch, span);
        if (result != (int)span) return transfer_failure(result, KERNEL_ERROR_FILE_WRITE);
    }
    return KERNEL_SUCCESS;
}

int V_PutBitmapRowSegments(BitmapHandle* bitmap, const void* source, int32_t row, int32_t xOffset,
                           const uint32_t* boundaries, uint32_t n) {
    if (!bitmap || !source || !boundaries) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (bitmap->nLockCount < 1)
        report_lock_count(bitmap, L"V_PutBitmapRowSegments", L"pBitmap->nLockCount = %d\r\n");
    if (row < 0 || row >= bitmap->Height) return KERNEL_ERROR_INVALID_PARAMETER;
    // n / 2 pairs: an empty region row (n = 0) writes nothing.
    n &= ~1u;
    if (n == 0 || bitmap->Width <= 0) return KERNEL_SUCCESS;
    const uint32_t flags = bitmap->Flags, rowBytes = bitmap->BytesPerLine;
    const int32_t bpp = bitmap->BitsPerPixel, width = bitmap->Width;

    // Unlike the column store, this takes the callback path whenever a record exists, even for
    // conventional memory. The whole row is read, merged in a buffer and put back, so pixels
    // outside the ranges survive.
    if (bitmap->pCallbacks) {
        uint8_t* buffer;
        bool owned;
        int result = row_buffer_for(bitmap, rowBytes, &buffer, &owned);
        if (result != KERNEL_SUCCESS) return result;
        result = V_GetBitmapRow(bitmap, buffer, row, rowBytes);
        // A read result below 1 skips both the merge and the write, so a row that was not fetched
        // is never stored back. The result still passes the buffer release below.
        if (result >= 1) {
            put_row_segments_into_buffer(buffer, bpp, width, source, xOffset, boundaries, n);
            result = V_PutBitmapRow(bitmap, buffer, row, rowBytes);
        }
        // A buffer supplied by the PixelStorage slot is not this function's to free.
        if (owned) heap_free(buffer);
        return result < 1 ? result : KERNEL_SUCCESS;
    }
    if (flags & BITMAP_COMPRESSED) {
        const int result =
            put_compressed_row_segments(bitmap, (const uint8_t*)source, (uint32_t)row, xOffset, boundaries, n);
        set_compressed_data_size(bitmap);
        return result;
    }
    if (flags & BITMAP_SUPER_COMPRESSED) return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;  // no such store is made
    HANDLE file = bitmap->hData;
    uint64_t rowOffset = (uint64_t)row * rowBytes;
    if (flags & BITMAP_CONVENTIONAL_MEMORY) {
        // at stays null when the row has no mapped view; control then leaves this branch and
        // reaches the file form, using the file and rowOffset that locate_tile_row set.
        uint8_t* at = nullptr;
        if (flags & BITMAP_TILED) {
            // The row's place in its tile; a tile that cannot be mapped is written through its file.
            uint8_t* view = locate_tile_row(bitmap, (uint32_t)row, &file, &rowOffset);
            if (view) at = view + rowOffset;
        } else {
            if (!bitmap->pData) return -2;
            // Row r needs r + 1 whole rows to lie within the data.
            if (!rows_within_data(bitmap, (uint64_t)row + 1)) return KERNEL_ERROR_INVALID_PARAMETER;
            at = bitmap->pData + rowOffset;
        }
        if (at) {
            put_row_segments_into_buffer(at, bpp, width, source, xOffset, boundaries, n);
            return KERNEL_SUCCESS;
        }
    } else {
        if (!(flags & BITMAP_DISK_MEMORY)) return KERNEL_ERROR_NO_MEMORY;
        if (!rows_within_data(bitmap, (uint64_t)row + 1)) return KERNEL_ERROR_INVALID_PARAMETER;
    }
    // One row is enough, since put_row_segments_into_file rejects a range whose last byte lies
    // beyond rowBytes. At least one byte is requested even for a zero row length.
    uint8_t* scratch = (uint8_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, rowBytes ? rowBytes : 1, "stores.cpp");
    if (!scratch) return KERNEL_ERROR_NO_MEMORY;
    int result = put_row_segments_into_file(file, rowOffset, rowBytes, bpp, width, source, xOffset, boundaries, n,
                                            scratch);
    heap_free(scratch);
    return result;
}

uint32_t pixel_bits_span(int32_t bitsPerPixel, uint32_t column) {
    switch (bitsPerPixel) {
    case 3: case 5: case 6: case 7:
        // At 3 bits, column 2 starts at bit 6 and 6 + 3 = 9 exceeds 8, so two bytes are needed;
        // column 1 starts at bit 3 and fits in one. Depths 1, 2 and 4 divide 8 evenly and never
        // cross, so they use the default.
        return ((uint64_t)column * bitsPerPixel) % 8 + bitsPerPixel > 8 ? 2 : 1;
    case 12: case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    case 48: return 6;
    case 64: return 8;
    default: return 1;
    }
}

int read_pixel_from_file(HANDLE file, uint64_t offset, void* out, uint32_t count) {
    int result = read_file_at(file, offset, out, count);
    return result == (int)count ? KERNEL_SUCCESS : transfer_failure(result, KERNEL_ERROR_FILE_READ);
}

int get_pixel_bits(BitmapHandle* bitmap, void* out, uint32_t row, uint32_t column) {
    if (!bitmap || !out) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!position_in_bitmap(bitmap, row, column)) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t flags = bitmap->Flags, count = pixel_bits_span(bitmap->BitsPerPixel, column);
    const uint64_t offset = pixel_byte_offset(bitmap, row, column);

    if (bitmap->pCallbacks && !(flags & BITMAP_CONVENTIONAL_MEMORY)) {
        // pixel_bits_span returns at most 8, so this array is large enough when the record has no
        // PixelStorage slot.
        uint8_t local[8];
        uint8_t* buffer = local;
        const BitmapCallbacks* callbacks = bitmap->pCallbacks;
        if (callbacks->PixelStorage) {
            void* slotBuffer = nullptr;
            int result = callbacks->PixelStorage(bitmap, &slotBuffer, count, callbacks->UserData);
            if (result != KERNEL_SUCCESS) return result;
            if (!slotBuffer) return KERNEL_ERROR_NO_MEMORY;
            buffer = (uint8_t*)slotBuffer;
        }
        int result = V_GetBitmapRowCol(bitmap, buffer, row, column, count);
        if (result < 1) return result;
        // A partial count is turned into a read failure before the copy, so out is left untouched
        // unless all the bytes arrived.
        if (result < (int)count) return KERNEL_ERROR_FILE_READ;
        memcpy(out, buffer, count);
        return KERNEL_SUCCESS;
    }
    if (flags & BITMAP_COMPRESSED) {
        // The byte column that holds the pixel, decoded from the row's runs.
        const int result = get_compressed_row_bits(bitmap, row, (uint8_t*)out, column, 1);
        return result < 0 ? result : KERNEL_SUCCESS;
    }
    if (flags & BITMAP_SUPER_COMPRESSED) return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;  // no such store is made
    if (!(flags & BITMAP_CONVENTIONAL_MEMORY)) {
        if (!(flags & BITMAP_DISK_MEMORY)) return KERNEL_ERROR_NO_MEMORY;
        // offset is the pixel's first byte, so the end of its span is checked; a pixel that
        // crosses into a second byte must have that byte inside the data as well.
        if (offset + count > get_bitmap_data_size(bitmap)) return KERNEL_ERROR_INVALID_PARAMETER;
        return read_pixel_from_file(bitmap->hData, offset, out, count);
    }
    if (flags & BITMAP_TILED) {
        HANDLE file;
        uint64_t at;
        const uint8_t* view = locate_tile_row(bitmap, row, &file, &at);
        // locate_tile_row gives the start of the row, in the view or in the file, so the byte
        // offset of the column is added once for both cases.
        at += pixels_to_bytes(bitmap->BitsPerPixel, column);
        if (!view) return read_pixel_from_file(file, at, out, count);
        memcpy(out, view + at, count);
        return KERNEL_SUCCESS;
    }
    if (!bitmap->pData) return -2;
    if (offset + count > get_bitmap_data_size(bitmap)) return KERNEL_ERROR_INVALID_PARAMETER;
    memcpy(out, bitmap->pData + offset, count);
    return KERNEL_SUCCESS;
}
