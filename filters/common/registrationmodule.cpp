// The registration forms that work on the module's own class-factory table
// (g_Templates and g_cTemplates, defined by the module).
#include "filters/common/registration.h"

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

namespace {
// The module that holds the template table: the one registration speaks for.
HMODULE TemplateModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&g_Templates), &module);
    return module;
}
}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL reg) {
    return AMovieDllRegisterServer2(reg, g_Templates, g_cTemplates, TemplateModule());
}

HRESULT RegisterCaptureCategories(DWORD flags) { return RegisterCaptureCategories(flags, &g_Templates[0]); }
HRESULT RegisterProcessorCategories(DWORD flags) { return RegisterProcessorCategories(flags, &g_Templates[0]); }
HRESULT UnregisterCaptureCategories(DWORD flags) { return UnregisterCaptureCategories(flags, &g_Templates[0]); }
HRESULT UnregisterProcessorCategories(DWORD flags) { return UnregisterProcessorCategories(flags, &g_Templates[0]); }
