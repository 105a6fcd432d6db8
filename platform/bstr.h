// Owned BSTR (the subset of ATL's BSTR wrapper the module uses).
#pragma once
#include <windows.h>
#include <oleauto.h>

// Frees its string on destruction. Null is a valid state and counts as length 0.
class CComBSTR {
public:
    CComBSTR() : m_str(nullptr) {}
    explicit CComBSTR(LPCOLESTR s) : m_str(s ? SysAllocString(s) : nullptr) {}
    // Copies by byte length, so embedded zeros and odd-sized binary contents survive.
    CComBSTR(const CComBSTR& o) : m_str(o.m_str ? SysAllocStringByteLen((const char*)o.m_str, SysStringByteLen(o.m_str)) : nullptr) {}
    ~CComBSTR() { SysFreeString(m_str); }
    // The copy is made before the swap, and the temporary then frees the old string.
    CComBSTR& operator=(const CComBSTR& o) { if (this != &o) { CComBSTR t(o); Swap(t); } return *this; }
    CComBSTR& operator=(LPCOLESTR s) { CComBSTR t(s); Swap(t); return *this; }
    operator BSTR() const { return m_str; }
    BSTR* operator&() { return &m_str; }  // for out parameters: the holder must be empty
    bool operator!() const { return m_str == nullptr; }
    unsigned Length() const { return m_str ? SysStringLen(m_str) : 0; }
    void Empty() { SysFreeString(m_str); m_str = nullptr; }
    // Takes ownership of s without copying it, so the caller must not free it.
    void Attach(BSTR s) { SysFreeString(m_str); m_str = s; }
    BSTR Detach() { BSTR s = m_str; m_str = nullptr; return s; }
    // The caller owns the returned string.
    BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr; }
    void Swap(CComBSTR& o) { BSTR t = m_str; m_str = o.m_str; o.m_str = t; }
    BSTR m_str;
};
