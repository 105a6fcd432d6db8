// The sibling-library loader with stand-in libraries copied under composed names.
#include <gtest/gtest.h>
#include <climits>
#include <string>
#include "src/kernel/c/krn/common/dllloader.h"
#include "src/kernel/c/krn/common/kernelerrors.h"
#include "src/kernel/c/krn/common/kernelsettings.h"
#include "support/host.h"

struct DllLoaderTestAccess {
    static std::wstring GetDir(const wchar_t* path) {
        wchar_t out[512];
        V_DllLoader::GetDir(path, nullptr, out, 512);
        return out;
    }
};

namespace {

std::wstring Compose(int libraryId, int filterId, int* status = nullptr) {
    wchar_t name[512];
    wmemset(name, L'#', 512);
    int r = compose_dll_name(libraryId, filterId, name);
    if (status) *status = r;
    return name;
}

std::wstring Lib(const char* base, const wchar_t* ext = L"U.DLL") {
    std::wstring s;
    for (const char* p = base; *p; p++) s += (wchar_t)*p;
    return s + ext;
}

// A fresh scratch folder (host path) for one test.
std::string Folder(const std::string& name) {
    std::string dir = host::ScratchDir() + "/" + name;
    host::Run("rm -rf " + host::Quote(dir) + " && mkdir -p " + host::Quote(dir));
    return dir;
}

// Copies a stand-in library into the folder under the file name; its Windows path.
std::wstring Place(const char* builtDll, const std::string& dir, const std::wstring& fileName) {
    std::wstring target = host::WinPath(dir) + L"\\" + fileName;
    EXPECT_TRUE(CopyFileW(host::WinPath(builtDll).c_str(), target.c_str(), FALSE)) << builtDll;
    return target;
}

std::wstring g_callbackName;
int NameCallback(int, int, wchar_t* output, int chars, void*) {
    lstrcpynW(output, g_callbackName.c_str(), chars);
    return 1;
}

class DllLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        set_directory_slot(0, L"");
        set_dll_name_callback(nullptr, nullptr);
        g_callbackName.clear();
    }
};

TEST(DllName, ComposedFromTheTables) {
    struct Case {
        int libraryId, filterId, status;
        std::wstring name;
    } cases[] = {
        {0, -5, -16, L""},
        {0, -1, -16, L""},
        {49, -1, 1, Lib(library_base_name(49), L".DLL")},
        {55, -1, 1, Lib(library_base_name(55), L".DLL")},
        {24, -1, 1, Lib(library_base_name(24))},
        {0, 25, 1, Lib(library_base_name(30))},
        {0, 56, 1, Lib(library_base_name(5))},
        {0, 53, 1, Lib(library_base_name(23))},
        {0, 3, 1, L"vf" + Lib(filter_short_name(3))},
        {0, 115, 1, L"vf" + Lib(filter_short_name(115))},
        {8, -1, 1, L"vf" + Lib(filter_short_name(0))},
        {47, -1, -16, L""},
        // Ids outside the tables name nothing (and are not looked up past the tables).
        {0, 116, -16, L""}, {0, INT_MAX, -16, L""}, {83, -1, -16, L""}, {-1, -1, -16, L""}, {INT_MIN, 0, -16, L""},
    };
    for (const Case& c : cases) {
        int status = 0;
        EXPECT_EQ(Compose(c.libraryId, c.filterId, &status), c.name) << c.libraryId << "/" << c.filterId;
        EXPECT_EQ(status, c.status) << c.libraryId << "/" << c.filterId;
    }
    wchar_t name[512];
    EXPECT_EQ(compose_library_dll_name(0, name), -16);
    EXPECT_STREQ(name, L"");
    EXPECT_EQ(compose_library_dll_name(24, name), 1);
    EXPECT_EQ(std::wstring(name), Lib(library_base_name(24)));
}

