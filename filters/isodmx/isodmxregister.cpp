// Registration and unregistration of the module: the base classes' server and
// filter entries, the ISO stream media type with its check bytes, the file
// extensions and, on unregistration, the filter's settings key.
#include "filters/isodmx/isodmxsetup.h"

namespace {
// Offset 4, length 4, no mask: the type of the file's first box.
const char* const kCheckBytes[] = {
    "4,4,,66747970",  // 'ftyp'
    "4,4,,6d6f6f76",  // 'moov'
    "4,4,,736b6970",  // 'skip'
    "4,4,,6a502020",  // 'jP  '
};

// RegisterFileExtensions answers a bare Win32 code (0 or the last row's error).
HRESULT RegisterExtensions(const ExtensionRow* rows, int count, const GUID& subtype) {
    LONG err = RegisterFileExtensions(rows, count, MEDIATYPE_Stream, subtype, CLSID_AsyncReader);
    return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32((DWORD)err);
}
}  // namespace

HRESULT RegisterStreamMediaTypes() {
    HKEY key = nullptr;
    HRESULT hr = RegisterSourceFilterMediaType(MEDIATYPE_Stream, MEDIASUBTYPE_VISO, CLSID_AsyncReader, &key);
    if (FAILED(hr)) return hr;
    for (const char* text : kCheckBytes)
        if (FAILED(hr = AddCheckBytesValue(key, text))) break;
    RegCloseKey(key);
    return hr;
}

// Only what registration wrote goes, and only while it is still this module's:
// other handlers may share the extension keys, and the stream type counts its
// registrations. Registration writes no manifest media-type key, so none goes.
HRESULT UnregisterStreamMediaTypes() {
    UnregisterStreamMediaType(MEDIATYPE_Stream, MEDIASUBTYPE_VISO, CLSID_AsyncReader, kCheckBytes,
                              (int)(sizeof kCheckBytes / sizeof kCheckBytes[0]));
    UnregisterFileExtensions(g_IsoExtensionRows, g_cIsoExtensionRows, MEDIATYPE_Stream, MEDIASUBTYPE_VISO,
                             CLSID_AsyncReader);
    UnregisterFileExtensions(&g_IsoManifestRow, 1, MEDIATYPE_Stream, MEDIASUBTYPE_VISM, CLSID_AsyncReader);
    return S_OK;
}

HRESULT RegisterIsoDmxServer(HMODULE module) {
    // Another, newer file is the registered server: leave it be.
    if (!CanRegisterServer(module, *g_Templates[0].m_ClsID)) return S_OK;
    HRESULT hr;
    if (FAILED(hr = AMovieDllRegisterServer2(TRUE))) return hr;
    if (FAILED(hr = RegisterStreamMediaTypes())) return hr;
    if (FAILED(hr = RegisterExtensions(g_IsoExtensionRows, g_cIsoExtensionRows, MEDIASUBTYPE_VISO))) return hr;
    if (FAILED(hr = RegisterExtensions(&g_IsoManifestRow, 1, MEDIASUBTYPE_VISM))) return hr;
    return S_OK;
}

HRESULT UnregisterIsoDmxServer(HMODULE module) {
    // Another existing file is the registered server: its entries stay.
    if (!CanUnregisterServer(module, *g_Templates[0].m_ClsID) || !UnregisterPrecheck()) return S_OK;
    UnregisterStreamMediaTypes();
    DeleteFilterSettingsKey(g_szFilterSettingsKey);
    AMovieDllRegisterServer2(FALSE);
    return S_OK;
}
