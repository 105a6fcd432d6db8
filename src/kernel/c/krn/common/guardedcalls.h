// Forwarders of the platform calls that create, open or release handles and GDI
// or USER objects. The kernel calls these, never the platform functions
// directly.
//
// guarded_Name: runs the platform function Name under a structured-exception
// guard; a fault inside it gives 0 (a null handle, FALSE) instead of ending the
// process. A handle or count result of exactly 0xC0000005 (a fault inside a GDI
// system call under Wine, handed back as the call's result) gives 0 too. Nothing is logged and no error code is set; the platform's last
// error is whatever the failed call left.
// fwd_Name: forwards plainly, some with fixed arguments (see each).
//
// The forwarders hold no state and take no lock.
#pragma once
#include <windows.h>

// The guarded forwarders that pass every argument unchanged:
// X(result type, platform function, parameter list, argument list).
#define KERNEL_GUARDED_FORWARDERS(X)                                                                                 \
    X(HDC, CreateDCA, (LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* mode), (driver, device, port, mode)) \
    X(HDC, CreateCompatibleDC, (HDC dc), (dc))                                                                        \
    X(BOOL, DeleteDC, (HDC dc), (dc))                                                                                 \
    X(HDC, GetDCEx, (HWND window, HRGN clip, DWORD flags), (window, clip, flags))                                    \
    X(HDC, GetWindowDC, (HWND window), (window))                                                                      \
    X(BOOL, DeleteObject, (HGDIOBJ object), (object))                                                                 \
    X(HBITMAP, CreateBitmapIndirect, (const BITMAP* bitmap), (bitmap))                                                \
    X(HBITMAP, CreateCompatibleBitmap, (HDC dc, int width, int height), (dc, width, height))                        \
    X(HBITMAP, CreateDIBitmap,                                                                                        \
      (HDC dc, const BITMAPINFOHEADER* header, DWORD init, const VOID* bits, const BITMAPINFO* info, UINT usage),     \
      (dc, header, init, bits, info, usage))                                                                          \
    X(HBITMAP, CreateDIBSection,                                                                                      \
      (HDC dc, const BITMAPINFO* info, UINT usage, VOID** bits, HANDLE section, DWORD offset),                        \
      (dc, info, usage, bits, section, offset))                                                                       \
    X(HBITMAP, LoadBitmapA, (HINSTANCE instance, LPCSTR name), (instance, name))                                     \
    X(HBITMAP, LoadBitmapW, (HINSTANCE instance, LPCWSTR name), (instance, name))                                    \
    X(HANDLE, LoadImageA, (HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT load),                   \
      (instance, name, type, cx, cy, load))                                                                           \
    X(HANDLE, LoadImageW, (HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT load),                  \
      (instance, name, type, cx, cy, load))                                                                           \
    X(HPEN, CreatePen, (int style, int width, COLORREF colour), (style, width, colour))                             \
    X(HPEN, CreatePenIndirect, (const LOGPEN* pen), (pen))                                                            \
    X(HPEN, ExtCreatePen, (DWORD style, DWORD width, const LOGBRUSH* brush, DWORD count, const DWORD* styles),        \
      (style, width, brush, count, styles))                                                                           \
    X(HBRUSH, CreateBrushIndirect, (const LOGBRUSH* brush), (brush))                                                  \
    X(HBRUSH, CreateDIBPatternBrushPt, (const VOID* packed, UINT usage), (packed, usage))                            \
    X(HBRUSH, CreateHatchBrush, (int hatch, COLORREF colour), (hatch, colour))                                       \
    X(HBRUSH, CreatePatternBrush, (HBITMAP bitmap), (bitmap))                                                         \
    X(HBRUSH, CreateSolidBrush, (COLORREF colour), (colour))                                                          \
    X(HPALETTE, CreatePalette, (const LOGPALETTE* palette), (palette))                                                \
    X(HFONT, CreateFontA,                                                                                             \
      (int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,            \
       DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, \
       LPCSTR face),                                                                                                  \
      (height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet, outPrecision,           \
       clipPrecision, quality, pitchAndFamily, face))                                                                 \
    X(HFONT, CreateFontW,                                                                                             \
      (int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,            \
       DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, \
       LPCWSTR face),                                                                                                 \
      (height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet, outPrecision,           \
       clipPrecision, quality, pitchAndFamily, face))                                                                 \
    X(HFONT, CreateFontIndirectA, (const LOGFONTA* font), (font))                                                     \
    X(HFONT, CreateFontIndirectW, (const LOGFONTW* font), (font))                                                     \
    X(HRGN, CreateEllipticRgn, (int left, int top, int right, int bottom), (left, top, right, bottom))              \
    X(HRGN, CreateEllipticRgnIndirect, (const RECT* rect), (rect))                                                    \
    X(HRGN, CreatePolygonRgn, (const POINT* points, int count, int mode), (points, count, mode))                    \
    X(HRGN, CreatePolyPolygonRgn, (const POINT* points, const INT* counts, int polygons, int mode),                  \
      (points, counts, polygons, mode))                                                                               \
    X(HRGN, CreateRectRgn, (int left, int top, int right, int bottom), (left, top, right, bottom))                  \
    X(HRGN, CreateRectRgnIndirect, (const RECT* rect), (rect))                                                        \
    X(HRGN, CreateRoundRectRgn, (int left, int top, int right, int bottom, int width, int height),                  \
      (left, top, right, bottom, width, height))                                                                      \
    X(HRGN, ExtCreateRegion, (const XFORM* transform, DWORD count, const RGNDATA* data), (transform, count, data))  \
    X(HRGN, PathToRegion, (HDC dc), (dc))                                                                             \
    X(HWND, CreateWindowExA,                                                                                          \
      (DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,          \
       HWND parent, HMENU menu, HINSTANCE instance, LPVOID param),                                                    \
      (exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param))                    \
    X(HWND, CreateWindowExW,                                                                                          \
      (DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width, int height,        \
       HWND parent, HMENU menu, HINSTANCE instance, LPVOID param),                                                    \
      (exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param))                    \
    X(BOOL, DestroyWindow, (HWND window), (window))                                                                   \
    X(HWND, CreateDialogIndirectParamA,                                                                               \
      (HINSTANCE instance, LPCDLGTEMPLATEA dialog, HWND parent, DLGPROC proc, LPARAM param),                          \
      (instance, dialog, parent, proc, param))                                                                        \
    X(HWND, CreateDialogIndirectParamW,                                                                               \
      (HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC proc, LPARAM param),                          \
      (instance, dialog, parent, proc, param))                                                                        \
    X(HWND, CreateDialogParamA, (HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param),          \
      (instance, name, parent, proc, param))                                                                          \
    X(HWND, CreateDialogParamW, (HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param),         \
      (instance, name, parent, proc, param))                                                                          \
    X(HENHMETAFILE, CloseEnhMetaFile, (HDC dc), (dc))                                                                 \
    X(HENHMETAFILE, CopyEnhMetaFileA, (HENHMETAFILE metafile, LPCSTR file), (metafile, file))                        \
    X(HENHMETAFILE, CopyEnhMetaFileW, (HENHMETAFILE metafile, LPCWSTR file), (metafile, file))                       \
    X(HDC, CreateEnhMetaFileA, (HDC reference, LPCSTR file, const RECT* frame, LPCSTR description),                  \
      (reference, file, frame, description))                                                                          \
    X(HDC, CreateEnhMetaFileW, (HDC reference, LPCWSTR file, const RECT* frame, LPCWSTR description),                \
      (reference, file, frame, description))                                                                          \
    X(BOOL, DeleteEnhMetaFile, (HENHMETAFILE metafile), (metafile))                                                   \
    X(HENHMETAFILE, GetEnhMetaFileA, (LPCSTR file), (file))                                                           \
    X(HENHMETAFILE, GetEnhMetaFileW, (LPCWSTR file), (file))                                                          \
    X(HMETAFILE, CloseMetaFile, (HDC dc), (dc))                                                                       \
    X(HMETAFILE, CopyMetaFileA, (HMETAFILE metafile, LPCSTR file), (metafile, file))                                 \
    X(HMETAFILE, CopyMetaFileW, (HMETAFILE metafile, LPCWSTR file), (metafile, file))                                \
    X(HDC, CreateMetaFileA, (LPCSTR file), (file))                                                                    \
    X(HDC, CreateMetaFileW, (LPCWSTR file), (file))                                                                   \
    X(BOOL, DeleteMetaFile, (HMETAFILE metafile), (metafile))                                                         \
    X(HMETAFILE, GetMetaFileA, (LPCSTR file), (file))                                                                 \
    X(HMETAFILE, GetMetaFileW, (LPCWSTR file), (file))                                                                \
    X(HMETAFILE, SetMetaFileBitsEx, (UINT size, const BYTE* data), (size, data))                                     \
    X(HENHMETAFILE, SetEnhMetaFileBits, (UINT size, const BYTE* data), (size, data))

