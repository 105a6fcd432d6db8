/*
 * Ends a URL transfer that goes quiet or redirects too often. The binding's callbacks stamp a
 * shared tick, which a polling thread compares with the current time; either side ends the
 * transfer through Abort. Close must come before the last outside Release, because a destructor
 * run by the thread's own Release would wait for that same thread.
 */
#include "filters/isodmx/urlbindwatch.h"

CUrlBindWatch::CUrlBindWatch(DWORD stallMs, LONG maxRedirects)
    : m_ref(1), m_stallMs(stallMs), m_maxRedirects(maxRedirects), m_lastProgress((LONG)GetTickCount()),
      m_reason(kNone), m_redirects(0), m_binding(nullptr), m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_thread(nullptr) {}

CUrlBindWatch::~CUrlBindWatch() {
    Close();
    if (m_stop) CloseHandle(m_stop);
}

BOOL CUrlBindWatch::Start() {
    if (!m_stop) return FALSE;
    // Taken before the thread exists, since the thread may finish and release at once.
    AddRef();  // the thread's
    m_thread = CreateThread(nullptr, 0, &CUrlBindWatch::WatchProc, this, 0, nullptr);
    if (!m_thread) Release();
    return m_thread != nullptr;
}

void CUrlBindWatch::Close() {
    if (m_stop) SetEvent(m_stop);
    // The join comes before m_lock is taken: the thread may be inside Abort, which needs that lock
    // to finish.
    if (m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    CAutoLock l(&m_lock);
    m_binding = nullptr;
}

STDMETHODIMP CUrlBindWatch::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBindStatusCallback)) {
        *ppv = static_cast<IBindStatusCallback*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUrlBindWatch::Release() {
    const LONG r = InterlockedDecrement(&m_ref);
    if (r == 0) delete this;
    return (ULONG)r;
}

STDMETHODIMP CUrlBindWatch::OnStartBinding(DWORD, IBinding* binding) {
    CAutoLock l(&m_lock);
    m_binding = binding;
    Progress();
    return S_OK;
}

STDMETHODIMP CUrlBindWatch::OnProgress(ULONG, ULONG, ULONG status, LPCWSTR) {
    Progress();
    // With m_maxRedirects 5, the sixth redirect counts 6 and aborts; with 0 the first one does.
    if (status == BINDSTATUS_REDIRECTING && InterlockedIncrement(&m_redirects) > m_maxRedirects) {
        Abort(kRedirects);
        return E_ABORT;
    }
    return S_OK;
}

STDMETHODIMP CUrlBindWatch::OnStopBinding(HRESULT, LPCWSTR) {
    CAutoLock l(&m_lock);
    m_binding = nullptr;
    if (m_stop) SetEvent(m_stop);
    return S_OK;
}

STDMETHODIMP CUrlBindWatch::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) {
    Progress();
    return S_OK;
}

void CUrlBindWatch::Abort(Reason why) {
    CAutoLock l(&m_lock);
    // The exchange succeeds once, so the first reason stays and a later one neither replaces it
    // nor aborts again.
    if (InterlockedCompareExchange(&m_reason, why, kNone) == kNone && m_binding) m_binding->Abort();
}

DWORD WINAPI CUrlBindWatch::WatchProc(LPVOID param) {
    CUrlBindWatch* self = static_cast<CUrlBindWatch*>(param);
    // A tenth of the limit, kept within 10 to 1000 ms: 30000 gives 3000, cut to 1000, and 50 gives
    // 5, raised to 10.
    DWORD step = self->m_stallMs / 10;
    step = step < 10 ? 10 : step > 1000 ? 1000 : step;
    while (WaitForSingleObject(self->m_stop, step) == WAIT_TIMEOUT) {
        // Unsigned subtraction survives the tick's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        const DWORD quiet = GetTickCount() - (DWORD)InterlockedCompareExchange(&self->m_lastProgress, 0, 0);
        if (quiet >= self->m_stallMs) {
            self->Abort(kStalled);
            break;
        }
    }
    self->Release();
    return 0;
}
