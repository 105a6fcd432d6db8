// The trace facility: flag tests, the line prefix, the shared writer and its
// file (BOM, line ends, timer flush, release, directory fallback, sharing
// retries), two modules sharing one writer, the stopwatch.
#include <gtest/gtest.h>
#include "foreignbuffer.h"
#include <windows.h>
#include <cstring>
#include <string>
#include "filters/common/stopwatch.h"
#include "filters/common/trace.h"
#include "filters/common/tracewriter.h"
#include "support/host.h"

namespace {
const wchar_t kDefaultPath[] = L"c:\\VORNTrace.txt";
const wchar_t kFallbackFile[] = L"c:\\VORNTrace.txt\\VORNTrace.txt";

std::string ReadWhole(const wchar_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string s;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got) s.append(chunk, got);
    CloseHandle(h);
    return s;
}

void RemoveTraceFiles() {
    DeleteFileW(kFallbackFile);
    DWORD a = GetFileAttributesW(kDefaultPath);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) RemoveDirectoryW(kDefaultPath);
    else DeleteFileW(kDefaultPath);
}

DWORD WINAPI CloseLater(void* handle) {
    Sleep(200);
    CloseHandle((HANDLE)handle);
    return 0;
}

std::string Bom() { return "\xEF\xBB\xBF"; }

std::string ThreadPrefix() {
    char t[16];
    _snprintf(t, sizeof t, "%08x: ", (unsigned)GetCurrentThreadId());
    return t;
}

// Each test starts with no writer, the default path, no trace file and a fresh prefix state.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        g_dwTraceFlags = 0x10;
        TraceRelease();
        wcscpy(g_szTraceFilePath, kDefaultPath);
        RemoveTraceFiles();
        g_TracePrefix.firstLine = TRUE;
        g_TracePrefix.lastMs = -1;
    }
    // Writes everything buffered now and returns the file's contents.
    static std::string Flushed() {
        TracePrintfAndFlush(nullptr);
        return ReadWhole(kDefaultPath);
    }
    // Fixes the wall clock of the prefix at h:m:s.ms, as if the first line was written just now.
    static void StartClockAt(int h, int m, int s, int ms) {
        g_TracePrefix.firstLine = FALSE;
        g_TracePrefix.start = SYSTEMTIME{};
        g_TracePrefix.start.wHour = (WORD)h;
        g_TracePrefix.start.wMinute = (WORD)m;
        g_TracePrefix.start.wSecond = (WORD)s;
        g_TracePrefix.start.wMilliseconds = (WORD)ms;
        g_TracePrefix.lastMs = -1;
        g_Stopwatch.Restart();
    }
    static std::string Prefixed(const char* text) {
        static char out[2048];
        return TraceLinePrefix(out, sizeof out, text);
    }
};
}  // namespace

TEST_F(TraceTest, FlagWordStartsAtTenAndTracingOffFormatsNothing) {
    EXPECT_EQ(0x10u, g_dwTraceFlags);
    g_dwTraceFlags = 0x10 | 0x01 | 0x40 | 0x02 | 0x04;
    // Formatting this would read through a bad pointer.
    TracePrintf("%s", (const char*)1);
    (TracePrintf)("%s", (const char*)1);  // the function itself tests the word too
    va_list none{};
    TraceVPrintf("%s", none);
    TraceAt(1, "f.cpp", "%s", (const char*)1);
    EXPECT_EQ(E_FAIL, TraceErrorAt(E_FAIL, 3, "f.cpp"));
    TraceErrorTextAt("x", 1, "f.cpp");
    EXPECT_EQ(nullptr, g_TraceState.writer);
    EXPECT_EQ(nullptr, g_TraceState.mapping);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(kDefaultPath));
    EXPECT_EQ(0x10u | 0x01 | 0x40 | 0x02 | 0x04, g_dwTraceFlags);
}

