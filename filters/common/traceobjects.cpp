// Texts of DirectShow objects for trace lines: filters, pins, samples, media
// types, graphs.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include "platform/streams.h"
#include "filters/common/rotatingtext.h"
#include "filters/common/trace.h"
#include "filters/common/tracetext.h"
#include "filters/common/tracetextutil.h"

namespace {
// The text functions return pointers into these buffers, so a caller must not free a text and
// should copy one it wants to keep. Filter and pin texts have separate pools because PinText calls
// FilterText while its own buffer is in use. The last number is the size that the formatting calls
// pass as their limit.
RotatingText<char, 4, 500> g_filterText, g_pinText;
RotatingText<char, 4, 100> g_sampleText, g_sampleTimesText;
RotatingText<char, 4, 200> g_mediaTypeText;
RotatingText<wchar_t, 4, 260> g_clsidName;

bool Tracing() { return (g_dwTraceFlags & TRACE_ON) != 0; }

// Names of the common major types, subtypes and format types for the
// fallback media-type text. Subtypes built on the FOURCC template show their
// four characters; anything else shows its registry-form string.
struct GuidName {
    const GUID* guid;
    const char* name;
};
const GuidName kGuidNames[] = {
    { &MEDIATYPE_Video, "MEDIATYPE_Video" },
    { &MEDIATYPE_Audio, "MEDIATYPE_Audio" },
    { &MEDIATYPE_Stream, "MEDIATYPE_Stream" },
    { &MEDIATYPE_Text, "MEDIATYPE_Text" },
    { &MEDIATYPE_Interleaved, "MEDIATYPE_Interleaved" },
    { &MEDIATYPE_Midi, "MEDIATYPE_Midi" },
    { &MEDIATYPE_AUXLine21Data, "MEDIATYPE_AUXLine21Data" },
    { &MEDIATYPE_Subtitle, "MEDIATYPE_Subtitle" },
    { &MEDIASUBTYPE_UTF8, "MEDIASUBTYPE_UTF8" },
    { &MEDIASUBTYPE_None, "MEDIASUBTYPE_None" },
    { &FORMAT_None, "FORMAT_None" },
    { &FORMAT_VideoInfo, "FORMAT_VideoInfo" },
    { &FORMAT_VideoInfo2, "FORMAT_VideoInfo2" },
    { &FORMAT_WaveFormatEx, "FORMAT_WaveFormatEx" },
    { &FORMAT_MPEGVideo, "FORMAT_MPEGVideo" },
    { &FORMAT_MPEG2Video, "FORMAT_MPEG2Video" },
    { &FORMAT_SubtitleInfo, "FORMAT_SubtitleInfo" },
    { &GUID_NULL, "GUID_NULL" },
};

// Writes the name of a GUID into out (at least 40 bytes).
void GuidText(const GUID& g, char* out, int size) {
    // The table is searched first, so a listed GUID shows its constant's name even if it would
    // also pass the four-character test below.
    for (const GuidName& n : kGuidNames) {
        if (IsEqualGUID(*n.guid, g)) {
            TextFormat(out, size, "%s", n.name);
            return;
        }
    }
    static const BYTE kFourccTail[8] = { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    if (g.Data2 == 0x0000 && g.Data3 == 0x0010 && memcmp(g.Data4, kFourccTail, 8) == 0) {
        // The code is stored with its first character in the lowest byte: Data1 0x32315659 gives
        // 'Y', 'V', '1', '2'.
        char c[4] = { (char)(g.Data1 & 0xFF), (char)((g.Data1 >> 8) & 0xFF), (char)((g.Data1 >> 16) & 0xFF),
                      (char)(g.Data1 >> 24) };
        bool printable = true;
        // Number-like codes fail here and fall through to the registry form: Data1 = 1 has the
        // bytes 1, 0, 0, 0. A space fails too, and so does a byte above 0x7E, whether char is
        // signed or not.
        for (char ch : c) printable = printable && ch > 0x20 && ch < 0x7F;
        if (printable) {
            TextFormat(out, size, "%c%c%c%c", c[0], c[1], c[2], c[3]);
            return;
        }
    }
    // The registry form with its braces has 38 characters, so 40 leaves room for the terminator.
    wchar_t w[40];
    StringFromGUID2(g, w, 40);
    TextFormat(out, size, "%ls", w);
}

// Four characters of a compression code; codes 0 to 3 by their names.
const char* FourccText(DWORD code, char* out) {
    // For these codes out is left untouched, so callers must use the returned pointer and not
    // their buffer. For others out needs at least 5 bytes.
    if (code <= 3) return CompressionText(code);
    out[0] = (char)(code & 0xFF);
    out[1] = (char)((code >> 8) & 0xFF);
    out[2] = (char)((code >> 16) & 0xFF);
    out[3] = (char)(code >> 24);
    out[4] = 0;
    // A zero byte would end the text early, so it becomes a space: 0x00003859 reads "Y8" followed
    // by two spaces.
    for (int i = 0; i < 4; ++i)
        if (!out[i]) out[i] = ' ';
    return out;
}

// Appends to a text that is formatted with itself as the first argument.
void AppendText(char* out, int size, const char* format, ...) __attribute__((format(ms_printf, 3, 4)));
// The end is found with strlen, so out must already hold a terminated text. What does not fit in
// size - 1 characters is cut without notice, and a full buffer is left unchanged.
void AppendText(char* out, int size, const char* format, ...) {
    int pos = (int)strlen(out);
    if (pos >= size - 1) return;
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(out + pos, size - 1 - pos, format, args);
    va_end(args);
    (void)n;
    out[size - 1] = 0;
}

// Compares sizes only, not positions, and treats a zero width or height as unset. The bitmap
// height is negative for top-down images, so its magnitude is used: a 720 x 480 target matches a
// 720 x -480 bitmap, while a 640 x 480 target differs.
bool TargetDiffers(const RECT& r, const BITMAPINFOHEADER& bmi) {
    LONG w = r.right - r.left, h = r.bottom - r.top;
    LONG imageHeight = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
    return (w != 0 && w != bmi.biWidth) || (h != 0 && h != imageHeight);
}

// The start (and the stop) of a sample as text.
void SampleTime(LONGLONG t, char* out, int size) {
    // Sample times count 100 ns units, so dividing by 10000 gives milliseconds: 10000000 becomes
    // 1000. The extreme values are limits rather than real times and are shown by name.
    if (t == 0x7FFFFFFFFFFFFFFFLL) TextFormat(out, size, "MAX_INT64");
    else if (t == (LONGLONG)0x8000000000000001ULL) TextFormat(out, size, "MIN_INT64");
    else TextFormat(out, size, "%s", RefTimeToText(t / 10000));
}
}  // namespace

// Reads the default value of the class's key under HKEY_CLASSES_ROOT\CLSID. It returns FALSE for a
// missing key, a value that is not a string, or a name too long for out; a shortened name is never
// reported as success. On FALSE the content of out must not be used.
BOOL ClsidRegistryName(const wchar_t* classString, wchar_t* out, int outChars) {
    if (!classString || !out || outChars <= 0) return FALSE;
    wchar_t key[100];
    // A negative result means that the class string does not fit in the key, and a cut key could
    // name something else, so the lookup stops.
    if (_snwprintf(key, 99, L"CLSID\\%ls", classString) < 0) return FALSE;
    key[99] = 0;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return FALSE;
    DWORD type = 0, bytes = (DWORD)(outChars * sizeof(wchar_t));
    // The null value name selects the key's default value. bytes goes in as the buffer size and
    // comes back as the size of the data.
    LONG r = RegQueryValueExW(h, nullptr, nullptr, &type, (BYTE*)out, &bytes);
    RegCloseKey(h);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return FALSE;
    // Registry strings may be stored without a terminator. One is put at the end of the buffer,
    // and the next line puts one right after the data: 10 bytes returned means a zero at index 5.
    out[outChars - 1] = 0;
    if (bytes / sizeof(wchar_t) < (DWORD)outChars) out[bytes / sizeof(wchar_t)] = 0;
    return TRUE;
}

// The result is null when the class has no readable name, so it must be tested before it is
// printed.
const wchar_t* ClsidNameW(const wchar_t* classString) {
    wchar_t* out = g_clsidName.Next();
    return ClsidRegistryName(classString, out, 260) ? out : nullptr;
}

BOOL ClsidNameA(const GUID& clsid, char* out, int outSize) {
    wchar_t text[40];
    wchar_t name[260];
    // The registry names its class keys by the text form, so the GUID is converted first. The name
    // is then turned into the calling thread's ANSI code page, and a failed conversion gives
    // FALSE.
    if (!out || outSize <= 0 || !StringFromGUID2(clsid, text, 40)) return FALSE;
    if (!ClsidRegistryName(text, name, 260)) return FALSE;
    return WideToAnsi(out, name, outSize, CP_THREAD_ACP) != nullptr;
}

const char* FilterText(IBaseFilter* filter) {
    char* out = g_filterText.Next();
    if (!filter) return strcpy(out, "(NULL)");
    // This text stays in place if GetClassID fails. It then also serves as the key for the name
    // lookup below, which normally finds nothing and leads to the form without Name2.
    wchar_t clsidText[40] = L"Unknown CLSID";
    CLSID clsid;
    if (SUCCEEDED(filter->GetClassID(&clsid))) StringFromGUID2(clsid, clsidText, 40);
    FILTER_INFO info = {};
    HRESULT hr = filter->QueryFilterInfo(&info);
    if (FAILED(hr)) {
        TextFormat(out, 500, "Error %s calling QueryFilterInfo. FilterCLSID=%ls", HResultToText(hr), clsidText);
        return out;
    }
    // QueryFilterInfo hands out a reference on the graph. Only the name is needed here, so the
    // reference is dropped at once; without this the graph would never be freed.
    if (info.pGraph) info.pGraph->Release();
    wchar_t registered[260];
    if (ClsidRegistryName(clsidText, registered, 260))
        TextFormat(out, 500, "Filter=(Name=%ls, CLSID=%ls, Name2=%ls)", info.achName, clsidText, registered);
    else
        TextFormat(out, 500, "Filter=(Name=%ls, CLSID=%ls)", info.achName, clsidText);
    return out;
}

// Never returns null: a null pin and a failed query both give a printable text, so the result can
// go straight into a trace line.
const char* PinText(IPin* pin) {
    char* out = g_pinText.Next();
    if (!pin) return strcpy(out, "(NULL)");
    PIN_INFO info = {};
    HRESULT hr = pin->QueryPinInfo(&info);
    if (FAILED(hr)) {
        TextFormat(out, 500, "Error %s calling QueryPinInfo", HResultToText(hr));
        return out;
    }
    if (info.pFilter) {
        TextFormat(out, 500, "%s PinName=%ls", FilterText(info.pFilter), info.achName);
        // QueryPinInfo adds a reference on the owning filter. It is released only after FilterText
        // has used the pointer.
        info.pFilter->Release();
    } else {
        TextFormat(out, 500, "Filter = NULL, PinName=%ls", info.achName);
    }
    return out;
}

// Asks for the pin interface first and the filter interface second. Each successful query adds a
// reference, which is released once the text is made; the text lives in a shared buffer and not in
// the object, so it stays readable after that.
const char* ObjectText(IUnknown* object) {
    if (!object) return "Unknown";
    IPin* pin = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IPin, (void**)&pin)) && pin) {
        const char* text = PinText(pin);
        pin->Release();
        return text;
    }
    IBaseFilter* filter = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IBaseFilter, (void**)&filter)) && filter) {
        const char* text = FilterText(filter);
        filter->Release();
        return text;
    }
    return "Unknown";
}

