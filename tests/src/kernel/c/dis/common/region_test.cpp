// The region record and its builder: records built row by row from masks of
// real pictures (thresholded by numpy on the host) and read back through the
// bitmap row queries; builder edge cases and extents; the record operations and
// the bitmap queries with their error codes.
#include <gtest/gtest.h>
#include <windows.h>
#include <memory>
#include "regiontestkit.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "tests/support/host.h"
#include "tests/support/pictures.h"

using namespace regiontest;

namespace {

// Only fills in a handle; no pixel memory is allocated, so the tests have just the region to free.
// structSize lets a test pick another handle size.
BitmapHandle MakeBitmap(int32_t width, int32_t height, uint32_t structSize = 216) {
    BitmapHandle b;
    EXPECT_EQ(1, V_InitBitmap(&b, structSize, width, height, 8));
    return b;
}

// The bitmap's region rows, read back through the row queries, as region JSON.
std::string RowsReadBack(const BitmapHandle* bitmap, int32_t top, int32_t bottom) {
    // The size is the largest number of boundaries a row can return, so one buffer serves all
    // rows.
    uint32_t size = 0;
    EXPECT_EQ(1, V_GetBitmapRegionRowSize(bitmap, &size));
    // An empty vector may hand out a null pointer, which the row query answers with -13, so the
    // buffer has at least one element.
    std::vector<int32_t> buffer(size ? size : 1);
    std::string rows;
    // l > r means that no row with runs has been seen yet. It lets the first such row set the top,
    // and at the end it tells an empty region, whose bounds become all zero.
    int32_t l = INT32_MAX, t = 0, r = INT32_MIN, b = 0;
    for (int32_t y = top; y < bottom; ++y) {
        // Starts at a large value so that a query that leaves the count untouched fails the size
        // check below.
        uint32_t n = 0xFFFF;
        EXPECT_EQ(1, V_GetBitmapRegionRow(bitmap, y, buffer.data(), &n));
        EXPECT_LE(n, size);
        if (!n) continue;
        if (l > r) t = y;
        b = y + 1;
        // Boundaries ascend within a row, so the first and the last are the row's extremes.
        l = std::min(l, buffer[0]);
        r = std::max(r, buffer[n - 1]);
        rows += (rows.empty() ? "[" : ",[") + std::to_string(y) + ",[";
        for (uint32_t i = 0; i < n; ++i) rows += (i ? "," : "") + std::to_string(buffer[i]);
        rows += "]]";
    }
    if (l > r) l = r = 0;
    return "{\"bounds\":[" + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
           std::to_string(b) + "],\"rows\":[" + rows + "]}";
}

}  // namespace

TEST(RegionBuilder, PictureMasksReadBackRowForRow) {
    REQUIRE_REFERENCE();
    // One picture appears at two thresholds, which gives two different masks of the same size.
    struct { const char* picture; int threshold; } pictures[] = {{"rose:", 100}, {"rose:", 180}, {"logo:", 200}};
    std::string cases = "[";
    for (const auto& p : pictures) {
        Mask mask;
        std::string file;
        ASSERT_TRUE(PictureMask(p.picture, p.threshold, &mask, &file)) << p.picture;
        BitmapHandle bitmap = MakeBitmap(mask.w, mask.h);
        bitmap.pRegion = FromMask(mask);
        ASSERT_NE(bitmap.pRegion, nullptr);
        EXPECT_REGION_VALID(bitmap.pRegion);
        // Rows are read from two above the bitmap to two below it, so rows outside the frame take
        // part in the comparison. The JSON carries the mask file's name, and the script works out
        // the expected rows from that file.
        cases += std::string(cases.size() > 1 ? "," : "") + "{\"op\":\"mask\",\"label\":\"" + p.picture +
                 "\",\"params\":{\"file\":\"" + file + "\"},\"frame\":[0,0," + std::to_string(mask.w) + "," +
                 std::to_string(mask.h) + "],\"inputs\":[null],\"output\":" +
                 RowsReadBack(&bitmap, -2, mask.h + 2) + "}";
        // The handle is a plain struct, so its region has to be freed on each pass.
        free_region_ptr(&bitmap.pRegion);
    }
    const std::string file = host::ScratchDir() + "/picture-masks.json";
    cases += "]";
    ASSERT_TRUE(host::WriteFile(file, std::vector<uint8_t>(cases.begin(), cases.end())));
    EXPECT_REFERENCE("tests/src/kernel/c/dis/common/region_ref.py", "check " + host::Quote(file));
}

