// Memory settings, probes, the memory-kind report and the sized temporary file.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <vector>
#include "src/kernel/c/krn/common/access.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/rowcol.h"
#include "tests/src/kernel/c/krn/common/bitmapkit.h"

namespace {
// Takes its setup from the shared storage fixture, including the temporary directory and the fake
// memory and disk figures used below.
class MemorySettings : public bitmapkit::StorageTest {};
}  // namespace

TEST_F(MemorySettings, ThresholdsAreCheckedBitByBit) {
    // Mask 3 selects the reserve and the limit. Negative values are percentages, so -50 is
    // accepted and -101 is refused. The bits are handled from the lowest up, with no rollback, so
    // the reserve is already stored when the limit fails.
    EXPECT_EQ(set_memory_thresholds(-50, -101, 0, 0, 0, 3), -13);
    int32_t reserve = 0, limit = 0, tile = 0, inMemory = 0, views = 0;
    get_memory_thresholds(&reserve, &limit, &tile, &inMemory, &views);
    EXPECT_EQ(reserve, -50) << "the lower bit's value stays stored";
    EXPECT_EQ(limit, 0x40000000);
    EXPECT_EQ(set_memory_thresholds(0, 0, -1, 0, 0, MEMORY_SET_TILE_SIZE), -13) << "no negative tile size";
    // 0x1C is 4 + 8 + 16, which selects the last three settings. The 1 and 2 passed for the
    // reserve and the limit are ignored, as the checks below show.
    ASSERT_EQ(set_memory_thresholds(1, 2, 3, -4, -100, 0x1C), 1);
    get_memory_thresholds(&reserve, &limit, &tile, &inMemory, &views);
    EXPECT_EQ(reserve, -50);
    EXPECT_EQ(limit, 0x40000000);
    EXPECT_EQ(tile, 3);
    EXPECT_EQ(inMemory, -4);
    EXPECT_EQ(views, -100);
    get_memory_thresholds(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Zero and negative sizes fall back to 16 MiB; a positive size is used as given.
    EXPECT_EQ(resolve_tile_size(0), 16777216u);
    EXPECT_EQ(resolve_tile_size(-5), 16777216u);
    EXPECT_EQ(resolve_tile_size(4096), 4096u);

    uint32_t kind = 0;
    ASSERT_EQ(get_default_memory_kind(&kind), 1);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(set_default_memory_kind(4), -13);
    ASSERT_EQ(set_default_memory_kind(0x80), 1);
    get_default_memory_kind(&kind);
    EXPECT_EQ(kind, 0x80u);
    // Puts back the kind read at the start of this block.
    set_default_memory_kind(1);
    EXPECT_EQ(get_default_memory_kind(nullptr), -13);
}

TEST_F(MemorySettings, ProbesAndTheirPercentages) {
    bitmapkit::fixed_available() = 1000000;  // totals are 16 GiB
    EXPECT_EQ(resolve_memory_amount(5000), 5000u);
    // Here a negative amount is a percentage of the available memory: 30 percent of 1000000 is
    // 300000.
    EXPECT_EQ(resolve_memory_amount(-30), 300000u);
    uint64_t left = 0;
    available_memory_after_reserve(250000, &left);
    EXPECT_EQ(left, 750000u);
    // A reserve larger than what is available gives 0 instead of wrapping round to a huge unsigned
    // number.
    available_memory_after_reserve(2000000, &left);
    EXPECT_EQ(left, 0u);
    // Unlike the call above, a percentage here is taken of the total: 1 percent of 16 GiB is about
    // 171.8 million bytes, far more than the 1000000 available.
    available_memory_after_reserve(-1, &left);
    EXPECT_EQ(left, 0u) << "1 percent of 16 GiB is more than is available";
    bitmapkit::fixed_disk_free() = 500;
    EXPECT_EQ(disk_and_memory_suffice(0), 1);
    EXPECT_EQ(disk_and_memory_suffice(499), 1);
    // Free disk and available memory are added up: 500 + 1000000 = 1000500 is the largest request
    // that passes, and one byte more fails.
    EXPECT_EQ(disk_and_memory_suffice(1000500), 1) << "memory covers what the disk lacks";
    EXPECT_EQ(disk_and_memory_suffice(1000501), 0);
    EXPECT_EQ(temp_directory_free_space(), 500u);
}

TEST_F(MemorySettings, MemoryKindReport) {
    BitmapHandle h;
    ASSERT_EQ(V_InitBitmap(&h, 216, 10, 10, 8), 1);
    // Seeded with 9 so that the zeros expected later prove the call wrote them.
    uint32_t kind = 9, tileBytes = 9, tileCount = 9;
    EXPECT_EQ(get_bitmap_memory_info(&h, &kind, &tileBytes, &tileCount, nullptr, nullptr, nullptr), -2);
    ASSERT_EQ(V_AllocateBitmap(&h, 1), 1);
    ASSERT_EQ(get_bitmap_memory_info(&h, &kind, &tileBytes, &tileCount, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(tileBytes, 0u);
    EXPECT_EQ(tileCount, 0u);
    // At least one output is required; further down, asking for the kind alone is accepted.
    EXPECT_EQ(get_bitmap_memory_info(&h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -13);
    V_FreeBitmap(&h);
    ASSERT_EQ(V_AllocateBitmap(&h, 0x80), 1);
    get_bitmap_memory_info(&h, &kind, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(kind, 0x80u);
    h.StructSize = 1;
    EXPECT_EQ(get_bitmap_memory_info(&h, &kind, nullptr, nullptr, nullptr, nullptr, nullptr), -789);
    // The valid size is restored before the free, which needs a handle it recognises.
    h.StructSize = 216;
    V_FreeBitmap(&h);
    EXPECT_EQ(clear_bitmap_data_pointer(nullptr), -2);
    // A made-up address that must not be read or freed: the call just sets the field to null. The
    // real data was freed above, so nothing leaks.
    h.pData = (uint8_t*)1;
    EXPECT_EQ(clear_bitmap_data_pointer(&h), 1);
    EXPECT_EQ(h.pData, nullptr);
}

TEST_F(MemorySettings, SizedTemporaryFiles) {
    HANDLE file = create_sized_temp_file(1);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(TempFileCount(), 1);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 1);
    LARGE_INTEGER start = {};
    // Back to the beginning, so the read does not depend on where creating the file left the file
    // pointer.
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
    uint8_t byte = 0;
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file, &byte, 1, &got, nullptr));
    EXPECT_EQ(byte, 0) << "the byte that sizes the file reads as the bytes before it";
    CloseHandle(file);
    EXPECT_EQ(TempFileCount(), 0) << "deleted on close";
    // Larger than 4294967296, so a size cut to 32 bits would show up as 705032704.
    file = create_sized_temp_file(5000000000ull);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 5000000000ll);
    CloseHandle(file);
}

TEST_F(MemorySettings, FreshBitmapsReadZeroInEveryKind) {
    // 4 x 5 x 24: 60 bytes of data, so a sizing byte would show as red 0x3C in the last pixel.
    for (uint32_t request : {0x1u, 0x9u, 0x80u}) {
        BitmapHandle h;
        ASSERT_EQ(V_InitBitmap(&h, 216, 4, 5, 24), 1);
        ASSERT_EQ(V_AllocateBitmap(&h, request), 1) << request;
        uint32_t kind = 0;
        get_bitmap_memory_info(&h, &kind, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Requests 0x1 and 0x9 both end up as kind 1, while 0x80 is reported as itself.
        EXPECT_EQ(kind, request == 0x80 ? 0x80u : 1u);
        // Filled with 0xEE so that a zero can come only from the bitmap, not from a row that was
        // never written.
        std::vector<uint8_t> rows(60, 0xEE);
        V_AccessBitmap(&h);
        // Four pixels of 3 bytes make 12 bytes a row, which is also the value returned, and five
        // such rows fill the 60-byte buffer.
        for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(V_GetBitmapRow(&h, &rows[12 * r], r, 12), 12);
        V_ReleaseBitmap(&h);
        EXPECT_EQ(rows, std::vector<uint8_t>(60, 0)) << "request " << request;
        V_FreeBitmap(&h);
    }
}

TEST_F(MemorySettings, TemporaryDirectoryEntryPoints) {
    wchar_t buffer[300];
    ASSERT_EQ(V_GetTempDirectory(buffer, 300), 1);
    EXPECT_EQ(std::wstring(buffer), tempDir_);
    // Room for the characters alone is one short, because the terminator needs a place too.
    EXPECT_EQ(V_GetTempDirectory(buffer, (uint32_t)tempDir_.size()), -290) << "no room for the terminator";
    EXPECT_EQ(V_GetTempDirectory(nullptr, 10), -13);
    std::wstring plain = tempDir_ + L"\\plain.txt";
    HANDLE made = CreateFileW(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(made);
    // The two refusals differ: an existing path that is not a directory gives 0, while a missing
    // one gives -13.
    EXPECT_EQ(V_SetTempDirectory(plain.c_str()), 0) << "a file is not a directory";
    EXPECT_EQ(V_SetTempDirectory((tempDir_ + L"\\missing").c_str()), -13);
    std::wstring tooLong(300, L'a');
    EXPECT_EQ(V_SetTempDirectory(tooLong.c_str()), -13);
    ASSERT_EQ(V_GetTempDirectory(buffer, 300), 1);
    EXPECT_EQ(std::wstring(buffer), tempDir_) << "the old directory stays";
    DeleteFileW(plain.c_str());
    char utf8[300];
    // The text read out is passed straight back in, so the directory survives a round trip through
    // UTF-8.
    ASSERT_EQ(get_temp_directory_utf8(utf8, 300), 1);
    EXPECT_EQ(set_temp_directory_utf8(utf8), 1);
    EXPECT_EQ(get_temp_directory_utf8(utf8, 4), -290);
    void* block = nullptr;
    ASSERT_EQ(kernel_alloc_buffer(64, &block), 1);
    kernel_free_buffer(block);
    EXPECT_EQ(kernel_alloc_buffer(64, nullptr), -814);
}
