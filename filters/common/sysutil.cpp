// System and COM utilities.
#include "filters/common/sysutil.h"
#include <servprov.h>
#include <ocidl.h>
#include <cstring>

HRESULT HResultFromLastError() {
    const LONG error = (LONG)GetLastError();
    // Zero stays S_OK, and a negative value already has the failure form of an HRESULT. A plain
    // code such as 5 becomes 0x80070005.
    if (error <= 0) return (HRESULT)error;
    return (HRESULT)(0x80070000u | ((DWORD)error & 0xFFFF));
}

HRESULT WriteBufferToFile(LPCWSTR path, const void* buffer, DWORD length) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HResultFromLastError();
    DWORD written = 0;
    HRESULT hr = S_OK;
    if (!WriteFile(file, buffer, length, &written, nullptr) || written != length) hr = HResultFromLastError();
    // A short write can succeed without setting an error code, which would leave hr at S_OK.
    if (hr == S_OK && written != length) hr = E_FAIL;
    CloseHandle(file);
    return hr;
}

HRESULT IsServerInstallation(BOOL* server) {
    if (!server) return E_POINTER;
    *server = FALSE;
    HKEY key;
    LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key);
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    char value[261] = {};
    DWORD size = 260, type = 0;
    error = RegQueryValueExA(key, "InstallationType", nullptr, &type, (BYTE*)value, &size);
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    // Registry strings may lack a terminator. The query is told 260 bytes of the 261, so there is
    // always room to add one; the comparison then needs the whole text to match, ignoring case.
    value[size < 260 ? size : 260] = 0;
    *server = lstrcmpiA(value, "server") == 0;
    return S_OK;
}

int GetWindowsVersionClass() {
    OSVERSIONINFOEXA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    // Without a manifest that declares support for newer systems, GetVersionEx reports 6.2 on
    // them, and the result is then 5.
    if (!GetVersionExA((OSVERSIONINFOA*)&info)) return 0;
    const DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
    if (major == 10) return 7;
    if (major == 6 && minor == 3) return 6;
    if (major == 6 && minor == 2) return 5;
    if (major == 6 && minor == 1) return 4;
    // Version 5.2 is shared by a workstation and a server system, so the product type has to
    // decide.
    if (major == 5 && (minor == 1 || (minor == 2 && info.wProductType == VER_NT_WORKSTATION))) return 1;
    return 0;
}

void PumpPrivateMessages() {
    MSG msg;
    // PeekMessage also delivers messages sent from other threads, so window procedures may run
    // here for more than the private message.
    while (PeekMessageW(&msg, nullptr, kPrivateMessage, kPrivateMessage, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

BOOL InsertYear(const char* text, char* buffer, int size) {
    if (!text || !buffer || size <= 0) return TRUE;
    const char* mark = std::strstr(text, "%d");
    if (!mark) {
        lstrcpynA(buffer, text, size);
        return TRUE;
    }
    const size_t head = (size_t)(mark - text), tail = std::strlen(mark + 2);
    // The sum is the text before the mark, four digits, the text after it and the terminator. "(c)
    // %d X" needs 4 + 4 + 2 + 1 = 11 bytes; with less room the buffer is left untouched.
    if (head + 4 + tail + 1 > (size_t)size) return TRUE;
    std::memcpy(buffer, text, head);
    std::memcpy(buffer + head, "2023", 4);
    std::memcpy(buffer + head + 4, mark + 2, tail + 1);
    return FALSE;
}

HRESULT InsertYearInDialogItem(HWND dialog, int item) {
    char text[512], result[512];
    // Zero means an empty text as well as a missing item. A text without the mark is not written
    // back but still ends in S_OK.
    if (GetDlgItemTextA(dialog, item, text, sizeof(text)) == 0) return E_FAIL;
    if (!InsertYear(text, result, sizeof(result))) SetDlgItemTextA(dialog, item, result);
    return S_OK;
}

BOOL GuidEquals(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }
BOOL IsNullGuid(const GUID* id) { return !id || IsEqualGUID(*id, GUID_NULL); }
// S_FALSE, for a thread already initialized this way, is a success too, and each success needs its
// own CoUninitialize.
HRESULT InitializeComMultithreaded() { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

ULONG GetRefCount(IUnknown* object) {
    if (!object) return 0;
    // The count includes this temporary reference, so an object with one holder yields 2.
    const ULONG count = object->AddRef();
    object->Release();
    return count;
}

HRESULT QueryServiceFromSite(IUnknown* object, REFGUID service, REFIID iid, void** out) {
    if (!object || !out) return E_POINTER;
    *out = nullptr;
    IObjectWithSite* withSite = nullptr;
    HRESULT hr = object->QueryInterface(IID_IObjectWithSite, (void**)&withSite);
    // An object without IObjectWithSite ends here; its own service provider is tried only when the
    // site supplies none.
    if (FAILED(hr)) return hr;
    IServiceProvider* provider = nullptr;
    hr = withSite->GetSite(IID_IServiceProvider, (void**)&provider);
    if (FAILED(hr)) hr = object->QueryInterface(IID_IServiceProvider, (void**)&provider);
    if (SUCCEEDED(hr)) {
        hr = provider->QueryService(service, iid, out);
        provider->Release();
    }
    withSite->Release();
    return hr;
}

namespace shellfwd {
namespace {
FARPROC ShellProc(const char* name) {
    HMODULE shell = GetModuleHandleW(L"shell32.dll");
    // The module is never freed, so the function pointers taken from it stay valid.
    if (!shell) shell = LoadLibraryW(L"shell32.dll");
    return shell ? GetProcAddress(shell, name) : nullptr;
}
}  // namespace

HINSTANCE ShellExecuteA(HWND window, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show) {
    typedef HINSTANCE(WINAPI * Fn)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);
    Fn fn = (Fn)ShellProc("ShellExecuteA");
    // ShellExecute signals success with values above 32. This error code is not above 32, so the
    // caller's usual test also covers a missing function.
    return fn ? fn(window, operation, file, parameters, directory, show) : (HINSTANCE)(INT_PTR)SE_ERR_DLLNOTFOUND;
}

HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
    typedef HINSTANCE(WINAPI * Fn)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
    Fn fn = (Fn)ShellProc("ShellExecuteW");
    return fn ? fn(window, operation, file, parameters, directory, show) : (HINSTANCE)(INT_PTR)SE_ERR_DLLNOTFOUND;
}
}  // namespace shellfwd
