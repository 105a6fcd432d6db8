// Number, time, name and event texts of the trace lines.
#include "filters/common/tracetext.h"
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <evcode.h>
#include <dvdevcod.h>
#include <uuids.h>
#include "filters/common/rotatingtext.h"
#include "filters/common/trace.h"
#include "filters/common/tracetables.h"
#include "filters/common/tracetextutil.h"
#include "platform/guids.h"

namespace {
// Handed out as char* while tracing is off, so it is one shared writable byte; a caller that
// stored a character here would change every later empty result.
char g_empty[1] = { 0 };
// A single buffer, not a rotating set: two unknown HRESULTs in one trace call both show the text
// formatted last. Codes found in a table return the table's own string and do not touch it.
char g_hresultText[100];
char g_winsockText[100];
// The last number matches the size literal that the using function passes to TextFormat or
// WideToAnsi (50 in RefTimeToText, 39 in TimeFormatText); change both together.
RotatingText<char, 16, 50> g_refTimeText;
RotatingText<char, 8, 30> g_byteCountText;
RotatingText<char, 4, 100> g_int64Text, g_uint64Text, g_doubleText, g_variantText, g_socketText;
RotatingText<char, 4, 20> g_compressionText;
RotatingText<char, 4, 39> g_timeFormatText;
char g_eventText[100];
// The part buffers are separate from g_eventText because EventText formats their contents into it;
// with one shared buffer the formatter would read the text it is overwriting.
char g_eventPartText[50];
char g_eventCodeText[30];
char g_filterStateText[30];
char g_dvdDomainText[50];
char g_windowMessageText[290];

bool Tracing() { return (g_dwTraceFlags & TRACE_ON) != 0; }
}  // namespace

int TextFormat(char* out, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // _vsnprintf returns a negative number when the text is cut and adds no terminator when it
    // exactly fills the space, so the last byte is kept back here and set to 0 below.
    int n = _vsnprintf(out, size - 1, format, args);
    va_end(args);
    out[size - 1] = 0;
    // Callers add the result to their write position, so a cut text must count as size - 1 and not
    // as the negative return value.
    return n < 0 ? size - 1 : n;
}

// Bisection relies on the rows ascending as unsigned numbers: an HRESULT such as 0x80004005 sorts
// after all small positive codes. A null or empty table finds nothing.
const char* FindCodeText(DWORD code, const CodeText* table, int count) {
    if (!table || count <= 0) return nullptr;
    if (table[0].code == code) return table[0].text;
    if (table[count - 1].code == code) return table[count - 1].text;
    if (code < table[0].code || code > table[count - 1].code) return nullptr;
    int lo = 0, hi = count - 1;
    for (;;) {
        int mid = (lo + hi) / 2;
        // Rows lo and hi are already known not to match, so once they are neighbours there is
        // nothing left between them. With two rows, lo 0 and hi 1 give mid 0 and the search ends
        // at once.
        if (mid == lo) return nullptr;
        if (table[mid].code == code) return table[mid].text;
        if (table[mid].code > code) hi = mid;
        else lo = mid;
    }
}

char* HResultToText(HRESULT hr) {
    if (!Tracing()) return g_empty;
    DWORD code = (DWORD)hr;
    // 0x80070000 plus a Win32 code, here 10000 (0x2710) to 11999 (0x2EDF). The low word is the
    // plain error number that the Winsock table is keyed by.
    if (code >= 0x80072710 && code <= 0x80072EDF) {
        DWORD low = code & 0xFFFF;
        if (const char* text = FindCodeText(low, g_WinsockErrors, g_WinsockErrorsCount)) return const_cast<char*>(text);
        TextFormat(g_winsockText, sizeof g_winsockText, "Unknown Winsock error (%d=0x%08X)", (int)low, (unsigned)low);
        return g_winsockText;
    }
    if (code >= 0x8005F000 && code <= 0x8005FFFF) {
        // These status codes count downwards in their low bits: 0x8005F005 gives 0x8005F000 -
        // 0x8005F005, which wraps as unsigned and prints as -5.
        TextFormat(g_hresultText, sizeof g_hresultText, "Vornex Raster Error (%d)", (int)(0x8005F000u - code));
        return g_hresultText;
    }
    if (const char* text = FindCodeText(code, g_HResultNames, g_HResultNamesCount)) return const_cast<char*>(text);
    TextFormat(g_hresultText, sizeof g_hresultText, "0x%08X", (unsigned)code);
    return g_hresultText;
}

