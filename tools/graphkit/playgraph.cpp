/*
 * Builds a DirectShow graph in which the output pins of one filter end in recording sinks, runs it
 * and collects what the sinks saw. Open or OpenSource has to succeed first: they create the graph
 * and let ConnectSinks fill outputs and sinks in step, so that outputs[i] feeds sinks[i]. Play
 * then sets positions and rate, runs and waits for the sinks' end-of-stream events, and Results
 * copies the records out pin by pin. DescribeMediaType turns a pin's type into text.
 */
#include "tools/graphkit/playgraph.h"
#include <cstdio>
#include <cstring>

PlayGraph::PlayGraph() {}

PlayGraph::~PlayGraph() {
    // Stopping comes first so that the graph no longer streams into the sinks when our references
    // go. The graph's own references go with the members, after this body.
    if (control) control->Stop();
    for (CRecordingSink* s : sinks) static_cast<IBaseFilter*>(s)->Release();
}

HRESULT EnsureIsoStreamCheckBytes() {
    const wchar_t* key =
        L"Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{4F534956-0000-0010-8000-00AA00389B71}";
    HKEY k = nullptr;
    // Opens the key if it already exists, so a repeated call just writes the same values again.
    // Without write access to HKEY_CLASSES_ROOT the error comes back as an HRESULT.
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    // offset, length, mask, value: 'ftyp', 'moov', 'skip' or "jP  " at offset 4.
    const wchar_t* values[][2] = { { L"0", L"4,4,,66747970" }, { L"1", L"4,4,,6d6f6f76" }, { L"2", L"4,4,,736b6970" },
                                   { L"3", L"4,4,,6a502020" },
                                   { L"Source Filter", L"{E436EBB5-524F-11CE-9F53-0020AF0BA770}" } };
    // A REG_SZ size is in bytes and includes the terminator: "4,4,,66747970" has 13 characters, so
    // (13 + 1) * 2 = 28 bytes.
    for (auto& v : values)
        RegSetValueExW(k, v[0], 0, REG_SZ, (const BYTE*)v[1], (DWORD)((wcslen(v[1]) + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return S_OK;
}

HRESULT PlayGraph::CreateGraph() {
    HRESULT hr = builder.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return hr;
    builder->QueryInterface(IID_IMediaControl, (void**)&control);
    builder->QueryInterface(IID_IMediaEvent, (void**)&events);
    CComPtr<IMediaFilter> mf;
    // Without a reference clock nothing paces the samples to their time stamps, so a file plays as
    // fast as the filters pass data on.
    if (SUCCEEDED(builder->QueryInterface(IID_IMediaFilter, (void**)&mf))) mf->SetSyncSource(nullptr);
    return S_OK;
}

HRESULT PlayGraph::OpenSource(IBaseFilter* filter) {
    HRESULT hr;
    if (FAILED(hr = CreateGraph())) return hr;
    demux = filter;
    if (FAILED(hr = builder->AddFilter(demux, L"Source"))) return hr;
    return ConnectSinks();
}

IPin* FirstPinOf(IBaseFilter* f, PIN_DIRECTION want) {
    CComPtr<IEnumPins> e;
    IPin* pin = nullptr;
    if (!f || FAILED(f->EnumPins(&e))) return nullptr;
    while (e->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        // The match keeps the reference that Next gave it and hands it to the caller, hence the
        // Attach calls in Open; other pins are released before the next round.
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == want) return pin;
        pin->Release();
    }
    return nullptr;
}

HRESULT PlayGraph::Open(const std::wstring& file, IBaseFilter* dmx, IBaseFilter* between) {
    path = file;
    HRESULT hr = CreateGraph();
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&source);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = builder->AddFilter(source, L"File Source (Async)"))) return hr;
    CComPtr<IFileSourceFilter> fs;
    if (FAILED(hr = source->QueryInterface(IID_IFileSourceFilter, (void**)&fs))) return hr;
    if (FAILED(hr = fs->Load(path.c_str(), nullptr))) return hr;
    demux = dmx;
    if (FAILED(hr = builder->AddFilter(demux, L"Demultiplexer"))) return hr;

    CComPtr<IPin> srcOut, dmxIn;
    srcOut.Attach(FirstPinOf(source, PINDIR_OUTPUT));
    dmxIn.Attach(FirstPinOf(demux, PINDIR_INPUT));
    if (!srcOut || !dmxIn) return E_FAIL;
    if (between) {
        CComPtr<IPin> in, out;
        in.Attach(FirstPinOf(between, PINDIR_INPUT));
        out.Attach(FirstPinOf(between, PINDIR_OUTPUT));
        if (!in || !out) return E_FAIL;
        if (FAILED(hr = builder->AddFilter(between, L"Between"))) return hr;
        if (FAILED(hr = builder->ConnectDirect(srcOut, in, nullptr))) {
            failedStep = "connecting the source to the filter before the demultiplexer";
            return hr;
        }
        // From here on the between filter's output stands in for the file source's pin, so the
        // demultiplexer is connected by the same code in both cases.
        srcOut = out;
    }
    if (FAILED(hr = builder->ConnectDirect(srcOut, dmxIn, nullptr))) {
        failedStep = kConnectDemuxStep;
        return hr;
    }
    // The sinks come last because ConnectSinks takes the output pins that exist when it runs; a
    // demultiplexer that creates its outputs on connecting its input has them by now.
    return ConnectSinks();
}

