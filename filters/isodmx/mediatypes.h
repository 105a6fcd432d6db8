// Subtype identifiers of the ISO demultiplexer: the sample-entry identifiers
// (code + "ISOMEDIATYPE") and the four-character-code template.
#pragma once
#include "platform/streams.h"

// Codes are held with the first character in the high byte ('avc1' is 0x61766331).
constexpr DWORD IsoCode(const char (&c)[5]) {
    return ((DWORD)(BYTE)c[0] << 24) | ((DWORD)(BYTE)c[1] << 16) | ((DWORD)(BYTE)c[2] << 8) | (DWORD)(BYTE)c[3];
}
// The code as the platform's FOURCC (first character in the low byte).
inline DWORD CodeToFourcc(DWORD code) {
    return ((code >> 24) & 0xFF) | ((code >> 8) & 0xFF00) | ((code << 8) & 0xFF0000) | (code << 24);
}
inline DWORD FourccToCode(DWORD fourcc) { return CodeToFourcc(fourcc); }

// {code-"ISOMEDIATYPE"}: the code's characters in file order, then the text.
GUID IsoMediaSubtype(DWORD code);
// TRUE when the identifier is a sample-entry identifier; *code gets its code.
BOOL IsIsoMediaSubtype(const GUID& g, DWORD* code);
// The FOURCC template identifier of a code.
inline GUID FourccSubtype(DWORD code) { return FOURCCMap(CodeToFourcc(code)); }
// TRUE when g is the FOURCC template identifier of the code.
BOOL IsFourccSubtype(const GUID& g, DWORD code);
// TRUE when g is the FOURCC template (any Data1).
BOOL IsFourccTemplate(const GUID& g);

// MPEG-2 video and H.264 in the template.
extern const GUID MEDIASUBTYPE_VMP2;
extern const GUID MEDIASUBTYPE_V264;
// Timed text as the media type's subtype.
extern const GUID MEDIASUBTYPE_IsoUTF8;
