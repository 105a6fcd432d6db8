// The framework's pending-error extension of the filter base: an operation that
// cannot fail in its own signature parks a code; whoever takes a notified code
// reports it to the graph.
#include "platform/streams.h"
#include "filters/common/trace.h"
#include <cstdio>

HRESULT CBaseFilter::SetPendingError(HRESULT hr) {
    m_hrPending = hr;
    return hr ? HR_PENDING_ERROR : 0;
}

HRESULT CBaseFilter::SetPendingErrorAndNotify(HRESULT hr) {
    m_hrPendingNotify = hr;
    return hr ? HR_PENDING_ERROR_NOTIFY : 0;
}

HRESULT CBaseFilter::TakePendingError(HRESULT dflt) {
    if (m_hrPending) {
        HRESULT hr = m_hrPending;
        ClearPendingErrors();
        return hr;
    }
    if (m_hrPendingNotify) {
        HRESULT hr = m_hrPendingNotify;
        ClearPendingErrors();
        NotifyGraphOfError(hr);
        return hr;
    }
    return dflt;
}

HRESULT CBaseFilter::NotifyGraphOfError(HRESULT hr) {
    if (!m_bErrorReporting) return hr;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", (unsigned long)hr);
    TracePrintf("\n\n### NotifyGraphOfError(%p, %ls): hr=%s\n", this, m_pName ? m_pName : L"NULL", text);
    if (m_pSink) m_pSink->Notify(EC_ERRORABORT, (LONG_PTR)hr, 0);
    return hr;
}
