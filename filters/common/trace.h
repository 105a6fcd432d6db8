// The trace facility: printf-style diagnostic lines, decided by one module-wide
// flag word. A line can go to the debugger output (at once) and to the trace
// file through the process-wide writer (buffered, written every 500 ms). The
// module itself never changes g_dwTraceFlags (tracing is off at 0x10); a test,
// tool or debugger switches it on. With bit 0x08 clear a trace call tests the
// flag and returns: nothing is formatted.
#pragma once
#include <windows.h>
#include <cstdarg>

extern DWORD g_dwTraceFlags;

enum : DWORD {
    TRACE_TO_FILE = 0x01,       // write lines to the trace file
    TRACE_TIME = 0x02,          // time-of-day prefix
    TRACE_THREAD = 0x04,        // thread-id prefix
    TRACE_ON = 0x08,            // tracing on: without it nothing is formatted
    TRACE_GROUPED_BYTES = 0x10, // byte counts as digit groups (set by default)
    TRACE_HANDLES = 0x20,       // process handle-count prefix
    TRACE_TO_DEBUGGER = 0x40,   // OutputDebugStringA of each line
};

// Formats use the platform C run time's printf (msvcrt): %I64d, %Id, %S and %ls
// for wide text, %p as eight hex digits.
// Formats (2048 bytes) and writes a line when tracing is on.
void TracePrintf(const char* format, ...) __attribute__((format(ms_printf, 1, 2)));
// A call tests the flag word in place and calls nothing while tracing is off,
// so a disabled line costs one test and its arguments are not evaluated.
// (TracePrintf) or &TracePrintf names the function itself.
#define TracePrintf(...) ((g_dwTraceFlags & 0x08) ? TracePrintf(__VA_ARGS__) : (void)0)
void TraceVPrintf(const char* format, va_list args);
// Writes the line with time and thread id to the debugger output whatever the
// flags (to the file only when bit 0x01 is set), then restores the four bits.
void TracePrintfForced(const char* format, ...) __attribute__((format(ms_printf, 1, 2)));
// TracePrintf, then writes whatever is buffered to the file now.
void TracePrintfAndFlush(const char* format, ...) __attribute__((format(ms_printf, 1, 2)));
// "\n %s(%d): VORN Error: %s \n"; returns hr unchanged.
HRESULT TraceErrorAt(HRESULT hr, int line, const char* file);
// The same line with the thread-id prefix forced on for it.
void TraceErrorAtThread(HRESULT hr, int line, const char* file);
// "\n %s(%d): Error: %s \n".
void TraceErrorTextAt(const char* message, int line, const char* file);
// "\n %s(%d): " followed by the caller's format.
void TraceAt(int line, const char* file, const char* format, ...) __attribute__((format(ms_printf, 3, 4)));
// Prefix, debugger output, writer: no test of bit 0x08.
void TraceWriteLine(const char* text);
// The text to output: a text that begins with '\n' gets the prefix (into out);
// any other is returned itself.
const char* TraceLinePrefix(char* out, int size, const char* text);
// Appends a line to the writer without prefix or flag tests.
void TraceAppendLine(const char* line);
// Gives up this module's reference on the process-wide writer.
void TraceRelease();
// GetProcessHandleCount of this process, -1 when it fails.
int ProcessHandleCount();
// The prefix's time of day in milliseconds (the first call fixes the wall clock).
LONGLONG TraceTimeOfDayMs();

// The trace file path, rewritten in place by the directory fallback.
extern wchar_t g_szTraceFilePath[260];

class CTraceWriter;
struct TraceState {
    CRITICAL_SECTION lock;  // serialises GetTraceWriter within the module
    HANDLE mapping;         // the named mapping, null when no reference is held
    CTraceWriter* writer;   // the writer this module holds one reference on
    BOOL shuttingDown;      // set at process exit: nothing is created any more
};
extern TraceState g_TraceState;

// The 8 bytes of the named mapping "%08X.%d.%S" (process id, 322, the path with '/').
struct TraceWriterSlot {
    CTraceWriter* volatile writer;
    volatile LONG spin;  // the taker that brings it to 1 holds it
};

// The process-wide writer, created when needed; null when it cannot be had.
CTraceWriter* GetTraceWriter(TraceState* state, const wchar_t* path, int id);

// Line-prefix state: the wall clock at the first time-prefixed line and the
// time of the last one (-1 before any).
struct TracePrefixState {
    BOOL firstLine;
    SYSTEMTIME start;
    LONGLONG lastMs;
};
extern TracePrefixState g_TracePrefix;
class CStopwatch;
// Started at load, restarted at the first time-prefixed line.
extern CStopwatch g_Stopwatch;
