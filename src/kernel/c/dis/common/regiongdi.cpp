// Region records to GDI regions and RGNDATA, and back.
#include "src/kernel/c/dis/common/regiongdi.h"
#include <string.h>
#include <algorithm>
#include "src/kernel/c/dis/common/gdicount.h"
#include "src/kernel/c/dis/common/regioninternal.h"
#include "src/kernel/c/krn/common/vxkrna.h"

using namespace region_internal;

namespace {

// Moves regions between bitmap region records and GDI. Inward, the rectangles of a GDI region or
// RGNDATA block are checked, cut to the part that can reach a bitmap, put into banded order where
// necessary and fed row by row to a region builder. Outward, equal rows merge into rectangles,
// pass through the optional transform and go to GDI in sorted chunks. A record caches its last
// handle with the transform and view perspective it was made for; get_region_hrgn keeps these in
// step, and its owned flag tells callers whether the handle is theirs or the cache's.
const uint32_t kHeaderSize = sizeof(RGNDATAHEADER);
const uint32_t kChunkLimit = 4000;
const DWORD kAccessViolation = 0xC0000005;  // what Wine's GDI answers for a bad buffer

// create_chunk and region_to_hrgn depend on a header taking the room of exactly two rectangles.
static_assert(sizeof(RGNDATAHEADER) == 32 && sizeof(RECT) == 16, "the platform's region data layout");

RECT* rects_of(const RGNDATA* data) { return reinterpret_cast<RECT*>(const_cast<char*>(data->Buffer)); }

void sort_rects(RECT* rects, uint32_t n) {
    if (!std::is_sorted(rects, rects + n, rect_top_then_left)) std::sort(rects, rects + n, rect_top_then_left);
}

// Banded order: a band shares its top and bottom and is sorted by left without
// overlap; a band ends at or above the next band's top.
bool banded(const RECT* r, uint32_t n) {
    // Comparing neighbours is enough, since the order carries along the list. After {0, 0, 4, 2},
    // the rectangle {4, 0, 6, 2} passes, as touching is allowed; {3, 0, 6, 2} overlaps and fails,
    // and so does {4, 0, 6, 3}, whose bottom differs.
    for (uint32_t i = 1; i < n; ++i) {
        const RECT &a = r[i - 1], &b = r[i];
        if (a.top == b.top ? (a.bottom != b.bottom || a.right > b.left) : a.bottom > b.top) return false;
    }
    return true;
}

// A copy of the rectangles cut at every top and bottom of the set and sorted by
// top, then left: each piece then lies in exactly one band. -1 without memory.
int cut_into_bands(const RECT* rects, uint32_t n, RECT** out, uint32_t* outCount) {
    *out = nullptr;
    *outCount = 0;
    int32_t* edges = heap_array<int32_t>((uint64_t)n * 2);
    if (!edges && n) return KERNEL_ERROR_NO_MEMORY;
    for (uint32_t i = 0; i < n; ++i) {
        edges[2 * i] = rects[i].top;
        edges[2 * i + 1] = rects[i].bottom;
    }
    std::sort(edges, edges + 2 * n);
    const uint32_t distinct = (uint32_t)(std::unique(edges, edges + 2 * n) - edges);
    auto index = [&](int32_t y) { return (uint32_t)(std::lower_bound(edges, edges + distinct, y) - edges); };
    uint64_t pieces = 0;
    // Rectangles {0, 0, 4, 3} and {6, 1, 9, 2} give edges 0, 1, 2, 3 and 3 + 1 = 4 pieces. A
    // bottom above its top would wrap this sum, so the caller must have rejected empty rectangles
    // first.
    for (uint32_t i = 0; i < n; ++i) pieces += index(rects[i].bottom) - index(rects[i].top);
    // The limit keeps the array below 2^32 bytes at 16 per piece; n tall rectangles with different
    // edges can need on the order of n * n pieces.
    RECT* cut = pieces <= 0x0FFFFFFF ? heap_array<RECT>(pieces) : nullptr;
    if (!cut && pieces) {
        heap_release(edges);
        return KERNEL_ERROR_NO_MEMORY;
    }
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t e = index(rects[i].top); e < index(rects[i].bottom); ++e)
            cut[k++] = RECT{rects[i].left, edges[e], rects[i].right, edges[e + 1]};
    heap_release(edges);
    // The pieces of one rectangle were written together; the sort gathers the pieces of one band
    // instead.
    std::sort(cut, cut + k, rect_top_then_left);
    *out = cut;
    *outCount = k;
    return KERNEL_SUCCESS;
}

