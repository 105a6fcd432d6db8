// Redirected files: virtual names and their registry, opens through registered,
// thread and temporary-file tables, wrapped system handles and the copy between
// a plain file and a temporary file by name.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "src/kernel/c/krn/common/iotable.h"
#include "src/kernel/c/krn/common/threadblock.h"
#include "src/kernel/c/krn/common/redirect.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "tests/support/host.h"

namespace {

// Per-thread callbacks set inside fn apply to this fresh thread instead of the test's own. The
// join also keeps lambdas that capture locals by reference valid, because the caller waits until
// fn has ended.
void OnThread(const std::function<void()>& fn) {
    std::thread t(fn);
    t.join();
}

// The user value comes back as the inner handle, so a test picks the handle through openUser and
// can tell which table served an open: a table registered with 0x1234 yields inner handle 0x1234.
int32_t __cdecl OpenGivesUser(const wchar_t*, int32_t, int32_t, uintptr_t user) { return (int32_t)user; }
int32_t __cdecl CloseOk(int32_t, uintptr_t) { return 0; }
// A stream of 10 bytes that hands out at most 4 per read.
int32_t __cdecl ReadTen(int32_t, void* buffer, uint32_t count, uintptr_t user) {
    // The user value is the address of the caller's remaining-byte counter, which must outlive the
    // handle. Starting at 10, reads with large counts return 4, 4, 2 and then 0, which marks the
    // end of the stream.
    uint32_t* left = reinterpret_cast<uint32_t*>(user);
    uint32_t n = count < 4 ? count : 4;
    if (n > *left) n = *left;
    std::memset(buffer, 'r', n);
    *left -= n;
    return (int32_t)n;
}

// Overrides just open and close and leaves the other slots as fill_default_io_table set them, so a
// test that reads, writes or seeks replaces those itself. Close has to be replaced too, since the
// inner handle is an invented number with no file behind it.
IoCallbackTable RegisteredTable(uintptr_t openResult) {
    IoCallbackTable t;
    fill_default_io_table(&t);
    t.open = reinterpret_cast<uintptr_t>(&OpenGivesUser);
    t.openUser = openResult;
    t.close = reinterpret_cast<uintptr_t>(&CloseOk);
    return t;
}

// Records the counts asked for without touching the buffer.
std::vector<uint32_t> g_asked;
// Claims full success for every request, so a caller that splits a transfer goes on to its next
// piece and g_asked shows the split. The list is shared with RecordWriteCount and keeps growing
// until a test clears it.
int32_t __cdecl RecordCount(int32_t, void*, uint32_t count, uintptr_t) {
    g_asked.push_back(count);
    return (int32_t)count;
}
int32_t __cdecl RecordWriteCount(int32_t, const void*, uint32_t count, uintptr_t) {
    g_asked.push_back(count);
    return (int32_t)count;
}

// Adding the two arguments shows that both reach the callback: offset 10 with origin 2 must give
// 12.
int64_t __cdecl SeekSum(int32_t, int64_t offset, int32_t origin, uintptr_t) { return offset + origin; }

}  // namespace

