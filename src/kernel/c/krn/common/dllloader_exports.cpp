// Constructor entry points for the DLL loader's exports: the platform
// compiler's constructors return `this`. Every other exported member is the
// g++ member itself under its decorated name (module.def).
#include <new>
#include "src/kernel/c/krn/common/dllloader.h"

extern "C" void* __thiscall vx_export_V_DllLoader_construct(void* self) { return new (self) V_DllLoader(); }
extern "C" void* __thiscall vx_export_V_DllLoader_copy(void* self, const V_DllLoader* other) {
    return new (self) V_DllLoader(*other);
}
