// Memory streams: a block of memory served as a file. Creating a stream installs
// its callbacks into the calling thread's redirect override, so the thread's
// redirected opens read and write the block; destroying it restores the previous
// callbacks and hands the block back.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/iotable.h"
#include "src/kernel/c/krn/common/kernelstatus.h"

const KernelErrorCode KERNEL_ERROR_WRITE_DENIED = -1856;

const uint32_t MEMORY_STREAM_GROWABLE = 0x1;
const uint32_t MEMORY_STREAM_TRIM_ON_CLOSE = 0x2;
const uint32_t MEMORY_STREAM_WRITABLE = 0x8;
const uint32_t MEMORY_STREAM_HEAP_BLOCK = 0x10;  // else a locked global block
const uint32_t MEMORY_STREAM_GROW_STEP = 32768;

struct MemoryStream {
    char magic[4];  // 'VBUF'
    uint8_t* buffer;
    uint32_t position;
    uint32_t size;
    uint32_t capacity;
    uint32_t flags;
    IoCallbackTable table;  // while installed: the thread's previous open..close pairs
};

int create_memory_stream(MemoryStream** stream, int32_t* handle, uint32_t flags, void* buffer, uint32_t size,
                         uint32_t capacity);
int destroy_memory_stream(MemoryStream* stream, void** buffer, uint32_t* size, uint32_t* capacity);

int32_t __cdecl memory_stream_open(const wchar_t* name, int32_t flags, int32_t mode, uintptr_t stream);
int32_t __cdecl memory_stream_read(int32_t stream, void* buffer, uint32_t count, uintptr_t user);
int32_t __cdecl memory_stream_write(int32_t stream, const void* buffer, uint32_t count, uintptr_t user);
int64_t __cdecl memory_stream_seek(int32_t stream, int64_t offset, int32_t origin, uintptr_t user);
int32_t __cdecl memory_stream_close(int32_t stream, uintptr_t user);
