// Region data blocks and streams, rectangle outlines and small record queries.
#include "src/kernel/c/dis/common/regiondata.h"
#include <string.h>
#include <algorithm>
#include "src/kernel/c/dis/common/regioninternal.h"
#include "src/kernel/c/krn/common/vxkrna.h"

using namespace region_internal;

namespace {

// Copies region records to and from two flat byte layouts, turns their runs into joined rectangles
// and answers small queries on a record. The writers work out the total size in 64 bits, refuse a
// buffer that does not suit it, then copy bounds and tables. The readers prove that the announced
// tables lie inside the given bytes and pass pointers into them to record_from_tables, which tests
// the contents before it allocates the record. That order is the contract between them:
// record_from_tables gets no byte size and relies on its callers for it.
const uint32_t kBlockHeader = 24;   // bounds, row count, boundary count
const uint32_t kStreamHeader = 25;  // zero byte, bounds, two table sizes

// Copied bytewise because stream fields sit at odd offsets such as 17, where a direct 32-bit load
// would need alignment.
uint32_t read_u32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void write_u32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

RECT read_bounds(const uint8_t* p) {
    RECT b;
    memcpy(&b, p, sizeof b);
    return b;
}

// True when the non-empty rows, taken by offset, hold disjoint stretches.
bool rows_disjoint(const uint8_t* rowBytes, uint32_t rows, bool* memory) {
    *memory = true;
    // Sorts a scratch copy, so the row table keeps its stored order, which is what ties entry i to
    // row top + i. *memory tells a failed allocation apart from a real overlap, as both return
    // false.
    RegionRow* sorted = heap_array<RegionRow>(rows);
    if (!sorted) {
        *memory = false;
        return false;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < rows; ++i) {
        RegionRow r = {read_u32(rowBytes + 8 * i), read_u32(rowBytes + 8 * i + 4)};
        if (r.count) sorted[n++] = r;
    }
    std::sort(sorted, sorted + n, [](const RegionRow& a, const RegionRow& b) { return a.offset < b.offset; });
    bool disjoint = true;
    // Neighbours are enough after the sort: a row of count 2 at offset 0 ends at byte 8, so a next
    // row at offset 8 passes and one at offset 4 fails.
    for (uint32_t k = 1; k < n && disjoint; ++k)
        disjoint = (uint64_t)sorted[k - 1].offset + 4ull * sorted[k - 1].count <= sorted[k].offset;
    heap_release(sorted);
    return disjoint;
}

// A record of tables read from outside, each checked before it is accepted.
int record_from_tables(BitmapRegion** out, const RECT& b, const uint8_t* rowBytes, uint32_t rows,
                       const uint8_t* boundaryBytes, uint32_t boundaries) {
    if (rect_empty(b)) {
        if (b.left || b.top || b.right || b.bottom || rows || boundaries) return KERNEL_ERROR_INVALID_PARAMETER;
    } else {
        const int64_t width = (int64_t)b.right - b.left, height = (int64_t)b.bottom - b.top;
        if (width > INT32_MAX || height > INT32_MAX || rows != (uint64_t)height) return KERNEL_ERROR_INVALID_PARAMETER;
        // Strictly rising values in [left, right] number at most width + 1, rounded down to even
        // since boundaries come in pairs: width 4 gives 4, width 5 gives 6.
        const uint64_t rowLimit = (uint64_t)(width + 1) & ~1ull;
        uint64_t total = 0, running = 0;
        bool inOrder = true;
        for (uint32_t i = 0; i < rows; ++i) {
            const uint32_t count = read_u32(rowBytes + 8 * i), offset = read_u32(rowBytes + 8 * i + 4);
            if (count == 0) {
                if (offset) return KERNEL_ERROR_INVALID_PARAMETER;
                continue;
            }
            // This has to pass before the loop below reads, as it puts the row's last boundary
            // inside the table. Offsets count bytes and boundaries counts entries, hence the
            // division by 4.
            if (count % 2 || count > rowLimit || offset % 4 || (uint64_t)offset / 4 + count > boundaries)
                return KERNEL_ERROR_INVALID_PARAMETER;
            // Stays true while rows are packed in table order: counts 2, 0, 4 need offsets 0 and 8
            // for the non-empty rows. The sort in rows_disjoint can then be skipped.
            inOrder = inOrder && offset == running;
            running += 4ull * count;
            total += count;
            int32_t previous = 0;
            for (uint32_t k = 0; k < count; ++k) {
                const int32_t x = (int32_t)read_u32(boundaryBytes + offset + 4 * k);
                if ((k && x <= previous) || x < b.left || x > b.right) return KERNEL_ERROR_INVALID_PARAMETER;
                previous = x;
            }
        }
        // The rows must hold every boundary once: in order (as written) or, as a
        // flip leaves them, in any order without overlapping.
        if (total != boundaries) return KERNEL_ERROR_INVALID_PARAMETER;
        bool memory = true;
        if (!inOrder && !rows_disjoint(rowBytes, rows, &memory))
            return memory ? KERNEL_ERROR_INVALID_PARAMETER : KERNEL_ERROR_NO_MEMORY;
    }
    // Allocation of the record starts after the checks, so rejected data leaves no record to free.
    BitmapRegion* region = static_cast<BitmapRegion*>(
        kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, 1, 1, sizeof(BitmapRegion), kSourceTag));
    if (!region) return KERNEL_ERROR_NO_MEMORY;
    if (rows)
        region->pRowTable = static_cast<RegionRow*>(global_block_alloc(rows, sizeof(RegionRow), kSourceTag));
    if (boundaries)
        region->pBoundaryData = static_cast<int32_t*>(
            kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, 1, boundaries, sizeof(int32_t), kSourceTag));
    if ((rows && !region->pRowTable) || (boundaries && !region->pBoundaryData)) {
        free_region_record(region);
        return KERNEL_ERROR_NO_MEMORY;
    }
    region->Bounds = b;
    // Neither product wraps: the callers found 8 * rows and 4 * boundaries to fit within a 32-bit
    // byte count.
    region->RowTableSize = rows * (uint32_t)sizeof(RegionRow);
    region->BoundaryDataSize = boundaries * (uint32_t)sizeof(int32_t);
    if (rows) memcpy(region->pRowTable, rowBytes, region->RowTableSize);
    if (boundaries) memcpy(region->pBoundaryData, boundaryBytes, region->BoundaryDataSize);
    *out = region;
    return KERNEL_SUCCESS;
}

