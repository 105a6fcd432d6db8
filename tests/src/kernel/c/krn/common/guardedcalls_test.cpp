/*
 * Runs calls that fault on purpose and checks that the guard turns each fault into the result 0
 * and leaves the thread's exception handler chain as it was. Small callbacks fault, count or nest
 * a guarded call, and the head of the chain is compared before and after. The same is then asked
 * of forwarders around GDI calls given unreadable pointers. The remaining tests use valid
 * arguments and look at the created objects, to show that arguments, fixed parameters and results
 * pass through correctly.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "src/kernel/c/krn/common/guardedcalls.h"
#include "src/kernel/c/krn/common/sehguard.h"

namespace {

// Gives the first record of the calling thread's exception handler list, which 32-bit Windows
// keeps at fs:0. A guard that failed to unlink its record would leave a different head.
void* ChainHead() {
    void* head;
    // Volatile makes every call read the register segment anew; a reused earlier value would hide
    // a changed chain.
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

// Writes to address 16, which lies in the lowest pages that Windows keeps unmapped. Both the
// pointer and its target are volatile, so the compiler can neither drop the write nor reason about
// the address.
void Fault(void*) {
    volatile int* volatile bad = reinterpret_cast<int*>(16);
    *bad = 1;
}

void Counts(void* context) { ++*static_cast<int*>(context); }

// Expects two ints: the first receives the inner guard's answer, the second is counted up when
// this frame carries on after the inner fault.
void NestedFault(void* context) {
    int* result = static_cast<int*>(context);
    *result = seh_guarded_call(&Fault, nullptr);  // inner guard catches
    ++result[1];                                  // and this frame goes on
}

TEST(SehGuard, FaultGivesZeroAndTheChainIsRestored) {
    void* before = ChainHead();
    int count = 0;
    EXPECT_EQ(1, seh_guarded_call(&Counts, &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(before, ChainHead());
    // Repeated faults would let a record left behind by any of them show up in the comparison that
    // follows.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(0, seh_guarded_call(&Fault, nullptr));
    EXPECT_EQ(before, ChainHead());
    // Starting at -1 proves that the 0 expected later was really written by the inner guard.
    int nested[2] = { -1, 0 };
    EXPECT_EQ(1, seh_guarded_call(&NestedFault, nested));
    EXPECT_EQ(0, nested[0]);
    EXPECT_EQ(1, nested[1]);
    EXPECT_EQ(before, ChainHead());
    // C++ exceptions still work after the jumps.
    bool caught = false;
    try {
        throw std::runtime_error("x");
    } catch (const std::exception&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
    // For a callable with a result, a fault gives 0 in place of the value, and the return after
    // the fault is not reached.
    EXPECT_EQ(0, seh_guarded_result<int>([]() -> int {
                  Fault(nullptr);
                  return 5;
              }));
    EXPECT_EQ(5, seh_guarded_result<int>([]() -> int { return 5; }));
}

// The handler chain belongs to the thread, so eight threads faulting together must not disturb one
// another.
TEST(SehGuard, ManyThreadsFaultAtOnce) {
    std::atomic<int> caught{ 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            void* before = ChainHead();
            for (int i = 0; i < 200; ++i) {
                // One count covers both conditions, so a wrong answer or a changed chain in any
                // round leaves the total below 1600.
                if (seh_guarded_call(&Fault, nullptr) == 0 && ChainHead() == before) ++caught;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(8 * 200, caught.load());
}

// Pointers into unmapped memory make some platform calls fault: the guarded
// forwarder gives the failure result 0 instead. Which of them fault is the
// platform's business; at least one must, or the test shows nothing.
TEST(GuardedForwarders, FaultInsideThePlatformCallGivesZero) {
    // Address 16 is not null, so a plain null check does not stop these pointers and they are
    // dereferenced if the call reads its argument.
    const RECT* badRect = reinterpret_cast<const RECT*>(16);
    const BITMAP* badBitmap = reinterpret_cast<const BITMAP*>(16);
    const LOGPALETTE* badPalette = reinterpret_cast<const LOGPALETTE*>(16);
    const POINT* badPoints = reinterpret_cast<const POINT*>(16);
    const LOGFONTW* badFont = reinterpret_cast<const LOGFONTW*>(16);
    const LOGBRUSH* badBrush = reinterpret_cast<const LOGBRUSH*>(16);
    // Both members are plain function pointers, which only lambdas without captures convert to.
    // That is why the arguments reach them through the static variables below.
    struct Case {
        const char* name;
        bool (*raw)();    // does the platform call itself fault?
        uintptr_t (*guarded)();
    };
    static const RECT* sRect;
    static const BITMAP* sBitmap;
    static const LOGPALETTE* sPalette;
    static const POINT* sPoints;
    static const LOGFONTW* sFont;
    static const LOGBRUSH* sBrush;
    sRect = badRect, sBitmap = badBitmap, sPalette = badPalette, sPoints = badPoints, sFont = badFont, sBrush = badBrush;
    const Case cases[] = {
        { "CreateRectRgnIndirect",
          [] { return !seh_guarded_call([](void*) { CreateRectRgnIndirect(sRect); }, nullptr); },
          [] { return (uintptr_t)guarded_CreateRectRgnIndirect(sRect); } },
        { "CreateEllipticRgnIndirect",
          [] { return !seh_guarded_call([](void*) { CreateEllipticRgnIndirect(sRect); }, nullptr); },
          [] { return (uintptr_t)guarded_CreateEllipticRgnIndirect(sRect); } },
        { "CreateBitmapIndirect",
          [] { return !seh_guarded_call([](void*) { CreateBitmapIndirect(sBitmap); }, nullptr); },
          [] { return (uintptr_t)guarded_CreateBitmapIndirect(sBitmap); } },
        { "CreatePalette",
          [] { return !seh_guarded_call([](void*) { CreatePalette(sPalette); }, nullptr); },
          [] { return (uintptr_t)guarded_CreatePalette(sPalette); } },
        { "CreatePolygonRgn",
          [] { return !seh_guarded_call([](void*) { CreatePolygonRgn(sPoints, 4, ALTERNATE); }, nullptr); },
          [] { return (uintptr_t)guarded_CreatePolygonRgn(sPoints, 4, ALTERNATE); } },
        { "CreateFontIndirectW",
          [] { return !seh_guarded_call([](void*) { CreateFontIndirectW(sFont); }, nullptr); },
          [] { return (uintptr_t)guarded_CreateFontIndirectW(sFont); } },
        { "CreateBrushIndirect",
          [] { return !seh_guarded_call([](void*) { CreateBrushIndirect(sBrush); }, nullptr); },
          [] { return (uintptr_t)guarded_CreateBrushIndirect(sBrush); } },
    };
    int faulting = 0;
    void* before = ChainHead();
    for (const Case& c : cases) {
        // The raw call runs under the bare guard only to learn whether the platform faults. The
        // forwarder must give 0 either way, from a caught fault or from an ordinary failure.
        bool faults = c.raw();
        if (faults) ++faulting;
        EXPECT_EQ(0u, c.guarded()) << c.name << (faults ? " (faults)" : " (fails)");
        EXPECT_EQ(before, ChainHead()) << c.name;
    }
    EXPECT_GT(faulting, 0);
    // A handle that is no object at all: FALSE, and the process goes on.
    EXPECT_FALSE(guarded_DeleteObject(reinterpret_cast<HGDIOBJ>(0x7ff0)));
}

// A fault inside the GDI system call comes back as the call's result
// 0xC0000005 under Wine: never handed on as a region or bitmap.
TEST(GuardedForwarders, AFaultReturnedAsTheResultGivesZero) {
    const RGNDATA* bad = reinterpret_cast<const RGNDATA*>(16);
    HRGN raw = ExtCreateRegion(nullptr, sizeof(RGNDATAHEADER) + sizeof(RECT), bad);
    // 0xC0000005 is the access violation status. The test has meaning only where the system hands
    // it back as if it were a handle, since a mere null check would accept it.
    if ((uintptr_t)raw != 0xC0000005u) GTEST_SKIP() << "this system raises or fails instead";
    EXPECT_EQ(guarded_ExtCreateRegion(nullptr, sizeof(RGNDATAHEADER) + sizeof(RECT), bad), nullptr);
    BITMAPINFO* badInfo = reinterpret_cast<BITMAPINFO*>(16);
    void* bits = nullptr;
    // A valid device context leaves the bad BITMAPINFO pointer as the only reason for the failure.
    HDC dc = guarded_CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(guarded_CreateDIBSection(dc, badInfo, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_TRUE(guarded_DeleteDC(dc));
    // A real region still passes.
    HRGN region = guarded_CreateRectRgn(0, 0, 4, 4);
    ASSERT_NE(region, nullptr);
    EXPECT_TRUE(guarded_DeleteObject(region));
}

TEST(GuardedForwarders, PassArgumentsAndResultsThrough) {
    HRGN region = guarded_CreateRectRgn(1, 2, 11, 22);
    ASSERT_NE(nullptr, region);
    RECT box{};
    // Left and bottom come from the first and the last argument, so a mixed up order would show.
    EXPECT_EQ(SIMPLEREGION, GetRgnBox(region, &box));
    EXPECT_EQ(1, box.left);
    EXPECT_EQ(22, box.bottom);
    EXPECT_TRUE(guarded_DeleteObject(region));
    HBRUSH brush = guarded_CreateSolidBrush(RGB(1, 2, 3));
    ASSERT_NE(nullptr, brush);
    LOGBRUSH lb{};
    ASSERT_EQ((int)sizeof(lb), GetObjectW(brush, sizeof(lb), &lb));
    EXPECT_EQ(RGB(1, 2, 3), lb.lbColor);
    EXPECT_TRUE(guarded_DeleteObject(brush));
    HDC memory = guarded_CreateCompatibleDC(nullptr);
    ASSERT_NE(nullptr, memory);
    // Width and height differ so that swapping them would be noticed.
    HBITMAP bitmap = guarded_CreateCompatibleBitmap(memory, 4, 3);
    ASSERT_NE(nullptr, bitmap);
    BITMAP info{};
    ASSERT_NE(0, GetObjectW(bitmap, sizeof(info), &info));
    EXPECT_EQ(4, info.bmWidth);
    EXPECT_EQ(3, info.bmHeight);
    EXPECT_TRUE(guarded_DeleteObject(bitmap));
    EXPECT_TRUE(guarded_DeleteDC(memory));
}

TEST(GuardedForwarders, ScreenAndDisplayDeviceContexts) {
    HDC screen = guarded_GetDC(reinterpret_cast<HWND>(0x12345));  // the argument is not used
    ASSERT_NE(nullptr, screen);
    EXPECT_EQ(1, guarded_ReleaseDC(screen));
    // No driver has this name, yet a raster display context must come back, so the name given does
    // not choose the device.
    HDC display = guarded_CreateDC(L"no such driver", L"x", nullptr, nullptr);
    ASSERT_NE(nullptr, display);
    EXPECT_EQ(DT_RASDISPLAY, GetDeviceCaps(display, TECHNOLOGY));
    EXPECT_TRUE(guarded_DeleteDC(display));
}

TEST(PlainForwarders, FixedArguments) {
    // Rows of a monochrome bitmap are aligned to 16 bits, so 8 rows of 8 pixels take the full 16
    // bytes.
    const BYTE bits[16] = { 0xAA, 0x55 };
    HBITMAP mono = fwd_CreateBitmap(8, 8, bits);
    ASSERT_NE(nullptr, mono);
    BITMAP info{};
    ASSERT_NE(0, GetObjectW(mono, sizeof(info), &info));
    EXPECT_EQ(1, info.bmPlanes);
    EXPECT_EQ(1, info.bmBitsPixel);
    EXPECT_TRUE(guarded_DeleteObject(mono));

    HANDLE event = fwd_CreateEventW(TRUE, TRUE);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));  // manual reset
    EXPECT_TRUE(tagged_CloseHandle(event, __FILE__));
    tagged_handle_note(__FILE__);

    wchar_t dir[MAX_PATH], path[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, dir));
    ASSERT_NE(0u, GetTempFileNameW(dir, L"vgc", 0, path));
    // GetTempFileNameW with 0 has already created the file, so CREATE_ALWAYS opens it empty. The
    // size of 4096 found later therefore comes from the mapping.
    HANDLE file = fwd_CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    HANDLE mapping = fwd_CreateFileMappingW(file, 0, 4096);
    ASSERT_NE(nullptr, mapping);
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 4096);  // read-write protection
    ASSERT_NE(nullptr, view);
    static_cast<char*>(view)[100] = 'v';
    // The view goes first, then the mapping, then the file. The file was opened without sharing,
    // so DeleteFileW can only succeed once its handle is closed.
    EXPECT_TRUE(fwd_UnmapViewOfFile(view));
    EXPECT_TRUE(tagged_CloseHandle(mapping, __FILE__));
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(4096, size.QuadPart);
    EXPECT_TRUE(tagged_CloseHandle(file, __FILE__));
    DeleteFileW(path);

    HANDLE mutex = fwd_CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(nullptr, mutex);
    HANDLE copy = nullptr;
    EXPECT_TRUE(fwd_DuplicateHandle(GetCurrentProcess(), mutex, GetCurrentProcess(), &copy, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
    // Only the owning thread may release a mutex. This thread owns it from its creation, so
    // success shows that the copied handle refers to the same object.
    EXPECT_TRUE(ReleaseMutex(copy));
    EXPECT_TRUE(tagged_CloseHandle(copy, __FILE__));
    EXPECT_TRUE(tagged_CloseHandle(mutex, __FILE__));
}

// Written by the started thread and read by the test thread, hence atomic.
std::atomic<void*> g_threadArgument{ nullptr };

DWORD WINAPI RecordArgument(LPVOID argument) {
    g_threadArgument = argument;
    return 7;
}

TEST(PlainForwarders, StartSuspendedThreadRunsWithTheRecord) {
    KernelThreadRecord record{ &RecordArgument, nullptr };
    // The test never resumes the thread itself, so the wait below succeeds only if this call has
    // set it running.
    ASSERT_EQ(1, start_suspended_thread(&record));
    ASSERT_NE(nullptr, record.thread);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(record.thread, 10000));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(record.thread, &code));
    EXPECT_EQ(7u, code);
    // The thread gets the address of the record as its argument. The record is a local variable,
    // so it must not go out of scope before the thread has ended, which the wait above ensures.
    EXPECT_EQ(&record, g_threadArgument.load());
    EXPECT_TRUE(tagged_CloseHandle(record.thread, __FILE__));
}

}  // namespace
