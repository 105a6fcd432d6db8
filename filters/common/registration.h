// Registry helpers of the filter framework: COM server and filter registration,
// stream media types with their check bytes, file extensions for the platform,
// its media player and the shell, filter categories, type libraries, settings
// keys and small value readers and writers.
//
// All registry work is plain Win32 registry access. Key and value names are ANSI
// text unless a parameter is wide. Class identifiers are written in the braced
// upper-case form of StringFromGUID2. "Win32 error as an HRESULT" is 0x80070000
// ORed with the error code. Every key an operation opens it closes on every path.
//
// Registration code initialises COM with CoInitializeEx(NULL, COINIT_MULTITHREADED)
// and uninitialises it only when that call succeeded, so a thread that is already
// in another apartment is left as it was.
//
// Only V_RegisterTypeLibrary can show a message box, and only when asked to.
#pragma once
#include <windows.h>
#include <dshow.h>
#include "platform/combase.h"
#include "platform/setup.h"

// One extension of a file format: four ANSI texts.
struct ExtensionRow {
    const char* description;       // "MPEG-4 Format (*.mp4)"
    const char* shortDescription;  // "MPEG-4 Format"
    const char* pattern;           // "*.mp4"
    const char* extension;         // ".mp4"
};

// The module's settings key, deleted by unregistration.
extern const char g_szFilterSettingsKey[];  // "SOFTWARE\Vornatek\DShow\Filters\VMIsoDmx"

// ---- Servers and filters -------------------------------------------------

// The platform base classes' filter registration through the old filter mapper:
// unregisters the filter, then (when registering) registers it with its pins and
// their media types. 0x80070002 counts as success.
HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* setup, IFilterMapper* mapper, BOOL reg);
// HKCR\CLSID\{class} with its description and InprocServer32 (file, threading model).
HRESULT AMovieSetupRegisterServer(const CLSID& cls, const WCHAR* description, const WCHAR* fileName,
                                  const WCHAR* threadingModel = L"Both", const WCHAR* serverType = L"InprocServer32");
HRESULT AMovieSetupUnregisterServer(const CLSID& cls);
// What CBaseFilter::Register (reg TRUE) and CBaseFilter::Unregister (FALSE) do
// with the filter's setup data: S_FALSE without setup data; registering gives
// S_OK whatever the mapper answered; unregistering the mapper's result with
// 0x80070002 as S_OK.
HRESULT RegisterFilterSetupData(const AMOVIESETUP_FILTER* setup, BOOL reg);
// AMovieDllRegisterServer2 over an explicit template table and module.
HRESULT AMovieDllRegisterServer2(BOOL reg, const CFactoryTemplate* templates, int count, HMODULE module);
// Over the module's g_Templates / g_cTemplates (defined by the module).
HRESULT AMovieDllRegisterServer2(BOOL reg);
// FALSE when another, newer file is the registered server of the class.
BOOL CanRegisterServer(HMODULE module, const CLSID& cls);
// FALSE when another existing file is the registered server of the class.
BOOL CanUnregisterServer(HMODULE module, const CLSID& cls);
BOOL UnregisterPrecheck();

// ---- Stream media types and check bytes ------------------------------------

// Creates or opens HKCR "Media Type\{major}\{subtype}", counts the registration in
// "Usage Count" and writes "Source Filter". On success *key is left open for the
// caller, who closes it.
HRESULT RegisterSourceFilterMediaType(const GUID& major, const GUID& subtype, const CLSID& source, HKEY* key);
// Lowers the usage count, or deletes the key with its subkeys at the last one.
HRESULT UnregisterSourceFilterMediaType(const GUID& major, const GUID& subtype);
// The undoing of RegisterSourceFilterMediaType and AddCheckBytesValue that
// leaves other registrations be: lowers the usage count (a key without one
// counts one); when it reaches 0, removes the given check-bytes texts, the
// "Source Filter" value while it still names source, and the count, and deletes
// the key only when nothing else is left in it. S_OK, also without the key.
HRESULT UnregisterStreamMediaType(const GUID& major, const GUID& subtype, const CLSID& source,
                                  const char* const* checkBytes, int count);
HRESULT OpenMediaTypeKey(const GUID& major, const GUID& subtype, HKEY* key);
// Looks for the text among the numbered values "0", "1", ... (dense up to the
// first gap or the first value that is not a string). TRUE when found; *index is
// where it is, or where a new value goes.
BOOL FindCheckBytesValue(HKEY key, const char* text, DWORD length, DWORD* index);
HRESULT AddCheckBytesValue(HKEY key, const char* text);
// Removes the text and moves the later numbered values down by one.
HRESULT RemoveCheckBytesValue(HKEY key, const char* text);
// HKCR subkey's wide "Source Filter" value: TRUE when written, FALSE when the key
// or value cannot be written, E_FAIL when the identifier cannot be put in text.
HRESULT SetSourceFilterValue(const WCHAR* subkey, const CLSID& cls);

// ---- Extensions --------------------------------------------------------------

