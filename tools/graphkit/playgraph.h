// Plays a file through a real filter graph: File Source (Async), the given
// demultiplexer, and a recording sink on every output pin; no clock.
#pragma once
#include "tools/graphkit/recordingsink.h"
#include <memory>
#include <string>
#include <vector>

struct PlayOptions {
    REFERENCE_TIME start = 0;       // 100-ns units
    REFERENCE_TIME stop = -1;       // -1: to the end
    double rate = 1.0;
    bool keepData = false;
    DWORD timeoutMs = 0;            // per run, for every sink's end of stream; 0: PlayGraph::TimeLimitMs
};

struct PinResult {
    std::wstring name;
    CMediaType type;
    std::vector<SinkSample> samples;
    std::vector<CRecordingSink::Segment> segments;
    int endOfStreams = 0;
    LONGLONG bytes = 0;
};

class PlayGraph {
public:
    PlayGraph();
    ~PlayGraph();
    // Builds the graph around demux (which the graph then holds) and connects every output pin.
    // A between filter (first pin input, second output) goes between the file source and demux.
    HRESULT Open(const std::wstring& path, IBaseFilter* demux, IBaseFilter* between = nullptr);
    // The same for a filter that is its own source (no file source before it).
    HRESULT OpenSource(IBaseFilter* filter);
    // Seeks (when asked) and rate through the first output pin's IMediaSeeking, runs until every
    // sink saw end of stream (or the timeout), stops. Returns S_FALSE on timeout.
    HRESULT Play(const PlayOptions& options);
    std::vector<PinResult> Results();
    // The time a run may take: two minutes, plus a second per megabyte of the
    // file and a second per 50 seconds of its duration, so that long and large
    // files are not cut off.
    DWORD TimeLimitMs();
    void ClearResults();

    CComPtr<IGraphBuilder> builder;
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEvent> events;
    CComPtr<IBaseFilter> source, demux;
    std::vector<CComPtr<IPin>> outputs;
    std::vector<CRecordingSink*> sinks;  // held by the graph and by us
    // The step that failed; kConnectDemuxStep when the file source's pin was
    // refused by the demultiplexer's input.
    static constexpr char kConnectDemuxStep[] = "connecting the source to the demultiplexer";
    const char* failedStep = "building the graph";
    std::wstring path;

private:
    HRESULT CreateGraph();
    // A recording sink on every output pin of the demultiplexer.
    HRESULT ConnectSinks();
};

// Makes File Source (Async) type ISO files as the module's stream type in this
// prefix, as the module's registration does (check bytes at offset 4), when the
// module itself is not registered. Idempotent.
HRESULT EnsureIsoStreamCheckBytes();

// The filter's first pin of the direction, with a reference; null without one.
IPin* FirstPinOf(IBaseFilter* f, PIN_DIRECTION want);

// Human-readable one-line description of a media type.
std::string DescribeMediaType(const AM_MEDIA_TYPE& mt);
