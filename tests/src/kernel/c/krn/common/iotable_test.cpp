// File I/O callback tables: install and restore, thread overrides, the default
// callbacks on real files, chunked reads, the copy between kinds and the kernel
// last error.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "src/kernel/c/krn/common/iotable.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "tests/support/host.h"

namespace {

// Overrides set through the thread functions belong to the calling thread, so a test body run here
// starts without them and leaves none behind for later tests. The join also keeps locals captured
// by reference alive until fn is done. An ASSERT inside fn leaves only fn, not the test around it.
void RunOnNewThread(const std::function<void()>& fn) {
    std::thread t(fn);
    t.join();
}

// Table slots hold callbacks as plain integers, so function addresses need this conversion before
// they are stored or compared.
template <typename T> uintptr_t W(T f) { return reinterpret_cast<uintptr_t>(f); }

int32_t __cdecl FakeOpen(const wchar_t*, int32_t, int32_t, uintptr_t user) { return (int32_t)user; }
int32_t __cdecl FakeRead(int32_t, void*, uint32_t count, uintptr_t) { return (int32_t)count; }
int32_t __cdecl FakeClose(int32_t, uintptr_t) { return 0; }
// The sum shows that both the flags and the user value arrived: 5 with user 100 gives 105.
int32_t __cdecl FakeCopy(const wchar_t*, const wchar_t*, int32_t flags, uintptr_t user) {
    return (int32_t)(flags + user);
}

// Compares raw bytes, so the size field and any padding count as well as the slots. Both tables
// must have been filled completely.
bool SameTable(const IoCallbackTable& a, const IoCallbackTable& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The local is not cleared first, so the byte comparisons in SameTable rely on
// fill_default_io_table writing the whole structure.
IoCallbackTable Defaults() {
    IoCallbackTable t;
    fill_default_io_table(&t);
    return t;
}

// An install table that changes nothing yet: only the size is set, and set_io_table leaves a slot
// alone where the table holds 0. Tests then fill in just the pairs they want to replace.
IoCallbackTable Markers() {
    IoCallbackTable t = {};
    t.size = IO_CALLBACK_TABLE_SIZE;
    return t;
}

// A scratch folder for this file's files, removed with the fixture.
class IoFiles : public ::testing::Test {
protected:
    // Clears what an interrupted run may have left before making the folder. hostDir and dir name
    // the same folder, the first for shell commands and host::ReadFile, the second for the Windows
    // calls.
    void SetUp() override {
        hostDir = host::ScratchDir() + "/iotable";
        host::Run("rm -rf " + host::Quote(hostDir) + " && mkdir -p " + host::Quote(hostDir));
        dir = host::WinPath(hostDir);
    }
    void TearDown() override { host::Run("rm -rf " + host::Quote(hostDir)); }
    std::wstring Path(const wchar_t* name) { return dir + L"\\" + name; }
    // Goes straight to the Windows API, so a test's starting content does not depend on the
    // callbacks being tested. An existing file is replaced.
    void Write(const wchar_t* name, const std::string& bytes) {
        HANDLE h = CreateFileW(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        WriteFile(h, bytes.data(), (DWORD)bytes.size(), &done, nullptr);
        CloseHandle(h);
    }
    // Reads through the host path, again without the tested callbacks. A file that cannot be read
    // gives a marker text, which lets a test check a deletion with an ordinary comparison. The
    // name is narrowed one character at a time, so it must be ASCII.
    std::string Read(const wchar_t* name) {
        std::vector<uint8_t> data;
        std::string hostName = hostDir + "/";
        for (const wchar_t* p = name; *p; ++p) hostName += (char)*p;
        if (!host::ReadFile(hostName, &data)) return "<missing>";
        return std::string(data.begin(), data.end());
    }
    std::string hostDir;
    std::wstring dir;
};

}  // namespace

// The slot values are arbitrary numbers, which works because the exchange only moves them and
// calls none. Callback and user value travel as a pair: 0x30 with 3 goes in, 0x10 with 1 comes
// out.
TEST(IoTable, ExchangeSwapsPairsAndMarksEmptySlots) {
    IoCallbackTable destination = Markers(), source = Markers();
    destination.open = 0x10, destination.openUser = 1;
    destination.read = 0x20, destination.readUser = 2;
    source.open = 0x30, source.openUser = 3;   // replaces
    source.read = IO_SLOT_EMPTY;               // empties
    source.write = 0x40, source.writeUser = 4;  // fills an empty slot
    EXPECT_EQ(exchange_io_callbacks(&destination, &source), 1);
    EXPECT_EQ(destination.open, 0x30u);
    EXPECT_EQ(destination.openUser, 3u);
    EXPECT_EQ(destination.read, 0u);
    EXPECT_EQ(destination.readUser, 0u);
    EXPECT_EQ(destination.write, 0x40u);
    EXPECT_EQ(source.open, 0x10u);
    EXPECT_EQ(source.openUser, 1u);
    EXPECT_EQ(source.read, 0x20u);
    EXPECT_EQ(source.readUser, 2u);
    EXPECT_EQ(source.write, IO_SLOT_EMPTY) << "an empty slot comes back as -1";
    // Handing the returned pairs back restores the destination.
    exchange_io_callbacks(&destination, &source);
    EXPECT_EQ(destination.open, 0x10u);
    EXPECT_EQ(destination.read, 0x20u);
    EXPECT_EQ(destination.readUser, 2u);
    // The -1 handed back for write is what empties the slot again, so the returned table must be
    // passed on unchanged.
    EXPECT_EQ(destination.write, 0u);
}

TEST(IoTable, ProcessInstallBeforeFirstUseKeepsDefaultsElsewhereAndRestores) {
    // Process tables outlive a test. Resetting here makes the install below the first use whatever
    // ran before, and the reset at the end hands the defaults to the tests that follow.
    reset_process_io_tables();
    IoCallbackTable install = Markers();
    install.open = W(&FakeOpen), install.openUser = 7;
    install.copy = W(&FakeCopy), install.copyUser = 100;
    // The last argument 1 picks the process table, 0 the calling thread's overrides. The table is
    // both input and output: after the call it holds the replaced pairs.
    ASSERT_EQ(set_io_table(&install, IO_TABLE_USER, 1), 1);
    EXPECT_EQ(install.open, W(&default_open_callback)) << "the replaced pair comes back";
    EXPECT_EQ(install.copy, W(&temp_file_copy));

    IoCallbackTable effective;
    ASSERT_EQ(get_io_table(&effective, 64, IO_TABLE_USER, 0), 1);
    IoCallbackTable expected = Defaults();
    expected.open = W(&FakeOpen), expected.openUser = 7;
    expected.copy = W(&FakeCopy), expected.copyUser = 100;
    EXPECT_TRUE(SameTable(effective, expected));
    // Every thread sees a process table; the copy by name goes through it.
    RunOnNewThread([] { EXPECT_EQ(user_io_copy(L"a", L"b", 5), 105); });
    // The redirect table is untouched.
    ASSERT_EQ(get_io_table(&effective, 64, IO_TABLE_REDIRECT, 0), 1);
    EXPECT_TRUE(SameTable(effective, Defaults()));

    // The same variable now carries the old pairs, so a second install undoes the first. Changing
    // it in between would break the restore.
    ASSERT_EQ(set_io_table(&install, IO_TABLE_USER, 1), 1);
    get_user_io_table(&effective, 1);
    EXPECT_TRUE(SameTable(effective, Defaults()));
    reset_process_io_tables();
}

TEST(IoTable, ThreadInstallReturnsWhatRestoresTheEffectiveTable) {
    RunOnNewThread([] {
        IoCallbackTable before;
        get_io_table(&before, 64, IO_TABLE_REDIRECT, 0);
        IoCallbackTable install = Markers();
        install.open = W(&FakeOpen), install.openUser = 9;
        // This marker picks the default callback but keeps the caller's own user value, so the
        // effective read pair becomes the default function with 3.
        install.read = IO_SLOT_DEFAULT, install.readUser = 3;
        install.close = W(&FakeClose);
        // A thread install swaps with the thread's own overrides, not with the effective table.
        // That is why -1 comes back here, where the process install gave back the default
        // callback.
        ASSERT_EQ(set_io_table(&install, IO_TABLE_REDIRECT, 0), 1);
        EXPECT_EQ(install.open, IO_SLOT_EMPTY) << "no override was there";
        EXPECT_EQ(install.close, IO_SLOT_EMPTY);

        IoCallbackTable during;
        get_io_table(&during, 64, IO_TABLE_REDIRECT, 0);
        EXPECT_EQ(during.open, W(&FakeOpen));
        EXPECT_EQ(during.openUser, 9u);
        EXPECT_EQ(during.read, W(&default_read_callback));
        EXPECT_EQ(during.readUser, 3u);
        EXPECT_EQ(during.close, W(&FakeClose));
        // An ordinary path counts as redirected while this thread has overrides. Once they are
        // removed it no longer does, and only a name with the redirect prefix still answers 1.
        EXPECT_EQ(is_io_redirected(L"C:\\x", -1), 1);
        IoCallbackTable processOnly;
        get_io_table(&processOnly, 64, IO_TABLE_REDIRECT, 1);
        EXPECT_TRUE(SameTable(processOnly, Defaults())) << "the process table is not changed";
        RunOnNewThread([] {
            IoCallbackTable other;
            get_io_table(&other, 64, IO_TABLE_REDIRECT, 0);
            EXPECT_TRUE(SameTable(other, Defaults())) << "other threads keep the process table";
        });

        // The returned -1 marks take the overrides away, and the process table shows through
        // again.
        ASSERT_EQ(set_io_table(&install, IO_TABLE_REDIRECT, 0), 1);
        IoCallbackTable after;
        get_io_table(&after, 64, IO_TABLE_REDIRECT, 0);
        EXPECT_TRUE(SameTable(after, before));
        EXPECT_EQ(is_io_redirected(L"C:\\x", -1), 0);
        EXPECT_EQ(is_io_redirected(L"VORNRedirect://00000001-00000002", -1), 1);
    });
}

TEST(IoTable, ThreadSlotOverridesEmptyAndDefaultSlots) {
    RunOnNewThread([] {
        // Here -1 is itself an override that keeps the slot empty, unlike in set_io_table, where
        // it removes the thread's override. A 0 leaves the process callback in effect, as for
        // write. The single user value serves all five callbacks.
        set_thread_io_callbacks(IO_SLOT_EMPTY, W(&FakeRead), 0, 0, 0, 0x55);
        IoCallbackTable t;
        get_io_table(&t, 64, IO_TABLE_REDIRECT, 0);
        EXPECT_EQ(t.open, 0u) << "an override of -1 leaves the slot empty";
        EXPECT_EQ(t.read, W(&FakeRead));
        EXPECT_EQ(t.write, W(&default_write_callback));
        uintptr_t users[5] = {};
        get_redirect_user_data(&users[0], &users[1], &users[2], &users[3], &users[4]);
        for (uintptr_t u : users) EXPECT_EQ(u, 0x55u);
        RunOnNewThread([] {
            IoCallbackTable other;
            get_io_table(&other, 64, IO_TABLE_REDIRECT, 0);
            EXPECT_EQ(other.open, W(&default_open_callback));
        });

        // Exchange by slots: 0 reads, a value installs and gives back the previous.
        uintptr_t open = 0, read = 0, user = 0x77;
        EXPECT_EQ(exchange_thread_io_callbacks(&open, &read, nullptr, nullptr, nullptr, &user, nullptr, nullptr,
                                               nullptr, nullptr),
                  1);
        EXPECT_EQ(open, IO_SLOT_EMPTY);
        EXPECT_EQ(read, W(&FakeRead));
        EXPECT_EQ(user, 0x55u);
        get_io_table(&t, 64, IO_TABLE_REDIRECT, 0);
        EXPECT_EQ(t.open, 0u);
        // The user value changes even though the open slot itself is still empty.
        EXPECT_EQ(t.openUser, 0x77u);
        open = W(&FakeOpen);
        exchange_thread_io_callbacks(&open, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
        get_io_table(&t, 64, IO_TABLE_REDIRECT, 0);
        EXPECT_EQ(t.open, W(&FakeOpen));
    });
}

TEST(IoTable, ArgumentChecks) {
    IoCallbackTable t = Markers();
    EXPECT_EQ(set_io_table(nullptr, IO_TABLE_USER, 0), -814);
    t.size = 63;
    EXPECT_EQ(set_io_table(&t, IO_TABLE_USER, 0), -789);
    // The size is valid again, so the refusals below can only come from the table kind. The
    // temporary file table is a known kind that cannot be set this way and has its own code, -16
    // instead of -13.
    t.size = 64;
    EXPECT_EQ(set_io_table(&t, IO_TABLE_TEMP_FILE, 0), -16);
    EXPECT_EQ(set_io_table(&t, 3, 0), -13);
    EXPECT_EQ(set_io_table(&t, -1, 0), -13);
    // The user table's own entry point checks the same.
    EXPECT_EQ(set_user_io_table(nullptr, 0), -814);
    EXPECT_EQ(set_user_io_table(nullptr, 1), -814);
    t.size = 63;
    EXPECT_EQ(set_user_io_table(&t, 0), -789);
    t.size = 64;

    IoCallbackTable out;
    // A recognisable fill makes any write to the output visible when the call is refused.
    std::memset(&out, 0xAB, sizeof out);
    IoCallbackTable untouched = out;
    EXPECT_EQ(get_io_table(&out, 63, IO_TABLE_USER, 0), -789);
    EXPECT_TRUE(SameTable(out, untouched)) << "a wrong size leaves the output alone";
    EXPECT_EQ(get_io_table(&out, 64, 4, 0), -13);
    EXPECT_EQ(get_io_table(&out, 64, IO_TABLE_DEFAULTS, 0), 1);
    EXPECT_TRUE(SameTable(out, Defaults()));
    EXPECT_EQ(get_io_table_for_name(L"C:\\a", nullptr, 64, 0, 0), -814);
    EXPECT_EQ(get_io_table_for_name(L"C:\\a", &out, 64, IO_TABLE_REDIRECT, 0), 1);
}

TEST(IoTable, KernelLastErrorMapsSystemCodes) {
    RunOnNewThread([] {
        set_kernel_last_error(-10);
        EXPECT_EQ(get_kernel_last_error(-77), -10);
        // With the system code cleared too, the second read has nothing to report and must return
        // the fallback it was given.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(get_kernel_last_error(-77), -77) << "the stored code was cleared by the read";
        // The stored code is already used up, so only the system code decides. 87 has no mapping
        // and yields the fallback -77.
        struct Case {
            DWORD system;
            int expected;
        } cases[] = { { 2, -10 }, { 5, -1846 }, { 8, -1 }, { 14, -1 }, { 112, -295 }, { 122, -290 }, { 87, -77 } };
        for (const Case& c : cases) {
            SetLastError(c.system);
            EXPECT_EQ(get_kernel_last_error(-77), c.expected) << c.system;
        }
        // A stored code the system no longer holds takes the system value's place.
        set_kernel_last_error(5);
        // The result -1846 is the mapping of the stored 5, as in the table above. Had 87 been
        // used, the fallback -77 would have come back.
        SetLastError(87);
        EXPECT_EQ(get_kernel_last_error(-77), -1846);
    });
}

TEST_F(IoFiles, DefaultCallbacksOnRealFiles) {
    Write(L"old.bin", "0123456789");
    int32_t h = default_open_callback(Path(L"old.bin").c_str(), IO_OPEN_CREATE | IO_OPEN_READ_WRITE, 0x180, 0);
    ASSERT_NE(h, -1);
    // Seeking to the end returns the file's length, so 0 proves that the ten old bytes are gone.
    EXPECT_EQ(default_seek_callback(h, 0, 2, 0), 0) << "create empties an existing file";
    EXPECT_EQ(default_write_callback(h, "abcdef", 6, 0), 6);
    // Origin 1 counts from the current position: 6 after the write, less 2, is 4. The next read
    // asks for 8 bytes and gets the 2 that remain.
    EXPECT_EQ(default_seek_callback(h, -2, 1, 0), 4);
    char buffer[8] = {};
    EXPECT_EQ(default_read_callback(h, buffer, 8, 0), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(default_read_callback(h, buffer, 8, 0), 0) << "end of file";
    EXPECT_EQ(default_read_callback(h, nullptr, 8, 0), -1);
    EXPECT_EQ(default_seek_callback(h, 3, 0, 0), 3);
    // The cut is made at the current position, which the seek before it set to 3. Of "abcdef" only
    // "abc" is left for the check after closing.
    EXPECT_EQ(default_write_callback(h, nullptr, 0, 0), 0) << "a count of 0 sets the end";
    EXPECT_EQ(default_seek_callback(h, -100, 0, 0), -1);
    EXPECT_EQ(default_close_callback(h, 0), 0);
    EXPECT_EQ(Read(L"old.bin"), "abc");

    // Truncating needs an existing file, so a missing one is an error and is not created.
    EXPECT_EQ(default_open_callback(Path(L"missing.bin").c_str(), IO_OPEN_TRUNCATE | IO_OPEN_WRITE, 0x180, 0), -1);
    EXPECT_EQ(default_open_callback(nullptr, 0, 0, 0), -1);
    EXPECT_EQ(temp_file_delete(Path(L"old.bin").c_str(), 0), 1);
    EXPECT_EQ(temp_file_delete(Path(L"old.bin").c_str(), 0), -10) << "file not found";
    EXPECT_EQ(Read(L"old.bin"), "<missing>");

    // Open with the temporary flag: the file goes with its handle.
    h = default_open_callback(Path(L"temp.bin").c_str(), IO_OPEN_CREATE | IO_OPEN_TEMPORARY | IO_OPEN_READ_WRITE,
                              0x180, 0);
    ASSERT_NE(h, -1);
    default_close_callback(h, 0);
    EXPECT_EQ(Read(L"temp.bin"), "<missing>");
}

TEST_F(IoFiles, ChunkedTransfers) {
    Write(L"data.bin", std::string(1000, 'x'));
    HANDLE h = CreateFileW(Path(L"data.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Callbacks carry handles as 32-bit integers. Windows handles have only 32 significant bits,
    // so nothing is lost.
    int32_t handle = (int32_t)(intptr_t)h;
    std::vector<char> buffer(5000);
    EXPECT_EQ(read_file_chunked(handle, buffer.data(), 5000), 1000) << "up to the end of the file";
    EXPECT_EQ(read_file_chunked(handle, buffer.data(), 0), 0);
    EXPECT_EQ(read_file_chunked(handle, nullptr, 10), -1);
    // The long read left the position at the end of the file. The two bytes land at 10 and 11,
    // inside the part that the cut to length 5 removes, so neither they nor the position may
    // influence the result.
    SetFilePointer(h, 10, nullptr, FILE_BEGIN);
    EXPECT_EQ(write_file_chunked(handle, "yy", 2), 2);
    EXPECT_EQ(write_file_chunked(handle, nullptr, 0), 0);
    EXPECT_EQ(truncate_file_default(handle, 5), 0);
    CloseHandle(h);
    EXPECT_EQ(Read(L"data.bin"), "xxxxx");
}

TEST_F(IoFiles, CopyBetweenPlainFiles) {
    std::string content;
    // A period of 23 shares no factor with a power of two, so a block of such a size copied twice
    // or to the wrong place would change the content.
    for (int i = 0; i < 100000; ++i) content += (char)('a' + i % 23);  // several copy steps
    Write(L"src.bin", content);
    // The source kind sits in the low bits and the destination kind three bits higher. Both are
    // required: the last two calls of this test each leave one out and get -13.
    const int32_t plainToPlain = IO_KIND_PLAIN | (IO_KIND_PLAIN << 3);
    EXPECT_EQ(copy_file_via_io_tables(Path(L"src.bin").c_str(), Path(L"dst.bin").c_str(), plainToPlain), 1);
    EXPECT_EQ(Read(L"dst.bin"), content);

    Write(L"keep.bin", "keep");
    // Cleared first, so that the 80 (file exists) read below must come from the copy. Adding 1 to
    // the flags forbids overwriting.
    SetLastError(0);
    EXPECT_EQ(temp_file_copy(Path(L"src.bin").c_str(), Path(L"keep.bin").c_str(), plainToPlain | 1, 0), 0);
    EXPECT_EQ(GetLastError(), 80u);
    EXPECT_EQ(Read(L"keep.bin"), "keep") << "the destination is left untouched";

    // A missing source fails before a destination is left behind.
    EXPECT_EQ(temp_file_copy(Path(L"nothere.bin").c_str(), Path(L"x.bin").c_str(), plainToPlain, 0), 0);
    EXPECT_EQ(Read(L"x.bin"), "<missing>");
    EXPECT_EQ(temp_file_copy(Path(L"src.bin").c_str(), Path(L"x.bin").c_str(), IO_KIND_PLAIN, 0), -13);
    EXPECT_EQ(temp_file_copy(Path(L"src.bin").c_str(), Path(L"x.bin").c_str(), IO_KIND_PLAIN << 3, 0), -13);
}

namespace {
// Holds a copy of the name, so the test can check it after the callback has returned.
std::string g_ansiName;
int32_t __cdecl AnsiOpen(const char* name, int32_t, int32_t, uintptr_t user) {
    g_ansiName = name ? name : "<null>";
    return (int32_t)user;
}
// The sum shows that all three values came through: handle 1, count 2 and user 40 give 43.
int32_t __cdecl AnsiRead(int32_t handle, void*, uint32_t count, uintptr_t user) {
    return (int32_t)(handle + count + user);
}
}  // namespace

TEST(IoTable, AnsiCallbacksThroughTrampolines) {
    RunOnNewThread([] {
        set_thread_io_callbacks_ansi(W(&AnsiOpen), W(&AnsiRead), 0, 0, 0, 40);
        IoCallbackTable t;
        get_io_table(&t, 64, IO_TABLE_REDIRECT, 0);
        EXPECT_NE(t.open, W(&AnsiOpen)) << "a trampoline stands in";
        EXPECT_EQ(t.write, W(&default_write_callback));
        // Table callbacks take wide names, and the trampoline passes a narrow one to AnsiOpen. The
        // table's own openUser must go with the call; AnsiOpen still receives the 40 given at
        // installation.
        EXPECT_EQ(reinterpret_cast<IoOpenCallback>(t.open)(L"C:\\name.txt", 0, 0, t.openUser), 40);
        EXPECT_EQ(g_ansiName, "C:\\name.txt");
        EXPECT_EQ(reinterpret_cast<IoReadCallback>(t.read)(1, nullptr, 2, t.readUser), 43);
        // Without an open callback the values go in as they are and the record goes.
        set_thread_io_callbacks_ansi(0, 0, 0, 0, 0, 0);
        get_io_table(&t, 64, IO_TABLE_REDIRECT, 0);
        // Holds only while the process table has its defaults, which is why tests that change it
        // must reset it.
        EXPECT_TRUE(SameTable(t, Defaults()));
    });
}
