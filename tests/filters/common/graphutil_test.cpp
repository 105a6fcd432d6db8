// The graph helpers in real Wine graphs: File Source (Async) into the Null Renderer,
// through the Sample Grabber, and into a stub demultiplexer offering video types.
#include <gtest/gtest.h>
#include <string>
#include "support/graph.h"
#include "support/host.h"
#include "support/media.h"
#include "support/stubdmx.h"
#include "tests/filters/common/videotypes.h"
#include "filters/common/graphutil.h"
#include "filters/common/sysutil.h"

using namespace vt;

namespace {
// Exercises the graph helpers on live graphs: names and classes of filters, recorded pin chains,
// reconnection in stopped and running graphs, and frame rates. WineChain connects a file source to
// the Null Renderer, with or without a Sample Grabber between them, while StubVideoGraph puts a
// demultiplexer with one chosen video type there. A chain is recorded before it is disconnected
// and its records are released only after it is connected again, since they hold the pins and
// filters needed for that.
std::string SmallFile(const std::string& name) {
    const std::string path = host::ScratchDir() + "/" + name;
    host::WriteFile(path, std::vector<uint8_t>(9000, 0x5A));
    return path;
}

// A stub demultiplexer whose output offers one video type.
class CVideoStubDmx : public CStubDmx {
public:
    CVideoStubDmx(HRESULT* phr, const CMediaType& offered) : CStubDmx(phr), m_offered(offered) {}
    // Only position 0 of a pin index of 1 or more yields the type; any other request ends the
    // list, so negotiation has a single type to try.
    HRESULT GetPinMediaType(int pinIndex, int position, CMediaType* mt) override {
        if (pinIndex < 1 || position != 0) return VFW_S_NO_MORE_ITEMS;
        return mt->Set(m_offered);
    }
private:
    // Kept as a copy, so the type passed to the constructor need not outlive it.
    CMediaType m_offered;
};

// The graph is the first member and therefore destroyed last, after the pin and filter references.
// Without a grabber, grabber, grabIn and grabOut stay null.
struct WineChain {
    graph::Graph g;
    CComPtr<IBaseFilter> grabber, renderer;
    CComPtr<IPin> srcOut, grabIn, grabOut, nullIn;
    // File Source -> [Sample Grabber ->] Null Renderer, connected explicitly.
    HRESULT Build(const std::string& file, bool withGrabber) {
        HRESULT hr;
        if (FAILED(hr = g.Create()) || FAILED(hr = g.AddSource(host::WinPath(file)))) return hr;
        if (FAILED(hr = g.AddNew(CLSID_NullRenderer, L"Null", &renderer))) return hr;
        // Detach and Attach move the reference out of the temporary without changing the count.
        srcOut.Attach(graph::FindPin(g.source, PINDIR_OUTPUT).Detach());
        nullIn.Attach(graph::FindPin(renderer, PINDIR_INPUT).Detach());
        if (!withGrabber) return g.builder->ConnectDirect(srcOut, nullIn, nullptr);
        if (FAILED(hr = g.AddNew(CLSID_SampleGrabber, L"Grabber", &grabber))) return hr;
        grabIn.Attach(graph::FindPin(grabber, PINDIR_INPUT).Detach());
        grabOut.Attach(graph::FindPin(grabber, PINDIR_OUTPUT).Detach());
        if (FAILED(hr = g.builder->ConnectDirect(srcOut, grabIn, nullptr))) return hr;
        return g.builder->ConnectDirect(grabOut, nullIn, nullptr);
    }
};

// False for an unconnected pin as well as for another peer. Both sides are IPin pointers, so
// comparing addresses is enough here.
bool IsConnectedTo(IPin* a, IPin* b) {
    CComPtr<IPin> peer;
    return a->ConnectedTo(&peer) == S_OK && peer.p == b;
}

TEST(GraphHelpers, ClassesNamesAndKinds) {
    graph::ComScope com;
    WineChain c;
    ASSERT_EQ(c.Build(SmallFile("names.bin"), false), S_OK);
    CLSID clsid = {};
    EXPECT_EQ(GetPinFilterClassId(c.nullIn, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_NullRenderer));
    EXPECT_EQ(GetPinFilterClassId(c.srcOut, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_AsyncReader));
    EXPECT_EQ(GetDownstreamRendererKind(c.nullIn), 0);
    EXPECT_EQ(PinMediaKind(c.nullIn), 3);  // a stream
    BSTR name = GetPinFilterName(c.nullIn);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, L"Null");
    // The returned string belongs to the caller.
    SysFreeString(name);
    EXPECT_TRUE(PinFilterNameIs(c.nullIn, L"Null"));
    // The whole name has to match; a leading part is not enough.
    EXPECT_FALSE(PinFilterNameIs(c.nullIn, L"Nul"));

