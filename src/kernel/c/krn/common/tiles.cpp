// Tiled storage: mapped blocks, the tile table, planning, building, views of
// file tiles, spilling and taking back, residency and the tile row loops.
#include "src/kernel/c/krn/common/tiles.h"
#include <string.h>
#include "src/kernel/c/krn/common/guardedcalls.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

const char* const TAG = "tiles.cpp";
const uint32_t SMALLEST_RETRY_TILE = 0x800000;
const int TILE_DISK_FULL = 112;

// Tile sizes are 64-bit but stored as two 32-bit halves: 0x100000010 becomes SizeHigh 1 and
// SizeLow 0x10.
void set_entry_size(TileEntry* entry, uint64_t size) {
    entry->SizeLow = (uint32_t)size;
    entry->SizeHigh = (uint32_t)(size >> 32);
}

void release_accounting(uint64_t size) { bitmap_memory_accounting(ACCOUNTING_RELEASE, size); }

// Drops the view and section of a tile and its accounting.
void drop_mapping(TileEntry* entry) {
    // An entry with neither section nor view holds no charge, so returning here keeps the
    // accounting from being released twice.
    if (!entry->Section && !entry->View) return;
    // Tiles are mapped without alignment, so View is the start of the view and the offset is 0.
    unmap_section(entry->Section, entry->View, 0);
    entry->Section = nullptr;
    entry->View = nullptr;
    // The amount comes from the entry's own size, so a caller that changes the size must do so
    // after this call, or charge and release no longer match.
    release_accounting(tile_entry_size(entry));
}

// The percentage -p of n, in double precision with the larger factor divided first.
uint64_t percent_of_count(uint64_t n, uint32_t p, uint32_t divisor) {
    // The result is cut to a whole number: n 200, p 25, divisor 100 gives 50, while n 10 with the
    // same p gives 2.5 and so 2.
    const double value = n > p ? (double)n / divisor * p : (double)p / divisor * (double)n;
    return (uint64_t)value;
}

enum Direction { READ, WRITE };

// Copies a run of bytes that may cross tile borders, in either direction. With 10 rows per tile
// and 100 bytes per line, 700 bytes from the start of row 25 begin at byte 500 of tile 2: 500
// bytes come from that tile and 200 from the start of tile 3.
int move_tiled(BitmapHandle* bitmap, uint8_t* buffer, uint32_t row, uint32_t column, uint32_t count,
               Direction direction) {
    TileTable* table = tile_table_of(bitmap);
    if (!table || !table->RowsPerTile) return direction == READ ? -2 : KERNEL_ERROR_NO_MEMORY;
    if (!count) return 0;
    uint64_t start = pixels_to_bytes(bitmap->BitsPerPixel, column) +
                     (uint64_t)(row % table->RowsPerTile) * bitmap->BytesPerLine;
    uint32_t left = count;
    // Only the first tile is entered part way; the loop step sets start to 0 for those that
    // follow.
    for (uint32_t tile = row / table->RowsPerTile; left && tile < table->TileCount; ++tile, start = 0) {
        const uint64_t size = tile_bytes_of(bitmap, table, tile);
        // The narrowing cast is reached only when the rest of the tile is smaller than left, which
        // already fits 32 bits.
        const uint32_t n = (uint64_t)left <= size - start ? left : (uint32_t)(size - start);
        const int ok = direction == READ ? read_tile_bytes(table, tile, size, buffer, start, n)
                                         : write_tile_bytes(table, tile, size, buffer, start, n);
        if (!ok) return direction == READ ? KERNEL_ERROR_FILE_READ : KERNEL_ERROR_NO_MEMORY;
        buffer += n;
        left -= n;
    }
    return (int)count;
}

}  // namespace

uint32_t tile_table_bytes(uint64_t count) {
    // The sum is made in 64 bits so that a table too large for a 32-bit size shows up as 0, which
    // build_tile_table treats as an allocation failure.
    const uint64_t bytes = offsetof(TileTable, Tiles) + count * sizeof(TileEntry);
    return bytes > 0xFFFFFFFFu ? 0 : (uint32_t)bytes;
}

