// Enlargement of a 4000 x 3000 24-bit picture by 1.5 (to 6000 x 4500) through
// the resize front end: nearest-neighbour rows, linear (the area resampler's
// exact integer enlargement) and cubic (the interpolated resampler), against
// OpenCV's resize (INTER_NEAREST, INTER_LINEAR, INTER_CUBIC) and libvips'
// cubic resize measured by run.sh in the same run, one thread each. Prints the
// best of several runs and the ratios kernel / peer.
// Usage: resize_bench [name opencv-ms vips-ms]...
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include "src/kernel/c/krn/common/resize.h"
#include "tools/bench/benchbitmaps.h"
#include "tools/bench/benchkit.h"

namespace {

const int W = 4000, H = 3000, w = 6000, h = 4500;

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::pair<double, double>> peer;
    for (int i = 1; i + 2 < argc; i += 3) peer[argv[i]] = {atof(argv[i + 1]), atof(argv[i + 2])};
    BitmapHandle src{};
    if (!benchkit::NoiseBitmap24(&src, W, H)) return 1;
    struct Op { const char* name; uint32_t flags; const char* what; } ops[] = {
        {"nearest", 0, "nearest rows"}, {"linear", RESIZE_AREA, "area resampler (linear)"},
        {"cubic", RESIZE_INTERPOLATED, "interpolated (cubic splines)"}};
    BitmapHandle dst{};
    if (!benchkit::NewBitmap24(&dst, w, h)) return 1;
    for (const Op& op : ops) {
        int status = 1;
        const double ms = benchkit::BestMs(5, [&] { status = resize_bitmap_into(&src, &dst, op.flags); });
        if (status != 1) {
            std::printf("%-8s failed with %d\n", op.name, status);
            continue;
        }
        auto it = peer.find(op.name);
        std::printf("%-8s %-30s 4000x3000 -> 6000x4500 %8.2f ms", op.name, op.what, ms);
        if (it != peer.end()) {
            std::printf("  OpenCV %8.2f ms ratio %.2f", it->second.first, ms / it->second.first);
            if (it->second.second > 0) std::printf("  vips %8.2f ms ratio %.2f", it->second.second, ms / it->second.second);
        }
        std::printf("\n");
    }
    V_FreeBitmap(&dst);
    V_FreeBitmap(&src);
    return 0;
}
