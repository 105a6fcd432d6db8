// Tiled storage: a bitmap too large for one block of memory lives in tiles,
// horizontal bands of RowsPerTile whole rows (the last tile the rest). A memory
// tile is a page-file section mapped for good; a file tile is a delete-on-close
// temporary file of its own, mapped into a view only while in use, at most
// ViewSlots at a time, the oldest mapping evicted first.
//
// Row r lies in tile r / RowsPerTile at byte (r mod RowsPerTile) x BytesPerLine
// of that tile. The tile table, a locked global block at pData (hData 0), is a
// 20-byte header and one 24-byte entry per tile; the sixth words of entries 0 to
// MappedCount - 1 are the list of mapped file tiles, oldest first (entry k's
// word holds the k-th mapped tile, whatever tile entry k describes).
//
// Invariants: tiles 0 to MemoryTiles - 1 are memory tiles (a section and a view,
// File INVALID_HANDLE_VALUE), the others file tiles; a mapped file tile stands
// once in the list; every mapped section, memory tile or view of a file tile,
// is counted by its size in the bitmap memory accounting. A tile table belongs
// to its bitmap and has no lock; reads change the residency bookkeeping too.
//
// The mapped block of memory data and of tiles (map_section) also serves plain
// memory bitmaps: a page-file section of the data size + 31 bytes with the data
// at the first 32-byte boundary of its view.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

#pragma pack(push, 4)
struct MappedBlock {
    HANDLE Section;
    uint8_t* Address;    // the view, or its first 32-byte boundary when aligned
    uint32_t Offset;     // Address less the view's base
    uint32_t Reserved3;
    uint32_t Align;      // non-zero: 31 extra bytes and an aligned address
    uint32_t Reserved5;
    uint64_t Size;       // bytes asked for, without the 31 extra
};

struct TileEntry {
    HANDLE Section;      // 0 when none
    uint8_t* View;       // 0 when not mapped
    uint32_t SizeLow;    // bytes of the tile
    uint32_t SizeHigh;
    HANDLE File;         // the tile's temporary file; INVALID_HANDLE_VALUE for a memory tile
    uint32_t ListSlot;   // the mapped list (see above)
};

struct TileTable {
    uint32_t TileCount;
    uint32_t MemoryTiles;   // tiles 0 to MemoryTiles - 1 have memory
    uint32_t RowsPerTile;   // rows of every tile but possibly the last
    uint32_t MappedCount;   // file tiles mapped now
    uint32_t ViewSlots;     // most file tiles mapped at once
    TileEntry Tiles[1];
};
#pragma pack(pop)
static_assert(sizeof(MappedBlock) == 32, "eight words");
static_assert(sizeof(TileEntry) == 24, "six words");
static_assert(offsetof(TileTable, Tiles) == 20, "a five-word header");

// Residency mask bits of set_tile_residency (and of the kind change's tile figures).
enum TileFigureMask : uint32_t {
    TILE_SET_BYTES = 0x2,
    TILE_SET_COUNT = 0x4,
    TILE_SET_MEMORY_TILES = 0x8,
    TILE_SET_VIEW_SLOTS = 0x10,
    TILE_SET_MAPPED_VIEWS = 0x20,
};

inline TileTable* tile_table_of(const BitmapHandle* bitmap) { return (TileTable*)bitmap->pData; }
inline uint64_t tile_entry_size(const TileEntry* entry) { return ((uint64_t)entry->SizeHigh << 32) | entry->SizeLow; }
inline bool tile_has_file(const TileEntry* entry) { return entry->File && entry->File != INVALID_HANDLE_VALUE; }
// Bytes of a table of count tiles, or 0 when they do not fit 32 bits.
uint32_t tile_table_bytes(uint64_t count);

// Mapped blocks. file INVALID_HANDLE_VALUE maps the page file. 1 or 0 (nothing left open).
int map_section(HANDLE file, MappedBlock* block, uint64_t size);
void unmap_section(HANDLE section, uint8_t* address, uint32_t offset);
// Over a file: unmaps and sets the file to the new size (it stays unmapped).
// Over the page file: a new section, min(old, new) bytes copied, the old one
// gone. 1, or 0 with the block as it was.
int resize_mapped_block(MappedBlock* block, HANDLE file, uint64_t oldSize, uint64_t newSize);

// resize_mapped_block over the page file with the accounting following: the
// growth charged first (its refusal returned), the shrink given back. 1, the
// refusal, or -1 with the block as it was.
int resize_accounted_block(MappedBlock* block, uint64_t oldSize, uint64_t newSize);

