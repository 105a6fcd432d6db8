// The sibling-library loader: name composition, the load attempts, the version
// check and the per-library function map.
#include "src/kernel/c/krn/common/dllloader.h"
#include "src/kernel/c/krn/common/kernelsettings.h"
#include "src/kernel/c/krn/common/sehguard.h"
#include "platform/growarray.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

// The size check below holds only where pointers take 4 bytes: three pointers (12), four values
// (16) and the status (4) make 32.
struct FilterNameRow {
    const char* shortName;
    const char* extensions;
    const char* mimeType;
    int32_t values[4];
    int32_t missingStatus;
};
static_assert(sizeof(FilterNameRow) == 32, "filter rows are 32 bytes");

#include "src/kernel/c/krn/common/dllnametables.inc"

// Package suffixes; index 0 is the one for ids that belong to no package.
const char* const PackageSuffixes[22] = {
    "UnknownPackage", "imaging", "codecs", "document", "raster", "vector", "barcode", "ocr",
    "medical", "forms", "annotation", "print", "scan", "color", "compression", "metadata",
    "pdf", "office", "camera", "archive", "web", "twain"};

// Serves as a check: a non-null result means the ids name nothing. With library 0 the filter id
// alone decides. With any other library the filter id is ignored, and an id in range whose table
// name is empty counts as unknown.
const wchar_t* PackageSuffix(int libraryId, int filterId) {
    if (libraryId == 0) {
        if (filterId < 0 || filterId >= VX_FILTER_COUNT) return L"UnknownPackage";
        return nullptr;  // the caller formats the filter's suffix
    }
    if (libraryId < 0 || libraryId >= VX_LIBID_COUNT || !LibraryNameTable[libraryId][0]) return L"UnknownPackage";
    return nullptr;
}

// Spreads valid ids over the 21 real suffixes. Adding 1 after the remainder keeps the index within
// 1 to 21, so a valid id never gets the unknown suffix. Key 30 gives 30 % 21 = 9, so index 10,
// "annotation".
const char* PackageSuffixA(int libraryId, int filterId) {
    if (PackageSuffix(libraryId, filterId)) return PackageSuffixes[0];
    int key = libraryId == 0 ? filterId : libraryId;
    return PackageSuffixes[1 + key % 21];
}

DllNameCallback g_dllNameCallback = nullptr;
void* g_dllNameUserData = nullptr;

// One static record rebuilt in place, so a pointer from get_kernel_version_record sees each later
// rebuild.
KernelVersionRecord g_versionRecord;

// The fixed file information of a module's version block; false when the
// module has no (usable) version block.
bool ReadFixedFileInfo(HMODULE module, VS_FIXEDFILEINFO* out) {
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    // A return of MAX_PATH means the path was cut, and a cut path would name another file.
    if (n < 2 || n >= MAX_PATH) return false;
    path[n] = 0;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (!size) return false;
    void* block = malloc(size);
    if (!block) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    bool ok = GetFileVersionInfoW(path, 0, size, block) && VerQueryValueW(block, L"\\", (void**)&info, &infoSize) &&
              info && infoSize >= sizeof(VS_FIXEDFILEINFO);
    // The info pointer points into the block, so the structure is copied out before the block is
    // freed.
    if (ok) *out = *info;
    free(block);
    return ok;
}

// The record's numbers come from the version block of the module that holds
// the kernel: product major, file major (the one siblings must match) and file
// minor; all 0 when that module has none.
void BuildVersionRecord() {
    // Zeroing first is what leaves the three version numbers at 0 when no version block can be
    // read.
    memset(&g_versionRecord, 0, sizeof(g_versionRecord));
    g_versionRecord.size = sizeof(g_versionRecord);
    snprintf(g_versionRecord.banner, sizeof(g_versionRecord.banner), "%s", "VORN Imaging Kernel");
    HMODULE kernel = nullptr;
    VS_FIXEDFILEINFO info;
    // The record's own address lies inside the kernel module, so this finds the module whatever
    // its file is called. The reference count is left unchanged, so the handle must not be freed.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&g_versionRecord), &kernel) &&
        ReadFixedFileInfo(kernel, &info)) {
        g_versionRecord.version[0] = HIWORD(info.dwProductVersionMS);
        // The major number sits in the high word and the minor in the low word: 0x00150003 reads
        // as 21 and 3.
        g_versionRecord.version[1] = HIWORD(info.dwFileVersionMS);
        g_versionRecord.version[2] = LOWORD(info.dwFileVersionMS);
    }
    snprintf(g_versionRecord.buildDate, sizeof(g_versionRecord.buildDate), "%s", __DATE__);
    snprintf(g_versionRecord.buildTime, sizeof(g_versionRecord.buildTime), "%s", __TIME__);
}

}  // namespace

