/*
 * Holds a growable run of bytes whose block is obtained, resized and released through two
 * callbacks given at construction. Writers check the new length against the int range, have
 * Reserve make room, then write behind the current bytes and advance m_length. Growth may move the
 * block, so pointers handed out earlier hold only until the next growth. The binary calls store
 * bytes as given, while the text calls look after the closing NUL; UTF-16 enters through
 * ConvertWide and leaves through ToWide or ToBSTR.
 */
#include "filters/common/basebuffer.h"
#include <cstdio>
#include <cstring>

namespace {
// The last error as an HRESULT, S_OK when there is none.
HRESULT LastErrorResult() {
    DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : S_OK;
}
// A failed conversion that left no error code still fails.
HRESULT ConversionFailure() {
    HRESULT hr = LastErrorResult();
    return FAILED(hr) ? hr : E_FAIL;
}
// Length of the formatted text, -1 when it cannot be formatted.
int MeasureFormat(const char* format, va_list args) {
    if (!format) return -1;
    va_list copy;
    va_copy(copy, args);
    // Formatting consumes a va_list, so the measuring pass works on a copy and leaves the caller's
    // list fit for the pass that writes.
    int n = _vscprintf(format, copy);
    va_end(copy);
    return n;
}
}  // namespace

CBaseBuffer::CBaseBuffer(BufferFreeFn freeFn, BufferReallocFn reallocFn)
    : m_data(nullptr), m_length(0), m_capacity(0), m_free(freeFn), m_realloc(reallocFn) {}

CBaseBuffer::~CBaseBuffer() {
    if (m_data) m_free(m_data);
    m_data = nullptr;
    m_length = m_capacity = 0;
}

void* __thiscall CBaseBuffer::DeletingDestructor(unsigned int flags) {
    this->CBaseBuffer::~CBaseBuffer();
    if (flags & 1) CBaseBuffer::operator delete(static_cast<void*>(this));
    return this;
}

void __thiscall CBaseBuffer::Free() {
    if (m_data) m_free(m_data);
    m_data = nullptr;
    m_length = m_capacity = 0;
}

BOOL __thiscall CBaseBuffer::Reserve(int n) {
    // The block never shrinks here. A request of 0 on an empty buffer also succeeds and leaves
    // m_data null, which is why callers test n before copying.
    if (m_capacity >= n) return TRUE;
    void* block = m_realloc(m_data, n);
    // On failure m_data and m_capacity keep their old values, so the existing contents stay
    // usable.
    if (!block) return FALSE;
    m_data = static_cast<BYTE*>(block);
    m_capacity = n;
    return TRUE;
}

HRESULT CBaseBuffer::SetLength(int n) {
    if (n < 0 || n > m_capacity) return E_INVALIDARG;
    m_length = n;
    return S_OK;
}

HRESULT CBaseBuffer::Append(const void* bytes, int n) {
    if (n < 0 || (n > 0 && !bytes)) return E_INVALIDARG;
    // The sum is taken in 64 bits because two large ints would overflow. With length 10, capacity
    // 12 and n 5, need is 15 and Reserve(15) runs.
    long long need = (long long)m_length + n;
    if (need > 0x7FFFFFFF) return E_OUTOFMEMORY;
    if (need > m_capacity && !Reserve((int)need)) return E_OUTOFMEMORY;
    if (n) memmove(m_data + m_length, bytes, n);
    m_length += n;
    return S_OK;
}

HRESULT CBaseBuffer::AppendAndGet(BYTE** bytes, int* n) {
    // Both parameters work in two directions: they bring in the bytes to append and take back the
    // whole buffer, not just the new part.
    if (!bytes || !n) return E_POINTER;
    HRESULT hr = Append(*bytes, *n);
    if (FAILED(hr)) return hr;
    *bytes = m_data;
    *n = m_length;
    return S_OK;
}

HRESULT CBaseBuffer::AppendByte(BYTE b) {
    if (m_length == 0x7FFFFFFF || !Reserve(m_length + 1)) return E_OUTOFMEMORY;
    m_data[m_length++] = b;
    return S_OK;
}

