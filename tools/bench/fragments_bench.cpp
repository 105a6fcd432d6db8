// Connection-level parse time of fragmented files: open by name, parse the
// movie, read the fragment index and load the first 5 seconds of every track,
// as the filter does when its input pin connects. Only the first fragments are
// read, so the figure should not grow with the file's size.
// Usage: fragments_bench <file> [runs]   (tools/bench/fragments_run.sh makes the files)
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "filters/isodmx/isodmx.h"
#include "tools/bench/benchkit.h"


int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fragments_bench <file> [runs]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string name = argv[1];
    std::wstring wide(name.begin(), name.end());
    double best = 1e30, bestParse = 1e30;
    ULONGLONG samples = 0;
    size_t tracks = 0, indexed = 0;
    LONGLONG fileBytes = 0, loadedTo = 0;
    for (int run = 0; run < runs; ++run) {
        CIsoDmxSourceList sources;
        const double t0 = benchkit::NowMs();
        HRESULT hr = CIsoDmx::OpenSourceByName(wide.c_str(), 0, &sources);
        if (FAILED(hr)) {
            std::fprintf(stderr, "open failed: 0x%08lx\n", hr);
            return 1;
        }
        CIsoDmxSource* s = sources.Get(0);
        if (FAILED(hr = s->ParseFile()) || FAILED(hr = s->ReadFragmentIndex())) {
            std::fprintf(stderr, "parse failed: 0x%08lx\n", hr);
            return 1;
        }
        const double t1 = benchkit::NowMs();
        tracks = s->GetTrackCount();
        samples = 0;
        indexed = 0;
        loadedTo = 0;
        for (size_t i = 0; i < tracks; ++i) {
            trakBox* t = s->GetTrack(i);
            t->LoadFragmentsToTime(t->RefTimeToMediaTime(50000000));
            samples += t->GetSampleCount();
            indexed += t->m_fragmentIndex.GetCount();
            const LONGLONG to = t->MediaTimeToRefTime(t->m_baseTime + t->GetTablesDuration());
            if (to > loadedTo) loadedTo = to;
        }
        const double t2 = benchkit::NowMs();
        if (t2 - t0 < best) best = t2 - t0;
        if (t1 - t0 < bestParse) bestParse = t1 - t0;
        LONGLONG avail = 0;
        s->GetReader()->Length(&fileBytes, &avail);
    }
    std::printf("file: %s (%lld bytes)\n", name.c_str(), (long long)fileBytes);
    std::printf("  tracks %u, fragment index entries %u, samples loaded %llu (up to %.2f s)\n", (unsigned)tracks,
                (unsigned)indexed, (unsigned long long)samples, (double)loadedTo / 1e7);
    std::printf("  open + parse + index: %.2f ms; with the first 5 s of every track: %.2f ms (best of %d)\n",
                bestParse, best, runs);
    return 0;
}