HRESULT PlayGraph::ConnectSinks() {
    HRESULT hr;
    CComPtr<IEnumPins> e;
    IPin* pin = nullptr;
    demux->EnumPins(&e);
    while (e && e->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        // The CComPtr takes a reference of its own, so the one from Next is released below.
        if (d == PINDIR_OUTPUT) outputs.emplace_back(pin);
        pin->Release();
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        CRecordingSink* sink = new CRecordingSink();
        // A new base-class object starts with a count of zero. This reference is ours, is released
        // in the destructor and keeps the sink alive whatever the graph does with its own.
        static_cast<IBaseFilter*>(sink)->AddRef();
        sinks.push_back(sink);
        WCHAR name[32];
        swprintf(name, 32, L"Sink %u", (unsigned)i);
        if (FAILED(hr = builder->AddFilter(sink, name))) return hr;
        if (FAILED(hr = builder->ConnectDirect(outputs[i], sink->InputPin(), nullptr))) {
            failedStep = "connecting an output pin to its sink";
            return hr;
        }
    }
    return S_OK;
}

// Records of an earlier run stay and new samples are appended to them; call ClearResults first to
// start afresh. S_FALSE passes SUCCEEDED, so a caller has to compare with it explicitly to notice
// a timeout.
HRESULT PlayGraph::Play(const PlayOptions& o) {
    for (CRecordingSink* s : sinks) s->keepData = o.keepData;
    // Positions go to every pin, as a graph does: only the filter's seeking pin passes them on.
    for (auto& out : outputs) {
        CComPtr<IMediaSeeking> seek;
        if (FAILED(out->QueryInterface(IID_IMediaSeeking, (void**)&seek))) continue;
        // SetPositions takes pointers to non-const values, so each pin gets fresh copies of the
        // options.
        LONGLONG start = o.start, stop = o.stop;
        seek->SetPositions(&start, AM_SEEKING_AbsolutePositioning, o.stop >= 0 ? &stop : nullptr,
                           o.stop >= 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
        if (o.rate != 1.0) seek->SetRate(o.rate);
    }
    const DWORD limit = o.timeoutMs ? o.timeoutMs : TimeLimitMs();
    HRESULT hr = control->Run();
    if (FAILED(hr)) return hr;
    bool all = true;
    const DWORD begin = GetTickCount();
    for (CRecordingSink* s : sinks) {
        // The limit is shared by all sinks, not granted to each: with 120000 ms and 50000 spent on
        // the first sink, the second gets at most 70000. Once it is used up the wait is 0, which
        // still accepts a sink that has already finished. The unsigned difference stays right when
        // the tick count wraps.
        DWORD spent = GetTickCount() - begin;
        if (!s->WaitForEndOfStream(spent < limit ? limit - spent : 0)) all = false;
    }
    control->Stop();
    return all ? S_OK : S_FALSE;
}

DWORD PlayGraph::TimeLimitMs() {
    // For a file of 2,500,000 bytes that lasts an hour: 120000, plus 2 * 1000 (whole megabytes
    // only), plus 36,000,000,000 / 10000 / 50 = 72000, makes 194000 ms.
    ULONGLONG ms = 120000;
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info))
        ms += (((ULONGLONG)info.nFileSizeHigh << 32) | info.nFileSizeLow) / 1000000 * 1000;
    LONGLONG duration = 0;
    CComPtr<IMediaSeeking> seek;
    // The first output pin speaks for the whole file. A duration that is unavailable, zero or the
    // largest 64-bit value adds nothing to the limit.
    if (!outputs.empty() && SUCCEEDED(outputs[0]->QueryInterface(IID_IMediaSeeking, (void**)&seek)) &&
        SUCCEEDED(seek->GetDuration(&duration)) && duration > 0 && duration < 0x7FFFFFFFFFFFFFFFLL)
        ms += (ULONGLONG)duration / 10000 / 50;
    // The cap stays below 0xFFFFFFFF, which WaitForSingleObject would take as INFINITE.
    return ms < 0xFFFFFFF0ull ? (DWORD)ms : 0xFFFFFFF0u;
}

// Pairs outputs[i] with sinks[i], so it relies on ConnectSinks having completed.
std::vector<PinResult> PlayGraph::Results() {
    std::vector<PinResult> out;
    for (size_t i = 0; i < outputs.size(); ++i) {
        PinResult r;
        PIN_INFO info;
        if (SUCCEEDED(outputs[i]->QueryPinInfo(&info))) {
            r.name = info.achName;
            // QueryPinInfo returns the filter with a reference that the caller has to release.
            if (info.pFilter) info.pFilter->Release();
        }
        AM_MEDIA_TYPE mt;
        if (outputs[i]->ConnectionMediaType(&mt) == S_OK) {
            r.type = mt;
            // The assignment to r.type copied the format block, so the one allocated by
            // ConnectionMediaType is freed here.
            FreeMediaType(mt);
        }
        // Held to the end of this round, so that the samples, segments and counts of one pin
        // belong to the same moment.
        CAutoLock l(&sinks[i]->m_dataLock);
        r.samples = sinks[i]->samples;
        r.segments = sinks[i]->segments;
        r.endOfStreams = sinks[i]->endOfStreams;
        r.bytes = sinks[i]->bytes;
        out.push_back(std::move(r));
    }
    return out;
}

