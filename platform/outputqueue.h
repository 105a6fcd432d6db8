// Output queue: delivers samples, segments and stream ends to a downstream
// input pin, either directly or from a thread of its own so that a blocking
// downstream Receive does not hold the sender. Samples are sent in batches
// through ReceiveMultiple, a batch of one through Receive; after a downstream
// result other than S_OK further samples are dropped (and that result
// returned) until a flush or Reset.
// Lock: the queue's own critical section (its base) guards the packet list,
// the flushing flag, the last result and the thread's waiting and idle states;
// delivery runs outside it. The thread is woken only when it waits, and the
// idle event set or reset only when that state changes: each costs a server
// round trip under Wine, and a packet goes in for every sample.
#pragma once
#include "platform/critsec.h"
#include "platform/growarray.h"
#include <strmif.h>

class COutputQueue : public CCritSec {
public:
    COutputQueue(IPin* inputPin, HRESULT* phr, BOOL autoMode = TRUE, BOOL queue = TRUE, LONG batchSize = 1,
                 BOOL batchExact = FALSE, LONG listSize = 10, DWORD priority = THREAD_PRIORITY_NORMAL,
                 bool flushingOpt = false);
    virtual ~COutputQueue();

    // Right after every downstream delivery of a batch, before the samples are released.
    virtual void OnSamplesDelivered(IMediaSample** samples, long count, HRESULT hr) {}

    void BeginFlush();
    void EndFlush();
    void EOS();
    void SendAnyway();
    void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // Takes the sample and its reference.
    HRESULT Receive(IMediaSample* sample);
    HRESULT ReceiveMultiple(IMediaSample** samples, long count, long* processed);
    void Reset();
    BOOL IsIdle();
    void SetPopEvent(HANDLE ev) { m_hEventPop = ev; }
    BOOL IsQueued() const { return m_hThread != nullptr; }

    DWORD m_dwQueueThreadId;

private:
    enum Kind { kSample, kEndOfStream, kNewSegment, kSendAnyway, kExit };
    struct Packet { Kind kind; IMediaSample* sample; REFERENCE_TIME start, stop; double rate; };
    static DWORD WINAPI ThreadProc(LPVOID param);
    DWORD Loop();
    bool Push(const Packet& p);  // under the lock; wakes the thread when it waits
    void Wake();                 // under the lock: signals the thread when it waits
    void SetIdle(bool idle);     // under the lock
    void DeliverBatch(IMediaSample** batch, long n);
    void FreePackets();          // under the lock

    IPin* m_pPin;
    IMemInputPin* m_pInputPin;
    LONG m_lBatchSize;
    BOOL m_bBatchExact;
    LONG m_lListSize;
    HANDLE m_hThread;
    HANDLE m_hWake;        // auto reset: set when packets come while the thread waits
    HANDLE m_hIdle;        // manual reset: set while the thread holds nothing
    bool m_waiting;        // the thread waits (or is about to) for m_hWake
    bool m_idle;           // the state m_hIdle shows
    HANDLE m_hEventPop;    // optional: set when the thread takes packets
    CGrowArray<Packet> m_list;
    size_t m_head;
    BOOL m_bFlushing;
    BOOL m_bSendAnyway;
    HRESULT m_hr;
    CGrowArray<IMediaSample*> m_directBatch;
};
