// Byte buffers: exact growth, the one-NUL rule of the text operations, the
// attachment, and the object layout other modules of the process rely on.
#include <gtest/gtest.h>
#include "foreignbuffer.h"
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>
#include "filters/common/buffer.h"
#include "filters/common/heapbuffer.h"

namespace {
// Exercises the byte buffers through their public calls and, in the last test, through their raw
// memory. Tests that watch allocation use a buffer whose realloc callback counts its calls and can
// be told to fail. Text operations count the trailing NUL in the length, so a formatted "7" is 2
// bytes long; raw appends add no NUL. Bytes copies the whole content, which lets a test compare
// the NULs that a string comparison would stop at. The last test depends on the order of the data
// members and of the virtual functions, so changing either breaks it.
std::vector<BYTE> Bytes(const CBaseBuffer& b) { return std::vector<BYTE>(b.GetData(), b.GetData() + b.GetLength()); }

// A buffer whose realloc callback can be made to fail, to check that failures
// leave data and capacity alone.
int g_failRealloc = 0;
// The callbacks are not told which buffer calls them, so this count and the failure switch are
// global. Constructing a CTestBuffer resets both.
int g_reallocCalls = 0;
void __cdecl TestFree(void* p) { free(p); }
void* __cdecl TestRealloc(void* p, int n) {
    // Counted before the failure check, so the number is of attempts and not of successes.
    ++g_reallocCalls;
    // A null result leaves the old block valid, as a failing realloc does, so the buffer can go on
    // using it.
    if (g_failRealloc) return nullptr;
    return realloc(p, n);
}
class CTestBuffer : public CBaseBuffer {
public:
    CTestBuffer() : CBaseBuffer(TestFree, TestRealloc) { g_failRealloc = 0; g_reallocCalls = 0; }
    ~CTestBuffer() { Free(); }
};
}  // namespace

TEST(Buffer, AppendGrowsExactlyAndEmptyAppendAllocatesNothing) {
    CBuffer b;
    EXPECT_EQ(S_OK, b.Append(nullptr, 0));
    EXPECT_EQ(nullptr, b.GetData());
    EXPECT_EQ(0, b.GetCapacity());
    EXPECT_EQ(S_OK, b.Append("abc", 3));
    // Capacity follows the need exactly: 0 + 3 = 3, then 3 + 2 = 5, with no rounding up or
    // doubling.
    EXPECT_EQ(3, b.GetCapacity());
    EXPECT_EQ(S_OK, b.Append("de", 2));
    EXPECT_EQ(5, b.GetLength());
    EXPECT_EQ(5, b.GetCapacity());
    EXPECT_EQ(0, memcmp(b.GetData(), "abcde", 5));
    EXPECT_EQ(E_INVALIDARG, b.Append("x", -1));
}

TEST(Buffer, ReserveKeepsOrSetsExactCapacity) {
    CTestBuffer b;
    ASSERT_TRUE(b.Reserve(10));
    BYTE* block = b.GetData();
    // Taken after the first Reserve, so that requests of 4 and 10 against a capacity of 10 can be
    // shown to cost no call.
    int calls = g_reallocCalls;
    EXPECT_TRUE(b.Reserve(4));
    EXPECT_TRUE(b.Reserve(10));
    EXPECT_EQ(block, b.GetData());
    EXPECT_EQ(calls, g_reallocCalls);
    EXPECT_TRUE(b.Reserve(33));
    EXPECT_EQ(33, b.GetCapacity());
}

TEST(Buffer, ClearThenAppendReusesTheBlock) {
    CTestBuffer b;
    ASSERT_EQ(S_OK, b.Append("0123456789", 10));
    BYTE* block = b.GetData();
    // Clear resets the length but keeps the 10-byte block, so the 4 + 4 bytes appended below fit
    // without a realloc.
    b.Clear();
    EXPECT_EQ(0, b.GetLength());
    int calls = g_reallocCalls;
    ASSERT_EQ(S_OK, b.Append("abcd", 4));
    ASSERT_EQ(S_OK, b.Append("efgh", 4));
    EXPECT_EQ(calls, g_reallocCalls);
    EXPECT_EQ(block, b.GetData());
    EXPECT_EQ(10, b.GetCapacity());
}

