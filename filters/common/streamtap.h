// The stream tap: a component of the product family, outside this module, that
// watches what a demultiplexer delivers. The filter creates it when it is
// installed and tells it of state changes, pins, segments and samples.
#pragma once
#include "platform/streams.h"

// {E2B7DF90-38C5-11D5-91F6-00104BDB8FF9}
static const CLSID CLSID_DmxStreamTap = { 0xE2B7DF90, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } };
// {E2B7DF99-38C5-11D5-91F6-00104BDB8FF9}: a second service identifier that the dispatch form answers.
static const CLSID CLSID_DmxStreamTapAlt = { 0xE2B7DF99, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } };
// {E2B7DF94-38C5-11D5-91F6-00104BDB8FF9}
static const IID IID_IDmxStreamTap = { 0xE2B7DF94, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } };

// A stream id of 0 means "not tapped": pin-level calls are made only for nonzero ids.
struct IDmxStreamTap : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterStream(const AM_MEDIA_TYPE* mt, DWORD* streamId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved() = 0;  // not called by the filter
    virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginFlush(DWORD streamId) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndFlush(DWORD streamId) = 0;
    virtual HRESULT STDMETHODCALLTYPE NewSegment(DWORD streamId, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndOfStream(DWORD streamId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Receive(DWORD streamId, REFERENCE_TIME start, REFERENCE_TIME stop, BYTE* data, long length) = 0;
};
__CRT_UUID_DECL(IDmxStreamTap, 0xE2B7DF94, 0x38C5, 0x11D5, 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9)