void CBaseBuffer::DropTerminator() {
    // Removes one NUL at most, so "ab" followed by two NULs goes from length 4 to 3; TrimZeros
    // removes the whole run.
    if (m_length > 0 && m_data[m_length - 1] == 0) --m_length;
}

HRESULT CBaseBuffer::AppendChar(char c) {
    DropTerminator();
    // The limit keeps m_length + 2 within an int: one byte for the character, one for the new NUL.
    if (m_length > 0x7FFFFFFD || !Reserve(m_length + 2)) return E_OUTOFMEMORY;
    m_data[m_length++] = (BYTE)c;
    m_data[m_length++] = 0;
    return S_OK;
}

HRESULT CBaseBuffer::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    HRESULT hr = AppendFormatV(format, args);
    va_end(args);
    return hr;
}

HRESULT CBaseBuffer::AppendFormatV(const char* format, va_list args) {
    // Measured before the NUL is dropped: a format that cannot be formatted
    // leaves the buffer as it was.
    int n = MeasureFormat(format, args);
    if (n < 0) return E_INVALIDARG;
    DropTerminator();
    // The extra 1 is for the NUL. Appending "%d" with 42 to "ab" and its NUL: n is 2, the length
    // drops from 3 to 2, need is 5, and "ab42" plus NUL ends at length 5.
    long long need = (long long)m_length + n + 1;
    if (need > 0x7FFFFFFF || !Reserve((int)need)) return E_OUTOFMEMORY;
    va_list copy;
    va_copy(copy, args);
    _vsnprintf(reinterpret_cast<char*>(m_data + m_length), n + 1, format, copy);
    va_end(copy);
    m_data[m_length + n] = 0;
    m_length += n + 1;
    return S_OK;
}

HRESULT CBaseBuffer::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    HRESULT hr = FormatV(format, args);
    va_end(args);
    return hr;
}

HRESULT CBaseBuffer::FormatV(const char* format, va_list args) {
    int n = MeasureFormat(format, args);
    // A format that cannot be measured empties the buffer, whereas running out of memory below
    // leaves the old text in place.
    if (n < 0) {
        m_length = 0;
        return E_INVALIDARG;
    }
    if (n == 0x7FFFFFFF || !Reserve(n + 1)) return E_OUTOFMEMORY;
    va_list copy;
    va_copy(copy, args);
    _vsnprintf(reinterpret_cast<char*>(m_data), n + 1, format, copy);
    va_end(copy);
    m_data[n] = 0;
    m_length = n + 1;
    return S_OK;
}

HRESULT CBaseBuffer::AppendBuffer(const CBaseBuffer* other) {
    if (!other) return E_POINTER;
    DropTerminator();
    // Taken after DropTerminator so that appending a buffer to itself works: "ab" with its NUL
    // shrinks to 2, n is 2, and the result is "abab" plus one NUL, length 5.
    int n = other->m_length;
    long long need = (long long)m_length + n;
    if (need > 0x7FFFFFFF) return E_OUTOFMEMORY;
    if (need > m_capacity && !Reserve((int)need)) return E_OUTOFMEMORY;
    // Read the source after the resize: it may be this buffer.
    if (n) memmove(m_data + m_length, other->m_data, n);
    m_length += n;
    if (m_length == 0 || m_data[m_length - 1] != 0) {
        if (m_length == 0x7FFFFFFF || !Reserve(m_length + 1)) return E_OUTOFMEMORY;
        m_data[m_length++] = 0;
    }
    return S_OK;
}

// The UTF-16 text is measured before anything is reserved, so conversions that
// need more than two bytes a character (most of UTF-8) get the room they need,
// and a conversion that fails is reported.
HRESULT CBaseBuffer::ConvertWide(const wchar_t* text, int count, UINT codePage, bool append) {
    if (!text) return E_POINTER;
    if (append) DropTerminator();
    // A negative count means NUL-terminated text, and the terminator is converted too. One e-acute
    // in UTF-8 then gives count 2 and need 3, and no further NUL is added below.
    if (count < 0) count = (int)wcslen(text) + 1;
    if (count >= 0x40000000) return E_INVALIDARG;
    int base = append ? m_length : 0;
    int written = 0;
    if (count > 0) {
        int need = WideCharToMultiByte(codePage, 0, text, count, nullptr, 0, nullptr, nullptr);
        if (need <= 0) return ConversionFailure();
        // Stopping one short of the int maximum leaves room for the NUL that may still be added at
        // the end.
        if ((long long)base + need > 0x7FFFFFFE || !Reserve(base + need)) return E_OUTOFMEMORY;
        written = WideCharToMultiByte(codePage, 0, text, count, reinterpret_cast<char*>(m_data + base), need,
                                      nullptr, nullptr);
        if (written <= 0) return ConversionFailure();
    }
    m_length = base + written;
    if ((m_length == 0 || m_data[m_length - 1] != 0) && Reserve(m_length + 1)) m_data[m_length++] = 0;
    return S_OK;
}