// Maps size bytes of the file, or of paging-file memory when the handle is INVALID_HANDLE_VALUE.
// The block is written only on success, and nothing is charged here: callers do the accounting
// themselves.
int map_section(HANDLE file, MappedBlock* block, uint64_t size) {
    // Up to 31 bytes can be lost when the address is rounded up to a multiple of 32, so an aligned
    // block asks for that many more.
    const uint64_t total = size + (block->Align ? 31 : 0);
    // A zero size must be refused, since Windows takes it to mean the current size of the file.
    // The second test matters where SIZE_T has 32 bits.
    if (size == 0 || total > (uint64_t)(SIZE_T)-1) return 0;
    HANDLE section = fwd_CreateFileMappingW(file, (DWORD)(total >> 32), (DWORD)total);
    if (!section) return 0;
    uint8_t* view = (uint8_t*)MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, (SIZE_T)total);
    if (!view) {
        tagged_CloseHandle(section, TAG);
        return 0;
    }
    uint8_t* address = block->Align ? (uint8_t*)(((uintptr_t)view + 31) & ~(uintptr_t)31) : view;
    block->Section = section;
    block->Address = address;
    // Kept so that unmap_section can get back from the rounded address to the start of the view.
    block->Offset = (uint32_t)(address - view);
    block->Size = size;
    return 1;
}

void unmap_section(HANDLE section, uint8_t* address, uint32_t offset) {
    // Windows unmaps by the start address of the view, so the offset added by the alignment is
    // taken off first.
    if (address) fwd_UnmapViewOfFile(address - offset);
    if (section) tagged_CloseHandle(section, TAG);
}

// Has two ways of working. With a file, the mapping is given up and only the file's length
// changes, so the block comes back without an address. Without one, the contents move to a new
// memory section, and a failure to map it leaves the old block as it was.
int resize_mapped_block(MappedBlock* block, HANDLE file, uint64_t oldSize, uint64_t newSize) {
    if (oldSize == newSize) return 1;
    if (file != INVALID_HANDLE_VALUE) {
        // Windows refuses to shorten a file that still has a mapped section, so the view and
        // section go before the end of file is moved.
        unmap_section(block->Section, block->Address, block->Offset);
        block->Section = nullptr;
        block->Address = nullptr;
        block->Offset = 0;
        // Growth reads as zeros: the end of file is moved, nothing written.
        if (seek_file_position(file, newSize) != KERNEL_SUCCESS || !SetEndOfFile(file)) return 0;
        block->Size = newSize;
        return 1;
    }
    MappedBlock grown = {};
    grown.Align = block->Align;
    if (!map_section(INVALID_HANDLE_VALUE, &grown, newSize)) return 0;
    // Only the part common to both sizes is copied; when growing, the rest is already zero because
    // paging-file sections start zeroed. Old and new block exist side by side until the copy is
    // done.
    memcpy(grown.Address, block->Address, (size_t)(oldSize < newSize ? oldSize : newSize));
    unmap_section(block->Section, block->Address, block->Offset);
    *block = grown;
    return 1;
}

int resize_accounted_block(MappedBlock* block, uint64_t oldSize, uint64_t newSize) {
    // Growth is charged before the work and shrinkage released after it, so a refusal changes
    // nothing. Going from 100 to 160 bytes charges 60, and those 60 are given back if the new
    // section cannot be mapped.
    if (newSize > oldSize) {
        const int charged = bitmap_memory_accounting(ACCOUNTING_CHARGE, newSize - oldSize);
        if (charged != KERNEL_SUCCESS) return charged;
    }
    if (!resize_mapped_block(block, INVALID_HANDLE_VALUE, oldSize, newSize)) {
        if (newSize > oldSize) release_accounting(newSize - oldSize);
        return KERNEL_ERROR_NO_MEMORY;
    }
    if (newSize < oldSize) release_accounting(oldSize - newSize);
    return KERNEL_SUCCESS;
}

