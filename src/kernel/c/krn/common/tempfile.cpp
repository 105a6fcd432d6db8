// Temporary files: content kept in memory chunks while the memory settings allow,
// spilled to a real file through the user I/O table when they no longer do.
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include "include/internal/vxclasses_.h"
#include "src/common/c/varray.h"
#include "src/kernel/c/krn/common/ownedtext.h"
#include "src/kernel/c/krn/common/redirect.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "src/kernel/c/krn/common/textconv.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

const uint32_t MEGABYTE = 1u << 20;
const uint32_t MIN_CHUNK = 2048;

TempMemorySettings g_tempMemorySettings;
LazyCriticalSection g_tempMemorySettingsLock;
uint64_t g_tempMemoryUsage;
LazyCriticalSection g_tempMemoryUsageLock;
PointerArray* g_tempCacheList;
LazyCriticalSection g_cacheListLock;

void fillSettingsDefaults() {
    if (g_tempMemorySettings.size == 0)
        g_tempMemorySettings = TempMemorySettings{ TEMP_MEMORY_SETTINGS_SIZE, TEMP_MODE_MEMORY_FIRST, 0, 64, 8, 16 };
}

TempMemorySettings currentSettings() {
    KernelLockGuard guard(&g_tempMemorySettingsLock);
    fillSettingsDefaults();
    return g_tempMemorySettings;
}

void addUsage(int64_t delta) {
    KernelLockGuard guard(&g_tempMemoryUsageLock);
    g_tempMemoryUsage += (uint64_t)delta;
}

wchar_t fold(wchar_t c) {
    if (c == L'/') return L'\\';
    if (c >= L'A' && c <= L'Z') return (wchar_t)(c + (L'a' - L'A'));
    return c;
}

bool samePath(const wchar_t* a, const wchar_t* b) {
    for (;; ++a, ++b) {
        if (fold(*a) != fold(*b)) return false;
        if (!*a) return true;
    }
}

uint32_t chunkAllocation(const TempFileCache* cache, uint32_t index) {
    return index + 1 == cache->chunkCount ? cache->lastChunkAllocation : cache->chunkSize;
}

// Places the position at p: chunk index (at most the last), offset, valid bytes.
void placePosition(const TempFileCache* cache, TempFilePosition* position, uint32_t p) {
    uint32_t index = p / cache->chunkSize;
    if (cache->chunkCount && index >= cache->chunkCount) index = cache->chunkCount - 1;
    if (!cache->chunkCount) index = 0;
    uint64_t start = (uint64_t)index * cache->chunkSize;
    position->position = p;
    position->chunkIndex = index;
    position->offset = (uint32_t)(p - start);
    uint64_t valid = cache->size > start ? cache->size - start : 0;
    uint32_t allocation = cache->chunkCount ? chunkAllocation(cache, index) : 0;
    position->validBytes = (uint32_t)(valid < allocation ? valid : allocation);
}

void __cdecl destroyCacheList(uintptr_t, uintptr_t) {
    for (;;) {
        TempFileCache* cache = nullptr;
        {
            KernelLockGuard guard(&g_cacheListLock);
            if (!g_tempCacheList) return;
            if (g_tempCacheList->count() == 0) {
                delete g_tempCacheList;
                g_tempCacheList = nullptr;
                return;
            }
            cache = reinterpret_cast<TempFileCache*>(g_tempCacheList->data()[0]);
        }
        destroy_temp_cache(cache);
    }
}

TempFileHandle* validHandle(int32_t handle) {
    TempFileHandle* record = reinterpret_cast<TempFileHandle*>(static_cast<intptr_t>(handle));
    if (!record || handle == -1 || memcmp(record->magic, "VXMP", 4) != 0) return nullptr;
    return record;
}

}  // namespace

// ---- settings and usage ----

