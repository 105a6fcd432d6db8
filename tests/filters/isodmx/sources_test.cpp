/*
 * Checks the byte readers beneath the ISO demultiplexer and how a source is opened by name, from
 * memory, from a local file and over HTTP. The shared helper ExpectReaderBasics holds the memory
 * and file readers to the same answers for the IAsyncReader calls they do not support. Later tests
 * go through CIsoDmx::OpenSourceByName, which appends a source to a list; ParseFile must then run
 * before the tracks are looked at. Servers on the local machine supply the URL cases, including
 * ones that stall, and those opens run under a time limit so that a hang becomes a test failure.
 */
#include <gtest/gtest.h>
#include <memory>
#include "support/graph.h"
#include "support/httpserver.h"
#include "filters/common/bufferedreader.h"
#include "filters/isodmx/isodmx.h"
#include "filters/isodmx/sourcefile.h"
#include "fixtures.h"
#include "support/host.h"

namespace {
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    // Because 7 is odd, 256 bytes in a row are all different and the pattern then repeats, so a
    // read that is off by a few bytes is noticed.
    for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(i * 7 + 1);
    return v;
}

// Both readers answer the platform's reader operations alike.
void ExpectReaderBasics(IAsyncReader* r) {
    // Null pointers are passed on purpose: the answer has to be E_NOTIMPL, not a complaint about
    // the arguments.
    EXPECT_EQ(r->Request(nullptr, 0), E_NOTIMPL);
    IMediaSample* s = nullptr;
    DWORD_PTR u = 0;
    EXPECT_EQ(r->WaitForNext(0, &s, &u), E_NOTIMPL);
    EXPECT_EQ(r->SyncReadAligned(nullptr), E_NOTIMPL);
    EXPECT_EQ(r->RequestAllocator(nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(r->BeginFlush(), S_OK);
    EXPECT_EQ(r->EndFlush(), S_OK);
}
}  // namespace

TEST(ReadFromBuffer, ReadsAndEnds) {
    CReadFromBuffer* m = new CReadFromBuffer;
    BYTE out[16] = {};
    EXPECT_EQ(m->SyncRead(0, 4, out), E_UNEXPECTED);  // no block yet
    const auto data = Counting(100);
    ASSERT_TRUE(m->Assign(data.data(), data.size()));
    // A read across the end delivers what is there and reports S_FALSE: from 95 only 5 of the 10
    // bytes exist, so the last one, data[99], lands in out[4].
    EXPECT_EQ(m->SyncRead(95, 10, out), S_FALSE);
    EXPECT_EQ(out[4], data[99]);
    // A start exactly at the end still counts as a short read, here of nothing, while a start one
    // byte further on is an error.
    EXPECT_EQ(m->SyncRead(100, 10, out), S_FALSE);
    EXPECT_EQ(m->SyncRead(101, 1, out), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    // Pins the numeric value as well; HRESULT is signed, so it is cast before being compared with
    // the unsigned constant.
    EXPECT_EQ((DWORD)m->SyncRead(101, 1, out), 0x80070026u);
    EXPECT_EQ(m->SyncRead(-1, 1, out), E_INVALIDARG);
    EXPECT_EQ(m->SyncRead(0, 1, nullptr), E_POINTER);
    ASSERT_EQ(m->SyncRead(10, 16, out), S_OK);
    EXPECT_EQ(out[0], data[10]);
    LONGLONG total = 0, avail = 0;
    EXPECT_EQ(m->Length(&total, &avail), S_OK);
    EXPECT_EQ(total, 100);
    EXPECT_EQ(avail, 100);
    // Both results are optional, so a caller may ask for just one of them.
    EXPECT_EQ(m->Length(nullptr, nullptr), S_OK);
    ExpectReaderBasics(m);
    void* p = nullptr;
    // An unknown interface gives E_NOTIMPL here, whereas the file source's reader answers
    // E_NOINTERFACE.
    EXPECT_EQ(m->QueryInterface(IID_IBaseFilter, &p), E_NOTIMPL);
    EXPECT_EQ(m->QueryInterface(IID_IAsyncReader, nullptr), E_POINTER);
    ASSERT_EQ(m->QueryInterface(IID_IUnknown, &p), S_OK);
    // The object is created holding one reference and QueryInterface made it two, so one remains
    // for the parser check below and the last Release ends at 0.
    EXPECT_EQ(m->Release(), 1u);
    // it serves the box parser as well as any reader
    BoxWriter w;
    w.beginFull("mvhd", 0, 0).u32(0).u32(0).u32(10).u32(20).end();
    // A second Assign replaces the counting bytes, so position 0 is now the start of the box.
    ASSERT_TRUE(m->Assign(w.data().data(), w.size()));
    FullBox b;
    LONGLONG pos = 0, rem = ISO_REMAINING_ALL;
    EXPECT_EQ(b.ReadHeader(m, &pos, &rem), S_OK);
    EXPECT_EQ(b.m_type, IsoFourCC("mvhd"));
    EXPECT_EQ(m->Release(), 0u);
}

TEST(SourceFile, LocalFileReadsAndNames) {
    const std::string path = host::ScratchDir() + "/local.bin";
    const auto data = Counting(5000);
    ASSERT_TRUE(host::WriteFile(path, data));
    const std::wstring win = host::WinPath(path);
    for (const std::wstring& name : { win, L"file://" + win, L"FILE://" + win }) {
        HRESULT hr = S_OK;
        // A new source file has no references yet. The query below takes the first one, so
        // r->Release() returns 0 and destroys the object, and f must not be used or deleted after
        // that.
        CIsoDmxSourceFile* f = new CIsoDmxSourceFile(name.c_str(), &hr);
        ASSERT_EQ(hr, S_OK);
        IAsyncReader* r = nullptr;
        ASSERT_EQ(f->NonDelegatingQueryInterface(IID_IAsyncReader, (void**)&r), S_OK);
        EXPECT_FALSE(f->IsUrlStream());
        LONGLONG total = 0, avail = 0;
        ASSERT_EQ(r->Length(&total, &avail), S_OK);
        EXPECT_EQ(total, 5000);
        EXPECT_EQ(avail, 5000);
        BYTE out[16] = {};
        // Only 8 bytes are left from 4992, so the final byte of the file arrives in out[7].
        EXPECT_EQ(r->SyncRead(5000 - 8, 16, out), S_FALSE);
        EXPECT_EQ(out[7], data[4999]);
        ASSERT_EQ(r->SyncRead(4096, 16, out), S_OK);
        EXPECT_EQ(out[0], data[4096]);
        ExpectReaderBasics(r);
        void* p = nullptr;
        EXPECT_EQ(r->QueryInterface(IID_IBaseFilter, &p), E_NOINTERFACE);
        EXPECT_EQ(r->Release(), 0u);
    }
    // "file:///Z:/..." as URL combination writes a drive path
    std::wstring fwd = win;
    for (auto& c : fwd) if (c == L'\\') c = L'/';
    HRESULT hr = S_OK;
    CIsoDmxSourceFile* f = new CIsoDmxSourceFile((L"file:///" + fwd).c_str(), &hr);
    EXPECT_EQ(hr, S_OK);
    // No interface was queried, so no reference exists that could free the object, and it is
    // deleted directly.
    delete f;
}

TEST(OpenSourceByName, OpensParsesAndFails) {
    const std::string path = host::ScratchDir() + "/two.mp4";
    ASSERT_TRUE(host::WriteFile(path, MovieFile({ SimpleTrack(1, 3), SimpleTrack(2, 4) })));
    CIsoDmxSourceList sources;
    // The 2 is a track ID: of the two tracks in the file only that one appears after parsing, at
    // index 0.
    ASSERT_EQ(CIsoDmx::OpenSourceByName(host::WinPath(path).c_str(), 2, &sources), S_OK);
    ASSERT_EQ(sources.GetCount(), 1u);
    CIsoDmxSource* s = sources.Get(0);
    // the source reads through a cached reader
    IBufferedAsyncReader* cached = nullptr;
    ASSERT_EQ(s->GetReader()->QueryInterface(IID_IBufferedAsyncReader, (void**)&cached), S_OK);
    cached->Release();
    ASSERT_EQ(s->ParseFile(), S_OK);
    ASSERT_EQ(s->GetTrackCount(), 1u);
    EXPECT_EQ(s->GetTrack(0)->m_trackId, 2u);
    EXPECT_EQ(s->ReadFragmentIndex(), S_OK);

    const std::string missing = host::ScratchDir() + "/missing.mp4";
    EXPECT_EQ(CIsoDmx::OpenSourceByName(host::WinPath(missing).c_str(), 0, &sources), (HRESULT)0x80070002);
    // A failed open adds nothing and leaves the source opened earlier in the list.
    EXPECT_EQ(sources.GetCount(), 1u);
    EXPECT_EQ(CIsoDmx::OpenSourceByName(nullptr, 0, &sources), E_POINTER);
}

TEST(SourceFile, UrlStreamThroughLocalServer) {
    const std::string dir = host::ScratchDir() + "/www";
    // The result is ignored since the directory may already exist; if it could not be created,
    // writing the movie fails the test.
    CreateDirectoryW(host::WinPath(dir).c_str(), nullptr);
    const auto movie = MovieFile({ SimpleTrack(1, 5) });
    ASSERT_TRUE(host::WriteFile(dir + "/movie.mp4", movie));
    LocalHttpServer server(dir);
    ASSERT_TRUE(server.ready());
    for (const char* scheme : { "http", "HTTP" }) {
        SCOPED_TRACE(scheme);
        HRESULT hr = S_OK;
        CIsoDmxSourceFile* f = new CIsoDmxSourceFile(server.Url(scheme, "movie.mp4").c_str(), &hr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_TRUE(f->IsUrlStream());
        IAsyncReader* r = nullptr;
        ASSERT_EQ(f->NonDelegatingQueryInterface(IID_IAsyncReader, (void**)&r), S_OK);
        LONGLONG total = 0;
        ASSERT_EQ(r->Length(&total, nullptr), S_OK);
        EXPECT_EQ(total, (LONGLONG)movie.size());
        BYTE out[8] = {};
        // A box begins with a 4-byte size followed by its type, so bytes 4 to 7 of the movie spell
        // the type of its first box.
        ASSERT_EQ(r->SyncRead(4, 4, out), S_OK);
        EXPECT_EQ(std::string((char*)out, 4), "ftyp");
        EXPECT_EQ(r->SyncRead(total - 2, 8, out), S_FALSE);
        r->Release();
    }
    CIsoDmxSourceList sources;
    ASSERT_EQ(CIsoDmx::OpenSourceByName(server.Url("http", "movie.mp4").c_str(), 0, &sources), S_OK);
    ASSERT_EQ(sources.Get(0)->ParseFile(), S_OK);
    ASSERT_EQ(sources.Get(0)->GetTrackCount(), 1u);
    LONGLONG a, b, pos, bytes;
    DWORD n;
    ASSERT_EQ(sources.Get(0)->GetTrack(0)->GetSample(4, &a, &b, &pos, &bytes, &n), S_OK);
    EXPECT_EQ(pos, 1400);
    // A missing URL fails to open, or (as Wine's stream gives the error page)
    // opens a source without a movie.
    if (SUCCEEDED(CIsoDmx::OpenSourceByName(server.Url("http", "nothere.mp4").c_str(), 0, &sources))) {
        ASSERT_EQ(sources.GetCount(), 2u);
        // Parsing succeeds even when no movie is found, so success alone proves nothing and the
        // track count has to be checked too.
        EXPECT_TRUE(SUCCEEDED(sources.Get(1)->ParseFile()));
        EXPECT_EQ(sources.Get(1)->GetTrackCount(), 0u);
    } else {
        EXPECT_EQ(sources.GetCount(), 1u);
    }
}

namespace {
// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
    std::string port;
    // Binding to port 0 makes the system pick a free port. The socket never listens and closes
    // when the script exits, so connections to that number are refused.
    host::Capture("python3 -c 'import socket;s=socket.socket();s.bind((\"127.0.0.1\",0));print(s.getsockname()[1])'",
                  &port);
    return std::atoi(port.c_str());
}

// A URL source opened under a time limit (graph::RunWithin).
struct UrlOpen {
    std::wstring url;
    CIsoDmxSourceList sources;
    // Starts as a failure code, so an open that never stored its result cannot pass for a success.
    HRESULT hr = E_PENDING;
    static void Run(UrlOpen* o) { o->hr = CIsoDmx::OpenSourceByName(o->url.c_str(), 0, &o->sources); }
};
}  // namespace

// URL sources that would never complete: a server that sends half a body and
// holds the connection, one that never answers, one that redirects without end,
// a port that refuses and an ftp port that never connects. Each open fails with
// a clear error, the stalls after the time without progress (shortened here),
// the loop after 10 redirects.
TEST(SourceFile, UrlStreamsThatWouldNeverCompleteFail) {
    const std::string dir = host::ScratchDir() + "/misbehaving";
    CreateDirectoryW(host::WinPath(dir).c_str(), nullptr);
    LocalHttpServer server(dir, host::Quote(std::string(VORN_SOURCE_DIR) + "/tests/filters/isodmx/hostileserver.py"));
    ASSERT_TRUE(server.ready());
    const std::wstring closed = std::to_wstring(ClosedPort());
    // Must be set before the opens. At 1.5 s without progress, a stalled open gives up well inside
    // the 20 s allowed for each case.
    CIsoDmxSourceFile::SetUrlStallTimeoutMs(1500);
    struct Case {
        const char* name;
        std::wstring url;
        HRESULT expected;  // S_OK: any failure
    };
    const Case cases[] = {
        { "stalls mid-body", server.Url("http", "stall.mp4"), INET_E_CONNECTION_TIMEOUT },
        { "never answers", server.Url("http", "silent.mp4"), INET_E_CONNECTION_TIMEOUT },
        { "redirects without end", server.Url("http", "loop.mp4"), INET_E_REDIRECT_FAILED },
        { "refuses", L"http://127.0.0.1:" + closed + L"/movie.mp4", S_OK },
        { "ftp to a closed port", L"ftp://127.0.0.1:" + closed + L"/movie.mp4", S_OK },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Allocated on the heap and owned only once the open has ended: after a time-out the open
        // may still be writing to this object, so leaving the test must not destroy it.
        UrlOpen* open = new UrlOpen;
        open->url = c.url;
        ASSERT_TRUE(graph::RunWithin(20000, open, UrlOpen::Run)) << "the open did not end within 20 s";
        std::unique_ptr<UrlOpen> owned(open);
        EXPECT_TRUE(FAILED(open->hr)) << std::hex << open->hr;
        // S_OK can stand for "any failure" because the check above has already required the open
        // to fail.
        if (c.expected != S_OK) { EXPECT_EQ(open->hr, c.expected); }
        EXPECT_EQ(open->sources.GetCount(), 0u);
    }
    // The limit belongs to the class, not to one source, so the shortened value would otherwise
    // carry over into later tests.
    CIsoDmxSourceFile::SetUrlStallTimeoutMs(0);
}
