// A test object of one COM interface: QueryInterface answers IUnknown and the
// interface, and an interlocked reference count starts at 1. Objects made with
// new are deleted when it reaches 0; those that live on the stack or inside a
// test (Heap false) are never deleted by it.
#pragma once
#include <windows.h>

template <class Interface, const IID* Iid, bool Heap = true>
class ComObject : public Interface {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Iid)) {
            *ppv = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG r = InterlockedDecrement(&m_ref);
        if (Heap && r == 0) delete this;
        return (ULONG)r;
    }
    LONG refs() const { return m_ref; }

protected:
    virtual ~ComObject() = default;

private:
    volatile LONG m_ref = 1;
};
