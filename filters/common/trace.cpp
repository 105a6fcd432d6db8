/*
 * Turns printf-style calls into diagnostic lines and sends them to the debugger output, to a trace
 * file writer, or to both, as the bits of g_dwTraceFlags decide. The formatting calls meet in
 * FormatAndWrite, which hands the finished text to TraceWriteLine; there TraceLinePrefix adds the
 * prefix before the line goes out. The writer is shared by the modules of the process:
 * GetTraceWriter finds or creates it through a small named mapping and keeps one reference in
 * g_TraceState, which TraceRelease gives back. The static lifetime object must set up the lock
 * before the first use of the writer and removes it last.
 */
#include "filters/common/trace.h"
#include <cstdio>
#include <cstring>
#include "filters/common/buffer.h"
#include "filters/common/stopwatch.h"
#include "filters/common/tracetext.h"
#include "filters/common/tracewriter.h"

DWORD g_dwTraceFlags = 0x10;
wchar_t g_szTraceFilePath[260] = L"c:\\VORNTrace.txt";
TraceState g_TraceState;
TracePrefixState g_TracePrefix = { TRUE, {}, -1 };

namespace {
const int kLineSize = 2048;
// One byte is kept for the terminator, so a prefix holds at most 49 characters, leading line
// breaks included.
const int kPrefixSize = 50;
const int kMappingId = 322;

// Runs before any other static initialiser of the module may trace, and its
// destructor (the process-exit cleanup) after theirs.
struct TraceStateLifetime {
    TraceStateLifetime() {
        InitializeCriticalSection(&g_TraceState.lock);
        g_TraceState.mapping = nullptr;
        g_TraceState.writer = nullptr;
        g_TraceState.shuttingDown = FALSE;
    }
    ~TraceStateLifetime() { TraceStateAtExit(); }
    // Process exit (or unload): nothing is created any more, this module's reference goes.
    static void TraceStateAtExit() {
        // Must come first: once it is set, GetTraceWriter returns before it touches the lock, so a
        // late trace call neither creates a new writer after the release nor enters the deleted
        // critical section.
        g_TraceState.shuttingDown = TRUE;
        TraceRelease();
        DeleteCriticalSection(&g_TraceState.lock);
    }
};
TraceStateLifetime g_traceStateLifetime __attribute__((init_priority(101)));

// Kept out of line so that the 2048-byte buffer takes stack only while a line is really being
// formatted.
void FormatAndWrite(const char* format, va_list args) __attribute__((noinline));
void FormatAndWrite(const char* format, va_list args) {
    char line[kLineSize];
    if (_vsnprintf(line, kLineSize - 1, format, args) < 0) line[kLineSize - 1] = 0;
    // _vsnprintf writes no terminator when the text fills the room exactly, and the result is then
    // 2047 rather than negative, so the last byte is set in every case.
    line[kLineSize - 1] = 0;
    TraceWriteLine(line);
}

// Appends formatted text to the prefix area, never past its end.
void PrefixAppend(char* area, int* pos, const char* format, ...) __attribute__((format(ms_printf, 3, 4)));
void PrefixAppend(char* area, int* pos, const char* format, ...) {
    int room = kPrefixSize - 1 - *pos;
    if (room <= 0) return;
    va_list args;
    va_start(args, format);
    // A negative result means the text was cut; the position then moves by the whole room, which
    // puts the terminator at index 49 and makes later appends return at once.
    int n = _vsnprintf(area + *pos, room, format, args);
    va_end(args);
    *pos += (n < 0 || n > room) ? room : n;
    area[*pos] = 0;
}
}  // namespace

CStopwatch g_Stopwatch __attribute__((init_priority(101)));

// The parentheses stop the macro of the same name from expanding here. The flag is tested again
// for callers that reach the function without the macro.
void(TracePrintf)(const char* format, ...) {
    if (!(g_dwTraceFlags & TRACE_ON) || !format) return;
    va_list args;
    va_start(args, format);
    FormatAndWrite(format, args);
    va_end(args);
}

void TraceVPrintf(const char* format, va_list args) {
    if (!(g_dwTraceFlags & TRACE_ON) || !format) return;
    FormatAndWrite(format, args);
}

void TracePrintfForced(const char* format, ...) {
    const DWORD bits = TRACE_TIME | TRACE_THREAD | TRACE_ON | TRACE_TO_DEBUGGER;
    // Only the four forced bits are saved and put back. With flags 0x10 the line is written under
    // 0x5E and the word returns to 0x10; a change made to other bits meanwhile survives.
    DWORD saved = g_dwTraceFlags & bits;
    g_dwTraceFlags |= bits;
    if (format) {
        va_list args;
        va_start(args, format);
        FormatAndWrite(format, args);
        va_end(args);
    }
    g_dwTraceFlags = (g_dwTraceFlags & ~bits) | saved;
}

