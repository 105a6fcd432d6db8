// The two sibling libraries bound on first use: the drawing library's user-font
// functions and the engine library. Both global loaders, the engine's bound-once
// flag and the loader's settings records are used under the loader lock.
#include "src/kernel/c/krn/common/dllloader.h"
#include "src/kernel/c/krn/common/kernellock.h"
#include "src/kernel/c/krn/common/ownedtext.h"
#include "src/kernel/c/krn/common/textconv.h"
#include <stdio.h>
#include <string.h>

namespace {

// The ids go to the DLL-name callback and to library_base_name, so both must know a library by the
// same number.
const int DRAWING_LIBRARY_ID = 25;
const int ML_LIBRARY_ID = 61;
const int KERNEL_ERROR_DRAWING_LIBRARY_MISSING = -1784;
const int KERNEL_ERROR_ML_LIBRARY_MISSING = -1878;

// The entry points pick names by position: 0 takes a file, 1 a memory block, 2 undoes the work.
// Reordering a table would call a function through the wrong pointer type.
const char* const DrawingFunctions[3] = {"VXAddUserFont", "VXAddUserFontMemory", "VXClearUserFonts"};
const char* const MlFunctions[3] = {"VXCreateEngine", "VXCreateEngineMemory", "VXDestroyEngine"};

// Looked-up addresses are cast to these types without a check, so each must match its export's
// parameters and calling convention.
typedef int (*AddUserFontFn)(const wchar_t* fileName);
typedef int (*AddUserFontMemoryFn)(const void* data, uint32_t size);
typedef int (*ClearUserFontsFn)();
typedef int (*CreateEngineFn)(const wchar_t* fileName, void** engine);
typedef int (*CreateEngineMemoryFn)(const void* data, uint32_t size, void** engine);
typedef int (*DestroyEngineFn)(void* engine);

V_DllLoader g_drawingLoader;
V_DllLoader g_mlLoader;
bool g_mlBoundOnce = false;
LazyCriticalSection g_loaderLock;
// The first field is the record's own size in bytes, the value the setters and the getter compare
// with sizeof.
LoaderSettings12 g_settings12 = {12, 0, 1};
LoaderSettings8 g_settings8 = {8, 0};

struct LoaderLockGuard {
    // The section is set up on first use, tracked by the initialised flag, so no start-up call has
    // to come before the first lock.
    LoaderLockGuard() { enter_lazy_critical_section(&g_loaderLock.section, &g_loaderLock.initialised, 1); }
    ~LoaderLockGuard() { leave_lazy_critical_section(&g_loaderLock.section); }
};

}  // namespace

// Returns 1 when the library is bound and 0 on failure. It takes no lock itself, so the caller
// must hold the loader lock.
int bind_sibling_library(V_DllLoader& loader, int libraryId, const char* const functions[3]);

// Binds one library into its global loader: its file name from the DLL-name
// callback, else the default base name with "U.DLL"; then its three functions.
int bind_sibling_library(V_DllLoader& loader, int libraryId, const char* const functions[3]) {
    if (loader.IsLoaded()) return 1;
    wchar_t name[DLL_NAME_CHARS];
    // An empty name marks "no answer": with no callback, or one that writes nothing, the default
    // name below is used.
    name[0] = 0;
    void* userData = nullptr;
    if (DllNameCallback callback = get_dll_name_callback(&userData))
        callback(libraryId, -1, name, DLL_NAME_CHARS, userData);
    // A callback may fill the whole buffer without a terminator, and the test and the load below
    // both need one.
    name[DLL_NAME_CHARS - 1] = 0;
    // %hs reads the base name as narrow text inside the wide format, so a base name of "abc" gives
    // "abcU.DLL".
    if (!name[0]) snwprintf(name, DLL_NAME_CHARS, L"%hsU.DLL", library_base_name(libraryId));
    // Terminated again, because a formatted name that is cut off at the buffer's end may lack its
    // zero.
    name[DLL_NAME_CHARS - 1] = 0;
    if (!loader.LoadLibName(name, nullptr)) return 0;
    for (int i = 0; i < 3; i++) {
        if (!loader.AddFunction(functions[i])) {
            // Binding is all or nothing. Were a partly bound library left loaded, the IsLoaded
            // test at the top would report success on the next call; unloading lets that call
            // start afresh.
            loader.Unload();
            return 0;
        }
    }
    return 1;
}

int load_drawing_library_unlocked() { return bind_sibling_library(g_drawingLoader, DRAWING_LIBRARY_ID, DrawingFunctions); }

int load_drawing_library() {
    LoaderLockGuard lock;
    // The binder's 0 becomes this library's own error code, which the entry points hand to their
    // callers.
    return load_drawing_library_unlocked() ? 1 : KERNEL_ERROR_DRAWING_LIBRARY_MISSING;
}

void unload_drawing_library() {
    LoaderLockGuard lock;
    if (g_drawingLoader.IsLoaded()) g_drawingLoader.Unload();
}

int load_ml_library_unlocked() {
    if (!bind_sibling_library(g_mlLoader, ML_LIBRARY_ID, MlFunctions)) return 0;
    // Set after a complete bind and not reset by the unload, which therefore tests IsLoaded as
    // well.
    g_mlBoundOnce = true;
    return 1;
}

int load_ml_library() {
    LoaderLockGuard lock;
    return load_ml_library_unlocked() ? 1 : KERNEL_ERROR_ML_LIBRARY_MISSING;
}

void unload_ml_library() {
    LoaderLockGuard lock;
    if (g_mlBoundOnce && g_mlLoader.IsLoaded()) g_mlLoader.Unload();
}

