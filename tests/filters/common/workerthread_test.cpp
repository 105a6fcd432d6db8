// The worker thread's request channel and the output queue, on their own.
#include <gtest/gtest.h>
#include "platform/amthread.h"
#include "platform/outputqueue.h"
#include "support/graph.h"
#include "tools/graphkit/recordingsink.h"

namespace {
class EchoWorker : public CAMThread {
public:
    DWORD ThreadProc() override {
        for (;;) {
            DWORD r = GetRequest();
            if (r == 7) {
                // The request taken is no longer pending (checked before the reply, while
                // the caller is still blocked and cannot have sent the next one); after
                // replying, looks for the next request without taking it, as the push loop does.
                idleCheck = CheckRequest(nullptr, 0);
                Reply(70);
                while (!CheckRequest(&pendingSeen, 0)) Sleep(1);
                continue;
            }
            if (r == 99) {
                // A request to call itself: refused instead of waiting for ever.
                selfCall = CallWorker(1);
                Reply(0);
                continue;
            }
            Reply(r * 10);
            if (r == 2) return 0;
        }
    }
    DWORD selfCall = 0;
    BOOL idleCheck = TRUE;
    DWORD pendingSeen = 0;
};
}  // namespace

TEST(WorkerThread, RequestsRepliesAndSelfCalls) {
    EchoWorker w;
    EXPECT_EQ(w.CallWorker(1), (DWORD)E_FAIL);  // no worker yet
    ASSERT_TRUE(w.Create());
    EXPECT_FALSE(w.Create());  // one exists
    EXPECT_EQ(w.CallWorker(3), 30u);
    EXPECT_EQ(w.CallWorker(99), 0u);
    EXPECT_EQ(w.selfCall, (DWORD)E_UNEXPECTED);
    // Nothing pending once a request is taken; the next request is seen pending, and stays so.
    EXPECT_EQ(w.CallWorker(7), 70u);
    EXPECT_EQ(w.CallWorker(3), 30u);
    EXPECT_FALSE(w.idleCheck);
    EXPECT_EQ(w.pendingSeen, 3u);
    EXPECT_EQ(w.CallWorker(2), 20u);  // the worker ends after replying
    w.Close();
    EXPECT_FALSE(w.ThreadExists());
}

TEST(OutputQueue, QueuedDeliveryKeepsOrderAndFlushes) {
    graph::ComScope com;
    CRecordingSink* sink = new CRecordingSink();
    CComPtr<IBaseFilter> hold = static_cast<IBaseFilter*>(sink);
    // The queue talks to the sink's IMemInputPin directly; the sink is not connected,
    // so it refuses samples, which shows how a downstream failure sticks.
    CComPtr<IMemAllocator> alloc;
    ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
    ALLOCATOR_PROPERTIES want = { 8, 64, 1, 0 }, got;
    ASSERT_EQ(alloc->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    HRESULT hr = S_OK;
    COutputQueue* q = new COutputQueue(sink->InputPin(), &hr, FALSE, TRUE, 1, FALSE, 10, THREAD_PRIORITY_NORMAL, false);
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(q->IsQueued());
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(q->Receive(s), S_OK);  // queued
    q->SendAnyway();
    for (int i = 0; i < 200 && !q->IsIdle(); ++i) Sleep(5);
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(q->Receive(s), VFW_E_NOT_CONNECTED);  // the downstream result sticks
    q->BeginFlush();
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(q->Receive(s), S_FALSE);  // flushing: dropped
    q->EndFlush();
    q->EOS();
    q->NewSegment(1, 2, 1.0);
    for (int i = 0; i < 200 && !q->IsIdle(); ++i) Sleep(5);
    delete q;  // its thread ends; every sample went back to the allocator
    EXPECT_EQ(sink->endOfStreams, 1);
    EXPECT_EQ(sink->beginFlushes, 1);
    EXPECT_EQ(sink->endFlushes, 1);
    ASSERT_EQ(sink->segments.size(), 1u);
    EXPECT_EQ(alloc->Decommit(), S_OK);
}
