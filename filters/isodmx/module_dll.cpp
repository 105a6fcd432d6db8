// The module's exported COM entry points.
#include "filters/isodmx/isodmxsetup.h"
#include "filters/common/trace.h"
#include "platform/dllentry.h"
#include "src/kernel/c/krn/common/dllloader.h"

namespace {
// This module's handle, kept at process attach: registration finds the
// module's own file through it.
HMODULE g_hModule = nullptr;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_hModule = instance;
        // The kernel's DLL loader finds the family's siblings beside the module.
        set_module_directory(instance, 1);
    }
    return DllEntryPoint(instance, reason, reserved);
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return FactoryGetClassObject(g_Templates, g_cTemplates, rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
    HRESULT hr = FactoryCanUnloadNow();
    // About to be unloaded: drop this module's reference on the shared trace writer.
    if (hr == S_OK) TraceRelease();
    return hr;
}

STDAPI DllRegisterServer() { return RegisterIsoDmxServer(g_hModule); }

STDAPI DllUnregisterServer() { return UnregisterIsoDmxServer(g_hModule); }