// The entry points bind under the lock, then call the bound function; the
// library stays bound until its unload.
template <class Fn>
static Fn BoundFunction(V_DllLoader& loader, int (*bind)(), const char* name, int* status) {
    // The bind function takes the same lock again. That works because a Windows critical section
    // can be re-entered by the thread that owns it.
    LoaderLockGuard lock;
    *status = bind();
    // The status then holds the library's missing code, -1784 or -1878, and the entry point
    // returns it in place of a call result.
    if (*status != 1) return nullptr;
    // The address is fetched under the lock, but the guard ends with this return, so the bound
    // function itself runs outside it and a slow call does not hold up other threads here.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(loader.GetFunction(name)));
}

int drawing_add_user_font(const wchar_t* fileName) {
    int status;
    auto fn = BoundFunction<AddUserFontFn>(g_drawingLoader, &load_drawing_library, DrawingFunctions[0], &status);
    return fn ? fn(fileName) : status;
}

int drawing_add_user_font_ansi(const char* fileName) {
    wchar_t* wide = nullptr;
    int status = ansi_to_wide_copy(&wide, fileName);
    // A failed conversion is returned as it is, before any library is bound.
    if (status != 1) return status;
    status = drawing_add_user_font(wide);
    // The wide copy lives just for the call and is released whatever status the call gave.
    free_text_copy(wide);
    return status;
}

int drawing_add_user_font_memory(const void* data, uint32_t size) {
    int status;
    auto fn = BoundFunction<AddUserFontMemoryFn>(g_drawingLoader, &load_drawing_library, DrawingFunctions[1], &status);
    return fn ? fn(data, size) : status;
}

int drawing_clear_user_fonts() {
    int status;
    auto fn = BoundFunction<ClearUserFontsFn>(g_drawingLoader, &load_drawing_library, DrawingFunctions[2], &status);
    return fn ? fn() : status;
}

// The drawing library's function when the library is bound already, else null
// with the missing library's error; nothing is bound here.
template <class Fn>
static Fn DrawingFunctionIfBound(int index, int* status) {
    LoaderLockGuard lock;
    // The load test and the lookup share one hold of the lock, so an unload cannot fall between
    // them.
    FARPROC address = g_drawingLoader.IsLoaded() ? g_drawingLoader.GetFunction(DrawingFunctions[index]) : nullptr;
    *status = address ? 1 : KERNEL_ERROR_DRAWING_LIBRARY_MISSING;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

int drawing_add_user_font_if_bound(const wchar_t* fileName) {
    int status;
    auto fn = DrawingFunctionIfBound<AddUserFontFn>(0, &status);
    return fn ? fn(fileName) : status;
}

int drawing_add_user_font_memory_if_bound(const void* data, uint32_t size) {
    int status;
    auto fn = DrawingFunctionIfBound<AddUserFontMemoryFn>(1, &status);
    return fn ? fn(data, size) : status;
}

// With the library not bound, this returns -1784 rather than loading it just to clear its fonts.
int drawing_clear_user_fonts_if_bound() {
    int status;
    auto fn = DrawingFunctionIfBound<ClearUserFontsFn>(2, &status);
    return fn ? fn() : status;
}

int ml_create_engine(const wchar_t* fileName, void** engine) {
    int status;
    auto fn = BoundFunction<CreateEngineFn>(g_mlLoader, &load_ml_library, MlFunctions[0], &status);
    return fn ? fn(fileName, engine) : status;
}

int ml_create_engine_ansi(const char* fileName, void** engine) {
    wchar_t* wide = nullptr;
    int status = ansi_to_wide_copy(&wide, fileName);
    if (status != 1) return status;
    status = ml_create_engine(wide, engine);
    free_text_copy(wide);
    return status;
}

int ml_create_engine_memory(const void* data, uint32_t size, void** engine) {
    int status;
    auto fn = BoundFunction<CreateEngineMemoryFn>(g_mlLoader, &load_ml_library, MlFunctions[1], &status);
    return fn ? fn(data, size, engine) : status;
}

// Like the create calls, this binds the library first if it is not loaded, so it can also return
// -1878.
int ml_destroy_engine(void* engine) {
    int status;
    auto fn = BoundFunction<DestroyEngineFn>(g_mlLoader, &load_ml_library, MlFunctions[2], &status);
    return fn ? fn(engine) : status;
}

int set_loader_settings12(const LoaderSettings12* record) {
    LoaderLockGuard lock;
    if (!record) return KERNEL_ERROR_INVALID_PARAMETER;
    // The caller must fill in size beforehand; a mismatch leaves the stored settings untouched.
    if (record->size != sizeof(LoaderSettings12)) return KERNEL_ERROR_STRUCTURE_SIZE;
    g_settings12 = *record;
    return 1;
}

int get_loader_settings8(LoaderSettings8* record) {
    LoaderLockGuard lock;
    if (!record) return KERNEL_ERROR_INVALID_PARAMETER;
    // The size is read from the caller's record even though this is a getter: a record with size 0
    // is refused and not written to, which keeps the copy from overrunning a smaller structure.
    if (record->size != sizeof(LoaderSettings8)) return KERNEL_ERROR_STRUCTURE_SIZE;
    *record = g_settings8;
    return 1;
}

int set_loader_settings8(const LoaderSettings8* record) {
    LoaderLockGuard lock;
    if (!record) return KERNEL_ERROR_INVALID_PARAMETER;
    if (record->size != sizeof(LoaderSettings8)) return KERNEL_ERROR_STRUCTURE_SIZE;
    // The record is copied whole under the lock, so a concurrent getter sees the old settings or
    // the new ones, not a mixture.
    g_settings8 = *record;
    return 1;
}