// A slot without a callback is not called: the operation fails with -1 and
// kernel last error -16.
TEST(Redirect, EmptySlotsFailInsteadOfBeingCalled) {
    OnThread([] {
        set_thread_io_callbacks(IO_SLOT_EMPTY, 0, 0, 0, 0, 0);
        // Clearing the last error first means that the -16 read below was set by this open and is
        // not left over from an earlier call.
        set_kernel_last_error(0);
        EXPECT_EQ(open_redirected(L"C:\\nothing.bin", IO_OPEN_READ, 0), -1);
        EXPECT_EQ(get_kernel_last_error(), -16);
    });
    // An empty name asks register_redirect_name to generate one and write it into the buffer; the
    // opens and the unregister below use that text.
    wchar_t name[50] = L"";
    IoCallbackTable table = RegisteredTable(7);
    // Covers both forms of an empty slot: 0 for read and write, IO_SLOT_EMPTY for seek. Open and
    // close stay usable, so the handle can be created and closed around the failing calls.
    table.read = 0;
    table.write = 0;
    table.seek = IO_SLOT_EMPTY;
    ASSERT_EQ(register_redirect_name(name, 50, &table), 1);
    int32_t h = open_redirected(name, IO_OPEN_READ, 0);
    ASSERT_NE(h, -1);
    char buffer[8];
    set_kernel_last_error(0);
    EXPECT_EQ(redirected_read(h, buffer, 8), -1);
    EXPECT_EQ(get_kernel_last_error(), -16);
    EXPECT_EQ(redirected_read_all(h, buffer, 8), -1);
    EXPECT_EQ(redirected_write(h, buffer, 8), -1);
    EXPECT_EQ(redirected_seek(h, 0, 0), -1);
    EXPECT_EQ(redirected_close(h), 0);
    EXPECT_EQ(unregister_redirect(name), 1);
}

// Handles are used only when they carry the mark.
TEST(Redirect, HandlesWithoutTheMarkAreRefused) {
    RedirectedFileHandle fake;
    std::memset(&fake, 0, sizeof fake);
    std::memcpy(fake.magic, "XFIL", 4);
    fake.table = RegisteredTable(1);  // would be called through if the mark were not checked
    // A redirected handle is the address of its record held in 32 bits, which is why a local
    // struct can be passed off as one.
    int32_t h = static_cast<int32_t>(reinterpret_cast<intptr_t>(&fake));
    char buffer[8];
    EXPECT_EQ(redirected_read(h, buffer, 8), -1);
    EXPECT_EQ(redirected_write(h, buffer, 8), -1);
    EXPECT_EQ(redirected_seek(h, 0, 0), -1);
    EXPECT_EQ(redirected_close(h), -1);
    EXPECT_EQ(temp_handle_read(h, buffer, 8), -1);
    EXPECT_EQ(temp_handle_close(h), -1);
    IoCallbackTable swap = RegisteredTable(2);
    EXPECT_EQ(swap_file_handle_callbacks(h, &swap), -1852);
    EXPECT_EQ(redirected_inner_handle(h), -1);
    // A refused close must not alter the memory it was pointed at, so the foreign mark has to
    // survive all the calls above.
    EXPECT_EQ(std::memcmp(fake.magic, "XFIL", 4), 0);
}

// The handle operations kept with the temporary files cut transfers into
// pieces of 2^27 - 256 bytes and read blocks of exactly 32768 bytes.
TEST(Redirect, TemporaryFileSetOfHandleOperations) {
    IoCallbackTable table = RegisteredTable(3);
    table.read = reinterpret_cast<uintptr_t>(&RecordCount);
    table.write = reinterpret_cast<uintptr_t>(&RecordWriteCount);
    table.seek = reinterpret_cast<uintptr_t>(&SeekSum);
    int32_t h = make_file_handle(3, 4, &table);
    ASSERT_NE(h, -1);
    void* untouched = reinterpret_cast<void*>(0x1000);  // the callbacks never write
    // 2^27 is just over both piece limits, so each whole transfer needs exactly two calls. The
    // temporary-file set asks for 2^27 - 256 and then 256, while the redirected set asks for 2^27
    // - 1 and then 1.
    const uint32_t count = 1u << 27;
    g_asked.clear();
    EXPECT_EQ(temp_handle_read_all(h, untouched, count), (int32_t)count);
    EXPECT_EQ(g_asked, (std::vector<uint32_t>{(1u << 27) - 256, 256}));
    g_asked.clear();
    EXPECT_EQ(redirected_read_all(h, untouched, count), (int32_t)count);
    EXPECT_EQ(g_asked, (std::vector<uint32_t>{(1u << 27) - 1, 1}));
    g_asked.clear();
    EXPECT_EQ(temp_handle_write_all(h, untouched, count), (int32_t)count);
    EXPECT_EQ(g_asked, (std::vector<uint32_t>{(1u << 27) - 256, 256}));
    g_asked.clear();
    // The list is not cleared between these three calls, so the check below also fixes their order
    // and shows that single reads and writes pass their counts on unchanged.
    EXPECT_EQ(temp_handle_read_block(h, untouched), 32768);
    EXPECT_EQ(temp_handle_read(h, untouched, 5), 5);
    EXPECT_EQ(temp_handle_write(h, untouched, 6), 6);
    EXPECT_EQ(g_asked, (std::vector<uint32_t>{32768, 5, 6}));
    EXPECT_EQ(temp_handle_seek(h, 10, 2), 12);
    EXPECT_EQ(temp_handle_close(h), 0);
}

