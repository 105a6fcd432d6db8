// Area-averaging row kernels against a numpy model of the fixed-point steps
// (truncating, reads clamped to the last source sample), for every sample type,
// both fraction widths and both sum widths, on random and picture rows.
#include <gtest/gtest.h>
#include <vector>
#include "src/kernel/c/krn/common/areakernels.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"
#include "tests/support/pictures.h"

namespace {

// Sample kinds as the records name them: 8, 16, -16 (signed), 32.
template <class T>
constexpr int Kind() {
    return std::is_same_v<T, uint8_t> ? 8 : std::is_same_v<T, uint16_t> ? 16 : std::is_same_v<T, int16_t> ? -16 : 32;
}

struct Call {
    int F = 12, sums = 32, channels = 1, alpha = 0;
    int srcLen = 0, dstLen = 0, count = -1, acc0 = 0;
    int box = 0;  // call the box kernel directly
};

template <class T>
void Reduce(const Call& c, const T* src, T* dst, int count) {
    const int q = c.srcLen / c.dstLen, r = c.srcLen % c.dstLen;
    if constexpr (std::is_same_v<T, uint32_t>) {
        if (c.box) box_row_u32(src, dst, count, c.srcLen, c.dstLen);
        else if (c.F == 12) area_row_u32<12>(src, dst, count, c.srcLen, c.dstLen);
        else area_row_u32<10>(src, dst, count, c.srcLen, c.dstLen);
        return;
    }
#define VORN_AREA_CALL(F, S)                                                                                 \
    if constexpr (std::is_same_v<T, uint8_t>)                                                                \
        area_row_u8<F, S>(q, c.acc0, r, src, dst, count, c.srcLen, c.dstLen, c.channels, c.alpha);           \
    else if constexpr (std::is_same_v<T, uint16_t>)                                                          \
        area_row_u16<F, S>(q, c.acc0, r, src, dst, count, c.srcLen, c.dstLen, c.channels, c.alpha);          \
    else if constexpr (std::is_same_v<T, int16_t>)                                                           \
        area_row_i16<F, S>(q, c.acc0, r, src, dst, count, c.srcLen, c.dstLen, c.channels);
    if (c.box) {
        if constexpr (std::is_same_v<T, uint8_t>) box_row_u8(src, dst, count, c.srcLen, c.dstLen, c.channels, c.alpha);
        if constexpr (std::is_same_v<T, uint16_t>) box_row_u16(src, dst, count, c.srcLen, c.dstLen, c.channels, c.alpha);
        if constexpr (std::is_same_v<T, int16_t>) box_row_i16(src, dst, count, c.srcLen, c.dstLen, c.channels);
    } else if (c.F == 12 && c.sums == 32) {
        VORN_AREA_CALL(12, AREA_SUMS_32)
    } else if (c.F == 12) {
        VORN_AREA_CALL(12, AREA_SUMS_64)
    } else if (c.sums == 32) {
        VORN_AREA_CALL(10, AREA_SUMS_32)
    } else {
        VORN_AREA_CALL(10, AREA_SUMS_64)
    }
#undef VORN_AREA_CALL
}

int Channels(const Call& c) { return c.channels == 3 || c.channels == 4 ? c.channels : 1; }

// Runs one call on a row of srcLen pixels followed by 8 sentinel pixels, which
// no read may reach; records it for the model.
template <class T>
void AddCall(RowRecords* records, Call c, std::vector<T> row) {
    const int ch = Channels(c), count = c.count < 0 ? c.dstLen : c.count;
    row.resize((size_t)c.srcLen * ch);
    std::vector<T> padded = row;
    padded.resize(row.size() + 8 * ch, std::numeric_limits<T>::max() / 2 + 7);
    std::vector<T> out((size_t)count * ch + 8, (T)0x5A);
    Reduce<T>(c, padded.data(), out.data(), count);
    for (int64_t v : {Kind<T>(), c.F, c.sums, c.channels, c.alpha, c.srcLen, c.dstLen, count, c.acc0, c.box})
        records->Field(v);
    records->Block(row);
    records->Block(out);
}

template <class T>
std::vector<T> RandomRow(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<T> v(n);
    for (auto& s : v) s = (T)g();
    return v;
}

}  // namespace

