// Smooth Streaming manifests: stream names resolved against the manifest, the
// choice of the best stream of each kind and its track ID, the upstream file
// name, and whole manifests over fragmented files made by ffmpeg, opened from
// disk through a real graph and from a local web server; hostile manifests
// fail cleanly.
#include <gtest/gtest.h>
#include <msxml.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "filters/isodmx/isodmx.h"
#include "filters/isodmx/manifest.h"
#include "support/graph.h"
#include "support/host.h"
#include "support/httpserver.h"
#include "support/media.h"
#include "tools/graphkit/playgraph.h"

namespace {

// Each wide character is simply cut down to a char and back, so both helpers are exact only for
// ASCII. That suffices for the names, URLs and XML written in these tests, but text outside ASCII
// would be mangled.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool WriteText(const std::string& path, const std::string& text) {
    // The string's bytes go out as they are, without a terminator, so an empty text makes an empty
    // file, which one of the hostile cases relies on.
    return host::WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A manifest in the servers' form: <smil><body><switch> with the given stream elements.
std::string Smil(const std::string& streams) {
    // The stream elements are pasted in verbatim with no escaping, so the caller must pass text
    // that is well formed in itself. An empty string still gives a well-formed manifest, one whose
    // switch has no streams.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\">\n<head><meta name=\"clientManifestRelativePath\" "
           "content=\"show.ismc\"/></head>\n<body>\n<switch>\n" + streams + "</switch>\n</body>\n</smil>\n";
}
// An empty argument leaves out the whole attribute, or the whole param child, instead of writing
// it with an empty value. A test that needs an attribute present but empty, such as an empty
// systemBitrate, has to spell its XML by hand.
std::string Stream(const std::string& kind, const std::string& src, const std::string& rate, const std::string& track) {
    std::string e = "<" + kind;
    if (!src.empty()) e += " src=\"" + src + "\"";
    if (!rate.empty()) e += " systemBitrate=\"" + rate + "\"";
    e += ">";
    if (!track.empty()) e += "<param name=\"trackID\" value=\"" + track + "\" valuetype=\"data\"/>";
    return e + "</" + kind + ">\n";
}

// The stream type the input pin takes for a manifest.
CMediaType ManifestType() {
    CMediaType mt;
    mt.InitMediaType();
    mt.majortype = MEDIATYPE_Stream;
    mt.subtype = MEDIASUBTYPE_VISM;
    return mt;
}

// File Source (Async) loaded with a file as a manifest stream; its output pin.
CComPtr<IPin> ManifestSourcePin(const std::wstring& path, CComPtr<IBaseFilter>& filter) {
    // Each early return hands back this still empty pin, so callers check only the pin. The filter
    // comes back through the reference parameter because a caller may also have to add it to a
    // graph.
    CComPtr<IPin> pin;
    if (FAILED(filter.CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER))) return pin;
    CComPtr<IFileSourceFilter> fs;
    if (FAILED(filter->QueryInterface(IID_IFileSourceFilter, (void**)&fs))) return pin;
    CMediaType mt = ManifestType();
    // Giving the type explicitly makes the source announce it whatever the file's extension or
    // content. This is how an empty file or plain garbage still reaches the manifest code, and why
    // callers of this function do not need the extension key.
    if (FAILED(fs->Load(path.c_str(), &mt))) return pin;
    return graph::FindPin(filter, PINDIR_OUTPUT);
}

