// The region record, its builder, freeing and cloning, and the bitmap queries
// that walk a bitmap's region.
#include "src/kernel/c/dis/common/region.h"
#include <string.h>
#include <algorithm>
#include "src/kernel/c/dis/common/regioninternal.h"
#include "src/kernel/c/dis/common/gdicount.h"
#include "src/kernel/c/krn/common/vxkrna.h"

using namespace region_internal;

namespace {

// The first boundary buffer: what a row of the rectangle can hold, at most 16 KB.
const uint32_t kFirstBuffer = 16384;
// The largest boundary buffer: a multiple of 8 that 32-bit sizes can hold.
const uint64_t kLargestBuffer = 0xFFFFFFF8ull;

// Callers count on the block arriving zeroed: region_builder_end_row adds to BoundaryDataSize
// without ever setting it, and empty rows in the middle of a record are never written to the row
// table.
void* alloc_block(uint32_t count, uint32_t elementSize) {
    return kernel_allocator(KERNEL_MEMORY_GLOBAL_LOCKED, 1, count, elementSize, kSourceTag);
}

void free_block(void* block) {
    if (block) kernel_free(KERNEL_MEMORY_GLOBAL_LOCKED, block);
}

// Resizes a finished table to exactly its size field; a failed resize keeps the
// old block, which stays in use.
template <typename T>
void trim_block(T** block, uint32_t size) {
    // A record without runs ends up with null tables instead of zero-byte blocks; the readers take
    // a size of 0 or a null pointer as no data.
    if (size == 0) {
        free_block(*block);
        *block = nullptr;
        return;
    }
    // The resize may move the block, so other copies of the pointer go stale;
    // region_builder_finish reloads the builder's copies for that reason.
    if (void* resized = kernel_reallocator(KERNEL_MEMORY_GLOBAL_LOCKED, *block, size)) *block = static_cast<T*>(resized);
}

// A new block holding the size bytes of source (none for an empty table); false
// when memory fails.
template <typename T>
bool duplicate_block(T** copy, const T* source, uint32_t size) {
    // A null source with a nonzero size also counts as success and leaves *copy as it was.
    // clone_region therefore sets its sizes from the pointers it really got.
    if (!size || !source) return true;
    *copy = static_cast<T*>(alloc_block(size, 1));
    if (!*copy) return false;
    memcpy(*copy, source, size);
    return true;
}

// Setting the handle to null makes a second drop of the same cache do nothing.
void delete_gdi_object(HGDIOBJ* object) {
    if (*object) counted_DeleteObject(*object);
    *object = nullptr;
}

}  // namespace

namespace region_internal {

// Moves the rebuilt tables and GDI handles into target, whose own are freed first. The target
// record keeps its address, so pointers to it stay valid. The two must be different records, and
// rebuilt must be a block of its own, since it is freed here and must not be used afterwards.
void replace_region_contents(BitmapRegion* target, BitmapRegion* rebuilt) {
    clear_region(target);
    *target = *rebuilt;
    // The tables now belong to target. Only the emptied record block is freed, with free_block;
    // free_region_record on an uncleared record would free the tables target has just taken over.
    memset(rebuilt, 0, sizeof *rebuilt);
    free_block(rebuilt);
}

}  // namespace region_internal

// ---- Builder ----------------------------------------------------------------