int set_temp_memory_settings(const TempMemorySettings* settings) {
    if (!settings) return KERNEL_ERROR_NULL_HANDLE;
    if (settings->size != TEMP_MEMORY_SETTINGS_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    KernelLockGuard guard(&g_tempMemorySettingsLock);
    fillSettingsDefaults();
    uint32_t mode = g_tempMemorySettings.mode;
    g_tempMemorySettings = *settings;
    if (settings->mode == 0) g_tempMemorySettings.mode = TEMP_MODE_MEMORY_FIRST;
    else if (settings->mode == (uint32_t)-1) g_tempMemorySettings.mode = mode;
    return KERNEL_SUCCESS;
}

int get_temp_memory_settings(TempMemorySettings* out, uint32_t size) {
    if (!out) return KERNEL_ERROR_NULL_HANDLE;
    if (size != TEMP_MEMORY_SETTINGS_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    *out = currentSettings();
    return KERNEL_SUCCESS;
}

uint32_t get_temp_memory_mode() { return currentSettings().mode; }
uint32_t temp_memory_mode() { return currentSettings().mode; }

uint64_t get_temp_memory_usage() {
    KernelLockGuard guard(&g_tempMemoryUsageLock);
    return g_tempMemoryUsage;
}

uint32_t temp_memory_budget(uint64_t allocation, const TempMemorySettings* settings) {
    TempMemorySettings copy = settings ? *settings : currentSettings();
    if (copy.mode == TEMP_MODE_MEMORY) return 0xFFFFFFFFu;
    if (copy.mode == TEMP_MODE_DISK) return 0;
    uint64_t usage = get_temp_memory_usage();
    if ((usage >> 20) >= copy.totalLimitMb) return 0;
    uint64_t total = (uint64_t)copy.totalLimitMb * MEGABYTE - usage + allocation;
    uint64_t perFile = (uint64_t)copy.perFileLimitMb * MEGABYTE;
    uint64_t budget = total < perFile ? total : perFile;
    return budget > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)budget;
}

// ---- content ----

uint64_t cache_allocation(const TempFileCache* cache) {
    if (!cache->chunkCount) return 0;
    return (uint64_t)(cache->chunkCount - 1) * cache->chunkSize + cache->lastChunkAllocation;
}

// Bytes past the allocation (a file extended by a 0-byte write beyond it) read
// as zeros: nothing outside the chunks is ever read.
int32_t cache_read(TempFileCache* cache, TempFilePosition* position, void* buffer, uint32_t count) {
    if (!buffer || count == 0) return 0;
    if (position->position > cache->size) return -1;
    uint32_t available = cache->size - position->position;
    uint32_t wanted = count < available ? count : available;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t allocation = cache_allocation(cache);
    uint32_t done = 0;
    while (done < wanted) {
        uint32_t p = position->position + done;
        if (p >= allocation) {
            memset(out + done, 0, wanted - done);
            break;
        }
        uint32_t index = p / cache->chunkSize, offset = p % cache->chunkSize;
        uint32_t step = chunkAllocation(cache, index) - offset;
        if (step > wanted - done) step = wanted - done;
        memcpy(out + done, cache->chunks[index] + offset, step);
        done += step;
    }
    placePosition(cache, position, position->position + wanted);
    return (int32_t)wanted;
}

int64_t cache_seek(TempFileCache* cache, TempFilePosition* position, int64_t offset, int32_t origin) {
    int64_t base = origin == 0 ? 0 : origin == 1 ? (int64_t)position->position : (int64_t)cache->size;
    int64_t target = base + offset;
    if (target < 0 || target > 0xFFFFFFFFll) return -1;
    placePosition(cache, position, (uint32_t)target);
    return target;
}

void cache_truncate(TempFileCache* cache, TempFilePosition* position) {
    uint32_t p = position->position;
    uint64_t before = cache_allocation(cache);
    uint32_t kept = (uint32_t)(((uint64_t)p + cache->chunkSize - 1) / cache->chunkSize);
    if (kept < cache->chunkCount) {
        for (uint32_t i = kept; i < cache->chunkCount; ++i) kernel_free(KERNEL_MEMORY_HEAP, cache->chunks[i]);
        cache->chunkCount = kept;
        if (kept) cache->lastChunkAllocation = cache->chunkSize;
    }
    if (kept == 0) {
        kernel_free(KERNEL_MEMORY_HEAP, cache->chunks);
        cache->chunks = nullptr;
        cache->chunkCount = 0;
        cache->lastChunkAllocation = 0;
    } else {
        uint32_t last = (uint32_t)(p - (uint64_t)(kept - 1) * cache->chunkSize);
        if (last < cache->lastChunkAllocation) {
            void* smaller = kernel_reallocator(KERNEL_MEMORY_HEAP, cache->chunks[kept - 1], last);
            if (smaller) {
                cache->chunks[kept - 1] = static_cast<uint8_t*>(smaller);
                cache->lastChunkAllocation = last;
            } else {
                // The block stays larger; what lies past the end is cleared so that
                // a later extension reads zero bytes.
                memset(cache->chunks[kept - 1] + last, 0, cache->lastChunkAllocation - last);
            }
        }
    }
    cache->size = p;
    addUsage(-(int64_t)(before - cache_allocation(cache)));
    placePosition(cache, position, p);
}

int cache_grow(TempFileCache* cache, TempFilePosition* position, uint32_t count, const TempMemorySettings* settings) {
    uint64_t need = (uint64_t)position->position + count;
    uint64_t allocation = cache_allocation(cache);
    if (need <= allocation) return 1;
    uint32_t budget = temp_memory_budget(allocation, settings);
    if (need > budget) return 3;
    uint64_t target = need + MEGABYTE < budget ? need + MEGABYTE : budget;
    uint64_t remaining = target - allocation;
    int result = 1;
    while (remaining > 0) {
        uint32_t step;
        if (cache->chunkCount == 0) {
            uint8_t** table = static_cast<uint8_t**>(
                kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(uint8_t*), "tempfile.cpp"));
            if (!table) { result = -1; break; }
            step = remaining < cache->chunkSize ? (uint32_t)remaining : cache->chunkSize;
            uint8_t* chunk = static_cast<uint8_t*>(kernel_allocator(KERNEL_MEMORY_HEAP, 1, step, 1, "tempfile.cpp"));
            if (!chunk) { kernel_free(KERNEL_MEMORY_HEAP, table); result = -1; break; }
            table[0] = chunk;
            cache->chunks = table;
            cache->chunkCount = 1;
            cache->lastChunkAllocation = step;
        } else if (cache->lastChunkAllocation < cache->chunkSize) {
            uint32_t room = cache->chunkSize - cache->lastChunkAllocation;
            step = remaining < room ? (uint32_t)remaining : room;
            uint8_t* last = cache->chunks[cache->chunkCount - 1];
            uint8_t* larger = static_cast<uint8_t*>(
                kernel_reallocator(KERNEL_MEMORY_HEAP, last, cache->lastChunkAllocation + step));
            if (!larger) { result = -1; break; }
            memset(larger + cache->lastChunkAllocation, 0, step);
            cache->chunks[cache->chunkCount - 1] = larger;
            cache->lastChunkAllocation += step;
        } else {
            uint8_t** table = static_cast<uint8_t**>(kernel_reallocator(
                KERNEL_MEMORY_HEAP, cache->chunks, (cache->chunkCount + 1) * (uint32_t)sizeof(uint8_t*)));
            if (!table) { result = -1; break; }
            cache->chunks = table;
            step = remaining < cache->chunkSize ? (uint32_t)remaining : cache->chunkSize;
            uint8_t* chunk = static_cast<uint8_t*>(kernel_allocator(KERNEL_MEMORY_HEAP, 1, step, 1, "tempfile.cpp"));
            if (!chunk) { result = -1; break; }
            table[cache->chunkCount++] = chunk;
            cache->lastChunkAllocation = step;
        }
        remaining -= step;
    }
    addUsage((int64_t)(cache_allocation(cache) - allocation));
    placePosition(cache, position, position->position);
    return result;
}

