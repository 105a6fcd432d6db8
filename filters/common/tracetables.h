// Code tables of the trace texts: {code, text} rows in ascending unsigned
// order of code, searched with FindCodeText.
#pragma once
#include <windows.h>

struct CodeText {
    DWORD code;
    const char* text;
};

extern const CodeText g_HResultNames[];
extern const int g_HResultNamesCount;
extern const CodeText g_WinsockErrors[];
extern const int g_WinsockErrorsCount;
extern const CodeText g_EventNames[];
extern const int g_EventNamesCount;
extern const CodeText g_WindowMessages[];
extern const int g_WindowMessagesCount;

// The text of a code, or null: the first and last rows are compared first,
// then the rows between are bisected.
const char* FindCodeText(DWORD code, const CodeText* table, int count);
