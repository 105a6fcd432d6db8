// The geometry on a 4000 x 3000 24-bit picture (rows of 12000 bytes): the row
// kernels, each over the whole picture, and the operations on a bitmap in
// memory (ViewPerspective 1: the vertical flip, the mirror, the quarter and
// half turns, the rotation by 12.34 degrees about the middle with a fill
// colour), against OpenCV's time for the same operation measured by run.sh in
// the same run (one thread). Prints the best of several runs and the ratio
// kernel / OpenCV.
// Usage: geomrows_bench [name milliseconds]...
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/areakernels.h"
#include "src/kernel/c/krn/common/flip.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/mirror.h"
#include "src/kernel/c/krn/common/mirrorbitmap.h"
#include "src/kernel/c/krn/common/rotate.h"
#include "src/kernel/c/krn/common/rotateraw.h"
#include "src/kernel/c/krn/common/spline.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/stretchrow.h"
#include "src/kernel/c/krn/common/turn.h"
#include "tools/bench/benchkit.h"

namespace {

// The best of several runs, in milliseconds.
template <typename F>
double BestMs(F body, int runs = 7) {
    return benchkit::BestMs(runs, body);
}

// A bitmap operation's status, ending the benchmark when it fails.
void Check(int status) {
    if (status == 1) return;
    std::printf("a bitmap operation failed: %d\n", status);
    std::exit(1);
}

const int W = 4000, H = 3000;

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> peer;
    for (int i = 1; i + 1 < argc; i += 2) peer[argv[i]] = atof(argv[i + 1]);
    const size_t stride = (size_t)W * 3, greyStride = W;
    std::vector<uint8_t> img(stride * H), grey(greyStride * H), out(stride * 6000), work(stride * 2);
    uint32_t x = 12345;
    for (auto& b : img) b = (uint8_t)((x = x * 1103515245 + 12345) >> 24);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = img[3 * i];

    auto report = [&](const char* name, const char* what, double ms) {
        auto it = peer.find(name);
        if (it == peer.end() || it->second <= 0) std::printf("%-14s %-44s %8.2f ms\n", name, what, ms);
        else std::printf("%-14s %-44s %8.2f ms  OpenCV %8.2f ms  ratio %.2f\n", name, what, ms, it->second, ms / it->second);
    };

