/*
 * Measures time from a start mark that is taken twice, as a tick count and as a performance
 * counter reading. Elapsed and AddLap use the counter when its frequency is known and the start is
 * not -1, and the ticks otherwise; m_offset is then in counter units or in milliseconds
 * accordingly. To add up laps, call AddLap and then Restart, which leaves the offset alone. The
 * texts share one field of the object, so each formatting call overwrites the previous result.
 */
#include "filters/common/stopwatch.h"
#include <cstdio>
#include <cstring>
#include "filters/common/trace.h"

namespace {
HRESULT LastErrorResult() {
    DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : S_OK;
}
char* HeapCopy(const char* text) {
    size_t n = strlen(text) + 1;
    char* p = (char*)HeapAlloc(GetProcessHeap(), 0, n);
    if (p) memcpy(p, text, n);
    return p;
}
}  // namespace

CStopwatch::CStopwatch(const char* format, int threshold, HRESULT* result)
    : m_format(nullptr), m_frequency(0), m_startCount(-1), m_offset(0), m_startTicks(0), m_threshold(threshold) {
    m_text[0] = 0;
    HRESULT hr = S_OK;
    if (format && !(m_format = HeapCopy(format))) hr = E_OUTOFMEMORY;
    else hr = Start();
    if (result) *result = hr;
}

CStopwatch::~CStopwatch() {
    if (m_format) {
        // The default threshold of -1 lets even 0 ms through.
        if (Elapsed() > m_threshold) TracePrintf(m_format, ElapsedText());
        HeapFree(GetProcessHeap(), 0, m_format);
        m_format = nullptr;
    }
}

HRESULT CStopwatch::Start() {
    // Taken first, so that the fallback has a start even when the counter queries below fail.
    m_startTicks = GetTickCount();
    if (!m_frequency) {
        LARGE_INTEGER f;
        if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) return LastErrorResult();
        m_frequency = f.QuadPart;
    }
    LARGE_INTEGER now;
    if (!QueryPerformanceCounter(&now)) {
        __atomic_store_n(&m_startCount, (LONGLONG)-1, __ATOMIC_RELAXED);
        return LastErrorResult();
    }
    __atomic_store_n(&m_startCount, now.QuadPart, __ATOMIC_RELAXED);
    return S_OK;
}

HRESULT CStopwatch::Restart() { return Start(); }

LONGLONG CStopwatch::Elapsed() {
    LONGLONG start = StartCount();
    LARGE_INTEGER now;
    if (m_frequency > 0 && start != -1 && QueryPerformanceCounter(&now)) {
        // Multiplying before dividing keeps the milliseconds: at 10,000,000 counts per second,
        // 25,000 counts give 2 ms, rounded down.
        LONGLONG ms = ((now.QuadPart - start) + m_offset) * 1000 / m_frequency;
        return ms > 2147483647LL ? 2147483647LL : ms;
    }
    // Unsigned 32-bit subtraction survives the wrap of the tick count: a start of 0xFFFFFFF0 and a
    // present value of 0x10 give 32 ms.
    return (LONGLONG)(DWORD)(GetTickCount() - m_startTicks + (DWORD)m_offset);
}

char* CStopwatch::FormatMs(LONGLONG ms) {
    if (ms >= 1000) _snprintf(m_text, sizeof m_text, "%d.%03ds", (int)(ms / 1000), (int)(ms % 1000));
    else _snprintf(m_text, sizeof m_text, "%03dms", (int)ms);
    // _snprintf writes no terminator when the text fills the buffer.
    m_text[sizeof m_text - 1] = 0;
    return m_text;
}

char* CStopwatch::ElapsedText() { return FormatMs(Elapsed()); }

void CStopwatch::AddLap() {
    LONGLONG start = StartCount();
    LARGE_INTEGER now;
    // The start does not move here, so without a Restart the same interval counts again in
    // Elapsed.
    if (m_frequency > 0 && start != -1 && QueryPerformanceCounter(&now)) m_offset += now.QuadPart - start;
    else m_offset += (DWORD)(GetTickCount() - m_startTicks);
}

void CStopwatch::MoveStart(LONGLONG ms) {
    m_startTicks -= (DWORD)ms;
    LONGLONG start = StartCount();
    if (m_frequency > 0 && start != -1) {
        LONGLONG moved = start - ms * m_frequency / 1000;
        // A result of -1 would read as a failed counter, so it becomes 0, one count off.
        __atomic_store_n(&m_startCount, moved == -1 ? 0 : moved, __ATOMIC_RELAXED);
    }
}

HRESULT CStopwatch::Reset(const char* format) {
    char* copy = nullptr;
    // The copy is made before the old text is freed, so running out of memory leaves the stopwatch
    // as it was.
    if (format && !(copy = HeapCopy(format))) return E_OUTOFMEMORY;
    if (m_format) HeapFree(GetProcessHeap(), 0, m_format);
    m_format = copy;
    return Restart();
}

void CStopwatch::TraceIfOver(LONGLONG threshold, const char* format, ...) {
    if (Elapsed() <= threshold) return;
    va_list args;
    va_start(args, format);
    TraceVPrintf(format, args);
    va_end(args);
}

void CStopwatch::TraceElapsedIfOver(LONGLONG threshold, const char* format) {
    if (Elapsed() > threshold) TracePrintf(format, ElapsedText());
}
