// The resample API forms: each in-place form leaves the caller's handle
// pointer describing the same pixels as the resampler's result in a second
// bitmap, with its lock count, palette, tables and region as the form says; a
// failed resample leaves the bitmap as it was; the small utilities.
#include <gtest/gtest.h>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/krn/common/arearesample.h"
#include "src/kernel/c/krn/common/interpresample.h"
#include "src/kernel/c/krn/common/resampleapi.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "tests/src/kernel/c/krn/common/resamplekit.h"
#include "tests/src/kernel/c/krn/common/storekit.h"

using namespace resamplekit;

namespace {

typedef int (*InPlace)(BitmapHandle*, int32_t, int32_t, uint32_t);
typedef int (*Into)(BitmapHandle*, BitmapHandle*, uint32_t, uint32_t);


}  // namespace

TEST(ResampleApi, InPlaceFormsEqualTheResamplersAndKeepTheHandle) {
    Source rose;
    ASSERT_TRUE(LoadSource("rose:", BGR24, &rose));
    // Pairs each in-place form with the resampler whose pixels it must reproduce. The sizes cover
    // shrinking (31 x 19) and enlarging (the other two) of the 70 x 46 rose picture.
    struct Form { InPlace inPlace; Into into; int w, h; } forms[] = {
        {V_ResampleBitmapInPlace, area_resample_12, 31, 19},
        {V_ResampleBitmapInPlaceFast, area_resample_10, 101, 77},
        {V_ResampleBitmapInterpolatedInPlace, resample_interpolated, 150, 99},
    };
    for (const Form& f : forms) {
        Bitmap expected, b;
        MakeFrom(&b, rose);
        {
            Bitmap src;
            MakeFrom(&src, rose);
            Make(&expected, BGR24, f.w, f.h);
            ASSERT_EQ(f.into(&src.h, &expected.h, 216, 0), 1);
        }
        BitmapHandle* const handle = &b.h;
        // The form replaces the pixel data, so locks held by the caller must be carried over to
        // the new block. Two locks instead of one show that the count itself is restored, which
        // keeps the two releases below balanced.
        ASSERT_EQ(V_AccessBitmap(handle), 1);
        ASSERT_EQ(V_AccessBitmap(handle), 1);
        uint8_t* const oldData = handle->pData;
        ASSERT_EQ(f.inPlace(handle, f.w, f.h, 0), 1);
        EXPECT_EQ(handle->Width, f.w);
        EXPECT_EQ(handle->Height, f.h);
        EXPECT_NE(handle->pData, oldData);
        EXPECT_EQ(handle->nLockCount, 2) << "locked twice before, twice now, on the new data";
        V_ReleaseBitmap(handle);
        V_ReleaseBitmap(handle);
        EXPECT_EQ(GetRows(handle), GetRows(&expected.h));
    }
}

// A grey bitmap with a non-linear table becomes 24-bit colour: the old
// palette and tables went with the old data, so the result must not point at
// them (it shared the palette).
TEST(ResampleApi, GreyWithNonLinearTablesBecomesColourWithoutThem) {
    Source wizard;
    ASSERT_TRUE(LoadSource("wizard:", GREY16, &wizard));
    auto make = [&](Bitmap* b) {
        MakeFrom(b, wizard);
        BitmapHandle* h = &b->h;
        // Each of the 65536 entries takes 8 bytes, that is four 16-bit values, so entry i starts
        // at index 4 * i. The loop fills the first three with i itself.
        h->pLUT16 = (uint16_t*)global_block_alloc(65536, 8, L"test");
        for (uint32_t i = 0; i < 65536; ++i)
            for (int c = 0; c < 3; ++c) h->pLUT16[4 * i + c] = (uint16_t)i;
        h->LUTLength16 = 65536;
        RGBQUAD grey[4] = {{0, 0, 0, 0}, {85, 85, 85, 0}, {170, 170, 170, 0}, {255, 255, 255, 0}};
        ASSERT_EQ(set_bitmap_palette(h, grey, 4), 1);
        // The table is an identity map, so here it is this flag, not the values, that marks it as
        // non-linear.
        h->Flags |= BITMAP_USE_LUT | BITMAP_NON_LINEAR_LUT;
    };
    for (InPlace form : {V_ResampleBitmapInPlace, V_ResampleBitmapInterpolatedInPlace}) {
        Bitmap b;
        make(&b);
        ASSERT_EQ(form(&b.h, 240, 320, 0), 1);
        EXPECT_EQ(b.h.BitsPerPixel, 24);
        EXPECT_EQ(b.h.pPalette, nullptr);
        EXPECT_EQ(b.h.pLUT16, nullptr);
        EXPECT_NE(b.h.Order, ORDER_GRAY);
    }
    // The fast form keeps the depth, the palette and the tables.
    Bitmap fast;
    make(&fast);
    // Comparing this pointer afterwards shows that the palette moved over to the new data as the
    // same block, without being copied.
    const RGBQUAD* palette = fast.h.pPalette;
    ASSERT_EQ(V_ResampleBitmapInPlaceFast(&fast.h, 240, 320, 0), 1);
    EXPECT_EQ(fast.h.BitsPerPixel, 16);
    EXPECT_EQ(fast.h.pPalette, palette);
    EXPECT_NE(fast.h.pLUT16, nullptr);
    EXPECT_EQ(fast.h.pLUT16[4 * 1234], 1234);
}

