// Polygon regions: an active-edge scan with exact integer crossings, and a
// path over row spans for chained rectangles.
//
// Numeric contract: the crossing of an edge with row y counts for every pixel
// from t = ceil(x_c) on, where x_c = xa + (xb - xa)(y - ya) / (yb - ya) is kept
// exactly as a whole part and a remainder in 64 bits, stepped from row to row
// (floor division, never truncation toward zero, so negative coordinates fall
// on the same pixels as positive ones).
#include "src/kernel/c/dis/common/regionpolygon.h"
#include <string.h>
#include <algorithm>
#include "src/kernel/c/dis/common/regioninternal.h"
#include "src/kernel/c/krn/common/vxkrna.h"

using namespace region_internal;

namespace {

// An edge from its upper end (xa, ya) to its lower end; on row y its crossing
// lies at xa + (q + r / dy), with (xb - xa)(y - ya) = q dy + r, 0 <= r < dy,
// stepped from row to row by the floor quotient and remainder of (xb - xa) / dy.
struct Edge {
    int32_t xa, ya, yb;  // ya < yb
    int32_t dir;         // +1 where the polygon runs down the edge, -1 up
    int64_t dy, q, r, qStep, rStep;
};

Edge make_edge(const POINT& upper, const POINT& lower, int32_t dir) {
    Edge e = {upper.x, upper.y, lower.y, dir, (int64_t)lower.y - upper.y, 0, 0, 0, 0};
    const int64_t dx = (int64_t)lower.x - upper.x;
    e.qStep = dx / e.dy;
    e.rStep = dx % e.dy;
    if (e.rStep < 0) {
        e.rStep += e.dy;
        --e.qStep;
    }
    return e;
}

struct Crossing {
    int32_t t;  // first pixel at or right of the crossing
    int32_t dir;
};

bool same_point(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

// Points s..s + 4 form a closed axis-aligned rectangle.
bool closed_rect(const POINT* p, int32_t s) {
    const POINT* q = p + s;
    const bool across = q[0].y == q[1].y && q[1].x == q[2].x && q[2].y == q[3].y && q[3].x == q[4].x;
    const bool down = q[0].x == q[1].x && q[1].y == q[2].y && q[2].x == q[3].x && q[3].y == q[4].y;
    return (across || down) && same_point(q[4], q[0]);
}

// The turn of the rectangle starting at point s: the sign of its first corner.
int turn_of(const POINT* p, int32_t s) {
    const int64_t c = ((int64_t)p[s + 1].x - p[s].x) * ((int64_t)p[s + 2].y - p[s + 1].y) -
                      ((int64_t)p[s + 1].y - p[s].y) * ((int64_t)p[s + 2].x - p[s + 1].x);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
}

// Rectangle j of a chain starts at point 0 (j = 0) or 6 j - 1.
int32_t rect_start(int32_t j) { return j ? 6 * j - 1 : 0; }

// Boundaries appended row by row to a record's boundary block, which grows by
// half its size (at least 1024 boundaries) whenever two more would not fit.
struct BoundaryWriter {
    BitmapRegion* region;
    uint32_t capacity = 0;  // boundaries
    uint32_t count = 0;
    uint32_t rowStart = 0;  // where the current row's boundaries begin

    // Appends [start, end) to the current row, joining a run that ends at start.
    bool add_run(int32_t start, int32_t end) {
        if (count - rowStart >= 2 && region->pBoundaryData[count - 1] == start) {
            region->pBoundaryData[count - 1] = end;
            return true;
        }
        if (capacity - count < 2) {
            const uint64_t grown = std::max<uint64_t>((uint64_t)capacity + capacity / 2, 1024);
            if (grown * 4 > 0xFFFFFFFFull) return false;
            void* block = region->pBoundaryData
                              ? kernel_reallocator(KERNEL_MEMORY_GLOBAL_LOCKED, region->pBoundaryData, (uint32_t)grown * 4)
                              : kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, 1, (uint32_t)grown, 4, kSourceTag);
            if (!block) return false;
            region->pBoundaryData = static_cast<int32_t*>(block);
            capacity = (uint32_t)grown;
        }
        region->pBoundaryData[count++] = start;
        region->pBoundaryData[count++] = end;
        return true;
    }

    void finish() {
        region->BoundaryDataSize = count * 4;
        if (!count) {
            kernel_free(KERNEL_MEMORY_GLOBAL_LOCKED, region->pBoundaryData);
            region->pBoundaryData = nullptr;
        } else if (void* trimmed = kernel_reallocator(KERNEL_MEMORY_GLOBAL_LOCKED, region->pBoundaryData, count * 4)) {
            region->pBoundaryData = static_cast<int32_t*>(trimmed);
        }
    }
};

// The general path: rows of the box, each from the crossings of the edges that
// span it, sorted; inside stretches between crossings become runs.
int scan_polygon(BitmapRegion* region, const POINT* p, int32_t m, int32_t fill, const RECT& box) {
    const uint32_t height = (uint32_t)(box.bottom - box.top);
    Edge* edges = heap_array<Edge>((uint64_t)m);
    uint32_t* active = heap_array<uint32_t>((uint64_t)m);
    Crossing* crossings = heap_array<Crossing>((uint64_t)m);
    RegionRow* rows = static_cast<RegionRow*>(
        kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, 1, height, sizeof(RegionRow), kSourceTag));
    int status = edges && active && crossings && rows ? KERNEL_SUCCESS : KERNEL_ERROR_NO_MEMORY;
    uint32_t edgeCount = 0;
    for (int32_t i = 0; i < m && status == KERNEL_SUCCESS; ++i) {
        const POINT& a = p[i];
        const POINT& b = p[i + 1 < m ? i + 1 : 0];  // the closing edge when the list is open
        if (a.y == b.y) continue;
        edges[edgeCount++] = a.y < b.y ? make_edge(a, b, 1) : make_edge(b, a, -1);
    }
    std::sort(edges, edges + edgeCount, [](const Edge& a, const Edge& b) { return a.ya < b.ya; });

