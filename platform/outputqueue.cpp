/*
 * Passes samples, segments and stream ends to a downstream pin, either on the caller's thread or
 * as packets in a list that one worker thread empties in order. The worker gathers samples into a
 * batch of its own and sends what it has gathered before it acts on a control packet. The first
 * delivery result other than S_OK is kept in m_hr and turns later samples away. A flush is
 * BeginFlush followed by EndFlush, which waits for the worker to go idle before it accepts samples
 * again. Destruction queues an exit packet and joins the thread.
 */
#include "platform/outputqueue.h"

// Writes *phr only on failure, so the caller must set it to S_OK beforehand. A batch size below 1
// becomes 1, which Loop relies on: with 0, even an empty batch would count as full.
COutputQueue::COutputQueue(IPin* inputPin, HRESULT* phr, BOOL autoMode, BOOL queue, LONG batchSize, BOOL batchExact,
                           LONG listSize, DWORD priority, bool)
    : m_dwQueueThreadId(0), m_pPin(inputPin), m_pInputPin(nullptr), m_lBatchSize(batchSize > 0 ? batchSize : 1),
      m_bBatchExact(batchExact), m_lListSize(listSize > 0 ? listSize : 1), m_hThread(nullptr), m_hWake(nullptr),
      m_hIdle(nullptr), m_waiting(false), m_idle(true), m_hEventPop(nullptr), m_head(0), m_bFlushing(FALSE),
      m_bSendAnyway(FALSE), m_hr(S_OK) {
    if (!m_pPin) {
        if (phr) *phr = E_POINTER;
        return;
    }
    // The reference is taken before anything else can fail; the destructor releases it after an
    // early return too.
    m_pPin->AddRef();
    HRESULT hr = m_pPin->QueryInterface(IID_IMemInputPin, (void**)&m_pInputPin);
    if (FAILED(hr)) {
        if (phr) *phr = hr;
        return;
    }
    // In automatic mode the queue runs a thread only when downstream can block.
    if (autoMode) queue = m_pInputPin->ReceiveCanBlock() == S_OK;
    // From here on a null m_hThread is what marks direct mode: the other methods test it and not
    // the constructor's arguments.
    if (!queue) return;
    m_hWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Manual reset and initially set, to match m_idle, which starts true; SetIdle skips unchanged
    // states, so the two must agree from the start.
    m_hIdle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!m_hWake || !m_hIdle) {
        if (phr) *phr = E_OUTOFMEMORY;
        return;
    }
    DWORD id = 0;
    m_hThread = CreateThread(nullptr, 0, &COutputQueue::ThreadProc, this, 0, &id);
    if (!m_hThread) {
        if (phr) *phr = HRESULT_FROM_WIN32(GetLastError());
        return;
    }
    SetThreadPriority(m_hThread, (int)priority);
}

