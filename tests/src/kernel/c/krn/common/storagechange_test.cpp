// Height changes in place: a picture's bitmap in mapped memory, a global
// block, a temporary file, memory tiles, file tiles with views and compressed
// rows made taller and shorter keeps its pixels and its lock count, new rows
// read as 0, and the memory accounting stays exact; compressed rows growing to
// and past a block's end and shrinking by whole blocks; a disk bitmap of 5 GB
// cut to 4.5 GB.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/attached.h"
#include "src/kernel/c/krn/common/compressed.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/storagechange.h"
#include "src/kernel/c/krn/common/tiles.h"
#include "tests/src/kernel/c/krn/common/bitmapkit.h"
#include "tests/src/kernel/c/krn/common/bitpages.h"
#include "tests/support/pictures.h"

namespace {

// Private memory committed in the process, as the system counts it.
uint64_t committed_private() {
    // The walk goes region by region from address 0 and adds up those that are both committed and
    // private, so mapped files and reserved ranges don't count. It covers the whole process, not
    // just the bitmap.
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION info;
    // VirtualQuery returns 0 for an address above the range a process can use, which ends the
    // walk.
    for (uint8_t* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info; at += info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        // Stops if the next address would wrap round to 0, which would start the walk again from
        // the bottom.
        if ((uintptr_t)at + info.RegionSize < (uintptr_t)at) break;
    }
    return total;
}

// The tests compare the growth in accounted usage since usageAtStart_ with what Accounted works
// out from the handle, and read the pixels back through ExpectRows. Tests that use ExpectRows must
// load picture_ first.
class StorageChanges : public bitmapkit::StorageTest {
protected:
    void SetUp() override {
        bitmapkit::StorageTest::SetUp();
        ASSERT_EQ(set_memory_thresholds(0, 0, 4096, 0, 0, MEMORY_SET_TILE_SIZE), 1);
    }
    // The bytes the bitmap's memory kind holds in the accounting.
    uint64_t Accounted(const BitmapHandle* h) {
        // Tiled bitmaps come first, since their bytes are counted per tile: a tile with a view
        // counts in full, and one without a view counts nothing.
        if (h->Flags & BITMAP_TILED) {
            const TileTable* t = tile_table_of(h);
            uint64_t bytes = 0;
            for (uint32_t i = 0; i < t->TileCount; ++i)
                if (t->Tiles[i].View) bytes += tile_entry_size(&t->Tiles[i]);
            return bytes;
        }
        // Plain memory alone passes: a handle that also has the global or compressed bit set gives
        // a different masked value and counts as 0.
        if ((h->Flags & (BITMAP_CONVENTIONAL_MEMORY | BITMAP_GLOBAL | BITMAP_COMPRESSED)) == BITMAP_CONVENTIONAL_MEMORY)
            return get_bitmap_data_size(h);
        return 0;
    }
    // Rows 0 to kept - 1 hold the picture, the rest 0 bytes.
    void ExpectRows(BitmapHandle* h, int32_t kept, const std::string& what) {
        // Rows are read through the row call, so the same check works for every kind of storage.
        // Only width * 3 bytes are compared, which fits 24-bit pictures and leaves out any
        // padding. A failed ASSERT returns from this helper alone, and the calling test goes on.
        std::vector<uint8_t> row(h->BytesPerLine);
        const size_t bytes = (size_t)picture_.width * 3;
        for (int32_t y = 0; y < h->Height; ++y) {
            ASSERT_EQ(V_GetBitmapRow(h, row.data(), y, h->BytesPerLine), (int)h->BytesPerLine) << what << " " << y;
            if (y < kept) {
                ASSERT_EQ(memcmp(row.data(), picture_.Row(y), bytes), 0) << what << ": row " << y;
            } else {
                for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(row[i], 0) << what << ": new row " << y;
            }
        }
    }
    // ImageMagick's logo: tiled into a 1-bit page.
    static bitpages::BitPage LogoPage(int32_t width, int32_t height) {
        bitpages::BitPage logo;
        EXPECT_TRUE(bitpages::Load("logo:", &logo));
        return bitpages::Tile(logo, width, height);
    }
    // A locked 1-bit bitmap of the request.
    static void MakeOneBit(BitmapHandle* h, int32_t width, int32_t height, uint32_t request) {
        // The bitmap comes back with one lock, which the caller releases before freeing it.
        ASSERT_EQ(V_InitBitmap(h, 216, width, height, 1), 1);
        ASSERT_EQ(V_AllocateBitmap(h, request), 1);
        ASSERT_EQ(V_AccessBitmap(h), 1);
    }
    int Allocate(BitmapHandle* h, const std::string& kind) {
        if (kind == "mapped") return V_AllocateBitmap(h, 0x108);
        if (kind == "disk") return V_AllocateBitmap(h, 0x80);
        if (kind == "global") {
            // The block is 8 bytes larger than the pixel data, to match the 8 given to the attach
            // call.
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)get_bitmap_data_size(h) + 8);
            return attach_global_bitmap_data(h, block, 8, 0);
        }
        // 16 rows a tile, 13 tiles: all in memory, or three in memory and two views.
        const uint32_t tileBytes = 16 * h->BytesPerLine;
        if (kind == "memory tiles") return allocate_bitmap_tiled(h, 4, tileBytes, 13, 13, 0, 0, 1);
        return allocate_bitmap_tiled(h, 4, tileBytes, 13, 3, 2, 2, 0);
    }
    pictures::Picture picture_;
};

