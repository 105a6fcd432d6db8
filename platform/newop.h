// The module's new-handler: called when malloc fails; nonzero asks for a retry.
#pragma once
#include <cstddef>
typedef int(__cdecl* ModuleNewHandler)(std::size_t size);
// Installs a handler (null removes it); returns the previous one.
ModuleNewHandler SetModuleNewHandler(ModuleNewHandler handler);
