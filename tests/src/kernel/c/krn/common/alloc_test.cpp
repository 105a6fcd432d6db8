// Bitmap allocation: each memory kind chosen by explicit settings, the hook and
// the callback record, the request checks and V_CreateBitmap.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/kernelsettings.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "tests/src/kernel/c/krn/common/bitmapkit.h"

namespace {

using bitmapkit::accounted_usage;

// The base fixture holds usageAtStart_, against which tests compare accounted_usage() to prove
// that a free gave back everything it charged. Make only describes a bitmap; data comes from a
// later V_AllocateBitmap, so a test can set limits, hooks or callbacks in between.
class Allocation : public bitmapkit::StorageTest {
protected:
    // A described 24-bit bitmap of width x height.
    BitmapHandle Make(int32_t width, int32_t height, int32_t bpp = 24, uint32_t layout = 216) {
        BitmapHandle h;
        EXPECT_EQ(V_InitBitmap(&h, layout, width, height, bpp), 1);
        return h;
    }
};

// Tests mask Flags with this set before comparing, so a flag of the wrong kind fails the test
// while flags outside the set are ignored.
const uint32_t KIND_FLAGS = BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_DISK_MEMORY | BITMAP_MIRROR |
                            BITMAP_GLOBAL | BITMAP_TILED | BITMAP_COMPRESSED;

// The test sets replaceWith and result to steer the hook, then reads calls and seen to learn what
// the hook was given.
struct HookLog {
    int calls = 0;
    BitmapAllocInfo seen = {};
    uint32_t replaceWith = 0;  // 0: keep the request
    int result = 1;
};

int __stdcall recording_hook(BitmapAllocInfo* info, void* user) {
    HookLog* log = (HookLog*)user;
    ++log->calls;
    // The copy is taken before the request is replaced, so seen keeps the request as it arrived
    // and not the hook's own answer.
    log->seen = *info;
    if (log->replaceWith) info->Request = log->replaceWith;
    return log->result;
}

// Declare the log before the scope: locals are destroyed in reverse order, so the hook is removed
// before the log it writes to goes away, even when an ASSERT leaves the test early.
struct HookScope {
    explicit HookScope(HookLog* log) { set_bitmap_allocation_hook(recording_hook, log, nullptr, nullptr); }
    ~HookScope() { set_bitmap_allocation_hook(nullptr, nullptr, nullptr, nullptr); }
};

// The result steers the allocation: 1 goes on with the request left in info, 2 says the slot has
// supplied the data itself, and a negative value ends the allocation with that status.
struct SlotLog {
    int allocate = 0;
    BitmapHandle* handle = nullptr;
    BitmapAllocInfo seen = {};
    void* user = nullptr;
    int result = 1;
    uint32_t replaceWith = 0;
};

int __stdcall allocate_slot(BitmapHandle* bitmap, BitmapAllocInfo* info, void* user) {
    SlotLog* log = (SlotLog*)user;
    ++log->allocate;
    log->handle = bitmap;
    log->seen = *info;
    log->user = user;
    if (log->replaceWith) info->Request = log->replaceWith;
    return log->result;
}

// The log travels as UserData and is reached through a plain pointer, so it must outlive the
// allocations made with this record. StructSize must be set, since V_SetBitmapCallbacks refuses a
// record of another size.
BitmapCallbacks callbacks_with_allocate(SlotLog* log) {
    BitmapCallbacks c = {};
    c.StructSize = BITMAP_CALLBACKS_SIZE;
    c.UserData = log;
    c.Allocate = allocate_slot;
    return c;
}

}  // namespace

