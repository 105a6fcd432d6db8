/*
 * Answers a pin's seeking calls by forwarding them to the seeking interface of the owning filter.
 * FilterSeeking looks that interface up on first use and keeps it, and the forwarding methods go
 * through it. Position and rate changes also depend on the main-pin flag, and the current position
 * is asked of the pin before the filter.
 */
#include "filters/common/passthru.h"
#include "filters/common/seeking.h"
#include "filters/common/trace.h"

// A new object counts as the main pin, so a filter with several pins has to clear the flag on the
// others.
CFilterPassThru::CFilterPassThru(IBaseFilter* owner, HRESULT* phr) : m_pFilterSeeking(nullptr), m_pOwner(owner), m_bMainPin(TRUE) {
    if (!owner && phr) *phr = E_POINTER;
}

CFilterPassThru::~CFilterPassThru() {}

// Only a successful lookup is remembered; after a failure the next call asks the owner again.
IMediaSeeking* CFilterPassThru::FilterSeeking() {
    if (!m_pFilterSeeking && m_pOwner) {
        IMediaSeeking* s = nullptr;
        if (SUCCEEDED(m_pOwner->QueryInterface(IID_IVornFilterSeeking, (void**)&s)) && s) {
            m_pFilterSeeking = s;
            s->Release();
        }
    }
    return m_pFilterSeeking;
}

HRESULT CFilterPassThru::PassThruQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IMediaSeeking)) return E_NOTIMPL;
    // The interface is offered only while the filter can be reached for seeking, so a caller is
    // not handed one that cannot forward.
    if (!FilterSeeking()) return E_NOTIMPL;
    *ppv = static_cast<IMediaSeeking*>(this);
    AddRef();
    return S_OK;
}

// The macro returns from the method itself, so nothing placed after it would run.
#define PASS(call) \
    do { IMediaSeeking* seeking_ = FilterSeeking(); return seeking_ ? seeking_->call : E_NOTIMPL; } while (0)

STDMETHODIMP CFilterPassThru::GetCapabilities(DWORD* caps) { PASS(GetCapabilities(caps)); }
STDMETHODIMP CFilterPassThru::CheckCapabilities(DWORD* caps) { PASS(CheckCapabilities(caps)); }
STDMETHODIMP CFilterPassThru::IsFormatSupported(const GUID* f) { PASS(IsFormatSupported(f)); }
STDMETHODIMP CFilterPassThru::QueryPreferredFormat(GUID* f) { PASS(QueryPreferredFormat(f)); }
STDMETHODIMP CFilterPassThru::GetTimeFormat(GUID* f) { PASS(GetTimeFormat(f)); }
STDMETHODIMP CFilterPassThru::IsUsingTimeFormat(const GUID* f) { PASS(IsUsingTimeFormat(f)); }
STDMETHODIMP CFilterPassThru::SetTimeFormat(const GUID* f) { PASS(SetTimeFormat(f)); }
STDMETHODIMP CFilterPassThru::GetDuration(LONGLONG* d) { PASS(GetDuration(d)); }
STDMETHODIMP CFilterPassThru::GetStopPosition(LONGLONG* s) { PASS(GetStopPosition(s)); }
STDMETHODIMP CFilterPassThru::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) {
    PASS(ConvertTimeFormat(t, tf, s, sf));
}
STDMETHODIMP CFilterPassThru::GetPositions(LONGLONG* c, LONGLONG* s) { PASS(GetPositions(c, s)); }
STDMETHODIMP CFilterPassThru::GetAvailable(LONGLONG* e, LONGLONG* l) { PASS(GetAvailable(e, l)); }
STDMETHODIMP CFilterPassThru::GetRate(double* r) { PASS(GetRate(r)); }
STDMETHODIMP CFilterPassThru::GetPreroll(LONGLONG* p) { PASS(GetPreroll(p)); }
#undef PASS

STDMETHODIMP CFilterPassThru::GetCurrentPosition(LONGLONG* current) {
    if (SUCCEEDED(GetPinCurrentPosition(current, 0))) return S_OK;
    IMediaSeeking* s = FilterSeeking();
    return s ? s->GetCurrentPosition(current) : E_NOTIMPL;
}

// On a pin that is not the main one, S_OK leaves *current and *stop as the caller passed them. The
// lookup comes first, so a filter without seeking fails on such a pin too.
STDMETHODIMP CFilterPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    IMediaSeeking* s = FilterSeeking();
    if (!s) return E_POINTER;
    if (!m_bMainPin) return S_OK;
    return s->SetPositions(current, currentFlags, stop, stopFlags);
}

STDMETHODIMP CFilterPassThru::SetRate(double rate) {
    IMediaSeeking* s = FilterSeeking();
    if (!s) return E_NOTIMPL;
    if (!m_bMainPin) {
        TracePrintf("\nPassThru_SetRate(%f) ignored, because I am not the main seeking pin", rate);
        return S_OK;
    }
    return s->SetRate(rate);
}

// This default makes GetCurrentPosition fall through to the filter; a derived pin overrides it to
// report its own position.
HRESULT CFilterPassThru::GetPinCurrentPosition(LONGLONG*, DWORD) { return E_FAIL; }