struct Tables {
    uint32_t rowBytes, boundaryBytes;
};

// Rounds both sizes down to whole entries, so the counts written agree with the bytes copied: 20
// row bytes count as 16, which is two rows.
Tables tables_of(const BitmapRegion* r) {
    return Tables{r->RowTableSize / 8 * 8, r->BoundaryDataSize / 4 * 4};
}

bool by_column(const RECT& a, const RECT& b) {
    if (a.left != b.left) return a.left < b.left;
    return a.right != b.right ? a.right < b.right : a.top < b.top;
}

}  // namespace

int region_to_data(const BitmapRegion* region, void* buffer, uint32_t* size) {
    if (!size) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!region) {
        if (buffer && *size) *static_cast<uint8_t*>(buffer) = 0;
        *size = 0;
        return KERNEL_SUCCESS;
    }
    const Tables t = tables_of(region);
    const uint64_t total = (uint64_t)kBlockHeader + t.rowBytes + t.boundaryBytes;
    if (total > 0xFFFFFFFFull) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!buffer) {
        *size = (uint32_t)total;
        return KERNEL_SUCCESS;
    }
    if (*size != total) return KERNEL_ERROR_INVALID_PARAMETER;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    memcpy(p, &region->Bounds, 16);
    write_u32(p + 16, t.rowBytes / 8);
    if (t.rowBytes) memcpy(p + 20, region->pRowTable, t.rowBytes);
    write_u32(p + 20 + t.rowBytes, t.boundaryBytes / 4);
    if (t.boundaryBytes) memcpy(p + 24 + t.rowBytes, region->pBoundaryData, t.boundaryBytes);
    return KERNEL_SUCCESS;
}

