// Polygon regions and the outward GDI conversion against the platform's own
// calls in the same run: a 100-vertex star (alternating radii) and a 100-vertex
// star polygon {100/37} on 4000 x 3000 with region_from_polygon against
// CreatePolygonRgn, both fill rules; a record of 25,000 runs (no two rows
// alike) to a GDI region with region_to_hrgn against one ExtCreateRegion of
// the same rectangles. Prints one line per figure: "name kernel-ms peer-ms";
// the stars' points go out as "points name x y x y ..." so that a host peer
// (OpenCV fillPoly, tools/bench/regiongdi_run.sh) can fill the same shapes.
#include <windows.h>
#include <math.h>
#include <stdio.h>
#include <vector>
#include "src/kernel/c/dis/common/gdicount.h"
#include "src/kernel/c/dis/common/regiongdi.h"
#include "src/kernel/c/dis/common/regionpolygon.h"
#include "tools/bench/benchkit.h"

namespace {

std::vector<POINT> Star(int step) {
    std::vector<POINT> p;
    for (int i = 0; i < 100; ++i) {
        const int k = step ? (i * step) % 100 : i;
        const double a = 2.0 * M_PI * k / 100 - M_PI / 2, f = step || i % 2 == 0 ? 1.0 : 0.45;
        p.push_back(POINT{(LONG)lround(2000 + f * 1995 * cos(a)), (LONG)lround(1500 + f * 1495 * sin(a))});
    }
    return p;
}

}  // namespace

int main() {
    const struct { const char* name; int step; } stars[] = {{"star", 0}, {"star100/37", 37}};
    for (const auto& s : stars) {
        const std::vector<POINT> p = Star(s.step);
        printf("points %s", s.name);
        for (const POINT& q : p) printf(" %ld %ld", q.x, q.y);
        printf("\n");
        for (int fill : {1, 0}) {
            const double kernel = benchkit::BestMs(5, [&]() {
                BitmapRegion* r = nullptr;
                region_from_polygon(&r, p.data(), 0, (int32_t)p.size(), fill);
                free_region_record(r);
            });
            const double gdi = benchkit::BestMs(5, [&]() {
                DeleteObject(CreatePolygonRgn(p.data(), (int)p.size(), fill ? ALTERNATE : WINDING));
            });
            printf("%s-%s %.3f %.3f\n", s.name, fill ? "alternate" : "winding", kernel, gdi);
        }
    }

    // 500 rows of 50 runs whose starts and widths drift from row to row.
    const RECT frame = {0, 0, 2100, 500};
    RegionBuilder builder;
    region_builder_start(&builder, &frame);
    std::vector<RECT> rects;
    for (int y = 0; y < 500; ++y) {
        for (int k = 0; k < 50; ++k) {
            const int start = k * 40 + (y * 7 + k * 13) % 17, width = 6 + (y * 3 + k * 5) % 19;
            region_builder_add_run(&builder, start, start + width);
            rects.push_back(RECT{start, y, start + width, y + 1});
        }
        region_builder_end_row(&builder);
    }
    region_builder_finish(&builder);
    BitmapRegion* record = builder.region;
    const double kernel = benchkit::BestMs(5, [&]() {
        HRGN rgn = nullptr;
        region_to_hrgn(nullptr, record, nullptr, &rgn);
        counted_DeleteObject(rgn);
    });
    std::vector<BYTE> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    RGNDATA* d = reinterpret_cast<RGNDATA*>(data.data());
    d->rdh = RGNDATAHEADER{sizeof(RGNDATAHEADER), RDH_RECTANGLES, (DWORD)rects.size(),
                           (DWORD)(rects.size() * sizeof(RECT)), frame};
    memcpy(d->Buffer, rects.data(), rects.size() * sizeof(RECT));
    const double gdi = benchkit::BestMs(2, [&]() { DeleteObject(ExtCreateRegion(nullptr, (DWORD)data.size(), d)); });
    printf("hrgn-25000-runs %.3f %.3f\n", kernel, gdi);
    free_region_record(record);
    return 0;
}
