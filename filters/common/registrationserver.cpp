// COM server and filter registration, and the checks that decide whether this
// module may register or unregister when another file is registered for its class.
#include "filters/common/registration.h"
#include <mbstring.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uuids.h>

namespace {
// Keeps the low 16 bits of the code, so error 5 becomes 0x80070005, while 0 stays S_OK.
inline HRESULT Win32ToHr(LONG error) { return HRESULT_FROM_WIN32((DWORD)error & 0xFFFF); }
const HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // 0x80070002

// COM for the free-threaded model, uninitialised only when this call set it up
// (a thread already in another apartment is left as it was).
class RegistrationComScope {
public:
    RegistrationComScope() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    // Libraries are freed while COM is still up. An S_FALSE from CoInitializeEx, meaning COM was
    // already set up in this mode, counts as success and must be balanced by CoUninitialize too.
    ~RegistrationComScope() {
        CoFreeUnusedLibraries();
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    // A copy would call CoUninitialize a second time for one initialisation.
    RegistrationComScope(const RegistrationComScope&) = delete;
    RegistrationComScope& operator=(const RegistrationComScope&) = delete;
private:
    HRESULT m_hr;
};

// Pin tables may leave a class pointer null, but the mapper calls take references, so GUID_NULL
// stands in for it.
inline const CLSID& OrNull(const CLSID* p) { return p ? *p : GUID_NULL; }

// The registered server's path of the class, or null (caller frees).
char* RegisteredServerPath(const CLSID& cls) {
    WCHAR text[40];
    if (!StringFromGUID2(cls, text, 39)) return nullptr;
    char path[96];
    snprintf(path, sizeof path, "CLSID\\%ls\\InprocServer32", text);
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return nullptr;
    DWORD type = 0, size = 0;
    char* server = nullptr;
    // The first query passes no buffer and only asks for the size. An empty value is treated like
    // a missing one.
    if (RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size) {
        // The extra byte is for a terminator, because registry strings may be stored without one.
        server = static_cast<char*>(malloc(size + 1));
        if (server) {
            DWORD read = size;
            // If the value has grown since the size was asked, this call fails and the result is
            // null, not a cut-off path.
            if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(server), &read) == ERROR_SUCCESS) {
                server[read < size ? read : size] = 0;
            } else {
                free(server);
                server = nullptr;
            }
        }
    }
    RegCloseKey(key);
    return server;
}

bool OwnFileName(HMODULE module, char (&path)[MAX_PATH]) {
    DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    // A path that does not fit makes the call return the buffer size, so n == MAX_PATH means
    // truncated and is refused.
    return n > 0 && n < MAX_PATH;
}

bool FileVersion(const char* path, VS_FIXEDFILEINFO* info) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (!size) return false;
    void* block = malloc(size);
    if (!block) return false;
    bool ok = false;
    if (GetFileVersionInfoA(path, 0, size, block)) {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        char root[] = "\\";
        // The returned pointer points into block, so the structure has to be copied out before
        // block is freed.
        if (VerQueryValueA(block, root, reinterpret_cast<void**>(&fixed), &length) && fixed && length >= sizeof *fixed) {
            *info = *fixed;
            ok = true;
        }
    }
    free(block);
    return ok;
}

// Steps shared by both checks: 1 when the decision is "go on" already, 0 when it
// is not made yet and the two paths differ (the other file exists).
int CompareRegisteredServer(HMODULE module, const CLSID& cls, char** registered, char (&own)[MAX_PATH]) {
    *registered = RegisteredServerPath(cls);
    // On a result of 1, own may be unfilled and *registered may be null. Only a result of 0
    // promises that both hold usable paths. The caller frees *registered either way.
    if (!*registered) return 1;
    if (!FileExists(*registered) || !OwnFileName(module, own)) return 1;
    // The comparison ignores case, as Windows file names do, so registering the same file again is
    // not taken for a conflict.
    if (_mbsicmp(reinterpret_cast<const unsigned char*>(*registered), reinterpret_cast<const unsigned char*>(own)) == 0)
        return 1;
    return 0;
}
}  // namespace

// Works from the outside in, since each level is attached to the one before: filter, then its
// pins, then the media types of each pin, which refer to the pin by name. A null setup returns
// S_FALSE, which still passes SUCCEEDED.
HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* setup, IFilterMapper* mapper, BOOL reg) {
    if (!setup) return S_FALSE;
    // The old entry is removed first even when registering. In that case this result is
    // overwritten, so a filter that was not registered before does no harm.
    HRESULT hr = mapper->UnregisterFilter(*setup->clsID);
    if (reg) {
        hr = mapper->RegisterFilter(*setup->clsID, setup->strName, setup->dwMerit);
        // Both loop conditions test hr, so the first failing pin or type ends the work and its
        // error is returned.
        for (UINT p = 0; SUCCEEDED(hr) && p < setup->nPins; ++p) {
            const AMOVIESETUP_PIN& pin = setup->lpPin[p];
            hr = mapper->RegisterPin(*setup->clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                     OrNull(pin.clsConnectsToFilter), pin.strConnectsToPin);
            for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t)
                hr = mapper->RegisterPinType(*setup->clsID, pin.strName, OrNull(pin.lpMediaType[t].clsMajorType),
                                             OrNull(pin.lpMediaType[t].clsMinorType));
        }
    }
    // Removing a filter that was not registered counts as success.
    return hr == kNotRegistered ? S_OK : hr;
}