TEST(ResampleApi, FailuresLeaveTheBitmapAsItWas) {
    Source rose;
    ASSERT_TRUE(LoadSource("rose:", BGR24, &rose));
    Bitmap b;
    MakeFrom(&b, rose);
    const RECT r = {3, 4, 40, 30};
    ASSERT_EQ(V_SetBitmapRegionRect(&b.h, nullptr, &r, 0), 1);
    // A byte copy of the whole handle catches a change in any field, including the data and region
    // pointers and the lock count. The rows are saved separately because the handle only points at
    // the pixels.
    const BitmapHandle before = b.h;
    const std::vector<uint8_t> rows = GetRows(&b.h);
    {
        // The recorder makes the progress callback ask for a stop at once, and each form passes
        // this on as a return of 0. The inner scope ends the recorder before the later calls,
        // which would otherwise be stopped too.
        storekit::Recorder stop;  // answers 0 at 0 percent
        stop.stopAt = 0;
        storekit::ScopedRecorder scoped(&stop, false);
        for (InPlace form : {V_ResampleBitmapInPlace, V_ResampleBitmapInPlaceFast, V_ResampleBitmapInterpolatedInPlace}) {
            EXPECT_EQ(form(&b.h, 140, 92, 0), 0);
            EXPECT_EQ(0, memcmp(&before, &b.h, sizeof before));
        }
    }
    EXPECT_EQ(GetRows(&b.h), rows);
    // Refusals: null, unallocated, sizes of 0 or less.
    EXPECT_EQ(V_ResampleBitmapInPlace(nullptr, 5, 5, 0), -2);
    // The code for a null handle depends on the form: -2 for the two area forms and -13 for the
    // interpolated one. Sizes of 0 or less give -13 in all three.
    EXPECT_EQ(V_ResampleBitmapInPlaceFast(nullptr, 5, 5, 0), -2);
    EXPECT_EQ(V_ResampleBitmapInterpolatedInPlace(nullptr, 5, 5, 0), -13);
    for (InPlace form : {V_ResampleBitmapInPlace, V_ResampleBitmapInPlaceFast, V_ResampleBitmapInterpolatedInPlace}) {
        EXPECT_EQ(form(&b.h, 0, 5, 0), -13);
        EXPECT_EQ(form(&b.h, 5, -1, 0), -13);
    }
    EXPECT_EQ(0, memcmp(&before, &b.h, sizeof before));
    // The region follows the pixels on success.
    ASSERT_EQ(V_ResampleBitmapInterpolatedInPlace(&b.h, 140, 92, 0), 1);
    // 140 x 92 doubles the 70 x 46 picture, so each edge of the region doubles: 3, 4, 40, 30
    // become 6, 8, 80, 60.
    RECT bounds;
    ASSERT_EQ(get_region_bounds(&b.h, nullptr, &bounds), 1);
    EXPECT_EQ(bounds.left, 6);
    EXPECT_EQ(bounds.top, 8);
    EXPECT_EQ(bounds.right, 80);
    EXPECT_EQ(bounds.bottom, 60);
}

TEST(ResampleApi, Utilities) {
    EXPECT_EQ(resample_noop(), 1);
    EXPECT_EQ(exact_log2(1), 0u);
    EXPECT_EQ(exact_log2(2), 1u);
    EXPECT_EQ(exact_log2(0x80000000u), 31u);
    // 255 means that the value is not a power of two. It cannot be mistaken for a result, since a
    // 32-bit value gives at most 31.
    EXPECT_EQ(exact_log2(0), 255u);
    EXPECT_EQ(exact_log2(6), 255u);
    EXPECT_EQ(exact_log2(0xFFFFFFFFu), 255u);
    {
        BitmapAccessGuard none(nullptr);
        EXPECT_EQ(none.status, -814);
    }
    Bitmap b;
    Make(&b, BGR24, 4, 4);
    {
        // The guard locks the bitmap when constructed and releases it at the end of the block, so
        // the count is 1 inside and 0 after it.
        BitmapAccessGuard guard(&b.h);
        EXPECT_EQ(guard.status, 1);
        EXPECT_EQ(b.h.nLockCount, 1);
    }
    EXPECT_EQ(b.h.nLockCount, 0);
    Bitmap d;
    Make(&d, BGR24, 2, 2);
    // Both calls write to the same destination, so this compares just their return codes; the
    // pixels are not checked here.
    EXPECT_EQ(V_ResampleBitmap(&b.h, &d.h, 216, 0), area_resample_12(&b.h, &d.h, 216, 0));
    EXPECT_EQ(V_ResampleBitmap(nullptr, &d.h, 216, 0), -2);
}
