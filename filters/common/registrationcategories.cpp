// Filter categories, the legacy filter category and type libraries.
#include "filters/common/registration.h"
#include <stdio.h>
#include <uuids.h>
#include "filters/common/trace.h"
#include "filters/common/tracetext.h"

namespace {
// A filter category: the identifier the mapper files it under and the name CreateCategory gives
// it.
struct Category {
    CLSID id;
    const WCHAR* name;
};
const Category kAudioCapture = { { 0xE2B7DFB1, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } },
                                 L"VXMM Audio Capture Device" };
const Category kVideoCapture = { { 0xE2B7DFB2, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } },
                                 L"VXMM Video Capture Device" };
const Category kAudioProcessors = { { 0x5FFE757A, 0x509A, 0x477E, { 0xA1, 0xF1, 0x68, 0x81, 0x20, 0x10, 0xA6, 0xDD } },
                                    L"VXMM Audio Processors" };
const Category kVideoProcessors = { { 0xE526D606, 0x22E7, 0x494C, { 0xB8, 0x1E, 0xAC, 0x0A, 0x94, 0xBF, 0xE6, 0x03 } },
                                    L"VXMM Video Processors" };

// On success the caller releases the mapper; after a failure it is null.
HRESULT CreateMapper2(IFilterMapper2** mapper) {
    *mapper = nullptr;
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            reinterpret_cast<void**>(mapper));
}

// One mapper serves both categories. With flags 3 the audio category comes first and its failure
// ends the call, so the video category is not tried; with flags 1 or 2 the result is that of the
// one registration.
HRESULT RegisterCategoryPair(DWORD flags, const CFactoryTemplate* tmpl, const Category& audio, const Category& video) {
    if (!flags) return S_OK;
    IFilterMapper2* mapper;
    HRESULT hr = CreateMapper2(&mapper);
    if (FAILED(hr)) return hr;
    if (flags & 1) {
        hr = RegisterFilterInCategory(mapper, audio.id, audio.name, tmpl);
        if (FAILED(hr)) {
            mapper->Release();
            return hr;
        }
    }
    if (flags & 2) hr = RegisterFilterInCategory(mapper, video.id, video.name, tmpl);
    mapper->Release();
    return hr;
}

// Takes the filter out of the flagged categories as far as it can: mapper failures are ignored and
// the result is S_OK. Flags of 0 return before anything is touched, the settings key included.
HRESULT UnregisterCategoryPair(DWORD flags, const CFactoryTemplate* tmpl, const Category& audio, const Category& video) {
    if (!flags) return S_OK;
    IFilterMapper2* mapper;
    if (SUCCEEDED(CreateMapper2(&mapper))) {
        // A null instance name makes the mapper use the class identifier's text, the same instance
        // that RegisterFilterInCategory passes.
        if (flags & 1) mapper->UnregisterFilter(&audio.id, nullptr, *tmpl->m_ClsID);
        if (flags & 2) mapper->UnregisterFilter(&video.id, nullptr, *tmpl->m_ClsID);
        mapper->Release();
    }
    // Runs even when no mapper could be created, and for either pair of categories, since the key
    // belongs to the module.
    DeleteRegistryKeyTree(HKEY_CURRENT_USER, g_szFilterSettingsKey);
    return S_OK;
}

// Version 1 selects the REGFILTERPINS form of the structure's pin union. The pin array is only
// pointed to, so it must outlive the mapper call that gets the result.
REGFILTER2 FilterData(DWORD merit, UINT pins, const REGFILTERPINS* pinArray) {
    REGFILTER2 rf2 = {};
    rf2.dwVersion = 1;
    rf2.dwMerit = merit;
    rf2.cPins = pins;
    rf2.rgPins = pinArray;
    return rf2;
}

// Shows a registration error in a message box (only when the caller asked for it).
void ShowRegistrationError(const char* text) { MessageBoxA(nullptr, text, "Error", MB_OK); }

// The text is emptied first, so a failed conversion leaves an empty string, and closed last,
// because a conversion that runs out of room writes no terminator.
void PathToAnsi(const WCHAR* path, char (&out)[MAX_PATH]) {
    out[0] = 0;
    WideCharToMultiByte(CP_THREAD_ACP, 0, path, -1, out, MAX_PATH, nullptr, nullptr);
    out[MAX_PATH - 1] = 0;
}
}  // namespace

