// Owned texts of the kernel's lists: allocated copies stored into a caller's
// slot, and the path-separator normaliser. Blocks are on the run-time heap.
#pragma once
#include <stdint.h>
#include "include/internal/vxclasses_.h"
#include "src/kernel/c/krn/common/kernelstatus.h"

// A wide copy of an ANSI text into *holder: 1 (a null text leaves it null); -1
// when memory or the conversion fails (the holder is then null). The twin makes
// an ANSI copy of a wide text the same way.
int ansi_to_wide_copy(wchar_t** holder, const char* text);
int wide_to_ansi_copy(char** holder, const wchar_t* text);
// A copy of the text with its terminator into *slot: 1 (null for a null or empty
// text); -814 for a null slot; -1 when memory fails.
int duplicate_wide_text(wchar_t** slot, const wchar_t* text);
// When *text contains a '/', copies it into the holder with every '/' turned into
// '\', points *text at the copy and gives 1; otherwise 0 with both untouched; -1
// when the copy cannot be had.
int normalize_path_separators(const wchar_t** text, WideStringHolder* holder);
