// The framework's pending-error extension of the filter base: an operation that
// cannot fail in its own signature parks a code; whoever takes a notified code
// reports it to the graph.
#include "platform/streams.h"
#include "filters/common/trace.h"
#include "filters/common/tracetext.h"

HRESULT CBaseFilter::SetPendingError(HRESULT hr) { return m_pending.Park(hr); }
HRESULT CBaseFilter::SetPendingErrorAndNotify(HRESULT hr) { return m_pending.ParkNotified(hr); }

HRESULT CBaseFilter::TakePendingError(HRESULT dflt) {
    BOOL notify = FALSE;
    const HRESULT hr = m_pending.Take(dflt, &notify);
    if (notify) NotifyGraphOfError(hr);
    return hr;
}

HRESULT CBaseFilter::NotifyGraphOfError(HRESULT hr) {
    if (!m_bErrorReporting) return hr;
    TracePrintf("\n\n### NotifyGraphOfError(%p, %ls): hr=%s\n", this, m_pName ? m_pName : L"NULL", HResultToText(hr));
    if (m_pSink) m_pSink->Notify(EC_ERRORABORT, (LONG_PTR)hr, 0);
    return hr;
}
