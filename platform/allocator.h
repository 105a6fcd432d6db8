// The platform's memory allocator, created in process.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <uuids.h>

inline HRESULT CreateMemoryAllocator(IMemAllocator** out) {
    if (!out) return E_POINTER;
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, (void**)out);
}