// The first rectangle after band whose top differs.
const RECT* find_band_end(const RECT* band, const RECT* end) {
    const RECT* r = band;
    while (r < end && r->top == band->top) ++r;
    return r;
}

// One row of a band's runs; touching rectangles join.
void add_band_runs(RegionBuilder* builder, const RECT* band, const RECT* bandEnd) {
    int32_t start = band->left, end = band->right;
    for (const RECT* r = band + 1; r < bandEnd; ++r) {
        // Touching runs must merge because boundaries rise strictly: [0, 4) and [4, 7) would store
        // 4 twice, so one run [0, 7) is added. Taking r->right as the new end relies on banded
        // rectangles not overlapping.
        if (r->left <= end) {
            end = r->right;
            continue;
        }
        region_builder_add_run(builder, start, end);
        start = r->left;
        end = r->right;
    }
    region_builder_add_run(builder, start, end);
}

// Empty rows up to the band's top, then the band's rows.
int add_band_rows(RegionBuilder* builder, const RECT* band, const RECT* bandEnd) {
    int status;
    // Rows in the gap between two bands are closed without runs, as the table has an entry for
    // them too.
    while (builder->y < band->top)
        if ((status = region_builder_end_row(builder)) != KERNEL_SUCCESS) return status;
    for (int32_t y = band->top; y < band->bottom; ++y) {
        add_band_runs(builder, band, bandEnd);
        if ((status = region_builder_end_row(builder)) != KERNEL_SUCCESS) return status;
    }
    return KERNEL_SUCCESS;
}

bool all_nonempty(const RECT* r, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (rect_empty(r[i])) return false;
    return true;
}

// Needs banded, non-empty rectangles; with none at all the frame stays zero and no row is added.
int region_from_bands(BitmapRegion** out, const RECT* rects, uint32_t n) {
    RECT frame = {0, 0, 0, 0};
    if (n) {
        // Banded order gives the top from the first rectangle and the bottom from the last; left
        // and right can come from any band, so they are searched. The frame is thus the tight box
        // of the rectangles, not a limit given by the caller.
        frame = RECT{rects[0].left, rects[0].top, rects[0].right, rects[n - 1].bottom};
        for (uint32_t i = 1; i < n; ++i) {
            frame.left = std::min(frame.left, rects[i].left);
            frame.right = std::max(frame.right, rects[i].right);
        }
    }
    RegionBuilder builder;
    int status = region_builder_start(&builder, &frame);
    if (status != KERNEL_SUCCESS) return status;
    const RECT* end = rects + n;
    for (const RECT* band = rects; band < end;) {
        const RECT* bandEnd = find_band_end(band, end);
        if ((status = add_band_rows(&builder, band, bandEnd)) != KERNEL_SUCCESS) return status;
        band = bandEnd;
    }
    region_builder_finish(&builder);
    *out = builder.region;
    return KERNEL_SUCCESS;
}

// Cuts banded rectangles to a box in place, dropping those left empty, and
// returns how many remain; the rest stay banded.
uint32_t cut_rects_to(RECT* rects, uint32_t n, const RECT& box) {
    // kept never runs ahead of i, so writing the result in place cannot hit a rectangle still to
    // be read.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (intersect(&rects[kept], rects[i], box)) ++kept;
    return kept;
}

// The box of rectangles (empty for none).
RECT box_of(const RECT* rects, uint32_t n) {
    RECT box = {0, 0, 0, 0};
    for (uint32_t i = 0; i < n; ++i) unite(&box, box, rects[i]);
    return box;
}

