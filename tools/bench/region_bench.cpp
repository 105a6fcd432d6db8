// Region union and intersection of two regions of about 25,000 runs each,
// against the platform's CombineRgn on the same shapes in the same run. Each
// figure is the best of several runs; the kernel's time includes building and
// freeing its result record, the GDI time combines into an existing region.
#include <windows.h>
#include <cstdio>
#include <vector>
#include "src/kernel/c/dis/common/region.h"
#include "tools/bench/benchkit.h"

namespace {

struct Shape {
    // Each row alternates start and end, in ascending order with the end exclusive, so two entries
    // make one run and the loops over a row step by 2.
    std::vector<std::vector<int32_t>> rows;  // boundaries per row from y = 0
    size_t runs = 0;
};

// 500 rows of 50 runs whose starts and widths drift from row to row, so that
// few rows repeat (which would let GDI merge bands).
Shape MakeShape(int seed) {
    Shape s;
    s.rows.resize(500);
    for (int y = 0; y < 500; ++y) {
        for (int k = 0; k < 50; ++k) {
            // The offset is 0 to 16 and the width 6 to 24, so a run ends by k * 40 + 40 and cannot
            // overlap the next; the last boundary is at most 2000, inside the frame's 2100. With
            // seed 0, y = 1 and k = 1, start is 40 + 20 % 17 = 43 and width is 6 + 8 % 19 = 14,
            // giving 43 to 57.
            const int start = k * 40 + (y * (7 + seed) + k * 13) % 17;
            const int width = 6 + (y * (3 + seed) + k * 5) % 19;
            s.rows[y].push_back(start);
            s.rows[y].push_back(start + width);
            ++s.runs;
        }
    }
    return s;
}

// Feeds the rows to the builder from top to bottom, closing each one, and returns null when
// starting or closing a row does not give 1. The caller owns the record and releases it with
// free_region_record.
BitmapRegion* KernelRegion(const Shape& s) {
    const RECT frame = {0, 0, 2100, (LONG)s.rows.size()};
    RegionBuilder builder;
    if (region_builder_start(&builder, &frame) != 1) return nullptr;
    for (const auto& row : s.rows) {
        for (size_t i = 0; i < row.size(); i += 2) region_builder_add_run(&builder, row[i], row[i + 1]);
        if (region_builder_end_row(&builder) != 1) return nullptr;
    }
    region_builder_finish(&builder);
    return builder.region;
}

// One rectangle per run, given to ExtCreateRegion in chunks it accepts, then joined.
HRGN GdiRegion(const Shape& s) {
    // CombineRgn needs an existing destination, so the union grows from an empty region.
    HRGN all = CreateRectRgn(0, 0, 0, 0);
    std::vector<RECT> rects;
    auto flush = [&]() {
        if (rects.empty()) return;
        std::vector<BYTE> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
        RGNDATA* d = reinterpret_cast<RGNDATA*>(data.data());
        d->rdh.dwSize = sizeof(RGNDATAHEADER);
        d->rdh.iType = RDH_RECTANGLES;
        d->rdh.nCount = (DWORD)rects.size();
        d->rdh.nRgnSize = (DWORD)(rects.size() * sizeof(RECT));
        SetRect(&d->rdh.rcBound, 0, 0, 2100, (int)s.rows.size());
        memcpy(d->Buffer, rects.data(), rects.size() * sizeof(RECT));
        HRGN part = ExtCreateRegion(nullptr, (DWORD)data.size(), d);
        CombineRgn(all, all, part, RGN_OR);
        DeleteObject(part);
        rects.clear();
    };
    for (size_t y = 0; y < s.rows.size(); ++y)
        for (size_t i = 0; i < s.rows[y].size(); i += 2) {
            rects.push_back(RECT{s.rows[y][i], (LONG)y, s.rows[y][i + 1], (LONG)y + 1});
            if (rects.size() == 5000) flush();
        }
    // Takes a remainder below 5000. The 25,000 runs of these shapes fill exactly five chunks, so
    // here it finds the list empty and returns at once.
    flush();
    return all;
}

// Lends the record to a bitmap handle, since the area is asked of a handle; the record remains the
// caller's to free.
uint64_t KernelArea(const BitmapRegion* r) {
    BitmapHandle h;
    V_InitBitmap(&h, 216, 1, 1, 1);
    h.pRegion = const_cast<BitmapRegion*>(r);
    uint64_t area = 0;
    get_bitmap_region_area(&h, &area);
    return area;
}

uint64_t GdiArea(HRGN r, DWORD* rects) {
    // The call without a buffer returns the size needed, and the second call fills that many
    // bytes.
    DWORD size = GetRegionData(r, 0, nullptr);
    std::vector<BYTE> data(size);
    GetRegionData(r, size, reinterpret_cast<RGNDATA*>(data.data()));
    const RGNDATA* d = reinterpret_cast<const RGNDATA*>(data.data());
    const RECT* rc = reinterpret_cast<const RECT*>(d->Buffer);
    uint64_t area = 0;
    // A region's rectangles do not overlap, so their areas add up; the cast makes the product 64
    // bits wide.
    for (DWORD i = 0; i < d->rdh.nCount; ++i) area += (uint64_t)(rc[i].right - rc[i].left) * (rc[i].bottom - rc[i].top);
    *rects = d->rdh.nCount;
    return area;
}

}  // namespace

