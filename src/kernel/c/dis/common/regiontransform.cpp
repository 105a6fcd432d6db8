// Region transforms on the runs themselves: offset, vertical flip, horizontal
// mirror, half turn, the two scalings, cutting to a rectangle and the row shear;
// the coordinate and rectangle mappings through a RegionTransform and by a
// six-float matrix.
//
// Numeric contract:
//   - scale_region rounds to nearest with halves away from zero (as MulDiv);
//     scale_coordinate (and scale_region_rounded) rounds up to the ceiling or
//     down to the floor, for either sign; both work in 64 bits.
//   - No coordinate ever leaves 32 bits: an operation whose results would is
//     refused with -13 and leaves the region as it was.
//   - The shear shifts row k by floor(k tan(angle)) with tan = S / C from the
//     Q14 sine table, carried exactly in every quadrant.
//   - Matrix mappings are single precision, truncated toward zero, saturated.
#include <string.h>
#include <algorithm>
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/dis/common/regioninternal.h"
#include "src/kernel/c/krn/common/viewperspective.h"
#include "src/kernel/c/krn/common/vxkrna.h"

using namespace region_internal;

namespace {

int32_t saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// C++ division truncates toward zero, so a nonzero remainder with operands of opposite sign means
// the quotient is one too high: -7 / 2 gives -3 and becomes -4. The divisor must not be zero.
int64_t floor_div(int64_t p, int64_t d) {
    int64_t q = p / d;
    if (p % d != 0 && ((p < 0) != (d < 0))) --q;
    return q;
}

// The mirror case of floor_div: truncation falls short of the ceiling only when the operands have
// the same sign. So 7 / 2 goes from 3 to 4, while -7 / 2 stays at -3.
int64_t ceil_div(int64_t p, int64_t d) {
    int64_t q = p / d;
    if (p % d != 0 && ((p < 0) == (d < 0))) ++q;
    return q;
}


// Mutable boundaries of a row; null for an empty row.
int32_t* row_boundaries(BitmapRegion* region, int32_t y, uint32_t* count, int* status) {
    // The pointer leads into the region's own storage and callers write through it, so a span
    // shared by two rows would be changed twice. The status has to be checked before the pointer
    // or the count is used.
    const int32_t* row;
    *status = get_region_row(region, y, &row, count);
    return const_cast<int32_t*>(row);
}

// Deltas are 64 bits wide because offset_bitmap_region undoes a shift by passing the negated
// delta, and the negation of INT32_MIN does not fit in 32 bits.
int offset_region64(BitmapRegion* region, int64_t dx, int64_t dy) {
    if (!region) return KERNEL_ERROR_INVALID_PARAMETER;
    if (dx == 0 && dy == 0) return KERNEL_SUCCESS;
    RECT& b = region->Bounds;
    // All four edges are tested before anything is written, so a refused move leaves the region
    // untouched.
    if (!rect_empty(b) &&
        (!fits_i32(b.left + dx) || !fits_i32(b.right + dx) || !fits_i32(b.top + dy) || !fits_i32(b.bottom + dy)))
        return KERNEL_ERROR_INVALID_PARAMETER;
    drop_region_gdi_caches(region);
    if (rect_empty(b)) return KERNEL_SUCCESS;  // nothing to move; the empty record keeps zero bounds
    b.top = (int32_t)(b.top + dy);
    b.bottom = (int32_t)(b.bottom + dy);
    // A vertical move is finished with the new bounds, since rows are kept by their distance from
    // the top. Only a horizontal move has to rewrite the boundaries.
    if (dx) {
        // Every boundary lies within [left, right], so none overflows.
        const uint32_t n = region->BoundaryDataSize / 4;
        for (uint32_t i = 0; i < n; ++i) region->pBoundaryData[i] = (int32_t)(region->pBoundaryData[i] + dx);
        b.left = (int32_t)(b.left + dx);
        b.right = (int32_t)(b.right + dx);
    }
    return KERNEL_SUCCESS;
}

// The shared body of the two scalings: fx and fy map one coordinate.
template <typename MapX, typename MapY>
int scale_with(BitmapRegion* region, MapX fx, MapY fy) {
    // The result is built in a second region while the old one is only read, so an error return
    // leaves the region as it was. Both maps must keep the order of coordinates; a negative ratio
    // reverses it and ends in the cleared region below.
    const RECT& b = region->Bounds;
    const int64_t left = fx(b.left), right = fx(b.right), top = fy(b.top), bottom = fy(b.bottom);
    if (!fits_i32(left) || !fits_i32(right) || !fits_i32(top) || !fits_i32(bottom))
        return KERNEL_ERROR_INVALID_PARAMETER;
    // Catches a reversed axis as well as one shrunk to nothing: bounds 4..5 scaled by 1/4 to
    // nearest give 1..1, and the region becomes empty.
    if (right <= left || bottom <= top) return clear_region(region);
    const RECT area = {(int32_t)left, (int32_t)top, (int32_t)right, (int32_t)bottom};
    RegionBuilder builder;
    int status = region_builder_start(&builder, &area);
    if (status != KERNEL_SUCCESS) return status;
    for (int32_t y = b.top; y < b.bottom; ++y) {
        // Source row y covers [y, y + 1), and neighbours share an edge, so the destination rows
        // follow one another without gap or overlap. At 3/2 to nearest, the edges 0, 1, 2 map to
        // 0, 2, 3: row 0 is written twice and row 1 once. At 1/2 they map to 0, 1, 1 and row 1
        // disappears.
        const int64_t first = fy(y), last = fy((int64_t)y + 1);
        if (last <= first) continue;  // this source row maps to no destination row
        const int32_t* row;
        uint32_t n;
        if ((status = get_region_row(region, y, &row, &n)) != KERNEL_SUCCESS) {
            region_builder_abandon(&builder);
            return status;
        }
        for (int64_t j = first; j < last; ++j) {
            // Scaled runs that touch merge into one; empty ones vanish.
            bool pending = false;
            // ps and pe hold the last scaled run back until the next one is known not to touch it.
            // At 1/2 to nearest, the runs [0, 3) and [4, 6) become [0, 2) and [2, 3) and go out as
            // the single run [0, 3).
            int32_t ps = 0, pe = 0;
            for (uint32_t i = 0; i + 1 < n; i += 2) {
                // The casts lose nothing: boundaries lie within the bounds, whose images were
                // found to fit in 32 bits, and the map keeps order.
                const int32_t s = (int32_t)fx(row[i]), e = (int32_t)fx(row[i + 1]);
                if (pending && s == pe) {
                    pe = e;
                    continue;
                }
                if (pending) region_builder_add_run(&builder, ps, pe);
                pending = true;
                ps = s;
                pe = e;
            }
            if (pending) region_builder_add_run(&builder, ps, pe);
            if ((status = region_builder_end_row(&builder)) != KERNEL_SUCCESS) return status;
        }
    }
    region_builder_finish(&builder);
    replace_region_contents(region, builder.region);
    return KERNEL_SUCCESS;
}

// Halves numerator and denominator while |bound| x |numerator| would exceed 31
// bits; a denominator reaching 0 becomes 1 and ends the guard of the axis.
void guard_ratio(int32_t* n, int32_t* d, int32_t lo, int32_t hi) {
    // Both bounds of an axis work on the same pair, the second going on from what the first left,
    // so the two edges are scaled by one ratio. Shifting drops low bits, so the ratio may change:
    // 5/3 becomes 2/1.
    for (int64_t bound : {(int64_t)lo, (int64_t)hi}) {
        while (ratio_halves(*n, bound)) {
            const int32_t n2 = *n >> 1, d2 = *d >> 1;
            if (n2 == *n && d2 == *d) return;  // -1 halves to -1: nothing left to halve
            *n = n2;
            *d = d2;
            // A denominator of 1 shifts to 0, which the later division could not take. The
            // numerator keeps its halved value.
            if (*d == 0) {
                *d = 1;
                return;
            }
        }
    }
}

// Row shifts of the shear, one per row counter k: shift = floor(k S / C) with
// rem = k S - shift C kept in [0, C) while k steps by one (C > 0).
struct ShearStep {
    // q and r are the whole part and remainder of S / C, so no row needs a division of its own.
    // With S = 5, C = 3 and k = 1, shift is 1 and rem 2; the next step first gives shift 2 and rem
    // 4, then corrects to 3 and 1, which is floor(10 / 3). A negative starting row is handled by
    // the correction in the constructor.
    int64_t q, r, c, shift, rem;
    ShearStep(int64_t s, int64_t cosine, int64_t k0) : q(s / cosine), r(s % cosine), c(cosine) {
        const int64_t t = k0 * r;
        shift = k0 * q + t / c;
        rem = t % c;
        if (rem < 0) {
            rem += c;
            shift -= 1;
        }
    }
    void next() {
        rem += r;
        shift += q;
        // As |r| < C and rem was in [0, C), the sum leaves that range by less than one C, so a
        // single correction in either direction is enough.
        if (rem >= c) {
            shift += 1;
            rem -= c;
        } else if (rem < 0) {
            shift -= 1;
            rem += c;
        }
    }
};

// Adds sign x the shear shift of each row (pass 1 only measures the new left
// and right). Rows are counted from the top for perspectives 2, 4, 5 and 7, else
// from the bottom.
int shear_rows(BitmapRegion* region, const BitmapHandle* bitmap, int64_t s, int64_t c, int sign, bool apply,
               int64_t* newLeft, int64_t* newRight) {
    // Runs in three ways: measuring only, applying, and undoing with sign -1. The shift depends on
    // the row number, the ratio and the vertical bounds, none of which the shear alters, so the
    // undo subtracts exactly what was added.
    const RECT& b = region->Bounds;
    const int32_t pv = bitmap->ViewPerspective;
    const bool fromTop = pv == 2 || pv == 4 || pv == 5 || pv == 7;
    const int64_t rows = (int64_t)b.bottom - b.top;
    // Counting from the bottom, the first row visited is bottom - 1: with a height of 10 and a
    // bottom of 8, k starts at 2 and y at 7. A region reaching past the bitmap makes k0 negative,
    // which ShearStep accepts.
    const int64_t k0 = fromTop ? b.top : (int64_t)bitmap->Height - b.bottom;
    ShearStep step(s, c, k0);
    *newLeft = INT64_MAX;
    *newRight = INT64_MIN;
    for (int64_t k = k0; k < k0 + rows; ++k, step.next()) {
        const int32_t y = (int32_t)(fromTop ? k : (int64_t)bitmap->Height - 1 - k);
        uint32_t n;
        int status;
        int32_t* row = row_boundaries(region, y, &n, &status);
        if (status != KERNEL_SUCCESS) return status;
        if (!n) continue;
        // Boundaries ascend within a row, so the first and last are its extremes, and empty rows
        // have no say in the new left and right.
        const int64_t shift = sign * step.shift;
        *newLeft = std::min(*newLeft, row[0] + shift);
        *newRight = std::max(*newRight, row[n - 1] + shift);
        if (apply)
            for (uint32_t i = 0; i < n; ++i) row[i] = (int32_t)(row[i] + shift);
    }
    return KERNEL_SUCCESS;
}

// The limits are tested before the cast because converting a float outside the range of LONG is
// undefined. The upper test uses 2^31, since INT32_MAX itself has no exact float. NaN, the only
// value unequal to itself, gives 0.
LONG truncate_float(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return (LONG)v;
}

}  // namespace

