// Fixed-point filter stages on hand-made rows: the centring and ramps of
// linear enlargement, calls on pieces of a row, the wide differences of the
// 16-bit signed and 32-bit stages, and the u32 reduction. Whole pictures go
// through the driver in arearesample_test.cpp. Then the edge rows and sum widths
// of the area reduction passes.
#include <gtest/gtest.h>
#include <vector>
#include "src/kernel/c/krn/common/areapasses.h"
#include "src/kernel/c/krn/common/filterstages.h"

namespace {

template <class T>
std::vector<T> Enlarge(int F, std::vector<T> src, int dstLen, int channels = 1, int x0 = 0, int count = -1,
                       int acc0 = 0) {
    const int srcLen = (int)src.size() / channels;
    if (count < 0) count = dstLen;
    std::vector<T> out((size_t)count * channels + 4, (T)0x5A);
    const T* from = src.data() + (size_t)x0 * channels;
    const int q = dstLen / srcLen, r = dstLen % srcLen;
    auto call = [&](auto stage) { stage(x0, q, acc0, r, from, out.data(), count, srcLen, dstLen, 1, channels); };
    if constexpr (std::is_same_v<T, uint8_t>) {
        if (F == 12) filter_stage_u8<12>(x0, q, acc0, r, from, out.data(), count, srcLen, dstLen, 1, channels, 0);
        else filter_stage_u8<10>(x0, q, acc0, r, from, out.data(), count, srcLen, dstLen, 1, channels, 0);
    } else if constexpr (std::is_same_v<T, int16_t>) {
        call(F == 12 ? filter_stage_i16<12> : filter_stage_i16<10>);
    } else {
        call(F == 12 ? filter_stage_u32<12> : filter_stage_u32<10>);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[(size_t)count * channels + i], (T)0x5A) << "written past count";
    out.resize((size_t)count * channels);
    return out;
}

typedef std::vector<uint8_t> Row8;

}  // namespace

TEST(FilterStages, EnlargementCentresAndRamps) {
    for (int F : {12, 10}) {
        // 0 and 255 to 8 pixels: the first held for 2 extra pixels, then
        // floor(k x 255 / 4), then the last to the end; descending floors too.
        EXPECT_EQ(Enlarge<uint8_t>(F, {0, 255}, 8), (Row8{0, 0, 0, 63, 127, 191, 255, 255}));
        EXPECT_EQ(Enlarge<uint8_t>(F, {255, 0}, 8), (Row8{255, 255, 255, 191, 127, 63, 0, 0}));
        // Equal lengths copy; one pixel fills the row.
        EXPECT_EQ(Enlarge<uint8_t>(F, {9, 200, 3, 77}, 4), (Row8{9, 200, 3, 77}));
        EXPECT_EQ(Enlarge<uint8_t>(F, {42}, 5), (Row8{42, 42, 42, 42, 42}));
        // Three channels each ramp on their own.
        EXPECT_EQ(Enlarge<uint8_t>(F, {0, 100, 255, 255, 0, 255}, 4, 3),
                  (Row8{0, 100, 255, 0, 100, 255, 127, 50, 255, 255, 0, 255}));
    }
    // A call with x0 > 0 starts with the segment at the source address and
    // holds nothing: 50 and 90 of 10, 50, 90 by 2, then the last pixel.
    EXPECT_EQ(Enlarge<uint8_t>(12, {10, 50, 90}, 6, 1, 1, 4), (Row8{50, 70, 90, 90}));
    // The 10-bit build works whole rows: it centres whatever x0 says.
    EXPECT_EQ(Enlarge<uint8_t>(10, {0, 255}, 8, 1, 0, 8, 1), (Row8{0, 0, 0, 63, 127, 191, 255, 255}));
    // A short call keeps its last pixel for the first ramp step; the 8-bit
    // colour stage writes copies only.
    EXPECT_EQ(Enlarge<uint8_t>(12, {0, 255}, 8, 1, 0, 3), (Row8{0, 0, 63}));
    EXPECT_EQ(Enlarge<uint8_t>(12, {0, 255}, 8, 1, 0, 1), (Row8{0}));
    EXPECT_EQ(Enlarge<uint8_t>(12, {0, 0, 0, 255, 255, 255}, 8, 3, 0, 3), (Row8(9, 0)));
    // Differences over the whole 16-bit signed and 32-bit ranges.
    EXPECT_EQ(Enlarge<int16_t>(12, {-32768, 32767}, 4), (std::vector<int16_t>{-32768, -32768, -1, 32767}));
    EXPECT_EQ(Enlarge<int16_t>(10, {32767, -32768}, 4), (std::vector<int16_t>{32767, 32767, -1, -32768}));
    EXPECT_EQ(Enlarge<uint32_t>(12, {0, 0xFFFFFFFFu}, 4), (std::vector<uint32_t>{0, 0, 0x7FFFFFFFu, 0xFFFFFFFFu}));
    EXPECT_EQ(Enlarge<uint32_t>(10, {0xFFFFFFFFu, 1}, 4), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 1}));
}

