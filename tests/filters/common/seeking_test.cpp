// The filter's seeking part and the pins' pass-through, against a derived
// filter double that records every repositioning.
#include <gtest/gtest.h>
#include "filters/common/passthru.h"
#include "filters/common/seeking.h"

namespace {

// Stands in for a filter without a graph. Objects live on the stack or inside another object, so
// the reference counts are fixed numbers and Release destroys nothing.
class TestSeeking : public CSeeking {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return SeekingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // The duration is 10 s in 100-ns units.
    STDMETHODIMP GetDuration(LONGLONG* d) override { *d = 100000000; return S_OK; }
    STDMETHODIMP GetCurrentPosition(LONGLONG* c) override { *c = StoredCurrent(); return S_OK; }
    // Keeps the flush flag of each call, so the vector's size counts the repositionings. The
    // unusual success code 0x1234 lets a test see that SetPositions and SetRate hand this result
    // on.
    HRESULT UpdateCurrentPosition(BOOL flush) override { updates.push_back(flush); return 0x1234; }
    // Frames of 0.1 s.
    HRESULT ConvertToReferenceTime(LONGLONG frame, LONGLONG* t) override { *t = frame * 1000000; return S_OK; }
    // Integer division drops a started frame: 2.59 s, or 25900000 units, is frame 25.
    HRESULT ConvertFromReferenceTime(LONGLONG t, LONGLONG* frame) override { *frame = t / 1000000; return S_OK; }
    std::vector<BOOL> updates;
};

const LONGLONG kSecond = 10000000;

}  // namespace

