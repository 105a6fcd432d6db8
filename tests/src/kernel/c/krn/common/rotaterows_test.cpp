// Rotate-row kernels on small hand-made rows: the identity walk, the fill
// colour at the edges, the cubic spline's worked values, the 5-5-5 extra bit,
// and whole-sample blending of signed 16-bit and 32-bit grey. The full walk at
// every depth and mode is checked against a numpy model in rotate_test.cpp.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/rotaterows.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"

namespace {

// One source row of w pixels held in memory, described by a handle without data.
struct OneRow {
    BitmapHandle h;
    std::vector<uint8_t> bytes;
    const uint8_t* rows[1];
    RotateSource source;
    OneRow(int32_t w, int32_t bpp, std::vector<uint8_t> row, int32_t order = -1, uint32_t flags = 0) {
        EXPECT_EQ(V_InitBitmap(&h, 216, w, 1, bpp), 1);
        if (order >= 0) h.Order = order;
        h.Flags |= flags;
        bytes = row;
        bytes.resize(h.BytesPerLine + 8);
        rows[0] = bytes.data();
        EXPECT_EQ(init_rotate_source(&source, &h, rows), 1);
    }
    // The destination row of the walk from (ix, fx) along the row.
    std::vector<uint8_t> Run(int32_t width, int32_t ix, int32_t fx, int32_t step, const uint8_t* fill, uint32_t flags) {
        std::vector<uint8_t> out(h.BytesPerLine + 16, 0xEE);
        RotationWalk walk{ix, fx, 0, 0, step, 0};
        rotate_row(out.data(), width, &source, &walk, fill, flags);
        return out;
    }
};

const uint32_t kModes[] = {0, ROTATE_LINEAR, ROTATE_CUBIC};

}  // namespace

// With C = 16384, S = 0 and fx = 0 every kernel copies the row unchanged (the
// interpolations land on the pixels' centres).
TEST(RotateRows, IdentityWalkCopiesTheRow) {
    const int32_t w = 13;
    for (int32_t bpp : {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64})
        for (uint32_t mode : kModes) {
            std::vector<uint8_t> row = RandomBytes((size_t)packed::pixel_bytes(w, bpp), (uint32_t)bpp);
            if ((w * bpp) % 8) row.back() &= (uint8_t)(0xFF << (8 - (w * bpp) % 8));
            OneRow r(w, bpp, row);
            const uint8_t fill[8] = {};
            if (bpp == 16 && mode == ROTATE_CUBIC) continue;  // bit 15 comes from the central 2 x 2 pixels
            std::vector<uint8_t> out = r.Run(w, 0, 0, 16384, fill, mode);
            out.resize(row.size());
            if (bpp == 12 && (w & 1)) out.back() &= 0x0F, row.back() &= 0x0F;  // the spare nibble is not written
            EXPECT_EQ(out, row) << bpp << " bits, mode " << mode;
        }
}

// A position one pixel left of column 0 takes the fill pixel in every mode; at
// column 0 with fx < 0 the linear mode blends with the fill.
TEST(RotateRows, FillAtTheEdges) {
    for (uint32_t mode : kModes) {
        OneRow r(4, 8, {200, 200, 200, 200}, 2);
        const uint8_t fill[8] = {40};
        std::vector<uint8_t> out = r.Run(2, -1, 0, 16384, fill, mode);
        EXPECT_EQ(out[0], 40) << "mode " << mode;
    }
    OneRow r(4, 8, {200, 200, 200, 200}, 2);
    const uint8_t fill[8] = {40};
    EXPECT_EQ(r.Run(1, 0, -8192, 0, fill, ROTATE_LINEAR)[0], 120) << "200 + (40 - 200) x 8192 / 16384";
    EXPECT_EQ(r.Run(1, 0, -4096, 0, fill, ROTATE_LINEAR)[0], 160);
    EXPECT_EQ(r.Run(1, 0, -4096, 0, fill, 0)[0], 200) << "nearest takes the pixel";
}