int region_builder_start(RegionBuilder* builder, const RECT* rect) {
    if (!builder) return KERNEL_ERROR_INVALID_PARAMETER;
    memset(builder, 0, sizeof *builder);
    if (!rect) return KERNEL_ERROR_INVALID_PARAMETER;
    // Extents are worked in 64 bits: a rectangle spanning more than 2^31 - 1 is
    // refused, as the row size of its record would not fit 32 bits.
    const int64_t width = (int64_t)rect->right - rect->left;
    const int64_t height = (int64_t)rect->bottom - rect->top;
    if (width > INT32_MAX || height > INT32_MAX) return KERNEL_ERROR_INVALID_PARAMETER;
    // The buffer starts with what one row of the rectangle can hold (at most
    // 16 KB) and doubles as rows fill it, so a record costs what its runs hold,
    // whatever the rectangle's width and height.
    int64_t slots = width + 1;
    // Runs with gaps between them need at most width + 1 boundaries, rounded down to a pair. Width
    // 5 gives 6 slots (three one-pixel runs), 24 bytes; width 4 gives 5, rounded to 4 slots, 16
    // bytes. Width 0 gives none, and no buffer is allocated.
    if (slots < 0) slots = 0;
    slots &= ~(int64_t)1;
    const uint32_t first = (uint32_t)std::min<uint64_t>((uint64_t)slots * 4, kFirstBuffer);

    BitmapRegion* region = static_cast<BitmapRegion*>(alloc_block(1, sizeof(BitmapRegion)));
    if (!region) return KERNEL_ERROR_NO_MEMORY;
    // Stored before the tables are allocated, so that region_builder_abandon can free whatever
    // exists when a later allocation fails.
    builder->region = region;
    if (height > 0) {
        region->pRowTable = static_cast<RegionRow*>(alloc_block((uint32_t)height, sizeof(RegionRow)));
        if (!region->pRowTable) {
            region_builder_abandon(builder);
            return KERNEL_ERROR_NO_MEMORY;
        }
        // A rectangle of zero or negative height leaves rowSlots at 0, so region_builder_end_row
        // refuses even the first row.
        builder->rowSlots = (uint32_t)height;
    }
    if (first) {
        region->pBoundaryData = static_cast<int32_t*>(alloc_block(first, 1));
        if (!region->pBoundaryData) {
            region_builder_abandon(builder);
            return KERNEL_ERROR_NO_MEMORY;
        }
        builder->capacity = first;
    }
    // These are second copies of the record's own pointers, not separate blocks. Whatever moves a
    // table must update both.
    builder->rowTable = region->pRowTable;
    builder->boundaries = region->pBoundaryData;
    builder->y = rect->top;
    return KERNEL_SUCCESS;
}

namespace {

// Grows the boundary buffer to at least `needed` bytes, at least doubling it, so
// that filling a record copies each boundary a bounded number of times. False
// when memory fails or the size would leave 32 bits.
bool grow_boundaries(RegionBuilder* builder, uint64_t needed) {
    if (needed > kLargestBuffer) return false;
    // A 24-byte buffer grows straight to 16384 bytes, the next step is 32768, and so on. The
    // doubling is done in 64 bits, so a buffer above 2 GB reaches the cap instead of wrapping.
    uint64_t capacity = std::max<uint64_t>((uint64_t)builder->capacity * 2, kFirstBuffer);
    capacity = std::min(std::max(capacity, needed), kLargestBuffer);
    void* grown = builder->boundaries ? global_block_realloc(builder->boundaries, (uint32_t)capacity)
                                      : alloc_block((uint32_t)capacity, 1);
    // Builder and record still hold the old pointer here, and region_builder_abandon frees it
    // through the record.
    if (!grown) return false;
    builder->boundaries = builder->region->pBoundaryData = static_cast<int32_t*>(grown);
    builder->capacity = (uint32_t)capacity;
    return true;
}

}  // namespace

// Adds the half-open run start..end - 1 to the current row. Runs must come from left to right
// without overlap; this is not checked, yet region_builder_end_row takes the row's first and last
// boundary as its extent, and point_in_region searches the row as sorted data. An empty or
// reversed run is ignored.
void region_builder_add_run(RegionBuilder* builder, int32_t start, int32_t end) {
    if (start >= end || builder->failed) return;
    const uint32_t at = builder->rowStart + builder->rowCount;
    // With rowStart 4 and rowCount 2 the run goes to slots 6 and 7, so 32 bytes are needed. The
    // sum is 64-bit because the byte size can pass 2^32 before the index does.
    const uint64_t needed = ((uint64_t)at + 2) * sizeof(int32_t);
    if (needed > builder->capacity && !grow_boundaries(builder, needed)) {
        // Reported by region_builder_end_row, which gives the record up.
        builder->failed = 1;
        return;
    }
    int32_t* slot = builder->boundaries + at;
    slot[0] = start;
    slot[1] = end;
    builder->rowCount += 2;
}