TEST(AreaKernels, EqualTheFixedPointModel) {
    REQUIRE_REFERENCE();
    RowRecords records;
    const int ratios[][2] = {{3, 2}, {10, 4}, {333, 257}, {400, 300}, {100, 37}, {7, 3},
                             {5, 4}, {10, 5}, {12, 4}, {9, 3}, {9001, 10}, {16, 2}, {300, 299}};
    uint32_t seed = 1;
    for (int F : {12, 10})
        for (int sums : {32, 64})
            for (auto& r : ratios) {
                const int s = r[0], d = r[1];
                for (int ch : {1, 3, 4}) {
                    for (int alpha : {0, 1}) {
                        if (alpha && ch != 4) continue;
                        Call c{F, sums, ch, alpha, s, d};
                        AddCall<uint8_t>(&records, c, RandomRow<uint8_t>((size_t)s * ch, seed++));
                        AddCall<uint16_t>(&records, c, RandomRow<uint16_t>((size_t)s * ch, seed++));
                        if (!alpha) AddCall<int16_t>(&records, c, RandomRow<int16_t>((size_t)s * ch, seed++));
                    }
                }
                if (sums == 32) AddCall<uint32_t>(&records, Call{F, 64, 1, 0, s, d}, RandomRow<uint32_t>(s, seed++));
                // A piece: a start accumulator and fewer pixels than the row holds.
                if (F == 12 && d > 2) {
                    Call c{F, sums, 3, 0, s, d, d / 2, d / 3};
                    AddCall<uint8_t>(&records, c, RandomRow<uint8_t>((size_t)s * 3, seed++));
                    AddCall<int16_t>(&records, c, RandomRow<int16_t>((size_t)s * 3, seed++));
                }
            }
    // Whole ratios straight into the box kernels.
    for (auto& r : {std::pair<int, int>{8, 4}, {30, 10}, {15, 5}, {64, 1}})
        for (int ch : {1, 4}) {
            Call c{12, 32, ch, ch == 4, r.first, r.second};
            c.box = 1;
            AddCall<uint8_t>(&records, c, RandomRow<uint8_t>((size_t)r.first * ch, seed++));
            AddCall<uint16_t>(&records, c, RandomRow<uint16_t>((size_t)r.first * ch, seed++));
            AddCall<uint32_t>(&records, Call{12, 64, 1, 0, r.first, r.second, -1, 0, 1}, RandomRow<uint32_t>(r.first, seed++));
        }
    // The rounded step drifts past the exact ratio: the last destination pixels
    // reach the end of the row early and must repeat the last sample.
    AddCall<uint8_t>(&records, Call{10, 32, 1, 0, 10000, 9001}, RandomRow<uint8_t>(10000, seed++));
    AddCall<uint8_t>(&records, Call{12, 64, 3, 0, 100000, 60000}, RandomRow<uint8_t>(300000, seed++));
    AddCall<int16_t>(&records, Call{10, 64, 1, 0, 10000, 9001}, RandomRow<int16_t>(10000, seed++));
    AddCall<uint16_t>(&records, Call{10, 32, 4, 1, 10000, 9001}, RandomRow<uint16_t>(40000, seed++));
    AddCall<uint32_t>(&records, Call{10, 64, 1, 0, 10000, 9001}, RandomRow<uint32_t>(10000, seed++));
    // Rows longer than the 32-bit step allows (srcLen x 2^F above 2^31).
    AddCall<uint8_t>(&records, Call{12, 32, 1, 0, 600000, 7}, RandomRow<uint8_t>(600000, seed++));
    AddCall<uint16_t>(&records, Call{12, 64, 3, 0, 600000, 999}, RandomRow<uint16_t>(1800000, seed++));
    AddCall<int16_t>(&records, Call{10, 32, 1, 0, 2100001, 1000}, RandomRow<int16_t>(2100001, seed++));
    // Rows of real pictures: wizard: in 8- and 16-bit colour, logo: with its alpha.
    struct Source { const char* args; const char* map; int depth; int channels; } sources[] = {
        {"wizard:", "bgr", 8, 3}, {"wizard:", "bgr", 16, 3}, {"logo: -alpha set -channel A -fx 'i/w' +channel", "bgra", 8, 4},
        {"logo: -alpha set -channel A -fx 'j/h' +channel", "bgra", 16, 4}};
    for (const Source& s : sources) {
        pictures::Picture p;
        ASSERT_TRUE(pictures::Load(s.args, s.map, &p, s.depth)) << s.args;
        ASSERT_EQ(p.channels, s.channels);
        for (int y = 0; y < p.height; y += 97)
            for (int d : {p.width / 2, p.width / 3, p.width * 3 / 4, 257}) {
                Call c{12, 32, s.channels, s.channels == 4, p.width, d};
                if (s.depth == 8) AddCall<uint8_t>(&records, c, std::vector<uint8_t>(p.Row(y), p.Row(y) + p.width * s.channels));
                else {
                    const uint16_t* row = (const uint16_t*)p.Row(y);
                    AddCall<uint16_t>(&records, c, std::vector<uint16_t>(row, row + p.width * s.channels));
                }
            }
    }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/areakernels_ref.py", records.Save("area-rows.bin"));
}

