// Damaged real files: every byte flipped in turn, and cuts at every box edge.
// Each parse must end in success or one of the parser's errors, without a
// crash or a hang, and the tables it keeps must stay within what the file holds.
#include <gtest/gtest.h>
#include <set>
#include "filters/isodmx/source.h"
#include "fixtures.h"
#include "support/host.h"
#include "support/media.h"

namespace {
bool IsParserResult(HRESULT hr) {
    return hr == S_OK || hr == S_FALSE || hr == ISO_E_SHORT || hr == ISO_E_FORMAT || hr == E_OUTOFMEMORY;
}
bool IsLookupResult(HRESULT hr) { return hr == S_OK || hr == S_FALSE || hr == ISO_E_FORMAT || hr == E_UNEXPECTED; }

struct Outcome {
    HRESULT parse, index;
    ULONGLONG tableBytes;
    bool lookupsOk;
};

// Parses the bytes, reads the fragment index, and looks up the first samples of every track.
Outcome ParseAll(const std::vector<uint8_t>& file) {
    Outcome o{ S_OK, S_OK, 0, true };
    ScopedReader r(file);
    CIsoDmxSource s(r.r, 0);
    o.parse = s.ParseFile();
    o.index = FAILED(o.parse) ? S_OK : s.ReadFragmentIndex();
    for (size_t i = 0; i < s.GetTrackCount(); ++i) {
        trakBox* t = s.GetTrack(i);
        o.tableBytes += t->m_tables ? t->m_tables->TableBytes() : 0;
        o.tableBytes += (ULONGLONG)t->m_fragmentIndex.GetCount() * sizeof(FragmentIndexEntry);
        t->GetMaxSampleSize();
        t->GetAvgBytesPerSecond();
        t->GetAvgSampleDuration();
        LONGLONG index = 0, a, b, pos, bytes;
        DWORD count;
        // Walk forward (bounded: a damaged table may describe billions of samples),
        // then once backwards through the caches.
        for (int k = 0; k < 400; ++k) {
            HRESULT hr = t->GetSample(index, &a, &b, &pos, &bytes, &count);
            if (!IsLookupResult(hr)) o.lookupsOk = false;
            if (hr != S_OK) break;
            if (pos < 0 || bytes < 0) o.lookupsOk = false;
            index += count ? count : 1;
        }
        if (!IsLookupResult(t->GetSample(index / 2, &a, &b, &pos, &bytes, &count))) o.lookupsOk = false;
    }
    return o;
}

// Offsets of every box start, payload start and end, descending into containers.
void BoxEdges(const std::vector<uint8_t>& f, size_t start, size_t end, std::set<size_t>* edges) {
    static const std::set<std::string> containers = { "moov", "trak", "mdia", "minf", "stbl", "mvex", "mfra",
                                                      "edts", "dinf", "moof", "traf", "udta" };
    size_t p = start;
    while (p + 8 <= end) {
        uint64_t size = IsoBe32(&f[p]);
        const std::string type((const char*)&f[p + 4], 4);
        size_t header = 8;
        if (size == 1 && p + 16 <= end) {
            size = IsoBe64(&f[p + 8]);
            header = 16;
        } else if (size == 0) {
            size = end - p;
        }
        if (size < header || p + size > end) break;
        edges->insert(p);
        edges->insert(p + header);
        edges->insert(p + (size_t)size);
        if (containers.count(type)) BoxEdges(f, p + header, p + (size_t)size, edges);
        p += (size_t)size;
    }
}

void Mutate(const std::string& name, const std::string& args) {
    const std::string path = media::Make(name, args);
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> file;
    ASSERT_TRUE(host::ReadFile(path, &file));
    ASSERT_LT(file.size(), 64u * 1024) << "keep the mutated file small";
    const Outcome clean = ParseAll(file);
    ASSERT_EQ(clean.parse, S_OK);
    ASSERT_EQ(clean.index, S_OK);
    const ULONGLONG limit = 2 * (ULONGLONG)file.size();
    size_t failures = 0, rejected = 0;
    for (size_t i = 0; i < file.size(); ++i) {
        std::vector<uint8_t> m = file;
        m[i] ^= 0xFF;
        const Outcome o = ParseAll(m);
        if (FAILED(o.parse) || FAILED(o.index)) ++rejected;
        if (!IsParserResult(o.parse) || !IsParserResult(o.index) || !o.lookupsOk || o.tableBytes > limit) {
            ADD_FAILURE() << "byte " << i << ": parse 0x" << std::hex << o.parse << " index 0x" << o.index
                          << std::dec << " tables " << o.tableBytes << " lookups " << o.lookupsOk;
            if (++failures > 10) return;
        }
    }
    // the damage reaches the parser: many flips are refused, most bytes (media data) are not read
    EXPECT_GT(rejected, 20u);
    EXPECT_LT(rejected, file.size() / 2);
    std::printf("%s: %zu of %zu flipped bytes refused\n", name.c_str(), rejected, file.size());
    std::set<size_t> edges;
    BoxEdges(file, 0, file.size(), &edges);
    EXPECT_GT(edges.size(), 40u);
    for (size_t cut : edges) {
        for (size_t at : { cut, cut + 1, cut ? cut - 1 : 0 }) {
            if (at > file.size()) continue;
            const std::vector<uint8_t> m(file.begin(), file.begin() + at);
            const Outcome o = ParseAll(m);
            if (!IsParserResult(o.parse) || !IsParserResult(o.index) || !o.lookupsOk || o.tableBytes > limit) {
                ADD_FAILURE() << "cut at " << at << ": parse 0x" << std::hex << o.parse << " index 0x" << o.index;
                if (++failures > 10) return;
            }
        }
    }
}
}  // namespace

