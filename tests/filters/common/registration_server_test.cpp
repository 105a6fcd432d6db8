/*
 * Registers a made-up filter for real and reads HKEY_CLASSES_ROOT to see what was written and what
 * was removed. Calls go through threads in different COM apartments where that matters, and a
 * probe afterwards tells whether the call left the thread as it found it. The tests share one
 * class id, so each one that registers it also clears it for the next. The last test points the
 * registered server path at copies of this program with chosen versions and asks whether a module
 * may replace or remove that entry.
 */
#include <gtest/gtest.h>
#include "support/versionstamp.h"
#include <windows.h>
#include <dshow.h>
#include <uuids.h>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>
#include "filters/common/registration.h"
#include "support/host.h"

namespace {

const CLSID kServerFilter = { 0x7E57B001, 0x2222, 0x4B4B, { 0x80, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 } };
const GUID kServerSubtype = { 0x7E57B002, 0x2222, 0x4B4B, { 0x80, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 } };
// Instances of the DirectShow filter category. Callers append the class id or the filter's name,
// depending on which registration call they check.
const char kLegacyCategory[] = "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\";

const REGPINTYPES kInputTypes[] = { { &MEDIATYPE_Stream, &kServerSubtype }, { &GUID_NULL, &GUID_NULL } };
// The pin flags are rendered, output, zero and many, in that order. The counts must match the
// arrays: two types for the input, none and a null pointer for the output.
const REGFILTERPINS kPins[] = {
    { const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, L"", 2, kInputTypes },
    { const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, TRUE, &GUID_NULL, L"", 0, nullptr },
};
const AMOVIESETUP_FILTER kSetup = { &kServerFilter, L"Vorn Registration Test Filter", 0x00800102, 2, kPins };
// No creation function is given, so this entry serves registration only and cannot make an object.
const CFactoryTemplate kTemplates[] = { { L"Vorn Registration Test Filter", &kServerFilter, nullptr, nullptr, &kSetup } };

std::string GuidText(const GUID& g) {
    WCHAR w[40];
    // The text with braces is 38 characters and a terminator, so 40 is enough.
    StringFromGUID2(g, w, 40);
    char a[40];
    snprintf(a, sizeof a, "%ls", w);
    return a;
}

bool KeyExists(HKEY root, const std::string& path) {
    HKEY key;
    // False for every failure to open the key, including refused access, not only for a missing
    // key.
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::string ReadString(HKEY root, const std::string& path, const char* name) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char data[1024];
    // Registry strings may lack a terminator; one byte is held back so that one can be added
    // below. A null name reads the key's default value. Text that does not fit comes back as "<no
    // value>".
    DWORD type = 0, size = sizeof data - 1;
    LONG err = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (err != ERROR_SUCCESS) return "<no value>";
    data[size] = 0;
    return data;
}

std::string ServerKey() { return "CLSID\\" + GuidText(kServerFilter); }

// How a thread stands with COM before a registration call.
enum class Apartment { None, Single, Multi };

// Runs fn on a new thread in the given apartment and reports whether the
// thread's apartment was the same afterwards.
template <class Fn>
bool RunInApartment(Apartment apartment, Fn fn) {
    // Apartment state belongs to a thread, so each run takes a fresh one that nobody has
    // initialised. The result is read only after the join.
    bool unchanged = false;
    std::thread t([&] {
        HRESULT mine = S_OK;
        if (apartment == Apartment::Single) mine = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (apartment == Apartment::Multi) mine = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Also holds for None, where nothing is called and the initial value stands.
        EXPECT_EQ(mine, S_OK);
        fn();
        // Asking for a single-threaded apartment now tells where the thread stands.
        HRESULT probe = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        switch (apartment) {
        case Apartment::None: unchanged = probe == S_OK; break;          // not initialised any more
        case Apartment::Single: unchanged = probe == S_FALSE; break;     // still single-threaded
        case Apartment::Multi: unchanged = probe == RPC_E_CHANGED_MODE; break;
        }
        // S_FALSE adds a reference as S_OK does and must be balanced; a changed-mode failure adds
        // none. The next line balances the opening call.
        if (SUCCEEDED(probe)) CoUninitialize();
        if (apartment != Apartment::None) CoUninitialize();
    });
    t.join();
    return unchanged;
}

}  // namespace

