// Byte buffer on the process heap. Its blocks and the objects themselves come
// from the process heap, so a CHeapBuffer made by one module of the process can
// be resized, swapped and deleted by another (the shared trace writer relies on
// this). Layout and slot rules: see basebuffer.h.
#pragma once
#include "filters/common/basebuffer.h"

class CHeapBuffer : public CBaseBuffer {
public:
    CHeapBuffer();
    ~CHeapBuffer() = default;
    VORN_BUFFER_DELETING_DTOR(CHeapBuffer)

    // Objects on the process heap (null on failure).
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
};
