// Registration of the module into the prefix's own registry with the prefix's
// regsvr32, then the platform's parts that read it: File Source (Async) types
// files by their extension and check bytes, and the graph builder picks the
// demultiplexer for an .mp4. Whatever happens, the module is unregistered again
// at the end, so that other programs of the prefix see it registered only briefly.
//
// Other programs of the prefix (the player and the playback tests) write the
// ISO stream type's check bytes themselves, at any time: this test does not
// count on that key being absent, and puts back what it held before.
#include "moduletest.h"
#include "support/boxwriter.h"
#include "support/comobject.h"
#include "support/graph.h"
#include "support/media.h"

using namespace modtest;

namespace {

std::wstring Regsvr32(const wchar_t* flags) { return L"regsvr32.exe " + std::wstring(flags) + L" \"" + DllPath() + L"\""; }

// The values of a key, to be written back later.
struct SavedKey {
    struct Value {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::string path;
    bool existed = false;
    std::vector<Value> values;
    explicit SavedKey(const std::string& p) : path(p) {
        HKEY key;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
        existed = true;
        for (DWORD i = 0;; ++i) {
            char name[256];
            BYTE data[1024];
            DWORD nameLen = sizeof name, dataLen = sizeof data, type = 0;
            if (RegEnumValueA(key, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS) break;
            values.push_back({ std::string(name, nameLen), type, std::vector<BYTE>(data, data + dataLen) });
        }
        RegCloseKey(key);
    }
    void Restore() const {
        if (!existed) return;
        HKEY key;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return;
        for (const Value& v : values) RegSetValueExA(key, v.name.c_str(), 0, v.type, v.data.data(), (DWORD)v.data.size());
        RegCloseKey(key);
    }
};

bool AnyExtensionKey() {
    for (const Extension& e : kExtensions)
        if (KeyExists(HKEY_CLASSES_ROOT, std::string("Media Type\\Extensions\\") + e.ext)) return true;
    return false;
}

// Registers the module; when the test ends, also after a failed assertion,
// unregisters it and puts back the stream type's key as it was before.
struct RegisteredModule {
    DWORD exitCode = ~0u;
    SavedKey streamKey{ MediaTypeKey(kViso) };
    RegisteredModule() {
        // A run that crashed may have left the module registered.
        if (KeyExists(HKEY_CLASSES_ROOT, ServerKey())) RunProgram(Regsvr32(L"/u /s"));
        exitCode = RunProgram(Regsvr32(L"/s"));
    }
    ~RegisteredModule() {
        if (KeyExists(HKEY_CLASSES_ROOT, ServerKey()) || AnyExtensionKey()) RunProgram(Regsvr32(L"/u /s"));
        streamKey.Restore();
    }
};

// The media type File Source (Async) gives a file.
bool SourceType(const std::wstring& path, GUID* major, GUID* subtype) {
    CComPtr<IBaseFilter> source;
    if (FAILED(source.CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER))) return false;
    CComPtr<IFileSourceFilter> fs;
    if (FAILED(source->QueryInterface(IID_IFileSourceFilter, (void**)&fs)) || FAILED(fs->Load(path.c_str(), nullptr)))
        return false;
    LPOLESTR name = nullptr;
    AM_MEDIA_TYPE mt = {};
    if (FAILED(fs->GetCurFile(&name, &mt))) return false;
    CoTaskMemFree(name);
    *major = mt.majortype;
    *subtype = mt.subtype;
    FreeMediaType(mt);
    return true;
}

GUID SourceSubtype(const std::wstring& path) {
    GUID major = GUID_NULL, subtype = GUID_NULL;
    EXPECT_TRUE(SourceType(path, &major, &subtype)) << Narrow(path);
    EXPECT_TRUE(IsEqualGUID(major, MEDIATYPE_Stream)) << Narrow(path);
    return subtype;
}

// A file of 64 bytes whose first box has the given type, under an extension
// that nothing registers: only the check bytes can type it.
std::wstring FirstBoxFile(const char* type) {
    BoxWriter w;
    w.begin(type).zeros(56).end();
    std::string name = std::string("firstbox_") + (type[0] == 'j' ? "jp2" : type) + ".vornchk";
    std::wstring path = host::WinPath(host::ScratchDir()) + L"\\" + std::wstring(name.begin(), name.end());
    EXPECT_TRUE(w.Save(path));
    return path;
}

bool GraphHasClass(IGraphBuilder* graph, const CLSID& cls) {
    CComPtr<IEnumFilters> e;
    if (FAILED(graph->EnumFilters(&e))) return false;
    IBaseFilter* f = nullptr;
    bool found = false;
    while (e->Next(1, &f, nullptr) == S_OK) {
        CLSID c = {};
        if (SUCCEEDED(f->GetClassID(&c)) && IsEqualCLSID(c, cls)) found = true;
        f->Release();
    }
    return found;
}

// Records the filters the graph builder creates while it renders.
class BuilderCallback : public ComObject<IAMGraphBuilderCallback, &IID_IAMGraphBuilderCallback, false> {
public:
    STDMETHODIMP SelectedFilter(IMoniker*) override { return S_OK; }
    STDMETHODIMP CreatedFilter(IBaseFilter* filter) override {
        CLSID c = {};
        if (filter && SUCCEEDED(filter->GetClassID(&c))) created.push_back(c);
        return S_OK;
    }
    std::vector<CLSID> created;
};

}  // namespace

TEST(PrefixRegistration, Regsvr32RegistersForTheFileSourceAndTheGraphBuilder) {
    REQUIRE_FFMPEG();
    graph::ComScope com;
    const std::string mp4 = media::Make("module_render.mp4", "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mpeg4");
    ASSERT_FALSE(mp4.empty());
    const std::wstring dir = host::WinPath(host::ScratchDir());
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::string srt = host::ScratchDir() + "/module_text.srt";
    const std::string cues = "1\n00:00:00,000 --> 00:00:01,000\nfirst\n\n2\n00:00:01,000 --> 00:00:02,000\nsecond\n";
    ASSERT_TRUE(host::WriteFile(srt, std::vector<uint8_t>(cues.begin(), cues.end())));
    const std::string textOnly = media::Make("module_textonly.mp4", "-i " + host::Quote(srt) + " -c:s mov_text");
    ASSERT_FALSE(textOnly.empty());
    const std::wstring ism = dir + L"\\manifest.ism";
    BoxWriter text;
    text.str("<?xml version=\"1.0\"?><smil/>", false);
    ASSERT_TRUE(text.Save(ism));
    const char* firstBoxes[] = { "ftyp", "moov", "skip", "jP  " };
    std::vector<std::wstring> typed;
    for (const char* t : firstBoxes) typed.push_back(FirstBoxFile(t));
    const std::wstring untyped = FirstBoxFile("mdat");

    {
        RegisteredModule registered;
        ASSERT_EQ(registered.exitCode, 0u);
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, ServerKey() + "\\InprocServer32", nullptr), Narrow(DllPath()));
        EXPECT_EQ(RunProgram(L"reg.exe query \"HKCR\\Media Type\\Extensions\\.mp4\""), 0u);
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, MediaTypeKey(kViso), "3"), "4,4,,6a502020");
        auto filterData = ReadValue(HKEY_CLASSES_ROOT,
                                    "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + GuidText(kIsoDmx),
                                    "FilterData");
        ASSERT_TRUE(filterData && filterData->size() >= 8);
        DWORD merit;
        memcpy(&merit, filterData->data() + 4, 4);
        EXPECT_EQ(merit, 0x00800102u);

        // The platform's mapper offers the filter for an ISO stream, at the
        // lowest merit the graph builder considers.
        CComPtr<IFilterMapper2> mapper;
        ASSERT_EQ(mapper.CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        GUID types[2] = { MEDIATYPE_Stream, kViso };
        CComPtr<IEnumMoniker> found;
        ASSERT_EQ(mapper->EnumMatchingFilters(&found, 0, FALSE, MERIT_UNLIKELY, TRUE, 1, types, nullptr, nullptr,
                                              FALSE, FALSE, 0, nullptr, nullptr, nullptr),
                  S_OK);
        bool offered = false;
        IMoniker* moniker = nullptr;
        while (found->Next(1, &moniker, nullptr) == S_OK) {
            CComPtr<IPropertyBag> bag;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, (void**)&bag))) {
                VARIANT v;
                VariantInit(&v);
                if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) {
                    CLSID c;
                    if (SUCCEEDED(CLSIDFromString(v.bstrVal, &c)) && IsEqualCLSID(c, kIsoDmx)) offered = true;
                }
                VariantClear(&v);
            }
            moniker->Release();
        }
        EXPECT_TRUE(offered);

        // File Source types by extension, then by the check bytes at offset 4.
        EXPECT_TRUE(IsEqualGUID(SourceSubtype(host::WinPath(mp4)), kViso));
        EXPECT_TRUE(IsEqualGUID(SourceSubtype(ism), kVism));
        for (size_t i = 0; i < typed.size(); ++i)
            EXPECT_TRUE(IsEqualGUID(SourceSubtype(typed[i]), kViso)) << firstBoxes[i];
        EXPECT_FALSE(IsEqualGUID(SourceSubtype(untyped), kViso));

        // The graph builder puts the demultiplexer behind the file source. Wine
        // has no decoder for the video, so the builder takes it out again when
        // its pins do not render: the builder's callback sees it made. A file
        // with a timed-text track only has nothing to render (its pin is hidden),
        // and there the demultiplexer stays in the graph.
        BuilderCallback callback;
        {
            graph::Graph g;
            ASSERT_EQ(g.Create(), S_OK);
            CComPtr<IObjectWithSite> site;
            ASSERT_EQ(g.builder->QueryInterface(IID_IObjectWithSite, (void**)&site), S_OK);
            ASSERT_EQ(site->SetSite(&callback), S_OK);
            HRESULT hr = g.builder->RenderFile(host::WinPath(mp4).c_str(), nullptr);
            bool made = false;
            for (const CLSID& c : callback.created) made |= IsEqualCLSID(c, kIsoDmx) != 0;
            EXPECT_TRUE(made) << std::hex << hr;
        }
        {
            graph::Graph g;
            ASSERT_EQ(g.Create(), S_OK);
            HRESULT hr = g.builder->RenderFile(host::WinPath(textOnly).c_str(), nullptr);
            EXPECT_TRUE(GraphHasClass(g.builder, kIsoDmx)) << std::hex << hr;
            EXPECT_TRUE(GraphHasClass(g.builder, CLSID_AsyncReader));
        }

        ASSERT_EQ(RunProgram(Regsvr32(L"/u /s")), 0u);
    }

    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ServerKey()));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, MediaTypeKey(kVism)));
    for (const Extension& e : kExtensions) {
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("Media Type\\Extensions\\") + e.ext)) << e.ext;
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string(e.ext) + kThumbnailKey)) << e.ext;
    }
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ".mp4"));
    EXPECT_EQ(RunProgram(L"reg.exe query \"HKCR\\Media Type\\Extensions\\.mp4\""), 1u);
}

// Unregistration deletes the filter's settings key under both roots.
TEST(PrefixRegistration, UnregistrationDeletesTheSettingsKey) {
    for (HKEY root : { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER }) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, (std::string(kSettingsKey) + "\\Sub").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        DWORD one = 1;
        RegSetValueExA(key, "Value", 0, REG_DWORD, (const BYTE*)&one, 4);
        RegCloseKey(key);
    }
    {
        RegisteredModule registered;
        ASSERT_EQ(registered.exitCode, 0u);
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kSettingsKey)) << "registration leaves it";
        ASSERT_EQ(RunProgram(Regsvr32(L"/u /s")), 0u);
    }
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSettingsKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSettingsKey));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "SOFTWARE\\Vornatek\\DShow\\Filters"));
}
