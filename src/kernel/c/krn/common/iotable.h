// The table of seven file callbacks through which the kernel does its file I/O:
// sixteen 32-bit words, passed and copied by value. Each callback is paired with a
// user-data word that is passed back to it as its last argument.
#pragma once
#include <stdint.h>

struct IoCallbackTable {
    uint32_t size;      // 64
    uint32_t reserved;  // 0
    uintptr_t open, openUser;
    uintptr_t read, readUser;
    uintptr_t write, writeUser;
    uintptr_t seek, seekUser;
    uintptr_t close, closeUser;
    uintptr_t copy, copyUser;
    uintptr_t remove, removeUser;
};
static_assert(sizeof(IoCallbackTable) == 64, "the callback table is sixteen words");

const uint32_t IO_CALLBACK_TABLE_SIZE = 64;

// Callback forms. Handles are 32-bit values owned by the table that made them;
// -1 is never a valid handle. The user data is always the last argument.
typedef int32_t(__cdecl* IoOpenCallback)(const wchar_t* name, int32_t flags, int32_t mode, uintptr_t user);
typedef int32_t(__cdecl* IoReadCallback)(int32_t handle, void* buffer, uint32_t count, uintptr_t user);
typedef int32_t(__cdecl* IoWriteCallback)(int32_t handle, const void* buffer, uint32_t count, uintptr_t user);
typedef int64_t(__cdecl* IoSeekCallback)(int32_t handle, int64_t offset, int32_t origin, uintptr_t user);
typedef int32_t(__cdecl* IoCloseCallback)(int32_t handle, uintptr_t user);
typedef int32_t(__cdecl* IoCopyCallback)(const wchar_t* source, const wchar_t* destination, int32_t flags,
                                          uintptr_t user);
typedef int32_t(__cdecl* IoDeleteCallback)(const wchar_t* name, uintptr_t user);

// Slot markers in tables handed to the install and exchange operations.
const uintptr_t IO_SLOT_UNCHANGED = 0;
const uintptr_t IO_SLOT_EMPTY = (uintptr_t)-1;
const uintptr_t IO_SLOT_DEFAULT = (uintptr_t)-2;

// POSIX-style open flags and permission bits.
const int32_t IO_OPEN_READ = 0x0;
const int32_t IO_OPEN_WRITE = 0x1;
const int32_t IO_OPEN_READ_WRITE = 0x2;
const int32_t IO_OPEN_ACCESS_MASK = 0x3;
const int32_t IO_OPEN_APPEND = 0x8;
const int32_t IO_OPEN_TEMPORARY = 0x40;
const int32_t IO_OPEN_CREATE = 0x100;
const int32_t IO_OPEN_TRUNCATE = 0x200;
const int32_t IO_OPEN_TEXT = 0x4000;
const int32_t IO_OPEN_BINARY = 0x8000;
const int32_t IO_MODE_READABLE = 0x100;
const int32_t IO_MODE_WRITABLE = 0x80;

// Table kinds of get_io_table / set_io_table.
enum IoTableKind {
    IO_TABLE_REDIRECT = 0,
    IO_TABLE_USER = 1,
    IO_TABLE_TEMP_FILE = 2,  // fixed
    IO_TABLE_DEFAULTS = 3,
};

// Copy flags: fail when the destination exists; source kinds; destination kinds.
const int32_t IO_COPY_FAIL_IF_EXISTS = 0x1;
const int32_t IO_KIND_PLAIN = 0x2;
const int32_t IO_KIND_REDIRECTED = 0x4;
const int32_t IO_KIND_BY_NAME = 0x8;
const int32_t IO_COPY_SOURCE_KINDS = 0xE;
const int32_t IO_COPY_DESTINATION_KINDS = 0x70;

// The largest single system transfer of the chunked loops, and the copy step.
const uint32_t IO_CHUNK_LIMIT = (1u << 27) - 1;
const uint32_t IO_COPY_BLOCK = 32768;

// Calls through one slot of a table with the slot's user data. An empty slot
// (0, or the empty or default marker left in a table) is not called: the call
// fails with -1 and the kernel last error becomes -16.
int32_t io_call_open(const IoCallbackTable* table, const wchar_t* name, int32_t flags, int32_t mode);
int32_t io_call_read(const IoCallbackTable* table, int32_t handle, void* buffer, uint32_t count);
int32_t io_call_write(const IoCallbackTable* table, int32_t handle, const void* buffer, uint32_t count);
int64_t io_call_seek(const IoCallbackTable* table, int32_t handle, int64_t offset, int32_t origin);
int32_t io_call_close(const IoCallbackTable* table, int32_t handle);
int32_t io_call_copy(const IoCallbackTable* table, const wchar_t* source, const wchar_t* destination, int32_t flags);
int32_t io_call_delete(const IoCallbackTable* table, const wchar_t* name);