// A GDI region's rectangles (banded, as GetRegionData gives them) in a C-heap
// block of *size bytes, and its box: 1; -13 when GDI fails; -1.
int fetch_region_data(HRGN rgn, RGNDATA** out, DWORD* size, RECT* box) {
    *out = nullptr;
    if (!rgn || GetRgnBox(rgn, box) == ERROR) return KERNEL_ERROR_INVALID_PARAMETER;
    *size = GetRegionData(rgn, 0, nullptr);
    // The first test also covers 0, GDI's answer for failure; the status value, taken as a size,
    // would ask for an allocation of about 3 GB.
    if (*size < kHeaderSize || *size == kAccessViolation) return KERNEL_ERROR_INVALID_PARAMETER;
    RGNDATA* data = reinterpret_cast<RGNDATA*>(heap_array<uint8_t>(*size));
    if (!data) return KERNEL_ERROR_NO_MEMORY;
    if (GetRegionData(rgn, *size, data) != *size) {
        heap_release(data);
        return KERNEL_ERROR_INVALID_PARAMETER;
    }
    *out = data;
    return KERNEL_SUCCESS;
}

// ---- Outward ----------------------------------------------------------------

struct Chunking {
    // Lowered when GDI refuses a chunk and shared through the recursion, so later chunks start
    // from the smaller size.
    uint32_t limit;
    LONG left, right;  // rcBound left and right of the block's own header
};

// The region of rects[first, first + count): one ExtCreateRegion call when the
// chunk is within the limit, its header written over the 32 bytes in front of
// it (the block's header or rectangles already consumed); otherwise, or when
// GDI refuses, two halves joined.
HRGN create_chunk(RECT* rects, uint32_t first, uint32_t count, Chunking* c) {
    if (count <= c->limit) {
        RECT* chunk = rects + first;
        // The header overwrites the two rectangles in front, so chunks must be made from first to
        // last, when those are already in a region. At first = 0 the 32 bytes are the block's own
        // header, whose rcBound sides were saved in Chunking beforehand.
        RGNDATAHEADER* header = reinterpret_cast<RGNDATAHEADER*>(chunk) - 1;
        const LONG top = count ? chunk[0].top : 0, bottom = count ? chunk[count - 1].bottom : 0;
        header->dwSize = kHeaderSize;
        header->iType = RDH_RECTANGLES;
        header->nCount = count;
        header->nRgnSize = count * sizeof(RECT);
        header->rcBound = RECT{c->left, top, c->right, bottom};
        HRGN made = counted_ExtCreateRegion(kHeaderSize + count * sizeof(RECT), reinterpret_cast<RGNDATA*>(header));
        if (made) return made;
        // A refusal halves the limit and holds it to this count, so the halves made below fit:
        // 4000 rectangles refused set 2000 and split into 2000 and 2000. Once the limit or the
        // count is below 2 the refusal is final.
        c->limit /= 2;
        if (c->limit > count) c->limit = count;
        if (c->limit < 2 || count < 2) return nullptr;
    }
    // For 9001 rectangles this gives 4500 and 4501, still above 4000, so they split again into
    // 2250, 2250 and 2250, 2251.
    const uint32_t second = (count + 1) / 2, firstCount = count - second;
    HRGN a = create_chunk(rects, first, firstCount, c);
    if (!a) return nullptr;
    HRGN b = create_chunk(rects, first + firstCount, second, c);
    if (!b || CombineRgn(b, a, b, RGN_OR) == ERROR) {
        counted_DeleteObject(a);
        counted_DeleteObject(b);
        return nullptr;
    }
    counted_DeleteObject(a);
    return b;
}

// Row y's boundaries, and in *same 1 plus the number of rows below it (before
// bottom) whose boundaries are equal.
int identical_rows(const BitmapRegion* region, int32_t y, int32_t bottom, const int32_t** row, uint32_t* n,
                   int32_t* same) {
    int status = get_region_row(region, y, row, n);
    *same = 1;
    for (int32_t next = y + 1; next < bottom && status == KERNEL_SUCCESS; ++next) {
        const int32_t* other;
        uint32_t m;
        if ((status = get_region_row(region, next, &other, &m)) != KERNEL_SUCCESS) break;
        // Rows that point to the same boundaries need no memcmp, and an empty row is never handed
        // to it.
        if (m != *n || (m && other != *row && memcmp(other, *row, m * sizeof(int32_t)) != 0)) break;
        ++*same;
    }
    return status;
}

}  // namespace