// Makes File Source (Async) type .ism files as manifests in this prefix, as the
// module's registration does through the extension key.
void EnsureManifestExtension() {
    HKEY k = nullptr;
    // A key that cannot be opened is passed over silently and the caller is not told. An existing
    // key is opened as it is and its values are overwritten, so calling this again does no harm.
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.ism", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
        return;
    // The registry's spelling of what ManifestSourcePin sets up in code: the stream major type,
    // the manifest subtype and the class of File Source (Async). The subtype text has to stay in
    // step with MEDIASUBTYPE_VISM, or files opened by extension would arrive with a type other
    // than ManifestType gives.
    const wchar_t* values[][2] = { { L"Media Type", L"{E436EB83-524F-11CE-9F53-0020AF0BA770}" },
                                   { L"Subtype", L"{4D534956-0000-0010-8000-00AA00389B71}" },
                                   { L"Source Filter", L"{E436EBB5-524F-11CE-9F53-0020AF0BA770}" } };
    for (auto& v : values)
        RegSetValueExW(k, v[0], 0, REG_SZ, (const BYTE*)v[1], (DWORD)((wcslen(v[1]) + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
}

// Returns the filter twice over: as a counted interface in the caller's smart pointer and as a
// plain class pointer for looking at its sources. Only the smart pointer holds a reference, so the
// returned pointer is valid just as long as the caller keeps it.
CIsoDmx* NewIsoDmx(CComPtr<IBaseFilter>& filter) {
    HRESULT hr = S_OK;
    CUnknown* unk = CIsoDmx::CreateInstance(nullptr, &hr);
    if (!unk) return nullptr;
    // A new base-class object starts with a reference count of zero, and this query takes the
    // first reference. The non-delegating form reaches the object's own interface table, since no
    // outer object was given.
    unk->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&filter);
    return static_cast<CIsoDmx*>(unk);
}

// Gives -1 for a missing source or reader. No file has that size, so a comparison with an expected
// length fails instead of crashing on a null pointer.
LONGLONG SourceLength(CIsoDmxSource* s) {
    LONGLONG total = -1;
    if (s && s->GetReader()) s->GetReader()->Length(&total, nullptr);
    return total;
}

// The Smooth Streaming fixture: a video-only .ismv, an audio-only .isma and a
// file with both (video track 1, audio track 2), fragmented by ffmpeg.
struct SmoothMedia {
    // These are host paths, to be used with host:: functions and the probe. They must go through
    // host::WinPath before a filter sees them.
    std::string video, audio, both;
    bool Make() {
        // Three seconds at 25 frames a second make 75 frames, and a group size of 25 puts a key
        // frame at least once a second.
        video = media::Make("ss-video.ismv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 "
                                             "-c:v libx264 -g 25 -f ismv");
        audio = media::Make("ss-audio.isma", "-f lavfi -i sine=frequency=440:duration=3 -c:a aac -b:a 64k -f ismv");
        both = media::Make("ss-both.ismv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 "
                                           "-f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -g 25 "
                                           "-c:a aac -b:a 64k -f ismv");
        // An empty path stands for a file that could not be made, so one failure fails the whole
        // fixture and no test runs on part of it.
        return !video.empty() && !audio.empty() && !both.empty();
    }
    // Copies the three files into dir as video.ismv, audio.isma and both.ismv.
    bool CopyTo(const std::string& dir) const {
        // The commands are joined so that the first failing step stops the rest and gives a
        // nonzero status. Every path is quoted because the folder may hold a space or a '%', as in
        // the local manifest test.
        return host::Run("mkdir -p " + host::Quote(dir) + " && cp " + host::Quote(video) + " " +
                         host::Quote(dir + "/video.ismv") + " && cp " + host::Quote(audio) + " " +
                         host::Quote(dir + "/audio.isma") + " && cp " + host::Quote(both) + " " +
                         host::Quote(dir + "/both.ismv")) == 0;
    }
};

// The usual manifest of the fixture: a lower video rate naming a file that does
// not exist (so that picking it would fail), the best video, two audio rates.
std::string FixtureManifest() {
    // The best video stands between the two lesser ones and the best audio comes last, so neither
    // "take the first" nor "take the last" could pass. Only video.ismv and audio.isma are among
    // the files CopyTo writes; a wrong pick would therefore fail to open.
    return Smil(Stream("video", "video-low.ismv", "300000", "1") + Stream("video", "video.ismv", "1500000", "1") +
                Stream("video", "video-mid.ismv", "800000", "1") + Stream("audio", "audio-low.isma", "32000", "1") +
                Stream("audio", "audio.isma", "64000", "1"));
}

// A stand-in for an upstream source filter: its pin answers QueryPinInfo with
// the filter, which answers IFileSourceFilter (when asked to) with a fixed name.
class FakeSource : public IBaseFilter, public IFileSourceFilter, public IPin {
public:
    std::wstring name;
    // Each switch breaks one step of the way from pin to file name: the filter refuses
    // IFileSourceFilter, the pin information carries no filter, or GetCurFile succeeds but leaves
    // the name null.
    bool fileSource = true, filterInPinInfo = true, noName = false;
    // Starts at 1 for the owner and is read directly by the tests: back at 1 after a call means
    // that the call released every reference it took.
    LONG refs = 1;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Three bases each bring their own IUnknown, and COM identity demands one fixed answer for
        // it, so IUnknown is served through the IBaseFilter base. One object plays both filter and
        // pin, which is why IPin is answered here as well. IAsyncReader is not, so code given this
        // pin has only the file name to go by.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter) ||
            IsEqualIID(riid, IID_IPersist))
            *ppv = static_cast<IBaseFilter*>(this);
        else if (IsEqualIID(riid, IID_IFileSourceFilter) && fileSource)
            *ppv = static_cast<IFileSourceFilter*>(this);
        else if (IsEqualIID(riid, IID_IPin))
            *ppv = static_cast<IPin*>(this);
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&refs); }
    // Reaching zero deletes nothing, which lets the object live on the stack or inside another
    // struct. An unbalanced release shows up as a wrong count and not as a double delete.
    STDMETHODIMP_(ULONG) Release() override { return (ULONG)InterlockedDecrement(&refs); }
    // IBaseFilter
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override { return S_OK; }
    STDMETHODIMP Pause() override { return S_OK; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return S_OK; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    STDMETHODIMP EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
    // IFileSourceFilter
    STDMETHODIMP Load(LPCOLESTR, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurFile(LPOLESTR* out, AM_MEDIA_TYPE*) override {
        *out = nullptr;
        // Success with a null name is the awkward answer a caller must handle: checking the result
        // alone would lead it to read through a null pointer.
        if (noName) return S_OK;
        *out = (LPOLESTR)CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR));
        if (!*out) return E_OUTOFMEMORY;
        std::memcpy(*out, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }
    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
        info->pFilter = filterInPinInfo ? static_cast<IBaseFilter*>(this) : nullptr;
        // As the interface's contract has it, the filter in the pin information carries a
        // reference that the receiver must release. The tests on refs watch for just that one.
        if (info->pFilter) AddRef();
        info->dir = PINDIR_OUTPUT;
        wcscpy(info->achName, L"Output");
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* d) override { *d = PINDIR_OUTPUT; return S_OK; }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
    STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
    STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }
    IPin* Pin() { return static_cast<IPin*>(this); }
};

}  // namespace

