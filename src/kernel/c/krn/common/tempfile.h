// The kernel's temporary directory and temporary names: the name builder and its
// forms, the tick count that starts its counter, the list of names held in memory
// (TempNameList) and the map of names reserved for memory-first files with the
// disk file that backs each once it spilled (TempNameMap).
//
// Locks: the temporary-directory lock (system.h), the temporary-name lock over the
// TempNameList and the name-map lock over the TempNameMap; never two at once.
// Names compare without regard to ASCII case, with '/' taken as '\'.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/kernellock.h"
#include "src/kernel/c/krn/common/kernelstatus.h"

const KernelErrorCode KERNEL_ERROR_TEMP_PATH = -74;  // "Internal error"
const KernelErrorCode KERNEL_ERROR_TOO_MANY_TEMP_FILES = -1894;
const KernelErrorCode KERNEL_ERROR_TEMP_ACCESS_DENIED = -1902;
const KernelErrorCode KERNEL_ERROR_TEMP_CREATE_FAILED = -1903;

// The temporary-memory settings: how temporary files use memory.
struct TempMemorySettings {
    uint32_t size;             // 24
    uint32_t mode;             // 1 disk only, 2 memory first, 3 memory only
    uint32_t reserved;
    uint32_t totalLimitMb;     // all temporary files together
    uint32_t perFileLimitMb;   // one temporary file
    uint32_t chunkSizeMb;      // per chunk of a file's content (at least 2048 bytes used)
};
const uint32_t TEMP_MEMORY_SETTINGS_SIZE = 24;
enum TempMode { TEMP_MODE_DISK = 1, TEMP_MODE_MEMORY_FIRST = 2, TEMP_MODE_MEMORY = 3 };
// The current mode (defaults filled on first use).
uint32_t temp_memory_mode();

// Flag bits of make_temp_file_name.
const uint32_t TEMP_NAME_PLAIN_FILE = 0x1;  // the caller's: used as a plain disk file
const uint32_t TEMP_NAME_ON_DISK = 0x2;     // reserve by creating an empty file
const uint32_t TEMP_NAME_IN_LIST = 0x4;     // reserve in the TempNameList
const uint32_t TEMP_NAME_IN_MAP = 0x8;      // also enter in the TempNameMap

const int TEMP_NAME_ATTEMPTS = 60000;

int set_temp_directory(const wchar_t* path);
int get_temp_directory(wchar_t* buffer, uint32_t sizeChars);
uint32_t get_tick_count();

int make_temp_file_name(wchar_t* output, uint32_t sizeChars, int mode, const wchar_t* directory,
                        const wchar_t* prefix, const wchar_t* extension, uint32_t flags);
// Forms.
int make_temp_file_name(wchar_t* output, const wchar_t* prefix);                              // 260 chars
int make_temp_file_name_in(const wchar_t* directory, wchar_t* output, const wchar_t* prefix);  // 260 chars
int make_default_temp_file_name(wchar_t* output);                                             // 260 chars
int make_temp_file_name_ext(wchar_t* output, const wchar_t* prefix, const wchar_t* extension); // 264 chars
int make_temp_file_name_full(const wchar_t* directory, wchar_t* output, uintptr_t unused, int mode,
                             const wchar_t* prefix, const wchar_t* extension);               // 264 chars
int make_temp_file_name_utf8(char* output, const char* prefix);                               // 260 bytes
int make_temp_file_name_utf8(const char* directory, char* output, const char* prefix);        // 260 bytes
int make_temp_file_name_utf8_sized(char* output, uint32_t outputBytes, const char* prefix, const char* extension);
int make_temp_file_name_utf8_full(const char* directory, char* output, uint32_t outputBytes, int mode,
                                  const char* prefix, const char* extension);

int is_temp_name_in_use(const wchar_t* name);
int is_temp_name_in_use_utf8(const char* name);
const wchar_t* path_file_part(const wchar_t* path);
const wchar_t* path_extension(const wchar_t* path);  // null when none
void shorten_temp_path(wchar_t* path);
int file_exists(const wchar_t* name);
int create_new_file(const wchar_t* name);

// TempNameList (callers hold the temporary-name lock, except remove_temp_name).
extern LazyCriticalSection g_tempNameLock;
int temp_name_list_create();  // 1, -1 when memory fails
int temp_name_list_add(const wchar_t* name);  // 1; 0 for an empty name; -1 when memory fails
int temp_name_list_remove(const wchar_t* name);  // 1 removed, 0 not held
int temp_name_list_find(const wchar_t* name);  // 1 held
int temp_name_list_find_stem(const wchar_t* path);  // 1 when an entry begins with the path's stem
int remove_temp_name(const wchar_t* name);  // takes the lock