TEST_F(TraceTest, PrefixCarriesCrLfPairsTimeHandlesAndThread) {
    g_dwTraceFlags = 0x0A;
    char out[2048];
    const char* plain = "no newline";
    EXPECT_EQ(plain, TraceLinePrefix(out, sizeof out, plain));  // returned itself, no copy

    StartClockAt(9, 5, 3, 7);
    std::string line = Prefixed("\n\nOpen");
    EXPECT_EQ(0u, line.find("\r\n\r\n09:05:03.0")) << line;
    EXPECT_EQ(line.size() - 6, line.find(": Open")) << line;
    EXPECT_EQ(22u, line.size()) << line;

    g_dwTraceFlags = 0x2A;  // time, then the handle count in four columns and a blank
    line = Prefixed("\nx");
    char handles[16];
    _snprintf(handles, sizeof handles, "%4d ", ProcessHandleCount());
    EXPECT_EQ(std::string(": ") + handles + "x", line.substr(14)) << line;

    g_dwTraceFlags = 0x2E;  // and the thread id last
    line = Prefixed("\ny");
    EXPECT_EQ(std::string(": ") + handles + ThreadPrefix() + "y", line.substr(14)) << line;

    g_dwTraceFlags = 0x0C;  // thread only
    EXPECT_EQ("\r\n" + ThreadPrefix() + "z", Prefixed("\nz"));
    g_dwTraceFlags = 0x08;
    EXPECT_EQ("\r\n\r\n\r\nw", Prefixed("\n\n\nw"));
}

TEST_F(TraceTest, GapOverOneHundredMillisecondsAddsABareLf) {
    g_dwTraceFlags = 0x0A;
    StartClockAt(10, 0, 0, 0);
    std::string first = Prefixed("\na");
    EXPECT_EQ('1', first[2]) << first;
    g_Stopwatch.MoveStart(150);
    std::string second = Prefixed("\nb");
    EXPECT_EQ("\r\n\n10:00:00.", second.substr(0, 12)) << second;
    g_Stopwatch.MoveStart(80);
    std::string third = Prefixed("\nc");
    EXPECT_EQ("\r\n10:00:00.", third.substr(0, 11)) << third;
}

TEST_F(TraceTest, TimeOfDayCountsFromTheFirstLineAcrossMidnight) {
    g_dwTraceFlags = 0x0A;
    StartClockAt(23, 0, 0, 0);
    g_Stopwatch.MoveStart(2LL * 3600 * 1000);
    std::string line = Prefixed("\nlater");
    EXPECT_EQ("\r\n01:00:00.", line.substr(0, 11)) << line;

    StartClockAt(23, 0, 0, 0);
    g_Stopwatch.MoveStart(25LL * 3600 * 1000 + 30 * 60 * 1000);
    line = Prefixed("\nmuch later");
    EXPECT_EQ("\r\n+1d 00:30:00.", line.substr(0, 15)) << line;

    // The first time-prefixed line reads the wall clock.
    g_TracePrefix.firstLine = TRUE;
    SYSTEMTIME now;
    GetLocalTime(&now);
    LONGLONG t = TraceTimeOfDayMs();
    LONGLONG expected = ((now.wHour * 60 + now.wMinute) * 60 + now.wSecond) * 1000LL + now.wMilliseconds;
    EXPECT_FALSE(g_TracePrefix.firstLine);
    EXPECT_LE(llabs(t - expected), 2000) << t << " " << expected;
}

TEST_F(TraceTest, OverlongLinesStayInsideTheirAreas) {
    g_dwTraceFlags = 0x2E;
    std::string many(300, '\n');
    many += "tail";
    std::string line = Prefixed(many.c_str());
    EXPECT_LE(line.size(), 2047u);
    EXPECT_EQ("tail", line.substr(line.size() - 4));
    std::string big(5000, 'q');
    big[0] = '\n';
    line = Prefixed(big.c_str());
    EXPECT_EQ(2047u, line.size());
}

TEST_F(TraceTest, FileGetsOneBomAndCrLfLineEnds) {
    g_dwTraceFlags = 0x09;
    TracePrintf("\nfirst %d", 1);
    TracePrintf(" continued");
    TracePrintf("\na\nb\rc\r\nd");
    ASSERT_NE(nullptr, g_TraceState.writer);
    EXPECT_EQ(Bom() + "\r\nfirst 1 continued\r\na\r\nb\r\nc\r\nd", Flushed());
    TracePrintf("\nsecond");
    EXPECT_EQ(Bom() + "\r\nfirst 1 continued\r\na\r\nb\r\nc\r\nd\r\nsecond", Flushed());
}

