// Identifiers and records the MinGW headers lack.
#pragma once
#include <windows.h>

// {E487EB08-6B26-4BE9-9DD3-993434D313FD}
static const GUID MEDIATYPE_Subtitle = { 0xE487EB08, 0x6B26, 0x4BE9, { 0x9D, 0xD3, 0x99, 0x34, 0x34, 0xD3, 0x13, 0xFD } };
// {87C0B230-03A8-4FDF-8010-B27A5848200D}
static const GUID MEDIASUBTYPE_UTF8 = { 0x87C0B230, 0x03A8, 0x4FDF, { 0x80, 0x10, 0xB2, 0x7A, 0x58, 0x48, 0x20, 0x0D } };
// {A33D2F7D-96BC-4337-B23B-A8B9FBC295E9}
static const GUID FORMAT_SubtitleInfo = { 0xA33D2F7D, 0x96BC, 0x4337, { 0xB2, 0x3B, 0xA8, 0xB9, 0xFB, 0xC2, 0x95, 0xE9 } };
// {FA10746C-9B63-4B6C-BC49-FC300EA5F256}
static const GUID CLSID_EnhancedVideoRenderer = { 0xFA10746C, 0x9B63, 0x4B6C, { 0xBC, 0x49, 0xFC, 0x30, 0x0E, 0xA5, 0xF2, 0x56 } };
// {C1F400A4-3F08-11D3-9F0B-006008039E37}
static const GUID CLSID_NullRenderer = { 0xC1F400A4, 0x3F08, 0x11D3, { 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37 } };
// {C1F400A0-3F08-11D3-9F0B-006008039E37}
static const GUID CLSID_SampleGrabber = { 0xC1F400A0, 0x3F08, 0x11D3, { 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37 } };

#pragma pack(push, 1)
struct SUBTITLEINFO {
    DWORD dwOffset;      // offset of the track name from the start of the record
    CHAR IsoLang[4];     // ISO 639-2 language, NUL-terminated
    WCHAR TrackName[256];
};
#pragma pack(pop)
static_assert(sizeof(SUBTITLEINFO) == 520, "SUBTITLEINFO layout");