int cache_flush_to_file(TempFileCache* cache, TempFilePosition* position, int32_t file, const IoCallbackTable* table) {
    for (uint32_t i = 0; i < cache->chunkCount; ++i) {
        uint64_t start = (uint64_t)i * cache->chunkSize;
        if (start >= cache->size) break;
        uint32_t bytes = chunkAllocation(cache, i);
        if (bytes > cache->size - start) bytes = (uint32_t)(cache->size - start);
        if (io_call_write(table, file, cache->chunks[i], bytes) != (int32_t)bytes)
            return get_kernel_last_error(KERNEL_ERROR_FILE_WRITE);
    }
    // The part of the size past the allocation is zeros.
    static const uint8_t zeros[4096] = {};
    for (uint64_t at = cache_allocation(cache); at < cache->size;) {
        uint32_t bytes = cache->size - at < sizeof(zeros) ? (uint32_t)(cache->size - at) : (uint32_t)sizeof(zeros);
        if (io_call_write(table, file, zeros, bytes) != (int32_t)bytes)
            return get_kernel_last_error(KERNEL_ERROR_FILE_WRITE);
        at += bytes;
    }
    if (cache->size != position->position) {
        if (io_call_seek(table, file, position->position, 0) != (int64_t)position->position)
            return KERNEL_ERROR_FILE_SEEK;
    }
    return KERNEL_SUCCESS;
}