void TracePrintfAndFlush(const char* format, ...) {
    if ((g_dwTraceFlags & TRACE_ON) && format) {
        va_list args;
        va_start(args, format);
        FormatAndWrite(format, args);
        va_end(args);
    }
    // Reached even with tracing off or a null format, so this call can create the writer just to
    // flush it.
    if (CTraceWriter* writer = GetTraceWriter(&g_TraceState, g_szTraceFilePath, kMappingId)) writer->Flush(FALSE);
}

HRESULT TraceErrorAt(HRESULT hr, int line, const char* file) {
    if (g_dwTraceFlags & TRACE_ON) TracePrintf("\n %s(%d): VORN Error: %s \n", file, line, HResultToText(hr));
    return hr;
}

void TraceErrorAtThread(HRESULT hr, int line, const char* file) {
    DWORD saved = g_dwTraceFlags & TRACE_THREAD;
    g_dwTraceFlags |= TRACE_THREAD;
    TraceErrorAt(hr, line, file);
    g_dwTraceFlags = (g_dwTraceFlags & ~TRACE_THREAD) | saved;
}

void TraceErrorTextAt(const char* message, int line, const char* file) {
    if (g_dwTraceFlags & TRACE_ON) TracePrintf("\n %s(%d): Error: %s \n", file, line, message);
}

void TraceAt(int line, const char* file, const char* format, ...) {
    if (!(g_dwTraceFlags & TRACE_ON) || !format) return;
    char combined[kLineSize];
    // The caller's format is copied in as plain text through %s, so its conversions are still
    // intact for the second pass, which applies the arguments.
    if (_snprintf(combined, kLineSize - 1, "\n %s(%d): %s", file, line, format) < 0) combined[kLineSize - 1] = 0;
    combined[kLineSize - 1] = 0;
    va_list args;
    va_start(args, format);
    FormatAndWrite(combined, args);
    va_end(args);
}

void TraceWriteLine(const char* text) {
    if (!text) return;
    char out[kLineSize];
    const char* line = TraceLinePrefix(out, kLineSize, text);
    // One copy of the flags decides both outputs, so a change between the two tests cannot split
    // the decision.
    DWORD flags = g_dwTraceFlags;
    if (flags & TRACE_TO_DEBUGGER) OutputDebugStringA(line);
    if (flags & TRACE_TO_FILE) {
        if (CTraceWriter* writer = GetTraceWriter(&g_TraceState, g_szTraceFilePath, kMappingId)) writer->Append(line);
    } else if (flags & TRACE_TO_DEBUGGER) {
        Sleep(0);
    }
}

void TraceAppendLine(const char* line) {
    if (CTraceWriter* writer = GetTraceWriter(&g_TraceState, g_szTraceFilePath, kMappingId)) writer->Append(line);
}

int ProcessHandleCount() {
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? (int)count : -1;
}

