// Texts for trace lines: HRESULT names, times, byte counts, names of states and
// events, media types, samples, pins, filters and graphs, hex dumps.
//
// Results point into module-wide static buffers, most of them rotating sets so
// that several results fit in one TracePrintf call. A result stays valid only
// until its buffer comes round again (or another thread reuses it): use it at
// once, inside the trace call. No lock. HResultToText and RefTimeToText give an
// empty text while tracing is off; the tracing operations do nothing then.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <strmif.h>

// Name of an HRESULT (Windows Sockets errors, the imaging kernel's status
// codes and the HRESULT table), else "0x%08X".
char* HResultToText(HRESULT hr);
char* WinsockErrorText(DWORD code);
// Milliseconds as "999ms" or "1.000s"; callers print MAX_INT64 and MIN_INT64 themselves.
char* RefTimeToText(LONGLONG ms);
// Traces a reference time in milliseconds as " %-8s".
void TraceMs(LONGLONG refTime);

char* Int64Text(LONGLONG v);
char* UInt64Text(ULONGLONG v);
char* DoubleText(double v);
// Digit groups ("1 234 567") by default; with bit 0x10 clear, bytes, KB or MB.
char* ByteCountText(LONGLONG v);

const char* FilterStateText(int state);
const char* DllReasonText(DWORD reason);
const char* DvdDomainText(int domain);
const char* EventCodeName(long code);
const char* WindowMessageText(UINT message);
const char* VariantText(const VARIANT* v);
const char* CompressionText(DWORD code);
const char* TimeFormatText(const GUID* format);
char MediaTypeLetter(const AM_MEDIA_TYPE* mt);
const char* SocketEventText(DWORD bits);
const char* EventText(long code, LONG_PTR param1, LONG_PTR param2);

const char* FilterText(IBaseFilter* filter);
const char* PinText(IPin* pin);
const char* ObjectText(IUnknown* object);
// Wide to multibyte text with its terminator; null when a pointer is null or the conversion fails.
char* WideToAnsi(char* out, const wchar_t* wide, int outSize, UINT codePage);
// The default value of HKEY_CLASSES_ROOT\CLSID\<class string>.
BOOL ClsidRegistryName(const wchar_t* classString, wchar_t* out, int outChars);
const wchar_t* ClsidNameW(const wchar_t* classString);
BOOL ClsidNameA(const GUID& clsid, char* out, int outSize);
const char* MediaSampleText(IMediaSample* sample);
const char* SampleTimesText(IMediaSample* sample);
const char* SampleStartText(IMediaSample* sample);
const char* MediaTypeText(const AM_MEDIA_TYPE* mt);

void TraceMediaType(const char* label, const AM_MEDIA_TYPE* mt);
void TracePinLine(const char* label, IPin* pin);
void TraceFilterInfo(const char* label, IBaseFilter* filter);
void TraceGraph(const char* label, IFilterGraph* graph);
void TraceContainingGraph(const char* label, IPin* pin);

void TraceHexLine(const BYTE* bytes, int n);
void TraceHexDump(const char* title, const BYTE* bytes, int n);
void TraceHexHeadTail(const char* label, const BYTE* bytes, int n);
void TraceHexBytes(const BYTE* bytes, int n);
