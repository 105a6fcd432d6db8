// Memory streams over a caller's block (or one they grow themselves).
#include "src/kernel/c/krn/common/memstream.h"
#include <string.h>
#include "src/kernel/c/krn/common/redirect.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Lets code that does its file access through I/O callbacks work on a block of memory. Creating a
// stream fills a callback table and swaps it with the calling thread's redirect override;
// destroying it swaps the earlier callbacks back. The stream's own address, as a 32-bit value,
// serves as both handle and user value, and each callback checks it by the VBUF mark after
// clearing the thread's stored error. Reads stop at size, writes at capacity, and position may lie
// beyond both.
MemoryStream* validStream(int32_t handle) {
    if (handle == 0 || handle == -1) return nullptr;
    MemoryStream* stream = reinterpret_cast<MemoryStream*>(static_cast<intptr_t>(handle));
    return memcmp(stream->magic, "VBUF", 4) == 0 ? stream : nullptr;
}

// A code stored by an earlier failed call is not to be reported for this one.
void clearStoredError() { current_thread_block()->lastError = 0; }

// Growing and trimming must use the allocator the block came from, so a caller's buffer has to
// match MEMORY_STREAM_HEAP_BLOCK if the stream may resize it.
int blockKind(const MemoryStream* stream) {
    return (stream->flags & MEMORY_STREAM_HEAP_BLOCK) ? KERNEL_MEMORY_HEAP : KERNEL_MEMORY_GLOBAL_LOCKED;
}

// Swaps the stream's five pairs with the thread's redirect override.
void exchangeWithThread(MemoryStream* stream) {
    // A true exchange: after the first call the stream's table holds the thread's earlier
    // callbacks, and a second call puts them back.
    IoCallbackTable& t = stream->table;
    exchange_thread_io_callbacks(&t.open, &t.read, &t.write, &t.seek, &t.close, &t.openUser, &t.readUser,
                                 &t.writeUser, &t.seekUser, &t.closeUser);
}

}  // namespace

int create_memory_stream(MemoryStream** out, int32_t* handle, uint32_t flags, void* buffer, uint32_t size,
                         uint32_t capacity) {
    if (!out) return KERNEL_ERROR_INVALID_PARAMETER;
    MemoryStream* stream = static_cast<MemoryStream*>(
        kernel_allocator(KERNEL_MEMORY_HEAP, 1, 1, sizeof(MemoryStream), "memstream.cpp"));
    if (!stream) return KERNEL_ERROR_NO_MEMORY;
    memcpy(stream->magic, "VBUF", 4);
    stream->buffer = static_cast<uint8_t*>(buffer);
    stream->size = size;
    // Capacity is never below size, so a caller with a filled buffer may pass 0 for it.
    stream->capacity = size > capacity ? size : capacity;
    stream->flags = flags;
    IoCallbackTable& t = stream->table;
    t.size = IO_CALLBACK_TABLE_SIZE;
    uintptr_t self = reinterpret_cast<uintptr_t>(stream);
    t.open = reinterpret_cast<uintptr_t>(&memory_stream_open), t.openUser = self;
    t.read = reinterpret_cast<uintptr_t>(&memory_stream_read), t.readUser = self;
    t.write = reinterpret_cast<uintptr_t>(&memory_stream_write), t.writeUser = self;
    t.seek = reinterpret_cast<uintptr_t>(&memory_stream_seek), t.seekUser = self;
    t.close = reinterpret_cast<uintptr_t>(&memory_stream_close), t.closeUser = self;
    // Copied before the exchange, because afterwards t no longer holds this stream's callbacks,
    // and make_file_handle needs them.
    IoCallbackTable kept = t;
    exchangeWithThread(stream);
    *out = stream;
    if (handle) {
        *handle = make_file_handle(static_cast<int32_t>(self), 4, &kept);
        // *out is already set and the callbacks are installed, so after this failure the caller
        // still has to call destroy_memory_stream.
        if (*handle == -1) return KERNEL_ERROR_NO_MEMORY;
    }
    return KERNEL_SUCCESS;
}

int destroy_memory_stream(MemoryStream* stream, void** buffer, uint32_t* size, uint32_t* capacity) {
    if (!stream) return KERNEL_ERROR_INVALID_PARAMETER;
    // Must run on the thread that created the stream, and nested streams must be destroyed in
    // reverse order: each one holds the callbacks that were in force before it, and restoring out
    // of turn would bring back those of a destroyed stream.
    exchangeWithThread(stream);
    // The block is handed back, not freed. Writes may have moved or first allocated it, so the
    // pointer given at creation can be out of date.
    if (buffer) *buffer = stream->buffer;
    if (size) *size = stream->size;
    if (capacity) *capacity = stream->capacity;
    memset(stream->magic, 0, 4);
    kernel_free(KERNEL_MEMORY_HEAP, stream);
    return KERNEL_SUCCESS;
}

// Opening makes no new stream: it rewinds the one in user and returns the same handle, so repeated
// opens share one position. Truncation resets size alone; capacity and block stay.
int32_t __cdecl memory_stream_open(const wchar_t* name, int32_t flags, int32_t mode, uintptr_t user) {
    (void)name;
    (void)mode;
    clearStoredError();
    MemoryStream* stream = validStream(static_cast<int32_t>(user));
    if (!stream) return -1;
    stream->position = 0;
    if (flags & IO_OPEN_TRUNCATE) stream->size = 0;
    return static_cast<int32_t>(user);
}