const char* MediaSampleText(IMediaSample* sample) {
    char* out = g_sampleText.Next();
    if (!sample) return strcpy(out, "NULL");
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    char startText[50];
    // The codes are compared one by one because both mean that a start time is present, with or
    // without a stop. Every other result shows "NO TIME".
    if (hr == S_OK || hr == VFW_S_NO_STOP_TIME) SampleTime(start, startText, sizeof startText);
    else TextFormat(startText, sizeof startText, "NO TIME");
    TextFormat(out, 100, "%s, %d", startText, (int)sample->GetActualDataLength());
    // IsPreroll and IsSyncPoint answer no with S_FALSE, which is also a success code, so only a
    // comparison with S_OK tells yes from no.
    if (sample->IsPreroll() == S_OK) AppendText(out, 100, ", Preroll");
    if (sample->IsSyncPoint() == S_OK) AppendText(out, 100, ", Sync");
    return out;
}

const char* SampleTimesText(IMediaSample* sample) {
    char* out = g_sampleTimesText.Next();
    if (!sample) return strcpy(out, "NULL");
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    char startText[50], stopText[50];
    if (hr == S_OK || hr == VFW_S_NO_STOP_TIME) {
        SampleTime(start, startText, sizeof startText);
        // With this code only the start is real, so the stop is shown as "NULL" instead of the
        // value in the variable.
        if (hr == VFW_S_NO_STOP_TIME) TextFormat(stopText, sizeof stopText, "NULL");
        else SampleTime(stop, stopText, sizeof stopText);
    } else {
        TextFormat(startText, sizeof startText, "NO TIME");
        TextFormat(stopText, sizeof stopText, "NO TIME");
    }
    TextFormat(out, 100, "%s, %s", startText, stopText);
    return out;
}