HRESULT CBaseBuffer::AppendWide(const wchar_t* text, int count, UINT codePage) {
    return ConvertWide(text, count, codePage, true);
}

HRESULT CBaseBuffer::AssignWide(const wchar_t* text, int count, UINT codePage) {
    return ConvertWide(text, count, codePage, false);
}

HRESULT CBaseBuffer::Assign(const void* bytes, int n) {
    if (n < 0) return E_INVALIDARG;
    if (!Reserve(n)) return E_OUTOFMEMORY;
    if (n) {
        // Null bytes with a positive n is a valid call that yields n zero bytes.
        if (bytes) memmove(m_data, bytes, n);
        else memset(m_data, 0, n);
    }
    m_length = n;
    return S_OK;
}

HRESULT CBaseBuffer::ToWide(wchar_t* out, int outChars, UINT codePage) const {
    // Nothing terminates the output here: it ends in a NUL only if the buffer's counted bytes do.
    if (!MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(m_data), m_length, out, outChars))
        return LastErrorResult();
    return S_OK;
}

HRESULT CBaseBuffer::ToBSTR(BSTR* out, UINT codePage) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (m_length == 0 || m_data[m_length - 1] != 0) {
        if (m_length == 0x7FFFFFFF || !Reserve(m_length + 1)) return E_OUTOFMEMORY;
        m_data[m_length++] = 0;
    }
    const char* text = reinterpret_cast<const char*>(m_data);
    int w = MultiByteToWideChar(codePage, 0, text, m_length, nullptr, 0);
    if (w == 0) return ConversionFailure();
    // w counts the NUL, and SysAllocStringLen adds space for its own. For "abc" w is 4, three
    // characters are requested, and the second conversion puts its NUL on the string's terminator.
    BSTR s = SysAllocStringLen(nullptr, w - 1);
    if (!s) return E_OUTOFMEMORY;
    if (!MultiByteToWideChar(codePage, 0, text, m_length, s, w)) {
        HRESULT hr = ConversionFailure();
        SysFreeString(s);
        return hr;
    }
    *out = s;
    return S_OK;
}

HRESULT CBaseBuffer::Grow(int n) {
    if (n < 0) return E_INVALIDARG;
    // Only capacity changes. With length 10 and capacity 16, Grow(4) does nothing and Grow(10)
    // resizes to 20.
    if ((long long)m_length + n > 0x7FFFFFFF || !Reserve(m_length + n)) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CBaseBuffer::GetAppendPointer(BYTE** out, int n) {
    if (n < 0) return E_INVALIDARG;
    if ((long long)m_length + n > 0x7FFFFFFF || !Reserve(m_length + n)) return E_OUTOFMEMORY;
    // The length is not advanced: the caller writes up to n bytes and then commits them with
    // SetLength.
    if (out) *out = m_data + m_length;
    return S_OK;
}

int CBaseBuffer::TrimZeros() {
    while (m_length > 0 && m_data[m_length - 1] == 0) --m_length;
    return m_length;
}

HRESULT CBaseBuffer::Swap(CBaseBuffer* other) {
    if (!other) return E_POINTER;
    // The callbacks stay with their objects, so both buffers must use the same heap; otherwise a
    // block would later go to the wrong free function.
    BYTE* d = m_data;
    int l = m_length, c = m_capacity;
    m_data = other->m_data;
    m_length = other->m_length;
    m_capacity = other->m_capacity;
    other->m_data = d;
    other->m_length = l;
    other->m_capacity = c;
    return S_OK;
}
