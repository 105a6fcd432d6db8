// Thread redirect callbacks written for ANSI names: the kernel calls trampolines
// whose user data is a record of the caller's six values; the open trampoline
// converts the wide name first.
#include <stdlib.h>
#include "src/kernel/c/krn/common/iotable.h"
#include "src/kernel/c/krn/common/textconv.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

struct AnsiCallbackRecord {
    IoOpenCallbackAnsi open;
    IoReadCallback read;
    IoWriteCallback write;
    IoSeekCallback seek;
    IoCloseCallback close;
    uintptr_t user;
};

// The record installed by the calling thread; only that thread's override uses it.
thread_local AnsiCallbackRecord* t_currentRecord = nullptr;

AnsiCallbackRecord* recordOf(uintptr_t user) { return reinterpret_cast<AnsiCallbackRecord*>(user); }

int32_t __cdecl ansiOpenTrampoline(const wchar_t* name, int32_t flags, int32_t mode, uintptr_t user) {
    AnsiCallbackRecord* record = recordOf(user);
    char* ansi = wide_to_ansi_dup_dbcs(name);
    int32_t result = record->open(ansi, flags, mode, record->user);
    free(ansi);
    return result;
}

int32_t __cdecl ansiReadTrampoline(int32_t handle, void* buffer, uint32_t count, uintptr_t user) {
    return recordOf(user)->read(handle, buffer, count, recordOf(user)->user);
}

int32_t __cdecl ansiWriteTrampoline(int32_t handle, const void* buffer, uint32_t count, uintptr_t user) {
    return recordOf(user)->write(handle, buffer, count, recordOf(user)->user);
}

int64_t __cdecl ansiSeekTrampoline(int32_t handle, int64_t offset, int32_t origin, uintptr_t user) {
    return recordOf(user)->seek(handle, offset, origin, recordOf(user)->user);
}

int32_t __cdecl ansiCloseTrampoline(int32_t handle, uintptr_t user) {
    return recordOf(user)->close(handle, recordOf(user)->user);
}

template <typename T> uintptr_t word(T function) { return reinterpret_cast<uintptr_t>(function); }

// The trampoline of a slot that was given; 0 (kernel default) and -1 (empty) pass on.
template <typename T> uintptr_t through(uintptr_t given, T trampoline) {
    return given == 0 || given == IO_SLOT_EMPTY ? given : word(trampoline);
}

}  // namespace

void set_thread_io_callbacks_ansi(uintptr_t open, uintptr_t read, uintptr_t write, uintptr_t seek,
                                  uintptr_t close, uintptr_t user) {
    if (!open) {
        set_thread_io_callbacks(0, read, write, seek, close, user);
        kernel_free(KERNEL_MEMORY_HEAP, t_currentRecord);
        t_currentRecord = nullptr;
        return;
    }
    AnsiCallbackRecord* record = static_cast<AnsiCallbackRecord*>(
        kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(AnsiCallbackRecord), "iotableansi.cpp"));
    if (!record) {
        // Nothing is installed; the failure is left as the thread's kernel error.
        set_kernel_last_error(KERNEL_ERROR_NO_MEMORY);
        return;
    }
    record->open = reinterpret_cast<IoOpenCallbackAnsi>(open);
    record->read = reinterpret_cast<IoReadCallback>(read);
    record->write = reinterpret_cast<IoWriteCallback>(write);
    record->seek = reinterpret_cast<IoSeekCallback>(seek);
    record->close = reinterpret_cast<IoCloseCallback>(close);
    record->user = user;
    AnsiCallbackRecord* previous = t_currentRecord;
    t_currentRecord = record;
    set_thread_io_callbacks(word(&ansiOpenTrampoline), through(read, &ansiReadTrampoline),
                            through(write, &ansiWriteTrampoline), through(seek, &ansiSeekTrampoline),
                            through(close, &ansiCloseTrampoline), reinterpret_cast<uintptr_t>(record));
    // The previous record of this thread is no longer referred to by its override.
    kernel_free(KERNEL_MEMORY_HEAP, previous);
}
