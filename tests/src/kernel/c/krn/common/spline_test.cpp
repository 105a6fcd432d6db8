// Cubic-spline row kernels against a float32 numpy model of their equations
// (exact) and against scipy's natural cubic spline (within the rounding bound).
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "src/kernel/c/krn/common/spline.h"
#include "tests/src/kernel/c/krn/common/rowrecords.h"
#include "tests/support/pictures.h"

namespace {

// The value goes out as the first field of each record and tells the reader which layout follows,
// so a renumbering here has to be matched in spline_ref.py.
enum Record { SECOND_DERIVATIVES = 0, COEFFICIENTS = 1, ALONG_ROW = 2, BETWEEN_ROWS = 3 };

// The sample type as one number: the bit count, negative for signed samples, so int16_t gives -16.
// A type outside the first three falls through to 32 without a complaint.
template <class T>
constexpr int Kind() {
    return std::is_same_v<T, uint8_t> ? 8 : std::is_same_v<T, uint16_t> ? 16 : std::is_same_v<T, int16_t> ? -16 : 32;
}

// if constexpr drops the calls that don't fit T, which would not compile with its pointer types. A
// type outside the four compiles to an empty body that writes nothing.
template <class T>
void SecondDerivatives(const T* s, int n, float* y2, float* u, int ch) {
    if constexpr (std::is_same_v<T, uint8_t>) spline_second_derivatives_u8(s, n, y2, u, ch);
    if constexpr (std::is_same_v<T, uint16_t>) spline_second_derivatives_u16(s, n, y2, u, ch);
    if constexpr (std::is_same_v<T, int16_t>) spline_second_derivatives_i16(s, n, y2, u, ch);
    if constexpr (std::is_same_v<T, uint32_t>) spline_second_derivatives_u32(s, n, y2, u, ch);
}

template <class T>
void Coefficients(int count, const T* a, const T* b, const T* c, const T* d, float* y2b, float* y2c) {
    if constexpr (std::is_same_v<T, uint8_t>) spline_row_coefficients_u8(count, a, b, c, d, y2b, y2c);
    if constexpr (std::is_same_v<T, uint16_t>) spline_row_coefficients_u16(count, a, b, c, d, y2b, y2c);
    if constexpr (std::is_same_v<T, int16_t>) spline_row_coefficients_i16(count, a, b, c, d, y2b, y2c);
    if constexpr (std::is_same_v<T, uint32_t>) spline_row_coefficients_u32(count, a, b, c, d, y2b, y2c);
}

template <class T>
void Interpolate(int count, T* out, float t, const T* b, const T* c, const float* y2b, const float* y2c) {
    if constexpr (std::is_same_v<T, uint8_t>) spline_interpolate_row_u8(count, out, t, b, c, y2b, y2c);
    if constexpr (std::is_same_v<T, uint16_t>) spline_interpolate_row_u16(count, out, t, b, c, y2b, y2c);
    if constexpr (std::is_same_v<T, int16_t>) spline_interpolate_row_i16(count, out, t, b, c, y2b, y2c);
    if constexpr (std::is_same_v<T, uint32_t>) spline_interpolate_row_u32(count, out, t, b, c, y2b, y2c);
}

// Both ends of the interval, points between them, 1/3 (which has no exact binary form) and 1.5,
// which lies past the second sample.
const float kFractions[] = {0.0f, 0.25f, 0.5f, 1.0f / 3, 0.75f, 0.999f, 1.0f, 1.5f};

// One row: its second derivatives, then the spline between neighbouring pixels
// of the row at each fraction (the evaluation the filter stages use along rows).
template <class T>
void AddRow(RowRecords* records, const std::vector<T>& row, int ch) {
    const int n = (int)(row.size() / ch);
    // The -7 fill makes an entry that the kernel leaves unwritten show up in the record. u is only
    // working space and is not recorded.
    std::vector<float> y2(row.size(), -7.0f), u(row.size());
    SecondDerivatives<T>(row.data(), n, y2.data(), u.data(), ch);
    for (int64_t v : {(int)SECOND_DERIVATIVES, Kind<T>(), n, ch}) records->Field(v);
    records->Block(row);
    records->Block(y2);
    // A single pixel has no neighbour to interpolate towards, so its record of second derivatives
    // is the only one.
    if (n < 2) return;
    // Row C is row B moved on by one pixel (ch samples), so each sample meets the same channel of
    // the next pixel. The last pixel has no right neighbour: 5 pixels of 3 channels give 4 * 3 =
    // 12 results.
    const int count = (n - 1) * ch;
    for (float t : kFractions) {
        std::vector<T> out(count);
        Interpolate<T>(count, out.data(), t, row.data(), row.data() + ch, y2.data(), y2.data() + ch);
        uint32_t bits;
        // The fraction is recorded as its bit pattern, so the reference computes with exactly the
        // same float: 0.25f goes out as 0x3E800000.
        std::memcpy(&bits, &t, 4);
        for (int64_t v : {(int64_t)ALONG_ROW, (int64_t)Kind<T>(), (int64_t)n, (int64_t)ch, (int64_t)bits}) records->Field(v);
        records->Block(out);
    }
}

// Four rows: the second derivatives at the middle two, then the spline between them.
template <class T>
void AddWindow(RowRecords* records, const std::vector<T>& a, const std::vector<T>& b, const std::vector<T>& c,
               const std::vector<T>& d) {
    const int count = (int)a.size();
    std::vector<float> y2b(count), y2c(count);
    Coefficients<T>(count, a.data(), b.data(), c.data(), d.data(), y2b.data(), y2c.data());
    for (int64_t v : {(int)COEFFICIENTS, Kind<T>(), count}) records->Field(v);
    for (auto* r : {&a, &b, &c, &d}) records->Block(*r);
    records->Block(y2b);
    records->Block(y2c);
    for (float t : kFractions) {
        std::vector<T> out(count);
        Interpolate<T>(count, out.data(), t, b.data(), c.data(), y2b.data(), y2c.data());
        uint32_t bits;
        std::memcpy(&bits, &t, 4);
        // The channel count is 1 because the neighbours lie in other rows at the same index, so
        // the channels play no part.
        for (int64_t v : {(int64_t)BETWEEN_ROWS, (int64_t)Kind<T>(), (int64_t)count, (int64_t)1, (int64_t)bits}) records->Field(v);
        records->Block(out);
    }
}

// A seed gives the same row on every run. The cast keeps the low bits of each 32-bit draw, so
// int16_t rows hold negative samples too.
template <class T>
std::vector<T> RandomRow(size_t n, uint32_t seed, int shift = 0) {
    std::mt19937 g(seed);
    std::vector<T> v(n);
    for (auto& s : v) s = (T)(g() >> shift);
    return v;
}

// Rows with straight stretches (constant runs and ramps), which restart the spline.
template <class T>
std::vector<T> StraightStretches(size_t n, int ch, uint32_t seed) {
    std::vector<T> v = RandomRow<T>(n * ch, seed);
    // Pixels i to i + 5 become one stretch, a ramp where i is odd and a constant run where it is
    // even. The first start, 5, is a ramp that rises by k + 1 per pixel in channel k, wrapping in
    // T; the next, 18, is constant. Rows under 12 pixels have no room and stay random.
    for (size_t i = 5; i + 6 < n; i += 13)
        for (int k = 0; k < ch; ++k)
            for (size_t j = 1; j < 6; ++j) v[(i + j) * ch + k] = (T)(v[i * ch + k] + (T)(j * (k + 1)) * (T)(i % 2));
    return v;
}

template <class T>
void AddCases(RowRecords* records, uint32_t* seed) {
    for (int ch : {1, 2, 3, 4})
        for (int n : {1, 2, 3, 4, 5, 17, 200}) {
            AddRow<T>(records, RandomRow<T>((size_t)n * ch, (*seed)++), ch);
            AddRow<T>(records, StraightStretches<T>((size_t)n, ch, (*seed)++), ch);
        }
    const size_t count = 300;
    // The seed moves on after the call because the order in which arguments are evaluated is not
    // fixed; increments inside the call could hand the rows different seeds from one compiler to
    // another.
    AddWindow<T>(records, RandomRow<T>(count, *seed), RandomRow<T>(count, *seed + 1), RandomRow<T>(count, *seed + 2),
                 RandomRow<T>(count, *seed + 3));
    *seed += 4;
    // Sharp edges overshoot: the results clamp to the sample range.
    std::vector<T> lo(count, std::numeric_limits<T>::min()), hi(count, std::numeric_limits<T>::max());
    AddWindow<T>(records, lo, lo, hi, hi);
    // Alternating extremes push the curve past both ends of the range within one window.
    AddWindow<T>(records, hi, lo, hi, lo);
}

}  // namespace