// Splits the tiles into memory tiles and view slots. On entry viewSlots holds a count or a
// negative percentage, on return a count. Example: 10 tiles, a setting of -50, a budget of 8 tiles
// and viewSlots -20. The setting allows 5 tiles, below the budget; the slots come to 20 / 80 * 5 =
// 1.25, cut to 1, which leaves 4 memory tiles.
void plan_tiles(uint32_t count, uint32_t tileBytes, uint64_t budget, uint32_t* memoryTiles, int32_t* viewSlots) {
    const int32_t setting = current_thread_block()->memoryThreshold4;
    uint64_t m = setting >= 0 ? (uint64_t)setting : percent_of_count(count, (uint32_t)-setting, 100);
    const uint64_t fit = tileBytes ? budget / tileBytes : 0;
    // The budget can only lower the number given by the setting.
    if (fit <= 0xFFFFFFFFu && fit <= m) m = fit;
    if (count <= m) {
        *memoryTiles = count;
        *viewSlots = 0;
        return;
    }
    int64_t v = *viewSlots;
    // Handled apart because the divisor in the next branch, 100 less the percentage, would be 0.
    if (v == -100) {
        v = (int64_t)m;
    } else if (v < 0) {
        // Adding the negative v as an unsigned number wraps round to a subtraction: -20 gives a
        // divisor of 80.
        v = (int64_t)percent_of_count(count - m, (uint32_t)-v, 100 + (uint32_t)v);
        if (v == 0) v = 1;
    }
    // Views are served first, since tiles kept in files need a slot to be mapped. If the allowance
    // is smaller than the slots asked for, it all goes to views, with one slot as the minimum.
    if ((int64_t)m < v) {
        *viewSlots = m ? (int32_t)m : 1;
        *memoryTiles = 0;
    } else {
        *viewSlots = (int32_t)v;
        *memoryTiles = (uint32_t)(m - (uint64_t)v);
    }
}

int allocate_tiles(BitmapHandle* bitmap, uint32_t tileSize, uint64_t budget, int32_t tileViews, int inMemory) {
    const uint32_t bpl = bitmap->BytesPerLine;
    if (bitmap->Height < 1 || !bpl) return -2;
    // A tile holds whole rows and at least one, even when a row is longer than tileSize. With 3000
    // bytes per line and a tileSize of 10000 there are 3 rows per tile, so a height of 10 needs 4
    // tiles.
    const uint32_t rows = (bpl > tileSize ? bpl : tileSize) / bpl;
    const uint32_t count = (uint32_t)(((uint64_t)bitmap->Height + rows - 1) / rows);
    uint32_t memoryTiles = count;
    int32_t views = 0;
    if (!inMemory) {
        views = tileViews;
        plan_tiles(count, rows * bpl, budget, &memoryTiles, &views);
    }
    // Passing 0 wanted views leaves the choice to build_tile_table, which maps one view if there
    // are file tiles.
    return build_tile_table(bitmap, rows, count, memoryTiles, views > 0 ? (uint32_t)views : 0, 0, inMemory);
}

int allocate_tiles_with_retry(BitmapHandle* bitmap, uint32_t tileSize, uint64_t budget, int32_t tileViews,
                              int inMemory) {
    // Smaller tiles need smaller unbroken ranges of address space, so a retry can succeed where
    // the first attempt failed. Tiles that must stay in memory get a single attempt.
    const bool retry = !inMemory && disk_and_memory_suffice(get_bitmap_data_size(bitmap));
    const uint64_t eightRows = 8ull * bitmap->BytesPerLine;
    const uint64_t smallest = eightRows > SMALLEST_RETRY_TILE ? eightRows : SMALLEST_RETRY_TILE;
    int result = allocate_tiles(bitmap, tileSize, budget, tileViews, inMemory);
    // With the 8 MiB floor, a failing 32 MiB tile is tried again at 16 and 8 MiB, and then the
    // last result is returned. Very long rows raise the floor to eight rows.
    while (retry && result != KERNEL_SUCCESS && result != TILE_DISK_FULL && tileSize > smallest) {
        tileSize /= 2;
        result = allocate_tiles(bitmap, tileSize, budget, tileViews, inMemory);
    }
    return result;
}

