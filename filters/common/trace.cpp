#include "filters/common/trace.h"
DWORD g_dwTraceFlags = 0x10;
void TracePrintf(const char*, ...) {}