TEST(Redirect, Utf8RegistrationOfNames) {
    IoCallbackTable table = RegisteredTable(5);
    char small[20] = "";
    // A generated name has 15 prefix characters, two groups of 8 digits and a dash, 32 in all plus
    // the terminator. It cannot fit in 20 bytes, and the failure leaves the buffer empty; the 40
    // bytes used next are enough.
    EXPECT_EQ(register_redirect_name_utf8(small, sizeof small, &table), -290);
    EXPECT_STREQ(small, "");
    char name[40] = "";
    ASSERT_EQ(register_redirect_name_utf8(name, sizeof name, &table), 1);
    EXPECT_EQ(std::string(name).rfind("VORNRedirect://", 0), 0u) << name;
    wchar_t wide[40];
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 40);
    IoCallbackTable found;
    ASSERT_EQ(find_redirect(wide, &found), 1);
    EXPECT_EQ(found.openUser, 5u);
    // The buffer now holds a name, so it is registered as given and collides with itself. A null
    // table turns the call into an unregister: the first one succeeds, and the second finds
    // nothing and returns -10.
    EXPECT_EQ(register_redirect_name_utf8(name, sizeof name, &table), -1850);
    EXPECT_EQ(register_redirect_name_utf8(name, sizeof name, nullptr), 1);
    EXPECT_EQ(register_redirect_name_utf8(name, sizeof name, nullptr), -10);
    char given[] = "VORNRedirect://00000000-7654ABCD";
    EXPECT_EQ(register_redirect_name_utf8(given, sizeof given, &table), 1);
    EXPECT_EQ(find_redirect(L"VORNRedirect://00000000-7654ABCD", &found), 1);
    EXPECT_EQ(register_redirect_name_utf8(given, sizeof given, nullptr), 1);
    EXPECT_EQ(register_redirect_name_utf8(nullptr, 10, &table), -814);
}

TEST(Redirect, NamesCountUpAndParse) {
    wchar_t first[40], second[40];
    ASSERT_EQ(make_redirect_name(first, 40), 1);
    ASSERT_EQ(make_redirect_name(second, 40), 1);
    uint64_t a = 0, b = 0;
    ASSERT_EQ(parse_redirect_name(first, &a), 1);
    ASSERT_EQ(parse_redirect_name(second, &b), 1);
    // The number in the name is a 64-bit counter split into two 8-digit halves, high half first.
    // The difference of 1 holds as long as nothing else makes a name between the two calls.
    EXPECT_EQ(b, a + 1);
    wchar_t expected[40];
    swprintf(expected, 40, L"VORNRedirect://%08X-%08X", (unsigned)(a >> 32), (unsigned)a);
    EXPECT_STREQ(first, expected);

    uint64_t id = 0;
    // Hex digits are accepted in either case, although the prefix must match exactly. Here the
    // halves 0xA and 0x1F combine to 0xA0000001F.
    EXPECT_EQ(parse_redirect_name(L"VORNRedirect://0000000a-0000001F", &id), 1);
    EXPECT_EQ(id, (0xAull << 32) | 0x1F);
    // In order: a first group of 7 digits, one of 9 digits, no dash between the groups, and a
    // prefix in the wrong case.
    for (const wchar_t* bad : { L"VORNRedirect://0000000-00000001", L"VORNRedirect://000000000-00000001",
                                L"VORNRedirect://00000000000000001", L"vornredirect://00000000-00000001" })
        EXPECT_EQ(parse_redirect_name(bad, &id), -8) << bad;
    EXPECT_EQ(is_redirect_name(L"vornredirect://00000000-00000001"), 0) << "the prefix is case-sensitive";
}