// A callback record whose Clone slot gives each new storage a record of its
// own (the same slots, the user data counting the clones) and whose Notify
// slot counts its calls.
struct CallbackLog {
    // The callback record keeps a bare pointer to the log as its user data, so the log has to
    // outlive the bitmap's storage.
    int clones = 0, notifies = 0;
};
int __stdcall log_notify(BitmapHandle*, int, void* user) {
    ((CallbackLog*)user)->notifies += 1;
    return 1;
}
int __stdcall log_clone(const BitmapHandle*, int, BitmapAllocInfo*, BitmapCallbacks* record, void* user) {
    ((CallbackLog*)user)->clones += 1;
    // The new storage's record points to the same log and the same functions, so the next change
    // of storage is counted as well.
    record->UserData = user;
    record->Clone = log_clone;
    record->Notify = log_notify;
    return 1;
}

// Handles of the older layout kept only StructSize bytes of the new record:
// the lock count and the callback link, which lie past them, were lost.
TEST_F(StorageChanges, KindChangesKeepPixelsLocksAndTheAccounting) {
    ASSERT_TRUE(pictures::Load("logo: -resize 300x200!", "bgr", &picture_));
    for (uint32_t structSize : {216u, 176u}) {
        SCOPED_TRACE(structSize);
        BitmapHandle h;
        ASSERT_EQ(V_InitBitmap(&h, structSize, picture_.width, picture_.height, 24), 1);
        ASSERT_EQ(V_AllocateBitmap(&h, 0x108), 1);
        CallbackLog log;
        BitmapCallbacks callbacks = {};
        callbacks.StructSize = 44;
        callbacks.UserData = &log;
        callbacks.Clone = log_clone;
        callbacks.Notify = log_notify;
        ASSERT_EQ(V_SetBitmapCallbacks(&h, &callbacks), 1);
        ASSERT_EQ(set_attached_item(&h, 7, 4, "abcd"), 1);
        const uint8_t* attached = h.pAttachedData;
        // Two locks, so that a rebuild that came back with a single fresh lock would not pass the
        // checks on nLockCount.
        ASSERT_EQ(V_AccessBitmap(&h), 1);
        ASSERT_EQ(V_AccessBitmap(&h), 1);
        std::vector<uint8_t> row(h.BytesPerLine, 0);
        for (int32_t y = 0; y < h.Height; ++y) {
            memcpy(row.data(), picture_.Row(y), (size_t)picture_.width * 3);
            ASSERT_EQ(V_PutBitmapRow(&h, row.data(), y, h.BytesPerLine), (int)h.BytesPerLine);
        }
        const uint32_t tileBytes = 16 * h.BytesPerLine;
        // The mask says which of the other arguments count. The last step shows it: it requests
        // 0x80 with a mask of 0, and the expected kind stays 1.
        struct Step {
            const char* what;
            uint32_t request, mask;
            int32_t memoryTiles, viewSlots, mappedViews;
            uint32_t kind;
        } steps[] = {
            {"to disk", 0x80, 1, 0, 0, 0, 0x80},
            {"to tiles", 4, 0x3F, 2, 2, 1, 4},
            {"tiles of other rows", 4, 0x2, 0, 0, 0, 4},
            {"residency only", 4, 0x38, 5, 3, 3, 4},
            {"back to memory", 1, 1, 0, 0, 0, 1},
            {"nothing asked", 0x80, 0, 0, 0, 0, 1},
        };
        int clones = 0;
        for (const Step& s : steps) {
            // This step doubles the tile to 32 rows, so the 200 rows need 7 tiles instead of 13;
            // the residency step after it relies on that count.
            const uint32_t bytes = std::string(s.what) == "tiles of other rows" ? 2 * tileBytes : tileBytes;
            ASSERT_EQ(V_ChangeBitmapMemory(&h, s.request, bytes, 0, s.memoryTiles, s.viewSlots, s.mappedViews, s.mask),
                      1)
                << s.what;
            uint32_t kind = 0, memory = 0, slots = 0;
            ASSERT_EQ(get_bitmap_memory_info(&h, &kind, nullptr, nullptr, &memory, &slots, nullptr), 1);
            EXPECT_EQ(kind, s.kind) << s.what;
            if (std::string(s.what) == "residency only") {
                EXPECT_EQ(memory, 5u);
                EXPECT_EQ(slots, 2u) << "no more than the 7 tiles less the 5 in memory";
            }
            // New storage is expected where the mask has bit 0x1 or 0x2, and each one means one
            // Clone call. Masks 0x38 and 0 have neither bit, so the six steps make four clones.
            const bool rebuilt = s.mask & 0x3 && std::string(s.what) != "residency only";
            if (rebuilt) ++clones;
            EXPECT_EQ(log.clones, clones) << s.what;
            EXPECT_EQ(h.StructSize, structSize);
            EXPECT_EQ(h.nLockCount, 2) << s.what;
            ASSERT_NE(h.pCallbacks, nullptr) << s.what;
            EXPECT_EQ(h.pCallbacks->UserData, &log);
            EXPECT_EQ(h.pAttachedData, attached) << s.what << ": the same attached block";
            uint8_t item[4] = {};
            uint32_t length = 4;
            EXPECT_EQ(get_attached_item(&h, 7, &length, item), 1);
            EXPECT_EQ(memcmp(item, "abcd", 4), 0);
            // Checked after every step, because an error in one change could be cancelled out by a
            // later one and not show at the end.
            EXPECT_EQ(bitmapkit::accounted_usage() - usageAtStart_, Accounted(&h)) << s.what;
            ExpectRows(&h, h.Height, s.what);
        }
        EXPECT_EQ(log.notifies, clones) << "each old storage was told it goes";
        // A refused allocation leaves the bitmap where it was.
        ASSERT_EQ(V_ChangeBitmapMemory(&h, 0x80, 0, 0, 0, 0, 0, 1), 1);
        // The limit leaves 100 bytes of room, while the picture needs 300 * 3 * 200 = 180,000.
        ASSERT_EQ(bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, bitmapkit::accounted_usage() + 100), 1);
        EXPECT_EQ(V_ChangeBitmapMemory(&h, 0x108, 0, 0, 0, 0, 0, 1), -1905);
        // A limit of 0 lifts the restriction; without this the next struct size could not allocate
        // its bitmap.
        bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, 0);
        EXPECT_TRUE(h.Flags & BITMAP_DISK_MEMORY);
        EXPECT_EQ(h.nLockCount, 2);
        EXPECT_EQ(TempFileCount(), 1) << "the disk file only";
        ExpectRows(&h, h.Height, "after the refusal");
        // A negative count of tiles in memory is refused as a bad argument.
        EXPECT_EQ(V_ChangeBitmapMemory(&h, 4, 0, 0, -1, 0, 0, 0x9), -13);
        // Two releases for the two locks taken above, before the bitmap is freed.
        V_ReleaseBitmap(&h);
        V_ReleaseBitmap(&h);
        free_attached_data(&h);
        V_FreeBitmap(&h);
        EXPECT_EQ(TempFileCount(), 0);
        EXPECT_EQ(bitmapkit::accounted_usage(), usageAtStart_);
    }
}

// Compressed rows to and from memory and tiles keep the pixels.
TEST_F(StorageChanges, KindChangesOfCompressedRows) {
    const bitpages::BitPage page = LogoPage(4000, 600);
    BitmapHandle h;
    MakeOneBit(&h, 4000, 600, 0x108);
    for (int32_t y = 0; y < 600; ++y) ASSERT_EQ(V_PutBitmapRow(&h, page.Row(y), y, 500), 500);
    // The order takes the rows from plain memory to compressed, on to tiles, back to compressed
    // and then to memory, so compressed rows are both source and target for each of the other two
    // kinds.
    for (uint32_t request : {0x200u, 0x4u, 0x200u, 0x1u}) {
        SCOPED_TRACE(request);
        // 4000 pixels of 1 bit take 500 bytes, so a tile holds 100 rows and the page makes 6
        // tiles. The same tile arguments go along with the requests that make no tiles.
        ASSERT_EQ(V_ChangeBitmapMemory(&h, request, 100 * 500, 0, 1, 1, 1, 0x3F), 1);
        EXPECT_EQ((h.Flags & BITMAP_COMPRESSED) != 0, request == 0x200);
        EXPECT_EQ((h.Flags & BITMAP_TILED) != 0, request == 4);
        if (request == 0x200) {
            EXPECT_EQ(get_bitmap_data_size(&h), get_compressed_data_size(&h));
        }
        EXPECT_EQ(h.nLockCount, 1);
        uint8_t row[500];
        for (int32_t y = 0; y < 600; ++y) {
            ASSERT_EQ(V_GetBitmapRow(&h, row, y, 500), 500);
            ASSERT_EQ(memcmp(row, page.Row(y), 500), 0) << y;
        }
        // For compressed rows Accounted gives 0, so this also checks that the bytes of the
        // previous storage have left the accounting.
        EXPECT_EQ(bitmapkit::accounted_usage() - usageAtStart_, Accounted(&h));
    }
    V_ReleaseBitmap(&h);
    V_FreeBitmap(&h);
}

// A height change set the data size without accounting it, so the usage of
// mapped memory drifted and wrapped on the free; tile resizes went
// unaccounted, and tiles freed by a shrink stayed in the mapped list.
TEST_F(StorageChanges, TallerAndShorterKeepPixelsLocksAndTheAccounting) {
    ASSERT_TRUE(pictures::Load("logo: -resize 300x200!", "bgr", &picture_));
    for (const char* kind : {"mapped", "global", "disk", "memory tiles", "file tiles"}) {
        SCOPED_TRACE(kind);
        BitmapHandle h;
        ASSERT_EQ(V_InitBitmap(&h, 216, picture_.width, picture_.height, 24), 1);
        ASSERT_EQ(Allocate(&h, kind), 1);
        const bool global = std::string(kind) == "global";
        // The global block gets one lock, which is released before each height change; the other
        // kinds keep both locks throughout.
        const int locks = global ? 1 : 2;
        for (int i = 0; i < locks; ++i) ASSERT_EQ(V_AccessBitmap(&h), 1);
        std::vector<uint8_t> row(h.BytesPerLine, 0);
        for (int32_t y = 0; y < h.Height; ++y) {
            memcpy(row.data(), picture_.Row(y), (size_t)picture_.width * 3);
            ASSERT_EQ(V_PutBitmapRow(&h, row.data(), y, h.BytesPerLine), (int)h.BytesPerLine);
        }
        // Views of the last tiles, so that a shrink drops mapped tiles.
        ASSERT_EQ(V_GetBitmapRow(&h, row.data(), 170, h.BytesPerLine), (int)h.BytesPerLine);
        ASSERT_EQ(V_GetBitmapRow(&h, row.data(), 199, h.BytesPerLine), (int)h.BytesPerLine);
        if (global) {
            EXPECT_EQ(change_bitmap_height(&h, 260), -13) << "a locked global block";
            ASSERT_EQ(V_ReleaseBitmap(&h), 1);
        }
        // kept counts the picture rows that must have survived so far, and it never rises again.
        // After the cut to 150, growing to 230 must give zeros from row 150 on, although rows 150
        // to 159 share the last remaining tile with kept rows and once held pixels. The step to
        // 231 grows by one row inside a tile, since 230 and 231 rows both need 15 tiles.
        struct Step {
            int32_t height, kept;
        } steps[] = {{260, 200}, {150, 150}, {230, 150}, {231, 150}, {100, 100}};
        for (const Step& s : steps) {
            const std::string what = std::string(kind) + " to " + std::to_string(s.height);
            ASSERT_EQ(change_bitmap_height(&h, s.height), 1) << what;
            EXPECT_EQ(h.Height, s.height);
            EXPECT_EQ(get_bitmap_data_size(&h), (uint64_t)s.height * h.BytesPerLine) << what;
            EXPECT_EQ(h.nLockCount, global ? 0 : locks) << what;
            EXPECT_EQ(bitmapkit::accounted_usage() - usageAtStart_, Accounted(&h)) << what;
            if (h.Flags & BITMAP_TILED) {
                const TileTable* t = tile_table_of(&h);
                // The division rounds up, so a partly filled last tile counts: 260 rows need 17
                // tiles and 150 need 10.
                EXPECT_EQ(t->TileCount, (uint32_t)(s.height + 15) / 16) << what;
                // The list of mapped tiles is stored in the tile entries themselves: ListSlot of
                // entry k is the k-th item of the list and says nothing about tile k. Each item
                // must name a tile that still exists and has a view.
                for (uint32_t k = 0; k < t->MappedCount; ++k) {
                    ASSERT_LT(t->Tiles[k].ListSlot, t->TileCount) << what << ": a freed tile in the mapped list";
                    EXPECT_NE(t->Tiles[t->Tiles[k].ListSlot].View, nullptr) << what;
                }
            }
            if (global) {
                // The global block is locked only while its rows are read, and released again so
                // that the next height change is accepted.
                ASSERT_EQ(V_AccessBitmap(&h), 1);
            }
            ExpectRows(&h, s.kept, what);
            if (global) {
                ASSERT_EQ(V_ReleaseBitmap(&h), 1);
            }
        }
        // For the global block the loop starts at its lock count and does nothing, because its
        // lock is already released.
        for (int i = global ? 1 : 0; i < locks; ++i) ASSERT_EQ(V_ReleaseBitmap(&h), 1);
        V_FreeBitmap(&h);
        EXPECT_EQ(bitmapkit::accounted_usage(), usageAtStart_);
        EXPECT_EQ(TempFileCount(), 0);
    }
}