// ---- Inward -----------------------------------------------------------------

bool rgndata_block_valid(const RGNDATA* data, uint64_t size) {
    // The size test comes before the header fields are read. The 64-bit product matters:
    // 0x10000000 rectangles of 16 bytes make 2^32, which 32 bits would turn into 0.
    return data && size >= kHeaderSize && data->rdh.dwSize == kHeaderSize && data->rdh.iType == RDH_RECTANGLES &&
           kHeaderSize + (uint64_t)data->rdh.nCount * sizeof(RECT) <= size;
}

int region_from_rgndata(BitmapRegion** out, const RGNDATA* data, uint32_t size, const RECT* bounds) {
    if (!out) return KERNEL_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    if (!bounds || !rgndata_block_valid(data, size)) return KERNEL_ERROR_INVALID_PARAMETER;
    const RECT* rects = rects_of(data);
    const uint32_t n = data->rdh.nCount;
    for (uint32_t i = 0; i < n; ++i) {
        const RECT& r = rects[i];
        if (rect_empty(r) || r.left < bounds->left || r.right > bounds->right || r.top < bounds->top ||
            r.bottom > bounds->bottom)
            return KERNEL_ERROR_INVALID_PARAMETER;
    }
    // Rectangles in another order or with uneven heights are cut into bands first. If pieces still
    // overlap inside a band, the data is rejected rather than united.
    if (banded(rects, n)) return region_from_bands(out, rects, n);
    RECT* cut;
    uint32_t pieces;
    int status = cut_into_bands(rects, n, &cut, &pieces);
    if (status == KERNEL_SUCCESS)
        status = banded(cut, pieces) ? region_from_bands(out, cut, pieces) : KERNEL_ERROR_INVALID_PARAMETER;
    heap_release(cut);
    return status;
}

int region_from_hrgn(HRGN rgn, BitmapRegion** out) {
    if (!out) return KERNEL_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    RGNDATA* data;
    DWORD size;
    RECT box;
    int status = fetch_region_data(rgn, &data, &size, &box);
    if (status != KERNEL_SUCCESS) return status;
    status = region_from_rgndata(out, data, size, &box);
    heap_release(data);
    return status;
}

int region_from_hrgn_ex(HRGN rgn, BitmapRegion** out, uint32_t) { return region_from_hrgn(rgn, out); }

int V_SetBitmapRegionHandle(BitmapHandle* bitmap, const RegionTransform* transform, HRGN rgn, int32_t mode) {
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!rgn) return set_bitmap_region(bitmap, nullptr, nullptr, mode);
    RGNDATA* data;
    DWORD size;
    RECT box;
    int status = fetch_region_data(rgn, &data, &size, &box);
    if (status != KERNEL_SUCCESS) return status;
    // Only what can reach the bitmap is built: a region far taller or wider than
    // the bitmap costs no more than the bitmap's share of it.
    RECT reach;
    if (region_reach_for_bitmap(bitmap, transform, box, &reach)) {
        // Lowering nCount is enough to drop the tail: region_from_rgndata goes by the count and
        // lets the block be larger than it needs. The cut rectangles lie in both boxes, so they
        // still pass its bounds test.
        data->rdh.nCount = cut_rects_to(rects_of(data), data->rdh.nCount, reach);
        intersect(&box, box, reach);
    }
    BitmapRegion* region;
    status = region_from_rgndata(&region, data, size, &box);
    heap_release(data);
    if (status != KERNEL_SUCCESS) return status;
    return set_bitmap_region(bitmap, transform, region, mode);
}

