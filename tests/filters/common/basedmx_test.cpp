// The demultiplexer spine on its own: pins, output-pin management, buffer
// negotiation, services and the pending-error extension.
#include <gtest/gtest.h>
#include "support/graph.h"
#include "support/stubdmx.h"

namespace {

// Drives a stub demultiplexer by direct calls, outside a filter graph, and compares each answer
// with a fixed value. Every test opens the COM scope before the holder, so the filter's reference
// is given back while COM is still up. The holder takes that one reference through IBaseFilter and
// releases it through the same interface. A recording allocator stands in for a real one, so that
// buffer negotiation can be judged by what was asked of it.
struct FilterHolder {
    explicit FilterHolder(int capacity = 16) {
        HRESULT hr = S_OK;
        f = new CStubDmx(&hr, capacity);
        static_cast<IBaseFilter*>(f)->AddRef();
    }
    ~FilterHolder() { static_cast<IBaseFilter*>(f)->Release(); }
    CStubDmx* f;
};

// Gives "(null)" for a missing pin or a missing name, so that a wrong index shows up as a failed
// comparison and not as a crash.
std::wstring PinName(CBasePin* pin) { return pin && pin->Name() ? pin->Name() : L"(null)"; }

// Records what SetProperties was asked for.
class RecordingAllocator : public IMemAllocator {
public:
    // Holds the latest request only; a second negotiation overwrites the first.
    ALLOCATOR_PROPERTIES asked = {};
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are fixed because the object lives on the test's stack: Release must never delete
    // it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Reports the request back as the actual properties, as an allocator that grants everything
    // would.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* r, ALLOCATOR_PROPERTIES* a) override { asked = *r; *a = *r; return S_OK; }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
};

}  // namespace

TEST(BaseDmx, PinsAreNamedAndMadeOnDemand) {
    graph::ComScope com;
    FilterHolder h(4);
    EXPECT_EQ(h.f->GetPinCount(), 1);
    EXPECT_EQ(h.f->GetPin(-1), nullptr);
    // Pin 0 is the input, so output i is found at pin i + 1.
    EXPECT_EQ(PinName(h.f->GetPin(0)), L"Input 01");
    EXPECT_EQ(h.f->GetPin(1), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.f->AddOutputPin(FALSE), S_OK);
    EXPECT_EQ(h.f->AddOutputPin(TRUE), S_OK);
    EXPECT_EQ(h.f->AddOutputPin(FALSE), E_FAIL);  // at capacity
    EXPECT_EQ(h.f->GetPinCount(), 5);
    // The pin added with TRUE gets a leading tilde, which tells the graph builder not to render it
    // automatically. It still takes the next number in the sequence.
    const wchar_t* names[] = { L"Output 01", L"Output 02", L"Output 03", L"~Output 04" };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(PinName(h.f->GetPin(i + 1)), names[i]);
        EXPECT_EQ(h.f->GetOutputPin(i)->OutputIndex(), i);
    }
    EXPECT_EQ(h.f->GetPin(5), nullptr);
    EXPECT_EQ(h.f->GetPinDirection(0), PINDIR_INPUT);
    EXPECT_EQ(h.f->GetPinDirection(2), PINDIR_OUTPUT);
    // The cast is needed because -1, the answer for an index without a pin, is not a PIN_DIRECTION
    // enumerator.
    EXPECT_EQ((int)h.f->GetPinDirection(9), -1);

    // The version has to move when pins go away, since that is how a pin enumerator notices that
    // its list is out of date.
    const LONG version = h.f->GetPinVersion();
    EXPECT_EQ(h.f->RemoveOutputPins(), S_OK);
    EXPECT_EQ(h.f->GetPinCount(), 1);
    EXPECT_NE(h.f->GetPinVersion(), version);
    const LONG after = h.f->GetPinVersion();
    h.f->RemoveOutputPins();  // none left: nothing changes
    EXPECT_EQ(h.f->GetPinVersion(), after);
}

TEST(BaseDmx, CapacityGrowsAndKeepsPins) {
    graph::ComScope com;
    FilterHolder h(1);
    ASSERT_EQ(h.f->AddOutputPin(FALSE), S_OK);
    // Kept to prove that growing the capacity carries the same pin object over and does not make a
    // new one.
    CBaseDmxOutputPin* first = h.f->GetOutputPin(0);
    EXPECT_EQ(h.f->AddOutputPin(FALSE), E_FAIL);
    EXPECT_EQ(h.f->SetOutputPinCapacity(3), S_OK);
    EXPECT_EQ(h.f->SetOutputPinCapacity(2), S_OK);  // already larger
    EXPECT_EQ(h.f->AddOutputPin(FALSE), S_OK);
    EXPECT_EQ(h.f->GetOutputPin(0), first);
    EXPECT_EQ(PinName(h.f->GetPin(2)), L"Output 02");
}

