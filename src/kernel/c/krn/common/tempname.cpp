// Temporary directory, temporary names and the two name registries.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>
#include "include/internal/vxclasses_.h"
#include "src/common/c/varray.h"
#include "src/kernel/c/krn/common/guardedcalls.h"
#include "src/kernel/c/krn/common/ownedtext.h"
#include "src/kernel/c/krn/common/system.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "src/kernel/c/krn/common/textconv.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"

// Builds unused temporary file names and keeps two in-memory registries of the names handed out. A
// request goes through make_temp_file_name, which fills in defaults, picks a reservation kind from
// the mode and flags, then counts up from a tick count until a candidate is free. The reservation
// is either an empty disk file or an entry in the name list, joined by a map entry in memory-first
// mode. The map later records which disk file backs a name. The UTF-8 forms convert, call the same
// builder and give the name back through release_temp_name if they cannot deliver it.
LazyCriticalSection g_tempNameLock;

namespace {

const uint32_t NAME_CHARS = 260;
const uint32_t LONG_NAME_CHARS = 264;

// Null until temp_name_list_create runs, so the readers test it first. The pointer and the
// contents are both guarded by g_tempNameLock.
PointerArray* g_tempNameList;  // owned wide names
// Null until the first reserve_temp_name; guarded by g_nameMapLock, as is the text its entries
// own.
PointerArray* g_tempNameMap;   // owned TempNameEntry records
LazyCriticalSection g_nameMapLock;

struct TempNameEntry {
    wchar_t* name;
    // Null while no disk file backs the name; temp_name_map_get_disk_name then returns 0.
    wchar_t* diskName;
};

volatile time_t g_tickSeed;
uint32_t (*g_tickSource)();

// With this folding "C:/Temp/A.TMP" and "c:\temp\a.tmp" are the same name. Letters outside ASCII
// pass unchanged, so names differing only in the case of an accented letter stay distinct.
wchar_t foldChar(wchar_t c) {
    if (c == L'/') return L'\\';
    if (c >= L'A' && c <= L'Z') return (wchar_t)(c + (L'a' - L'A'));
    return c;
}

// Compares over count characters (or to the terminators when count is -1).
bool namesEqual(const wchar_t* a, const wchar_t* b, int count) {
    for (int i = 0; count < 0 || i < count; ++i) {
        wchar_t x = foldChar(a[i]), y = foldChar(b[i]);
        if (x != y) return false;
        // x equals y here, so both texts end together. Stopping also keeps a count larger than the
        // text from reading past the terminators.
        if (x == 0) return true;
    }
    return true;
}

// The caller owns the copy and releases it with free; null means the allocation failed.
wchar_t* dupText(const wchar_t* text) {
    size_t length = wcslen(text);
    wchar_t* copy = static_cast<wchar_t*>(
        kernel_allocator(KERNEL_MEMORY_HEAP, 0, (uint32_t)(length + 1), sizeof(wchar_t), "tempname.cpp"));
    if (copy) memcpy(copy, text, (length + 1) * sizeof(wchar_t));
    return copy;
}

wchar_t* listAt(uint32_t index) { return reinterpret_cast<wchar_t*>(g_tempNameList->data()[index]); }
TempNameEntry* mapAt(uint32_t index) { return reinterpret_cast<TempNameEntry*>(g_tempNameMap->data()[index]); }

// Exit cleanup registered by temp_name_list_create. It takes the lock itself, and clearing the
// pointer makes a later lookup report "not held" instead of touching freed memory.
void __cdecl destroyNameList(uintptr_t, uintptr_t) {
    KernelLockGuard guard(&g_tempNameLock);
    if (!g_tempNameList) return;
    for (uint32_t i = 0; i < g_tempNameList->count(); ++i) free(listAt(i));
    delete g_tempNameList;
    g_tempNameList = nullptr;
}

// Also used for an entry that could not be appended: free accepts null, so a missing disk name
// needs no test.
void freeEntry(TempNameEntry* entry) {
    free(entry->name);
    free(entry->diskName);
    free(entry);
}

void __cdecl destroyNameMap(uintptr_t, uintptr_t) {
    KernelLockGuard guard(&g_nameMapLock);
    if (!g_tempNameMap) return;
    for (uint32_t i = 0; i < g_tempNameMap->count(); ++i) freeEntry(mapAt(i));
    delete g_tempNameMap;
    g_tempNameMap = nullptr;
}

// Index of the map entry of the name, or -1 (the name-map lock held).
int findMapEntry(const wchar_t* name) {
    if (!g_tempNameMap || !name) return -1;
    for (uint32_t i = 0; i < g_tempNameMap->count(); ++i)
        if (namesEqual(mapAt(i)->name, name, -1)) return (int)i;
    return -1;
}

// Length of the path without the extension after the first '.' of its file part.
int stemLength(const wchar_t* path) {
    // Searching only the file part keeps dots in folder names out of it: "C:\v1.2\ab.tmp" gives
    // 10, the length of "C:\v1.2\ab".
    const wchar_t* dot = wcschr(path_file_part(path), L'.');
    return dot ? (int)(dot - path) : (int)wcslen(path);
}

}  // namespace

