// Stream media-type keys with their check bytes, and file-extension registration.
#include "filters/common/registration.h"
#include <mbstring.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
// Error 5 becomes 0x80070005; 0 stays 0, which is S_OK.
inline HRESULT Win32ToHr(LONG error) { return HRESULT_FROM_WIN32((DWORD)error & 0xFFFF); }

// Braced upper-case text of an identifier in ANSI; false when it cannot be had.
bool GuidToAnsi(const GUID& guid, char (&out)[40]) {
    WCHAR wide[40];
    if (!StringFromGUID2(guid, wide, 39)) return false;
    snprintf(out, sizeof out, "%ls", wide);
    return true;
}

const char kPlayerTypesKey[] = "SOFTWARE\\Microsoft\\MediaPlayer\\Player\\Extensions\\Types";
const char kPlayerDescriptionsKey[] = "SOFTWARE\\Microsoft\\MediaPlayer\\Player\\Extensions\\Descriptions";
const char kPlayerShortDescriptionsKey[] = "SOFTWARE\\Microsoft\\MediaPlayer\\Player\\Extensions\\MUIDescriptions";
const char kPlayerExtensionsKey[] = "SOFTWARE\\Microsoft\\Multimedia\\WMPlayer\\Extensions";
// The %s takes the extension with its dot, which places the key under the extension's own class
// key.
const char kThumbnailHandlerKey[] = "%s\\ShellEx\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}";
const char kVideoThumbnailHandler[] = "{c5a40261-cd64-4ccf-84cb-c394da41d590}";

// Stores the terminator with the text. FindCheckBytesValue counts on it when it compares sizes.
LONG SetString(HKEY key, const char* name, const char* text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), (DWORD)strlen(text) + 1);
}

LONG SetDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Opens the key without creating it: where the media player's keys are absent, nothing is written.
void WriteStringIntoKey(const char* path, const char* name, const char* text) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    SetString(key, name, text);
    RegCloseKey(key);
}

// The decimal number a value name starts with (0 when it has none).
unsigned long NameNumber(const char* name) { return strtoul(name, nullptr, 10); }

// Looks through the media player's type values: whether one of them already
// lists the extension, and the largest number among their names. Every value is
// looked at: the values do not enumerate in numeric order ("1 10 2 3 9"), and a
// value whose data is longer than a small buffer must not hide the ones behind it.
bool ScanPlayerTypes(HKEY types, const char* extension, unsigned long* largest) {
    *largest = 0;
    // The longest value name the registry allows, 16383 characters, and its terminator.
    const DWORD kNameChars = 16384;
    char* name = static_cast<char*>(malloc(kNameChars));
    DWORD capacity = 256;
    // The spare byte takes the terminator set after each read, because registry strings need not
    // be stored with one.
    char* data = static_cast<char*>(malloc(capacity + 1));
    bool listed = false;
    if (name && data) {
        for (DWORD index = 0;; ++index) {
            DWORD nameLength = kNameChars, type = 0, size = capacity;
            LONG err = RegEnumValueA(types, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
            // size now holds the bytes needed, and the same index is read again. For 600 bytes the
            // buffer grows to 601, so data[600] is still inside it. nameLength is both input and
            // output, so it is set anew.
            if (err == ERROR_MORE_DATA) {
                char* grown = static_cast<char*>(realloc(data, size + 1));
                if (!grown) break;
                data = grown;
                capacity = size;
                nameLength = kNameChars;
                err = RegEnumValueA(types, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
            }
            if (err != ERROR_SUCCESS) break;
            data[size] = 0;
            unsigned long number = NameNumber(name);
            if (number > *largest) *largest = number;
            // A type value may list several patterns, so containment is the test: ".mp4" is found
            // in "*.mp4;*.m4v". The largest number is then incomplete, but RegisterPlayerType does
            // not use it for a listed extension.
            if (_mbsstr(reinterpret_cast<const unsigned char*>(data), reinterpret_cast<const unsigned char*>(extension))) {
                listed = true;
                break;
            }
        }
    }
    free(name);
    free(data);
    return listed;
}

// Adds the pattern under the next number unless a type value lists the extension already, so
// registering "*.mp4" for ".mp4" twice adds one value. With 24 as the largest number the new name
// is "25", and that same name links the type to its two descriptions in the sibling keys.
void RegisterPlayerType(const ExtensionRow& row) {
    HKEY types;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPlayerTypesKey, 0, KEY_ALL_ACCESS, &types) != ERROR_SUCCESS) return;
    unsigned long largest = 0;
    if (ScanPlayerTypes(types, row.extension, &largest)) {
        RegCloseKey(types);
        return;
    }
    char valueName[16];
    snprintf(valueName, sizeof valueName, "%lu", largest + 1);
    SetString(types, valueName, row.pattern);
    RegCloseKey(types);
    WriteStringIntoKey(kPlayerDescriptionsKey, valueName, row.description);
    WriteStringIntoKey(kPlayerShortDescriptionsKey, valueName, row.shortDescription);
}