// ---- Record operations ------------------------------------------------------

int offset_region(BitmapRegion* region, int32_t dx, int32_t dy) { return offset_region64(region, dx, dy); }

// Row y moves to height - 1 - y, so with a height of 10 the bounds 2..5 become 5..8. Only the
// order of the row entries changes; the horizontal boundaries stay as stored.
int flip_region(BitmapRegion* region, int32_t height) {
    if (!region) return KERNEL_ERROR_INVALID_PARAMETER;
    RECT& b = region->Bounds;
    if (rect_empty(b)) return drop_region_gdi_caches(region);
    const int64_t top = (int64_t)height - b.bottom, bottom = (int64_t)height - b.top;
    if (!fits_i32(top) || !fits_i32(bottom)) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint32_t rows = (uint32_t)((int64_t)b.bottom - b.top);
    const uint32_t stored = region->RowTableSize / sizeof(RegionRow);
    if (stored < rows) {
        // Rows past the table are empty; the flip puts them first, so they need slots.
        void* grown = region->pRowTable ? global_block_realloc(region->pRowTable, rows * sizeof(RegionRow))
                                        : global_block_alloc(rows, sizeof(RegionRow), kSourceTag);
        // The new block is tested before it replaces pRowTable, so the old pointer is not lost
        // when memory runs out.
        if (!grown) return KERNEL_ERROR_NO_MEMORY;
        region->pRowTable = static_cast<RegionRow*>(grown);
        memset(region->pRowTable + stored, 0, (rows - stored) * sizeof(RegionRow));
        region->RowTableSize = rows * sizeof(RegionRow);
    }
    if (rows) std::reverse(region->pRowTable, region->pRowTable + rows);
    b.top = (int32_t)top;
    b.bottom = (int32_t)bottom;
    return drop_region_gdi_caches(region);
}

