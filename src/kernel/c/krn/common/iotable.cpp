// The kernel's file I/O callback tables: the process-wide user and redirect tables,
// the per-thread overrides in the thread block, the default callbacks over Win32
// files, the chunked transfers on raw handles and the copy between file kinds.
//
// Each process table has its own lazily created section, held only while its 64
// bytes are copied or swapped; no callback is ever called with it held.
#include "src/kernel/c/krn/common/iotable.h"
#include <string.h>
#include <wchar.h>
#include "include/internal/vxclasses_.h"
#include "src/kernel/c/krn/common/guardedcalls.h"
#include "src/kernel/c/krn/common/kernellock.h"
#include "src/kernel/c/krn/common/kernelstatus.h"
#include "src/kernel/c/krn/common/ownedtext.h"
#include "src/kernel/c/krn/common/redirect.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "src/kernel/c/krn/common/textconv.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace {

// The seven pairs start at word 2, after the size and reserved words, in the order open, read,
// write, seek, close, copy, remove. Code that handles only file handles stops after the first
// five, so the order of the struct's fields must not change.
const int PAIR_COUNT = 7;
const int FIRST_PAIR_WORD = 2;

IoCallbackTable g_userIoTable;
IoCallbackTable g_redirectIoTable;
LazyCriticalSection g_userIoTableLock;
LazyCriticalSection g_redirectIoTableLock;

// The table is addressed as an array of words so that one loop can serve every slot. Pair 3, the
// seek pair, has its callback in word 2 + 2 x 3 = 8 and its user data in word 9.
uintptr_t* words(IoCallbackTable* table) { return reinterpret_cast<uintptr_t*>(table); }
uintptr_t& callbackOf(IoCallbackTable* table, int pair) { return words(table)[FIRST_PAIR_WORD + 2 * pair]; }
uintptr_t& userOf(IoCallbackTable* table, int pair) { return words(table)[FIRST_PAIR_WORD + 2 * pair + 1]; }

// Builds a whole default table for one lookup, so the defaults are listed in fill_default_io_table
// alone and a change there reaches each comparison and each default marker.
uintptr_t defaultCallback(int pair) {
    IoCallbackTable defaults;
    fill_default_io_table(&defaults);
    return callbackOf(&defaults, pair);
}

void copyProcessTable(IoCallbackTable* process, LazyCriticalSection* lock, IoCallbackTable* out) {
    KernelLockGuard guard(lock);
    // A size word of 0 marks a process table that has not been filled yet. The test and the fill
    // both need the lock, or two threads could fill the table at once and undo an install made in
    // between.
    if (process->size == 0) fill_default_io_table(process);
    *out = *process;
}

// Starts from the process table and lays the thread's override over it. Override slots holding 0
// let the process pair show through; a slot holding the empty marker comes out as 0, which the
// io_call functions refuse to call.
void effectiveTable(IoCallbackTable* process, LazyCriticalSection* lock, IoCallbackTable* overrideTable,
                    IoCallbackTable* out, int processOnly) {
    copyProcessTable(process, lock, out);
    if (processOnly) return;
    // exchange_io_callbacks writes the replaced pairs back into its source, so it gets a copy;
    // passing the override itself would change the thread's settings on every lookup.
    IoCallbackTable source = *overrideTable;
    exchange_io_callbacks(out, &source);
    out->size = IO_CALLBACK_TABLE_SIZE;
}

