// Shared pieces of the module tests: the built DLL, its entry points, registry
// readers and running Windows programs of the prefix (regsvr32, reg).
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <dshow.h>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>
#include "support/host.h"

namespace modtest {

// {E2B7DB7F-38C5-11D5-91F6-00104BDB8FF9}, written out here rather than taken from the module.
inline const CLSID kIsoDmx = { 0xE2B7DB7F, 0x38C5, 0x11D5, { 0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9 } };
// FOURCC template with the tag's characters as the first four bytes.
inline GUID TagSubtype(const char (&t)[5]) {
    GUID g = { 0, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
    // Copies four characters and leaves out the terminator. "VISO" is the bytes 56 49 53 4F, which
    // little-endian Data1 reads as 0x4F534956.
    memcpy(&g.Data1, t, 4);
    return g;
}
inline const GUID kViso = TagSubtype("VISO");
inline const GUID kVism = TagSubtype("VISM");

// The extensions registered, with the subtype each names.
struct Extension {
    const char* ext;
    // Selects the expected subtype: kVism when true, kViso otherwise.
    bool manifest;
};
// The registration tests loop over this table, so a new row makes them expect that extension's
// keys as well.
inline const Extension kExtensions[] = {
    { ".avc", false }, { ".mp4", false }, { ".m4a", false }, { ".m4v", false }, { ".3gp", false }, { ".3gpp", false },
    { ".3g2", false }, { ".mov", false }, { ".mj2", false }, { ".ismv", false }, { ".isma", false }, { ".ism", true },
};
inline const char kSettingsKey[] = "SOFTWARE\\Vornatek\\DShow\\Filters\\VMIsoDmx";
// Begins with a backslash because it is appended directly to an extension, giving
// ".mp4\ShellEx\{...}".
inline const char kThumbnailKey[] = "\\ShellEx\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}";

inline std::wstring DllPath() { return host::WinPath(VORN_ISODMX_DLL); }

inline std::string GuidText(const GUID& g) {
    // The text form takes 38 characters with its braces, 39 with the terminator.
    WCHAR w[40];
    StringFromGUID2(g, w, 40);
    char a[40];
    snprintf(a, sizeof a, "%ls", w);
    return a;
}
inline std::string Narrow(const std::wstring& w) {
    std::string s;
    // Keeps the low byte of each character, so the result is faithful for ASCII text only.
    for (wchar_t c : w) s += (char)c;
    return s;
}
inline std::string MediaTypeKey(const GUID& subtype) {
    return "Media Type\\" + GuidText(MEDIATYPE_Stream) + "\\" + GuidText(subtype);
}
inline std::string ServerKey() { return "CLSID\\" + GuidText(kIsoDmx); }

inline bool KeyExists(HKEY root, const std::string& path) {
    HKEY key;
    // Any failure to open counts as absent, not just a missing key.
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}
inline std::optional<std::vector<BYTE>> ReadValue(HKEY root, const std::string& path, const char* name,
                                                  DWORD* type = nullptr) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    // Upper limit for a value: beyond 4096 bytes the query fails with ERROR_MORE_DATA and the
    // result is nullopt.
    std::vector<BYTE> data(4096);
    DWORD t = 0, size = (DWORD)data.size();
    LONG err = RegQueryValueExA(key, name, nullptr, &t, data.data(), &size);
    RegCloseKey(key);
    if (err != ERROR_SUCCESS) return std::nullopt;
    // The query replaced size with the number of bytes stored. A value that exists but is empty
    // gives an empty vector, which differs from nullopt.
    data.resize(size);
    if (type) *type = t;
    return data;
}
inline std::optional<std::string> ReadString(HKEY root, const std::string& path, const char* name) {
    DWORD type = 0;
    auto v = ReadValue(root, path, name, &type);
    // Other string types, such as REG_EXPAND_SZ, count as no string, so the readers check the type
    // along with the content.
    if (!v || type != REG_SZ) return std::nullopt;
    // The stored bytes usually include the terminating null; it is stripped below so that the
    // result compares equal to a plain literal.
    std::string s(v->begin(), v->end());
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}
inline std::optional<DWORD> ReadDword(HKEY root, const std::string& path, const char* name) {
    DWORD type = 0;
    auto v = ReadValue(root, path, name, &type);
    if (!v || type != REG_DWORD || v->size() != 4) return std::nullopt;
    DWORD d;
    memcpy(&d, v->data(), 4);
    return d;
}
// Value names of a key, in the order the registry enumerates them.
inline std::vector<std::string> ValueNames(HKEY root, const std::string& path) {
    std::vector<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Set again in each round, because the call takes the buffer size in and hands the name's
        // length back without the terminator. The key's default value comes out as an empty name.
        DWORD len = sizeof name;
        if (RegEnumValueA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, len);
    }
    RegCloseKey(key);
    return names;
}

// Runs a Windows program of the prefix with its output discarded and waits; its
// exit code, or ~0u when it did not start.
inline DWORD RunProgram(const std::wstring& commandLine) {
    // CreateProcessW may write to its command line, so it gets a terminated copy it can modify.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    // TRUE makes the NUL handle inheritable; the child receives it only because CreateProcessW
    // below is also told to inherit handles.
    SECURITY_ATTRIBUTES sa = { sizeof sa, nullptr, TRUE };
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi = {};
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The child holds its own inherited copy, so this one can go at once, whether or not the start
    // succeeded.
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) return ~0u;
    // Waits 60 seconds at most. A program still running then yields STILL_ACTIVE (259) as its
    // code, which a caller expecting 0 sees as a failure.
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = ~0u;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// The module loaded into this process with its exported entry points.
struct Module {
    HMODULE handle = nullptr;
    HRESULT(WINAPI* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(WINAPI* canUnloadNow)() = nullptr;
    HRESULT(WINAPI* registerServer)() = nullptr;
    HRESULT(WINAPI* unregisterServer)() = nullptr;
    bool Load(const std::wstring& path = DllPath()) {
        handle = LoadLibraryW(path.c_str());
        if (!handle) return false;
        getClassObject = (decltype(getClassObject))(void*)GetProcAddress(handle, "DllGetClassObject");
        canUnloadNow = (decltype(canUnloadNow))(void*)GetProcAddress(handle, "DllCanUnloadNow");
        registerServer = (decltype(registerServer))(void*)GetProcAddress(handle, "DllRegisterServer");
        unregisterServer = (decltype(unregisterServer))(void*)GetProcAddress(handle, "DllUnregisterServer");
        // One missing export makes the load fail as a whole; the handle stays set and the
        // destructor still frees it.
        return getClassObject && canUnloadNow && registerServer && unregisterServer;
    }
    // The function pointers, and objects obtained through them, lead into the DLL's code, so tests
    // release their filters and factories before this runs.
    ~Module() {
        if (handle) FreeLibrary(handle);
    }
};

}  // namespace modtest