TEST(Buffer, FailedAllocationLeavesDataAndCapacity) {
    CTestBuffer b;
    // Leaves length and capacity both at 2, the digit and its NUL. With no spare room, every call
    // below has to ask for memory.
    ASSERT_EQ(S_OK, b.Format("%d", 7));
    BYTE* block = b.GetData();
    g_failRealloc = 1;
    EXPECT_FALSE(b.Reserve(100));
    EXPECT_EQ(E_OUTOFMEMORY, b.Append("abc", 3));
    EXPECT_EQ(E_OUTOFMEMORY, b.AppendByte(1));
    EXPECT_EQ(E_OUTOFMEMORY, b.Grow(10));
    EXPECT_EQ(E_OUTOFMEMORY, b.GetAppendPointer(nullptr, 10));
    // Assign would replace the content, yet the length is still 2 afterwards: the old bytes are
    // given up only once the room is there.
    EXPECT_EQ(E_OUTOFMEMORY, b.Assign(nullptr, 16));
    EXPECT_EQ(block, b.GetData());
    EXPECT_EQ(2, b.GetCapacity());
    EXPECT_EQ(2, b.GetLength());
    // An appending text operation may already have dropped the NUL.
    EXPECT_EQ(E_OUTOFMEMORY, b.AppendChar('x'));
    EXPECT_EQ(block, b.GetData());
    // Dropping the NUL took the length from 2 to 1; the character and a new NUL would then have
    // needed 3 bytes. The '7' stays, but without a terminator.
    EXPECT_EQ(1, b.GetLength());
}

TEST(Buffer, TextOperationsKeepExactlyOneTrailingNul) {
    CBuffer b;
    ASSERT_EQ(S_OK, b.Format("%d", 7));
    EXPECT_EQ(2, b.GetLength());
    ASSERT_EQ(S_OK, b.AppendChar('x'));
    EXPECT_EQ((std::vector<BYTE>{ '7', 'x', 0 }), Bytes(b));
    ASSERT_EQ(S_OK, b.AppendFormat("%s-%I64d", "y", 1234567890123LL));
    EXPECT_STREQ("7xy-1234567890123", b.GetText());
    // "7xy-" is 4 characters and the number 13, which with the NUL makes 18.
    EXPECT_EQ(18, b.GetLength());

    CBuffer other;
    ASSERT_EQ(S_OK, other.Append("zz", 2));  // no NUL of its own
    ASSERT_EQ(S_OK, b.AppendBuffer(&other));
    EXPECT_STREQ("7xy-1234567890123zz", b.GetText());
    // The old NUL goes, two bytes come in and a new NUL follows: 17 + 2 + 1 = 20.
    EXPECT_EQ(20, b.GetLength());
    ASSERT_EQ(S_OK, other.Format("%s", "q"));  // with a NUL
    ASSERT_EQ(S_OK, b.AppendBuffer(&other));
    // The source's own NUL is not carried over as an extra byte: 19 + 1 + 1 = 21.
    EXPECT_EQ(21, b.GetLength());
    EXPECT_EQ(E_POINTER, b.AppendBuffer(nullptr));

    // Appending a buffer to itself.
    CBuffer self;
    // Source and target share one block here, which may move while growing and whose NUL is
    // dropped. The text must still be copied whole: 2 + 2 + 1 = 5 bytes.
    ASSERT_EQ(S_OK, self.Format("ab"));
    ASSERT_EQ(S_OK, self.AppendBuffer(&self));
    EXPECT_STREQ("abab", self.GetText());
    EXPECT_EQ(5, self.GetLength());

    // A count of -1 means the wide string is read up to its terminator.
    ASSERT_EQ(S_OK, b.AppendWide(L"W", -1, CP_ACP));
    EXPECT_STREQ("7xy-1234567890123zzqW", b.GetText());
    EXPECT_EQ(22, b.GetLength());
    ASSERT_EQ(S_OK, b.AppendWide(L"vw", 2, CP_ACP));  // count without terminator
    EXPECT_STREQ("7xy-1234567890123zzqWvw", b.GetText());
    EXPECT_EQ(24, b.GetLength());
    ASSERT_EQ(S_OK, b.AssignWide(L"new", -1, CP_ACP));
    EXPECT_EQ((std::vector<BYTE>{ 'n', 'e', 'w', 0 }), Bytes(b));
}