// Closes the current row and moves to the next; it must be called once for each row, empty ones
// included, because y advances only here. On failure the record has already been freed and the
// builder's pointers are null, so the caller must stop adding rows and has nothing to clean up.
int region_builder_end_row(RegionBuilder* builder) {
    BitmapRegion* region = builder->region;
    if (builder->failed) {
        // A run of this row found no room.
        region_builder_abandon(builder);
        return KERNEL_ERROR_NO_MEMORY;
    }
    if (builder->rowIndex >= builder->rowSlots) {
        // More rows than the rectangle offered: the row table has no slot for it.
        region_builder_abandon(builder);
        return KERNEL_ERROR_INVALID_PARAMETER;
    }
    // With a rectangle starting at row 10 and the first run in row 12, y moves on while rowIndex
    // stays 0, so row 12 becomes table entry 0. From then on an entry's index is its row minus
    // Bounds.top, which get_region_row depends on.
    if (builder->rowCount == 0) {
        // Empty rows above the first run are not stored; later ones stay {0, 0}.
        if (builder->rowTableBytes != 0) {
            builder->rowIndex++;
            builder->rowTableBytes += sizeof(RegionRow);
        }
        builder->y++;
        return KERNEL_SUCCESS;
    }
    // The first stored row must set the bounds outright: compared with the initial 0, a leftmost
    // run at 50 would leave Bounds.left at 0.
    const bool first = builder->rowTableBytes == 0;
    if (first) region->Bounds.top = builder->y;
    builder->y++;
    region->Bounds.bottom = builder->y;
    const int32_t rowLeft = builder->boundaries[builder->rowStart];
    const int32_t rowRight = builder->boundaries[builder->rowStart + builder->rowCount - 1];
    if (first || rowLeft < region->Bounds.left) region->Bounds.left = rowLeft;
    if (first || rowRight > region->Bounds.right) region->Bounds.right = rowRight;

    builder->rowTable[builder->rowIndex].count = builder->rowCount;
    // Offsets are in bytes while count is in boundaries. A first row with runs 2..5 and 8..9 gets
    // count 4 and offset 0, and the next stored row gets offset 16.
    builder->rowTable[builder->rowIndex].offset = region->BoundaryDataSize;
    builder->rowIndex++;
    builder->rowTableBytes += sizeof(RegionRow);
    // Updated only by rows that hold runs. Empty rows at the bottom therefore never enter
    // RowTableSize or Bounds.bottom, and region_builder_finish cuts their entries off; empty rows
    // between runs are taken in when the next filled row arrives.
    region->RowTableSize = builder->rowTableBytes;
    region->BoundaryDataSize += builder->rowCount * 4;

    builder->rowCount = 0;
    builder->rowStart = region->BoundaryDataSize / 4;
    return KERNEL_SUCCESS;
}

// Call it after the last region_builder_end_row: runs of a row not yet ended are outside
// BoundaryDataSize and are cut off. The finished record stays in builder->region, and the caller
// takes it over from there. After an abandoned build this does nothing.
void region_builder_finish(RegionBuilder* builder) {
    BitmapRegion* region = builder->region;
    if (!region) return;
    trim_block(&region->pRowTable, region->RowTableSize);
    trim_block(&region->pBoundaryData, region->BoundaryDataSize);
    builder->rowTable = region->pRowTable;
    builder->boundaries = region->pBoundaryData;
    if (rect_empty(region->Bounds)) SetRectEmpty(&region->Bounds);
}

void region_builder_abandon(RegionBuilder* builder) {
    if (builder->region) free_region_record(builder->region);
    builder->region = nullptr;
    builder->rowTable = nullptr;
    builder->boundaries = nullptr;
}

// ---- Records ----------------------------------------------------------------

int get_region_row(const BitmapRegion* region, int32_t y, const int32_t** row, uint32_t* count) {
    *row = nullptr;
    *count = 0;
    // Bounds.bottom is exclusive. A row outside the bounds is an empty row, not an error: the
    // caller gets success with a null row and a count of 0.
    if (!region || y < region->Bounds.top || y >= region->Bounds.bottom) return KERNEL_SUCCESS;
    // The difference is taken in 64 bits, because a row far below a very negative top can be more
    // than 2^31 - 1 away.
    const uint32_t index = (uint32_t)((int64_t)y - region->Bounds.top);
    if (index >= region->RowTableSize / sizeof(RegionRow)) return KERNEL_SUCCESS;
    if (!region->pRowTable) return KERNEL_ERROR_NULL_HANDLE;
    const RegionRow entry = region->pRowTable[index];
    if (entry.count == 0) return KERNEL_SUCCESS;
    // Guards the read against a damaged entry. The sum is 64-bit because a count of 0x40000000
    // times 4 would wrap to 0 in 32 bits and pass the test.
    if (!region->pBoundaryData || entry.offset % 4 != 0 ||
        (uint64_t)entry.offset + (uint64_t)entry.count * 4 > region->BoundaryDataSize)
        return KERNEL_ERROR_NULL_HANDLE;
    *row = region->pBoundaryData + entry.offset / 4;
    *count = entry.count;
    return KERNEL_SUCCESS;
}

