// A pass-through filter between a file source and a demultiplexer (PlayGraph's
// between filter): its input takes the source's IAsyncReader, its output hands
// the same reader on (with the source's media type) and counts the reads and
// the bytes they ask for, so that a benchmark or a test can say how much of its
// file a graph read.
#pragma once
#include "platform/streams.h"

class CCountingInPin;
class CCountingOutPin;

// Lock: m_lock is the filter and pin lock; the counters are interlocked.
class CCountingReader : public CBaseFilter {
public:
    CCountingReader();
    ~CCountingReader() override;
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    // Bytes asked of SyncRead, SyncReadAligned and Request since the last Reset, and their calls.
    LONGLONG Bytes() const { return m_bytes; }
    LONGLONG Reads() const { return m_reads; }
    void Reset() { m_bytes = 0; m_reads = 0; }
    void Count(LONGLONG bytes) {
        InterlockedExchangeAdd64(&m_bytes, bytes);
        InterlockedIncrement64(&m_reads);
    }

private:
    friend class CCountingInPin;
    friend class CCountingOutPin;
    CCritSec m_lock;
    CCountingInPin* m_in;
    CCountingOutPin* m_out;
    volatile LONGLONG m_bytes = 0, m_reads = 0;
};
