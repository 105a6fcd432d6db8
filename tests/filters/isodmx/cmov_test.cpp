// Compressed movie headers: a real ffmpeg file's movie box compressed with zlib
// into 'cmov' gives the same tracks as the file itself, and hostile sizes,
// corrupt data and unsupported compressions end as they should.
#include <gtest/gtest.h>
#include <zlib.h>
#include "filters/isodmx/cmov.h"
#include "filters/isodmx/source.h"
#include "fixtures.h"
#include "realmedia.h"
#include "support/media.h"

namespace {
uint32_t Be32(const std::vector<uint8_t>& d, size_t at) {
    return ((uint32_t)d[at] << 24) | ((uint32_t)d[at + 1] << 16) | ((uint32_t)d[at + 2] << 8) | d[at + 3];
}

// Where the top-level 'moov' of a file lies (32-bit box sizes).
bool FindMoov(const std::vector<uint8_t>& f, size_t* at, size_t* size) {
    for (size_t p = 0; p + 8 <= f.size();) {
        const uint32_t s = Be32(f, p);
        if (s < 8 || p + s > f.size()) return false;
        if (std::memcmp(&f[p + 4], "moov", 4) == 0) {
            *at = p;
            *size = s;
            return true;
        }
        p += s;
    }
    return false;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
    uLongf n = compressBound((uLong)data.size());
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress2(out.data(), &n, data.data(), (uLong)data.size(), 9), Z_OK);
    out.resize(n);
    return out;
}

struct Twin {
    const char* dcom = "zlib";     // nullptr: no 'dcom'
    bool dcomAfter = false;        // 'dcom' behind 'cmvd'
    int64_t declared = -1;         // uncompressed size field; -1: the true size
    std::vector<uint8_t> data;     // compressed bytes; empty: the movie box compressed
    bool trailingChild = true;     // a 'free' box behind 'cmov' inside the outer movie box
    size_t cutTail = 0;            // bytes cut from the end of the file
};

// The file with its last-box movie replaced by moov > cmov > dcom, cmvd.
std::vector<uint8_t> CompressedTwin(const std::vector<uint8_t>& file, size_t moovAt, size_t moovSize, const Twin& t) {
    const std::vector<uint8_t> moov(file.begin() + moovAt, file.begin() + moovAt + moovSize);
    const std::vector<uint8_t> z = t.data.empty() ? Compress(moov) : t.data;
    BoxWriter w;
    w.bytes(file.data(), moovAt);
    w.begin("moov").begin("cmov");
    auto dcom = [&] {
        if (t.dcom) w.begin("dcom").fourcc(t.dcom).end();
    };
    if (!t.dcomAfter) dcom();
    w.begin("cmvd").u32(t.declared < 0 ? (uint32_t)moov.size() : (uint32_t)t.declared).bytes(z).end();
    if (t.dcomAfter) dcom();
    w.end();  // cmov
    if (t.trailingChild) w.begin("free").zeros(16).end();
    w.end();  // moov
    std::vector<uint8_t> out = w.data();
    out.resize(out.size() - t.cutTail);
    return out;
}

struct Source {
    ScopedReader reader;
    CIsoDmxSource source;
    explicit Source(const std::vector<uint8_t>& file) : reader(file), source(reader.r, 0) {}
};

struct SampleRow {
    LONGLONG start, stop, pos, bytes;
    DWORD count;
    bool operator==(const SampleRow& o) const {
        return start == o.start && stop == o.stop && pos == o.pos && bytes == o.bytes && count == o.count;
    }
};

std::vector<SampleRow> AllSamples(trakBox* t) {
    std::vector<SampleRow> v;
    for (LONGLONG i = 0;; ++i) {
        SampleRow r{};
        if (t->GetSample(i, &r.start, &r.stop, &r.pos, &r.bytes, &r.count) != S_OK) break;
        v.push_back(r);
    }
    return v;
}

struct RealFile {
    std::vector<uint8_t> bytes;
    size_t moovAt = 0, moovSize = 0;
};

bool LoadReal(RealFile* f) {
    const std::string path = media::Make("cmov_source.mp4",
                                         "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 "
                                         "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 "
                                         "-c:v libx264 -bf 2 -g 12 -c:a aac");
    f->bytes = ReadHostFile(path);
    return !f->bytes.empty() && FindMoov(f->bytes, &f->moovAt, &f->moovSize) &&
           f->moovAt + f->moovSize == f->bytes.size();
}
}  // namespace

