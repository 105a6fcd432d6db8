// Row and column access.
#include "src/kernel/c/krn/common/rowcol.h"
#include <string.h>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/iotable.h"
#include "src/kernel/c/krn/common/tiles.h"

namespace {

const uint32_t LARGEST_COUNT = 0x7FFFFFFF;  // results are ints

// Takes n in 64 bits so that products such as 8 * n do not wrap. Sub-byte depths round down to the
// byte in which pixel n starts: 5 pixels of 3 bits fill 15 bits, giving byte 1, and at 12 bits
// pixel 3 gives 3 + 1 = 4, the byte holding its first half. Depths without a case, 8 among them,
// count one byte a pixel.
uint64_t pixel_bytes(int32_t bitsPerPixel, uint64_t n) {
    switch (bitsPerPixel) {
    case 1: return n >> 3;
    case 2: return n >> 2;
    case 3: return (3 * n) >> 3;
    case 4: return n >> 1;
    case 5: return (5 * n) >> 3;
    case 6: return (3 * n) >> 2;
    case 7: return (7 * n) >> 3;
    case 12: return n + (n >> 1);
    case 16: return 2 * n;
    case 24: return 3 * n;
    case 32: return 4 * n;
    case 48: return 6 * n;
    case 64: return 8 * n;
    default: return n;
    }
}

enum Direction { READ, WRITE };

// The data must hold the bytes: a data size below the rows' extent bounds a
// transfer further.
bool within_data(const BitmapHandle* bitmap, uint64_t offset, uint32_t count) {
    return offset + count <= get_bitmap_data_size(bitmap);
}

// The memory and disk paths.
int move_bytes(BitmapHandle* bitmap, void* buffer, uint64_t offset, uint32_t count, Direction direction) {
    if (bitmap->Flags & BITMAP_CONVENTIONAL_MEMORY) {
        if (!bitmap->pData) return -2;
        if (!within_data(bitmap, offset, count)) return KERNEL_ERROR_INVALID_PARAMETER;
        if (direction == READ) memcpy(buffer, bitmap->pData + offset, count);
        else memcpy(bitmap->pData + offset, buffer, count);
        return (int)count;
    }
    if (bitmap->Flags & BITMAP_DISK_MEMORY) {
        if (!within_data(bitmap, offset, count)) return KERNEL_ERROR_INVALID_PARAMETER;
        return direction == READ ? read_file_at(bitmap->hData, offset, buffer, count)
                                 : write_file_at(bitmap->hData, offset, buffer, count);
    }
    return direction == READ ? -2 : KERNEL_ERROR_NO_MEMORY;
}

// One transfer: checks, diagnostics, the callback slot, then the store of the
// bitmap's kind in the order Compressed, Tiled, memory, disk.
int transfer(BitmapHandle* bitmap, void* buffer, int64_t row, uint32_t column, uint32_t count, Direction direction,
             const wchar_t* caption) {
    if (!bitmap || !buffer) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // The rows the bitmap describes bound every transfer.
    if (row < 0 || row >= bitmap->Height || (int64_t)column >= (int64_t)bitmap->Width || count > LARGEST_COUNT)
        return KERNEL_ERROR_INVALID_PARAMETER;
    const uint64_t offset = pixel_byte_offset(bitmap, (uint32_t)row, column);
    // Bounds the end of the run by the whole bitmap and not by one row. With 100 bytes a line and
    // 10 rows, a transfer from row 8, column 0 may take 200 bytes, while one from row 9 may take
    // 100.
    if (offset + count > (uint64_t)bitmap->BytesPerLine * (uint32_t)bitmap->Height) return KERNEL_ERROR_INVALID_PARAMETER;

    // A missing lock is reported but does not stop the transfer.
    if (bitmap->nLockCount < 1) report_lock_count(bitmap, caption, L"pBitmap->nLockCount = %d\r\n");
    const BitmapCallbacks* callbacks = bitmap->pCallbacks;
    if (callbacks) {
        BitmapRowSlot slot = direction == READ ? callbacks->GetRow : callbacks->PutRow;
        if (slot) {
            // A non-zero result, a byte count or an error, ends the transfer with that value. Zero
            // means the callback left the work undone, and the bitmap's own store is used.
            int result = slot(bitmap, buffer, (int32_t)row, column, count, callbacks->UserData);
            if (result != 0) return result;
        }
    }
    const uint32_t flags = bitmap->Flags;
    if (flags & BITMAP_COMPRESSED) {
        if (!bitmap->pData) return direction == READ ? -2 : KERNEL_ERROR_NO_MEMORY;
        // Compressed and tiled stores are addressed by row and column, since the linear offset
        // computed above describes only the plain layout of the memory and disk kinds.
        if (direction == READ) return get_compressed_row_bits(bitmap, (uint32_t)row, (uint8_t*)buffer, column, count);
        const int result = put_compressed_row_bits(bitmap, (uint32_t)row, (const uint8_t*)buffer, column, count);
        // Runs after each write whether or not it succeeded, and the result of the write is kept
        // for the caller.
        set_compressed_data_size(bitmap);
        return result;
    }
    if (flags & BITMAP_SUPER_COMPRESSED) {
        return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;  // no store of that kind is made by this kernel
    }
    if (flags & BITMAP_TILED) {
        return direction == READ ? read_tiled_bytes(bitmap, buffer, (uint32_t)row, column, count)
                                 : write_tiled_bytes(bitmap, buffer, (uint32_t)row, column, count);
    }
    return move_bytes(bitmap, buffer, offset, count, direction);
}

}  // namespace

