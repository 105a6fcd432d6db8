// Counted GDI creations and deletions.
#include "src/kernel/c/dis/common/gdicount.h"
#include "src/kernel/c/krn/common/guardedcalls.h"

namespace {

// Both counters only grow; the number of live objects is derived from them on request and is not
// stored.
volatile LONG g_created = 0;
volatile LONG g_deleted = 0;
GdiRefusalHook g_refusal = nullptr;

// Without a hook nothing is refused. The hook runs before the platform call, so a refused creation
// leaves both counters untouched.
bool refused(GdiCreation call, uint32_t detail = 0) { return g_refusal && g_refusal(call, detail); }

// Passes the handle through unchanged and counts it only when non-null, so a failed creation does
// not disturb the balance.
template <typename H>
H note(H object) {
    if (object) InterlockedIncrement(&g_created);
    return object;
}

}  // namespace

// Returning the previous hook lets a test put it back when it is done.
GdiRefusalHook set_gdi_refusal_hook(GdiRefusalHook hook) {
    GdiRefusalHook previous = g_refusal;
    g_refusal = hook;
    return previous;
}

GdiObjectCounts gdi_object_counts() {
    GdiObjectCounts c;
    // Comparing with 0 and exchanging for 0 leaves the value as it is, which makes this an atomic
    // read. The two counters are read one after the other, so live is exact only while no other
    // thread creates or deletes.
    c.created = InterlockedCompareExchange(&g_created, 0, 0);
    c.deleted = InterlockedCompareExchange(&g_deleted, 0, 0);
    c.live = c.created - c.deleted;
    return c;
}

HRGN counted_CreateRectRgn(int left, int top, int right, int bottom) {
    if (refused(GDI_CREATE_RECT_RGN)) return nullptr;
    return note(guarded_CreateRectRgn(left, top, right, bottom));
}

HRGN counted_ExtCreateRegion(DWORD size, const RGNDATA* data) {
    // The count is read to form the argument even when no hook is installed, so data must not be
    // null.
    if (refused(GDI_EXT_CREATE_REGION, data->rdh.nCount)) return nullptr;
    // The null first argument is the transform: the rectangles are taken as they are.
    return note(guarded_ExtCreateRegion(nullptr, size, data));
}

HRGN counted_CreatePolygonRgn(const POINT* points, int count, int mode) {
    if (refused(GDI_CREATE_POLYGON_RGN)) return nullptr;
    return note(guarded_CreatePolygonRgn(points, count, mode));
}

HRGN counted_CreateEllipticRgn(int left, int top, int right, int bottom) {
    if (refused(GDI_CREATE_ELLIPTIC_RGN)) return nullptr;
    return note(guarded_CreateEllipticRgn(left, top, right, bottom));
}

HRGN counted_CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
    if (refused(GDI_CREATE_ROUND_RECT_RGN)) return nullptr;
    return note(guarded_CreateRoundRectRgn(left, top, right, bottom, width, height));
}

HRGN counted_PathToRegion(HDC dc) {
    // A refusal returns before the platform is called, so the path in the device context is left
    // as it was.
    if (refused(GDI_PATH_TO_REGION)) return nullptr;
    return note(guarded_PathToRegion(dc));
}

// The result is to be released through counted_DeleteDC, which adds to the same deletion counter
// as counted_DeleteObject.
HDC counted_CreateCompatibleDC(HDC dc) {
    if (refused(GDI_CREATE_COMPATIBLE_DC)) return nullptr;
    return note(guarded_CreateCompatibleDC(dc));
}

HBITMAP counted_CreateBitmap(int width, int height, const VOID* bits) {
    if (refused(GDI_CREATE_BITMAP)) return nullptr;
    return note(fwd_CreateBitmap(width, height, bits));
}

HBRUSH counted_CreatePatternBrush(HBITMAP bitmap) {
    // Pattern and solid brushes share one code, so a hook cannot tell them apart.
    if (refused(GDI_CREATE_BRUSH)) return nullptr;
    return note(guarded_CreatePatternBrush(bitmap));
}

HBRUSH counted_CreateSolidBrush(COLORREF colour) {
    if (refused(GDI_CREATE_BRUSH)) return nullptr;
    return note(guarded_CreateSolidBrush(colour));
}

BOOL counted_DeleteObject(HGDIOBJ object) {
    if (!object) return FALSE;
    // The increment waits for the platform's answer: an object that could not be deleted still
    // counts as alive.
    BOOL done = guarded_DeleteObject(object);
    if (done) InterlockedIncrement(&g_deleted);
    return done;
}

BOOL counted_DeleteDC(HDC dc) {
    if (!dc) return FALSE;
    BOOL done = guarded_DeleteDC(dc);
    if (done) InterlockedIncrement(&g_deleted);
    return done;
}