// A table of manifest name, src and expected outcome. The last part of the manifest's name gives
// way to the src: C:\media\show\show.ism with ..\other\a.isma drops show.ism, climbs out of show
// and ends at C:\media\other\a.isma. The base decides whether a relative name becomes a path or a
// URL.
TEST(ManifestStreamName, RelativeNamesAndUrlsOnly) {
    // With 2000 characters the name alone overflows the output buffers of 1024 used below,
    // whatever folder or server is put before it.
    const std::wstring longName(2000, L'a');
    struct Case {
        const wchar_t* base;
        std::wstring src;
        HRESULT hr;
        const wchar_t* name;  // expected when hr is S_OK
    } cases[] = {
        // Local manifests: a path next to the manifest, its characters kept as
        // they are (a space and a '%' are no URL escapes), separators the platform's.
        { L"C:\\media\\my show\\show.ism", L"video.ismv", S_OK, L"C:\\media\\my show\\video.ismv" },
        { L"C:\\a%41\\x#1\\show.ism", L"sub/video.ismv", S_OK, L"C:\\a%41\\x#1\\sub\\video.ismv" },
        { L"C:\\media\\show\\show.ism", L"..\\other\\a.isma", S_OK, L"C:\\media\\other\\a.isma" },
        { L"C:/media/show.ism", L"video.ismv", S_OK, L"C:\\media\\video.ismv" },
        { L"file:///C:/media/show.ism", L"video.ismv", S_OK, L"C:\\media\\video.ismv" },
        { L"\\\\server\\share\\show.ism", L"video.ismv", S_OK, L"\\\\server\\share\\video.ismv" },
        // The src is a URL reference: its escapes stand for their characters.
        { L"C:\\media\\show.ism", L"my%20video.ismv", S_OK, L"C:\\media\\my video.ismv" },
        // Absolute URLs from any manifest.
        { L"C:\\media\\show.ism", L"http://127.0.0.1:81/v.ismv", S_OK, L"http://127.0.0.1:81/v.ismv" },
        { L"C:\\media\\show.ism", L"HTTPS://example.invalid/v.ismv", S_OK, L"https://example.invalid/v.ismv" },
        { L"http://127.0.0.1:81/d/show.ism", L"ftp://127.0.0.1/a.isma", S_OK, L"ftp://127.0.0.1/a.isma" },
        // Remote manifests: relative names stay on the server.
        { L"http://127.0.0.1:81/d/show.ism", L"video.ismv", S_OK, L"http://127.0.0.1:81/d/video.ismv" },
        { L"https://example.invalid/d/show.ism", L"q/a.isma", S_OK, L"https://example.invalid/d/q/a.isma" },
        // Refused: absolute, rooted and network paths, file URLs, other schemes.
        { L"C:\\media\\show.ism", L"C:\\Windows\\win.ini", E_ACCESSDENIED, nullptr },
        { L"C:\\media\\show.ism", L"c:relative.ismv", E_ACCESSDENIED, nullptr },
        { L"C:\\media\\show.ism", L"file:///C:/secret.ismv", E_ACCESSDENIED, nullptr },
        { L"C:\\media\\show.ism", L"\\\\server\\share\\v.ismv", E_ACCESSDENIED, nullptr },
        { L"C:\\media\\show.ism", L"//server/share/v.ismv", E_ACCESSDENIED, nullptr },
        { L"C:\\media\\show.ism", L"/root.ismv", E_ACCESSDENIED, nullptr },
        { L"C:\\media\\show.ism", L"\\root.ismv", E_ACCESSDENIED, nullptr },
        { L"C:\\media\\show.ism", L"res://shell32.dll/x", E_ACCESSDENIED, nullptr },
        { L"C:\\media\\show.ism", L"javascript:alert(1)", E_ACCESSDENIED, nullptr },
        { L"C:\\media\\show.ism", L"", E_ACCESSDENIED, nullptr },
        { L"http://127.0.0.1:81/d/show.ism", L"file:///C:/secret.ismv", E_ACCESSDENIED, nullptr },
        { L"http://127.0.0.1:81/d/show.ism", L"C:\\secret.ismv", E_ACCESSDENIED, nullptr },
        { L"mms://127.0.0.1/d/show.ism", L"video.ismv", E_ACCESSDENIED, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.base) + " + " + Narrow(c.src));
        // Filled beforehand so that a call which reports success without writing a name is caught
        // by the comparison below.
        WCHAR out[1024] = L"junk";
        const HRESULT hr = IsoManifestStreamName(c.base, c.src.c_str(), out, 1024);
        // The exact code is compared, not just failure: a refused name must be turned down as
        // access denied, so one that got past the rule and failed later for some other reason
        // would not pass.
        EXPECT_EQ(hr, c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(std::wstring(out), c.name);
        }
    }
    // Names too long for the buffers fail, and never as success.
    WCHAR out[1024];
    // Any failure code will do here, since the point is that a cut-off name is not returned as
    // success. It is tried for a local result, a URL result and an absolute URL.
    EXPECT_TRUE(FAILED(IsoManifestStreamName(L"C:\\media\\show.ism", longName.c_str(), out, 1024)));
    EXPECT_TRUE(FAILED(IsoManifestStreamName(L"http://127.0.0.1/show.ism", longName.c_str(), out, 1024)));
    EXPECT_TRUE(FAILED(IsoManifestStreamName(L"C:\\media\\show.ism", (L"http://h/" + longName).c_str(), out, 1024)));
    // The full result, C:\media\video.ismv, takes 19 characters and a terminator, so a buffer of 8
    // cannot hold it although both inputs are short.
    EXPECT_TRUE(FAILED(IsoManifestStreamName(L"C:\\media\\show.ism", L"video.ismv", out, 8)));
    EXPECT_EQ(IsoManifestStreamName(nullptr, L"v", out, 1024), E_POINTER);
}