// The map of bound functions, ordered by the name asked for.
class DllFunctionMap {
public:
    // Entries stay in ascending strcmp order of key, which Locate relies on. The map owns each key
    // and frees it in its destructor. Lookups use the full key, so two names that differ only
    // after 79 characters stay separate although their copies in name are equal.
    struct Entry {
        char* key;                              // the name as asked for
        FARPROC address;
        char name[DLL_FUNCTION_NAME_CHARS];     // copy of at most 79 characters
    };
    // A copy of every entry; null when memory fails.
    DllFunctionMap* Clone() const {
        DllFunctionMap* copy = new DllFunctionMap;
        if (!copy) return nullptr;
        for (size_t i = 0; i < m_entries.GetCount(); i++) {
            if (!copy->Store(m_entries[i].key, m_entries[i].address)) {
                delete copy;
                return nullptr;
            }
        }
        return copy;
    }
    ~DllFunctionMap() {
        for (size_t i = 0; i < m_entries.GetCount(); i++) free(m_entries[i].key);
    }
    const Entry* Find(const char* key) const {
        size_t at;
        return Locate(key, &at) ? &m_entries[at] : nullptr;
    }
    // Keeps one entry per key: storing a known key replaces its address only. A new key is
    // appended and then moved down to its sorted place. False means memory failed and the map is
    // unchanged.
    bool Store(const char* key, FARPROC address) {
        size_t at;
        if (Locate(key, &at)) {
            m_entries[at].address = address;
            return true;
        }
        Entry e;
        e.key = strdup(key);
        if (!e.key) return false;
        e.address = address;
        strncpy(e.name, key, DLL_FUNCTION_NAME_CHARS - 1);
        e.name[DLL_FUNCTION_NAME_CHARS - 1] = 0;
        if (!m_entries.Add(e)) {
            free(e.key);
            return false;
        }
        // Swaps the new last entry down to the index Locate gave. With "A" and "C" held, "B" is
        // appended at index 2 and one swap puts it at 1. The swaps move the key pointers, so each
        // string still has one owner.
        for (size_t i = m_entries.GetCount() - 1; i > at; i--) {
            Entry t = m_entries[i];
            m_entries[i] = m_entries[i - 1];
            m_entries[i - 1] = t;
        }
        return true;
    }

private:
    // Binary search over the half-open range lo to hi. On a miss, at receives the index where the
    // key belongs. Looking for "E" among "B", "D", "F" tries index 1, then 2, and ends with 2. An
    // empty map gives 0.
    bool Locate(const char* key, size_t* at) const {
        size_t lo = 0, hi = m_entries.GetCount();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            int c = strcmp(m_entries[mid].key, key);
            if (c == 0) {
                *at = mid;
                return true;
            }
            if (c < 0) lo = mid + 1;
            else hi = mid;
        }
        *at = lo;
        return false;
    }
    CGrowArray<Entry> m_entries;
};

// Null means the id is out of range. An id in range can still have an empty name, so callers test
// the first character too.
const char* library_base_name(int libraryId) {
    if (libraryId < 0 || libraryId >= VX_LIBID_COUNT) return nullptr;
    return LibraryNameTable[libraryId];
}

const char* filter_short_name(int filterId) {
    if (filterId < 0 || filterId >= VX_FILTER_COUNT) return nullptr;
    return FilterNameTable[filterId].shortName;
}