    BoundaryWriter out{region};
    uint32_t next = 0, activeCount = 0;
    const bool winding = fill == POLYGON_WINDING;
    for (uint32_t row = 0; row < height && status == KERNEL_SUCCESS; ++row) {
        const int32_t y = box.top + (int32_t)row;
        while (next < edgeCount && edges[next].ya <= y) active[activeCount++] = next++;
        uint32_t kept = 0, n = 0;
        int32_t total = 0;
        for (uint32_t k = 0; k < activeCount; ++k) {
            Edge& e = edges[active[k]];
            if (e.yb <= y) continue;
            active[kept++] = active[k];
            crossings[n++] = Crossing{(int32_t)(e.xa + e.q + (e.r > 0)), e.dir};  // ceil of the crossing
            total += e.dir;
            e.q += e.qStep;
            e.r += e.rStep;
            if (e.r >= e.dy) {
                e.r -= e.dy;
                ++e.q;
            }
        }
        activeCount = kept;
        std::sort(crossings, crossings + n, [](const Crossing& a, const Crossing& b) { return a.t < b.t; });

        // Left of every crossing the parity is even and the winding number is
        // the sum over all of them; each crossing passed flips the one and takes
        // its direction off the other.
        const uint32_t first = out.rowStart = out.count;
        int32_t x = box.left, windingNumber = total;
        bool odd = false;
        for (uint32_t k = 0; k <= n; ++k) {
            const int32_t t = k < n ? crossings[k].t : box.right;
            if (t > x) {
                if ((odd || (winding && windingNumber != 0)) && !out.add_run(x, t)) {
                    status = KERNEL_ERROR_NO_MEMORY;
                    break;
                }
                x = t;
            }
            if (k < n) {
                odd = !odd;
                windingNumber -= crossings[k].dir;
            }
        }
        rows[row].count = out.count - first;
        rows[row].offset = out.count > first ? first * 4 : 0;
    }
    heap_release(edges);
    heap_release(active);
    heap_release(crossings);
    if (status != KERNEL_SUCCESS) {
        if (rows) kernel_free(KERNEL_MEMORY_GLOBAL_LOCKED, rows);
        if (region->pBoundaryData) kernel_free(KERNEL_MEMORY_GLOBAL_LOCKED, region->pBoundaryData);
        region->pBoundaryData = nullptr;
        return status;
    }
    out.finish();
    region->pRowTable = rows;
    region->RowTableSize = height * sizeof(RegionRow);
    region->Bounds = box;
    return KERNEL_SUCCESS;
}

