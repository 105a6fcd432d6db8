// Byte buffer on the C run time's heap, with an optional owned attachment (a
// second buffer for side data). Layout and slot rules: see basebuffer.h. A
// class derived from CBuffer that is deleted through a CBuffer or CBaseBuffer
// pointer overrides slot 0 with VORN_BUFFER_DELETING_DTOR and is deleted with
// Destroy().
#pragma once
#include "filters/common/basebuffer.h"

class CBuffer : public CBaseBuffer {
public:
    CBuffer();
    ~CBuffer();
    VORN_BUFFER_DELETING_DTOR(CBuffer)
    // Slot 1: frees the block, then deletes the attachment.
    void __thiscall Free() override;

    // Exchanges blocks and attachments.
    HRESULT Swap(CBuffer* other);
    // With bytes and n both non-zero: copies them into the attachment (made when
    // missing; E_OUTOFMEMORY); otherwise deletes the attachment.
    HRESULT SetAttachment(const void* bytes, int n);
    // The attachment's data and length, or null and 0.
    HRESULT GetAttachment(BYTE** data, int* length) const;

protected:
    CBuffer* m_attachment;
};