// For each row: the platform's extension key, the media player's type,
// description and short-description values, its extension subkey ("Runtime" 7,
// "Permissions" 15) and the shell thumbnail handler. 0, or the Win32 error of the
// last row when its extension key could not be written.
LONG RegisterFileExtensions(const ExtensionRow* rows, int count, const GUID& major, const GUID& subtype,
                            const CLSID& source);
// The undoing of RegisterFileExtensions' platform extension keys and shell
// thumbnail handlers that leaves other handlers be: an extension key's values
// are removed only while its "Subtype" still names subtype, and only those that
// still hold what registration wrote; the thumbnail handler's value only while
// it is the one registration wrote; each key (the handler's, its ShellEx key,
// the extension key) is deleted only when nothing else is left in it. The media
// player's values stay. S_OK.
HRESULT UnregisterFileExtensions(const ExtensionRow* rows, int count, const GUID& major, const GUID& subtype,
                                 const CLSID& source);
// Deletes every string value whose data contains one of the texts or is
// contained in one. S_OK, or E_OUTOFMEMORY.
HRESULT RemoveMatchingStringValues(HKEY key, const char* const* texts, int count);

// ---- Categories, classes, type libraries ---------------------------------------

// Flags: 1 audio, 2 video. The filter registered is the template's (the forms
// without a template take the module's first template). COM must be initialised.
HRESULT RegisterCaptureCategories(DWORD flags, const CFactoryTemplate* tmpl);
HRESULT RegisterProcessorCategories(DWORD flags, const CFactoryTemplate* tmpl);
HRESULT UnregisterCaptureCategories(DWORD flags, const CFactoryTemplate* tmpl);
HRESULT UnregisterProcessorCategories(DWORD flags, const CFactoryTemplate* tmpl);
HRESULT RegisterCaptureCategories(DWORD flags);
HRESULT RegisterProcessorCategories(DWORD flags);
HRESULT UnregisterCaptureCategories(DWORD flags);
HRESULT UnregisterProcessorCategories(DWORD flags);
HRESULT RegisterFilterInCategory(IFilterMapper2* mapper, const CLSID& category, const WCHAR* name,
                                 const CFactoryTemplate* tmpl);
HRESULT RegisterLegacyFilter(const AMOVIESETUP_FILTER* setup);
HRESULT UnregisterLegacyFilter(const AMOVIESETUP_FILTER* setup);
// HKCR name with "<name up to its first dot> Class" and its CLSID subkey.
HRESULT RegisterClassKey(const char* name, const CLSID& cls);
HRESULT V_RegisterTypeLibrary(const WCHAR* path, BOOL showErrors);
HRESULT RegisterModuleTypeLibrary(HMODULE module, BOOL showErrors);
HRESULT UnregisterTypeLibrary(const GUID& library);

// ---- Keys and values -------------------------------------------------------------

HRESULT DeleteRegistryKey(HKEY root, const char* subkey);
// Deletes the key with all its subkeys, the deepest first.
HRESULT DeleteRegistryKeyTree(HKEY root, const char* subkey);
// Deletes the key when it has neither values (the default one included) nor
// subkeys: S_OK when deleted, S_FALSE when kept or absent.
HRESULT DeleteRegistryKeyIfEmpty(HKEY root, const char* subkey);
// Deletes the string value when its data equals text (without regard to case):
// S_OK when deleted, S_FALSE when it holds something else or is absent.
HRESULT DeleteStringValueIfEqual(HKEY key, const char* name, const char* text);
// Deletes the tree under HKLM, then under HKCU; results ignored.
void DeleteFilterSettingsKey(const char* path);
HRESULT DeleteClassesRootKey(const char* path);
HRESULT DeleteClassesRootKey(const WCHAR* path);
// Deletes "Version" and "VersionNumber" under the HKCU subkey.
HRESULT DeleteVersionValues(const char* subkey);
// The DWORD under name, else under the former name (then moved to name under
// root\subkey), else the default; a left-over former value is deleted.
DWORD ReadMigratedRegistryDword(HKEY key, const char* formerName, const char* name, HKEY root, const char* subkey,
                                DWORD defaultValue);
DWORD ReadRegistryDword(HKEY root, const char* subkey, const char* name, DWORD defaultValue);
double ReadRegistryDouble(HKEY root, const char* subkey, const char* name, double defaultValue);
DWORD QueryRegistryDword(HKEY key, const char* name, DWORD defaultValue);
double QueryRegistryDouble(HKEY key, const char* name, double defaultValue);
// TRUE when the subkey could be created (the write itself is not tested).
BOOL WriteRegistryDword(HKEY root, const char* subkey, const char* name, DWORD value);
BOOL WriteRegistryDouble(HKEY root, const char* subkey, const char* name, double value);
BOOL WriteRegistryString(HKEY root, const WCHAR* subkey, const WCHAR* name, const WCHAR* text);
BOOL FileExists(const char* path);
BOOL FileExists(const WCHAR* path);