// A run [s, e) becomes [width - e, width - s). Reversing the row before subtracting keeps it
// ascending and keeps starts paired with ends: with a width of 10, the row 1, 3, 6, 8 becomes 2,
// 4, 7, 9. The bounds are checked first, which covers the boundaries inside them too.
int mirror_region(BitmapRegion* region, int32_t width) {
    if (!region) return KERNEL_ERROR_INVALID_PARAMETER;
    RECT& b = region->Bounds;
    if (rect_empty(b)) return drop_region_gdi_caches(region);
    const int64_t left = (int64_t)width - b.right, right = (int64_t)width - b.left;
    if (!fits_i32(left) || !fits_i32(right)) return KERNEL_ERROR_INVALID_PARAMETER;
    for (int32_t y = b.top; y < b.bottom; ++y) {
        uint32_t n;
        int status;
        int32_t* row = row_boundaries(region, y, &n, &status);
        if (status != KERNEL_SUCCESS) return status;
        std::reverse(row, row + n);
        for (uint32_t i = 0; i < n; ++i) row[i] = (int32_t)((int64_t)width - row[i]);
    }
    b.left = (int32_t)left;
    b.right = (int32_t)right;
    return drop_region_gdi_caches(region);
}

// A mirror followed by a flip sends pixel (x, y) to (width - 1 - x, height - 1 - y), which is the
// half turn. Clipping comes first so that the result also lies within the frame.
int half_turn_region(BitmapRegion* region, int32_t width, int32_t height) {
    if (!region) return KERNEL_ERROR_INVALID_PARAMETER;
    // A turned mask holds only what lay on it.
    const RECT frame = {0, 0, width, height};
    int status = clip_region_to_rect(region, &frame);
    if (status == KERNEL_SUCCESS) status = mirror_region(region, width);
    if (status == KERNEL_SUCCESS) status = flip_region(region, height);
    return status;
}