void RegisterPlayerExtension(const ExtensionRow& row) {
    HKEY extensions;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPlayerExtensionsKey, 0, KEY_ALL_ACCESS, &extensions) != ERROR_SUCCESS) return;
    HKEY key;
    if (RegCreateKeyExA(extensions, row.extension, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        SetDword(key, "Runtime", 7);
        SetDword(key, "Permissions", 15);
        RegCloseKey(key);
    }
    RegCloseKey(extensions);
}

void RegisterThumbnailHandler(const ExtensionRow& row) {
    char path[MAX_PATH + 64];
    snprintf(path, sizeof path, kThumbnailHandlerKey, row.extension);
    HKEY key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kVideoThumbnailHandler),
                   sizeof kVideoThumbnailHandler);
    RegCloseKey(key);
}

// Reads a value whole into a buffer that grows as needed (not terminated).
LONG ReadValue(HKEY key, const char* name, DWORD* type, BYTE** buffer, DWORD* capacity, DWORD* size) {
    // Starts from whatever buffer the caller passes, null with capacity 0 included, and keeps it
    // for the next value. The caller frees it after any result, as a failed realloc leaves the old
    // block in place.
    for (;;) {
        *size = *capacity;
        LONG err = RegQueryValueExA(key, name, nullptr, type, *buffer, size);
        // A query without a buffer succeeds and reports only the size, so that case must grow too.
        // For a 20-byte value the first pass gives size 20, 21 bytes are allocated and the second
        // pass reads the data. A value of no bytes returns at once and can leave the buffer null.
        if (err != ERROR_MORE_DATA && !(err == ERROR_SUCCESS && !*buffer && *size)) return err;
        // One byte more than the recorded capacity, so that a caller can terminate the text.
        BYTE* grown = static_cast<BYTE*>(realloc(*buffer, *size + 1));
        if (!grown) return ERROR_NOT_ENOUGH_MEMORY;
        *buffer = grown;
        *capacity = *size;
    }
}
// HKCR's "Media Type\{major}\{subtype}"; false when an identifier cannot be put in text.
bool MediaTypePath(const GUID& major, const GUID& subtype, char (&path)[128]) {
    char majorText[40], subtypeText[40];
    if (!GuidToAnsi(major, majorText) || !GuidToAnsi(subtype, subtypeText)) return false;
    // Comes to 88 characters: 11 for the prefix, 38 for each identifier and 1 between them.
    snprintf(path, sizeof path, "Media Type\\%s\\%s", majorText, subtypeText);
    return true;
}
}  // namespace