COutputQueue::~COutputQueue() {
    if (m_hThread) {
        {
            // Freeing and pushing under one hold of the lock makes the exit packet the next one
            // the thread takes. A batch it has already gathered is still delivered before it
            // exits.
            CAutoLock l(this);
            FreePackets();
            Push({ kExit, nullptr, 0, 0, 0 });
        }
        // The pins and events may be let go only after the thread has ended, since Loop uses them
        // until then.
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    {
        CAutoLock l(this);
        FreePackets();
    }
    if (m_hWake) CloseHandle(m_hWake);
    if (m_hIdle) CloseHandle(m_hIdle);
    if (m_pInputPin) m_pInputPin->Release();
    if (m_pPin) m_pPin->Release();
}

DWORD WINAPI COutputQueue::ThreadProc(LPVOID param) { return static_cast<COutputQueue*>(param)->Loop(); }

// Fails only when the list cannot grow; the packet's sample then still belongs to the caller. The
// consumed front is dropped only once the whole list has been taken: with 3 packets and m_head at
// 2, the new packet goes in as the fourth.
bool COutputQueue::Push(const Packet& p) {
    // Compact the consumed front before growing.
    if (m_head > 0 && m_head == m_list.GetCount()) {
        m_list.SetCount(0);
        m_head = 0;
    }
    if (!m_list.Add(p)) return false;
    Wake();
    return true;
}

void COutputQueue::Wake() {
    if (!m_waiting) return;
    // Cleared here and not by the thread, so that several packets pushed before it runs cost one
    // SetEvent. The event is auto reset and remembers the signal if the thread has not reached its
    // wait yet.
    m_waiting = false;
    SetEvent(m_hWake);
}

void COutputQueue::SetIdle(bool idle) {
    if (idle == m_idle) return;
    m_idle = idle;
    if (idle) SetEvent(m_hIdle);
    else ResetEvent(m_hIdle);
}

void COutputQueue::FreePackets() {
    // Starts at m_head because the slots before it were taken by the thread, which now owns their
    // samples.
    for (size_t i = m_head; i < m_list.GetCount(); ++i)
        if (m_list[i].kind == kSample && m_list[i].sample) m_list[i].sample->Release();
    m_list.SetCount(0);
    m_head = 0;
}

void COutputQueue::DeliverBatch(IMediaSample** batch, long n) {
    if (n <= 0) return;
    // A batch of one goes through Receive: some pins (Wine's Sample Grabber among
    // them) refuse ReceiveMultiple until the graph runs, while the renderer behind
    // them waits for a first sample to finish pausing.
    long done = 0;
    HRESULT hr = n == 1 ? m_pInputPin->Receive(batch[0]) : m_pInputPin->ReceiveMultiple(batch, n, &done);
    // Called outside the lock and before the releases, so an override can still read the samples.
    OnSamplesDelivered(batch, n, hr);
    for (long i = 0; i < n; ++i) batch[i]->Release();
    // S_FALSE counts as a refusal as well. Only the first such result is kept; later ones do not
    // replace it.
    if (hr != S_OK) {
        CAutoLock l(this);
        if (m_hr == S_OK) m_hr = hr;
    }
}

DWORD COutputQueue::Loop() {
    m_dwQueueThreadId = GetCurrentThreadId();
    CGrowArray<IMediaSample*> batch;
    for (;;) {
        Packet p;
        bool have = false, flushBatch = false;
        {
            CAutoLock l(this);
            if (m_head < m_list.GetCount()) {
                // The slot is not removed, only passed over; Push or FreePackets reclaims it
                // later.
                p = m_list[m_head++];
                have = true;
                SetIdle(false);
                if (m_hEventPop) SetEvent(m_hEventPop);
            }
            // A partial batch goes out when nothing more is queued (unless exact batching is asked).
            flushBatch = !have && batch.GetCount() > 0 && (!m_bBatchExact || m_bSendAnyway);
            if (!have && !flushBatch) {
                if (batch.GetCount() == 0) SetIdle(true);
                // Told under the lock, so that a packet pushed from now on wakes the thread.
                m_waiting = true;
            }
        }
        if (!have && !flushBatch) {
            WaitForSingleObject(m_hWake, INFINITE);
            continue;
        }
        if (have && p.kind == kSample) {
            BOOL drop;
            {
                CAutoLock l(this);
                // Checked again here because a flush or a failed delivery may have come after
                // ReceiveMultiple accepted the sample.
                drop = m_bFlushing || m_hr != S_OK;
            }
            if (drop) p.sample->Release();
            else if (!batch.Add(p.sample)) p.sample->Release();
            // With a batch size of 3, the first two samples stay in the batch and the third sends
            // all three. A dropped sample leaves the count as it was.
            if ((LONG)batch.GetCount() >= m_lBatchSize) {
                DeliverBatch(batch.GetData(), (long)batch.GetCount());
                batch.SetCount(0);
            }
            continue;
        }
        // Control packets keep their order behind the samples sent before them.
        DeliverBatch(batch.GetData(), (long)batch.GetCount());
        batch.SetCount(0);
        // Reached without a packet when only a partial batch was due; the list is then looked at
        // again.
        if (!have) continue;
        switch (p.kind) {
        case kEndOfStream: m_pPin->EndOfStream(); break;
        case kNewSegment: m_pPin->NewSegment(p.start, p.stop, p.rate); break;
        case kSendAnyway: break;
        case kExit: {
            CAutoLock l(this);
            SetIdle(true);
            return 0;
        }
        default: break;
        }
    }
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
    long done = 0;
    return ReceiveMultiple(&sample, 1, &done);
}

// Takes over the references of the whole array, whatever the result. While flushing it releases
// them and returns S_FALSE, and after a refused delivery it returns that earlier result.
HRESULT COutputQueue::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (processed) *processed = 0;
    if (!m_hThread) {
        // Direct mode: deliver now (in batches of the batch size).
        HRESULT result;
        {
            CAutoLock l(this);
            result = m_bFlushing ? S_FALSE : m_hr;
        }
        if (result != S_OK) {
            for (long i = 0; i < count; ++i) samples[i]->Release();
            return result;
        }
        for (long i = 0; i < count;) {
            // Five samples with a batch size of 2 go out as 2, 2 and 1, and *processed moves
            // through 2, 4 and 5.
            long n = count - i < m_lBatchSize ? count - i : m_lBatchSize;
            DeliverBatch(samples + i, n);
            i += n;
            if (processed) *processed = i;
        }
        CAutoLock l(this);
        return m_hr;
    }
    CAutoLock l(this);
    if (m_bFlushing || m_hr != S_OK) {
        HRESULT hr = m_bFlushing ? S_FALSE : m_hr;
        for (long i = 0; i < count; ++i) samples[i]->Release();
        return hr;
    }
    for (long i = 0; i < count; ++i) {
        if (!Push({ kSample, samples[i], 0, 0, 0 })) {
            // Samples before i are already queued and stay there; only the rest are released. If
            // the third of four fails, *processed is 2.
            for (long j = i; j < count; ++j) samples[j]->Release();
            return E_OUTOFMEMORY;
        }
        if (processed) ++*processed;
    }
    return S_OK;
}