// ---- caches ----

TempFileCache* create_temp_cache(const wchar_t* name, const TempMemorySettings* settings, int32_t flags) {
    TempFileCache* cache = static_cast<TempFileCache*>(
        kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(TempFileCache), "tempfile.cpp"));
    if (!cache) return nullptr;
    uint64_t chunk = (uint64_t)settings->chunkSizeMb * MEGABYTE;
    if (chunk > 0x80000000u) chunk = 0x80000000u;
    cache->chunkSize = chunk < MIN_CHUNK ? MIN_CHUNK : (uint32_t)chunk;
    copy_wide_text(cache->path, name, 260);
    for (wchar_t* p = cache->path; *p; ++p)
        if (*p == L'/') *p = L'\\';
    cache->references = 1;
    if ((flags & IO_OPEN_TEMPORARY) && (flags & IO_OPEN_CREATE)) {
        cache->destroyWhenUnreferenced = 1;
        cache->deleteDiskName = 1;
    }
    {
        KernelLockGuard guard(&g_tempNameLock);
        if (!temp_name_list_find(cache->path)) temp_name_list_add(cache->path);
    }
    KernelLockGuard guard(&g_cacheListLock);
    if (!g_tempCacheList) {
        g_tempCacheList = new PointerArray(0);
        if (g_tempCacheList) register_exit_cleanup(1, &destroyCacheList, 0, 0);
    }
    if (!g_tempCacheList || g_tempCacheList->append(reinterpret_cast<uint32_t>(cache)) != 1) {
        guard.Unlock();
        destroy_temp_cache(cache);
        return nullptr;
    }
    return cache;
}

TempFileCache* find_temp_cache(const wchar_t* path) {
    if (!path) return nullptr;
    KernelLockGuard guard(&g_cacheListLock);
    if (!g_tempCacheList) return nullptr;
    for (uint32_t i = 0; i < g_tempCacheList->count(); ++i) {
        TempFileCache* cache = reinterpret_cast<TempFileCache*>(g_tempCacheList->data()[i]);
        if (samePath(cache->path, path)) {
            InterlockedIncrement(&cache->references);
            return cache;
        }
    }
    return nullptr;
}

uint32_t temp_cache_count() {
    KernelLockGuard guard(&g_cacheListLock);
    return g_tempCacheList ? g_tempCacheList->count() : 0;
}

void release_temp_cache(TempFileCache* cache) {
    if (!cache) return;
    if (InterlockedDecrement(&cache->references) == 0 && cache->destroyWhenUnreferenced) destroy_temp_cache(cache);
}