// The output is emptied before the ids are examined, so after a refusal it holds an empty string.
// LoadLib depends on that, because it ignores the return value.
int compose_dll_name(int libraryId, int filterId, wchar_t* output) {
    if (!output) return KERNEL_ERROR_INVALID_PARAMETER;
    output[0] = 0;
    const char* name = nullptr;
    bool filterForm = false;
    if (libraryId == 0) {
        // Library 0 means that the filter id decides. These six filters live in ordinary
        // libraries, so they take that library's base name without the "vf" prefix: filter 50
        // gives the name of library 9.
        switch (filterId) {
        case 25: libraryId = 30; break;
        case 56: libraryId = 5; break;
        case 87: libraryId = 6; break;
        case 80: libraryId = 7; break;
        case 50: libraryId = 9; break;
        case 53: libraryId = 23; break;
        default:
            if (filterId < 0) return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;
            // A filter id past the table names no filter (the table is not read past its end).
            name = filter_short_name(filterId);
            filterForm = true;
        }
        if (!filterForm) name = library_base_name(libraryId);
    } else if (libraryId == 8) {
        // Library 8 is named from row 0 of the filter table and takes the filter form, whatever
        // filter id was passed.
        name = FilterNameTable[0].shortName;
        filterForm = true;
    } else {
        name = library_base_name(libraryId);
    }
    if (!name || !name[0]) return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;
    // This tests the library id after the switch may have replaced it. None of the replacements is
    // 49 or 55, so a name chosen by filter id ends in "U.DLL".
    const wchar_t* extension = (libraryId == 49 || libraryId == 55) ? L".DLL" : L"U.DLL";
    if (filterForm)
        snwprintf(output, DLL_NAME_CHARS, L"%ls%ls%hs%ls", L"", L"vf", name, extension);
    else
        snwprintf(output, DLL_NAME_CHARS, L"%ls%hs%ls", L"", name, extension);
    output[DLL_NAME_CHARS - 1] = 0;
    return 1;
}

int compose_error_text_dll_name(int libraryId, int filterId, wchar_t* output) {
    return compose_dll_name(libraryId, filterId, output);
}

int compose_library_dll_name(int libraryId, wchar_t* output) {
    if (!output) return KERNEL_ERROR_INVALID_PARAMETER;
    output[0] = 0;
    // Library 0 would leave the choice to a filter id, and there is none here. For other libraries
    // compose_dll_name does not read the -1 passed on.
    if (libraryId == 0) return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;
    return compose_dll_name(libraryId, -1, output);
}

// A null callback uninstalls the current one, and LoadLib then goes straight to the composed name.
void set_dll_name_callback(DllNameCallback callback, void* userData) {
    g_dllNameCallback = callback;
    g_dllNameUserData = userData;
}

DllNameCallback get_dll_name_callback(void** userData) {
    if (userData) *userData = g_dllNameUserData;
    return g_dllNameCallback;
}

void set_module_directory(HMODULE module, int flag) {
    wchar_t* slot = get_directory_slots()[0];
    if (!flag) {
        slot[0] = 0;
        return;
    }
    wchar_t path[261];
    DWORD n = GetModuleFileNameW(module, path, 260);
    // A return of 260 means the name was cut. Setting n to 0 makes the path empty, so no partial
    // directory reaches the slot.
    if (n >= 260) n = 0;  // a cut name is no directory of ours
    path[n] = 0;
    wchar_t* cut = path;
    // Cutting after the last separator keeps it in the slot: C:\app\k.dll becomes C:\app\.
    // make_module_path needs this, because it joins slot and name without adding a separator.
    for (wchar_t* p = path; *p; p++)
        if (*p == L':' || *p == L'\\' || *p == L'/') cut = p + 1;
    *cut = 0;
    set_directory_slot(0, path);
}

int make_module_path(const wchar_t* fileName, wchar_t* output, int outputChars) {
    if (!fileName || !output || outputChars <= 0) return KERNEL_ERROR_INVALID_PARAMETER;
    const wchar_t* slot = get_directory_slots()[0];
    int n = snwprintf(output, outputChars, L"%ls%ls", slot, fileName);
    // Both a negative count and one that reaches the buffer size mean the path did not fit. The
    // output is emptied so that a cut path cannot be taken for a result.
    if (n < 0 || n >= outputChars) {
        output[0] = 0;
        return KERNEL_ERROR_BUFFER_TOO_SMALL;
    }
    return 1;
}