// Halving 5 gives 3 rounded up and 2 rounded down; halving -5 gives -2 and -3. A zero denominator
// yields 0 instead of a division fault, so callers that must reject it test it themselves.
int32_t scale_coordinate(int32_t value, int32_t numerator, int32_t denominator, int32_t roundUp) {
    if (value == 0 || denominator == 0) return 0;
    const int64_t p = (int64_t)value * numerator;
    return saturate(roundUp ? ceil_div(p, denominator) : floor_div(p, denominator));
}

int scale_region(BitmapRegion* region, int32_t xn, int32_t xd, int32_t yn, int32_t yd) {
    if (!region || xd == 0 || yd == 0) return KERNEL_ERROR_INVALID_PARAMETER;
    if (xn == xd && yn == yd) return KERNEL_SUCCESS;
    const RECT b = region->Bounds;
    if (rect_empty(b)) return KERNEL_SUCCESS;
    // The guard works on the local ratios and has to run before the lambdas below, which capture
    // them by value.
    guard_ratio(&xn, &xd, b.left, b.right);
    guard_ratio(&yn, &yd, b.top, b.bottom);
    return scale_with(
        region, [=](int64_t v) { return mul_div_round(v, xn, xd); }, [=](int64_t v) { return mul_div_round(v, yn, yd); });
}