    CComPtr<IFilterGraph> fg;
    c.g.builder->QueryInterface(IID_IFilterGraph, (void**)&fg);
    EXPECT_TRUE(GraphHasFilterClass(fg, CLSID_NullRenderer));
    EXPECT_TRUE(GraphHasFilterClass(fg, CLSID_AsyncReader));
    EXPECT_FALSE(GraphHasFilterClass(fg, CLSID_VideoRenderer));
    EXPECT_FALSE(GraphHasFamilyFilter(fg));
    EXPECT_FALSE(FindUdpSourceFilter(fg));
    CComPtr<IBaseFilter> udp;
    // A Null Renderer under this graph name is enough for the search to succeed, where it failed
    // just before: the name decides, not the class.
    ASSERT_EQ(c.g.AddNew(CLSID_NullRenderer, L"VORN MPEG2 Transport UDP Source", &udp), S_OK);
    EXPECT_TRUE(FindUdpSourceFilter(fg));
    CComPtr<IPin> idle = graph::FindPin(udp, PINDIR_INPUT);
    // A pin without a connection has kind 0.
    EXPECT_EQ(PinMediaKind(idle), 0);

    // A filter of the family's own class.
    HRESULT hr = S_OK;
    CStubDmx* stub = new CStubDmx(&hr);
    CComPtr<IBaseFilter> stubFilter = static_cast<IBaseFilter*>(stub);
    ASSERT_EQ(c.g.AddFilter(stubFilter, L"Stub"), S_OK);
    // The stub does not count as a family filter, although the next check finds it by its class.
    EXPECT_FALSE(GraphHasFamilyFilter(fg));
    EXPECT_TRUE(GraphHasFilterClass(fg, CLSID_StubDmx));

    char text[128];
    EXPECT_EQ(GetFilterDisplayName(stubFilter, text, sizeof(text)), S_OK);
    EXPECT_STREQ(text, "Stub");  // no registered class name: the graph name
    EXPECT_EQ(GetFilterDisplayName(c.renderer, text, sizeof(text)), S_OK);
    EXPECT_STREQ(text, "Null Renderer");  // the registered class name before the graph name
    // A pin is passed in place of a filter, and the failed interface query is reported to the
    // caller.
    EXPECT_EQ(GetFilterDisplayName(c.nullIn, text, sizeof(text)), E_NOINTERFACE);
}

TEST(GraphHelpers, RecordsAndReleasesChains) {
    graph::ComScope com;
    WineChain c;
    ASSERT_EQ(c.Build(SmallFile("chain.bin"), true), S_OK);
    // Baseline for the checks below: recording must raise the count and releasing must bring it
    // back to exactly this value.
    const ULONG before = GetRefCount(c.renderer);
    PinChainRecord records[4] = {};
    int count = 0;
    ASSERT_EQ(RecordPinChain(c.srcOut, records, 4, &count), S_OK);
    // One record for each connection: source to grabber, then grabber to renderer.
    ASSERT_EQ(count, 2);
    EXPECT_TRUE(records[0].upstreamFilter == c.g.source.p);
    EXPECT_TRUE(records[0].outputPin == c.srcOut.p);
    EXPECT_TRUE(records[0].inputPin == c.grabIn.p);
    EXPECT_TRUE(records[0].downstreamFilter == c.grabber.p);
    EXPECT_TRUE(records[1].outputPin == c.grabOut.p);
    EXPECT_TRUE(records[1].downstreamFilter == c.renderer.p);
    EXPECT_EQ(records[1].downstreamFilterRefs, 1);
    EXPECT_GT(GetRefCount(c.renderer), before);
    ReleasePinChain(records, count);
    EXPECT_EQ(GetRefCount(c.renderer), before);

    // An array too small for the chain is never written past its end.
    PinChainRecord small[2] = {};
    // Fills the second record with a marker. The call is told there is room for one record only,
    // so the marker must still be there afterwards.
    std::memset(&small[1], 0xAB, sizeof(small[1]));
    count = 0;
    EXPECT_EQ(RecordPinChain(c.srcOut, small, 1, &count), E_OUTOFMEMORY);
    // The record that did fit is counted despite the error, and its references must be released as
    // after a success.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(((BYTE*)&small[1])[0], 0xAB);
    ReleasePinChain(small, count);
    EXPECT_EQ(GetRefCount(c.renderer), before);

    // A pin without a connection: one empty record.
    CComPtr<IBaseFilter> spare;
    ASSERT_EQ(c.g.AddNew(CLSID_SampleGrabber, L"Spare", &spare), S_OK);
    count = 0;
    EXPECT_EQ(RecordPinChain(graph::FindPin(spare, PINDIR_OUTPUT), records, 4, &count), S_OK);
    EXPECT_EQ(count, 1);
    // The null output pin marks the record as empty, even though the array held real pins earlier.
    EXPECT_EQ(records[0].outputPin, nullptr);
    EXPECT_EQ(DisconnectPinChain(nullptr, 1), E_POINTER);
    // A chain of zero records is an invalid argument, not an empty success.
    EXPECT_EQ(ReconnectRecordedChain(c.g.builder, nullptr, records, 0), E_INVALIDARG);
}

