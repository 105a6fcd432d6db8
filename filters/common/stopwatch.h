// Elapsed-time meter in milliseconds on the high-resolution counter (the tick
// count when the counter fails). With a format text (one %s) the destructor
// traces the elapsed time when it is above the threshold. It is the time base
// of the trace line prefix, and it lives inside the process-wide trace writer,
// so its layout (the fields in order, 8-byte aligned 64-bit fields) is shared by
// every module. Not locked: the start count is read and written atomically, the
// rest belongs to the owner.
#pragma once
#include <windows.h>
#include <cstdarg>

class CStopwatch {
public:
    explicit CStopwatch(const char* format = nullptr, int threshold = -1, HRESULT* result = nullptr);
    ~CStopwatch();
    CStopwatch(const CStopwatch&) = delete;
    CStopwatch& operator=(const CStopwatch&) = delete;

    // Milliseconds since the start (plus laps), at most 2,147,483,647 on the counter.
    LONGLONG Elapsed();
    HRESULT Restart();
    // "%d.%03ds" from 1000 ms up, else "%03dms", in the stopwatch's text field.
    char* ElapsedText();
    char* FormatMs(LONGLONG ms);
    // Carries the time since the start over into the offset.
    void AddLap();
    // Moves the start back by ms milliseconds (the elapsed time grows by ms).
    void MoveStart(LONGLONG ms);
    HRESULT Reset(const char* format);
    void TraceIfOver(LONGLONG threshold, const char* format, ...) __attribute__((format(ms_printf, 3, 4)));
    void TraceElapsedIfOver(LONGLONG threshold, const char* format);

private:
    HRESULT Start();
    LONGLONG StartCount() const { return __atomic_load_n(&m_startCount, __ATOMIC_RELAXED); }

    char* m_format;         // process-heap copy, or null
    LONGLONG m_frequency;   // 0 until queried
    LONGLONG m_startCount;  // all bits set when the counter failed
    LONGLONG m_offset;
    DWORD m_startTicks;
    char m_text[50];
    int m_threshold;
};
