// The graph applications most often build to get at samples: File Source
// (Async) -> demultiplexer -> Sample Grabber -> Null Renderer on every output
// pin, with Wine's own grabber and renderer. A callback on each grabber records
// what passes through it.
#pragma once
#include "support/graph.h"
#include "tools/graphkit/recordingsink.h"
#include <string>
#include <vector>

class GrabberRecorder;

struct GrabberGraph {
    graph::Graph g;
    CComPtr<IBaseFilter> demux;
    std::vector<GrabberRecorder*> recorders;  // one per output pin, in pin order
    ~GrabberGraph();
    // Builds the graph around demux. Without clock the graph runs with no
    // reference clock (SetSyncSource(NULL)); with it, on the graph's default clock.
    HRESULT Open(const std::wstring& path, IBaseFilter* demux, bool clock);
    // Runs until the graph reports EC_COMPLETE, then stops: S_OK, S_FALSE when
    // it did not complete within the time, or Run's failure.
    HRESULT Play(DWORD timeoutMs);
    // What the grabber of output pin i saw.
    std::vector<SinkSample> Samples(size_t pin);
};