void mark_temp_cache(TempFileCache* cache) {
    cache->destroyWhenUnreferenced = 1;
    if (cache->references == 0) destroy_temp_cache(cache);
}

void destroy_temp_cache(TempFileCache* cache) {
    {
        KernelLockGuard guard(&g_cacheListLock);
        if (g_tempCacheList) {
            for (uint32_t i = 0; i < g_tempCacheList->count(); ++i) {
                if (g_tempCacheList->data()[i] == reinterpret_cast<uint32_t>(cache)) {
                    g_tempCacheList->remove(i);
                    break;
                }
            }
        }
    }
    if (cache->deleteDiskName) {
        cache->deleteDiskName = 0;
        remove_temp_file(cache->path);
    }
    addUsage(-(int64_t)cache_allocation(cache));
    for (uint32_t i = 0; i < cache->chunkCount; ++i) kernel_free(KERNEL_MEMORY_HEAP, cache->chunks[i]);
    kernel_free(KERNEL_MEMORY_HEAP, cache->chunks);
    if (!temp_name_map_has(cache->path)) remove_temp_name(cache->path);
    kernel_free(KERNEL_MEMORY_HEAP, cache);
}

// ---- the temporary-file callbacks ----

int32_t __cdecl temp_file_open(const wchar_t* name, int32_t flags, int32_t mode, uintptr_t user) {
    (void)user;
    if (!name) return -1;
    TempFileHandle prepared;
    memset(&prepared, 0, sizeof prepared);
    memcpy(prepared.magic, "VXMP", 4);
    prepared.inner = -1;
    prepared.flags = flags;
    prepared.mode = mode;
    prepared.settings = currentSettings();
    effective_user_io_table(&prepared.table, 0);

    TempFileCache* cache = find_temp_cache(name);
    if (cache) {
        prepared.cache = cache;
        if ((flags & IO_OPEN_TRUNCATE) || !(flags & IO_OPEN_APPEND)) placePosition(cache, &prepared.position, 0);
        else placePosition(cache, &prepared.position, cache->size);
        if (flags & IO_OPEN_TRUNCATE) cache_truncate(cache, &prepared.position);
    } else {
        uint32_t tempMode = prepared.settings.mode;
        bool create = (flags & IO_OPEN_CREATE) != 0;
        bool inMemory = false;
        if (tempMode == TEMP_MODE_MEMORY) {
            if (!create) return -1;
            inMemory = true;
        } else if (tempMode == TEMP_MODE_MEMORY_FIRST && create &&
                   get_temp_memory_usage() < (uint64_t)prepared.settings.totalLimitMb * MEGABYTE) {
            inMemory = true;
            prepared.nameIsFree = temp_name_map_has(name) ? 0 : 1;
        }
        if (inMemory) {
            cache = create_temp_cache(name, &prepared.settings, flags);
            if (!cache) return -1;
            prepared.cache = cache;
        } else {
            wchar_t disk[264];
            const wchar_t* target = name;
            if (tempMode == TEMP_MODE_MEMORY_FIRST && temp_name_map_get_disk_name(name, disk, 264)) target = disk;
            prepared.inner = io_call_open(&prepared.table, target, flags, mode);
            if (prepared.inner == -1) return -1;
            if (flags & IO_OPEN_TEMPORARY) {
                temp_name_map_drop(name);
                remove_temp_name(name);
            }
        }
    }
    TempFileHandle* handle = static_cast<TempFileHandle*>(
        kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, sizeof(TempFileHandle), "tempfile.cpp"));
    if (!handle) {
        release_temp_cache(prepared.cache);
        if (prepared.inner != -1)
            io_call_close(&prepared.table, prepared.inner);
        return -1;
    }
    *handle = prepared;
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(handle));
}

