// The module's exported entry points and its file's version information.
#include "moduletest.h"
#include "support/graph.h"

using namespace modtest;

// Exercises the built DLL from outside: its undecorated exports, the class object and its lifetime
// rules, and the version resource. The lifetime tests go from class object to filter and ask
// DllCanUnloadNow after each step. It must answer S_FALSE while a class object, a filter or a
// server lock remains, and S_OK once the last is gone.
TEST(ModuleEntryPoints, ExportedUndecorated) {
    HMODULE m = LoadLibraryW(DllPath().c_str());
    ASSERT_NE(m, nullptr);
    for (const char* name : { "DllMain", "DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer" })
        EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(m, "DllGetClassObject@12"), nullptr);
    FreeLibrary(m);
}

TEST(ModuleEntryPoints, ClassObjectOnlyForTheFilter) {
    graph::ComScope com;
    Module m;
    ASSERT_TRUE(m.Load());
    // Differs from kIsoDmx only in the first field, 0xE2B7DB80 against 0xE2B7DB7F, so matching on
    // the other fields alone would fail here.
    const CLSID other = { 0xE2B7DB80, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } };
    // Starts non-null so that the check below proves the failing call cleared it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(m.getClassObject(other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m.getClassObject(CLSID_AsyncReader, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(m.getClassObject(kIsoDmx, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(m.canUnloadNow(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(m.getClassObject(kIsoDmx, IID_IClassFactory, (void**)&factory), S_OK);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(m.canUnloadNow(), S_FALSE) << "a class object lives";

    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, (void**)&filter), S_OK);
    // An aggregating caller must ask for IUnknown.
    void* agg = nullptr;
    EXPECT_EQ(factory->CreateInstance(factory, IID_IBaseFilter, &agg), E_NOINTERFACE);
    EXPECT_EQ(agg, nullptr);
    // This lock is left in place on purpose: it has to outlast the factory released next and the
    // filter released later.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();

    CLSID cls = {};
    EXPECT_EQ(filter->GetClassID(&cls), S_OK);
    EXPECT_TRUE(IsEqualCLSID(cls, kIsoDmx));
    EXPECT_EQ(m.canUnloadNow(), S_FALSE) << "a filter lives and the server is locked";
    filter->Release();
    EXPECT_EQ(m.canUnloadNow(), S_FALSE) << "the server is locked";

    // A second request for the class object undoes the lock, so the count must belong to the
    // module and not to the factory that took it.
    ASSERT_EQ(m.getClassObject(kIsoDmx, IID_IUnknown, (void**)&factory), S_OK);
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(m.canUnloadNow(), S_OK);
}

TEST(ModuleEntryPoints, FilterAliveKeepsTheModule) {
    graph::ComScope com;
    Module m;
    ASSERT_TRUE(m.Load());
    IClassFactory* factory = nullptr;
    ASSERT_EQ(m.getClassObject(kIsoDmx, IID_IClassFactory, (void**)&factory), S_OK);
    IUnknown* unk = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, (void**)&unk), S_OK);
    factory->Release();
    EXPECT_EQ(m.canUnloadNow(), S_FALSE);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IBaseFilter, (void**)&filter), S_OK);
    unk->Release();
    EXPECT_EQ(m.canUnloadNow(), S_FALSE);
    // Zero shows that this was the last reference; the module may be unloaded only from here on.
    EXPECT_EQ(filter->Release(), 0u);
    EXPECT_EQ(m.canUnloadNow(), S_OK);
}

TEST(ModuleFile, VersionInformation) {
    std::wstring path = DllPath();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    // Points into block after the query, as text does below, so block must outlive both.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", (void**)&info, &len));
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info->dwFileType, (DWORD)VFT_DLL);
    EXPECT_NE(info->dwFileVersionMS | info->dwFileVersionLS, 0u);
    WCHAR* text = nullptr;
    // The string is looked up under one fixed language and code page key; a resource built under
    // another key fails here.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\FileDescription", (void**)&text, &len));
    EXPECT_STREQ(text, L"VORN ISO Demultiplexer");
}
