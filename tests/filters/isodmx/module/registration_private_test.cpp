// Registration into a private registry: HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE
// of this process point at scratch keys, so the failure paths and the version
// rule can be laid out without touching what other programs of the prefix see.
#include "moduletest.h"
#include "support/graph.h"
#include "support/versionstamp.h"
#include <algorithm>

using namespace modtest;

namespace {

HKEY CreateKey(HKEY root, const std::string& path, DWORD options = REG_OPTION_NON_VOLATILE) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
}

void DeleteTree(HKEY root, const std::string& path) { RegDeleteTreeA(root, path.c_str()); }

class PrivateRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        m_base = "Software\\VornModuleTest\\" + std::to_string(GetCurrentProcessId());
        DeleteTree(HKEY_CURRENT_USER, m_base);
        m_classes = CreateKey(HKEY_CURRENT_USER, m_base + "\\Classes");
        m_machine = CreateKey(HKEY_CURRENT_USER, m_base + "\\Machine");
        ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, m_classes), ERROR_SUCCESS);
        ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_machine), ERROR_SUCCESS);
        ASSERT_TRUE(m_module.Load());
    }
    void TearDown() override {
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegCloseKey(m_classes);
        RegCloseKey(m_machine);
        DeleteTree(HKEY_CURRENT_USER, m_base);
    }
    graph::ComScope m_com;
    Module m_module;
    std::string m_base;
    HKEY m_classes = nullptr, m_machine = nullptr;
};

const char kTypes[] = "SOFTWARE\\Microsoft\\MediaPlayer\\Player\\Extensions\\Types";
const char kDescriptions[] = "SOFTWARE\\Microsoft\\MediaPlayer\\Player\\Extensions\\Descriptions";
const char kShortDescriptions[] = "SOFTWARE\\Microsoft\\MediaPlayer\\Player\\Extensions\\MUIDescriptions";
const char kPlayerExtensions[] = "SOFTWARE\\Microsoft\\Multimedia\\WMPlayer\\Extensions";

// The module's fixed file version.
void ModuleVersion(DWORD* ms, DWORD* ls) {
    std::wstring path = DllPath();
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    ASSERT_TRUE(size && GetFileVersionInfoW(path.c_str(), 0, size, block.data()) &&
                VerQueryValueW(block.data(), L"\\", (void**)&info, &len));
    *ms = info->dwFileVersionMS;
    *ls = info->dwFileVersionLS;
}

// Another copy of the module carrying the given file version.
std::wstring VersionedCopy(const wchar_t* name, DWORD ms, DWORD ls) {
    std::wstring dir = host::WinPath(host::ScratchDir());
    CreateDirectoryW(dir.c_str(), nullptr);
    std::wstring path = dir + L"\\" + name;
    EXPECT_TRUE(versionstamp::CopyWithVersion(DllPath(), path, ms, ls));
    return path;
}

void SetRegisteredServer(const std::wstring& path) {
    HKEY key = CreateKey(HKEY_CLASSES_ROOT, ServerKey() + "\\InprocServer32");
    std::string text = Narrow(path);
    RegSetValueExA(key, nullptr, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size() + 1);
    RegCloseKey(key);
}

// Everything the module's own registration writes under HKCR, beyond the server key.
bool AnyStreamEntry() {
    if (KeyExists(HKEY_CLASSES_ROOT, MediaTypeKey(kViso))) return true;
    for (const Extension& e : kExtensions)
        if (KeyExists(HKEY_CLASSES_ROOT, std::string("Media Type\\Extensions\\") + e.ext)) return true;
    return false;
}

// The filter mapper's binary record of a filter: a header {version 2, merit,
// pin count, 0}, then per pin {"0pi3", flags, instances, type count, medium
// count, category flag [, category offset]} followed by its types {"0ty3", 0,
// major offset, minor offset} and medium offsets; offsets count from the start.
struct FilterData {
    DWORD merit = 0;
    struct Pin {
        DWORD flags = 0;
        std::vector<std::pair<GUID, GUID>> types;
    };
    std::vector<Pin> pins;
};

