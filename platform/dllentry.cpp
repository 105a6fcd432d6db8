/*
 * Handles process attach and detach for the module by recording its handle and running the
 * initialisation routines of its class table.
 */
#include "platform/dllentry.h"
#include "platform/combase.h"

// The module's class-factory table, defined by the module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

HINSTANCE g_hInst = nullptr;

namespace {
void InitClasses(BOOL loading) {
    for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate& t = g_Templates[i];
        // The routine is optional; rows without one are skipped.
        if (t.m_lpfnInit) t.m_lpfnInit(loading, t.m_ClsID);
    }
}
}  // namespace

BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        // Stored before InitClasses, so the routines can already use the handle.
        g_hInst = instance;
        InitClasses(TRUE);
        break;
    case DLL_PROCESS_DETACH:
        InitClasses(FALSE);
        break;
    default:
        break;
    }
    return TRUE;
}