TEST(ServerRegistration, RegistersAndUnregistersServerAndFilterInEveryApartment) {
    char exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
    const std::string instance = kLegacyCategory + GuidText(kServerFilter);
    for (Apartment apartment : { Apartment::None, Apartment::Single, Apartment::Multi }) {
        SCOPED_TRACE((int)apartment);
        // Starts as a failure, so a call that never ran cannot pass for success.
        HRESULT hr = E_UNEXPECTED;
        EXPECT_TRUE(RunInApartment(apartment, [&] { hr = AMovieDllRegisterServer2(TRUE, kTemplates, 1, nullptr); }));
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ServerKey(), nullptr), "Vorn Registration Test Filter");
        // The registering code is linked into this program, so the server path is the executable
        // itself.
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ServerKey() + "\\InprocServer32", nullptr), exe);
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ServerKey() + "\\InprocServer32", "ThreadingModel"), "Both");
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, instance)) << "the filter mapper has the filter";

        hr = E_UNEXPECTED;
        EXPECT_TRUE(RunInApartment(apartment, [&] { hr = AMovieDllRegisterServer2(FALSE, kTemplates, 1, nullptr); }));
        EXPECT_EQ(hr, S_OK);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ServerKey()));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, instance));
    }
    // Unregistering what is not registered succeeds.
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE, kTemplates, 1, nullptr), S_OK);
}

TEST(ServerRegistration, FilterSetupDataThroughTheOldMapper) {
    // Without setup data there is nothing to do, which is reported as S_FALSE in both directions
    // rather than as an error.
    EXPECT_EQ(RegisterFilterSetupData(nullptr, TRUE), S_FALSE);
    EXPECT_EQ(RegisterFilterSetupData(nullptr, FALSE), S_FALSE);
    HRESULT hr = E_UNEXPECTED;
    EXPECT_TRUE(RunInApartment(Apartment::Single, [&] { hr = RegisterFilterSetupData(&kSetup, TRUE); }));
    EXPECT_EQ(hr, S_OK);
    // The old mapper's layout: the filter's name, and its pins with their media types.
    const std::string filterKey = "Filter\\" + GuidText(kServerFilter);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, filterKey, nullptr), "Vorn Registration Test Filter");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ServerKey() + "\\Pins\\Input\\Types\\" + GuidText(MEDIATYPE_Stream) + "\\" +
                                                 GuidText(kServerSubtype)));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ServerKey() + "\\Pins\\Output"));
    EXPECT_TRUE(RunInApartment(Apartment::None, [&] { hr = RegisterFilterSetupData(&kSetup, FALSE); }));
    EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, filterKey));
    // Not registered any more: still S_OK.
    EXPECT_TRUE(RunInApartment(Apartment::Multi, [&] { hr = RegisterFilterSetupData(&kSetup, FALSE); }));
    EXPECT_EQ(hr, S_OK);
    // The pins were written under the class's own key, so that key is removed here as well.
    AMovieSetupUnregisterServer(kServerFilter);
}

TEST(ServerRegistration, CategoriesAndLegacyFilter) {
    // These calls run directly on this thread, so it needs COM itself. Any success will do, since
    // S_FALSE counts too, and the last line of the test balances it.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const std::string filter = GuidText(kServerFilter);
    // The order matters to the loop below: the two capture categories first, then the two
    // processor ones.
    const char* categories[] = {
        "{E2B7DFB1-38C5-11D5-91F6-00104BDB8FF9}", "{E2B7DFB2-38C5-11D5-91F6-00104BDB8FF9}",
        "{5FFE757A-509A-477E-A1F1-68812010A6DD}", "{E526D606-22E7-494C-B81E-AC0A94BFE603}",
    };
    // An empty mask registers nothing and still succeeds. Bit 0 selects the first category of a
    // pair and bit 1 the second: 3 gives both capture entries, 2 only the last processor entry, so
    // index 2 stays absent.
    EXPECT_EQ(RegisterCaptureCategories(0, &kTemplates[0]), S_OK);
    EXPECT_EQ(RegisterCaptureCategories(3, &kTemplates[0]), S_OK);
    EXPECT_EQ(RegisterProcessorCategories(2, &kTemplates[0]), S_OK);
    for (int i = 0; i < 4; ++i) {
        bool expected = i != 2;  // audio processors were not asked for
        EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, std::string("CLSID\\") + categories[i] + "\\Instance\\" + filter), expected)
            << categories[i];
    }
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, std::string("CLSID\\") + categories[0] + "\\Instance\\" + filter, "FriendlyName"),
              "Vorn Registration Test Filter");
    EXPECT_EQ(UnregisterCaptureCategories(3, &kTemplates[0]), S_OK);
    // Mask 3 includes a category that was not registered above; removing it still succeeds.
    EXPECT_EQ(UnregisterProcessorCategories(3, &kTemplates[0]), S_OK);
    for (const char* c : categories)
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("CLSID\\") + c + "\\Instance\\" + filter)) << c;

    EXPECT_EQ(RegisterLegacyFilter(&kSetup), S_OK);
    // Here the instance key is named after the filter, not after its class id as in the first
    // test.
    const std::string byName = std::string(kLegacyCategory) + "Vorn Registration Test Filter";
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, byName));
    EXPECT_EQ(UnregisterLegacyFilter(&kSetup), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, byName));
    AMovieSetupUnregisterServer(kServerFilter);
    CoUninitialize();
}

