// Quarter and half turns of raw DIB-layout buffers against numpy's rot90 of the
// unpacked pixels, at every depth, on random buffers and on real pictures.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "src/kernel/c/krn/common/rotateraw.h"
#include "src/kernel/c/krn/common/bitmaphandle.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"
#include "tests/support/pictures.h"

namespace {

// Turns are checked in two ways. AddTurns runs the two quarter turns and the half turn on one
// source and records the input with the destination before and after, for a Python script to
// judge; other tests compute the expected bytes themselves or compare a turn made in bands with
// one made whole. A quarter turn swaps the sides, so a w x h source needs a destination of w rows,
// each h pixels long. The remaining tests cover refused arguments and the release of a row array.
const int kDepths[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64};

// Bytes per row, rounded up to a multiple of 4: 5 pixels of 8 bits give (40 + 31) >> 3 = 8.
// Widening before the multiplication keeps the bit count from overflowing an int.
size_t Stride(int width, int bpp) { return (((size_t)width * bpp + 31) >> 3) & ~(size_t)3; }

// Kind 0 and 1: rotate_raw_buffer with that direction; 2: turn_dib_180.
void AddTurns(RowRecords* records, int bpp, int w, int h, const std::vector<uint8_t>& src, uint32_t seed) {
    for (int kind = 0; kind < 3; ++kind) {
        // The half turn keeps the source's shape; the quarter turns have h pixels to a row and w
        // rows.
        const size_t bytes = kind == 2 ? Stride(w, bpp) * h : Stride(h, bpp) * w;
        // The destination starts as random bytes and is recorded in that state too, so the
        // reference can tell bytes the turn wrote from bytes it left alone.
        std::vector<uint8_t> before = RandomBytes(bytes, seed + kind), after = before;
        int status = kind == 2 ? turn_dib_180(src.data(), after.data(), w, h, bpp)
                               : rotate_raw_buffer(src.data(), after.data(), kind, w, h, bpp);
        ASSERT_EQ(status, 1) << bpp << " bits " << w << " x " << h << " kind " << kind;
        for (int64_t v : {kind, bpp, w, h}) records->Field(v);
        records->Block(src);
        records->Block(before);
        records->Block(after);
    }
}

}  // namespace

TEST(RawTurns, EveryDepthEqualsRot90) {
    REQUIRE_REFERENCE();
    RowRecords records;
    const int sizes[][2] = {{1, 1}, {3, 2}, {10, 3}, {2, 9}, {13, 5}, {17, 13}, {8, 16}, {33, 7}, {5, 40}, {70, 46}};
    uint32_t seed = 100;
    for (int bpp : kDepths)
        for (auto& s : sizes) {
            AddTurns(&records, bpp, s[0], s[1], RandomBytes(Stride(s[0], bpp) * s[1], seed), seed + 7);
            // AddTurns uses its seed plus 0 to 2, here seed + 7 to seed + 9. A step of 11
            // therefore never gives two buffers the same seed.
            seed += 11;
        }
    // Real pictures: rose: as 24-bit rows, wizard: as 8-bit grey and as a 1-bit threshold.
    pictures::Picture rose, wizard;
    ASSERT_TRUE(pictures::Load("rose:", "bgr", &rose));
    ASSERT_TRUE(pictures::Load("wizard:", "gray", &wizard));
    // The vectors start at zero, which leaves the row padding zero and lets the 1-bit rows be
    // built by OR alone.
    std::vector<uint8_t> rgb(Stride(rose.width, 24) * rose.height), grey(Stride(wizard.width, 8) * wizard.height),
        bits(Stride(wizard.width, 1) * wizard.height);
    for (int y = 0; y < rose.height; ++y)
        std::copy(rose.Row(y), rose.Row(y) + rose.width * 3, rgb.begin() + y * Stride(rose.width, 24));
    for (int y = 0; y < wizard.height; ++y)
        for (int x = 0; x < wizard.width; ++x) {
            uint8_t v = wizard.Row(y)[x];
            grey[y * Stride(wizard.width, 8) + x] = v;
            // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
            if (v > 128) bits[y * Stride(wizard.width, 1) + x / 8] |= (uint8_t)(0x80 >> (x % 8));
        }
    AddTurns(&records, 24, rose.width, rose.height, rgb, 1);
    AddTurns(&records, 8, wizard.width, wizard.height, grey, 2);
    AddTurns(&records, 1, wizard.width, wizard.height, bits, 3);
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/rotateraw_ref.py", records.Save("raw-turns.bin"));
}

