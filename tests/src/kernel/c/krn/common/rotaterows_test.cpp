// Rotate-row kernels on small hand-made rows: the identity walk, the fill
// colour at the edges, the cubic spline's worked values, the 5-5-5 extra bit,
// and whole-sample blending of signed 16-bit and 32-bit grey. The full walk at
// every depth and mode is checked against a numpy model in rotate_test.cpp.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/packedpixels.h"
#include "src/kernel/c/krn/common/rotategeom.h"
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

// Source rows copied to the end of a page whose next page cannot be read, so
// that a load past a row's last byte faults.
class GuardedRows {
public:
    GuardedRows(const BitmapHandle& h) {
        const size_t bytes = (size_t)packed::pixel_bytes(h.Width, h.BitsPerPixel);
        for (int32_t y = 0; y < h.Height; ++y) {
            uint8_t* block = (uint8_t*)VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            DWORD old = 0;
            VirtualProtect(block + 4096, 4096, PAGE_NOACCESS, &old);
            uint8_t* row = block + 4096 - bytes;
            memcpy(row, h.pData + (size_t)y * h.BytesPerLine, bytes);
            blocks_.push_back(block);
            rows_.push_back(row);
        }
    }
    ~GuardedRows() {
        for (uint8_t* b : blocks_) VirtualFree(b, 0, MEM_RELEASE);
    }
    const uint8_t* const* rows() const { return rows_.data(); }

private:
    std::vector<uint8_t*> blocks_;
    std::vector<const uint8_t*> rows_;
};

// The rows of a whole turn, for rows in memory (the paths that take whole
// spans of a row at a time, in lanes) and for pixels fetched one by one from
// the bitmap (the checked pixel path): the same bytes at every depth, in the
// linear and cubic modes, on odd widths and at angles whose rows meet the
// source's edges at every phase; no byte past a row's pixels is written and no
// load passes a row's last byte.
TEST(RotateRows, RowsInMemoryMatchPixelsFetchedOneByOne) {
    struct Layout {
        int32_t bpp, order;
        uint32_t flags;
    };
    const Layout layouts[] = {{8, ORDER_GRAY, 0},  {12, ORDER_GRAY, 0}, {16, ORDER_GRAY, 0},
                              {16, ORDER_GRAY, BITMAP_SIGNED},         {16, ORDER_BGR, 0},
                              {16, ORDER_565, 0}, {24, ORDER_BGR, 0},  {32, ORDER_BGR, 0},
                              {32, ORDER_GRAY, 0}, {48, ORDER_BGR, 0}, {64, ORDER_BGR, 0}};
    const int32_t sizes[][2] = {{5, 6}, {7, 5}, {13, 9}, {33, 11}, {64, 7}};
    const int32_t angles[] = {1234, 4500, 9135, 17999, 27050, 33333};
    for (const Layout& l : layouts)
        for (const auto& size : sizes) {
            BitmapHandle h;
            ASSERT_EQ(V_InitBitmap(&h, 216, size[0], size[1], l.bpp), 1);
            h.Order = l.order;
            h.Flags |= l.flags;
            ASSERT_EQ(V_AllocateBitmap(&h, BITMAP_MEMORY_CONVENTIONAL), 1);
            ASSERT_EQ(V_AccessBitmap(&h), 1);
            const std::vector<uint8_t> data = RandomBytes((size_t)h.BytesPerLine * h.Height, (uint32_t)(l.bpp + size[0]));
            memcpy(h.pData, data.data(), data.size());
            GuardedRows guarded(h);
            RotateSource inMemory, fetched;
            ASSERT_EQ(init_rotate_source(&inMemory, &h, guarded.rows()), 1);
            ASSERT_EQ(init_rotate_source(&fetched, &h, nullptr), 1);
            const uint8_t fill[8] = {9, 8, 7, 6, 5, 4, 3, 2};
            for (int32_t angle : angles)
                for (uint32_t mode : {(uint32_t)ROTATE_LINEAR, (uint32_t)ROTATE_CUBIC}) {
                    const int32_t a = rotation_internal_angle(angle, 0);
                    const float cx = size[0] * 0.5f, cy = size[1] * 0.5f;
                    RotationCanvas canvas;
                    ASSERT_EQ(rotation_canvas(size[0], size[1], a, 1, cx, cy, &canvas), 1);
                    RotationWalk walk;
                    ASSERT_EQ(rotation_walk_start(cx, cy, canvas.dcx, canvas.dcy, a, &walk), 1);
                    auto check = [&](const RotationWalk& start, int32_t width, const char* what) {
                        const size_t used = (size_t)packed::pixel_bytes(width, l.bpp);
                        std::vector<uint8_t> a1(used + 8, 0xEE), a2(used + 8, 0xEE);
                        rotate_row(a1.data(), width, &inMemory, &start, fill, mode);
                        rotate_row(a2.data(), width, &fetched, &start, fill, mode);
                        ASSERT_EQ(a1, a2) << l.bpp << " bits, order " << l.order << ", " << size[0] << " x " << size[1]
                                          << ", angle " << angle << ", mode " << mode << ", " << what;
                        for (size_t i = used; i < a1.size(); ++i) ASSERT_EQ(a1[i], 0xEE) << what << ", byte " << i;
                    };
                    // The turned canvas row by row.
                    const RotationWalk first = walk;
                    for (int32_t y = 0; y < canvas.height; ++y) {
                        check(walk, canvas.width, "a canvas row");
                        rotation_walk_next_row(&walk);
                    }
                    // Short rows from inside the source, most ending inside it too.
                    for (int32_t x = 0; x < size[0]; ++x)
                        for (int32_t width = 1; width <= 9; ++width)
                            check(RotationWalk{x, 0, size[1] / 2, 0, first.C, first.S}, width, "a short row");
                }
            EXPECT_EQ(fetched.status, 1);
            V_ReleaseBitmap(&h);
            V_FreeBitmap(&h);
        }
}