TEST(RegionBuilder, EmptyRowsAroundAndBetweenRuns) {
    // FromRows takes the number of the first row, then one list of left and right boundaries per
    // row.
    Owned empty(FromRows(3, {{}, {}, {}}));
    EXPECT_REGION_VALID(empty);
    EXPECT_TRUE(IsRectEmpty(&empty->Bounds) && empty->Bounds.left == 0 && empty->Bounds.top == 0);
    // A region without runs holds no buffers at all, rather than buffers of length zero.
    EXPECT_EQ(nullptr, empty->pRowTable);
    EXPECT_EQ(nullptr, empty->pBoundaryData);

    // Rows 0..6 empty, runs on 7 and 9, two trailing empty rows.
    Owned r(FromRows(0, {{}, {}, {}, {}, {}, {}, {}, {2, 4, 6, 9}, {}, {1, 3}, {}, {}}));
    EXPECT_REGION_VALID(r);
    EXPECT_EQ(7, r->Bounds.top);
    EXPECT_EQ(10, r->Bounds.bottom);
    EXPECT_EQ(1, r->Bounds.left);
    EXPECT_EQ(9, r->Bounds.right);
    // The table spans the first to the last row with runs, here 7 to 9, at 8 bytes an entry. Empty
    // rows at either end are dropped, while row 8 in between keeps an entry with count 0.
    EXPECT_EQ(3u * 8, r->RowTableSize);
    EXPECT_EQ(0u, r->pRowTable[1].count);
    EXPECT_EQ(0u, r->pRowTable[1].offset);
    // Four boundaries on row 7 and two on row 9, 4 bytes each.
    EXPECT_EQ(6u * 4, r->BoundaryDataSize);
    EXPECT_EQ((std::vector<int32_t>{1, 3}), Row(r, 9));
    EXPECT_TRUE(Row(r, 8).empty());
    EXPECT_TRUE(Row(r, 10).empty());
}

TEST(RegionBuilder, GrowsItsBufferAcrossManyRows) {
    // Rows of 100 runs each: the buffer passes its first 16 KB many times over.
    std::vector<std::vector<int32_t>> rows(300);
    // Runs start at 4k + y % 3 and end at 4k + 3, so they are 1 to 3 wide with a gap of at least
    // one column. None touch, so all 100 stay separate.
    for (size_t y = 0; y < rows.size(); ++y)
        for (int32_t k = 0; k < 100; ++k) rows[y].insert(rows[y].end(), {4 * k + (int32_t)(y % 3), 4 * k + 3});
    Owned r(FromRows(-10, rows));
    EXPECT_REGION_VALID(r);
    // 300 rows of 200 boundaries at 4 bytes make 240,000 bytes.
    EXPECT_EQ(300u * 200 * 4, r->BoundaryDataSize);
    // The first row is -10, so list entry 299 is row 289.
    EXPECT_EQ(rows[299], Row(r, 289));
}

TEST(RegionBuilder, ExtentsAreWorkedIn64Bits) {
    // The first width is 4,294,967,294, which 32-bit arithmetic would turn into -2; the second
    // case does the same to the height. The widest rectangle accepted here is 0x7FFFFFFF.
    struct { RECT rect; int status; } cases[] = {
        {{-0x7FFFFFFF, 0, 0x7FFFFFFF, 1}, -13},          // width 2^32 - 2 wrapped the row limit
        {{0, -0x7FFFFFFF, 1, 0x7FFFFFFF}, -13},
        {{INT32_MIN, 0, INT32_MAX, 1}, -13},
        {{0, 0, 0x7FFFFFFF, 1}, 1},                      // as wide as a record can be, one run a row
        {{5, 5, 5, 5}, 1},
        {{10, 0, -10, 4}, 1},                            // inverted: no boundary buffer, empty rows
    };
    for (const auto& c : cases) {
        RegionBuilder builder;
        EXPECT_EQ(c.status, region_builder_start(&builder, &c.rect)) << c.rect.left << "," << c.rect.right;
        if (c.status == 1) {
            // Each row of the frame is ended once, runs or not, before the finish. The flat case
            // has no rows to end, and the inverted one ends four empty rows.
            for (int32_t y = c.rect.top; y < c.rect.bottom; ++y) EXPECT_EQ(1, region_builder_end_row(&builder));
            region_builder_finish(&builder);
            Owned r(builder.region);
            EXPECT_REGION_VALID(r);
        } else {
            // A refused start leaves no record, so there is nothing to finish or free.
            EXPECT_EQ(nullptr, builder.region);
        }
        Owned r;
        // rect_region has to give the same status as the builder for the same rectangle.
        EXPECT_EQ(c.status, rect_region(r.out(), &c.rect));
    }
}