int scale_region_ex(BitmapRegion* region, int32_t xn, int32_t xd, int32_t yn, int32_t yd) {
    return scale_region(region, xn, xd, yn, yd);
}

// The horizontal axis is always rounded up; roundYUp chooses only for the vertical one. Unlike
// scale_region, this form does not pass through guard_ratio, so the ratio is applied as given.
int scale_region_rounded(BitmapRegion* region, int32_t xn, int32_t xd, int32_t yn, int32_t yd, int32_t roundYUp) {
    if (!region || xd == 0 || yd == 0) return KERNEL_ERROR_INVALID_PARAMETER;
    if (xn == xd && yn == yd) return KERNEL_SUCCESS;
    if (rect_empty(region->Bounds)) return KERNEL_SUCCESS;
    // The 64-bit products are exact; coordinates are clamped to 32 bits, which
    // scale_with then refuses for the bounds.
    return scale_with(
        region, [=](int64_t v) { return ceil_div(v * xn, xd); },
        [=](int64_t v) { return roundYUp ? ceil_div(v * yn, yd) : floor_div(v * yn, yd); });
}

// An empty intersection clears the region, and a rectangle covering the bounds returns without
// rebuilding. Otherwise the cut region is built apart and swapped in at the end, so a failure
// leaves the old runs, which offset_bitmap_region and shear_bitmap_region need for their undo.
int clip_region_to_rect(BitmapRegion* region, const RECT* rect) {
    if (!region || !rect) return KERNEL_ERROR_INVALID_PARAMETER;
    RECT r;
    if (!intersect(&r, region->Bounds, *rect)) return clear_region(region);
    if (EqualRect(&r, &region->Bounds)) return KERNEL_SUCCESS;
    RegionBuilder builder;
    int status = region_builder_start(&builder, &r);
    if (status != KERNEL_SUCCESS) return status;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const int32_t* row;
        uint32_t n;
        if ((status = get_region_row(region, y, &row, &n)) != KERNEL_SUCCESS) {
            region_builder_abandon(&builder);
            return status;
        }
        // The first run ending after r.left, then every run starting before r.right.
        uint32_t i = (uint32_t)(std::upper_bound(row, row + n, r.left) - row) & ~1u;
        // Clearing the low bit of the index steps back from a run's end to its start. For the row
        // 2, 5, 8, 12 and a left edge of 3, the search finds index 1, giving index 0 and the run
        // [3, 5). A left edge of 5 finds index 2, skipping [2, 5), whose end is exclusive.
        for (; i + 1 < n && row[i] < r.right; i += 2)
            region_builder_add_run(&builder, std::max<int32_t>(row[i], r.left), std::min<int32_t>(row[i + 1], r.right));
        if ((status = region_builder_end_row(&builder)) != KERNEL_SUCCESS) return status;
    }
    region_builder_finish(&builder);
    replace_region_contents(region, builder.region);
    return KERNEL_SUCCESS;
}