// One seed runs on through the four sample types, so a case added to AddCases changes the random
// rows of all cases after it.
TEST(SplineKernels, EqualTheFloatModelAndScipy) {
    REQUIRE_REFERENCE();
    RowRecords records;
    uint32_t seed = 3;
    AddCases<uint8_t>(&records, &seed);
    AddCases<uint16_t>(&records, &seed);
    AddCases<int16_t>(&records, &seed);
    AddCases<uint32_t>(&records, &seed);
    // Rows of real pictures: rose: and logo: in 8-bit colour, wizard: in 16-bit grey.
    pictures::Picture rose, logo, wizard;
    ASSERT_TRUE(pictures::Load("rose:", "bgr", &rose));
    ASSERT_TRUE(pictures::Load("logo:", "bgra", &logo));
    ASSERT_TRUE(pictures::Load("wizard:", "gray", &wizard, 16));
    // The braces hold two pointers, which can't be samples, so they build the vector from the
    // range between them.
    for (int y = 0; y < rose.height; y += 15) AddRow<uint8_t>(&records, {rose.Row(y), rose.Row(y) + rose.width * 3}, 3);
    for (int y = 0; y < logo.height; y += 160) AddRow<uint8_t>(&records, {logo.Row(y), logo.Row(y) + logo.width * 4}, 4);
    // The window takes rows y to y + 3, so the bound keeps its last row inside the picture.
    for (int y = 0; y + 3 < wizard.height; y += 200) {
        auto row = [&](int k) {
            const uint16_t* r = (const uint16_t*)wizard.Row(y + k);
            return std::vector<uint16_t>(r, r + wizard.width);
        };
        AddRow<uint16_t>(&records, row(0), 1);
        AddWindow<uint16_t>(&records, row(0), row(1), row(2), row(3));
    }
    EXPECT_REFERENCE("tests/src/kernel/c/krn/common/spline_ref.py", records.Save("spline-rows.bin"));
}