TEST(Buffer, AppendByteKeepsTheNulInFront) {
    CBuffer b;
    ASSERT_EQ(S_OK, b.Format("%d", 7));
    // AppendByte works on raw bytes and does not move the NUL, so read as text the buffer still
    // says "7".
    ASSERT_EQ(S_OK, b.AppendByte('x'));
    EXPECT_EQ((std::vector<BYTE>{ '7', 0, 'x' }), Bytes(b));
}

TEST(Buffer, FormatThatCannotBeFormattedAppendsNothing) {
    CBuffer b;
    ASSERT_EQ(S_OK, b.Format("abc"));
    EXPECT_EQ(E_INVALIDARG, b.AppendFormat(nullptr));
    EXPECT_EQ((std::vector<BYTE>{ 'a', 'b', 'c', 0 }), Bytes(b));
    EXPECT_EQ(E_INVALIDARG, b.Format(nullptr));
    // Unlike AppendFormat, Format starts the content afresh, so a failure leaves the buffer empty.
    EXPECT_EQ(0, b.GetLength());
}

// Text that needs three UTF-8 bytes a character (and four for a surrogate pair)
// gets the room it needs.
TEST(Buffer, WideToUtf8MeasuresBeforeReserving) {
    const wchar_t text[] = L"\x20AC\x20AC\x20AC\xD83D\xDE00";  // three euro signs, one emoji
    CBuffer b;
    ASSERT_EQ(S_OK, b.Format("x"));
    ASSERT_EQ(S_OK, b.AppendWide(text, -1, CP_UTF8));
    EXPECT_EQ(std::string("x\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xF0\x9F\x98\x80"), std::string(b.GetText()));
    // The x, three characters of 3 bytes, one of 4 and the NUL. The text is 5 wide units long, so
    // an estimate of 2 bytes a unit would give 10 where 13 are needed.
    EXPECT_EQ(1 + 9 + 4 + 1, b.GetLength());
    // The count of 3 stops in front of the surrogate pair, leaving 9 bytes and the NUL.
    ASSERT_EQ(S_OK, b.AssignWide(text, 3, CP_UTF8));
    EXPECT_EQ(std::string("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"), std::string(b.GetText()));
    EXPECT_EQ(10, b.GetLength());
}

TEST(Buffer, FailedWideConversionIsReported) {
    CBuffer b;
    ASSERT_EQ(S_OK, b.Format("keep"));
    // Code page 12345 does not exist.
    EXPECT_TRUE(FAILED(b.AppendWide(L"a", -1, 12345)));
    // Compares four bytes only, because a failed append may have dropped the NUL.
    EXPECT_STREQ("keep", std::string((const char*)b.GetData(), 4).c_str());
    // At 2 bytes each, this many characters take 0x80000000 bytes, one more than a signed 32-bit
    // length can hold.
    EXPECT_EQ(E_INVALIDARG, b.AppendWide(L"a", 0x40000000, CP_ACP));
    EXPECT_EQ(E_POINTER, b.AppendWide(nullptr, -1, CP_ACP));
    // A count of 0 converts nothing and leaves a NUL.
    CBuffer e;
    // Needs a case of its own, since WideCharToMultiByte treats a count of 0 as an error.
    ASSERT_EQ(S_OK, e.AppendWide(L"", 0, CP_ACP));
    EXPECT_EQ((std::vector<BYTE>{ 0 }), Bytes(e));
}