int V_SetBitmapRegionData(BitmapHandle* bitmap, const RegionTransform* transform, int32_t size,
                          const RGNDATA* data, int32_t mode) {
    if (size < 0) return KERNEL_ERROR_INVALID_PARAMETER;
    if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!bitmap) return KERNEL_ERROR_INVALID_PARAMETER;
    if (size == 0) return set_bitmap_region(bitmap, nullptr, nullptr, mode);
    // GDI may read past a short block (Wine ignores the byte count): the header
    // and the rectangle count are checked here first.
    if (!rgndata_block_valid(data, (uint32_t)size)) return KERNEL_ERROR_INVALID_PARAMETER;
    // Banded rectangles (what GetRegionData gives) are read directly: GDI would
    // make the same region of them, and it unites rectangles one at a time,
    // which for tens of thousands takes seconds.
    const RECT* rects = rects_of(data);
    const uint32_t n = data->rdh.nCount;
    // Empty rectangles are looked for apart because banded compares neighbours and does not notice
    // them.
    if (all_nonempty(rects, n) && banded(rects, n)) {
        BitmapRegion* region;
        RECT reach;
        int status;
        if (region_reach_for_bitmap(bitmap, transform, box_of(rects, n), &reach)) {
            // Only what can reach the bitmap is built, from a cut copy.
            RECT* cut = heap_array<RECT>(n);
            if (!cut) return KERNEL_ERROR_NO_MEMORY;
            memcpy(cut, rects, (size_t)n * sizeof(RECT));
            // The cut happens while the arguments are evaluated, so region_from_bands already sees
            // the shortened list.
            status = region_from_bands(&region, cut, cut_rects_to(cut, n, reach));
            heap_release(cut);
        } else {
            status = region_from_bands(&region, rects, n);
        }
        return status == KERNEL_SUCCESS ? set_bitmap_region(bitmap, transform, region, mode) : status;
    }
    // Unordered, overlapping or empty rectangles are left to GDI. The temporary region can go
    // right after the call below, which copies its rectangles and does not keep the handle.
    HRGN rgn = counted_ExtCreateRegion((DWORD)size, data);
    if (!rgn) return KERNEL_ERROR_NO_MEMORY;
    int status = V_SetBitmapRegionHandle(bitmap, transform, rgn, mode);
    counted_DeleteObject(rgn);
    return status;
}

// ---- Outward ----------------------------------------------------------------

HRGN hrgn_from_rgndata(RGNDATA* block, uint32_t size) {
    if (!rgndata_block_valid(block, size)) return nullptr;
    RECT* rects = rects_of(block);
    const uint32_t n = block->rdh.nCount;
    // Sorting lets create_chunk take a chunk's top from its first rectangle. The block is scratch
    // from here on, since headers are written over it.
    sort_rects(rects, n);
    Chunking c = {kChunkLimit, block->rdh.rcBound.left, block->rdh.rcBound.right};
    return create_chunk(rects, 0, n, &c);
}

uint32_t count_region_runs(const BitmapRegion* region, uint32_t rows) {
    if (!region || !region->pRowTable) return 0;
    rows = std::min<uint32_t>(rows, region->RowTableSize / sizeof(RegionRow));
    // Summed in 64 bits, since many rows may hold large counts; two boundaries make one run.
    uint64_t boundaries = 0;
    for (uint32_t i = 0; i < rows; ++i) boundaries += region->pRowTable[i].count;
    return (uint32_t)std::min<uint64_t>(boundaries / 2, UINT32_MAX);
}