int clip_region_to_rect_ex(BitmapRegion* region, const RECT* rect) { return clip_region_to_rect(region, rect); }

// ---- Rectangle mappings through a transform --------------------------------

namespace {

// Numerators are not tested: a zero one passes and sends every coordinate of its axis to 0 in
// scale_coordinate.
bool transform_valid(const RegionTransform* t) {
    return view_perspective_valid(t->ViewPerspective) && t->XDenominator != 0 && t->YDenominator != 0;
}

// Opposite edges are rounded in the same direction, so rectangles that share an edge still share
// it after scaling. The vertical direction follows the transform's perspective: a top of 5 halved
// is 3 for perspectives 1 and 4, and 2 for the others.
void scale_rect(const RegionTransform* t, RECT* rect) {
    const int32_t upY = t->ViewPerspective == 1 || t->ViewPerspective == 4;
    rect->left = scale_coordinate(rect->left, t->XNumerator, t->XDenominator, 1);
    rect->right = scale_coordinate(rect->right, t->XNumerator, t->XDenominator, 1);
    rect->top = scale_coordinate(rect->top, t->YNumerator, t->YDenominator, upY);
    rect->bottom = scale_coordinate(rect->bottom, t->YNumerator, t->YDenominator, upY);
}

// At the 32-bit limits an edge sticks instead of wrapping to the other sign, so a rectangle pushed
// that far can lose size.
void offset_rect_saturated(RECT* rect, int32_t dx, int32_t dy) {
    rect->left = saturate((int64_t)rect->left + dx);
    rect->right = saturate((int64_t)rect->right + dx);
    rect->top = saturate((int64_t)rect->top + dy);
    rect->bottom = saturate((int64_t)rect->bottom + dy);
}

// The order of the tests decides which error is reported when several apply. A null transform
// passes, and the mappings then leave the rectangle as it is.
int check_map_arguments(const BitmapHandle* bitmap, const RegionTransform* transform, const RECT* rect) {
    if (!bitmap) return kInvalidImage;
    if (!rect) return KERNEL_ERROR_INVALID_PARAMETER;
    if (transform && !transform_valid(transform)) return KERNEL_ERROR_INVALID_PARAMETER;
    return KERNEL_SUCCESS;
}

}  // namespace

namespace region_internal {

bool region_transform_valid(const RegionTransform* transform) { return transform_valid(transform); }

// Goes from transform space to the bitmap: offset, scale, then perspective. Nothing is checked
// here, so the caller must have validated the transform and hold a non-null bitmap and rectangle.
void map_rect_into_bitmap(const BitmapHandle* bitmap, const RegionTransform* t, RECT* rect) {
    offset_rect_saturated(rect, t->XOffset, t->YOffset);
    scale_rect(t, rect);
    int32_t flip = 0, angle = 0;
    if (t->ViewPerspective != bitmap->ViewPerspective &&
        view_perspective_delta(t->ViewPerspective, bitmap->ViewPerspective, &flip, &angle) == KERNEL_SUCCESS) {
        // The rectangle still lies in the transform's perspective, whose frame has the bitmap's
        // sides exchanged when the two differ by an odd number of quarter turns: a 200 x 100
        // bitmap is then seen as 100 x 200.
        const bool odd = (angle / 90) & 1;
        map_rect_between_perspectives(t->ViewPerspective, odd ? bitmap->Height : bitmap->Width,
                                      odd ? bitmap->Width : bitmap->Height, bitmap->ViewPerspective, rect);
    }
}

}  // namespace region_internal

// Goes from the bitmap to transform space: perspective first, using the bitmap's own size, then
// scale, then offset. The order matters because the offset is in already scaled units.
int map_rect_through_transform(const BitmapHandle* bitmap, const RegionTransform* transform, RECT* rect) {
    int status = check_map_arguments(bitmap, transform, rect);
    if (status != KERNEL_SUCCESS || !transform) return status;
    if (transform->ViewPerspective != bitmap->ViewPerspective)
        map_rect_between_perspectives(bitmap->ViewPerspective, bitmap->Width, bitmap->Height,
                                      transform->ViewPerspective, rect);
    scale_rect(transform, rect);
    offset_rect_saturated(rect, transform->XOffset, transform->YOffset);
    return KERNEL_SUCCESS;
}