// Installs the copy into a process table or the thread's override; the copy then
// holds the replaced pairs.
void installTable(IoCallbackTable* copy, IoCallbackTable* process, LazyCriticalSection* lock,
                  IoCallbackTable* overrideTable, int processWide) {
    // Default markers are turned into real callback addresses first, so neither the process table
    // nor the override receives the marker from here.
    for (int pair = 0; pair < PAIR_COUNT; ++pair)
        if (callbackOf(copy, pair) == IO_SLOT_DEFAULT) callbackOf(copy, pair) = defaultCallback(pair);
    if (processWide) {
        KernelLockGuard guard(lock);
        if (process->size == 0) fill_default_io_table(process);
        // For a process table the empty marker becomes 0, which the swap below reads as unchanged.
        // An install with -1 in a callback slot therefore leaves that process pair as it was.
        for (int pair = 0; pair < PAIR_COUNT; ++pair) {
            if (callbackOf(copy, pair) == IO_SLOT_EMPTY) callbackOf(copy, pair) = 0;
            if (userOf(copy, pair) == IO_SLOT_EMPTY) userOf(copy, pair) = 0;
        }
        for (int pair = 0; pair < PAIR_COUNT; ++pair) {
            // A 0 callback skips the whole pair, its user data included. The pair is moved as a
            // unit because a callback must not run with the user word of another one.
            if (callbackOf(copy, pair) == 0) continue;
            uintptr_t callback = callbackOf(process, pair), user = userOf(process, pair);
            callbackOf(process, pair) = callbackOf(copy, pair);
            userOf(process, pair) = userOf(copy, pair);
            callbackOf(copy, pair) = callback;
            userOf(copy, pair) = user;
        }
        return;
    }
    // Vacant override slots are marked before the swap so that the caller gets back "empty" and
    // not "unchanged". With a vacant open slot and F installed, the copy returns -1; installing
    // that copy again swaps F out, and the last loop turns the -1 into 0, which restores the
    // vacant slot.
    for (int pair = 0; pair < PAIR_COUNT; ++pair) {
        if (callbackOf(overrideTable, pair) == 0 && callbackOf(copy, pair) != 0)
            callbackOf(overrideTable, pair) = IO_SLOT_EMPTY;
        if (userOf(overrideTable, pair) == 0 && userOf(copy, pair) != 0) userOf(overrideTable, pair) = IO_SLOT_EMPTY;
    }
    for (int pair = 0; pair < PAIR_COUNT; ++pair) {
        if (callbackOf(copy, pair) == 0) continue;
        uintptr_t callback = callbackOf(overrideTable, pair), user = userOf(overrideTable, pair);
        callbackOf(overrideTable, pair) = callbackOf(copy, pair);
        userOf(overrideTable, pair) = userOf(copy, pair);
        callbackOf(copy, pair) = callback;
        userOf(copy, pair) = user;
    }
    // The markers must not stay in the override: here 0 means that the process table applies,
    // while a leftover -1 would come out of effectiveTable as an empty slot. It follows that a
    // user word of -1 cannot be kept by this route; it is stored as 0.
    for (int pair = 0; pair < PAIR_COUNT; ++pair) {
        if (callbackOf(overrideTable, pair) == IO_SLOT_EMPTY) callbackOf(overrideTable, pair) = 0;
        if (userOf(overrideTable, pair) == IO_SLOT_EMPTY) userOf(overrideTable, pair) = 0;
    }
}

// Handles travel as signed 32-bit values and are sign-extended on the way back, so -1 becomes
// INVALID_HANDLE_VALUE again.
HANDLE asHandle(int32_t handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }
int32_t fromHandle(HANDLE handle) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(handle)); }

}  // namespace

// The declaration in iotable.h gives this constant external linkage; without that header a const
// at namespace scope would be local to this source.
const wchar_t REDIRECT_NAME_PREFIX[] = L"VORNRedirect://";

// ---- calls through a slot ----

namespace {
// Turns a slot word into a function pointer, or returns null for the three values that are not
// addresses. Nothing checks that the word fits Fn, so the caller must pair each slot with its own
// callback type and the __cdecl convention.
template <class Fn>
Fn slotFunction(uintptr_t slot) {
    if (slot == 0 || slot == IO_SLOT_EMPTY || slot == IO_SLOT_DEFAULT) {
        set_kernel_last_error(KERNEL_ERROR_FEATURE_NOT_SUPPORTED);
        return nullptr;
    }
    return reinterpret_cast<Fn>(slot);
}
}  // namespace

int32_t io_call_open(const IoCallbackTable* table, const wchar_t* name, int32_t flags, int32_t mode) {
    auto fn = slotFunction<IoOpenCallback>(table->open);
    // The -1 for an empty slot looks the same as a failure reported by the callback; only the
    // kernel last error set in slotFunction marks the first case. The other io_call functions work
    // alike.
    return fn ? fn(name, flags, mode, table->openUser) : -1;
}

int32_t io_call_read(const IoCallbackTable* table, int32_t handle, void* buffer, uint32_t count) {
    auto fn = slotFunction<IoReadCallback>(table->read);
    return fn ? fn(handle, buffer, count, table->readUser) : -1;
}