int32_t __cdecl memory_stream_read(int32_t handle, void* buffer, uint32_t count, uintptr_t user) {
    (void)user;
    clearStoredError();
    MemoryStream* stream = validStream(handle);
    // A stream without a block yet fails here, even though its size is 0; one with a block reports
    // its end as 0 bytes read.
    if (!stream || !buffer || !stream->buffer) return -1;
    if (stream->position >= stream->size) return 0;
    uint32_t available = stream->size - stream->position;
    // With size 100 and position 90, a request for 20 returns 10.
    uint32_t n = count < available ? count : available;
    memcpy(buffer, stream->buffer + stream->position, n);
    stream->position += n;
    return (int32_t)n;
}

namespace {
// Clears the bytes between the end of the stream and the given offset (at most
// the capacity): a write past the end must not bring back old bytes.
void zeroGap(MemoryStream* stream, uint32_t upTo) {
    if (stream->buffer && upTo > stream->size) memset(stream->buffer + stream->size, 0, upTo - stream->size);
}
}  // namespace

int32_t __cdecl memory_stream_write(int32_t handle, const void* buffer, uint32_t count, uintptr_t user) {
    (void)user;
    clearStoredError();
    MemoryStream* stream = validStream(handle);
    if (!stream) return -1;
    if (!(stream->flags & MEMORY_STREAM_WRITABLE)) {
        set_kernel_last_error(KERNEL_ERROR_WRITE_DENIED);
        return -1;
    }
    if (!buffer) return -1;
    // A write of 0 bytes sets the stream's end at the current position, never past the capacity,
    // and does not grow the block. With capacity 100 and size 80, position 50 cuts size to 50;
    // position 120 clears bytes 80 to 99 and sets size to 100.
    if (count == 0) {
        uint32_t end = stream->position < stream->capacity ? stream->position : stream->capacity;
        zeroGap(stream, end);
        stream->size = end;
        return 0;
    }
    // Summed in 64 bits, since position plus count can pass the 32-bit range.
    uint64_t end = (uint64_t)stream->position + count;
    if (end > stream->capacity && (stream->flags & MEMORY_STREAM_GROWABLE)) {
        // Rounds up to a whole number of steps, so a run of small writes does not reallocate each
        // time. An end one byte past two steps gives three.
        uint64_t grown = (end + MEMORY_STREAM_GROW_STEP - 1) / MEMORY_STREAM_GROW_STEP * MEMORY_STREAM_GROW_STEP;
        if (grown <= 0xFFFFFFFFull) {
            void* block = stream->buffer
                              ? kernel_reallocator(blockKind(stream), stream->buffer, (uint32_t)grown)
                              : kernel_allocator(blockKind(stream), 1, (uint32_t)grown, 1, "memstream.cpp");
            // Failed growth is not an error in itself: the old block stays, and the write below is
            // cut to the room left.
            if (block) {
                stream->buffer = static_cast<uint8_t*>(block);
                stream->capacity = (uint32_t)grown;
            }
        }
    }
    // Also guards the subtraction below from wrapping. A position exactly at capacity passes and
    // writes 0 bytes.
    if (stream->position > stream->capacity || !stream->buffer) return -1;
    uint32_t room = stream->capacity - stream->position;
    uint32_t n = count < room ? count : room;
    // Needed when a seek went past the end: the skipped bytes must read as 0, and size is only
    // raised after the copy.
    zeroGap(stream, stream->position);
    memcpy(stream->buffer + stream->position, buffer, n);
    stream->position += n;
    if (stream->position > stream->size) stream->size = stream->position;
    return (int32_t)n;
}

int64_t __cdecl memory_stream_seek(int32_t handle, int64_t offset, int32_t origin, uintptr_t user) {
    (void)user;
    clearStoredError();
    MemoryStream* stream = validStream(handle);
    if (!stream) return -1;
    // Keeps the low 32 bits, and negative offsets work by wrapping: from position 100, offset -10
    // adds 0xFFFFFFF6 and gives 90. The result is not checked against size.
    uint32_t low = (uint32_t)offset;
    switch (origin) {
    case 0: stream->position = low; break;
    case 1: stream->position += low; break;
    case 2: stream->position = stream->size + low; break;
    default: return -1;
    }
    return stream->position;
}

// Ends the use of the handle but not the stream, which can be opened again and lives until
// destroy_memory_stream.
int32_t __cdecl memory_stream_close(int32_t handle, uintptr_t user) {
    (void)user;
    clearStoredError();
    MemoryStream* stream = validStream(handle);
    if (!stream) return -1;
    const uint32_t trim = MEMORY_STREAM_GROWABLE | MEMORY_STREAM_TRIM_ON_CLOSE | MEMORY_STREAM_WRITABLE;
    // Trimming needs all three flags together. An empty stream keeps its block, so the reallocator
    // is never asked for 0 bytes.
    if (stream->size < stream->capacity && (stream->flags & trim) == trim && stream->buffer && stream->size > 0) {
        void* block = kernel_reallocator(blockKind(stream), stream->buffer, stream->size);
        // If shrinking fails, the larger block and its capacity stay valid and the close still
        // succeeds.
        if (block) {
            stream->buffer = static_cast<uint8_t*>(block);
            stream->capacity = stream->size;
        }
    }
    return 0;
}