// A path that cannot be queried gives an invalid-parameter error, while an existing plain file
// gives KERNEL_FAILURE. The text is stored without adding a trailing separator; the name builder
// supplies one when needed.
int set_temp_directory(const wchar_t* path) {
    if (!path) return KERNEL_ERROR_INVALID_PARAMETER;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return KERNEL_FAILURE;
    KernelLockGuard guard(&g_tempDirectoryLock);
    copy_wide_text(g_kernelTempDirectory, path, TEMP_DIRECTORY_CHARS);
    return KERNEL_SUCCESS;
}

namespace {
// Fills the kernel temporary directory when empty (the lock held); 1 or -74.
int fillTempDirectory() {
    // A directory already set or filled is kept, so the system's setting is read only while the
    // text is still empty.
    if (g_kernelTempDirectory[0]) return KERNEL_SUCCESS;
    wchar_t path[TEMP_DIRECTORY_CHARS];
    DWORD length = GetTempPathW(TEMP_DIRECTORY_CHARS, path);
    // GetTempPathW returns the size it needs when the buffer is too small, so a length at or above
    // the buffer size is a failure just like 0.
    if (length == 0 || length >= TEMP_DIRECTORY_CHARS) return KERNEL_ERROR_TEMP_PATH;
    copy_wide_text(g_kernelTempDirectory, path, TEMP_DIRECTORY_CHARS);
    return KERNEL_SUCCESS;
}
}  // namespace

// The fill and the copy happen under one lock, so a concurrent set_temp_directory cannot change
// the text halfway. If the fill fails, the buffer is left untouched.
int get_temp_directory(wchar_t* buffer, uint32_t sizeChars) {
    if (!buffer) return KERNEL_ERROR_INVALID_PARAMETER;
    KernelLockGuard guard(&g_tempDirectoryLock);
    int result = fillTempDirectory();
    if (result != KERNEL_SUCCESS) return result;
    copy_wide_text(buffer, g_kernelTempDirectory, sizeChars);
    return KERNEL_SUCCESS;
}

// Gives the first counter value for new names. Values below 100 are replaced by rand, and this
// applies to a test source too: a source returning 99 does not get 99 back.
uint32_t get_tick_count() {
    uint32_t ticks = g_tickSource ? g_tickSource() : GetTickCount();
    if (ticks >= 100) return ticks;
    if (g_tickSeed == 0) {
        time_t now = time(nullptr);
        // Zero marks "not seeded yet", so a clock reading of 0 is stored as 1 to keep the seeding
        // from being repeated.
        g_tickSeed = now ? now : 1;
        srand((unsigned)g_tickSeed);
    }
    return (uint32_t)rand();
}

void set_temp_tick_source(uint32_t (*source)()) { g_tickSource = source; }

// Each search starts from the part found by the one before, so mixed separators work: "C:\a/b.txt"
// becomes "a/b.txt" and then "b.txt". The colon step handles "C:x.tmp", giving "x.tmp". The result
// points into the argument.
const wchar_t* path_file_part(const wchar_t* path) {
    if (!path) return nullptr;
    const wchar_t* part = path;
    if (const wchar_t* p = wcsrchr(part, L'\\')) part = p + 1;
    if (const wchar_t* p = wcsrchr(part, L'/')) part = p + 1;
    if (const wchar_t* p = wcsrchr(part, L':')) part = p + 1;
    return part;
}