// Writes the description as the default value of CLSID\{class}, then the file name and
// ThreadingModel under the subkey named by serverType. Existing keys are reused and their values
// overwritten. Keys already created stay in place if a later step fails.
HRESULT AMovieSetupRegisterServer(const CLSID& cls, const WCHAR* description, const WCHAR* fileName,
                                  const WCHAR* threadingModel, const WCHAR* serverType) {
    WCHAR text[40];
    if (!StringFromGUID2(cls, text, 39)) return E_FAIL;
    WCHAR path[64];
    swprintf(path, 64, L"CLSID\\%ls", text);
    HKEY key;
    LONG err = RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (err != ERROR_SUCCESS) return Win32ToHr(err);
    // The size is in bytes and includes the terminator: a 5-character description gives (5 + 1) *
    // 2 = 12.
    err = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(description),
                         (DWORD)((wcslen(description) + 1) * sizeof(WCHAR)));
    HKEY server;
    if (err == ERROR_SUCCESS)
        err = RegCreateKeyExW(key, serverType, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &server, nullptr);
    // Here err also tells whether server was opened, so it is closed only inside this block.
    if (err == ERROR_SUCCESS) {
        err = RegSetValueExW(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(fileName),
                             (DWORD)((wcslen(fileName) + 1) * sizeof(WCHAR)));
        if (err == ERROR_SUCCESS)
            err = RegSetValueExW(server, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(threadingModel),
                                 (DWORD)((wcslen(threadingModel) + 1) * sizeof(WCHAR)));
        RegCloseKey(server);
    }
    RegCloseKey(key);
    return err == ERROR_SUCCESS ? S_OK : Win32ToHr(err);
}

HRESULT AMovieSetupUnregisterServer(const CLSID& cls) {
    WCHAR text[40];
    if (!StringFromGUID2(cls, text, 39)) return E_FAIL;
    char path[64];
    snprintf(path, sizeof path, "CLSID\\%ls", text);
    // The class key has subkeys, which a plain key deletion would refuse, hence the tree deletion.
    HRESULT hr = DeleteRegistryKeyTree(HKEY_CLASSES_ROOT, path);
    return hr == kNotRegistered ? S_OK : hr;
}

HRESULT RegisterFilterSetupData(const AMOVIESETUP_FILTER* setup, BOOL reg) {
    if (!setup) return S_FALSE;
    // Declared before the mapper is created, so that its destructor runs after mapper->Release()
    // and COM outlives the interface.
    RegistrationComScope com;
    IFilterMapper* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                  reinterpret_cast<void**>(&mapper));
    if (SUCCEEDED(hr)) {
        if (reg) {
            AMovieSetupRegisterFilter(setup, mapper, TRUE);
            hr = S_OK;
        } else {
            hr = mapper->UnregisterFilter(*setup->clsID);
            if (hr == kNotRegistered) hr = S_OK;
        }
        mapper->Release();
    }
    return hr;
}