void PlayGraph::ClearResults() {
    for (CRecordingSink* s : sinks) s->Clear();
}

namespace {
std::string GuidText(const GUID& g) {
    char buf[64];
    // The FOURCC template and the module's sample-entry identifiers (code +
    // "ISOMEDIATYPE") both hold the codec's code in their first four bytes:
    // those print as the code.
    static const BYTE fourccTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&g);
    const bool fourcc = memcmp(bytes + 4, fourccTail, 12) == 0;
    const bool iso = memcmp(bytes + 4, "ISOMEDIATYPE", 12) == 0;
    if (fourcc || iso) {
        const char c[5] = { (char)bytes[0], (char)bytes[1], (char)bytes[2], (char)bytes[3], 0 };
        bool printable = true;
        for (int i = 0; i < 4; ++i) printable = printable && c[i] >= 0x20 && c[i] < 0x7F;
        // A subtype that starts with the bytes of "avc1" prints as 'avc1'. One made from a number,
        // such as 000000FF with the same tail, has unprintable bytes and falls through to the full
        // GUID.
        if (printable) return std::string("'") + c + (iso ? "' (ISO sample entry)" : "'");
    }
    std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned long)g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}
}  // namespace

std::string DescribeMediaType(const AM_MEDIA_TYPE& mt) {
    std::string major = IsEqualGUID(mt.majortype, MEDIATYPE_Video) ? "video"
                        : IsEqualGUID(mt.majortype, MEDIATYPE_Audio) ? "audio"
                        : IsEqualGUID(mt.majortype, MEDIATYPE_Stream) ? "stream"
                        : IsEqualGUID(mt.majortype, MEDIATYPE_Text) ? "text"
                        : IsEqualGUID(mt.majortype, MEDIATYPE_Subtitle) ? "subtitle"
                                                                         : GuidText(mt.majortype);
    std::string s = major + " " + GuidText(mt.subtype);
    char buf[160] = "";
    // Each branch checks cbFormat before it casts pbFormat, so a block too short for its declared
    // type is not read as that structure.
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const VIDEOINFOHEADER* v = (const VIDEOINFOHEADER*)mt.pbFormat;
        std::snprintf(buf, sizeof buf, " VIDEOINFOHEADER %ldx%ld avg %lld", v->bmiHeader.biWidth, v->bmiHeader.biHeight,
                      (long long)v->AvgTimePerFrame);
    } else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        const VIDEOINFOHEADER2* v = (const VIDEOINFOHEADER2*)mt.pbFormat;
        std::snprintf(buf, sizeof buf, " VIDEOINFOHEADER2 %ldx%ld aspect %lu:%lu avg %lld", v->bmiHeader.biWidth,
                      v->bmiHeader.biHeight, v->dwPictAspectRatioX, v->dwPictAspectRatioY, (long long)v->AvgTimePerFrame);
    } else if (IsEqualGUID(mt.formattype, FORMAT_MPEG2Video) && mt.cbFormat >= sizeof(MPEG2VIDEOINFO) - 4) {
        // The size test lets a block end before dwSequenceHeader, the trailing array declared with
        // one DWORD; the fields printed here all lie in front of it.
        const MPEG2VIDEOINFO* v = (const MPEG2VIDEOINFO*)mt.pbFormat;
        std::snprintf(buf, sizeof buf, " MPEG2VIDEOINFO %ldx%ld profile %lu level %lu extra %lu", v->hdr.bmiHeader.biWidth,
                      v->hdr.bmiHeader.biHeight, v->dwProfile, v->dwLevel, v->cbSequenceHeader);
    } else if (IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) && mt.cbFormat >= sizeof(WAVEFORMAT)) {
        const WAVEFORMATEX* w = (const WAVEFORMATEX*)mt.pbFormat;
        // WAVEFORMAT has no wBitsPerSample, so a block shorter than WAVEFORMATEX prints 0 bit.
        std::snprintf(buf, sizeof buf, " WAVEFORMATEX tag 0x%04X %lu Hz %u ch %u bit", w->wFormatTag, w->nSamplesPerSec,
                      w->nChannels, mt.cbFormat >= sizeof(WAVEFORMATEX) ? w->wBitsPerSample : 0);
    } else if (mt.cbFormat) {
        // Also reached by a known format type whose block is too short; a type without a format
        // block gets no suffix.
        std::snprintf(buf, sizeof buf, " format %s (%lu bytes)", GuidText(mt.formattype).c_str(), mt.cbFormat);
    }
    return s + buf;
}
