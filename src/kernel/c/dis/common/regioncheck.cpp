// The record invariant check.
#include "src/kernel/c/dis/common/regioncheck.h"
#include <stdarg.h>
#include <stdio.h>
#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Checks a region record against its invariants and stops at the first broken one.
// region_check_invariants tests the bounds, then the table sizes, then walks the rows, noting the
// byte stretch of boundary data that each non-empty row holds, and last compares those stretches
// and the extent of the runs with the record as a whole. Violations leave through fail, which
// formats the text when there is a buffer and returns 0. The order matters: the size checks keep
// the later row and boundary reads inside the tables.
int fail(char* message, size_t size, const char* format, ...) {
    if (message && size) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, size, format, args);
        va_end(args);
    }
    return 0;
}

}  // namespace

int region_check_invariants(const BitmapRegion* region, int tightBounds, char* message, size_t size) {
    if (message && size) message[0] = 0;
    if (!region) return fail(message, size, "null record");
    const RECT& b = region->Bounds;
    if (b.right <= b.left || b.bottom <= b.top) {
        // An empty record has one form, bounds all 0 and no tables, so {5, 5, 5, 9} fails here.
        if (b.left || b.top || b.right || b.bottom) return fail(message, size, "empty bounds not zero");
        if (region->RowTableSize || region->BoundaryDataSize || region->pRowTable || region->pBoundaryData)
            return fail(message, size, "empty region holds tables");
        return 1;
    }
    const int64_t width = (int64_t)b.right - b.left, height = (int64_t)b.bottom - b.top;
    if (width > INT32_MAX || height > INT32_MAX) return fail(message, size, "extent above 2^31 - 1");
    const uint64_t rows = region->RowTableSize / sizeof(RegionRow);
    if (region->RowTableSize % sizeof(RegionRow)) return fail(message, size, "row table size not a multiple of 8");
    // Tight bounds need exactly one table row per y; loose bounds only cap the table at the
    // height.
    if (tightBounds ? rows != (uint64_t)height : rows > (uint64_t)height)
        return fail(message, size, "row table holds %llu rows for a height of %lld", (unsigned long long)rows,
                    (long long)height);
    if (!region->pRowTable) return fail(message, size, "no row table");
    if (region->BoundaryDataSize % 4 || (region->BoundaryDataSize && !region->pBoundaryData))
        return fail(message, size, "bad boundary data");
    // Rows point into the boundary data in any order (a flip reorders only the
    // row table) but never overlap, and together hold all of it.
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    uint64_t total = 0;
    int64_t minStart = INT64_MAX, maxEnd = INT64_MIN;
    for (uint64_t i = 0; i < rows; ++i) {
        const RegionRow row = region->pRowTable[i];
        const int64_t y = b.top + (int64_t)i;
        if (row.count == 0) {
            if (row.offset) return fail(message, size, "row %lld: empty row with offset %u", (long long)y, row.offset);
            // Tight bounds must touch a run at top and bottom, so the first and last rows may not
            // be empty.
            if (tightBounds && (i == 0 || i + 1 == rows)) return fail(message, size, "row %lld: edge row empty", (long long)y);
            continue;
        }
        if (row.count % 2) return fail(message, size, "row %lld: odd count %u", (long long)y, row.count);
        // Summed in 64 bits, so a huge count cannot wrap past the test; the boundary reads below
        // rely on it.
        if (row.offset % 4 || (uint64_t)row.offset + (uint64_t)row.count * 4 > region->BoundaryDataSize)
            return fail(message, size, "row %lld: past the boundary data", (long long)y);
        spans.emplace_back(row.offset, row.count * 4);
        total += (uint64_t)row.count * 4;
        const int32_t* x = region->pBoundaryData + row.offset / 4;
        for (uint32_t k = 1; k < row.count; ++k)
            if (x[k] <= x[k - 1])
                return fail(message, size, "row %lld: boundary %u (%d) not above %d", (long long)y, k, x[k], x[k - 1]);
        if (x[0] < b.left || x[row.count - 1] > b.right)
            return fail(message, size, "row %lld: runs [%d, %d) outside [%d, %d)", (long long)y, x[0],
                        x[row.count - 1], b.left, b.right);
        if (x[0] < minStart) minStart = x[0];
        if (x[row.count - 1] > maxEnd) maxEnd = x[row.count - 1];
    }
    if (total != region->BoundaryDataSize) return fail(message, size, "boundary data size %u, rows hold %llu",
                                                       region->BoundaryDataSize, (unsigned long long)total);
    // Sorted by offset, a stretch need only be compared with its neighbour: (0, 8) and (8, 16)
    // pass, (0, 8) and (4, 8) share bytes. Together with the matching total, this means the rows
    // cover the data exactly once.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i - 1].first + spans[i - 1].second > spans[i].first)
            return fail(message, size, "rows share boundary data at offset %u", spans[i].first);
    // With tight bounds the first row was not empty, so both extremes hold real boundaries here.
    if (tightBounds && (minStart != b.left || maxEnd != b.right))
        return fail(message, size, "bounds [%d, %d) not tight: runs span [%lld, %lld)", b.left, b.right,
                    (long long)minStart, (long long)maxEnd);
    return 1;
}