TEST(GraphHelpers, ReconnectsAChainAfterStopAndRunsAgain) {
    graph::ComScope com;
    WineChain c;
    ASSERT_EQ(c.Build(SmallFile("reconnect.bin"), true), S_OK);
    ASSERT_TRUE(SUCCEEDED(c.g.control->Run()));
    OAFilterState state;
    // Waits up to a second, because Run may return before the graph has reached the new state.
    c.g.control->GetState(1000, &state);
    ASSERT_EQ(state, State_Running);
    // Called on a running graph. The checks that follow require the graph to be running again and
    // both connections to be back.
    EXPECT_EQ(ReconnectPinChain(c.g.builder, c.srcOut, nullptr), S_OK);
    c.g.control->GetState(1000, &state);
    EXPECT_EQ(state, State_Running);
    EXPECT_TRUE(IsConnectedTo(c.srcOut, c.grabIn));
    EXPECT_TRUE(IsConnectedTo(c.grabOut, c.nullIn));
    EXPECT_EQ(c.g.control->Stop(), S_OK);

    // Stopped: the chain is rebuilt and the graph stays stopped.
    EXPECT_EQ(RebuildPinChain(c.g.builder, c.grabOut), S_OK);
    EXPECT_TRUE(IsConnectedTo(c.grabOut, c.nullIn));
    c.g.control->GetState(1000, &state);
    EXPECT_EQ(state, State_Stopped);
    // Disconnected by hand, the recorded chain connects again.
    PinChainRecord records[4] = {};
    int count = 0;
    // The records hold references, so the pins and filters stay reachable while nothing connects
    // them.
    ASSERT_EQ(RecordPinChain(c.srcOut, records, 4, &count), S_OK);
    ASSERT_EQ(DisconnectPinChain(records, count), S_OK);
    EXPECT_FALSE(IsConnectedTo(c.srcOut, c.grabIn));
    EXPECT_FALSE(IsConnectedTo(c.grabOut, c.nullIn));
    // Needs the same records that were used to disconnect, which is why they are released only
    // after this call.
    EXPECT_EQ(ReconnectRecordedChain(c.g.builder, nullptr, records, count), S_OK);
    EXPECT_TRUE(IsConnectedTo(c.srcOut, c.grabIn));
    EXPECT_TRUE(IsConnectedTo(c.grabOut, c.nullIn));
    ReleasePinChain(records, count);
    DisconnectPin(c.grabOut);
    EXPECT_FALSE(IsConnectedTo(c.grabOut, c.nullIn));
    CComPtr<IPin> peer;
    // DisconnectPin has to clear the peer as well; IPin::Disconnect alone would leave the
    // renderer's pin believing it is connected.
    EXPECT_EQ(c.nullIn->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(RebuildPinChain(c.g.builder, c.grabOut), S_OK);  // not connected: nothing to do
    EXPECT_EQ(ReconnectPinChain(nullptr, c.srcOut, nullptr), E_POINTER);
}

// The source feeds the stub, whose single video type goes to the Null Renderer. The dmx pointer is
// borrowed and lives through dmxFilter.
struct StubVideoGraph {
    graph::Graph g;
    CVideoStubDmx* dmx = nullptr;
    CComPtr<IBaseFilter> dmxFilter, renderer;
    CComPtr<IPin> srcOut, dmxIn, dmxOut, nullIn;
    // The proposal concerns only the last connection, from stub to renderer. Its result is
    // returned, so a test can expect a refused type as the result of Build.
    HRESULT Build(const std::string& file, const CMediaType& offered, const AM_MEDIA_TYPE* proposal = nullptr) {
        HRESULT hr;
        if (FAILED(hr = g.Create()) || FAILED(hr = g.AddSource(host::WinPath(file)))) return hr;
        hr = S_OK;
        dmx = new CVideoStubDmx(&hr, offered);
        dmxFilter = static_cast<IBaseFilter*>(dmx);
        if (FAILED(hr = g.AddFilter(dmxFilter, L"Stub"))) return hr;
        srcOut.Attach(graph::FindPin(g.source, PINDIR_OUTPUT).Detach());
        dmxIn.Attach(graph::FindPin(dmxFilter, PINDIR_INPUT).Detach());
        if (FAILED(hr = g.builder->ConnectDirect(srcOut, dmxIn, nullptr))) return hr;
        if (FAILED(hr = g.AddNew(CLSID_NullRenderer, L"Null", &renderer))) return hr;
        dmxOut.Attach(graph::FindPin(dmxFilter, PINDIR_OUTPUT).Detach());
        nullIn.Attach(graph::FindPin(renderer, PINDIR_INPUT).Detach());
        // With a null proposal the pins settle on the offered type; otherwise the stub's output
        // must accept the given one.
        return g.builder->ConnectDirect(dmxOut, nullIn, proposal);
    }
};

TEST(GraphHelpers, FrameRatesOfVideoConnections) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    // The test needs ffmpeg for its input file. The rates checked below come from the offered
    // media types and not from this file.
    const std::string file = media::Make("rate.mp4", "-f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v mpeg4");
    ASSERT_FALSE(file.empty());
    // A frame time of 0 means none given, as in the comparison: 30 frames per second, not infinity.
    struct { REFERENCE_TIME time; double fps; } cases[] = {
        { 400000, 25.0 }, { 333667, 10000000.0 / 333667 }, { 0, 10000000.0 / 333333 } };
    for (const auto& k : cases) {
        // A new graph for each case, since the offered type is fixed when the stub is constructed.
        StubVideoGraph s;
        ASSERT_EQ(s.Build(file, Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB), k.time)), S_OK);
        double fps = 0;
        EXPECT_EQ(FindFrameRateOfPin(s.nullIn, &fps), S_OK);
        // 333667 gives about 29.97 frames per second, and a time of 0 is replaced by 333333, which
        // gives just over 30.
        EXPECT_DOUBLE_EQ(fps, k.fps);
        EXPECT_EQ(PinMediaKind(s.nullIn), 1);
    }
    // A video type without a format block: the default frame time.
    CMediaType bare(&MEDIATYPE_Video);
    // Only the major type and subtype are set, so there is no header from which a frame time could
    // be read.
    bare.subtype = MEDIASUBTYPE_RGB24;
    StubVideoGraph s;
    ASSERT_EQ(s.Build(file, bare), S_OK);
    double fps = 0;
    EXPECT_EQ(FindFrameRateOfPin(s.nullIn, &fps), S_OK);
    EXPECT_DOUBLE_EQ(fps, 10000000.0 / 333333);
    // A negative frame time sends the search upstream, where the stream input has no video.
    StubVideoGraph neg;
    ASSERT_EQ(neg.Build(file, Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB), -1)), S_OK);
    // The only input further up is the stub's stream input, so the search runs out and must fail.
    EXPECT_TRUE(FAILED(FindFrameRateOfPin(neg.nullIn, &fps)));
    EXPECT_EQ(FindFrameRateOfPin(graph::FindPin(neg.renderer, PINDIR_INPUT), nullptr), E_POINTER);
}