TEST_F(Allocation, MappedMemoryIsAccountedAlignedAndGivenBack) {
    BitmapHandle h = Make(70, 46);
    ASSERT_EQ(V_AllocateBitmap(&h, BITMAP_MEMORY_CONVENTIONAL), 1);
    EXPECT_EQ(h.Flags & KIND_FLAGS, BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY);
    // Data starts on a 32-byte boundary.
    EXPECT_EQ((uintptr_t)h.pData % 32, 0u);
    EXPECT_LT(h.DataOffset, 32u);
    EXPECT_NE(h.hData, nullptr);
    // A row of 70 pixels takes 210 bytes and is padded to a multiple of 4, which gives 212; 46
    // rows make 9,752 bytes.
    EXPECT_EQ(accounted_usage(), usageAtStart_ + 212 * 46);
    ASSERT_NE(h.pPaintLUT, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(h.pPaintLUT[i], i) << "identity paint table";
    EXPECT_EQ(h.pPaintLUT16, nullptr);
    // The whole section is writable.
    memset(h.pData, 0x5A, get_bitmap_data_size(&h));
    V_FreeBitmap(&h);
    EXPECT_EQ(h.Flags & KIND_FLAGS, 0u);
    EXPECT_EQ(h.pPaintLUT, nullptr);
    EXPECT_EQ(accounted_usage(), usageAtStart_);
}

// The same 9,752-byte bitmap runs through each row, so only request, limit and threshold decide
// the kind. Bit 8 rules out tiles and bit 0x100 rules out disk. With a limit of 100, request 1
// therefore gets tiles, 9 (1 + 8) goes to disk, and 0x108 has nowhere left to go and fails with
// -1. Caller memory, bit 2, is granted whatever the limit.
TEST_F(Allocation, KindsChosenByTheThreadSettings) {
    const uint64_t size = 212 * 46;
    struct Case {
        const char* what;
        uint32_t request;
        int32_t limit;       // the thread's memory limit
        int64_t threshold;   // the process disk threshold (0 none)
        int result;
        uint32_t flags;
    } cases[] = {
        {"fits the limit", 1, 0x40000000, 0, 1, BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY},
        {"above the limit, no tiles: disk", 9, 100, 0, 1, BITMAP_ALLOCATED | BITMAP_DISK_MEMORY},
        {"above the limit, memory only", 0x108, 100, 0, -1, 0},
        {"above the limit: tiles", 1, 100, 0, 1, BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_TILED},
        {"above the limit, in-memory tiles only", 0x101, 100, 0, 1,
         BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_TILED},
        {"above the disk threshold", 1, 0x40000000, 1000, 1, BITMAP_ALLOCATED | BITMAP_DISK_MEMORY},
        {"disk threshold, no disk", 0x101, 0x40000000, 1000, 1, BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY},
        {"disk asked for", 0x80, 0x40000000, 0, 1, BITMAP_ALLOCATED | BITMAP_DISK_MEMORY},
        {"tiles asked for, fits one tile", 4, 0x40000000, 0, 1, BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY},
        {"caller memory", 2, 100, 0, 1, BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_MIRROR},
        {"caller memory with 0x108", 0x10A, 100, 0, 1, BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_MIRROR},
    };
    // If the bitmap fitted into 100 bytes, the cases labelled as above the limit would prove
    // nothing.
    ASSERT_GT(size, 100u);
    for (const Case& c : cases) {
        // Both settings are written on each round, so no case inherits the limit or threshold of
        // the one before; a null threshold removes it.
        set_memory_thresholds(0, c.limit, 0, 0, 0, MEMORY_SET_LIMIT);
        MemoryThresholdSetting threshold = {MEMORY_THRESHOLD_SIZE, c.threshold};
        ASSERT_EQ(set_memory_threshold(c.threshold ? &threshold : nullptr), 1);
        BitmapHandle h = Make(70, 46);
        EXPECT_EQ(V_AllocateBitmap(&h, c.request), c.result) << c.what;
        EXPECT_EQ(h.Flags & KIND_FLAGS, c.flags) << c.what;
        EXPECT_EQ(h.pPaintLUT != nullptr, c.result == 1) << c.what << ": paint table only on success";
        // This also runs after the refused case, so freeing a described bitmap that never got data
        // must leave the accounting unchanged.
        V_FreeBitmap(&h);
        EXPECT_EQ(accounted_usage(), usageAtStart_) << c.what;
    }
    // The threshold belongs to the process, so it is removed here to keep it from reaching later
    // tests.
    set_memory_threshold(nullptr);
}

// Request 0x108 shuts out tiles and disk, so a refusal shows as -1 instead of turning into another
// kind of memory.
TEST_F(Allocation, ReserveAndPercentLimitsUseTheMemoryFigures) {
    bitmapkit::fixed_available() = 100000;  // 100,000 bytes available
    BitmapHandle h = Make(100, 100, 8);     // 10,000 bytes
    set_memory_thresholds(95000, 0x40000000, 0, 0, 0, MEMORY_SET_RESERVE | MEMORY_SET_LIMIT);
    EXPECT_EQ(V_AllocateBitmap(&h, 0x108), -1) << "5,000 bytes left after the reserve";
    // A negative limit is a percentage. The reserve of 85,000 leaves 15,000 bytes, enough for the
    // 10,000 needed, so it is the percentage that refuses here.
    set_memory_thresholds(85000, -5, 0, 0, 0, MEMORY_SET_RESERVE | MEMORY_SET_LIMIT);
    EXPECT_EQ(V_AllocateBitmap(&h, 0x108), -1) << "5 percent of the available amount is 5,000";
    // Ten percent of 100,000 equals the bitmap's size exactly, which shows that the limit itself
    // is still allowed.
    set_memory_thresholds(0, -10, 0, 0, 0, MEMORY_SET_RESERVE | MEMORY_SET_LIMIT);
    EXPECT_EQ(V_AllocateBitmap(&h, 0x108), 1) << "10 percent is 10,000";
    V_FreeBitmap(&h);
}

TEST_F(Allocation, DiskDataIsADeleteOnCloseFileInTheTemporaryDirectory) {
    ASSERT_EQ(TempFileCount(), 0);
    BitmapHandle h = Make(70, 46);
    ASSERT_EQ(V_AllocateBitmap(&h, BITMAP_MEMORY_DISK), 1);
    EXPECT_EQ(accounted_usage(), usageAtStart_) << "disk data is not accounted";
    EXPECT_EQ(TempFileCount(), 1);
    LARGE_INTEGER length;
    // For disk data hData is the file handle, so the file's length can be asked from it directly;
    // it must match the data size.
    ASSERT_TRUE(GetFileSizeEx(h.hData, &length));
    EXPECT_EQ((uint64_t)length.QuadPart, get_bitmap_data_size(&h));
    V_FreeBitmap(&h);
    // Freeing the bitmap closes the file, and closing is what deletes it.
    EXPECT_EQ(TempFileCount(), 0);
}

TEST_F(Allocation, AccountingLimitRefusesAndLeavesNothingAccounted) {
    // Only 1,000 more bytes may be charged, while the bitmap needs 9,752.
    ASSERT_EQ(bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, accounted_usage() + 1000), 1);
    BitmapHandle h = Make(70, 46);
    EXPECT_EQ(V_AllocateBitmap(&h, 0x108), -1905);
    EXPECT_EQ(h.Flags & KIND_FLAGS, 0u);
    // The refused handle is used again without a free in between. Request 9 still rules out tiles
    // but permits disk, and disk data is not charged, so the accounting limit cannot stop it.
    EXPECT_EQ(V_AllocateBitmap(&h, 9), 1) << "with disk allowed the file takes over";
    EXPECT_EQ(h.Flags & KIND_FLAGS, BITMAP_ALLOCATED | BITMAP_DISK_MEMORY);
    V_FreeBitmap(&h);
    // A limit of 0 means none; without this the small limit would stay in force for the tests that
    // follow.
    bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, 0);
}

