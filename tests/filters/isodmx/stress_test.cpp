// Random seeks, rate changes, pauses and stops on a playing ISO demultiplexer
// in a real Wine graph: no deadlock (every step is watched with a time-out),
// no failure event, and every worker and queue thread gone afterwards.
#include "playcheck.h"
#include <tlhelp32.h>
#include <cstdio>
#include <cstdlib>
#include <random>

using namespace playcheck;

namespace {

int ThreadCount() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 t;
    t.dwSize = sizeof t;
    int n = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t))
        if (t.th32OwnerProcessID == self) ++n;
    CloseHandle(snap);
    return n;
}

// Wine's thread pool lets an idle worker go only after about 5 s, so waits for
// the count to settle allow more than that.
const DWORD kSettleMs = 12000;

// The process's threads with their start addresses, for a failure message.
std::string DescribeThreads() {
    typedef LONG(WINAPI * QueryThread)(HANDLE, int, void*, ULONG, ULONG*);
    QueryThread query = (QueryThread)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread");
    std::string out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    THREADENTRY32 t;
    t.dwSize = sizeof t;
    for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t)) {
        if (t.th32OwnerProcessID != GetCurrentProcessId()) continue;
        void* start = nullptr;
        HANDLE h = OpenThread(THREAD_QUERY_INFORMATION, FALSE, t.th32ThreadID);
        if (h && query) query(h, 9 /* Win32 start address */, &start, sizeof start, nullptr);
        if (h) CloseHandle(h);
        char buf[64];
        std::snprintf(buf, sizeof buf, " thread %lx start %p", t.th32ThreadID, start);
        out += buf;
    }
    CloseHandle(snap);
    return out;
}

// Waits (up to timeoutMs) for the thread count to come down to at most limit.
int SettledThreadCount(int limit, DWORD timeoutMs) {
    const DWORD t0 = GetTickCount();
    int n = ThreadCount();
    while (n > limit && GetTickCount() - t0 < timeoutMs) {
        Sleep(20);
        n = ThreadCount();
    }
    return n;
}

// Failure events in the graph's queue (drained).
int CountFailureEvents(IMediaEvent* events, std::string* what) {
    int n = 0;
    long code;
    LONG_PTR a, b;
    while (events->GetEvent(&code, &a, &b, 0) == S_OK) {
        if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_ERRORABORTEX) {
            ++n;
            char buf[64];
            std::snprintf(buf, sizeof buf, " event 0x%lX hr 0x%08lX", code, (unsigned long)a);
            *what += buf;
        }
        events->FreeEventParams(code, a, b);
    }
    return n;
}

// One random sequence of steps, run on a thread of its own and watched: a step
// that takes longer than the limit fails the test (ending the process: a hung
// graph cannot be torn down).
struct StressRun {
    PlayGraph* g;
    unsigned seed;
    int steps;
    unsigned opFirst = 0, opLast = 9;  // the kinds of step it takes (see StressThread)
    volatile LONG step = 0;
    volatile LONG finished = 0;
    std::string failures;
    int failureEvents = 0;
    std::string lastOp;
};

