// The bind status callback of a blocking URL stream. The platform reports
// progress through it but gives a stalled server no deadline and follows
// redirects without end, and it ignores a callback's refusal: the binding is
// aborted instead, after more than maxRedirects redirects (from the callback)
// or after stallMs without progress (from a watch thread of its own, which lasts
// until the binding stops or the object is closed). The reference count starts at 1.
//
// The binding is held without a reference, from OnStartBinding to
// OnStopBinding, as the callback contract allows: Wine's binding, released last
// by its client after it has finished, calls into freed memory.
// Lock: m_lock guards m_binding and is held while Abort runs, so OnStopBinding
// cannot end the binding's life meanwhile (Abort returns without waiting for
// OnStopBinding); the tick and the reason are interlocked.
#pragma once
#include "platform/critsec.h"
#include <urlmon.h>

class CUrlBindWatch : public IBindStatusCallback {
public:
    enum Reason : LONG { kNone = 0, kStalled = 1, kRedirects = 2 };
    CUrlBindWatch(DWORD stallMs, LONG maxRedirects);
    // Starts the watch thread; FALSE when it cannot be had.
    BOOL Start();
    // Ends the watch thread and forgets the binding.
    void Close();
    // Why the binding was aborted (kNone when it was not).
    LONG Why() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_reason), 0, 0); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP OnStartBinding(DWORD reserved, IBinding* binding) override;
    STDMETHODIMP GetPriority(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP OnLowResource(DWORD) override { return S_OK; }
    STDMETHODIMP OnProgress(ULONG progress, ULONG progressMax, ULONG status, LPCWSTR text) override;
    STDMETHODIMP OnStopBinding(HRESULT hr, LPCWSTR error) override;
    STDMETHODIMP GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
    STDMETHODIMP OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override;
    STDMETHODIMP OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

private:
    virtual ~CUrlBindWatch();
    void Progress() { InterlockedExchange(&m_lastProgress, (LONG)GetTickCount()); }
    void Abort(Reason why);
    static DWORD WINAPI WatchProc(LPVOID param);

    volatile LONG m_ref;
    const DWORD m_stallMs;
    const LONG m_maxRedirects;
    volatile LONG m_lastProgress;  // tick of the last callback
    volatile LONG m_reason;
    volatile LONG m_redirects;
    CCritSec m_lock;
    IBinding* m_binding;  // valid from OnStartBinding to OnStopBinding; no reference
    HANDLE m_stop;        // manual reset: the binding stopped or the watch is closed
    HANDLE m_thread;
};