// The order under test is hook, then request check, then Allocate slot. Among the refused values,
// 3 and 5 combine two kinds (1 + 2, 1 + 4), and 0x180 asks for disk (0x80) while ruling it out
// (0x100).
TEST_F(Allocation, RequestsAreCheckedAfterTheirAdjustments) {
    HookLog log;
    HookScope hook(&log);
    BitmapHandle h = Make(16, 4, 8);
    for (uint32_t request : {0u, 3u, 5u, 0x10u, 0x180u, 0x200u}) {
        SlotLog slot;
        BitmapCallbacks c = callbacks_with_allocate(&slot);
        // The record is set anew on each round because V_FreeBitmap at the end of the loop drops
        // it; the description survives, so the handle itself can be used again.
        ASSERT_EQ(V_SetBitmapCallbacks(&h, &c), 1);
        EXPECT_EQ(V_AllocateBitmap(&h, request), -13) << std::hex << request;
        EXPECT_EQ(slot.allocate, 0) << "refused before the Allocate slot";
        EXPECT_EQ(log.seen.Request, request) << "the hook has seen it";
        EXPECT_EQ(h.pPaintLUT, nullptr);
        V_FreeBitmap(&h);
    }
    EXPECT_EQ(log.seen.StructSize, 48u);
    EXPECT_EQ(log.seen.BytesPerLine, 0u) << "the hook is given no row size";
    // 16 pixels of 8 bits make a 16-byte row, and 4 rows make 64 bytes.
    EXPECT_EQ(log.seen.DataSize, 64u);
    BitmapHandle one = Make(64, 4, 1);
    EXPECT_EQ(V_AllocateBitmap(&one, 0x201), 1) << "a 1-bit bitmap takes compressed rows";
    EXPECT_EQ(one.Flags & KIND_FLAGS, BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_COMPRESSED);
    V_FreeBitmap(&one);
    // Describing a bitmap of width 0 succeeds; it is the allocation that refuses it, with -11.
    BitmapHandle empty = Make(0, 5, 8);
    EXPECT_EQ(V_AllocateBitmap(&empty, 1), -11);
    EXPECT_EQ(V_AllocateBitmap(nullptr, 1), -13);
    BitmapHandle bad = Make(4, 4, 8);
    bad.StructSize = 200;
    EXPECT_EQ(V_AllocateBitmap(&bad, 1), -789);
}