    report("mirror24", "mirror_row, every row, 24-bit", BestMs([&] {
        for (int y = 0; y < H; ++y) mirror_row(img.data() + y * stride, W, 24);
    }));
    report("mirror8", "mirror_row, every row, 8-bit", BestMs([&] {
        for (int y = 0; y < H; ++y) mirror_row(grey.data() + y * greyStride, W, 8);
    }));
    report("turn180", "turn_dib_180, 24-bit", BestMs([&] { turn_dib_180(img.data(), out.data(), W, H, 24); }));
    report("turn90", "rotate_raw_buffer clockwise, 24-bit", BestMs([&] { rotate_raw_buffer(img.data(), out.data(), 1, W, H, 24); }));
    report("turn90grey", "rotate_raw_buffer clockwise, 8-bit", BestMs([&] { rotate_raw_buffer(grey.data(), out.data(), 1, W, H, 8); }));
    report("nearest15", "stretch_row 4000 -> 6000, every row", BestMs([&] {
        for (int y = 0; y < H; ++y)
            stretch_row(24, 18000, 0, 0, 0, W, img.data() + y * stride, out.data() + (size_t)y * 18000, 6000, 6000, 1);
    }));
    report("nearest075", "stretch_row 4000 -> 3000, every row", BestMs([&] {
        for (int y = 0; y < H; ++y)
            stretch_row(24, 9000, 0, 1, 0, 1000, img.data() + y * stride, out.data() + (size_t)y * 9000, 3000, 3000, 0);
    }));
    report("area2", "area_row_u8 4000 -> 2000 (box), every row", BestMs([&] {
        for (int y = 0; y < H; ++y) area_row_u8<12>(2, 0, 0, img.data() + y * stride, out.data() + (size_t)y * 6000, 2000, W, 2000, 3, 0);
    }));
    report("area075", "area_row_u8 4000 -> 3000, every row", BestMs([&] {
        for (int y = 0; y < H; ++y) area_row_u8<12>(1, 0, 1000, img.data() + y * stride, out.data() + (size_t)y * 9000, 3000, W, 3000, 3, 0);
    }));
    // Vertical spline enlargement by 1.5: coefficients once per four-row window,
    // one interpolated row per output row.
    std::vector<float> y2b(stride), y2c(stride);
    report("cubic15rows", "spline rows 3000 -> 4500 (coefficients + rows)", BestMs([&] {
        int window = -1;
        for (int j = 0; j < 4500; ++j) {
            float pos = j * (3000.0f / 4500.0f);
            int k = (int)pos;
            if (k != window) {
                window = k;
                auto row = [&](int r) { return img.data() + (size_t)(r < 0 ? 0 : r >= H ? H - 1 : r) * stride; };
                spline_row_coefficients_u8((int)stride, row(k - 1), row(k), row(k + 1), row(k + 2), y2b.data(), y2c.data());
            }
            const uint8_t* b = img.data() + (size_t)k * stride;
            const uint8_t* c = img.data() + (size_t)(k + 1 < H ? k + 1 : k) * stride;
            spline_interpolate_row_u8((int)stride, work.data(), pos - k, b, c, y2b.data(), y2c.data());
        }
    }, 3));
    std::vector<float> y2(stride), scratch(stride);
    // Along rows only the second derivatives (the evaluation belongs to the filter
    // stages), against OpenCV's whole horizontal enlargement by 1.5.
    report("cubic15cols", "spline_second_derivatives_u8, every row", BestMs([&] {
        for (int y = 0; y < H; ++y) spline_second_derivatives_u8(img.data() + y * stride, W, y2.data(), scratch.data(), 3);
    }, 3));

    // The operations on a bitmap holding the picture.
    set_memory_thresholds(0, 0x7FFFFFFF, 0, -100, 1, 0x1F);  // everything in memory
    BitmapHandle b;
    Check(V_InitBitmap(&b, 216, W, H, 24));
    Check(V_AllocateBitmap(&b, 1));
    b.ViewPerspective = 1;
    Check(V_AccessBitmap(&b));
    for (int y = 0; y < H; ++y) V_PutBitmapRow(&b, img.data() + y * stride, y, b.BytesPerLine);
    Check(V_ReleaseBitmap(&b));
    const uint32_t fill = 0x001E3C5A;
    report("flip", "V_FlipBitmap", BestMs([&] { Check(V_FlipBitmap(&b)); }));
    report("mirror", "V_MirrorBitmap", BestMs([&] { Check(V_MirrorBitmap(&b)); }));
    report("bitmap90", "quarter turn clockwise (new canvas)", BestMs([&] { Check(rotate_bitmap_quadrant(&b, 1, 0, 100)); }));
    report("bitmap180", "V_RotateBitmap180 (in place)", BestMs([&] { Check(V_RotateBitmap180(&b, 0, 100)); }));
    if (b.Width != W) Check(rotate_bitmap_quadrant(&b, 1, 0, 100));
    report("rotate-nearest", "12.34 degrees, nearest", BestMs([&] { Check(V_RotateBitmapByAngle(&b, 1234, 0, fill)); }, 5));
    report("rotate-linear", "12.34 degrees, linear", BestMs([&] {
        Check(V_RotateBitmapByAngle(&b, 1234, ROTATE_LINEAR, fill));
    }, 5));
    report("rotate-cubic", "12.34 degrees, cubic", BestMs([&] {
        Check(V_RotateBitmapByAngle(&b, 1234, ROTATE_CUBIC, fill));
    }, 3));
    V_FreeBitmap(&b);
    return 0;
}
