// Memory settings, probes and the sized temporary file of bitmap storage.
#include "src/kernel/c/krn/common/memsettings.h"
#include <string.h>
#include <initializer_list>
#include "src/kernel/c/krn/common/guardedcalls.h"
#include "src/kernel/c/krn/common/system.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/tiles.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Holds the limits that govern where bitmap data is kept, and measures the memory and disk space
// they are weighed against. The settings are read from and written to the calling thread's block,
// while the two probe pointers are shared by the whole process. Memory figures pass through
// query_memory_status and disk figures through temp_directory_free_space; both turn a failed probe
// into zeros, so the calculations built on them see no resources instead of an error. The rest
// reports a bitmap's storage kind, creates the sized temporary file, and wraps the temporary
// directory calls for UTF-8 callers.
BOOL platform_memory_status(MEMORYSTATUSEX* status) {
    status->dwLength = sizeof(*status);
    return GlobalMemoryStatusEx(status);
}

BOOL platform_disk_free_space(const wchar_t* directory, uint64_t* freeBytes) {
    ULARGE_INTEGER available;
    // The first figure returned is what the calling user may use, which a quota can hold below the
    // volume's total free space.
    if (!GetDiskFreeSpaceExW(directory, &available, nullptr, nullptr)) return FALSE;
    *freeBytes = available.QuadPart;
    return TRUE;
}

// These apply to every thread, unlike the settings in the thread block. They are never null, so
// they are called without a test.
MemoryStatusProbe g_memoryStatusProbe = platform_memory_status;
DiskFreeSpaceProbe g_diskFreeSpaceProbe = platform_disk_free_space;

// Expects a negative percentage. Dividing first keeps the product within 64 bits at the cost of
// the remainder: 1050 at -25 gives 10 * 25 = 250, not 262. The percentage is widened before it is
// negated because the lowest int32_t has no positive counterpart.
uint64_t percent_of(uint64_t amount, int32_t negativePercent) {
    return amount / 100 * (uint64_t)(-(int64_t)negativePercent);
}

uint64_t available_memory(const MEMORYSTATUSEX& status) { return status.ullAvailPhys + status.ullAvailPageFile; }

}  // namespace

MemoryStatusProbe set_memory_status_probe(MemoryStatusProbe probe) {
    MemoryStatusProbe old = g_memoryStatusProbe;
    g_memoryStatusProbe = probe ? probe : platform_memory_status;
    // The platform function is reported as null, the same value that selects it, so a caller can
    // pass the result back later to restore the earlier state.
    return old == platform_memory_status ? nullptr : old;
}

DiskFreeSpaceProbe set_disk_free_space_probe(DiskFreeSpaceProbe probe) {
    DiskFreeSpaceProbe old = g_diskFreeSpaceProbe;
    g_diskFreeSpaceProbe = probe ? probe : platform_disk_free_space;
    return old == platform_disk_free_space ? nullptr : old;
}

void query_memory_status(MEMORYSTATUSEX* status) {
    memset(status, 0, sizeof(*status));
    // GlobalMemoryStatusEx fails unless dwLength is set; a replacement probe finds it set as well.
    status->dwLength = sizeof(*status);
    if (!g_memoryStatusProbe(status)) {
        // A failing probe may have filled some fields, so the structure is cleared again and the
        // amounts read as 0.
        memset(status, 0, sizeof(*status));
        status->dwLength = sizeof(*status);
    }
}

uint64_t temp_directory_free_space() {
    wchar_t directory[TEMP_DIRECTORY_CHARS];
    // An unknown directory counts as having no free space, just like a failed probe.
    if (get_temp_directory(directory, TEMP_DIRECTORY_CHARS) != KERNEL_SUCCESS) return 0;
    uint64_t freeBytes = 0;
    return g_diskFreeSpaceProbe(directory, &freeBytes) ? freeBytes : 0;
}

int set_default_memory_kind(uint32_t kind) {
    // The two accepted values are those that get_bitmap_memory_info reports for plain memory and
    // for disk storage.
    if (kind != 1 && kind != 0x80) return KERNEL_ERROR_INVALID_PARAMETER;
    current_thread_block()->memoryKind = kind;
    return KERNEL_SUCCESS;
}

int get_default_memory_kind(uint32_t* kind) {
    if (!kind) return KERNEL_ERROR_INVALID_PARAMETER;
    *kind = current_thread_block()->memoryKind;
    return KERNEL_SUCCESS;
}