bool ParseFilterData(const std::vector<BYTE>& d, FilterData* out) {
    size_t pos = 0;
    auto dword = [&](DWORD* v) {
        if (d.size() < 4 || pos > d.size() - 4) return false;
        memcpy(v, d.data() + pos, 4);
        pos += 4;
        return true;
    };
    auto guidAt = [&](DWORD offset, GUID* g) {
        if (d.size() < sizeof(GUID) || offset > d.size() - sizeof(GUID)) return false;
        memcpy(g, d.data() + offset, sizeof(GUID));
        return true;
    };
    DWORD version, pins, reserved;
    if (!dword(&version) || !dword(&out->merit) || !dword(&pins) || !dword(&reserved) || version != 2 || pins > 16)
        return false;
    for (DWORD p = 0; p < pins; ++p) {
        DWORD signature, instances, types, mediums, hasCategory, category;
        FilterData::Pin pin;
        if (!dword(&signature) || !dword(&pin.flags) || !dword(&instances) || !dword(&types) || !dword(&mediums) ||
            !dword(&hasCategory) || types > 64 || mediums > 64)
            return false;
        if (hasCategory && !dword(&category)) return false;
        for (DWORD t = 0; t < types; ++t) {
            DWORD typeSignature, unused, major, minor;
            GUID gMajor, gMinor;
            if (!dword(&typeSignature) || !dword(&unused) || !dword(&major) || !dword(&minor) || !guidAt(major, &gMajor) ||
                !guidAt(minor, &gMinor))
                return false;
            pin.types.emplace_back(gMajor, gMinor);
        }
        pos += 4 * (size_t)mediums;
        out->pins.push_back(pin);
    }
    return true;
}

}  // namespace

// Registering twice counts the stream type twice and keeps one check-bytes value
// per text; unregistering removes every key registration made except the
// extensions' own keys and the media player's values, the stream type's once
// its count is used up.
TEST_F(PrivateRegistry, RegisterTwiceThenUnregister) {
    for (const char* path : { kTypes, kDescriptions, kShortDescriptions, kPlayerExtensions })
        RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, path));
    HKEY settings = CreateKey(HKEY_LOCAL_MACHINE, std::string(kSettingsKey) + "\\Sub");
    RegCloseKey(settings);

    ASSERT_EQ(m_module.registerServer(), S_OK);
    ASSERT_EQ(m_module.registerServer(), S_OK);
    // It all went into the scratch keys.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, m_base + "\\Classes\\" + MediaTypeKey(kViso)));

    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ServerKey(), nullptr), "VORN ISO Demultiplexer");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ServerKey() + "\\InprocServer32", nullptr), Narrow(DllPath()));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ServerKey() + "\\InprocServer32", "ThreadingModel"), "Both");

    const std::string streamKey = MediaTypeKey(kViso);
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, streamKey, "Usage Count"), 2u);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, streamKey, "Source Filter"), GuidText(CLSID_AsyncReader));
    const char* checks[] = { "4,4,,66747970", "4,4,,6d6f6f76", "4,4,,736b6970", "4,4,,6a502020" };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, streamKey, std::to_string(i).c_str()), checks[i]);
    EXPECT_EQ(ValueNames(HKEY_CLASSES_ROOT, streamKey).size(), 6u) << "four check values, count and source";
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, MediaTypeKey(kVism))) << "the manifest goes by its extension only";

    for (const Extension& e : kExtensions) {
        SCOPED_TRACE(e.ext);
        const std::string key = std::string("Media Type\\Extensions\\") + e.ext;
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key, "Source Filter"), GuidText(CLSID_AsyncReader));
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key, "Media Type"), GuidText(MEDIATYPE_Stream));
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key, "Subtype"), GuidText(e.manifest ? kVism : kViso));
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, std::string(e.ext) + kThumbnailKey, nullptr),
                  "{c5a40261-cd64-4ccf-84cb-c394da41d590}");
        const std::string player = std::string(kPlayerExtensions) + "\\" + e.ext;
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, player, "Runtime"), 7u);
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, player, "Permissions"), 15u);
    }

    // The media player's lists: one value per ISO row, in row order, the three
    // lists sharing each number. ".ism" counts as listed already, being part
    // of "*.ismv".
    struct Row { const char* pattern; const char* description; const char* shortDescription; } rows[] = {
        { "*.avc", "AVC/H.264 Format (*.avc)", "AVC/H.264 Format" },
        { "*.mp4", "MPEG-4 Format (*.mp4)", "MPEG-4 Format" },
        { "*.m4a", "MPEG-4 Audio (*.m4a)", "MPEG-4 Audio" },
        { "*.m4v", "MPEG-4 Video Format (*.m4v)", "MPEG-4 Video Format Format" },
        { "*.3gp", "3GPP Format (*.3gp)", "3GPP Format" },
        { "*.3gpp", "3GPP Format (*.3gp)", "3GPP Format" },
        { "*.3g2", "3GPP2 Format (*.3g2)", "3GPP2 Format" },
        { "*.mov", "QuickTime Format (*.mov)", "QuickTime Format" },
        { "*.mj2", "Motion JPEG 2000 Format (*.mj2)", "Motion JPEG 2000 Format" },
        { "*.ismv", "IIS Smooth Streaming Video Format (*.ismv)", "IIS Smooth Streaming Video Format" },
        { "*.isma", "IIS Smooth Streaming Audio Format (*.isma)", "IIS Smooth Streaming Audio Format" },
    };
    std::vector<std::string> names = ValueNames(HKEY_LOCAL_MACHINE, kTypes);
    ASSERT_EQ(names.size(), 11u);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(rows[i].pattern);
        EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kTypes, names[i].c_str()), rows[i].pattern);
        EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kDescriptions, names[i].c_str()), rows[i].description);
        EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kShortDescriptions, names[i].c_str()), rows[i].shortDescription);
    }

    // The filter through the mapper, in the legacy filter category, with its merit.
    const std::string instance = "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + GuidText(kIsoDmx);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, instance, "FriendlyName"), "VORN ISO Demultiplexer");
    auto data = ReadValue(HKEY_CLASSES_ROOT, instance, "FilterData");
    ASSERT_TRUE(data.has_value());
    FilterData filter;
    ASSERT_TRUE(ParseFilterData(*data, &filter));
    EXPECT_EQ(filter.merit, 0x00800102u);
    ASSERT_EQ(filter.pins.size(), 2u);
    EXPECT_EQ(filter.pins[0].flags, 0u) << "Input: not rendered, not output, not zero, not many";
    EXPECT_EQ(filter.pins[1].flags, (DWORD)(REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY)) << "Output";
    const GUID kQuickTime = { 0xE436EB89, 0x524F, 0x11CE, { 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70 } };
    const GUID kExtra = { 0x49952F4C, 0x3EDC, 0x4A9B, { 0x89, 0x06, 0x1D, 0xE0, 0x2A, 0x3D, 0x4B, 0xC2 } };
    const std::vector<std::pair<GUID, GUID>> inputTypes = {
        { MEDIATYPE_Stream, kViso }, { MEDIATYPE_Stream, TagSubtype("VFLV") }, { MEDIATYPE_Stream, kQuickTime },
        { MEDIATYPE_Stream, kVism }, { MEDIATYPE_Stream, kExtra },          { GUID_NULL, GUID_NULL },
    };
    ASSERT_EQ(filter.pins[0].types.size(), inputTypes.size());
    for (size_t i = 0; i < inputTypes.size(); ++i) {
        EXPECT_TRUE(IsEqualGUID(filter.pins[0].types[i].first, inputTypes[i].first)) << i;
        EXPECT_TRUE(IsEqualGUID(filter.pins[0].types[i].second, inputTypes[i].second)) << i;
    }
    EXPECT_TRUE(filter.pins[1].types.empty());

    EXPECT_EQ(m_module.unregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ServerKey()));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, instance));
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, streamKey, "Usage Count"), 1u) << "one registration is left";
    EXPECT_EQ(ValueNames(HKEY_CLASSES_ROOT, streamKey).size(), 6u);
    for (const Extension& e : kExtensions) {
        SCOPED_TRACE(e.ext);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("Media Type\\Extensions\\") + e.ext));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string(e.ext) + kThumbnailKey));
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, e.ext)) << "the extension's own key stays";
    }
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSettingsKey));
    EXPECT_EQ(ValueNames(HKEY_LOCAL_MACHINE, kTypes).size(), 11u) << "the player's values stay";
    // The last registration of the stream type goes; then nothing is left to remove: still S_OK.
    EXPECT_EQ(m_module.unregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, streamKey));
    EXPECT_EQ(m_module.unregisterServer(), S_OK);
}