// The first dot counts, not the last: "a.tar.gz" gives "tar.gz". A name ending in its only dot
// gives an empty text, not null.
const wchar_t* path_extension(const wchar_t* path) {
    const wchar_t* part = path_file_part(path);
    if (!part) return nullptr;
    const wchar_t* dot = wcschr(part, L'.');
    return dot ? dot + 1 : nullptr;
}

// Shortens in place to at most 259 characters, taking the excess from just before the last dot so
// that the extension survives. For a length of 263 ending in ".tmp" the excess is 4: the dot moves
// from index 259 to 255 and the result is 259 long.
void shorten_temp_path(wchar_t* path) {
    size_t length = wcslen(path);
    if (length < NAME_CHARS) return;
    size_t excess = length - (NAME_CHARS - 1);
    wchar_t* dot = wcsrchr(path, L'.');
    if (dot && (size_t)(dot - path) >= excess) {
        memmove(dot - excess, dot, (wcslen(dot) + 1) * sizeof(wchar_t));
    } else {
        // With no dot, or fewer characters before it than must go, the end is simply cut off.
        path[NAME_CHARS - 1] = 0;
    }
}

// Opens with no access rights, which is enough to learn that the name is there.
// FILE_FLAG_BACKUP_SEMANTICS lets folders open too, so a folder of that name also counts as
// existing. A failed open for whatever reason returns 0.
int file_exists(const wchar_t* name) {
    if (!name || !name[0]) return 0;
    HANDLE file = fwd_CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return 0;
    tagged_CloseHandle(file, "tempname");
    return 1;
}