TEST(Buffer, AssignTrimGrowAndAppendPointer) {
    CBuffer b;
    // A null source asks for zeroed bytes, here 16 of them.
    ASSERT_EQ(S_OK, b.Assign(nullptr, 16));
    EXPECT_EQ(std::vector<BYTE>(16, 0), Bytes(b));
    EXPECT_EQ(0, b.TrimZeros());
    ASSERT_EQ(S_OK, b.Assign("ab\0\0", 4));
    // TrimZeros returns the length that is left. DropTerminator then finds 'b' at the end and
    // removes nothing.
    EXPECT_EQ(2, b.TrimZeros());
    b.DropTerminator();
    EXPECT_EQ(2, b.GetLength());

    EXPECT_EQ(E_INVALIDARG, b.Grow(-1));
    // Grow counts from the length and not from the capacity: 2 + 30 = 32.
    ASSERT_EQ(S_OK, b.Grow(30));
    EXPECT_EQ(32, b.GetCapacity());
    EXPECT_EQ(2, b.GetLength());
    BYTE* p = nullptr;
    EXPECT_EQ(E_INVALIDARG, b.GetAppendPointer(&p, -1));
    // The pointer is to the first byte after the content, with room for 40 more. The length stays
    // at 2, so bytes written there are not yet part of the buffer.
    ASSERT_EQ(S_OK, b.GetAppendPointer(&p, 40));
    EXPECT_EQ(b.GetData() + 2, p);
    EXPECT_EQ(42, b.GetCapacity());
    EXPECT_EQ(2, b.GetLength());

    // Both arguments work in two directions: they go in as the bytes to append and come back as
    // the start and length of the whole content.
    BYTE* data = (BYTE*)"cd";
    int n = 2;
    ASSERT_EQ(S_OK, b.AppendAndGet(&data, &n));
    EXPECT_EQ(b.GetData(), data);
    EXPECT_EQ(4, n);
    EXPECT_EQ(0, memcmp(b.GetData(), "abcd", 4));
}

TEST(Buffer, SwapExchangesBlocksAndAttachments) {
    CBuffer a, b;
    ASSERT_EQ(S_OK, a.Format("first"));
    ASSERT_EQ(S_OK, a.SetAttachment("att", 3));
    BYTE* blockA = a.GetData();
    // The blocks change owner without being copied, so the old address turns up in the other
    // buffer.
    ASSERT_EQ(S_OK, b.Swap(&a));
    EXPECT_EQ(blockA, b.GetData());
    EXPECT_EQ(6, b.GetLength());
    EXPECT_EQ(nullptr, a.GetData());
    EXPECT_EQ(0, a.GetCapacity());
    BYTE* att = nullptr;
    int attLen = 0;
    b.GetAttachment(&att, &attLen);
    ASSERT_EQ(3, attLen);
    EXPECT_EQ(0, memcmp(att, "att", 3));
    a.GetAttachment(&att, &attLen);
    EXPECT_EQ(nullptr, att);
    EXPECT_EQ(0, attLen);
    EXPECT_EQ(E_POINTER, a.Swap(nullptr));

    CHeapBuffer h1, h2;
    ASSERT_EQ(S_OK, h1.Append("xy", 2));
    ASSERT_EQ(S_OK, h2.Swap(&h1));
    EXPECT_EQ(2, h2.GetLength());
    EXPECT_EQ(0, h1.GetLength());
}

TEST(Buffer, AttachmentSetReplaceAndDelete) {
    CBuffer b;
    ASSERT_EQ(S_OK, b.SetAttachment("12345", 5));
    ASSERT_EQ(S_OK, b.SetAttachment("67", 2));
    BYTE* att = nullptr;
    int n = 0;
    b.GetAttachment(&att, &n);
    EXPECT_EQ(2, n);
    EXPECT_EQ(0, memcmp(att, "67", 2));
    // Either a null pointer or a length of 0 deletes the attachment, even when the other argument
    // looks valid.
    for (int mode = 0; mode < 2; ++mode) {
        ASSERT_EQ(S_OK, b.SetAttachment("9", 1));
        ASSERT_EQ(S_OK, mode ? b.SetAttachment("9", 0) : b.SetAttachment(nullptr, 5));
        b.GetAttachment(&att, &n);
        EXPECT_EQ(nullptr, att);
        EXPECT_EQ(0, n);
    }
    // Free drops the attachment as well.
    ASSERT_EQ(S_OK, b.SetAttachment("9", 1));
    b.Free();
    b.GetAttachment(&att, &n);
    EXPECT_EQ(nullptr, att);
}

