// The module's operator new: malloc, retried for as long as the installed
// new-handler reports that it freed memory;
// null when there is no handler or it gives up. It never throws: every caller
// tests for null and reports E_OUTOFMEMORY.
#include <cstdlib>
#include <new>
#include <atomic>
#include "platform/newop.h"

namespace {
std::atomic<ModuleNewHandler> g_handler{ nullptr };

void* Allocate(std::size_t size) {
    for (;;) {
        if (void* p = std::malloc(size ? size : 1)) return p;
        ModuleNewHandler handler = g_handler.load();
        if (!handler || !handler(size)) return nullptr;
    }
}
}  // namespace

ModuleNewHandler SetModuleNewHandler(ModuleNewHandler handler) { return g_handler.exchange(handler); }

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
