// The area resampler on a 4000 x 3000 24-bit picture, reduced to 1/2, 1/4 and
// 3/4 through area_resample_12 (rows fetched, converted, filtered, averaged,
// converted and stored), against OpenCV's INTER_AREA and libvips' shrink
// measured by run.sh in the same run, one thread each. Prints the best of
// several runs and the ratios kernel / peer.
// Usage: arearesample_bench [name opencv-ms vips-ms]...
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include "src/kernel/c/krn/common/arearesample.h"
#include "tools/bench/benchbitmaps.h"
#include "tools/bench/benchkit.h"

namespace {

const int W = 4000, H = 3000;

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::pair<double, double>> peer;
    for (int i = 1; i + 2 < argc; i += 3) peer[argv[i]] = {atof(argv[i + 1]), atof(argv[i + 2])};
    BitmapHandle src{};
    if (!benchkit::NoiseBitmap24(&src, W, H)) return 1;
    struct Op { const char* name; int w, h; } ops[] = {{"area2", 2000, 1500}, {"area4", 1000, 750}, {"area075", 3000, 2250}};
    for (const Op& op : ops) {
        BitmapHandle dst{};
        if (!benchkit::NewBitmap24(&dst, op.w, op.h)) return 1;
        int status = 1;
        const double ms = benchkit::BestMs(7, [&] { status = area_resample_12(&src, &dst, 216, 0); });
        V_FreeBitmap(&dst);
        if (status != 1) {
            std::printf("%-8s failed with %d\n", op.name, status);
            continue;
        }
        char what[64];
        std::snprintf(what, sizeof(what), "area_resample_12 4000x3000 -> %dx%d", op.w, op.h);
        auto it = peer.find(op.name);
        if (it == peer.end()) std::printf("%-8s %-40s %8.2f ms\n", op.name, what, ms);
        else
            std::printf("%-8s %-40s %8.2f ms  OpenCV %8.2f ms ratio %.2f  vips %8.2f ms ratio %.2f\n", op.name, what, ms,
                        it->second.first, ms / it->second.first, it->second.second, ms / it->second.second);
    }
    V_FreeBitmap(&src);
    return 0;
}
