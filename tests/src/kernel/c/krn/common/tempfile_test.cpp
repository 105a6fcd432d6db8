// Temporary files: content in memory chunks, sharing by name, truncation and
// gaps, the spill to disk at the per-file limit, the modes and removal.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "src/kernel/c/krn/common/iotable.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "tests/support/host.h"

namespace {

const int32_t CREATE_RW = IO_OPEN_CREATE | IO_OPEN_READ_WRITE;
const int32_t MODE_RW = IO_MODE_READABLE | IO_MODE_WRITABLE;

// Gives each test an empty folder and records the settings, memory use and cache count found at
// the start. TearDown compares against those figures, so a test has to close its handles and
// remove any content that was opened without the temporary flag.
class TempFiles : public ::testing::Test {
protected:
    void SetUp() override {
        hostDir = host::ScratchDir() + "/tempfile";
        host::Run("rm -rf " + host::Quote(hostDir) + " && mkdir -p " + host::Quote(hostDir));
        dir = host::WinPath(hostDir);
        ASSERT_EQ(get_temp_memory_settings(&saved, 24), 1);
        usage = get_temp_memory_usage();
        caches = temp_cache_count();
    }
    void TearDown() override {
        set_temp_memory_settings(&saved);
        EXPECT_EQ(get_temp_memory_usage(), usage) << "every chunk is given back";
        EXPECT_EQ(temp_cache_count(), caches);
        host::Run("rm -rf " + host::Quote(hostDir));
    }
    // Starts from the saved settings so that the size field and the limits stay valid and only the
    // mode differs.
    void SetMode(uint32_t mode) {
        TempMemorySettings s = saved;
        s.mode = mode;
        ASSERT_EQ(set_temp_memory_settings(&s), 1);
    }
    std::wstring Path(const wchar_t* name) { return dir + L"\\" + name; }
    bool Exists(const std::wstring& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }
    std::string hostDir;
    std::wstring dir;
    TempMemorySettings saved;
    uint64_t usage;
    uint32_t caches;
};

}  // namespace

// Sets no mode itself, so it relies on the settings in force at the start being memory-first. The
// handle's position is followed through reads, seeks and writes to show where data ends and what a
// gap holds.
TEST_F(TempFiles, MemoryContentReadsSeeksGapsAndTruncation) {
    std::wstring name = Path(L"mem.tmp");
    int32_t h = temp_file_open(name.c_str(), CREATE_RW, MODE_RW, 0);
    ASSERT_NE(h, -1);
    TempFileHandle* record = temp_file_record(h);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->cache, nullptr) << "a new file of the memory-first mode lives in memory";
    std::string hundred(100, 'h');
    EXPECT_EQ(temp_file_write(h, hundred.data(), 100, 0), 100);
    // 1048576 bytes of room plus the 100 written make 1048676. The usage counter below grows by
    // this allocation, not by the length of the data.
    EXPECT_EQ(cache_allocation(record->cache), 1048676u) << "1 MB of room ahead of the write";
    EXPECT_EQ(get_temp_memory_usage(), usage + 1048676u);
    EXPECT_FALSE(Exists(name)) << "nothing on disk";

    char buffer[200] = {};
    EXPECT_EQ(temp_file_read(h, buffer, 10, 0), 0) << "at the end of the data";
    // The third argument picks the base: 0 is the start, 1 the current position, 2 the end. Here
    // 100 - 90 = 10, which leaves 90 bytes for the next read however many are asked for.
    EXPECT_EQ(temp_file_seek(h, -90, 1, 0), 10);
    EXPECT_EQ(temp_file_read(h, buffer, 200, 0), 90);
    EXPECT_EQ(temp_file_seek(h, -1, 0, 0), -1) << "a negative position is refused";
    EXPECT_EQ(temp_file_seek(h, 0, 1, 0), 100) << "and the position is kept";
    EXPECT_EQ(temp_file_seek(h, 50, 2, 0), 150);
    // Reading beyond the end is an error, while reading exactly at the end, as above, gives 0.
    EXPECT_EQ(temp_file_read(h, buffer, 10, 0), -1) << "beyond the end";
    EXPECT_EQ(temp_file_write(h, "xy", 2, 0), 2);
    EXPECT_EQ(temp_file_seek(h, 98, 0, 0), 98);
    // The two bytes written at 150 make the file 152 long, so from 98 there are 54 left: two 'h',
    // fifty zero bytes and "xy".
    EXPECT_EQ(temp_file_read(h, buffer, 200, 0), 54);
    EXPECT_EQ(std::string(buffer, 54), "hh" + std::string(50, '\0') + "xy") << "the gap reads zero bytes";

    // A second handle on the name shares the content; a write of 0 cuts it.
    int32_t other = temp_file_open(name.c_str(), IO_OPEN_READ_WRITE, MODE_RW, 0);
    ASSERT_NE(other, -1);
    EXPECT_EQ(temp_file_record(other)->cache, record->cache);
    EXPECT_EQ(temp_file_seek(other, 20, 0, 0), 20);
    // The cut falls at this handle's own position, 20. The first handle then finds the end at 20
    // too, because both work on one cache.
    EXPECT_EQ(temp_file_write(other, nullptr, 0, 0), 0);
    EXPECT_EQ(temp_file_seek(h, 0, 2, 0), 20);
    EXPECT_EQ(temp_file_close(other, 0), 1);
    EXPECT_EQ(temp_file_close(h, 0), 1);

    // Without the temporary flag the content outlives its handles until removed.
    EXPECT_EQ(temp_cache_count(), caches + 1);
    h = temp_file_open(name.c_str(), IO_OPEN_READ, MODE_RW, 0);
    ASSERT_NE(h, -1);
    EXPECT_EQ(temp_file_read(h, buffer, 200, 0), 20);
    // The mode argument still allowed writing; the open flags alone make this write fail.
    EXPECT_EQ(temp_file_write(h, "z", 1, 0), -1) << "opened for reading only";
    EXPECT_EQ(temp_file_close(h, 0), 1);
    // Needed for the clean-up as well: content left here would keep the cache count above the one
    // TearDown expects.
    EXPECT_EQ(remove_temp_file(name.c_str()), 1);
    EXPECT_EQ(temp_cache_count(), caches);
    EXPECT_EQ(temp_file_open(name.c_str(), IO_OPEN_READ, MODE_RW, 0), -1) << "gone from memory and disk";
}

