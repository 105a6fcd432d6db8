// Helpers of the benchmark programs: a millisecond clock and whole-file reads.
#pragma once
#include <windows.h>
#include <cstdio>
#include <vector>

namespace benchkit {

inline double NowMs() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return 1000.0 * (double)t.QuadPart / (double)f.QuadPart;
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