// The result points into the given path, and is the path itself when it has no directory.
// LoadLibName and HoldsLibraryNamed compare the two pointers to tell a bare name from a path. Each
// search starts in what the one before left: C:\a/b.dll shrinks to \a/b.dll, a/b.dll and then
// b.dll.
const wchar_t* file_part_of_path(const wchar_t* path) {
    if (!path) return nullptr;
    const wchar_t* part = path;
    if (const wchar_t* p = wcsrchr(part, L':')) part = p + 1;
    if (const wchar_t* p = wcsrchr(part, L'\\')) part = p + 1;
    if (const wchar_t* p = wcsrchr(part, L'/')) part = p + 1;
    return part;
}

int file_cannot_be_opened(const wchar_t* fileName) {
    if (!fileName) return 1;
    // Only reading is shared, so a file that is open elsewhere for writing also counts as one that
    // cannot be opened.
    HANDLE h = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(h);
    return 0;
}

// The record is all zero until check_library_version has read the version block of some module,
// because that is what builds it.
const KernelVersionRecord* get_kernel_version_record() { return &g_versionRecord; }

// A module whose version block cannot be read is accepted. Otherwise only the major file versions
// count: 21.3 passes against a 21.0 kernel and 22.0 is refused. A kernel without a version block
// counts as 0, which refuses a sibling of major version 21.
int check_library_version(HMODULE module) {
    VS_FIXEDFILEINFO info;
    if (!ReadFixedFileInfo(module, &info)) return 0;
    BuildVersionRecord();
    return HIWORD(info.dwFileVersionMS) != g_versionRecord.version[1];
}

// A code found nowhere leaves library 0 and filter -1, a pair that compose_dll_name refuses. The
// fixed rows are searched before the filter table, so they win if a code is in both. Either output
// pointer may be null.
void map_error_to_library(int code, int* libraryId, int* filterId) {
    if (libraryId) *libraryId = 0;
    if (filterId) *filterId = -1;
    // The codes that report a missing sibling library and the library each names.
    static const struct { int code; int libraryId; int filterId; } rows[] = {
        {-154, 24, -1}, {-900, 55, -1}, {-1868, 24, -1}, {-1871, 55, -1},
        {-1784, 25, -1}, {-1878, 61, -1},
    };
    for (const auto& row : rows) {
        if (row.code != code) continue;
        if (libraryId) *libraryId = row.libraryId;
        if (filterId) *filterId = row.filterId;
        return;
    }
    // The filter statuses of the filter table.
    for (int i = 0; i < VX_FILTER_COUNT; i++) {
        // The library stays 0 on a filter match, which is the form compose_dll_name expects for a
        // filter. If several rows share a status, the lowest filter id is reported.
        if (FilterNameTable[i].missingStatus == code) {
            if (filterId) *filterId = i;
            return;
        }
    }
}

// ---- V_DllLoader ----

V_DllLoader::V_DllLoader()
    : m_module(nullptr), m_functions(nullptr), m_loadCount(0), m_errorIfMissing(-9), m_outOfMemory(FALSE) {
    m_name[0] = 0;
}

V_DllLoader::~V_DllLoader() { Free(); }

// Delegating to the default constructor first gives the module and map their null values, which
// CopyFrom leaves in place when the other loader holds no module.
V_DllLoader::V_DllLoader(const V_DllLoader& other) : V_DllLoader() { CopyFrom(other); }

V_DllLoader& V_DllLoader::operator=(const V_DllLoader& other) {
    // Without this test, self-assignment would free the very module and map that are about to be
    // copied.
    if (this != &other) {
        Free();
        CopyFrom(other);
    }
    return *this;
}

void V_DllLoader::CopyFrom(const V_DllLoader& other) {
    m_errorIfMissing = other.m_errorIfMissing;
    m_outOfMemory = other.m_outOfMemory;
    lstrcpynW(m_name, other.m_name, DLL_NAME_CHARS);
    m_loadCount = other.m_loadCount;
    if (!other.m_module) return;
    // A reference of the copy's own on the same module.
    HMODULE own = nullptr;
    // Called without the unchanged-refcount flag, this raises the module's reference count, which
    // balances the FreeLibrary in Free. A handle that turns out to be another module is given
    // back.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(other.m_module), &own) ||
        own != other.m_module) {
        if (own) FreeLibrary(own);
        m_loadCount = 0;  // holds nothing
        return;
    }
    m_module = own;
    // The copied addresses stay valid for this loader because it now holds its own reference on
    // the same module.
    m_functions = other.m_functions ? other.m_functions->Clone() : nullptr;
}

