// Registry keys and values: tree deletion, settings keys, value readers and writers.
#include "filters/common/registration.h"
#include <stdlib.h>
#include <string.h>

const char g_szFilterSettingsKey[] = "SOFTWARE\\Vornatek\\DShow\\Filters\\VMIsoDmx";

namespace {
inline HRESULT Win32ToHr(LONG error) { return HRESULT_FROM_WIN32((DWORD)error & 0xFFFF); }

// Only the size is checked, not the type, so any 4-byte value is accepted. On failure *value is
// left untouched, and callers must not read it unless they set it beforehand.
bool QueryDword(HKEY key, const char* name, DWORD* value) {
    DWORD type = 0, size = sizeof(DWORD), v = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS) return false;
    if (size != sizeof(DWORD)) return false;
    *value = v;
    return true;
}
}  // namespace

HRESULT DeleteRegistryKey(HKEY root, const char* subkey) {
    // The first conversion only measures. Since -1 is passed as the length, n includes the
    // terminator.
    int n = MultiByteToWideChar(CP_THREAD_ACP, 0, subkey, -1, nullptr, 0);
    if (n <= 0) return Win32ToHr(GetLastError());
    WCHAR* wide = static_cast<WCHAR*>(malloc(n * sizeof(WCHAR)));
    if (!wide) return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_THREAD_ACP, 0, subkey, -1, wide, n);
    // RegDeleteKeyW refuses a key that still has subkeys; DeleteRegistryKeyTree empties it first.
    LONG err = RegDeleteKeyW(root, wide);
    free(wide);
    return err > 0 ? Win32ToHr(err) : S_OK;
}

// Deletes depth first: each child tree goes before its parent. A missing key comes back as the
// file-not-found HRESULT, which AMovieSetupUnregisterServer turns into success.
HRESULT DeleteRegistryKeyTree(HKEY root, const char* subkey) {
    HKEY key;
    LONG err = RegOpenKeyExA(root, subkey, 0, KEY_ALL_ACCESS, &key);
    if (err != ERROR_SUCCESS) return Win32ToHr(err);
    char* name = static_cast<char*>(malloc(256));
    if (!name) {
        RegCloseKey(key);
        return E_OUTOFMEMORY;
    }
    // The index stays 0 because each deletion moves the next child to the front. With children A
    // and B, the rounds delete A, then B, and the third enumeration fails and ends the loop.
    for (;;) {
        // The call overwrites length with the name's length, so it is reset each round. Key names
        // have at most 255 characters, which leaves room for the terminator.
        DWORD length = 256;
        if (RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HRESULT hr = DeleteRegistryKeyTree(key, name);
        // Must leave the loop: a child that cannot be deleted would stay at index 0 and be tried
        // forever.
        if (FAILED(hr)) {
            free(name);
            RegCloseKey(key);
            return hr;
        }
    }
    RegCloseKey(key);
    free(name);
    return DeleteRegistryKey(root, subkey);
}

HRESULT DeleteRegistryKeyIfEmpty(HKEY root, const char* subkey) {
    HKEY key;
    if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return S_FALSE;
    // Starting at 1 means that counts which were not filled in can't pass for an empty key.
    DWORD subkeys = 1, values = 1;
    const LONG err = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                      nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (err != ERROR_SUCCESS || subkeys != 0 || values != 0) return S_FALSE;
    return DeleteRegistryKey(root, subkey);
}

HRESULT DeleteStringValueIfEqual(HKEY key, const char* name, const char* text) {
    char data[256];
    // One byte is held back so that data[size] stays inside the array. A value longer than 255
    // bytes fails the query and is kept, with S_FALSE.
    DWORD type = 0, size = sizeof data - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return S_FALSE;
    data[size] = 0;
    // The comparison ignores case; a value with other text is left alone.
    if (_stricmp(data, text) != 0) return S_FALSE;
    const LONG err = RegDeleteValueA(key, name);
    return err == ERROR_SUCCESS ? S_OK : Win32ToHr(err);
}

void DeleteFilterSettingsKey(const char* path) {
    // Results are dropped, as the key may well exist in only one of the two hives.
    DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, path);
    DeleteRegistryKeyTree(HKEY_CURRENT_USER, path);
}

HRESULT DeleteClassesRootKey(const char* path) { return DeleteRegistryKeyTree(HKEY_CLASSES_ROOT, path); }

