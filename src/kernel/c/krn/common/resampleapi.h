// The public forms of resampling, and the in-place replacement they share
// with the resize front ends.
//
// In-place replacement: the new picture is built in a second handle of the new
// size in the caller's memory kind (V_CopyBitmapHandle: the caller's callback
// record cloned, its lock count carried over, palette, tables and region
// shared where the copy flags say so). On success the caller's data and what
// it alone owns are freed (what the new handle shares is detached first),
// and the new handle's record is copied over the caller's: the caller's
// handle pointer stays valid and keeps its lock count. On failure the new
// handle is freed without what it shares, and the caller's bitmap is as it was.
#pragma once
#include <stdint.h>
#include "src/kernel/c/krn/common/bitmaphandle.h"

// The area resampler (12-bit fractions): area_resample_12's result unchanged.
int V_ResampleBitmap(BitmapHandle* source, BitmapHandle* destination, uint32_t structSize, uint32_t flags);

// The bitmap resampled to width x height in place. Flags go to the resampler.
// 1; -2 (V_ResampleBitmapInPlace, ...Fast) or -13 (...Interpolated...) for a
// null or unallocated bitmap; -13 a new size of 0 or less; -1; the handle
// copy's and the resampler's statuses (the bitmap unchanged).
// Grey bitmaps with BITMAP_NON_LINEAR_LUT become 24-bit colour (without their
// palette and tables) except in the fast form; all others keep their depth.
int V_ResampleBitmapInPlace(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t flags);      // 12-bit area
int V_ResampleBitmapInPlaceFast(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t flags);  // 10-bit area
int V_ResampleBitmapInterpolatedInPlace(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t flags);

// Does nothing: 1.
int resample_noop();

// Holds a bitmap locked for data access from construction to destruction.
struct BitmapAccessGuard {
    int status;  // -814 for a null bitmap, else the access status
    BitmapHandle* bitmap;
    explicit BitmapAccessGuard(BitmapHandle* b);
    ~BitmapAccessGuard();
    BitmapAccessGuard(const BitmapAccessGuard&) = delete;
    BitmapAccessGuard& operator=(const BitmapAccessGuard&) = delete;
};

// k when the value is 2^k, else 255.
uint32_t exact_log2(uint32_t value);

// ---- in-place replacement ----

// A new handle for the bitmap: V_CopyBitmapHandle(replacement, bitmap, the
// bitmap's StructSize, width, height, depth, copyFlags). 1 or its status.
int describe_replacement(BitmapHandle* replacement, const BitmapHandle* bitmap, int32_t width, int32_t height,
                         int32_t depth, uint32_t copyFlags);
// Success: frees the bitmap's own data and parts (notifying its callbacks and
// releasing its locks), never one the replacement shares, then copies the
// replacement's record over the bitmap. 1.
int install_replacement(BitmapHandle* bitmap, BitmapHandle* replacement);
// Failure: frees the replacement's data and what it alone owns. 1.
int discard_replacement(BitmapHandle* replacement, const BitmapHandle* bitmap);