TEST_F(StorageChanges, RefusedHeightChangesLeaveTheBitmapAsItWas) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 30, 20, 8), 1);
    EXPECT_EQ(change_bitmap_height(&h, 10), -2) << "no data";
    ASSERT_EQ(V_AllocateBitmap(&h, 0x108), 1);
    EXPECT_EQ(change_bitmap_height(&h, -1), -13);
    EXPECT_EQ(change_bitmap_height(&h, 0), -11);
    // Asking for the present height succeeds and is not treated as an error.
    EXPECT_EQ(change_bitmap_height(&h, 20), 1);
    // The accounting refuses the growth: nothing changes.
    ASSERT_EQ(bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, bitmapkit::accounted_usage() + 100), 1);
    // Rows of 30 pixels take 32 bytes, so 20 more rows need 640 bytes, well over the 100 that the
    // limit leaves.
    EXPECT_EQ(change_bitmap_height(&h, 40), -1905);
    bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, 0);
    EXPECT_EQ(h.Height, 20);
    EXPECT_EQ(bitmapkit::accounted_usage() - usageAtStart_, get_bitmap_data_size(&h));
    h.StructSize = 100;
    EXPECT_EQ(change_bitmap_height(&h, 10), -789);
    // The real size goes back in before the free, so that the handle is a valid one again.
    h.StructSize = 216;
    V_FreeBitmap(&h);
    std::vector<uint8_t> caller(32 * 20);
    ASSERT_EQ(V_AllocateBitmap(&h, BITMAP_MEMORY_USER), 1);
    // The pixels belong to the vector, which has to live until the bitmap is freed; the height
    // change can't resize such memory and refuses.
    h.pData = caller.data();
    EXPECT_EQ(change_bitmap_height(&h, 10), -13) << "caller memory";
    V_FreeBitmap(&h);
}