struct Span {
    int32_t left, top, right;  // one row high
};

bool compare_spans(const Span& a, const Span& b) {
    if (a.top != b.top) return a.top < b.top;
    return a.left != b.left ? a.left < b.left : a.right < b.right;
}

// The rectangles path: every rectangle gives one span per row; the spans of a
// row join (winding) or cancel in pairs (alternate); the builder makes the
// record with tight bounds.
int rectangle_spans(BitmapRegion* region, const POINT* p, int32_t m, int32_t fill, const RECT& box) {
    const int32_t rects = (m - 5) / 6 + 1;
    uint64_t total = 0;
    for (int32_t j = 0; j < rects; ++j) total += (uint64_t)std::abs((int64_t)p[6 * j + 2].y - p[6 * j].y);
    Span* spans = heap_array<Span>(total);
    int32_t* ends = heap_array<int32_t>(2 * (uint64_t)rects);
    RegionBuilder builder;
    int status = spans && ends ? region_builder_start(&builder, &box) : KERNEL_ERROR_NO_MEMORY;
    uint32_t n = 0;
    for (int32_t j = 0; j < rects && status == KERNEL_SUCCESS; ++j) {
        const POINT &a = p[6 * j], &c = p[6 * j + 2];
        const int32_t left = std::min(a.x, c.x), right = std::max(a.x, c.x);
        for (int32_t y = std::min(a.y, c.y); y < std::max(a.y, c.y); ++y) spans[n++] = Span{left, y, right};
    }
    std::sort(spans, spans + n, compare_spans);
    for (uint32_t i = 0; i < n && status == KERNEL_SUCCESS;) {
        const int32_t y = spans[i].top;
        while (builder.y < y && status == KERNEL_SUCCESS) status = region_builder_end_row(&builder);
        uint32_t end = i;
        while (end < n && spans[end].top == y) ++end;
        if (fill == POLYGON_WINDING) {
            int32_t start = spans[i].left, stop = spans[i].right;
            for (uint32_t k = i + 1; k < end; ++k) {
                if (spans[k].left > stop) {
                    region_builder_add_run(&builder, start, stop);
                    start = spans[k].left;
                }
                stop = std::max(stop, spans[k].right);
            }
            region_builder_add_run(&builder, start, stop);
        } else {
            // Coverage parity flips at every span end: the boundaries are the
            // end values met an odd number of times.
            uint32_t e = 0;
            for (uint32_t k = i; k < end; ++k) {
                ends[e++] = spans[k].left;
                ends[e++] = spans[k].right;
            }
            std::sort(ends, ends + e);
            int32_t pending = 0;
            bool open = false;
            for (uint32_t k = 0; k < e;) {
                uint32_t same = k;
                while (same < e && ends[same] == ends[k]) ++same;
                if ((same - k) % 2) {
                    if (open) region_builder_add_run(&builder, pending, ends[k]);
                    pending = ends[k];
                    open = !open;
                }
                k = same;
            }
        }
        if (status == KERNEL_SUCCESS) status = region_builder_end_row(&builder);
        i = end;
    }
    heap_release(spans);
    heap_release(ends);
    if (status != KERNEL_SUCCESS) return status;
    region_builder_finish(&builder);
    // The record was given by the caller: take over the built contents.
    BitmapRegion* built = builder.region;
    region->Bounds = built->Bounds;
    region->RowTableSize = built->RowTableSize;
    region->pRowTable = built->pRowTable;
    region->BoundaryDataSize = built->BoundaryDataSize;
    region->pBoundaryData = built->pBoundaryData;
    memset(built, 0, sizeof *built);
    free_region_record(built);
    return KERNEL_SUCCESS;
}

}  // namespace

