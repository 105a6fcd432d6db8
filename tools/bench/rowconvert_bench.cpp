// Row conversion of a 4000 x 3000 24-bit picture (blue first) into 8-bit grey,
// 16-bit 5-6-5, 32-bit blue first with alpha, and 24-bit red first. The picture
// lies in rows of row_buffer_size bytes (the longer of the two rows), refilled
// before each run, and each run converts every row in place: the memory moved
// is the picture read once and the result written once, as for cvtColor from
// one picture into another. Prints the best of several runs of each in ms, one
// "kernel <name> <ms>" line per conversion (tools/bench/rowconvert_run.sh sets
// them next to OpenCV's). With a file argument it first writes the picture
// there for the other side.
// Usage: rowconvert_bench [picture file]
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <vector>
#include "src/kernel/c/krn/common/rowconvert.h"
#include "tools/bench/benchkit.h"

namespace {
struct Conversion {
    const char* name;
    int dstBits, dstOrder;
};
}  // namespace

int main(int argc, char** argv) {
    const int width = 4000, height = 3000;
    const size_t srcStride = (size_t)width * 3;
    std::vector<uint8_t> picture(srcStride * height);
    uint32_t x = 12345;
    for (auto& b : picture) {
        x = x * 1664525u + 1013904223u;
        b = (uint8_t)(x >> 24);
    }
    if (argc > 1) {
        FILE* f = std::fopen(argv[1], "wb");
        if (!f || std::fwrite(picture.data(), 1, picture.size(), f) != picture.size()) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
        std::fclose(f);
    }
    const Conversion conversions[] = {
        {"gray", 0, 0}, {"bgr565", 16, 7}, {"bgra", 32, 1}, {"rgb", 24, 0}};
    for (const Conversion& c : conversions) {
        const size_t stride = row_buffer_size(width, 24, width, (uint32_t)c.dstBits);
        std::vector<uint8_t> rows(stride * height);
        int failures = 0;
        const double ms = benchkit::BestMs(9,
            [&]() {
                for (int y = 0; y < height; ++y)
                    std::memcpy(rows.data() + stride * y, picture.data() + srcStride * y, srcStride);
            },
            [&]() {
                for (int y = 0; y < height; ++y)
                    failures += convert_row_buffer(rows.data() + stride * y, width, 24, c.dstBits, 1, c.dstOrder,
                                                   nullptr, nullptr, nullptr, 0, -1, -1, 0, nullptr) != 1;
            });
        if (failures) {
            std::fprintf(stderr, "%s: %d rows failed\n", c.name, failures);
            return 1;
        }
        std::printf("kernel %s %.2f\n", c.name, ms);
    }
    return 0;
}