TEST_F(Allocation, HookChangesTheRequestOrEndsTheAllocation) {
    HookLog log;
    HookScope hook(&log);
    BitmapHandle h = Make(70, 46);
    // The caller asks for memory and the hook puts disk in its place, so the resulting flags show
    // whose request counted.
    log.replaceWith = BITMAP_MEMORY_DISK;
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    EXPECT_EQ(h.Flags & KIND_FLAGS, BITMAP_ALLOCATED | BITMAP_DISK_MEMORY);
    EXPECT_EQ(log.seen.Width, 70);
    EXPECT_EQ(log.seen.Height, 46);
    EXPECT_EQ(log.seen.BitsPerPixel, 24);
    EXPECT_EQ(log.seen.Order, 1);
    EXPECT_EQ(log.seen.ViewPerspective, 4);
    V_FreeBitmap(&h);
    log.replaceWith = 0;
    // A negative hook result reaches the caller unchanged, and the allocation stops before a paint
    // table is made.
    log.result = -42;
    EXPECT_EQ(V_AllocateBitmap(&h, 1), -42);
    EXPECT_EQ(h.pPaintLUT, nullptr);
}

TEST_F(Allocation, AllocateSlotSuppliesOrChangesTheData) {
    BitmapHandle h = Make(70, 46);
    SlotLog slot;
    BitmapCallbacks c = callbacks_with_allocate(&slot);
    ASSERT_EQ(V_SetBitmapCallbacks(&h, &c), 1);
    // A made-up handle value is planted so that the null check below proves the allocation cleared
    // it, not that it was null all along.
    h.hData = (HANDLE)0x1234;
    // With 2 the slot answers for the data: both data pointers stay null and the bitmap counts as
    // allocated and mirrored, without the conventional memory flag. The paint table is still made.
    slot.result = 2;
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    EXPECT_EQ(slot.handle, &h);
    EXPECT_EQ(slot.user, &slot);
    EXPECT_EQ(slot.seen.BytesPerLine, 212u) << "the slot is given the row size";
    EXPECT_EQ(slot.seen.Request, 1u);
    EXPECT_EQ(h.hData, nullptr);
    EXPECT_EQ(h.pData, nullptr);
    EXPECT_EQ(h.Flags & KIND_FLAGS, BITMAP_ALLOCATED | BITMAP_MIRROR);
    EXPECT_NE(h.pPaintLUT, nullptr);
    V_FreeBitmap(&h);
    // The free also drops the handle's callback record, which is why it is set again before each
    // of the next two parts.
    EXPECT_EQ(h.pCallbacks, nullptr);

    ASSERT_EQ(V_SetBitmapCallbacks(&h, &c), 1);
    slot.result = 1;
    slot.replaceWith = BITMAP_MEMORY_DISK;
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    EXPECT_EQ(h.Flags & KIND_FLAGS, BITMAP_ALLOCATED | BITMAP_DISK_MEMORY);
    V_FreeBitmap(&h);

    ASSERT_EQ(V_SetBitmapCallbacks(&h, &c), 1);
    slot.replaceWith = 0x200;  // compressed rows on a 24-bit bitmap
    EXPECT_EQ(V_AllocateBitmap(&h, 1), -13) << "the slot's request is checked like the caller's";
    // No new V_SetBitmapCallbacks is needed here: a failed allocation keeps the record, as the -7
    // from the slot shows.
    slot.replaceWith = 0;
    slot.result = -7;
    EXPECT_EQ(V_AllocateBitmap(&h, 1), -7);
    EXPECT_EQ(h.pPaintLUT, nullptr);
    V_FreeBitmap(&h);
}