// The map goes before the module because its addresses point into that module. Nulling both
// members makes a second call harmless. The load count and the name are left as they are.
void V_DllLoader::Free() {
    delete m_functions;
    m_functions = nullptr;
    if (m_module) FreeLibrary(m_module);
    m_module = nullptr;
}

// Adds a use without loading anything. It needs its own Unload, because the module is released
// only when the count returns to 0.
void V_DllLoader::Load() { m_loadCount++; }

void V_DllLoader::Unload() {
    // An unload without a use would take the count below 0, and the next load
    // would then hold a library while the loader reports none loaded.
    if (m_loadCount <= 0) return;
    m_loadCount--;
    if (m_loadCount == 0) Free();
}

BOOL V_DllLoader::IsLoaded() const { return m_loadCount > 0; }

int V_DllLoader::AddFunction(const char* name) { return AddFunction(name, 1); }

// Looks for the exact export first and then for the name with an "A" added, so "CreateFile" can
// bind to "CreateFileA". The address is stored under the name asked for, so GetFunction must be
// called with that same name. The result is 0 when there is no module, no export or no map.
int V_DllLoader::AddFunction(const char* name, int) {
    if (!m_module || !name) return 0;
    FARPROC address = GetProcAddress(m_module, name);
    if (!address && name[0]) {
        char suffixed[DLL_FUNCTION_NAME_CHARS + 1];
        int n = snprintf(suffixed, sizeof(suffixed), "%sA", name);
        // The buffer holds 79 characters, the "A" and the terminator. A longer name would be cut,
        // so its suffixed form is not looked up.
        if (n > 0 && n < (int)sizeof(suffixed)) address = GetProcAddress(m_module, suffixed);
    }
    if (!address) return 0;
    if (!m_functions || !m_functions->Store(name, address)) return 0;
    return 1;
}

// Finds only names that AddFunction has already bound and does not ask the module itself. The
// address is good until the last Unload frees the module.
FARPROC V_DllLoader::GetFunction(const char* name) const {
    if (!m_module || !m_functions || !name) return nullptr;
    const DllFunctionMap::Entry* e = m_functions->Find(name);
    return e ? e->address : nullptr;
}

BOOL V_DllLoader::IsFunctionOk(const char* name) const { return GetFunction(name) != nullptr; }
HINSTANCE V_DllLoader::GetHInstance() const { return m_module; }
int V_DllLoader::GetErrorIfMissing() const { return m_errorIfMissing; }
void V_DllLoader::SetErrorIfMissing(int code) { m_errorIfMissing = code; }
BOOL V_DllLoader::IsSystemOutOfMemory() const { return m_outOfMemory; }

void V_DllLoader::GetDir(const wchar_t* path, const wchar_t* filePart, wchar_t* output, int) {
    output[0] = 0;
    if (!path) return;
    if (!filePart) filePart = file_part_of_path(path);
    size_t len = (size_t)(filePart - path);
    // Without its trailing separator, unless that follows a drive colon.
    if (len && (path[len - 1] == L'\\' || path[len - 1] == L'/') && !(len >= 2 && path[len - 2] == L':')) len--;
    if (len >= DLL_NAME_CHARS) len = DLL_NAME_CHARS - 1;
    wmemcpy(output, path, len);
    output[len] = 0;
}

namespace {
// Carries the name in and the module out, because the guarded call passes its function a single
// context pointer.
struct LoadCall {
    const wchar_t* name;
    HMODULE module;
};
void LoadBody(void* context) {
    LoadCall* c = static_cast<LoadCall*>(context);
    c->module = LoadLibraryW(c->name);
}
// A guarded call that reports failure gives null, so callers treat it like an ordinary failed
// load.
HMODULE GuardedLoad(const wchar_t* name) {
    LoadCall call{name, nullptr};
    if (!seh_guarded_call(&LoadBody, &call)) return nullptr;
    return call.module;
}
}  // namespace

