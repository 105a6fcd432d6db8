// Tiled storage: a picture's bitmap forced into 1 MB tiles with 3 view slots,
// views evicted oldest first, spilled to disk and taken back, every row equal
// to a conventional copy, the temporary files watched from the host as they
// come and go; tile geometry taken from the height, a table size that would
// wrap, and failed tile reads, spills and take-backs reported.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "src/kernel/c/krn/common/tiles.h"
#include "tests/src/kernel/c/krn/common/bitmapkit.h"
#include "tests/support/pictures.h"

namespace {

const int32_t MB = 1 << 20;

class Tiles : public bitmapkit::StorageTest {
protected:
    // Temporary files as the host sees them.
    int HostFiles() {
        std::string out;
        EXPECT_TRUE(host::Capture("ls -A " + host::Quote(tempHost_) + " | wc -l", &out));
        return atoi(out.c_str());
    }
    std::vector<uint32_t> Mapped(const BitmapHandle* h) {
        const TileTable* t = tile_table_of(h);
        std::vector<uint32_t> list;
        for (uint32_t k = 0; k < t->MappedCount; ++k) list.push_back(t->Tiles[k].ListSlot);
        return list;
    }
    // Bytes of the tiles that have memory or a view now.
    uint64_t MappedBytes(const BitmapHandle* h) {
        const TileTable* t = tile_table_of(h);
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < t->TileCount; ++i)
            if (t->Tiles[i].View) bytes += tile_entry_size(&t->Tiles[i]);
        return bytes;
    }
    void ExpectRowsEqual(BitmapHandle* a, BitmapHandle* b, const char* what) {
        std::vector<uint8_t> ra(2 * a->BytesPerLine), rb(2 * a->BytesPerLine);
        for (int32_t y = 0; y < a->Height; ++y) {
            ASSERT_EQ(V_GetBitmapRow(a, ra.data(), y, a->BytesPerLine), (int)a->BytesPerLine) << what << " " << y;
            ASSERT_EQ(V_GetBitmapRow(b, rb.data(), y, a->BytesPerLine), (int)a->BytesPerLine) << what << " " << y;
            ASSERT_EQ(memcmp(ra.data(), rb.data(), a->BytesPerLine), 0) << what << ": row " << y;
        }
    }
};