// A 0-byte write far beyond the allocation extends the file with zeros: reads
// and the spill to disk never reach outside the chunks.
TEST_F(TempFiles, ZeroByteWriteBeyondTheAllocationExtendsWithZeros) {
    std::wstring name = Path(L"far.tmp");
    TempMemorySettings s = saved;
    s.mode = TEMP_MODE_MEMORY_FIRST;
    s.perFileLimitMb = 5;  // the write at 5 MB spills
    ASSERT_EQ(set_temp_memory_settings(&s), 1);
    int32_t h = temp_file_open(name.c_str(), CREATE_RW | IO_OPEN_TEMPORARY, MODE_RW, 0);
    ASSERT_NE(h, -1);
    TempFileHandle* record = temp_file_record(h);
    ASSERT_NE(record->cache, nullptr);
    std::string hundred(100, 'h');
    ASSERT_EQ(temp_file_write(h, hundred.data(), 100, 0), 100);
    const uint32_t beyond = 5u << 20;
    // Makes sure the seek target really lies outside the memory allocated so far, about 1 MB
    // against 5 MB; otherwise the test would prove nothing about the extension.
    ASSERT_GT(beyond, cache_allocation(record->cache));
    ASSERT_EQ(temp_file_seek(h, beyond, 0, 0), (int64_t)beyond);
    // The same call that shortens a file when the position is inside the data lengthens it when
    // the position is past the end. The length becomes 5242880.
    ASSERT_EQ(temp_file_write(h, nullptr, 0, 0), 0);
    ASSERT_EQ(temp_file_seek(h, 0, 2, 0), (int64_t)beyond);
    ASSERT_EQ(temp_file_seek(h, 0, 0, 0), 0);
    // Ten bytes longer than the file and filled with '?', so a read that returns too much, or
    // leaves part of the gap unwritten, shows up in the checks.
    std::vector<char> back(beyond + 10, '?');
    ASSERT_EQ(temp_file_read(h, back.data(), beyond + 10, 0), (int32_t)beyond);
    EXPECT_EQ(std::string(back.data(), 100), hundred);
    EXPECT_EQ(std::count(back.begin() + 100, back.begin() + beyond, '\0'), (long)(beyond - 100));
    // The spill writes the same bytes to disk.
    ASSERT_EQ(temp_file_seek(h, 0, 2, 0), (int64_t)beyond);
    // This write would end at 5242883, past the 5 MB limit set above, so the content moves to disk
    // first and the same handle carries on there.
    ASSERT_EQ(temp_file_write(h, "end", 3, 0), 3);
    EXPECT_EQ(record->cache, nullptr) << "the write past the per-file limit spilled";
    ASSERT_EQ(temp_file_seek(h, 0, 0, 0), 0);
    std::vector<char> disk(beyond + 3, '?');
    ASSERT_EQ(temp_file_read(h, disk.data(), beyond + 3, 0), (int32_t)(beyond + 3));
    EXPECT_EQ(std::string(disk.data(), 100), hundred);
    EXPECT_EQ(std::count(disk.begin() + 100, disk.begin() + beyond, '\0'), (long)(beyond - 100));
    EXPECT_EQ(std::string(disk.data() + beyond, 3), "end");
    EXPECT_EQ(temp_file_close(h, 0), 1);
}