// Composed names are bare file names: no id can make the loader look elsewhere.
TEST(DllName, ComposedNamesHaveNoDirectory) {
    for (int libraryId = -2; libraryId <= VX_LIBID_COUNT + 1; libraryId++) {
        for (int filterId = -2; filterId <= VX_FILTER_COUNT + 1; filterId++) {
            std::wstring name = Compose(libraryId, filterId);
            EXPECT_EQ(name.find_first_of(L"\\/:"), std::wstring::npos) << name;
            EXPECT_EQ(name.find(L".."), std::wstring::npos) << name;
            if (libraryId != 0 && libraryId != 8) break;  // the filter id matters only for these
        }
    }
}

TEST(DllName, ErrorTextsNameTheComposedLibrary) {
    for (int libraryId : {24, 55}) {
        wchar_t a[512], b[512];
        EXPECT_EQ(compose_error_text_dll_name(libraryId, -1, a), 1);
        compose_dll_name(libraryId, -1, b);
        EXPECT_STREQ(a, b);
    }
    // -154 names library 24: its text carries that file name.
    wchar_t text[KERNEL_ERROR_TEXT_MAX];
    ASSERT_EQ(error_text_lookup(-154, text, KERNEL_ERROR_TEXT_MAX), 1);
    EXPECT_NE(std::wstring(text).find(Lib(library_base_name(24))), std::wstring::npos) << text;
    int libraryId = 7, filterId = 7;
    map_error_to_library(-154, &libraryId, &filterId);
    EXPECT_EQ(libraryId, 24);
    EXPECT_EQ(filterId, -1);
    map_error_to_library(12345, &libraryId, &filterId);
    EXPECT_EQ(libraryId, 0);
    EXPECT_EQ(filterId, -1);
}

TEST(DllPaths, FilePartDirectoryAndModulePath) {
    EXPECT_STREQ(file_part_of_path(L"C:\\a\\b/c.dll"), L"c.dll");
    EXPECT_STREQ(file_part_of_path(L"C:x.dll"), L"x.dll");
    EXPECT_STREQ(file_part_of_path(L"x.dll"), L"x.dll");
    EXPECT_STREQ(file_part_of_path(L"C:\\a\\"), L"");
    EXPECT_EQ(DllLoaderTestAccess::GetDir(L"C:\\a\\b\\c.dll"), L"C:\\a\\b");
    EXPECT_EQ(DllLoaderTestAccess::GetDir(L"C:\\c.dll"), L"C:\\");
    EXPECT_EQ(DllLoaderTestAccess::GetDir(L"a/b/c.dll"), L"a/b");
    EXPECT_EQ(DllLoaderTestAccess::GetDir(L"c.dll"), L"");

    wchar_t path[300];
    set_directory_slot(0, L"");
    EXPECT_EQ(make_module_path(L"x.dll", path, 300), 1);
    EXPECT_STREQ(path, L"x.dll");
    set_directory_slot(0, L"C:\\dir");
    EXPECT_EQ(make_module_path(L"x.dll", path, 300), 1);
    EXPECT_STREQ(path, L"C:\\dir\\x.dll");
    EXPECT_EQ(make_module_path(L"x.dll", path, 5), -290);
    EXPECT_STREQ(path, L"");

    // The module directory from the module's own file name, with its separator.
    HMODULE self = GetModuleHandleW(nullptr);
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(self, own, MAX_PATH);
    std::wstring expected(own, file_part_of_path(own) - own);
    set_module_directory(self, 1);
    EXPECT_EQ(std::wstring(get_directory_slots()[0]), expected);
    set_module_directory(self, 0);
    EXPECT_STREQ(get_directory_slots()[0], L"");

    EXPECT_EQ(file_cannot_be_opened(own), 0);
    EXPECT_EQ(file_cannot_be_opened(L"Z:\\no\\such\\file.dll"), 1);
}