TEST(RawTurns, RefusesBadArguments) {
    std::vector<uint8_t> a(4096), b(4096);
    // The last two entries describe 8 GiB buffers: 1 << 28 pixels of 64 bits make a row of 2^31
    // bytes, and there are 4 such rows. They must be refused from the sizes alone, before a byte
    // is read.
    struct { const void* src; void* dst; int w, h, bpp; } bad[] = {
        {nullptr, b.data(), 4, 4, 8}, {a.data(), nullptr, 4, 4, 8},
        {a.data(), b.data(), -4, 4, 8}, {a.data(), b.data(), -1, 1, 24},  // negative copy lengths
        {a.data(), b.data(), 4, 0, 8}, {a.data(), b.data(), 0, 4, 8}, {a.data(), b.data(), 4, -2, 8},
        {a.data(), b.data(), 4, 4, 9}, {a.data(), b.data(), 4, 4, 0},
        {a.data(), b.data(), 1 << 28, 4, 64}, {a.data(), b.data(), 4, 1 << 28, 64},  // no such buffer
    };
    for (auto& c : bad) {
        EXPECT_EQ(rotate_raw_buffer(c.src, c.dst, 1, c.w, c.h, c.bpp), -13) << c.w << " x " << c.h << " " << c.bpp;
        EXPECT_EQ(turn_dib_180(c.src, c.dst, c.w, c.h, c.bpp), -13) << c.w << " x " << c.h << " " << c.bpp;
    }
    // Every refused call above that had a destination was given b, so one comparison after the
    // loop covers them all.
    EXPECT_EQ(std::vector<uint8_t>(4096), b) << "a refused turn writes nothing";
    // The picture takes 16 bytes and the destination starts 8 bytes in, so half of the source
    // would be overwritten while being read.
    EXPECT_EQ(turn_dib_180(a.data(), a.data() + 8, 4, 4, 8), -13) << "overlapping buffers";
}

TEST(RawTurns, FreeRowArray) {
    BitmapHandle bitmap = {};
    bitmap.Height = 3;
    // Row 1 is never assigned, so the test depends on the array arriving cleared: free_row_array
    // has to pass over a null row between two allocated ones.
    void** rows = (void**)kernel_allocator(KERNEL_MEMORY_HEAP, 1, 3, sizeof(void*), "test");
    ASSERT_NE(rows, nullptr);
    rows[0] = kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, 16, "test");
    rows[2] = kernel_allocator(KERNEL_MEMORY_HEAP, 0, 1, 16, "test");
    EXPECT_EQ(free_row_array(rows, &bitmap), 0);
    EXPECT_EQ(free_row_array(nullptr, &bitmap), 0);
}

