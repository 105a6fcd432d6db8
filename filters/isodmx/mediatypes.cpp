/*
 * Builds and recognizes two kinds of subtype GUID: a code's four characters followed by a fixed
 * twelve-byte tail, and the platform's FOURCC template, for which CodeToFourcc first reverses the
 * code's bytes.
 */
#include "filters/isodmx/mediatypes.h"
#include <cstring>

static const char kIsoTail[12] = { 'I', 'S', 'O', 'M', 'E', 'D', 'I', 'A', 'T', 'Y', 'P', 'E' };

// Writing byte by byte keeps the characters in file order whatever the layout of Data1: 'avc1'
// (0x61766331) gives 61 76 63 31.
GUID IsoMediaSubtype(DWORD code) {
    GUID g;
    BYTE* b = reinterpret_cast<BYTE*>(&g);
    b[0] = (BYTE)(code >> 24);
    b[1] = (BYTE)(code >> 16);
    b[2] = (BYTE)(code >> 8);
    b[3] = (BYTE)code;
    std::memcpy(b + 4, kIsoTail, 12);
    return g;
}

BOOL IsIsoMediaSubtype(const GUID& g, DWORD* code) {
    const BYTE* b = reinterpret_cast<const BYTE*>(&g);
    if (std::memcmp(b + 4, kIsoTail, 12) != 0) return FALSE;
    if (code) *code = ((DWORD)b[0] << 24) | ((DWORD)b[1] << 16) | ((DWORD)b[2] << 8) | b[3];
    return TRUE;
}

BOOL IsFourccTemplate(const GUID& g) {
    const FOURCCMap t((DWORD)0x20202020);
    return g.Data2 == t.Data2 && g.Data3 == t.Data3 && std::memcmp(g.Data4, t.Data4, 8) == 0;
}

// Code 0x56323634 ('V264') turns into Data1 0x34363256, as in MEDIASUBTYPE_V264.
BOOL IsFourccSubtype(const GUID& g, DWORD code) { return IsFourccTemplate(g) && g.Data1 == CodeToFourcc(code); }

// {32504D56-0000-0010-8000-00AA00389B71}
const GUID MEDIASUBTYPE_VMP2 = { 0x32504D56, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
// {34363256-0000-0010-8000-00AA00389B71}
const GUID MEDIASUBTYPE_V264 = { 0x34363256, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
// {87C0B230-03A8-4FDF-8010-B27A5848200D}
const GUID MEDIASUBTYPE_IsoUTF8 = { 0x87C0B230, 0x03A8, 0x4FDF, { 0x80, 0x10, 0xB2, 0x7A, 0x58, 0x48, 0x20, 0x0D } };