TEST_F(TraceTest, FileWithContentGetsNoBom) {
    HANDLE h = CreateFileW(kDefaultPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD put = 0;
    WriteFile(h, "old", 3, &put, nullptr);
    CloseHandle(h);
    g_dwTraceFlags = 0x09;
    TracePrintf("\nnew");
    EXPECT_EQ("old\r\nnew", Flushed());
}

TEST_F(TraceTest, TimerWritesTheBufferAndReleaseWritesTheRest) {
    g_dwTraceFlags = 0x09;
    DWORD start = GetTickCount();
    TracePrintf("\ntimed");
    CTraceWriter* w = g_TraceState.writer;
    ASSERT_NE(nullptr, w);
    EXPECT_NE(nullptr, w->TimerQueue());
    EXPECT_EQ(&g_dwTraceFlags, w->TimerOwnerMark());
    std::string content;
    while ((content = ReadWhole(kDefaultPath)).empty() && GetTickCount() - start < 5000) Sleep(10);
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(Bom() + "\r\ntimed", content);
    EXPECT_LT(took, 2000u);
    printf("[ timer flush after %lu ms ]\n", (unsigned long)took);

    TracePrintf("\nat release");
    TraceRelease();
    EXPECT_EQ(nullptr, g_TraceState.writer);
    EXPECT_EQ(nullptr, g_TraceState.mapping);
    EXPECT_EQ(Bom() + "\r\ntimed\r\nat release", ReadWhole(kDefaultPath));
    // A later line acquires a writer again.
    TracePrintf("\nagain");
    EXPECT_NE(nullptr, g_TraceState.writer);
    EXPECT_EQ(Bom() + "\r\ntimed\r\nat release\r\nagain", Flushed());
}

TEST_F(TraceTest, ErrorFormsAndTraceAt) {
    g_dwTraceFlags = 0x09;
    EXPECT_EQ(E_POINTER, TraceErrorAt(E_POINTER, 12, "pin.cpp"));
    TraceErrorTextAt("no memory", 13, "pin.cpp");
    TraceAt(14, "pin.cpp", "value %d", 5);
    TraceErrorAtThread(E_FAIL, 15, "pin.cpp");
    EXPECT_EQ(0x09u, g_dwTraceFlags);
    EXPECT_EQ(Bom() + "\r\n pin.cpp(12): VORN Error: E_POINTER \r\n" + "\r\n pin.cpp(13): Error: no memory \r\n" +
                  "\r\n pin.cpp(14): value 5" + "\r\n" + ThreadPrefix() + " pin.cpp(15): VORN Error: E_FAIL \r\n",
              Flushed());
}

TEST_F(TraceTest, ForcedFormWritesToTheFileOnlyWhenItsBitIsSet) {
    TracePrintfForced("\nforced %d", 1);
    EXPECT_EQ(0x10u, g_dwTraceFlags);
    EXPECT_EQ(nullptr, g_TraceState.writer);  // the file was not asked for
    g_dwTraceFlags = 0x11;
    TracePrintfForced("\nforced %d", 2);
    EXPECT_EQ(0x11u, g_dwTraceFlags);
    std::string content = Flushed();
    // Time and thread id are forced on for the line.
    ASSERT_GE(content.size(), 5u + 14 + 10);
    EXPECT_EQ(Bom() + "\r\n", content.substr(0, 5));
    EXPECT_EQ(": " + ThreadPrefix() + "forced 2", content.substr(5 + 12));
}

TEST_F(TraceTest, DirectoryInPlaceOfTheFileBringsTheFallback) {
    ASSERT_TRUE(CreateDirectoryW(kDefaultPath, nullptr));
    g_dwTraceFlags = 0x09;
    TracePrintf("\ninside");
    CTraceWriter* w = g_TraceState.writer;
    ASSERT_NE(nullptr, w);
    std::string content = Flushed();
    EXPECT_STREQ(kFallbackFile, g_szTraceFilePath);
    EXPECT_FALSE(w->FallbackAllowed());
    EXPECT_EQ(Bom() + "\r\ninside", ReadWhole(kFallbackFile));
    TracePrintf("\nnext");
    TracePrintfAndFlush(nullptr);
    EXPECT_EQ(Bom() + "\r\ninside\r\nnext", ReadWhole(kFallbackFile));
}

TEST_F(TraceTest, SharingViolationIsRetriedForUpToOneSecond) {
    g_dwTraceFlags = 0x09;
    HANDLE h = CreateFileW(kDefaultPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    HANDLE closer = CreateThread(nullptr, 0, CloseLater, h, 0, nullptr);
    TracePrintf("\nwaited");
    EXPECT_EQ(Bom() + "\r\nwaited", Flushed());
    WaitForSingleObject(closer, INFINITE);
    CloseHandle(closer);

    // Held longer than the deadline: the block is dropped.
    h = CreateFileW(kDefaultPath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    TracePrintf("\ndropped");
    DWORD start = GetTickCount();
    TracePrintfAndFlush(nullptr);
    DWORD took = GetTickCount() - start;
    CloseHandle(h);
    EXPECT_GE(took, 900u);
    TracePrintf("\nafter");
    EXPECT_EQ(Bom() + "\r\nwaited\r\nafter", Flushed());
}

// The writer's fields sit where every module of the process expects them.
TEST_F(TraceTest, WriterLayoutIsShared) {
    g_dwTraceFlags = 0x09;
    TracePrintf("\nlayout");
    CTraceWriter* w = g_TraceState.writer;
    ASSERT_NE(nullptr, w);
    BYTE* raw = (BYTE*)w;
    EXPECT_EQ((void*)w->Buffer(), *(void**)(raw + 32));
    EXPECT_EQ(w->RefCount(), *(LONG*)(raw + 136));
    EXPECT_EQ(w->TimerQueue(), *(HANDLE*)(raw + 140));
    EXPECT_EQ(w->TimerOwnerMark(), *(const void**)(raw + 148));
    EXPECT_EQ(w->FallbackAllowed(), *(BOOL*)(raw + 156));
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, w), (SIZE_T)160);  // on the process heap
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, w->Buffer()), (SIZE_T)24);
    // The critical section leads the object, the owner's thread id follows it.
    CRITICAL_SECTION* cs = (CRITICAL_SECTION*)raw;
    EXPECT_TRUE(TryEnterCriticalSection(cs));
    LeaveCriticalSection(cs);
    EXPECT_EQ(0u, *(DWORD*)(raw + 24));

    // The mapping holds the writer's address; its name follows the shared form.
    char name[400];
    _snprintf(name, sizeof name, "%08X.322.c:/VORNTrace.txt", (unsigned)GetCurrentProcessId());
    HANDLE m = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    ASSERT_NE(nullptr, m) << name;
    TraceWriterSlot* slot = (TraceWriterSlot*)MapViewOfFile(m, FILE_MAP_READ, 0, 0, 8);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(w, slot->writer);
    EXPECT_EQ(0, slot->spin);
    UnmapViewOfFile(slot);
    CloseHandle(m);
}

