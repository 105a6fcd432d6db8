// Row put and get of a 4000 x 3000 24-bit bitmap in mapped memory against
// memcpy of the same bytes, row by row, in the same run. Prints the best of
// several runs of each and their ratios (the goal: at most 2).
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "tools/bench/benchkit.h"

int main() {
    const int32_t width = 4000, height = 3000;
    BitmapHandle bitmap;
    if (V_InitBitmap(&bitmap, 216, width, height, 24) != 1) return 1;
    // Memory only, whatever the machine's figures say.
    set_memory_thresholds(0, 0x40000000, 0, 0, 0, MEMORY_SET_RESERVE | MEMORY_SET_LIMIT);
    int result = V_AllocateBitmap(&bitmap, 0x108);
    if (result != 1) {
        printf("allocation failed: %d\n", result);
        return 1;
    }
    const uint32_t rowBytes = bitmap.BytesPerLine;
    std::vector<uint8_t> source((size_t)rowBytes * height), target((size_t)rowBytes * height), row(rowBytes);
    for (size_t i = 0; i < source.size(); ++i) source[i] = (uint8_t)(i * 131 + (i >> 9));
    V_AccessBitmap(&bitmap);

    // Both sides move every row between one buffer and another block of the same size.
    double put = benchkit::BestMs(9, [&] {
        for (int32_t r = 0; r < height; ++r) V_PutBitmapRow(&bitmap, source.data() + (size_t)r * rowBytes, r, rowBytes);
    });
    double copyIn = benchkit::BestMs(9, [&] {
        for (int32_t r = 0; r < height; ++r)
            memcpy(target.data() + (size_t)r * rowBytes, source.data() + (size_t)r * rowBytes, rowBytes);
    });
    double get = benchkit::BestMs(9, [&] {
        for (int32_t r = 0; r < height; ++r) V_GetBitmapRow(&bitmap, target.data() + (size_t)r * rowBytes, r, rowBytes);
    });
    double copyOut = benchkit::BestMs(9, [&] {
        for (int32_t r = 0; r < height; ++r)
            memcpy(source.data() + (size_t)r * rowBytes, target.data() + (size_t)r * rowBytes, rowBytes);
    });
    bool same = memcmp(source.data(), target.data(), source.size()) == 0;
    V_ReleaseBitmap(&bitmap);
    V_FreeBitmap(&bitmap);

    const double mb = (double)rowBytes * height / 1e6;
    printf("bitmap %d x %d x 24, %u bytes a row, %.1f MB; rows read back %s\n", width, height, rowBytes, mb,
           same ? "identical" : "DIFFERENT");
    printf("V_PutBitmapRow  %8.2f ms  memcpy %8.2f ms  ratio %.2f\n", put, copyIn, put / copyIn);
    printf("V_GetBitmapRow  %8.2f ms  memcpy %8.2f ms  ratio %.2f\n", get, copyOut, get / copyOut);
    return same ? 0 : 1;
}
