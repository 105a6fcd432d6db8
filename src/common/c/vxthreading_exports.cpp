// Entry points for the thread tools' exports where the platform compiler's
// calling conventions differ from g++'s: its constructors return `this`, and
// its members that return a class by value take the result's address as their
// first stack argument and return it. Every other exported member is the g++
// member itself under its decorated name (module.def).
#include <new>
#include "src/common/c/vxthreading_.h"

// Each use yields a default and a copy entry. Placement new allocates nothing: it builds the
// object in the caller's storage and returns that address, which is the `this` the caller expects
// back. The storage must be raw, because an object already living there is not destroyed first.
#define VX_EXPORT_CONSTRUCTORS(Class)                                                      \
    extern "C" void* __thiscall vx_export_##Class##_construct(void* self) {                \
        return new (self) Class();                                                         \
    }                                                                                      \
    extern "C" void* __thiscall vx_export_##Class##_copy(void* self, const Class* other) { \
        return new (self) Class(*other);                                                   \
    }

// Both tools classes get a hand-written entry because the macro would not compile for them: their
// declared move assignment deletes the implicit copy constructor that its copy entry needs.
extern "C" void* __thiscall vx_export_VXThreadToolsManaged_construct(void* self) {
    return new (self) VXThreadToolsManaged();
}
extern "C" void* __thiscall vx_export_VXThreadToolsUnmanaged_construct(void* self) {
    return new (self) VXThreadToolsUnmanaged();
}
VX_EXPORT_CONSTRUCTORS(VXWaitEvent)
VX_EXPORT_CONSTRUCTORS(VXReaderWriterLock)
VX_EXPORT_CONSTRUCTORS(VXWorkItems)

extern "C" void* __thiscall vx_export_VXReaderWriterLockItem_construct(void* self, VXReaderWriterLock* lock,
                                                                       int reader) {
    // The lock must already be held in the mode `reader` names, since the item's destructor will
    // release it.
    return new (self) VXReaderWriterLockItem(lock, reader);
}
// The header befriends this function by name to reach the private constructor, so the name and
// signature here must match that declaration.
extern "C" void* __thiscall vx_export_VXReaderWriterLockItem_construct_empty(void* self) {
    return new (self) VXReaderWriterLockItem();
}
// The source changes although it is const: its hold moves to the new item.
extern "C" void* __thiscall vx_export_VXReaderWriterLockItem_copy(void* self, const VXReaderWriterLockItem* other) {
    return new (self) VXReaderWriterLockItem(*other);
}

// The hold ends up in `*result` alone and lasts until the caller destroys that item.
extern "C" VXReaderWriterLockItem* __thiscall vx_export_AcquireReaderLock(VXReaderWriterLock* self,
                                                                           VXReaderWriterLockItem* result) {
    return new (result) VXReaderWriterLockItem(self->AcquireReaderLock());
}
extern "C" VXReaderWriterLockItem* __thiscall vx_export_AcquireWriterLock(VXReaderWriterLock* self,
                                                                           VXReaderWriterLockItem* result) {
    return new (result) VXReaderWriterLockItem(self->AcquireWriterLock());
}
// C linkage allows no overloads, so the forms with an argument need names of their own. With
// `acquire` 0 the result is still a constructed, empty item that the caller can destroy as usual.
extern "C" VXReaderWriterLockItem* __thiscall vx_export_AcquireReaderLockIf(VXReaderWriterLock* self,
                                                                             VXReaderWriterLockItem* result,
                                                                             int acquire) {
    return new (result) VXReaderWriterLockItem(self->AcquireReaderLock(acquire));
}
extern "C" VXReaderWriterLockItem* __thiscall vx_export_AcquireWriterLockIf(VXReaderWriterLock* self,
                                                                             VXReaderWriterLockItem* result,
                                                                             int acquire) {
    return new (result) VXReaderWriterLockItem(self->AcquireWriterLock(acquire));
}
// A static member: cdecl, the result's address first.
extern "C" VXReaderWriterLockItem* __cdecl vx_export_Acquire(VXReaderWriterLockItem* result, VXReaderWriterLock* lock,
                                                             int reader) {
    // A null lock also fills the result, with an empty item.
    return new (result) VXReaderWriterLockItem(VXReaderWriterLock::Acquire(lock, reader));
}