TEST(AreaKernels, SmallRows) {
    uint8_t out[8] = {};
    const uint8_t halves[] = {10, 20, 30, 41};
    area_row_u8<12>(2, 0, 0, halves, out, 2, 4, 2, 1, 0);
    EXPECT_EQ(out[0], 15);
    EXPECT_EQ(out[1], 35);
    const uint8_t thirds[] = {1, 2, 4};
    area_row_u8<12>(3, 0, 0, thirds, out, 1, 3, 1, 1, 0);
    EXPECT_EQ(out[0], 2);
    const uint8_t ramp[] = {0, 100, 200};
    for (auto run : {&area_row_u8<12, AREA_SUMS_32>, &area_row_u8<12, AREA_SUMS_64>}) {
        run(1, 0, 1, ramp, out, 2, 3, 2, 1, 0);
        EXPECT_EQ(out[0], 33);
        EXPECT_EQ(out[1], 166);
    }
    const uint32_t ramp32[] = {0, 100, 200};
    uint32_t out32[2];
    area_row_u32<12>(ramp32, out32, 2, 3, 2);
    EXPECT_EQ(out32[0], 33u);
    EXPECT_EQ(out32[1], 166u);
    // Alpha weighting: a transparent black pixel hardly tints an opaque white one.
    const uint8_t pair[] = {0, 0, 0, 0, 255, 255, 255, 255};
    area_row_u8<12>(2, 0, 0, pair, out, 1, 2, 1, 4, 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{254, 254, 254, 127}));
    const uint8_t three[] = {0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255};
    area_row_u8<12>(1, 0, 1, three, out, 2, 3, 2, 4, 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{253, 253, 253, 85, 255, 255, 255, 255}));
    const int16_t negative[] = {-1, -2};
    int16_t out16[1];
    area_row_i16<12>(2, 0, 0, negative, out16, 1, 2, 1, 1);
    EXPECT_EQ(out16[0], -1);
    // Arguments outside the kernels' preconditions write nothing.
    uint8_t keep[2] = {7, 7};
    area_row_u8<12>(1, 0, 1, ramp, keep, 2, 2, 3, 1, 0);  // srcLen below dstLen
    area_row_u8<12>(1, 5, 1, ramp, keep, 2, 3, 2, 1, 0);  // accumulator past dstLen
    area_row_u8<12>(1, 0, 1, nullptr, keep, 2, 3, 2, 1, 0);
    box_row_u8(ramp, keep, 2, 3, 0, 1, 0);
    EXPECT_EQ(keep[0], 7);
    EXPECT_EQ(keep[1], 7);
}

TEST(AreaKernels, RampStepsEqualTheFloorFormula) {
    // Every pair of 8-bit samples (plus a tail of 7 past the vectors) at the
    // first, middle and last step of every span up to 260: 1 and 2, the 16-bit
    // reciprocals and the spans past them.
    const size_t n = 65536 + 7;
    std::vector<uint8_t> a(n), b(n), out(n);
    for (size_t i = 0; i < n; ++i) {
        a[i] = (uint8_t)i;
        b[i] = (uint8_t)(i >> 8);
    }
    for (uint32_t span = 1; span <= 260; ++span)
        for (uint32_t k : {0u, 1u, span / 2, span - 1}) {
            if (k >= span) continue;
            lerp_u8(a.data(), b.data(), out.data(), (uint32_t)n, k, span);
            for (size_t i = 0; i < n; ++i) {
                const int d = (int)k * (b[i] - a[i]), s = (int)span;
                const int want = a[i] + (d >= 0 ? d / s : -((-d + s - 1) / s));
                ASSERT_EQ(out[i], want) << "span " << span << " k " << k << " a " << (int)a[i] << " b " << (int)b[i];
            }
        }
    // In place: the first row becomes the ramp step.
    std::vector<uint8_t> same = a;
    lerp_u8(same.data(), b.data(), same.data(), (uint32_t)n, 2, 7);
    lerp_u8(a.data(), b.data(), out.data(), (uint32_t)n, 2, 7);
    EXPECT_EQ(same, out);
}

TEST(AreaKernels, WideSumsForLongRatios) {
    // Whole ratios beyond what 32-bit box sums hold: 70,000 u16 samples of 65535.
    std::vector<uint16_t> full16(140000, 65535), out16(2);
    box_row_u16(full16.data(), out16.data(), 2, 140000, 2, 1, 0);
    EXPECT_EQ(out16, (std::vector<uint16_t>{65535, 65535}));
    area_row_u16<12>(70000, 0, 0, full16.data(), out16.data(), 2, 140000, 2, 1, 0);
    EXPECT_EQ(out16, (std::vector<uint16_t>{65535, 65535}));
    std::vector<int16_t> low16(140000, -32768), outI(2);
    box_row_i16(low16.data(), outI.data(), 2, 140000, 2, 1);
    EXPECT_EQ(outI, (std::vector<int16_t>{-32768, -32768}));
    // Ratios above 2^20 overflow even 64-bit weighted sums of 32-bit samples and
    // of alpha-weighted 16-bit colour.
    const int len = 2200001;
    std::vector<uint32_t> full32(len, 0xFFFFFFFFu), out32(2);
    area_row_u32<12>(full32.data(), out32.data(), 2, len, 2);
    EXPECT_EQ(out32, (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}));
    std::vector<uint16_t> rgba((size_t)len * 4, 65535), outA(8);
    area_row_u16<12, AREA_SUMS_64>(len / 2, 0, 1, rgba.data(), outA.data(), 2, len, 2, 4, 1);
    EXPECT_EQ(outA, std::vector<uint16_t>(8, 65535));
}
