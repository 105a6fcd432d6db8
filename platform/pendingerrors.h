// The two parked error codes a filter and an output pin carry: an operation that
// cannot fail in its own signature parks a code (plain, or to be reported to the
// graph) and returns a marker; whoever takes it decides what to do.
#pragma once
#include <windows.h>

static const HRESULT HR_PENDING_ERROR = (HRESULT)0xFEDCBA98;
static const HRESULT HR_PENDING_ERROR_NOTIFY = (HRESULT)0xFEDCBA97;

struct PendingErrors {
    HRESULT plain = 0;
    HRESULT notified = 0;

    HRESULT Park(HRESULT hr) { plain = hr; return hr ? HR_PENDING_ERROR : 0; }
    HRESULT ParkNotified(HRESULT hr) { notified = hr; return hr ? HR_PENDING_ERROR_NOTIFY : 0; }
    void Clear() { plain = notified = 0; }
    // The plain code, else the notified one (*notify set), else dflt; taking one clears both.
    HRESULT Take(HRESULT dflt, BOOL* notify) {
        *notify = FALSE;
        HRESULT hr = dflt;
        if (plain) hr = plain;
        else if (notified) { hr = notified; *notify = TRUE; }
        else return dflt;
        Clear();
        return hr;
    }
};