int main() {
    const Shape sa = MakeShape(0), sb = MakeShape(4);
    BitmapRegion* a = KernelRegion(sa);
    BitmapRegion* b = KernelRegion(sb);
    HRGN ga = GdiRegion(sa), gb = GdiRegion(sb), out = CreateRectRgn(0, 0, 0, 0);
    if (!a || !b || !ga || !gb) {
        printf("could not build the shapes\n");
        return 1;
    }
    DWORD rectsA, rectsB;
    // Only the rectangle counts are wanted here; the areas are dropped.
    GdiArea(ga, &rectsA);
    GdiArea(gb, &rectsB);
    printf("shapes: %u and %u runs (GDI: %lu and %lu rectangles)\n", (unsigned)sa.runs, (unsigned)sb.runs,
           (unsigned long)rectsA, (unsigned long)rectsB);

    struct { const char* name; int (*kernel)(BitmapRegion**, const BitmapRegion*, const BitmapRegion*); int mode; } ops[] = {
        {"union", union_regions, RGN_OR}, {"intersection", intersect_regions, RGN_AND}};
    const int runs = 15;
    for (const auto& op : ops) {
        BitmapRegion* result = nullptr;
        // One untimed pass per side gives the areas to compare, so that check stays out of the
        // timings.
        op.kernel(&result, a, b);
        DWORD gdiRects;
        CombineRgn(out, ga, gb, op.mode);
        const uint64_t kernelArea = KernelArea(result), gdiArea = GdiArea(out, &gdiRects);
        free_region_record(result);
        const double kernelMs = benchkit::BestMs(runs, [&]() {
            // Each run starts from null and frees its own record, so records do not pile up over
            // the runs.
            BitmapRegion* r = nullptr;
            op.kernel(&r, a, b);
            free_region_record(r);
        });
        const double gdiMs = benchkit::BestMs(runs, [&]() { CombineRgn(out, ga, gb, op.mode); });
        // A ratio below 1 means the kernel was faster. Equal areas show that both cover the same
        // amount, not that every run lies in the same place.
        printf("%-12s kernel %.3f ms, CombineRgn %.3f ms, kernel / CombineRgn = %.2f (areas %s: %llu)\n", op.name,
               kernelMs, gdiMs, kernelMs / gdiMs, kernelArea == gdiArea ? "equal" : "DIFFER",
               (unsigned long long)kernelArea);
    }
    free_region_record(a);
    free_region_record(b);
    DeleteObject(ga);
    DeleteObject(gb);
    DeleteObject(out);
    return 0;
}
