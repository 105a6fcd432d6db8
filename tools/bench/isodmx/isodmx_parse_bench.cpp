// Parse time and table memory of a long file: opens it by name (file reader
// behind the cached reader), parses the movie, then walks every sample once.
// Usage: isodmx_parse_bench <file> [runs]
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include "filters/isodmx/isodmx.h"
#include "tools/bench/benchkit.h"


int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: isodmx_parse_bench <file> [runs]\n");
        return 2;
    }
    const int runs = argc > 2 ? _wtoi(argv[2]) : 5;
    double bestOpen = 1e30, bestParse = 1e30, bestWalk = 1e30;
    ULONGLONG samples = 0, tableBytes = 0, capacityBytes = 0, walked = 0;
    size_t tracks = 0;
    for (int run = 0; run < runs; ++run) {
        // The list lives for one run, so every run opens and parses with new objects, and their
        // destruction falls after the last time stamp.
        CIsoDmxSourceList sources;
        const double t0 = benchkit::NowMs();
        HRESULT hr = CIsoDmx::OpenSourceByName(argv[1], 0, &sources);
        if (FAILED(hr)) {
            std::fprintf(stderr, "open failed: 0x%08lx\n", hr);
            return 1;
        }
        const double t1 = benchkit::NowMs();
        CIsoDmxSource* s = sources.Get(0);
        // ReadFragmentIndex is called only when ParseFile succeeded, and hr keeps the code of
        // whichever call failed for the message.
        if (FAILED(hr = s->ParseFile()) || FAILED(hr = s->ReadFragmentIndex())) {
            std::fprintf(stderr, "parse failed: 0x%08lx\n", hr);
            return 1;
        }
        const double t2 = benchkit::NowMs();
        // Restarted in each run, so the printed counts describe the last run and not a sum over
        // the runs, while the times are the best of all.
        samples = tableBytes = capacityBytes = walked = 0;
        tracks = s->GetTrackCount();
        for (size_t i = 0; i < tracks; ++i) {
            trakBox* t = s->GetTrack(i);
            samples += t->GetSampleCount();
            tableBytes += t->m_tables->TableBytes();
            // what the arrays reserve: their counts rounded up to whole growth steps
            auto steps = [](size_t n, size_t elem) {
                // Rounds up to whole steps: with a step of G, 0 elements take nothing, 1 takes G
                // and G + 1 take 2G.
                return (ULONGLONG)((n + trakFragment::kGrowStep - 1) / trakFragment::kGrowStep) *
                       trakFragment::kGrowStep * elem;
            };
            const trakFragment& f = *t->m_tables;
            capacityBytes += steps(f.m_sampleSizes.GetCount(), 4) + steps(f.m_sampleToChunk.GetCount(), 12) +
                             steps(f.m_chunkOffsets.GetCount(), 8) + steps(f.m_syncSamples.GetCount(), 4) +
                             steps(f.m_timeToSample.GetCount(), 8);
        }
        // A new time stamp, so that adding up the table sizes counts neither as parsing nor as
        // walking.
        const double t3 = benchkit::NowMs();
        for (size_t i = 0; i < tracks; ++i) {
            trakBox* t = s->GetTrack(i);
            LONGLONG index = 0, a, b, pos, bytes;
            DWORD count;
            // One lookup can cover several samples: a count of 10 at index 0 puts the next lookup
            // at index 10. So walked counts lookups and may be below the sample total. The loop
            // ends at the first result other than S_OK and needs a count of at least 1 to advance.
            while (t->GetSample(index, &a, &b, &pos, &bytes, &count) == S_OK) {
                index += count;
                ++walked;
            }
        }
        const double t4 = benchkit::NowMs();
        if (t1 - t0 < bestOpen) bestOpen = t1 - t0;
        if (t2 - t1 < bestParse) bestParse = t2 - t1;
        if (t4 - t3 < bestWalk) bestWalk = t4 - t3;
    }
    std::printf("tracks %zu, samples %llu\n", tracks, samples);
    std::printf("open by name: %.2f ms (best of %d)\n", bestOpen, runs);
    std::printf("parse to the end of the movie box and fragment index: %.1f ms (best of %d)\n", bestParse, runs);
    std::printf("tables: %llu bytes, %.2f bytes per sample (reserved %.2f bytes per sample)\n", tableBytes,
                samples ? (double)tableBytes / samples : 0.0, samples ? (double)capacityBytes / samples : 0.0);
    // Milliseconds times 1e6 are nanoseconds: 2 ms over 100,000 lookups gives 20 ns. With no
    // lookups the figure is 0, which avoids a division by zero.
    std::printf("lookup of every sample in order (%llu lookups): %.1f ms, %.1f ns per lookup\n", walked,
                bestWalk, walked ? bestWalk * 1e6 / walked : 0.0);
    return 0;
}
