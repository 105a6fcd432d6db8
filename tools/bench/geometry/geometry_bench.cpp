// The bitmap geometry operations on a 4000 x 3000 24-bit bitmap in memory
// (ViewPerspective 1): the vertical flip, the mirror, the quarter and half
// turns and the rotation by 12.34 degrees (nearest, linear, cubic; canvas kept,
// fill colour), against OpenCV's time for the same operation measured by
// run.sh in the same run (one thread). Prints the best of several runs and the
// ratio kernel / OpenCV. Usage: geometry_bench [name milliseconds]...
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/flip.h"
#include "src/kernel/c/krn/common/mirrorbitmap.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/rotate.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/turn.h"

namespace {

double Seconds() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return (double)t.QuadPart / (double)f.QuadPart;
}

template <typename F>
double BestMs(F body, int runs = 7) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        double t0 = Seconds();
        if (body() != 1) {
            std::printf("the operation failed\n");
            std::exit(1);
        }
        double t = Seconds() - t0;
        if (t < best) best = t;
    }
    return best * 1e3;
}

const int W = 4000, H = 3000;

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> peer;
    for (int i = 1; i + 1 < argc; i += 2) peer[argv[i]] = atof(argv[i + 1]);
    set_memory_thresholds(0, 0x7FFFFFFF, 0, -100, 1, 0x1F);  // everything in memory
    BitmapHandle b;
    if (V_InitBitmap(&b, 216, W, H, 24) != 1 || V_AllocateBitmap(&b, 1) != 1) {
        std::printf("no bitmap\n");
        return 1;
    }
    b.ViewPerspective = 1;
    std::vector<uint8_t> row(b.BytesPerLine);
    uint32_t x = 12345;
    V_AccessBitmap(&b);
    for (int y = 0; y < H; ++y) {
        for (auto& v : row) v = (uint8_t)((x = x * 1103515245 + 12345) >> 24);
        V_PutBitmapRow(&b, row.data(), y, b.BytesPerLine);
    }
    V_ReleaseBitmap(&b);

    auto report = [&](const char* name, const char* what, double ms) {
        auto it = peer.find(name);
        if (it == peer.end() || it->second <= 0) std::printf("%-15s %-40s %8.2f ms\n", name, what, ms);
        else std::printf("%-15s %-40s %8.2f ms  OpenCV %8.2f ms  ratio %.2f\n", name, what, ms, it->second, ms / it->second);
    };
    const uint32_t fill = 0x001E3C5A;
    report("flip", "V_FlipBitmap", BestMs([&] { return V_FlipBitmap(&b); }));
    report("mirror", "V_MirrorBitmap", BestMs([&] { return V_MirrorBitmap(&b); }));
    report("turn90", "quarter turn clockwise (new canvas)", BestMs([&] { return rotate_bitmap_quadrant(&b, 1, 0, 100); }));
    report("turn180", "V_RotateBitmap180 (in place)", BestMs([&] { return V_RotateBitmap180(&b, 0, 100); }));
    if (b.Width != W) rotate_bitmap_quadrant(&b, 1, 0, 100);
    report("rotate-nearest", "12.34 degrees, nearest", BestMs([&] { return V_RotateBitmapByAngle(&b, 1234, 0, fill); }, 5));
    report("rotate-linear", "12.34 degrees, linear", BestMs([&] {
        return V_RotateBitmapByAngle(&b, 1234, ROTATE_LINEAR, fill);
    }, 5));
    report("rotate-cubic", "12.34 degrees, cubic", BestMs([&] {
        return V_RotateBitmapByAngle(&b, 1234, ROTATE_CUBIC, fill);
    }, 3));
    V_FreeBitmap(&b);
    return 0;
}
