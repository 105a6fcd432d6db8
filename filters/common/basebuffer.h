// Growable byte buffer with exact growth, memory through two callbacks.
//
// The object layout is shared with modules built by the platform's own
// compiler (the trace writer hands its CHeapBuffer from module to module):
//   offset 0  vtable pointer, whose slots are
//               0 scalar deleting destructor (thiscall, flags; bit 0 frees the object)
//               1 Free (thiscall)
//               2 Reserve (thiscall, int) -> BOOL
//   offset 4  data, 8 length, 12 capacity, 16 free callback, 20 realloc callback.
// g++ would give a virtual destructor two slots, so the class declares no
// virtual destructor: slot 0 is DeletingDestructor, which each derived class
// overrides (VORN_BUFFER_DELETING_DTOR) to run its own destructor. Delete a
// buffer held through a base pointer with Destroy(), never with delete.
//
// Text operations (AppendChar, AppendFormat, AppendBuffer, AppendWide,
// AssignWide, Format) keep exactly one NUL at the end, counted in the length;
// the appending ones first drop a trailing NUL.
//
// No lock: the owner serialises access.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <cstdarg>
#include <new>

typedef void(__cdecl* BufferFreeFn)(void* block);
// Allocates when block is null, otherwise resizes keeping the contents; null on
// failure (the old block stays valid).
typedef void*(__cdecl* BufferReallocFn)(void* block, int size);

class CBaseBuffer {
public:
    CBaseBuffer(BufferFreeFn freeFn, BufferReallocFn reallocFn);
    CBaseBuffer(const CBaseBuffer&) = delete;
    CBaseBuffer& operator=(const CBaseBuffer&) = delete;

    // Slot 0: runs the destructor; frees the object too when bit 0 of flags is set.
    virtual void* __thiscall DeletingDestructor(unsigned int flags);
    // Slot 1: frees the block; data null, length and capacity 0.
    virtual void __thiscall Free();
    // Slot 2: TRUE when capacity >= n, else resizes to exactly n (FALSE when that fails).
    virtual BOOL __thiscall Reserve(int n);

    // Destroys a heap object through slot 0 (the right destructor and heap).
    void Destroy() { DeletingDestructor(1); }

    // Objects come from the module's operator new (null on failure).
    static void* operator new(size_t size) noexcept { return ::operator new(size, std::nothrow); }
    static void operator delete(void* p) noexcept { ::operator delete(p); }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}

    HRESULT Append(const void* bytes, int n);
    HRESULT AppendAndGet(BYTE** bytes, int* n);
    HRESULT AppendByte(BYTE b);
    HRESULT AppendChar(char c);
    HRESULT AppendFormat(const char* format, ...) __attribute__((format(ms_printf, 2, 3)));
    HRESULT AppendFormatV(const char* format, va_list args);
    HRESULT AppendBuffer(const CBaseBuffer* other);
    HRESULT AppendWide(const wchar_t* text, int count, UINT codePage);
    HRESULT AssignWide(const wchar_t* text, int count, UINT codePage);
    HRESULT Assign(const void* bytes, int n);
    HRESULT Format(const char* format, ...) __attribute__((format(ms_printf, 2, 3)));
    HRESULT FormatV(const char* format, va_list args);
    HRESULT ToWide(wchar_t* out, int outChars, UINT codePage) const;
    HRESULT ToBSTR(BSTR* out, UINT codePage);
    HRESULT Grow(int n);
    HRESULT GetAppendPointer(BYTE** out, int n);
    void DropTerminator();
    int TrimZeros();
    void Clear() { m_length = 0; }
    HRESULT Swap(CBaseBuffer* other);

    BYTE* GetData() const { return m_data; }
    const char* GetText() const { return reinterpret_cast<const char*>(m_data); }
    int GetLength() const { return m_length; }
    int GetCapacity() const { return m_capacity; }
    // Sets the length after writing through GetAppendPointer; E_INVALIDARG outside 0..capacity.
    HRESULT SetLength(int n);

protected:
    // Not virtual: see the layout note above.
    ~CBaseBuffer();

    BYTE* m_data;
    int m_length;
    int m_capacity;
    BufferFreeFn m_free;
    BufferReallocFn m_realloc;

private:
    HRESULT ConvertWide(const wchar_t* text, int count, UINT codePage, bool append);
};

// Defines slot 0 for a class derived from a buffer: its own destructor, then
// its own operator delete when bit 0 of the flags is set.
#define VORN_BUFFER_DELETING_DTOR(Class)                                        \
    void* __thiscall DeletingDestructor(unsigned int flags) override {          \
        this->Class::~Class();                                                       \
        if (flags & 1) Class::operator delete(static_cast<void*>(this));        \
        return this;                                                            \
    }
