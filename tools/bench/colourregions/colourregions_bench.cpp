// Regions from colours and the magic wand on 4000 x 3000 24-bit pictures (made
// by run.sh), against OpenCV's time for the same work measured in the same run
// on one thread: an RGB-range region against cv2.inRange (a mask only), and the
// wand on a 1.6-megapixel area against cv2.floodFill (4-connected, fixed range,
// mask only). Prints the best of several runs and the ratio kernel / OpenCV.
// Usage: colourregions_bench folder [name milliseconds]...
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include "src/kernel/c/dis/common/magicwand.h"
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/dis/common/rgncolor.h"
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "tools/bench/benchkit.h"

namespace {

const int W = 4000, H = 3000;

// A 24-bit bitmap (blue, green, red) holding the picture file; false on failure.
bool Load(const std::string& path, BitmapHandle* bitmap) {
    if (V_InitBitmap(bitmap, 216, W, H, 24) != 1) return false;
    bitmap->Order = ORDER_BGR;
    if (V_AllocateBitmap(bitmap, BITMAP_MEMORY_CONVENTIONAL) != 1 || V_AccessBitmap(bitmap) != 1) return false;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = true;
    for (int y = 0; y < H && ok; ++y)
        ok = fread(bitmap->pData + (size_t)y * bitmap->BytesPerLine, 3, W, f) == (size_t)W;
    fclose(f);
    return ok;
}

uint64_t Area(const BitmapHandle& bitmap) {
    uint64_t n = 0;
    get_bitmap_region_area(&bitmap, &n);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: colourregions_bench folder [name ms]...\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::map<std::string, double> peer;
    for (int i = 2; i + 1 < argc; i += 2) peer[argv[i]] = atof(argv[i + 1]);
    auto report = [&](const char* name, const char* what, double ms) {
        auto it = peer.find(name);
        if (it == peer.end() || it->second <= 0)
            std::printf("%-6s %-52s %8.2f ms\n", name, what, ms);
        else
            std::printf("%-6s %-52s %8.2f ms  OpenCV %8.2f ms  ratio %.2f\n", name, what, ms, it->second,
                        ms / it->second);
    };

    BitmapHandle picture;
    if (!Load(folder + "\\range.bgr", &picture)) {
        std::fprintf(stderr, "cannot load range.bgr\n");
        return 1;
    }
    const uint32_t lower = 60 | 0 << 8 | 40 << 16, upper = 255 | 200 << 8 | 230 << 16;
    report("range", "RGB-range region, 4000 x 3000 x 24 bits",
           benchkit::BestMs(7, [&] { V_SetBitmapRegionColorRange(&picture, lower, upper, 1); }));
    std::printf("       (%llu pixels in the region)\n", (unsigned long long)Area(picture));
    V_ReleaseBitmap(&picture);
    V_FreeBitmap(&picture);

    BitmapHandle disk;
    if (!Load(folder + "\\wand.bgr", &disk)) {
        std::fprintf(stderr, "cannot load wand.bgr\n");
        return 1;
    }
    const uint32_t tolerance = 10 | 10 << 8 | 10 << 16;
    report("wand", "magic wand, the disk of wand.bgr", benchkit::BestMs(7, [&] {
        V_SetBitmapRegionMagicWand(&disk, 2000, 1500, tolerance, tolerance, 1);
    }));
    const auto it = peer.find("wandarea");
    std::printf("       (%llu pixels in the region, OpenCV's area %.0f)\n", (unsigned long long)Area(disk),
                it == peer.end() ? 0.0 : it->second);
    V_ReleaseBitmap(&disk);
    V_FreeBitmap(&disk);
    return 0;
}
