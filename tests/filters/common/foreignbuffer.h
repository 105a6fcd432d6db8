// A byte buffer laid out as another module of the family would build it with the
// platform's compiler: slot 0 a scalar deleting destructor taking flags, slot 1
// Free, slot 2 Reserve, all thiscall; the block on the process heap through its
// own cdecl callbacks. Each call is counted.
#pragma once
#include <windows.h>

namespace foreign {
struct Buffer {
    void** vtable;
    BYTE* data;
    int length;
    int capacity;
    void(__cdecl* freeFn)(void*);
    void*(__cdecl* reallocFn)(void*, int);
};
typedef void*(__thiscall* DtorSlot)(void* self, unsigned int flags);
typedef void(__thiscall* FreeSlot)(void* self);
typedef BOOL(__thiscall* ReserveSlot)(void* self, int n);

struct Counts { int dtor, free, reserve, realloc; };
inline Counts& counts() { static Counts c = {}; return c; }
inline void Reset() { counts() = Counts{}; }

inline void __cdecl FreeBlock(void* p) { HeapFree(GetProcessHeap(), 0, p); }
inline void* __cdecl Realloc(void* p, int n) {
    ++counts().realloc;
    return p ? HeapReAlloc(GetProcessHeap(), 0, p, n) : HeapAlloc(GetProcessHeap(), 0, n);
}
inline void* __thiscall Dtor(void* self, unsigned int flags) {
    ++counts().dtor;
    Buffer* b = (Buffer*)self;
    if (b->data) b->freeFn(b->data);
    if (flags & 1) HeapFree(GetProcessHeap(), 0, self);
    return self;
}
inline void __thiscall Free(void* self) {
    ++counts().free;
    Buffer* b = (Buffer*)self;
    if (b->data) b->freeFn(b->data);
    b->data = nullptr;
    b->length = b->capacity = 0;
}
inline BOOL __thiscall Reserve(void* self, int n) {
    ++counts().reserve;
    Buffer* b = (Buffer*)self;
    if (b->capacity >= n) return TRUE;
    void* p = b->reallocFn(b->data, n);
    if (!p) return FALSE;
    b->data = (BYTE*)p;
    b->capacity = n;
    return TRUE;
}
inline void** Vtable() {
    static void* table[3] = { (void*)Dtor, (void*)Free, (void*)Reserve };
    return table;
}
// A new empty buffer on the process heap.
inline Buffer* New() {
    Buffer* b = (Buffer*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Buffer));
    if (!b) return nullptr;
    b->vtable = Vtable();
    b->freeFn = FreeBlock;
    b->reallocFn = Realloc;
    return b;
}
}  // namespace foreign