LONGLONG TraceTimeOfDayMs() {
    LONGLONG h, m, s, ms;
    // A reference, so the first call sees the values that GetLocalTime stores below.
    const SYSTEMTIME& st = g_TracePrefix.start;
    if (g_TracePrefix.firstLine) {
        GetLocalTime(&g_TracePrefix.start);
        g_Stopwatch.Restart();
        g_TracePrefix.firstLine = FALSE;
        h = st.wHour, m = st.wMinute, s = st.wSecond, ms = st.wMilliseconds;
    } else {
        // The wall clock is read once; later times count from it.
        h = st.wHour, m = st.wMinute, s = st.wSecond;
        // Carries run from milliseconds up to hours. A start of 23:59:59.500 with 1000 ms elapsed
        // gives ms 1500, then s 60, m 60 and h 24, which wraps to 0, and the result is 500.
        ms = st.wMilliseconds + g_Stopwatch.Elapsed();
        if (ms >= 1000) {
            s = st.wSecond + ms / 1000;
            ms %= 1000;
        }
        if (s >= 60) {
            m = st.wMinute + s / 60;
            s %= 60;
        }
        if (m >= 60) {
            h = st.wHour + m / 60;
            m %= 60;
            if (h >= 24) h -= 24;
        }
    }
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

const char* TraceLinePrefix(char* out, int size, const char* text) {
    // Text without a leading newline continues the current line and is returned as it is. "\nabc"
    // with only the time bit set becomes "\r\n12:34:56.789: abc".
    if (!text || text[0] != '\n' || !out || size <= 0) return text;
    char prefix[kPrefixSize];
    int pos = 0;
    prefix[0] = 0;
    while (*text == '\n') {
        PrefixAppend(prefix, &pos, "\r\n");
        ++text;
    }
    DWORD flags = g_dwTraceFlags;
    if (flags & TRACE_TIME) {
        LONGLONG t = TraceTimeOfDayMs();
        // A pause of more than 100 ms since the last timed line shows up as an extra line break.
        if (g_TracePrefix.lastMs != -1 && t - g_TracePrefix.lastMs > 100) PrefixAppend(prefix, &pos, "\n");
        const LONGLONG day = 86400000;
        if (t > day) {
            LONGLONG r = t % day;
            PrefixAppend(prefix, &pos, "+%dd %02d:%02d:%02d.%03d: ", (int)(t / day), (int)(r / 3600000),
                         (int)(r % 3600000 / 60000), (int)(r % 60000 / 1000), (int)(r % 1000));
        } else {
            PrefixAppend(prefix, &pos, "%02d:%02d:%02d.%03d: ", (int)(t / 3600000), (int)(t % 3600000 / 60000),
                         (int)(t % 60000 / 1000), (int)(t % 1000));
        }
        g_TracePrefix.lastMs = t;
    }
    if (flags & TRACE_HANDLES) PrefixAppend(prefix, &pos, "%4d ", ProcessHandleCount());
    if (flags & TRACE_THREAD) PrefixAppend(prefix, &pos, "%08x: ", (unsigned)GetCurrentThreadId());
    if (_snprintf(out, size - 1, "%s%s", prefix, text) < 0) out[size - 1] = 0;
    out[size - 1] = 0;
    return out;
}

CTraceWriter* GetTraceWriter(TraceState* state, const wchar_t* path, int id) {
    // The usual path takes no lock. The writer is tested again under the lock because another
    // thread may have created it while this one waited.
    if (state->writer || state->shuttingDown) return state->writer;
    EnterCriticalSection(&state->lock);
    if (state->writer) {
        LeaveCriticalSection(&state->lock);
        return state->writer;
    }
    CTraceWriter* writer = nullptr;
    CBuffer name;
    if (SUCCEEDED(name.Format("%08X.%d.%ls", (unsigned)GetCurrentProcessId(), id, path))) {
        // A backslash separates namespaces in kernel object names, so the path is rewritten.
        // Process 0x1A2C gets "00001A2C.322.c:/VORNTrace.txt".
        for (int i = 0; i < name.GetLength(); ++i)
            if (name.GetData()[i] == '\\') name.GetData()[i] = '/';
        // A new mapping is zero-filled, which reads as no writer and a free spin count; an
        // existing name opens the same slot. Eight bytes fit the slot only with 4-byte pointers.
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, name.GetText());
        if (mapping) {
            TraceWriterSlot* slot = (TraceWriterSlot*)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 8);
            if (slot) {
                // The critical section belongs to this module alone, so the spin count in the slot
                // keeps other modules out while the writer is looked up or created.
                while (InterlockedIncrement(&slot->spin) != 1) {
                    InterlockedDecrement(&slot->spin);
                    Sleep(10);
                }
                if (!slot->writer) slot->writer = CTraceWriter::Create();
                writer = slot->writer;
                if (writer) writer->AddRef();
                InterlockedDecrement(&slot->spin);
                UnmapViewOfFile(slot);
            }
            if (writer) {
                if (state->mapping) CloseHandle(state->mapping);
                // The handle stays open although the view is gone, because it keeps the named slot
                // alive for other modules.
                state->mapping = mapping;
            } else {
                CloseHandle(mapping);
            }
        }
    }
    state->writer = writer;
    LeaveCriticalSection(&state->lock);
    return writer;
}

void TraceRelease() {
    TraceState* state = &g_TraceState;
    EnterCriticalSection(&state->lock);
    if (state->mapping) {
        if (CTraceWriter* writer = state->writer) {
            TraceWriterSlot* slot = (TraceWriterSlot*)MapViewOfFile(state->mapping, FILE_MAP_ALL_ACCESS, 0, 0, 8);
            if (!slot) {
                writer->Release();
            } else {
                bool taken = false;
                DWORD first = GetTickCount();
                for (;;) {
                    if (InterlockedIncrement(&slot->spin) == 1) {
                        taken = true;
                        break;
                    }
                    InterlockedDecrement(&slot->spin);
                    // After a second the release goes ahead without the spin, so a holder that
                    // never lets go cannot block process exit. The unsigned subtraction stays
                    // right when the tick count wraps.
                    if (GetTickCount() - first >= 1000) break;
                    Sleep(10);
                }
                // The last reference clears the slot, so that the next taker creates a new writer
                // instead of using a dead pointer.
                if (writer->Release() == 0 && slot->writer == writer) slot->writer = nullptr;
                // The count is lowered only if this call still holds its own increment; the failed
                // attempts have already undone theirs.
                if (taken) InterlockedDecrement(&slot->spin);
                UnmapViewOfFile(slot);
            }
            state->writer = nullptr;
        }
        CloseHandle(state->mapping);
        state->mapping = nullptr;
    }
    LeaveCriticalSection(&state->lock);
}
