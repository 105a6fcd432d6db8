// Redirected files: files opened by name and served through a callback table that
// the handle carries. Virtual names "VORNRedirect://%08X-%08X" select a table
// registered for them; other names go through the thread's redirect table
// (open_redirected) or the temporary-file table (open_by_name).
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/iotable.h"
#include "src/kernel/c/krn/common/kernelstatus.h"

struct RedirectedFileHandle {
    char magic[4];  // 'VFIL'
    int32_t inner;
    int32_t version;  // 0 redirect table, 2 temporary-file table, 4 registered table or wrapped handle
    IoCallbackTable table;
};

const int REDIRECT_PREFIX_CHARS = 15;
const int REDIRECT_NAME_CHARS = 15 + 17;

uint64_t next_redirect_id();
int make_redirect_name(wchar_t* buffer, uint32_t sizeChars);
int make_redirect_name_ansi(char* buffer, uint32_t sizeBytes);
int parse_redirect_name(const wchar_t* name, uint64_t* id);
int is_redirect_name(const wchar_t* name);
int register_redirect(const wchar_t* name, const IoCallbackTable* table);
int unregister_redirect(const wchar_t* name);
int find_redirect(const wchar_t* name, IoCallbackTable* table);
int register_redirect_name(wchar_t* buffer, uint32_t sizeChars, const IoCallbackTable* table);
// The same with a UTF-8 name: an empty buffer receives the new name as UTF-8
// (-290 when it does not fit; nothing is then registered); any other name is
// converted and registered or, with a null table, unregistered.
int register_redirect_name_utf8(char* buffer, uint32_t sizeBytes, const IoCallbackTable* table);

int32_t open_redirected(const wchar_t* name, int32_t flags, int32_t mode);
int32_t open_by_name(const wchar_t* name, int32_t flags, int32_t mode);
int attach_system_handle(int32_t handle, int32_t* out);
int32_t make_file_handle(int32_t inner, int32_t version, const IoCallbackTable* table);

int32_t redirected_read(int32_t handle, void* buffer, uint32_t count);
int32_t redirected_read_all(int32_t handle, void* buffer, uint32_t count);
int32_t redirected_write(int32_t handle, const void* buffer, uint32_t count);
int32_t redirected_write_all(int32_t handle, const void* buffer, uint32_t count);
// The read and write loops with pieces of at most the given size.
int32_t redirected_read_pieces(int32_t handle, void* buffer, uint32_t count, uint32_t piece);
int32_t redirected_write_pieces(int32_t handle, const void* buffer, uint32_t count, uint32_t piece);
int64_t redirected_seek(int32_t handle, int64_t offset, int32_t origin);
int32_t redirected_close(int32_t handle);
int32_t redirected_inner_handle(int32_t handle);
int get_file_handle_table(int32_t handle, IoCallbackTable* out, uint32_t size);
int swap_file_handle_callbacks(int32_t handle, IoCallbackTable* table);
// The handle's record when it carries the magic, else null.
RedirectedFileHandle* redirected_record(int32_t handle);

// ANSI and UTF-8 name forms of the opens: -1 when the name cannot be converted.
int32_t open_redirected_ansi(const char* name, int32_t flags, int32_t mode);
int32_t open_redirected_utf8(const char* name, int32_t flags, int32_t mode);
int32_t open_by_name_ansi(const char* name, int32_t flags, int32_t mode);
int32_t open_by_name_utf8(const char* name, int32_t flags, int32_t mode);
