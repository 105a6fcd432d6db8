// Memory settings of bitmap storage, the memory and disk probes, the report of
// a bitmap's memory kind, the delete-on-close temporary file that holds disk
// bitmaps, the temporary directory entry points and two buffer helpers.
//
// The settings live in the calling thread's kernel block (the process default
// block when the thread has none): a thread changes only its own. A negative
// setting -p (p up to 100) stands for p percent of a quantity named with it.
// Percentages divide the 64-bit sum by 100 before multiplying.
//
// The probes (memory status, free disk space) go through replaceable functions:
// the platform's figures under Wine say nothing about what a 32-bit process can
// map, so tests put fixed figures in their place.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

const uint32_t DEFAULT_TILE_SIZE = 0x1000000;  // 16 MiB

// Mask bits of the threshold setter and getter.
enum MemoryThresholdMask : uint32_t {
    MEMORY_SET_RESERVE = 0x1,
    MEMORY_SET_LIMIT = 0x2,
    MEMORY_SET_TILE_SIZE = 0x4,
    MEMORY_SET_TILES_IN_MEMORY = 0x8,
    MEMORY_SET_TILE_VIEWS = 0x10,
};

// The memory request of bitmaps made from DIBs: 1 or 0x80 (else -13).
int set_default_memory_kind(uint32_t kind);
int get_default_memory_kind(uint32_t* kind);  // 1, -13 for null
// For each mask bit from 0 to 4: a value below -100 (or a negative tile size)
// gives -13 at once, the lower bits' values staying stored.
int set_memory_thresholds(int32_t reserve, int32_t limit, int32_t tileSize, int32_t tilesInMemory, int32_t tileViews,
                          uint32_t mask);
void get_memory_thresholds(int32_t* reserve, int32_t* limit, int32_t* tileSize, int32_t* tilesInMemory,
                           int32_t* tileViews);

uint32_t resolve_tile_size(int32_t value);  // the value when above 0, else 16 MiB
// The value when 0 or more; -p: p percent of available physical + page file.
uint64_t resolve_memory_amount(int32_t value);
// Available physical + page file less the reserve (-p: p percent of the totals), floored at 0.
void available_memory_after_reserve(int32_t reserve, uint64_t* out);
// 1 when size is 0, the temporary directory's free space exceeds it, or the
// available memory covers what the disk lacks.
int disk_and_memory_suffice(uint64_t size);

// Kind: 0x80 disk, 0x200 compressed, 0x400 super-compressed, 4 tiled, else 1.
// -2 null or unallocated; -789; -13 null kind; the other outs may be null.
int get_bitmap_memory_info(const BitmapHandle* bitmap, uint32_t* kind, uint32_t* tileBytes, uint32_t* tileCount,
                           uint32_t* memoryTiles, uint32_t* viewSlots, uint32_t* mappedViews);

// A delete-on-close temporary file of the size in the kernel temporary
// directory (name prefix "VD"), every byte 0, or INVALID_HANDLE_VALUE.
HANDLE create_sized_temp_file(uint64_t size);

// The kernel temporary directory. Set: -13 when the path cannot be read or is
// 264 characters or longer, 0 when it is not a directory. Get: -74 without a
// system temporary path, -13 null buffer, -290 when the buffer cannot hold it.
int V_SetTempDirectory(const wchar_t* path);
int V_GetTempDirectory(wchar_t* buffer, uint32_t sizeChars);
int set_temp_directory_utf8(const char* path);
int get_temp_directory_utf8(char* buffer, uint32_t sizeBytes);

int kernel_alloc_buffer(uint32_t size, void** out);  // 1, -814 null out, -1
void kernel_free_buffer(void* block);
int clear_bitmap_data_pointer(BitmapHandle* bitmap);  // 1, -2, -789

// The probes and their replacements (null restores the platform's).
typedef BOOL (*MemoryStatusProbe)(MEMORYSTATUSEX* status);
typedef BOOL (*DiskFreeSpaceProbe)(const wchar_t* directory, uint64_t* freeBytes);
MemoryStatusProbe set_memory_status_probe(MemoryStatusProbe probe);
DiskFreeSpaceProbe set_disk_free_space_probe(DiskFreeSpaceProbe probe);
// The current memory status (zeroed when the probe fails).
void query_memory_status(MEMORYSTATUSEX* status);
// Free space of the kernel temporary directory available to the caller; 0 when unknown.
uint64_t temp_directory_free_space();
