// CBaseDmxOutputPin: the demultiplexer's output pin, a push pin bound to one
// track. It offers the track's media types, sizes buffers through the filter's
// hook, delivers through an output queue when it has more than one buffer,
// converts 'yuv2' video on the way, answers IMediaSeeking through the pass-through
// and IVXVideoRotation from the track's matrix. Its worker runs Process, the push
// loop that turns the track's samples into time-stamped media samples for the
// current segment. Every delivery, segment, flush and end of stream is shown to
// the stream tap first.
//
// Unlike the platform's pins it counts its own references (1 at creation,
// interlocked); the filter drops the first in RemoveOutputPins.
// The restart flag is written by graph threads and read by the worker: atomic.
#pragma once
#include "platform/streams.h"
#include "platform/outputqueue.h"
#include "filters/common/pushpin.h"
#include "filters/common/sampleconverter.h"
#include "filters/common/bufferedreader.h"

class CBaseDmx;
class trakBox;

// {EF4E6D1C-32A2-4946-AB2D-6A1986B25DCC}
static const IID IID_IVXVideoRotation = { 0xEF4E6D1C, 0x32A2, 0x4946, { 0xAB, 0x2D, 0x6A, 0x19, 0x86, 0xB2, 0x5D, 0xCC } };
struct IVXVideoRotation : public IUnknown {
    // The track's rotation in degrees (0, 90, 180 or 270).
    virtual HRESULT STDMETHODCALLTYPE GetRotation(int* degrees) = 0;
};
__CRT_UUID_DECL(IVXVideoRotation, 0xEF4E6D1C, 0x32A2, 0x4946, 0xAB, 0x2D, 0x6A, 0x19, 0x86, 0xB2, 0x5D, 0xCC)

class CBaseDmxOutputPin : public CPushPin, public IVXVideoRotation {
public:
    CBaseDmxOutputPin(CBaseDmx* filter, int outputIndex, HRESULT* phr, LPCWSTR name);
    ~CBaseDmxOutputPin() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckConnect(IPin* peer) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* peer) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Deliver(IMediaSample* sample) override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    STDMETHODIMP GetRotation(int* degrees) override;

    // The push loop (worker thread).
    HRESULT Process() override;
    // Filter's StartStreaming, for every connected pin: output queue, converter.
    virtual HRESULT PrepareStreaming();
    // Takes the pin's reader from a source reader: a clone of a cached reader, else the reader itself.
    HRESULT ClonePinReader(IAsyncReader* sourceReader, IAsyncReader** out);
    // TRUE when the pin's filter is one of the system video renderers.
    static BOOL IsSystemVideoRenderer(IPin* pin);
    // Reads a sample's bytes into the media sample (converter, byte swap).
    HRESULT ReadSampleData(IMediaSample* sample, LONGLONG position, LONGLONG bytes);

    int OutputIndex() const { return m_nOutputIndex; }
    DWORD StreamId() const { return m_dwStreamId; }
    void SetStreamId(DWORD id) { m_dwStreamId = id; }
    BOOL IsTapped() const { return m_dwStreamId != 0; }
    BOOL EndOfStreamSent() const { return m_bEndOfStreamSent; }
    int BufferSize() const { return m_nBufferSize; }
    void SetBufferSize(int size) { m_nBufferSize = size; }
    int BufferCount() const { return m_nBufferCount; }
    void SetBufferCount(int count) { m_nBufferCount = count; }
    trakBox* Track() const { return m_pTrack; }
    void SetTrack(trakBox* track) { m_pTrack = track; }
    void SetRestart(BOOL restart) { __atomic_store_n(&m_bRestart, restart, __ATOMIC_SEQ_CST); }
    BOOL Restart() const { return __atomic_load_n(&m_bRestart, __ATOMIC_SEQ_CST); }
    double SegmentRate() const { return m_dRate; }
    COutputQueue* OutputQueue() const { return m_pOutputQueue; }

protected:
    // The source reader a pin without one takes its clone from (the track's, with a reference).
    virtual IAsyncReader* GetSourceReader();
    HRESULT SelectSampleConverter();
    void ChooseSeekingPin();
    // Tells the pin's cached reader where the track's bytes that run on from a
    // sample end, so that the reader fetches those bytes once and nothing else.
    void SetReadRun(LONGLONG index, LONGLONG position, LONGLONG bytes);

    volatile LONG m_cOwnRef;  // interlocked
    BOOL m_bActive;
    BOOL m_bEndOfStreamSent;
    BOOL m_bRestart;
    int m_nBufferSize;
    CBaseDmx* m_pDmx;
    int m_nOutputIndex;
    COutputQueue* m_pOutputQueue;
    int m_nBufferCount;
    trakBox* m_pTrack;
    double m_dRate;
    LONGLONG m_llSampleIndex;
    CBaseSampleConverter* m_pConverter;
    DWORD m_dwStreamId;
    // The cached reader ClonePinReader made (no reference of its own: it is
    // m_pReader while that is not replaced), and the run of the track's bytes
    // it was last told of (worker thread only).
    CBufferedAsyncReader* m_pRunReader;
    LONGLONG m_llRunStart, m_llRunEnd;
};