// Compares the position reached with the one asked for, so a seek that lands elsewhere counts as a
// failure even when the call reports success.
int seek_file_position(HANDLE file, uint64_t offset) {
    LARGE_INTEGER target, reached;
    target.QuadPart = (LONGLONG)offset;
    if (!SetFilePointerEx(file, target, &reached, FILE_BEGIN) || reached.QuadPart != target.QuadPart)
        return KERNEL_ERROR_FILE_SEEK;
    return KERNEL_SUCCESS;
}

// Seek and read are two steps on the handle's single file pointer, so nothing else may move that
// pointer between them. A short read is an error and not a partial count, though the buffer may by
// then have been partly filled.
int read_file_at(HANDLE file, uint64_t offset, void* buffer, uint32_t count) {
    if (count == 0) return 0;
    int result = seek_file_position(file, offset);
    if (result != KERNEL_SUCCESS) return result;
    if (read_file_chunked((int32_t)(intptr_t)file, buffer, count) != (int32_t)count) return KERNEL_ERROR_FILE_READ;
    return (int)count;
}

// Follows the same seek-then-transfer order as read_file_at and needs the same exclusive use of
// the file pointer. The success code of the seek is replaced by the byte count.
int write_file_at(HANDLE file, uint64_t offset, const void* buffer, uint32_t count) {
    // A chunked write of 0 bytes would cut the file at the offset.
    if (count == 0) return 0;
    int result = seek_file_position(file, offset);
    if (result != KERNEL_SUCCESS) return result;
    if (write_file_chunked((int32_t)(intptr_t)file, buffer, count) != (int32_t)count) return KERNEL_ERROR_FILE_WRITE;
    return (int)count;
}

// The result is cut to 32 bits, so at 64 bits a pixel the count must stay below 2^29.
// pixel_byte_offset keeps the full width for positions in large bitmaps.
uint32_t pixels_to_bytes(int32_t bitsPerPixel, uint32_t count) { return (uint32_t)pixel_bytes(bitsPerPixel, count); }

uint64_t pixel_byte_offset(const BitmapHandle* bitmap, uint32_t row, uint32_t column) {
    return (uint64_t)row * bitmap->BytesPerLine + pixel_bytes(bitmap->BitsPerPixel, column);
}

int read_bitmap_bytes(BitmapHandle* bitmap, void* buffer, uint64_t offset, uint32_t count) {
    return move_bytes(bitmap, buffer, offset, count, READ);
}

int write_bitmap_bytes(BitmapHandle* bitmap, const void* buffer, uint64_t offset, uint32_t count) {
    // The cast only lets both directions share one signature; with WRITE the buffer is used as the
    // source of the copy.
    return move_bytes(bitmap, const_cast<void*>(buffer), offset, count, WRITE);
}

int V_GetBitmapRow(BitmapHandle* bitmap, void* buffer, int32_t row, uint32_t count) {
    return transfer(bitmap, buffer, row, 0, count, READ, L"V_GetBitmapRow");
}

int V_GetBitmapRowCol(BitmapHandle* bitmap, void* buffer, uint32_t row, uint32_t column, uint32_t count) {
    return transfer(bitmap, buffer, row, column, count, READ, L"V_GetBitmapRowCol");
}

int V_PutBitmapRow(BitmapHandle* bitmap, const void* buffer, int32_t row, uint32_t count) {
    return transfer(bitmap, const_cast<void*>(buffer), row, 0, count, WRITE, L"V_PutBitmapRow");
}

int V_PutBitmapRowCol(BitmapHandle* bitmap, const void* buffer, uint32_t row, uint32_t column, uint32_t count) {
    return transfer(bitmap, const_cast<void*>(buffer), row, column, count, WRITE, L"V_PutBitmapRowCol");
}
