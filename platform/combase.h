// COM object base: the non-delegating IUnknown that lets an object be
// aggregated, and the module-wide count of live objects.
#pragma once
#include <windows.h>
#include <unknwn.h>

struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Counts every live object of the module, for DllCanUnloadNow.
class CBaseObject {
public:
    explicit CBaseObject(LPCTSTR name);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    static LONG ObjectsActive() { return m_cObjects; }
private:
    static LONG m_cObjects;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr = nullptr);
    ~CUnknown() override = default;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    LPUNKNOWN GetOwner() const { return m_outer; }
protected:
    volatile LONG m_cRef;
private:
    LPUNKNOWN m_outer;  // the controlling unknown: the outer object, or ourselves
};

// Hands out an interface pointer with a reference.
HRESULT WINAPI GetInterface(LPUNKNOWN unk, void** ppv);

// Routes a class's IUnknown methods to its owner.
#define DECLARE_IUNKNOWN                                                                      \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                           \
        return GetOwner()->QueryInterface(riid, ppv);                                         \
    }                                                                                         \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                   \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// Class-factory template row: one creatable class of the module.
typedef CUnknown* (CALLBACK* LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* phr);
typedef void (CALLBACK* LPFNInitRoutine)(BOOL loading, const CLSID* clsid);
struct AMOVIESETUP_FILTER;
class CFactoryTemplate {
public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

// The module's class factory over one template row.
class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* tmpl);
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;
    static BOOL IsLocked() { return m_cLocked > 0; }
private:
    const CFactoryTemplate* m_template;
    volatile LONG m_cRef;
    static LONG m_cLocked;
};

// Looks up clsid in a template table and answers a class factory for it.
HRESULT FactoryGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid, void** ppv);
// S_OK when no object and no lock is outstanding.
HRESULT FactoryCanUnloadNow();
