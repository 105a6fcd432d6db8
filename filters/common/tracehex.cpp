// Hex dumps for trace lines.
#include <cstdio>
#include "filters/common/trace.h"
#include "filters/common/tracetext.h"
#include "filters/common/tracetextutil.h"

void TraceHexLine(const BYTE* bytes, int n) {
    if (!(g_dwTraceFlags & TRACE_ON) || !bytes) return;
    if (n > 16) n = 16;
    if (n < 0) n = 0;
    static const char hex[] = "0123456789ABCDEF";
    // Exactly full at 16 bytes: newline and space 2, hex columns 48, gap 1, characters 16,
    // terminator 1. The clamp of n above keeps it so.
    char line[68];
    int pos = 0;
    line[pos++] = '\n';
    line[pos++] = ' ';
    for (int i = 0; i < 16; ++i) {
        if (i < n) {
            line[pos++] = hex[bytes[i] >> 4];
            line[pos++] = hex[bytes[i] & 0xF];
        } else {
            // Missing bytes are padded with blanks so that the character column stays aligned on a
            // short last row.
            line[pos++] = ' ';
            line[pos++] = ' ';
        }
        line[pos++] = ' ';
    }
    line[pos++] = ' ';
    for (int i = 0; i < n; ++i) line[pos++] = (bytes[i] > 0x20 && bytes[i] < 0x7F) ? (char)bytes[i] : '.';
    line[pos] = 0;
    TraceWriteLine(line);
}

void TraceHexDump(const char* title, const BYTE* bytes, int n) {
    if (!(g_dwTraceFlags & TRACE_ON)) return;
    if (title && *title) TracePrintf("%s", title);
    if (!bytes) return;
    for (int at = 0; at < n; at += 16) TraceHexLine(bytes + at, n - at < 16 ? n - at : 16);
}

void TraceHexHeadTail(const char* label, const BYTE* bytes, int n) {
    if (!(g_dwTraceFlags & TRACE_ON)) return;
    char title[1024];
    TextFormat(title, sizeof title, "\n%s (%d):", label ? label : "", n);
    TraceHexDump(title, bytes, n < 16 ? n : 16);
    if (n > 16 && bytes) {
        // The tail never repeats bytes of the head. For n = 20 it is the 4 bytes from 16 on; for n
        // = 40 it is bytes 24 to 39, and 16 to 23 are left out.
        int tail = n - 16 < 16 ? n - 16 : 16;
        TraceHexDump("", bytes + n - tail, tail);
    }
}

void TraceHexBytes(const BYTE* bytes, int n) {
    if (!(g_dwTraceFlags & TRACE_ON) || !bytes) return;
    // In pieces that fit a trace line.
    char text[3 * 256 + 1];
    for (int at = 0; at < n;) {
        int pos = 0;
        // Each byte takes three characters, so 256 of them and the terminator fill the 769 bytes.
        for (int i = 0; i < 256 && at < n; ++i, ++at) pos += TextFormat(text + pos, sizeof text - pos, " %02x", bytes[at]);
        TracePrintf("%s", text);
    }
}
