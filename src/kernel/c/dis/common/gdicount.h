// The one place where the region code creates and deletes GDI objects (regions,
// memory device contexts, mask bitmaps, brushes), so that every creation and
// every deletion is counted: the balance is the number of kernel GDI objects
// alive, which tests check after each case (Wine has no GDI quota, so a leak
// would never fail there on its own).
//
// Each counted_Name runs the guarded forwarder guarded_Name (or the plain one
// for CreateBitmap) and counts a non-null result as one creation; counted
// deletions count only when the platform reports success. A null handle given
// to a deletion is harmless and not counted. An object handed out to a caller
// (V_GetBitmapRegionHandle) stays counted as alive until it is deleted through
// counted_DeleteObject.
//
// A test may install a refusal hook: every counted creation asks it first, and
// when it answers non-zero the creation fails as GDI would (null), without
// calling the platform. For ExtCreateRegion the hook also sees the rectangle
// count, so that the chunked creation's halving can be driven.
//
// Counters are updated with interlocked operations; the hook is process-wide
// and meant for single-threaded tests.
#pragma once
#include <windows.h>
#include <stdint.h>

enum GdiCreation : int32_t {
    GDI_CREATE_RECT_RGN,
    GDI_EXT_CREATE_REGION,
    GDI_CREATE_POLYGON_RGN,
    GDI_CREATE_ELLIPTIC_RGN,
    GDI_CREATE_ROUND_RECT_RGN,
    GDI_PATH_TO_REGION,
    GDI_CREATE_COMPATIBLE_DC,
    GDI_CREATE_BITMAP,
    GDI_CREATE_BRUSH,
};

// Answers non-zero to refuse the creation. detail: the rectangle count for
// ExtCreateRegion, else 0.
typedef int (*GdiRefusalHook)(GdiCreation call, uint32_t detail);
// Installs the hook (null removes it); gives the previous one.
GdiRefusalHook set_gdi_refusal_hook(GdiRefusalHook hook);

// Objects created and deleted through these functions since the process began;
// live = created - deleted.
struct GdiObjectCounts {
    int32_t created;
    int32_t deleted;
    int32_t live;
};
GdiObjectCounts gdi_object_counts();

HRGN counted_CreateRectRgn(int left, int top, int right, int bottom);
// data holds size bytes; the caller has checked the header and the count.
HRGN counted_ExtCreateRegion(DWORD size, const RGNDATA* data);
HRGN counted_CreatePolygonRgn(const POINT* points, int count, int mode);
HRGN counted_CreateEllipticRgn(int left, int top, int right, int bottom);
HRGN counted_CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height);
HRGN counted_PathToRegion(HDC dc);
HDC counted_CreateCompatibleDC(HDC dc);
HBITMAP counted_CreateBitmap(int width, int height, const VOID* bits);  // monochrome
HBRUSH counted_CreatePatternBrush(HBITMAP bitmap);
HBRUSH counted_CreateSolidBrush(COLORREF colour);
// Nonzero on success.
BOOL counted_DeleteObject(HGDIOBJ object);
BOOL counted_DeleteDC(HDC dc);