TEST(Mutation, PlainMovieEveryByteAndEveryCut) {
    REQUIRE_FFMPEG();
    Mutate("tiny.mp4",
           "-f lavfi -i testsrc=size=32x32:rate=10:duration=1 -f lavfi -i sine=sample_rate=8000:duration=1 "
           "-c:v libx264 -bf 2 -g 4 -c:a aac -b:a 8k");
}

TEST(Mutation, FragmentedMovieWithIndex) {
    REQUIRE_FFMPEG();
    Mutate("tiny_frag.mp4",
           "-f lavfi -i testsrc=size=32x32:rate=10:duration=2 -c:v libx264 -g 5 "
           "-movflags frag_keyframe+empty_moov");
}

TEST(Mutation, HandMadeTablesEveryByte) {
    // stz2 (4-bit), co64 and an mfra: what ffmpeg does not write.
    TrackSpec t = SimpleTrack(1, 9);
    t.stz2Field = 4;
    t.sizes = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    t.co64 = true;
    TrackSpec u = SimpleTrack(2, 5);
    u.constantSize = 4;
    u.stsc = { { 1, 2, 1 }, { 2, 3, 1 } };
    u.offsets = { 100, 200 };
    BoxWriter w;
    WriteFtyp(w);
    w.begin("moov");
    WriteMvhd(w, 1000, 1);
    WriteTrak(w, t);
    WriteTrak(w, u);
    w.begin("mvex").beginFull("trex", 0, 0).u32(1).u32(1).u32(1).u32(1).u32(1).end().end();
    w.end();
    const size_t mfra = w.size();
    w.begin("mfra").beginFull("tfra", 1, 0).u32(2).u32(0x11).u32(2);
    w.u64(5).u64(6).u16(1).u8(1).u16(1).u64(1).u64(2).u16(1).u8(1).u16(2).end();
    w.beginFull("mfro", 0, 0).u32(0).end().end();
    w.Patch32(w.size() - 4, (uint32_t)(w.size() - mfra));
    const std::vector<uint8_t> file = w.data();
    const Outcome clean = ParseAll(file);
    ASSERT_EQ(clean.parse, S_OK);
    ASSERT_EQ(clean.index, S_OK);
    for (size_t i = 0; i < file.size(); ++i) {
        for (uint8_t x : { 0xFF, 0x01, 0x80 }) {
            std::vector<uint8_t> m = file;
            m[i] ^= x;
            const Outcome o = ParseAll(m);
            ASSERT_TRUE(IsParserResult(o.parse) && IsParserResult(o.index) && o.lookupsOk)
                << "byte " << i << " ^ " << (int)x << ": parse 0x" << std::hex << o.parse << " index 0x" << o.index;
            // 4-bit sizes take 8 bytes each in memory: the one table that grows past its file bytes
            ASSERT_LE(o.tableBytes, 8 * (ULONGLONG)file.size());
        }
    }
}
