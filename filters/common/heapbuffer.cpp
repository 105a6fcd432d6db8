/*
 * Gives CBaseBuffer free and resize functions on the process heap and takes the objects from there
 * too; a null block is allocated afresh, and a negative size returns null without touching the
 * block.
 */
#include "filters/common/heapbuffer.h"

namespace {
void __cdecl ProcessHeapFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }
void* __cdecl ProcessHeapRealloc(void* block, int size) {
    if (size < 0) return nullptr;
    if (!block) return HeapAlloc(GetProcessHeap(), 0, (SIZE_T)size);
    return HeapReAlloc(GetProcessHeap(), 0, block, (SIZE_T)size);
}
}  // namespace

CHeapBuffer::CHeapBuffer() : CBaseBuffer(ProcessHeapFree, ProcessHeapRealloc) {}

void* CHeapBuffer::operator new(size_t size) noexcept { return HeapAlloc(GetProcessHeap(), 0, size); }

void CHeapBuffer::operator delete(void* p) noexcept {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}