HRESULT RegisterSourceFilterMediaType(const GUID& major, const GUID& subtype, const CLSID& source, HKEY* key) {
    *key = nullptr;
    char path[128], sourceText[40];
    if (!MediaTypePath(major, subtype, path) || !GuidToAnsi(source, sourceText)) return E_FAIL;
    HKEY k;
    DWORD disposition = 0;
    char keyClass[] = "";
    LONG err = RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, keyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                               &k, &disposition);
    if (err != ERROR_SUCCESS) return Win32ToHr(err);
    DWORD count = 1;
    // A new key counts 1. An existing key gets one more than it holds, 3 becoming 4, and one
    // without a usable count is taken to hold one registration and gets 2.
    if (disposition != REG_CREATED_NEW_KEY) {
        DWORD type = 0, size = sizeof(DWORD), value = 0;
        if (RegQueryValueExA(k, "Usage Count", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
            size != sizeof(DWORD))
            value = 1;
        count = value + 1;
    }
    if ((err = SetDword(k, "Usage Count", count)) != ERROR_SUCCESS ||
        (err = SetString(k, "Source Filter", sourceText)) != ERROR_SUCCESS) {
        RegCloseKey(k);
        return Win32ToHr(err);
    }
    *key = k;
    return S_OK;
}

// With a count of 3 it writes 2 and leaves the rest alone. A count of 1 or 0, or none that can be
// read, deletes the whole key, with check bytes written by others too; UnregisterStreamMediaType
// is the selective form. An absent key also goes on to the deletion, whose result is returned.
HRESULT UnregisterSourceFilterMediaType(const GUID& major, const GUID& subtype) {
    WCHAR majorText[40], subtypeText[40];
    StringFromGUID2(major, majorText, 39);
    StringFromGUID2(subtype, subtypeText, 39);
    char path[128];
    snprintf(path, sizeof path, "Media Type\\%ls\\%ls", majorText, subtypeText);
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD type = 0, size = sizeof(DWORD), count = 0;
        if (RegQueryValueExA(key, "Usage Count", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS ||
            size != sizeof(DWORD))
            count = 1;
        RegCloseKey(key);
        if (count > 1) {
            char keyClass[] = "lpClass";
            if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, keyClass, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
                return E_FAIL;
            SetDword(key, "Usage Count", count - 1);
            RegCloseKey(key);
            return S_OK;
        }
    }
    return DeleteRegistryKeyTree(HKEY_CLASSES_ROOT, path);
}

HRESULT UnregisterStreamMediaType(const GUID& major, const GUID& subtype, const CLSID& source,
                                  const char* const* checkBytes, int count) {
    char path[128], sourceText[40];
    if (!MediaTypePath(major, subtype, path) || !GuidToAnsi(source, sourceText)) return E_FAIL;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return S_OK;
    DWORD type = 0, size = sizeof(DWORD), registrations = 0;
    // A missing, odd-sized or zero count is taken as the last registration, which leads to the
    // removal below.
    if (RegQueryValueExA(key, "Usage Count", nullptr, &type, reinterpret_cast<BYTE*>(&registrations), &size) !=
            ERROR_SUCCESS ||
        size != sizeof(DWORD) || registrations == 0)
        registrations = 1;
    if (registrations > 1) {
        // Other registrations of the type remain: they keep everything.
        SetDword(key, "Usage Count", registrations - 1);
        RegCloseKey(key);
        return S_OK;
    }
    // The check bytes go while the key is still open, each removal closing its own gap in the
    // numbers.
    for (int i = 0; i < count; ++i) RemoveCheckBytesValue(key, checkBytes[i]);
    DeleteStringValueIfEqual(key, "Source Filter", sourceText);
    // Left behind, the count alone would keep the key from being empty and so from being deleted
    // below.
    RegDeleteValueA(key, "Usage Count");
    RegCloseKey(key);
    DeleteRegistryKeyIfEmpty(HKEY_CLASSES_ROOT, path);
    return S_OK;
}

HRESULT OpenMediaTypeKey(const GUID& major, const GUID& subtype, HKEY* key) {
    *key = nullptr;
    char path[128];
    if (!MediaTypePath(major, subtype, path)) return E_FAIL;
    LONG err = RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_ALL_ACCESS, key);
    if (err != ERROR_SUCCESS) {
        *key = nullptr;
        return Win32ToHr(err);
    }
    return S_OK;
}