int32_t io_call_write(const IoCallbackTable* table, int32_t handle, const void* buffer, uint32_t count) {
    auto fn = slotFunction<IoWriteCallback>(table->write);
    return fn ? fn(handle, buffer, count, table->writeUser) : -1;
}

int64_t io_call_seek(const IoCallbackTable* table, int32_t handle, int64_t offset, int32_t origin) {
    auto fn = slotFunction<IoSeekCallback>(table->seek);
    return fn ? fn(handle, offset, origin, table->seekUser) : -1;
}

int32_t io_call_close(const IoCallbackTable* table, int32_t handle) {
    auto fn = slotFunction<IoCloseCallback>(table->close);
    return fn ? fn(handle, table->closeUser) : -1;
}

int32_t io_call_copy(const IoCallbackTable* table, const wchar_t* source, const wchar_t* destination, int32_t flags) {
    auto fn = slotFunction<IoCopyCallback>(table->copy);
    return fn ? fn(source, destination, flags, table->copyUser) : -1;
}

int32_t io_call_delete(const IoCallbackTable* table, const wchar_t* name) {
    auto fn = slotFunction<IoDeleteCallback>(table->remove);
    return fn ? fn(name, table->removeUser) : -1;
}

// The comparison is case-sensitive and covers only the length of the prefix, so the bare prefix
// with nothing after it counts as a match. A null name does not match.
int has_redirect_prefix(const wchar_t* name) {
    if (!name) return 0;
    size_t length = wcslen(REDIRECT_NAME_PREFIX);
    return wcsncmp(name, REDIRECT_NAME_PREFIX, length) == 0 ? 1 : 0;
}

void fill_default_io_table(IoCallbackTable* table) {
    // Clearing the table first sets the reserved word and all seven user words to 0; the default
    // callbacks ignore their user argument.
    memset(table, 0, sizeof(*table));
    table->size = IO_CALLBACK_TABLE_SIZE;
    table->open = reinterpret_cast<uintptr_t>(&default_open_callback);
    table->read = reinterpret_cast<uintptr_t>(&default_read_callback);
    table->write = reinterpret_cast<uintptr_t>(&default_write_callback);
    table->seek = reinterpret_cast<uintptr_t>(&default_seek_callback);
    table->close = reinterpret_cast<uintptr_t>(&default_close_callback);
    table->copy = reinterpret_cast<uintptr_t>(&temp_file_copy);
    table->remove = reinterpret_cast<uintptr_t>(&temp_file_delete);
}

// Swaps pairs so that a second call with the same two tables undoes the first. If the destination
// slot is 0 and the source holds F, the destination becomes F and the source -1; the next call
// puts 0 back in the destination and F in the source. Default markers are not resolved here and
// are stored as they come.
int exchange_io_callbacks(IoCallbackTable* destination, IoCallbackTable* source) {
    for (int pair = 0; pair < PAIR_COUNT; ++pair) {
        uintptr_t incoming = callbackOf(source, pair);
        // The pair's user data is skipped too, so user data given without a callback has no
        // effect.
        if (incoming == 0) continue;
        uintptr_t old = callbackOf(destination, pair);
        callbackOf(destination, pair) = incoming == IO_SLOT_EMPTY ? 0 : incoming;
        callbackOf(source, pair) = old == 0 ? IO_SLOT_EMPTY : old;
        uintptr_t user = userOf(destination, pair);
        userOf(destination, pair) = userOf(source, pair);
        userOf(source, pair) = user;
    }
    return 1;
}

void effective_redirect_io_table(IoCallbackTable* out, int processOnly) {
    effectiveTable(&g_redirectIoTable, &g_redirectIoTableLock, &current_thread_block()->redirectIoOverride, out,
                   processOnly);
}

void effective_user_io_table(IoCallbackTable* out, int processOnly) {
    effectiveTable(&g_userIoTable, &g_userIoTableLock, &current_thread_block()->userIoOverride, out, processOnly);
}

int set_user_io_table(IoCallbackTable* table, int processWide) {
    if (!table) return KERNEL_ERROR_NULL_HANDLE;
    if (table->size != IO_CALLBACK_TABLE_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    // The swap runs on a local copy that is written back afterwards, so the caller's table ends up
    // holding the replaced pairs. Passing it in again with the same processWide puts them back.
    IoCallbackTable copy = *table;
    installTable(&copy, &g_userIoTable, &g_userIoTableLock, &current_thread_block()->userIoOverride, processWide);
    *table = copy;
    return 1;
}

int set_io_table(IoCallbackTable* table, int kind, int processWide) {
    if (!table) return KERNEL_ERROR_NULL_HANDLE;
    if (table->size != IO_CALLBACK_TABLE_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    // The temp-file table is fixed and gets its own status. The range test below then leaves only
    // kinds 0 and 1, so IO_TABLE_DEFAULTS, which can be read through get_io_table, is an invalid
    // parameter here.
    if (kind == IO_TABLE_TEMP_FILE) return KERNEL_ERROR_FEATURE_NOT_SUPPORTED;
    if (kind < 0 || kind > IO_TABLE_TEMP_FILE) return KERNEL_ERROR_INVALID_PARAMETER;
    if (kind == IO_TABLE_USER) return set_user_io_table(table, processWide);
    IoCallbackTable copy = *table;
    installTable(&copy, &g_redirectIoTable, &g_redirectIoTableLock, &current_thread_block()->redirectIoOverride,
                 processWide);
    *table = copy;
    return 1;
}

int get_user_io_table(IoCallbackTable* out, int processOnly) {
    // The old contents of out, its size word included, are not looked at; out must point to room
    // for a full table.
    effective_user_io_table(out, processOnly);
    return 1;
}

int get_io_table(IoCallbackTable* table, uint32_t size, int kind, int processOnly) {
    // The separate size argument is tested before the pointer, so a wrong size together with a
    // null table gives the size status. The size word is set before the kind is examined and stays
    // set when the kind is invalid.
    if (size != IO_CALLBACK_TABLE_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!table) return KERNEL_ERROR_NULL_HANDLE;
    table->size = IO_CALLBACK_TABLE_SIZE;
    switch (kind) {
    case IO_TABLE_DEFAULTS: fill_default_io_table(table); return 1;
    case IO_TABLE_TEMP_FILE: fill_temp_file_io_table(table); return 1;
    case IO_TABLE_USER: effective_user_io_table(table, processOnly); return 1;
    case IO_TABLE_REDIRECT: effective_redirect_io_table(table, processOnly); return 1;
    default: return KERNEL_ERROR_INVALID_PARAMETER;
    }
}

int get_io_table_for_name(const wchar_t* name, IoCallbackTable* table, uint32_t size, int kind, int processOnly) {
    // A name with the prefix gets its table from find_redirect, whose status is passed on; kind
    // and processOnly then play no part. Other names, null included, are served by kind.
    if (has_redirect_prefix(name)) {
        if (size != IO_CALLBACK_TABLE_SIZE) return KERNEL_ERROR_STRUCTURE_SIZE;
        if (!table) return KERNEL_ERROR_NULL_HANDLE;
        table->size = IO_CALLBACK_TABLE_SIZE;
        return find_redirect(name, table);
    }
    if (!table) return KERNEL_ERROR_NULL_HANDLE;
    return get_io_table(table, size, kind, processOnly);
}

int exchange_thread_io_callbacks(uintptr_t* open, uintptr_t* read, uintptr_t* write, uintptr_t* seek,
                                 uintptr_t* close, uintptr_t* openUser, uintptr_t* readUser, uintptr_t* writeUser,
                                 uintptr_t* seekUser, uintptr_t* closeUser) {
    IoCallbackTable* overrideTable = &current_thread_block()->redirectIoOverride;
    // The arrays follow the order of the table's first five pairs, so the index serves callbackOf
    // and userOf directly. The thread's copy and remove overrides are out of reach of this call.
    uintptr_t* callbacks[5] = { open, read, write, seek, close };
    uintptr_t* users[5] = { openUser, readUser, writeUser, seekUser, closeUser };
    for (int pair = 0; pair < 5; ++pair) {
        if (callbacks[pair]) {
            uintptr_t old = callbackOf(overrideTable, pair);
            // A -1 empties the override slot (no override), so that handing back
            // what this call returned restores the slot exactly.
            if (*callbacks[pair] != 0)
                callbackOf(overrideTable, pair) = *callbacks[pair] == IO_SLOT_EMPTY ? 0 : *callbacks[pair];
            *callbacks[pair] = old == 0 ? IO_SLOT_EMPTY : old;
        }
        // User words are exchanged apart from their callbacks and have no "unchanged" value: a 0
        // is stored like any other word. To leave one alone, pass a null pointer; a callback can
        // instead be read without change by passing 0.
        if (users[pair]) {
            uintptr_t old = userOf(overrideTable, pair);
            userOf(overrideTable, pair) = *users[pair];
            *users[pair] = old;
        }
    }
    return 1;
}

void set_thread_io_callbacks(uintptr_t open, uintptr_t read, uintptr_t write, uintptr_t seek, uintptr_t close,
                             uintptr_t user) {
    IoCallbackTable* overrideTable = &current_thread_block()->redirectIoOverride;
    uintptr_t given[5] = { open, read, write, seek, close };
    for (int pair = 0; pair < 5; ++pair) {
        // A 0 installs the default callback as an override instead of clearing the slot, so the
        // thread no longer follows the process table for these five operations. All five share the
        // one user word.
        callbackOf(overrideTable, pair) = given[pair] == 0 ? defaultCallback(pair) : given[pair];
        userOf(overrideTable, pair) = user;
    }
}

void get_redirect_user_data(uintptr_t* open, uintptr_t* read, uintptr_t* write, uintptr_t* seek, uintptr_t* close) {
    IoCallbackTable table;
    effective_redirect_io_table(&table, 0);
    uintptr_t* out[5] = { open, read, write, seek, close };
    for (int pair = 0; pair < 5; ++pair)
        if (out[pair]) *out[pair] = userOf(&table, pair);
}

// Answers 1 if any of three things holds: the thread's effective table differs from the defaults,
// the name has the prefix, or the handle's record carries callbacks of its own. Only the first
// five callbacks are compared; user data is ignored, and an emptied slot counts as different.
int is_io_redirected(const wchar_t* name, int32_t handle) {
    IoCallbackTable table;
    effective_redirect_io_table(&table, 0);
    for (int pair = 0; pair < 5; ++pair)
        if (callbackOf(&table, pair) != defaultCallback(pair)) return 1;
    if (has_redirect_prefix(name)) return 1;
    if (RedirectedFileHandle* record = redirected_record(handle)) {
        for (int pair = 0; pair < 5; ++pair)
            if (callbackOf(&record->table, pair) != defaultCallback(pair)) return 1;
    }
    return 0;
}

// ---- the default callbacks ----

int32_t __cdecl default_open_callback(const wchar_t* name, int32_t flags, int32_t mode, uintptr_t user) {
    (void)user;
    get_thread_block();
    if (!name) return -1;
    DWORD access, attributes;
    // Access values 2 and 3 both mean read and write. The attribute takes effect only when a file
    // is created, so a file created with read access gets the read-only attribute.
    switch (flags & IO_OPEN_ACCESS_MASK) {
    case 0: access = GENERIC_READ; attributes = FILE_ATTRIBUTE_READONLY; break;
    case 1: access = GENERIC_WRITE; attributes = FILE_ATTRIBUTE_NORMAL; break;
    default: access = GENERIC_READ | GENERIC_WRITE; attributes = FILE_ATTRIBUTE_NORMAL; break;
    }
    // The permission bits are used as the sharing mode. Readable alone lets others read, both bits
    // let them read and write, and writable alone or no bit opens the file exclusively.
    DWORD share = 0;
    if ((mode & IO_MODE_READABLE) && (mode & IO_MODE_WRITABLE)) share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    else if (mode & IO_MODE_READABLE) share = FILE_SHARE_READ;
    // Create takes precedence over truncate and empties an existing file even without the truncate
    // flag. The copy's flags 0x302 thus give CREATE_ALWAYS with read and write access. Truncate
    // alone needs an existing file and write access.
    DWORD disposition = (flags & IO_OPEN_CREATE) ? CREATE_ALWAYS
                        : (flags & IO_OPEN_TRUNCATE) ? TRUNCATE_EXISTING
                                                     : OPEN_EXISTING;
    if (flags & IO_OPEN_TEMPORARY) attributes |= FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY;
    HANDLE file = fwd_CreateFileW(name, access, share, disposition, attributes);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return -1;
    return fromHandle(file);
}

int32_t __cdecl default_read_callback(int32_t handle, void* buffer, uint32_t count, uintptr_t user) {
    (void)user;
    if (!buffer) return -1;
    DWORD done = 0;
    if (!ReadFile(asHandle(handle), buffer, count, &done, nullptr)) return -1;
    // A result of 0 for a nonzero count means the end of the file, which is how the copy loop
    // knows it is done.
    return (int32_t)done;
}

int32_t __cdecl default_write_callback(int32_t handle, const void* buffer, uint32_t count, uintptr_t user) {
    (void)user;
    // A write of no bytes sets the end of the file at the current position, as the C runtime
    // convention of old DOS writes did, and needs no buffer. Callers must not pass 0 where nothing
    // should happen.
    if (count == 0) {
        SetEndOfFile(asHandle(handle));
        return 0;
    }
    if (!buffer) return -1;
    DWORD done = 0;
    if (!WriteFile(asHandle(handle), buffer, count, &done, nullptr)) return -1;
    return (int32_t)done;
}

int64_t __cdecl default_seek_callback(int32_t handle, int64_t offset, int32_t origin, uintptr_t user) {
    (void)user;
    // Any origin other than 0 and 1 counts from the end of the file. The result is the new
    // absolute position, so an offset of 0 with origin 1 reads the position without moving it.
    DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance, position;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(asHandle(handle), distance, &position, method)) return -1;
    return position.QuadPart;
}

int32_t __cdecl default_close_callback(int32_t handle, uintptr_t user) {
    (void)user;
    return tagged_CloseHandle(asHandle(handle), "iotable") ? 0 : -1;
}

// Success is 1 here, as the delete slot of the table returns it, while delete_file_default returns
// 0 for success and -1 for failure. The two cannot replace each other.
int32_t __cdecl temp_file_delete(const wchar_t* name, uintptr_t user) {
    (void)user;
    if (name && DeleteFileW(name)) return 1;
    return get_kernel_last_error(KERNEL_ERROR_FILE_DELETE);
}

int delete_file_default(const wchar_t* name) {
    if (!name || !DeleteFileW(name)) return -1;
    return 0;
}

int truncate_file_default(int32_t handle, uint32_t length) {
    LARGE_INTEGER distance;
    // The length is unsigned and widened to 64 bits, so values from 2^31 up do not turn negative.
    // A shorter file is extended, and the file pointer stays at the new end.
    distance.QuadPart = length;
    if (!SetFilePointerEx(asHandle(handle), distance, nullptr, FILE_BEGIN)) return -1;
    return SetEndOfFile(asHandle(handle)) ? 0 : -1;
}

int32_t create_scratch_file(const wchar_t* name) {
    if (!name) return -1;
    HANDLE file = fwd_CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return -1;
    return fromHandle(file);
}

// ---- chunked transfers ----

int32_t read_file_chunked(int32_t handle, void* buffer, uint32_t count) {
    if (count == 0) return 0;
    if (!buffer) return -1;
    uint8_t* cursor = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < count) {
        uint32_t step = count - total;
        // A request of 300,000,000 bytes goes out as two steps of 134,217,727 and one of
        // 31,564,546.
        if (step > IO_CHUNK_LIMIT) step = IO_CHUNK_LIMIT;
        DWORD done = 0;
        // An error in a later step gives -1 and drops the count of what was already read, although
        // the file pointer has moved past it.
        if (!ReadFile(asHandle(handle), cursor, step, &done, nullptr)) return -1;
        // At the end of the file ReadFile succeeds with 0 bytes; without this exit the loop would
        // not finish. A short read that is not empty just continues from where it stopped.
        if (done == 0) break;
        total += done;
        cursor += done;
    }
    return (int32_t)total;
}