// The output pin accepts a downstream proposal through the tolerant comparison.
TEST(GraphHelpers, TolerantComparisonInPinNegotiation) {
    graph::ComScope com;
    const std::string file = SmallFile("negotiate.bin");
    CMediaType offered = Vih(MEDIASUBTYPE_RGB24, Header(640, 480, 24, BI_RGB), 400000);
    // 640 by 480 is itself 4:3, so the shape agrees with the offer. The other header format and a
    // frame time one unit longer are differences the comparison must tolerate.
    CMediaType square = Vih2(MEDIASUBTYPE_RGB24, Header(640, 480, 24, BI_RGB), 4, 3, 400001);
    // Size and frame time match the offer, but 16:9 contradicts 640 by 480: 640 * 9 is 5760 and
    // 480 * 16 is 7680.
    CMediaType wide = Vih2(MEDIASUBTYPE_RGB24, Header(640, 480, 24, BI_RGB), 16, 9, 400000);
    {
        StubVideoGraph s;
        ASSERT_EQ(s.Build(file, offered, &square), S_OK);
        AM_MEDIA_TYPE mt = {};
        ASSERT_EQ(s.nullIn->ConnectionMediaType(&mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo2));  // the proposal was taken
        // ConnectionMediaType allocated the format block; it has to be freed before mt is filled
        // again below.
        FreeMediaType(mt);
        // Reconnecting the chain with a new type after a stop.
        CMediaType top = Vih(MEDIASUBTYPE_RGB24, Header(640, 480, 24, BI_RGB), 400000);
        // The target rectangle marks the new type. Reading 640 back from the renderer shows that
        // this type was used for the new connection.
        SetRect(&V1(top)->rcTarget, 0, 0, 640, 480);
        ASSERT_EQ(ReconnectPinChainInGraph(s.g.builder, s.dmxOut, &top), S_OK);
        ASSERT_EQ(s.nullIn->ConnectionMediaType(&mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
        EXPECT_EQ(((VIDEOINFOHEADER*)mt.pbFormat)->rcTarget.right, 640);
        FreeMediaType(mt);
        CLSID clsid;
        // After the reconnection the same two pins must still lead to their own filters.
        EXPECT_EQ(GetPinFilterClassId(s.nullIn, &clsid), S_OK);
        EXPECT_TRUE(IsEqualGUID(clsid, CLSID_NullRenderer));
        EXPECT_EQ(GetPinFilterClassId(s.dmxOut, &clsid), S_OK);
        EXPECT_TRUE(IsEqualGUID(clsid, CLSID_StubDmx));
    }
    {
        StubVideoGraph s;
        // The source side connects as before; the code comes from the last connection, where the
        // proposal is refused.
        EXPECT_EQ(s.Build(file, offered, &wide), VFW_E_TYPE_NOT_ACCEPTED);
    }
}
}  // namespace

namespace {
// Running File Source -> stub demultiplexer -> Null Renderer: the chain from the
// demultiplexer's output is reconnected with a new type and the graph runs again.
TEST(GraphHelpers, ReconnectsTheDemultiplexerOutputWhileRunning) {
    graph::ComScope com;
    StubVideoGraph s;
    CMediaType offered = Vih(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB), 400000);
    ASSERT_EQ(s.Build(SmallFile("running.bin"), offered), S_OK);
    PinChainRecord records[4] = {};
    int count = 0;
    ASSERT_EQ(RecordPinChain(s.srcOut, records, 4, &count), S_OK);
    EXPECT_EQ(count, 2);  // source -> stub, stub -> renderer
    // The recording goes through the demultiplexer, from its input pin to the connection at its
    // output.
    EXPECT_TRUE(records[1].upstreamFilter == s.dmxFilter.p);
    ReleasePinChain(records, count);

    ASSERT_TRUE(SUCCEEDED(s.g.control->Run()));
    // The aspect is given as 64 to 48, the picture's own proportions, so only the header format
    // differs from the offer.
    CMediaType square = Vih2(MEDIASUBTYPE_RGB24, Header(64, 48, 24, BI_RGB), 64, 48, 400000);
    // Only the part from the stub's output onwards is reconnected, while the graph is running.
    EXPECT_EQ(ReconnectPinChain(s.g.builder, s.dmxOut, &square), S_OK);
    OAFilterState st = State_Stopped;
    s.g.control->GetState(1000, &st);  // the graph's state: the renderer still waits for a sample
    EXPECT_EQ(st, State_Running);
    EXPECT_TRUE(IsConnectedTo(s.dmxOut, s.nullIn));
    AM_MEDIA_TYPE mt = {};
    ASSERT_EQ(s.nullIn->ConnectionMediaType(&mt), S_OK);
    // The stub offers FORMAT_VideoInfo, so this format can only come from the type passed to the
    // reconnection.
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo2));
    FreeMediaType(mt);
    double fps = 0;
    EXPECT_EQ(FindFrameRateOfPin(s.nullIn, &fps), S_OK);
    // The rate is also found in the larger header: 10000000 / 400000 = 25.
    EXPECT_DOUBLE_EQ(fps, 25.0);
    EXPECT_EQ(s.g.control->Stop(), S_OK);
}
}  // namespace