// The lookup uses the low word, so 10035 and its HRESULT form 0x80072733 find the same row; the
// fallback text shows the whole code. Unlike HResultToText this works while tracing is off too.
char* WinsockErrorText(DWORD code) {
    if (const char* text = FindCodeText(code & 0xFFFF, g_WinsockErrors, g_WinsockErrorsCount))
        return const_cast<char*>(text);
    TextFormat(g_winsockText, sizeof g_winsockText, "Unknown Winsock error (%d=0x%08X)", (int)code, (unsigned)code);
    return g_winsockText;
}

char* RefTimeToText(LONGLONG ms) {
    if (!Tracing()) return g_empty;
    char* out = g_refTimeText.Next();
    if (ms >= 1000) {
        TextFormat(out, 50, "%I64d.%03ds", ms / 1000, (int)(ms % 1000));
    } else if (ms > -1000) {
        // Covers -999 to 999, where the value fits an int and prints with its own sign.
        TextFormat(out, 50, "%dms", (int)ms);
    } else {
        // Negating as unsigned is defined even for the smallest LONGLONG. Working on the magnitude
        // also keeps a second minus out of the fraction: -1500 becomes "-1.500s".
        ULONGLONG magnitude = 0 - (ULONGLONG)ms;
        TextFormat(out, 50, "-%I64u.%03ds", magnitude / 1000, (int)(magnitude % 1000));
    }
    return out;
}

void TraceMs(LONGLONG refTime) {
    if (!Tracing()) return;
    char text[30];
    // A reference time counts 100 ns units, 10000 to the millisecond; the division cuts toward
    // zero, so -9999 prints as 0. The number becomes text first so that it can be left-aligned in
    // eight columns.
    TextFormat(text, sizeof text, "%I64d", refTime / 10000);
    TracePrintf(" %-8s", text);
}

char* Int64Text(LONGLONG v) {
    char* out = g_int64Text.Next();
    TextFormat(out, 100, "%I64d", v);
    return out;
}

char* UInt64Text(ULONGLONG v) {
    char* out = g_uint64Text.Next();
    TextFormat(out, 100, "%I64u", v);
    return out;
}

char* DoubleText(double v) {
    char* out = g_doubleText.Next();
    TextFormat(out, 100, "%f", v);
    return out;
}

char* ByteCountText(LONGLONG v) {
    char* out = g_byteCountText.Next();
    const int size = 30;
    // Sentinel-like values get names before any arithmetic. The order matters: each later test of
    // the positive group would also accept the values of the one before it.
    if (v == 0x7FFFFFFFFFFFFFFFLL) return strcpy(out, "MAX_INT64");
    if (v >= 0x3FFFFFFFFFFFFFFFLL) return strcpy(out, "MAX_INT64/2+");
    if (v >= 0x1FFFFFFFFFFFFFFFLL) return strcpy(out, "MAX_INT64/4+");
    if (v == (LONGLONG)0x8000000000000001ULL) return strcpy(out, "MIN_INT64");
    if (v <= -0x3FFFFFFFFFFFFFFFLL) return strcpy(out, "MIN_INT64/2-");
    // The unsigned magnitude feeds the divisions and the sign is printed separately, so the inner
    // digit groups carry no minus: -1234567 becomes "-1 234 567".
    ULONGLONG m = v < 0 ? 0 - (ULONGLONG)v : (ULONGLONG)v;
    const char* sign = v < 0 ? "-" : "";
    if (g_dwTraceFlags & TRACE_GROUPED_BYTES) {
        if (m >= 1000000000ULL)
            TextFormat(out, size, "%s%I64d %03d %03d %03d", sign, (LONGLONG)(m / 1000000000ULL), (int)(m / 1000000 % 1000),
                       (int)(m / 1000 % 1000), (int)(m % 1000));
        else if (m >= 1000000ULL)
            TextFormat(out, size, "%s%I64d %03d %03d", sign, (LONGLONG)(m / 1000000), (int)(m / 1000 % 1000), (int)(m % 1000));
        else if (m >= 1000ULL)
            TextFormat(out, size, "%s%d %03d", sign, (int)(m / 1000), (int)(m % 1000));
        else
            TextFormat(out, size, "%d", (int)v);
        return out;
    }
    // Up to four digits, and -10000 too, stay exact. Larger values are cut, not rounded: 10000
    // gives "9KB".
    if ((v >= 0 && v <= 9999) || (v >= -10000 && v <= -1)) {
        TextFormat(out, size, "%d bytes", (int)v);
    } else if (v >= 0 && v < 1024000) {
        // KB runs to 1023999 ("999KB"); from 1024000 the MB form takes over, which starts at
        // "0.976MB".
        TextFormat(out, size, "%I64dKB", v / 1024);
    } else if (v >= -1048576 && v <= -10001) {
        TextFormat(out, size, "-%I64dKB", (LONGLONG)(m / 1024));
    } else {
        // The fraction is the KB left over after whole MB, scaled from 1024ths to thousandths:
        // 1572864 is 1536 KB, so 512 * 1000 / 1024 = 500 and the text is "1.500MB".
        TextFormat(out, size, "%s%I64d.%03I64dMB", sign, (LONGLONG)(m / 1048576), (LONGLONG)((m / 1024) % 1024 * 1000 / 1024));
    }
    return out;
}