TEST(RegionBuilder, WideRectanglesCostWhatTheirRunsHold) {
    // Under a memory limit: a buffer sized by the width (1 GB for 2^28) is never
    // asked for.
    MemoryLimit limit(1000000);
    // The second rectangle is exactly 0x7FFFFFFF wide, from -(2^30) + 1 to 2^30. The third is
    // narrower but ends at the largest coordinate.
    const RECT cases[] = {
        {0, 0, 1 << 28, 10},
        {-(1 << 30) + 1, -3, 1 << 30, 3},
        {5000000, 7, 0x7FFFFFFF, 9},
        {0, 0, 5000000, 2},
    };
    for (const RECT& c : cases) {
        Owned r;
        ASSERT_EQ(1, rect_region(r.out(), &c)) << c.left << "," << c.right;
        EXPECT_REGION_VALID(r);
        EXPECT_TRUE(EqualRect(&c, &r->Bounds));
        // The bottom is excluded, so bottom - 1 is the last row, and it holds a single run across
        // the whole width.
        EXPECT_EQ((std::vector<int32_t>{c.left, c.right}), Row(r, c.bottom - 1));
    }
    // A bitmap that does not clip keeps the whole rectangle; rows read clipped.
    BitmapHandle bitmap = MakeBitmap(300, 200);
    bitmap.Flags |= BITMAP_NO_CLIP;
    const RECT wide = {0, 0, 1 << 28, 10};
    // The flag has to be set before this call, as the test expects the bounds to stay 2^28 wide.
    ASSERT_EQ(1, V_SetBitmapRegionRect(&bitmap, nullptr, &wide, 1));
    EXPECT_TRUE(EqualRect(&wide, &bitmap.pRegion->Bounds));
    int32_t row[4];
    uint32_t n = 0;
    ASSERT_EQ(1, V_GetBitmapRegionRow(&bitmap, 9, row, &n));
    // The stored run goes to 2^28, but the row query cuts it at the bitmap's width of 300.
    EXPECT_EQ((std::vector<int32_t>{0, 300}), std::vector<int32_t>(row, row + n));
    free_region_ptr(&bitmap.pRegion);
}

TEST(RegionBuilder, MemoryRefusedLeavesNothingBuilt) {
    // Held by pointer so that the limit can be lifted in the middle of the test.
    auto limit = std::make_unique<MemoryLimit>(1000000);
    // A row table of 3,000,000 rows (24 MB) is refused when the builder starts.
    const RECT tall = {0, 0, 3, 3000000};
    Owned r;
    EXPECT_EQ(-1, rect_region(r.out(), &tall));
    EXPECT_EQ(nullptr, r.get());
    // Rows of 1,000 runs outgrow the limit while the buffer doubles: the row
    // that finds no room ends with -1 and the record is freed.
    const RECT frame = {0, 0, 2000, 3000};
    RegionBuilder builder;
    ASSERT_EQ(1, region_builder_start(&builder, &frame));
    int status = 1;
    for (int32_t y = 0; y < frame.bottom && status == 1; ++y) {
        // Runs one column wide with one-column gaps do not merge, so each row needs 2,000
        // boundaries, or 8,000 bytes. All 3,000 rows would take 24 MB.
        for (int32_t k = 0; k < 1000; ++k) region_builder_add_run(&builder, 2 * k, 2 * k + 1);
        status = region_builder_end_row(&builder);
    }
    EXPECT_EQ(-1, status);
    EXPECT_EQ(nullptr, builder.region);
    // Runs only if the check above has failed; the builder then still owns a record that has to be
    // freed.
    if (builder.region) region_builder_abandon(&builder);
    limit.reset();
    // The same rectangle succeeds once the limit is gone, which shows that memory was the reason
    // for the refusal.
    EXPECT_EQ(1, rect_region(r.out(), &tall));
    EXPECT_REGION_VALID(r);
}

