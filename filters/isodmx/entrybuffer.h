// Growable byte block for sample-entry bodies, codec configurations and parser
// output: exact growth on the C run time's heap, failure reported by result.
#pragma once
#include <windows.h>
#include <cstdlib>
#include <cstring>

class CEntryBuffer {
public:
    CEntryBuffer() : m_data(nullptr), m_length(0), m_capacity(0) {}
    ~CEntryBuffer() { Free(); }
    CEntryBuffer(const CEntryBuffer&) = delete;
    CEntryBuffer& operator=(const CEntryBuffer&) = delete;

    BYTE* GetData() const { return m_data; }
    LONG GetLength() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }

    void Free() {
        std::free(m_data);
        m_data = nullptr;
        m_length = m_capacity = 0;
    }
    void Clear() { m_length = 0; }
    // Capacity of at least n bytes (exactly n when it grows); FALSE without memory.
    BOOL Reserve(LONG n) {
        if (n <= m_capacity) return TRUE;
        if (n < 0) return FALSE;
        BYTE* p = (BYTE*)std::realloc(m_data, (size_t)n);
        if (!p) return FALSE;
        m_data = p;
        m_capacity = n;
        return TRUE;
    }
    // Replaces the contents with n bytes (zeros when data is null).
    HRESULT Assign(const void* data, LONG n) {
        if (n < 0) return E_INVALIDARG;
        if (!Reserve(n)) return E_OUTOFMEMORY;
        if (n) {
            if (data) std::memmove(m_data, data, (size_t)n);
            else std::memset(m_data, 0, (size_t)n);
        }
        m_length = n;
        return S_OK;
    }
    HRESULT Append(const void* data, LONG n) {
        if (n < 0 || n > 0x7FFFFFFF - m_length) return E_INVALIDARG;
        if (!Reserve(m_length + n)) return E_OUTOFMEMORY;
        if (n) {
            if (data) std::memmove(m_data + m_length, data, (size_t)n);
            else std::memset(m_data + m_length, 0, (size_t)n);
        }
        m_length += n;
        return S_OK;
    }
    HRESULT AppendByte(BYTE b) { return Append(&b, 1); }
    // Length := n (n no larger than the capacity reserved before).
    void SetLength(LONG n) { if (n >= 0 && n <= m_capacity) m_length = n; }
    void Swap(CEntryBuffer& o) {
        BYTE* d = m_data; LONG l = m_length, c = m_capacity;
        m_data = o.m_data; m_length = o.m_length; m_capacity = o.m_capacity;
        o.m_data = d; o.m_length = l; o.m_capacity = c;
    }
private:
    BYTE* m_data;
    LONG m_length;
    LONG m_capacity;
};
