// The module's class-factory table, the filter's setup data and what the
// module registers beyond the base classes' own entries: the ISO stream media
// type with its check bytes and the file extensions.
#pragma once
#include "platform/streams.h"
#include "platform/setup.h"
#include "filters/common/registration.h"
#include "filters/isodmx/isoguids.h"

extern const AMOVIESETUP_FILTER sudIsoDmx;
// Non-const: the registration helpers' module-table forms take them so.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The 11 ISO rows and the manifest row.
extern const ExtensionRow g_IsoExtensionRows[];
extern const int g_cIsoExtensionRows;
extern const ExtensionRow g_IsoManifestRow;

// HKCR "Media Type\{Stream}\{VISO}" with the asynchronous file source and the
// four check-bytes values ('ftyp', 'moov', 'skip', 'jP  ' at offset 4).
HRESULT RegisterStreamMediaTypes();
// Takes back what RegisterStreamMediaTypes and the extension registration
// wrote, leaving other registrations and handlers their entries. S_OK.
HRESULT UnregisterStreamMediaTypes();

// What DllRegisterServer and DllUnregisterServer do for the given module (the
// file that is, or is to be, the registered server).
HRESULT RegisterIsoDmxServer(HMODULE module);
HRESULT UnregisterIsoDmxServer(HMODULE module);