// The rules the table pins down: leading blanks and one sign are taken, digits are read up to the
// first other character, text without digits gives 0, and values out of range stop at the limits
// of LONGLONG. So 1e9 reads as 1, and 4294967296 is kept whole instead of wrapping to 0 in 32
// bits.
TEST(ManifestStreamName, DecimalText) {
    struct Case {
        const wchar_t* text;
        LONGLONG value;
    } cases[] = {
        { L"1500000", 1500000 }, { L"  42", 42 }, { L"+7", 7 }, { L"12abc", 12 }, { L"abc", 0 }, { L"", 0 },
        { L"-5", -5 }, { L"1e9", 1 }, { L"4294967296", 4294967296LL },
        { L"99999999999999999999999999", 0x7FFFFFFFFFFFFFFFLL },
        { L"-99999999999999999999999999", (LONGLONG)0x8000000000000000ULL },
    };
    for (const Case& c : cases) EXPECT_EQ(IsoManifestDecimal(c.text), c.value) << Narrow(c.text);
    EXPECT_EQ(IsoManifestDecimal(nullptr), 0);
}

TEST(ParseIsmManifest, BestStreamOfAKindAndItsTrack) {
    graph::ComScope com;
    // Stand-in stream files, told apart by their sizes.
    const std::string dir = host::ScratchDir() + "/pick";
    host::Run("mkdir -p " + host::Quote(dir));
    const char* files[] = { "a.ismv", "b.ismv", "c.ismv", "d.isma" };
    // The sizes are 100, 200, 300 and 400 bytes for a, b, c and d, so an expected size of 200 in
    // the table means that b.ismv was opened. The contents are plain zeros, because this test
    // opens the files but does not parse them.
    for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(host::WriteFile(dir + "/" + files[i], std::vector<uint8_t>(100 * (i + 1), 0)));
    // Only the name matters: no show.ism is written here, since the document is passed in already
    // parsed and the name serves as the base for each src.
    const std::wstring manifest = host::WinPath(dir + "/show.ism");
    struct Case {
        const char* what;
        std::string xml;
        const wchar_t* kind;
        HRESULT hr;
        LONGLONG size;   // of the opened file; 0: nothing opened
        // Compared only when a file was opened. IDs that are 0, negative or too large open
        // nothing: 4294967297 is 2 to the 32nd plus 1 and would pass for track 1 if it were cut to
        // 32 bits.
        DWORD trackId;
    } cases[] = {
        { "highest rate of three",
          Smil(Stream("video", "a.ismv", "300000", "1") + Stream("video", "b.ismv", "1500000", "3") +
               Stream("video", "c.ismv", "800000", "1")),
          L"video", S_OK, 200, 3 },
        { "first of equal rates",
          Smil(Stream("video", "c.ismv", "800000", "4") + Stream("video", "a.ismv", "800000", "1")), L"video", S_OK,
          300, 4 },
        { "element without src never picked",
          Smil(Stream("video", "", "9000000", "1") + Stream("video", "a.ismv", "100", "2")), L"video", S_OK, 100, 2 },
        { "element with an empty rate never picked",
          "<smil><video src=\"b.ismv\" systemBitrate=\"\"><param name=\"trackID\" value=\"1\"/></video>"
          "<video src=\"a.ismv\" systemBitrate=\"5\"><param name=\"trackID\" value=\"6\"/></video></smil>",
          L"video", S_OK, 100, 6 },
        { "param and its name in other cases",
          "<smil><audio src=\"d.isma\" systemBitrate=\"64000\"><PARAM name=\"TrackID\" value=\"2\"/></audio></smil>",
          L"audio", S_OK, 400, 2 },
        { "other children and params passed over",
          "<smil><audio src=\"d.isma\" systemBitrate=\"64000\"><!-- x --><meta name=\"trackID\" value=\"8\"/>"
          "<param name=\"Subtype\" value=\"9\"/><param name=\"trackID\" value=\"5\"/>"
          "<param name=\"trackID\" value=\"7\"/></audio></smil>",
          L"audio", S_OK, 400, 5 },
        { "streams of any depth, in document order",
          "<smil><body><par><switch><video src=\"a.ismv\" systemBitrate=\"10\"><param name=\"trackID\" value=\"1\"/>"
          "</video></switch></par><video src=\"c.ismv\" systemBitrate=\"20\"><param name=\"trackID\" value=\"1\"/>"
          "</video></body></smil>",
          L"video", S_OK, 300, 1 },
        { "saturated huge rate still compares",
          Smil(Stream("video", "a.ismv", "1500000", "1") + Stream("video", "b.ismv", std::string(5000, '9'), "1")),
          L"video", S_OK, 200, 1 },
        { "best without a track ID opens nothing",
          Smil(Stream("video", "a.ismv", "300000", "1") + Stream("video", "b.ismv", "1500000", "")), L"video",
          S_FALSE, 0, 0 },
        { "track ID 0", Smil(Stream("video", "a.ismv", "1", "0")), L"video", S_FALSE, 0, 0 },
        { "negative track ID", Smil(Stream("video", "a.ismv", "1", "-1")), L"video", S_FALSE, 0, 0 },
        { "track ID beyond 32 bits", Smil(Stream("video", "a.ismv", "1", "4294967297")), L"video", S_FALSE, 0, 0 },
        { "param without value",
          "<smil><video src=\"a.ismv\" systemBitrate=\"1\"><param name=\"trackID\"/></video></smil>", L"video",
          S_FALSE, 0, 0 },
        { "video only: the audio pass", Smil(Stream("video", "a.ismv", "1", "1")), L"audio", S_FALSE, 0, 0 },
        { "rates that are no numbers read as 0", Smil(Stream("video", "a.ismv", "fast", "1")), L"video", S_FALSE, 0, 0 },
        { "element names match exactly", Smil(Stream("Video", "a.ismv", "1", "1")), L"video", S_FALSE, 0, 0 },
        { "attribute names match exactly",
          "<smil><video SRC=\"a.ismv\" systembitrate=\"1\"><param name=\"trackID\" value=\"1\"/></video></smil>",
          L"video", S_FALSE, 0, 0 },
        { "picked file missing", Smil(Stream("video", "gone.ismv", "1", "1")), L"video", (HRESULT)0x80070002, 0, 0 },
        { "absolute path refused", Smil(Stream("video", "C:\\windows\\win.ini", "1", "1")), L"video", E_ACCESSDENIED,
          0, 0 },
        { "huge src", Smil(Stream("video", std::string(100000, 'x') + ".ismv", "1", "1")), L"video",
          HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IXMLDOMDocument> doc;
        ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, (void**)&doc), S_OK);
        // Loading is made synchronous, so the tree is complete before the parser walks it.
        doc->put_async(VARIANT_FALSE);
        VARIANT_BOOL ok = VARIANT_FALSE;
        CComBSTR xml(Wide(c.xml).c_str());
        ASSERT_EQ(doc->loadXML(xml, &ok), S_OK);
        // The cases here test the choice of streams, so XML that does not parse is a mistake in
        // the table and stops the test. Malformed text is covered by the hostile manifests.
        ASSERT_EQ(ok, VARIANT_TRUE);
        CIsoDmxSourceList sources;
        // One call handles one kind. S_FALSE means that no stream could be used, which is not an
        // error: a best stream without a track ID yields it too, with no fallback to the next
        // rate. Among several trackID params the first counts, so 5 is taken before 7.
        const HRESULT hr = CIsoDmx::ParseIsmManifest(doc, c.kind, manifest.c_str(), &sources);
        if (c.hr == E_FAIL) {
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        } else {
            EXPECT_EQ(hr, c.hr);
        }
        // This has to stop the case on a mismatch, because the lines below reach into entry 0. The
        // list is new for each case, so the count covers this call alone.
        ASSERT_EQ(sources.GetCount(), c.size ? 1u : 0u);
        if (c.size) {
            EXPECT_EQ(SourceLength(sources.Get(0)), c.size);
            EXPECT_EQ(sources.Get(0)->m_wantedTrackId, c.trackId);
        }
    }
}