// Empties the record but keeps its block and its RgnTransform, so it can be filled again.
int clear_region(BitmapRegion* region) {
    if (!region) return KERNEL_ERROR_INVALID_PARAMETER;
    SetRectEmpty(&region->Bounds);
    free_block(region->pRowTable);
    free_block(region->pBoundaryData);
    region->pRowTable = nullptr;
    region->pBoundaryData = nullptr;
    region->RowTableSize = 0;
    region->BoundaryDataSize = 0;
    // Both GDI objects stand for the runs just freed, so they must go with them.
    drop_region_gdi_caches(region);
    return KERNEL_SUCCESS;
}

// The record must be a block from the allocator, not a local variable, as the block itself is
// freed after its contents.
int free_region_record(BitmapRegion* region) {
    if (!region) return KERNEL_ERROR_INVALID_PARAMETER;
    clear_region(region);
    free_block(region);
    return KERNEL_SUCCESS;
}

// The caller's pointer ends up null in either case; if it was null already, the status is still
// KERNEL_ERROR_INVALID_PARAMETER.
int free_region_ptr(BitmapRegion** pointer) {
    if (!pointer) return KERNEL_ERROR_INVALID_PARAMETER;
    int status = free_region_record(*pointer);
    *pointer = nullptr;
    return status;
}

int drop_region_mask_cache(BitmapRegion* region) {
    if (!region) return KERNEL_ERROR_INVALID_PARAMETER;
    delete_gdi_object(reinterpret_cast<HGDIOBJ*>(&region->hMask));
    return KERNEL_SUCCESS;
}

int drop_region_gdi_caches(BitmapRegion* region) {
    if (!region) return KERNEL_ERROR_INVALID_PARAMETER;
    delete_gdi_object(reinterpret_cast<HGDIOBJ*>(&region->hMask));
    delete_gdi_object(reinterpret_cast<HGDIOBJ*>(&region->hRgn));
    return KERNEL_SUCCESS;
}

int delete_hrgn_var(HRGN* handle) {
    if (!handle) return KERNEL_ERROR_INVALID_PARAMETER;
    delete_gdi_object(reinterpret_cast<HGDIOBJ*>(handle));
    return KERNEL_SUCCESS;
}

// The caller owns the result. Null means either no source or a GDI failure, and the two cannot be
// told apart.
HRGN copy_hrgn(HRGN source) {
    if (!source) return nullptr;
    // CombineRgn needs an existing region as its destination, so an empty one is created first and
    // then overwritten.
    HRGN copy = counted_CreateRectRgn(0, 0, 0, 0);
    if (copy && CombineRgn(copy, source, nullptr, RGN_COPY) == ERROR) {
        counted_DeleteObject(copy);
        copy = nullptr;
    }
    return copy;
}

// Makes a deep copy that shares no table or GDI handle with the source. A null region clones to
// null with success; when memory fails, *out is left unchanged.
int clone_region(BitmapRegion** out, const BitmapRegion* region) {
    if (!out) return KERNEL_ERROR_INVALID_PARAMETER;
    if (!region) {
        *out = nullptr;
        return KERNEL_SUCCESS;
    }
    BitmapRegion* copy = static_cast<BitmapRegion*>(alloc_block(1, sizeof(BitmapRegion)));
    if (!copy) return KERNEL_ERROR_NO_MEMORY;
    copy->RgnTransform = region->RgnTransform;
    copy->Bounds = region->Bounds;
    if (!duplicate_block(&copy->pRowTable, region->pRowTable, region->RowTableSize) ||
        !duplicate_block(&copy->pBoundaryData, region->pBoundaryData, region->BoundaryDataSize)) {
        // Frees the row table too when only the second copy failed.
        free_region_record(copy);
        return KERNEL_ERROR_NO_MEMORY;
    }
    copy->RowTableSize = copy->pRowTable ? region->RowTableSize : 0;
    copy->BoundaryDataSize = copy->pBoundaryData ? region->BoundaryDataSize : 0;
    // The cached GDI region comes along; RgnViewPerspective stays 0 so that it is
    // rebuilt before its first use.
    copy->hRgn = copy_hrgn(region->hRgn);
    *out = copy;
    return KERNEL_SUCCESS;
}

// A null result alone does not mean failure, since cloning a null region also gives null; only the
// status tells them apart.
BitmapRegion* dup_region(const BitmapRegion* region, int* status) {
    BitmapRegion* copy = nullptr;
    int result = clone_region(&copy, region);
    if (status) *status = result;
    return copy;
}

