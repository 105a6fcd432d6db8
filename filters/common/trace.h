// Trace facility (placeholder until the writer lands): tracing is off by default.
#pragma once
#include <windows.h>
extern DWORD g_dwTraceFlags;
void TracePrintf(const char* format, ...);