int build_tile_table(BitmapHandle* bitmap, uint32_t rowsPerTile, uint32_t count, uint32_t memoryTiles,
                     uint32_t viewSlots, uint32_t wantedViews, int inMemory) {
    if (count == 0 || bitmap->Height < 1) return -2;
    // The tiles must cover the rows exactly: the last one holds at least one.
    const uint64_t rows = (uint64_t)(uint32_t)bitmap->Height;
    // For 10 rows at 3 per tile, 4 tiles pass (12 >= 10 and 9 < 10); 5 are refused because the
    // fifth would be empty. tile_bytes_of relies on this when it works out the last tile.
    if (!rowsPerTile || (uint64_t)rowsPerTile * count < rows || (uint64_t)rowsPerTile * (count - 1) >= rows)
        return KERNEL_ERROR_INVALID_PARAMETER;
    bitmap->hData = nullptr;
    const uint32_t bytes = tile_table_bytes(count);
    // A full tile must also fit a 32-bit size, because spilling and taking back move a whole tile
    // with one 32-bit byte count.
    TileTable* table = bytes && (uint64_t)rowsPerTile * bitmap->BytesPerLine <= 0xFFFFFFFFu
                           ? (TileTable*)global_block_alloc(bytes, 1, L"tiles.cpp")
                           : nullptr;
    if (!table) {
        bitmap->pData = nullptr;
        return KERNEL_ERROR_NO_MEMORY;
    }
    // Tiles that stay in memory are all memory tiles.
    if (inMemory) memoryTiles = count;
    if (memoryTiles > count) memoryTiles = count;
    table->TileCount = count;
    table->MemoryTiles = memoryTiles;
    table->RowsPerTile = rowsPerTile;
    table->ViewSlots = viewSlots < count ? viewSlots : count;
    int result = create_tiles(bitmap, table, memoryTiles, inMemory);
    if (result != KERNEL_SUCCESS) {
        // create_tiles has already freed the tiles it made, so only the table itself is left to
        // free.
        global_block_free(table);
        bitmap->pData = nullptr;
        return result;
    }
    // For a tiled bitmap pData holds the table, not pixels. It is set only once all tiles exist.
    bitmap->pData = (uint8_t*)table;
    // Reads the table's count rather than the argument, because create_tiles may have turned
    // memory tiles into file tiles.
    if (wantedViews == 0 && count > table->MemoryTiles) wantedViews = 1;
    // The result is not needed: tiles without a view are mapped on access or reached through file
    // reads and writes.
    map_tile_views(bitmap, table, wantedViews < table->ViewSlots ? wantedViews : table->ViewSlots);
    return KERNEL_SUCCESS;
}

// Makes the tiles in order, memory tiles first. If 6 of 10 are to be in memory and the fourth
// fails, MemoryTiles drops to 3, ViewSlots grows by 3 (at most to the tile count), and the fourth
// tile is tried again as a file, as are those after it.
int create_tiles(BitmapHandle* bitmap, TileTable* table, uint32_t memoryTiles, int noFallback) {
    uint32_t toMake = memoryTiles;
    for (uint32_t i = 0; i < table->TileCount;) {
        int result = create_tile(&table->Tiles[i], tile_bytes_of(bitmap, table, i), toMake > 0);
        if (result == KERNEL_SUCCESS) {
            if (toMake) --toMake;
            ++i;
            continue;
        }
        if (result == KERNEL_FAILURE && !noFallback) {
            // The memory tiles not made become views of file tiles.
            const uint64_t slots = (uint64_t)table->ViewSlots + toMake;
            table->ViewSlots = slots < table->TileCount ? (uint32_t)slots : table->TileCount;
            table->MemoryTiles -= toMake;
            toMake = 0;
            continue;
        }
        // Frees the tiles before i only; create_tile has already cleaned up after the one that
        // failed.
        free_tiles(table->Tiles, i);
        return result == KERNEL_FAILURE ? KERNEL_ERROR_NO_MEMORY : result;
    }
    return KERNEL_SUCCESS;
}

