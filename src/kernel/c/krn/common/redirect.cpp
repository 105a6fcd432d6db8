// Redirected files: the name format, the registry of tables under virtual names,
// the opens and the operations on redirected handles.
#include "src/kernel/c/krn/common/redirect.h"
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include "include/internal/vxclasses_.h"
#include "src/common/c/varray.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "src/kernel/c/krn/common/textconv.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// Lets files be read and written through replaceable callbacks. An open picks a callback table
// (from the registry for a virtual name, else a default or temporary-file one), and wrap() stores
// a copy of it with the inner handle in a heap record, which the returned handle stands for.
// Reads, writes, seeks and closes find that record with usable() and call its table on the inner
// handle. The registry is shared, created by the first registration and used under its lock. A
// virtual name must be registered before it is opened; unregistering it later does not change the
// tables of handles already open.
struct RedirectRecord {
    uint64_t id;
    IoCallbackTable table;
};

// Counts up from 0 by interlocked increments, so the first id is 1 and no lock is needed to draw
// one.
volatile LONG64 g_redirectId;
// Null until the first registration and again after the exit cleanup; read and changed under
// g_redirectRegistryLock.
RecordArray<RedirectRecord>* g_redirectRegistry;
LazyCriticalSection g_redirectRegistryLock;

void __cdecl destroyRegistry(uintptr_t, uintptr_t) {
    KernelLockGuard guard(&g_redirectRegistryLock);
    delete g_redirectRegistry;
    // With the pointer cleared, later lookups find nothing and a later registration builds a new
    // registry.
    g_redirectRegistry = nullptr;
}

// The caller must hold the registry lock: the index is valid only until the array changes.
int findRecord(uint64_t id) {
    if (!g_redirectRegistry) return -1;
    for (int i = 0; i < g_redirectRegistry->count(); ++i)
        if (g_redirectRegistry->data()[i].id == id) return i;
    return -1;
}

// Gives -1 for the terminating zero too, which is what stops readHalf at the end of a short text.
int hexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

// Reads up to eight hexadecimal digits, stopping at the first other character.
uint32_t readHalf(const wchar_t* text) {
    uint32_t value = 0;
    // Eight digits fill the 32 bits exactly, so the value cannot overflow: "0000002A" gives 2 x 16
    // + 10 = 42.
    for (int i = 0; i < 8 && hexValue(text[i]) >= 0; ++i) value = value * 16 + (uint32_t)hexValue(text[i]);
    return value;
}

// Reports success without closing anything, so redirected_close frees the record while the
// attached handle stays open.
int32_t __cdecl keepOpenClose(int32_t, uintptr_t) { return 0; }

// Takes over the inner handle: if no record can be allocated, the handle is closed through the
// given table and the caller gets -1. The table is copied, so the caller's may be a local
// variable.
int32_t wrap(int32_t inner, int32_t version, const IoCallbackTable* table) {
    RedirectedFileHandle* handle = static_cast<RedirectedFileHandle*>(
        kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, sizeof(RedirectedFileHandle), "redirect.cpp"));
    if (!handle) {
        io_call_close(table, inner);
        return -1;
    }
    // The mark by which usable() recognises a record.
    memcpy(handle->magic, "VFIL", 4);
    handle->inner = inner;
    handle->version = version;
    handle->table = *table;
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(handle));
}

// The handle's record when it is neither null nor -1 and carries the mark.
RedirectedFileHandle* usable(int32_t handle) {
    // Both values mean "no file" and must not be treated as a record's address.
    if (handle == 0 || handle == -1) return nullptr;
    RedirectedFileHandle* record = reinterpret_cast<RedirectedFileHandle*>(static_cast<intptr_t>(handle));
    return memcmp(record->magic, "VFIL", 4) == 0 ? record : nullptr;
}

}  // namespace

uint64_t next_redirect_id() { return (uint64_t)InterlockedIncrement64(&g_redirectId); }