// length excludes the terminator. *index names the value under test, so when the query for a name
// fails it is the first free number: with "0" and "1" holding other texts the result is FALSE and
// *index is 2.
BOOL FindCheckBytesValue(HKEY key, const char* text, DWORD length, DWORD* index) {
    *index = 0;
    char name[16] = "0";
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return FALSE;
    for (;;) {
        if (type != REG_SZ) return FALSE;
        // Only a value of the right size can match, so the others are passed over without being
        // read.
        if (size == length + 1) {
            char* data = static_cast<char*>(malloc(size + 1));
            if (!data) return FALSE;
            DWORD read = size;
            LONG err = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &read);
            if (err != ERROR_SUCCESS) {
                free(data);
                return FALSE;
            }
            data[read] = 0;
            bool equal = _mbscmp(reinterpret_cast<const unsigned char*>(data), reinterpret_cast<const unsigned char*>(text)) == 0;
            free(data);
            if (equal) return TRUE;
        }
        ++*index;
        snprintf(name, sizeof name, "%d", (int)*index);
        if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return FALSE;
    }
}

// Adding a text twice leaves one value. A new text takes the first free number, which keeps the
// sequence dense, as the search requires.
HRESULT AddCheckBytesValue(HKEY key, const char* text) {
    DWORD index = 0;
    if (FindCheckBytesValue(key, text, (DWORD)strlen(text), &index)) return S_OK;
    char name[16];
    snprintf(name, sizeof name, "%d", (int)index);
    LONG err = SetString(key, name, text);
    return err == ERROR_SUCCESS ? S_OK : Win32ToHr(err);
}

HRESULT RemoveCheckBytesValue(HKEY key, const char* text) {
    DWORD index = 0;
    if (!FindCheckBytesValue(key, text, (DWORD)strlen(text), &index)) return S_OK;
    char name[16];
    snprintf(name, sizeof name, "%d", (int)index);
    LONG err = RegDeleteValueA(key, name);
    if (err != ERROR_SUCCESS) return Win32ToHr(err);
    BYTE* buffer = nullptr;
    DWORD capacity = 0;
    // FindCheckBytesValue stops at the first gap, so the later values must move down. When "1" is
    // deleted from "0" to "3", "2" is copied to "1" and deleted, then "3" is moved to "2"
    // likewise; "4" is missing and ends the loop.
    for (DWORD n = index + 1;; ++n) {
        char from[16], to[16];
        snprintf(from, sizeof from, "%d", (int)n);
        snprintf(to, sizeof to, "%d", (int)(n - 1));
        DWORD type = 0, size = 0;
        if (ReadValue(key, from, &type, &buffer, &capacity, &size) != ERROR_SUCCESS) break;
        if (RegSetValueExA(key, to, 0, type, buffer, size) == ERROR_SUCCESS) RegDeleteValueA(key, from);
    }
    free(buffer);
    return S_OK;
}