int32_t write_file_chunked(int32_t handle, const void* buffer, uint32_t count) {
    if (count == 0) {
        SetEndOfFile(asHandle(handle));
        return 0;
    }
    if (!buffer) return -1;
    const uint8_t* cursor = static_cast<const uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < count) {
        uint32_t step = count - total;
        if (step > IO_CHUNK_LIMIT) step = IO_CHUNK_LIMIT;
        DWORD done = 0;
        if (!WriteFile(asHandle(handle), cursor, step, &done, nullptr)) return -1;
        // A write that succeeds without taking bytes would repeat forever, so the loop ends and
        // the caller sees a total below count.
        if (done == 0) break;
        total += done;
        cursor += done;
    }
    return (int32_t)total;
}

// ---- copy between kinds ----

namespace {

// One kind bit of a side: plain wins over redirected, redirected over by name.
int32_t sideKind(int32_t bits) {
    if (bits & IO_KIND_PLAIN) return IO_KIND_PLAIN;
    if (bits & IO_KIND_REDIRECTED) return IO_KIND_REDIRECTED;
    if (bits & IO_KIND_BY_NAME) return IO_KIND_BY_NAME;
    return 0;
}

}  // namespace

// The return value of 1 says only that the arguments could be used. Whether the file was opened
// shows in *handle, which is -1 on failure.
int open_file_by_kind(int32_t* handle, const wchar_t* name, int32_t flags, int32_t mode, int32_t kind) {
    int32_t chosen = sideKind(kind);
    if (!chosen || !handle) return KERNEL_ERROR_INVALID_PARAMETER;
    if (chosen == IO_KIND_PLAIN) {
        *handle = default_open_callback(name, flags, mode, 0);
        return 1;
    }
    *handle = chosen == IO_KIND_REDIRECTED ? open_redirected(name, flags, mode) : open_by_name(name, flags, mode);
    return 1;
}