TEST(SplineKernels, SmallRows) {
    const uint8_t step[] = {0, 0, 255, 255};
    float y2[4], u[4];
    spline_second_derivatives_u8(step, 4, y2, u, 1);
    EXPECT_FLOAT_EQ(y2[0], 0);
    // The inner values solve 4a + b = 6 * 255 and a + 4b = -6 * 255, with both ends held at 0: a =
    // 510 and b = -510.
    EXPECT_FLOAT_EQ(y2[1], 510);
    EXPECT_FLOAT_EQ(y2[2], -510);
    EXPECT_FLOAT_EQ(y2[3], 0);
    const uint8_t line[] = {10, 20, 30, 40};
    spline_second_derivatives_u8(line, 4, y2, u, 1);
    for (float v : y2) EXPECT_EQ(v, 0.0f);
    const uint8_t a = 0, b = 0, c = 255, d = 255;
    float y2b, y2c;
    spline_row_coefficients_u8(1, &a, &b, &c, &d, &y2b, &y2c);
    EXPECT_NEAR(y2b, 510, 0.01);
    EXPECT_NEAR(y2c, -510, 0.01);
    const float t[] = {0, 0.25f, 0.75f};
    // At t = 0.25 the straight line gives 63.75 and the second derivatives take off 7.97, so 55.78
    // rounds to 56. At 0.75 they add the same amount to 191.25, and 199.22 gives 199.
    const uint8_t want[] = {0, 56, 199};
    for (int i = 0; i < 3; ++i) {
        uint8_t out;
        spline_interpolate_row_u8(1, &out, t[i], &b, &c, &y2b, &y2c);
        EXPECT_EQ(out, want[i]) << "t = " << t[i];
    }
    // t of 0 copies row B bit for bit.
    const int16_t bs[] = {-32768, 5, 32767};
    const uint32_t bu[] = {0xFFFFFFFFu, 0, 123456789};
    int16_t os[3];
    uint32_t ou[3];
    // Despite the name these values are large, so a kernel that used them would miss the copy. The
    // fraction of -1 below must copy as well, and 0xFFFFFFFF and 123456789 would not survive a
    // trip through a 32-bit float.
    const float zero[3] = {1e9f, -1e9f, 3};
    spline_interpolate_row_i16(3, os, 0.0f, bs, bs, zero, zero);
    spline_interpolate_row_u32(3, ou, -1.0f, bu, bu, zero, zero);
    EXPECT_EQ(std::memcmp(os, bs, sizeof bs), 0);
    EXPECT_EQ(std::memcmp(ou, bu, sizeof bu), 0);
    // Halves round down; negative values truncate toward zero after adding 0.49999.
    EXPECT_EQ(spline_round(127.5f, 0, 255), 127);
    // -3.7 + 0.49999 is -3.20001, which truncates to -3, where rounding to nearest would give -4.
    EXPECT_EQ(spline_round(-3.7f, -32768, 32767), -3);
    EXPECT_EQ(spline_round(300.0f, 0, 255), 255);
    EXPECT_EQ(spline_round(-0.9f, 0, 255), 0);
    EXPECT_EQ(spline_round(-40000.0f, -32768, 32767), -32768);
    // The upper limit of 32-bit unsigned samples doesn't fit a signed 32-bit integer, hence the
    // 64-bit constants.
    EXPECT_EQ(spline_round(5e9f, 0, 4294967295ll), 4294967295ll);
}