TEST(RegionRecord, CloneIsDeepAndCarriesTheGdiRegion) {
    Owned copy;
    // Cloning a null source succeeds and yields null; a null destination is an error even then.
    EXPECT_EQ(1, clone_region(copy.out(), nullptr));
    EXPECT_EQ(nullptr, copy.get());
    EXPECT_EQ(-13, clone_region(nullptr, nullptr));

    Owned r(FromRows(4, {{0, 3, 5, 8}, {}, {2, 9}}));
    r->hRgn = counted_CreateRectRgn(1, 2, 3, 4);
    r->RgnViewPerspective = 4;
    r->RgnTransform = RegionTransform{4, 1, 2, 3, 4, 5, 6};
    r->hMask = counted_CreateBitmap(4, 4, nullptr);
    // The raw handles are kept so that they can still be queried after the record is gone.
    HRGN original = r->hRgn;
    HBITMAP mask = r->hMask;
    ASSERT_EQ(1, clone_region(copy.out(), r));
    EXPECT_TRUE(Same(r, copy));
    // Equal contents behind different pointers: the buffers are copied, not shared, so either
    // record can be freed first.
    EXPECT_NE(r->pBoundaryData, copy->pBoundaryData);
    EXPECT_NE(r->pRowTable, copy->pRowTable);
    ASSERT_NE(nullptr, copy->hRgn);
    EXPECT_NE(original, copy->hRgn);
    EXPECT_TRUE(EqualRgn(original, copy->hRgn));
    // The clone takes the transform and its own copy of the GDI region, but its view perspective
    // starts at 0 and the mask bitmap is left behind.
    EXPECT_EQ(0, copy->RgnViewPerspective);
    EXPECT_EQ(6, copy->RgnTransform.YOffset);
    EXPECT_EQ(nullptr, copy->hMask);

    int status = 0;
    Owned dup(dup_region(r, &status));
    EXPECT_EQ(1, status);
    EXPECT_TRUE(Same(r, dup));

    // Freeing deletes both cached objects.
    r.reset();
    // GetObjectType returns 0 for a handle that no longer names an object.
    EXPECT_EQ(0u, GetObjectType(original));
    EXPECT_EQ(0u, GetObjectType(mask));
}