namespace {

// Moves a handle's content to a disk file; 1, or -1 with the handle left in memory.
int spill(TempFileHandle* handle) {
    if (handle->settings.mode == TEMP_MODE_MEMORY) return -1;
    TempFileCache* cache = handle->cache;
    wchar_t disk[264];
    if (handle->nameIsFree || create_new_file(cache->path)) {
        copy_wide_text(disk, cache->path, 264);
    } else {
        if (make_unique_disk_variant(cache->path, disk) != KERNEL_SUCCESS) return -1;
        temp_name_map_set_disk_name(cache->path, disk);
    }
    int32_t flags = (handle->flags & 0xC003) | IO_OPEN_CREATE;
    if (cache->deleteDiskName) {
        flags |= IO_OPEN_TEMPORARY;
        cache->deleteDiskName = 0;
    }
    IoCallbackTable& table = handle->table;
    int32_t file = io_call_open(&table, disk, flags, handle->mode);
    if (file == -1) return -1;
    int flushed = cache_flush_to_file(cache, &handle->position, file, &table);
    if (flags & IO_OPEN_TEMPORARY) temp_name_map_drop(cache->path);
    if (flushed != KERNEL_SUCCESS) {
        io_call_close(&table, file);
        io_call_delete(&table, disk);
        return -1;
    }
    handle->inner = file;
    handle->cache = nullptr;
    mark_temp_cache(cache);
    release_temp_cache(cache);
    return 1;
}

}  // namespace

int32_t __cdecl temp_file_write(int32_t handle, const void* buffer, uint32_t count, uintptr_t user) {
    (void)user;
    TempFileHandle* record = validHandle(handle);
    if (!record) return -1;
    if (record->cache) {
        TempFileCache* cache = record->cache;
        if ((record->flags & IO_OPEN_ACCESS_MASK) == 0) return -1;
        if (count == 0) {
            cache_truncate(cache, &record->position);
            return 0;
        }
        if (!buffer) return -1;
        int grown = cache_grow(cache, &record->position, count, &record->settings);
        if (grown == 1) {
            const uint8_t* in = static_cast<const uint8_t*>(buffer);
            uint32_t done = 0;
            while (done < count) {
                uint32_t p = record->position.position + done;
                uint32_t index = p / cache->chunkSize, offset = p % cache->chunkSize;
                uint32_t step = chunkAllocation(cache, index) - offset;
                if (step > count - done) step = count - done;
                memcpy(cache->chunks[index] + offset, in + done, step);
                done += step;
            }
            uint32_t end = record->position.position + count;
            if (end > cache->size) cache->size = end;
            placePosition(cache, &record->position, end);
            return (int32_t)count;
        }
        if (spill(record) != 1) return -1;
    }
    return io_call_write(&record->table, record->inner, buffer, count);
}

int32_t __cdecl temp_file_read(int32_t handle, void* buffer, uint32_t count, uintptr_t user) {
    (void)user;
    TempFileHandle* record = validHandle(handle);
    if (!record) return -1;
    if (record->cache) return cache_read(record->cache, &record->position, buffer, count);
    return io_call_read(&record->table, record->inner, buffer, count);
}

int64_t __cdecl temp_file_seek(int32_t handle, int64_t offset, int32_t origin, uintptr_t user) {
    (void)user;
    TempFileHandle* record = validHandle(handle);
    if (!record) return -1;
    if (record->cache) return cache_seek(record->cache, &record->position, offset, origin);
    return io_call_seek(&record->table, record->inner, offset, origin);
}

int32_t __cdecl temp_file_close(int32_t handle, uintptr_t user) {
    (void)user;
    if (handle == 0) return KERNEL_ERROR_NULL_HANDLE;
    TempFileHandle* record = validHandle(handle);
    if (!record) return KERNEL_ERROR_INVALID_HANDLE;
    release_temp_cache(record->cache);
    if (record->inner != -1)
        io_call_close(&record->table, record->inner);
    memset(record->magic, 0, 4);
    kernel_free(KERNEL_MEMORY_HEAP, record);
    return KERNEL_SUCCESS;
}

