// Operations on a filter graph and on the filters at the other end of a pin:
// names and classes, the frame rate found upstream, and recording,
// disconnecting and reconnecting the chain of connections downstream of a pin.
#pragma once
#include "platform/streams.h"

// One connection of a chain, each object with the number of references held on it.
struct PinChainRecord {
    IBaseFilter* upstreamFilter;
    BYTE upstreamFilterRefs;
    IPin* outputPin;
    BYTE outputPinRefs;
    IPin* inputPin;
    BYTE inputPinRefs;
    IBaseFilter* downstreamFilter;
    BYTE downstreamFilterRefs;
};
// Records that ReconnectPinChain takes for a chain.
constexpr int kPinChainCapacity = 16384;

// The family's component-name interface: the first method gives a task-memory wide name.
// {E2B7DED4-38C5-11D5-91F6-00104BDB8FF9}
static const GUID IID_IVornComponentName = { 0xE2B7DED4, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } };
struct IVornComponentName : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetComponentName(LPWSTR* name) = 0;
};
// Class identifiers of the family's own filters that GraphHasFamilyFilter looks for.
// {E2B7DB7F-38C5-11D5-91F6-00104BDB8FF9}: the ISO demultiplexer.
static const GUID CLSID_VornIsoDmx = { 0xE2B7DB7F, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } };
// {E2B7DB80-38C5-11D5-91F6-00104BDB8FF9}: the family's UDP transport source.
static const GUID CLSID_VornUdpSource = { 0xE2B7DB80, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } };

BOOL FindUdpSourceFilter(IFilterGraph* graph);
// 0 not connected, 1 video, 2 audio, 3 other.
int PinMediaKind(IPin* pin);
// The frame rate of the pin's connection, searched upstream while it is not positive.
HRESULT FindFrameRateOfPin(IPin* pin, double* fps);
HRESULT FindFrameRateOfFilter(IBaseFilter* filter, double* fps);

// Stops the graph, records the chain downstream of the output pin, disconnects it, connects
// the pin again (with mt when given) and the rest of the chain as it was, and runs the graph
// again when it was running.
HRESULT ReconnectPinChain(IGraphBuilder* graph, IPin* outputPin, const AM_MEDIA_TYPE* mt);
HRESULT ReconnectPinChainInGraph(IUnknown* graph, IPin* outputPin, const AM_MEDIA_TYPE* mt);
HRESULT RebuildPinChain(IUnknown* graph, IPin* outputPin);
// Records the pin's connection and everything downstream of it into records[*count...],
// never past capacity (E_OUTOFMEMORY when the chain does not fit); *count is advanced.
HRESULT RecordPinChain(IPin* pin, PinChainRecord* records, int capacity, int* count);
HRESULT RecordFilterConnections(IBaseFilter* filter, PinChainRecord* records, int capacity, int* count);
void ReleasePinChain(PinChainRecord* records, int count);
HRESULT DisconnectPinChain(PinChainRecord* records, int count);
HRESULT ReconnectRecordedChain(IGraphBuilder* graph, const AM_MEDIA_TYPE* mt, PinChainRecord* records, int count);

HRESULT GetPinFilterClassId(IPin* pin, CLSID* clsid);
// 1 video mixing renderer, 2 enhanced video renderer, 3 overlay mixer, 4 video renderer, 0 other.
int GetDownstreamRendererKind(IPin* pin);
// The owning filter's name as a new BSTR, or null.
BSTR GetPinFilterName(IPin* pin);
HRESULT GetFilterDisplayName(IUnknown* object, char* buffer, int size);
BOOL GraphHasFamilyFilter(IFilterGraph* graph);
BOOL GraphHasFilterClass(IFilterGraph* graph, REFCLSID clsid);
BOOL PinFilterNameIs(IPin* pin, LPCWSTR name);
// Tells a connected pin and its peer to disconnect.
void DisconnectPin(IPin* pin);