TEST(FilterStages, ReductionAndRefusals) {
    // u32 rows: 0, 100, 200 to 2 pixels give 33 and 166 in both builds, the
    // first pixel starting at the source address whatever acc0 is.
    const uint32_t row[] = {0, 100, 200};
    for (int acc0 : {0, 1}) {
        uint32_t out[2] = {};
        filter_stage_u32<12>(0, 1, acc0, 1, row, out, 2, 3, 2, 0, 1);
        EXPECT_EQ(out[0], 33u);
        EXPECT_EQ(out[1], 166u);
        filter_stage_u32<10>(0, 1, acc0, 1, row, out, 2, 3, 2, 0, 1);
        EXPECT_EQ(out[0], 33u);
        EXPECT_EQ(out[1], 166u);
    }
    // Halving and whole ratios go to the box averages (u8: 10, 20, 30, 41 ->
    // 15, 35; u16 4 channels with alpha: transparent black and opaque white).
    const uint8_t r8[] = {10, 20, 30, 41};
    uint8_t o8[2] = {};
    filter_stage_u8<12>(0, 2, 0, 0, r8, o8, 2, 4, 2, 0, 1, 0);
    EXPECT_EQ(o8[0], 15);
    EXPECT_EQ(o8[1], 35);
    const uint16_t px[] = {0, 0, 0, 0, 65535, 65535, 65535, 65535};
    uint16_t o16[4] = {};
    filter_stage_u16<10>(0, 2, 0, 0, px, o16, 1, 2, 1, 0, 4, 1);
    EXPECT_EQ(o16[0], 65534);  // 65535 x 65536 / 65537
    EXPECT_EQ(o16[3], 32767);
    // Calls outside the preconditions write nothing.
    uint8_t keep[4] = {1, 2, 3, 4};
    filter_stage_u8<12>(0, 0, 0, 0, r8, keep, 4, 4, 4, 1, 1, 0);    // intStep 0
    filter_stage_u8<12>(0, 1, 0, 0, r8, keep, 4, 2, 4, 0, 1, 0);    // reduction to a longer row
    filter_stage_u8<12>(5, 1, 0, 0, r8, keep, 4, 4, 4, 1, 1, 0);    // x0 past the row
    filter_stage_u8<12>(0, 1, 0, 0, nullptr, keep, 4, 4, 4, 1, 1, 0);
    EXPECT_EQ(std::vector<uint8_t>(keep, keep + 4), (Row8{1, 2, 3, 4}));
}

TEST(FilterStages, WholeRatiosOfColourRowsOfEveryLength) {
    // 8-bit rows of 3 and 4 channels by 2, 4 and 8 take vector paths with
    // their own ends: every destination length up to 40 pixels equals the sum
    // of the n source samples shifted by log2 n, and nothing past the row is
    // written.
    uint32_t x = 99;
    for (int channels : {3, 4})
        for (int n : {2, 4, 8})
            for (int count = 1; count <= 40; ++count) {
                const int srcLen = count * n;
                Row8 src((size_t)srcLen * channels);
                for (auto& b : src) b = (uint8_t)((x = x * 1103515245 + 12345) >> 24);
                Row8 out((size_t)count * channels + 16, 0x5A), expected(out);
                for (int p = 0; p < count; ++p)
                    for (int c = 0; c < channels; ++c) {
                        int sum = 0;
                        for (int k = 0; k < n; ++k) sum += src[((size_t)p * n + k) * channels + c];
                        expected[(size_t)p * channels + c] = (uint8_t)(sum >> (n == 2 ? 1 : n == 4 ? 2 : 3));
                    }
                filter_stage_u8<12>(0, n, 0, 0, src.data(), out.data(), count, srcLen, count, 0, channels, 0);
                ASSERT_EQ(out, expected) << channels << " channels, n " << n << ", " << count << " pixels";
            }
}

TEST(AreaPasses, EdgeRowsAndSumWidths) {
    // Edge rows add sample x w; with alpha weighting the colour takes
    // (a + 1) x w in full (not shifted as in the row kernels), the alpha a x w.
    BitmapHandle plain{}, signedSource{};
    signedSource.Flags = BITMAP_SIGNED;
    const uint8_t rgba[] = {10, 20, 30, 0, 200, 100, 50, 255};
    uint32_t sums[8] = {}, weights[2] = {};
    accumulate_edge_row_u32(&plain, sums, rgba, 8, 8, 4, 1, 2048, weights);
    EXPECT_EQ(sums[0], 10u * 2048);
    EXPECT_EQ(sums[3], 0u);
    EXPECT_EQ(weights[0], 2048u);
    EXPECT_EQ(sums[4], 200u * 256 * 2048);
    EXPECT_EQ(sums[7], 255u * 2048);
    EXPECT_EQ(weights[1], 256u * 2048);
    const int16_t grey[] = {-3, 7};
    int64_t wide[2] = {};
    accumulate_edge_row_s64(&signedSource, wide, grey, 2, 16, 1, 0, 4096, nullptr);
    EXPECT_EQ(wide[0], -3 * 4096);
    EXPECT_EQ(wide[1], 7 * 4096);
    // 64-bit sums from qy + 2 >= 2^(24 - F) for 8-bit colour, 2^(16 - F) for
    // 16-bit samples and alpha-weighted 8-bit ones; always for 32-bit samples
    // and alpha-weighted 16-bit ones.
    EXPECT_FALSE(area_pass_needs_64(12, 8, 3, 0, 0, 4093));
    EXPECT_TRUE(area_pass_needs_64(12, 8, 3, 0, 0, 4094));
    EXPECT_TRUE(area_pass_needs_64(10, 8, 3, 0, 0, 16382));
    EXPECT_FALSE(area_pass_needs_64(12, 8, 4, 1, 0, 13));
    EXPECT_TRUE(area_pass_needs_64(12, 8, 4, 1, 0, 14));
    EXPECT_FALSE(area_pass_needs_64(10, 16, 1, 0, 1, 61));
    EXPECT_TRUE(area_pass_needs_64(10, 16, 1, 0, 1, 62));
    EXPECT_TRUE(area_pass_needs_64(12, 16, 4, 1, 0, 1));
    EXPECT_TRUE(area_pass_needs_64(12, 32, 1, 0, 0, 1));
}