// Tables, transforms and GDI handles change places while both records keep their addresses.
// Nothing is allocated, so it cannot run out of memory.
int swap_region_contents(BitmapRegion* a, BitmapRegion* b) {
    if (!a || !b) return KERNEL_ERROR_INVALID_PARAMETER;
    std::swap(*a, *b);
    return KERNEL_SUCCESS;
}

int rect_region(BitmapRegion** out, const RECT* rect) {
    if (!out || !rect) return KERNEL_ERROR_INVALID_PARAMETER;
    // An empty rectangle gives the empty record without walking its rows.
    static const RECT kEmpty = {0, 0, 0, 0};
    const RECT* area = rect_empty(*rect) ? &kEmpty : rect;
    RegionBuilder builder;
    int status = region_builder_start(&builder, area);
    if (status != KERNEL_SUCCESS) return status;
    // Each row stores its own run, even though all are alike. For columns 2..9 of rows 3 and 4,
    // the table holds two entries with count 2 and offsets 0 and 8, and the boundaries are 2, 10,
    // 2, 10.
    for (int32_t y = area->top; y < area->bottom; ++y) {
        region_builder_add_run(&builder, area->left, area->right);
        // No cleanup is needed on this return, because region_builder_end_row has already given
        // the record up.
        if ((status = region_builder_end_row(&builder)) != KERNEL_SUCCESS) return status;
    }
    region_builder_finish(&builder);
    *out = builder.region;
    return KERNEL_SUCCESS;
}

// ---- Bitmap queries ---------------------------------------------------------

int V_GetBitmapRegionRowSize(const BitmapHandle* bitmap, uint32_t* count) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    if (!count) return KERNEL_ERROR_INVALID_PARAMETER;
    const BitmapRegion* region = bitmap->pRegion;
    // Without a region the whole row is one run, which takes two boundaries.
    if (!region) {
        *count = 2;
        return KERNEL_SUCCESS;
    }
    // Counts int32 entries, not bytes, for the fullest row the bounds allow: columns 3..9 (right
    // 10) give 8, and a right of 9 gives 7, rounded to 6. An empty region gives 0.
    int64_t slots = (int64_t)region->Bounds.right - region->Bounds.left + 1;
    *count = slots < 0 ? 0 : (uint32_t)(slots & ~(int64_t)1);
    return KERNEL_SUCCESS;
}

int V_GetBitmapRegionRowSizeEx(const BitmapHandle* bitmap, uint32_t* count) {
    return V_GetBitmapRegionRowSize(bitmap, count);
}

// Cuts a sorted row to 0..width in place. With width 10, the row -5, -2, -1, 4, 8, 12 first loses
// the run -5..-2, then -1 becomes 0 and 12 becomes 10, leaving 0, 4, 8, 10 and a count of 4.
void clip_row_to_width(uint32_t* count, int32_t* boundaries, int32_t width) {
    uint32_t n = *count & ~1u;
    uint32_t drop = 0;
    while (drop < n && boundaries[drop + 1] <= 0) drop += 2;
    // After the runs left of column 0 are dropped, only the first remaining run can still start
    // below 0, because the row is sorted.
    if (drop < n && boundaries[drop] < 0) boundaries[drop] = 0;
    if (drop) {
        memmove(boundaries, boundaries + drop, (n - drop) * sizeof(int32_t));
        n -= drop;
    }
    while (n > 0 && boundaries[n - 2] >= width) n -= 2;
    if (n > 0 && boundaries[n - 1] > width) boundaries[n - 1] = width;
    *count = n;
}

// The buffer must hold the number of entries V_GetBitmapRegionRowSize reports; its size is not
// checked here.
int V_GetBitmapRegionRow(const BitmapHandle* bitmap, int32_t y, int32_t* buffer, uint32_t* count) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    if (!buffer || !count) return KERNEL_ERROR_INVALID_PARAMETER;
    const BitmapRegion* region = bitmap->pRegion;
    if (!region) {
        buffer[0] = 0;
        buffer[1] = bitmap->Width;
        *count = 2;
        return KERNEL_SUCCESS;
    }
    *count = 0;
    // With this flag set the row is cut to the bitmap's area; without it the stored boundaries are
    // returned unchanged and may lie outside the bitmap.
    const bool noClip = (bitmap->Flags & BITMAP_NO_CLIP) != 0;
    if (noClip && (y < 0 || y >= bitmap->Height)) return KERNEL_SUCCESS;
    const int32_t* row;
    uint32_t n;
    if ((status = get_region_row(region, y, &row, &n)) != KERNEL_SUCCESS) return status;
    // The whole stored row is copied before any clipping, so the buffer needs room for the
    // unclipped row.
    if (n) memcpy(buffer, row, n * sizeof(int32_t));
    if (noClip) clip_row_to_width(&n, buffer, bitmap->Width);
    *count = n;
    return KERNEL_SUCCESS;
}