int make_redirect_name(wchar_t* buffer, uint32_t sizeChars) {
    if (!buffer) return KERNEL_ERROR_NULL_HANDLE;
    // The extra character is for the terminating zero.
    if (sizeChars < REDIRECT_NAME_CHARS + 1) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    uint64_t id = next_redirect_id();
    // The id is written as two 8-digit halves, upper first: id 42 ends the name with
    // 00000000-0000002A.
    _snwprintf(buffer, sizeChars, L"%s%08X-%08X", REDIRECT_NAME_PREFIX, (unsigned)(id >> 32), (unsigned)id);
    // _snwprintf writes no terminator when the text fills the buffer, so it is set explicitly.
    buffer[REDIRECT_NAME_CHARS] = 0;
    return KERNEL_SUCCESS;
}

int make_redirect_name_ansi(char* buffer, uint32_t sizeBytes) {
    wchar_t name[50];
    // Draws an id before the caller's buffer is checked, so a call that fails on its size still
    // uses one up.
    make_redirect_name(name, 50);
    char ansi[50];
    if (wide_to_ansi(name, ansi, 50) != 1) return KERNEL_ERROR_NO_MEMORY;
    if (!buffer || sizeBytes < strlen(ansi) + 1) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    memcpy(buffer, ansi, strlen(ansi) + 1);
    return KERNEL_SUCCESS;
}

int is_redirect_name(const wchar_t* name) { return has_redirect_prefix(name); }

int parse_redirect_name(const wchar_t* name, uint64_t* id) {
    if (!is_redirect_name(name)) return KERNEL_ERROR_INVALID_FILENAME;
    const wchar_t* rest = name + REDIRECT_PREFIX_CHARS;
    // 8 digits, a dash and 8 digits make 17. Testing the length first ensures that rest[8] and the
    // half after it exist.
    if (wcslen(rest) != 17 || rest[8] != L'-') return KERNEL_ERROR_INVALID_FILENAME;
    // A null id turns the call into a pure check of the name's form.
    if (id) *id = ((uint64_t)readHalf(rest) << 32) | readHalf(rest + 9);
    return KERNEL_SUCCESS;
}

int register_redirect(const wchar_t* name, const IoCallbackTable* table) {
    if (!table) return KERNEL_ERROR_NULL_HANDLE;
    KernelLockGuard guard(&g_redirectRegistryLock);
    if (!g_redirectRegistry) {
        g_redirectRegistry = new RecordArray<RedirectRecord>();
        if (!g_redirectRegistry) return KERNEL_FAILURE;
        // An array without storage is unusable; dropping it lets the next registration start
        // afresh.
        if (!g_redirectRegistry->data()) {
            delete g_redirectRegistry;
            g_redirectRegistry = nullptr;
            return KERNEL_FAILURE;
        }
        // Reached once per registry created, so each one has a single cleanup entry.
        register_exit_cleanup(1, &destroyRegistry, 0, 0);
    }
    uint64_t id = 0;
    if (parse_redirect_name(name, &id) != KERNEL_SUCCESS) return KERNEL_ERROR_INVALID_FILENAME;
    // Refusing duplicates keeps ids unique, which lets findRecord stop at its first match.
    if (findRecord(id) >= 0) return KERNEL_ERROR_NAME_REGISTERED;
    RedirectRecord record;
    record.id = id;
    // Stored by value: later changes to the caller's table do not reach the registry.
    record.table = *table;
    return g_redirectRegistry->append(record) ? KERNEL_SUCCESS : KERNEL_FAILURE;
}

int unregister_redirect(const wchar_t* name) {
    KernelLockGuard guard(&g_redirectRegistryLock);
    uint64_t id = 0;
    if (parse_redirect_name(name, &id) != KERNEL_SUCCESS) return KERNEL_ERROR_INVALID_FILENAME;
    int index = findRecord(id);
    if (index < 0) return KERNEL_ERROR_FILE_NOT_FOUND;
    g_redirectRegistry->remove(index);
    return KERNEL_SUCCESS;
}

