// Compressing a 1-bit page into compressed rows: every row of a packed page
// written into a bitmap of compressed rows, the best of five runs in
// milliseconds, and the bytes the runs take ("name value" lines;
// tools/bench/compressed_run.sh sets them against Pillow saving the same page
// as a PackBits TIFF).
// Usage: compressed_bench <packed page> <width> <height>
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "tools/bench/benchkit.h"

int main(int argc, char** argv) {
    std::vector<uint8_t> page;
    const int32_t width = argc > 2 ? std::atoi(argv[2]) : 0, height = argc > 3 ? std::atoi(argv[3]) : 0;
    const uint32_t stride = (uint32_t)(width + 7) / 8;
    if (argc < 4 || !benchkit::Read(argv[1], &page) || width < 1 || height < 1 || page.size() != (size_t)stride * height) {
        std::fprintf(stderr, "usage: compressed_bench <packed page> <width> <height>\n");
        return 2;
    }
    double best = 1e30;
    uint64_t bytes = 0, runs = 0;
    for (int pass = 0; pass < 5; ++pass) {
        BitmapHandle h;
        if (V_InitBitmap(&h, 216, width, height, 1) != 1 || V_AllocateBitmap(&h, BITMAP_MEMORY_COMPRESSED) != 1) return 1;
        V_AccessBitmap(&h);
        const double t0 = benchkit::NowMs();
        for (int32_t y = 0; y < height; ++y)
            if (V_PutBitmapRow(&h, page.data() + (size_t)y * stride, y, stride) != (int)stride) return 1;
        const double t = benchkit::NowMs() - t0;
        if (t < best) best = t;
        runs = 0;
        for (int32_t y = 0; y < height; ++y) runs += row_entry_of(&h, (uint32_t)y)->RunCount;
        compact_compressed_bitmap(&h);
        bytes = get_bitmap_data_size(&h);
        V_ReleaseBitmap(&h);
        V_FreeBitmap(&h);
    }
    std::printf("compress %.2f\nruns %llu\nbytes %llu\n", best, (unsigned long long)runs, (unsigned long long)bytes);
    return 0;
}
