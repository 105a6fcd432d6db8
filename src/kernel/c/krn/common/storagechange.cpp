// Memory kind and height changes in place for every memory kind.
#include "src/kernel/c/krn/common/storagechange.h"
#include <string.h>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/handlecopy.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/tiles.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Gives a row block room for all 32768 rows; the entries from first on are empty.
bool extend_row_block(CompressedRowBlock** slot, uint32_t first) {
    // The result goes to a local first, so when no room is found the slot still holds the old
    // block and its rows stay reachable.
    CompressedRowBlock* block =
        (CompressedRowBlock*)kernel_reallocator(KERNEL_MEMORY_HEAP, *slot, row_block_bytes(ROW_BLOCK_ROWS));
    if (!block) return false;
    // Only the entries from first on are cleared, because those before it still describe stored
    // rows. With first = 7232, the 25536 entries up to 32768 are zeroed; with a full block the
    // length is 0.
    memset(&block->Rows[first], 0, (ROW_BLOCK_ROWS - first) * sizeof(CompressedRowEntry));
    *slot = block;
    return true;
}

// A mapped section of data size bytes resized, the accounting following.
int resize_memory_data(BitmapHandle* bitmap, uint64_t oldSize, uint64_t newSize) {
    // The resize works on a block description, so the bitmap's handle, address and offset are
    // copied in here and copied back afterwards.
    MappedBlock block = {};
    block.Section = bitmap->hData;
    block.Address = bitmap->pData;
    block.Offset = bitmap->DataOffset;
    block.Align = 1;
    block.Size = oldSize;
    const int result = resize_accounted_block(&block, oldSize, newSize);
    // Leaving before the write-back keeps the bitmap's three fields as they were when the growth
    // is refused.
    if (result != KERNEL_SUCCESS) return result;
    // Resizing may replace the section or its view, so all three fields are taken back together;
    // the caller then sets size and height.
    bitmap->hData = block.Section;
    bitmap->pData = block.Address;
    bitmap->DataOffset = block.Offset;
    return KERNEL_SUCCESS;
}

// The tile figures of a kind change: the bitmap's own, replaced by those the
// mask gives.
struct TileFigures {
    uint32_t bytes, count, memory, slots, mapped;
};

// A work record that did not become the bitmap: its Notify slot hears 0, and
// its data, callback copy and attached block go; what it shares stays.
void discard_work(BitmapHandle* work) {
    notify_bitmap_callbacks(work, 0);
    discard_bitmap_copy(work, 0);
}

}  // namespace

