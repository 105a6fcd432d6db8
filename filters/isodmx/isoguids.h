// Identifiers of the ISO demultiplexer filter and of the stream subtypes it takes.
#pragma once
#include <windows.h>

// {E2B7DB7F-38C5-11D5-91F6-00104BDB8FF9}
static const CLSID CLSID_IsoDmx = { 0xE2B7DB7F, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } };

// Stream subtypes in the FOURCC template: the tag's characters are the first four bytes.
#define VORN_FOURCC_GUID(a, b, c, d) \
    { (DWORD)(a) | ((DWORD)(b) << 8) | ((DWORD)(c) << 16) | ((DWORD)(d) << 24), 0x0000, 0x0010, \
      { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } }
static const GUID MEDIASUBTYPE_VISO = VORN_FOURCC_GUID('V', 'I', 'S', 'O');  // ISO files
static const GUID MEDIASUBTYPE_OSIV = VORN_FOURCC_GUID('O', 'S', 'I', 'V');  // the same tag reversed
static const GUID MEDIASUBTYPE_VFLV = VORN_FOURCC_GUID('V', 'F', 'L', 'V');
static const GUID MEDIASUBTYPE_VISM = VORN_FOURCC_GUID('V', 'I', 'S', 'M');  // Smooth Streaming manifest
// {49952F4C-3EDC-4A9B-8906-1DE02A3D4BC2}: a further stream subtype the filter takes.
static const GUID MEDIASUBTYPE_IsoStreamExtra = { 0x49952F4C, 0x3EDC, 0x4A9B, { 0x89, 0x06, 0x1D, 0xE0, 0x2A, 0x3D, 0x4B, 0xC2 } };