// Tries the joined path first, when there is a directory, and then the file name alone with that
// directory made current for the duration of the load. A module that loads must still pass the
// version check. On success the caller owns one reference on it.
HINSTANCE V_DllLoader::MyLoadLibrary(const wchar_t* directory, const wchar_t* fileName) {
    // Keeps the system from showing message boxes for a missing file or disk. The old mode is put
    // back before returning.
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = nullptr;
    if (directory) {
        wchar_t joined[528];
        size_t length = wcslen(directory);
        bool separated = length == 0 || directory[length - 1] == L'\\' || directory[length - 1] == L'/';
        int n = snwprintf(joined, 528, L"%ls%ls%ls", directory, separated ? L"" : L"\\", fileName);
        // A joined name that does not fit is not tried cut short.
        if (n >= 0 && n < 528) {
            module = GuardedLoad(joined);
            // Values up to 32 are error codes in the old LoadLibrary convention, not module
            // handles.
            if ((uintptr_t)module <= 32) module = nullptr;
        }
    }
    if (!module) {
        wchar_t current[264];
        bool changed = false;
        if (directory) {
            DWORD got = GetCurrentDirectoryW(264, current);
            if (got == 0 || got >= 264) current[0] = 0;
            changed = SetCurrentDirectoryW(directory) != 0;
        }
        module = GuardedLoad(fileName);
        // The load's error is saved here because restoring the directory may overwrite it, and the
        // out-of-memory test further down depends on it.
        DWORD error = GetLastError();
        if (changed && current[0]) SetCurrentDirectoryW(current);
        SetLastError(error);
    }
    // Every library loaded, by either attempt, must match the kernel's major version.
    if (module && check_library_version(module)) {
        // The refused module's reference is dropped at once. Setting the error explicitly keeps a
        // stale out-of-memory code from raising the flag.
        FreeLibrary(module);
        module = nullptr;
        SetLastError(ERROR_REVISION_MISMATCH);
    }
    DWORD error = GetLastError();
    SetErrorMode(oldMode);
    if (!module) {
        if (error == ERROR_NOT_ENOUGH_MEMORY) m_outOfMemory = TRUE;
        return nullptr;
    }
    // The name is kept as passed in: a whole path when LoadLibName's first attempt succeeds,
    // otherwise the bare file name.
    lstrcpynW(m_name, fileName, DLL_NAME_CHARS);
    return module;
}