const char* SampleStartText(IMediaSample* sample) {
    // Draws from the same pool as SampleTimesText, so calls to either use up the other's buffers.
    char* out = g_sampleTimesText.Next();
    if (!sample) return strcpy(out, "NULL");
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (hr == S_OK || hr == VFW_S_NO_STOP_TIME) SampleTime(start, out, 100);
    else TextFormat(out, 100, "NO TIME");
    return out;
}

const char* MediaTypeText(const AM_MEDIA_TYPE* mt) {
    char* out = g_mediaTypeText.Next();
    const int size = 200;
    if (!mt) return strcpy(out, "NULL");
    // A type that is present but has all three GUIDs null reads "(NULL)", which sets it apart from
    // the "NULL" of a missing pointer.
    if (IsEqualGUID(mt->majortype, GUID_NULL) && IsEqualGUID(mt->subtype, GUID_NULL) &&
        IsEqualGUID(mt->formattype, GUID_NULL))
        return strcpy(out, "(NULL)");
    const BYTE* fmt = mt->pbFormat;
    // A null format block counts as size 0, so the size tests below also guard against reading
    // through a null pointer.
    ULONG cb = fmt ? mt->cbFormat : 0;
    char four[8];
    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo) || IsEqualGUID(mt->formattype, FORMAT_VideoInfo2)) {
        bool v2 = IsEqualGUID(mt->formattype, FORMAT_VideoInfo2);
        // The block must hold the whole header before it is cast and read. If it does not, the
        // size and pointer from the media type are shown instead.
        if (cb < (v2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER))) {
            TextFormat(out, size, "Vid cbFormat = %d pbFormat=0x%p", (int)mt->cbFormat, mt->pbFormat);
            return out;
        }
        if (!v2) {
            const VIDEOINFOHEADER* vih = (const VIDEOINFOHEADER*)fmt;
            const BITMAPINFOHEADER& bmi = vih->bmiHeader;
            // The frame duration is printed raw in 100 ns units, so 400000 stands for 40 ms, or 25
            // frames per second.
            TextFormat(out, size, "Vid %s %d x %d x %d %I64d (%d bytes)", CompressionText(bmi.biCompression),
                       (int)bmi.biWidth, (int)bmi.biHeight, (int)bmi.biBitCount, vih->AvgTimePerFrame,
                       (int)bmi.biSizeImage);
            if (TargetDiffers(vih->rcTarget, bmi))
                AppendText(out, size, " rcTarget=(%d,%d,%d,%d)", (int)vih->rcTarget.left, (int)vih->rcTarget.top,
                           (int)vih->rcTarget.right, (int)vih->rcTarget.bottom);
            // The gray-level range follows the bitmap header when the block holds it.
            if (bmi.biCompression == MAKEFOURCC('V', 'G', 'R', 'Y') && cb >= sizeof(VIDEOINFOHEADER) + 8) {
                const DWORD* bits = (const DWORD*)(fmt + sizeof(VIDEOINFOHEADER));
                AppendText(out, size, " lowBit=%d, highBit=%d", (int)bits[0], (int)bits[1]);
            }
        } else {
            const VIDEOINFOHEADER2* vih = (const VIDEOINFOHEADER2*)fmt;
            const BITMAPINFOHEADER& bmi = vih->bmiHeader;
            TextFormat(out, size, "Vid %s %d x %d x %d %I64d (%d:%d)", FourccText(bmi.biCompression, four),
                       (int)bmi.biWidth, (int)bmi.biHeight, (int)bmi.biBitCount, vih->AvgTimePerFrame,
                       (int)vih->dwPictAspectRatioX, (int)vih->dwPictAspectRatioY);
            // This branch prints the rectangle as left,right top,bottom, while the VIDEOINFOHEADER
            // branch above prints left,top,right,bottom. Keep that in mind when comparing lines.
            if (TargetDiffers(vih->rcTarget, bmi))
                AppendText(out, size, " rcTarget=(%d,%d %d,%d)", (int)vih->rcTarget.left, (int)vih->rcTarget.right,
                           (int)vih->rcTarget.top, (int)vih->rcTarget.bottom);
        }
        return out;
    }
    if (IsEqualGUID(mt->formattype, FORMAT_MPEG2Video)) {
        out[0] = 0;  // a block too small gives no text
        if (cb < sizeof(MPEG2VIDEOINFO)) return out;
        const MPEG2VIDEOINFO* mpg = (const MPEG2VIDEOINFO*)fmt;
        // The MPEG-2 block begins with a VIDEOINFOHEADER2, so the text shows the same values as
        // the branch for that format, including the aspect ratio.
        const VIDEOINFOHEADER2& vih = mpg->hdr;
        const BITMAPINFOHEADER& bmi = vih.bmiHeader;
        TextFormat(out, size, "MPEG2Vid %s %d x %d x %d %I64d (%d:%d)", FourccText(bmi.biCompression, four),
                   (int)bmi.biWidth, (int)bmi.biHeight, (int)bmi.biBitCount, vih.AvgTimePerFrame,
                   (int)vih.dwPictAspectRatioX, (int)vih.dwPictAspectRatioY);
        if (TargetDiffers(vih.rcTarget, bmi))
            TracePrintf(" rcTarget=(%d,%d %d,%d)", (int)vih.rcTarget.left, (int)vih.rcTarget.right,
                        (int)vih.rcTarget.top, (int)vih.rcTarget.bottom);
        return out;
    }
    if (IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx)) {
        out[0] = 0;  // a block too small gives no text
        // The fields up to wBitsPerSample take 16 bytes, and older PCM blocks end there. cbSize
        // occupies the next two, so it is read only from 18 bytes on.
        if (cb < 16) return out;
        const WAVEFORMATEX* wf = (const WAVEFORMATEX*)fmt;
        char extra[30] = "";
        if (cb >= 18) TextFormat(extra, sizeof extra, ", cbSize=%u", (unsigned)wf->cbSize);
        TextFormat(out, size, "Aud tag=%u, chan=%u, %uHz, %u bits, %lu bytes/s%s", (unsigned)wf->wFormatTag,
                   (unsigned)wf->nChannels, (unsigned)wf->nSamplesPerSec, (unsigned)wf->wBitsPerSample,
                   (unsigned long)wf->nAvgBytesPerSec, extra);
        return out;
    }
    // The longest GUID text is the 38-character registry form. Three of them and the 24 characters
    // of labels make 138, which fits the 200-byte buffer.
    char major[60], sub[60], format[60];
    GuidText(mt->majortype, major, sizeof major);
    GuidText(mt->subtype, sub, sizeof sub);
    GuidText(mt->formattype, format, sizeof format);
    TextFormat(out, size, "Type=%s, Subtype=%s, Format=%s", major, sub, format);
    return out;
}

