/*
 * Manages media types whose format block lives in task memory and whose pUnk is a counted
 * reference. CopyMediaType makes deep copies and FreeMediaType undoes them; CMediaType builds its
 * copying, assignment and destruction on this pair. The format methods keep pbFormat and cbFormat
 * in step and allocate a new block before freeing the old one, so a failed allocation there leaves
 * the type unchanged.
 */
#include "platform/mtype.h"
#include <cstring>

void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat != 0 || mt.pbFormat) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// Overwrites target without freeing what it held, so a type already in use must first go through
// FreeMediaType, as Set does.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    *target = *source;
    if (source->cbFormat != 0 && source->pbFormat) {
        target->pbFormat = (BYTE*)CoTaskMemAlloc(source->cbFormat);
        if (!target->pbFormat) {
            target->cbFormat = 0;
            // The structure copy took pUnk without adding a reference; clearing it keeps a later
            // FreeMediaType from releasing one that target does not own.
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->cbFormat = 0;
        target->pbFormat = nullptr;
    }
    if (target->pUnk) target->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* source) {
    AM_MEDIA_TYPE* p = (AM_MEDIA_TYPE*)CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE));
    if (!p) return nullptr;
    if (FAILED(CopyMediaType(p, source))) {
        CoTaskMemFree(p);
        return nullptr;
    }
    return p;
}

CMediaType::CMediaType() { InitMediaType(); }
CMediaType::CMediaType(const GUID* type) { InitMediaType(); majortype = *type; }
CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) {
    InitMediaType();
    HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr) && phr) *phr = hr;
}
CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rt), phr) {}
CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) { Set(rt); return *this; }
CMediaType& CMediaType::operator=(const CMediaType& rt) { Set(rt); return *this; }

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }
HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
    // Self-assignment would otherwise free the block before copying from it.
    if (&rt == this) return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &rt);
    return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
    // AllocFormatBuffer returns null for length 0 by design, so null counts as failure only for a
    // nonzero length.
    if (!AllocFormatBuffer(length) && length != 0) return FALSE;
    if (length) std::memcpy(pbFormat, format, length);
    return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (cbFormat == length && pbFormat) return pbFormat;
    BYTE* p = length ? (BYTE*)CoTaskMemAlloc(length) : nullptr;
    if (length && !p) return nullptr;
    CoTaskMemFree(pbFormat);
    pbFormat = p;
    cbFormat = length;
    return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (cbFormat == length && pbFormat) return pbFormat;
    // One byte is allocated for length 0, so null means only failure. That leaves cbFormat 0 with
    // a non-null pbFormat, which FreeMediaType still frees because it tests both.
    BYTE* p = (BYTE*)CoTaskMemAlloc(length ? length : 1);
    if (!p) return nullptr;
    if (pbFormat) {
        // Growing from 60 to 100 bytes copies 60 and leaves the last 40 uninitialised; shrinking
        // from 100 to 60 also copies 60.
        std::memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
        CoTaskMemFree(pbFormat);
    }
    pbFormat = p;
    cbFormat = length;
    return pbFormat;
}

void CMediaType::ResetFormatBuffer() {
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType() {
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
    // A GUID_NULL subtype alone does not make the type partial.
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}
