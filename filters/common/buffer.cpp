/*
 * Supplies the byte buffer on the C runtime heap and lets it own a second buffer as an attachment.
 * The attachment is created on first use, travels with the data in Swap, and is destroyed by Free.
 */
#include "filters/common/buffer.h"
#include <cstdlib>

namespace {
void __cdecl CrtFree(void* block) { std::free(block); }
// Size 0 becomes 1 because realloc with 0 may free the block and return null, which Reserve would
// take for failure.
void* __cdecl CrtRealloc(void* block, int size) { return size < 0 ? nullptr : std::realloc(block, (size_t)size ? (size_t)size : 1); }
}  // namespace

CBuffer::CBuffer() : CBaseBuffer(CrtFree, CrtRealloc), m_attachment(nullptr) {}

CBuffer::~CBuffer() { CBuffer::Free(); }

void __thiscall CBuffer::Free() {
    CBaseBuffer::Free();
    if (m_attachment) m_attachment->Destroy();
    m_attachment = nullptr;
}

HRESULT CBuffer::Swap(CBuffer* other) {
    HRESULT hr = CBaseBuffer::Swap(other);
    if (FAILED(hr)) return hr;
    CBuffer* a = m_attachment;
    m_attachment = other->m_attachment;
    other->m_attachment = a;
    return S_OK;
}

HRESULT CBuffer::SetAttachment(const void* bytes, int n) {
    // Null bytes or a zero n removes the attachment instead of storing an empty one.
    if (bytes && n) {
        if (!m_attachment) {
            m_attachment = new CBuffer;
            if (!m_attachment) return E_OUTOFMEMORY;
        }
        return m_attachment->Assign(bytes, n);
    }
    if (m_attachment) m_attachment->Destroy();
    m_attachment = nullptr;
    return S_OK;
}

HRESULT CBuffer::GetAttachment(BYTE** data, int* length) const {
    if (data) *data = m_attachment ? m_attachment->GetData() : nullptr;
    if (length) *length = m_attachment ? m_attachment->GetLength() : 0;
    return S_OK;
}
