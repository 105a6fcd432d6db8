// Sample-property and plane copies, and the system utilities.
#include <gtest/gtest.h>
#include <string>
#include "platform/streams.h"
#include "support/graph.h"
#include "support/host.h"
#include "filters/common/sampleutil.h"
#include "filters/common/sysutil.h"

namespace {
// Checks the row and plane copy helpers, the flag-driven copying of media-sample properties, and
// the system helpers for files, errors, text, GUIDs, messages and COM. The plane tests work on
// small byte arrays whose expected contents can be traced by hand. The sample test takes two
// buffers from one committed allocator, fills the first, copies chosen properties to the second
// and reads them back. The message test posts to a window whose procedure counts into a global, so
// the count moves when the pump dispatches, not when a message is posted.
TEST(PlaneCopies, RowsBottomUp) {
    const BYTE src[6] = { 'A', 'A', 'B', 'B', 'C', 'C' };
    BYTE dst[6] = {};
    CopyRowsBottomUp(dst, src, 2, 3);
    EXPECT_EQ(std::string((char*)dst, 6), "CCBBAA");
    // Zero rows is valid input and must leave the earlier result in place.
    CopyRowsBottomUp(dst, src, 2, 0);  // nothing
    EXPECT_EQ(std::string((char*)dst, 6), "CCBBAA");
}

// A plane given by its first row and a negative stride occupies the rows below that
// pointer in memory: the block copy must start at the last row, not one row past it.
TEST(PlaneCopies, NegativeStridesStayInsideThePlane) {
    // The 9s at both ends are sentinels outside the three rows, so a copy that strays by a row
    // carries them into dst.
    std::vector<BYTE> src = { 9, 9, 1, 1, 2, 2, 3, 3, 9, 9 }, dst(10, 0);
    // Rows 0, 1, 2 at byte 6, 4, 2.
    EXPECT_EQ(CopyPlane(src.data() + 6, -2, dst.data() + 6, -2, 3, 2), 0);
    // A block start of 6 - 2 * 3 = 0 would bring in the leading 9s; the last row is at 6 - 2 * (3
    // - 1) = 2.
    EXPECT_EQ(dst, (std::vector<BYTE>{ 0, 0, 1, 1, 2, 2, 3, 3, 0, 0 }));
    // Opposite strides flip the plane, row by row.
    std::fill(dst.begin(), dst.end(), 0);
    EXPECT_EQ(CopyPlane(src.data() + 6, -2, dst.data() + 2, 2, 3, 2), 0);
    // Source rows 3 3, 2 2, 1 1 (bytes 6, 4, 2) land at bytes 2, 4, 6.
    EXPECT_EQ(dst, (std::vector<BYTE>{ 0, 0, 3, 3, 2, 2, 1, 1, 0, 0 }));
    // Padded rows.
    std::vector<BYTE> padded = { 1, 1, 7, 2, 2, 7 }, out(4, 0);
    // Source stride 3 with 2-byte rows: the 7s are padding and must not reach the output.
    EXPECT_EQ(CopyPlane(padded.data(), 3, out.data(), 2, 2, 2), 0);
    EXPECT_EQ(out, (std::vector<BYTE>{ 1, 1, 2, 2 }));
    EXPECT_EQ(CopyPlane(nullptr, 2, out.data(), 2, 1, 2), -1);
    EXPECT_EQ(CopyPlane(padded.data(), 2, nullptr, 2, 1, 2), -1);
}

// Two samples from one allocator. Make stops at the first failure, and the destructor copes with a
// partly built object.
struct Samples {
    CComPtr<IMemAllocator> alloc;
    CComPtr<IMediaSample> a, b;
    HRESULT Make(LONG sizeA, LONG sizeB) {
        HRESULT hr = alloc.CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER);
        if (FAILED(hr)) return hr;
        // An allocator has a single buffer size, so both samples get the larger of the two
        // requests.
        ALLOCATOR_PROPERTIES want = { 2, sizeA > sizeB ? sizeA : sizeB, 1, 0 }, got;
        // Properties have to be set before Commit, and GetBuffer fails until the allocator is
        // committed.
        if (FAILED(hr = alloc->SetProperties(&want, &got)) || FAILED(hr = alloc->Commit())) return hr;
        if (FAILED(hr = alloc->GetBuffer(&a, nullptr, nullptr, 0))) return hr;
        return alloc->GetBuffer(&b, nullptr, nullptr, 0);
    }
    // The samples go back first, because the allocator cannot free its memory while buffers are
    // outstanding. alloc is null if its creation failed.
    ~Samples() {
        a.Release();
        b.Release();
        if (alloc) alloc->Decommit();
    }
};