int create_new_file(const wchar_t* name) {
    if (!name || !name[0]) return 0;
    // CREATE_NEW fails when the file exists, so testing and reserving are one step that other
    // processes cannot get between.
    HANDLE file = fwd_CreateFileW(name, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return 0;
    tagged_CloseHandle(file, "tempname");
    return 1;
}

// ---- TempNameList ----

int temp_name_list_create() {
    if (g_tempNameList) return KERNEL_SUCCESS;
    g_tempNameList = new PointerArray(0);
    if (!g_tempNameList) return KERNEL_ERROR_NO_MEMORY;
    // Reached only when the list was just made, so one cleanup is registered per list.
    register_exit_cleanup(1, &destroyNameList, 0, 0);
    return KERNEL_SUCCESS;
}

int temp_name_list_add(const wchar_t* name) {
    if (!name || !name[0]) return KERNEL_FAILURE;
    if (temp_name_list_create() != KERNEL_SUCCESS) return KERNEL_ERROR_NO_MEMORY;
    wchar_t* copy = dupText(name);
    if (!copy) return KERNEL_ERROR_NO_MEMORY;
    // The array stores elements as 32-bit values, which ties both registries to 32-bit pointers.
    // On success the list owns the copy; on failure it is still ours to free.
    if (g_tempNameList->append(reinterpret_cast<uint32_t>(copy)) != 1) {
        free(copy);
        return KERNEL_ERROR_NO_MEMORY;
    }
    return KERNEL_SUCCESS;
}

int temp_name_list_remove(const wchar_t* name) {
    if (!g_tempNameList || !name) return 0;
    for (uint32_t i = 0; i < g_tempNameList->count(); ++i) {
        if (namesEqual(listAt(i), name, -1)) {
            free(listAt(i));
            // Removing shifts the indexes, so the loop must not go on with i; only the first match
            // is taken out.
            g_tempNameList->remove(i);
            return 1;
        }
    }
    return 0;
}

int temp_name_list_find(const wchar_t* name) {
    if (!g_tempNameList || !name) return 0;
    for (uint32_t i = 0; i < g_tempNameList->count(); ++i)
        if (namesEqual(listAt(i), name, -1)) return 1;
    return 0;
}

// Ignores the extension and accepts longer entries: a stem ending in "-1a" matches held names
// ending in "-1a.dat" and "-1ab.tmp". The builder may therefore skip a usable counter, but does
// not hand out two names that differ only in extension.
int temp_name_list_find_stem(const wchar_t* path) {
    if (!g_tempNameList || !path) return 0;
    int stem = stemLength(path);
    for (uint32_t i = 0; i < g_tempNameList->count(); ++i)
        if ((int)wcslen(listAt(i)) >= stem && namesEqual(listAt(i), path, stem)) return 1;
    return 0;
}

int remove_temp_name(const wchar_t* name) {
    KernelLockGuard guard(&g_tempNameLock);
    return temp_name_list_remove(name);
}

uint32_t temp_name_list_count() {
    KernelLockGuard guard(&g_tempNameLock);
    return g_tempNameList ? g_tempNameList->count() : 0;
}

// The lock covers only the list lookup and is released before the disk is asked. The answer can be
// outdated by the time the caller uses it; to claim a name, use the builder, which reserves it.
int is_temp_name_in_use(const wchar_t* name) {
    if (!name || !name[0]) return 0;
    {
        KernelLockGuard guard(&g_tempNameLock);
        if (temp_name_list_find(name)) return 1;
    }
    return file_exists(name);
}

int is_temp_name_in_use_utf8(const char* name) {
    wchar_t wide[LONG_NAME_CHARS];
    // A text that cannot be converted is reported as not in use.
    if (!name || utf8_to_wide(name, 0, wide, LONG_NAME_CHARS) <= 0) return 0;
    return is_temp_name_in_use(wide);
}

// ---- TempNameMap ----

int reserve_temp_name(const wchar_t* name) {
    if (!name) return KERNEL_ERROR_INVALID_PARAMETER;
    KernelLockGuard guard(&g_nameMapLock);
    if (!g_tempNameMap) {
        g_tempNameMap = new PointerArray(1);
        if (!g_tempNameMap) return KERNEL_ERROR_NO_MEMORY;
        register_exit_cleanup(1, &destroyNameMap, 0, 0);
    }
    TempNameEntry* entry = static_cast<TempNameEntry*>(
        kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(TempNameEntry), "tempname.cpp"));
    if (!entry) return KERNEL_ERROR_NO_MEMORY;
    entry->name = dupText(name);
    if (!entry->name) {
        free(entry);
        return KERNEL_ERROR_NO_MEMORY;
    }
    if (g_tempNameMap->append(reinterpret_cast<uint32_t>(entry)) != 1) {
        freeEntry(entry);
        return KERNEL_FAILURE;
    }
    return KERNEL_SUCCESS;
}

int temp_name_map_has(const wchar_t* name) {
    KernelLockGuard guard(&g_nameMapLock);
    return findMapEntry(name) >= 0 ? 1 : 0;
}

namespace {
// Sets the entry's disk name to a copy; *stored then points at the copy.
int setDiskName(const wchar_t* name, const wchar_t* diskName, const wchar_t** stored) {
    KernelLockGuard guard(&g_nameMapLock);
    int index = findMapEntry(name);
    if (index < 0) return KERNEL_ERROR_FILE_NOT_FOUND;
    // The copy is made before the old text is freed, so running out of memory leaves the entry as
    // it was. A null disk name clears the stored one.
    wchar_t* copy = diskName ? dupText(diskName) : nullptr;
    if (diskName && !copy) return KERNEL_ERROR_NO_MEMORY;
    TempNameEntry* entry = mapAt((uint32_t)index);
    free(entry->diskName);
    entry->diskName = copy;
    if (stored) *stored = copy;
    return KERNEL_SUCCESS;
}
}  // namespace

int temp_name_map_set_disk_name(const wchar_t* name, const wchar_t* diskName) {
    return setDiskName(name, diskName, nullptr);
}

int temp_name_map_get_disk_name(const wchar_t* name, wchar_t* buffer, uint32_t sizeChars) {
    KernelLockGuard guard(&g_nameMapLock);
    int index = findMapEntry(name);
    if (index < 0 || !mapAt((uint32_t)index)->diskName || !buffer) return 0;
    // Copied while the lock is held, because setDiskName and temp_name_map_drop free this text.
    return copy_wide_text(buffer, mapAt((uint32_t)index)->diskName, sizeChars);
}

