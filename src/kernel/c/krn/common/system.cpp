// Small system services of the kernel.
#include "src/kernel/c/krn/common/system.h"
#include "include/internal/vxclasses_.h"
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

wchar_t g_kernelTempDirectory[TEMP_DIRECTORY_CHARS];
LazyCriticalSection g_tempDirectoryLock;

namespace {
int g_screenDpiX = 0;
int g_screenDpiY = 0;
LazyCriticalSection g_setlocaleLock;
LazyCriticalSection g_wsetlocaleLock;

void __cdecl CacheScreenDpiUnguarded(uintptr_t, uintptr_t) {
    HDC dc = GetDC(nullptr);
    if (!dc) return;
    g_screenDpiX = GetDeviceCaps(dc, LOGPIXELSX);
    g_screenDpiY = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
}
}  // namespace

void mem_copy(void* destination, const void* source, size_t count) { memcpy(destination, source, count); }

void* mem_copy_dest(void* destination, const void* source, size_t count) {
    return memcpy(destination, source, count);
}

void mem_move(void* destination, const void* source, size_t count) { memmove(destination, source, count); }

void mem_fill(void* destination, int value, size_t count) { memset(destination, value, count); }

void* mem_fill_dest(void* destination, int value, size_t count) { return memset(destination, value, count); }

void* mem_find_byte(const void* block, int value, size_t count) { return memchr(block, value, count); }

int mem_compare(const void* first, const void* second, size_t count) {
    const unsigned char* a = static_cast<const unsigned char*>(first);
    const unsigned char* b = static_cast<const unsigned char*>(second);
    size_t i = 0;
    // Whole words while they are equal, then byte by byte for the sign.
    while (count - i >= 4 && memcmp(a + i, b + i, 4) == 0) i += 4;
    for (; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

int mem_compare_nocase(const void* first, const void* second, size_t count) {
    const unsigned char* a = static_cast<const unsigned char*>(first);
    const unsigned char* b = static_cast<const unsigned char*>(second);
    for (size_t i = 0; i < count; ++i) {
        unsigned ca = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i];
        unsigned cb = b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i];
        if (ca != cb) return (int)ca - (int)cb;
    }
    return 0;
}

void format_error_message(wchar_t* buffer, size_t bufferChars, const wchar_t* format, va_list arguments) {
    if (!buffer || bufferChars == 0) return;
    buffer[0] = 0;
    if (!format) return;
    int written = _vsnwprintf(buffer, bufferChars - 1, format, arguments);
    if (written < 0 || (size_t)written >= bufferChars - 1) buffer[bufferChars - 1] = 0;
}

int show_error_message_box(HWND owner, const wchar_t* caption, const wchar_t* format, ...) {
    wchar_t message[ERROR_MESSAGE_CHARS];
    va_list arguments;
    va_start(arguments, format);
    format_error_message(message, ERROR_MESSAGE_CHARS, format, arguments);
    va_end(arguments);
    MessageBoxW(owner, message, caption, MB_ICONHAND | MB_OK);
    return 1;
}

void cache_screen_dpi() { guarded_cleanup_call(&CacheScreenDpiUnguarded, 0, 0); }

int get_screen_dpi_x() { return g_screenDpiX; }

int get_screen_dpi_y() { return g_screenDpiY; }

void tag_text_to_wide(wchar_t* destination, const void* tag) {
    if (!destination || !tag) return;
    const char* narrow = static_cast<const char*>(tag);
    // An empty tag is empty in either form; its second byte need not exist.
    if (narrow[0] == 0) return;
    if (narrow[1] == 0) {
        // Wide: an ASCII first character leaves the second byte 0.
        const wchar_t* wide = static_cast<const wchar_t*>(tag);
        size_t length = wcsnlen(wide, TAG_TEXT_CHARS - 1);
        memcpy(destination, wide, length * sizeof(wchar_t));
        destination[length] = 0;
        return;
    }
    size_t length = strnlen(narrow, TAG_TEXT_CHARS - 1);
    int converted = MultiByteToWideChar(CP_ACP, 0, narrow, (int)length, destination, TAG_TEXT_CHARS - 1);
    destination[converted > 0 ? converted : 0] = 0;
}

char* locked_setlocale(int category, const char* locale) {
    KernelLockGuard lock(&g_setlocaleLock);
    _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    return setlocale(category, locale);
}

wchar_t* locked_wsetlocale(int category, const wchar_t* locale) {
    KernelLockGuard lock(&g_wsetlocaleLock);
    _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    return _wsetlocale(category, locale);
}

BOOL fwd_MoveFileExW(const wchar_t* existingName, const wchar_t* newName, DWORD flags) {
    return MoveFileExW(existingName, newName, flags);
}

void init_temp_path_from_system() {
    wchar_t path[TEMP_DIRECTORY_CHARS] = {};
    DWORD length = GetTempPathW(TEMP_DIRECTORY_CHARS, path);
    if (length >= (DWORD)TEMP_DIRECTORY_CHARS) path[0] = 0;  // did not fit: nothing usable
    KernelLockGuard lock(&g_tempDirectoryLock);
    memcpy(g_kernelTempDirectory, path, sizeof(path));
}

int init_twelve_byte_record(uint32_t* record) {
    if (!record) return KERNEL_ERROR_INVALID_PARAMETER;
    if (record[0] != 12) return KERNEL_ERROR_STRUCTURE_SIZE;
    record[1] = 0;
    record[2] = 1;
    return KERNEL_SUCCESS;
}