// Here the offset is scaled along with the rectangle: a left of 10 with offset 4 and ratio 1/2
// becomes 7, where map_rect_through_transform gives 9 if the perspectives agree. The perspective
// change still runs from the bitmap's to the transform's.
int map_rect_offset_first(const BitmapHandle* bitmap, const RegionTransform* transform, RECT* rect) {
    int status = check_map_arguments(bitmap, transform, rect);
    if (status != KERNEL_SUCCESS || !transform) return status;
    offset_rect_saturated(rect, transform->XOffset, transform->YOffset);
    scale_rect(transform, rect);
    if (transform->ViewPerspective != bitmap->ViewPerspective)
        map_rect_between_perspectives(bitmap->ViewPerspective, bitmap->Width, bitmap->Height,
                                      transform->ViewPerspective, rect);
    return KERNEL_SUCCESS;
}

// ---- Bitmap forms -----------------------------------------------------------

int offset_bitmap_region(BitmapHandle* bitmap, int32_t dx, int32_t dy) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    BitmapRegion* region = bitmap->pRegion;
    const bool made = region == nullptr;
    // A bitmap without a region counts as wholly covered, so the move starts from its full
    // rectangle: 100 pixels wide and moved by 30, it keeps [30, 100) after clipping. The new
    // record is not attached to the bitmap until everything has succeeded.
    if (made) {
        const RECT whole = bitmap_rect(bitmap);
        if ((status = rect_region(&region, &whole)) != KERNEL_SUCCESS) return status;
    }
    status = offset_region(region, dx, dy);
    if (status == KERNEL_SUCCESS && !(bitmap->Flags & BITMAP_NO_CLIP)) {
        const RECT whole = bitmap_rect(bitmap);
        status = clip_region_to_rect(region, &whole);
        // The failed clip left the shifted runs in place, so the opposite shift restores the
        // bitmap's region. A record made here is simply freed below.
        if (status != KERNEL_SUCCESS && !made) offset_region64(region, -(int64_t)dx, -(int64_t)dy);
    }
    if (status != KERNEL_SUCCESS) {
        if (made) free_region_record(region);
        return status;
    }
    bitmap->pRegion = region;
    return KERNEL_SUCCESS;
}

// The ratio is new size over current size, so this must run while the bitmap still holds its old
// Width and Height; afterwards both ratios would be 1 and nothing would be scaled. A zero current
// size is refused by scale_region.
int scale_bitmap_region(BitmapHandle* bitmap, int32_t newWidth, int32_t newHeight) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    if (!bitmap->pRegion) return KERNEL_SUCCESS;
    return scale_region(bitmap->pRegion, newWidth, bitmap->Width, newHeight, bitmap->Height);
}

// Without a region the whole bitmap is covered, and a flip leaves that so; hence success with
// nothing done. The same holds for the mirror below.
int flip_bitmap_region(BitmapHandle* bitmap) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    return bitmap->pRegion ? flip_region(bitmap->pRegion, bitmap->Height) : KERNEL_SUCCESS;
}

int mirror_bitmap_region(BitmapHandle* bitmap) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    return bitmap->pRegion ? mirror_region(bitmap->pRegion, bitmap->Width) : KERNEL_SUCCESS;
}