namespace {
typedef DWORD(__cdecl* SetFlagsFn)(DWORD);
typedef void(__cdecl* TraceFn)(const char*);
typedef void(__cdecl* VoidFn)();
typedef void*(__cdecl* PtrFn)();
struct TraceModule {
    HMODULE module = nullptr;
    SetFlagsFn setFlags = nullptr;
    TraceFn trace = nullptr;
    VoidFn release = nullptr;
    PtrFn writer = nullptr;
    PtrFn mark = nullptr;
    bool Load(const std::wstring& path) {
        module = LoadLibraryW(path.c_str());
        if (!module) return false;
        setFlags = (SetFlagsFn)(void*)GetProcAddress(module, "TestSetTraceFlags");
        trace = (TraceFn)(void*)GetProcAddress(module, "TestTrace");
        release = (VoidFn)(void*)GetProcAddress(module, "TestTraceRelease");
        writer = (PtrFn)(void*)GetProcAddress(module, "TestTraceWriter");
        mark = (PtrFn)(void*)GetProcAddress(module, "TestTraceMark");
        return setFlags && trace && release && writer && mark;
    }
};
}  // namespace

// Two copies of one DLL (two modules, each with its own flag word, state and
// code) and this program write into one file through one writer.
TEST_F(TraceTest, TwoModulesShareOneWriterAndOneFile) {
    std::wstring dll = host::WinPath(VORN_TRACE_DLL);
    std::wstring dir = host::WinPath(host::ScratchDir());
    std::wstring pathA = dir + L"\\trace_module_a.dll", pathB = dir + L"\\trace_module_b.dll";
    ASSERT_TRUE(CopyFileW(dll.c_str(), pathA.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(dll.c_str(), pathB.c_str(), FALSE));
    TraceModule a, b;
    ASSERT_TRUE(a.Load(pathA));
    ASSERT_TRUE(b.Load(pathB));
    ASSERT_NE(a.module, b.module);
    ASSERT_NE(a.mark(), b.mark());

    // Tracing is off in a freshly loaded module.
    EXPECT_EQ(0x10u, a.setFlags(0x0D));
    EXPECT_EQ(0x10u, b.setFlags(0x0D));
    g_dwTraceFlags = 0x0D;
    a.trace("\nA1");
    b.trace("\nB1");
    TracePrintf("\nE1");
    a.trace("\nA2");
    b.trace("\nB2");
    CTraceWriter* w = (CTraceWriter*)a.writer();
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(w, b.writer());
    EXPECT_EQ(w, g_TraceState.writer);
    EXPECT_EQ(3, w->RefCount());
    EXPECT_EQ(a.mark(), w->TimerOwnerMark());  // the first module to append made the timer

    // The timer writes within about 500 ms, no release needed.
    const std::string t = ThreadPrefix();
    const std::string first = Bom() + "\r\n" + t + "A1\r\n" + t + "B1\r\n" + t + "E1\r\n" + t + "A2\r\n" + t + "B2";
    DWORD start = GetTickCount();
    std::string content;
    while ((content = ReadWhole(kDefaultPath)).size() < first.size() && GetTickCount() - start < 5000) Sleep(10);
    EXPECT_EQ(first, content);
    printf("[ shared timer flush seen after %lu ms ]\n", (unsigned long)(GetTickCount() - start));

    // The module that made the timer deletes it when it lets go; the next line of
    // another module makes a new one.
    a.trace("\nA3");
    a.release();
    EXPECT_EQ(nullptr, a.writer());
    EXPECT_EQ(2, w->RefCount());
    EXPECT_EQ(nullptr, w->TimerQueue());
    EXPECT_EQ(nullptr, w->Buffer());  // written and dropped
    b.trace("\nB3");
    EXPECT_EQ(b.mark(), w->TimerOwnerMark());
    EXPECT_NE(nullptr, w->TimerQueue());
    FreeLibrary(a.module);

    // Unloading the last DLL gives up its reference (final flush); this program's follows.
    b.trace("\nB4");
    FreeLibrary(b.module);
    EXPECT_EQ(1, w->RefCount());
    TracePrintf("\nE2");
    TraceRelease();
    EXPECT_EQ(first + "\r\n" + t + "A3\r\n" + t + "B3\r\n" + t + "B4\r\n" + t + "E2", ReadWhole(kDefaultPath));
    DeleteFileW(pathA.c_str());
    DeleteFileW(pathB.c_str());
}

// Run as a child program under WINEDEBUG=+debugstr by the test below.
TEST(TraceChild, DISABLED_DebuggerOutput) {
    g_dwTraceFlags = 0x48;
    TracePrintf("\ndebugger line %d", 7);
    g_dwTraceFlags = 0x10;
    TracePrintfForced("\nforced line %d", 8);
    TracePrintf("\nnot written %d", 9);
}

TEST(TraceDebugger, LinesReachTheDebuggerOutput) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::string unixPath;
    for (const wchar_t* p = self + 2; *p; ++p) unixPath += (*p == L'\\') ? '/' : (char)*p;  // Z:\... -> /...
    std::string out;
    std::string cmd = ". " + host::Quote(std::string(VORN_SOURCE_DIR) + "/tools/wine-env.sh") + " " +
                      host::Quote(host::BuildDir()) + "; WINEDEBUG=+debugstr wine " + host::Quote(unixPath) +
                      " --gtest_filter=TraceChild.DISABLED_DebuggerOutput --gtest_also_run_disabled_tests 2>&1";
    ASSERT_TRUE(host::Capture("bash -c " + host::Quote(cmd), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("debugger line 7")) << out;
    EXPECT_NE(std::string::npos, out.find("forced line 8")) << out;
    EXPECT_EQ(std::string::npos, out.find("not written")) << out;
    // The forced line carries the time and the thread id.
    size_t at = out.find("forced line 8");
    ASSERT_NE(std::string::npos, at);
    std::string before = out.substr(at >= 30 ? at - 30 : 0, at >= 30 ? 30 : at);
    EXPECT_NE(std::string::npos, before.find(".")) << before;
    EXPECT_NE(std::string::npos, before.find(": ")) << before;
}

TEST(Stopwatch, TimesAndTexts) {
    CStopwatch w;
    EXPECT_STREQ("999ms", w.FormatMs(999));
    EXPECT_STREQ("007ms", w.FormatMs(7));
    EXPECT_STREQ("1.000s", w.FormatMs(1000));
    EXPECT_STREQ("61.050s", w.FormatMs(61050));
    LONGLONG e = w.Elapsed();
    EXPECT_GE(e, 0);
    EXPECT_LT(e, 1000);
    w.MoveStart(5000);
    EXPECT_GE(w.Elapsed(), 5000);
    EXPECT_LT(w.Elapsed(), 6000);
    EXPECT_EQ(S_OK, w.Restart());
    EXPECT_LT(w.Elapsed(), 1000);
    w.MoveStart(2000);
    w.AddLap();  // the 2 s carried into the offset
    EXPECT_GE(w.Elapsed(), 4000);
    HRESULT hr = E_FAIL;
    CStopwatch withResult("took %s", 10, &hr);
    EXPECT_EQ(S_OK, hr);
}

TEST_F(TraceTest, StopwatchTracesAboveItsThreshold) {
    g_dwTraceFlags = 0x09;
    {
        CStopwatch quick("\nquick %s", 10000);
    }
    {
        CStopwatch slow("\nslow %s", 100);
        slow.MoveStart(1500);
        slow.TraceIfOver(1000, "\nover %d", 1);
        slow.TraceIfOver(100000, "\nnot over");
        slow.TraceElapsedIfOver(1000, "\nelapsed %s");
        EXPECT_EQ(S_OK, slow.Reset("\nreset %s"));
        slow.MoveStart(200);
    }
    std::string content = Flushed();
    EXPECT_EQ(std::string::npos, content.find("quick"));
    EXPECT_EQ(std::string::npos, content.find("not over"));
    EXPECT_NE(std::string::npos, content.find("\r\nover 1")) << content;
    EXPECT_NE(std::string::npos, content.find("\r\nelapsed 1.5")) << content;
    EXPECT_NE(std::string::npos, content.find("\r\nreset 20")) << content;  // 200 ms and a little more
    EXPECT_EQ(std::string::npos, content.find("slow")) << content;
}

// Run as a child program by the test below: the DLL is still loaded, with its
// timer running, when the process ends.
TEST(TraceChild, DISABLED_ExitWithModuleLoaded) {
    std::wstring path = host::WinPath(host::ScratchDir()) + L"\\trace_module_exit.dll";
    ASSERT_TRUE(CopyFileW(host::WinPath(VORN_TRACE_DLL).c_str(), path.c_str(), FALSE));
    TraceModule m;
    ASSERT_TRUE(m.Load(path));
    m.setFlags(0x09);
    m.trace("\nbefore exit");
}

// Ending the process while a module's timer runs does not hang, and the
// module's last lines reach the file.
TEST_F(TraceTest, ProcessExitWithALoadedModuleWritesItsLines) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::string unixPath;
    for (const wchar_t* p = self + 2; *p; ++p) unixPath += (*p == L'\\') ? '/' : (char)*p;
    std::string cmd = ". " + host::Quote(std::string(VORN_SOURCE_DIR) + "/tools/wine-env.sh") + " " +
                      host::Quote(host::BuildDir()) + "; timeout 60 wine " + host::Quote(unixPath) +
                      " --gtest_filter=TraceChild.DISABLED_ExitWithModuleLoaded --gtest_also_run_disabled_tests";
    std::string out;
    ASSERT_TRUE(host::Capture("bash -c " + host::Quote(cmd), &out)) << out;
    EXPECT_EQ(Bom() + "\r\nbefore exit", ReadWhole(kDefaultPath));
}

