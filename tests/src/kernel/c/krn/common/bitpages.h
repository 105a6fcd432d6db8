// 1-bit pages for the compressed-row, run-list and tile tests: an ImageMagick
// picture thresholded to 1 bit and packed most significant bit first (a 1 bit
// where the picture is dark), and large pages tiled from it.
#pragma once
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>
#include "tests/support/pictures.h"

namespace bitpages {

struct BitPage {
    int width = 0;
    int height = 0;
    uint32_t stride = 0;        // bytes per row
    std::vector<uint8_t> bits;  // rows top-down
    const uint8_t* Row(int y) const { return bits.data() + (size_t)y * stride; }
    uint8_t* Row(int y) { return bits.data() + (size_t)y * stride; }
    int Bit(int y, int x) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
};

inline uint32_t PixelBytes(int width) { return (uint32_t)(width + 7) / 8; }

// The picture ("logo:", "wizard:", ...) as a page with rows of stride bytes
// (0: just the pixel bytes).
inline bool Load(const std::string& picture, BitPage* out, uint32_t stride = 0) {
    pictures::Picture p;
    if (!pictures::Load(picture + " -colorspace gray -threshold 50%", "gray", &p)) return false;
    out->width = p.width;
    out->height = p.height;
    out->stride = stride ? stride : PixelBytes(p.width);
    out->bits.assign((size_t)out->stride * p.height, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.Row(y)[x] < 128) out->Row(y)[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
    return true;
}

// A width x height page tiled from the picture (whose width is a multiple of
// 8): each band of picture rows starts 3 bytes further into the picture than
// the band above, so that bands differ.
inline BitPage Tile(const BitPage& tile, int width, int height, uint32_t stride = 0) {
    BitPage page;
    page.width = width;
    page.height = height;
    page.stride = stride ? stride : PixelBytes(width);
    page.bits.assign((size_t)page.stride * height, 0);
    const uint32_t tileBytes = (uint32_t)tile.width / 8;
    for (int y = 0; y < height; ++y) {
        const uint8_t* source = tile.Row(y % tile.height);
        const uint32_t shift = 3u * (uint32_t)(y / tile.height);
        uint8_t* row = page.Row(y);
        for (uint32_t j = 0; j < PixelBytes(width); ++j) row[j] = source[(j + shift) % tileBytes];
        if (width % 8) row[PixelBytes(width) - 1] &= (uint8_t)(0xFF00 >> (width % 8));
    }
    return page;
}

// The runs of one record (u32 count, u16 runs).
inline std::vector<uint16_t> RecordRuns(const uint8_t* record) {
    uint32_t n;
    memcpy(&n, record, 4);
    std::vector<uint16_t> runs(n);
    memcpy(runs.data(), record + 4, 2 * (size_t)n);
    return runs;
}
inline std::vector<uint8_t> MakeRecord(const std::vector<uint16_t>& runs) {
    std::vector<uint8_t> record(4 + 2 * runs.size());
    const uint32_t n = (uint32_t)runs.size();
    memcpy(record.data(), &n, 4);
    memcpy(record.data() + 4, runs.data(), 2 * runs.size());
    return record;
}

}  // namespace bitpages
