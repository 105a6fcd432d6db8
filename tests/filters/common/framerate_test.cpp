// The upstream frame-rate search across filters, on hand-wired pins: Wine has no filter
// whose input carries a video type upstream of a demultiplexer.
#include <gtest/gtest.h>
#include <vector>
#include "tests/filters/common/videotypes.h"
#include "filters/common/graphutil.h"

using namespace vt;

namespace {
// Tests the upstream frame-rate search on fake filters and pins that are wired by hand.
// FakePin::Link gives two pins each other as peer and the same media type; a search can then move
// from a pin to its peer, to the peer's filter and on to that filter's other pins. Pins and
// filters are locals of the test, so their reference counts are constants; the enumerator is
// allocated for each EnumPins call and deletes itself on its last Release.
class FakeFilter;

// A pin with a fixed direction, peer and connection type.
class FakePin : public IPin {
public:
    FakePin(FakeFilter* f, PIN_DIRECTION d) : filter(f), dir(d) {}
    FakeFilter* filter;
    PIN_DIRECTION dir;
    FakePin* peer = nullptr;
    CMediaType type;
    // Writes both ends, so either pin reports the same peer relation and type. Both pins must live
    // as long as the link is used.
    static void Link(FakePin* out, FakePin* in, const CMediaType& mt) {
        out->peer = in;
        in->peer = out;
        out->type = mt;
        in->type = mt;
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) { *ppv = this; return S_OK; }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // AddRef and Release return fixed values and never destroy anything, so smart pointers in the
    // tested code can hold a pin that lives on the stack.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    STDMETHODIMP ConnectedTo(IPin** pin) override {
        *pin = peer;
        // An unconnected pin has already stored null in the result, along with the error.
        return peer ? S_OK : VFW_E_NOT_CONNECTED;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override {
        if (!peer) return VFW_E_NOT_CONNECTED;
        // The copy has a format block of its own, which the caller must free.
        return CopyMediaType(mt, &type);
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* d) override { *d = dir; return S_OK; }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
    STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
    STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }
};

class FakeEnum final : public IEnumPins {
public:
    // Copies the list, so a later change to the filter's pins does not affect a running
    // enumeration.
    explicit FakeEnum(const std::vector<FakePin*>& p) : pins(p) {}
    std::vector<FakePin*> pins;
    size_t next = 0;
    // The first reference belongs to the caller of EnumPins.
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override { *ppv = nullptr; return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself.
        const LONG r = --refs;
        if (r == 0) delete this;
        return r;
    }
    // Gives one pin per call whatever number is asked for. At the end it returns S_FALSE and
    // leaves both outputs untouched.
    STDMETHODIMP Next(ULONG, IPin** pin, ULONG* got) override {
        if (next >= pins.size()) return S_FALSE;
        *pin = pins[next++];
        if (got) *got = 1;
        return S_OK;
    }
    STDMETHODIMP Skip(ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP Reset() override { next = 0; return S_OK; }
    STDMETHODIMP Clone(IEnumPins**) override { return E_NOTIMPL; }
};

class FakeFilter : public IBaseFilter {
public:
    std::vector<FakePin*> pins;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override { *ppv = nullptr; return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetClassID(CLSID* c) override { *c = GUID_NULL; return S_OK; }
    STDMETHODIMP Stop() override { return S_OK; }
    STDMETHODIMP Pause() override { return S_OK; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return S_OK; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* s) override { *s = State_Stopped; return S_OK; }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock** c) override { *c = nullptr; return S_OK; }
    STDMETHODIMP EnumPins(IEnumPins** e) override { *e = new FakeEnum(pins); return S_OK; }
    STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
};

// Defined here because turning a FakeFilter pointer into an IBaseFilter pointer needs the complete
// class.
STDMETHODIMP FakePin::QueryPinInfo(PIN_INFO* info) {
    // A real pin adds a reference for the caller here; with the constant count of FakeFilter the
    // caller's Release needs no counterpart.
    info->pFilter = filter;
    info->dir = dir;
    info->achName[0] = 0;
    return S_OK;
}

// source -> [decoder: idle video input, audio input, video input] -> renderer; the
// renderer's connection has no usable frame time, the decoder's video input has 25 fps.
TEST(FrameRateSearch, FollowsConnectedVideoInputsUpstream) {
    FakeFilter source, decoder, renderer, audioSource;
    FakePin srcOut(&source, PINDIR_OUTPUT), audioOut(&audioSource, PINDIR_OUTPUT);
    FakePin idle(&decoder, PINDIR_INPUT), audioIn(&decoder, PINDIR_INPUT), videoIn(&decoder, PINDIR_INPUT),
        decOut(&decoder, PINDIR_OUTPUT);
    FakePin renIn(&renderer, PINDIR_INPUT);
    source.pins = { &srcOut };
    // The order matters: the unconnected pin and the audio pin come first, so the search has to
    // pass over both to reach the video input.
    decoder.pins = { &idle, &audioIn, &videoIn, &decOut };
    renderer.pins = { &renIn };
    CMediaType audio(&MEDIATYPE_Audio);
    FakePin::Link(&audioOut, &audioIn, audio);
    // Frame times are in units of 100 ns: 10000000 / 400000 = 25 frames per second.
    FakePin::Link(&srcOut, &videoIn, Vih(MEDIASUBTYPE_YUY2, Header(64, 48, 16, FOURCC_YUY2), 400000));
    // The time of -1 gives no rate, so a search that starts at the renderer cannot stop at its own
    // connection.
    FakePin::Link(&decOut, &renIn, Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB), -1));

    double fps = 0;
    // From the renderer's input the search crosses to the decoder and finds the rate on its third
    // input.
    EXPECT_EQ(FindFrameRateOfPin(&renIn, &fps), S_OK);
    EXPECT_DOUBLE_EQ(fps, 25.0);
    fps = 0;
    // Starting at the filter needs no downstream connection and gives the same rate.
    EXPECT_EQ(FindFrameRateOfFilter(&decoder, &fps), S_OK);
    EXPECT_DOUBLE_EQ(fps, 25.0);
    // Nothing upstream has a rate: the search ends at the source and fails.
    videoIn.type = srcOut.type = decOut.type;
    // Both video connections now carry -1, and the source filter has no input pin through which
    // the search could go on.
    EXPECT_TRUE(FAILED(FindFrameRateOfPin(&renIn, &fps)));
    // A pin that is not connected gives its error at once.
    EXPECT_EQ(FindFrameRateOfPin(&idle, &fps), VFW_E_NOT_CONNECTED);
}
}  // namespace