// TRUE and FALSE both pass SUCCEEDED, being 1 and 0, so a caller has to compare the result with
// TRUE.
HRESULT SetSourceFilterValue(const WCHAR* subkey, const CLSID& cls) {
    WCHAR text[40];
    if (!StringFromGUID2(cls, text, 39)) return E_FAIL;
    HKEY key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, subkey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return FALSE;
    LONG err = RegSetValueExW(key, L"Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              (DWORD)((wcslen(text) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return err == ERROR_SUCCESS ? TRUE : FALSE;
}

LONG RegisterFileExtensions(const ExtensionRow* rows, int count, const GUID& major, const GUID& subtype,
                            const CLSID& source) {
    char majorText[40] = "", subtypeText[40] = "", sourceText[40] = "";
    GuidToAnsi(major, majorText);
    GuidToAnsi(subtype, subtypeText);
    GuidToAnsi(source, sourceText);
    LONG result = 0;
    for (int i = 0; i < count; ++i) {
        const ExtensionRow& row = rows[i];
        char path[MAX_PATH + 32];
        snprintf(path, sizeof path, "Media Type\\Extensions\\%s", row.extension);
        HKEY key;
        LONG err = RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        if (err == ERROR_SUCCESS) {
            // Subtype comes last; UnregisterFileExtensions later reads it as the mark of
            // ownership.
            if ((err = SetString(key, "Source Filter", sourceText)) == ERROR_SUCCESS &&
                (err = SetString(key, "Media Type", majorText)) == ERROR_SUCCESS)
                SetString(key, "Subtype", subtypeText);
            RegCloseKey(key);
        }
        result = err;
        // Without its extension key a row gets no player or thumbnail entries, and the loop goes
        // on with the next row.
        if (err != ERROR_SUCCESS) continue;
        RegisterPlayerType(row);
        RegisterPlayerExtension(row);
        RegisterThumbnailHandler(row);
    }
    return result;
}

HRESULT UnregisterFileExtensions(const ExtensionRow* rows, int count, const GUID& major, const GUID& subtype,
                                 const CLSID& source) {
    char majorText[40] = "", subtypeText[40] = "", sourceText[40] = "";
    if (!GuidToAnsi(major, majorText) || !GuidToAnsi(subtype, subtypeText) || !GuidToAnsi(source, sourceText))
        return E_FAIL;
    for (int i = 0; i < count; ++i) {
        const ExtensionRow& row = rows[i];
        char path[MAX_PATH + 64];
        snprintf(path, sizeof path, "Media Type\\Extensions\\%s", row.extension);
        HKEY key;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            // A handler registered later owns the extension now when the subtype is its own.
            if (DeleteStringValueIfEqual(key, "Subtype", subtypeText) == S_OK) {
                // Each value is compared on its own, so one that has been changed since stays, and
                // the key with it.
                DeleteStringValueIfEqual(key, "Source Filter", sourceText);
                DeleteStringValueIfEqual(key, "Media Type", majorText);
            }
            RegCloseKey(key);
            DeleteRegistryKeyIfEmpty(HKEY_CLASSES_ROOT, path);
        }
        snprintf(path, sizeof path, kThumbnailHandlerKey, row.extension);
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            // The handler is stored as the key's default value, hence the null name.
            DeleteStringValueIfEqual(key, nullptr, kVideoThumbnailHandler);
            RegCloseKey(key);
            // ShellEx can be empty only once the handler's key is gone, so it is tried only then.
            // For ".mp4" this removes ".mp4\ShellEx" at most; the ".mp4" key itself stays.
            if (DeleteRegistryKeyIfEmpty(HKEY_CLASSES_ROOT, path) == S_OK) {
                snprintf(path, sizeof path, "%s\\ShellEx", row.extension);
                DeleteRegistryKeyIfEmpty(HKEY_CLASSES_ROOT, path);
            }
        }
    }
    return S_OK;
}

HRESULT RemoveMatchingStringValues(HKEY key, const char* const* texts, int count) {
    const DWORD kNameChars = 16383;
    char* name = static_cast<char*>(malloc(kNameChars + 1));
    if (!name) return E_OUTOFMEMORY;
    DWORD values = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                         nullptr) == ERROR_SUCCESS &&
        values == 0) {
        free(name);
        return S_OK;
    }
    BYTE* data = nullptr;
    DWORD capacity = 0;
    // The loop header has no step: deleting a value moves the later ones down, so the same index
    // then names the next value. Removing index 2 makes the former 3 the new 2.
    for (DWORD index = 0;;) {
        DWORD nameLength = kNameChars + 1, type = 0, size = 0;
        // Asks for name and type only; the data is read by ReadValue, which can grow its buffer.
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        bool removed = false;
        if (type == REG_SZ && ReadValue(key, name, &type, &data, &capacity, &size) == ERROR_SUCCESS && data) {
            data[size] = 0;
            const unsigned char* text = data;
            for (int i = 0; i < count && !removed; ++i) {
                const unsigned char* given = reinterpret_cast<const unsigned char*>(texts[i]);
                // Matches in both directions: the given text "*.mp4" removes a value holding
                // "*.mp4;*.m4v" and also one holding ".mp4". If the deletion fails, removed stays
                // false and the index moves on, so the loop cannot stall on that value.
                if (_mbsstr(text, given) || _mbsstr(given, text)) removed = RegDeleteValueA(key, name) == ERROR_SUCCESS;
            }
        }
        if (!removed) ++index;
    }
    free(data);
    free(name);
    return S_OK;
}