TEST_F(DllLoaderTest, FreshLoaderAndLoadCount) {
    V_DllLoader loader;
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_EQ(loader.GetHInstance(), nullptr);
    EXPECT_EQ(loader.GetErrorIfMissing(), -9);
    loader.SetErrorIfMissing(-42);
    EXPECT_EQ(loader.GetErrorIfMissing(), -42);
    EXPECT_FALSE(loader.IsSystemOutOfMemory());
    EXPECT_EQ(loader.AddFunction("TestAdd"), 0);
    loader.Load();  // counts a use without loading anything
    EXPECT_TRUE(loader.IsLoaded());
    EXPECT_EQ(loader.GetFunction("TestAdd"), nullptr);
    EXPECT_FALSE(loader.IsFunctionOk("TestAdd"));
    loader.Unload();
    EXPECT_FALSE(loader.IsLoaded());
}

TEST_F(DllLoaderTest, UnloadWithoutUseKeepsTheCount) {
    std::string dir = Folder("unload");
    std::wstring path = Place(VORN_LOADER_DLL_V0, dir, Compose(3, -1));
    set_directory_slot(0, host::WinPath(dir).c_str());
    V_DllLoader loader;
    loader.Unload();  // nothing loaded: the count stays 0
    ASSERT_EQ(loader.LoadLib(3, -1, nullptr), 1);
    EXPECT_TRUE(loader.IsLoaded());
    loader.Unload();
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST_F(DllLoaderTest, BareNameNeedsDirectorySlot) {
    std::string dir = Folder("bare");
    Place(VORN_LOADER_DLL_V0, dir, Compose(1, -1));
    // The library lies in the current directory, but without slot 0 a bare name is not tried.
    wchar_t old[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, old);
    SetCurrentDirectoryW(host::WinPath(dir).c_str());
    V_DllLoader loader;
    EXPECT_EQ(loader.LoadLib(1, -1, nullptr), 0);
    EXPECT_EQ(loader.GetHInstance(), nullptr);
    SetCurrentDirectoryW(old);
    // No name can be composed: nothing is loaded.
    set_directory_slot(0, host::WinPath(dir).c_str());
    EXPECT_EQ(loader.LoadLib(47, -1, nullptr), 0);
    EXPECT_EQ(loader.LoadLib(0, 100000, nullptr), 0);
    EXPECT_EQ(loader.LoadLib(-3, -1, nullptr), 0);
}

TEST_F(DllLoaderTest, LoadsFromDirectorySlotAndBindsByName) {
    std::string dir = Folder("slot");
    std::wstring path = Place(VORN_LOADER_DLL_V0, dir, Compose(1, -1));
    set_directory_slot(0, host::WinPath(dir).c_str());
    UINT before = SetErrorMode(0);
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    V_DllLoader loader;
    ASSERT_EQ(loader.LoadLib(1, -1, nullptr), 1);
    EXPECT_EQ(SetErrorMode(before), (UINT)SEM_NOGPFAULTERRORBOX);  // the attempt restored it
    ASSERT_NE(loader.GetHInstance(), nullptr);
    EXPECT_EQ(std::wstring(loader.GetName()), Compose(1, -1));  // the name as it was loaded
    EXPECT_EQ(GetModuleHandleW(path.c_str()), loader.GetHInstance());

    EXPECT_EQ(loader.AddFunction("TestAdd"), 1);
    auto add = reinterpret_cast<int (*)(int, int)>(loader.GetFunction("TestAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    // Only "TestNameA" exists: it is stored under the plain name.
    EXPECT_EQ(loader.AddFunction("TestName", 0), 1);
    auto name = reinterpret_cast<int (*)()>(loader.GetFunction("TestName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name(), 65);
    EXPECT_EQ(loader.GetFunction("TestNameA"), nullptr);  // not asked for
    EXPECT_EQ(loader.AddFunction("TestMissing"), 0);
    EXPECT_EQ(loader.GetFunction("TestMissing"), nullptr);
    EXPECT_EQ(loader.AddFunction(""), 0);
    EXPECT_TRUE(loader.IsFunctionOk("TestAdd"));
    EXPECT_EQ(loader.AddFunction(std::string(200, 'x').c_str()), 0);

    // A second load counts; two unloads free the library.
    EXPECT_EQ(loader.LoadLib(1, -1, nullptr), 1);
    loader.Unload();
    EXPECT_TRUE(loader.IsLoaded());
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
    loader.Unload();
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_EQ(loader.GetHInstance(), nullptr);
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
    EXPECT_EQ(loader.GetFunction("TestAdd"), nullptr);
}

// Every library loaded must have the kernel's major file version: names with a
// directory (through the callback) and bare names in slot 0 alike. This test
// program has no version block, so the kernel's major version is 0.
TEST_F(DllLoaderTest, VersionCheckOnEveryLoad) {
    std::string dir = Folder("version");
    std::wstring v0 = Place(VORN_LOADER_DLL_V0, dir, L"v0U.DLL");
    std::wstring v3 = Place(VORN_LOADER_DLL_V3, dir, L"v3U.DLL");
    std::wstring none = Place(VORN_LOADER_DLL_NOVER, dir, L"noneU.DLL");
    std::wstring bare0 = Place(VORN_LOADER_DLL_V0, dir, Compose(1, -1));
    std::wstring bare3 = Place(VORN_LOADER_DLL_V3, dir, Compose(2, -1));
    set_directory_slot(0, host::WinPath(dir).c_str());
    struct Case {
        std::wstring callbackName, path;
        int libraryId, loaded;
    } cases[] = {{v0, v0, 5, 1}, {v3, v3, 5, 0}, {none, none, 5, 1}, {L"", bare0, 1, 1}, {L"", bare3, 2, 0}};
    for (const Case& c : cases) {
        g_callbackName = c.callbackName;
        set_dll_name_callback(c.callbackName.empty() ? nullptr : &NameCallback, nullptr);
        V_DllLoader loader;
        EXPECT_EQ(loader.LoadLib(c.libraryId, -1, nullptr), c.loaded) << c.path;
        EXPECT_EQ(GetModuleHandleW(c.path.c_str()) != nullptr, c.loaded == 1) << c.path;
        if (c.loaded) {
            EXPECT_EQ(check_library_version(loader.GetHInstance()), 0);
        }
    }
    HMODULE m = LoadLibraryW(v3.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(check_library_version(m), 1);
    FreeLibrary(m);
    EXPECT_EQ(get_kernel_version_record()->size, 112u);
    EXPECT_EQ(get_kernel_version_record()->version[1], 0u);
}

// While a library is held, a load by another name fails and counts nothing.
TEST_F(DllLoaderTest, ALoadedLoaderAnswersOnlyForItsOwnLibrary) {
    std::string dir = Folder("mismatch");
    std::wstring one = Place(VORN_LOADER_DLL_V0, dir, Compose(1, -1));
    std::wstring two = Place(VORN_LOADER_DLL_V0, dir, Compose(2, -1));
    set_directory_slot(0, host::WinPath(dir).c_str());
    V_DllLoader loader;
    ASSERT_EQ(loader.LoadLib(1, -1, nullptr), 1);
    HINSTANCE held = loader.GetHInstance();
    EXPECT_EQ(loader.LoadLib(2, -1, nullptr), 0);
    EXPECT_EQ(GetModuleHandleW(two.c_str()), nullptr);
    // The same library by its full path, in another case, is the held one.
    std::wstring upper = one;
    CharUpperW(&upper[0]);
    g_callbackName = upper;
    set_dll_name_callback(&NameCallback, nullptr);
    EXPECT_EQ(loader.LoadLib(7, -1, nullptr), 1);
    set_dll_name_callback(nullptr, nullptr);
    EXPECT_EQ(loader.LoadLib(1, -1, nullptr), 1);
    EXPECT_EQ(loader.GetHInstance(), held);
    // Three uses: the library stays until the third unload.
    loader.Unload();
    loader.Unload();
    EXPECT_NE(GetModuleHandleW(one.c_str()), nullptr);
    loader.Unload();
    EXPECT_EQ(GetModuleHandleW(one.c_str()), nullptr);
}

TEST_F(DllLoaderTest, CallbackNameComesFirst) {
    std::string dir = Folder("callback");
    Place(VORN_LOADER_DLL_V0, dir, L"chosen.dll");
    Place(VORN_LOADER_DLL_V0, dir, Compose(4, -1));
    set_directory_slot(0, host::WinPath(dir).c_str());
    set_dll_name_callback(&NameCallback, (void*)0x1234);
    void* userData = nullptr;
    EXPECT_EQ(get_dll_name_callback(&userData), &NameCallback);
    EXPECT_EQ(userData, (void*)0x1234);
    g_callbackName = L"chosen.dll";
    V_DllLoader a;
    ASSERT_EQ(a.LoadLib(4, -1, nullptr), 1);
    EXPECT_STREQ(file_part_of_path(a.GetName()), L"chosen.dll");
    // An empty answer falls back to the composed name.
    g_callbackName.clear();
    V_DllLoader b;
    ASSERT_EQ(b.LoadLib(4, -1, nullptr), 1);
    EXPECT_EQ(std::wstring(file_part_of_path(b.GetName())), Compose(4, -1));
}

TEST_F(DllLoaderTest, PackageFolderBesideTheKernel) {
    std::string root = Folder("packages");
    host::Run("mkdir -p " + host::Quote(root + "/vornex.kernel/lib") + " " + host::Quote(root + "/vornex.vector/lib"));
    std::wstring path = Place(VORN_LOADER_DLL_V0, root + "/vornex.vector/lib", Compose(0, 25));
    // The slot is matched without regard to case.
    set_directory_slot(0, (host::WinPath(root) + L"\\VorNex.Kernel\\lib\\").c_str());
    V_DllLoader loader;
    ASSERT_EQ(loader.LoadLib(0, 25, nullptr), 1);
    wchar_t loaded[MAX_PATH];
    GetModuleFileNameW(loader.GetHInstance(), loaded, MAX_PATH);
    EXPECT_EQ(lstrcmpiW(loaded, path.c_str()), 0) << loaded;
    EXPECT_NE(std::wstring(loader.GetName()).find(L"vornex.vector"), std::wstring::npos);

    // Without "vornex.kernel" in slot 0 the package folder is not tried, and the
    // library is not in slot 0 itself. (While a module of that base name is
    // loaded, the system's own search would hand it out again: free it first.)
    loader.Unload();
    ASSERT_EQ(GetModuleHandleW(path.c_str()), nullptr);
    set_directory_slot(0, (host::WinPath(root) + L"\\other\\lib\\").c_str());
    V_DllLoader other;
    EXPECT_EQ(other.LoadLib(0, 25, nullptr), 0);
}

// Copies hold references of their own on the module and maps of their own.
TEST_F(DllLoaderTest, CopiesHoldTheirOwnModuleAndMap) {
    std::string dir = Folder("assign");
    std::wstring path = Place(VORN_LOADER_DLL_V0, dir, Compose(6, -1));
    set_directory_slot(0, host::WinPath(dir).c_str());
    V_DllLoader* a = new V_DllLoader;
    ASSERT_EQ(a->LoadLib(6, -1, nullptr), 1);
    ASSERT_EQ(a->AddFunction("TestAdd"), 1);
    V_DllLoader b;
    b = *a;
    V_DllLoader* c = new V_DllLoader(*a);
    delete a;
    for (V_DllLoader* copy : {&b, c}) {
        EXPECT_TRUE(copy->IsLoaded());
        auto add = reinterpret_cast<int (*)(int, int)>(copy->GetFunction("TestAdd"));
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add(20, 22), 42);
        EXPECT_EQ(copy->AddFunction("TestName"), 1);
    }
    EXPECT_EQ(std::wstring(b.GetName()), std::wstring(c->GetName()));
    b = b;  // self-assignment keeps the library
    EXPECT_NE(b.GetFunction("TestName"), nullptr);
    b = V_DllLoader();  // frees b's reference
    EXPECT_FALSE(b.IsLoaded());
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
    delete c;
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST_F(DllLoaderTest, SiblingLibrariesBoundOnFirstUse) {
    // Nothing to bind: the binding's error, and no call.
    EXPECT_EQ(drawing_clear_user_fonts_if_bound(), -1784);
    EXPECT_EQ(drawing_add_user_font(L"font.ttf"), -1784);
    EXPECT_EQ(load_drawing_library(), -1784);
    void* engine = nullptr;
    EXPECT_EQ(ml_create_engine(L"model", &engine), -1878);
    EXPECT_EQ(load_ml_library(), -1878);

    // A library lacking one of the three functions is given up again.
    std::string dir = Folder("siblings");
    g_callbackName = Place(VORN_LOADER_DLL_NOVER, dir, L"partialU.DLL");
    set_dll_name_callback(&NameCallback, nullptr);
    EXPECT_EQ(load_drawing_library(), -1784);
    EXPECT_EQ(load_ml_library(), -1878);
    EXPECT_EQ(GetModuleHandleW(g_callbackName.c_str()), nullptr);
    EXPECT_EQ(load_drawing_library_unlocked(), 0);

    // The callback names the full stand-in for both libraries.
    g_callbackName = Place(VORN_LOADER_DLL_V0, dir, L"drawU.DLL");
    set_dll_name_callback(&NameCallback, nullptr);
    // The calls that never bind find nothing bound yet.
    EXPECT_EQ(drawing_add_user_font_if_bound(L"abc"), -1784);
    EXPECT_EQ(drawing_add_user_font_memory_if_bound("xy", 2), -1784);
    EXPECT_EQ(load_drawing_library(), 1);
    EXPECT_EQ(drawing_clear_user_fonts_if_bound(), 1);
    EXPECT_EQ(drawing_add_user_font_if_bound(L"a"), 101);
    EXPECT_EQ(drawing_add_user_font_memory_if_bound("x", 1), 102);
    EXPECT_EQ(drawing_clear_user_fonts(), 1);
    EXPECT_EQ(drawing_add_user_font(L"abc"), 301);
    EXPECT_EQ(drawing_add_user_font_ansi("abcd"), 402);
    EXPECT_EQ(drawing_add_user_font_memory("xy", 2), 203);
    EXPECT_EQ(ml_create_engine_ansi("model", &engine), 1);
    EXPECT_EQ(engine, (void*)5);
    EXPECT_EQ(ml_create_engine_memory("x", 7, &engine), 1);
    EXPECT_EQ(engine, (void*)7);
    EXPECT_EQ(ml_destroy_engine(engine), 1);
    unload_drawing_library();
    unload_ml_library();
    EXPECT_EQ(GetModuleHandleW(g_callbackName.c_str()), nullptr);
    // Nothing bound any more: a missing library again.
    set_dll_name_callback(nullptr, nullptr);
    EXPECT_EQ(drawing_clear_user_fonts(), -1784);
    EXPECT_EQ(drawing_clear_user_fonts_if_bound(), -1784);
}

TEST(LoaderSettings, SizedRecords) {
    EXPECT_EQ(set_loader_settings12(nullptr), -13);
    LoaderSettings12 twelve = {8, 1, 2};
    EXPECT_EQ(set_loader_settings12(&twelve), -789);
    twelve.size = 12;
    EXPECT_EQ(set_loader_settings12(&twelve), 1);
    LoaderSettings8 eight = {8, 0};
    EXPECT_EQ(get_loader_settings8(&eight), 1);
    EXPECT_EQ(eight.value, 0);
    eight.value = 17;
    EXPECT_EQ(set_loader_settings8(&eight), 1);
    LoaderSettings8 back = {8, 0};
    EXPECT_EQ(get_loader_settings8(&back), 1);
    EXPECT_EQ(back.value, 17);
    back.size = 12;
    EXPECT_EQ(get_loader_settings8(&back), -789);
    EXPECT_EQ(set_loader_settings8(nullptr), -13);
}

}  // namespace