// Registering writes the class keys first and the filter data second; unregistering goes the other
// way round. The class keys are removed only if the filter step succeeded. A failure while
// registering returns at once and leaves the entries written so far.
HRESULT AMovieDllRegisterServer2(BOOL reg, const CFactoryTemplate* templates, int count, HMODULE module) {
    char fileA[MAX_PATH];
    if (!GetModuleFileNameA(module, fileA, MAX_PATH)) return Win32ToHr(GetLastError());
    fileA[MAX_PATH - 1] = 0;
    WCHAR file[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, fileA, -1, file, MAX_PATH);
    file[MAX_PATH - 1] = 0;

    HRESULT hr = S_OK;
    if (reg) {
        for (int i = 0; i < count; ++i) {
            hr = AMovieSetupRegisterServer(*templates[i].m_ClsID, templates[i].m_Name, file, L"Both", L"InprocServer32");
            if (FAILED(hr)) return hr;
        }
    }
    {
        // The inner block ends COM use before the class keys are deleted below.
        RegistrationComScope com;
        IFilterMapper2* mapper2 = nullptr;
        IFilterMapper* mapper = nullptr;
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(&mapper2));
        // The older mapper is tried only when IFilterMapper2 is unavailable, so at most one of the
        // two pointers is set, and the loop picks its branch by testing mapper2.
        if (FAILED(hr))
            hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                  reinterpret_cast<void**>(&mapper));
        if (SUCCEEDED(hr)) {
            for (int i = 0; i < count; ++i) {
                const AMOVIESETUP_FILTER* setup = templates[i].m_pAMovieSetup_Filter;
                // A template without filter data is a plain COM class: it gets class keys but no
                // mapper entry.
                if (!setup) continue;
                if (mapper2) {
                    // When registering, this clears an earlier entry and its result is replaced by
                    // that of RegisterFilter. When unregistering, it is the result that counts.
                    hr = mapper2->UnregisterFilter(nullptr, nullptr, *templates[i].m_ClsID);
                    if (reg) {
                        REGFILTER2 rf2 = {};
                        rf2.dwVersion = 1;
                        rf2.dwMerit = setup->dwMerit;
                        rf2.cPins = setup->nPins;
                        rf2.rgPins = setup->lpPin;
                        hr = mapper2->RegisterFilter(*templates[i].m_ClsID, templates[i].m_Name, nullptr, nullptr,
                                                     nullptr, &rf2);
                    }
                } else {
                    hr = AMovieSetupRegisterFilter(setup, mapper, reg);
                }
                // Reset inside the loop, so that one filter that was not registered does not stop
                // the remaining ones.
                if (hr == kNotRegistered) hr = S_OK;
                if (FAILED(hr)) break;
            }
            if (mapper2) mapper2->Release();
            if (mapper) mapper->Release();
        }
    }
    if (!reg && SUCCEEDED(hr)) {
        for (int i = 0; i < count; ++i) {
            HRESULT one = AMovieSetupUnregisterServer(*templates[i].m_ClsID);
            // The loop goes on after a failure to remove as many classes as possible; the last
            // failure is the one returned.
            if (FAILED(one)) hr = one;
        }
    }
    return hr;
}

// Says no only when a different, existing file is registered for the class and its version is
// higher. If either version cannot be read, the answer stays TRUE.
BOOL CanRegisterServer(HMODULE module, const CLSID& cls) {
    char* registered = nullptr;
    char own[MAX_PATH];
    BOOL result = TRUE;
    if (CompareRegisteredServer(module, cls, &registered, own) == 0) {
        VS_FIXEDFILEINFO theirs, ours;
        if (FileVersion(registered, &theirs) && FileVersion(own, &ours)) {
            // The high halves decide first and the low halves only break a tie. Registered 2.0
            // (0x00020000) against own 1.9 (0x00010009) is newer and gives FALSE; equal versions
            // give TRUE.
            bool newer = theirs.dwFileVersionMS > ours.dwFileVersionMS ||
                         (theirs.dwFileVersionMS == ours.dwFileVersionMS && theirs.dwFileVersionLS > ours.dwFileVersionLS);
            result = newer ? FALSE : TRUE;
        }
    }
    free(registered);
    return result;
}

// Versions play no part here: if another existing file is registered for the class, its entry must
// not be removed by this module. A missing entry, a vanished file or this module's own path all
// allow it.
BOOL CanUnregisterServer(HMODULE module, const CLSID& cls) {
    char* registered = nullptr;
    char own[MAX_PATH];
    BOOL result = CompareRegisteredServer(module, cls, &registered, own) ? TRUE : FALSE;
    free(registered);
    return result;
}

BOOL UnregisterPrecheck() { return TRUE; }

HRESULT RegisterClassKey(const char* name, const CLSID& cls) {
    HKEY key;
    char emptyClass[] = "";
    LONG err = RegCreateKeyExA(HKEY_CLASSES_ROOT, name, 0, emptyClass, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (err != ERROR_SUCCESS) return Win32ToHr(err);
    char description[MAX_PATH];
    snprintf(description, sizeof description, "%s", name);
    // Cuts at the first dot, so a name of "Abc.Def.1" gives the description "Abc Class". A name
    // without a dot is kept whole.
    if (unsigned char* dot = _mbschr(reinterpret_cast<unsigned char*>(description), '.')) *dot = 0;
    size_t used = strlen(description);
    // The remaining size is passed, so a very long name shortens the suffix instead of overrunning
    // the buffer.
    snprintf(description + used, sizeof description - used, " Class");
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(description), (DWORD)strlen(description) + 1);
    HKEY clsKey;
    LONG last = RegCreateKeyExA(key, "CLSID", 0, emptyClass, 0, KEY_ALL_ACCESS, nullptr, &clsKey, nullptr);
    if (last == ERROR_SUCCESS) {
        WCHAR wide[40];
        char text[40] = "";
        if (StringFromGUID2(cls, wide, 39)) snprintf(text, sizeof text, "%ls", wide);
        last = RegSetValueExA(clsKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), (DWORD)strlen(text) + 1);
        RegCloseKey(clsKey);
    }
    RegCloseKey(key);
    return last;
}
