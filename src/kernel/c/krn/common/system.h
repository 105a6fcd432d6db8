// Small system services of the kernel: memory-block helpers over the C run time,
// a diagnostic message box, the screen resolution cache, the source-tag
// normaliser, locale switches serialised by locks, a file move forwarder, the
// kernel temporary directory's fill from the system and a record initialiser.
#pragma once
#include <windows.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/kernellock.h"
#include "src/kernel/c/krn/common/kernelstatus.h"

// Memory blocks: (destination or first block, source or second block or fill
// byte, byte count), as the C functions they mirror. No failure: the arguments
// must describe valid blocks.
void mem_copy(void* destination, const void* source, size_t count);
void* mem_copy_dest(void* destination, const void* source, size_t count);
void mem_move(void* destination, const void* source, size_t count);
void mem_fill(void* destination, int value, size_t count);
void* mem_fill_dest(void* destination, int value, size_t count);
void* mem_find_byte(const void* block, int value, size_t count);
// The sign of the first differing byte (unsigned): -1, 0 or 1.
int mem_compare(const void* first, const void* second, size_t count);
// ASCII letters compared without regard to case; a zero byte does not stop it.
int mem_compare_nocase(const void* first, const void* second, size_t count);

const int ERROR_MESSAGE_CHARS = 4096;
// Formats the message (empty for a null format) and shows it with the stop icon
// and an OK button; 1 whatever happens.
int show_error_message_box(HWND owner, const wchar_t* caption, const wchar_t* format, ...);
// The message text of show_error_message_box, cut to the buffer (terminated).
void format_error_message(wchar_t* buffer, size_t bufferChars, const wchar_t* format, va_list arguments);

// The screen resolution cache: filled by cache_screen_dpi (nothing in the kernel
// calls it on its own), 0 until then.
void cache_screen_dpi();
int get_screen_dpi_x();
int get_screen_dpi_y();

const int TAG_TEXT_CHARS = 264;
// A tag whose second byte is 0 is a wide text, any other non-null tag an ANSI
// text; either is copied into the destination (TAG_TEXT_CHARS, cleared by the
// caller) as wide text of at most 263 characters. Null leaves it empty.
void tag_text_to_wide(wchar_t* destination, const void* tag);

// The run time's setlocale on a per-thread locale, serialised by a lock per form.
char* locked_setlocale(int category, const char* locale);
wchar_t* locked_wsetlocale(int category, const wchar_t* locale);

BOOL fwd_MoveFileExW(const wchar_t* existingName, const wchar_t* newName, DWORD flags);

// The kernel temporary directory (wide text, TEMP_DIRECTORY_CHARS with the
// terminator), guarded by its lock.
const int TEMP_DIRECTORY_CHARS = 264;
extern wchar_t g_kernelTempDirectory[TEMP_DIRECTORY_CHARS];
extern LazyCriticalSection g_tempDirectoryLock;
// Replaces the kernel temporary directory with the system's temporary path.
void init_temp_path_from_system();

// {size 12, 0, 1}: 1; -13 for null; -789 for another size word (unchanged).
int init_twelve_byte_record(uint32_t* record);