int temp_name_map_drop(const wchar_t* name) {
    KernelLockGuard guard(&g_nameMapLock);
    int index = findMapEntry(name);
    if (index < 0) return 0;
    freeEntry(mapAt((uint32_t)index));
    g_tempNameMap->remove((uint32_t)index);
    return 1;
}

uint32_t temp_name_map_count() {
    KernelLockGuard guard(&g_nameMapLock);
    return g_tempNameMap ? g_tempNameMap->count() : 0;
}

int make_unique_disk_variant(const wchar_t* path, wchar_t* candidate) {
    const wchar_t* part = path_file_part(path);
    const wchar_t* dot = wcschr(part, L'.');
    // The stem keeps the dot, so "C:\t\a.dat" with counter 0x1f4 becomes "C:\t\a.1f4.dat". Without
    // a dot the counter follows directly and the extension is "tmp": "C:\t\a" becomes
    // "C:\t\a1f4.tmp".
    size_t stem = dot ? (size_t)(dot - path) + 1 : wcslen(path);
    const wchar_t* extension = dot && dot[1] ? dot + 1 : L"tmp";
    // The 10 covers up to eight hex digits, the dot and the terminator, so a candidate that passes
    // is not truncated.
    if (stem + wcslen(extension) + 10 > LONG_NAME_CHARS) return KERNEL_FAILURE;
    memcpy(candidate, path, stem * sizeof(wchar_t));
    uint32_t counter = get_tick_count();
    uint32_t tried = 0;
    do {
        _snwprintf(candidate + stem, LONG_NAME_CHARS - stem, L"%x.%s", counter, extension);
        candidate[LONG_NAME_CHARS - 1] = 0;
        bool held;
        {
            KernelLockGuard guard(&g_tempNameLock);
            held = temp_name_list_find(candidate) != 0;
        }
        if (!held && !file_exists(candidate)) {
            if (create_new_file(candidate)) return KERNEL_SUCCESS;
            // Not there and still not creatable: the folder refuses new files, and
            // every further candidate would fail the same way.
            if (!file_exists(candidate)) return KERNEL_FAILURE;
        }
        ++counter;
    } while (++tried != 0);
    return KERNEL_FAILURE;
}

int make_unique_disk_name(const wchar_t** name) {
    if (!name || !*name) return KERNEL_ERROR_INVALID_PARAMETER;
    const wchar_t* original = *name;
    // The original name is preferred; a variant is tried only when it cannot be created. In both
    // cases *name is redirected to text owned by the map, valid until that entry's disk name is
    // replaced or the entry is dropped.
    if (create_new_file(original)) return setDiskName(original, original, name);
    wchar_t candidate[LONG_NAME_CHARS];
    if (make_unique_disk_variant(original, candidate) != KERNEL_SUCCESS) return KERNEL_FAILURE;
    return setDiskName(original, candidate, name);
}

int temp_name_map_exists() {
    KernelLockGuard guard(&g_nameMapLock);
    return g_tempNameMap ? 1 : 0;
}

// Works for each kind of reservation, since a name missing from the list or the map is no error.
// The two registries are handled one after the other, each under its own lock. A file that already
// has content is left on disk.
void release_temp_name(const wchar_t* name) {
    if (!name || !name[0]) return;
    remove_temp_name(name);
    temp_name_map_drop(name);
    // An empty reservation file is all a disk reservation made.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(name, GetFileExInfoStandard, &data) && data.nFileSizeHigh == 0 &&
        data.nFileSizeLow == 0 && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileW(name);
}

// ---- the name builder ----

