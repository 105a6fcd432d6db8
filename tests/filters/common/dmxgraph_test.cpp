// The spine in a real Wine filter graph: File Source (Async) into a stub
// demultiplexer, its output into the Null Renderer; states, errors, the tap.
#include <gtest/gtest.h>
#include <algorithm>
#include "support/graph.h"
#include "support/host.h"
#include "support/recordingtap.h"
#include "support/stubdmx.h"

namespace {

// Builds real filter graphs around a stub demultiplexer and checks connection, state changes,
// error events, end of stream and the tap. PatternFile writes the input, StubGraph::Build wires
// the source to the stub and, if asked, the stub to the Null Renderer; the tests then drive the
// graph through its control interface or call the stub and its pins directly. Each test opens its
// ComScope before it creates a graph, so the graph's interfaces are released while COM is still
// initialized.
std::string PatternFile(const std::string& name, size_t size) {
    std::vector<uint8_t> data(size);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is (1792 + 1) & 0xFF = 1. Data read from a wrong offset therefore shows up in the
    // comparison.
    for (size_t i = 0; i < size; ++i) data[i] = (uint8_t)((i * 7 + i / 251) & 0xFF);
    const std::string path = host::ScratchDir() + "/" + name;
    host::WriteFile(path, data);
    return path;
}

// Members are destroyed in reverse order, so the renderer and dmxFilter references go before the
// graph itself.
struct StubGraph {
    graph::Graph g;
    // Borrowed pointer for calls outside IBaseFilter; it is valid as long as dmxFilter or the
    // graph holds the filter.
    CStubDmx* dmx = nullptr;
    CComPtr<IBaseFilter> dmxFilter, renderer;
    // Stops at the first failing step and returns its code. With render false no renderer is added
    // and the stub's output stays unconnected, free for a test to use.
    HRESULT Build(const std::string& file, bool render = true) {
        HRESULT hr = g.Create();
        if (FAILED(hr)) return hr;
        if (FAILED(hr = g.AddSource(host::WinPath(file)))) return hr;
        hr = S_OK;
        dmx = new CStubDmx(&hr);
        dmxFilter = static_cast<IBaseFilter*>(dmx);
        if (FAILED(hr = g.AddFilter(dmxFilter, L"Stub"))) return hr;
        CComPtr<IPin> out = graph::FindPin(g.source, PINDIR_OUTPUT);
        CComPtr<IPin> in = graph::FindPin(dmxFilter, PINDIR_INPUT);
        // A direct connection inserts no other filters between the two pins; the null type leaves
        // the media type to the pins.
        if (FAILED(hr = g.builder->ConnectDirect(out, in, nullptr))) return hr;
        if (!render) return S_OK;
        if (FAILED(hr = g.AddNew(CLSID_NullRenderer, L"Null", &renderer))) return hr;
        CComPtr<IPin> dmxOut = graph::FindPin(dmxFilter, PINDIR_OUTPUT);
        CComPtr<IPin> rin = graph::FindPin(renderer, PINDIR_INPUT);
        return g.builder->ConnectDirect(dmxOut, rin, nullptr);
    }
};

}  // namespace

TEST(DmxGraph, ConnectsRunsAndReadsTheFile) {
    graph::ComScope com;
    const std::string file = PatternFile("spine.bin", 20000);
    std::vector<uint8_t> expect;
    ASSERT_TRUE(host::ReadFile(file, &expect));
    StubGraph sg;
    ASSERT_EQ(sg.Build(file), S_OK);
    EXPECT_EQ(sg.dmx->connects, 1);
    ASSERT_EQ(sg.dmx->GetOutputPinCount(), 1);
    EXPECT_TRUE(sg.dmx->GetOutputPin(0)->IsConnected());

    CComPtr<IBufferedAsyncReader> reader;
    // Attach takes over the reference that came with the returned pointer and adds none, so the
    // smart pointer's release balances it.
    reader.Attach(sg.dmx->GetInputReader());
    ASSERT_TRUE(reader != nullptr);
    LONGLONG total = 0, avail = 0;
    EXPECT_EQ(reader->Length(&total, &avail), S_OK);
    EXPECT_EQ(total, 20000);
    // Reads of odd sizes straddling every block edge give the file's bytes.
    std::vector<uint8_t> got(expect.size());
    for (LONGLONG pos = 0; pos < total;) {
        // The length is clipped so that no read asks for bytes past the end: 20000 bytes give
        // twenty reads of 977 and a last one of 460.
        LONG n = (LONG)std::min<LONGLONG>(977, total - pos);
        ASSERT_EQ(reader->SyncRead(pos, n, got.data() + pos), S_OK) << pos;
        pos += n;
    }
    EXPECT_EQ(got, expect);

    // The renderer completes its pause only on a sample, so the graph may answer S_FALSE.
    EXPECT_TRUE(SUCCEEDED(sg.g.control->Pause()));
    EXPECT_TRUE(SUCCEEDED(sg.g.control->Run()));
    FILTER_STATE st;
    // The filter is asked directly and without waiting, because the graph as a whole can still be
    // in transition while the renderer waits for a sample.
    sg.dmxFilter->GetState(0, &st);
    EXPECT_EQ(st, State_Running);
    EXPECT_TRUE(SUCCEEDED(sg.g.control->Pause()));
    EXPECT_EQ(sg.g.control->Stop(), S_OK);
    sg.dmxFilter->GetState(0, &st);
    EXPECT_EQ(st, State_Stopped);
}