TEST(ParseIsmManifest, UpstreamFileName) {
    FakeSource fake;
    fake.name = L"C:\\media\\show.ism";
    // A junk value that is not null, so that finding null after a failed call proves the function
    // cleared its output. It must not be freed.
    BSTR name = (BSTR)1;
    EXPECT_EQ(CIsoDmx::GetUpstreamFileName(nullptr, &name), E_POINTER);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(CIsoDmx::GetUpstreamFileName(fake.Pin(), nullptr), E_POINTER);
    ASSERT_EQ(CIsoDmx::GetUpstreamFileName(fake.Pin(), &name), S_OK);
    EXPECT_EQ(std::wstring(name), fake.name);
    // The name comes back as a BSTR owned by the caller.
    SysFreeString(name);
    // Back to the starting count, so both the filter reference from the pin information and the
    // one from asking for IFileSourceFilter were given back.
    EXPECT_EQ(fake.refs, 1);
    struct Case {
        bool fileSource, filterInPinInfo, noName;
        HRESULT hr;
    } cases[] = {
        { false, true, false, E_NOINTERFACE },
        { true, false, false, E_UNEXPECTED },
        { true, true, true, E_UNEXPECTED },
    };
    for (const Case& c : cases) {
        fake.fileSource = c.fileSource;
        fake.filterInPinInfo = c.filterInPinInfo;
        fake.noName = c.noName;
        // Set to junk again for every case, as the call before left null there and would hide an
        // output that was not cleared.
        name = (BSTR)1;
        EXPECT_EQ(CIsoDmx::GetUpstreamFileName(fake.Pin(), &name), c.hr);
        EXPECT_EQ(name, nullptr);
        // The filter reference of the pin information is released on every path.
        EXPECT_EQ(fake.refs, 1);
    }
    // A real filter without IFileSourceFilter: the null renderer's input pin.
    graph::ComScope com;
    // Declared after the COM scope, so these pointers are released before the scope ends. The same
    // order matters wherever a test here holds interfaces.
    CComPtr<IBaseFilter> renderer;
    static const CLSID nullRenderer = { 0xC1F400A4, 0x3F08, 0x11D3, { 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37 } };
    ASSERT_EQ(renderer.CoCreateInstance(nullRenderer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComPtr<IPin> in = graph::FindPin(renderer, PINDIR_INPUT);
    ASSERT_TRUE(in);
    EXPECT_EQ(CIsoDmx::GetUpstreamFileName(in, &name), E_NOINTERFACE);
}

// A local manifest over ffmpeg's fragmented files, in a folder whose name holds
// a space and a '%': the filter connects through File Source (Async) (which
// types .ism by its extension key), opens the best video and audio streams as
// two sources that keep the manifest's track, and makes a pin for each.
TEST(Manifest, LocalManifestThroughTheGraph) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    SmoothMedia m;
    ASSERT_TRUE(m.Make());
    // If the path were treated as a URL anywhere on the way, %41 would turn into the letter A and
    // the folder would not be found.
    const std::string dir = host::ScratchDir() + "/smooth show %41";
    ASSERT_TRUE(m.CopyTo(dir));
    ASSERT_TRUE(WriteText(dir + "/show.ism", FixtureManifest()));
    // Both kinds from one file: each source keeps its own track.
    ASSERT_TRUE(WriteText(dir + "/both.ism", Smil(Stream("video", "both.ismv", "1500000", "1") +
                                                  Stream("audio", "both.ismv", "64000", "2"))));
    // Must come before the first Open, since here the file is opened by name alone and the source
    // finds the type through its extension.
    EnsureManifestExtension();
    EnsureIsoStreamCheckBytes();
    struct Case {
        const char* manifest;
        // Zero in the table and filled in below from the copies on disk, as ffmpeg's output sizes
        // are not fixed numbers.
        LONGLONG videoSize, audioSize;
        DWORD videoTrack, audioTrack;
    } cases[] = {
        { "show.ism", 0, 0, 1, 1 },
        { "both.ism", 0, 0, 1, 2 },
    };
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(host::ReadFile(dir + "/video.ismv", &bytes));
    cases[0].videoSize = (LONGLONG)bytes.size();
    ASSERT_TRUE(host::ReadFile(dir + "/audio.isma", &bytes));
    cases[0].audioSize = (LONGLONG)bytes.size();
    ASSERT_TRUE(host::ReadFile(dir + "/both.ismv", &bytes));
    // Both sources open the same file here, so sizes cannot tell them apart; the track IDs 1 and 2
    // do.
    cases[1].videoSize = cases[1].audioSize = (LONGLONG)bytes.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        // Declared before the graph, so the graph is torn down first, and dmx, which holds no
        // reference, stays valid to the end of the case.
        CComPtr<IBaseFilter> filter;
        CIsoDmx* dmx = NewIsoDmx(filter);
        ASSERT_TRUE(dmx);
        PlayGraph g;
        const HRESULT hr = g.Open(host::WinPath(dir + "/" + c.manifest), filter);
        ASSERT_EQ(hr, S_OK) << g.failedStep;
        ASSERT_EQ(dmx->SourceCount(), 2u);
        EXPECT_EQ(SourceLength(dmx->Source(0)), c.videoSize);
        EXPECT_EQ(SourceLength(dmx->Source(1)), c.audioSize);
        EXPECT_EQ(dmx->Source(0)->m_wantedTrackId, c.videoTrack);
        EXPECT_EQ(dmx->Source(1)->m_wantedTrackId, c.audioTrack);
        // The telling case is both.ism: its file has two tracks, yet each source must show only
        // the one the manifest asked for. Otherwise the filter would offer four pins instead of
        // two.
        ASSERT_EQ(dmx->Source(0)->GetTrackCount(), 1u);
        ASSERT_EQ(dmx->Source(1)->GetTrackCount(), 1u);
        EXPECT_EQ(dmx->Source(0)->GetTrack(0)->m_trackId, c.videoTrack);
        EXPECT_EQ(dmx->Source(1)->GetTrack(0)->m_trackId, c.audioTrack);
        EXPECT_TRUE(dmx->Source(0)->m_fragmented);
        ASSERT_EQ(g.outputs.size(), 2u);
        // Taken before playing, for types and names only. The samples come from a second call
        // after Play.
        const auto pins = g.Results();
        EXPECT_TRUE(IsEqualGUID(pins[0].type.majortype, MEDIATYPE_Video)) << DescribeMediaType(pins[0].type);
        EXPECT_TRUE(IsEqualGUID(pins[1].type.majortype, MEDIATYPE_Audio)) << DescribeMediaType(pins[1].type);
        EXPECT_EQ(pins[0].name, L"Output 01");
        EXPECT_EQ(pins[1].name, L"Output 02");

        // Played through: each pin delivers exactly its stream's packets.
        ASSERT_EQ(g.Play(PlayOptions()), S_OK);
        const auto played = g.Results();
        struct Expect {
            std::string file;
            const char* kind;
        } expect[2] = { { c.videoTrack == 1 && c.audioTrack == 1 ? m.video : m.both, "video" },
                        { c.videoTrack == 1 && c.audioTrack == 1 ? m.audio : m.both, "audio" } };
        for (size_t pin = 0; pin < 2; ++pin) {
            SCOPED_TRACE(expect[pin].kind);
            std::vector<media::Stream> streams;
            std::vector<media::Packet> packets;
            ASSERT_TRUE(media::Probe(expect[pin].file, &streams, &packets));
            int stream = -1;
            for (const auto& st : streams)
                if (st.codecType == expect[pin].kind) stream = st.index;
            ASSERT_GE(stream, 0);
            std::vector<media::Packet> mine;
            // Keeps the probe's order while dropping the other stream's packets, so entry i can be
            // compared directly with sample i of the pin.
            for (const auto& k : packets)
                if (k.stream == stream) mine.push_back(k);
            const auto& samples = played[pin].samples;
            // Stops on a difference, since the loop below indexes both lists by the same i.
            ASSERT_EQ(samples.size(), mine.size());
            for (size_t i = 0; i < samples.size(); ++i) {
                EXPECT_EQ(samples[i].size, mine[i].size) << i;
                EXPECT_EQ(samples[i].md5, mine[i].md5) << i;
            }
            // Exactly one end of stream per pin: none would leave a renderer waiting, and a second
            // one would be a repeated signal.
            EXPECT_EQ(played[pin].endOfStreams, 1);
        }
    }
}

