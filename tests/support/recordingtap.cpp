/*
 * Publishes one tap as a COM class object, so that each activation through its factory reaches the
 * same instance and the same call log. Calls append to that log under the lock, Take drains it,
 * and Register and Unregister bracket the time in which activation works.
 */
#include "support/recordingtap.h"
#include "support/comobject.h"

namespace {
class TapFactory : public ComObject<IClassFactory, &IID_IClassFactory> {
public:
    explicit TapFactory(RecordingTap* tap) : m_tap(tap) {}
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        // Hands out the existing tap with a reference added; the factory does not own it, so the
        // tap must outlive the registration.
        return m_tap->QueryInterface(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
private:
    RecordingTap* m_tap;
};
}  // namespace

STDMETHODIMP RecordingTap::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDmxStreamTap)) {
        *ppv = static_cast<IDmxStreamTap*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP RecordingTap::RegisterStream(const AM_MEDIA_TYPE* mt, DWORD* id) {
    Log("RegisterStream");
    if (id) *id = nextId++;
    return S_OK;
}

STDMETHODIMP RecordingTap::NewSegment(DWORD id, REFERENCE_TIME a, REFERENCE_TIME b, double r) {
    // std::to_string gives a double six decimals, so a rate of 1.0 is logged as 1.000000.
    Log("NewSegment " + std::to_string(id) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(r));
    return S_OK;
}

STDMETHODIMP RecordingTap::Receive(DWORD id, REFERENCE_TIME a, REFERENCE_TIME b, BYTE*, long len) {
    Log("Receive " + std::to_string(id) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(len));
    return receiveResult;
}

HRESULT RecordingTap::Register() {
    m_factory = new TapFactory(this);
    return CoRegisterClassObject(CLSID_DmxStreamTap, m_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
}

void RecordingTap::Unregister() {
    // The cookie and factory are cleared below, so a second call does nothing.
    if (m_cookie) CoRevokeClassObject(m_cookie);
    m_cookie = 0;
    if (m_factory) m_factory->Release();
    m_factory = nullptr;
}

std::vector<std::string> RecordingTap::Take() {
    CAutoLock l(&lock);
    std::vector<std::string> out;
    // The swap leaves calls empty, so the next Take returns only later entries.
    out.swap(calls);
    return out;
}
