// A sink filter with one input pin that accepts any media type and records
// every sample it receives (times, size, flags, MD5 of the payload), segments,
// flushes and end of stream. Used by the player and the tests.
#pragma once
#include "platform/streams.h"
#include "tools/graphkit/md5.h"
#include <string>
#include <vector>

struct SinkSample {
    LONGLONG index = 0;
    REFERENCE_TIME start = 0, stop = 0;
    bool hasTime = false, hasStop = false;
    LONGLONG mediaStart = -1, mediaStop = -1;
    long size = 0;
    bool sync = false, discontinuity = false, preroll = false;
    std::string md5;
    std::vector<BYTE> data;  // kept only when asked
};

class CRecordingSink;

class CRecordingSinkPin : public CBaseInputPin {
public:
    CRecordingSinkPin(CRecordingSink* sink, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
private:
    CRecordingSink* m_sink;
};

class CRecordingSink : public CBaseFilter {
public:
    explicit CRecordingSink(bool keepData = false);
    ~CRecordingSink() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // Waits until end of stream arrived (or timeout); true when it did.
    bool WaitForEndOfStream(DWORD timeoutMs);
    IPin* InputPin() { return &m_pin; }

    // Recorded under m_dataLock; copy with Snapshot while streaming.
    std::vector<SinkSample> Snapshot();
    std::vector<SinkSample> samples;
    struct Segment { REFERENCE_TIME start, stop; double rate; };
    std::vector<Segment> segments;
    int endOfStreams = 0, beginFlushes = 0, endFlushes = 0;
    // Samples and segments recorded when the last EndFlush arrived (what follows is the new segment's).
    size_t samplesAtEndFlush = 0, segmentsAtEndFlush = 0;
    LONGLONG bytes = 0;
    bool keepData;
    // MD5 of every payload (off for throughput measurements).
    bool hashPayload = true;
    // Optional: a sample is refused (result) once this many were received (0 = never).
    int refuseAfter = 0;
    HRESULT refuseWith = S_FALSE;
    // Optional delay per sample, to make upstream delivery block.
    DWORD delayMs = 0;
    void Clear();

    CCritSec m_dataLock;
private:
    friend class CRecordingSinkPin;
    CCritSec m_filterLock;
    CRecordingSinkPin m_pin;
    HANDLE m_eos;
};
