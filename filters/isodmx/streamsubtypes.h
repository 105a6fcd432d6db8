// Stream subtypes of the ISO demultiplexer's input: FOURCC-template identifiers
// whose first four bytes are the tag, in file order ('VISO' is 56 49 53 4F).
#pragma once
#include <windows.h>

extern const GUID MEDIASUBTYPE_VISO;  // ISO base media files
extern const GUID MEDIASUBTYPE_OSIV;  // the same tag, bytes reversed
extern const GUID MEDIASUBTYPE_VFLV;
extern const GUID MEDIASUBTYPE_VISM;  // Smooth Streaming manifests
// A further stream subtype the input pin accepts: {49952F4C-3EDC-4A9B-8906-1DE02A3D4BC2}.
extern const GUID MEDIASUBTYPE_IsoStreamExtra;
