/*
 * Runs the lifetime and creation of the module's COM objects. FactoryGetClassObject finds the
 * template row for a class and hands out a CClassFactory, whose CreateInstance calls the row's
 * creation function and passes the new object on with one reference. Objects start at a count of 0
 * and delete themselves when a release brings the count back there. The live-object and lock
 * counters are shared by the whole module and decide whether it may unload.
 */
#include "platform/combase.h"

LONG CBaseObject::m_cObjects = 0;
LONG CClassFactory::m_cLocked = 0;

CBaseObject::CBaseObject(LPCTSTR) { InterlockedIncrement(&m_cObjects); }
CBaseObject::~CBaseObject() { InterlockedDecrement(&m_cObjects); }

CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT*) : CBaseObject(name), m_cRef(0) {
    // INonDelegatingUnknown declares its three methods in the order and form of IUnknown, so the
    // cast lets a standalone object act as its own owner: QueryInterface called through m_outer
    // lands in NonDelegatingQueryInterface.
    m_outer = outer ? outer : reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this));
}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Hands out the non-delegating side, not the owner. An aggregating object needs this pointer
    // to control the inner one; a delegating pointer would lead straight back to the outer object.
    if (IsEqualIID(riid, IID_IUnknown)) return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() { return (ULONG)InterlockedIncrement(&m_cRef); }

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    LONG ref = InterlockedDecrement(&m_cRef);
    if (ref == 0) {
        m_cRef = m_cRef + 1;  // guard against re-entry from the destructor
        delete this;
        return 0;
    }
    // Zero is reported just for the release that deleted the object.
    return (ULONG)(ref > 1 ? ref : 1);
}

HRESULT WINAPI GetInterface(LPUNKNOWN unk, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = unk;
    // Goes through the interface itself, so for an aggregated object the reference is counted by
    // the outer one.
    unk->AddRef();
    return S_OK;
}

// The factory is a CBaseObject too, so an outstanding factory alone keeps the module loaded.
CClassFactory::CClassFactory(const CFactoryTemplate* tmpl) : CBaseObject(L"Class Factory"), m_template(tmpl), m_cRef(0) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return (ULONG)InterlockedIncrement(&m_cRef); }
STDMETHODIMP_(ULONG) CClassFactory::Release() {
    LONG ref = InterlockedDecrement(&m_cRef);
    if (ref == 0) delete this;
    return (ULONG)ref;
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating caller must ask for IUnknown.
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* obj = m_template->CreateInstance(outer, &hr);
    if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // The object still has a count of 0, so it is deleted directly instead of released.
        delete obj;
        return hr;
    }
    // A temporary reference guards the query. On success an ordinary object's count goes 1, 2,
    // then back to 1 for the caller; on failure it goes 1, 0 and the object deletes itself.
    obj->NonDelegatingAddRef();
    hr = obj->NonDelegatingQueryInterface(riid, ppv);
    obj->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
    if (lock) InterlockedIncrement(&m_cLocked);
    else InterlockedDecrement(&m_cLocked);
    return S_OK;
}

HRESULT FactoryGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Both accepted interfaces are served by the same IClassFactory pointer, so riid needs no
    // further look after this.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        if (!templates[i].IsClassID(rclsid)) continue;
        CClassFactory* cf = new CClassFactory(&templates[i]);
        if (!cf) return E_OUTOFMEMORY;
        cf->AddRef();
        *ppv = static_cast<IClassFactory*>(cf);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT FactoryCanUnloadNow() {
    return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0) ? S_FALSE : S_OK;
}
