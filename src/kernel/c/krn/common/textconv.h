// Text conversion of the kernel: UTF-8 (code page 65001) and ANSI (the process
// code page) to and from wide text, allocated copies, and the ANSI forms of the
// directory slot settings. Holder classes are in include/internal/vxclasses_.h.
//
// Kernel statuses of the ANSI conversions: 1; -290 buffer too small; -13 invalid
// argument or flags; -1488 no Unicode translation; -1851 a character had no
// mapping; 0 any other failure.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "include/internal/vxclasses_.h"
#include "src/kernel/c/krn/common/kernelstatus.h"

// Bytes written (a terminator added after the text when it fits and the text had
// none). Count 0: the text up to its terminator. A null output or a size below 1
// gives 0 and writes nothing; a null text writes an empty output and gives 0.
int wide_to_utf8(const wchar_t* text, int count, char* output, int outputBytes);
// As wide_to_utf8, in characters.
int utf8_to_wide(const char* text, int count, wchar_t* output, int outputChars);

int wide_to_ansi(const wchar_t* text, char* output, int outputBytes);
int ansi_to_wide(const char* text, wchar_t* output, int outputChars);
int map_conversion_error(DWORD lastError);
// The run time's locale-based conversion, bounded by outputBytes; 1 or 0.
int wide_to_multibyte_crt(const wchar_t* text, char* output, uint32_t outputBytes);

// New copies (free with free_text_copy); null for null, no memory or a failed
// conversion (an unmappable character included).
wchar_t* ansi_to_wide_dup(const char* text);
char* wide_to_ansi_dup(const wchar_t* text);
char* wide_to_ansi_dup_dbcs(const wchar_t* text);  // room for double-byte code pages
void free_text_copy(void* copy);
// Copies at most outputChars - 1 characters and the terminator; 1 when the whole
// text fitted, 0 when it was cut or an argument is missing.
int copy_wide_text(wchar_t* output, const wchar_t* source, uint32_t outputChars);

// ANSI forms of set_directory_slot / get_directory_slot.
int set_directory_slot_ansi(uint32_t slot, const char* text);
int get_directory_slot_ansi(uint32_t slot, char* output, uint32_t outputBytes);
