// Helpers shared by the region sources: rectangle arithmetic in the kernel's
// rules (right and bottom exclusive) and 32-bit range tests.
#pragma once
#include <windows.h>
#include <stdint.h>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/vxkrna.h"

namespace region_internal {

const int kInvalidImage = -2;  // "Invalid image": a null bitmap
const wchar_t kSourceTag[] = L"region";

inline bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// True when |bound| x |n| passes 31 bits: where region scaling halves its ratio.
inline bool ratio_halves(int32_t n, int64_t bound) {
    const int64_t nn = n < 0 ? -(int64_t)n : n;
    return nn != 0 && (bound < 0 ? -bound : bound) > 0x7FFFFFFF / nn;
}

// v x n / d rounded to nearest, halves away from zero (d not 0): how region
// scaling rounds.
inline int64_t mul_div_round(int64_t v, int64_t n, int64_t d) {
    int64_t p = v * n;
    if (d < 0) {
        p = -p;
        d = -d;
    }
    const bool negative = p < 0;
    if (negative) p = -p;
    int64_t q = p / d;
    if (2 * (p % d) >= d) ++q;
    return negative ? -q : q;
}

// A C-heap array of count elements (at least one), zero-filled when asked;
// null when its size would leave 32 bits or memory fails.
template <typename T>
T* heap_array(uint64_t count, int zeroFill = 0) {
    if (count == 0) count = 1;
    if (count > 0xFFFFFFFFull / sizeof(T)) return nullptr;
    return static_cast<T*>(kernel_allocator(KERNEL_MEMORY_HEAP, zeroFill, (uint32_t)count, sizeof(T), kSourceTag));
}

inline void heap_release(void* block) {
    if (block) kernel_free(KERNEL_MEMORY_HEAP, block);
}

// Rectangles in the order GDI bands them: by top, then left.
inline bool rect_top_then_left(const RECT& a, const RECT& b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
}

inline bool rect_empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The larger lefts and tops and the smaller rights and bottoms, written even when
// the result is empty; true when it is not.
inline bool intersect(RECT* out, const RECT& a, const RECT& b) {
    RECT r = {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
              a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    *out = r;
    return !rect_empty(r);
}

// An empty a or b yields the other unchanged; otherwise the covering rectangle.
inline void unite(RECT* out, const RECT& a, const RECT& b) {
    if (rect_empty(a)) {
        *out = b;
    } else if (rect_empty(b)) {
        *out = a;
    } else {
        RECT r = {a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
                  a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
        *out = r;
    }
}

inline bool bitmap_ok(const BitmapHandle* bitmap, int* status) {
    if (!bitmap) {
        *status = kInvalidImage;
        return false;
    }
    if (!bitmap_struct_size_ok(bitmap->StructSize)) {
        *status = KERNEL_ERROR_STRUCTURE_SIZE;
        return false;
    }
    return true;
}

inline RECT bitmap_rect(const BitmapHandle* bitmap) {
    RECT r = {0, 0, bitmap->Width, bitmap->Height};
    return r;
}

// What a null transform stands for: the bitmap's perspective, scale 1/1, no
// offset (the key of the cached GDI region and mask).
inline RegionTransform default_region_transform(const BitmapHandle* bitmap) {
    return RegionTransform{bitmap->ViewPerspective, 1, 1, 1, 1, 0, 0};
}

// Same perspective and scale terms: a cached GDI object made for one fits the
// other once moved by the difference of the offsets.
inline bool same_transform_mapping(const RegionTransform& a, const RegionTransform& b) {
    return a.ViewPerspective == b.ViewPerspective && a.XNumerator == b.XNumerator &&
           a.XDenominator == b.XDenominator && a.YNumerator == b.YNumerator && a.YDenominator == b.YDenominator;
}

// Puts a rebuilt record's contents in place of the old ones (so that pointers to
// the old record stay valid) and frees the rebuilt record's own block.
void replace_region_contents(BitmapRegion* target, BitmapRegion* rebuilt);

// ViewPerspective 1..8 and both denominators not 0.
bool region_transform_valid(const RegionTransform* transform);
// Maps a rectangle of transform coordinates towards the bitmap the way
// set_bitmap_region maps a region: offset, scale (x rounded up, y up for
// perspectives 1 and 4), then from the transform's perspective into the bitmap's.
void map_rect_into_bitmap(const BitmapHandle* bitmap, const RegionTransform* transform, RECT* rect);

// A box of transform coordinates (bitmap coordinates for a null transform) to
// which a region with bounds `box` may be cut before it is built: what lies
// beyond it cannot reach the bitmap once set_bitmap_region has mapped and clipped
// the region, so the bitmap's region comes out the same. False when the region
// must be built whole: a bitmap with BITMAP_NO_CLIP, an empty box, an invalid
// transform, or bounds whose mapping would overflow or halve the scale ratio.
bool region_reach_for_bitmap(const BitmapHandle* bitmap, const RegionTransform* transform, const RECT& box,
                             RECT* reach);

// The 24-bit colour tests' pixel answers from byte answers: entry v of 12 byte answers (4 pixels of 3
// bytes) has bit i set when bytes 3i, 3i + 1 and 3i + 2 all passed.
struct TripleTable {
    uint8_t bits[4096];
    constexpr TripleTable() : bits() {
        for (uint32_t v = 0; v < 4096; ++v)
            for (uint32_t i = 0; i < 4; ++i)
                if (((v >> (3 * i)) & 7) == 7) bits[v] |= (uint8_t)(1u << i);
    }
};
inline constexpr TripleTable kTriples;

}  // namespace region_internal