int find_redirect(const wchar_t* name, IoCallbackTable* table) {
    if (!name || !table) return KERNEL_ERROR_NULL_HANDLE;
    // The table is copied out under the lock, so the caller can run its callbacks without holding
    // it.
    KernelLockGuard guard(&g_redirectRegistryLock);
    uint64_t id = 0;
    if (parse_redirect_name(name, &id) != KERNEL_SUCCESS) return KERNEL_ERROR_INVALID_FILENAME;
    int index = findRecord(id);
    if (index < 0) return KERNEL_ERROR_FILE_NOT_FOUND;
    *table = g_redirectRegistry->data()[index].table;
    return KERNEL_SUCCESS;
}

int register_redirect_name(wchar_t* buffer, uint32_t sizeChars, const IoCallbackTable* table) {
    if (!buffer) return KERNEL_ERROR_NULL_HANDLE;
    // A null table is the request to remove the name in the buffer.
    if (!table) return unregister_redirect(buffer);
    // An empty buffer asks for a fresh name, which the caller finds in the buffer afterwards.
    if (buffer[0] == 0) {
        if (sizeChars < 50) return KERNEL_ERROR_BUFFER_TOO_SMALL;
        make_redirect_name(buffer, sizeChars);
    }
    return register_redirect(buffer, table);
}

int register_redirect_name_utf8(char* buffer, uint32_t sizeBytes, const IoCallbackTable* table) {
    if (!buffer) return KERNEL_ERROR_NULL_HANDLE;
    if (table && buffer[0] == 0) {
        wchar_t name[50];
        int status = make_redirect_name(name, 50);
        if (status != KERNEL_SUCCESS) return status;
        char utf8[50];
        if (wide_to_utf8(name, 0, utf8, 50) <= 0) return KERNEL_ERROR_UNMAPPABLE_CHARACTER;
        // Checked before registering: a name the caller never receives would
        // stay registered.
        if (sizeBytes < strlen(utf8) + 1) return KERNEL_ERROR_BUFFER_TOO_SMALL;
        status = register_redirect(name, table);
        // The name is handed out only after the registration succeeded; on failure the buffer
        // stays empty.
        if (status == KERNEL_SUCCESS) memcpy(buffer, utf8, strlen(utf8) + 1);
        return status;
    }
    Utf8TextHolder holder;
    int status = 1;
    const wchar_t* wide = holder.to_wide(buffer, &status);
    // The status decides whether the conversion worked; the pointer is not tested.
    if (status != 1) return status;
    if (!table) return unregister_redirect(wide);
    return register_redirect(wide, table);
}

// ---- opens ----

namespace {
// A registered name: its table's open wrapped with version 4; -1 on any failure.
int32_t openRegistered(const wchar_t* name, int32_t flags, int32_t mode) {
    IoCallbackTable table;
    if (find_redirect(name, &table) != KERNEL_SUCCESS) return -1;
    int32_t inner = io_call_open(&table, name, flags, mode);
    // Nothing is open yet on this path, so there is nothing to close.
    if (inner == -1) return -1;
    return wrap(inner, 4, &table);
}
}  // namespace

int32_t open_redirected(const wchar_t* name, int32_t flags, int32_t mode) {
    if (is_redirect_name(name)) return openRegistered(name, flags, mode);
    IoCallbackTable table;
    // A name without the virtual prefix goes through the default table, and the handle is marked
    // version 0.
    effective_redirect_io_table(&table, 0);
    int32_t inner = io_call_open(&table, name, flags, mode);
    if (inner == -1) return -1;
    return wrap(inner, 0, &table);
}

int32_t open_by_name(const wchar_t* name, int32_t flags, int32_t mode) {
    if (is_redirect_name(name)) return openRegistered(name, flags, mode);
    IoCallbackTable table;
    fill_temp_file_io_table(&table);
    // The open is called directly, while the table filled above serves the later operations on the
    // handle.
    int32_t inner = temp_file_open(name, flags, mode, 0);
    if (inner == -1) return -1;
    return wrap(inner, 2, &table);
}