// A memory tile is charged and mapped at once; a file tile starts without a view and uncharged.
// Failure to get memory is reported as KERNEL_FAILURE, which create_tiles takes as the signal to
// fall back to files.
int create_tile(TileEntry* entry, uint64_t size, int memory) {
    entry->Section = nullptr;
    entry->View = nullptr;
    entry->File = INVALID_HANDLE_VALUE;
    set_entry_size(entry, size);
    if (memory) {
        if (bitmap_memory_accounting(ACCOUNTING_CHARGE, size) != KERNEL_SUCCESS) return KERNEL_FAILURE;
        MappedBlock block = {};
        if (!map_section(INVALID_HANDLE_VALUE, &block, size)) {
            release_accounting(size);
            return KERNEL_FAILURE;
        }
        entry->Section = block.Section;
        entry->View = block.Address;
        return KERNEL_SUCCESS;
    }
    HANDLE file = create_sized_temp_file(size);
    if (file == INVALID_HANDLE_VALUE) return temp_memory_mode() == TEMP_MODE_MEMORY ? KERNEL_ERROR_NO_MEMORY
                                                                                     : KERNEL_ERROR_DISK_FULL;
    // The sized file ends in a byte of its own; a tile reads as 0 bits throughout.
    const uint8_t zero = 0;
    if (write_file_at(file, size - 1, &zero, 1) != 1) {
        tagged_CloseHandle(file, TAG);
        return KERNEL_ERROR_DISK_FULL;
    }
    entry->File = file;
    return KERNEL_SUCCESS;
}

// Does not update the list of mapped tiles, so the table must be discarded afterwards, as both
// callers do.
void free_tiles(TileEntry* first, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
        TileEntry* entry = &first[i];
        // The view and section go before the file they may be mapped from is closed.
        drop_mapping(entry);
        if (tile_has_file(entry)) tagged_CloseHandle(entry->File, TAG);
        entry->File = INVALID_HANDLE_VALUE;
    }
}

// The bitmap's own pointer to the table is left unchanged, so the caller must replace it before
// using the bitmap again.
void free_bitmap_tiles(BitmapHandle* bitmap) {
    TileTable* table = tile_table_of(bitmap);
    if (!table) return;
    free_tiles(table->Tiles, table->TileCount);
    global_block_free(table);
}

uint64_t tile_bytes_of(const BitmapHandle* bitmap, const TileTable* table, uint32_t tile) {
    uint64_t rows = table->RowsPerTile;
    // The last tile has only the rows left over: for height 10 at 3 rows per tile, tile 3 has 10 -
    // 9 = 1 row.
    if (tile + 1 == table->TileCount) rows = (uint64_t)(uint32_t)bitmap->Height - (uint64_t)tile * table->RowsPerTile;
    return rows * bitmap->BytesPerLine;
}

// Does not compare with ViewSlots; keeping to that limit is up to the callers.
int map_file_tile(TileTable* table, uint32_t tile, uint64_t size) {
    TileEntry* entry = &table->Tiles[tile];
    if (!tile_has_file(entry)) return 0;
    if (entry->View) return 1;
    if (bitmap_memory_accounting(ACCOUNTING_CHARGE, size) != KERNEL_SUCCESS) return 0;
    MappedBlock block = {};
    if (!map_section(entry->File, &block, size)) {
        release_accounting(size);
        return 0;
    }
    entry->Section = block.Section;
    entry->View = block.Address;
    set_entry_size(entry, size);
    // The ListSlot fields of the first MappedCount entries form a list of tile numbers in mapping
    // order, unrelated to the entries they sit in. Mapping tile 7 and then 5 puts 7 in Tiles[0]
    // and 5 in Tiles[1].
    table->Tiles[table->MappedCount++].ListSlot = tile;
    return 1;
}

