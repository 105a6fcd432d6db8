// The geometry row kernels on a 4000 x 3000 24-bit picture (rows of 12000
// bytes), each operation over the whole picture, against OpenCV's time for the
// same operation measured by run.sh in the same run (one thread). Prints the
// best of several runs and the ratio kernel / OpenCV.
// Usage: geomrows_bench [name milliseconds]...
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/areakernels.h"
#include "src/kernel/c/krn/common/mirror.h"
#include "src/kernel/c/krn/common/rotateraw.h"
#include "src/kernel/c/krn/common/spline.h"
#include "src/kernel/c/krn/common/stretchrow.h"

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
        body();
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
    const size_t stride = (size_t)W * 3, greyStride = W;
    std::vector<uint8_t> img(stride * H), grey(greyStride * H), out(stride * 6000), work(stride * 2);
    uint32_t x = 12345;
    for (auto& b : img) b = (uint8_t)((x = x * 1103515245 + 12345) >> 24);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = img[3 * i];

    auto report = [&](const char* name, const char* what, double ms) {
        auto it = peer.find(name);
        if (it == peer.end() || it->second <= 0) std::printf("%-12s %-44s %8.2f ms\n", name, what, ms);
        else std::printf("%-12s %-44s %8.2f ms  OpenCV %8.2f ms  ratio %.2f\n", name, what, ms, it->second, ms / it->second);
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
    return 0;
}
