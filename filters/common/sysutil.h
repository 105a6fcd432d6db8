// Small system and COM utilities the framework's filters share.
#pragma once
#include <windows.h>
#include <unknwn.h>
#include <shellapi.h>

// The last Win32 error as an HRESULT (0 or below returned unchanged).
HRESULT HResultFromLastError();
// Writes the buffer into a new file (an existing file is an error).
HRESULT WriteBufferToFile(LPCWSTR path, const void* buffer, DWORD length);
// *server := TRUE when the system's installation type is "server".
HRESULT IsServerInstallation(BOOL* server);
// 7 for version 10, 6 for 6.3, 5 for 6.2, 4 for 6.1, 1 for 5.1 and 5.2 workstation, 0 otherwise.
int GetWindowsVersionClass();
// Dispatches the thread's waiting WM_USER + 1000 messages.
constexpr UINT kPrivateMessage = WM_USER + 1000;
void PumpPrivateMessages();
// Copies text with its first "%d" replaced by the year; FALSE on success, TRUE when the text
// holds no "%d" (copied unchanged) or the result does not fit.
BOOL InsertYear(const char* text, char* buffer, int size);
HRESULT InsertYearInDialogItem(HWND dialog, int item);

BOOL GuidEquals(const GUID& a, const GUID& b);
// TRUE for a null pointer or GUID_NULL.
BOOL IsNullGuid(const GUID* id);
HRESULT InitializeComMultithreaded();
// The object's reference count after one AddRef (released again at once).
ULONG GetRefCount(IUnknown* object);
// The object's site's (or the object's own) service provider answers the service.
HRESULT QueryServiceFromSite(IUnknown* object, REFGUID service, REFIID iid, void** out);

// Forwarders to the shell's ShellExecute, loaded when first called.
namespace shellfwd {
HINSTANCE ShellExecuteA(HWND window, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);
HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show);
}  // namespace shellfwd