// Both redirected and by-name handles go to redirected_close, as do their blocks in the read and
// write functions below. The kind must be the one the handle was opened with.
int close_file_by_kind(int32_t handle, int32_t kind) {
    if (sideKind(kind) == IO_KIND_PLAIN) return default_close_callback(handle, 0);
    return redirected_close(handle);
}

int32_t read_block_by_kind(int32_t handle, void* buffer, uint32_t count, int32_t kind) {
    // Larger requests are cut to one block of 32768 bytes, so a caller with more to move must loop
    // on the returned count.
    if (count > IO_COPY_BLOCK) count = IO_COPY_BLOCK;
    if (sideKind(kind) == IO_KIND_PLAIN) return default_read_callback(handle, buffer, count, 0);
    return redirected_read(handle, buffer, count);
}

int32_t write_block_by_kind(int32_t handle, const void* buffer, uint32_t count, int32_t kind) {
    if (count > IO_COPY_BLOCK) count = IO_COPY_BLOCK;
    if (sideKind(kind) == IO_KIND_PLAIN) return default_write_callback(handle, buffer, count, 0);
    return redirected_write(handle, buffer, count);
}

int32_t __cdecl temp_file_copy(const wchar_t* source, const wchar_t* destination, int32_t flags, uintptr_t user) {
    (void)user;
    int32_t sourceKind = sideKind(flags & IO_COPY_SOURCE_KINDS);
    // The destination bits lie three places above the source bits, so the shift lets sideKind read
    // both: 0x10 becomes 0x2, a plain file.
    int32_t destinationKind = sideKind((flags & IO_COPY_DESTINATION_KINDS) >> 3);
    if (!sourceKind || !destinationKind) return KERNEL_ERROR_INVALID_PARAMETER;
    int32_t in = -1, out = -1;
    // Existence is tested by opening the destination for reading. The probe is closed before the
    // last error is set, since closing could overwrite it.
    if (flags & IO_COPY_FAIL_IF_EXISTS) {
        open_file_by_kind(&out, destination, IO_OPEN_READ, IO_MODE_READABLE, destinationKind);
        if (out != -1) {
            close_file_by_kind(out, destinationKind);
            SetLastError(ERROR_FILE_EXISTS);
            return 0;
        }
    }
    // The source is opened first, so a missing source does not create or empty the destination.
    open_file_by_kind(&in, source, IO_OPEN_READ, IO_MODE_READABLE, sourceKind);
    if (in == -1) return 0;
    open_file_by_kind(&out, destination, IO_OPEN_CREATE | IO_OPEN_TRUNCATE | IO_OPEN_READ_WRITE,
                      IO_MODE_READABLE | IO_MODE_WRITABLE, destinationKind);
    if (out == -1) {
        // The error of the failed open is saved because closing the source may change it.
        DWORD error = GetLastError();
        close_file_by_kind(in, sourceKind);
        SetLastError(error);
        return 0;
    }
    void* buffer = kernel_allocator(KERNEL_MEMORY_HEAP, 0, IO_COPY_BLOCK, 1, "iotable.cpp");
    int result = 0;
    // This value stands if the buffer could not be allocated; the loop replaces it when a read or
    // write fails.
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    if (buffer) {
        for (;;) {
            int32_t got = read_block_by_kind(in, buffer, IO_COPY_BLOCK, sourceKind);
            // The end of the source is the only way to success. A file of 70,000 bytes takes
            // blocks of 32768, 32768 and 4464 before the empty read; an empty source succeeds on
            // the first read and leaves an empty destination.
            if (got == 0) {
                result = 1;
                break;
            }
            if (got < 0) {
                error = ERROR_READ_FAULT;
                break;
            }
            int32_t put = write_block_by_kind(out, buffer, (uint32_t)got, destinationKind);
            // Catches both an error of -1 and a short write. A block is at most IO_COPY_BLOCK, so
            // the limit in write_block_by_kind is not the cause of a shortfall.
            if (put < got) {
                error = ERROR_WRITE_FAULT;
                break;
            }
        }
        kernel_free(KERNEL_MEMORY_HEAP, buffer);
    }
    close_file_by_kind(in, sourceKind);
    close_file_by_kind(out, destinationKind);
    if (!result) SetLastError(error);
    return result;
}