// Another handler's entries survive unregistration, whether it registered
// before the module (its extension key holds more than the module's values)
// or after it (the extension key names the other handler now).
TEST_F(PrivateRegistry, UnregistrationLeavesOtherHandlersTheirEntries) {
    const std::string other = "{0E5D5F10-95C3-4F0B-A1C4-3B8A30A7D1E2}";
    const std::string mp4 = "Media Type\\Extensions\\.mp4", m4a = "Media Type\\Extensions\\.m4a";
    const std::string streamKey = MediaTypeKey(kViso);
    auto write = [](const std::string& path, const char* name, const std::string& text) {
        HKEY key = CreateKey(HKEY_CLASSES_ROOT, path);
        RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size() + 1);
        RegCloseKey(key);
    };
    // Before: the other handler's .mp4, with a value and a subkey of its own beside
    // the three the module writes over.
    write(mp4, "Source Filter", other);
    write(mp4, "Subtype", other);
    write(mp4, "Handler Data", "kept");
    RegCloseKey(CreateKey(HKEY_CLASSES_ROOT, mp4 + "\\Options"));
    ASSERT_EQ(m_module.registerServer(), S_OK);
    // After: it takes .m4a over, adds its own check bytes to the stream type, and
    // puts its own thumbnail handler on .m4v.
    write(m4a, "Source Filter", other);
    write(m4a, "Subtype", other);
    ASSERT_EQ(ValueNames(HKEY_CLASSES_ROOT, streamKey).size(), 6u);
    write(streamKey, "4", "0,4,,01020304");  // the next free check-bytes number
    write(std::string(".m4v") + kThumbnailKey, nullptr, other);

    ASSERT_EQ(m_module.unregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ServerKey()));
    // .mp4: the module's values are gone, the other handler's value and subkey stay.
    EXPECT_EQ(ValueNames(HKEY_CLASSES_ROOT, mp4), (std::vector<std::string>{ "Handler Data" }));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, mp4 + "\\Options"));
    // .m4a names the other handler: untouched.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, m4a, "Source Filter"), other);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, m4a, "Subtype"), other);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, m4a, "Media Type"), GuidText(MEDIATYPE_Stream));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, std::string(".m4v") + kThumbnailKey, nullptr), other);
    // The stream type: its only registration is gone, the other check bytes stay.
    EXPECT_EQ(ValueNames(HKEY_CLASSES_ROOT, streamKey), (std::vector<std::string>{ "0" }));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, streamKey, "0"), "0,4,,01020304");
    // Everything else of the module's went whole.
    for (const char* ext : { ".avc", ".3gp", ".mov", ".ism" }) {
        SCOPED_TRACE(ext);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("Media Type\\Extensions\\") + ext));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string(ext) + "\\ShellEx"));
    }
}