HRESULT DeleteClassesRootKey(const WCHAR* path) {
    int n = WideCharToMultiByte(CP_THREAD_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return Win32ToHr(GetLastError());
    char* ansi = static_cast<char*>(malloc(n));
    if (!ansi) return E_OUTOFMEMORY;
    WideCharToMultiByte(CP_THREAD_ACP, 0, path, -1, ansi, n, nullptr, nullptr);
    HRESULT hr = DeleteRegistryKeyTree(HKEY_CLASSES_ROOT, ansi);
    free(ansi);
    return hr;
}

HRESULT DeleteVersionValues(const char* subkey) {
    HKEY key;
    // Deleting a value needs the right to set values as well as delete access.
    LONG err = RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, DELETE | KEY_SET_VALUE, &key);
    if (err != ERROR_SUCCESS) return Win32ToHr(err);
    // Either value may be absent; the result only tells whether the key could be opened.
    RegDeleteValueA(key, "Version");
    RegDeleteValueA(key, "VersionNumber");
    RegCloseKey(key);
    return S_OK;
}

// The value under name wins over formerName. With only formerName = 5, the result is 5 and it is
// moved to name. With name = 3 and formerName = 5, the result is 3 and the former value is just
// deleted. Root and subkey must lead to the same key as the open handle.
DWORD ReadMigratedRegistryDword(HKEY key, const char* formerName, const char* name, HKEY root, const char* subkey,
                                DWORD defaultValue) {
    DWORD value = 0, former = 0;
    bool hasValue = QueryDword(key, name, &value);
    bool hasFormer = QueryDword(key, formerName, &former);
    if (!hasValue && !hasFormer) return defaultValue;
    if (!hasValue) value = former;
    HKEY writable;
    // A second handle is opened because key may lack write access. If that fails, the value is
    // still returned and the move is tried again at the next read.
    if (hasFormer && RegOpenKeyExA(root, subkey, 0, KEY_WRITE, &writable) == ERROR_SUCCESS) {
        RegDeleteValueA(writable, formerName);
        if (!hasValue) RegSetValueExA(writable, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(writable);
    }
    return value;
}

DWORD QueryRegistryDword(HKEY key, const char* name, DWORD defaultValue) {
    DWORD value;
    return QueryDword(key, name, &value) ? value : defaultValue;
}

double QueryRegistryDouble(HKEY key, const char* name, double defaultValue) {
    DWORD type = 0, size = sizeof(double);
    double value = 0;
    // Accepts any type as long as it holds exactly 8 bytes, which matches the REG_BINARY that
    // WriteRegistryDouble stores.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        size != sizeof(double))
        return defaultValue;
    return value;
}

DWORD ReadRegistryDword(HKEY root, const char* subkey, const char* name, DWORD defaultValue) {
    HKEY key;
    // A missing key and a missing value look the same to the caller: both give the default.
    if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return defaultValue;
    DWORD value = QueryRegistryDword(key, name, defaultValue);
    RegCloseKey(key);
    return value;
}

double ReadRegistryDouble(HKEY root, const char* subkey, const char* name, double defaultValue) {
    HKEY key;
    if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return defaultValue;
    double value = QueryRegistryDouble(key, name, defaultValue);
    RegCloseKey(key);
    return value;
}

BOOL WriteRegistryDword(HKEY root, const char* subkey, const char* name, DWORD value) {
    HKEY key;
    char keyClass[] = "lpClass";
    // Opens the key or creates it, so a first write needs no preparation.
    if (RegCreateKeyExA(root, subkey, 0, keyClass, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) return FALSE;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return TRUE;
}

BOOL WriteRegistryDouble(HKEY root, const char* subkey, const char* name, double value) {
    HKEY key;
    char keyClass[] = "lpClass";
    if (RegCreateKeyExA(root, subkey, 0, keyClass, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) return FALSE;
    RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return TRUE;
}

BOOL WriteRegistryString(HKEY root, const WCHAR* subkey, const WCHAR* name, const WCHAR* text) {
    HKEY key;
    if (RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) return FALSE;
    DWORD bytes = (DWORD)((wcslen(text) + 1) * sizeof(WCHAR));
    LONG err = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
    RegCloseKey(key);
    // TRUE here means that the value itself was stored, not just that the key was opened.
    return err == ERROR_SUCCESS;
}

// A directory counts as existing too, and any failure to read the attributes counts as absent.
BOOL FileExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

BOOL FileExists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }
