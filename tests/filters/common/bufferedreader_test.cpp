// The cached reader against a real File Source (Async), counted upstream.
#include <gtest/gtest.h>
#include "filters/common/bufferedreader.h"
#include "support/countingreader.h"
#include "support/graph.h"
#include "support/host.h"

namespace {

struct Reader {
    graph::Graph g;
    CountingReader* counter = nullptr;
    CComPtr<IBufferedAsyncReader> cached;
    std::vector<uint8_t> bytes;
    HRESULT Open(size_t size, LONG block = CBufferedAsyncReader::kBlockSize) {
        bytes.resize(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 13 + 5);
        const std::string path = host::ScratchDir() + "/cached-" + std::to_string(size) + ".bin";
        host::WriteFile(path, bytes);
        HRESULT hr = g.Create();
        if (SUCCEEDED(hr)) hr = g.AddSource(host::WinPath(path));
        if (FAILED(hr)) return hr;
        CComPtr<IPin> out = graph::FindPin(g.source, PINDIR_OUTPUT);
        CComPtr<IAsyncReader> async;
        hr = out->QueryInterface(IID_IAsyncReader, (void**)&async);
        if (FAILED(hr)) return hr;
        counter = new CountingReader(async);
        hr = CBufferedAsyncReader::Create(counter, &cached, block);
        counter->Release();  // the cached reader holds it now
        return hr;
    }
};

}  // namespace

TEST(BufferedReader, BlockReadsAndRetries) {
    graph::ComScope com;
    Reader r;
    ASSERT_EQ(r.Open(20000), S_OK);
    BYTE buf[64];
    // 10 bytes across the first block edge: two block reads; inside block 1 afterwards: none.
    ASSERT_EQ(r.cached->SyncRead(4090, 10, buf), S_OK);
    ASSERT_EQ(r.counter->reads.size(), 2u);
    EXPECT_EQ(r.counter->reads[0].position, 0);
    EXPECT_EQ(r.counter->reads[0].length, 4096);
    EXPECT_EQ(r.counter->reads[1].position, 4096);
    EXPECT_EQ(0, memcmp(buf, &r.bytes[4090], 10));
    ASSERT_EQ(r.cached->SyncRead(4100, 10, buf), S_OK);
    EXPECT_EQ(r.counter->reads.size(), 2u);
    EXPECT_EQ(0, memcmp(buf, &r.bytes[4100], 10));
    // Zero length: no upstream read.
    EXPECT_EQ(r.cached->SyncRead(100, 0, buf), S_OK);
    EXPECT_EQ(r.counter->reads.size(), 2u);
    // Negative position or length: refused, no upstream read.
    EXPECT_EQ(r.cached->SyncRead(-1, 10, buf), E_INVALIDARG);
    EXPECT_EQ(r.cached->SyncRead(0, -5, buf), E_INVALIDARG);
    EXPECT_EQ(r.counter->reads.size(), 2u);
    // A clone starts empty: its first read goes upstream.
    CComPtr<IBufferedAsyncReader> clone;
    ASSERT_EQ(r.cached->Clone(&clone), S_OK);
    ASSERT_EQ(clone->SyncRead(4100, 10, buf), S_OK);
    EXPECT_EQ(r.counter->reads.size(), 3u);
    CComPtr<IAsyncReader> under;
    ASSERT_EQ(clone->GetUnderlyingReader(&under), S_OK);
    EXPECT_EQ(under.p, static_cast<IAsyncReader*>(r.counter));
}

TEST(BufferedReader, ShortLastBlock) {
    graph::ComScope com;
    Reader r;
    ASSERT_EQ(r.Open(5000), S_OK);
    BYTE buf[4096];
    ASSERT_EQ(r.cached->SyncRead(4990, 10, buf), S_OK);
    ASSERT_EQ(r.counter->reads.size(), 2u);
    EXPECT_EQ(r.counter->reads[0].length, 4096);
    EXPECT_EQ(r.counter->reads[0].result, S_FALSE);
    EXPECT_EQ(r.counter->reads[1].position, 4096);
    EXPECT_EQ(r.counter->reads[1].length, 904);
    EXPECT_EQ(0, memcmp(buf, &r.bytes[4990], 10));
    // Past the end: the reader's own answer, and the cache is left empty.
    EXPECT_NE(r.cached->SyncRead(4995, 10, buf), S_OK);
    const size_t before = r.counter->reads.size();
    ASSERT_EQ(r.cached->SyncRead(4990, 10, buf), S_OK);
    EXPECT_GT(r.counter->reads.size(), before);
    // A request that runs out of the last block and would not fit the cache is
    // served straight into the caller's buffer, never more than 4096 into the cache.
    r.counter->reads.clear();
    ASSERT_EQ(r.cached->SyncRead(4000, 1000, buf), S_OK);
    EXPECT_EQ(0, memcmp(buf, &r.bytes[4000], 1000));
    for (auto& rd : r.counter->reads) EXPECT_LE(rd.length, 4096);
    EXPECT_EQ(r.cached->SyncRead(4900, 2000, buf), S_FALSE);  // past the end of a 5000-byte file
}