const char* FilterStateText(int state) {
    switch (state) {
    case 0: return "Stopped";
    case 1: return "Paused";
    case 2: return "Running";
    }
    TextFormat(g_filterStateText, sizeof g_filterStateText, "Unknown (%d)", state);
    return g_filterStateText;
}

const char* DllReasonText(DWORD reason) {
    switch (reason) {
    case 0: return "DLL_PROCESS_DETACH";
    case 1: return "DLL_PROCESS_ATTACH";
    case 2: return "DLL_THREAD_ATTACH";
    case 3: return "DLL_THREAD_DETACH";
    }
    return "Unknown";
}

const char* DvdDomainText(int domain) {
    static const char* const names[] = { "DVD_DOMAIN_FirstPlay", "DVD_DOMAIN_VideoManagerMenu",
                                         "DVD_DOMAIN_VideoTitleSetMenu", "DVD_DOMAIN_Title", "DVD_DOMAIN_Stop" };
    // The domain numbers start at 1, so domain 1 is names[0]; 0 and anything above 5 take the
    // numeric text.
    if (domain >= 1 && domain <= 5) return names[domain - 1];
    TextFormat(g_dvdDomainText, sizeof g_dvdDomainText, "Unknown domain (%d)", domain);
    return g_dvdDomainText;
}

const char* EventCodeName(long code) {
    if (const char* text = FindCodeText((DWORD)code, g_EventNames, g_EventNamesCount)) return text;
    TextFormat(g_eventCodeText, sizeof g_eventCodeText, "0x%08X", (unsigned)code);
    return g_eventCodeText;
}

const char* WindowMessageText(UINT message) {
    if (const char* text = FindCodeText(message, g_WindowMessages, g_WindowMessagesCount)) return text;
    // Message numbers in this range are handed out at run time by RegisterWindowMessage, so no
    // fixed table can hold them. Registered messages and clipboard formats share one name table,
    // which is why the clipboard call finds the name.
    if (message >= 0xC000 && message <= 0xFFFF) {
        // Zeroed because the call's result is not checked: if no name is found, the text ends
        // after the equals sign. The longest result, 16 + 259 characters, fits the 290-byte
        // buffer.
        char name[260] = {};
        GetClipboardFormatNameA(message, name, 260);
        TextFormat(g_windowMessageText, sizeof g_windowMessageText, "Reg(0x%08X)=%s", message, name);
    } else {
        TextFormat(g_windowMessageText, sizeof g_windowMessageText, "0x%08X", message);
    }
    return g_windowMessageText;
}