int region_to_hrgn(const BitmapHandle* bitmap, const BitmapRegion* region, const RegionTransform* transform,
                   HRGN* out) {
    if (!region || !out) return KERNEL_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    if (transform && (!bitmap || !region_transform_valid(transform))) return KERNEL_ERROR_INVALID_PARAMETER;
    const uint64_t runs = region->BoundaryDataSize / 8;
    // The two extra RECTs are the 32 header bytes: 10 runs take 12 * 16 = 192 bytes, and rects
    // starts at the third.
    RGNDATA* block = reinterpret_cast<RGNDATA*>(heap_array<RECT>(runs + 2, 1));
    if (!block) return KERNEL_ERROR_NO_MEMORY;
    RECT* rects = rects_of(block);
    RECT bound = {0, 0, 0, 0};
    uint32_t kept = 0;
    int status = KERNEL_SUCCESS;
    const int32_t bottom = region->Bounds.bottom;
    // identical_rows sets rows to at least 1 before the step uses it, so the loop advances. A
    // hundred equal rows [0, 50) from y = 0 become one rectangle {0, 0, 50, 100}.
    for (int32_t y = region->Bounds.top, rows; y < bottom; y += rows) {
        const int32_t* row;
        uint32_t n;
        if ((status = identical_rows(region, y, bottom, &row, &n, &rows)) != KERNEL_SUCCESS) break;
        for (uint32_t i = 0; i + 1 < n && kept < runs; i += 2) {
            RECT r = {row[i], y, row[i + 1], y + rows};
            if (transform) map_rect_through_transform(bitmap, transform, &r);
            // Scaling can shrink a rectangle to nothing; it is then left out of both the list and
            // bound.
            if (rect_empty(r)) continue;
            rects[kept++] = r;
            unite(&bound, bound, r);
        }
    }
    if (status == KERNEL_SUCCESS) {
        // Keeping no rectangle is valid too: count 0 goes through create_chunk as one chunk with a
        // zero top and bottom.
        block->rdh = RGNDATAHEADER{kHeaderSize, RDH_RECTANGLES, kept, kept * (DWORD)sizeof(RECT), bound};
        *out = hrgn_from_rgndata(block, kHeaderSize + kept * sizeof(RECT));
        if (!*out) status = KERNEL_ERROR_NO_MEMORY;
    }
    heap_release(block);
    return status;
}

int get_region_hrgn(const BitmapHandle* bitmap, const RegionTransform* transform, HRGN* out, int32_t* owned) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    if (!out || !owned) return KERNEL_ERROR_INVALID_PARAMETER;
    *out = nullptr;
    *owned = 0;
    if (transform && !region_transform_valid(transform)) return KERNEL_ERROR_INVALID_PARAMETER;
    BitmapRegion* region = bitmap->pRegion;
    if (!region) {
        // Without a region the whole bitmap counts, so a new rectangle region is made on each call
        // and belongs to the caller.
        RECT r = bitmap_rect(bitmap);
        if ((status = map_rect_through_transform(bitmap, transform, &r)) != KERNEL_SUCCESS) return status;
        if (!(*out = counted_CreateRectRgn(r.left, r.top, r.right, r.bottom))) return KERNEL_ERROR_NO_MEMORY;
        *owned = 1;
        return KERNEL_SUCCESS;
    }
    // A null transform is cached under the default one, so a later call that spells out the same
    // values can find the handle.
    const RegionTransform key = transform ? *transform : default_region_transform(bitmap);
    RegionTransform& cached = region->RgnTransform;
    if (region->hRgn && region->RgnViewPerspective == bitmap->ViewPerspective && same_transform_mapping(key, cached)) {
        // Offsets are compared apart because the cached region can simply be moved: from XOffset
        // 10 to 30 it shifts by 20 in place. A handle borrowed by an earlier caller shifts with
        // it, so borrowed handles must not be kept across calls. A shift that does not fit 32
        // bits, or that GDI refuses, falls through to a rebuild.
        const int64_t dx = (int64_t)key.XOffset - cached.XOffset, dy = (int64_t)key.YOffset - cached.YOffset;
        if ((dx == 0 && dy == 0) ||
            (fits_i32(dx) && fits_i32(dy) && OffsetRgn(region->hRgn, (int)dx, (int)dy) != ERROR)) {
            cached.XOffset = key.XOffset;
            cached.YOffset = key.YOffset;
            *out = region->hRgn;
            return KERNEL_SUCCESS;
        }
    }
    HRGN made;
    // The new handle is made before the old one goes, so a failure here leaves the cache as it
    // was.
    if ((status = region_to_hrgn(bitmap, region, transform, &made)) != KERNEL_SUCCESS) return status;
    delete_hrgn_var(&region->hRgn);
    region->hRgn = made;
    region->RgnTransform = key;
    region->RgnViewPerspective = bitmap->ViewPerspective;
    *out = made;
    return KERNEL_SUCCESS;
}

int V_GetBitmapRegionHandle(const BitmapHandle* bitmap, const RegionTransform* transform, HRGN* out) {
    if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (out) *out = nullptr;
    HRGN rgn;
    int32_t owned;
    if (get_region_hrgn(bitmap, transform, &rgn, &owned) != KERNEL_SUCCESS) return KERNEL_FAILURE;
    // A borrowed handle stays with the record's cache, so the caller, who owns the result, gets a
    // copy.
    if (!owned && !(rgn = copy_hrgn(rgn))) return KERNEL_ERROR_NO_MEMORY;
    *out = rgn;
    return KERNEL_SUCCESS;
}