DWORD WINAPI StressThread(void* arg) {
    StressRun* run = (StressRun*)arg;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        PlayGraph& g = *run->g;
        CComPtr<IMediaSeeking> seek;
        // The audio pin is the seeking pin of this file.
        g.outputs[1]->QueryInterface(IID_IMediaSeeking, (void**)&seek);
        LONGLONG duration = 0;
        seek->GetDuration(&duration);
        std::mt19937 rng(run->seed);
        const double rates[] = { 1.0, 2.0, 0.5, -1.0, 1.0, 4.0 };
        for (int i = 0; i < run->steps; ++i) {
            InterlockedExchange(&run->step, i + 1);
            const unsigned op = run->opFirst + rng() % (run->opLast - run->opFirst + 1);
            HRESULT hr = S_OK;
            char what[96];
            if (op <= 2) {
                LONGLONG pos = (LONGLONG)(rng() % 1000) * (duration / 1000), stop = duration;
                const DWORD flags = AM_SEEKING_AbsolutePositioning | (rng() % 4 == 0 ? AM_SEEKING_NoFlush : 0);
                std::snprintf(what, sizeof what, "SetPositions %lld flags %lu", (long long)pos, flags);
                hr = seek->SetPositions(&pos, flags, &stop, AM_SEEKING_AbsolutePositioning);
            } else if (op == 3) {
                const double r = rates[rng() % 6];
                std::snprintf(what, sizeof what, "SetRate %g", r);
                hr = seek->SetRate(r);
            } else if (op <= 5) {
                std::snprintf(what, sizeof what, "Run");
                hr = g.control->Run();
            } else if (op == 6) {
                std::snprintf(what, sizeof what, "Pause");
                hr = g.control->Pause();
            } else if (op == 7) {
                std::snprintf(what, sizeof what, "Stop");
                hr = g.control->Stop();
            } else {
                const DWORD ms = rng() % 8;
                std::snprintf(what, sizeof what, "Sleep %lu", ms);
                Sleep(ms);
            }
            run->lastOp = what;
            if (FAILED(hr)) run->failures += std::string(" [") + std::to_string(i) + " " + what + " failed]";
            run->failureEvents += CountFailureEvents(g.events, &run->failures);
        }
        g.control->Stop();
        run->failureEvents += CountFailureEvents(g.events, &run->failures);
    }
    CoUninitialize();
    InterlockedExchange(&run->finished, 1);
    return 0;
}

