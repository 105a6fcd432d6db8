// A small module carrying its own copy of the trace facility, for tests that
// load it under two file names to get two modules sharing one trace writer.
#include <windows.h>
#include "filters/common/trace.h"
#include "filters/common/tracewriter.h"

extern "C" {
__declspec(dllexport) DWORD TestSetTraceFlags(DWORD flags) {
    DWORD old = g_dwTraceFlags;
    g_dwTraceFlags = flags;
    return old;
}
__declspec(dllexport) void TestTrace(const char* text) { TracePrintf("%s", text); }
__declspec(dllexport) void TestTraceRelease() { TraceRelease(); }
__declspec(dllexport) void* TestTraceWriter() { return g_TraceState.writer; }
// The module's mark (the address of its flag word), as the writer records it for the timer.
__declspec(dllexport) const void* TestTraceMark() { return &g_dwTraceFlags; }
__declspec(dllexport) void TestSetTracePath(const wchar_t* path) { lstrcpynW(g_szTraceFilePath, path, 260); }
}