int make_temp_file_name(wchar_t* output, uint32_t sizeChars, int mode, const wchar_t* directory,
                        const wchar_t* prefix, const wchar_t* extension, uint32_t flags) {
    if (!output || sizeChars == 0) return KERNEL_ERROR_INVALID_PARAMETER;
    wchar_t defaultPrefix[20];
    if (!prefix || !prefix[0]) {
        // For process 1234 the default prefix is "1234-V_".
        _snwprintf(defaultPrefix, 20, L"%d-V_", (int)GetCurrentProcessId());
        defaultPrefix[19] = 0;
        prefix = defaultPrefix;
    }
    wchar_t directoryCopy[TEMP_DIRECTORY_CHARS];
    if (!directory || !directory[0]) {
        // This lock ends with the block, before the name lock is taken further down. The local
        // copy keeps the directory text stable after that.
        KernelLockGuard guard(&g_tempDirectoryLock);
        int result = fillTempDirectory();
        if (result != KERNEL_SUCCESS) return result;
        copy_wide_text(directoryCopy, g_kernelTempDirectory, TEMP_DIRECTORY_CHARS);
        directory = directoryCopy;
    }
    // ".txt" and "txt" lead to the same name.
    if (!extension || !extension[0]) extension = L"tmp";
    else if (extension[0] == L'.') extension++;
    // -1 asks for the process setting and 0 means memory first. This must be settled before the
    // letters and the reservation kind are chosen.
    if (mode == -1) mode = (int)temp_memory_mode();
    if (mode == 0) mode = TEMP_MODE_MEMORY_FIRST;
    const wchar_t* letters = mode == TEMP_MODE_MEMORY ? L"M" : mode == TEMP_MODE_DISK ? L"D" : L"DM";
    wchar_t middle[50];
    // In memory-first mode, process 4660 and thread 0x1a2c give "-VDM-4660-1a2c-".
    _snwprintf(middle, 50, L"-V%s-%u-%x-", letters, (unsigned)GetCurrentProcessId(), (unsigned)GetCurrentThreadId());
    middle[49] = 0;

    // Everything but the middle part, with room for a separator, eight hex digits, the dot and the
    // terminator. A directory of 20, a prefix of 2 and an extension of 3 characters need 38.
    uint64_t needed = (uint64_t)wcslen(directory) + wcslen(prefix) + wcslen(extension) + 13;
    if (needed > sizeChars) {
        output[0] = 0;
        return KERNEL_ERROR_BUFFER_TOO_SMALL;
    }
    // The middle part is the one that gives way: with 250 needed and room for 260, its first 10
    // characters stay. The index lies below the middle's own length, so it is inside the array.
    if (needed + wcslen(middle) > sizeChars) middle[sizeChars - needed] = 0;

    // Disk mode, and memory-first mode for a plain file, reserve on disk. Otherwise the name goes
    // into the list, and in memory-first mode also into the map. Memory-only mode uses the list
    // even when TEMP_NAME_PLAIN_FILE is set.
    if (mode == TEMP_MODE_DISK || (mode == TEMP_MODE_MEMORY_FIRST && (flags & TEMP_NAME_PLAIN_FILE))) {
        flags |= TEMP_NAME_ON_DISK;
    } else {
        flags |= TEMP_NAME_IN_LIST;
        if (mode == TEMP_MODE_MEMORY_FIRST) flags |= TEMP_NAME_IN_MAP;
    }
    size_t directoryLength = wcslen(directory);
    wchar_t last = directoryLength ? directory[directoryLength - 1] : 0;
    // No backslash is added after a colon, since "C:" means the drive's current folder and "C:\"
    // its root.
    const wchar_t* separator = (!last || last == L'\\' || last == L'/' || last == L':') ? L"" : L"\\";

    uint32_t start = get_tick_count();
    // Held across the whole search, so no other thread can add the same name between the stem
    // lookup and temp_name_list_add.
    KernelLockGuard guard(&g_tempNameLock);
    if ((flags & TEMP_NAME_IN_LIST) && temp_name_list_create() != KERNEL_SUCCESS) return KERNEL_ERROR_NO_MEMORY;
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        uint32_t counter = start + (uint32_t)attempt;
        _snwprintf(output, sizeChars, L"%s%s%s%s%x.%s", directory, separator, prefix, middle, counter, extension);
        output[sizeChars - 1] = 0;
        if (file_exists(output)) continue;
        if (flags & TEMP_NAME_ON_DISK) {
            // Shortened before creating, so the file on disk has exactly the name the caller
            // receives.
            shorten_temp_path(output);
            if (create_new_file(output)) return KERNEL_SUCCESS;
            // Read at once, because the file_exists call that follows can overwrite the thread's
            // last error.
            DWORD error = GetLastError();
            // If the file is there now, someone else took the name after the first check, or
            // shortening led to an existing one, and the next counter is tried. Otherwise creation
            // itself is failing and the search stops.
            if (file_exists(output)) continue;
            return error == ERROR_ACCESS_DENIED ? KERNEL_ERROR_TEMP_ACCESS_DENIED : KERNEL_ERROR_TEMP_CREATE_FAILED;
        }
        if (temp_name_list_find_stem(output)) continue;
        if (temp_name_list_add(output) != KERNEL_SUCCESS) return KERNEL_ERROR_NO_MEMORY;
        if (flags & TEMP_NAME_IN_MAP) {
            // reserve_temp_name takes the name-map lock, so the name lock has to be released first
            // to keep to one lock at a time.
            guard.Unlock();
            return reserve_temp_name(output);
        }
        return KERNEL_SUCCESS;
    }
    return KERNEL_ERROR_TOO_MANY_TEMP_FILES;
}

