// Colour reduction of a 4000 x 3000 picture (24-bit, blue first, read from the
// file the run script made): the optimised 256-colour palette alone, the
// picture reduced to it without dithering, and Floyd-Steinberg to black and
// white and to an optimised 256-colour palette, each from bitmap to bitmap.
// Prints "kernel <name> <ms>", the best of several runs of each
// (tools/bench/colourres_run.sh sets them next to Pillow and ImageMagick).
// Usage: colourres_bench <picture file> <width> <height>
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/colorres.h"
#include "src/kernel/c/krn/common/optpal.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "tools/bench/benchkit.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: colourres_bench <picture> <width> <height>\n");
        return 1;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    std::vector<uint8_t> picture((size_t)width * height * 3);
    FILE* f = std::fopen(argv[1], "rb");
    if (!f || std::fread(picture.data(), 1, picture.size(), f) != picture.size()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::fclose(f);
    BitmapHandle source;
    if (V_InitBitmap(&source, 216, width, height, 24) != 1 || V_AllocateBitmap(&source, 1) != 1) {
        std::fprintf(stderr, "cannot allocate the picture\n");
        return 1;
    }
    V_AccessBitmap(&source);
    std::vector<uint8_t> row(source.BytesPerLine);
    for (int y = 0; y < height; ++y) {
        memcpy(row.data(), &picture[(size_t)y * width * 3], (size_t)width * 3);
        V_PutBitmapRow(&source, row.data(), y, source.BytesPerLine);
    }
    V_ReleaseBitmap(&source);

    const double palette = benchkit::BestMs(5, [&]() {
        RGBQUAD entries[256];
        uint32_t count = 256, approximate = 0, *lookup = nullptr;
        const bool ok = V_CreateOptimizedPalette(&source, entries, &count, 256, nullptr, 0, &lookup, &approximate, 0) == 1;
        heap_free(lookup);
        return ok;
    });
    struct Reduction {
        const char* name;
        int32_t bits;
        uint32_t flags;
    } reductions[] = {
        {"quantize", 8, 0x0},
        {"fs1", 1, 0x1 | colorres_dither_flags(1)},
        {"fs256", 8, 0x0 | colorres_dither_flags(1)},
    };
    std::printf("kernel optpal %.2f\n", palette);
    for (const Reduction& r : reductions) {
        const double ms = benchkit::BestMs(5, [&]() {
            BitmapHandle dest;
            const bool ok = V_SetBitmapColorResolution(&source, &dest, 216, r.bits, r.flags, nullptr, 0, 0, nullptr,
                                                       nullptr) == 1;
            V_FreeBitmap(&dest);
            return ok;
        });
        if (ms < 0) {
            std::fprintf(stderr, "%s failed\n", r.name);
            return 1;
        }
        std::printf("kernel %s %.2f\n", r.name, ms);
    }
    V_FreeBitmap(&source);
    return 0;
}