// The same presentation on a local web server: the manifest's relative names
// become URLs on that server; a remote manifest cannot name local files.
TEST(Manifest, ManifestOverHttp) {
    graph::ComScope com;
    REQUIRE_FFMPEG();
    SmoothMedia m;
    ASSERT_TRUE(m.Make());
    const std::string dir = host::ScratchDir() + "/www-smooth";
    ASSERT_TRUE(m.CopyTo(dir));
    ASSERT_TRUE(WriteText(dir + "/show.ism", FixtureManifest()));
    // A real, readable copy outside the served folder. Since the file exists, the refusal below
    // can only come from the rule on names and not from a missing file.
    const std::string local = host::ScratchDir() + "/www-local.ismv";
    ASSERT_TRUE(host::Run("cp " + host::Quote(m.video) + " " + host::Quote(local)) == 0);
    std::wstring fileUrl = L"file:///" + host::WinPath(local);
    ASSERT_TRUE(WriteText(dir + "/local.ism", Smil(Stream("video", Narrow(fileUrl), "1", "1"))));
    ASSERT_TRUE(WriteText(dir + "/broken.ism", "<smil><video src=\"video.ismv\""));
    LocalHttpServer server(dir);
    ASSERT_TRUE(server.ready());

    // Opened under a time limit, so that a URL stream that never completes fails
    // the test instead of stalling the program.
    struct HttpOpen {
        // The fake pin offers no way to read data, so the manifest itself has to be fetched
        // through the URL it reports as its file name.
        FakeSource upstream;
        CIsoDmxSourceList sources;
        HRESULT hr = E_FAIL;
        static void Run(HttpOpen* o) { o->hr = CIsoDmx::OpenManifestSources(nullptr, o->upstream.Pin(), &o->sources); }
    };
    // Allocated on the heap and not yet owned: if the time limit passes, the worker may still be
    // writing to it, and the failed assertion returns without freeing it. Ownership is taken only
    // after the work is known to be finished.
    HttpOpen* open = new HttpOpen;
    open->upstream.name = server.Url("http", "show.ism");
    ASSERT_TRUE(graph::RunWithin(60000, open, HttpOpen::Run)) << "the manifest's URL streams did not open within a minute";
    std::unique_ptr<HttpOpen> owned(open);
    FakeSource& upstream = open->upstream;
    CIsoDmxSourceList& sources = open->sources;
    ASSERT_EQ(open->hr, S_OK);
    ASSERT_EQ(sources.GetCount(), 2u);
    std::vector<uint8_t> video, audio;
    ASSERT_TRUE(host::ReadFile(dir + "/video.ismv", &video));
    ASSERT_TRUE(host::ReadFile(dir + "/audio.isma", &audio));
    // The sizes show that the highest rates were chosen and that each URL led to the right file.
    EXPECT_EQ(SourceLength(sources.Get(0)), (LONGLONG)video.size());
    EXPECT_EQ(SourceLength(sources.Get(1)), (LONGLONG)audio.size());
    for (size_t i = 0; i < 2; ++i) {
        CIsoDmxSource* s = sources.Get(i);
        EXPECT_EQ(s->m_wantedTrackId, 1u);
        // Opening a manifest does not parse the stream files, so this test does it by hand: first
        // the file structure, then the fragment index, and only then are the tracks and the
        // fragmented flag looked at.
        ASSERT_EQ(s->ParseFile(), S_OK);
        EXPECT_EQ(s->ReadFragmentIndex(), S_OK);
        ASSERT_EQ(s->GetTrackCount(), 1u);
        EXPECT_TRUE(s->m_fragmented);
    }
    EXPECT_EQ(upstream.refs, 1);

    // Shared by both failing calls, so the one count at the end shows that neither left anything
    // behind.
    CIsoDmxSourceList refused;
    upstream.name = server.Url("http", "local.ism");
    EXPECT_EQ(CIsoDmx::OpenManifestSources(nullptr, upstream.Pin(), &refused), E_ACCESSDENIED);
    upstream.name = server.Url("http", "broken.ism");
    EXPECT_EQ(CIsoDmx::OpenManifestSources(nullptr, upstream.Pin(), &refused), E_UNEXPECTED);
    EXPECT_EQ(refused.GetCount(), 0u);
}