// Tiles of the thread's planning: RowsPerTile = max(BytesPerLine, tile size) /
// BytesPerLine. 1 or a status (-2 no rows, -1 memory, -295 disk).
int allocate_tiles(BitmapHandle* bitmap, uint32_t tileSize, uint64_t budget, int32_t tileViews, int inMemory);
// The same, halving the tile size down to max(8 MiB, 8 rows) while it fails,
// when not in memory only and disk or memory can hold the data.
int allocate_tiles_with_retry(BitmapHandle* bitmap, uint32_t tileSize, uint64_t budget, int32_t tileViews,
                              int inMemory);
// Memory tiles and view slots for count tiles within the budget, by the
// thread's tiles-in-memory setting and the views setting (in: the setting).
void plan_tiles(uint32_t count, uint32_t tileBytes, uint64_t budget, uint32_t* memoryTiles, int32_t* viewSlots);
// A new table and its tiles; memory tiles that cannot be had become file tiles
// (in memory: -1). The mapped views are then brought to wanted (at most the view
// slots; 0 with file tiles means 1). 1 or a status; nothing left on failure.
int build_tile_table(BitmapHandle* bitmap, uint32_t rowsPerTile, uint32_t count, uint32_t memoryTiles,
                     uint32_t viewSlots, uint32_t wantedViews, int inMemory);
int create_tiles(BitmapHandle* bitmap, TileTable* table, uint32_t memoryTiles, int noFallback);
// 1; 0 when a memory tile cannot be had; -1 or -295 when a file tile cannot.
int create_tile(TileEntry* entry, uint64_t size, int memory);
void free_tiles(TileEntry* first, uint32_t count);
// The tiles and the table of a tiled bitmap.
void free_bitmap_tiles(BitmapHandle* bitmap);
uint64_t tile_bytes_of(const BitmapHandle* bitmap, const TileTable* table, uint32_t tile);

// Views of file tiles.
int map_file_tile(TileTable* table, uint32_t tile, uint64_t size);  // 1 or 0
void unmap_oldest_tile(TileTable* table);
// Takes the tile out of the mapped list (its view stays); gives the position searched to.
uint32_t remove_mapped_tile(TileTable* table, uint32_t tile);
// Brings the mapped views to wanted, spilling memory tiles when a view cannot be had: 1 or a status.
int map_tile_views(BitmapHandle* bitmap, TileTable* table, uint32_t wanted);
// A memory tile to its own file (-295, -5 and the tile as it was on failure).
int spill_tile(BitmapHandle* bitmap, TileTable* table, uint32_t tile);
// A file tile into memory (-1 or the accounting's refusal, -7; the tile as it was on failure).
int make_memory_tile(BitmapHandle* bitmap, TileTable* table, uint32_t tile);
// Gives a tile a new size: a memory tile a new section with min(old, new)
// bytes (the accounting follows), a file tile its file cut or extended (its
// view dropped first). 1, or -1 / the accounting's refusal with the tile as it was.
int resize_tile(TileTable* table, uint32_t tile, uint64_t size);
// Mask 0x8: memory tiles, 0x10: view slots, 0x20: mapped views (-13 for negatives). 1 or a status.
int set_tile_residency(BitmapHandle* bitmap, int32_t memoryTiles, int32_t viewSlots, int32_t mappedViews,
                       uint32_t mask);

// Row access over tiles. A read gives count or -7 when a tile could not be
// read; a write count or -1 when a tile file write came short.
int read_tiled_bytes(BitmapHandle* bitmap, void* buffer, uint32_t row, uint32_t column, uint32_t count);
int write_tiled_bytes(BitmapHandle* bitmap, const void* buffer, uint32_t row, uint32_t column, uint32_t count);
// A tile with a view or memory is resident; otherwise it is mapped, evicting the
// oldest views as needed. 1, or 0 when no view can be had (its file then serves).
int make_tile_resident(TileTable* table, uint32_t tile, uint64_t size);
// Makes the row's tile resident: its view (null when none could be had), its
// file and the row's offset in the tile.
uint8_t* locate_tile_row(BitmapHandle* bitmap, uint32_t row, HANDLE* file, uint64_t* offset);
// Bytes of one tile at offset: from or to its view when mapped, else its file. 1 or 0.
int read_tile_entry_bytes(const TileEntry* entry, void* buffer, uint64_t offset, uint32_t count);
int write_tile_entry_bytes(const TileEntry* entry, const void* buffer, uint64_t offset, uint32_t count);
// The same after make_tile_resident.
int read_tile_bytes(TileTable* table, uint32_t tile, uint64_t size, void* buffer, uint64_t offset, uint32_t count);
int write_tile_bytes(TileTable* table, uint32_t tile, uint64_t size, const void* buffer, uint64_t offset,
                     uint32_t count);