TempFileHandle* temp_file_record(int32_t handle) { return validHandle(handle); }

void fill_temp_file_io_table(IoCallbackTable* table) {
    memset(table, 0, sizeof(*table));
    table->size = IO_CALLBACK_TABLE_SIZE;
    table->open = reinterpret_cast<uintptr_t>(&temp_file_open);
    table->read = reinterpret_cast<uintptr_t>(&temp_file_read);
    table->write = reinterpret_cast<uintptr_t>(&temp_file_write);
    table->seek = reinterpret_cast<uintptr_t>(&temp_file_seek);
    table->close = reinterpret_cast<uintptr_t>(&temp_file_close);
    table->copy = reinterpret_cast<uintptr_t>(&temp_file_copy);
    table->remove = reinterpret_cast<uintptr_t>(&temp_file_delete);
}

// ---- redirected handles ----

int32_t temp_handle_read(int32_t handle, void* buffer, uint32_t count) { return redirected_read(handle, buffer, count); }
int32_t temp_handle_write(int32_t handle, const void* buffer, uint32_t count) {
    return redirected_write(handle, buffer, count);
}
int64_t temp_handle_seek(int32_t handle, int64_t offset, int32_t origin) {
    return redirected_seek(handle, offset, origin);
}
int32_t temp_handle_close(int32_t handle) { return redirected_close(handle); }
int32_t temp_handle_read_all(int32_t handle, void* buffer, uint32_t count) {
    return redirected_read_pieces(handle, buffer, count, TEMP_IO_PIECE_LIMIT);
}
int32_t temp_handle_write_all(int32_t handle, const void* buffer, uint32_t count) {
    return redirected_write_pieces(handle, buffer, count, TEMP_IO_PIECE_LIMIT);
}
int32_t temp_handle_read_block(int32_t handle, void* buffer) { return redirected_read(handle, buffer, IO_COPY_BLOCK); }

// ---- removal ----

int remove_temp_file(const wchar_t* name) {
    if (!name || !name[0]) return KERNEL_SUCCESS;
    TempFileCache* cache = find_temp_cache(name);
    if (cache) {
        cache->destroyWhenUnreferenced = 1;
        release_temp_cache(cache);  // the reference find took; destroys when it was the last
    } else {
        remove_temp_name(name);
    }
    bool mapExisted = temp_name_map_exists() != 0;
    wchar_t disk[264];
    bool hasDisk = temp_name_map_get_disk_name(name, disk, 264) != 0;
    bool entry = temp_name_map_drop(name) != 0;
    if (cache && (entry || !mapExisted)) remove_temp_name(name);
    const wchar_t* target = hasDisk ? disk : name;
    IoCallbackTable table;
    effective_user_io_table(&table, 0);
    int result = io_call_delete(&table, target);
    if (result != KERNEL_SUCCESS && !file_exists(target)) return KERNEL_SUCCESS;
    return result;
}

int remove_temp_file_ansi(const char* name) {
    wchar_t* wide = nullptr;
    if (ansi_to_wide_copy(&wide, name) != 1) return KERNEL_ERROR_NO_MEMORY;
    int result = remove_temp_file(wide);
    free(wide);
    return result;
}

int remove_temp_file_utf8(const char* name) {
    if (!name) return KERNEL_SUCCESS;
    size_t length = strlen(name);
    if (length >= 0x10000000) return KERNEL_ERROR_NO_MEMORY;
    wchar_t* wide = static_cast<wchar_t*>(
        kernel_allocator(KERNEL_MEMORY_HEAP, 1, (uint32_t)length + 1, sizeof(wchar_t), "tempfile.cpp"));
    if (!wide) return KERNEL_ERROR_NO_MEMORY;
    if (length && utf8_to_wide(name, 0, wide, (int)length + 1) <= 0) {
        free(wide);
        return KERNEL_ERROR_NO_MEMORY;
    }
    int result = remove_temp_file(wide);
    free(wide);
    return result;
}