TEST_F(Tiles, PictureInTilesEqualsItsConventionalCopy) {
    pictures::Picture p;
    ASSERT_TRUE(pictures::Load("logo: -resize 1600x1200!", "bgr", &p));
    BitmapHandle conv, h;
    ASSERT_EQ(V_InitBitmap(&conv, 216, p.width, p.height, 24), 1);
    ASSERT_EQ(V_AllocateBitmap(&conv, 0x108), 1);
    ASSERT_EQ(V_InitBitmap(&h, 216, p.width, p.height, 24), 1);
    const uint32_t bpl = h.BytesPerLine, rows = MB / bpl;
    ASSERT_EQ(bpl, 4800u);
    // Memory for three tiles of 1 MB: they become three views, every tile a file.
    ASSERT_EQ(set_memory_thresholds(0, 3 * MB + MB / 2, MB, -100, 3, 0x1F), 1);
    const uint64_t usage = bitmapkit::accounted_usage();
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    EXPECT_EQ(h.Flags & (BITMAP_TILED | BITMAP_CONVENTIONAL_MEMORY | BITMAP_DISK_MEMORY),
              BITMAP_TILED | BITMAP_CONVENTIONAL_MEMORY);
    uint32_t kind = 0, tileBytes = 0, count = 0, memory = 9, slots = 0, mapped = 0;
    ASSERT_EQ(get_bitmap_memory_info(&h, &kind, &tileBytes, &count, &memory, &slots, &mapped), 1);
    EXPECT_EQ(kind, 4u);
    EXPECT_EQ(tileBytes, rows * bpl);
    EXPECT_EQ(count, 6u) << "218 rows a tile, the last of 110";
    EXPECT_EQ(memory, 0u);
    EXPECT_EQ(slots, 3u);
    EXPECT_EQ(mapped, 1u) << "one view right after the build";
    EXPECT_EQ(HostFiles(), 6);
    EXPECT_EQ(bitmapkit::accounted_usage() - usage, MappedBytes(&h)) << "mapped views are accounted";

    ASSERT_EQ(V_AccessBitmap(&conv), 1);
    ASSERT_EQ(V_AccessBitmap(&h), 1);
    std::vector<uint8_t> row(bpl, 0);
    for (int32_t y = 0; y < p.height; ++y) {
        memcpy(row.data(), p.Row(y), (size_t)p.width * 3);
        ASSERT_EQ(V_PutBitmapRow(&conv, row.data(), y, bpl), (int)bpl);
        if (y % 2) {
            ASSERT_EQ(V_PutBitmapRow(&h, row.data(), y, bpl), (int)bpl);
        } else {
            ASSERT_EQ(V_PutBitmapRowCol(&h, row.data(), y, 0, 1000), 1000);
            ASSERT_EQ(V_PutBitmapRowCol(&h, row.data() + 999, y, 333, bpl - 999), (int)(bpl - 999));
        }
    }
    EXPECT_EQ(Mapped(&h), (std::vector<uint32_t>{3, 4, 5})) << "the three tiles mapped last";
    ExpectRowsEqual(&h, &conv, "three views");
    // Reads that cross from one tile into the next.
    std::vector<uint8_t> two(2 * bpl), expected(2 * bpl);
    for (int32_t y : {(int32_t)rows - 1, 2 * (int32_t)rows - 1, 5 * (int32_t)rows - 1}) {
        ASSERT_EQ(V_GetBitmapRowCol(&h, two.data(), y, 1001, 2 * bpl - 3003), (int)(2 * bpl - 3003));
        ASSERT_EQ(V_GetBitmapRowCol(&conv, expected.data(), y, 1001, 2 * bpl - 3003), (int)(2 * bpl - 3003));
        EXPECT_EQ(memcmp(two.data(), expected.data(), 2 * bpl - 3003), 0) << y;
    }
    EXPECT_EQ(bitmapkit::accounted_usage() - usage, MappedBytes(&h));

    // One view slot: touching tiles 0, 1, 2 leaves tile 2 alone mapped.
    ASSERT_EQ(set_tile_residency(&h, 0, 1, 0, TILE_SET_VIEW_SLOTS), 1);
    for (uint32_t tile : {0u, 1u, 2u}) ASSERT_EQ(V_GetBitmapRow(&h, row.data(), tile * rows + 7, bpl), (int)bpl);
    EXPECT_EQ(Mapped(&h), (std::vector<uint32_t>{2}));
    EXPECT_EQ(bitmapkit::accounted_usage() - usage, rows * bpl);

    // Two memory tiles taken back from their files, then spilled again.
    ASSERT_EQ(set_tile_residency(&h, 2, 3, 3, TILE_SET_MEMORY_TILES | TILE_SET_VIEW_SLOTS | TILE_SET_MAPPED_VIEWS), 1);
    ASSERT_EQ(get_bitmap_memory_info(&h, &kind, nullptr, nullptr, &memory, &slots, &mapped), 1);
    EXPECT_EQ(memory, 2u);
    EXPECT_EQ(slots, 3u);
    EXPECT_EQ(mapped, 3u);
    EXPECT_EQ(HostFiles(), 4) << "the memory tiles' files are closed";
    EXPECT_EQ(tile_table_of(&h)->Tiles[0].File, INVALID_HANDLE_VALUE);
    EXPECT_EQ(bitmapkit::accounted_usage() - usage, MappedBytes(&h));
    EXPECT_EQ(MappedBytes(&h), 5ull * rows * bpl);
    ExpectRowsEqual(&h, &conv, "two memory tiles");
    ASSERT_EQ(set_tile_residency(&h, 0, 1, 1, TILE_SET_MEMORY_TILES | TILE_SET_VIEW_SLOTS | TILE_SET_MAPPED_VIEWS), 1);
    EXPECT_EQ(HostFiles(), 6);
    EXPECT_EQ(bitmapkit::accounted_usage() - usage, MappedBytes(&h));
    ExpectRowsEqual(&h, &conv, "spilled again");

    V_ReleaseBitmap(&h);
    V_FreeBitmap(&h);
    EXPECT_EQ(HostFiles(), 0) << "the files go with the bitmap";
    EXPECT_EQ(bitmapkit::accounted_usage(), usage);
    V_ReleaseBitmap(&conv);
    V_FreeBitmap(&conv);
}

// Tile bytes below one row made 0 rows a tile, a divisor; the caller's tile
// count was trusted, so rows past it indexed past the table.
TEST_F(Tiles, GeometryFollowsTheRowsAndTheHeight) {
    ASSERT_EQ(set_memory_thresholds(0, 0, 4096, 0, 0, MEMORY_SET_TILE_SIZE), 1);
    struct Case {
        uint32_t tileBytes, claimedCount, rowsPerTile, tiles;
    } cases[] = {{100, 1, 1, 16}, {8000, 3, 2, 8}, {12000, 40, 3, 6}};
    for (const Case& c : cases) {
        BitmapHandle h;
        ASSERT_EQ(V_InitBitmap(&h, 216, 1000, 16, 32), 1);  // 4000 bytes a row
        ASSERT_EQ(allocate_bitmap_tiled(&h, 4, c.tileBytes, c.claimedCount, 2, 1, 1, 0), 1) << c.tileBytes;
        uint32_t kind = 0, tileBytes = 0, count = 0, memory = 0;
        ASSERT_EQ(get_bitmap_memory_info(&h, &kind, &tileBytes, &count, &memory, nullptr, nullptr), 1);
        EXPECT_EQ(kind, 4u);
        EXPECT_EQ(tileBytes, 4000 * c.rowsPerTile);
        EXPECT_EQ(count, c.tiles);
        EXPECT_EQ(memory, 2u);
        EXPECT_EQ(HostFiles(), (int)c.tiles - 2);
        std::vector<uint8_t> row(4000);
        for (int32_t y = 0; y < 16; ++y) {
            memset(row.data(), y + 1, row.size());
            ASSERT_EQ(V_PutBitmapRow(&h, row.data(), y, 4000), 4000);
        }
        for (int32_t y = 0; y < 16; ++y) {
            ASSERT_EQ(V_GetBitmapRow(&h, row.data(), y, 4000), 4000);
            ASSERT_EQ(row[3999], y + 1) << y;
        }
        V_FreeBitmap(&h);
    }
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 1000, 16, 32), 1);
    EXPECT_EQ(allocate_bitmap_tiled(&h, 4, 8000, 8, -1, 1, 1, 0), -13);
    EXPECT_EQ(h.pPaintLUT, nullptr);
}