int shear_bitmap_region(BitmapHandle* bitmap, int32_t angle) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    BitmapRegion* region = bitmap->pRegion;
    if (!region) return KERNEL_SUCCESS;
    // Widened before negation, since -INT32_MIN overflows 32 bits.
    const int64_t a = angle < 0 ? -(int64_t)angle : angle;
    if (a > 36000) return KERNEL_ERROR_INVALID_PARAMETER;
    int64_t s = sin_hundredths((int32_t)a), c = cos_hundredths((int32_t)a);
    if (c == 0) return KERNEL_ERROR_INVALID_PARAMETER;  // a quarter turn has no finite shear
    // ShearStep needs a positive C. Changing both signs leaves S / C, and so the shear, the same.
    if (c < 0) {
        s = -s;
        c = -c;
    }
    const RECT before = region->Bounds;
    if (!rect_empty(before)) {
        int64_t left, right;
        // The first pass only measures, so a shear that would leave 32 bits is refused before any
        // row has moved. The width is tested as well, because two edges that fit singly can still
        // lie more than INT32_MAX apart.
        if ((status = shear_rows(region, bitmap, s, c, 1, false, &left, &right)) != KERNEL_SUCCESS) return status;
        if (!fits_i32(left) || !fits_i32(right) || right - left > INT32_MAX) return KERNEL_ERROR_INVALID_PARAMETER;
        shear_rows(region, bitmap, s, c, 1, true, &left, &right);
        region->Bounds.left = (int32_t)left;
        region->Bounds.right = (int32_t)right;
    }
    drop_region_gdi_caches(region);
    if (!(bitmap->Flags & BITMAP_NO_CLIP)) {
        const RECT whole = bitmap_rect(bitmap);
        if ((status = clip_region_to_rect(region, &whole)) != KERNEL_SUCCESS) {
            // Shift the rows back so that the bitmap keeps its region.
            int64_t left, right;
            shear_rows(region, bitmap, s, c, -1, true, &left, &right);
            region->Bounds = before;
            return status;
        }
    }
    return KERNEL_SUCCESS;
}

// ---- Matrix mappings --------------------------------------------------------

void transform_point(const POINT* point, POINT* out, const float* m) {
    // Both coordinates are read before out is written, so point and out may be the same object, as
    // transform_rect relies on. A null matrix acts as the identity.
    if (!point || !out) return;
    if (!m) {
        *out = *point;
        return;
    }
    // A float holds integers exactly only up to 2^24, so larger coordinates can lose low bits:
    // 16777217 becomes 16777216.
    const float x = (float)point->x, y = (float)point->y;
    out->x = truncate_float(x * m[0] + y * m[1] + m[4]);
    out->y = truncate_float(x * m[2] + y * m[3] + m[5]);
}

// Only two opposite corners are mapped and they are not sorted, so a matrix with m[0] = -1 turns
// left 10, right 20 into left -10, right -20. Under a rotation the result is not the bounding box
// of the turned rectangle.
void transform_rect(const RECT* rect, RECT* out, const float* m) {
    if (!rect || !out) return;
    POINT a = {rect->left, rect->top}, b = {rect->right, rect->bottom};
    transform_point(&a, &a, m);
    transform_point(&b, &b, m);
    SetRect(out, a.x, a.y, b.x, b.y);
}

void transform_point_alt(const POINT* point, POINT* out, const float* m) {
    if (!point || !out) return;
    if (!m) {
        *out = *point;
        return;
    }
    const float x = (float)point->x, y = (float)point->y;
    // Same layout as transform_point, but with the cross terms m[1] and m[2] subtracted; for a
    // pure scale and offset the two agree.
    out->x = truncate_float(x * m[0] - y * m[1] + m[4]);
    out->y = truncate_float(y * m[3] - x * m[2] + m[5]);
}

void transform_rect_alt(const RECT* rect, RECT* out, const float* m) {
    if (!rect || !out) return;
    POINT a = {rect->left, rect->top}, b = {rect->right, rect->bottom};
    transform_point_alt(&a, &a, m);
    transform_point_alt(&b, &b, m);
    // Unlike transform_rect, the mapped corners are sorted, so left <= right and top <= bottom
    // hold even for negative scales. It is still the box of two corners, not of all four.
    SetRect(out, std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
}
