// The kernel's DLL loader class exported by name from the module.
#include "moduletest.h"

using namespace modtest;

// Checks that the loader class can be found through GetProcAddress by its mangled member names,
// then drives one object through those pointers alone. The object lives in raw storage, so the
// order is fixed: construct, query, load, look up, unload, destroy, and only then release the
// module holding the code.
TEST(ModuleDllLoader, ClassExportedByItsNames) {
    HMODULE m = LoadLibraryW(DllPath().c_str());
    ASSERT_NE(m, nullptr);
    for (const char* name : {
             "_ZN11V_DllLoaderC1Ev", "_ZN11V_DllLoaderD1Ev", "_ZN11V_DllLoaderaSERKS_",
             "_ZN11V_DllLoader7LoadLibEiiPKc", "_ZN11V_DllLoader4LoadEv", "_ZN11V_DllLoader6UnloadEv",
             "_ZNK11V_DllLoader8IsLoadedEv", "_ZN11V_DllLoader11AddFunctionEPKc",
             "_ZN11V_DllLoader11AddFunctionEPKci", "_ZNK11V_DllLoader11GetFunctionEPKc",
             "_ZNK11V_DllLoader12IsFunctionOkEPKc", "_ZNK11V_DllLoader12GetHInstanceEv",
             "_ZNK11V_DllLoader17GetErrorIfMissingEv", "_ZN11V_DllLoader17SetErrorIfMissingEi",
             "_ZNK11V_DllLoader19IsSystemOutOfMemoryEv" }) {
        EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
    }
    // A loader made and used through the exports alone (member functions are thiscall).
    typedef void(__thiscall * Plain)(void*);
    typedef BOOL(__thiscall * Query)(const void*);
    typedef int(__thiscall * ErrorQuery)(const void*);
    typedef int(__thiscall * LoadById)(void*, int, int, const char*);
    typedef FARPROC(__thiscall * Lookup)(const void*, const char*);
    auto construct = reinterpret_cast<Plain>(GetProcAddress(m, "_ZN11V_DllLoaderC1Ev"));
    auto destroy = reinterpret_cast<Plain>(GetProcAddress(m, "_ZN11V_DllLoaderD1Ev"));
    auto load = reinterpret_cast<Plain>(GetProcAddress(m, "_ZN11V_DllLoader4LoadEv"));
    auto unload = reinterpret_cast<Plain>(GetProcAddress(m, "_ZN11V_DllLoader6UnloadEv"));
    auto isLoaded = reinterpret_cast<Query>(GetProcAddress(m, "_ZNK11V_DllLoader8IsLoadedEv"));
    auto errorIfMissing = reinterpret_cast<ErrorQuery>(GetProcAddress(m, "_ZNK11V_DllLoader17GetErrorIfMissingEv"));
    auto loadLib = reinterpret_cast<LoadById>(GetProcAddress(m, "_ZN11V_DllLoader7LoadLibEiiPKc"));
    auto getFunction = reinterpret_cast<Lookup>(GetProcAddress(m, "_ZNK11V_DllLoader11GetFunctionEPKc"));
    // The calls below use these pointers unchecked, so a missing export must end the test here.
    ASSERT_TRUE(construct && destroy && load && unload && isLoaded && errorIfMissing && loadLib && getFunction);
    // The class is not declared here and its size is unknown; the buffer must be at least as large
    // as an object.
    alignas(8) unsigned char storage[4096];
    // A nonzero fill keeps a member the constructor leaves unset from passing as zero.
    memset(storage, 0xCD, sizeof storage);
    construct(storage);
    EXPECT_FALSE(isLoaded(storage));
    EXPECT_EQ(errorIfMissing(storage), -9);
    EXPECT_EQ(loadLib(storage, 47, -1, nullptr), 0);  // library id 47 names no library
    load(storage);
    EXPECT_TRUE(isLoaded(storage));
    // No function was added before, so the lookup answers null although the loader counts as
    // loaded.
    EXPECT_EQ(getFunction(storage, "Anything"), nullptr);
    unload(storage);
    EXPECT_FALSE(isLoaded(storage));
    // The array runs no destructor by itself.
    destroy(storage);
    FreeLibrary(m);
}