TEST(SampleProperties, CopiesWhatTheFlagsAsk) {
    // Declared before s, so it is destroyed after s has released its interfaces.
    graph::ComScope com;
    Samples s;
    ASSERT_EQ(s.Make(64, 64), S_OK);
    REFERENCE_TIME start = 100, stop = 200;
    s.a->SetTime(&start, &stop);
    LONGLONG mstart = 5, mstop = 6;
    s.a->SetMediaTime(&mstart, &mstop);
    s.a->SetSyncPoint(TRUE);
    s.a->SetDiscontinuity(TRUE);
    s.a->SetPreroll(FALSE);
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    s.a->SetMediaType(&mt);
    BYTE* p;
    s.a->GetPointer(&p);
    std::memcpy(p, "frame", 5);
    s.a->SetActualDataLength(5);
    // Clearing the flag on the target means a later S_OK must come from the copy.
    s.b->SetSyncPoint(FALSE);

    ASSERT_EQ(CopySampleProperties(s.a, s.b, kCopySampleTime | kCopySyncPoint | kCopyData | kCopyMediaType), S_OK);
    REFERENCE_TIME t0 = 0, t1 = 0;
    EXPECT_EQ(s.b->GetTime(&t0, &t1), S_OK);
    EXPECT_EQ(t0, 100);
    EXPECT_EQ(t1, 200);
    EXPECT_EQ(s.b->IsSyncPoint(), S_OK);
    EXPECT_EQ(s.b->IsDiscontinuity(), S_FALSE);  // not asked for
    EXPECT_EQ(s.b->GetActualDataLength(), 5);
    s.b->GetPointer(&p);
    EXPECT_EQ(std::memcmp(p, "frame", 5), 0);
    AM_MEDIA_TYPE* got = nullptr;
    ASSERT_EQ(s.b->GetMediaType(&got), S_OK);
    EXPECT_TRUE(IsEqualGUID(got->majortype, MEDIATYPE_Video));
    // GetMediaType hands out an allocated copy that the caller must free.
    DeleteMediaType(got);
    // A second call with other flags adds the discontinuity that the first call left alone.
    ASSERT_EQ(CopySampleProperties(s.a, s.b, kCopyDiscontinuity | kCopyMediaTime | kCopyPreroll), S_OK);
    EXPECT_EQ(s.b->IsDiscontinuity(), S_OK);
    EXPECT_EQ(s.b->GetMediaTime(&mstart, &mstop), S_OK);
    EXPECT_EQ(mstop, 6);
}

TEST(SystemUtilities, FilesErrorsAndText) {
    const std::string dir = host::ScratchDir();
    const std::wstring path = host::WinPath(dir + "/written.bin");
    // WriteBufferToFile refuses an existing file, so a leftover from an earlier run would fail the
    // first write.
    DeleteFileW(path.c_str());
    EXPECT_EQ(WriteBufferToFile(path.c_str(), "abc", 3), S_OK);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(host::ReadFile(dir + "/written.bin", &bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{ 'a', 'b', 'c' }));
    EXPECT_EQ(WriteBufferToFile(path.c_str(), "abc", 3), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));

    SetLastError(ERROR_ACCESS_DENIED);
    // Win32 error 5 is wrapped as failure bit, facility 7 and code 5; error 0 below stays 0.
    EXPECT_EQ(HResultFromLastError(), (HRESULT)0x80070005);
    SetLastError(0);
    EXPECT_EQ(HResultFromLastError(), 0);

    char buf[32];
    // FALSE means the year was inserted. Text without a %d is still copied, but returns TRUE.
    EXPECT_FALSE(InsertYear("(c) %d VORN", buf, sizeof(buf)));
    EXPECT_STREQ(buf, "(c) 2023 VORN");
    EXPECT_TRUE(InsertYear("no year", buf, sizeof(buf)));
    EXPECT_STREQ(buf, "no year");
    EXPECT_TRUE(InsertYear("%d", buf, 4));  // "2023" does not fit with its NUL

    EXPECT_TRUE(IsNullGuid(nullptr));
    EXPECT_TRUE(IsNullGuid(&GUID_NULL));
    EXPECT_FALSE(IsNullGuid(&MEDIATYPE_Video));
    EXPECT_TRUE(GuidEquals(MEDIATYPE_Video, MEDIATYPE_Video));
    const int version = GetWindowsVersionClass();
    EXPECT_GE(version, 0);
    EXPECT_LE(version, 7);
    // Starts as TRUE so that the FALSE checked below must have been written by the call.
    BOOL server = TRUE;
    IsServerInstallation(&server);  // a workstation prefix, or no such value: FALSE either way
    EXPECT_FALSE(server);
}

int g_seen = 0;
LRESULT CALLBACK CountingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == kPrivateMessage) ++g_seen;
    return DefWindowProcW(h, m, w, l);
}

TEST(SystemUtilities, PrivateMessagesArePumped) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.lpszClassName = L"VornPumpTest";
    RegisterClassW(&wc);
    HWND wnd = CreateWindowW(L"VornPumpTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(wnd, nullptr);
    PostMessageW(wnd, kPrivateMessage, 0, 0);
    PostMessageW(wnd, kPrivateMessage, 0, 0);
    // A message outside the pump's filter, queued behind the two private ones.
    PostMessageW(wnd, WM_USER, 0, 0);
    PumpPrivateMessages();
    EXPECT_EQ(g_seen, 2);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, wnd, WM_USER, WM_USER, PM_REMOVE));  // other messages stay
    DestroyWindow(wnd);
}

TEST(SystemUtilities, RefCountsAndSites) {
    graph::ComScope com;
    CComPtr<IBaseFilter> f;
    ASSERT_EQ(f.CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_EQ(GetRefCount(f), 2u);  // ours, plus the one taken for the count
    void* out = nullptr;
    // f does support IID_IUnknown, yet the lookup must not hand back f itself as the service.
    EXPECT_EQ(QueryServiceFromSite(f, IID_IUnknown, IID_IUnknown, &out), E_NOINTERFACE);
}
}  // namespace
