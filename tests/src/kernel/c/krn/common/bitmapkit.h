// Fixtures of the bitmap storage tests: fixed memory and disk figures, explicit
// thread memory settings restored afterwards, a private temporary directory
// whose files can be counted, and the accounted bitmap memory.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "include/internal/vxclasses_.h"
#include "src/kernel/c/krn/common/alloc.h"
#include "src/kernel/c/krn/common/memsettings.h"
#include "src/kernel/c/krn/common/system.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "src/kernel/c/krn/common/vxkrna.h"
#include "tests/support/host.h"

namespace bitmapkit {

inline uint64_t& fixed_available() {
    static uint64_t bytes = 4ull << 30;
    return bytes;
}
inline BOOL fixed_memory_status(MEMORYSTATUSEX* status) {
    status->ullTotalPhys = status->ullTotalPageFile = 8ull << 30;
    status->ullAvailPhys = fixed_available() / 2;
    status->ullAvailPageFile = fixed_available() - fixed_available() / 2;
    return TRUE;
}
inline uint64_t& fixed_disk_free() {
    static uint64_t bytes = 100ull << 30;
    return bytes;
}
inline BOOL fixed_disk_free_space(const wchar_t*, uint64_t* freeBytes) {
    *freeBytes = fixed_disk_free();
    return TRUE;
}

inline uint64_t accounted_usage() {
    KernelLockGuard guard(&g_memoryAccountingLock);
    return g_accountedUsage;
}

// Tiles of 3 rows whatever the bitmap's size: tile 0 in memory, one view slot
// through which the others, files, are seen (the thread's tile size is lowered
// for the call and put back).
inline int AllocateSmallTiles(BitmapHandle* h) {
    int32_t tileSize = 0;
    get_memory_thresholds(nullptr, nullptr, &tileSize, nullptr, nullptr);
    set_memory_thresholds(0, 0, 1, 0, 0, MEMORY_SET_TILE_SIZE);
    const int result = allocate_bitmap_tiled(h, BITMAP_MEMORY_TILED, 3 * h->BytesPerLine, 0, 1, 1, 1, 0);
    set_memory_thresholds(0, 0, tileSize, 0, 0, MEMORY_SET_TILE_SIZE);
    return result;
}

// Explicit figures and settings for one test: 4 GiB available, 100 GiB free
// disk, the thread's memory limit 1 GiB, no reserve, 16 MiB tiles, a temporary
// directory of the test's own; all put back afterwards.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixed_available() = 4ull << 30;
        fixed_disk_free() = 100ull << 30;
        set_memory_status_probe(fixed_memory_status);
        set_disk_free_space_probe(fixed_disk_free_space);
        get_memory_thresholds(&saved_[0], &saved_[1], &saved_[2], &saved_[3], &saved_[4]);
        set_memory_thresholds(0, 0x40000000, 0, -100, 1, 0x1F);
        wchar_t old[TEMP_DIRECTORY_CHARS];
        get_temp_directory(old, TEMP_DIRECTORY_CHARS);
        savedTemp_ = old;
        tempHost_ = host::ScratchDir() + "/temp-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        host::Run("rm -rf '" + tempHost_ + "' && mkdir -p '" + tempHost_ + "'");
        tempDir_ = host::WinPath(tempHost_);
        ASSERT_EQ(set_temp_directory(tempDir_.c_str()), 1);
        usageAtStart_ = accounted_usage();
    }
    void TearDown() override {
        EXPECT_EQ(accounted_usage(), usageAtStart_) << "accounted bitmap memory is back where it started";
        set_memory_thresholds(saved_[0], saved_[1], saved_[2], saved_[3], saved_[4], 0x1F);
        set_temp_directory(savedTemp_.c_str());
        set_memory_status_probe(nullptr);
        set_disk_free_space_probe(nullptr);
    }
    // Files in the test's temporary directory.
    int TempFileCount() const {
        std::wstring pattern = tempDir_ + L"\\*";
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(pattern.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return 0;
        int count = 0;
        do {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++count;
        } while (FindNextFileW(find, &data));
        FindClose(find);
        return count;
    }
    uint64_t usageAtStart_ = 0;
    std::wstring tempDir_;
    std::string tempHost_;

private:
    int32_t saved_[5] = {};
    std::wstring savedTemp_;
};

}  // namespace bitmapkit
