// Enumerators over a filter's pins and a pin's proposed media types. Each keeps
// the version it started from and reports VFW_E_ENUM_OUT_OF_SYNC once it changed.
#pragma once
#include "platform/combase.h"
#include <dshow.h>

class CBaseFilter;
class CBasePin;

class CEnumPins : public IEnumPins {
public:
    CEnumPins(CBaseFilter* filter, const CEnumPins* from);
    virtual ~CEnumPins();
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;
private:
    volatile LONG m_cRef;
    CBaseFilter* m_pFilter;  // held with a reference
    int m_Position;
    LONG m_Version;
};

class CEnumMediaTypes : public IEnumMediaTypes {
public:
    CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* from);
    virtual ~CEnumMediaTypes();
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;
private:
    volatile LONG m_cRef;
    CBasePin* m_pPin;  // held with a reference
    int m_Position;
    LONG m_Version;
};