int copy_file_via_io_tables(const wchar_t* source, const wchar_t* destination, int32_t flags) {
    IoCallbackTable table;
    // A table's copy callback is used only when both sides have the same kind: flags 0x24 go to
    // the redirect table and 0x48 to the user table. Mixed or plain sides, such as 0x12, are
    // copied block by block by temp_file_copy.
    if ((flags & IO_KIND_REDIRECTED) && (flags & (IO_KIND_REDIRECTED << 3))) {
        effective_redirect_io_table(&table, 0);
        return io_call_copy(&table, source, destination, flags);
    }
    if ((flags & IO_KIND_BY_NAME) && (flags & (IO_KIND_BY_NAME << 3))) {
        effective_user_io_table(&table, 0);
        return io_call_copy(&table, source, destination, flags);
    }
    return temp_file_copy(source, destination, flags, 0);
}

int user_io_copy(const wchar_t* source, const wchar_t* destination, int32_t flags) {
    IoCallbackTable table;
    effective_user_io_table(&table, 0);
    // The callback is called whatever kinds the flags name, but the default one, temp_file_copy,
    // still needs a source and a destination kind in them.
    return io_call_copy(&table, source, destination, flags);
}

int user_io_delete(const wchar_t* name) {
    IoCallbackTable table;
    effective_user_io_table(&table, 0);
    return io_call_delete(&table, name);
}