int attach_system_handle(int32_t handle, int32_t* out) {
    if (handle == -1) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!out) return KERNEL_ERROR_NULL_HANDLE;
    IoCallbackTable table;
    effective_redirect_io_table(&table, 0);
    // Replaced after the table is filled, since filling it would overwrite the entry. It also
    // protects the caller's handle if wrap() fails, because wrap() then calls this close and the
    // handle stays open.
    table.close = reinterpret_cast<uintptr_t>(&keepOpenClose);
    table.closeUser = 0;
    int32_t wrapped = wrap(handle, 4, &table);
    if (wrapped == -1) return KERNEL_ERROR_NO_MEMORY;
    *out = wrapped;
    return KERNEL_SUCCESS;
}

int32_t make_file_handle(int32_t inner, int32_t version, const IoCallbackTable* table) {
    // On this return the inner handle is left as it was; past it, wrap() takes it over and closes
    // it if it fails.
    if (inner == -1 || !table) return -1;
    return wrap(inner, version, table);
}

// ---- operations ----

RedirectedFileHandle* redirected_record(int32_t handle) { return usable(handle); }

int32_t redirected_read(int32_t handle, void* buffer, uint32_t count) {
    RedirectedFileHandle* h = usable(handle);
    if (!h) return -1;
    return io_call_read(&h->table, h->inner, buffer, count);
}

int32_t redirected_write(int32_t handle, const void* buffer, uint32_t count) {
    RedirectedFileHandle* h = usable(handle);
    if (!h) return -1;
    return io_call_write(&h->table, h->inner, buffer, count);
}

int32_t redirected_read_all(int32_t handle, void* buffer, uint32_t count) {
    return redirected_read_pieces(handle, buffer, count, IO_CHUNK_LIMIT);
}

int32_t redirected_write_all(int32_t handle, const void* buffer, uint32_t count) {
    return redirected_write_pieces(handle, buffer, count, IO_CHUNK_LIMIT);
}

int32_t redirected_read_pieces(int32_t handle, void* buffer, uint32_t count, uint32_t piece) {
    // Answered before the handle is looked at, so a zero count gives 0 even for a bad handle.
    if (count == 0) return 0;
    uint8_t* cursor = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < count) {
        // The last piece is cut to what is left: 10 bytes in pieces of 4 go as 4, 4 and 2.
        uint32_t step = count - total < piece ? count - total : piece;
        int32_t got = redirected_read(handle, cursor + total, step);
        // An error in a later piece discards the total, so the caller cannot tell how much had
        // arrived.
        if (got < 0) return -1;
        // A read of 0 bytes is taken as the end and returns the total so far. A short but non-zero
        // read goes on from where it stopped.
        if (got == 0) break;
        total += (uint32_t)got;
    }
    return (int32_t)total;
}

int32_t redirected_write_pieces(int32_t handle, const void* buffer, uint32_t count, uint32_t piece) {
    if (count == 0) return 0;
    const uint8_t* cursor = static_cast<const uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < count) {
        uint32_t step = count - total < piece ? count - total : piece;
        int32_t put = redirected_write(handle, cursor + total, step);
        if (put < 0) return -1;
        // Without this stop, a callback that accepts nothing would keep the loop running forever.
        if (put == 0) break;
        total += (uint32_t)put;
    }
    return (int32_t)total;
}

int64_t redirected_seek(int32_t handle, int64_t offset, int32_t origin) {
    RedirectedFileHandle* h = usable(handle);
    if (!h) return -1;
    return io_call_seek(&h->table, h->inner, offset, origin);
}

int32_t redirected_close(int32_t handle) {
    // Null and -1 get their own error codes here, where the other operations answer -1 for both.
    if (handle == 0) return KERNEL_ERROR_NULL_HANDLE;
    if (handle == -1) return KERNEL_ERROR_INVALID_HANDLE;
    RedirectedFileHandle* h = usable(handle);
    if (!h) return -1;
    int32_t result = io_call_close(&h->table, h->inner);
    // The record is freed only when the inner close succeeds. After a negative result the handle
    // stays valid and can be closed again.
    if (result >= 0) {
        memset(h->magic, 0, 4);
        kernel_free(KERNEL_MEMORY_HEAP, h);
    }
    return result;
}

int32_t redirected_inner_handle(int32_t handle) {
    RedirectedFileHandle* h = redirected_record(handle);
    return h ? h->inner : -1;
}