void TraceMediaType(const char* label, const AM_MEDIA_TYPE* mt) {
    // The newline at the start of the format makes this a new line with a prefix; without it the
    // text would be written as a continuation.
    if (Tracing()) TracePrintf("\n%s: %s", label, MediaTypeText(mt));
}

void TracePinLine(const char* label, IPin* pin) {
    if (Tracing()) TracePrintf("\n%s: %s", label, PinText(pin));
}

void TraceFilterInfo(const char* label, IBaseFilter* filter) {
    if (Tracing()) TracePrintf("\nTraceFilterInfo: %s - %s", label, FilterText(filter));
}

void TraceGraph(const char* label, IFilterGraph* graph) {
    if (!Tracing() || !graph) return;
    IEnumFilters* filters = nullptr;
    HRESULT hr = graph->EnumFilters(&filters);
    if (FAILED(hr) || !filters) {
        // A success code with a null enumerator would read as if nothing had failed, so E_POINTER
        // is reported in its place.
        TracePrintf("\nTraceGraph: %s - EnumFilters failed %s", label, HResultToText(FAILED(hr) ? hr : E_POINTER));
        return;
    }
    TracePrintf("\nTraceGraph: %s - Filters:", label);
    IBaseFilter* filter = nullptr;
    ULONG got = 0;
    // The loop ends at the first result other than S_OK. That is the normal end of the list, but
    // also what happens when the graph changes during the walk, so the list can be shorter than
    // the graph.
    while (filters->Next(1, &filter, &got) == S_OK && got == 1 && filter) {
        TracePrintf("\nTraceFilterInfo: %s - %s", label, FilterText(filter));
        // Next hands out a reference for each filter, so each is released before the next one is
        // fetched. Clearing the pointer keeps an old one from passing the loop test.
        filter->Release();
        filter = nullptr;
    }
    filters->Release();
}