TEST(CompressedMovie, TracksMatchTheUncompressedTwin) {
    REQUIRE_FFMPEG();
    RealFile f;
    ASSERT_TRUE(LoadReal(&f));
    Source plain(f.bytes);
    ASSERT_EQ(plain.source.ParseFile(), S_OK);
    ASSERT_EQ(plain.source.GetTrackCount(), 2u);

    // The true size, and a declared size past the stream's end: zlib then ends
    // early and the inflated movie is what it produced.
    for (int64_t extra : { 0, 5000 }) {
        SCOPED_TRACE("declared size + " + std::to_string(extra));
        Twin t;
        t.declared = (int64_t)f.moovSize + extra;
        const std::vector<uint8_t> file = CompressedTwin(f.bytes, f.moovAt, f.moovSize, t);
        Source s(file);
        ASSERT_EQ(s.source.ParseFile(), S_OK);
        ASSERT_NE(s.source.m_compressedMovie, nullptr);
        EXPECT_EQ(s.source.m_compressedMovie->m_compressionType, IsoFourCC("zlib"));
        EXPECT_EQ(s.source.m_compressedMovie->m_memory->GetLength(), f.moovSize);
        EXPECT_NE(s.source.m_movie, nullptr);
        EXPECT_NE(s.source.m_innerMovie, nullptr);
        ASSERT_NE(s.source.m_movieHeader, nullptr);
        EXPECT_EQ(s.source.m_movieHeader->m_duration, plain.source.m_movieHeader->m_duration);
        // the outer scan ends behind the outer movie box, the 'free' behind 'cmov' read on the way
        EXPECT_EQ(s.source.m_parsePosition, (LONGLONG)file.size());
        EXPECT_EQ(s.source.m_remaining, ISO_REMAINING_ALL - (LONGLONG)file.size());
        ASSERT_EQ(s.source.GetTrackCount(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE("track " + std::to_string(i));
            trakBox* a = plain.source.GetTrack(i);
            trakBox* b = s.source.GetTrack(i);
            EXPECT_EQ(b->m_reader, (IAsyncReader*)s.reader.r);  // samples come from the file
            EXPECT_EQ(b->m_trackId, a->m_trackId);
            EXPECT_EQ(b->m_timescale, a->m_timescale);
            EXPECT_EQ(b->m_sampleEntryHeader.m_type, a->m_sampleEntryHeader.m_type);
            const auto x = AllSamples(a), y = AllSamples(b);
            ASSERT_GT(x.size(), 50u);
            EXPECT_TRUE(x == y);
            ASSERT_EQ(b->m_tables->m_syncSamples.GetCount(), a->m_tables->m_syncSamples.GetCount());
            for (size_t k = 0; k < a->m_tables->m_syncSamples.GetCount(); ++k)
                EXPECT_EQ(b->m_tables->m_syncSamples[k], a->m_tables->m_syncSamples[k]);
            BYTE one[64] = {}, two[64] = {};
            LONGLONG n1 = 64, n2 = 64;
            EXPECT_EQ(a->ReadFirstSample(one, &n1), S_OK);
            EXPECT_EQ(b->ReadFirstSample(two, &n2), S_OK);
            EXPECT_EQ(n1, n2);
            EXPECT_EQ(std::memcmp(one, two, sizeof one), 0);
        }
    }
}

TEST(CompressedMovie, HostileSizesCorruptDataAndOtherCompressions) {
    REQUIRE_FFMPEG();
    RealFile f;
    ASSERT_TRUE(LoadReal(&f));
    const std::vector<uint8_t> moov(f.bytes.begin() + f.moovAt, f.bytes.end());
    std::vector<uint8_t> corrupt = Compress(moov);
    for (size_t i = 2; i < corrupt.size(); i += 7) corrupt[i] ^= 0x5A;
    std::vector<uint8_t> cut = Compress(moov);
    cut.resize(cut.size() / 2);  // no stream end and too little data
    struct Case {
        const char* name;
        Twin twin;
        HRESULT expected;
        bool keepsBox;  // the compressed movie box is still set afterwards
    };
    auto twin = [](auto change) {
        Twin t;
        change(t);
        return t;
    };
    const Case cases[] = {
        { "uncompressed size 2^31", twin([](Twin& t) { t.declared = 0x80000000LL; }), ISO_E_FORMAT, true },
        { "uncompressed size 2^32 - 1", twin([](Twin& t) { t.declared = 0xFFFFFFFFLL; }), ISO_E_FORMAT, true },
        { "more than the data can inflate to", twin([](Twin& t) { t.declared = 0x7FFFFFFF; }), ISO_E_FORMAT, true },
        { "compressed bytes beyond the file", twin([](Twin& t) { t.trailingChild = false; t.cutTail = 40; }),
          ISO_E_FORMAT, true },
        { "corrupt data", twin([&](Twin& t) { t.data = corrupt; }), E_INVALIDARG, false },
        { "data that ends before the output is full", twin([&](Twin& t) { t.data = cut; }), E_INVALIDARG, false },
        { "no 'dcom'", twin([](Twin& t) { t.dcom = nullptr; }), S_OK, false },
        { "'dcom' behind 'cmvd'", twin([](Twin& t) { t.dcomAfter = true; }), S_OK, false },
        { "another compression", twin([](Twin& t) { t.dcom = "lzss"; }), S_OK, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source s(CompressedTwin(f.bytes, f.moovAt, f.moovSize, c.twin));
        EXPECT_EQ(s.source.ParseFile(), c.expected);
        EXPECT_EQ(s.source.m_compressedMovie != nullptr, c.keepsBox);
        EXPECT_EQ(s.source.GetTrackCount(), 0u);
        EXPECT_EQ(s.source.m_innerMovie, nullptr);
    }
    // Sizes in a hand-made box: a 'dcom' or 'cmvd' payload under 4 bytes.
    for (const char* child : { "dcom", "cmvd" }) {
        SCOPED_TRACE(child);
        BoxWriter w;
        WriteFtyp(w);
        w.begin("moov").begin("cmov");
        if (std::string(child) == "cmvd") w.begin("dcom").fourcc("zlib").end();
        w.begin(child).u16(0).end();
        w.end().end();
        Source s(w.data());
        EXPECT_EQ(s.source.ParseFile(), ISO_E_SHORT);
    }
}