TEST(RegionRecord, ClearSwapFreeAndRectangles) {
    Owned a(FromRows(0, {{1, 2}})), b(FromRows(5, {{7, 9}, {7, 9}}));
    // The contents trade places while a and b keep pointing to their own records, so the tops 0
    // and 5 change sides.
    EXPECT_EQ(1, swap_region_contents(a, b));
    EXPECT_EQ(5, a->Bounds.top);
    EXPECT_EQ(0, b->Bounds.top);
    EXPECT_EQ(-13, swap_region_contents(a, nullptr));
    EXPECT_EQ(1, clear_region(a));
    EXPECT_REGION_VALID(a);
    EXPECT_EQ(-13, clear_region(nullptr));
    EXPECT_EQ(-13, free_region_record(nullptr));
    // release makes the caller the owner, so that free_region_ptr frees the record and b does not
    // free it again.
    BitmapRegion* loose = b.release();
    EXPECT_EQ(1, free_region_ptr(&loose));
    EXPECT_EQ(nullptr, loose);

    // flat has equal left and right; it still gives a valid record instead of an error.
    const RECT rect = {-3, 2, 4, 6}, flat = {5, 1, 5, 9};
    Owned r;
    ASSERT_EQ(1, rect_region(r.out(), &rect));
    EXPECT_REGION_VALID(r);
    EXPECT_TRUE(EqualRect(&rect, &r->Bounds));
    EXPECT_EQ((std::vector<int32_t>{-3, 4}), Row(r, 5));
    ASSERT_EQ(1, rect_region(r.out(), &flat));
    EXPECT_REGION_VALID(r);
    EXPECT_EQ(-13, rect_region(r.out(), nullptr));
    EXPECT_EQ(-13, rect_region(nullptr, &rect));

    HRGN h = counted_CreateRectRgn(0, 0, 2, 2);
    EXPECT_EQ(1, delete_hrgn_var(&h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(-13, delete_hrgn_var(nullptr));
    EXPECT_EQ(nullptr, copy_hrgn(nullptr));
}

TEST(RegionQueries, RowsSizesPointsAndArea) {
    BitmapHandle bitmap = MakeBitmap(10, 6);
    uint32_t size = 0, n = 0;
    int32_t row[16];
    EXPECT_EQ(1, V_GetBitmapRegionRowSize(&bitmap, &size));
    // Without a region the bitmap counts as one full-width run on each row, so two boundaries
    // suffice.
    EXPECT_EQ(2u, size);
    EXPECT_EQ(1, V_GetBitmapRegionRow(&bitmap, 3, row, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(0, row[0]);
    EXPECT_EQ(10, row[1]);
    uint64_t area = 0;
    EXPECT_EQ(1, get_bitmap_region_area(&bitmap, &area));
    EXPECT_EQ(60u, area);

    // Left 0, right 5 -> 6 boundaries at most.
    bitmap.pRegion = FromRows(1, {{0, 2, 4, 5}, {}, {1, 3}});
    EXPECT_EQ(1, V_GetBitmapRegionRowSizeEx(&bitmap, &size));
    // Five columns hold at most three separate runs, 0-1, 2-3 and 4-5, hence six boundaries. The
    // size is a bound from the width, not the longest row, which has four.
    EXPECT_EQ(6u, size);
    EXPECT_EQ(1, V_GetBitmapRegionRowEx(&bitmap, 1, row, &n));
    EXPECT_EQ(4u, n);
    // Row 0 lies above the region and row 2 is an empty row inside it. Both succeed with count 0,
    // so callers have to look at the count, not the status.
    EXPECT_EQ(1, V_GetBitmapRegionRow(&bitmap, 0, row, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(1, V_GetBitmapRegionRow(&bitmap, 2, row, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(1, get_bitmap_region_area(&bitmap, &area));
    // Runs of 2 and 1 pixels on row 1 and of 2 on row 3.
    EXPECT_EQ(5u, area);
    // The right boundary is excluded: on row 1, columns 4 and 5 are in and out, as are columns 2
    // and 3 on row 3.
    struct { int32_t x, y, in; } points[] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 0}, {4, 1, 1}, {5, 1, 0}, {-1, 1, 0},
                                             {1, 2, 0}, {1, 3, 1}, {2, 3, 1}, {3, 3, 0}, {1, 4, 0}, {1, 0, 0}};
    for (const auto& p : points) {
        // Both functions take the row before the column.
        EXPECT_EQ(p.in, point_in_region(bitmap.pRegion, p.y, p.x)) << p.x << "," << p.y;
        EXPECT_EQ(p.in, point_in_bitmap_region(&bitmap, p.y, p.x)) << p.x << "," << p.y;
    }
    EXPECT_EQ(0, point_in_region(nullptr, 1, 1));
    EXPECT_EQ(1, bitmap_has_region(&bitmap));
    free_region_ptr(&bitmap.pRegion);
    EXPECT_EQ(0, bitmap_has_region(&bitmap));
    // With the region gone the whole 10 x 6 bitmap counts, so row 5, column 9 is its last pixel.
    EXPECT_EQ(1, point_in_bitmap_region(&bitmap, 5, 9));
    EXPECT_EQ(0, point_in_bitmap_region(&bitmap, 6, 9));
}

TEST(RegionQueries, NoClipRowsAreClippedToTheWidth) {
    BitmapHandle bitmap = MakeBitmap(10, 4);
    bitmap.Flags |= BITMAP_NO_CLIP;
    // The first list is row -1. On row 0, {-5, 3, 8, 12} reads as {0, 3, 8, 10}. On row 1 the runs
    // left of 0 and from 10 on vanish and {2, 3} remains. Row 4 has a run but lies below the 4-row
    // bitmap, so it reads empty.
    bitmap.pRegion = FromRows(-1, {{-9, -7}, {-5, 3, 8, 12}, {-20, -1, 2, 3, 10, 14}, {-3, -1}, {}, {0, 4}});
    uint32_t size = 0, n;
    ASSERT_EQ(1, V_GetBitmapRegionRowSize(&bitmap, &size));
    std::vector<int32_t> row(size);
    struct { int32_t y; std::vector<int32_t> want; } cases[] = {
        {-1, {}}, {0, {0, 3, 8, 10}}, {1, {2, 3}}, {2, {}}, {3, {}}, {4, {}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(1, V_GetBitmapRegionRow(&bitmap, c.y, row.data(), &n));
        EXPECT_EQ(c.want, std::vector<int32_t>(row.begin(), row.begin() + n)) << "row " << c.y;
    }
    free_region_ptr(&bitmap.pRegion);
}

TEST(RegionQueries, BoundsAndErrorCodes) {
    BitmapHandle bitmap = MakeBitmap(10, 6, 176);
    RECT r;
    EXPECT_EQ(1, get_region_bounds(&bitmap, nullptr, &r));
    EXPECT_EQ(10, r.right);
    bitmap.Flags |= BITMAP_NO_CLIP;
    // Four lists from row -2 give the bounds -4, -2, 12, 2, which stick out of the bitmap on three
    // sides.
    bitmap.pRegion = FromRows(-2, {{-4, 3}, {}, {}, {5, 12}});
    EXPECT_EQ(1, get_region_bounds(&bitmap, nullptr, &r));
    EXPECT_TRUE(EqualRect(&r, &bitmap.pRegion->Bounds));
    EXPECT_EQ(1, get_region_bounds_clipped(&bitmap, &r));
    const RECT clipped = {0, 0, 10, 2};
    EXPECT_TRUE(EqualRect(&r, &clipped));
    // The last two values are the offsets. The bounds are moved by 3 and 4 to -1, 2, 15, 6 and
    // only then clipped to the bitmap; clipping first would give a left edge of 3.
    const RegionTransform t = {4, 1, 1, 1, 1, 3, 4};
    EXPECT_EQ(1, get_region_bounds_in_bitmap(&bitmap, &t, &r));
    const RECT moved = {0, 2, 10, 6};
    EXPECT_TRUE(EqualRect(&r, &moved));

    uint32_t n;
    int32_t row[4];
    uint64_t area;
    int32_t clip;
    // get_region_bounds answers -2 for either missing argument, while the row queries use -2 for a
    // missing handle and -13 for a missing output.
    EXPECT_EQ(-2, get_region_bounds(nullptr, nullptr, &r));
    EXPECT_EQ(-2, get_region_bounds(&bitmap, nullptr, nullptr));
    EXPECT_EQ(-2, V_GetBitmapRegionRowSize(nullptr, &n));
    EXPECT_EQ(-13, V_GetBitmapRegionRowSize(&bitmap, nullptr));
    EXPECT_EQ(-13, V_GetBitmapRegionRow(&bitmap, 0, nullptr, &n));
    EXPECT_EQ(-13, V_GetBitmapRegionRow(&bitmap, 0, row, nullptr));
    EXPECT_EQ(-13, get_bitmap_region_area(&bitmap, nullptr));
    EXPECT_EQ(-13, V_GetBitmapRegionClipping(&bitmap, nullptr));
    EXPECT_EQ(1, V_GetBitmapRegionClipping(&bitmap, &clip));
    // BITMAP_NO_CLIP is still set from above, so clipping reads as off until the next call turns
    // it on.
    EXPECT_EQ(0, clip);
    EXPECT_EQ(1, V_SetBitmapRegionClipping(&bitmap, 1));
    EXPECT_EQ(1, V_GetBitmapRegionClipping(&bitmap, &clip));
    EXPECT_EQ(1, clip);
    // 200 is not an accepted handle size, unlike 176 and 216. Calls that return a status give
    // -789; the yes-or-no queries answer 0 even though a region is still attached.
    bitmap.StructSize = 200;
    EXPECT_EQ(-789, V_GetBitmapRegionRowSize(&bitmap, &n));
    EXPECT_EQ(-789, V_GetBitmapRegionRow(&bitmap, 0, row, &n));
    EXPECT_EQ(-789, get_region_bounds(&bitmap, nullptr, &r));
    EXPECT_EQ(-789, get_bitmap_region_area(&bitmap, &area));
    EXPECT_EQ(-789, V_SetBitmapRegionClipping(&bitmap, 0));
    EXPECT_EQ(0, bitmap_has_region(&bitmap));
    EXPECT_EQ(0, point_in_bitmap_region(&bitmap, 0, 0));
    free_region_ptr(&bitmap.pRegion);
}