// Runs every sequence on its own thread at once and waits for all of them.
void RunWatched(const std::vector<StressRun*>& runs) {
    std::vector<HANDLE> threads;
    for (StressRun* r : runs) {
        HANDLE t = CreateThread(nullptr, 0, StressThread, r, 0, nullptr);
        ASSERT_NE(t, nullptr);
        threads.push_back(t);
    }
    std::vector<LONG> last(runs.size(), 0);
    std::vector<DWORD> since(runs.size(), GetTickCount());
    for (;;) {
        if (WaitForMultipleObjects((DWORD)threads.size(), threads.data(), TRUE, 50) == WAIT_OBJECT_0) break;
        for (size_t i = 0; i < runs.size(); ++i) {
            const LONG s = runs[i]->step;
            if (runs[i]->finished || s != last[i]) {
                last[i] = s;
                since[i] = GetTickCount();
            } else if (GetTickCount() - since[i] > 20000) {
                std::fprintf(stderr, "\nStress: sequence %u step %ld has not finished in 20 s (after %s): deadlock\n",
                             (unsigned)i, s, runs[i]->lastOp.c_str());
                std::fflush(stderr);
                ADD_FAILURE() << "deadlock at step " << s;
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    }
    for (HANDLE t : threads) CloseHandle(t);
}

TEST(Stress, RandomSeeksRatesPausesAndStops) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const std::string file = media::Make("seek-h264-aac.mp4",
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=6 -f lavfi -i sine=frequency=440:duration=6 "
        "-c:v libx264 -g 12 -bf 2 -c:a aac -b:a 64k");
    ASSERT_FALSE(file.empty());
    const Probed p = Probe(file);
    ASSERT_TRUE(p.ok);
    PlayGraph g;
    ASSERT_EQ(Open(g, file), S_OK) << g.failedStep;
    ASSERT_EQ(g.outputs.size(), 2u);

    // One full play and stop first: Wine starts background threads of its own on first use.
    ASSERT_EQ(g.Play(PlayOptions()), S_OK);
    const int baseline = SettledThreadCount(0, 200);
    ASSERT_GT(baseline, 0);

    // The sinks take a little time per sample so that streams are often mid-flight.
    g.sinks[0]->delayMs = 1;
    g.sinks[1]->delayMs = 1;
    // VORN_STRESS_SEED replays another sequence (to hunt for rare interleavings by hand).
    unsigned seed = 20261227u;
    if (const char* e = std::getenv("VORN_STRESS_SEED")) seed = (unsigned)std::strtoul(e, nullptr, 10);
    StressRun run{ &g, seed, 500 };
    RunWatched({ &run });
    EXPECT_EQ(run.failures, "");
    EXPECT_EQ(run.failureEvents, 0);
    // The sequence did reposition running streams (each such seek flushes the sinks).
    {
        CAutoLock l(&g.sinks[0]->m_dataLock);
        std::printf("stress: %d flushes, %u segments, %u samples on the video sink\n", g.sinks[0]->beginFlushes,
                    (unsigned)g.sinks[0]->segments.size(), (unsigned)g.sinks[0]->samples.size());
        EXPECT_GT(g.sinks[0]->beginFlushes, 10);
        EXPECT_EQ(g.sinks[0]->beginFlushes, g.sinks[0]->endFlushes);
    }
    g.sinks[0]->delayMs = g.sinks[1]->delayMs = 0;

    // Every worker and queue thread is gone.
    EXPECT_LE(SettledThreadCount(baseline, kSettleMs), baseline) << DescribeThreads();

    // The filter still plays the whole file correctly.
    LONGLONG zero = 0;
    CComPtr<IMediaSeeking> seek;
    ASSERT_EQ(g.outputs[1]->QueryInterface(IID_IMediaSeeking, (void**)&seek), S_OK);
    LONGLONG duration = 0;
    seek->GetDuration(&duration);
    ASSERT_EQ(seek->SetRate(1.0), S_OK);
    ASSERT_EQ(seek->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, &duration, AM_SEEKING_AbsolutePositioning), S_OK);
    g.ClearResults();
    ASSERT_EQ(g.Play(PlayOptions()), S_OK);
    // (Counted before any scoped trace: the test framework starts a watcher thread of its own for those.)
    EXPECT_LE(SettledThreadCount(baseline, kSettleMs), baseline) << DescribeThreads();
    const auto pins = g.Results();
    ExpectAllPackets(p, pins[0], 0);
    ExpectAllPackets(p, pins[1], 1);
}

}  // namespace

namespace {

// Graph state changes on one thread while another seeks and changes the rate
// through the seeking pin, both at once.
TEST(Stress, SeeksRacingStateChanges) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    const std::string file = media::Make("seek-h264-aac.mp4",
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=6 -f lavfi -i sine=frequency=440:duration=6 "
        "-c:v libx264 -g 12 -bf 2 -c:a aac -b:a 64k");
    ASSERT_FALSE(file.empty());
    PlayGraph g;
    ASSERT_EQ(Open(g, file), S_OK) << g.failedStep;
    ASSERT_EQ(g.outputs.size(), 2u);
    ASSERT_EQ(g.Play(PlayOptions()), S_OK);
    const int baseline = SettledThreadCount(0, 200);
    g.sinks[0]->delayMs = g.sinks[1]->delayMs = 1;
    unsigned seed = 7u;
    if (const char* e = std::getenv("VORN_STRESS_SEED")) seed = (unsigned)std::strtoul(e, nullptr, 10);
    StressRun control{ &g, seed, 300, 4, 9 };       // Run, Pause, Stop, sleeps
    StressRun seeking{ &g, seed + 4, 300, 0, 3 };  // positions and rates
    RunWatched({ &control, &seeking });
    g.control->Stop();
    EXPECT_EQ(control.failures + seeking.failures, "");
    EXPECT_EQ(control.failureEvents + seeking.failureEvents, 0);
    g.sinks[0]->delayMs = g.sinks[1]->delayMs = 0;
    EXPECT_LE(SettledThreadCount(baseline, kSettleMs), baseline) << DescribeThreads();
}

}  // namespace