int region_from_data(BitmapRegion** out, const void* block, uint32_t size) {
    if (!out) return KERNEL_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    if (!block) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint8_t* p = static_cast<const uint8_t*>(block);
    if (size < 20) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    const uint32_t rows = read_u32(p + 16);
    // In 64 bits, as the row count comes from the block and can be anything up to 2^32 - 1. With 2
    // rows the boundary count lies at byte 36 and the boundaries start at 40.
    const uint64_t rowEnd = 20 + 8ull * rows;
    if (rowEnd + 4 > size) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    const uint32_t boundaries = read_u32(p + rowEnd);
    if (rowEnd + 4 + 4ull * boundaries > size) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    return record_from_tables(out, read_bounds(p), p + 20, rows, p + rowEnd + 4, boundaries);
}

int region_to_data_stream(const BitmapRegion* region, uint32_t* size, void* buffer) {
    if (!region || !size) return KERNEL_ERROR_NULL_HANDLE;
    // Without a buffer *size is not read, and the total is held to 2^31 - 1 bytes instead.
    const uint64_t capacity = buffer ? *size : 0x7FFFFFFF;
    const Tables t = tables_of(region);
    const uint64_t total = (uint64_t)kStreamHeader + t.rowBytes + t.boundaryBytes;
    if (capacity == 0 || total > capacity) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    if (buffer) {
        uint8_t* p = static_cast<uint8_t*>(buffer);
        p[0] = 0;
        memcpy(p + 1, &region->Bounds, 16);
        write_u32(p + 17, t.rowBytes);
        if (t.rowBytes) memcpy(p + 21, region->pRowTable, t.rowBytes);
        write_u32(p + 21 + t.rowBytes, t.boundaryBytes);
        if (t.boundaryBytes) memcpy(p + 25 + t.rowBytes, region->pBoundaryData, t.boundaryBytes);
    }
    *size = (uint32_t)total;
    return KERNEL_SUCCESS;
}

int region_from_data_stream(BitmapRegion** out, uint32_t size, const void* stream) {
    if (!out) return KERNEL_ERROR_NULL_HANDLE;
    *out = nullptr;
    if (!size || !stream) return KERNEL_ERROR_NULL_HANDLE;
    const uint8_t* p = static_cast<const uint8_t*>(stream);
    // One byte is enough for this test, so it may come before the length check; a short stream
    // with another first byte is reported as invalid, not as short.
    if (p[0] != 0) return KERNEL_ERROR_INVALID_PARAMETER;
    if (size < 21) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    const uint32_t rowBytes = read_u32(p + 17);
    // The boundary size sits behind the row table, so it can be read only once the row table is
    // known to fit.
    if (21ull + rowBytes + 4 > size) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    const uint32_t boundaryBytes = read_u32(p + 21 + rowBytes);
    if ((uint64_t)kStreamHeader + rowBytes + boundaryBytes > size) return KERNEL_ERROR_BUFFER_TOO_SMALL;
    if (rowBytes % 8 || boundaryBytes % 4) return KERNEL_ERROR_INVALID_PARAMETER;
    return record_from_tables(out, read_bounds(p + 1), p + 21, rowBytes / 8, p + 25 + rowBytes, boundaryBytes / 4);
}