// Relies on a per-file limit of 8 MB in the settings found at the start. Eight blocks of 1 MB,
// filled with 'a' to 'h', reach the limit exactly and stay in memory; the ninth passes it.
TEST_F(TempFiles, WriteThatPassesThePerFileLimitSpillsToDisk) {
    std::wstring name = Path(L"spill.tmp");
    int32_t h = temp_file_open(name.c_str(), CREATE_RW | IO_OPEN_TEMPORARY, MODE_RW, 0);
    ASSERT_NE(h, -1);
    std::vector<char> block(1 << 20);
    for (int i = 0; i < 8; ++i) {
        std::memset(block.data(), 'a' + i, block.size());
        ASSERT_EQ(temp_file_write(h, block.data(), (uint32_t)block.size(), 0), (int32_t)block.size());
    }
    ASSERT_NE(temp_file_record(h)->cache, nullptr) << "8 MB still fit";
    EXPECT_FALSE(Exists(name));
    std::memset(block.data(), 'z', block.size());
    ASSERT_EQ(temp_file_write(h, block.data(), (uint32_t)block.size(), 0), (int32_t)block.size());
    TempFileHandle* record = temp_file_record(h);
    EXPECT_EQ(record->cache, nullptr) << "the write that passes 8 MB spills";
    // After the spill the record holds an inner handle in place of the cache.
    EXPECT_NE(record->inner, -1);
    EXPECT_TRUE(Exists(name));
    EXPECT_EQ(get_temp_memory_usage(), usage) << "the memory went with the spill";
    EXPECT_EQ(temp_file_seek(h, 0, 2, 0), 9 << 20);
    // Offset 3145727 is the last byte of the third block, so a two-byte read takes one 'c' and one
    // 'd' across the boundary.
    EXPECT_EQ(temp_file_seek(h, (3 << 20) - 1, 0, 0), (3 << 20) - 1);
    char two[2];
    EXPECT_EQ(temp_file_read(h, two, 2, 0), 2);
    EXPECT_EQ(std::string(two, 2), "cd") << "the content moved in order";
    EXPECT_EQ(temp_file_close(h, 0), 1);
    EXPECT_FALSE(Exists(name)) << "a temporary file goes with its last handle";
}

TEST_F(TempFiles, ModesAndHandleChecks) {
    SetMode(TEMP_MODE_MEMORY);
    std::wstring name = Path(L"m3.tmp");
    EXPECT_EQ(temp_file_open(name.c_str(), IO_OPEN_READ_WRITE, MODE_RW, 0), -1) << "memory only needs create";
    int32_t h = temp_file_open(name.c_str(), CREATE_RW | IO_OPEN_TEMPORARY, MODE_RW, 0);
    ASSERT_NE(h, -1);
    EXPECT_NE(temp_file_record(h)->cache, nullptr);
    EXPECT_EQ(temp_file_close(h, 0), 1);

    SetMode(TEMP_MODE_DISK);
    name = Path(L"m1.tmp");
    h = temp_file_open(name.c_str(), CREATE_RW | IO_OPEN_TEMPORARY, MODE_RW, 0);
    ASSERT_NE(h, -1);
    EXPECT_EQ(temp_file_record(h)->cache, nullptr) << "disk only: a real file at once";
    EXPECT_TRUE(Exists(name));
    EXPECT_EQ(temp_file_write(h, "abc", 3, 0), 3);
    EXPECT_EQ(temp_file_close(h, 0), 1);
    EXPECT_FALSE(Exists(name));

    EXPECT_EQ(temp_file_close(0, 0), -814);
    EXPECT_EQ(temp_file_close(-1, 0), -261);
    // A readable block of zeros whose address is passed off as a handle. Closing it gives the same
    // code as -1, while read, write and seek use plain -1 for failure.
    uint32_t notAHandle[16] = {};
    int32_t fake = (int32_t)(intptr_t)notAHandle;
    EXPECT_EQ(temp_file_close(fake, 0), -261);
    EXPECT_EQ(temp_file_read(fake, notAHandle, 1, 0), -1);
    EXPECT_EQ(temp_file_write(-1, "a", 1, 0), -1);
    EXPECT_EQ(temp_file_seek(fake, 0, 0, 0), -1);

    TempMemorySettings wrong = saved;
    // The size field has to match the 24 bytes of the structure; a mismatch is refused with -789.
    wrong.size = 20;
    EXPECT_EQ(set_temp_memory_settings(&wrong), -789);
    EXPECT_EQ(get_temp_memory_settings(nullptr, 24), -814);
    TempMemorySettings keep = saved;
    // All bits set means "leave this field as it is", so the disk mode chosen earlier in this test
    // stays.
    keep.mode = (uint32_t)-1;
    ASSERT_EQ(set_temp_memory_settings(&keep), 1);
    EXPECT_EQ(get_temp_memory_mode(), (uint32_t)TEMP_MODE_DISK) << "-1 keeps the mode";

    IoCallbackTable table;
    ASSERT_EQ(get_io_table(&table, 64, IO_TABLE_TEMP_FILE, 0), 1);
    // The table stores function addresses as integers, hence the casts. Callers that go through it
    // reach the same functions the tests call directly.
    EXPECT_EQ(table.open, reinterpret_cast<uintptr_t>(&temp_file_open));
    EXPECT_EQ(table.close, reinterpret_cast<uintptr_t>(&temp_file_close));
}