TEST(ServerRegistration, TypeLibraryFailuresShowNoMessageBox) {
    // With errors not shown the failures come back at once (a message box would
    // block the test).
    EXPECT_TRUE(FAILED(V_RegisterTypeLibrary(L"C:\\no\\such\\library.tlb", FALSE)));
    // The test program is expected to carry no type library that could be registered.
    EXPECT_TRUE(FAILED(RegisterModuleTypeLibrary(GetModuleHandleW(nullptr), FALSE)));
    const GUID unknown = { 0x7E57B0FF, 0x2222, 0x4B4B, { 0x80, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 } };
    EXPECT_TRUE(FAILED(UnregisterTypeLibrary(unknown)));
}

namespace {

// A copy of this test program carrying the given file version.
std::wstring VersionedCopy(const std::wstring& dir, const wchar_t* name, DWORD ms, DWORD ls) {
    // The two halves pack four 16-bit parts: 0x00020003 and 0x00040005 make 2.3.4.5. The path is
    // returned even if stamping failed, which the expectation reports.
    WCHAR exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = dir + L"\\" + name;
    EXPECT_TRUE(versionstamp::CopyWithVersion(exe, path, ms, ls));
    return path;
}

void RegisterServerPath(const std::wstring& path) {
    // Writes only the class entry, replacing the path left by the previous call.
    AMovieSetupRegisterServer(kServerFilter, L"Vorn Registration Test Filter", path.c_str());
}

}  // namespace

TEST(ServerRegistration, VersionChecksAgainstTheRegisteredFile) {
    std::wstring dir = host::WinPath(host::ScratchDir());
    // The result is ignored because the directory may already exist.
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring ours = VersionedCopy(dir, L"vornours.dll", 0x00020003, 0x00040005);
    HMODULE module = LoadLibraryW(ours.c_str());
    ASSERT_NE(module, nullptr) << "a copy of the test program loads as a module";

    struct Case {
        const wchar_t* name;
        DWORD ms, ls;
        BOOL canRegister, canUnregister;
    } cases[] = {
        { L"newer_ms.dll", 0x00030000, 0x00000000, FALSE, FALSE },
        { L"newer_ls.dll", 0x00020003, 0x00040006, FALSE, FALSE },
        { L"same.dll", 0x00020003, 0x00040005, TRUE, FALSE },
        { L"older.dll", 0x00020003, 0x00030009, TRUE, FALSE },
        { L"older_ms.dll", 0x00010009, 0xFFFFFFFF, TRUE, FALSE },
    };
    for (const Case& c : cases) {
        std::wstring other = VersionedCopy(dir, c.name, c.ms, c.ls);
        RegisterServerPath(other);
        EXPECT_EQ(CanRegisterServer(module, kServerFilter), c.canRegister) << c.name;
        EXPECT_EQ(CanUnregisterServer(module, kServerFilter), c.canUnregister) << c.name;
    }
    // The same file, in any letter case.
    std::wstring upper = ours;
    for (auto& ch : upper) ch = towupper(ch);
    // Windows paths ignore case, so this is still the module's own file and it may remove its
    // entry.
    RegisterServerPath(upper);
    EXPECT_TRUE(CanRegisterServer(module, kServerFilter));
    EXPECT_TRUE(CanUnregisterServer(module, kServerFilter));
    // A registered file that no longer exists, and no entry at all.
    RegisterServerPath(dir + L"\\gone.dll");
    EXPECT_TRUE(CanRegisterServer(module, kServerFilter));
    EXPECT_TRUE(CanUnregisterServer(module, kServerFilter));
    // With the entry removed, nothing is left to protect and both answers stay TRUE.
    AMovieSetupUnregisterServer(kServerFilter);
    EXPECT_TRUE(CanRegisterServer(module, kServerFilter));
    EXPECT_TRUE(CanUnregisterServer(module, kServerFilter));
    // A file without version information does not stop registration.
    WCHAR exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The running program is a different file that exists, so it may be replaced but its entry may
    // not be removed.
    RegisterServerPath(exe);
    EXPECT_TRUE(CanRegisterServer(module, kServerFilter));
    EXPECT_FALSE(CanUnregisterServer(module, kServerFilter));
    AMovieSetupUnregisterServer(kServerFilter);
    EXPECT_TRUE(UnregisterPrecheck());
    // Freed last, because every check above needs the handle.
    FreeLibrary(module);
}