// A pin's reader caches a larger block: every read gives the file's bytes and
// the reader's results as the 4096-byte one does, across block edges, the end of
// the file, and reads of a block or more, which go upstream in one read.
TEST(BufferedReader, LargerBlockGivesTheSameBytes) {
    graph::ComScope com;
    const size_t size = 300000;
    Reader small, large;
    ASSERT_EQ(small.Open(size), S_OK);
    ASSERT_EQ(large.Open(size, CBufferedAsyncReader::kPinBlockSize), S_OK);
    const std::pair<LONGLONG, LONG> reads[] = {
        { 0, 10 },        { 4090, 10 },     { 65530, 20 },  { 65536, 1 },      { 131000, 70000 }, { 4096, 200000 },
        { 70000, 65536 }, { 299990, 10 },   { 299990, 20 }, { 250000, 65536 }, { 290000, 4096 },  { 300000, 1 },
        { 12345, 54321 }, { 262144, 37856 },
    };
    std::vector<BYTE> a(size + 70000), b(size + 70000);
    for (const auto& r : reads) {
        SCOPED_TRACE("read of " + std::to_string(r.second) + " at " + std::to_string(r.first));
        const HRESULT hs = small.cached->SyncRead(r.first, r.second, a.data());
        const size_t before = large.counter->reads.size();
        const HRESULT hl = large.cached->SyncRead(r.first, r.second, b.data());
        EXPECT_EQ(hl, hs);
        if (hs == S_OK) {
            EXPECT_EQ(0, memcmp(b.data(), &large.bytes[(size_t)r.first], (size_t)r.second));
            EXPECT_EQ(0, memcmp(a.data(), b.data(), (size_t)r.second));
        }
        if (r.first == 70000) { EXPECT_EQ(large.counter->reads.size(), before + 1) << "a whole block or more: one read"; }
    }
    // Small reads walking the file: one upstream read per 64 KB, not per 4096 bytes.
    large.counter->reads.clear();
    for (LONGLONG p = 0; p + 100 <= (LONGLONG)size; p += 100) {
        ASSERT_EQ(large.cached->SyncRead(p, 100, b.data()), S_OK);
        ASSERT_EQ(0, memcmp(b.data(), &large.bytes[(size_t)p], 100));
    }
    EXPECT_LE(large.counter->reads.size(), 2 * (size / 65536 + 1));
}

// With a run end set, a read that misses the cache fetches from its own
// position up to the run's end (a block at most, the bytes asked at least), so
// that a pin reads its track's bytes once and nothing around them.
TEST(BufferedReader, RunEndBoundsTheFetchedBlock) {
    graph::ComScope com;
    Reader r;
    ASSERT_EQ(r.Open(300000, CBufferedAsyncReader::kPinBlockSize), S_OK);
    CBufferedAsyncReader* cached = static_cast<CBufferedAsyncReader*>(r.cached.p);
    BYTE buf[70000];
    // run end, then a read (position, length) -> the upstream read it makes (none: 0 length)
    const struct { LONGLONG runEnd, position; LONG length; LONGLONG readAt; LONG readLength; } cases[] = {
        { 5300, 5000, 10, 5000, 300 },        // a 300-byte chunk: exactly its bytes
        { 5300, 5200, 100, 0, 0 },            // inside it: from the cache
        { 5300, 5290, 20, 5300, 10 },         // past its end: only the bytes asked
        { 200000, 7000, 100, 7000, 65536 },   // a longer run: one block from the position
        { 200000, 72500, 100, 72536, 65536 }, // across that block's end: the rest from where it ended
        { -1, 150000, 100, 147456, 65536 },   // no run: a whole block from a multiple of 4096
        { 299990, 299950, 10, 299950, 40 },   // the last bytes of the stream
        { 310000, 299000, 100, 299000, 11000 }, // a run past the end: the fetch comes back short ...
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("read of " + std::to_string(c.length) + " at " + std::to_string(c.position));
        cached->SetRunEnd(c.runEnd);
        r.counter->reads.clear();
        ASSERT_EQ(cached->SyncRead(c.position, c.length, buf), S_OK);
        EXPECT_EQ(0, memcmp(buf, &r.bytes[(size_t)c.position], (size_t)c.length));
        if (c.readLength == 0) {
            EXPECT_TRUE(r.counter->reads.empty());
            continue;
        }
        ASSERT_FALSE(r.counter->reads.empty());
        EXPECT_EQ(r.counter->reads[0].position, c.readAt);
        EXPECT_EQ(r.counter->reads[0].length, c.readLength);
    }
    // ... and the bytes asked are then read on their own, into the caller's buffer.
    ASSERT_EQ(r.counter->reads.size(), 2u);
    EXPECT_EQ(r.counter->reads[0].result, S_FALSE);
    EXPECT_EQ(r.counter->reads[1].position, 299000);
    EXPECT_EQ(r.counter->reads[1].length, 100);
    // Past the end of the stream: the reader's own answer.
    cached->SetRunEnd(310000);
    EXPECT_EQ(cached->SyncRead(299950, 100, buf), S_FALSE);
}

TEST(BufferedReader, WithoutUnderlyingReader) {
    CBufferedAsyncReader* r = new CBufferedAsyncReader(nullptr);
    BYTE b[4];
    EXPECT_EQ(r->SyncRead(0, 4, b), E_UNEXPECTED);
    EXPECT_EQ(r->Length(nullptr, nullptr), E_UNEXPECTED);
    IAsyncReader* u = nullptr;
    EXPECT_EQ(r->GetUnderlyingReader(&u), E_NOINTERFACE);
    EXPECT_EQ(r->GetUnderlyingReader(nullptr), E_POINTER);
    EXPECT_EQ(r->Clone(nullptr), E_POINTER);
    IUnknown* unk = nullptr;
    EXPECT_EQ(r->QueryInterface(IID_IMemInputPin, (void**)&unk), E_NOINTERFACE);
    EXPECT_EQ(r->Release(), 0u);
}
