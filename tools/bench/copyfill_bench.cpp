// Bitmap copy and fill speed on a 4000 x 3000 24-bit bitmap in mapped memory:
// V_CopyBitmapData into a second bitmap against memcpy of the same bytes in
// this run, and V_FillBitmap, whose time the run script sets against numpy's
// copyto of the same bytes on the host. Prints "kernel <name> <ms>" lines (the
// best of several runs) and the copy's ratio.
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/copy.h"
#include "src/kernel/c/krn/common/fill.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "tools/bench/benchkit.h"

int main() {
    const int32_t width = 4000, height = 3000;
    // Memory only, whatever the machine's figures say.
    set_memory_thresholds(0, 0x40000000, 0, 0, 0, MEMORY_SET_RESERVE | MEMORY_SET_LIMIT);
    BitmapHandle source, destination;
    if (V_InitBitmap(&source, 216, width, height, 24) != 1 || V_InitBitmap(&destination, 216, width, height, 24) != 1)
        return 1;
    if (V_AllocateBitmap(&source, 0x108) != 1 || V_AllocateBitmap(&destination, 0x108) != 1) {
        printf("allocation failed\n");
        return 1;
    }
    const size_t bytes = (size_t)source.BytesPerLine * height;
    for (size_t i = 0; i < bytes; ++i) source.pData[i] = (uint8_t)(i * 131 + (i >> 9));
    std::vector<uint8_t> from(source.pData, source.pData + bytes), to(bytes);

    int result = 1;
    double copy = benchkit::BestMs(9, [&] { result &= V_CopyBitmapData(&destination, &source) == 1; });
    double copyRef = benchkit::BestMs(9, [&] { memcpy(to.data(), from.data(), bytes); });
    const bool same = result && memcmp(destination.pData, source.pData, bytes) == 0;
    double fill = benchkit::BestMs(9, [&] { result &= V_FillBitmap(&destination, 0x00336699) == 1; });
    const bool filled = result && destination.pData[0] == 0x33 && destination.pData[bytes - 1] == 0x99;

    V_FreeBitmap(&source);
    V_FreeBitmap(&destination);
    printf("kernel copy %.2f\nmemcpy copy %.2f\nkernel fill %.2f\n", copy, copyRef, fill);
    printf("check %s\n", same && filled ? "ok" : "FAILED");
    return same && filled ? 0 : 1;
}
