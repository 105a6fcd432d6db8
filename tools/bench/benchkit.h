// Helpers of the benchmark programs: a millisecond clock, the best of several
// timed runs and whole-file reads.
#pragma once
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <vector>

namespace benchkit {

inline double NowMs() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return 1000.0 * (double)t.QuadPart / (double)f.QuadPart;
}

// The shortest of `runs` timed runs of body(), in milliseconds; prepare() runs
// untimed before each. A body that answers bool ends the timing at its first
// false, with -1.
template <typename P, typename F>
double BestMs(int runs, P prepare, F body) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        prepare();
        const double t0 = NowMs();
        if constexpr (std::is_same_v<decltype(body()), bool>) {
            if (!body()) return -1;
        } else {
            body();
        }
        const double t = NowMs() - t0;
        if (t < best) best = t;
    }
    return best;
}

template <typename F>
double BestMs(int runs, F body) {
    return BestMs(runs, [] {}, body);
}

inline bool Read(const char* name, std::vector<uint8_t>* data) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    data->resize((size_t)std::ftell(f));
    std::fseek(f, 0, SEEK_SET);
    const bool ok = std::fread(data->data(), 1, data->size(), f) == data->size();
    std::fclose(f);
    return ok;
}

}  // namespace benchkit
