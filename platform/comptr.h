// Reference-holding interface pointer (the subset of ATL's smart pointer the module uses).
#pragma once
#include <windows.h>
#include <unknwn.h>
#include <memory>

// Owns one reference to p, or none when p is null. Raw pointers given to the constructor or to
// assignment gain a reference; Attach takes over the caller's.
template <class T>
class CComPtr {
public:
    CComPtr() : p(nullptr) {}
    CComPtr(T* q) : p(q) { if (p) p->AddRef(); }
    CComPtr(const CComPtr& o) : p(o.p) { if (p) p->AddRef(); }
    CComPtr(CComPtr&& o) noexcept : p(o.p) { o.p = nullptr; }
    ~CComPtr() { if (p) p->Release(); }
    // The new pointer is referenced before the old one is released, so assigning the same pointer
    // takes a count of 1 to 2 and back instead of destroying the object.
    CComPtr& operator=(T* q) { if (q) q->AddRef(); if (p) p->Release(); p = q; return *this; }
    CComPtr& operator=(const CComPtr& o) { return *this = o.p; }
    // std::addressof is needed because operator& here yields the address of p.
    CComPtr& operator=(CComPtr&& o) noexcept { if (this != std::addressof(o)) { if (p) p->Release(); p = o.p; o.p = nullptr; } return *this; }
    operator T*() const { return p; }
    T* operator->() const { return p; }
    T** operator&() { return &p; }  // for out parameters: the pointer must be empty
    bool operator!() const { return p == nullptr; }
    // p is cleared first, so code that re-enters during the final release finds an empty holder.
    void Release() { if (T* q = p) { p = nullptr; q->Release(); } }
    void Attach(T* q) { if (p) p->Release(); p = q; }
    T* Detach() { T* q = p; p = nullptr; return q; }
    HRESULT CopyTo(T** out) const { if (!out) return E_POINTER; *out = p; if (p) p->AddRef(); return S_OK; }
    template <class Q> HRESULT QueryInterface(Q** out) const { return p ? p->QueryInterface(__uuidof(Q), (void**)out) : E_POINTER; }
    HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer = nullptr, DWORD ctx = CLSCTX_ALL) {
        // Drops the old reference first, since the call below overwrites p.
        Release();
        return ::CoCreateInstance(clsid, outer, ctx, __uuidof(T), (void**)&p);
    }
    T* p;
};