TEST(BaseDmx, DecideBufferSizeRaisesTheRequest) {
    graph::ComScope com;
    FilterHolder h;
    RecordingAllocator alloc;
    // The members are count, size, alignment and prefix. The count rises from 1 to 2, the size
    // from 100 to 8192 and the alignment from 0 to 4, while the prefix of 16 is dropped to 0.
    ALLOCATOR_PROPERTIES req = { 1, 100, 0, 16 };
    EXPECT_EQ(h.f->DecideBufferSize(1, &alloc, &req), S_OK);
    EXPECT_EQ(alloc.asked.cBuffers, 2);
    EXPECT_EQ(alloc.asked.cbBuffer, 8192);
    EXPECT_EQ(alloc.asked.cbAlign, 4);
    EXPECT_EQ(alloc.asked.cbPrefix, 0);
    // Count and size are already above those minimums, so they pass through unchanged.
    ALLOCATOR_PROPERTIES big = { 5, 100000, 1, 0 };
    h.f->DecideBufferSize(1, &alloc, &big);
    EXPECT_EQ(alloc.asked.cBuffers, 5);
    EXPECT_EQ(alloc.asked.cbBuffer, 100000);
    EXPECT_EQ(h.f->DecideBufferSize(1, nullptr, &req), E_POINTER);
}

TEST(BaseDmx, ServicesWithoutTap) {
    graph::ComScope com;
    FilterHolder h;
    IUnknown* unk = nullptr;
    EXPECT_EQ(h.f->QueryService(CLSID_DmxStreamTap, IID_IUnknown, (void**)&unk), E_NOINTERFACE);
    EXPECT_EQ(h.f->QueryService(CLSID_DmxStreamTap, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(h.f->GetService(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(h.f->GetTypeInfoCount(nullptr), E_NOTIMPL);
    CComPtr<IServiceProvider> sp;
    EXPECT_EQ(static_cast<IBaseFilter*>(h.f)->QueryInterface(IID_IServiceProvider, (void**)&sp), S_OK);
    CComPtr<IServiceProvider2> sp2;
    EXPECT_EQ(static_cast<IBaseFilter*>(h.f)->QueryInterface(IID_IServiceProvider2, (void**)&sp2), S_OK);
    FILTER_STATE st;
    EXPECT_EQ(h.f->GetState(INFINITE, &st), S_OK);
    EXPECT_EQ(st, State_Stopped);
    EXPECT_EQ(h.f->Stop(), S_OK);  // stopped already
}

TEST(PendingError, ParksTakesAndReports) {
    graph::ComScope com;
    FilterHolder h;
    EXPECT_EQ(h.f->SetPendingError(0), 0);
    EXPECT_EQ(h.f->SetPendingError(E_FAIL), HR_PENDING_ERROR);
    // The notifying error has a place of its own and does not replace the E_FAIL parked before it.
    EXPECT_EQ(h.f->SetPendingErrorAndNotify(E_ABORT), HR_PENDING_ERROR_NOTIFY);
    EXPECT_EQ(h.f->TakePendingError(S_OK), E_FAIL);  // the plain one, both cleared
    // With nothing parked, the caller's own code comes back.
    EXPECT_EQ(h.f->TakePendingError(S_FALSE), S_FALSE);
    EXPECT_EQ(h.f->SetPendingErrorAndNotify(0), 0);
    // Outside a graph: no event sink, the code comes back.
    EXPECT_EQ(h.f->NotifyGraphOfError(E_UNEXPECTED), E_UNEXPECTED);

    ASSERT_EQ(h.f->AddOutputPin(FALSE), S_OK);
    CBaseDmxOutputPin* pin = h.f->GetOutputPin(0);
    EXPECT_EQ(pin->SetPendingError(E_FAIL), HR_PENDING_ERROR);
    // A parked error wins over the code passed in, and is handed out once: the last call below
    // gets its S_FALSE back.
    EXPECT_EQ(pin->OnError(S_OK), E_FAIL);
    EXPECT_EQ(pin->SetPendingErrorAndNotify(E_ABORT), HR_PENDING_ERROR_NOTIFY);
    EXPECT_EQ(pin->OnError(S_OK), E_ABORT);
    EXPECT_EQ(pin->OnError(S_FALSE), S_FALSE);
}