void append_polygon_point(POINT* list, int32_t* count, const POINT* point) {
    const int32_t n = *count;
    if (n >= 2) {
        POINT& last = list[n - 1];
        const POINT& before = list[n - 2];
        if (before.y == last.y && last.y == point->y) {
            last.x = point->x;
            return;
        }
        if (before.x == last.x && last.x == point->x) {
            last.y = point->y;
            return;
        }
    }
    if (n >= 1 && same_point(list[n - 1], *point)) return;
    list[(*count)++] = *point;
}

int polygon_is_rectangles(const POINT* p, int32_t m) {
    if (!p || m < 5 || !closed_rect(p, 0)) return 0;
    int32_t k = 5;
    for (; k < m - 5; k += 6)
        if (!closed_rect(p, k) || !same_point(p[k + 5], p[0])) return 0;
    // A list ending in a shorter group is left to the general scan.
    return k == m;
}

int fill_polygon_region(BitmapRegion* region, const POINT* p, int32_t m, int32_t fill) {
    if (!region || m < 0 || (m && !p)) return KERNEL_ERROR_INVALID_PARAMETER;
    if (m == 0) return KERNEL_SUCCESS;
    int64_t left = p[0].x, top = p[0].y, right = p[0].x, bottom = p[0].y;
    for (int32_t i = 1; i < m; ++i) {
        left = std::min<int64_t>(left, p[i].x);
        right = std::max<int64_t>(right, p[i].x);
        top = std::min<int64_t>(top, p[i].y);
        bottom = std::max<int64_t>(bottom, p[i].y);
    }
    if (right - left > INT32_MAX || bottom - top > INT32_MAX) return KERNEL_ERROR_INVALID_PARAMETER;
    if (right <= left || bottom <= top) return KERNEL_SUCCESS;  // no pixel row: the empty record
    const RECT box = {(LONG)left, (LONG)top, (LONG)right, (LONG)bottom};
    if (polygon_is_rectangles(p, m)) {
        // Under the winding rule joining overlaps is right only when every
        // rectangle turns the same way; others are left to the scan.
        bool sameTurn = true;
        for (int32_t j = 1; j <= (m - 5) / 6; ++j) sameTurn = sameTurn && turn_of(p, rect_start(j)) == turn_of(p, 0);
        if (fill != POLYGON_WINDING || sameTurn) return rectangle_spans(region, p, m, fill, box);
    }
    return scan_polygon(region, p, m, fill, box);
}

int region_from_polygon(BitmapRegion** out, const POINT* points, uint32_t, int32_t count, int32_t fill) {
    if (!out) return KERNEL_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    if (!points || count < 0) return KERNEL_ERROR_INVALID_PARAMETER;
    BitmapRegion* region = static_cast<BitmapRegion*>(
        kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, 1, 1, sizeof(BitmapRegion), kSourceTag));
    POINT* list = heap_array<POINT>(2 * (uint64_t)count);
    if (!region || !list) {
        if (region) free_region_record(region);
        heap_release(list);
        return KERNEL_ERROR_NO_MEMORY;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) append_polygon_point(list, &n, &points[i]);
    if (count) append_polygon_point(list, &n, &points[0]);
    const int status = fill_polygon_region(region, list, n, fill);
    heap_release(list);
    if (status != KERNEL_SUCCESS) {
        free_region_record(region);
        return status;
    }
    *out = region;
    return KERNEL_SUCCESS;
}
