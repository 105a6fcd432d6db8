// The process-wide trace writer: one object that every module of the process
// carrying the trace facility finds through a named 8-byte mapping, so their
// lines interleave in one buffer and one file. A timer-queue timer writes the
// buffer to the file every 500 ms, outside the lock.
//
// The object lives on the process heap and its fields, in order, are shared
// with the other modules (built by other compilers too), so nothing here may
// be virtual and the field order and types are fixed:
//   0 lock (OwnerLock, 32 bytes), 32 buffer, 40 write stopwatch (96 bytes),
//   136 reference count, 140 timer queue, 144 timer, 148 timer owner mark,
//   152 callback busy counter, 156 directory fallback allowed; 160 bytes.
//
// Locks: m_lock guards the buffer pointer and the timer fields; the file is
// written without it. Reference count, busy counter and the queue field change
// only atomically.
#pragma once
#include <windows.h>
#include "filters/common/heapbuffer.h"
#include "filters/common/ownerlock.h"
#include "filters/common/stopwatch.h"

class CTraceWriter {
public:
    // Made on the process heap by Create; freed by the last Release.
    static CTraceWriter* Create();

    void Append(const char* line);
    // Writes what is buffered; the timer form skips when the last write is at most 50 ms old.
    void Flush(BOOL timerForm);
    // Writes one block to the trace file (opened, appended and closed), with the
    // directory fallback and the sharing-violation retries.
    void WriteToFile(const BYTE* bytes, int length);
    LONG AddRef();
    // Gives up one reference: writes and drops the buffer, deletes this module's
    // timer; frees the writer at 0. Returns the new count.
    LONG Release();
    // Creates the queue and the 500 ms timer when there is no queue yet.
    void StartTimer();
    // Release's write-out and timer removal without touching the count.
    void Close();
    // Writes a buffer's bytes, empties it and restarts the write stopwatch.
    void WriteBuffer(CBaseBuffer* buffer);

    // For tests.
    CHeapBuffer* Buffer() const { return m_buffer; }
    HANDLE TimerQueue() const { return m_timerQueue; }
    const void* TimerOwnerMark() const { return m_timerOwner; }
    LONG RefCount() const { return m_refCount; }
    BOOL FallbackAllowed() const { return m_fallbackAllowed; }

private:
    CTraceWriter();
    ~CTraceWriter();
    // Steps shared by Release and Close; FALSE when the lock could not be had.
    BOOL CloseSteps();
    // Writes the buffer when it holds bytes, then destroys it.
    void DropBuffer();

    friend void CALLBACK TraceTimerCallback(PVOID writer, BOOLEAN fired);

    OwnerLock m_lock;
    CHeapBuffer* m_buffer;
    CStopwatch m_writeWatch;
    volatile LONG m_refCount;
    HANDLE volatile m_timerQueue;
    HANDLE m_timer;
    const void* m_timerOwner;
    volatile LONG m_busy;
    BOOL m_fallbackAllowed;
};

// The timer's callback: flushes when no other callback (or release) is inside.
void CALLBACK TraceTimerCallback(PVOID writer, BOOLEAN fired);
