// CIsoDmx: the module's filter, the ISO base media demultiplexer. It stands on
// CBaseDmx (pins, states, broadcasts) and CSeeking (IMediaSeeking) and supplies
// what depends on the file format: accepted input types, sources and parsed
// movies at connection, one output pin per track, buffer sizes, duration,
// current position, frame conversions and repositioning of the running pins.
//
// Locks: connection, breaking and pin creation run on the graph's thread while
// no pin thread exists; UpdateCurrentPosition holds the state lock for its whole
// run (flush, stop and restart of every worker). The last-sample fields that
// the workers write are read atomically (CSeeking).
#pragma once
#include "filters/common/basedmx.h"
#include "filters/common/dmxoutputpin.h"
#include "filters/common/seeking.h"
#include "filters/isodmx/isoguids.h"
#include "filters/isodmx/source.h"

struct IXMLDOMDocument;

class CIsoDmx : public CBaseDmx, public CSeeking {
public:
    // The class factory's routine; null without memory.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    CIsoDmx(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr);
    ~CIsoDmx() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Opens a file name or an http, https or ftp URL as a new source behind a
    // cached reader and appends it to sources (taking it over). wantedTrackId 0
    // keeps every track of the file. Nothing is appended on failure.
    static HRESULT OpenSourceByName(const WCHAR* name, DWORD wantedTrackId, CIsoDmxSourceList* sources);
    // For a Smooth Streaming manifest read through reader: one source per stream file it names.
    static HRESULT OpenManifestSources(IAsyncReader* reader, IPin* upstream, CIsoDmxSourceList* sources);
    // The file name that the upstream pin's filter has open (IFileSourceFilter);
    // *name is a new BSTR for the caller to free.
    static HRESULT GetUpstreamFileName(IPin* peer, BSTR* name);
    // Picks the manifest's element of elementName ("video" or "audio") of the
    // highest bit rate and opens its file wanting its track; S_FALSE when the
    // manifest has no usable element of that kind.
    static HRESULT ParseIsmManifest(IXMLDOMDocument* document, const WCHAR* elementName, const WCHAR* manifestName,
                                    CIsoDmxSourceList* sources);

    // Hooks.
    HRESULT StartStreaming() override;
    HRESULT CheckInputType(int pinIndex, const CMediaType* mt) override;
    HRESULT GetPinMediaType(int pinIndex, int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(int pinIndex, IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
    HRESULT CompleteInputConnect(int pinIndex, IPin* peer) override;
    HRESULT BreakInputConnect(int pinIndex) override;
    CSeeking* FilterSeekingPart() override { return this; }

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    // CSeeking
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    HRESULT UpdateCurrentPosition(BOOL flush) override;
    HRESULT ConvertToReferenceTime(LONGLONG frame, LONGLONG* refTime) override;
    HRESULT ConvertFromReferenceTime(LONGLONG refTime, LONGLONG* frame) override;
    BOOL CheckRate(double rate) override;

    HRESULT CreateOutputPins();
    CIsoDmxSource* FindSourceOfTrack(trakBox* track);
    size_t SourceCount() const { return m_sources.GetCount(); }
    CIsoDmxSource* Source(size_t i) const { return m_sources.Get(i); }

private:
    CIsoDmxSourceList m_sources;
};