// Integers are widened to 64 bits by signedness, so one format serves each group. The text is cut
// at 99 characters, which matters for strings.
const char* VariantText(const VARIANT* v) {
    char* out = g_variantText.Next();
    if (!v) return strcpy(out, "NULL");
    switch (V_VT(v)) {
    case VT_I1: TextFormat(out, 100, "%I64d", (LONGLONG)V_I1(v)); break;
    case VT_I2: TextFormat(out, 100, "%I64d", (LONGLONG)V_I2(v)); break;
    case VT_I4: TextFormat(out, 100, "%I64d", (LONGLONG)V_I4(v)); break;
    case VT_INT: TextFormat(out, 100, "%I64d", (LONGLONG)V_INT(v)); break;
    case VT_I8: TextFormat(out, 100, "%I64d", (LONGLONG)V_I8(v)); break;
    case VT_UI1: TextFormat(out, 100, "%I64u", (ULONGLONG)V_UI1(v)); break;
    case VT_UI2: TextFormat(out, 100, "%I64u", (ULONGLONG)V_UI2(v)); break;
    case VT_UI4: TextFormat(out, 100, "%I64u", (ULONGLONG)V_UI4(v)); break;
    case VT_UINT: TextFormat(out, 100, "%I64u", (ULONGLONG)V_UINT(v)); break;
    case VT_UI8: TextFormat(out, 100, "%I64u", (ULONGLONG)V_UI8(v)); break;
    case VT_R4: TextFormat(out, 100, "%f", (double)V_R4(v)); break;
    case VT_R8: TextFormat(out, 100, "%f", V_R8(v)); break;
    // A null BSTR is a valid empty string, so it prints as empty and not as "NULL", which stands
    // for a missing VARIANT.
    case VT_BSTR: TextFormat(out, 100, "%ls", V_BSTR(v) ? V_BSTR(v) : L""); break;
    // Other types, by-reference ones included, show the raw type number and the first 32 bits of
    // the value.
    default: TextFormat(out, 100, "(Type=%8X,val=%08X)", (unsigned)V_VT(v), (unsigned)V_UI4(v)); break;
    }
    return out;
}

const char* CompressionText(DWORD code) {
    switch (code) {
    case 0: return "RGB ";
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 3: return "BITF";
    }
    char* out = g_compressionText.Next();
    // A FOURCC keeps its first character in the lowest byte: 0x32595559 splits into 59 55 59 32,
    // which reads "YUY2".
    char c[4] = { (char)(code & 0xFF), (char)((code >> 8) & 0xFF), (char)((code >> 16) & 0xFF), (char)(code >> 24) };
    bool printable = true;
    // One unprintable byte sends the whole code to the hex form, so control characters cannot
    // reach the trace.
    for (char ch : c) printable = printable && ch >= 0x20 && ch < 0x7F;
    if (printable) TextFormat(out, 20, "%c%c%c%c", c[0], c[1], c[2], c[3]);
    else TextFormat(out, 20, "Comp=0x%08X", (unsigned)code);
    return out;
}

const char* TimeFormatText(const GUID* format) {
    if (format && IsEqualGUID(*format, TIME_FORMAT_BYTE)) return "TIME_FORMAT_BYTE";
    if (format && IsEqualGUID(*format, TIME_FORMAT_FRAME)) return "TIME_FORMAT_FRAME";
    if (format && IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) return "TIME_FORMAT_MEDIA_TIME";
    char* out = g_timeFormatText.Next();
    out[0] = 0;
    wchar_t text[40];
    // A GUID in braces is 38 characters plus the terminator, exactly the 39 bytes of the buffer. A
    // null format leaves the empty text set above.
    if (format && StringFromGUID2(*format, text, 40)) WideToAnsi(out, text, 39, CP_THREAD_ACP);
    return out;
}

char MediaTypeLetter(const AM_MEDIA_TYPE* mt) {
    if (!mt) return '?';
    if (IsEqualGUID(mt->majortype, MEDIATYPE_Video)) return 'V';
    if (IsEqualGUID(mt->majortype, MEDIATYPE_Audio)) return 'A';
    if (IsEqualGUID(mt->majortype, MEDIATYPE_AUXLine21Data)) return 'C';
    if (IsEqualGUID(mt->majortype, MEDIATYPE_Subtitle)) return 'S';
    return '?';
}