TEST(DmxGraph, NotifiedErrorReachesTheGraphAsAbort) {
    graph::ComScope com;
    StubGraph sg;
    ASSERT_EQ(sg.Build(PatternFile("notify.bin", 100)), S_OK);
    // Empties the queue of events left from building the graph, so that codes[0] below can only
    // come from the notification.
    sg.g.DrainEvents(0);
    EXPECT_EQ(sg.dmx->NotifyGraphOfError(E_ACCESSDENIED), E_ACCESSDENIED);
    std::vector<LONG_PTR> params;
    auto codes = sg.g.DrainEvents(1000, &params);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes[0], EC_ERRORABORT);
    // EC_ERRORABORT carries the HRESULT in its first parameter. The cast cuts the LONG_PTR back to
    // 32 bits, so sign extension on a 64-bit build does not disturb the comparison.
    EXPECT_EQ((HRESULT)params[0], E_ACCESSDENIED);
    // With reporting off nothing is sent.
    sg.dmx->SetErrorReporting(FALSE);
    sg.dmx->NotifyGraphOfError(E_FAIL);
    // An empty queue is proved only by waiting, here for 100 ms.
    EXPECT_TRUE(sg.g.DrainEvents(100).empty());
}

TEST(DmxGraph, FailedConnectionLeavesNoOutputs) {
    graph::ComScope com;
    graph::Graph g;
    ASSERT_EQ(g.Create(), S_OK);
    ASSERT_EQ(g.AddSource(host::WinPath(PatternFile("fail.bin", 100))), S_OK);
    HRESULT hr = S_OK;
    CStubDmx* dmx = new CStubDmx(&hr);
    CComPtr<IBaseFilter> f = static_cast<IBaseFilter*>(dmx);
    ASSERT_EQ(g.AddFilter(f, L"Stub"), S_OK);
    dmx->failConnect = true;
    CComPtr<IPin> out = graph::FindPin(g.source, PINDIR_OUTPUT);
    CComPtr<IPin> in = graph::FindPin(f, PINDIR_INPUT);
    // The failure is injected after the filter has joined the graph, so it is the pin connection
    // that fails and not AddFilter.
    EXPECT_TRUE(FAILED(g.builder->ConnectDirect(out, in, nullptr)));
    CComPtr<IPin> peer;
    EXPECT_EQ(in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    // Both halves of the connection must be undone: the pin has no peer and the reader obtained
    // from upstream is given up. The retry below uses the same two pins and depends on that.
    EXPECT_EQ(dmx->GetInputReader(), nullptr);
    // A second try without the failure connects.
    dmx->failConnect = false;
    EXPECT_EQ(g.builder->ConnectDirect(out, in, nullptr), S_OK);
}

TEST(DmxGraph, UpstreamWithoutAsyncReaderIsRefused) {
    graph::ComScope com;
    StubGraph sg;
    // Without a renderer the first stub's output is still free to be offered to the second stub.
    ASSERT_EQ(sg.Build(PatternFile("noreader.bin", 100), false), S_OK);
    // A second stub's input connected to the first stub's output: no IAsyncReader there.
    HRESULT hr = S_OK;
    CStubDmx* second = new CStubDmx(&hr);
    CComPtr<IBaseFilter> f2 = static_cast<IBaseFilter*>(second);
    ASSERT_EQ(sg.g.AddFilter(f2, L"Second"), S_OK);
    CComPtr<IPin> out = graph::FindPin(sg.dmxFilter, PINDIR_OUTPUT);
    CComPtr<IPin> in = graph::FindPin(f2, PINDIR_INPUT);
    // The missing interface is reported unchanged through ConnectDirect. The count checked next
    // stays at 0, so the refusal comes before the stub counts a connection.
    EXPECT_EQ(sg.g.builder->ConnectDirect(out, in, nullptr), E_NOINTERFACE);
    EXPECT_EQ(second->connects, 0);
    CComPtr<IPin> peer;
    // The upstream pin must be rolled back too, not just the pin that refused.
    EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST(DmxGraph, InputEndOfStreamRules) {
    graph::ComScope com;
    StubGraph sg;
    ASSERT_EQ(sg.Build(PatternFile("eos.bin", 100)), S_OK);
    CBaseDmxInputPin* in = sg.dmx->GetInputPin();
    EXPECT_EQ(in->EndOfStream(), VFW_E_WRONG_STATE);  // stopped
    ASSERT_TRUE(SUCCEEDED(sg.g.control->Pause()));
    // The first end of stream in a paused graph sets the input pin's flag and is passed on to the
    // output pin, as the next two checks show.
    EXPECT_EQ(in->EndOfStream(), S_OK);
    EXPECT_TRUE(in->IsEndOfStream());
    EXPECT_TRUE(sg.dmx->GetOutputPin(0)->EndOfStreamSent());
    EXPECT_EQ(in->EndOfStream(), S_OK);  // second time: nothing more
    sg.g.control->Stop();
    ASSERT_TRUE(SUCCEEDED(sg.g.control->Pause()));  // Pause from Stopped clears the flag
    EXPECT_FALSE(in->IsEndOfStream());
    sg.g.control->Stop();
}

TEST(DmxGraph, TapHearsEveryCall) {
    graph::ComScope com;
    // Declared outside the inner block, so the tap outlives the filter that calls it and can still
    // be asked for its reference count at the end.
    RecordingTap tap;
    ASSERT_EQ(tap.Register(), S_OK);
    {
        StubGraph sg;
        ASSERT_EQ(sg.Build(PatternFile("tap.bin", 100), false), S_OK);
        // The expected list below has a single EndOfStream, the one delivered by hand, so the pin
        // must not add its own when the graph runs.
        sg.dmx->StubPin(0)->endOnRun = false;
        ASSERT_EQ(sg.dmx->StreamTap(), static_cast<IDmxStreamTap*>(&tap));
        CComPtr<IUnknown> svc;
        EXPECT_EQ(sg.dmx->QueryService(CLSID_DmxStreamTap, IID_IUnknown, (void**)&svc), S_OK);
        EXPECT_EQ(sg.dmx->QueryService(CLSID_DmxStreamTapAlt, IID_IUnknown, (void**)&svc), E_NOINTERFACE);
        auto calls = tap.Take();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], "JoinFilterGraph graph");

        // The derived filter registers each new pin; an unconnected tapped pin streams.
        CBaseDmxOutputPin* pin = sg.dmx->GetOutputPin(0);
        DWORD id = 0;
        // The tap hands out the id and the pin keeps it; the per-stream entries below are matched
        // by that number.
        tap.RegisterStream(&pin->CurrentMediaType(), &id);
        pin->SetStreamId(id);
        // Discards what was recorded so far, so the list checked below starts with Pause.
        tap.Take();
        ASSERT_EQ(sg.g.control->Pause(), S_OK);
        ASSERT_TRUE(pin->Allocator() != nullptr);  // the pin made its own
        pin->DeliverNewSegment(10, 20, 1.0);
        IMediaSample* sample = nullptr;
        ASSERT_EQ(pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
        // These times and the length of 3 set below come back in the entry "Receive <id> 5 6 3".
        REFERENCE_TIME s = 5, e = 6;
        sample->SetTime(&s, &e);
        sample->SetActualDataLength(3);
        // S_FALSE differs from the usual S_OK, so getting it back from Deliver shows that the
        // tap's answer was passed through.
        tap.receiveResult = S_FALSE;
        EXPECT_EQ(pin->Deliver(sample), S_FALSE);  // unconnected: the tap's result
        pin->DeliverBeginFlush();
        pin->DeliverEndFlush();
        pin->DeliverEndOfStream();
        ASSERT_EQ(sg.g.control->Run(), S_OK);
        sg.g.control->Stop();
        sg.g.control->Stop();
        calls = tap.Take();
        const std::string idText = std::to_string(id);
        std::vector<std::string> want = { "Pause", "NewSegment " + idText + " 10 20 1.000000",
                                          "Receive " + idText + " 5 6 3", "BeginFlush " + idText,
                                          "EndFlush " + idText, "EndOfStream " + idText, "Run 0",
                                          // the graph stops a running filter through Pause
                                          "Pause", "Stop" };
        // The graph may also pass its clock choice through; keep the tap's filter-level calls in order.
        std::vector<std::string> seen;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        for (auto& c : calls)
            if (c.rfind("SetSyncSource", 0) != 0) seen.push_back(c);
        // Guards the indexing in the loop below. Further entries after the expected ones are
        // allowed.
        ASSERT_GE(seen.size(), want.size());
        std::string all;
        for (auto& c : seen) all += c + "; ";
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(seen[i], want[i]) << i << ": " << all;
        // Removed by hand while the tap is still registered, so that leaving the graph is recorded
        // and can be checked.
        sg.g.builder->RemoveFilter(sg.dmxFilter);
        calls = tap.Take();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "JoinFilterGraph null"), calls.end());
    }
    tap.Unregister();
    // With the graph destroyed and the registration gone, no reference to the tap may be left.
    EXPECT_EQ(tap.refs(), 0);
}