TEST(Redirect, RegistryAndOpensThroughTheRegisteredTable) {
    wchar_t name[50] = L"";
    IoCallbackTable table = RegisteredTable(0x1234);
    ASSERT_EQ(register_redirect_name(name, 50, &table), 1);
    EXPECT_EQ(register_redirect(name, &table), -1850);
    IoCallbackTable found;
    ASSERT_EQ(find_redirect(name, &found), 1);
    EXPECT_EQ(found.openUser, 0x1234u);
    EXPECT_EQ(get_io_table_for_name(name, &found, 64, IO_TABLE_REDIRECT, 0), 1);
    EXPECT_EQ(found.open, reinterpret_cast<uintptr_t>(&OpenGivesUser));

    std::wstring text = name;
    OnThread([&] {
        // This thread's own redirect table differs; the registered name ignores it.
        set_thread_io_callbacks(IO_SLOT_EMPTY, 0, 0, 0, 0, 0);
        // With this thread's open slot empty, an open through the thread table would fail with -1,
        // so success shows that the registered table was chosen.
        int32_t h = open_redirected(text.c_str(), 0, 0x100);
        ASSERT_NE(h, -1);
        RedirectedFileHandle* record = redirected_record(h);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->version, 4);
        EXPECT_EQ(redirected_inner_handle(h), 0x1234);
        EXPECT_EQ(is_io_redirected(L"C:\\x", h), 1);
        EXPECT_EQ(redirected_close(h), 0);
    });
    // The generated name is plain ASCII, so the bytes made with CP_ACP are also valid UTF-8 and
    // one buffer serves both narrow forms below.
    char ansiName[50];
    WideCharToMultiByte(CP_ACP, 0, name, -1, ansiName, 50, nullptr, nullptr);
    int32_t viaUtf8 = open_redirected_utf8(ansiName, 0, 0x100);
    ASSERT_NE(viaUtf8, -1);
    EXPECT_EQ(redirected_inner_handle(viaUtf8), 0x1234) << "the UTF-8 form reaches the registered table";
    EXPECT_EQ(redirected_close(viaUtf8), 0);
    int32_t viaAnsi = open_by_name_ansi(ansiName, 0, 0x100);
    ASSERT_NE(viaAnsi, -1);
    EXPECT_EQ(redirected_close(viaAnsi), 0);
    EXPECT_EQ(unregister_redirect(name), 1);
    EXPECT_EQ(unregister_redirect(name), -10);
    EXPECT_EQ(open_redirected(name, 0, 0x100), -1);
    EXPECT_EQ(find_redirect(nullptr, &found), -814);
    // The two invalid handle values have their own codes, -261 for -1 and -814 for 0, unlike the
    // plain -1 given for a record without the mark.
    EXPECT_EQ(redirected_close(-1), -261);
    EXPECT_EQ(redirected_close(0), -814);
    EXPECT_EQ(get_file_handle_table(-1, &found, 64), -1852);
}