// With TEMP_NAME_PLAIN_FILE the name is backed by an empty disk file in disk and memory-first
// modes. In memory-only mode it is just a list entry.
int make_temp_file_name(wchar_t* output, const wchar_t* prefix) {
    return make_temp_file_name(output, NAME_CHARS, -1, nullptr, prefix, nullptr, TEMP_NAME_PLAIN_FILE);
}

int make_temp_file_name_in(const wchar_t* directory, wchar_t* output, const wchar_t* prefix) {
    return make_temp_file_name(output, NAME_CHARS, -1, directory, prefix, nullptr, TEMP_NAME_PLAIN_FILE);
}

int make_default_temp_file_name(wchar_t* output) {
    return make_temp_file_name(output, NAME_CHARS, -1, nullptr, L"VD", nullptr, TEMP_NAME_PLAIN_FILE);
}

int make_temp_file_name_ext(wchar_t* output, const wchar_t* prefix, const wchar_t* extension) {
    return make_temp_file_name(output, LONG_NAME_CHARS, -1, nullptr, prefix, extension, TEMP_NAME_PLAIN_FILE);
}

// Passes no flags, so memory-first mode reserves in the list and the map and creates no disk file.
int make_temp_file_name_full(const wchar_t* directory, wchar_t* output, uintptr_t unused, int mode,
                             const wchar_t* prefix, const wchar_t* extension) {
    (void)unused;
    return make_temp_file_name(output, LONG_NAME_CHARS, mode, directory, prefix, extension, 0);
}

// ---- UTF-8 forms ----