// Works in two stages: a request that keeps the kind and the rows per tile is settled on the
// bitmap itself, and everything else is built in a work record that replaces the bitmap at the
// end. Until that replacement a failure only has to discard the work record.
int V_ChangeBitmapMemory(BitmapHandle* bitmap, uint32_t request, uint32_t tileBytes, uint32_t tileCount,
                         int32_t memoryTiles, int32_t viewSlots, int32_t mappedViews, uint32_t mask) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return -2;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // Each figure is tested only when its mask bit is set, since otherwise it is ignored. This
    // also makes the casts to unsigned further down lossless.
    if (((mask & TILE_SET_MEMORY_TILES) && memoryTiles < 0) || ((mask & TILE_SET_VIEW_SLOTS) && viewSlots < 0) ||
        ((mask & TILE_SET_MAPPED_VIEWS) && mappedViews < 0))
        return KERNEL_ERROR_INVALID_PARAMETER;
    uint32_t kind = 0;
    TileFigures tiles = {};
    int result = get_bitmap_memory_info(bitmap, &kind, &tiles.bytes, &tiles.count, &tiles.memory, &tiles.slots,
                                        &tiles.mapped);
    if (result != KERNEL_SUCCESS) return result;
    const uint32_t bpl = bitmap->BytesPerLine;
    if (!(mask & 1) || request == kind) {
        // Tile bytes are compared as whole rows, rounded up: with 300 bytes per line, 1000 tile
        // bytes mean (1000 + 299) / 300 = 4 rows. A tiled bitmap with 4 rows per tile therefore
        // keeps its tiles, while any other row count falls through to a rebuild with the same
        // kind.
        if (!(bitmap->Flags & BITMAP_TILED)) return KERNEL_SUCCESS;
        // The same rows per tile: only the residency changes.
        if (!(mask & TILE_SET_BYTES) || ((uint64_t)tileBytes + bpl - 1) / bpl == tile_table_of(bitmap)->RowsPerTile)
            return set_tile_residency(bitmap, memoryTiles, viewSlots, mappedViews, mask);
    }
    // The figures read from the bitmap act as defaults, and each mask bit replaces just its own
    // one.
    if (mask & TILE_SET_BYTES) tiles.bytes = tileBytes;
    if (mask & TILE_SET_COUNT) tiles.count = tileCount;
    if (mask & TILE_SET_MEMORY_TILES) tiles.memory = (uint32_t)memoryTiles;
    if (mask & TILE_SET_VIEW_SLOTS) tiles.slots = (uint32_t)viewSlots;
    if (mask & TILE_SET_MAPPED_VIEWS) tiles.mapped = (uint32_t)mappedViews;
    if (!tiles.bytes) tiles.bytes = resolve_tile_size(current_thread_block()->tileDiskThreshold);
    uint32_t target = (mask & 1) ? request : kind;
    const int inMemory = temp_memory_mode() == TEMP_MODE_MEMORY || (target & BITMAP_MEMORY_NO_DISK);

    // All 216 bytes start zeroed: nothing stale past an older StructSize.
    BitmapHandle work;
    memset(&work, 0, sizeof work);
    result = V_CopyBitmapHandle(&work, bitmap, bitmap->StructSize, bitmap->Width, bitmap->Height,
                                bitmap->BitsPerPixel, 0);
    if (result != KERNEL_SUCCESS) return result;
    // The target is passed by address, so the choice between tiled and other storage below uses
    // the value this call leaves in it.
    result = clone_bitmap_callbacks(&work, bitmap, 0, &target);
    if (result == KERNEL_SUCCESS) {
        result = target == BITMAP_MEMORY_TILED
                     ? allocate_bitmap_tiled(&work, target, tiles.bytes, tiles.count, (int32_t)tiles.memory,
                                             (int32_t)tiles.slots, (int32_t)tiles.mapped, inMemory)
                     : V_AllocateBitmap(&work, target);
    }
    // The rows are copied last, once the new storage exists and the tables and lock count are in
    // the work record.
    if (result == KERNEL_SUCCESS) {
        copy_paint_tables(&work, bitmap);
        copy_bitmap_lock_count(&work, bitmap);
        result = V_CopyBitmapData(&work, bitmap);
    }
    if (result != KERNEL_SUCCESS) {
        discard_work(&work);
        return result;
    }
    // The bitmap keeps its own attached block; the work record's copy goes.
    free_attached_data(&work);
    // The record is about to be copied over the bitmap, so it must carry the bitmap's own block
    // pointer and length; otherwise the copy would overwrite them with those of the block just
    // freed.
    work.pAttachedData = bitmap->pAttachedData;
    work.AttachedDataLength = bitmap->AttachedDataLength;
    // Palette, tables and region now belong to the work record's description.
    free_bitmap_selectively(bitmap, 0x41);
    // All 216 bytes: an older handle's lock count and callback link lie past its StructSize.
    memcpy(bitmap, &work, sizeof work);
    // The work record still holds the same pointers, but they now belong to the bitmap, so it goes
    // out of scope without being discarded.
    return KERNEL_SUCCESS;
}