// TempNameMap (each takes the name-map lock).
int reserve_temp_name(const wchar_t* name);  // 1; -1 memory; 0 the array cannot grow
int temp_name_map_has(const wchar_t* name);
int temp_name_map_set_disk_name(const wchar_t* name, const wchar_t* diskName);  // 1, -10 no entry, -1 memory
// A copy of the entry's disk name into the buffer: 1; 0 when none or no entry.
int temp_name_map_get_disk_name(const wchar_t* name, wchar_t* buffer, uint32_t sizeChars);
int temp_name_map_drop(const wchar_t* name);  // 1 dropped, 0 no entry
// Makes a fresh disk file for the name's entry; *name then points at its disk
// name (an owned copy in the map). 1, or 0 when all candidates are taken.
int make_unique_disk_name(const wchar_t** name);
// A new empty file named stem + "%x.%s" after the path (264 characters in the
// candidate buffer): 1, or 0 when none can be made.
int make_unique_disk_variant(const wchar_t* path, wchar_t* candidate);
int temp_name_map_exists();

// Gives a name back that the builder reserved: out of the list and the map, and
// its empty reservation file removed.
void release_temp_name(const wchar_t* name);

// Test hooks: a fixed tick count (0 restores the system's) and the list sizes.
void set_temp_tick_source(uint32_t (*source)());
uint32_t temp_name_list_count();
uint32_t temp_name_map_count();

// ---- temporary files ----
#include "src/kernel/c/krn/common/iotable.h"


int set_temp_memory_settings(const TempMemorySettings* settings);  // 1, -789
int get_temp_memory_settings(TempMemorySettings* out, uint32_t size);  // 1, -814, -789
uint32_t get_temp_memory_mode();
uint64_t get_temp_memory_usage();
// Bytes a cache with that allocation may hold under the given settings (the
// process settings when null).
uint32_t temp_memory_budget(uint64_t allocation, const TempMemorySettings* settings = nullptr);

// The shared content of one path.
struct TempFileCache {
    uint32_t chunkSize;
    uint32_t size;
    uint32_t lastChunkAllocation;
    uint8_t** chunks;
    uint32_t chunkCount;
    wchar_t path[260];
    volatile LONG references;
    int32_t destroyWhenUnreferenced;
    int32_t deleteDiskName;
};

struct TempFilePosition {
    uint32_t position;
    uint32_t offset;
    uint32_t chunkIndex;
    uint32_t validBytes;
};

struct TempFileHandle {
    char magic[4];  // 'VXMP'
    int32_t inner;  // -1 while in memory
    TempFileCache* cache;
    TempFilePosition position;
    int32_t flags;
    int32_t mode;
    int32_t nameIsFree;
    TempMemorySettings settings;
    IoCallbackTable table;
};

int32_t __cdecl temp_file_open(const wchar_t* name, int32_t flags, int32_t mode, uintptr_t user);
int32_t __cdecl temp_file_read(int32_t handle, void* buffer, uint32_t count, uintptr_t user);
int32_t __cdecl temp_file_write(int32_t handle, const void* buffer, uint32_t count, uintptr_t user);
int64_t __cdecl temp_file_seek(int32_t handle, int64_t offset, int32_t origin, uintptr_t user);
int32_t __cdecl temp_file_close(int32_t handle, uintptr_t user);
void fill_temp_file_io_table(IoCallbackTable* table);

// The operations on redirected file handles as kept with the temporary files:
// the results of redirected_read and its kin, but read and write loops in
// pieces of at most 2^27 - 256 bytes, and a block read that asks for exactly
// 32768 bytes (the buffer must hold them).
const uint32_t TEMP_IO_PIECE_LIMIT = (1u << 27) - 256;
int32_t temp_handle_read(int32_t handle, void* buffer, uint32_t count);
int32_t temp_handle_write(int32_t handle, const void* buffer, uint32_t count);
int64_t temp_handle_seek(int32_t handle, int64_t offset, int32_t origin);
int32_t temp_handle_close(int32_t handle);
int32_t temp_handle_read_all(int32_t handle, void* buffer, uint32_t count);
int32_t temp_handle_write_all(int32_t handle, const void* buffer, uint32_t count);
int32_t temp_handle_read_block(int32_t handle, void* buffer);

int remove_temp_file(const wchar_t* name);
int remove_temp_file_ansi(const char* name);
int remove_temp_file_utf8(const char* name);

// Content operations.
uint64_t cache_allocation(const TempFileCache* cache);
int32_t cache_read(TempFileCache* cache, TempFilePosition* position, void* buffer, uint32_t count);
int64_t cache_seek(TempFileCache* cache, TempFilePosition* position, int64_t offset, int32_t origin);
void cache_truncate(TempFileCache* cache, TempFilePosition* position);
int cache_grow(TempFileCache* cache, TempFilePosition* position, uint32_t count, const TempMemorySettings* settings);
int cache_flush_to_file(TempFileCache* cache, TempFilePosition* position, int32_t file, const IoCallbackTable* table);
TempFileCache* create_temp_cache(const wchar_t* name, const TempMemorySettings* settings, int32_t flags);
void release_temp_cache(TempFileCache* cache);
void mark_temp_cache(TempFileCache* cache);
void destroy_temp_cache(TempFileCache* cache);
// The live cache of the path with a reference taken, or null.
TempFileCache* find_temp_cache(const wchar_t* path);
// Test hooks: the number of live caches; the handle's record (null when invalid).
uint32_t temp_cache_count();
TempFileHandle* temp_file_record(int32_t handle);