// Oldest means mapped longest ago, not least recently used: access to a mapped tile does not move
// it in the list.
void unmap_oldest_tile(TileTable* table) {
    if (!table->MappedCount) return;
    const uint32_t tile = table->Tiles[0].ListSlot;
    remove_mapped_tile(table, tile);
    TileEntry* entry = &table->Tiles[tile];
    // For a file tile the contents remain in the file. A memory tile's view is its only copy, so
    // it must not be dropped here.
    if (tile_has_file(entry)) drop_mapping(entry);
}

uint32_t remove_mapped_tile(TileTable* table, uint32_t tile) {
    uint32_t k = 0;
    while (k < table->MappedCount && table->Tiles[k].ListSlot != tile) ++k;
    if (k == table->MappedCount) return k;
    // Closes the gap and keeps the order: removing 5 from 7, 5, 9 leaves 7, 9 and returns position
    // 1. A tile not in the list returns MappedCount and changes nothing.
    for (uint32_t j = k; j + 1 < table->MappedCount; ++j) table->Tiles[j].ListSlot = table->Tiles[j + 1].ListSlot;
    --table->MappedCount;
    return k;
}

// Brings the number of mapped file tiles to wanted: extra views are dropped oldest first, missing
// ones mapped from the lowest file tile up.
int map_tile_views(BitmapHandle* bitmap, TileTable* table, uint32_t wanted) {
    while (table->MappedCount > wanted) unmap_oldest_tile(table);
    for (uint32_t i = table->MemoryTiles; i < table->TileCount && table->MappedCount < wanted; ++i) {
        TileEntry* entry = &table->Tiles[i];
        if (!tile_has_file(entry)) {
            // A tile without a file directly behind the memory tiles is counted as one of them, so
            // that they stay an unbroken run from tile 0.
            if (i == table->MemoryTiles) ++table->MemoryTiles;
            continue;
        }
        if (entry->View) continue;
        // Memory tiles give way to views, the last one first.
        while (!map_file_tile(table, i, tile_bytes_of(bitmap, table, i))) {
            if (!table->MemoryTiles) return KERNEL_ERROR_NO_MEMORY;
            // Writing the last memory tile to a file releases its charge and address space, after
            // which the mapping is tried again. With no memory tiles left there is nothing more to
            // give up.
            const int spilled = spill_tile(bitmap, table, table->MemoryTiles - 1);
            if (spilled != KERNEL_SUCCESS) return spilled;
            --table->MemoryTiles;
        }
    }
    return KERNEL_SUCCESS;
}

// Turns a memory tile into a file tile without a view. The caller lowers MemoryTiles.
int spill_tile(BitmapHandle* bitmap, TileTable* table, uint32_t tile) {
    TileEntry* entry = &table->Tiles[tile];
    if (tile_has_file(entry)) return KERNEL_SUCCESS;
    const uint64_t size = tile_bytes_of(bitmap, table, tile);
    HANDLE file = create_sized_temp_file(size);
    if (file == INVALID_HANDLE_VALUE) return KERNEL_ERROR_DISK_FULL;
    // The memory copy is given up only after the whole tile is in the file, so a failed write
    // leaves the tile usable as it was.
    if (write_file_at(file, 0, entry->View, (uint32_t)size) != (int)size) {
        tagged_CloseHandle(file, TAG);
        return KERNEL_ERROR_FILE_WRITE;
    }
    drop_mapping(entry);
    entry->File = file;
    set_entry_size(entry, size);
    return KERNEL_SUCCESS;
}