// Hostile or broken manifests behind File Source (Async): each fails with a
// clean result and opens nothing, or opens only what it rightly names.
TEST(Manifest, HostileManifestsFailCleanly) {
    graph::ComScope com;
    const std::string dir = host::ScratchDir() + "/hostile";
    host::Run("mkdir -p " + host::Quote(dir));
    // These 64 zero bytes are no valid media file, which is enough because opening a source does
    // not look inside it. The last case counts on this: v.ismv is opened and listed.
    ASSERT_TRUE(host::WriteFile(dir + "/v.ismv", std::vector<uint8_t>(64, 0)));
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<switch>";
    std::string garbage;
    // A fixed pattern, so each run sees the same bytes: 7, 138, 13 and so on. As 131 is odd, every
    // byte value turns up, including zeros and bytes that are not valid UTF-8.
    for (int i = 0; i < 4096; ++i) garbage += (char)((i * 131 + 7) & 0xFF);
    struct Case {
        const char* what;
        std::string text;
        HRESULT hr;      // E_FAIL: any failure
        // Well-formed input that names no usable stream is S_OK with no sources, unlike XML that
        // does not parse. A failure can also leave sources: the video opened before the missing
        // audio file stays in the list.
        size_t sources;
    } cases[] = {
        { "empty file", "", E_UNEXPECTED, 0 },
        { "malformed XML", "<smil><body><video src=\"v.ismv\" systemBitrate=\"1\"><param name=", E_UNEXPECTED, 0 },
        { "mismatched tags", "<smil><video></audio></smil>", E_UNEXPECTED, 0 },
        { "binary garbage", garbage, E_UNEXPECTED, 0 },
        { "unclosed deep nesting", "<smil>" + deep, E_UNEXPECTED, 0 },
        { "no stream elements", Smil(""), S_OK, 0 },
        { "not a manifest at all", "<html><body>hello</body></html>", S_OK, 0 },
        { "missing src", Smil(Stream("video", "", "1500000", "1") + Stream("audio", "", "64000", "1")), S_OK, 0 },
        { "missing bit rate", Smil(Stream("video", "v.ismv", "", "1")), S_OK, 0 },
        { "missing track IDs", Smil(Stream("video", "v.ismv", "1", "")), S_OK, 0 },
        { "huge src", Smil(Stream("video", std::string(1 << 20, 'v'), "1", "1")), E_FAIL, 0 },
        { "huge rate and track ID",
          Smil(Stream("video", "v.ismv", std::string(1 << 16, '7'), std::string(1 << 16, '1'))), S_OK, 0 },
        { "huge param name", "<smil><video src=\"v.ismv\" systemBitrate=\"1\"><param name=\"" +
                             std::string(1 << 20, 'n') + "\" value=\"1\"/></video></smil>", S_OK, 0 },
        { "stream outside the manifest's folder", Smil(Stream("video", "C:\\v.ismv", "1", "1")), E_ACCESSDENIED, 0 },
        { "external entity", "<?xml version=\"1.0\"?><!DOCTYPE smil [<!ENTITY e SYSTEM \"file:///C:/windows/win.ini\">]>"
                             "<smil><video src=\"&e;\" systemBitrate=\"1\"><param name=\"trackID\" value=\"1\"/>"
                             "</video></smil>", E_FAIL, 0 },
        { "good video, audio file missing",
          Smil(Stream("video", "v.ismv", "1", "1") + Stream("audio", "gone.isma", "1", "1")), (HRESULT)0x80070002, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One file is rewritten for every case. The source filter and its pin are local to the
        // loop body and are released before the next text is written.
        const std::string path = dir + "/case.ism";
        ASSERT_TRUE(WriteText(path, c.text));
        CComPtr<IBaseFilter> source;
        CComPtr<IPin> pin = ManifestSourcePin(host::WinPath(path), source);
        ASSERT_TRUE(pin);
        CIsoDmxSourceList sources;
        const HRESULT hr = CIsoDmx::OpenManifestSources(nullptr, pin, &sources);
        // Used where the exact code does not matter, as for the huge src and the external entity:
        // these must fail, and any failure code counts.
        if (c.hr == E_FAIL) {
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        } else {
            EXPECT_EQ(hr, c.hr);
        }
        EXPECT_EQ(sources.GetCount(), c.sources);
    }

    // Through the filter: a manifest that names nothing fails the connection
    // (no tracks) and leaves no pins; a broken one fails it as well.
    for (const char* text : { "<smil/>", "<smil" }) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(WriteText(dir + "/graph.ism", text));
        CComPtr<IBaseFilter> filter;
        CIsoDmx* dmx = NewIsoDmx(filter);
        ASSERT_TRUE(dmx);
        graph::Graph g;
        ASSERT_EQ(g.Create(), S_OK);
        CComPtr<IBaseFilter> source;
        CComPtr<IPin> out = ManifestSourcePin(host::WinPath(dir + "/graph.ism"), source);
        ASSERT_TRUE(out);
        ASSERT_EQ(g.AddFilter(source, L"Source"), S_OK);
        ASSERT_EQ(g.AddFilter(filter, L"Demultiplexer"), S_OK);
        CComPtr<IPin> in = graph::FindPin(filter, PINDIR_INPUT);
        ASSERT_TRUE(in);
        CMediaType mt = ManifestType();
        // A direct connection brings in no other filters, so the result is that of these two pins
        // alone.
        EXPECT_TRUE(FAILED(g.builder->ConnectDirect(out, in, &mt)));
        // After the refusal the filter must be as empty as before, with no source or output pin
        // left over from the attempt.
        EXPECT_EQ(dmx->SourceCount(), 0u);
        EXPECT_TRUE(graph::Pins(filter, PINDIR_OUTPUT).empty());
    }
}
