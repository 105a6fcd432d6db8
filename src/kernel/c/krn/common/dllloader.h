// Loading the product family's sibling libraries on demand.
//
// A sibling is named by a library id (0 to 82) and a filter id, from which the
// DLL file name is composed out of fixed tables ("<base>U.DLL", or
// "vf<filter>U.DLL" for a filter library), or by a file name. The loader looks
// in the sibling's package folder beside the kernel's own package, asks an
// installable callback for the file name, and otherwise looks in directory slot
// 0 (the kernel's module directory). Functions are bound by name and kept in a
// map per loaded library.
//
// A V_DllLoader has no lock: its owner serialises its use. The two global
// loaders of the drawing and engine libraries are used under the loader lock.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/kernelstatus.h"

const int VX_LIBID_COUNT = 83;
const int VX_FILTER_COUNT = 116;
const int DLL_NAME_CHARS = 512;
const int DLL_FUNCTION_NAME_CHARS = 80;  // terminator included

class DllFunctionMap;

// The class has the platform compiler's layout (no virtual table; sizes pinned
// below): the module exports its members under that compiler's decorated names.
class V_DllLoader {
public:
    V_DllLoader();
    ~V_DllLoader();
    // A copy takes its own reference on the module and a copy of the function
    // map: each of the two frees what it holds.
    V_DllLoader(const V_DllLoader& other);
    V_DllLoader& operator=(const V_DllLoader& other);

    int LoadLib(int libraryId, int filterId, const char* opaque);
    void Load();
    void Unload();
    BOOL IsLoaded() const;
    int AddFunction(const char* name);
    int AddFunction(const char* name, int unused);
    FARPROC GetFunction(const char* name) const;
    BOOL IsFunctionOk(const char* name) const;
    HINSTANCE GetHInstance() const;
    int GetErrorIfMissing() const;
    void SetErrorIfMissing(int code);
    BOOL IsSystemOutOfMemory() const;
    // The file name of the last library loaded.
    const wchar_t* GetName() const { return m_name; }

private:
    friend int bind_sibling_library(V_DllLoader& loader, int libraryId, const char* const functions[3]);
    friend struct DllLoaderTestAccess;
    int LoadFilterFromNuGetFolder(int libraryId, int filterId, const char* opaque);
    int LoadLibName(const wchar_t* fileName, const char* opaque);
    HINSTANCE MyLoadLibrary(const wchar_t* directory, const wchar_t* fileName);
    static void GetDir(const wchar_t* path, const wchar_t* filePart, wchar_t* output, int size);
    void Free();
    void CopyFrom(const V_DllLoader& other);
    // Whether the held module is the library that the name stands for.
    bool HoldsLibraryNamed(const wchar_t* fileName) const;

    HINSTANCE m_module;
    DllFunctionMap* m_functions;
    int m_loadCount;
    int m_errorIfMissing;
    BOOL m_outOfMemory;
    wchar_t m_name[DLL_NAME_CHARS];
};
static_assert(sizeof(V_DllLoader) == 20 + 2 * DLL_NAME_CHARS, "V_DllLoader layout");

// The DLL-name callback: (library id, filter id, output, 512, user data); writes
// a file name into the output or leaves it empty.
typedef int (*DllNameCallback)(int libraryId, int filterId, wchar_t* output, int outputChars, void* userData);
void set_dll_name_callback(DllNameCallback callback, void* userData);
DllNameCallback get_dll_name_callback(void** userData);

// Directory slot 0 from the module's own file name (flag non-zero) or emptied (0).
void set_module_directory(HMODULE module, int flag);
// The DLL file name of (library id, filter id) into 512 wide characters; 1, or
// -16 when the ids name no library (the output is then empty).
int compose_dll_name(int libraryId, int filterId, wchar_t* output);
int compose_library_dll_name(int libraryId, wchar_t* output);
// Directory slot 0 followed by the name; 1, or -290 when it does not fit.
int make_module_path(const wchar_t* fileName, wchar_t* output, int outputChars);
const wchar_t* file_part_of_path(const wchar_t* path);
int file_cannot_be_opened(const wchar_t* fileName);
// 1 refuses the module (its major file version differs from the kernel's: the
// major file version of the module that holds the kernel, 0 when it has no
// version block), 0 accepts.
int check_library_version(HMODULE module);
// The library (or filter) whose missing DLL a status code reports.
void map_error_to_library(int code, int* libraryId, int* filterId);

// The table rows (for tests and the error texts).
const char* library_base_name(int libraryId);
const char* filter_short_name(int filterId);

#pragma pack(push, 4)
struct KernelVersionRecord {
    uint32_t size;  // 112
    char banner[60];
    uint32_t version[3];
    char buildDate[12];
    uint32_t zero;
    char buildTime[12];
    uint8_t rest[112 - 104];
};
#pragma pack(pop)
static_assert(sizeof(KernelVersionRecord) == 112, "version record layout");
const KernelVersionRecord* get_kernel_version_record();

// The drawing library (user fonts) and the engine library, bound on first use.
int load_drawing_library();            // 1, or -1784
int load_drawing_library_unlocked();   // 1 or 0
void unload_drawing_library();
int drawing_add_user_font(const wchar_t* fileName);
int drawing_add_user_font_ansi(const char* fileName);
int drawing_add_user_font_memory(const void* data, uint32_t size);
int drawing_clear_user_fonts();
// The same three calls when the drawing library is bound already; they never
// bind it, and give -1784 when it is not bound.
int drawing_add_user_font_if_bound(const wchar_t* fileName);
int drawing_add_user_font_memory_if_bound(const void* data, uint32_t size);
int drawing_clear_user_fonts_if_bound();
int load_ml_library();                 // 1, or -1878
int load_ml_library_unlocked();        // 1 or 0
void unload_ml_library();
int ml_create_engine(const wchar_t* fileName, void** engine);
int ml_create_engine_ansi(const char* fileName, void** engine);
int ml_create_engine_memory(const void* data, uint32_t size, void** engine);
int ml_destroy_engine(void* engine);

// The loader's two settings records, each carrying its size.
struct LoaderSettings12 { uint32_t size; int32_t first; int32_t second; };
struct LoaderSettings8 { uint32_t size; int32_t value; };
int set_loader_settings12(const LoaderSettings12* record);
int get_loader_settings8(LoaderSettings8* record);
int set_loader_settings8(const LoaderSettings8* record);