int make_memory_tile(BitmapHandle* bitmap, TileTable* table, uint32_t tile) {
    TileEntry* entry = &table->Tiles[tile];
    if (!tile_has_file(entry)) return KERNEL_SUCCESS;
    const uint64_t size = tile_bytes_of(bitmap, table, tile);
    // A tile with a view is charged twice until that view is dropped below, so taking it back
    // briefly needs room for both copies.
    const int charged = bitmap_memory_accounting(ACCOUNTING_CHARGE, size);
    if (charged != KERNEL_SUCCESS) return charged;
    MappedBlock block = {};
    if (!map_section(INVALID_HANDLE_VALUE, &block, size)) {
        release_accounting(size);
        return KERNEL_ERROR_NO_MEMORY;
    }
    if (entry->View) {
        memcpy(block.Address, entry->View, (size_t)size);
        // Taken off the list before the view goes; a number left there would later make this
        // memory tile look like a mapped file tile.
        remove_mapped_tile(table, tile);
        drop_mapping(entry);
    } else if (read_file_at(entry->File, 0, block.Address, (uint32_t)size) != (int)size) {
        // The entry has not been touched yet, so undoing the new block is enough and the tile
        // stays a file tile.
        unmap_section(block.Section, block.Address, 0);
        release_accounting(size);
        return KERNEL_ERROR_FILE_READ;
    }
    tagged_CloseHandle(entry->File, TAG);
    entry->File = INVALID_HANDLE_VALUE;
    entry->Section = block.Section;
    entry->View = block.Address;
    set_entry_size(entry, size);
    return KERNEL_SUCCESS;
}

// Changes one tile's storage; a file tile ends up without a view and is mapped again on its next
// access.
int resize_tile(TileTable* table, uint32_t tile, uint64_t size) {
    TileEntry* entry = &table->Tiles[tile];
    const uint64_t old = tile_entry_size(entry);
    if (old == size) return KERNEL_SUCCESS;
    if (tile_has_file(entry)) {
        if (entry->View) {
            remove_mapped_tile(table, tile);
            drop_mapping(entry);
        }
        MappedBlock block = {};
        // The view is already gone, so an empty block is passed and only the file's length
        // changes.
        if (!resize_mapped_block(&block, entry->File, old, size)) return KERNEL_ERROR_NO_MEMORY;
        set_entry_size(entry, size);
        return KERNEL_SUCCESS;
    }
    MappedBlock block = {};
    // The entry is lent to a MappedBlock with offset 0 so that the shared resize code can replace
    // its section. On failure the entry still describes the old, valid mapping.
    block.Section = entry->Section;
    block.Address = entry->View;
    block.Size = old;
    const int resized = resize_accounted_block(&block, old, size);
    if (resized != KERNEL_SUCCESS) return resized;
    entry->Section = block.Section;
    entry->View = block.Address;
    set_entry_size(entry, size);
    return KERNEL_SUCCESS;
}

// Applies the values chosen by mask and keeps the others. Memory tiles are adjusted before views,
// because the views go to the tiles behind them.
int set_tile_residency(BitmapHandle* bitmap, int32_t memoryTiles, int32_t viewSlots, int32_t mappedViews,
                       uint32_t mask) {
    TileTable* table = tile_table_of(bitmap);
    if (!table) return -2;
    if (((mask & TILE_SET_MEMORY_TILES) && memoryTiles < 0) || ((mask & TILE_SET_VIEW_SLOTS) && viewSlots < 0) ||
        ((mask & TILE_SET_MAPPED_VIEWS) && mappedViews < 0))
        return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t count = table->TileCount;
    uint32_t m = table->MemoryTiles;
    if (mask & TILE_SET_MEMORY_TILES) m = (uint32_t)memoryTiles < count ? (uint32_t)memoryTiles : count;
    if (mask & TILE_SET_VIEW_SLOTS)
        table->ViewSlots = (uint32_t)viewSlots < count - m ? (uint32_t)viewSlots : count - m;
    uint32_t w = (mask & TILE_SET_MAPPED_VIEWS) ? (uint32_t)mappedViews : table->MappedCount;
    if (w > table->ViewSlots) w = table->ViewSlots;
    // The boundary moves by one after each converted tile, so the count still matches the tiles
    // when an error stops the loop.
    while (table->MemoryTiles < m) {
        const int result = make_memory_tile(bitmap, table, table->MemoryTiles);
        if (result != KERNEL_SUCCESS) return result;
        ++table->MemoryTiles;
    }
    while (table->MemoryTiles > m) {
        // Spilling from the end keeps the memory tiles an unbroken run from tile 0.
        const int result = spill_tile(bitmap, table, table->MemoryTiles - 1);
        if (result != KERNEL_SUCCESS) return result;
        --table->MemoryTiles;
    }
    return map_tile_views(bitmap, table, w);
}