// The thread block keeps the settings as memoryThreshold1 (limit), 2 (reserve),
// tileDiskThreshold (tile size), 4 (tiles in memory) and 5 (tile views).
int set_memory_thresholds(int32_t reserve, int32_t limit, int32_t tileSize, int32_t tilesInMemory, int32_t tileViews,
                          uint32_t mask) {
    KernelThreadBlock* block = current_thread_block();
    // Rows stand in ascending order of mask bit, and that order decides what is already stored
    // when a later value is rejected. The lowest allowed value is -100 where a negative number
    // means a percentage; the tile size has no such form, so its floor is 0.
    struct {
        uint32_t bit;
        int32_t value;
        int32_t* field;
        int32_t lowest;
    } settings[] = {
        {MEMORY_SET_RESERVE, reserve, &block->memoryThreshold2, -100},
        {MEMORY_SET_LIMIT, limit, &block->memoryThreshold1, -100},
        {MEMORY_SET_TILE_SIZE, tileSize, &block->tileDiskThreshold, 0},
        {MEMORY_SET_TILES_IN_MEMORY, tilesInMemory, &block->memoryThreshold4, -100},
        {MEMORY_SET_TILE_VIEWS, tileViews, &block->memoryThreshold5, -100},
    };
    for (const auto& s : settings) {
        // Values whose bit is not set are neither checked nor stored. With mask 0x7, reserve -50,
        // limit 0 and tile size -1, the first two are stored before the third returns -13.
        if (!(mask & s.bit)) continue;
        if (s.value < s.lowest) return KERNEL_ERROR_INVALID_PARAMETER;
        *s.field = s.value;
    }
    return KERNEL_SUCCESS;
}

void get_memory_thresholds(int32_t* reserve, int32_t* limit, int32_t* tileSize, int32_t* tilesInMemory,
                           int32_t* tileViews) {
    const KernelThreadBlock* block = current_thread_block();
    // Each output is optional. The values come back as stored, percentages still negative; the
    // resolve functions turn them into amounts.
    if (reserve) *reserve = block->memoryThreshold2;
    if (limit) *limit = block->memoryThreshold1;
    if (tileSize) *tileSize = block->tileDiskThreshold;
    if (tilesInMemory) *tilesInMemory = block->memoryThreshold4;
    if (tileViews) *tileViews = block->memoryThreshold5;
}

uint32_t resolve_tile_size(int32_t value) { return value > 0 ? (uint32_t)value : DEFAULT_TILE_SIZE; }

// With 4000000000 bytes available, -25 gives 1000000000. If the memory status cannot be read, a
// negative value resolves to 0.
uint64_t resolve_memory_amount(int32_t value) {
    if (value >= 0) return (uint64_t)value;
    MEMORYSTATUSEX status;
    query_memory_status(&status);
    return percent_of(available_memory(status), value);
}

void available_memory_after_reserve(int32_t reserve, uint64_t* out) {
    MEMORYSTATUSEX status;
    query_memory_status(&status);
    // The percentage is taken of the totals, not of what is available now. With totals of 8000 and
    // 3000 available, -25 reserves 2000 and leaves 1000; -50 reserves 4000, more than there is,
    // and the result is 0 instead of a wrapped unsigned difference.
    uint64_t amount = reserve >= 0 ? (uint64_t)reserve : percent_of(status.ullTotalPhys + status.ullTotalPageFile, reserve);
    uint64_t available = available_memory(status);
    *out = available < amount ? 0 : available - amount;
}

int disk_and_memory_suffice(uint64_t size) {
    if (size == 0) return 1;
    uint64_t freeBytes = temp_directory_free_space();
    if (freeBytes > size) return 1;
    MEMORYSTATUSEX status;
    query_memory_status(&status);
    // freeBytes is at most size here, so the subtraction cannot wrap. For size 100 with 60 free on
    // disk, memory must cover 40; when the disk space equals size, the shortfall is 0 and any
    // amount of memory will do.
    return available_memory(status) >= size - freeBytes ? 1 : 0;
}

int get_bitmap_memory_info(const BitmapHandle* bitmap, uint32_t* kind, uint32_t* tileBytes, uint32_t* tileCount,
                           uint32_t* memoryTiles, uint32_t* viewSlots, uint32_t* mappedViews) {
    if (!bitmap || !(bitmap->Flags & BITMAP_ALLOCATED)) return -2;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!kind) return KERNEL_ERROR_INVALID_PARAMETER;
    // Cleared up front, so the kinds other than tiled report 0 for all tile figures.
    for (uint32_t* out : {tileBytes, tileCount, memoryTiles, viewSlots, mappedViews})
        if (out) *out = 0;
    uint32_t flags = bitmap->Flags;
    // The order of the tests decides when several flags are set: a bitmap outside conventional
    // memory is disk whatever else is set, and compressed wins over tiled.
    if (!(flags & BITMAP_CONVENTIONAL_MEMORY)) *kind = 0x80;
    else if (flags & BITMAP_COMPRESSED) *kind = 0x200;
    else if (flags & BITMAP_SUPER_COMPRESSED) *kind = 0x400;
    else if (flags & BITMAP_TILED) {
        *kind = 4;
        const TileTable* table = tile_table_of(bitmap);
        // The tile figures come from the table, so a tiled bitmap without one is an error; *kind
        // already holds 4 by then.
        if (!table) return -2;
        if (tileBytes) *tileBytes = table->RowsPerTile * bitmap->BytesPerLine;
        if (tileCount) *tileCount = table->TileCount;
        if (memoryTiles) *memoryTiles = table->MemoryTiles;
        if (viewSlots) *viewSlots = table->ViewSlots;
        if (mappedViews) *mappedViews = table->MappedCount;
    } else *kind = 1;
    return KERNEL_SUCCESS;
}

