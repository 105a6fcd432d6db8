/*
 * Runs the registry helpers against the real registry and checks their effect by reading it back.
 * The small functions at the top use the Windows registry API directly, so a mistake in a tested
 * reader or writer cannot hide itself. The tests share fixed paths under the current user, local
 * machine and classes roots, so two runs at once in one registry would disturb each other. Tests
 * built on the scratch key or the media type key delete it first, which keeps remains of an
 * interrupted run out of the counts and value sets they compare.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <dshow.h>
#include <uuids.h>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "filters/common/registration.h"

namespace {

// Identifiers of this test only, so that nothing else in the prefix is touched.
const GUID kTestMajor = { 0x7E57A001, 0x1111, 0x4A4A, { 0x80, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 } };
const GUID kTestSubtype = { 0x7E57A002, 0x1111, 0x4A4A, { 0x80, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 } };
// Stands for the filter in the class key test. The media type and extension tests register
// CLSID_AsyncReader instead.
const CLSID kTestFilter = { 0x7E57A003, 0x1111, 0x4A4A, { 0x80, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 } };
// Relative to the root passed with it. ReadWriteAndDeleteTrees spells the same path again as wide
// literals, so a new name must be changed there too.
const char kScratchKey[] = "Software\\VornRegistrationTest";

// The braced text form has 38 characters plus the terminator, so 40 elements hold it in both
// buffers. It is plain ASCII, and the conversion by %ls therefore loses nothing.
std::string GuidText(const GUID& g) {
    WCHAR w[40];
    StringFromGUID2(g, w, 40);
    char a[40];
    snprintf(a, sizeof a, "%ls", w);
    return a;
}

// The path is relative to HKEY_CLASSES_ROOT and is built here independently of the tested code, so
// the tests also pin down where OpenMediaTypeKey and the register functions must work.
std::string MediaTypePath() { return "Media Type\\" + GuidText(kTestMajor) + "\\" + GuidText(kTestSubtype); }

// Any failure to open counts as absent, including a refused access, so a false result proves
// absence only where the test may read the key.
bool KeyExists(HKEY root, const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Gives nullopt for a missing key, a missing value, a type other than REG_SZ and data longer than
// 1023 bytes. A null name reads the key's default value.
std::optional<std::string> ReadString(HKEY root, const std::string& path, const char* name) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    char data[1024];
    // One byte is held back because the registry does not guarantee a terminator. With 1023 bytes
    // read, the zero goes to data[1023], the last element.
    DWORD type = 0, size = sizeof data - 1;
    LONG err = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (err != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    data[size] = 0;
    return std::string(data);
}

// Data of more than four bytes makes the query fail, so it gives nullopt just as a wrong type
// does.
std::optional<DWORD> ReadDword(HKEY root, const std::string& path, const char* name) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = sizeof(DWORD), value = 0;
    LONG err = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (err != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
}

// A missing key and a key without values both give an empty set. The names come back in text
// order, \"10\" before \"2\", whatever order the registry enumerates them in.
std::set<std::string> ValueNames(HKEY root, const std::string& path) {
    std::set<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        // The call replaces the length with that of the name it found, so it has to be reset on
        // each pass. Left at 1 after the name \"1\", it would make the next call fail and end the
        // list early.
        DWORD length = sizeof name;
        if (RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.insert(name);
    }
    RegCloseKey(key);
    return names;
}

// Opens the key if it exists and otherwise creates it with its missing parents. The caller closes
// the handle. A failure is recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value, and the caller then gets a null handle.
HKEY CreateKey(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS)
        << path;
    return key;
}

// A failed ASSERT leaves this helper only: the calling test is marked as failed but runs on.
void SetString(HKEY key, const char* name, const std::string& text) {
    // The size counts bytes with the terminator, so \"1.2\" is stored as four bytes.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), (DWORD)text.size() + 1),
              ERROR_SUCCESS);
}

void SetDword(HKEY key, const char* name, DWORD value) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
}

std::string Sub(const std::string& a, const std::string& b) { return a + "\\" + b; }

}  // namespace

// The blocks build on each other: Count and Ratio, written first, serve the read checks, and Count
// must later survive the removal of the version values.
TEST(RegistryValues, ReadWriteAndDeleteTrees) {
    // The result is ignored because the key normally does not exist yet.
    DeleteRegistryKeyTree(HKEY_CURRENT_USER, kScratchKey);
    const std::string base = kScratchKey;
    EXPECT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, base.c_str(), "Count", 42));
    EXPECT_TRUE(WriteRegistryDouble(HKEY_CURRENT_USER, base.c_str(), "Ratio", 2.5));
    // Written and read back through wide calls, so the accented letter is compared without a code
    // page taking part.
    EXPECT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, L"Software\\VornRegistrationTest", L"Name", L"caf\u00e9"));
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, base.c_str(), "Count", 7), 42u);
    // The last argument is the default. It differs from the stored 42, so a default returned by
    // mistake would show.
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, base.c_str(), "Missing", 7), 7u);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, base.c_str(), "Ratio", 7), 7u) << "8 bytes are no DWORD";
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, "Software\\VornNoSuchKey", "Count", 9), 9u);
    EXPECT_EQ(ReadRegistryDouble(HKEY_CURRENT_USER, base.c_str(), "Ratio", 1.0), 2.5);
    // The reverse mismatch: Count holds four bytes where a double needs eight, so the default
    // comes back.
    EXPECT_EQ(ReadRegistryDouble(HKEY_CURRENT_USER, base.c_str(), "Count", 1.0), 1.0);
    {
        HKEY key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\VornRegistrationTest", 0, KEY_READ, &key), ERROR_SUCCESS);
        // The size passed below is in bytes, 32 here, of which the text and its terminator need
        // 10. Building the wstring from the array relies on that terminator having been stored.
        WCHAR text[16];
        DWORD type, size = sizeof text;
        ASSERT_EQ(RegQueryValueExW(key, L"Name", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, (DWORD)REG_SZ);
        EXPECT_EQ(std::wstring(text), L"caf\u00e9");
        // The Query functions take an open key, the Read functions a root and a path. Both must
        // see the same values.
        EXPECT_EQ(QueryRegistryDword(key, "Count", 0), 42u);
        EXPECT_EQ(QueryRegistryDouble(key, "Ratio", 0.0), 2.5);
        RegCloseKey(key);
    }

    // Version values go, the key stays.
    HKEY key = CreateKey(HKEY_CURRENT_USER, base);
    SetDword(key, "Version", 1);
    SetString(key, "VersionNumber", "1.2");
    RegCloseKey(key);
    // The function takes no root. The values were placed under HKEY_CURRENT_USER, so that is where
    // it has to look.
    EXPECT_EQ(DeleteVersionValues(base.c_str()), S_OK);
    EXPECT_EQ(ValueNames(HKEY_CURRENT_USER, base).count("Version"), 0u);
    EXPECT_EQ(ValueNames(HKEY_CURRENT_USER, base).count("VersionNumber"), 0u);
    EXPECT_EQ(ValueNames(HKEY_CURRENT_USER, base).count("Count"), 1u);
    EXPECT_EQ(DeleteVersionValues("Software\\VornNoSuchKey"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    // Nested subkeys are deleted, the deepest first.
    RegCloseKey(CreateKey(HKEY_CURRENT_USER, Sub(base, "a\\b\\c")));
    RegCloseKey(CreateKey(HKEY_CURRENT_USER, Sub(base, "a\\d")));
    RegCloseKey(CreateKey(HKEY_CURRENT_USER, Sub(base, "e")));
    // Windows refuses to delete a key that still has subkeys, so a\\b\\c, a\\b and a\\d must be
    // gone before a itself. The sibling e shows that the deletion stays within the given key.
    EXPECT_EQ(DeleteRegistryKeyTree(HKEY_CURRENT_USER, Sub(base, "a").c_str()), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Sub(base, "a")));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Sub(base, "e")));
    // 0x80070002 is ERROR_FILE_NOT_FOUND, code 2, as an HRESULT: deleting a missing key is
    // reported and not treated as success.
    EXPECT_EQ(DeleteRegistryKeyTree(HKEY_CURRENT_USER, Sub(base, "a").c_str()), (HRESULT)0x80070002);
    EXPECT_EQ(DeleteRegistryKey(HKEY_CURRENT_USER, Sub(base, "e").c_str()), S_OK);
    EXPECT_EQ(DeleteRegistryKey(HKEY_CURRENT_USER, Sub(base, "e").c_str()), (HRESULT)0x80070002);

    // Settings keys under both roots.
    const std::string settings = "SOFTWARE\\VornRegistrationTest\\Settings";
    // Different subkeys under the two roots show that both copies are removed, and that a settings
    // key with a subkey does not stop the deletion.
    RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, Sub(settings, "x")));
    RegCloseKey(CreateKey(HKEY_CURRENT_USER, Sub(settings, "y")));
    DeleteFilterSettingsKey(settings.c_str());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, settings));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, settings));
    // DeleteFilterSettingsKey takes away the Settings key, while its parent was created by this
    // test too. The parent under the current user is the scratch key itself, registry names being
    // case-insensitive, and goes with the last line.
    DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\VornRegistrationTest");

    RegCloseKey(CreateKey(HKEY_CLASSES_ROOT, "VornRegistrationTest\\inner"));
    // This is the wide overload, given a key with a subkey. The narrow one is used in
    // SourceFilterValueAndClassKey.
    EXPECT_EQ(DeleteClassesRootKey(L"VornRegistrationTest"), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "VornRegistrationTest"));

    EXPECT_TRUE(FileExists("C:\\windows\\system32\\kernel32.dll"));
    EXPECT_TRUE(FileExists(L"C:\\windows\\system32\\kernel32.dll"));
    EXPECT_FALSE(FileExists("C:\\no\\such\\file.dll"));
    EXPECT_FALSE(FileExists(L"C:\\no\\such\\file.dll"));
    DeleteRegistryKeyTree(HKEY_CURRENT_USER, kScratchKey);
}

// A value stored under a former name must be found, moved to the new name and removed from the old
// one. The default of 5 applies when neither name exists.
TEST(RegistryValues, MigratedDword) {
    DeleteRegistryKeyTree(HKEY_CURRENT_USER, kScratchKey);
    const std::string base = kScratchKey;
    struct Case {
        // An empty optional means that the value is absent. The order is current, then former,
        // while the tested function takes the former name first.
        std::optional<DWORD> current, former;
        DWORD expected;
    } cases[] = {
        { std::nullopt, std::nullopt, 5 },
        { std::nullopt, 11, 11 },  // moved to its new name
        { 12, 13, 12 },            // the left-over former value goes
        { 14, std::nullopt, 14 },
    };
    for (const Case& c : cases) {
        HKEY key = CreateKey(HKEY_CURRENT_USER, base);
        // Removes what the previous case left under the shared key. A missing value is no error
        // here, so the results are ignored.
        RegDeleteValueA(key, "New");
        RegDeleteValueA(key, "Old");
        if (c.current) SetDword(key, "New", *c.current);
        if (c.former) SetDword(key, "Old", *c.former);
        // In the second case Old is 11 and New is absent: the call returns 11, New then holds 11
        // and Old is gone. In the third, New is 12 and wins over the 13 in Old.
        EXPECT_EQ(ReadMigratedRegistryDword(key, "Old", "New", HKEY_CURRENT_USER, base.c_str(), 5), c.expected);
        RegCloseKey(key);
        EXPECT_FALSE(ReadDword(HKEY_CURRENT_USER, base, "Old").has_value());
        // With neither value present the default is returned, and whether it is also stored under
        // New is left open here.
        if (c.current || c.former) {
            EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, base, "New"), c.expected);
        }
    }
    DeleteRegistryKeyTree(HKEY_CURRENT_USER, kScratchKey);
}

// Follows one media type key through its registrations. The usage count goes 1, 2, is deleted,
// then 2 and 3, and unregistering takes it back to 2 and 1 until the last call removes the key.
TEST(StreamMediaType, UsageCountAndCheckBytes) {
    DeleteRegistryKeyTree(HKEY_CLASSES_ROOT, MediaTypePath().c_str());
    const char* texts[] = { "4,4,,66747970", "4,4,,6d6f6f76", "4,4,,736b6970", "4,4,,6a502020" };
    for (int round = 1; round <= 2; ++round) {
        HKEY key = nullptr;
        ASSERT_EQ(RegisterSourceFilterMediaType(kTestMajor, kTestSubtype, CLSID_AsyncReader, &key), S_OK);
        ASSERT_NE(key, nullptr);
        // The second round adds the same texts again. This must succeed without new values, which
        // the comparison of names after the loop confirms.
        for (const char* t : texts) EXPECT_EQ(AddCheckBytesValue(key, t), S_OK);
        RegCloseKey(key);
        EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, MediaTypePath(), "Usage Count"), (DWORD)round);
    }
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, MediaTypePath(), "Source Filter"), GuidText(CLSID_AsyncReader));
    EXPECT_EQ(ValueNames(HKEY_CLASSES_ROOT, MediaTypePath()),
              (std::set<std::string>{ "0", "1", "2", "3", "Usage Count", "Source Filter" }));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, MediaTypePath(), "3"), std::string(texts[3]));

    HKEY key;
    ASSERT_EQ(OpenMediaTypeKey(kTestMajor, kTestSubtype, &key), S_OK);
    // Starts at a number that neither search can produce, so an output left unwritten would be
    // noticed.
    DWORD index = 99;
    // The length is passed without the terminator, 13 characters for these texts. The third text
    // was stored under \"2\".
    EXPECT_TRUE(FindCheckBytesValue(key, texts[2], (DWORD)strlen(texts[2]), &index));
    EXPECT_EQ(index, 2u);
    // When nothing matches, the index is the first unused number, 4 after \"0\" to \"3\", which is
    // where a new text would go.
    EXPECT_FALSE(FindCheckBytesValue(key, "4,4,,00000000", 13, &index));
    EXPECT_EQ(index, 4u);
    RegDeleteValueA(key, "Usage Count");
    RegCloseKey(key);

    // A key without a count counts as one registration already.
    ASSERT_EQ(RegisterSourceFilterMediaType(kTestMajor, kTestSubtype, CLSID_AsyncReader, &key), S_OK);
    RegCloseKey(key);
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, MediaTypePath(), "Usage Count"), 2u);
    // Raises the count to 3, so that two of the unregister calls below leave the key in place.
    ASSERT_EQ(RegisterSourceFilterMediaType(kTestMajor, kTestSubtype, CLSID_AsyncReader, &key), S_OK);
    RegCloseKey(key);
    // A plain key deletion would fail on this subkey, so the last unregistration has to remove a
    // whole tree.
    RegCloseKey(CreateKey(HKEY_CLASSES_ROOT, Sub(MediaTypePath(), "child")));

    EXPECT_EQ(UnregisterSourceFilterMediaType(kTestMajor, kTestSubtype), S_OK);
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, MediaTypePath(), "Usage Count"), 2u);
    EXPECT_EQ(UnregisterSourceFilterMediaType(kTestMajor, kTestSubtype), S_OK);
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, MediaTypePath(), "Usage Count"), 1u);
    EXPECT_EQ(UnregisterSourceFilterMediaType(kTestMajor, kTestSubtype), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, MediaTypePath())) << "the last registration deletes the key and its subkeys";
    EXPECT_EQ(UnregisterSourceFilterMediaType(kTestMajor, kTestSubtype), (HRESULT)0x80070002);
    // After this failure there is no handle to close.
    EXPECT_EQ(OpenMediaTypeKey(kTestMajor, kTestSubtype, &key), (HRESULT)0x80070002);
}

// The texts are stored under consecutive numbers from 0, and a search stops at the first gap. A
// removal therefore has to close the gap, or the later texts would no longer be found.
TEST(StreamMediaType, RemovingCheckBytesMovesTheLaterValuesDown) {
    DeleteRegistryKeyTree(HKEY_CLASSES_ROOT, MediaTypePath().c_str());
    HKEY key = CreateKey(HKEY_CLASSES_ROOT, MediaTypePath());
    for (const char* t : { "A", "B", "C", "D" }) ASSERT_EQ(AddCheckBytesValue(key, t), S_OK);
    // A to D lie at 0 to 3. Removing B moves C to 1 and D to 2, and value 3 disappears.
    EXPECT_EQ(RemoveCheckBytesValue(key, "B"), S_OK);
    // Removing a text that is not there succeeds and changes nothing.
    EXPECT_EQ(RemoveCheckBytesValue(key, "Z"), S_OK);
    EXPECT_EQ(ValueNames(HKEY_CLASSES_ROOT, MediaTypePath()), (std::set<std::string>{ "0", "1", "2" }));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, MediaTypePath(), "0"), std::string("A"));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, MediaTypePath(), "1"), std::string("C"));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, MediaTypePath(), "2"), std::string("D"));

    // A numbered value that is not a string ends the search: the new text goes there.
    SetDword(key, "1", 5);
    // D is already stored at 2, but the search ends at 1 and does not reach it, so the number at 1
    // is replaced by a further D.
    EXPECT_EQ(AddCheckBytesValue(key, "D"), S_OK);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, MediaTypePath(), "1"), std::string("D"));
    RegCloseKey(key);
    DeleteRegistryKeyTree(HKEY_CLASSES_ROOT, MediaTypePath().c_str());
}

// The functions report success in three ways: TRUE for the source filter value, a Win32 code for
// the class key and an HRESULT for the deletions.
TEST(StreamMediaType, SourceFilterValueAndClassKey) {
    EXPECT_EQ(SetSourceFilterValue(L"VornRegistrationTest\\Source", kTestFilter), TRUE);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "VornRegistrationTest\\Source", "Source Filter"), GuidText(kTestFilter));
    EXPECT_EQ(RegisterClassKey("VornRegistrationTest.Reader.1", kTestFilter), ERROR_SUCCESS);
    // The null name reads the default value. For this class name it is the part before the first
    // dot followed by \" Class\".
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "VornRegistrationTest.Reader.1", nullptr),
              std::string("VornRegistrationTest Class"));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "VornRegistrationTest.Reader.1\\CLSID", nullptr), GuidText(kTestFilter));
    EXPECT_EQ(DeleteClassesRootKey("VornRegistrationTest.Reader.1"), S_OK);
    // This key still contains the subkey Source, so the deletion must take the tree.
    EXPECT_EQ(DeleteClassesRootKey("VornRegistrationTest"), S_OK);
}

namespace {
// The three numbered keys run in parallel: one number names the pattern here, the long description
// in kDescriptions and the short one in kShort.
const char kTypes[] = "SOFTWARE\\Microsoft\\MediaPlayer\\Player\\Extensions\\Types";
const char kDescriptions[] = "SOFTWARE\\Microsoft\\MediaPlayer\\Player\\Extensions\\Descriptions";
const char kShort[] = "SOFTWARE\\Microsoft\\MediaPlayer\\Player\\Extensions\\MUIDescriptions";
const char kPlayerExtensions[] = "SOFTWARE\\Microsoft\\Multimedia\\WMPlayer\\Extensions";
// Starts with a backslash because it is appended directly to an extension and not joined by Sub.
const char kShellHandler[] = "\\ShellEx\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}";

// Takes the extension with its dot. It removes the three per-extension keys but no numbered player
// values, which the test handles itself. The last path follows a PrivateMachineKey while one
// exists.
void RemoveTestExtension(const std::string& ext) {
    DeleteRegistryKeyTree(HKEY_CLASSES_ROOT, ("Media Type\\Extensions\\" + ext).c_str());
    DeleteRegistryKeyTree(HKEY_CLASSES_ROOT, ext.c_str());
    DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, Sub(kPlayerExtensions, ext).c_str());
}

// The media player's type values, name -> data.
std::vector<std::pair<std::string, std::string>> PlayerValues(const char* path) {
    std::vector<std::pair<std::string, std::string>> values;
    // The order comes from the set, so two lists can be compared directly. A \"?\" stands for a
    // value that ReadString cannot return as text.
    for (const std::string& name : ValueNames(HKEY_LOCAL_MACHINE, path))
        values.emplace_back(name, ReadString(HKEY_LOCAL_MACHINE, path, name.c_str()).value_or("?"));
    return values;
}
}  // namespace

// Maps HKEY_LOCAL_MACHINE of this process to a scratch key for a test's
// lifetime, so that the media player keys can be laid out freely without
// disturbing other programs that share the prefix.
class PrivateMachineKey {
public:
    PrivateMachineKey() {
        DeleteRegistryKeyTree(HKEY_CURRENT_USER, kPath);
        m_key = CreateKey(HKEY_CURRENT_USER, kPath);
        // The mapping holds for the whole process, so two of these objects must not overlap, and
        // other threads using HKEY_LOCAL_MACHINE would be redirected too.
        EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_key), ERROR_SUCCESS);
    }
    // The mapping ends before the key behind it is closed and deleted. Otherwise
    // HKEY_LOCAL_MACHINE would for a while lead to a key that no longer exists.
    ~PrivateMachineKey() {
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegCloseKey(m_key);
        DeleteRegistryKeyTree(HKEY_CURRENT_USER, kPath);
    }
private:
    // Lies below kScratchKey, so deleting that tree while an object is alive would take the mapped
    // key away with it.
    static constexpr const char* kPath = "Software\\VornRegistrationTest\\Machine";
    HKEY m_key;
};

// The player's Types key is shared with other programs: values that enumerate
// as "1 10 2 20 3 9" must give the new one the number 21, never overwrite "10".
TEST(FileExtensions, PlayerTypesGetTheNextFreeNumber) {
    // Must come before the first use of HKEY_LOCAL_MACHINE. As a local object it also restores the
    // root when an ASSERT leaves the test early.
    PrivateMachineKey machine;
    for (const char* path : { kTypes, kDescriptions, kShort }) DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, path);
    RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, kPlayerExtensions));
    HKEY types = CreateKey(HKEY_LOCAL_MACHINE, kTypes);
    for (const char* n : { "1", "2", "3", "9" }) SetString(types, n, std::string("*.other") + n);
    // The extension .vtsb is the second entry of a list, so comparing whole values would miss it.
    SetString(types, "10", "*.vtsa;*.vtsb");
    SetString(types, "20", std::string(300, 'x') + ";*.long");  // longer than a small buffer
    RegCloseKey(types);
    RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, kDescriptions));
    RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, kShort));
    for (const char* e : { ".vtsn", ".vtsb" }) RemoveTestExtension(e);

    const ExtensionRow rows[] = {
        { "Vorn Test Format (*.vtsn)", "Vorn Test Format", "*.vtsn", ".vtsn" },
        { "Vorn Listed Format (*.vtsb)", "Vorn Listed Format", "*.vtsb", ".vtsb" },
    };
    // The highest number is 20, so .vtsn gets 21. The second row is already covered by value
    // \"10\" and gets no number.
    EXPECT_EQ(RegisterFileExtensions(rows, 2, kTestMajor, kTestSubtype, CLSID_AsyncReader), 0);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kTypes, "21"), std::string("*.vtsn"));
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kDescriptions, "21"), std::string("Vorn Test Format (*.vtsn)"));
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kShort, "21"), std::string("Vorn Test Format"));
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kTypes, "10"), std::string("*.vtsa;*.vtsb"));
    // Six values were laid out above, and \"21\" is the seventh.
    EXPECT_EQ(ValueNames(HKEY_LOCAL_MACHINE, kTypes).size(), 7u) << ".vtsb was listed already";

    // The platform's extension key, the player's extension subkey and the shell handler.
    for (const ExtensionRow& row : rows) {
        // The .vtsb row is checked as well: being listed with the player spares it the numbered
        // value only, not its other keys.
        const std::string ext = row.extension;
        const std::string mt = "Media Type\\Extensions\\" + ext;
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, mt, "Source Filter"), GuidText(CLSID_AsyncReader)) << ext;
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, mt, "Media Type"), GuidText(kTestMajor)) << ext;
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, mt, "Subtype"), GuidText(kTestSubtype)) << ext;
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, Sub(kPlayerExtensions, ext), "Runtime"), 7u) << ext;
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, Sub(kPlayerExtensions, ext), "Permissions"), 15u) << ext;
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ext + kShellHandler, nullptr),
                  std::string("{c5a40261-cd64-4ccf-84cb-c394da41d590}"))
            << ext;
    }

    // Registering again adds nothing.
    auto before = PlayerValues(kTypes);
    EXPECT_EQ(RegisterFileExtensions(rows, 2, kTestMajor, kTestSubtype, CLSID_AsyncReader), 0);
    // Names and data are both compared, so a rewritten value would be noticed as well as an added
    // one.
    EXPECT_EQ(PlayerValues(kTypes), before);

    // An empty Types key: the first value is "1".
    DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, kTypes);
    // The key has to exist again, since an absent Types key is a case of its own further down.
    RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, kTypes));
    EXPECT_EQ(RegisterFileExtensions(rows, 1, kTestMajor, kTestSubtype, CLSID_AsyncReader), 0);
    EXPECT_EQ(PlayerValues(kTypes), (std::vector<std::pair<std::string, std::string>>{ { "1", "*.vtsn" } }));

    // Without the player's keys only that step is skipped.
    for (const char* path : { kTypes, kDescriptions, kShort }) DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, path);
    // Clears the keys of the earlier calls, so the checks below can pass only if this call creates
    // them again.
    for (const ExtensionRow& row : rows) RemoveTestExtension(row.extension);
    EXPECT_EQ(RegisterFileExtensions(rows, 1, kTestMajor, kTestSubtype, CLSID_AsyncReader), 0);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kTypes));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Media Type\\Extensions\\.vtsn"));
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, Sub(kPlayerExtensions, ".vtsn"), "Runtime"), 7u);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, std::string(".vtsn") + kShellHandler));
    // The keys under HKEY_CLASSES_ROOT are not left to the PrivateMachineKey object and have to be
    // removed by hand.
    for (const ExtensionRow& row : rows) RemoveTestExtension(row.extension);
}

TEST(FileExtensions, RemoveMatchingStringValues) {
    DeleteRegistryKeyTree(HKEY_CURRENT_USER, kScratchKey);
    HKEY key = CreateKey(HKEY_CURRENT_USER, kScratchKey);
    const char* none[] = { "x" };
    EXPECT_EQ(RemoveMatchingStringValues(key, none, 1), S_OK);  // no values at all
    SetString(key, "1", "*.mp4;*.m4v");
    SetString(key, "2", "*.avi");
    SetString(key, "3", "*.m4");       // contained in a given text
    SetString(key, "4", "*.mov");
    SetDword(key, "5", 4);
    SetString(key, "6", "*.mp4");
    // A value matches when it contains a given text or is contained in one. Values 1 and 6 contain
    // \".mp4\", and \"*.m4\" in value 3 is part of \"*.m4a\". Values 2 and 4 match neither text,
    // and value 5 stays because it is no string.
    const char* texts[] = { ".mp4", "*.m4a" };
    EXPECT_EQ(RemoveMatchingStringValues(key, texts, 2), S_OK);
    RegCloseKey(key);
    EXPECT_EQ(ValueNames(HKEY_CURRENT_USER, kScratchKey), (std::set<std::string>{ "2", "4", "5" }));
    DeleteRegistryKeyTree(HKEY_CURRENT_USER, kScratchKey);
}