int user_io_copy_ansi(const char* source, const char* destination, int32_t flags) {
    wchar_t* wideSource = nullptr;
    wchar_t* wideDestination = nullptr;
    int result = -1;
    // The second name is converted only if the first succeeded. Both pointers start as null, so
    // the frees below also fit a conversion that did not run.
    if (ansi_to_wide_copy(&wideSource, source) == 1 && ansi_to_wide_copy(&wideDestination, destination) == 1)
        result = user_io_copy(wideSource, wideDestination, flags);
    free(wideSource);
    free(wideDestination);
    return result;
}

int user_io_delete_ansi(const char* name) {
    wchar_t* wide = nullptr;
    int result = -1;
    if (ansi_to_wide_copy(&wide, name) == 1) result = user_io_delete(wide);
    free(wide);
    return result;
}

void reset_process_io_tables() {
    {
        // The inner block releases the user table's lock before the redirect table's is taken, so
        // the two are not held together. The zeroed size word makes the next use fill in the
        // defaults; thread overrides are not touched.
        KernelLockGuard guard(&g_userIoTableLock);
        memset(&g_userIoTable, 0, sizeof(g_userIoTable));
    }
    KernelLockGuard guard(&g_redirectIoTableLock);
    memset(&g_redirectIoTable, 0, sizeof(g_redirectIoTable));
}