int V_GetBitmapRegionData(const BitmapHandle* bitmap, const RegionTransform* transform, int32_t size,
                          RGNDATA* buffer) {
    if (size < 0) return KERNEL_ERROR_INVALID_PARAMETER;
    if (bitmap && !bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    if (!bitmap || !bitmap->pRegion) return KERNEL_FAILURE;
    HRGN rgn;
    int32_t owned;
    if (get_region_hrgn(bitmap, transform, &rgn, &owned) != KERNEL_SUCCESS) return KERNEL_FAILURE;
    // GetRegionData only reads the region, so the cache is asked directly.
    DWORD bytes = size && buffer ? GetRegionData(rgn, (DWORD)size, buffer) : GetRegionData(rgn, 0, nullptr);
    if (owned) counted_DeleteObject(rgn);
    // Byte counts share the int result with the negative status codes, so a size above INT32_MAX,
    // which would turn negative, is reported as an error.
    if (bytes == 0 || bytes == kAccessViolation || bytes > INT32_MAX) return KERNEL_ERROR_NO_MEMORY;
    return (int)bytes;
}

int hrgn_for_rect(const BitmapHandle* bitmap, const RECT* destination, HRGN* out, int32_t* owned) {
    if (!bitmap || !destination) return KERNEL_ERROR_INVALID_PARAMETER;
    // In these perspectives width and height trade places: a 100 by 50 bitmap is mapped as 50 wide
    // and 100 high.
    const bool transposed = bitmap->ViewPerspective >= 5 && bitmap->ViewPerspective <= 8;
    const int64_t width = (int64_t)destination->right - destination->left;
    const int64_t height = (int64_t)destination->bottom - destination->top;
    if (!fits_i32(width) || !fits_i32(height)) return KERNEL_ERROR_INVALID_PARAMETER;
    const RegionTransform t = {1,
                               (int32_t)width,
                               transposed ? bitmap->Height : bitmap->Width,
                               (int32_t)height,
                               transposed ? bitmap->Width : bitmap->Height,
                               destination->left,
                               destination->top};
    return get_region_hrgn(bitmap, &t, out, owned);
}

int hrgn_for_rect_from_source(const BitmapHandle* bitmap, const RECT* source, const RECT* destination, HRGN* out,
                              int32_t* owned) {
    if (!bitmap || !destination) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!source) return hrgn_for_rect(bitmap, destination, out, owned);
    if (!out || !owned) return KERNEL_ERROR_INVALID_PARAMETER;
    // Differences and negations are tested in 64 bits, since for example -(-2^31) does not fit an
    // int32.
    const int64_t width = (int64_t)source->right - source->left, height = (int64_t)source->bottom - source->top;
    if (!fits_i32(width) || !fits_i32(height) || !fits_i32(-(int64_t)source->left) ||
        !fits_i32(-(int64_t)source->top))
        return KERNEL_ERROR_INVALID_PARAMETER;
    // A handle of the source rectangle's size holding the part of the region inside it.
    BitmapHandle part = *bitmap;
    part.Width = (int32_t)width;
    part.Height = (int32_t)height;
    // Moving by the negated origin puts the source's corner at 0, 0: source {10, 20, 60, 50} makes
    // a 50 by 30 part moved by -10, -20.
    int status = copy_bitmap_region(&part, bitmap, -source->left, -source->top);
    if (status != KERNEL_SUCCESS) return status;
    status = hrgn_for_rect(&part, destination, out, owned);
    // A borrowed handle is cached in part's region record, which is freed below, so the caller
    // gets a copy and owns it.
    if (status == KERNEL_SUCCESS && !*owned) {
        *out = copy_hrgn(*out);
        *owned = 1;
        if (!*out) status = KERNEL_ERROR_NO_MEMORY;
    }
    if (part.pRegion) free_region_record(part.pRegion);
    return status;
}
