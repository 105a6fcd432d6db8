// The kernel classes the module exports for the family's modules: only the
// platform compiler's decorated names of their members (the classes are
// exported by their names, private members included), beside the COM entry
// points (tests/abi calls every one of them from such a module).
#include "moduletest.h"
#include <set>

using namespace modtest;

namespace {

std::set<std::string> ExportedNames(HMODULE m) {
    std::set<std::string> names;
    auto base = reinterpret_cast<const BYTE*>(m);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!dir.VirtualAddress) return names;
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    auto rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; i++) names.insert(reinterpret_cast<const char*>(base + rvas[i]));
    return names;
}

}  // namespace

TEST(ModuleKernelExports, DecoratedMembersOnly) {
    HMODULE m = LoadLibraryW(DllPath().c_str());
    ASSERT_NE(m, nullptr);
    std::set<std::string> names = ExportedNames(m);
    const std::set<std::string> entryPoints = {"DllMain", "DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                                               "DllUnregisterServer"};
    for (const std::string& name : names) {
        if (entryPoints.count(name)) continue;
        EXPECT_EQ(name[0], '?') << name;  // no g++ name
        // Helpers of the kernel's own that the classes do not declare.
        for (const char* internal : {"CountDown", "CopySetUp", "CopyFrom", "HoldsLibraryNamed", "Enter", "?Release@"})
            EXPECT_EQ(name.find(internal), std::string::npos) << name;
    }
    // The private members the classes declare.
    for (const char* name : {"??0VXReaderWriterLockItem@@AAE@XZ", "?ReleaseReaderLock@VXReaderWriterLock@@AAEXXZ",
                             "?ReleaseWriterLock@VXReaderWriterLock@@AAEXXZ", "?WaitCallback@VXWorkItems@@CGKPAX@Z",
                             "?LoadFilterFromNuGetFolder@V_DllLoader@@AAEHHHPBD@Z",
                             "?LoadLibName@V_DllLoader@@AAEHPB_WPBD@Z",
                             "?MyLoadLibrary@V_DllLoader@@AAEPAUHINSTANCE__@@PB_W0@Z",
                             "?GetDir@V_DllLoader@@CAXPB_W0PA_WH@Z", "?Free@V_DllLoader@@AAEXXZ"})
        EXPECT_TRUE(names.count(name)) << name;
    for (const std::string& e : entryPoints) EXPECT_TRUE(names.count(e)) << e;

    // The processor count as data and through the static member agree.
    auto coreCount = reinterpret_cast<unsigned (*)()>(GetProcAddress(m, "?GetCoreCount@VXThreadToolsManaged@@SAIXZ"));
    auto data = reinterpret_cast<const unsigned*>(GetProcAddress(m, "?_coreCount@VXThreadToolsManaged@@2IA"));
    ASSERT_TRUE(coreCount && data);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(coreCount(), info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1u);
    EXPECT_EQ(*data, coreCount());
    FreeLibrary(m);
}