namespace {

// A wide form of a UTF-8 argument in a 260-character buffer; false when a given
// text yields no characters. An empty text is absent, as in the wide forms.
bool wideArgument(const char* text, wchar_t* buffer, const wchar_t** result) {
    *result = nullptr;
    if (!text || !text[0]) return true;
    if (utf8_to_wide(text, 0, buffer, NAME_CHARS) <= 0) return false;
    *result = buffer;
    return true;
}

int utf8Form(const char* directory, char* output, const char* prefix) {
    if (!output) return KERNEL_ERROR_NULL_HANDLE;
    // wideDirectory and widePrefix point into these arrays, which must therefore outlive the
    // builder call.
    wchar_t directoryWide[NAME_CHARS], prefixWide[NAME_CHARS];
    const wchar_t* wideDirectory;
    const wchar_t* widePrefix;
    if (!wideArgument(directory, directoryWide, &wideDirectory) || !wideArgument(prefix, prefixWide, &widePrefix))
        return get_kernel_last_error(KERNEL_ERROR_DISK_FULL);
    wchar_t name[NAME_CHARS];
    int result = make_temp_file_name(name, NAME_CHARS, -1, wideDirectory, widePrefix, nullptr, TEMP_NAME_PLAIN_FILE);
    if (result != KERNEL_SUCCESS) return result;
    if (wide_to_utf8(name, 0, output, (int)NAME_CHARS) <= 0) {
        // The builder has already reserved the name; without this it would stay taken although the
        // caller never learns it.
        release_temp_name(name);
        return KERNEL_ERROR_INVALID_FILENAME;
    }
    return KERNEL_SUCCESS;
}

// A new wide block of a UTF-8 argument (length + 1 characters); null for a null
// text. Fails with -1 for memory, 0 when a non-empty text converts to nothing.
int newWideArgument(const char* text, wchar_t** result) {
    *result = nullptr;
    if (!text) return KERNEL_SUCCESS;
    size_t length = strlen(text);
    // Keeps length + 1, and its size in two-byte characters, within 32 bits.
    if (length >= 0x10000000) return KERNEL_ERROR_NO_MEMORY;
    wchar_t* block = static_cast<wchar_t*>(
        kernel_allocator(KERNEL_MEMORY_HEAP, 1, (uint32_t)length + 1, sizeof(wchar_t), "tempname.cpp"));
    if (!block) return KERNEL_ERROR_NO_MEMORY;
    if (length && utf8_to_wide(text, 0, block, (int)length + 1) <= 0) {
        free(block);
        return KERNEL_FAILURE;
    }
    *result = block;
    return KERNEL_SUCCESS;
}

// Variant with heap blocks for the arguments and a caller-given output size. Each step runs only
// while result is still a success, and the pointers start as null, so every outcome can share the
// frees at the end.
int utf8Sized(const char* directory, char* output, uint32_t outputBytes, int mode, const char* prefix,
              const char* extension, uint32_t flags) {
    if (!output) return KERNEL_ERROR_NULL_HANDLE;
    wchar_t* wideDirectory = nullptr;
    wchar_t* widePrefix = nullptr;
    wchar_t* wideExtension = nullptr;
    char* utf8 = nullptr;
    int result = newWideArgument(directory, &wideDirectory);
    if (result == KERNEL_SUCCESS) result = newWideArgument(prefix, &widePrefix);
    if (result == KERNEL_SUCCESS) result = newWideArgument(extension, &wideExtension);
    wchar_t name[LONG_NAME_CHARS];
    if (result == KERNEL_SUCCESS)
        result = make_temp_file_name(name, LONG_NAME_CHARS, mode, wideDirectory, widePrefix, wideExtension, flags);
    if (result == KERNEL_SUCCESS) {
        size_t length = wcslen(name);
        // Three bytes per wide character are enough: a surrogate pair takes four bytes for two
        // characters. A 263-character name gets 790 bytes. The caller's buffer is checked against
        // the real length, so 40 ASCII characters need only 41 bytes there.
        utf8 = static_cast<char*>(
            kernel_allocator(KERNEL_MEMORY_HEAP, 0, (uint32_t)(3 * length + 1), 1, "tempname.cpp"));
        if (!utf8) result = KERNEL_ERROR_NO_MEMORY;
        else if (wide_to_utf8(name, 0, utf8, (int)(3 * length + 1)) <= 0) result = KERNEL_ERROR_UNMAPPABLE_CHARACTER;
        else if (strlen(utf8) + 1 > outputBytes) result = KERNEL_ERROR_BUFFER_TOO_SMALL;
        else memcpy(output, utf8, strlen(utf8) + 1);
        // A name the caller never receives is given back.
        if (result != KERNEL_SUCCESS) release_temp_name(name);
    }
    free(wideDirectory);
    free(widePrefix);
    free(wideExtension);
    free(utf8);
    return result;
}

}  // namespace

int make_temp_file_name_utf8(char* output, const char* prefix) { return utf8Form(nullptr, output, prefix); }

int make_temp_file_name_utf8(const char* directory, char* output, const char* prefix) {
    // A null directory is refused here, while an empty one falls back to the kernel temporary
    // directory.
    if (!directory) return KERNEL_FAILURE;
    return utf8Form(directory, output, prefix);
}

int make_temp_file_name_utf8_sized(char* output, uint32_t outputBytes, const char* prefix, const char* extension) {
    return utf8Sized(nullptr, output, outputBytes, -1, prefix, extension, TEMP_NAME_PLAIN_FILE);
}

// Without the plain-file flag, memory-first names get list and map entries, as in
// make_temp_file_name_full.
int make_temp_file_name_utf8_full(const char* directory, char* output, uint32_t outputBytes, int mode,
                                  const char* prefix, const char* extension) {
    return utf8Sized(directory, output, outputBytes, mode, prefix, extension, 0);
}