HRESULT RegisterFilterInCategory(IFilterMapper2* mapper, const CLSID& category, const WCHAR* name,
                                 const CFactoryTemplate* tmpl) {
    WCHAR instance[40];
    // The braced text has 38 characters and with its terminator fills exactly 39.
    StringFromGUID2(*tmpl->m_ClsID, instance, 39);
    // The category has to exist before a filter can be put in it. This merit keeps the graph
    // builder from trying its filters of its own accord.
    HRESULT hr = mapper->CreateCategory(category, MERIT_DO_NOT_USE, name);
    if (FAILED(hr)) return hr;
    REGFILTER2 rf2 = FilterData(MERIT_DO_NOT_USE, 0, nullptr);
    // Null on entry asks the mapper for a new moniker; it comes back with a reference, released
    // below whatever the result.
    IMoniker* moniker = nullptr;
    hr = mapper->RegisterFilter(*tmpl->m_ClsID, tmpl->m_Name, &moniker, &category, instance, &rf2);
    if (moniker) moniker->Release();
    return hr;
}

HRESULT RegisterCaptureCategories(DWORD flags, const CFactoryTemplate* tmpl) {
    return RegisterCategoryPair(flags, tmpl, kAudioCapture, kVideoCapture);
}

HRESULT RegisterProcessorCategories(DWORD flags, const CFactoryTemplate* tmpl) {
    return RegisterCategoryPair(flags, tmpl, kAudioProcessors, kVideoProcessors);
}

HRESULT UnregisterCaptureCategories(DWORD flags, const CFactoryTemplate* tmpl) {
    return UnregisterCategoryPair(flags, tmpl, kAudioCapture, kVideoCapture);
}

HRESULT UnregisterProcessorCategories(DWORD flags, const CFactoryTemplate* tmpl) {
    return UnregisterCategoryPair(flags, tmpl, kAudioProcessors, kVideoProcessors);
}

// Files the filter with its name as the instance and with the merit and pins of its setup data.
// UnregisterLegacyFilter needs the same name to find it.
HRESULT RegisterLegacyFilter(const AMOVIESETUP_FILTER* setup) {
    IFilterMapper2* mapper;
    HRESULT hr = CreateMapper2(&mapper);
    if (FAILED(hr)) return hr;
    REGFILTER2 rf2 = FilterData(setup->dwMerit, setup->nPins, setup->lpPin);
    hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, setup->strName,
                                &rf2);
    mapper->Release();
    return hr;
}

HRESULT UnregisterLegacyFilter(const AMOVIESETUP_FILTER* setup) {
    IFilterMapper2* mapper;
    HRESULT hr = CreateMapper2(&mapper);
    if (FAILED(hr)) return hr;
    hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, setup->strName, *setup->clsID);
    mapper->Release();
    return hr;
}

HRESULT V_RegisterTypeLibrary(const WCHAR* path, BOOL showErrors) {
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLib(path, &library);
    if (FAILED(hr)) {
        TracePrintf("\nV_RegisterTypeLibrary: LoadTypeLib failed 0x%08x", (unsigned)hr);
        if (showErrors) {
            char ansi[MAX_PATH], text[MAX_PATH];
            PathToAnsi(path, ansi);
            // A long path is cut to fit the message; snprintf still terminates it.
            snprintf(text, sizeof text, "Failed %s to register type library: %s", HResultToText(hr), ansi);
            ShowRegistrationError(text);
        }
        return hr;
    }
    // Loading by path only reads the library; this call writes the registry entries.
    hr = RegisterTypeLib(library, const_cast<WCHAR*>(path), nullptr);
    if (FAILED(hr)) {
        TracePrintf("\nV_RegisterTypeLibrary: RegisterTypeLib failed 0x%08x", (unsigned)hr);
        if (showErrors) {
            char ansi[MAX_PATH], text[MAX_PATH];
            PathToAnsi(path, ansi);
            snprintf(text, sizeof text, "Failed to register type library: %s", ansi);
            ShowRegistrationError(text);
        }
    }
    library->Release();
    return hr;
}

HRESULT RegisterModuleTypeLibrary(HMODULE module, BOOL showErrors) {
    char fileA[MAX_PATH];
    if (!GetModuleFileNameA(module, fileA, MAX_PATH)) return HRESULT_FROM_WIN32(GetLastError() & 0xFFFF);
    fileA[MAX_PATH - 1] = 0;
    WCHAR file[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, fileA, -1, file, MAX_PATH);
    file[MAX_PATH - 1] = 0;
    return V_RegisterTypeLibrary(file, showErrors);
}

// Removes version 1.0 in the neutral locale; a library registered under another version is not
// matched.
HRESULT UnregisterTypeLibrary(const GUID& library) { return UnRegisterTypeLib(library, 1, 0, 0, SYS_WIN32); }