// Makes a prototype from one entry of the list. The parameter list is a single macro argument
// because its own parentheses shield its commas, and those same parentheses serve as the
// prototype's. The entry for CreateCompatibleDC, with (HDC dc) and (dc), becomes HDC
// guarded_CreateCompatibleDC(HDC dc). The argument list is not used here, but must be accepted
// because the list hands four values to whatever macro it is given.
#define KERNEL_DECLARE_GUARDED_FORWARDER(R, name, params, args) R guarded_##name params;
// The source file expands the same list with a defining macro, so one new entry gives both the
// declaration and the body, and the two cannot drift apart. Within an entry the argument list must
// repeat the parameter names in the platform's order: swapping left and top of a region would
// still compile, since both are int. What a forwarder returns belongs to the caller: bitmaps,
// pens, brushes, fonts, palettes and regions go to guarded_DeleteObject, metafiles to the delete
// call of their own kind.
KERNEL_GUARDED_FORWARDERS(KERNEL_DECLARE_GUARDED_FORWARDER)
#undef KERNEL_DECLARE_GUARDED_FORWARDER

// Guarded, with fixed arguments.
// A device context of the display (CreateDCW "DISPLAY"); the arguments are not used.
HDC guarded_CreateDC(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode);
// The device context of the whole screen (GetDC of no window); the argument is not used.
HDC guarded_GetDC(HWND window);
// Releases a device context of the whole screen (ReleaseDC of no window).
int guarded_ReleaseDC(HDC dc);