TEST(Buffer, WideAndBstrConversions) {
    CBuffer b;
    ASSERT_EQ(S_OK, b.Append("h\xC3\xA9", 3));  // no terminator yet
    BSTR s = nullptr;
    ASSERT_EQ(S_OK, b.ToBSTR(&s, CP_UTF8));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(2u, SysStringLen(s));
    EXPECT_EQ(std::wstring(L"h\xE9"), std::wstring(s));
    SysFreeString(s);
    // ToBSTR changes the buffer it reads: the length goes from 3 to 4.
    EXPECT_EQ(4, b.GetLength());  // the NUL it ensured
    wchar_t w[8] = {};
    ASSERT_EQ(S_OK, b.ToWide(w, 8, CP_UTF8));
    EXPECT_STREQ(L"h\xE9", w);
    // Two characters and a terminator do not fit in one element, which is reported as an error and
    // not cut short.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), b.ToWide(w, 1, CP_UTF8));
}

// The layout that modules built with the platform's own compiler use: vtable
// pointer, then data, length, capacity, free and realloc callbacks; slot 0 a
// scalar deleting destructor taking flags, slot 1 Free, slot 2 Reserve, all thiscall.
using foreign::DtorSlot;
using foreign::FreeSlot;
using foreign::ReserveSlot;
using RawBuffer = foreign::Buffer;

TEST(Buffer, LayoutMatchesThePlatformCompiler) {
    // Six 4-byte members make 24, so this holds in a 32-bit build only.
    static_assert(sizeof(CHeapBuffer) == 24, "CHeapBuffer size");
    static_assert(sizeof(CBuffer) == 28, "CBuffer size");
    CHeapBuffer* h = new CHeapBuffer;
    ASSERT_NE(nullptr, h);
    RawBuffer* raw = reinterpret_cast<RawBuffer*>(h);
    ASSERT_EQ(S_OK, h->Append("abc", 3));
    EXPECT_EQ(h->GetData(), raw->data);
    EXPECT_EQ(3, raw->length);
    EXPECT_EQ(3, raw->capacity);
    // The block is the process heap's.
    EXPECT_EQ((SIZE_T)3, HeapSize(GetProcessHeap(), 0, raw->data));
    EXPECT_TRUE(((ReserveSlot)raw->vtable[2])(h, 40));
    EXPECT_EQ(40, h->GetCapacity());
    ((FreeSlot)raw->vtable[1])(h);
    EXPECT_EQ(nullptr, h->GetData());
    EXPECT_EQ(0, h->GetCapacity());
    // Fills the buffer again, so that the deleting destructor has a block to release as well as
    // the object.
    ASSERT_EQ(S_OK, h->Append("abc", 3));
    // The object is on the process heap too, and slot 0 with flag 1 frees it there.
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, h), (SIZE_T)24);
    // Once this returns, h and raw both point to freed memory and must not be used.
    EXPECT_EQ((void*)h, ((DtorSlot)raw->vtable[0])(h, 1));

    // This module's code working on another module's buffer calls its slots and callbacks.
    foreign::Reset();
    RawBuffer* f = foreign::New();
    CBaseBuffer* fb = reinterpret_cast<CBaseBuffer*>(f);
    // Two digits and a NUL need 3 bytes. The growth goes through the other module's Reserve slot
    // once, and from there to its realloc callback once.
    ASSERT_EQ(S_OK, fb->AppendFormat("%d", 12));
    EXPECT_EQ(1, foreign::counts().reserve);
    EXPECT_EQ(1, foreign::counts().realloc);
    EXPECT_EQ(3, f->length);
    EXPECT_STREQ("12", (const char*)f->data);
    CHeapBuffer local;
    ASSERT_EQ(S_OK, local.Swap(fb));
    EXPECT_EQ(3, local.GetLength());
    fb->Free();
    EXPECT_EQ(1, foreign::counts().free);
    // Ends the object through its own destructor slot, so that the module which made it also frees
    // it.
    fb->Destroy();
    EXPECT_EQ(1, foreign::counts().dtor);
}
