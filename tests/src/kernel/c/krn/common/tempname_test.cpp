// Temporary directory and names: the name's parts, disk and memory reservations,
// the name registries, unique disk names and the UTF-8 forms.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include "src/kernel/c/krn/common/system.h"
#include "src/kernel/c/krn/common/tempfile.h"
#include "tests/support/host.h"

namespace {

// The tick count supplies the hexadecimal counter at the end of a name; holding it still lets the
// tests predict whole names and see a collision as a step to 5f5e101.
uint32_t FixedTicks() { return 100000000; }  // 0x5f5e100

// Builds the part of a default name between the directory and the counter. For process 1234,
// thread 0x56 and letters "DM" it gives "1234-V_-VDM-1234-56-": process id in decimal, thread id
// in hexadecimal. It must run on the thread that made the name.
std::wstring Ids(const wchar_t* letters) {
    wchar_t buffer[80];
    swprintf(buffer, 80, L"%u-V_-V%ls-%u-%x-", (unsigned)GetCurrentProcessId(), letters,
             (unsigned)GetCurrentProcessId(), (unsigned)GetCurrentThreadId());
    return buffer;
}

// A scratch folder as the kernel temporary directory, a fixed tick count; both
// put back afterwards.
class TempNames : public ::testing::Test {
protected:
    void SetUp() override {
        hostDir = host::ScratchDir() + "/tempname";
        host::Run("rm -rf " + host::Quote(hostDir) + " && mkdir -p " + host::Quote(hostDir));
        dir = host::WinPath(hostDir);
        // Has to come before set_temp_directory, or the scratch folder itself would be saved and
        // put back.
        wcscpy(savedDirectory, g_kernelTempDirectory);
        ASSERT_EQ(set_temp_directory(dir.c_str()), 1);
        set_temp_tick_source(&FixedTicks);
    }
    void TearDown() override {
        set_temp_tick_source(nullptr);
        // Written straight into the global, past the checks of set_temp_directory.
        wcscpy(g_kernelTempDirectory, savedDirectory);
        host::Run("rm -rf " + host::Quote(hostDir));
    }
    bool Exists(const std::wstring& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // Counts the entries directly inside the scratch folder. A subfolder counts as one, and files
    // within it are not seen.
    int FileCount() {
        std::string out;
        host::Capture("ls -A " + host::Quote(hostDir) + " | wc -l", &out);
        return std::stoi(out);
    }
    std::string hostDir;
    std::wstring dir;
    wchar_t savedDirectory[TEMP_DIRECTORY_CHARS];
};

}  // namespace

// Makes three names with the tick count held still, so only the letters and the names already
// taken decide the counter.
TEST_F(TempNames, DiskNameIsMadeOnDiskAndTheNextCounterFollows) {
    std::wstring withSlash = dir + L"\\";
    wchar_t name[260];
    ASSERT_EQ(make_temp_file_name(name, 260, 2, withSlash.c_str(), nullptr, nullptr, TEMP_NAME_PLAIN_FILE), 1);
    std::wstring expected = withSlash + Ids(L"DM") + L"5f5e100.tmp";
    EXPECT_EQ(std::wstring(name), expected);
    EXPECT_TRUE(Exists(name)) << "reserved by an empty file";
    // The name counts as in use because of its file; the map, checked next, does not know it.
    EXPECT_EQ(is_temp_name_in_use(name), 1);
    EXPECT_EQ(temp_name_map_has(name), 0);
    // The next name skips the taken counter; no directory means the kernel's.
    ASSERT_EQ(make_temp_file_name(name, 260, 1, nullptr, nullptr, L".dat", 0), 1);
    EXPECT_EQ(std::wstring(name), withSlash + Ids(L"D") + L"5f5e100.dat") << "mode letters differ: a new name";
    // Same directory, prefix and letters as the first name, whose file still exists, so the
    // counter moves on by one.
    ASSERT_EQ(make_temp_file_name(name, 260, 2, withSlash.c_str(), nullptr, nullptr, TEMP_NAME_PLAIN_FILE), 1);
    EXPECT_EQ(std::wstring(name), withSlash + Ids(L"DM") + L"5f5e101.tmp");
}

TEST_F(TempNames, MemoryFirstNameIsListedAndMappedNotMadeOnDisk) {
    wchar_t name[264];
    // The list belongs to the process and may already hold names, so the test compares against
    // this starting count.
    uint32_t listed = temp_name_list_count();
    ASSERT_EQ(make_temp_file_name_full(dir.c_str(), name, 0, 2, L"P", nullptr), 1);
    EXPECT_EQ(std::wstring(name), dir + L"\\P-VDM-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                      [] { wchar_t b[16]; swprintf(b, 16, L"%x", (unsigned)GetCurrentThreadId()); return std::wstring(b); }() +
                                      L"-5f5e100.tmp");
    EXPECT_FALSE(Exists(name));
    EXPECT_EQ(temp_name_list_count(), listed + 1);
    EXPECT_EQ(is_temp_name_in_use(name), 1);
    EXPECT_EQ(temp_name_map_has(name), 1);
    wchar_t disk[264] = L"x";
    EXPECT_EQ(temp_name_map_get_disk_name(name, disk, 264), 0) << "no disk name yet";

    // The same stem is not handed out twice, whatever the extension.
    wchar_t second[264];
    // Mode 3 gives the letters "VM", so this stem differs from the first one. The extension is
    // passed without a dot.
    ASSERT_EQ(make_temp_file_name_full(dir.c_str(), second, 0, 3, L"P", L"other"), 1);
    // A copy is kept because the buffer is reused for the next name, and both must be released at
    // the end.
    std::wstring s = second;
    EXPECT_NE(s.find(L"-VM-"), std::wstring::npos);
    // Mode 2 and prefix "P" give the first name's stem again. The new extension does not make it
    // free, so the counter goes to 5f5e101.
    ASSERT_EQ(make_temp_file_name_full(dir.c_str(), second, 0, 2, L"P", L"other"), 1);
    EXPECT_NE(std::wstring(second).find(L"5f5e101.other"), std::wstring::npos);

    // Names compare without case and with '/' as '\'.
    std::wstring upper = name;
    for (auto& c : upper) c = c == L'\\' ? L'/' : towupper(c);
    EXPECT_EQ(temp_name_map_has(upper.c_str()), 1);
    // Stored under the altered spelling and read back under the original one, which shows that
    // both lead to the same entry.
    EXPECT_EQ(temp_name_map_set_disk_name(upper.c_str(), L"C:\\disk.tmp"), 1);
    EXPECT_EQ(temp_name_map_get_disk_name(name, disk, 264), 1);
    EXPECT_STREQ(disk, L"C:\\disk.tmp");
    // Only a name already in the map can be given a disk name; an unknown one is refused with -10.
    EXPECT_EQ(temp_name_map_set_disk_name(L"C:\\none", L"C:\\disk.tmp"), -10);

    // Releasing a name takes it off the list and out of the map, so the count falls back to where
    // it began.
    release_temp_name(name);
    release_temp_name(s.c_str());
    release_temp_name(second);
    EXPECT_EQ(temp_name_list_count(), listed);
    EXPECT_EQ(temp_name_map_has(name), 0);
    EXPECT_EQ(is_temp_name_in_use(name), 0);
}

// Covers how the parts are joined: no separator after "D:", a backslash after a plain folder, none
// added after a trailing slash, and a dot put before an extension that lacks one.
TEST_F(TempNames, SeparatorExtensionAndSizeLimits) {
    struct Case {
        const wchar_t* directory;
        const wchar_t* extension;
        const wchar_t* begins;
        const wchar_t* ends;
    } cases[] = {
        { L"D:", nullptr, L"D:P-VM-", L".tmp" },
        { L"D:\\dir", L".dat", L"D:\\dir\\P-VM-", L"5f5e100.dat" },
        { L"D:/dir/", L"x", L"D:/dir/P-VM-", L"5f5e100.x" },
    };
    for (const Case& c : cases) {
        wchar_t name[264];
        ASSERT_EQ(make_temp_file_name(name, 264, 3, c.directory, L"P", c.extension, 0), 1) << c.directory;
        std::wstring n = name;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(n.rfind(c.begins, 0), 0u) << n;
        EXPECT_EQ(n.substr(n.size() - wcslen(c.ends)), c.ends) << n;
        release_temp_name(name);
    }
    // Exactly directory + prefix + extension + 13: the middle part goes.
    wchar_t name[64];
    // "D:" is 2, "P" is 1, "tmp" without its dot is 3, and 13 are set aside for the rest: 19 in
    // all. The name itself takes just 14 characters and a terminator.
    uint32_t exact = 2 + 1 + 3 + 13;
    ASSERT_EQ(make_temp_file_name(name, exact, 3, L"D:", L"P", nullptr, 0), 1);
    EXPECT_STREQ(name, L"D:P5f5e100.tmp");
    release_temp_name(name);
    // Three characters above the minimum leave room for exactly "-VM" from the middle part.
    ASSERT_EQ(make_temp_file_name(name, exact + 3, 3, L"D:", L"P", nullptr, 0), 1);
    EXPECT_STREQ(name, L"D:P-VM5f5e100.tmp") << "the middle part is cut to what is left";
    release_temp_name(name);
    wcscpy(name, L"junk");
    // 18 is refused even though the shortened name would fit, because the check goes by the fixed
    // reserve. The old text in the buffer is cleared as well.
    EXPECT_EQ(make_temp_file_name(name, exact - 1, 3, L"D:", L"P", nullptr, 0), -290);
    EXPECT_STREQ(name, L"");
}

TEST_F(TempNames, DirectorySettingAndPathParts) {
    EXPECT_EQ(set_temp_directory((dir + L"\\missing").c_str()), -13);
    host::Run("touch " + host::Quote(hostDir + "/plain"));
    // An existing path that is not a folder gives 0, a missing one -13. Neither changes the
    // directory, as the read below shows.
    EXPECT_EQ(set_temp_directory((dir + L"\\plain").c_str()), 0);
    wchar_t buffer[264];
    EXPECT_EQ(get_temp_directory(nullptr, 264), -13);
    EXPECT_EQ(get_temp_directory(buffer, 264), 1);
    EXPECT_EQ(std::wstring(buffer), dir);
    // Empties the setting directly to reach the fallback; TearDown puts the saved value back.
    g_kernelTempDirectory[0] = 0;
    EXPECT_EQ(get_temp_directory(buffer, 264), 1);
    wchar_t system[264];
    GetTempPathW(264, system);
    EXPECT_STREQ(buffer, system) << "an empty directory takes the system's";

    // A colon ends a folder part just as both kinds of slash do, so the text after the last of the
    // three is returned.
    EXPECT_STREQ(path_file_part(L"C:\\a\\b/c:d.e"), L"d.e");
    // The extension runs from the first dot of the file part, not the last, and dots in folder
    // names do not count.
    EXPECT_STREQ(path_extension(L"C:\\a.b\\c.tar.gz"), L"tar.gz");
    EXPECT_EQ(path_extension(L"C:\\a.b\\c"), nullptr);

    // 3 + 300 + 4 = 307 characters, shortened to 259 so that with the terminator it fits 260. The
    // last four, from index 255, stay ".tmp".
    std::wstring longName = L"C:\\" + std::wstring(300, L'a') + L".tmp";
    std::vector<wchar_t> path(longName.begin(), longName.end());
    path.push_back(0);
    shorten_temp_path(path.data());
    EXPECT_EQ(wcslen(path.data()), 259u);
    EXPECT_EQ(std::wstring(path.data()).substr(255), L".tmp") << "the extension moves left";
}

TEST_F(TempNames, UniqueDiskNameCountsPastTakenNames) {
    std::wstring taken = dir + L"\\a.tmp";
    host::Run("touch " + host::Quote(hostDir + "/a.tmp"));
    ASSERT_EQ(reserve_temp_name(taken.c_str()), 1);
    // The pointer goes in and out: on success it is moved to the new name, while the text in taken
    // stays unchanged and remains the key for the map.
    const wchar_t* name = taken.c_str();
    ASSERT_EQ(make_unique_disk_name(&name), 1);
    EXPECT_EQ(std::wstring(name), dir + L"\\a.5f5e100.tmp");
    EXPECT_TRUE(Exists(name));
    wchar_t disk[264];
    EXPECT_EQ(temp_name_map_get_disk_name(taken.c_str(), disk, 264), 1);
    EXPECT_EQ(std::wstring(disk), dir + L"\\a.5f5e100.tmp");
    temp_name_map_drop(taken.c_str());

    std::wstring bare = dir + L"\\a";
    // Without an extension the counter and ".tmp" are appended directly, so "a5f5e100.tmp" is the
    // first candidate. Creating it beforehand forces the step to 5f5e101.
    host::Run("touch " + host::Quote(hostDir + "/a") + " " + host::Quote(hostDir + "/a5f5e100.tmp"));
    ASSERT_EQ(reserve_temp_name(bare.c_str()), 1);
    name = bare.c_str();
    ASSERT_EQ(make_unique_disk_name(&name), 1);
    EXPECT_EQ(std::wstring(name), dir + L"\\a5f5e101.tmp") << "an existing candidate is skipped";
    temp_name_map_drop(bare.c_str());

    // A folder where nothing can be made ends the search at once.
    std::wstring nowhere = dir + L"\\missing\\b.tmp";
    ASSERT_EQ(reserve_temp_name(nowhere.c_str()), 1);
    name = nowhere.c_str();
    EXPECT_EQ(make_unique_disk_name(&name), 0);
    // The reservation outlives the failed search, so it still has to be dropped.
    temp_name_map_drop(nowhere.c_str());
}

TEST_F(TempNames, Utf8Forms) {
    std::string directory;
    {
        // The accented letters take two bytes each in UTF-8, so the test fails if the directory is
        // handled as plain single-byte text.
        std::wstring wide = dir + L"\\\u00e9t\u00e9";
        ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
        char buffer[600];
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
        directory = buffer;
    }
    char name[260];
    ASSERT_EQ(make_temp_file_name_utf8(directory.c_str(), name, "Q"), 1);
    EXPECT_EQ(std::string(name).rfind(directory + "\\Q-V", 0), 0u) << name;
    EXPECT_EQ(FileCount(), 1);  // the folder, which holds the reserved file
    EXPECT_EQ(make_temp_file_name_utf8(nullptr, name, "Q"), 0);
    EXPECT_EQ(make_temp_file_name_utf8(directory.c_str(), nullptr, "Q"), -814);
    // An empty prefix is no prefix: the default one, as in the wide form.
    ASSERT_EQ(make_temp_file_name_utf8(directory.c_str(), name, ""), 1);
    std::string defaultPrefix = "\\" + std::to_string(GetCurrentProcessId()) + "-V_-V";
    EXPECT_EQ(std::string(name).rfind(directory + defaultPrefix, 0), 0u) << name;
    {
        wchar_t released[300];
        // release_temp_name takes wide text, so the UTF-8 name has to be converted back first.
        MultiByteToWideChar(CP_UTF8, 0, name, -1, released, 300);
        release_temp_name(released);
    }
    EXPECT_EQ(FileCount(), 1);

    // The sized form: too small leaves the output alone and keeps nothing reserved.
    char small[8] = "keep";
    // This form takes no directory and uses the kernel's, here the scratch folder, so its files
    // show up in FileCount. Unlike the wide form, it leaves a buffer that is too small as it was.
    EXPECT_EQ(make_temp_file_name_utf8_sized(small, sizeof small, "S", "bin"), -290);
    EXPECT_STREQ(small, "keep");
    EXPECT_EQ(FileCount(), 1) << "the name that was not handed out is given back";
    char big[300];
    ASSERT_EQ(make_temp_file_name_utf8_sized(big, sizeof big, "S", "bin"), 1);
    EXPECT_NE(std::string(big).find(".bin"), std::string::npos);
    EXPECT_EQ(FileCount(), 2);
    ASSERT_EQ(make_temp_file_name_utf8_full(directory.c_str(), big, sizeof big, 3, "F", "x"), 1);
    EXPECT_EQ(std::string(big).rfind(directory + "\\F-VM-", 0), 0u) << big;
    wchar_t wide[300];
    MultiByteToWideChar(CP_UTF8, 0, big, -1, wide, 300);
    EXPECT_EQ(is_temp_name_in_use(wide), 1);
    EXPECT_EQ(is_temp_name_in_use_utf8(big), 1);
    release_temp_name(wide);
}