HANDLE create_sized_temp_file(uint64_t size) {
    wchar_t name[TEMP_DIRECTORY_CHARS];
    if (make_temp_file_name(name, TEMP_DIRECTORY_CHARS, -1, nullptr, L"VD", nullptr, TEMP_NAME_PLAIN_FILE) !=
        KERNEL_SUCCESS)
        return INVALID_HANDLE_VALUE;
    HANDLE file = fwd_CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    // A name kept in the in-memory name list is no longer needed: the disk file
    // goes with its last handle.
    remove_temp_name(name);
    if (file == INVALID_HANDLE_VALUE || !file) return INVALID_HANDLE_VALUE;
    LARGE_INTEGER last;
    // Writing a single byte at the last offset sets the length without writing the rest: size 4096
    // writes at 4095. A size of 0 still writes one byte at offset 0.
    last.QuadPart = size ? (LONGLONG)(size - 1) : 0;
    // The byte that gives the file its size is 0, as every byte before it
    // reads: a fresh disk bitmap or tile holds 0 bits throughout.
    const uint8_t byte = 0;
    DWORD written = 0;
    if (!SetFilePointerEx(file, last, nullptr, FILE_BEGIN) || !WriteFile(file, &byte, 1, &written, nullptr) ||
        written != 1) {
        // Closing the handle also deletes the file, because it was opened with
        // FILE_FLAG_DELETE_ON_CLOSE.
        tagged_CloseHandle(file, "memsettings.cpp");
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

int V_SetTempDirectory(const wchar_t* path) {
    if (!path || wcslen(path) >= (size_t)TEMP_DIRECTORY_CHARS) return KERNEL_ERROR_INVALID_PARAMETER;
    return set_temp_directory(path);
}

int V_GetTempDirectory(wchar_t* buffer, uint32_t sizeChars) {
    if (!buffer) return KERNEL_ERROR_INVALID_PARAMETER;
    wchar_t path[TEMP_DIRECTORY_CHARS];
    int result = get_temp_directory(path, TEMP_DIRECTORY_CHARS);
    if (result != KERNEL_SUCCESS) return result;
    size_t length = wcslen(path);
    // The terminator needs a place too: a path of 10 characters needs sizeChars of at least 11.
    // The path is read into a local array first, so the caller's buffer stays untouched on
    // failure.
    if (length >= sizeChars) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    memcpy(buffer, path, (length + 1) * sizeof(wchar_t));
    return KERNEL_SUCCESS;
}

int set_temp_directory_utf8(const char* path) {
    wchar_t wide[261];
    wide[0] = 0;
    if (path && path[0]) {
        // The length of -1 makes the terminator part of the conversion, so at most 259 UTF-16
        // units of path fit. A longer path makes the call return 0, which ends as -13.
        int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 260);
        if (n <= 0) return KERNEL_ERROR_INVALID_PARAMETER;
    }
    wide[260] = 0;
    return V_SetTempDirectory(wide);
}

int get_temp_directory_utf8(char* buffer, uint32_t sizeBytes) {
    if (!buffer) return KERNEL_ERROR_INVALID_PARAMETER;
    // sizeBytes wide characters are enough: UTF-8 never takes fewer bytes than UTF-16 takes units,
    // so a path that overflows this block could not fit the caller's buffer either. A sizeBytes of
    // 0 still allocates one unit, and V_GetTempDirectory then returns the too-small code.
    wchar_t* wide = (wchar_t*)kernel_allocator(KERNEL_MEMORY_HEAP, 0, sizeBytes ? sizeBytes : 1, sizeof(wchar_t),
                                               "memsettings.cpp");
    if (!wide) return KERNEL_ERROR_NO_MEMORY;
    int result = V_GetTempDirectory(wide, sizeBytes);
    if (result == KERNEL_SUCCESS && WideCharToMultiByte(CP_UTF8, 0, wide, -1, buffer, (int)sizeBytes, nullptr, nullptr) <= 0)
        result = KERNEL_ERROR_BUFFER_TOO_SMALL;
    heap_free(wide);
    return result;
}

// The block comes from the heap kind and must go back through kernel_free_buffer. When allocation
// fails, *out is null.
int kernel_alloc_buffer(uint32_t size, void** out) {
    if (!out) return KERNEL_ERROR_NULL_HANDLE;
    *out = kernel_allocator(KERNEL_MEMORY_HEAP, 0, size, 1, "memsettings.cpp");
    return *out ? KERNEL_SUCCESS : KERNEL_ERROR_NO_MEMORY;
}

void kernel_free_buffer(void* block) { heap_free(block); }

// Only detaches the pointer: the data is not freed and the flags stay as they are, so the caller
// must hold the data pointer elsewhere if it is still needed.
int clear_bitmap_data_pointer(BitmapHandle* bitmap) {
    if (!bitmap) return -2;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    bitmap->pData = nullptr;
    return KERNEL_SUCCESS;
}