TEST(RotateRows, CubicSpline) {
    int32_t out[2];
    const int32_t equal[8] = {77, 77, 77, 77, 65000, 65000, 65000, 65000};
    for (int32_t t : {0, 1, 4096, 8192, 12000, 16383}) {
        cubic_interpolate_u8(1, equal, out, t);
        EXPECT_EQ(out[0], 77) << t;
        cubic_interpolate_u16(1, equal + 4, out, t);
        EXPECT_EQ(out[0], 65000) << t;
    }
    const int32_t step[4] = {0, 0, 255, 255};
    float m1, m2;
    cubic_coefficients_u8(1, step, &m1, &m2);
    EXPECT_NEAR(m1, 510.0f, 0.01f);
    EXPECT_NEAR(m2, -510.0f, 0.01f);
    cubic_interpolate_u8(1, step, out, 8192);
    EXPECT_EQ(out[0], 128);
    // Overshoot (255 + 38.25 here, -38.25 below) is clamped to the sample range.
    const int32_t bumps[8] = {0, 255, 255, 0, 255, 0, 0, 255};
    cubic_interpolate_u8(2, bumps, out, 8192);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
}

// A 5-5-5 pixel with bit 15 set keeps it through the linear mode when it is
// the nearest pixel.
TEST(RotateRows, ExtraBitOf555) {
    OneRow r(2, 16, {0x1F, 0x80, 0x00, 0x00});  // 0x801F: bit 15 and blue 31; then 0
    const uint8_t fill[8] = {};
    std::vector<uint8_t> out = r.Run(1, 0, 4096, 0, fill, ROTATE_LINEAR);
    EXPECT_EQ(packed::load16(out.data()) & 0x8000, 0x8000);
    out = r.Run(1, 1, -4096, 0, fill, ROTATE_LINEAR);
    EXPECT_EQ(packed::load16(out.data()) & 0x8000, 0) << "the other pixel is nearest";
}

// Signed 16-bit grey and 32-bit grey blend whole samples: between -100 and
// 100 lies 0 (as unsigned words they met near 32768), between 0x00FFFFFF and
// 0x01000000 one of the two (byte by byte the bytes blended apart).
TEST(RotateRows, WholeSamplesAreBlended) {
    const uint8_t fill[8] = {};
    for (uint32_t mode : {ROTATE_LINEAR, ROTATE_CUBIC}) {
        OneRow s16(4, 16, {0x9C, 0xFF, 0x9C, 0xFF, 0x64, 0x00, 0x64, 0x00}, 2, BITMAP_SIGNED);
        std::vector<uint8_t> out = s16.Run(1, 1, 8192, 0, fill, mode);
        EXPECT_EQ((int16_t)packed::load16(out.data()), 0) << "mode " << mode;
        OneRow g32(4, 32, {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 1, 0, 0, 0, 1}, 2);
        out = g32.Run(1, 1, 8192, 0, fill, mode);
        EXPECT_EQ(packed::load32(out.data()), mode == ROTATE_LINEAR ? 0x00FFFFFFu : 0x01000000u) << "mode " << mode;
        OneRow s32(4, 32, {0, 0, 0, 0x80, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}, 2,
                   BITMAP_SIGNED);
        out = s32.Run(1, 1, 8192, 0, fill, mode);
        const int32_t v = (int32_t)packed::load32(out.data());
        EXPECT_TRUE(v == 0 || v == -1) << "INT32_MIN and INT32_MAX meet at " << v << ", mode " << mode;
    }
}

// Walks that stay left or right of the source, or cross it and leave, in both
// directions: every kernel writes the row's pixels and not a byte past them,
// and a row that never meets the source is the fill pixel throughout.
TEST(RotateRows, WalksOffTheSourceWriteOnlyTheirRow) {
    const int32_t w = 9, width = 6;
    for (int32_t bpp : {8, 16, 24, 32, 48, 64})
        for (uint32_t mode : {0u, (uint32_t)ROTATE_LINEAR})
            for (int32_t ix : {-40, -7, -1, 3, 8, 9, 30})
                for (int32_t step : {16384, -16384, 5000, -30000, 40000}) {
                    OneRow r(w, bpp, RandomBytes((size_t)packed::pixel_bytes(w, bpp), (uint32_t)(bpp + ix)));
                    const uint8_t fill[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                    const std::vector<uint8_t> out = r.Run(width, ix, 0, step, fill, mode);
                    const size_t used = (size_t)packed::pixel_bytes(width, bpp), px = (size_t)bpp / 8;
                    const std::string what = std::to_string(bpp) + " bits, mode " + std::to_string(mode) +
                                             ", start " + std::to_string(ix) + ", step " + std::to_string(step);
                    for (size_t i = used; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << what << ", byte " << i;
                    const bool neverInside = (ix <= -40 && step > 0 && step * (width - 1) / 16384 < 30) ||
                                             (ix >= 30 && step > 0);
                    if (neverInside && bpp != 16) {
                        for (size_t i = 0; i < used; ++i) EXPECT_EQ(out[i], fill[i % px]) << what << ", byte " << i;
                    }
                }
}