// An extension key that cannot be written fails the registration with that
// error (the helper answers a bare Win32 code, which must not read as success).
TEST_F(PrivateRegistry, FailedExtensionKeyFailsRegistration) {
    // Non-volatile keys cannot be created under a volatile one.
    RegCloseKey(CreateKey(HKEY_CLASSES_ROOT, "Media Type"));
    RegCloseKey(CreateKey(HKEY_CLASSES_ROOT, "Media Type\\Extensions", REG_OPTION_VOLATILE));
    HKEY probe = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Media Type\\Extensions\\.probe", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &probe, nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
    EXPECT_EQ(m_module.registerServer(), HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
    // What the earlier steps wrote stays.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ServerKey()));
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, MediaTypeKey(kViso), "Usage Count"), 1u);
    EXPECT_EQ(m_module.unregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ServerKey()));
}

// Another registered copy: a newer one keeps the registration, an older or equal
// one gives way; unregistration leaves any other existing copy's entries alone.
TEST_F(PrivateRegistry, AnotherRegisteredCopy) {
    DWORD ms = 0, ls = 0;
    ASSERT_NO_FATAL_FAILURE(ModuleVersion(&ms, &ls));
    const DWORD olderMs = ls ? ms : ms - 1, olderLs = ls ? ls - 1 : 0xFFFFFFFF;
    struct Case {
        const wchar_t* name;
        DWORD ms, ls;
        bool replaced;
    } cases[] = {
        { L"isodmx_newer_ms.dll", ms + 1, 0, false },
        { L"isodmx_newer_ls.dll", ms, ls + 1, false },
        { L"isodmx_same.dll", ms, ls, true },
        { L"isodmx_older.dll", olderMs, olderLs, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        std::wstring other = VersionedCopy(c.name, c.ms, c.ls);
        SetRegisteredServer(other);
        EXPECT_EQ(m_module.registerServer(), S_OK);
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ServerKey() + "\\InprocServer32", nullptr),
                  Narrow(c.replaced ? DllPath() : other));
        EXPECT_EQ(AnyStreamEntry(), c.replaced);
        if (c.replaced) {
            EXPECT_EQ(m_module.unregisterServer(), S_OK);
            EXPECT_FALSE(AnyStreamEntry());
            SetRegisteredServer(other);
        }
        // The other copy is registered: unregistering this one removes nothing.
        RegCloseKey(CreateKey(HKEY_CLASSES_ROOT, MediaTypeKey(kViso)));
        EXPECT_EQ(m_module.unregisterServer(), S_OK);
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ServerKey() + "\\InprocServer32", nullptr), Narrow(other));
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, MediaTypeKey(kViso)));
        DeleteTree(HKEY_CLASSES_ROOT, "Media Type");
        DeleteTree(HKEY_CLASSES_ROOT, ServerKey());
    }
    // A registered file that no longer exists does not count.
    SetRegisteredServer(host::WinPath(host::ScratchDir()) + L"\\isodmx_gone.dll");
    EXPECT_EQ(m_module.registerServer(), S_OK);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ServerKey() + "\\InprocServer32", nullptr), Narrow(DllPath()));
    EXPECT_EQ(m_module.unregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ServerKey()));
}
