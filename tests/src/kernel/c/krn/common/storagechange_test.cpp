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
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION info;
    for (uint8_t* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info; at += info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        if ((uintptr_t)at + info.RegionSize < (uintptr_t)at) break;
    }
    return total;
}

class Heights : public bitmapkit::StorageTest {
protected:
    void SetUp() override {
        bitmapkit::StorageTest::SetUp();
        ASSERT_EQ(set_memory_thresholds(0, 0, 4096, 0, 0, MEMORY_SET_TILE_SIZE), 1);
    }
    // The bytes the bitmap's memory kind holds in the accounting.
    uint64_t Accounted(const BitmapHandle* h) {
        if (h->Flags & BITMAP_TILED) {
            const TileTable* t = tile_table_of(h);
            uint64_t bytes = 0;
            for (uint32_t i = 0; i < t->TileCount; ++i)
                if (t->Tiles[i].View) bytes += tile_entry_size(&t->Tiles[i]);
            return bytes;
        }
        if ((h->Flags & (BITMAP_CONVENTIONAL_MEMORY | BITMAP_GLOBAL | BITMAP_COMPRESSED)) == BITMAP_CONVENTIONAL_MEMORY)
            return get_bitmap_data_size(h);
        return 0;
    }
    // Rows 0 to kept - 1 hold the picture, the rest 0 bytes.
    void ExpectRows(BitmapHandle* h, int32_t kept, const std::string& what) {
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
    int Allocate(BitmapHandle* h, const std::string& kind) {
        if (kind == "mapped") return V_AllocateBitmap(h, 0x108);
        if (kind == "disk") return V_AllocateBitmap(h, 0x80);
        if (kind == "global") {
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

// A height change set the data size without accounting it, so the usage of
// mapped memory drifted and wrapped on the free; tile resizes went
// unaccounted, and tiles freed by a shrink stayed in the mapped list.
TEST_F(Heights, TallerAndShorterKeepPixelsLocksAndTheAccounting) {
    ASSERT_TRUE(pictures::Load("logo: -resize 300x200!", "bgr", &picture_));
    for (const char* kind : {"mapped", "global", "disk", "memory tiles", "file tiles"}) {
        SCOPED_TRACE(kind);
        BitmapHandle h;
        ASSERT_EQ(V_InitBitmap(&h, 216, picture_.width, picture_.height, 24), 1);
        ASSERT_EQ(Allocate(&h, kind), 1);
        const bool global = std::string(kind) == "global";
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
                EXPECT_EQ(t->TileCount, (uint32_t)(s.height + 15) / 16) << what;
                for (uint32_t k = 0; k < t->MappedCount; ++k) {
                    ASSERT_LT(t->Tiles[k].ListSlot, t->TileCount) << what << ": a freed tile in the mapped list";
                    EXPECT_NE(t->Tiles[t->Tiles[k].ListSlot].View, nullptr) << what;
                }
            }
            if (global) {
                ASSERT_EQ(V_AccessBitmap(&h), 1);
            }
            ExpectRows(&h, s.kept, what);
            if (global) {
                ASSERT_EQ(V_ReleaseBitmap(&h), 1);
            }
        }
        for (int i = global ? 1 : 0; i < locks; ++i) ASSERT_EQ(V_ReleaseBitmap(&h), 1);
        V_FreeBitmap(&h);
        EXPECT_EQ(bitmapkit::accounted_usage(), usageAtStart_);
        EXPECT_EQ(TempFileCount(), 0);
    }
}

TEST_F(Heights, RefusedChangesLeaveTheBitmapAsItWas) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 30, 20, 8), 1);
    EXPECT_EQ(change_bitmap_height(&h, 10), -2) << "no data";
    ASSERT_EQ(V_AllocateBitmap(&h, 0x108), 1);
    EXPECT_EQ(change_bitmap_height(&h, -1), -13);
    EXPECT_EQ(change_bitmap_height(&h, 0), -11);
    EXPECT_EQ(change_bitmap_height(&h, 20), 1);
    // The accounting refuses the growth: nothing changes.
    ASSERT_EQ(bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, bitmapkit::accounted_usage() + 100), 1);
    EXPECT_EQ(change_bitmap_height(&h, 40), -1905);
    bitmap_memory_accounting(ACCOUNTING_SET_LIMIT, 0);
    EXPECT_EQ(h.Height, 20);
    EXPECT_EQ(bitmapkit::accounted_usage() - usageAtStart_, get_bitmap_data_size(&h));
    h.StructSize = 100;
    EXPECT_EQ(change_bitmap_height(&h, 10), -789);
    h.StructSize = 216;
    V_FreeBitmap(&h);
    std::vector<uint8_t> caller(32 * 20);
    ASSERT_EQ(V_AllocateBitmap(&h, BITMAP_MEMORY_USER), 1);
    h.pData = caller.data();
    EXPECT_EQ(change_bitmap_height(&h, 10), -13) << "caller memory";
    V_FreeBitmap(&h);
}

// Growth of compressed rows up to the last block's end wrote past its row
// entries; a shrink by whole blocks left those blocks behind.
TEST_F(Heights, CompressedRowsGrowPastTheirBlockAndShrinkByWholeBlocks) {
    bitpages::BitPage logo;
    ASSERT_TRUE(bitpages::Load("logo:", &logo));
    const bitpages::BitPage page = bitpages::Tile(logo, 640, 70000);
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 640, 40000, 1), 1);
    ASSERT_EQ(V_AllocateBitmap(&h, 0x200), 1);
    ASSERT_EQ(V_AccessBitmap(&h), 1);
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
        EXPECT_EQ(get_bitmap_data_size(&h), get_compressed_data_size(&h)) << what;
    };
    put(0, 40000);
    ASSERT_EQ(change_bitmap_height(&h, 30000), 1);
    ASSERT_EQ(change_bitmap_height(&h, 40000), 1);
    expect(30000, "40,000 to 30,000 and back");
    put(30000, 40000);
    ASSERT_EQ(change_bitmap_height(&h, 65536), 1) << "up to the end of the second block";
    expect(40000, "grown to 65,536");
    put(40000, 65536);
    ASSERT_EQ(change_bitmap_height(&h, 70000), 1) << "a third block";
    expect(65536, "grown to 70,000");
    put(65536, 70000);
    expect(70000, "all written");
    const uint64_t before = committed_private(), size = get_bitmap_data_size(&h);
    ASSERT_EQ(change_bitmap_height(&h, 30000), 1);
    const uint64_t freed = size - get_bitmap_data_size(&h);
    EXPECT_GT(freed, 1u << 20) << "the two blocks' heaps";
    EXPECT_GE(before - committed_private(), freed / 2) << "their memory goes back";
    expect(30000, "shrunk by two blocks");
    EXPECT_EQ(h.nLockCount, 1);
    V_ReleaseBitmap(&h);
    V_FreeBitmap(&h);
}

// The file pointer of a disk bitmap moved in 32 bits: 5 GB cut to 4.5 GB gave 512 MB.
TEST_F(Heights, DiskBitmapsBeyond4GBKeepTheirSize) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 65536, 81920, 8), 1);  // 5 GiB
    ASSERT_EQ(V_AllocateBitmap(&h, 0x80), 1);
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    std::vector<uint8_t> row(65536, 0x77), back(65536);
    ASSERT_EQ(V_PutBitmapRow(&h, row.data(), 73727, 65536), 65536);
    ASSERT_EQ(change_bitmap_height(&h, 73728), 1);  // 4.5 GiB
    LARGE_INTEGER size;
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