// Uses a free slot if there is one, else replaces the oldest views: with 2 slots holding 7 and 5,
// asking for 9 leaves 5 and 9. Further views are dropped while mapping fails. A result of 0 means
// that the tile must be reached through its file.
int make_tile_resident(TileTable* table, uint32_t tile, uint64_t size) {
    const TileEntry* entry = &table->Tiles[tile];
    if (entry->View || !tile_has_file(entry)) return 1;
    if (table->MappedCount < table->ViewSlots && map_file_tile(table, tile, size)) return 1;
    while (table->MappedCount > 0) {
        unmap_oldest_tile(table);
        if (map_file_tile(table, tile, size)) return 1;
    }
    return 0;
}

// Returns the start of the tile, to which the caller adds offset, or null when the caller has to
// use file and offset. The pointer can become invalid as soon as another tile is mapped, since
// that may drop this view. The bitmap must have a table and the row must lie within it.
uint8_t* locate_tile_row(BitmapHandle* bitmap, uint32_t row, HANDLE* file, uint64_t* offset) {
    TileTable* table = tile_table_of(bitmap);
    const uint32_t tile = row / table->RowsPerTile;
    make_tile_resident(table, tile, tile_bytes_of(bitmap, table, tile));
    if (file) *file = table->Tiles[tile].File;
    if (offset) *offset = (uint64_t)(row % table->RowsPerTile) * bitmap->BytesPerLine;
    return table->Tiles[tile].View;
}

// The caller must keep offset plus count within the tile; this is not checked here.
int read_tile_entry_bytes(const TileEntry* entry, void* buffer, uint64_t offset, uint32_t count) {
    if (entry->View) {
        memcpy(buffer, entry->View + offset, count);
        return 1;
    }
    return tile_has_file(entry) && read_file_at(entry->File, offset, buffer, count) == (int)count;
}

int write_tile_entry_bytes(const TileEntry* entry, const void* buffer, uint64_t offset, uint32_t count) {
    if (entry->View) {
        memcpy(entry->View + offset, buffer, count);
        return 1;
    }
    return tile_has_file(entry) && write_file_at(entry->File, offset, buffer, count) == (int)count;
}

int read_tile_bytes(TileTable* table, uint32_t tile, uint64_t size, void* buffer, uint64_t offset, uint32_t count) {
    make_tile_resident(table, tile, size);
    return read_tile_entry_bytes(&table->Tiles[tile], buffer, offset, count);
}

int write_tile_bytes(TileTable* table, uint32_t tile, uint64_t size, const void* buffer, uint64_t offset,
                     uint32_t count) {
    // The result is ignored because the entry function writes to the file when there is no view.
    make_tile_resident(table, tile, size);
    return write_tile_entry_bytes(&table->Tiles[tile], buffer, offset, count);
}

int read_tiled_bytes(BitmapHandle* bitmap, void* buffer, uint32_t row, uint32_t column, uint32_t count) {
    return move_tiled(bitmap, (uint8_t*)buffer, row, column, count, READ);
}

int write_tiled_bytes(BitmapHandle* bitmap, const void* buffer, uint32_t row, uint32_t column, uint32_t count) {
    // The cast only serves the shared signature; with WRITE the buffer is read and not changed.
    return move_tiled(bitmap, (uint8_t*)const_cast<void*>(buffer), row, column, count, WRITE);
}
