// Kernel bitmaps of the benchmarks: 24-bit bitmaps in conventional memory, and
// the seeded noise picture the resampling benchmarks and their peers share.
#pragma once
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/rowcol.h"

namespace benchkit {

// A w x h 24-bit bitmap in conventional memory; false when it cannot be made.
inline bool NewBitmap24(BitmapHandle* b, int w, int h) {
    return V_InitBitmap(b, 216, w, h, 24) == 1 && V_AllocateBitmap(b, 1) == 1;
}

// NewBitmap24 filled with the same pseudo-random bytes on every run.
inline bool NoiseBitmap24(BitmapHandle* b, int w, int h) {
    if (!NewBitmap24(b, w, h)) return false;
    V_AccessBitmap(b);
    std::vector<uint8_t> row(b->BytesPerLine);
    uint32_t x = 12345;
    for (int y = 0; y < h; ++y) {
        for (auto& byte : row) byte = (uint8_t)((x = x * 1103515245 + 12345) >> 24);
        V_PutBitmapRow(b, row.data(), y, b->BytesPerLine);
    }
    V_ReleaseBitmap(b);
    return true;
}

}  // namespace benchkit