// Table operations.
void fill_default_io_table(IoCallbackTable* table);
int exchange_io_callbacks(IoCallbackTable* destination, IoCallbackTable* source);  // 1
// The effective table of the calling thread (the process table, with the thread's
// overrides applied unless processOnly).
void effective_redirect_io_table(IoCallbackTable* out, int processOnly);
void effective_user_io_table(IoCallbackTable* out, int processOnly);
// Both check the table as set_io_table does: -814 for null, -789 for a size word other than 64.
int set_user_io_table(IoCallbackTable* table, int processWide);
int set_io_table(IoCallbackTable* table, int kind, int processWide);
int get_user_io_table(IoCallbackTable* out, int processOnly);
int get_io_table(IoCallbackTable* table, uint32_t size, int kind, int processOnly);
int get_io_table_for_name(const wchar_t* name, IoCallbackTable* table, uint32_t size, int kind, int processOnly);

// The calling thread's redirect override by single slots.
int exchange_thread_io_callbacks(uintptr_t* open, uintptr_t* read, uintptr_t* write, uintptr_t* seek,
                                 uintptr_t* close, uintptr_t* openUser, uintptr_t* readUser, uintptr_t* writeUser,
                                 uintptr_t* seekUser, uintptr_t* closeUser);
void set_thread_io_callbacks(uintptr_t open, uintptr_t read, uintptr_t write, uintptr_t seek, uintptr_t close,
                             uintptr_t user);
// The same with a callback of ANSI names: the callbacks are reached through
// trampolines whose user data is a record of the six values (open 0 removes it).
typedef int32_t(__cdecl* IoOpenCallbackAnsi)(const char* name, int32_t flags, int32_t mode, uintptr_t user);
void set_thread_io_callbacks_ansi(uintptr_t open, uintptr_t read, uintptr_t write, uintptr_t seek,
                                  uintptr_t close, uintptr_t user);
void get_redirect_user_data(uintptr_t* open, uintptr_t* read, uintptr_t* write, uintptr_t* seek, uintptr_t* close);
int is_io_redirected(const wchar_t* name, int32_t handle);

// The redirected-name prefix.
extern const wchar_t REDIRECT_NAME_PREFIX[];
int has_redirect_prefix(const wchar_t* name);

// Default callbacks over Win32 files.
int32_t __cdecl default_open_callback(const wchar_t* name, int32_t flags, int32_t mode, uintptr_t user);
int32_t __cdecl default_read_callback(int32_t handle, void* buffer, uint32_t count, uintptr_t user);
int32_t __cdecl default_write_callback(int32_t handle, const void* buffer, uint32_t count, uintptr_t user);
int64_t __cdecl default_seek_callback(int32_t handle, int64_t offset, int32_t origin, uintptr_t user);
int32_t __cdecl default_close_callback(int32_t handle, uintptr_t user);
int32_t __cdecl temp_file_copy(const wchar_t* source, const wchar_t* destination, int32_t flags, uintptr_t user);
int32_t __cdecl temp_file_delete(const wchar_t* name, uintptr_t user);
int delete_file_default(const wchar_t* name);
int truncate_file_default(int32_t handle, uint32_t length);
int32_t create_scratch_file(const wchar_t* name);

// Chunked transfers on raw handles.
int32_t read_file_chunked(int32_t handle, void* buffer, uint32_t count);
int32_t write_file_chunked(int32_t handle, const void* buffer, uint32_t count);

// Copy between files of different kinds.
int copy_file_via_io_tables(const wchar_t* source, const wchar_t* destination, int32_t flags);
int open_file_by_kind(int32_t* handle, const wchar_t* name, int32_t flags, int32_t mode, int32_t kind);
int close_file_by_kind(int32_t handle, int32_t kind);
int32_t read_block_by_kind(int32_t handle, void* buffer, uint32_t count, int32_t kind);
int32_t write_block_by_kind(int32_t handle, const void* buffer, uint32_t count, int32_t kind);

// Copy and delete by name through the effective user table.
int user_io_copy(const wchar_t* source, const wchar_t* destination, int32_t flags);
int user_io_delete(const wchar_t* name);
int user_io_copy_ansi(const char* source, const char* destination, int32_t flags);
int user_io_delete_ansi(const char* name);

// Test hook: empties both process tables (size word 0) as at start.
void reset_process_io_tables();
