// Row kernels of the colour models and the combine over one picture held as a
// single run of blue-green-red pixels: prints the best of five runs of each, in
// milliseconds, one "name ms" line per kernel (tools/bench/colourrows_run.sh
// sets them against OpenCV on the same picture).
// Usage: colourrows_bench <raw bgr file> <second raw bgr file of the same size>
#include <windows.h>
#include <cstdio>
#include <vector>
#include "src/kernel/c/dis/common/hsvhls.h"
#include "src/kernel/c/krn/common/combinerows.h"
#include "tools/bench/benchkit.h"

namespace {
using benchkit::Read;
template <typename F>
void Time(const char* name, F run) {
    std::printf("%s %.2f\n", name, benchkit::BestMs(5, run));
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<uint8_t> a, b;
    if (argc < 3 || !Read(argv[1], &a) || !Read(argv[2], &b) || a.size() != b.size() || a.size() % 3) {
        std::fprintf(stderr, "usage: colourrows_bench <raw bgr> <raw bgr of the same size>\n");
        return 2;
    }
    const int32_t pixels = (int32_t)(a.size() / 3);
    std::vector<uint8_t> out(a.size()), dst(a.size()), src(a.size());
    Time("hsv", [&] { bgr_to_hsv_row_8(a.data(), out.data(), pixels); });
    Time("hls", [&] { bgr_to_hls_row_8(a.data(), out.data(), pixels); });
    Time("add", [&] {
        dst = a;
        src = b;
        combine_rows(dst.data(), src.data(), (uint32_t)dst.size(), COMBINE_ADD, 24, 0, 0, 0);
    });
    Time("copy", [&] {  // the two copies inside "add", timed alone
        dst = a;
        src = b;
    });
    Time("xor", [&] {
        dst = a;
        apply_rop_row(dst.data(), b.data(), (uint32_t)dst.size(), 6);
    });
    Time("copy1", [&] { dst = a; });
    return 0;
}