// Names appear in table order, not bit order, and bits without a name follow in hex: 0x41 gives
// "FD_READ | 0x00000040".
const char* SocketEventText(DWORD bits) {
    static const struct { DWORD bit; const char* name; } names[] = {
        { 0x01, "FD_READ" }, { 0x02, "FD_WRITE" }, { 0x10, "FD_CONNECT" },
        { 0x20, "FD_CLOSE" }, { 0x04, "FD_OOB" }, { 0x08, "FD_ACCEPT" },
    };
    char* out = g_socketText.Next();
    int pos = 0;
    out[0] = 0;
    DWORD rest = bits;
    for (const auto& n : names) {
        if (!(bits & n.bit)) continue;
        pos += TextFormat(out + pos, 100 - pos, "%s%s", pos ? " | " : "", n.name);
        rest &= ~n.bit;
    }
    // Zero has no names, so it is printed as "0x00000000" to keep the result from being empty.
    if (rest || bits == 0) TextFormat(out + pos, 100 - pos, "%s0x%08X", pos ? " | " : "", (unsigned)rest);
    return out;
}

const char* EventText(long code, LONG_PTR param1, LONG_PTR param2) {
    char* out = g_eventText;
    const int size = sizeof g_eventText;
    switch (code) {
    case EC_VIDEO_SIZE_CHANGED:
        // Width is in the low word and height in the high word: 0x01E00280 prints as 640 x 480.
        TextFormat(out, size, "(EC_VIDEO_SIZE_CHANGED, %d x %d)", (int)(param1 & 0xFFFF), (int)((param1 >> 16) & 0xFFFF));
        return out;
    case EC_VMR_RENDERDEVICE_SET: {
        const char* device;
        switch (param1) {
        case 1: device = "VMR_RENDER_DEVICE_OVERLAY"; break;
        case 2: device = "VMR_RENDER_DEVICE_VIDMEM"; break;
        case 4: device = "VMR_RENDER_DEVICE_SYSMEM"; break;
        default:
            TextFormat(g_eventPartText, sizeof g_eventPartText, "Unknown device (%d)", (int)param1);
            device = g_eventPartText;
        }
        TextFormat(out, size, "(EC_VMR_RENDERDEVICE_SET, %s)", device);
        return out;
    }
    case EC_DVD_DOMAIN_CHANGE:
        TextFormat(out, size, "(EC_DVD_DOMAIN_CHANGE, %s)", DvdDomainText((int)param1));
        return out;
    case EC_DVD_CURRENT_TIME: {
        // BCD digits from the low nibble up: hours, minutes, seconds (units
        // first), then the frames with the rate code in the top two bits.
        DWORD t = (DWORD)param1;
        int h1 = t & 0xF, h10 = (t >> 4) & 0xF, m1 = (t >> 8) & 0xF, m10 = (t >> 12) & 0xF;
        int s1 = (t >> 16) & 0xF, s10 = (t >> 20) & 0xF;
        // The mask 0x3 keeps the two rate bits out of the tens digit: a top byte of 0x12 gives 1 *
        // 10 + 2 = 12 frames.
        int frames = ((t >> 28) & 0x3) * 10 + ((t >> 24) & 0xF);
        int fps = param2 ? 30 : 25;
        int frameMs = frames * 1000 / fps;
        // The same time as plain milliseconds: 01:23:45 and 400 ms give 5025 * 1000 + 400, shown
        // in the brackets as "5025.400s". The brackets stay empty while tracing is off.
        LONGLONG total = (((LONGLONG)(h10 * 10 + h1) * 60 + (m10 * 10 + m1)) * 60 + (s10 * 10 + s1)) * 1000 + frameMs;
        TextFormat(out, size, "(EC_DVD_CURRENT_TIME, %d%d:%d%d:%d%d.%03d[%s])", h10, h1, m10, m1, s10, s1, frameMs,
                   RefTimeToText(total));
        return out;
    }
    }
    TextFormat(out, size, "(%s, 0x%08IX[%Id], 0x%08IX[%Id])", EventCodeName(code), param1, param1, param2, param2);
    return out;
}

char* WideToAnsi(char* out, const wchar_t* wide, int outSize, UINT codePage) {
    if (!out || !wide) return nullptr;
    if (outSize > 0) out[0] = 0;
    // The length -1 makes the terminator part of the conversion; text that does not fit together
    // with it makes the call fail.
    if (!WideCharToMultiByte(codePage, 0, wide, -1, out, outSize, nullptr, nullptr)) return nullptr;
    return out;
}