// Expects a positive height. Shrinking clears single rows in the last kept block and frees whole
// blocks after it; growing enlarges the table, then the last old block, then adds new blocks.
int truncate_compressed_rows(BitmapHandle* bitmap, int32_t height) {
    CompressedRowBlock** table = row_block_table(bitmap);
    const uint32_t oldRows = (uint32_t)bitmap->Height, newRows = (uint32_t)height;
    const uint32_t oldBlocks = row_block_count(bitmap->Height), newBlocks = row_block_count(height);
    if (newRows < oldRows) {
        // The second condition stops at the end of the last kept block. Going from 70000 to 30000
        // rows leaves one block, so rows 30000 to 32767 are cleared here and blocks 1 and 2 are
        // freed below.
        for (uint32_t r = newRows; r < oldRows && (r >> ROW_BLOCK_SHIFT) < newBlocks; ++r) {
            CompressedRowBlock* block = table[r >> ROW_BLOCK_SHIFT];
            clear_row_runs(block, &block->Rows[r & (ROW_BLOCK_ROWS - 1)]);
        }
        // Blocks past the new height go altogether.
        for (uint32_t k = newBlocks; k < oldBlocks; ++k) {
            free_row_block(table[k]);
            table[k] = nullptr;
        }
    } else {
        if (newBlocks > oldBlocks) {
            CompressedRowBlock** grown =
                (CompressedRowBlock**)kernel_reallocator(KERNEL_MEMORY_HEAP, table, newBlocks * sizeof(void*));
            if (!grown) return KERNEL_ERROR_NO_MEMORY;
            // Stored at once, because the reallocation may have moved the table and a later
            // failure must not leave the bitmap with the old address.
            bitmap->pData = (uint8_t*)grown;
            table = grown;
        }
        // The last block takes the new rows it can hold; new blocks the rest.
        const uint32_t last = oldBlocks - 1;
        // The second argument is the number of rows already used in the last block: 40000 old rows
        // fill block 0 and 40000 - 32768 = 7232 entries of block 1.
        if (!extend_row_block(&table[last], oldRows - last * ROW_BLOCK_ROWS)) return KERNEL_ERROR_NO_MEMORY;
        for (uint32_t k = oldBlocks; k < newBlocks; ++k) {
            const uint32_t rows = newRows - k * ROW_BLOCK_ROWS;
            table[k] = create_row_block(rows < ROW_BLOCK_ROWS ? rows : ROW_BLOCK_ROWS, bitmap->Width);
            if (!table[k]) {
                // Height still covers only the old blocks, so undoing the new ones is enough to
                // keep the bitmap consistent; the larger table stays.
                for (uint32_t j = oldBlocks; j <= k; ++j) {
                    free_row_block(table[j]);
                    table[j] = nullptr;
                }
                return KERNEL_ERROR_NO_MEMORY;
            }
        }
    }
    bitmap->Height = height;
    set_compressed_data_size(bitmap);
    return KERNEL_SUCCESS;
}

// Needs a height above 0 and at least one tile, since the last tile is found as count - 1. Each
// tile but the last holds exactly RowsPerTile rows, and both directions restore that rule.
int change_tiled_height(BitmapHandle* bitmap, int32_t height) {
    TileTable* table = tile_table_of(bitmap);
    if (!table || !table->RowsPerTile) return -2;
    const uint32_t rowsPerTile = table->RowsPerTile, oldCount = table->TileCount;
    const uint64_t newCount = ((uint64_t)(uint32_t)height + rowsPerTile - 1) / rowsPerTile;
    const uint32_t bpl = bitmap->BytesPerLine;
    if (height > bitmap->Height) {
        if (newCount > oldCount) {
            const uint32_t bytes = tile_table_bytes(newCount);
            TileTable* grown = bytes ? (TileTable*)global_block_realloc(table, bytes) : nullptr;
            if (!grown) return KERNEL_ERROR_NO_MEMORY;
            table = grown;
            bitmap->pData = (uint8_t*)table;
        }
        // The old last tile must be filled before others follow it. With 100 rows per tile, 230 to
        // 350 rows grows tile 2 to 100 rows and adds tile 3 with 50; 230 to 280 only grows tile 2
        // to 80.
        const uint64_t lastRows =
            newCount > oldCount ? rowsPerTile : (uint32_t)height - (uint64_t)(oldCount - 1) * rowsPerTile;
        const int resized = resize_tile(table, oldCount - 1, lastRows * bpl);
        if (resized != KERNEL_SUCCESS) return resized;
        for (uint32_t i = oldCount; i < newCount; ++i) {
            const uint64_t rows = i + 1 == newCount ? (uint32_t)height - (uint64_t)i * rowsPerTile : rowsPerTile;
            const int made = create_tile(&table->Tiles[i], rows * bpl, 0);
            if (made != KERNEL_SUCCESS) {
                // The rows of the tiles made so far stay.
                bitmap->Height = (int32_t)(rowsPerTile * table->TileCount);
                // Only the final new tile can be partly filled, and it was not made, so the tiles
                // present are full and the height is simply their count times the rows per tile.
                set_bitmap_data_size(bitmap, (uint64_t)bpl * (uint32_t)bitmap->Height);
                return made;
            }
            // Counting each tile as soon as it exists keeps the table exact if the next one fails.
            table->TileCount = i + 1;
        }
    } else {
        // Tiles past the new last one leave the mapped list, then go.
        for (uint32_t i = (uint32_t)newCount; i < oldCount; ++i) remove_mapped_tile(table, i);
        free_tiles(&table->Tiles[newCount], oldCount - (uint32_t)newCount);
        table->TileCount = (uint32_t)newCount;
        // A last tile that cannot shrink keeps its bytes; nothing reads past its rows.
        resize_tile(table, table->TileCount - 1,
                    ((uint32_t)height - (uint64_t)(table->TileCount - 1) * rowsPerTile) * bpl);
        if (table->ViewSlots > table->TileCount) table->ViewSlots = table->TileCount;
    }
    if (table->MemoryTiles > table->TileCount) table->MemoryTiles = table->TileCount;
    bitmap->Height = height;
    set_bitmap_data_size(bitmap, (uint64_t)bpl * (uint32_t)height);
    return KERNEL_SUCCESS;
}