int V_GetBitmapRegionRowEx(const BitmapHandle* bitmap, int32_t y, int32_t* buffer, uint32_t* count) {
    return V_GetBitmapRegionRow(bitmap, y, buffer, count);
}

int get_region_bounds(const BitmapHandle* bitmap, const RegionTransform* transform, RECT* rect) {
    if (!bitmap || !rect) return kInvalidImage;
    if (!bitmap_struct_size_ok(bitmap->StructSize)) return KERNEL_ERROR_STRUCTURE_SIZE;
    *rect = bitmap->pRegion ? bitmap->pRegion->Bounds : bitmap_rect(bitmap);
    return map_rect_through_transform(bitmap, transform, rect);
}

int get_region_bounds_clipped(const BitmapHandle* bitmap, RECT* rect) {
    int status = get_region_bounds(bitmap, nullptr, rect);
    if (status != KERNEL_SUCCESS) return status;
    // The bounds are copied to r so that the source and destination of IntersectRect differ. If
    // the two do not meet, Windows sets the result to an empty rectangle.
    RECT whole = bitmap_rect(bitmap), r = *rect;
    IntersectRect(rect, &r, &whole);
    return KERNEL_SUCCESS;
}

int get_region_bounds_in_bitmap(const BitmapHandle* bitmap, const RegionTransform* transform, RECT* rect) {
    int status = get_region_bounds(bitmap, transform, rect);
    if (status == KERNEL_SUCCESS) intersect(rect, *rect, bitmap_rect(bitmap));
    return status;
}

int bitmap_has_region(const BitmapHandle* bitmap) {
    return bitmap && bitmap_struct_size_ok(bitmap->StructSize) && bitmap->pRegion ? 1 : 0;
}

// Takes the row before the column. A row that cannot be read counts as outside. For the row 2, 5,
// 8, 9, column 5 has two boundaries at or below it and is outside, while column 8 has three and is
// inside.
int point_in_region(const BitmapRegion* region, int32_t y, int32_t x) {
    if (!region || x < region->Bounds.left || x >= region->Bounds.right) return 0;
    const int32_t* row;
    uint32_t n;
    if (get_region_row(region, y, &row, &n) != KERNEL_SUCCESS || n == 0) return 0;
    // Inside exactly when an odd number of the row's boundaries lie at or below x.
    return (std::upper_bound(row, row + n, x) - row) & 1;
}

// A bitmap without a region counts as wholly selected, so only its own edges are tested.
int point_in_bitmap_region(const BitmapHandle* bitmap, int32_t y, int32_t x) {
    if (!bitmap || !bitmap_struct_size_ok(bitmap->StructSize)) return 0;
    if (bitmap->pRegion) return point_in_region(bitmap->pRegion, y, x);
    return x >= 0 && x < bitmap->Width && y >= 0 && y < bitmap->Height ? 1 : 0;
}

int get_bitmap_region_area(const BitmapHandle* bitmap, uint64_t* count) {
    int status;
    if (!bitmap_ok(bitmap, &status)) return status;
    if (!count) return KERNEL_ERROR_INVALID_PARAMETER;
    const BitmapRegion* region = bitmap->pRegion;
    if (!region) {
        *count = (uint64_t)(uint32_t)bitmap->Width * (uint32_t)bitmap->Height;
        return KERNEL_SUCCESS;
    }
    uint64_t area = 0;
    // The total is kept in a local variable, so a row that cannot be read leaves the caller's
    // count untouched.
    for (int32_t y = region->Bounds.top; y < region->Bounds.bottom; ++y) {
        const int32_t* row;
        uint32_t n;
        if ((status = get_region_row(region, y, &row, &n)) != KERNEL_SUCCESS) return status;
        // Adds end minus start for each run: the row 2, 5, 8, 9 adds 3 + 1 = 4 pixels. Overlapping
        // runs would be counted twice.
        for (uint32_t i = 0; i + 1 < n; i += 2) area += (uint64_t)((int64_t)row[i + 1] - row[i]);
    }
    *count = area;
    return KERNEL_SUCCESS;
}