// A writer and buffer as a module built by the platform's own compiler lays
// them out: found through the mapping, appended to, flushed and released by
// this module's code through the shared fields and the buffer's slots.

TEST_F(TraceTest, WriterMadeByAnotherCompilerIsUsedThroughTheSharedLayout) {
    char name[400];
    _snprintf(name, sizeof name, "%08X.322.c:/VORNTrace.txt", (unsigned)GetCurrentProcessId());
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, name);
    ASSERT_NE(nullptr, mapping);
    ASSERT_NE(ERROR_ALREADY_EXISTS, GetLastError());
    TraceWriterSlot* slot = (TraceWriterSlot*)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 8);
    ASSERT_NE(nullptr, slot);

    BYTE* raw = (BYTE*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 160);
    InitializeCriticalSection((CRITICAL_SECTION*)raw);
    foreign::Reset();
    foreign::Buffer* fb = foreign::New();
    *(foreign::Buffer**)(raw + 32) = fb;
    *(LONG*)(raw + 136) = 1;  // the other module's reference
    *(BOOL*)(raw + 156) = TRUE;
    slot->writer = (CTraceWriter*)raw;

    g_dwTraceFlags = 0x09;
    TracePrintf("\nhello");
    EXPECT_EQ((CTraceWriter*)raw, g_TraceState.writer);
    EXPECT_EQ(2, *(LONG*)(raw + 136));
    EXPECT_GE(foreign::counts().reserve, 1);
    EXPECT_GE(foreign::counts().realloc, 1);
    EXPECT_EQ(7, fb->length);
    EXPECT_EQ(0, memcmp(fb->data, "\r\nhello", 7));
    EXPECT_NE(nullptr, *(HANDLE*)(raw + 140));            // this module's timer queue
    EXPECT_EQ(&g_dwTraceFlags, *(void**)(raw + 148));     // and its mark

    EXPECT_EQ(Bom() + "\r\nhello", Flushed());
    TracePrintf("\nbye");
    TraceRelease();
    EXPECT_EQ(Bom() + "\r\nhello\r\nbye", ReadWhole(kDefaultPath));
    EXPECT_EQ(1, foreign::counts().dtor);                          // the buffer went through its own slot 0
    EXPECT_EQ(nullptr, *(void**)(raw + 32));
    EXPECT_EQ(1, *(LONG*)(raw + 136));
    EXPECT_EQ(nullptr, *(HANDLE*)(raw + 140));      // this module's timer is gone
    EXPECT_EQ(nullptr, *(void**)(raw + 148));
    EXPECT_EQ((CTraceWriter*)raw, slot->writer);    // still the other module's

    slot->writer = nullptr;
    DeleteCriticalSection((CRITICAL_SECTION*)raw);
    HeapFree(GetProcessHeap(), 0, raw);
    UnmapViewOfFile(slot);
    CloseHandle(mapping);
}