// Growth of compressed rows up to the last block's end wrote past its row
// entries; a shrink by whole blocks left those blocks behind.
TEST_F(StorageChanges, CompressedRowsGrowPastTheirBlockAndShrinkByWholeBlocks) {
    const bitpages::BitPage page = LogoPage(640, 70000);
    BitmapHandle h;
    // A block holds 32,768 rows, so 40,000 rows take two blocks, 30,000 take one, 65,536 fill two
    // exactly and 70,000 need a third.
    MakeOneBit(&h, 640, 40000, 0x200);
    // Rows added by a growth are written only after expect has seen them read as 0, so the next
    // growth starts from a fully written page.
    auto put = [&](int32_t from, int32_t to) {
        for (int32_t y = from; y < to; ++y) ASSERT_EQ(V_PutBitmapRow(&h, page.Row(y), y, 80), 80) << y;
    };
    auto expect = [&](int32_t kept, const char* what) {
        uint8_t row[80];
        for (int32_t y = 0; y < h.Height; ++y) {
            ASSERT_EQ(V_GetBitmapRow(&h, row, y, 80), 80);
            if (y < kept) {
                ASSERT_EQ(memcmp(row, page.Row(y), 80), 0) << what << ": row " << y;
            } else {
                for (int i = 0; i < 80; ++i) ASSERT_EQ(row[i], 0) << what << ": new row " << y;
            }
        }
        // The size of compressed rows depends on their content, so the two size calls are compared
        // with each other and not with a fixed number.
        EXPECT_EQ(get_bitmap_data_size(&h), get_compressed_data_size(&h)) << what;
    };
    put(0, 40000);
    ASSERT_EQ(change_bitmap_height(&h, 30000), 1);
    // The second block is dropped and made again here, so rows 30,000 to 39,999 must read as 0
    // although they were written before.
    ASSERT_EQ(change_bitmap_height(&h, 40000), 1);
    expect(30000, "40,000 to 30,000 and back");
    put(30000, 40000);
    // The last row now uses the final entry of the second block, the edge case for writing the row
    // entries.
    ASSERT_EQ(change_bitmap_height(&h, 65536), 1) << "up to the end of the second block";
    expect(40000, "grown to 65,536");
    put(40000, 65536);
    ASSERT_EQ(change_bitmap_height(&h, 70000), 1) << "a third block";
    expect(65536, "grown to 70,000");
    put(65536, 70000);
    expect(70000, "all written");
    // Both figures are taken before the shrink, since they can't be had afterwards.
    const uint64_t before = committed_private(), size = get_bitmap_data_size(&h);
    ASSERT_EQ(change_bitmap_height(&h, 30000), 1);
    const uint64_t freed = size - get_bitmap_data_size(&h);
    EXPECT_GT(freed, 1u << 20) << "the two blocks' heaps";
    // The count covers the whole process, where other allocations can shift it, so the check asks
    // for half of the freed size and not for all of it.
    EXPECT_GE(before - committed_private(), freed / 2) << "their memory goes back";
    expect(30000, "shrunk by two blocks");
    EXPECT_EQ(h.nLockCount, 1);
    V_ReleaseBitmap(&h);
    V_FreeBitmap(&h);
}

// The file pointer of a disk bitmap moved in 32 bits: 5 GB cut to 4.5 GB gave 512 MB.
TEST_F(StorageChanges, DiskBitmapsBeyond4GBKeepTheirSize) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 65536, 81920, 8), 1);  // 5 GiB
    ASSERT_EQ(V_AllocateBitmap(&h, 0x80), 1);
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    // back starts as zeros and the row as 0x77, so the comparison at the end can only pass if the
    // row was really read from the file.
    std::vector<uint8_t> row(65536, 0x77), back(65536);
    // Row 73,727 is the last one the cut keeps. It starts at byte 4,831,772,672, past 4 GiB, so
    // both the row access and the cut need offsets of more than 32 bits.
    ASSERT_EQ(V_PutBitmapRow(&h, row.data(), 73727, 65536), 65536);
    ASSERT_EQ(change_bitmap_height(&h, 73728), 1);  // 4.5 GiB
    LARGE_INTEGER size;
    // For a disk bitmap hData is the file handle, so the size comes from the system and not from
    // the bitmap's own record, which is checked separately.
    ASSERT_TRUE(GetFileSizeEx(h.hData, &size));
    EXPECT_EQ((uint64_t)size.QuadPart, 4831838208ull);
    EXPECT_EQ(get_bitmap_data_size(&h), 4831838208ull);
    ASSERT_EQ(V_GetBitmapRow(&h, back.data(), 73727, 65536), 65536);
    EXPECT_EQ(back, row);
    V_ReleaseBitmap(&h);
    V_FreeBitmap(&h);
    EXPECT_EQ(TempFileCount(), 0);
}

}  // namespace