// Plain forwarders.
// A monochrome bitmap: 1 plane, 1 bit per pixel.
HBITMAP fwd_CreateBitmap(int width, int height, const VOID* bits);
// Passes all seven arguments on, unlike the wide form below, which fixes two of them to null.
// Failure is INVALID_HANDLE_VALUE, not null, so a plain null test as used for the guarded
// forwarders misses it. The reason for the failure is in the platform's last error, which should
// be read before another call replaces it. A handle that was opened is closed with
// tagged_CloseHandle.
HANDLE fwd_CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                       DWORD flags, HANDLE templateFile);
// No security attributes, no template file.
HANDLE fwd_CreateFileW(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags);
// The size is split into two 32-bit halves: 5 GiB is 0x140000000, so maximumHigh is 1 and
// maximumLow is 0x40000000. Both 0 take the file's current size, which fails for an empty file.
// Failure is null here, unlike fwd_CreateFileA. Check the file handle before passing it:
// INVALID_HANDLE_VALUE is a valid argument that asks for a mapping backed by the paging file, so a
// failed open would not be noticed. A name already in use gives a handle to the existing mapping
// with its own size.
HANDLE fwd_CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protection, DWORD maximumHigh,
                              DWORD maximumLow, LPCSTR name);
// An unnamed read-write committed mapping of the file (PAGE_READWRITE | SEC_COMMIT).
HANDLE fwd_CreateFileMappingW(HANDLE file, DWORD maximumHigh, DWORD maximumLow);
// Takes the address at which the view was mapped, not a pointer moved along inside it, so keep the
// base when walking through the data. The view holds the mapping open by itself: the mapping
// handle may be closed before or after this call, but both have to be done to let the mapping go.
// Every pointer into the view is invalid afterwards. FALSE means that nothing was unmapped.
BOOL fwd_UnmapViewOfFile(LPCVOID view);
// Gives null on failure. The handle and the thread have separate lives: closing the handle does
// not stop the thread, and a finished thread's object stays until its handles are closed. Whatever
// parameter points to must remain valid for as long as the routine uses it, so a local of the
// caller is fit only if the caller waits. With CREATE_SUSPENDED in flags the thread does not run
// until it is resumed, which start_suspended_thread does for its record. A stackSize of 0 takes
// the executable's default, and threadId may be null.
HANDLE fwd_CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                        LPVOID parameter, DWORD flags, LPDWORD threadId);
// With manualReset TRUE the event stays signalled until it is reset and lets every waiter through;
// with FALSE it lets one waiter through and resets itself. When an event of that name already
// exists, the call still succeeds and gives a handle to it, but manualReset and initialState are
// ignored. The last error is then ERROR_ALREADY_EXISTS, the sign that the state is not the one
// asked for. A null name makes an unnamed event, as fwd_CreateEventW does.
HANDLE fwd_CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name);
// No security attributes, no name.
HANDLE fwd_CreateEventW(BOOL manualReset, BOOL initialState);
// A TRUE initialOwner makes the calling thread the owner only if this call created the mutex. For
// a name that already exists the handle is valid but the flag is ignored, so a caller that relies
// on owning it must first look for ERROR_ALREADY_EXISTS in the last error and then wait on the
// handle. Ownership belongs to the thread, not to the handle: the owning thread has to release it,
// once for each time it was acquired.
HANDLE fwd_CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name);
// Keeps all of the platform's arguments, while the wide forms for files, mappings and events above
// fix some of them. The narrow and the wide form reach the same named objects, so a mutex made
// through one is found through the other. Mutexes, events and file mappings also share one set of
// names: asking for a mutex under a name that an event holds fails with null.
HANDLE fwd_CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
// The new handle value is meaningful in the target process only, so it has to be closed there; in
// this process that is done with tagged_CloseHandle. Both handles refer to one object, which lives
// until the last of them is closed. With DUPLICATE_SAME_ACCESS in options the access argument is
// ignored. With DUPLICATE_CLOSE_SOURCE the source handle is closed even when the call fails, so it
// must not be used or closed again.
BOOL fwd_DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD access,
                         BOOL inherit, DWORD options);
// CloseHandle; the tag names the calling source for diagnostics and has no effect.
BOOL tagged_CloseHandle(HANDLE handle, const char* sourceTag);
// Does nothing.
void tagged_handle_note(const char* sourceTag);

// A thread started suspended and then resumed; the routine gets the record.
struct KernelThreadRecord {
    // Set by the caller before start_suspended_thread, which reads it but does not check it. The
    // routine's single argument is the address of this record, so the record must outlive the
    // routine's use of it and must not be moved or copied away meanwhile. When the routine starts,
    // the thread field below is already filled in. The handle there stays open after the thread
    // ends; start_suspended_thread does not close it.
    LPTHREAD_START_ROUTINE routine;
    HANDLE thread;  // filled in (null when the thread could not be made)
};
// 1, or -1 when the thread could not be made.
int start_suspended_thread(KernelThreadRecord* record);