// Threads of two modules trace at once while the timer writes: every line
// reaches the file once, whole.
namespace {
struct Writer {
    TraceFn trace;
    int thread;
};
DWORD WINAPI TraceMany(void* p) {
    Writer* w = (Writer*)p;
    char line[64];
    for (int i = 0; i < 400; ++i) {
        _snprintf(line, sizeof line, "\nt%d-%d", w->thread, i);
        if (w->trace) w->trace(line);
        else TracePrintf("%s", line);
        if (i % 2 == 0) Sleep(5);  // long enough for the timer to write meanwhile
    }
    return 0;
}
}  // namespace

TEST_F(TraceTest, ConcurrentLinesFromTwoModulesAreAllWritten) {
    std::wstring path = host::WinPath(host::ScratchDir()) + L"\\trace_module_c.dll";
    ASSERT_TRUE(CopyFileW(host::WinPath(VORN_TRACE_DLL).c_str(), path.c_str(), FALSE));
    TraceModule m;
    ASSERT_TRUE(m.Load(path));
    m.setFlags(0x09);
    g_dwTraceFlags = 0x09;
    Writer writers[6];
    HANDLE threads[6];
    for (int i = 0; i < 6; ++i) {
        writers[i] = Writer{ i % 2 ? m.trace : nullptr, i };
        threads[i] = CreateThread(nullptr, 0, TraceMany, &writers[i], 0, nullptr);
    }
    WaitForMultipleObjects(6, threads, TRUE, INFINITE);
    for (HANDLE h : threads) CloseHandle(h);
    FreeLibrary(m.module);
    TraceRelease();
    std::string content = ReadWhole(kDefaultPath);
    ASSERT_EQ(Bom(), content.substr(0, 3));
    int lines = 0;
    for (size_t at = 3; at < content.size();) {
        ASSERT_EQ("\r\n", content.substr(at, 2)) << at;
        size_t next = content.find("\r\n", at + 2);
        if (next == std::string::npos) next = content.size();
        ASSERT_EQ('t', content[at + 2]);
        ++lines;
        at = next;
    }
    EXPECT_EQ(6 * 400, lines);
    content += "\r\n";
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 400; i += 57) {
            std::string line = "\r\nt" + std::to_string(t) + "-" + std::to_string(i) + "\r\n";
            EXPECT_NE(std::string::npos, content.find(line)) << line;
        }
    DeleteFileW(path.c_str());
}