// Checks the request, then hands compressed and tiled data to their own functions and resizes the
// plain kinds here. Size and height change only after the storage did.
int change_bitmap_height(BitmapHandle* bitmap, int32_t height) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return -2;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    const uint32_t flags = bitmap->Flags;
    if ((flags & (BITMAP_MIRROR | BITMAP_LOCKED_MEMORY)) || height < 0) return KERNEL_ERROR_INVALID_PARAMETER;
    // Tested before the zero height, so asking for the current height succeeds whatever it is.
    if (height == bitmap->Height) return KERNEL_SUCCESS;
    if (height == 0) return -11;
    if (flags & BITMAP_COMPRESSED) return truncate_compressed_rows(bitmap, height);
    if (flags & BITMAP_SUPER_COMPRESSED) return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;
    const uint64_t oldSize = get_bitmap_data_size(bitmap), newSize = (uint64_t)height * bitmap->BytesPerLine;
    // The limit applies only to records with the smaller structure size. Compressed rows have
    // already branched off, as their size does not follow from the height.
    if (bitmap->StructSize <= BITMAP_HANDLE_SIZE64_LIMIT && newSize > BITMAP_OLD_SIZE_LIMIT) return -3;
    if (flags & BITMAP_TILED) return change_tiled_height(bitmap, height);
    if (flags & BITMAP_CONVENTIONAL_MEMORY) {
        if (flags & BITMAP_GLOBAL) {
            // The rows start DataOffset bytes into the global block, so that part is added to the
            // size. GMEM_ZEROINIT makes added rows read as 0.
            const uint64_t total = bitmap->DataOffset + newSize;
            HGLOBAL grown = total <= 0xFFFFFFFFu
                                ? GlobalReAlloc(bitmap->hData, (SIZE_T)total, GMEM_MOVEABLE | GMEM_ZEROINIT)
                                : nullptr;
            if (!grown) return KERNEL_ERROR_NO_MEMORY;
            // A movable reallocation may return another handle; on failure the old block stays
            // valid and the bitmap still refers to it.
            bitmap->hData = grown;
        } else {
            const int result = resize_memory_data(bitmap, oldSize, newSize);
            if (result != KERNEL_SUCCESS) return result;
        }
    } else if (flags & BITMAP_DISK_MEMORY) {
        // Disk data is resized through its handle alone, so the block description passed in is
        // empty and nothing is copied back from it.
        MappedBlock unmapped = {};
        if (!resize_mapped_block(&unmapped, bitmap->hData, oldSize, newSize)) return KERNEL_ERROR_NO_MEMORY;
    }
    set_bitmap_data_size(bitmap, newSize);
    bitmap->Height = height;
    return KERNEL_SUCCESS;
}