int region_to_rect_outline(const BitmapRegion* region, POINT** points, uint32_t** types, int32_t* count) {
    if (!region || !points || !types || !count) return KERNEL_ERROR_INVALID_PARAMETER;
    *points = nullptr;
    *types = nullptr;
    *count = 0;
    const uint32_t runs = region->BoundaryDataSize / 8;
    // The cap keeps four points per run within the int32 *count.
    if (runs == 0 || runs > INT32_MAX / 4) return KERNEL_ERROR_NO_MEMORY;
    RECT* rects = heap_array<RECT>(runs);
    if (!rects) return KERNEL_ERROR_NO_MEMORY;
    uint32_t n = 0;
    for (int32_t y = region->Bounds.top; y < region->Bounds.bottom; ++y) {
        const int32_t* row;
        uint32_t m;
        if (get_region_row(region, y, &row, &m) != KERNEL_SUCCESS) {
            heap_release(rects);
            return KERNEL_ERROR_INVALID_PARAMETER;
        }
        for (uint32_t i = 0; i + 1 < m && n < runs; i += 2) rects[n++] = RECT{row[i], y, row[i + 1], y + 1};
    }
    // Equal runs on consecutive rows join: sorted by left, right, then top, a
    // rectangle absorbs the ones that follow it directly below.
    std::sort(rects, rects + n, by_column);
    // Packs in place: joined never passes i, so no unread rectangle is overwritten. Runs [2, 5) on
    // rows 0 and 1 and [2, 7) on row 0 end as {2, 0, 5, 2} and {2, 0, 7, 1}, which makes 8 points.
    uint32_t joined = 0;
    for (uint32_t i = 0; i < n; ++i) {
        RECT& last = rects[joined ? joined - 1 : 0];
        if (joined && last.left == rects[i].left && last.right == rects[i].right && last.bottom == rects[i].top)
            last.bottom = rects[i].bottom;
        else
            rects[joined++] = rects[i];
    }
    std::sort(rects, rects + joined, rect_top_then_left);
    *points = heap_array<POINT>((uint64_t)joined * 4);
    *types = heap_array<uint32_t>((uint64_t)joined * 4);
    if (!*points || !*types) {
        free_rect_outline(points, types);
        heap_release(rects);
        return KERNEL_ERROR_NO_MEMORY;
    }
    for (uint32_t i = 0; i < joined; ++i) {
        const RECT& r = rects[i];
        POINT* p = *points + 4 * i;
        p[0] = POINT{r.left, r.top};
        p[1] = POINT{r.right, r.top};
        p[2] = POINT{r.right, r.bottom};
        p[3] = POINT{r.left, r.bottom};
        uint32_t* t = *types + 4 * i;
        t[0] = 0;
        t[1] = t[2] = t[3] = 1;
    }
    *count = (int32_t)(4 * joined);
    heap_release(rects);
    return KERNEL_SUCCESS;
}

// Clears the caller's pointers too, so they are not left pointing at released blocks.
void free_rect_outline(POINT** points, uint32_t** types) {
    if (points) {
        heap_release(*points);
        *points = nullptr;
    }
    if (types) {
        heap_release(*types);
        *types = nullptr;
    }
}

int find_run_at(const BitmapRegion* region, int32_t y, int32_t x, int32_t* start, int32_t* end) {
    if (!start || !end) return KERNEL_ERROR_INVALID_PARAMETER;
    *start = *end = -1;
    const int32_t* row;
    uint32_t n;
    if (!region || get_region_row(region, y, &row, &n) != KERNEL_SUCCESS) return KERNEL_FAILURE;
    // Counts the boundaries at or below x; an odd count means x is inside a run. In a row {2, 5,
    // 8, 10}, x = 4 gives 1 and the run [2, 5), while x = 5 gives 2 and lies in the gap, as ends
    // are exclusive. An empty row gives 0. The even length of a row keeps row[at] in range for an
    // odd count.
    const uint32_t at = (uint32_t)(std::upper_bound(row, row + n, x) - row);
    if (at % 2 == 0) return KERNEL_FAILURE;
    *start = row[at - 1];
    *end = row[at];
    return KERNEL_SUCCESS;
}

int get_region_record_bounds(const BitmapRegion* region, RECT* bounds) {
    if (!region || !bounds) return KERNEL_ERROR_INVALID_PARAMETER;
    *bounds = region->Bounds;
    return KERNEL_SUCCESS;
}
