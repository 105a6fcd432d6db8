// A recording stream tap, registered in this process under the tap's class
// identifier so that the filter's CoCreateInstance finds it; it logs each call.
#pragma once
#include "filters/common/streamtap.h"
#include <string>
#include <vector>

class RecordingTap : public IDmxStreamTap {
public:
    std::vector<std::string> calls;  // "Run", "Receive 1 size=..." ...
    DWORD nextId = 1;
    HRESULT receiveResult = S_OK;
    CCritSec lock;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override { return (ULONG)InterlockedDecrement(&m_ref); }  // lives in the test
    STDMETHODIMP RegisterStream(const AM_MEDIA_TYPE* mt, DWORD* id) override;
    STDMETHODIMP Reset() override { Log("Reset"); return S_OK; }
    STDMETHODIMP Reserved() override { Log("Reserved"); return S_OK; }
    STDMETHODIMP Run(REFERENCE_TIME t) override { Log("Run " + std::to_string(t)); return S_OK; }
    STDMETHODIMP Stop() override { Log("Stop"); return S_OK; }
    STDMETHODIMP Pause() override { Log("Pause"); return S_OK; }
    STDMETHODIMP SetSyncSource(IReferenceClock* c) override { Log(c ? "SetSyncSource clock" : "SetSyncSource null"); return S_OK; }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* g) override { Log(g ? "JoinFilterGraph graph" : "JoinFilterGraph null"); return S_OK; }
    STDMETHODIMP BeginFlush(DWORD id) override { Log("BeginFlush " + std::to_string(id)); return S_OK; }
    STDMETHODIMP EndFlush(DWORD id) override { Log("EndFlush " + std::to_string(id)); return S_OK; }
    STDMETHODIMP NewSegment(DWORD id, REFERENCE_TIME a, REFERENCE_TIME b, double r) override;
    STDMETHODIMP EndOfStream(DWORD id) override { Log("EndOfStream " + std::to_string(id)); return S_OK; }
    STDMETHODIMP Receive(DWORD id, REFERENCE_TIME a, REFERENCE_TIME b, BYTE* data, long len) override;

    // Registers the tap's class in this process; Unregister removes it.
    HRESULT Register();
    void Unregister();
    std::vector<std::string> Take();
    LONG refs() const { return m_ref; }
private:
    void Log(const std::string& s) { CAutoLock l(&lock); calls.push_back(s); }
    volatile LONG m_ref = 0;
    DWORD m_cookie = 0;
    IClassFactory* m_factory = nullptr;
};