// Bands of destination columns compose into the whole turn; bands that would
// split a byte of 1- or 4-bit columns, leave the height or outgrow a stride
// are refused.
TEST(RawTurns, ColumnBands) {
    for (int bpp : kDepths)
        for (int direction : {0, 1}) {
            // The 21 destination columns split into bands of 8, 8 and 5. Eight columns fill whole
            // bytes at every depth, and the short last band is allowed because it ends at the
            // height.
            const int w = 11, h = 21;
            const std::vector<uint8_t> src = RandomBytes(Stride(w, bpp) * h, (uint32_t)bpp);
            // Both buffers start at zero, so the comparison below also covers padding bits that
            // neither turn writes.
            std::vector<uint8_t> whole(Stride(h, bpp) * w), banded(whole.size());
            ASSERT_EQ(rotate_raw_buffer(src.data(), whole.data(), direction, w, h, bpp), 1);
            for (int c = 0; c < h; c += 8)
                ASSERT_EQ(rotate_raw_columns(src.data(), Stride(w, bpp), banded.data(), Stride(h, bpp), direction, w, h,
                                             bpp, c, c + 8 < h ? 8 : h - c), 1) << bpp << " bits, band " << c;
            EXPECT_EQ(banded, whole) << bpp << " bits, direction " << direction;
        }
    std::vector<uint8_t> a(4096), b(4096);
    // The source is 8 x 16, so destination rows are 16 pixels long. At 1 bit a band may neither
    // start at column 4 nor stop at column 4; at 8 bits 17 columns pass the height, and strides of
    // 7 and 15 are one byte short of a row.
    struct { int bpp, first, count; size_t srcStride, dstStride; } bad[] = {
        {1, 4, 8, 4, 4}, {1, 0, 4, 4, 4}, {4, 1, 2, 4, 4}, {8, 0, 17, 16, 16}, {8, -1, 2, 16, 16},
        {8, 0, -1, 16, 16}, {8, 0, 4, 7, 16}, {8, 0, 4, 16, 15},
    };
    for (auto& c : bad)
        EXPECT_EQ(rotate_raw_columns(a.data(), c.srcStride, b.data(), c.dstStride, 1, 8, 16, c.bpp, c.first, c.count),
                  -13)
            << c.bpp << " bits, band " << c.first << "+" << c.count;
    EXPECT_EQ(rotate_raw_columns(a.data(), 4, b.data(), 4, 1, 8, 16, 1, 8, 8), 1) << "a band ending at the height";
}

TEST(RawTurns, WholeByteDepthsAcrossTileEdges) {
    // Sizes on both sides of the 16, 32, 64 and 128-pixel tiles, whole and in
    // 64-column bands: every pixel where the turn puts it (clockwise
    // D(x, y) = S(y, H - 1 - x), counter-clockwise D(x, y) = S(W - 1 - y, x)),
    // the destination's row padding untouched.
    const int sizes[][2] = {{1, 129}, {129, 1}, {63, 65}, {65, 63}, {127, 130}, {130, 127}, {64, 128}, {17, 33}};
    for (int bpp : {8, 16, 24, 32, 48, 64})
        for (auto& s : sizes)
            for (int direction : {0, 1})
                for (bool bands : {false, true}) {
                    const int w = s[0], h = s[1], e = bpp / 8;
                    const size_t srcStride = Stride(w, bpp), dstStride = Stride(h, bpp);
                    const std::vector<uint8_t> src = RandomBytes(srcStride * h, (uint32_t)(w * 31 + h + bpp));
                    // The destination and the expected buffer start with the same filler, so a
                    // write into the row padding shows up as a difference.
                    std::vector<uint8_t> dst(dstStride * w, 0xA5);
                    if (!bands) {
                        ASSERT_EQ(rotate_raw_buffer(src.data(), dst.data(), direction, w, h, bpp), 1);
                    } else {
                        for (int c = 0; c < h; c += 64)
                            ASSERT_EQ(rotate_raw_columns(src.data(), srcStride, dst.data(), dstStride, direction, w, h,
                                                         bpp, c, h - c < 64 ? h - c : 64), 1);
                    }
                    std::vector<uint8_t> want(dst.size(), 0xA5);
                    // The destination is w rows of h pixels, hence y runs over w and x over h.
                    for (int y = 0; y < w; ++y)
                        for (int x = 0; x < h; ++x) {
                            // For 63 x 65, the destination's top left pixel comes from S(0, 64),
                            // the bottom left, when direction is 1, and from S(62, 0), the top
                            // right, when it is 0.
                            const int sx = direction ? y : w - 1 - y, sy = direction ? h - 1 - x : x;
                            memcpy(&want[y * dstStride + (size_t)x * e], &src[sy * srcStride + (size_t)sx * e], e);
                        }
                    ASSERT_EQ(dst, want) << bpp << " bits " << w << " x " << h << " direction " << direction
                                         << (bands ? " in bands" : "");
                }
}