// Goes from the pin to its filter and from there to the graph, and writes one line that says how
// far it got. Only when a graph is found does the list of its filters follow.
void TraceContainingGraph(const char* label, IPin* pin) {
    if (!Tracing() || !pin) return;
    PIN_INFO pinInfo = {};
    HRESULT hr = pin->QueryPinInfo(&pinInfo);
    if (FAILED(hr)) {
        TracePrintf("\nTraceContainingGraph: %s. Error %s calling QueryPinInfo", label, HResultToText(hr));
        return;
    }
    if (!pinInfo.pFilter) {
        TracePrintf("\nTraceContainingGraph: %s: Pin Name=%ls. pFilter=NULL", label, pinInfo.achName);
        // Nothing has to be released on this path, as no filter was returned.
        return;
    }
    FILTER_INFO filterInfo = {};
    hr = pinInfo.pFilter->QueryFilterInfo(&filterInfo);
    if (FAILED(hr)) {
        TracePrintf("\nTraceContainingGraph: %s. PinName=%ls, Error %s calling pFilter->QueryFilterInfo", label,
                    pinInfo.achName, HResultToText(hr));
    } else if (!filterInfo.pGraph) {
        TracePrintf("\nTraceContainingGraph: %s. PinName=%ls, FilterName=%ls, pGraph=NULL", label, pinInfo.achName,
                    filterInfo.achName);
    } else {
        TracePrintf("\nTraceContainingGraph: %s. PinName=%ls, FilterName=%ls", label, pinInfo.achName,
                    filterInfo.achName);
        TraceGraph("TraceContainingGraph", filterInfo.pGraph);
        // The reference from QueryFilterInfo is held until TraceGraph has finished, so the graph
        // cannot go away during the listing.
        filterInfo.pGraph->Release();
    }
    // Reached from all three outcomes of the filter query, so the filter reference from
    // QueryPinInfo is given back on each of them. A new early return above would have to release
    // it as well.
    pinInfo.pFilter->Release();
}