// The steps share one object, so each expected position depends on the calls before it.
TEST(Seeking, SetPositionsFlagsAndStops) {
    TestSeeking s;
    LONGLONG cur = 5 * kSecond, stop = 0;
    // The stop variable holds 0, but NoPositioning means it is not used, so the stored stop stays
    // at its maximum.
    EXPECT_EQ(s.SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning), (HRESULT)0x1234);
    EXPECT_EQ(s.StoredCurrent(), 5 * kSecond);
    EXPECT_EQ(s.StoredStop(), 0x7FFFFFFFFFFFFFFFLL);  // kept
    ASSERT_EQ(s.updates.size(), 1u);
    EXPECT_TRUE(s.updates[0]);
    stop = 2 * kSecond;
    // An incremental stop counts from the current position: 5 s plus 2 s gives 7 s. NoFlush
    // arrives in UpdateCurrentPosition as FALSE.
    s.SetPositions(&cur, AM_SEEKING_AbsolutePositioning | AM_SEEKING_NoFlush, &stop, 3 /* incremental */);
    EXPECT_EQ(s.StoredStop(), 7 * kSecond);
    EXPECT_FALSE(s.updates[1]);
    cur = kSecond;
    // A relative current position is added to the stored one: 5 s plus 1 s gives 6 s.
    s.SetPositions(&cur, AM_SEEKING_RelativePositioning, nullptr, AM_SEEKING_NoPositioning);
    EXPECT_EQ(s.StoredCurrent(), 6 * kSecond);
    // Positioning bits 3 on the current position: refused, nothing changes.
    cur = 9 * kSecond;
    EXPECT_EQ(s.SetPositions(&cur, 3, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(s.StoredCurrent(), 6 * kSecond);
    // A null pointer is an error only together with flags that need its value. Above, a null stop
    // with NoPositioning was accepted.
    EXPECT_EQ(s.SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_POINTER);
    // ReturnTime writes the new position back in 100-ns units, also in frame format.
    ASSERT_EQ(s.SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    // Changing the format converts the stored position as well: 60000000 units divided by 1000000
    // per frame is frame 60.
    EXPECT_EQ(s.StoredCurrent(), 60);
    LONGLONG frame = 25;
    // The caller's variable goes in as frame 25 and comes back as 25000000 units, while the object
    // itself keeps 25.
    s.SetPositions(&frame, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, nullptr, 0);
    EXPECT_EQ(frame, 25 * 1000000);
    EXPECT_EQ(s.StoredCurrent(), 25);
    ASSERT_EQ(s.SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(s.StoredCurrent(), 25 * 1000000);
}

TEST(Seeking, RatesSegmentsAndQueries) {
    TestSeeking s;
    // A new object runs at rate 1.0, so this call must not reach UpdateCurrentPosition.
    EXPECT_EQ(s.SetRate(1.0), S_OK);  // the rate in use: nothing happens
    EXPECT_TRUE(s.updates.empty());
    EXPECT_EQ(s.SetRate(0), E_INVALIDARG);  // the base accepts only positive rates
    EXPECT_EQ(s.SetRate(2.0), (HRESULT)0x1234);
    // With rate -1, current 10 s and the stop at the maximum: 10 s back to 0.
    EXPECT_EQ(s.SetRate(-1.0), E_INVALIDARG);  // the base refuses; a derived filter may accept
    LONGLONG cur = 10 * kSecond;
    LONGLONG a, b;
    double r;
    // Replaces the rate check so that any rate except 0 passes, which makes reverse playback
    // reachable.
    struct Negative : TestSeeking { BOOL CheckRate(double rate) override { return rate != 0; } } n;
    n.SetPositions(&cur, AM_SEEKING_AbsolutePositioning, nullptr, 0);
    ASSERT_EQ(n.SetRate(-1.0), (HRESULT)0x1234);
    // In reverse the segment runs downwards, so its start of 10 s is greater than its end of 0.
    EXPECT_EQ(n.GetCurrentSegment(&a, &b, &r), S_OK);
    EXPECT_EQ(a, 10 * kSecond);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(r, -1.0);
    // The first call records the segment and returns FALSE. With the same segment recorded,
    // GetCurrentSegment returns 1, which is S_FALSE, and a second CacheSegment returns TRUE.
    // Clearing the record makes the segment count as new again.
    EXPECT_FALSE(n.CacheSegment(State_Paused));   // recorded
    EXPECT_EQ(n.GetCurrentSegment(&a, &b, &r), 1);  // unchanged since
    EXPECT_TRUE(n.CacheSegment(State_Paused));
    n.ClearCachedSegment();
    EXPECT_EQ(n.GetCurrentSegment(&a, &b, &r), S_OK);

    // The call reduces the mask to the supported bits, and its result tells how much was left:
    // nothing of 0x40, a part of 0x41, the whole of 0x3F.
    DWORD caps = 0x40;
    EXPECT_EQ(s.CheckCapabilities(&caps), E_FAIL);
    EXPECT_EQ(caps, 0u);
    caps = 0x41;
    EXPECT_EQ(s.CheckCapabilities(&caps), S_FALSE);
    EXPECT_EQ(caps, 1u);
    caps = 0x3F;
    EXPECT_EQ(s.CheckCapabilities(&caps), S_OK);
    EXPECT_EQ(s.IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(s.IsFormatSupported(&TIME_FORMAT_BYTE), S_FALSE);
    EXPECT_EQ(s.SetTimeFormat(&TIME_FORMAT_BYTE), E_FAIL);
    LONGLONG t = 0;
    // 5 s are 50000000 units, which is frame 50. The target format is given before the source.
    EXPECT_EQ(s.ConvertTimeFormat(&t, &TIME_FORMAT_FRAME, 5 * kSecond, &TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(t, 50);
    EXPECT_EQ(s.ConvertTimeFormat(&t, &TIME_FORMAT_BYTE, 5, nullptr), E_INVALIDARG);
    EXPECT_EQ(s.GetAvailable(&a, &b), E_NOTIMPL);
}

namespace {
// An owner that answers the private seeking identifier with a TestSeeking.
class SeekingOwner : public IBaseFilter {
public:
    // Public, so the test can read the recorded updates behind the pins.
    TestSeeking seeking;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        // The private identifier is answered with the IMediaSeeking interface, through which the
        // pins then forward their calls. Other identifiers are refused.
        if (IsEqualIID(riid, IID_IVornFilterSeeking)) return seeking.SeekingQueryInterface(IID_IMediaSeeking, ppv);
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override { return E_NOTIMPL; }
    STDMETHODIMP Pause() override { return E_NOTIMPL; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    STDMETHODIMP EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
};
// Makes the pins' part usable without a real pin. As in TestSeeking, the fixed reference counts
// leave the lifetime to the enclosing scope.
class TestPassThru : public CFilterPassThru {
public:
    explicit TestPassThru(IBaseFilter* owner) : CFilterPassThru(owner, nullptr) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return PassThruQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};
}  // namespace

// Two pins share one filter. Both answer queries through it, but a seek arriving at both must move
// it once.
TEST(PassThru, OnlyTheMainPinMovesTheFilter) {
    SeekingOwner owner;
    TestPassThru main(&owner), other(&owner);
    // The other object is left as constructed and acts as the main pin.
    other.SetMainSeekingPin(FALSE);
    IMediaSeeking* ms = nullptr;
    ASSERT_EQ(main.PassThruQueryInterface(IID_IMediaSeeking, (void**)&ms), S_OK);
    // Identifiers that the pass-through does not serve give E_NOTIMPL here, not E_NOINTERFACE.
    EXPECT_EQ(main.PassThruQueryInterface(IID_IPin, (void**)&ms), E_NOTIMPL);
    LONGLONG cur = 3 * kSecond;
    // The secondary pin reports success although it forwards nothing, so a caller that seeks on
    // both pins sees no error.
    EXPECT_EQ(other.SetPositions(&cur, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    EXPECT_EQ(other.SetRate(0.5), S_OK);
    EXPECT_TRUE(owner.seeking.updates.empty());  // no effect
    EXPECT_EQ(main.SetPositions(&cur, AM_SEEKING_AbsolutePositioning, nullptr, 0), (HRESULT)0x1234);
    EXPECT_EQ(owner.seeking.updates.size(), 1u);
    LONGLONG pos = 0;
    // Set through the main pin and read through the other, which shows that both reach the same
    // filter state.
    EXPECT_EQ(other.GetCurrentPosition(&pos), S_OK);  // the pin does not answer, the filter does
    EXPECT_EQ(pos, 3 * kSecond);
    LONGLONG d = 0;
    EXPECT_EQ(other.GetDuration(&d), S_OK);
    EXPECT_EQ(d, 100000000);
    // Without a filter seeking every call is E_NOTIMPL, SetPositions E_POINTER.
    TestPassThru orphan(nullptr);
    EXPECT_EQ(orphan.GetDuration(&d), E_NOTIMPL);
    EXPECT_EQ(orphan.SetPositions(&cur, 0, nullptr, 0), E_POINTER);
    EXPECT_EQ(orphan.SetRate(1.0), E_NOTIMPL);
}
