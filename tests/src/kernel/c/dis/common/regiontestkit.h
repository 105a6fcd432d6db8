// Fixtures of the region tests: owned records, masks over a frame, records
// from masks and from explicit rows, the invariant check as an assertion, and
// the case file that the host reference (region_ref.py) checks.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <initializer_list>
#include <string>
#include <vector>
#include "src/kernel/c/dis/common/gdicount.h"
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/dis/common/regioncheck.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace regiontest {

// A record owned by a test, freed with it.
class Owned {
public:
    Owned() = default;
    explicit Owned(BitmapRegion* region) : p_(region) {}
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    BitmapRegion* get() const { return p_; }
    BitmapRegion* operator->() const { return p_; }
    operator BitmapRegion*() const { return p_; }
    BitmapRegion** out() {
        reset();
        return &p_;
    }
    void reset(BitmapRegion* region = nullptr) {
        if (p_) free_region_record(p_);
        p_ = region;
    }
    BitmapRegion* release() {
        BitmapRegion* r = p_;
        p_ = nullptr;
        return r;
    }

private:
    BitmapRegion* p_ = nullptr;
};

// Pixels of a frame [x0, x0 + w) x [y0, y0 + h), one byte each.
struct Mask {
    int32_t x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<uint8_t> bits;
    Mask() = default;
    Mask(int32_t left, int32_t top, int32_t width, int32_t height)
        : x0(left), y0(top), w(width), h(height), bits((size_t)width * height) {}
    bool at(int32_t x, int32_t y) const {
        return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h && bits[(size_t)(y - y0) * w + (x - x0)];
    }
    void fill(const RECT& r);  // sets the rectangle's pixels inside the frame
    RECT frame() const { return RECT{x0, y0, x0 + w, y0 + h}; }
};

// The record of a mask, built row by row (null when the builder fails).
BitmapRegion* FromMask(const Mask& mask);
// A record of explicit rows from `top` down: each row its boundaries.
BitmapRegion* FromRows(int32_t top, const std::vector<std::vector<int32_t>>& rows);
// The boundaries of row y.
std::vector<int32_t> Row(const BitmapRegion* region, int32_t y);
// A mask of `count` rectangles drawn from a seeded generator inside the frame.
Mask RandomRects(uint32_t seed, const RECT& frame, int count);
// The grey samples of an ImageMagick picture thresholded by the host (numpy) into
// a mask with its frame at (0, 0); its host path in *file. False when missing.
bool PictureMask(const std::string& picture, int threshold, Mask* mask, std::string* file);

// The rectangles of a GDI region as GDI itself reports them (GetRegionData).
std::vector<RECT> GdiRects(HRGN rgn);
// The record of a GDI region's own rectangles, built from a mask of them.
BitmapRegion* FromGdi(HRGN rgn);

// The kernel's memory limit while in scope (it refuses single requests above
// 16 MB once set); removed again however the test leaves.
struct MemoryLimit {
    explicit MemoryLimit(uint64_t bytes) { EXPECT_EQ(1, bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, bytes)); }
    ~MemoryLimit() { bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, 0); }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;
};

// A bitmap handle without pixels whose region the test owns.
struct TestBitmap {
    BitmapHandle h;
    TestBitmap(int32_t width, int32_t height, int32_t perspective = 1);
    ~TestBitmap();
    TestBitmap(const TestBitmap&) = delete;
    TestBitmap& operator=(const TestBitmap&) = delete;
};

// Every record invariant, as an assertion (tightBounds false: records that keep
// a box of their own as bounds).
::testing::AssertionResult Valid(const BitmapRegion* region, bool tightBounds = true);
#define EXPECT_REGION_VALID(region) EXPECT_TRUE(regiontest::Valid(region))
// Two records hold the same pixels: equal bounds, rows and table sizes.
::testing::AssertionResult Same(const BitmapRegion* a, const BitmapRegion* b);

// Cases for the host reference: each an operation, its parameters (JSON object
// text), its inputs, the record produced, and a frame holding the inputs.
class Cases {
public:
    void Add(const std::string& op, const std::string& params, std::initializer_list<const BitmapRegion*> inputs,
             const BitmapRegion* output, const RECT& frame, const std::string& label = "");
    size_t size() const { return count_; }
    // Writes the cases and runs the reference; a failure fails the test.
    void Check(const std::string& name);

private:
    std::string text_;
    size_t count_ = 0;
};

std::string Json(const BitmapRegion* region);

}  // namespace regiontest
