/*
 * Walks a filter's pins or a pin's proposed media types by index, asking the owner for each item
 * when it is needed. An enumerator copies the owner's version when created, and Next, Skip and
 * Clone refuse to work once that version differs; Reset adopts the new one and starts over.
 * Enumerators start with a count of 0, so whoever creates one must add the first reference, and
 * they hold a reference that keeps the owner alive.
 */
#include "platform/enumpins.h"
#include "platform/basefilter.h"
#include "platform/basepin.h"

// A clone copies both position and version from its source, so it continues at the same place;
// without a source it starts at 0 with the filter's current version.
CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* from)
    : m_cRef(0), m_pFilter(filter), m_Position(from ? from->m_Position : 0),
      m_Version(from ? from->m_Version : filter->GetPinVersion()) {
    static_cast<IBaseFilter*>(m_pFilter)->AddRef();
}
CEnumPins::~CEnumPins() { static_cast<IBaseFilter*>(m_pFilter)->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumPins)) {
        *ppv = static_cast<IEnumPins*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return (ULONG)InterlockedIncrement(&m_cRef); }
STDMETHODIMP_(ULONG) CEnumPins::Release() {
    LONG ref = InterlockedDecrement(&m_cRef);
    if (ref == 0) delete this;
    return (ULONG)ref;
}

STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) return E_POINTER;
    // With more than one item requested, the caller could not tell how many slots were filled.
    if (count > 1 && !fetched) return E_INVALIDARG;
    if (fetched) *fetched = 0;
    if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    const int total = m_pFilter->GetPinCount();
    while (got < count && m_Position < total) {
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        // An empty slot is passed over; the position has already moved, so the loop goes on to the
        // next index.
        if (!pin) continue;
        pins[got] = pin;
        // The caller owns this reference, which the pin forwards to its filter.
        pin->AddRef();
        ++got;
    }
    if (fetched) *fetched = got;
    // With three pins, Next(2) fills two slots and returns S_OK; a second Next(2) fills one and
    // returns S_FALSE.
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG count) {
    if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    const int total = m_pFilter->GetPinCount();
    // All or nothing: with three pins and position 2, one remains, so Skip(2) returns S_FALSE and
    // the position stays at 2.
    if ((ULONG)(total - m_Position) < count) return S_FALSE;
    m_Position += (int)count;
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    // Taking the current version is what brings an out-of-sync enumerator back into use.
    m_Version = m_pFilter->GetPinVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    CEnumPins* e = new CEnumPins(m_pFilter, this);
    if (!e) return E_OUTOFMEMORY;
    e->AddRef();
    *ppEnum = e;
    return S_OK;
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* from)
    : m_cRef(0), m_pPin(pin), m_Position(from ? from->m_Position : 0),
      m_Version(from ? from->m_Version : pin->GetMediaTypeVersion()) {
    // The pin passes this reference to its filter, so the enumerator keeps the filter alive and
    // the pin with it.
    m_pPin->AddRef();
}
CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumMediaTypes)) {
        *ppv = static_cast<IEnumMediaTypes*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return (ULONG)InterlockedIncrement(&m_cRef); }
STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
    LONG ref = InterlockedDecrement(&m_cRef);
    if (ref == 0) delete this;
    return (ULONG)ref;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    if (fetched) *fetched = 0;
    if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count) {
        CMediaType mt;
        // The pin gives no count of its types; the list ends at the first position that does not
        // answer S_OK.
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) break;
        ++m_Position;
        AM_MEDIA_TYPE* p = (AM_MEDIA_TYPE*)CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE));
        if (!p) break;
        // Hand the format block over instead of copying it.
        *p = mt;
        // After the structure copy both sides point to the same format block and interface.
        // Clearing mt leaves the caller's copy as their one owner, to be freed with
        // DeleteMediaType.
        mt.pbFormat = nullptr;
        mt.cbFormat = 0;
        mt.pUnk = nullptr;
        types[got++] = p;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
    if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    while (count > 0) {
        CMediaType mt;
        // The one way to learn whether a position exists is to fetch its type, which is then
        // discarded. Unlike the pin version, this keeps the progress made: with three types,
        // Skip(5) from 0 returns S_FALSE at position 3.
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) return S_FALSE;
        ++m_Position;
        --count;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Version = m_pPin->GetMediaTypeVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    // Passing this enumerator as the source carries over its position, so the clone and the
    // original then advance independently.
    CEnumMediaTypes* e = new CEnumMediaTypes(m_pPin, this);
    if (!e) return E_OUTOFMEMORY;
    e->AddRef();
    *ppEnum = e;
    return S_OK;
}
