// The kernel's thread-tool classes exported by name from the module.
#include "moduletest.h"

using namespace modtest;

// Loads the built module at run time, looks up kernel class members by their mangled names, then
// calls two of the exports through plain function pointers.
TEST(ModuleThreadTools, ClassesExportedByTheirNames) {
    HMODULE m = LoadLibraryW(DllPath().c_str());
    ASSERT_NE(m, nullptr);
    // GetProcAddress needs the exact mangled string, which encodes parameter types, so changing a
    // signature breaks its entry; _coreCountE is a data member and _ZTV a vtable.
    for (const char* name : {
             "_ZN20VXThreadToolsManagedC1Ev", "_ZN20VXThreadToolsManaged12GetCoreCountEv",
             "_ZN20VXThreadToolsManaged10_coreCountE", "_ZN22VXThreadToolsUnmanagedC1Ev",
             "_ZN22VXThreadToolsUnmanaged22VXInterlockedIncrementEPVl",
             "_ZN11VXWaitEvent7WaitOneEm", "_ZN12VXThreadPool17QueueUserWorkItemEPU7stdcallFmPvES0_i",
             "_ZN18VXReaderWriterLockC1Ev", "_ZN18VXReaderWriterLock17AcquireReaderLockEv",
             "_ZN22VXReaderWriterLockItemD1Ev", "_ZN11VXWorkItemsC1Ev", "_ZN11VXWorkItems6CreateEiii",
             "_ZN11VXWorkItems9QueueItemEPU5cdeclFiPS_PvES1_", "_ZTV11VXWorkItems" }) {
        // EXPECT lets the loop go on, so one run reports every absent name.
        EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
    }
    // The static operations work through the export.
    auto coreCount = reinterpret_cast<unsigned (*)()>(GetProcAddress(m, "_ZN20VXThreadToolsManaged12GetCoreCountEv"));
    ASSERT_NE(coreCount, nullptr);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(coreCount(), info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1u);
    // The cast is unchecked and must match the export by hand: EPVl is a volatile long pointer.
    auto increment =
        reinterpret_cast<LONG (*)(volatile LONG*)>(GetProcAddress(m, "_ZN22VXThreadToolsUnmanaged22VXInterlockedIncrementEPVl"));
    ASSERT_NE(increment, nullptr);
    volatile LONG value = 41;
    // The result is the value after the increment, 41 to 42.
    EXPECT_EQ(increment(&value), 42);
    FreeLibrary(m);
}