TEST_F(Allocation, CallbackRecordCopies) {
    BitmapHandle h = Make(4, 4, 8);
    SlotLog slot;
    BitmapCallbacks c = callbacks_with_allocate(&slot);
    ASSERT_EQ(V_SetBitmapCallbacks(&h, &c), 1);
    ASSERT_NE(h.pCallbacks, nullptr);
    EXPECT_NE(h.pCallbacks, &c) << "the handle keeps its own copy";
    BitmapCallbacks out, *outPointer = &out;
    // Filling with 0xFF first makes sure that matching bytes were written by the call and were not
    // there by chance.
    memset(&out, 0xFF, sizeof out);
    ASSERT_EQ(V_GetBitmapCallbacks(&h, &outPointer), 1);
    EXPECT_EQ(memcmp(&out, &c, sizeof c), 0);
    // A null record clears the callbacks. Reading them back still succeeds and gives a record with
    // a valid StructSize of 44 and an empty Allocate.
    ASSERT_EQ(V_SetBitmapCallbacks(&h, nullptr), 1);
    ASSERT_EQ(V_GetBitmapCallbacks(&h, &outPointer), 1);
    EXPECT_EQ(out.StructSize, 44u);
    EXPECT_EQ(out.Allocate, nullptr);
    c.StructSize = 40;
    EXPECT_EQ(V_SetBitmapCallbacks(&h, &c), -789);
    EXPECT_EQ(V_GetBitmapCallbacks(&h, nullptr), -13);
    outPointer = nullptr;
    EXPECT_EQ(V_GetBitmapCallbacks(&h, &outPointer), -13);
    BitmapHandle empty = Make(0, 4, 8);
    // The correct size is restored so that the zero width is the only reason left for a refusal.
    c.StructSize = 44;
    EXPECT_EQ(V_SetBitmapCallbacks(&empty, &c), -11);
}