int get_file_handle_table(int32_t handle, IoCallbackTable* out, uint32_t size) {
    RedirectedFileHandle* h = redirected_record(handle);
    if (!h) return KERNEL_ERROR_INVALID_FILE_HANDLE;
    if (!out) return KERNEL_ERROR_NULL_HANDLE;
    // The size must match exactly, and it is checked before anything is written to the caller's
    // memory.
    if (size != IO_CALLBACK_TABLE_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    *out = h->table;
    return KERNEL_SUCCESS;
}

int swap_file_handle_callbacks(int32_t handle, IoCallbackTable* table) {
    if (!table || table->size != IO_CALLBACK_TABLE_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    RedirectedFileHandle* h = usable(handle);
    if (!h) return KERNEL_ERROR_INVALID_FILE_HANDLE;
    // Both tables are treated as arrays of pointer-sized words: two leading words, then seven
    // pairs of a callback and its user value. Pair 3, for example, is words 8 and 9.
    uintptr_t* mine = reinterpret_cast<uintptr_t*>(&h->table);
    uintptr_t* given = reinterpret_cast<uintptr_t*>(table);
    for (int pair = 0; pair < 7; ++pair) {
        int word = 2 + 2 * pair;
        // A zero callback means "leave this one alone": neither table changes for that pair.
        if (given[word] == 0) continue;
        for (int k = 0; k < 2; ++k) {
            // Callback and user value move together, so a callback never runs with another's user
            // value. The caller's table ends up with the old pairs, and a second call with it
            // restores those that were not zero.
            uintptr_t t = mine[word + k];
            mine[word + k] = given[word + k];
            given[word + k] = t;
        }
    }
    return KERNEL_SUCCESS;
}

// ---- ANSI and UTF-8 name forms ----

namespace {

// The shared signature of open_redirected and open_by_name, so each text form needs one converter
// for both.
typedef int32_t (*WideOpen)(const wchar_t*, int32_t, int32_t);

int32_t openAnsi(WideOpen open, const char* name, int32_t flags, int32_t mode) {
    // A null name is passed on as null, leaving the answer to the wide open.
    if (!name) return open(nullptr, flags, mode);
    wchar_t* wide = ansi_to_wide_dup(name);
    if (!wide) return -1;
    int32_t result = open(wide, flags, mode);
    free_text_copy(wide);
    return result;
}

int32_t openUtf8(WideOpen open, const char* name, int32_t flags, int32_t mode) {
    if (!name) return open(nullptr, flags, mode);
    size_t length = strlen(name);
    // Keeps length + 1 within the int given to the converter, and its size in bytes within 32
    // bits.
    if (length >= 0x10000000) return -1;
    // UTF-8 never has fewer bytes than the text has UTF-16 units, so one unit per byte plus the
    // terminator is enough.
    wchar_t* wide = static_cast<wchar_t*>(
        kernel_allocator(KERNEL_MEMORY_HEAP, 1, (uint32_t)length + 1, sizeof(wchar_t), "redirect.cpp"));
    if (!wide) return -1;
    int32_t result = -1;
    // An empty name skips the conversion. If a conversion fails, open is not called and the result
    // stays -1, but the buffer is still freed below.
    if (length == 0 || utf8_to_wide(name, 0, wide, (int)length + 1) > 0) result = open(wide, flags, mode);
    kernel_free(KERNEL_MEMORY_HEAP, wide);
    return result;
}

}  // namespace

int32_t open_redirected_ansi(const char* name, int32_t flags, int32_t mode) {
    return openAnsi(&open_redirected, name, flags, mode);
}
int32_t open_redirected_utf8(const char* name, int32_t flags, int32_t mode) {
    return openUtf8(&open_redirected, name, flags, mode);
}
int32_t open_by_name_ansi(const char* name, int32_t flags, int32_t mode) {
    return openAnsi(&open_by_name, name, flags, mode);
}
int32_t open_by_name_utf8(const char* name, int32_t flags, int32_t mode) {
    return openUtf8(&open_by_name, name, flags, mode);
}
