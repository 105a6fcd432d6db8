// What a trace call costs with tracing off (the default) against a bare test
// of the flag word, and what a formatted line costs with tracing on.
#include <windows.h>
#include <cstdio>
#include "filters/common/trace.h"
#include "filters/common/tracetext.h"
#include "tools/bench/benchkit.h"

namespace {
// Every loop stores here; being volatile, the stores must happen, so the compiler cannot drop the
// loops.
volatile DWORD g_sink;

// The best of several runs of body(n), in nanoseconds a call.
template <typename F>
double Measure(long n, F body) {
    // Milliseconds times 1e6 are nanoseconds: a best run of 100 ms over 20,000,000 calls gives 5
    // ns a call.
    return benchkit::BestMs(7, [&] { body(n); }) * 1e6 / (double)n;
}
}  // namespace

int main() {
    const long n = 20000000;
    // The pointer itself is volatile, so it is reloaded in each iteration and the flag test cannot
    // be moved out of the loop.
    DWORD* volatile flags = &g_dwTraceFlags;
    // The loops up to the tracing-on one use the flag word as found, so their "off" figures hold
    // only if this line prints off.
    printf("trace flags at start: 0x%02lX (tracing %s)\n", (unsigned long)g_dwTraceFlags,
           (g_dwTraceFlags & TRACE_ON) ? "on" : "off");

    // The baseline: loop and store alone, subtracted from the other figures in the report.
    double loop = Measure(n, [](long count) {
        for (long i = 0; i < count; ++i) g_sink = (DWORD)i;
    });
    double flagTest = Measure(n, [&](long count) {
        for (long i = 0; i < count; ++i) {
            if (*flags & TRACE_ON) g_sink = 1;
            g_sink = (DWORD)i;
        }
    });
    double off = Measure(n, [](long count) {
        for (long i = 0; i < count; ++i) {
            TracePrintf("\nframe %ld of %s at %I64d", i, "track", (LONGLONG)i * 400000);
            g_sink = (DWORD)i;
        }
    });
    // The parentheses around the name keep a function-like macro from expanding, so the function
    // itself is called.
    double offFunction = Measure(n, [](long count) {
        for (long i = 0; i < count; ++i) {
            (TracePrintf)("\nframe %ld of %s at %I64d", i, "track", (LONGLONG)i * 400000);
            g_sink = (DWORD)i;
        }
    });
    double offWithText = Measure(n, [](long count) {
        for (long i = 0; i < count; ++i) {
            TracePrintf("\nfailed hr=%s", HResultToText(E_FAIL));
            g_sink = (DWORD)i;
        }
    });

    // Tracing on with neither file nor debugger: formatting and the prefix only.
    g_dwTraceFlags = TRACE_ON | TRACE_GROUPED_BYTES | TRACE_TIME | TRACE_THREAD;
    // A hundredth of n, as formatted lines take far longer; Measure divides by the count it is
    // given, so the figures stay comparable.
    const long m = 200000;
    double on = Measure(m, [](long count) {
        for (long i = 0; i < count; ++i) {
            TracePrintf("\nframe %ld of %s at %I64d", i, "track", (LONGLONG)i * 400000);
            g_sink = (DWORD)i;
        }
    });
    g_dwTraceFlags = 0x10;

    printf("empty loop body                    %7.2f ns/iteration\n", loop);
    printf("bare test of the flag word         %7.2f ns/iteration (%.2f ns over the loop)\n", flagTest, flagTest - loop);
    printf("TracePrintf, tracing off           %7.2f ns/call      (%.2f ns over the loop)\n", off, off - loop);
    printf("the function itself, tracing off   %7.2f ns/call      (%.2f ns over the loop: call, test, return)\n",
           offFunction, offFunction - loop);
    printf("TracePrintf + HResultToText, off   %7.2f ns/call      (%.2f ns over the loop)\n", offWithText,
           offWithText - loop);
    printf("TracePrintf, tracing on (no sink)  %7.2f ns/call      (formatting and prefix)\n", on);
    // The flag test can come out level with the empty loop or below it, so the divisor is held to
    // at least 0.01 ns. If both take 0.50 ns and a disabled call 0.80, the first ratio is 0.30 /
    // 0.01 = 30.
    printf("a disabled call costs %.1fx a bare flag test and %.4fx a formatted line\n",
           (off - loop) / (flagTest - loop > 0.01 ? flagTest - loop : 0.01), (off - loop) / (on - loop));
    return 0;
}