void COutputQueue::EOS() {
    if (!m_hThread) {
        m_pPin->EndOfStream();
        return;
    }
    CAutoLock l(this);
    // Queued behind the samples already sent, so that the peer sees the end only after them.
    Push({ kEndOfStream, nullptr, 0, 0, 0 });
}

void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!m_hThread) {
        m_pPin->NewSegment(start, stop, rate);
        return;
    }
    CAutoLock l(this);
    Push({ kNewSegment, nullptr, start, stop, rate });
}

void COutputQueue::SendAnyway() {
    if (!m_hThread) return;
    CAutoLock l(this);
    // Stays set until EndFlush or Reset, so later partial batches also go out under exact
    // batching. The packet itself makes the thread send what it holds now.
    m_bSendAnyway = TRUE;
    Push({ kSendAnyway, nullptr, 0, 0, 0 });
}

void COutputQueue::BeginFlush() {
    {
        CAutoLock l(this);
        // The flag is set in the same hold of the lock that empties the list, so no sample can
        // slip in between.
        m_bFlushing = TRUE;
        if (m_hThread) FreePackets();
    }
    // Downstream flushes at once, which also unblocks a Receive in progress.
    m_pPin->BeginFlush();
}

void COutputQueue::EndFlush() {
    // Whatever the thread still holds it drops while flushing is set.
    if (m_hThread) {
        {
            CAutoLock l(this);
            Wake();
        }
        WaitForSingleObject(m_hIdle, INFINITE);
    }
    m_pPin->EndFlush();
    // The flag and the last result are cleared only after downstream has ended its flush; until
    // then ReceiveMultiple keeps turning samples away.
    CAutoLock l(this);
    m_bFlushing = FALSE;
    m_bSendAnyway = FALSE;
    m_hr = S_OK;
}

// Leaves the flushing flag alone, and does not touch samples the thread has already moved into its
// batch.
void COutputQueue::Reset() {
    CAutoLock l(this);
    if (m_hThread) FreePackets();
    m_hr = S_OK;
    m_bSendAnyway = FALSE;
}

BOOL COutputQueue::IsIdle() {
    CAutoLock l(this);
    if (!m_hThread) return TRUE;
    // Both tests are needed: m_idle turns false only when the thread takes a packet, so one just
    // pushed shows in the list alone.
    return m_head == m_list.GetCount() && m_idle;
}