TEST(Redirect, WrappedSystemHandleStaysOpenAndReadAllStopsAtTheEnd) {
    std::wstring path = host::WinPath(host::ScratchDir()) + L"\\redirect-wrap.bin";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    int32_t wrapper = -1;
    ASSERT_EQ(attach_system_handle((int32_t)(intptr_t)file, &wrapper), 1);
    EXPECT_EQ(redirected_write_all(wrapper, "hello", 5), 5);
    // The wrapper and the system handle share one file position. Without this seek back to 0, the
    // ReadFile below would start after the 5 written bytes and find nothing.
    EXPECT_EQ(redirected_seek(wrapper, 0, 0), 0);
    EXPECT_EQ(redirected_close(wrapper), 0);
    char buffer[8] = {};
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(file, buffer, 5, &done, nullptr)) << "the wrapped handle is still open";
    EXPECT_EQ(std::string(buffer, done), "hello");
    CloseHandle(file);
    EXPECT_EQ(attach_system_handle(-1, &wrapper), -13);

    uint32_t left = 10;
    IoCallbackTable stream;
    fill_default_io_table(&stream);
    stream.read = reinterpret_cast<uintptr_t>(&ReadTen);
    stream.readUser = reinterpret_cast<uintptr_t>(&left);
    stream.close = reinterpret_cast<uintptr_t>(&CloseOk);
    int32_t h = make_file_handle(7, 4, &stream);
    ASSERT_NE(h, -1);
    char big[64];
    // Short reads do not end the loop: the pieces of 4, 4 and 2 are added up, and the total stays
    // below the 64 asked for because the stream runs dry.
    EXPECT_EQ(redirected_read_all(h, big, 64), 10) << "up to the end of the stream";
    IoCallbackTable swap = {};
    swap.size = 64;
    swap.read = reinterpret_cast<uintptr_t>(&default_read_callback);
    EXPECT_EQ(swap_file_handle_callbacks(h, &swap), 1);
    EXPECT_EQ(swap.read, reinterpret_cast<uintptr_t>(&ReadTen)) << "the replaced pair comes back";
    EXPECT_EQ(redirected_close(h), 0);
    EXPECT_EQ(make_file_handle(-1, 4, &stream), -1);
}

TEST(Redirect, CopyFromAPlainFileIntoATemporaryFileByName) {
    std::string hostDir = host::ScratchDir() + "/redirect-copy";
    host::Run("rm -rf " + host::Quote(hostDir) + " && mkdir -p " + host::Quote(hostDir));
    std::wstring dir = host::WinPath(hostDir);
    // 70000 bytes span two full blocks of 32768 and a remainder of 4464. The differing last byte
    // exposes a tail that is lost or filled from the wrong place.
    std::string content(70000, 'c');
    content[69999] = 'e';
    ASSERT_TRUE(host::WriteFile(hostDir + "/plain.bin", std::vector<uint8_t>(content.begin(), content.end())));
    std::wstring source = dir + L"\\plain.bin", destination = dir + L"\\memory.tmp";
    uint32_t caches = temp_cache_count();
    // One argument carries both kinds: the source's in the low bits and the destination's three
    // bits higher.
    ASSERT_EQ(copy_file_via_io_tables(source.c_str(), destination.c_str(), IO_KIND_PLAIN | (IO_KIND_BY_NAME << 3)), 1);
    EXPECT_EQ(temp_cache_count(), caches + 1) << "the destination lives in memory";

    int32_t h = open_by_name(destination.c_str(), IO_OPEN_READ, 0x100);
    ASSERT_NE(h, -1);
    EXPECT_EQ(redirected_record(h)->version, 2);
    std::string back(70000, 0);
    EXPECT_EQ(redirected_read_all(h, &back[0], 70000), 70000);
    EXPECT_EQ(back, content);
    EXPECT_EQ(redirected_close(h), 1);
    // Closing the handle does not discard the file. It must be removed by name before the cache
    // count returns to its starting value.
    EXPECT_EQ(remove_temp_file(destination.c_str()), 1);
    EXPECT_EQ(temp_cache_count(), caches);
    host::Run("rm -rf " + host::Quote(hostDir));
}
