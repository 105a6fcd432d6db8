// Region algebra: intersection, union, difference and exclusive or of two
// records, row by row into a new record. Inputs are never changed; every result
// is canonical (sorted, non-empty, non-touching runs, tight bounds).
#include "src/kernel/c/dis/common/region.h"
#include "src/kernel/c/dis/common/regioninternal.h"

using namespace region_internal;

namespace {

struct Runs {
    const int32_t* b = nullptr;
    uint32_t n = 0;
};

// Builds a record over the rectangle's rows; rowOp(y, a's runs, b's runs,
// builder) writes the runs of row y.
template <typename RowOp>
int combine_rows(BitmapRegion** out, const RECT& area, const BitmapRegion* a, const BitmapRegion* b, RowOp rowOp) {
    static const RECT kEmpty = {0, 0, 0, 0};
    const RECT& rect = rect_empty(area) ? kEmpty : area;
    RegionBuilder builder;
    int status = region_builder_start(&builder, &rect);
    if (status != KERNEL_SUCCESS) return status;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        Runs ra, rb;
        if ((status = get_region_row(a, y, &ra.b, &ra.n)) != KERNEL_SUCCESS ||
            (status = get_region_row(b, y, &rb.b, &rb.n)) != KERNEL_SUCCESS) {
            region_builder_abandon(&builder);
            return status;
        }
        rowOp(ra, rb, &builder);
        if ((status = region_builder_end_row(&builder)) != KERNEL_SUCCESS) return status;
    }
    region_builder_finish(&builder);
    *out = builder.region;
    return KERNEL_SUCCESS;
}

void intersect_row(const Runs& a, const Runs& b, RegionBuilder* builder) {
    uint32_t i = 0, j = 0;
    while (i < a.n && j < b.n) {
        const int32_t sa = a.b[i], ea = a.b[i + 1], sb = b.b[j], eb = b.b[j + 1];
        region_builder_add_run(builder, sa > sb ? sa : sb, ea < eb ? ea : eb);
        if (ea <= eb) i += 2;
        if (eb <= ea) j += 2;
    }
}

// Merges the runs of both rows in start order; touching or overlapping runs of
// either input join into one. Runs of a left over when b is done are merged too.
void union_row(const Runs& a, const Runs& b, RegionBuilder* builder) {
    uint32_t i = 0, j = 0;
    bool pending = false;
    int32_t ps = 0, pe = 0;
    while (i < a.n || j < b.n) {
        const Runs* from;
        uint32_t* at;
        if (j >= b.n || (i < a.n && a.b[i] < b.b[j])) {
            from = &a;
            at = &i;
        } else {
            from = &b;
            at = &j;
        }
        const int32_t s = from->b[*at], e = from->b[*at + 1];
        *at += 2;
        if (pending && s <= pe) {
            if (e > pe) pe = e;
            continue;
        }
        if (pending) region_builder_add_run(builder, ps, pe);
        pending = true;
        ps = s;
        pe = e;
    }
    if (pending) region_builder_add_run(builder, ps, pe);
}

// a minus b: each run of a cut by the runs of b that overlap it.
void subtract_row(const Runs& a, const Runs& b, RegionBuilder* builder) {
    uint32_t j = 0;
    for (uint32_t i = 0; i < a.n; i += 2) {
        int32_t cur = a.b[i];
        const int32_t end = a.b[i + 1];
        while (j < b.n && b.b[j + 1] <= cur) j += 2;
        for (uint32_t k = j; k < b.n && b.b[k] < end; k += 2) {
            region_builder_add_run(builder, cur, b.b[k]);
            if (b.b[k + 1] > cur) cur = b.b[k + 1];
            if (cur >= end) break;
        }
        region_builder_add_run(builder, cur, end);
    }
}

}  // namespace

int intersect_regions(BitmapRegion** out, const BitmapRegion* a, const BitmapRegion* b) {
    if (!out || !a || !b) return KERNEL_ERROR_INVALID_PARAMETER;
    RECT area;
    intersect(&area, a->Bounds, b->Bounds);
    return combine_rows(out, area, a, b, intersect_row);
}

int union_regions(BitmapRegion** out, const BitmapRegion* a, const BitmapRegion* b) {
    if (!out || !a || !b) return KERNEL_ERROR_INVALID_PARAMETER;
    RECT area;
    unite(&area, a->Bounds, b->Bounds);
    return combine_rows(out, area, a, b, union_row);
}

int subtract_regions(BitmapRegion** out, const BitmapRegion* a, const BitmapRegion* b) {
    if (!out || !a || !b) return KERNEL_ERROR_INVALID_PARAMETER;
    return combine_rows(out, a->Bounds, a, b, subtract_row);
}

int xor_regions(BitmapRegion** out, const BitmapRegion* a, const BitmapRegion* b) {
    if (!out || !a || !b) return KERNEL_ERROR_INVALID_PARAMETER;
    BitmapRegion *aOnly = nullptr, *bOnly = nullptr;
    int status = subtract_regions(&aOnly, a, b);
    if (status == KERNEL_SUCCESS) status = subtract_regions(&bOnly, b, a);
    if (status == KERNEL_SUCCESS) status = union_regions(out, aOnly, bOnly);
    if (aOnly) free_region_record(aOnly);
    if (bOnly) free_region_record(bOnly);
    return status;
}

int combine_regions(BitmapRegion** out, const BitmapRegion* a, const BitmapRegion* b, int32_t operation) {
    if (!out) return KERNEL_ERROR_INVALID_PARAMETER;
    switch (operation) {
    case REGION_OP_AND: return intersect_regions(out, a, b);
    case REGION_OP_COPY: return clone_region(out, a);
    case REGION_OP_DIFF: return subtract_regions(out, a, b);
    case REGION_OP_OR: return union_regions(out, a, b);
    case REGION_OP_XOR: return xor_regions(out, a, b);
    default: return KERNEL_ERROR_INVALID_PARAMETER;
    }
}

int __stdcall combine_regions_stdcall(BitmapRegion** out, const BitmapRegion* a, const BitmapRegion* b,
                                      int32_t operation) {
    return combine_regions(out, a, b, operation);
}