// 20 + 24 x N bytes wrapped in 32 bits: 178,956,971 tiles asked for a table of 28 bytes.
TEST_F(Tiles, TableSizeThatWouldWrapIsRefused) {
    ASSERT_EQ(set_memory_thresholds(0, 0, 4096, 0, 0, MEMORY_SET_TILE_SIZE), 1);
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 1, 178956971, 1), 1);  // 4 bytes a row, one row a tile
    EXPECT_EQ(allocate_bitmap_tiled(&h, 4, 4, 178956971, 0, 1, 1, 0), -1);
    EXPECT_EQ(h.Flags & (BITMAP_ALLOCATED | BITMAP_TILED), 0u);
    EXPECT_EQ(h.pPaintLUT, nullptr);
    EXPECT_EQ(tile_table_bytes(178956971), 0u);
    EXPECT_EQ(tile_table_bytes(178956969), 4294967276u) << "the largest table that fits";
    EXPECT_EQ(HostFiles(), 0);
}

// A failed tile read returned the full count; a take-back whose file read
// failed, or a spill whose write failed, went on with the tile's bytes lost.
TEST_F(Tiles, FailedTileTransfersAreReportedAndKeepTheTile) {
    ASSERT_EQ(set_memory_thresholds(0, 0, 4096, 0, 0, MEMORY_SET_TILE_SIZE), 1);
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 1024, 12, 32), 1);  // 4096 bytes a row
    ASSERT_EQ(allocate_bitmap_tiled(&h, 4, 4 * 4096, 3, 0, 0, 0, 0), 1);  // three file tiles, no views
    TileTable* table = tile_table_of(&h);
    ASSERT_EQ(table->TileCount, 3u);
    ASSERT_EQ(table->MappedCount, 0u);
    std::vector<uint8_t> row(4096);
    for (int32_t y = 0; y < 12; ++y) {
        memset(row.data(), 0x10 + y, row.size());
        ASSERT_EQ(V_PutBitmapRow(&h, row.data(), y, 4096), 4096);
    }
    // Tile 2's file loses its second half.
    LARGE_INTEGER half;
    half.QuadPart = 2 * 4096;
    ASSERT_TRUE(SetFilePointerEx(table->Tiles[2].File, half, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(table->Tiles[2].File));
    EXPECT_EQ(V_GetBitmapRow(&h, row.data(), 9, 4096), 4096) << "within what is left";
    EXPECT_EQ(V_GetBitmapRow(&h, row.data(), 10, 4096), -7);
    std::vector<uint8_t> two(2 * 4096);
    EXPECT_EQ(V_GetBitmapRow(&h, two.data(), 9, 2 * 4096), -7) << "a read running into it";

    const uint64_t usage = bitmapkit::accounted_usage();
    EXPECT_EQ(set_tile_residency(&h, 3, 0, 0, TILE_SET_MEMORY_TILES), -7);
    EXPECT_EQ(table->MemoryTiles, 2u) << "tiles 0 and 1 came into memory";
    EXPECT_NE(table->Tiles[2].File, INVALID_HANDLE_VALUE) << "tile 2 keeps its file";
    EXPECT_EQ(table->Tiles[2].View, nullptr);
    EXPECT_EQ(bitmapkit::accounted_usage() - usage, 2u * 4 * 4096) << "no section left behind";

    // A spill whose write fails (its source cannot be read) keeps the memory tile.
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(table->Tiles[1].View, 4 * 4096, PAGE_NOACCESS, &old));
    EXPECT_EQ(set_tile_residency(&h, 1, 0, 0, TILE_SET_MEMORY_TILES), -5);
    ASSERT_TRUE(VirtualProtect(table->Tiles[1].View, 4 * 4096, old, &old));
    EXPECT_EQ(table->MemoryTiles, 2u);
    EXPECT_EQ(table->Tiles[1].File, INVALID_HANDLE_VALUE);
    EXPECT_EQ(HostFiles(), 1);
    for (int32_t y = 0; y < 8; ++y) {
        ASSERT_EQ(V_GetBitmapRow(&h, row.data(), y, 4096), 4096);
        ASSERT_EQ(row[4095], 0x10 + y) << y;
    }
    V_FreeBitmap(&h);
    EXPECT_EQ(HostFiles(), 0);
}

}  // namespace