// Compares full paths without regard to case. Whatever cannot be resolved gives false, so
// LoadLibName refuses it. A module must be held, because a null handle would yield the path of the
// process's own executable.
bool V_DllLoader::HoldsLibraryNamed(const wchar_t* fileName) const {
    if (!fileName || !fileName[0]) return false;
    wchar_t held[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(m_module, held, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    held[n] = 0;
    // The name's full path: as given when it has a directory, else in slot 0.
    wchar_t named[DLL_NAME_CHARS + DIRECTORY_SLOT_CHARS];
    if (file_part_of_path(fileName) != fileName) {
        lstrcpynW(named, fileName, DLL_NAME_CHARS);
    } else {
        const wchar_t* slot = get_directory_slots()[0];
        if (!slot[0]) return false;
        int k = snwprintf(named, DLL_NAME_CHARS + DIRECTORY_SLOT_CHARS, L"%ls%ls%ls", slot,
                          (slot[wcslen(slot) - 1] == L'\\' || slot[wcslen(slot) - 1] == L'/') ? L"" : L"\\", fileName);
        if (k < 0 || k >= DLL_NAME_CHARS + DIRECTORY_SLOT_CHARS) return false;
    }
    wchar_t full[MAX_PATH + 1];
    // Resolves relative parts and forward slashes, so that different spellings of one path compare
    // equal.
    DWORD f = GetFullPathNameW(named, MAX_PATH + 1, full, nullptr);
    if (f == 0 || f > MAX_PATH) return false;
    return lstrcmpiW(full, held) == 0;
}

// The first successful call loads, and later calls only count another use, provided they name the
// library already held. Each call that returns 1 needs one Unload.
int V_DllLoader::LoadLibName(const wchar_t* fileName, const char*) {
    if (m_loadCount > 0) {
        // Another library than the one held is not reported as loaded.
        if (m_module && !HoldsLibraryNamed(fileName)) return 0;
        m_loadCount++;
        return m_module != nullptr;
    }
    m_outOfMemory = FALSE;
    if (!fileName || !fileName[0]) return 0;
    if (!m_module) {
        const wchar_t* part = file_part_of_path(fileName);
        if (part != fileName) {
            // A name with a directory is first loaded exactly as given. If that fails, it is split
            // so that MyLoadLibrary can retry with the directory made current.
            m_module = MyLoadLibrary(nullptr, fileName);
            if (!m_module) {
                wchar_t dir[DLL_NAME_CHARS];
                GetDir(fileName, part, dir, DLL_NAME_CHARS);
                m_module = MyLoadLibrary(dir, part);
            }
        } else {
            const wchar_t* slot = get_directory_slots()[0];
            // A bare name is looked up through directory slot 0 only, so with an empty slot
            // nothing is tried and the result is 0.
            if (slot[0]) m_module = MyLoadLibrary(slot, fileName);
        }
    }
    if (!m_module) return 0;
    delete m_functions;
    m_functions = new DllFunctionMap;  // null when memory fails: the loader then binds nothing
    m_loadCount++;
    return 1;
}

int V_DllLoader::LoadFilterFromNuGetFolder(int libraryId, int filterId, const char* opaque) {
    static const wchar_t KernelPackage[] = L"vornex.kernel";
    wchar_t dir[DIRECTORY_SLOT_CHARS];
    lstrcpynW(dir, get_directory_slots()[0], DIRECTORY_SLOT_CHARS);
    // wcsstr is case-sensitive while Windows paths normally are not, so the copy is lowered before
    // the search.
    CharLowerW(dir);
    wchar_t* at = wcsstr(dir, KernelPackage);
    if (!at) return 0;
    wchar_t package[64];
    // These four libraries share one package, whatever the filter id is.
    if (libraryId == 29 || libraryId == 52 || libraryId == 53 || libraryId == 54) {
        lstrcpynW(package, L"vornex.recognition", 64);
    } else {
        const wchar_t* fixed = nullptr;
        switch (filterId) {
        case 25: fixed = L"vornex.vector"; break;
        case 50: fixed = L"vornex.document"; break;
        case 53: fixed = L"vornex.office"; break;
        case 80: fixed = L"vornex.raster"; break;
        case 87: fixed = L"vornex.camera"; break;
        }
        // A filter with a fixed package takes it even when a library id was given as well. Others
        // go by remainder: library 0 with filter 56 has 56 % 21 = 14, so suffix 15, "metadata".
        if (fixed) lstrcpynW(package, fixed, 64);
        else snwprintf(package, 64, L"vornex.%hs", PackageSuffixA(libraryId, filterId));
        package[63] = 0;
    }
    wchar_t name[DLL_NAME_CHARS];
    // Without a composed name there is nothing to load (not the folder itself).
    if (compose_dll_name(libraryId, filterId, name) != 1) return 0;
    *at = 0;
    // The array size counts the terminator, hence the minus 1. Cutting the string at the package
    // name overwrote only its first character, so the text after the name can still be read.
    const wchar_t* rest = at + (sizeof(KernelPackage) / sizeof(wchar_t) - 1);
    wchar_t path[264];
    int n = snwprintf(path, 264, L"%ls%ls%ls%ls", dir, package, rest, name);
    if (n < 0 || n >= 264) return 0;  // a cut path would name another file
    return LoadLibName(path, opaque);
}

int V_DllLoader::LoadLib(int libraryId, int filterId, const char* opaque) {
    // The package folder is tried only for a filter or for the four libraries that share a
    // package. Success here means the callback is not asked.
    if (libraryId == 29 || libraryId == 52 || libraryId == 53 || libraryId == 54 || filterId != -1) {
        int loaded = LoadFilterFromNuGetFolder(libraryId, filterId, opaque);
        if (loaded) return loaded;
    }
    wchar_t name[DLL_NAME_CHARS];
    name[0] = 0;
    if (g_dllNameCallback) g_dllNameCallback(libraryId, filterId, name, DLL_NAME_CHARS, g_dllNameUserData);
    name[DLL_NAME_CHARS - 1] = 0;
    // The composed name is used only when the callback left the name empty. If composing fails
    // too, the name stays empty and LoadLibName returns 0.
    if (!name[0]) compose_dll_name(libraryId, filterId, name);
    return LoadLibName(name, opaque);
}
