// Access, release and free of bitmap handles.
//
// Every operation on pixel data brackets its work with a lock and an unlock of
// the handle: access_bitmap_checked(bitmap, &taken); work; result =
// release_bitmap_checked(bitmap, taken, result). The count lives in the handle
// (nLockCount, not protected: one thread per handle); only the first lock and
// the last unlock do work (the callback record's Access and Release slots, and
// locking a global-memory block so that pData points at the data).
//
// V_FreeBitmap releases everything a handle owns by memory kind; a selective
// free detaches what another handle shares first. Frees of mapped data lower
// the bitmap memory accounting under its lock, so bitmaps on different threads
// may be freed at once.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

int V_AccessBitmap(BitmapHandle* bitmap);   // 1, -814 null, slot results
int V_ReleaseBitmap(BitmapHandle* bitmap);  // 1, -814, -789, slot results
// As V_AccessBitmap; *taken (may be null) is 1 when the lock is held, else 0.
int access_bitmap_checked(BitmapHandle* bitmap, int* taken);
// Unlocks only when taken; gives the caller's result, or the unlock's own when
// the caller's result is 1.
int release_bitmap_checked(BitmapHandle* bitmap, int taken, int result);
void V_FreeBitmap(BitmapHandle* bitmap);
// Mode bits: 0x1 the handle owns its data (free it), 0x2 its palette and
// look-up tables, 0x4 its region, 0x8 the reserved shared word; 0x40 notify
// the callback record with 0 first. 1.
int free_bitmap_selectively(BitmapHandle* bitmap, uint32_t mode);
// The Notify slot's result, or 1 without one.
int notify_bitmap_callbacks(BitmapHandle* bitmap, int argument);
// Locks the destination as often as the source is locked: 1, -789, -2
// unless both are allocated, or the first lock result other than 1.
int copy_bitmap_lock_count(BitmapHandle* destination, const BitmapHandle* source);

// Lock-count diagnostics: with the flag set, a negative count on access, a
// count below 1 on release or row access, and a non-zero count on free are
// reported (caption, text) through the reporter, a stop-icon message box by
// default. Off at start; a null reporter restores the message box.
typedef void (*LockDiagnosticsReporter)(const wchar_t* caption, const wchar_t* text);
void set_lock_diagnostics(int enabled, LockDiagnosticsReporter reporter);
int lock_diagnostics_enabled();
// Reports the handle's count with the caption when diagnostics are on; the
// format takes the count (%d).
void report_lock_count(const BitmapHandle* bitmap, const wchar_t* caption, const wchar_t* format);