TEST_F(Allocation, CreateBitmapMakesOneBitBitmapsWithTheirPalette) {
    BitmapHandle h;
    // The final 0 asks for no particular perspective and comes out as ViewPerspective 1; below, 6
    // is kept and 9 is refused with -13.
    ASSERT_EQ(V_CreateBitmap(&h, 216, 1, 100, 10, 0, 0), 1);
    EXPECT_EQ(h.BitsPerPixel, 1);
    EXPECT_EQ(h.ViewPerspective, 1);
    EXPECT_EQ(h.Order, 0);
    ASSERT_NE(h.pPalette, nullptr);
    EXPECT_EQ(h.nColors, 2u);
    EXPECT_EQ(h.pPalette[1].rgbRed, 255);
    V_FreeBitmap(&h);
    ASSERT_EQ(V_CreateBitmap(&h, 216, 0x108, 100, 10, 1, ORDER_GRAY, nullptr, 6), 1);
    EXPECT_EQ(h.Order, 0) << "a grey order becomes a grey palette";
    EXPECT_EQ(h.ViewPerspective, 6);
    ASSERT_NE(h.pPalette, nullptr);
    EXPECT_EQ(h.pPalette[0].rgbRed, 0);
    EXPECT_EQ(h.pPalette[1].rgbGreen, 255);
    V_FreeBitmap(&h);
    EXPECT_EQ(V_CreateBitmap(&h, 216, 1, 100, 10, ORDER_5, 1), -27);
    EXPECT_EQ(V_CreateBitmap(&h, 216, 1, 100, 10, 0, 9), -13);
    EXPECT_EQ(V_CreateBitmap(&h, 216, 1, -1, 10, 0, 1), -11);
    EXPECT_EQ(V_CreateBitmap(&h, 100, 1, 1, 10, 0, 1), -789);
    EXPECT_EQ(V_CreateBitmap(nullptr, 216, 1, 1, 10, 0, 1), -13);
}

TEST_F(Allocation, TiledEntryPointOutsideTiles) {
    BitmapHandle h = Make(70, 46);
    // The bitmap's 9,752 bytes are far below 1 << 20 (1,048,576), so a request for tiles ends in
    // plain memory.
    ASSERT_EQ(allocate_bitmap_tiled(&h, 4, 1 << 20, 4, -100, 1, 1, 0), 1) << "smaller than a tile: memory";
    EXPECT_EQ(h.Flags & KIND_FLAGS, BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY);
    V_FreeBitmap(&h);
    ASSERT_EQ(allocate_bitmap_tiled(&h, 0x80, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(h.Flags & KIND_FLAGS, BITMAP_ALLOCATED | BITMAP_DISK_MEMORY);
    V_FreeBitmap(&h);
    // 4000 pixels take 12,000 bytes a row, 36,000,000 in all, so this bitmap cannot pass as
    // smaller than a tile.
    BitmapHandle large = Make(4000, 3000);
    HookLog log;
    HookScope hook(&log);
    log.replaceWith = 4 | BITMAP_MEMORY_NO_TILES;
    EXPECT_EQ(allocate_bitmap_tiled(&large, 4, 1 << 20, 4, -100, 1, 1, 0), -1) << "the hook refused tiles";
    // The log holds the 4 the caller passed, although the hook went on to change it.
    EXPECT_EQ(log.seen.Request, 4u);
    EXPECT_EQ(log.seen.BytesPerLine, 0u);
}

TEST_F(Allocation, GlobalBlocksAdoptedAsData) {
    BitmapHandle h = Make(10, 10, 8);  // 120 bytes
    HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    // 40 bytes of offset plus 120 of data need 160, and the block has 100. After the refusal the
    // block still belongs to the caller, who frees it.
    EXPECT_EQ(attach_global_bitmap_data(&h, small, 40, 0), -13) << "the block must hold the data";
    GlobalFree(small);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 120);
    // Success hands the block over to the bitmap, so from here on the test must not free it.
    ASSERT_EQ(attach_global_bitmap_data(&h, block, 40, 0), 1);
    EXPECT_EQ(h.Flags & KIND_FLAGS, BITMAP_ALLOCATED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_GLOBAL);
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    uint8_t row[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(V_PutBitmapRow(&h, row, 9, 12), 12);
    uint8_t* base = (uint8_t*)GlobalLock(block);
    // Row 9 starts at 40 + 108 = 148, and its byte 11 is at 159, the last byte of the 160
    // requested. Data written through the bitmap therefore lands in the adopted block itself.
    EXPECT_EQ(base[40 + 9 * 12 + 11], 12);
    GlobalUnlock(block);
    ASSERT_EQ(V_ReleaseBitmap(&h), 1);
    V_FreeBitmap(&h);
    // GlobalSize gives 0 for a handle that is no longer valid.
    EXPECT_EQ(GlobalSize(block), 0u) << "the block is freed with the bitmap";
}
